// "Controller.Halcyon": data, parameters, start-up, conversions, moves, readings and waits.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "halcyon.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"

namespace qor::halcyon {

namespace {
constexpr std::uint32_t kIniConfig = PARAM_CONFIG_INI, kConfigDefault = PARAM_CONFIG_INI | PARAM_DEFAULT_INI,
                        kStatus = PARAM_STATUS_INI;
constexpr std::uint32_t kPumpPerPoll = 500;
// A wait sleeps this long between two polls of the motor.
constexpr std::uint32_t kPollPauseMs = 10;
// The polls a wait of `timeoutMs` makes at most: bounded in passes as well as in time, so that a
// clock that stands still (or polls that take no time) cannot keep it going.
constexpr std::uint32_t PollPasses(std::uint64_t timeoutMs) {
    return static_cast<std::uint32_t>(timeoutMs / kPollPauseMs) + 1;
}

IHostKernel* K() {
    return sdk::Kernel();
}

// A double as a 32-bit integer, truncated; false for NaN and values outside the range.
bool ToInt(double v, std::int32_t* out) {
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max())
        return false;
    *out = static_cast<std::int32_t>(t);
    return true;
}

int ShowBox(const std::string& text, const char* caption, unsigned type = ui::MB_OK | ui::MB_ICONERROR) {
    return ui::PromptService::messageBox(nullptr, text, caption, type);
}
} // namespace

CHalcyonController::CHalcyonController() = default;

CHalcyonController::~CHalcyonController() {
    try {
        const auto list = StopList();
        if (IQorLegacyMotorController* d = Driver(); d && !list.empty())
            d->StopMotor(list.data(), static_cast<std::uint32_t>(list.size()));
    } catch (...) {
    }
}

IQorLegacyMotorController* CHalcyonController::Driver() {
    if (Electronic == 0) return this;
    if (Electronic == 1) return k7420_.get();
    return nullptr;
}

HResult CHalcyonController::Fault(const char* operation) {
    try {
        ShowBox(operation, "Halcyon Error");
    } catch (...) {
    }
    return kFail;
}

// ---- data and start-up ----------------------------------------------------------------------

void CHalcyonController::RegisterParams() {
    IHostKernel* k = K();
    if (!k) return;
    auto reg = [&](const char* name, void* storage, std::uint32_t type, std::uint32_t file, int count) {
        k->RegisterParam(this, name, storage, type | file, count);
    };
    const std::uint32_t D = PARAM_DOUBLE, I = PARAM_INT32, S = PARAM_STRING;
    reg("KoefSpectro", KoefSpectro.data(), D, kConfigDefault, 4);
    reg("OffsetSpectro", OffsetSpectro.data(), I, kConfigDefault, 4);
    reg("Diode", Diode.data(), D, kIniConfig, 4);
    reg("DiodeHole", DiodeHole.data(), D, kIniConfig, 4);
    reg("Gratings", Gratings.data(), D, kIniConfig, 4);
    reg("GratingsName", GratingsName.data(), S, kIniConfig, 4);
    reg("ActiveGrating", &ActiveGrating, I, kIniConfig, 1);
    reg("CenterPixel", CenterPixel.data(), I, kIniConfig, 2);
    reg("InvSpectrum", InvSpectrum.data(), I, kIniConfig, 2);
    reg("EAngles", EAngles.data(), D, kIniConfig, 4);
    reg("Electronic", &Electronic, I, kIniConfig, 1);
    reg("TraceDebug", &TraceDebug, I, kIniConfig, 1);
    reg("UVBelcourt", &UVBelcourt, I, kIniConfig, 1);
    reg("Chopper", &Chopper, I, kIniConfig, 1);
    reg("NoExternal", &NoExternal, I, kIniConfig, 1);
    reg("InitOnStartup", &InitOnStartup, I, kIniConfig, 1);
    reg("WarnOnCommutationError", &WarnOnCommutationError, I, kIniConfig, 1);
    reg("Name", Name.data(), S, kIniConfig, kChannels);
    reg("Present", Present.data(), I, kIniConfig, kChannels);
    reg("Address", Address.data(), I, kIniConfig, kChannels);
    reg("Speed", Speed.data(), I, kIniConfig, kChannels);
    reg("K7420SpectroSpeed", K7420SpectroSpeed.data(), I, kIniConfig, 4);
    reg("Acceleration", Acceleration.data(), I, kIniConfig, kChannels);
    reg("Koef", Koef.data(), D, kIniConfig, kChannels);
    reg("Offset", Offset.data(), I, kIniConfig, kChannels);
    reg("Back", Back.data(), I, kIniConfig, kChannels);
    reg("SpectroLimit", &SpectroLimit, I, kIniConfig, 1);
    reg("Shutter2Pos", &Shutter2Pos, I, kStatus, 1);
    reg("Shutter2", Shutter2.data(), S, kIniConfig, 2);
    reg("Shutter1Pos", &Shutter1Pos, I, kStatus, 1);
    reg("Shutter1", Shutter1.data(), S, kIniConfig, 2);
    reg("DetectorShutterPos", &DetectorShutterPos, I, kStatus, 1);
    reg("DetectorShutter", DetectorShutter.data(), S, kIniConfig, 2);
    reg("LinePointPos", &LinePointPos, I, kStatus, 1);
    reg("LinePoint", LinePoint.data(), S, kIniConfig, 2);
    reg("PinHolePos", &PinHolePos, I, kStatus, 1);
    reg("PinHole", PinHole.data(), S, kIniConfig, 2);
    reg("CommName", CommName.data(), S, kIniConfig, kComms);
    reg("CommPresent", CommPresent.data(), I, kIniConfig, kComms);
    reg("CommNbPositions", CommNbPositions.data(), I, kIniConfig, kComms);
    reg("CommAddress", CommAddress.data(), I, kIniConfig, kComms);
    reg("CommSpeed", CommSpeed.data(), I, kIniConfig, kComms);
    reg("CommAcceleration", CommAcceleration.data(), I, kIniConfig, kComms);
    reg("CommPosition1", CommPosition1.data(), I, kIniConfig, kComms);
    reg("ActiveCommPos", ActiveCommPos.data(), I, kStatus, kComms);
    reg("CommBack", CommBack.data(), I, kStatus, kComms);
    reg("ActiveComm", &ActiveComm, I, kIniConfig, 1);
    reg("CommPos0", CommPos0.data(), S, kIniConfig, kComms);
    reg("CommPos1", CommPos1.data(), S, kIniConfig, kComms);
    reg("CommPos2", CommPos2.data(), S, kIniConfig, kComms);
    reg("PolarizationTitleString", &PolarizationTitleString, S, kIniConfig, 1);
    reg("RamanPolarizationTitleString", &RamanPolarizationTitleString, S, kIniConfig, 1);
    reg("LaserPolarizationTitleString", &LaserPolarizationTitleString, S, kIniConfig, 1);
    reg("LaserPolarizationString", LaserPolarizationString.data(), S, kIniConfig, 3);
    reg("RamanPolarizationString", RamanPolarizationString.data(), S, kIniConfig, 3);
    reg("VisualisationString", VisualisationString.data(), S, kIniConfig, 3);
    reg("NewMacro90180", &NewMacro90180, I, kIniConfig, 1);
    reg("FactoryAngle", FactoryAngle.data(), D, kIniConfig, 4);
    reg("FactoryFocal", FactoryFocal.data(), D, kIniConfig, 4);
    reg("FactoryKoef", FactoryKoef.data(), D, kIniConfig, 4);
    reg("FactoryOffset", FactoryOffset.data(), I, kIniConfig, 4);
    reg("Filter", Filter.data(), S, kIniConfig, kFilters);
    reg("FilterPresent", FilterPresent.data(), I, kIniConfig, kFilters);
    reg("FilterStep", &FilterStep, I, kIniConfig, 1);
    reg("FilterOffset", &FilterOffset, I, kIniConfig, 1);
    reg("ActiveFilter", &ActiveFilter, I, kStatus, 1);
    reg("Notch", Notch.data(), S, kIniConfig, kNotches);
    reg("ActiveNotch", &ActiveNotch, I, kIniConfig, 1);
    reg("Laser", Laser.data(), D, kIniConfig, kLasers);
    reg("LaserName", LaserName.data(), S, kIniConfig, kLasers);
    reg("ActiveLaser", &ActiveLaser, I, kIniConfig, 1);
    reg("LaserNotchPos", LaserNotchPos.data(), D, kIniConfig, kLasers);
    reg("LaserPolarizationBackup10", LaserPolarizationBackup10.data(), I, kStatus, kLasers);
    reg("LaserPolarizationBackup13", LaserPolarizationBackup13.data(), I, kStatus, kLasers);
    reg("LaserPolarizationBackup15", LaserPolarizationBackup15.data(), I, kStatus, kLasers);
    reg("Positions", m_Pos.data(), D, kStatus, kChannels);
}

