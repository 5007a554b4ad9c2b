// The windows of "Commander.Halcyon" offscreen: the instrument configuration window (commands 1
// and 3) with its names window, the laser polarization as the refresh and the acquisition's "Acq"
// table name it, the "Twinsweep" video source of the real WDM source plug-in, and the
// polarization window (command 2) with its angle edits.
#include <QKeyEvent>
#include <filesystem>
#include <fstream>

#include "halcyon_ui_fixture.h"
#include "qor/sim/capture_bus.h"

namespace qor::test {
namespace {

class Windows : public HalcyonUiTest {
public:
    IQorCommander* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.Halcyon", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorCommander*>(o);
    }
    // Command 1: the instrument window, refreshed and shown.
    ui::Dialog* Instrument() {
        Commander()->OnCommand(1, nullptr);
        return Find(4000);
    }
    static ui::Dialog* Find(std::uint32_t id) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = ui::Dialog::FromWindow(w); d && d->templateId() == id && w->isVisible()) return d;
        return nullptr;
    }
    // Clicks a button of the instrument window and runs the configuration it queued.
    void Press(ui::Dialog* d, int id) {
        Click(d, id);
        RunQueue();
    }
    // The "Acq" table's text of a row, as the acquisition trigger writes it into new data.
    std::string AcqRow(const char* row) {
        IQorObject* o = nullptr;
        IQorObject* data = nullptr;
        EXPECT_EQ(
            K().CreateObject("Trigger.AcqHalcyon", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        EXPECT_EQ(
            K().CreateObject("DataMatrix", "Spectrum", &data, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        double exposure = 1;
        static_cast<IQorTrigger*>(o)->Go(nullptr, QorI_TRIG_CREATE_DATA, 0, nullptr, nullptr, nullptr, 0,
                                         &exposure, nullptr, data);
        IQorObject* table = nullptr;
        const char* text = nullptr;
        if (Failed(K().LookupObject("Table", "Acq", nullptr, &table, data, nullptr)) || !table ||
            Failed(
                static_cast<IQorTable*>(table)->GetCell(row, nullptr, "Value", nullptr, &text, CELL_TEXT)) ||
            !text)
            return "-";
        return text;
    }
};

TEST_F(Windows, RefreshChecksTheConfigurationsInForceAndDisablesTheOthers) {
    for (int c : {2, 3, 4, 5, 8, 16})
        Int("CommPresent", c) = 1;
    Int("CommNbPositions", 8) = 3; // trinocular off, on, FTIR
    Int("CommPosition1", 8) = 100;
    Str("VisualisationString", 2) = "N/A";
    ui::Dialog* w = Instrument();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->window()->windowTitle().toStdString(), "Belcourt");
    // Not available: video (no commutation 1), laser polarization (no 10), point and line.
    for (int id : {4019, 4020, 4014, 4015, 4017, 4021, 4022, 4196})
        EXPECT_FALSE(Enabled(w, id)) << id;
    EXPECT_FALSE(Enabled(w, 4221)) << "no UV";
    EXPECT_EQ(Text(w, 4011), "Vertical");
    EXPECT_EQ(Text(w, 4199), "Trino On");
    struct Case {
        int click, checked;
        std::vector<int> group;
    };
    const Case cases[] = {
        {4004, 4004, {4004, 4005, 4006, 4007}},
        {4005, 4005, {4004, 4005, 4006, 4007}},
        {4006, 4006, {4004, 4005, 4006, 4007}},
        {4007, 4007, {4004, 4005, 4006, 4007}},
        {4013, 4013, {4011, 4012, 4013}},
        {4012, 4012, {4011, 4012, 4013}},
        {4199, 4199, {4195, 4196, 4199}},
        {4195, 4195, {4195, 4196, 4199}},
        {4220, 4220, {4219, 4220}},
        {4219, 4219, {4219, 4220}},
    };
    for (const Case& k : cases) {
        Press(w, k.click);
        w = Instrument();
        for (int id : k.group)
            EXPECT_EQ(Checked(w, id), id == k.checked ? 1 : 0) << "after " << k.click << ": " << id;
    }
    clock.Advance(2000);
    EXPECT_EQ(board_->Counter(10), 200u) << "commutation 4 at its far end (4012 ran configuration 16 last)";
    // The scrambler box follows configuration 17; "External" disables it.
    Press(w, 4004);
    Click(w, 4016);
    RunQueue();
    w = Instrument();
    EXPECT_EQ(Checked(w, 4016), 1);
    Press(w, 4007);
    EXPECT_FALSE(Enabled(w, 4016));
    Shot(w->window(), "gui_halcyon_window.png");

    // OK keeps the placement under "Commutations"; command 3 closes a shown window.
    ui_.placements.clear();
    Click(w, ui::IDOK);
    EXPECT_EQ(ui_.placements, (std::vector<std::string>{"1 Commutations"}));
    w = Instrument();
    EXPECT_EQ(ui_.placements.back(), "2 Commutations");
    Commander()->OnCommand(3, nullptr);
    EXPECT_EQ(Find(4000), nullptr);
}

TEST_F(Windows, LaserPolarizationButtonsTheRefreshAndTheAcqTableAgree) {
    Int("CommPresent", 10) = 1;
    struct Case {
        bool laser1With13;
        int click;
        const char* text;           // the button's text, and the "Acq" table's
        int pos10, pos13;           // positions in force (-1: not moved)
        std::int32_t configuration; // the one the button runs, in force after the click
    };
    const Case cases[] = {
        {false, 4014, "Vertical", 0, -1, 9},  {false, 4015, "Horizontal", 1, -1, 10},
        {false, 4017, "Circular", 2, -1, 11}, {true, 4014, "Vertical", 0, 1, 9},
        {true, 4015, "Horizontal", 0, 0, 10}, {true, 4017, "Circular", 0, 2, 11},
    };
    for (const Case& k : cases) {
        Int("CommPresent", 13) = k.laser1With13 ? 1 : 0;
        Int("ActiveLaser") = k.laser1With13 ? 1 : 2;
        Int("ActiveCommPos", 10) = Int("ActiveCommPos", 13) = -1;
        ui::Dialog* w = Instrument();
        ASSERT_NE(w, nullptr);
        const std::string label = std::string(k.laser1With13 ? "laser 1 with 13, " : "") + Text(w, k.click);
        EXPECT_EQ(Text(w, k.click), k.text);
        Press(w, k.click);
        w = Instrument();
        for (int id : {4014, 4015, 4017})
            EXPECT_EQ(Checked(w, id), id == k.click ? 1 : 0) << label << ": " << id;
        EXPECT_EQ(AcqRow("Laser Polarization"), k.text) << label;
        EXPECT_EQ(Int("ActiveCommPos", 10), k.pos10) << label;
        EXPECT_EQ(Int("ActiveCommPos", 13), k.pos13) << label;
        // The query of the configurations agrees: the one the button ran is in force, the other
        // two are not.
        for (std::int32_t n : {9, 10, 11}) {
            std::int32_t channel = 14;
            double step = n;
            std::uint32_t status = 0;
            ASSERT_EQ(Controller()->GetStep(&channel, &step, &status, 1, nullptr, nullptr), kOk);
            EXPECT_EQ(status == 2, n == k.configuration) << label << ": configuration " << n;
        }
    }
}

TEST_F(Windows, NamesAreEditedOnlyInTheDebugAndServiceModes) {
    ui::Dialog* w = Instrument();
    EXPECT_FALSE(Visible(w, 4226));
    EXPECT_FALSE(Visible(w, 4229));
    EXPECT_TRUE(Visible(w, 4225));
    EXPECT_EQ(Text(w, 4225), "Laser");
    Click(w, ui::IDCANCEL);
    K().SetMode(MODE_SERVICE);
    w = Instrument();
    ASSERT_TRUE(Visible(w, 4226));
    answer_ = [](ui::Prompt& p) {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 4216) return int(ui::IDOK);
        QWidget* d = p.dialog->window();
        Shot(d, "gui_halcyon_names.png");
        EXPECT_EQ(ui::GetDlgItemText(d, 4043), "Laser");
        EXPECT_EQ(ui::GetDlgItemText(d, 4044), "Polarization");
        ui::SetDlgItemText(d, 4040, "V 100%");
        ui::SetDlgItemText(d, 4043, "Laser pol.");
        return int(ui::IDOK);
    };
    Click(w, 4226);
    EXPECT_EQ(Str("LaserPolarizationString", 0), "V 100%");
    EXPECT_EQ(Str("LaserPolarizationTitleString"), "Laser pol.");
    EXPECT_EQ(Text(w, 4014), "V 100%");
    EXPECT_EQ(Text(w, 4226), "Laser pol.");
    // The visualisation names: no title to edit; Cancel changes nothing.
    answer_ = [](ui::Prompt& p) {
        if (p.dialogId == 4216) {
            EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(p.dialog->window(), 4043)));
            ui::SetDlgItemText(p.dialog->window(), 4040, "Twinsweep");
            return int(ui::IDCANCEL);
        }
        return int(ui::IDOK);
    };
    Click(w, 4229);
    EXPECT_EQ(Str("VisualisationString", 0), "Trino On");
}

