// QorInstrumentCalibration: "Commander.InstrumentCalibration", its dialog "Instrument
// Calibration" (13000) with "Show Diode", and "Recorder.InstrumentCalibration".

#include <QWidget>
#include <memory>

#include "calibration_common.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "qor/sdk/user_level.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "templates.h"

namespace qor::calibration {
namespace {

const MotorCalibrationDialog::Variant kVariant{
    "Commander.InstrumentCalibration", "Instrument Calibration error", "InstrumentCalibration", false, false};

class InstrumentCalibrationCommander;

// Adds the diode view and the increment field to the shared motor calibration dialog. It works on
// the commander's own fields through three pointers, so the commander must outlive it; it does,
// because it owns the dialog.
class InstrumentCalibrationDialog : public MotorCalibrationDialog {
public:
    InstrumentCalibrationDialog(IQorObject* commander, double* increment, std::uint32_t* positionFlag,
                                std::uint32_t* ratioFlag)
        : MotorCalibrationDialog(13000, commander, kVariant), increment_(increment),
          positionFlag_(positionFlag), ratioFlag_(ratioFlag) {}

    // Sends Spectro's calibration first, then the shutter moves, then the video command. A refusal
    // is reported but does not stop the later steps, and a motor that is not found is passed over.
    void OnShowDiode() {
        // Straight to the controllers: a refusal is told here.
        if (MotorRef spectro = FindMotor("Spectro");
            spectro && Failed(spectro.controller->Calibrate(spectro.channel, 1, 8)))
            K()->ReportError(nullptr, 0, "The command to %s was refused by its controller\n", "Spectro",
                             nullptr, 0);
        // Position is taken by value so that its address can be handed to Go as an array of one,
        // next to the address of the channel. A missing motor gives no message; only a failed Go
        // does.
        auto go = [](const char* name, double position) {
            if (MotorRef m = FindMotor(name); m && Failed(m.controller->Go(&m.channel, &position, 1)))
                K()->ReportError(nullptr, 0, "The move of %s was refused by its controller\n", name, nullptr,
                                 0);
        };
        go("Shutter1", 0);
        go("Detector Shutter", 0);
        // The shutter procedure stands in only where no "Detector Shutter" motor exists; with the
        // motor present, the move above has done the work.
        if (!FindMotor("Detector Shutter")) ShutterProcedure(1, true);
        if (auto* video = static_cast<IQorCommander*>(Find("Commander.Video"))) video->OnCommand(0, nullptr);
    }

