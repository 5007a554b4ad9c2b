// Spectral images over the fixture stage: the map axes, one spectrum per point taken at its
// own position, pause and resume, and the operator's stop.

#include <algorithm>

#include "engine_test.h"
#include "qor/acquisition/core.h"
#include "qor/ui/message.h"

namespace qor::acqtest {
namespace {

class MapTest : public EngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        detector = Find("Detector.Fixture");
        stage = Find("Controller.FixtureStage");
        Exposure(0.1, 1);
        XYMap({40, 30}, {10, 10}, {5, 4});
    }
    std::uint32_t Frames() { return *Param<std::uint32_t>(detector, "Frames", PARAM_UINT32); }
    std::vector<double>& Moves() {
        return *Param<std::vector<double>>(stage, "Moves", PARAM_DOUBLE | PARAM_ARRAY);
    }
    // Every point of the 5 x 4 map holds the spectrum taken at its own stage position.
    void ExpectPoints(IQorObject* data, int points) {
        ASSERT_EQ(Dims(data), (std::vector<std::int32_t>{5, 4, 1024}));
        for (int b = 0; b < points; ++b) {
            const double x = 10.0 * (b / 4), y = 10.0 * (b % 4);
            const std::vector<float> v = Block(data, b);
            ASSERT_EQ(v.size(), 1024u);
            EXPECT_NEAR(v[0], Expected(0.1, 1, x, y), 0.01) << b;
            EXPECT_NEAR(v[511], Expected(0.1, 512, x, y), 0.01) << b;
        }
    }
    void StartMap() {
        ASSERT_EQ(kOk, commander->OnCommand(3, nullptr));
        ASSERT_TRUE(Acquiring());
    }
    IQorObject* detector = nullptr;
    IQorObject* stage = nullptr;
};

