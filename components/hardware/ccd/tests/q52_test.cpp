// The Z-command CCD controller on a simulated controller behind a pseudo-terminal: the lines
// each command puts on the wire, the timing tables, "CCDLOAD.INI", the chip description and
// the faults of a controller that refuses, stays silent or answers garbage.
#include <clocale>
#include <locale>

#include "support.h"
#include "zqhw/ccd/ccd_q52_ctrlr.h"

using namespace ccdctl;
using namespace zqhw;
using qor::sim::ZCommandCcd;

namespace {

// Connects a controller to the simulator for each test, but does not read the firmware version.
// Tests that depend on it call ReadFirmware first. The recorded lines are cleared after set-up, so
// a test sees only the traffic it causes itself.
class Q52 : public ::testing::Test {
protected:
    // The simulator takes its firmware version from the member at this moment. A fatal failure
    // here keeps the test body from running, so tests can use the controller and the device
    // without checking them.
    void SetUp() override {
        SetUpCom();
        sim = std::make_shared<ZCommandCcd>(ZCommandCcd::Model::kQ52, firmware);
        link = std::make_unique<PtyLink>(sim);
        ASSERT_EQ(link->connectResult, S_OK) << ErrorText();
        ctrl = dynamic_cast<CZQCCDQ52Ctrlr*>(link->Controller());
        ASSERT_NE(ctrl, nullptr);
        device = NewFakeCcd(folder.WindowsPath());
        ASSERT_EQ(link->itf->AddControlledDevice(AsUnknown(device)), S_OK);
        // Drops whatever connecting and adding the device put on the line.
        sim->ClearLines();
    }
    // The link is closed before the device is released, because its controller was given that
    // device.
    void TearDown() override {
        link.reset();
        ReleaseFakeCcd(device);
    }
    // Makes the version known to the controller and removes the lines of that query, so that a
    // following Wire() starts empty.
    void ReadFirmware() {
        ASSERT_EQ(link->Run(zq_std_get_firmware_version, nullptr), S_OK) << ErrorText();
        sim->ClearLines();
    }
    // Returns the lines since the last call and forgets them, so two calls in a row give the
    // second an empty list. LinesOf finds nothing afterwards either, while the downloaded planes
    // are kept.
    std::vector<std::string> Wire() {
        auto l = sim->Lines();
        sim->ClearLines();
        return l;
    }

