#pragma once
// The modeless set-up windows of the main dialog: mapping (6005) and outputs (6010).

#include "objects.h"
#include "qor/ui/dialog.h"

namespace qor::multiwell {

class MappingSetupDialog : public ui::Dialog {
public:
    explicit MappingSetupDialog(QWidget* parent);
    void ToControls();
    void FromControls();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
};

class OutputSetupDialog : public ui::Dialog {
public:
    explicit OutputSetupDialog(QWidget* parent);
    void ToControls();
    void FromControls();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
};

} // namespace qor::multiwell