TEST_F(MapTest, FiveByFourPointsWithAxesAndOneSpectrumEach) {
    StartMap();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Frames(), 20u);
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    ExpectPoints(data, 20);
    auto* m = static_cast<IQorDataMatrix*>(data);
    // The map axes: titles, units and the positions measured at each point.
    const char *title = nullptr, *unit = nullptr;
    ASSERT_EQ(kOk, m->GetAxis(0, nullptr, nullptr, &title, nullptr, &unit, 0, ELEM_DOUBLE));
    EXPECT_STREQ(title, "X");
    EXPECT_STREQ(unit, "um");
    ASSERT_EQ(kOk, m->GetAxis(1, nullptr, nullptr, &title, nullptr, nullptr, 0, ELEM_DOUBLE));
    EXPECT_STREQ(title, "Y");
    EXPECT_EQ(AxisValues(data, 0, 5), (std::vector<float>{0, 10, 20, 30, 40}));
    EXPECT_EQ(AxisValues(data, 1, 4), (std::vector<float>{0, 10, 20, 30}));
    // The stage went back to where it started ("StopOrigin" 1).
    const std::vector<double>& moves = Moves();
    ASSERT_GE(moves.size(), 4u);
    double x = -1, y = -1;
    for (std::size_t i = 0; i + 1 < moves.size(); i += 2)
        (moves[i] == 0 ? x : y) = moves[i + 1];
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(MapTest, ExtraImagesHoldTheSelectedSourcesAtEachPoint) {
    // Available sources in registration order: "Reflection" and "Piezo" are unknown here, so
    // "Z" is 0, "X.Stage X.Position" 1 and "Y" 2; X and Y are selected.
    ASSERT_EQ(kOk, K().AddRegistration("ExtraData", "X.Stage X.Position", 0, 0, nullptr));
    ASSERT_EQ(kOk, K().AddRegistration("ExtraData", "Y", 0, 0, nullptr));
    *Param<std::uint32_t>(Find("Source.Sensor"), "Mode", PARAM_UINT32) = 2 | 4 | 0x80;
    StartMap();
    ASSERT_TRUE(RunToEnd());
    struct Case {
        const char* title;
        const char* valueTitle;
        double (*expected)(int point);
    };
    const Case cases[] = {
        {"Stage X", "Position", [](int b) { return 10.0 * (b / 4); }},
        {"Y", "Y", [](int b) { return 10.0 * (b % 4); }},
    };
    for (int i = 0; i < 2; ++i) {
        const std::int32_t skip = i;
        IQorObject* image = nullptr;
        ASSERT_EQ(kOk, K().LookupObject("DataMatrix", "Extra", nullptr, &image, nullptr, &skip));
        ASSERT_NE(image, nullptr);
        const char* title = nullptr;
        K().GetObjectInfo(image, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        const Case* c = nullptr;
        for (const Case& k : cases)
            if (title && std::string(title) == k.title) c = &k;
        ASSERT_NE(c, nullptr) << (title ? title : "");
        EXPECT_EQ(Dims(image), (std::vector<std::int32_t>{5, 4}));
        auto* m = static_cast<IQorDataMatrix*>(image);
        const char *valueTitle = nullptr, *unit = nullptr;
        ASSERT_EQ(kOk, m->GetAxis(2, nullptr, nullptr, &valueTitle, nullptr, &unit, 0, ELEM_DOUBLE));
        EXPECT_STREQ(valueTitle, c->valueTitle);
        EXPECT_STREQ(unit, "um");
        // The map's axes come along.
        EXPECT_EQ(AxisValues(image, 0, 5), (std::vector<float>{0, 10, 20, 30, 40}));
        for (int b = 0; b < 20; ++b) {
            double v = -1;
            ASSERT_EQ(kOk, m->GetValue(b, &v, ELEM_DOUBLE));
            EXPECT_EQ(v, c->expected(b)) << c->title << " " << b;
        }
    }
    // "Z" was not selected.
    const std::int32_t third = 2;
    IQorObject* none = nullptr;
    K().LookupObject("DataMatrix", "Extra", nullptr, &none, nullptr, &third);
    EXPECT_EQ(none, nullptr);
}

TEST_F(MapTest, FocusMapVisitsTheReferencePointsBeforeTheFirstPoint) {
    struct Case {
        std::uint32_t shape;
        std::vector<double> stops; // x, y of each reference stop after the map's first move
    };
    const Case cases[] = {
        {2, {40, 0, 40, 30, 0, 30, 0, 0}}, // rectangle: the corners, then back to the first point
        {1, {40, 30, 0, 0}},               // other shapes: the opposite corner only
    };
    std::uint32_t shape = 0;
    ASSERT_EQ(kOk, K().RegisterParam(Find("Controller.Time"), "VideoMode", &shape, PARAM_UINT32, 1));
    // The kernel writes every registered parameter when it stops, after this test's locals are gone.
    struct Unregister {
        HostKernel& kernel;
        IQorObject* owner;
        ~Unregister() { kernel.UnregisterParam(owner, "VideoMode"); }
    } unregister{K(), Find("Controller.Time")};
    // Autofocus before the run and before each point: the focus map.
    Param<std::uint32_t>(commander, "AcqMode", PARAM_UINT32)[1] =
        acq::ACQ_AUTOFOCUS_BEFORE | acq::ACQ_AUTOFOCUS_EACH;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        shape = c.shape;
        Moves().clear();
        StartMap();
        ASSERT_TRUE(RunToEnd());
        // Moves are (channel, value) pairs; X is channel 0, Y channel 1. The map's first point
        // (0, 0) comes first, then the reference stops, then the map's points.
        std::vector<double> xy;
        double x = 0, y = 0;
        const std::vector<double>& moves = Moves();
        for (std::size_t i = 0; i + 3 < moves.size() && xy.size() < c.stops.size() + 2; i += 4) {
            ASSERT_EQ(moves[i], 0);
            ASSERT_EQ(moves[i + 2], 1);
            x = moves[i + 1], y = moves[i + 3];
            xy.push_back(x), xy.push_back(y);
        }
        ASSERT_GE(xy.size(), c.stops.size() + 2);
        EXPECT_EQ(std::vector<double>(xy.begin() + 2, xy.begin() + 2 + static_cast<long>(c.stops.size())),
                  c.stops);
        ExpectPoints(Lookup("DataMatrix", c.shape == 2 ? "Test_1" : "Test_2"), 20);
    }
}

