// The read-out of the Z-command CCD controller against numpy: 16-bit words with the offset of
// the 16-bit ADC, extra words per row, the row flip of read-out location 3, the column orders
// of chip types 2 and 101, and frames that the controller delivers short, late or not at all.
#include "readout_check.h"
#include "support.h"
#include "zqhw/ccd/ccd_q52_ctrlr.h"
#include "zqhw/ccd/readout.h"

using namespace ccdctl;
using namespace zqhw;
using qor::sim::ZCommandCcd;

namespace {

// A Q52 controller on a simulated controller with a support folder.
struct Rig {
    // Brings the controller up in the order the tests rely on: the simulator, the link, a fake
    // device that knows the support folder, the configuration path, and last the firmware version,
    // so that later commands can depend on it. Checks here are EXPECT and not ASSERT, because a
    // fatal assertion returns from its function and cannot be used in a constructor.
    explicit Rig(const std::string& firmware, ZCommandCcd::Model model = ZCommandCcd::Model::kQ52) {
        SetUpCom();
        sim = std::make_shared<ZCommandCcd>(model, firmware);
        link = std::make_unique<PtyLink>(sim);
        EXPECT_EQ(link->connectResult, S_OK) << ErrorText();
        ctrl = dynamic_cast<CZQCCDQ52Ctrlr*>(link->Controller());
        device = NewFakeCcd(folder.WindowsPath());
        link->itf->AddControlledDevice(AsUnknown(device));
        ctrl->SetConfigPath(folder.WindowsPath());
        EXPECT_EQ(link->Run(zq_std_get_firmware_version, nullptr), S_OK);
    }
    // The link goes first because its controller was handed the device. Members are destroyed only
    // after this body, so without the explicit reset the device would be released while the link
    // still existed.
    ~Rig() {
        link.reset();
        ReleaseFakeCcd(device);
    }
    // Selects the converter and then defines the areas. A failed ASSERT leaves only this helper:
    // the areas stay undefined, but the calling test carries on.
    void Define(const std::vector<AreaDef>& areas, long adc) {
        ASSERT_EQ(link->Run(zq_std_detector_select_adc, List({{zq_pid_detector_adc, CComVariant(adc)}})),
                  S_OK);
        DefineAreas(*link, areas);
    }
    // Starts one exposure with the shutter flag set and reads it into the given object. A failed
    // start is returned at once without a read, so a caller sees the first error of the two
    // commands.
    HRESULT Acquire(IZQResultsProvider* results) {
        HRESULT hr = link->Run(zq_std_detector_start, List({{zq_pid_shutter_flag, CComVariant(true)}}));
        if (FAILED(hr)) return hr;
        CComVariant r(static_cast<IDispatch*>(results));
        return link->Run(zq_std_detector_get_result, List({{zq_pid_detector_result, r}}));
    }
    // The clock has to be declared before the scope that refers to it. Both are built before the
    // constructor body opens the link, and they are destroyed in reverse order.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    SupportFolder folder;
    std::shared_ptr<ZCommandCcd> sim;
    std::unique_ptr<PtyLink> link;
    CZQCCDQ52Ctrlr* ctrl = nullptr;
    FakeCcdDevice* device = nullptr;
};

// Each case gets a new rig and reads two frames. The raw bytes, the expected layout and the
// decoded values are collected and compared with numpy in one call after the loop.
TEST(Q52Readout, FramesMatchNumpy) {
    struct Case {
        const char* what;
        std::string firmware;
        // 0 selects the converter whose words get an offset of 32768, 1 the one without an offset.
        long adc;
        long extra;
        std::vector<AreaDef> areas;
        // The last case puts 5 in the eighth value. Reading the file exchanges 3 and 5 there, so
        // the controller works with read-out location 3, the one that flips rows.
        std::vector<long> ccdload; // values 1..20 ("" keeps none)
        // Rows and columns of each area after binning: an area of 16 by 4 binned 2 by 2 gives 4 /
        // 2 = 2 rows of 16 / 2 = 8 columns.
        std::vector<std::pair<long, long>> shape;
        bool flip;
        long chipType;
        // The offset wraps within 16 bits: raw 0 becomes 32768, and raw 65535 becomes 98303, which
        // masked with 0xFFFF is 32767. Without the offset the raw 0 and 65535 come through as they
        // are.
        std::vector<int32_t> firstRow; // the first values of area 1, acquisition 1 (when given)
    } cases[] = {
        {"16-bit ADC", "1.69", 0, 0, {{1, 1, 1024, 1, 1, 1}}, {}, {{1, 1024}}, false, 0, {32768, 32767}},
        {"14-bit ADC", "1.69", 1, 0, {{1, 1, 1024, 1, 1, 1}}, {}, {{1, 1024}}, false, 0, {0, 65535}},
        {"two extra words",
         "1.69",
         0,
         2,
         {{1, 1, 8, 2, 1, 1}, {1, 3, 6, 2, 1, 1}},
         {},
         {{2, 8}, {2, 6}},
         false,
         0,
         {}},
        {"one block, binned", "1.9", 0, 0, {{1, 1, 16, 4, 2, 2}}, {}, {{2, 8}}, false, 0, {}},
        {"read-out location 3",
         "1.69",
         1,
         0,
         {{1, 1, 4, 2, 1, 1}, {1, 3, 4, 2, 1, 1}},
         {0, 4, 4, 0, 0, 0, 0, 5},
         {{2, 4}, {2, 4}},
         true,
         0,
         {}},
    };
    std::vector<ReadoutCheck> checks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.firmware);
        rig.sim->extraWords = c.extra;
        // The first two words of the first frame are the extremes 0 and 65535, to show the offset
        // and its wrap. The rest is a pattern that depends on the frame: word 0 of the second
        // frame is 104729 & 0xFFFF = 39193, so a repeated first frame would be noticed.
        rig.sim->pixel = [&](long frame, size_t k) -> uint32_t {
            if (c.chipType) return static_cast<uint32_t>(k + 10 * frame);
            if (frame == 0 && k == 0) return 0;
            if (frame == 0 && k == 1) return 65535;
            return static_cast<uint32_t>((k * 7919 + frame * 104729) & 0xFFFF);
        };
        // The file is padded to 20 values and read before the areas are defined. Cases with an
        // empty list write no file here.
        if (!c.ccdload.empty()) {
            std::vector<long> v = c.ccdload;
            v.resize(20, 0);
            rig.folder.WriteCcdLoad(v);
            ASSERT_EQ(rig.ctrl->ReadCCDLoadFile(), S_OK);
        }
        rig.Define(c.areas, c.adc);
        ReadoutLayout layout;
        layout.offset = c.adc == 0 ? 32768 : 0;
        layout.mask16 = true;
        layout.extra = c.extra;
        layout.areas = c.shape;
        layout.flip = c.flip;
        layout.chipType = c.chipType;
        layout.chipCount = c.chipType ? 6 : 0;
        std::vector<int32_t> previous;
        // The second acquisition reuses the areas without defining them again, which shows that
        // the layout survives a read-out.
        for (int frame = 0; frame < 2; ++frame) {
            auto results = NewResults();
            ASSERT_EQ(rig.Acquire(results), S_OK) << ErrorText();
            auto names = DataNames(results);
            ASSERT_EQ(names.size(), c.areas.size());
            EXPECT_EQ(names[0], "0001:AREA1:1");
            // One acquisition must take exactly one frame from the simulator. The last entry then
            // holds the raw bytes behind the values just read.
            auto frames = rig.sim->Frames();
            ASSERT_EQ(frames.size(), static_cast<size_t>(frame + 1));
            std::vector<std::vector<long long>> got;
            for (auto& n : names)
                got.push_back(Wide(DataOf(results, n)));
            checks.push_back(
                {std::string(c.what) + " frame " + std::to_string(frame), {frames.back(), layout}, got});
            // Kept for two checks: the literal values of the first frame, and the comparison with
            // the frame that follows.
            auto first = DataOf(results, "0001:AREA1:1");
            if (frame == 0 && !c.firstRow.empty()) {
                ASSERT_GE(first.size(), c.firstRow.size());
                EXPECT_EQ(std::vector<int32_t>(first.begin(), first.begin() + c.firstRow.size()), c.firstRow);
            }
            if (frame == 1) {
                EXPECT_NE(first, previous) << "the next frame differs";
            }
            previous = first;
        }
    }
    ExpectNumpyReadouts(checks);
}

