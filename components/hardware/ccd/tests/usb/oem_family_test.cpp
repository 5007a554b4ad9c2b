// The cameras built on the OEM controller: Tordal (overscan reference, bias, red offset,
// binning), Vorlith (row layout, ADC check) and Bivane (frame transfers, temperatures, firmware).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qor/com/msgbox.h"
#include "support.h"
#include "usb_support.h"
#include "usbcam_sim.h"
#include "zqhw/ccd/bivane_ctrlr.h"
#include "zqhw/ccd/vorlith_ctrlr.h"

namespace {

using qor::io::usb::SimTransfer;
using qor::sim::usbcam::OemCamera;

class OemFamily : public ::testing::Test {
protected:
    // A test calls this itself because the controller type and the file suffix differ. It stops
    // before zq_std_init, so the test can still set up the camera or add files that the
    // initialisation will meet. An empty suffix gives the plain names, such as "PixelRam".
    void Start(long controllerType, const std::string& suffix, bool tc241 = true) {
        camera = std::make_unique<OemCamera>(bus, 0, 0x1234, tc241);
        for (const char* f : {"PixelRam", "ScanRam", "StartState"})
            folder.Write(f + suffix, "UWP@1000,01;");
        ctl = std::make_unique<usbcam::UsbController>(0x1234, controllerType);
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
        device = ccdctl::NewFakeCcd(folder.WindowsPath());
        // With these defaults the temperatures in the tests are degrees Celsius.
        ccdctl::SetDefaultUnits(device, zquMilliseconds, zquDegreesCelcius);
        ASSERT_EQ(ctl->itf->AddControlledDevice(ccdctl::AsUnknown(device)), S_OK);
    }
    void TearDown() override {
        // The controller is released before the device that was added to it. The device is null if
        // Start ended before creating it.
        ctl.reset();
        if (device) ccdctl::ReleaseFakeCcd(device);
    }
    // Defines one unbinned area from the origin, starts, fetches the result and returns the area's
    // data. Without `hr` a failed fetch fails the test; with it the code is handed to the caller,
    // who then gets whatever data arrived.
    std::vector<int32_t> Acquire(long width, long height, HRESULT* hr = nullptr) {
        ctl->Run(zq_std_mcd_define_acq_format, ccdctl::List({{zq_pid_ccd_num_areas, CComVariant(1L)}}));
        ctl->Run(zq_std_mcd_define_area, ccdctl::List({{zq_pid_ccd_area_number, CComVariant(1L)},
                                                       {zq_pid_ccd_area_x_origin, CComVariant(1L)},
                                                       {zq_pid_ccd_area_y_origin, CComVariant(1L)},
                                                       {zq_pid_ccd_area_x_size, CComVariant(width)},
                                                       {zq_pid_ccd_area_y_size, CComVariant(height)},
                                                       {zq_pid_ccd_area_x_bin, CComVariant(1L)},
                                                       {zq_pid_ccd_area_y_bin, CComVariant(1L)}}));
        // The start has to succeed even where a test expects an error: that error shows up when
        // the result is fetched.
        EXPECT_EQ(ctl->Run(zq_std_detector_start), S_OK) << ccdctl::ErrorText();
        auto results = ccdctl::NewResults();
        const HRESULT r = ctl->Run(zq_std_detector_get_result,
                                   ccdctl::List({{zq_pid_detector_result, CComVariant(results.p)}}));
        if (hr)
            *hr = r;
        else
            EXPECT_EQ(r, S_OK) << ccdctl::ErrorText();
        return ccdctl::DataOf(results, "0001:AREA1:1");
    }
    double Get(long token) {
        auto out = ccdctl::NewList();
        ctl->Run(zq_std_get_controller_specific_parameter,
                 ccdctl::List({{zq_pid_value_token, CComVariant(token)}}), out);
        return ccdctl::ParamDouble(out, zq_pid_parameter_value);
    }
    // Goes through the controller's command like a client would, and expects success; what the
    // camera received is for the caller to check.
    void Set(long token, double v) {
        EXPECT_EQ(ctl->Run(zq_std_set_controller_specific_parameter,
                           ccdctl::List({{zq_pid_value_token, CComVariant(token)},
                                         {zq_pid_parameter_value, CComVariant(v)}})),
                  S_OK);
    }

