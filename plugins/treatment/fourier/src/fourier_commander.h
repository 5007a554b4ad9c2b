// "Commander.Fourier": filters spectra in the frequency domain. Opening the dialog transforms
// the active data (kept as the "ReIm" data object) and then replaces the data by the inverse
// transform of its low frequencies, weighted; each change of the limit or the modes filters
// again from the kept transform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/kinds.h"
#include "qor/sdk/object_base.h"
#include "qor/treatment/fourier.h"

namespace qor::fourier {

class FourierCommander;

// The dialog's side, installed by the window library.
struct FourierDialogHooks {
    void (*open)(FourierCommander& commander) = nullptr;
    void (*reload)(FourierCommander& commander) = nullptr; // the dialog shows the values again
    void (*forget)(FourierCommander& commander) = nullptr;
};
void SetFourierDialogHooks(const FourierDialogHooks& hooks);

class FourierCommander : public sdk::CommanderBase {
public:
    enum RunState : std::int32_t { kForward = 0, kInverse = 1, kDone = 2, kNone = 3 };

    FourierCommander();
    ~FourierCommander() override;
    HResult Notify(IQorObject*, std::int32_t, Word) override;
    HResult ApplyTreatment(void* values, std::int32_t count, Word index, Word, Word, IQorObject* data,
                           std::int32_t function) override;
    HResult GetTreatmentText(Word data, Word function, Word, Word, Word, const char** operation,
                             const char** params) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

    // The dialog's actions: a mode changed or "Go" (filter again), "Cancel" (the data as before
    // the transform), and the window closing (the transform goes).
    void FilterAgain(bool movePointer);
    void Cancel();
    void Closed();
    // Starts the forward (0) or inverse (1) run; nothing without an open dialog.
    HResult RunFourier(std::int32_t mode);
    IQorObject* Transform();

    double fourLimit = 100.0;
    std::int32_t fourMode[2] = {0, 0};
    void* dialog = nullptr;     // the open dialog (the window library's)
    IQorObject* area = nullptr; // the area "Forier" inside it
    std::int32_t runState = kDone, lastRunState = kNone;

private:
    IQorObject* reIm_[1] = {nullptr};
    bool reImRegistered_ = false;
    std::int32_t transformId_ = 0, sourceId_ = 0, snapshot_ = 0;
    std::int32_t sourceChanges_ = 0; // the source's modified mark when the transform began
    bool limitChanged_ = false;
    std::uint32_t nextInverse_ = 0;
    std::int32_t counter_ = 0;
    std::uint64_t nonFinite_ = 0; // values of the inverse run left as they were (NaN, infinities)
    treatment::FourierTables tables_;
    std::vector<float> re_, im_;
    std::string params_;
};

} // namespace qor::fourier
