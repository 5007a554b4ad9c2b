// The recorder dispatcher's property pages, built from templates in code and bound by control
// id. The pages are modeless children of the caller's window; a list change or a switch click
// stores the page at once, an edit when it loses the focus (a refused value shows why and
// keeps the stored one).

#include "pages.h"
#include "page_ids.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "qor/os/clock.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::recorder {

namespace res = qor::os::res;

bool PagesAvailable() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

namespace {

IHostKernel* K() {
    return sdk::Kernel();
}

using namespace page_ids;

struct Builder {
    res::DialogTemplate t;
    Builder(std::uint32_t id, const char* name, int w, int h) {
        t.id = id, t.name = name, t.caption = "", t.width = w, t.height = h;
    }
    Builder& Add(res::ControlKind kind, int id, const char* caption, int x, int y, int cx, int cy,
                 std::uint32_t style = 0, std::vector<std::string> items = {}) {
        res::DialogControl c;
        c.id = static_cast<std::uint32_t>(id), c.kind = kind, c.caption = caption ? caption : "";
        c.rect = {x, y, cx, cy};
        c.style = style, c.items = std::move(items);
        t.controls.push_back(std::move(c));
        return *this;
    }
    Builder& Label(const char* text, int x, int y, int cx) {
        return Add(res::ControlKind::Static, static_cast<int>(res::IDC_STATIC), text, x, y + 2, cx, 10);
    }
    Builder& Edit(int id, int x, int y, int cx) {
        return Add(res::ControlKind::Edit, id, "", x, y, cx, 12, res::WS_TABSTOP);
    }
    Builder& List(int id, int x, int y, int cx, std::vector<std::string> items) {
        return Add(res::ControlKind::ComboBox, id, "", x, y, cx, 80, res::CBS_DROPDOWNLIST | res::WS_TABSTOP,
                   std::move(items));
    }
    Builder& Check(int id, const char* caption, int x, int y, int cx) {
        return Add(res::ControlKind::CheckBox, id, caption, x, y + 1, cx, 10, res::WS_TABSTOP);
    }
};

const std::vector<std::string> kBinnings = {"1", "2", "4", "8", "16"};
const std::vector<std::string> kUnits = {"1/cm", "nm"};

res::DialogTemplate AcquisitionTemplate() {
    Builder b(4000, "RecorderAcq", 220, 196);
    b.Label("Exposure time", 6, 6, 70).Edit(kExposure, 80, 6, 50).Label("s", 134, 6, 10);
    b.Label("Accumulation", 6, 22, 70).Edit(kAccumulation, 80, 22, 50);
    b.Label("Binning", 6, 38, 70).List(kBinning, 80, 38, 50, kBinnings);
    b.Label("Unit", 6, 54, 70).List(kUnit, 80, 54, 50, kUnits);
    b.Label("Accum. mode", 6, 70, 70).List(kAccMode, 80, 70, 70, {"Average", "Add"});
    b.Label("Spike filter", 6, 86, 70).List(kSpike, 80, 86, 70, {"None", "Multi", "Single"});
    b.Check(kRange, "Range", 6, 102, 60).Edit(kFrom, 80, 102, 50).Edit(kTo, 136, 102, 50);
    b.Label("Autofocus", 6, 118, 70).List(kAutofocus, 80, 118, 50, {"Off", "On", "Custom"});
    b.Label("+", 134, 118, 8).Edit(kShift, 144, 118, 40);
    b.Check(kLowSignal, "If intensity <", 6, 134, 70).Edit(kThreshold, 80, 134, 50);
    b.Label("Repeat", 6, 150, 70).Edit(kRepeat, 80, 150, 50).Label("times", 134, 150, 30);
    b.Check(kSpot, "Macro spot", 6, 166, 70)
        .Edit(kSpotX, 80, 166, 40)
        .Label("x", 124, 166, 8)
        .Edit(kSpotY, 134, 166, 40);
    return b.t;
}
QOR_CODE_TEMPLATE(AcquisitionTemplate);

res::DialogTemplate ShortTemplate() {
    Builder b(4003, "RecorderShort", 220, 86);
    b.Label("Exposure time", 6, 6, 70).Edit(kExposure, 80, 6, 50).Label("s", 134, 6, 10);
    b.Label("Binning", 6, 22, 70).List(kBinning, 80, 22, 50, kBinnings);
    b.Label("Unit", 6, 38, 70).List(kUnit, 80, 38, 50, kUnits);
    b.Label("Autofocus", 6, 54, 70).List(kAutofocus, 80, 54, 50, {"Off", "On"});
    b.Label("+", 134, 54, 8).Edit(kShift, 144, 54, 40);
    return b.t;
}
QOR_CODE_TEMPLATE(ShortTemplate);

// The spectral view unit (no kind: the converter's first view unit; a kind other than
// "SpectrS" names the intensity unit).
std::string ViewUnit() {
    const char* unit = nullptr;
    if (Succeeded(K()->GetViewUnit(&unit, nullptr)) && unit) return unit;
    return {};
}

// One acquisition page (full or short).
class AcqPage : public ui::Dialog {
public:
    AcqPage(const res::DialogTemplate* t, PageBinding& b, bool full) : ui::Dialog(t), b_(b), full_(full) {}

