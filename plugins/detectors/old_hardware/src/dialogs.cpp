// The settings dialogs of the legacy devices: the detector's options panel (19001) and set-up
// dialog (19005), the Z drive's hardware dialog (19016) and autofocus dialog (19023), the table's
// hardware dialog (19011) and the scanner dialog (19034).
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "dialogs.h"
#include "legacy.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::legacy {

namespace {

// Null when no host is attached, so each use in these dialogs tests it first.
IHostKernel* DialogsK() {
    return sdk::Kernel();
}

using os::res::ControlKind;

// Adds the visible and child styles to whatever style is passed, so the templates name only what
// is particular to a control. The items matter for combo boxes, where they fill the list.
os::res::DialogControl Ctl(int id, ControlKind kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0, std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD, {}, std::move(items));
}
// Labels share the one static id and so cannot be addressed singly. A caption that code must
// enable or rewrite, such as kUnit or 19038, is made with Ctl and an id of its own.
os::res::DialogControl Label(std::string caption, os::res::DialogRect r) {
    return Ctl(static_cast<int>(os::res::IDC_STATIC), ControlKind::Static, std::move(caption), r);
}
os::res::DialogTemplate Template(int id, const char* caption, int w, int h,
                                 std::vector<os::res::DialogControl> c, bool child) {
    os::res::DialogTemplate t;
    t.id = static_cast<std::uint32_t>(id);
    t.caption = caption;
    t.width = w;
    t.height = h;
    t.style = child ? (os::res::WS_CHILD | os::res::WS_VISIBLE) : (os::res::WS_POPUP | os::res::WS_CAPTION);
    t.controls = std::move(c);
    return t;
}

// Changes the one bit and keeps the rest: with word 0x24 and bit 0x4, off gives 0x20 and on leaves
// 0x24.
void SetBit(std::uint32_t& word, std::uint32_t bit, bool on) {
    word = on ? (word | bit) : (word & ~bit);
}

// Owns the dialogs that Show put on screen. An entry whose window is gone stays until the next
// Show erases it, so a dialog that closes itself is not deleted inside its own handler.
std::vector<std::unique_ptr<ui::Dialog>>& Open() {
    static std::vector<std::unique_ptr<ui::Dialog>> open;
    return open;
}

// Serves both as the items of the card list and as the check on what set-up may store.
// EnsureDriver builds file names from the stored text, for example WR_16 gives sentixWR_16.so, and
// a name containing 16 also takes its dde route, so the spelling must match the driver files.
const std::vector<std::string> kTypes = {"WR_16",  "WR_32", "ZQ_16", "ZQ_32", "AN_32",
                                         "AN_USB", "AN_EM", "EM_16", "EM_32"};

// ---- detector options panel (19001) -------------------------------------------------------------------

class DetectorOptionsPanel : public ui::Dialog {
public:
    explicit DetectorOptionsPanel(LegacyDetector* d)
        : ui::Dialog(sdk::ThisModule(), dlg::kOptions, nullptr), d_(d) {}

    // Handles clicks only; other notifications and ids go on to the base class.
    bool OnCommand(int id, int code) override {
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case dlg::kShift:
        case dlg::kEm:
            Enable();
            return true;
        // Unlike opening the panel, a read-out asked for here prepares the driver if nothing has
        // done so yet, because GetSensorInfo calls EnsureDriver for the temperature. The repeat
        // timer does the same.
        case dlg::kRefresh:
            ShowTemperature();
            return true;
        case dlg::kRepeat:
            // While the box is checked, timer 1 refreshes the temperature every 5000 ms through
            // OnTimer.
            if (ui::GetCheck(GetDlgItem(dlg::kRepeat)))
                SetTimer(1, 5000);
            else
                KillTimer(1);
            return true;
        case dlg::kSet: {
            // The fields go into the detector first, because the set point is then read from
            // detParam[2] and not from the control.
            UpdateData(true);
            // Configure reads a 32-bit integer for type 4, so the fraction is cut: -60.7 is sent
            // as -60. It refuses values outside -173 to 100.
            std::int32_t t = static_cast<std::int32_t>(d_->detParam[2]);
            d_->Configure("Temperature", &t, 4);
            return true;
        }
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }
    void OnTimer(int) override { ShowTemperature(); }
    void OnOK() override {
        // The host gets 1 when a field could not be taken and 0 otherwise. The panel does not
        // close itself here.
        std::int32_t failed = UpdateData(true) ? 0 : 1;
        if (DialogsK()) DialogsK()->AccessDialogResult(&failed, 1);
    }
    // Deliberately does nothing: the panel stays on screen, and the text in its fields is neither
    // stored nor reset.
    void OnCancel() override {}

