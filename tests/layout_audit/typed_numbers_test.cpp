// Typed numbers in the dialogs and bars the layout audit opens: every numeric field (shown,
// enabled, writable; one the product fills with a number, or one the window reads as a number
// when it is pressed, though it opened empty) is given texts that are no number in the accepted
// form, and OK (Enter in a bar) must refuse each with exactly one message, keeping the dialog
// open. A message that nothing typed caused (one the window shows as it opens) is a failure too.
// The fields are found in the opened windows themselves, not listed here.
#include "layout_audit_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "documents.h"
#include "qor/com/com.h"
#include "qor/fixtures/spectrum_files.h"
#include "qor/os/module.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/number_fields.h"
#include "qor/ui/window.h"
#include "zq/zqsystemlib.h"
#include "zqccd/ccd_ui.h"
#include "zqmono/mono_ui.h"

namespace qor::layouttest {
namespace {

// "540,7" once read as 540 and "0,75" as 0; "1e-400" as 0; the rest are no finite number either.
const char* const kBadTexts[] = {"540,7", "0,75", "1e999", "12abc", "1e-400", ""};

struct TypedNumbers {
    int fields = 0;               // numeric fields tried
    std::vector<std::string> out; // "<window> field <id>: <text> accepted ..." for each failure
};

// The button that takes a dialog's fields and closes it: OK (Enter), or where the dialog hides its
// OK button the one it shows as "Close" (Cancel aside).
int CloseButton(QWidget* top) {
    QWidget* ok = ui::GetDlgItem(top, ui::IDOK);
    if (!ok || ok->isVisibleTo(top)) return ui::IDOK;
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(top) || !b->isEnabled() || ui::GetDlgCtrlID(b) == ui::IDCANCEL) continue;
        const QString text = b->text().remove('&').trimmed();
        if (text.compare("Close", Qt::CaseInsensitive) == 0 || text.compare("OK", Qt::CaseInsensitive) == 0)
            return ui::GetDlgCtrlID(b);
    }
    return ui::IDOK;
}

// The message boxes shown since the log held `from` prompts.
std::vector<std::string> BoxesSince(size_t from) {
    std::vector<std::string> out;
    const auto log = ui::PromptService::log();
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].kind == ui::Prompt::MessageBox) out.push_back(log[i].text);
    return out;
}

// What the program did that a refused text must not cause: the kernel's count of moves and its
// count of changes (a setting applied, a coefficient sent).
struct Changes {
    std::int32_t changes = 0;
    Word moves = 0;
    bool operator==(const Changes&) const = default;
};
struct KernelOf : ProgramAudit {
    static HostKernel* Get() { return Kernel(); }
};
Changes Now() {
    Changes c;
    if (HostKernel* k = KernelOf::Get()) k->GetStatus(STATUS_CHANGE_COUNT, &c.changes, &c.moves, nullptr);
    return c;
}

// Types every bad text into the field and presses `press`; false when the window is gone. A text
// is refused when exactly one message says so, the window stays and nothing moved or changed.
bool TryField(const std::string& window, QWidget* edit, const std::string& before,
              const std::function<void()>& press, const std::function<bool()>& gone, TypedNumbers& result) {
    ++result.fields;
    const int id = ui::GetDlgCtrlID(edit);
    for (const char* bad : kBadTexts) {
        ui::SetWindowText(edit, bad);
        const size_t boxes = ui::PromptService::log().size();
        const Changes was = Now();
        press(); // a move is counted as the kernel takes it, before it starts
        std::ostringstream where;
        where << window << " field " << id << " (was \"" << before << "\"): \"" << bad << "\"";
        if (gone()) {
            result.out.push_back(where.str() + " accepted: OK closed the dialog");
            return false;
        }
        const auto shown = BoxesSince(boxes);
        if (!(Now() == was)) result.out.push_back(where.str() + " moved a motor or changed a setting");
        if (shown.empty()) result.out.push_back(where.str() + " kept without a message");
        if (shown.size() > 1)
            result.out.push_back(where.str() + " refused with " + std::to_string(shown.size()) + " messages");
    }
    ui::SetWindowText(edit, before);
    return true;
}

