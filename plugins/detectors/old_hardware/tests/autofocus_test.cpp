// The depth controller's autofocus on the Raman intensity (positions, F-range window, equal maxima,
// the stop request, the 60 s exposure limit) with a detector whose signal peaks at a chosen z, and
// the image callback handed to the Z-drive driver (a 64 x 48 image of a 640 x 480 frame).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/sdk/object_base.h"
#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_tree.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// What the test objects do, set by each case.
struct Bench {
    // The detector turns the result into a 32-bit integer, so a fraction is lost and a signal
    // below 1 counts as 0. The default therefore stands for a sample that gives no light at all.
    std::function<double(double z)> signal = [](double) { return 0.0; };
    int busyPolls = 0;       // GetStatus answers busy this often per exposure (-1: for ever)
    int stopAtStart = -1;    // the stop request is cleared at this start (0-based)
    bool descending = false; // the spectral axis falls along the columns
    // The six numbers of each Start, in order: first and last column, column binning, first and
    // last row, row binning. An empty list proves that no exposure was begun.
    std::vector<std::array<std::int32_t, 6>> areas;
    int starts = 0;
};
// Global because the kernel creates the test objects by name and gives them no pointer to the
// running case. The fixture's constructor resets it, so nothing passes from one test to the next.
Bench g_bench;

// A camera whose picture depends on where the drive stands. Start notes the area, reads z from the
// kernel and fills one row with the signal at that z; GetStatus then counts down the busy polls,
// and GetData hands out the row. The autofocus under test thus sees a real dependence on its own
// moves.
class FocusDetector : public sdk::ObjectBase<IQorDetector> {
public:
    // The caller may pass null for what it does not want. The 10 columns and 4 rows agree with the
    // zone that FocusSpectrometer::GetDetector gives, columns 11 to 20 and rows 1 to 4.
    HResult GetDetectorInfo(std::int32_t* c, std::int32_t* r, double* p, std::uint32_t* f) override {
        if (c) *c = 10;
        if (r) *r = 4;
        if (p) *p = 20;
        if (f) *f = 0;
        return kOk;
    }
    HResult Start(const void* area, std::int32_t, std::int32_t, double) override {
        std::array<std::int32_t, 6> a{};
        std::memcpy(a.data(), area, sizeof a);
        g_bench.areas.push_back(a);
        // The index is compared before it is incremented, so 2 means the third exposure since the
        // bench was reset, and -1 matches none. Stopping is signalled by the bit going away: the
        // state is read first and written back without that one bit, so that the other state bits
        // survive.
        if (g_bench.starts++ == g_bench.stopAtStart) {
            std::int32_t state = 0;
            sdk::Kernel()->GetStatus(STATUS_STATE, &state, nullptr, nullptr);
            sdk::Kernel()->SetStatus(STATUS_STATE, state & ~static_cast<std::int32_t>(STATE_STOP), 0, 0);
        }
        double z = 0;
        // The position comes from the kernel's motor "z", not from the bench, so a scan that
        // exposes before it has moved would measure the wrong place and choose the wrong maximum.
        sdk::Kernel()->GetMotorPosition("z", &z, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                        nullptr, 0, nullptr);
        columns_ = a[1] - a[0] + 1;
        // A flat spectrum: each column holds the same value, so the choice of columns cannot
        // change which position wins. With a peak of 1000 at z = 10, z = 5 gives 1000 / 26 =
        // 38.46, stored as 38.
        values_.assign(static_cast<std::size_t>(columns_), static_cast<std::int32_t>(g_bench.signal(z)));
        polls_ = g_bench.busyPolls;
        return kOk;
    }
    // The caller gets a pointer into values_, not a copy; it holds until the next Start refills
    // the vector. Type 4 goes with its 32-bit integers, and the sizes are the width of the last
    // area by one row.
    HResult GetData(const void*, std::int32_t, std::int32_t* sizes, std::int32_t* type, void** data,
                    std::int32_t*, std::int32_t*, Word, double*, std::uint32_t*) override {
        if (sizes) sizes[0] = columns_, sizes[1] = 1;
        if (type) *type = 4;
        if (data) *data = values_.data();
        return kOk;
    }
    HResult GetStatus(std::uint32_t* busy) override {
        *busy = polls_ != 0 ? 1 : 0;
        // With busyPolls at 2 the answers are busy, busy, ready. A negative count is not lowered,
        // so -1 stays busy until the next Start loads the count again.
        if (polls_ > 0) --polls_;
        return kOk;
    }
    HResult Stop() override { return kOk; }
    HResult SetShutter(std::int32_t) override { return kOk; }
    HResult GetSensorInfo(const char*, void*, std::int32_t*) override { return kFail; }
    HResult Configure(const char*, void*, std::int32_t) override { return kFail; }
    HResult GetUnits(Word, Word, Word, Word, Word, Word, Word) override { return kFail; }
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kNotImpl; }

