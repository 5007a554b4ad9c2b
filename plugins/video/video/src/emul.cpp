// "Video.Emul": the pictures "c:\RamanImages\<n>.jpg" of the data root, or a generated pattern.
#include <cstdio>
#include <new>

#include "qor/io/jpeg.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "video.h"

namespace qor::video {

namespace {
// Serves emulated video one row at a time, from a picture or a computed pattern. Start changes
// count_, and GetLine takes a difference between count_ and loaded_ as the order to call
// LoadPicture. The decoded picture is scaled into image_, which stays in use until another one
// replaces it. While image_ is empty, GetLine computes the row from frameCounter_, which
// GetFrameInfo advances.
constexpr std::size_t kLineBuffer = 0x144000; // one 768 x 576 x 3 frame
} // namespace

// Nearest-pixel scaling that samples at pixel centres. From 4 columns to 2, x = 0 and 1 give
// source columns 1 and 3, held as byte offsets 3 and 9. The index stays below the source size, so
// there is no clamp, but the source must have at least one pixel each way.
void ScaleToBgr(const std::uint8_t* rgb, int srcWidth, int srcHeight, std::uint8_t* bgr, int width,
                int height) {
    std::vector<std::size_t> column(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        column[static_cast<std::size_t>(x)] =
            static_cast<std::size_t>((2 * static_cast<std::int64_t>(x) + 1) * srcWidth / (2 * width)) * 3;
    for (int y = 0; y < height; ++y) {
        const std::int64_t sy = (2 * static_cast<std::int64_t>(y) + 1) * srcHeight / (2 * height);
        const std::uint8_t* src = rgb + static_cast<std::size_t>(sy) * static_cast<std::size_t>(srcWidth) * 3;
        std::uint8_t* dst = bgr + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = src + column[static_cast<std::size_t>(x)];
            // Red and blue change places here.
            dst[3 * x] = p[2];
            dst[3 * x + 1] = p[1];
            dst[3 * x + 2] = p[0];
        }
    }
}

EmulSource::EmulSource() {
    K()->RegisterParam(this, "VideoEmulCount", &count_, PARAM_UINT32, 1);
}

HResult EmulSource::Start(Word) {
    ++count_;
    return kOk;
}

HResult EmulSource::GetFrameInfo(std::int32_t* width, std::int32_t* height, std::int32_t* bytesPerPixel,
                                 std::int32_t* frameCounter, std::int32_t* extra) {
    if (width) *width = kWidth;
    if (height) *height = kHeight;
    if (bytesPerPixel) *bytesPerPixel = 3;
    if (frameCounter) *frameCounter = static_cast<std::int32_t>(frameCounter_);
    if (extra) extra[0] = 1;
    // Advances on each call, even when no counter was asked for, and the caller gets the value
    // from before the step.
    ++frameCounter_;
    return kOk;
}

void EmulSource::LoadPicture() {
    char name[64];
    std::snprintf(name, sizeof name, "c:\\RamanImages\\%u.jpg", count_);
    // Stepped before the read, so a missing file does not hold up the sequence: after 6.jpg the
    // count is 0.
    count_ = (count_ + 1) % 7;
    std::string bytes, error;
    if (os::ReadWholeFile(os::FindPath(name), bytes)) return; // no picture: the previous one stays
    io::jpeg::Image picture;
    if (!io::jpeg::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), picture,
                          &error)) {
        VideoLog(std::string("Emulation: ") + name + ": " + error);
        return;
    }
    try {
        // Scaled into a local buffer and swapped in when complete, so a failed allocation leaves
        // the previous picture intact.
        std::vector<std::uint8_t> image(static_cast<std::size_t>(kWidth) * kHeight * 3);
        ScaleToBgr(picture.rgb.data(), picture.width, picture.height, image.data(), kWidth, kHeight);
        image_.swap(image);
    } catch (const std::bad_alloc&) {
    }
}

HResult EmulSource::GetLine(std::int32_t row, const std::uint8_t** line) {
    if (!line) return kFail;
    *line = nullptr;
    if (row < 0 || row >= kHeight) return kFail;
    if (static_cast<std::int64_t>(count_) != loaded_) {
        LoadPicture();
        // Taken after LoadPicture, which changes count_ itself. It is also set after a failed
        // load, so the file is not tried again for every row.
        loaded_ = count_;
    }
    try {
        line_.resize(kLineBuffer);
    } catch (const std::bad_alloc&) {
        return kFail;
    }
    constexpr std::size_t rowBytes = static_cast<std::size_t>(kWidth) * 3;
    if (!image_.empty()) {
        std::copy_n(image_.data() + static_cast<std::size_t>(row) * rowBytes, rowBytes, line_.data());
    } else {
        // With f = 10, row = 32 and x = 0, r2 is 4 and the three bytes are 14, 24 and 34.
        const std::uint32_t f = frameCounter_ % 256, r2 = static_cast<std::uint32_t>(row * row) / 256;
        for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(kWidth); ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                line_[3 * x + c] = static_cast<std::uint8_t>(((c + 1) * f + r2 + x) % 256);
    }
    *line = line_.data();
    // The caller's pointer leads into line_, which the next call overwrites.
    return kOk;
}

} // namespace qor::video
