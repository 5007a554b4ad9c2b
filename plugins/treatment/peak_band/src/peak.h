// The objects of QorPeakBand.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "qor/data/parser.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/kinds.h"
#include "qor/sdk/object_base.h"
#include "qor/treatment/kinds.h"

namespace qor::peak {

// The kernel of this module, and a data object as the data matrix it is.
inline IHostKernel* K() {
    return sdk::Kernel();
}
inline IQorDataMatrix* Matrix(IQorObject* data) {
    return static_cast<IQorDataMatrix*>(data);
}

// Treatment functions of "Commander.Peak".
enum PeakFunction : std::int32_t { kSearch = 0, kApprox = 1, kFit = 2, kConv = 3, kNothing = 4, kExport = 5 };
// Options bits of "Param"[4].
inline constexpr std::uint32_t kOptionBaseline = 0x1;
inline constexpr std::uint32_t kOptionArea = 0x2;

// The parameters of a formula as the Parser lists them, "y" left out (it is the measured value).
struct Formula {
    std::string text;
    std::vector<std::string> names;
    std::vector<const char*> pointers; // into names, for the Parser's calls
    bool band = false;                 // "Gauss()", "Loren()" or "GaussLoren()"
    bool Parse(IQorParser* parser, const std::string& formula);
};

// Axis position of point i of the spectral axis (float, as the data gives it).
double AxisValue(IQorObject* data, std::int64_t i);

class PeakCommander;

// Sum of squared residuals of the model (all used bands, plus the baseline polynomial when it
// takes part), its gradient and curvature, for the optimizer.
class PeakFitFunction : public IQorFitFunction {
public:
    HResult Value(double* out, const float* values, std::uint32_t flags) override;
    HResult Gradient(double* out, Word, std::int32_t a) override;
    HResult Curvature(double* out, Word, std::int32_t a, std::int32_t b) override;
    virtual ~PeakFitFunction() = default;

    std::vector<float> x, model, derivatives;
    std::string baselineFormula;
    const float* y = nullptr;
    IQorTable* table = nullptr;
    IQorParser* parser = nullptr;
    IQorObject* data = nullptr;
    std::uint32_t npoints = 0, step = 1, start = 0, end = 0;

    // Forgets the compiled formulas (a new fit: other data, other axis).
    void Reset() { compiled_.clear(); }

private:
    struct Compiled {
        data::Formula formula;
        bool ok = false;
        std::vector<int> param; // variable of each parameter the Parser lists
        int xVar = -1, yVar = -1;
        std::vector<double> vars, grad;
    };
    Compiled& Compile(const std::string& text);
    void EvaluateModel(const float* values, std::uint32_t flags);
    std::map<std::string, Compiled> compiled_;
    std::vector<std::uint32_t> spanFrom_, spanTo_; // per variable: the points where it counts
    std::vector<double> params_;
};

// The panel's side, installed by the window library: open the panel, update it in the idle step,
// close it when its commander goes.
struct PeakDialogHooks {
    void (*open)(PeakCommander& commander) = nullptr;
    void (*idle)(PeakCommander& commander) = nullptr;
    void (*forget)(PeakCommander& commander) = nullptr;
};
void SetPeakDialogHooks(const PeakDialogHooks& hooks);

class PeakCommander : public sdk::CommanderBase {
public:
    PeakCommander();
    ~PeakCommander() override;
    HResult Notify(IQorObject* data, std::int32_t function, Word) override;
    HResult ApplyTreatment(void* values, std::int32_t count, Word index, Word, Word, IQorObject* data,
                           std::int32_t function) override;
    HResult GetTreatmentText(Word data, Word function, Word, Word, Word, const char** operation,
                             const char** params) override;
    HResult EndTreatment(Word) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult GetTreatment(const char* name, std::int32_t* function, IQorObject* sink) override;
    HResult Exec(const char* command, Word first, Word second, Word third) override;

    HResult AddPeakAt(IQorObject* data, IQorTable* table, double x, double y);
    HResult EvaluateVarInit(const std::string& name, IQorParser* parser, float* value, double x, double y);
    HResult EvaluateVarLimits(const std::string& name, IQorParser* parser, float* lower, float* upper,
                              float value, const float* values, std::int32_t count, IQorObject* data);

