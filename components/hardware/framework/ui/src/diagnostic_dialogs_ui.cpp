// Every dialog of the board diagnostics at once, for a program that loads ZQHardware.so.
#include "zqhw/operator_input_ui.h"
#include "zqhw/preflight_ui.h"
#include "zqhw/psfix_select_ui.h"

namespace zqhw {

void InstallDiagnosticDialogsUi() {
    InstallOperatorInputUi();
    InstallHeadBoardUi();
    InstallPSFixtureUi();
    InstallFileChooserUi();
}

} // namespace zqhw
