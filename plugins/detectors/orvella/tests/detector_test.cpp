// The detector object on the real CCD component, emulating (its controller refuses the link):
// names, model defaults, flags, initialisation, the start caches, rows, dark starts and stop.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "orvella_fixture.h"
#include "qor/os/paths.h"

namespace qor::orvellatest {
namespace {

using Calls = std::vector<std::string>;

// Letter case is ignored, but the whole name must match: another digit at the end, a shortened
// name or a missing "Detector." prefix gives no object.
TEST_F(OrvellaTest, MakesTheNineNamesInAnyCase) {
    for (const char* name : {"Detector.Orvella", "DETECTOR.ORVELLA2", "detector.orvellaingas",
                             "Detector.Velloran", "Detector.VelloranZUV", "detector.okvcompact",
                             "Detector.InGaAsQ52", "Detector.CCDQ52", "Detector.ZQOEM"})
        EXPECT_NE(Make(name), nullptr) << name;
    for (const char* name : {"Detector.Orvella3", "Detector.Orvel", "Orvella"})
        EXPECT_EQ(Make(name), nullptr) << name;
}

// Reads the parameters of freshly made objects, with nothing stored beforehand, so what it sees
// are the built-in defaults of each model. Values that differ by model are in the table; those
// shared by the listed models, such as the temperature of -70, are written out in the loop.
TEST_F(OrvellaTest, ModelDefaults) {
    struct Row {
        const char* name;
        const char *uniqueId, *config, *device, *address, *sensor;
        std::uint32_t comm, port, controller;
        std::vector<double> fleetmap, fleetmap1;
        std::int32_t swBin;
    };
    const std::vector<double> o = {100, 20, 17, 15, 14, 13, 12};
    const Row rows[] = {
        {"Detector.Orvella2", "Orvella2", "C:\\CCDTable2\\", "Orvella2", "192.168.10.51", "Orvella CCD2", 3,
         4321, 7, o, o, 0},
        {"Detector.OrvellaINGAS",
         "ZUV",
         "C:\\CCDTableZUV\\",
         "ZUV",
         "192.168.10.52",
         "Orvella InGaAs",
         3,
         4321,
         7,
         {},
         {},
         1},
        // "Fleetmap1"[2] of 27 is the Velloran's 15 moved on.
        {"Detector.VelloranZUV",
         "VelloranZUV",
         "C:\\",
         "VelloranZUV",
         "",
         "Velloran ZUV",
         4,
         7,
         21,
         {},
         {},
         0},
        {"Detector.OKVCompact",
         "OKVCompact",
         "C:\\",
         "OKVCompact",
         "",
         "OKV Compact CCD",
         4,
         8,
         21,
         {},
         {},
         0},
        {"Detector.ZQOEM", "ZQOEM", "", "", "", "", 3, 4321, 7, {}, {}, 0},
        {"Detector.InGaAsQ52", "IGAQ52", "C:\\IRDriver\\", "IGAQ52", "", "InGaAs Q52", 1, 6, 20, {}, {}, 0},
        {"Detector.CCDQ52", "CCDQ52", "C:\\CCDriver\\", "CCDQ52", "", "CCD Q52", 1, 5, 20, {}, {}, 0},
    };
    // The row's name is added to each failure message, since the same checks run for every model.
    // Param gives a pointer into the object, and the type flags passed to it have to fit the C++
    // type asked for.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        IQorDetector* d = Make(r.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(*Param<std::string>(d, "UniqueID", PARAM_STRING), r.uniqueId);
        EXPECT_EQ(*Param<std::string>(d, "szConfigFilesPath", PARAM_STRING), r.config);
        EXPECT_EQ(*Param<std::string>(d, "szDeviceName", PARAM_STRING), r.device);
        // "szName" starts out equal to the device name, so the table has no column of its own for
        // it.
        EXPECT_EQ(*Param<std::string>(d, "szName", PARAM_STRING), r.device);
        EXPECT_EQ(*Param<std::string>(d, "IPAddress", PARAM_STRING), r.address);
        EXPECT_EQ(*Param<std::string>(d, "szProgId", PARAM_STRING), "ZQCCD.ZQMCD.1");
        EXPECT_EQ(*Param<std::uint32_t>(d, "dwCommType", PARAM_UINT32), r.comm);
        EXPECT_EQ(*Param<std::uint32_t>(d, "dwPort", PARAM_UINT32), r.port);
        EXPECT_EQ(*Param<std::uint32_t>(d, "dwControllerType", PARAM_UINT32), r.controller);
        EXPECT_EQ(*Param<std::vector<double>>(d, "Fleetmap", PARAM_DOUBLE | PARAM_ARRAY), r.fleetmap);
        EXPECT_EQ(*Param<std::vector<double>>(d, "Fleetmap1", PARAM_DOUBLE | PARAM_ARRAY), r.fleetmap1);
        EXPECT_EQ(*Param<std::int32_t>(d, "SWBin", PARAM_INT32), r.swBin);
        EXPECT_EQ(*Param<std::int32_t>(d, "DefaultTemperature", PARAM_INT32), -70);
        EXPECT_EQ(*Param<std::int32_t>(d, "WaitADC", PARAM_INT32), 5);
        EXPECT_EQ(*Param<std::uint32_t>(d, "Gain", PARAM_UINT32), 0xFFFFFFFFu);
        const char* sensor = nullptr;
        // Starts at -1 so that the 0 expected below must have been written by GetSensorInfo.
        std::int32_t type = -1;
        EXPECT_EQ(d->GetSensorInfo("sensor", &sensor, &type), kOk);
        EXPECT_STREQ(sensor, r.sensor);
        EXPECT_EQ(type, 0);
    }
    // For this model only the two maps are checked. They have four values each instead of seven,
    // and unlike those of Orvella2 they differ from one another.
    IQorDetector* v = Make("Detector.Velloran");
    EXPECT_EQ(*Param<std::vector<double>>(v, "Fleetmap", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{80, 14, 3.6, 100}));
    EXPECT_EQ(*Param<std::vector<double>>(v, "Fleetmap1", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{120, 40, 27, 0}));
}

// The values are stored under the object's name with "(0)" before Make, so the new object finds
// them. A width of 2048 doubles each built-in "Fleetmap" value, 100 to 200 and 12 to 24, while the
// stored "Fleetmap1" value stays 7 and does not become 14.
TEST_F(OrvellaTest, StoredChipWidthDoublesOnlyTheFleetmapDefaults) {
    Config("Detector.Orvella2(0)", "DetectorWidth", "2048");
    Config("Detector.Orvella2(0)", "Fleetmap1ArraySize", "1");
    Config("Detector.Orvella2(0)", "Fleetmap1[0]", "7");
    IQorDetector* d = Make("Detector.Orvella2");
    EXPECT_EQ(*Param<std::vector<double>>(d, "Fleetmap", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{200, 40, 34, 30, 28, 26, 24}));
    EXPECT_EQ(*Param<std::vector<double>>(d, "Fleetmap1", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{7}));
}

// The base value is 0x890. "UseFleetmap" adds 0x400, giving 0xC90, and a "ReverseImage" other than
// zero adds 2. The case with 3 shows that its value is not copied into the flags: it also adds
// just 2, giving 0xC92 with the map on.
TEST_F(OrvellaTest, FlagsFollowFleetmapAndReversedRows) {
    struct Case {
        std::int32_t useFleetmap;
        std::uint32_t reverse;
        std::uint32_t flags;
    };
    const Case cases[] = {{0, 0, 0x890}, {1, 0, 0xC90}, {0, 1, 0x892}, {1, 3, 0xC92}};
    // One object serves all four cases, so the flags must follow the current parameters at each
    // call and cannot be fixed when the object is made.
    IQorDetector* d = Make("Detector.CCDQ52");
    for (const Case& c : cases) {
        *Param<std::int32_t>(d, "UseFleetmap", PARAM_INT32) = c.useFleetmap;
        *Param<std::uint32_t>(d, "ReverseImage", PARAM_UINT32) = c.reverse;
        std::uint32_t flags = 0;
        // Null is passed for the outputs that are not wanted; the flags can be asked for alone.
        EXPECT_EQ(d->GetDetectorInfo(nullptr, nullptr, nullptr, &flags), kOk);
        EXPECT_EQ(flags, c.flags) << c.useFleetmap << c.reverse;
    }
}

// A refused link is no failure here: the operator gets one message, and the detector goes on
// emulating with a chip of 1024 by 256. By the time the size is returned the whole initialisation
// has run, so the messages, status texts and component calls can all be checked afterwards.
TEST_F(OrvellaTest, InitialisesTheEmulatedCcd) {
    IQorDetector* d = Make("detector.orvella");
    ASSERT_NE(d, nullptr);
    std::int32_t width = 0, height = 0;
    ASSERT_EQ(d->GetDetectorInfo(&width, &height, nullptr, nullptr), kOk);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 256);
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{
                           {"Detector not found, emulating..", "detector not Found"}}));
    // The waiting texts, in order (each shown in the status bar while no wait box can open).
    const std::vector<std::string> expected = {
        "Initializing",       "Updating Host File",     "Updating Registry", "Creating CCD Instance",
        "Loading CCD",        "Opening Communications", "Initializing CCD",  "Detecting Gain List",
        "Detecting ADC List", "Detecting Chip Size"};
    // Other status texts are skipped and direct repeats count once. A text that came back later,
    // after a different one, would still be added again and break the comparison, so the order is
    // really tested.
    std::vector<std::string> seen;
    for (const std::string& p : ui.panes)
        if (std::find(expected.begin(), expected.end(), p) != expected.end() &&
            (seen.empty() || seen.back() != p))
            seen.push_back(p);
    EXPECT_EQ(seen, expected);
    const Calls calls = ComponentCalls();
    // Only the first five calls are compared exactly; later ones are just searched for. The min
    // keeps the range inside a shorter list, which then fails the comparison instead of reading
    // past its end.
    const Calls head(calls.begin(), calls.begin() + std::min<std::size_t>(calls.size(), 5));
    EXPECT_EQ(head, (Calls{" ccd->put_Uniqueid(Orvella)", " ccd->Load", " ccd->OpenCommunications",
                           " ccd->Initialize(0,1)", " ccd->put_Gain(0)"}));
    // The test acquisition over the whole chip, one row of 1024 values.
    EXPECT_NE(std::find(calls.begin(), calls.end(), " ccd->DefineArea( 1, 1, 1, 1024, 256, 1, 256)"),
              calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), " ccd->get_DataSize=1024"), calls.end());
    EXPECT_EQ(*Param<std::uint32_t>(d, "DetectorWidth", PARAM_UINT32), 1024u);
    EXPECT_FALSE(Param<std::vector<std::string>>(d, "ADCDescr", PARAM_STRING | PARAM_ARRAY)->empty());
    // The test acquisition is the detector's own: no acquisition started, no data.
    const TestArea chip{1, 1024, 1, 1, 256, 256};
    std::int32_t sizes[2] = {0, 0}, type = 0, origin = 0, columns = 0;
    void* data = nullptr;
    double offset = 0;
    std::uint32_t done = 0;
    // No Start has been made, so there is nothing to hand out: the call fails and the data pointer
    // stays null.
    EXPECT_EQ(d->GetData(&chip, 0, sizes, &type, &data, &origin, &columns, 0, &offset, &done), kFail);
    EXPECT_EQ(data, nullptr);
}

