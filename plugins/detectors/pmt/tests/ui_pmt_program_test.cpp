// The photomultiplier as an operator meets it: the main program over a copy of the built
// program folder, the lock-in (simulated, on the GPIB stand-in) in the instrument's "PMT" slot,
// "PMT On" and the real-time display through their command ids, Start in the PMT window, and
// the readings scrolling through the chart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "qor/dataobject/data_matrix.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/sim/sr830.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "support/program_tree.h"
#include "ui_dialogs.h"
#include "veltrix_app.h"

namespace qor::pmttest {
namespace {

// Qt keeps references to argc and argv for as long as the application object lives, so they are
// globals and not locals of the test.
int g_argc = 1;
char g_name[] = "QorVeltrix";
char* g_argv[] = {g_name, nullptr};

// The commander's name goes in through the last argument. A base that the call does not fill in
// stays 0, which the caller's ASSERT_GT turns into a failure.
std::int32_t CommandBase(HostKernel* k, const char* commander) {
    const char* name = commander;
    Word base = 0;
    k->GetStatus(STATUS_COMMAND_BASE, nullptr, &base, &name);
    return static_cast<std::int32_t>(base);
}

TEST(PmtProgram, LockInReadingsScrollInTheRealTimeWindow) {
    // Qt reads this variable while the application object is constructed, so it is set first. The
    // 0 keeps a platform already chosen in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::UiApp uiApp(g_argc, g_argv, "QorVeltrix");
    sim::PluginTree tree("qor-pmt-program");
    app::test::CopyBuiltPlugIns(tree, QOR_TEST_BIN_DIR);
    {
        // The instrument: the lock-in in the photomultiplier slot.
        std::ofstream ini(tree.PlugIns() + "/QorConfig.ini");
        ini << "[Spectrometer(0)]\nDevicesArraySize=2\nDevices[0]=PMT\nDevices[1]=Detector.SR-830\n"
               "DevSelArraySize=1\nDevSel[0]=PMT\n";
    }
    sim::GpibDevice::SetUp();
    auto lockIn = std::make_shared<sim::Sr830>();
    std::vector<double> readings;
    // Two readings more than the 128 values checked below, so the first two have to scroll out.
    for (int i = 1; i <= 130; ++i)
        readings.push_back(i * 1e-4);
    lockIn->SetReadings(readings);
    sim::GpibDevice device(lockIn, 8);

    // Starting 1000 ms ahead of the clock in force keeps time from running backwards for code that
    // has already read it.
    os::ManualClock clock(os::CurrentClock().Milliseconds() + 1000);
    os::ScopedClock scoped(clock);
    auto app = app::test::StartProgram(uiApp, tree.Root());
    ASSERT_NE(app, nullptr);
    HostKernel* k = app->kernel();

    const std::int32_t pmt = CommandBase(k, "Commander.PMTAcquisition");
    const std::int32_t acquisition = CommandBase(k, "Commander.Acquisition");
    ASSERT_GT(pmt, 0);
    ASSERT_GT(acquisition, 0);
    k->OnCommand(pmt + 1, nullptr);         // "PMT On"
    k->OnCommand(acquisition + 0, nullptr); // the real-time display
    // One pass gives the kernel its idle call, lets Qt handle its events and then moves the clock
    // by 40 ms. The test moves the clock nowhere else, so an exposure of 0.1 s needs three passes
    // (120 ms) to end.
    auto idle = [&](int passes) {
        for (int i = 0; i < passes; ++i) {
            std::int32_t more = 0;
            k->OnIdle(&more, nullptr, 0, nullptr);
            QCoreApplication::processEvents();
            clock.Advance(40);
        }
    };
    idle(3);
    ASSERT_EQ(Dialogs(1007).size(), 1u);
    IQorObject* area = nullptr;
    EXPECT_EQ(k->LookupObject("Area", "PMTRTD", nullptr, &area, nullptr, nullptr), kOk); // the chart's view
    ui::Dialog* panel = Dialogs(1009).at(0);
    ui::SetWindowText(panel->GetDlgItem(1009), "0.1");
    panel->OnCommand(1005, ui::BN_CLICKED); // Start
    auto readingsTaken = [&] {
        const auto c = lockIn->Commands();
        return std::count(c.begin(), c.end(), "OUTP?3");
    };
    // The bound of 3000 passes, 120 s on the manual clock, ends the loop if the readings stop
    // coming.
    for (int pass = 0; pass < 3000 && readingsTaken() < 130; ++pass)
        idle(1);
    // Two passes add 80 ms, less than the 0.1 s exposure, so the display can catch up without a
    // 131st reading being taken.
    idle(2);
    ASSERT_EQ(readingsTaken(), 130);
    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "PMTRTDDATA", nullptr, &data, nullptr, nullptr), kOk);
    const void* block = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(static_cast<IQorDataMatrix*>(data)->GetBlock(0, &block, &n, ELEM_FLOAT), kOk);
    ASSERT_EQ(n, 128);
    const auto* v = static_cast<const float*>(block);
    EXPECT_FLOAT_EQ(v[0], 3e-4f);
    EXPECT_FLOAT_EQ(v[127], 130e-4f);
    const std::string shot = sim::TestOutputPath("pmt_program_realtime.png");
    if (!shot.empty()) Dialogs(1007).at(0)->window()->grab().save(QString::fromStdString(shot));
    Dialogs(1007).at(0)->OnCommand(2, ui::BN_CLICKED);
    app->CloseMainWindow();
    app->ExitInstance();
    app.reset();
    // No event loop runs here, so deletions that Qt has deferred are delivered by hand while the
    // application object still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace qor::pmttest
