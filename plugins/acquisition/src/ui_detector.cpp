// The detector pieces of the module's windows: "Painter.DetectorZone", the "Detector"
// dialog, the status-bar detector pane and the overexposure indicator.

#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "qor/display/display.h"
#include "qor/display/painter_base.h"
#include "qor/ui/command.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "ui_common.h"

namespace qor::acq {

using namespace uidetail;

// Draws the active detector's readout zones and runs the windows that show and change that
// detector: a status-bar pane, a modal dialog and an overexposure label. Widget state sits in
// function-local statics, so the free create, refresh and destroy functions work on one pane and
// one label. A pane refresh picks a target temperature, sends it to the detector when it or the
// detector changed, then shows the reading. The dialog switches the spectrometer's detector to
// load another one's values and switches back, and it applies a choice only on OK. This function's
// static request decides which target the pane refresh picks.
std::int32_t& TemperatureRequest() {
    static std::int32_t request = 0;
    return request;
}

// Returned by reference to a static, so the chosen mode outlives the dialog and is found again
// when it next opens. The value is passed to GetDetector and SetDetector as the mode and is also
// the index in the "Mode" list.
std::int32_t& DetectorReadoutMode() {
    static std::int32_t mode = 0;
    return mode;
}

// Both limits belong to the cooler icon. With a default of -70, a reading of -65 gives 0, -64 and
// -60 give 1, and -59 gives 2.
int TemperatureIcon(double temperature, double defaultTemperature) {
    if (temperature <= defaultTemperature + 5) return 0;
    if (temperature <= defaultTemperature + 10) return 1;
    return 2;
}

// ---- the painter ------------------------------------------------------------------------------

HResult DrawDetectorZones(IQorSpectrometer* spectrometer, ui::DC* dc, display::CAreaDrawContext* drawing) {
    if (!spectrometer) return kFail;
    if (!dc || !drawing) return kFail;
    for (std::int32_t mode = 0; mode < 2; ++mode) {
        const std::uint32_t* zones = nullptr;
        std::int32_t count = 0;
        // The mode argument selects which zone list is returned. An error ends the drawing at
        // once, so a failure for mode 0 also leaves mode 1 undrawn, while an empty list only skips
        // its own mode.
        const HResult r = spectrometer->GetDetector(nullptr, &zones, &count, mode, nullptr);
        if (Failed(r)) return r;
        if (!zones || count < 1) continue;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // Entries 0 and 1 are the first and last column, 3 and 4 the first and last row, the same
        // layout the "Detector" dialog edits. The two opposite corners are converted to device
        // coordinates here.
        drawing->DataToDevice(zones[0], zones[3], &x1, &y1);
        drawing->DataToDevice(zones[1], zones[4], &x2, &y2);
        os::LOGPEN pen;
        pen.lopnStyle = os::PS_SOLID;
        pen.lopnWidth.x = 1;
        pen.lopnColor = mode == 0 ? kSpectrumZoneColour : kImageZoneColour;
        drawing->SelectTools(&pen, nullptr, nullptr, nullptr);
        // Five points for four corners: a polyline does not close itself, so the first corner is
        // repeated.
        const os::POINT path[5] = {{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}, {x1, y1}};
        dc->Polyline(path, 5);
    }
    return kOk;
}

namespace {

class DetectorZonePainter : public display::PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*, IQorObject*) override {
        if (flags) *flags = kDetectorZonePaintInfo;
        return kOk;
    }
    // The spectrometer is looked up at each draw instead of being kept, so the painter holds no
    // pointer to it. A lookup that succeeds but yields null is turned into kFail, because
    // returning its success code would hide that nothing was drawn.
    HResult Draw(std::uint32_t, DcHandle dc, Rect*, IQorObject*, void* drawing, IQorObject*,
                 std::int32_t*) override {
        IQorObject* s = nullptr;
        const HResult r = K()->FindObject("Spectrometer", nullptr, &s, nullptr, nullptr);
        if (Failed(r) || !s) return Failed(r) ? r : kFail;
        return DrawDetectorZones(As<IQorSpectrometer>(s), static_cast<ui::DC*>(dc),
                                 static_cast<display::CAreaDrawContext*>(drawing));
    }
};

