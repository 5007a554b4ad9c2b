// The script parameters: the file "ScriptParam.ini" (one slot of ten parameters per script, up
// to twenty scripts) and the dialog 9006 that shows and edits the slot of the current script.
#include <QWidget>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "launcher.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::vbs {

namespace {

// The per-script arrays in the file, such as "ConfigPath", are read and written whole with this
// length.
constexpr int kSlots = 20;
constexpr int kRows = 10;
constexpr const char* kNoSlot =
    "No Configuration parameters available.\nEither this script has no parameters to "
    "set or this it has never been launched.";

// Row k (0-9): label, edit, unit, browse button.
constexpr int kLabel[kRows] = {9019, 9022, 9028, 9031, 9034, 9037, 9040, 9043, 9046, 9049};
constexpr int kEdit[kRows] = {9018, 9023, 9029, 9032, 9035, 9038, 9041, 9044, 9047, 9050};
constexpr int kUnit[kRows] = {9020, 9024, 9030, 9033, 9036, 9039, 9042, 9045, 9048, 9051};
constexpr int kBrowse[kRows] = {9066, 9067, 9068, 9069, 9070, 9071, 9072, 9073, 9074, 9075};

// A unit text that starts with one of these is no unit but an instruction: the row gets a browse
// button, and the rest of the text configures the prompt.
constexpr std::string_view kFolder = "BrowseForFolder;", kSave = "BrowseSaveFile;", kOpen = "BrowseOpenFile;";

// A string shorter than the prefix compares unequal, so it needs no length test.
bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Finds the commander, in whose name the entries are read and written, and builds the file's path
// from the root folder the kernel reports. With no root, the bare file name is used.
ScriptParamFile::ScriptParamFile() {
    owner_ = FindObj("Commander.VBSLauncher");
    const char* root = nullptr;
    if (K()) K()->GetStatus(STATUS_MODE, nullptr, nullptr, &root);
    file_ = os::JoinPath(root ? root : "", "ScriptParam.ini");
}

// Without a commander the four accessors do nothing, and a read leaves the caller's array as it
// was. Callers therefore start from empty or zeroed arrays.
void ScriptParamFile::Read(const std::string& name, std::string* values, int count) const {
    if (owner_) K()->ReadIni(owner_, name.c_str(), values, PARAM_STRING, count, file_.c_str(), nullptr);
}
void ScriptParamFile::Write(const std::string& name, std::string* values, int count) const {
    if (owner_) K()->WriteIni(owner_, name.c_str(), values, PARAM_STRING, count, file_.c_str(), nullptr);
}
void ScriptParamFile::Read(const std::string& name, std::uint32_t* values, int count) const {
    if (owner_) K()->ReadIni(owner_, name.c_str(), values, PARAM_UINT32, count, file_.c_str(), nullptr);
}
void ScriptParamFile::Write(const std::string& name, std::uint32_t* values, int count) const {
    if (owner_) K()->WriteIni(owner_, name.c_str(), values, PARAM_UINT32, count, file_.c_str(), nullptr);
}

// Gives the index of the script in "ConfigPath", or -1 if it is not there. An empty path never
// matches, so it cannot be taken for one of the unused, empty slots.
int ScriptParamFile::SlotOf(const std::string& path) const {
    std::string paths[kSlots];
    Read("ConfigPath", paths, kSlots);
    int slot = -1;
    // Exact comparison; of two equal slots the later one counts.
    for (int i = 0; i < kSlots; ++i)
        if (!path.empty() && paths[i] == path) slot = i;
    return slot;
}

// Builds the entry name for one slot: "ConfigValue" with slot 3 gives "ConfigValue_3".
std::string ScriptParamFile::Key(const char* base, int slot) {
    return std::string(base) + "_" + std::to_string(slot);
}

namespace {

// Shows the slot of the script that was current when the dialog opened. The values are kept as
// text; the numeric copies serve only for display and checking.
class ParametersDialog : public ui::Dialog {
public:
    ParametersDialog() : ui::Dialog(sdk::ThisModule(), kDlgParameters) {}

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(FindObj("Commander.VBSLauncher"), ui::toHandle(window()), 2,
                         "VBSParametersProperty");
        std::string descriptions[kSlots];
        std::uint32_t show[kSlots] = {};
        file_.Read("Description", descriptions, kSlots);
        file_.Read("ShowConfig", show, kSlots);
        script_ = CurrentScriptPath();
        slot_ = file_.SlotOf(script_);
        // All rows start hidden, and only those with a name are shown again. A script without a
        // slot thus shows just the message.
        for (int k = 0; k < kRows; ++k)
            for (int id : {kLabel[k], kEdit[k], kUnit[k], kBrowse[k]})
                Show(id, false);
        if (slot_ < 0) {
            description_ = kNoSlot;
        } else {
            file_.Read(ScriptParamFile::Key("ConfigParam", slot_), names_, kRows);
            file_.Read(ScriptParamFile::Key("ConfigUnit", slot_), units_, kRows);
            file_.Read(ScriptParamFile::Key("ConfigValue", slot_), values_, kRows);
            file_.Read(ScriptParamFile::Key("ConfigType", slot_), types_, kRows);
            check_ = show[slot_] == 1;
            description_ = descriptions[slot_];
            for (int k = 0; k < kRows; ++k) {
                // Every row keeps its stored value, a hidden one too (it is written back on OK).
                // A stored value that is no whole number (or none of its type) is shown as 0.
                if (types_[k] == "int") {
                    const auto v = os::ParseInt(os::Trim(values_[k]));
                    // A number outside the int range also becomes 0: 3000000000 is above INT_MAX,
                    // 2147483647.
                    ints_[k] = v && *v >= INT_MIN && *v <= INT_MAX ? static_cast<int>(*v) : 0;
                } else if (types_[k] == "float") {
                    const auto v = os::ParseDouble(os::Trim(values_[k]));
                    doubles_[k] = v && std::isfinite(*v) ? *v : 0.0;
                }
                // Comes after the conversion because DoDataExchange also passes the numbers of
                // hidden rows through their edit fields.
                if (names_[k].empty()) continue;
                const bool browse = StartsWith(units_[k], kFolder) || StartsWith(units_[k], kSave) ||
                                    StartsWith(units_[k], kOpen);
                Show(kLabel[k], true);
                Show(kEdit[k], true);
                // Unit and browse button exclude each other, so the instruction text is never
                // shown as a unit.
                Show(kUnit[k], !browse);
                Show(kBrowse[k], browse);
            }
        }
        UpdateData(false);
        return true;
    }

