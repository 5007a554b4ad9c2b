// The new-generation instrument in the main program: started from a copy of the built program
// folder whose configuration names "Controller.Halcyon" on a K7420 board (the simulator on a
// pseudo-terminal as COM3), the instrument window (Setup > Instrument) switches the measure
// location to "Micro" and the laser polarization; the frames reach the board, the refresh checks
// exactly the configurations in force, and the next acquisition (emulated CCD) names them in its
// "Acq" table.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <string>
#include <vector>

#include "k7420_sim.h"
#include "program_e2e.h"
#include "qor/com/com.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/table.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

namespace {

using namespace qor;

ui::Dialog* Shown(std::uint32_t id) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && w->isVisible()) return d;
    return nullptr;
}

TEST(HalcyonEndToEnd, InstrumentWindowSwitchesTheInstrumentAndTheAcquisitionNamesIt) {
    test::e2e::ProgramFolder program("halcyon-e2e");
    os::ManualClock& clock = program.clock;
    const std::string& folder = program.folder;
    sim::TcpDevice peer{nullptr}; // the CCD's controller: accepts and never answers, so it emulates

    auto board = std::make_shared<sim::K7420Board>(0);
    board->AddHalcyonDrives(200);
    for (int address : {4, 7, 8, 9}) // commutations 3, 2, 7 and 10
        board->AddStepper(address, 100, 0, 200);
    sim::PtyDevice pty(board);
    io::SetSerialDevicePath(3, pty.Path());

    auto put = [&](const char* section, const char* key, const std::string& value) {
        program.Set(section, key, value);
    };
    program.OrvellaOn(peer);
    put("Spectrometer(0)", "DevicesArraySize", "6");
    put("Spectrometer(0)", "Devices[4]", "Spectrograph");
    put("Spectrometer(0)", "Devices[5]", "Controller.Halcyon");
    put("Controller.Halcyon(0)", "Electronic", "1");
    put("Controller.Halcyon(0)", "InitOnStartup", "0");
    for (int c : {2, 3, 7, 10})
        put("Controller.Halcyon(0)", ("CommPresent[" + std::to_string(c) + "]").c_str(), "1");

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ui::UiApp& app = test::e2e::AfterIdlePasses(5);
    auto settle = [&] {
        std::int32_t busy = 0;
        for (int i = 0; i < 2000; ++i) {
            app.runIdleOnce();
            k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
            if (!(busy & 2)) break;
        }
        clock.Advance(2000);
    };
    IQorObject* commander = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Halcyon", nullptr, &commander, nullptr, nullptr), kOk);
    // An Operator's Setup > Instrument and Polarizers move nothing; full access opens the first.
    test::e2e::ExpectOperatorCannotRun(run, "Commander.Halcyon", {1, 2}, {1}, settle);
    auto window = [&] {
        static_cast<IQorCommander*>(commander)->OnCommand(1, nullptr); // Setup > Instrument
        return Shown(4000);
    };
    ui::Dialog* w = window();
    ASSERT_NE(w, nullptr);
    auto click = [&](int id) {
        auto* b = qobject_cast<QAbstractButton*>(w->GetDlgItem(id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
        settle();
    };
    auto checked = [&](std::initializer_list<int> ids) {
        std::vector<int> out;
        for (int id : ids)
            if (ui::GetCheck(w->GetDlgItem(id)) == 1) out.push_back(id);
        return out;
    };
    board->ClearFrames();
    click(4006); // "Micro"
    std::vector<int> moved;
    for (const auto& f : board->Frames())
        if (f[1] == 0x90 && (f[2] == 4 || f[2] == 7 || f[2] == 8)) moved.push_back(f[2]);
    EXPECT_NE(std::find(moved.begin(), moved.end(), 4), moved.end()) << "commutation 3 moved";
    EXPECT_EQ(board->Counter(4), 200u) << "commutation 3 at its far end (position 2)";
    click(4015); // the second laser polarization
    w = window();
    EXPECT_EQ(checked({4004, 4005, 4006, 4007}), std::vector<int>{4006});
    EXPECT_EQ(checked({4014, 4015, 4017}), std::vector<int>{4015});
    const std::string picture = sim::TestOutputPath("halcyon_instrument_window.png");
    if (!picture.empty()) w->window()->grab().save(QString::fromStdString(picture));

    // The next acquisition names both in its "Acq" table.
    test::e2e::Acquisition acquisition(k);
    acquisition.Name("Halcyon");
    static_cast<double*>(acquisition.Param("AccExpo", PARAM_DOUBLE))[1] = 0.1;
    ASSERT_TRUE(acquisition.Run(0, false, &clock));
    IQorObject* data = nullptr;
    ASSERT_EQ(k->LookupObject("DataMatrix", "Halcyon_1", nullptr, &data, nullptr, nullptr), kOk);
    IQorObject* table = nullptr;
    ASSERT_EQ(k->LookupObject("Table", "Acq", nullptr, &table, data, nullptr), kOk);
    auto cell = [&](const char* row) {
        const char* text = nullptr;
        if (Failed(
                static_cast<IQorTable*>(table)->GetCell(row, nullptr, "Value", nullptr, &text, CELL_TEXT)) ||
            !text)
            return std::string("-");
        return std::string(text);
    };
    EXPECT_EQ(cell("Measure Location"), "Micro");
    EXPECT_EQ(cell("Laser Polarization"), "Horizontal") << "the text of the button clicked";
    run.exit();
    io::SetSerialDevicePath(3, "");
}

} // namespace
