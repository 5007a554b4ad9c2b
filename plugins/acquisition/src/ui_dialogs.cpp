// The commander's modal dialogs: "Acquisition Options", "Auto exposure" and "RTD"; the
// helpers the module's windows share.

#include <QApplication>
#include <QWidget>

#include "qor/ui/message.h"
#include "ui_common.h"
#include "ui_ids.h"

namespace qor::acq {

// The cast gives null both when no application object exists and when the process runs a plain
// QCoreApplication, where widgets cannot be created. The options and extra images dialogs test
// this first and answer -1.
bool UiAvailable() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

namespace uidetail {

// LookupObj is asked first and FindObj only when that gives nothing. The result can still be null,
// and the callers here test for it.
IQorSpectrometer* Spectrometer() {
    IQorObject* s = LookupObj("Spectrometer");
    if (!s) s = FindObj("Spectrometer");
    return As<IQorSpectrometer>(s);
}

// Asks the spectrometer for its current detector without changing the selection. If the
// spectrometer or the detector is missing, it returns null before *name is written, so the
// caller's string keeps its old content.
IQorDetector* ActiveDetector(std::string* name) {
    IQorSpectrometer* s = Spectrometer();
    IQorObject* d = nullptr;
    const char* n = nullptr;
    if (!s || Failed(s->GetDetector(&d, nullptr, nullptr, 0, &n)) || !d) return nullptr;
    if (name) *name = n ? n : "";
    return As<IQorDetector>(d);
}

// Without a detector the flags are 0. The options dialog then leaves the binning field enabled
// (0x4000 clear) and disables the signal mode (0x80) and shutter mode (0x800) lists.
std::uint32_t ActiveDetectorFlags() {
    std::uint32_t flags = 0;
    if (IQorDetector* d = ActiveDetector()) d->GetDetectorInfo(nullptr, nullptr, nullptr, &flags);
    return flags;
}

// The detector is reached by making it the active one, so the call switches the spectrometer,
// takes the object and switches back. The name reported after the switch must match the one asked
// for; a switch that succeeds but leaves another detector active gives null.
IQorDetector* DetectorNamed(const char* name) {
    IQorSpectrometer* s = Spectrometer();
    if (!s) return nullptr;
    const char* was = nullptr;
    s->GetDetector(nullptr, nullptr, nullptr, 0, &was);
    // Copied before the switch, so that the restore does not depend on what the returned pointer
    // refers to afterwards.
    const std::string previous = was ? was : "";
    IQorObject* d = nullptr;
    const char* now = nullptr;
    const bool ok = Succeeded(s->SetDetector(name, nullptr, 0, 0)) &&
                    Succeeded(s->GetDetector(&d, nullptr, nullptr, 0, &now)) && d && now &&
                    IEquals(now, name);
    // Runs whether or not the selection worked. With no earlier name reported there is nothing to
    // go back to.
    if (!previous.empty()) s->SetDetector(previous.c_str(), nullptr, 0, 0);
    return ok ? As<IQorDetector>(d) : nullptr;
}

// Prefers the non-empty "Sensor" text of the detector and falls back to the object's own name. A
// null detector gives an empty string.
std::string SensorName(IQorDetector* detector) {
    if (!detector) return {};
    const char* sensor = nullptr;
    std::int32_t type = 0;
    if (Succeeded(detector->GetSensorInfo("Sensor", &sensor, &type)) && sensor && *sensor) return sensor;
    return ObjectName(detector);
}

// Windows without an owner are placed for the commander. If there is no commander either, or no
// widget, nothing happens.
void Place(QWidget* w, std::uint32_t flags, const char* name, IQorObject* owner) {
    if (!owner) owner = Module().commander;
    if (w && owner) K()->PlaceWindow(owner, ui::toHandle(w), flags, name);
}

void Help(const char* topic) {
    K()->ShowHelp(0, topic, 0, 0);
}

QWidget* Item(QWidget* dialog, int id) {
    return ui::GetDlgItem(dialog, id);
}
void Enable(QWidget* dialog, int id, bool on) {
    ui::EnableWindow(Item(dialog, id), on);
}
void Show(QWidget* dialog, int id, bool on) {
    ui::ShowWindow(Item(dialog, id), on);
}

} // namespace uidetail

using namespace uidetail;

namespace {

using namespace ids::options;

// Shared by the options and RTD dialogs. The exchange reads the chosen text as a number, so "4"
// means factor 4 and not the fourth entry; the range check there accepts 1 to 128.
const std::vector<std::string> kBinnings = {"1", "2", "3", "4", "8", "16", "32"};

res::DialogTemplate OptionsTemplate() {
    Template t(6027, "AcqDialog", "Acquisition Options", 290, 236);
    int y = 6;
    // Puts the label at the left, hands the control its position and moves down 16 units. The 14
    // rows start at y = 6, so the last one sits at 6 + 13 * 16 = 214 in a dialog 236 high; another
    // row needs a larger height in the template.
    auto row = [&](const char* label, auto&& control) {
        t.Label(label, 6, y + 2, 100);
        control(110, y);
        y += 16;
    };
    row("Exposure time(sec)", [&](int x, int yy) { t.Edit(kExposure, x, yy, 60); });
    row("Accumulation number", [&](int x, int yy) { t.Edit(kAccNumber, x, yy, 60); });
    row("Data name", [&](int x, int yy) { t.Edit(kDataName, x, yy, 100); });
    row("Refresh time", [&](int x, int yy) { t.Edit(kRefresh, x, yy, 60); });
    row("Binning factor", [&](int x, int yy) { t.List(kBinning, x, yy, 60, kBinnings, true); });
    // In this and the following fixed lists the order of the entries is part of the data:
    // DoDataExchange exchanges the position, not the text, so reordering them changes the meaning
    // of the stored options.
    row("Accumulation mode", [&](int x, int yy) {
        t.List(kAccMode, x, yy, 100, {"Average", "Sum", "Detector"});
    });
    row("Spike filter", [&](int x, int yy) {
        t.List(kSpike, x, yy, 100, {"None", "Multi (auto add)", "Multi", "Single"});
    });
    row("Autofocus", [&](int x, int yy) {
        t.List(kAutofocus, x, yy, 100,
               {"Off", "Before acquisition", "Before each point", "In limits points"});
        t.Label("+", x + 104, yy + 2, 8);
        t.Edit(kAutoShift, x + 112, yy, 30);
        t.Label("\xC2\xB5m", x + 145, yy + 2, 14);
    });
    row("Scanning device", [&](int x, int yy) { t.List(kScanning, x, yy, 100, {"Stage", "Scanner"}); });
    row("Use detector", [&](int x, int yy) { t.List(kUseDetector, x, yy, 100, {"Active", "Both"}); });
    row("Signal mode", [&](int x, int yy) {
        t.List(kSignal, x, yy, 100, {"Signal", "Dark", "Signal-Dark", "Signal-Dark(Always)"});
    });
    row("Auto exposure", [&](int x, int yy) {
        t.List(kAutoExpo, x, yy, 100, {"Off", "On"});
        t.Button(kAutoExpoSet, "Set", x + 104, yy, 40, 12);
    });
    row("Shutter mode", [&](int x, int yy) { t.List(kShutter, x, yy, 100, {"Auto", "Open", "Close"}); });
    row("Intensity correction", [&](int x, int yy) {
        t.List(kCorrection, x, yy, 100, {"Off", "VRK on"});
        t.Button(kCorrect, "Correct", x + 104, yy, 40, 12);
    });
    t.OkCancelHelp(t.t.width - 56, 6);
    return t.t;
}
QOR_CODE_TEMPLATE(OptionsTemplate);

// Finds out by trying: it selects "Second", sees whether a detector comes back and then selects
// the earlier one again, so opening the dialog does not leave the spectrometer on the other
// detector.
bool HasSecondDetector() {
    IQorSpectrometer* s = Spectrometer();
    if (!s) return false;
    const char* was = nullptr;
    s->GetDetector(nullptr, nullptr, nullptr, 0, &was);
    const std::string previous = was ? was : "";
    IQorObject* d = nullptr;
    const bool ok = Succeeded(s->SetDetector("Second", nullptr, 0, 0)) &&
                    Succeeded(s->GetDetector(&d, nullptr, nullptr, 0, nullptr)) && d;
    if (!previous.empty()) s->SetDetector(previous.c_str(), nullptr, 0, 0);
    return ok;
}

// The module's own corrector goes before one found by name. The static_cast is unchecked, so
// whatever is registered as "Corrector.Response" has to be a ResponseCorrector. The result may be
// null.
ResponseCorrector* Response() {
    if (Module().responseCorrector) return Module().responseCorrector;
    return static_cast<ResponseCorrector*>(LookupObj("Corrector.Response"));
}

// Edits the commander's settings for one detector. The index d_ is taken once at construction, so
// all values are read from and stored to the same detector's slot while the dialog is open. The
// Correct button only sets a flag; ShowOptionsDialog does the work after the window has ended.
class OptionsDialog : public PlacedDialog {
public:
    OptionsDialog(const res::DialogTemplate* t, AcquisitionCommander& c)
        : PlacedDialog(t, "AcqDialog", "Acquisition Options"), c_(c) {
        d_ = c.ActiveDetectorIndex();
    }
    // Set only when Correct was pressed and the fields were accepted. It is read after DoModal
    // returns.
    bool corrected = false;