    HResult PeakSearch(const float* y, std::int32_t n, IQorTable* table, IQorObject* data);
    // With a band (the band data of a spectral image), the parameters of spectrum `index` come
    // from its band vector and the results go there.
    HResult ApproximatePeaks(std::int32_t index, const float* y, std::int32_t n, IQorTable* table,
                             IQorObject* data, IQorObject* band, bool heightUpdate);
    // `vector`: the band vector the caller holds and writes back itself (null: read from the band
    // and written back here).
    HResult ComputeAreas(IQorTable* table, IQorObject* data, std::int32_t row, const float* values,
                         std::int32_t count, IQorObject* band, std::int32_t index, bool toTable,
                         std::vector<float>* vector = nullptr);
    HResult ApplyBands(std::int32_t index, float* values, std::int32_t count, IQorTable* table,
                       IQorObject* data, std::int32_t function);
    HResult FitStep(float* values, std::int32_t count, std::int32_t* index, IQorTable* table,
                    IQorObject* data, IQorBaseline* baseline, IQorObject* band);
    // The "Band" child of a spectral image: per spectrum the parameters of every row with a
    // formula, then the areas, then one more entry. Resized (and every spectrum reset to the
    // table's values) when the table's shape changed.
    HResult CreateBandData(IQorObject* data, IQorTable* table, IQorObject** band);
    // Copies one spectrum's band vector into the parameter images ("%s[%i]", "Area[%i]") per
    // idle call; shows them when all are filled.
    void UpdateParamImages(std::int32_t* state);

    // Published parameters.
    std::vector<std::string> varName{"p", "w", "a", "b", "c", "d"};
    std::vector<std::string> varInit{"x", "1", "y", "0", "0", "0"};
    std::vector<std::string> varMin{"p-10", "0.001", "0", "-maxy", "miny", "-maxy"};
    std::vector<std::string> varMax{"p+10", "100", "maxy", "maxy", "maxy", "maxy"};
    std::vector<std::uint32_t> varAdd = std::vector<std::uint32_t>(6, 0);
    std::vector<std::string> varCols{"VarInit", "VarMin", "VarMax", "VarAdd"};
    std::array<std::uint32_t, 5> param{10, 8, 10, 0, 0}; // Level, Size, Iter, Skip, Options
    std::string formule;
    std::vector<std::string> shapes;

    // Run-time state.
    std::array<std::uint32_t, 5> work{10, 8, 10, 0, 0};
    float limits[2] = {0, 0};
    bool frozen = false, running = false;
    double chi = 0.0, fitError = 0.0;
    std::uint32_t iteration = 0, stall = 0, maxIterations = 0;
    std::string exportFile;
    double clickX = 0.0, clickY = 0.0; // handed over by the painter for command 4
    void* panel = nullptr;             // the panel dialog while it is open (the window library's)
    // The variables that the last fit of a single spectrum left on one of their limits, for the
    // peak table to mark: the table's row, the variable, the limit it holds and which one.
    struct AtLimit {
        std::int32_t row = 0;
        std::string name;
        float limit = 0;
        bool upper = false;
    };
    std::int32_t atLimitData = 0; // the object id of that spectrum (0: none)
    std::vector<AtLimit> atLimit;

private:
    int VarIndex(const std::string& name) const;
    std::vector<float> fitValues_, lower_, upper_;
    std::vector<std::uint8_t> fixed_;
    std::vector<std::int64_t> places_;  // per fit variable its place in a band vector (-1: baseline)
    std::vector<std::int32_t> fitRows_; // per fit variable its table row (-1: baseline)
    std::vector<std::string> fitNames_; // per fit variable its name
    // Fills `atLimit` from the fitted values at the end of a fit.
    void NoteValuesAtLimits(IQorObject* data, bool single);
    std::int32_t scratch_ = 0;
    std::int32_t fitFirst_ = 0;     // first point of the fit range
    std::uint32_t fitLeftOut_ = 0;  // points of the spectrum being fitted whose value is not a number
    std::size_t nonFinite_ = 0;     // the same over the data object, for its history row
    std::uint32_t refreshTime_ = 0; // next redraw of a single spectrum during a fit
    PeakFitFunction fit_;
    std::string operation_, params_;
    std::vector<float> bandVector_;
    struct Image {
        IQorObject* object = nullptr;
        std::int32_t id = 0;
        bool fresh = true;
    };
    std::vector<Image> images_;
    std::uint32_t progress_ = 0;
    std::int32_t lastData_ = 0, lastInfo_ = 0, lastTable_ = 0, lastTableRev_ = 0, lastBand_ = 0,
                 lastBandRev_ = 0;
    bool showPending_ = false;
};

class PeakOperator : public sdk::ObjectBase<IQorOperator> {
public:
    HResult Notify(IQorObject*, std::int32_t, Word) override { return kOk; }
    HResult ApplyTreatment(float* values, std::int32_t count, std::int32_t* index, IQorObject* image,
                           std::int32_t mode, IQorObject* spectrum, Word extra) override;
    HResult GetTreatmentText(Word, Word, const char**, const char**) override { return kOk; }
    HResult EndTreatment(Word) override { return kOk; }
};

class PeakModifier : public sdk::ObjectBase<IQorModifier> {
public:
    HResult ConvertUnits(const char* kind, Word zero, const char* fromUnit, const char* toUnit,
                         std::int32_t axisIndex, IQorObject* data, IQorObject* converter) override;
};

} // namespace qor::peak
