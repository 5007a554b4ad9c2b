// The live video process: crops, the data object's shape and axes, the pixels it copies, the
// frame counter, the video triggers and the motor "Camera", and the end of a run.
#include <cmath>

#include "video_fixture.h"

namespace qor::videotest {
namespace {

class ProcessTest : public VideoTest {
public:
    void SetUp() override {
        Configure("Video.Test");
        Start();
    }
    void SetSource(std::int32_t w, std::int32_t h, std::int32_t bpp) {
        *Param<std::int32_t>(Source(), "Width", PARAM_INT32) = w;
        *Param<std::int32_t>(Source(), "Height", PARAM_INT32) = h;
        *Param<std::int32_t>(Source(), "Bpp", PARAM_INT32) = bpp;
    }
    void SetOffsets(float l, float t, float r, float b) {
        float* o = Param<float>(Commander(), "VideoOffset", PARAM_FLOAT);
        ASSERT_NE(o, nullptr);
        o[0] = l, o[1] = t, o[2] = r, o[3] = b;
    }
    void NextFrame() { ++*Param<std::int32_t>(Source(), "Counter", PARAM_INT32); }
    void SetSeed(std::int32_t s) { *Param<std::int32_t>(Source(), "Seed", PARAM_INT32) = s; }
    HResult StartVideo() { return Process()->Start(0, 0, Commander(), reinterpret_cast<Word>(&id), 0, 0); }
    std::int32_t id = 0;
};

struct CropCase {
    float left, top, right, bottom;
    std::int32_t width, height, bpp;
    bool ok;
    std::vector<std::int32_t> dims;
    std::int32_t x0, y0; // first copied source column and row
};

TEST_F(ProcessTest, CropsShapeAxesAndPixelsAsATable) {
    const CropCase cases[] = {
        {10, 10, 10, 10, 768, 576, 3, true, {3, 460, 614}, 76, 57},
        {0, 0, 0, 0, 768, 576, 3, true, {3, 576, 768}, 0, 0},
        {25, 0, 0, 50, 640, 480, 1, true, {240, 480}, 160, 0},
        {0, 0, 0, 0, 100, 60, 4, true, {4, 60, 100}, 0, 0},
        {99.5f, 0, 0, 0, 768, 576, 3, false, {}, 0, 0}, // left crop reaches width - 4
        {0, 99.4f, 0, 0, 768, 576, 3, false, {}, 0, 0}, // top crop reaches height - 4
        {60, 0, 60, 0, 768, 576, 3, false, {}, 0, 0},   // crops past the frame
        {0, 0, 0, 0, 0, 576, 3, false, {}, 0, 0},       // a source without a picture
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "/" << c.top << "/" << c.right << "/" << c.bottom << " "
                                        << c.width << "x" << c.height << "x" << c.bpp);
        SetSource(c.width, c.height, c.bpp);
        SetOffsets(c.left, c.top, c.right, c.bottom);
        SetSeed(c.x0 + c.y0);
        ASSERT_EQ(StartVideo(), kOk);
        NextFrame();
        const HResult r = Step();
        if (!c.ok) {
            EXPECT_EQ(r, kFail);
            Process()->Stop();
            continue;
        }
        ASSERT_EQ(r, kOk);
        IQorDataMatrix* d = VideoData();
        if (d && id == 0) K().GetObjectInfo(d, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(Dims(d), c.dims);
        const std::int32_t D = static_cast<std::int32_t>(c.dims.size());
        const std::int32_t H = c.dims[D - 2], W = c.dims[D - 1];
        // Every copied byte, channel plane by plane (a few rows are enough).
        for (std::int32_t ch = 0; ch < (D == 3 ? c.dims[0] : 1); ++ch)
            for (std::int32_t r0 : {0, H / 2, H - 1})
                for (std::int32_t x : {0, 1, W / 3, W - 1}) {
                    const std::int64_t at = (static_cast<std::int64_t>(ch) * H + r0) * W + x;
                    ASSERT_EQ(Byte(d, at), TestByte(c.x0 + x, c.y0 + r0, ch, c.x0 + c.y0))
                        << "channel " << ch << " row " << r0 << " column " << x;
                }
        // The column axis spans the cropped part of "VideoLimits" (100..866 µm).
        double first = 0, last = 0;
        ASSERT_EQ(d->GetAxisRange(D - 1, &first, &last, 0, 9), kOk);
        const double right = std::trunc(c.width * c.right * 0.01);
        EXPECT_NEAR(first, 100 + c.x0 * 766.0 / (c.x0 + W + right), 1e-3);
        EXPECT_NEAR(last, 866 - right * 766.0 / (c.x0 + W + right), 1e-3);
        const char *title = nullptr, *name = nullptr, *unit = nullptr;
        ASSERT_EQ(d->GetAxis(D - 1, nullptr, nullptr, &title, &name, &unit, 0, 9), kOk);
        EXPECT_STREQ(title, "X (\xC2\xB5m)");
        EXPECT_STREQ(name, "X");
        ASSERT_EQ(d->GetAxis(D - 2, nullptr, nullptr, &title, &name, &unit, 0, 9), kOk);
        EXPECT_STREQ(name, "Y");
        ASSERT_EQ(d->GetAxis(0, nullptr, nullptr, &title, &name, &unit, 0, 9), kOk);
        EXPECT_STREQ(name, D == 3 ? "Color" : "Y");
        ASSERT_EQ(d->GetAxis(D, nullptr, nullptr, &title, &name, &unit, 0, 9), kOk);
        EXPECT_STREQ(title, "Intensity");
        EXPECT_STREQ(unit, "au");
        Process()->Stop();
    }
}

TEST_F(ProcessTest, OnlyANewFrameIsCopiedAndAFailedRowKeepsItsLine) {
    SetSource(64, 32, 1);
    ASSERT_EQ(StartVideo(), kOk);
    NextFrame();
    ASSERT_EQ(Step(), kOk);
    IQorDataMatrix* d = VideoData();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Byte(d, 5 * 64 + 3), TestByte(3, 5, 0));
    SetSeed(50); // same counter: no copy
    ASSERT_EQ(Step(), kOk);
    EXPECT_EQ(Byte(d, 5 * 64 + 3), TestByte(3, 5, 0));
    Param<std::vector<std::uint32_t>>(Source(), "BadRows", PARAM_UINT32 | PARAM_ARRAY)->push_back(5);
    NextFrame();
    ASSERT_EQ(Step(), kOk);
    EXPECT_EQ(Byte(d, 5 * 64 + 3), TestByte(3, 5, 0)); // the failed row keeps the old line
    EXPECT_EQ(Byte(d, 6 * 64 + 3), TestByte(3, 6, 0, 50));
    // Control code 2 (lines follow) is answered.
    EXPECT_EQ(d->Control(DATA_LINES_FOLLOW, nullptr, nullptr), kOk);
}

TEST_F(ProcessTest, StopTakesOneMoreFrameThenStopsSourceTriggersAndCamera) {
    SetSource(32, 16, 3);
    ASSERT_EQ(StartVideo(), kOk);
    EXPECT_EQ(Strings(Trigger(), "Calls"), (std::vector<std::string>{"Start 0"}));
    std::int32_t more = 1;
    K().OnIdle(&more, nullptr, 0, nullptr); // the "Camera" move is queued; the idle cycle starts it
    EXPECT_EQ(Strings(Motors(), "Moves"), (std::vector<std::string>{"Camera=1"}));
    NextFrame();
    ASSERT_EQ(Step(), kOk);
    IQorDataMatrix* d = VideoData();
    ASSERT_NE(d, nullptr);
    SetSeed(9); // the counter stays: only the stop's forced frame copies it
    ASSERT_EQ(Process()->Stop(), kOk);
    EXPECT_EQ(Byte(d, 2 * 32 + 1), TestByte(1, 2, 0, 9));
    EXPECT_EQ(Strings(Source(), "Calls"), (std::vector<std::string>{"Start 0", "Full", "Stop"}));
    EXPECT_EQ(Strings(Trigger(), "Calls"), (std::vector<std::string>{"Start 0", "Stop 0"}));
    EXPECT_EQ(Strings(Motors(), "Moves"), (std::vector<std::string>{"Camera=1", "Camera=0"}));
}

TEST_F(ProcessTest, ABusyTriggerHoldsTheFrameBack) {
    SetSource(32, 16, 1);
    ASSERT_EQ(StartVideo(), kOk);
    *Param<std::int32_t>(Trigger(), "Busy", PARAM_INT32) = 1;
    NextFrame();
    ASSERT_EQ(Step(), kOk);
    EXPECT_EQ(VideoData(), nullptr);
    *Param<std::int32_t>(Trigger(), "Busy", PARAM_INT32) = 0;
    ASSERT_EQ(Step(), kOk);
    EXPECT_NE(VideoData(), nullptr);
}

TEST_F(ProcessTest, ClosingTheVideoDataStopsTheRunAndARestartReusesTheObject) {
    SetSource(32, 16, 1);
    ASSERT_EQ(StartVideo(), kOk);
    NextFrame();
    ASSERT_EQ(Step(), kOk);
    IQorDataMatrix* d = VideoData();
    ASSERT_NE(d, nullptr);
    std::int32_t dataId = 0;
    K().GetObjectInfo(d, &dataId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A restart with the id of that object writes into it again.
    Process()->Stop();
    id = dataId;
    ASSERT_EQ(StartVideo(), kOk);
    NextFrame();
    ASSERT_EQ(Step(), kOk);
    EXPECT_EQ(VideoData(), d);
    // The user closes the window: the next frame stops the process instead of opening a new one.
    K().DestroyObject(d);
    std::int32_t more = 1;
    K().OnIdle(&more, nullptr, 0, nullptr);
    ASSERT_EQ(VideoData(), nullptr);
    NextFrame();
    Step();
    EXPECT_EQ(VideoData(), nullptr);
    EXPECT_EQ(Strings(Source(), "Calls").back(), "Stop");
}

} // namespace
} // namespace qor::videotest
