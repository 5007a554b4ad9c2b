// The bottom-bar widgets: motor widgets, the grating and objective widget, the acquisition
// widget, and their dialog templates.
#include "widgets.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "objects.h"
#include "qor/os/text.h"
#include "qor/sdk/user_level.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::corvina {

namespace {

using namespace widget;

// Enter (key release) and focus loss of an edit, and the drop-down of a list. Enter counts only
// when its press reached the same edit: the release of a Return that answered a message box
// (the box took the press) enters nothing.
class KeyFilter : public QObject {
public:
    // A handler may be left empty: each is tested before its call, so a widget sets only the ones
    // it needs.
    std::function<void(int id)> enter, left, dropped;
    bool eventFilter(QObject* o, QEvent* e) override {
        // Nothing thrown by a handler leaves into the event loop.
        try {
            return Filter(o, e);
        } catch (...) {
            return false;
        }
    }

private:
    bool Filter(QObject* o, QEvent* e) {
        // Objects that are not widgets have no control id and are passed over.
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) return false;
        const int id = ui::GetDlgCtrlID(w);
        if (e->type() == QEvent::KeyRelease) {
            const auto* k = static_cast<QKeyEvent*>(e);
            // While the key is held down, repeated releases are ignored, so a long press enters
            // the value once, at the real release.
            if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !k->isAutoRepeat()) {
                const bool pressedHere = pressed_ == w;
                // Cleared before the handler runs, because the handler may open a message box that
                // sends further key events through this filter. The pointer is only compared,
                // never followed, so it does no harm if its widget has gone.
                pressed_ = nullptr;
                if (pressedHere && enter) enter(id);
            }
        } else if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                pressed_ = w;
                return true; // the dialog takes no Enter
            }
        } else if (e->type() == QEvent::FocusOut && left) {
            left(id);
        } else if (e->type() == QEvent::MouseButtonPress && dropped && qobject_cast<QComboBox*>(w)) {
            dropped(id);
        }
        // Apart from the press of Enter, events go on to the widget, so typing, focus changes and
        // the opening of the list work as usual.
        return false;
    }
    QWidget* pressed_ = nullptr; // the edit that saw the press of Enter, until its release
};

// Marks texts and selections the widget sets itself (no operator action).
struct Guard {
    // The former value is put back, not plain false, so guards can be nested:
    // GratingObjectiveWidget::Refresh holds one while FillGratings sets another, and the flag
    // stays set until Refresh is done.
    explicit Guard(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~Guard() { flag_ = old_; }
    bool& flag_;
    bool old_;
};

// Bitmap buttons never take the focus and are never the default button.
void PlainButtons(QWidget* dialog) {
    // With no focus policy a click on a button leaves the focus in the edit. Without autoDefault,
    // Enter in an edit cannot press a button that happens to be in the same dialog.
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

IHostKernel* WidgetsK() {
    return sdk::Kernel();
}

// What the kernel says about one motor, with defaults that count as "nothing known". The unit is
// never null after a successful Position, so it can be made into a string directly.
struct MotorPosition {
    double value = 0;
    const char* unit = "";
    std::int32_t index = 0;
    IQorController* controller = nullptr;
    std::int32_t channel = 0;
    std::uint32_t state = 0;
};

// Succeeds only if the kernel knows the motor and names the controller behind it; callers may then
// use p.controller without a test. After false the contents of `p` are not to be relied on.
bool Position(const std::string& motor, MotorPosition& p) {
    IQorObject* object = nullptr;
    if (Failed(WidgetsK()->GetMotorPosition(motor.c_str(), &p.value, &p.unit, &p.index, MOVE_KIND_VALUE,
                                            nullptr, &object, &p.channel, &p.state, 0, nullptr)) ||
        !object)
        return false;
    p.controller = static_cast<IQorController*>(object);
    if (!p.unit) p.unit = "";
    return true;
}

// Asks GetStep for the capability bits alone. A null controller gives 0 as well, so callers can
// pass on the result of a failed look-up.
std::uint32_t Caps(IQorController* c, std::int32_t channel) {
    std::uint32_t caps = 0;
    // Unread, the channel offers nothing beyond a plain move.
    if (c && Failed(c->GetStep(&channel, nullptr, nullptr, 1, nullptr, &caps))) return 0;
    return caps;
}

// A command the user gave a motor's controller from a widget: the kernel does not see it, so a
// refusal is told here. True when it was taken.
bool ControllerCommand(IQorController* c, std::int32_t channel, std::int32_t function,
                       const std::string& motor) {
    if (Succeeded(c->Calibrate(channel, 1, function))) return true;
    WidgetsK()->ReportError(nullptr, 0, "The command to %s was refused by its controller\n", motor, nullptr,
                            0);
    return false;
}

// Fills a position list; returns the number of plain entries (0 when the motor has more than
// 16 positions or none).
int FillList(QWidget* list, IQorController* c, std::int32_t channel, bool gratingMode) {
    ui::ResetContent(list);
    const char* unit = "";
    std::int32_t n = 0;
    // The count comes back through a Word that carries the address of `n`. A null controller or a
    // failed call leaves an empty list and 0.
    if (!c || Failed(c->GetInfo(channel, nullptr, &unit, nullptr, nullptr, 0, reinterpret_cast<Word>(&n))))
        return 0;
    if (n < 1) return 0;
    if (n > 16) return n; // too many to list: the list stays empty
    for (std::int32_t i = 0; i < n; ++i) {
        double v = 0;
        c->IndexToValue(channel, i, &v);
        // Written as "not above 0" so that a value that is no number ends the list too. Densities
        // 1800, 600, 0, 300 give two rows.
        if (gratingMode && !(v > 0)) {
            n = i;
            break;
        }
        // A row reads for instance "532 nm". If the controller has a name for the position, the
        // name replaces the whole text, unit included. Rows are added in index order, so a row
        // number is also a position index.
        std::string text = os::FormatG(v);
        if (unit && *unit) text += std::string(" ") + unit;
        const char* named = nullptr;
        if (Succeeded(c->IndexToString(channel, i, &named)) && named) text = named;
        ui::AddItem(list, text);
    }
    return n;
}

// A value by a stored display format: one conversion of a number ("%.2f", "%g" ...) among
// literal text; any other format is not used (the value shows as "%g").
std::string FormatValue(const std::string& format, double value) {
    // The format is a stored text that goes to a printf-style call with exactly one double, so
    // anything that would read another argument or another type has to be refused first. "%.2f nm"
    // with 1.5 passes and gives "1.50 nm"; "%s" or "%d" falls back to the plain number.
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // "%%" is a literal percent sign and takes no argument, so it is stepped over and not
        // counted.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ 0#", format[j]))
            ++j;
        std::size_t digits = 0;
        // At most two digits are taken for the width, and likewise for the precision. In "%123f"
        // the 3 is then found where the conversion letter should be, and the format is refused,
        // which bounds the length of the result.
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && digits < 2)
            ++j, ++digits;
        if (j < format.size() && format[j] == '.') {
            ++j;
            digits = 0;
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && digits < 2)
                ++j, ++digits;
        }
        // A '*' or a length modifier ends up here as well, since neither is one of the five
        // letters.
        if (j >= format.size() || !std::strchr("eEfgG", format[j])) return os::FormatG(value);
        ++conversions;
        i = j;
    }
    // No conversion would hide the value and two would read an argument that is not passed, so
    // exactly one is required.
    if (conversions != 1 || format.size() > 64) return os::FormatG(value);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    return os::Format(format.c_str(), value);