    // Declared ahead of the scope that refers to it, and both ahead of the link, so the manual
    // clock is in place before a connection exists and outlives its scope.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    // Changing this has an effect only on the next SetUp, since the simulator is built from it
    // there.
    std::string firmware = "1.69";
    SupportFolder folder;
    std::shared_ptr<ZCommandCcd> sim;
    std::unique_ptr<PtyLink> link;
    CZQCCDQ52Ctrlr* ctrl = nullptr;
    FakeCcdDevice* device = nullptr;
};

// Runs every command twice, first in the locale the test started with and then with a comma as
// decimal mark, and expects the same lines both times.
TEST_F(Q52, CommandsPutTheirLinesOnTheWire) {
    ReadFirmware();
    struct Case {
        const char* what;
        long cmd;
        std::vector<std::pair<long, CComVariant>> in;
        // The lines in the order they are sent. Units and origins are converted on the way: 1.5 s
        // becomes 1500, area and origin counted from one become 0, and -40.5 C becomes -40.5 +
        // 273.15 = 232.65. A device number that is absent or an empty text is sent as 0.
        std::vector<std::string> wire;
    } cases[] = {
        {"exposure of 1.5 s",
         zq_std_detector_set_exposure_time,
         {{zq_pid_integration_time, CComVariant(1.5)}, {zq_pid_units_default, CComVariant(long(zquSeconds))}},
         {"Z301,0,1500"}},
        {"area 1 at (1,1)",
         zq_std_mcd_define_area,
         {{zq_pid_ccd_area_number, CComVariant(1L)},
          {zq_pid_ccd_area_x_origin, CComVariant(1L)},
          {zq_pid_ccd_area_y_origin, CComVariant(1L)},
          {zq_pid_ccd_area_x_size, CComVariant(1024L)},
          {zq_pid_ccd_area_y_size, CComVariant(256L)},
          {zq_pid_ccd_area_x_bin, CComVariant(1L)},
          {zq_pid_ccd_area_y_bin, CComVariant(256L)}},
         {"Z326,0,0,0,0,1024,256,1,256"}},
        {"trigger per acquisition",
         zq_std_enable_input_trigger,
         {{zq_pid_trig_event_token, CComVariant(long(zqTrigEventPerAcquisition))}},
         {"Z330,0,2"}},
        {"trigger on start",
         zq_std_enable_input_trigger,
         {{zq_pid_trig_event_token, CComVariant(long(zqTrigEventOnStart))}},
         {"Z330,0,1"}},
        {"trigger off", zq_std_disable_input_trigger, {}, {"Z330,0,0"}},
        {"stop closes the shutter",
         zq_std_detector_stop,
         {{zq_pid_device_number, CComVariant(0L)}},
         {"Z314,0", "Z320,0,0"}},
        {"no device field", zq_std_detector_read_gain, {}, {"Z303,0"}},
        {"empty device field", zq_std_detector_read_gain, {{zq_pid_device_number, Text(u"")}}, {"Z303,0"}},
        {"ADC 1 on firmware 1.69",
         zq_std_detector_select_adc,
         {{zq_pid_detector_adc, CComVariant(1L)}},
         {"Z352,0,1", "Z327,0"}},
        {"flush count as asked",
         zq_std_detector_set_number_of_flushes,
         {{zq_pid_num_flushes, CComVariant(7L)}},
         {"Z305,0,7"}},
        {"set point of -40.5 C",
         zq_std_detector_set_temperature_set_point,
         {{zq_pid_temperature, CComVariant(-40.5)}},
         {"Z307,0,232.65"}},
    };
    // Each case reads the wire, which also empties it, so a line too many is charged to the
    // command that sent it.
    for (const Case& c : cases) {
        auto in = NewList();
        for (auto& [id, v] : c.in)
            AddParam(in, id, v);
        EXPECT_EQ(link->Run(c.cmd, in), S_OK) << c.what << ": " << ErrorText();
        EXPECT_EQ(Wire(), c.wire) << c.what;
    }
    // A comma decimal mark in the user's locale changes none of them.
    std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // A null name only asks for the current setting. The answer is copied because a later call may
    // overwrite the text it points to.
    const char* cLocale = std::setlocale(LC_NUMERIC, nullptr);
    std::string savedC = cLocale ? cLocale : "C";
    // Takes the first of these locales that the system has installed. If there is none, only the
    // C++ side runs with a comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) break;
    for (const Case& c : cases) {
        auto in = NewList();
        for (auto& [id, v] : c.in)
            AddParam(in, id, v);
        link->Run(c.cmd, in);
        // The lines alone are compared here; the result codes were checked in the first pass.
        EXPECT_EQ(Wire(), c.wire) << c.what << " (comma locale)";
    }
    // Both locales belong to the whole process and would carry over into later tests. The loop
    // above uses EXPECT, so a mismatch does not return before they are restored.
    std::setlocale(LC_NUMERIC, savedC.c_str());
    std::locale::global(old);
}

TEST_F(Q52, TheAdcIsSelectedOnlyAfterFirmware168) {
    firmware = "1.68";
    // The fixture was already connected with the default version, so it is taken down and set up
    // again by hand. The test framework's own TearDown later matches this second SetUp.
    TearDown();
    SetUp();
    ReadFirmware();
    EXPECT_EQ(link->Run(zq_std_detector_select_adc, List({{zq_pid_detector_adc, CComVariant(1L)}})), S_OK);
    EXPECT_TRUE(Wire().empty());
    EXPECT_EQ(ctrl->CurrentAdc(), 0);
    // The ADC list offers the 14-bit converter only on newer firmware.
    auto out = NewList();
    // The list is walked with a first call and then next calls, all filling the same output list.
    // The end is marked by the value -1 together with the text "End Of List".
    link->Run(zq_std_mcd_get_first_available_adc, nullptr, out);
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "16 Bit");
    link->Run(zq_std_mcd_get_next_available_adc, nullptr, out);
    EXPECT_EQ(ParamLong(out, zq_pid_value_token), -1);
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "End Of List");
}

