// The "List of Points" window (6017): the map list in the table editor "Tabler" through a
// table model; and the map selection dialog (6013).
#include "list_dialog.h"

#include "dialogs.h"
#include "param_file.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

#include <limits>

namespace qor::multiwell {

namespace {

namespace res = os::res;
using Kind = res::ControlKind;

// The static 6056 only marks the place of the table: DoDataExchange gives its id to the table
// editor. Button 1 reads "Close" and hides the window, see OnCommand.
const res::DialogTemplate& ListTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 6017;
        t.caption = "List of Points";
        t.width = 300;
        t.height = 200;
        t.controls = {Ctl(6056, Kind::Static, "", {4, 4, 292, 170}),
                      Ctl(6065, Kind::Button, "Load", {4, 180, 50, 14}),
                      Ctl(12, Kind::Button, "Save", {58, 180, 50, 14}),
                      Ctl(10, Kind::Button, "Clear", {112, 180, 50, 14}),
                      Ctl(1, Kind::Button, "Close", {246, 180, 50, 14})};
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ListTemplate);

const res::DialogTemplate& MapSelectTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 6013;
        t.caption = "Please select map parameters";
        t.width = 180;
        t.height = 60;
        t.controls = {Ctl(6059, Kind::ComboBox, "", {8, 8, 110, 60}, res::CBS_DROPDOWNLIST),
                      Ctl(6060, Kind::Button, "Setup", {124, 8, 50, 14}),
                      Ctl(1, Kind::Button, "OK", {60, 40, 50, 14}, res::BS_DEFPUSHBUTTON),
                      Ctl(2, Kind::Button, "Cancel", {116, 40, 50, 14})};
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(MapSelectTemplate);

// Lets the operator choose a mapper and open its settings. The choice travels through the main
// dialog's settings.mapperName: it is preselected from there and written back on OK, where the
// "Map.Setup" command picks it up after DoModal returns 1.
class MapSelectDialog : public ui::Dialog {
public:
    MapSelectDialog()
        : ui::Dialog(&MapSelectTemplate(), static_cast<QWidget*>(Main() ? Main()->Window() : nullptr)) {}

protected:
    bool OnInitDialog() override {
        if (MainDialog* m = Main()) FillMapperCombo(GetDlgItem(6059), m->settings.mapperName);
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "MWMapSelectDlg");
        return true;
    }
    bool OnCommand(int id, int code) override {
        if (id == 6060) {
            // Uses the name now shown in the combo box, not the saved one, so a mapper can be set
            // up before OK confirms it.
            SetupMapper(ui::GetWindowText(GetDlgItem(6059)), window());
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    void OnOK() override {
        if (MainDialog* m = Main()) m->settings.mapperName = ui::GetWindowText(GetDlgItem(6059));
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "MWMapSelectDlg");
        EndDialog(1);
    }
};

} // namespace

// ---- the table model ----
HResult MapListTableModel::GetSize(std::int32_t* rows, std::int32_t* columns) {
    // The model keeps no copy of the list but looks it up on every call, so a list that was
    // loaded, cleared or not yet made needs no reconnecting. Without one the table has no rows.
    SampleMapList* l = FindMapList(false);
    if (rows) *rows = l ? l->list.Size() : 0;
    if (columns) *columns = 6;
    return kOk;
}

HResult MapListTableModel::GetCommandName(std::int32_t* style, const char** text, std::int32_t index) {
    if (style) *style = 4;
    if (!text) return kOk;
    // The position of a name is the number Command receives. The blank at 4 has no action there
    // and keeps "Map.Setup" at 5.
    static const char* const kNames[6] = {"Move to", "Insert", "Modify", "Remove", " ", "Map.Setup"};
    if (index < 0 || index > 5) return kFail;
    *text = kNames[index];
    return kOk;
}

