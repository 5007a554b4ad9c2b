// "Commander.Calibration" and the dialog "Calibration Property": the linearity list and the
// commander's idle refresh; the motor calibration and options come from the shared part.

#include "calibration.h"

#include <QFrame>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <exception>

#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/sdk/user_level.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/clipboard.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::calibration {

namespace {

const MotorCalibrationDialog::Variant kVariant{"Commander.Calibration", "Calibration error", "Calibration",
                                               true, true};

// The first row's float cell of a table; false when it is missing.
bool FirstRowFloat(IQorObject* table, const char* column, float* value) {
    std::int32_t row = 0;
    return table && Succeeded(static_cast<IQorTable*>(table)->GetCell(nullptr, &row, column, nullptr, value,
                                                                      CELL_FLOAT));
}

// Turns an entry of the recorder's id list into its object. An entry of 0 is unused and is not
// looked up; an id whose lookup fails also gives null, and callers skip such rows.
IQorObject* ObjectById(std::uint32_t id) {
    if (id == 0) return nullptr;
    std::int32_t filter = static_cast<std::int32_t>(id);
    IQorObject* o = nullptr;
    if (Failed(K()->LookupObject(nullptr, nullptr, &filter, &o, nullptr, nullptr))) return nullptr;
    return o;
}

} // namespace

// ---- dialog -------------------------------------------------------------------------------------------

CalibrationPropertyDialog::CalibrationPropertyDialog(CalibrationCommander* commander)
    : MotorCalibrationDialog(11000, commander, kVariant), owner_(commander) {
    // -100 is the mark for "no measurement" that RefreshReals uses too, so the first real value to
    // arrive differs from it and gets displayed.
    for (float& r : shownReals_)
        r = -100.0f;
}

// Looks the recorder up on each call, so no pointer into its lists is kept between calls. Without
// a recorder all the lists are null, and each caller tests the ones it is about to use.
LinearityLists CalibrationPropertyDialog::Lists(IQorObject** recorder) {
    IQorObject* r = Find("Recorder.Calibration");
    if (recorder) *recorder = r;
    return r ? RecorderLists(r) : LinearityLists{};
}

bool CalibrationPropertyDialog::OnInitDialog() {
    MotorCalibrationDialog::OnInitDialog();
    K()->PlaceWindow(commander_, window(), 6, "CalibrationProperty");
    incrementText = Format("%.15g", owner_->increment);
    // Hidden before ScrollContents runs, because that step carries each control's hidden state
    // over to the scrolling area.
    for (int id : {4100, 11072, 4056})
        ui::ShowWindow(GetDlgItem(id), false);
    InitOptions();
    ui::SetCurSel(GetDlgItem(4041), 1);
    OnMotorSelected();
    ScrollContents();
    const LinearityLists l = Lists();
    for (int k = 0; k < kLinearityRows; ++k) {
        // A negative entry means that none is set, so its cell stays blank instead of showing
        // -1.00.
        if (l.peaks && l.peaks[k] >= 0) theor_[k] = Format("%0.2f", l.peaks[k]);
        if (l.times && l.times[k] >= 0) time_[k] = Format("%0.3f", l.times[k]);
    }
    UpdateData(false);
    // The applied values start out equal to the texts just shown.
    appliedKoeff = ParseNumber(koeffText);
    appliedZero = ParseNumber(zeroText);
    return true;
}