    // The two rows and the edits bound to detParam exchange directly with the detector. The shift
    // flag, the EM flag and the EM gain wait in locals and are stored only when the whole exchange
    // has passed.
    void DoDataExchange(ui::DataExchange& dx) override {
        Row(dx, true);
        Row(dx, false);
        bool shift = d_->detMode & 0x4, em = d_->detMode & 0x10;
        dx.Check(dlg::kShift, shift);
        dx.Text(dlg::kShiftValue, d_->detParam[1]);
        dx.Check(dlg::kEm, em);
        unsigned emGain = d_->dwParam[2];
        dx.Text(dlg::kEmValue, emGain);
        // Arguments multiplies this number by 256 and adds it to the gain, so it has to fit one
        // byte. With gain bit 1, no gain list and an EM gain of 20, the driver gets 1 + 20 * 256 =
        // 5121.
        dx.MinMax(dlg::kEmValue, static_cast<long>(emGain), 0L, 255L);
        dx.Text(dlg::kSetPoint, d_->detParam[2]);
        if (dx.saving() && !dx.failed()) {
            SetBit(d_->detMode, 0x4, shift);
            // Must come before the Configure call below, which accepts "Gain" only while bit 0x10
            // is set. With EM off the call is refused before any driver is prepared; with EM on,
            // saving can load the driver.
            SetBit(d_->detMode, 0x10, em);
            d_->dwParam[2] = emGain;
            std::int32_t g = static_cast<std::int32_t>(d_->dwParam[2]);
            d_->Configure("Gain", &g, 3);
        }
        // Runs after the check boxes have been filled, since Enable reads their state from the
        // controls.
        if (!dx.saving()) Enable();
    }

protected:
    bool OnInitDialog() override {
        if (DialogsK()) {
            DialogsK()->SetButtonImage(ui::toHandle(GetDlgItem(dlg::kRefresh)), dlg::kRefresh,
                                       sdk::ThisModule(), 19003, nullptr);
            DialogsK()->AddToolTips(ui::toHandle(window()), 3000, nullptr, 0);
        }
        // Showing the panel loads no driver: the lists and the temperature come from a driver
        // that an acquisition or a read-out prepared already.
        for (bool speed : {true, false}) {
            // DriverReady is tested first so that ListSize cannot load a driver. Up to two
            // settings fit the check box, so the list appears only for three or more, and only
            // when set-up has turned on the speed range (0x80) or gain range (0x40). Row depends
            // on this choice, so it has to be settled before the first exchange.
            list_[speed] =
                d_->DriverReady() && ListSize(speed) > 2 && (d_->detMode & (speed ? 0x80u : 0x40u));
            ui::ShowWindow(GetDlgItem(speed ? dlg::kHighSpeed : dlg::kHighGain), !list_[speed]);
            ui::ShowWindow(GetDlgItem(speed ? dlg::kSpeedList : dlg::kGainList), list_[speed]);
            ui::ShowWindow(GetDlgItem(speed ? dlg::kSpeedLabel : dlg::kGainLabel), list_[speed]);
        }
        // Bit 0x20 comes from the set-up dialog. Arguments adds the EM gain only when 0x20 and
        // 0x10 are both set, so a 0x10 left behind the hidden controls does not alter the gain
        // that Start passes.
        const bool emShown = d_->detMode & 0x20;
        ui::ShowWindow(GetDlgItem(dlg::kEm), emShown);
        ui::ShowWindow(GetDlgItem(dlg::kEmValue), emShown);
        ui::Dialog::OnInitDialog();
        if (d_->DriverReady()) ShowTemperature();
        return true;
    }

private:
    // Returns 0 when the detector gives no size. The pointer received leads to dwParam[3], which
    // the speed and gain queries share and overwrite, so the number is copied out at once. The
    // detector has already limited it to 0 to 256.
    std::uint32_t ListSize(bool speed) {
        std::uint32_t* size = nullptr;
        std::int32_t type = 0;
        if (Failed(d_->GetSensorInfo(speed ? "SizeSpeed" : "SizeGain", &size, &type)) || type != 3 || !size)
            return 0;
        return *size;
    }
    // Exchanges one setting in one of two forms. As a list it is an index in dwParam[1] for speed
    // or dwParam[0] for gain; as a check box it is bit 0x2 or 0x1 of detMode. Start sends a list
    // index as -1 minus the index, so entry 3 reaches the driver as -4.
    void Row(ui::DataExchange& dx, bool speed) {
        const int check = speed ? dlg::kHighSpeed : dlg::kHighGain;
        const int combo = speed ? dlg::kSpeedList : dlg::kGainList;
        std::uint32_t& index = d_->dwParam[speed ? 1 : 0];
        if (list_[speed]) {
            QWidget* list = GetDlgItem(combo);
            if (!dx.saving()) {
                ui::ResetContent(list);
                const std::uint32_t n = ListSize(speed);
                double* values = nullptr;
                std::int32_t type = 0;
                // The values stay in a buffer owned by the detector, which the next list query
                // refills, so they are used at once and not kept.
                if (Succeeded(d_->GetSensorInfo(speed ? "ValueSpeed" : "ValueGain", &values, &type)) &&
                    values)
                    for (std::uint32_t i = 0; i < n; ++i) {
                        const double v = values[i];
                        if (speed) {
                            ui::AddItem(list, os::Format("%g", v));
                        } else {
                            // A gain entry packs two numbers: the low byte, and above it a rate in
                            // steps of 0.0001 MHz. For 2560002 the low byte is 2 and the rest is
                            // 10000, which shows as "2x1 MHz".
                            const auto iv = static_cast<long long>(v);
                            ui::AddItem(list, os::Format("%ix%g MHz", static_cast<int>(iv & 255),
                                                         static_cast<double>(iv >> 8) * 0.0001));
                        }
                    }
                ui::SetCurSel(list, static_cast<int>(index));
            } else {
                const int i = ui::GetCurSel(list);
                // With nothing selected the result is negative, and the former index is kept
                // instead of wrapping to a huge unsigned number.
                if (i >= 0) index = static_cast<std::uint32_t>(i);
            }
        } else {
            const std::uint32_t bit = speed ? 0x2 : 0x1;
            bool on = d_->detMode & bit;
            dx.Check(check, on);
            if (dx.saving()) SetBit(d_->detMode, bit, on);
        }
    }
    // Each value can be edited only while its own check box is set.
    void Enable() {
        ui::EnableWindow(GetDlgItem(dlg::kShiftValue), ui::GetCheck(GetDlgItem(dlg::kShift)) != 0);
        ui::EnableWindow(GetDlgItem(dlg::kEmValue), ui::GetCheck(GetDlgItem(dlg::kEm)) != 0);
    }
    // The detector turns the driver's kelvin into degrees, so 213 shows as -60. When the read-out
    // fails the field keeps its last text.
    void ShowTemperature() {
        std::int32_t* t = nullptr;
        std::int32_t type = 0;
        if (Succeeded(d_->GetSensorInfo("Temperature", &t, &type)) && t)
            ui::SetDlgItemText(window(), dlg::kTemperature, os::Format("%i", *t));
    }

