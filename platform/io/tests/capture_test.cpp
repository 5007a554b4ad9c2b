// The capture layer: the format record's layout and bytes, frame sizes, the V4L2 pixel formats
// it takes, and a live camera when the machine has one.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstring>

#include "qor/io/capture.h"
#include "qor/io/jpeg.h"

namespace qor::io::capture {
namespace {

TEST(Capture, FormatRecordKeepsItsEightyEightBytes) {
    VideoInfoHeader v = V4l2Format(V4L2_PIX_FMT_YUYV, 640, 480, 1, 25);
    std::uint8_t bytes[88];
    std::memcpy(bytes, &v, sizeof bytes);
    auto le32 = [&](int at) {
        return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                          static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    EXPECT_EQ(le32(8), 640u);              // rcSource.right
    EXPECT_EQ(le32(28), 480u);             // rcTarget.bottom
    EXPECT_EQ(le32(40), 400000u);          // AvgTimePerFrame (low word): 1/25 s in 100 ns units
    EXPECT_EQ(le32(48), 40u);              // biSize
    EXPECT_EQ(le32(52), 640u);             // biWidth
    EXPECT_EQ(le32(56), 480u);             // biHeight
    EXPECT_EQ(bytes[62], 24);              // biBitCount
    EXPECT_EQ(le32(64), 0u);               // biCompression: delivered uncompressed
    EXPECT_EQ(le32(68), 921600u);          // biSizeImage
    EXPECT_EQ(le32(32), 921600u * 8 * 25); // dwBitRate
}

TEST(Capture, V4l2PixelFormatsAsATable) {
    struct Case {
        std::uint32_t format;
        std::uint16_t bits;
        bool converted;
    };
    const Case cases[] = {
        {V4L2_PIX_FMT_BGR24, 24, false}, {V4L2_PIX_FMT_RGB24, 24, true}, {V4L2_PIX_FMT_YUYV, 24, true},
        {V4L2_PIX_FMT_MJPEG, 24, true},  {V4L2_PIX_FMT_JPEG, 24, true},  {V4L2_PIX_FMT_GREY, 8, false},
        {V4L2_PIX_FMT_NV12, 0, false},   {V4L2_PIX_FMT_H264, 0, false},  {V4L2_PIX_FMT_Y16, 0, false},
    };
    for (const Case& c : cases) {
        const V4l2Mapping m = MapV4l2Format(c.format);
        EXPECT_EQ(m.bitCount, c.bits) << std::hex << c.format;
        EXPECT_EQ(m.converted, c.converted) << std::hex << c.format;
        EXPECT_EQ(V4l2Format(c.format, 4, 2, 0, 0).bmiHeader.biSizeImage, c.bits ? 8u * c.bits / 8 : 0u);
    }
}

TEST(Capture, FrameBytesRefusesWhatNoFrameCanHold) {
    struct Case {
        std::int32_t w, h;
        std::uint16_t bits;
        std::uint32_t compression;
        std::size_t bytes;
    };
    const Case cases[] = {{768, 576, 24, 0, 1327104}, {768, -576, 32, 0, 1769472},
                          {10, 3, 8, 0, 30},          {10, 3, 16, 0, 60},
                          {0, 576, 24, 0, 0},         {768, 0, 24, 0, 0},
                          {768, 576, 12, 0, 0},       {768, 576, 24, FourCc('M', 'J', 'P', 'G'), 0},
                          {65536, 65536, 32, 0, 0},   {768, INT32_MIN, 24, 0, 0}};
    for (const Case& c : cases) {
        BitmapInfoHeader h;
        h.biWidth = c.w, h.biHeight = c.h, h.biBitCount = c.bits, h.biCompression = c.compression;
        EXPECT_EQ(FrameBytes(h), c.bytes) << c.w << "x" << c.h << "x" << c.bits;
    }
}

TEST(Capture, AStreamCutShortIsRefused) {
    // A tiny JPEG made by libjpeg's own tools would need a file; decode a stream we cut instead:
    // the header alone is not a picture.
    const std::uint8_t soi[] = {0xFF, 0xD8, 0xFF, 0xD9};
    jpeg::Image image;
    std::string error;
    EXPECT_FALSE(jpeg::Decode(soi, sizeof soi, image, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(image.rgb.empty());
    EXPECT_FALSE(jpeg::Decode(nullptr, 0, image, &error));
    EXPECT_EQ(error, "not a JPEG stream");
}

TEST(Capture, ALiveCameraWhenThereIsOne) {
    Driver& driver = CurrentDriver();
    const auto names = driver.Devices();
    if (names.empty()) GTEST_SKIP() << "no V4L2 camera on this machine: the live test is skipped";
    auto camera = driver.Open(names[0], 0);
    ASSERT_NE(camera, nullptr) << names[0];
    VideoInfoHeader v;
    EXPECT_TRUE(camera->GetFormat(v)) << camera->LastError();
}

} // namespace
} // namespace qor::io::capture