private:
    std::int32_t columns_ = 0;
    int polls_ = 0;
    std::vector<std::int32_t> values_;
};

// A 640 x 480 frame of 3 bytes a pixel; the first byte of pixel (x, y) is (x + 3 y) & 255. Every
// frame query sees a newer frame.
class TestVideo : public sdk::ObjectBase<IQorVideo> {
public:
    HResult Start(Word) override { return kOk; }
    HResult Stop() override { return kOk; }
    HResult GetFrameInfo(std::int32_t* w, std::int32_t* h, std::int32_t* b, std::int32_t* frame,
                         std::int32_t*) override {
        *w = 640, *h = 480, *b = 3;
        *frame = ++frame_;
        return kOk;
    }
    // The line buffer is a member because the caller keeps the pointer after the return; the next
    // call overwrites it. Only the first byte of a pixel carries the pattern, the other two stay
    // 0. Pixel (200, 50) gives 200 + 150 = 350, stored as 94.
    HResult GetLine(std::int32_t row, const std::uint8_t** line) override {
        if (row < 0 || row >= 480) return kFail;
        line_.assign(640 * 3, 0);
        for (int x = 0; x < 640; ++x)
            line_[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>((x + 3 * row) & 255);
        *line = line_.data();
        return kOk;
    }

private:
    std::int32_t frame_ = 0;
    std::vector<std::uint8_t> line_;
};

// Supplies what the autofocus asks of a spectrometer: the spectral axis, the detector with its
// zone, and the video camera. The remaining slots fail, so code that starts to depend on one of
// them shows up as a failing test.
class FocusSpectrometer : public sdk::ObjectBase<IQorSpectrometer> {
public:
    HResult Calibrate(float* dst, std::int32_t count, std::int32_t, std::int32_t, const double*, IQorObject*,
                      std::int32_t, const char**, Word) override {
        // The axis value is the column's own index, which lets the F-range cases be checked by
        // hand. For 10 columns it runs 0 to 9, or 9 down to 0 when the bench asks for a falling
        // axis.
        for (std::int32_t i = 0; i < count; ++i)
            dst[i] = static_cast<float>(g_bench.descending ? count - 1 - i : i);
        return kOk;
    }
    HResult GetScannerAxis(float*, std::int32_t, std::uint32_t, std::uint32_t, Word, Word, Word, const char**,
                           std::int32_t*) override {
        return kFail;
    }
    HResult SetScannerCalibration(const double*, std::int32_t) override { return kFail; }
    // Only the camera is filled in; the calibration outputs keep what the caller put there. The
    // camera is looked up by a name that Builtin knows.
    HResult GetVideoCalibration(double*, double*, double*, double*, const std::int32_t*,
                                IQorObject** video) override {
        return sdk::Kernel()->FindObject("Video.Test", nullptr, video, nullptr, nullptr);
    }
    HResult SetVideoCalibration(const double*, const double*, const double*, const double*,
                                const std::int32_t*) override {
        return kFail;
    }
    HResult GetGratingGrooves(std::int32_t, double*, double*) override { return kFail; }
    HResult GetDetector(IQorObject** detector, const std::uint32_t** zones, std::int32_t* count, std::int32_t,
                        const char**) override {
        // Static, because the caller receives a pointer to these numbers and reads them after the
        // call has returned.
        static const std::uint32_t zone[6] = {11, 20, 1, 1, 4, 1};
        sdk::Kernel()->FindObject("Detector.Focus", nullptr, detector, nullptr, nullptr);
        *zones = zone;
        *count = 1;
        return kOk;
    }
    HResult SetDetector(const char*, const std::uint32_t*, std::int32_t, std::int32_t) override {
        return kFail;
    }
    HResult GetMotor(std::int32_t, const char**, double*, const char**, Word) override { return kFail; }
    HResult GetDevice(const char*, const char**, const char*) override { return kFail; }
    HResult SetDevice(const char*, const char*, const char*) override { return kFail; }
    HResult GetMotorName(std::int32_t, const char**, const char**) override { return kFail; }
    HResult GetBandpass(double*) override { return kFail; }
    HResult GetValue(std::int32_t, double*, Word) override { return kFail; }
    HResult SetValue(std::int32_t, double, Word) override { return kFail; }
    HResult CalibrateEx(float*, std::int32_t, std::int32_t, std::int32_t, const double*, IQorObject*,
                        const std::int32_t*, const std::int32_t*, const double*, const double*, const double*,
                        const double*, Word, const double*, Word) override {
        return kFail;
    }
};

// The kernel passes itself in, and it has to be stored before an object is made: the test objects
// reach motors, state and each other through sdk::Kernel(). A name that is not listed fails and
// leaves the output untouched.
HResult Builtin(IQorObject** out, const char* name, IHostKernel* kernel) {
    sdk::SetKernel(kernel);
    const std::string n = name;
    if (n == "Spectrometer")
        *out = new FocusSpectrometer();
    else if (n == "Detector.Focus")
        *out = new FocusDetector();
    else if (n == "Video.Test")
        *out = new TestVideo();
    else
        return kFail;
    return kOk;
}

// Builds a plug-in tree with the module and a simulated Z driver, starts a kernel on it and keeps
// direct pointers into the depth controller's parameters. A test sets those and the bench, calls
// Go on channel 0 for an autofocus, and compares the driver's log with the moves it expects.
class AutofocusTest : public ::testing::Test {
public:
    AutofocusTest() : scoped_(clock_) {
        g_bench = Bench{};
        tree_.AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorOldHardware"});
        drivers_ = tree_.PlugIns() + "/Hardware/Drivers";
        fs::create_directories(drivers_);
        // The driver has to be in the folder, under the name the module loads, before the kernel
        // starts and the controller's first move asks for it.
        fs::copy_file(QOR_SIM_ZEDMOT, drivers_ + "/zedmot32.so");
        std::error_code ec;
        fs::create_directory_symlink(std::string(QOR_TEST_BIN_DIR) + "/lib", tree_.Path("lib"), ec);
        kernel_ = std::make_unique<HostKernel>();
        kernel_->SetUi(&ui_);
        kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", &Builtin, nullptr, 2000);
        IQorObject* o = nullptr;
        // A constructor cannot hold an ASSERT, as that returns a value-less statement gtest allows
        // only in void functions. A failed creation is noted here, leaves depth_ null and skips
        // the rest; SetUp then ends the test before its body could use the null pointer.
        EXPECT_EQ(kernel_->CreateObject("Controller.OldDepth", nullptr, &o, nullptr, nullptr, nullptr,
                                        nullptr, nullptr),
                  kOk);
        depth_ = static_cast<IQorController*>(o);
        if (!depth_) return;
        void* p = nullptr;
        // The kernel gives the address of the controller's own values, so writing through paramF_
        // and paramD_ changes the next Go without another call. In paramF_, 4, 5 and 6 are start,
        // end and step of the scan, 8 and 9 the F-range.
        kernel_->GetParam(depth_, "ParamF", &p, PARAM_FLOAT, nullptr, nullptr, 0);
        paramF_ = static_cast<float*>(p);
        kernel_->GetParam(depth_, "ParamD", &p, PARAM_UINT32, nullptr, nullptr, 0);
        paramD_ = static_cast<std::uint32_t*>(p);
        paramD_[5] = 1; // Raman
        paramF_[10] = 0.1f;
        // Moves and ClearMoves look for a driver that is already loaded, so this first z move must
        // come before either is used.
        Go(1, 0); // loads the driver
    }
    void SetUp() override { ASSERT_NE(depth_, nullptr); }
    ~AutofocusTest() override {
        // The kernel goes first, while the folder tree still exists and before the profile cache
        // is dropped; otherwise settings cached for this tree could be seen by the next test.
        kernel_.reset();
        os::profile::DropCache();
    }
    // Channel 0 runs the autofocus, with the value as an offset to add to the best position;
    // channel 1 moves z. A failed ASSERT leaves this helper alone, and the calling test goes on.
    void Go(std::int32_t channel, double value) { ASSERT_EQ(depth_->Go(&channel, &value, 1), kOk); }
    Strings Moves() {
        Strings out;
        // RTLD_NOLOAD returns the copy the module has loaded, whose log holds the calls; it does
        // not load another. The dlclose below gives back just the reference taken here.
        void* h = dlopen((drivers_ + "/zedmot32.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto count = reinterpret_cast<int (*)()>(dlsym(h, "qor_simlegacy_log_count"));
        auto line = reinterpret_cast<const char* (*)(int)>(dlsym(h, "qor_simlegacy_log_line"));
        // The comma belongs to the prefix: it keeps command 1, the z move, and shuts out a command
        // such as 10. Other driver calls in the log are skipped.
        for (int i = 0; i < count(); ++i)
            if (std::string(line(i)).rfind("set_depth(1,", 0) == 0) out.push_back(line(i));
        dlclose(h);
        return out;
    }
    void ClearMoves() {
        void* h = dlopen((drivers_ + "/zedmot32.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        reinterpret_cast<void (*)()>(dlsym(h, "qor_simlegacy_clear_log"))();
        dlclose(h);
    }
    std::int32_t State() {
        std::int32_t s = 0;
        kernel_->GetStatus(STATUS_STATE, &s, nullptr, nullptr);
        return s;
    }
    // Written as the simulated driver logs it, so the lists can be compared as text: -17.5 becomes
    // "set_depth(1,-17.5,0)".
    static std::string Move(double z) {
        char b[64];
        std::snprintf(b, sizeof b, "set_depth(1,%g,0)", z);
        return b;
    }

    // Declaration order matters from here on: scoped_ is built from clock_, and kernel_, which
    // holds a pointer to ui_, is declared after it and so destroyed before it. With manual time
    // the exposure limit of 60 s can pass without a real wait.
    os::ManualClock clock_{1000};
    os::ScopedClock scoped_;
    sim::PluginTree tree_{"qor-autofocus"};
    std::string drivers_;
    IKernelUi ui_;
    std::unique_ptr<HostKernel> kernel_;
    IQorController* depth_ = nullptr;
    float* paramF_ = nullptr;
    std::uint32_t* paramD_ = nullptr;
};

// The whole list of moves is compared: the scanned positions in order, then one last move to the
// best position plus the offset asked for. A missing, doubled or extra move therefore fails as
// well as a wrong maximum.
TEST_F(AutofocusTest, ScanPositionsAndTheBestOne) {
    struct Case {
        const char* what;
        float from, to, step;
        std::function<double(double)> signal;
        double target;
        std::vector<double> positions; // scanned
        double final;
    };
    const auto peakAt = [](double at) {
        return [at](double z) { return 1000.0 / (1.0 + (z - at) * (z - at)); };
    };
    std::vector<double> wide;
    for (int k = 0; k < 19; ++k)
        wide.push_back(-45 + 5 * k);
    // The peak at -20 with an offset of 2.5 ends at -17.5. A step of 30 over a range of 10 still
    // yields start, middle and end. Without a signal the middle, 5, takes the place of the maximum
    // and the offset 1 makes it 6. Positions 0 and 5 both measure 7, and the first one wins.
    const Case cases[] = {
        {"-45..45 by 5: 19 positions, the peak at 10", -45, 45, 5, peakAt(10), 0, wide, 10},
        {"the offset asked for is added", -45, 45, 5, peakAt(-20), 2.5, wide, -17.5},
        {"a step past the range: three positions", 0, 10, 30, peakAt(10), 0, {0, 5, 10}, 10},
        {"nothing measured: the middle", 0, 10, 5, [](double) { return 0.0; }, 1, {0, 5, 10}, 6},
        {"equal maxima: the earlier",
         0,
         10,
         5,
         [](double z) { return z == 10 ? 0.0 : 7.0; },
         0,
         {0, 5, 10},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        paramF_[4] = c.from, paramF_[5] = c.to, paramF_[6] = c.step;
        g_bench.signal = c.signal;
        ClearMoves();
        Go(0, c.target);
        Strings expected;
        for (double z : c.positions)
            expected.push_back(Move(z));
        expected.push_back(Move(c.final));
        EXPECT_EQ(Moves(), expected);
        EXPECT_EQ(State() & static_cast<std::int32_t>(STATE_STOP), 0);
    }
    // From = To: nothing moves.
    paramF_[4] = paramF_[5] = 3;
    ClearMoves();
    Go(0, 0);
    EXPECT_EQ(Moves(), Strings{});
}

// NaN and infinity need separate cases because they slip past different checks: a comparison with
// NaN is false whichever way it is written, while infinity compares normally but makes the range
// endless.
TEST_F(AutofocusTest, ScanSettingsThatAreNoNumbersMoveNothing) {
    // What a damaged focus.dat leaves: "nan", or a number past a float ("1e39" reads as infinity).
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float from, to, step;
    };
    const Case cases[] = {
        {"a step that is no number", 0, 10, nan},
        {"an end past a float", 0, inf, 5},
        {"a start that is no number", nan, 10, 5},
        {"a start past a float", -inf, 10, 5},
    };
    // A signal with a clear maximum at 0, so that a scan which did run would have something to
    // move to.
    g_bench.signal = [](double z) { return 100 - z * z; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        paramF_[4] = c.from, paramF_[5] = c.to, paramF_[6] = c.step;
        g_bench.areas.clear();
        ClearMoves();
        Go(0, 0);
        EXPECT_EQ(Moves(), Strings{});
        EXPECT_TRUE(g_bench.areas.empty()) << "no exposure";
        EXPECT_EQ(State() & static_cast<std::int32_t>(STATE_STOP), 0);
    }
}

TEST_F(AutofocusTest, FRangeWindow) {
    struct Case {
        float lo, hi;
        bool descending;
        std::int32_t first, last; // measured columns (the zone starts at column 11)
    };
    // Columns count from 0 on the axis and from 11 on the detector, so axis column 7 is detector
    // column 18. On the rising axis 1.5 to 4.5 takes columns 1 to 4; on the falling one, where
    // column i has the value 9 - i, it takes columns 4 to 7 with the values 5 to 2.
    const Case cases[] = {
        {0, 0, false, 11, 20},                                   // the whole width
        {7.2f, 7.6f, false, 18, 20},                             // between columns 7 and 8: 7 to 9
        {8.5f, 8.5f, false, 18, 20},                             // between 8 and 9: also 7 to 9
        {1.5f, 4.5f, false, 12, 15}, {1.5f, 4.5f, true, 15, 18}, // a falling axis: the reversed comparisons
    };
    paramF_[4] = 0, paramF_[5] = 10, paramF_[6] = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + " " + std::to_string(c.hi) + (c.descending ? " falling" : ""));
        paramF_[8] = c.lo, paramF_[9] = c.hi;
        g_bench.descending = c.descending;
        g_bench.areas.clear();
        Go(0, 0);
        ASSERT_FALSE(g_bench.areas.empty());
        // The first exposure is enough here, as the window is being tested and not the scan. The
        // check above guards front() against an empty list.
        const auto& a = g_bench.areas.front();
        EXPECT_EQ(a[0], c.first);
        EXPECT_EQ(a[1], c.last);
        EXPECT_EQ(a[2], 1);
        EXPECT_EQ(a[5], 4); // one binned row
    }
}

TEST_F(AutofocusTest, StopRequestAndExposureLimit) {
    paramF_[4] = -10, paramF_[5] = 10, paramF_[6] = 5; // five positions
    // Gives 0, 75 and 100 at the first three positions. The stopped exposure is thus the highest
    // one.
    g_bench.signal = [](double z) { return 100 - z * z; };
    // Stopped during the third exposure: nothing of it is used, the drive stays, the bit is cleared.
    g_bench.stopAtStart = 2;
    ClearMoves();
    Go(0, 0);
    EXPECT_EQ(Moves(), (Strings{Move(-10), Move(-5), Move(0)}));
    EXPECT_EQ(State() & static_cast<std::int32_t>(STATE_STOP), 0);
    // A camera that never ends: each exposure counts 0 after 60 s, the scan goes on to the middle.
    g_bench.stopAtStart = -1;
    g_bench.busyPolls = -1;
    paramF_[4] = 0, paramF_[5] = 10, paramF_[6] = 5;
    ClearMoves();
    const std::uint64_t t0 = clock_.Milliseconds();
    Go(0, 0);
    // The signal is 100 at z = 0, so a scan that read the unfinished exposures would end there.
    // The last move to 5, the middle, shows that they counted as nothing.
    EXPECT_EQ(Moves(), (Strings{Move(0), Move(5), Move(10), Move(5)}));
    EXPECT_GE(clock_.Milliseconds() - t0, 3u * 60000u);
}

TEST_F(AutofocusTest, VideoImageForTheDriver) {
    paramD_[5] = 2; // Video: the driver's own autofocus, fed through the callback
    Go(0, 0);
    void* h = dlopen((drivers_ + "/zedmot32.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto image = reinterpret_cast<int (*)(unsigned char*, int, int*, int*, int*, int*)>(
        dlsym(h, "qor_simlegacy_image"));
    // One byte for each pixel of the reduced image, although a pixel of the frame has three.
    std::vector<unsigned char> pixels(64 * 48);
    int w = 0, hgt = 0, bytes = 0, frame = 0;
    ASSERT_EQ(image(pixels.data(), 64 * 48, &w, &hgt, &bytes, &frame), 64 * 48);
    dlclose(h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(hgt, 480);
    EXPECT_EQ(bytes, 3);
    EXPECT_GT(frame, 0);
    // The frame is reduced by 10 in both directions, so image pixel (c, r) is the first byte of
    // frame pixel (10 c, 10 r). For c = 30 and r = 2 that is 300 + 60 = 360, kept as 104.
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 64; ++c)
            ASSERT_EQ(pixels[static_cast<std::size_t>(r * 64 + c)], (10 * c + 3 * 10 * r) & 255)
                << r << "," << c;
}

} // namespace
} // namespace qor::test