TEST_F(Q52, GainAndAdcListsEndWithEndOfList) {
    ReadFirmware();
    auto out = NewList();
    std::vector<std::pair<long, std::string>> gains;
    link->Run(zq_std_detector_get_first_available_gain, nullptr, out);
    // Stops at the end marker -1. The limit of 10 keeps a list that never ends from hanging the
    // test.
    for (int i = 0; i < 10 && ParamLong(out, zq_pid_value_token) != -1; ++i) {
        gains.emplace_back(ParamLong(out, zq_pid_value_token), ParamText(out, zq_pid_short_description));
        link->Run(zq_std_detector_get_next_available_gain, nullptr, out);
    }
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "End Of List");
    EXPECT_EQ(gains,
              (std::vector<std::pair<long, std::string>>{{1, "1x"}, {2, "3x"}, {3, "6x"}, {4, "12x"}}));
    // The first entry is only stepped over here; the point is the second one, which exists on this
    // firmware, and the end after it.
    link->Run(zq_std_mcd_get_first_available_adc, nullptr, out);
    link->Run(zq_std_mcd_get_next_available_adc, nullptr, out);
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "14 Bit*");
    link->Run(zq_std_mcd_get_next_available_adc, nullptr, out);
    EXPECT_EQ(ParamLong(out, zq_pid_value_token), -1);
    EXPECT_EQ(ParamText(out, zq_pid_long_description), "End Of List");
}

// A table name is a prefix, the bits of the converter and a two-digit gain: converter 1 with gain
// 3 gives 1403, and converter 0 with gain 2 gives 1602. The order of the eight names matters,
// because it decides the address each table is loaded to.
TEST_F(Q52, TableFilesFollowAdcAndGain) {
    folder.WriteQ52Tables("1403", 4);
    folder.WriteQ52Tables("1401", 4);
    ctrl->SetConfigPath(folder.WindowsPath());
    EXPECT_EQ(ctrl->FillTableFileList(1, 3), 1);
    std::vector<std::string> names;
    for (auto& f : ctrl->TableFiles())
        names.push_back(std::filesystem::path(f).filename().string());
    EXPECT_EQ(names,
              (std::vector<std::string>{"stid1403.tab", "serw1403.tab", "serc1403.tab", "serb1403.tab",
                                        "part1403.tab", "bcon1403.tab", "econ1403.tab", "nidl1403.tab"}));
    // Gain 7 is not among the offered gains 1 to 4, and the tables of gain 01 are used in its
    // place.
    EXPECT_EQ(ctrl->FillTableFileList(1, 7), 1);
    EXPECT_EQ(std::filesystem::path(ctrl->TableFiles()[0]).filename().string(), "stid1401.tab");
    // A missing file: the list stops there and a gain change downloads nothing.
    folder.WriteQ52Tables("1602", 4);
    // "serc" is the third name of the list, so the two before it remain and the return value
    // becomes 0.
    folder.Remove("serc1602.tab");
    EXPECT_EQ(ctrl->FillTableFileList(0, 2), 0);
    EXPECT_EQ(ctrl->TableFiles().size(), 2u);
    // The gain command itself is still sent and succeeds, but without a complete set of tables the
    // current gain stays at 1.
    EXPECT_EQ(link->Run(zq_std_detector_set_gain, List({{zq_pid_gain, CComVariant(2L)}})), S_OK);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"Z302,0,2"}));
    EXPECT_TRUE(sim->Planes().empty());
    EXPECT_EQ(ctrl->CurrentGain(), 1);
}

// Every table entry is a 32-bit number whose four bytes go to four separate memories, one transfer
// each. Eight files with four planes make 32 transfers.
TEST_F(Q52, TablesAreDownloadedPlaneByPlane) {
    folder.WriteQ52Tables("1602", 3);
    ctrl->SetConfigPath(folder.WindowsPath());
    ASSERT_EQ(link->Run(zq_std_detector_set_gain, List({{zq_pid_gain, CComVariant(2L)}})), S_OK);
    EXPECT_EQ(ctrl->CurrentGain(), 2);
    auto planes = sim->Planes();
    ASSERT_EQ(planes.size(), 32u);
    for (long file = 0; file < 8; ++file) {
        // Each file has its own block of 1024 addresses: file 0 starts at 53248, file 1 at 54272,
        // file 2 at 55296.
        const long address = 53248 + 1024 * file;
        for (long p = 0; p < 4; ++p) {
            std::string want;
            for (uint32_t i = 0; i < 3; ++i) {
                // Plane p takes byte p of each entry, counted from the lowest. The first file's
                // entries begin with 0x01020304 and grow by one in every byte, so its plane 0
                // holds 4, 5, 6 and its plane 3 holds 1, 2, 3.
                uint32_t v = 0x01020304u * static_cast<uint32_t>(file + 1) + i * 0x01010101u;
                want.push_back(static_cast<char>((v >> (8 * p)) & 0xFF));
            }
            // A pair that was not downloaded gives an empty string here and fails the comparison.
            const std::string got = planes[std::make_pair(p, address)];
            EXPECT_EQ(got, want) << "file " << file << " plane " << p;
        }
    }
    auto lines = sim->LinesOf("Z340");
    ASSERT_EQ(lines.size(), 32u);
    // Lines are numbered file times four plus plane, so index 2 is plane 2 of the first file and
    // index 4 is plane 0 of the second. The last field is the number of entries.
    EXPECT_EQ(lines[2], "Z340,0,2,53248,3");
    EXPECT_EQ(lines[4], "Z340,0,0,54272,3");
    EXPECT_EQ(lines[8], "Z340,0,0,55296,3");
}

