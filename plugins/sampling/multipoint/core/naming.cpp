/*
 * Builds save paths for numbered measurement files and helps set up folders and file type filters.
 * NextName and BuildSavePath both write to the shared SaveSettings: the first advances the counter
 * on use, the second fills in a missing date format. NextName's result can serve as the name
 * passed to BuildSavePath, whose path FolderPrefixes can split.
 */
#include "naming.h"

#include <cstdlib>

#include "export.h"
#include "qor/os/text.h"

namespace qor::multipoint {

std::string NextCounter(const std::string& counter) {
    // Widened before the addition so the largest int does not overflow.
    const long long next = static_cast<long long>(os::AtoI(counter)) + 1;
    // A leading zero keeps the width: "009" becomes "010", while "9" becomes "10".
    if (!counter.empty() && counter[0] == '0')
        return os::Format("%0*lli", static_cast<int>(counter.size()), next);
    return os::Format("%lli", next);
}

std::string NextName(SaveSettings& s, const std::string& pointComment) {
    std::string name = s.file;
    if (s.comment == 1) {
        name += multiwell::SafeNamePart(pointComment);
        if (s.count == 1) name += s.separator;
    }
    // An otherwise empty name takes the counter even when counting is off.
    if (s.count == 1 || name.empty()) {
        if (s.counter.empty()) {
            name += "0";
            s.counter = "1";
        } else {
            name += s.counter;
            // The name gets the current value; the stored one is already the next, so each call
            // that reaches here uses up a number.
            s.counter = NextCounter(s.counter);
        }
    }
    return name;
}

std::string DatePart(const std::string& pattern, const std::tm& t) {
    const std::string p = pattern.empty() ? "YY.MM.DD" : pattern;
    std::string out;
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (u != 'D' && u != 'M' && u != 'Y') {
            out += c;
            ++i;
            continue;
        }
        // Letter case is ignored, so "Yy" is one run of two. For 2005, Y gives 5, YY 05 and YYY or
        // longer 2005.
        std::size_t run = 0;
        while (i + run < p.size() && (p[i + run] == u || p[i + run] == u - 'A' + 'a'))
            ++run;
        i += run;
        const int year = t.tm_year + 1900;
        if (u == 'D')
            out += os::Format(run >= 2 ? "%02i" : "%i", t.tm_mday);
        else if (u == 'M')
            out += os::Format(run >= 2 ? "%02i" : "%i", t.tm_mon + 1);
        else if (run == 1)
            out += os::Format("%i", year % 100);
        else if (run == 2)
            out += os::Format("%02i", year % 100);
        else
            out += os::Format("%i", year);
    }
    return out;
}

std::string BuildSavePath(SaveSettings& s, const std::string& listName, const std::string& name,
                          const std::tm& t) {
    std::string path = s.folder;
    if (s.date == 1) {
        if (s.dateFormat.empty()) s.dateFormat = "YY.MM.DD";
        path += DatePart(s.dateFormat, t);
    }
    if (s.listName == 1) path += multiwell::SafeNamePart(listName);
    // An empty path gets no separator, leaving the name relative.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return path + name;
}

std::vector<std::string> FolderPrefixes(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':')
        start = (path.size() > 2 && (path[2] == '\\' || path[2] == '/')) ? 3 : 2;
    else if (!path.empty() && (path[0] == '\\' || path[0] == '/'))
        start = 1;
    // Shortest first, without drive root or final component: "C:\a\b\f.txt" yields "C:\a\" and
    // "C:\a\b\".
    for (std::size_t i = start; i < path.size(); ++i)
        if (path[i] == '\\' || path[i] == '/') out.push_back(path.substr(0, i + 1));
    return out;
}

std::size_t ChooseFilter(const std::vector<std::string>& descriptions, const std::string& format) {
    if (format.empty()) return 0;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        std::string d = descriptions[i];
        if (d.empty()) continue;
        if (const std::size_t bar = d.find('|'); bar != std::string::npos) d.resize(bar);
        const std::size_t n = d.find("*.");
        // Compares only through two characters after "*.", so "Data *.txt" also matches "Data
        // *.txx".
        if (n != std::string::npos && n >= 1 && d.size() >= n + 4 && format.size() >= n + 4 &&
            d.compare(0, n + 4, format, 0, n + 4) == 0)
            return i;
        if (d == format) return i;
    }
    // No match also gives 0, the same as a match on the first entry.
    return 0;
}

} // namespace qor::multipoint
