// "Video.WDM": cameras of the capture layer chosen by name and index among equal names, a live
// ("RTD") and a still ("Capture") format per camera, white balance and gain.
#include "wdm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"

namespace qor::wdm {

namespace {

// A copy of the "Debug" parameter, because Trace is a free function without access to a source.
// Init and Open refresh it, so a change made while a camera is held takes effect when Open next
// runs past its early return.
bool g_debug = false;

// Creates the folder and an empty file when the file is missing or a fresh start is asked for,
// then appends. The text goes in as given, so the caller supplies the line end.
void AppendLine(const char* windowsPath, const std::string& text, bool truncate) {
    const std::string path = os::FindPath(windowsPath);
    if (truncate || !os::FileExists(path)) {
        os::CreateFolders(os::ParentFolder(path));
        os::WriteFileAtomic(path, "");
    }
    os::AppendToFile(path, text, false);
}

// A negative biHeight marks a bitmap stored top row first, so -480 and 480 both mean 480 rows.
std::int32_t Rows(const capture::BitmapInfoHeader& h) {
    return h.biHeight < 0 ? -h.biHeight : h.biHeight;
}

} // namespace

// The static state here has no lock. OnFrame, which runs in the camera's thread, therefore leaves
// its message in dropNote_ for GetFrameInfo to log. A message 1234 ms after the first one begins
// with "001234: ".
void Log(const std::string& text) {
    static bool started = false;
    static std::uint64_t first = 0;
    const std::uint64_t now = os::MonotonicMilliseconds();
    const bool truncate = !started;
    if (!started) started = true, first = now;
    char head[24];
    std::snprintf(head, sizeof head, "%06i: ", static_cast<int>(now - first));
    AppendLine("C:\\qorvideo.log", head + text + "\n", truncate);
}

void Trace(const std::string& text) {
    if (g_debug) AppendLine("C:\\qorvideo.txt", text, false);
}

// ---- parameters -----------------------------------------------------------------------------

WdmSource::~WdmSource() {
    Close(0);
}

HResult WdmSource::Init() {
    IHostKernel* k = sdk::Kernel();
    const std::uint32_t c = PARAM_CONFIG_INI;
    // The default names must be in place before "Name" is registered below.
    for (int i = 0; i < kCameras; ++i)
        c_.names[i] = "Camera " + std::to_string(i + 1);
    k->RegisterParam(this, "Name", c_.names, PARAM_STRING | c, kCameras);
    k->RegisterParam(this, "Device", c_.devices, PARAM_STRING | c, kCameras);
    k->RegisterParam(this, "DeviceIndex", c_.deviceIndex, PARAM_UINT32 | c, kCameras);
    k->RegisterParam(this, "Count", &c_.count, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "Hide", &c_.hide, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "SwitchMode", &switchMode_, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "Index", &index_, PARAM_UINT32 | PARAM_STATUS_INI, 1);
    for (int i = 0; i < kCameras; ++i)
        for (int s = 0; s < 2; ++s) {
            // "Format[2][1]" is the still format of the third camera. The 88 bytes are copied to
            // and from capture::VideoInfoHeader with memcpy, so the layout of that structure must
            // stay as it is.
            const std::string name = "Format[" + std::to_string(i) + "][" + std::to_string(s) + "]";
            k->RegisterParam(this, name.c_str(), formats_[i][s], PARAM_BINARY | c, 88);
        }
    // "SameFormat" defaults to 0 when some camera keeps a still format of its own.
    c_.sameFormat = 1;
    // This needs the formats already registered. A still format with width 0 counts as not set,
    // and one equal to the live format byte for byte leaves the default at 1.
    for (int i = 0; i < kCameras; ++i) {
        capture::VideoInfoHeader rtd, still;
        std::memcpy(&rtd, formats_[i][0], 88);
        std::memcpy(&still, formats_[i][1], 88);
        if (still.bmiHeader.biWidth != 0 && std::memcmp(&rtd, &still, 88) != 0) c_.sameFormat = 0;
    }
    k->RegisterParam(this, "SameFormat", &c_.sameFormat, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "uEye", c_.uEye, PARAM_INT32 | c, 20);
    k->RegisterParam(this, "Debug", &debug_, PARAM_INT32 | c, 1);
    g_debug = debug_ != 0;
    return kOk;
}

std::vector<std::string> WdmSource::DeviceList() {
    return capture::CurrentDriver().Devices();
}

// ---- open and close -----------------------------------------------------------------------

HResult WdmSource::Open() {
    // A device that Close kept open is used again as it is, without a new search or new gain
    // settings.
    if (camera_) return kOk;
    g_debug = debug_ != 0;
    Trace("{I\n");
    Close(-1);
    // The count is brought into 1 to 4 first, since count - 1 would wrap around for 0. With a
    // count of 2, a stored index of 3 becomes 1, the last configured camera.
    c_.count = std::clamp<std::uint32_t>(c_.count, 1, kCameras);
    index_ = std::min(index_, c_.count - 1);
    const std::string& wanted = c_.devices[index_];
    std::int32_t same = 0;
    bool found = false;
    for (const std::string& name : capture::CurrentDriver().Devices()) {
        Trace(name + "\n");
        // same goes up only when the name matches, because && skips the right side otherwise. For
        // the list A, B, A with A wanted and a device index of 1, the third entry is the one
        // found.
        if (name == wanted && same++ == static_cast<std::int32_t>(c_.deviceIndex[index_])) found = true;
    }
    Trace("IF\n");
    if (found)
        camera_ = capture::CurrentDriver().Open(wanted, static_cast<std::int32_t>(c_.deviceIndex[index_]));
    if (!camera_) {
        Log(wanted + " not found");
        Close(0);
        Trace("}I\n");
        return kFail;
    }
    // Each camera has five consecutive values in uEye, so camera index 2 starts at element 10.
    // Values 1 to 3 are the colour gains: a negative one is a software gain in percent, which
    // GetLine applies. Value 4 is the gain of the camera.
    std::int32_t* u = UEye();
    if (u[1] > 0 && u[2] > 0 && u[3] > 0) {
        // No camera here takes hardware white-balance gains: the software balance applies.
        Log("hardware white balance not available: " + wanted);
        u[0] = 0;
    }
    // Zero leaves the camera's gain as it is.
    if (u[4] > 0)
        camera_->SetGain(u[4], false);
    else if (u[4] < 0)
        camera_->SetGain(1, true);
    Trace("}I\n");
    return kOk;
}

// A mode of 0 or below releases the device. A positive mode is replaced by switchMode_, and the
// device then stays open only if that is above 1. In both cases the stream stops and the frame and
// header are forgotten, while counter_ runs on so that a later frame still gets a new number.
void WdmSource::Close(std::int32_t mode) {
    Trace("{F\n");
    // This comes before the lock because OnFrame takes the same mutex in the camera's thread: a
    // Stop that waits for a delivery in progress would otherwise deadlock.
    if (camera_) camera_->Stop();
    running_ = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        front_.clear();
        back_.clear();
        request_ = 0;
        frameBytes_ = 0;
    }
    haveHeader_ = false;
    // The value 3 is settled here once, from the number of cameras, and the result stays in the
    // registered parameter. It must happen before the next line reads switchMode_.
    if (switchMode_ == 3) switchMode_ = c_.count <= 1 ? 1 : 0;
    if (mode > 0) mode = static_cast<std::int32_t>(switchMode_);
    if (mode <= 1) camera_.reset();
    Trace("}F\n");
}

