// The simulated cameras of qor/sim/capture_bus.h.
#include "qor/sim/capture_bus.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace qor::sim {

using io::capture::BitmapInfoHeader;
using io::capture::VideoInfoHeader;

// Shared by the bus and the device opened on it. Its mutex guards the queue, the counters, the
// running flag and the callback, while the bus has a mutex of its own for the camera list and the
// log. The atomic flags are read without the State mutex.
struct CaptureBus::State {
    SimCamera camera;
    VideoInfoHeader current{};
    std::atomic<bool> vanished{false};
    std::atomic<bool> open{false};
    // Streaming: the worker takes frames from `queue` and runs the callback.
    std::mutex mutex;
    // Used in both directions: it wakes the worker for a new frame or a stop, and Play once a
    // frame has been handled. Hence notify_all everywhere.
    std::condition_variable cv;
    std::deque<std::vector<std::uint8_t>> queue;
    // "played" numbers the frames queued by Play, "delivered" counts those whose callback has
    // returned.
    std::uint64_t played = 0, delivered = 0;
    bool running = false;
    io::capture::FrameCallback callback;
    std::thread worker;

    // Body of the worker thread. It holds the mutex except while the callback runs; otherwise a
    // callback that stops the device would block on the lock its own thread holds.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return !running || !queue.empty(); });
            // Tested before the queue is touched, so a stop wins over frames still waiting.
            if (!running) return;
            std::vector<std::uint8_t> frame = std::move(queue.front());
            queue.pop_front();
            // Copied while the lock is held, because the call itself happens after the unlock.
            auto cb = callback;
            lock.unlock();
            cb(frame.data(), frame.size());
            lock.lock();
            // Counted only after the callback has returned, so a Play that sees its number knows
            // the frame has been processed.
            ++delivered;
            cv.notify_all();
        }
    }
    // May be called repeatedly, and also when no worker was started. The flag is set under the
    // lock, but the join has to wait until the lock is released, since Run needs the mutex to see
    // the flag and leave.
    void StopWorker() {
        {
            std::lock_guard<std::mutex> g(mutex);
            running = false;
            queue.clear();
            cv.notify_all();
        }
        // A callback may stop the device from the worker thread itself. A thread cannot join
        // itself, so the join is left to a later call from another thread.
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    }
};

class SimCaptureDevice final : public io::capture::Device {
public:
    // Keeps a reference to the bus and writes to its log even in the destructor, so the bus must
    // outlive the device.
    SimCaptureDevice(CaptureBus& bus, std::shared_ptr<CaptureBus::State> s) : bus_(bus), s_(std::move(s)) {}
    ~SimCaptureDevice() override {
        s_->StopWorker();
        s_->open = false;
        bus_.Note("close");
    }
    std::vector<VideoInfoHeader> Formats() override { return s_->camera.formats; }
    bool GetFormat(VideoInfoHeader& f) override {
        if (s_->vanished) return Fail("camera gone");
        f = s_->current;
        return true;
    }
    bool SetFormat(const VideoInfoHeader& f) override {
        const BitmapInfoHeader& h = f.bmiHeader;
        // Noted before any check, so refused requests appear in the log too, for example "format
        // 640x480x24".
        bus_.Note("format " + std::to_string(h.biWidth) + "x" + std::to_string(h.biHeight) + "x" +
                  std::to_string(h.biBitCount));
        if (s_->vanished) return Fail("camera gone");
        // The signed height takes part in the match: 480 and -480 are different formats. The
        // camera's own entry is stored, so the other fields of the request have no effect.
        for (const VideoInfoHeader& v : s_->camera.formats)
            if (v.bmiHeader.biWidth == h.biWidth && v.bmiHeader.biHeight == h.biHeight &&
                v.bmiHeader.biBitCount == h.biBitCount) {
                s_->current = v;
                return true;
            }
        return Fail("no such format");
    }
    bool SetGain(std::int32_t value, bool automatic) override {
        bus_.Note(automatic ? "auto gain" : "gain " + std::to_string(value));
        // Fail returns false, so the expression both sets the message and gives the result. The
        // value is only logged.
        return s_->camera.hasGain || Fail("no gain control");
    }
    bool Start(io::capture::FrameCallback callback) override {
        bus_.Note("start");
        if (s_->vanished) return Fail("camera gone");
        // The old worker has to be joined first, because assigning to a std::thread that is still
        // joinable ends the program. StopWorker locks the same mutex, so it also has to come
        // before the lock below.
        s_->StopWorker();
        std::lock_guard<std::mutex> g(s_->mutex);
        s_->callback = std::move(callback);
        s_->running = true;
        // The bare pointer suffices because the device owns a share of the State and stops the
        // worker in its destructor.
        s_->worker = std::thread([s = s_.get()] { s->Run(); });
        return true;
    }
    void Stop() override {
        bus_.Note("stop");
        s_->StopWorker();
    }
    std::string LastError() const override { return error_; }

private:
    bool Fail(const char* what) {
        error_ = what;
        return false;
    }
    CaptureBus& bus_;
    std::shared_ptr<CaptureBus::State> s_;
    std::string error_;
};

// Destroying a joinable std::thread would end the program, so the workers are stopped before the
// camera list goes.
CaptureBus::~CaptureBus() {
    for (auto& c : cameras_)
        c->StopWorker();
}

// Locks the bus mutex, so it must not be called by code that already holds it.
void CaptureBus::Note(const std::string& line) {
    std::lock_guard<std::mutex> g(mutex_);
    log_.push_back(line);
}

