// The script dialogs: input box (9064), range box (9089), choice (9066), wait notice (9060) and
// the script management dialog (9000).
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <filesystem>

#include "launcher.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/script_exchange.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::vbs {

namespace {

// An id without a control behind it is passed over, so dialogs with different sets of controls can
// share the same calls.
void ShowItem(ui::Dialog& d, int id, bool show) {
    if (QWidget* w = d.GetDlgItem(id)) w->setVisible(show);
}
void SetItemText(ui::Dialog& d, int id, const std::string& text) {
    if (QWidget* w = d.GetDlgItem(id)) ui::SetWindowText(w, text);
}
// The question is turned into a page name by SampleAssistantPage, and the guided buttons appear
// only when that page is found on disk.
bool PageExists(const std::string& question) {
    return os::FileExists(os::FindPath(SampleAssistantPage(question)));
}
// Drops the folder and the last extension: "scripts/Tune.v2.vbs" gives "Tune.v2". Two scripts in
// different folders can share a title, so the full path is what identifies a script.
std::string DialogsTitle(const std::string& path) {
    return std::filesystem::path(os::NativePath(path)).stem().string();
}

bool Guided(const std::string& mode) {
    return mode == "GO" || mode == "AutoCalibration";
}

// The box's place kept under the commander's placement names: 2 restores it (centred when none
// is kept), 1 keeps it.
void PlaceBox(QWidget* box, std::uint32_t flags, const char* name) {
    if (box && K()) K()->PlaceWindow(LookupObj("Commander.VBSLauncher"), ui::toHandle(box), flags, name);
}

// A guided step's box carries the launcher's icon; its picture button the sample-assistant picture.
void GuidedIcon(QWidget* box) {
    const ui::Bitmap icon = ui::LoadIconImage(sdk::ThisModule(), 9003);
    // Without an icon image the box keeps the icon it has.
    if (box && !icon.isNull()) box->setWindowIcon(QIcon(QPixmap::fromImage(icon.image())));
}
void PictureButton(QWidget* box) {
    if (box && K()) K()->SetButtonImage(ui::toHandle(box), 9091, sdk::ThisModule(), 9007, nullptr);
}

// The area inside the main window that holds the document windows (null without a main window).
QWidget* MainClientArea() {
    // The first QMainWindow among the top-level widgets is taken; one that has no central widget
    // stands in for its own client area.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<QMainWindow*>(w))
            return main->centralWidget() ? main->centralWidget() : main;
    return nullptr;
}

// A guided step's box sits at the top right corner of the main window's client area, its size
// unchanged, and goes back there whenever it is moved. A box wider or taller than the screen
// around that corner is kept on the screen.
class Pin : public QObject {
public:
    ~Pin() override { Release(); }
    // Any earlier box is let go first, so one Pin holds at most one box. Without a main window
    // there is no corner to pin to, and the box stays where it is.
    void Attach(QWidget* box) {
        Release();
        if (!box || !MainClientArea()) return;
        box_ = box;
        box->installEventFilter(this);
        Apply();
    }
    // The frame's size is known once the box is shown: the place follows from it.
    void Apply() {
        // The area is looked up again on each call, so a main window that has moved, or gone,
        // since Attach is taken into account.
        QWidget* area = MainClientArea();
        if (!box_ || !area) return;
        const QSize frame = box_->frameGeometry().size();
        const QPoint corner = area->mapToGlobal(QPoint(area->width(), 0));
        // The frame's right edge meets the area's right edge: an area 1600 wide starting at global
        // (100, 80) has its corner at (1700, 80), so a frame 400 wide goes to (1300, 80).
        QPoint place(corner.x() - frame.width(), corner.y());
        if (QScreen* screen = area->screen()) {
            const QRect s = screen->availableGeometry();
            // QRect::right() is left + width - 1, hence the + 1: on a screen from 0 to 1919 a
            // frame 400 wide gets x = 1520 at most. The outer max is applied last, so a frame
            // wider than the screen starts at its left edge.
            place.setX(std::max(s.left(), std::min(place.x(), s.right() + 1 - frame.width())));
            place.setY(std::max(s.top(), std::min(place.y(), s.bottom() + 1 - frame.height())));
        }
        // Moving the box raises another Move event, which comes back here through eventFilter. The
        // comparison ends that loop once the box is in place.
        if (box_->pos() != place) box_->move(place);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Move undoes a drag, and Show repeats the placing once the frame has its real size. The
        // filter returns false, so the box still handles both events itself.
        if (o == box_ && (e->type() == QEvent::Move || e->type() == QEvent::Show)) Apply();
        return false;
    }

private:
    void Release() {
        if (box_) box_->removeEventFilter(this);
        box_ = nullptr;
    }
    // A QPointer turns null when its widget is destroyed, so Apply and Release never touch a box
    // that went before the Pin.
    QPointer<QWidget> box_;
};

// The main window's help window over a guided step's box: opened for the box with the folder of
// the sample-assistant pages, closed when the box ends, at the latest when the box goes (a box
// ended by the program's end). Only a box that opened it closes it.
class StepHelp {
public:
    ~StepHelp() { Close(); }
    void Open(QWidget* box) {
        if (!box || !K()) return;
        // The call receives the text's address packed in a Word, so the string has to stay alive
        // in a local until the call returns.
        const std::string folder = JoinRoot("SampleAssistant");
        // Without its folder the window would show no page: then it is not opened.
        if (Failed(K()->SetStatus(STATUS_HELP_WINDOW, 3, reinterpret_cast<Word>(folder.c_str()),
                                  reinterpret_cast<Word>(sdk::ThisModule()))))
            return;
        // The flag is set only when the kernel reports success; Close relies on it to leave alone
        // a help window this box did not open.
        open_ = Succeeded(K()->SetStatus(STATUS_HELP_WINDOW, 1, reinterpret_cast<Word>(ui::toHandle(box)),
                                         reinterpret_cast<Word>(sdk::ThisModule())));
    }
    void Close() {
        if (!open_) return;
        // Cleared before the kernel call, so a second Close does nothing. The dialogs call Close
        // when they finish and the destructor calls it again.
        open_ = false;
        if (K()) K()->SetStatus(STATUS_HELP_WINDOW, 0, 0, 0);
    }

private:
    bool open_ = false;
};

} // namespace