// ---- icons (drawn: the module carries no bitmap files) ----------------------------------------
QPixmap IconPixmap(const char* name) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    // This colour also stays in force for a name that matches none of the tests below. The "DET"
    // prefix then picks the shape: a square with two lines for the detector icons, a circle for
    // the state icons.
    QColor c(40, 120, 220); // "DETN"
    if (!std::strcmp(name, "DETW")) c = QColor(230, 150, 20);
    if (!std::strcmp(name, "DETH")) c = QColor(220, 30, 30);
    if (!std::strcmp(name, "SMALL_MW")) c = QColor(90, 90, 90);
    if (!std::strcmp(name, "SMALL_CORR")) c = QColor(20, 160, 60);
    g.setPen(Qt::black);
    g.setBrush(c);
    if (!std::strncmp(name, "DET", 3)) {
        g.drawRect(2, 2, 11, 11);
        g.drawLine(5, 6, 10, 6), g.drawLine(5, 9, 10, 9);
    } else {
        g.drawEllipse(3, 3, 9, 9);
    }
    return p;
}

// Works for labels and push buttons alike, so callers can set the pane's button and picture with
// the same call. The icon name is also kept as the "qorBitmap" property, since the drawn pixmap
// itself does not tell which icon it is.
void SetBitmap(QWidget* w, const char* name) {
    if (!w) return;
    w->setProperty("qorBitmap", QString::fromLatin1(name));
    if (auto* l = qobject_cast<QLabel*>(w)) l->setPixmap(IconPixmap(name));
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        b->setText({});
        b->setIcon(QIcon(IconPixmap(name)));
    }
}

bool SensorNumber(IQorDetector* d, const char* name, double* value) {
    // A detector hands out a number as the address of its own storage, typed by `type`.
    const void* at = nullptr;
    std::int32_t type = 0;
    // A null detector, a failed query or a null address gives false with the output untouched.
    if (!d || Failed(d->GetSensorInfo(name, &at, &type)) || !at) return false;
    if (type == PARAM_INT32)
        *value = *static_cast<const std::int32_t*>(at);
    else if (type == PARAM_DOUBLE)
        *value = *static_cast<const double*>(at);
    else if (type == PARAM_FLOAT)
        *value = *static_cast<const float*>(at);
    else
        return false;
    // A NaN or infinite reading gives false although it has already been written to the output.
    // Callers should therefore pass a scratch variable and take it over only on true, as the pane
    // refresh does with the default temperature.
    return std::isfinite(*value);
}

// ---- status-bar detector pane -----------------------------------------------------------------
enum : int { kPaneButton = 1300, kPanePicture, kPaneTemperature, kPaneMultiWindow, kPaneCorrection };
// Indexed by the result of TemperatureIcon, so the order must stay normal, warm, hot.
const char* const kIconNames[] = {"DETN", "DETW", "DETH"};

class DetectorPane;

// Remembers what was last sent to the detector and last shown, so that a refresh acts only on
// differences. INT_MIN and -1 mean "nothing yet": they equal no real target and no icon state,
// which makes the first comparison come out as a change.
struct PaneState {
    std::unique_ptr<DetectorPane> pane;
    std::string lastDetector;
    std::int32_t lastTarget = INT_MIN;
    std::int32_t coolTarget = INT_MIN; // the set point read from the configuration
    int icon = 0;
    int multiWindow = -1, correction = -1;
    bool twoDetectors = false;
};
PaneState& Pane() {
    static PaneState s;
    return s;
}

// The button and the picture share the left edge on purpose: OnInitDialog shows the button when
// there are two detectors to choose from and the plain picture otherwise.
res::DialogTemplate PaneTemplate() {
    Template t(6063, "DetectorPane", "", 80, 12);
    t.t.style = res::WS_CHILD;
    t.Button(kPaneButton, "", 0, 0, 14, 12);
    t.Add(res::ControlKind::Static, kPanePicture, "", 0, 1, 12, 10);
    t.Add(res::ControlKind::Static, kPaneTemperature, "", 16, 2, 30, 10);
    t.Add(res::ControlKind::Static, kPaneMultiWindow, "", 48, 1, 12, 10);
    t.Add(res::ControlKind::Static, kPaneCorrection, "", 62, 1, 12, 10);
    return t.t;
}
QOR_CODE_TEMPLATE(PaneTemplate);