    // Not owned: the detector has to outlive the panel, whose timer and buttons reach it through
    // this pointer.
    LegacyDetector* d_;
    // Indexed by the speed flag: 0 is gain, 1 is speed. Set once in OnInitDialog, so a driver that
    // becomes ready later changes nothing in a panel already open.
    bool list_[2] = {false, false};
};

// ---- detector set-up (19005) -------------------------------------------------------------------------

class DetectorSetupDialog : public ui::Dialog {
public:
    DetectorSetupDialog(LegacyDetector* d, bool osd)
        : ui::Dialog(sdk::ThisModule(), dlg::kSetup, nullptr), d_(d), osd_(osd) {}

    void DoDataExchange(ui::DataExchange& dx) override {
        if (osd_) {
            // This variant knows two types only. Any type other than AN_USB shows as PCI, and
            // saving then stores AN_32.
            std::string bus = d_->detType == "AN_USB" ? "USB" : "PCI";
            dx.CBString(dlg::kBus, bus);
            if (dx.saving()) d_->detType = bus == "USB" ? "AN_USB" : "AN_32";
        } else {
            // Exchanged through a copy, so text outside the list leaves the detector's type as it
            // was.
            std::string type = d_->detType;
            dx.CBString(dlg::kCard, type);
            // Only a type of the list names driver files.
            if (dx.saving() && std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end())
                d_->detType = type;
        }
        // Start passes these sizes to the driver, and GetData refuses an area whose binned width
        // or height exceeds them. The pixel size below is what GetDetectorInfo reports as the
        // pixel width.
        dx.Text(dlg::kWidth, d_->detSizes[0]);
        dx.Text(dlg::kHeight, d_->detSizes[1]);
        dx.Text(dlg::kPixelSize, d_->detParam[0]);
        // Paired by position with the bits on the next line. 0x40 and 0x80 allow the gain and
        // speed lists of the options panel, 0x20 shows its EM controls, and 0x100 adds 0x400 to
        // the flags from GetDetectorInfo.
        const int checks[4] = {dlg::kEmGain, dlg::kGainRange, dlg::kSpeedRange, dlg::kFleetmapMode};
        const std::uint32_t bits[4] = {0x20, 0x40, 0x80, 0x100};
        for (int i = 0; i < 4; ++i) {
            bool on = d_->detMode & bits[i];
            dx.Check(checks[i], on);
            if (dx.saving()) SetBit(d_->detMode, bits[i], on);
        }
    }

protected:
    bool OnInitDialog() override {
        // Both combo boxes occupy the same place in the template, so exactly one of them is shown.
        ui::ShowWindow(GetDlgItem(dlg::kCard), !osd_);
        ui::ShowWindow(GetDlgItem(dlg::kBus), osd_);
        return ui::Dialog::OnInitDialog();
    }

private:
    LegacyDetector* d_;
    bool osd_;
};