// ---- formats --------------------------------------------------------------------------------

HResult WdmSource::ApplyFormat(std::int32_t w) {
    // Sets the stored format w of the present camera, then takes the header from what the camera
    // reports, since the camera may not have accepted what was asked.
    Trace("{M\n");
    if (!camera_) return kFail;
    capture::VideoInfoHeader current;
    if (!camera_->GetFormat(current)) {
        Log("Cannot read the capture format");
        Trace("}M\n");
        return kFail;
    }
    if (c_.sameFormat == 1) w = 0;
    capture::VideoInfoHeader chosen;
    std::memcpy(&chosen, formats_[index_][w], 88);
    // A format without width or height counts as not set, and the other one of the pair stands in.
    // If both are empty, the camera keeps the format it already has.
    if (chosen.bmiHeader.biWidth == 0 || chosen.bmiHeader.biHeight == 0)
        std::memcpy(&chosen, formats_[index_][1 - w], 88);
    if (chosen.bmiHeader.biWidth != 0 && chosen.bmiHeader.biHeight != 0) {
        chosen.bmiHeader.biClrImportant = 0; // carried the sample size
        // A camera that refuses rows stored top first gets a second try with the usual order, for
        // example 480 after -480. GetFormat below then tells which format is in force.
        if (!camera_->SetFormat(chosen) && chosen.bmiHeader.biHeight < 0) {
            chosen.bmiHeader.biHeight = -chosen.bmiHeader.biHeight;
            camera_->SetFormat(chosen);
        }
        if (!camera_->GetFormat(current)) {
            Trace("}M\n");
            return kFail;
        }
    }
    SetHeader(current.bmiHeader);
    Trace("}M\n");
    return kOk;
}