// Turns a question into the part of a file name that identifies its page: "Start now?\n" becomes
// "Start_now_". Page files must be named by exactly this rule or PageExists will not find them.
std::string SampleAssistantKey(const std::string& question) {
    std::string s;
    for (char c : question)
        if (c != '\n') s += c;
    // Trimmed before the replacement below; otherwise blanks at the ends would turn into
    // underscores and change the key.
    s = os::Trim(s);
    for (char& c : s) {
        // The ranges are spelled out in ASCII, so the locale plays no part. The test works byte by
        // byte: a letter that takes two bytes in UTF-8 yields two underscores.
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) c = '_';
    }
    return s;
}

// For the question "Start now?" this is SampleAssistant/button_Start_now_.htm under the root. The
// path is built whether or not the file exists.
std::string SampleAssistantPage(const std::string& question) {
    return JoinRoot("SampleAssistant/button_" + SampleAssistantKey(question) + ".htm");
}

// ---- input box ----------------------------------------------------------------------------------
namespace {

// Serves both the single-value box and the from/to box; "range" tells which controls the template
// has. The caller fills the public fields before DoModal, because OnInitDialog and DoDataExchange
// read them, and takes the answer from the same fields afterwards.
class InputBox : public ui::Dialog {
public:
    InputBox(std::uint32_t id) : ui::Dialog(sdk::ThisModule(), id) {}
    std::string mode, title, message, value, from, to;
    bool range = false;

protected:
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        // Only the range box remembers its place; OnOK and OnCancel store it under the same name.
        // A "GO" range box is moved again by the pin further down.
        if (range) PlaceBox(window(), 2, "VBSFromToInputBox");
        ShowItem(*this, 1, true);
        ShowItem(*this, 2, true);
        ShowItem(*this, 3, false);
        ShowItem(*this, 9091, false);
        ShowItem(*this, 9089, false);
        if (mode == "GO" || mode == "AutoCalibration") {
            if (!title.empty() && window()) ui::SetWindowText(window(), title);
            GuidedIcon(window());
        }
        if (mode == "GO") {
            if (range) PictureButton(window());
            // Without a page the plain buttons stay, and button 2 merely reads "Exit".
            if (!PageExists(message)) {
                SetItemText(*this, 2, "Exit");
            } else {
                if (!range) PictureButton(window());
                SetItemText(*this, 9091, range ? message : SampleAssistantKey(message));
                // From here button 3 does the work of 1 and button 9089 that of 2; OnCommand maps
                // them.
                ShowItem(*this, 1, false);
                ShowItem(*this, 2, false);
                ShowItem(*this, 3, true);
                ShowItem(*this, 9091, true);
                ShowItem(*this, 9089, true);
                help.Open(window());
            }
        }
        // The range box is pinned only for a "GO" script.
        if (mode == "GO" || (!range && mode == "AutoCalibration")) pin.Attach(window());
        return true;
    }
    // The same list serves both directions: it fills the controls from the fields and, on
    // UpdateData(true), reads the controls back. The range template has its own pair of edit
    // fields, so the two sets of ids must not be mixed.
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(9064, message);
        if (range) {
            dx.Text(9088, from);
            dx.Text(9066, to);
        } else {
            dx.Text(9065, value);
        }
    }
    // The guided buttons take the same two exits as the plain ones, so storing the place and
    // closing the help window happen either way.
    bool OnCommand(int id, int code) override {
        if (code == ui::BN_CLICKED && id == 3) {
            OnOK();
            return true;
        }
        if (code == ui::BN_CLICKED && id == 9089) {
            OnCancel();
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    void OnOK() override {
        // Reads the controls into the fields while the window still exists. If that fails, the box
        // stays open and nothing is closed or stored.
        if (!UpdateData(true)) return;
        if (range) PlaceBox(window(), 1, "VBSFromToInputBox");
        help.Close();
        EndDialog(ui::IDOK);
    }
    void OnCancel() override {
        // What was typed, and the values the box was opened with, are dropped, so a cancelled box
        // leaves nothing that looks like an answer.
        value.clear();
        from.clear();
        to.clear();
        if (range) PlaceBox(window(), 1, "VBSFromToInputBox");
        help.Close();
        ui::Dialog::OnCancel();
    }

private:
    StepHelp help;
    Pin pin;
};

} // namespace

