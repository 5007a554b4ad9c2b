// The USB line-scan board (product 5): identification, version gates, gains, fit coefficients,
// the start index and the reading, against the simulated board.
#include <gtest/gtest.h>

#include "qor/os/text.h"
#include "support.h"
#include "usb_support.h"
#include "usbboards_sim.h"
#include "zqhw/ccd/pda_ctrlr.h"

namespace {

using qor::io::usb::SimTransfer;
using qor::sim::usbboards::LineScanBoard;

// Builds an array of doubles whose first index the caller chooses, to show that the controller
// respects the lower bound.
CComVariant DoublesAt(const std::vector<double>& v, LONG lowerBound) {
    SAFEARRAYBOUND b{static_cast<ULONG>(v.size()), lowerBound};
    SAFEARRAY* sa = SafeArrayCreate(VT_R8, 1, &b);
    for (size_t i = 0; i < v.size(); ++i) {
        // SafeArrayPutElement counts from the lower bound: with bound 1, five values go to the
        // indexes 1 to 5.
        LONG at = lowerBound + static_cast<LONG>(i);
        double d = v[i];
        SafeArrayPutElement(sa, &at, &d);
    }
    CComVariant a;
    // Setting the fields directly hands the array over without a copy; the variant frees it when
    // it is destroyed.
    a.vt = VT_ARRAY | VT_R8;
    a.parray = sa;
    return a;
}

// Fixture for the line-scan board with the regular controller. A test calls Connect first, which
// lets it choose the product string, and attaches a fake CCD device only where it needs one.
// Requests looks into the bus log and Reading fetches one line of data.
class LineScan : public ::testing::Test {
protected:
    void Connect(std::u16string product = u"ZQ LINESCAN VER1.12") {
        board = std::make_unique<LineScanBoard>(bus, 0, product);
        // Must be set before the controller is built, because the controller asks for the count
        // while it connects.
        board->accumulations = 4;
        ctl = std::make_unique<usbcam::UsbController>(5, 0L);
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
        ASSERT_NE(Ctrl(), nullptr);
    }
    void TearDown() override {
        ctl.reset();
        // Most tests attach no device, and then there is nothing to release.
        if (device) ccdctl::ReleaseFakeCcd(device);
    }
    CZQUSBPDACtrlr* Ctrl() { return dynamic_cast<CZQUSBPDACtrlr*>(ctl->Controller()); }
    // The log reaches back to the last ClearTransfers, so without one the requests of the
    // connection are included.
    std::vector<SimTransfer> Requests(uint8_t request, uint16_t index) {
        std::vector<SimTransfer> v;
        for (const auto& t : usbcam::Vendor(bus.driver().Transfers(), request))
            if (t.block.index == index) v.push_back(t);
        return v;
    }
    // Returns the results object after a failure too, so that a test can check that nothing was
    // put into it.
    CComPtr<IZQResultsProvider> Reading(HRESULT* hr) {
        auto results = ccdctl::NewResults();
        *hr = ctl->Run(zq_std_detector_get_result,
                       ccdctl::List({{zq_pid_detector_result, CComVariant(results.p)}}));
        return results;
    }

