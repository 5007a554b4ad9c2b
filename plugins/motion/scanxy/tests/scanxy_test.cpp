#include <cmath>
#include <limits>

#include "scan_rig.h"

namespace qor::test {
namespace {

using Lines = std::vector<std::string>;

class Scan : public ScanRig {};

TEST_F(Scan, StartUpLoadsTheCardFromTheDriverFolderAndCapsTheSpeed) {
    Card();
    IQorController* s = Scanner();
    P<double>(s, "Speed", PARAM_DOUBLE) = 3000;
    ASSERT_EQ(Go(s, {0}, {0}), kOk);
    const std::string drivers = Tree().Path("PlugIns/Hardware/Drivers");
    EXPECT_EQ(Calls(), (Lines{"load_correction_file " + drivers + "/cor_1to1.ctb 1 1 1 0 0 0",
                              "load_program_file " + drivers + "/RTC4D2.hex", "set_laser_mode 4",
                              "set_laser_delays 0 0", "set_jump_speed 2000", "goto_xy 0 0", "goto_xy 0 0"}));
    EXPECT_EQ(P<double>(s, "Speed", PARAM_DOUBLE), 2000);
    // "Extra" was missing from the configuration and is there now, as 0.
    std::uint32_t extra = 7;
    ASSERT_EQ(K().ReadIni(nullptr, "Extra", &extra, PARAM_UINT32 | PARAM_CONFIG_INI, 1, nullptr, "Fleetmap"),
              kOk);
    EXPECT_EQ(extra, 0u);
}

TEST_F(Scan, GreasingOscillatesBeforeTheFirstUse) {
    struct Case {
        std::int32_t amplitude, count;
        Lines jumps;
    };
    // An amplitude past the card's range (a configuration file's) goes to its edge, not round it.
    const Case cases[] = {
        {300, 2, {"jump_abs -300 300", "jump_abs 300 -300", "jump_abs -300 300", "jump_abs 300 -300"}},
        {40000, 1, {"jump_abs -32767 32767", "jump_abs 32767 -32767"}},
        {2147483647, 1, {"jump_abs -32767 32767", "jump_abs 32767 -32767"}},
    };
    Card();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.amplitude);
        StopKernel(); // a new controller: the card is set up, and greased, anew
        Calls();
        IQorController* s = Scanner();
        std::int32_t* g = &P<std::int32_t>(s, "Greasing", PARAM_INT32);
        g[0] = k.amplitude, g[1] = k.count;
        ASSERT_EQ(s->GetInfo(0, nullptr, nullptr, nullptr, nullptr, 0, 0), kOk);
        const Lines c = Calls();
        Lines want = {"set_start_list 1", "set_laser_delays 0 0"};
        want.insert(want.end(), k.jumps.begin(), k.jumps.end());
        want.insert(want.end(), {"jump_abs 0 0", "set_end_of_list", "execute_list 1"});
        EXPECT_EQ(Lines(c.begin() + 4, c.end()), want);
    }
}

TEST_F(Scan, PositionsBecomeCardUnitsLimitedTo32767) {
    Card();
    IQorController* s = FineScanner();
    s->GetInfo(0, nullptr, nullptr, nullptr, nullptr, 0, 0);
    Calls();
    struct Case {
        std::uint32_t swap;
        std::vector<std::int32_t> ch;
        std::vector<double> v;
        std::string call;
        double readX;
    };
    const Case cases[] = {
        {0, {0}, {10}, "goto_xy 200 0", 10},
        {0, {1}, {-2.57}, "goto_xy 200 -51", 10}, // -51.4 truncated toward zero
        {0, {0, 1}, {1e6, -1e6}, "goto_xy 32767 -32767", 1638.35},
        {1, {0, 1}, {10, 5}, "goto_xy 100 200", 10}, // x on the card's Y channel
    };
    for (const Case& c : cases) {
        P<std::uint32_t>(s, "X<>Y", PARAM_UINT32) = c.swap;
        ASSERT_EQ(Go(s, c.ch, c.v), kOk);
        EXPECT_EQ(Calls(), Lines{c.call}) << c.call;
        const std::int32_t x = 0;
        double v = 0;
        ASSERT_EQ(s->GetStep(&x, &v, nullptr, 1, nullptr, nullptr), kOk);
        EXPECT_NEAR(v, c.readX, 1e-9) << c.call;
    }
    // A target that is no number moves nothing, on either channel: not to the centre.
    for (const std::vector<double>& v :
         {std::vector<double>{std::nan(""), 3}, {3, HUGE_VAL}, {-HUGE_VAL, 3}}) {
        EXPECT_EQ(Go(s, {0, 1}, v), kFail);
        EXPECT_EQ(Calls(), Lines{});
    }
    {
        const std::int32_t x = 0;
        double v = 0;
        ASSERT_EQ(s->GetStep(&x, &v, nullptr, 1, nullptr, nullptr), kOk);
        EXPECT_NEAR(v, cases[std::size(cases) - 1].readX, 1e-9);
    }
    // Limits from the range of the objective in place (none: 1e6), within the card's reach
    // (32767 units of 0.05 µm).
    double lo = 0, hi = 0;
    ASSERT_EQ(s->GetInfo(1, nullptr, nullptr, &lo, &hi, 0, 0), kOk);
    EXPECT_NEAR(hi, 1638.35, 1e-9);
    Table(s, "Range") = {80};
    ASSERT_EQ(s->GetInfo(1, nullptr, nullptr, &lo, &hi, 0, 0), kOk);
    EXPECT_EQ(lo, -80);
    EXPECT_EQ(hi, 80);
    EXPECT_EQ(s->GetInfo(2, nullptr, nullptr, nullptr, nullptr, 0, 0), kFail);
}

