// The objective piezo's settings page (template 19016): interface, piezo present and travel.
// The fields go straight to the controller's parameters when the page's data are saved.
#pragma once

#include "pifoc.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::autofocus {

os::res::DialogTemplate PifocPageTemplate();

class PifocPage final : public ui::Dialog {
public:
    explicit PifocPage(PifocController* pifoc);
    void OnOK() override {}
    void OnCancel() override {}
    bool OnCommand(int id, int code) override;
    void DoDataExchange(ui::DataExchange& dx) override;

protected:
    bool OnInitDialog() override;

private:
    PifocController* pifoc_;
    bool loading_ = true;
};

} // namespace qor::autofocus