TEST_F(Windows, TwinsweepSwitchesTheVideoSourceAndBack) {
    // The real WDM source plug-in over two simulated cameras; the source named "Twinsweep" is 1.
    Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorVideoWDM"});
    auto bus = std::make_shared<sim::CaptureBus>();
    const io::capture::VideoInfoHeader f = sim::CameraFormat(8, 4, 24);
    bus->Add({"A", {f}});
    bus->Add({"B", {f}});
    io::capture::SetDriver(bus);
    Restart();
    {
        std::ofstream ini(Tree().Path("PlugIns/QorConfig.ini"), std::ios::app);
        ini << "\n[Video.WDM(0)]\nCount=2\nName[0]=Macro\nName[1]=Twinsweep\nDevice[0]=A\nDevice[1]=B\n";
    }
    Int("CommPresent", 8) = 1;
    Str("VisualisationString", 0) = "Twinsweep";
    auto source = [&] {
        double v = -1;
        K().GetMotorPosition("VSource", &v, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                             nullptr);
        return v;
    };
    ASSERT_EQ(source(), 0);
    ui::Dialog* w = Instrument();
    Press(w, 4199);
    EXPECT_EQ(source(), 1) << "the source named Twinsweep";
    Press(w, 4195);
    EXPECT_EQ(source(), 0) << "the source in use before";
    // Already on the Twinsweep source: 0 comes back.
    K().MoveMotor("VSource", 1, nullptr, MOVE_KIND_INDEX | MOVE_START_NOW, 0);
    Press(w, 4199);
    Press(w, 4196);
    EXPECT_EQ(source(), 0);
    StopKernel();
    io::capture::SetDriver(nullptr);
}

