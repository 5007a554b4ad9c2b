#include "xyz_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "reply.h"
#include "settings_page.h"

#include <QApplication>

namespace qor::motion {
namespace {

using os::Format;

constexpr double kMissing = 1000000000.0;
constexpr double kWide = 454545.0;
// Link flags: quiet, reopen, and drop what came before a question (the link's own flag values).
constexpr std::uint32_t kLinkQuiet = 1, kLinkReopen = 4, kLinkDropReceived = 16;
constexpr std::uint32_t kMoved = 0x1, kOverride = 0x2, kJoyOn = 0x4, kJoyLocked = 0x8, kOriginApplied = 0x10,
                        kLimitsKnown = 0x20;
constexpr std::uint32_t kParamsFile = PARAM_CONFIG_INI;

// The probe settings tried after the dialect's own, in this order.
constexpr const char* kProbeSettings[] = {"57600,n,8,2", "57600,n,8,1",  "9600,n,8,2",  "9600,n,8,1",
                                          "2400,n,8,2",  "115200,n,8,2", "115200,n,8,1"};

char AxisLetter(int i) {
    return static_cast<char>('x' + i);
}

std::uint64_t NowMs() {
    return os::CurrentClock().Milliseconds();
}

} // namespace

// ---- parameters ---------------------------------------------------------------------------

XyzStageController::XyzStageController() = default;

XyzStageController::~XyzStageController() {
    page_.reset();
}

HResult XyzStageController::Properties(WindowHandle parent, std::int32_t mode, void**) {
    try {
        if (mode != 2 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
        page_.reset();
        auto page = std::make_unique<XyzStageSettingsPage>(this);
        if (!page->CreateChild(ui::toWidget(parent))) return kOk;
        ui::ShowWindow(page->window(), true);
        page_ = std::move(page);
    } catch (...) {
    }
    return kOk;
}

HResult XyzStageController::Init() {
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "Type", &type_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "ComPort", &comPort_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Axes", &axes_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Scale", scale_, PARAM_DOUBLE | kParamsFile, 3);
    k->RegisterParam(this, "Shift", shift_, PARAM_DOUBLE | kParamsFile, 3);
    k->RegisterParam(this, "Speed", speed_, PARAM_DOUBLE | kParamsFile, 4);
    k->RegisterParam(this, "Accel", accel_, PARAM_DOUBLE | kParamsFile, 3);
    k->RegisterParam(this, "Pitch", pitch_, PARAM_DOUBLE | kParamsFile, 2);
    k->RegisterParam(this, "Step", &step_, PARAM_DOUBLE | kParamsFile, 1);
    k->RegisterParam(this, "JoyDir", joyDir_, PARAM_UINT32 | kParamsFile, 3);
    k->RegisterParam(this, "AxesDir", &axesDir_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Timeout", timeout_, PARAM_DOUBLE | kParamsFile, 3);
    k->RegisterParam(this, "X<>Y", &swapXy_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Origin", origin_, PARAM_DOUBLE | kParamsFile, 2);
    k->RegisterParam(this, "Calibr", &calibr_, PARAM_INT32 | kParamsFile, 1);
    k->RegisterParam(this, "Limits", limits_, PARAM_DOUBLE | kParamsFile, 4);
    k->RegisterParam(this, "Delay", &delay_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Blast", &blast_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "ReverScan", &reverScan_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Name", &name_, PARAM_STRING | kParamsFile, 1);
    k->RegisterParam(this, "Wait", &wait_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Debug", &debug_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Position", position_, PARAM_DOUBLE, 3);
    k->RegisterParam(this, "Offset", offset_, PARAM_DOUBLE, 3);
    k->RegisterParam(this, "Simulation", &simulation_, PARAM_UINT32 | kParamsFile, 1);

    if (Failed(
            k->ReadIni(nullptr, "Extra", &extra_, PARAM_CONFIG_INI | PARAM_UINT32, 1, nullptr, "Fleetmap"))) {
        extra_ = 0;
        k->WriteIni(nullptr, "Extra", &extra_, PARAM_CONFIG_INI | PARAM_UINT32, 1, nullptr, "Fleetmap");
    }
    if (Failed(
            k->ReadIni(nullptr, "Slope", &slope_, PARAM_CONFIG_INI | PARAM_UINT32, 1, nullptr, "Fleetmap")))
        slope_ = 0;

    if (axes_ < 1 || axes_ > 3) axes_ = 3;
    if (type_ == 0) axes_ = 2;
    for (int i = 0; i < axes(); ++i) {
        if (scale_[i] == 0 || !std::isfinite(scale_[i])) scale_[i] = 1;
        if (!(speed_[i] > 0)) speed_[i] = 1;
    }
    if (!(step_ > 0)) step_ = 0.1;
    if (!(timeout_[0] > 0)) timeout_[0] = type_ > 1 ? 1 : 30;
    if (!(timeout_[1] > 0)) timeout_[1] = 0.3;
    if (!(timeout_[2] > 0)) timeout_[2] = 100;
    return kOk;
}

// ---- trace --------------------------------------------------------------------------------

void XyzStageController::Trace(char prefix, std::string_view text) {
    if (!debug_) return;
    const std::uint64_t now = os::CurrentClock().Microseconds();
    const long ms = lastTraceUs_ ? static_cast<long>((now - lastTraceUs_) / 1000) : 0;
    lastTraceUs_ = now;
    const std::string path = os::NativePath("c:\\table.txt");
    os::CreateFolders(os::ParentFolder(path));
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%ld%c%.*s\n", ms, prefix, static_cast<int>(text.size()), text.data());
        std::fclose(f);
    }
}

// ---- transactions -------------------------------------------------------------------------

HResult XyzStageController::Transact(std::string_view command, Dest dest, std::string* reply, bool raw) {
    if (open_ < 0 || !link_) return kFail;
    IHostKernel* k = sdk::Kernel();
    const bool differ = timeout_[0] != timeout_[1];
    if (dest == kQuiet || dest == kQuietReopen) {
        linkFlags_ = kLinkQuiet;
        if (differ && linkTimeout_) {
            *linkTimeout_ = static_cast<std::uint32_t>(timeout_[1] * 1000);
            linkFlags_ |= kLinkReopen;
        }
        if (dest == kQuietReopen) linkFlags_ |= kLinkReopen;
        lastQuiet_ = true;
        if (linkFlags_ & kLinkReopen) Trace(':', "reopen");
    } else {
        if (lastQuiet_ && differ && linkTimeout_) {
            *linkTimeout_ = static_cast<std::uint32_t>(timeout_[0] * 1000);
            linkFlags_ = kLinkReopen;
        } else {
            linkFlags_ &= kLinkReopen; // a reopen still owed is kept
        }
        lastQuiet_ = false;
    }
    (void)k;
    if (!command.empty()) {
        Trace('>', command);
        std::string bytes(command);
        if (!raw) bytes.push_back('\r');
        // A question drops what came before it: an answer that arrived after its own question had
        // timed out would otherwise be read as this one's, and every later answer one behind.
        const std::uint32_t sendFlags = linkFlags_ | (dest == kNoReply ? 0u : kLinkDropReceived);
        if (Failed(link_->Send(reinterpret_cast<Word>(bytes.data()), static_cast<Word>(bytes.size()),
                               static_cast<Word>(sendFlags))))
            return kFail;
        linkFlags_ &= ~kLinkReopen;
    }
    if (dest == kNoReply) return kOk;
    char buffer[96] = {};
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::int32_t got = static_cast<std::int32_t>(sizeof buffer);
        std::memset(buffer, 0, sizeof buffer);
        if (Failed(link_->Receive(reinterpret_cast<Word>(buffer), 0, reinterpret_cast<Word>(&got),
                                  static_cast<Word>(linkFlags_)))) {
            Trace('<', "*");
            return kFail;
        }
        // The line ends at the count read (the link leaves its terminator in the buffer).
        if (got >= 0 && got < static_cast<std::int32_t>(sizeof buffer)) buffer[got] = 0;
        if (got > 0 && buffer[0]) break;
        // A Venus line ends with CR LF: the LF of the previous reply ends an empty line at once.
        if (dialect() != kVenus || attempt == 1) {
            Trace('<', "*");
            return kFail;
        }
    }
    buffer[sizeof buffer - 1] = 0;
    Trace('<', buffer);
    if (reply) *reply = std::string(buffer).substr(0, 79);
    return kOk;
}

HResult XyzStageController::TransactNumbers(std::string_view command, double* values, int count, bool raw) {
    std::string line;
    if (Failed(Transact(command, kText, &line, raw))) return kFail;
    return ParseNumbers(line, values, count) ? kOk : kFail;
}

// ---- opening and probing ------------------------------------------------------------------

HResult XyzStageController::OpenLink() {
    if (open_ == 1) return kOk;
    if (open_ < 0) return kFail;
    open_ = 1;
    IHostKernel* k = sdk::Kernel();
    if (!link_) {
        const char* title = nullptr;
        std::string instance = "XYZstage";
        if (!Failed(k->GetObjectInfo(this, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr)) &&
            title && *title)
            instance = title;
        IQorObject* object = nullptr;
        const HResult r =
            k->FindObject("Communication.CorvinaRS232", instance.c_str(), &object, nullptr, nullptr);
        if (Failed(r)) {
            open_ = -1;
            return r;
        }
        link_ = static_cast<IQorCommunication*>(object);
        std::string* port = nullptr;
        if (!link_ || comPort_ < 1 || comPort_ > 16 ||
            Failed(k->GetParam(link_, "Port", &port, PARAM_STRING, nullptr, nullptr, 0)) || !port) {
            open_ = -1;
            link_ = nullptr;
            Trace('!', Format("COM%u", comPort_));
            return kFail;
        }
        *port = Format("COM%u", comPort_);
        Trace('#', *port);
        k->GetParam(link_, "TimeOut", &linkTimeout_, PARAM_UINT32, nullptr, nullptr, 0);
        if (linkTimeout_) *linkTimeout_ = static_cast<std::uint32_t>(timeout_[1] * 1000);
        k->GetParam(link_, "Param", &param_, PARAM_STRING, nullptr, nullptr, 0);
    }
    bool ok = Probe(nullptr);
    if (!ok && !param_) {
        open_ = -1;
        return kFail;
    }
    for (std::size_t i = 0; !ok && i < std::size(kProbeSettings); ++i)
        ok = Probe(kProbeSettings[i]);
    if (!ok) {
        open_ = -1;
        return kFail;
    }
    InitSequence();
    SetJoystick(true);
    if (calibr_ & 8) {
        if (Failed(Calibrate(-1, 1, 0)))
            ui::PromptService::messageBox(nullptr, "The stage is not calibrated!", "XY stage",
                                          ui::MB_OK | ui::MB_TASKMODAL);
    }
    return kOk;
}

bool XyzStageController::Probe(const char* settings) {
    std::string saved = param_ ? *param_ : std::string();
    if (param_) {
        if (settings) {
            *param_ = settings;
        } else if (param_->empty()) {
            static constexpr const char* kDefaults[] = {"2400,n,8,2", "9600,n,8,2", "57600,n,8,2",
                                                        "57600,n,8,1"};
            *param_ = kDefaults[std::min<std::uint32_t>(type_, 3)];
        }
        Trace(':', *param_);
    }
    const bool ok = ProbeDialect();
    if (!ok && param_) *param_ = saved;
    return ok;
}

bool XyzStageController::ProbeDialect() {
    std::string r;
    switch (dialect()) {
    case kVenus:
        return !Failed(Transact("st", kQuietReopen, &r)) && !r.empty();
    case kTango:
        if (Failed(Transact("?ipreter", kQuietReopen, &r)) || r.empty() || r[0] < '0' || r[0] > '9')
            return false;
        if (r[0] != '1') Transact("!ipreter 1", kNoReply);
        return true;
    case kMcl:
        break;
    }
    Transact("j", kQuietReopen, &r);
    if (static_cast<std::int32_t>(delay_) >= 0)
        Transact(Format(" U\f%i", static_cast<std::int32_t>(delay_)), kNoReply);
    if (Failed(Transact("UK", kQuiet, &r)) || r.empty()) return false;
    if (r[0] == '3') return true;
    if (r[0] == '7') {
        type_ = 1;
        return true;
    }
    return false;
}

void XyzStageController::InitSequence() {
    std::string r;
    switch (dialect()) {
    case kVenus: {
        Transact("0 mode\rge", kText, &r);
        Transact("clear\r0 setioport\rge", kText, &r);
        Transact(Format("%u setdim\rge", axes_), kText, &r);
        Transact("getlimit", kText, &r);
        for (int i = 1; i < axes(); ++i)
            Transact({}, kText, &r);
        Transact("0 j", kQuiet, &r);
        Transact("1 0 setunit\r1 1 setunit\r1 2 setunit", kNoReply);
        if (axes() > 2) Transact("1 3 setunit\rge", kQuiet, &r);
        for (int i = 0; i < axes(); ++i) {
            const double p = pitch_[i < 2 ? 0 : 1];
            if (p > 0) Transact(Format("%g %i setpitch", p * 1000, i + 1), kNoReply);
        }
        if (speed_[3] > 0) Transact(Format("%g js\rge", speed_[3] * 1000), kQuiet, &r);
        Transact("ge", kQuiet, &r);
        break;
    }
    case kTango:
        if (Failed(Transact("?joy", kText, &r)) || r.empty() || r[0] != '0') Transact("!joy 0", kQuiet, &r);
        Transact("!autostatus 0", kNoReply);
        Transact("!dim 1 1 1", kNoReply);
        Transact(Format("!pitch %g %g %g", pitch_[0], pitch_[0], pitch_[1]), kNoReply);
        if (accel_[0] > 0) {
            if (!(accel_[1] > 0)) accel_[1] = accel_[0];
            if (accel_[2] > 0)
                Transact(Format("!accel %g %g %g", accel_[0], accel_[1], accel_[2]), kNoReply);
            else
                Transact(Format("!accel %g %g", accel_[0], accel_[1]), kNoReply);
        } else if (accel_[2] > 0) {
            Transact(Format("!accel z %g", accel_[2]), kNoReply);
        }
        for (int i = 0; i < 3; ++i)
            if (axesDir_ & (1u << i)) Transact(Format("!axisdir %c 1", AxisLetter(i)), kNoReply);
        for (int i = 0; i < 3; ++i)
            if (joyDir_[i])
                Transact(Format("!joydir %c %i", AxisLetter(i), static_cast<int>(joyDir_[i])), kNoReply);
        if (blast_) {
            if (Failed(Transact("?configtrigger", kText, &r)) || r.empty() || r[0] != '1') {
                if (blast_ == 1) {
                    blast_ = 0;
                } else {
                    Transact(Format("!configtrigger 1 %u\r!save", blast_), kText, &r);
                    blast_ =
                        !Failed(Transact("?configtrigger", kText, &r)) && !r.empty() && r[0] == '1' ? 1 : 0;
                }
            }
            if (blast_) Transact("!trig 0\r!trigm 1\r!trigs 200", kNoReply);
        }
        break;
    case kMcl: {
        for (int i = 0; i < 5; ++i) {
            Transact("U\aj\rUP", kNoReply);
            if (type_ != 0) break;
            if (Failed(Transact("UF", kText, &r)) || r.empty() || r[0] != 'E') break;
            Transact("j", kQuiet, &r);
        }
        for (int i = 0; i < 3; ++i) {
            const bool single = static_cast<std::int32_t>(delay_) >= 0;
            const HResult h = single ? Transact("C", kQuiet, &r, true) : Transact("UC", kQuiet, &r);
            if (Failed(h) || r.empty() || (r[0] != 'E' && r[0] != 'U')) break;
            Transact("j", kQuiet, &r);
            Transact("U\aj\rUP", kNoReply);
        }
        Transact("j", kQuiet, &r);
        if (type_ == 1) {
            Transact("U050\rU150", kNoReply);
            if (axes() > 2) Transact("U250", kNoReply);
        } else {
            Transact("U\n5", kNoReply);
        }
        const int resolution = std::max(1, static_cast<int>(std::trunc(step_)) * 10);
        Transact(Format("U%c%i", static_cast<char>(10 * type_ + 15), resolution), kNoReply);
        for (int i = 0; i < axes(); ++i) {
            const double p = pitch_[i < 2 ? 0 : 1];
            std::string c = "U";
            c.push_back(static_cast<char>(8 * type_ + 13 + i));
            c += Format("%li", static_cast<long>(std::trunc(p * 10000)));
            Transact(c, kNoReply);
        }
        blast_ = 0;
        break;
    }
    }
}

// ---- joystick, axes, speeds ---------------------------------------------------------------

HResult XyzStageController::SetJoystick(bool on) {
    if (open_ != 1) return kFail;
    std::string r;
    if (on) {
        flags_ &= ~(kMoved | kOverride);
        if (flags_ & (kJoyOn | kJoyLocked)) return kOk;
        flags_ |= kJoyOn;
        ApplySpeed(3);
        switch (dialect()) {
        case kVenus:
            Transact("1 j", kQuiet, &r);
            break;
        case kTango:
            for (int i = 0; i < 3; ++i) {
                if (!Failed(Transact("?joy", kText, &r)) && !r.empty() && r[0] == '2') break;
                Transact("!joy 2", kQuiet, &r);
            }
            break;
        case kMcl:
            for (int i = 0; i < 5; ++i) {
                Transact("U\aj\rUP", kNoReply);
                if (type_ != 0) break;
                if (Failed(Transact("UF", kText, &r)) || r.empty() || r[0] != 'E') break;
                Transact("j", kQuiet, &r);
            }
            break;
        }
        return kOk;
    }
    if (!(flags_ & kJoyOn) || (flags_ & kJoyLocked)) return kOk;
    flags_ &= ~kJoyOn;
    switch (dialect()) {
    case kVenus:
        Transact("0 j", kQuiet, &r);
        break;
    case kTango:
        if (Failed(Transact("?joy", kText, &r)) || r.empty() || r[0] != '0') Transact("!joy 0", kQuiet, &r);
        break;
    case kMcl:
        Transact("j", kQuiet, &r);
        break;
    }
    return kOk;
}

void XyzStageController::SelectAxes(int mode) {
    if (type_ == 0) mode = 4;
    if (mode == axisMode_) return;
    static constexpr unsigned kMasks[] = {1, 2, 4, 7, 3};
    const unsigned next = kMasks[std::clamp(mode, 0, 4)];
    switch (dialect()) {
    case kVenus: {
        const unsigned old = axisMode_ < 0 ? ~next : kMasks[axisMode_];
        for (int i = 0; i < axes(); ++i)
            if (((old ^ next) >> i) & 1u)
                Transact(Format("%u %i setaxis", (next >> i) & 1u, i + 1), kNoReply);
        break;
    }
    case kTango:
        Transact(mode == 3 ? "!axis 1 1 1 0" : "!axis 1 1 0 0", kNoReply);
        break;
    case kMcl:
        Transact(mode == 3 ? "U\v7" : "U\v3", kNoReply);
        break;
    }
    axisMode_ = mode;
}

HResult XyzStageController::SetSpeed(std::int32_t channel, double* speed, Word acceleration,
                                     std::int32_t mode) {
    if (channel < 0 || channel >= axes()) return kFail;
    const int i = channel;
    double v = speed_[i];
    if (speed && *speed > 0 && std::isfinite(*speed))
        v = mode == 1 ? speed_[i] * *speed * 0.01 : *speed * 0.001;
    v = std::min(v, speed_[i]);
    activeSpeed_[i] = v;
    if (!(flags_ & kOverride)) {
        if (i == 0) activeSpeed_[1] = v;
        if (i == 1) activeSpeed_[0] = v;
        if (activeSpeed_[0] < speed_[2]) activeSpeed_[2] = activeSpeed_[0];
    }
    flags_ |= kOverride;
    const auto* a = reinterpret_cast<const double*>(acceleration);
    if (a && *a > 0 && std::isfinite(*a)) {
        double value = mode == 1 ? accel_[i] * *a * 0.01 : *a;
        value = std::min(value, accel_[i]);
        activeAccel_[i] = value;
        if (i == 0) activeAccel_[1] = value;
        if (i == 1) activeAccel_[0] = value;
    }
    return kOk;
}

HResult XyzStageController::ApplySpeed(int index) {
    if (open_ != 1) return kFail;
    if (index == 3) {
        for (int i = 0; i < 3; ++i)
            activeAccel_[i] = accel_[i];
    } else if (!(flags_ & kOverride)) {
        for (int i = 0; i < 3; ++i) {
            activeSpeed_[i] = speed_[i];
            activeAccel_[i] = accel_[i];
        }
    }
    switch (dialect()) {
    case kVenus:
        if (index == 3) break;
        if (activeSpeed_[index] != sentSpeed_[0]) {
            sentSpeed_[0] = activeSpeed_[index];
            Transact(Format("%g sv", activeSpeed_[index] * 1000), kNoReply);
        }
        if (activeAccel_[index] != sentAccel_[0] && activeAccel_[index] > 0) {
            sentAccel_[0] = activeAccel_[index];
            std::string r;
            Transact(Format("%g sa\rge", activeAccel_[index] * 1000), kQuiet, &r);
        }
        break;
    case kTango: {
        if (index == 3) activeSpeed_[0] = activeSpeed_[1] = speed_[3];
        if (activeSpeed_ != sentSpeed_) {
            sentSpeed_ = activeSpeed_;
            double rev[3];
            for (int i = 0; i < 3; ++i) {
                const double p = pitch_[i < 2 ? 0 : 1];
                double s = activeSpeed_[i] / std::fabs(scale_[i]);
                if (p > 0) s /= p;
                rev[i] = s > 0 && std::isfinite(s) ? s : 5;
            }
            Transact(Format("!vel %g %g %g", rev[0], rev[1], rev[2]), kNoReply);
        }
        if (activeAccel_ != sentAccel_) {
            for (int i = 0; i < axes(); ++i)
                if (activeAccel_[i] != sentAccel_[i] && activeAccel_[i] > 0)
                    Transact(Format("!accel %c %g", AxisLetter(i), activeAccel_[i]), kNoReply);
            sentAccel_ = activeAccel_;
        }
        break;
    }
    case kMcl: {
        const int axis = index == 3 ? 0 : index;
        const double s = index == 3 ? speed_[3] : activeSpeed_[axis];
        if (s != sentSpeed_[0]) {
            sentSpeed_[0] = s;
            double value = s / (std::fabs(scale_[axis % 3]) * 0.1);
            const double p = pitch_[axis < 2 ? 0 : 1];
            if (p > 0) value /= p;
            if (!(value > 0) || !std::isfinite(value)) value = 50;
            Transact(Format("U\t%li", static_cast<long>(std::min(value, 2e9))), kNoReply);
        }
        if (activeAccel_[axis] != sentAccel_[0] && activeAccel_[axis] > 0) {
            sentAccel_[0] = activeAccel_[axis];
            Transact(Format("U\b%i", static_cast<int>(std::min(activeAccel_[axis], 2e9))), kNoReply);
        }
        break;
    }
    }
    return kOk;
}

// ---- positions and moves ------------------------------------------------------------------

bool XyzStageController::Busy() {
    if (!(flags_ & kMoved)) return false;
    std::string r;
    bool busy = false;
    // A status question without an answer says nothing about the move: it counts as running
    // until the stage answers again, for at most the wait bound (then the stage is taken as gone).
    auto unanswered = [&] {
        const std::uint64_t now = NowMs();
        if (!statusLost_) {
            statusLost_ = true;
            statusLostSince_ = now;
        }
        const bool waiting = now - statusLostSince_ < static_cast<std::uint64_t>(WaitBound() * 1000);
        if (!waiting) statusLost_ = false;
        return waiting;
    };
    switch (dialect()) {
    case kVenus: {
        double s = 0;
        if (Failed(TransactNumbers("st", &s, 1))) {
            busy = unanswered();
        } else {
            statusLost_ = false;
            busy = static_cast<long>(s) & 1;
        }
        break;
    }
    case kTango:
        if (Failed(Transact("statusaxis", kText, &r))) {
            busy = unanswered();
        } else {
            statusLost_ = false;
            busy = r.substr(0, 3).find('M') != std::string::npos;
            // 'A': the axis stands on a limit switch; one that this move drove stopped there.
            for (int i = 0; !busy && i < 3 && i < static_cast<int>(r.size()); ++i)
                if (((movedAxes_ >> i) & 1) && r[static_cast<std::size_t>(i)] == 'A') {
                    limitAxes_ |= 1u << i;
                    Trace('*', Format("limit %c", AxisLetter(i)));
                }
            if (!busy) movedAxes_ = 0;
        }
        break;
    case kMcl:
        break;
    }
    if (!busy) SetJoystick(true);
    return busy;
}

HResult XyzStageController::SimulatedStep(const std::int32_t* channels, double* steps,
                                          std::uint32_t* statuses, std::int32_t count, double* backlash,
                                          std::uint32_t* flags) const {
    static constexpr std::int32_t kAll[3] = {0, 1, 2};
    if (!channels) channels = kAll;
    count = std::clamp(count, 0, 3);
    if (flags) *flags = 0;
    for (int k = 0; k < count; ++k) {
        const int i = channels[k];
        if (statuses) statuses[k] = 0;
        if (i < 0 || i >= 3) continue;
        if (steps) steps[k] = position_[i];
        if (backlash) backlash[k] = shift_[i];
    }
    return kOk;
}

void XyzStageController::ReadAllPositions() {
    const std::int32_t all[3] = {0, 1, 2};
    double p[3];
    GetStep(all, p, nullptr, axes(), nullptr, nullptr);
}

HResult XyzStageController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                    std::int32_t count, double* backlash, std::uint32_t* flags) {
    try {
        if (simulation_) return SimulatedStep(channels, steps, statuses, count, backlash, flags);
        if (const HResult r = OpenLink(); Failed(r)) return r;
        static constexpr std::int32_t kAll[3] = {0, 1, 2};
        if (!channels) {
            channels = kAll;
            count = std::min(count, 3);
        }
        count = std::clamp(count, 0, 3);
        if (flags) *flags = 0;
        if (remaining_ != 0) {
            for (int k = 0; k < count; ++k) {
                const int i = std::clamp(channels[k], 0, 2);
                if (statuses) statuses[k] = 0;
                if (steps) steps[k] = syncTarget_[i];
                if (backlash) backlash[k] = shift_[i];
            }
            return kOk;
        }
        if (statuses) {
            const std::uint32_t busy = Busy() ? CTRL_STATUS_MOVING : 0;
            for (int k = 0; k < count; ++k) {
                const int i = channels[k];
                const bool atLimit = i >= 0 && i < 3 && ((limitAxes_ >> i) & 1);
                statuses[k] = busy | (atLimit ? kStatusAtLimit : 0);
            }
        }
        double read[3] = {kMissing, kMissing, kMissing};
        const bool ask = (flags_ & (kOverride | kJoyOn)) != 0;
        if (ask && dialect() == kVenus) TransactNumbers("pos", read, 3);
        for (int k = 0; k < count; ++k) {
            const int i = channels[k];
            if (i < 0 || i >= 3) continue;
            if (ask && i < axes()) {
                if (dialect() == kTango) {
                    TransactNumbers(Format("?pos %c", AxisLetter(i)), &read[i], 1);
                } else if (dialect() == kMcl && (flags_ & kJoyOn)) {
                    double v = kMissing;
                    const char query = static_cast<char>('C' + i);
                    if (static_cast<std::int32_t>(delay_) >= 0)
                        TransactNumbers(std::string(1, query), &v, 1, true);
                    else
                        TransactNumbers(std::string("U") + query, &v, 1);
                    if (v != kMissing) read[i] = v * step_;
                }
            }
            if (read[i] != kMissing && i < axes()) {
                double p = read[i] * scale_[i] - offset_[i];
                if (reverScan_ && shift_[i] > 0) {
                    remainder_[i] = std::clamp(position_[i] - p, 0.0, shift_[i]);
                    p += remainder_[i];
                }
                position_[i] = p;
            }
            if (steps) steps[k] = position_[i];
            if (backlash) backlash[k] = shift_[i] > 0 && reverScan_ ? 0 : shift_[i];
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult XyzStageController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        if (debug_ && channels && targets && count > 0) {
            const int a = std::clamp(channels[0], 0, 2);
            if (count == 1) {
                Trace('*', Format("go %c:%g+%g /%lli", AxisLetter(a), targets[0], offset_[a],
                                  static_cast<long long>(remaining_)));
            } else {
                const int b = std::clamp(channels[1], 0, 2);
                Trace('*', Format("go %c:%g+%g %c:%g+%g /%lli", AxisLetter(a), targets[0], offset_[a],
                                  AxisLetter(b), targets[1], offset_[b], static_cast<long long>(remaining_)));
            }
        }
        // A list naming an axis the stage does not have moves nothing.
        for (int k = 0; channels && k < std::min(count, 3); ++k)
            if (channels[k] < 0 || channels[k] >= axes()) return kFail;
        if (simulation_) {
            // The emulated stage arrives at once; a target that is no number leaves its axis.
            for (int k = 0; channels && targets && k < std::min(count, 3); ++k)
                if (channels[k] >= 0 && channels[k] < axes() && std::isfinite(targets[k]))
                    position_[channels[k]] = std::clamp(targets[k], -1e6, 1e6);
            return kOk;
        }
        if (const HResult r = OpenLink(); Failed(r)) return r;
        if (!channels || !targets || count <= 0) return kOk;
        count = std::min(count, 3);
        bool finalWait = true;
        if (remaining_ != 0) {
            for (int k = 0; k < count; ++k)
                if (channels[k] >= 0 && channels[k] < 3) syncTarget_[channels[k]] = targets[k];
            const auto before = remaining_--;
            if (before >= 2) return kOk;
            remaining_ = 0;
            if (dialect() == kTango && !WaitStill(WaitBound(), false)) return kFail;
            flags_ &= ~kOverride;
            ApplySpeed(0);
            finalWait = false;
        }
        if (flags_ & kMoved) Stop(nullptr, 0);
        double want[3];
        {
            const std::int32_t all[3] = {0, 1, 2};
            GetStep(all, want, nullptr, 3, nullptr, nullptr);
        }
        for (int k = 0; k < count; ++k)
            if (channels[k] >= 0 && channels[k] < 3 && std::isfinite(targets[k]))
                want[channels[k]] = targets[k];
        double d[3] = {0, 0, 0};
        int first = -1;
        for (int i = 0; i < axes(); ++i) {
            d[i] = std::floor((want[i] - position_[i]) / scale_[i] / step_ + 0.5) * step_;
            if (d[i] == 0) continue;
            position_[i] += d[i] * scale_[i];
            if (reverScan_ && shift_[i] > 0) {
                if (d[i] * scale_[i] > 0) {
                    d[i] = (d[i] * scale_[i] + remainder_[i]) / scale_[i];
                    remainder_[i] = 0;
                } else {
                    d[i] = (remainder_[i] - shift_[i] + d[i] * scale_[i]) / scale_[i];
                    remainder_[i] = shift_[i];
                }
            }
            flags_ |= kMoved;
            if (first < 0) first = i;
        }
        if (first < 0) return kOk;
        movedAxes_ = 0;
        for (int i = 0; i < axes(); ++i)
            if (d[i] != 0) movedAxes_ |= 1u << i;
        limitAxes_ &= ~movedAxes_;
        SetJoystick(false);
        ApplySpeed(first);
        HResult sent = kOk;
        std::string r;
        switch (dialect()) {
        case kVenus:
            sent = axes() == 2 ? Transact(Format("%g %g r", d[0], d[1]), kNoReply)
                               : Transact(Format("%g %g %g r", d[0], d[1], d[2]), kNoReply);
            break;
        case kTango: {
            // "m" repeats the last relative move; "mor <axis> d" moves that axis alone, so it
            // serves only when no other axis moves.
            int changed = 0, which = 0, moving = 0;
            for (int i = 0; i < 3; ++i) {
                if (d[i] != lastRelative_[i]) {
                    ++changed;
                    which = i;
                }
                if (d[i] != 0) ++moving;
            }
            if (changed == 0)
                sent = Transact("m", kNoReply);
            else if (changed == 1 && moving == 1 && d[which] != 0)
                sent = Transact(Format("mor %c %.1f", AxisLetter(which), d[which]), kNoReply);
            else
                sent = Transact(Format("mor %.1f %.1f %.1f", d[0], d[1], d[2]), kNoReply);
            lastRelative_ = {d[0], d[1], d[2]};
            break;
        }
        case kMcl:
            for (int i = 0; i < axes(); ++i) {
                std::string c = "U";
                c.push_back(static_cast<char>(i));
                c += Format("%li\r", static_cast<long>(std::clamp(std::round(d[i] / step_), -2e9, 2e9)));
                if (Failed(Transact(c, kNoReply, nullptr, true))) sent = kFail;
            }
            if (Failed(Transact("U\av\rUP", kText, &r))) sent = kFail;
            break;
        }
        if (Failed(sent)) return kFail;
        if (finalWait && wait_ && !(flags_ & kOverride) && !WaitStill(WaitBound(), true)) return kFail;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

bool XyzStageController::WaitStill(double seconds, bool viaGetStep) {
    const std::uint64_t deadline = NowMs() + static_cast<std::uint64_t>(std::max(seconds, 0.0) * 1000);
    for (;;) {
        bool busy = false;
        if (viaGetStep) {
            const std::int32_t axis = 0;
            std::uint32_t status = 0;
            if (Failed(GetStep(&axis, nullptr, &status, 1, nullptr, nullptr))) return false;
            busy = (status & CTRL_STATUS_MOVING) != 0;
        } else {
            std::string r;
            if (Failed(Transact("statusaxis", kText, &r))) {
                busy = true;
            } else {
                busy = r.substr(0, 3).find('M') != std::string::npos;
            }
        }
        if (!busy) return true;
        if (NowMs() >= deadline) {
            Trace('*', "timeout");
            ShowTimeoutMessage();
            return false;
        }
        os::CurrentClock().Sleep(100);
    }
}

void XyzStageController::ShowTimeoutMessage() {
    ui::PromptService::messageBox(nullptr, "The stage did not finish its move in time.", "XY stage",
                                  ui::MB_OK | ui::MB_ICONWARNING | ui::MB_TASKMODAL);
}

HResult XyzStageController::Stop(const std::int32_t*, std::int32_t) {
    try {
        if (open_ != 1 || !(flags_ & kMoved) || remaining_ != 0) return kOk;
        std::string r;
        switch (dialect()) {
        case kVenus:
            Transact(std::string_view("\x03", 1), kNoReply);
            break;
        case kTango:
            Transact("a", kText, &r);
            break;
        case kMcl:
            Transact("a\rUP", kText, &r);
            break;
        }
        SetJoystick(true);
        ReadAllPositions();
    } catch (...) {
    }
    return kOk;
}

// ---- calibration --------------------------------------------------------------------------

bool XyzStageController::ReadLimits(double* l) {
    l[0] = l[1] = l[2] = l[3] = 0;
    if (dialect() == kVenus) {
        std::string r;
        if (Failed(Transact("getlimit", kText, &r))) return false;
        // The controller answers one line per axis: "low high".
        bool ok = ParseNumbers(r, l, 2);
        if (axes() > 1 && !Failed(Transact({}, kText, &r))) ok = ParseNumbers(r, l + 2, 2) && ok;
        for (int i = 2; i < axes(); ++i)
            Transact({}, kText, &r);
        return ok;
    }
    if (dialect() == kTango) {
        const bool x = !Failed(TransactNumbers("?lim x", l, 2));
        const bool y = !Failed(TransactNumbers("?lim y", l + 2, 2));
        return x && y;
    }
    return false;
}

void XyzStageController::SetControllerOrigin() {
    const double x = origin_[0] / scale_[0], y = origin_[1] / scale_[1];
    switch (dialect()) {
    case kVenus:
        Transact(Format("%g %g pos", x, y), kNoReply);
        break;
    case kTango:
        Transact(Format("!pos %g %g 0", x, y), kNoReply);
        break;
    case kMcl:
        for (int pass = 0; pass < 2; ++pass) {
            std::string c = "U";
            c.push_back(3);
            c += Format("%li\rU", static_cast<long>(std::trunc(x / step_)));
            c.push_back(4);
            c += Format("%li", static_cast<long>(std::trunc(y / step_)));
            Transact(c, kNoReply);
        }
        break;
    }
}

HResult XyzStageController::Calibrate(std::int32_t channel, Word countWord, Word functionWord) {
    try {
        if (simulation_) return kOk; // no limit switches to find: the emulated stage keeps its place
        if (const HResult r = OpenLink(); Failed(r)) return r;
        const auto count = static_cast<std::int32_t>(countWord);
        const auto function = static_cast<std::int32_t>(functionWord);
        const bool listed = channel >= 0 && count > 0;
        switch (function) {
        case 0: {
            if (listed) {
                if (channel < 2 && channel < axes()) offset_[channel] = origin_[channel];
                if (channel == 2) return kOk; // "Origin" holds no z: z keeps its offset
            }
            Trace('*', "CalibrReset");
            if (flags_ & kOriginApplied) return kOk;
            if (flags_ & kLimitsKnown) {
                offset_[0] = origin_[0];
                offset_[1] = origin_[1];
                flags_ |= kOriginApplied;
                Trace('*', Format("%g,%g>>%g,%g", origin_[0], origin_[1], origin_[0], origin_[1]));
                return kOk;
            }
            if (dialect() != kMcl) {
                double l[4];
                ReadLimits(l);
                if (std::equal(l, l + 4, limits_) && (l[0] != 0 || l[1] != 0 || l[2] != 0)) {
                    offset_[0] = origin_[0];
                    offset_[1] = origin_[1];
                    flags_ |= kOriginApplied | kLimitsKnown;
                    Trace('*', Format(":%g,%g>>%g,%g", origin_[0], origin_[1], origin_[0], origin_[1]));
                    return kOk;
                }
                if (dialect() == kVenus)
                    Transact(axes() == 2
                                 ? Format("-%.1f -%.1f %.1f %.1f setlimit", kWide, kWide, kWide, kWide)
                                 : Format("-%.1f -%.1f -%.1f %.1f %.1f %.1f setlimit", kWide, kWide, kWide,
                                          kWide, kWide, kWide),
                             kNoReply);
                else
                    Transact(Format("!lim x -%.1f %.1f\r!lim y -%.1f %.1f\r!limctr 0 0 0 0", kWide, kWide,
                                    kWide, kWide),
                             kNoReply);
            }
            return CalibrationProcedure((calibr_ & 7) - 1);
        }
        case 5:
            flags_ &= ~kOriginApplied;
            return kOk;
        case 7:
            return kOk;
        case 12:
            flags_ &= ~kJoyLocked;
            return SetJoystick(true);
        case 13:
            ReadAllPositions();
            SetJoystick(false);
            flags_ |= kJoyLocked;
            return kOk;
        case 9: {
            Trace('*', "CalibrOrigin");
            for (int i = 0; i < axes(); ++i) {
                if (listed && i != channel) continue;
                if (i < 2) flags_ &= ~kOriginApplied;
                const std::int32_t a = i;
                double p = 0;
                GetStep(&a, &p, nullptr, 1, nullptr, nullptr);
                offset_[i] += p;
                position_[i] -= p;
            }
            return kOk;
        }
        default:
            if (listed && channel > 1) return kFail;
            return CalibrationProcedure((calibr_ & 7) - 1);
        }
    } catch (...) {
        return kFail;
    }
}

HResult XyzStageController::CalibrationProcedure(int mode) {
    if (mode < 0) return kFail;
    using namespace ui;
    if (mode <= 4 && PromptService::messageBox(nullptr, "XY stage will go to limit position",
                                               "XY calibration", MB_OKCANCEL | MB_TASKMODAL) != IDOK)
        return kFail;
    SetJoystick(false);
    SelectAxes(4);
    if (mode == 5) {
        if (PromptService::messageBox(nullptr, "Please move the XY stage by joystick\nto the limit position",
                                      "XY calibration", MB_OKCANCEL | MB_TASKMODAL) != IDOK) {
            SelectAxes(3);
            SetJoystick(true);
            return kFail;
        }
    } else {
        const std::uint64_t bound = static_cast<std::uint64_t>(WaitBound() * 1000);
        std::string r;
        switch (dialect()) {
        case kVenus: {
            int step = mode;
            for (;;) {
                if (step == 1) {
                    Transact("rm", kNoReply);
                } else {
                    if (step == 2) SelectAxes(0);
                    if (step == 3) SelectAxes(1);
                    Transact("cal", kNoReply);
                }
                Transact("0 0 r\rst", kNoReply);
                const std::uint64_t deadline = NowMs() + bound;
                while (true) {
                    if (!Failed(Transact({}, kQuiet, &r)) && !r.empty()) break;
                    if (NowMs() >= deadline) {
                        ShowTimeoutMessage();
                        return kFail;
                    }
                    // A read that returns at once without a reply is polled again after a pause,
                    // not in a busy loop.
                    os::CurrentClock().Sleep(100);
                }
                if (step == 2) {
                    SelectAxes(1);
                    step = 1;
                } else if (step == 3) {
                    SelectAxes(0);
                    step = 1;
                } else if (step == 4) {
                    step = 1;
                } else {
                    break;
                }
            }
            break;
        }
        case kTango: {
            static constexpr const char* kSearch[] = {"!cal", "!rm", "!cal x\r!rm y", "!cal y\r!rm x",
                                                      "!cal"};
            int step = mode;
            for (;;) {
                Transact(kSearch[step], kNoReply);
                Transact({}, kQuiet, &r);
                const std::uint64_t deadline = NowMs() + bound;
                for (;;) {
                    if (!Failed(Transact("?statusaxis", kText, &r)) &&
                        r.substr(0, 2).find('M') == std::string::npos)
                        break;
                    if (NowMs() >= deadline) {
                        ShowTimeoutMessage();
                        return kFail;
                    }
                    os::CurrentClock().Sleep(100);
                }
                Transact({}, kQuiet, &r);
                if (step != 4) break;
                step = 1;
            }
            break;
        }
        case kMcl:
            if (Failed(Transact(mode & 1 ? "U\al\rUP" : "U\ac\rUP", kText, &r))) return kFail;
            break;
        }
    }
    // The origin step.
    if (mode == 4) {
        offset_[0] = offset_[1] = offset_[2] = 0;
        SetJoystick(true);
        const std::int32_t xy[2] = {0, 1};
        double p[2] = {0, 0};
        GetStep(xy, p, nullptr, 2, nullptr, nullptr);
        const double middle[2] = {p[0] / 2, p[1] / 2};
        Go(xy, middle, 2);
        if (!WaitStill(WaitBound(), true)) return kFail;
        SetJoystick(false);
    }
    offset_[0] = origin_[0];
    offset_[1] = origin_[1];
    SetControllerOrigin();
    flags_ |= kOriginApplied | kLimitsKnown;
    if (mode == 0 || mode == 1) {
        const double away = mode == 0 ? 2000 : -2000;
        const std::int32_t xy[2] = {0, 1};
        const double to[2] = {scale_[0] < 0 ? -away : away, scale_[1] < 0 ? -away : away};
        Go(xy, to, 2);
        if (!WaitStill(WaitBound(), true)) return kFail;
    }
    SelectAxes(3);
    SetJoystick(true);
    ReadLimits(limits_);
    return kOk;
}

// ---- synchronised lines -------------------------------------------------------------------

HResult XyzStageController::SyncMove(std::int32_t channel, std::int32_t mode, const char*, void* value) {
    try {
        if (simulation_ || mode != 4 || channel < 0 || channel >= axes() || type_ != 2 || !blast_)
            return kFail;
        if (const HResult r = OpenLink(); Failed(r)) return r;
        std::string r;
        const auto* rec = static_cast<const SyncLineRecord*>(value);
        if (!rec) {
            Transact("a", kText, &r);
            remaining_ = 0;
            return kOk;
        }
        const double pts = rec->points;
        if (!std::isfinite(pts) || pts < 1) {
            const bool still = WaitStill(WaitBound(), false);
            remaining_ = 0;
            return still ? kOk : kFail;
        }
        // A line of more points than any map holds is refused before its count is used.
        if (pts > 1e7 || !std::isfinite(rec->length) || !std::isfinite(rec->timePerPoint) ||
            !(rec->timePerPoint > 0)) {
            remaining_ = 0;
            return kFail;
        }
        const auto n = static_cast<std::int64_t>(pts);
        const int i = channel;
        const double k = static_cast<double>(std::max<std::int64_t>(n - 1, 1));
        const double h = rec->length / (k * step_ * scale_[i]);
        lastRelative_ = {0, 0, 0};
        double s = 0, line = 0;
        if (h >= 0) {
            s = std::max(std::floor(h + 0.5), 1.0) * step_;
            line = static_cast<double>(n) * s + step_;
        } else {
            s = std::max(std::floor(0.5 - h), 1.0) * step_;
            line = -(static_cast<double>(n + 1) * s) - step_;
        }
        double scanSpeed = s * std::fabs(scale_[i]) * 0.97 / rec->timePerPoint;
        Trace('*', Format("synchro:%lli d:%g", static_cast<long long>(n), rec->length));
        if (!WaitStill(WaitBound(), false)) {
            remaining_ = 0;
            return kFail;
        }
        if (i != triggerAxis_) {
            triggerAxis_ = i;
            Transact(Format("!trig 0\r!triga %c", AxisLetter(i)), kNoReply);
        } else {
            Transact("!trig 0", kNoReply);
        }
        double p = 0;
        const auto delayMs = std::isfinite(rec->delay)
                                 ? static_cast<std::int64_t>(std::clamp(rec->delay * 1000, -1.0, 3.6e6))
                                 : 0;
        if (delayMs > 0) {
            const double dir = line > 0 ? 1 : -1;
            p = extra_ ? s * dir : 0;
            const double b = 0.1 * dir;
            Transact(Format("mor %c %.1f", AxisLetter(i), -p - b), kNoReply);
            if (!WaitStill(WaitBound(), false)) {
                remaining_ = 0;
                return kFail;
            }
            Transact(Format("!trigd 0.1\r!trig 1\rmor %c %.1f", AxisLetter(i), b), kNoReply);
            const std::uint64_t deadline = NowMs() + static_cast<std::uint64_t>(delayMs);
            if (!WaitStill(WaitBound(), false)) {
                remaining_ = 0;
                return kFail;
            }
            SetSpeed(i, &scanSpeed, 0, 0);
            ApplySpeed(i);
            Transact("!trig 0", kNoReply);
            const auto now = NowMs();
            if (now < deadline) os::CurrentClock().Sleep(static_cast<std::uint32_t>(deadline - now));
        } else {
            SetSpeed(i, &scanSpeed, 0, 0);
            ApplySpeed(i);
        }
        double moves[3] = {0, 0, 0};
        moves[i] = line;
        const bool three = slope_ > 0 && i != 2 && std::isfinite(rec->zTravel) && rec->zTravel != 0;
        HResult sent = kOk;
        if (three) {
            sent = Transact(Format("!trigd %.1f\r!trig 1\rmor %.1f %.1f %.1f", s, i == 0 ? p + line : 0,
                                   i == 1 ? p + line : 0, rec->zTravel),
                            kNoReply);
        } else {
            sent =
                Transact(Format("!trigd %.1f\r!trig 1\rmor %c %.1f", s, AxisLetter(i), p + line), kNoReply);
        }
        if (Failed(sent)) {
            remaining_ = 0;
            return kFail;
        }
        lastRelative_ = {moves[0], moves[1], moves[2]};
        for (int a = 0; a < 3; ++a)
            syncTarget_[a] = position_[a];
        position_[i] += line * scale_[i];
        if (three) position_[2] += rec->zTravel * scale_[2];
        remaining_ = n;
        return kOk;
    } catch (...) {
        remaining_ = 0;
        return kFail;
    }
}

// ---- simple slots -------------------------------------------------------------------------

HResult XyzStageController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                    double* upper, Word, Word) {
    if (channel < 0 || channel >= axes()) return kFail;
    static constexpr const char* kNames[] = {"x", "y", "z"};
    const int n = channel == 2 ? 2 : (channel ^ static_cast<int>(swapXy_ & 1));
    if (name) *name = kNames[n];
    if (unit) *unit = "µm";
    if (lower) *lower = -1000000;
    if (upper) *upper = 1000000;
    return kOk;
}

HResult XyzStageController::GetValue(Word, Word kind, Word text, Word) {
    auto** out = reinterpret_cast<const char**>(text);
    if (kind != 2 || !out) return kFail;
    *out = name_.c_str();
    return kOk;
}

HResult XyzStageController::StepToValue(std::int32_t, double step, double* value) {
    if (value) *value = step;
    return kOk;
}
HResult XyzStageController::ValueToStep(std::int32_t, double* step, double value) {
    if (step) *step = value;
    return kOk;
}
HResult XyzStageController::StepToIndex(std::int32_t, double step, std::int32_t* position) {
    if (position)
        *position = static_cast<std::int32_t>(std::clamp(std::trunc(step), -2147483648.0, 2147483647.0));
    return kOk;
}
HResult XyzStageController::IndexToStep(std::int32_t, double* step, std::int32_t position) {
    if (step) *step = position;
    return kOk;
}

} // namespace qor::motion