    qor::sim::UsbBus bus;
    std::unique_ptr<OemCamera> camera;
    ccdctl::SupportFolder folder;
    std::unique_ptr<usbcam::UsbController> ctl;
    ccdctl::FakeCcdDevice* device = nullptr;
};

TEST_F(OemFamily, TordalBiasAndRedOffset) {
    Start(zqCTOEMTordal, "ICX414");
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    Set(1001, 1.0);
    // The bias is sent as a whole number, so it can't be kept exactly: 1.0 becomes the word 1258,
    // which reads back as 1.00011.
    EXPECT_EQ(camera->biasWord, 1258);
    EXPECT_NEAR(Get(1001), 1.00011, 1e-9);
    // The two registers take the low and the high byte of one word. 10 gives 0x1390 = 5008 and -10
    // gives 0x13F4 = 5108, so a larger offset means a smaller word, by 5 counts per unit.
    const struct {
        double value;
        const char* low;
        const char* high;
    } cases[] = {{10.0, "4010=90", "4011=13"}, {-10.0, "4010=F4", "4011=13"}};
    for (const auto& c : cases) {
        const size_t before = camera->RegisterWrites().size();
        Set(1002, c.value);
        const auto w = camera->RegisterWrites();
        // The writes are indexed next, so their number is asserted first: exactly two new ones for
        // each change.
        ASSERT_EQ(w.size(), before + 2) << c.value;
        EXPECT_EQ(w[before], c.low) << c.value;
        EXPECT_EQ(w[before + 1], c.high) << c.value;
        EXPECT_EQ(Get(1002), c.value);
    }
    // Red offset and serial number share byte 13 of the EEPROM, as the camera lays them out.
    Set(1005, 0x1234);
    EXPECT_EQ(Get(1005), 0x1234);
    Set(1006, 0xABCD);
    EXPECT_EQ(Get(1006), 0xABCD);
    // The low byte comes first, so the serial number's low byte 0xCD has replaced the offset's
    // high byte 0x12: 0x1234 now reads as 0xCD34.
    EXPECT_EQ(Get(1005), 0xCD34);
}

TEST_F(OemFamily, TordalRowsTakeTheirOverscanReference) {
    Start(zqCTOEMTordal, "ICX414");
    camera->frameWords = 696 * 492;
    // A raw row has 696 words. The pixels of row r hold 2000 + r % 7, so a row that is shifted or
    // takes another row's place gives a different value.
    camera->word = [](int, size_t w) -> uint16_t {
        const size_t col = w % 696;
        if (col >= 667 && col < 687) return 1500; // the 20 reference words of the overscan
        return static_cast<uint16_t>(2000 + (w / 696) % 7);
    };
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    const auto data = Acquire(659, 492);
    ASSERT_EQ(data.size(), 659u * 492);
    // Each pixel has the reference of its row taken off and 512 added: 2000 - 1500 + 512 = 1012.
    // In row 3 the pixels are 2003, which gives 1015.
    EXPECT_EQ(data[0], 1012);
    EXPECT_EQ(data[658], 1012);
    EXPECT_EQ(data[659 * 3 + 5], 1012 + 3);
}

TEST_F(OemFamily, TordalBinningReloadsTheBinnedTablesOnce) {
    Start(zqCTOEMTordal, "ICX414");
    // There are binned files for the pixel and scan tables but none for the start state, so the
    // plain start file is expected as the third one loaded.
    folder.Write("PixelRamICX414Bin2X2", "UWP@2000,02;");
    folder.Write("ScanRamICX414Bin2X2", "UWP@2001,02;");
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    auto* tordal = dynamic_cast<CZQOEMTordalCCDCtrlr*>(ctl->Controller());
    ASSERT_NE(tordal, nullptr);
    tordal->SetBinning(2, 2);
    const auto files = tordal->StateFilesLoaded();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(files[0].find("PixelRamICX414Bin2X2"), std::string::npos);
    EXPECT_NE(files[1].find("ScanRamICX414Bin2X2"), std::string::npos);
    // "StartStateICX414" has 16 characters. Comparing the end of the path also shows that no
    // binning suffix follows.
    EXPECT_EQ(files[2].substr(files[2].size() - 16), "StartStateICX414");
    EXPECT_EQ(tordal->FrameArea()->xBin, 2);
    const size_t writes = camera->RegisterWrites().size();
    // Asking for the binning already set must not load the tables again, so the number of register
    // writes stays the same.
    tordal->SetBinning(2, 2);
    EXPECT_EQ(camera->RegisterWrites().size(), writes);
}

TEST_F(OemFamily, VorlithRowsAndTheAdcCheck) {
    Start(zqCTOEMVorlith, "");
    // The 64 words after the rows are needed. The last pixel is word 336 * 243 + 21 + 323 = 81992,
    // which lies past the 336 * 244 = 81984 words of the rows alone.
    camera->frameWords = 336 * 244 + 64;
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    const auto data = Acquire(324, 244);
    ASSERT_EQ(data.size(), 324u * 244);
    const int f = camera->Frames();
    // The 324 pixels of a row start at its word 21, and rows are 336 words apart, so the second
    // row starts at word 357.
    EXPECT_EQ(data[0], OemCamera::RawWord(f, 21));
    EXPECT_EQ(data[324], OemCamera::RawWord(f, 357));
    EXPECT_EQ(data[324 * 243 + 323], OemCamera::RawWord(f, 336 * 243 + 21 + 323));
    // Another ADC: the box, no frame.
    std::vector<std::pair<std::string, std::string>> boxes;
    // Collects the boxes instead of showing them, as a real one would stop the test until someone
    // answered it.
    auto old = qor::com::SetComponentMessageBoxHandler([&](const std::string& t, const std::string& c, UINT) {
        boxes.emplace_back(t, c);
        return 1;
    });
    ctl->Run(zq_std_detector_select_adc, ccdctl::List({{zq_pid_detector_adc, CComVariant(1L)}}));
    HRESULT hr = S_OK;
    const auto second = Acquire(324, 244, &hr);
    // The handler refers to the local `boxes`, so the old one is put back before this function
    // ends, and ahead of the checks.
    qor::com::SetComponentMessageBoxHandler(old);
    EXPECT_EQ(boxes, (std::vector<std::pair<std::string, std::string>>{
                         {"Different ADC's not handled!!!", "ERROR"}}));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(second.empty());
}

class Bivane : public OemFamily {
protected:
    void SetUp() override {
        // 1392 x 1032 active, 1440 x 1032 raw, 48 overscan words.
        const uint16_t geometry[] = {0x285, 1392, 1032, 0, 48, 0, 0, 0};
        // The eight words fill bytes 0 to 15 and the six of the tail bytes 32 to 43, the end of
        // the 44-byte block. The bytes between stay zero.
        std::memcpy(chip, geometry, sizeof geometry);
        const uint16_t tail[] = {0, 63, 645, 645, 1032, 1440};
        std::memcpy(chip + 32, tail, sizeof tail);
    }
    void StartBivane() {
        Start(zqCTOEMBivane, "ICX285");
        // Start creates the camera, so its chip data can be set only after that call, and it must
        // be there before zq_std_init.
        std::memcpy(camera->chipInfo, chip, 44);
        camera->frameWords = 1440 * 1032;
    }
    uint8_t chip[44] = {};
};

TEST_F(Bivane, FrameInTwoTransfersWithoutTail) {
    StartBivane();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    bus.driver().ClearTransfers();
    const auto data = Acquire(1392, 1032);
    std::vector<uint32_t> bulk;
    for (const auto& t : bus.driver().Transfers())
        if (t.kind == SimTransfer::Kind::kBulkRead) bulk.push_back(t.length);
    // The frame is 1440 * 1032 words of 2 bytes, 2972160 bytes in all. The first transfer takes
    // 728 whole rows of 2880 bytes and the second the other 304 rows, with nothing read beyond
    // them.
    EXPECT_EQ(bulk, (std::vector<uint32_t>{2096640, 2972160 - 2096640}));
    EXPECT_EQ(data.size(), 1392u * 1032);
    auto out = ccdctl::NewList();
    ctl->Run(zq_std_mcd_read_chip_info, nullptr, out);
    // The serial pixels are the raw row with its overscan, 1392 + 48 = 1440.
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_serial_pixels), 1440);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_activeX_pixels), 1392);
}

