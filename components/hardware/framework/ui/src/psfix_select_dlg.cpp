// The com layer's headers come before Qt's (Qt's keyword macros).
#include "zqhw/psfix_select_ui.h"

#include <qor/ui/app.h>
#include <qor/ui/window.h>

using namespace qor::ui;

CPSFixtureBoardSelectDlg::CPSFixtureBoardSelectDlg(QWidget* parent)
    : Dialog(&zqhw::PSFixtureBoardTemplate(), parent) {}

bool CPSFixtureBoardSelectDlg::OnInitDialog() {
    // Clears the choice of an earlier run, to match the OK button disabled below.
    m_choice = 0;
    const bool r = Dialog::OnInitDialog();
    EnableWindow(GetDlgItem(qor::os::res::IDOK), false); // until a board is chosen
    return r;
}

void CPSFixtureBoardSelectDlg::DoDataExchange(DataExchange& dx) {
    dx.Text(zqhw::kPSAccessCodeId, m_accessCode);
    // Limits the typed code to kPSAccessCodeMax characters.
    dx.MaxChars(zqhw::kPSAccessCodeId, m_accessCode, zqhw::kPSAccessCodeMax);
}

bool CPSFixtureBoardSelectDlg::OnCommand(int id, int notifyCode) {
    // The board buttons are recognised by a range of ids, so the ids from kPSBoardWithoutShutterId
    // to kPSTEBoardId must stay contiguous and belong to radio buttons only.
    if (notifyCode == BN_CLICKED && id >= static_cast<int>(zqhw::kPSBoardWithoutShutterId) &&
        id <= static_cast<int>(zqhw::kPSTEBoardId)) {
        // Exclusive choice is done by hand: a click on 222 checks 222 and clears 220, 221, 223 and
        // 224.
        for (int other = zqhw::kPSBoardWithoutShutterId; other <= static_cast<int>(zqhw::kPSTEBoardId);
             ++other)
            CheckDlgButton(window(), other, other == id ? 1 : 0);
        m_choice = id;
        EnableWindow(GetDlgItem(qor::os::res::IDOK), true);
        return true;
    }
    return Dialog::OnCommand(id, notifyCode);
}

namespace zqhw {

void InstallPSFixtureUi() {
    SetPSFixtureBoardChooser([](PSFixtureBoardChoice* choice) {
        bool ok = false;
        UiApp::runOnGuiThread([&] {
            CPSFixtureBoardSelectDlg dlg;
            // OK counts only with a board chosen. Otherwise *choice is left unchanged and the hook
            // returns false.
            if (dlg.DoModal() == qor::os::res::IDOK && dlg.Choice() != 0) {
                choice->id = dlg.Choice();
                choice->accessCode = dlg.AccessCode();
                ok = true;
            }
        });
        return ok;
    });
}

} // namespace zqhw