// Each start of the table, after the previous ones, sends exactly these component calls.
TEST_F(OrvellaTest, StartSendsOnlyWhatChanged) {
    IQorDetector* d = Make("Detector.Orvella");
    ASSERT_NE(d, nullptr);
    std::int32_t w = 0;
    // Asking for the size gets the initialisation done before the first step, so its component
    // calls do not mix with those of the starts.
    d->GetDetectorInfo(&w, nullptr, nullptr, nullptr);
    struct Step {
        const char* what;
        TestArea area;
        std::int32_t dark;
        double exposure;
        Calls calls;
        std::int32_t rows;
    };
    // Columns 1 to 1024 one by one, and rows 100 to 120 binned by 21, which makes a single row of
    // 1024 values.
    const TestArea spectrum{1, 1024, 1, 100, 120, 21};
    // The order matters, because each step is judged against what the one before it sent. An
    // unchanged start sends only the acquisition, and a new exposure adds the integration time. A
    // switch to dark or another area sends the whole setup again, even the exposure of 0.25 that
    // had not changed. Rows 200 to 300 are cut at the chip's last row, 256 - 200 + 1 = 57, and the
    // binning of 500 with them. Rows 11 to 20 unbinned give 10 * 1024 = 10240 values.
    const Step steps[] = {
        {"first start",
         spectrum,
         0,
         0.1,
         {" ccd->put_IntegrationTime(0.1)", " ccd->SelectADC(0)", " ccd->DefineAcquisitionFormat(1,1)",
          " ccd->DefineArea( 1, 1, 100, 1024, 21, 1, 21)", " ccd->get_DataSize=1024",
          " ccd->get_ReadyForAcquisition=1", " ccd->DoAcquisition(1)"},
         1},
        {"same start", spectrum, 0, 0.1, {" no area changes", " ccd->DoAcquisition(1)"}, 1},
        {"new exposure",
         spectrum,
         0,
         0.25,
         {" ccd->put_IntegrationTime(0.25)", " no area changes", " ccd->DoAcquisition(1)"},
         1},
        {"dark",
         spectrum,
         1,
         0.25,
         {" ccd->put_IntegrationTime(0.25)", " ccd->SelectADC(0)", " ccd->DefineAcquisitionFormat(1,1)",
          " ccd->DefineArea( 1, 1, 100, 1024, 21, 1, 21)", " ccd->get_DataSize=1024",
          " ccd->get_ReadyForAcquisition=1", " ccd->DoAcquisition(0)"},
         1},
        {"rows past the chip",
         {1, 1024, 1, 200, 300, 500},
         0,
         0.25,
         {" ccd->put_IntegrationTime(0.25)", " ccd->SelectADC(0)", " ccd->DefineAcquisitionFormat(0,1)",
          " ccd->DefineArea( 1, 1, 200, 1024, 57, 1, 57)", " ccd->get_DataSize=1024",
          " ccd->get_ReadyForAcquisition=1", " ccd->DoAcquisition(1)"},
         1},
        {"image rows",
         {1, 1024, 1, 11, 20, 1},
         0,
         0.25,
         {" ccd->put_IntegrationTime(0.25)", " ccd->SelectADC(0)", " ccd->DefineAcquisitionFormat(0,1)",
          " ccd->DefineArea( 1, 1, 11, 1024, 10, 1, 1)", " ccd->get_DataSize=10240",
          " ccd->get_ReadyForAcquisition=1", " ccd->DoAcquisition(1)"},
         10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Emptied before each start, so that the list compared below holds the calls of this step
        // alone.
        ClearTrace();
        ASSERT_EQ(d->Start(&s.area, 1, s.dark, s.exposure), kOk);
        // Read before the wait and before the data is fetched, so calls made by either of them are
        // not counted as part of the start.
        EXPECT_EQ(ComponentCalls(), s.calls);
        ASSERT_TRUE(WaitIdle(d));
        std::int32_t sizes[2] = {0, 0}, type = 0, origin = -1, columns = 0;
        void* data = nullptr;
        // The -1 cannot be mistaken for a result: the 0.0 expected below has to come from GetData.
        double offset = -1;
        std::uint32_t done = 0;
        ASSERT_EQ(d->GetData(&s.area, 0, sizes, &type, &data, &origin, &columns, 0, &offset, &done), kOk);
        // The first size is the number of values in a row and the second the number of rows, 10
        // for the unbinned image and 1 for the binned areas.
        EXPECT_EQ(sizes[0], 1024);
        EXPECT_EQ(sizes[1], s.rows);
        EXPECT_EQ(type, 4);
        EXPECT_EQ(columns, 1024);
        EXPECT_EQ(offset, 0.0);
        EXPECT_EQ(done, 1u);
        ASSERT_NE(data, nullptr);
    }
}

// The component gets a start row counted from the far end: 256 - 20 = 236 for the rows 10 to 20.
// The height stays 20 - 10 + 1 = 11 and the columns are not touched.
TEST_F(OrvellaTest, ReversedRowsCountFromTheOtherEnd) {
    Config("Detector.Orvella(0)", "ReverseImage", "1");
    IQorDetector* d = Make("Detector.Orvella");
    std::int32_t w = 0;
    d->GetDetectorInfo(&w, nullptr, nullptr, nullptr);
    ClearTrace();
    const TestArea area{1, 1024, 1, 10, 20, 1};
    ASSERT_EQ(d->Start(&area, 1, 0, 0.1), kOk);
    const Calls calls = ComponentCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), " ccd->DefineArea( 1, 1, 236, 1024, 11, 1, 1)"),
              calls.end());
}

