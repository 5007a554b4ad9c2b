/*
 * Declares the host objects that reduce each spectrum to six values, colour the resulting maps and
 * write the values as a report. PLProjector is the centre: it computes the values, rebuilds the
 * histogram of the active map and holds the histogram settings. The painter reads those settings
 * through CurrentProjector, which gives a projector only after its Init has run. The output finds
 * the projector by name and runs every spectrum of a well through Project again. The parameters of
 * projector and output are public fields registered by address in Init.
 */
#pragma once
// The objects of QorPL: "Projector.PL", "Recorder.PL", "Commander.PL", "Painter.PL" and
// "MWOutput.PL".

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "projection.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/projector.h"
#include "qor/sdk/object_base.h"
#include "qor/sdk/objects.h"
#include "qor/sdk/painter_base.h"
#include "report.h"

class QWidget;

namespace qor::pl {

inline IHostKernel* K() {
    return sdk::Kernel();
}
// An unchecked cast: the caller has to know that the object is a data matrix. Null stays null.
inline IQorDataMatrix* Matrix(IQorObject* o) {
    return static_cast<IQorDataMatrix*>(o);
}
using sdk::FindObj;   // the kernel's FindObject by name
using sdk::LookupObj; // the kernel's LookupObject by name
// Smooths the data object `id` with the filter commander ("Commander.Filter") through a
// treatment process, step by step to its end (at most 100000 steps); nothing without a filter.
void SmoothWithFilter(std::int32_t id);
int Box(QWidget* owner, const std::string& text, const std::string& caption, unsigned type);

class PropertyDialog;

// Project fills an axis cache that later calls with the same keys reuse, and GetProjection brings
// the histogram up to date as a side effect. Update reads the maps that Project noted.
class PLProjector : public sdk::ObjectBase<IQorProjector> {
public:
    PLProjector();
    ~PLProjector() override;
    HResult Init() override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult Update(const char* name, void* value, void* hint) override;
    HResult GetProjection(std::int32_t index, const char** kind, const char** name, std::int32_t* colour,
                          std::uint32_t* flags, std::int32_t* count) override;
    HResult Project(const float* values, std::int32_t count, std::int32_t index, IQorObject* source,
                    float* results, std::int32_t key1, std::int32_t key2, IQorObject* const* maps) override;

    // Parameters.
    std::uint32_t active = 0;
    // One entry per projection, in the order of the Project results. BuildHistogram writes the
    // step and limits it ended up with back here, so these fields are both input and output.
    std::array<float, 6> histStep{1, 1, 1, 1, 1, 1};
    std::array<std::array<float, 2>, 6> histLims{};
    std::array<std::uint32_t, 6> histAuto{1, 1, 1, 1, 1, 1};
    ProjectionSettings settings;
    // In the unit of the source's spectral axis, not in nm, because the window is computed from
    // the unconverted axis.
    float areaLimits[2] = {0, 1000};
    // Only the value 1 turns the CSV writing on.
    std::uint32_t autoSave = 0;
    // autoSaveFolder is put straight in front of the file name, so it has to end in a separator.
    std::string autoSaveFolder, exportFolder, exportFolderFitting;
    std::uint32_t smooth = 0;
    double spLimits[6] = {};

