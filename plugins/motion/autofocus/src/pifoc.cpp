#include "pifoc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "autofocus.h"
#include "pifoc_page.h"
#include "qor/io/gpib.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

#include <QApplication>

namespace qor::autofocus {
namespace {

constexpr int kErr = 0x8000;
constexpr Word kReport = 0;

// The last height sent, for every unit of the process.
double g_lastTarget = 1000000.0;
// The range of the focus search's offset (channel 3).
constexpr double kSearchOffsetLimit = 100000;

IHostKernel* PifocK() {
    return sdk::Kernel();
}
std::uint64_t NowUs() {
    return os::CurrentClock().Microseconds();
}

} // namespace

PifocController::PifocController() = default;

bool PifocController::RangeGivesScale(double r) {
    const double serial = r * 0.0005, gpib = r / 4096;
    return std::isfinite(r) && std::isfinite(serial) && serial != 0 && std::isfinite(gpib) && gpib != 0;
}

PifocController::~PifocController() {
    page_.reset();
}

HResult PifocController::Init() {
    IHostKernel* k = PifocK();
    const std::uint32_t f = PARAM_CONFIG_INI;
    k->RegisterParam(this, "Interface", &interface, PARAM_INT32 | f, 1);
    k->RegisterParam(this, "Piezo", &piezo, PARAM_INT32 | f, 1);
    k->RegisterParam(this, "Range", &range, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "Delay", delay, PARAM_INT32 | f, 2);
    k->RegisterParam(this, "ZName", &PiezoMotorName(), PARAM_STRING | f, 1);
    k->RegisterParam(this, "Debug", &debug, PARAM_INT32 | f, 1);
    if (range == 0) range = 100;
    return kOk;
}

HResult PifocController::Properties(WindowHandle parent, std::int32_t flags, void**) {
    if (flags != 2) return kFail;
    try {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
        page_.reset();
        auto page = std::make_unique<PifocPage>(this);
        if (!page->CreateChild(ui::toWidget(parent))) return kOk;
        ui::ShowWindow(page->window(), true);
        page_ = std::move(page);
    } catch (...) {
    }
    return kOk;
}

// ---- frames ---------------------------------------------------------------------------------

void PifocController::Arm(std::int32_t ms) {
    pauseUs_ = NowUs() + static_cast<std::uint64_t>(std::max(ms, 0)) * 1000;
}

void PifocController::WaitTimer() {
    const std::uint64_t now = NowUs();
    if (now < pauseUs_) os::CurrentClock().Sleep(static_cast<std::uint32_t>((pauseUs_ - now + 999) / 1000));
}

void PifocController::Trace(const unsigned char* b, int count) {
    if (!debug) return;
    const std::string path = os::NativePath("c:\\pifoc.txt");
    os::CreateFolders(os::ParentFolder(path));
    const std::uint64_t now = os::CurrentClock().Milliseconds();
    const int ms = lastTraceMs_ ? static_cast<int>(now - lastTraceMs_) : 0;
    lastTraceMs_ = now;
    const std::string line = count == 3 ? os::Format("%i\t%02X %02X %02X\n", ms, b[0], b[1], b[2])
                                        : os::Format("%i\t%02X %02X %02X %02X\n", ms, b[0], b[1], b[2], b[3]);
    os::AppendOptions options;
    options.create = true;
    options.durable = false;
    os::AppendToFile(path, line, options);
}

HResult PifocController::OpenGpib() {
    io::GpibLibrary& lib = io::GpibLibrary::Instance();
    if (lib.ibfind("GPIB0") < 0) return kFail;
    handle_ = lib.ibfind("DEV4");
    if (handle_ < 0) {
        handle_ = -1;
        return kFail;
    }
    lib.ibtmo(handle_, 12);
    startDeadlineUs_ = NowUs() + 2500 * 1000;
    firstFrame_ = true;
    Arm(delay[0]);
    return kOk;
}

HResult PifocController::OpenSerial() {
    IQorObject* link = nullptr;
    std::string* port = nullptr;
    std::uint32_t* timeout = nullptr;
    if (Failed(PifocK()->FindObject("Communication.CorvinaRS232", "Pifoc", &link, nullptr, nullptr)) ||
        !link || Failed(PifocK()->GetParam(link, "Port", &port, PARAM_STRING, nullptr, nullptr, 0)) ||
        !port) {
        handle_ = -1;
        return kFail;
    }
    *port = os::Format("Com%i", interface);
    if (Succeeded(PifocK()->GetParam(link, "TimeOut", &timeout, PARAM_UINT32, nullptr, nullptr, 0)) &&
        timeout)
        *timeout = 10000;
    link_ = static_cast<IQorCommunication*>(link);
    handle_ = interface;
    return kOk;
}

HResult PifocController::Transact(int command, double value) {
    if (handle_ == -1 || interface < 0) return kFail;
    // Heights are counts of the travel's scale: without one no height is sent or read (0 would
    // divide by zero, and the NaN become the top of the travel).
    if (!RangeGivesScale(range)) return kFail;
    unsigned char out[3] = {static_cast<unsigned char>(command), 0, 0};
    unsigned char in[4] = {0, 0, 0, 0};
    if (interface > 0) {
        if (!link_ && Failed(OpenSerial())) return kFail;
        if (command == 3) return kFail;
        const double scale = range * 0.0005;
        const int code = static_cast<int>(std::clamp(std::trunc(value / scale + 1000.5), 0.0, 1999.0));
        out[1] = static_cast<unsigned char>((code / 1000) * 16 + (code / 100) % 10);
        out[2] = static_cast<unsigned char>(((code / 10) % 10) * 16 + code % 10);
        // A reply that did not come leaves the last height and count as they were.
        if (Failed(link_->Send(reinterpret_cast<Word>(out), 3, kReport))) return kFail;
        std::int32_t got = 0;
        if (Failed(link_->Receive(reinterpret_cast<Word>(in), 4, reinterpret_cast<Word>(&got), kReport)))
            return kFail;
        // A reply whose height is no code (a garbled line) says nothing of where the piezo went:
        // the frame fails and the last height and count stay.
        const int d[4] = {in[0] >> 4, in[0] & 15, in[1] >> 4, in[1] & 15};
        if (d[0] > 1 || d[1] > 9 || d[2] > 9 || d[3] > 9) return kFail;
        height_ = (d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3] - 1000) * scale;
        reflection_ = in[2] * 256 + in[3];
        if (reflection_ >= 2000) reflection_ = -1;
        return kOk;
    }
    io::GpibLibrary& lib = io::GpibLibrary::Instance();
    if (handle_ == -2 && Failed(OpenGpib())) return kFail;
    const double scale = range / 4096;
    if (command == 3) {
        out[1] = value != 0 ? 0xFF : 0x00;
        out[2] = 0xFF;
    } else {
        const int code = static_cast<int>(std::clamp(std::trunc(value / scale + 2048.5), 0.0, 4095.0));
        out[1] = static_cast<unsigned char>(code >> 8);
        out[2] = static_cast<unsigned char>(code & 0xFF);
    }
    WaitTimer();
    Trace(out, 3);
    lib.ibwrt(handle_, out, 3);
    const bool first = firstFrame_;
    firstFrame_ = false;
    bool read = false;
    if (!(first && NowUs() >= startDeadlineUs_)) {
        Arm(delay[1]);
        WaitTimer();
        read = !(lib.ibrd(handle_, in, 4) & kErr) && lib.ibcnt() == 4;
        if (read) Trace(in, 4);
        Arm(delay[0]);
    }
    if (first) {
        if (NowUs() >= startDeadlineUs_) {
            handle_ = -1;
            ui::PromptService::messageBox(
                nullptr, "Pifoc is not active\nVerify power, connection\nand restart the software",
                "Pifoc initialize", ui::MB_OK | ui::MB_TASKMODAL);
            return kFail;
        }
        lib.ibtmo(handle_, 13);
    }
    // Heights are 12-bit codes: a first byte above 0x0F is no reply of the unit's.
    if (!read || (command != 3 && in[0] > 0x0F)) return kFail; // the last height and count stay
    if (command != 3) height_ = ((in[0] - 8) * 256 + in[1]) * scale;
    reflection_ = in[2] * 256 + in[3];
    if (reflection_ >= 4096) reflection_ = -1;
    return kOk;
}