// Types every bad text into every numeric field of `d` in turn and presses OK. A field whose text
// is refused shows a box and the dialog stays; the field gets its text back afterwards. The
// fields that open with a number go first; then each field that opened empty is given "12abc",
// and is tried when the window read it as a number (pressing OK may end the dialog on a text
// field: the rest of the empty fields are then not reached).
void TryNumericFields(const std::string& window, ui::Dialog& d, TypedNumbers& result) {
    QWidget* top = d.window();
    if (!top) return;
    const int close = CloseButton(top);
    auto press = [&] { d.OnCommand(close, ui::BN_CLICKED); };
    auto gone = [&] { return d.ended() || !d.window(); }; // ended, or a modeless dialog destroyed
    std::vector<QLineEdit*> empty;
    for (QLineEdit* edit : top->findChildren<QLineEdit*>()) {
        if (!edit->isVisibleTo(top) || !edit->isEnabled() || edit->isReadOnly()) continue;
        const int id = ui::GetDlgCtrlID(edit);
        const std::string before = ui::GetWindowText(edit);
        if (id <= 0) continue;
        if (os::Trim(before).empty()) {
            empty.push_back(edit);
            continue;
        }
        if (!os::ReadTypedNumber(before)) continue; // not a number field
        if (!TryField(window, edit, before, press, gone, result)) return;
    }
    for (QLineEdit* edit : empty) {
        ui::testing::TakeNumberFieldsRead();
        ui::SetWindowText(edit, "12abc");
        const size_t boxes = ui::PromptService::log().size();
        press();
        if (gone()) return; // a text field, or a number field read some other way: the dialog ended
        const auto read = ui::testing::TakeNumberFieldsRead();
        const bool numeric =
            !BoxesSince(boxes).empty() || std::find(read.begin(), read.end(), edit) != read.end();
        ui::SetWindowText(edit, "");
        if (numeric && !TryField(window, edit, "", press, gone, result)) return;
    }
}

// Opens what `open` opens (a modal dialog of the prompt service, or a new top-level dialog) and
// tries its numeric fields; the dialog is then cancelled or destroyed.
void TryOpened(const std::string& id, const std::function<void()>& open, TypedNumbers& result) {
    bool seen = false;
    const size_t start = ui::PromptService::log().size();
    // A message before anything was typed: the window showed it as it opened.
    auto unasked = [&] {
        for (const std::string& text : BoxesSince(start))
            result.out.push_back(id + ": a message nothing typed caused: \"" + text + "\"");
    };
    ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind == ui::Prompt::MessageBox) return ui::IDOK;
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog || seen) return -1;
        seen = true;
        unasked();
        TryNumericFields(id, *p.dialog, result);
        return ui::IDCANCEL;
    });
    QSet<QWidget*> before;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) before.insert(w);
    open();
    for (int i = 0; i < 2; ++i)
        app::test::TestApp().runIdleOnce();
    if (!seen)
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (before.contains(w) || !w->isVisible()) continue;
            if (ui::Dialog* d = ui::Dialog::FromWindow(w)) {
                seen = true;
                unasked();
                TryNumericFields(id, *d, result);
                if (!d->ended()) d->DestroyWindow();
                break;
            }
        }
    for (int i = 0; i < 2; ++i)
        app::test::TestApp().runIdleOnce();
    ui::PromptService::setResponder(previous);
    EXPECT_TRUE(seen) << id << ": no dialog opened";
}

