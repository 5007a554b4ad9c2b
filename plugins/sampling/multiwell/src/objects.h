#pragma once
// The objects of QorMultiWell and what they share inside the module.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export.h"
#include "map_list.h"
#include "mappers.h"
#include "plate.h"
#include "qor/mapping.h"
#include "qor/qor.h"
#include "qor/sdk/object_base.h"

namespace qor::multiwell {

inline IHostKernel* K() {
    return sdk::Kernel();
}

// Message boxes of the module (through the prompt service): the answer (IDOK, IDYES...).
int Box(const std::string& text, const std::string& caption, unsigned type);
// Yes/No question, task-modal: true for Yes.
bool AskYes(const std::string& text, const std::string& caption);

// ---- the plate ----
class SampleMultiWell : public sdk::SampleBase {
public:
    SampleMultiWell();
    HResult Serialize(os::Archive* ar) override;
    HResult Update(const char* name, void* value, void* hint) override;
    HResult Init() override;
    Plate plate;
};
// The "Well" text of a data object's table "Acq" or "Custom" (empty without one).
std::string WellText(IQorObject* data);

// The plate "Sample.MultiWell" "MultiWell" (created when asked and missing).
SampleMultiWell* GlobalPlate(bool create = true);

// ---- map list and set-ups ----
class SampleMapList : public sdk::SampleBase {
public:
    HResult Serialize(os::Archive* ar) override;
    HResult Reset() override;
    HResult Init() override;
    MapList list;
};
SampleMapList* FindMapList(bool create = true);

class SampleAcqSetup : public sdk::SampleBase {
public:
    HResult Serialize(os::Archive* ar) override;
    HResult Reset() override;
    HResult Init() override;
    // Memorises the present instrument set-up of the dispatcher "MultiWell".
    HResult Capture();
    // Loads the set-up into the dispatcher; mode 1 keeps the position memory on, 2 off.
    HResult Restore(int mode);
    AcqSetup setup;
};
// Captures / restores a set-up image without an object.
HResult CaptureSetup(AcqSetup& setup);
HResult RestoreSetup(const AcqSetup& setup, int mode);

// Captures the mapper "name" into a memo / restores a memo into its object (answers the name).
HResult CaptureMemo(StateMemo& memo, const std::string& name);
HResult RestoreMemo(const StateMemo& memo, std::string& name);

// ---- mappers ----
class MapperBase : public sdk::ObjectBase<IQorMapper> {
public:
    HResult SetWell(void* well, std::int32_t shape) override;
    HResult Reserved10(Word) override { return kOk; }

protected:
    WellGeometry well_;
};

class MapperPoint : public MapperBase {
public:
    HResult CreatePoints(void* list) override;
    HResult Serialize(os::Archive* ar) override;
};

class MapperXYImage : public MapperBase {
public:
    MapperXYImage();
    HResult CreatePoints(void* list) override;
    HResult Serialize(os::Archive* ar) override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    XYImageSettings settings;
    std::uint32_t radio = 0;
    void WriteSettings();
    const WellGeometry& Well() const { return well_; }
};

class MapperZProfile : public MapperBase {
public:
    MapperZProfile();
    HResult CreatePoints(void* list) override;
    HResult Serialize(os::Archive* ar) override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    ZProfileSettings settings;
    std::uint32_t radio = 0;
    void WriteSettings();
};

// ---- the export output ----
class OutputExport : public sdk::ObjectBase<IQorOutput> {
public:
    HResult Init() override;
    HResult Serialize(os::Archive* ar) override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult Export(Word kind, Word data, Word plateId, Word wellName, Word column, Word row, Word repeat,
                   Word counter, Word points) override;
    // Writes `data` under `name` through the chosen file filter; false when nothing was written.
    bool WriteData(IQorObject* data, std::string name, int k);
    ExportSettings settings;
    int current = 0;

private:
    // Parameter storage (registered at Init).
    std::string folder_[3], format_[3];
    std::string separator_[3][kNameParts];
    std::uint32_t argument_[3][kNameParts] = {};
    void ToParams();
    void FromParams();
};

// The "Export Setup" dialog of the output's current kind (modal).
void RunExportDialog(OutputExport& output, void* parent);

// ---- the main dialog's settings (read at construction, written by whoever changes them) ----
struct MainSettings {
    std::string mapperName;
    std::uint32_t outputMode[3] = {0, 0, 0};
    std::string outputName[3];
    std::uint32_t selectMode = 0, selectXyz = 0, customMap = 0, customAcq = 0, videoDisplay = 0,
                  videoCapture = 0;
    std::uint32_t splitRatios[6] = {50, 50, 300, 1, 300, 1};
    std::string plateName;
    std::string dataPath;
    void Read();
    void WriteMapping();
    void WriteOutputs();
};

// ---- the run ----
class RecorderMultiWell : public sdk::ObjectBase<IQorRecorder> {
public:
    RecorderMultiWell();
    ~RecorderMultiWell() override;
    HResult GetAcqParam(std::uint32_t* flags, std::int32_t* count, double* region, std::int32_t*) override;
    HResult GetAcqOptions(IQorObject*, void*, std::int32_t*, std::int32_t*) override { return kOk; }
    HResult GetAcqRegion(std::int32_t*, void**, std::int32_t*, double*, std::int32_t*, Word) override {
        return kOk;
    }
    HResult GetAcqValue(std::int32_t, const char*, void*, std::int32_t) override { return kFail; }
    HResult Reserved12(Word, Word) override { return kOk; }
    HResult GetStatus(std::uint32_t* state, Word* progress, Word maximum, const char** text) override;
    HResult Stop() override;
    HResult Start() override { return kOk; }
    HResult Prepare(std::int32_t type, void*, IQorObject*, Word) override;
    HResult Abort(IQorObject**, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                  std::int32_t) override {
        return kOk;
    }
    HResult UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*, const std::int32_t*,
                       std::int32_t, std::uint32_t*) override;