    qor::sim::UsbBus bus;
    std::unique_ptr<LineScanBoard> board;
    std::unique_ptr<usbcam::UsbController> ctl;
    ccdctl::SupportFolder folder;
    ccdctl::FakeCcdDevice* device = nullptr;
};

TEST_F(LineScan, IdentificationReadsTheInformationBlockAndTheProductString) {
    Connect();
    EXPECT_EQ(Ctrl()->PixelCount(), 1024);
    EXPECT_EQ(Ctrl()->IntegrationTime(), 30);
    EXPECT_EQ(Ctrl()->DataPipe(), 4); // the pipe of endpoint 0x86
    EXPECT_EQ(Ctrl()->Accumulations(), 4);
    EXPECT_DOUBLE_EQ(Ctrl()->FirmwareVersionNumber(), 1.12);
    auto out = ccdctl::NewList();
    ASSERT_EQ(ctl->Run(zq_std_get_firmware_version, nullptr, out), S_OK);
    EXPECT_EQ(ccdctl::ParamText(out, zq_pid_firmware_version), "ZQ LINESCAN VER1.12");
    ASSERT_EQ(ctl->Run(zq_std_mcd_read_chip_info, nullptr, out), S_OK);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_activeX_pixels), 1024);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_activeY_pixels), 1);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_horizontal_pixel_spacing), 14); // 1400 / 100
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_vertical_pixel_spacing), 1);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_max_temp), 300);
    ASSERT_EQ(ctl->Run(zq_std_detector_get_data_size, nullptr, out), S_OK);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_total_data_points_plus1), 1024);
    // Two bytes for each of the 1024 pixels.
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_ccd_data_buf_size), 2048);
}

TEST_F(LineScan, FitCoefficientsReachTheDetectorAtInitialisation) {
    Connect();
    device = ccdctl::NewFakeCcd(folder.WindowsPath());
    // The device is attached before the initialisation, which is the step that passes the
    // coefficients on.
    ASSERT_EQ(ctl->itf->AddControlledDevice(ccdctl::AsUnknown(device)), S_OK);
    ASSERT_EQ(ctl->Run(zq_std_init), S_OK) << ccdctl::ErrorText();
    const CComVariant& fit = Ctrl()->FitParameters();
    ASSERT_EQ(fit.vt, VT_ARRAY | VT_R4);
    LONG lb = 0;
    SafeArrayGetLBound(fit.parray, 1, &lb);
    EXPECT_EQ(lb, 1);
    const float expected[5] = {1.5f, -0.225f, 300.0f, 0.00125f, 42.0f};
    // The index runs from 1 like the array's lower bound, so the C array is read at i - 1.
    for (LONG i = 1; i <= 5; ++i) {
        float f = 0;
        SafeArrayGetElement(fit.parray, &i, &f);
        EXPECT_FLOAT_EQ(f, expected[i - 1]) << i;
    }
}

// Product strings and what they gate: the accumulation request (0xB2/25) and the start index
// with the shutter closed.
TEST_F(LineScan, VersionGates) {
    struct Case {
        // The third part of the version counts: 0.99.2 asks for the accumulations and plain 0.99
        // does not. The closed-shutter index of 84 begins later, as 0.99.2 still uses 82 and 1.0
        // uses 84.
        const char16_t* product;
        bool readsAccumulations;
        uint16_t closedStartIndex;
    } cases[] = {
        {u"ZQ LINESCAN VER1.0", true, 84},    {u"ZQ LINESCAN VER0.99.2", true, 82},
        {u"ZQ LINESCAN VER0.99", false, 82},  {u"ZQ LINESCAN VER0.98.1", false, 82},
        {u"ZQ LINESCAN VER2.01.3", true, 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qor::os::WideToLatin1(c.product));
        Connect(c.product);
        EXPECT_EQ(Requests(0xB2, 25).empty(), !c.readsAccumulations);
        // Without the request the count is 1, so a reading would be divided by 1, although the
        // board is set to 4.
        EXPECT_EQ(Ctrl()->Accumulations(), c.readsAccumulations ? 4 : 1);
        // Keeps only the three starts below, so that the positions 0 to 2 match the closed, open
        // and missing flag.
        board->startIndexes.clear();
        ASSERT_EQ(ctl->Run(zq_std_detector_start, ccdctl::List({{zq_pid_shutter_flag, CComVariant(false)}})),
                  S_OK);
        ASSERT_EQ(ctl->Run(zq_std_detector_start, ccdctl::List({{zq_pid_shutter_flag, CComVariant(true)}})),
                  S_OK);
        ASSERT_EQ(ctl->Run(zq_std_detector_start), S_OK); // no flag: shutter open
        ASSERT_EQ(board->startIndexes.size(), 3u);
        EXPECT_EQ(board->startIndexes[0], c.closedStartIndex);
        EXPECT_EQ(board->startIndexes[1], 82);
        EXPECT_EQ(board->startIndexes[2], 82);
        // The controller lets go of the board before the next Connect replaces it. The log is
        // cleared as well, or an old accumulation request would be found in a pass that should
        // have none.
        ctl.reset();
        bus.driver().ClearTransfers();
    }
}

