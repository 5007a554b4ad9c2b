// The "Extra images" dialog of "Source.Sensor": which extra-data sources each map records,
// and the raster settings of the quick X/Y/Z scan.

#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "qor/os/clock.h"
#include "qor/ui/app.h"
#include "ui_common.h"
#include "ui_ids.h"

namespace qor::acq {

using namespace uidetail;

namespace {

using namespace ids::raster;

// ---- the raster scan ----------------------------------------------------------------------------

// Opens (1) or closes (0) the shutter of the "MAIN" detector; the active detector is restored.
void MainShutter(std::int32_t state) {
    IQorSpectrometer* s = Spectrometer();
    if (!s) return;
    const char* name = nullptr;
    s->GetDetector(nullptr, nullptr, nullptr, 0, &name);
    const std::string previous = name ? name : "";
    // When "MAIN" is already the active detector, both the switch and the restore are skipped.
    const bool other = !IEquals(previous, "MAIN");
    if (other) s->SetDetector("MAIN", nullptr, 0, 0);
    IQorObject* d = nullptr;
    if (Succeeded(s->GetDetector(&d, nullptr, nullptr, 0, nullptr)) && d)
        As<IQorDetector>(d)->SetShutter(state);
    if (other && !previous.empty()) s->SetDetector(previous.c_str(), nullptr, 0, 0);
}

// One raster axis or one recorded source. The controller stays null when the name was not found,
// and the scan tests that before each use; start is the position to which an axis returns after
// the scan.
struct Motor {
    std::string name, unit;
    IQorController* controller = nullptr;
    std::int32_t channel = 0;
    double start = 0;
};

// On failure *m is left untouched. The scan relies on this for its sources: a source that is not
// found keeps a null controller and reads as 0.
bool FindMotor(const std::string& name, Motor* m) {
    const char* unit = nullptr;
    IQorObject* controller = nullptr;
    std::int32_t channel = 0;
    double value = 0;
    if (Failed(K()->GetMotorPosition(name.c_str(), &value, &unit, nullptr, 0, nullptr, &controller, &channel,
                                     nullptr, 0, nullptr)))
        return false;
    m->name = name, m->unit = unit ? unit : "";
    m->controller = As<IQorController>(controller);
    m->channel = channel;
    m->start = value;
    return true;
}

// Reads the channel's step and converts it to a value. If the conversion fails the raw step is
// returned, and a missing controller or failed reading gives 0, so a 0 in an image is not always a
// measured one.
double ReadSource(const Motor& m) {
    if (!m.controller) return 0;
    double step = 0, value = 0;
    std::uint32_t status = 0;
    if (Failed(m.controller->GetStep(&m.channel, &step, &status, 1, nullptr, nullptr))) return 0;
    if (Succeeded(m.controller->StepToValue(m.channel, step, &value))) return value;
    return step;
}

// Lives in a function static, so the numbering of the titles continues from one scan to the next.
struct ScanNames {
    std::string last;
    std::int32_t counter = 0;
    bool pointerRegistered = false;
};
ScanNames& Names() {
    static ScanNames n;
    return n;
}

} // namespace

// Runs the whole scan before returning: set up the images, prepare the sensors, visit the points,
// then restore the hardware. No selected source gives kOk with nothing done, no usable axis gives
// kFail, and otherwise the first failure is returned. A stop by the operator does not count as a
// failure.
HResult RunRasterScan(SensorSource& source) {
    // 0x80 is 1 << 7, the first of the image bits that the dialog sets; the map selection starts
    // at bit 0.
    source.Select(0x80);
    // A copy, so that sources, sensors and images keep matching by index through the whole scan,
    // even if another selection is made meanwhile.
    const std::vector<SensorSource::Selected> sources = source.selected();
    if (sources.empty()) return kOk;
    // The image name follows the commander's data name; repeated scans are numbered.
    std::string base = Module().commander ? Module().commander->dataName[0] : std::string();
    if (base.empty()) base = "Image";
    ScanNames& names = Names();
    std::string title = base;
    // With the data name "Image" three scans in a row are titled "Image", "Image_1" and "Image_2".
    // Another name starts again without a number, and so does going back to an earlier one, as
    // only the last name is remembered.
    if (IEquals(base, names.last))
        title = base + "_" + std::to_string(names.counter);
    else
        names.last = base, names.counter = 0;
    ++names.counter;
    if (!names.pointerRegistered) {
        K()->AddRegistration("Area.Image", "Painter.VideoPointer", 0, 0, nullptr);
        names.pointerRegistered = true;
    }
    // The raster axes: Z outermost, then Y, then X (fastest).
    static const char* const kAxisNames[3] = {"X", "Y", "Z"};
    std::vector<int> used; // axis numbers 0 X, 1 Y, 2 Z in storage order (Z first)
    Motor axes[3];
    // Bit a of sizes[3] switches axis a on. Counting down puts the fastest axis last: with X and Z
    // on, used is {2, 0}. An axis whose motor is not found is left out.
    for (int a = 2; a >= 0; --a)
        if ((source.sizes[3] & (1u << a)) && FindMotor(kAxisNames[a], &axes[a])) used.push_back(a);
    if (used.empty()) return kFail;
    std::vector<Motor> sensors(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        FindMotor(sources[i].name, &sensors[i]);
    // From here on each way out has to close the shutter again, including the early return when an
    // image cannot be made.
    MainShutter(1);
    // One image per source.
    std::vector<IQorObject*> images;
    std::vector<std::int32_t> sizes;
    // In the order of used, not X, Y, Z. A size of 0 counts as 1, so it cannot make the number of
    // points zero.
    for (int a : used)
        sizes.push_back(static_cast<std::int32_t>(std::max<std::uint32_t>(source.sizes[a], 1)));
    const std::int32_t dims = static_cast<std::int32_t>(used.size());
    for (const SensorSource::Selected& s : sources) {
        IQorObject* image = nullptr;
        // One axis makes a profile; two or three make an image.
        HResult r = K()->CreateObject("DataMatrix", dims >= 2 ? "Image" : "Profile", &image, nullptr, nullptr,
                                      title.c_str(), nullptr, nullptr);
        if (Succeeded(r) && image)
            r = Data(image)->SetDimensions(dims, sizes.data(), ELEM_DOUBLE, dims >= 2 ? 0xffffff : -1);
        if (Failed(r) || !image) {
            MainShutter(0);
            return Failed(r) ? r : kFail;
        }
        for (std::int32_t d = 0; d < dims; ++d) {
            // Dimension d of the data belongs to axis used[d], while the limits are stored per
            // axis as from and to pairs: Y has entries 2 and 3.
            const int a = used[static_cast<std::size_t>(d)];
            const double from = source.limits[2 * a], to = source.limits[2 * a + 1];
            Data(image)->SetAxis(d, nullptr, 0, kAxisNames[a], kAxisNames[a], axes[a].unit.c_str(), 0,
                                 ELEM_DOUBLE);
            Data(image)->SetAxisRange(d, &from, &to, 0, ELEM_DOUBLE);
        }
        // The index after the last raster axis describes the recorded values themselves, with the
        // title and unit of the source.
        Data(image)->SetAxis(dims, nullptr, 0, s.valueTitle.c_str(), nullptr, s.unit.c_str(), 0, ELEM_DOUBLE);
        K()->ShowObject(image);
        images.push_back(image);
    }
    // Bit 0x80 of the state word marks the scan as running. The loop takes its absence as a stop,
    // so it must be set before the first refresh; it is cleared again at the end.
    SetStateBits(0x80, 0);
    IQorController* firstAxis = axes[used.back()].controller; // the fastest axis
    // Calibrate(channel, count, function): function 13 before the scan (a stage locks its joystick).
    // The scan's first failure (a sensor that refuses its exposure, a move not taken) ends it: no
    // value is recorded at a place the stage was not sent to; it is the scan's answer.
    HResult failure = kOk;
    // Remembers only the first failure and tells the caller whether this call succeeded. The moves
    // in the loop use the answer to break off; the other calls only record it.
    auto keep = [&failure](HResult r) {
        if (Failed(r) && Succeeded(failure)) failure = r;
        return Succeeded(r);
    };
    for (const Motor& m : sensors)
        if (m.controller) keep(m.controller->Calibrate(m.channel, 1, 13));
    if (firstAxis) keep(firstAxis->Calibrate(axes[used.back()].channel, 1, 13));
    // Both exposure settings go in one text: 0.5 and 2 give "0.5x2".
    char expo[64];
    std::snprintf(expo, sizeof expo, "%gx%g", source.expo[0], source.expo[1]);
    for (const Motor& m : sensors)
        if (m.controller) keep(m.controller->SyncMove(m.channel, 3, expo, nullptr));
    const double refresh = Module().commander ? Module().commander->refreshTime : 0;
    // The refresh time in seconds is held between 1 and 10 s: 0.2 gives 1000 ms, 2.5 gives 2500 ms
    // and 30 gives 10000 ms. Without a commander it is 1000 ms.
    const std::uint64_t interval = refresh < 1    ? 1000
                                   : refresh > 10 ? 10000
                                                  : static_cast<std::uint64_t>(refresh * 1000);
    std::uint64_t nextRefresh = os::MonotonicMilliseconds() + interval;
    // Whether one controller moves X and Y (and Z, when used) directly.
    const bool direct = axes[0].controller && axes[0].controller == axes[1].controller &&
                        (!axes[2].controller || axes[2].controller == axes[0].controller);
    double target[3] = {axes[0].start, axes[1].start, axes[2].start};
    bool moved[3] = {false, false, false};
    // Counted in 64 bits, because two axes of 65536 points, the most the dialog accepts, already
    // make 2^32.
    std::int64_t total = 1;
    for (std::int32_t n : sizes)
        total *= n;
    // A failure while preparing skips all the points but still goes through the clean-up below.
    bool stopped = Failed(failure);
    for (std::int64_t point = 0; point < total && !stopped; ++point) {
        // Counters of the axes (the last used axis fastest).
        std::int64_t rest = point;
        bool change[3] = {false, false, false};
        // Splits the point number into one counter per axis, fastest first. With Y of 2 and X of 3
        // points, point 4 gives X = 4 % 3 = 1 and then Y = 1.
        for (std::int32_t d = dims - 1; d >= 0; --d) {
            const int a = used[static_cast<std::size_t>(d)];
            const std::int32_t n = sizes[static_cast<std::size_t>(d)];
            const std::int64_t counter = rest % n;
            rest /= n;
            const double from = source.limits[2 * a], to = source.limits[2 * a + 1];
            // Both limits are visited: 0 to 10 in 5 points gives 0, 2.5, 5, 7.5 and 10. A single
            // point stays at the lower limit, which also avoids dividing by zero.
            const double t = n > 1 ? from + (to - from) * static_cast<double>(counter) / (n - 1) : from;
            // Only axes with a new target are moved, so Y stands still along a row of X. The moved
            // flag forces the first move even if the target equals the start position.
            if (!moved[a] || t != target[a]) change[a] = true;
            target[a] = t, moved[a] = true;
        }
        if (direct) {
            std::vector<std::int32_t> channels;
            std::vector<double> steps;
            for (int a = 0; a < 3; ++a) {
                if (!change[a] || !axes[a].controller) continue;
                // Starts as the target itself, which is what gets sent if ValueToStep leaves the
                // step unwritten.
                double step = target[a];
                axes[a].controller->ValueToStep(axes[a].channel, &step, target[a]);
                channels.push_back(axes[a].channel), steps.push_back(step);
            }
            if (!channels.empty() &&
                !keep(axes[0].controller->Go(channels.data(), steps.data(),
                                             static_cast<std::int32_t>(channels.size()))))
                break;
        } else {
            // A null name stands for an axis that does not take part in this move.
            auto name = [&](int a) { return change[a] && axes[a].controller ? kAxisNames[a] : nullptr; };
            if (!keep(K()->MoveMotors(name(0), target[0], nullptr, name(1), target[1], nullptr, name(2),
                                      target[2], nullptr, 0x41, 0)))
                break;
        }
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            const double v = ReadSource(sensors[i]);
            // The point number is also the flat index in the image, since used is in storage order
            // with the fastest axis last.
            Data(images[i])->SetValue(point, &v, ELEM_DOUBLE);
        }
        // The display, the window messages and the operator's stop are dealt with only at this
        // interval, so a stop can take up to the refresh time, plus the point in progress, to be
        // noticed.
        if (os::MonotonicMilliseconds() >= nextRefresh) {
            nextRefresh = os::MonotonicMilliseconds() + interval;
            if (!(StateWord() & 0x80)) {
                stopped = true; // the operator's stop
                break;
            }
            // During the scan only the last source's image is refreshed; the others are updated
            // when the scan ends.
            K()->UpdateObject(images.back(), 0, nullptr);
            ui::UiApp::pumpMessages();
            K()->ShowObjectEx(nullptr, 0, 0, 0, 0, 0, 0, nullptr);
        }
    }
    // Reached after a full scan, a stop and a failure alike. The calls below are made even when
    // the scan has failed, and keep then retains the earlier failure.
    MainShutter(0);
    for (const Motor& m : sensors)
        if (m.controller) keep(m.controller->Calibrate(m.channel, 1, 17));
    if (firstAxis) keep(firstAxis->Calibrate(axes[used.back()].channel, 1, 12));
    // Only axes that were switched on and found go back to the position read before the scan.
    auto back = [&](int a) {
        return axes[a].controller && (source.sizes[3] & (1u << a)) ? kAxisNames[a] : nullptr;
    };
    keep(K()->MoveMotors(back(0), axes[0].start, nullptr, back(1), axes[1].start, nullptr, back(2),
                         axes[2].start, nullptr, 0x40, 0));
    // Images are finished after a broken-off scan too, so the points recorded so far remain
    // available.
    for (IQorObject* image : images) {
        Data(image)->Finish();
        K()->UpdateObject(image, 0, nullptr);
    }
    SetStateBits(0, 0x80);
    return failure;
}

namespace {

res::DialogTemplate ExtraTemplate() {
    Template t(6033, "ExtraImages", "Extra images", 220, 196);
    t.Add(res::ControlKind::GroupBox, kSourcesGroup, "Sources", 4, 4, 150, 84);
    t.Label("Map   Image", 98, 12, 54);
    // Each row takes one id from the block at kValue and one from the block at kImage, so both
    // blocks need five consecutive ids. The start at 24 and the spacing of 12 are used again in
    // OnInitDialog to close up empty rows; change them together.
    for (int i = 0; i < 5; ++i) {
        const std::string caption = "Value" + std::to_string(i + 1);
        t.Add(res::ControlKind::CheckBox, static_cast<std::uint32_t>(kValue + i), caption.c_str(), 10,
              24 + 12 * i, 88, 10, res::WS_TABSTOP);
        t.Add(res::ControlKind::CheckBox, static_cast<std::uint32_t>(kImage + i), "", 124, 24 + 12 * i, 12,
              10, res::WS_TABSTOP);
    }
    t.Add(res::ControlKind::Static, kExpoLabel, "Exposure time", 10, 92, 56, 10);
    t.Edit(kExpo, 68, 90, 36);
    t.Add(res::ControlKind::Static, kExpoX, "x", 108, 92, 8, 10);
    t.Edit(kExpoFactor, 118, 90, 30);
    t.Add(res::ControlKind::GroupBox, kImageGroup, "Image", 4, 106, 150, 86);
    t.Label("From", 40, 116, 30).Label("To", 76, 116, 30).Label("Size", 112, 116, 30);
    const char* axes[] = {"X", "Y", "Z"};
    // The row number is the axis number, 0 for X to 2 for Z, and is added to five base ids. The
    // exchange and EnableAxes count the same way.
    for (int i = 0; i < 3; ++i) {
        const int y = 128 + 16 * i;
        t.Check(static_cast<std::uint32_t>(kAxis + i), axes[i], 10, y + 2, 26);
        t.Edit(static_cast<std::uint32_t>(kFrom + i), 40, y, 32);
        t.Edit(static_cast<std::uint32_t>(kTo + i), 76, y, 32);
        t.Edit(static_cast<std::uint32_t>(kSize + i), 112, y, 32);
    }
    t.Button(kRun, "Image", 160, 128, 54);
    t.Button(res::IDCANCEL, "Close", 160, 8, 54);
    t.Button(res::IDHELP, "Help", 160, 26, 54);
    return t.t;
}
QOR_CODE_TEMPLATE(ExtraTemplate);

// A modeless dialog that edits a SensorSource through a reference, so the source must outlive it.
// The fields are exchanged as one set, and the Image button stores them before it starts the scan.
class ExtraImagesDialog : public PlacedDialog {
public:
    ExtraImagesDialog(const res::DialogTemplate* t, SensorSource& s)
        : PlacedDialog(t, "ExtraImages", "Extra images"), s_(s) {}

