// The stage's port page (template 10006) of the configuration program: port, line settings,
// time-out, pause after commands, rate bounds and emulation.
#pragma once

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::linkam {

os::res::DialogTemplate PortPageTemplate();

class LinkamPortPage final : public ui::Dialog {
public:
    LinkamPortPage();
    void DoDataExchange(ui::DataExchange& dx) override;

protected:
    void OnOK() override;
};

} // namespace qor::linkam