HResult MapListTableModel::GetColumn(std::int32_t column, const char** title, std::int32_t* type,
                                     std::int32_t* flags) {
    if (flags) *flags = 0;
    struct Column {
        const char* title;
        std::int32_t type, flags;
    };
    // The type has to agree with what GetCell writes through `value`: a 32-bit integer for 259, a
    // double for 6 and a text pointer for 0. A column outside the table is answered with an empty
    // title and success, not with a failure.
    static const Column kColumns[7] = {{"Use", 259, 8}, {"Well", 0, 0}, {"X", 6, 0},  {"Y", 6, 0},
                                       {"Z", 6, 0},     {"Map", 0, 2},  {"Acq", 0, 2}};
    if (column < 0 || column > 6) {
        if (title) *title = "";
        if (type) *type = 0;
        return kOk;
    }
    if (title) *title = kColumns[column].title;
    if (type) *type = kColumns[column].type;
    if (flags) *flags = kColumns[column].flags;
    return kOk;
}

// Texts are handed out as pointers into text1_ and text2_, so the caller must use or copy one
// before the next call. The Map and Acq columns share text2_: reading one replaces the text of the
// other.
HResult MapListTableModel::GetCell(std::int32_t row, std::int32_t column, void* value, std::int32_t* flags) {
    if (flags) *flags = 0;
    SampleMapList* l = FindMapList(false);
    if (!l || row < 0 || row >= l->list.Size() || column < 0 || column > 6) return kFail;
    MapList& list = l->list;
    const MapListEntry& e = list.entries[static_cast<std::size_t>(row)];
    switch (column) {
    case 0:
        // With -1 the use mark is only read; SetCell passes the new value through the same method.
        if (value) *static_cast<std::int32_t*>(value) = list.SetUse(row, -1);
        break;
    case 1: {
        SampleMultiWell* plate = GlobalPlate(false);
        text1_ = plate ? plate->plate.GetWellName(e.Column(), e.Row()) : std::string();
        if (value) *static_cast<const char**>(value) = text1_.c_str();
        if (flags) *flags |= 4;
        break;
    }
    case 2:
    case 3:
    case 4:
        if (value) *static_cast<double*>(value) = column == 2 ? e.x : column == 3 ? e.y : e.z;
        break;
    case 5: {
        // The dash stays unless different mapping settings are enabled, the row's memo index is
        // valid and its name is longer than the 9 characters of "MWMapper.". Memo 0 of
        // "MWMapper.Line" shows as "[1]:Line".
        text2_ = "-";
        std::string name;
        const MainDialog* m = Main();
        if (e.memo >= 0 && e.memo < static_cast<std::int32_t>(list.memos.size()) &&
            Succeeded(list.memos[static_cast<std::size_t>(e.memo)]->GetName(name)) && name.size() > 9 && m &&
            m->settings.customMap)
            text2_ = os::Format("[%i]:%s", e.memo + 1, name.substr(9).c_str());
        if (value) *static_cast<const char**>(value) = text2_.c_str();
        if (flags) *flags |= 4;
        break;
    }
    default:
        // Shown counting from 1: set-up 0 reads "[1]", a negative index, meaning none, reads "-".
        text2_ = e.setup >= 0 ? os::Format("[%i]", e.setup + 1) : std::string("-");
        if (value) *static_cast<const char**>(value) = text2_.c_str();
        if (flags) *flags |= 4;
        break;
    }
    return kOk;
}

HResult MapListTableModel::SetCell(std::int32_t row, std::int32_t column, const void* value) {
    SampleMapList* l = FindMapList(false);
    if (!l || !value || row < 0 || row >= l->list.Size()) return kFail;
    // Only the "Use" column is set this way; a value for another column is ignored and still
    // reported as success.
    if (column == 0) l->list.SetUse(row, *static_cast<const std::int32_t*>(value));
    return kOk;
}