    bool OnCommand(int id, int code) override {
        if (code == ui::BN_CLICKED && id >= kAxis && id < kAxis + 3) {
            EnableAxes();
            return true;
        }
        if (code == ui::BN_CLICKED && id == kRun) {
            // The scan runs inside this handler and returns when it is over. Fields that fail
            // their check are not stored, and no scan starts.
            if (UpdateData(true)) RunRasterScan(s_);
            return true;
        }
        // Closing only hides the window and does not store the fields. ShowExtraImagesDialog can
        // show the same window again and refills it from the source.
        if (id == static_cast<int>(res::IDCANCEL)) {
            if (window()) window()->hide();
            return true;
        }
        return PlacedDialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        QWidget* w = window();
        // The available sources in registration order.
        const std::uint32_t mode = s_.mode;
        // With all mode bits set, Select(1) lists every available source, whether switched on or
        // not. The real mode is then put back and selected again, so the source leaves here with
        // its proper selection.
        s_.mode = 0xFFFFFFFFu;
        s_.Select(1);
        const std::vector<SensorSource::Selected> all = s_.selected();
        s_.mode = mode;
        s_.Select(1);
        // The template has five rows; further sources get no row.
        count_ = static_cast<int>(std::min<std::size_t>(all.size(), 5));
        bool exposure = false;
        for (int i = 0; i < 5; ++i) {
            const bool on = i < count_;
            Show(w, kValue + i, on), Show(w, kImage + i, on);
            if (!on) continue;
            ui::SetDlgItemText(w, kValue + i, all[static_cast<std::size_t>(i)].title);
            std::uint32_t status = 0;
            K()->GetMotorPosition(all[static_cast<std::size_t>(i)].name.c_str(), nullptr, nullptr, nullptr, 0,
                                  nullptr, nullptr, nullptr, &status, 0, nullptr);
            // The exposure fields are shown as soon as one listed source reports this status bit.
            // If the query writes no status, it stays 0 and the source does not count.
            if (status & 0x10000000) exposure = true;
        }
        for (int id : {static_cast<int>(kExpoLabel), static_cast<int>(kExpo), static_cast<int>(kExpoX),
                       static_cast<int>(kExpoFactor)})
            Show(w, id, exposure);
        // On the first display the rows without a source give their room back.
        const int hidden = 5 - count_;
        // compacted_ keeps a second initialisation from shrinking the window again. With 3 sources
        // 2 rows are hidden, so 24 dialog units are given back.
        if (hidden > 0 && !compacted_) {
            compacted_ = true;
            const int dy = ui::DluToPixelsY(w, 12 * hidden);
            // The lower edge of the five rows, 24 + 60 = 84 dialog units. Controls that begin at
            // or below it move up, the sources group only loses height, and the hidden check boxes
            // stay where they are.
            const int below = ui::DluToPixelsY(w, 24 + 12 * 5);
            for (QWidget* c : ui::GetChildren(w)) {
                if (c->isHidden() && ui::GetDlgCtrlID(c) >= kValue && ui::GetDlgCtrlID(c) < kImage + 5)
                    continue;
                const QRect g = c->geometry();
                if (ui::GetDlgCtrlID(c) == kSourcesGroup)
                    c->resize(g.width(), std::max(0, g.height() - dy));
                else if (g.top() >= below)
                    c->move(g.left(), g.top() - dy);
            }
            w->resize(w->width(), std::max(0, w->height() - dy));
        }
        const bool ok = PlacedDialog::OnInitDialog();
        // Follows the base initialisation because it reads the state of the axis check boxes.
        EnableAxes();
        return ok;
    }