#pragma GCC diagnostic pop
}

// A unit as the widgets show it: "1/cm..." without its first two characters.
std::string ShownUnit(const std::string& unit, bool* super) {
    *super = unit.rfind("1/cm", 0) == 0;
    // "1/cm" becomes "cm", and `super` tells the caller to show the separate "-1" label above it.
    return *super ? unit.substr(2) : unit;
}

} // namespace

// The result selects the set of values in the commander: 0 when there is no spectrometer or it
// names no detector, 1 for "Main" in any case, 2 for every other name.
int ActiveDetectorIndex() {
    IQorObject* object = nullptr;
    if (Failed(WidgetsK()->LookupObject("Spectrometer", nullptr, nullptr, &object, nullptr, nullptr)) ||
        !object)
        return 0;
    const char* name = nullptr;
    if (Failed(static_cast<IQorSpectrometer*>(object)->GetDetector(nullptr, nullptr, nullptr, 0, &name)) ||
        !name)
        return 0;
    return os::IEquals(name, "Main") ? 1 : 2;
}

// ---- templates ------------------------------------------------------------------------------

namespace {
os::res::DialogControl WidgetsCtl(int id, os::res::ControlKind kind, std::string caption,
                                  os::res::DialogRect r, std::uint32_t style = 0) {
    os::res::DialogControl c;
    c.id = static_cast<std::uint32_t>(id);
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = r;
    // Each control starts visible; OnInitDialog of the widget then hides the ones that do not fit
    // the motor.
    c.style = style | os::res::WS_VISIBLE | os::res::WS_CHILD;
    return c;
}
} // namespace

std::vector<os::res::DialogTemplate> Templates() {
    using namespace os::res;
    using K = ControlKind;
    const int s = static_cast<int>(IDC_STATIC);
    std::vector<DialogTemplate> out;
    // One template serves every motor. The edit, the plain list and the editable list share the
    // place at 4, 28, and OnInitDialog leaves one of them showing. The numbers 9001, 9007 and 9008
    // are repeated in the widgets' constructors and must agree with them.
    DialogTemplate motor;
    motor.id = 9001;
    motor.width = 63;
    motor.height = 58;
    motor.style = WS_CHILD;
    motor.controls = {
        WidgetsCtl(kTitle, K::GroupBox, "", {1, 0, 61, 57}),
        WidgetsCtl(kPicture, K::Static, "", {4, 9, 16, 16}),
        WidgetsCtl(kEdit, K::Edit, "", {4, 28, 40, 12}, ES_AUTOHSCROLL),
        WidgetsCtl(kUnit, K::Static, "", {46, 30, 14, 8}),
        WidgetsCtl(kSuper, K::Static, "-1", {56, 27, 6, 6}),
        WidgetsCtl(kList, K::ComboBox, "", {4, 28, 56, 80}, CBS_DROPDOWNLIST | WS_VSCROLL),
        WidgetsCtl(kEditList, K::ComboBox, "", {4, 28, 56, 80}, CBS_DROPDOWN | WS_VSCROLL),
        WidgetsCtl(kZero, K::Button, "<", {4, 42, 12, 12}),
        WidgetsCtl(kMax, K::Button, ">", {17, 42, 12, 12}),
        WidgetsCtl(kInit, K::Button, "I", {30, 42, 12, 12}),
        WidgetsCtl(kSame, K::Button, "=", {22, 9, 12, 12}),
        WidgetsCtl(kListButton, K::Button, "L", {35, 9, 12, 12}),
        WidgetsCtl(kDevice, K::Button, "D", {48, 9, 12, 12}),
    };
    out.push_back(motor);
    // The grating picture and the grating button lie on the same spot; the capability bit 0x4000
    // decides which is shown.
    DialogTemplate grating;
    grating.id = 9007;
    grating.width = 72;
    grating.height = 58;
    grating.style = WS_CHILD;
    grating.controls = {
        WidgetsCtl(kGratingPicture, K::Static, "G", {2, 4, 12, 12}),
        WidgetsCtl(kGratingButton, K::Button, "G", {2, 4, 12, 12}),
        WidgetsCtl(kGratingList, K::ComboBox, "", {16, 4, 54, 80}, CBS_DROPDOWNLIST | WS_VSCROLL),
        WidgetsCtl(kObjectivePicture, K::Static, "O", {2, 22, 12, 12}),
        WidgetsCtl(kObjectiveList, K::ComboBox, "", {16, 22, 54, 80}, CBS_DROPDOWNLIST | WS_VSCROLL),
        WidgetsCtl(kNamePicture, K::Static, "N", {2, 40, 12, 12}),
        WidgetsCtl(kDataName, K::Edit, "", {16, 40, 54, 12}, ES_AUTOHSCROLL),
    };
    out.push_back(grating);
    DialogTemplate acq;
    acq.id = 9008;
    acq.width = 61;
    acq.height = 58;
    acq.style = WS_CHILD;
    acq.controls = {
        WidgetsCtl(s, K::GroupBox, "Acquisition", {1, 0, 59, 57}),
        WidgetsCtl(9014, K::Static, "RTD", {4, 10, 15, 10}),
        WidgetsCtl(kRtd, K::Edit, "", {20, 10, 37, 12}, ES_AUTOHSCROLL),
        WidgetsCtl(9015, K::Static, "Exp", {4, 25, 14, 10}),
        WidgetsCtl(kExpo, K::Edit, "", {20, 25, 37, 12}, ES_AUTOHSCROLL),
        WidgetsCtl(9016, K::Static, "Acc", {4, 40, 14, 10}),
        WidgetsCtl(kAccNumber, K::Edit, "", {20, 40, 37, 12}, ES_AUTOHSCROLL),
    };
    out.push_back(acq);
    return out;
}

