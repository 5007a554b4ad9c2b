// The multi-well window (6002) and its commander, the point selection dialog (6014), the plate
// identifier prompt (6016) and the plate loading dialog (6019).
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "acq_setup_dialog.h"
#include "dialogs.h"
#include "list_dialog.h"
#include "panes.h"
#include "param_file.h"
#include "plate_view.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "setup_dialogs.h"

namespace qor::multiwell {

namespace {

// Raised by DataChanged and compared for inequality in OnIdle, so a wrap back to 0 does no harm.
std::uint32_t g_dataChanges = 0;

// False when there is no application object or just a QCoreApplication. Qt cannot create widgets
// in either case, so OpenMainDialog gives up before it builds one.
bool WindowApplication() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Looked up afresh at each use and null when there is none: Clear and OpenOrSave destroy the
// matrix, so a pointer kept between calls could dangle.
IQorObject* LookupData() {
    IQorObject* o = nullptr;
    if (Failed(K()->LookupObject("DataMatrix", "Data.MW", nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}

// An area of the window in a pane (its painters registered first); null without the display.
IQorObject* CreatePaneArea(PaneWidget* pane, const char* name, int kind) {
    IHostKernel* k = K();
    const std::string key = std::string("Area.") + name;
    // Kind 2 gets three colour painters, kind 1 a pointer painter and kind 0 none. The colours
    // carry red in the low byte: 255 is 0x0000FF, 65280 is 0x00FF00 and 16711680 is 0xFF0000. For
    // "Profile.MW" the key is "Area.Profile.MW" and the pointer's parameter "PtrProfile.MW".
    if (kind == 2) {
        k->AddRegistration(key.c_str(), "Painter.SpImRed.Red(Color=255,Mode=3,ParamName=RedLimits)", 0, 103,
                           nullptr);
        k->AddRegistration(key.c_str(), "Painter.SpImGreen.Green(Color=65280,Mode=3,ParamName=GreenLimits)",
                           0, 102, nullptr);
        k->AddRegistration(key.c_str(), "Painter.SpImBlue.Blue(Color=16711680,Mode=3,ParamName=BlueLimits)",
                           0, 101, nullptr);
    } else if (kind == 1) {
        k->AddRegistration(key.c_str(), os::Format("Painter.Pointer(Mode=0,ParamName=Ptr%s)", name).c_str(),
                           0, 100, nullptr);
    }
    IQorObject* area = nullptr;
    if (Failed(k->CreateObject("Area", name, &area, nullptr, nullptr, nullptr, nullptr, nullptr)) || !area)
        return nullptr;
    // The area gets the pane's handle and hands back a window, which the pane hosts. Without that
    // window the area is still returned, so callers must expect pane->Hosted() to be null.
    void* child = nullptr;
    if (Succeeded(area->Properties(ui::toHandle(pane), 256, &child)) && child)
        pane->Host(ui::toWidget(child));
    std::uint32_t flags = 0;
    const bool video = std::string_view(name) == "Video.MW";
    static_cast<IQorArea*>(area)->SetAreaInfo(video ? &flags : nullptr, 0, name, nullptr, 0, nullptr);
    return area;
}

// ---- the point selection dialog ----
class SelectDialog : public ui::Dialog {
public:
    SelectDialog(QWidget* parent) : ui::Dialog(&SelectTemplate(), parent) {}
    // Button 6062, which sets recorder state 4, is shown just when the caller offers a next well.
    void SetText(const std::string& text, bool nextWell) {
        ui::SetDlgItemText(window(), 6063, text);
        ui::ShowWindow(GetDlgItem(6062), nextWell);
    }

protected:
    bool OnInitDialog() override {
        MainDialog* m = Main();
        if (m) {
            FillMapperCombo(GetDlgItem(6059), m->settings.mapperName);
            ui::EnableWindow(GetDlgItem(6059), m->settings.customMap != 0);
            ui::EnableWindow(GetDlgItem(6060), m->settings.customMap != 0);
            ui::SetCheck(GetDlgItem(6076), m->settings.selectXyz ? 1 : 0);
        }
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "MWSelectDlg");
        // Called by hand once the box is set, so that the timer and the three position fields
        // agree with the stored choice from the start.
        OnXyz();
        return true;
    }
    bool OnCommand(int id, int code) override {
        RecorderMultiWell* rec = FindRecorder(false);
        switch (id) {
        case 6076:
            OnXyz();
            return true;
        case 6060: {
            MainDialog* m = Main();
            if (m && m->settings.customMap) SetupMapper(ui::GetWindowText(GetDlgItem(6059)), window());
            return true;
        }
        case IDOK_:
            // The mapper name is stored before the recorder's state changes, so whatever acts on
            // the new state already finds the chosen mapper. OK sets state 3, the next-well button
            // below sets 4. Without a recorder the dialog still commits and closes.
            Commit();
            if (rec) rec->state = 3;
            Close();
            return true;
        case 6062:
            Commit();
            if (rec) rec->state = 4;
            Close();
            return true;
        case IDCANCEL_:
            ui::SetDlgItemText(window(), 6063, "Please wait");
            if (rec) rec->Stop();
            Close();
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }
    // Runs every 500 ms while box 6076 is checked. The stage position is turned into plate
    // coordinates when there is a plate; otherwise the raw stage values are shown. X and Y get one
    // decimal, Z two.
    void OnTimer(int id) override {
        if (id != 1 || !Main()) return;
        if (RecorderMultiWell* rec = FindRecorder(false)) {
            (void)rec;
        }
        Xyz s{0, 0, 0};
        const char* names[3] = {"X", "Y", "Z"};
        for (std::size_t i = 0; i < 3; ++i)
            K()->GetMotorPosition(names[i], &s[i], nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr);
        SampleMultiWell* plate = GlobalPlate(false);
        const Xyz p = plate ? plate->plate.StageToPlate(s) : s;
        ui::SetDlgItemText(window(), 6077, os::Format("%.1f", p[0]));
        ui::SetDlgItemText(window(), 6080, os::Format("%.1f", p[1]));
        ui::SetDlgItemText(window(), 6081, os::Format("%.2f", p[2]));
    }

private:
    static constexpr int IDOK_ = 1, IDCANCEL_ = 2;
    // Turns timer 1 on or off to match the box and blanks the fields, so no old coordinates stay
    // behind when it goes off. After switching on, the fields are empty until the first tick. The
    // choice is kept in memory here; MultiWellDlg::OnCancel writes it to the settings file.
    void OnXyz() {
        const bool on = ui::GetCheck(GetDlgItem(6076)) != 0;
        if (MainDialog* m = Main()) m->settings.selectXyz = on ? 1 : 0;
        if (on)
            SetTimer(1, 500);
        else
            KillTimer(1);
        for (int id : {6077, 6080, 6081})
            ui::SetDlgItemText(window(), id, "");
    }
    // The comparison ignores case, so choosing "ABC" where "abc" is stored writes nothing.
    void Commit() {
        MainDialog* m = Main();
        if (!m) return;
        const std::string text = ui::GetWindowText(GetDlgItem(6059));
        if (!os::IEquals(text, m->settings.mapperName)) {
            m->settings.mapperName = text;
            K()->WriteIni(nullptr, "MWMapperName", &m->settings.mapperName, PARAM_STRING, 1, nullptr,
                          nullptr);
        }
    }
    // Hides the window instead of destroying it: the main window owns it and OpenSelection shows
    // the same object again. The main window is enabled here for each way out: OK, next well and
    // cancel.
    void Close() {
        if (MainDialog* m = Main()) m->SetEnabled(true);
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "MWSelectDlg");
        ui::ShowWindow(window(), false);
    }
};

// ---- the plate identifier prompt ----
class PlateIdDialog : public ui::Dialog {
public:
    // The id given here fills the edit field, and OnOK replaces it with what the user typed.
    // StartRun reads it back only after DoModal returned 1, so a cancelled prompt leaves the old
    // identifier in force.
    explicit PlateIdDialog(std::string id) : ui::Dialog(&PlateIdTemplate()), plateId(std::move(id)) {}
    std::string plateId;

protected:
    bool OnInitDialog() override {
        ui::SetDlgItemText(window(), 1022, plateId);
        return true;
    }
    void OnOK() override {
        plateId = ui::GetDlgItemText(window(), 1022);
        EndDialog(1);
    }
};

// ---- the plate loading dialog ----
class PlateLoadingDialog : public ui::Dialog {
public:
    PlateLoadingDialog() : ui::Dialog(&LoadingTemplate()) {}

    // Shows one step of a point-by-point sequence. A view with a nonzero mode starts an alignment
    // on the plate's reference points, a view with mode 0 starts the definition of a plate from
    // its named targets, and a null view goes on with the sequence already under way. State lives
    // in the members between calls, since the user's OK, handled in OnOkButton, moves it forward.
    HResult RunStep(PlateView* view, int mode) {
        MainDialog* m = Main();
        if (m && m->stop) return kFail;
        Plate* plate = ShownPlate();
        if (!plate) return kFail;
        if (view && mode != 0) {
            view_ = view;
            mode_ = mode;
            index_ = 0;
            const std::int32_t n = plate->GetTargetStagePositions(&positions_);
            // A plate without reference points needs no alignment, so the caller may go on at
            // once. More than three are refused, which fits the three messages below.
            if (n == 0) return kOk;
            if (n < 1 || n > 3) return kFail;
            count_ = n;
            if (RecorderMultiWell* r = FindRecorder()) r->StartWellVideo();
        } else if (view) {
            view_ = view;
            names_ = plate->GetDefinitionTargets();
            count_ = static_cast<int>(names_.size());
            if (count_ < 1) return kFail;
            mode_ = 0;
            index_ = 0;
            // One slot per target, filled by OnOkButton with the position the user aligned. The
            // zeros are not used as a destination, because in mode 0 the user moves the stage.
            positions_.assign(static_cast<std::size_t>(count_), Xyz{0, 0, 0});
            if (RecorderMultiWell* r = FindRecorder()) r->StartWellVideo();
        } else if (!view_) {
            return kFail;
        }
        std::string caption, text;
        if (mode_ != 0) {
            const Xyz& p = positions_[static_cast<std::size_t>(index_)];
            // The stage goes to the nominal point and the user corrects the rest by hand.
            // MoveStageXY returns nothing and reports a failed move through stop, hence the second
            // test of it.
            if (m) m->MoveStageXY(p[0], p[1]);
            if (m && m->stop) return kFail;
            static const char* const kMessages[3] = {
                "Please align exactly the\nreference point and click OK",
                "Please align exactly the 2nd\nreference point and click OK",
                "Please align exactly the 3rd\nreference point and click OK"};
            text = kMessages[index_ % 3];
            caption = "Plate loading";
        } else {
            text = os::Format("Move stage to the %s,\nexactly align it and click OK",
                              names_[static_cast<std::size_t>(index_)].c_str());
            caption = "Define Plate";
        }
        // Created at the first step, then hidden and shown again for later ones.
        if (!window()) Create(false);
        if (window()) {
            ui::SetDlgItemText(window(), 6063, text);
            ui::SetWindowText(window(), caption);
            ui::ShowWindow(window(), true);
            window()->raise();
        }
        message = text;
        // An alignment step that was shown properly still returns kFail: the plate is not aligned
        // until the last OK, so a caller about to start a run must not go on. OnOkButton starts
        // the run itself when the points are done.
        return mode_ != 0 ? kFail : kOk;
    }
    // The last step's text, set even when the window could not be created.
    std::string message;

protected:
    bool OnCommand(int id, int code) override {
        if (id == 1) {
            OnOkButton();
            return true;
        }
        // Cancelling an alignment leaves view_->aligned as it was and starts no run. Cancelling a
        // definition leads back to the set-up dialog it belongs to.
        if (id == 2) {
            ui::ShowWindow(window(), false);
            if (RecorderMultiWell* r = FindRecorder(false)) r->StopWellVideo();
            if (mode_ == 0 && view_) view_->RunCommand(kCmdSetup);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

private:
    void OnOkButton() {
        ui::ShowWindow(window(), false);
        // At the first point, the controllers of Z and Autofocus are told to calibrate. A motor
        // without a controller is skipped, and a refusal is reported but does not end the
        // sequence.
        if (index_ == 0) {
            for (const char* motor : {"Z", "Autofocus"}) {
                IQorObject* c = nullptr;
                std::int32_t index = 0;
                if (Succeeded(K()->GetMotorPosition(motor, nullptr, nullptr, nullptr, 0, nullptr, &c, &index,
                                                    nullptr, 0, nullptr)) &&
                    c && Failed(static_cast<IQorController*>(c)->Calibrate(index, 1, 9)))
                    K()->ReportError(nullptr, 0, "The command to %s was refused by its controller\n", motor,
                                     nullptr, 0);
            }
        }
        // The position reached replaces the nominal one in this slot. Later slots keep their
        // nominal values, which RunStep still needs for its moves, so AlignPlate gets the measured
        // set after the last OK.
        Xyz& p = positions_[static_cast<std::size_t>(index_)];
        const char* names[3] = {"X", "Y", "Z"};
        for (std::size_t i = 0; i < 3; ++i)
            K()->GetMotorPosition(names[i], &p[i], nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr);
        ++index_;
        if (index_ < count_) {
            // The null view tells RunStep to go on instead of starting over. With count_ 3, the
            // OKs at index_ 0 and 1 come through here and the third falls through to the end of
            // the sequence.
            RunStep(nullptr, mode_);
            return;
        }
        if (RecorderMultiWell* r = FindRecorder(false)) r->StopWellVideo();
        // Asked for again instead of kept from the first step, because the shown plate can change
        // while the user is aligning.
        Plate* plate = ShownPlate();
        if (!plate || !view_) return;
        if (mode_ != 0) {
            if (Succeeded(plate->AlignPlate(
                    positions_, [](const std::string& t, const std::string& c) { return AskYes(t, c); }))) {
                view_->aligned = true;
                // A positive mode is the run type to start; a negative one aligns and stops there.
                // The aligned flag is set first because StartRun calls EnsurePlateAligned on the
                // same view.
                if (mode_ > 0)
                    if (MainDialog* m = Main()) m->StartRun(mode_);
            }
        } else {
            plate->DefinePlate(positions_,
                               [](const std::string& t, const std::string& c) { return AskYes(t, c); });
            view_->aligned = true;
            view_->RunCommand(kCmdSetup); // the set-up dialog again
        }
    }
    PlateView* view_ = nullptr;
    int mode_ = 0, index_ = 0, count_ = 0;
    std::vector<Xyz> positions_;
    std::vector<std::string> names_;
};

// Made by the first RunPlateLoading and reused. It remembers the view pointer it was given, so
// CloseMainDialog deletes it along with the main window.
PlateLoadingDialog* g_loading = nullptr;

// The video pane's ">" button (6021): live video of the current position.
class NextButtonDialog : public ui::Dialog {
public:
    NextButtonDialog() : ui::Dialog(&NextButtonTemplate()) {}

protected:
    // Defined further down, since it needs the complete MultiWellDlg.
    bool OnCommand(int id, int code) override;
};

// ---- the main window ----
class MultiWellDlg;
// The one main window, or null while there is none. OpenMainDialog sets it; CloseMainDialog and
// the destructor clear it.
MultiWellDlg* g_main = nullptr;

// Owns the panes, the tool dialogs and the record of what is on display. The selection, list,
// acquisition, mapping and output dialogs are made at first use and deleted in the destructor. The
// display follows the data by polling: OnIdle compares the present plate, selection and change
// counter with the values it last showed.
class MultiWellDlg : public ui::Dialog, public MainDialog {
public:
    // The settings are read here because OnInitDialog, which runs later from Create, needs the
    // split ratios and the plate name.
    MultiWellDlg() : ui::Dialog(&MainTemplate()) { settings.Read(); }
    ~MultiWellDlg() override {
        // Cleared first, so Main() gives null to code that runs while the dialogs below are being
        // destroyed.
        if (g_main == this) g_main = nullptr;
        // The bars are children of this window's strips for now, and Qt deletes children with
        // their parent; they must go home before the window goes.
        GiveBarsBack();
        delete next_;
        delete select_;
        delete list_;
        delete acq_;
        delete mapping_;
        delete outputs_;
    }

    // ---- MainDialog ----
    void MoveStageXY(double x, double y) override { MoveStage(x, y, 0, 1); }
    void MoveStageXYZ(double x, double y, double z) override { MoveStage(x, y, z, 2); }
    void MoveStageZ(double z) override { MoveStage(0, 0, z, 0); }
    // Repeated texts are recognised by address, not by content, so pass string literals: a buffer
    // refilled in place would count as unchanged. Null clears the line and is not skipped.
    void SetStatusText(const char* text) override {
        if (text == lastStatus_ && text) return;
        lastStatus_ = text;
        if (window()) ui::SetDlgItemText(window(), 6002, text ? text : " ");
        status = text ? text : "";
    }
    void SetVideoMode(int mode) override;
    // Just notes the run type; the next OnIdle starts it, outside the caller's own call chain.
    // Zero means nothing is pending, and a second request before then replaces the first.
    void RequestStart(int type) override { pendingStart_ = type; }
    HResult StartRun(int type) override;
    HResult StopRun() override;
    void EnableRunControls(bool busy) override;
    // A hidden list is left stale on purpose: command 6056 refreshes it when it is opened.
    void RefreshListWindow() override {
        if (list_ && list_->window() && ui::IsWindowVisible(list_->window())) list_->Refresh();
    }
    void SetEnabled(bool on) override {
        if (window()) window()->setEnabled(on);
    }
    void UnloadPlate() override {
        if (view_) view_->UnloadPlate();
    }
    void OpenSelection(const std::string& text, bool nextWell) override {
        if (!select_) {
            select_ = new SelectDialog(window());
            select_->Create(false);
        }
        select_->SetText(text, nextWell);
        ui::ShowWindow(select_->window(), true);
        selectionText = text;
    }
    void* Window() override { return window(); }
    void OpenAcqSetup(std::int32_t row) override {
        if (!acq_) {
            acq_ = new AcqSetupDialog(window());
            acq_->Create(false);
        }
        // The dialog is reused, so the row is set anew before Begin. Command 22 passes -1 instead
        // of a row.
        acq_->row = row;
        acq_->Begin();
        ui::ShowWindow(acq_->window(), true);
    }

    void OnIdle();
    void StartLiveVideo();
    // Takes the two bar windows of "Commander.Area" into the side strips; GiveBarsBack returns them.
    void TakeBars();
    void GiveBarsBack();
    HResult OpenOrSave(bool open);
    void Clear();
    PlateView* View() { return view_; }
    SelectDialog* Selection() { return select_; }
    std::string status, selectionText;

protected:
    bool OnInitDialog() override {
        // Weights 0 and 1 divide the upper from the lower half, 2 and 3 the upper panes, 4 and 5
        // the lower ones. A stored 0 is raised to 1 so that no pane starts with no weight at all.
        double w[6];
        for (std::size_t i = 0; i < 6; ++i)
            w[i] = static_cast<double>(std::max(settings.splitRatios[i], 1u));
        outer_ = new PaneSplitter(Qt::Vertical, window(), {w[0], w[1]});
        outer_->setObjectName("MWSplitter");
        auto* upper = new PaneSplitter(Qt::Horizontal, outer_, {w[2], w[3]});
        auto* lower = new PaneSplitter(Qt::Horizontal, outer_, {w[4], w[5]});
        outer_->addWidget(upper);
        outer_->addWidget(lower);
        // Panes 0 and 1, above, take the spectrum and the profile; 2 and 3, below, take the plate
        // view and the video.
        const int ids[4] = {103, 108, 104, 105};
        for (std::size_t i = 0; i < 4; ++i) {
            panes_[i] = new PaneWidget(ids[i], i < 2 ? upper : lower);
            (i < 2 ? upper : lower)->addWidget(panes_[i]);
        }
        splitters_[0] = outer_;
        splitters_[1] = upper;
        splitters_[2] = lower;
        view_ = new PlateView(panes_[2]);
        view_->setObjectName("PlateView");
        panes_[2]->Host(view_);
        CreatePaneArea(panes_[0], "Spectrum.MW", 2);
        CreatePaneArea(panes_[1], "Profile.MW", 1);
        CreatePaneArea(panes_[3], "Video.MW", 0);
        next_ = new NextButtonDialog();
        // When the video area supplied no window, the button sits on the pane itself.
        QWidget* videoWindow = panes_[3]->Hosted() ? panes_[3]->Hosted() : panes_[3];
        if (next_->CreateChild(videoWindow) && next_->window()) next_->window()->show();
        // Each pane opens wide enough for what it shows, whatever the weights: a display's axis
        // with its numbers and title, the windows placed in it (the video's ">").
        const int floor = window()->fontMetrics().horizontalAdvance(QString(12, QLatin1Char('0')));
        for (PaneWidget* pane : panes_) {
            int need = floor;
            if (QWidget* hosted = pane->Hosted()) {
                need = std::max(need, hosted->minimumSizeHint().width());
                // QRect::right() is left + width - 1, so a child at 200 with width 40 reports 239
                // and the pane needs 240. Hidden children take no room.
                for (QWidget* child : hosted->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                    if (!child->isHidden()) need = std::max(need, child->geometry().right() + 1);
            }
            pane->setMinimumWidth(need);
        }
        // The command buttons' places as the template lays them out: a narrower window wraps them.
        for (int id : kCommandButtons)
            if (QWidget* b = GetDlgItem(id)) buttons_.push_back({b, b->geometry()});
        // Registered after the buttons' home places were recorded. Layout moves the buttons, so
        // places read later would no longer be the template's.
        ui::OnResize(window(), [this] { Layout(); });
        // The window lays its panes out to any size: on a small screen it takes the work area.
        ui::KeepOnScreen(window());
        Layout();
        if (!settings.plateName.empty()) ui::SetWindowText(window(), "MultiWell  " + settings.plateName);
        EnableRunControls(false);
        return true;
    }
    bool OnCommand(int id, int code) override;
    void OnCancel() override {
        // When the user declines to stop a run, StopRun fails and the window stays open with
        // nothing changed.
        if (Failed(StopRun())) return;
        GiveBarsBack();
        // Sizes are stored in the order OnInitDialog reads them: outer, upper, lower. Sizes
        // 300,200 / 400,400 / 0,500 are saved as 300,200,400,400,1,500.
        std::size_t at = 0;
        for (PaneSplitter* s : splitters_)
            for (int size : s->sizes())
                if (at < 6) settings.splitRatios[at++] = static_cast<std::uint32_t>(std::max(size, 1));
        K()->WriteIni(nullptr, "MWSplitRatios", settings.splitRatios, PARAM_UINT32, 6, nullptr, nullptr);
        K()->WriteIni(nullptr, "MWSelectXYZ", &settings.selectXyz, PARAM_UINT32, 1, nullptr, nullptr);
        // The window is hidden, not destroyed, so OpenMainDialog can show it again with its panes
        // as they were.
        ui::ShowWindow(window(), false);
    }

private:
    void MoveStage(double x, double y, double z, int kind);
    void Layout();
    void ShowWellSpectrum(IQorDataMatrix* m, const std::int32_t* sizes, const Plate& p);
    void ListWellVideo(IQorObject* data, const Plate& p);
    // The order here is the order in which Layout places the buttons. Button 17 stops a run, so
    // EnableRunControls enables it exactly when the others are disabled.
    static constexpr int kCommandButtons[] = {10, 11, 12, 25, 23, 22, 24, 6056, 6055, 16, 17};
    struct Placed {
        QPointer<QWidget> button;
        QRect home; // in the template's layout
    };
    std::vector<Placed> buttons_;
    PaneSplitter* outer_ = nullptr;
    PaneSplitter* splitters_[3] = {};
    PaneWidget* panes_[4] = {};
    NextButtonDialog* next_ = nullptr;
    // Guarded: the program's frame or "Commander.Area" may be gone first at exit.
    QPointer<QWidget> bars_[2];
    QPointer<QWidget> barParents_[2];
    PlateView* view_ = nullptr;
    SelectDialog* select_ = nullptr;
    ListDialog* list_ = nullptr;
    MappingSetupDialog* mapping_ = nullptr;
    AcqSetupDialog* acq_ = nullptr;
    OutputSetupDialog* outputs_ = nullptr;
    const char* lastStatus_ = nullptr;
    int pendingStart_ = 0;
    // Neither 0 nor 1, so the first manual switch is announced whichever mode it asks for.
    int lastVideoMode_ = -1;
    // An id instead of a pointer: if the spectrum is destroyed elsewhere, the lookup fails and
    // OnIdle notices. Zero means there is none.
    std::int32_t spectrumId_ = 0;
    // Differs from the counter's starting value 0, so the first pass over the data works out the
    // well values.
    std::uint32_t lastChanges_ = 0xFFFFFFFFu;
    // Column, then row. OnIdle puts -2 back to have the selected well shown again.
    std::int32_t lastSelected_[2] = {-2, -2};
    SampleMultiWell* shownPlate_ = nullptr;
};

// Kind 0 moves Z, 1 moves X and Y, 2 moves X, Y and Z; coordinates the kind does not use are
// ignored. The outcome is checked twice, by the move's result and by the status of the axes, and a
// failure of either sets stop, which RunStep and StartRun test.
void MultiWellDlg::MoveStage(double x, double y, double z, int kind) {
    SetStatusText("Please wait: moving the XY(Z) stage");
    // Not undone here: the next OnIdle works out from the recorder whether the controls may come
    // back.
    EnableRunControls(true);
    IHostKernel* k = K();
    constexpr std::uint32_t flags = 0x1041 | MOVE_HISTORY;
    HResult moved = kOk;
    if (kind == 0) {
        moved = k->MoveMotor("Z", z, nullptr, flags, 0);
    } else {
        bool done = false;
        // Axes already in place are left out. Going from (10, 5, 2) to (12, 5, 2), Z matches and
        // the move falls through to the XY branch, where Y matches too, so X moves alone. X itself
        // is sent without such a test.
        if (kind == 2) {
            double zNow = 0;
            k->GetMotorPosition("Z", &zNow, nullptr, nullptr, 0x1001, nullptr, nullptr, nullptr, nullptr, 0,
                                nullptr);
            if (zNow != z) {
                moved = k->MoveMotors("X", x, nullptr, "Y", y, nullptr, "Z", z, nullptr, flags, 0);
                done = true;
            }
        }
        if (!done) {
            double yNow = 0;
            k->GetMotorPosition("Y", &yNow, nullptr, nullptr, 0x1001, nullptr, nullptr, nullptr, nullptr, 0,
                                nullptr);
            if (yNow != y)
                moved = k->MoveMotors("X", x, nullptr, "Y", y, nullptr, nullptr, 0, nullptr, flags, 0);
            else
                moved = k->MoveMotor("X", x, nullptr, flags, 0);
        }
    }
    SetStatusText(nullptr);
    // A move refused or not confirmed (the kernel has told the user why): nothing is measured
    // where the stage was not seen to arrive, the run stops.
    if (Failed(moved)) {
        if (RecorderMultiWell* r = FindRecorder(false); r && r->state != 0) r->Stop();
        stop = true;
        return;
    }
    // A moved axis whose controller reports more than "moving" after the wait did not get where
    // it was sent (it stopped on a limit switch): nothing is measured there, the run stops.
    bool stoppedShort = false;
    for (const char* axis : kind == 0   ? std::vector<const char*>{"Z"}
                            : kind == 1 ? std::vector<const char*>{"X", "Y"}
                                        : std::vector<const char*>{"X", "Y", "Z"}) {
        std::uint32_t status = 0;
        // A status bit other than "moving" counts as stopped short; the moving bit alone does not.
        // An axis whose status cannot be read is not counted either.
        if (Succeeded(k->GetMotorPosition(axis, nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                          nullptr, &status, 0, nullptr)) &&
            (status & ~CTRL_STATUS_MOVING) != 0)
            stoppedShort = true;
    }
    if (!stoppedShort) return;
    RecorderMultiWell* r = FindRecorder(false);
    // Taken before Stop, since the message further down has to tell whether a run was ended.
    const bool running = r && r->state != 0;
    if (running) r->Stop();
    stop = true;
    Box(running ? "The stage stopped on a limit switch before it reached its target.\nThe run is stopped."
                : "The stage stopped on a limit switch before it reached its target.",
        "Multiwell", ui::MB_OK | ui::MB_ICONEXCLAMATION | ui::MB_TASKMODAL);
}

// Any mode from 1 up means video, less means acquisition. The shutter goes first, then the camera;
// if the camera cannot be switched by motor, the user is asked to do it by hand.
void MultiWellDlg::SetVideoMode(int mode) {
    IHostKernel* k = K();
    const bool video = mode >= 1;
    double shutter = 0;
    IQorObject* c = nullptr;
    // The shutter moves only when it has a controller and is not already where it should be, which
    // also saves the 100 ms pause.
    if (Succeeded(k->GetMotorPosition("Shutter2", &shutter, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &c,
                                      nullptr, nullptr, 0, nullptr)) &&
        c && shutter != (video ? 1 : 0)) {
        Unheeded(k, k->MoveMotor("Shutter2", video ? 1 : 0, nullptr, 0x1041, 0),
                 "the shutter for the video, told by the kernel");
        os::Sleep(100);
    }
    if (Succeeded(k->MoveMotor("Camera", video ? 1 : 0, nullptr, 2, 0))) {
        // Trigger and waiting belong to modes 0 and 1; for other values the camera switch was the
        // last step.
        if (mode != 0 && mode != 1) return;
        IQorObject* halcyon = nullptr;
        if (Succeeded(k->LookupObject("Controller.Halcyon", nullptr, nullptr, &halcyon, nullptr, nullptr)) &&
            halcyon) {
            IQorObject* t = nullptr;
            if (Succeeded(k->FindObject("Trigger.VideoHalcyon", nullptr, &t, nullptr, nullptr)) && t) {
                if (video)
                    static_cast<IQorTrigger*>(t)->Start(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                                        nullptr, nullptr);
                else
                    static_cast<IQorTrigger*>(t)->Stop(0);
            }
        }
        // Waits while bit 2 of the busy status is set, looking every 10 ms for at most 4 seconds.
        // Running out of time is not an error: the caller simply goes on. A failed status query
        // ends the wait too.
        const os::Deadline deadline(4000);
        std::int32_t busy = 0;
        while (Succeeded(k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr)) && (busy & 2) &&
               !deadline.Expired())
            os::Sleep(10);
        return;
    }
    const int announced = video ? 1 : 0;
    // The user is asked once per change. For modes 1, 2, 0 in turn, the video message appears
    // once, then the acquisition message.
    if (announced != lastVideoMode_) {
        lastVideoMode_ = announced;
        Box(video ? "Please set video mode" : "Please set acquisition mode", "", ui::MB_OK);
    }
}

// A true argument disables at once; false is a question, answered by the recorder: a run or a live
// video in progress still counts as busy. OnIdle can therefore call it with false at each pass.
void MultiWellDlg::EnableRunControls(bool busy) {
    if (!busy) {
        RecorderMultiWell* r = FindRecorder(false);
        busy = r && (r->state != 0 || r->videoFlags != 0);
    }
    if (!window()) return;
    for (int id : {10, 11, 12, 25, 23, 22, 24, 6056, 6055, 16})
        ui::EnableWindow(GetDlgItem(id), !busy);
    ui::EnableWindow(GetDlgItem(17), busy);
    // Saving needs more than idleness: there must be data to write.
    if (!busy) ui::EnableWindow(GetDlgItem(12), LookupData() != nullptr);
    if (next_ && next_->window()) ui::ShowWindow(next_->window(), !busy);
}

// The low four bits give the kind of run, 5 being an acquisition, and bit 0x10 skips the
// identifier prompt. Button 16 passes 5, so the mapper is checked and the prompt shown; 21 (5 +
// 0x10) checks the mapper but does not ask again; button 6055 passes 1 and does neither. The
// recorder gets the type without the bit, so 21 arrives as 5.
HResult MultiWellDlg::StartRun(int type) {
    EnableRunControls(true);
    // Reset before the alignment, whose stage moves may set it again; the tests below rely on
    // that.
    stop = false;
    // An acquisition asks a mapper for the points of every well: without one it stops before
    // anything moves. Entries with their own mapper settings name theirs (checked per well).
    if ((type & 0xF) == 5) {
        SampleMapList* list = FindMapList(false);
        const bool ownMappers = settings.customMap && list && list->list.Size() > 0;
        if (!ownMappers && !RunMapper(settings.mapperName)) {
            TellNoMapper(settings.mapperName);
            EnableRunControls(false);
            return kFail;
        }
    }
    if ((type & 0xF) == 5 && !(type & 0x10)) {
        PlateIdDialog dlg(plateId);
        // Cancelling ends the start before the stage has moved or data was cleared.
        if (dlg.DoModal() != 1) {
            EnableRunControls(false);
            return kFail;
        }
        plateId = dlg.plateId;
    }
    RecorderMultiWell* r = FindRecorder();
    if (!r || r->state != 0) return kFail;
    // Comes before Clear, so a start that ends here leaves the earlier measurement in place.
    if (view_ && Failed(view_->EnsurePlateAligned(type | 0x10))) {
        if (stop) StopRun();
        EnableRunControls(false);
        return kFail;
    }
    // The alignment can succeed although a stop was requested in the meantime.
    if (stop) return StopRun();
    // Destroys the matrix named "Data.MW", so it has to come before the recorder is prepared for
    // the new run.
    Clear();
    IQorObject* dispatcher = nullptr;
    if (Failed(K()->FindObject("Recorder.Dispather", "MultiWell", &dispatcher, nullptr, nullptr)) ||
        !dispatcher) {
        EnableRunControls(false);
        return kFail;
    }
    // The recorder is prepared first and then handed to the dispatcher as an argument.
    r->Prepare(type & ~0x10, nullptr, nullptr, 0);
    static_cast<IQorRecorder*>(dispatcher)->Prepare(4, nullptr, r, 0);
    return kOk;
}

// Asks the user only when a run is in progress; a live video is ended without a question. The
// kernel gets the stop request even when the recorder was idle. kFail has one meaning here, that
// the user chose to go on.
HResult MultiWellDlg::StopRun() {
    if (RecorderMultiWell* r = FindRecorder(false)) {
        if (r->state != 0) {
            // Returning at this point leaves stop untouched, so the run continues undisturbed.
            if (Box("Stop the process?", "", ui::MB_YESNO | ui::MB_TASKMODAL) != ui::IDYES) return kFail;
            r->Stop();
        } else if (r->videoFlags) {
            r->StopWellVideo();
        }
    }
    // A stop the controller does not take is sent again, and told, by the kernel.
    Unheeded(K(), K()->ControlProcess(nullptr, 0), "the user's stop of the run");
    stop = true;
    return kOk;
}

void MultiWellDlg::Clear() {
    IHostKernel* k = K();
    if (IQorObject* data = LookupData()) k->DestroyObject(data);
    IQorObject* video = nullptr;
    if (Succeeded(k->LookupObject("DataMatrix", "Video", nullptr, &video, nullptr, nullptr)) && video)
        k->DestroyObject(video);
    if (SampleMultiWell* p = GlobalPlate(false)) {
        for (std::int32_t r = 0; r < p->plate.Rows(); ++r)
            for (std::int32_t c = 0; c < p->plate.Columns(); ++c)
                p->plate.SetWellValue(c, r, 0);
    }
    // The spectrum was extracted from the data just destroyed. Zero makes OnIdle extract a new one
    // once there is data again.
    spectrumId_ = 0;
    RedrawPlateViews(0);
}

bool MultiWellDlg::OnCommand(int id, int code) {
    switch (id) {
    case 10:
        Clear();
        return true;
    case 11:
        OpenOrSave(true);
        return true;
    case 12:
        OpenOrSave(false);
        return true;
    case 6055:
    case 16:
        // A start from these buttons drops the earlier alignment. A start from the loading dialog
        // does not pass here and so keeps the one just made.
        if (view_) view_->aligned = false;
        StartRun(id == 16 ? 5 : 1);
        return true;
    case 17:
        StopRun();
        return true;
    case 22:
        OpenAcqSetup(-1);
        return true;
    case 23:
        if (!mapping_) {
            mapping_ = new MappingSetupDialog(window());
            mapping_->Create(false);
        }
        // Done at each opening, because the kept dialog may still hold what it showed last time.
        mapping_->ToControls();
        ui::ShowWindow(mapping_->window(), true);
        return true;
    case 24:
        if (!outputs_) {
            outputs_ = new OutputSetupDialog(window());
            outputs_->Create(false);
        }
        outputs_->ToControls();
        ui::ShowWindow(outputs_->window(), true);
        return true;
    case 6056:
        // The list stays closed during a run; with no recorder at all it may open.
        if (RecorderMultiWell* r = FindRecorder(); !r || r->state == 0) {
            if (!list_) {
                list_ = new ListDialog(window());
                list_->Create(false);
            }
            ui::ShowWindow(list_->window(), true);
            list_->Refresh();
        }
        return true;
    case 25:
        if (view_) view_->RunCommand(kCmdSetup);
        return true;
    case 6073:
        StartLiveVideo();
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

// Reached from command 6073 here and in the button window on the video pane. Nothing starts during
// a run or while video is on; in those cases the next OnIdle finds the recorder busy and keeps the
// controls disabled.
void MultiWellDlg::StartLiveVideo() {
    EnableRunControls(true);
    stop = false;
    if (RecorderMultiWell* r = FindRecorder(); r && r->state == 0 && r->videoFlags == 0) r->StartWellVideo();
}

bool NextButtonDialog::OnCommand(int id, int code) {
    // The button sits in its own child window, so its command arrives here and is passed on to the
    // main window.
    if (id != 6073) return ui::Dialog::OnCommand(id, code);
    if (g_main) g_main->StartLiveVideo();
    return true;
}

// Stacks the wrapped buttons, the strips with the panes between them, and the status line at the
// bottom. Buttons that wrap to another row push the panes down.
void MultiWellDlg::Layout() {
    QWidget* w = window();
    QWidget* status = GetDlgItem(6002);
    QWidget* left = GetDlgItem(6001);
    QWidget* right = GetDlgItem(6004);
    if (!w || !status || !left || !right || buttons_.empty() || !outer_) return;
    const int width = w->width(), height = w->height();
    const int statusTop = height - 5 - status->height();
    status->setGeometry(5, statusTop, std::max(width - 10, 1), status->height());
    // The buttons in the template's order and spacing, as many to a row as the width holds.
    const QRect first = buttons_.front().home;
    int x = first.left(), y = first.top(), bottom = first.bottom();
    const QRect* previous = nullptr;
    for (const Placed& p : buttons_) {
        if (previous) {
            // The gap comes from the template: a button ending at 79 followed by one starting at
            // 85 gives 85 - 79 - 1 = 5, as right() is inclusive. A button further left in the
            // template, as on a second row, would give a negative gap and gets 0.
            x += std::max(p.home.left() - previous->right() - 1, 0);
            // The right margin equals the left one. With width 400 and margin 5, a button 75 wide
            // at x 325 would end at 400, past 395, so it starts the next row at x 5.
            if (x + p.home.width() > width - first.left()) {
                x = first.left();
                y = bottom + 1 + first.top();
            }
        }
        // A button that no longer exists is not moved, but its place still counts, so the others
        // stay where they were.
        if (p.button) p.button->move(x, y);
        x += p.home.width();
        bottom = std::max(bottom, y + p.home.height() - 1);
        previous = &p.home;
    }
    const int top = bottom + 20;
    const int stripHeight = std::max(statusTop - 5 - top, 1);
    left->setGeometry(5, top, left->width(), stripHeight);
    right->setGeometry(std::max(width - 5 - right->width(), 0), top, right->width(), stripHeight);
    // Inclusive right() again: a strip at 5 with width 40 reports 44, the panes start at 55, and
    // 10 pixels stay free between them.
    const int panes = left->geometry().right() + 11;
    outer_->setGeometry(panes, top, std::max(right->geometry().left() - 10 - panes, 1), stripHeight);
    for (std::size_t i = 0; i < 2; ++i) {
        QWidget* strip = i == 0 ? left : right;
        // A bar is resized just while it sits in our strip; after GiveBarsBack its geometry is its
        // old parent's business.
        if (bars_[i] && bars_[i]->parentWidget() == strip) bars_[i]->setGeometry(strip->rect());
    }
}

void MultiWellDlg::TakeBars() {
    IQorObject* commander = nullptr;
    if (Failed(K()->FindObject("Commander.Area", nullptr, &commander, nullptr, nullptr)) || !commander)
        return;
    WindowHandle first = nullptr, second = nullptr;
    if (Failed(static_cast<IQorCommander*>(commander)->Exec("GetBars", 0, reinterpret_cast<Word>(&first),
                                                            reinterpret_cast<Word>(&second))))
        return;
    QWidget* got[2] = {ui::toWidget(first), ui::toWidget(second)};
    for (std::size_t i = 0; i < 2; ++i) {
        QWidget* strip = GetDlgItem(i == 0 ? 6001 : 6004);
        // OpenMainDialog calls this at each opening. A bar already in its strip must be skipped,
        // or barParents_ would record the strip as its home and the real one would be lost.
        if (!got[i] || !strip || got[i]->parentWidget() == strip) continue;
        bars_[i] = got[i];
        barParents_[i] = got[i]->parentWidget();
        // Read before setParent, which hides a widget in Qt. A bar that had no parent is shown
        // whatever its earlier state.
        const bool shown = got[i]->isVisible();
        got[i]->setParent(strip);
        got[i]->setGeometry(strip->rect());
        if (shown || !barParents_[i]) got[i]->show();
    }
}

// May run twice, from OnCancel and then the destructor: the members are emptied first, so the
// second call finds nothing to do. A bar already destroyed reads as null through its QPointer.
void MultiWellDlg::GiveBarsBack() {
    for (std::size_t i = 0; i < 2; ++i) {
        QWidget* bar = bars_[i];
        QWidget* home = barParents_[i];
        bars_[i] = nullptr;
        barParents_[i] = nullptr;
        if (!bar) continue;
        const bool shown = bar->isVisible();
        bar->setParent(home); // no home left: a hidden window of its own, still its owner's
        if (shown && home) bar->show();
    }
}

void MultiWellDlg::ShowWellSpectrum(IQorDataMatrix* m, const std::int32_t* sizes, const Plate& p) {
    IQorObject* spectrum = nullptr;
    if (spectrumId_ == 0 ||
        Failed(K()->LookupObject(nullptr, nullptr, &spectrumId_, &spectrum, nullptr, nullptr)) || !spectrum)
        return;
    const std::int32_t c = p.SelectedColumn(), r = p.SelectedRow();
    // No well may be selected, or the selected one may lie outside the matrix when the plate is
    // larger than the data.
    if (c < 0 || r < 0 || r >= sizes[0] || c >= sizes[1]) return;
    const void* values = nullptr;
    std::int32_t n = 0;
    // Blocks run row by row, sizes[0] being rows and sizes[1] columns: with 8 rows and 12 columns,
    // column 3 of row 2 is block 3 + 2 * 12 = 27. The 64-bit casts keep large products from
    // overflowing.
    if (Failed(m->GetBlock(static_cast<std::int64_t>(c) + static_cast<std::int64_t>(r) * sizes[1], &values,
                           &n, ELEM_FLOAT)) ||
        !values || n <= 0)
        return;
    static_cast<IQorDataMatrix*>(spectrum)->SetBlock(0, values, n, 0, ELEM_FLOAT);
    K()->UpdateObject(spectrum, 0, nullptr);
}

void MultiWellDlg::ListWellVideo(IQorObject* data, const Plate& p) {
    IHostKernel* k = K();
    IQorObject* process = nullptr;
    // While a video process exists, the area is left alone, so browsing the wells does not disturb
    // the live picture.
    if (Succeeded(k->LookupObject("Process.Video", nullptr, nullptr, &process, nullptr, nullptr)) && process)
        return;
    IQorObject* areaObject = nullptr;
    if (Failed(k->LookupObject("Area", "Video.MW", nullptr, &areaObject, nullptr, nullptr)) || !areaObject)
        return;
    auto* area = static_cast<IQorArea*>(areaObject);
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (Succeeded(area->GetDataList(&list, &count)) && list && count > 0) {
        // Copied first, since removing objects may change the very list the area handed out.
        const std::vector<IQorObject*> shown(list, list + count);
        for (IQorObject* o : shown)
            area->RemoveData(o, 0);
    }
    // Column before row, as in "(3,2)". The brackets matter: "(1,2)" is not found inside "(11,2)",
    // while the bare "1,2" would be.
    const std::string mark = os::Format("(%i,%i)", p.SelectedColumn(), p.SelectedRow());
    // Walks the videos below the data, one further at each turn, until a lookup finds no more.
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* video = nullptr;
        if (Failed(k->LookupObject("DataMatrix", "Video", nullptr, &video, data, &skip)) || !video) break;
        if (WellText(video).find(mark) != std::string::npos) area->AddData(video, "Video");
    }
}

// Called from OnUpdateCommand again and again, so it must be cheap when nothing has changed. It
// first serves a pending start, then updates the controls, the shown plate, the spectrum object,
// the selected well and, if the data changed, the value of each well.
void MultiWellDlg::OnIdle() {
    if (pendingStart_) {
        const int type = pendingStart_;
        // Cleared before StartRun, which can open modal prompts; an idle call during one of them
        // must not start the run a second time.
        pendingStart_ = 0;
        StartRun(type);
        return;
    }
    EnableRunControls(false);
    IHostKernel* k = K();
    IQorObject* data = LookupData();
    SampleMultiWell* plate = nullptr;
    // A plate stored with the data wins over the global one, so an opened file appears on the
    // plate it was saved with.
    if (data) {
        IQorObject* child = nullptr;
        if (Succeeded(k->LookupObject("Sample.MultiWell", nullptr, nullptr, &child, data, nullptr)) && child)
            plate = static_cast<SampleMultiWell*>(child);
    }
    if (!plate) plate = GlobalPlate(false);
    if (plate != shownPlate_) {
        shownPlate_ = plate;
        // Null stands for the global plate here; just a plate that came with the data is named.
        SetShownPlate(plate == GlobalPlate(false) ? nullptr : plate);
        if (plate) plate->Update(nullptr, nullptr, nullptr);
    }
    if (!data || !plate) return;
    // The object can have been destroyed elsewhere; a stale id is dropped so that the next block
    // makes a new spectrum.
    if (spectrumId_ != 0) {
        IQorObject* kept = nullptr;
        if (Failed(k->LookupObject(nullptr, nullptr, &spectrumId_, &kept, nullptr, nullptr)) || !kept)
            spectrumId_ = 0;
    }
    if (spectrumId_ == 0) {
        // Dimension 2 is kept, the values within one well; 0 and 1 are the row and column, as the
        // size tests below use them.
        const std::int32_t kept[1] = {2};
        IQorObject* spectrum = nullptr;
        std::int32_t id = 0, created = 0;
        if (Succeeded(k->ExtractData(data, &spectrum, 0, kept, 1, nullptr, &id, "Spectrum.MW", nullptr, 0,
                                     nullptr, &created)) &&
            spectrum && created) {
            k->SetObjectParent(spectrum, data, 0);
            spectrumId_ = id;
            IQorObject* area = nullptr;
            if (Succeeded(k->LookupObject("Area", "Spectrum.MW", nullptr, &area, nullptr, nullptr)) && area) {
                static_cast<IQorArea*>(area)->AddData(spectrum, "DataMatrix");
                k->SetActiveArea(area);
            }
            lastSelected_[0] = lastSelected_[1] = -2; // show the selected well in it
        }
    }
    auto* m = static_cast<IQorDataMatrix*>(data);
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    if (Failed(m->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) || dims != 3 || !sizes) return;
    Plate& p = plate->plate;
    // The usual way out: same well, same data, nothing to redraw.
    if (p.SelectedColumn() == lastSelected_[0] && p.SelectedRow() == lastSelected_[1] &&
        g_dataChanges == lastChanges_)
        return;
    ShowWellSpectrum(m, sizes, p);
    ListWellVideo(data, p);
    // Reads the block of each well, so it is tied to the change counter and not to a mere change
    // of selection.
    if (g_dataChanges != lastChanges_) {
        for (std::int32_t r = 0; r < p.Rows(); ++r) {
            for (std::int32_t c = 0; c < p.Columns(); ++c) {
                const void* values = nullptr;
                std::int32_t n = 0;
                // Stays 0 for a well outside the matrix or without values. Values 1, 2 and 6 give
                // 9 / 3 = 3.
                double mean = 0;
                if (r < sizes[0] && c < sizes[1] &&
                    Succeeded(
                        m->GetBlock(static_cast<std::int64_t>(c) + static_cast<std::int64_t>(r) * sizes[1],
                                    &values, &n, ELEM_FLOAT)) &&
                    values && n > 0) {
                    double sum = 0;
                    for (std::int32_t i = 0; i < n; ++i)
                        sum += static_cast<const float*>(values)[i];
                    mean = sum / n;
                }
                p.SetWellValue(c, r, mean);
            }
        }
        plate->Update(nullptr, nullptr, nullptr);
        lastChanges_ = g_dataChanges;
    }
    lastSelected_[0] = p.SelectedColumn();
    lastSelected_[1] = p.SelectedRow();
}

// Both directions share the file prompt and the remembered folder. Saving fails at once without
// data, and a cancelled prompt returns before anything is touched.
HResult MultiWellDlg::OpenOrSave(bool open) {
    IHostKernel* k = K();
    IQorObject* data = LookupData();
    if (!open && !data) return kFail;
    IQorObject* filterObject = nullptr;
    if (Failed(k->FindObject("FileFilter.Native", nullptr, &filterObject, nullptr, nullptr)) || !filterObject)
        return kFail;
    auto* filter = static_cast<IQorFileFilter*>(filterObject);
    std::string path = settings.dataPath;
    if (RunFilePrompt(!open, "MW Data (*.qom)|*.qom||", "qom", path) != ui::IDOK) return kFail;
    if (open) {
        // Destroyed before the file is read, because LookupData goes by name and has to find the
        // new matrix afterwards. A read that fails therefore leaves the window without data.
        if (data) k->DestroyObject(data);
        std::int32_t wrong = 0, count = 0;
        IQorObject** list = nullptr;
        const std::string file = os::FindPath(path);
        if (Failed(filter->ReadFile(file.c_str(), &wrong, &list, &count)) || !list || count <= 0)
            return kFail;
        std::vector<IQorObject*> read(list, list + count);
        k->SetActiveObject(read[0], 0);
        data = LookupData();
        // The file was read but held no "Data.MW": what it brought in is destroyed again, or it
        // would stay in the kernel unused.
        if (!data) {
            for (IQorObject* o : read)
                k->DestroyObject(o);
            return kFail;
        }
        // Makes the next OnIdle work out the well values from the new matrix.
        DataChanged();
    } else {
        IQorObject* child = nullptr;
        // The plate travels inside the data: without one there, a copy of the global plate is put
        // below it, where OnIdle looks after the file is opened. The copy stays after saving, so
        // OnIdle shows it from then on.
        if (Failed(k->LookupObject("Sample.MultiWell", nullptr, nullptr, &child, data, nullptr)) || !child) {
            IQorObject* copy = nullptr;
            if (SampleMultiWell* p = GlobalPlate(false)) k->DuplicateObject(p, &copy, data);
        }
        std::uint32_t* mode = nullptr;
        // Changes the filter's own parameter through the pointer, clearing one bit and leaving the
        // others: 7 becomes 5.
        if (Succeeded(k->GetParam(filterObject, "Mode", &mode, PARAM_UINT32, nullptr, nullptr, 0)) && mode)
            *mode &= ~2u;
        IQorObject* items[1] = {data};
        const std::string file = os::NativePath(path);
        if (Failed(filter->WriteFile(file.c_str(), items, 1))) return kFail;
    }
    // Reached after a successful read or write. The last separator is kept, so "data/run.qom"
    // stores "data/"; a bare file name stores an empty folder.
    const std::size_t cut = path.find_last_of("\\/");
    settings.dataPath = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    k->WriteIni(nullptr, "DataPath", &settings.dataPath, PARAM_STRING, 1, nullptr, nullptr);
    return kOk;
}

} // namespace

// ---- module-wide ----
void DataChanged() {
    ++g_dataChanges;
}

// For code that, like OnIdle, remembers the last value seen and compares.
std::uint32_t DataChangeCounter() {
    return g_dataChanges;
}

// Null before the window is first opened and after it is closed for good, so callers test the
// result. A window that is merely hidden is still returned.
MainDialog* Main() {
    return g_main;
}

bool OpenMainDialog() {
    if (!WindowApplication()) return false;
    GlobalPlate(true);
    if (!g_main) {
        // Set before Create, so that Main() already answers while OnInitDialog builds the panes.
        // If creation fails, the pointer is reset and a later call can try again.
        g_main = new MultiWellDlg();
        if (!g_main->Create(true)) {
            delete g_main;
            g_main = nullptr;
            return false;
        }
    }
    ui::ShowWindow(g_main->window(), true);
    // Needed at each opening, not just the first, as OnCancel gave the bars back.
    g_main->TakeBars();
    return true;
}

void CloseMainDialog() {
    delete g_main;
    g_main = nullptr;
    delete g_loading;
    g_loading = nullptr;
}

// The one dialog object carries the sequence from call to call, so a new view and mode replace
// whatever sequence was unfinished.
HResult RunPlateLoading(PlateView* view, int mode) {
    if (!g_loading) g_loading = new PlateLoadingDialog();
    return g_loading->RunStep(view, mode);
}

// Keys, types and counts must agree with the writing side: WriteMapping and WriteOutputs below,
// OnCancel for the split ratios and the XYZ choice, OpenOrSave for the data folder and
// SelectDialog::Commit for the mapper name. The counts 3 and 6 are the array lengths and must
// change with them.
void MainSettings::Read() {
    IHostKernel* k = K();
    k->ReadIni(nullptr, "MWMapperName", &mapperName, PARAM_STRING, 1, nullptr, nullptr);
    k->ReadIni(nullptr, "MWOutputMode", outputMode, PARAM_UINT32, 3, nullptr, nullptr);
    k->ReadIni(nullptr, "MWOutputName", outputName, PARAM_STRING, 3, nullptr, nullptr);
    k->ReadIni(nullptr, "MWSelectMode", &selectMode, PARAM_UINT32, 1, nullptr, nullptr);
    k->ReadIni(nullptr, "MWSelectXYZ", &selectXyz, PARAM_UINT32, 1, nullptr, nullptr);
    k->ReadIni(nullptr, "MWCustomMap", &customMap, PARAM_UINT32, 1, nullptr, nullptr);
    k->ReadIni(nullptr, "MWCustomAcq", &customAcq, PARAM_UINT32, 1, nullptr, nullptr);
    k->ReadIni(nullptr, "MWVideoDisplay", &videoDisplay, PARAM_UINT32, 1, nullptr, nullptr);
    k->ReadIni(nullptr, "MWVideoCapture", &videoCapture, PARAM_UINT32, 1, nullptr, nullptr);
    k->ReadIni(nullptr, "MWSplitRatios", splitRatios, PARAM_UINT32, 6, nullptr, nullptr);
    k->ReadIni(nullptr, "MWPlateName", &plateName, PARAM_STRING, 1, nullptr, nullptr);
    k->ReadIni(nullptr, "DataPath", &dataPath, PARAM_STRING, 1, nullptr, nullptr);
}

// Leaves out the XYZ choice and the split ratios, which are written when the main window closes.
void MainSettings::WriteMapping() {
    IHostKernel* k = K();
    k->WriteIni(nullptr, "MWMapperName", &mapperName, PARAM_STRING, 1, nullptr, nullptr);
    k->WriteIni(nullptr, "MWSelectMode", &selectMode, PARAM_UINT32, 1, nullptr, nullptr);
    k->WriteIni(nullptr, "MWCustomAcq", &customAcq, PARAM_UINT32, 1, nullptr, nullptr);
    k->WriteIni(nullptr, "MWCustomMap", &customMap, PARAM_UINT32, 1, nullptr, nullptr);
    k->WriteIni(nullptr, "MWVideoDisplay", &videoDisplay, PARAM_UINT32, 1, nullptr, nullptr);
    k->WriteIni(nullptr, "MWVideoCapture", &videoCapture, PARAM_UINT32, 1, nullptr, nullptr);
}

void MainSettings::WriteOutputs() {
    IHostKernel* k = K();
    k->WriteIni(nullptr, "MWOutputName", outputName, PARAM_STRING, 3, nullptr, nullptr);
    k->WriteIni(nullptr, "MWOutputMode", outputMode, PARAM_UINT32, 3, nullptr, nullptr);
}

// ---- commander ----
CommanderMultiWell::~CommanderMultiWell() {
    // Destroying the main window here also hands the borrowed bars back.
    CloseMainDialog();
}

// Opens the window whatever the command number, and reports kFail when there is no window
// application or creation fails.
HResult CommanderMultiWell::OnCommand(std::int32_t, const char**) {
    return OpenMainDialog() ? kOk : kFail;
}

// The pulse that drives OnIdle: pending starts and display updates wait for this call. A null ui
// also refreshes the tracker.
HResult CommanderMultiWell::OnUpdateCommand(std::int32_t, ICmdUi* ui, std::int32_t*) {
    if (g_main) g_main->OnIdle();
    if (!ui) tracker.Refresh();
    return kOk;
}

// Test and dialog access to the open windows.
void* MainDialogWindow() {
    return g_main ? g_main->window() : nullptr;
}

PlateView* MainPlateView() {
    return g_main ? g_main->View() : nullptr;
}

} // namespace qor::multiwell