TEST_F(LineScan, GainEnumerationMatchesNumpy) {
    Connect();
    auto out = ccdctl::NewList();
    std::string texts;
    ASSERT_EQ(ctl->Run(zq_std_detector_get_first_available_gain, nullptr, out), S_OK);
    // Each pass checks the current entry and then moves on, so after 64 passes the list holds the
    // end mark.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_value_token), i);
        EXPECT_EQ(ccdctl::ParamText(out, zq_pid_short_description),
                  ccdctl::ParamText(out, zq_pid_long_description));
        texts += ccdctl::ParamText(out, zq_pid_short_description) + ",";
        ASSERT_EQ(ctl->Run(zq_std_detector_get_next_available_gain, nullptr, out), S_OK);
    }
    // The second pass shows that a further request past the end gives the end mark again.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_value_token), -1);
        EXPECT_EQ(ccdctl::ParamText(out, zq_pid_short_description), "End Of List");
        ASSERT_EQ(ctl->Run(zq_std_detector_get_next_available_gain, nullptr, out), S_OK);
    }
    EXPECT_EQ(texts.substr(0, 7), "1.000x,");
    EXPECT_EQ(texts.substr(texts.size() - 7), "6.000x,");
    std::string why;
    // The gain runs from 6 / (1 + 5) = 1 at token 0 to 6 / 1 = 6 at token 63. The script rounds to
    // single precision before it prints, because a text can depend on that in the last digit.
    const std::string script = "import sys, numpy as np\n"
                               "i = np.arange(64, dtype=np.float64)\n"
                               "g = (6.0 / (1.0 + 5.0 * (63 - i) / 63.0)).astype(np.float32)\n"
                               "want = ''.join('%4.3fx,' % float(x) for x in g)\n"
                               "sys.exit(0 if want == sys.argv[1] else 1)\n";
    if (!ccdctl::RunNumpy(script, {texts}, &why)) {
        // A missing numpy skips the test on a developer's machine but fails it where CI is set, so
        // that the comparison cannot drop out unnoticed there.
        if (why.find("not installed") != std::string::npos && !std::getenv("CI")) GTEST_SKIP() << why;
        FAIL() << why << " texts: " << texts;
    }
    // A gain token goes to the board as it is.
    ASSERT_EQ(ctl->Run(zq_std_detector_set_gain, ccdctl::List({{zq_pid_gain, CComVariant(37L)}})), S_OK);
    // The board gets the token 37, not the factor of about 1.959 that belongs to it.
    EXPECT_EQ(board->Gain(), 37);
    ASSERT_EQ(ctl->Run(zq_std_detector_read_gain, nullptr, out), S_OK);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_gain), 37);
}