// header_ and haveHeader_ are not used by OnFrame and need no lock; frameBytes_ and dropLogged_
// are. Clearing dropLogged_ allows one new note about oversized frames for the new format.
void WdmSource::SetHeader(const capture::BitmapInfoHeader& h) {
    header_ = h;
    haveHeader_ = true;
    std::lock_guard<std::mutex> g(mutex_);
    frameBytes_ = capture::FrameBytes(h);
    dropLogged_ = false;
}

// ---- start, stop, frames ----------------------------------------------------------------------

HResult WdmSource::Start(Word) {
    if (running_) return kOk;
    Trace("{S\n");
    HResult r = Open();
    if (Failed(r)) {
        Trace("}S\n");
        return r;
    }
    // The result is not needed to go on: without a stored format that works, the stream starts
    // with the camera's current one.
    ApplyFormat(choice_);
    if (!camera_->Start([this](const std::uint8_t* d, std::size_t n) { OnFrame(d, n); })) {
        Log("Could not run the graph: " + camera_->LastError());
        Trace("}S\n");
        return kOk; // the next GetFrameInfo tries again
    }
    // The format is read again once the stream runs, so that the header and the size limit fit the
    // frames that come. SetHeader locks mutex_ itself and the mutex is not recursive, so the lock
    // below must come after it.
    capture::VideoInfoHeader v;
    if (camera_->GetFormat(v)) SetHeader(v.bmiHeader);
    running_ = true;
    std::lock_guard<std::mutex> g(mutex_);
    // The first frame is asked for last, when frameBytes_ already holds the limit OnFrame checks
    // against.
    request_ = 1;
    Trace("}S\n");
    return kOk;
}

HResult WdmSource::Stop() {
    Close(static_cast<std::int32_t>(switchMode_));
    return kOk;
}

HResult WdmSource::SwitchTo(std::uint32_t index) {
    // This must be read before Close, which clears running_. A stopped source just stores the new
    // index and opens the camera at its next start. The index must be below kCameras, which Go
    // checks.
    const bool was = running_;
    Close(-1);
    camera_.reset();
    index_ = index;
    return was ? Start(0) : kOk;
}

void WdmSource::OnFrame(const std::uint8_t* data, std::size_t size) {
    // The check that a frame is asked for, the copy and the swap are one step under the lock: a
    // request taken back meanwhile, or a second frame delivered at the same time, cannot put the
    // rows of two frames into the one a read gets.
    std::lock_guard<std::mutex> g(mutex_);
    // Only a frame asked for is taken: none while the last one is being read line by line,
    // so that a read gives the rows of one frame.
    if (request_ <= 0) return;
    // A frame larger than its format would be read with the format's stride: dropped.
    if (frameBytes_ == 0 || size > frameBytes_) {
        if (!dropLogged_)
            dropNote_ = "Frame of " + std::to_string(size) + " bytes dropped: the format holds " +
                        std::to_string(frameBytes_);
        dropLogged_ = true;
        return;
    }
    // The exception must not leave through the camera's thread. request_ stays at 1, so the next
    // frame is tried, and front_ still holds the previous one.
    try {
        back_.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        back_.clear();
        return;
    }
    // The swap hands the old buffer to back_, so a following frame of the same size is copied
    // without a new allocation.
    front_.swap(back_);
    request_ = 0;
    ++counter_;
    cv_.notify_all();
}

