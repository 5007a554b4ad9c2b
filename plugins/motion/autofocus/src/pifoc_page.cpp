/*
 * Builds the settings page for the Pifoc controller and copies values between its controls and the
 * controller's public fields. The template describes the controls, and opening the page fills them
 * from the controller. After that each finished edit is written straight back, with no separate
 * apply step, so the controller's next frame already uses the new range.
 */
#include "pifoc_page.h"

#include <cmath>

#include "qor/os/dialog_builder.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/window.h"

namespace qor::autofocus {
namespace {

using Kind = os::res::ControlKind;
constexpr int kInterface = 19010, kPiezo = 19018, kRange = 16000;

os::res::DialogControl PifocPageCtl(int id, Kind kind, std::string caption, os::res::DialogRect r,
                                    std::uint32_t style = 0, std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD, {}, std::move(items));
}

} // namespace

os::res::DialogTemplate PifocPageTemplate() {
    os::res::DialogTemplate t;
    t.id = 19016;
    t.width = 160;
    t.height = 60;
    t.style = os::res::WS_CHILD;
    // The list order is the stored value: entry 0 is GPIB and entry n is serial port n, so
    // choosing COM3 stores 3 and OpenSerial opens "Com3".
    t.controls = {
        PifocPageCtl(-1, Kind::Static, "Interface", {4, 6, 40, 8}),
        PifocPageCtl(kInterface, Kind::ComboBox, "", {50, 4, 60, 120}, os::res::CBS_DROPDOWNLIST,
                     {"IEEE", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}),
        PifocPageCtl(kPiezo, Kind::CheckBox, "Piezo", {4, 22, 50, 10}),
        PifocPageCtl(-1, Kind::Static, "Range (µm)", {4, 40, 44, 8}),
        PifocPageCtl(kRange, Kind::Edit, "", {50, 38, 50, 12}, os::res::ES_AUTOHSCROLL),
    };
    return t;
}

PifocPage::PifocPage(PifocController* pifoc) : ui::Dialog(sdk::ThisModule(), 19016, nullptr), pifoc_(pifoc) {}

bool PifocPage::OnInitDialog() {
    UpdateData(false);
    // Cleared after the fill, because OnCommand ignores control notifications while it is set.
    loading_ = false;
    return true;
}

bool PifocPage::OnCommand(int id, int code) {
    // The range is taken when its field loses focus, so a half-typed number is not judged. Any one
    // edit saves all three controls.
    if (!loading_ && (code == ui::BN_CLICKED || code == ui::CBN_SELCHANGE || code == ui::EN_KILLFOCUS) &&
        (id == kInterface || id == kPiezo || id == kRange)) {
        UpdateData(true);
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void PifocPage::DoDataExchange(ui::DataExchange& dx) {
    QWidget* w = window();
    if (!dx.saving()) {
        ui::SetCurSel(GetDlgItem(kInterface),
                      pifoc_->interface >= 0 && pifoc_->interface <= 8 ? pifoc_->interface : -1);
        ui::CheckDlgButton(w, kPiezo, pifoc_->piezo ? 1 : 0);
        ui::SetWindowText(GetDlgItem(kRange), os::FormatG(pifoc_->range, 15));
        return;
    }
    // With nothing selected, as when the stored interface lies outside 0 to 8, the stored value
    // stays.
    if (const int i = ui::GetCurSel(GetDlgItem(kInterface)); i >= 0) pifoc_->interface = i;
    pifoc_->piezo = ui::IsDlgButtonChecked(w, kPiezo) ? 1 : 0;
    // A travel that gives no height scale (0, no number) is refused: the kept one is shown again.
    const auto v = os::ParseDouble(os::Trim(ui::GetWindowText(GetDlgItem(kRange))));
    // "-100" is accepted, while "0" or "abc" puts the old range back in the field.
    if (v && PifocController::RangeGivesScale(*v))
        pifoc_->range = *v;
    else
        ui::SetWindowText(GetDlgItem(kRange), os::FormatG(pifoc_->range, 15));
}

} // namespace qor::autofocus
