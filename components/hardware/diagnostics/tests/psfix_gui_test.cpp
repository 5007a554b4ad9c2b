// A production client on the simulated power-supply fixture, with the real dialogs offscreen:
// it picks the TE board in the board selection (205), confirms the known-good board, passes the
// LED question (201) and runs "I2C Tests": the monitor table, the lock search and "Passed"; a
// board that never locks fails at the search's limit.
#include <gtest/gtest.h>

#include "zqhw/operator_input_ui.h"
#include "zqhw/psfix_select_ui.h"

#include <qor/ui/app.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "psfix_sim.h"
#include "q57_support.h"
#include "qor/os/clock.h"
#include "usb_support.h"
#include "zqhw/diag/psfix_fixture.h"
#include "zqhw/zqhardware_typelib.h"

using namespace qor::ui;

namespace {

// One application for the whole process, made on first use and never deleted. Its argc and argv
// are static as well, because a Qt application keeps referring to them as long as it lives.
UiApp& App() {
    static int argc = 1;
    static char name[] = "hardware_psfix_gui";
    static char* argv[] = {name, nullptr};
    static auto* app = new UiApp(argc, argv, "ZQHardwareTest");
    return *app;
}

// Saves a picture only when QOR_TEST_OUTPUT names a folder; without it, or without a widget,
// nothing happens and the test runs the same.
void Capture(QWidget* w, const std::string& name) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    if (!w || !out) return;
    std::filesystem::create_directories(out);
    w->grab().save(QString::fromStdString(std::string(out) + "/hardware_" + name + ".png"));
}

// A match anywhere in a line is enough, so the expected parts can leave out readings and durations
// that vary.
bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

TEST(PsFixGui, ProductionClientRunsTheTEBoardI2CTest) {
    App();
    PromptService::clearLog();
    // Sleeps on this clock advance virtual time instead of waiting. The pump loop below sleeps in
    // real time, since it waits for another thread.
    qor::os::ManualClock clock;
    clock.SetAutoAdvanceSleeps(true);
    qor::os::ScopedClock scoped(clock);
    // The bus and the simulator are declared before the controller and the session, so they are
    // destroyed after them.
    qor::sim::UsbBus bus;
    qor::sim::psfix::PSFixture sim(bus, 0);
    zqhw::InstallPSFixtureUi();
    zqhw::InstallOperatorInputUi();

    bool okDisabledAtFirst = false, okEnabledAfterChoice = false;
    std::string caption;
    std::vector<std::string> asked;
    // Must be in place before Initialize, which brings up the board selection. It writes to locals
    // of this test by reference, so it is taken out again at the end.
    PromptService::setResponder([&](Prompt& p) {
        if (p.kind == Prompt::ModalDialog && p.dialogId == static_cast<int>(zqhw::kPSFixtureBoardDialogId)) {
            caption = p.caption;
            okDisabledAtFirst = !IsWindowEnabled(p.dialog->GetDlgItem(IDOK));
            // If the button is missing, nothing is clicked and OK stays disabled, which the check
            // on okEnabledAfterChoice then reports.
            auto* te = qobject_cast<QAbstractButton*>(p.dialog->GetDlgItem(zqhw::kPSTEBoardId));
            if (te) te->click();
            okEnabledAfterChoice = IsWindowEnabled(p.dialog->GetDlgItem(IDOK));
            Capture(p.dialog->window(), "psfix_board_selection");
            return static_cast<int>(IDOK);
        }
        if (p.kind == Prompt::ModalDialog && p.dialogId == static_cast<int>(zqhw::kOperatorInputDialogId))
            return static_cast<int>(zqhw::kOperatorPassedId);
        return -1;
    });

    // The component's message boxes: the operator confirms the known-good board.
    auto previous =
        qor::com::SetComponentMessageBoxHandler([&](const std::string& text, const std::string&, UINT) {
            // Yes ends the selection; a No would show the board dialog again, and more than one
            // question would be recorded.
            asked.push_back(text);
            return qor::com::IDYES;
        });
    usbcam::UsbController ctl(CZQVelloranPSFixture::kProductId, 0);
    ASSERT_EQ(ctl.connectResult, S_OK);
    ASSERT_NE(dynamic_cast<CZQVelloranPSFixture*>(ctl.Controller()), nullptr);
    ccdctl::DiagSession session(ctl.itf);
    ASSERT_TRUE(session.Ok());

    // The dialog and the message box are both answered inside this call, so what they recorded can
    // be checked right after it.
    ASSERT_EQ(session.Initialize(), S_OK);
    EXPECT_EQ(caption, "Velloran TE/Power Supply Test Fixture Board Selection");
    EXPECT_TRUE(okDisabledAtFirst);
    EXPECT_TRUE(okEnabledAfterChoice);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Has a Known Good Power Supply Board Without Shutter (861302)\t\t\t\t\nBeen Attached "
                        "to the Test Fixture ?");

    // Runs test 46 and pumps the GUI (the operator dialog runs on it) until it completes.
    auto run = [&]() {
        {
            // Events of an earlier run are dropped first, or its completion would end the wait for
            // this one at once.
            std::lock_guard<std::mutex> lock(session.sink.mutex);
            session.sink.events.clear();
        }
        EXPECT_EQ(session.diag->StartTest(5, 46), S_OK);
        // Waits at least 30 seconds of real time (15000 rounds of 2 ms) before giving up.
        for (int i = 0; i < 15000; ++i) {
            {
                std::lock_guard<std::mutex> lock(session.sink.mutex);
                // Event id 1 is the completion. The lock ends with this block, so new events can
                // be added while the GUI is pumped.
                if (!session.sink.events.empty() && session.sink.events.back().id == 1) break;
            }
            // Without this the operator dialog could not run on this thread, and the test would go
            // on waiting for its answer.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<std::string> lines;
        // Stays -1 if no completion came, which matches neither the pass (1) nor the failure (0)
        // expected below.
        long status = -1;
        std::lock_guard<std::mutex> lock(session.sink.mutex);
        for (const auto& e : session.sink.events) {
            if (e.id == 1) status = e.status;
            lines.push_back(e.text);
        }
        return std::make_pair(status, lines);
    };
    auto [status, lines] = run();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(Has(lines, "[TE Board Diagnostics:I2C Tests]"));
    EXPECT_TRUE(Has(
        lines, "Verify TE on Board Voltages \tTE Board ADS7828:    CH7 - TE Circuit Plus Five Volt Supply "));
    EXPECT_TRUE(Has(lines, "DACTemperature Lock Bit Detection Count: 10"));
    EXPECT_TRUE(Has(lines, "Passed \t DURATION={TIME(Sec):"));

    {
        // The simulator's own lock guards the change and is released before the next run starts.
        auto lock = sim.Lock();
        sim.neverLocks = true;
    }
    // Uses the same session without a new Initialize, so the board selection still holds.
    auto [status2, lines2] = run();
    EXPECT_EQ(status2, 0);
    EXPECT_TRUE(Has(lines2, "I2C Test \tRead Temperature Lock Bit 1   +++ FAILED"));
    // The events were cleared between the runs, so this really speaks of the second one.
    EXPECT_FALSE(Has(lines2, "DACTemperature Lock Bit Detection Count"));
    EXPECT_TRUE(Has(lines2, "Failed \t DURATION={TIME(Sec):"));

    // Events are stopped first, then the process-wide hooks are put back, since their lambdas
    // refer to locals that end with this test.
    session.Unadvise();
    PromptService::setResponder(nullptr);
    qor::com::SetComponentMessageBoxHandler(previous);
    zqhw::SetPSFixtureBoardChooser(nullptr);
}

} // namespace
