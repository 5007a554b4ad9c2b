// The layout audit of the test programs: a shown window is walked child by child for text that
// does not fit its control at the font in force, visible siblings that overlap and children that
// lie outside their parent. Each window is opened twice, at the application's font and at that
// font half as large again (a display scaled to 150 %); its pictures go to
// <test output>/screens/<module>/<id>.png (and -large.png), listed by
// <test output>/screens/index.html, one section per module.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QAbstractItemView;
class QWidget;

namespace qor::os {
class Module;
namespace res {
struct DialogTemplate;
}
} // namespace qor::os

namespace qor::ui {
class Dialog;
}

namespace qor::ui::audit {

struct Finding {
    std::string window;        // the window's audit id
    std::string title;         // its title
    std::string kind;          // "clipped", "overlap", "outside", "missing", "untitled", "screen",
                               // "placement", "unlisted"
    int control = 0;           // the control id (0: a control without one)
    std::string control_class; // the widget's class when the control has no id
    std::string text;          // the control's text
    std::string detail;        // what does not fit, or the other control
    std::string font;          // "default" or "large"
};

// A finding the test accepts, with the reason. Empty fields match anything; `text` matches the
// start of the control's text.
struct Exception {
    std::string window;
    int control = 0;
    std::string kind;
    std::string reason;
    std::string text = {};
};

// The findings in a shown window at its current font (no pictures, no exceptions).
std::vector<Finding> CheckWindow(QWidget* top, const std::string& id = {});

// The values of a view with columns (a tree or a table) that are wider than their column.
std::vector<Finding> CheckItems(QAbstractItemView* view, const std::string& id = {});

// The same for a view whose values come in after it shows (a folder read on a thread, its columns
// widened once the values are there): events are handled until every value fits its column, at
// most `boundMs` of real time; the findings left then.
std::vector<Finding> CheckItemsOnceSettled(QAbstractItemView* view, const std::string& id, int boundMs);

// The typed-number trial of a shown window, which Window() runs on every window it opens (at the
// default font, after the layout check): each field that shows a number, or that the window reads
// as one though it opened empty, is given texts that are no number in the accepted form ("12abc",
// "1e999", "540,7", "", "nan", "inf", "0x10", ...) and then numbers a field may refuse ("-5",
// "1e300", 2^31), typed key by key with the window's timers run after each key, and committed by
// Enter (kept in the field), by leaving the field and by the window's OK (for a text neither of
// the others read). A text must be refused with at most one message per commit and at least one
// in all where the window has an OK, the window stays, and nothing the host's probes watch
// (ui::testing::StateNow: the kernel's moves and changes) changes, while typing or after. A number
// the field takes without a message is a value it may hold (put back, never given to OK).
// Findings of kind "typed-number"; an exception of that kind gives the reason a field is not
// judged so.
std::vector<Finding> TryTypedNumbers(QWidget* window, const std::string& id);

// One line per finding, for test failure messages.
std::string Describe(const std::vector<Finding>& findings);

class LayoutAudit {
public:
    // `module` names the picture folder and the section of the index.
    explicit LayoutAudit(std::string module, std::vector<Exception> exceptions = {});
    ~LayoutAudit();
    LayoutAudit(const LayoutAudit&) = delete;
    LayoutAudit& operator=(const LayoutAudit&) = delete;

    // `open` opens the window (built at the application font in force), calls `check` with it and
    // closes it again; it is called once at the default font and once at the larger one. A window
    // that `check` never saw is a "missing" finding. `title` names the window in the index; empty,
    // the window's own title or its template's caption does, and a window with none of them is an
    // "untitled" finding.
    using Check = std::function<void(QWidget*)>;
    using Opener = std::function<void(const Check& check)>;
    void Window(const std::string& id, const std::string& title, const Opener& open);

    // A modal dialog of the prompt service with template id `dialogId`, opened by `trigger`;
    // `fill` sets values before the check. The dialog is answered with Cancel.
    void Modal(const std::string& id, int dialogId, const std::function<void()>& trigger,
               const std::function<void(Dialog&)>& fill = {});

    // A dialog template opened by itself, as its resource describes it (a child template in a host
    // window), at both fonts: no values, no owner, no pictures. A template that does not open is a
    // "missing" finding.
    // `module` holds the template (its pictures and strings are the module's).
    void Template(const std::string& id, qor::os::Module* module, const qor::os::res::DialogTemplate& t);

    // The findings no exception covers, and the exceptions that covered nothing (stale).
    const std::vector<Finding>& findings() const { return findings_; }
    std::vector<Exception> unusedExceptions() const;
    int windows() const { return windows_; }

private:
    void record(const std::string& id, const std::string& title, std::vector<Finding> found);
    void writeIndexEntry(const std::string& id, const std::string& title,
                         const std::set<std::string>& templates);

    std::string module_;
    std::vector<Exception> exceptions_;
    std::vector<int> used_;
    std::vector<Finding> findings_;
    int windows_ = 0;
};

// Where the pictures go: $QOR_TEST_OUTPUT/screens (empty when the variable is not set).
std::string ScreensFolder();
// Rewrites <screens>/index.html from every module's list (under a lock: tests run in parallel).
void WriteIndex(const std::string& screens);
// The dialog templates ("QorHalcyon/4010", "program/100") that the audited windows of every module's
// list were built from: each list's line names the templates its window holds.
std::set<std::string> AuditedTemplates(const std::string& screens);

// The windows built in code that the running program itself lists (the program's own, which only
// its own test programs link): written to <screens>/listed/windows-<program>.list ("key", title)
// by ListProgramWindows, read back, of every current list, by ListedProgramWindows.
void ListProgramWindows(const std::string& screens);
std::vector<std::pair<std::string, std::string>> ListedProgramWindows(const std::string& screens);

} // namespace qor::ui::audit
