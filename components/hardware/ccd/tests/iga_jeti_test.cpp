// The InGaAs array controller (two gains, its own read-out with the words between areas) and
// the Jeti spectrometer (identification, shutter, measurement, big-endian spectrum).
#include "readout_check.h"
#include "support.h"
#include "zqhw/ccd/iga_ctrlr.h"
#include "zqhw/ccd/jeti_ctrlr.h"

using namespace ccdctl;
using namespace zqhw;
using qor::sim::ZCommandCcd;

namespace {

TEST(InGaAs, OffersTwoGains) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    SetUpCom();
    auto sim = std::make_shared<ZCommandCcd>(ZCommandCcd::Model::kQ52IR, "1.9");
    PtyLink link(sim, 48);
    ASSERT_EQ(link.connectResult, S_OK) << ErrorText();
    ASSERT_NE(dynamic_cast<CZQIGACtrlr*>(link.Controller()), nullptr);
    auto out = NewList();
    std::vector<std::pair<long, std::string>> gains;
    link.Run(zq_std_detector_get_first_available_gain, nullptr, out);
    // Two gains and the end marker need three passes; the bound of five ends the loop if -1 never
    // comes. The marker is stored before the break, so the comparison below also checks how the
    // list ends.
    for (int i = 0; i < 5; ++i) {
        gains.emplace_back(ParamLong(out, zq_pid_value_token), ParamText(out, zq_pid_short_description));
        if (gains.back().first == -1) break;
        link.Run(zq_std_detector_get_next_available_gain, nullptr, out);
    }
    EXPECT_EQ(gains, (std::vector<std::pair<long, std::string>>{{1, "1x"}, {2, "3x"}, {-1, "End Of List"}}));
}

// Reads two one-row areas through both converters and checks them twice: one pixel by arithmetic
// in the loop, then the full data against a separate decoding of the same raw bytes. The jobs are
// gathered first and decoded in one call, so `jobs` and `got` must stay in the same order.
TEST(InGaAs, AreasAreReadWithTheWordsBetweenThem) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    SetUpCom();
    struct Case {
        long adc;
    } cases[] = {{0}, {1}};
    std::vector<ReadoutJob> jobs;
    std::vector<std::vector<std::vector<long long>>> got;
    for (auto c : cases) {
        SupportFolder folder;
        folder.WriteCcdLoad({0, 256, 2, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 3});
        auto sim = std::make_shared<ZCommandCcd>(ZCommandCcd::Model::kQ52IR, "1.9");
        // These two numbers shape the raw frame. The layout further down has to repeat them, or
        // the reference decoding would look for the pixels in the wrong place.
        sim->extraWords = 2;
        sim->rowSkip = 3;
        PtyLink link(sim, 48);
        ASSERT_EQ(link.connectResult, S_OK) << ErrorText();
        auto* ctrl = dynamic_cast<CZQIGACtrlr*>(link.Controller());
        ctrl->SetConfigPath(folder.WindowsPath());
        ASSERT_EQ(ctrl->ReadCCDLoadFile(), S_OK); // read-out location 3 and 3 words between rows
        ASSERT_EQ(link.Run(zq_std_get_firmware_version, nullptr), S_OK);
        ASSERT_EQ(link.Run(zq_std_detector_select_adc, List({{zq_pid_detector_adc, CComVariant(c.adc)}})),
                  S_OK);
        // Two areas are announced, then each is defined as row `a`, 256 pixels wide and one high,
        // without binning.
        ASSERT_EQ(link.Run(zq_std_mcd_define_acq_format, List({{zq_pid_acq_format, CComVariant(1L)},
                                                               {zq_pid_ccd_num_areas, CComVariant(2L)}})),
                  S_OK);
        for (long a = 1; a <= 2; ++a)
            ASSERT_EQ(link.Run(zq_std_mcd_define_area, List({{zq_pid_ccd_area_number, CComVariant(a)},
                                                             {zq_pid_ccd_area_x_origin, CComVariant(1L)},
                                                             {zq_pid_ccd_area_y_origin, CComVariant(a)},
                                                             {zq_pid_ccd_area_x_size, CComVariant(256L)},
                                                             {zq_pid_ccd_area_y_size, CComVariant(1L)},
                                                             {zq_pid_ccd_area_x_bin, CComVariant(1L)},
                                                             {zq_pid_ccd_area_y_bin, CComVariant(1L)}})),
                      S_OK);
        auto results = NewResults();
        ASSERT_EQ(link.Run(zq_std_detector_start, List({{zq_pid_shutter_flag, CComVariant(true)}})), S_OK);
        CComVariant r(static_cast<IDispatch*>(results.p));
        ASSERT_EQ(link.Run(zq_std_detector_get_result, List({{zq_pid_detector_result, r}})), S_OK)
            << ErrorText();
        const std::string raw = sim->Frames().back();
        // Word k of the frame, low byte first. The unsigned casts keep a byte of 0x80 or more from
        // being sign-extended.
        auto word = [&](size_t k) {
            return static_cast<uint16_t>(static_cast<uint8_t>(raw[2 * k]) |
                                         (static_cast<uint8_t>(raw[2 * k + 1]) << 8));
        };
        auto area2 = DataOf(results, "0002:AREA2:1");
        ASSERT_EQ(area2.size(), 256u);
        // The start is 2 + 256 + 3 + 2 = 263: the extra words and pixels of area 1, the words
        // between rows, and the extra words of area 2. With converter 0 the value is shifted by
        // 32768 and wraps at 16 bits, so a raw 40000 becomes 72768 - 65536 = 7232; converter 1
        // leaves it as it is.
        EXPECT_EQ(area2[0], static_cast<uint16_t>(word(263) + (c.adc == 0 ? 32768 : 0)))
            << "area 2 starts at word 263";
        ReadoutLayout layout;
        layout.offset = c.adc == 0 ? 32768 : 0;
        layout.mask16 = true;
        layout.extra = 2;
        layout.rowSkip = 3;
        layout.areas = {{1, 256}, {1, 256}};
        jobs.push_back({raw, layout}); // location 3: no flip on this controller
        got.push_back({Wide(DataOf(results, "0001:AREA1:1")), Wide(area2)});
    }
    std::string why;
    auto want = NumpyReadouts(jobs, &why);
    // An empty answer means the reference decoding could not be had. That is a failure where CI is
    // set; elsewhere the test is skipped, although the checks inside the loop have already run.
    if (want.empty()) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(got, want);
}

