// The OEM USB CCD controller on a simulated camera head: chip identification, state files, the
// frame read and the rebuilt image.
#include <gtest/gtest.h>

#include "qor/os/clock.h"
#include "support.h"
#include "usb_support.h"
#include "usbcam_sim.h"
#include "zqhw/ccd/oem_ccd.h"

namespace {

using qor::io::usb::SimTransfer;
using qor::sim::usbcam::OemCamera;

// Fixture that puts a simulated camera head on a simulated USB bus, connects a controller to it
// and attaches a fake CCD device. Start is not run by the framework, so a test calls it first with
// the chip it wants. Acquire then defines the area, starts an exposure and fetches the data. The
// members are destroyed in reverse order, so the bus outlives the camera and the controller.
class Oem : public ::testing::Test {
protected:
    // The TC341 files carry the chip name as a suffix, the TC241 files do not. An ASSERT that
    // fails in here leaves only this function, and the test body goes on.
    void Start(bool tc241) {
        // The camera has to be on the bus before the controller is built, because connectResult is
        // read right after the construction.
        camera = std::make_unique<OemCamera>(bus, 0, 0x1234, tc241);
        const std::string suffix = tc241 ? "" : "TC341";
        // UWP@1000,01 turns up in the camera's log as the register write 1000=01. The two commands
        // are separated by a semicolon with a line break.
        folder.Write("PixelRam" + suffix, "UWP@1000,01;\r\nUWP@1001,02;");
        // URT@000002 makes the block 0A 0B go out twice, which the I2C log shows.
        folder.Write("ScanRam" + suffix, "URT@000002;UIW@2000,0A,0B;");
        folder.Write("StartState" + suffix, "UWN@3000,03;");
        ctl = std::make_unique<usbcam::UsbController>(0x1234, 2L);
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
        // The device carries the path of the folder with the state files; nothing else in the
        // fixture is given that path.
        device = ccdctl::NewFakeCcd(folder.WindowsPath());
        ASSERT_EQ(ctl->itf->AddControlledDevice(ccdctl::AsUnknown(device)), S_OK);
    }
    // The controller goes before the device attached to it. The device pointer is not cleared
    // here, so a test that calls this itself must set it to null, or the framework's own call
    // could release the device twice.
    void TearDown() override {
        ctl.reset();
        if (device) ccdctl::ReleaseFakeCcd(device);
    }
    CZQOEMCCD* Ctrl() { return dynamic_cast<CZQOEMCCD*>(ctl->Controller()); }
    // A full-frame area and an exposure, then the result; the data of area 1.
    std::vector<int32_t> Acquire(long width, long height, HRESULT* hr = nullptr) {
        ctl->Run(zq_std_mcd_define_acq_format, ccdctl::List({{zq_pid_ccd_num_areas, CComVariant(1L)}}));
        // Origin 1 with the full width and height covers the whole picture, so positions count
        // from 1.
        ctl->Run(zq_std_mcd_define_area, ccdctl::List({{zq_pid_ccd_area_number, CComVariant(1L)},
                                                       {zq_pid_ccd_area_x_origin, CComVariant(1L)},
                                                       {zq_pid_ccd_area_y_origin, CComVariant(1L)},
                                                       {zq_pid_ccd_area_x_size, CComVariant(width)},
                                                       {zq_pid_ccd_area_y_size, CComVariant(height)},
                                                       {zq_pid_ccd_area_x_bin, CComVariant(1L)},
                                                       {zq_pid_ccd_area_y_bin, CComVariant(1L)}}));
        EXPECT_EQ(ctl->Run(zq_std_detector_start), S_OK);
        auto results = ccdctl::NewResults();
        // The results object goes in as a parameter and is filled by the command; after a failed
        // read it holds no data and the returned vector is empty.
        const HRESULT r = ctl->Run(zq_std_detector_get_result,
                                   ccdctl::List({{zq_pid_detector_result, CComVariant(results.p)}}));
        if (hr) *hr = r;
        return ccdctl::DataOf(results, "0001:AREA1:1");
    }

