// "Commander.Q83500": the bottom-bar panel (dialog 6028), the module's menu commands, the
// modeless instrument windows it keeps, their refresh and the one-time start of the
// commutations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

class QWidget;

namespace qor::q83500 {

class CQ83500Controller;

inline constexpr int kPictureTemplate = 6005, kPanelTemplate = 6028, kQ52800Template = 6035;
inline constexpr int kPanelGroup = 6117, kPmtButton = 6040, kSetupButton = 6041, kSecuButton = 6042;
inline constexpr int kPictureControl = 6007, kShutterDuringAcq = 6020, kShutterAlwaysOpen = 6021;
inline constexpr std::uint32_t kCommanderRefreshMs = 1000;

// The templates of the commander's windows.
std::vector<os::res::DialogTemplate> CommanderTemplates();

// The main window of the program (null when there is none, as in tests).
QWidget* MainWindow();
// "Controller.Q83500" of the kernel, or null.
CQ83500Controller* FindQ83500();

class BarPanel;
class SpectroMonoCalibrationDlg;
class SelectCommutationsDlg;
class SpectroCorrectionDlg;
class CommutationPictureDlg;
class Q52800CommutationsDlg;

class CQ83500Commander : public sdk::CommanderBase {
public:
    CQ83500Commander();
    ~CQ83500Commander() override;
    HResult Notify(IQorObject* object, std::int32_t mask, Word value) override;
    HResult CreateWidget(std::int32_t index, const char*, WindowHandle parent, WindowHandle* child) override;
    HResult OnCommand(std::int32_t command, const char**) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

    // Step increments of the calibration window (saved in "QorConfig.ini").
    std::int32_t SpectroInc = 10, MonoInc = 10;

    BarPanel* Panel() const { return panel_.get(); }
    CommutationPictureDlg* Picture() const { return picture_.get(); }
    Q52800CommutationsDlg* Q52800Dlg() const { return q52800_.get(); }
    bool CorrectionOpen() const { return correctionOpen_; }
    bool CommutationsStarted() const { return commStarted_; }

private:
    void PeriodicRefresh();
    bool ShowPicture();

    std::unique_ptr<BarPanel> panel_;
    std::unique_ptr<CommutationPictureDlg> picture_;
    std::unique_ptr<Q52800CommutationsDlg> q52800_;
    std::unique_ptr<SpectroMonoCalibrationDlg> calibration_;
    std::unique_ptr<SelectCommutationsDlg> commutations_;
    std::unique_ptr<SpectroCorrectionDlg> correction_;
    bool correctionOpen_ = false, commStarted_ = false, refreshing_ = false;
    std::uint32_t lastRefresh_ = 0;
};

} // namespace qor::q83500
