/*
 * Builds the dialog templates of the commander's own windows and runs the instrument's commands,
 * bar panel and periodic refresh. A command, from the menu or from a panel button, enters
 * OnCommand, which checks the user level, creates the wanted window on first use and shows it. The
 * windows look up the controller by name when they need it and give up quietly when it is absent.
 * There is no timer here: OnUpdateCommand drives the refresh of the windows and, once, the start
 * of the commutations. Commutation positions reach the picture window through Notify, as a bit
 * mask that becomes a file name.
 */
#include "commander.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include "calibration.h"
#include "commutations.h"
#include "correction.h"
#include "q83500.h"
#include "qor/k7420/kit.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/sdk/user_level.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/picture.h"
#include "qor/ui/window.h"

namespace qor::q83500 {

namespace {
// False with a bare QCoreApplication or with no application object, so commands that need a window
// can be skipped in a program without widgets.
bool Gui() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}
IQorObject* Find(const char* name) {
    return sdk::FindObj(name);
}
IQorObject* CommanderSelf() {
    return Find("Commander.Q83500");
}
// The PMT commander's `PMTActive`, or null without a PMT commander.
std::uint32_t* PmtActive(IQorObject** commander) {
    *commander = Find("Commander.PMTAcquisition");
    // The caller's commander is already filled in here, so a null result with a non-null commander
    // means that only the parameter could not be had. SwitchDetection relies on this to tell a
    // missing PMT commander from an inactive one.
    void* p = nullptr;
    if (!*commander || Failed(K()->GetParam(*commander, "PMTActive", &p, PARAM_UINT32, nullptr, nullptr, 0)))
        return nullptr;
    return static_cast<std::uint32_t*>(p);
}

using os::res::ChildControl;
using os::res::ControlKind;
} // namespace

QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w)) return w;
    return nullptr;
}

CQ83500Controller* FindQ83500() {
    IQorObject* o = nullptr;
    if (!K() || Failed(K()->LookupObject("Controller.Q83500", nullptr, nullptr, &o, nullptr, nullptr)) || !o)
        return nullptr;
    // The casts are not checked at run time: they hold only while the object registered under this
    // name is a CQ83500Controller. The step through IQorController follows the inheritance, which
    // a single cast from the bare object would leave unsaid.
    return static_cast<CQ83500Controller*>(static_cast<IQorController*>(o));
}

std::vector<os::res::DialogTemplate> CommanderTemplates() {
    using namespace os::res;
    std::vector<DialogTemplate> out;
    {
        DialogTemplate t;
        t.id = kPanelTemplate;
        t.width = 60;
        t.height = 58;
        t.style = WS_CHILD;
        t.controls = {
            ChildControl(kPanelGroup, ControlKind::GroupBox, "Q83500", {1, 0, 58, 57}),
            ChildControl(kPmtButton, ControlKind::Button, "PMT", {8, 10, 44, 14}),
            ChildControl(kSetupButton, ControlKind::Button, "Setup", {8, 27, 44, 14}, WS_DISABLED),
            ChildControl(kSecuButton, ControlKind::Button, "Secu", {8, 42, 44, 12}),
        };
        // This reaches "Secu" as the last control of the list, so a control added after it would
        // be hidden in its place. BarPanel hides the button again when it is initialised.
        t.controls.back().style &= ~WS_VISIBLE;
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t;
        t.id = kPictureTemplate;
        t.caption = "Commutations";
        t.width = 497;
        t.height = 235;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.controls = {ChildControl(kPictureControl, ControlKind::Static, "", {0, 0, 497, 235}, SS_BITMAP)};
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t;
        t.id = kQ52800Template;
        t.caption = "Q52800 commutations";
        t.width = 180;
        t.height = 70;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        // WS_GROUP on the first radio button opens the group that the second one joins, which
        // makes the two exclude each other. Their ids must stay consecutive, since OnInitDialog
        // computes the checked one by adding 0 or 1.
        t.controls = {
            ChildControl(static_cast<int>(IDC_STATIC), ControlKind::GroupBox, "Laser Shutter",
                         {6, 4, 110, 50}),
            ChildControl(kShutterDuringAcq, ControlKind::RadioButton, "Open During Acquisition",
                         {12, 18, 100, 10}, WS_GROUP | WS_TABSTOP),
            ChildControl(kShutterAlwaysOpen, ControlKind::RadioButton, "Always Open", {12, 34, 100, 10}),
            ChildControl(static_cast<int>(IDOK), ControlKind::Button, "OK", {124, 8, 50, 14}, WS_TABSTOP),
            ChildControl(static_cast<int>(IDCANCEL), ControlKind::Button, "Cancel", {124, 26, 50, 14},
                         WS_TABSTOP),
        };
        out.push_back(std::move(t));
    }
    return out;
}

