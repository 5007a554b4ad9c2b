// The compact USB CCD detector (product 8): laser, fit parameters, divisor, state-file prefixes.
#include <gtest/gtest.h>

#include "support.h"
#include "usb_support.h"
#include "usbcam_sim.h"
#include "zqhw/ccd/compact_ccd_ctrlr.h"

namespace {

using qor::sim::usbcam::VelloranCamera;

// The variant is filled through vt and parray directly, so it owns the array: its destructor frees
// it, and this function must not destroy it. The array is one-dimensional and starts at index 0.
CComVariant Doubles(std::vector<double> v) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(v.size()));
    for (LONG i = 0; i < static_cast<LONG>(v.size()); ++i)
        SafeArrayPutElement(sa, &i, &v[i]);
    CComVariant a;
    a.vt = VT_ARRAY | VT_R8;
    a.parray = sa;
    return a;
}

class Compact : public ::testing::Test {
protected:
    // The order matters: the camera with its divisor and the state file must be in place before
    // zq_std_init, which picks them up, and the device must be added before it so that the support
    // path is known.
    void SetUp() override {
        camera = std::make_unique<VelloranCamera>(bus, 0, 8);
        camera->divisor = 4;
        folder.Write("Px13_0002.st", "Block 1\r\n00000001\r\n");
        ctl = std::make_unique<usbcam::UsbController>(8, 0L);
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
        device = ccdctl::NewFakeCcd(folder.WindowsPath());
        ASSERT_EQ(ctl->itf->AddControlledDevice(ccdctl::AsUnknown(device)), S_OK);
        ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
        // Drops the traffic of connecting and initialising, so a test sees just the transfers it
        // causes itself.
        bus.driver().ClearTransfers();
    }
    void TearDown() override {
        // The controller goes before the device that was added to it. The device is still null
        // when an assertion ended SetUp early.
        ctl.reset();
        if (device) ccdctl::ReleaseFakeCcd(device);
    }
    CZQCompactCCDCtrlr* Ctrl() { return dynamic_cast<CZQCompactCCDCtrlr*>(ctl->Controller()); }

    // Declared first and so destroyed last: the camera and the controller both work on this bus.
    qor::sim::UsbBus bus;
    std::unique_ptr<VelloranCamera> camera;
    ccdctl::SupportFolder folder;
    std::unique_ptr<usbcam::UsbController> ctl;
    ccdctl::FakeCcdDevice* device = nullptr;
};

