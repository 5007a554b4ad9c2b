// "Controller.Halcyon": the detection path of the configurations over the kernel's spectrometer
// (the main detector or the second one, the PMT acquisition's commands); the configurations
// themselves are the core's.
#include "halcyon.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/message.h"

namespace qor::halcyon {

namespace {
// Keeps the detector chosen in the spectrometer and the instrument's configuration in step, in
// both directions. SelectDetector switches the spectrometer to the main or the second detector
// when a configuration asks for it; DetectorFollowUp reads which detector is active, writes the
// matching centre pixel and inversion into the spectrometer's arrays and runs the configuration
// that belongs to it. DetectorState remembers the outcome between calls: -1 not yet probed, 0
// main, 1 second or PMT, 2 no second detector. inFollowUp_ stops the follow-up from entering
// itself.
IHostKernel* DetectionK() {
    return sdk::Kernel();
}
} // namespace

// The second detector when the spectrometer has one, else the one the PMT acquisition's command
// makes; failing both, the main detector again, and the switch failed.
HResult CHalcyonController::SelectDetector(bool pmt) {
    IHostKernel* k = DetectionK();
    IQorObject* object = nullptr;
    if (!k) return kFail;
    if (const HResult found = k->FindObject("Spectrometer", nullptr, &object, nullptr, nullptr);
        Failed(found))
        return found;
    if (!object) return kFail;
    auto* spectrometer = static_cast<IQorSpectrometer*>(object);
    // A missing commander is passed over silently. Whether the command had an effect is found out
    // afterwards by asking the spectrometer for its detector.
    auto pmtCommand = [&](std::int32_t command) {
        IQorObject* commander = nullptr;
        if (Succeeded(k->FindObject("Commander.PMTAcquisition", nullptr, &commander, nullptr, nullptr)) &&
            commander)
            static_cast<IQorCommander*>(commander)->OnCommand(command, nullptr);
    };
    if (!pmt) {
        pmtCommand(2);
        return spectrometer->SetDetector("MAIN", nullptr, 0, 0);
    }
    IQorObject* detector = nullptr;
    // Accepting the name is not enough: the detector must also be obtainable from the spectrometer
    // before the switch counts as done. Otherwise the PMT command is tried next.
    if (Succeeded(spectrometer->SetDetector("SECOND", nullptr, 0, 0)) &&
        Succeeded(spectrometer->GetDetector(&detector, nullptr, nullptr, 0, nullptr)))
        return kOk;
    pmtCommand(1);
    if (Succeeded(spectrometer->GetDetector(&detector, nullptr, nullptr, 0, nullptr))) return kOk;
    pmtCommand(2);
    // Back on the main detector: the detection path asked for is not there.
    if (const HResult back = spectrometer->SetDetector("MAIN", nullptr, 0, 0); Failed(back)) return back;
    return kFail;
}

void CHalcyonController::DetectorFollowUp() {
    IHostKernel* k = DetectionK();
    IQorObject* object = nullptr;
    if (inFollowUp_ || !k || Failed(k->FindObject("Spectrometer", nullptr, &object, nullptr, nullptr)) ||
        !object)
        return;
    // RunConfiguration below may switch the detector and so lead back here. The guard clears the
    // flag on each way out, early returns and exceptions included; without it one such exit would
    // block later follow-ups.
    inFollowUp_ = true;
    struct Guard {
        bool& f;
        ~Guard() { f = false; }
    } guard{inFollowUp_};
    auto* spectrometer = static_cast<IQorSpectrometer*>(object);
    auto detectorName = [&](std::string* name) {
        IQorObject* detector = nullptr;
        const char* text = nullptr;
        const HResult r = spectrometer->GetDetector(&detector, nullptr, nullptr, 0, &text);
        if (name) *name = text ? text : "";
        return Succeeded(r);
    };
    std::string active;
    detectorName(&active);
    const std::size_t x = os::IEquals(active, "SECOND") ? 1 : 0;
    auto ints = [&](const char* name) -> std::vector<std::uint32_t>* {
        void* p = nullptr;
        if (Failed(k->GetParam(object, name, &p, PARAM_UINT32 | PARAM_ARRAY, nullptr, nullptr, 0)))
            return nullptr;
        return static_cast<std::vector<std::uint32_t>*>(p);
    };
    if (auto* center = ints("Center")) {
        // Grown when too short, never cut, so the loop stays in bounds: for the second detector x
        // is 1, the last index is 5 and the size at least 6.
        if (center->size() < 2 * x + 4) center->resize(2 * x + 4, 0);
        for (std::size_t i = 2 * x; i < 2 * x + 4; ++i)
            (*center)[i] = static_cast<std::uint32_t>(CenterPixel[x]);
    }
    if (auto* opt = ints("OptMode")) {
        if (opt->size() < 2 * x + 4) opt->resize(2 * x + 4, 0);
        // Replaces only the lowest bit and keeps the other mode bits: 6 with an inversion of 1
        // becomes 7, and 7 with 0 becomes 6.
        for (std::size_t i = 2 * x; i < 2 * x + 4; ++i)
            (*opt)[i] = ((*opt)[i] & ~1u) + static_cast<std::uint32_t>(InvSpectrum[x] & 1);
    }
    // First call only: tries whether a second detector can be had, directly or after the PMT
    // command. If one answers, the state stays -1, so one of the branches at the end runs its
    // configuration even though nothing has changed.
    if (DetectorState == -1) {
        auto pmtCommand = [&](std::int32_t command) {
            IQorObject* commander = nullptr;
            if (Succeeded(k->FindObject("Commander.PMTAcquisition", nullptr, &commander, nullptr, nullptr)) &&
                commander)
                static_cast<IQorCommander*>(commander)->OnCommand(command, nullptr);
        };
        spectrometer->SetDetector("SECOND", nullptr, 0, 0);
        bool second = detectorName(nullptr);
        if (!second) {
            pmtCommand(1);
            second = detectorName(nullptr);
        }
        if (!second) {
            pmtCommand(2);
            spectrometer->SetDetector("MAIN", nullptr, 0, 0);
            DetectorState = 2;
        }
        // Back to the detector in use (the main one when none answered).
        spectrometer->SetDetector(active.empty() ? "MAIN" : active.c_str(), nullptr, 0, 0);
        if (!second) return;
    }
    if (DetectorState == 2) return;
    if ((os::IEquals(active, "PMT") || os::IEquals(active, "SECOND")) && DetectorState != 1) {
        // Stored before the configuration runs, so a later follow-up with the same detector does
        // not run it again.
        DetectorState = 1;
        RunConfiguration(25);
    } else if (os::IEquals(active, "MAIN") && DetectorState != 0) {
        DetectorState = 0;
        RunConfiguration(24);
    }
}

} // namespace qor::halcyon
