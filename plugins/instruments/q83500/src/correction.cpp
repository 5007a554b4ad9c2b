/*
 * Corrects a spectrograph's position from one known peak: the peak position of the active spectrum
 * is shown, the operator types where the peak really lies, and the difference in motor steps
 * becomes an offset. ReadPeakPosition fills the dialog and supplies the measured value;
 * OnSetPosition turns both values into steps, works out the new axis and then writes the results.
 * The spectrum is not kept between calls but looked up afresh through the kernel, K(). In
 * OnSetPosition the steps that can end it early come before the write to tmpOffset, so the offset,
 * the acquisition table and the axis change together.
 */
#include "correction.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commander.h"
#include "q83500.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/kinds.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/services/spectrometer.h"
#include "qor/table.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q83500 {

namespace {
using os::res::ChildControl;
using os::res::ControlKind;
// The data object of the active spectrum (the active data of the views, else the kernel's
// current object when it is a data object), or null.
IQorDataMatrix* ActiveSpectrum() {
    IQorObject* active = nullptr;
    if (!K()) return nullptr;
    if (Succeeded(K()->GetActiveObject(&active, nullptr, "DataMatrix")) && active)
        return static_cast<IQorDataMatrix*>(active);
    // The second try takes whatever object is current, so its kind name has to be compared before
    // the unchecked static_cast.
    active = nullptr;
    const char* name = nullptr;
    if (Failed(K()->GetActiveObject(&active, nullptr, nullptr)) || !active ||
        Failed(K()->GetObjectInfo(active, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
        !name || !os::IEquals(name, "DataMatrix"))
        return nullptr;
    return static_cast<IQorDataMatrix*>(active);
}
IQorTable* Table(IQorObject* data, const char* instance) {
    IQorObject* t = nullptr;
    if (Failed(K()->FindObject("Table", instance, &t, data, nullptr)) || !t) return nullptr;
    return static_cast<IQorTable*>(t);
}
// Converts in place. Equal units skip the kernel call, and a result that is not finite counts as
// failure. After a false return *v may already be altered, so callers must drop it.
bool Convert(double* v, const char* from, const char* to) {
    if (!from || !*from || !to) return false;
    if (os::IEquals(from, to)) return std::isfinite(*v);
    return Succeeded(K()->ConvertUnit(v, from, 1, 1, 0, 0, to)) && std::isfinite(*v);
}
const char* CorrectionViewUnit() {
    const char* unit = nullptr;
    if (Failed(K()->GetViewUnit(&unit, nullptr)) || !unit) return "nm";
    return unit;
}
// %g keeps six significant digits: 1234.5678 becomes 1234.57. This text is shown in the dialog and
// also stored in the acquisition table.
std::string Text(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}
} // namespace

// Controls 6114 and 6115 are the unit labels; their "nm" is a starting text that ReadPeakPosition
// replaces with the view's unit.
std::vector<os::res::DialogTemplate> CorrectionTemplates() {
    using namespace os::res;
    DialogTemplate t;
    t.id = kCorrectionTemplate;
    t.caption = "Spectro Mono Correction";
    t.width = 216;
    t.height = 74;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.controls = {
        ChildControl(static_cast<int>(IDC_STATIC), ControlKind::GroupBox, "Spectro Positions",
                     {4, 4, 152, 64}),
        ChildControl(static_cast<int>(IDC_STATIC), ControlKind::Static,
                     "Current Position : ", {10, 18, 60, 8}),
        ChildControl(kCurrentPositionEdit, ControlKind::Edit, "", {72, 16, 56, 12}, ES_READONLY),
        ChildControl(6114, ControlKind::Static, "nm", {132, 18, 20, 8}),
        ChildControl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Real Position : ", {10, 34, 60, 8}),
        ChildControl(kRealPositionEdit, ControlKind::Edit, "", {72, 32, 56, 12}, WS_TABSTOP),
        ChildControl(6115, ControlKind::Static, "nm", {132, 34, 20, 8}),
        ChildControl(kSetPositionButton, ControlKind::Button, "SetPosition", {72, 50, 50, 14}, WS_TABSTOP),
        ChildControl(static_cast<int>(IDOK), ControlKind::Button, "OK", {162, 8, 50, 14}, WS_TABSTOP),
    };
    return {t};
}

SpectroCorrectionDlg::SpectroCorrectionDlg(QWidget* parent)
    : ui::Dialog(sdk::ThisModule(), kCorrectionTemplate, parent) {}

// The window is created on first use. One that already exists, such as after Close has hidden it,
// is just shown again, with no new peak reading here.
bool SpectroCorrectionDlg::Open() {
    if (!window() && !Create(false)) return false;
    window()->show();
    return true;
}

namespace {
// Enter in the real position sets it, as Set Position does, and goes no further (the window's
// default button would end the window on it).
class EnterSetsPosition : public QObject {
public:
    // The edit is the QObject parent, so it deletes this filter along with itself. The dialog is
    // held by reference and must outlive the edit.
    EnterSetsPosition(QWidget* edit, SpectroCorrectionDlg& dialog) : QObject(edit), dialog_(dialog) {
        edit->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        // Only the press acts, but the release is swallowed too, so no half of the keystroke
        // reaches the edit.
        if (e->type() == QEvent::KeyPress) dialog_.OnSetPosition();
        return true;
    }

private:
    SpectroCorrectionDlg& dialog_;
};
} // namespace

bool SpectroCorrectionDlg::OnInitDialog() {
    ReadPeakPosition();
    if (QWidget* edit = GetDlgItem(kRealPositionEdit)) new EnterSetsPosition(edit, *this);
    return true;
}

bool SpectroCorrectionDlg::OnCommand(int id, int code) {
    if (id == kSetPositionButton) {
        OnSetPosition();
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

// Returns the peak position and refreshes the dialog's fields. A "p" already in the Peak table is
// used as it is; without one, an entry is made from the data. With no spectrum or no Peak table
// the result, and the number shown, is 0.
float SpectroCorrectionDlg::ReadPeakPosition() {
    float position = 0;
    if (IQorDataMatrix* data = ActiveSpectrum()) {
        IQorTable* peak = Table(data, "Peak");
        std::int32_t row = 0;
        if (peak && Failed(peak->GetCell(nullptr, &row, "p", nullptr, &position, CELL_FLOAT))) {
            // A starting entry at the highest point (the first of equal maxima).
            std::int32_t dims = 0;
            const std::int32_t* sizes = nullptr;
            const void* block = nullptr;
            std::int32_t count = 0;
            if (Succeeded(data->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) && dims > 0 &&
                Succeeded(data->GetBlock(0, &block, &count, ELEM_FLOAT)) && block && count > 0) {
                const auto* v = static_cast<const float*>(block);
                // Starting from 0 with a strict comparison, {-3, 2, 5, 5} gives best 5 at index 2.
                // Data with no positive value keeps index 0 and height 0.
                float best = 0;
                std::int32_t index = 0;
                for (std::int32_t i = 0; i < count; ++i)
                    if (v[i] > best) best = v[i], index = i;
                data->GetAxisValue(dims - 1, index, &position, 0, ELEM_FLOAT);
                float w = 0.5f, g = 0.5f;
                const char* formula = "GaussLoren()";
                // GetCell received the row by pointer, so it is set back to 0 before the new entry
                // is written.
                row = 0;
                peak->SetCell(nullptr, &row, "p", nullptr, &position, CELL_FLOAT);
                peak->SetCell(nullptr, &row, "w", nullptr, &w, CELL_FLOAT);
                peak->SetCell(nullptr, &row, "a", nullptr, &best, CELL_FLOAT);
                peak->SetCell(nullptr, &row, "g", nullptr, &g, CELL_FLOAT);
                peak->SetCell(nullptr, &row, "Formule", nullptr, &formula, CELL_TEXT);
                K()->ShowObject(data);
            }
        }
    }
    ui::SetWindowText(GetDlgItem(kCurrentPositionEdit), Text(position));
    const std::string unit = CorrectionViewUnit();
    ui::SetWindowText(GetDlgItem(6114), unit);
    ui::SetWindowText(GetDlgItem(6115), unit);
    return position;
}

namespace {
// The real position typed, in the view's unit.
constexpr double kMaxTypedPosition = 1e9;
} // namespace

// Returns true only when the correction has been applied. The measured and the typed position are
// both taken in the view's unit, converted to nm and then to steps.
bool SpectroCorrectionDlg::OnSetPosition() {
    const std::string view = CorrectionViewUnit();
    double c = ReadPeakPosition(), r = 0;
    // Every input is checked before anything changes: a missing one changes nothing.
    std::string message;
    const auto typed = ui::ReadNumberField(ui::GetWindowText(GetDlgItem(kRealPositionEdit)),
                                           -kMaxTypedPosition, kMaxTypedPosition, "Real position", &message);
    if (!typed) {
        // Said, not passed over: the operator's position is not taken.
        ui::PromptService::messageBox(window(), message, "Spectro Correction",
                                      ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return false;
    }
    r = *typed;
    // Convert overwrites r with nm, so the typed number is kept for the Peak table, which is
    // written in the view's unit at the end.
    const double realInView = r;
    if (!Convert(&c, view.c_str(), "nm") || !Convert(&r, view.c_str(), "nm")) return false;
    // The offset is this instrument's own: its spectrograph, whichever object the kernel
    // lists first under the motor name.
    CQ83500Controller* q = FindQ83500();
    if (!q) return false;
    IQorController* controller = q;
    IQorObject* owner = controller;
    const std::int32_t index = kSpectro;
    double sc = 0, sr = 0;
    if (Failed(controller->ValueToStep(index, &sc, c)) || Failed(controller->ValueToStep(index, &sr, r)))
        return false;
    // The offset is held in whole steps, and truncation goes towards zero: 12.9 gives 12, -12.9
    // gives -12. A difference below one step gives 0.
    const double diff = std::trunc(sc - sr);
    // A NaN would slip past the limit test below, as comparisons with it are false, and casting it
    // to an integer is undefined.
    if (!std::isfinite(diff)) return false;
    if (std::fabs(diff) >= kMaxLiveCorrection) {
        ui::PromptService::messageBox(window(),
                                      "The real position is too far from the current value for a live "
                                      "correction.\nUse the regular Offset correction instead",
                                      "Spectro Correction", ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    const auto d = static_cast<std::int32_t>(diff);
    void* p = nullptr;
    // The pointer leads to the parameter itself. It is fetched here so that a failure ends the
    // call early, but written only after the remaining checks.
    if (Failed(K()->GetParam(owner, "tmpOffset", &p, PARAM_INT32, nullptr, nullptr, 0)) || !p) return false;
    auto* tmpOffset = static_cast<std::int32_t*>(p);
    IQorDataMatrix* data = ActiveSpectrum();
    if (!data) return false;
    IQorTable* acq = Table(data, "Acq");
    if (!acq) return false;
    // Texts of the table are copied at once: the next reading may reuse their storage.
    const char* text = nullptr;
    if (Failed(acq->GetCell("Spectro", nullptr, "Unit", nullptr, &text, CELL_TEXT)) || !text) return false;
    const std::string unit = text;
    text = nullptr;
    if (Failed(acq->GetCell("Spectro", nullptr, "Value", nullptr, &text, CELL_TEXT)) || !text) return false;
    // The table's own text, written in the C form.
    const auto value = os::ReadTypedNumber(text);
    if (!value) return false;
    double v = *value;
    if (!Convert(&v, unit.c_str(), "nm")) return false;
    // Subtracting d moves the recorded position towards the real one. With 100 steps per nm, a
    // peak read at 500 that really lies at 501 gives d = 50000 - 50100 = -100, so sv - d is 100
    // steps higher and corrected is 1 nm above the old value.
    double sv = 0, corrected = 0;
    if (Failed(controller->ValueToStep(index, &sv, v)) ||
        Failed(controller->StepToValue(index, sv - d, &corrected)))
        return false;
    // The axis of the spectrum at the corrected position, over the detector zone.
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    if (Failed(data->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) || dims < 1 || !sizes) return false;
    // The last dimension is the spectral one, so its size is the number of axis points to
    // calculate.
    const std::int32_t n = sizes[dims - 1];
    const char* axisUnit = nullptr;
    data->GetAxis(dims - 1, nullptr, nullptr, nullptr, nullptr, &axisUnit, 0, ELEM_FLOAT);
    const std::string spectralUnit = axisUnit ? axisUnit : "nm";
    IQorObject* spectrometerObject = nullptr;
    if (n < 1 || Failed(K()->FindObject("Spectrometer", nullptr, &spectrometerObject, nullptr, nullptr)) ||
        !spectrometerObject)
        return false;
    auto* spectrometer = static_cast<IQorSpectrometer*>(spectrometerObject);
    IQorObject* detector = nullptr;
    const std::uint32_t* zones = DetectorZones(spectrometerObject, &detector);
    if (!zones) return false;
    // The zone limits are inclusive and count from 1, while Calibrate is given positions from 0:
    // zone 1 to 1024 with n = 1024 passes 0 and 1023. Signed 64-bit values keep the unsigned
    // limits from wrapping in the subtraction.
    const auto first = static_cast<std::int64_t>(zones[0]), last = static_cast<std::int64_t>(zones[1]);
    if (last - first + 1 < n) return false; // a zone narrower than the spectrum cannot give its axis
    std::vector<float> axis(static_cast<std::size_t>(n), 0.0f);
    if (Failed(spectrometer->Calibrate(axis.data(), n, static_cast<std::int32_t>(first - 1),
                                       static_cast<std::int32_t>(first - 1 + n - 1), &corrected, detector, 0,
                                       nullptr, 0)))
        return false;
    // Calibrate was given a position in nm; the axis is converted in the same buffer to the unit
    // the spectrum's axis uses.
    IQorObject* converter = nullptr;
    if (Succeeded(K()->LookupObject("Converter.Dispather", nullptr, nullptr, &converter, nullptr, nullptr)) &&
        converter)
        static_cast<IQorConverter*>(converter)->Convert("Spectr", 0, "nm", spectralUnit.c_str(), axis.data(),
                                                        n, data, nullptr, 0, ELEM_FLOAT);
    // The table's value goes back in the unit it was read in, because the Unit cell is left
    // unchanged. This is the last check that can end the call.
    double stored = corrected;
    if (!Convert(&stored, "nm", unit.c_str())) return false;

    // Corrections add up: -100 followed by -20 leaves the offset 120 steps lower. A new early
    // return below this line would leave the offset changed but the spectrum not.
    tmpOffset[0] += d;
    K()->SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
    // The string must stay alive until SetCell returns, since the cell is passed as a pointer to
    // its characters.
    const std::string storedText = Text(stored);
    const char* storedPtr = storedText.c_str();
    // The next correction of this spectrum reads this cell again and so starts from the corrected
    // position.
    acq->SetCell("Spectro", nullptr, "Value", nullptr, &storedPtr, CELL_TEXT);
    data->SetAxis(dims - 1, axis.data(), n, nullptr, nullptr, nullptr, 0, ELEM_FLOAT);
    K()->UpdateObject(data, 0, nullptr);
    // The peak now lies where it really is, in the unit the dialog reads it in.
    if (IQorTable* peak = Table(data, "Peak")) {
        // With the real position stored, the next ReadPeakPosition returns it, so setting the same
        // number again does not apply the whole shift a second time.
        float real = static_cast<float>(realInView);
        std::int32_t row = 0;
        peak->SetCell(nullptr, &row, "p", nullptr, &real, CELL_FLOAT);
    }
    return true;
}

// Notifies the commander, if the kernel finds one, and then hides the window without destroying
// it, so Open can show it again.
void SpectroCorrectionDlg::Close() {
    IQorObject* commander = nullptr;
    if (K() && Succeeded(K()->FindObject("Commander.Q83500", nullptr, &commander, nullptr, nullptr)) &&
        commander)
        static_cast<IQorCommander*>(commander)->OnCommand(14, nullptr);
    if (window()) window()->hide();
}

} // namespace qor::q83500