// The range an axis reports is where a move can go: the objective's reach (1e6 µm without one),
// and no further than the card's last unit on that axis (the card's channel, after the swap). A
// move past it ends at its edge.
TEST_F(Scan, TheRangeOfAnAxisIsWhatTheCardReaches) {
    Card();
    IQorController* s = Scanner();
    struct Case {
        double stepX, stepY;
        std::uint32_t swap;
        std::vector<double> range;
        double x, y; // the upper limits of the axes
    };
    const Case cases[] = {
        {0.05, 2, 0, {}, 32767 * 0.05, 32767 * 2.0},
        {0.05, 2, 1, {}, 32767 * 2.0, 32767 * 0.05},
        {0.05, 2, 0, {80}, 80, 80},
        {0.05, 2, 0, {0}, 32767 * 0.05, 32767 * 2.0}, // no reach given
        {100, -100, 0, {}, 1000000, 1000000},
        {100, 100, 0, {5e6}, 3276700, 3276700},
    };
    for (const Case& c : cases) {
        Table(s, "StepX") = {c.stepX};
        Table(s, "StepY") = {c.stepY};
        Table(s, "Range") = c.range;
        P<std::uint32_t>(s, "X<>Y", PARAM_UINT32) = c.swap;
        for (const std::int32_t axis : {0, 1}) {
            const double edge = axis == 0 ? c.x : c.y;
            double lo = 0, hi = 0;
            ASSERT_EQ(s->GetInfo(axis, nullptr, nullptr, &lo, &hi, 0, 0), kOk);
            EXPECT_NEAR(hi, edge, 1e-6) << c.stepX << " axis " << axis;
            EXPECT_NEAR(lo, -edge, 1e-6) << c.stepX << " axis " << axis;
            for (const double target : {1e300, -1e300}) {
                ASSERT_EQ(Go(s, {axis}, {target}), kOk);
                double v = 0;
                ASSERT_EQ(s->GetStep(&axis, &v, nullptr, 1, nullptr, nullptr), kOk);
                // At the edge of the range, or short of it by less than a unit of the card.
                EXPECT_LE(std::fabs(v), edge + 1e-6) << c.stepX << " axis " << axis << " to " << target;
                EXPECT_GT(std::fabs(v), edge - std::fabs(axis == (c.swap ? 1 : 0) ? c.stepX : c.stepY))
                    << c.stepX << " axis " << axis << " to " << target;
            }
        }
    }
}

