// The motor calibration and instrument-option part of the two calibration dialogs.

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>
#include <QShortcut>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "calibration_common.h"
#include "qor/calibration/log.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/clipboard.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::calibration {

namespace {

// Runs the motor calibration page and the option boxes of a calibration dialog, between the edits
// on one side and the kernel, motor controllers and spectrometer on the other. Choosing a motor
// loads its position and coefficients; that choice, and the grating index stored with it, decide
// where OnApply sends the typed pair. New spectrograph coefficients are also logged and used to
// recalibrate the spectra, and only then become the applied pair. The editing flag keeps position
// refreshes away from text being typed. InitOptions fills the option boxes, and later clicks write
// back to the devices and parameters.
const char* const kMotorNames[] = {"Slit", "Spectro", "Hole", "PreMono"};

// The position edit: a key press marks typing; the release of Enter moves the motor. Enter is
// the edit's own: it does not press the dialog's default button too (OK would apply the typed
// coefficients and close the dialog). Enter counts only when its press reached the edit: the
// release of a Return that answered a message box moves nothing.
class PositionKeys : public QObject {
public:
    explicit PositionKeys(MotorCalibrationDialog* d) : d_(d) {}
    // Returns true, which swallows the event, only for the press of Enter. Any other press still
    // sets editing, so RefreshPosition leaves the edit alone until OnPositionEnter clears the
    // flag.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
        const auto* k = static_cast<QKeyEvent*>(e);
        const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        if (e->type() == QEvent::KeyPress) {
            d_->editing = true;
            if (enter) pressed_ = true;
            return enter;
        }
        // Auto-repeated releases of a held Enter are skipped before the exchange, so pressed_
        // lasts until the real release. The exchange clears it while reading it, so one press
        // gives at most one move.
        if (enter && !k->isAutoRepeat() && std::exchange(pressed_, false))
            d_->OnPositionEnter(ui::GetWindowText(static_cast<QWidget*>(watched)));
        return false; // other keys are passed on
    }

private:
    MotorCalibrationDialog* d_;
    bool pressed_ = false;
};

IQorSpectrometer* Spectrometer() {
    return static_cast<IQorSpectrometer*>(Find("Spectrometer"));
}

void GoMotor(const char* name, double position) {
    MotorRef m = FindMotor(name);
    // Straight to the controller: the kernel does not see the move, so a refusal is told here.
    if (m && Failed(m.controller->Go(&m.channel, &position, 1)))
        K()->ReportError(nullptr, 0, "The move of %s was refused by its controller\n", name, nullptr, 0);
}

// "AcqMode" is a fixed array of the acquisition commander: its storage and element count.
std::uint32_t* AcqModeWords(std::int32_t* count) {
    *count = 0;
    // Callers must test both the pointer and the count, because the flag they read sits in word 1
    // and needs at least two elements.
    IQorObject* acq = Lookup("Commander.Acquisition");
    return ParamPtr<std::uint32_t>(acq, "AcqMode", PARAM_UINT32, count);
}

// Zero means no object or no dimensions as well as a true upper value of zero. ShowIntensityRatios
// relies on this and gives up when its reference is zero.
double UpperValue(IQorObject* o) {
    auto* d = static_cast<IQorDataMatrix*>(o);
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    if (!d || Failed(d->GetDimensions(&dims, &sizes, nullptr, 0, nullptr))) return 0;
    double lo = 0, hi = 0;
    d->GetAxisRange(dims, &lo, &hi, 0, ELEM_DOUBLE);
    return hi;
}

} // namespace

MotorCalibrationDialog::MotorCalibrationDialog(std::uint32_t templateId, IQorObject* commander,
                                               Variant variant)
    : ui::Dialog(sdk::ThisModule(), templateId, nullptr), commander_(commander), variant_(variant) {}