TEST_F(MapTest, PausedMapWaitsAndResumesWhereItStood) {
    StartMap();
    for (int i = 0; i < 2000 && Frames() < 7; ++i)
        Idle();
    ASSERT_GE(Frames(), 7u);
    K().ControlProcess(nullptr, 1); // pause
    const std::uint32_t frames = Frames();
    Idle(300);
    EXPECT_EQ(Frames(), frames);
    EXPECT_TRUE(Acquiring());
    K().ControlProcess(nullptr, 1); // resume
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Frames(), 20u);
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    ExpectPoints(data, 20);
}

// The stage refuses its moves from the fourth on (the idle pass starts each queued move): the
// point whose move failed is not taken, nor any after it; the map ends with the points reached.
TEST_F(MapTest, AMoveTheStageRefusesEndsTheMapBeforeItsPoint) {
    *Param<std::uint32_t>(stage, "GoesTaken", PARAM_UINT32) = 3;
    StartMap();
    for (int i = 0; i < 2000 && Acquiring(); ++i)
        Idle();
    EXPECT_FALSE(Acquiring());
    const std::uint32_t frames = Frames();
    EXPECT_LT(frames, 20u);
    // Every spectrum taken was taken where the stage stood (none after the refused move).
    const std::vector<double>& moves = Moves();
    double x = 0, y = 0;
    for (std::size_t i = 0; i + 1 < moves.size(); i += 2)
        (moves[i] == 0 ? x : y) = moves[i + 1];
    const int last = static_cast<int>(frames) - 1;
    ASSERT_GE(last, 0);
    EXPECT_EQ(x, 10.0 * (last / 4)) << frames;
    EXPECT_EQ(y, 10.0 * (last % 4)) << frames;
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    ExpectPoints(data, static_cast<int>(frames));
}

TEST_F(MapTest, OperatorStopKeepsThePointsMadeAndReturnsToTheOrigin) {
    StartMap();
    for (int i = 0; i < 2000 && Frames() < 6; ++i)
        Idle();
    K().ControlProcess(nullptr, 0);
    Idle(5);
    EXPECT_FALSE(Acquiring());
    const std::uint32_t frames = Frames();
    ASSERT_GE(frames, 6u);
    ASSERT_LT(frames, 20u);
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    ExpectPoints(data, static_cast<int>(frames) - 1);
    const std::vector<double>& moves = Moves();
    ASSERT_GE(moves.size(), 4u);
    EXPECT_EQ(moves[moves.size() - 1], 0); // the last moves return X and Y to 0
    EXPECT_EQ(moves[moves.size() - 3], 0);
    // With "StopOrigin" 0 an operator stop leaves the stage where it is.
    *Param<std::uint32_t>(commander, "StopOrigin", PARAM_UINT32) = 0;
    const std::size_t before = Moves().size();
    StartMap();
    for (int i = 0; i < 2000 && Frames() < frames + 6; ++i)
        Idle();
    K().ControlProcess(nullptr, 0);
    Idle(5);
    const std::vector<double>& after = Moves();
    ASSERT_GT(after.size(), before);
    EXPECT_FALSE(after[after.size() - 1] == 0 && after[after.size() - 3] == 0);
}