    bool OnCommand(int id, int code) override {
        if (id == 13001) {
            OnShowDiode();
            return true;
        }
        if (id == 13000) {
            K()->ShowHelp(0, "InstrumentCalibration", 0, 0);
            return true;
        }
        // Ids not handled here, such as Apply and the motor step buttons, are left to the base
        // dialog.
        return MotorCalibrationDialog::OnCommand(id, code);
    }

protected:
    // The base initialises first. The member texts are then prepared, and the closing
    // UpdateData(false) puts them on the screen, so a text set after that call would not show.
    bool OnInitDialog() override {
        MotorCalibrationDialog::OnInitDialog();
        K()->PlaceWindow(commander_, window(), 6, "CalibrationProperty");
        // Fifteen significant digits keep a typed decimal readable: 0.1 comes back as 0.1 and not
        // with the binary tail that 17 digits would show.
        incrementText = Format("%.15g", *increment_);
        // "Open Laser Shutter" and "Move Dual Pos Lens" are in the template but are not offered in
        // this dialog.
        for (int id : {4100, 4194})
            ui::ShowWindow(GetDlgItem(id), false);
        InitOptions();
        // Index 1 is "Spectro" in MotorCombo's list. OnMotorSelected is called explicitly for it,
        // before the coefficient and zero texts are parsed below.
        ui::SetCurSel(GetDlgItem(4041), 1);
        OnMotorSelected();
        appliedKoeff = ParseNumber(koeffText);
        appliedZero = ParseNumber(zeroText);
        // The triple spectrometer calibrated in its fixed mode keeps its zero offset.
        if (IQorObject* q = Lookup("Controller.Q83500")) {
            auto* mode = ParamPtr<std::uint32_t>(q, "CalibrationMode", PARAM_UINT32);
            auto* version = ParamPtr<std::uint32_t>(q, "Q835kVersion", PARAM_UINT32);
            // The zero field 4037 is locked only when both parameters exist, the mode is 0 and the
            // version is 1. If either parameter is missing, the field stays editable.
            if (mode && version && *mode == 0 && *version == 1) ui::EnableWindow(GetDlgItem(4037), false);
        }
        UpdateData(false);
        return true;
    }
    // OK takes the typed fields, each read whole: one refused keeps the dialog open and takes nothing.
    void OnOK() override {
        UpdateData(true);
        // The number is held in a local until OnApply has also succeeded. A refused increment
        // skips OnApply, and a refused OnApply leaves the commander's increment as it was.
        const auto increment = Typed(11071, -kTypedLimit, kTypedLimit, "Inc.");
        if (!increment || !OnApply()) return;
        *positionFlag_ = *ratioFlag_ = 0;
        UpdateData(true);
        // The window handle is needed here, so this call has to come before DestroyWindow.
        K()->PlaceWindow(commander_, window(), 1, "CalibrationProperty");
        *increment_ = *increment;
        DestroyWindow();
    }
    // Clears the launch flags, which stops the commander's position and ratio refresh, and leaves
    // the commander's increment untouched.
    void OnCancel() override {
        *positionFlag_ = *ratioFlag_ = 0;
        K()->PlaceWindow(commander_, window(), 1, "CalibrationProperty");
        DestroyWindow();
    }

private:
    // These point at the commander's increment, positionLaunch and ratioLaunch, so a write here is
    // seen at its next OnUpdateCommand or launch.
    double* increment_;
    std::uint32_t* positionFlag_;
    std::uint32_t* ratioFlag_;
};

// Owns the dialog and drives it: OnCommand opens it and raises the two launch flags, and
// OnUpdateCommand refreshes it while they are 1. The dialog lowers them when it closes.
class InstrumentCalibrationCommander : public sdk::CommanderBase {
public:
    // The host receives the address of the field, so the field must stay in place for as long as
    // the parameter is registered.
    InstrumentCalibrationCommander() { K()->RegisterParam(this, "Increment", &increment, PARAM_DOUBLE, 1); }
    // The calibration window moves the instrument's motors and stores their calibration: the user
    // level governs it.
    HResult OnCommand(std::int32_t command, const char**) override {
        if (command != 1) return kOk;
        // Checked before the dialog is made, so a refused user gets neither a window nor raised
        // flags.
        if (!sdk::UserMayOperateInstrument()) return kFail;
        // OK and Cancel destroy the window but leave the object in dialog_, so the window is
        // tested as well as the pointer, and a fresh dialog replaces the closed one.
        if (!dialog_ || !dialog_->window()) {
            dialog_ = std::make_unique<InstrumentCalibrationDialog>(this, &increment, &positionLaunch,
                                                                    &ratioLaunch);
            if (!dialog_->Create(true)) {
                // With no window the flags stay as they were, and the empty pointer makes the next
                // launch try again.
                dialog_.reset();
                return kOk;
            }
        }
        ui::ShowWindow(dialog_->window(), true);
        positionLaunch = ratioLaunch = 1;
        return kOk;
    }
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* cmdUi, std::int32_t* state) override {
        if (cmdUi && command == 1 && !sdk::UserMayOperateInstrument()) {
            cmdUi->Enable(false);
            if (state) *state |= 4;
        }
        // Null unless a live window exists, so the refresh calls below do not reach a dialog that
        // has been closed.
        InstrumentCalibrationDialog* d = dialog_ && dialog_->window() ? dialog_.get() : nullptr;
        if (positionLaunch == 1) {
            if (state && !cmdUi) *state |= IDLE_KEEP; // the idle hook only, not a menu update
            if (d) d->RefreshPosition();
        }
        if (ratioLaunch == 1 && d) d->ShowIntensityRatios();
        return kOk;
    }

