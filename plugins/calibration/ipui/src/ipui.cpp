// "Commander.IPUI": the menu of default and custom templates, "Create template", "G.O.", and the
// two modeless dialogs "Manage templates" (2000) and the script set-up (2006).

#include <QMenu>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "calibration_common.h"
#include "qor/os/file.h"
#include "qor/os/file_name.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "templates.h"

namespace qor::ipui {

using calibration::Find;
using calibration::K;
using calibration::Lookup;
using calibration::ParamPtr;

namespace {

// Length of customTemplates and also the count given to the host when the array is registered, so
// the two stay in step.
constexpr int kCustom = 100;
// Commands 1 to 4 are fixed menu entries. From 5 on, a command is a position in the list of
// default templates followed by the custom ones.
constexpr int kFirstTemplateCommand = 5;

// A name that stays one file or folder name: no separators, no drive, no parent.
std::string SafeName(const std::string& name) {
    return qor::os::SafeFileName(name);
}

// The result ends in a separator, so callers can append a folder name directly.
std::string InstallFolder() {
    const char* text = nullptr;
    std::string root = "C:\\PROGRAMME\\OstrakZQ\\QorVeltrix\\";
    // The built-in root is replaced only by a non-empty text from a successful call. This also
    // keeps root non-empty, which back() below requires.
    if (Succeeded(K()->GetStatus(STATUS_MODE, nullptr, nullptr, &text)) && text && *text) root = text;
    if (root.back() != '\\' && root.back() != '/') root += '\\';
    return root;
}

// The name becomes a folder name under Templates, so it goes through SafeName. A null or empty
// user is treated as "Guest".
std::string UserName() {
    const char* user = nullptr;
    K()->GetUserInfo(&user, nullptr, nullptr, 0);
    return SafeName(user && *user ? user : "Guest");
}

// "<install>Templates\<folder>\"
std::string TemplateFolder(const std::string& folder) {
    return InstallFolder() + "Templates\\" + SafeName(folder) + "\\";
}

// The ".tpl" files of a template folder, in the finder's order (sorted by name here).
std::vector<std::string> TemplateFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    const std::string native = os::NativePath(TemplateFolder(folder));
    // With the error code overload a folder that does not exist gives an empty range instead of an
    // exception, so a user without a template folder simply has no templates.
    for (const auto& e : std::filesystem::directory_iterator(native, ec)) {
        const std::string file = e.path().filename().string();
        // The length is tested first because substr would otherwise be given a wrapped-around
        // start for names shorter than four characters. The extension matches in either case.
        if (e.is_regular_file(ec) && file.size() >= 4 && os::IEquals(file.substr(file.size() - 4), ".tpl"))
            names.push_back(file);
    }
    // The directory iterator promises no order, yet callers keep an index from one call and
    // resolve it in a later one. Sorting makes position n mean the same file as long as the folder
    // does not change.
    std::sort(names.begin(), names.end());
    return names;
}

// The n-th template of a folder without its extension; the count of files found. The dialog's
// variant turns a file named just ".tpl" into " " so that its listing goes on past it.
int FindTemplateFile(const std::string& folder, int n, std::string* name, bool dialogVariant = false) {
    // The folder is read again on each call, so the answer follows the disk. With three files, n =
    // 0 to 2 gives a name, while n = 3 or -1 leaves the name empty; the return value is 3 in each
    // case. A null name asks for the count alone.
    const std::vector<std::string> files = TemplateFiles(folder);
    if (name) {
        name->clear();
        if (n >= 0 && n < static_cast<int>(files.size())) {
            *name =
                files[static_cast<std::size_t>(n)].substr(0, files[static_cast<std::size_t>(n)].size() - 4);
            if (name->empty() && dialogVariant) *name = " ";
        }
    }
    return static_cast<int>(files.size());
}

// Paths are assembled with backslashes here, so they are converted to the native form before the
// file system is asked.
bool FileExists(const std::string& path) {
    return os::FileExists(os::NativePath(path));
}

class IpuiCommander;
IpuiCommander* g_commander = nullptr;

// Edits the commander's customTemplates in place: each add, move or remove takes effect at once.
// OK and Cancel therefore do the same thing, they hide the window, and Cancel undoes nothing.
class ManageTemplatesDialog : public ui::Dialog {
public:
    explicit ManageTemplatesDialog(IpuiCommander* c) : ui::Dialog(sdk::ThisModule(), 2000, nullptr), c_(c) {}
    void RefreshLists();
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override { ui::ShowWindow(window(), false); }
    void OnCancel() override { ui::ShowWindow(window(), false); }

private:
    void Show(bool custom);
    void Import();
    IpuiCommander* c_;
};

// Works on its own copies of the launcher's script names and paths. They are loaded when the
// window is created and written back on OK; hiding the window keeps the object and its copies for
// the next showing.
class ScriptSetupDialog : public ui::Dialog {
public:
    explicit ScriptSetupDialog(IpuiCommander* c) : ui::Dialog(sdk::ThisModule(), 2006, nullptr), c_(c) {}
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    void OnOK() override;
    void OnCancel() override { ui::ShowWindow(window(), false); }

private:
    [[maybe_unused]] IpuiCommander* c_;
    // Indexed like the launcher's lists. Slots 0 and 1 of names_ stay unused, because those two
    // rows have fixed names.
    std::string names_[9], paths_[9];
};

// A zero means that the row has no name field, as for the fixed AutoCalibration and AutoValidation
// rows.
const int kNameIds[9] = {0, 0, 9087, 9033, 9034, 9035, 9036, 9037, 9038};
// Each path id reserves the next number for the row's "Browse" button: 9067 goes with 9068 and
// 9084 with 9085. The ids must therefore stay at least two apart.
const int kPathIds[9] = {9067, 9070, 9072, 9074, 9076, 9078, 9080, 9082, 9084};

class IpuiCommander : public sdk::CommanderBase {
public:
    IpuiCommander() { g_commander = this; }
    ~IpuiCommander() override {
        // A later instance may have taken the pointer over, so it is cleared only if it still
        // refers to this object.
        if (g_commander == this) g_commander = nullptr;
    }
    // Defaults are set before the host gets the address of pinHoles. The counts passed must match
    // the array lengths, since the host is given bare pointers.
    HResult Init() override {
        pinHoles[0] = 100, pinHoles[1] = 300, pinHoles[2] = 1000;
        IHostKernel* k = K();
        k->RegisterParam(this, "CustomTemplates", customTemplates, PARAM_STRING, kCustom);
        k->RegisterParam(this, "OptimizedGratings", optimizedGratings, PARAM_UINT32, 8);
        k->RegisterParam(this, "PinHoles", pinHoles, PARAM_DOUBLE, 3);
        return kOk;
    }
    HResult Exec(const char*, Word, Word, Word) override { return kNotImpl; }