// ---- depth and table hardware, scanner ---------------------------------------------------------------

class DepthHardwareDialog : public ui::Dialog {
public:
    explicit DepthHardwareDialog(LegacyDepth* d)
        : ui::Dialog(sdk::ThisModule(), dlg::kDepthHardware, nullptr), d_(d) {}
    void DoDataExchange(ui::DataExchange& dx) override {
        int mode = static_cast<int>(d_->paramD[0]);
        dx.CBIndex(dlg::kDepthMode, mode);
        dx.CBString(dlg::kInterface, d_->portAutofocus);
        dx.Text(dlg::kScale, d_->paramF[0]);
        dx.Text(dlg::kTimeout, d_->paramF[1]);
        dx.Text(dlg::kDelay, d_->paramF[2]);
        bool noPiezo = d_->paramD[1] & 1, xyz = d_->paramD[2] & 1;
        dx.Check(dlg::kDisablePiezo, noPiezo);
        dx.Check(dlg::kXyzStage, xyz);
        dx.Text(dlg::kScaleXyz, d_->paramF[3]);
        dx.Text(dlg::kMaxSpeedZ, d_->paramF[7]);
        if (dx.saving()) {
            // A negative index, meaning no selection, is stored as 0, the "No" entry, since the
            // setting is unsigned.
            d_->paramD[0] = static_cast<std::uint32_t>(std::max(mode, 0));
            // Only bit 0 belongs to the check box, and the other bits survive: 6 becomes 7 when
            // checked and returns to 6 when cleared.
            d_->paramD[1] = (d_->paramD[1] & ~1u) | (noPiezo ? 1u : 0u);
            d_->paramD[2] = (d_->paramD[2] & ~1u) | (xyz ? 1u : 0u);
        }
    }

private:
    LegacyDepth* d_;
};

class StageHardwareDialog : public ui::Dialog {
public:
    explicit StageHardwareDialog(LegacyStage* s)
        : ui::Dialog(sdk::ThisModule(), dlg::kStageHardware, nullptr), s_(s) {}
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.CBString(dlg::kPort, s_->portTable);
        dx.Text(dlg::kStep, s_->stepTable);
        dx.Text(dlg::kTableTimeout, s_->timeoutTable);
        // The 32-bit settings go through long locals for the exchange and are written back only
        // when saving. The port, step and timeout above are bound directly.
        long accel = s_->accelTable, speed = s_->speedTable, joystick = s_->speedJoystick, max = s_->maxSpeed;
        dx.Text(dlg::kAccel, accel);
        dx.Text(dlg::kSpeed, speed);
        dx.Text(dlg::kJoystick, joystick);
        dx.Text(dlg::kMaxSpeed, max);
        if (dx.saving()) {
            s_->accelTable = static_cast<std::int32_t>(accel);
            s_->speedTable = static_cast<std::int32_t>(speed);
            s_->speedJoystick = static_cast<std::int32_t>(joystick);
            s_->maxSpeed = static_cast<std::int32_t>(max);
        }
    }

private:
    LegacyStage* s_;
};

class ScannerDialog : public ui::Dialog {
public:
    explicit ScannerDialog(LegacyScanner* s) : ui::Dialog(sdk::ThisModule(), dlg::kScanner, nullptr), s_(s) {}
    void DoDataExchange(ui::DataExchange& dx) override {
        // The position in this array is the index into ampl, so frequency is element 2 although
        // the dialog shows it first.
        const int ids[3] = {dlg::kDetectorAmplitude, dlg::kSampleAmplitude, dlg::kFrequency};
        const char* const names[3] = {"Detector amplitude", "Sample amplitude", "Frequency"};
        if (!dx.saving()) {
            for (int i = 0; i < 3; ++i)
                ui::SetDlgItemText(window(), ids[i], os::Format("%g", static_cast<double>(s_->ampl[i])));
            return;
        }
        // The three read whole and within what the driver's float holds before any is kept.
        double v[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = s_->ampl[i];
            // Amplitudes may be negative, the frequency may not: index 2 has 0 as its lower limit.
            dx.Number(ids[i], v[i], i == 2 ? 0 : -kMaxValue, kMaxValue, names[i]);
        }
        if (dx.failed()) return;
        for (int i = 0; i < 3; ++i)
            s_->ampl[i] = static_cast<float>(v[i]);
    }
    static constexpr double kMaxValue = 1e6;

private:
    LegacyScanner* s_;
};