    virtual HResult StoreData(IQorObject* record);
    virtual HResult StartWellVideo();
    virtual HResult StopWellVideo();
    virtual HResult CaptureVideo();
    virtual HResult StoreVideoImage(IQorObject* image);
    virtual HResult ExportVideoImage(IQorObject* image);

    std::int32_t state = 0;
    std::uint32_t videoFlags = 0;
    bool stopped = false;

private:
    HResult PrepareSelection(bool restart);
    HResult AskStartAcquisition();
    HResult Advance(bool restart);
    HResult MoveToPlatePoint(const Xyz& p);
    Xyz ReadPlatePoint();
    void SetAutofocusRange(double z);
    void ControlStage(std::int32_t code);
    std::int64_t PointCount() const;
    void ExportSlots(std::uint32_t mode, IQorObject* data);
    void WriteTableEntries(IQorObject* data, const char* preferred);

    std::int32_t requested_ = 0;
    SampleAcqSetup* acqSetup_ = nullptr; // the selection run's set-up object
    [[maybe_unused]] const AcqSetup* entrySetup_ = nullptr;
    std::int32_t column_ = -1, row_ = -1;
    Xyz target_{};
    std::unique_ptr<MapPointList> points_;
    std::int64_t wellPoints_ = 0;
    std::int64_t pointIndex_ = -1;
    std::int32_t counter_ = -1, lastCounter_ = -1;
    Xyz last_{-1, -1, -1};
    bool autofocus_ = false;
    double autofocusOffset_ = 0;
    double wellSize_[3] = {0, 0, 0};
    std::int32_t wellShape_ = 0;
    StateMemo memo_;
    std::int32_t repeat_ = 0;
    // Data bookkeeping.
    std::int32_t dataId_ = 0, wellDataId_ = 0;
    std::vector<std::int32_t> accumulation_;
    std::vector<std::int32_t> pendingImages_;
};

class RecorderMotors : public sdk::ObjectBase<IQorRecorder> {
public:
    HResult GetAcqParam(std::uint32_t* flags, std::int32_t* count, double* region, std::int32_t*) override;
    HResult GetAcqOptions(IQorObject*, void*, std::int32_t*, std::int32_t*) override { return kOk; }
    HResult GetAcqRegion(std::int32_t*, void**, std::int32_t*, double*, std::int32_t*, Word) override {
        return kOk;
    }
    HResult GetAcqValue(std::int32_t, const char*, void*, std::int32_t) override { return kOk; }
    HResult Reserved12(Word, Word) override { return kOk; }
    HResult GetStatus(std::uint32_t* state, Word* progress, Word maximum, const char** text) override;
    HResult Stop() override { return kOk; }
    HResult Start() override { return kOk; }
    HResult Prepare(std::int32_t, void*, IQorObject*, Word) override { return kOk; }
    HResult Abort(IQorObject**, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                  std::int32_t) override {
        return kOk;
    }
    HResult UpdateData(std::int32_t, IQorObject*, const std::int32_t*, const std::int32_t*, std::int32_t,
                       std::uint32_t*) override {
        return kOk;
    }
};

RecorderMultiWell* FindRecorder(bool create = true);
// The mapper "MWMapper." + name that gives the points of a well; null for an empty name or one
// that no module creates (`TellNoMapper` says so to the operator).
IQorMapper* RunMapper(const std::string& name);
void TellNoMapper(const std::string& name);