    // Looked up afresh for each use instead of being kept, and it may be null, which both callers
    // test.
    IQorCommander* TemplateCommander() { return static_cast<IQorCommander*>(Find("Commander.Template")); }
    // Tells the template commander the current user's folder, then has it show the file. The
    // folder is the user's even when the file comes from "Default".
    void OpenTemplate(const std::string& file) {
        IQorCommander* t = TemplateCommander();
        if (!t) return;
        std::string folder = TemplateFolder(UserName());
        const std::int32_t index = 25;
        // The Word arguments carry addresses of the locals, which is why the index is a named
        // variable. The locals live until this method returns, so they are valid during both Exec
        // calls.
        t->Exec("PutParam", 0, reinterpret_cast<Word>(&index), reinterpret_cast<Word>(&folder));
        std::string path = file;
        t->Exec("Show", 0, reinterpret_cast<Word>(&path), 0);
    }

    HResult OnCommand(std::int32_t command, const char**) override {
        IQorCommander* t = TemplateCommander();
        const std::string user = UserName();
        if (command == 1) {
            // Optional: where the object is absent the step is skipped, and the new template is
            // still created.
            if (auto* halcyon = static_cast<IQorCommander*>(Lookup("Commander.Halcyon")))
                halcyon->OnCommand(3, 0);
            if (!t) return kOk;
            std::string folder = TemplateFolder(user);
            const std::int32_t index = 25;
            t->Exec("PutParam", 0, reinterpret_cast<Word>(&index), reinterpret_cast<Word>(&folder));
            // The starting template lies directly in Templates, not in the "Default" folder whose
            // files fill the menu.
            std::string path = InstallFolder() + "Templates\\Default.tpl";
            t->Exec("New", 0, reinterpret_cast<Word>(&path), 0);
        } else if (command == 2) {
            IQorObject* launcher = Find("Commander.VBSLauncher");
            auto* names = ParamPtr<std::string>(launcher, "ValidationNameList", PARAM_STRING);
            auto* scripts = ParamPtr<std::string>(launcher, "ValidationScriptList", PARAM_STRING);
            if (!names || !scripts) return kOk;
            std::string path;
            // The script is chosen by name, ignoring case, among the nine entries. The loop does
            // not stop at a match, so if two entries are called GO the later one wins.
            for (int i = 0; i <= 8; ++i)
                if (os::IEquals(names[i], "GO")) path = scripts[i];
            if (!path.empty()) {
                // OnCommand takes an array of C strings, so it gets the address of this one
                // pointer; path must stay alive and unchanged during the call.
                const char* text = path.c_str();
                static_cast<IQorCommander*>(launcher)->OnCommand(101, &text);
            }
        } else if (command == 3) {
            // The dialog is made on first use and then reused, since its OK and Cancel only hide
            // it. A vanished window leads to a new dialog.
            if (!manage || !manage->window()) {
                manage = std::make_unique<ManageTemplatesDialog>(this);
                if (!manage->Create(true)) return kOk;
            }
            // Template files may have come or gone while the window was hidden, so the lists are
            // rebuilt before it is shown.
            manage->RefreshLists();
            ui::ShowWindow(manage->window(), true);
            manage->UpdateData(false);
        } else if (command == 4) {
            if (!setup || !setup->window()) {
                setup = std::make_unique<ScriptSetupDialog>(this);
                if (!setup->Create(true)) return kOk;
            }
            ui::ShowWindow(setup->window(), true);
            // Puts the stored copies back into the fields, so text typed before a Cancel and never
            // collected by UpdateData(true) is replaced.
            setup->UpdateData(false);
        } else if (command >= kFirstTemplateCommand) {
            // Reverses the numbering of the menu. With three defaults, command 6 gives i = 1, the
            // second default; command 9 gives i = 4, which is past the defaults, so k = 1 and
            // customTemplates[1] is opened.
            const int i = command - kFirstTemplateCommand;
            const int defaults = FindTemplateFile("Default", 0, nullptr);
            std::string folder, name;
            if (i < defaults) {
                folder = "Default";
                FindTemplateFile(folder, i, &name);
            } else {
                const int k = i - defaults;
                // A command can arrive for a slot beyond the array or one emptied since the menu
                // was built; both end quietly.
                if (k >= kCustom || customTemplates[k].empty()) return kOk;
                folder = user;
                name = customTemplates[k];
            }
            OpenTemplate(TemplateFolder(folder) + SafeName(name) + ".tpl");
        }
        return kOk;
    }