// Each start allows one successful stop, even when its result has already come. A second stop
// without a new start in between returns kFail.
TEST_F(OrvellaTest, StartWhileBusyRefusesAndStopsOnce) {
    IQorDetector* d = Make("Detector.Orvella");
    std::int32_t w = 0;
    d->GetDetectorInfo(&w, nullptr, nullptr, nullptr);
    const TestArea area{1, 1024, 1, 1, 256, 256};
    // Busy only while the result has not come: a stop right after a start ends it.
    ASSERT_EQ(d->Start(&area, 1, 0, 0.1), kOk);
    ASSERT_TRUE(WaitIdle(d));
    EXPECT_EQ(d->Stop(), kOk);
    EXPECT_EQ(d->Stop(), static_cast<HResult>(kFail));
    // Every successful stop closes the shutter, even one believed closed.
    ClearTrace();
    ASSERT_EQ(d->Start(&area, 1, 0, 0.1), kOk);
    ASSERT_TRUE(WaitIdle(d));
    EXPECT_EQ(d->Stop(), kOk);
    const Calls calls = ComponentCalls();
    ASSERT_FALSE(calls.empty());
    // It has to be the last call, after everything that the start and the stop sent before it.
    EXPECT_EQ(calls.back(), " ccd->CloseShutter");
}