    // Runs in both directions: UpdateData(false) fills the controls and UpdateData(true) reads
    // them. Each edit field is handled first as text, then again as a number if its type asks for
    // one, which formats it when showing and checks it when saving.
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(9021, description_);
        for (int k = 0; k < kRows; ++k) {
            dx.Text(kLabel[k], names_[k]);
            // Units are only shown, through a copy, so units_ keeps the instruction that Browse
            // needs.
            if (!dx.saving()) {
                std::string unit = units_[k];
                dx.Text(kUnit[k], unit);
            }
            dx.Text(kEdit[k], values_[k]);
        }
        dx.Check(9026, check_);
        if (dx.failed()) return;
        // The typed values of the script's slot.
        const int slot = file_.SlotOf(script_);
        if (slot < 0) return;
        std::string types[kRows];
        file_.Read(ScriptParamFile::Key("ConfigType", slot), types, kRows);
        // Ends at the first number that fails.
        for (int k = 0; k < kRows && !dx.failed(); ++k) {
            if (types[k] == "int")
                dx.Text(kEdit[k], ints_[k]);
            else if (types[k] == "float")
                dx.Text(kEdit[k], doubles_[k]);
        }
    }

    void OnOK() override {
        // With an entry that does not pass, the dialog stays open and nothing is written.
        if (!UpdateData(true)) return;
        std::uint32_t show[kSlots] = {};
        // The array holds the setting of every script and is written back whole, so it is read
        // afresh and only this script's element is changed.
        file_.Read("ShowConfig", show, kSlots);
        const int slot = file_.SlotOf(script_);
        if (slot >= 0) {
            file_.Write(ScriptParamFile::Key("ConfigValue", slot), values_, kRows);
            // Ticked is stored as 1 and unticked as 2. OnInitDialog ticks the box only for 1, so
            // an unset 0 appears unticked too.
            show[slot] = check_ ? 1 : 2;
            file_.Write("ShowConfig", show, kSlots);
        }
        K()->PlaceWindow(FindObj("Commander.VBSLauncher"), ui::toHandle(window()), 1,
                         "VBSParametersProperty");
        EndDialog(ui::IDOK);
    }

