// The main function of the test programs that hold several test sources (cmake/Qor.cmake).
//   <program> [--qor_test_source=<path relative to the source root>] [GoogleTest flags]
// With --qor_test_source only the cases defined in that source run (and a --gtest_filter given
// too narrows them further); ctest runs each source as a test of its own. A source with no case in
// the program is an error, not a pass that ran nothing. Without it, every case runs.
#include "test_selection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    static constexpr char kFlag[] = "--qor_test_source=";
    std::string source;
    bool named = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
            source = argv[i] + sizeof kFlag - 1;
            named = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    ::testing::InitGoogleTest(&argc, argv);
    if (named) {
        std::vector<qor::testing::TestCase> cases;
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const ::testing::TestInfo& info = *suite.GetTestInfo(t);
                cases.push_back({std::string(info.test_suite_name()) + "." + info.name(), info.file()});
            }
        }
        const std::string user_filter = GTEST_FLAG_GET(filter);
        const qor::testing::Selection selection = qor::testing::SelectSource(cases, source, user_filter);
        if (selection.defined == 0) {
            std::fprintf(stderr, "%s: no test case of '%s' in this program\n", argv[0], source.c_str());
            return 1;
        }
        GTEST_FLAG_SET(filter, selection.filter);
        // What a test keeps per program (the layout audit's lists of windows) is kept per source:
        // the sources of one program run at the same time, each in a process of its own.
        setenv("QOR_TEST_SOURCE", source.c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
