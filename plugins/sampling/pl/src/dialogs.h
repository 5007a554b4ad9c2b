#pragma once
// The windows of QorPL: "Automated PL" (29050), "PL Peak Positions" (29058), the PL property
// dialog (29000), "PL Spectra Values" (29048) and "PL Output Setup" (6011).

#include <memory>
#include <string>

#include "objects.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::pl {

class PeakPositionsDialog;

class AutomatedPLDialog : public ui::Dialog {
public:
    explicit AutomatedPLDialog(PLCommander& owner);
    ~AutomatedPLDialog() override;
    // Takes the fields into the recorder; false (the field's message shown, nothing taken) when
    // one of them is no number.
    bool TakeSettings();
    void Refresh();
    void SetPointListFile(const std::string& text);
    void SetStageInitialized();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    void OnCancel() override;

private:
    PLRecorder* Recorder();
    void Unload();
    void Load();
    void StartAcquisition();
    void Close(bool stayOnRefusal);
    PLCommander& owner_;
    std::string viewUnit_ = "nm";
    std::unique_ptr<PeakPositionsDialog> peaks_;
};

class PeakPositionsDialog : public ui::Dialog {
public:
    explicit PeakPositionsDialog(QWidget* parent);
    void Refresh();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    void OnCancel() override;

private:
    void Activate(int row, bool on);
};

class SpectraTableWindow;

class PropertyDialog : public ui::Dialog {
public:
    explicit PropertyDialog(PLProjector& projector);
    ~PropertyDialog() override;
    // Fills `table` from a CSV file: with headerMode 1 the first line names the columns, else
    // the first `count` entries of names. E_FAIL for a missing file.
    static HResult LoadCsvTable(const std::string& path, IQorObject* table, int headerMode,
                                const char* const* names, int count);
    // The fields into the projector; false (the field's message shown, nothing taken) when one
    // of the numbers is no number.
    bool ReadControls();
    void RefreshControls();
    void ExportActiveSpectrum();
    void ShowSpectraValues();
    void ExportFitting();

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnCommand(int id, int code) override;
    void OnTimer(int id) override;
    void OnOK() override;
    void OnCancel() override;
    void OnDestroy() override;

private:
    void ApplyAuto();
    bool NumbersReadWhole() const;
    IQorObject* Table();
    PLProjector& projector_;
    std::string dataName_;
    std::int32_t tableId_ = 0;
    std::unique_ptr<SpectraTableWindow> values_;
};

// Runs the "PL Output Setup" dialog of the output; 0 after OK, 1 after cancel.
HResult RunOutputSetup(PLMultiWellOutput& output, WindowHandle parent);

} // namespace qor::pl