    void OnCancel() override {
        // Cancelling the parameters of a starting script stops that script.
        if (IQorObject* p = LookupObj("Process.VBSLauncher"))
            Unheeded(K(), K()->ControlProcess(p, 0), "the user's stop of the script, told by the kernel");
        EndDialog(ui::IDCANCEL);
    }

    bool OnCommand(int id, int code) override {
        for (int k = 0; k < kRows; ++k)
            if (id == kBrowse[k]) {
                Browse(k);
                return true;
            }
        return ui::Dialog::OnCommand(id, code);
    }

private:
    void Show(int id, bool show) {
        if (QWidget* w = GetDlgItem(id)) w->setVisible(show);
    }

    // Turns the row's instruction into a folder or file prompt. For a folder, the text after the
    // prefix is the caption.
    void Browse(int k) {
        const std::string& unit = units_[k];
        ui::Prompt p;
        if (StartsWith(unit, kFolder)) {
            p.kind = ui::Prompt::Folder;
            p.caption = unit.substr(kFolder.size());
        } else {
            const bool save = StartsWith(unit, kSave);
            if (!save && !StartsWith(unit, kOpen)) return;
            p.kind = save ? ui::Prompt::FileSave : ui::Prompt::FileOpen;
            // The save and open prefixes are both 15 characters long, so one size cuts either of
            // them.
            const std::string rest = unit.substr(kSave.size());
            const auto semi = rest.find(';');
            // With two parts the extension is the second: "BrowseOpenFile;Text;txt" leaves
            // "Text;txt" and gives the filter "txt (*.txt)|*.txt||". With "BrowseOpenFile;txt" the
            // whole rest is the extension.
            const std::string ext = semi == std::string::npos ? rest : rest.substr(semi + 1);
            p.text = ext + " (*." + ext + ")|*." + ext + "||";
        }
        std::string result;
        if (ui::PathPrompt(window(), p) == ui::IDOK) result = p.path;
        // A cancelled prompt leaves the field alone. A chosen path goes only into the edit field
        // and reaches values_ when OK reads the controls.
        if (result.empty()) return;
        if (QWidget* w = GetDlgItem(kEdit[k])) ui::SetWindowText(w, result);
    }

    ScriptParamFile file_;
    // Fixed when the dialog opens, so OK writes to this script's slot even if another script
    // becomes current meanwhile.
    std::string script_;
    int slot_ = -1;
    std::string description_;
    std::string names_[kRows], units_[kRows], values_[kRows], types_[kRows];
    int ints_[kRows] = {};
    double doubles_[kRows] = {};
    bool check_ = false;
};

} // namespace

// Returns a copy made while the lock is held, so the caller can use it without locking. The setter
// below takes the same mutex.
std::string CurrentScriptPath() {
    RunState& r = Run();
    std::lock_guard<std::mutex> lock(r.m);
    return r.currentScriptPath;
}

void SetCurrentScriptPath(const std::string& path) {
    RunState& r = Run();
    std::lock_guard<std::mutex> lock(r.m);
    r.currentScriptPath = path;
}

// Returns the result of the modal dialog, IDOK or IDCANCEL from the handlers above.
int RunParametersDialog() {
    ParametersDialog d;
    return d.DoModal();
}

} // namespace qor::vbs
