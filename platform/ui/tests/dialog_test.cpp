// Dialogs from templates: controls by id with the class names translation and help rely on,
// data exchange by control id in both directions with range checks, modal runs answered by
// a script (never blocking), property sheets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QTabBar>
#include <QWidget>

#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/window.h"
#include "support/test_app.h"

using namespace qor::ui;
namespace res = qor::os::res;

namespace {
// The tests count on the order of these controls: children are compared with the template by
// position, the label in front of the edit names it in messages, and the two radio buttons form a
// group by standing next to each other.
res::DialogTemplate sampleTemplate() {
    res::DialogTemplate t;
    t.id = 6001;
    t.name = "Sample";
    t.caption = "Acquisition";
    t.width = 200;
    t.height = 140;
    // The trailing parameters are optional, so a plain control needs only its id, kind, caption
    // and place.
    auto add = [&](uint32_t id, res::ControlKind k, std::string cap, res::DialogRect r, uint32_t style = 0,
                   std::vector<std::string> items = {}, std::string cls = {}) {
        res::DialogControl c;
        c.id = id;
        c.kind = k;
        c.caption = std::move(cap);
        c.rect = r;
        c.style = style;
        c.items = std::move(items);
        c.className = std::move(cls);
        t.controls.push_back(c);
    };
    // The label stands directly before edit 1001, which is how its text comes to be the start of
    // that field's error messages.
    add(res::IDC_STATIC, res::ControlKind::Static, "Exposure (s):", {5, 5, 60, 10});
    add(1001, res::ControlKind::Edit, "", {70, 5, 50, 12});
    add(1002, res::ControlKind::CheckBox, "Dark", {5, 20, 60, 10}, res::BS_AUTOCHECKBOX);
    add(1003, res::ControlKind::ComboBox, "", {5, 35, 80, 60}, res::CBS_DROPDOWNLIST, {"nm", "1/cm", "eV"});
    // WS_GROUP starts the radio group here. Button 1005 has no such flag and belongs to the same
    // group, so the exchange sees 1004 as index 0 and 1005 as index 1.
    add(1004, res::ControlKind::RadioButton, "Single", {5, 55, 60, 10},
        res::BS_AUTORADIOBUTTON | res::WS_GROUP);
    add(1005, res::ControlKind::RadioButton, "Multi", {5, 65, 60, 10}, res::BS_AUTORADIOBUTTON);
    // The items are deliberately out of order, so that the effect of LBS_SORT can be seen.
    add(1006, res::ControlKind::ListBox, "", {100, 20, 60, 40}, res::LBS_SORT, {"b", "c", "a"});
    // A custom control is chosen by its class name; this one becomes a QSlider.
    add(1007, res::ControlKind::Custom, "", {5, 80, 100, 12}, 0, {}, "msctls_trackbar32");
    add(1008, res::ControlKind::GroupBox, "Options", {100, 60, 90, 40}, res::BS_GROUPBOX);
    add(res::IDOK, res::ControlKind::Button, "OK", {100, 120, 40, 14}, res::BS_DEFPUSHBUTTON);
    add(res::IDCANCEL, res::ControlKind::Button, "Cancel", {150, 120, 40, 14});
    return t;
}

// The starting values are picked so that loading them shows: the check is set, the combo is on its
// second item, and the slider is away from its end.
struct Values {
    double exposure = 1.5;
    int dark = 1;
    int unit = 1;
    int mode = 0;
    std::string list = "b";
    int slider = 30;
};

class SampleDialog : public Dialog {
public:
    // The dialog keeps a reference to the values and writes into them, so they must outlive it.
    // The tests declare them first for that reason.
    SampleDialog(const res::DialogTemplate* t, Values& v) : Dialog(t), v_(v) {}
    // One routine serves both directions; dx knows whether it loads or reads. MinMax follows the
    // Text of the same field because it checks the value which that call has just transferred.
    void DoDataExchange(DataExchange& dx) override {
        dx.Text(1001, v_.exposure);
        dx.MinMax(1001, v_.exposure, 0.001, 1000.0);
        dx.Check(1002, v_.dark);
        dx.CBIndex(1003, v_.unit);
        dx.Radio(1004, v_.mode);
        dx.LBString(1006, v_.list);
        dx.Slider(1007, v_.slider);
    }

private:
    Values& v_;
};

struct DialogTest : ::testing::Test {
    void SetUp() override {
        test::App();
        // The log belongs to the service and not to a test, so entries of an earlier test would
        // upset the counts below.
        PromptService::clearLog();
    }
    // Responders capture the locals of a test by reference, so none may stay installed after the
    // test ends, even when an assertion leaves it early.
    void TearDown() override { PromptService::setResponder(nullptr); }
};
} // namespace