TEST_F(Scan, APathLoopsAroundTheSpotAndMovesWithIt) {
    Card();
    IQorController* s = FineScanner();
    Go(s, {0, 1}, {10, 0});
    Calls();
    std::vector<double> path = {-1, 1, 0, 2, 0, -2}; // (-1, 2), (1, 0), (0, -2)
    ASSERT_EQ(s->SetKf(0, reinterpret_cast<Word>(path.data()), 3, 0), kOk);
    EXPECT_EQ(Calls(), (Lines{"set_start_list 1", "jump_abs 180 40", "jump_abs 220 0", "jump_abs 200 -40",
                              "set_end_of_list", "execute_list 1", "start_loop"}));
    const double* extent = nullptr;
    ASSERT_EQ(s->GetKf(0, reinterpret_cast<Word>(&extent), 0, 0), kOk);
    EXPECT_EQ(extent[0], 2);
    EXPECT_EQ(extent[1], 4);
    // Positioning restarts the stored path around the new place.
    ASSERT_EQ(Go(s, {1}, {1}), kOk);
    EXPECT_EQ(Calls(), (Lines{"stop_execution", "set_start_list 1", "jump_abs 180 60", "jump_abs 220 20",
                              "jump_abs 200 -20", "set_end_of_list", "execute_list 1", "start_loop"}));
    // With the swap flag the y values go to the card's X channel.
    P<std::uint32_t>(s, "X<>Y", PARAM_UINT32) = 1;
    ASSERT_EQ(s->SetKf(0, reinterpret_cast<Word>(path.data()), 3, 0), kOk);
    const Lines c = Calls();
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[2], "jump_abs 240 0"); // (2 / 0.05 + 200, -1 / 0.05 + 20)
    // Count 0 stops and centres.
    ASSERT_EQ(s->SetKf(0, 0, 0, 0), kOk);
    EXPECT_EQ(Calls(), (Lines{"stop_execution", "goto_xy 0 0"}));
    ASSERT_EQ(s->GetKf(0, reinterpret_cast<Word>(&extent), 0, 0), kOk);
    EXPECT_EQ(extent[0], 0);
    EXPECT_EQ(s->GetKf(1, reinterpret_cast<Word>(&extent), 0, 0), kFail);
}

TEST_F(Scan, JumpSpeedsFollowTheSpeedCap) {
    Card();
    IQorController* s = FineScanner();
    P<double>(s, "Speed", PARAM_DOUBLE) = 400;
    Go(s, {0}, {0});
    Calls();
    struct Case {
        double speed;
        std::int32_t mode;
        std::string call;
    };
    const Case cases[] = {
        {50, 1, "set_jump_speed 200"}, {5000, 0, "set_jump_speed 100"}, {1e6, 0, "set_jump_speed 400"}};
    for (const Case& c : cases) {
        double v = c.speed;
        ASSERT_EQ(s->SetSpeed(0, &v, 0, c.mode), kOk);
        EXPECT_EQ(Calls(), Lines{c.call});
    }
    double zero = 0;
    EXPECT_EQ(s->SetSpeed(0, &zero, 0, 0), kFail);
    EXPECT_EQ(s->SetSpeed(2, &zero, 0, 0), kFail);
    // A speed that is no number is refused, and the card is not told anything.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        for (std::int32_t mode : {0, 1}) {
            double v = bad;
            EXPECT_EQ(s->SetSpeed(0, &v, 0, mode), kFail) << bad << " mode " << mode;
        }
        EXPECT_EQ(Calls(), Lines{});
    }
}

