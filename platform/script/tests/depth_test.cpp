// How deep a script's expressions and objects may go on the stack of the thread that runs it (a
// thread of 1 MB, as small as a host gives a script): a long chain of operators is evaluated, a
// chain nested deeper than the stack allows stops with "Out of stack space" (28), and the same
// engine then runs the next script. Objects let go while a procedure's frame ends run their
// Class_Terminate after the frame has left the stack.
#include "recording_object.h"
#include <qor/sim/stack_thread.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <thread>

using namespace qor::script;
using namespace qor::script::test;

// gcc names the address sanitizer with a macro, clang (before 17) only through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOR_CLANG_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QOR_CLANG_ADDRESS_SANITIZER
#define QOR_CLANG_ADDRESS_SANITIZER 0
#endif

namespace {

using qor::sim::OnThreadWithStack;

std::string Chain(const char* first, const char* op, const char* term, int terms) {
    std::string s = first;
    for (int i = 1; i < terms; ++i)
        (s += op) += term;
    return s;
}

struct DepthCase {
    const char* what;
    std::string script;
    const char* want; // the output, or "#n" for error n
};

TEST(ScriptDepth, LongChainsOnASmallStackEndWithAValueOrOutOfStackSpace) {
    const std::string cat = Chain("1", " & ", "1", 20000);
    const std::string sum = Chain("x = 0", " + ", "1", 20000);
    const std::string members = "T.Out T" + Chain("", ".Self", "", 100000);
    const DepthCase cases[] = {
        {"a concatenation of 20000 terms", "x = " + cat + "\nT.Out Len(x)", "20000"},
        {"a sum of 20000 terms", sum + "\nT.Out x", "19999"},
        {"the concatenation through Execute", "Execute \"x = " + cat + "\"\nT.Out Len(x)", "20000"},
        {"the concatenation through Eval", "T.Out Len(Eval(\"" + cat + "\"))", "20000"},
        {"a chain of 100000 members", members, "#28"},
        {"the chain of members through Execute", "Execute \"" + members + "\"", "#28"},
    };
    OnThreadWithStack(1u << 20, [&] {
        for (const DepthCase& c : cases) {
            SCOPED_TRACE(c.what);
            Harness h;
            h.object.On("self", [&](DISPPARAMS*, VARIANT* result, EXCEPINFO*) {
                if (result) {
                    result->vt = VT_DISPATCH;
                    result->pdispVal = &h.object;
                    h.object.AddRef();
                }
                return S_OK;
            });
            const RunResult r = h.Run(c.script);
            const std::string want = c.want;
            if (want[0] == '#') {
                EXPECT_EQ(r, RunResult::Failed);
                ASSERT_EQ(h.site.errors.size(), 1u);
                EXPECT_EQ(std::to_string(h.site.errors[0].code), want.substr(1))
                    << h.site.errors[0].description;
            } else {
                for (auto& e : h.site.errors)
                    ADD_FAILURE() << FormatErrorMessage(e);
                EXPECT_EQ(r, RunResult::Completed);
                EXPECT_EQ(h.object.Out(), want);
            }
            // The same engine runs the next script.
            h.site.errors.clear();
            h.object.calls.clear();
            EXPECT_EQ(h.Run("T.Out 1 + 1"), RunResult::Completed);
            EXPECT_EQ(h.object.Out(), "2");
        }
    });
}

// A recursion 450 calls deep runs on a thread as the launcher starts it (std::thread, the
// default stack) and on a thread of 1 MB.
TEST(ScriptDepth, RecursionOf450CallsOnTheLaunchersThreadAndOnOneMegabyte) {
    const char* script =
        "Function Sum(n)\n If n = 0 Then\n  Sum = 0\n Else\n  Sum = n + Sum(n - 1)\n End If\n"
        "End Function\nT.Out Sum(450)";
    auto run = [&] {
        Harness h;
        const RunResult r = h.Run(script);
        for (auto& e : h.site.errors)
            ADD_FAILURE() << FormatErrorMessage(e);
        EXPECT_EQ(r, RunResult::Completed);
        EXPECT_EQ(h.object.Out(), "101475");
    };
    std::thread launcher(run);
    launcher.join();
#if defined(__SANITIZE_ADDRESS__) || QOR_CLANG_ADDRESS_SANITIZER
    OnThreadWithStack(4u << 20, run); // the sanitizer's frames are about four times as large
#else
    OnThreadWithStack(1u << 20, run);
#endif
}

// Locals that hold the last reference to instances: each instance's Class_Terminate calls a
// procedure (a frame of its own) while the frame of the procedure that held it ends. Every
// instance ends once, and the counts come out whole.
TEST(ScriptDepth, ClassTerminateWhileAFrameEndsRunsOnceAfterTheFrameLeft) {
    Harness h;
    const RunResult r = h.Run(R"(
Dim ended, depthSeen
Sub Note(n)
    ended = ended + n
End Sub
Class Probe
    Public Tag
    Private Sub Class_Terminate()
        Note 1
    End Sub
End Class
Function Work(n)
    Dim a, b
    Set a = New Probe
    Set b = New Probe
    a.Tag = n
    Work = n
End Function
ended = 0
For i = 1 To 2000
    Work i
Next
T.Out ended
)");
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
    EXPECT_EQ(r, RunResult::Completed);
    EXPECT_EQ(h.object.Out(), "4000");
}

// Data a script builds 100000 links long, let go at once (by the script or at the end of the
// run) on a thread as small as a host gives a script: each link is freed after the one that
// held it, never from inside its release, and every instance runs its Class_Terminate.
TEST(ScriptDepth, LongChainsOfObjectsAndArraysAreLetGoOnASmallStack) {
    const char* node = "Class Node\n Public Nxt\n Private Sub Class_Terminate()\n  ended = ended + 1\n"
                       " End Sub\nEnd Class\nDim ended, head, n, i\nended = 0\nSet head = Nothing\n";
    const struct {
        const char* what;
        std::string build; // leaves the chain in `head`
        const char* want;  // T.Out after `Set head = Nothing` (or "" when the run's end frees it)
    } cases[] = {
        {"instances holding the next instance",
         "For i = 1 To 100000\n Set n = New Node\n Set n.Nxt = head\n Set head = n\nNext\n", "100000"},
        {"dictionaries holding the next dictionary",
         "For i = 1 To 100000\n Set n = CreateObject(\"Scripting.Dictionary\")\n n.Add \"next\", head\n"
         " Set head = n\nNext\n",
         "0"},
        {"instances holding an array of the next instance",
         "For i = 1 To 100000\n Set n = New Node\n n.Nxt = Array(head, i)\n Set head = n\nNext\n", "100000"},
        {"an array of dictionaries holding arrays",
         "For i = 1 To 100000\n Set n = CreateObject(\"Scripting.Dictionary\")\n n.Add 1, Array(head)\n"
         " head = Array(n)\nNext\n",
         "0"},
        {"arrays holding the array before", "For i = 1 To 100000\n head = Array(head)\nNext\n", "0"},
    };
    OnThreadWithStack(1u << 20, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            {
                Harness h;
                const std::string script =
                    std::string(node) + c.build + "Set n = Nothing\nhead = Empty\nT.Out ended";
                const RunResult r = h.Run(script);
                for (auto& e : h.site.errors)
                    ADD_FAILURE() << FormatErrorMessage(e);
                EXPECT_EQ(r, RunResult::Completed);
                EXPECT_EQ(h.object.Out(), c.want);
            }
            {
                // left for the end of the run to free
                Harness h;
                const RunResult r = h.Run(std::string(node) + c.build + "T.Out \"built\"");
                for (auto& e : h.site.errors)
                    ADD_FAILURE() << FormatErrorMessage(e);
                EXPECT_EQ(r, RunResult::Completed);
                EXPECT_EQ(h.object.Out(), "built");
            }
        }
    });
}

