// The controller's kernel-free core: the checked hand-over of edited parameters (a refused
// copy changes nothing and says why; values read from the ini files are not held against an
// edit of something else), the defaults, the scales, turret positions, grating lists and
// pictures, and the model's spectrograph move driving the K7420 driver over the board
// simulator without a kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "q83500.h"
#include "q83500_model.h"
#include "q83500_sim.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"

namespace qor::test {
namespace {

using q83500::Q83500Model;
using q83500::Q83500Params;

TEST(Q83500ModelApply, RefusesAChangedValueTheControllerCannotUseAndKeepsEverything) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::function<void(Q83500Params&)> change;
        const char* named;
    };
    const Case cases[] = {
        {"premonochromator coefficient NaN", [&](Q83500Params& p) { p.KoeffMono = nan; }, "KoeffMono"},
        {"slit coefficient infinite", [&](Q83500Params& p) { p.SlitKoef[4] = static_cast<float>(inf); },
         "SlitKoef[4]"},
        {"angle of the second position NaN", [&](Q83500Params& p) { p.SubstractiveAngle[1] = nan; },
         "SubstractiveAngle[1]"},
        {"a list offset NaN", [&](Q83500Params& p) { p.SpectroOffsetList1[9] = nan; },
         "SpectroOffsetList1[9]"},
        {"security margin infinite", [&](Q83500Params& p) { p.PMTSecurityLimit = -inf; }, "PMTSecurityLimit"},
        {"slit 9", [](Q83500Params& p) { p.ActiveSlit = 9; }, "ActiveSlit: 9"},
        {"grating place 2", [](Q83500Params& p) { p.ActiveGrating = 2; }, "ActiveGrating: 2"},
        {"commutation -1", [](Q83500Params& p) { p.ActiveComm = -1; }, "ActiveComm: -1"},
    };
    for (const Case& c : cases) {
        Q83500Model m;
        EXPECT_FALSE(m.Edit([&](Q83500Params& p) {
            p.Speed[1] = 1234; // a good change beside the bad one is not taken either
            c.change(p);
        })) << c.what;
        EXPECT_NE(m.Refusal().find(c.named), std::string::npos) << c.what << ": " << m.Refusal();
        EXPECT_EQ(m.Params().Speed[1], 3000) << c.what;
        EXPECT_EQ(m.Params().KoeffMono, 0.001) << c.what;
        EXPECT_EQ(m.Params().ActiveSlit, 2) << c.what;
    }
}

TEST(Q83500ModelApply, OnlyTheChangedValuesAreChecked) {
    Q83500Model m;
    // What the ini files brought in is the controller's to check before use, not a reason to
    // refuse an edit of another parameter.
    m.Registered().ActiveSlit = 12;
    m.Registered().MonoAngle = std::nan("");
    ASSERT_TRUE(m.Edit([](Q83500Params& p) { p.BarType = "1/cm abs"; }));
    EXPECT_EQ(m.Params().BarType, "1/cm abs");
    EXPECT_EQ(m.Refusal(), "");
    // Bringing an index back into its table is taken.
    ASSERT_TRUE(m.Edit([](Q83500Params& p) { p.ActiveSlit = 8; }));
    EXPECT_TRUE(m.ValidSlit());
}

TEST(Q83500ModelLogic, DefaultsScalesAndTurret) {
    Q83500Model m;
    const Q83500Params& p = m.Params();
    EXPECT_EQ(p.Address[0], -1);
    EXPECT_EQ(p.Address[2], 3);
    EXPECT_EQ(p.Name[3], "Grating");
    EXPECT_EQ(p.SlitShortName[1], "First Stage Lateral Entrance"); // no short name: the name
    EXPECT_EQ(p.CommAddress2[7], -1);
    EXPECT_EQ(p.GratingList1[0], 600);
    EXPECT_TRUE(m.AnySlit());

    double koef = 0, offset = 0;
    ASSERT_TRUE(m.Scale(q83500::kSpectro, &koef, &offset));
    EXPECT_EQ(koef, 0.004285);
    EXPECT_EQ(offset, 1670.0);
    ASSERT_TRUE(m.Edit([](Q83500Params& e) { e.tmpOffset[1] = 5; }));
    ASSERT_TRUE(m.Scale(q83500::kMono, &koef, &offset));
    EXPECT_EQ(offset, 105.0);
    m.Registered().ActiveGrating = 3;
    EXPECT_FALSE(m.Scale(q83500::kSpectro, &koef, &offset));
    EXPECT_EQ(m.ListEntry(), 0);

    // Turret list indexes: the fitted positions in order.
    struct Case {
        std::int32_t present0, present1, index;
        bool ok;
        double step;
    };
    const Case cases[] = {{1, 1, 0, true, 0},  {1, 1, 1, true, 1},  {0, 1, 0, true, 1},
                          {0, 1, 1, false, 0}, {0, 0, 0, false, 0}, {1, 0, 2, false, 0}};
    for (const Case& c : cases) {
        Q83500Model t;
        t.Registered().GratingPresent = {c.present0, c.present1};
        double step = -1;
        EXPECT_EQ(t.TurretStep(c.index, &step), c.ok) << c.present0 << c.present1 << c.index;
        if (c.ok) {
            EXPECT_EQ(step, c.step);
        }
    }
}