// ---- autofocus (19023) --------------------------------------------------------------------------------

class AutofocusDialog : public ui::Dialog {
public:
    // The modal flag only decides how OK and Cancel close the window. The depth object is not
    // owned and has to outlive the dialog.
    AutofocusDialog(LegacyDepth* d, bool modal)
        : ui::Dialog(sdk::ThisModule(), dlg::kAutofocus, nullptr), d_(d), modal_(modal) {}

    bool OnCommand(int id, int code) override {
        if (id == dlg::kSource && code == ui::CBN_SELCHANGE) {
            EnableRaman();
            return true;
        }
        if (id == dlg::kHelp && code == ui::BN_CLICKED) {
            if (DialogsK()) DialogsK()->ShowHelp(0, "Autofocus", 0, 0);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    // Polls the "Reflection" reading and rewrites the field only when the value has changed. The
    // fraction is cut, so 12.9 shows as 12; a failed reading leaves the last text.
    void OnTimer(int) override {
        double v = 0;
        if (!DialogsK() ||
            Failed(DialogsK()->GetMotorPosition("Reflection", &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                                nullptr, nullptr, nullptr, 0, nullptr)))
            return;
        if (v != shown_) {
            shown_ = v;
            ui::SetDlgItemText(window(), dlg::kDiode, os::Format("%i", static_cast<int>(v)));
        }
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(dlg::kFrom, d_->paramF[4]);
        dx.Text(dlg::kTo, d_->paramF[5]);
        dx.Text(dlg::kFocusStep, d_->paramF[6]);
        dx.Text(dlg::kRangeStart, d_->paramF[8]);
        dx.Text(dlg::kRangeEnd, d_->paramF[9]);
        dx.Text(dlg::kExposure, d_->paramF[10]);
        int engine = static_cast<int>(d_->paramD[3]), source = static_cast<int>(d_->paramD[5]);
        dx.CBIndex(dlg::kEngine, engine);
        dx.CBIndex(dlg::kSource, source);
        bool profile = d_->paramD[6] & 1;
        dx.Check(dlg::kProfile, profile);
        if (dx.saving()) {
            // The limits follow the combo boxes in the template: four engines, 0 to 3, and three
            // sources, 0 to 2. No selection, a negative index, becomes 0. A new entry there needs
            // its limit raised here.
            d_->paramD[3] = static_cast<std::uint32_t>(std::clamp(engine, 0, 3));
            d_->paramD[5] = static_cast<std::uint32_t>(std::clamp(source, 0, 2));
            d_->paramD[6] = (d_->paramD[6] & ~1u) | (profile ? 1u : 0u);
        } else {
            EnableRaman();
        }
    }
    void OnOK() override {
        // If a field cannot be taken the dialog stays open, and nothing is handed to
        // SaveFocusSettings.
        if (!UpdateData(true)) return;
        d_->SaveFocusSettings();
        // Has to run while the window still exists. It is the counterpart of the call with 2 in
        // OnInitDialog.
        if (DialogsK()) DialogsK()->PlaceWindow(d_, ui::toHandle(window()), 1, nullptr);
        KillTimer(1);
        // EndDialog lets DoModal return to ShowDepthDialog, while a modeless dialog has no such
        // loop and just drops its window.
        if (modal_)
            EndDialog(ui::IDOK);
        else
            DestroyWindow();
    }
    // Closes as OnOK does, but without reading the fields, saving the settings or calling
    // PlaceWindow.
    void OnCancel() override {
        KillTimer(1);
        if (modal_)
            EndDialog(ui::IDCANCEL);
        else
            DestroyWindow();
    }

protected:
    bool OnInitDialog() override {
        if (DialogsK()) {
            DialogsK()->PlaceWindow(d_, ui::toHandle(window()), 2, nullptr);
            const char* unit = nullptr;
            DialogsK()->GetViewUnit(&unit, nullptr);
            if (unit) ui::SetDlgItemText(window(), dlg::kUnit, unit);
        }
        // Marks that nothing is shown yet, so the first reading is written even when it is 0.
        shown_ = -1.0;
        SetTimer(1, 500);
        return ui::Dialog::OnInitDialog();
    }

private:
    // Index 1 of the source list is "Raman". The bare numbers are captions that the template gives
    // ids of their own, so that they grey out together with their fields.
    void EnableRaman() {
        const bool raman = ui::GetCurSel(GetDlgItem(dlg::kSource)) == 1;
        for (int id : std::initializer_list<int>{19038, dlg::kRangeStart, dlg::kRangeEnd, dlg::kUnit,
                                                 dlg::kExposure, 19040, 19041, 19044, dlg::kProfile})
            if (QWidget* w = GetDlgItem(id)) ui::EnableWindow(w, raman);
    }

    LegacyDepth* d_;
    bool modal_;
    double shown_ = -1.0;
};

// Qt widgets need a QApplication. With no application object, or only a QCoreApplication, the cast
// gives null and the Show functions return kOk without opening anything.
bool HaveWindows() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Takes ownership and, on success, keeps the dialog in Open. If the window cannot be created, the
// dialog is destroyed on return, the caller's window pointer is left untouched, and the result is
// still kOk.
HResult Show(std::unique_ptr<ui::Dialog> d, WindowHandle parent, void** window, bool child) {
    auto& open = Open();
    // Dialogs closed since the last call are released here, before the new one is added.
    open.erase(std::remove_if(open.begin(), open.end(), [](const auto& p) { return !p->window(); }),
               open.end());
    const bool made = child ? d->CreateChild(ui::toWidget(parent)) : d->Create(true);
    if (!made) return kOk;
    d->window()->show();
    if (window) *window = ui::toHandle(d->window());
    open.push_back(std::move(d));
    return kOk;
}

} // namespace

// Mode 1 opens the options panel and hands its window back; mode 2 opens set-up without writing to
// window. Other modes do nothing and return kOk.
HResult ShowDetectorDialog(LegacyDetector* d, WindowHandle parent, std::int32_t mode, void** window,
                           bool osd) {
    if (!HaveWindows()) return kOk;
    if (mode == 1) return Show(std::make_unique<DetectorOptionsPanel>(d), parent, window, true);
    if (mode == 2) return Show(std::make_unique<DetectorSetupDialog>(d, osd), parent, nullptr, true);
    return kOk;
}

HResult ShowStageDialog(LegacyStage* s, WindowHandle parent) {
    if (!HaveWindows()) return kOk;
    return Show(std::make_unique<StageHardwareDialog>(s), parent, nullptr, true);
}

HResult ShowDepthDialog(LegacyDepth* d, WindowHandle parent, std::int32_t mode) {
    if (!HaveWindows()) return kOk;
    if (mode == 2) return Show(std::make_unique<DepthHardwareDialog>(d), parent, nullptr, true);
    if (mode == 3) {
        // Lives on the stack for the length of DoModal and never enters Open, so the search in
        // mode 0 does not find it.
        AutofocusDialog dialog(d, true);
        dialog.DoModal();
        return kOk;
    }
    if (mode == 0) {
        // One modeless autofocus dialog at a time.
        for (const auto& p : Open())
            if (p->window() && p->templateId() == static_cast<std::uint32_t>(dlg::kAutofocus)) {
                p->window()->show();
                return kOk;
            }
        // Loaded before the dialog is built, so that its first exchange shows the stored values;
        // OnOK writes them back with SaveFocusSettings.
        d->ReadFocusSettings();
        return Show(std::make_unique<AutofocusDialog>(d, false), parent, nullptr, true);
    }
    return kOk;
}

HResult ShowScannerDialog(LegacyScanner* s, WindowHandle parent) {
    if (!HaveWindows()) return kOk;
    return Show(std::make_unique<ScannerDialog>(s), parent, nullptr, true);
}

// Builds the layouts of the six dialogs. The ids tie each template to the class that names it in
// its constructor, and the rectangles are x, y, width and height. Where a class exchanges a combo
// box by index, the order of the items is the meaning of the stored number.
std::vector<os::res::DialogTemplate> DialogTemplates() {
    using namespace dlg;
    // These texts are themselves the stored settings, because the port boxes exchange strings and
    // not indexes. Rewording an entry would leave a saved port without a match in the list.
    const std::vector<std::string> ports4 = {"COM1", "COM2", "COM3", "COM4", "IEEE"};
    const std::vector<std::string> ports8 = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
    const std::uint32_t drop = os::res::CBS_DROPDOWNLIST, edit = os::res::ES_AUTOHSCROLL,
                        check = os::res::BS_AUTOCHECKBOX;
    std::vector<os::res::DialogTemplate> t;
    // Each list shares its place with a check box, speed at the top and gain below, and
    // OnInitDialog shows one of the two. The "Low" and "High" items are replaced by the driver's
    // values when Row fills the list.
    t.push_back(
        Template(kOptions, "", 180, 100,
                 {Ctl(kSpeedLabel, ControlKind::Static, "Speed", {4, 6, 30, 8}),
                  Ctl(kSpeedList, ControlKind::ComboBox, "", {36, 4, 70, 60}, drop, {"Low", "High"}),
                  Ctl(kHighSpeed, ControlKind::CheckBox, "High speed", {36, 4, 70, 10}, check),
                  Ctl(kGainLabel, ControlKind::Static, "Gain", {4, 20, 30, 8}),
                  Ctl(kGainList, ControlKind::ComboBox, "", {36, 18, 70, 60}, drop, {"Low", "High"}),
                  Ctl(kHighGain, ControlKind::CheckBox, "High gain", {36, 18, 70, 10}, check),
                  Ctl(kShift, ControlKind::CheckBox, "Shift", {4, 34, 30, 10}, check),
                  Ctl(kShiftValue, ControlKind::Edit, "", {36, 32, 40, 12}, edit),
                  Ctl(kEm, ControlKind::CheckBox, "EM", {84, 34, 24, 10}, check),
                  Ctl(kEmValue, ControlKind::Edit, "", {110, 32, 30, 12}, edit),
                  Ctl(kTemperature, ControlKind::Edit, "", {4, 52, 30, 12}, edit | os::res::ES_READONLY),
                  Ctl(kRefresh, ControlKind::Button, "T", {36, 52, 14, 12}),
                  Ctl(kRepeat, ControlKind::CheckBox, "", {52, 53, 10, 10}, check),
                  Ctl(kSetPoint, ControlKind::Edit, "", {66, 52, 30, 12}, edit),
                  Ctl(kSet, ControlKind::Button, "Set", {98, 52, 24, 12}),
                  Ctl(ui::IDOK, ControlKind::Button, "OK", {4, 80, 40, 14}, os::res::BS_DEFPUSHBUTTON),
                  Ctl(ui::IDCANCEL, ControlKind::Button, "Cancel", {48, 80, 40, 14})},
                 true));
    t.push_back(Template(
        kSetup, "Detector", 180, 120,
        {Label("Card", {4, 6, 38, 8}), Ctl(kCard, ControlKind::ComboBox, "", {44, 4, 70, 80}, drop, kTypes),
         Ctl(kBus, ControlKind::ComboBox, "", {44, 4, 70, 60}, drop, {"PCI", "USB"}),
         Label("Width", {4, 22, 38, 8}), Ctl(kWidth, ControlKind::Edit, "", {44, 20, 40, 12}, edit),
         Label("Height", {4, 38, 38, 8}), Ctl(kHeight, ControlKind::Edit, "", {44, 36, 40, 12}, edit),
         Label("Pix", {88, 38, 14, 8}), Label("Pixel size", {4, 54, 38, 8}),
         Ctl(kPixelSize, ControlKind::Edit, "", {44, 52, 40, 12}, edit), Label("µm", {88, 54, 14, 8}),
         Ctl(kEmGain, ControlKind::CheckBox, "EM gain", {4, 70, 70, 10}, check),
         Ctl(kGainRange, ControlKind::CheckBox, "Gain range", {4, 82, 70, 10}, check),
         Ctl(kSpeedRange, ControlKind::CheckBox, "Speed range", {90, 70, 70, 10}, check),
         Ctl(kFleetmapMode, ControlKind::CheckBox, "Fleetmap mode", {90, 82, 70, 10}, check),
         Label("(Need additional hardware)", {4, 96, 120, 8})},
        true));
    // The mode is stored by position in paramD[0]: "No" is 0 and "Autofocus V2" is 3, so new modes
    // belong at the end.
    t.push_back(Template(
        kDepthHardware, "Z drive", 180, 130,
        {Label("Mode", {4, 6, 40, 8}),
         Ctl(kDepthMode, ControlKind::ComboBox, "", {60, 4, 80, 60}, drop,
             {"No", "Pifoc", "Autofocus", "Autofocus V2"}),
         Label("Interface", {4, 22, 40, 8}),
         Ctl(kInterface, ControlKind::ComboBox, "", {60, 20, 80, 60}, drop, ports4),
         Label("Scale(V/µm)", {4, 38, 50, 8}), Ctl(kScale, ControlKind::Edit, "", {60, 36, 40, 12}, edit),
         Label("Timeout(s)", {4, 54, 50, 8}), Ctl(kTimeout, ControlKind::Edit, "", {60, 52, 40, 12}, edit),
         Label("Delay(ms)", {4, 70, 50, 8}), Ctl(kDelay, ControlKind::Edit, "", {60, 68, 40, 12}, edit),
         Ctl(kDisablePiezo, ControlKind::CheckBox, "Disable piezo", {4, 86, 70, 10}, check),
         Ctl(kXyzStage, ControlKind::CheckBox, "XYZ stage", {90, 86, 70, 10}, check),
         Label("Scale XY/Z", {4, 100, 50, 8}), Ctl(kScaleXyz, ControlKind::Edit, "", {60, 98, 40, 12}, edit),
         Label("Max Speed", {4, 116, 50, 8}),
         Ctl(kMaxSpeedZ, ControlKind::Edit, "", {60, 114, 40, 12}, edit)},
        true));
    t.push_back(Template(
        kStageHardware, "XY table", 160, 124,
        {Label("Interface", {4, 6, 50, 8}),
         Ctl(kPort, ControlKind::ComboBox, "", {60, 4, 60, 80}, drop, ports8),
         Label("Step(µm)", {4, 22, 50, 8}), Ctl(kStep, ControlKind::Edit, "", {60, 20, 40, 12}, edit),
         Label("Timeout(s)", {4, 38, 50, 8}),
         Ctl(kTableTimeout, ControlKind::Edit, "", {60, 36, 40, 12}, edit),
         Label("Acceleration", {4, 54, 50, 8}), Ctl(kAccel, ControlKind::Edit, "", {60, 52, 40, 12}, edit),
         Label("Speed", {4, 70, 50, 8}), Ctl(kSpeed, ControlKind::Edit, "", {60, 68, 40, 12}, edit),
         Label("Joystick", {4, 86, 50, 8}), Ctl(kJoystick, ControlKind::Edit, "", {60, 84, 40, 12}, edit),
         Label("Max. Speed", {4, 102, 50, 8}),
         Ctl(kMaxSpeed, ControlKind::Edit, "", {60, 100, 40, 12}, edit)},
        true));
    t.push_back(Template(kScanner, "Scanner", 160, 60,
                         {Label("Frequency", {4, 6, 70, 8}),
                          Ctl(kFrequency, ControlKind::Edit, "", {80, 4, 50, 12}, edit),
                          Label("Detector amplitude", {4, 22, 70, 8}),
                          Ctl(kDetectorAmplitude, ControlKind::Edit, "", {80, 20, 50, 12}, edit),
                          Label("Sample amplitude", {4, 38, 70, 8}),
                          Ctl(kSampleAmplitude, ControlKind::Edit, "", {80, 36, 50, 12}, edit)},
                         true));
    // Engine and source are stored by position, and EnableRaman relies on "Raman" being the second
    // source. The captions with numbers of their own are the ones it switches on and off.
    t.push_back(Template(
        kAutofocus, "Autofocus", 200, 150,
        {Label("Z range", {4, 6, 40, 8}),
         Ctl(kFrom, ControlKind::Edit, "", {50, 4, 40, 12}, edit),
         Ctl(kTo, ControlKind::Edit, "", {94, 4, 40, 12}, edit),
         Label("µm", {138, 6, 14, 8}),
         Label("Step", {4, 22, 40, 8}),
         Ctl(kFocusStep, ControlKind::Edit, "", {50, 20, 40, 12}, edit),
         Ctl(19038, ControlKind::Static, "F range", {4, 38, 40, 8}),
         Ctl(kRangeStart, ControlKind::Edit, "", {50, 36, 40, 12}, edit),
         Ctl(kRangeEnd, ControlKind::Edit, "", {94, 36, 40, 12}, edit),
         Ctl(kUnit, ControlKind::Static, "", {138, 38, 40, 8}),
         Ctl(19040, ControlKind::Static, "Exposure", {4, 54, 40, 8}),
         Ctl(kExposure, ControlKind::Edit, "", {50, 52, 40, 12}, edit),
         Ctl(19041, ControlKind::Static, "sec", {94, 54, 20, 8}),
         Label("Engine", {4, 70, 40, 8}),
         Ctl(kEngine, ControlKind::ComboBox, "", {50, 68, 80, 60}, drop,
             {"Auto", "Z motor", "Piezzo", "Z & Piezzo"}),
         Label("Source", {4, 86, 40, 8}),
         Ctl(kSource, ControlKind::ComboBox, "", {50, 84, 80, 60}, drop, {"Laser", "Raman", "Video"}),
         Label("Diode", {4, 102, 40, 8}),
         Ctl(kDiode, ControlKind::Edit, "", {50, 100, 40, 12}, edit | os::res::ES_READONLY),
         Ctl(19044, ControlKind::Static, "", {94, 102, 10, 8}),
         Ctl(kProfile, ControlKind::CheckBox, "Profile", {110, 100, 50, 10}, check),
         Ctl(ui::IDOK, ControlKind::Button, "OK", {4, 130, 40, 14}, os::res::BS_DEFPUSHBUTTON),
         Ctl(ui::IDCANCEL, ControlKind::Button, "Cancel", {48, 130, 40, 14}),
         Ctl(kHelp, ControlKind::Button, "Help", {92, 130, 40, 14})},
        true));
    return t;
}

} // namespace qor::legacy