// Blocks until the box ends. A cancelled box and an empty entry both return an empty string, so
// the caller cannot tell them apart.
std::string RunInputBox(const std::string& mode, const std::string& message, const std::string& value,
                        const std::string& title) {
    InputBox box(kDlgInput);
    box.mode = mode;
    box.message = message;
    box.value = value;
    box.title = title;
    if (box.DoModal() != ui::IDOK) return {};
    return box.value;
}

// Joins both ends with '#': "2" and "8" return "2#8". Cancelling, or leaving either end empty,
// returns an empty string, so a result has both ends or nothing.
std::string RunRangeBox(const std::string& mode, const std::string& message, const std::string& from,
                        const std::string& to, const std::string& title) {
    InputBox box(kDlgRange);
    // Must be set before DoModal: it decides which controls are exchanged and whether the place is
    // kept.
    box.range = true;
    box.mode = mode;
    box.message = message;
    box.from = from;
    box.to = to;
    box.title = title;
    if (box.DoModal() != ui::IDOK) return {};
    if (box.from.empty() || box.to.empty()) return {};
    return box.from + "#" + box.to;
}

// ---- choice -------------------------------------------------------------------------------------
namespace {

// Asks a question with up to ten answer buttons, ids 9066 to 9075. "result" is -1 while nothing is
// chosen, 0 for Exit and otherwise the button's number counted from 1; defaultAnswer counts from 1
// too.
class ChoiceDialog : public ui::Dialog {
public:
    ChoiceDialog() : ui::Dialog(sdk::ThisModule(), kDlgChoice) {}
    std::string mode, question, caption;
    std::vector<std::string> labels;
    int result = -1;
    int defaultAnswer = 1;

protected:
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        PlaceBox(window(), 2, kChoicePlace);
        PictureButton(window());
        SetItemText(*this, 9021, question);
        // Gaps before the last label keep their button, so the answer numbers still match the
        // label positions: {"Yes", "", "No"} gives last = 3, and "No" stays answer 3.
        size_t last = 0; // buttons up to the last non-empty label
        for (size_t i = 0; i < labels.size(); ++i)
            if (!labels[i].empty()) last = i + 1;
        for (size_t i = 0; i < 10; ++i) {
            const int id = 9066 + static_cast<int>(i);
            std::string text = i < labels.size() ? labels[i] : std::string();
            // A trailing '*' marks the default answer and is not shown: "No*" as the second label
            // reads "No" and sets defaultAnswer to 2. With several marks the last one wins; with
            // none it stays 1.
            if (!text.empty() && text.back() == '*') {
                text.pop_back();
                defaultAnswer = static_cast<int>(i) + 1;
            }
            SetItemText(*this, id, text);
            ShowItem(*this, id, i < last);
        }
        ShowItem(*this, 9091, false);
        if (Guided(mode)) {
            if (!caption.empty() && window()) ui::SetWindowText(window(), caption);
            GuidedIcon(window());
        }
        // When the caption shows that this question is itself about leaving the guided mode, a
        // separate Exit button is left out.
        const bool exitShown = !((mode == "GO" && caption == "Exit GO") ||
                                 (mode == "AutoCalibration" && caption == "Exit AutoCalibration"));
        ShowItem(*this, 9089, exitShown);
        const bool page = mode == "GO" && PageExists(question);
        if (mode == "GO") SetItemText(*this, 9091, question);
        if (page) {
            ShowItem(*this, 9091, true);
            help.Open(window());
        }
        // Runs after the labels are set, and gets the same page and exitShown values that decided
        // which buttons are visible, so the layout has no cell for a hidden one.
        Layout(static_cast<int>(last), page, exitShown);
        // Stores the place as it is after the layout and before the pin moves a guided box to its
        // corner.
        PlaceBox(window(), 1, kChoicePlace);
        if (Guided(mode)) pin.Attach(window());
        // Converts the number counted from 1 back to a control id: answer 2 is 9066 + 2 - 1 =
        // 9067.
        if (QWidget* w = GetDlgItem(9066 + defaultAnswer - 1)) w->setFocus();
        return true;
    }
    bool OnCommand(int id, int code) override {
        if (code == ui::BN_CLICKED && id >= 9066 && id <= 9075) {
            // The answer is recorded before OnOK, which would otherwise put the default in its
            // place: button 9068 gives 3.
            result = id - 9066 + 1;
            OnOK();
            return true;
        }
        if (code == ui::BN_CLICKED && id == 9089) {
            OnCancel();
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    void OnOK() override {
        PlaceBox(window(), 1, kChoicePlace);
        help.Close();
        // Still -1 when the box was confirmed without a click on an answer button; the default
        // answer then counts as chosen.
        if (result == -1) result = defaultAnswer;
        EndDialog(ui::IDOK);
    }
    void OnCancel() override {
        // Overwrites any earlier value, so leaving the box is reported as 0 and never as an
        // answer.
        result = 0;
        PlaceBox(window(), 1, kChoicePlace);
        help.Close();
        EndDialog(ui::IDCANCEL);
    }

private:
    // One name for storing and restoring; if the two differed, the box would not find its own
    // place again.
    static constexpr const char* kChoicePlace = "VBSMultiButtonsProperty";
    StepHelp help;
    Pin pin;

    // One column: the question, the answers in use, then a row that holds the picture button (when
    // shown) and "Exit" (when shown) at its right end.
    void Layout(int answers, bool picture, bool exit) {
        // Without a kernel no arranging is done, and the controls stay where the template put
        // them.
        if (!window() || !K()) return;
        std::vector<DialogLayoutItem> items;
        // The arguments follow the order group, flags, id, rows, columns, parent. An entry with a
        // group number opens a container, and later entries join it by naming that number as
        // parent.
        auto add = [&](std::int32_t group, std::int32_t flags, std::int32_t id, std::int32_t rows,
                       std::int32_t columns, std::int32_t parent) {
            DialogLayoutItem r;
            r.group = group;
            r.flags = flags;
            r.controlId = id;
            r.rows = rows;
            r.columns = columns;
            r.parent = parent;
            items.push_back(r);
        };
        // Group 1 is the outer container with a single column; the question and the answers are
        // stacked in it. Two answers with picture and Exit make 8 entries in all.
        add(1, 0, 0, 0, 1, 0);
        add(0, 0, 9021, 0, 0, 1);
        for (int i = 0; i < answers; ++i)
            add(0, 0, 9066 + i, 0, 0, 1);
        // Group 2 is a single row nested in group 1, placed after the answers because entries are
        // added from top to bottom.
        add(2, 0, 0, 1, 0, 1);
        add(0, 0x1, 0, 0, 0, 2); // spacing: takes the width the buttons leave
        if (picture) add(0, 0, 9091, 0, 0, 2);
        if (exit) add(0, 0, 9089, 0, 0, 2);
        K()->LayoutDialog(ui::toHandle(window()), items.data(), static_cast<std::int32_t>(items.size()), 0,
                          nullptr);
    }
};

} // namespace

// Returns the chosen button's number counted from 1, or 0 for Exit, for a dialog that could not
// run and for one that ended without setting a result.
int RunChoice(const std::string& mode, const std::string& question, const std::string& caption,
              const std::vector<std::string>& labels) {
    ChoiceDialog d;
    d.mode = mode;
    d.question = question;
    d.caption = caption;
    d.labels = labels;
    if (d.DoModal() < 0) return 0;
    return d.result < 0 ? 0 : d.result;
}

// ---- wait notice --------------------------------------------------------------------------------
namespace {

// A notice that does not block its caller: it is created hidden, shown for each wait and hidden
// again by Finish, so one window can serve many messages. The script is released through the
// string behind "target".
class WaitDialog : public ui::Dialog {
public:
    WaitDialog() : ui::Dialog(sdk::ThisModule(), kDlgWait) {}
    std::string mode, caption, button, message;
    // Belongs to the caller and must outlive the notice, since Finish writes through it. Null is
    // allowed and means there is nothing to release.
    std::string* target = nullptr;
    CVBSWaitForEvent* owner = nullptr;
    // While the notice shows, the script waits on it: a key held from before it opened does not
    // answer it.
    std::unique_ptr<ui::HeldKeys> held;

