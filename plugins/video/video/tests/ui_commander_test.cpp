// The video commander: the commands that start the live video, the camera items from the
// named positions of "VSource", a camera change around the active video trigger, the
// user-level rule of the command states, and the offsets dialog.
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <memory>

#include "qor/sim/capture_bus.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "video_fixture.h"

namespace qor::videotest {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "video_ui_commander";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// A menu item's command state as the frame hands it to the commander.
class ItemUi : public ICmdUi {
public:
    ItemUi(QMenu* menu, std::int32_t id) : menu_(menu), id_(id) {}
    void Enable(bool on) override { enabled = on ? 1 : 0; }
    void SetCheck(int state) override { check = state; }
    void SetText(const char* t) override { text = t ? t : ""; }
    std::int32_t GetId() const override { return id_; }
    std::int32_t GetIndex() const override { return 0; }
    MenuHandle GetMenu() const override { return menu_; }
    WindowHandle GetControl() const override { return nullptr; }
    int enabled = -1, check = -1;
    std::string text;

private:
    QMenu* menu_;
    std::int32_t id_;
};

class CommanderTest : public VideoTest {
public:
    void SetUp() override {
        App();
        Configure("Video.Test");
        Start();
    }
    std::int32_t Update(std::int32_t index, ItemUi& ui) {
        std::int32_t state = 0;
        EXPECT_EQ(Commander()->OnUpdateCommand(index, &ui, &state), kOk);
        return state;
    }
};

TEST_F(CommanderTest, EveryCommandWithoutItsOwnActionStartsTheLiveVideo) {
    for (std::int32_t command : {0, 1, 2, 3, 13}) {
        SCOPED_TRACE(command);
        const std::size_t before = Strings(Source(), "Calls").size();
        ASSERT_EQ(Commander()->OnCommand(command, nullptr), kOk);
        ASSERT_EQ(Strings(Source(), "Calls").size(), before + 1);
        EXPECT_EQ(Strings(Source(), "Calls").back(), "Start 0");
        ++*Param<std::int32_t>(Source(), "Counter", PARAM_INT32);
        ASSERT_EQ(Step(), kOk);
        ASSERT_EQ(Process()->Stop(), kOk);
    }
    // Every run wrote into the one data object the commander was told about.
    IQorObject* second = nullptr;
    const std::int32_t skip = 1;
    EXPECT_TRUE(Failed(K().LookupObject("DataMatrix", "Video", nullptr, &second, nullptr, &skip)));
}

TEST_F(CommanderTest, CameraItemsTakeTheNamedPositionsOfVSource) {
    *Param<std::vector<std::string>>(Motors(), "Positions",
                                     PARAM_STRING | PARAM_ARRAY) = {"Macro", "", "Micro", "*spare", "Fluo"};
    QMenu menu;
    for (int i = 9; i <= 12; ++i)
        ui::InsertMenuItem(&menu, -1, 34000 + i, "Camera");
    struct Case {
        std::int32_t index;
        const char* text;
        int check;
        bool kept;
    };
    const Case cases[] = {
        {9, "Macro", 1, true}, {10, "Micro", 0, true}, {11, "Fluo", 0, true}, {12, "", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ItemUi item(&menu, 34000 + c.index);
        Update(c.index, item);
        EXPECT_EQ(item.text, c.text);
        EXPECT_EQ(item.check, c.check);
        EXPECT_EQ(ui::FindMenuItem(&menu, 34000 + c.index) != nullptr, c.kept);
    }
    // "Camera C" selects position 4: the trigger stops, both motors move, the trigger restarts.
    ASSERT_EQ(Commander()->OnCommand(0, nullptr), kOk);
    std::int32_t more = 1;
    K().OnIdle(&more, nullptr, 0, nullptr); // starts the queued "Camera" move
    Strings(Trigger(), "Calls").clear();
    Strings(Motors(), "Moves").clear();
    ASSERT_EQ(Commander()->OnCommand(11, nullptr), kOk);
    EXPECT_EQ(Strings(Motors(), "Moves"), (std::vector<std::string>{"VPatch=4", "VSource=4"}));
    EXPECT_EQ(Strings(Trigger(), "Calls"), (std::vector<std::string>{"Stop 0", "Start 1"}));
    ItemUi c(&menu, 34011), a(&menu, 34009);
    Update(11, c);
    Update(9, a);
    EXPECT_EQ(c.check, 1);
    EXPECT_EQ(a.check, 0);
    Process()->Stop();
}

TEST_F(CommanderTest, UserLevelBit8DisablesAllButTheLiveVideo) {
    struct Case {
        std::int32_t level, index, enabled, state;
    };
    const Case cases[] = {{0x8, 4, 0, 4}, {0x8, 14, 0, 4}, {0x9, 4, 1, 4}, {0x8, 0, -1, 0}, {0x3, 5, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " index " << c.index);
        K().SetUserInfo("someone", "operator", &c.level, 0);
        ItemUi ui(nullptr, 34000 + c.index);
        EXPECT_EQ(Update(c.index, ui), c.state);
        EXPECT_EQ(ui.enabled, c.enabled);
    }
}

} // namespace
} // namespace qor::videotest