// frameCounter works both ways: a value other than zero on entry asks for a still, and on return
// it holds the number of the latest frame. A caller that wants the live picture must set it to
// zero before each call.
HResult WdmSource::GetFrameInfo(std::int32_t* width, std::int32_t* height, std::int32_t* bytesPerPixel,
                                std::int32_t* frameCounter, std::int32_t*) {
    Trace("{G\n");
    if (!running_) Start(0);
    if (frameCounter && *frameCounter && running_ && !awaitingStill_) {
        // A still in the Capture format, given up after 7000 ms. The caller is the user
        // interface's thread: the wait goes in short slices and serves that thread's messages
        // between them, so the windows stay alive. A still asked for meanwhile (from a message
        // served here) takes the frame there is instead of waiting inside this wait.
        awaitingStill_ = true;
        // The stream has to stop because Start returns at once while running_ is set, and the
        // format is applied only there. The argument 2 merely means that switchMode_ decides
        // whether the device stays open.
        Close(2);
        choice_ = 1;
        Start(0);
        std::int32_t before = 0;
        {
            // Reading the counter and asking for a frame under one lock means that any frame
            // accepted afterwards differs from before. A frame that came right after Start is
            // already counted and is not taken for the still.
            std::lock_guard<std::mutex> g(mutex_);
            before = counter_;
            request_ = 1;
        }
        const std::uint64_t deadline = os::CurrentClock().Milliseconds() + 7000;
        bool got = false;
        // Bounded in slices too, whatever the clock does meanwhile.
        for (std::uint64_t slices = 7000 / kStillSliceMs + 1; slices > 0; --slices) {
            std::unique_lock<std::mutex> lock(mutex_);
            const std::uint64_t slice = std::min(deadline, os::CurrentClock().Milliseconds() + kStillSliceMs);
            // The counter is tested rather than request_, because a GetLine called from a served
            // message sets request_ to -1. The test also covers wake-ups without a new frame.
            got = os::CurrentClock().WaitUntil(lock, cv_, slice, [&] { return counter_ != before; });
            // Messages are served without the lock, as a handler may call GetLine in this same
            // thread, which would then wait for itself.
            lock.unlock();
            // A served message may have stopped the source, and then no frame will come.
            if (got || !running_ || os::CurrentClock().Milliseconds() >= deadline) break;
            if (ui::UiApp::instance() && ui::UiApp::isGuiThread()) ui::UiApp::pumpMessages();
            os::PumpMessages();
        }
        if (!got) Log("No still within 7000 ms");
        // This affects the next start; the running stream stays in the still format until then. A
        // still that did not come in time is logged, and the call goes on with the frame there is.
        choice_ = 0;
        awaitingStill_ = false;
    } else {
        std::lock_guard<std::mutex> g(mutex_);
        // After a read, -1 turns into a new request. A 0 is left alone: that frame has not been
        // read yet and must not be replaced.
        if (request_ < 0) request_ = 1;
    }
    std::string note;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (frameCounter) *frameCounter = counter_;
        // The note is taken out under the lock and written after it, so the camera's thread does
        // not wait for the file.
        note.swap(dropNote_);
    }
    if (!note.empty()) Log(note);
    if (haveHeader_) {
        if (width) *width = header_.biWidth;
        if (height) *height = Rows(header_);
        // Pixels of 4 bytes also count as 3 here, because GetLine leaves out the fourth byte.
        if (bytesPerPixel) *bytesPerPixel = header_.biBitCount > 8 ? 3 : 1;
    } else {
        // Without a header the caller still gets a plausible size, though GetLine fails in that
        // state.
        if (width) *width = 768;
        if (height) *height = 576;
        if (bytesPerPixel) *bytesPerPixel = 3;
    }
    Trace("}G\n");
    return kOk;
}

