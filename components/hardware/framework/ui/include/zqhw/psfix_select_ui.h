// The power-supply fixture's board selection (dialog 205) on the UI layer (Qt).
// InstallPSFixtureUi() makes the fixture show it; modal runs go through the prompt service, so
// scripted answers never block a test.
#pragma once

#include <qor/ui/dialog.h>

#include <string>

#include "zqhw/psfix_select.h"

class CPSFixtureBoardSelectDlg : public qor::ui::Dialog {
public:
    explicit CPSFixtureBoardSelectDlg(QWidget* parent = nullptr);
    // The radio button chosen (220-224; 0 before a choice) and the access code typed.
    int Choice() const { return m_choice; }
    const std::string& AccessCode() const { return m_accessCode; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(qor::ui::DataExchange& dx) override;
    bool OnCommand(int id, int notifyCode) override;

private:
    int m_choice = 0;
    std::string m_accessCode;
};

namespace zqhw {
// Makes the power-supply fixture show dialog 205 (on the GUI thread).
void InstallPSFixtureUi();
} // namespace zqhw
