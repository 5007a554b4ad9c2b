// A script that runs out of memory while it copies a large array gets "Out of memory" (7), which
// On Error Resume Next catches, and the process goes on: the copy is never an empty value that
// fails later as a type mismatch, and nothing aborts. A copy shares the elements until one side
// is changed, so the memory is wanted (and missed) at the first change of the copy, which then
// keeps what it held. Run in a child process whose address space is limited to a little more
// than it uses.
#include "recording_object.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace qor::script;
using namespace qor::script::test;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOR_NO_ADDRESS_LIMIT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QOR_NO_ADDRESS_LIMIT 1
#endif

namespace {

// The child's address space in use, in bytes.
unsigned long long AddressSpaceInUse() {
    unsigned long long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

TEST(ScriptMemory, ACopyOfAnArrayWithoutMemoryIsOutOfMemory) {
#ifdef QOR_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit leaves";
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 8 M elements of 16 bytes: the array fits, a second copy of it does not.
        const rlimit limit{AddressSpaceInUse() + (200ull << 20), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        Harness h;
        const RunResult r =
            h.Run("ReDim a(8000000)\na(1) = 5\nOn Error Resume Next\nb = a\nb(1) = 6\n"
                  "T.Out Err.Number & \" \" & b(1) & a(1)\nErr.Clear\nErase a\nb = 1\nT.Out b");
        const std::string out = h.object.Out();
        std::fprintf(stderr, "child: %s\n", out.c_str());
        ::_exit(r == RunResult::Completed && out == "7 55|1" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

} // namespace
