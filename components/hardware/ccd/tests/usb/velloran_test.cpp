// The Velloran USB CCD controller on a simulated camera: initialisation with state files, the
// request layouts, the read-out transfers, multi-acquisitions, row reversal and faulty cameras.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "qor/os/clock.h"
#include "support.h"
#include "usb_support.h"
#include "usbcam_sim.h"
#include "zqhw/ccd/velloran.h"
#include "zqhw/trace.h"

namespace {

using qor::io::usb::SimTransfer;
using qor::sim::usbcam::VelloranCamera;

// Builds the text of a state file: a "Block 5" header line, then n consecutive 32-bit words from
// `first`, each as eight hex digits on its own CRLF line. HexWords(3, 0x11223344) gives 11223344,
// 11223345 and 11223346. A line is ten characters plus the terminator, which fits the 16-byte
// buffer.
std::string HexWords(int n, uint32_t first) {
    std::string s = "Block 5\r\n";
    char t[16];
    for (int i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, "%08X\r\n", first + i);
        s += t;
    }
    return s;
}

// Test fixture that puts a simulated camera on a simulated bus and a controller in front of it.
// SetUp makes the camera but does not connect, so a test can write state files or change the
// camera's answers before it calls Connect and then runs zq_std_init.
class Velloran : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this object, so TearDown has to remove it before the fixture is
        // destroyed. It keeps the frequency of each beep and drops the second argument.
        zqhw::SetBeepSink([this](uint32_t hz, uint32_t) { beeps.push_back(hz); });
        camera = std::make_unique<VelloranCamera>(bus, 0, 7);
    }
    // Returns void because the ASSERT macros need it. A failed ASSERT leaves this function but not
    // the calling test, which then runs on with whatever was set up so far.
    void Connect() {
        ctl = std::make_unique<usbcam::UsbController>(7, 0L);
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
        device = ccdctl::NewFakeCcd(folder.WindowsPath());
        ASSERT_EQ(ctl->itf->AddControlledDevice(ccdctl::AsUnknown(device)), S_OK);
    }
    void TearDown() override {
        // The controller goes first because it was handed the fake device in Connect; the device
        // is released after it. A test that never connected has a null device.
        ctl.reset();
        if (device) ccdctl::ReleaseFakeCcd(device);
        zqhw::SetBeepSink(nullptr);
    }
    CZQVelloran* Ctrl() { return dynamic_cast<CZQVelloran*>(ctl->Controller()); }
    // Defines the acquisition format and then the areas, numbered from 1. The six values of an
    // area are x origin, y origin, x size, y size, x bin and y bin, with origins counted from 1.
    // `expect` is the answer wanted for each area definition, not for the format command before
    // them.
    void Areas(std::initializer_list<std::array<long, 6>> areas, HRESULT expect = S_OK) {
        ASSERT_EQ(ctl->Run(zq_std_mcd_define_acq_format,
                           ccdctl::List({{zq_pid_acq_format, CComVariant(1L)},
                                         {zq_pid_ccd_num_areas, CComVariant(long(areas.size()))}})),
                  S_OK);
        long n = 1;
        for (const auto& a : areas) {
            // n++ advances once per area, since gtest evaluates each macro argument exactly once.
            EXPECT_EQ(
                ctl->Run(zq_std_mcd_define_area, ccdctl::List({{zq_pid_ccd_area_number, CComVariant(n++)},
                                                               {zq_pid_ccd_area_x_origin, CComVariant(a[0])},
                                                               {zq_pid_ccd_area_y_origin, CComVariant(a[1])},
                                                               {zq_pid_ccd_area_x_size, CComVariant(a[2])},
                                                               {zq_pid_ccd_area_y_size, CComVariant(a[3])},
                                                               {zq_pid_ccd_area_x_bin, CComVariant(a[4])},
                                                               {zq_pid_ccd_area_y_bin, CComVariant(a[5])}})),
                expect);
        }
        // Asks the camera for the data size that goes with the new areas, so that a following
        // Ready works with current sizes. The result is not checked here.
        ctl->Run(zq_std_detector_get_data_size);
    }
    // Hands the result back instead of asserting it, because GarbageSizesAreRefused expects a
    // failure code from this call.
    HRESULT Ready() {
        auto out = ccdctl::NewList();
        return ctl->Run(zq_std_detector_ready_for_acquisition, nullptr, out);
    }
    // Start and result; the results object.
    CComPtr<IZQResultsProvider> Acquire(HRESULT* result = nullptr, bool start = true) {
        // With `start` false no start command is given: for the later sets of a running
        // multi-acquisition, or when the test has sent the start itself.
        if (start) {
            EXPECT_EQ(
                ctl->Run(zq_std_detector_start, ccdctl::List({{zq_pid_shutter_flag, CComVariant(true)}})),
                S_OK)
                << ccdctl::ErrorText();
        }
        auto results = ccdctl::NewResults();
        const HRESULT hr = ctl->Run(zq_std_detector_get_result,
                                    ccdctl::List({{zq_pid_detector_result, CComVariant(results.p)}}));
        // A caller that passes `result` judges the outcome itself, as the tests with a faulty
        // camera do; without it a failure is reported here.
        if (result)
            *result = hr;
        else
            EXPECT_EQ(hr, S_OK) << ccdctl::ErrorText();
        return results;
    }
    // The lengths of the bulk reads on record, in order. The log grows until ClearTransfers, so a
    // test clears it just before the acquisition it measures.
    std::vector<uint32_t> BulkLengths() {
        std::vector<uint32_t> v;
        for (const auto& t : bus.driver().Transfers())
            if (t.kind == SimTransfer::Kind::kBulkRead) v.push_back(t.length);
        return v;
    }

    // Members are destroyed in reverse order, so the camera goes before the bus it was built on.
    qor::sim::UsbBus bus;
    std::unique_ptr<VelloranCamera> camera;
    ccdctl::SupportFolder folder;
    std::unique_ptr<usbcam::UsbController> ctl;
    // A plain pointer with no automatic release: TearDown hands it to ReleaseFakeCcd.
    ccdctl::FakeCcdDevice* device = nullptr;
    std::vector<uint32_t> beeps;
};

