// Message boxes and modal dialogs go through one service. An interactive run shows them;
// a test or a headless run answers them from a responder, a queue of answers or the
// QOR_UI_ANSWERS environment variable ("1,7,2"), and never blocks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class QDialog;

namespace qor::ui {

// Message box types and answers, as the system uses them.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONHAND = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_APPLMODAL = 0x0,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
};
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

class Dialog;

struct Prompt {
    // Print: the print dialog; PrintPreview: the preview window. A scripted IDOK with a path
    // prints (or writes the previewed pages) into that PDF file.
    enum Kind { MessageBox, ModalDialog, FileOpen, FileSave, Folder, PopupMenu, Print, PrintPreview };
    Kind kind = MessageBox;
    std::string text;         // message text; for file prompts the filter
    std::string caption;      // caption or dialog title
    unsigned type = 0;        // message box type
    int dialogId = 0;         // template id of a modal dialog; the menu of a popup menu (QMenu*)
    void* menu = nullptr;     // popup menus: the QMenu; the answer is the chosen command id (0 none)
    Dialog* dialog = nullptr; // the dialog, created and initialised (responders may set controls)
    std::string path;         // file prompts: initial path in, chosen path out
    int answer = 0;           // the answer given
};

// A responder returns the answer (IDOK...), or -1 to leave the prompt to the next source.
using Responder = std::function<int(Prompt&)>;
// Told of every prompt once it is answered (the program's trace records what the user saw).
using PromptObserver = std::function<void(const Prompt&)>;

// While it lives, a box is answered only by keys pressed since it opened: the repeats of a key
// held down from before (left down by a tool that sends keys to a window, or held while another
// window closed) are kept from it, with their shortcuts; a key pressed anew repeats as usual.
// Without `box` every window's keys are watched (a modal box takes them all); with it, only
// that window's. Window thread only. Every interactive prompt of the service runs under one.
class HeldKeys {
public:
    explicit HeldKeys(QWidget* box = nullptr);
    ~HeldKeys();
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

private:
    struct Filter;
    std::unique_ptr<Filter> filter_;
};

// The program's rule for keys held down, made by the application for its whole life: a key's
// repeats act only in the window (a menu is one) that took its fresh press. A key held down while
// its window closed, or while another window or a menu opened, repeats into none of them (left
// down by a tool that sends keys to a window, it would close every menu as it opens) until it is
// pressed anew there. Window thread only.
class KeyRepeatGuard {
public:
    KeyRepeatGuard();
    ~KeyRepeatGuard();
    KeyRepeatGuard(const KeyRepeatGuard&) = delete;
    KeyRepeatGuard& operator=(const KeyRepeatGuard&) = delete;

private:
    struct Filter;
    std::unique_ptr<Filter> filter_;
};

class PromptService {
public:
    // Installs a responder (nullptr removes it); returns the previous one.
    static Responder setResponder(Responder r);
    // Installs the observer (nullptr removes it); returns the previous one.
    static PromptObserver setObserver(PromptObserver o);
    // Queues an answer; queued answers are used before the responder.
    static void pushAnswer(int answer, const std::string& path = {});
    // True when no person can answer: the offscreen or minimal platform, or QOR_UI_HEADLESS=1.
    static bool headless();
    static void setHeadless(bool on);

    // A message box; returns IDOK, IDCANCEL, IDYES, IDNO...
    static int messageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned type);
    // The one way to run something modal: scripted answers first, then (interactive only)
    // `interactive` runs the real modal loop; headless runs without an answer take the
    // default (the default button of a message box, Cancel for dialogs and file prompts).
    static int run(Prompt& p, const std::function<int()>& interactive);

    // Every prompt seen (with its answer), for tests and for the trace.
    static std::vector<Prompt> log();
    static void clearLog();
};

// A file or folder prompt (kind FileOpen, FileSave or Folder) through the prompt service: scripted
// answers first, else the system's file dialog (`text` the filter in the "A (*.a)|*.a||" form,
// `path` where it starts, `caption` its title). IDOK with `path` set, or IDCANCEL.
int PathPrompt(QWidget* owner, Prompt& p);
// The file dialog PathPrompt shows for `p` (Qt's own widgets, so it looks and measures the same
// everywhere); the caller runs and deletes it.
QDialog* MakeFileDialog(QWidget* owner, const Prompt& p);

// A file to open or save through the prompt service: `filter` in the "Text (*.txt)|*.txt|...||"
// form, `ext` the default extension (added to a chosen name that has none). IDOK with `path` set,
// or IDCANCEL with `path` unchanged.
int FilePrompt(QWidget* owner, bool save, const std::string& filter, const std::string& ext,
               std::string& path);

// A folder through the prompt service, titled "Folder" and starting at `path`: IDOK with `path`
// set (no trailing separator added), or IDCANCEL with `path` unchanged.
int FolderPrompt(QWidget* owner, std::string& path);

} // namespace qor::ui