// The pane's child dialog. It handles only its own button; its texts and icons are updated from
// outside by RefreshDetectorPane, which reaches the controls through the window.
class DetectorPane : public ui::Dialog {
public:
    explicit DetectorPane(const res::DialogTemplate* t) : ui::Dialog(t) {}
    bool OnCommand(int id, int code) override {
        if (id == kPaneButton && code == ui::BN_CLICKED) {
            ChooseDetector();
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        PaneState& s = Pane();
        // Probes both names once, when the pane is built. The result decides for the life of this
        // window whether the detector can be chosen by a click.
        s.twoDetectors = DetectorNamed("Main") && DetectorNamed("Second");
        QWidget* w = window();
        Show(w, kPaneButton, s.twoDetectors);
        Show(w, kPanePicture, !s.twoDetectors);
        Show(w, kPaneMultiWindow, false);
        Show(w, kPaneCorrection, false);
        // Qt makes push buttons in a dialog auto-default, so Enter could press this one. Both
        // properties are switched off to leave the button to deliberate clicks.
        if (auto* b = qobject_cast<QPushButton*>(Item(w, kPaneButton)))
            b->setAutoDefault(false), b->setDefault(false);
        SetBitmap(Item(w, kPaneButton), "DETN");
        SetBitmap(Item(w, kPanePicture), "DETN");
        SetBitmap(Item(w, kPaneMultiWindow), "SMALL_MW");
        SetBitmap(Item(w, kPaneCorrection), "SMALL_CORR");
        // Must match the "DETN" bitmaps just set, because the refresh redraws the icon only when
        // the computed index differs from this one.
        s.icon = 0;
        return true;
    }

private:
    void ChooseDetector() {
        IQorSpectrometer* spectrometer = Spectrometer();
        if (!spectrometer) return;
        std::string active;
        ActiveDetector(&active);
        QMenu* menu = ui::CreatePopupMenu();
        const char* names[] = {"Main", "Second"};
        for (int i = 0; i < 2; ++i) {
            // The loop index doubles as the menu id, so "Second" keeps id 1 even when "Main" has
            // no detector and is left out of the menu.
            if (IQorDetector* d = DetectorNamed(names[i])) {
                ui::InsertMenuItem(menu, -1, i, SensorName(d));
                if (IEquals(active, names[i])) ui::CheckMenuItem(menu, i, true);
            }
        }
        const int chosen = ui::TrackPopupMenu(menu, ui::GetCursorPos(), window(), false);
        delete menu;
        spectrometer->SetDetector(chosen == 1 ? "Second" : "Main", nullptr, 0, 0);
        // The refresh notices the changed detector name and sends the target temperature to the
        // newly active detector, even if the target itself is the same.
        RefreshDetectorPane();
    }
};

// ---- overexposure indicator ---------------------------------------------------------------------
struct Overexposure {
    // A QPointer becomes null when the label is deleted, for instance together with its parent
    // widget, so the refresh and destroy functions can test it before use.
    QPointer<QLabel> label;
    std::string shown;
};
Overexposure& Over() {
    static Overexposure o;
    return o;
}

} // namespace

IQorObject* MakeDetectorZonePainter() {
    return new (std::nothrow) DetectorZonePainter();
}

// The template is static because the dialog is given its address and must not outlive it.
// Ownership stays with the module's pane state even when a parent is given; the caller only gets
// the window's handle. A failed creation drops the object again, so that DetectorPaneExists does
// not report a half-built pane.
WindowHandle CreateDetectorPane(WindowHandle parent) {
    if (!UiAvailable()) return nullptr;
    static const res::DialogTemplate t = PaneTemplate();
    PaneState& s = Pane();
    s.pane = std::make_unique<DetectorPane>(&t);
    QWidget* p = ui::toWidget(parent);
    const bool built = p ? s.pane->CreateChild(p) : s.pane->Create(false);
    if (!built) {
        s.pane.reset();
        return nullptr;
    }
    return ui::toHandle(s.pane->window());
}