// ---- bottom-bar panel -----------------------------------------------------------------------------

class BarPanel : public ui::Dialog {
public:
    // No parent is known yet; CreateWidget hands over the bar's window later, through CreateChild.
    BarPanel() : ui::Dialog(sdk::ThisModule(), kPanelTemplate, nullptr) {}
    // OK and Cancel do nothing, so neither can close a panel that has to stay in its bar.
    void OnOK() override {}
    void OnCancel() override {}
    bool OnCommand(int id, int code) override {
        if (id == kPmtButton) {
            SwitchDetection();
            return true;
        }
        if (id == kSetupButton) {
            CQ83500Controller* c = FindQ83500();
            // Setup takes the way of the menu command instead of opening a window itself, so the
            // user level check in OnCommand holds for it too. A Q52800 gets its own dialog (15),
            // because command 10 refuses that system.
            if (auto* commander = static_cast<IQorCommander*>(CommanderSelf()); commander && c)
                commander->OnCommand(c->Params().Q52800 == 1 ? 15 : 10, nullptr);
            return true;
        }
        if (id == kSecuButton) return true;
        return ui::Dialog::OnCommand(id, code);
    }
    // The button names the detection in use.
    void Refresh() {
        // PeriodicRefresh calls this again and again, so the text is set only when it differs. A
        // missing commander or parameter reads as "CCD", like a value other than 1.
        IQorObject* pmt = nullptr;
        const std::uint32_t* active = PmtActive(&pmt);
        const std::string text = active && *active == 1 ? "PMT" : "CCD";
        if (QWidget* b = GetDlgItem(kPmtButton); b && ui::GetWindowText(b) != text)
            ui::SetWindowText(b, text);
    }

protected:
    bool OnInitDialog() override {
        if (CQ83500Controller* c = FindQ83500()) {
            if (c->Params().Q52800 == 1) ui::SetWindowText(GetDlgItem(kPanelGroup), "Q52800");
            // Setup is usable when at least one of the six commutations is present, by hand (2) or
            // automatic (1). This is worked out once, when the panel's window is created.
            bool any = false;
            for (int i = 0; i < 6; ++i)
                any = any || c->Params().CommPresent[i] > 0;
            ui::EnableWindow(GetDlgItem(kSetupButton), any);
        }
        // "Secu" is kept hidden.
        if (QWidget* secu = GetDlgItem(kSecuButton)) secu->hide();
        return ui::Dialog::OnInitDialog();
    }

private:
    void SwitchDetection() {
        IQorObject* pmt = nullptr;
        const std::uint32_t* active = PmtActive(&pmt);
        if (!pmt)
            ui::PromptService::messageBox(window(), "No PMT Detector installed", "PMT Error",
                                          ui::MB_OK | ui::MB_ICONERROR);
        // The switch goes to the opposite of the present detection. With PMTActive at 1 the PMT
        // commander gets command 2 and the commutation moves to 0.0; otherwise they get 1 and 1.0.
        const bool toCcd = active && *active == 1;
        if (pmt) static_cast<IQorCommander*>(pmt)->OnCommand(toCcd ? 2 : 1, nullptr);
        Unheeded(K(), K()->MoveMotor("CCDPMTCommutation", toCcd ? 0.0 : 1.0, nullptr, 0, 0),
                 "the user's commutation, told by the kernel");
        // The button is brought up to date at once instead of at the next periodic refresh.
        Refresh();
    }
};