void TryModeless(const std::string& id, ui::Dialog& d, TypedNumbers& result) {
    ui::Responder previous = ui::PromptService::setResponder(
        [](ui::Prompt& p) -> int { return p.kind == ui::Prompt::MessageBox ? ui::IDOK : ui::IDCANCEL; });
    TryNumericFields(id, d, result);
    ui::PromptService::setResponder(previous);
}

// The main window's bars: each numeric edit of a bar's widget takes the bad texts with Enter.
void TryBars(QWidget* frame, TypedNumbers& result) {
    ui::Responder previous = ui::PromptService::setResponder(
        [](ui::Prompt& p) -> int { return p.kind == ui::Prompt::MessageBox ? ui::IDOK : -1; });
    for (QWidget* w : frame->findChildren<QWidget*>()) {
        ui::Dialog* bar = ui::Dialog::FromWindow(w);
        if (!bar || w->isWindow() || !w->isVisibleTo(frame)) continue;
        for (QLineEdit* edit : w->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!edit->isVisibleTo(w) || !edit->isEnabled() || edit->isReadOnly()) continue;
            const std::string before = ui::GetWindowText(edit);
            if (!os::ReadTypedNumber(before)) continue;
            auto enter = [edit] {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(edit, &press);
                QCoreApplication::sendEvent(edit, &release);
            };
            TryField(
                "bar " + ui::GetWindowText(w), edit, before, enter, [] { return false; }, result);
        }
    }
    ui::PromptService::setResponder(previous);
}

void ExpectRefused(const TypedNumbers& result) {
    EXPECT_GT(result.fields, 0) << "no numeric field found";
    std::string all;
    for (const auto& line : result.out)
        all += line + "\n";
    EXPECT_TRUE(result.out.empty()) << all;
}

TEST_F(ProgramAudit, AcquisitionDialogsRefuseTypedTextThatIsNoNumber) {
    TypedNumbers result;
    for (const char* item :
         {"Custom parameters", "Trigger properties", "Real Time Display properties", "Acquisition options",
          "Auto save properties", "Extended range acquisition", "Detector", "Extra images", "Auto exposure"})
        if (QAction* a = MenuItem({"Acquisition", item}))
            TryOpened(
                item, [a] { a->trigger(); }, result);
    IQorObject* commander = nullptr;
    ASSERT_EQ(Kernel()->FindObject("Commander.Acquisition", nullptr, &commander, nullptr, nullptr), kOk);
    TryOpened(
        "Mapping Properties", [&] { static_cast<IQorCommander*>(commander)->OnCommand(28, nullptr); },
        result);
    ExpectRefused(result);
}

// Acquisition > Detector as the operator opens it: the panel of the main detector inside it picks
// its ADC as it opens, which is no choice of the operator's and asks nothing (the panel's Shift
// field opens empty of a number until then); OK with a Shift that is no number is refused with one
// message, and the dialog stays.
TEST_F(ProgramAudit, DetectorOpensWithoutAMessageAndRefusesWithOne) {
    QAction* item = MenuItem({"Acquisition", "Detector"});
    ASSERT_NE(item, nullptr);
    constexpr int kShift = 19004; // the Orvella panel's Shift
    const size_t start = ui::PromptService::log().size();
    bool seen = false, shift = false, stays = false;
    std::vector<std::string> atOpening, onOk;
    ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind == ui::Prompt::MessageBox) return ui::IDOK;
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog || seen) return -1;
        seen = true;
        atOpening = BoxesSince(start);
        for (QLineEdit* edit : p.dialog->window()->findChildren<QLineEdit*>())
            if (ui::GetDlgCtrlID(edit) == kShift && edit->isVisibleTo(p.dialog->window())) {
                shift = true;
                ui::SetWindowText(edit, "12abc");
                const size_t before = ui::PromptService::log().size();
                p.dialog->OnCommand(ui::IDOK, ui::BN_CLICKED);
                onOk = BoxesSince(before);
                stays = !p.dialog->ended();
                break;
            }
        return ui::IDCANCEL;
    });
    item->trigger();
    Idle(2);
    ui::PromptService::setResponder(previous);
    ASSERT_TRUE(seen) << "no dialog opened";
    EXPECT_TRUE(atOpening.empty()) << atOpening.front();
    ASSERT_TRUE(shift) << "no Shift field in the dialog";
    EXPECT_EQ(onOk.size(), 1u);
    if (!onOk.empty()) EXPECT_NE(onOk.front().find("Shift"), std::string::npos) << onOk.front();
    EXPECT_TRUE(stays);
}