// The groups (the linearity list's sixteen rows among them) go into an area that scrolls up and
// down above OK, Cancel and Help: at a large font on a small screen the window keeps to the
// screen's work area (it has a sizing border) and its buttons stay at its bottom.
void CalibrationPropertyDialog::ScrollContents() {
    QWidget* w = window();
    // The controls are moved only once; a second call finds area_ set and leaves them alone.
    if (!w || area_) return;
    // Collected before the scroll area is created, or the area would be in the list and be moved
    // into its own content.
    std::vector<QWidget*> children = ui::GetChildren(w);
    area_ = new QScrollArea(w);
    area_->setObjectName("CalibrationArea");
    area_->setFrameShape(QFrame::NoFrame);
    area_->setFocusPolicy(Qt::NoFocus); // no tab stop of its own: it scrolls to the control tabbed to
    auto* content = new QWidget;
    int right = 0, bottom = 0;
    QWidget* last = nullptr;
    for (QWidget* c : children) {
        const int id = ui::GetDlgCtrlID(c);
        if (id == static_cast<int>(os::res::IDOK) || id == static_cast<int>(os::res::IDCANCEL) ||
            id == 11066) {
            // The y is kept relative to the bottom edge. A button at 560 in a window 600 high is
            // stored as -40, and Layout puts it at 660 when the height becomes 700.
            buttons_.push_back({c, c->x(), c->y() - w->height()});
            continue;
        }
        // Each control keeps its place and whether it shows (some are hidden for this dialog).
        const QRect at = c->geometry();
        // Read before setParent, which hides a widget. isHidden is the control's own state,
        // whereas isVisible would also be false for as long as the window itself is not shown.
        const bool shown = !c->isHidden();
        c->setParent(content);
        c->setGeometry(at);
        c->setVisible(shown);
        right = std::max(right, at.right());
        bottom = std::max(bottom, at.bottom());
        // Remembers the last control that takes the Tab key, where the buttons are then chained
        // on.
        if (c->focusPolicy() & Qt::TabFocus) last = c;
    }
    // QRect's right() and bottom() are the last pixels inside the rectangle, so one is added to
    // get a size; the 4 dialog units leave a margin on the right.
    content->resize(right + 1 + ui::DluToPixelsX(w, 4), bottom + 1);
    area_->setWidget(content);
    area_->show();
    // The buttons come after the groups when tabbing, as before.
    for (const Anchored& a : buttons_) {
        if (last && a.button) QWidget::setTabOrder(last, a.button);
        if (a.button) last = a.button;
    }
    // Later size changes come in through this callback; the direct call below does the first
    // arrangement.
    ui::OnResize(w, [this] { Layout(); });
    Layout();
    ui::KeepOnScreen(w);
}

// Puts the buttons back at their distance from the bottom edge, then gives the scroll area
// everything above the highest of them. It runs on every resize, including the one it may cause
// itself.
void CalibrationPropertyDialog::Layout() {
    QWidget* w = window();
    if (!w || !area_) return;
    // Starts at the full height, so with no buttons the area would take the whole window.
    int top = w->height();
    for (const Anchored& a : buttons_)
        if (a.button) {
            a.button->move(a.x, w->height() + a.y);
            top = std::min(top, a.button->y());
        }
    area_->setGeometry(0, 0, w->width(), std::max(top - ui::DluToPixelsY(w, 2), 1));
    // Once the rows scroll, the window takes the scroll bar's width too, as far as its screen has
    // room, so that nothing needs scrolling sideways.
    const QWidget* content = area_->widget();
    if (!content || !w->isWindow() || content->height() <= area_->height()) return;
    // With content 500 wide and a scroll bar of 16 the window needs 516, less if the screen's work
    // area without the window frame is narrower.
    int need = content->width() + area_->verticalScrollBar()->sizeHint().width();
    if (const QScreen* s = w->screen())
        need = std::min(need, s->availableGeometry().width() - (w->frameGeometry().width() - w->width()));
    // This resize calls Layout again through the resize callback. The window only ever grows here,
    // and the second pass finds it wide enough and stops.
    if (w->width() < need) w->resize(need, w->height());
}

// Serves both directions: UpdateData(true) brings the controls into these strings and
// UpdateData(false) writes the strings back. Code that reads the strings therefore calls the
// first, and code that changes them ends with the second.
void CalibrationPropertyDialog::DoDataExchange(ui::DataExchange& dx) {
    MotorCalibrationDialog::DoDataExchange(dx);
    for (int k = 0; k < kLinearityRows; ++k) {
        dx.Text(TheorId(k), theor_[k]);
        dx.Text(RealId(k), real_[k]);
        dx.Text(DiffId(k), diff_[k]);
        dx.Text(TimeId(k), time_[k]);
    }
}