TEST_F(LineScan, FitCoefficientTextsAndTheirNumbers) {
    Connect();
    // Five decimals and a two-digit exponent with its sign, so the length changes only with the
    // sign of the number.
    EXPECT_EQ(CZQUSBPDACtrlr::FitText(1234.5), "1.23450e+03");
    EXPECT_EQ(CZQUSBPDACtrlr::FitText(-0.5), "-5.00000e-01");
    EXPECT_EQ(CZQUSBPDACtrlr::FitText(1e-100), "1.00000e-00"); // three exponent digits lose the first
    bus.driver().ClearTransfers();
    // Six coefficients: nothing is sent.
    ASSERT_EQ(ctl->Run(zq_std_detector_ccd_set_fit_parameters,
                       ccdctl::List({{zq_pid_parameter_value, DoublesAt({1, 2, 3, 4, 5, 6}, 0)}})),
              S_OK);
    // Six values are passed over without an error: the command has returned S_OK.
    EXPECT_TRUE(Requests(0xB2, 111).empty());
    // Five with lower bound 1: requests numbered 1 to 5, texts without a terminator.
    ASSERT_EQ(ctl->Run(zq_std_detector_ccd_set_fit_parameters,
                       ccdctl::List({{zq_pid_parameter_value, DoublesAt({1234.5, -0.5, 0, 7, 1e-3}, 1)}})),
              S_OK)
        << ccdctl::ErrorText();
    auto sent = Requests(0xB2, 111);
    ASSERT_EQ(sent.size(), 5u);
    const char* texts[] = {"1.23450e+03", "-5.00000e-01", "0.00000e+00", "7.00000e+00", "1.00000e-03"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].block.direction, 0);
        // The request value carries the number of the coefficient, from 1 to 5, whatever the
        // array's lower bound is.
        EXPECT_EQ(sent[i].block.value, i + 1);
        EXPECT_EQ(std::string(sent[i].data.begin(), sent[i].data.end()), texts[i]);
    }
    // 11 characters, and 12 with the minus sign; a terminator would add one to each.
    EXPECT_EQ(sent[0].data.size(), 11u);
    EXPECT_EQ(sent[1].data.size(), 12u);
}

TEST_F(LineScan, ReadingIsTheLineDividedByTheAccumulationCount) {
    Connect();
    // The samples depend on the line number, so a second line that repeats the first would be
    // noticed.
    for (int line = 1; line <= 2; ++line) {
        ASSERT_EQ(ctl->Run(zq_std_detector_start), S_OK);
        HRESULT hr = E_FAIL;
        auto results = Reading(&hr);
        ASSERT_EQ(hr, S_OK) << ccdctl::ErrorText();
        EXPECT_EQ(ccdctl::DataNames(results), std::vector<std::string>{"0001:AREA1:1"});
        const auto got = ccdctl::DataOf(results, "0001:AREA1:1");
        ASSERT_EQ(got.size(), 1024u);
        for (size_t p = 0; p < got.size(); ++p)
            ASSERT_EQ(got[p], LineScanBoard::Sample(line, p) / 4) << "line " << line << " pixel " << p;
    }
    // The reading is one bulk read of the byte count from the data pipe.
    const auto all = bus.driver().Transfers();
    // Filters by pipe and length, so that other transfers do not count. The result of 2 means one
    // bulk read for each of the two readings.
    const auto bulk = std::count_if(all.begin(), all.end(), [](const SimTransfer& t) {
        return t.kind == SimTransfer::Kind::kBulkRead && t.pipe == 4 && t.length == 2048;
    });
    EXPECT_EQ(bulk, 2);
}

// A failed or short line read is an error: the previous line is never handed out again.
TEST_F(LineScan, FaultyLineReadIsAnErrorNotTheOldLine) {
    using Fault = qor::io::usb::SimBoard::Fault;
    for (Fault f : {Fault::kStall, Fault::kShort, Fault::kUnplug}) {
        SCOPED_TRACE(static_cast<int>(f));
        Connect();
        // One good reading first, so that the controller has an old line it could return.
        ASSERT_EQ(ctl->Run(zq_std_detector_start), S_OK);
        HRESULT hr = E_FAIL;
        Reading(&hr);
        ASSERT_EQ(hr, S_OK);
        board->board->fault = f;
        board->board->faultAfter = 1; // the byte-count request passes, the bulk read fails
        auto results = Reading(&hr);
        // The three faults end in the same error code, so a caller need not tell them apart.
        EXPECT_EQ(hr, CZQUSBCCDCtrlr::kUsbTransferFailed);
        EXPECT_TRUE(ccdctl::DataNames(results).empty());
        ctl.reset();
    }
}

