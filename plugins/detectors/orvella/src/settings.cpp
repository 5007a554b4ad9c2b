// The named settings and read-outs of the detector: Configure, GetSensorInfo, the temperature,
// the ADC refresh with its dark dummy exposures, and the set-up of a fast series.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "detector.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::orvella {

using os::IEquals;

// Connects on demand through Initialize, then turns the controller's kelvin into Celsius with a
// whole 273, the same offset SetTemperature adds: 203 K reads as -70. With no controller the
// caller's value is left untouched; if the read itself fails it is already 0.
HResult OrvellaDetector::GetTemperature(double* celsius) {
    if (!celsius) return kFail;
    try {
        Initialize();
        if (!ccd_) return kFail;
        *celsius = 0;
        double kelvin = 0;
        if (FAILED(ccd_->get_CurrentTemperature(&kelvin))) return kFail;
        TraceF(" ccd->get_CurrentTemperature=%g", kelvin);
        *celsius = kelvin - 273;
        return kOk;
    } catch (...) {
        ShowBox("GetTemperature", "OKVDetector error", ui::MB_ICONERROR);
        return kFail;
    }
}

HResult OrvellaDetector::SetTemperature(double celsius) {
    try {
        Initialize();
        // Kept before the controller is checked, so DefTemperature reports the request even with
        // no connection. The cast drops the fraction while the set point sent keeps it: -70.5 is
        // remembered as -70 and sent as 202.5 K.
        defaultTemperature_ = static_cast<std::int32_t>(celsius);
        const double kelvin = celsius + 273;
        TraceF(" ccd->put_TemperatureSetPoint(%g)", kelvin);
        if (!ccd_) return kFail;
        ccd_->put_TemperatureSetPoint(kelvin);
    } catch (...) {
        ShowBox("SetTemperature", "OKVDetector error", ui::MB_ICONERROR);
    }
    return kOk;
}

// The name decides what value points to. Type 3 means the number itself is stored there, type 4
// that a pointer to a 32-bit integer is stored. Both out parameters may be null, and an unknown
// name gives kFail.
HResult OrvellaDetector::GetSensorInfo(const char* name, void* value, std::int32_t* type) {
    if (!name) return kFail;
    ModuleState& m = Module();
    if (IEquals(name, "Fleetmap")) {
        Initialize();
        // A negative fleetmapAdc_ means none is chosen, and the standard ADC takes its place. The
        // 64-bit type holds both the signed and the unsigned field.
        const std::int64_t adc = fleetmapAdc_ >= 0 ? fleetmapAdc_ : static_cast<std::int64_t>(adc_);
        if (adcToken_.empty() || fleetmap_.empty()) return kFail;
        const std::size_t index = static_cast<std::size_t>(AdcIndexOf(static_cast<std::uint32_t>(adc)));
        if (index < fleetmap_.size()) m.fleetmapTriple[0] = fleetmap_[index];
        if (index < fleetmap0_.size()) m.fleetmapTriple[1] = fleetmap0_[index];
        if (index < fleetmap1_.size()) m.fleetmapTriple[2] = fleetmap1_[index];
        // The caller gets the address of the module's own array, not a copy, so the next Fleetmap
        // query changes the numbers it sees.
        if (value) *static_cast<double**>(value) = m.fleetmapTriple;
        if (type) *type = 0x80006;
        TraceF(" Fleetmap delay [%i] %g", static_cast<int>(index), m.fleetmapTriple[0]);
        return kOk;
    }
    if (IEquals(name, "Sensor")) {
        const Model* model = FindModel(name_.c_str());
        if (value) *static_cast<const char**>(value) = model ? model->display : "";
        if (type) *type = 0;
        return kOk;
    }
    if (IEquals(name, "ZQCCD")) {
        Initialize();
        if (value) *static_cast<IZQCCDReqd**>(value) = ccd_;
        return kOk;
    }
    if (IEquals(name, "Blast")) {
        // The count includes the leading frames to be dropped: a request for 10 with a skip_ of 3
        // reads back as 13.
        if (value) *static_cast<std::int32_t*>(value) = series_;
        if (type) *type = 3;
        return kOk;
    }
    if (IEquals(name, "Temperature")) {
        double celsius = 0;
        GetTemperature(&celsius);
        // Stored in the module state because the caller receives a pointer that must outlive this
        // call. The fraction is cut toward zero, so -70.6 becomes -70.
        m.temperature = static_cast<std::int32_t>(celsius);
        if (value) *static_cast<const std::int32_t**>(value) = &m.temperature;
        if (type) *type = 4;
        return kOk;
    }
    if (IEquals(name, "DefTemperature")) {
        // Points at the live member, so the caller sees later changes by SetTemperature and must
        // not use it after the detector is gone.
        if (value) *static_cast<const std::int32_t**>(value) = &defaultTemperature_;
        if (type) *type = 4;
        return kOk;
    }
    if (IEquals(name, "UseFleetmap")) {
        if (value) *static_cast<const std::int32_t**>(value) = &useFleetmap_;
        if (type) *type = 4;
        return kOk;
    }
    return kFail;
}