// A text given to Configure under "TraceDebug" is traced with the number put in its place, "/first
// %i" with 7 becoming "/first 7". That lets the test write lines of its own without running an
// acquisition.
TEST_F(OrvellaTest, TraceLinesCarryMillisecondsSinceTheFirstTrace) {
    IQorDetector* d = Make("Detector.CCDQ52");
    Config("Detector.CCDQ52(0)", "TraceDebug", "1");
    std::uint32_t* trace = Param<std::uint32_t>(d, "TraceDebug", PARAM_UINT32);
    *trace = 1;
    ClearTrace();
    d->Configure("TraceDebug", const_cast<char*>("/first %i"), 7);
    // The fixture's clock is moved by hand, so the distance between the two lines is exact and the
    // test does not have to wait.
    clock.Advance(2015);
    d->Configure("TraceDebug", const_cast<char*>("/getdata"), 0);
    const std::vector<std::string> texts = TraceTexts(), stamps = TraceStamps();
    ASSERT_EQ(texts, (std::vector<std::string>{"/first 7", "/getdata"}));
    // Takes a stamp of three digits, a point and three digits, so "002.015" gives 2 * 1000 + 15 =
    // 2015. It relies on fewer than 1000 seconds, as a fourth digit would shift the point.
    auto ms = [](const std::string& s) {
        return std::stoi(s.substr(0, 3)) * 1000 + std::stoi(s.substr(4, 3));
    };
    // Only the difference is compared, because the start time is kept by the module and an earlier
    // trace may already have set it.
    EXPECT_EQ(ms(stamps[1]) - ms(stamps[0]), 2015);
}

// The first "/same" is a full line, the second adds a tab and a dot, the third another dot.
// "/other" then closes the run with a line end and carries 0, since the clock is not advanced
// between the calls.
TEST_F(OrvellaTest, BufferedTraceFoldsRepeats) {
    {
        IQorDetector* d = Make("Detector.CCDQ52");
        *Param<std::uint32_t>(d, "TraceDebug", PARAM_UINT32) = 2;
        ClearTrace();
        for (int i = 0; i < 3; ++i)
            d->Configure("TraceDebug", const_cast<char*>("/same"), 0);
        d->Configure("TraceDebug", const_cast<char*>("/other"), 0);
        Destroy(d); // the destructor writes the buffer out
    }
    // Opened as binary so that the "\r\n" pairs are compared as they were written.
    std::ifstream in(os::NativePath("c:\\DebugBrenic.txt"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // The search starts at the tab, leaving out the number before the first "/same", which depends
    // on what was traced earlier.
    EXPECT_NE(s.str().find("\t/same\r\n\t..\r\n0\t/other\r\n"), std::string::npos) << s.str();
}

} // namespace
} // namespace qor::orvellatest