    bool OnCommand(int id, int code) override {
        // The comma operator drops the inner dialog's result and reports the command as handled.
        if (id == kAutoExpoSet && code == ui::BN_CLICKED) return ShowAutoExposureDialog(c_), true;
        if (id == kCorrection && code == ui::CBN_SELCHANGE) return EnableCorrect(), true;
        if (id == kCorrect && code == ui::BN_CLICKED) {
            // A field that fails its check keeps the dialog open, and no correction is asked for.
            if (!UpdateData(true)) return true;
            EndDialog(res::IDOK);
            corrected = true;
            return true;
        }
        return PlacedDialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        // The flags, signalModes_ and options_ are filled before the base class initialises the
        // dialog, because DoDataExchange reads all three.
        flags_ = ActiveDetectorFlags();
        signalModes_ = flags_ & 0x80;
        options_ = OptionsFromMode(c_.acqMode[d_], signalModes_);
        const bool ok = PlacedDialog::OnInitDialog();
        QWidget* w = window();
        Enable(w, kBinning, !(flags_ & 0x4000));
        Enable(w, kUseDetector, HasSecondDetector());
        Enable(w, kSignal, signalModes_);
        Enable(w, kShutter, flags_ & 0x800);
        // Comes after the base initialisation, since it reads the selection of the correction
        // list.
        EnableCorrect();
        return ok;
    }
    // Serves both directions. Each value is copied from the commander to a local, exchanged and
    // checked, and the locals are written back only at the end when saving without a failure. A
    // single bad field therefore leaves all the settings as they were.
    void DoDataExchange(ui::DataExchange& dx) override {
        const bool save = dx.saving();
        double expo = c_.accExpo[d_];
        dx.Text(kExposure, expo);
        dx.MinMax(kExposure, expo, 0.0, 100000.0);
        long number = c_.accNumber[d_];
        dx.Text(kAccNumber, number);
        dx.MinMax(kAccNumber, number, 1L, 65535L);
        std::string name = c_.dataName[d_];
        dx.Text(kDataName, name);
        double refresh = c_.refreshTime;
        dx.Text(kRefresh, refresh);
        dx.MinMax(kRefresh, refresh, 0.0, 100000.0);
        // The commander stores the factor less one: 4 in the field is 3 in accBinning[2]. With
        // flag 0x4000 the field is disabled, shows 1 and is stored as 0.
        long binning = (flags_ & 0x4000) ? 1 : c_.accBinning[2] + 1;
        dx.Text(kBinning, binning);
        dx.MinMax(kBinning, binning, 1L, 128L);
        double shift = c_.autoShift;
        dx.Text(kAutoShift, shift);
        dx.MinMax(kAutoShift, shift, -25.0, 25.0);
        int useBoth = c_.acqDet == 1 ? 1 : 0;
        AcqOptions o = options_;
        // Where the detector offers no signal modes, the disabled list shows its first entry
        // whatever the mode word held.
        if (!signalModes_) o.signalMode = 0;
        dx.CBIndex(kAccMode, o.accumulationMode);
        dx.CBIndex(kSpike, o.spikeFilter);
        dx.CBIndex(kAutofocus, o.autofocus);
        dx.CBIndex(kScanning, o.scanningDevice);
        dx.CBIndex(kUseDetector, useBoth);
        dx.CBIndex(kSignal, o.signalMode);
        dx.CBIndex(kAutoExpo, o.autoExposure);
        dx.CBIndex(kShutter, o.shutterMode);
        ResponseCorrector* response = Response();
        int correction = response && response->Enabled() ? 1 : 0;
        dx.CBIndex(kCorrection, correction);
        if (!save || dx.failed()) return;
        c_.accExpo[d_] = expo;
        c_.accNumber[d_] = static_cast<std::uint32_t>(number);
        c_.dataName[d_] = name;
        c_.refreshTime = refresh;
        if (!(flags_ & 0x4000))
            c_.accBinning[2] = static_cast<std::int32_t>(binning - 1);
        else
            c_.accBinning[2] = 0;
        c_.autoShift = shift;
        // The list is disabled when there is no second detector. The earlier choice is then kept
        // and not replaced by the position of a control the user could not change.
        if (ui::IsWindowEnabled(Item(dx.dialog(), kUseDetector))) c_.acqDet = useBoth;
        o.signalModesOffered = signalModes_;
        c_.acqMode[d_] = ApplyOptions(c_.acqMode[d_], o);
        // A corrector is sought with FindObj only when correction is being switched on. Switching
        // it off needs no corrector if none is present.
        if (!response && correction)
            response = static_cast<ResponseCorrector*>(FindObj("Corrector.Response"));
        // Only bit 0 is changed: a modeParam of 6 becomes 7 when on and 6 again when off.
        if (response)
            response->modeParam = correction ? (response->modeParam | 1) : (response->modeParam & ~1u);
    }

private:
    // Position 1 is "VRK on". The button also needs active data, since that is what gets
    // corrected.
    void EnableCorrect() {
        QWidget* w = window();
        const bool on = ui::GetCurSel(Item(w, kCorrection)) == 1;
        Enable(w, kCorrect, on && ActiveData() != nullptr);
    }
    AcquisitionCommander& c_;
    int d_ = 0;
    std::uint32_t flags_ = 0;
    bool signalModes_ = false;
    AcqOptions options_;
};

using namespace ids::auto_exposure;

class AutoExposureDialog : public PlacedDialog {
public:
    AutoExposureDialog(const res::DialogTemplate* t, AcquisitionCommander& c)
        : PlacedDialog(t, "AutoExpoDialog", "Auto exposure"), c_(c) {}

protected:
    void DoDataExchange(ui::DataExchange& dx) override {
        // The order test, minimum, maximum, desired is the order of autoExpo, and it matches the
        // labels of the template.
        double v[4] = {c_.autoExpo[0], c_.autoExpo[1], c_.autoExpo[2], c_.autoExpo[3]};
        dx.Text(kTestExpo, v[0]);
        dx.MinMax(kTestExpo, v[0], 0.0, 2.0);
        dx.Text(kMinExpo, v[1]);
        dx.MinMax(kMinExpo, v[1], 0.0, 100000.0);
        dx.Text(kMaxExpo, v[2]);
        // The lower limit of the maximum is the minimum just exchanged, so the order of these
        // calls matters. With a minimum of 5, a maximum of 3 is rejected.
        dx.MinMax(kMaxExpo, v[2], v[1], 100000.0);
        dx.Text(kDesired, v[3]);
        dx.MinMax(kDesired, v[3], 0.0, 100000.0);
        if (!dx.saving() || dx.failed()) return;
        std::copy(std::begin(v), std::end(v), c_.autoExpo);
        // The module keeps its own copy of the four values; both are written together so that they
        // agree.
        std::copy(std::begin(v), std::end(v), Module().autoExpo);
    }

private:
    AcquisitionCommander& c_;
};

res::DialogTemplate AutoExposureTemplate() {
    Template t(6057, "AutoExpoDialog", "Auto exposure", 200, 72);
    const char* labels[] = {"Test exposure time (s)", "Min exposure time (s)", "Max exposure time (s)",
                            "Desired intensity (cnt)"};
    // The ids are counted up from kTestExpo, so kTestExpo, kMinExpo, kMaxExpo and kDesired must
    // stay consecutive and in the order of the labels.
    for (int i = 0; i < 4; ++i) {
        t.Label(labels[i], 6, 8 + 16 * i, 80);
        t.Edit(static_cast<std::uint32_t>(kTestExpo + i), 88, 6 + 16 * i, 50);
    }
    t.OkCancelHelp(144, 6);
    return t.t;
}
QOR_CODE_TEMPLATE(AutoExposureTemplate);

using namespace ids::rtd;

// Works like the options dialog, with the detector index fixed at construction, but edits the
// display binnings accBinning[0] and [1], the display exposure and three bits of the mode word.
class RtdDialog : public PlacedDialog {
public:
    RtdDialog(const res::DialogTemplate* t, AcquisitionCommander& c)
        : PlacedDialog(t, "RTDDialog", "RTD"), c_(c) {
        d_ = c.ActiveDetectorIndex();
    }

protected:
    bool OnInitDialog() override {
        flags_ = ActiveDetectorFlags();
        const bool ok = PlacedDialog::OnInitDialog();
        Enable(window(), kBinX, !(flags_ & 0x4000));
        return ok;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        // Flag 0x4000 fixes only the X binning at 1; Y stays editable. Both are stored less one,
        // so factor 8 is kept as 7.
        long bx = (flags_ & 0x4000) ? 1 : c_.accBinning[0] + 1;
        long by = c_.accBinning[1] + 1;
        dx.Text(kBinX, bx);
        dx.MinMax(kBinX, bx, 1L, 128L);
        dx.Text(kBinY, by);
        dx.MinMax(kBinY, by, 1L, 128L);
        // A reference into the commander, not a copy: nothing may be written through it before the
        // check for saving and failures below.
        std::uint32_t& mode = c_.acqMode[d_];
        // If both zone bits are set, the image zone wins.
        int zone = (mode & ACQ_RTD_IMAGE_ZONE) ? 2 : (mode & ACQ_RTD_SPECTRUM_ZONE) ? 1 : 0;
        dx.CBIndex(kZone, zone);
        bool accumulate = mode & ACQ_ACCUMULATE_IMAGE;
        dx.Check(kAccumulate, accumulate);
        double expo = c_.rtdExpo[d_];
        dx.Text(kRtdExpo, expo);
        dx.MinMax(kRtdExpo, expo, 0.0, 100000.0);
        if (!dx.saving() || dx.failed()) return;
        c_.accBinning[0] = (flags_ & 0x4000) ? 0 : static_cast<std::int32_t>(bx - 1);
        c_.accBinning[1] = static_cast<std::int32_t>(by - 1);
        // All three bits are cleared before the chosen ones are set. This keeps the two zones
        // exclusive and lets "Full" be stored as neither bit.
        mode &= ~(ACQ_RTD_IMAGE_ZONE | ACQ_RTD_SPECTRUM_ZONE | ACQ_ACCUMULATE_IMAGE);
        if (zone == 1) mode |= ACQ_RTD_SPECTRUM_ZONE;
        if (zone == 2) mode |= ACQ_RTD_IMAGE_ZONE;
        if (accumulate) mode |= ACQ_ACCUMULATE_IMAGE;
        c_.rtdExpo[d_] = expo;
    }

private:
    AcquisitionCommander& c_;
    int d_ = 0;
    std::uint32_t flags_ = 0;
};

res::DialogTemplate RtdTemplate() {
    Template t(6028, "RTDDialog", "Real Time Display", 200, 96);
    t.Label("Image binning X", 6, 8, 80).List(kBinX, 88, 6, 50, kBinnings, true);
    t.Label("Image binning Y", 6, 24, 80).List(kBinY, 88, 22, 50, kBinnings, true);
    // The positions 0, 1 and 2 are the zone numbers that DoDataExchange turns into mode bits.
    t.Label("Readout zone", 6, 40, 80).List(kZone, 88, 38, 50, {"Full", "Spectrum", "Image"});
    t.Check(kAccumulate, "Accumulate image", 6, 56, 100);
    t.Label("Exposure time(sec)", 6, 74, 80).Edit(kRtdExpo, 88, 72, 50);
    t.OkCancelHelp(144, 6);
    return t.t;
}
QOR_CODE_TEMPLATE(RtdTemplate);

} // namespace

int ShowOptionsDialog(AcquisitionCommander& c) {
    if (!UiAvailable()) return -1;
    // Built on the first call and kept, as the dialog is given a pointer to it.
    static const res::DialogTemplate t = OptionsTemplate();
    OptionsDialog dialog(&t, c);
    const int r = dialog.DoModal();
    // Done after the modal loop, when the new settings are already stored in the commander. If the
    // operator or the treater cannot be had, nothing is started and the dialog's own result is
    // still returned.
    if (dialog.corrected) {
        // The active data is corrected with the response of its own instrument settings.
        IQorObject* op = FindObj("Corrector.Operator");
        IQorObject* treater = nullptr;
        if (op &&
            Succeeded(K()->CreateObject("Process.Treater", nullptr, &treater, nullptr, nullptr, nullptr,
                                        nullptr, nullptr)) &&
            treater)
            As<IQorProcess>(treater)->Start(0, 0, op, 0, 0, 0);
    }
    return r;
}

// Also opened from the Set button while the options dialog is up. Its values go to the commander
// on its own OK, so cancelling the options afterwards does not take them back.
int ShowAutoExposureDialog(AcquisitionCommander& c) {
    static const res::DialogTemplate t = AutoExposureTemplate();
    return RunModal<AutoExposureDialog>(t, c);
}

int ShowRtdDialog(AcquisitionCommander& c) {
    static const res::DialogTemplate t = RtdTemplate();
    return RunModal<RtdDialog>(t, c);
}

} // namespace qor::acq
