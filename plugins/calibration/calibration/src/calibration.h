#pragma once
// QorCalibration: "Commander.Calibration" and its modeless dialog "Calibration Property".

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "calibration_common.h"
#include "qor/sdk/object_base.h"

class QScrollArea;
class QWidget;

namespace qor::calibration {

class CalibrationCommander;

class CalibrationPropertyDialog : public MotorCalibrationDialog {
public:
    explicit CalibrationPropertyDialog(CalibrationCommander* commander);

    void OnGo();
    void OnRefresh();
    void OnExportLinearity();
    void RefreshLinearityList();
    bool OnCommand(int id, int notifyCode) override;

    bool running = false; // a linearity run was started from this dialog

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnOK() override;
    void OnCancel() override;
    void AfterApply() override;

private:
    LinearityLists Lists(IQorObject** recorder = nullptr);
    bool ReadList(float* peaks, float* times);
    bool StoreList(const LinearityLists& l, bool resetTimes);
    void RefreshReals(const LinearityLists& l);
    void ScrollContents();
    void Layout();

    CalibrationCommander* owner_;
    std::string theor_[kLinearityRows], real_[kLinearityRows], diff_[kLinearityRows], time_[kLinearityRows];
    float shownReals_[kLinearityRows];
    // OK, Cancel and Help keep their offsets from the window's bottom; the rest scrolls above them.
    struct Anchored {
        QPointer<QWidget> button;
        int x, y; // from the left, from the bottom
    };
    std::vector<Anchored> buttons_;
    QPointer<QScrollArea> area_;
};

class CalibrationCommander : public sdk::CommanderBase {
public:
    CalibrationCommander();
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

    std::uint32_t optionLaunch = 0, spectroLaunch = 0, linearityLaunch = 0;
    double increment = 1.0;
    CalibrationPropertyDialog* dialog() const { return dialog_.get(); }

private:
    std::unique_ptr<CalibrationPropertyDialog> dialog_;
    std::uint32_t lastRefresh_ = 0;
    bool refreshed_ = false;
};

// Control ids of row k of the linearity list.
inline int TheorId(int k) {
    return 11000 + 12 * (k / 4) + k % 4;
}
inline int RealId(int k) {
    return TheorId(k) + 4;
}
inline int DiffId(int k) {
    return TheorId(k) + 8;
}
inline int TimeId(int k) {
    return 11050 + k;
}

} // namespace qor::calibration
