// The objects of QorBaseline.
#pragma once

#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/kinds.h"
#include "qor/sdk/object_base.h"
#include "qor/treatment/baseline_fit.h"
#include "qor/treatment/kinds.h"

namespace qor::baseline {

// The kernel of this module, and a data object as the data matrix it is.
inline IHostKernel* K() {
    return sdk::Kernel();
}
inline IQorDataMatrix* Matrix(IQorObject* data) {
    return static_cast<IQorDataMatrix*>(data);
}

// Dimensions of a data object (0 when it has none).
std::int32_t Dimensions(IQorObject* data, const std::int32_t** sizes = nullptr);

// IQorBaseline has a Touch slot of its own, so the object carries the IQorObject defaults itself.
class BaselineObject : public IQorBaseline {
public:
    BaselineObject();
    BaselineObject(const BaselineObject&) = delete;
    BaselineObject& operator=(const BaselineObject&) = delete;
    HResult Release() override {
        delete this;
        return kOk;
    }
    HResult Serialize(os::Archive* archive) override;
    HResult Reset() override { return kOk; }
    HResult Terminate() override { return kOk; }
    HResult Properties(WindowHandle, std::int32_t, void**) override { return kOk; }
    HResult Update(const char*, void*, void*) override { return kOk; }
    HResult QueryInfo(InfoBlock** info, ModuleInstance* module, std::int32_t* word4, std::int32_t* word5,
                      std::int32_t* word6) override;
    HResult Init() override { return kOk; }
    HResult GetParams(std::int32_t* type, std::int32_t* attach, std::int32_t* degree) override;
    HResult SetParams(const std::int32_t* type, const std::int32_t* attach,
                      const std::int32_t* degree) override;
    HResult Evaluate(std::int32_t index, std::int32_t flags, double x, double* y, const float* values,
                     std::int32_t count, IQorObject* data) override;
    HResult GetFormula(const char** text) override;
    HResult Touch() override {
        ++info_.words[0];
        return kOk;
    }
    HResult GetPoint(std::int32_t index, double* x, double* y, IQorObject* data) override;
    HResult GetPoints(float** points, std::int32_t* count) override;
    HResult SetPoints(const float* points, std::int32_t count) override;
    HResult GetFitVariables(double** coefs, std::int32_t* ncoef, IQorObject* data, std::int32_t index,
                            const float* values, std::int32_t count, double** lower, double** upper) override;
    HResult SetCoefficients(const double* coefs, std::int32_t count, IQorObject* data, std::int32_t index,
                            const float* values, std::int32_t valueCount) override;
    HResult AddPoint(double x, double y) override;

private:
    // Number of coefficients of the object's own fits: Degree + 1, at most 20.
    int Coefficients() const;
    void SetRangeFrom(IQorObject* data);
    bool LoadStored(IQorObject* data, std::int32_t index);
    treatment::PointValue PointValues(IQorObject* data, const float* values, std::int32_t count);

    InfoBlock info_{};
    std::string formula_;
    std::int32_t type_ = 1, attach_ = 0, degree_ = 2;
    std::vector<float> points_;
    std::vector<double> limits_;
    treatment::BaselineFit fit_;
    bool fitted_ = false; // the coefficients in use belong to the current points
};

class BaselineCommander;

// The dialog's side, installed by the window library: open (or show) the dialog of a commander,
// refresh it from the active data and update its controls (idle), forget a commander that goes.
struct BaselineDialogHooks {
    void (*open)(BaselineCommander& commander) = nullptr;
    void (*idle)(BaselineCommander& commander, bool refresh) = nullptr;
    void (*forget)(BaselineCommander& commander) = nullptr;
};
void SetBaselineDialogHooks(const BaselineDialogHooks& hooks);

class BaselineCommander : public sdk::CommanderBase {
public:
    BaselineCommander();
    ~BaselineCommander() override;
    HResult Notify(IQorObject* data, std::int32_t function, Word) override;
    HResult ApplyTreatment(void* values, std::int32_t count, Word index, Word, Word, IQorObject* data,
                           std::int32_t function) override;
    HResult GetTreatmentText(Word data, Word function, Word, Word, Word, const char** operation,
                             const char** params) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    // The dialog's Clear, Copy and Paste on a data object.
    HResult Clear(IQorObject* data);
    HResult Copy(IQorObject* data);
    HResult Paste(IQorObject* data);
    // The copied baseline when it still exists.
    IQorObject* Copied();

    void* dialog = nullptr; // the dialog while it is open (the window library's)

    std::uint32_t degree = 2, type = 0, attach = 0;
    Record16 pen{};

private:
    HResult ApplyCurve(float* values, std::int32_t count, std::int32_t index, IQorObject* data,
                       bool subtract);

    treatment::AutoBaselineState auto_;
    std::string operation_, params_, text_;
    // Values of the data object being treated that are not numbers: left out of the automatic
    // baseline, left as they were by the subtraction; said in its history row.
    std::size_t nonFinite_ = 0;
    std::int32_t copiedId_ = 0;
    std::int32_t lastBaselineId_ = -1, lastBaselineRevision_ = -1, lastRevision_ = -1;
};

class BaselineOperator : public sdk::ObjectBase<IQorOperator> {
public:
    HResult Notify(IQorObject*, std::int32_t, Word) override { return kOk; }
    HResult ApplyTreatment(float* values, std::int32_t count, std::int32_t* index, IQorObject* source,
                           std::int32_t flag, IQorObject* target, Word extra) override;
    HResult GetTreatmentText(Word, Word, const char**, const char**) override { return kOk; }
    HResult EndTreatment(Word) override { return kOk; }
};

class BaselineModifier : public sdk::ObjectBase<IQorModifier> {
public:
    HResult ConvertUnits(const char* kind, Word zero, const char* fromUnit, const char* toUnit,
                         std::int32_t axisIndex, IQorObject* data, IQorObject* converter) override;
};

} // namespace qor::baseline
