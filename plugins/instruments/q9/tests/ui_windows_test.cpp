// The commutations window (4000) offscreen over the controller on the simulator: opened by the
// commander's "Instrument" command; names, presence and positions shown; clicks ending as
// frames on the board; the lamp slider; the placement kept between openings.
#include <QApplication>
#include <QSlider>
#include <map>

#include "q9_ui_fixture.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/testing/layout_audit.h"

namespace qor::test {
namespace {

// The program's placements, as the main program keeps them: saved (1) and restored (2) by name.
class PlacingUi : public Q9Test::Ui {
public:
    HResult PlaceWindow(IQorObject* object, WindowHandle window, std::uint32_t flags,
                        const char* name) override {
        calls.push_back(std::to_string(flags) + " " + name + (object ? "" : " (no object)"));
        QWidget* w = ui::toWidget(window);
        if (flags == 1) saved[name] = w->pos();
        if (flags == 2 && saved.count(name)) w->move(saved[name]);
        return kOk;
    }
    std::vector<std::string> calls;
    std::map<std::string, QPoint> saved;
};

class CommutationsWindowTest : public Q9UiTest {
public:
    CommutationsWindowTest() {
        AddBoard();
        K().SetUi(&placing_);
    }
    PlacingUi placing_;
    QWidget* OpenWindow() {
        EXPECT_EQ(static_cast<IQorCommander*>(Commander())->OnCommand(1, nullptr), kOk);
        page_ = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 4000 && w->isVisible())
                page_ = w;
        return page_;
    }
    std::vector<Frame> Sent(std::uint8_t code) { return Bodies(board_->Frames(code)); }
};

TEST_F(CommutationsWindowTest, ShowsNamesPresenceAndPositions) {
    U("Present")[7] = 0;
    ASSERT_EQ(K().MoveMotor("Polarizer1", 2, nullptr, MOVE_KIND_INDEX | MOVE_START_NOW, 0), kOk);
    clock_.Advance(10000);
    Idle(2, 1000);
    ASSERT_NE(OpenWindow(), nullptr);
    Shot("gui_q9_commutations.png");
    EXPECT_EQ(page_->windowTitle().toStdString(), "Quillon Commutations");
    struct Button {
        int id;
        const char* text;
        bool enabled, checked;
    };
    const Button buttons[] = {{4010, "Lambda/2", false, false}, {4011, "Lambda/4", false, false},
                              {4012, "None", false, false},     {4004, "Horizontal", true, false},
                              {4006, "Circular", true, true},   {4002, "Trino On", true, false},
                              {4003, "Trino Off", true, true}};
    for (const Button& b : buttons) {
        EXPECT_EQ(Text(b.id), b.text);
        EXPECT_EQ(Enabled(b.id), b.enabled) << b.text;
        EXPECT_EQ(Checked(b.id), b.checked) << b.text;
    }
    EXPECT_EQ(Text(4020), "Raman Polarization");
    EXPECT_EQ(Text(4021), "Laser Polarization");
}

TEST_F(CommutationsWindowTest, TrinoOffMovesTheMicroscopeByIndex) {
    ASSERT_NE(OpenWindow(), nullptr);
    board_->ClearFrames();
    Press(4003);
    EXPECT_TRUE(Sent(0x84).empty()) << "in the next idle cycle";
    Idle(2, 500);
    ASSERT_FALSE(Sent(0x84).empty());
    EXPECT_EQ(Sent(0x84).front(), (Frame{0x84, 6, 0}));
}

TEST_F(CommutationsWindowTest, LampWithoutLiveVideoOnlyStoresTheIntensity) {
    ASSERT_NE(OpenWindow(), nullptr);
    const std::uint8_t lamp = board_->lamp;
    board_->ClearFrames();
    ui::testing::MoveSlider(ui::GetDlgItem(page_, 4022), 35); // with the keyboard
    Idle(2, 500);
    EXPECT_EQ(U("WhiteLampIntensity")[0], 35u);
    EXPECT_EQ(board_->lamp, lamp);
}

TEST_F(CommutationsWindowTest, PlacementIsKeptBetweenOpenings) {
    ASSERT_NE(OpenWindow(), nullptr);
    page_->move(123, 77);
    Press(1);
    EXPECT_FALSE(page_->isVisible());
    ASSERT_NE(OpenWindow(), nullptr);
    EXPECT_EQ(page_->pos(), QPoint(123, 77));
    Press(2);
    EXPECT_EQ(placing_.calls,
              (std::vector<std::string>{"2 Commutations", "1 Commutations", "2 Commutations"}))
        << "Cancel saves nothing";
}

// The layout audit of the window as the commander opens it: the video switch the template holds
// under the microscope's stays hidden, the names are the controller's.
TEST_F(CommutationsWindowTest, WindowFitsItsTexts) {
    ui::audit::LayoutAudit audit("q9");
    audit.Window("4000", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        ASSERT_NE(OpenWindow(), nullptr);
        check(page_);
        Press(2);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
} // namespace qor::test
