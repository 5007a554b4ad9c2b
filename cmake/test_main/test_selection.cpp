/*
 * Turns the name of a test source into a GoogleTest filter that runs that source's cases.
 * SelectSource picks the cases by file path, counts them, checks each name against the user's
 * filter and joins the survivors with ':'. Nothing is kept between calls, and the count lets a
 * caller tell an unknown source from a filter that left no case.
 */
#include "test_selection.h"

namespace qor::testing {
namespace {

// Glob match with '*' (any run) and '?' (one character), iterative, with the usual backtrack to
// the last '*'.
bool GlobMatches(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            // The last '*' takes in one more character and matching restarts behind it: for "a*bc"
            // on "abbc", 'c' fails on the second 'b', so p and t both return to 2 and "bc" then
            // fits.
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool MatchesAny(std::string_view patterns, std::string_view name) {
    while (true) {
        const size_t colon = patterns.find(':');
        if (GlobMatches(patterns.substr(0, colon), name)) return true;
        if (colon == std::string_view::npos) return false;
        patterns.remove_prefix(colon + 1);
    }
}

} // namespace

bool PassesFilter(std::string_view filter, std::string_view name) {
    const size_t dash = filter.find('-');
    std::string_view positive = filter.substr(0, dash);
    if (positive.empty()) positive = "*";
    if (!MatchesAny(positive, name)) return false;
    return dash == std::string_view::npos || !MatchesAny(filter.substr(dash + 1), name);
}

bool DefinedIn(std::string_view file, std::string_view source) {
    if (source.empty() || file.size() < source.size()) return false;
    if (file.substr(file.size() - source.size()) != source) return false;
    // The match must begin at a folder boundary: "a.cpp" does not claim "x/test_a.cpp", where '_'
    // precedes it.
    return file.size() == source.size() || file[file.size() - source.size() - 1] == '/';
}

Selection SelectSource(const std::vector<TestCase>& cases, std::string_view source,
                       std::string_view user_filter) {
    Selection selection;
    for (const TestCase& c : cases) {
        if (!DefinedIn(c.file, source)) continue;
        ++selection.defined;
        if (!PassesFilter(user_filter, c.full_name)) continue;
        if (!selection.filter.empty()) selection.filter += ':';
        selection.filter += c.full_name;
    }
    // The empty positive part takes every name and the negative '*' removes it again, so nothing
    // runs.
    if (selection.filter.empty()) selection.filter = "-*";
    return selection;
}

} // namespace qor::testing