    // Shown in the "Inc." field when the dialog opens and replaced on OK, so the last accepted
    // value returns at the next launch.
    double increment = 1.0;
    std::uint32_t positionLaunch = 0, ratioLaunch = 0;

private:
    std::unique_ptr<InstrumentCalibrationDialog> dialog_;
};

// The ids here are the contract with the dialog code: 13001, 13000, 4041, 4037 and 11071 are
// handled by number there, so an id has to change in both places.
os::res::DialogTemplate DialogResource() {
    using namespace tmpl;
    namespace r = os::res;
    os::res::DialogTemplate d = tmpl::Dialog(13000, "Instrument Calibration", 176, 225);
    auto& c = d.controls;
    c.push_back(Group("Calibration Options", 7, 7, 162, 71));
    const char* labels[] = {"Reference ", "2nd Spectrum", "3rd Spectrum", "4th Spectrum"};
    // Row i puts its edit at y = 18 + 13i with id 4150 + i. The last row, i = 3, is edit 4153 at y
    // = 57 and ends at 69, inside the group that ends at 78.
    for (int i = 0; i < 4; ++i) {
        c.push_back(Label(labels[i], 13, 20 + 13 * i, 55));
        c.push_back(Edit(4150 + static_cast<std::uint32_t>(i), 75, 18 + 13 * i, 60, 12, r::ES_READONLY));
    }
    c.push_back(Check(4100, "Open Laser Shutter", 13, 66, 70));
    c.push_back(Check(4194, "Move Dual Pos Lens", 85, 66, 75));
    c.push_back(Group("Pixel", 7, 79, 94, 35));
    c.push_back(Check(4099, "Set Unit to Pixel", 13, 89, 80));
    c.push_back(Button(11069, "Show Central Pix", 13, 100, 80, 12));
    c.push_back(Group("Calibration", 103, 79, 66, 35));
    c.push_back(Button(13001, "Show Diode", 107, 88, 52, 12));
    c.push_back(Check(6040, "Open Shutter", 107, 101, 60));
    c.push_back(Group("Motor Calibration", 7, 115, 162, 87));
    c.push_back(MotorCombo(45, 125, 60));
    c.push_back(Button(6030, "<<", 13, 142, 16, 12));
    c.push_back(Edit(6029, 30, 142, 76));
    c.push_back(Button(6031, ">>", 107, 142, 16, 12));
    c.push_back(Label("Inc.", 108, 160, 15));
    c.push_back(Edit(11071, 125, 158, 32));
    c.push_back(Label("Grating :", 13, 160, 35));
    // Unlike the plain labels, which share IDC_STATIC, this one has its own id so that its text
    // can be addressed at run time.
    c.push_back(Label("0", 50, 160, 40, 8, 4055));
    c.push_back(Label("Zero :", 13, 174, 25));
    c.push_back(Edit(4037, 40, 172, 60));
    c.push_back(Label("Koeff :", 13, 188, 25));
    c.push_back(Edit(4038, 40, 186, 60));
    c.push_back(Button(4080, "Apply", 108, 186, 50, 12));
    c.push_back(Button(r::IDOK, "OK", 7, 206, 50, 14, r::BS_DEFPUSHBUTTON));
    c.push_back(Button(r::IDCANCEL, "Cancel", 60, 206, 50, 14));
    c.push_back(Button(13000, "Help", 119, 206, 50, 14));
    return d;
}

const sdk::CreatorEntry kObjects[] = {
    {"Recorder.InstrumentCalibration", [] { return MakeLinearityRecorder(LinearityKind::Triple); }},
    {"Commander.InstrumentCalibration", &sdk::Make<InstrumentCalibrationCommander>},
};

} // namespace
} // namespace qor::calibration

QOR_DEFINE_OBJECT_CREATOR(qor::calibration::kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{1, "InstrumentCalibration"}, {2000, "MainMenu\nSetup"}},
    .menus = {{.name = "MAINMENU.SETUP.MENU0", .items = {qor::os::res::Item(1, "Instrument Calibration")}}},
    .bitmaps = {{5001, "", "../common/res/step_down.bmp"}, {5002, "", "../common/res/step_up.bmp"}},
    .dialogs = {qor::calibration::DialogResource()},
})