// ---- motor widget ---------------------------------------------------------------------------

MotorWidget::MotorWidget(CorvinaCommander* commander, int slot, std::string motor, std::string title,
                         bool viewUnit)
    : ui::Dialog(sdk::ThisModule(), 9001, nullptr), commander_(commander), slot_(slot),
      motor_(std::move(motor)), title_(std::move(title)), viewUnit_(viewUnit) {}

// The window is destroyed here, while the object is still a whole MotorWidget, so that its own
// OnDestroy can run and sign it off at the commander.
MotorWidget::~MotorWidget() {
    if (window()) DestroyWindow();
}

void MotorWidget::OnDestroy() {
    if (commander_) commander_->WidgetGone(this);
    // From here on the widget has no commander, which is why the other methods test the pointer
    // before they ask for a refresh.
    commander_ = nullptr;
}

// Looks the motor up anew at each call and keeps no controller pointer between calls. On false the
// two outputs are left untouched, so callers set them to null and 0 beforehand.
bool MotorWidget::Channel(IQorController** controller, std::int32_t* channel) const {
    MotorPosition p;
    if (!Position(motor_, p)) return false;
    *controller = p.controller;
    *channel = p.channel;
    return true;
}

// Bit 0x40000 means that the entries can be edited, as for the laser lines. OnInitDialog hides
// whichever of the two lists is not chosen here.
QWidget* MotorWidget::ActiveList() const {
    return GetDlgItem((caps_ & 0x40000) ? kEditList : kList);
}

bool MotorWidget::OnInitDialog() {
    PlainButtons(window());
    IQorController* c = nullptr;
    std::int32_t channel = 0;
    // A failed look-up is not an error: the controller stays null, the capabilities are then 0,
    // the list is empty, and the widget comes up with a plain edit.
    Channel(&c, &channel);
    caps_ = Caps(c, channel);
    capsShown_ = true;
    QWidget* list = ActiveList();
    ui::ShowWindow(GetDlgItem((caps_ & 0x40000) ? kList : kEditList), false);
    // Adding rows can make the list announce a selection. The flag marks it as the widget's own,
    // so that Command does not turn it into a move.
    updating_ = true;
    const int n = FillList(list, c, channel, false);
    updating_ = false;
    noList_ = n == 0;
    if (n > 0) {
        ui::ShowWindow(GetDlgItem(kEdit), false);
        ui::ShowWindow(GetDlgItem(kUnit), false);
    } else {
        ui::ShowWindow(list, false);
    }
    // Has to come after noList_ is set, since the arrow buttons depend on it.
    ShowButtons(caps_);
    if (c) {
        const char* title = nullptr;
        if (Succeeded(c->GetValue(channel, 6, reinterpret_cast<Word>(&title), 0)) && title && *title)
            title_ = title;
    }
    // Kept apart from the shown title, because Refresh may add a suffix to it or replace the
    // caption; it also names the field in messages about a bad number.
    baseTitle_ = title_;
    ui::SetWindowText(GetDlgItem(kTitle), title_);
    ui::ShowWindow(GetDlgItem(kSuper), false);
    auto filter = std::make_unique<KeyFilter>();
    filter->enter = [this](int id) {
        if (id == kEdit) Enter();
    };
    filter->left = [this](int id) {
        if (id == kEdit) EditLeft();
    };
    filter->dropped = [this](int id) {
        if (id == kEditList) DroppedDown();
    };
    // The filter watches both edits and tells them apart by id. It is handed to filter_ so that it
    // lives on after this method.
    GetDlgItem(kEdit)->installEventFilter(filter.get());
    GetDlgItem(kEditList)->installEventFilter(filter.get());
    filter_ = std::move(filter);
    WidgetsK()->AddToolTips(ui::toHandle(window()), 3200, nullptr, 0);
    return true;
}

// "<" and ">" need a motor without a list, with neither of the two lowest bits, and with bit
// 0x100; ">" needs 0x200 too. With 0x700 and no list, "<", ">" and "I" appear.
void MotorWidget::ShowButtons(std::uint32_t caps) {
    const bool arrows = !(caps & 0x3) && noList_ && (caps & 0x100);
    ui::ShowWindow(GetDlgItem(kZero), arrows);
    ui::ShowWindow(GetDlgItem(kMax), arrows && (caps & 0x200));
    ui::ShowWindow(GetDlgItem(kInit), (caps & 0x400) != 0);
    const bool coupled = (caps & 0x3000) != 0;
    ui::ShowWindow(GetDlgItem(kSame), coupled);
    // Bit 0x1000 means coupled and shows "="; with 0x2000 alone the button shows "#". Command
    // derives from this number which of the two coupling functions a click sends.
    coupling_ = (caps & 0x1000) ? 0 : 1;
    ui::SetWindowText(GetDlgItem(kSame), coupling_ == 0 ? "=" : "#");
    ui::ShowWindow(GetDlgItem(kListButton), (caps & 0x4000) != 0);
    ui::ShowWindow(GetDlgItem(kDevice), (caps & 0x8000) != 0);
}

// Reads the edit only when the motor has no list. Nothing is written in the other direction, as
// Refresh sets the texts. The number goes to typed_, where Enter picks it up after UpdateData has
// succeeded.
void MotorWidget::DoDataExchange(ui::DataExchange& dx) {
    // The position edit must hold a number, read whole: "0,75" is no slit of 0.
    if (dx.saving() && noList_) dx.Number(kEdit, typed_, -kMaxPosition, kMaxPosition, baseTitle_);
}