// The typed rows of the linearity list, each cell read whole (an empty cell is no entry); false,
// with one message naming the cell, when one is refused: then nothing is stored.
bool CalibrationPropertyDialog::ReadList(float* peaks, float* times) {
    for (int k = 0; k < kLinearityRows; ++k) {
        // -1 stands for an empty cell. On a refusal the arrays are left half filled, so callers
        // pass local ones and not the recorder's lists.
        peaks[k] = times[k] = -1;
        if (!os::Trim(theor_[k]).empty()) {
            const auto v = Typed(TheorId(k), -1e6, 1e6, "Theor.");
            if (!v) return false;
            peaks[k] = static_cast<float>(*v);
        }
        if (!os::Trim(time_[k]).empty()) {
            const auto v = Typed(TimeId(k), 0, 1e6, "Int. Time");
            if (!v) return false;
            times[k] = static_cast<float>(*v);
        }
    }
    return true;
}

// Reads the whole list into locals first, so a refused cell leaves the recorder's list as it was.
// The strings must be up to date, which is why callers run UpdateData(true) beforehand.
bool CalibrationPropertyDialog::StoreList(const LinearityLists& l, bool resetTimes) {
    float peaks[kLinearityRows], times[kLinearityRows];
    if (!ReadList(peaks, times)) return false;
    // No recorder means there is nowhere to store, which is not a refusal, so the caller goes on.
    if (!l.peaks || !l.times) return true;
    for (int k = 0; k < kLinearityRows; ++k) {
        l.peaks[k] = peaks[k];
        // A blank time keeps the stored one when starting a run, but clears it to -1 when OK
        // passes resetTimes.
        if (resetTimes || times[k] >= 0) l.times[k] = times[k];
    }
    // A peak always gets a usable time: a row with 546.07 and a blank time ends up with 1,
    // whatever the loop above left there.
    for (int k = 0; k < kLinearityRows; ++k)
        if (!os::Trim(theor_[k]).empty() && os::Trim(time_[k]).empty()) l.times[k] = 1;
    return true;
}

void CalibrationPropertyDialog::OnGo() {
    UpdateData(true);
    IQorObject* recorder = nullptr;
    const LinearityLists l = Lists(&recorder);
    if (!l.peaks || !l.reals || !l.times) return;
    if (!StoreList(l, false)) return; // a refused cell starts nothing
    // Results of an earlier run are wiped both in the recorder and on screen before the new run
    // starts; the typed peaks and times stay.
    for (int k = 0; k < kLinearityRows; ++k)
        l.reals[k] = -1;
    for (int k = 0; k < kLinearityRows; ++k)
        real_[k].clear(), diff_[k].clear();
    UpdateData(false);
    IQorObject* process = nullptr;
    if (Succeeded(K()->CreateObject("Process.ControlAcc", nullptr, &process, nullptr, nullptr, nullptr,
                                    nullptr, nullptr)) &&
        process) {
        // RefreshLinearityList ends a run only while this is set, so it is set before Start.
        running = true;
        static_cast<IQorProcess*>(process)->Start(0, 0, recorder, 0, 0, 0);
    }
}

// Rebuilds the real values from the recorded data. Each object supplies its measured peak and the
// theoretical one it was taken for, and every row whose peak equals that theory receives the
// measured value. The caller has already checked that peaks, reals and ids exist.
void CalibrationPropertyDialog::RefreshReals(const LinearityLists& l) {
    for (int k = 0; k < kLinearityRows; ++k)
        l.reals[k] = -100.0f;
    for (int i = 0; i < kLinearityRows; ++i) {
        IQorObject* data = ObjectById(l.ids[i]);
        if (!data) continue;
        IQorObject* peak = Lookup("Table", "Peak", data);
        float p = 0, theory = 0;
        FirstRowFloat(peak, "p", &p);
        FirstRowFloat(peak, "pTh", &theory);
        bool found = false;
        const std::string acqTheory = CellText(Lookup("Table", "Acq", data), "pTh", "Value", &found);
        // The value from the acquisition table, where there is one, takes precedence over the
        // theory in the peak table.
        if (found) theory = static_cast<float>(ParseNumber(acqTheory));
        for (int j = 0; j < kLinearityRows; ++j)
            if (l.peaks[j] == theory) l.reals[j] = p;
    }
    for (int j = 0; j < kLinearityRows; ++j)
        if (l.reals[j] > -100.0f && l.reals[j] != shownReals_[j]) {
            real_[j] = Format("%0.2f", l.reals[j]);
            diff_[j] = Format("%0.2f", l.reals[j] - l.peaks[j]);
        }
}