TEST_F(Bivane, TemperaturesInHundredthsOfADegree) {
    StartBivane();
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    const struct {
        double set;
        int16_t sent;
    } cases[] = {{-40.4, -4000}, {-40.5, -4000}, {-41.5, -4200}};
    for (const auto& c : cases) {
        ctl->Run(zq_std_detector_set_temperature_set_point,
                 ccdctl::List(
                     {{zq_pid_temperature, CComVariant(c.set)}, {zq_pid_device_number, CComVariant(0L)}}));
        EXPECT_EQ(camera->setPoint, c.sent) << c.set;
    }
    // Both reads below come from this value: the set point is rounded to whole degrees, -40.0,
    // while the current temperature keeps its half degree.
    camera->temperature = -4050;
    auto out = ccdctl::NewList();
    ctl->Run(zq_std_detector_read_temperature_set_point,
             ccdctl::List({{zq_pid_device_number, CComVariant(0L)}}), out);
    EXPECT_EQ(ccdctl::ParamDouble(out, zq_pid_temperature), -40.0);
    ctl->Run(zq_std_detector_read_current_temperature,
             ccdctl::List({{zq_pid_device_number, CComVariant(0L)}}), out);
    EXPECT_EQ(ccdctl::ParamDouble(out, zq_pid_temperature), -40.5);
}

TEST_F(Bivane, TheFirmwareNumberReadAtStartIsKept) {
    StartBivane();
    camera->firmware = "BIVANE V1.05";
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    auto* c = ctl->Controller();
    // The number is taken from the end of the version text during initialisation.
    EXPECT_DOUBLE_EQ(c->FirmwareVersionNumber(), 1.05);
    auto out = ccdctl::NewList();
    bus.driver().ClearTransfers();
    ctl->Run(zq_std_get_firmware_version, nullptr, out);
    EXPECT_EQ(ccdctl::ParamText(out, zq_pid_firmware_version), "BIVANE V1.05");
    // Asking for the version text must leave the number as it was, because later commands depend
    // on it.
    EXPECT_DOUBLE_EQ(c->FirmwareVersionNumber(), 1.05);
    // Still the newer firmware's behaviour: the ready request goes out.
    bus.driver().ClearTransfers();
    ctl->Run(zq_std_detector_ready_for_acquisition, nullptr, out);
    bool sent = false;
    // The ready request is the 0xB0 request with index 44. Others may go out beside it, so the
    // loop looks for one match.
    for (const auto& t : usbcam::Vendor(bus.driver().Transfers(), 0xB0))
        sent = sent || t.block.index == 44;
    EXPECT_TRUE(sent);
}

} // namespace