bool DetectorPaneExists() {
    return Pane().pane && Pane().pane->window();
}

// Does nothing without a pane. The state icons are handled first and only when a source name is
// given; the temperature part then needs an active detector, and without one the last text and
// icon stay.
void RefreshDetectorPane(const char* sourceName, const char* instance) {
    PaneState& s = Pane();
    if (!DetectorPaneExists()) return;
    QWidget* w = s.pane->window();
    if (sourceName) {
        // The state icons: several windows of the multi-window source, response correction on.
        int mw = 0;
        // A source that is not found, or one without a "MultiMode" parameter, leaves the state at
        // 0 and so hides the icon.
        if (IQorObject* source = FindObj(sourceName, instance))
            if (auto* mode = ParamOf<std::uint32_t>(source, "MultiMode", PARAM_UINT32))
                mw = (*mode & 0x1000) ? 1 : 0;
        if (mw != s.multiWindow) Show(w, kPaneMultiWindow, mw), s.multiWindow = mw;
        // The module's own corrector is preferred; the lookup by name is the fallback when the
        // module has none. With neither, the correction counts as off.
        ResponseCorrector* response = Module().responseCorrector;
        if (!response) response = static_cast<ResponseCorrector*>(FindObj("Corrector.Response"));
        const int corr = response && response->Enabled() ? 1 : 0;
        if (corr != s.correction) Show(w, kPaneCorrection, corr), s.correction = corr;
    }
    std::string name;
    IQorDetector* detector = ActiveDetector(&name);
    if (!detector) return;
    // The detector's default temperature.
    double def = -70;
    // Three sources for the default, the later one winning: the fixed -70, the third value of
    // "DetParam", and the "DefTemperature" sensor value. The count is checked because index 2
    // exists only with three or more values.
    double* detParam = nullptr;
    std::int32_t count = 0;
    if (Succeeded(K()->GetParam(detector, "DetParam", &detParam, PARAM_DOUBLE, nullptr, &count, 0)) &&
        detParam && count >= 3)
        def = detParam[2];
    double v = 0;
    if (SensorNumber(detector, "DefTemperature", &v)) def = v;
    // The cast cuts towards zero, so -70.5 becomes -70. Targets are whole degrees, while the icon
    // is chosen with the uncut default.
    const std::int32_t defInt = static_cast<std::int32_t>(def);
    // The target temperature.
    std::int32_t& request = TemperatureRequest();
    std::int32_t target = defInt;
    // Reached on the first refresh that finds an active detector, because the early return above
    // leaves the request at 0. The stored set point is read once and the request becomes -1, so
    // later refreshes use the remembered value instead of the configuration. A failed read falls
    // back to the default.
    if (request == 0) {
        std::int32_t stored = defInt;
        if (Failed(K()->ReadIni(detector, "CoolTemperature", &stored, PARAM_INT32 | PARAM_CONFIG_INI, 1,
                                nullptr, nullptr)))
            stored = defInt;
        s.coolTarget = stored;
        target = stored;
        request = -1;
    } else if (request > 0) {
        // A positive request is a temperature to go to. First the present value is found:
        // "Temperature", else "DefaultTemperature", else the last target sent, else the default.
        double current = def;
        bool have = false;
        if (double* t = ParamOf<double>(detector, "Temperature", PARAM_DOUBLE))
            current = *t, have = true;
        else if (double* t2 = ParamOf<double>(detector, "DefaultTemperature", PARAM_DOUBLE))
            current = *t2, have = true;
        std::int32_t currentInt = static_cast<std::int32_t>(current);
        if (!have && s.lastTarget != INT_MIN) currentInt = s.lastTarget;
        // Keeps the present value as the cooling set point, so the requested heat value is not
        // stored in its place. With "Temperature" at -75 and a request of 20, -75 is written and
        // remembered while 20 becomes the target. When both are equal, the stored set point is
        // left alone.
        if (currentInt != request) {
            K()->WriteIni(detector, "CoolTemperature", &currentInt, PARAM_INT32 | PARAM_CONFIG_INI, 1,
                          nullptr, nullptr);
            s.coolTarget = currentInt;
        }
        target = request;
    } else {
        // The cooling set point read at start stays in force (the default when none was stored).
        target = s.coolTarget != INT_MIN ? s.coolTarget : defInt;
    }
    // Configure is called only when the detector or the target changed, so repeated refreshes do
    // not send the same set point again. Comparing the name as well gives a newly chosen detector
    // its target.
    if (name != s.lastDetector || target != s.lastTarget) {
        std::int32_t value = target;
        detector->Configure("Temperature", &value, PARAM_INT32);
        s.lastDetector = name;
        s.lastTarget = target;
    }
    double temperature = 0;
    // Without a finite reading the previous text and icon remain. The text is rounded to whole
    // degrees, and the escaped bytes are the degree sign in UTF-8.
    if (SensorNumber(detector, "Temperature", &temperature)) {
        char text[48];
        std::snprintf(text, sizeof text, "%.0f \xC2\xB0", temperature);
        ui::SetWindowText(Item(w, kPaneTemperature), text);
        const int icon = TemperatureIcon(temperature, def);
        // Both controls get the icon although only one of them is visible, so this code need not
        // know which one it is.
        if (icon != s.icon) {
            SetBitmap(Item(w, kPaneButton), kIconNames[icon]);
            SetBitmap(Item(w, kPanePicture), kIconNames[icon]);
            s.icon = icon;
        }
    }
}

