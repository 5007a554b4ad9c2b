// The plate: sizes, names, selection, the coordinate conversions and the alignment.
#include <gtest/gtest.h>

#include <cmath>

#include "plate.h"

namespace qor::multiwell {
namespace {

// Checks the plate model: well names and flags, selection and stepping, grid patterns, and the
// conversions and measurements that tie plate coordinates to the stage. Wells are addressed as
// (column, row) from 0, with -1 standing for a whole row or column. Alignment takes measured
// target positions and yields origin, angle and tilt, and definition takes measured edges and
// yields well size, pitch and origin. Asked stands in for the operator by recording each question
// and giving the scripted answers in turn.
struct Asked {
    std::vector<std::string> texts;
    std::vector<bool> answers; // Yes when empty
    AskYesNo Fn() {
        // The function keeps a pointer to this object, which therefore has to outlive the call it
        // is passed to.
        return [this](const std::string& text, const std::string&) {
            texts.push_back(text);
            if (answers.empty()) return true;
            const bool a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
    }
};

TEST(Plate, DefaultsAndNames) {
    Plate p;
    EXPECT_EQ(p.Columns(), 12);
    EXPECT_EQ(p.Rows(), 8);
    EXPECT_EQ(p.step[0], 9000);
    EXPECT_EQ(p.step[1], 9000);
    EXPECT_EQ(p.wsizes[0], 8000);
    EXPECT_EQ(p.wsizes[1], 8000);
    for (std::int32_t r = 0; r < 8; ++r)
        for (std::int32_t c = 0; c < 12; ++c)
            EXPECT_EQ(p.GetWellFlags(c, r), 0u);
    EXPECT_EQ(p.GetWellName(0, 0), "A1");
    EXPECT_EQ(p.GetWellName(11, 7), "H12");
    // With one index at -1 only the other label is returned: the row letter here, the column
    // number in the next check.
    EXPECT_EQ(p.GetWellName(-1, 2), "C");
    EXPECT_EQ(p.GetWellName(4, -1), "5");
    EXPECT_EQ(p.GetWellName(-1, -1), "");
    EXPECT_EQ(p.GetWellName(12, 0), "");
    ASSERT_EQ(p.SetSize(1, 27), 0);
    EXPECT_EQ(p.GetWellName(0, 25), "Z1");
    // Row letters go on in lower case after Z.
    EXPECT_EQ(p.GetWellName(0, 26), "a1");
    // A size of 0 is refused, and the 27 rows set before remain.
    EXPECT_EQ(p.SetSize(0, 3), -1);
    EXPECT_EQ(p.Rows(), 27);
}

TEST(Plate, LabelsOverrideGeneratedNames) {
    Plate p;
    ASSERT_EQ(p.SetWellLabel(1, -1, "col"), 0);
    // A column label replaces just the number, so the row letter A still stands before it.
    EXPECT_EQ(p.GetWellName(1, 0), "Acol");
    ASSERT_EQ(p.SetWellLabel(1, 0, "mine"), 0);
    // A well's own label wins over the combined row and column labels.
    EXPECT_EQ(p.GetWellName(1, 0), "mine");
    ASSERT_EQ(p.SetWellLabel(1, -1, ""), 0); // empty: the generated label again
    EXPECT_EQ(p.GetWellName(1, 1), "B2");
    EXPECT_EQ(p.SetWellLabel(12, 0, "x"), -2);
}

TEST(Plate, SelectToggleAndNextWell) {
    Plate p;
    int notified = 0;
    p.onSelectionChanged = [&] { ++notified; };
    // The last argument chooses the action: 2 selects the well, 1 toggles it between enabled and
    // disabled.
    p.ChangeWell(2, 1, 2);
    EXPECT_EQ(p.GetWellFlags(2, 1), kWellSelected);
    // spLimits counts from 1, so well (2, 1) appears as 3 and 2.
    EXPECT_EQ(p.spLimits[0], 3);
    EXPECT_EQ(p.spLimits[1], 2);
    EXPECT_EQ(notified, 1);
    p.ChangeWell(2, 1, 1); // toggling the selected well deselects it
    EXPECT_EQ(p.GetWellFlags(2, 1), kWellDisabled);
    EXPECT_EQ(p.SelectedColumn(), -1);
    p.ChangeWell(-1, 0, 1); // the whole first row
    for (std::int32_t c = 0; c < 12; ++c)
        EXPECT_EQ(p.GetWellFlags(c, 0), kWellDisabled);
    // Next wells skip disabled ones, row by row.
    ASSERT_EQ(p.NextWell(true), kOk);
    // Passing true starts from the beginning of the plate. Row 0 is disabled throughout, so the
    // first hit is (0, 1).
    EXPECT_EQ(p.CurrentColumn(), 0);
    EXPECT_EQ(p.CurrentRow(), 1);
    ASSERT_EQ(p.NextWell(false), kOk);
    EXPECT_EQ(p.CurrentColumn(), 1);
    ASSERT_EQ(p.NextWell(false), kOk);
    EXPECT_EQ(p.CurrentColumn(), 3); // (2, 1) is disabled
    // The selection moves along with the current well.
    EXPECT_EQ(p.SelectedColumn(), 3);
}

TEST(Plate, GridPatternsAndDetection) {
    Plate p;
    p.ApplyGrid(kGridHexBack);
    EXPECT_EQ(p.GetWellFlags(1, 0), kWellDisabled);
    EXPECT_EQ(p.GetWellFlags(1, 1), 0u);
    EXPECT_EQ(p.DetectGrid(), kGridHexBack);
    p.grid = kGridRect; // stored type differs: the pattern is found anyway
    EXPECT_EQ(p.DetectGrid(), kGridHexBack);
    p.ChangeWell(0, 0, 1);
    // One well that departs from the pattern is enough to make the grid custom.
    EXPECT_EQ(p.DetectGrid(), kGridCustom);
}

TEST(Plate, StoreWellPositionTakesTheNearestWellClamped) {
    Plate p;
    std::int32_t c = -1, r = -1;
    // x lies 20 pitches out and is clamped to the last column, 11; y at 1.4 pitches rounds to row
    // 1.
    p.StoreWellPosition({9000 * 20.0, 9000 * 1.4, 5}, &c, &r, true);
    EXPECT_EQ(c, 11);
    EXPECT_EQ(r, 1);
    Xyz out;
    EXPECT_EQ(p.GetWellPosition(out, 11, 1), kOk);
    EXPECT_EQ(out[2], 5);
    // The failure only says that no position was stored. The output is still filled with the
    // nominal one.
    EXPECT_EQ(p.GetWellPosition(out, 0, 0), kFail); // nominal
    EXPECT_EQ(out[0], 0);
}

TEST(Plate, StageConversionsRoundTrip) {
    for (bool tilt : {false, true}) {
        SCOPED_TRACE(tilt);
        Plate p;
        p.org[0] = 1000;
        p.org[1] = -500;
        p.org[2] = 30;
        p.angle = 0.1;
        // cosA and sinA are stored beside the angle, so code that sets the fields directly must
        // change them together.
        p.cosA = std::cos(0.1);
        p.sinA = std::sin(0.1);
        p.zref = tilt ? 1 : 0;
        p.slopeX = tilt ? 0.001 : 0;
        p.slopeY = tilt ? -0.002 : 0;
        const Xyz start{1234, 5678, 9};
        const Xyz s = p.PlateToStage(start);
        // Without this check, conversions that did nothing at all would pass the round trip.
        EXPECT_NE(s[0], start[0]);
        const Xyz back = p.StageToPlate(s);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[static_cast<std::size_t>(i)], start[static_cast<std::size_t>(i)], 1e-9);
    }
}

TEST(Plate, AlignPlate) {
    auto make = [] {
        Plate p;
        p.nref = 3;
        // Nominal target positions relative to target 1, one along each plate axis, so that each
        // gives its own estimate of the angle.
        p.target2 = {90000, 0, 0};
        p.target3 = {0, 60000, 0};
        return p;
    };
    {
        Plate p = make();
        Asked ask;
        // The measured points are the nominal ones moved by (100, 200, 3), so the angle is 0 and
        // target 1 gives the origin. Nothing needs asking.
        ASSERT_EQ(p.AlignPlate({{100, 200, 3}, {90100, 200, 3}, {100, 60200, 3}}, ask.Fn()), kOk);
        EXPECT_EQ(p.angle, 0);
        EXPECT_EQ(p.org[0], 100);
        EXPECT_TRUE(ask.texts.empty());
    }
    {
        // Target 2 on target 1 gives no estimate; target 3's angle is halved.
        Plate p = make();
        const double t = 0.1;
        Asked ask;
        // Target 3 is turned by 0.1 and target 2 contributes 0, so the mean is 0.05.
        ASSERT_EQ(
            p.AlignPlate({{0, 0, 0}, {0, 0, 0}, {-60000 * std::sin(t), 60000 * std::cos(t), 0}}, ask.Fn()),
            kOk);
        EXPECT_NEAR(p.angle, t / 2, 1e-12);
    }
    {
        // 0.25 rad asks; No fails and keeps angle, tilt and origin.
        Plate p = make();
        p.org[0] = 7;
        p.angle = 0.05;
        p.slopeX = 0.5;
        Asked ask;
        ask.answers = {false};
        const double t = 0.25;
        // Both targets are turned by 0.25 about target 1, so the mean stays 0.25. Results may be
        // stored only after the answer, since No has to leave the earlier alignment intact.
        EXPECT_EQ(p.AlignPlate({{10, 10, 0},
                                {10 + 90000 * std::cos(t), 10 + 90000 * std::sin(t), 0},
                                {10 - 60000 * std::sin(t), 10 + 60000 * std::cos(t), 0}},
                               ask.Fn()),
                  kFail);
        ASSERT_EQ(ask.texts.size(), 1u);
        EXPECT_EQ(ask.texts[0], "Angle is too big\nContinue anyway?");
        EXPECT_EQ(p.angle, 0.05);
        EXPECT_EQ(p.slopeX, 0.5);
        EXPECT_EQ(p.org[0], 7);
    }
    {
        // Tilt from the targets' heights.
        Plate p = make();
        p.zref = 1;
        p.target2[2] = 90;
        p.target3[2] = -60;
        // The slopes are the nominal heights over the distances: 90 / 90000 = 0.001 and -60 /
        // 60000 = -0.001. The angle is 0, no question arises, and a null callback will do.
        ASSERT_EQ(p.AlignPlate({{0, 0, 0}, {90000, 0, 0}, {0, 60000, 0}}, nullptr), kOk);
        EXPECT_NEAR(p.slopeX, 0.001, 1e-15);
        EXPECT_NEAR(p.slopeY, -0.001, 1e-15);
    }
}

TEST(Plate, DefinitionTargets) {
    struct Case {
        std::int32_t cols, rows, nref, zref;
        std::vector<std::string> names;
    };
    // The edges of the last well are asked only along a direction with more than one well: none
    // for 1 x 1, left and top for 12 x 8, top alone for 1 x 4. Reference targets come first, and
    // zref adds the sample depth at the end.
    const Case cases[] = {
        {1, 1, 0, 0, {"left edge of A1", "right edge of A1", "top edge of A1", "bottom edge of A1"}},
        {12,
         8,
         3,
         1,
         {"1st ref. target", "2nd ref. target", "3rd ref. target", "left edge of A1", "right edge of A1",
          "top edge of A1", "bottom edge of A1", "left edge of H12", "top edge of H12", "sample depth"}},
        {1,
         4,
         1,
         0,
         {"reference target", "left edge of A1", "right edge of A1", "top edge of A1", "bottom edge of A1",
          "top edge of D1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cols * 100 + c.rows);
        Plate p;
        p.SetSize(c.cols, c.rows);
        p.nref = c.nref;
        p.zref = c.zref;
        EXPECT_EQ(p.GetDefinitionTargets(), c.names);
    }
}

TEST(Plate, DefinePlateFromMeasuredEdges) {
    // 12 x 8, no targets: well (0, 0) from 1000 to 9000 in x, 2000 to 10000 in y; the last
    // well's left edge and top edge one pitch (9000) per well further.
    Plate p;
    p.GetDefinitionTargets();
    // The order is that of the target names: left, right, top and bottom of A1, then left and top
    // of H12. In x the width is 9000 - 1000 = 8000, the centre 5000 and the pitch (100000 - 1000)
    // / 11 = 9000. Only the coordinate across an edge counts, hence the zeros in the last two.
    std::vector<Xyz> m = {{1000, 6000, 0},
                          {9000, 6000, 0},
                          {5000, 2000, 0},
                          {5000, 10000, 0},
                          {1000 + 11 * 9000.0, 0, 0},
                          {0, 2000 + 7 * 9000.0, 0}};
    ASSERT_EQ(p.DefinePlate(m, nullptr), kOk);
    EXPECT_EQ(p.wsizes[0], 8000);
    EXPECT_EQ(p.wsizes[1], 8000);
    EXPECT_EQ(p.step[0], 9000);
    EXPECT_EQ(p.step[1], 9000);
    EXPECT_EQ(p.org[0], 5000);
    EXPECT_EQ(p.org[1], 6000);
    m.pop_back();
    EXPECT_EQ(p.DefinePlate(m, nullptr), kFail); // a position missing
}

TEST(Plate, ValueRangeWidensEqualValues) {
    Plate p;
    double lo = 0, hi = 0;
    // With no values set the range would be 0 to 0, so it is widened by 0.5 on both sides.
    p.GetValueRange(lo, hi);
    EXPECT_EQ(lo, -0.5);
    EXPECT_EQ(hi, 0.5);
    p.SetWellValue(3, 3, 10);
    p.SetWellValue(4, 3, -2);
    p.GetValueRange(lo, hi);
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 10);
    EXPECT_EQ(p.SetWellValue(12, 0, 1), -1);
}

} // namespace
} // namespace qor::multiwell
