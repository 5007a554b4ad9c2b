// Which GoogleTest cases a test program runs when ctest names one of its sources: a program may
// hold the test sources of a whole folder (cmake/Qor.cmake), and each source stays a ctest test of
// its own that runs its own cases only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor::testing {

// Whether <name> ("Suite.Case") passes a GoogleTest filter ("POSITIVE[-NEGATIVE]", patterns
// separated by ':', with '*' and '?'); an empty positive part passes every name.
bool PassesFilter(std::string_view filter, std::string_view name);

// Whether a case defined in <file> (as the compiler named it: absolute, relative to the build
// folder, or through a unit that includes several sources) belongs to <source>, a path relative
// to the source root.
bool DefinedIn(std::string_view file, std::string_view source);

struct TestCase {
    std::string full_name; // "Suite.Case"
    std::string file;
};

struct Selection {
    int defined = 0;    // cases of <source> in the program
    std::string filter; // GoogleTest filter naming the chosen cases ("-*" when none passes)
};

// The cases of <cases> defined in <source> that pass <user_filter>.
Selection SelectSource(const std::vector<TestCase>& cases, std::string_view source,
                       std::string_view user_filter);

} // namespace qor::testing
