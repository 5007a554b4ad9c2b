// The objects of QorSpikeRemover.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "qor/kinds.h"
#include "qor/sdk/object_base.h"
#include "qor/treatment/spike.h"

namespace qor::spike {

class SpikeCorrector : public sdk::ObjectBase<IQorCorrector> {
public:
    SpikeCorrector();
    ~SpikeCorrector() override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult Correct(IQorObject* recorder, std::uint32_t mode, double* values, std::int32_t count,
                    IQorObject* detector, void* zone) override;

    // Reads the stored settings and the table of the active detector (the dialog's view).
    void Reload();
    // Reads the settings and the table stored for detector `key`.
    void LoadDetector(const std::string& key);

    std::array<std::uint32_t, treatment::kSpikeSlots> spikesX{};
    std::array<double, treatment::kSpikeSlots> spikesY{};
    std::array<double, treatment::kSpikeSlots> badPixelIntensity{};
    std::uint32_t nbSpikes = 0;
    treatment::SpikeSettings settings;
    std::array<std::uint32_t, 4> detectorLim{1, 1, 1, 1};
    std::uint32_t showBadPixels = 0;
    std::uint32_t showSpikes = 0;
    std::string detectorKey;

private:
    void Read(const char* name, std::uint32_t* values, std::int32_t count);
    std::vector<double> scratch_;
    std::vector<std::uint8_t> marks_;
    bool reported_ = false;
    bool reportedNonFinite_ = false;
};

// The options dialog's side, installed by the window library: opens a new dialog over the corrector.
// `forget` closes the dialogs of a corrector that goes.
void SetSpikeDialogOpener(void (*open)(SpikeCorrector& corrector), void (*forget)(SpikeCorrector& corrector));

// The title of the active detector ("Spectrometer"), empty when there is none.
std::string ActiveDetectorTitle();

class SpikeCommander : public sdk::CommanderBase {
public:
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t, ICmdUi*, std::int32_t*) override { return kOk; }
};

} // namespace qor::spike