// Rows count from the top of the picture. The returned pointer leads into row_ or corrected_ and
// holds until the next call, which overwrites these buffers. On failure a non-null line receives a
// null pointer.
HResult WdmSource::GetLine(std::int32_t row, const std::uint8_t** line) {
    if (!line) return kFail;
    *line = nullptr;
    if (!haveHeader_) return kFail;
    const capture::BitmapInfoHeader h = header_;
    const std::size_t b = h.biBitCount / 8;
    if (b != 1 && b != 3 && b != 4) return kFail;
    if (h.biWidth <= 0 || row < 0 || row >= Rows(h)) return kFail;
    const std::size_t w = static_cast<std::size_t>(h.biWidth);
    // With a positive height the bottom row is stored first. For 640 by 480 pixels of 3 bytes, row
    // 0 is stored row 479, at offset 1920 * 479 = 919680.
    const std::size_t r = static_cast<std::size_t>(h.biHeight > 0 ? h.biHeight - row - 1 : row);
    const std::size_t stride = w * b, offset = stride * r;
    try {
        std::lock_guard<std::mutex> g(mutex_);
        if (front_.empty()) return kFail;
        // While this is -1, OnFrame takes nothing, so front_ stays the same from row to row until
        // GetFrameInfo asks for the next frame.
        request_ = -1; // the next frame will be copied
        // OnFrame accepts frames smaller than the format, so each row is checked against the bytes
        // that really came.
        if (stride + offset > front_.size()) return kFail;
        row_.resize(w * 3 + 8);
        // The fourth byte of each pixel is dropped: pixel 2 moves from bytes 8 to 10 of the stored
        // row to bytes 6 to 8.
        if (b == 4) {
            for (std::size_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    row_[3 * x + c] = front_[offset + 4 * x + c];
        } else {
            std::memcpy(row_.data(), front_.data() + offset, stride);
        }
    } catch (const std::bad_alloc&) {
        return kFail;
    }
    *line = row_.data();
    if (b == 1) return kOk;
    // The measurement sees the row before any correction, so gains already set do not influence
    // the new ones.
    if (balance_ > 5) Measure(row_.data(), w, Rows(h));
    const std::int32_t* u = UEye();
    if (u[1] >= 0 && u[2] >= 0 && u[3] >= 0) return kOk;
    // A value of -125 means 125 percent. Zero or a positive value leaves its colour at 100.
    const std::int32_t red = u[1] < 0 ? -u[1] : 100, green = u[2] < 0 ? -u[2] : 100,
                       blue = u[3] < 0 ? -u[3] : 100;
    if (red == 100 && green == 100 && blue == 100) return kOk;
    corrected_.resize(w * 3 + 8);
    ApplyWhiteBalance(row_.data(), corrected_.data(), w, red, green, blue);
    *line = corrected_.data();
    return kOk;
}

// The white-balance measurement over the lines of one frame (state 6 "White", 7 "Gray").
void WdmSource::Measure(const std::uint8_t* line, std::size_t width, std::int64_t rows) {
    if (histogram_.empty()) histogram_.assign(3 * 256, 0);
    if (balance_ == 6 || balance_ == 7) {
        std::fill(histogram_.begin(), histogram_.end(), 0);
        balance_ += static_cast<std::int32_t>(2 * rows);
    } else {
        balance_ -= 2;
    }
    for (std::size_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            ++histogram_[256 * c + line[3 * x + c]];
    if (balance_ >= 8) return;
    // Walks down from 255 and returns the level at which more than threshold pixels are at least
    // that bright. If there are not that many, it returns 0 and leaves reached alone.
    auto level = [&](int c, std::uint64_t threshold, bool* reached) {
        std::uint64_t sum = 0;
        for (int l = 255; l >= 0; --l) {
            sum += histogram_[256 * c + l];
            if (sum > threshold) {
                if (reached) *reached = true;
                return l;
            }
        }
        return 0;
    };
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows);
    int L[3];
    // The level exceeded or met by the brightest hundredth: for 640 by 480 pixels the threshold is
    // 3072.
    for (int c = 0; c < 3; ++c)
        L[c] = level(c, pixels / 100, nullptr);
    // What remains in balance_ is the result: bit 4 stays set if a colour reached 255, bit 2 if
    // one was no brighter than 50. These tests must come before "Gray" replaces the levels below.
    if (L[0] < 255 && L[1] < 255 && L[2] < 255) balance_ &= ~4;
    if (L[0] > 50 && L[1] > 50 && L[2] > 50) balance_ &= ~2;
    bool gains = true;
    // "Gray" compares the colours at the level reached by half of the pixels instead of the
    // brightest hundredth.
    if (balance_ & 1) {
        bool reached = false;
        for (int c = 0; c < 3; ++c) {
            reached = false;
            L[c] = level(c, pixels / 2, &reached);
        }
        gains = reached;
    }
    // A level of 0 would be a division by zero below; the old gains then stay.
    if (gains && L[0] > 0 && L[1] > 0 && L[2] > 0) {
        const int M = std::max({L[0], L[1], L[2]});
        std::int32_t* u = UEye();
        // The brightest colour gets 100 and the others are raised to it, up to 200. Levels of 200
        // red, 160 green and 80 blue give 100, 125 and 250, the last cut to 200. They are stored
        // negative, the sign by which GetLine knows a software gain.
        for (int k = 0; k < 3; ++k) // values 1, 2, 3 (red, green, blue) from channels 2, 1, 0
            u[1 + k] = -std::min(static_cast<std::int32_t>(std::trunc(M * 100.0 / L[2 - k] + 0.49)), 200);
    }
    histogram_.clear();
    histogram_.shrink_to_fit();
}

std::int32_t& BalanceState(WdmSource& s) {
    return s.balance_;
}

// Mode 2 shows the configuration page and returns its window in out; the source keeps ownership of
// the page. Mode 1 leads to the format dialog.
HResult WdmSource::Properties(WindowHandle window, std::int32_t mode, void** out) {
    if (mode == 2) {
        const HResult r = ShowConfigPage(page_, window, this);
        if (out) *out = page_ ? static_cast<void*>(page_->window()) : nullptr;
        return r;
    }
    if (mode == 1) return FormatDialog();
    if (mode == 0) {
        if (UEye()[0] != 0) return kOk;
        ui::PromptService::messageBox(nullptr, "The camera has no property pages of its own here.", "Video",
                                      ui::MB_OK | ui::MB_ICONINFORMATION);
    }
    return kOk;
}

// The stream is stopped while the question is open and started again on each way out if it ran
// before.
HResult WdmSource::FormatDialog() {
    const bool wasRunning = running_;
    if (wasRunning) Stop();
    std::int32_t modeWord = 0;
    sdk::Kernel()->GetStatus(STATUS_MODE, &modeWord, nullptr, nullptr);
    const bool service = (modeWord & MODE_SERVICE) != 0;
    int answer = kFormatRtd;
    // Outside service mode, a single shared format leaves nothing to choose, so the question is
    // skipped.
    if (service || c_.sameFormat != 1) answer = AskFormat(service);
    if (answer == kSetWhiteBalance) {
        // The dialog gets pointers into this object, to gains 1 to 3 of the present camera and to
        // balance_. Restarting the stream afterwards lets the rows being read feed a measurement.
        const HResult r = ShowBalanceDialog(balanceDialog_, this, UEye() + 1, &balance_);
        choice_ = 0;
        if (wasRunning) Start(0);
        return r;
    }
    if (answer == kFormatRtd || answer == kFormatCapture) {
        // The stream's own format pages have no counterpart on this platform: the chosen format
        // stays as stored.
        ui::PromptService::messageBox(nullptr, "The camera has no format pages of its own here.", "Video",
                                      ui::MB_OK | ui::MB_ICONINFORMATION);
    }
    choice_ = 0;
    if (wasRunning) Start(0);
    return kOk;
}

// ---- camera selector --------------------------------------------------------------------------

WdmSource* WdmController::Source() {
    // The source is looked up at each call and not kept, so the selector copes with a source that
    // does not exist yet. The cast relies on "Video.WDM" being created as a WdmSource, as kObjects
    // has it.
    IQorObject* o = nullptr;
    if (Failed(sdk::Kernel()->FindObject("Video.WDM", nullptr, &o, nullptr, nullptr)) || !o) return nullptr;
    return static_cast<WdmSource*>(static_cast<IQorVideo*>(o));
}

HResult WdmController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                               double* upper, Word, Word w7) {
    WdmSource* s = Source();
    if (channel != 0 || !s) return kFail;
    if (name) *name = "VSource";
    if (unit) *unit = "";
    if (lower) *lower = 0;
    if (upper) *upper = s->Count();
    // w7 carries the address of an integer that receives the number of cameras not hidden. The
    // comparison keeps the unsigned subtraction from wrapping: a count of 1 with 2 hidden gives 0.
    if (w7)
        *reinterpret_cast<std::int32_t*>(w7) =
            static_cast<std::int32_t>(s->Count() > s->Hide() ? s->Count() - s->Hide() : 0);
    return kOk;
}