    // Works on copies of the mode, exposures, sizes and limits and stores them together at the
    // end, so a failed field leaves the source unchanged.
    void DoDataExchange(ui::DataExchange& dx) override {
        std::uint32_t mode = s_.mode;
        for (int i = 0; i < count_; ++i) {
            // Source i has its map bit at i and its image bit at 7 + i: the second source uses 0x2
            // and 0x100. Bits of sources without a row are carried over unchanged.
            bool map = mode & (1u << i), image = mode & (1u << (7 + i));
            dx.Check(kValue + i, map);
            dx.Check(kImage + i, image);
            mode = map ? (mode | (1u << i)) : (mode & ~(1u << i));
            mode = image ? (mode | (1u << (7 + i))) : (mode & ~(1u << (7 + i)));
        }
        double expo[2] = {s_.expo[0], s_.expo[1]};
        dx.Text(kExpo, expo[0]);
        dx.Text(kExpoFactor, expo[1]);
        std::uint32_t sizes[4] = {s_.sizes[0], s_.sizes[1], s_.sizes[2], s_.sizes[3]};
        float limits[6];
        std::copy(std::begin(s_.limits), std::end(s_.limits), limits);
        for (int i = 0; i < 3; ++i) {
            bool on = sizes[3] & (1u << i);
            dx.Check(kAxis + i, on);
            // The fourth size is a bit mask of the axes switched on, X 1, Y 2 and Z 4, so X with Z
            // is 5.
            sizes[3] = on ? (sizes[3] | (1u << i)) : (sizes[3] & ~(1u << i));
            dx.Text(kFrom + i, limits[2 * i]);
            dx.Text(kTo + i, limits[2 * i + 1]);
            long n = sizes[i];
            dx.Text(kSize + i, n);
            // Only an axis that is switched on needs 2 to 65536 points. The number of an unused
            // axis is stored unchecked, except that a negative one becomes 0.
            if (on) dx.MinMax(kSize + i, n, 2L, 65536L);
            if (dx.failed()) return;
            sizes[i] = static_cast<std::uint32_t>(std::max(n, 0L));
        }
        if (!dx.saving() || dx.failed()) return;
        s_.mode = mode;
        s_.expo[0] = expo[0], s_.expo[1] = expo[1];
        std::copy(std::begin(sizes), std::end(sizes), s_.sizes);
        std::copy(std::begin(limits), std::end(limits), s_.limits);
    }

private:
    // Lets the fields of an axis be edited only while its box is checked. The Image button needs
    // at least one axis, as RunRasterScan fails without any.
    void EnableAxes() {
        QWidget* w = window();
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            const bool on = ui::IsDlgButtonChecked(w, kAxis + i) == 1;
            any = any || on;
            Enable(w, kFrom + i, on), Enable(w, kTo + i, on), Enable(w, kSize + i, on);
        }
        Enable(w, kRun, any);
    }
    SensorSource& s_;
    int count_ = 0;
    bool compacted_ = false;
};

// Holds the single dialog of the process. The source is not owned; it tells whether the open
// dialog belongs to the source now asked for. CloseExtraImagesDialog has to come before the source
// is destroyed, as the dialog refers to it.
struct ExtraState {
    SensorSource* source = nullptr;
    std::unique_ptr<ExtraImagesDialog> dialog;
};
ExtraState& Extra() {
    static ExtraState s;
    return s;
}

} // namespace