TEST_F(MapTest, StopOriginTwoAsksBeforeReturning) {
    *Param<std::uint32_t>(commander, "StopOrigin", PARAM_UINT32) = 2;
    struct Case {
        int answer;
        bool returned;
    };
    // The stage starts at (0, 0); a map stopped after Yes goes back there, after No it stays.
    for (const Case c : {Case{ui::IDYES, true}, Case{ui::IDNO, false}}) {
        SCOPED_TRACE(c.answer);
        std::vector<ui::Prompt> asked;
        const ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
            asked.push_back(p);
            return c.answer;
        });
        const std::uint32_t before = Frames();
        StartMap();
        for (int i = 0; i < 2000 && Frames() < before + 6; ++i)
            Idle();
        K().ControlProcess(nullptr, 0);
        Idle(5);
        ui::PromptService::setResponder(previous);
        EXPECT_FALSE(Acquiring());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, "Return to origin position?");
        EXPECT_EQ(asked[0].caption, "Mapping");
        EXPECT_EQ(asked[0].type, ui::MB_YESNO | ui::MB_TASKMODAL);
        const std::vector<double>& moves = Moves();
        ASSERT_GE(moves.size(), 4u);
        const bool atOrigin = moves[moves.size() - 1] == 0 && moves[moves.size() - 3] == 0;
        EXPECT_EQ(atOrigin, c.returned);
    }
}

TEST_F(MapTest, RefusedMovesAskWhetherToGoOn) {
    // X reaches past the stage's limit (100000 um) from its fourth point on.
    XYMap({200000, 30}, {50000, 10}, {5, 4});
    std::vector<ui::Prompt> asked;
    const ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        asked.push_back(p);
        return ui::IDNO;
    });
    StartMap();
    const bool ended = RunToEnd();
    ui::PromptService::setResponder(previous);
    EXPECT_TRUE(ended);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Continue mapping procedure ?");
    EXPECT_EQ(asked[0].caption, "Mapping");
    EXPECT_EQ(asked[0].type, ui::MB_YESNO | ui::MB_TASKMODAL);
    EXPECT_LT(Frames(), 20u); // No stopped the map
}

// A map that cannot start (no axis used) takes no data number: the map started after it is the
// first of its name.
TEST_F(MapTest, AMapThatDoesNotStartTakesNoDataNumber) {
    std::vector<std::uint32_t>& use =
        *Param<std::vector<std::uint32_t>>(commander, "Use", PARAM_UINT32 | PARAM_ARRAY | 0x100);
    use = {0, 0};
    std::vector<ui::Prompt> asked;
    const ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        asked.push_back(p);
        return ui::IDOK;
    });
    commander->OnCommand(3, nullptr);
    ui::PromptService::setResponder(previous);
    EXPECT_FALSE(Acquiring());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Mapping");
    use = {1, 1};
    StartMap();
    ASSERT_TRUE(RunToEnd());
    EXPECT_NE(Lookup("DataMatrix", "Test_1"), nullptr);
    EXPECT_EQ(Lookup("DataMatrix", "Test_2"), nullptr);
}

TEST_F(MapTest, FastMapBelowTheLeastExposureIsRefusedWithABox) {
    *Param<double>(commander, "ExpoMin", PARAM_DOUBLE) = 0.5;
    Param<std::uint32_t>(commander, "AcqMode", PARAM_UINT32)[1] = acq::ACQ_FLEETMAP;
    std::vector<ui::Prompt> asked;
    const ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        asked.push_back(p);
        return ui::IDOK;
    });
    EXPECT_EQ(kFail, commander->OnCommand(3, nullptr));
    ui::PromptService::setResponder(previous);
    EXPECT_FALSE(Acquiring());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Please select exposition time more or equal 0.5 s");
    EXPECT_EQ(asked[0].caption, "Acquisition");
    EXPECT_EQ(asked[0].type, ui::MB_OK | ui::MB_TASKMODAL);
}