    // Rebuilds the two template submenus from the folder and the custom list when a menu is being
    // updated. Without a menu there is nothing to do.
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* cmdUi, std::int32_t* state) override {
        if (!cmdUi || !cmdUi->GetMenu()) return kOk;
        QWidget* menu = ui::toWidget(cmdUi->GetMenu());
        if (!menu) return kOk;
        IQorObject* launcher = Find("Commander.VBSLauncher");
        auto* scripts = ParamPtr<std::string>(launcher, "ValidationScriptList", PARAM_STRING);
        cmdUi->Enable(true);
        if (command == 2 && (!scripts || scripts[2].empty())) cmdUi->Enable(false);
        QMenu* defaults = ui::GetSubMenu(menu, 0);
        QMenu* custom = ui::GetSubMenu(menu, 1);
        // Items move up as the first one is deleted, so index 0 is removed until the submenu is
        // empty. A missing submenu is null and is skipped.
        for (QMenu* sub : {defaults, custom})
            while (sub && ui::GetMenuItemCount(sub) > 0)
                ui::DeleteMenu(sub, 0);
        // One counter runs through both submenus without restarting, because OnCommand tells
        // default from custom templates by position alone.
        int i = 0;
        const int base = cmdUi->GetId() + 3;
        for (std::string name;; ++i) {
            // The end of the folder is recognised by the empty name that an index past the last
            // file gives.
            FindTemplateFile("Default", i, &name);
            if (name.empty()) break;
            if (defaults) ui::InsertMenuItem(defaults, -1, base + i, name);
        }
        // The first empty slot ends the list. The counter advances even when the submenu is
        // missing, so it stays tied to the slot.
        for (int k = 0; k < kCustom && !customTemplates[k].empty(); ++k, ++i)
            if (custom) ui::InsertMenuItem(custom, -1, base + i, customTemplates[k]);
        if (state) *state = 4;
        return kOk;
    }

