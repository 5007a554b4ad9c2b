// The piezo stage's options page (template 13000): family, port, axes, ranges and directions,
// speed and the Fleetmap permission. Every change of a control is taken into the parameters.
#pragma once

#include "pi.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::pi {

os::res::DialogTemplate OptionsTemplate();

class PiOptionsPage final : public ui::Dialog {
public:
    explicit PiOptionsPage(PiController* pi);
    bool OnCommand(int id, int code) override;
    void OnOK() override {}
    void OnCancel() override {}
    void DoDataExchange(ui::DataExchange& dx) override;

protected:
    bool OnInitDialog() override;

private:
    void Enable();
    PiController* pi_;
    bool loading_ = true; // the controls' notifications while they are built and filled
};

} // namespace qor::pi