std::vector<std::uint32_t> CHalcyonController::StopList() const {
    std::vector<std::uint32_t> list;
    for (int c = 0; c < kChannels; ++c)
        if (Present[c] == 1 && Address[c] >= 0) list.push_back(static_cast<std::uint32_t>(Address[c]));
    for (int i = 0; i < kComms; ++i)
        if (CommPresent[i] == 1 && CommAddress[i] >= 0)
            list.push_back(static_cast<std::uint32_t>(CommAddress[i]));
    return list;
}

HResult CHalcyonController::Init() {
    try {
        // The base's load step runs before the stored choice of electronics is known.
        if (Electronic == 0) CTarvicMotorDriver::Init();
        SetDefaults();
        RegisterParams();
        CheckIndexes();
        if (Electronic == 1) {
            k7420_ = std::make_unique<k7420::CK7420MotorDriver>();
            k7420_->Init();
        }
        const auto list = StopList();
        if (IQorLegacyMotorController* d = Driver(); d && !list.empty())
            d->StopMotor(list.data(), static_cast<std::uint32_t>(list.size()));
        RestoredPositions = 0;
        double position = 0;
        ReadMotor(Address[kSpectro], "Step", Name[kSpectro], &position, nullptr, nullptr);
        if (Electronic == 0 && position < -99999) {
            if (ShowBox("Your Tarvic electronics has been restarted.\nDo you want to restore the last known "
                        "positions?",
                        "Tarvic Error", ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES) {
                SetMotorPosition(Address[kSpectro], static_cast<float>(m_Pos[kSpectro]));
                RestoredPositions = 1;
            }
        }
        Trace("*InitInstance");
        return kOk;
    } catch (...) {
        return Fault("InitInstance");
    }
}

HResult CHalcyonController::ReadMotor(std::int32_t address, const char* kind, const std::string& name,
                                      double* position, std::int32_t* busy, std::int32_t* limit) {
    IQorLegacyMotorController* d = Driver();
    if (!d) return kFail;
    return d->GetMotorStatus(address, kind, name.c_str(), position, busy, limit);
}

// ---- description and conversions ------------------------------------------------------------

void CHalcyonController::SyncSpectrometer() {
    IHostKernel* k = K();
    IQorObject* spectrometer = nullptr;
    if (!k || Failed(k->FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr)) ||
        !spectrometer)
        return;
    InfoSynced = 1;
    auto doubles = [&](const char* name) -> std::vector<double>* {
        void* p = nullptr;
        if (Failed(k->GetParam(spectrometer, name, &p, PARAM_DOUBLE | PARAM_ARRAY, nullptr, nullptr, 0)))
            return nullptr;
        return static_cast<std::vector<double>*>(p);
    };
    if (auto* g = doubles("Grating")) {
        if (g->size() < kGratings) g->resize(kGratings, 0.0);
        for (int i = 0; i < kGratings; ++i)
            (*g)[i] = Gratings[i];
    }
    for (const char* name : {"Focal", "Angle"})
        if (auto* v = doubles(name); v && v->size() < kGratings) v->resize(kGratings, 0.0);
}

