// Video capture: the process's driver and the V4L2 driver over /dev/video* (memory-mapped
// streaming on a worker thread; motion JPEG decoded by qor/io/jpeg.h, YUYV converted, grey
// passed through), every frame handed on as bottom-up rows without alignment.
#include "qor/io/capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "qor/io/jpeg.h"

namespace qor::io::capture {

// Captures camera pictures through V4L2 and hands them to a callback in one uniform layout. The
// driver lists the usable nodes by card name and opens one as a device, which enumerates and sets
// formats and streams through mapped kernel buffers. Start reads the current format, maps and
// queues the buffers and launches a worker that dequeues a buffer, converts it into frame_, calls
// the callback and queues the buffer again. Stop joins that worker before the buffers go away,
// because both use the same mappings. A mutex guards the error text, and another the process's
// driver.
std::size_t FrameBytes(const BitmapInfoHeader& h) {
    if (h.biCompression != 0 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return 0;
    if (h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24 && h.biBitCount != 32) return 0;
    // A negative height means top-down rows and counts by its magnitude, so -480 gives 480 rows.
    const std::uint64_t rows =
        static_cast<std::uint64_t>(h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight);
    // Cannot overflow 64 bits even with both sides at INT32_MAX and 4 bytes per pixel. 640 x 480
    // at 24 bits gives 921600; anything above 2^28 bytes is answered with 0, like an unusable
    // header.
    const std::uint64_t bytes = static_cast<std::uint64_t>(h.biWidth) * rows * (h.biBitCount / 8);
    return bytes > (std::uint64_t{1} << 28) ? 0 : static_cast<std::size_t>(bytes);
}

// The bit count is that of the delivered frame, not of the camera's data: YUYV and JPEG arrive in
// other sizes but leave as 24 bits. The flag is true where Convert must decode or reorder pixels
// and false where it copies rows. Callers take a bit count of 0 as unsupported.
V4l2Mapping MapV4l2Format(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
    case V4L2_PIX_FMT_BGR24:
        return {24, false};
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return {24, true};
    case V4L2_PIX_FMT_GREY:
        return {8, false};
    default:
        return {};
    }
}

// Describes the frame as delivered, with a positive height for bottom-up rows. A denominator of 0
// means the rate is unknown and leaves the time and bit rate fields untouched.
VideoInfoHeader V4l2Format(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height,
                           std::uint32_t numerator, std::uint32_t denominator) {
    VideoInfoHeader v;
    const V4l2Mapping m = MapV4l2Format(pixelFormat);
    // Clamped before the cast, since a larger value would turn negative, and a negative height
    // means top-down.
    v.bmiHeader.biWidth = static_cast<std::int32_t>(std::min<std::uint32_t>(width, INT32_MAX));
    v.bmiHeader.biHeight = static_cast<std::int32_t>(std::min<std::uint32_t>(height, INT32_MAX));
    v.bmiHeader.biBitCount = m.bitCount;
    v.bmiHeader.biSizeImage = static_cast<std::uint32_t>(FrameBytes(v.bmiHeader));
    v.rcSource = {0, 0, v.bmiHeader.biWidth, v.bmiHeader.biHeight};
    v.rcTarget = v.rcSource;
    if (denominator != 0) {
        // Frame time in units of 100 ns: 1/30 s gives 333333.
        v.AvgTimePerFrame = static_cast<std::int64_t>(10'000'000ull * numerator / denominator);
        // Guards the division by the numerator. 921600 bytes at 1/30 s give 921600 * 8 * 30 =
        // 221184000 bits per second; higher rates saturate at UINT32_MAX.
        if (numerator != 0)
            v.dwBitRate = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                UINT32_MAX, std::uint64_t{v.bmiHeader.biSizeImage} * 8 * denominator / numerator));
    }
    return v;
}

