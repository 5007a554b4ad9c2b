// The commutation (4009), filter (4014) and laser (4008) pages offscreen over the controller on
// the simulator: the chained rows, "Present", two-position motors, names shown as values, the
// "Go" buttons ending as moves on the board, and what OK stores (read back after a restart).
#include <algorithm>

#include "q9_ui_fixture.h"

namespace qor::test {
namespace {

constexpr int kFilter = 3, kLaser = 5, kPolarizer1 = 6, kPolarizer2 = 7, kMicroscope = 8;
// Control ids of one row: three edits, the check box that puts the row in use, and the "Go"
// button.
struct Row {
    int name, value, step, check, go;
};
// The ids have gaps and are reused between pages: 4009 is the check box of row 5 here, but the
// "Go" of row 6 on the filter page. Use each table only with its own page.
const Row kRows[5] = {{4186, 4198, 4192, 4182, 4004},
                      {4187, 4199, 4193, 4185, 4005},
                      {4188, 4200, 4194, 4010, 4006},
                      {4189, 4201, 4196, 4011, 4007},
                      {4190, 4202, 4197, 4009, 4008}};
const Row kFilterRows[6] = {{4198, 4012, 4192, 4191, 4004}, {4199, 4013, 4193, 4200, 4005},
                            {4204, 4014, 4194, 4201, 4006}, {4205, 4015, 4196, 4202, 4007},
                            {4206, 4016, 4197, 4203, 4008}, {4209, 4017, 4208, 4207, 4009}};

class PositionPagesTest : public Q9UiTest {
public:
    PositionPagesTest() { AddBoard(); }
    // Rows in use as a string of 1 and 0, and whether each row's edits and "Go" are enabled.
    template <std::size_t N> std::string InUse(const Row (&rows)[N]) {
        std::string s;
        for (const Row& r : rows) {
            s += Checked(r.check) ? '1' : '0';
            // A row's edits and button must follow its check box. A mismatch is reported with the
            // control id, and the string is still completed.
            for (int id : {r.name, r.value, r.step, r.go})
                EXPECT_EQ(Enabled(id), Checked(r.check)) << id;
        }
        return s;
    }
};

TEST_F(PositionPagesTest, CommutationRowsAreChainedAndStoredAsNbPositions) {
    ASSERT_NE(Open(0x402, 4009), nullptr);
    Shot("gui_q9_commutation_page.png");
    const std::vector<std::string> items = Items(4034);
    // A count of exactly 1 also catches a name listed twice.
    for (const char* listed : {"Laser", "Polarizer1", "Microscope", "FiberEntrance"})
        EXPECT_EQ(std::count(items.begin(), items.end(), listed), 1) << listed;
    for (const char* absent : {"Filter", "Spectro", "Grating"})
        EXPECT_EQ(std::count(items.begin(), items.end(), absent), 0) << absent;
    Choose(4034, "Polarizer1");
    EXPECT_EQ(InUse(kRows), "11100");
    EXPECT_EQ(Text(kRows[0].name), "Horizontal");
    // Ticking a row takes in the rows before it: 11100 becomes 11111, with row 4 filled in.
    Click(kRows[4].check, true);
    EXPECT_EQ(InUse(kRows), "11111");
    // Clearing a row also clears those after it, so only row 1 is left and OK stores a count of 1.
    Click(kRows[1].check, false);
    EXPECT_EQ(InUse(kRows), "10000");
    SetText(kRows[0].step, "15");
    Press(1);
    EXPECT_FALSE(Shown());
    Restart();
    EXPECT_EQ(U("NbPositions")[kPolarizer1], 1u);
    EXPECT_EQ(U("Position1")[kPolarizer1], 15u);
}

TEST_F(PositionPagesTest, ListLeavesOutTypesNineAndBelow) {
    // 9 is the highest type left out. Polarizer1 keeps its own type and shows that the list is
    // still filled.
    U("MotorType")[kPolarizer2] = 9;
    ASSERT_NE(Open(0x402, 4009), nullptr);
    const std::vector<std::string> items = Items(4034);
    EXPECT_EQ(std::count(items.begin(), items.end(), "Polarizer2"), 0);
    EXPECT_EQ(std::count(items.begin(), items.end(), "Polarizer1"), 1);
}

TEST_F(PositionPagesTest, PresentOffDisablesEverythingAndKeepsNbPositions) {
    ASSERT_NE(Open(0x402, 4009), nullptr);
    Choose(4034, "Polarizer1");
    Click(4045, false);
    EXPECT_EQ(InUse(kRows), "00000");
    for (int id : {4046, 4047, 4048, 4049, 4017, kRows[0].check, kRows[4].check})
        EXPECT_FALSE(Enabled(id)) << id;
    Press(1);
    EXPECT_EQ(U("Present")[kPolarizer1], 0u);
    // The boxes are cleared because the motor is absent, not because it has no positions. Counting
    // them at OK would store 0 and lose the 3.
    EXPECT_EQ(U("NbPositions")[kPolarizer1], 3u);
}

TEST_F(PositionPagesTest, TwoPositionMotorsGetTwoRowsAtOnce) {
    // More positions than this motor can have. Choosing it cuts the count to 2 in the parameter
    // itself, so Cancel does not bring back the 4.
    U("NbPositions")[kMicroscope] = 4;
    ASSERT_NE(Open(0x402, 4009), nullptr);
    Choose(4034, "Microscope");
    EXPECT_EQ(U("NbPositions")[kMicroscope], 2u) << "before any button";
    EXPECT_EQ(InUse(kRows), "11000");
    Press(2);
    EXPECT_EQ(U("NbPositions")[kMicroscope], 2u);
}

TEST_F(PositionPagesTest, AnEmptyNameShowsTheValueAndIsStoredAsThatText) {
    Str("ValueName3")[kPolarizer1] = "";
    Dbl("Values3")[kPolarizer1] = 0.5;
    ASSERT_NE(Open(0x402, 4009), nullptr);
    Choose(4034, "Polarizer1");
    EXPECT_EQ(Text(kRows[2].name), "0.5");
    Choose(4034, "Polarizer2"); // stores the motor left
    EXPECT_EQ(Str("ValueName3")[kPolarizer1], "0.5");
    Press(2);
    EXPECT_EQ(Str("ValueName3")[kPolarizer1], "0.5") << "stored at the switch, kept by Cancel";
}

TEST_F(PositionPagesTest, TextsThatAreNoNumbersAreRefusedAndNothingStored) {
    struct Case {
        int id;
        const char* text;
        const char* box;
    };
    // A step must be an integer, while a value may have a fraction. The boxes for row edits name
    // no field; the one for the address does.
    const Case cases[] = {{kRows[0].step, "1x", ": Please enter an integer."},
                          {kRows[1].value, "v", ": Please enter a number."},
                          {4046, "", ": Address: Please enter an integer."}};
    for (const Case& c : cases) {
        ASSERT_NE(Open(0x402, 4009), nullptr);
        Choose(4034, "Polarizer1");
        // A valid edit in row 3 beside the bad text: "Position3" must stay 30, which shows that
        // all texts are checked before anything is stored.
        SetText(kRows[2].step, "99");
        SetText(c.id, c.text);
        ui::PromptService::clearLog();
        Press(1);
        EXPECT_TRUE(Shown()) << c.text;
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << c.text;
        EXPECT_EQ(U("Position3")[kPolarizer1], 30u) << c.text;
        // Choosing another motor stores the one left, so the same bad text blocks this too and the
        // list goes back to Polarizer1.
        Choose(4034, "Polarizer2");
        EXPECT_EQ(Items(4034)[static_cast<std::size_t>(ui::GetCurSel(ui::GetDlgItem(page_, 4034)))],
                  "Polarizer1")
            << "the refused motor stays shown";
        Press(2);
    }
}

TEST_F(PositionPagesTest, GoMovesTheRowsStepRowOneAtOnce) {
    ASSERT_NE(Open(0x402, 4009), nullptr);
    Choose(4034, "Polarizer1");
    Press(kRows[0].go); // step 10, started at once
    clock_.Advance(5000);
    EXPECT_EQ(board_->Motors().Counter(2), 10u);
    Press(kRows[2].go); // step 30, in the next idle cycle
    clock_.Advance(5000);
    // Five seconds of simulated time do not start this move: the counter stays at 10 until the
    // idle cycles below run.
    EXPECT_EQ(board_->Motors().Counter(2), 10u);
    Idle(3, 2000);
    clock_.Advance(10000);
    EXPECT_EQ(board_->Motors().Counter(2), 30u);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PositionPagesTest, FilterRowSixDeclaresSixPositions) {
    U("NbPositions")[kFilter] = 2;
    ASSERT_NE(Open(0x302, 4014), nullptr);
    Shot("gui_q9_filter_page.png");
    EXPECT_EQ(InUse(kFilterRows), "110000");
    // From two rows in use, ticking the last one fills in rows 3 to 5.
    Click(kFilterRows[5].check, true);
    EXPECT_EQ(InUse(kFilterRows), "111111");
    SetText(4046, "12");
    Press(1);
    Restart();
    EXPECT_EQ(U("NbPositions")[kFilter], 6u);
    EXPECT_EQ(U("Address")[kFilter], 12u);

    U("NbPositions")[kFilter] = 9; // more than the page has: all six, nothing past them
    ASSERT_NE(Open(0x302, 4014), nullptr);
    EXPECT_EQ(InUse(kFilterRows), "111111");
    Press(2);
}

TEST_F(PositionPagesTest, LaserPage) {
    U("LaserActive")[0] = 1;
    U("LaserActive")[1] = 0;
    U("LaserActive")[2] = 1;
    U("LaserActive")[3] = 1;
    ASSERT_NE(Open(0x102, 4008), nullptr);
    Shot("gui_q9_laser_page.png");
    EXPECT_FALSE(Checked(4185));
    // Controls of laser 2, whose "LaserActive" element is 0.
    for (int id : {4184, 4042, 4199})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(4004)) << "Go stays enabled";
    Click(4185, true);
    EXPECT_TRUE(Enabled(4042));
    // Unlike the chained rows of the other pages, clearing one laser leaves the rest ticked.
    Click(4182, false);
    EXPECT_TRUE(Checked(4185) && Checked(4187) && Checked(4189)) << "the boxes are independent";
    SetText(4041, "780");
    Press(2); // Cancel stores nothing
    EXPECT_DOUBLE_EQ(Dbl("Values1")[kLaser], 785);
    EXPECT_EQ(U("LaserActive")[1], 0u);

    ASSERT_NE(Open(0x102, 4008), nullptr);
    // Ticked again because Cancel dropped the first click.
    Click(4185, true);
    SetText(4043, "532.1");
    Press(4005); // laser 3: step 30, without the start flag
    clock_.Advance(10000);
    // 277 is where the motor stood before "Go", so the move is still waiting.
    EXPECT_EQ(board_->Motors().Counter(4), 277u) << "not before the next idle cycle";
    Idle(3, 2000);
    clock_.Advance(10000);
    EXPECT_EQ(board_->Motors().Counter(4), 30u);
    Press(1);
    // Element 1 comes from the click and the others were set at the start. The wavelength typed
    // before "Go" is stored by the same OK.
    const std::vector<std::uint32_t> active(U("LaserActive"), U("LaserActive") + 4);
    EXPECT_EQ(active, (std::vector<std::uint32_t>{1, 1, 1, 1}));
    EXPECT_DOUBLE_EQ(Dbl("Values3")[kLaser], 532.1);
}

} // namespace
} // namespace qor::test
