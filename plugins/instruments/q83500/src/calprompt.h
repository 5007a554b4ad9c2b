// The motor calibration prompt (dialog 6003): the number where a motor stands, as its counter
// reading or as the real value, handed to the controller.
#pragma once

#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::q83500 {

class CQ83500Controller;

inline constexpr int kCalPromptTemplate = 6003, kCalMotorLabel = 6004, kCalValueEdit = 6003,
                     kCalUnitLabel = 6069, kCalCounter = 6066, kCalRealValue = 6067;

std::vector<os::res::DialogTemplate> CalPromptTemplates();

class CalibrationPromptDlg : public ui::Dialog {
public:
    explicit CalibrationPromptDlg(CQ83500Controller* controller);
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    std::string Motor() const;
    std::string Unit(const std::string& motor, int kind) const;
    CQ83500Controller* controller_;
};

} // namespace qor::q83500
