// The "Operator Input" dialog on the UI layer (library ZQHardwareOperatorUi, Qt). A program with
// a window system calls InstallOperatorInputUi() once; the test reporter then shows its operator
// prompts with this dialog. Modal runs go through the prompt service, so scripted answers (the
// id of the button to press: 202 "Failed", 203 "Passed", 204 "Redo Test") never block a test.
#pragma once

#include <qor/ui/dialog.h>

#include <string>

#include "zqhw/test_reporter.h"

class COperatorInputDlg : public qor::ui::Dialog {
public:
    explicit COperatorInputDlg(QWidget* parent = nullptr);
    ~COperatorInputDlg() override;

    void SetTexts(std::string board, std::string test, std::string prompt);
    long Outcome() const { return m_outcome; }
    void SetOutcome(long outcome) { m_outcome = outcome; }
    // 1 after "Failed" or "Passed", 2 after "Redo Test" or a close without a choice.
    int RunModal();
    void EnableButtons(bool enable);
    void EnableRedo(bool enable);
    void ShowDialog(bool show);
    void Refresh();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int notifyCode) override;

private:
    std::string m_board, m_test, m_prompt;
    long m_outcome = 0;
    bool m_created = false;
};

namespace zqhw {
// Makes the framework's operator dialogs COperatorInputDlg windows (on the calling GUI thread).
void InstallOperatorInputUi();
} // namespace zqhw
