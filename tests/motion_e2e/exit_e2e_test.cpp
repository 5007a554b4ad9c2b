// The program's end asked for (File > Exit and a termination request both close the main window)
// while the XYZ stage (Tango, the stage simulator on a pseudo-terminal as COM5) is on a long move
// and a spectrum is unsaved: the move is stopped on the controller before the program asks
// whether to save, so the stage does not travel on while the question waits. The end is
// cancelled: the program goes on and the stage stays where it stopped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <string>
#include <thread>

#include "program_e2e.h"
#include "qor/io/serial.h"
#include "stage_sim.h"

namespace {

using namespace qor;

constexpr int kPort = 5;

TEST(MotionEndToEnd, TheProgramsEndStopsAMoveUnderWayBeforeItAsksToSave) {
    test::e2e::ProgramFolder program("motion-exit-e2e");
    os::ManualClock& clock = program.clock;
    sim::TcpDevice peer{nullptr}; // the CCD's controller accepts and never answers: it emulates
    sim::StageRig rig(sim::StageModel::kTango);
    rig.Place(0, 0);
    rig.stage->SetSpeed(0, 100); // 100 µm/s: 10 cm take 1000 s of the test's clock
    io::SetSerialDevicePath(kPort, rig.device->Path());
    program.OrvellaOn(peer);
    sim::ConfigureTangoStage(program.ini, 6, kPort);

    HostKernel* k = nullptr;
    auto movesPending = [&] {
        std::int32_t busy = 0;
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 2) != 0;
    };
    int asked = 0;
    bool pendingWhenAsked = true;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::MessageBox) return ui::IDCANCEL;
        if (p.text.find("Save changes") != std::string::npos) {
            // the first question cancels the end; the one of the test's own exit answers No
            if (asked++ == 0) {
                pendingWhenAsked = movesPending();
                return ui::IDCANCEL;
            }
            return ui::IDNO;
        }
        return ui::IDOK;
    });
    app::test::AppRun run(program.folder, {});
    ASSERT_TRUE(run.started);
    k = run.app->kernel();
    ui::UiApp& app = app::test::TestApp();
    auto idle = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock.Advance(20);
            app.runIdleOnce();
            QCoreApplication::processEvents();
        }
    };
    idle(5);

    // a spectrum on show, changed and not saved
    IQorObject* data = nullptr;
    ASSERT_EQ(kOk,
              k->CreateObject("DataMatrix", "Spectrum", &data, nullptr, nullptr, nullptr, nullptr, nullptr));
    const std::int32_t points = 16;
    ASSERT_EQ(kOk, static_cast<IQorDataMatrix*>(data)->SetDimensions(1, &points, ELEM_FLOAT, -1));
    k->SetObjectInfo(data, nullptr, nullptr, nullptr, "unsaved", nullptr, nullptr);
    k->ShowObject(data);
    InfoBlock* info = nullptr;
    ASSERT_TRUE(Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info);
    info->words[0] = 3;
    idle(5);

    // 10 cm to go: under way for the rest of the test unless stopped.
    ASSERT_EQ(k->MoveMotor("x", 100000, "", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    idle(10);
    ASSERT_TRUE(rig.stage->Moving(0));
    ASSERT_TRUE(movesPending());

    run.app->CloseMainWindow(); // as File > Exit and the termination request do
    ASSERT_EQ(asked, 1) << "no question about the unsaved data";
    EXPECT_FALSE(pendingWhenAsked) << "the kernel still waited for the move when it asked";
    // The stop travels to the simulator over its line (a thread of its own): waited for, bounded.
    for (int i = 0; i < 500 && rig.stage->Moving(0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(rig.stage->Moving(0));
    // The end was cancelled: the program goes on, the stage stays where it stopped.
    const double stoppedAt = rig.stage->Position(0);
    idle(500); // 10 s of the test's clock
    EXPECT_FALSE(movesPending());
    EXPECT_EQ(rig.stage->Position(0), stoppedAt);
    EXPECT_LT(stoppedAt, 100000);
    run.exit();
    ui::PromptService::setResponder(nullptr);
    io::SetSerialDevicePath(kPort, "");
}

} // namespace