// ---- commutation picture --------------------------------------------------------------------------

class CommutationPictureDlg : public ui::Dialog {
public:
    explicit CommutationPictureDlg(QWidget* parent)
        : ui::Dialog(sdk::ThisModule(), kPictureTemplate, parent) {}
    // Shows "<file>" of the picture folder unless it is the picture already shown.
    void ShowPicture(const std::string& file) {
        CQ83500Controller* c = FindQ83500();
        if (!c) return;
        const std::string path = os::JoinPath(c->PictureFolder(), file);
        // The comparison ignores case. It matters because the open commutations window reports its
        // positions at each refresh, and the same file would otherwise be read from disk about
        // once a second.
        if (os::IEquals(path, path_)) return;
        Load(path);
    }
    // Closing hides the window and does not destroy it, so Notify can go on changing the picture
    // unseen and ShowPicture can bring the same window back.
    void OnCancel() override {
        if (IQorObject* commander = CommanderSelf())
            K()->PlaceWindow(commander, ui::toHandle(window()), 1, "Q83500Commutation");
        if (window()) window()->hide();
    }

protected:
    bool OnInitDialog() override {
        if (CQ83500Controller* c = FindQ83500()) Load(c->TemplatePath());
        if (IQorObject* commander = CommanderSelf())
            K()->PlaceWindow(commander, ui::toHandle(window()), 34, "Q83500Commutation");
        return ui::Dialog::OnInitDialog();
    }

private:
    void Load(const std::string& path) {
        // The path is stored before the file is read, so a file that cannot be loaded also counts
        // as shown. ShowPicture does not try it again until another name has come in between.
        path_ = path;
        QWidget* control = GetDlgItem(kPictureControl);
        if (!control) return;
        const ui::Bitmap b = ui::Bitmap::fromFile(path);
        // A picture that cannot be loaded or set is replaced by a single pixel, so the previous
        // commutation's picture does not stay on view. The window keeps its size in that case.
        if (b.isNull() || !ui::SetPicture(control, b)) {
            ui::SetPicture(control, ui::Bitmap(1, 1));
        } else if (b.width() > 0 && b.height() > 0) {
            // The window as large as its picture, whatever the font's dialog units make of the
            // template (a larger font would leave a margin around it, and a small screen too small).
            control->setGeometry(0, 0, b.width(), b.height());
            window()->setFixedSize(b.width(), b.height());
        }
        // The path shown, for whoever inspects the window.
        window()->setProperty("qorPicturePath", QString::fromStdString(b.isNull() ? std::string() : path));
    }
    std::string path_;
};

// ---- Q52800 commutations --------------------------------------------------------------------------