TEST_F(Q52, ABrokenTableFileIsNotDownloaded) {
    folder.WriteQ52Tables("1602", 3);
    // The first line announces five entries and only two follow.
    folder.Write("part1602.tab", "00000005\r\n00000001\r\n00000002\r\n"); // ends before its count
    ctrl->SetConfigPath(folder.WindowsPath());
    // Building the list succeeds because the file exists. Its contents are the concern of
    // LoadTables, which then fails.
    ASSERT_EQ(ctrl->FillTableFileList(0, 2), 1);
    EXPECT_EQ(ctrl->LoadTables(), E_FAIL);
    // "part" is the fifth name, so its block would start at 53248 + 4096 = 57344. Not even its
    // first plane may arrive, which means the file has to be found complete before any of it is
    // sent.
    const long broken = 53248 + 4 * 1024;
    for (auto& [key, bytes] : sim->Planes())
        EXPECT_LT(key.second, broken) << "no plane of the broken file or after it";
}

TEST_F(Q52, CcdLoadValuesDescribeTheChip) {
    // value 8 of 3 is used as 5; the chip description is sent after clearing two memories.
    folder.WriteCcdLoad({2, 1024, 256, 4, 5, 6, 7, 3, -90, 20, 10, 100000, 1, 4, 26, 27, 0, 0, 0, 0});
    ctrl->SetConfigPath(folder.WindowsPath());
    ASSERT_EQ(ctrl->DownloadChipInfo(), S_OK);
    EXPECT_EQ(ctrl->CcdLoadValue(8), 5);
    auto wire = Wire();
    ASSERT_EQ(wire.size(), 3u);
    EXPECT_EQ(wire[0], "Z340,0,6,53248,8192");
    EXPECT_EQ(wire[1], "Z340,0,7,53248,8192");
    // The first 16 values go out in file order, followed by two computed totals: 256 + 6 + 7 = 269
    // parallel pixels and 1024 + 4 + 5 = 1033 serial pixels.
    EXPECT_EQ(wire[2], "Z328,0,2,1024,256,4,5,6,7,5,-90,20,10,100000,1,4,26,27,269,1033");
    auto planes = sim->Planes();
    // The two memories are filled with different bytes, 0x00 in plane 6 and 0x80 in plane 7, over
    // the whole 8192 bytes.
    EXPECT_EQ(planes[std::make_pair(6L, 53248L)], std::string(8192, '\0'));
    EXPECT_EQ(planes[std::make_pair(7L, 53248L)], std::string(8192, '\x80'));
    // The chip information is read once and answered from the kept description.
    auto out = NewList();
    ASSERT_EQ(link->Run(zq_std_mcd_read_chip_info, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_ccd_activeX_pixels), 1024);
    EXPECT_EQ(ParamLong(out, zq_pid_ccd_parallel_pixels), 269);
    EXPECT_EQ(ParamLong(out, zq_pid_ccd_serial_pixels), 1033);
    EXPECT_EQ(ParamLong(out, zq_pid_max_shutter), 100000);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"Z310,0"}));
    auto again = NewList();
    ASSERT_EQ(link->Run(zq_std_mcd_read_chip_info, nullptr, again), S_OK);
    EXPECT_TRUE(Wire().empty());
    EXPECT_EQ(ParamLong(again, zq_pid_ccd_vertical_pixel_spacing), 27);
}