TEST_F(DialogTest, ControlsCarryIdsClassNamesAndInitialItemsInChildOrder) {
    const auto t = sampleTemplate();
    Values v;
    SampleDialog dlg(&t, v);
    ASSERT_TRUE(dlg.Create(false));
    const auto kids = GetChildren(dlg.window());
    // The loop below indexes the class names and the template by child position, so a different
    // count has to stop the test here.
    ASSERT_EQ(kids.size(), t.controls.size());
    // Check boxes, radio buttons and group boxes all report the class "Button", as in the classic
    // system. The class alone does not tell them apart.
    const char* classes[] = {"Static", "Edit",   "Button",  "ComboBox",
                             "Button", "Button", "ListBox", "msctls_trackbar32",
                             "Button", "Button", "Button"};
    for (size_t i = 0; i < kids.size(); ++i) {
        EXPECT_EQ(GetClassName(kids[i]), classes[i]) << i;
        EXPECT_EQ(uint32_t(GetDlgCtrlID(kids[i])), t.controls[i].id) << i;
    }
    EXPECT_EQ(GetWindowText(kids[0]), "Exposure (s):");
    EXPECT_EQ(GetItemCount(dlg.GetDlgItem(1003)), 3);
    // A sorted list box keeps its items in order.
    QWidget* list = dlg.GetDlgItem(1006);
    EXPECT_EQ(GetItemText(list, 0), "a");
    EXPECT_EQ(GetItemText(list, 2), "c");
    // The low two bits of the style hold the kind of combo box.
    EXPECT_EQ(GetStyle(dlg.GetDlgItem(1003)) & 3, 3u); // a drop-down list, not editable
    EXPECT_EQ(GetWindowText(dlg.window()), "Acquisition");
}

TEST_F(DialogTest, DataExchangeFillsAndReadsControlsById) {
    const auto t = sampleTemplate();
    Values v;
    SampleDialog dlg(&t, v);
    ASSERT_TRUE(dlg.Create(false)); // OnInitDialog loads the values
    EXPECT_EQ(GetDlgItemText(dlg.window(), 1001), "1.5");
    EXPECT_EQ(IsDlgButtonChecked(dlg.window(), 1002), 1);
    EXPECT_EQ(GetCurSel(dlg.GetDlgItem(1003)), 1);
    EXPECT_EQ(GetCheck(dlg.GetDlgItem(1004)), 1);
    EXPECT_EQ(GetCheck(dlg.GetDlgItem(1005)), 0);
    EXPECT_EQ(GetPos(dlg.GetDlgItem(1007)), 30);

    // Blanks around a number are accepted: " 2.25 " reads as 2.25.
    SetDlgItemText(dlg.window(), 1001, " 2.25 ");
    CheckDlgButton(dlg.window(), 1002, 0);
    SetCurSel(dlg.GetDlgItem(1003), 2);
    // This clears 1004 and sets 1005, the second button of the group, so mode becomes 1.
    CheckRadioButton(dlg.window(), 1004, 1005, 1005);
    // Index 0 counts in the sorted list, so it means "a" and not the "b" that comes first in the
    // template.
    SetCurSel(dlg.GetDlgItem(1006), 0);
    SetPos(dlg.GetDlgItem(1007), 70);
    // True moves the controls into the variables; false goes the other way.
    ASSERT_TRUE(dlg.UpdateData(true));
    EXPECT_DOUBLE_EQ(v.exposure, 2.25);
    EXPECT_EQ(v.dark, 0);
    EXPECT_EQ(v.unit, 2);
    EXPECT_EQ(v.mode, 1);
    EXPECT_EQ(v.list, "a");
    EXPECT_EQ(v.slider, 70);
}