    qor::sim::UsbBus bus;
    std::unique_ptr<OemCamera> camera;
    ccdctl::SupportFolder folder;
    std::unique_ptr<usbcam::UsbController> ctl;
    ccdctl::FakeCcdDevice* device = nullptr;
};

TEST_F(Oem, PortCBit2ChoosesTheChipAndItsStateFiles) {
    // The flag given to the camera is the only difference between the passes that the controller
    // can learn over USB, so its chip choice has to come from the camera.
    for (bool tc241 : {true, false}) {
        TearDown();
        device = nullptr;
        Start(tc241);
        ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
        auto* c = Ctrl();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->ChipType(), tc241 ? 0 : 1);
        EXPECT_EQ(c->RawWidth(), tc241 ? 753 : 754);
        EXPECT_EQ(c->RawHeight(), tc241 ? 244 : 242);
        auto out = ccdctl::NewList();
        ctl->Run(zq_std_get_firmware_version, nullptr, out);
        EXPECT_EQ(ccdctl::ParamText(out, zq_pid_firmware_version),
                  tc241 ? "Lintrae Controller (TC241)" : "Lintrae 2 Controller (TC341)");
        const std::string suffix = tc241 ? "" : "TC341";
        ASSERT_EQ(c->StateFilesLoaded().size(), 3u);
        // Position 1 is the second file loaded, between PixelRam and StartState.
        EXPECT_NE(c->StateFilesLoaded()[1].find("ScanRam" + suffix), std::string::npos);
        // The three scripts ran in order; the block went out twice.
        const auto writes = camera->RegisterWrites();
        // The controller may write further registers after the scripts, so only the first three
        // are fixed. The check also guards the indexing below.
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(writes[0], "1000=01");
        EXPECT_EQ(writes[1], "1001=02");
        EXPECT_EQ(writes[2], "3000=03");
        EXPECT_EQ(camera->I2cBlocks(), (std::vector<std::vector<uint8_t>>{{0x0A, 0x0B}, {0x0A, 0x0B}}));
        ctl->Run(zq_std_mcd_read_chip_info, nullptr, out);
        EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_activeX_pixels), tc241 ? 753 : 754);
        EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_activeY_pixels), tc241 ? 244 : 242);
    }
}

TEST_F(Oem, Tc241FrameIsReadInBlocksAndRebuilt) {
    Start(true);
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    // Drops the traffic of the initialisation, so that the log holds only the exposure.
    bus.driver().ClearTransfers();
    const auto data = Acquire(753, 244);
    std::vector<uint32_t> bulk;
    std::vector<std::string> order;
    for (const auto& t : bus.driver().Transfers()) {
        // Writes to 0x4001 are noted only once six bulk reads have passed, which leaves those
        // around the last block.
        if (t.kind == SimTransfer::Kind::kBulkRead) {
            bulk.push_back(t.length);
            order.push_back("bulk");
        } else if (t.block.request == 0xB5 && t.block.index == 0x4001 && bulk.size() >= 6) {
            order.push_back("4001=" + std::to_string(t.block.value));
        }
    }
    // 244 raw rows of 776 words are 378688 bytes. That is 369 whole blocks of 1024, read as 5 x
    // 64512 + 55296 = 377856, and a rest of 832 bytes that is fetched as one more block of 1024.
    EXPECT_EQ(bulk, (std::vector<uint32_t>{64512, 64512, 64512, 64512, 64512, 55296, 1024}));
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
              (std::vector<std::string>{"4001=8", "bulk", "4001=0"}));
    ASSERT_EQ(data.size(), 753u * 244);
    // The simulated words depend on the frame number, so the expected values need the number of
    // the frame just read.
    const int f = camera->Frames();
    // First, second and last row, and the first, second and last group of three columns: 3 * 250 +
    // 2 = 752 is the last column.
    for (long r : {0L, 1L, 243L})
        for (long m : {0L, 1L, 250L}) {
            const size_t b = static_cast<size_t>(r) * 776 + 9;
            // A raw row holds three sections of 251 pixels, starting at words 8, 267 and 525, and
            // neighbouring columns take turns among them. Row 1, column 4 is m = 1 in the second
            // section: 776 + 9 + 267 + 1 = word 1053.
            EXPECT_EQ(data[r * 753 + 3 * m], OemCamera::RawWord(f, b + 8 + m)) << r << "," << m;
            EXPECT_EQ(data[r * 753 + 3 * m + 1], OemCamera::RawWord(f, b + 267 + m)) << r << "," << m;
            EXPECT_EQ(data[r * 753 + 3 * m + 2], OemCamera::RawWord(f, b + 525 + m)) << r << "," << m;
        }
    // The next exposure is a new frame.
    const auto next = Acquire(753, 244);
    EXPECT_NE(next, data);
    EXPECT_EQ(next[0], OemCamera::RawWord(f + 1, 9 + 8));
}

