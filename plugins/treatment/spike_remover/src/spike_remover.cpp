// QorSpikeRemover: "Corrector.Spike" repairs bad pixels and removes spikes of every acquired
// spectrum; "Commander.Spike" reloads its settings from the service menu.
#include "spike_remover.h"

#include <algorithm>
#include <cstdio>

#include "qor/os/text.h"
#include "qor/services/spectrometer.h"

namespace qor::spike {

namespace {
IHostKernel* K() {
    return sdk::Kernel();
}

// "BadPixelRow" and the key "A" give "BadPixelRow_A". The dialog builds the same form by hand when
// it stores the table, so the separator must match there.
std::string Keyed(const char* name, const std::string& key) {
    return std::string(name) + "_" + key;
}
} // namespace

// A failed call or a null result at any of the three steps ends in an empty string, which the
// callers take as "no table of its own".
std::string ActiveDetectorTitle() {
    IQorObject* spectrometer = nullptr;
    if (Failed(K()->LookupObject("Spectrometer", nullptr, nullptr, &spectrometer, nullptr, nullptr)) ||
        !spectrometer)
        return {};
    IQorObject* detector = nullptr;
    if (Failed(static_cast<IQorSpectrometer*>(spectrometer)
                   ->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) ||
        !detector)
        return {};
    const char* title = nullptr;
    if (Failed(K()->GetObjectInfo(detector, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr)) ||
        !title)
        return {};
    return title;
}

// Hands the host the addresses of the arrays and the counter under the names and types that
// SpikePainter::Draw asks for; a change here has to be made there too.
SpikeCorrector::SpikeCorrector() {
    const std::uint32_t hidden = PARAM_CONFIG_INI | PARAM_NO_INI;
    K()->RegisterParam(this, "SpikesX", spikesX.data(), PARAM_UINT32 | hidden, treatment::kSpikeSlots);
    K()->RegisterParam(this, "SpikesY", spikesY.data(), PARAM_DOUBLE | hidden, treatment::kSpikeSlots);
    K()->RegisterParam(this, "BadPixelIntensity", badPixelIntensity.data(), PARAM_DOUBLE | hidden,
                       treatment::kSpikeSlots);
    K()->RegisterParam(this, "NbSpikes", &nbSpikes, PARAM_UINT32 | hidden, 1);
}

void SpikeCorrector::Read(const char* name, std::uint32_t* values, std::int32_t count) {
    K()->ReadIni(this, name, values, PARAM_UINT32, count, nullptr, nullptr);
}

// Height, width and the two show flags have one entry for all detectors; only the rows and their
// active flags are kept per detector.
void SpikeCorrector::LoadDetector(const std::string& key) {
    Read("SpikeHeight", &settings.height, 1);
    Read("SpikeWidth", &settings.width, 1);
    // Cleared before the keyed reads, so that a detector without a title gets an empty table and
    // not the rows of the one before it.
    settings.badRow.fill(0);
    settings.active.fill(0);
    spikesX.fill(0);
    spikesY.fill(0);
    // Without a detector title the table has no key of its own: nothing is read.
    if (!key.empty()) {
        Read(Keyed("BadPixelRow", key).c_str(), settings.badRow.data(), treatment::kSpikeSlots);
        Read(Keyed("ActiveBadPixel", key).c_str(), settings.active.data(), treatment::kSpikeSlots);
    }
    Read("ShowBadPixels", &showBadPixels, 1);
    Read("ShowSpikes", &showSpikes, 1);
}

void SpikeCorrector::Reload() {
    LoadDetector(ActiveDetectorTitle());
    // The zone that Correct stored last, not a value per detector. The dialog takes its binning
    // from here when it turns a cursor position into a pixel.
    Read("DetectorLim", detectorLim.data(), 4);
}

namespace {
// Both pointers stay null until the window library sets them, so the corrector builds and runs
// without it. The callers test for null first.
struct DialogHooks {
    void (*open)(SpikeCorrector&) = nullptr;
    void (*forget)(SpikeCorrector&) = nullptr;
};
DialogHooks& Hooks() {
    // Built on first use, so the hooks can be set whatever the order in which static objects are
    // initialised.
    static DialogHooks hooks;
    return hooks;
}
} // namespace

void SetSpikeDialogOpener(void (*open)(SpikeCorrector& corrector),
                          void (*forget)(SpikeCorrector& corrector)) {
    Hooks() = {open, forget};
}

SpikeCorrector::~SpikeCorrector() {
    // The dialogs hold a reference to this corrector. They are closed here, while its members
    // still exist.
    if (Hooks().forget) Hooks().forget(*this);
}

HResult SpikeCorrector::Properties(WindowHandle, std::int32_t mode, void**) {
    // Comes before the dialog opens, because the dialog copies the settings into its own fields
    // when it starts. A mode other than 0 stops after the reload.
    Reload();
    if (mode == 0 && Hooks().open) Hooks().open(*this);
    return kOk;
}

// Follows the detector and the zone, lets CorrectSpectrum change the values in place and publishes
// its record for the painter. It returns kOk even when the correction fails, so errors show only
// through ReportError.
HResult SpikeCorrector::Correct(IQorObject*, std::uint32_t options, double* values, std::int32_t count,
                                IQorObject* detector, void* zonePtr) {
    try {
        const char* title = nullptr;
        if (detector)
            K()->GetObjectInfo(detector, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        const std::string t = title ? title : "";
        // The ini is read when the title changes, not for each spectrum. Edits made in the dialog
        // still take effect, because Apply writes straight into settings.
        if (!os::IEquals(t, detectorKey)) {
            detectorKey = t;
            LoadDetector(detectorKey);
        }
        if (zonePtr) {
            const auto* z = static_cast<const std::uint32_t*>(zonePtr);
            if (z[0] != 0 || z[1] != detectorLim[1] || z[2] != detectorLim[2] || z[3] != detectorLim[3]) {
                std::copy(z, z + 4, detectorLim.begin());
                // The painter and Reload take the zone from the ini, so it has to be stored and
                // not only kept in this object.
                K()->WriteIni(this, "DetectorLim", detectorLim.data(), PARAM_UINT32, 4, nullptr, nullptr);
            }
        }
        // Reset before the early return, so that a call without values does not leave the count of
        // the previous spectrum on show.
        nbSpikes = 0;
        if (!values || count <= 0) return kOk;
        const treatment::SpikeZone zone{detectorLim[0], detectorLim[1], detectorLim[2], detectorLim[3]};
        treatment::SpikeRecord record;
        // The record starts from the published arrays, so slots that CorrectSpectrum does not
        // touch keep their values when it is copied back below.
        record.x = spikesX;
        record.y = spikesY;
        record.badIntensity = badPixelIntensity;
        const auto status = treatment::CorrectSpectrum(
            settings, options, values, static_cast<std::size_t>(count), zone, record, scratch_, marks_);
        badPixelIntensity = record.badIntensity;
        spikesX = record.x;
        spikesY = record.y;
        nbSpikes = record.count;
        if (status == treatment::SpikeStatus::ZeroBinning) {
            // Once, in the status bar: the acquisition loop goes on without a box per spectrum.
            if (!reported_) {
                reported_ = true;
                K()->ReportError(this, 0, "Spike Corrector error: PreTreatData (the zone's binning is 0)",
                                 nullptr, nullptr, 0);
            }
        } else {
            // A good spectrum arms the report again: zero binning on spectra 1 to 50, a good one,
            // then zero binning once more gives two messages, not one and not fifty-one.
            reported_ = false;
        }
        if (record.nonFinite > 0) {
            if (!reportedNonFinite_) {
                reportedNonFinite_ = true;
                K()->ReportError(this, 0,
                                 "Spike Corrector: %u values that are not numbers were left out of the "
                                 "spike removal.",
                                 static_cast<unsigned>(record.nonFinite), nullptr, 0);
            }
        } else {
            reportedNonFinite_ = false;
        }
    } catch (const std::exception&) {
        // Shares its flag with the zero-binning report, so an exception that follows such a report
        // directly stays silent. Catching here also keeps exceptions from reaching the caller of
        // Correct.
        if (!reported_) {
            reported_ = true;
            K()->ReportError(this, 0, "Spike Corrector error: PreTreatData", nullptr, nullptr, 0);
        }
    }
    return kOk;
}

HResult SpikeCommander::OnCommand(std::int32_t command, const char**) {
    if (command != 1) return kOk;
    IQorObject* corrector = nullptr;
    // Mode 0 asks Properties for the dialog as well as the reload. Without a corrector the command
    // does nothing and still returns kOk.
    if (Succeeded(K()->FindObject("Corrector.Spike", nullptr, &corrector, nullptr, nullptr)) && corrector)
        corrector->Properties(nullptr, 0, nullptr);
    return kOk;
}

} // namespace qor::spike
