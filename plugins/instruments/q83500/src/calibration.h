// The spectro/mono calibration window (dialog 6027): steps the spectrograph and the
// premonochromator by increments or to a typed step.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::q83500 {

inline constexpr int kCalibrationTemplate = 6027;
inline constexpr int kSpectroIncEdit = 6053, kSpectroPosEdit = 6056, kMonoIncEdit = 6059, kMonoPosEdit = 6062;

std::vector<os::res::DialogTemplate> CalibrationTemplates();

class SpectroMonoCalibrationDlg : public ui::Dialog {
public:
    explicit SpectroMonoCalibrationDlg(QWidget* parent);
    ~SpectroMonoCalibrationDlg() override;
    // Builds the window the first time, then shows it as it was left.
    bool Open();
    bool IsOpen() const { return open_; }
    // The motors' steps into the position edits not being typed in.
    void RefreshPositions();
    bool OnCommand(int id, int code) override;
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }

protected:
    bool OnInitDialog() override;

private:
    class Keys;
    void Jog(int motorIndex, int increments);
    void MoveTo(int edit);
    void Close();
    std::optional<std::int32_t> Increment(int i, bool say);
    std::unique_ptr<Keys> keys_;
    bool open_ = false;
    bool editing_[2] = {false, false};
    std::int32_t inc_[2] = {10, 10}; // the increments in force: spectrograph, premonochromator
};

} // namespace qor::q83500