TEST_F(Velloran, InitialisationSendsTheStateFiles) {
    folder.Write("spix0012.st", HexWords(3, 0x11223344));
    folder.Write("SERC0003.st", HexWords(128, 0x100));
    folder.Write("pard0004.st", HexWords(129, 0x200)); // too long: refused
    folder.Write("other0005.st", HexWords(2, 0x300));  // no known prefix
    folder.Write("spix0006.txt", HexWords(2, 0x400));  // not a state file
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    // Of the five files two reach the camera: one has 129 words, one more than the 128 accepted
    // from SERC0003.st, one has an unknown prefix and one has another extension.
    ASSERT_EQ(camera->stateBlocks.size(), 2u);
    // SERC0003.st: table 3, block 5; 128 words.
    EXPECT_EQ(camera->stateBlocks[0].first, 0x35);
    EXPECT_EQ(camera->stateBlocks[0].second.size(), 512u);
    // The number in the file name is the table and sits in the high four bits, the block in the
    // low four: spix0012.st with "Block 5" gives 12 and 5, so 0xC5.
    EXPECT_EQ(camera->stateBlocks[1].first, 0xC5);
    // Each word travels low byte first, so 0x11223344 is sent as 44 33 22 11.
    EXPECT_EQ(camera->stateBlocks[1].second,
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x45, 0x33, 0x22, 0x11, 0x46, 0x33, 0x22, 0x11}));
    for (const auto& t : usbcam::Vendor(bus.driver().Transfers(), 0xB5))
        EXPECT_EQ(t.block.index, 1);
    EXPECT_EQ(camera->parameter116, 0.f); // the camera's request was answered
    // Firmware text and number, driver 1.2: no beeps.
    auto out = ccdctl::NewList();
    ctl->Run(zq_std_get_firmware_version, nullptr, out);
    EXPECT_EQ(ccdctl::ParamText(out, zq_pid_firmware_version), "VELLORAN V1.02");
    EXPECT_DOUBLE_EQ(Ctrl()->FirmwareVersionNumber(), 1.02);
    EXPECT_DOUBLE_EQ(Ctrl()->DriverVersion(), 1.2);
    EXPECT_TRUE(beeps.empty());
    EXPECT_TRUE(Ctrl()->PostReadThreadRunning());
    // A second initialisation: the camera no longer asks for state files; one post-read thread.
    bus.driver().ClearTransfers();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    EXPECT_TRUE(usbcam::Vendor(bus.driver().Transfers(), 0xB5).empty());
    // Three entries against two blocks sent: the list also holds pard0004.st, whose prefix is
    // known but whose length was refused.
    EXPECT_EQ(Ctrl()->TableFiles().size(), 3u); // the list of the first initialisation
}

