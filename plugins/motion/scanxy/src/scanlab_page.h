// The scanner's options page (template 8002): steps and range per objective position, the jump
// speed, the axis swap and the Fleetmap permission.
#pragma once

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "scanlab.h"

namespace qor::scanxy {

os::res::DialogTemplate ScanlabPageTemplate();

class ScanlabPage final : public ui::Dialog {
public:
    explicit ScanlabPage(ScanlabController* scanner);
    void OnOK() override {}
    void OnCancel() override {}
    bool OnCommand(int id, int code) override;
    void DoDataExchange(ui::DataExchange& dx) override;

protected:
    bool OnInitDialog() override;

private:
    ScanlabController* scanner_;
    double stepX_ = 1.0, stepY_ = 1.0, range_ = 0.0;
    int position_ = 0;
    bool loading_ = true;
};

} // namespace qor::scanxy