    void Refresh() { SetItemText(*this, 9063, message); }
    // A guided step's notice carries its message on the picture button; in "GO" mode, when the
    // message has a sample-assistant page, the picture button and the second OK stand for OK and
    // the help window opens over the notice.
    void Guide() {
        if (mode != "GO" && mode != "AutoCalibration") return;
        SetItemText(*this, 9091, message);
        const bool page = mode == "GO" && PageExists(message);
        // Exactly one of the two OK buttons shows at a time, and both end in Finish.
        ShowItem(*this, 1, !page);
        ShowItem(*this, 2, page);
        ShowItem(*this, 9091, page);
        // The corner is worked out again for each showing, since the main window may have moved
        // while the notice was hidden.
        pin.Apply();
        if (page)
            help.Open(window());
        else
            help.Close();
    }
    bool OnCommand(int id, int code) override {
        // Id 2 is usually Cancel, but here it is the second OK, so it is sent to OnOK.
        if (code == ui::BN_CLICKED && id == 2) {
            OnOK();
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        PlaceBox(window(), 2, kWaitPlace);
        PictureButton(window());
        // The second OK and the picture button start hidden; Guide brings them up when the message
        // has a page.
        ShowItem(*this, 2, false);
        ShowItem(*this, 9091, false);
        if (Guided(mode)) {
            if (!caption.empty() && window()) ui::SetWindowText(window(), caption);
            GuidedIcon(window());
            pin.Attach(window());
            // Both OK buttons get the label, because which of them shows is decided later, per
            // message. An empty label keeps the template's text.
            if (!button.empty()) {
                SetItemText(*this, 1, button);
                SetItemText(*this, 2, button);
            }
        }
        // Writes the stored message into the new window, which matters when the window is created
        // again after SetMessage.
        Refresh();
        return true;
    }
    void OnOK() override { Finish(); }
    void OnCancel() override { Finish(); }
    // Covers a window that is destroyed without passing through Finish, so the help window does
    // not outlive the notice.
    void OnDestroy() override { help.Close(); }

private:
    static constexpr const char* kWaitPlace = "WaitForEvent";
    StepHelp help;
    Pin pin;

    // The one way out for OK and Cancel alike. The window is only hidden, so Show can use it
    // again, and the place is stored while it is still up.
    void Finish() {
        PlaceBox(window(), 1, kWaitPlace);
        help.Close();
        // Lifts the launcher's process lock before the script is released. If the parameter is not
        // found, the remaining steps still run.
        if (auto* lock =
                ParamOf<std::uint32_t>(LookupObj("Process.VBSLauncher"), "LockProcess", PARAM_UINT32))
            *lock = 0;
        // Ends the guard on held keys; the next Show creates a new one for its own showing.
        held.reset();
        if (target) target->clear(); // releases the waiting script
        if (window()) window()->hide();
        // Sent last, so the commander finds the lock at 0, the target empty and the notice hidden.
        if (VBSLauncherCommander* c = Commander()) c->OnCommand(exchange::kCommandWaitClosed, nullptr);
    }
};

} // namespace

struct CVBSWaitForEvent::Impl {
    WaitDialog dialog;
};

CVBSWaitForEvent::CVBSWaitForEvent(const std::string& mode, const std::string& caption,
                                   const std::string& button, std::string* target)
    : d(std::make_unique<Impl>()) {
    // The fields are filled before Create because OnInitDialog reads the mode, caption and button
    // label. The window stays hidden until Show.
    d->dialog.mode = mode;
    d->dialog.caption = caption;
    d->dialog.button = button;
    d->dialog.target = target;
    d->dialog.owner = this;
    d->dialog.Create(false);
}

// Defined here because the unique_ptr needs the complete Impl type to delete it.
CVBSWaitForEvent::~CVBSWaitForEvent() = default;

// Changes the message text only. The picture button, the choice of OK button and the help window
// follow at the next Show, through Guide.
void CVBSWaitForEvent::SetMessage(const std::string& message) {
    d->dialog.message = message;
    d->dialog.Refresh();
}

void CVBSWaitForEvent::Show() {
    if (!d->dialog.window()) d->dialog.Create(false); // made again once its window went
    // Text and buttons are settled before the window becomes visible, so the previous message is
    // not seen first.
    d->dialog.Refresh();
    d->dialog.Guide();
    if (QWidget* w = d->dialog.window()) {
        // One guard per showing: calling Show again on an open notice keeps the guard it has, and
        // Finish removes it.
        if (!d->dialog.held) d->dialog.held = std::make_unique<ui::HeldKeys>(w);
        w->show();
    }
}

// Sends the notice a click on OK, so closing it from code releases the script and informs the
// commander just as the user's own click does.
void CVBSWaitForEvent::Close() {
    d->dialog.OnCommand(ui::IDOK, ui::BN_CLICKED);
}

QWidget* CVBSWaitForEvent::window() const {
    return d->dialog.window();
}

// ---- script management --------------------------------------------------------------------------
namespace {

// Edits the commander's lists directly: the scripts, the menu entries and the two trigger scripts.
// selectedPath is the selection that the buttons act on, and it must be kept in step with the
// script combo box, which ScriptSelChanged does.
class ManagementDialog : public ui::Dialog {
public:
    ManagementDialog() : ui::Dialog(sdk::ThisModule(), kDlgManagement) {}
    std::string selectedPath;