TEST_F(Windows, PolarizationWindowTurnsAndFollowsThePolarizers) {
    board_->AddStepper(18, 50, 0, 1000);
    Int("Present", kWhiteLamp) = 1;
    Dbl("Koef", kWhiteLamp) = 1.0; // a degree a step
    Dbl("Koef", kCameraPol) = 1.0;
    Int("Offset", kWhiteLamp) = 0;
    auto* commander = Commander();
    commander->OnCommand(2, nullptr);
    ui::Dialog* w = Find(4072);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->window()->windowTitle().toStdString(), "Polarization");
    for (int id : {4214, 4215, 4041})
        EXPECT_FALSE(Enabled(w, id)) << "no camera polarizer: " << id;
    commander->OnCommand(2, nullptr);
    EXPECT_EQ(Find(4072), w) << "one window";

    QWidget* edit = Item(w, 4040);
    auto enter = [&](const std::string& text) {
        ui::SetWindowText(edit, text);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &press);
        QCoreApplication::sendEvent(edit, &release);
        clock.Advance(5000);
    };
    struct Case {
        const char* typed;
        std::int64_t counter; // the polarizer's step afterwards (-1: no move)
        const char* message;
    };
    const Case cases[] = {
        {"270", 90, nullptr},
        {"180", 0, nullptr},
        {"45.5", 45, nullptr},
        {"-30", 0, nullptr}, // below its switch: it stops there
        {"1e300", -1, "White Lamp angle: Please enter a number between -1e+06 and 1e+06."},
        {"inf", -1, "White Lamp angle: Please enter a number between -1e+06 and 1e+06."},
        {"abc", -1, "White Lamp angle: Please enter a number between -1e+06 and 1e+06."},
        {"0x10", -1, "White Lamp angle: Please enter a number between -1e+06 and 1e+06."},
        // once cut to its first nine characters ("45.000000"), which turned the polarizer: the
        // whole text is read
        {"45.0000001x", -1, "White Lamp angle: Please enter a number between -1e+06 and 1e+06."},
    };
    for (const Case& k : cases) {
        ui::PromptService::clearLog();
        board_->ClearFrames();
        enter(k.typed);
        ASSERT_EQ(Find(4072), w) << "Enter leaves the window open";
        bool moved = false;
        for (const auto& f : board_->Frames())
            moved |= f[1] == 0x90 && f[2] == 18;
        if (k.counter < 0) {
            EXPECT_FALSE(moved) << k.typed;
            EXPECT_EQ(Messages(), (std::vector<std::string>{std::string(": ") + k.message})) << k.typed;
        } else {
            EXPECT_TRUE(moved) << k.typed;
            EXPECT_EQ(board_->Counter(18), static_cast<std::uint32_t>(k.counter)) << k.typed;
            EXPECT_TRUE(Messages().empty()) << k.typed;
        }
    }
    // The release of the Return that answered a box (the box took its press) turns nothing.
    board_->ClearFrames();
    ui::SetWindowText(edit, "60");
    QKeyEvent orphan(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &orphan);
    clock.Advance(5000);
    for (const auto& f : board_->Frames())
        EXPECT_FALSE(f[1] == 0x90 && f[2] == 18) << "turned by a lone release";
    // The refresh: 185.4 degrees is shown 179; an edit being typed in is left alone.
    enter("100");
    EXPECT_EQ(board_->Counter(18), 100u);
    Dbl("Koef", kWhiteLamp) = 1.854; // 100 steps
    std::int32_t state = 0;
    commander->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_EQ(ui::GetWindowText(edit), "179");
    QKeyEvent key(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    QCoreApplication::sendEvent(edit, &key);
    ui::SetWindowText(edit, "12");
    clock.Advance(1000);
    commander->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_EQ(ui::GetWindowText(edit), "12");
    Shot(w->window(), "gui_halcyon_polarization.png");
    ui_.placements.clear();
    Click(w, ui::IDOK);
    EXPECT_EQ(Find(4072), nullptr);
    EXPECT_EQ(ui_.placements, (std::vector<std::string>{"1 WLPolarization"}));
    Int("Present", kCameraPol) = 1;
    commander->OnCommand(2, nullptr);
    EXPECT_EQ(Find(4072), w) << "the same window again";
    EXPECT_TRUE(Enabled(w, 4041)) << "the camera polarizer is present now";
}

} // namespace
} // namespace qor::test