TEST_F(Velloran, RequestLayouts) {
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    bus.driver().ClearTransfers();
    Areas({{1, 1, 1024, 1, 1, 1}});
    auto areas = usbcam::Vendor(bus.driver().Transfers(), 0xB0);
    ASSERT_GE(areas.size(), 2u);
    EXPECT_EQ(areas[1].block.index, 43);
    EXPECT_EQ(areas[1].block.value, 0);
    // Six 16-bit words, low byte first: both origins go from 1 to 0, the x size 1024 (0x0400) is
    // sent as 0, 4, and the y size and both bins are 1.
    EXPECT_EQ(areas[1].data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 4, 1, 0, 1, 0, 1, 0}));
    // Exposure: 1.5 s in seconds is 1500 ms in the value and as 32 bits; beyond 16 bits refused.
    const struct {
        double value;
        long units;
        HRESULT hr;
        uint16_t sent;
    } cases[] = {{1.5, zquSeconds, S_OK, 1500},
                 {65535, zquMilliseconds, S_OK, 65535},
                 {70, zquSeconds, E_INVALIDARG, 65535}};
    // The order of the cases matters. 70 s is 70000 ms, above 65535, so it is refused and the
    // camera must still hold the 65535 of the case before.
    for (const auto& c : cases) {
        bus.driver().ClearTransfers();
        EXPECT_EQ(ctl->Run(zq_std_detector_set_exposure_time,
                           ccdctl::List({{zq_pid_integration_time, CComVariant(c.value)},
                                         {zq_pid_units_default, CComVariant(c.units)},
                                         {zq_pid_device_number, CComVariant(0L)}})),
                  c.hr)
            << c.value;
        EXPECT_EQ(camera->exposureMs, c.sent) << c.value;
        const auto sent = usbcam::Vendor(bus.driver().Transfers());
        if (c.hr == S_OK) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].block.index, 21);
            // The 32-bit form has its upper half zero; 1500 is 0x05DC and is sent as DC 05 00 00.
            EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{uint8_t(c.sent), uint8_t(c.sent >> 8), 0, 0}));
        } else {
            // A refused exposure must not send any vendor request.
            EXPECT_TRUE(sent.empty());
        }
    }
    // Controller-specific parameter 116 = 0: request 0xB4, index 4, value 116, four zero bytes.
    bus.driver().ClearTransfers();
    ctl->Run(
        zq_std_set_controller_specific_parameter,
        ccdctl::List({{zq_pid_value_token, CComVariant(116L)}, {zq_pid_parameter_value, CComVariant(0.0)}}));
    const auto p = usbcam::Vendor(bus.driver().Transfers(), 0xB4);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].block.index, 4);
    EXPECT_EQ(p[0].block.value, 116);
    EXPECT_EQ(p[0].data, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(Velloran, ReadOutTransfers) {
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    const struct {
        size_t points; // data points plus one = points + 1
        // The reads are whole 512-byte packets, at most 2096640 bytes (4095 packets) each. 1339
        // points make 1340 words or 2680 bytes: five packets (2560), then one more for the last
        // 120 bytes. 1048319 points fill the largest read exactly, and one point more needs a
        // second read for 2 bytes.
        std::vector<uint32_t> reads;
    } cases[] = {{1339, {2560, 512}}, {1048319, {2096640}}, {1048320, {2096640, 512}}};
    for (const auto& c : cases) {
        camera->reportedPoints = c.points;
        Areas({{1, 1, 1024, 1, 1, 1}});
        ASSERT_EQ(Ready(), S_OK);
        // The 512 bytes on top leave room for the last read, which asks for a full packet even
        // when less is left: 2680 bytes of data are fetched with 3072 bytes of reads.
        EXPECT_EQ(Ctrl()->DataBufferBytes(), (c.points + 1) * 2 + 512);
        bus.driver().ClearTransfers();
        auto results = Acquire();
        EXPECT_EQ(BulkLengths(), c.reads) << c.points;
        // The area gets its 1024 points however many words the camera reported and sent.
        EXPECT_EQ(ccdctl::DataOf(results, "0001:AREA1:1").size(), 1024u);
    }
}

TEST_F(Velloran, FramesAreCutOutOfTheStreamAndEachIsNew) {
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    // Two extra words now lead each row in the stream and must not show up in the areas' data.
    camera->extraWords = 2;
    // Binning divides the sizes: area 2 is 6 by 4 with bins of 2, which gives 2 rows of 3 points.
    Areas({{1, 1, 4, 2, 1, 1}, {3, 1, 6, 4, 2, 2}});
    ASSERT_EQ(ctl->Run(zq_std_detector_select_adc, ccdctl::List({{zq_pid_detector_adc, CComVariant(0L)}})),
              S_OK);
    std::vector<int32_t> previous;
    for (int frame = 1; frame <= 2; ++frame) {
        ASSERT_EQ(Ready(), S_OK);
        auto results = Acquire();
        const auto stream = camera->Stream(camera->Starts());
        const auto a1 = ccdctl::DataOf(results, "0001:AREA1:1");
        const auto a2 = ccdctl::DataOf(results, "0002:AREA2:1");
        // Area 1: 2 rows of (2 + 4) words; area 2: 2 rows of (2 + 3) words after them.
        const std::vector<int32_t> want1 = {stream[2], stream[3], stream[4],  stream[5],
                                            stream[8], stream[9], stream[10], stream[11]};
        // Area 1 takes 2 x 6 = 12 words, so area 2 starts at word 12. Its first row has data from
        // 14, after the two extra words, and its second from 19, five words further on.
        const std::vector<int32_t> want2 = {stream[14], stream[15], stream[16],
                                            stream[19], stream[20], stream[21]};
        EXPECT_EQ(a1, want1);
        EXPECT_EQ(a2, want2);
        // In the first round `previous` is empty and this holds trivially; the second round shows
        // that the data is not the first frame again.
        EXPECT_NE(a1, previous);
        previous = a1;
    }
}

TEST_F(Velloran, MultiAcquisitionReturnsOneSetPerResult) {
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    Areas({{1, 1, 8, 1, 1, 1}});
    // The count has to be set before Ready, which prepares the acquisition with it.
    Ctrl()->SmartScan().acqCount = 3;
    ASSERT_EQ(Ready(), S_OK);
    bus.driver().ClearTransfers();
    std::vector<std::vector<int32_t>> sets;
    for (int i = 1; i <= 3; ++i) {
        // The first set alone is started; the other two are fetched from the same sequence.
        auto results = Acquire(nullptr, i == 1);
        const auto names = ccdctl::DataNames(results);
        ASSERT_EQ(names.size(), 1u);
        // The last field of the name is the number of the set, so the second result is
        // "0001:AREA1:2".
        EXPECT_EQ(names[0], "0001:AREA1:" + std::to_string(i));
        sets.push_back(ccdctl::DataOf(results, names[0]));
        auto out = ccdctl::NewList();
        ctl->Run(zq_std_detector_status, nullptr, out);
        if (i < 3) {
            EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_status), 0); // a set is waiting
        }
    }
    EXPECT_EQ(Ctrl()->SmartScan().active, 0);
    EXPECT_EQ(camera->Starts(), 1);
    // One start yields one stream with the three sets back to back, 8 words each: set 2 (i = 1) is
    // words 8 to 15.
    const auto stream = camera->Stream(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sets[i], std::vector<int32_t>(stream.begin() + 8 * i, stream.begin() + 8 * i + 8)) << i;
    // One start request, with the camera's count set to 3 before it.
    const auto b0 = usbcam::Vendor(bus.driver().Transfers(), 0xB0);
    int starts = 0;
    for (const auto& t : b0)
        starts += t.block.index == 13;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(camera->count, 3);
}