TEST_F(Oem, Tc341RowsStartAfterTheFirstRawRow) {
    Start(false);
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    bus.driver().ClearTransfers();
    const auto data = Acquire(754, 242);
    uint64_t total = 0;
    for (const auto& t : bus.driver().Transfers())
        if (t.kind == SimTransfer::Kind::kBulkRead) total += t.length;
    // 380640 bytes are 244 raw rows of 780 words. The 371 whole blocks leave 736 bytes, which cost
    // a full block more, so 380928 are read.
    EXPECT_EQ(total, 380640u - 380640u % 1024 + 1024);
    ASSERT_EQ(data.size(), 754u * 242);
    const int f = camera->Frames();
    // Here the columns lie side by side, without sections. Row 5, column 0 is word 6 * 780 + 35 =
    // 4715.
    for (long j : {0L, 5L, 241L})
        for (long x : {0L, 753L})
            EXPECT_EQ(data[j * 754 + x], OemCamera::RawWord(f, (j + 1) * 780 + 35 + x)) << j << "," << x;
}

TEST_F(Oem, ExposureInMillisecondsOfSixteenBits) {
    Start(true);
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
    // The order of the cases matters: the two refused times must leave the 65535 of the second
    // case in the camera.
    const struct {
        double value;
        long units;
        HRESULT hr;
        uint16_t sent;
    } cases[] = {{2.5, zquSeconds, S_OK, 2500},
                 {65535, zquMilliseconds, S_OK, 65535},
                 {70000, zquMilliseconds, E_INVALIDARG, 65535},
                 {70, zquSeconds, E_INVALIDARG, 65535}};
    for (const auto& c : cases) {
        auto in = ccdctl::List({{zq_pid_integration_time, CComVariant(c.value)},
                                {zq_pid_units_default, CComVariant(c.units)},
                                {zq_pid_device_number, CComVariant(0L)}});
        EXPECT_EQ(ctl->Run(zq_std_detector_set_exposure_time, in), c.hr) << c.value;
        // The time reaches the camera with the set command itself, before any start.
        EXPECT_EQ(camera->exposureMs, c.sent) << c.value;
    }
    auto out = ccdctl::NewList();
    ctl->Run(zq_std_detector_get_exposure_time, nullptr, out);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_integration_time), 65535);
}

TEST_F(Oem, GainListAndStatus) {
    Start(true);
    auto out = ccdctl::NewList();
    ctl->Run(zq_std_detector_get_first_available_gain, nullptr, out);
    EXPECT_EQ(ccdctl::ParamText(out, zq_pid_short_description), "Gain 0");
    int n = 1;
    // The first gain is already fetched, so n counts the entries seen. The limit of 70 ends the
    // loop if the end mark never comes; the last real token is 16 * 63 = 1008.
    for (; n < 70; ++n) {
        ctl->Run(zq_std_detector_get_next_available_gain, nullptr, out);
        if (ccdctl::ParamLong(out, zq_pid_value_token) < 0) break;
        EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_value_token), 16 * n);
    }
    EXPECT_EQ(n, 64);
    // Asking again past the end repeats the end mark and does not wrap to the first gain.
    ctl->Run(zq_std_detector_get_next_available_gain, nullptr, out);
    EXPECT_EQ(ccdctl::ParamText(out, zq_pid_short_description), "End Of List");
    ctl->Run(zq_std_detector_status, nullptr, out);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_status), 0);
}

TEST_F(Oem, FaultyCameraFailsTheReadOut) {
    using F = qor::io::usb::SimBoard::Fault;
    // With a manual clock the late transfer can run into its time-out without the test waiting for
    // it.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    for (F fault : {F::kStall, F::kUnplug, F::kShort, F::kLate}) {
        TearDown();
        device = nullptr;
        Start(true);
        ASSERT_EQ(ctl->Run(zq_std_init), S_OK);
        // A good frame comes first, so that there is an old one that could be handed out by
        // mistake.
        const auto first = Acquire(753, 244);
        ASSERT_EQ(first.size(), 753u * 244);
        camera->board->fault = fault;
        // The fault has to come after the start, because Acquire expects the start to succeed.
        camera->board->faultAfter = 11; // the nine start writes, then two blocks of the frame
        camera->board->lateMs = 9000;   // beyond the driver's time-out
        HRESULT hr = S_OK;
        const auto second = Acquire(753, 244, &hr);
        EXPECT_TRUE(FAILED(hr)) << int(fault);
        EXPECT_TRUE(second.empty()) << int(fault); // nothing delivered, never the old frame
    }
}

TEST_F(Oem, MissingStateFileFailsTheInitialisation) {
    Start(true);
    // Removing the file after Start is early enough, because the state files are read by the
    // initialisation.
    folder.Remove("ScanRam");
    EXPECT_EQ(ctl->Run(zq_std_init), E_FAIL);
    // Only PixelRam was loaded: the sequence stops at the missing file and does not go on to
    // StartState.
    EXPECT_EQ(Ctrl()->StateFilesLoaded().size(), 1u);
}

} // namespace
