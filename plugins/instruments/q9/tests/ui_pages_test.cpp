// The spectrograph (4007) and grating (4013) configuration pages offscreen over the controller
// on the simulator: what they show, enable and store (kept in "QorConfig.ini" across a restart),
// and the texts and values they refuse.
#include "q9_ui_fixture.h"

namespace qor::test {
namespace {

// Indexes into the arrays that hold one element per motor, such as "NbPositions", "Address" and
// "Speed".
constexpr int kGrating = 4, kSpectro = 1;

class SpectroPageTest : public Q9UiTest {
public:
    SpectroPageTest() { AddBoard(); }
};

// With two gratings present, the offset and coefficient edits of rows 3 and 4 are disabled but
// their limits are not. OK still has to store all four rows, so the test writes texts into the
// disabled edits as well.
TEST_F(SpectroPageTest, DisablesTheRowsOfAbsentGratingsAndStoresAllFour) {
    U("NbPositions")[kGrating] = 2;
    U("FixedSpectro")[0] = 0;
    ASSERT_NE(Open(0x002, 4007), nullptr);
    Shot("gui_q9_spectro_page.png");
    struct Row {
        int offset, koeff, limit;
        bool fitted;
    };
    const Row rows[] = {{4069, 4070, 4071, true},
                        {4075, 4076, 4077, true},
                        {4085, 4086, 4087, false},
                        {4090, 4091, 4092, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(Enabled(r.offset), r.fitted) << r.offset;
        EXPECT_EQ(Enabled(r.koeff), r.fitted) << r.koeff;
        EXPECT_TRUE(Enabled(r.limit)) << r.limit;
    }
    EXPECT_FALSE(Enabled(4036));
    Click(4035, true);
    EXPECT_TRUE(Enabled(4036)) << "Fixed Spectro enables its value";

    for (int i = 0; i < 4; ++i) {
        SetText(rows[i].offset, std::to_string(100 + i));
        // Exponent notation on purpose: row 1 gets "1e-05", which must come back as 0.00001.
        SetText(rows[i].koeff, std::to_string(i + 1) + "e-05");
        SetText(rows[i].limit, std::to_string(90000 + i));
    }
    SetText(4095, "7");
    SetText(4093, "900");
    SetText(4036, "532.5");
    Click(4219, false);
    Press(1);
    EXPECT_FALSE(Shown());
    // After the restart each value is looked up by name again, not through a pointer taken before
    // it.
    Restart(); // read back from the configuration file
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(U(("Position" + std::to_string(i + 1)).c_str())[kGrating], 100u + i);
        EXPECT_DOUBLE_EQ(Dbl("SpectroKoeff")[i], (i + 1) * 1e-5);
        EXPECT_EQ(U("SpectroLimits")[i], 90000u + i);
    }
    EXPECT_EQ(U("Address")[kSpectro], 7u);
    EXPECT_EQ(U("Speed")[kSpectro], 900u);
    EXPECT_EQ(U("FixedSpectro")[0], 1u);
    EXPECT_DOUBLE_EQ(Dbl("FixedSpectroValue")[0], 532.5);
    EXPECT_EQ(*Param<std::uint32_t>(Commander(), "InitOnStartup", PARAM_UINT32), 0u);
}

TEST_F(SpectroPageTest, RefusesTextsThatAreNoNumbersAndAZeroCoefficient) {
    struct Case {
        int id;
        const char* text;
        const char* box;
    };
    // The first three texts fail as numbers. "0" in the coefficient of row 2 is a valid number and
    // is refused for its value, hence the different wording of its box.
    const Case cases[] = {{4093, "12a", ": Speed: Please enter an integer."},
                          {4069, "", ": Limit: Please enter an integer."},
                          {4036, "x", ": Fixed Spectro: Please enter a number."},
                          {4076, "0", "Q9 Error: The coefficient of grating 2 cannot be 0"}};
    const std::uint32_t speed = U("Speed")[kSpectro], position = U("Position1")[kGrating];
    const double koeff = Dbl("SpectroKoeff")[1];
    for (const Case& c : cases) {
        ASSERT_NE(Open(0x002, 4007), nullptr);
        // A valid new speed goes in beside the bad text, so a page that stored field by field
        // until the first error would be caught by the speed check below. In the first case the
        // bad text replaces it in the same edit.
        SetText(4093, "1234");
        SetText(c.id, c.text);
        ui::PromptService::clearLog();
        Press(1);
        EXPECT_TRUE(Shown()) << c.id << " the page stays";
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << c.id;
        EXPECT_EQ(U("Speed")[kSpectro], speed) << c.id << " nothing stored";
        EXPECT_EQ(U("Position1")[kGrating], position) << c.id;
        EXPECT_DOUBLE_EQ(Dbl("SpectroKoeff")[1], koeff) << c.id;
        Press(2);
    }
}

class GratingPageTest : public SpectroPageTest {
public:
    // `g` counts from 0 and must be 0 to 3. The ids are not consecutive, so they come from a
    // table. Only the command is sent; unlike Click, no button state is set first.
    void Select(int g) {
        const int ids[] = {4004, 4052, 4053, 4054};
        Press(ids[g]);
    }
};

TEST_F(GratingPageTest, StoresTheGratingLeftAndAnEmptyNameAsTheDensity) {
    U("NbPositions")[kGrating] = 2;
    Dbl("Values1")[kGrating] = 1800;
    Dbl("Values2")[kGrating] = 600;
    Str("ValueName2")[kGrating] = "600 g";
    ASSERT_NE(Open(0x202, 4013), nullptr);
    Shot("gui_q9_grating_page.png");
    EXPECT_EQ(Text(4055), "1800");
    EXPECT_TRUE(Checked(4045));
    SetText(4055, "1200.5");
    SetText(4056, "");
    SetText(4057, "10");
    Select(1);
    EXPECT_EQ(Text(4055), "600");
    EXPECT_EQ(Text(4056), "600 g");
    // The empty name is filled from the density without its fraction: 1200.5 gives "1200", while
    // the value itself keeps the .5.
    EXPECT_EQ(Str("ValueName1")[kGrating], "1200");
    EXPECT_DOUBLE_EQ(Dbl("Values1")[kGrating], 1200.5);
    // "Angle" is indexed by grating, so 0 is grating 1. "Values1" carries the grating in its name
    // and is indexed by motor.
    EXPECT_DOUBLE_EQ(Dbl("Angle")[0], 10);
    SetText(4055, "300");
    Press(2); // Cancel after the switch: grating 1 as stored, grating 2 untouched
    EXPECT_DOUBLE_EQ(Dbl("Values2")[kGrating], 600);
    // No OK was pressed, so what survives the restart is what the switch to grating 2 stored.
    Restart();
    EXPECT_EQ(Str("ValueName1")[kGrating], "1200");
    EXPECT_DOUBLE_EQ(Dbl("Values1")[kGrating], 1200.5);
}

// "NbPositions" is a count, so the gratings present are always the first ones. Ticking the box on
// grating 4 raises 2 to 4 and takes in grating 3; clearing it there leaves 3. Both happen at the
// click, without OK.
TEST_F(GratingPageTest, PresentDeclaresTheGratingsUpToTheShownOneAtOnce) {
    U("NbPositions")[kGrating] = 2;
    ASSERT_NE(Open(0x202, 4013), nullptr);
    Select(3);
    EXPECT_FALSE(Checked(4045));
    EXPECT_FALSE(Enabled(4055));
    EXPECT_TRUE(Enabled(4060)) << "Gamma stays enabled";
    Click(4045, true);
    EXPECT_EQ(U("NbPositions")[kGrating], 4u);
    EXPECT_TRUE(Enabled(4055));
    Click(4045, false);
    EXPECT_EQ(U("NbPositions")[kGrating], 3u);
    EXPECT_FALSE(Enabled(4058));
}

TEST_F(GratingPageTest, RefusesWhatTheGratingEquationDividesBy) {
    struct Case {
        int id;
        const char* text;
        const char* box;
    };
    const char* const equation =
        "Q9 Error: Grating 1: the density cannot be 0 and the angle cannot be 90 degrees";
    // 90 degrees is refused because its cosine is 0. 89 is the accepted neighbour and has no box,
    // which shows that the check does not reject steep angles in general.
    const Case cases[] = {{4055, "0", equation},
                          {4057, "90", equation},
                          {4058, "f", ": Focal: Please enter a number."},
                          {4057, "89", nullptr}};
    for (const Case& c : cases) {
        // Set again in each round and before Open, so that every case starts from the same stored
        // values and the page loads them.
        Dbl("Values1")[kGrating] = 1800;
        Dbl("Angle")[0] = 12.5;
        ASSERT_NE(Open(0x202, 4013), nullptr);
        SetText(c.id, c.text);
        ui::PromptService::clearLog();
        // Leaving grating 1 triggers the check here, not OK. A refusal must also cancel the
        // switch.
        Select(1);
        EXPECT_EQ(Boxes(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{}) << c.text;
        // After an accepted text the page shows grating 2, so the edit can be compared only when
        // the text was refused.
        if (c.box) {
            EXPECT_EQ(Text(c.id), c.text) << "grating 1 stays shown";
        }
        EXPECT_DOUBLE_EQ(Dbl("Values1")[kGrating], 1800) << c.text;
        EXPECT_DOUBLE_EQ(Dbl("Angle")[0], c.box ? 12.5 : 89) << c.text;
        Press(2);
    }
}

} // namespace
} // namespace qor::test
