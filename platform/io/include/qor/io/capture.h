// Video capture devices: cameras by name and index, their formats as a fixed 88-byte record,
// gain, start and stop, and frames delivered on a worker thread. A driver per process, as for
// USB boards: V4L2 (videodev2) by default, or one a test installs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::io::capture {

#pragma pack(push, 1)
// The picture header of a format (40 bytes, little-endian as stored).
struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0; // positive: rows bottom first; negative: top first
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0; // 0 uncompressed, else a four-character code
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
struct Rect32 {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// A capture format (88 bytes): source and target rectangles, bit rates, frame time in 100 ns
// units and the picture header.
struct VideoInfoHeader {
    Rect32 rcSource;
    Rect32 rcTarget;
    std::uint32_t dwBitRate = 0;
    std::uint32_t dwBitErrorRate = 0;
    std::int64_t AvgTimePerFrame = 0;
    BitmapInfoHeader bmiHeader;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(Rect32) == 16);
static_assert(sizeof(VideoInfoHeader) == 88);

inline constexpr std::uint32_t FourCc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

// Bytes of one uncompressed frame of a format (rows packed without alignment); 0 for a
// compressed or empty format or one beyond 256 MiB.
std::size_t FrameBytes(const BitmapInfoHeader& h);

// One frame: bytes in the device's current format, valid during the callback only.
using FrameCallback = std::function<void(const std::uint8_t* data, std::size_t size)>;

// An opened camera. Any one thread at a time; the frame callback runs on the device's worker
// thread between Start and the return of Stop.
class Device {
public:
    virtual ~Device() = default;
    // The formats the camera offers, every one delivered uncompressed (8, 24 or 32 bits).
    virtual std::vector<VideoInfoHeader> Formats() = 0;
    virtual bool GetFormat(VideoInfoHeader& format) = 0;
    // Selects one of Formats() by size and bit count; false when the camera refuses it.
    virtual bool SetFormat(const VideoInfoHeader& format) = 0;
    // Gain 0..100 or the camera's automatic gain; false when the camera has no gain.
    virtual bool SetGain(std::int32_t value, bool automatic) = 0;
    // Starts the frames; false when the camera cannot stream.
    virtual bool Start(FrameCallback callback) = 0;
    // Stops the frames; no callback runs once it returned (the worker looks for the stop at
    // least every 200 ms).
    virtual void Stop() = 0;
    // The last error in words (empty when none).
    virtual std::string LastError() const = 0;
};

// Any thread.
class Driver {
public:
    virtual ~Driver() = default;
    // The names of the cameras, in index order; several may carry the same name.
    virtual std::vector<std::string> Devices() = 0;
    // Opens the `index`-th camera (0 first) among those named `name` (bytes compared exactly);
    // null when there is none or it cannot be opened.
    virtual std::unique_ptr<Device> Open(const std::string& name, std::int32_t index) = 0;
};

// The process's driver: the one installed with SetDriver, else V4L2 over /dev/video*.
Driver& CurrentDriver();
// Installs a driver for the process (null restores the default).
void SetDriver(std::shared_ptr<Driver> driver);

// ---- V4L2 ---------------------------------------------------------------------------------
// How a V4L2 pixel format is delivered: the bit count of the frames handed to the callback
// (24 for colour, 8 for grey) and whether the driver decodes it (MJPEG, YUYV); 0 bits for
// formats the driver does not take.
struct V4l2Mapping {
    std::uint16_t bitCount = 0;
    bool converted = false;
};
V4l2Mapping MapV4l2Format(std::uint32_t pixelFormat);
// The format record of a V4L2 frame size: bmiHeader as delivered (positive height, bottom row
// first), frame time from the interval (numerator / denominator seconds).
VideoInfoHeader V4l2Format(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height,
                           std::uint32_t numerator, std::uint32_t denominator);

} // namespace qor::io::capture