std::size_t CaptureBus::Add(SimCamera camera) {
    auto s = std::make_shared<State>();
    // Has to read the formats before the move below empties the camera. Without formats the
    // current one stays at its defaults.
    if (!camera.formats.empty()) s->current = camera.formats.front();
    s->camera = std::move(camera);
    std::lock_guard<std::mutex> g(mutex_);
    cameras_.push_back(std::move(s));
    return cameras_.size() - 1;
}

void CaptureBus::SetRefuseOpen(std::size_t n, bool refuse) {
    std::lock_guard<std::mutex> g(mutex_);
    cameras_.at(n)->camera.refuseOpen = refuse;
}

void CaptureBus::SetVanished(std::size_t n, bool gone) {
    // The State is fetched under the bus mutex, which is released before the stop. StopWorker
    // waits for a running callback, and that callback may itself need the bus mutex to write to
    // the log.
    std::shared_ptr<State> s;
    {
        std::lock_guard<std::mutex> g(mutex_);
        s = cameras_.at(n);
    }
    s->vanished = gone;
    if (gone) s->StopWorker();
}

// Blocks until the callback has handled the frame. Answers false at once if the camera is not
// streaming or has vanished.
bool CaptureBus::Play(std::size_t n, const std::vector<std::uint8_t>& frame) {
    std::shared_ptr<State> s;
    {
        std::lock_guard<std::mutex> g(mutex_);
        s = cameras_.at(n);
    }
    std::unique_lock<std::mutex> lock(s->mutex);
    if (!s->running || s->vanished) return false;
    s->queue.push_back(frame);
    s->cv.notify_all();
    // The wait also ends when streaming stops, so the count is tested again afterwards to tell a
    // delivered frame from an interrupted one.
    const std::uint64_t target = ++s->played;
    // A bound only a hang reaches: a worker a loaded machine holds up still delivers.
    return s->cv.wait_for(lock, std::chrono::seconds(60), [&] {
        return s->delivered >= target || !s->running;
    }) && s->delivered >= target;
}

VideoInfoHeader CaptureBus::Current(std::size_t n) {
    std::lock_guard<std::mutex> g(mutex_);
    return cameras_.at(n)->current;
}

bool CaptureBus::Streaming(std::size_t n) {
    std::shared_ptr<State> s;
    {
        std::lock_guard<std::mutex> g(mutex_);
        s = cameras_.at(n);
    }
    std::lock_guard<std::mutex> g(s->mutex);
    return s->running;
}

std::vector<std::string> CaptureBus::Log() {
    std::lock_guard<std::mutex> g(mutex_);
    return log_;
}

std::vector<std::string> CaptureBus::Devices() {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::string> names;
    for (auto& c : cameras_)
        if (!c->vanished) names.push_back(c->camera.name);
    return names;
}

std::unique_ptr<io::capture::Device> CaptureBus::Open(const std::string& name, std::int32_t index) {
    Note("open " + name + " " + std::to_string(index));
    std::shared_ptr<State> found;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& c : cameras_) {
            // The index counts only present cameras of that name, because the decrement comes last
            // in the condition. With two cameras "A" and index 1, the first match lowers it to 0
            // and is skipped, and the second is taken.
            if (c->vanished || c->camera.name != name || index-- > 0) continue;
            found = c;
            break;
        }
    }
    if (!found || found->camera.refuseOpen) return nullptr;
    found->open = true;
    return std::make_unique<SimCaptureDevice>(*this, found);
}

io::capture::VideoInfoHeader CameraFormat(std::int32_t w, std::int32_t h, std::uint16_t bits) {
    io::capture::VideoInfoHeader v;
    v.bmiHeader.biWidth = w;
    v.bmiHeader.biHeight = h;
    v.bmiHeader.biBitCount = bits;
    // Computed from the header, so width, height and depth have to be set before it.
    v.bmiHeader.biSizeImage = static_cast<std::uint32_t>(io::capture::FrameBytes(v.bmiHeader));
    v.AvgTimePerFrame = 333333;
    return v;
}

// Expects the picture top row first, three bytes per pixel, without padding, so at least w * rows
// * 3 bytes. The depth has to be 8, 24 or 32 bits; the result has no row padding either.
std::vector<std::uint8_t> PackFrame(const BitmapInfoHeader& h, const std::vector<std::uint8_t>& bgr) {
    const std::size_t w = static_cast<std::size_t>(h.biWidth);
    const std::size_t rows = static_cast<std::size_t>(std::abs(h.biHeight));
    const std::size_t bpp = h.biBitCount / 8;
    std::vector<std::uint8_t> out(w * rows * bpp, 0);
    for (std::size_t y = 0; y < rows; ++y) {
        // A positive height means the bottom row is stored first: with 3 rows, row 0 goes to row
        // 2. A negative height keeps the order.
        const std::size_t dstRow = h.biHeight > 0 ? rows - 1 - y : y;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* p = bgr.data() + (y * w + x) * 3;
            std::uint8_t* d = out.data() + (dstRow * w + x) * bpp;
            if (bpp == 1) {
                // One byte per pixel: the green value stands for the brightness.
                d[0] = p[1];
            } else {
                d[0] = p[0], d[1] = p[1], d[2] = p[2];
                if (bpp == 4) d[3] = 0xA5;
            }
        }
    }
    return out;
}

} // namespace qor::sim
