// "Commander.Math": constants, formulas and the combination of spectral windows as treatments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::math {

// Functions of the treatment runner.
enum MathFunction : std::int32_t { kConstAdd = 0, kConstMul = 1, kFunc1 = 2, kFunc2 = 3, kMerge = 4 };

// Longest formula the module hands to the Parser (the Parser bounds nesting depth itself).
inline constexpr std::size_t kMaxFormula = 4096;

class MathCommander;

// The window side (the "Math" dialog and "Select Y "), installed by the window library.
struct MathDialogHooks {
    void (*open)(MathCommander& commander) = nullptr;
    void (*forget)(MathCommander& commander) = nullptr;
    // Idle: the dialog updates its controls (UpdateDialogControls with its window).
    void (*idle)(MathCommander& commander) = nullptr;
    // Asks the user for the object that gives "y" among the titles; the chosen index, or -1 for
    // Cancel. `preselected` is the row selected when the box opens.
    std::int32_t (*selectY)(MathCommander& commander, const std::vector<std::string>& titles,
                            std::int32_t preselected) = nullptr;
};
void SetMathDialogHooks(const MathDialogHooks& hooks);

class MathCommander : public sdk::CommanderBase {
public:
    MathCommander();
    ~MathCommander() override;
    HResult Notify(IQorObject* data, std::int32_t function, Word) override;
    HResult ApplyTreatment(void* values, std::int32_t count, Word index, Word, Word, IQorObject* data,
                           std::int32_t function) override;
    HResult GetTreatmentText(Word data, Word function, Word, Word, Word, const char** operation,
                             const char** params) override;
    HResult EndTreatment(Word) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult GetTreatment(const char* name, std::int32_t* function, IQorObject* sink) override;

    // Starts function 0..3 on the active data (the dialog's Go buttons).
    HResult RunTreatment(std::int32_t function);
    // Joins the data objects of the active area into one (the dialog's Combine).
    HResult Combine();
    // True while a combination runs (a second one is refused).
    bool Combining() const { return temporaryId_ != 0; }
    // Checks a formula as the dialog does: compiles, names only x, y, a, b, c, d, not too long.
    bool CheckFormula(const std::string& formula, std::string* error = nullptr);

    std::uint32_t option = 0;
    float constMath[2] = {0.0f, 1.0f};
    std::uint32_t secondData = 0;
    std::string func, formule = "x*x", secFormule = "x+y";
    void* dialog = nullptr; // the open "Math" dialog (the window library's)

private:
    HResult PrepareFormula(std::int32_t function, IQorObject* data);
    HResult ApplyFormula(float* values, std::int32_t count, IQorObject* data, std::int32_t index);
    HResult MergeSpectrum(float* values, std::int32_t count, IQorObject* data, std::int32_t index);

    HResult prepared_ = kOk;    // what Notify found (its result does not stop the runner)
    std::size_t nonFinite_ = 0; // values that are not numbers, left as they were this run
    std::int32_t temporaryId_ = 0, areaId_ = 0;
    bool combineShown_ = false;
    std::string operation_, params_, formula_;
    IQorObject* second_ = nullptr;
    std::int32_t secondId_ = 0;
};

} // namespace qor::math
