// "Controller.Halcyon": the commutation, spectrograph and grating settings that the configuration
// pages read and write, and the trace file.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "halcyon.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::halcyon {

namespace {
// Copies the controller's channel and grating fields into settings structs for the caller, and
// writes checked structs back into them. Part of the data lives in arrays of the "Spectrometer"
// object, which are looked up through the kernel on each call; without them just that part is left
// out and the call still succeeds. Both setters run their check before the first assignment, so a
// refused struct changes nothing. Exceptions end in Fault, and trace lines mark entry and regular
// exit when tracing is on.
IHostKernel* SettingsK() {
    return sdk::Kernel();
}
// Answers null when the kernel, the spectrometer or the parameter cannot be had. The setters
// change elements and size through this pointer, with no later call to store them. T has to match
// `type`, since the cast from void* checks nothing.
template <class T> std::vector<T>* SpectrometerArray(const char* name, std::uint32_t type) {
    IQorObject* spectrometer = nullptr;
    void* p = nullptr;
    if (!SettingsK() ||
        Failed(SettingsK()->FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr)) ||
        !spectrometer ||
        Failed(SettingsK()->GetParam(spectrometer, name, &p, type | PARAM_ARRAY, nullptr, nullptr, 0)))
        return nullptr;
    return static_cast<std::vector<T>*>(p);
}
} // namespace

void CHalcyonController::Trace(const std::string& text) {
    if (TraceDebug != 1) return;
    const std::uint64_t now = os::MonotonicMicroseconds();
    // Microseconds since the previous trace line: 250 when that was at 1000000 and now is 1000250.
    // Zero in lastTraceUs_ stands for no line yet, and then the clock reading itself is written.
    const std::uint64_t since = lastTraceUs_ == 0 ? now : now - lastTraceUs_;
    lastTraceUs_ = now;
    const std::string path = os::NativePath("c:\\BelcourtDebug.txt");
    os::CreateFolders(os::ParentFolder(path));
    // Appended line by line; a link planted in place of the file is not followed.
    os::AppendOptions options;
    options.create = true;
    options.durable = false;
    options.mode = 0644;
    os::AppendToFile(path, std::to_string(static_cast<std::int64_t>(since)) + "\t" + text + "\n", options);
}

HResult CHalcyonController::GetSpectroConfigParam(SpectroSettings* s) {
    try {
        Trace("/GetSpectroConfigParam");
        if (!s) return kFail;
        // The order is slit, hole, then the gratings, so grating i sits at index 2 + i;
        // SetSpectroConfigParam unpacks it the same way.
        s->offsets = {Offset[kSlit],    Offset[kHole],    OffsetSpectro[0],
                      OffsetSpectro[1], OffsetSpectro[2], OffsetSpectro[3]};
        s->scales = {Koef[kSlit],    Koef[kHole],    KoefSpectro[0],
                     KoefSpectro[1], KoefSpectro[2], KoefSpectro[3]};
        s->addresses = {Address[kSpectro], Address[kSlit], Address[kHole]};
        s->speeds = {Speed[kSpectro], Speed[kSlit], Speed[kHole]};
        s->accelerations = {Acceleration[kSpectro], Acceleration[kSlit], Acceleration[kHole]};
        for (int i = 0; i < kGratings; ++i) {
            s->diodes[i] = Truncated(Diode[i]);
            s->gratings[i] = Truncated(Gratings[i]);
            // Zero stands when the spectrometer has no OptMode array or a shorter one.
            s->optModes[i] = 0;
        }
        s->presents = {Present[kSlit], Present[kHole]};
        // Just bit 0 of an element is handed out: an element of 5 reads as 1.
        if (auto* opt = SpectrometerArray<std::uint32_t>("OptMode", PARAM_UINT32))
            for (std::size_t i = 0; i < 4 && i < opt->size(); ++i)
                s->optModes[i] = static_cast<std::int32_t>((*opt)[i] & 1);
        Trace("\\GetSpectroConfigParam");
        return kOk;
    } catch (...) {
        return Fault("GetSpectroConfigParam");
    }
}