bool MotorCalibrationDialog::OnInitDialog() {
    // The step buttons' pictures from the module that owns the dialog. A button that got its
    // picture shows only the picture (the button is too narrow for both).
    for (const auto& [button, bitmap] : {std::pair{6030, 5001}, std::pair{6031, 5002}})
        if (Succeeded(K()->SetButtonImage(window(), button, sdk::ThisModule(), bitmap, nullptr)))
            ui::SetWindowText(GetDlgItem(button), "");
    if (QWidget* edit = GetDlgItem(6029)) {
        auto* keys = new PositionKeys(this);
        // The edit owns the filter, so the filter is deleted with it. The filter keeps only a
        // plain pointer back to the dialog.
        keys->setParent(edit);
        edit->installEventFilter(keys);
    }
    // The help key anywhere in the dialog.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), window());
    help->setContext(Qt::WindowShortcut);
    // The lambda captures the topic pointer and not the dialog, so the text it points to has to
    // stay valid as long as the shortcut lives.
    const char* topic = variant_.helpTopic;
    QObject::connect(help, &QShortcut::activated, [topic] { K()->ShowHelp(0, topic, 0, 0); });
    return true;
}

// UpdateData runs this in both directions: true reads the edits into the strings, false writes the
// strings out. They are kept as text so that the coefficients can also show "N/A"; Typed turns the
// edits into numbers.
void MotorCalibrationDialog::DoDataExchange(ui::DataExchange& dx) {
    dx.Text(4038, koeffText);
    dx.Text(4037, zeroText);
    dx.Text(11071, incrementText);
}

void MotorCalibrationDialog::SavePlacement() {
    K()->PlaceWindow(commander_, window(), 1, "CalibrationProperty");
}

// ---- motor calibration ---------------------------------------------------------------------------

void MotorCalibrationDialog::OnMotorSelected() {
    const int index = ui::GetCurSel(GetDlgItem(4041));
    // selected has to stay within 0 to 3: it comes from the index into kMotorNames, and OnApply
    // chooses its branch by it. A list without a selection changes nothing.
    if (index < 0 || index > 3) return;
    selected = index;
    motorName = kMotorNames[index];
    const char* u = nullptr;
    double v = 0;
    if (Succeeded(K()->GetMotorPosition(motorName.c_str(), &v, &u, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                        nullptr, nullptr, 0, nullptr))) {
        position = v;
        unit = u ? u : "";
        ui::SetDlgItemText(window(), 6029, Format("%.15g", v));
    } else {
        ui::SetDlgItemText(window(), 6029, "N/A");
    }
    // GetKf receives the addresses of these two and fills them in. They start as null and zero, so
    // a call that delivers nothing leaves the previous coefficient texts standing.
    double* values = nullptr;
    std::int32_t count = 0;
    // Slit and Hole have one pair each and are asked without an index. Spectro and PreMono have a
    // pair for each grating, so the other branch must learn the grating index first.
    if (index == 0 || index == 2) {
        MotorRef m = FindMotor(motorName.c_str());
        if (!m) {
            koeffText = zeroText = "N/A";
        } else {
            m.controller->GetKf(m.channel, reinterpret_cast<Word>(&values), reinterpret_cast<Word>(&count),
                                0);
        }
    } else {
        IQorObject* gc = nullptr;
        std::int32_t gch = 0, gindex = 0;
        if (Failed(K()->GetMotorPosition("Grating", nullptr, nullptr, &gindex, 0, nullptr, &gc, &gch, nullptr,
                                         0, nullptr)) ||
            !gc) {
            // Without a grating there is no index to ask with, so the coefficient texts keep their
            // earlier contents and are written out again.
            UpdateData(false);
            return;
        }
        MotorRef m = FindMotor(index == 1 ? "Spectro" : "Premono");
        if (!m) {
            koeffText = zeroText = "N/A";
        } else {
            auto* grating = static_cast<IQorController*>(gc);
            grating->GetInfo(gch, nullptr, nullptr, nullptr, nullptr, 0, 0);
            double grooves = 0;
            grating->IndexToValue(gch, gindex, &grooves);
            ui::SetDlgItemText(window(), 4055, Format("%0.0f", grooves));
            // OnApply sends its pair to this stored index, so the coefficients go to the grating
            // they were loaded for even if the grating has moved since.
            gratingIndex = gindex;
            m.controller->GetKf(m.channel, reinterpret_cast<Word>(&values), reinterpret_cast<Word>(&count),
                                reinterpret_cast<Word>(&gratingIndex));
        }
    }
    // Only the values the controller says it gave are read, at most the two of the pair.
    if (values && count >= 1) koeffText = Format("%.15g", values[0]);
    if (values && count >= 2) zeroText = Format("%.15g", values[1]);
    UpdateData(false);
}