TEST_F(Velloran, LocationThreeReversesTheRowsOfEachCycle) {
    // Set before Connect, so that the controller finds this location when it initialises.
    camera->chipInfo[14] = 3; // read-out register location
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    Areas({{1, 1, 10, 4, 1, 1}});
    ASSERT_EQ(Ready(), S_OK);
    auto results = Acquire();
    const auto got = ccdctl::DataOf(results, "0001:AREA1:1");
    const auto stream = camera->Stream(camera->Starts());
    // The reference: numpy flips the 4 x 10 block upside down.
    std::string in;
    for (int i = 0; i < 40; ++i)
        in += std::to_string(stream[i]) + (i < 39 ? "," : "");
    std::string out;
    ASSERT_TRUE(
        usbcam::RunPython("import numpy,sys\na=numpy.array([int(v) for v in sys.argv[1].split(',')])"
                          ".reshape(4,10)\nprint(','.join(str(v) for v in numpy.flipud(a).ravel()))\n",
                          {in}, &out));
    std::string mine;
    // The text ends in a newline to match what Python's print writes.
    for (size_t i = 0; i < got.size(); ++i)
        mine += std::to_string(got[i]) + (i + 1 < got.size() ? "," : "\n");
    EXPECT_EQ(mine, out);
    // Guards the comparison: the first point must come from the last row (word 30 of the stream),
    // not from word 0.
    EXPECT_NE(got[0], static_cast<int32_t>(stream[0]));
}