// Returns as soon as the window is up, so IDOK means shown and not confirmed. It answers -1 when
// there is no user interface or the window cannot be created.
int ShowExtraImagesDialog(SensorSource& source) {
    if (!UiAvailable()) return -1;
    static const res::DialogTemplate t = ExtraTemplate();
    ExtraState& e = Extra();
    // The same source gets its existing window back, refilled from the source's present values.
    // For another source the old dialog is closed and a new one made.
    if (e.dialog && e.source == &source && e.dialog->window()) {
        e.dialog->UpdateData(false);
        e.dialog->window()->show();
        e.dialog->window()->raise();
        return static_cast<int>(res::IDOK);
    }
    CloseExtraImagesDialog();
    e.dialog = std::make_unique<ExtraImagesDialog>(&t, source);
    e.source = &source;
    if (!e.dialog->Create(true)) {
        // Leaves no half-made dialog behind, so the next call starts afresh.
        e.dialog.reset();
        e.source = nullptr;
        return -1;
    }
    return static_cast<int>(res::IDOK);
}

// May be called with no dialog open. The window is destroyed before the dialog object that serves
// it is released.
void CloseExtraImagesDialog() {
    ExtraState& e = Extra();
    if (e.dialog && e.dialog->window()) {
        e.dialog->window()->hide(); // deleted later: no control of it is reached any more
        e.dialog->DestroyWindow();
    }
    e.dialog.reset();
    e.source = nullptr;
}

// Closing the dialog only hides it, so visibility is tested as well; a hidden window counts as
// none.
WindowHandle ExtraImagesWindow() {
    ExtraState& e = Extra();
    return e.dialog && e.dialog->window() && e.dialog->window()->isVisible()
               ? ui::toHandle(e.dialog->window())
               : nullptr;
}

} // namespace qor::acq