// Enter in the position edit moves the motor to the whole text typed. A text that is refused
// (no number, or a position the motor does not take) moves nothing: after its message the edit
// shows the position in force again.
void MotorWidget::Enter() {
    // The level is asked at the moment of the action: a log-in may have come since the last refresh.
    if (!sdk::UserMayOperateInstrument()) return;
    if (!UpdateData(true)) {
        // Marks the edit as free to be overwritten. Without this Refresh would take the focused
        // edit for one being typed in and leave the refused text standing.
        editChanged_ = true;
        if (commander_) commander_->RefreshSoon();
        return;
    }
    double x = typed_;
    const char* unit = nullptr;
    // The typed number counts in the unit on display. A widget that does not follow the view unit
    // passes null and gives no unit for the move.
    if (viewUnit_) WidgetsK()->GetViewUnit(&unit, nullptr);
    // The move may open a message box, which takes the focus from the edit. The flag tells
    // EditLeft that this is no operator leaving the field.
    busy_ = true;
    if (motor_ == "Spectro") {
        IQorObject* response = nullptr;
        std::uint32_t* mode = nullptr;
        if (Succeeded(WidgetsK()->LookupObject("Corrector.Response", nullptr, nullptr, &response, nullptr,
                                               nullptr)) &&
            response &&
            Succeeded(WidgetsK()->GetParam(response, "Mode", &mode, PARAM_UINT32, nullptr, nullptr, 0)) &&
            mode && (*mode & 1)) {
            double nm = x;
            // The typed value is compared in nm, and the limit is converted back to the unit of
            // the move. With nm on display and no manual drive, 1200 becomes 1050 and 800 stays as
            // it is.
            if (unit && *unit) WidgetsK()->ConvertUnit(&nm, unit, 1, 1, 0, 0, "nm");
            IQorController* c = nullptr;
            std::int32_t channel = 0;
            // The response correction is known up to 1050 nm only, unless the drive is manual.
            if (nm > 1050 && Channel(&c, &channel) && !(Caps(c, channel) & 0x1)) {
                x = 1050;
                if (unit && *unit) WidgetsK()->ConvertUnit(&x, "nm", 1, 1, 0, 0, unit);
            }
        }
    }
    QWidget* edit = GetDlgItem(kEdit);
    // After a failed move the focus goes back to the edit so that another value can be typed at
    // once.
    if (Failed(WidgetsK()->MoveMotor(motor_.c_str(), x, unit, 0x881, 0))) ui::SetFocus(edit);
    editChanged_ = true;
    busy_ = false;
    if (commander_) commander_->RefreshSoon();
}

// Leaving the edit without Enter gives the typed text up: the next refresh writes the motor's
// position over it.
void MotorWidget::EditLeft() {
    if (!busy_) editChanged_ = true;
}

bool MotorWidget::OnCommand(int id, int code) {
    // An exception ends here and the command counts as handled, so it does not travel on through
    // the event loop.
    try {
        return Command(id, code);
    } catch (...) {
        return true;
    }
}

// The order of the tests matters: the lists' messages come first, other non-click messages go to
// the base class, and only then are the operator's level and the motor looked up for the buttons.
// Each button becomes one function number for the controller.
bool MotorWidget::Command(int id, int code) {
    IQorController* c = nullptr;
    std::int32_t channel = 0;
    if ((id == kList || id == kEditList) && code == ui::CBN_SELCHANGE) {
        if (updating_) return true; // the widget's own selection
        Select(ui::GetCurSel(GetDlgItem(id)));
        return true;
    }
    if (id == kEditList && code == ui::CBN_EDITCHANGE && !updating_) {
        auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id));
        if (combo) Typed(combo->currentText().toStdString());
        return true;
    }
    if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
    // Taken and ignored, because the base dialog could otherwise close a widget that is a fixed
    // part of the bar.
    if (id == ui::IDOK || id == ui::IDCANCEL) return true;
    if (!sdk::UserMayOperateInstrument()) return true;
    if (!Channel(&c, &channel)) return true;
    // The three commands that drive the motor to a reference or an end are entered in the history
    // before they are sent.
    auto history = [&](const char* operation) {
        WidgetsK()->AddHistory(nullptr, nullptr, operation, motor_.c_str(), 0x12, nullptr, nullptr, nullptr,
                               0);
    };
    switch (id) {
    case kZero:
        history("Zero pos");
        ControllerCommand(c, channel, 1, motor_);
        break;
    case kMax:
        history("Max pos");
        ControllerCommand(c, channel, 2, motor_);
        break;
    case kInit:
        history("Init");
        ControllerCommand(c, channel, 0, motor_);
        break;
    case kListButton:
        ControllerCommand(c, channel, 6, motor_);
        // The button may change which value is in force, so the next refresh is made to rewrite
        // the edit even if it has the focus.
        editChanged_ = true;
        break;
    case kSame:
        // The button shows the present state, and a click asks for the other one: "=" (0) sends 5
        // and turns to "#", "#" (1) sends 4 and turns to "=".
        ControllerCommand(c, channel, coupling_ == 1 ? 4 : 5, motor_);
        coupling_ = 1 - coupling_;
        ui::SetWindowText(GetDlgItem(kSame), coupling_ == 0 ? "=" : "#");
        // The new sign is only assumed. Clearing the flag makes the next refresh read the
        // capabilities again, which corrects the sign if the controller refused.
        capsShown_ = false;
        break;
    case kDevice:
        ControllerCommand(c, channel, 11, motor_);
        break;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
    if (commander_) commander_->RefreshSoon();
    return true;
}

// A row number is passed as the target because rows and position indexes are the same. A negative
// one means that nothing is selected and is ignored.
void MotorWidget::Select(int a) {
    if (a < 0) return;
    // Refused or not, the list shows the motor's position again at the next refresh.
    if (sdk::UserMayOperateInstrument())
        Unheeded(WidgetsK(), WidgetsK()->MoveMotor(motor_.c_str(), a, nullptr, 0xC2, 0),
                 "the user's move, told by the kernel");
    // Forces the selection to be set again even if the motor's value has not changed, as after a
    // refused move.
    listChanged_ = true;
    if (commander_) commander_->RefreshSoon();
}

