// Simulated cameras for the capture layer (qor/io/capture.h): cameras that play the frames a
// test hands them on a worker thread of their own, with faults (no open, vanishing, frames
// larger than the format, late or no frames) and a log of the requests they received.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/io/capture.h"

namespace qor::sim {

// One simulated camera. The test's thread sets it up and plays frames; the capture layer calls
// it from any thread.
struct SimCamera {
    std::string name;
    std::vector<io::capture::VideoInfoHeader> formats; // the first is current at open
    bool refuseOpen = false;
    bool hasGain = true;
};

class CaptureBus : public io::capture::Driver {
public:
    ~CaptureBus() override;
    // Adds a camera (several may share a name); returns its number on the bus.
    std::size_t Add(SimCamera camera);
    // Faults and state of camera `n`.
    void SetRefuseOpen(std::size_t n, bool refuse);
    // The camera is unplugged: streaming stops, reopening fails until it is plugged in again.
    void SetVanished(std::size_t n, bool gone);
    // Hands one frame to camera `n`'s worker; waits until the callback returned (up to 60 s of
    // real time: only a hang ends it). False when the camera is not streaming (a silent camera:
    // nothing is delivered), so a frame is missing only when the test said so.
    bool Play(std::size_t n, const std::vector<std::uint8_t>& frame);
    // The current format of camera `n` (as set by the device).
    io::capture::VideoInfoHeader Current(std::size_t n);
    bool Streaming(std::size_t n);
    // Requests received, in order: "open <name> <index>", "format <w>x<h>x<bits>", "gain <v>",
    // "auto gain", "start", "stop", "close".
    std::vector<std::string> Log();

    std::vector<std::string> Devices() override;
    std::unique_ptr<io::capture::Device> Open(const std::string& name, std::int32_t index) override;

    struct State;

private:
    void Note(const std::string& line);
    std::mutex mutex_;
    std::vector<std::shared_ptr<State>> cameras_;
    std::vector<std::string> log_;
    friend class SimCaptureDevice;
};

// An uncompressed format of `w` x `h` pixels of `bits` bits at 30 frames a second, its image
// size filled in.
io::capture::VideoInfoHeader CameraFormat(std::int32_t w, std::int32_t h, std::uint16_t bits);

// Frames of a test: the bytes of an uncompressed frame of `h` for the picture `bgr` (rows top
// first, three bytes blue, green, red per pixel; grey for 8 bits takes the green byte), packed
// bottom row first for a positive height and top row first for a negative one.
std::vector<std::uint8_t> PackFrame(const io::capture::BitmapInfoHeader& h,
                                    const std::vector<std::uint8_t>& bgr);

} // namespace qor::sim