    VBSLauncherCommander* C() { return Commander(); }
    QComboBox* Combo(int id) { return qobject_cast<QComboBox*>(GetDlgItem(id)); }
    int ScriptSel() {
        QComboBox* c = Combo(9004);
        return c ? c->currentIndex() : -1;
    }
    // Positions in the combo box are positions among the non-empty entries.
    int EntryOfPosition(int pos) {
        VBSLauncherCommander* c = C();
        if (!c || pos < 0) return -1;
        // Counts only filled entries: with {A, "", B}, position 1 is entry 2. A position beyond
        // the last filled entry gives -1. At most 20 entries are looked at, whatever nbScript
        // says.
        int seen = -1;
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(c->nbScript, 20); ++i) {
            if (c->scriptList[i].empty()) continue;
            if (++seen == pos) return static_cast<int>(i);
        }
        return -1;
    }

    // "index" is a position in the combo box, not an entry of the list; one past the end leaves
    // nothing selected.
    void RefreshScriptCombo(int index) {
        VBSLauncherCommander* c = C();
        QComboBox* box = Combo(9004);
        if (!c || !box) return;
        // Clearing and refilling would report a selection change at each step. Signals are held
        // back, and ScriptSelChanged is called once when the box is complete.
        box->blockSignals(true);
        box->clear();
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(c->nbScript, 20); ++i)
            if (!c->scriptList[i].empty())
                box->addItem(QString::fromStdString(DialogsTitle(c->scriptList[i])));
        box->setCurrentIndex(index < box->count() ? index : -1);
        box->blockSignals(false);
        ScriptSelChanged();
    }
    // Carries the selection on: combo position to list entry, entry to selectedPath, then to the
    // path text and the menu combo box with its buttons.
    void ScriptSelChanged() {
        const int entry = EntryOfPosition(ScriptSel());
        VBSLauncherCommander* c = C();
        selectedPath = (c && entry >= 0) ? c->scriptList[entry] : std::string();
        SetItemText(*this, 9007, selectedPath);
        RefreshMenuCombo();
    }
    void RefreshMenuCombo() {
        VBSLauncherCommander* c = C();
        QComboBox* box = Combo(9017);
        if (!c || !box) return;
        // Read before clear(), which resets the index. It is used again unless the selected script
        // turns up in the menu list.
        int keep = std::max(0, box->currentIndex());
        box->blockSignals(true);
        box->clear();
        // Starts from "not in the menu": removing is off, adding is on. A matching title in the
        // loop reverses both, so only one of the two is enabled.
        EnableItem(9010, false);
        EnableItem(9009, true);
        const std::string title = selectedPath.empty() ? std::string() : DialogsTitle(selectedPath);
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(c->nbScriptMenu, 20); ++i) {
            if (c->scriptMenu[i].empty()) continue;
            box->addItem(QString::fromStdString(DialogsTitle(c->scriptMenu[i])));
            if (!title.empty() && DialogsTitle(c->scriptMenu[i]) == title) {
                keep = box->count() - 1;
                EnableItem(9010, true);
                EnableItem(9009, false);
            }
        }
        // The kept position may lie past the end if the menu list got shorter; then nothing is
        // selected.
        box->setCurrentIndex(keep < box->count() ? keep : -1);
        box->blockSignals(false);
    }
    void EnableItem(int id, bool on) {
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
    }
    // Has to follow each change to scriptMenu, so the commander can bring what it builds from that
    // list up to date.
    void MenuListsChanged() {
        if (VBSLauncherCommander* c = C()) c->OnUpdateCommand(exchange::kUpdateMenuLists, nullptr, nullptr);
    }
    void TriggerTitles() {
        VBSLauncherCommander* c = C();
        if (!c) return;
        SetItemText(*this, 9013, c->acqScripts[0].empty() ? "None." : DialogsTitle(c->acqScripts[0]));
        SetItemText(*this, 9014, c->acqScripts[1].empty() ? "None." : DialogsTitle(c->acqScripts[1]));
    }

