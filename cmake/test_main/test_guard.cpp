// Linked into every test program, whatever its main function. A run of the cases (not a listing)
// is refused when the program lacks the environment ctest gives its tests, so that a test run by
// hand says what is missing instead of failing somewhere inside a case; and a run that ran no case
// fails, whatever filtered them all out (GTEST_FILTER, --gtest_filter, a source of the program
// named that has no case left): a test that checks nothing must not pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class RunGuard final : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        // What every test gets from cmake/Qor.cmake and has no stand-in for (QOR_BUILD_ROOT has one:
        // the build folder above the running program).
        static const char* const kNeeded[] = {"QOR_BIN", "QOR_SOURCE", "QOR_TEST_OUTPUT"};
        std::string missing;
        for (const char* name : kNeeded) {
            const char* value = std::getenv(name);
            if (value == nullptr || *value == '\0')
                missing += std::string(missing.empty() ? "" : ", ") + name;
        }
        if (missing.empty()) return;
        std::fprintf(stderr,
                     "not set: %s. The test programs run with the environment of their ctest test: run "
                     "`ctest --test-dir <build folder> -R <test>`, or set what `ctest -R <test> -V -N` "
                     "shows.\n",
                     missing.c_str());
        std::fflush(nullptr);
        std::_Exit(2);
    }
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (unit.test_to_run_count() > 0) return;
        const char* filter = std::getenv("GTEST_FILTER");
        std::fprintf(stderr, "no test case ran: the filter (%s) keeps none of this program's %d cases\n",
                     filter ? (std::string("GTEST_FILTER=") + filter).c_str()
                            : "--gtest_filter or the source named",
                     unit.total_test_count());
        std::fflush(nullptr);
        std::_Exit(1);
    }
};

const bool kGuardInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunGuard);
    return true;
}();

} // namespace