// Takes typed text for X, Y and Z and ignores it for the other columns. A plate is required
// because the new position decides which well the row belongs to.
HResult MapListTableModel::SetCellText(const char* const* text, std::int32_t row, std::int32_t column,
                                       std::int32_t* changed) {
    SampleMapList* l = FindMapList(false);
    SampleMultiWell* plate = GlobalPlate(false);
    if (!l || !text || !*text || !plate || row < 0 || row >= l->list.Size()) return kFail;
    if (column < 2 || column > 4) return kOk;
    MapListEntry& e = l->list.entries[static_cast<std::size_t>(row)];
    // A cell takes a number read whole; another text is refused with its message.
    std::string message;
    // The whole range of a double is allowed, so only text that is not a number is turned down;
    // the row is unchanged then.
    const double any = std::numeric_limits<double>::max();
    const auto typed = ui::ReadNumberField(*text, -any, any,
                                           column == 2   ? "X"
                                           : column == 3 ? "Y"
                                                         : "Z",
                                           &message);
    if (!typed) {
        ui::PromptService::messageBox(nullptr, message, {}, ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return kFail;
    }
    const double v = *typed;
    (column == 2 ? e.x : column == 3 ? e.y : e.z) = v;
    // The well is worked out again from all three coordinates, since a new X or Y can move the
    // point to another well. Column and row stay -1 when no well is filled in.
    std::int32_t c = -1, r = -1;
    plate->plate.StoreWellPosition({e.x, e.y, e.z}, &c, &r, true);
    e.SetColumn(c);
    e.SetRow(r);
    if (changed) *changed = 1;
    return kOk;
}

// Runs a command of the table on one row. Only a missing list is a failure: a command that does
// not fit, such as "Remove" with no row, does nothing and returns success. `changed` is cleared
// first and set by the branches that alter the list.
HResult MapListTableModel::Command(std::int32_t command, std::int32_t row, Word, std::int32_t* changed) {
    SampleMapList* l = FindMapList(false);
    if (!l) return kFail;
    if (changed) *changed = 0;
    MapList& list = l->list;
    const bool inside = row >= 0 && row < list.Size();
    SampleMultiWell* plate = GlobalPlate(false);
    MainDialog* m = Main();
    // Gives an entry the present stage position and the well found there; its memo and set-up are
    // kept. It takes an index rather than a reference because "Insert" may just have moved the
    // entries in memory.
    auto modify = [&](std::int32_t index) {
        MapListEntry& e = list.entries[static_cast<std::size_t>(index)];
        // Starts at zero, so an axis for which the kernel writes no position counts as 0.
        Xyz s{0, 0, 0};
        const char* names[3] = {"X", "Y", "Z"};
        for (std::size_t i = 0; i < 3; ++i)
            K()->GetMotorPosition(names[i], &s[i], nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr);
        // Entries hold plate coordinates, hence the conversion. Without a plate the stage values
        // are stored unconverted and the well becomes -1, -1.
        const Xyz p = plate ? plate->plate.StageToPlate(s) : s;
        e.x = p[0];
        e.y = p[1];
        e.z = p[2];
        std::int32_t c = -1, r = -1;
        if (plate) plate->plate.StoreWellPosition(p, &c, &r, true);
        e.SetColumn(c);
        e.SetRow(r);
        if (changed) *changed = 1;
    };
    switch (command) {
    case 0:
        if (inside && plate && m && !m->stop) {
            const MapListEntry& e = list.entries[static_cast<std::size_t>(row)];
            // The way back from plate to stage coordinates, the reverse of what `modify` does. The
            // stage stays where it is while the main dialog's `stop` is set.
            const Xyz s = plate->plate.PlateToStage({e.x, e.y, e.z});
            m->MoveStageXYZ(s[0], s[1], s[2]);
        }
        break;
    case 1: {
        // Inserts before the chosen row, or at the end when there is none: with 3 entries and row
        // -1 the new one becomes entry 3.
        const std::int32_t at = inside ? row : list.Size();
        list.entries.insert(list.entries.begin() + at, MapListEntry{});
        modify(at);
        break;
    }
    case 2:
        if (inside) modify(row);
        break;
    case 3:
        if (inside) {
            list.entries.erase(list.entries.begin() + row);
            // Compact follows a step that may leave a memo or set-up without a row, here and in
            // "Map.Setup" below.
            list.Compact();
            if (changed) *changed = 1;
        }
        break;
    case 5: {
        if (!inside || !m) break;
        // The rows' own mapping settings are a switch for the whole list, and GetCell shows no
        // mapper names while it is off. Refusing the question ends the command; agreeing is
        // written to the ini at once and holds even if the next dialog is cancelled.
        if (!m->settings.customMap) {
            if (!AskYes("Enable different mapping settings?", "Mapping setup")) break;
            m->settings.customMap = 1;
            K()->WriteIni(nullptr, "MWCustomMap", &m->settings.customMap, PARAM_UINT32, 1, nullptr, nullptr);
        }
        MapListEntry& e = list.entries[static_cast<std::size_t>(row)];
        std::unique_ptr<StateMemo> clone;
        if (e.memo >= 0 && e.memo < static_cast<std::int32_t>(list.memos.size())) {
            // Works on a copy because rows with equal settings can share one memo; changing it in
            // place would change those rows too. Restoring it first makes the dialog open with
            // this row's mapper and state.
            clone = list.memos[static_cast<std::size_t>(e.memo)]->Clone();
            std::string name;
            if (Succeeded(RestoreMemo(*clone, name)) && name.size() > 9)
                m->settings.mapperName = name.substr(9);
        }
        MapSelectDialog dlg;
        if (dlg.DoModal() == 1 && !m->settings.mapperName.empty()) {
            if (!clone) clone = std::make_unique<StateMemo>();
            // Captured after the dialog has closed, so the memo has whatever was set through its
            // "Setup" button.
            CaptureMemo(*clone, "MWMapper." + m->settings.mapperName);
            // The list gets a plain pointer while `clone` remains the owner and frees its memo at
            // the end of this case. The index is kept in 16 bits.
            e.memo = static_cast<std::int16_t>(list.FindOrAddMemo(clone.get()));
            list.Compact();
        }
        // Set after Cancel as well, since switching customMap on above already alters what the Map
        // column shows.
        if (changed) *changed = 1;
        break;
    }
    case 6: {
        if (!inside) break;
        // The row's set-up is restored before the window opens, so the panels start from it; a row
        // without one starts from the present set-up. The row number goes along so that the window
        // knows which row it edits.
        const AcqSetup* setup = nullptr;
        list.GetPoint(row, nullptr, nullptr, nullptr, nullptr, &setup);
        if (setup) RestoreSetup(*setup, 1);
        if (m) m->OpenAcqSetup(row);
        break;
    }
    default:
        break;
    }
    return kOk;
}

// ---- the window ----
ListDialog::ListDialog(QWidget* parent) : ui::Dialog(&ListTemplate(), parent) {}

void ListDialog::Refresh() {
    // The exchange that does not save makes the table read the model again; before the window
    // exists there is nothing to update.
    if (window()) UpdateData(false);
}

bool ListDialog::OnInitDialog() {
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "MWListDlg");
    // The timer drives OnTimer, which brings in changes made to the list outside this window.
    SetTimer(1, 3000);
    return ui::Dialog::OnInitDialog();
}