TEST_F(Scan, FleetmapLinesPulseAtEveryPointAndAbsorbThePositioning) {
    Card(QOR_RTC4_FAKE, 3);
    IQorController* s = FineScanner();
    Go(s, {0, 1}, {10, 0});
    double line[5] = {1, 5, 0.01, 1.2, 0};
    EXPECT_EQ(s->SyncMove(0, 4, nullptr, line), kFail); // not in Fleetmap mode
    P<std::uint32_t>(s, "Blast", PARAM_UINT32) = 1;
    Calls();
    ASSERT_EQ(s->SyncMove(0, 4, nullptr, line), kOk);
    // One point: the pulse at the start place, no jump; 1.2 s before the line in three waits.
    EXPECT_EQ(Calls(), (Lines{"set_start_list 1", "set_laser_delays 0 0", "laser_on_list 10",
                              "long_delay 50000", "long_delay 50000", "long_delay 20000", "laser_on_list 10",
                              "long_delay 990", "set_end_of_list", "execute_list 1"}));
    // Three points over 4 µm: 40 units apart; the two first positionings pass, the third waits for
    // the list (busy for three polls).
    double three[5] = {3, 4, 0.001, 0, 0};
    ASSERT_EQ(s->SyncMove(0, 4, nullptr, three), kOk);
    const Lines c = Calls();
    EXPECT_EQ(std::count(c.begin(), c.end(), "jump_abs 240 0"), 1);
    EXPECT_EQ(std::count(c.begin(), c.end(), "jump_abs 280 0"), 1);
    EXPECT_EQ(std::count(c.begin(), c.end(), "laser_on_list 10"), 3);
    ASSERT_EQ(Go(s, {0}, {12}), kOk);
    ASSERT_EQ(Go(s, {0}, {14}), kOk);
    EXPECT_TRUE(Calls().empty());
    const std::int32_t x = 0;
    double v = 0;
    EXPECT_EQ(kOk, s->GetStep(&x, &v, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(v, 14); // the target the line has reached
    ASSERT_EQ(Go(s, {0}, {16}), kOk);
    EXPECT_EQ(Calls(), Lines{"goto_xy 320 0"});
    // Without a record the line stops.
    ASSERT_EQ(s->SyncMove(0, 4, nullptr, nullptr), kOk);
    EXPECT_EQ(Calls(), Lines{"stop_execution"});
}

TEST_F(Scan, ACardBusyForEverEndsInAFailureAtTheBound) {
    Card(QOR_RTC4_FAKE, -1);
    IQorController* s = FineScanner();
    P<std::uint32_t>(s, "Blast", PARAM_UINT32) = 1;
    double line[5] = {1, 5, 0.01, 0, 0};
    ASSERT_EQ(s->SyncMove(0, 4, nullptr, line), kOk);
    EXPECT_EQ(Go(s, {0}, {12}), kFail);
    double none[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(s->SyncMove(0, 4, nullptr, none), kFail);
}

TEST_F(Scan, LoadingFailuresAreShownOnceAndEveryCardCallFailsAfter) {
    struct Case {
        const char* library;
        int correction, program;
        std::string text;
    };
    const Case cases[] = {
        {nullptr, 0, 0, "RTC4DLL.DLL not found"},
        {QOR_RTC4_FAKE, 3, 0, "Correction file (cor_1to1.ctb) loading error 3"},
        {QOR_RTC4_FAKE, 0, 5, "Program file (RTC4D2.hex) loading error 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StopKernel();
        if (fake_) ::dlclose(fake_), fake_ = nullptr;
        std::filesystem::remove_all(Tree().Path("PlugIns/Hardware/Drivers"));
        ui::PromptService::clearLog();
        Card(c.library, 0, c.correction, c.program);
        IQorController* s = Scanner();
        EXPECT_EQ(Go(s, {0}, {1}), kFail);
        EXPECT_EQ(s->GetInfo(0, nullptr, nullptr, nullptr, nullptr, 0, 0), kFail);
        const auto log = ui::PromptService::log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].text, c.text);
        EXPECT_EQ(log[0].caption, "ScanXY");
    }
}

TEST_F(Scan, AMissingFunctionFailsItsOperation) {
    Card(QOR_RTC4_FAKE_NOGOTO);
    IQorController* s = FineScanner();
    EXPECT_EQ(Go(s, {0}, {1}), kFail);
    std::vector<double> path = {-1, 1, 0, 0};
    EXPECT_EQ(s->SetKf(0, reinterpret_cast<Word>(path.data()), 2, 0), kOk);
}

// ---- the commander ------------------------------------------------------------------------------

std::vector<char> SpotBytes(std::int32_t size, std::int32_t flags, double w, double h, double e,
                            std::int32_t nh, std::int32_t nv) {
    std::vector<char> b(40);
    std::memcpy(&b[0], &size, 4);
    std::memcpy(&b[4], &flags, 4);
    std::memcpy(&b[8], &w, 8);
    std::memcpy(&b[16], &h, 8);
    std::memcpy(&b[24], &e, 8);
    std::memcpy(&b[32], &nh, 4);
    std::memcpy(&b[36], &nv, 4);
    return b;
}

class Zone : public ScanRig {
public:
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Find("Commander.ScanXY")); }
    HResult SetSpot(const std::vector<char>& r) {
        return Commander()->Exec("setspot", 0, reinterpret_cast<Word>(r.data()), 0);
    }
    long Jumps(const Lines& c) {
        return std::count_if(c.begin(), c.end(),
                             [](const std::string& l) { return l.rfind("jump_abs", 0) == 0; });
    }
};