namespace qor::videotest {
namespace {

std::vector<ui::Dialog*> OpenDialogs(std::uint32_t id) {
    std::vector<ui::Dialog*> out;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(top); d && d->templateId() == id && top->isVisible())
            out.push_back(d);
    return out;
}

// The commander's dialogs restore their placement when they open and save it when they close:
// the offsets dialog under the default name, the adjust-scale dialog under "AdjustScale".
TEST_F(CommanderTest, DialogsRestoreAndSaveTheirPlacements) {
    struct Case {
        std::int32_t command;
        std::uint32_t dialog;
        const char* name;
    };
    for (const Case& c : {Case{8, 10030, ""}, Case{14, 10031, "AdjustScale"}}) {
        SCOPED_TRACE(c.dialog);
        ui.places.clear();
        ASSERT_EQ(Commander()->OnCommand(c.command, nullptr), kOk);
        ASSERT_EQ(OpenDialogs(c.dialog).size(), 1u);
        EXPECT_EQ(ui.places, (std::vector<std::string>{std::string("restore ") + c.name}));
        OpenDialogs(c.dialog)[0]->OnCommand(os::res::IDCANCEL, ui::BN_CLICKED);
        EXPECT_EQ(OpenDialogs(c.dialog).size(), 0u);
        EXPECT_EQ(ui.places, (std::vector<std::string>{std::string("restore ") + c.name,
                                                       std::string("save ") + c.name}));
    }
}

TEST_F(CommanderTest, TheOffsetsDialogStoresTheCropOnlyWhenEveryEditHoldsANumber) {
    ASSERT_EQ(Commander()->OnCommand(8, nullptr), kOk);
    ASSERT_EQ(OpenDialogs(10030).size(), 1u);
    ui::Dialog* d = OpenDialogs(10030)[0];
    float* offsets = Param<float>(Commander(), "VideoOffset", PARAM_FLOAT);
    struct Case {
        const char *left, *top, *right, *bottom;
        int button;
        std::vector<float> stored;
        bool open;
    };
    const Case cases[] = {
        {"10", "5.5", "0", "20", 10007, {10, 5.5f, 0, 20}, true}, // Apply
        {"12", "abc", "1", "2", 1, {10, 5.5f, 0, 20}, true},      // OK with a bad edit: nothing stored
        {"1e39", "3", "1", "2", 1, {10, 5.5f, 0, 20}, true},      // past a float: once an infinite crop
        {"12", "3", "-5", "2", 10007, {10, 5.5f, 0, 20}, true},   // a crop is 0 ... 100 %
        {"12", "3", "1", "101", 1, {10, 5.5f, 0, 20}, true},
        {"12", "3", "1", "nan", 1, {10, 5.5f, 0, 20}, true},
        {"12", "3", "1", "2", 2, {10, 5.5f, 0, 20}, false}, // Cancel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ui::SetWindowText(d->GetDlgItem(10003), c.left);
        ui::SetWindowText(d->GetDlgItem(10004), c.top);
        ui::SetWindowText(d->GetDlgItem(10005), c.right);
        ui::SetWindowText(d->GetDlgItem(10006), c.bottom);
        d->OnCommand(c.button, ui::BN_CLICKED);
        EXPECT_EQ(std::vector<float>(offsets, offsets + 4), c.stored);
        EXPECT_EQ(OpenDialogs(10030).size(), c.open ? 1u : 0u);
    }
    // Closed: the next "Offsets" opens it again with the stored values.
    ASSERT_EQ(Commander()->OnCommand(8, nullptr), kOk);
    ASSERT_EQ(OpenDialogs(10030).size(), 1u);
    EXPECT_EQ(ui::GetWindowText(OpenDialogs(10030)[0]->GetDlgItem(10004)), "5.5");
    if (const std::string out = sim::TestOutputPath("video_offsets.png"); !out.empty())
        OpenDialogs(10030)[0]->window()->grab().save(QString::fromStdString(out));
}

// The "Card" page of the capture source lists the cameras; choosing one sets "Device". The page
// lives inside the caller's window and goes with it.
TEST_F(CommanderTest, TheCardPageListsTheCamerasAndSetsDevice) {
    auto bus = std::make_shared<sim::CaptureBus>();
    io::capture::SetDriver(bus);
    bus->Add({"USB Cam", {}});
    bus->Add({"Frame grabber", {}});
    auto* parent = new QWidget;
    IQorObject* vfw = Find("Video.VFW");
    ASSERT_EQ(vfw->Properties(parent, 2, nullptr), kOk);
    QWidget* combo = nullptr;
    for (QWidget* w : parent->findChildren<QWidget*>())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 10017)
            combo = d->GetDlgItem(10005);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(ui::GetItemCount(combo), 2);
    EXPECT_EQ(ui::GetItemText(combo, 1), "Frame grabber");
    EXPECT_EQ(ui::GetCurSel(combo), 0);
    ui::SetCurSel(combo, 1);
    for (QWidget* w : parent->findChildren<QWidget*>())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 10017)
            d->OnCommand(10005, ui::CBN_SELCHANGE);
    EXPECT_EQ(*Param<std::uint32_t>(vfw, "Device", PARAM_UINT32), 1u);
    delete parent; // the caller's window goes first; the source must not touch the page later
    StopKernel();
    io::capture::SetDriver(nullptr);
}

