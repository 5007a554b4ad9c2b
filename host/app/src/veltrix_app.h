// The application object of QorVeltrix: single instance, command line, interface language,
// the kernel and its plug-ins, the main frame with its bars, rebar and status bar, the idle
// handling, the program's own commands, exit and restart. It is also the kernel's UI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/com/msgbox.h"
#include "qor/kernel/host_kernel.h"
#include "qor/ui/command.h"

class QObject;
class QWidget;
class QToolBar;

namespace qor {
class DataServices;
}

namespace qor::ui {
class UiApp;
class MainFrame;
class Dialog;
} // namespace qor::ui

namespace qor::app {

class UiLocalizer;
class CommandTable;
class SingleInstance;
class Documents;
class HelpHoverWindow;
class RecentFileList;

// Command-line switches (case-insensitive, one argument each; "Lang" takes the next one).
struct CommandLine {
    bool debug = false, service = false, treatment = false, multi = false;
    bool mini = false, hideTemplate = false;
    // The interface as the later of "Service" and "Mini" leaves it: -1 neither was given,
    // 0 full ("Service"), 1 reduced ("Mini").
    int reduced = -1;
    std::string lang;
    std::vector<std::string> files;
    static CommandLine Parse(const std::vector<std::string>& args);
};

// Language index 0 English, 1 French, 2 German, 3 Japanese, 4 Chinese; 64 = from the system.
int LanguageFromSystem(const std::string& localeName); // "fr_FR.UTF-8" -> 1
const char* LanguageCode(int index);                   // 1 -> "FR", 0 -> ""
int ReadLanguageSetting();                             // registry, default 64
void WriteLanguageSetting(int index);

// "Veltrix Version %i.%02i.%02i" (or its translation when it keeps those placeholders).
std::string FormatVersion(const std::string& format, int major, int minor, int revision);
// The module version as the about box shows it ("5.02.07").
std::string ModuleVersionText(std::uint32_t ms, std::uint32_t ls);

// True when `root` can be made and written; else why not.
bool DataRootWritable(const std::string& root, std::string* why);

class VeltrixApp : public IKernelUi {
public:
    VeltrixApp(ui::UiApp& app, std::vector<std::string> args);
    ~VeltrixApp() override;

    // Start-up; false when the program must end (another copy runs, the frame failed, the data
    // root cannot be written: startFailure() then is the exit status).
    bool InitInstance();
    int startFailure() const { return startFailure_; }
    // Destroys the kernel; starts the program again when asked. Returns the exit code.
    int ExitInstance();
    // InitInstance, the message loop, ExitInstance.
    int Run();
    bool OnIdle(long count);
    void UpdateFrameTitle();
    void CloseMainWindow();

    HostKernel* kernel() const { return kernel_.get(); }
    ui::MainFrame* frame() const { return frame_.get(); }
    UiLocalizer& localizer() const { return *loc_; }
    CommandTable* commands() const { return commands_.get(); }
    const CommandLine& commandLine() const { return cmd_; }
    int languageIndex() const { return language_; }
    bool restartRequested() const { return restart_; }
    bool raisedByAnotherCopy() const { return raised_; }
    const std::string& programFolder() const { return folder_; }
    // The folder that holds PlugIns/ (the program's folder unless set before InitInstance).
    void setProgramFolder(const std::string& folder) { folder_ = folder; }
    std::string iniFile() const;

    // The program's own commands and their state.
    bool OnAppCommand(int id);
    bool OnAppUpdate(int id, ui::CmdUI& ui);
    int rebarMode() const { return rebarMode_; }
    void ShowAbout();
    void ShowProcessList();
    ui::Dialog* processDialog() const { return processDialog_.get(); }
    void ShowBarMenu(int x, int y);
    // Opens a document file: a commander may take it (57631), else the documents read it.
    HResult OpenDocumentFile(const std::string& path);
    // The box text of a refused open of `path`: the reason the last OpenDocumentFile met.
    std::string OpenRefusal(const std::string& path, bool fromRecentList);
    // The name filters of the Open prompt: every file, then each file filter's read description.
    std::string OpenFilters();
    Documents* documents() const { return docs_.get(); }

    // Recent files: the list (persisted under the program's registry key) and its menu.
    RecentFileList* recentFiles() const { return recent_.get(); }
    void AddToRecentFileList(const std::string& path);
    // Opens entry `index`; a file that cannot be opened is reported and leaves the list.
    HResult OpenRecentFile(int index);

    // Help requests: HELP_CONTEXT with a help context (0x10000 + command id), HELP_FINDER for
    // the index. `under` is the window the request is about (default: the one under the
    // pointer). Topics go to "Commander.Help".
    void WinHelp(std::uint32_t data, int command, QWidget* under = nullptr, int x = 0, int y = 0);
    // Context help (57669): the help mode; the next click or command names the topic.
    void OnContextHelp();
    bool helpGuard() const { return helpGuard_; }