TEST_F(Velloran, FaultyCameraFailsWithinTheBoundAndNeverGivesAnOldFrame) {
    using F = qor::io::usb::SimBoard::Fault;
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    camera->reportedPoints = 3 * 1048320; // three bulk transfers of a frame
    Areas({{1, 1, 1024, 1, 1, 1}});
    ASSERT_EQ(Ready(), S_OK);
    // A good frame comes first, so that there is an old one that could wrongly be delivered after
    // a fault.
    const auto good = ccdctl::DataOf(Acquire(), "0001:AREA1:1");
    ASSERT_EQ(good.size(), 1024u);
    for (F fault : {F::kStall, F::kShort, F::kUnplug}) {
        camera->board->fault = fault;
        // Three operations succeed and the fault hits after them, when part of the frame has
        // already arrived. That part must not be delivered either.
        camera->board->faultAfter = 3; // the 0xB1 request, the start, the first transfer
        HRESULT hr = S_OK;
        // The answer to the start is not checked; the failure has to show in the result call
        // below.
        ctl->Run(zq_std_detector_start, ccdctl::List({{zq_pid_shutter_flag, CComVariant(true)}}));
        auto results = Acquire(&hr, false);
        EXPECT_TRUE(FAILED(hr)) << int(fault);
        EXPECT_TRUE(ccdctl::DataNames(results).empty()) << int(fault);
        camera->board->fault = F::kNone;
        // The unplugged state is a flag of its own, so it is cleared along with the fault.
        camera->board->unplugged = false;
    }
}

TEST_F(Velloran, AnOldDriverBeeps) {
    Connect();
    // Driver 1.19 is reported by the board driver's version call.
    camera->board->driverVersion[1] = 19;
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    // Read as a decimal number, 1.19 is below the 1.2 that stays silent in
    // InitialisationSendsTheStateFiles.
    EXPECT_EQ(beeps, (std::vector<uint32_t>{1000, 800, 600, 400}));
}

} // namespace

namespace {

TEST_F(Velloran, CorrectionTableIsReadUpToItsEndOrTheBound) {
    const struct {
        std::vector<std::pair<int16_t, int16_t>> table;
        // Entries expected to be read. A zero in one half of a pair does not end the table, so {0,
        // 5} and {7, 0} both count; a table of 5000 entries is cut at 4096.
        size_t read;
    } cases[] = {
        {{}, 0}, {{{0, 5}, {7, 0}}, 2}, {std::vector<std::pair<int16_t, int16_t>>(5000, {1, 1}), 4096}};
    for (const auto& c : cases) {
        // Each case needs a new controller, because the table is read while it initialises. This
        // also removes the beep sink, which the test does not need.
        TearDown();
        ctl.reset();
        // TearDown releases the device but leaves the pointer set. If the next Connect failed
        // before making a new device, the final TearDown would release the old one again.
        device = nullptr;
        camera->correction = c.table;
        Connect();
        ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
        EXPECT_EQ(Ctrl()->CorrectionPixels().size(), c.read);
        if (c.read == 2) {
            EXPECT_EQ(Ctrl()->CorrectionPixels()[0], (std::pair<long, long>{0, 5}));
        }
    }
}

TEST_F(Velloran, HardwareAveragingAndSingleChannelReading) {
    camera->hwAveraging = 1;
    camera->scdReading[4] = 1; // over range
    const float reading = 2.5f;
    // The first four bytes of the reading are the float and byte 4 is the over-range flag, which
    // comes back as -1 when it is set.
    std::memcpy(camera->scdReading, &reading, 4);
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    bus.driver().ClearTransfers();
    ASSERT_EQ(ctl->Run(zq_std_set_operating_mode_value,
                       ccdctl::List({{zq_pid_value_token, CComVariant(long(zqDevOpModeAcqHWBasedAvg))},
                                     {zq_pid_parameter_value, CComVariant(4L)}})),
              S_OK);
    const auto sent = usbcam::Vendor(bus.driver().Transfers(), 0xB0);
    // One mode change gives two requests in a fixed order: index 47 with the requested 4 in its
    // value field and 1024 bytes of data, then index 49 with value 0.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].block.index, 47);
    EXPECT_EQ(sent[0].block.value, 4);
    EXPECT_EQ(sent[0].data.size(), 1024u);
    EXPECT_EQ(sent[1].block.index, 49);
    EXPECT_EQ(sent[1].block.value, 0);
    // The single-channel input (device number 4): reading, over range -1.
    auto out = ccdctl::NewList();
    ASSERT_EQ(
        ctl->Run(zq_std_detector_get_data, ccdctl::List({{zq_pid_device_number, CComVariant(4L)}}), out),
        S_OK);
    // 2.5 is exact in both float and double, so a plain equality holds.
    EXPECT_EQ(ccdctl::ParamDouble(out, zq_pid_binary_data), 2.5);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_acq_over_range_status), -1);
}

} // namespace