class Jeti : public ::testing::Test {
protected:
    // Checks nothing about the outcome: connectResult is left to the test, because some tests want
    // the connection to fail.
    void Connect(long pixels = 1024, const std::string& pixelsLine = "") {
        SetUpCom();
        sim = std::make_shared<qor::sim::JetiDevice>(pixels, 100, "JETI specbos ver 1.2");
        sim->pixelsLine = pixelsLine;
        link = std::make_unique<PtyLink>(sim, 49, kCtJeti);
    }
    void TearDown() override {
        // The link goes first because the device was handed to it; the fake is released once the
        // link is gone. Tests that made no device leave the pointer null.
        link.reset();
        if (device) ReleaseFakeCcd(device);
    }
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    std::shared_ptr<qor::sim::JetiDevice> sim;
    std::unique_ptr<PtyLink> link;
    FakeCcdDevice* device = nullptr;
};

TEST_F(Jeti, IdentifiesAndMeasures) {
    Connect();
    ASSERT_EQ(link->connectResult, S_OK) << ErrorText();
    auto* jeti = dynamic_cast<CZQJetiCtrlr*>(link->Controller());
    ASSERT_NE(jeti, nullptr);
    EXPECT_EQ(jeti->Pixels(), 1024);
    EXPECT_EQ(jeti->IntegrationTime(), 100);
    device = NewFakeCcd("");
    link->itf->AddControlledDevice(AsUnknown(device));
    auto out = NewList();
    ASSERT_EQ(link->Run(zq_std_get_firmware_version, nullptr, out), S_OK);
    // The reported name stops before the " ver 1.2" of the simulator's identification.
    EXPECT_EQ(ParamText(out, zq_pid_firmware_version), "JETI specbos");
    ASSERT_EQ(link->Run(zq_std_detector_get_data_size, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_ccd_total_data_points_plus1), 1024);
    // 1024 points of two bytes each.
    EXPECT_EQ(ParamLong(out, zq_pid_ccd_data_buf_size), 2048);
    ASSERT_EQ(link->Run(zq_std_mcd_read_chip_info, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_ccd_activeX_pixels), 1024);
    EXPECT_EQ(ParamLong(out, zq_pid_max_temp), 300);
    link->Run(zq_std_detector_get_first_available_gain, nullptr, out);
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "1X");
    link->Run(zq_std_detector_get_next_available_gain, nullptr, out);
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "End Of List");
    link->Run(zq_std_mcd_get_first_available_adc, nullptr, out);
    EXPECT_EQ(ParamText(out, zq_pid_short_description), "16 Bit");

    ASSERT_EQ(link->Run(zq_std_set_shutter, List({{zq_pid_shutter_flag, CComVariant(1L)}})), S_OK);
    ASSERT_EQ(link->Run(zq_std_set_shutter, List({{zq_pid_shutter_flag, CComVariant(0L)}})), S_OK);
    ASSERT_EQ(link->Run(zq_std_detector_set_exposure_time,
                        List({{zq_pid_integration_time, CComVariant(250.0)},
                              {zq_pid_units_default, CComVariant(long(zquMilliseconds))}})),
              S_OK);
    std::vector<std::vector<long long>> got;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(link->Run(zq_std_detector_start, nullptr), S_OK) << ErrorText();
        auto results = NewResults();
        CComVariant r(static_cast<IDispatch*>(results.p));
        ASSERT_EQ(link->Run(zq_std_detector_get_result, List({{zq_pid_detector_result, r}})), S_OK);
        got.push_back(Wide(FirstDataOf(results)));
    }
    // The high byte comes first: 1 * 256 + 2 = 258, where swapped bytes would give 513.
    EXPECT_EQ(got[0].at(0), 258); // the bytes 01 02
    EXPECT_NE(got[0], got[1]);
    ASSERT_EQ(link->Run(zq_std_detector_status, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_status), 0);
    // The value 0 alone would not tell a Boolean from a number, so the variant's type is checked
    // as well.
    EXPECT_EQ(GetParam(out, zq_pid_status).vt, VT_BOOL);
    auto lines = sim->Lines();
    // Stepping four lines back from the end below needs a list at least that long.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"I", "O", "R 250 1", "R 250 1"}));
    ReadoutLayout layout;
    layout.dtype = ">u2";
    layout.areas = {{1, 1024}};
    std::string why;
    auto frames = sim->Frames();
    auto want = NumpyReadouts({{frames.at(0), layout}, {frames.at(1), layout}}, &why);
    if (want.empty()) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(got[0], want.at(0).at(0));
    EXPECT_EQ(got[1], want.at(1).at(0));
}

