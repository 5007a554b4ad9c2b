/*
 * Asks for one calibration value for the motor the controller names and hands it back through
 * SetCalibrationInput, together with a kind: 0 for a counter value, 1 for a real value. The kind
 * and the motor choose the unit shown beside the edit and whether OnOK converts the number to nm.
 * Both ways out report to the controller before the dialog ends, with kCancelled standing for "no
 * value".
 */
#include "calprompt.h"

#include <QWidget>
#include <cmath>
#include <cstdlib>

#include "commander.h"
#include "q83500.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q83500 {

namespace {
using os::res::ChildControl;
using os::res::ControlKind;
// The view unit of spectral values; nm when the program names none.
std::string ViewUnit() {
    const char* unit = nullptr;
    return Succeeded(K()->GetViewUnit(&unit, nullptr)) && unit && *unit ? unit : "nm";
}
bool SpectroOrMono(const std::string& motor) {
    return motor == "Spectro" || motor == "Mono";
}
} // namespace

std::vector<os::res::DialogTemplate> CalPromptTemplates() {
    using namespace os::res;
    DialogTemplate t;
    t.id = kCalPromptTemplate;
    t.caption = "Calibration";
    t.width = 160;
    t.height = 80;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    // WS_GROUP on Counter opens the radio pair and the one on OK closes it, so the two buttons
    // exclude each other.
    t.controls = {
        ChildControl(kCalMotorLabel, ControlKind::Static, "", {4, 4, 152, 8}, SS_CENTER),
        ChildControl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Calibrate :", {4, 20, 40, 8}),
        ChildControl(kCalValueEdit, ControlKind::Edit, "", {46, 18, 60, 12}, WS_TABSTOP),
        ChildControl(kCalUnitLabel, ControlKind::Static, "", {110, 20, 46, 8}),
        ChildControl(kCalCounter, ControlKind::RadioButton, "Counter", {10, 38, 60, 10},
                     WS_GROUP | WS_TABSTOP),
        ChildControl(kCalRealValue, ControlKind::RadioButton, "Real Value", {80, 38, 60, 10}),
        ChildControl(static_cast<int>(IDOK), ControlKind::Button, "OK", {24, 58, 50, 14},
                     WS_GROUP | WS_TABSTOP),
        ChildControl(static_cast<int>(IDCANCEL), ControlKind::Button, "Cancel", {86, 58, 50, 14}, WS_TABSTOP),
    };
    return {t};
}

CalibrationPromptDlg::CalibrationPromptDlg(CQ83500Controller* controller)
    : ui::Dialog(sdk::ThisModule(), kCalPromptTemplate, MainWindow()), controller_(controller) {}

std::string CalibrationPromptDlg::Motor() const {
    std::string name;
    if (controller_) controller_->GetMotorToCalibrate(&name);
    return name;
}

// Motors other than Spectro and Mono show µm for both kinds. For these two a real value is in the
// view unit, and a counter value in Å when BarType is "nm", otherwise in cm-1 abs.
std::string CalibrationPromptDlg::Unit(const std::string& motor, int kind) const {
    if (!SpectroOrMono(motor)) return "µm";
    if (kind == 1) return ViewUnit();
    CQ83500Controller* c = FindQ83500();
    // No controller, no BarType to go by: the label keeps its present text.
    if (!c) return ui::GetWindowText(GetDlgItem(kCalUnitLabel));
    return c->Params().BarType != "nm" ? "cm-1 abs" : "Å";
}

bool CalibrationPromptDlg::OnInitDialog() {
    const std::string motor = Motor();
    ui::SetWindowText(GetDlgItem(kCalMotorLabel), motor);
    ui::CheckRadioButton(window(), kCalCounter, kCalRealValue, kCalCounter);
    ui::SetWindowText(GetDlgItem(kCalUnitLabel), Unit(motor, 0));
    return true;
}

bool CalibrationPromptDlg::OnCommand(int id, int code) {
    if (id == kCalCounter || id == kCalRealValue) {
        const int kind = ui::GetCheck(GetDlgItem(kCalRealValue)) == 1 ? 1 : 0;
        // Only the label changes; a number already typed stays and is taken in the new unit on OK.
        ui::SetWindowText(GetDlgItem(kCalUnitLabel), Unit(Motor(), kind));
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void CalibrationPromptDlg::OnOK() {
    const std::string text = os::Trim(ui::GetWindowText(GetDlgItem(kCalValueEdit)));
    const std::string motor = Motor();
    const int kind = ui::GetCheck(GetDlgItem(kCalRealValue)) == 1 ? 1 : 0;
    // An empty text, or one that is not a number, gives no value: the motor keeps its calibration.
    float value = kCancelled;
    std::int32_t kindOut = 0;
    const auto typed = os::ReadTypedNumber(text);
    // The 0.0 is a mere filler: without a typed number `value` stays kCancelled.
    double v = typed.value_or(0.0);
    if (typed) {
        bool ok = true;
        // Just this case is converted; a counter value or another motor's value goes out as typed.
        if (kind == 1 && SpectroOrMono(motor)) {
            const std::string unit = ViewUnit();
            if (!os::IEquals(unit, "nm"))
                ok = Succeeded(K()->ConvertUnit(&v, unit.c_str(), 1, 1, 0, 0, "nm")) && std::isfinite(v);
        }
        // A failed or non-finite conversion counts as no value, and the kind then stays 0.
        if (ok) {
            value = static_cast<float>(v);
            kindOut = kind;
        }
    }
    if (controller_) controller_->SetCalibrationInput(value, kindOut);
    // The result is IDOK even when no value was given, so only kCancelled tells the difference.
    EndDialog(ui::IDOK);
}

void CalibrationPromptDlg::OnCancel() {
    if (controller_) controller_->SetCalibrationInput(kCancelled, 0);
    EndDialog(ui::IDCANCEL);
}

} // namespace qor::q83500