// The framework's message, with the field's label in front (the static text before it).
TEST_F(DialogTest, BadInputFailsTheExchangeWithTheFrameworkMessage) {
    const auto t = sampleTemplate();
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {{"abc", "Exposure (s): Please enter a number."},
                 {"5000", "Exposure (s): Please enter a number between 0.001 and 1000."},
                 {"", "Exposure (s): Please enter a number."},
                 {"%n%s", "Exposure (s): Please enter a number."}};
    for (const auto& c : cases) {
        PromptService::clearLog();
        Values v;
        SampleDialog dlg(&t, v);
        ASSERT_TRUE(dlg.Create(false));
        SetDlgItemText(dlg.window(), 1001, c.text);
        EXPECT_FALSE(dlg.UpdateData(true)) << c.text;
        const auto log = PromptService::log();
        // The count must be right before log[0] is read. One refusal gives one message.
        ASSERT_EQ(log.size(), 1u) << c.text;
        EXPECT_EQ(log[0].text, c.message);
    }
}

// A float field takes only what a float holds: a text past its range ("1e39" would become
// infinite) or below its smallest value ("1e-50" would become 0) is refused with one message and
// the value is kept.
TEST_F(DialogTest, AFloatFieldRefusesWhatAFloatDoesNotHold) {
    const auto t = sampleTemplate();
    struct FloatDialog : Dialog {
        FloatDialog(const res::DialogTemplate* t, float& v) : Dialog(t), v_(v) {}
        void DoDataExchange(DataExchange& dx) override { dx.Text(1001, v_); }
        float& v_;
    };
    // A float reaches about 3.4e38, so 3e38 fits and -3.5e38 does not. At the small end 1e-40 is
    // still held, with reduced precision, while 1e-50 would vanish. "-0" is a valid zero and
    // compares equal to 0.0f.
    struct Case {
        const char* text;
        bool taken;
        float value;
    } cases[] = {{"1e39", false, 1.5f}, {"-3.5e38", false, 1.5f}, {"1e-50", false, 1.5f},
                 {"3e38", true, 3e38f}, {"-0", true, 0.0f},       {"1e-40", true, 1e-40f}};
    for (const auto& c : cases) {
        PromptService::clearLog();
        // The same 1.5 is expected in the refused cases, so a value that was overwritten would
        // show.
        float v = 1.5f;
        FloatDialog dlg(&t, v);
        ASSERT_TRUE(dlg.Create(false));
        SetDlgItemText(dlg.window(), 1001, c.text);
        EXPECT_EQ(dlg.UpdateData(true), c.taken) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(PromptService::log().size(), c.taken ? 0u : 1u) << c.text;
    }
}

// An exchange that fails while the box of another failure is up (a timer, a second dialog)
// fails too, without a box over the box.
TEST_F(DialogTest, NoBoxOverTheBoxOfAnotherRefusal) {
    const auto t = sampleTemplate();
    Values v1, v2;
    SampleDialog first(&t, v1), second(&t, v2);
    ASSERT_TRUE(first.Create(false));
    ASSERT_TRUE(second.Create(false));
    PromptService::clearLog();
    // It starts as true, so a false at the end can only come from the nested exchange.
    bool nestedResult = true;
    PromptService::setResponder([&](Prompt& p) {
        // With -1 the responder declines a prompt that it has no answer for.
        if (p.kind != Prompt::MessageBox) return -1;
        SetDlgItemText(second.window(), 1001, "xyz");
        // This runs while the first dialog's box is still waiting for its answer. A second box
        // would enter this responder again, and with the same bad text it would do so without end.
        nestedResult = second.UpdateData(true);
        return IDOK;
    });
    SetDlgItemText(first.window(), 1001, "abc");
    EXPECT_FALSE(first.UpdateData(true));
    PromptService::setResponder(nullptr);
    EXPECT_FALSE(nestedResult);
    // The single entry is the box of the first dialog; the nested refusal shows in the return
    // value alone.
    EXPECT_EQ(PromptService::log().size(), 1u);
}