// The laser list: a typed line value (100..2000) replaces the value of the current position.
void MotorWidget::Typed(const std::string& text) {
    if (!sdk::UserMayOperateInstrument()) return;
    MotorPosition p;
    if (!Position(motor_, p)) return;
    std::vector<double>* values = nullptr;
    std::vector<std::string>* names = nullptr;
    // Both arrays are needed before anything is changed, since the value and its name have to be
    // stored together. The pointers lead to the controller's own lists, so the assignments below
    // take effect there directly.
    if (Failed(WidgetsK()->GetParam(p.controller, "Value", &values, PARAM_DOUBLE | PARAM_ARRAY, nullptr,
                                    nullptr, 0)) ||
        Failed(WidgetsK()->GetParam(p.controller, "Name", &names, PARAM_STRING | PARAM_ARRAY, nullptr,
                                    nullptr, 0)) ||
        !values || !names)
        return;
    // A line value is taken only when the whole text is one, with or without its unit "nm" (no
    // message: the entry is still being typed).
    std::string number = os::Trim(text);
    if (number.size() > 2 && os::IEquals(number.substr(number.size() - 2), "nm"))
        number = number.substr(0, number.size() - 2);
    const auto typed = ui::ReadNumberField(number, 100, 2000, baseTitle_);
    // The limits themselves are excluded. While "1064" is typed, "1" and "10" are ignored, "106"
    // is stored for a moment, and the full number then replaces it.
    if (!typed || !(*typed > 100 && *typed < 2000)) return;
    const double v = *typed;
    // The value goes to the position the motor is at now. The name list may be shorter than the
    // value list and is lengthened as needed.
    if (p.index < 0 || static_cast<std::size_t>(p.index) >= values->size()) return;
    (*values)[static_cast<std::size_t>(p.index)] = v;
    if (names->size() <= static_cast<std::size_t>(p.index))
        names->resize(static_cast<std::size_t>(p.index) + 1);
    (*names)[static_cast<std::size_t>(p.index)] = text;
    // The row in the list is not changed yet, as that would disturb the typing. DroppedDown does
    // it when the list is opened.
    typedIndex_ = p.index;
    typedText_ = text;
}

// Called on the mouse press, before the list opens, so the operator already sees the typed text in
// its row. The row is deleted and inserted at the same index to keep rows and positions in step.
void MotorWidget::DroppedDown() {
    if (typedIndex_ < 0) return;
    QWidget* list = GetDlgItem(kEditList);
    updating_ = true;
    if (typedIndex_ < ui::GetItemCount(list)) {
        ui::DeleteItem(list, typedIndex_);
        ui::InsertItem(list, typedIndex_, typedText_);
    }
    updating_ = false;
    typedIndex_ = -1;
}

void MotorWidget::Refresh(bool viewUnitChanged, const std::string& viewUnit) {
    if (!window()) return;
    IQorController* c = nullptr;
    std::int32_t channel = 0;
    // The pre-monochromator can change its title suffix and its buttons while running, so they are
    // looked at on each refresh, even when the value below is left alone.
    if (motor_ == "Premono" && Channel(&c, &channel)) {
        const std::uint32_t caps = Caps(c, channel);
        const char* suffix = nullptr;
        if (Succeeded(c->GetValue(channel, 7, reinterpret_cast<Word>(&suffix), 0)) && suffix &&
            lastSuffix_ != suffix) {
            lastSuffix_ = suffix;
            ui::SetWindowText(GetDlgItem(kTitle), baseTitle_ + " " + lastSuffix_);
        }
        // Has to happen before caps_ takes the new bits further down, because the difference is
        // what shows that the buttons need changing.
        if (caps != caps_) ShowButtons(caps);
    }
    MotorPosition p;
    const bool known = Position(motor_, p) && !(p.state & 2);
    double value = p.value;
    std::string unit = p.unit;
    // Converts only when the units really differ; a difference in upper and lower case is none. If
    // the position is unknown, the view unit is still shown beside the question marks.
    if (known && viewUnit_ && !viewUnit.empty() && !os::IEquals(unit, viewUnit)) {
        WidgetsK()->ConvertUnit(&value, p.unit, 1, 1, 0, 0, viewUnit.c_str());
        unit = viewUnit;
    } else if (viewUnit_ && !viewUnit.empty()) {
        unit = viewUnit;
    }
    const std::uint32_t caps = p.controller ? Caps(p.controller, p.channel) : 0;
    double listValue = lastListValue_;
    std::string listText;
    // Such a motor has a companion whose name ends in "List", so "Slit" would have "SlitList". Its
    // text becomes the title, and a change of its value alone is enough for a redraw.
    if (caps & 0x10000) {
        MotorPosition lp;
        const char* text = nullptr;
        IQorObject* o = nullptr;
        const std::string name = motor_ + "List";
        if (Succeeded(WidgetsK()->GetMotorPosition(name.c_str(), &lp.value, nullptr, nullptr, MOVE_KIND_VALUE,
                                                   &text, &o, nullptr, nullptr, 0, nullptr))) {
            listValue = lp.value;
            listText = text ? text : "";
        }
    }
    QWidget* edit = GetDlgItem(kEdit);
    const bool editing = edit && edit->hasFocus() && !editChanged_;
    // Somebody is typing: the focus is in the edit and no action has released it. Nothing is
    // recorded as shown either, so the change is still noticed at a later refresh.
    if (editing) return;
    if (!(viewUnitChanged || value != lastValue_ || !shown_ || editChanged_ || listChanged_ ||
          caps != caps_ || !capsShown_ || listValue != lastListValue_))
        return;
    // Here only the coupling sign follows the new bits; it also covers the click on the coupling
    // button, which clears capsShown_ for this purpose.
    if (caps != caps_ || !capsShown_) {
        coupling_ = (caps & 0x1000) ? 0 : 1;
        ui::SetWindowText(GetDlgItem(kSame), coupling_ == 0 ? "=" : "#");
        caps_ = caps;
        capsShown_ = true;
    }
    std::string text = "???";
    if (known) {
        const char* format = nullptr;
        // The controller may supply a format of its own for the display; the general one stands in
        // when there is none.
        text = os::FormatG(value);
        if (p.controller &&
            Succeeded(p.controller->GetValue(p.channel, 5, reinterpret_cast<Word>(&format), 0)) && format &&
            *format)
            text = FormatValue(format, value);
    }
    shown_ = true;
    // A move entered in the edit is followed until the drive has arrived, though the edit
    // keeps the focus.
    editChanged_ = editChanged_ && known && (p.state & CTRL_STATUS_MOVING) != 0;
    listChanged_ = false;
    lastValue_ = value;
    lastListValue_ = listValue;
    text_ = text;
    ui::SetWindowText(edit, text);
    // The selection follows the motor here, and without the flag it would come back through
    // Command as an order to move.
    updating_ = true;
    if (known && !noList_) ui::SetCurSel(ActiveList(), p.index);
    updating_ = false;
    bool super = false;
    ui::SetWindowText(GetDlgItem(kUnit), ShownUnit(unit, &super));
    // The "-1" belongs to the unit label, which is hidden when a list is shown, since the rows
    // carry the unit themselves.
    ui::ShowWindow(GetDlgItem(kSuper), super && noList_);
    if ((caps & 0x10000) && !listText.empty()) ui::SetWindowText(GetDlgItem(kTitle), listText);
}