// The pixel words carry their own column number, so the expected rows show where each column came
// from. Type 2 puts the odd columns 1, 3, 5 before the even 0, 2, 4; type 101 exchanges columns 1
// and 5 of these six; type 150 changes nothing. The 9s before and after the row must stay in
// place.
TEST(Q52Readout, ChipTypesReorderTheColumnsOfARow) {
    struct Case {
        long chipType;
        std::vector<uint16_t> want;
    } cases[] = {{2, {9, 9, 1, 3, 5, 0, 2, 4, 9}},
                 {101, {9, 9, 0, 5, 2, 3, 4, 1, 9}},
                 {150, {9, 9, 0, 1, 2, 3, 4, 5, 9}}};
    for (const Case& c : cases) {
        Rig rig("1.9");
        rig.sim->extraWords = 2;
        // The first value is the chip type, the second the number of active columns, here the six
        // that are reordered.
        rig.folder.WriteCcdLoad({c.chipType, 6});
        ASSERT_EQ(rig.ctrl->ReadCCDLoadFile(), S_OK);
        rig.Define({{1, 1, 6, 1, 1, 1}}, 1); // two extra words in front of the row
        std::vector<uint16_t> words{9, 9, 0, 1, 2, 3, 4, 5, 9};
        rig.ctrl->ReorderColumnsByChipType(words.data(), words.size());
        EXPECT_EQ(words, c.want) << "chip type " << c.chipType;
        // A row that does not fit in the buffer is left alone.
        std::vector<uint16_t> shortRow{9, 9, 0, 1, 2};
        // Two extra words and six columns need eight words, and this buffer has five.
        rig.ctrl->ReorderColumnsByChipType(shortRow.data(), shortRow.size());
        EXPECT_EQ(shortRow, (std::vector<uint16_t>{9, 9, 0, 1, 2}));
    }
}