bool PifocController::AdjustSensitivity() {
    if (interface != 0 || handle_ < 0) return false;
    int state = sensitivity_;
    if (reflection_ > 3300)
        state = 0;
    else if (reflection_ < 300)
        state = 1;
    if (state == sensitivity_) return false;
    sensitivity_ = state;
    Transact(3, state);
    Arm(300);
    WaitTimer();
    return true;
}

// ---- slots ----------------------------------------------------------------------------------

HResult PifocController::GetInfoBody(std::int32_t channel, const char** name, const char** unit,
                                     double* lower, double* upper, Word, Word) {
    auto set = [&](const char* n, const char* u, double lo, double hi) {
        if (name) *name = n;
        if (unit) *unit = u;
        if (lower) *lower = lo;
        if (upper) *upper = hi;
        return kOk;
    };
    switch (channel) {
    case 0:
        return set("Reflection", "Cnt", 0, 4096);
    case 1:
        return set("LastReflection", "Cnt", 0, 4096);
    case 2:
        if (!piezo) return kFail;
        if (!heightReady_) {
            heightReady_ = true;
            // The sweep leaves the piezo at 0 (a later move to the height sent before it is sent
            // again), or, not answered, where nobody knows.
            g_lastTarget = std::numeric_limits<double>::quiet_NaN();
            if (Succeeded(Transact(0xFF, -range / 2)) && Succeeded(Transact(0xFF, 0))) g_lastTarget = 0;
        }
        return set(PiezoMotorName().c_str(), "µm", -std::fabs(range) / 2, std::fabs(range) / 2);
    case 3:
        if (!piezo) return kFail;
        return set("AF pifoc", "", -kSearchOffsetLimit, kSearchOffsetLimit);
    default:
        return kFail;
    }
}