HResult CHalcyonController::SetSpectroConfigParam(const SpectroSettings& s) {
    try {
        Trace("/SetSpectroConfigParam");
        if (Failed(CheckSpectroSettings(s))) {
            Trace("\\SetSpectroConfigParam");
            return kFail;
        }
        Offset[kSlit] = s.offsets[0];
        Offset[kHole] = s.offsets[1];
        Koef[kSlit] = s.scales[0];
        Koef[kHole] = s.scales[1];
        for (int i = 0; i < kGratings; ++i) {
            OffsetSpectro[i] = s.offsets[2 + i];
            KoefSpectro[i] = s.scales[2 + i];
            Diode[i] = s.diodes[i];
            Gratings[i] = s.gratings[i];
        }
        // Same order as the addresses, speeds and accelerations filled by GetSpectroConfigParam;
        // changing one side alone would swap channels.
        const int channels[3] = {kSpectro, kSlit, kHole};
        for (int i = 0; i < 3; ++i) {
            Address[channels[i]] = s.addresses[i];
            Speed[channels[i]] = s.speeds[i];
            Acceleration[channels[i]] = s.accelerations[i];
        }
        Present[kSlit] = s.presents[0];
        Present[kHole] = s.presents[1];
        if (auto* opt = SpectrometerArray<std::uint32_t>("OptMode", PARAM_UINT32)) {
            // New elements start at 0. Below, bit 0 is replaced and the other bits are kept, so 5
            // with mode 0 becomes 4.
            if (opt->size() < 4) opt->resize(4, 0);
            for (std::size_t i = 0; i < 4; ++i)
                (*opt)[i] = ((*opt)[i] & ~1u) | static_cast<std::uint32_t>(s.optModes[i] & 1);
        }
        Trace("\\SetSpectroConfigParam");
        return kOk;
    } catch (...) {
        return Fault("SetSpectroConfigParam");
    }
}

HResult CHalcyonController::GetGratingConfigParam(GratingSettings* s) {
    try {
        Trace("/GetGratingConfigParam");
        if (!s) return kFail;
        for (int i = 0; i < kGratings; ++i) {
            s->gratings[i] = Truncated(Gratings[i]);
            s->eAngles[i] = EAngles[i];
        }
        s->turretAddress = Address[kTurret];
        // Angles and focals get no default here: where an array is missing or has fewer than four
        // elements, the caller's values stay in the struct.
        if (auto* a = SpectrometerArray<double>("Angle", PARAM_DOUBLE))
            for (std::size_t i = 0; i < 4 && i < a->size(); ++i)
                s->angles[i] = (*a)[i];
        if (auto* f = SpectrometerArray<double>("Focal", PARAM_DOUBLE))
            for (std::size_t i = 0; i < 4 && i < f->size(); ++i)
                s->focals[i] = (*f)[i];
        // The array is fetched just to see that it exists; the value comes from the controller's
        // CenterPixel.
        if (SpectrometerArray<double>("Grating", PARAM_DOUBLE)) s->centerPixels = CenterPixel;
        Trace("\\GetGratingConfigParam");
        return kOk;
    } catch (...) {
        return Fault("GetGratingConfigParam");
    }
}

HResult CHalcyonController::SetGratingConfigParam(const GratingSettings& s) {
    try {
        Trace("/SetGratingConfigParam");
        if (Failed(CheckGratingSettings(s))) {
            Trace("\\SetGratingConfigParam");
            return kFail;
        }
        for (int i = 0; i < kGratings; ++i) {
            // The cast turns a negative number into a huge one, so a single comparison admits 0 to
            // 47999; for -1 or 48000 the controller keeps its former grating.
            if (static_cast<std::uint32_t>(s.gratings[i]) < 48000) Gratings[i] = s.gratings[i];
            EAngles[i] = s.eAngles[i];
        }
        Address[kTurret] = s.turretAddress;
        // Fills the first four elements, converting to double, and grows a shorter array first.
        // Elements past the fourth stay, and a null array is skipped.
        auto put = [](std::vector<double>* v, const auto& values) {
            if (!v) return;
            if (v->size() < 4) v->resize(4, 0.0);
            for (std::size_t i = 0; i < 4; ++i)
                (*v)[i] = static_cast<double>(values[i]);
        };
        put(SpectrometerArray<double>("Grating", PARAM_DOUBLE), s.gratings);
        put(SpectrometerArray<double>("Focal", PARAM_DOUBLE), s.focals);
        put(SpectrometerArray<double>("Angle", PARAM_DOUBLE), s.angles);
        // The conversion reads the angles again at its next use.
        SpectroAngles.clear();
        Trace("\\SetGratingConfigParam");
        return kOk;
    } catch (...) {
        return Fault("SetGratingConfigParam");
    }
}

} // namespace qor::halcyon
