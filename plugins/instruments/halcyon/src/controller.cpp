// "Controller.Halcyon": the object's life, its parameters, the description of its channels and
// the conversions of its slots, the slots of the moves and readings (over the core's Motion) and
// the kernel's side of the core's hooks.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "controller_internal.h"
#include "halcyon.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"

namespace qor::halcyon {

namespace {
// Connects the controller object to its kernel and to the motor electronics. Init sets defaults,
// registers the settings, checks the indexes and only then builds the driver that Electronic
// selects; from there on, Driver() decides where a stop of the motors goes. Most slots pass their
// call to the core and turn an exception into an error box and kFail, so that none reaches the
// caller. InfoSynced is shared state: below 1 it makes GetInfo copy the gratings into the
// spectrometer again, and Go forces that before it checks a target. The other overrides let the
// core reach the status line, the waiting box and the detector shutter through the kernel.
constexpr std::uint32_t kIniConfig = PARAM_CONFIG_INI, kConfigDefault = PARAM_CONFIG_INI | PARAM_DEFAULT_INI,
                        kStatus = PARAM_STATUS_INI;
} // namespace

CHalcyonController::CHalcyonController() = default;

// The members are destroyed only after this body has run, so k7420_ is still alive when Driver()
// returns it. A destructor that lets an exception out ends the program, hence the empty catch
// around the whole stop.
CHalcyonController::~CHalcyonController() {
    try {
        const auto list = StopList();
        // The program ends: nothing is left to tell of a stop the electronics did not take.
        if (IQorLegacyMotorController* d = Driver(); d && !list.empty())
            (void)d->StopMotor(list.data(), static_cast<std::uint32_t>(list.size()));
    } catch (...) {
    }
}

// The result may be null: k7420_ is empty until Init has built it, and an Electronic other than 0
// or 1 has no driver at all. The callers here test the pointer before they use it.
IQorLegacyMotorController* CHalcyonController::Driver() {
    if (Electronic == 0) return this;
    if (Electronic == 1) return k7420_.get();
    return nullptr;
}

// Called from the catch blocks of the slots, so it must not throw itself: a failure to show the
// box is swallowed and the caller still gets kFail. Each slot can therefore return Fault(...)
// directly.
HResult CHalcyonController::Fault(const char* operation) {
    try {
        ShowBox(operation, "Halcyon Error");
    } catch (...) {
    }
    return kFail;
}

int CHalcyonController::Tell(const std::string& text, const char* caption) {
    return ShowBox(text, caption);
}

void CHalcyonController::StatusText(const char* text) {
    if (K()) K()->SetStatusText(0, text, 0, 0);
}

// Forgets the earlier box first, so that after a failed search, or with open false, waiting_ is
// null and WaitingText does nothing. With open false this only drops the pointer; closing the box
// is the work of CloseWaitingMessage.
void CHalcyonController::WaitingMessage(bool open) {
    waiting_ = nullptr;
    IQorObject* box = nullptr;
    if (open && K() &&
        Succeeded(K()->FindObject("Process.WaitingMessage", nullptr, &box, nullptr, nullptr)) && box)
        waiting_ = box;
    if (waiting_) static_cast<IQorProcess*>(waiting_)->Start(0, 0, nullptr, 0, 0, 0);
}

void CHalcyonController::WaitingText(const std::string& text) {
    // The wait-message box takes "title;message" (slot 5).
    if (waiting_) waiting_->Update(text.c_str(), nullptr, nullptr);
}

void CHalcyonController::StartMove(std::int32_t channel, double target) {
    // Refused only for no controller: this one is.
    Unheeded(K(), K() ? K()->StartMove(this, channel, target, target) : kOk,
             "a move told to the kernel for polling");
}

// Looks the box up by name and does not use waiting_, so it also works after WaitingMessage(false)
// has cleared that pointer. When no box is found there is nothing to stop and the call does
// nothing.
void CHalcyonController::CloseWaitingMessage() {
    IQorObject* box = nullptr;
    if (K() &&
        Succeeded(K()->LookupObject("Process.WaitingMessage", nullptr, nullptr, &box, nullptr, nullptr)) &&
        box) {
        // Slot 11 of the wait-message box closes it.
        static_cast<IQorProcess*>(box)->Stop();
    }
}

// The motor is found by its name in the kernel, not by a channel number. Only MoveBy::kValue
// selects MOVE_KIND_VALUE; another value of how ends in MOVE_START_NOW. The kernel's result goes
// back unchanged.
HResult CHalcyonController::MoveByName(const char* motor, double target, MoveBy how) {
    if (!K()) return kFail;
    return K()->MoveMotor(motor, target, nullptr, how == MoveBy::kValue ? MOVE_KIND_VALUE : MOVE_START_NOW,
                          0);
}

// Goes from the kernel to the spectrometer and from there to its current detector, whose shutter
// is then set. At both steps a failure code is passed on as it is, while a success that delivers a
// null pointer becomes kFail, so the caller cannot take a missing detector for a shutter that
// moved.
HResult CHalcyonController::SetDetectorShutter(bool open) {
    IQorObject* spectrometer = nullptr;
    if (!K()) return kFail;
    if (const HResult found = K()->FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr);
        Failed(found) || !spectrometer)
        return Failed(found) ? found : kFail;
    IQorObject* detector = nullptr;
    if (const HResult active = static_cast<IQorSpectrometer*>(spectrometer)
                                   ->GetDetector(&detector, nullptr, nullptr, 0, nullptr);
        Failed(active) || !detector)
        return Failed(active) ? active : kFail;
    return static_cast<IQorDetector*>(detector)->SetShutter(open ? 1 : 0);
}

