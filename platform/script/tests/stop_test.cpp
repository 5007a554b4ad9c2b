// A stop from another thread ends a running script: a bare loop and a wait inside an object.
#include "recording_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace qor::script;
using namespace qor::script::test;

namespace {

struct StopCase {
    const char* name;
    const char* script;
};

TEST(ScriptStop, FromAnotherThread) {
    const StopCase cases[] = {
        {"empty loop", "Do : Loop"},
        {"while", "While True\nWend"},
        {"for", "For i = 1 To 2000000000: x = x + 1: Next"},
        {"recursion in a loop", "Sub S(): Do: Loop: End Sub\nS"},
        {"resume next does not swallow it", "On Error Resume Next\nDo: x = 1 / 0: Loop"},
        {"wait in an object", "T.Started\nT.Wait\nT.Out \"after\""},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        std::atomic<bool> started{false};
        std::atomic<bool> sawStop{false};
        h.object.On("started", [&](DISPPARAMS*, VARIANT*, EXCEPINFO*) {
            started = true;
            return S_OK;
        });
        // The object's wait gives up when the engine on its thread is told to stop.
        h.object.On("wait", [&](DISPPARAMS*, VARIANT*, EXCEPINFO*) {
            while (!StopRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawStop = true;
            return E_ABORT;
        });
        auto run = std::async(std::launch::async, [&] { return h.Run(c.script); });
        if (std::string(c.name) == "wait in an object")
            while (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        h.engine->Interrupt();
        // A bound only against a hang of the test, not a measure.
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(run.get(), RunResult::Stopped);
        EXPECT_TRUE(h.site.errors.empty());
        EXPECT_TRUE(h.object.CallsOf("Out").empty());
        if (std::string(c.name) == "wait in an object") {
            EXPECT_TRUE(sawStop);
        }
    }
}

TEST(ScriptStop, NotSetOutsideARun) {
    EXPECT_FALSE(StopRequested());
    Harness h;
    h.engine->Interrupt();
    EXPECT_EQ(h.Run("T.Out 1"), RunResult::Stopped);
    EXPECT_FALSE(StopRequested());
    h.engine->Reset();
    h.engine->AddNamedObject("T", &h.object);
    EXPECT_EQ(h.Run("T.Out 1"), RunResult::Completed);
}

} // namespace