    // Same index as mapIds_; an entry keeps its last value when its map is gone or cannot be read.
    std::array<float, 6> pointerValues{};
    // Set by BuildHistogram from the title of the active map; the painter picks its class range by
    // it.
    std::int32_t currentProjection = 0;
    bool changed = false;
    HistogramSettings Hist(int i) const;
    void ForgetDialog();

private:
    void BuildHistogram();
    void WriteCsvLine(std::int32_t index, IQorObject* source, const float* results);
    // Axis cache.
    std::vector<float> axis_, nm_;
    // No real spectrum has the length -1, so the first Project call that gets past its checks
    // fills the cache.
    std::int32_t key1_ = 0, key2_ = 0, n_ = -1;
    AreaWindow area_;
    // The limits area_ was computed for; a difference from areaLimits makes Project compute the
    // window again.
    float areaFor_[2] = {0, 0};
    // Ids instead of pointers: Update looks each one up afresh and skips a map that no longer
    // exists.
    std::array<std::int32_t, 6> mapIds_{};
    // Histogram.
    std::int32_t histId_ = 0, histMapId_ = 0;
    std::uint32_t histRevision_ = 0;
    // The settings of all six projections as they stood after the last build, compared to decide
    // whether a rebuild is due.
    std::array<HistogramSettings, 6> histFor_{};
    bool histBuilt_ = false;
    PropertyDialog* dialog_ = nullptr;
};
// The last initialised projector (the painter reads its histogram settings).
PLProjector* CurrentProjector();

class PLRecorder : public sdk::ObjectBase<IQorRecorder> {
public:
    HResult Init() override;
    HResult GetAcqParam(std::uint32_t* mode, std::int32_t* sizes, double* exposure,
                        std::int32_t* type) override;
    HResult GetAcqOptions(IQorObject*, void*, std::int32_t*, std::int32_t*) override { return kOk; }
    HResult GetAcqRegion(std::int32_t* flags, void** regions, std::int32_t* count, double*, std::int32_t*,
                         Word) override;
    HResult GetAcqValue(std::int32_t, const char*, void*, std::int32_t) override { return kFail; }
    HResult Reserved12(Word, Word) override { return kOk; }
    HResult GetStatus(std::uint32_t* status, Word*, Word, const char**) override;
    HResult Stop() override { return kOk; }
    HResult Start() override;
    HResult Prepare(std::int32_t, void*, IQorObject*, Word) override { return kOk; }
    HResult Abort(IQorObject**, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                  std::int32_t) override {
        return kOk;
    }
    HResult UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*, const std::int32_t*,
                       std::int32_t, std::uint32_t*) override;
    // The slots behind the destructor.
    virtual HResult ExportPeakTable(IQorObject* data, const char* csvPath);
    virtual HResult SaveByExtension(IQorObject* data, const char* path);

    void Trace(const std::string& line);

    double expo = 1.0;
    std::uint32_t accum = 1;
    double wlFrom = 100, wlTo = 500, wlStep = 1;
    std::uint32_t detector = 0;
    std::string pointListFile;
    std::uint32_t returnToCenter = 0, stageInitialized = 0;
    std::array<double, 5> peakWL{}, peakTolerance{};
    std::array<std::uint32_t, 5> peakActive{};
    // Empty: the "logs" folder of the data root.
    std::string logFolder;
    // The trace file is started afresh past this size; the one before is kept as ".1".
    static constexpr std::uintmax_t kTraceLimitBytes = 1u << 20;

private:
    bool traceFolderMade_ = false;
    bool traceFailureShown_ = false; // this run's trace failure was said
    void ProcessPoint();
    std::int32_t step_ = 0, count_ = 0, index_ = 0, moveId_ = 0;
    IQorObject* last_ = nullptr;
    std::int32_t lastId_ = 0;
    struct Region {
        double from, to, third, step;
    } region_{};
};

class AutomatedPLDialog;

class PLCommander : public sdk::CommanderBase {
public:
    PLCommander();
    // Defined out of line because dialog_ holds a type that is only declared here, and unique_ptr
    // needs the full type to delete it.
    ~PLCommander() override;
    HResult Init() override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    void AdvanceLoading();
    AutomatedPLDialog* Dialog() { return dialog_.get(); }

    std::uint32_t loadingMode = 0, loadingId = 0, calibTick = 0;

private:
    std::unique_ptr<AutomatedPLDialog> dialog_;
    std::uint32_t stepTick_ = 0;
    int available_ = -1;
};

// Render colours maps and Draw colours the histogram's bars. SetRange stores the displayed limits,
// which Render prefers to the class range once haveShown_ is set.
class PLPainter : public sdk::PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* value, std::int32_t what, IQorObject*, IQorObject*) override;
    HResult Render(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject*,
                   std::int32_t*) override;
    HResult Draw(std::uint32_t, DcHandle, Rect*, IQorObject*, void*, IQorObject*, std::int32_t*) override;
    HResult SetRange(const double* values, std::int32_t count) override;

private:
    double shown_[2] = {0, 1};
    bool haveShown_ = false;
};

class PLMultiWellOutput : public sdk::ObjectBase<IQorOutput> {
public:
    HResult Init() override;
    HResult Serialize(os::Archive* ar) override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult Export(Word mode, Word data, Word plateId, Word wellName, Word column, Word row, Word nInWell,
                   Word index, Word pointList) override;
    // Appends one well's block to the file at path. Null data or a null path writes nothing and
    // still gives kOk.
    virtual HResult WriteReport(const char* path, IQorObject* data, const char* plateId,
                                const char* wellName);

    ReportSettings settings;
};

} // namespace qor::pl