void MotorCalibrationDialog::RefreshPosition() {
    // While the user types, a refresh would overwrite the unfinished number, so the position waits
    // until editing is cleared.
    if (editing || !window()) return;
    const char* u = nullptr;
    double v = 0;
    std::string text = "N/A";
    if (Succeeded(K()->GetMotorPosition(motorName.c_str(), &v, &u, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                        nullptr, nullptr, 0, nullptr)))
        text = Format("%.15g", v);
    // The edit is written only when its text differs, so repeated refreshes at an unchanged
    // position leave it untouched.
    if (ui::GetDlgItemText(window(), 6029) != text) ui::SetDlgItemText(window(), 6029, text);
}

// Reads one edit as a number within lo and hi. The result is empty when the window or the edit
// does not exist or the text is refused, so callers can tell a typed zero from no number.
std::optional<double> MotorCalibrationDialog::Typed(int id, double lo, double hi, const char* field) {
    if (!window() || !GetDlgItem(id)) return std::nullopt;
    double v = 0;
    ui::DataExchange dx(window(), true);
    dx.Number(id, v, lo, hi, field);
    if (dx.failed()) return std::nullopt;
    return v;
}

// Reads the increment, checks that the last step is over, then moves relative to the position the
// kernel reports now. A negative increment is accepted and reverses both buttons.
void MotorCalibrationDialog::OnStep(bool up) {
    UpdateData(true);
    const auto typed = Typed(11071, -kTypedLimit, kTypedLimit, "Inc.");
    if (!typed) return;
    const double increment = *typed;
    std::int32_t busy = 0;
    // A step waits for the last one; one that failed (the kernel told the user) or none given yet
    // holds nothing up.
    if (Succeeded(K()->GetMoveStatus(pendingMove, &busy, nullptr, 0)) && busy) return;
    const char* u = nullptr;
    double v = 0;
    // The step starts from the motor's real position, not from the stored one, which may be old.
    // With the motor at 500 and an increment of 0.5, up asks for 500.5 and down for 499.5.
    if (Failed(K()->GetMotorPosition(motorName.c_str(), &v, &u, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                     nullptr, nullptr, 0, nullptr)))
        return;
    unit = u ? u : "";
    position = up ? v + increment : v - increment;
    // The move number is kept for the busy test of the next step. MoveMotorWithId gives -1 for a
    // refused move.
    pendingMove =
        MoveMotorWithId(motorName.c_str(), position, unit.c_str(), MOVE_KIND_VALUE | MOVE_START_NOW);
}

// Enter in the position edit moves the motor to the whole text typed; a refused text moves
// nothing, gives one message and the edit shows the position in force again.
void MotorCalibrationDialog::OnPositionEnter(const std::string& text) {
    UpdateData(true);
    // This has to come before RefreshPosition below, which returns at once while editing is set
    // and would leave the refused text in the edit.
    editing = false;
    std::string message;
    const auto target = ui::ReadNumberField(text, -kTypedLimit, kTypedLimit, "Motor position", &message);
    if (!target) {
        ui::PromptService::messageBox(window(), message, variant_.errorTitle, ui::MB_ICONEXCLAMATION);
        RefreshPosition();
        return;
    }
    // The edit holds a bare number, so the motor's present unit is fetched and sent along with it.
    // If the motor cannot be asked, nothing moves.
    const char* u = nullptr;
    if (Failed(K()->GetMotorPosition(motorName.c_str(), nullptr, &u, nullptr, 0, nullptr, nullptr, nullptr,
                                     nullptr, 0, nullptr)))
        return;
    const std::string motorUnit = u ? u : "";
    Unheeded(
        K(),
        K()->MoveMotor(motorName.c_str(), *target, motorUnit.c_str(), MOVE_KIND_VALUE | MOVE_START_NOW, 0),
        "the user's move, told by the kernel");
}