// ---- video supporter ----
class VideoSupporter : public sdk::ObjectBase<IQorSupporter> {
public:
    HResult Slot8(Word, Word flags, Word, Word client) override; // Configure
    HResult Slot9(Word, Word) override { return kOk; }
    HResult Slot10(Word, Word data) override; // OnDataCreated
    HResult Slot11(Word, Word data) override; // OnDataChanged
    HResult Slot12(Word, Word) override { return kOk; }
    HResult Slot13(Word, Word, Word, Word, Word, Word, Word) override { return kOk; }
    HResult Slot14(Word state, Word progress, Word limit, Word) override;
    HResult Slot15(Word, Word, Word, Word) override { return kOk; }
    HResult Slot16(Word id) override; // GetDataId
    std::uint32_t flags = 0;
    RecorderMultiWell* client = nullptr;
    std::int32_t videoDataId = 0;
};

// Keeps the views of "Data.MW" in step (painters, navigator, plate colours).
class DataMWTracker {
public:
    HResult ShowData(IQorObject* data, bool asSpectralImage);
    HResult Refresh();

private:
    std::int32_t shownId_ = 0, mapId_ = 0;
    bool first_ = true;
};

// ---- commander ----
class CommanderMultiWell : public sdk::CommanderBase {
public:
    ~CommanderMultiWell() override;
    HResult OnCommand(std::int32_t index, const char** text) override;
    HResult OnUpdateCommand(std::int32_t index, ICmdUi* ui, std::int32_t* state) override;
    DataMWTracker tracker;
};

// ---- navigator area ----
class AreaNavigator : public sdk::ObjectBase<IQorArea> {
public:
    ~AreaNavigator() override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;
    HResult Paint(DcHandle, Rect*, std::uint32_t) override { return kOk; }
    HResult OnScroll(WindowHandle, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSize(WindowHandle) override { return kOk; }
    HResult GetAreaState(void* s1, void*, void*, void*, void*, void*, void*, void*, void* s9) override;
    HResult SetOwner(WindowHandle) override { return kOk; }
    HResult OnMouseMove(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnMouseDown(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnMouseUp(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnDoubleClick(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSetCursor(WindowHandle, std::uint32_t, std::int32_t, std::int32_t, CursorHandle*) override {
        return kOk;
    }
    HResult AddData(IQorObject* data, const char* name) override;
    HResult RemoveData(IQorObject*, std::uint32_t) override { return kOk; }
    HResult AcceptData(IQorObject* data, const char* name) override;
    HResult GetActiveData(IQorObject** data) override;
    HResult GetDataList(IQorObject*** list, std::int32_t* count) override;
    HResult SetActiveData(IQorObject*, std::int32_t*) override { return kOk; }
    HResult GetPalette(void*, void*, void*) override { return kOk; }
    HResult GetFormat(void*) override { return kOk; }
    HResult SetViewDimension(Word, std::int32_t) override { return kOk; }
    HResult SetAreaInfo(std::uint32_t*, Word, const char*, std::uint32_t*, Word, std::uint32_t*) override {
        return kOk;
    }
    HResult GetDataScale(IQorObject*, void*, void*, void**) override { return kOk; }
    HResult DetachWindow() override { return kOk; }
    HResult SelectDataScale(IQorObject*, std::int32_t*, std::int32_t) override { return kOk; }
    HResult GetDataStyles(void*, void*, Word, Word, Word, Word) override { return kOk; }

private:
    std::vector<IQorObject*> data_;
    std::int32_t state_[16] = {};
    void* view_ = nullptr; // the plate view window
};

// ---- the main dialog (main_dialog.cpp) ----
class MainDialog {
public:
    virtual ~MainDialog() = default;
    virtual void MoveStageXY(double x, double y) = 0;
    virtual void MoveStageXYZ(double x, double y, double z) = 0;
    virtual void MoveStageZ(double z) = 0;
    virtual void SetStatusText(const char* text) = 0;
    virtual void SetVideoMode(int mode) = 0;
    virtual void RequestStart(int type) = 0;
    virtual HResult StartRun(int type) = 0;
    virtual HResult StopRun() = 0;
    virtual void EnableRunControls(bool busy) = 0;
    virtual void RefreshListWindow() = 0;
    virtual void SetEnabled(bool on) = 0;
    virtual void UnloadPlate() = 0;
    // The selection dialog of the run: shows the text, "Next Well" when asked.
    virtual void OpenSelection(const std::string& text, bool nextWell) = 0;
    // The acquisition set-up window for the whole run (-1) or one map-list row.
    virtual void OpenAcqSetup(std::int32_t row) = 0;
    virtual void* Window() = 0;
    MainSettings settings;
    bool stop = false;
    std::string plateId;
};
// The open main dialog, or null.
MainDialog* Main();
// Opens (or shows) the main dialog; false when no window application runs.
bool OpenMainDialog();

// The data change counter that the main dialog watches.
void DataChanged();
std::uint32_t DataChangeCounter();

// Redraws every plate view; a non-zero id becomes the colour source.
void RedrawPlateViews(std::int32_t colourSource);

} // namespace qor::multiwell