    bool OnCommand(int id, int code) override {
        if (loading_) return true;
        if (code == ui::CBN_SELCHANGE ||
            (code == ui::BN_CLICKED && (id == kRange || id == kLowSignal || id == kSpot)) ||
            code == ui::EN_KILLFOCUS) {
            if (UpdateData(true) && id == kAutofocus) Load();
            Enables();
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    void Load() {
        loading_ = true;
        UpdateData(false);
        Enables();
        loading_ = false;
    }

protected:
    bool OnInitDialog() override {
        QWidget* w = window();
        if (!b_.vx210 && full_)
            ui::DeleteItem(ui::GetDlgItem(w, kAutofocus), 2); // "Custom" is the set-up's own
        w->installEventFilter(new MessageFilter(this, w));
        loading_ = true;
        const bool ok = ui::Dialog::OnInitDialog();
        Enables();
        loading_ = false;
        return ok;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        const bool save = dx.saving();
        std::uint32_t* p = b_.param;
        double* d = b_.dparam;
        double exposure = d[0];
        dx.Text(kExposure, exposure);
        dx.MinMax(kExposure, exposure, 0.0, 100000.0);
        int binning = static_cast<int>(std::min<std::uint32_t>(p[1], 4));
        dx.CBIndex(kBinning, binning);
        int unit = -1;
        const std::string shownUnit = b_.unit->empty() ? ViewUnit() : *b_.unit;
        for (std::size_t i = 0; i < kUnits.size(); ++i)
            if (shownUnit == kUnits[i]) unit = static_cast<int>(i);
        const int unitBefore = unit;
        dx.CBIndex(kUnit, unit);
        // Autofocus: Off, On, Custom (the custom shift of the set-up).
        const bool custom = full_ && b_.vx210 && (p[7] & 2);
        int focus = !(p[2] & 0x100) ? 0 : custom ? 2 : 1;
        dx.CBIndex(kAutofocus, focus);
        if (!save) laser_ = LaserPosition();
        if (!save && focus != 2 && b_.laserLookup) b_.laserLookup();
        // The shift shown is the one of the choice the page shows.
        double shift = focus == 2 ? d[3] : d[1];
        dx.Number(kShift, shift, -1000.0, 1000.0, "Autofocus shift");
        long accumulation = p[0];
        int accMode = (p[2] & 1) ? 1 : 0;
        int spike = (p[2] & 2) ? 1 : (p[2] & 0x800000) ? 2 : 0;
        bool range = !(p[2] & 0x20);
        double from = b_.region[0], to = b_.region[1];
        bool low = p[7] & 1;
        double threshold = d[2];
        long repeat = p[6];
        bool spot = p[9] & 1;
        double spotX = d[4], spotY = d[5];
        if (full_) {
            dx.Text(kAccumulation, accumulation);
            dx.MinMax(kAccumulation, accumulation, 1L, 65535L);
            dx.CBIndex(kAccMode, accMode);
            dx.CBIndex(kSpike, spike);
            dx.Check(kRange, range);
            dx.Text(kFrom, from);
            dx.Text(kTo, to);
            if (save && range && !dx.failed() && (!std::isfinite(from) || !std::isfinite(to) || from == to))
                dx.Fail(kTo, "The spectral range needs two different limits.");
            dx.Check(kLowSignal, low);
            dx.Text(kThreshold, threshold);
            dx.MinMax(kThreshold, threshold, 0.0, 1e12);
            dx.Text(kRepeat, repeat);
            dx.MinMax(kRepeat, repeat, 1L, 1000L);
            dx.Check(kSpot, spot);
            dx.Text(kSpotX, spotX);
            dx.MinMax(kSpotX, spotX, 0.0, 100000.0);
            dx.Text(kSpotY, spotY);
            dx.MinMax(kSpotY, spotY, 0.0, 100000.0);
        }
        if (!save || dx.failed()) return;
        d[0] = exposure;
        if (binning >= 0) p[1] = static_cast<std::uint32_t>(binning);
        std::uint32_t flags = p[2] & ~0x100u;
        if (focus >= 1) flags |= 0x100;
        if (full_) {
            p[0] = static_cast<std::uint32_t>(accumulation);
            flags &= ~(0x1u | 0x2u | 0x800000u | 0x20u);
            if (accMode == 1) flags |= 1;
            if (spike == 1) flags |= 2;
            if (spike == 2) flags |= 0x800000;
            if (!range) flags |= 0x20;
            if (range) b_.region[0] = from, b_.region[1] = to;
            p[7] = (p[7] & ~1u) | (low ? 1u : 0u);
            if (b_.vx210) p[7] = (p[7] & ~2u) | (focus == 2 ? 2u : 0u);
            d[2] = threshold;
            p[6] = static_cast<std::uint32_t>(repeat);
            p[9] = (p[9] & ~1u) | (spot ? 1u : 0u);
            d[4] = spotX, d[5] = spotY;
        }
        p[2] = flags;
        if (focus == 2)
            d[3] = shift;
        else if (shift != d[1]) {
            d[1] = shift;
            if (b_.laserStore) b_.laserStore();
        }
        if (unit >= 0 && unit != unitBefore) StoreUnit(kUnits[static_cast<std::size_t>(unit)]);
    }

private:
    // Takes the holder's private message to the page window.
    struct MessageFilter : QObject {
        MessageFilter(AcqPage* page, QObject* parent) : QObject(parent), page(page) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != static_cast<QEvent::Type>(QEvent::User + kPageMessage)) return false;
            page->OnPageMessage();
            return true;
        }
        AcqPage* page;
    };
    void OnPageMessage() {
        if (loading_ || LaserPosition() == laser_) return;
        Load();
    }
    // The "Laser" position; none when it cannot be read.
    std::optional<double> LaserPosition() const {
        if (!b_.read) return std::nullopt;
        double value = 0;
        std::int32_t index = 0;
        std::uint32_t status = 0;
        if (!b_.read("Laser", 1, &value, &index, nullptr, nullptr, &status) || (status & 0x2))
            return std::nullopt;
        return value;
    }
    // The unit choice becomes the converter's first view unit and this object's "Unit".
    void StoreUnit(const std::string& unit) {
        *b_.unit = unit;
        IQorObject* converter = nullptr;
        if (Failed(
                K()->LookupObject("Converter.Dispather", nullptr, nullptr, &converter, nullptr, nullptr)) ||
            !converter)
            return;
        std::string* units = nullptr;
        std::int32_t count = 0;
        if (Succeeded(K()->GetParam(converter, "ViewUnits", &units, PARAM_STRING, nullptr, &count, 0)) &&
            units && count > 0) {
            units[0] = unit;
            K()->NotifyParamsChanged(converter, 0, 0);
        }
    }
    void Enables() {
        if (!full_) return;
        QWidget* w = window();
        const bool range = ui::GetCheck(ui::GetDlgItem(w, kRange)) == 1;
        ui::EnableWindow(ui::GetDlgItem(w, kRange), !(b_.param[8] & 0x20));
        ui::EnableWindow(ui::GetDlgItem(w, kFrom), range);
        ui::EnableWindow(ui::GetDlgItem(w, kTo), range);
        ui::EnableWindow(ui::GetDlgItem(w, kLowSignal), !(b_.param[8] & 1));
    }
    PageBinding& b_;
    bool full_;
    std::optional<double> laser_; // the "Laser" position at the last load
    // Set until the controls hold the stored values (building the controls sends notifications).
    bool loading_ = true;
};

// ---- devices page ---------------------------------------------------------------------------

// Row r: name 3100 + 4r, position 3101 + 4r (edit, or a list of index positions), unit
// 3102 + 4r, "Init" 3103 + 4r; the page's "Go" button (3099) stays hidden.
constexpr int kGo = 3099;
constexpr int kRowBase = 3100;
constexpr int kRowIds = 4;
// The largest position a row takes, in the motor's or the view's unit.
constexpr double kMaxPosition = 1e9;
constexpr int kMaxIndexPositions = 16;

struct DeviceRow {
    std::string name;
    IQorObject* controller = nullptr;
    std::int32_t channel = 0;
    std::uint32_t stepFlags = 0;
    std::string unit;               // the unit shown
    std::string motorUnit;          // the motor's own unit
    bool viewUnit = false;          // shown in the view unit (step flag bit 4)
    std::vector<std::string> index; // texts of the index positions (empty: an edit)
};

std::string Number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The index positions of a channel: every position from 0 that the controller names or
// values, when there are 1 to 16 of them.
std::vector<std::string> IndexPositions(IQorController* c, std::int32_t channel) {
    std::vector<std::string> texts;
    for (std::int32_t i = 0; i <= kMaxIndexPositions; ++i) {
        const char* text = nullptr;
        double value = 0;
        if (Succeeded(c->IndexToString(channel, i, &text)) && text && *text)
            texts.push_back(text);
        else if (Succeeded(c->IndexToValue(channel, i, &value)))
            texts.push_back(Number(value));
        else
            break;
    }
    if (texts.size() > static_cast<std::size_t>(kMaxIndexPositions)) texts.clear();
    return texts;
}

// Whether `value` (in the row's unit) lies within the motor's travel, as its controller gives its
// limits (in steps, as the kernel checks a move); a value the controller cannot turn into a step
// does not. Otherwise `limits` gets the travel in the row's unit, or stays empty when the travel
// cannot be read (then nothing is within it).
bool WithinTravel(const DeviceRow& row, double value, std::string* limits) {
    auto* c = static_cast<IQorController*>(row.controller);
    double lower = 0, upper = 0;
    if (!c || Failed(c->GetInfo(row.channel, nullptr, nullptr, &lower, &upper, 0, 0)) ||
        !std::isfinite(lower) || !std::isfinite(upper))
        return false;
    if (lower > upper) std::swap(lower, upper);
    // A row in the view unit is converted as the kernel converts the move (no unit: the motor's).
    const bool convert = row.viewUnit && !row.unit.empty() && row.unit != row.motorUnit;
    double v = value, step = 0;
    if ((!convert || Succeeded(K()->ConvertUnit(&v, row.unit.c_str(), 1, 1, 0, 0, row.motorUnit.c_str()))) &&
        Succeeded(c->ValueToStep(row.channel, &step, v)) && step >= lower && step <= upper)
        return true;
    double ends[2] = {lower, upper};
    for (double& e : ends) {
        const double s = e;
        if (Failed(c->StepToValue(row.channel, s, &e)) || !std::isfinite(e) ||
            (convert && Failed(K()->ConvertUnit(&e, row.motorUnit.c_str(), 1, 1, 0, 0, row.unit.c_str()))))
            return false;
    }
    if (ends[0] > ends[1]) std::swap(ends[0], ends[1]);
    *limits = Number(ends[0]) + " and " + Number(ends[1]);
    return false;
}

// The devices page: a row per device (its name, value and unit, and Init where it has one), then Go.
res::DialogTemplate DevicesTemplate(const std::vector<DeviceRow>& rows) {
    Builder t(4001, "RecorderDevices", 220, 12 + 16 * static_cast<int>(rows.size()) + 18);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int y = 6 + 16 * static_cast<int>(r);
        const int id = kRowBase + kRowIds * static_cast<int>(r);
        t.Add(res::ControlKind::Static, id, rows[r].name.c_str(), 6, y + 2, 60, 10);
        if (rows[r].index.empty())
            t.Add(res::ControlKind::Edit, id + 1, "", 70, y, 60, 12,
                  res::WS_TABSTOP | ((rows[r].stepFlags & (1u << 20)) ? res::ES_READONLY : 0u));
        else
            t.List(id + 1, 70, y, 60, rows[r].index);
        t.Add(res::ControlKind::Static, id + 2, rows[r].unit.c_str(), 134, y + 2, 30, 10);
        if (rows[r].stepFlags & ((1u << 8) | (1u << 10)))
            t.Add(res::ControlKind::Button, id + 3, "Init", 168, y, 30, 12);
    }
    t.Add(res::ControlKind::Button, kGo, "Go", 6, 12 + 16 * static_cast<int>(rows.size()), 40, 14);
    return t.t;
}
// (listed as it shows without devices; its rows follow the configuration)
res::DialogTemplate NoDevicesTemplate() {
    return DevicesTemplate({});
}
QOR_CODE_TEMPLATE(NoDevicesTemplate);