// Sends the typed pair to the controller of the selected motor. False means that a field was
// refused or an exception was caught; a refused field returns before anything is sent.
bool MotorCalibrationDialog::OnApply() {
    try {
        UpdateData(true);
        // The typed pair, read whole: one field refused sends nothing.
        double koeff = 0, zero = 0, pair[2] = {0, 0};
        // Zero is read first and Koeff only if Zero was accepted, so at most one field is refused
        // at a time. The pair is filled as Koeff, then Zero, the same order in which
        // OnMotorSelected reads it from GetKf.
        auto read = [&] {
            const auto z = Typed(4037, -kTypedLimit, kTypedLimit, "Zero");
            const auto k = z ? Typed(4038, -kTypedLimit, kTypedLimit, "Koeff") : std::nullopt;
            if (!k) return false;
            koeff = pair[0] = *k, zero = pair[1] = *z;
            return true;
        };
        if (selected == 0 || selected == 2) {
            if (MotorRef m = FindMotor(motorName.c_str())) {
                if (!read()) return false;
                m.controller->SetKf(m.channel, reinterpret_cast<Word>(pair), 2, 0);
            }
        } else {
            IQorObject* gc = nullptr;
            std::int32_t gch = 0;
            const bool haveGrating =
                Succeeded(K()->GetMotorPosition("Grating", nullptr, nullptr, nullptr, MOVE_KIND_VALUE,
                                                nullptr, &gc, &gch, nullptr, 0, nullptr)) &&
                gc;
            MotorRef m = FindMotor(selected == 1 ? "Spectro" : "Premono");
            if (haveGrating && m) {
                if (!read()) return false;
                auto* grating = static_cast<IQorController*>(gc);
                grating->GetInfo(gch, nullptr, nullptr, nullptr, nullptr, 0, 0);
                double grooves = 0;
                // Only the Spectro branch needs the groove count, for the log entry and for
                // choosing the spectra to recalibrate. For PreMono it stays 0 and is not used.
                if (selected == 1) grating->IndexToValue(gch, gratingIndex, &grooves);
                // SetKf takes the index by address, so it gets a local copy and the stored
                // gratingIndex cannot be changed by the call.
                std::int32_t index = gratingIndex;
                m.controller->SetKf(m.channel, reinterpret_cast<Word>(pair), 2,
                                    reinterpret_cast<Word>(&index));
                if (selected == 1) {
                    CalibrationLogEntry entry;
                    entry.grating = static_cast<int>(grooves);
                    entry.offset = zero;
                    entry.koeff = koeff;
                    // A log that cannot be written is reported but does not stop the work: the
                    // controller already has the new pair, and the spectra still have to follow
                    // it.
                    if (const std::error_code ec = AppendCalibrationLog(K(), entry)) {
                        const std::string text = LogWriteErrorText(CalibrationLogPath(K()), ec);
                        K()->ReportError(nullptr, 0, "%s", text.c_str(), nullptr, 0);
                    }
                    // Carries both pairs: the applied one describes the axes as they are now, the
                    // new one what they should become.
                    Recalibration r;
                    r.grooves = grooves;
                    r.gratingIndex = gratingIndex;
                    r.spectro = m;
                    r.appliedKoeff = appliedKoeff, r.appliedZero = appliedZero;
                    r.koeff = koeff, r.zero = zero;
                    RecalibrateSpectra(r);
                }
                // Must follow RecalibrateSpectra, which needs the old pair. From here on the new
                // pair is the starting point for the next Apply.
                if (selected == 1) appliedKoeff = koeff, appliedZero = zero;
            }
        }
        // Runs once the coefficients are in the controller and before UpdateData, so texts it
        // changes are shown as well.
        if (variant_.linearityAfterApply) AfterApply();
        UpdateData(false);
        K()->SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
        return true;
    } catch (const std::exception&) {
        ui::PromptService::messageBox(window(), "OnValid\n Click OK to continue", variant_.errorTitle,
                                      ui::MB_ICONERROR);
        return false;
    }
}