// ---- grating and objective widget ------------------------------------------------------------

GratingObjectiveWidget::GratingObjectiveWidget(CorvinaCommander* commander)
    : ui::Dialog(sdk::ThisModule(), 9007, nullptr), commander_(commander) {}

// As with the motor widget, the window goes while the object is still whole, so that OnDestroy can
// tell the commander.
GratingObjectiveWidget::~GratingObjectiveWidget() {
    if (window()) DestroyWindow();
}

void GratingObjectiveWidget::OnDestroy() {
    if (commander_) commander_->WidgetGone(this);
    commander_ = nullptr;
}

bool GratingObjectiveWidget::OnInitDialog() {
    PlainButtons(window());
    MotorPosition g, o;
    if (Position("Grating", g)) {
        // The mode entries are added only for an existing grating motor. Without one the picture
        // stays visible and the button is hidden.
        FillGratings();
        const bool button = (Caps(g.controller, g.channel) & 0x4000) != 0;
        ui::ShowWindow(GetDlgItem(kGratingPicture), !button);
        ui::ShowWindow(GetDlgItem(kGratingButton), button);
    } else {
        ui::ShowWindow(GetDlgItem(kGratingButton), false);
    }
    if (Position("Objective", o)) {
        // Filling the list may select a row; the guard keeps Command from moving the objective
        // because of it.
        const Guard guard(updating_);
        FillList(GetDlgItem(kObjectiveList), o.controller, o.channel, false);
    }
    auto filter = std::make_unique<KeyFilter>();
    // The data name is stored on Enter as well as on leaving the field, so a typed name is not
    // lost by clicking elsewhere.
    filter->enter = [this](int id) {
        if (id == kDataName) UpdateData(true);
    };
    filter->left = [this](int id) {
        if (id == kDataName) UpdateData(true);
    };
    GetDlgItem(kDataName)->installEventFilter(filter.get());
    filter_ = std::move(filter);
    WidgetsK()->AddToolTips(ui::toHandle(window()), 3000, nullptr, 0);
    return ui::Dialog::OnInitDialog();
}

// The grating list: the plain gratings, then an entry for each grating mode another grating
// could be mounted in ("A->1800 ...").
void GratingObjectiveWidget::FillGratings() {
    const Guard guard(updating_);
    QWidget* list = GetDlgItem(kGratingList);
    MotorPosition g;
    modes_.clear();
    if (!Position("Grating", g)) {
        plain_ = 0;
        return;
    }
    // The number of plain rows is also the border in the list: rows from plain_ on are mode
    // entries, and row r among them belongs to modes_[r - plain_].
    plain_ = FillList(list, g.controller, g.channel, true);
    IQorObject* spectrometer = nullptr;
    std::uint32_t *sel = nullptr, *mode = nullptr;
    std::string* suff = nullptr;
    std::int32_t selN = 0, modeN = 0, suffN = 0;
    // The mode array needs three elements: a bit mask of the available modes first, then the
    // mounted mode of place A and of place B. If anything is missing, the list stays with its
    // plain rows.
    if (Failed(WidgetsK()->LookupObject("Spectrometer", nullptr, nullptr, &spectrometer, nullptr, nullptr)) ||
        !spectrometer ||
        Failed(WidgetsK()->GetParam(spectrometer, "SelGrating", &sel, PARAM_UINT32, nullptr, &selN, 0)) ||
        Failed(WidgetsK()->GetParam(spectrometer, "ModeGrating", &mode, PARAM_UINT32, nullptr, &modeN, 0)) ||
        !sel || !mode || modeN < 3)
        return;
    // The suffixes are an extra: without them the entries are still made, only shorter.
    if (Failed(WidgetsK()->GetParam(spectrometer, "SuffGrating", &suff, PARAM_STRING, nullptr, &suffN, 0)))
        suff = nullptr;
    const std::vector<std::string>& show = commander_->GrShow();
    for (int s = 0; s < 2; ++s) {
        for (int m = 0; m <= 4; ++m) {
            // A mounted mode is not offered as a change. Mode 0 needs no bit in the mask; higher
            // ones do.
            if (static_cast<std::uint32_t>(m) == mode[1 + s]) continue;
            if (m > 0 && !(mode[0] & (1u << (s + 2 * m)))) continue;
            // Two places per mode: place B in mode 2 has index 1 + 4 = 5, its mask bit is 0x20,
            // and its entry starts with "B->" and the number at index 5.
            const int at = s + 2 * m;
            if (at >= selN) continue;
            std::string text = os::Format("%c->%i", 'A' + s, static_cast<int>(sel[at]));
            if (static_cast<int>(show.size()) > at) text += " " + show[static_cast<std::size_t>(at)];
            if (suff && at < suffN && !suff[at].empty()) text += " " + suff[at];
            ui::AddItem(list, text);
            // Must be added together with the row, or later entries would be matched with the
            // wrong mode.
            modes_.push_back(m);
            // Finds the extra text for the plain row. With place A in mode 1, mode 0 is offered
            // and `other` is 2, the index of mode 1 for place A, so the mounted grating's own text
            // is appended.
            const int other = 2 + s - 2 * m;
            if (m <= 1 && other >= 0 && static_cast<int>(show.size()) > other && s < plain_) {
                const std::string plain =
                    ui::GetItemText(list, s) + " " + show[static_cast<std::size_t>(other)];
                ui::DeleteItem(list, s);
                ui::InsertItem(list, s, plain);
            }
        }
    }
    const int n = ui::GetItemCount(list);
    if (n == 2 && ui::GetItemText(list, 0) == ui::GetItemText(list, 1)) ui::DeleteItem(list, 1);
}

