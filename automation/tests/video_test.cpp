// Video through the control: the live video's requests and frame ids, and the mosaic run of
// the extended-video supporter over a stage that records its moves, fed with camera frames
// that depend on the stage position (so every tile differs).

#include <cmath>
#include <cstdlib>

#include "control_fixture.h"

namespace qor::automation::test {
namespace {

// Drives the video plug-in through the control's calls and checks what comes back. The fixture
// adds the video modules to the plug-in tree and builds synthetic camera frames whose pixels
// depend on the stage position. The live test feeds frames to the supporter's slots and reads
// their ids back with Video(2). The mosaic test closes a loop: each frame is made at the current
// stage position, handed to the supporter, and an idle pass then moves the stage for the next one.
// The finished mosaic is compared byte by byte with a reference computed in the test.
class VideoTest : public ControlTest {
protected:
    VideoTest() {
        // QOR_BIN has to be set, since a std::string cannot be built from the null that getenv
        // returns for a missing variable.
        const std::string bin = std::getenv("QOR_BIN");
        tree.AddModules(bin, "Hardware", {"QorVideo"});
        tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/../acq-test-plugins/QorAcqFixture.so",
                  "PlugIns/Hardware/QorAcqFixture.so");
    }
    // A frame of 3 planes of 576 rows of 768 columns as the camera sees it at stage (x, y).
    static std::uint8_t Camera(int c, int row, int col, double x, double y) {
        // The mask keeps values in 0..127 even at negative positions: x = -758 alone gives 10.
        return static_cast<std::uint8_t>(
            (col + 7 * row + 50 * c + static_cast<int>(x) + 3 * static_cast<int>(y)) & 0x7F);
    }
    IQorObject* Frame(double x, double y) {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk,
                  K().CreateObject("DataMatrix", "Video", &o, nullptr, nullptr, nullptr, nullptr, nullptr));
        auto* m = static_cast<IQorDataMatrix*>(o);
        const std::int32_t sizes[3] = {3, 576, 768};
        m->SetDimensions(3, sizes, ELEM_UINT8, -1);
        std::vector<std::uint8_t> row(768);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 576; ++r) {
                // Blocks are single rows numbered through all planes, so row 5 of plane 1 is block
                // 581.
                for (int i = 0; i < 768; ++i)
                    row[static_cast<std::size_t>(i)] = Camera(c, r, i, x, y);
                m->SetBlock(r + 576 * c, row.data(), 768, 0, ELEM_UINT8);
            }
        return o;
    }
    double Position(const char* motor) {
        double v = 0;
        K().GetMotorPosition(motor, &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr, nullptr,
                             0, nullptr);
        return v;
    }
    std::int32_t IdOf(IQorObject* o) {
        std::int32_t id = -1;
        K().GetObjectInfo(o, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return id;
    }
};

TEST_F(VideoTest, LiveVideoHostedAnswersEachFrameOnce) {
    Host();
    IQorObject* launcher = Find("Commander.VBSLauncher");
    EXPECT_EQ(-1, CallLong("Video", {Long(2)})); // no frame yet
    const std::string before = LastError();
    // An unknown request also returns -1 but leaves the last error text as it was.
    EXPECT_EQ(-1, CallLong("Video", {Long(7)}));
    EXPECT_EQ(before, LastError());
    EXPECT_EQ(0, CallLong("Video", {Long(0)}));
    EXPECT_EQ(1u, *Param<std::uint32_t>(launcher, "StartVideo", PARAM_UINT32));
    auto* supporter = static_cast<IQorSupporter*>(Find("Supporter.ActiveXVideo"));
    ASSERT_NE(nullptr, supporter);
    const std::int32_t a = MakeData({4}, 1), b = MakeData({4}, 2);
    supporter->Slot10(0, reinterpret_cast<Word>(Data(a))); // the first frame is not published
    EXPECT_EQ(-1, CallLong("Video", {Long(2)}));
    supporter->Slot11(0, reinterpret_cast<Word>(Data(a)));
    EXPECT_EQ(a, CallLong("Video", {Long(2)}));
    // Reading the id uses it up: a second request without a new frame gets -1 again.
    EXPECT_EQ(-1, CallLong("Video", {Long(2)}));
    supporter->Slot11(0, reinterpret_cast<Word>(Data(b)));
    EXPECT_EQ(b, CallLong("Video", {Long(2)}));
    EXPECT_EQ(0, CallLong("Video", {Long(3)}));
    EXPECT_EQ(1u, *Param<std::uint32_t>(launcher, "StartExtendedVideo", PARAM_UINT32));
}