class Q52800CommutationsDlg : public ui::Dialog {
public:
    explicit Q52800CommutationsDlg(QWidget* parent)
        : ui::Dialog(sdk::ThisModule(), kQ52800Template, parent) {}
    bool OnCommand(int id, int code) override {
        if (id == kShutterDuringAcq || id == kShutterAlwaysOpen) {
            // A click moves the shutter straight away. The values fit the coding of the
            // commutations window, 4 * k + position: with k = 6, positions 2 and 3 give 26 and 27.
            if (CQ83500Controller* c = FindQ83500()) {
                const std::int32_t ch = kComm;
                const double value = id == kShutterDuringAcq ? 26.0 : 27.0;
                c->Go(&ch, &value, 1);
            }
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    // The shutter has already moved when a button is pressed, so OK and Cancel both just close,
    // and Cancel takes nothing back.
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }

protected:
    bool OnInitDialog() override {
        if (CQ83500Controller* c = FindQ83500()) {
            const std::int32_t ch = kComm;
            // The reading of all commutations fills one value per commutation.
            double all[kLaserShutter + 1] = {kAllCommutations};
            c->GetStep(&ch, all, nullptr, 1, nullptr, nullptr);
            // LaserShutter 2 checks "Open During Acquisition" (6020 + 2 - 2) and 3 checks "Always
            // Open" (6021). With another value neither button is checked.
            if (c->Params().LaserShutter == 2 || c->Params().LaserShutter == 3)
                ui::CheckRadioButton(window(), kShutterDuringAcq, kShutterAlwaysOpen,
                                     kShutterDuringAcq + c->Params().LaserShutter - 2);
        }
        if (IQorObject* commander = CommanderSelf())
            K()->PlaceWindow(commander, ui::toHandle(window()), 34, "Q52800SelectCommutations");
        return ui::Dialog::OnInitDialog();
    }

private:
    // The placement call needs the window's handle, so it comes before the window is destroyed.
    // The next command 15 creates the window anew, and its initialisation reads the shutter again.
    void Close() {
        if (IQorObject* commander = CommanderSelf())
            K()->PlaceWindow(commander, ui::toHandle(window()), 1, "Q52800SelectCommutations");
        DestroyWindow();
    }
};

// ---- commander ------------------------------------------------------------------------------------

CQ83500Commander::CQ83500Commander() : lastRefresh_(os::GetTickCount()) {
    // Without a kernel nothing is registered and both increments keep the 10 given in the class.
    if (IHostKernel* k = K()) {
        k->RegisterParam(this, "SpectroInc", &SpectroInc, PARAM_INT32 | PARAM_CONFIG_INI, 1);
        k->RegisterParam(this, "MonoInc", &MonoInc, PARAM_INT32 | PARAM_CONFIG_INI, 1);
    }
}

// The destructor is defined here because the header only forward-declares the window classes, and
// unique_ptr needs their full definitions to delete them.
CQ83500Commander::~CQ83500Commander() = default;

// Creates whatever is missing, the object or just its window, and then shows it. The result is
// false without a widget application or when the window cannot be created.
bool CQ83500Commander::ShowPicture() {
    if (!Gui()) return false;
    if (!picture_) picture_ = std::make_unique<CommutationPictureDlg>(MainWindow());
    if (!picture_->window() && !picture_->Create(false)) return false;
    picture_->window()->show();
    return true;
}

HResult CQ83500Commander::Notify(IQorObject*, std::int32_t mask, Word) {
    try {
        // A notification does not create the picture window; before command 10 or 12 has made it,
        // the mask is dropped.
        if (!picture_ || !picture_->window()) return kOk;
        // The mask is written as six digits, bit 5 first, which puts commutation 0 leftmost. Mask
        // 5 gives "Q83500-000101.bmp": commutations 3 and 5 in position 1, the others in 0.
        std::string code;
        for (int bit = 5; bit >= 0; --bit)
            code += (mask >> bit) & 1 ? '1' : '0';
        picture_->ShowPicture("Q83500-" + code + ".bmp");
    } catch (...) {
    }
    return kOk;
}

HResult CQ83500Commander::CreateWidget(std::int32_t index, const char*, WindowHandle parent,
                                       WindowHandle* child) {
    try {
        if (index != 0 || !Gui()) return kFail;
        if (!panel_ || !panel_->window()) { // (also when its bar took its window with it)
            panel_ = std::make_unique<BarPanel>();
            if (!panel_->CreateChild(ui::toWidget(parent))) {
                // A panel that failed to get its window is dropped, so the next call starts from
                // nothing.
                panel_.reset();
                return kFail;
            }
        }
        if (!panel_->window()) return kFail;
        panel_->window()->show();
        if (child) *child = ui::toHandle(panel_->window());
        return kOk;
    } catch (...) {
        panel_.reset();
        return kFail;
    }
}

namespace {
// The commands that move the instrument or store its settings: the commutations (the menu's
// Instrument and the panel's Setup), the spectrograph's calibration and its correction.
bool MovesTheInstrument(std::int32_t command) {
    // OnCommand refuses these numbers and OnUpdateCommand greys them out, both through this test.
    // A new command that moves a motor has to be added here to get both.
    return command == 10 || command == 11 || command == 13 || command == 15;
}
} // namespace

HResult CQ83500Commander::OnCommand(std::int32_t command, const char**) {
    try {
        // A level that may not move the instrument runs none of them, however the command came.
        if (MovesTheInstrument(command) && !sdk::UserMayOperateInstrument()) return kFail;
        switch (command) {
        case 0:
            if (IQorObject* recorder = Find("Recorder.Q83500")) recorder->Properties(nullptr, 0, nullptr);
            break;
        case 10: {
            CQ83500Controller* c = FindQ83500();
            if (!c) return kFail;
            if (c->Params().Q52800 == 1) {
                ui::PromptService::messageBox(MainWindow(), "No commutation available on a Q52800 System",
                                              "Q52800", ui::MB_OK);
                return kFail;
            }
            if (!Gui()) break;
            // The picture window must exist before the commutations window opens, because that
            // window reports its positions to Notify while it initialises and the report would be
            // lost. It is not shown here; command 12 does that.
            if (!picture_) {
                picture_ = std::make_unique<CommutationPictureDlg>(MainWindow());
                picture_->Create(false);
            }
            if (!commutations_) commutations_ = std::make_unique<SelectCommutationsDlg>(MainWindow());
            commutations_->Open();
            break;
        }
        case 11:
            if (!Gui()) break;
            if (!calibration_) calibration_ = std::make_unique<SpectroMonoCalibrationDlg>(MainWindow());
            calibration_->Open();
            break;
        case 12:
            ShowPicture();
            break;
        case 13:
            if (!Gui()) break;
            if (!correction_) correction_ = std::make_unique<SpectroCorrectionDlg>(MainWindow());
            // The flag makes OnUpdateCommand read the peak position, so it is set only once the
            // window has really opened. Command 14 clears it.
            if (correction_->Open()) correctionOpen_ = true;
            break;
        case 14:
            correctionOpen_ = false;
            break;
        case 15: {
            if (!FindQ83500()) return kFail;
            if (!Gui()) break;
            if (!q52800_) q52800_ = std::make_unique<Q52800CommutationsDlg>(MainWindow());
            if (!q52800_->window() && !q52800_->Create(false)) return kOk;
            q52800_->window()->show();
            break;
        }
        default:
            break;
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

void CQ83500Commander::PeriodicRefresh() {
    if (calibration_ && calibration_->window() && calibration_->IsOpen()) calibration_->RefreshPositions();
    if (panel_ && panel_->window()) panel_->Refresh();
    // The window's existence is enough, even while it is hidden, so the positions and the picture
    // that follows from them stay current after it is closed.
    if (commutations_ && commutations_->window()) commutations_->LoadCommutations();
    if (!commStarted_) {
        if (CQ83500Controller* c = FindQ83500()) {
            // The flag is set before the call, so a start that fails, or that leads back here, is
            // not repeated. As long as no controller is found the flag stays clear and the next
            // refresh tries again.
            commStarted_ = true;
            c->Calibrate(kInitCommutationsChannel, 1, 1000);
        }
    }
}

HResult CQ83500Commander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    try {
        // The menu shows the level rule whatever the refresh does.
        if (ui && MovesTheInstrument(command) && !sdk::UserMayOperateInstrument()) {
            ui->Enable(false);
            if (state) *state |= 4;
        }
        // The refresh reads motors, which may pump messages: a nested call does nothing.
        const k7420::NestGuard guard(refreshing_);
        if (!guard.entered()) return kOk;
        // This reading stands before the time check, so it follows the pace of the update calls
        // and not the one-second interval.
        if (correctionOpen_ && correction_ && correction_->window()) correction_->ReadPeakPosition();
        const std::uint32_t now = os::GetTickCount();
        // The unsigned subtraction stays right when the tick count wraps: from 4294967040 to 512
        // it gives 768, which is still below 1000.
        if (now - lastRefresh_ < kCommanderRefreshMs) return kOk;
        PeriodicRefresh();
        // The time is taken afresh after the work, so a slow refresh is followed by a full
        // interval of rest. If the refresh throws, the old time stays and the next call tries
        // again.
        lastRefresh_ = os::GetTickCount();
        return kOk;
    } catch (...) {
        return kOk;
    }
}

} // namespace qor::q83500