    // Template names without extension, in menu order, for files in the user's folder. Used slots
    // sit at the front without gaps; readers stop at the first empty one, so an entry behind a gap
    // would disappear from the menu.
    std::string customTemplates[kCustom];
    std::uint32_t optimizedGratings[8] = {};
    double pinHoles[3] = {};
    // Both dialogs are held here and point back at this object, so they are destroyed together
    // with it.
    std::unique_ptr<ManageTemplatesDialog> manage;
    std::unique_ptr<ScriptSetupDialog> setup;
};

// ---- manage templates -----------------------------------------------------------------------------

bool ManageTemplatesDialog::OnInitDialog() {
    // Button and bitmap numbers do not run in parallel: 2003 (up) takes 2013, 2004 (down) 2011,
    // 2002 (add) 2012 and 2005 (remove) 2014.
    K()->SetButtonImage(window(), 2003, sdk::ThisModule(), 2013, nullptr);
    K()->SetButtonImage(window(), 2004, sdk::ThisModule(), 2011, nullptr);
    K()->SetButtonImage(window(), 2002, sdk::ThisModule(), 2012, nullptr);
    K()->SetButtonImage(window(), 2005, sdk::ThisModule(), 2014, nullptr);
    ui::SetDlgItemText(window(), 2010, "Welcome " + UserName());
    RefreshLists();
    return true;
}

// Fills both list boxes, and also prunes the commander's list itself: an entry whose file is
// missing from the user's folder is removed for good, not just hidden.
void ManageTemplatesDialog::RefreshLists() {
    QWidget* custom = GetDlgItem(2001);
    QWidget* available = GetDlgItem(2000);
    if (!custom || !available) return;
    ui::ResetContent(custom);
    const std::string folder = TemplateFolder(UserName());
    auto& list = c_->customTemplates;
    for (int k = 0; k < kCustom && !list[k].empty();) {
        if (FileExists(folder + SafeName(list[k]) + ".tpl")) {
            // Kept entries are added in slot order, so the row number in the box equals the slot
            // in customTemplates. The show, move and remove commands rely on that.
            ui::AddItem(custom, list[k]);
            ++k;
        } else {
            // The entry whose file has gone is dropped; the one moving into its place is next.
            std::move(list + k + 1, list + kCustom, list + k);
            // After the shift the last slot may still hold its old value, so it is emptied. For
            // the last slot itself the shift moves nothing and this line alone drops the entry.
            list[kCustom - 1].clear();
        }
    }
    ui::ResetContent(available);
    std::string name;
    // Row n has to be the n-th file, because a selection is later turned back into a name by the
    // same index and the same dialog variant.
    for (int n = 0; FindTemplateFile(UserName(), n, &name, true) > n && !name.empty(); ++n)
        ui::AddItem(available, name);
}