TEST_F(VideoTest, MosaicOfSixTilesOnOwnKernel) {
    // Argument order: columns, rows, largest width, largest height, overlap in x, overlap in y.
    struct Refused {
        std::int32_t args[6];
    };
    // Each set breaks one limit: overlaps must be above 0 and below the 768 x 576 camera frame,
    // and the column count must not be 0.
    for (const Refused& r : {Refused{{3, 2, 640, 480, 0, 10}}, Refused{{3, 2, 640, 480, 10, 0}},
                             Refused{{0, 2, 640, 480, 10, 10}}, Refused{{3, 2, 640, 480, 768, 10}},
                             Refused{{3, 2, 640, 480, 10, 576}}})
        EXPECT_EQ(-1, CallLong("SetExtendedVideo", {Long(r.args[0]), Long(r.args[1]), Long(r.args[2]),
                                                    Long(r.args[3]), Long(r.args[4]), Long(r.args[5])}));
    ASSERT_NE(nullptr, OwnKernel());
    EXPECT_EQ(0, CallLong("SetExtendedVideo", {Long(3), Long(2), Long(640), Long(480), Long(10), Long(10)}));
    IQorObject* s = Find("Supporter.ActiveXExtendedVideo");
    auto u = [&](const char* name) { return *Param<std::uint32_t>(s, name, PARAM_UINT32); };
    // Full size is the tiles less their overlaps: 3 * 768 - 2 * 10 = 2284 and 2 * 576 - 10 = 1142.
    // The ratios are the whole divisors that fit this into 640 x 480: 2284 / 640 = 3.6 becomes 4,
    // 1142 / 480 = 2.4 becomes 3.
    EXPECT_EQ(2284u, u("FullImageSizeX"));
    EXPECT_EQ(1142u, u("FullImageSizeY"));
    EXPECT_EQ(4u, u("RatioX"));
    EXPECT_EQ(3u, u("RatioY"));
    EXPECT_EQ(768u, u("SingleImageSizeX"));
    EXPECT_EQ(576u, u("SingleImageSizeY"));
    EXPECT_EQ(1.0, *Param<double>(s, "PixelSizeX", PARAM_DOUBLE)); // 768 stage units over 768 pixels

    // The run: frames until the mosaic's id is published.
    auto* supporter = static_cast<IQorSupporter*>(s);
    ASSERT_EQ(kOk, supporter->Slot10(0, reinterpret_cast<Word>(Frame(0, 0))));
    // The first frame switches the sizes to reduced pixels: 768 / 4 and 576 / 3 are both 192, 2284
    // / 4 = 571, and 1142 / 3 is cut to 380.
    EXPECT_EQ(192u, u("SingleImageSizeX"));
    EXPECT_EQ(192u, u("SingleImageSizeY"));
    EXPECT_EQ(571u, u("FullImageSizeX"));
    EXPECT_EQ(380u, u("FullImageSizeY"));
    std::int32_t* published = Param<std::int32_t>(s, "ExtendedVideoID", PARAM_INT32);
    // The pointer shows the parameter live, so the loop ends on the pass that publishes the id;
    // 200 passes bound a run that never finishes.
    for (int n = 0; n < 200 && *published <= 0; ++n) {
        IQorObject* f = Frame(Position("X"), Position("Y"));
        supporter->Slot11(0, reinterpret_cast<Word>(f));
        // The frame is destroyed before the idle pass, so the supporter must have taken its pixels
        // within Slot11.
        K().DestroyObject(f);
        IdlePasses(1); // the kernel's idle cycle runs the queued moves
    }
    ASSERT_GT(*published, 0);
    const std::int32_t mosaic = *published;
    auto* moves =
        Param<std::vector<double>>(Find("Controller.FixtureStage"), "Moves", PARAM_DOUBLE | PARAM_ARRAY);
    // X targets -758, 2, 762 and Y targets -282, 285 (camera pixels from the centre), row by row.
    const std::vector<double> expected = {0, -758, 1, -282, 0, 2, 1, -282, 0, 762, 1, -282,
                                          0, -758, 1, 285,  0, 2, 1, 285,  0, 762, 1, 285};
    EXPECT_EQ(expected, *moves);
    EXPECT_EQ(mosaic, CallLong("Video", {Long(2)}));

    // The reference: each tile reduced (mean of 4 x 3, truncated), its overlap bands towards a
    // neighbour faded, added with saturation, clipped at the mosaic's right edge.
    const int tw = 192, th = 192, mW = 571, mH = 380, ovX = 2, ovY = 3;
    std::vector<std::uint8_t> want(3u * mH * mW, 0);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col) {
            const double x = -758 + 760.0 * col, y = row == 0 ? -282 : 285;
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < th; ++a)
                    for (int i = 0; i < tw; ++i) {
                        float sum = 0;
                        for (int dy = 0; dy < 3; ++dy)
                            for (int dx = 0; dx < 4; ++dx)
                                sum += Camera(c, 3 * a + dy, 4 * i + dx, x, y);
                        float v = static_cast<float>(static_cast<std::uint8_t>(sum / 12.0f));
                        bool inX = false, inY = false;
                        float wx = 1, wy = 1;
                        // With an overlap of 2 both weights here are 0, and the left neighbour
                        // keeps weight 1 in the same two columns, so it alone fills the seam.
                        if (col > 0 && i < ovX)
                            inX = true, wx *= i == 0 ? 0.0f : static_cast<float>(i - 1) / ovX;
                        if (col < 2 && i >= tw - ovX) {
                            const int k = i - (tw - ovX);
                            inX = true, wx *= k == 0 ? 1.0f : 1.0f - static_cast<float>(k - 1) / ovX;
                        }
                        if (row > 0 && a < ovY)
                            inY = true, wy *= a == 0 ? 0.0f : static_cast<float>(a - 1) / ovY;
                        // Over the 3 shared rows the upper tile weighs 1, 1, 2/3 and the lower one
                        // 0, 0, 1/3. Each share is truncated before adding: 100 over 50 in the
                        // third row gives 66 + 16 = 82.
                        if (row < 1 && a >= th - ovY) {
                            const int k = a - (th - ovY);
                            inY = true, wy *= k == 0 ? 1.0f : 1.0f - static_cast<float>(k - 1) / ovY;
                        }
                        if (inX) v *= wx;
                        if (inY) v *= wy;
                        const int mx = (tw - ovX) * col + i, my = (th - ovY) * row + a;
                        // Three tiles span 3 * 192 - 2 * 2 = 572 columns and two span 2 * 192 - 3
                        // = 381 rows, so the last column and the last row fall outside 571 x 380.
                        if (mx >= mW || my >= mH) continue;
                        std::uint8_t& m = want[(static_cast<std::size_t>(c) * mH + my) * mW + mx];
                        m = static_cast<std::uint8_t>(
                            std::min(255, m + static_cast<int>(static_cast<std::uint8_t>(v))));
                    }
        }
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    Data(mosaic)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr);
    ASSERT_EQ(3, dims);
    EXPECT_EQ(380, sizes[1]);
    EXPECT_EQ(571, sizes[2]);
    // Mismatches are counted so that a wrong picture gives one failure with a total, not one for
    // each pixel.
    std::size_t differing = 0;
    for (int b = 0; b < 3 * mH; ++b) {
        const void* p = nullptr;
        std::int32_t n = 0;
        // Block b runs through the rows of all three planes, the same flat order as the reference.
        ASSERT_EQ(kOk, Data(mosaic)->GetBlock(b, &p, &n, ELEM_UINT8));
        ASSERT_EQ(mW, n);
        for (int i = 0; i < mW; ++i)
            differing += static_cast<const std::uint8_t*>(p)[i] != want[static_cast<std::size_t>(b) * mW + i];
    }
    EXPECT_EQ(0u, differing);

    // The end of the video takes the stage back; stopping waits for the launcher's answer.
    supporter->Slot12(0, 0);
    // The moves back to the start are queued too and need idle passes to run.
    IdlePasses(2);
    EXPECT_EQ(0.0, Position("X"));
    EXPECT_EQ(0.0, Position("Y"));
    EXPECT_EQ(0, CallLong("Video", {Long(1)}));
    auto* requests = Param<std::vector<std::string>>(Find("Commander.VBSLauncher"), "Requests",
                                                     PARAM_STRING | PARAM_ARRAY);
    // The end of the run and Video(1) together leave exactly one stop request.
    EXPECT_EQ(1, std::count(requests->begin(), requests->end(), "stop video"));

    // A second run of the same set-up: the same tile and mosaic sizes, the same picture.
    ASSERT_EQ(kOk, supporter->Slot10(0, reinterpret_cast<Word>(Frame(0, 0))));
    // The first run left reduced sizes in these parameters. The second must start from the camera
    // size again; dividing 192 by 4 once more would give 48.
    EXPECT_EQ(192u, u("SingleImageSizeX"));
    EXPECT_EQ(192u, u("SingleImageSizeY"));
    EXPECT_EQ(571u, u("FullImageSizeX"));
    EXPECT_EQ(380u, u("FullImageSizeY"));
    *published = -1;
    // The id was reset to -1 above, otherwise the first run's id would end this loop at once.
    for (int n = 0; n < 200 && *published <= 0; ++n) {
        IQorObject* f = Frame(Position("X"), Position("Y"));
        supporter->Slot11(0, reinterpret_cast<Word>(f));
        K().DestroyObject(f);
        IdlePasses(1);
    }
    ASSERT_GT(*published, 0);
    Data(*published)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr);
    ASSERT_EQ(3, dims);
    EXPECT_EQ(380, sizes[1]);
    EXPECT_EQ(571, sizes[2]);
    // The stage is back at 0, so the tiles land on the same targets and the first run's reference
    // still holds.
    differing = 0;
    for (int b = 0; b < 3 * mH; ++b) {
        const void* p = nullptr;
        std::int32_t n = 0;
        ASSERT_EQ(kOk, Data(*published)->GetBlock(b, &p, &n, ELEM_UINT8));
        ASSERT_EQ(mW, n);
        for (int i = 0; i < mW; ++i)
            differing += static_cast<const std::uint8_t*>(p)[i] != want[static_cast<std::size_t>(b) * mW + i];
    }
    EXPECT_EQ(0u, differing);
}

} // namespace
} // namespace qor::automation::test