HResult PifocController::GetStepBody(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                     std::int32_t count, double* pairs, std::uint32_t* flags) {
    // Channels 0 to 3 (2 and 3 with the piezo): a list naming another reads nothing.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] < 0 || channels[i] > (piezo ? 3 : 1)) return kFail;
    for (std::int32_t i = 0; channels && i < count; ++i) {
        if (statuses) statuses[i] = 0;
        if (pairs) pairs[i] = 0;
        double v = 0;
        std::uint32_t f = 0;
        switch (channels[i]) {
        case 0:
            Transact(2, 0);
            v = reflection_, f = 0x300040;
            break;
        case 1:
            v = reflection_, f = 0x300040;
            break;
        case 2:
            v = height_, f = 0x200000;
            break;
        case 3:
            v = 0, f = 0x200040;
            break;
        default:
            return kFail;
        }
        if (steps) steps[i] = v;
        if (flags) *flags = f;
    }
    return kOk;
}

HResult PifocController::MoveHeight(double target) {
    if (target == g_lastTarget) return kOk;
    // A frame the unit did not answer fails the move, and where the piezo went is not known: the
    // next move is sent whatever its target.
    g_lastTarget = std::numeric_limits<double>::quiet_NaN();
    if ((range > 0 ? target < height_ : target > height_) && Failed(Transact(0xFF, -range / 2))) return kFail;
    if (Failed(Transact(0xFF, target))) return kFail;
    g_lastTarget = target;
    return kOk;
}

HResult PifocController::FocusSearch(const double* offset) {
    g_lastTarget = std::numeric_limits<double>::quiet_NaN();
    if (Failed(Transact(0xFF, 0)) || Failed(Transact(1, 0))) return kFail;
    if (AdjustSensitivity() && (Failed(Transact(0xFF, 0)) || Failed(Transact(1, 0)))) return kFail;
    if (offset && *offset != 0 && Failed(Transact(0xFF, height_ + *offset))) return kFail;
    g_lastTarget = height_;
    return kOk;
}

HResult PifocController::GoBody(const std::int32_t* channels, const double* targets, std::int32_t count) {
    // The reflection signals (channels 0 and 1) are readings: no move reaches them, and one
    // asked is refused rather than answered as done.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] == 0 || channels[i] == 1) return kFail;
    if (!piezo || !channels) return kOk;
    // A travel that gives no scale (0, no number) moves nothing: refused before any frame.
    if (!RangeGivesScale(range)) return kFail;
    // Channels 0 to 3, and heights that are numbers: anything else moves nothing. The focus
    // search's offset lies within its channel's range (the unit's own code would clamp a larger
    // one to the end of its travel, and the channel reads 0 whatever it was asked).
    for (std::int32_t i = 0; i < count; ++i)
        if (channels[i] < 0 || channels[i] > 3 || (targets && !std::isfinite(targets[i])) ||
            (channels[i] == 3 && targets && std::fabs(targets[i]) > kSearchOffsetLimit))
            return kFail;
    // A move whose frames the unit did not answer (a silent or garbled link) is not done.
    for (std::int32_t i = 0; i < count; ++i) {
        if (channels[i] == 2 && targets) {
            if (Failed(MoveHeight(targets[i]))) return kFail;
        } else if (channels[i] == 3) {
            if (Failed(FocusSearch(targets ? &targets[i] : nullptr))) return kFail;
        }
    }
    return kOk;
}

HResult PifocController::SetKfBody(Word index, Word value, Word, Word) {
    auto* v = reinterpret_cast<double*>(value);
    if (index != 0 || !v) return kFail;
    reflection_ = static_cast<std::int32_t>(std::clamp(std::trunc(*v), -2147483648.0, 2147483647.0));
    *v = AdjustSensitivity() ? 1 : 0;
    return kOk;
}

HResult PifocController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                 double* upper, Word w6, Word w7) {
    try {
        return GetInfoBody(channel, name, unit, lower, upper, w6, w7);
    } catch (...) {
        return kFail; // nothing thrown leaves a slot
    }
}

HResult PifocController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                 std::int32_t count, double* pairs, std::uint32_t* flags) {
    try {
        return GetStepBody(channels, steps, statuses, count, pairs, flags);
    } catch (...) {
        return kFail; // nothing thrown leaves a slot
    }
}

HResult PifocController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        return GoBody(channels, targets, count);
    } catch (...) {
        return kFail; // nothing thrown leaves a slot
    }
}

HResult PifocController::SetKf(Word index, Word value, Word w3, Word w4) {
    try {
        return SetKfBody(index, value, w3, w4);
    } catch (...) {
        return kFail; // nothing thrown leaves a slot
    }
}

} // namespace qor::autofocus