// The rows and the template of the devices page, made before the dialog is.
struct DevicesLayout {
    explicit DevicesLayout(PageBinding& b) {
        IQorObject* s = nullptr;
        if (Succeeded(K()->FindObject("Spectrometer", nullptr, &s, nullptr, nullptr)) && s) {
            const char* name = nullptr;
            for (std::int32_t i = 0;
                 Succeeded(static_cast<IQorSpectrometer*>(s)->GetMotorName(i, &name, nullptr)); ++i) {
                if (!name) continue;
                DeviceRow row;
                row.name = name;
                double value = 0;
                const char* unit = nullptr;
                if (!b.read || !b.read(name, 1, &value, &row.channel, &unit, &row.controller, nullptr) ||
                    !row.controller)
                    continue;
                auto* c = static_cast<IQorController*>(row.controller);
                // Unread, the row shows the motor's own unit.
                if (Failed(c->GetStep(&row.channel, nullptr, nullptr, 1, nullptr, &row.stepFlags)))
                    row.stepFlags = 0;
                row.viewUnit = row.stepFlags & 0x10;
                row.motorUnit = unit ? unit : "";
                row.unit = row.viewUnit ? ViewUnit() : row.motorUnit;
                row.index = IndexPositions(c, row.channel);
                rows_.push_back(std::move(row));
            }
        }
        template_ = DevicesTemplate(rows_);
    }
    std::vector<DeviceRow> rows_;
    res::DialogTemplate template_;
};