// The parser's descent is bounded by the stack of the thread that parses, as the interpreter's
// calls are: deeply nested text on the smallest stack a script may get ends with "Out of stack
// space" (28) or runs, and the same engine runs the next script.
TEST(ScriptDepth, DeeplyNestedTextOnAQuarterMegabyteStackNeverOverflows) {
    auto nested = [](const char* open, const char* inner, const char* close, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += open;
        s += inner;
        for (int i = 0; i < n; ++i)
            s += close;
        return s;
    };
    const struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"250 nested parentheses", "x = " + nested("(", "1", ")", 250) + "\nT.Out x"},
        {"250 nested calls", "x = " + nested("Abs(", "1", ")", 250) + "\nT.Out x"},
        {"250 nested If blocks", nested("If 1 Then\n", "T.Out 1\n", "End If\n", 250)},
        {"250 nested parentheses through Execute",
         "Execute \"x = " + nested("(", "1", ")", 250) + "\"\nT.Out x"},
    };
    OnThreadWithStack(256u << 10, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            Harness h;
            const RunResult r = h.Run(c.script);
            if (r == RunResult::Completed) {
                EXPECT_EQ(h.object.Out(), "1");
            } else {
                ASSERT_EQ(h.site.errors.size(), 1u);
                EXPECT_EQ(h.site.errors[0].code, 28) << h.site.errors[0].description;
            }
            h.site.errors.clear();
            h.object.calls.clear();
            EXPECT_EQ(h.Run("T.Out 1 + 1"), RunResult::Completed);
            EXPECT_EQ(h.object.Out(), "2");
        }
    });
}

} // namespace