// The setter side of GetSensorInfo. For numbers, type tells how value is read: 3 or 4 as a 32-bit
// integer, 5 as float, 6 as double. A null name is accepted and does nothing.
HResult OrvellaDetector::Configure(const char* name, void* value, std::int32_t type) {
    if (!name) return kOk;
    try {
        if (IEquals(name, "ShowConfig")) {
            initFailed_ = false; // the user asks for the detector: connect again
            Initialize();
            TraceF(" ccd->Configure");
            if (ccd_) ccd_->Configure();
        } else if (IEquals(name, "Blast")) {
            // A count is a 32-bit integer: anything else is no count.
            if (type != 3 || !value) return kFail;
            const std::int32_t count = *static_cast<const std::int32_t*>(value);
            // series_ contains skip_, so it is taken off before comparing: with 13 stored and 3
            // skipped, a new request for 10 changes nothing. The second test covers a series the
            // controller cut to 4 with 3 skipped: a request for 1 equals the difference, yet must
            // still switch back to single exposures.
            if (count != series_ - skip_ || (count <= 1 && series_ > 1)) return ConfigureBlast(count);
        } else if (IEquals(name, "Temperature")) {
            // This default stands when value is null or its type is not a number handled below.
            double celsius = -70;
            if (value) {
                if (type == 3 || type == 4)
                    celsius = *static_cast<const std::int32_t*>(value);
                else if (type == 5)
                    celsius = std::trunc(*static_cast<const float*>(value));
                else if (type == 6)
                    celsius = std::trunc(*static_cast<const double*>(value));
            }
            // No set point below absolute zero or above 100 degrees (nor one that is no number).
            if (!(celsius >= kMinSetPoint && celsius <= kMaxSetPoint)) return kFail;
            SetTemperature(celsius);
        } else if (IEquals(name, "ShutterMode")) {
            // A 32-bit mode: 0 (the component's), 1 (kept open), 2 (kept closed) or 3 (closed too).
            if (value && type != 3 && type != 4) return kFail;
            const std::int32_t mode = value ? *static_cast<const std::int32_t*>(value) : 0;
            if (mode < 0 || mode > 3) return kFail;
            if (mode != shutterMode_) {
                TraceF("<set shutter mode %i", mode);
                if (mode != 0) SetShutter(mode == 1 ? 1 : 0);
                shutterMode_ = mode;
            }
        } else if (IEquals(name, "RefreshGain")) {
            Initialize();
            if (gainToken_.empty()) gain_ = 13, highGain_ = 12;
            // 1 sends the high gain and 0 the low one; with any other value nothing is sent to the
            // controller.
            if ((activeHighGain_ == 0 || activeHighGain_ == 1) && ccd_) {
                const std::uint32_t g = activeHighGain_ ? highGain_ : gain_;
                TraceF(" ccd->put_Gain(%i)", static_cast<int>(g));
                ccd_->put_Gain(static_cast<LONG>(g));
            }
        } else if (IEquals(name, "RefreshADC")) {
            return RefreshAdc(static_cast<std::int32_t*>(value));
        } else if (IEquals(name, "ShowTriggers")) {
            initFailed_ = false;
            Initialize();
            ShowTriggerDialog();
        } else if (IEquals(name, "TraceDebug")) {
            if (traceDebug_ && value) TraceF(static_cast<const char*>(value), type);
        } else {
            return kFail; // no setting of this detector
        }
    } catch (...) {
        ShowBox("PutParam", "OKVDetector error", ui::MB_ICONERROR);
    }
    return kOk;
}