HResult CHalcyonController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                    double* upper, Word, Word count) {
    try {
        if (InfoSynced < 1) SyncSpectrometer();
        if (channel < 0 || channel >= kChannels) return kFail;
        static const char* const kNames[kChannels] = {"Slit",
                                                      "Spectro",
                                                      "Hole",
                                                      "Premono2",
                                                      "Grating",
                                                      "Filter",
                                                      "Notch",
                                                      "Shutter1",
                                                      "Shutter2",
                                                      "Line/Point",
                                                      "",
                                                      "PinHole",
                                                      "Laser",
                                                      "HalcyonConfig",
                                                      "HalcyonConfigStatus",
                                                      "UpdateKoefSpectro",
                                                      "UpdateOffsetSpectro",
                                                      "UpdateKoefSlit",
                                                      "UpdateOffsetSlit",
                                                      "UpdateKoefHole",
                                                      "UpdateOffsetHole",
                                                      "Detector Shutter",
                                                      "WhiteLampPolarization",
                                                      "CameraPolarization",
                                                      "SpectroConf",
                                                      "",
                                                      "VPatch",
                                                      "SetActiveComm"};
        static const char* const kUnits[kChannels] = {"µm", "nm", "µm",  "nm",  "", "OD", "", "", "", "",
                                                      "",   "",   "nm",  "",    "", "",   "", "", "", "",
                                                      "",   "",   "deg", "deg", "", "",   "", ""};
        const char* n = kNames[channel];
        if ((channel == kSlit || channel == kHole) && Present[channel] != 1) n = "";
        if (channel == kPinHole && Present[channel] < 1) n = "";
        if (channel == kComm) n = ValidComm(ActiveComm) ? CommName[ActiveComm].c_str() : "";
        double lo = 0, hi = 0;
        std::int32_t cnt = -1;
        switch (channel) {
        case kSlit:
        case kHole:
        case kComm:
            lo = kBack, hi = kFar;
            if (channel == kComm) cnt = 3;
            break;
        case kSpectro:
            lo = kBack, hi = SpectroLimit;
            break;
        case kMono:
            hi = 10000;
            break;
        case kTurret:
            hi = 3;
            cnt = 0;
            for (double g : Gratings)
                cnt += g != 0;
            break;
        case kFilter:
            lo = kBack, hi = 44;
            cnt = PresentFilters() + (Offset[kFilter] != 0 ? 1 : 0);
            break;
        case kNotch:
            hi = 3;
            break;
        case kShutter1:
        case kShutter2:
        case kLinePoint:
        case kPinHole:
            hi = 3;
            cnt = 2;
            break;
        case kLaserChannel:
            hi = 6;
            cnt = 0;
            for (double l : Laser)
                cnt += l != 0;
            break;
        case kDetectorShutter:
            hi = 1;
            cnt = 2;
            break;
        case kWhiteLamp:
        case kCameraPol:
            hi = 180;
            break;
        case kSpectroConf:
            hi = 3;
            break;
        case kStartUp:
            break;
        case kVPatch:
            hi = 2;
            break;
        case kSetActiveComm:
            hi = 26;
            break;
        default:
            hi = 100;
            break;
        }
        if (name) *name = n;
        if (unit) *unit = kUnits[channel];
        if (lower) *lower = lo;
        if (upper) *upper = hi;
        if (count && cnt >= 0) *reinterpret_cast<std::int32_t*>(count) = cnt;
        return kOk;
    } catch (...) {
        return Fault("GetInfo");
    }
}

void CHalcyonController::LoadSpectroAngles() {
    IQorObject* spectrometer = nullptr;
    void* p = nullptr;
    if (K() && Succeeded(K()->FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr)) &&
        spectrometer &&
        Succeeded(
            K()->GetParam(spectrometer, "Angle", &p, PARAM_DOUBLE | PARAM_ARRAY, nullptr, nullptr, 0)) &&
        p)
        SpectroAngles = *static_cast<std::vector<double>*>(p);
}

HResult CHalcyonController::StepToValue(std::int32_t channel, double step, double* value) {
    try {
        return ToValue(channel, step, value);
    } catch (...) {
        return Fault("StepToValue");
    }
}

HResult CHalcyonController::ValueToStep(std::int32_t channel, double* step, double value) {
    try {
        return ToStep(channel, step, value);
    } catch (...) {
        return Fault("ValueToStep");
    }
}

HResult CHalcyonController::StepToIndex(std::int32_t channel, double step, std::int32_t* index) {
    const HResult r = StepToIndexOf(channel, step, index);
    return r == kNotImpl ? MotorDriverDefaults::StepToIndex(channel, step, index) : r;
}

HResult CHalcyonController::IndexToStep(std::int32_t channel, double* step, std::int32_t index) {
    const HResult r = IndexToStepOf(channel, step, index);
    return r == kNotImpl ? MotorDriverDefaults::IndexToStep(channel, step, index) : r;
}

HResult CHalcyonController::IndexToValue(std::int32_t channel, std::int32_t index, double* value) {
    try {
        return IndexToValueOf(channel, index, value);
    } catch (...) {
        return Fault("IndexToValue");
    }
}

HResult CHalcyonController::IndexToString(std::int32_t channel, std::int32_t index, const char** text) {
    try {
        return IndexToTextOf(channel, index, text);
    } catch (...) {
        return Fault("Index To String");
    }
}

HResult CHalcyonController::StepToString(std::int32_t channel, double step, const char** text) {
    try {
        if (!text) return kOk;
        std::int32_t s = 0;
        if (channel == kTurret) {
            if (ToInt(step, &s) && s >= 0 && s < kGratings && !GratingsName[s].empty())
                *text = GratingsName[s].c_str();
        } else if (channel == kSpectro) {
            if (!ValidGrating()) {
                ShowBox("Index : " + std::to_string(ActiveGrating), "Grating Error");
                return kOk;
            }
            if (m_Pos[kSpectro] == OffsetSpectro[ActiveGrating])
                *text = "0 (>|<) ";
            else if (m_Pos[kSpectro] < -99999)
                *text = "N/A";
        } else if (channel == kSlit || channel == kHole) {
            double v = (step - Offset[channel]) * Koef[channel];
            if (v < 0) v = 0;
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%0.f", v);
            text_ = v == 0 ? "Closed" : buffer;
            if (LastSwitch[channel] == 2) text_ = "Open";
            *text = text_.c_str();
        }
        return kOk;
    } catch (...) {
        return Fault(("StepToString : Channel " + std::to_string(channel)).c_str());
    }
}