void ManageTemplatesDialog::Show(bool custom) {
    std::string name;
    if (custom) {
        const int sel = ui::GetCurSel(GetDlgItem(2001));
        if (sel < 0 || sel >= kCustom) return; // no selection: nothing to show
        name = c_->customTemplates[sel];
    } else {
        FindTemplateFile(UserName(), ui::GetCurSel(GetDlgItem(2000)), &name, true);
    }
    c_->OpenTemplate(InstallFolder() + "Templates\\" + UserName() + "\\" + SafeName(name) + ".tpl");
}

void ManageTemplatesDialog::Import() {
    // A cancelled prompt gives an empty string, which ends the import before any path is built.
    const std::string chosen = [] {
        ui::Prompt p;
        p.kind = ui::Prompt::FileOpen;
        p.text = "Template (*.tpl)|*.tpl||";
        const int answer = ui::PathPrompt(nullptr, p);
        return answer == ui::IDOK ? p.path : std::string();
    }();
    if (chosen.empty()) return;
    const std::string source = os::FindPath(chosen);
    // The file keeps its own name and lands in the user's folder. It is not entered in
    // customTemplates; that takes a separate "Add".
    const std::string target = os::NativePath(TemplateFolder(UserName())) + "/" + os::FileNameOf(source);
    if (!os::FileExists(target)) {
        // The copy never overwrites: a file that appeared meanwhile stays.
        if (!os::CopyFile(source, target, false)) RefreshLists();
        return;
    }
    ui::PromptService::messageBox(
        window(), "Could not import template\nA template with the same file name already exists",
        "import error", ui::MB_ICONERROR);
}