// The eighth value is exchanged between 3 and 5 in both directions, and 4 passes unchanged.
TEST_F(Q52, CcdLoadSwapsReadoutLocationsAndReadsBadPixels) {
    struct Case {
        long v8, want;
    } cases[] = {{3, 5}, {5, 3}, {4, 4}};
    ctrl->SetConfigPath(folder.WindowsPath());
    for (auto c : cases) {
        // Value 20 is 2 for the two lines after the values. Together they hold three pairs, so a
        // line may carry more than one, text after a semicolon is ignored, and extra blanks do not
        // matter.
        folder.WriteCcdLoad({1, 1024, 256, 0, 0, 0, 0, c.v8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 2},
                            {"10 20 ; first", "  30 40  50 60"});
        ASSERT_EQ(ctrl->ReadCCDLoadFile(), S_OK);
        EXPECT_EQ(ctrl->CcdLoadValue(8), c.want);
    }
    // The file was read three times, yet each pair appears once: a new reading replaces the list
    // and does not add to it.
    EXPECT_EQ(ctrl->BadPixels(), (std::vector<std::pair<long, long>>{{10, 20}, {30, 40}, {50, 60}}));
    folder.Remove("CCDLOAD.INI");
    // Without the file the reading fails, even though earlier readings succeeded.
    EXPECT_EQ(ctrl->ReadCCDLoadFile(), E_FAIL);
}

// Converter 0 and gain 1 are in force at the start, hence the 1601 tables. This test passes on the
// folder's path only through the device made in SetUp.
TEST_F(Q52, InitialisationLoadsTablesAndTheChipOnce) {
    folder.WriteQ52Tables("1601", 2);
    folder.WriteCcdLoad({1, 1024, 256, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(link->Run(zq_std_init, List({{zq_pid_device_number, CComVariant(0L)}})), S_OK) << ErrorText();
    auto wire = Wire();
    // Guards the two lines below, since front and back of an empty list are undefined.
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.front(), "Z300,0");
    EXPECT_EQ(wire.back().substr(0, 7), "Z328,0,");
    EXPECT_EQ(sim->LinesOf("Z340").size(), 0u); // cleared by Wire()
    // Eight tables of four planes, plus the two memories filled before the chip description is
    // sent.
    EXPECT_EQ(sim->Planes().size(), 8u * 4 + 2);
    // A second initialisation without force re-reads the gain only.
    ASSERT_EQ(link->Run(zq_std_init, List({{zq_pid_force_init, CComVariant(false)}})), S_OK);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"Z303,0"}));
}

// The device supplies the unit converter. When it has none, the command fails before anything
// reaches the line, even for a time already given in milliseconds.
TEST_F(Q52, ExposureWithoutConverterIsRefused) {
    SetHasConverter(device, false);
    auto in = List({{zq_pid_integration_time, CComVariant(100.0)},
                    {zq_pid_units_default, CComVariant(long(zquMilliseconds))}});
    EXPECT_EQ(link->Run(zq_std_detector_set_exposure_time, in), E_POINTER);
    EXPECT_NE(ErrorText().find("Converter NULL"), std::string::npos) << ErrorText();
    EXPECT_TRUE(Wire().empty());
}

TEST_F(Q52, TemperatureAnswersInTheDeviceUnits) {
    auto out = NewList();
    ASSERT_EQ(link->Run(zq_std_detector_read_temperature_set_point, nullptr, out), S_OK);
    // The simulator's set point is 240 K, which has to come back as -33.15 C. The tolerance only
    // covers floating-point rounding.
    EXPECT_NEAR(ParamDouble(out, zq_pid_temperature), 240 - 273.15, 1e-9);
}