// ---- moves ----------------------------------------------------------------------------------

HResult CHalcyonController::MoveMotor(std::int32_t channel, double target, const char* kind) {
    IQorLegacyMotorController* d = Driver();
    if (!d) {
        m_Pos[channel] = target;
        return kOk;
    }
    const bool dc = std::strcmp(kind, "DC") == 0;
    return d->MoveToStepPosition(Address[channel], Acceleration[channel], Speed[channel],
                                 dc ? DcArg1[channel] : 0, dc ? DcArg2[channel] : 0, &target, kind);
}

HResult CHalcyonController::GoSpectro(double target) {
    if (!std::isfinite(target)) return kFail;
    if (target > SpectroLimit) target = SpectroLimit;
    // Below step 0 only the search for the back switch goes (to kBack); any other target stops
    // at 0, as the top stops at the limit.
    if (target < 0 && target != kBack) target = 0;
    ReadPending[kSpectro] = 1;
    const double distance = std::trunc(std::fabs(target - m_Pos[kSpectro]));
    if (!std::isfinite(distance)) return kFail;
    const auto d = static_cast<std::int64_t>(distance);
    if (d == 0) return kOk;
    IQorLegacyMotorController* driver = Driver();
    if (!driver) {
        m_Pos[kSpectro] = target;
        return kOk;
    }
    std::int32_t speed = Speed[kSpectro], acc = Acceleration[kSpectro];
    if (Electronic == 0)
        TarvicSpectroProfile(d, &speed, &acc);
    else
        K7420SpectroProfile(K7420SpectroSpeed, d, &speed, &acc);
    return driver->MoveToStepPosition(Address[kSpectro], acc, speed, 0, 0, &target, "Step");
}

HResult CHalcyonController::GoCommutation(double target) {
    const int c = ActiveComm;
    if (!ValidComm(c) || CommPresent[c] != 1) return kOk;
    const bool three = CommNbPositions[c] > 2;
    const double middle = three ? CommPosition1[c] : 100;
    if (target < middle - 10)
        ActiveCommPos[c] = 0;
    else if (target > middle + 10)
        ActiveCommPos[c] = 2;
    else if (three)
        ActiveCommPos[c] = 1;
    if (c == 2 && NewMacro90180 == 1) target = target != kBack ? kBack : kFar;
    IQorLegacyMotorController* d = Driver();
    if (!d) {
        m_Pos[kComm] = target;
        return kOk;
    }
    return d->MoveToStepPosition(CommAddress[c], CommAcceleration[c], CommSpeed[c], 0, 0, &target, "Step");
}

HResult CHalcyonController::GoFilter(double target) {
    const std::int32_t shutter = kShutter2;
    const double open = 1, closed = 0;
    IQorLegacyMotorController* d = Driver();
    if (target < 0 || target > 48) {
        GoOne(shutter, open);
        if (d) {
            // The reference run goes through the selected driver (the K7420 board too).
            d->MoveToLimitPosition(Address[kFilter], Acceleration[kFilter], Speed[kFilter], 0, "Step");
            d->SetMotorPosition(Address[kFilter], 0.0f);
        }
        GoOne(shutter, closed);
        return kOk;
    }
    if (inFilter_) return kFail;
    inFilter_ = true;
    struct Guard {
        bool& f;
        ~Guard() { f = false; }
    } guard{inFilter_};
    const std::int32_t filterCh = kFilter;
    Stop(&filterCh, 1);
    const bool wasOpen = Shutter2Pos == 0;
    GoOne(shutter, open);
    GoOne(shutter, open);
    if (wasOpen) ShutterReopenAfterFilter = true;
    bool reached = !d;
    for (int attempt = 0; attempt < 6 && d && !reached; ++attempt) {
        Stop(&filterCh, 1);
        d->MoveToStepPosition(Address[kFilter], Acceleration[kFilter], Speed[kFilter], 0, 0, &target, "Step");
        const std::uint64_t start = os::MonotonicMilliseconds();
        double step = 0;
        bool read = false;
        for (std::uint32_t pass = 1;; ++pass) {
            std::int32_t busy = 0;
            read = Succeeded(ReadMotor(Address[kFilter], "Step", Name[kFilter], &step, &busy, nullptr));
            if (!read || !busy || os::MonotonicMilliseconds() - start >= kCommutationWaitMs ||
                pass >= PollPasses(kCommutationWaitMs))
                break;
            os::PumpMessages(kPumpPerPoll);
            os::Sleep(kPollPauseMs);
        }
        // A wheel whose position could not be read has not been seen to arrive.
        reached = read && step == std::trunc(target);
    }
    if (!reached) {
        CloseWaitingMessage();
        ShowBox("CLICK OK AND INIT THE FILTER WHEEL", "Filter Error");
        // The wheel is not where it was sent: the last filter that was reached stays.
        return kFail;
    }
    if (Koef[kFilter] != 0) {
        std::int32_t i = 0;
        if (ToInt(target / Koef[kFilter], &i)) ActiveFilter = i;
    }
    if (!d) m_Pos[kFilter] = target;
    return kOk;
}