    void Add() {
        VBSLauncherCommander* c = C();
        if (!c) return;
        // The file dialog (or the prompt service's scripted answer).
        std::string path;
        if (ui::FilePrompt(window(), false, "Scripts (*.vbs)|*.vbs|Compiled Scripts (*.vbc)|*.vbc||", "",
                           path) != ui::IDOK ||
            path.empty())
            return;
        // A new script goes into an empty entry among the first n; the count itself is not raised,
        // so a list without an empty entry is full.
        const std::uint32_t n = std::min<std::uint32_t>(c->nbScript, 20);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (c->scriptList[i] == path) {
                ui::PromptService::messageBox(window(), "This script is already present in the list",
                                              "VBS ERROR", ui::MB_ICONERROR);
                return;
            }
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            if (c->scriptList[i].empty()) {
                c->scriptList[i] = path;
                // Converts the entry just filled to its combo position: with {A, "", C} the new
                // script lands in entry 1, and counting the filled entries up to it gives position
                // 1.
                int pos = -1;
                for (std::uint32_t j = 0; j <= i; ++j)
                    if (!c->scriptList[j].empty()) ++pos;
                RefreshScriptCombo(pos);
                return;
            }
        }
        ui::PromptService::messageBox(window(), "Can not add more scripts", "VBS ERROR", ui::MB_ICONERROR);
    }

    void Remove() {
        VBSLauncherCommander* c = C();
        const int pos = ScriptSel();
        const int entry = EntryOfPosition(pos);
        if (!c || entry < 0) return;
        // A copy is needed: the shifting below overwrites this entry, and the path is still used
        // for the menu list.
        const std::string removed = c->scriptList[entry];
        // The script's parameter slots in "ScriptParam.ini" are freed (only their owner path).
        const std::string file = JoinRoot("ScriptParam.ini");
        std::string paths[20];
        K()->ReadIni(c, "ConfigPath", paths, PARAM_STRING, 20, file.c_str(), nullptr);
        bool changed = false;
        for (auto& p : paths) {
            // Several slots can name the same script, so the loop does not stop at the first
            // match.
            if (p == removed) {
                p.clear();
                changed = true;
            }
        }
        if (changed) K()->WriteIni(c, "ConfigPath", paths, PARAM_STRING, 20, file.c_str(), nullptr);
        const std::uint32_t n = std::min<std::uint32_t>(c->nbScript, 20);
        // Closes the gap so the order is kept: removing B from {A, B, C} gives {A, C, ""}.
        for (std::uint32_t i = static_cast<std::uint32_t>(entry); i + 1 < n; ++i)
            c->scriptList[i] = c->scriptList[i + 1];
        // After the shift the last entry is a duplicate of the one before it, or the removed
        // script itself if that was last; clearing it also frees a place for Add.
        if (n > 0) c->scriptList[n - 1].clear();
        // RemoveFromMenu works on selectedPath, so it is set to the removed script here;
        // RefreshScriptCombo then sets it to the new selection.
        selectedPath = removed;
        RemoveFromMenu();
        // The selection moves to the script above, or stays at the top when the first one was
        // removed.
        RefreshScriptCombo(pos > 0 ? pos - 1 : 0);
    }

    void AddToMenu() {
        VBSLauncherCommander* c = C();
        if (!c || selectedPath.empty()) return;
        const std::uint32_t n = std::min<std::uint32_t>(c->nbScriptMenu, 20);
        bool present = false;
        for (std::uint32_t i = 0; i < n; ++i)
            present = present || c->scriptMenu[i] == selectedPath;
        // A script already in the menu is not entered twice; only the combo box is refreshed.
        if (!present) {
            bool placed = false;
            for (std::uint32_t i = 0; i < n && !placed; ++i) {
                if (c->scriptMenu[i].empty()) {
                    c->scriptMenu[i] = selectedPath;
                    placed = true;
                }
            }
            if (!placed)
                ui::PromptService::messageBox(window(), "Can not add more scripts", "VBS ERROR",
                                              ui::MB_ICONERROR);
            MenuListsChanged();
        }
        RefreshMenuCombo();
    }

    void RemoveFromMenu() {
        VBSLauncherCommander* c = C();
        if (!c) return;
        const std::uint32_t n = std::min<std::uint32_t>(c->nbScriptMenu, 20);
        int match = -1;
        // An empty selectedPath matches nothing; otherwise every unused entry would count as a
        // match.
        for (std::uint32_t i = 0; i < n; ++i)
            if (!selectedPath.empty() && c->scriptMenu[i] == selectedPath) match = static_cast<int>(i);
        if (match >= 0) {
            // Moves the later entries up by one and clears the last, as Remove does with the
            // script list.
            for (std::uint32_t i = static_cast<std::uint32_t>(match); i + 1 < n; ++i)
                c->scriptMenu[i] = c->scriptMenu[i + 1];
            if (n > 0) c->scriptMenu[n - 1].clear();
            MenuListsChanged();
        }
        RefreshMenuCombo();
    }