// ---- instrument options ----------------------------------------------------------------------------

void MotorCalibrationDialog::InitOptions() {
    QWidget* w = window();
    std::int32_t count = 0;
    // Word 1 stands for all the later words here, since OnPixelUnit sets or clears the same bit in
    // every word from 1 up.
    if (std::uint32_t* mode = AcqModeWords(&count); mode && count > 1)
        ui::CheckDlgButton(w, 4099, (mode[1] & 0x10) ? 1 : 0);
    if (!variant_.fullOptions) return; // the triple spectrometer's box starts cleared
    // Open Shutter: decided once from the shutter motors.
    double value = 3.0;
    MotorValue("Shutter1", &value);
    if (value >= 2) MotorValue("Detector Shutter", &value);
    bool decided = false;
    if (value < 2) {
        if (value == 0) ui::CheckDlgButton(w, 6040, 1), decided = true;
        if (value == 1) ui::CheckDlgButton(w, 6040, 0), decided = true;
    }
    if (!decided) {
        // No motor gave a clear answer, for example with neither present or a value of 0.5. The
        // detector's shutter is then set to state 0, so that the cleared box matches it; opening
        // the dialog can therefore act on the hardware.
        ShutterProcedure(0, false);
        ui::CheckDlgButton(w, 6040, 0);
    }
    if (double v = 0; MotorValue("Shutter2", &v)) ui::CheckDlgButton(w, 4100, static_cast<int>(v));
    if (double v = 0; MotorValue("Line/Point", &v))
        ui::CheckDlgButton(w, 4194, static_cast<int>(v));
    else
        ui::EnableWindow(GetDlgItem(4194), false);
    if (IQorSpectrometer* s = Spectrometer()) {
        double option = 0;
        if (Succeeded(s->GetValue(1, &option, 0))) ui::CheckDlgButton(w, 4101, static_cast<int>(option));
    }
    if (MotorRef premono = FindMotor("Premono")) {
        // The two controls for the premonochromator grating are shown only when its controller has
        // the parameter.
        if (auto* grating = ParamPtr<std::uint32_t>(premono.controller, "MonoGrating", PARAM_UINT32)) {
            ui::SetDlgItemText(w, 4056, FormatInt("%i", static_cast<long long>(*grating)));
            ui::ShowWindow(GetDlgItem(11072), true);
            ui::ShowWindow(GetDlgItem(4056), true);
        }
    }
    IQorObject* q9 = Lookup("Controller.Q9");
    if (auto* unlink = ParamPtr<std::uint32_t>(q9, "UnlinkLaserVideo", PARAM_UINT32))
        ui::CheckDlgButton(w, 11074, *unlink ? 1 : 0);
    else
        ui::EnableWindow(GetDlgItem(11074), false);
}

void MotorCalibrationDialog::ShutterProcedure(int state, bool reportPmt) {
    (void)reportPmt;
    std::uint32_t pmt = 0;
    if (IQorObject* pmtCommander = Lookup("Commander.PMTAcquisition"))
        if (auto* active = ParamPtr<std::uint32_t>(pmtCommander, "PMTActive", PARAM_UINT32)) pmt = *active;
    IQorSpectrometer* s = Spectrometer();
    if (!s) return;
    // With the PMT active, the shutter call has to reach the MAIN detector. MAIN is therefore
    // selected before GetDetector asks for the current one, and PMT is selected again afterwards.
    if (pmt == 1) s->SetDetector("MAIN", nullptr, 0, 0);
    IQorObject* detector = nullptr;
    if (Succeeded(s->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) && detector)
        static_cast<IQorDetector*>(detector)->SetShutter(state);
    if (pmt == 1) s->SetDetector("PMT", nullptr, 0, 0);
}