// The layout audit of "Adjust scale" and of the capture source's "Card" page (two cameras as the
// system names them, in a host window of its own).
TEST_F(CommanderTest, WindowsFitTheirTexts) {
    ui::audit::LayoutAudit audit("video", {});
    audit.Window("10031", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        ASSERT_EQ(Commander()->OnCommand(14, nullptr), kOk);
        ASSERT_EQ(OpenDialogs(10031).size(), 1u);
        ui::Dialog* d = OpenDialogs(10031)[0];
        check(d->window());
        d->OnCommand(2, ui::BN_CLICKED);
    });
    auto bus = std::make_shared<sim::CaptureBus>();
    io::capture::SetDriver(bus);
    bus->Add({"USB2.0 HD UVC WebCam: USB2.0 HD", {}});
    bus->Add({"Frame grabber, channel 2", {}});
    audit.Window("10017", "Card page", [&](const ui::audit::LayoutAudit::Check& check) {
        auto parent = std::make_unique<QWidget>();
        parent->resize(800, 600);
        parent->show();
        ASSERT_EQ(Find("Video.VFW")->Properties(parent.get(), 2, nullptr), kOk);
        for (QWidget* w : parent->findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 10017) check(w);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
    StopKernel();
    io::capture::SetDriver(nullptr);
}

// "Adjust scale": the old and new stage sizes; Apply resizes "VideoLimits" about their centre;
// Cancel after the Apply restores the calibration of the last refresh.
TEST_F(CommanderTest, AdjustScaleAppliesThenCancelRestores) {
    ASSERT_EQ(Commander()->OnCommand(14, nullptr), kOk);
    ASSERT_EQ(OpenDialogs(10031).size(), 1u);
    ui::Dialog* d = OpenDialogs(10031)[0];
    auto text = [&](int id) { return ui::GetWindowText(d->GetDlgItem(id)); };
    EXPECT_EQ(text(10003), "766"); // |x1 - x2| of 100 .. 866
    EXPECT_EQ(text(10006), "576"); // |y1 - y2| of 200 .. 776
    EXPECT_EQ(text(10004), "766");
    auto limits = [&] {
        double l[4] = {};
        static_cast<IQorSpectrometer*>(Find("Spectrometer"))
            ->GetVideoCalibration(l, nullptr, nullptr, nullptr, nullptr, nullptr);
        return std::vector<double>(l, l + 4);
    };
    ui::SetWindowText(d->GetDlgItem(10004), "383");
    d->OnCommand(10022, ui::BN_CLICKED); // Apply
    EXPECT_EQ(limits(), (std::vector<double>{291.5, 200, 674.5, 776}));
    d->OnCommand(2, ui::BN_CLICKED); // Cancel
    EXPECT_EQ(limits(), (std::vector<double>{100, 200, 866, 776}));
    EXPECT_TRUE(OpenDialogs(10031).empty());
    // A change behind an open dialog shows in both columns at the next idle pass.
    ASSERT_EQ(Commander()->OnCommand(14, nullptr), kOk);
    d = OpenDialogs(10031).at(0);
    const double wider[4] = {0, 200, 1000, 776};
    static_cast<IQorSpectrometer*>(Find("Spectrometer"))
        ->SetVideoCalibration(wider, nullptr, nullptr, nullptr, nullptr);
    std::int32_t state = 0;
    Commander()->OnUpdateCommand(-1, nullptr, &state);
    EXPECT_EQ(text(10003), "1000");
    EXPECT_EQ(text(10004), "1000");
    if (const std::string out = sim::TestOutputPath("video_adjust_scale.png"); !out.empty())
        d->window()->grab().save(QString::fromStdString(out));
    d->OnCommand(2, ui::BN_CLICKED);
}

} // namespace
} // namespace qor::videotest