namespace {

// Repeats a call that a signal interrupted, so callers see only real failures, with errno still
// set.
int Xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Owns the descriptor it is given. While streaming, the worker alone fills frame_ and reads
// current_ and maps_ without a lock, so these may change only while no worker runs.
class V4l2Device final : public Device {
public:
    V4l2Device(int fd) : fd_(fd) {}
    // Stop comes first because the worker and the buffer release still need the descriptor.
    ~V4l2Device() override {
        Stop();
        close(fd_);
    }
    // Rebuilds pixelFormats_ in step with the result: entry i of both describes the same mode,
    // which SetFormat relies on. Each enumeration ends at the first index the driver refuses, or
    // after 64 entries.
    std::vector<VideoInfoHeader> Formats() override {
        std::vector<VideoInfoHeader> out;
        pixelFormats_.clear();
        for (std::uint32_t i = 0; i < 64; ++i) {
            v4l2_fmtdesc d{};
            d.index = i;
            d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (Xioctl(fd_, VIDIOC_ENUM_FMT, &d) < 0) break;
            if (MapV4l2Format(d.pixelformat).bitCount == 0) continue;
            for (std::uint32_t j = 0; j < 64; ++j) {
                v4l2_frmsizeenum s{};
                s.index = j;
                s.pixel_format = d.pixelformat;
                if (Xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &s) < 0) break;
                // A stepwise or continuous range is a single answer rather than a list, so it
                // becomes one entry at its largest size, without a frame rate.
                if (s.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                    out.push_back(
                        V4l2Format(d.pixelformat, s.stepwise.max_width, s.stepwise.max_height, 0, 0));
                    pixelFormats_.push_back(d.pixelformat);
                    break;
                }
                // Index 0 asks for the first interval only; without a discrete one, 0/0 marks the
                // rate as unknown.
                v4l2_frmivalenum iv{};
                iv.pixel_format = d.pixelformat;
                iv.width = s.discrete.width;
                iv.height = s.discrete.height;
                const bool interval = Xioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0 &&
                                      iv.type == V4L2_FRMIVAL_TYPE_DISCRETE;
                out.push_back(V4l2Format(d.pixelformat, s.discrete.width, s.discrete.height,
                                         interval ? iv.discrete.numerator : 0,
                                         interval ? iv.discrete.denominator : 0));
                pixelFormats_.push_back(d.pixelformat);
            }
        }
        return out;
    }
    // Also stores the driver's format in current_, from which Convert takes size, stride and pixel
    // format.
    bool GetFormat(VideoInfoHeader& format) override {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd_, VIDIOC_G_FMT, &f) < 0) return Fail("VIDIOC_G_FMT");
        if (MapV4l2Format(f.fmt.pix.pixelformat).bitCount == 0) return Fail("unsupported pixel format");
        format = V4l2Format(f.fmt.pix.pixelformat, f.fmt.pix.width, f.fmt.pix.height, 0, 0);
        current_ = f.fmt.pix;
        return true;
    }
    // Compares only width, height magnitude and bit count, and the first match wins: if YUYV and
    // motion JPEG both offer 640 x 480, both count as 24 bits and the one enumerated first is set.
    // A negative height is accepted, but frames still come bottom-up.
    bool SetFormat(const VideoInfoHeader& format) override {
        const auto formats = Formats();
        for (std::size_t i = 0; i < formats.size(); ++i) {
            const BitmapInfoHeader& h = formats[i].bmiHeader;
            if (h.biWidth != format.bmiHeader.biWidth || h.biHeight != std::abs(format.bmiHeader.biHeight) ||
                h.biBitCount != format.bmiHeader.biBitCount)
                continue;
            v4l2_format f{};
            f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            f.fmt.pix.width = static_cast<std::uint32_t>(h.biWidth);
            f.fmt.pix.height = static_cast<std::uint32_t>(h.biHeight);
            f.fmt.pix.pixelformat = pixelFormats_[i];
            f.fmt.pix.field = V4L2_FIELD_NONE;
            if (Xioctl(fd_, VIDIOC_S_FMT, &f) < 0) return Fail("VIDIOC_S_FMT");
            // The driver writes the values it really chose back into the structure, including the
            // bytes per line.
            current_ = f.fmt.pix;
            return true;
        }
        return Fail("no such format");
    }
    // Takes a manual gain in percent of the camera's own range. The result of the autogain switch
    // is not checked, so a camera without that control can still be given a manual gain.
    bool SetGain(std::int32_t value, bool automatic) override {
        v4l2_control a{V4L2_CID_AUTOGAIN, automatic ? 1 : 0};
        Xioctl(fd_, VIDIOC_S_CTRL, &a);
        if (automatic) return true;
        v4l2_queryctrl q{};
        q.id = V4L2_CID_GAIN;
        if (Xioctl(fd_, VIDIOC_QUERYCTRL, &q) < 0) return Fail("no gain control");
        // Widened to 64 bits so that neither the range nor its product with the percentage
        // overflows. With a range of 16 to 116, 50 gives 16 + 100 * 50 / 100 = 66.
        v4l2_control c{V4L2_CID_GAIN, q.minimum + static_cast<std::int32_t>(
                                                      (static_cast<std::int64_t>(q.maximum) - q.minimum) *
                                                      std::clamp(value, 0, 100) / 100)};
        return Xioctl(fd_, VIDIOC_S_CTRL, &c) == 0 || Fail("VIDIOC_S_CTRL gain");
    }
    // The callback runs on the worker thread and its data lasts only until it returns, as the next
    // frame reuses the memory. It must not call Stop or Start, since the worker would then join
    // itself.
    bool Start(FrameCallback callback) override {
        Stop();
        VideoInfoHeader f;
        if (!GetFormat(f)) return false;
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // The driver may grant another number than the 4 requested, so the loop below goes by the
        // count it wrote back.
        if (Xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 1) return Fail("VIDIOC_REQBUFS");
        for (std::uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (Xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) return Release("VIDIOC_QUERYBUF");
            void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
            if (p == MAP_FAILED) return Release("mmap");
            // Pushed in index order, so that a buffer's index also finds its mapping in Run.
            maps_.push_back({p, b.length});
            if (Xioctl(fd_, VIDIOC_QBUF, &b) < 0) return Release("VIDIOC_QBUF");
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return Release("VIDIOC_STREAMON");
        // Set before the thread exists; otherwise the worker could find it false and end at once.
        running_ = true;
        worker_ = std::thread([this, cb = std::move(callback)] { Run(cb); });
        return true;
    }
    // Does nothing when no worker was started. A worker that ended by itself because the camera
    // vanished is still joinable, so its buffers are released here too.
    void Stop() override {
        if (!worker_.joinable()) return;
        running_ = false;
        worker_.join(); // the worker polls with a 200 ms bound
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Xioctl(fd_, VIDIOC_STREAMOFF, &type);
        Release(nullptr);
    }
    std::string LastError() const override {
        std::lock_guard<std::mutex> g(mutex_);
        return error_;
    }

private:
    // Adds the errno text when errno is set, and returns false so that callers can fail in one
    // statement.
    bool Fail(const char* what) {
        std::lock_guard<std::mutex> g(mutex_);
        error_ = std::string(what) + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    // Undoes a partial Start or finishes a Stop: a message is recorded and gives false, null gives
    // true. The mappings go first because they keep the buffers in use; the request with a count
    // of 0 then frees them.
    bool Release(const char* what) {
        for (auto& m : maps_)
            munmap(m.first, m.second);
        maps_.clear();
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        Xioctl(fd_, VIDIOC_REQBUFS, &req);
        return what ? Fail(what) : true;
    }
    // Converts one captured buffer into bottom-up rows of the delivered bit count.
    bool Convert(const std::uint8_t* data, std::size_t size) {
        const std::size_t w = current_.width, h = current_.height;
        const V4l2Mapping m = MapV4l2Format(current_.pixelformat);
        const std::size_t bpp = m.bitCount / 8, row = w * bpp;
        frame_.resize(row * h);
        switch (current_.pixelformat) {
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: {
            jpeg::Image image;
            std::string error;
            // Frames that are cut short or corrupt are refused, as Decode's default demands. The
            // size must match as well, because the loops below index the picture by the negotiated
            // width and height.
            if (!jpeg::Decode(data, size, image, &error) || static_cast<std::size_t>(image.width) != w ||
                static_cast<std::size_t>(image.height) != h) {
                std::lock_guard<std::mutex> g(mutex_);
                error_ = error.empty() ? "motion JPEG frame of another size" : error;
                return false;
            }
            for (std::size_t y = 0; y < h; ++y) {
                const std::uint8_t* s = image.rgb.data() + y * w * 3;
                // Flips the picture: with 480 rows, source row 0 lands in row 479. The inner loop
                // swaps red and blue, since frames are delivered as blue, green, red.
                std::uint8_t* d = frame_.data() + (h - 1 - y) * row;
                for (std::size_t x = 0; x < w; ++x)
                    d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
            }
            return true;
        }
        case V4L2_PIX_FMT_YUYV: {
            if (size < w * h * 2) return false;
            for (std::size_t y = 0; y < h; ++y) {
                const std::uint8_t* s = data + y * w * 2;
                std::uint8_t* d = frame_.data() + (h - 1 - y) * row;
                for (std::size_t x = 0; x < w; ++x) {
                    // Two neighbouring pixels share one U and one V in the byte order Y0 U Y1 V,
                    // so clearing the low bit of x finds the start of the pair. For x = 5, Y is
                    // byte 10, U byte 9 and V byte 11.
                    const int Y = s[2 * x] - 16, U = s[(x & ~std::size_t{1}) * 2 + 1] - 128,
                              V = s[(x & ~std::size_t{1}) * 2 + 3] - 128;
                    // Integer form of the video-range YUV conversion, with factors scaled by 256
                    // and 128 added for rounding. Y = 235 with neutral colour gives (298 * 219 +
                    // 128) >> 8 = 255, and Y = 16 gives 0; strong colours leave the range, hence
                    // Clamp.
                    d[3 * x + 2] = Clamp((298 * Y + 409 * V + 128) >> 8);
                    d[3 * x + 1] = Clamp((298 * Y - 100 * U - 208 * V + 128) >> 8);
                    d[3 * x] = Clamp((298 * Y + 516 * U + 128) >> 8);
                }
            }
            return true;
        }
        default: {
            // Camera rows may carry padding at the end; the maximum also covers a reported line
            // length of 0.
            const std::size_t stride = std::max<std::size_t>(current_.bytesperline, row);
            // The last row needs no padding: rows of 1914 bytes with a stride of 1920 and 480 rows
            // need 1920 * 479 + 1914 = 921594 bytes.
            if (size < stride * (h - 1) + row) return false;
            for (std::size_t y = 0; y < h; ++y) {
                const std::uint8_t* s = data + y * stride;
                std::uint8_t* d = frame_.data() + (h - 1 - y) * row;
                if (current_.pixelformat == V4L2_PIX_FMT_RGB24)
                    for (std::size_t x = 0; x < w; ++x)
                        d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
                else
                    std::memcpy(d, s, row);
            }
            return true;
        }
        }
    }
    void Run(const FrameCallback& callback) {
        while (running_) {
            pollfd p{fd_, POLLIN, 0};
            // The time-out lets the loop look at running_ again even when the camera sends
            // nothing, which bounds how long Stop waits here.
            const int r = poll(&p, 1, 200);
            if (r <= 0) continue;
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            // The descriptor is non-blocking, so a dequeue can fail merely because no buffer is
            // ready; only a vanished device ends the worker.
            if (Xioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
                if (errno == ENODEV) {
                    Fail("camera gone");
                    return;
                }
                continue;
            }
            // The index and size are checked against the mapping before any byte is read. A frame
            // that cannot be converted is dropped without a callback.
            if (b.index < maps_.size() && b.bytesused <= maps_[b.index].second &&
                Convert(static_cast<const std::uint8_t*>(maps_[b.index].first), b.bytesused))
                callback(frame_.data(), frame_.size());
            // Done for dropped frames too, or the driver would run out of buffers. It must follow
            // Convert, which reads the mapped memory the driver may now overwrite.
            Xioctl(fd_, VIDIOC_QBUF, &b);
        }
    }

    int fd_;
    std::vector<std::uint32_t> pixelFormats_;
    v4l2_pix_format current_{};
    std::vector<std::pair<void*, std::size_t>> maps_;
    std::vector<std::uint8_t> frame_;
    std::atomic<bool> running_{false};
    std::thread worker_;
    mutable std::mutex mutex_;
    std::string error_;
};

// Keeps no device list: each call scans /dev again, so cameras plugged in or removed are noticed.
class V4l2Driver final : public Driver {
public:
    // Capture nodes in name order ("/dev/video0", "/dev/video1", ...) with their card names.
    std::vector<std::pair<std::string, std::string>> Nodes() {
        std::vector<std::string> paths;
        std::error_code ec;
        // With the error code, a directory that cannot be opened yields an empty list instead of
        // an exception.
        for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("video", 0) == 0) paths.push_back(e.path().string());
        }
        // Shorter paths sort first, which puts /dev/video2 before /dev/video10.
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        std::vector<std::pair<std::string, std::string>> out;
        for (const std::string& p : paths) {
            const int fd = open(p.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            v4l2_capability cap{};
            if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
                // One camera can have several nodes. The general capabilities describe the whole
                // device, so the node's own set is used where the driver supplies it; otherwise
                // nodes that cannot capture would be listed too.
                const std::uint32_t caps =
                    (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
                    out.emplace_back(
                        p, std::string(reinterpret_cast<const char*>(cap.card),
                                       strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card)));
            }
            close(fd);
        }
        return out;
    }
    std::vector<std::string> Devices() override {
        std::vector<std::string> names;
        for (auto& n : Nodes())
            names.push_back(n.second);
        return names;
    }
    // The index counts only devices of the same name. With two equal cameras, index 1 passes over
    // the first and opens the second; zero or a negative index takes the first. Null when none
    // matches or the node cannot be opened.
    std::unique_ptr<Device> Open(const std::string& name, std::int32_t index) override {
        for (auto& n : Nodes()) {
            if (n.second != name || index-- > 0) continue;
            const int fd = open(n.first.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return nullptr;
            return std::make_unique<V4l2Device>(fd);
        }
        return nullptr;
    }
};

std::mutex g_mutex;
std::shared_ptr<Driver> g_driver;

} // namespace

// Creates the V4L2 driver on first use. The reference is used outside the lock and does not keep
// the driver alive, so it must not be used after SetDriver has replaced that driver.
Driver& CurrentDriver() {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_driver) g_driver = std::make_shared<V4l2Driver>();
    return *g_driver;
}

// Null clears the pointer, and the next CurrentDriver call then creates a new V4L2 driver.
void SetDriver(std::shared_ptr<Driver> driver) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_driver = std::move(driver);
}

} // namespace qor::io::capture