// ---- data and start-up ----------------------------------------------------------------------

void CHalcyonController::RegisterParams() {
    // Hands the kernel the address of each member, so the storage must stay where it is while the
    // parameters are registered. Without a kernel nothing is registered and the members keep the
    // values they had.
    IHostKernel* k = K();
    if (!k) return;
    auto reg = [&](const char* name, void* storage, std::uint32_t type, std::uint32_t file, int count) {
        k->RegisterParam(this, name, storage, type | file, count);
    };
    const std::uint32_t D = PARAM_DOUBLE, I = PARAM_INT32, S = PARAM_STRING;
    // This pair alone also carries PARAM_DEFAULT_INI. The other settings use the configuration
    // flag alone, and the values that follow the state of the instrument, such as Shutter1Pos or
    // ActiveFilter, use the status flag.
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
    // The registered name differs from the member: "Positions" is m_Pos. Init takes the
    // spectrograph's last known position from it when the user chooses to restore, so it has to be
    // registered before that question.
    reg("Positions", m_Pos.data(), D, kStatus, kChannels);
}

HResult CHalcyonController::Init() {
    try {
        // The base's load step runs before the stored choice of electronics is known.
        if (Electronic == 0) CTarvicMotorDriver::Init();
        // The order matters. Defaults set after the registration would overwrite whatever it had
        // put into the members, and CheckIndexes has to see the final values before one of them is
        // used to pick an array element. Electronic is tested again afterwards because its value
        // may have changed since the first test.
        SetDefaults();
        RegisterParams();
        CheckIndexes();
        if (Electronic == 1) {
            // The driver is made before the stop below, since Driver() returns this pointer when
            // Electronic is 1 and would otherwise give null.
            k7420_ = std::make_unique<k7420::CK7420MotorDriver>();
            k7420_->Init();
        }
        const auto list = StopList();
        // Whatever ran before the program started is stopped; a driver that does not answer is
        // found by the read just below.
        if (IQorLegacyMotorController* d = Driver(); d && !list.empty())
            Unheeded(K(), d->StopMotor(list.data(), static_cast<std::uint32_t>(list.size())),
                     "the start-up's stop of every motor");
        RestoredPositions = 0;
        // Starts at 0 so that a read which leaves it untouched does not look like a restarted
        // controller: the question below needs a value under -99999, for example -100000. Only the
        // Tarvic electronics, Electronic 0, is asked about.
        double position = 0;
        ReadMotor(Address[kSpectro], "Step", Name[kSpectro], &position, nullptr, nullptr);
        if (Electronic == 0 && position < -99999) {
            if (ShowBox("Your Tarvic electronics has been restarted.\nDo you want to restore the last known "
                        "positions?",
                        "Tarvic Error", ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES) {
                // Only the spectrograph's position is written back, from m_Pos. RestoredPositions
                // becomes 1 only on this path; after a "no", or when no question was asked, it
                // stays 0.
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

// ---- description and conversions ------------------------------------------------------------

void CHalcyonController::SyncSpectrometer() {
    IHostKernel* k = K();
    IQorObject* spectrometer = nullptr;
    if (!k || Failed(k->FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr)) ||
        !spectrometer)
        return;
    // Set only once a spectrometer has been found, so while there is none each GetInfo tries
    // again. It is set before the arrays are fetched, so a spectrometer that lacks one of them is
    // not asked again on each call.
    InfoSynced = 1;
    auto doubles = [&](const char* name) -> std::vector<double>* {
        void* p = nullptr;
        if (Failed(k->GetParam(spectrometer, name, &p, PARAM_DOUBLE | PARAM_ARRAY, nullptr, nullptr, 0)))
            return nullptr;
        return static_cast<std::vector<double>*>(p);
    };
    // The array is changed through the pointer the kernel gave. It is lengthened when shorter than
    // kGratings but never cut, and entries past kGratings keep their values. The controller's
    // Gratings are the source here and overwrite the first kGratings entries.
    if (auto* g = doubles("Grating")) {
        if (g->size() < kGratings) g->resize(kGratings, 0.0);
        for (int i = 0; i < kGratings; ++i)
            (*g)[i] = Gratings[i];
    }
    // Focal and Angle are only brought up to length, with 0.0 in the new places. Values already
    // there stay, unlike those of Grating above.
    for (const char* name : {"Focal", "Angle"})
        if (auto* v = doubles(name); v && v->size() < kGratings) v->resize(kGratings, 0.0);
}

HResult CHalcyonController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                    double* upper, Word, Word count) {
    try {
        // Both 0 and the -1 that Go writes count as not synchronised. The last argument carries an
        // address in an integer word: 0 becomes a null pointer, another value is taken as the
        // place of an int32 count and must be one.
        if (InfoSynced < 1) SyncSpectrometer();
        return Describe(channel, name, unit, lower, upper,
                        count ? reinterpret_cast<std::int32_t*>(count) : nullptr);
    } catch (...) {
        return Fault("GetInfo");
    }
}

// Takes a copy of the spectrometer's angles, so later changes there are not seen until the next
// call. If a step of the chain fails, SpectroAngles keeps its earlier content.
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

// The core's ToValue does the conversion and its result code is returned untouched; only an
// exception raises the error box. The other conversion slots with a try block work the same way.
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
    // Admits just the numbers whose whole part fits an int32, because converting a larger one is
    // undefined in C++. For example -2147483648.5 passes, as it truncates to -2147483648, while
    // 2147483648.0 is refused. NaN and the infinities fail the isfinite test.
    if (!std::isfinite(step) || step <= -2147483649.0 || step >= 2147483648.0) return kFail;
    const HResult r = StepToIndexOf(channel, step, index);
    // kNotImpl from the core means that it has no index rule for this channel, and the driver
    // defaults take over. A different failure is a real answer and is returned as it is.
    // IndexToStep follows the same rule.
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
        return StepText(channel, step, text);
    } catch (...) {
        // The temporary string lives until the end of the whole return expression, so the pointer
        // from c_str() is valid for as long as Fault runs.
        return Fault(("StepToString : Channel " + std::to_string(channel)).c_str());
    }
}

// ---- slots of the moves and readings ----------------------------------------------------------

HResult CHalcyonController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        // The object needs a name: an unnamed one would be destroyed at the end of this line,
        // whereas this one lives until the slot returns and so spans the whole call.
        const Traced traced(this, "Go");
        // Null arrays are refused only when there is something to read from them. With a count of
        // 0 or less both loops are skipped and the answer is kOk.
        if (count > 0 && (!channels || !targets)) return kFail;
        // Forces SyncSpectrometer to run again inside GetInfo, so that the spectrometer has the
        // current gratings before the targets are checked. Channel -1 with null outputs asks for
        // no description, and the result is not used.
        InfoSynced = -1;
        GetInfo(-1, nullptr, nullptr, nullptr, nullptr, 0, 0);
        // A list with a channel whose device is absent, or with a target past its channel's
        // range, moves none of its channels.
        for (std::int32_t i = 0; i < count; ++i)
            if (AbsentDevice(channels[i], targets[i]) || OutOfRange(channels[i], targets[i])) return kFail;
        // Reached only when the whole list has passed the check above. The channels start in list
        // order and the first failure ends the loop: if the second of three fails, the first has
        // already been sent and the third is not.
        for (std::int32_t i = 0; i < count; ++i)
            if (Failed(GoOne(channels[i], targets[i]))) return kFail;
        return kOk;
    } catch (...) {
        return Fault("Go");
    }
}

HResult CHalcyonController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* busy,
                                    std::int32_t count, double* back, std::uint32_t* flags) {
    try {
        const Traced traced(this, "GetStep");
        // The core fills the output arrays; the slot adds only the trace and the exception
        // barrier, as do Stop and Calibrate.
        return ReadChannels(channels, steps, busy, count, back, flags);
    } catch (...) {
        return Fault("GetStep");
    }
}

HResult CHalcyonController::Stop(const std::int32_t* channels, std::int32_t count) {
    try {
        const Traced traced(this, "Stop");
        return StopChannels(channels, count);
    } catch (...) {
        return Fault("Stop");
    }
}

HResult CHalcyonController::Calibrate(std::int32_t channel, Word, Word function) {
    try {
        const Traced traced(this, "Calibrate");
        // Only the channel and the function go to the core, the function narrowed from a word to
        // an int32. The middle argument has no name here because it is not used.
        return Calibration(channel, static_cast<std::int32_t>(function));
    } catch (...) {
        return Fault("Calibrate");
    }
}

} // namespace qor::halcyon
