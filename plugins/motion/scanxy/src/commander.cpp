/*
 * Sweeps a scanner over a zone that is a rectangle, an ellipse, a line or a list of points.
 * ScanCommander gets the zone from the typed size, a "setspot" record or the video parameters,
 * turns it into a path, checks it against the scanner's range and hands it to SetKf. These steps
 * must run in that order, since the check reads the bounds that BuildZone leaves in the members.
 * The dialog edits the commander's mode and size directly, Refresh keeps size and time current
 * while it is visible, and the trigger writes the size of a running scan into the data table.
 */
#include "commander.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "dialog_util.h"
#include "qor/os/text.h"
#include "qor/table.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "scanlab.h"

#include <QWidget>

#include <QApplication>

namespace qor::scanxy {
namespace {

using K = os::res::ControlKind;
constexpr int kMode = 8007, kWidth = 8011, kHeight = 8012, kTime = 8015;
// The largest zone size typed (the zone's unit).
constexpr double kMaxZone = 1e9;
// More sweeps than this make no zone.
constexpr std::int64_t kMaxSweeps = 100000;
// Names the settings section under which mode, size, laser spot and window place are kept.
const char kSection[] = "Twinsweep";

IHostKernel* Kn() {
    return sdk::Kernel();
}

// Looks the controller up anew on each call, so no pointer to it is kept. hr reports a failed
// lookup, or kFail when nothing was found. An object of another class gives null while hr stays
// kOk, which is why callers test both.
ScanlabController* Scanner(HResult* hr = nullptr) {
    IQorObject* o = nullptr;
    const HResult r = Kn()->LookupObject("Controller.Scanlab", nullptr, nullptr, &o, nullptr, nullptr);
    if (hr) *hr = Failed(r) ? r : (o ? kOk : kFail);
    return o ? dynamic_cast<ScanlabController*>(o) : nullptr;
}

// Null when the kernel refuses the parameter, so the result must be tested before use. The caller
// has to name the type that matches T, because the cast checks nothing.
template <class T>
T* Param(const char* name, std::uint32_t type, std::int32_t* count = nullptr, IQorObject* owner = nullptr) {
    void* p = nullptr;
    if (Failed(Kn()->GetParam(owner, name, &p, type, nullptr, count, 0))) return nullptr;
    return static_cast<T*>(p);
}

// The displayed minimum time, one value for the module.
double g_shownTime = -1.0;

// A zone of `size` (µm) in the units of the scanner in place: its extents (at least 1) and the
// scanner's speed in units per second; false when there is no scanner.
struct ZoneUnits {
    double dx = 1, dy = 1, h = 0;
};
// Divides the size by the scanner's step per axis: 100 with a step of 0.5 gives 200 units. The
// lower limit of 1 keeps later divisions by dx and dy away from zero, even for a zone without
// width.
bool ZoneInUnits(const double (&size)[2], ZoneUnits& z) {
    ScanlabController* s = Scanner();
    if (!s) return false;
    double sx = 1, sy = 1;
    s->CurrentSteps(sx, sy);
    z.dx = std::max(std::fabs(size[0] / sx), 1.0), z.dy = std::max(std::fabs(size[1] / sy), 1.0);
    // A speed of 2 gives 500 units per second. A speed that is not positive falls back to 25000,
    // so h is above zero and can be divided by.
    z.h = s->speed > 0 ? s->speed * 250 : 25000;
    return true;
}

} // namespace

// ---- the dialog "XY Scanning" ---------------------------------------------------------------

os::res::DialogTemplate ScanDialogTemplate() {
    os::res::DialogTemplate t;
    t.id = 8000;
    t.caption = "XY Scanning";
    t.width = 170;
    t.height = 96;
    // The order of the combo entries is the value of ScanCommander::mode: 0 rectangle, 1 mapping
    // pixel, 2 video cursor. Reordering them would change the meaning of stored settings. Button 1
    // carries "Start" or "Stop" in turn.
    t.controls = {
        Ctl(1, K::Button, "Start", {112, 8, 50, 14}, os::res::BS_DEFPUSHBUTTON),
        Ctl(2, K::Button, "Close", {112, 26, 50, 14}),
        Ctl(-1, K::GroupBox, " Zone ", {4, 4, 100, 70}),
        Ctl(kMode, K::ComboBox, "", {10, 16, 88, 60}, os::res::CBS_DROPDOWNLIST,
            {"Rectangle", "Mapping pixel", "Video cursor"}),
        Ctl(-1, K::Static, "Width", {10, 36, 40, 8}),
        Ctl(kWidth, K::Edit, "", {52, 34, 46, 12}, os::res::ES_AUTOHSCROLL),
        Ctl(-1, K::Static, "Height ", {10, 54, 40, 8}),
        Ctl(kHeight, K::Edit, "", {52, 52, 46, 12}, os::res::ES_AUTOHSCROLL),
        Ctl(-1, K::Static, "Min. time to cover", {4, 80, 70, 8}),
        Ctl(kTime, K::Static, "", {76, 80, 80, 8}),
    };
    return t;
}

// Holds its commander as a plain pointer without owning it. The commander calls Detach before it
// deletes the dialog, so the methods that use the pointer test it first.
class ScanDialog final : public ui::Dialog {
public:
    explicit ScanDialog(ScanCommander* owner) : ui::Dialog(sdk::ThisModule(), 8000, nullptr), owner_(owner) {}
    void Detach() { owner_ = nullptr; }
    ScanCommander* owner() const { return owner_; }
    void Show() {
        ui::CheckDlgButton(window(), 0, 0);
        UpdateData(false);
    }

protected:
    bool OnInitDialog() override {
        Kn()->PlaceWindow(nullptr, ui::toHandle(window()), 2, kSection);
        UpdateData(false);
        return true;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!owner_) return;
        ScanCommander& c = *owner_;
        if (!dx.saving()) {
            // A stored mode above 2 is shown as the last entry; the value itself is left as it is.
            ui::SetCurSel(GetDlgItem(kMode), static_cast<int>(std::min<std::uint32_t>(c.mode, 2)));
            ui::SetWindowText(GetDlgItem(kWidth), os::FormatG(c.size[0], 6));
            ui::SetWindowText(GetDlgItem(kHeight), os::FormatG(c.size[1], 6));
            // The size can be typed in rectangle mode only; in the other two it is derived from
            // the video parameters.
            ui::EnableWindow(GetDlgItem(kWidth), c.mode == 0);
            ui::EnableWindow(GetDlgItem(kHeight), c.mode == 0);
            ui::SetWindowText(GetDlgItem(1), c.scanning ? "Stop" : "Start");
            return;
        }
        // Without a selection the index is negative and the mode in force stays.
        if (const int m = ui::GetCurSel(GetDlgItem(kMode)); m >= 0) c.mode = static_cast<std::uint32_t>(m);
        // The zone's size read whole: a text that is no number stores and starts nothing.
        double size[2] = {c.size[0], c.size[1]};
        // Both numbers are read into copies first, so a good width next to a bad height changes
        // neither. Negative sizes are accepted: they swap the two bounds, and BuildPath stores the
        // size as positive again.
        dx.Number(kWidth, size[0], -kMaxZone, kMaxZone, "Width");
        dx.Number(kHeight, size[1], -kMaxZone, kMaxZone, "Height");
        if (dx.failed()) return;
        c.size[0] = size[0], c.size[1] = size[1];
        Kn()->WriteIni(nullptr, "Mode", &c.mode, PARAM_UINT32, 1, nullptr, kSection);
        Kn()->WriteIni(nullptr, "Size", c.size, PARAM_DOUBLE, 2, nullptr, kSection);
        Kn()->PlaceWindow(nullptr, ui::toHandle(window()), 1, kSection);
    }
    void OnOK() override {
        if (!owner_) return;
        if (owner_->scanning) {
            owner_->StopScan();
        } else {
            // A refused number returns here, before anything is started.
            if (!UpdateData(true)) return;
            owner_->Start();
        }
        // Reloads the controls, because starting or stopping changes the button's caption and
        // BuildZone may have changed the size.
        UpdateData(false);
    }
    // Closing only hides the window: the dialog object stays for the next call, and a running scan
    // goes on.
    void OnCancel() override { ui::ShowWindow(window(), false); }
    bool OnCommand(int id, int code) override {
        if (id == kMode && code == ui::CBN_SELCHANGE) {
            if (!owner_) return true;
            // A running path was built for the old mode, so it is stopped before the mode changes.
            // The new mode is written to the settings later, when Start saves the dialog.
            if (owner_->scanning) owner_->StopScan();
            owner_->mode = static_cast<std::uint32_t>(std::max(ui::GetCurSel(GetDlgItem(kMode)), 0));
            UpdateData(false);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

private:
    ScanCommander* owner_;
};

// ---- the commander --------------------------------------------------------------------------

ScanCommander::ScanCommander() {
    IHostKernel* k = Kn();
    k->ReadIni(nullptr, "Mode", &mode, PARAM_UINT32, 1, nullptr, kSection);
    k->ReadIni(nullptr, "Size", size, PARAM_DOUBLE, 2, nullptr, kSection);
    // The laser spot is only read from the settings; the dialog writes back mode and size but not
    // this value.
    k->ReadIni(nullptr, "LaserSpot", &laserSpot, PARAM_UINT32, 1, nullptr, kSection);
}

ScanCommander::~ScanCommander() {
    if (dialog_) {
        // Detached first, so a handler that runs while the window is torn down does not reach into
        // a commander being destroyed.
        dialog_->Detach();
        delete dialog_;
        dialog_ = nullptr;
    }
}

HResult ScanCommander::OnCommand(std::int32_t, const char**) {
    try {
        // Without a widget application there is nothing to show, and the command counts as done.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
        if (dialog_ && !dialog_->window()) { // its window went: made anew below
            dialog_->Detach();
            delete dialog_;
            dialog_ = nullptr;
        }
        if (!dialog_) {
            auto* d = new ScanDialog(this);
            if (!d->Create(false)) {
                delete d;
                return kOk;
            }
            // Stored only once its window exists, so a failed creation leaves dialog_ null and the
            // next call tries again.
            dialog_ = d;
        }
        ui::ShowWindow(dialog_->window(), true);
        dialog_->Show();
    } catch (...) {
    }
    return kOk;
}

HResult ScanCommander::OnUpdateCommand(std::int32_t, ICmdUi*, std::int32_t*) {
    try {
        // The host's update call drives the refresh; the dialog has no timer of its own.
        Refresh();
    } catch (...) {
    }
    return kOk;
}

// Takes "on", "off" and "setspot", in upper or lower case. For "setspot" the second argument is
// the address of a SpotRecord, which is copied out before its fields are read.
HResult ScanCommander::Exec(const char* command, Word, Word second, Word) {
    try {
        if (!command) return kFail;
        if (os::IEquals(command, "on")) return Start();
        if (os::IEquals(command, "off")) return StopScan();
        if (!os::IEquals(command, "setspot") || !second) return kFail;
        SpotRecord r;
        std::memcpy(&r, reinterpret_cast<const void*>(second), sizeof r);
        if (r.size != 40) return kFail;
        if (scanning) {
            if (const HResult hr = StopScan(); Failed(hr)) return hr;
        }
        // A running scan has been stopped by now, so a record without flag 1 simply switches the
        // scan off.
        if (!(r.flags & 1)) return kOk;
        // With flag 2 the exposure is given and BuildPath works out the sweep counts. Otherwise
        // the exposure of -1 makes BuildPath skip that computation and use the counts of the
        // record.
        if (r.flags & 2) {
            exposure = r.exposure;
        } else {
            exposure = -1.0;
            sweepsH = r.sweepsH;
            sweepsV = r.sweepsV;
        }
        // Rectangle mode makes BuildZone use the record's size, centred on zero, and not the video
        // parameters.
        mode = 0;
        size[0] = r.width;
        size[1] = r.height;
        // The result is kOk even when the zone is empty, out of range or refused by the scanner;
        // whether a scan runs is told by the scanning flag.
        if (Succeeded(BuildZone()) && Succeeded(CheckZone()) && count > 1) {
            HResult hr = kOk;
            ScanlabController* s = Scanner(&hr);
            if (Failed(hr)) return hr;
            if (!s) return kFail;
            if (Succeeded(s->SetKf(0, reinterpret_cast<Word>(path.data()), static_cast<Word>(count), 0)))
                scanning = true;
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult ScanCommander::Start() {
    HResult hr = kOk;
    ScanlabController* s = Scanner(&hr);
    if (Failed(hr)) return hr;
    if (!s) return kFail;
    IQorObject* acq = nullptr;
    if (Succeeded(Kn()->LookupObject("Commander.Acquisition", nullptr, nullptr, &acq, nullptr, nullptr)) &&
        acq) {
        std::int32_t n = 0;
        // The second value of "AccExpo" is taken as the exposure. If the list is missing or too
        // short, the exposure from before stays in force, including a -1 left by "setspot".
        if (const double* e = Param<double>("AccExpo", PARAM_DOUBLE, &n, acq); e && n >= 2) exposure = e[1];
    }
    // The count is the number of points, not of doubles: for 4 points the path holds 4 x values
    // and then 4 y values. Fewer than two points make no sweep, and BuildZone can succeed with
    // none.
    if (Succeeded(BuildZone()) && Succeeded(CheckZone()) && count > 1 &&
        Succeeded(s->SetKf(0, reinterpret_cast<Word>(path.data()), static_cast<Word>(count), 0))) {
        scanning = true;
        return kOk;
    }
    // An empty path ends a sweep that may still run for the previous zone, so the scanner and the
    // flag agree.
    s->SetKf(0, 0, 0, 0);
    scanning = false;
    return kOk;
}

HResult ScanCommander::StopScan() {
    HResult hr = kOk;
    ScanlabController* s = Scanner(&hr);
    // When the lookup fails, the scanning flag is left as it was, since the scanner was not told
    // to stop.
    if (Failed(hr)) return hr;
    if (s) s->SetKf(0, 0, 0, 0);
    scanning = false;
    return kOk;
}

// Sets the bounds, the size and the path from the source that the mode selects. Success does not
// mean there is a path: BuildPath may leave it empty, so callers also test count.
HResult ScanCommander::BuildZone() {
    path.clear();
    count = 0;
    // Centred on zero: a width of 10 gives -5 .. 5. These bounds stand for rectangle mode and are
    // replaced below in the others.
    xmax = size[0] / 2, xmin = -size[0] / 2, ymax = size[1] / 2, ymin = -size[1] / 2;
    if (mode == 0) {
        BuildPath(false);
        return kOk;
    }
    std::uint32_t* vmp = nullptr;
    if (const HResult hr = Kn()->GetParam(nullptr, "VideoMode", &vmp, PARAM_UINT32, nullptr, nullptr, 0);
        Failed(hr) || !vmp)
        return Failed(hr) ? hr : kFail;
    const std::uint32_t vm = *vmp;
    // Video modes 0 and 6 describe the zone by a list of points, which only the video cursor mode
    // can use.
    if (vm == 0 || vm == 6) {
        if (mode != 2) return kFail;
        auto* pts = Param<std::vector<double>>("VideoPoints", PARAM_DOUBLE | PARAM_ARRAY);
        // The list is flat, x and y in turn, so four doubles are the least that make two points.
        if (!pts || pts->size() / 2 < 2) return kFail;
        const std::size_t pairs = std::min<std::size_t>(pts->size() / 2, 1000000);
        std::vector<double> xs, ys;
        for (std::size_t i = 0; i < pairs; ++i)
            xs.push_back((*pts)[2 * i]), ys.push_back((*pts)[2 * i + 1]);
        std::tie(xmin, xmax) =
            std::pair{*std::min_element(xs.begin(), xs.end()), *std::max_element(xs.begin(), xs.end())};
        std::tie(ymin, ymax) =
            std::pair{*std::min_element(ys.begin(), ys.end()), *std::max_element(ys.begin(), ys.end())};
        // The points are regrouped for the scanner: (0, 0) and (5, 3) become 0, 5, 0, 3 with a
        // count of 2.
        path = xs;
        path.insert(path.end(), ys.begin(), ys.end());
        count = static_cast<std::int32_t>(pairs);
        size[0] = xmax - xmin, size[1] = ymax - ymin;
        return kOk;
    }
    double* rect = nullptr;
    std::int32_t rectCount = 0;
    if (const HResult hr = Kn()->GetParam(nullptr, "VideoRect", &rect, PARAM_DOUBLE, nullptr, &rectCount, 0);
        Failed(hr) || !rect || rectCount < 4)
        return Failed(hr) ? hr : kFail;
    xmin = rect[0], ymin = rect[1], xmax = rect[2], ymax = rect[3];
    std::int32_t sizesCount = 0;
    const std::uint32_t* counts = Param<std::uint32_t>("VideoSizes", PARAM_UINT32, &sizesCount);
    // Both counts are read below, so a shorter list is treated as missing.
    if (sizesCount < 2) counts = nullptr;
    bool ellipse = false;
    // These three are lines: mode 1 is flat in y, mode 5 is flat in x and mode 3 runs from corner
    // to corner. With the video cursor the line itself is the path.
    if (vm == 1 || vm == 3 || vm == 5) {
        if (vm == 1) ymax = ymin;
        if (vm == 5) xmax = xmin;
        if (mode == 2) {
            path = {xmin, xmax, ymin, ymax};
            count = 2;
            size[0] = xmax - xmin, size[1] = ymax - ymin;
            return kOk;
        }
        ellipse = vm == 3;
        if (counts) {
            // For a mapping pixel the zone is a square around zero, one step of the line wide. A
            // length of 100 with 11 points gives l = 100 / 20 = 5, so -5 .. 5, which is the step
            // of 10.
            double l = std::hypot(xmax - xmin, ymax - ymin);
            const std::uint32_t k = std::max(counts[0], counts[1]);
            if (k >= 2) l /= (2.0 * k - 2);
            xmin = ymin = -l;
            xmax = ymax = l;
        }
        BuildPath(ellipse);
        return kOk;
    }
    if (vm == 4) ellipse = mode == 2;
    if (mode == 1) {
        // Half the distance between neighbouring points: a width of 100 with 11 points gives 5, so
        // the zone -5 .. 5 spans one step of 10. With fewer than two points the full width is
        // used.
        const double hx =
            counts && counts[0] >= 2 ? (xmax - xmin) / (2.0 * (counts[0] - 1)) : (xmax - xmin) / 2;
        const double hy =
            counts && counts[1] >= 2 ? (ymax - ymin) / (2.0 * (counts[1] - 1)) : (ymax - ymin) / 2;
        xmin = -hx, xmax = hx, ymin = -hy, ymax = hy;
        // An axis without extent takes over the bounds of the other, so the pixel becomes a square
        // and not a line.
        if (xmin == xmax) xmin = ymin, xmax = ymax;
        if (ymin == ymax) ymin = xmin, ymax = xmax;
    }
    BuildPath(ellipse);
    return kOk;
}

// Fills the path from the bounds: the horizontal sweeps first, then the vertical ones, two points
// each. It reports nothing; a zone that cannot be made leaves count at 0.
void ScanCommander::BuildPath(bool ellipse) {
    path.clear();
    count = 0;
    size[0] = std::fabs(xmax - xmin), size[1] = std::fabs(ymax - ymin);
    if (exposure > 0) {
        ZoneUnits z;
        if (!ZoneInUnits(size, z)) return;
        const double dx = z.dx, dy = z.dy;
        // The distance covered in one exposure. At 25000 units per second and 0.1 s it is 2500; a
        // zone of 100 by 100 then has time for 26 sweeps, but a spot of 10 needs no more than 100
        // / 10, so sweepsH becomes 10.
        const double big = z.h * exposure;
        const double spot = std::max<std::uint32_t>(laserSpot, 1);
        const double nh = std::min(std::trunc(big / dx + 1), std::trunc(dy / spot));
        const double nv = std::min(std::trunc(big / dy + 1), std::trunc(dx / spot));
        // Limited before the cast, so a huge value still fits the integer. The limit lies one
        // above kMaxSweeps, so the test below still recognizes a count that is too large.
        sweepsH = static_cast<std::int32_t>(std::clamp(nh, 0.0, static_cast<double>(kMaxSweeps + 1)));
        sweepsV = static_cast<std::int32_t>(std::clamp(nv, 0.0, static_cast<double>(kMaxSweeps + 1)));
    }
    // Counts from a record or a computation beyond reason make no zone.
    if (sweepsH > kMaxSweeps || sweepsV > kMaxSweeps) return;
    // A flat zone, or one with no more than one sweep each way, becomes a single stroke from one
    // corner to the opposite one. A zone that is a single point makes no path.
    if (xmin == xmax || ymin == ymax || (sweepsH <= 1 && sweepsV <= 1)) {
        if (xmin == xmax && ymin == ymax) return;
        path = {xmin, xmax, ymin, ymax};
        count = 2;
        return;
    }
    std::vector<double> xs, ys;
    const double cx = (xmin + xmax) / 2, cy = (ymin + ymax) / 2;
    if (sweepsH > 1) {
        // The y values are spread evenly over all end points, so the sweeps slant slightly and
        // join into a zigzag. Two sweeps over y 0 .. 3 give (xmin, 0), (xmax, 1), (xmin, 2),
        // (xmax, 3).
        const int n = 2 * sweepsH;
        const double a = std::fabs(xmax - xmin) / 2, b = std::fabs(ymax - ymin) / 2, r = b != 0 ? a / b : a;
        for (int i = 0; i <= n - 2; i += 2) {
            const double y0 = ymin + (ymax - ymin) * i / (n - 1),
                         y1 = ymin + (ymax - ymin) * (i + 1) / (n - 1);
            if (ellipse) {
                // Half the ellipse's width at this height: with a = 4 and b = 2 it is 4 at the
                // centre and 0 at the top and bottom. fabs keeps a tiny negative rounding error
                // out of the square root.
                xs.push_back(cx - r * std::sqrt(std::fabs(b * b - (y0 - cy) * (y0 - cy))));
                xs.push_back(cx + r * std::sqrt(std::fabs(b * b - (y1 - cy) * (y1 - cy))));
            } else {
                xs.push_back(xmin);
                xs.push_back(xmax);
            }
            ys.push_back(y0);
            ys.push_back(y1);
        }
    }
    // In a rectangle the horizontal sweeps end at (xmax, ymax), which is where these begin; they
    // run back to (xmin, ymin), where the path started. Changing either direction would put a jump
    // into the path.
    if (sweepsV > 1) {
        const int m = 2 * sweepsV;
        const double a = std::fabs(ymax - ymin) / 2, b = std::fabs(xmax - xmin) / 2, r = b != 0 ? a / b : a;
        for (int i = 0; i <= m - 2; i += 2) {
            const double x0 = xmax - (xmax - xmin) * i / (m - 1),
                         x1 = xmax - (xmax - xmin) * (i + 1) / (m - 1);
            xs.push_back(x0);
            xs.push_back(x1);
            if (ellipse) {
                ys.push_back(cy + r * std::sqrt(std::fabs(b * b - (x0 - cx) * (x0 - cx))));
                ys.push_back(cy - r * std::sqrt(std::fabs(b * b - (x1 - cx) * (x1 - cx))));
            } else {
                ys.push_back(ymax);
                ys.push_back(ymin);
            }
        }
    }
    count = static_cast<std::int32_t>(xs.size());
    path = xs;
    path.insert(path.end(), ys.begin(), ys.end());
}

HResult ScanCommander::CheckZone() {
    HResult hr = kOk;
    ScanlabController* s = Scanner(&hr);
    if (Failed(hr)) return hr;
    if (!s) return kFail;
    const double r = s->CurrentRange();
    // Without a positive range there is no limit to check, and any zone passes.
    if (!(r > 0)) return kOk;
    // Tests both bounds against both limits, so it also holds when a negative size has swapped
    // them. The limits themselves are still inside.
    auto inside = [r](double a, double b) { return a >= -r && a <= r && b >= -r && b <= r; };
    // Both axes must stay within the scanner's reach.
    if (inside(xmin, xmax) && inside(ymin, ymax)) return kOk;
    ui::PromptService::messageBox(nullptr, os::Format("Zone is out of limits -%g .. %g µm", r, r),
                                  "Twinsweep", ui::MB_OK | ui::MB_TASKMODAL);
    return kFail;
}

// Updates the dialog only: a new size is stored and shown, but a running path stays as it is until
// the next start.
void ScanCommander::Refresh() {
    if (!dialog_ || !dialog_->window() || !dialog_->window()->isVisible() || dialog_->owner() != this) return;
    ZoneUnits z;
    if (!ZoneInUnits(size, z)) return;
    const double spot = std::max<std::uint32_t>(laserSpot, 1);
    // The area divided by the speed and the spot: 1000 by 1000 units at 25000 per second with a
    // spot of 10 take 4 s.
    double t = z.dx * z.dy / z.h / spot;
    // Rounded up in steps that grow with the time: 0.0123 is shown as 0.013 and 5.2 as 6. A value
    // already on a step moves to the next one, so 4 gives 4.1.
    if (t <= 0.001)
        t = 0.001;
    else if (t <= 0.02)
        t = (std::trunc(t * 1000) + 1) * 0.001;
    else if (t <= 0.3)
        t = (std::trunc(t * 100) + 1) * 0.01;
    else if (t <= 4)
        t = (std::trunc(t * 10) + 1) * 0.1;
    else
        t = std::trunc(t) + 1;
    if (t != g_shownTime) {
        g_shownTime = t;
        ui::SetWindowText(dialog_->GetDlgItem(kTime), os::Format("zone %g s", t));
    }
    // In rectangle mode the typed size stands; the rest follows the video parameters.
    if (mode != 1 && mode != 2) return;
    std::uint32_t* vmp = Param<std::uint32_t>("VideoMode", PARAM_UINT32);
    const std::uint32_t vm = vmp ? *vmp : 2;
    double w = size[0], hgt = size[1];
    if (vm == 0 || vm == 6) {
        if (mode != 2) return;
        auto* pts = Param<std::vector<double>>("VideoPoints", PARAM_DOUBLE | PARAM_ARRAY);
        if (!pts || pts->size() / 2 < 2) return;
        double x0 = (*pts)[0], x1 = x0, y0 = (*pts)[1], y1 = y0;
        // Stops before a last x without its y, so an odd number of values is not read past the
        // end.
        for (std::size_t i = 0; i + 1 < pts->size(); i += 2) {
            x0 = std::min(x0, (*pts)[i]), x1 = std::max(x1, (*pts)[i]);
            y0 = std::min(y0, (*pts)[i + 1]), y1 = std::max(y1, (*pts)[i + 1]);
        }
        w = x1 - x0, hgt = y1 - y0;
    } else {
        std::int32_t n = 0;
        const double* rect = Param<double>("VideoRect", PARAM_DOUBLE, &n);
        // Stands in when there is no usable "VideoRect": the size in force, starting at zero.
        double x0 = 0, y0 = 0, x1 = size[0], y1 = size[1];
        if (rect && n >= 4) x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
        if (mode == 2) {
            w = std::fabs(x1 - x0), hgt = std::fabs(y1 - y0);
        } else {
            // The map's ranges of the axes "x" and "y" when the acquisition maps along them.
            IQorObject* acq = nullptr;
            Kn()->LookupObject("Commander.Acquisition", nullptr, nullptr, &acq, nullptr, nullptr);
            const auto* axes =
                acq ? Param<std::vector<std::string>>("Axis", PARAM_STRING | PARAM_ARRAY, nullptr, acq)
                    : nullptr;
            const auto* use =
                acq ? Param<std::vector<std::uint32_t>>("Use", PARAM_UINT32 | PARAM_ARRAY, nullptr, acq)
                    : nullptr;
            const auto* from =
                acq ? Param<std::vector<double>>("From", PARAM_DOUBLE | PARAM_ARRAY, nullptr, acq) : nullptr;
            const auto* to =
                acq ? Param<std::vector<double>>("To", PARAM_DOUBLE | PARAM_ARRAY, nullptr, acq) : nullptr;
            // The four lists describe the axes together, so they are used only when all are there.
            // This also implies that acq is not null, which the code further down relies on.
            const bool ranges = axes && use && from && to;
            // Index of the used axis of that name, from the last to the first (-1: none).
            const auto usedAxis = [&](const char* name) {
                if (!ranges) return -1;
                // The lists may differ in length; the shortest one bounds the index for all four.
                const std::size_t n = std::min({axes->size(), use->size(), from->size(), to->size()});
                for (std::size_t i = n; i-- > 0;)
                    if (((*use)[i] & 0x100) && os::IEquals((*axes)[i], name)) return static_cast<int>(i);
                return -1;
            };
            const int ax = usedAxis("x"), ay = usedAxis("y");
            // A map along an axis replaces that axis of the video rectangle; the other axis keeps
            // its bounds.
            if (ax >= 0) x0 = (*from)[static_cast<std::size_t>(ax)], x1 = (*to)[static_cast<std::size_t>(ax)];
            if (ay >= 0) y0 = (*from)[static_cast<std::size_t>(ay)], y1 = (*to)[static_cast<std::size_t>(ay)];
            std::int32_t sn = 0;
            const std::uint32_t* counts = Param<std::uint32_t>("VideoSizes", PARAM_UINT32, &sn);
            // A count of 1 means that the extent is not divided. The map's own "Size" list is
            // asked only when "VideoSizes" gives no two counts.
            double nx = counts && sn >= 2 ? counts[0] : 1, ny = counts && sn >= 2 ? counts[1] : 1;
            if (!(counts && sn >= 2) && ranges) {
                if (const auto* sizes =
                        Param<std::vector<std::uint32_t>>("Size", PARAM_UINT32 | PARAM_ARRAY, nullptr, acq)) {
                    if (ax >= 0 && static_cast<std::size_t>(ax) < sizes->size())
                        nx = (*sizes)[static_cast<std::size_t>(ax)];
                    if (ay >= 0 && static_cast<std::size_t>(ay) < sizes->size())
                        ny = (*sizes)[static_cast<std::size_t>(ay)];
                }
            }
            if (vm == 1) y1 = y0;
            if (vm == 5) x1 = x0;
            if (vm == 1 || vm == 3 || vm == 5) {
                double l = std::hypot(x1 - x0, y1 - y0);
                // The step along the line: a length of 100 with 11 points gives 10, the same
                // square that BuildZone makes from -5 .. 5.
                if (std::max(nx, ny) >= 2) l /= std::max(nx, ny) - 1;
                w = hgt = l;
            } else {
                // The distance between neighbouring points, 10 for an extent of 100 and 11 points;
                // a zero on one axis is then filled from the other.
                w = nx >= 2 ? std::fabs(x1 - x0) / (nx - 1) : std::fabs(x1 - x0);
                hgt = ny >= 2 ? std::fabs(y1 - y0) / (ny - 1) : std::fabs(y1 - y0);
                if (w == 0) w = hgt;
                if (hgt == 0) hgt = w;
            }
            if (ranges) {
                // The map's own steps, and no zone along the axis of a Fleetmap line.
                if (const auto* steps =
                        Param<std::vector<double>>("Step", PARAM_DOUBLE | PARAM_ARRAY, nullptr, acq)) {
                    if (ax >= 0 && static_cast<std::size_t>(ax) < steps->size())
                        w = (*steps)[static_cast<std::size_t>(ax)];
                    if (ay >= 0 && static_cast<std::size_t>(ay) < steps->size())
                        hgt = (*steps)[static_cast<std::size_t>(ay)];
                }
                // Stays at -1, which matches neither axis, if the command succeeds without writing
                // a line. Its address travels as a plain number, so it must remain valid during
                // the call.
                std::int32_t line = -1;
                if (static_cast<IQorCommander*>(acq)->Exec("GetFleetmap", 0, 0,
                                                           reinterpret_cast<Word>(&line)) >= 0) {
                    if (line == 0) w = 0;
                    if (line == 1) hgt = 0;
                }
            }
        }
    }
    // Only a changed size is stored and loaded into the controls, so a steady state does not
    // rewrite them on each update.
    if (w != size[0] || hgt != size[1]) {
        size[0] = w, size[1] = hgt;
        dialog_->UpdateData(false);
    }
}

// ---- the trigger ----------------------------------------------------------------------------

HResult ScanTrigger::Go(IQorObject*, std::int32_t, std::uint32_t, const std::int32_t*, const std::uint32_t*,
                        const std::int32_t*, std::int32_t, double*, IQorObject*, IQorObject* data) {
    try {
        if (!data) return kOk; // no data object: no table of its own to write into
        IQorObject* o = nullptr;
        if (Failed(Kn()->LookupObject("Commander.ScanXY", nullptr, nullptr, &o, nullptr, nullptr)) || !o)
            return kOk;
        auto* c = dynamic_cast<ScanCommander*>(o);
        // The cells are written only while a scan runs and the zone has an extent on at least one
        // axis.
        if (!c || !c->scanning || (c->size[0] == 0 && c->size[1] == 0)) return kOk;
        IQorObject* table = nullptr;
        if (const HResult hr = Kn()->FindObject("Table", "Acq", &table, data, nullptr); Failed(hr)) return hr;
        if (!table) return kFail;
        // SetCell receives the address of a pointer into this string, so the string has to live
        // until the call is over. A zone of 10 by 5 is written as "10 x 5".
        const std::string value = os::Format("%g x %g", c->size[0], c->size[1]);
        const char* v = value.c_str();
        static_cast<IQorTable*>(table)->SetCell("MacroSpot", nullptr, "Value", nullptr, &v,
                                                CELL_TEXT | 0x4000);
        const char* unit = "µm";
        static_cast<IQorTable*>(table)->SetCell("MacroSpot", nullptr, "Unit", nullptr, &unit, CELL_TEXT);
        return kOk;
    } catch (...) {
        return kFail;
    }
}

} // namespace qor::scanxy