HResult CHalcyonController::GoOne(std::int32_t channel, double target) {
    if (!std::isfinite(target)) return kFail;
    if (Electronic == 2 && channel != kComm && channel != kLaserChannel && channel != kConfig &&
        channel != kSetActiveComm) {
        if (channel >= 0 && channel < kChannels) m_Pos[channel] = target;
        return kFail;
    }
    std::int32_t t = 0;
    switch (channel) {
    case kSlit:
    case kMono:
    case kWhiteLamp:
    case kCameraPol:
        return Present[channel] == 1 ? MoveMotor(channel, target, "Step") : kOk;
    case kSpectro:
        return Present[channel] == 1 ? GoSpectro(target) : kOk;
    case kHole:
        if (Present[channel] != 1) return kOk;
        if (target > Offset[kHole] + 4400) target = Offset[kHole] + 4400;
        return MoveMotor(channel, target, "Step");
    case kTurret:
        if (Present[channel] != 1) return kOk;
        if (!ToInt(target, &t) || t < 0 || t >= kGratings) return kFail;
        ActiveGrating = t;
        GratingMoveTick = os::GetTickCount();
        return MoveMotor(channel, target, "DC");
    case kFilter:
        return Present[channel] == 1 ? GoFilter(target) : kOk;
    case kNotch: {
        if (Present[channel] != 1) return kOk;
        if (!ToInt(target, &t) || t < 0 || t >= kNotches) return kFail;
        const bool wasOpen = Shutter2Pos == 0;
        GoOne(kShutter2, 1);
        GoOne(kShutter2, 1);
        if (wasOpen) ShutterReopenAfterNotch = true;
        NotchMoveTick = os::GetTickCount();
        ActiveNotch = t;
        return MoveMotor(channel, target, "DC");
    }
    case kShutter1:
        if (target == 3) {
            Present[kShutter1] = 2;
            return kOk;
        }
        if (target == 4 && Present[kShutter1] == 2) {
            Present[kShutter1] = 1;
            return kOk;
        }
        if (Present[kShutter1] != 1) return kOk;
        if (!ToInt(target, &Shutter1Pos)) return kFail;
        return MoveMotor(channel, target, "DC");
    case kShutter2:
    case kLinePoint:
    case kPinHole: {
        if (Present[channel] != 1) return kOk;
        std::int32_t& pos = channel == kShutter2    ? Shutter2Pos
                            : channel == kLinePoint ? LinePointPos
                                                    : PinHolePos;
        if (!ToInt(target, &pos)) return kFail;
        return MoveMotor(channel, target, "DC");
    }
    case kComm:
        return GoCommutation(target);
    case kDetectorShutter: {
        if (Present[channel] != 1) return kOk;
        if (!ToInt(target, &t)) return kFail;
        IQorObject* spectrometer = nullptr;
        if (K() && Succeeded(K()->FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr)) &&
            spectrometer) {
            IQorObject* detector = nullptr;
            if (Succeeded(static_cast<IQorSpectrometer*>(spectrometer)
                              ->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) &&
                detector)
                static_cast<IQorDetector*>(detector)->SetShutter(t == 0 ? 1 : 0);
        }
        DetectorShutterPos = t;
        return kOk;
    }
    case kVPatch:
        return kOk;
    case kSetActiveComm:
        if (!ToInt(target, &t) || !ValidComm(t)) return kFail;
        ActiveComm = t;
        return kOk;
    case kLaserChannel:
        if (!ToInt(target, &t)) return kFail;
        if (t == 1) return Configuration(6, nullptr);
        if (t == 2) return Configuration(7, nullptr);
        if (t == 3) return Configuration(5, nullptr);
        if (t == 0 || (t >= 4 && t <= 6)) {
            ExternalLaserIndex = t;
            return Configuration(8, nullptr);
        }
        return kFail;
    case kConfig:
        if (!ToInt(target, &t) || t < 1 || t > 25) return kFail;
        return Configuration(t, nullptr);
    default:
        return kFail;
    }
}

HResult CHalcyonController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        const Traced traced(this, "Go");
        if (count > 0 && (!channels || !targets)) return kFail;
        InfoSynced = -1;
        GetInfo(-1, nullptr, nullptr, nullptr, nullptr, 0, 0);
        for (std::int32_t i = 0; i < count; ++i)
            if (Failed(GoOne(channels[i], targets[i]))) return kFail;
        return kOk;
    } catch (...) {
        return Fault("Go");
    }
}