// The indicator's state is reset before the check for a window layer, so this happens in a
// headless process too. The remembered text is cleared to match the new, empty label; otherwise a
// refresh with the same text as before would be skipped.
WindowHandle CreateOverexposureWidget(WindowHandle parent) {
    Module().overexposure.Reset();
    if (!UiAvailable()) return nullptr;
    Overexposure& o = Over();
    QWidget* p = ui::toWidget(parent);
    auto* label = new QLabel(p);
    label->setAlignment(Qt::AlignCenter);
    // Plain text keeps Qt from reading markup into the indicator's text.
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(90);
    ui::SetDlgCtrlID(label, 6064);
    ui::SetClassName(label, "Static");
    o.label = label;
    o.shown.clear();
    return ui::toHandle(label);
}

void RefreshOverexposureWidget() {
    Overexposure& o = Over();
    if (!o.label) return;
    const OverexposureIndicator& ind = Module().overexposure;
    if (ind.Text() == o.shown) return;
    o.shown = ind.Text();
    // The colour holds red in its lowest byte, then green, then blue: 0x0000FF becomes
    // rgb(255,0,0). It is read only after the text has changed, so text and colour are always
    // updated together.
    const std::uint32_t c = ind.Colour();
    o.label->setStyleSheet(
        QString("color: rgb(%1,%2,%3)").arg(c & 0xFF).arg((c >> 8) & 0xFF).arg((c >> 16) & 0xFF));
    o.label->setText(QString::fromStdString(o.shown));
}

// Deleting the label also clears the QPointer, so a later refresh returns early and a second call
// here does nothing.
void DestroyWidgets() {
    Pane().pane.reset();
    if (Over().label) delete Over().label.data();
}

// ---- the "Detector" dialog --------------------------------------------------------------------
namespace {

enum : int {
    kDetPicture = 1400,
    kDetSensor,
    kDetMode,
    kDetColumns,
    kDetRows,
    kDetFirstColumn,
    kDetLastColumn,
    kDetFirstRow,
    kDetLastRow,
    kDetOptions,
};

res::DialogTemplate DetectorTemplate() {
    Template t(6030, "Detector", "Detector", 250, 150);
    t.Add(res::ControlKind::Static, kDetPicture, "", 6, 6, 32, 32);
    t.Label("Sensor", 44, 8, 40).List(kDetSensor, 86, 6, 100, {});
    // The order of the items is the readout mode number, since the list index is stored directly
    // as the mode.
    t.Label("Mode", 44, 24, 40).List(kDetMode, 86, 22, 100, {"Spectrum", "Image"});
    t.Label("Size", 6, 44, 36)
        .Edit(kDetColumns, 44, 42, 40, res::ES_READONLY)
        .Edit(kDetRows, 90, 42, 40, res::ES_READONLY);
    t.Label("Columns", 6, 60, 36).Edit(kDetFirstColumn, 44, 58, 40).Edit(kDetLastColumn, 90, 58, 40);
    t.Label("Rows", 6, 76, 36).Edit(kDetFirstRow, 44, 74, 40).Edit(kDetLastRow, 90, 74, 40);
    // The frame is empty in the template. ShowPage lets the chosen detector build its option page
    // inside it.
    t.Add(res::ControlKind::GroupBox, kDetOptions, "Options", 6, 92, 180, 52);
    t.OkCancelHelp(194, 6);
    return t.t;
}
QOR_CODE_TEMPLATE(DetectorTemplate);

// Edits the zone of the detector chosen in "Sensor" for the current readout mode. The index in
// that list is also the index into detectors_ and pages_, and shown_ is the last accepted index,
// so these must stay in step.
class DetectorDialog : public PlacedDialog {
public:
    DetectorDialog(const res::DialogTemplate* t, AcquisitionCommander& c)
        : PlacedDialog(t, "Detector", "Detector"), c_(c) {}

