// The live spectrograph correction (dialog 6034): the peak of the active spectrum against the
// value it really has turns into a step offset of the controller and a recomputed axis.
#pragma once

#include <vector>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::q83500 {

inline constexpr int kCorrectionTemplate = 6034;
inline constexpr int kCurrentPositionEdit = 6112, kRealPositionEdit = 6113, kSetPositionButton = 6116;
inline constexpr int kMaxLiveCorrection = 100; // steps; farther corrections are refused

std::vector<os::res::DialogTemplate> CorrectionTemplates();

class SpectroCorrectionDlg : public ui::Dialog {
public:
    explicit SpectroCorrectionDlg(QWidget* parent);
    bool Open();
    // The peak position of the active spectrum in the view unit (a starting peak entry is
    // written when it has none); 0 without an active spectrum.
    float ReadPeakPosition();
    // Applies the real position typed; false when nothing was changed.
    bool OnSetPosition();
    bool OnCommand(int id, int code) override;
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }

protected:
    bool OnInitDialog() override;

private:
    void Close();
};

} // namespace qor::q83500
