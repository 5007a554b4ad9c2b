// The dialogs the diagnostic controllers ask for, as hooks: the "Operator Input" dialog (201), the
// head board selection of the line-scan fixture (204), the board selection of the power-supply
// fixture (205) and the open-file chooser of the firmware download. The controllers run inside
// the in-process server, which has no window system; the program that loads the server installs
// the windows (zqhw/operator_input_ui.h, zqhw/preflight_ui.h, zqhw/psfix_select_ui.h).
//
// The hooks live in the type library ZQHardwareTypeLib (a shared library): one set per process,
// so a hook a client program installs is the one the server's controllers use. Without a hook a
// question is cancelled (no dialog, no file, no choice).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zqhw {

// ---- 201 "Operator Input" ----------------------------------------------------------------------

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
    // A question on the modeless window that its caller polls: the answer becomes pending (-1)
    // until "Failed" (0) or "Passed" (1) is pressed; Outcome() then gives it.
    virtual void ResetOutcome() {}
    virtual void EnableRedo(bool /*enable*/) {}
    // False once the modeless window is gone (closed without an answer).
    virtual bool IsShown() { return true; }
    virtual void BringToTop() {}
};

using OperatorDialogFactory = std::function<std::unique_ptr<OperatorInputDialog>()>;
// Installs the maker of operator dialogs (null removes it); returns the previous one.
OperatorDialogFactory SetOperatorDialogFactory(OperatorDialogFactory factory);
// A new operator dialog from the installed maker; null when none is installed (no window system).
std::unique_ptr<OperatorInputDialog> MakeOperatorDialog();

// ---- the firmware file chooser -----------------------------------------------------------------

// What an open-file chooser is asked to show.
struct FileChooserRequest {
    std::string title;
    std::string filter;        // "Name|pattern|...||"
    std::string initialFolder; // "." = the current directory
    std::string fileName;      // pre-filled name
};

// Answers true with the chosen path, false when the operator cancels.
using FileChooser = std::function<bool(const FileChooserRequest& request, std::string* chosen)>;
// Installs the chooser (null removes it: every question is then cancelled); returns the previous one.
FileChooser SetFileChooser(FileChooser chooser);
FileChooser GetFileChooser();

// ---- 204 "Select Head Board Type" --------------------------------------------------------------

// Shows dialog 204 modally: 1 Toshiba, 2 Hamamatsu, 3 I2C Hamamatsu, 0 closed without a choice.
using HeadBoardChooser = std::function<int()>;
HeadBoardChooser SetHeadBoardChooser(HeadBoardChooser chooser);
HeadBoardChooser GetHeadBoardChooser();

// ---- 205 the power-supply fixture's board selection --------------------------------------------

// What the operator chose: the radio button's id (220-224) and the edit box's text.
struct PSFixtureBoardChoice {
    int id = 0;
    std::string accessCode;
};
// Shows dialog 205 modally; true after OK with a choice, false after Cancel.
using PSFixtureBoardChooser = std::function<bool(PSFixtureBoardChoice* choice)>;
// Installs the chooser (null removes it); returns the previous one.
PSFixtureBoardChooser SetPSFixtureBoardChooser(PSFixtureBoardChooser chooser);
PSFixtureBoardChooser GetPSFixtureBoardChooser();

} // namespace zqhw