    bool OnCommand(int id, int code) override {
        // The filling_ flag marks selections made by the code itself; without the test they would
        // be handled like a user's choice.
        if (id == kDetSensor && code == ui::CBN_SELCHANGE && !filling_) return SensorChanged(), true;
        if (id == kDetMode && code == ui::CBN_SELCHANGE && !filling_) {
            // Stored at once and not with OK, because DoDataExchange asks for the zones of this
            // mode when Refresh reloads the fields. No selection (-1) counts as mode 0.
            DetectorReadoutMode() = std::max(0, ui::GetCurSel(Item(window(), kDetMode)));
            Refresh();
            return true;
        }
        return PlacedDialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        IQorSpectrometer* s = Spectrometer();
        QWidget* w = window();
        SetBitmap(Item(w, kDetPicture), "DETN");
        std::string active;
        ActiveDetector(&active);
        filling_ = true;
        if (s) {
            const char* names[] = {"Main", "Second"};
            for (const char* n : names) {
                // Only detectors that exist are listed, and the name is stored alongside the
                // entry. With "Second" alone, list index 0 therefore means "Second".
                if (IQorDetector* d = DetectorNamed(n)) {
                    ui::AddItem(Item(w, kDetSensor), SensorName(d));
                    detectors_.push_back(n);
                }
            }
            for (std::size_t i = 0; i < detectors_.size(); ++i)
                if (IEquals(detectors_[i], active)) ui::SetCurSel(Item(w, kDetSensor), static_cast<int>(i));
            shown_ = ui::GetCurSel(Item(w, kDetSensor));
            ShowPage(shown_);
        }
        filling_ = false;
        // The base class comes last because it restores the placement, and by then the window has
        // already grown to hold the option page.
        return PlacedDialog::OnInitDialog();
    }