void MotorCalibrationDialog::OnOpenShutter() {
    const bool ticked = ui::IsDlgButtonChecked(window(), 6040) == 1;
    GoMotor("Shutter1", ticked ? 0 : 4);
    GoMotor("Shutter1", ticked ? 3 : 1);
    GoMotor("Detector Shutter", ticked ? 0 : 1);
    // A Detector Shutter motor has already been moved above. Only without one is the shutter
    // worked through the detector itself.
    if (FindMotor("Detector Shutter")) return;
    ShutterProcedure(ticked ? 1 : 0, ticked);
}

void MotorCalibrationDialog::OnLaserShutter() {
    GoMotor("Shutter2", ui::IsDlgButtonChecked(window(), 4100) == 1 ? 0 : 1);
}

void MotorCalibrationDialog::OnDualPositionLens() {
    GoMotor("Line/Point", ui::IsDlgButtonChecked(window(), 4194) == 1 ? 1 : 0);
}

void MotorCalibrationDialog::OnPixelUnit() {
    std::int32_t count = 0;
    std::uint32_t* mode = AcqModeWords(&count);
    if (!mode || count < 2) return;
    const bool on = ui::IsDlgButtonChecked(window(), 4099) == 1;
    // Word 0 is left alone, and in the others only bit 0x10 changes: 0x03 becomes 0x13 when ticked
    // and 0x03 again when cleared.
    for (std::int32_t i = 1; i < count; ++i)
        mode[i] = on ? (mode[i] | 0x10u) : (mode[i] & ~0x10u);
}

void MotorCalibrationDialog::OnPremonoScale() {
    if (IQorSpectrometer* s = Spectrometer())
        s->SetValue(1, ui::IsDlgButtonChecked(window(), 4101) == 1 ? 1.0 : 0.0, 0);
}

void MotorCalibrationDialog::OnUnlinkLaserVideo() {
    IQorObject* q9 = Lookup("Controller.Q9");
    // ParamPtr gives the address of the parameter itself, so this assignment changes the
    // controller's own value and no further call is made.
    if (auto* unlink = ParamPtr<std::uint32_t>(q9, "UnlinkLaserVideo", PARAM_UINT32))
        *unlink = ui::IsDlgButtonChecked(window(), 11074) == 1 ? 1u : 0u;
}

void MotorCalibrationDialog::OnShowCentralPixel() {
    std::int32_t count = 0;
    std::uint32_t* mode = AcqModeWords(&count);
    // Works only while the pixel unit bit is set, the same bit that OnPixelUnit switches.
    if (!mode || count < 2 || !(mode[1] & 0x10)) return;
    double centre = 0;
    if (IQorSpectrometer* s = Spectrometer()) {
        const char* name = nullptr;
        s->GetDetector(nullptr, nullptr, nullptr, 0, &name);
        std::int32_t index = 0;
        K()->GetMotorPosition("Grating", nullptr, nullptr, &index, 0, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr);
        // The entries for the SECOND detector lie two places further on: grating index 1 reads
        // entry 1 normally and entry 3 for SECOND. An index outside the array leaves the centre at
        // 0.
        if (name && os::IEquals(name, "SECOND")) index += 2;
        if (auto* centres = ParamPtr<std::vector<std::uint32_t>>(s, "Center", PARAM_UINT32 | PARAM_ARRAY))
            if (index >= 0 && static_cast<std::size_t>(index) < centres->size())
                centre = (*centres)[static_cast<std::size_t>(index)];
    }
    IQorObject* data = nullptr;
    if (Failed(K()->GetActiveObject(&data, nullptr, nullptr)) || !data) return;
    IQorObject* peak = Lookup("Table", "Peak", data);
    if (!peak) return;
    float p = static_cast<float>(centre);
    // The centre goes into column "p" of the first row, replacing the value there, and
    // UpdateObject then announces the change.
    std::int32_t row = 0;
    static_cast<IQorTable*>(peak)->SetCell(nullptr, &row, "p", nullptr, &p, CELL_FLOAT);
    K()->UpdateObject(data, 0, nullptr);
}