// Serves both directions: the table editor fills or reads the table through model_, a member, so
// it lives as long as the dialog. Without the editor the window opens with no table. The window's
// place is stored only on the saving pass, under the same name OnInitDialog uses.
void ListDialog::DoDataExchange(ui::DataExchange& dx) {
    IQorObject* tabler = nullptr;
    if (Succeeded(K()->FindObject("Tabler", nullptr, &tabler, nullptr, nullptr)) && tabler)
        static_cast<IQorTabler*>(tabler)->EditTable(&dx, ui::toHandle(window()), 6056, 0x440, nullptr, 0, 0,
                                                    nullptr, 0, 0, &model_, nullptr, nullptr);
    if (dx.saving()) K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "MWListDlg");
}

bool ListDialog::OnCommand(int id, int code) {
    switch (id) {
    case 6065:
        // The table is read again afterwards, since loading may have replaced its rows.
        OpenParamFile(kParamList);
        Refresh();
        return true;
    case 12:
        SaveParamFile(kParamList);
        return true;
    case 10:
        if (AskYes("Remove all items. Are you sure?", "")) {
            if (SampleMapList* l = FindMapList(false)) l->Reset();
            Refresh();
        }
        return true;
    case 1:
        // The saving pass must come before the window is hidden, as it takes in the table's edits
        // and the window's place. The window is hidden, not ended, and the command is kept from
        // the base class, so the same dialog can be shown again.
        UpdateData(true);
        ui::ShowWindow(window(), false);
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

void ListDialog::OnTimer(int id) {
    // The timer keeps running while the window is hidden, so a hidden table is skipped here.
    if (id == 1 && window() && ui::IsWindowVisible(window())) Refresh();
}

} // namespace qor::multiwell