    // Loads the fields or, when saving, applies them in a fixed order: select the detector, read
    // its zones, check the entries, let the option page answer, then set the zone. A failed check
    // or a refusing page ends it before the zone is set.
    void DoDataExchange(ui::DataExchange& dx) override {
        IQorSpectrometer* s = Spectrometer();
        if (!s) return;
        QWidget* w = dx.dialog();
        const int chosen = ui::GetCurSel(Item(w, kDetSensor));
        // The detector must be switched before GetDetector, which reports the active one;
        // otherwise the entries would be checked against another detector's size.
        if (dx.saving() && chosen >= 0 && chosen < static_cast<int>(detectors_.size()))
            s->SetDetector(detectors_[static_cast<std::size_t>(chosen)].c_str(), nullptr, 0, 0);
        IQorObject* object = nullptr;
        const std::uint32_t* zones = nullptr;
        std::int32_t count = 0;
        const char* name = nullptr;
        std::int32_t& mode = DetectorReadoutMode();
        if (Failed(s->GetDetector(&object, &zones, &count, mode, &name)) || !object || !zones || count < 1)
            return;
        IQorDetector* detector = As<IQorDetector>(object);
        const std::string detectorName = name ? name : "";
        filling_ = true;
        dx.CBIndex(kDetMode, mode);
        filling_ = false;
        std::int32_t columns = 0, rows = 0;
        detector->GetDetectorInfo(&columns, &rows, nullptr, nullptr);
        if (!dx.saving()) {
            ui::SetDlgItemText(w, kDetColumns, columns ? std::to_string(columns) : "");
            ui::SetDlgItemText(w, kDetRows, rows ? std::to_string(rows) : "");
        }
        // The zone is edited in a copy. Entries 2 and 5 have no field in the dialog and go back
        // unchanged.
        std::uint32_t zone[6];
        std::copy(zones, zones + 6, zone);
        auto pair = [&](int firstId, int lastId, std::int32_t size, std::uint32_t* first,
                        std::uint32_t* last) {
            // A direction with fewer than two pixels has nothing to choose: its fields are blank
            // and disabled, and its zone values stay as they were.
            const bool on = size >= 2;
            Enable(w, firstId, on), Enable(w, lastId, on);
            if (!on) {
                ui::SetDlgItemText(w, firstId, ""), ui::SetDlgItemText(w, lastId, "");
                return;
            }
            long a = *first, b = *last;
            dx.Text(firstId, a);
            // The limits keep first and last at least 3 apart. With 1024 columns, first may be 1
            // to 1021; if it is 1021, last can only be 1024. The lower limit of last uses the
            // first value just exchanged, so the order of the two matters.
            dx.MinMax(firstId, a, 1L, static_cast<long>(size) - 3);
            dx.Text(lastId, b);
            dx.MinMax(lastId, b, a + 3, static_cast<long>(size));
            *first = static_cast<std::uint32_t>(a), *last = static_cast<std::uint32_t>(b);
        };
        pair(kDetFirstColumn, kDetLastColumn, columns, &zone[0], &zone[1]);
        if (dx.failed()) return;
        pair(kDetFirstRow, kDetLastRow, rows, &zone[3], &zone[4]);
        if (!dx.saving() || dx.failed()) return;
        // The detector's own page takes its OK first; it may refuse.
        // A page built as a child window of this dialog is a dialog object of its own: its OK
        // is its OnOK (through the command), not a QDialog's accept.
        if (chosen >= 0 && static_cast<std::size_t>(chosen) < pages_.size())
            if (QWidget* pageWindow = pages_[static_cast<std::size_t>(chosen)].data()) {
                ui::Dialog* pageDialog = ui::Dialog::FromWindow(pageWindow);
                auto* page = qobject_cast<QDialog*>(pageWindow);
                if (pageDialog || page) {
                    std::int32_t result = 0;
                    K()->AccessDialogResult(&result, 1); // cleared before the page answers
                    if (pageDialog)
                        pageDialog->OnCommand(ui::IDOK, ui::BN_CLICKED);
                    else
                        page->accept();
                    K()->AccessDialogResult(&result, 0);
                    // Bit 0 of the result means that the page refused. UpdateData does not report
                    // this, so refused_ carries it to OnOK, which then keeps the dialog open.
                    if (result & 1) {
                        refused_ = true;
                        return;
                    }
                }
            }
        // A detector of a single pixel has no zone to set, so this call is left out for it.
        if (!(columns == 1 && rows == 1)) s->SetDetector(detectorName.c_str(), zone, 0, mode);
        if (IQorObject* painter = LookupObj("Painter.DetectorZone")) K()->UpdateObject(painter, 0, nullptr);
    }

    void OnOK() override {
        // Cleared for each attempt, since an earlier refusal would otherwise block a later OK.
        refused_ = false;
        if (!UpdateData(true) || refused_) return; // the dialog stays open
        EndDialog(static_cast<int>(res::IDOK));
    }

private:
    // The fields show the detector chosen in "Sensor"; the choice takes effect with OK.
    void Refresh() {
        IQorSpectrometer* s = Spectrometer();
        const int chosen = ui::GetCurSel(Item(window(), kDetSensor));
        // DoDataExchange loads from the active detector, so the chosen one is made active for the
        // moment of loading. The former name must be taken before the switch and is set again
        // afterwards.
        std::string previous;
        ActiveDetector(&previous);
        if (s && chosen >= 0 && chosen < static_cast<int>(detectors_.size()))
            s->SetDetector(detectors_[static_cast<std::size_t>(chosen)].c_str(), nullptr, 0, 0);
        UpdateData(false);
        if (s && !previous.empty()) s->SetDetector(previous.c_str(), nullptr, 0, 0);
    }
    bool refused_ = false;