namespace {

// A camera that answers garbage to the data-size request: the acquisition fails (the sizes it
// names are refused) and no frame, old or new, is delivered.
TEST_F(Velloran, GarbageSizesAreRefused) {
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    Areas({{1, 1, 1024, 1, 1, 1}});
    ASSERT_EQ(Ready(), S_OK);
    ASSERT_EQ(ccdctl::DataOf(Acquire(), "0001:AREA1:1").size(), 1024u);
    camera->board->fault = qor::io::usb::SimBoard::Fault::kGarbage;
    // The size command itself still succeeds on a garbage answer; the refusal comes from Ready
    // below, as E_OUTOFMEMORY. The fault is lifted straight afterwards, so what fails there is due
    // to the bad sizes and not to a camera still misbehaving.
    EXPECT_EQ(ctl->Run(zq_std_detector_get_data_size), S_OK);
    camera->board->fault = qor::io::usb::SimBoard::Fault::kNone;
    EXPECT_EQ(Ready(), E_OUTOFMEMORY);
    HRESULT hr = S_OK;
    // No start is given, so the good frame from above is the one that could wrongly be returned
    // here.
    auto results = Acquire(&hr, false);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(ccdctl::DataNames(results).empty());
}

} // namespace

namespace {

// A dark-subtracted multi-acquisition: the dark (shutter closed) is read from the camera once,
// as one data set, and a copy of it answers every dark between the light sets without a start.
TEST_F(Velloran, DarkOfAMultiAcquisitionIsReadOnceAndCopiedForTheSequence) {
    Connect();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    Areas({{1, 1, 8, 1, 1, 1}});
    Ctrl()->SmartScan().acqCount = 3;
    ASSERT_EQ(Ready(), S_OK);
    // Takes one set as a client does, with a start command before every result. Whether that start
    // reaches the camera is up to the controller, which is what the count of starts below checks.
    auto take = [&](bool open) {
        EXPECT_EQ(ctl->Run(zq_std_detector_start, ccdctl::List({{zq_pid_shutter_flag, CComVariant(open)}})),
                  S_OK)
            << ccdctl::ErrorText();
        auto results = Acquire(nullptr, false);
        const auto names = ccdctl::DataNames(results);
        EXPECT_EQ(names.size(), 1u);
        // An empty result gives an empty vector, so names[0] is not read when the expectation
        // above has failed.
        return names.empty() ? std::vector<int32_t>{} : ccdctl::DataOf(results, names[0]);
    };
    const auto dark = take(false);
    EXPECT_EQ(camera->count, 1); // the dark is one frame
    const auto stream1 = camera->Stream(1);
    EXPECT_EQ(dark, std::vector<int32_t>(stream1.begin(), stream1.begin() + 8));
    std::vector<std::vector<int32_t>> light, darks;
    for (int i = 0; i < 3; ++i) {
        light.push_back(take(true));
        if (i < 2) darks.push_back(take(false)); // the last light set ends the sequence
    }
    // Six sets are taken in the order dark, light, dark, light, dark, light, with six start
    // commands, yet the camera sees two starts.
    EXPECT_EQ(camera->Starts(), 2); // the dark and one start of the three light sets
    // An ASSERT, because the slices below reach word 24 of the stream and need all three sets in
    // it.
    ASSERT_EQ(camera->count, 3);
    const auto stream2 = camera->Stream(2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(light[i], std::vector<int32_t>(stream2.begin() + 8 * i, stream2.begin() + 8 * i + 8)) << i;
        // The light sets must differ from the dark; otherwise the last check could not tell a
        // copied dark from light data.
        EXPECT_NE(light[i], dark) << i;
    }
    EXPECT_EQ(darks, (std::vector<std::vector<int32_t>>{dark, dark}));
}

} // namespace
