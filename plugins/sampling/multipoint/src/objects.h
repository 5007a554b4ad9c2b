/*
 * Holds a list of stage points, lets a table edit it and runs an acquisition over its used points.
 * The PointList inside MultiPointList is the shared state: the table model changes it through a
 * bound pointer, and the recorder finds the same object by name. A run begins with Prepare code 0,
 * which notes the stage position and goes to the first used point. UpdateData then keeps a copy of
 * each data set and moves on, until Stop sends the stage back. The recorder's Init has to come
 * first, because it registers the save settings as parameters.
 */
#pragma once
// The objects of QorMultiPoint: the point list "Sample.MultiPointList", the commander
// "Commander.MultiPoint" with its dialog, and the run "Recorder.MultiPoint".

#include <array>
#include <memory>
#include <string>

#include "naming.h"
#include "point_list.h"
#include "qor/dataobject/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::multipoint {

inline IHostKernel* K() {
    return sdk::Kernel();
}

class MultiPointList : public sdk::ObjectBase<IQorSample> {
public:
    HResult Serialize(os::Archive* ar) override;
    HResult Reset() override {
        list.Reset();
        return kOk;
    }
    HResult Init() override { return Reset(); }
    // The slots behind the destructor.
    virtual HResult GetCenter(double* x, double* y);
    // The order of these virtual methods fixes their slots, so a new one put between them would
    // shift the ones that follow.
    virtual HResult SetCenter(const double* x, const double* y);
    virtual HResult GetUnloadPosition(double* x, double* y);
    virtual HResult SetUnloadPosition(const double* x, const double* y);

    // Table model and recorder work on this object directly. Points added or removed during a run
    // therefore count at the recorder's next step, which asks for the count anew.
    PointList list;
};

// The list as the table editor shows and edits it.
class PointTableModel : public IQorTableModel {
public:
    // The model does not own the list, which must outlive the binding. Null is allowed and shows
    // an empty table.
    void Bind(MultiPointList* list) { list_ = list; }
    MultiPointList* Bound() const { return list_; }
    HResult GetSize(std::int32_t* rows, std::int32_t* columns) override;
    HResult GetCommandName(std::int32_t* style, const char** text, std::int32_t index) override;
    HResult GetColumn(std::int32_t column, const char** title, std::int32_t* type,
                      std::int32_t* flags) override;
    HResult GetCell(std::int32_t row, std::int32_t column, void* value, std::int32_t* flags) override;
    HResult Command(std::int32_t command, std::int32_t row, Word ignored, std::int32_t* changed) override;
    HResult SetCell(std::int32_t row, std::int32_t column, const void* value) override;
    HResult SetCellText(const char* const* text, std::int32_t row, std::int32_t column,
                        std::int32_t* changed) override;

private:
    MultiPointList* list_ = nullptr;
    // Backs the string pointer that GetCell returns for a comment; the next comment read
    // overwrites it.
    std::string text_;
};

class MultiPointDialog;

// What the multi-point dialog holds; it exists with or without its window.
struct ListDialogState {
    std::string fileName, description;
    int saveSpectra = 0;
    std::string centreX = "0", centreY = "0", unloadX = "0", unloadY = "0";
};

class CommanderMultiPoint : public sdk::CommanderBase {
public:
    CommanderMultiPoint();
    // Defined out of line because the unique_ptr member needs the complete MultiPointDialog to
    // delete it, and here the class is only declared.
    ~CommanderMultiPoint() override;
    HResult GetItem(std::int32_t index, const char* name, const char** text, const char** tooltip, Word w,
                    BitmapHandle* bitmap) override;
    HResult OnCommand(std::int32_t command, const char** text) override;

    // The dialog's operations (buttons and the commands of other modules).
    HResult OpenByName(const std::string& name);
    HResult OpenWithPrompt();
    HResult SaveWithPrompt();
    void ClearList();
    void AddPoint();
    void StartRun();
    void Close();

    MultiPointList* List();
    ListDialogState state;
    PointTableModel model;

private:
    void EnsureDialog();
    void LoadFile(const std::string& path, const std::string& native);
    void ReadControls();
    void RefreshControls();
    std::unique_ptr<MultiPointDialog> dialog_;
    bool created_ = false;
    std::string answer_;
};

class RecorderMultiPoint : public sdk::ObjectBase<IQorRecorder> {
public:
    HResult Init() override;
    // The hooks that answer kOk without a body leave the caller's outputs as they were.
    HResult GetAcqParam(std::uint32_t*, std::int32_t*, double*, std::int32_t*) override { return kOk; }
    HResult GetAcqOptions(IQorObject*, void*, std::int32_t*, std::int32_t*) override { return kOk; }
    HResult GetAcqRegion(std::int32_t*, void**, std::int32_t*, double*, std::int32_t*, Word) override {
        return kOk;
    }
    HResult GetAcqValue(std::int32_t, const char*, void*, std::int32_t) override { return kFail; }
    HResult Reserved12(Word, Word) override { return kOk; }
    HResult GetStatus(std::uint32_t* status, Word* current, Word total, const char** text) override;
    HResult Stop() override;
    HResult Start() override { return kOk; }
    HResult Prepare(std::int32_t code, void* buffer, IQorObject* recorder, Word w4) override;
    HResult Abort(IQorObject**, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                  std::int32_t) override {
        return kOk;
    }
    HResult UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t* indices,
                       const std::int32_t* sizes, std::int32_t percent, std::uint32_t* status) override;

    // The index doubles as the run flag: -1 means idle, 0 or more is the point being visited.
    bool Active() const { return index_ >= 0; }
    // Saves `data` under `path` with the filter chosen by "Format"; false when nothing was written.
    bool SaveData(IQorObject* data, std::string path);

    SaveSettings settings;
    std::string listName;
    int saveSpectra = 0;

private:
    HResult Advance();
    void DataStep(IQorObject* data);
    MultiPointList* list_ = nullptr;
    std::int32_t index_ = -1;
    // The first is where the stage stood when the run began, the second the position last accepted
    // for a move. Comparing them tells Stop whether there is a way back to go.
    std::array<double, 3> start_{}, last_{};
    // Set while Stop is at work, since ending the process calls back into this object.
    bool stopping_ = false;
};

MultiPointList* FindList(bool create);
// Sends Calibrate(0, 0, function) to the controller of motor "X".
void CalibrateStage(std::int32_t function);

} // namespace qor::multipoint