void CalibrationPropertyDialog::RefreshLinearityList() {
    if (!window()) return;
    // Fetches what is being typed first; the UpdateData(false) at the end would otherwise
    // overwrite it with old strings at each idle refresh.
    UpdateData(true);
    IQorObject* recorder = nullptr;
    const LinearityLists l = Lists(&recorder);
    if (!l.peaks || !l.reals || !l.ids) return;
    RefreshReals(l);
    int lastTheory = -1, lastReal = -1;
    for (int k = 0; k < kLinearityRows; ++k) {
        // Updated only after RefreshReals has compared the new values with the old ones.
        shownReals_[k] = l.reals[k];
        if (l.peaks[k] >= 0) lastTheory = k;
        if (l.reals[k] >= 0) lastReal = k;
    }
    // Compares the last row that has a peak with the last row that has a real value: with peaks in
    // rows 0 to 2, the run is stopped once row 2 has been measured.
    if (lastTheory == lastReal && running && recorder) {
        // Every peak measured: the run ends (a stop the controller does not take is told by the kernel).
        Unheeded(K(), K()->ControlProcess(nullptr, 0), "the linearity run's end");
        running = false;
    }
    UpdateData(false);
}

// Gathers the ids of data already open in the areas, keeping those whose acquisition table names a
// theoretical peak, so the list can be filled without a new run.
void CalibrationPropertyDialog::OnRefresh() {
    const LinearityLists l = Lists();
    if (l.ids) {
        int next = 0;
        // The skip count steps through the areas one by one until a lookup finds no more or the id
        // list is full. An area without a data list is passed over.
        for (std::int32_t skip = 0; next < kLinearityEntries; ++skip) {
            IQorObject* area = nullptr;
            if (Failed(K()->LookupObject("Area", nullptr, nullptr, &area, nullptr, &skip)) || !area) break;
            IQorObject** list = nullptr;
            std::int32_t count = 0;
            if (Failed(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) || !list) continue;
            for (std::int32_t i = 0; i < count && next < kLinearityEntries; ++i) {
                bool found = false;
                CellText(Lookup("Table", "Acq", list[i]), "pTh", "Value", &found);
                if (!found) continue;
                std::int32_t id = 0;
                K()->GetObjectInfo(list[i], &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                l.ids[next++] = static_cast<std::uint32_t>(id);
            }
        }
    }
    RefreshLinearityList();
    // From here on the commander's idle hook keeps the list current, until OK or Cancel sets this
    // back to 0.
    owner_->linearityLaunch = 1;
}

// Works out the real peaks again under the calibration now in force, with no new measurement: each
// row's data keeps the pixel of its peak and the motor step it was taken at, and those two are
// converted anew.
void CalibrationPropertyDialog::AfterApply() {
    const LinearityLists l = Lists();
    if (!l.ids || !l.peaks) return;
    MotorRef spectro = FindMotor("Spectro");
    auto* spectrometer = static_cast<IQorSpectrometer*>(Find("Spectrometer"));
    if (!spectro || !spectrometer) return;
    IQorObject* detector = nullptr;
    const std::uint32_t* zones = nullptr;
    std::int32_t zoneCount = 0;
    spectrometer->GetDetector(&detector, &zones, &zoneCount, 0, nullptr);
    // Brings in what is typed in the window, since the UpdateData(false) at the end writes every
    // field back.
    UpdateData(true);
    for (int i = 0; i < kLinearityRows; ++i) {
        IQorObject* data = ObjectById(l.ids[i]);
        if (!data) continue;
        IQorObject* acq = Lookup("Table", "Acq", data);
        bool found = false;
        const float theory = static_cast<float>(ParseNumber(CellText(acq, "pTh", "Value", &found)));
        const auto pixel = static_cast<std::int32_t>(ParseNumber(CellText(acq, "pPix", "Value")));
        const double step = ParseNumber(CellText(acq, "pStep", "Value"));
        // Row and data go together by index here, so the object must have been taken for the very
        // peak the row holds now; otherwise the row is left alone.
        if (!found || theory != l.peaks[i]) continue;
        double centre = 0;
        // The stored step becomes a centre position under the current motor calibration, and the
        // axis below is computed around it.
        if (Failed(spectro.controller->StepToValue(spectro.channel, step, &centre))) continue;
        std::int32_t dims = 0;
        const std::int32_t* sizes = nullptr;
        if (Failed(static_cast<IQorDataMatrix*>(data)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) ||
            dims < 1)
            continue;
        // The last dimension is the spectral one, and its size is the number of axis points.
        const std::int32_t points = sizes[dims - 1];
        if (pixel < 0 || pixel >= points) continue; // a stored pixel outside the data
        std::vector<float> axis(static_cast<std::size_t>(points));
        // The detector's first zone limits the range; with no zones it is the whole axis, 0 to
        // points - 1.
        const std::int32_t first = zoneCount > 0 ? static_cast<std::int32_t>(zones[0]) : 0;
        const std::int32_t last = zoneCount > 0 ? static_cast<std::int32_t>(zones[1]) : points - 1;
        if (Failed(
                spectrometer->Calibrate(axis.data(), points, first, last, &centre, detector, 0, nullptr, 0)))
            continue;
        // The new real value is what the axis reads at the peak's pixel, counted from 0.
        const float real = axis[static_cast<std::size_t>(pixel)];
        // A row with no real value on screen is not given one here.
        if (real_[i].empty()) continue;
        real_[i] = Format("%0.2f", real);
        diff_[i] = Format("%0.2f", real - ParseNumber(theor_[i]));
    }
    UpdateData(false);
}

void CalibrationPropertyDialog::OnExportLinearity() {
    const LinearityLists l = Lists();
    if (!l.peaks || !l.reals) return;
    std::string text;
    // Rows without a peak are left out. The columns are real, theoretical and difference, parted
    // by tabs, for example 546.10, 546.07 and 0.03.
    for (int i = 0; i < kLinearityRows; ++i) {
        if (l.peaks[i] < 0) continue;
        char line[128];
        std::snprintf(line, sizeof line, i == 0 ? "%0.2f\t%0.2f\t%0.2f" : "\r\n%0.2f\t%0.2f\t%0.2f",
                      static_cast<double>(l.reals[i]), static_cast<double>(l.peaks[i]),
                      static_cast<double>(l.reals[i] - l.peaks[i]));
        text += line;
    }
    ui::SetClipboardText(text);
}

// OK takes every typed field, each read whole: one refused keeps the dialog open and takes nothing.
void CalibrationPropertyDialog::OnOK() {
    UpdateData(true);
    const auto increment = Typed(11071, -kTypedLimit, kTypedLimit, "Inc.");
    if (!increment) return;
    float peaks[kLinearityRows], times[kLinearityRows];
    // The list is read here only as a check, before OnApply, so a refused cell cannot leave the
    // motor calibration applied and the list not. The values are stored further down, once OnApply
    // has succeeded.
    if (!ReadList(peaks, times) || !OnApply()) return;
    owner_->spectroLaunch = owner_->optionLaunch = 0;
    UpdateData(true);
    // Passes true, so a time the user has emptied is cleared in the recorder as well.
    StoreList(Lists(), true);
    K()->PlaceWindow(commander_, window(), 1, "CalibrationProperty");
    owner_->linearityLaunch = 0;
    owner_->increment = *increment;
    DestroyWindow();
}

// Stores nothing from the fields, but what an earlier Apply or Go has stored stays. The launch
// flags go to 0 so that the idle hook stops refreshing.
void CalibrationPropertyDialog::OnCancel() {
    owner_->spectroLaunch = owner_->optionLaunch = 0;
    running = false;
    K()->PlaceWindow(commander_, window(), 1, "CalibrationProperty");
    owner_->linearityLaunch = 0;
    DestroyWindow();
}

bool CalibrationPropertyDialog::OnCommand(int id, int code) {
    switch (id) {
    case 11048:
        OnGo();
        return true;
    case 11068:
        OnRefresh();
        return true;
    case 11049:
        OnExportLinearity();
        return true;
    case 11066:
        K()->ShowHelp(0, "Calibration", 0, 0);
        return true;
    default:
        return MotorCalibrationDialog::OnCommand(id, code);
    }
}

// ---- commander ----------------------------------------------------------------------------------------

CalibrationCommander::CalibrationCommander() {
    IHostKernel* k = K();
    k->RegisterParam(this, "OptionCalibrationLaunch", &optionLaunch, PARAM_UINT32 | PARAM_NO_INI, 1);
    k->RegisterParam(this, "SpectroCalibrationLaunch", &spectroLaunch, PARAM_UINT32 | PARAM_NO_INI, 1);
    k->RegisterParam(this, "LinearityLaunch", &linearityLaunch, PARAM_UINT32 | PARAM_NO_INI, 1);
    k->RegisterParam(this, "Increment", &increment, PARAM_DOUBLE, 1);
}

// The calibration window moves the instrument's motors and stores their calibration: the user level
// governs it.
HResult CalibrationCommander::OnCommand(std::int32_t command, const char**) {
    if (command != 1) return kOk;
    if (!sdk::UserMayOperateInstrument()) return kFail;
    try {
        // Closing destroys the window but leaves the dialog object, so an object without a window
        // is replaced by a new one; an open dialog is just shown again.
        if (!dialog_ || !dialog_->window()) {
            dialog_ = std::make_unique<CalibrationPropertyDialog>(this);
            if (!dialog_->Create(true)) {
                dialog_.reset();
                return kOk;
            }
        }
        ui::ShowWindow(dialog_->window(), true);
        // Position and intensity refreshes start with the window. The linearity flag is not set
        // here; OnRefresh sets it.
        spectroLaunch = optionLaunch = 1;
        // The dialog gets pointers to the commander's own flags, which stay valid because the
        // commander owns the dialog.
        dialog_->positionLaunch = &spectroLaunch;
        dialog_->optionLaunch = &optionLaunch;
    } catch (const std::exception&) {
        ui::PromptService::messageBox(nullptr, "Exec()", "Calibration Recorder Error", ui::MB_ICONERROR);
    }
    return kOk;
}

HResult CalibrationCommander::OnUpdateCommand(std::int32_t command, ICmdUi* cmdUi, std::int32_t* state) {
    // Done on every call, ahead of the time limit below, or the menu item would stay enabled on
    // calls that return early.
    if (cmdUi && command == 1 && !sdk::UserMayOperateInstrument()) {
        cmdUi->Enable(false);
        if (state) *state |= 4;
    }
    const std::uint32_t now = os::GetTickCount();
    // At most one refresh per 500 ms: after one at tick 10000 a call at 10300 returns here and one
    // at 10500 goes on. refreshed_ lets the first call through whatever the tick count is.
    if (refreshed_ && os::TickElapsed(lastRefresh_, now) < 500) return kOk;
    refreshed_ = true;
    lastRefresh_ = now;
    CalibrationPropertyDialog* d = dialog_ && dialog_->window() ? dialog_.get() : nullptr;
    // Names the step in progress, so that the message box in the catch block can tell which of the
    // three refreshes threw.
    const char* stepText = "m_SpectroCalibrationLaunch==1";
    try {
        if (spectroLaunch == 1) {
            if (state && !cmdUi) *state |= IDLE_KEEP; // the idle hook only, not a menu update
            if (d) d->RefreshPosition();
        }
        stepText = "m_OptionCalibrationLaunch==1";
        if (optionLaunch == 1 && d) d->ShowIntensityRatios();
        stepText = "m_LinearityLaunch==1";
        if (linearityLaunch == 1 && d) d->RefreshLinearityList();
    } catch (const std::exception&) {
        ui::PromptService::messageBox(nullptr, stepText, "Calibration Recorder Check() Error",
                                      ui::MB_ICONERROR);
    }
    return kOk;
}

} // namespace qor::calibration