// Mode 2 replaces the pixel by the mean of as many neighbours on each side as the parameter says,
// without the pixel itself: neighbours 10, 20, 40 and 50 give 120 / 4 = 30. Mode 1 writes the
// parameter as the value.
TEST(Q52Readout, BadPixelsAreCorrected) {
    struct Case {
        long mode, parameter;
        std::function<int32_t(const std::vector<int32_t>& w)> want;
    } cases[] = {
        {2, 2, [](const std::vector<int32_t>& w) { return (w[2] + w[3] + w[5] + w[6]) / 4; }},
        {2, 0, [](const std::vector<int32_t>& w) { return w[4]; }}, // no neighbours to average: left alone
        {1, 77, [](const std::vector<int32_t>&) { return 77; }},
    };
    for (const Case& c : cases) {
        Rig rig("1.9");
        std::vector<long> load(20, 0);
        // Values 18 and 19 of the file are the mode and its parameter. Value 20 is 1 for the
        // single line that follows, whose "5 1" names column 5 of row 1, counted from one, hence
        // index 4 below.
        load[17] = c.mode;
        load[18] = c.parameter;
        load[19] = 1;
        rig.folder.WriteCcdLoad(load, {"5 1"});
        ASSERT_EQ(rig.ctrl->ReadCCDLoadFile(), S_OK);
        // Converter 1 adds no offset, so the results can be compared directly with the raw words.
        rig.Define({{1, 1, 16, 1, 1, 1}}, 1);
        auto results = NewResults();
        ASSERT_EQ(rig.Acquire(results), S_OK) << ErrorText();
        const std::string raw = rig.sim->Frames().back();
        std::vector<int32_t> w;
        // The frame holds its words low byte first. The casts to unsigned keep a byte above 127
        // from being sign-extended into the upper bits.
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            w.push_back(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
        auto got = DataOf(results, "0001:AREA1:1");
        ASSERT_EQ(got.size(), 16u);
        EXPECT_EQ(got[4], c.want(w)) << "mode " << c.mode << " parameter " << c.parameter;
        // The neighbour that entered the mean must itself stay as it was read.
        EXPECT_EQ(got[3], w[3]);
    }
}

// A good acquisition comes before each fault, so that there is an earlier frame that could wrongly
// be handed out. The new rig per case keeps one fault from reaching the next.
TEST(Q52Readout, AFaultyFrameIsAFailureWithoutStaleData) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> fault;
    } cases[] = {
        {"short frame", [](Rig& r) { r.sim->shortFrameBytes = 9; }},
        {"refused", [](Rig& r) { r.sim->SetConfirm("Z315", 'b'); }},
        {"late", [](Rig& r) { r.link->Device().SetFault(qor::sim::Fault::kLate, 400000); }},
        {"dropped", [](Rig& r) { r.link->Device().SetFault(qor::sim::Fault::kDrop); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig("1.9");
        rig.Define({{1, 1, 64, 1, 1, 1}}, 0);
        auto good = NewResults();
        ASSERT_EQ(rig.Acquire(good), S_OK) << ErrorText();
        c.fault(rig);
        auto results = NewResults();
        EXPECT_TRUE(FAILED(rig.Acquire(results)));
        EXPECT_TRUE(DataNames(results).empty()) << "no data of an earlier frame";
    }
}

TEST(Q52Readout, WithoutAResultsObjectNothingIsRead) {
    Rig rig("1.9");
    rig.Define({{1, 1, 8, 1, 1, 1}}, 0);
    // The start has to succeed, so that the refusal below can only come from the missing parameter
    // list.
    ASSERT_EQ(rig.link->Run(zq_std_detector_start, List({{zq_pid_shutter_flag, CComVariant(true)}})), S_OK);
    EXPECT_EQ(rig.link->Run(zq_std_detector_get_result, nullptr), E_POINTER);
}

// Replies whose numbers are no usable count (not a number, infinite, beyond any frame) are
// refused, and the read-out keeps the layout it had.
TEST(Q52Readout, RepliesWithoutAUsableCountAreRefused) {
    Rig rig("1.9");
    rig.Define({{1, 1, 8, 1, 1, 1}}, 0);
    // Both numbers of the reply are tried in turn as the unusable one, each after a valid
    // confirmation character.
    for (const char* reply : {"o8192,nan", "o8192,-inf", "o8192,1e30", "onan,16", "o1e300,16"}) {
        rig.sim->SetReply("Z327", reply);
        EXPECT_EQ(rig.link->Run(zq_std_detector_get_data_size, nullptr), E_FAIL) << reply;
    }
    // The area still delivers its 8 values, so none of the refused replies replaced the layout.
    auto results = NewResults();
    ASSERT_EQ(rig.Acquire(results), S_OK) << ErrorText();
    EXPECT_EQ(DataOf(results, "0001:AREA1:1").size(), 8u);
    // The last value is 2 to the power of 62: finite, whole and within 64 bits, so it can only be
    // refused by a limit on the size.
    for (const char* reply : {"onan", "oinf", "o1e30", "o4611686018427387904"}) {
        rig.sim->SetReply("Z352", reply);
        EXPECT_EQ(rig.link->Run(zq_std_detector_select_adc, List({{zq_pid_detector_adc, CComVariant(0L)}})),
                  E_FAIL)
            << reply;
    }
}

// The row flip of read-out location 3 leaves a frame alone when the rows cannot be in it, also
// when their lengths are so large that the sizes wrap around.
TEST(Q52Readout, RowFlipLeavesAFrameTheRowsDoNotFit) {
    const std::vector<uint8_t> original{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        std::vector<size_t> rows;
        // With words of 2 bytes, the first case needs 2^64 + 4 bytes, which wraps to 4 and would
        // seem to fit into 8. In the second the row lengths add up to 2^64 and wrap to 0; in the
        // third 2 words times 2^63 blocks do the same. The last needs a plain 10 bytes, without
        // any wrap.
        size_t blocks;
    } cases[] = {{{(size_t(1) << 62) + 1}, 2}, {{2, SIZE_MAX - 1}, 1}, {{1, 1}, SIZE_MAX / 2 + 1}, {{5}, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = original;
        zqhw::ccd::FlipRows(frame.data(), frame.size(), 2, c.rows, c.blocks);
        EXPECT_EQ(frame, original) << c.rows[0] << " x " << c.blocks;
    }
    std::vector<uint8_t> frame = original;
    // Rows of one and three words fill the 8 bytes exactly. The rows change places while the words
    // inside each keep their order, so bytes 1 and 2 end up last.
    zqhw::ccd::FlipRows(frame.data(), frame.size(), 2, {1, 3}, 1);
    EXPECT_EQ(frame, (std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 1, 2}));
}

} // namespace