TEST_F(DialogTest, ModalRunAnsweredByAScriptExchangesValues) {
    const auto t = sampleTemplate();
    Values v;
    SampleDialog dlg(&t, v);
    PromptService::setResponder([](Prompt& p) {
        if (p.kind != Prompt::ModalDialog) return -1;
        EXPECT_EQ(p.dialogId, 6001);
        EXPECT_EQ(p.caption, "Acquisition");
        // The script works on the real window, so it changes the controls just as the other tests
        // do.
        QWidget* w = p.dialog->window();
        EXPECT_EQ(GetDlgItemText(w, 1001), "1.5"); // initialised before the script sees it
        SetDlgItemText(w, 1001, "10");
        SetCurSel(GetDlgItem(w, 1003), 0);
        // The answer stands for pressing OK: it makes the dialog read its controls, which is how
        // 10 and index 0 reach the values.
        return IDOK;
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_DOUBLE_EQ(v.exposure, 10.0);
    EXPECT_EQ(v.unit, 0);
}

TEST_F(DialogTest, ModalRunWithAFailedCheckOrCancelKeepsTheValues) {
    const auto t = sampleTemplate();
    Values v;
    SampleDialog dlg(&t, v);
    PromptService::setResponder([](Prompt& p) {
        if (p.kind != Prompt::ModalDialog) return -1;
        // The text is a number but lies below the minimum of 0.001, so OK is refused by the range
        // check. As the script answers only once, the run then ends as cancelled.
        SetDlgItemText(p.dialog->window(), 1001, "-4");
        return IDOK;
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(PromptService::log().size(), 2u); // the range message, then the dialog
    // The value is set again so that the second run does not depend on what the failed exchange
    // left in it.
    v.exposure = 1.5;
    // Headless without a script: dialogs are cancelled, never shown.
    PromptService::setResponder(nullptr);
    SampleDialog dlg2(&t, v);
    EXPECT_EQ(dlg2.DoModal(), IDCANCEL);
    EXPECT_DOUBLE_EQ(v.exposure, 1.5);
}

TEST_F(DialogTest, AnswerPressesTheNamedButton) {
    const auto t = sampleTemplate();
    Values v;
    // The click on the check box ends the dialog with a code of its own. The result 77 thus proves
    // that the button's command reached OnCommand, which a result of 1002 would not.
    struct Pressed : SampleDialog {
        using SampleDialog::SampleDialog;
        bool OnCommand(int id, int code) override {
            if (id == 1002 && code == BN_CLICKED) {
                EndDialog(77);
                return true;
            }
            return SampleDialog::OnCommand(id, code);
        }
    } dlg(&t, v);
    // A queued answer names a control to press and takes the place of a responder.
    PromptService::pushAnswer(1002);
    EXPECT_EQ(dlg.DoModal(), 77);
}

TEST_F(DialogTest, MissingTemplateGivesMinusOne) {
    // There is neither a template nor a resource under this number, so the run reports -1, which
    // differs from any button's id.
    Dialog dlg(nullptr, 424242);
    EXPECT_EQ(dlg.DoModal(), -1);
}

TEST_F(DialogTest, PropertySheetExchangesEveryPageOnOk) {
    auto t1 = sampleTemplate();
    t1.caption = "First";
    auto t2 = sampleTemplate();
    t2.caption = "Second";
    Values v1, v2;
    // The pages belong to the test and the sheet gets only pointers to them. Declared before the
    // sheet, they are destroyed after it.
    SampleDialog p1(&t1, v1), p2(&t2, v2);
    PropertySheet sheet("Options");
    sheet.AddPage(&p1);
    sheet.AddPage(&p2);
    PromptService::setResponder([&](Prompt& p) {
        if (p.kind != Prompt::ModalDialog) return -1;
        EXPECT_EQ(p.caption, "Options");
        // The cast holds because the sheet is the only modal dialog that this test runs.
        auto* s = static_cast<PropertySheet*>(p.dialog);
        EXPECT_EQ(s->GetPageCount(), 2);
        SetDlgItemText(s->GetPage(0)->window(), 1001, "3");
        // The second page is not brought to the front, yet its window is there to be filled, and
        // OK must read it as well.
        SetDlgItemText(s->GetPage(1)->window(), 1001, "4");
        return IDOK;
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_DOUBLE_EQ(v1.exposure, 3.0);
    EXPECT_DOUBLE_EQ(v2.exposure, 4.0);
}

namespace {
// A wizard page that logs its hooks and can refuse or jump.
class LoggingPage : public WizardPage {
public:
    LoggingPage(const res::DialogTemplate* t, std::string name, std::vector<std::string>& log)
        : WizardPage(t), name_(std::move(name)), log_(log) {}
    void OnSetActive() override { log_.push_back(name_ + ":active"); }
    bool OnKillActive() override {
        log_.push_back(name_ + ":kill");
        return true;
    }
    // The result steers the sheet: 0 goes to the following page, -1 stays, and another value is
    // the template id of the page to jump to.
    long OnWizardNext() override {
        log_.push_back(name_ + ":next");
        return next;
    }
    long next = 0;

protected:
    // The base version is not called, as these pages have no values to load.
    bool OnInitDialog() override {
        log_.push_back(name_ + ":init");
        return true;
    }

private:
    std::string name_;
    // All pages write into one log, so the order of the calls across pages can be checked.
    std::vector<std::string>& log_;
};
} // namespace

TEST_F(DialogTest, WizardModeMovesRefusesJumpsAndFinishes) {
    auto t1 = sampleTemplate(), t2 = sampleTemplate(), t3 = sampleTemplate();
    // The ids must differ, because a jump names its target by template id.
    t1.id = 501;
    t2.id = 502;
    t3.id = 503;
    std::vector<std::string> log;
    LoggingPage p1(&t1, "a", log), p2(&t2, "b", log), p3(&t3, "c", log);
    PropertySheet sheet("Mono1");
    sheet.SetWizardMode();
    sheet.AddPage(&p1);
    sheet.AddPage(&p2);
    sheet.AddPage(&p3);
    PromptService::setResponder([&](Prompt& p) {
        if (p.kind != Prompt::ModalDialog) return -1;
        auto* s = static_cast<PropertySheet*>(p.dialog);
        EXPECT_EQ(p2.window(), nullptr); // made when first shown
        p1.next = -1;
        // The refusal comes before the page is left: the log gets "a:next" but no "a:kill".
        s->OnCommand(ID_WIZNEXT, BN_CLICKED); // refused: stays
        EXPECT_EQ(s->GetActiveIndex(), 0);
        // Id 503 is the third page, index 2. The second page is passed over without being made, so
        // its "b:init" appears only after the step back.
        p1.next = 503;
        s->OnCommand(ID_WIZNEXT, BN_CLICKED); // jumps over the second page
        EXPECT_EQ(s->GetActiveIndex(), 2);
        // Back goes to the page before in sheet order, index 1, and not to the first page, from
        // which the jump came.
        s->OnCommand(ID_WIZBACK, BN_CLICKED);
        EXPECT_EQ(s->GetActiveIndex(), 1);
        s->SetWizardButtons(PSWIZB_FINISH);
        s->SetFinishText("Apply");
        // isHidden() tells whether the button itself was hidden. isVisible() would also be false
        // for a button in a window that is not on the screen.
        EXPECT_TRUE(s->GetDlgItem(ID_WIZNEXT)->isHidden());
        EXPECT_FALSE(s->GetDlgItem(ID_WIZFINISH)->isHidden());
        EXPECT_EQ(GetWindowText(s->GetDlgItem(ID_WIZFINISH)), "Apply");
        return ID_WIZFINISH;
    });
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
    // The last "b:kill" comes from the finish, which asks the active page for leave as Next does.
    // The third page is killed once, when Back leaves it.
    EXPECT_EQ(log, (std::vector<std::string>{"a:init", "a:active", "a:next", "a:next", "a:kill", "c:init",
                                             "c:active", "c:kill", "b:init", "b:active", "b:kill"}));
}

TEST_F(DialogTest, FromWindowFindsTheDialogOfItsOwnWindowOnly) {
    const auto t = sampleTemplate();
    Values v1, v2;
    SampleDialog modeless(&t, v1), page(&t, v2);
    EXPECT_EQ(Dialog::FromWindow(nullptr), nullptr);
    ASSERT_TRUE(modeless.Create(false));
    EXPECT_EQ(Dialog::FromWindow(modeless.window()), &modeless);
    EXPECT_EQ(Dialog::FromWindow(modeless.GetDlgItem(1001)), nullptr); // a control is no dialog
    // a page built as a child window is found through its own window, not its host's
    QWidget host;
    ASSERT_TRUE(page.CreateChild(&host));
    EXPECT_EQ(Dialog::FromWindow(page.window()), &page);
    EXPECT_EQ(Dialog::FromWindow(&host), nullptr);
    // a dialog that gave up its window is no longer found through it
    QPointer<QWidget> old = modeless.window();
    modeless.DestroyWindow();
    ASSERT_FALSE(old.isNull()); // deleted later
    EXPECT_EQ(Dialog::FromWindow(old), nullptr);
}

// A window its dialog destroyed leaves the screen at once and lives on only until the event loop
// deletes it: its controls tell the dialog nothing more (the dialog may be gone by then, and an
// edit that loses the focus as the window goes would reach it).
TEST_F(DialogTest, ADestroyedWindowIsHiddenAndItsControlsNotifyNoMore) {
    struct Counting : SampleDialog {
        using SampleDialog::SampleDialog;
        int killFocus = 0;
        bool OnCommand(int id, int code) override {
            if (id == 1001 && code == EN_KILLFOCUS) ++killFocus;
            return SampleDialog::OnCommand(id, code);
        }
    };
    const auto t = sampleTemplate();
    Values v;
    Counting d(&t, v);
    ASSERT_TRUE(d.Create(true));
    auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(1001));
    ASSERT_NE(edit, nullptr);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &out);
    // This first count shows that the event does reach the dialog; without it the unchanged count
    // at the end would prove nothing.
    ASSERT_EQ(d.killFocus, 1); // while the window is the dialog's
    QPointer<QWidget> old = d.window();
    d.DestroyWindow();
    ASSERT_FALSE(old.isNull());
    EXPECT_FALSE(old->isVisible());
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5"); // edited again
    // Events sent this way are handled at once, without a turn of the event loop, so the deferred
    // deletion has not happened and the edit pointer is still valid.
    QApplication::sendEvent(edit, &typed);
    QApplication::sendEvent(edit, &out);
    EXPECT_EQ(d.killFocus, 1);
}

// Loading a list's selection from the data is no choice of the user: a dialog whose list
// handler reads every control back (and whose list comes before the edit it would read) opens
// without a box; a selection the user makes still reaches the handler.
TEST_F(DialogTest, LoadingASelectionSendsNoSelectionChange) {
    struct ReadsBack : SampleDialog {
        using SampleDialog::SampleDialog;
        int changes = 0;
        // The order matters: the combo and the list are loaded while the edit is still empty. A
        // notification sent at that point would make the handler read the empty edit and raise the
        // "enter a number" box.
        void DoDataExchange(DataExchange& dx) override {
            dx.CBIndex(1003, unit);
            dx.LBString(1006, list);
            dx.Text(1001, exposure);
        }
        bool OnCommand(int id, int code) override {
            if ((id == 1003 && code == CBN_SELCHANGE) || (id == 1006 && code == LBN_SELCHANGE)) {
                ++changes;
                UpdateData(true);
                return true;
            }
            return SampleDialog::OnCommand(id, code);
        }
        int unit = 2;
        std::string list = "c";
        double exposure = 0.5;
    };
    const auto t = sampleTemplate();
    Values v;
    // The values passed here only satisfy the constructor; this dialog exchanges its own members.
    ReadsBack dlg(&t, v);
    ASSERT_TRUE(dlg.Create(false));
    // A second load covers controls that already hold a selection, besides the first load done at
    // creation.
    ASSERT_TRUE(dlg.UpdateData(false));
    EXPECT_EQ(dlg.changes, 0);
    // The streamed text is evaluated only when the check fails, and then the log has a first
    // entry.
    EXPECT_TRUE(PromptService::log().empty()) << PromptService::log().front().text;
    EXPECT_EQ(GetCurSel(dlg.GetDlgItem(1003)), 2);
    EXPECT_EQ(GetItemText(dlg.GetDlgItem(1006), GetCurSel(dlg.GetDlgItem(1006))), "c");
    // Changing the Qt widget directly stands for the user, while the module's own SetCurSel counts
    // as the program. The handler then reads the controls back, so unit becomes 0.
    qobject_cast<QComboBox*>(dlg.GetDlgItem(1003))->setCurrentIndex(0); // the user's choice
    EXPECT_EQ(dlg.changes, 1);
    EXPECT_EQ(dlg.unit, 0);
    EXPECT_TRUE(PromptService::log().empty());
}

namespace qor::ui {
namespace {
// The program's own change of a control (its items or selection, a check, a combo's text, a tab's
// selection, a trackbar's position) is no operator's: it sends no notification to the dialog; the
// operator's choice does. An edit's text set by the program sends EN_CHANGE, as the system's edits
// do on WM_SETTEXT.
TEST_F(DialogTest, TheProgramsOwnChangesSendNoNotification) {
    struct Counting : SampleDialog {
        using SampleDialog::SampleDialog;
        std::vector<std::pair<int, int>> seen;
        bool OnCommand(int id, int code) override {
            // OK and Cancel are left out, as the test is about the other controls. Returning true
            // keeps the base class from acting on anything recorded here.
            if (id != IDOK && id != IDCANCEL) seen.emplace_back(id, code);
            return true;
        }
        // Trackbar moves arrive here and not through OnCommand. The marker 0x10000 lies above the
        // 16-bit notification codes, so the two cannot be confused.
        void OnHScroll(int id, int) override { seen.emplace_back(id, 0x10000); }
    };
    auto t = sampleTemplate();
    res::DialogControl tab;
    tab.id = 1009;
    tab.kind = res::ControlKind::Custom;
    tab.className = "SysTabControl32";
    tab.rect = {5, 100, 90, 12};
    tab.items = {"One", "Two", "Three"};
    t.controls.push_back(tab);
    res::DialogControl editable;
    editable.id = 1010;
    editable.kind = res::ControlKind::ComboBox;
    editable.style = res::CBS_DROPDOWN;
    editable.rect = {100, 100, 60, 60};
    // One item is the beginning of the other, so loading "x10" also shows that the whole text is
    // kept and not the shorter match.
    editable.items = {"x1", "x10"};
    t.controls.push_back(editable);
    Values v;
    Counting dlg(&t, v);
    ASSERT_TRUE(dlg.Create(false));
    QWidget* combo = dlg.GetDlgItem(1003);
    QWidget* list = dlg.GetDlgItem(1006);
    QWidget* tabs = dlg.GetDlgItem(1009);
    QWidget* slider = dlg.GetDlgItem(1007);
    // The later steps use these as a tab bar and a slider, so a custom control that became
    // something else stops the test here.
    ASSERT_TRUE(qobject_cast<QTabBar*>(tabs));
    ASSERT_TRUE(qobject_cast<QSlider*>(slider));
    // The steps run in this order and build on each other. The combo starts with three items,
    // gains "K", loses the selected "1/cm", is emptied and ends with "nm" alone. The tabs gain
    // "Zero" in front and lose the selected "Three".
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"combo text", [&] { SetWindowText(combo, "nm"); }},
        {"combo selection", [&] { SetCurSel(combo, 2); }},
        {"combo selection cleared", [&] { SetCurSel(combo, -1); }},
        {"combo selection again", [&] { SetCurSel(combo, 1); }},
        {"combo item added", [&] { AddItem(combo, "K"); }},
        {"combo selected item deleted", [&] { DeleteItem(combo, GetCurSel(combo)); }},
        {"combo emptied", [&] { ResetContent(combo); }},
        {"combo first item", [&] { AddItem(combo, "nm"); }},
        {"list selection", [&] { SetCurSel(list, 0); }},
        {"list selected item deleted", [&] { DeleteItem(list, GetCurSel(list)); }},
        {"list item inserted", [&] { InsertItem(list, 0, "z"); }},
        {"list emptied", [&] { ResetContent(list); }},
        {"check", [&] { CheckDlgButton(dlg.window(), 1002, 0); }},
        {"radio", [&] { CheckRadioButton(dlg.window(), 1004, 1005, 1005); }},
        {"tab selection", [&] { SetCurSel(tabs, 2); }},
        {"tab inserted before the selection", [&] { InsertItem(tabs, 0, "Zero"); }},
        {"selected tab deleted", [&] { DeleteItem(tabs, GetCurSel(tabs)); }},
        {"trackbar position", [&] { SetPos(slider, 70); }},
        {"trackbar range below the position", [&] { SetRange(slider, 0, 50); }},
        {"editable combo's text", [&] { SetWindowText(dlg.GetDlgItem(1010), "x5"); }},
        {"editable combo's text loaded",
         [&] {
             // An exchange made by hand with false loads one control, without going through
             // DoDataExchange. "x50" is not among the items, while "x10" further down is.
             DataExchange dx(dlg.window(), false);
             std::string text = "x50";
             dx.CBString(1010, text);
         }},
        {"editable combo's item loaded",
         [&] {
             DataExchange dx(dlg.window(), false);
             std::string text = "x10";
             dx.CBString(1010, text);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        // The record is cleared for each step, so a notification is blamed on the change that
        // caused it, and those sent during creation do not count.
        dlg.seen.clear();
        c.change();
        EXPECT_TRUE(dlg.seen.empty()) << dlg.seen.front().first << " " << dlg.seen.front().second;
    }
    // The position was 70 when the range shrank to 0 to 50, so it was pulled back to 50, and that
    // too without a notice.
    EXPECT_EQ(GetPos(slider), 50);
    EXPECT_EQ(GetWindowText(dlg.GetDlgItem(1010)), "x10");
    dlg.seen.clear();
    SetWindowText(dlg.GetDlgItem(1001), "2.5");
    EXPECT_EQ(dlg.seen, (std::vector<std::pair<int, int>>{{1001, EN_CHANGE}}));
    // The operator's choices (as the tests of the dialogs make them).
    AddItem(combo, "eV");
    // The list was emptied above, so this is its only item and choosing index 0 is a real change.
    // The combo now holds "nm" and "eV", which makes index 1 valid.
    AddItem(list, "a");
    // The helpers are found as qor::ui::testing because this test stands inside that namespace;
    // elsewhere the short name could mean the test framework's own.
    const struct {
        const char* what;
        std::function<void()> choose;
        std::pair<int, int> notice;
    } choices[] = {
        {"combo", [&] { testing::ChooseItem(combo, 1); }, {1003, CBN_SELCHANGE}},
        {"list", [&] { testing::ChooseItem(list, 0); }, {1006, LBN_SELCHANGE}},
        {"tab", [&] { testing::ChooseItem(tabs, 0); }, {1009, 1}},
        {"trackbar", [&] { testing::MoveSlider(slider, 20); }, {1007, 0x10000}},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.what);
        dlg.seen.clear();
        c.choose();
        // The whole record is compared, so a choice that notified twice would fail as well as one
        // that did not notify.
        EXPECT_EQ(dlg.seen, (std::vector<std::pair<int, int>>{c.notice}));
    }
}
} // namespace
} // namespace qor::ui
