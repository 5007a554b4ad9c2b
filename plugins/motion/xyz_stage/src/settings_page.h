// The stage's settings page (template 15000): model, port, axes, backlash, pitches, directions,
// speeds, accelerations, the Fleetmap trigger and the calibration choice. Every change of a
// control is taken into the parameters at once.
#pragma once

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "xyz_stage.h"

namespace qor::motion {

os::res::DialogTemplate SettingsTemplate();

class XyzStageSettingsPage final : public ui::Dialog {
public:
    explicit XyzStageSettingsPage(XyzStageController* stage);
    bool OnCommand(int id, int code) override;
    void OnOK() override {}
    void OnCancel() override {}
    void DoDataExchange(ui::DataExchange& dx) override;

protected:
    bool OnInitDialog() override;

private:
    XyzStageController* stage_;
    bool loading_ = true;
};

} // namespace qor::motion