HResult CHalcyonController::StepOne(std::int32_t c, double* step, std::uint32_t* busy, double* back,
                                    std::uint32_t* flags) {
    std::uint32_t b = 0, f = 0;
    double s = 0;
    if (Electronic == 2 && c != kTurret && c != kShutter1 && c != kComm && c != kLaserChannel &&
        c != kConfigStatus) {
        if (step && c >= 0 && c < kChannels) *step = m_Pos[c];
        if (busy) *busy = 0;
        if (flags) *flags = 0x200040;
        return kFail;
    }
    auto read = [&](std::int32_t address, const char* kind, const std::string& name, std::int32_t* limit) {
        double p = 0;
        std::int32_t mv = 0;
        const HResult r = ReadMotor(address, kind, name, &p, &mv, limit);
        if (Succeeded(r)) {
            s = p;
            b = mv ? 1 : 0;
        }
        return r;
    };
    switch (c) {
    case kSlit:
    case kHole:
    case kSpectro:
    case kWhiteLamp:
    case kCameraPol: {
        f = c == kSpectro ? 0x200730 : (c == kWhiteLamp || c == kCameraPol) ? 0x200000 : 0x200700;
        if (Present[c] != 1) {
            f = 0x200000;
            break;
        }
        if (c == kSpectro && !ReadPending[kSpectro]) {
            s = m_Pos[kSpectro];
        } else {
            std::int32_t w = 0;
            if (Failed(read(Address[c], "Step", Name[c], &w))) return kFail;
            if (c == kHole && s >= Offset[kHole] + 4400) w = 2;
            if (c == kSpectro && LastSwitch[c] == 0 && w == 2)
                ShowBox("Forward Moving Limit has been Reached !", "Spectro Limit");
            LastSwitch[c] = w;
            if (c == kSpectro || c == kWhiteLamp || c == kCameraPol || (s > 0 && s < 1000000)) m_Pos[c] = s;
            if (c == kSpectro && !b) ReadPending[kSpectro] = 0;
            if (c <= kHole && MoveToSwitch[c] && !b && w != 1) {
                static const char* const texts[] = {
                    "Slit motor has stopped without reaching the switch ! Forcing to switch.",
                    "Spectro motor has stopped without reaching the switch ! Forcing to switch.",
                    "Hole motor has stopped without reaching the switch ! Forcing to switch."};
                if (K()) K()->SetStatusText(0, texts[c], 0, 0);
                GoOne(c, kBack);
                b = 1;
            }
        }
        if (back && c <= kHole) *back = Back[c];
        break;
    }
    case kMono:
        if (flags) *flags = 0x200040;
        return kFail;
    case kTurret:
        f = 0x200040;
        if (Present[c] != 1) {
            f = 0x200000;
            break;
        }
        s = ActiveGrating;
        b = os::TickElapsed(GratingMoveTick, os::GetTickCount()) < static_cast<std::uint32_t>(DcArg2[kTurret])
                ? 1
                : 0;
        if (back) *back = 0;
        DetectorFollowUp();
        break;
    case kFilter:
        f = 0x200440;
        if (Present[c] != 1) {
            f = 0x200000;
            break;
        }
        if (Failed(read(Address[c], "Step", Name[c], nullptr))) return kFail;
        m_Pos[c] = s;
        if (!b && ShutterReopenAfterFilter) {
            ShutterReopenAfterFilter = false;
            GoOne(kShutter2, 0);
        }
        if (back) *back = Back[c];
        break;
    case kNotch:
        f = 0x200040;
        if (Present[c] != 1) {
            f = 0x200000;
            break;
        }
        s = ActiveNotch;
        b = os::TickElapsed(NotchMoveTick, os::GetTickCount()) < 7000 ? 1 : 0;
        if (!b && ShutterReopenAfterNotch) {
            ShutterReopenAfterNotch = false;
            GoOne(kShutter2, 0);
        }
        if (back) *back = 0;
        break;
    case kShutter1:
        s = Present[c] == 0 ? 3 : Shutter1Pos;
        f = 0x200040;
        break;
    case kShutter2:
        s = Shutter2Pos;
        f = 0x200040;
        break;
    case kLinePoint:
        s = LinePointPos;
        f = Present[c] == 0 ? 0x200040 : 0x40;
        break;
    case kComm: {
        const int a = ActiveComm;
        if (!ValidComm(a) || CommPresent[a] != 1) {
            f = 0x200000;
            break;
        }
        f = (a == 11 || a == 12 || a == 14) ? 0x200040 : 0x40;
        if (Electronic == 2) {
            s = m_Pos[kComm];
        } else {
            double p = 0;
            std::int32_t mv = 0;
            if (Failed(ReadMotor(CommAddress[a], "Step", CommName[a], &p, &mv, nullptr))) return kFail;
            s = p;
            b = mv ? 1 : 0;
        }
        if (back) *back = CommBack[a];
        break;
    }
    case kPinHole:
        s = PinHolePos;
        f = Present[c] < 1 ? 0x200040 : 0x40;
        break;
    case kLaserChannel:
        s = ActiveLaser;
        f = 0x200040;
        break;
    case kConfig:
    case kVPatch:
        f = 0x200040;
        break;
    case kConfigStatus: {
        // The query answers into the busy array, which must be given; the step names the
        // configuration and is left as it is.
        if (flags) *flags = 0x200040;
        if (!busy || !step) return kFail;
        std::int32_t n = 0, status = 0;
        if (ToInt(*step, &n) && n >= 1 && n <= 25) Configuration(n, &status);
        *busy = static_cast<std::uint32_t>(status);
        return kOk;
    }
    case kDetectorShutter:
        s = Present[c] == 0 ? 3 : DetectorShutterPos;
        f = 0x200040;
        break;
    case kSpectroConf:
        s = ActiveGrating;
        f = 0x200040;
        break;
    case kSetActiveComm:
        s = ActiveComm;
        f = 0x200000;
        break;
    default:
        if (flags) *flags = 0x200040;
        return kFail;
    }
    if (step) *step = s;
    if (busy) *busy = b;
    if (flags) *flags = f;
    return kOk;
}

HResult CHalcyonController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* busy,
                                    std::int32_t count, double* back, std::uint32_t* flags) {
    try {
        const Traced traced(this, "GetStep");
        if (count > 0 && !channels) return kFail;
        for (std::int32_t i = 0; i < count; ++i) {
            if (Failed(StepOne(channels[i], steps ? steps + i : nullptr, busy ? busy + i : nullptr,
                               back ? back + i : nullptr, flags ? flags + i : nullptr)))
                return kFail;
        }
        return kOk;
    } catch (...) {
        return Fault("GetStep");
    }
}

HResult CHalcyonController::Stop(const std::int32_t* channels, std::int32_t count) {
    try {
        const Traced traced(this, "Stop");
        if (count > 0 && !channels) return kFail;
        std::vector<std::uint32_t> list;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t c = channels[i];
            if (c < 0 || c >= kChannels) continue;
            if (c == kComm) {
                if (ActiveComm == 17 && CommPresent[17] == 1)
                    list.push_back(static_cast<std::uint32_t>(CommAddress[17]));
                continue;
            }
            if (Present[c] != 1 || c == kTurret || c == kNotch || c == kShutter1 || c == kShutter2 ||
                c == kLinePoint || c == kPinHole || Address[c] < 0)
                continue;
            list.push_back(static_cast<std::uint32_t>(Address[c]));
        }
        for (int c = 0; c < kChannels; ++c)
            if (MoveToSwitch[c] && K()) K()->SetStatusText(0, "Done.", 0, 0);
        MoveToSwitch.fill(0);
        if (IQorLegacyMotorController* d = Driver())
            return d->StopMotor(list.data(), static_cast<std::uint32_t>(list.size()));
        return kOk;
    } catch (...) {
        return Fault("Stop");
    }
}

// ---- waits ----------------------------------------------------------------------------------

void CHalcyonController::CloseWaitingMessage() {
    IQorObject* box = nullptr;
    if (K() &&
        Succeeded(K()->LookupObject("Process.WaitingMessage", nullptr, nullptr, &box, nullptr, nullptr)) &&
        box) {
        // Slot 11 of the wait-message box closes it.
        static_cast<IQorProcess*>(box)->Stop();
    }
}

HResult CHalcyonController::ChannelBusy(std::int32_t channel, bool* busy) {
    std::uint32_t b = 0;
    const HResult r = StepOne(channel, nullptr, &b, nullptr, nullptr);
    *busy = b != 0;
    return r;
}

