// The windows "Commander.Halcyon" owns: the instrument configuration window and the white lamp
// and camera polarization window.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "qor/sdk/object_base.h"
#include "qor/ui/dialog.h"

class QWidget;

namespace qor::halcyon {

QWidget* MainWindow();

class InstrumentDlg : public ui::Dialog {
public:
    explicit InstrumentDlg(IQorObject* commander);
    ~InstrumentDlg() override;
    // Builds the window when it has none (hidden; the commander refreshes, then shows it).
    bool Open(QWidget* parent);
    // Reads which configurations are available and in force and shows them.
    void Refresh();
    bool OnCommand(int id, int code) override;
    // The value of each radio group (-1 none), as last exchanged.
    const std::array<int, 8>& Values() const { return values_; }
    double SavedSource() const { return savedSource_; }

protected:
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnOK() override;
    void OnCancel() override;

private:
    bool Handle(int id, int code);
    void SetTexts(int which);
    bool Twinsweep() const;
    void RestoreSource();
    void SwitchToTwinsweep();
    void Names(const std::string& mode);

    [[maybe_unused]] IQorObject* commander_;
    std::array<int, 8> values_{};
    int scrambler_ = 0;
    double savedSource_ = -1;
};

class PolarizationDlg : public ui::Dialog {
public:
    PolarizationDlg();
    ~PolarizationDlg() override;
    bool Open(QWidget* parent);
    bool IsOpen() const { return open_; }
    // Shows the polarizers' angles (edits being typed in are left alone).
    void Refresh();
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    class AngleKeys;
    void Init();
    void Prepare();
    void Turn(std::int32_t channel, double angle);
    void SendAngle(int edit);
    void Close(int result);

    std::unique_ptr<AngleKeys> keys_;
    bool typing_[2] = {false, false};
    bool open_ = false;
};

} // namespace qor::halcyon