TEST_F(MapTest, FastLinesTakeTheirTimingFromTheDetectorOrTheIni) {
    Param<std::uint32_t>(commander, "AcqMode", PARAM_UINT32)[1] = acq::ACQ_FLEETMAP;
    auto& timing = *Param<std::vector<double>>(detector, "FleetTiming", PARAM_DOUBLE | PARAM_ARRAY);
    auto& syncs = *Param<std::vector<std::string>>(stage, "Syncs", PARAM_STRING | PARAM_ARRAY);
    IQorObject* source = Find("Source.Accum", "Main");
    auto delays = [&]() {
        double d[3] = {-1, -1, -1};
        K().ReadIni(source, "FleetmapDelay", d, PARAM_DOUBLE | PARAM_CONFIG_INI, 3, nullptr, nullptr);
        return std::vector<double>(d, d + 3);
    };
    struct Case {
        const char* what;
        std::vector<double> detector; // the detector's timing (none when empty)
        std::vector<double> ini;      // "FleetmapDelay" before the run (none when empty)
        const char* line;             // the line record: points, length, start, end, slope
        std::vector<double> iniAfter; // "FleetmapDelay" after the run
        std::uint32_t wait;           // pre-start wait per line (ms)
    };
    const Case cases[] = {
        {"nothing: 80 ms, kept in the ini", {}, {}, "line 4 30 0.18 0.1 0", {80, 0, 0}, 0},
        {"from the detector", {30, 5, 12}, {}, "line 4 30 0.13 0.112 0", {80, 0, 0}, 5},
        {"no start delay: from the ini", {0, 0, 0}, {40, 2, 9}, "line 4 30 0.14 0.109 0", {40, 2, 9}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timing = c.detector;
        if (!c.ini.empty()) {
            std::vector<double> v = c.ini;
            ASSERT_EQ(kOk, K().WriteIni(source, "FleetmapDelay", v.data(), PARAM_DOUBLE | PARAM_CONFIG_INI, 3,
                                        nullptr, nullptr));
        }
        syncs.clear();
        const std::uint64_t slept = clock.SleptMilliseconds();
        StartMap();
        ASSERT_TRUE(RunToEnd());
        // Each line of the fast axis Y (4 points, 30 um) is handed to the stage once.
        const auto lines = std::count(syncs.begin(), syncs.end(), std::string(c.line));
        EXPECT_EQ(lines, 5) << ::testing::PrintToString(syncs);
        EXPECT_EQ(delays(), c.iniAfter);
        EXPECT_GE(clock.SleptMilliseconds() - slept, static_cast<std::uint64_t>(lines) * c.wait);
    }
}

TEST_F(MapTest, TimeSeriesWaitsForEachPointsTime) {
    *Param<std::vector<std::string>>(commander, "Axis", PARAM_STRING | PARAM_ARRAY) = {"Time"};
    *Param<std::vector<std::string>>(commander, "AxisName", PARAM_STRING | PARAM_ARRAY) = {"Time"};
    *Param<std::vector<std::string>>(commander, "Formule", PARAM_STRING | PARAM_ARRAY) = {"x"};
    *Param<std::vector<std::string>>(commander, "Unit", PARAM_STRING | PARAM_ARRAY) = {"sec"};
    *Param<std::vector<double>>(commander, "From", PARAM_DOUBLE | PARAM_ARRAY) = {0};
    *Param<std::vector<double>>(commander, "To", PARAM_DOUBLE | PARAM_ARRAY) = {4};
    *Param<std::vector<double>>(commander, "Step", PARAM_DOUBLE | PARAM_ARRAY) = {2};
    *Param<std::vector<std::uint32_t>>(commander, "Size", PARAM_UINT32 | PARAM_ARRAY) = {3};
    *Param<std::vector<std::uint32_t>>(commander, "Use", PARAM_UINT32 | PARAM_ARRAY | 0x100) = {1};
    *Param<std::vector<std::uint32_t>>(commander, "Index", PARAM_UINT32 | PARAM_ARRAY) = {0};
    const std::uint64_t start = clock.Milliseconds();
    StartMap();
    ASSERT_TRUE(RunToEnd());
    EXPECT_GE(clock.Milliseconds() - start, 4000u); // the last point waited for its time
    EXPECT_LT(clock.Milliseconds() - start, 5000u);
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Dims(data), (std::vector<std::int32_t>{3, 1024}));
    // The time axis holds the point times relative to the start (the modificator's targets).
    const std::vector<float> t = AxisValues(data, 0, 3);
    EXPECT_NEAR(t[0], 0, 0.05);
    EXPECT_NEAR(t[1], 2, 0.05);
    EXPECT_NEAR(t[2], 4, 0.05);
}

} // namespace
} // namespace qor::acqtest