    // The option page of detector i inside the "Options" frame (made on first use).
    void ShowPage(int index) {
        // Growing the list adds null entries, which stand for pages not made yet. A page destroyed
        // elsewhere also reads as null and is built again when next shown.
        pages_.resize(detectors_.size());
        for (std::size_t i = 0; i < pages_.size(); ++i)
            if (pages_[i]) pages_[i]->setVisible(static_cast<int>(i) == index);
        if (index < 0 || index >= static_cast<int>(detectors_.size()) ||
            pages_[static_cast<std::size_t>(index)])
            return;
        IQorDetector* d = DetectorNamed(detectors_[static_cast<std::size_t>(index)].c_str());
        void* page = nullptr;
        if (d && Succeeded(d->Properties(ui::toHandle(Item(window(), kDetOptions)), 1, &page)) && page) {
            QWidget* w = ui::toWidget(page);
            pages_[static_cast<std::size_t>(index)] = w;
            // The dialog's own OK and Cancel answer for the page (OK passes it on to the page):
            // the page's buttons of the same ids are not shown a second time.
            for (int id : {static_cast<int>(res::IDOK), static_cast<int>(res::IDCANCEL)})
                if (QWidget* button = ui::GetDlgItem(w, id)) button->hide();
            FitPage(w);
        }
    }

    // The page sits inside the "Options" frame, below its title; the frame and the dialog grow
    // to hold a page larger than the frame (the buttons right of the frame move with it).
    void FitPage(QWidget* page) {
        QWidget* box = Item(window(), kDetOptions);
        if (!page || !box) return;
        const int side = ui::DluToPixelsX(box, 4),
                  top = box->fontMetrics().height() + ui::DluToPixelsY(box, 2);
        page->move(side, top);
        // Only growth is computed, so a smaller page never shrinks the dialog again. A page 200
        // wide with margins of 6 in a frame of 180 gives 200 + 12 - 180 = 32.
        const int growX = std::max(0, page->width() + 2 * side - box->width());
        const int growY = std::max(0, page->height() + top + side - box->height());
        if (!growX && !growY) return;
        // Taken before the frame is resized, because it decides which controls count as right of
        // the frame and move along.
        const int right = box->geometry().right();
        for (QWidget* c : ui::GetChildren(window()))
            if (c != box && c->x() > right) c->move(c->x() + growX, c->y());
        box->resize(box->width() + growX, box->height() + growY);
        const QSize size = window()->size() + QSize(growX, growY);
        // Equal minimum and maximum sizes mean a fixed-size window, on which a plain resize would
        // have no effect.
        if (window()->minimumSize() == window()->maximumSize())
            window()->setFixedSize(size);
        else
            window()->resize(size);
    }

    void SensorChanged() {
        QWidget* w = window();
        const int chosen = ui::GetCurSel(Item(w, kDetSensor));
        if (chosen == shown_) return;
        // The flags are those of the active detector, still the one in use because the choice is
        // applied only with OK. If the cable prompt returns a failure, the list goes back to the
        // accepted entry, under filling_ so that this does not count as a new choice.
        if (ActiveDetectorFlags() & 0x100) {
            if (Failed(K()->ReportError(Module().commander, 0, "Please switch detector cables.", nullptr,
                                        nullptr, 1))) {
                filling_ = true;
                ui::SetCurSel(Item(w, kDetSensor), shown_);
                filling_ = false;
                return;
            }
        }
        shown_ = chosen;
        ShowPage(chosen);
        Refresh();
    }

    [[maybe_unused]] AcquisitionCommander& c_;
    std::vector<std::string> detectors_;
    std::vector<QPointer<QWidget>> pages_;
    int shown_ = -1;
    bool filling_ = false;
};

} // namespace

int ShowDetectorDialog(AcquisitionCommander& c) {
    static const res::DialogTemplate t = DetectorTemplate();
    return RunModal<DetectorDialog>(t, c);
}

} // namespace qor::acq