void MotorCalibrationDialog::ShowIntensityRatios() {
    if (!window()) return;
    IQorObject* area = nullptr;
    if (Failed(K()->GetActiveArea(&area, nullptr)) || !area) return;
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (Failed(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) || !list) count = 0;
    IQorObject* active = nullptr;
    K()->GetActiveObject(&active, nullptr, nullptr);
    const double reference = UpperValue(active);
    double m[4] = {0, 0, 0, 0};
    // At most four spectra are compared, and places beyond the list keep 0.
    for (std::int32_t k = 0; k < 4 && k < count; ++k)
        m[k] = UpperValue(list[k]);
    // An entry equal to the reference gives its place to the first spectrum, so the active one is
    // not compared with itself. With upper values 50, 200, 80 and the second active, the entries
    // become 50, 50, 80 and the ratios 25.00 and 40.00. The test compares values, not objects.
    for (std::int32_t k = 1; k <= 3 && k < count; ++k)
        if (m[k] == reference) m[k] = m[0];
    // Avoids dividing by zero below; the fields keep what they showed before.
    if (reference == 0) return;
    QWidget* w = window();
    ui::SetDlgItemText(w, 4150, count > 0 ? Format("%0.2f", reference) : "");
    for (std::int32_t k = 1; k <= 3; ++k)
        ui::SetDlgItemText(w, 4150 + k, count > k ? Format("%0.2f", m[k] * 100 / reference) : "");
}

void MotorCalibrationDialog::OnExportPeakList() {
    IQorObject* data = nullptr;
    if (Failed(K()->GetActiveObject(&data, nullptr, nullptr)) || !data) return;
    auto* peak = static_cast<IQorTable*>(Lookup("Table", "Peak", data));
    if (!peak) return;
    std::int32_t rows = 0, columns = 0;
    peak->GetSize(&rows, &columns);
    // The clamp turns a negative row count into none and limits the list to 100 rows. A cell that
    // cannot be read keeps 0 and so sorts to the front.
    rows = std::clamp(rows, 0, 100);
    std::vector<float> p(static_cast<std::size_t>(rows), 0.0f);
    for (std::int32_t r = 0; r < rows; ++r) {
        std::int32_t row = r;
        peak->GetCell(nullptr, &row, "p", nullptr, &p[static_cast<std::size_t>(r)], CELL_FLOAT);
    }
    std::string text;
    // Picks the smallest remaining value each time and overwrites it with 99999 as used, so 520.5,
    // 300, 410 come out as 300.00, 410.00, 520.50. Equal values are all kept, and anything above
    // 99999 is written as 99999.00. No rows give an empty clipboard text.
    for (std::int32_t place = 0; place < rows; ++place) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < p.size(); ++i)
            if (p[i] < p[best]) best = i;
        const float v = std::min(p[best], 99999.0f);
        p[best] = 99999.0f;
        text += Format("%0.2f\r\n", v);
    }
    ui::SetClipboardText(text);
}

// The return value says only that the id was handled here; other ids go to the base dialog.
bool MotorCalibrationDialog::OnCommand(int id, int code) {
    switch (id) {
    case 4041:
        // The list sends other notifications too, and only a changed selection may reload the
        // coefficients, since that replaces what the user has typed.
        if (code == ui::CBN_SELCHANGE) OnMotorSelected();
        return true;
    case 6030:
        OnStep(false);
        return true;
    case 6031:
        OnStep(true);
        return true;
    case 4080:
        // The result is dropped because a refused Apply needs no further action here.
        OnApply();
        return true;
    case 6040:
        OnOpenShutter();
        return true;
    case 4100:
        OnLaserShutter();
        return true;
    case 4194:
        OnDualPositionLens();
        return true;
    case 4099:
        OnPixelUnit();
        return true;
    case 4101:
        OnPremonoScale();
        return true;
    case 11074:
        OnUnlinkLaserVideo();
        return true;
    case 11069:
        OnShowCentralPixel();
        return true;
    case 11067:
        OnExportPeakList();
        return true;
    default:
        break;
    }
    return ui::Dialog::OnCommand(id, code);
}

} // namespace qor::calibration
