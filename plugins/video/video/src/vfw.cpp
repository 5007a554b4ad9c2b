// "Video.VFW" (also "Video"): a camera of the capture layer by its index in the driver's list.
// Frames arrive on the camera's worker thread; they are copied into a back buffer and swapped
// with the front buffer under a lock, so a row read on the main thread never sees a frame
// half-written.
#include <cstdio>
#include <mutex>
#include <new>

#include "qor/io/capture.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "video.h"

namespace qor::video {

namespace capture = io::capture;

// Bridges a camera that pushes frames to a caller that pulls frame details and rows, and keeps a
// numbered text log of failures. Control runs from Start through Connect to the camera, whose
// callback OnFrame converts a frame and publishes it in SharedFrames, where GetFrameInfo and
// GetLine read it. The first Start only arms the object; the next one opens the camera, and both
// read methods make that call themselves. Format, owner, frame and counter exist once for the
// module, so a source checks that it is the owner before it reads them.
void VideoLog(const std::string& text) {
    static std::mutex mutex;
    static int line = 0;
    std::lock_guard<std::mutex> g(mutex);
    // Six digits are a minimum width: a ten-digit number with colon, space and terminator takes 13
    // bytes and still fits.
    char head[16];
    std::snprintf(head, sizeof head, "%06i: ", ++line);
    const std::string path = os::FindPath("C:\\qorvideo.log");
    if (!os::FileExists(path)) {
        os::CreateFolders(os::ParentFolder(path));
        os::WriteFileAtomic(path, "");
    }
    os::AppendToFile(path, std::string(head) + text + "\n", false);
}

namespace {

// The frame buffers shared by every "Video.VFW" object of the module.
struct SharedFrames {
    std::mutex mutex;
    std::vector<std::uint8_t> front, back;
    capture::BitmapInfoHeader format{};
    const void* owner = nullptr; // the source whose format is current
    // Start leaves this running on, so a new frame shows as a changed value, not as a particular
    // number.
    std::int32_t counter = 0;
    std::string fault; // a dropped frame, reported by the next GetFrameInfo
};

SharedFrames& Frames() {
    static SharedFrames frames;
    return frames;
}

// Frame callback (camera worker thread): rows as they come, 32-bit pixels reduced to 24.
void OnFrame(const std::uint8_t* data, std::size_t size) {
    SharedFrames& f = Frames();
    capture::BitmapInfoHeader h;
    {
        std::lock_guard<std::mutex> g(f.mutex);
        if (!f.owner) return;
        // A copy of the format lets the conversion below run without the lock, so row reads need
        // not wait for it.
        h = f.format;
    }
    const std::size_t expected = capture::FrameBytes(h);
    if (expected == 0 || h.biBitCount == 16) return;
    // The format's size is an upper limit. Shorter frames pass, and GetLine checks its row against
    // the bytes that were stored.
    if (size > expected) {
        std::lock_guard<std::mutex> g(f.mutex);
        f.fault = "frame of " + std::to_string(size) + " bytes dropped: the format holds " +
                  std::to_string(expected);
        return;
    }
    try {
        if (h.biBitCount == 32) {
            // The fourth byte of a pixel is dropped: 8 bytes in make 2 pixels and 6 bytes out. The
            // division also leaves out an incomplete last pixel.
            const std::size_t pixels = size / 4;
            f.back.resize(pixels * 3);
            for (std::size_t i = 0; i < pixels; ++i)
                f.back[3 * i] = data[4 * i], f.back[3 * i + 1] = data[4 * i + 1],
                           f.back[3 * i + 2] = data[4 * i + 2];
        } else {
            f.back.assign(data, data + size);
        }
    } catch (const std::bad_alloc&) {
        // The front buffer and the counter stay as they were, so readers keep the previous frame.
        f.back.clear();
        return;
    }
    std::lock_guard<std::mutex> g(f.mutex);
    // Swap and count share one lock, so a reader that sees the new counter also finds the new
    // frame. The old front buffer becomes the storage for the next frame.
    f.front.swap(f.back);
    ++f.counter;
}

} // namespace

VfwSource::VfwSource() {
    // The parameter is bound to the field itself. Only Connect reads it, so a change takes effect
    // when the camera is next opened.
    K()->RegisterParam(this, "Device", &device_, PARAM_UINT32 | PARAM_CONFIG_INI, 1);
}

VfwSource::~VfwSource() {
    // The camera is stopped before the owner is cleared; from then on OnFrame returns early and no
    // source can read the buffer.
    Disconnect();
    SharedFrames& f = Frames();
    std::lock_guard<std::mutex> g(f.mutex);
    f.owner = nullptr;
}

// Leaves armed_ set, so after a lost camera the next read request connects again. Stop clears
// armed_ beforehand, so the Start that follows it only arms.
void VfwSource::Disconnect() {
    if (camera_) camera_->Stop();
    camera_.reset();
    running_ = false;
}

HResult VfwSource::Properties(WindowHandle window, std::int32_t mode, void** out) {
    if (mode == 2) return CardPage(window, out);
    if (mode == 0 || mode == 1) {
        ui::PromptService::messageBox(nullptr,
                                      mode == 0 ? "The camera has no source dialog of its own here."
                                                : "The camera has no format dialog of its own here.",
                                      "Video", ui::MB_OK | ui::MB_ICONINFORMATION);
        return kOk;
    }
    return kOk;
}

HResult VfwSource::Connect() {
    if (device_ > 63) {
        VideoLog("VFW: device index " + std::to_string(device_) + " out of range");
        return kFail;
    }
    capture::Driver& driver = capture::CurrentDriver();
    const std::vector<std::string> names = driver.Devices();
    if (device_ >= names.size()) {
        VideoLog("VFW: no camera number " + std::to_string(device_));
        return kFail;
    }
    // Cameras may share a name, so the driver also gets the number of equal names before the
    // chosen one. With names A, B, A and device 2 it is asked for A with 1.
    std::int32_t same = 0;
    for (std::size_t i = 0; i < device_; ++i)
        if (names[i] == names[device_]) ++same;
    camera_ = driver.Open(names[device_], same);
    if (!camera_) {
        VideoLog("VFW: camera \"" + names[device_] + "\" cannot be opened");
        return kFail;
    }
    return kOk;
}

HResult VfwSource::Start(Word argument) {
    if (!armed_) {
        armed_ = true;
        startArgument_ = argument;
        return kOk;
    }
    if (running_) return kOk;
    running_ = true;
    if (Failed(Connect())) {
        running_ = false; // the next frame request tries again
        return kFail;
    }
    capture::VideoInfoHeader v;
    capture::BitmapInfoHeader h;
    if (camera_->GetFormat(v)) {
        h = v.bmiHeader;
    } else {
        h.biWidth = 768, h.biHeight = 576, h.biBitCount = 24;
    }
    {
        SharedFrames& f = Frames();
        std::lock_guard<std::mutex> g(f.mutex);
        // Format and owner must be in place before the camera streams, because OnFrame drops
        // everything while there is no owner. Clearing the front buffer makes GetLine fail until
        // this run has its first frame.
        f.format = h;
        f.owner = this;
        f.front.clear();
        f.fault.clear();
    }
    format_ = h;
    // running_ stays true here, so later read requests neither reopen the camera nor log this line
    // again.
    if (h.biBitCount == 16 || capture::FrameBytes(h) == 0) {
        VideoLog("VFW: the camera's format (" + std::to_string(h.biBitCount) + " bits) is not taken");
        return kOk; // GetFrameInfo refuses it
    }
    if (!camera_->Start(&OnFrame)) {
        VideoLog("VFW: the camera does not stream: " + camera_->LastError());
        Disconnect();
        return kFail;
    }
    return kOk;
}

HResult VfwSource::Stop() {
    if (running_) {
        armed_ = false;
        Disconnect();
    }
    return kOk;
}

HResult VfwSource::GetFrameInfo(std::int32_t* width, std::int32_t* height, std::int32_t* bytesPerPixel,
                                std::int32_t* frameCounter, std::int32_t*) {
    Start(startArgument_);
    if (!running_ || !camera_) return kFail;
    capture::VideoInfoHeader probe;
    // The format is asked for on each call only to find out whether the camera still answers; the
    // values returned below come from the shared format.
    if (!camera_->GetFormat(probe)) {
        VideoLog("VFW: camera lost: " + camera_->LastError());
        Disconnect();
        return kFail;
    }
    SharedFrames& f = Frames();
    std::lock_guard<std::mutex> g(f.mutex);
    if (f.owner != this) return kFail;
    // A fault fails one call only: it is logged and cleared here, and the next call can succeed.
    if (!f.fault.empty()) {
        VideoLog("VFW: " + f.fault);
        f.fault.clear();
        return kFail;
    }
    const capture::BitmapInfoHeader& h = f.format;
    if (h.biBitCount == 16 || capture::FrameBytes(h) == 0) return kFail;
    if (width) *width = h.biWidth;
    if (height) *height = std::abs(h.biHeight);
    // Gives 1 for 8-bit frames and 3 for both 24 and 32 bits, as OnFrame has already reduced the
    // latter.
    if (bytesPerPixel) *bytesPerPixel = h.biBitCount < 16 ? h.biBitCount / 8 : 3;
    if (frameCounter) *frameCounter = f.counter;
    return kOk;
}

HResult VfwSource::GetLine(std::int32_t row, const std::uint8_t** line) {
    if (!line) return kFail;
    *line = nullptr;
    Start(startArgument_);
    SharedFrames& f = Frames();
    std::lock_guard<std::mutex> g(f.mutex);
    const capture::BitmapInfoHeader& h = f.format;
    if (f.owner != this || f.front.empty() || h.biBitCount == 16 || capture::FrameBytes(h) == 0) return kFail;
    // Widened first, because the absolute value of the smallest 32-bit number does not fit into 32
    // bits.
    const std::int64_t rows = std::abs(static_cast<std::int64_t>(h.biHeight));
    if (row < 0 || row >= rows) return kFail;
    const std::size_t b = h.biBitCount < 16 ? h.biBitCount / 8 : 3;
    const std::size_t stride = static_cast<std::size_t>(h.biWidth) * b;
    // A positive height means the bottom row is stored first. With 768 x 576 at 24 bits, row 0 is
    // stored row 575 and starts at byte 575 * 2304 = 1324800.
    const std::size_t stored = static_cast<std::size_t>(h.biHeight > 0 ? rows - row - 1 : row);
    const std::size_t offset = stored * stride;
    if (f.front.size() < offset + stride) return kFail;
    // The caller gets a copy, because the worker may swap the buffers once the lock is released.
    // The pointer holds until the next successful GetLine on this object.
    line_.assign(f.front.begin() + static_cast<std::ptrdiff_t>(offset),
                 f.front.begin() + static_cast<std::ptrdiff_t>(offset + stride));
    *line = line_.data();
    return kOk;
}

HResult VfwSource::CardPage(WindowHandle window, void** out) {
    const HResult r = ShowCardPage(cardPage_, window, &device_);
    if (out) *out = cardPage_ ? static_cast<void*>(cardPage_->window()) : nullptr;
    return r;
}

} // namespace qor::video
