// The test reporter's operator-input step and the "Operator Input" dialog it drives. The dialog's
// window comes from the UI layer through a factory hook (zqhw/operator_input_ui.h installs one),
// so the framework itself needs no window system.
#pragma once

#include <qor/os/resources.h>

#include <functional>
#include <memory>
#include <string>

class CZQControllerBase;

namespace zqhw {

// Control ids of the "Operator Input" template (dialog resource 201).
enum : uint32_t {
    kOperatorInputDialogId = 201,
    kOperatorPromptId = 201,
    kOperatorFailedId = 202,
    kOperatorPassedId = 203,
    kOperatorRedoId = 204,
    kOperatorHistoryId = 205,
};

// The template of the "Operator Input" dialog (dialog units).
const qor::os::res::DialogTemplate& OperatorInputTemplate();

class OperatorInputDialog {
public:
    virtual ~OperatorInputDialog() = default;
    virtual void SetTexts(const std::string& board, const std::string& test, const std::string& prompt) = 0;
    // Runs modally: 1 after "Failed" or "Passed", 2 after "Redo Test" or a close without a choice.
    virtual int RunModal() = 0;
    // 0 after "Failed", 1 after "Passed".
    virtual long Outcome() const = 0;
    virtual void EnableButtons(bool enable) = 0;
    // Shows or hides the modeless window (created on first show).
    virtual void Show(bool show) = 0;
    // Board and test as "%s::%s" in the prompt control, the prompt as the one line of the history.
    virtual void Refresh() = 0;
};

using OperatorDialogFactory = std::function<std::unique_ptr<OperatorInputDialog>()>;
// Installs the maker of operator dialogs (null removes it); returns the previous one.
OperatorDialogFactory SetOperatorDialogFactory(OperatorDialogFactory factory);

} // namespace zqhw

// Records board test results for a controller; GetOperatorInput asks the operator for a verdict.
class CZQTestReporter {
public:
    explicit CZQTestReporter(CZQControllerBase* controller);
    virtual ~CZQTestReporter();
    CZQTestReporter(const CZQTestReporter&) = delete;
    CZQTestReporter& operator=(const CZQTestReporter&) = delete;

    void SetOperatorTexts(std::string board, std::string test, std::string prompt);
    // 0 failed, 1 passed, 2 skipped (bypassed, continuous operation, or no operator dialog here).
    long OperatorAnswer() const { return m_answer; }
    // 0 idle, 2 the dialog shown without being modal.
    int InputState() const { return m_inputState; }
    zqhw::OperatorInputDialog* Dialog() const { return m_dialog.get(); }

    // Returns 1, or the result of the modal dialog when it ran (2: run the test again).
    virtual long GetOperatorInput();

private:
    CZQControllerBase* m_controller;
    std::unique_ptr<zqhw::OperatorInputDialog> m_dialog;
    std::string m_board, m_test, m_prompt;
    int m_inputState = 0;
    long m_answer = 0;
};