    // Saves the active document (Save As, or a document without a file, asks for the name);
    // the file joins the recent-file list.
    HResult SaveActiveDocument(bool askName);
    // Prints (or previews) the active view; IDOK, IDCANCEL, or 0 when nothing was printed.
    int PrintActiveView(bool preview);

    // ---- IKernelUi ----
    int MessageBox(const char* text, const char* title, int buttons, bool taskModal) override;
    bool HasMainFrame() override;
    void SetMessageText(const char* text) override;
    void SetPaneText(int pane, const char* text) override;
    void SetProgress(int value) override;
    void EnableStopButton() override;
    void SetBusyAnimation(int state) override;
    void UpdateMainCaption() override;
    void FlushRecentFile() override;
    bool IsInputPending() override;
    bool DelayNextIdle(std::uint32_t ms) override;
    bool IsMouseButtonPending() override;
    void PumpMessages() override;
    HResult OpenNewDocument(IQorObject* pending) override;
    HResult ManageViewArea(void* document, std::int32_t mode, os::Archive* archive,
                           IQorObject** area) override;
    HResult SaveObjectDocument(const char* path, IQorObject** objects, std::int32_t count) override;
    HResult SaveModifiedObject(IQorObject* object) override;
    bool RequestRestart() override;
    void HelpWindowCommand(int mode, Word pointer, Word extra) override;
    void StartExitWatchdog() override;
    void ExitStep(const char* step) override;
    void TranslateMenu(MenuHandle menu, const char* name) override;
    const char* TranslateString(const char* text, const char* section) override;
    void TranslateStringList(Word list, const char* section) override;
    HResult LayoutDialog(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                         std::uint32_t flags, const char* title) override;
    HResult UpdateDialogControls(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                 IQorObject* commander) override;
    HResult SetCommandHandler(IQorObject* object, std::int32_t firstId, std::int32_t lastId) override;
    HResult GetCursor(std::int32_t type, CursorHandle* cursor) override;
    HResult PlaceWindow(IQorObject* object, WindowHandle window, std::uint32_t flags,
                        const char* name) override;
    HResult AddToolTips(WindowHandle window, std::int32_t firstStringId, const void* overrides,
                        std::int32_t count) override;
    HResult SetButtonImage(WindowHandle window, std::int32_t controlId, ModuleInstance module,
                           std::int32_t resourceId, const char* resourceName) override;
    HResult OnCommand(std::int32_t id, const char** text) override;
    HResult OnUpdateCommand(std::int32_t id, ICmdUi* ui) override;
    HResult GetCommandString(std::int32_t id, std::string* text, std::int32_t part) override;
    HResult RelayToolTipMessage(const void* message) override;
    bool CommandBase(const char* commanderName, std::int32_t* base) override;

private:
    bool CreateMainFrame();
    void ArrangeStatusPane();
    // The status-bar prompt (part 0) or tooltip (part 1) of a command; "" when it has none.
    std::string CommandText(int id, int part);
    void BuildReBar();
    void SaveReBar();
    void SaveControlBars();
    void RefreshBusy();
    std::vector<std::uint32_t> readArray(const char* name);
    void writeArray(const char* name, std::vector<std::uint32_t> values);

    ui::UiApp& uiApp_;
    std::vector<std::string> args_;
    CommandLine cmd_;
    std::string folder_;
    int language_ = 0;
    bool restart_ = false;
    int startFailure_ = 0;
    bool RefuseStart(const std::string& why);
    qor::com::MessageBoxHandler previousComponentBoxes_;
    bool componentBoxesInstalled_ = false;
    bool raised_ = false;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<UiLocalizer> loc_;
    std::unique_ptr<HostKernel> kernel_;
    std::shared_ptr<void> kernelWaitLock_;    // the kernel lock left by threads waiting for the window thread
    std::unique_ptr<qor::DataServices> data_; // undo, units, treatments; outlives the kernel
    std::unique_ptr<CommandTable> commands_;
    std::unique_ptr<ui::MainFrame> frame_;
    std::unique_ptr<Documents> docs_;
    // While a document is opened: what the message bar was told, the reason of a refusal.
    bool opening_ = false;
    std::string openReason_;
    std::unique_ptr<HelpHoverWindow> help_;
    std::unique_ptr<ui::Dialog> processDialog_;
    std::unique_ptr<RecentFileList> recent_;
    std::unique_ptr<QObject> pointerWatch_;
    std::unique_ptr<QObject> toolPrompt_; // shows the prompt of the toolbar button under the pointer
    bool helpGuard_ = false;
    void ShowHelpTopic(const std::string* topic);
    std::uint32_t rebarMode_ = 0;
    std::vector<QToolBar*> bandBars_;
    QToolBar* stopBar_ = nullptr;
    std::int32_t lastBusy_ = -1;
    std::uint32_t nextBusyRefresh_ = 0;
    std::uint32_t seenChangeCounter_ = 0;
    bool frameDestroyed_ = false;
};

} // namespace qor::app
