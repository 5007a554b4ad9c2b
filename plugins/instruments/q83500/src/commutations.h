// The operator's commutations window (dialog 6006): switches each commutation mirror and the
// laser-shutter mode, and keeps the choices that the optical path allows.
#pragma once

#include <vector>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::q83500 {

inline constexpr int kSelectCommutationsTemplate = 6006;
inline constexpr int kFirstCommRadio = 6008, kInitializationButton = 6022, kOpticalButton = 6076;

std::vector<os::res::DialogTemplate> CommutationTemplates();

class SelectCommutationsDlg : public ui::Dialog {
public:
    explicit SelectCommutationsDlg(QWidget* parent);
    bool Open();
    // The positions of the controller into the radio buttons.
    void LoadCommutations();
    bool OnCommand(int id, int code) override;
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }

protected:
    bool OnInitDialog() override;

private:
    void UpdateCommutationControls();
    void Close();
    int positions_[7] = {-1, -1, -1, -1, -1, -1, -1};
};

} // namespace qor::q83500