// Polls `channel` until it is idle (kOk) or `timeoutMs` passed (in time or in passes), the
// owner's messages pumped between polls. A status that cannot be read ends the wait with kFail:
// a motor whose state is unknown is not taken for one at rest. A wait that fails closes the
// wait-message box and tells `failed` (true: timed out, false: no status), still inside the
// wait. A second wait started from a handler while one runs is refused.
HResult CHalcyonController::WaitIdle(std::int32_t channel, std::uint32_t timeoutMs,
                                     const std::function<void(bool timedOut)>& failed) {
    if (inWait_) return kFail;
    inWait_ = true;
    struct Guard {
        bool& f;
        ~Guard() { f = false; }
    } guard{inWait_};
    const std::uint64_t start = os::MonotonicMilliseconds();
    bool timedOut = true;
    for (std::uint32_t pass = 1;; ++pass) {
        bool busy = false;
        if (Failed(ChannelBusy(channel, &busy))) {
            timedOut = false;
            break;
        }
        if (!busy) return kOk;
        if (os::MonotonicMilliseconds() - start >= timeoutMs || pass >= PollPasses(timeoutMs)) break;
        os::PumpMessages(50);
        os::Sleep(kPollPauseMs);
    }
    CloseWaitingMessage();
    failed(timedOut);
    return kFail;
}

HResult CHalcyonController::WaitForMotor(std::int32_t channel, std::uint32_t timeoutMs) {
    try {
        const Traced traced(this, "WaitForMotor");
        if (channel < 0 || channel >= kChannels) return kFail;
        return WaitIdle(channel, timeoutMs, [&](bool timedOut) {
            ShowBox(std::string(timedOut ? "TimeOut For Motor : " : "No Status For Motor : ") +
                        std::to_string(channel) + " (" + Name[channel] + ")",
                    "Motor Error");
        });
    } catch (...) {
        return Fault("WaitForMotor");
    }
}

HResult CHalcyonController::WaitForCommutation() {
    try {
        const Traced traced(this, "WaitForCommutation");
        return WaitIdle(kComm, kCommutationWaitMs, [&](bool timedOut) {
            if (WarnOnCommutationError == 0)
                ShowBox(
                    std::string(timedOut ? "TimeOut For Commutation : " : "No Status For Commutation : ") +
                        (ValidComm(ActiveComm) ? CommName[ActiveComm] : std::string()),
                    "Commutation Error");
        });
    } catch (...) {
        return Fault("WaitForCommutation");
    }
}

// ---- start-up of the commutations and calibration -----------------------------------------

void CHalcyonController::WaitingText(const std::string& text) {
    // The wait-message box takes "title;message" (slot 5).
    if (waiting_) waiting_->Update(text.c_str(), nullptr, nullptr);
}

// Polls a channel, pumping messages, while it is busy and the clock is below `until`.
void CHalcyonController::PollUntil(std::int32_t channel, std::uint64_t until) {
    const std::uint64_t now = os::MonotonicMilliseconds();
    const std::uint32_t passes = PollPasses(until > now ? until - now : 0);
    for (std::uint32_t pass = 1;; ++pass) {
        bool busy = false;
        if (Failed(ChannelBusy(channel, &busy)) || !busy || os::MonotonicMilliseconds() >= until ||
            pass >= passes)
            return;
        os::PumpMessages(kPumpPerPoll);
        os::Sleep(kPollPauseMs);
    }
}

HResult CHalcyonController::InitCommutations() {
    try {
        const Traced traced(this, "InitCommutations");
        const std::uint64_t T = os::MonotonicMilliseconds();
        waiting_ = nullptr;
        IQorObject* box = nullptr;
        if (K() && Succeeded(K()->FindObject("Process.WaitingMessage", nullptr, &box, nullptr, nullptr)) &&
            box)
            waiting_ = box;
        if (waiting_) static_cast<IQorProcess*>(waiting_)->Start(0, 0, nullptr, 0, 0, 0);
        WaitingText("Initializing Motors;Please Wait..");
        IQorLegacyMotorController* d = Driver();
        for (int i = 0; i < kComms - 1; ++i) {
            if (CommPresent[i] != 1) continue;
            WaitingText("Initializing Motors;Commutation : " + CommName[i]);
            ActiveComm = i;
            if (d) d->SetMotorPosition(CommAddress[i], 0.0f);
            const double t = ActiveCommPos[i] == 0 ? kBack : ActiveCommPos[i] == 2 ? kFar : CommPosition1[i];
            if (CommNbPositions[i] > 2) {
                GoOne(kComm, kBack);
                WaitForCommutation();
            }
            GoOne(kComm, t);
            WaitForCommutation();
        }
        WaitingText("Initializing Motors;Line/Point");
        GoOne(kLinePoint, LinePointPos);
        GoOne(kPinHole, PinHolePos);
        const std::pair<std::int32_t, const char*> motors[] = {
            {kHole, "Initializing Motors;Hole"},
            {kSlit, "Initializing Motors;Slit"},
            {kWhiteLamp, "Initializing Motors;White Lamp Polarization"},
            {kCameraPol, "Initializing Motors;Camera Polarization"}};
        for (auto [c, text] : motors) {
            if (Present[c] != 1) continue;
            WaitingText(text);
            if (d) d->SetMotorPosition(Address[c], static_cast<float>(m_Pos[c]));
            CalibrateChannel(c, 0);
            PollUntil(c, T + kCommutationWaitMs);
        }
        WaitingText("Initializing Motors;Grating");
        GoOne(kTurret, ActiveGrating);
        WaitingText("Initializing Motors;Notchs");
        GoOne(kNotch, ActiveNotch);
        WaitingText("Initializing Motors;Filter Wheel");
        GoOne(kShutter2, 1);
        GoOne(kShutter2, 1);
        std::uint64_t reference = T;
        for (int pass = 0; pass < 2 && d; ++pass) {
            d->MoveToLimitPosition(Address[kFilter], Acceleration[kFilter], Speed[kFilter], 0, "Step");
            d->SetMotorPosition(Address[kFilter], 0.0f);
            PollUntil(kFilter, reference + kCommutationWaitMs);
            reference = os::MonotonicMilliseconds();
            PollUntil(kFilter, reference + 1000);
        }
        double step = 0;
        IndexToStep(kFilter, &step, ActiveFilter);
        GoOne(kFilter, step);
        PollUntil(kFilter, os::MonotonicMilliseconds() + kCommutationWaitMs);
        GoOne(kFilter, step);
        PollUntil(kFilter, os::MonotonicMilliseconds() + kCommutationWaitMs);
        GoOne(kShutter2, 0);
        PollUntil(kFilter, os::MonotonicMilliseconds() + kCommutationWaitMs);
        CloseWaitingMessage();
        waiting_ = nullptr;
        return kOk;
    } catch (...) {
        waiting_ = nullptr;
        return Fault("InitCommutations");
    }
}