protected:
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        ShowItem(*this, 9003, false);
        EnableItem(9003, false);
        // These are the second trigger script's title and its two buttons. They are hidden, but
        // the code still fills and handles them.
        for (int id : {9014, 9015, 9016})
            ShowItem(*this, id, false);
        VBSLauncherCommander* c = C();
        // activeScriptNum holds a combo position, as stored by OnCancel, so it can be passed on
        // unchanged.
        RefreshScriptCombo(c ? static_cast<int>(c->activeScriptNum) : 0);
        TriggerTitles();
        return true;
    }
    bool OnCommand(int id, int code) override {
        VBSLauncherCommander* c = C();
        if (id == 9004 && code == ui::CBN_SELCHANGE) {
            ScriptSelChanged();
            return true;
        }
        if (id == 9017 && code == ui::CBN_SELCHANGE) {
            QComboBox* menu = Combo(9017);
            const std::string title = menu ? menu->currentText().toStdString() : std::string();
            int pos = 0, seen = -1;
            if (c)
                for (std::uint32_t i = 0; i < std::min<std::uint32_t>(c->nbScript, 20); ++i) {
                    if (c->scriptList[i].empty()) continue;
                    ++seen;
                    if (DialogsTitle(c->scriptList[i]) == title) {
                        pos = seen;
                        break;
                    }
                }
            if (QComboBox* box = Combo(9004)) {
                // The script combo box follows the menu choice silently. Its change signal would
                // run ScriptSelChanged, which rebuilds the very menu combo box the user has just
                // used.
                box->blockSignals(true);
                box->setCurrentIndex(pos < box->count() ? pos : -1);
                box->blockSignals(false);
            }
            const int entry = EntryOfPosition(pos);
            selectedPath = (c && entry >= 0) ? c->scriptList[entry] : std::string();
            SetItemText(*this, 9007, selectedPath);
            // The chosen script comes from the menu list, so it can be removed from there but not
            // added again.
            EnableItem(9010, true);
            EnableItem(9009, false);
            return true;
        }
        // The combo box notices are dealt with above; past this point only button clicks are
        // handled here.
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case 9001:
            if (!selectedPath.empty()) StartScriptFile(selectedPath);
            return true;
        case 9003:
            // The running script is stopped first; the process is then told through the kernel, if
            // it is found.
            Run().scripter.StopScript();
            if (IQorObject* p = LookupObj("Process.VBSLauncher"))
                Unheeded(K(), K()->ControlProcess(p, 0), "the user's stop of the script, told by the kernel");
            return true;
        case 9005:
            Add();
            return true;
        case 9008:
            Remove();
            return true;
        case 9009:
            AddToMenu();
            return true;
        case 9010:
            RemoveFromMenu();
            return true;
        case 9011:
        case 9015:
            // Button 9011 sets the first trigger script and 9015 the second; 9012 and 9016 clear
            // them in the same order.
            if (c && !selectedPath.empty()) c->acqScripts[id == 9011 ? 0 : 1] = selectedPath;
            TriggerTitles();
            return true;
        case 9012:
        case 9016:
            if (c) c->acqScripts[id == 9012 ? 0 : 1].clear();
            TriggerTitles();
            return true;
        case 9061:
            if (IQorObject* f = FindObj("Commander.VbsFunc")) {
                // The command receives the address of this pointer, which points into
                // selectedPath, so the string must not change during the call.
                const char* path = selectedPath.c_str();
                static_cast<IQorCommander*>(f)->OnCommand(1, &path);
            }
            return true;
        case 9058:
            RunMotorDialog();
            return true;
        case 9018:
            // The path is set before the dialog opens, so the parameters dialog runs with the
            // selected script as the current one.
            SetCurrentScriptPath(selectedPath);
            RunParametersDialog();
            return true;
        case 9059:
            K()->ShowHelp(0, "VBSScript", 0, 0);
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }
    // The window is hidden, not ended, so CVBSProperty::Show can bring it back.
    void OnOK() override {
        if (window()) window()->hide();
    }
    void OnCancel() override {
        if (VBSLauncherCommander* c = C())
            c->activeScriptNum = static_cast<std::uint32_t>(std::max(0, ScriptSel()));
        if (window()) window()->hide();
    }
};

} // namespace

struct CVBSProperty::Impl {
    ManagementDialog dialog;
};

CVBSProperty::CVBSProperty() : d(std::make_unique<Impl>()) {}
CVBSProperty::~CVBSProperty() = default;

bool CVBSProperty::Create(bool show) {
    return d->dialog.Create(show);
}

void CVBSProperty::Show() {
    if (QWidget* w = d->dialog.window()) {
        w->show();
        w->raise();
    }
    // The commander's lists may have changed while the window was hidden, so both combo boxes and
    // the trigger titles are filled again.
    Refresh();
}

QWidget* CVBSProperty::window() const {
    return d->dialog.window();
}

void CVBSProperty::Refresh() {
    // Keeps the selected position across the refill; with nothing selected it falls back to the
    // first script.
    d->dialog.RefreshScriptCombo(std::max(0, d->dialog.ScriptSel()));
    d->dialog.TriggerTitles();
}

} // namespace qor::vbs