bool ManageTemplatesDialog::OnCommand(int id, int code) {
    auto& list = c_->customTemplates;
    switch (id) {
    case 2002: { // add
        UpdateData(true);
        std::string name;
        const int sel = ui::GetCurSel(GetDlgItem(2000));
        if (sel >= 0) FindTemplateFile(UserName(), sel, &name, true);
        // Three outcomes: a name already listed ends the walk, so there are no duplicates; the
        // first empty slot takes a new name; and only a full list reaches slot 99 without either
        // and gives the message. With no selection the name is empty and equals the first empty
        // slot, so nothing is added.
        for (int k = 0; k < kCustom; ++k) {
            if (list[k] == name) break;
            if (list[k].empty()) {
                list[k] = name;
                break;
            }
            if (k == kCustom - 1)
                ui::PromptService::messageBox(window(), "Can not add Template", "Template error",
                                              ui::MB_ICONERROR);
        }
        RefreshLists();
        return true;
    }
    case 2003:
    case 2004: {
        UpdateData(true);
        const int sel = ui::GetCurSel(GetDlgItem(2001));
        // The first row cannot move up. For the move down below, the next slot must be filled,
        // since swapping with an empty one would leave a gap in front of the entry.
        if (id == 2003 && sel > 0 && sel < kCustom) std::swap(list[sel], list[sel - 1]);
        if (id == 2004 && sel >= 0 && sel < kCustom - 1 && !list[sel + 1].empty())
            std::swap(list[sel], list[sel + 1]);
        RefreshLists();
        return true;
    }
    case 2005: {
        UpdateData(true);
        const int sel = ui::GetCurSel(GetDlgItem(2001));
        if (sel >= 0 && sel < kCustom) {
            // Later entries close the gap, so of A, B, C without B the slots hold A, C. The
            // template file itself is not deleted and can be added again.
            std::move(list + sel + 1, list + kCustom, list + sel);
            list[kCustom - 1].clear();
        }
        RefreshLists();
        return true;
    }
    case 2006:
        Show(false);
        return true;
    case 2007:
        Show(true);
        return true;
    case 2008:
        Import();
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

// ---- script set-up ----------------------------------------------------------------------------------

bool ScriptSetupDialog::OnInitDialog() {
    IQorObject* launcher = Find("Commander.VBSLauncher");
    auto* names = ParamPtr<std::string>(launcher, "ValidationNameList", PARAM_STRING);
    auto* scripts = ParamPtr<std::string>(launcher, "ValidationScriptList", PARAM_STRING);
    if (names && scripts) {
        // Rows 0 and 1 have fixed names, so only the names from 2 on are read.
        for (int i = 2; i <= 8; ++i)
            names_[i] = names[i];
        // A path is taken over if its row is fixed or named. A script stored under an empty name
        // shows as blank, and the next OK writes that blank path back.
        for (int i = 0; i <= 8; ++i)
            if (i < 2 || !names_[i].empty()) paths_[i] = scripts[i];
    }
    K()->PlaceWindow(launcher, window(), 0, "SetupAuto");
    // Has to follow the loading above, since it copies the members into the fields.
    UpdateData(false);
    K()->AddToolTips(window(), 10000, nullptr, 0);
    return true;
}

// Serves both directions: UpdateData(true) brings the fields into the members and
// UpdateData(false) does the reverse. Rows without a name field exchange the path only.
void ScriptSetupDialog::DoDataExchange(ui::DataExchange& dx) {
    for (int i = 0; i <= 8; ++i) {
        if (kNameIds[i]) dx.Text(kNameIds[i], names_[i]);
        dx.Text(kPathIds[i], paths_[i]);
    }
}

// Collects the fields and writes them straight into the launcher's own arrays. If those are not
// available nothing is stored, but the window is hidden all the same.
void ScriptSetupDialog::OnOK() {
    UpdateData(true);
    IQorObject* launcher = Find("Commander.VBSLauncher");
    auto* names = ParamPtr<std::string>(launcher, "ValidationNameList", PARAM_STRING);
    auto* scripts = ParamPtr<std::string>(launcher, "ValidationScriptList", PARAM_STRING);
    if (names && scripts) {
        // The two fixed names are written each time, so the launcher's first two slots match the
        // labels of this dialog.
        names[0] = "AutoCalibration";
        names[1] = "AutoValidation";
        for (int i = 2; i <= 8; ++i)
            names[i] = names_[i];
        for (int i = 0; i <= 8; ++i)
            scripts[i] = paths_[i];
        // Sent after both arrays are complete, so the launcher is not called while names and paths
        // are half updated.
        static_cast<IQorCommander*>(launcher)->OnUpdateCommand(12345, nullptr, nullptr);
    }
    K()->PlaceWindow(launcher, window(), 1, "SetupAuto");
    ui::ShowWindow(window(), false);
}

bool ScriptSetupDialog::OnCommand(int id, int code) {
    // Matches the "Browse" button of a row: id 9068 is 9067 + 1, hence row 0.
    for (int i = 0; i <= 8; ++i)
        if (id == kPathIds[i] + 1) {
            // Typed text is collected first, because the UpdateData(false) below rewrites the
            // whole dialog from the members and would otherwise discard it.
            UpdateData(true);
            ui::Prompt p;
            p.kind = ui::Prompt::FileOpen;
            p.text = "Script (*.vbs)|*.vbs||";
            const int answer = ui::PathPrompt(nullptr, p);
            // A cancelled prompt or an empty choice keeps the path the row had.
            if (answer == ui::IDOK && !p.path.empty()) paths_[i] = p.path;
            UpdateData(false);
            return true;
        }
    return ui::Dialog::OnCommand(id, code);
}

// ---- resources ---------------------------------------------------------------------------------------

os::res::DialogTemplate ManageResource() {
    using namespace calibration::tmpl;
    namespace r = os::res;
    os::res::DialogTemplate d = calibration::tmpl::Dialog(2000, "Manage templates", 327, 276);
    auto& c = d.controls;
    c.push_back(Group("Templates", 7, 20, 313, 225));
    // The text is a placeholder; OnInitDialog replaces it through id 2010 with the name of the
    // user.
    c.push_back(Label("Welcome Guest", 7, 7, 200, 8, 2010));
    c.push_back(Label("Available templates", 15, 32, 120));
    // Neither list box asks for sorting, so rows stay in the order in which they were added.
    // Sorting them would break the link between a row and its file or slot.
    c.push_back(Control(2000, ControlKind::ListBox, "", 15, 44, 120, 170, r::WS_TABSTOP | r::WS_VSCROLL));
    c.push_back(Label("Custom templates menu", 190, 32, 120));
    c.push_back(Control(2001, ControlKind::ListBox, "", 190, 44, 120, 170, r::WS_TABSTOP | r::WS_VSCROLL));
    c.push_back(Button(2002, "Add", 140, 70, 45, 14));
    c.push_back(Button(2003, "Up", 140, 100, 45, 14));
    c.push_back(Button(2004, "Down", 140, 120, 45, 14));
    c.push_back(Button(2005, "Remove", 140, 150, 45, 14));
    // The two "Show" buttons differ by id: 2006 opens the selection of the left list, 2007 that of
    // the custom list.
    c.push_back(Button(2006, "Show", 15, 220, 50, 14));
    c.push_back(Button(2007, "Show", 190, 220, 50, 14));
    c.push_back(Button(2008, "Import", 85, 220, 50, 14));
    c.push_back(Button(r::IDOK, "OK", 210, 255, 50, 14, r::BS_DEFPUSHBUTTON));
    c.push_back(Button(r::IDCANCEL, "Cancel", 268, 255, 50, 14));
    return d;
}

os::res::DialogTemplate SetupResource() {
    using namespace calibration::tmpl;
    namespace r = os::res;
    os::res::DialogTemplate d = calibration::tmpl::Dialog(2006, "Dialog", 320, 201);
    auto& c = d.controls;
    c.push_back(Group("Setup", 7, 7, 306, 165));
    c.push_back(Label("Script Name", 15, 18, 70));
    c.push_back(Label("Script Path", 95, 18, 150));
    // Rows are 15 units apart from y = 30, so row 8 starts at 150 and stays inside the group,
    // which ends at 172. The two fixed labels sit 2 units lower to line up with the text in the
    // edits.
    for (int i = 0; i <= 8; ++i) {
        const int y = 30 + 15 * i;
        if (i == 0)
            c.push_back(Label("AutoCalibration", 15, y + 2, 75));
        else if (i == 1)
            c.push_back(Label("AutoValidation ", 15, y + 2, 75));
        else
            c.push_back(Edit(static_cast<std::uint32_t>(kNameIds[i]), 15, y, 75));
        c.push_back(Edit(static_cast<std::uint32_t>(kPathIds[i]), 95, y, 160));
        c.push_back(Button(static_cast<std::uint32_t>(kPathIds[i] + 1), "Browse", 260, y, 45, 12));
    }
    c.push_back(Button(r::IDOK, "OK", 200, 180, 50, 14, r::BS_DEFPUSHBUTTON));
    c.push_back(Button(r::IDCANCEL, "Cancel", 260, 180, 50, 14));
    return d;
}

const sdk::CreatorEntry kObjects[] = {
    {"Commander.IPUI", &sdk::Make<IpuiCommander>},
};

} // namespace
} // namespace qor::ipui

QOR_DEFINE_OBJECT_CREATOR(qor::ipui::kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{1, "IPUI"}, {2000, "MainMenu\nRedAzirodivo"}},
    .menus = {{.name = "MAINMENU.REDAZIRODIVO.MENU0",
               .items = {qor::os::res::Popup("Default templates", {qor::os::res::Item(5, "Test")}),
                         qor::os::res::Popup("Custom templates", {qor::os::res::Item(6, "test")}),
                         qor::os::res::Item(1, "Create template"), qor::os::res::Item(3, "Manage templates"),
                         qor::os::res::Item(2, "G.O.")}}},
    // The manage dialog's arrow buttons: down, to the menu, up, remove.
    .bitmaps = {{2011, "", "res/move_down.bmp"},
                {2012, "", "res/to_menu.bmp"},
                {2013, "", "res/move_up.bmp"},
                {2014, "", "res/remove.bmp"}},
    .dialogs = {qor::ipui::ManageResource(), qor::ipui::SetupResource()},
})
