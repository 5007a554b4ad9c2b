// The operator's commutations window (dialog 6006): switches each commutation mirror and the
// laser-shutter mode, and keeps the choices that the optical path allows.
#pragma once

#include <vector>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::q83500 {

class CQ83500Controller;
// True when the program runs with Qt widgets (the pages are built only then).
bool QtPages();

inline constexpr int kSelectCommutationsTemplate = 6006;
inline constexpr int kFirstCommRadio = 6008, kInitializationButton = 6022, kOpticalButton = 6076;
inline constexpr int kCommutationsPageTemplate = 6029, kInitOnStartupCheck = 6084, kInitManualCheck = 6085;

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

// The configuration page of the commutations (dialog 6029, a child page): addresses,
// inversions, presence and the start-up initialisation.
class CommutationsPage : public ui::Dialog {
public:
    explicit CommutationsPage(CQ83500Controller* controller);
    bool OnCommand(int id, int code) override;
    void OnOK() override;

protected:
    bool OnInitDialog() override;

private:
    CQ83500Controller* controller_;
};

} // namespace qor::q83500