// The acquisition count sizes a data object per acquisition and area: a count past the series
// limit is refused and the count stays.
TEST_F(Q52, AnAcquisitionCountPastTheSeriesLimitIsRefused) {
    ReadFirmware();
    // The cases build on each other: 3 is accepted first, so both refused requests must leave 3 in
    // place. The last one shows that 65535 itself is still allowed.
    struct Case {
        long requested;
        HRESULT hr;
        long count;
    } cases[] = {{3, S_OK, 3}, {65536, E_INVALIDARG, 3}, {2000000000, E_INVALIDARG, 3}, {65535, S_OK, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(link->Run(zq_std_detector_set_multiacq_count,
                            List({{zq_pid_parameter_value, CComVariant(c.requested)}})),
                  c.hr);
        if (FAILED(c.hr)) {
            EXPECT_NE(ErrorText().find("Acquisition count out of range"), std::string::npos) << ErrorText();
        }
        EXPECT_EQ(ctrl->SmartScan().acqCount, c.count);
    }
}

// A timed series (total time / interval + 1 acquisitions) past the series limit is refused where
// it would make a data object per acquisition for the area.
TEST_F(Q52, AnAreaOfATimedSeriesPastTheSeriesLimitIsRefused) {
    ReadFirmware();
    auto area = List({{zq_pid_ccd_area_number, CComVariant(1L)},
                      {zq_pid_ccd_area_x_origin, CComVariant(1L)},
                      {zq_pid_ccd_area_y_origin, CComVariant(1L)},
                      {zq_pid_ccd_area_x_size, CComVariant(4L)},
                      {zq_pid_ccd_area_y_size, CComVariant(1L)},
                      {zq_pid_ccd_area_x_bin, CComVariant(1L)},
                      {zq_pid_ccd_area_y_bin, CComVariant(1L)}});
    // With an interval of 1 the count is the total time plus one: 2 gives 3 acquisitions, and
    // 65535 gives 65536, one past the limit.
    struct Case {
        long totalTime;
        long acquisitions;
        HRESULT hr;
    } cases[] = {{2, 3, S_OK}, {2000000000, 2000000001, E_INVALIDARG}, {65535, 65536, E_INVALIDARG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totalTime);
        // A reference to the controller's own state. Writing to it sets up the series without the
        // command that checks the count, so the area definition is the place where the limit must
        // hold.
        CZQSmartScanState& s = ctrl->SmartScan();
        s.timeInterval = 1;
        s.totalTime = c.totalTime;
        s.ComputeAcqCount();
        // The computed count is neither limited nor refused at this stage, which is what the area
        // definition relies on to see it.
        ASSERT_EQ(s.acqCount, c.acquisitions);
        EXPECT_EQ(link->Run(zq_std_mcd_define_area, area), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_NE(ErrorText().find("Acquisition count out of range"), std::string::npos) << ErrorText();
        }
    }
}

// The kinds of failure stay distinguishable: the answers b and e give kConfirmError, an unknown
// character gives E_FAIL, and silence gives 0x800705B4, the Windows timeout error as an HRESULT.
TEST_F(Q52, AControllerThatRefusesOrFailsIsAnError) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        HRESULT want;
    } cases[] = {
        {"busy", [&] { sim->SetConfirm("Z303", 'b'); }, kConfirmError},
        {"error", [&] { sim->SetConfirm("Z303", 'e'); }, kConfirmError},
        {"garbage", [&] { sim->SetConfirm("Z303", '#'); }, E_FAIL},
        {"silent", [&] { link->Device().SetFault(qor::sim::Fault::kSilent); },
         static_cast<HRESULT>(0x800705B4)},
    };
    for (auto& c : cases) {
        c.fault();
        auto out = NewList();
        EXPECT_EQ(link->Run(zq_std_detector_read_gain, nullptr, out), c.want) << c.what;
        // A failed query must not leave a gain in the output, or a caller could take it for a
        // reading.
        EXPECT_EQ(ParamText(out, zq_pid_gain), "") << c.what;
        // Puts the normal confirmation back and removes the fault, since all cases share one
        // connection and the next one must fail for its own reason.
        sim->SetConfirm("Z303", 'o');
        link->Device().SetFault(qor::sim::Fault::kNone);
        link->Run(zq_std_pass_thru_set_read_tc, nullptr); // nothing: keeps the link in step
        // Discards bytes still waiting from the failed exchange.
        ctrl->Comm().FlushInput();
    }
}