// Switches to another ADC and, where the model needs it, runs throwaway exposures. A null pointer
// selects the standard adc_; otherwise the pointer holds the Fleetmap ADC and receives the value
// actually chosen.
HResult OrvellaDetector::RefreshAdc(std::int32_t* targetIn) {
    if (refreshing_) return kOk;
    refreshing_ = true;
    ModuleState& m = Module();
    // Clears the flag on every way out, exceptions included; left set, it would turn all later
    // refreshes into no-ops.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{refreshing_};
    std::int64_t target = 0;
    std::string text;
    if (targetIn) {
        target = *targetIn;
        text = "%s Initialization;Switching to Fleetmap mode";
        m.fleetmapAdcActive = true;
    } else {
        Initialize();
        target = adc_;
        // The flag still tells which mode the previous refresh used, so the text must be chosen
        // before it is cleared.
        text = m.fleetmapAdcActive ? "%s Initialization;Switching to standard mode"
                                   : "%s Initialization;Gain Updating";
        m.fleetmapAdcActive = false;
    }
    TraceF(" RefreshADC %i>>%i", static_cast<int>(lastAdc_), static_cast<int>(target));
    if (!adcToken_.empty()) {
        // The request is replaced by the token at the index found, so what is written back comes
        // from the controller's list.
        adcIndex_ = AdcIndexOf(static_cast<std::uint32_t>(target));
        target = adcToken_[static_cast<std::size_t>(adcIndex_)];
        if (targetIn)
            *targetIn = static_cast<std::int32_t>(target);
        else
            adc_ = static_cast<std::uint32_t>(target);
        lastFormat_ = -1; // the next start sends the ADC and the format again
    } else {
        adcIndex_ = 0, fleetmapAdc_ = 0, adc_ = 0;
        target = 0;
    }
    // Makes adcIndex_ a valid position in offset_; new entries start at 0 and existing ones stay.
    if (offset_.size() <= static_cast<std::size_t>(adcIndex_)) offset_.resize(adcIndex_ + 1, 0.0);
    int kind = 0;
    if (uniqueId_ == "Velloran" && target != lastAdc_ && waitAdc_ > 0)
        kind = 1;
    else if (uniqueId_ == "Orvella" && target != lastAdc_)
        kind = 2;
    // Other unique ids, or an unchanged ADC, need no exposures; the index and ADC are already
    // updated by now.
    if (kind == 0) return kOk;
    if (busy_) Stop();
    WaitShow(Format(text.c_str(), uniqueId_.c_str()));
    TraceF("/gain updating");
    const Area area{1, static_cast<std::int32_t>(width_),  1,
                    1, static_cast<std::int32_t>(height_), static_cast<std::int32_t>(height_)};
    // The exposures below go through the normal Start, which works on these members, so they are
    // changed for the duration and put back at the end.
    const std::uint32_t savedAdc = adc_;
    const std::int32_t savedShutter = shutterMode_, savedSeries = series_;
    shutterMode_ = 2;
    // The exposures must be single ones, so the series is suspended, and they use the ADC that
    // series will run with.
    if (series_ > 1) {
        series_ = 0;
        if (fleetmapAdc_ >= 0) adc_ = static_cast<std::uint32_t>(fleetmapAdc_);
    }
    // Takes one exposure and polls until it is no longer busy. A failed start or status ends only
    // this exposure, not the whole refresh.
    auto dummy = [&](std::uint32_t adc) {
        adc_ = adc;
        if (Failed(Start(&area, 1, 0, 1.0))) return;
        std::uint32_t busy = 1;
        while (busy)
            if (Failed(GetStatus(&busy))) break;
    };
    if (kind == 2) {
        bool lastAtOneOrMore = false;
        // Visits the indices from the last down to 1 and leaves out 0: with three tokens it looks
        // at 2, then 1.
        for (std::size_t i = adcToken_.size(); i-- > 1;)
            if (static_cast<std::int64_t>(adcToken_[i]) == lastAdc_) lastAtOneOrMore = true;
        // Coming from index 0 or an unlisted ADC, a jump beyond index 1 passes through token 1
        // first. From 0 to 2 that gives one exposure with token 1 and one with token 2; from 0 to
        // 1 none.
        if (!lastAtOneOrMore && adcIndex_ > 1) {
            dummy(adcToken_[1]);
            dummy(adcToken_[static_cast<std::size_t>(adcIndex_)]);
        }
    }
    // waitAdc_ sets how many more exposures follow, at most 1000; zero or less gives none.
    const std::uint32_t adcForWait = adc_;
    for (std::int32_t i = 0; i < std::min(waitAdc_, 1000); ++i)
        dummy(adcForWait);
    adc_ = savedAdc;
    series_ = savedSeries;
    shutterMode_ = savedShutter;
    started_ = false; // the results are the gain update's own exposures
    TraceF("\\gain updating");
    WaitClose();
    return kOk;
}

