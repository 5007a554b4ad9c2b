// The PMT recorders, the real-time process and the pause trigger, with the build's modules.
#include <cmath>

#include "pmt_fixture.h"
#include "qor/os/text.h"

namespace qor::pmttest {
namespace {

// Mirrors one entry of the table that GetAcqRegion returns as an untyped pointer, so the order and
// type of the four fields must match the recorder's. The limits are in the view unit, the share is
// a percentage of the total time, and the increment is in nm.
struct Window {
    double from, to, share, increment;
};

// One region as it is written to the settings file, with j as its index from 0 to 9. The active
// field is a double like the rest, which lets tests write 0.5 or 1000 into it.
struct Region {
    int j;
    double from, to, increment, time, acc, active;
};

// A settings file: configuration 0 with one region, configuration `c` with the given regions.
std::string SettingsText(std::uint32_t activeRegion, std::uint32_t returnPosition, int c,
                         const std::vector<Region>& regions) {
    // Configuration 0 gets one active region of 1 s, unlike the other configurations in these
    // tests, so falling back to it can be recognised by a total of 1 and a share of 100.
    std::string t = "[PMTAcquisition]\nConfigName_0=Default\nFrom_0[0]=100\nTo_0[0]=200\nTime_0[0]=1\n"
                    "Active_0[0]=1\nAcc_0[0]=7\n";
    t += os::Format("ConfigName_%d=Scan %d\n", c, c);
    // Region 0 of configuration 3 gives keys such as "From_3[0]=500". Regions not listed get no
    // keys, and the tests expect them to read as 0.
    for (const Region& r : regions) {
        t += os::Format("From_%d[%d]=%.15g\nTo_%d[%d]=%.15g\n", c, r.j, r.from, c, r.j, r.to);
        t += os::Format("Increment_%d[%d]=%.15g\nTime_%d[%d]=%.15g\n", c, r.j, r.increment, c, r.j, r.time);
        t += os::Format("Acc_%d[%d]=%.15g\nActive_%d[%d]=%.15g\n", c, r.j, r.acc, c, r.j, r.active);
    }
    t += os::Format("ActiveRegion=%u\nReturnPosition=%u\n", activeRegion, returnPosition);
    return t;
}

// Configures a lock-in in the PMT slot before any kernel starts. The tests write their settings
// file, start the kernel and then ask the recorder for what it made of the file.
class PmtRecorderTest : public PmtTest {
public:
    PmtRecorderTest() { Configure("Detector.SR-830"); }
    IQorRecorder* Recorder(const char* name = "Recorder.SpectrumAccPMT") {
        return static_cast<IQorRecorder*>(Find(name));
    }
    // Copies the table into a vector, so the result does not depend on the recorder's memory. The
    // mask starts at -1 to expose a call that leaves it unset.
    std::vector<Window> Windows(IQorRecorder* r, std::int32_t& mask) {
        void* table = nullptr;
        std::int32_t count = 0;
        mask = -1;
        EXPECT_EQ(r->GetAcqRegion(&mask, &table, &count, nullptr, nullptr, 0), kOk);
        EXPECT_EQ(count, 10);
        // An empty result makes the callers' size check fail instead of letting them read a table
        // of the wrong size.
        if (!table || count != 10) return {};
        const auto* w = static_cast<const Window*>(table);
        return {w, w + count};
    }
    // Converts through the kernel, as the expected limits must be in whatever view unit is current
    // and not in a fixed one.
    double ToView(double nm) {
        K().ConvertUnit(&nm, "nm", 1, 1, 0, 0, nullptr);
        return nm;
    }
    std::vector<double> SpectroTargets() {
        IQorObject* spectro = Lookup("Controller.PmtSpectro");
        auto* t = Param<std::vector<double>>(spectro, "Targets", PARAM_DOUBLE | PARAM_ARRAY);
        return t ? *t : std::vector<double>{};
    }
    // Each pass runs the kernel's idle work once and then moves the test clock on by 10 ms, so
    // Idle(5) covers 50 ms without real waiting.
    void Idle(int passes) {
        for (int i = 0; i < passes; ++i) {
            std::int32_t more = 0;
            K().OnIdle(&more, nullptr, 0, nullptr);
            clock.Advance(10);
        }
    }
};

// The times 2, 6, 0 and 2 add up to 10, giving shares of 20, 60, 0 and 20. Region 1 is inactive
// yet keeps its 60, so the activity affects the mask but not the shares.
TEST_F(PmtRecorderTest, WindowsOfTheCurrentConfiguration) {
    WriteFile("PlugIns/QorPMTAcquisition.ini",
              SettingsText(3, 0, 3,
                           {{0, 500, 510, 0.5, 2, 4, 1},
                            {1, 520, 530, 0.25, 6, 1, 0},
                            {2, 540, 560, 1, 0, 1, 1000}, // a stray value sets bit 2 only
                            {5, 600, 650, 2, 2, 1, 1}}));
    Start();
    IQorRecorder* r = Recorder("Recorder.SpImAccPMT");
    ASSERT_NE(r, nullptr);
    std::int32_t mask = 0;
    const std::vector<Window> w = Windows(r, mask);
    ASSERT_EQ(w.size(), 10u);
    // Bit j stands for region j, on top of 0x3000, which is present in every mask these tests
    // expect. Regions 0, 2 and 5 are set, and bit 1 stays clear for the inactive region.
    EXPECT_EQ(mask, 0x3000 | 0x1 | 0x4 | 0x20);
    const struct {
        int j;
        double from, to, share, increment;
    } expected[] = {{0, 500, 510, 20, 0.5},
                    {1, 520, 530, 60, 0.25},
                    {2, 540, 560, 0, 1},
                    {3, 0, 0, 0, 0},
                    {5, 600, 650, 20, 2}};
    // Region 3 is absent from the file. Its limits are still compared through ToView, because 0 nm
    // need not be 0 in the view unit.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.j);
        EXPECT_DOUBLE_EQ(w[e.j].from, ToView(e.from));
        EXPECT_DOUBLE_EQ(w[e.j].to, ToView(e.to));
        EXPECT_DOUBLE_EQ(w[e.j].share, e.share);
        EXPECT_DOUBLE_EQ(w[e.j].increment, e.increment); // stays in nm
    }
    std::uint32_t mode = 0;
    std::int32_t sizes[3] = {0, 0, 0};
    double exposure = 0;
    EXPECT_EQ(r->GetAcqParam(&mode, sizes, &exposure, nullptr), kOk);
    EXPECT_EQ(sizes[0], 4);
    EXPECT_DOUBLE_EQ(exposure, 10.0);
}

TEST_F(PmtRecorderTest, SharesAndCurrentConfigurationEdges) {
    struct Case {
        const char* what;
        std::uint32_t activeRegion;
        std::vector<Region> regions;
        double total;
        std::vector<double> shares; // regions 0..9
        std::int32_t mask;
    };
    // With all times 0 the total is 0, and the shares must come out as 0 and not as the result of
    // a division by zero. Times of 1 and 3 in regions 6 and 9 give 25 and 75, with only bit 9
    // (0x200) set. Index 25 selects configuration 0, so the total is its 1 s and not the 5 s of
    // configuration 2.
    const std::vector<Case> cases = {
        {"all times 0: shares 0",
         2,
         {{0, 500, 510, 1, 0, 1, 1}, {1, 520, 530, 1, 0, 1, 1}},
         0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x3003},
        {"times in regions 6 to 10 only",
         2,
         {{6, 500, 510, 1, 1, 1, 0}, {9, 520, 530, 1, 3, 1, 1}},
         4,
         {0, 0, 0, 0, 0, 0, 25, 0, 0, 75},
         0x3200},
        {"no active region", 2, {{0, 500, 510, 1, 1, 1, 0}}, 1, {100, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x3000},
        {"an index outside 0..19 means configuration 0",
         25,
         {{0, 500, 510, 1, 5, 1, 1}},
         1,
         {100, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x3001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is written before the kernel starts, and the kernel is stopped at the end of
        // each pass, so no case sees settings from the one before.
        WriteFile("PlugIns/QorPMTAcquisition.ini", SettingsText(c.activeRegion, 0, 2, c.regions));
        Start();
        IQorRecorder* r = Recorder();
        std::int32_t mask = 0;
        const std::vector<Window> w = Windows(r, mask);
        ASSERT_EQ(w.size(), 10u);
        EXPECT_EQ(mask, c.mask);
        for (int j = 0; j < 10; ++j)
            EXPECT_DOUBLE_EQ(w[j].share, c.shares[static_cast<std::size_t>(j)]) << j;
        // Starts at a value no case expects, since the first case expects a real 0.
        double exposure = -1;
        std::int32_t sizes[3] = {};
        r->GetAcqParam(nullptr, sizes, &exposure, nullptr);
        EXPECT_DOUBLE_EQ(exposure, c.total);
        StopKernel();
    }
}

// Follows a whole run: switch to the PMT, start, stop, then let idle work finish. The main
// detector's shutter must open at the start and close after the stop, while the PMT slot stays
// active throughout.
TEST_F(PmtRecorderTest, RunOpensTheMainShutterAndMovesBack) {
    struct Case {
        const char* what;
        std::uint32_t returnPosition;
        std::vector<Region> regions;
        std::vector<double> targets;
    };
    // Return position 1 moves to the start of the first active region, 2 to its centre and 0
    // nowhere. The centre of 520 to 530 is 525. In the third case region 0 has 0.5 and is passed
    // over, so region 4 decides and gives (540 + 560) / 2 = 550.
    const std::vector<Case> cases = {
        {"to the start of the first active region",
         1,
         {{0, 500, 510, 1, 1, 1, 0}, {1, 520, 530, 1, 1, 1, 1}},
         {520}},
        {"to its centre", 2, {{1, 520, 530, 1, 1, 1, 1}, {2, 600, 700, 1, 1, 1, 1}}, {525}},
        {"a region counts as active only with exactly 1",
         2,
         {{0, 500, 510, 1, 1, 1, 0.5}, {4, 540, 560, 1, 1, 1, 1}},
         {550}},
        {"last position: no move", 0, {{0, 500, 510, 1, 1, 1, 1}}, {}},
        {"no active region: no move", 1, {{0, 500, 510, 1, 1, 1, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("PlugIns/QorPMTAcquisition.ini", SettingsText(4, c.returnPosition, 4, c.regions));
        Start();
        Commander()->OnCommand(1, nullptr);
        IQorRecorder* r = Recorder();
        ASSERT_EQ(r->Start(), kOk);
        EXPECT_EQ(ActiveSlot(), "PMT");
        IQorObject* main = Lookup("Detector.PmtMain");
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(*Param<std::vector<std::uint32_t>>(main, "Shutter", PARAM_UINT32 | PARAM_ARRAY),
                  std::vector<std::uint32_t>{1});
        ASSERT_EQ(r->Stop(), kOk);
        // The second shutter entry and the move are checked only after these passes, which leaves
        // room for work done in the idle calls.
        Idle(5);
        EXPECT_EQ(*Param<std::vector<std::uint32_t>>(main, "Shutter", PARAM_UINT32 | PARAM_ARRAY),
                  (std::vector<std::uint32_t>{1, 0}));
        EXPECT_EQ(ActiveSlot(), "PMT");
        EXPECT_EQ(SpectroTargets(), c.targets);
        StopKernel();
    }
}

// The active region number stays the same in both files, so a lower limit of 700 can come only
// from a second reading. It must not appear before Stop.
TEST_F(PmtRecorderTest, SettingsAreReadOncePerRun) {
    WriteFile("PlugIns/QorPMTAcquisition.ini", SettingsText(1, 0, 1, {{0, 500, 510, 1, 1, 1, 1}}));
    Start();
    IQorRecorder* r = Recorder();
    ASSERT_EQ(r->Start(), kOk);
    WriteFile("PlugIns/QorPMTAcquisition.ini", SettingsText(1, 0, 1, {{0, 700, 710, 1, 1, 1, 1}}));
    std::int32_t mask = 0;
    EXPECT_DOUBLE_EQ(Windows(r, mask)[0].from, ToView(500)); // the run keeps what it read
    r->Stop();
    EXPECT_DOUBLE_EQ(Windows(r, mask)[0].from, ToView(700)); // the next one reads again
}

// Uses no settings file and passes null pointers, so the process has to start and step without any
// data.
TEST_F(PmtRecorderTest, RealTimeProcessDrivesTheCommander) {
    Start();
    auto* p = static_cast<IQorProcess*>(Find("Process.SpectrumRTDPMT"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Start(0, 0, nullptr, 0, 0, 0), kOk);
    EXPECT_EQ(p->Step(0, nullptr, nullptr, 0, nullptr), kOk);
    EXPECT_NE(Lookup("Commander.PMTAcquisition"), nullptr);
}

// The trigger pauses only when it is armed, and it starts out armed. A pause uses that up, and the
// last-data phase or Stop arms it again. The first call, with a detector without flags, must not
// use it up, since the second call still has to pause.
TEST_F(PmtRecorderTest, PauseBeforeTheFirstStart) {
    Start();
    auto* t = static_cast<IQorTrigger*>(Find("Trigger.PMTPause"));
    ASSERT_NE(t, nullptr);
    IQorObject* detector = Find("Detector.PmtMain");
    // Both pointers lead to the live values, so the test changes the flags and the pause between
    // calls without restarting anything.
    auto* flags = Param<std::uint32_t>(detector, "Flags", PARAM_UINT32);
    auto* pause = Param<std::uint32_t>(t, "PauseTime", PARAM_UINT32);
    ASSERT_NE(pause, nullptr);
    // The detector is handed over with each call, as the trigger's decision depends on the flags
    // it reports.
    auto go = [&](std::int32_t phase) {
        t->Go(nullptr, phase, 0, nullptr, nullptr, nullptr, 0, nullptr, detector, nullptr);
    };
    auto busy = [&] {
        // Starts at -1, so a status call that sets nothing matches neither 0 nor 1.
        std::int32_t b = -1;
        t->GetStatus(nullptr, &b, nullptr);
        return b;
    };
    // A detector that reports no flags never pauses.
    *flags = 0;
    *pause = 1500;
    go(QorI_TRIG_BEFORE);
    EXPECT_EQ(busy(), 0);
    // With flags: one pause of 1500 ms before the first start.
    *flags = 0x1000;
    go(QorI_TRIG_BEFORE);
    EXPECT_EQ(busy(), 1);
    // The pause ends only once more than the set time has passed: still busy at exactly 1500 ms,
    // free at 1501.
    clock.Advance(1500);
    EXPECT_EQ(busy(), 1);
    clock.Advance(1);
    EXPECT_EQ(busy(), 0);
    go(QorI_TRIG_BEFORE); // not armed again yet
    EXPECT_EQ(busy(), 0);
    go(QorI_TRIG_LAST_DATA);
    go(QorI_TRIG_BEFORE);
    EXPECT_EQ(busy(), 1);
    clock.Advance(1501);
    EXPECT_EQ(busy(), 0);
    t->Stop(0); // Stop arms it too
    // No pause set: nothing holds the run, even while the tick count stays where it is.
    *pause = 0;
    // By the rule above, a pause of 0 would still be busy while the clock stands still, so it has
    // to be treated as no pause at all.
    go(QorI_TRIG_BEFORE);
    EXPECT_EQ(busy(), 0);
    go(QorI_TRIG_LAST_DATA);
    go(QorI_TRIG_BEFORE);
    EXPECT_EQ(busy(), 0);
    // A pause set again applies to the next armed start.
    *pause = 10;
    // Arms the trigger explicitly, so the check does not depend on whether the start with a pause
    // of 0 used up the arming.
    go(QorI_TRIG_LAST_DATA);
    go(QorI_TRIG_BEFORE);
    EXPECT_EQ(busy(), 1);
    clock.Advance(11);
    EXPECT_EQ(busy(), 0);
}

} // namespace
} // namespace qor::pmttest