// A byte count shorter than the line fills only the samples it carries.
TEST_F(LineScan, ShortByteCountConvertsOnlyTheSamplesSent) {
    Connect();
    // 100 bytes are 50 samples of two bytes.
    board->reportedBytes = 100;
    ASSERT_EQ(ctl->Run(zq_std_detector_start), S_OK);
    HRESULT hr = E_FAIL;
    auto results = Reading(&hr);
    ASSERT_EQ(hr, S_OK) << ccdctl::ErrorText();
    const auto got = ccdctl::DataOf(results, "0001:AREA1:1");
    // The result keeps its full length of 1024; the samples from 50 on were not sent, and the
    // first of them is checked to be 0.
    ASSERT_EQ(got.size(), 1024u);
    for (size_t p = 0; p < 50; ++p)
        EXPECT_EQ(got[p], LineScanBoard::Sample(1, p) / 4) << p;
    EXPECT_EQ(got[50], 0);
}

TEST_F(LineScan, ExposureIsConvertedStoredAndSentWithTheStart) {
    Connect();
    device = ccdctl::NewFakeCcd(folder.WindowsPath());
    ASSERT_EQ(ctl->itf->AddControlledDevice(ccdctl::AsUnknown(device)), S_OK);
    // Unit 14 is seconds here: 2.5 becomes 2500 ms.
    ASSERT_EQ(
        ctl->Run(zq_std_detector_set_exposure_time, ccdctl::List({{zq_pid_integration_time, CComVariant(2.5)},
                                                                  {zq_pid_units_default, CComVariant(14L)}})),
        S_OK)
        << ccdctl::ErrorText();
    auto out = ccdctl::NewList();
    ASSERT_EQ(ctl->Run(zq_std_detector_get_exposure_time, nullptr, out), S_OK);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_integration_time), 2500);
    ASSERT_EQ(ctl->Run(zq_std_detector_start), S_OK);
    // The board receives the time with the start request, and the single start gives a single
    // entry.
    ASSERT_EQ(board->startTimes.size(), 1u);
    EXPECT_EQ(board->startTimes[0], 2500);
    // 70 s does not fit the board's 16 bits: refused, the time kept.
    EXPECT_EQ(ctl->Run(zq_std_detector_set_exposure_time,
                       ccdctl::List({{zq_pid_integration_time, CComVariant(70.0)},
                                     {zq_pid_units_default, CComVariant(14L)}})),
              E_INVALIDARG);
    // 70 s would be 70000 ms, above the limit of 65535. The earlier 2500 must still be there,
    // neither cut off nor replaced by the maximum.
    ASSERT_EQ(ctl->Run(zq_std_detector_get_exposure_time, nullptr, out), S_OK);
    EXPECT_EQ(ccdctl::ParamLong(out, zq_pid_integration_time), 2500);
}

TEST_F(LineScan, InputTriggerRequests) {
    Connect();
    // The connection's own requests are dropped, so the exact count of two below holds.
    bus.driver().ClearTransfers();
    ASSERT_EQ(
        ctl->Run(zq_std_enable_input_trigger, ccdctl::List({{zq_pid_trig_address_token, CComVariant(0L)},
                                                            {zq_pid_trig_event_token, CComVariant(0L)},
                                                            {zq_pid_trig_signal_token, CComVariant(1L)}})),
        S_OK)
        << ccdctl::ErrorText();
    auto sent = usbcam::Vendor(bus.driver().Transfers(), 0xB0);
    // The order counts: index 88 with the trigger level goes out before index 86, which carries
    // the signal token 1.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].block.index, 88);
    EXPECT_EQ(sent[0].block.value, 0); // TTL Low
    EXPECT_EQ(sent[1].block.index, 86);
    EXPECT_EQ(sent[1].block.value, 1);
}

} // namespace
