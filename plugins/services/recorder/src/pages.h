#pragma once
// The property pages of "Recorder.Dispather": the acquisition page (4000), the short
// acquisition page (4003) and the devices page (4001). No Qt in this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/qor.h"

namespace qor::recorder {

// What the pages edit and the dispatcher's services they call.
struct PageBinding {
    IQorObject* owner = nullptr;
    std::uint32_t* param = nullptr; // "Param" (10)
    double* dparam = nullptr;       // "DParam" (6)
    double* region = nullptr;       // "Region" (4)
    std::string* unit = nullptr;    // "Unit"
    bool vx210 = false;
    std::function<void()> laserLookup; // "DParam"[1] from "LaserAutoShift"
    std::function<void()> laserStore;  // "DParam"[1] into "LaserAutoShift"
    // The devices page: the stored set-up (shown while `changed` tells so) and the position
    // memory's read and move.
    const std::vector<std::string>* device = nullptr;
    const std::vector<double>* position = nullptr;
    const std::vector<double>* posUnit = nullptr;
    std::function<bool()> changed;
    // Reads a motor (flags as the kernel's position query: 1 value, 2 index); false when it
    // cannot be read.
    std::function<bool(const char* motor, std::uint32_t flags, double* value, std::int32_t* index,
                       const char** unit, IQorObject** controller, std::uint32_t* status)>
        read;
    std::function<HResult(const char* motor, double value, const char* unit, std::uint32_t flags)> move;
};

// The private message a page's holder sends it (on its own timer, as a Qt event of type
// QEvent::User + kPageMessage): an acquisition page loads itself again when the "Laser"
// position moved since it last loaded (the autofocus shift belongs to the laser).
inline constexpr std::uint32_t kPageMessage = 0x8000;

// True when a window application runs in this process.
bool PagesAvailable();

class Pages {
public:
    explicit Pages(PageBinding binding);
    ~Pages();
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    // Creates (once) and shows the page of `kind` as a child of `parent`: below 256 the
    // acquisition page, 256 to 511 the devices page, else the short page. E_FAIL without a
    // parent window or a window layer.
    HResult Open(WindowHandle parent, std::int32_t kind, void** page);
    // Every open page loads its controls again.
    void Refresh();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qor::recorder