TEST(Q83500ModelLogic, PicturesAndSpeeds) {
    Q83500Model m;
    m.Registered().CommActivePos = {1, 0, 1, 2, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(m.PictureName(), "Q83500-1011"
                               "0.bmp"); // position 2 writes nothing
    const auto lit = Q83500Model::Segments({2, 0, 0, 0, 0, 0});
    for (int s = 1; s <= q83500::kSegments; ++s)
        EXPECT_FALSE(lit[s]) << s; // a cut entrance lights nothing
    // A short move gets a slower speed and no acceleration ramp; a long one keeps both.
    std::int32_t speed = 3000, acc = 1000;
    Q83500Model::AdaptSpeed(10, &speed, &acc);
    EXPECT_EQ(acc, 0);
    EXPECT_EQ(speed, 86);
    speed = 3000, acc = 1000;
    Q83500Model::AdaptSpeed(100000, &speed, &acc);
    EXPECT_EQ(speed, 3000);
    EXPECT_EQ(acc, 1000);
}

// The model's spectrograph parameters driving the K7420 driver over the board simulator.
// Which moves may start, checked for every channel of a list before any moves.
TEST(Q83500ModelMoves, TargetsAMoveMayStartWith) {
    Q83500Model m;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::int32_t channel;
        double step;
        bool turretInUse, taken;
    };
    const Case cases[] = {
        {"no number", q83500::kSpectro, nan, true, false},
        {"past 32 bits", q83500::kSpectro, 2147483648.0, true, false},
        {"below 32 bits", q83500::kMono, -2147483649.0, true, false},
        {"the 32-bit edge", q83500::kSpectro, -2147483648.0, true, true},
        {"a turret place", q83500::kTurret, 1, true, true},
        {"no turret place", q83500::kTurret, 2, true, false},
        {"any place of a turret not in use", q83500::kTurret, 2, false, true},
        {"the laser shutter's last code", q83500::kComm, 27, true, true},
        {"past the commutations", q83500::kComm, 28, true, false},
        {"a negative code", q83500::kComm, -1, true, false},
        {"the slit list", q83500::kSlitList, 0, true, false},
        {"no channel", 99, 0, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.TakesTarget(c.channel, c.step, c.turretInUse), c.taken) << c.what;
    m.Registered().ActiveSlit = q83500::kSlits;
    EXPECT_FALSE(m.TakesTarget(q83500::kSlitChannel, 10, true));
}

// A commutation channel's target names a commutation and its position: 4c + p.
TEST(Q83500ModelMoves, CommutationCodes) {
    struct Case {
        double step;
        bool named;
        int commutation, position;
    };
    const Case cases[] = {
        {0, true, 0, 0},   {-0.5, true, 0, 0}, {9.7, true, 2, 1},           {27, true, 6, 3},
        {28, false, 0, 0}, {-1, false, 0, 0},  {std::nan(""), false, 0, 0}, {1e300, false, 0, 0}};
    for (const Case& k : cases) {
        int c = -1, p = -1;
        EXPECT_EQ(Q83500Model::CommutationCode(k.step, &c, &p), k.named) << k.step;
        if (k.named) {
            EXPECT_EQ(c, k.commutation) << k.step;
            EXPECT_EQ(p, k.position) << k.step;
        }
    }
}

// Where a move ends: a drive within both security limits (a reference run past the lower one),
// a motorised slit from closed to its security limit; what the drive is sent: its counter (an
// inverted drive counts the other way), on the older electronics the difference of counters.
TEST(Q83500ModelMoves, EndsAndCommandsOfTheDrives) {
    Q83500Model m;
    auto& p = m.Registered();
    p.MotorSecurityLowLimit[1] = -5000;
    p.MotorSecurityLimit[1] = 90000;
    EXPECT_EQ(m.DriveTarget(q83500::kSpectro, 100, false), 100);
    EXPECT_EQ(m.DriveTarget(q83500::kSpectro, 1e9, false), 90000);
    EXPECT_EQ(m.DriveTarget(q83500::kSpectro, -1e9, false), -5000);
    EXPECT_EQ(m.DriveTarget(q83500::kSpectro, -3000000, true), -3000000);
    EXPECT_EQ(m.DriveTarget(q83500::kSpectro, 1e9, true), 90000);
    p.ActiveSlit = 2;
    p.SlitPresent[2] = 1;
    p.SlitSecurityLimit[2] = 1000;
    double lower = -1, upper = -1;
    ASSERT_TRUE(m.SlitRange(&lower, &upper));
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 1000);
    EXPECT_EQ(m.SlitTarget(-40), 0);
    EXPECT_EQ(m.SlitTarget(400), 400);
    EXPECT_EQ(m.SlitTarget(4000), 1000);
    p.SlitPresent[2] = 2; // set by hand: no range of its own
    EXPECT_FALSE(m.SlitRange(&lower, &upper));

    struct Case {
        std::int32_t electronics, inverted;
        double now, target, counter, command;
    };
    const Case cases[] = {
        {0, 0, 500, 3000, 3000, 3000}, {0, 1, 500, 3000, -3000, -3000}, {2, 1, 500, 3000, -3000, -3000},
        {1, 0, 500, 3000, 3000, 2500}, {1, 1, 2200, 3000, -3000, -800}, {1, 1, 2200, -400, 400, 2600},
        {1, 1, -100, -100, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "electronics " << c.electronics << ", inverted " << c.inverted
                                        << ", " << c.now << " -> " << c.target);
        p.ElectronicType = c.electronics;
        p.InvMotor[q83500::kMono] = c.inverted;
        p.MotorPositions[q83500::kMono] = static_cast<std::int32_t>(c.now);
        EXPECT_EQ(m.Counter(q83500::kMono, c.target), c.counter);
        EXPECT_EQ(m.Counter(q83500::kMono, m.Counter(q83500::kMono, c.target)), c.target);
        EXPECT_EQ(m.DriveCommand(q83500::kMono, c.target), c.command);
    }
}