TEST_F(Compact, InitialisationReadsDivisorFitParametersAndItsStateFiles) {
    ASSERT_NE(Ctrl(), nullptr);
    EXPECT_EQ(Ctrl()->Divisor(), 4);
    ASSERT_EQ(Ctrl()->TableFiles().size(), 1u);
    EXPECT_EQ(camera->stateBlocks.size(), 1u);
    // The file ending in 0002 with the line "Block 1" arrives at the camera as block 0x21.
    EXPECT_EQ(camera->stateBlocks[0].first, 0x21);
    // Data are divided by the divisor.
    ctl->Run(zq_std_mcd_define_acq_format, ccdctl::List({{zq_pid_ccd_num_areas, CComVariant(1L)}}));
    // One unbinned row of 16 pixels from the origin, so the result can be compared with the first
    // 16 elements of the stream.
    ctl->Run(zq_std_mcd_define_area, ccdctl::List({{zq_pid_ccd_area_number, CComVariant(1L)},
                                                   {zq_pid_ccd_area_x_origin, CComVariant(1L)},
                                                   {zq_pid_ccd_area_y_origin, CComVariant(1L)},
                                                   {zq_pid_ccd_area_x_size, CComVariant(16L)},
                                                   {zq_pid_ccd_area_y_size, CComVariant(1L)},
                                                   {zq_pid_ccd_area_x_bin, CComVariant(1L)},
                                                   {zq_pid_ccd_area_y_bin, CComVariant(1L)}}));
    ctl->Run(zq_std_detector_get_data_size);
    ASSERT_EQ(ctl->Run(zq_std_detector_start, ccdctl::List({{zq_pid_shutter_flag, CComVariant(true)}})), S_OK)
        << ccdctl::ErrorText();
    auto results = ccdctl::NewResults();
    ASSERT_EQ(ctl->Run(zq_std_detector_get_result,
                       ccdctl::List({{zq_pid_detector_result, CComVariant(results.p)}})),
              S_OK)
        << ccdctl::ErrorText();
    const auto got = ccdctl::DataOf(results, "0001:AREA1:1");
    // Frames are numbered by the starts so far, so this is the undivided stream of the frame just
    // read.
    const auto stream = camera->Stream(camera->Starts());
    ASSERT_EQ(got.size(), 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(got[i], stream[i] / 4) << i;
}

TEST_F(Compact, LaserAndFitParameters) {
    auto out = ccdctl::NewList();
    ctl->Run(zq_std_has_laser_control, nullptr, out);
    // The answer is a VARIANT_BOOL, whose true reads as -1 when taken as a long. It comes without
    // any USB transfer.
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_parameter_value), -1);
    EXPECT_TRUE(bus.driver().Transfers().empty());
    ctl->Run(zq_std_set_laser_enabled, ccdctl::List({{zq_pid_parameter_value, CComVariant(true)}}));
    auto v = usbcam::Vendor(bus.driver().Transfers(), 0xB0);
    ASSERT_EQ(v.size(), 1u);
    // Switching the laser is a single 0xB0 request at index 136 that carries the state as its
    // value, 1 for on.
    EXPECT_EQ(v[0].block.direction, 1);
    EXPECT_EQ(v[0].block.index, 136);
    EXPECT_EQ(v[0].block.value, 1);
    ctl->Run(zq_std_get_laser_enabled, nullptr, out);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_parameter_value), 1);

    // Five values go out as five writes numbered 0 to 4. The third is compared exactly because
    // -3.0 has an exact float form, which 1e-3 has not.
    ctl->Run(zq_std_detector_ccd_set_fit_parameters,
             ccdctl::List({{zq_pid_parameter_value, Doubles({1.0, 2.5, -3.0, 0.5, 1e-3})}}));
    ASSERT_EQ(camera->fitWritten.size(), 5u);
    for (uint16_t i = 0; i < 5; ++i)
        EXPECT_EQ(camera->fitWritten[i].first, i);
    EXPECT_EQ(camera->fitWritten[2].second, -3.0f);
    camera->fitWritten.clear();
    // Six values are refused as a whole: not even the first five reach the camera.
    ctl->Run(zq_std_detector_ccd_set_fit_parameters,
             ccdctl::List({{zq_pid_parameter_value, Doubles({1, 2, 3, 4, 5, 6})}}));
    EXPECT_TRUE(camera->fitWritten.empty());
}

} // namespace

namespace {

TEST_F(Compact, FixtureDevicesTakeTheMainLoaderAndGiveTheirProductString) {
    // Two more boards on the bus beside the detector, with product numbers 5 and 0x8613 to open
    // them by.
    VelloranCamera fixture1(bus, 1, 5), fixture2(bus, 2, 0x8613);
    fixture2.board->product = u"USB Compact Fixture";
    std::u16string text = u"old";
    EXPECT_EQ(Ctrl()->ReadFixtureProductString(&text), E_POINTER); // no fixture device yet
    EXPECT_TRUE(text.empty());
    Ctrl()->FixtureLoader1().Attach(usbcam::OpenLink(5));
    Ctrl()->FixtureLoader2().Attach(usbcam::OpenLink(0x8613));

    using Written = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;
    // The Velloran's board detection gives the loader the detector's link.
    Ctrl()->CZQVelloran::DetectDiagnosticBoards(nullptr);
    // Empties the record after the board detection, so the lists compared below hold just the
    // words written here.
    camera->i2cWritten.clear();
    ASSERT_TRUE(Ctrl()->WriteI2CWord(0x20, 1, 2)); // the detector's own board until a switch
    EXPECT_EQ(Ctrl()->UseFixtureDevice1(), 1);
    ASSERT_TRUE(Ctrl()->WriteI2CWord(0x21, 3, 4));
    ASSERT_TRUE(Ctrl()->WriteI2CWord(0x22, 5, 6)); // it keeps the device
    EXPECT_EQ(Ctrl()->UseFixtureDevice2(), 1);
    ASSERT_TRUE(Ctrl()->WriteI2CWord(0x23, 7, 8));
    // Each board's list is compared whole, so a word sent to the wrong board shows up twice:
    // missing on one and extra on another.
    EXPECT_EQ(camera->i2cWritten, (Written{{0x20, {1, 2}}}));
    EXPECT_EQ(fixture1.i2cWritten, (Written{{0x21, {3, 4}}, {0x22, {5, 6}}}));
    EXPECT_EQ(fixture2.i2cWritten, (Written{{0x23, {7, 8}}}));

    // The string is that of the second fixture board, the one given a product name above.
    EXPECT_EQ(Ctrl()->ReadFixtureProductString(&text), S_OK);
    EXPECT_EQ(text, u"USB Compact Fixture");
}

} // namespace