class DevicesPage : private DevicesLayout, public ui::Dialog {
public:
    explicit DevicesPage(PageBinding& b) : DevicesLayout(b), ui::Dialog(&template_), b_(b) {}

    bool OnCommand(int id, int code) override {
        if (loading_ || id < kRowBase) return ui::Dialog::OnCommand(id, code);
        const std::size_t r = static_cast<std::size_t>((id - kRowBase) / kRowIds);
        const int part = (id - kRowBase) % kRowIds;
        if (r >= rows_.size()) return ui::Dialog::OnCommand(id, code);
        DeviceRow& row = rows_[r];
        if (part == 3 && code == ui::BN_CLICKED) {
            // Straight to the controller: a refusal is told here.
            if (Failed(static_cast<IQorController*>(row.controller)->Calibrate(row.channel, 0, 0)))
                K()->ReportError(nullptr, 0, "The reference run of %s was refused by its controller\n",
                                 row.name, nullptr, 0);
            return true;
        }
        if (part == 1 && code == ui::CBN_SELCHANGE && !row.index.empty()) {
            const int chosen = ui::GetCurSel(ui::GetDlgItem(window(), id));
            if (chosen >= 0 && b_.move) b_.move(row.name.c_str(), chosen, nullptr, 2);
            return true;
        }
        if (part == 1 && code == ui::EN_KILLFOCUS && row.index.empty() && !(row.stepFlags & (1u << 20))) {
            const std::string text = ui::GetDlgItemText(window(), id);
            if (text == shown_[r]) return true; // nothing entered
            // The whole text, in the user's or the C form, finite and within a position's reach
            // (no hexadecimal, no 1e300); a refused text or a move that fails moves nothing, and the
            // row shows the position in force again.
            std::string message;
            const auto value = ui::ReadNumberField(text, -kMaxPosition, kMaxPosition, row.name, &message);
            if (!value) {
                ui::PromptService::messageBox(window(), "Enter a number for " + row.name + ".\n" + message,
                                              "Devices", 0);
                ui::SetDlgItemText(window(), id, shown_[r]);
                return true;
            }
            // A position past the motor's travel is refused here, before any move is asked: the
            // motor would refuse it only once the kernel queued it.
            if (std::string limits; !WithinTravel(row, *value, &limits)) {
                ui::PromptService::messageBox(
                    window(),
                    limits.empty() ? "The travel of " + row.name + " cannot be read: it is not moved."
                                   : "The position of " + row.name + " must lie between " + limits + " " +
                                         row.unit + ".",
                    "Devices", 0);
                ui::SetDlgItemText(window(), id, shown_[r]);
                return true;
            }
            if (b_.move) {
                // A move the controller declined on the operator's answer (a warning it asked) was
                // said already: it is not said again.
                int asked = 0;
                ui::PromptObserver previous;
                previous = ui::PromptService::setObserver([&](const ui::Prompt& p) {
                    ++asked;
                    if (previous) previous(p);
                });
                const HResult moved =
                    b_.move(row.name.c_str(), *value, row.viewUnit ? row.unit.c_str() : nullptr, 1);
                ui::PromptService::setObserver(previous);
                if (Failed(moved)) {
                    if (!asked)
                        ui::PromptService::messageBox(window(), "Could not move " + row.name + ".", "Devices",
                                                      0);
                    ui::SetDlgItemText(window(), id, shown_[r]);
                    return true;
                }
            }
            shown_[r] = text;
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    // The rows show the present positions (at most once a second unless forced), or the stored
    // set-up while it was changed.
    void Load(bool force) {
        const std::uint64_t now = os::MonotonicMilliseconds();
        if (!force && readAt_ && now - readAt_ < 1000) return;
        readAt_ = now;
        loading_ = true;
        QWidget* w = window();
        shown_.resize(rows_.size());
        const bool stored = b_.changed && b_.changed();
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const DeviceRow& row = rows_[r];
            const int id = kRowBase + kRowIds * static_cast<int>(r) + 1;
            QWidget* control = ui::GetDlgItem(w, id);
            if (control && control->hasFocus() && !force) continue; // being typed in
            double value = 0;
            std::int32_t index = -1;
            bool known = false;
            if (stored && b_.device && b_.position) {
                for (std::size_t i = 0; i < b_.device->size() && i < b_.position->size(); ++i)
                    if ((*b_.device)[i] == row.name) {
                        value = row.viewUnit && b_.posUnit && i < b_.posUnit->size() ? (*b_.posUnit)[i]
                                                                                     : (*b_.position)[i];
                        index = static_cast<std::int32_t>(std::lround((*b_.position)[i]));
                        known = true;
                    }
            }
            if (!known && b_.read) {
                std::uint32_t status = 0;
                const std::uint32_t flags = row.index.empty() ? 1u : 2u;
                double v = 0;
                std::int32_t channel = 0;
                known = b_.read(row.name.c_str(), flags, &v, &channel, nullptr, nullptr, &status) &&
                        !(status & 0x2);
                if (known && !row.index.empty()) index = static_cast<std::int32_t>(std::lround(v));
                if (known && row.viewUnit) {
                    const char* motorUnit = nullptr;
                    b_.read(row.name.c_str(), 1, &v, &channel, &motorUnit, nullptr, nullptr);
                    if (motorUnit) K()->ConvertUnit(&v, motorUnit, 1, 1, 0, 0, nullptr);
                }
                value = v;
            }
            if (!row.index.empty())
                ui::SetCurSel(
                    control,
                    known && index >= 0 && index < static_cast<std::int32_t>(row.index.size()) ? index : -1);
            else {
                shown_[r] = known ? Number(value) : "???";
                ui::SetDlgItemText(w, id, shown_[r]);
            }
        }
        loading_ = false;
    }

protected:
    bool OnInitDialog() override {
        const bool ok = ui::Dialog::OnInitDialog();
        ui::ShowWindow(ui::GetDlgItem(window(), kGo), false);
        Load(true);
        // The positions follow the motors while the page is shown.
        auto* timer = new QTimer(window());
        QObject::connect(timer, &QTimer::timeout, window(), [this] {
            if (window() && window()->isVisible()) Load(false);
        });
        timer->start(1000);
        return ok;
    }

private:
    PageBinding& b_;
    std::vector<std::string> shown_;
    std::uint64_t readAt_ = 0;
    bool loading_ = true;
};

} // namespace