TEST(Q83500ModelOnBoard, ASpectrographMoveByTheModelsParameters) {
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    ui::PromptService::setHeadless(true);
    sim::PluginTree tree("qor-q83500-model"); // the data root of the driver's trace
    auto board = std::make_shared<sim::K7420Board>(0, sim::Q83500Codes());
    board->AddStepper(5, 4000);
    auto pty = std::make_unique<sim::PtyDevice>(board);
    io::SetSerialDevicePath(3, pty->Path());

    Q83500Model m;
    ASSERT_TRUE(m.Edit([](Q83500Params& p) {
        p.Address[q83500::kSpectro] = 5;
        p.KoefSpectro[0] = 0.5;
        p.OffsetSpectro[0] = 1000;
    }));
    double koef = 0, offset = 0;
    ASSERT_TRUE(m.Scale(q83500::kSpectro, &koef, &offset));
    const double target = offset + 1253 / koef; // 1253 nm: step 3506
    std::int32_t speed = m.Params().Speed[q83500::kSpectro], acc = m.Params().Acceleration[q83500::kSpectro];
    Q83500Model::AdaptSpeed(target - 4000, &speed, &acc);
    {
        q83500::CQ83500K7420Driver driver(m.Registered().CounterOffset.data());
        ASSERT_EQ(driver.MoveToStepPosition(m.Params().Address[q83500::kSpectro], acc, speed, 0, 0, &target,
                                            "Step"),
                  kOk);
    }
    std::vector<std::vector<std::uint8_t>> moves;
    for (const auto& f : board->Frames())
        if (f.size() > 4 && f[1] == 0x90 && f[2] == 5 && (f[4] | f[5]) != 0)
            moves.emplace_back(f.begin() + 1, f.end());
    ASSERT_EQ(moves.size(), 1u);
    // Down 494 steps at the adapted speed: the ramp is longer than the move, so no acceleration
    // and a slower speed.
    const std::uint32_t count = moves[0][3] | moves[0][4] << 8, sent = moves[0][7] | moves[0][8] << 8;
    EXPECT_EQ(moves[0][2], 0x00); // down
    EXPECT_EQ(count, 494u);
    EXPECT_EQ(acc, 0);
    EXPECT_EQ(speed, 608);
    EXPECT_EQ(static_cast<std::int32_t>(sent), speed);
    clock.Advance(100000);
    EXPECT_EQ(board->Counter(5), 3506u);
    pty.reset();
    io::SetSerialDevicePath(3, "");
}

} // namespace
} // namespace qor::test