// The name belongs to the detector active at this moment. Other parts are notified only after a
// name has been read from the field, not when it is merely shown.
void GratingObjectiveWidget::DoDataExchange(ui::DataExchange& dx) {
    const int d = ActiveDetectorIndex();
    dx.Text(kDataName, commander_->DataName(d));
    if (dx.saving() && !dx.failed()) WidgetsK()->NotifyParamsChanged(commander_, 0, 0);
}

bool GratingObjectiveWidget::OnCommand(int id, int code) {
    try {
        return Command(id, code);
    } catch (...) {
        return true;
    }
}

bool GratingObjectiveWidget::Command(int id, int code) {
    // Comes before the check of the operator's level, so that a selection made by the widget
    // itself is never treated as a refused action.
    if ((id == kGratingList || id == kObjectiveList) && code == ui::CBN_SELCHANGE && updating_) return true;
    const bool acts = ((id == kGratingList || id == kObjectiveList) && code == ui::CBN_SELCHANGE) ||
                      (id == kGratingButton && code == ui::BN_CLICKED);
    if (acts && !sdk::UserMayOperateInstrument()) {
        // Refused: the lists show the positions again at the next refresh.
        selChanged_[0] = selChanged_[1] = true;
        if (commander_) commander_->RefreshSoon();
        return true;
    }
    if (id == kGratingList && code == ui::CBN_SELCHANGE) {
        Select(ui::GetCurSel(GetDlgItem(id)));
        return true;
    }
    if (id == kObjectiveList && code == ui::CBN_SELCHANGE) {
        Unheeded(WidgetsK(),
                 WidgetsK()->MoveMotor("Objective", ui::GetCurSel(GetDlgItem(id)), nullptr, 0xC2, 0),
                 "the user's move, told by the kernel");
        selChanged_[1] = true;
        if (commander_) commander_->RefreshSoon();
        return true;
    }
    if (id == kGratingButton && code == ui::BN_CLICKED) {
        MotorPosition g;
        if (Position("Grating", g)) ControllerCommand(g.controller, g.channel, 6, "Grating");
        // The controller may have changed its list, so the next refresh fills the rows anew before
        // it selects one.
        rebuild = true;
        return true;
    }
    if (id == ui::IDOK || id == ui::IDCANCEL) return true;
    return ui::Dialog::OnCommand(id, code);
}

// A row below plain_ moves the grating motor. A row from plain_ on records that the operator has
// exchanged a grating by hand, which moves nothing.
void GratingObjectiveWidget::Select(int a) {
    if (a < 0) return;
    QWidget* list = GetDlgItem(kGratingList);
    if (a >= plain_) {
        // A grating-change entry: "X->N ..."; every index is checked before use.
        const std::string entry = ui::GetItemText(list, a);
        const std::size_t k = static_cast<std::size_t>(a - plain_);
        if (entry.size() < 4 || k >= modes_.size()) return;
        // In "A->1800 g/mm" the first character gives the place, 0 for A, and the text from the
        // fourth on is the new grating.
        const int s = entry[0] - 'A';
        if (s < 0 || s > 1 || s >= plain_) return;
        const std::string newText = entry.substr(3);
        const std::string oldText = ui::GetItemText(list, s);
        const std::string question = "Please replace grating " + oldText + " by the " + newText;
        // On anything but OK the selection goes back to the plain row of the same place, and no
        // list or parameter is touched.
        if (ui::PromptService::messageBox(nullptr, question, "", ui::MB_OKCANCEL) != ui::IDOK) {
            const Guard guard(updating_);
            ui::SetCurSel(list, s);
            return;
        }
        // The entry's density, its first word ("1800 g/mm"); an entry without one gives 0.
        const double n = os::ParseDouble(newText.substr(0, newText.find(' '))).value_or(0.0);
        const Guard guard(updating_);
        // Each row is replaced at its own index, so `a` still points to the right entry. With
        // "1200" in row 0 and "A->1800" in row 2, row 0 becomes "1800" and row 2 "A->1200", ready
        // for the change back.
        ui::DeleteItem(list, s);
        ui::InsertItem(list, s, newText);
        ui::DeleteItem(list, a);
        ui::InsertItem(list, a, os::Format("%c->%s", entry[0], oldText.c_str()));
        MotorPosition g;
        if (Position("Grating", g)) {
            std::vector<double>* values = nullptr;
            if (Succeeded(WidgetsK()->GetParam(g.controller, "Value", &values, PARAM_DOUBLE | PARAM_ARRAY,
                                               nullptr, nullptr, 0)) &&
                values) {
                // The controller's positions and the spectrometer's grating list both keep the
                // density, so both get the new one, and a list that is too short is lengthened
                // first.
                if (values->size() < static_cast<std::size_t>(s) + 1)
                    values->resize(static_cast<std::size_t>(s) + 1);
                (*values)[static_cast<std::size_t>(s)] = n;
            }
        }
        IQorObject* spectrometer = nullptr;
        if (Succeeded(WidgetsK()->LookupObject("Spectrometer", nullptr, nullptr, &spectrometer, nullptr,
                                               nullptr)) &&
            spectrometer) {
            std::vector<double>* gratings = nullptr;
            if (Succeeded(WidgetsK()->GetParam(spectrometer, "Grating", &gratings, PARAM_DOUBLE | PARAM_ARRAY,
                                               nullptr, nullptr, 0)) &&
                gratings) {
                if (gratings->size() < static_cast<std::size_t>(s) + 1)
                    gratings->resize(static_cast<std::size_t>(s) + 1);
                (*gratings)[static_cast<std::size_t>(s)] = n;
            }
            std::uint32_t* mode = nullptr;
            std::int32_t modeN = 0;
            if (Succeeded(WidgetsK()->GetParam(spectrometer, "ModeGrating", &mode, PARAM_UINT32, nullptr,
                                               &modeN, 0)) &&
                mode && modeN > 1 + s) {
                // The entry now offers the mode that was mounted.
                const std::uint32_t mounted = mode[1 + s];
                // Offered and mounted mode change places. With mode 0 mounted and 1 offered, the
                // spectrometer then holds 1 and the entry stands for 0, matching the text just put
                // into its row.
                mode[1 + s] = static_cast<std::uint32_t>(modes_[k]);
                modes_[k] = static_cast<int>(mounted);
            }
        }
        ui::SetCurSel(list, s);
        return;
    }
    // A plain grating: move, then re-reference the spectrograph and return to its value.
    MotorPosition spectro;
    // The spectrograph's position is read before the grating moves, because it is the value to
    // return to afterwards.
    const bool haveSpectro = Position("Spectro", spectro);
    if (haveSpectro && !(Caps(spectro.controller, spectro.channel) & 0x2000000)) rereference_ = false;
    if (!haveSpectro) rereference_ = false;
    // A grating that did not arrive (the kernel has told the user) is caught by the index below.
    Unheeded(WidgetsK(), WidgetsK()->MoveMotor("Grating", a, nullptr, 0xC2, 0),
             "the user's move, told by the kernel");
    MotorPosition g;
    // Re-referencing needs all of it: the wish for it, a grating that really stands at the chosen
    // index, and a spectrograph that accepts function 10. If one is missing, the spectrograph is
    // not moved.
    if (rereference_ && Position("Grating", g) && g.index == a && haveSpectro &&
        ControllerCommand(spectro.controller, spectro.channel, 10, "Spectro"))
        Unheeded(WidgetsK(), WidgetsK()->MoveMotor("Spectro", spectro.value, spectro.unit, 1, 0),
                 "the spectrograph's return, told by the kernel");
    selChanged_[0] = true;
    if (commander_) commander_->RefreshSoon();
}