struct Pages::Impl {
    PageBinding b;
    std::unique_ptr<AcqPage> acq, shortPage;
    std::unique_ptr<DevicesPage> devices;
    res::DialogTemplate acqT = AcquisitionTemplate(), shortT = ShortTemplate();
};

Pages::Pages(PageBinding binding) : impl_(std::make_unique<Impl>()) {
    impl_->b = std::move(binding);
}

Pages::~Pages() = default;

HResult Pages::Open(WindowHandle parent, std::int32_t kind, void** page) {
    if (page) *page = nullptr;
    QWidget* owner = ui::toWidget(parent);
    if (!owner || !PagesAvailable()) return kFail;
    if (kind >= 256 && kind < 512) {
        std::unique_ptr<DevicesPage>& d = impl_->devices;
        if (!d || !d->window()) {
            d = std::make_unique<DevicesPage>(impl_->b);
            if (!d->CreateChild(owner)) {
                d.reset();
                return kFail;
            }
        } else
            d->Load(false);
        ui::ShowWindow(d->window(), true);
        if (page) *page = ui::toHandle(d->window());
        return kOk;
    }
    const bool full = kind < 256;
    std::unique_ptr<AcqPage>& p = full ? impl_->acq : impl_->shortPage;
    if (!p || !p->window()) {
        p = std::make_unique<AcqPage>(full ? &impl_->acqT : &impl_->shortT, impl_->b, full);
        if (!p->CreateChild(owner)) {
            p.reset();
            return kFail;
        }
    }
    ui::ShowWindow(p->window(), true);
    if (page) *page = ui::toHandle(p->window());
    return kOk;
}

void Pages::Refresh() {
    for (AcqPage* p : {impl_->acq.get(), impl_->shortPage.get()})
        if (p && p->window()) p->Load();
    if (impl_->devices && impl_->devices->window()) impl_->devices->Load(true);
}

} // namespace qor::recorder