// A pixel count the device cannot have, or no whole number ("1024abc" once read as 1024).
TEST_F(Jeti, APixelCountOutOfRangeIsNoJeti) {
    // The lines cover zero, too large, negative, trailing text, a fraction, no number and an
    // exponent. A parser that stops at the first non-digit would take "1024,5" as 1024 and "1e3"
    // as 1, so the whole text has to be a number.
    for (const char* line : {"Pixels: 0\r", "Pixels: 999999\r", "Pixels: -5\r", "Pixels: 1024abc\r",
                             "Pixels: 1024,5\r", "Pixels:\r", "Pixels: 1e3\r"}) {
        Connect(4, line);
        EXPECT_TRUE(FAILED(link->connectResult)) << line;
        // Connect builds the new link before it replaces the old one, so without this reset two
        // links would exist on port 49 at once.
        link.reset();
    }
}

TEST_F(Jeti, AShortSpectrumIsAFailure) {
    Connect();
    ASSERT_EQ(link->connectResult, S_OK) << ErrorText();
    // An integration time of 0 still reads within the link's own time-out.
    device = NewFakeCcd("");
    link->itf->AddControlledDevice(AsUnknown(device));
    ASSERT_EQ(link->Run(zq_std_detector_set_exposure_time,
                        List({{zq_pid_integration_time, CComVariant(0.0)},
                              {zq_pid_units_default, CComVariant(long(zquMilliseconds))}})),
              S_OK);
    // This start shows that an exposure of 0 works while the device answers, so the failure below
    // comes from the silence alone. That E_FAIL is returned by the start command itself, with no
    // separate request for the result.
    EXPECT_EQ(link->Run(zq_std_detector_start, nullptr), S_OK) << ErrorText();
    link->Device().SetFault(qor::sim::Fault::kSilent);
    EXPECT_EQ(link->Run(zq_std_detector_start, nullptr), E_FAIL);
}

} // namespace