void GratingObjectiveWidget::Refresh() {
    if (!window()) return;
    const Guard guard(updating_);
    MotorPosition g, o;
    // The selection is also set when only selChanged_ is raised: after a refused move the value is
    // the old one, but the list still shows the operator's choice.
    if (Position("Grating", g) && (rebuild || g.value != last_[0] || !shown_[0] || selChanged_[0])) {
        const std::uint32_t caps = Caps(g.controller, g.channel);
        // Refilling empties the list, so it has to come before the selection is set.
        if (rebuild) FillGratings();
        rebuild = false;
        last_[0] = g.value;
        shown_[0] = true;
        ui::SetCurSel(GetDlgItem(kGratingList), g.index);
        selChanged_[0] = false;
        ui::ShowWindow(GetDlgItem(kGratingPicture), !(caps & 0x4000));
        ui::ShowWindow(GetDlgItem(kGratingButton), (caps & 0x4000) != 0);
    }
    if (Position("Objective", o) && (o.value != last_[1] || !shown_[1] || selChanged_[1])) {
        last_[1] = o.value;
        shown_[1] = true;
        ui::SetCurSel(GetDlgItem(kObjectiveList), o.index);
        selChanged_[1] = false;
    }
}

void GratingObjectiveWidget::Allow(bool allowed) {
    // The grating button is not disabled here; Command itself refuses its click when the
    // operator's level is too low.
    if (!window()) return;
    ui::EnableWindow(GetDlgItem(kGratingList), allowed);
    ui::EnableWindow(GetDlgItem(kObjectiveList), allowed);
}

// ---- acquisition widget -----------------------------------------------------------------------

AcquisitionWidget::AcquisitionWidget(CorvinaCommander* commander)
    : ui::Dialog(sdk::ThisModule(), 9008, nullptr), commander_(commander) {}

AcquisitionWidget::~AcquisitionWidget() {
    if (window()) DestroyWindow();
}

void AcquisitionWidget::OnDestroy() {
    if (commander_) commander_->WidgetGone(this);
    commander_ = nullptr;
}

void AcquisitionWidget::TakeFields() {
    // A refused value may open a message, which takes the focus from the edit and would call this
    // again through the filter. The flag ends the inner call, so the operator sees one message.
    if (taking_) return;
    taking_ = true;
    // A refused value gives way to the values in force (the ones the next acquisition uses).
    if (!UpdateData(true)) UpdateData(false);
    taking_ = false;
}

bool AcquisitionWidget::OnInitDialog() {
    auto filter = std::make_unique<KeyFilter>();
    filter->enter = [this](int) { TakeFields(); };
    filter->left = [this](int) { TakeFields(); };
    // The three fields are handled alike: whichever is entered or left, all are read and checked
    // together.
    for (int id : {kRtd, kExpo, kAccNumber})
        GetDlgItem(id)->installEventFilter(filter.get());
    filter_ = std::move(filter);
    WidgetsK()->AddToolTips(ui::toHandle(window()), 3100, nullptr, 0);
    return ui::Dialog::OnInitDialog();
}

void AcquisitionWidget::DoDataExchange(ui::DataExchange& dx) {
    const int d = ActiveDetectorIndex();
    // Works on copies, so that a refused field leaves the commander's values as they were.
    double rtd = commander_->RtdExpo(d), expo = commander_->AccExpo(d);
    unsigned number = commander_->AccNumber(d);
    dx.Text(kRtd, rtd);
    // Each further step is skipped after a refusal, so only the first bad field is complained
    // about.
    if (dx.saving() && !dx.failed()) dx.MinMax(kRtd, rtd, 0.0, 100000.0);
    // With this bit set the exposure field shows the word "Auto" and is locked. It is then neither
    // read nor stored, since the word is no number and the last typed exposure has to survive.
    const bool automatic = (mode & 0x400) != 0;
    ui::EnableWindow(GetDlgItem(kExpo), !automatic);
    if (automatic) {
        if (!dx.saving()) ui::SetWindowText(GetDlgItem(kExpo), sdk::Translate("Auto", "QorCorvina"));
    } else if (!dx.failed()) {
        dx.Text(kExpo, expo);
        if (dx.saving() && !dx.failed()) dx.MinMax(kExpo, expo, 0.0, 100000.0);
    }
    if (!dx.failed()) dx.Text(kAccNumber, number);
    if (dx.saving() && !dx.failed()) dx.MinMax(kAccNumber, static_cast<long>(number), 1L, 65535L);
    // Nothing is taken unless every field is valid.
    if (dx.saving() && !dx.failed()) {
        commander_->RtdExpo(d) = rtd;
        if (!automatic) commander_->AccExpo(d) = expo;
        commander_->AccNumber(d) = number;
        // Sent once, after all values are in place, so a listener never sees a half-updated set.
        WidgetsK()->NotifyParamsChanged(commander_, 0, 0);
    }
}

} // namespace qor::corvina