// An area that holds no pixel is refused before the controller is told of it.
TEST_F(Q52, AnAreaWithoutPixelsIsRefusedBeforeItIsSent) {
    struct Case {
        const char* what;
        // Each case spoils one number of an otherwise usable area. Binning past the size counts as
        // well: 4 pixels in bins of 8 give 4 / 8 = 0 columns.
        long xSize, ySize, xBin, yBin;
    } cases[] = {
        {"no width", 0, 256, 1, 256},
        {"no height", 1024, 0, 1, 1},
        {"negative width", -4, 256, 1, 1},
        {"negative binning", 1024, 256, -1, 1},
        {"binning past the size", 4, 256, 8, 1},
    };
    for (const Case& c : cases) {
        auto in = NewList();
        AddParam(in, zq_pid_ccd_area_number, CComVariant(1L));
        AddParam(in, zq_pid_ccd_area_x_origin, CComVariant(1L));
        AddParam(in, zq_pid_ccd_area_y_origin, CComVariant(1L));
        AddParam(in, zq_pid_ccd_area_x_size, CComVariant(c.xSize));
        AddParam(in, zq_pid_ccd_area_y_size, CComVariant(c.ySize));
        AddParam(in, zq_pid_ccd_area_x_bin, CComVariant(c.xBin));
        AddParam(in, zq_pid_ccd_area_y_bin, CComVariant(c.yBin));
        EXPECT_EQ(link->Run(zq_std_mcd_define_area, in), E_INVALIDARG) << c.what;
        // The refusal has to come before the definition is sent, otherwise controller and driver
        // would hold different areas.
        EXPECT_EQ(Wire(), std::vector<std::string>{}) << c.what;
    }
}

// The device number and the shutter's state go onto the line as whole numbers: anything else is
// refused before a byte is sent (a text would even become more of the command).
TEST_F(Q52, ADeviceNumberOrShutterStateThatIsNoWholeNumberIsRefusedBeforeItIsSent) {
    // What counts is the value and not its type: 0.0 and the text "0" are accepted as device 0.
    // 2147483648 is whole but one more than a signed 32-bit number can hold, and the text with a
    // comma would add a field to the line.
    struct Case {
        const char* what;
        long id;
        CComVariant value;
        bool taken;
    };
    const Case cases[] = {
        {"device 1e300", zq_pid_device_number, CComVariant(1e300), false},
        {"device 2.5", zq_pid_device_number, CComVariant(2.5), false},
        {"device 2^31", zq_pid_device_number, CComVariant(2147483648.0), false},
        {"device text with a command", zq_pid_device_number, Text(u"0,Z300"), false},
        {"shutter 1e300", zq_pid_shutter_flag, CComVariant(1e300), false},
        {"shutter 0.5", zq_pid_shutter_flag, CComVariant(0.5f), false},
        {"device 0 as a number", zq_pid_device_number, CComVariant(0.0), true},
        {"device 0 as a text", zq_pid_device_number, Text(u"0"), true},
        {"shutter 1", zq_pid_shutter_flag, CComVariant(1L), true},
    };
    for (const Case& c : cases) {
        // Empties the record first, so that a line left by the case before is not counted for this
        // one.
        Wire();
        auto in = NewList();
        AddParam(in, c.id, c.value);
        // Device cases also need a valid shutter state, so that the device number is the only
        // thing that can be refused. Shutter cases bring their own value and must not get a
        // second.
        if (c.id != zq_pid_shutter_flag) AddParam(in, zq_pid_shutter_flag, CComVariant(1L));
        const HRESULT hr = link->Run(zq_std_set_shutter, in);
        if (c.taken) {
            EXPECT_EQ(hr, S_OK) << c.what << ": " << ErrorText();
            // An accepted value leads to exactly one line.
            EXPECT_EQ(Wire().size(), 1u) << c.what;
        } else {
            EXPECT_EQ(hr, E_INVALIDARG) << c.what;
            EXPECT_EQ(Wire(), std::vector<std::string>{}) << c.what;
        }
    }
}

// The rest of a reply nobody read (a data transfer answered with more than was asked for) is not
// taken for the next command's confirmation.
TEST_F(Q52, WhatAnEarlierReplyLeftOnTheLineIsNotTheNextConfirmation) {
    // The length is given explicitly because a string made from the literal alone would end at its
    // first zero byte and be empty.
    sim->SetReply("Z317", std::string("\0\0", 2));
    ASSERT_EQ(link->Run(zq_std_detector_reset_data, nullptr), S_OK) << ErrorText();
    auto out = NewList();
    // The query must skip the leftover byte and find its own confirmation. Taking the zero byte
    // for the answer would make it fail and leave each later reply one step behind.
    EXPECT_EQ(link->Run(zq_std_detector_read_gain, nullptr, out), S_OK) << ErrorText();
    EXPECT_EQ(Wire(), (std::vector<std::string>{"Z317,0", "Z303,0"}));
}

} // namespace