HResult WdmController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                               std::int32_t count, double* backlash, std::uint32_t* flags) {
    WdmSource* s = Source();
    if (!s) return kFail;
    for (std::int32_t i = 0; i < count; ++i) {
        // A null channels array stands for channel 0. Entries before a wrong channel have already
        // been filled when the call fails.
        if (channels && channels[i] != 0) return kFail;
        if (steps) steps[i] = s->Index();
        if (statuses) statuses[i] = 0;
    }
    if (backlash) *backlash = 0;
    if (flags) *flags = 0;
    return kOk;
}

HResult WdmController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    WdmSource* s = Source();
    if (!s || !targets || count < 1 || (channels && channels[0] != 0)) return kFail;
    const double v = targets[0];
    // Written as a negation so that NaN is refused too. The range must be checked before the
    // conversion below, which is undefined for values that do not fit; 2.7 becomes camera index 2.
    if (!(v >= 0) || v >= WdmSource::kCameras) return kFail;
    const auto index = static_cast<std::uint32_t>(v);
    // A running source cannot go on with a camera that is not configured (a stopped one keeps the
    // choice; opening takes the last configured camera for it).
    if (index >= s->Count() && s->Running()) return kFail;
    // Choosing the present camera again does not interrupt its stream.
    if (index == s->Index()) return kOk;
    // A running source that cannot start on the new camera (gone, or refused) fails the move.
    return s->SwitchTo(index);
}

