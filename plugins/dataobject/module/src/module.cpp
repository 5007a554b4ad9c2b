// QorDataObject: the objects it makes and the registrations it adds at start.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "qor/data/table.h"
#include "qor/os/module.h"
#include "qor/os/number_parser.h"
#include "qor/os/typed_number.h"
#include "ui_hooks.h"
#include "working_objects.h"

namespace qor::dataobject {

namespace {

// Keeps the translated text in the object, because the caller receives a bare pointer into it.
// That pointer holds until the next Translate on the same object or the end of the object, so a
// caller that needs the text longer copies it.
class TranslatorObject : public sdk::ObjectBase<IQorTranslator> {
public:
    HResult Translate(const char* text, const char** translation, Word) override {
        if (!text) return kFail;
        last_ = sdk::Translate(text, nullptr);
        if (translation) *translation = last_.c_str();
        return kOk;
    }

private:
    std::string last_;
};

// The table editor: a "Table" object, or a caller's list through its table model, as an
// editing grid at a dialog's placeholder control, loaded and saved with the dialog's data
// exchange. Without the window library: E_NOTIMPL.
std::string CellText(const data::Cell* c) {
    // A missing cell and an empty one both read as "". exchangeTable does the reverse on a save: a
    // cleared text becomes an empty cell.
    if (!c || c->empty) return {};
    if (c->type == data::kCellText || c->type == data::kCellFormula) return c->text;
    char b[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double:
    // 0.1 gives "0.1". That is at most 24 characters, so the 32-byte buffer holds every value and
    // r.ec needs no check.
    const auto r = std::to_chars(b, b + sizeof b, c->number);
    return std::string(b, r.ptr);
}

// The text of a number from a table model, written the same way as a number cell in CellText.
std::string DoubleText(double v) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

// Model column types.
constexpr std::int32_t kModelText = 0;
// LoadModel tells the columns apart by these values: text reads the text pointer of a cell, double
// the number, check the flag. A column of another type shows blank cells.
constexpr std::int32_t kModelDouble = 6;
constexpr std::int32_t kModelCheck = 259;

// EditTable and Exchange are the same work, done by edit(); they differ only in whether a failure
// is reported to the user. EditLists goes its own way: it edits list parameters of an object in a
// dialog of its own instead of a grid inside the caller's dialog.
class TablerObject : public sdk::ObjectBase<IQorTabler> {
public:
    HResult EditTable(void* dx, WindowHandle window, std::int32_t id, std::uint32_t, IQorObject* table, Word,
                      Word, const char*, Word, Word, IQorTableModel* model, IQorColumnTitles* titles,
                      const char* history) override;
    HResult EditLists(IQorObject* object, std::int32_t, const char* rowNames, const char* columns,
                      const char* name, const char* title, Word, Word, Word, IQorColumnTitles* titles,
                      Word) override;
    // The silent form of EditTable: the same result codes, but no message.
    HResult Exchange(void* dx, WindowHandle window, std::int32_t id, std::uint32_t, IQorObject* table, Word,
                     Word, const char*, Word, Word, IQorTableModel* model, IQorColumnTitles* titles,
                     const char* history) override {
        return edit(dx, window, id, table, model, titles, history, false);
    }

private:
    // Checks the arguments and picks the source of the grid: the model when there is one,
    // otherwise the table.
    HResult edit(void* dx, WindowHandle window, int id, IQorObject* table, IQorTableModel* model,
                 IQorColumnTitles* titles, const char* history, bool report);
    // E_FAIL, with the message when `report`.
    HResult fail(bool report, const char* message, int id = 0);
    HResult exchangeTable(void* dx, WindowHandle window, int id, TableObject& object,
                          IQorColumnTitles* titles, const char* history, bool report);
    // The callbacks put into the grid hold the model and the titles by address, so both must live
    // as long as the window library can still call them.
    HResult exchangeModel(void* dx, WindowHandle window, int id, IQorTableModel& model,
                          IQorColumnTitles* titles, bool report);
    // The grid at the control: false (with a message when `report`) when it cannot be shown.
    bool gridExchange(const DataObjectUi& ui, void* dx, WindowHandle window, int id, GridText& shown,
                      bool& saved, bool report);
};

// The title that the caller's column titles give for a name, or the name itself when there are no
// titles or they have none for it.
std::string ShownTitle(IQorColumnTitles* titles, const std::string& name) {
    const char* shown = titles ? titles->ColumnTitle(name.c_str()) : nullptr;
    return shown ? shown : name;
}

HResult TablerObject::EditTable(void* dx, WindowHandle window, std::int32_t id, std::uint32_t,
                                IQorObject* table, Word, Word, const char*, Word, Word, IQorTableModel* model,
                                IQorColumnTitles* titles, const char* history) {
    return edit(dx, window, id, table, model, titles, history, true);
}

// Returns kFail in either case, so a caller can leave with "return fail(...)". The id fills the %i
// of a message that has one.
HResult TablerObject::fail(bool report, const char* message, int id) {
    if (report) sdk::Kernel()->ReportError(this, 0, message, id, 0, 0);
    return kFail;
}

HResult TablerObject::edit(void* dx, WindowHandle window, int id, IQorObject* table, IQorTableModel* model,
                           IQorColumnTitles* titles, const char* history, bool report) {
    if (!window) return fail(report, "The table editor needs the dialog that shows the table.");
    // A model wins over a table: when both are given, the table is not looked at.
    if (model) return exchangeModel(dx, window, id, *model, titles, report);
    if (!table) return fail(report, "The table editor needs a table or a table model.");
    // The caller may pass any kind of object here; the cast gives null for one that is not this
    // module's own table class.
    auto* object = dynamic_cast<TableObject*>(table);
    if (!object) return fail(report, "The object given to the table editor is not a table.");
    return exchangeTable(dx, window, id, *object, titles, history, report);
}

// The window library sets `saved` to tell the direction of the exchange: false for a load into the
// grid, true for a save from it. The callers start it at false, so a failure that leaves it alone
// is reported as a failed load.
bool TablerObject::gridExchange(const DataObjectUi& ui, void* dx, WindowHandle window, int id,
                                GridText& shown, bool& saved, bool report) {
    if (ui.gridExchange(dx, window, id, &shown, &saved)) return true;
    // a save without a grid shown has nothing to write back; a load names the missing control
    if (!saved) fail(report, "The dialog has no control %i to show the table in.", id);
    return false;
}

// Runs once for the load and once more for the save. Each run builds `before` from the table as it
// is at that moment, so on a save a cell counts as changed when its text differs from the present
// table, not from what was first shown.
HResult TablerObject::exchangeTable(void* dx, WindowHandle window, int id, TableObject& object,
                                    IQorColumnTitles* titles, const char* history, bool report) {
    const DataObjectUi* ui = LoadUi();
    if (!ui) return kNotImpl;
    data::Table& t = object.table();
    GridText before;
    for (const auto& c : t.columns())
        before.columns.push_back(ShownTitle(titles, c.name));
    // Cells go in row by row, which fixes the index used below for finding them again.
    for (int r = 0; r < t.rowCount(); ++r) {
        before.rows.push_back(t.rows()[static_cast<std::size_t>(r)].name);
        for (int c = 0; c < t.columnCount(); ++c)
            before.cells.push_back(CellText(t.cell(r, c)));
    }
    // The window library works on the copy; `before` stays as it is for the comparison.
    GridText shown = before;
    bool saved = false;
    if (!gridExchange(*ui, dx, window, id, shown, saved, report)) return kFail;
    // A load ends here: the grid is filled and the table is not touched.
    if (!saved) return kOk;
    // the changed cells first, so that the undo step holds the table as it was
    struct Change {
        int row, column;
        data::Cell cell;
    };
    std::vector<Change> changes;
    const int columns = t.columnCount();
    for (int r = 0; r < t.rowCount(); ++r) {
        for (int c = 0; c < columns; ++c) {
            // With 3 columns, row 2, column 1 is entry 2 * 3 + 1 = 7. The check on the next line
            // covers a grid that came back with fewer cells; the ones it lacks count as unchanged.
            const std::size_t i = static_cast<std::size_t>(r * columns + c);
            if (i >= shown.cells.size() || shown.cells[i] == before.cells[i]) continue;
            const std::string& text = shown.cells[i];
            const data::Cell* old = t.cell(r, c);
            // A filled cell keeps its own type, and an empty or missing one takes the type of its
            // column. So "5" typed over a text cell in a number column is stored as the text "5",
            // while typed into an empty cell there it is read as a number.
            const int type = old && !old->empty ? old->type : t.columns()[static_cast<std::size_t>(c)].type;
            data::Cell cell;
            cell.type = type;
            // Clearing the text empties the cell but keeps its type. For a number cell this also
            // skips the parsing below, which would otherwise have no number to read.
            cell.empty = text.empty();
            if (type == data::kCellText || type == data::kCellFormula) {
                cell.text = text;
            } else if (!text.empty()) {
                const std::optional<double> v = qor::os::ReadTypedNumber(text);
                if (!v) continue; // not a number: the cell keeps its value
                cell.number = *v;
            }
            changes.push_back({r, c, std::move(cell)});
        }
    }
    // Without a usable change there is no history row and the table is not marked as changed.
    if (changes.empty()) return kOk;
    IHostKernel* k = sdk::Kernel();
    // the history row goes to the data object that owns the table (no other owner gets one)
    IQorObject* data = nullptr;
    const char* owner = nullptr;
    // The first lookup finds the data object of the table, the second its class name. If a link of
    // this chain fails, only the history row is left out; the cells are still written. The row has
    // to be added before the setCell calls below, which alter the state it records.
    if (history && *history &&
        Succeeded(k->GetObjectInfo(&object, nullptr, nullptr, nullptr, &data, nullptr, nullptr, nullptr)) &&
        data &&
        Succeeded(k->GetObjectInfo(data, nullptr, &owner, nullptr, nullptr, nullptr, nullptr, nullptr)) &&
        owner && data::equalsNoCase(owner, "DataMatrix"))
        k->AddHistory(&object, data, history, nullptr, 0, nullptr, nullptr, nullptr, 0);
    bool changed = false;
    for (Change& c : changes)
        if (t.setCell(c.row, c.column, c.cell)) changed = true;
    // Marked only when setCell took at least one of the changes, and once for all of them.
    if (changed) {
        t.touch();
        object.Touch();
    }
    return kOk;
}

// The list of a table model as the grid shows it; `types` receives the column types.
bool LoadModel(IQorTableModel& model, IQorColumnTitles* titles, GridText& grid,
               std::vector<std::int32_t>& types) {
    std::int32_t rows = 0, columns = 0;
    // A negative size is refused here because the casts to std::size_t below would turn it into a
    // huge one.
    if (Failed(model.GetSize(&rows, &columns)) || rows < 0 || columns < 0) return false;
    // The grid starts from nothing, since the row callbacks load into a grid that is already
    // filled.
    grid = GridText();
    types.assign(static_cast<std::size_t>(columns), kModelText);
    for (std::int32_t c = 0; c < columns; ++c) {
        const char* title = nullptr;
        // These defaults make a column that the model does not describe an untitled text column.
        std::int32_t type = kModelText, flags = 0;
        model.GetColumn(c, &title, &type, &flags);
        types[static_cast<std::size_t>(c)] = type;
        grid.columns.push_back(ShownTitle(titles, title ? title : ""));
        grid.checks.push_back(type == kModelCheck ? 1 : 0);
    }
    for (std::int32_t r = 0; r < rows; ++r) {
        const char* title = nullptr;
        std::int32_t available = 1;
        // A row without a title is shown by its number counted from 1, so row 0 becomes "1".
        const bool titled = Succeeded(model.GetRowTitle(r, &title, &available)) && title && *title;
        grid.rows.push_back(titled ? std::string(title) : std::to_string(r + 1));
        for (std::int32_t c = 0; c < columns; ++c) {
            // GetCell receives only an untyped address, and the column type decides which member
            // is read afterwards. Reading by another type than the model wrote would give a
            // meaningless value. The text is copied into a std::string at once, so the model's
            // pointer is not kept.
            union {
                double number;
                std::int32_t flag;
                const char* text;
            } value{};
            std::int32_t flags = 0;
            const std::int32_t type = types[static_cast<std::size_t>(c)];
            std::string text;
            const bool ok = Succeeded(model.GetCell(r, c, &value, &flags));
            if (ok && type == kModelCheck)
                text = value.flag ? "1" : "0";
            else if (ok && type == kModelDouble)
                text = DoubleText(value.number);
            else if (ok && type == kModelText && value.text)
                text = value.text;
            grid.cells.push_back(std::move(text));
            // A cell the model could not give is locked. It shows blank, and WriteModel skips
            // locked cells, so the blank never goes back to the model as a value.
            grid.locked.push_back(!ok || (flags & kTableCellReadOnly) ? 1 : 0);
            grid.greyed.push_back(ok && (flags & kTableCellGreyed) ? 1 : 0);
        }
    }
    // the row commands, in order until the model has no more (a runaway model stops at 64)
    for (std::int32_t i = 0; i < 64; ++i) {
        std::int32_t style = 0;
        const char* text = nullptr;
        if (Failed(model.GetCommandName(&style, &text, i)) || !text) break;
        // The loop ends at the first missing name, so there are no gaps: the position in this list
        // is the model's own index of the command, which runCommand passes on unchanged.
        grid.commands.emplace_back(text);
    }
    return true;
}

// The cells changed in `shown` against `now` (both of the same load of the model) go back to
// the model: check boxes through SetCell, every other cell as typed text.
void WriteModel(IQorTableModel& model, const GridText& now, const GridText& shown,
                const std::vector<std::int32_t>& types) {
    const auto rows = static_cast<std::int32_t>(now.rows.size());
    const auto columns = static_cast<std::int32_t>(types.size());
    // Cells are matched by position, so with another number of rows or columns the texts would
    // land in the wrong cells. Nothing is written then.
    if (shown.rows.size() != now.rows.size() || shown.columns.size() != now.columns.size()) return;
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < columns; ++c) {
            const std::size_t i = static_cast<std::size_t>(r * columns + c);
            // Only unlocked cells whose text differs are sent. `locked` is filled along with
            // `cells` in LoadModel, so the same index fits both.
            if (i >= shown.cells.size() || now.locked[i] || shown.cells[i] == now.cells[i]) continue;
            if (types[static_cast<std::size_t>(c)] == kModelCheck) {
                // LoadModel writes "1" or "0" for a check box; any text other than "1" counts as
                // off.
                const std::int32_t on = shown.cells[i] == "1" ? 1 : 0;
                model.SetCell(r, c, &on);
            } else {
                // The model reads the typed text itself, also for number columns. Its answer is
                // not looked at, so one refused cell does not keep the next ones from being sent.
                const char* text = shown.cells[i].c_str();
                std::int32_t changed = 0;
                model.SetCellText(&text, r, c, &changed);
            }
        }
}

// Gives the grid its row commands: the cells typed so far go to the model first, then the
// command runs on the row and the grid reloads.
//
// A double-clicked row heading gives the row a new title the same way, for a model whose rows
// have titles.
void AttachCommands(IQorTableModel& model, IQorColumnTitles* titles, GridText& grid, IQorObject* owner) {
    // Set before the early return below, so that a grid without commands gets it too.
    grid.place = PlacerFor(owner);
    const char* first = nullptr;
    // The title of row 0 decides for the whole grid. The check for rows comes first, so an empty
    // model is not asked for a row it does not have.
    if (!grid.rows.empty() && Succeeded(model.GetRowTitle(0, &first, nullptr)) && first && *first)
        grid.renameRow = [&model, titles, owner](int row, const std::string& title, GridText& shown) {
            // `shown` holds what the user has typed, so the model is loaded afresh to have
            // something to compare it with. The typed cells are written before the rename, because
            // the reload afterwards replaces `shown` and would lose them.
            GridText now;
            std::vector<std::int32_t> types;
            if (!LoadModel(model, titles, now, types)) return false;
            WriteModel(model, now, shown, types);
            model.SetRowTitle(row, title.c_str());
            if (!LoadModel(model, titles, shown, types)) return false;
            // LoadModel starts from a new GridText, which has no callbacks, so they have to be
            // attached again after each load.
            AttachCommands(model, titles, shown, owner);
            return true;
        };
    if (grid.commands.empty()) return;
    grid.runCommand = [&model, titles, owner](int command, int row, GridText& shown) {
        GridText now;
        std::vector<std::int32_t> types;
        if (!LoadModel(model, titles, now, types)) return false;
        // The typed cells go first, while the rows still match. A command may add or remove rows,
        // after which the positions in `shown` would point at other cells.
        WriteModel(model, now, shown, types);
        std::int32_t changed = 0;
        model.Command(command, row, 0, &changed);
        // Reloaded without looking at `changed`, so the grid shows the model as it is after the
        // command.
        if (!LoadModel(model, titles, shown, types)) return false;
        AttachCommands(model, titles, shown, owner);
        return true;
    };
}

// The model is loaded before the window library, so a model without a size is reported even where
// no library is present. On a save, `before` is this run's fresh load, which gives WriteModel the
// cells, locks and column types from one and the same state.
HResult TablerObject::exchangeModel(void* dx, WindowHandle window, int id, IQorTableModel& model,
                                    IQorColumnTitles* titles, bool report) {
    GridText before;
    std::vector<std::int32_t> types;
    if (!LoadModel(model, titles, before, types)) return fail(report, "The table model gives no size.");
    const DataObjectUi* ui = LoadUi();
    if (!ui) return kNotImpl;
    // Attached before the copy is made, so that the grid handed to the window library carries the
    // callbacks.
    AttachCommands(model, titles, before, this);
    GridText shown = before;
    bool saved = false;
    if (!gridExchange(*ui, dx, window, id, shown, saved, report)) return kFail;
    if (saved) WriteModel(model, before, shown, types);
    return kOk;
}

// The list parameters of an object as the columns of the lists editor. The object pointer is
// only a key for the kernel's parameter table: it is never called.
struct ListColumn {
    std::string name;
    std::uint32_t type = 0;  // PARAM_STRING, PARAM_UINT32, PARAM_FLOAT or PARAM_DOUBLE
    // Borrowed from the object, never freed here. `type` must name the element type of this
    // vector, since the functions below cast by it alone.
    void* storage = nullptr; // the std::vector of that type
};

// Null when the name is null or the object has no list of texts by that name. The list still
// belongs to the object.
const std::vector<std::string>* TextList(IQorObject* object, const char* name) {
    void* storage = nullptr;
    if (!name || Failed(sdk::Kernel()->GetParam(object, name, &storage, PARAM_STRING | PARAM_ARRAY, nullptr,
                                                nullptr, 0)))
        return nullptr;
    return static_cast<const std::vector<std::string>*>(storage);
}

bool FindListColumn(IQorObject* object, ListColumn& column) {
    // The kernel is asked for one element type after another, and the first that it has under this
    // name decides how the list is read and written.
    for (std::uint32_t type : {PARAM_STRING, PARAM_UINT32, PARAM_FLOAT, PARAM_DOUBLE}) {
        void* storage = nullptr;
        if (Succeeded(sdk::Kernel()->GetParam(object, column.name.c_str(), &storage, type | PARAM_ARRAY,
                                              nullptr, nullptr, 0)) &&
            storage) {
            column.type = type;
            column.storage = storage;
            return true;
        }
    }
    return false;
}

// Each type gets the shortest text of its own: the float 0.1 gives "0.1", where widening it to
// double first would give "0.10000000149011612".
template <class T> std::string NumberText(T v) {
    char b[40];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

// The default case is PARAM_DOUBLE, the one type left of those FindListColumn sets. A column it
// has not filled in must not come here, as its storage is null.
std::size_t ListSize(const ListColumn& c) {
    switch (c.type) {
    case PARAM_STRING:
        return static_cast<const std::vector<std::string>*>(c.storage)->size();
    case PARAM_UINT32:
        return static_cast<const std::vector<std::uint32_t>*>(c.storage)->size();
    case PARAM_FLOAT:
        return static_cast<const std::vector<float>*>(c.storage)->size();
    default:
        return static_cast<const std::vector<double>*>(c.storage)->size();
    }
}

// The lists of an object may be shorter than its row names; the rows past the end of a list show
// blank.
std::string ListText(const ListColumn& c, std::size_t row) {
    if (row >= ListSize(c)) return {};
    switch (c.type) {
    case PARAM_STRING:
        return (*static_cast<const std::vector<std::string>*>(c.storage))[row];
    case PARAM_UINT32:
        return NumberText((*static_cast<const std::vector<std::uint32_t>*>(c.storage))[row]);
    case PARAM_FLOAT:
        return NumberText((*static_cast<const std::vector<float>*>(c.storage))[row]);
    default:
        return NumberText((*static_cast<const std::vector<double>*>(c.storage))[row]);
    }
}

// The number must take up the whole text. "12a" stops at the "a" and is refused, as are an empty
// text, a leading space or "+", and a value out of range such as "4294967296" for a 32-bit
// unsigned list. from_chars does read "inf" and "nan", so the floating-point lists refuse them by
// isfinite.
QOR_NUMBER_PARSER_BEGIN
template <class T> bool ParseWhole(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    if constexpr (std::is_floating_point_v<T>)
        return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
    else
        return r.ec == std::errc() && r.ptr == end;
}
QOR_NUMBER_PARSER_END

template <class T> void Store(void* storage, std::size_t row, T value) {
    auto& v = *static_cast<std::vector<T>*>(storage);
    // A row past the end lengthens the list, and the rows between get the default value: storing
    // row 4 in a list of 2 makes 5 entries, with 0 or "" in rows 2 and 3.
    if (row >= v.size()) v.resize(row + 1);
    v[row] = std::move(value);
}

// Writes one cell; false when the text is no value of the list's type (the entry stays).
bool StoreListText(const ListColumn& c, std::size_t row, const std::string& text) {
    switch (c.type) {
    case PARAM_STRING:
        Store(c.storage, row, text);
        return true;
    case PARAM_UINT32: {
        std::uint32_t v = 0;
        // Parsed before Store is called, so a refused text neither changes the list nor lengthens
        // it. An empty text is no number either: clearing a number cell keeps the old value.
        if (!ParseWhole(text, v)) return false;
        Store(c.storage, row, v);
        return true;
    }
    case PARAM_FLOAT: {
        float v = 0;
        if (!ParseWhole(text, v)) return false;
        Store(c.storage, row, v);
        return true;
    }
    default: {
        double v = 0;
        if (!ParseWhole(text, v)) return false;
        Store(c.storage, row, v);
        return true;
    }
    }
}

// Shows the lists named in `columns` side by side, one row for each text in `rowNames`, and writes
// the changed cells back after the dialog. Returns kOk when the dialog was accepted, 1 when it was
// left without saving, and kFail after an error. The row names are only shown, not written back.
HResult TablerObject::EditLists(IQorObject* object, std::int32_t, const char* rowNames, const char* columns,
                                const char* name, const char* title, Word, Word, Word,
                                IQorColumnTitles* titles, Word) {
    IHostKernel* k = sdk::Kernel();
    if (!object || !rowNames || !*rowNames || !columns || !*columns) {
        k->ReportError(this, 0, "The lists editor needs an object and the names of its lists.", 0, 0, 0);
        return kFail;
    }
    // Looks up the row names and the lists by name and reports the first one that is missing. It
    // runs before and after the dialog, so it clears `out` and leaves no pointer from the earlier
    // run in use.
    auto gather = [&](std::vector<ListColumn>& out, const std::vector<std::string>*& rows) -> HResult {
        rows = TextList(object, rowNames);
        if (!rows) {
            k->ReportError(this, 0, "\"%s\" is not a list of texts of this object.", rowNames, 0, 0);
            return kFail;
        }
        const std::vector<std::string>* names = TextList(object, columns);
        if (!names) {
            k->ReportError(this, 0, "\"%s\" is not a list of texts of this object.", columns, 0, 0);
            return kFail;
        }
        out.clear();
        for (const std::string& n : *names) {
            ListColumn c;
            c.name = n;
            if (!FindListColumn(object, c)) {
                k->ReportError(this, 0, "\"%s\" is not a list parameter of this object.", n.c_str(), 0, 0);
                return kFail;
            }
            out.push_back(std::move(c));
        }
        return kOk;
    };
    std::vector<ListColumn> lists;
    const std::vector<std::string>* rows = nullptr;
    if (Failed(gather(lists, rows))) return kFail;
    const DataObjectUi* ui = LoadUi();
    if (!ui) return kNotImpl;

    GridText before;
    for (const ListColumn& c : lists) {
        const char* shown = titles ? titles->ColumnTitle(c.name.c_str()) : nullptr;
        before.columns.push_back(shown ? shown : c.name);
    }
    // A copy, since `rows` points into the object and may no longer hold once the dialog has run.
    before.rows = *rows;
    for (std::size_t r = 0; r < rows->size(); ++r)
        for (const ListColumn& c : lists)
            before.cells.push_back(ListText(c, r));
    GridText shown = before;
    shown.place = PlacerFor(this);
    // Negative means that the dialog did not open, 0 that it was left without saving; any other
    // answer goes on to the writing.
    const int answer = ui->editGrid(name ? name : "", title ? title : "", &shown);
    if (answer < 0) {
        k->ReportError(this, 0, "The lists editor cannot be opened.", 0, 0, 0);
        return kFail;
    }
    if (answer == 0) return 1;
    // the object's lists again: the dialog ran the message loop
    if (Failed(gather(lists, rows))) return kFail;
    // The object may have gained or lost rows meanwhile. Only rows that exist both now and in the
    // grid are written: with 5 rows shown and 3 left, rows 0 to 2.
    const std::size_t rowCount = std::min(rows->size(), before.rows.size());
    const std::size_t columnCount = before.columns.size();
    // Columns are matched by position, so another number of lists would shift every index.
    if (lists.size() != columnCount) return kFail;
    bool changed = false;
    for (std::size_t r = 0; r < rowCount; ++r)
        for (std::size_t c = 0; c < columnCount; ++c) {
            // The width is that of the grid as shown: with 4 columns, row 2, column 3 is entry 11.
            const std::size_t i = r * columnCount + c;
            if (i >= shown.cells.size() || shown.cells[i] == before.cells[i]) continue;
            if (StoreListText(lists[c], r, shown.cells[i])) changed = true;
        }
    // One notice after all cells, and none when every typed text was refused.
    if (changed) k->NotifyParamsChanged(object, 0, 0);
    return kOk;
}

// The help pages are "<topic>.htm" files in the folder "Help" of the program folder; the index
// is "index.htm" there. A topic that is no plain file name names no page.
class HelpCommander : public sdk::CommanderBase {
public:
    HResult OnCommand(std::int32_t command, const char** text) override {
        if (command != 0) return kOk;
        // Kept before the window library is loaded, so topic() gives the last topic asked for even
        // when no help can be shown.
        topic_ = (text && *text) ? *text : "";
        const DataObjectUi* ui = LoadUi();
        if (!ui) return kOk;
        namespace fs = std::filesystem;
        // The address of a constant inside this module finds the folder of the module itself,
        // wherever the program was started from.
        std::string moduleFolder = os::ModuleFolderFromAddress(reinterpret_cast<const void*>(&kHelpMarker));
        // With a slash left at the end, the first parent_path would remove only that slash and the
        // help folder would be sought one level too deep. A lone "/" is kept.
        while (moduleFolder.size() > 1 && moduleFolder.back() == '/')
            moduleFolder.pop_back();
        // Two levels up from the module: "/app/plugins/data" leads to "/app/Help".
        const fs::path folder = fs::path(moduleFolder).parent_path().parent_path() / "Help";
        // A separator, a colon or a dot name could lead out of the help folder, so such a topic
        // gets the "No help page" message instead of a file.
        const bool plain =
            topic_.find_first_of("/\\:") == std::string::npos && topic_ != "." && topic_ != "..";
        const fs::path page = folder / (topic_.empty() ? std::string("index.htm") : topic_ + ".htm");
        std::error_code ec;
        const std::string caption = topic_.empty() ? std::string("Help") : topic_;
        // The overload with an error code does not throw; a page that cannot be examined counts as
        // not there.
        if (plain && fs::is_regular_file(page, ec))
            ui->showHelp(page.string().c_str(), caption.c_str(), nullptr);
        else if (topic_.empty())
            // No help is installed: say which file the index would be.
            ui->showHelp("", caption.c_str(),
                         ("No help is installed: the help index \"" + page.lexically_normal().string() +
                          "\" does not exist.")
                             .c_str());
        else
            ui->showHelp("", caption.c_str(), ("No help page for \"" + caption + "\".").c_str());
        return kOk;
    }
    const std::string& topic() const { return topic_; }

private:
    // Only its address matters, not its value.
    static const int kHelpMarker;
    std::string topic_;
};
const int HelpCommander::kHelpMarker = 0;

// Adds nothing to the base class. The names that use it in the table below can be created, and
// their commands get the base class's answers.
class PlainCommander : public sdk::CommanderBase {};

// The class names this module can create. Each name given as the object of a registration in the
// init block below must stand here in the same spelling. A class may serve several names, as
// UnitConverter does for both converters.
const sdk::CreatorEntry kObjects[] = {
    {"DataMatrix", &sdk::Make<DataMatrixObject>},
    {"Table", &sdk::Make<TableObject>},
    {"Parser", &sdk::Make<ParserObject>},
    {"Optimizer", &sdk::Make<OptimizerObject>},
    {"Process.Treater", &sdk::Make<TreaterObject>},
    {"Process.WaitingMessage", &sdk::Make<WaitingMessage>},
    {"Tabler", &sdk::Make<TablerObject>},
    {"Translator", &sdk::Make<TranslatorObject>},
    {"FileFilter.Native", &sdk::Make<NativeFilter>},
    {"Converter.Spectral", &sdk::Make<UnitConverter>},
    {"Converter.Intensity", &sdk::Make<UnitConverter>},
    {"Commander.Help", &sdk::Make<HelpCommander>},
    {"Commander.Treatment", &sdk::Make<TreatmentCommander>},
    {"Commander.Edit", &sdk::Make<EditCommander>},
    {"Commander.Filter", &sdk::Make<PlainCommander>},
    {"Commander.JpegScale", &sdk::Make<PlainCommander>},
};

} // namespace

} // namespace qor::dataobject

QOR_DEFINE_OBJECT_CREATOR(qor::dataobject::kObjects)

QOR_DEFINE_INIT {
    // EditCommander::OpenDataFile walks the "FileManager" registrations, so this line is what lets
    // it find the native filter.
    kernel->AddRegistration("FileManager", "FileFilter.Native", 0, 0, nullptr);
    kernel->AddRegistration("MainWindow", "Commander.Edit", 0, 0, nullptr);
    // Every ordered pair of spectral units converts directly (no loss through the pivot).
    static const char* const kSpectral[] = {"nm", "1/cm", "1/cm abs", "eV"};
    // Four units give 12 ordered pairs, and two kinds make 24 keys, such as
    // "Converter.Spectr.nm.eV". A unit added to the array is paired with all the others by itself.
    for (const char* kind : {"Spectr", "SpectrS"}) {
        for (const char* from : kSpectral) {
            for (const char* to : kSpectral) {
                // Compares pointers, not texts. That is enough here because both come from the
                // same array.
                if (from == to) continue;
                const std::string key = std::string("Converter.") + kind + "." + from + "." + to;
                kernel->AddRegistration(key.c_str(), "Converter.Spectral", 0, 0, nullptr);
            }
        }
    }
    // The two count units in both directions for two kinds: 4 keys, such as
    // "Converter.Intens.Cnt.Cnt/sec". The units are part of the key, so they must be spelled
    // exactly as in a lookup.
    for (const char* kind : {"Intens", "IntensS"}) {
        for (const auto& [from, to] : {std::pair{"Cnt", "Cnt/sec"}, std::pair{"Cnt/sec", "Cnt"}}) {
            const std::string key = std::string("Converter.") + kind + "." + from + "." + to;
            kernel->AddRegistration(key.c_str(), "Converter.Intensity", 0, 0, nullptr);
        }
    }
    return qor::kOk;
}