// The bars of the main window (the instrument's motors, the acquisition's times): Enter with a
// text that is no number moves and sets nothing, with one message.
TEST_F(ProgramAudit, MainWindowBarsRefuseTypedTextThatIsNoNumber) {
    TypedNumbers result;
    TryBars(Frame(), result);
    ExpectRefused(result);
}

TEST_F(ProgramAudit, CcdAndMonochromatorDialogsRefuseTypedTextThatIsNoNumber) {
    TypedNumbers result;
    IQorObject* detector = nullptr;
    ASSERT_EQ(Kernel()->FindObject("Detector.Orvella", nullptr, &detector, nullptr, nullptr), kOk);
    TryOpened(
        "ccd 103", [&] { static_cast<IQorDetector*>(detector)->Configure("ShowConfig", nullptr, 0); },
        result);
    CComPtr<IZQCCDReqd> bench;
    ASSERT_EQ(bench.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ASSERT_EQ(bench->put_Uniqueid(CComBSTR(u"CCDNUMBERS")), S_OK);
    ASSERT_EQ(bench->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    TryOpened(
        "ccd 104", [&] { bench->Setup(); }, result);
    bench->Uninitialize();

    ASSERT_EQ(com::RegisterServerLibrary(Folder() + "/components/ZQMono.so"), S_OK);
    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONONUMBERS")), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    TryOpened(
        "mono 202", [&] { mono->Configure(); }, result);
    const zqmono::MonoAccess none = [] { return static_cast<zqmono::CMonoWork*>(nullptr); };
    {
        zqmono::CMonoConfigAcc acc(none);
        if (acc.Create(true)) {
            TryModeless("mono 204", acc, result);
            acc.DestroyWindow();
        }
    }
    {
        zqmono::CMonoCalibration cal(none, "Nanometers", 532.25);
        if (cal.Create(true)) {
            TryModeless("mono 206", cal, result);
            cal.DestroyWindow();
        }
    }
    mono->Uninitialize();
    ExpectRefused(result);
}

TEST_F(ProgramAudit, TreatmentDialogsRefuseTypedTextThatIsNoNumber) {
    // The treatments work on the active spectrum: one is opened as a user opens a file.
    ASSERT_TRUE(OpenSpectrum("typed-numbers"));

    const std::vector<TreatmentCommand> commands = TreatmentCommands(*Kernel());
    std::set<std::string> modules;
    for (const auto& c : commands)
        modules.insert(c.module);
    // The program ships more than one treatment module with a dialog (its toolbar and menus).
    EXPECT_GE(modules.size(), 5u) << "the treatment modules were not found in the plug-in tree";
    TypedNumbers result;
    for (const auto& c : commands) {
        IQorObject* commander = nullptr;
        if (Kernel()->FindObject(c.commander.c_str(), nullptr, &commander, nullptr, nullptr) != kOk ||
            !commander) {
            ADD_FAILURE() << c.module << ": no " << c.commander;
            continue;
        }
        const std::string id = c.module + " " + std::to_string(c.function);
        TryOpened(
            id, [&] { static_cast<IQorCommander*>(commander)->OnCommand(c.function, nullptr); }, result);
    }
    ExpectRefused(result);

    // The spectrum goes again, unsaved, so that the other windows are audited as they were.
    CloseDocuments();
}

} // namespace
} // namespace qor::layouttest