HResult WdmController::StepToValue(std::int32_t, double step, double* value) {
    if (value) *value = step;
    return kOk;
}
HResult WdmController::ValueToStep(std::int32_t, double* step, double value) {
    if (!std::isfinite(value)) return kFail;
    if (step) *step = value;
    return kOk;
}
HResult WdmController::StepToIndex(std::int32_t, double step, std::int32_t* position) {
    // The limits are the points where rounding would leave the 32-bit range. Halves round away
    // from zero, so 2.5 gives 3 and -2.5 gives -3.
    if (!std::isfinite(step) || step <= -2147483648.5 || step >= 2147483647.5) return kFail;
    if (position) *position = static_cast<std::int32_t>(std::lround(step));
    return kOk;
}
HResult WdmController::IndexToStep(std::int32_t, double* step, std::int32_t position) {
    if (step) *step = position;
    return kOk;
}

HResult WdmController::IndexToString(std::int32_t channel, std::int32_t position, const char** text) {
    WdmSource* s = Source();
    // Both limits are needed, because the count is clamped only when a camera is opened and may
    // exceed the size of the name array before that. The returned text belongs to the source and
    // holds until that name changes.
    if (channel != 0 || !s || !text || position < 0 || static_cast<std::uint32_t>(position) >= s->Count() ||
        position >= WdmSource::kCameras)
        return kFail;
    *text = s->Name(static_cast<std::uint32_t>(position)).c_str();
    return kOk;
}

HResult WdmController::StringToIndex(std::int32_t channel, std::int32_t* position, const char* text) {
    WdmSource* s = Source();
    if (channel != 0 || !s || !text) return kFail;
    // Among equal names the lowest index wins. Without a match position keeps its old value.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(s->Count(), WdmSource::kCameras); ++i)
        if (os::IEquals(s->Name(i), text)) {
            if (position) *position = static_cast<std::int32_t>(i);
            return kOk;
        }
    return kFail;
}

namespace {
// Source finds the camera object by the first of these names, so the two places must agree.
const sdk::CreatorEntry kObjects[] = {
    {"Video.WDM", &sdk::Make<WdmSource>},
    {"Controller.WDMSource", &sdk::Make<WdmController>},
};
} // namespace

} // namespace qor::wdm

QOR_DEFINE_OBJECT_CREATOR(qor::wdm::kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{1, "VideoWDM"},
                {2000, "Pool.Init\nController.WDMSource"},
                {6000, "Pool.Video\nVideo.WDM\n0\nWDM (Direct Show)"}},
    .dialogs =
        [] {
            std::vector<qor::os::res::DialogTemplate> v = qor::wdm::FormatAndBalanceTemplates();
            v.insert(v.begin(), qor::wdm::ConfigTemplate());
            return v;
        }(),
})