TEST_F(Zone, SetspotSweepsTheZoneOrRefusesItsRecord) {
    Card();
    FineScanner();
    // 10 x 10 µm, 1 s: dx = dy = 200 units, H = 25000: min(126, 20) sweeps each way, 80 points.
    ASSERT_EQ(SetSpot(SpotBytes(40, 3, 10, 10, 1, 0, 0)), kOk);
    Lines c = Calls();
    EXPECT_EQ(Jumps(c), 80);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back(), "start_loop");
    // The first sweep runs from (-5, -5) to (5, y1); the path comes back to the start.
    const auto first = std::find(c.begin(), c.end(), "set_start_list 1");
    ASSERT_NE(first, c.end());
    EXPECT_EQ(*(first + 1), "jump_abs -100 -100");
    EXPECT_EQ(*(first + 2), "jump_abs 100 -94");
    // Flags 1: the record's sweep counts as they stand.
    ASSERT_EQ(SetSpot(SpotBytes(40, 1, 10, 10, 0, 3, 2)), kOk);
    EXPECT_EQ(Jumps(Calls()), 10);
    // Stop only.
    ASSERT_EQ(SetSpot(SpotBytes(40, 0, 10, 10, 0, 3, 2)), kOk);
    EXPECT_EQ(Calls(), (Lines{"stop_execution", "goto_xy 0 0"}));
    // Counts no zone can have size nothing and start nothing.
    ASSERT_EQ(SetSpot(SpotBytes(40, 1, 10, 10, 0, 0x7FFFFFFF, 2)), kOk);
    EXPECT_EQ(Jumps(Calls()), 0);
    // A line zone is two points; a point zone none.
    ASSERT_EQ(SetSpot(SpotBytes(40, 1, 0, 10, 0, 3, 2)), kOk);
    c = Calls();
    EXPECT_EQ(Jumps(c), 2);
    ASSERT_EQ(SetSpot(SpotBytes(40, 1, 0, 0, 0, 3, 2)), kOk);
    EXPECT_EQ(Jumps(Calls()), 0);
    EXPECT_EQ(SetSpot(SpotBytes(36, 1, 10, 10, 0, 3, 2)), kFail);
    EXPECT_EQ(Commander()->Exec("setspot", 0, 0, 0), kFail);
    EXPECT_EQ(Commander()->Exec("spin", 0, 0, 0), kFail);
}

TEST_F(Zone, AZoneBeyondTheRangeOnEitherAxisIsRefused) {
    Card();
    IQorController* s = FineScanner();
    Table(s, "Range") = {4};
    struct Case {
        double w, h;
        bool started;
    };
    const Case cases[] = {{8, 8, true}, {10, 6, false}, {6, 10, false}, {10, 10, false}};
    for (const Case& c : cases) {
        ui::PromptService::clearLog();
        ASSERT_EQ(SetSpot(SpotBytes(40, 1, c.w, c.h, 0, 3, 3)), kOk);
        EXPECT_EQ(Jumps(Calls()) > 0, c.started) << c.w << " x " << c.h;
        const auto log = ui::PromptService::log();
        EXPECT_EQ(log.size(), c.started ? 0u : 1u);
        if (!log.empty()) {
            EXPECT_EQ(log[0].text, "Zone is out of limits -4 .. 4 µm");
            EXPECT_EQ(log[0].caption, "Twinsweep");
        }
    }
}

TEST_F(Zone, OnAndOffStartAndStopTheSweep) {
    Card();
    FineScanner();
    IQorCommander* c = Commander();
    ASSERT_EQ(c->Exec("ON", 0, 0, 0), kOk);
    // Exposure 0 keeps the sweep counts (0): the zone is the diagonal.
    Lines l = Calls();
    EXPECT_EQ(Jumps(l), 2);
    ASSERT_EQ(c->Exec("off", 0, 0, 0), kOk);
    EXPECT_EQ(Calls(), (Lines{"stop_execution", "goto_xy 0 0"}));
}

TEST_F(Zone, TheTriggerWritesTheZoneOnlyWhileScanningAndOnlyIntoItsData) {
    Card();
    FineScanner();
    IQorObject* data = nullptr;
    ASSERT_EQ(K().CreateObject("DataMatrix", nullptr, &data, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    auto* trigger = static_cast<IQorTrigger*>(Find("Trigger.ScanXY"));
    auto row = [&](const char* column) -> std::string {
        IQorObject* t = nullptr;
        if (Failed(K().LookupObject("Table", "Acq", nullptr, &t, data, nullptr)) || !t) return "<no table>";
        const char* text = nullptr;
        if (Failed(static_cast<IQorTable*>(t)->GetCell("MacroSpot", nullptr, column, nullptr, &text,
                                                       CELL_TEXT)) ||
            !text)
            return "<none>";
        return text;
    };
    ASSERT_EQ(trigger->Go(nullptr, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, data), kOk);
    EXPECT_EQ(row("Value"), "<no table>");
    ASSERT_EQ(SetSpot(SpotBytes(40, 3, 10, 10, 1, 0, 0)), kOk);
    ASSERT_EQ(trigger->Go(nullptr, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, data), kOk);
    EXPECT_EQ(row("Value"), "10 x 10");
    EXPECT_EQ(row("Unit"), "µm");
    // No data object: nothing is written anywhere.
    ASSERT_EQ(trigger->Go(nullptr, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr), kOk);
    IQorObject* stray = nullptr;
    const std::int32_t second = 1;
    K().LookupObject("Table", "Acq", nullptr, &stray, nullptr, &second);
    EXPECT_EQ(stray, nullptr);
}

} // namespace
} // namespace qor::test
