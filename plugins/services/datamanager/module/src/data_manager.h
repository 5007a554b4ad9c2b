// The data manager's objects: the unit converter dispatcher and the data commander.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/sdk/object_base.h"
#include "qor/services/resample.h"

namespace qor::services {

// Registrations of the module's QorInit (units and the spectral pivot).
HResult RegisterDataManager(IHostKernel* kernel);

class ConverterDispatcher : public sdk::ObjectBase<IQorConverter> {
public:
    ConverterDispatcher();
    HResult Init() override;
    HResult Convert(const char* kind, Word reserved, const char* fromUnit, const char* toUnit, void* values,
                    std::int32_t count, IQorObject* context1, double* context2, Word context3,
                    std::int32_t elementType) override;

private:
    HResult chain(const char* kind, Word reserved, const char* from, const char* to, std::int32_t count,
                  IQorObject* c1, double* c2, Word c3);
    std::string viewUnits_[4];
    std::vector<float> scratch_;
};

class DataCommander;

// The commander's dialogs. They need the UI layer: the module installs a factory when it
// links it (InstallDataDialogs in the UI source set); without one the commands that open
// dialogs do nothing.
class DataDialogs {
public:
    virtual ~DataDialogs() = default;
    virtual void OpenRange() = 0; // create (modeless) or reload, then show
    virtual bool HasRange() const = 0;
    virtual void ReloadRange() = 0; // data to controls
    virtual void UpdateRangeButtons() = 0;
    virtual void DataList() = 0; // the modal "Datas" dialog
    virtual void OpenInfo() = 0; // the "Parameters" dialog: create, or rebuild and reload
    virtual bool HasInfo() const = 0;
    virtual void ReloadInfo() = 0; // rebuild the current page and reload
    // Menu edits of the command-state update (menus are windows of the UI layer).
    virtual bool HasMenuCommand(MenuHandle menu, std::int32_t id) = 0;
    virtual void RemoveMenuCommand(MenuHandle menu, std::int32_t id) = 0;
    virtual void InsertMenuCommand(MenuHandle menu, std::int32_t position, std::int32_t id,
                                   const char* text) = 0;
    virtual void RemoveSeparator(MenuHandle menu, int ordinal) = 0; // counted from the top
};
using DataDialogsFactory = std::unique_ptr<DataDialogs> (*)(DataCommander&);
void SetDataDialogsFactory(DataDialogsFactory factory);

class DataCommander : public sdk::CommanderBase {
public:
    DataCommander();
    ~DataCommander() override;
    HResult Init() override;
    HResult ApplyTreatment(void* values, std::int32_t count, Word index, Word, Word, IQorObject* data,
                           std::int32_t function) override;
    HResult GetTreatmentText(Word, Word, Word, Word, Word, const char** operation,
                             const char** parameter) override;
    HResult EndTreatment(Word) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult GetTreatment(const char*, std::int32_t*, IQorObject*) override { return kFail; }
    HResult Exec(const char* command, Word object, Word param, Word data) override;

    // The operations of the range dialog (its values are set by the dialog, or by tests).
    void SetRangePair(std::size_t row, float from, float to);
    void SetNewSize(std::size_t axis, std::uint32_t size) { newSizes_[axis] = size; }
    void SetBinMode(bool on) { binMode_ = on; }
    HResult ExtractRange(IQorObject* data, std::int32_t id);
    HResult ResizeAxis(IQorObject* data, std::int32_t id);
    HResult ScaleAxes(IQorObject* data);
    HResult ConvertObject(IQorObject* data);
    const std::string& viewUnit(int row) const { return viewUnits_[row]; }
    std::uint32_t mode() const { return mode_; }

    // The common driver of the range dialog's Scale, Extract and Resize.
    HResult RunJob(bool scale, std::int32_t start, bool resize);
    HResult ApplyLabels();
    // State the dialogs exchange with the commander.
    std::vector<float>& ranges() { return ranges_; }
    std::vector<std::string>& labels() { return labels_; }
    std::uint32_t* newSizes() { return newSizes_; }
    std::int32_t* param() { return param_; }
    bool binMode() const { return binMode_; }
    bool jobRunning() const { return jobRunning_; }
    bool reloadRange() const { return reloadRange_; }
    DataDialogs* dialogs();

private:
    void loadLists();
    void dataItems(std::int32_t command, ICmdUi* ui);
    void chooseUnit(int row, std::size_t index);
    HResult convertAll(int mode);
    HResult convertTree(IQorObject* data);
    HResult startTreater(IQorObject* data, std::int32_t id, std::uint32_t flags, std::int32_t* axis);
    void closeTemp();
    // The bin width of the bin mode: "Param"[2] + 2, the setting taken as at least 0 (it comes
    // from the ini file and from scripts).
    std::int32_t binWidth() const;

    std::string viewUnits_[4] = {"1/cm", "Cnt", "", ""};
    std::uint32_t mode_ = 1;
    std::int32_t param_[3] = {2, 2, 0};
    std::vector<std::string> lists_[4];
    std::size_t current_[4] = {0, 0, 0, 0};
    bool listsPending_ = true;
    bool separatorGone_[3] = {false, false, false};
    bool converting_ = false;
    int treatmentMode_ = 0; // 0 Extract, 1 Resize
    std::vector<float> ranges_;
    std::vector<std::uint32_t> firstIndex_, sourceSizes_;
    std::uint32_t newSizes_[32] = {};
    IQorDataMatrix* sourceCopy_ = nullptr;
    std::int32_t resizedAxis_ = -1;
    bool binMode_ = false;
    bool refreshAllowed_ = true;
    bool stepDone_ = false;
    bool interpolationPending_ = false;
    std::int32_t interpolationCoefficients_ = 0, interpolationHalfWindow_ = 0;
    std::vector<std::string> labels_;
    bool jobRunning_ = false;
    bool reloadRange_ = true;
    std::int32_t nextIndex_ = 0;
    std::int32_t rememberedId_ = 0;
    std::uint32_t rememberedRevision_ = 0;
    std::unique_ptr<DataDialogs> dialogs_;
    std::FILE* temp_ = nullptr;
    std::string tempPath_;
    std::string operation_;
    PolynomialFit fit_;
};

} // namespace qor::services