HResult CHalcyonController::FilterReference() {
    IQorLegacyMotorController* d = Driver();
    const std::int32_t filter = kFilter;
    GoOne(kShutter2, 1);
    HResult result = kOk;
    for (int pass = 0; pass < 2 && d; ++pass) {
        // The reference goes through the selected driver (the K7420 board too).
        d->MoveToLimitPosition(Address[kFilter], Acceleration[kFilter], Speed[kFilter], 0, "Step");
        // A wheel not seen on its switch is not zeroed there.
        if (Failed(WaitForMotor(filter, kCommutationWaitMs))) {
            result = kFail;
            break;
        }
        d->SetMotorPosition(Address[kFilter], 0.0f);
    }
    GoOne(kShutter2, 0);
    return result;
}

HResult CHalcyonController::CalibrateChannel(std::int32_t c, std::int32_t function) {
    if (c < 0 || c >= kChannels) return kFail;
    if (c == kFilter) return FilterReference();
    if (!ValidGrating()) return kFail;
    const int g = ActiveGrating;
    m_Pos[c] = -1;
    double R = 0, D = 0, S = 0;
    const char* motor = nullptr;
    const bool movable = c == kSpectro || c == kHole || c == kSlit || c == kWhiteLamp || c == kCameraPol;
    if (movable) {
        std::uint32_t busy = 0;
        double step = 0;
        if (c == kSpectro) ReadPending[kSpectro] = 1;
        StepOne(c, &step, &busy, nullptr, nullptr);
        S = c == kSpectro ? step : m_Pos[c];
        switch (c) {
        case kSpectro:
            R = OffsetSpectro[g], D = Diode[g], motor = "Spectro";
            break;
        case kHole:
            R = Offset[kHole], D = Offset[kHole] + 4400, motor = "Hole";
            break;
        case kSlit:
            R = Offset[kSlit], D = 300000, motor = "Slit";
            break;
        default:
            // The names the channels carry in GetInfo, so that the kernel finds them.
            R = Offset[c], D = kFar, motor = c == kWhiteLamp ? "WhiteLampPolarization" : "CameraPolarization";
            break;
        }
    }
    IQorLegacyMotorController* d = Driver();
    auto setCounter = [&](float value) {
        if (d) d->SetMotorPosition(Address[c], value);
    };
    auto readStep = [&] {
        double step = 0;
        std::uint32_t busy = 0;
        StepOne(c, &step, &busy, nullptr, nullptr);
        return c == kWhiteLamp || c == kCameraPol ? m_Pos[c] : step;
    };
    switch (function) {
    case 1:
        if (!movable) return kOk;
        if (S > 2000000 || S < -2) setCounter(10000.0f);
        MoveToSwitch[c] = 1;
        if (K()) {
            K()->StartMove(this, c, kBack, kBack);
            K()->StartMove(this, c, R, R);
        }
        return kOk;
    case 0: {
        if (!movable || c == kComm) return kOk;
        // A wait that fails (time-out, unreadable status) stops the motor and the calibration:
        // nothing is measured or stored from positions that were not reached.
        auto waited = [&](std::uint32_t timeoutMs) {
            if (Succeeded(WaitForMotor(c, timeoutMs))) return true;
            Stop(&c, 1);
            return false;
        };
        if (c == kWhiteLamp || c == kCameraPol) {
            double V = 0;
            StepToValue(c, S, &V);
            GoOne(c, -100);
            if (!waited(5000)) return kFail;
            double Z = readStep();
            if (Z != 0) {
                CalibrateChannel(c, 1);
                GoOne(c, -100);
                if (!waited(5000)) return kFail;
                Z = readStep();
            }
            double M = 0;
            for (int i = 0; i < 2; ++i) {
                GoOne(c, 100);
                if (!waited(5000)) return kFail;
                M = readStep();
                if (M >= 20) break;
            }
            if (M != Z) Koef[c] = 180.0 / (M - Z);
            double step = S;
            if (Succeeded(ValueToStep(c, &step, V))) S = step;
        } else {
            if (S > 3000000 || S < 0) {
                setCounter(10000.0f);
                S = R;
                GoOne(c, kBack);
                if (!waited(20000)) return kFail;
            }
        }
        GoOne(c, S);
        if (!waited(20000)) return kFail;
        Stop(&c, 1);
        return kOk;
    }
    case 2:
        if (!movable) return kOk;
        if (S > 3000000 || S < 0) setCounter(0.0f);
        if (K()) K()->MoveMotor(motor, D, nullptr, MOVE_START_NOW, 0);
        if (c == kSpectro) {
            GoOne(kShutter1, 0);
            GoOne(kDetectorShutter, 0);
        }
        return kOk;
    case 7: {
        double spectro = 0, hole = 0;
        const std::int32_t chs[2] = {kSpectro, kHole};
        double steps[2] = {0, 0};
        ReadPending[kSpectro] = 1;
        if (Succeeded(GetStep(chs, steps, nullptr, 2, nullptr, nullptr))) {
            spectro = steps[0];
            hole = steps[1];
            Diode[g] = spectro;
            DiodeHole[g] = hole;
        }
        return kOk;
    }
    case 8:
        if (K()) {
            K()->MoveMotor("Spectro", Diode[g], nullptr, MOVE_START_NOW, 0);
            K()->MoveMotor("Hole", DiodeHole[g], nullptr, MOVE_START_NOW, 0);
        }
        return kOk;
    default:
        return kOk;
    }
}

HResult CHalcyonController::Calibrate(std::int32_t channel, Word, Word function) {
    try {
        const Traced traced(this, "Calibrate");
        if (channel == kStartUp) {
            if (function == 0) return InitCommutations();
            if (function == 1000 && (InitOnStartup == 1 || RestoredPositions == 1)) return InitCommutations();
            return kOk;
        }
        return CalibrateChannel(channel, static_cast<std::int32_t>(function));
    } catch (...) {
        return Fault("Calibrate");
    }
}

} // namespace qor::halcyon