// Sets the controller up for single exposures (0 or 1) or a hardware-timed series. For a series
// the ADC is settled first, then the frames to skip, the trigger and the count, and readiness is
// asked last.
HResult OrvellaDetector::ConfigureBlast(std::int32_t count) {
    // A series is 0 or 1 (single exposures) up to what its ring holds, the leading frames the
    // model drops included; anything else is refused before it is stored or sent.
    if (count < 0 || count > kMaxSeries - 1001) {
        TraceF(" Blast %i refused", static_cast<int>(count));
        return kFail;
    }
    Initialize();
    if (!ccd_) return kFail;
    series_ = count;
    // Progress and frames of an earlier series are dropped, so they cannot be taken for results of
    // the new one.
    state_ = 0;
    skip_ = 0, frameLength_ = 0, frame_ = 0;
    ring_.clear();
    if (count <= 1) {
        TraceF(" ccd->DisableAllInputTriggers");
        ccd_->DisableAllInputTriggers();
        TraceF(" ccd->put_AcquisitionCount(1)");
        ccd_->put_AcquisitionCount(1);
        TraceF(" ccd->SetOperatingModeValue(AcqHWTimeBased,0)");
        ccd_->SetOperatingModeValue(zqDevOpModeAcqHWTimeBased, CComVariant(std::int16_t(0)));
        if (shutterMode_ != 1) SetShutter(0);
        return kOk;
    }
    // Must come before skip_ is worked out, because the refresh sets adcIndex_, which selects the
    // fleetmap1_ entry. The target returns as a listed token.
    if (fleetmapAdc_ >= 0 && fleetmapAdc_ != lastAdc_) {
        std::int32_t target = fleetmapAdc_;
        Configure("RefreshADC", &target, 3);
        fleetmapAdc_ = target;
    }
    // With extra_ at 2, three frames are skipped, and a count of 10 becomes a series of 13. The
    // cap makes skip_ at most 1001, exactly the room the limit on count leaves below kMaxSeries.
    if (static_cast<std::size_t>(adcIndex_) < fleetmap1_.size() && fleetmap1_[adcIndex_] > 0)
        skip_ = static_cast<std::int32_t>(std::min<std::uint32_t>(extra_, 1000)) + 1;
    series_ += skip_;
    if (shutterMode_ != 1) SetShutter(0);
    SetShutter(1);
    TraceF(" ccd->SetOperatingModeValue(zqDevOpModeAcqHWTimeBased,1)");
    // As a 16-bit value, -1 is COM's true; the single-exposure branch sends 0 to switch the mode
    // off.
    ccd_->SetOperatingModeValue(zqDevOpModeAcqHWTimeBased, CComVariant(std::int16_t(-1)));
    // -1 means no trigger has been chosen. What is found here is kept in the members, so later
    // series reuse it without asking again.
    if (trigAddress_ == -1) {
        TraceF(" get supported input trigger modes");
        LONG address = 0;
        CComBSTR text;
        ccd_->GetFirstSupportedInputTriggerAddress(&address, &text);
        trigAddress_ = address;
        trigEvent_ = 2;
        zqTriggerEvent event{};
        CComBSTR eventText;
        HRESULT hr = ccd_->GetFirstSupportedInputTriggerEvent(address, &event, &eventText);
        // Looks for an event whose description contains Each; if there is none, the 2 set above
        // stays. The bound ends the search even if the controller keeps returning entries.
        for (int i = 0; i < 256 && SUCCEEDED(hr) && static_cast<int>(event) >= 0; ++i) {
            const std::string t = eventText.utf8();
            if (t.find("Each") != std::string::npos || t.find("each") != std::string::npos) {
                trigEvent_ = static_cast<std::int32_t>(event);
                break;
            }
            // The next call writes a new string here, so the old one is released first.
            eventText = CComBSTR();
            hr = ccd_->GetNextSupportedInputTriggerEvent(address, &event, &eventText);
        }
        zqTriggerSignalType signal{};
        CComBSTR signalText;
        trigSignal_ = 0;
        // The signal types depend on the address and the event, so this is asked once the event is
        // settled.
        if (SUCCEEDED(ccd_->GetFirstSupportedInputTriggerSignalType(
                address, static_cast<zqTriggerEvent>(trigEvent_), &signal, &signalText)))
            trigSignal_ = static_cast<std::int32_t>(signal);
    }
    TraceF(" ccd->EnableInputTrigger(i,%i,%i)", trigEvent_, trigSignal_);
    ccd_->EnableInputTrigger(trigAddress_, static_cast<zqTriggerEvent>(trigEvent_),
                             static_cast<zqTriggerSignalType>(trigSignal_));
    TraceF(" ccd->put_AcquisitionCount(%i)", series_);
    ccd_->put_AcquisitionCount(series_);
    // Starts at the requested number, so a read that fails without storing anything does not look
    // like an adjustment.
    LONG accepted = series_;
    ccd_->get_AcquisitionCount(&accepted);
    TraceF(" ccd->get_AcquisitionCount=%i", static_cast<int>(accepted));
    if (accepted != series_) {
        ShowBox(Format("Adjusting cycles to %ld", static_cast<long>(accepted)), "OKVDetector Blast Mode",
                ui::MB_ICONERROR);
        // A count from the controller sizes the ring: kept within what a series can be.
        series_ = std::clamp<std::int32_t>(accepted, 0, kMaxSeries);
    }
    VARIANT_BOOL ready = VARIANT_FALSE;
    // Asked after everything is sent, so the answer covers the mode, trigger and count together.
    ccd_->get_ReadyForAcquisition(&ready);
    TraceF(" ccd->get_ReadyForAcquisition=%i", ready ? 1 : 0);
    if (!ready) {
        ShowBox("Controller NOT ready for fast acquisition.\nCheck Parameters and try again",
                "OKVDetector Controller", ui::MB_OK);
        return kFail;
    }
    return kOk;
}

} // namespace qor::orvella
