// Dialog 17000 "Peaks" (the panel: treatments, live search from the sliders, table commands) and
// dialog 17049 "Peaks" (the table editor with Copy and Paste).
#include "peak_dialogs.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QTableWidget>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "peak.h"
#include "peak_painter.h"
#include "qor/dataobject/kinds.h"
#include "qor/display/display.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/treatment/dialog_kit.h"
#include "qor/ui/app.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "table_cells.h"

namespace qor::peak {

namespace res = qor::os::res;
namespace kit = qor::treatment::kit;

namespace {

// Control ids have meaning within one dialog only. TableDialog reuses 17000 to 17002 for Apply,
// Copy and Paste, and the Show dialog reuses 17042 and up for its pens, so an id must be read
// together with the dialog that receives it.
enum : int {
    kSearch = 17000,
    kApprox = 17001,
    kFit = 17002,
    kPeaks = 17003,
    kVariables = 17004,
    kClear = 17005,
    kInit = 17006,
    kOptions = 17023,
    kHelp = 17024,
    kFunctions = 17025,
    kLevel = 17034,
    kSize = 17035,
    kIter = 17036,
    kSkip = 17037,
    kError = 17038,
    kFunction = 17039,
    kConvert = 17040,
    kLevelSlider = 17042,
    kSizeSlider = 17043,
    kBaseline = 17044,
    kUseArea = 17045,
};
// Start words of "Process.Treater" (function in the low bits).
constexpr std::uint32_t kWordSearch = 0x6200000, kWordApprox = 0x6200001, kWordFit = 0xE200002,
                        kWordConvert = 0x6100003, kWordDrag = 0x7600000, kWordRelease = 0x7200000;

// The word of the latest treatment started from a panel, shared by all panels. Start writes it,
// LastPanelStartWord reads it, and it stays 0 until the first start.
std::uint32_t& LastWord() {
    static std::uint32_t word = 0;
    return word;
}
// The text of the latest Copy, held apart from the clipboard so that it can be read back even when
// there is no clipboard or its contents have changed since.
std::string& LastCopy() {
    static std::string text;
    return text;
}

using kit::Control;

// Built once, on the first call. The static keeps the template at one address for the life of the
// program, as Panel hands that address to its base class.
const res::DialogTemplate& PanelTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = kit::NewTemplate(17000, "", "Peaks", 200, 190);
        // The label sits two units below the given y, so that a label and the 12 unit high field
        // of the same row end on the same line: for y 22 both end at 34.
        auto label = [&](const char* text, int y) {
            d.controls.push_back(Control(res::ControlKind::Static, 0, text, 4, y + 2, 44, 10));
        };
        auto edit = [&](int id, int y, std::uint32_t extra = 0) {
            d.controls.push_back(Control(res::ControlKind::Edit, id, "", 50, y, 40, 12,
                                         res::ES_AUTOHSCROLL | res::WS_BORDER | res::WS_TABSTOP | extra));
        };
        // The panel later casts these two controls to QAbstractSlider to read the thumb state and
        // to connect the release signal. With a control of another kind the casts give null and
        // the release search is not connected.
        auto slider = [&](int id, int y) {
            res::DialogControl c = Control(res::ControlKind::Custom, id, "", 94, y, 100, 12, res::WS_TABSTOP);
            c.className = "msctls_trackbar32";
            d.controls.push_back(c);
        };
        auto button = [&](int id, const char* text, int x, int y) {
            d.controls.push_back(Control(res::ControlKind::Button, id, text, x, y, 46, 14, res::WS_TABSTOP));
        };
        label("Function", 4);
        res::DialogControl combo = Control(res::ControlKind::ComboBox, kFunction, "", 50, 4, 90, 80,
                                           res::CBS_DROPDOWN | res::WS_TABSTOP);
        // RebuildFunctions treats the first four items as fixed and replaces what follows them. If
        // an item is added or removed here, the 4 in that method must change with it.
        combo.items = {"", "Gauss()", "Loren()", "GaussLoren()"};
        d.controls.push_back(combo);
        d.controls.push_back(Control(res::ControlKind::CheckBox, kUseArea, "Use area", 146, 6, 50, 10,
                                     res::BS_AUTOCHECKBOX | res::WS_TABSTOP));
        label("Level(%)", 22);
        edit(kLevel, 22);
        slider(kLevelSlider, 22);
        label("Size(pnt)", 38);
        edit(kSize, 38);
        slider(kSizeSlider, 38);
        label("Iteration", 56);
        edit(kIter, 56);
        label("Skip (pnt)", 72);
        edit(kSkip, 72);
        label("Error", 88);
        edit(kError, 88, res::ES_READONLY);
        // back() is the Error field only because the line before has just added it, so nothing may
        // be inserted between the two.
        d.controls.back().rect.cx = 90; // a fit error in full ("1.23457e-13")
        d.controls.push_back(Control(res::ControlKind::CheckBox, kBaseline, "Baseline", 100, 58, 60, 10,
                                     res::BS_AUTOCHECKBOX | res::WS_TABSTOP));
        button(kSearch, "Search", 4, 108);
        button(kApprox, "Approx", 52, 108);
        button(kFit, "Fit", 100, 108);
        button(kConvert, "Convert", 148, 108);
        button(kClear, "Clear", 4, 126);
        button(kInit, "Init", 52, 126);
        button(kPeaks, "Peaks...", 100, 126);
        button(kVariables, "Variables...", 148, 126);
        button(kOptions, "Options...", 4, 144);
        button(kFunctions, "Functions...", 52, 144);
        button(kHelp, "Help", 100, 144);
        button(res::IDOK, "Close", 148, 144);
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(PanelTemplate);

const res::DialogTemplate& TableTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = kit::NewTemplate(17049, "", "Peaks", 300, 160);
        d.style |= 0x00040000u; // resizable
        // This box carries the id that DoDataExchange gives to the Tabler, and MarkValuesAtLimits
        // looks for a QTableWidget under the same id. The three places must keep the same number.
        d.controls.push_back(
            Control(res::ControlKind::GroupBox, 17049, "", 4, 4, 292, 130, res::BS_GROUPBOX));
        auto button = [&](int id, const char* text, int x) {
            d.controls.push_back(
                Control(res::ControlKind::Button, id, text, x, 140, 50, 14, res::WS_TABSTOP));
        };
        button(res::IDOK, "OK", 4);
        button(17001, "Copy", 58);
        button(17002, "Paste", 112);
        button(17000, "Apply", 166);
        button(res::IDCANCEL, "Close", 220);
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(TableTemplate);

IQorObject* ActiveData() {
    return kit::ActiveData(K());
}
// Finds the table named "Peak" that belongs to the data object. Null data or a failed lookup gives
// null, so callers can pass the result of ActiveData without testing it first.
IQorTable* PeakTable(IQorObject* data) {
    IQorObject* t = nullptr;
    if (!data || Failed(K()->LookupObject("Table", "Peak", nullptr, &t, data, nullptr))) return nullptr;
    return static_cast<IQorTable*>(t);
}

class Titles : public IQorColumnTitles {
public:
    // The returned pointer refers to text_, so it holds until the next call on the same object. A
    // null column name is treated as an empty one.
    const char* ColumnTitle(const char* column) override {
        text_ = PeakColumnTitle(column ? column : "");
        return text_.c_str();
    }

private:
    std::string text_;
};

// The copied table (one at a time), by object id.
std::int32_t& CopiedTable() {
    // Zero means that nothing is copied. Because an id is kept and not a pointer, users look the
    // table up again before they touch it and take a failed lookup as "no copy".
    static std::int32_t id = 0;
    return id;
}

// The editor of the active data's "Peak" table, created without blocking the panel. Apply saves
// and stays open, OK saves and closes, and Close drops the window without a save. Loading and
// saving both run through DoDataExchange, which looks up the active data afresh, so the dialog
// follows a change of active data.
class TableDialog : public ui::Dialog {
public:
    explicit TableDialog(PeakCommander& c) : ui::Dialog(&TableTemplate(), nullptr), c_(c) {}

    bool OnCommand(int id, int code) override {
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case res::IDOK:
            // The save has to come before DestroyWindow, because the exchange reads the controls
            // and also stores the window position.
            UpdateData(true);
            DestroyWindow();
            return true;
        case res::IDCANCEL:
            DestroyWindow();
            return true;
        case 17000:
            UpdateData(true);
            return true;
        case 17001:
            Copy();
            return true;
        case 17002:
            Paste();
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(&c_, ui::toHandle(window()), 2, "BandDialog");
        return ui::Dialog::OnInitDialog();
    }
    // Runs in both directions. The same EditTable call fills or reads the grid; without a table or
    // a Tabler that step is left out and the rest still runs. Saving then announces the changed
    // data and stores the window position, while loading goes on to mark the limits and to set the
    // state of Paste.
    void DoDataExchange(ui::DataExchange& dx) override {
        IQorObject* data = ActiveData();
        IQorTable* table = PeakTable(data);
        IQorObject* tabler = nullptr;
        if (table && Succeeded(K()->FindObject("Tabler", nullptr, &tabler, nullptr, nullptr)) && tabler)
            static_cast<IQorTabler*>(tabler)->EditTable(&dx, ui::toHandle(window()), 17049, 0x233, table, 0,
                                                        0, "Peak", 0, 0, nullptr, &titles_, "Peak:Edit");
        if (dx.saving()) {
            if (data) K()->UpdateObject(data, 0, nullptr);
            K()->PlaceWindow(&c_, ui::toHandle(window()), 1, "BandDialog");
            return;
        }
        // Has to follow the EditTable call, since the marks are set on the items of the grid.
        MarkValuesAtLimits(data, table);
        if (QWidget* paste = GetDlgItem(17002)) {
            IQorObject* copy = nullptr;
            // Paste is available only while a copy is recorded and its id can still be found, so a
            // copied table that has been destroyed disables the button.
            ui::EnableWindow(paste,
                             CopiedTable() && Succeeded(K()->LookupObject("Table", nullptr, &CopiedTable(),
                                                                          &copy, nullptr, nullptr)));
        }
    }

private:
    // A row where the last fit left a value on one of its limits is marked as long as the cell
    // still holds it: the row tinted, the value and the limit it holds in a stronger tint with a
    // tip that says which limit.
    void MarkValuesAtLimits(IQorObject* data, IQorTable* table) {
        auto* grid = qobject_cast<QTableWidget*>(GetDlgItem(17049));
        std::int32_t id = 0;
        // The limits in the commander belong to one data object, named by atLimitData, with 0 for
        // none. If other data is active, the row numbers would point into the wrong table, so
        // nothing is marked.
        if (!grid || !table || !data || !c_.atLimitData ||
            Failed(K()->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
            id != c_.atLimitData)
            return;
        std::vector<std::string> columns;
        const char* name = nullptr;
        std::int32_t type = 0;
        for (std::int32_t i = 0; Succeeded(TableGetColumn(table, i, &name, &type)); ++i)
            columns.emplace_back(name ? name : "");
        // Takes a column's position in the table as its position in the grid, which requires the
        // grid to show the columns in table order. Gives null when the table has no such column or
        // the grid no item there.
        auto cell = [&](int row, const std::string& column) -> QTableWidgetItem* {
            const auto at = std::find(columns.begin(), columns.end(), column);
            return at == columns.end() ? nullptr : grid->item(row, static_cast<int>(at - columns.begin()));
        };
        for (const PeakCommander::AtLimit& at : c_.atLimit) {
            float value = 0;
            // The comparison is exact on purpose: the mark stands for the very value the fit left.
            // With a limit of 1, a cell edited to 0.9 is no longer marked. Rows that have been
            // removed since the fit fail the range test.
            if (at.row < 0 || at.row >= grid->rowCount() ||
                !GetFloat(table, at.row, at.name.c_str(), &value) || value != at.limit)
                continue;
            // Only cells without a background get the light tint. When two values of one row are
            // at their limits, the second pass thus leaves the stronger tint of the first in
            // place.
            for (int c = 0; c < grid->columnCount(); ++c)
                if (QTableWidgetItem* item = grid->item(at.row, c);
                    item && item->background().style() == Qt::NoBrush)
                    item->setBackground(QColor(255, 236, 204));
            const QString tip = QString::fromStdString("The fit stopped " + at.name + " at its " +
                                                       (at.upper ? "upper" : "lower") + " limit (" +
                                                       os::FormatG(at.limit, 6) + ").");
            // The limit's column is the variable's name plus "Max" or "Min": a value "A" stopped
            // at its upper limit marks "A" and "AMax". A column that is missing gives null and is
            // passed over.
            for (QTableWidgetItem* item :
                 {cell(at.row, at.name), cell(at.row, at.name + (at.upper ? "Max" : "Min"))})
                if (item) {
                    item->setBackground(QColor(255, 179, 102));
                    item->setToolTip(tip);
                }
        }
    }

    // Copies in two forms: tab separated text for the clipboard, and a duplicate of the table that
    // Paste uses. Both come from the stored table and not from the items of the grid. Without a
    // "Peak" table nothing changes and an earlier copy is kept.
    void Copy() {
        IQorObject* data = ActiveData();
        IQorTable* table = PeakTable(data);
        if (!table) return;
        std::vector<std::pair<std::string, std::int32_t>> columns;
        const char* name = nullptr;
        std::int32_t type = 0;
        std::vector<std::pair<std::string, std::int32_t>> listed;
        for (std::int32_t i = 0; Succeeded(TableGetColumn(table, i, &name, &type)); ++i)
            listed.emplace_back(name ? name : "", type);
        // A variable's "Fix", "Min", "Max" and "Map" columns follow it (they may have been added to
        // the table after other columns), so that each "Min" or "Max" title stands beside its variable.
        auto variableOf = [&](const std::string& column) -> std::string {
            // Gives the variable a column belongs to, or an empty string for a column that stands
            // alone. "AMin" gives "A" if a column "A" is listed; without one it counts as a column
            // of its own. A name of three characters or fewer leaves no room for a variable before
            // the suffix.
            if (column.size() <= 3) return {};
            const std::string base = column.substr(0, column.size() - 3);
            const std::string suffix = column.substr(column.size() - 3);
            if (suffix != "Fix" && suffix != "Min" && suffix != "Max" && suffix != "Map") return {};
            for (const auto& [other, t] : listed)
                if (other == base) return base;
            return {};
        };
        // Columns that belong to a variable are skipped here and added right after that variable,
        // in table order. For example, A, B, AMin, BMax becomes A, AMin, B, BMax.
        for (const auto& c : listed) {
            if (!variableOf(c.first).empty()) continue;
            columns.push_back(c);
            for (const auto& limit : listed)
                if (variableOf(limit.first) == c.first) columns.push_back(limit);
        }
        std::string text;
        // Text and number columns; the flag columns ("%sFix", "%sMap", "Use") count as numbers, so
        // the limit columns "Fix", "Min" and "Max" all come along.
        auto copied = [](std::int32_t t) { return (t & 0xFF) == 0 || (t & 0xFF) == 5 || (t & 0xFF) == 2; };
        // The titles of limit columns do not name their variable: "AMin" and "BMin" both read
        // "Min", so their position is the only link. The header and the rows must use the same
        // column list and the same test, or the titles shift against the values.
        for (const auto& [column, t] : columns)
            if (copied(t)) text += PeakColumnTitle(column) + "\t";
        text += "\n";
        const std::int32_t rows = RowCount(table);
        for (std::int32_t r = 0; r < rows; ++r) {
            for (const auto& [column, t] : columns) {
                if ((t & 0xFF) == 0) {
                    // A cell that cannot be read stays empty but still writes its tab, which keeps
                    // the later columns of the row in place.
                    std::string cell;
                    GetText(table, r, column.c_str(), &cell);
                    text += cell + "\t";
                } else if (copied(t)) {
                    // Flags are read as numbers too. The 0 is what gets written if GetCell does
                    // not supply a value.
                    float v = 0;
                    GetFloat(table, r, column.c_str(), &v);
                    text += os::FormatG(v, 6) + "\t";
                }
            }
            text += "\n";
        }
        LastCopy() = text;
        if (QClipboard* clipboard = QApplication::clipboard())
            clipboard->setText(QString::fromStdString(text));
        IQorObject* old = nullptr;
        if (CopiedTable() &&
            Succeeded(K()->LookupObject("Table", nullptr, &CopiedTable(), &old, nullptr, nullptr)) && old)
            K()->DestroyObject(old);
        IQorObject* copy = nullptr;
        // The old copy has just been destroyed, so its id is cleared before the new duplicate is
        // made. If the duplication fails, the record says "no copy" and does not name a destroyed
        // table.
        CopiedTable() = 0;
        if (Succeeded(K()->DuplicateObject(table, &copy, data)) && copy)
            K()->GetObjectInfo(copy, &CopiedTable(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Reloads the dialog so that Paste becomes available for the new copy.
        UpdateData(false);
    }
    void Paste() {
        IQorObject* copy = nullptr;
        IQorObject* data = ActiveData();
        if (!data || !CopiedTable() ||
            Failed(K()->LookupObject("Table", nullptr, &CopiedTable(), &copy, nullptr, nullptr)) || !copy)
            return;
        IQorObject* table = PeakTable(data);
        // The history entry must be made before the contents change. When the data has no "Peak"
        // table yet, the entry is made for the data object itself.
        K()->AddHistory(table ? table : data, data, "Peak:Paste", "", 0, nullptr, nullptr, nullptr, 0);
        // The copy's contents replace the data's "Peak" table (or become it).
        if (table) {
            K()->CopyObjectData(copy, &table, data);
        } else {
            // The duplicate is made under the data and then given the name "Peak", since PeakTable
            // finds the table by that name. The recorded copy itself is left as it is, so it can
            // be pasted again.
            IQorObject* made = nullptr;
            K()->DuplicateObject(copy, &made, data);
            if (made) K()->SetObjectInfo(made, nullptr, "Peak", data, nullptr, nullptr, nullptr);
        }
        K()->UpdateObject(data, 0, nullptr);
        UpdateData(false);
    }

    PeakCommander& c_;
    Titles titles_;
};

// Dialog 17023 "Show": the display options of the active area's "Painter.Peak".
enum : int {
    kShowHelp = 3,
    kShowFirstBit = 17014, // 17014-17018: ShowMode bits 0-4
    kShowDataStyle = 17019,
    kShowMulticolour = 17020,
    kShowAttach = 17021,
    kShowFont = 17041,
    kShowFirstPen = 17042, // 17042-17045: labels and arrows, shapes, sum, residual
    kShowFormat = 17047,
    kShowDecimals = 17048,
};

const res::DialogTemplate& ShowTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = kit::NewTemplate(17023, "", "Show", 220, 150);
        // The order here fixes the ids, and DoDataExchange ties those ids to the masks 0x1, 0x2,
        // 0x4, 0x8 and 0x10. Reordering the names would put them beside the wrong bits.
        const char* bits[] = {"Text", "Arrow", "Shape", "Sum", "Residual"};
        for (int i = 0; i < 5; ++i)
            d.controls.push_back(Control(res::ControlKind::CheckBox, kShowFirstBit + i, bits[i], 4,
                                         4 + 14 * i, 70, 10, res::BS_AUTOCHECKBOX | res::WS_TABSTOP));
        d.controls.push_back(Control(res::ControlKind::CheckBox, kShowDataStyle, "Use data style", 4, 76, 90,
                                     10, res::BS_AUTOCHECKBOX | res::WS_TABSTOP));
        d.controls.push_back(Control(res::ControlKind::CheckBox, kShowMulticolour, "Shape multicolor", 4, 90,
                                     90, 10, res::BS_AUTOCHECKBOX | res::WS_TABSTOP));
        d.controls.push_back(Control(res::ControlKind::CheckBox, kShowAttach, "Attach arrow", 4, 104, 90, 10,
                                     res::BS_AUTOCHECKBOX | res::WS_TABSTOP));
        // The order matches the painter's pens array: button i edits pens[i].
        const char* pens[] = {"Text", "Shape", "Sum", "Residual"};
        for (int i = 0; i < 4; ++i) {
            d.controls.push_back(Control(res::ControlKind::Static, 0, pens[i], 100, 6 + 16 * i, 40, 10));
            d.controls.push_back(Control(res::ControlKind::Button, kShowFirstPen + i, "Pen", 140, 4 + 16 * i,
                                         76, 14, res::WS_TABSTOP));
        }
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Font", 100, 70, 40, 10));
        d.controls.push_back(
            Control(res::ControlKind::Button, kShowFont, "Font", 140, 68, 76, 14, res::WS_TABSTOP));
        res::DialogControl format = Control(res::ControlKind::ComboBox, kShowFormat, "", 140, 86, 76, 80,
                                            res::CBS_DROPDOWNLIST | res::WS_TABSTOP);
        // The painter stores the index of the choice and not its text: "10" is stored as 6 and
        // "Auto" as 0. New items belong at the end, and the upper bound of 6 in DoDataExchange
        // must follow.
        format.items = {"Auto", "3", "4", "5", "6", "7", "10"};
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Format", 100, 88, 40, 10));
        d.controls.push_back(format);
        res::DialogControl decimals = Control(res::ControlKind::ComboBox, kShowDecimals, "", 140, 102, 76, 80,
                                              res::CBS_DROPDOWNLIST | res::WS_TABSTOP);
        // Index and text differ by one here: the choice "0" is stored as 1, because "Auto" takes
        // index 0.
        decimals.items = {"Auto", "0", "1", "2", "3", "4", "5"};
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Decimals", 100, 104, 40, 10));
        d.controls.push_back(decimals);
        auto button = [&](int id, const char* text, int x) {
            d.controls.push_back(
                Control(res::ControlKind::Button, id, text, x, 130, 50, 14, res::WS_TABSTOP));
        };
        button(res::IDOK, "OK", 56);
        button(res::IDCANCEL, "Cancel", 110);
        button(kShowHelp, "Help", 164);
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ShowTemplate);

// The "Painter.Peak" of the active area, or null.
PeakPainter* ActivePainter() {
    // Asks the active area for its painter object. The dynamic_cast gives null if the object found
    // is of another class, so callers have one null test for no area, no painter and a foreign
    // painter.
    IQorObject* area = nullptr;
    IQorObject* painter = nullptr;
    if (Failed(K()->GetActiveArea(&area, nullptr)) || !area ||
        Failed(K()->LookupObject("Painter.Peak", nullptr, nullptr, &painter, area, nullptr)) || !painter)
        return nullptr;
    return dynamic_cast<PeakPainter*>(static_cast<IQorPainter*>(painter));
}

// Edits the painter that belonged to the active area when the dialog was constructed; a later
// change of area does not redirect it. Without a painter the dialog still opens, but the exchange
// does nothing.
class ShowDialog : public ui::Dialog {
public:
    ShowDialog() : ui::Dialog(&ShowTemplate(), nullptr), painter_(ActivePainter()) {}

    bool OnCommand(int id, int code) override {
        if (id == kShowHelp && code == ui::BN_CLICKED) {
            K()->ShowHelp(0, "Peaks Show", 0, 0);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        if (painter_) K()->PlaceWindow(painter_, ui::toHandle(window()), 0, "ShowDialog");
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!painter_) return;
        // The exchange below writes straight into the painter, so the state for Undo has to be
        // saved before the first write. If that fails, the method leaves with the painter
        // unchanged.
        if (dx.saving() && Failed(K()->SaveUndoState(painter_, nullptr, 0, 0))) {
            dx.Fail(kShowFont, "The display was not changed: the state for Undo could not be saved.");
            return;
        }
        IQorObject* picker = nullptr;
        if (Succeeded(K()->FindObject("Picker", nullptr, &picker, nullptr, nullptr)) && picker) {
            auto* p = static_cast<display::IQorPicker*>(picker);
            p->Exchange(&dx, ui::toHandle(window()), kShowFont, 1, &painter_->font, 1, nullptr);
            for (int i = 0; i < 4; ++i)
                p->Exchange(&dx, ui::toHandle(window()), kShowFirstPen + i, 0, &painter_->pens[i], 1,
                            nullptr);
        }
        std::uint32_t& mode = painter_->showMode[0];
        struct Bit {
            int id;
            std::uint32_t mask;
        };
        const Bit bits[] = {{kShowFirstBit, 0x1},      {kShowFirstBit + 1, 0x2},  {kShowFirstBit + 2, 0x4},
                            {kShowFirstBit + 3, 0x8},  {kShowFirstBit + 4, 0x10}, {kShowDataStyle, 0x100},
                            {kShowMulticolour, 0x200}, {kShowAttach, 0x400}};
        for (const Bit& b : bits) {
            // Each box changes its own bit and leaves the others, also bits that have no box. With
            // mode 0x103, clearing "Arrow" (0x2) gives 0x101.
            bool on = mode & b.mask;
            dx.Check(b.id, on);
            if (dx.saving()) mode = on ? (mode | b.mask) : (mode & ~b.mask);
        }
        // The combo indices are the words themselves; a word past the lists shows no choice and
        // stays as it is unless the operator picks one.
        for (int k = 1; k <= 2; ++k) {
            // Both lists have seven items, so 6 is the last valid index. A stored word of 9 gives
            // -1, and if that is still the index on saving, the 9 is kept.
            int index = painter_->showMode[k] <= 6 ? static_cast<int>(painter_->showMode[k]) : -1;
            dx.CBIndex(k == 1 ? kShowFormat : kShowDecimals, index);
            if (dx.saving() && index >= 0) painter_->showMode[k] = static_cast<std::uint32_t>(index);
        }
        // The display is announced as changed and the window position stored only after an
        // exchange in which no field failed.
        if (dx.saving() && !dx.failed()) {
            K()->UpdateObject(painter_, 0, nullptr);
            K()->PlaceWindow(painter_, ui::toHandle(window()), 1, "ShowDialog");
        }
    }

private:
    PeakPainter* painter_;
};

// Dialog 17046 "Shapes": the names (17034-17039) and formulas (17040-17045) of the six user
// shapes, the commander's "Shapes" strings 0, 2, ... 10 and 1, 3, ... 11.
const res::DialogTemplate& ShapesTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = kit::NewTemplate(17046, "", "Shapes", 260, 132);
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Name", 4, 4, 60, 10));
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Formula", 70, 4, 186, 10));
        for (int i = 0; i < 6; ++i) {
            d.controls.push_back(Control(res::ControlKind::Edit, 17034 + i, "", 4, 16 + 16 * i, 60, 12,
                                         res::ES_AUTOHSCROLL | res::WS_BORDER | res::WS_TABSTOP));
            d.controls.push_back(Control(res::ControlKind::Edit, 17040 + i, "", 70, 16 + 16 * i, 186, 12,
                                         res::ES_AUTOHSCROLL | res::WS_BORDER | res::WS_TABSTOP));
        }
        auto button = [&](int id, const char* text, int x) {
            d.controls.push_back(
                Control(res::ControlKind::Button, id, text, x, 114, 50, 14, res::WS_TABSTOP));
        };
        button(res::IDOK, "OK", 96);
        button(res::IDCANCEL, "Cancel", 150);
        button(kShowHelp, "Help", 204);
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ShapesTemplate);

// Edits the commander's shape strings in place. The function list of the panel is not touched
// here: Panel rebuilds it once this dialog has returned with OK.
class ShapesDialog : public ui::Dialog {
public:
    explicit ShapesDialog(PeakCommander& c) : ui::Dialog(&ShapesTemplate(), nullptr), c_(c) {}

    bool OnCommand(int id, int code) override {
        if (id == kShowHelp && code == ui::BN_CLICKED) {
            K()->ShowHelp(0, "Peaks Shape", 0, 0);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(&c_, ui::toHandle(window()), 0, "ShapesDialog");
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        // The largest index used below is 2 * 5 + 1 = 11, so twelve strings must exist before the
        // loop, on loading as well as on saving. A shorter list is filled up with empty strings.
        c_.shapes.resize(12);
        for (int i = 0; i < 6; ++i) {
            // Names and formulas alternate in one list. Row 2, for example, ties name field 17036
            // to string 4 and formula field 17042 to string 5.
            dx.Text(17034 + i, c_.shapes[2 * static_cast<std::size_t>(i)]);
            dx.Text(17040 + i, c_.shapes[2 * static_cast<std::size_t>(i) + 1]);
        }
        if (dx.saving() && !dx.failed()) K()->PlaceWindow(&c_, ui::toHandle(window()), 1, "ShapesDialog");
    }

private:
    PeakCommander& c_;
};

// Keeps the controls and the commander's param and formule in step and starts treatments from
// them. A click or a slider move first brings the commander up to date and then goes through
// Start; the idle step calls UpdateControls to follow the active data. The panel owns its table
// editor.
class Panel : public ui::Dialog {
public:
    explicit Panel(PeakCommander& c) : ui::Dialog(&PanelTemplate(), nullptr), c_(&c) {}
    // Cuts the tie to the commander. From then on commands go to the base class, and scrolling,
    // exchange and the idle update return at once, so code added here must test c_ before using
    // it.
    void Forget() { c_ = nullptr; }
    // A closed editor still exists as an object but has no window. It counts as null here, which
    // lets the "Peaks..." button create a new one.
    TableDialog* table() { return table_ && table_->window() ? table_.get() : nullptr; }

    bool OnCommand(int id, int code) override {
        if (!c_) return ui::Dialog::OnCommand(id, code);
        // The function and the two check boxes go to the commander as soon as they change; typed
        // function text is taken over when the field loses the focus.
        if ((id == kFunction && (code == ui::CBN_SELCHANGE || code == ui::EN_KILLFOCUS)) ||
            ((id == kBaseline || id == kUseArea) && code == ui::BN_CLICKED)) {
            UpdateData(true);
            return true;
        }
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kSearch:
            // On saving, the sliders are read after the fields and would win. If 40 is typed for
            // Level while the slider stands at 25, 25 would be stored. The flag leaves the sliders
            // out for this one exchange and must be reset on both ways out.
            skipSliders_ = true;
            if (!UpdateData(true)) {
                skipSliders_ = false;
                return true;
            }
            skipSliders_ = false;
            // Moves the sliders to the typed values that have just been stored.
            UpdateData(false);
            Start(kWordSearch, false);
            return true;
        case kApprox:
            Start(kWordApprox, true);
            return true;
        case kFit:
            Start(kWordFit, true);
            return true;
        case kConvert:
            Start(kWordConvert, true);
            return true;
        case kClear:
            if (IQorObject* data = ActiveData())
                if (IQorTable* table = PeakTable(data)) {
                    // Recorded before the rows are deleted, so that the entry is made while they
                    // are still there.
                    K()->AddHistory(table, data, "Peak:Clear", "", 0, nullptr, nullptr, nullptr, 0);
                    TableDeleteRows(table, nullptr);
                    K()->UpdateObject(data, 0, nullptr);
                }
            return true;
        case kInit:
            if (IQorObject* data = ActiveData()) {
                // Init works by removing the "Band" matrix of the active data. UpdateControls
                // offers the button only while such a matrix and a formula exist.
                IQorObject* band = nullptr;
                if (Succeeded(K()->LookupObject("DataMatrix", "Band", nullptr, &band, data, nullptr)) && band)
                    K()->DestroyObject(band);
            }
            return true;
        case kPeaks:
            if (!table()) {
                // Reached only when no editor window is open, so the assignment replaces at most
                // an editor that has already been closed.
                table_ = std::make_unique<TableDialog>(*c_);
                table_->Create(true);
            }
            return true;
        case kVariables:
            Variables();
            return true;
        case kHelp:
            K()->ShowHelp(0, "Peaks", 0, 0);
            return true;
        case res::IDOK:
        case res::IDCANCEL:
            // A field that is no number keeps its old value and shows its message: Close then
            // keeps the panel open, Escape still closes it.
            if (!UpdateData(true) && id == res::IDOK) return true;
            K()->PlaceWindow(c_, ui::toHandle(window()), 1, nullptr);
            // Cleared before the window goes, because the Open, Idle and Forget hooks take the
            // panel from this field.
            c_->panel = nullptr;
            DestroyWindow();
            return true;
        case kOptions: {
            ShowDialog show;
            show.DoModal();
            return true;
        }
        case kFunctions: {
            ShapesDialog shapes(*c_);
            if (shapes.DoModal() == res::IDOK) RebuildFunctions();
            return true;
        }
        default:
            return true;
        }
    }

    void OnHScroll(int id, int) override {
        // Loading the fields also sets the sliders. Without the exchanging_ test, a scroll message
        // caused by that would start a search from inside the exchange.
        if (!c_ || (id != kLevelSlider && id != kSizeSlider) || exchanging_) return;
        c_->param[0] = static_cast<std::uint32_t>(ui::GetPos(GetDlgItem(kLevelSlider)));
        c_->param[1] = static_cast<std::uint32_t>(ui::GetPos(GetDlgItem(kSizeSlider)));
        // Shows the new positions in the Level and Size fields. It must come after both params are
        // set, or the load would put the sliders back.
        UpdateData(false);
        auto* slider = qobject_cast<QAbstractSlider*>(GetDlgItem(id));
        const bool down = slider && slider->isSliderDown();
        // dragging_ still holds the state of the previous move here. Pressing the thumb and moving
        // it three times starts Search, Drag and Drag, and letting go adds Release through
        // Released. A move without the thumb held, as with the keys, starts a plain Search.
        Start(down && dragging_ ? kWordDrag : kWordSearch, false);
        dragging_ = down;
    }

    // Enabling by the active data (the commander's idle step) and the fit error.
    void UpdateControls() {
        // Called from the idle step, so it runs often and works out the state of the buttons
        // afresh from the active data. It also shows the fit error and keeps an open table editor
        // current.
        if (!c_) return;
        IQorObject* data = ActiveData();
        IQorTable* table = PeakTable(data);
        std::int32_t dims = 0;
        if (data) static_cast<IQorDataMatrix*>(data)->GetDimensions(&dims, nullptr, nullptr, 0, nullptr);
        bool formula = false;
        // One row with a formula is enough, and the loop stops there. Without a table the
        // condition fails before RowCount is reached.
        for (std::int32_t r = 0; table && r < RowCount(table) && !formula; ++r) {
            std::string f;
            formula = GetText(table, r, "Formule", &f) && !f.empty();
        }
        IQorObject* baseline = nullptr;
        const bool hasBaseline =
            data && Succeeded(K()->LookupObject("Baseline", nullptr, nullptr, &baseline, data, nullptr)) &&
            baseline;
        IQorObject* band = nullptr;
        const bool hasBand =
            data && Succeeded(K()->LookupObject("DataMatrix", "Band", nullptr, &band, data, nullptr)) && band;
        const bool rows = table && RowCount(table) > 0;
        // Without active data every button handled here is disabled, whatever the second argument
        // says.
        auto enable = [&](int id, bool on) {
            if (QWidget* w = GetDlgItem(id)) ui::EnableWindow(w, data && on);
        };
        enable(kSearch, dims == 1);
        enable(kClear, rows);
        enable(kOptions, rows);
        enable(kApprox, formula);
        enable(kInit, formula && hasBand);
        enable(kConvert, hasBaseline || formula);
        // A baseline alone allows a fit only if the baseline option is set, whereas a formula is
        // enough by itself. Convert, in contrast, accepts a baseline without the option.
        enable(kFit, (hasBaseline && (c_->param[4] & kOptionBaseline)) || formula);
        ui::SetDlgItemText(window(), kError, os::FormatG(c_->fitError, 6));
        if (table_ && table_->window()) {
            // the table editor follows the active data's table
            InfoBlock* info = nullptr;
            if (table) table->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
            const std::int32_t revision = info ? info->words[0] : 0;
            // The editor is reloaded only when the table or its revision has changed. A reload at
            // each idle step would keep refilling the grid while the operator is working in it.
            if (table != lastTable_ || revision != lastRevision_) table_->UpdateData(false);
            lastTable_ = table;
            lastRevision_ = revision;
        }
    }

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(c_, ui::toHandle(window()), 0, nullptr);
        RebuildFunctions();
        // The slider is also the context object of the connection, so Qt drops the connection
        // together with the slider. The release needs its own signal because letting go of the
        // thumb need not move it.
        if (auto* level = qobject_cast<QAbstractSlider*>(GetDlgItem(kLevelSlider)))
            QObject::connect(level, &QAbstractSlider::sliderReleased, level, [this] { Released(); });
        if (auto* size = qobject_cast<QAbstractSlider*>(GetDlgItem(kSizeSlider)))
            QObject::connect(size, &QAbstractSlider::sliderReleased, size, [this] { Released(); });
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!c_) return;
        // Set for the whole exchange so that OnHScroll ignores slider movements caused by it;
        // there must be no return before it is cleared.
        exchanging_ = true;
        dx.Text(kFunction, c_->formule);
        bool useArea = c_->param[4] & kOptionArea, baseline = c_->param[4] & kOptionBaseline;
        dx.Check(kUseArea, useArea);
        dx.Check(kBaseline, baseline);
        // The numbers pass through local variables and reach param together at the end, so one
        // field that is no number leaves all five values as they were. The function text, in
        // contrast, is exchanged in place.
        unsigned level = c_->param[0], size = c_->param[1], iter = c_->param[2], skip = c_->param[3];
        dx.Text(kLevel, level);
        dx.Text(kSize, size);
        dx.Text(kIter, iter);
        dx.Text(kSkip, skip);
        // Comes after the fields, so on saving the slider positions replace the typed Level and
        // Size unless skipSliders_ is set.
        if (!skipSliders_) {
            int l = static_cast<int>(level), s = static_cast<int>(size);
            dx.Slider(kLevelSlider, l);
            dx.Slider(kSizeSlider, s);
            if (dx.saving()) {
                level = static_cast<unsigned>(l);
                size = static_cast<unsigned>(s);
            }
        }
        if (dx.saving() && !dx.failed()) {
            // Only the two option bits that have a box are replaced in param[4]; the other bits
            // are carried over.
            c_->param = {level, size, iter, skip,
                         (c_->param[4] & ~(kOptionArea | kOptionBaseline)) | (useArea ? kOptionArea : 0u) |
                             (baseline ? kOptionBaseline : 0u)};
        }
        exchanging_ = false;
    }

private:
    // The function list: the four built-in items, then the names of the user shapes that are set.
    void RebuildFunctions() {
        QWidget* combo = GetDlgItem(kFunction);
        if (!combo) return;
        const std::string text = ui::GetWindowText(combo); // the function typed or chosen stays
        // Deleting item 4 moves the next one into its place, so the same index is used until the
        // four built-in items are left.
        while (ui::GetItemCount(combo) > 4)
            ui::DeleteItem(combo, 4);
        // Steps by two because the names stand at the even positions. With names at 0 and 4 and an
        // empty one at 2, the list gets two new items, at positions 4 and 5.
        for (std::size_t k = 0; k < c_->shapes.size() && k < 12; k += 2)
            if (!c_->shapes[k].empty()) ui::AddItem(combo, c_->shapes[k]);
        ui::SetWindowText(combo, text);
    }
    void Released() {
        if (!c_) return;
        dragging_ = false;
        Start(kWordRelease, false);
    }
    // Callers that have already brought the commander up to date pass false. With true, a failed
    // exchange stops here, so no treatment starts with a field that could not be read and LastWord
    // keeps its earlier value.
    void Start(std::uint32_t word, bool exchange) {
        if (exchange && !UpdateData(true)) return;
        LastWord() = word;
        kit::StartTreater(K(), word, c_);
    }
    // Adds the variables found in the table's formulas to the commander's lists and then opens the
    // list editor on them. Without a table the editor still opens with the variables already
    // known; without a parser nothing opens.
    void Variables() {
        IQorObject* parserObject = nullptr;
        if (Failed(K()->FindObject("Parser", nullptr, &parserObject, nullptr, nullptr)) || !parserObject)
            return;
        if (IQorTable* table = PeakTable(ActiveData())) {
            Formula f;
            for (std::int32_t r = 0; r < RowCount(table); ++r) {
                std::string text;
                // Rows without a formula, or with one that does not parse, contribute no names and
                // do not stop the others.
                if (!GetText(table, r, "Formule", &text) || text.empty() ||
                    !f.Parse(static_cast<IQorParser*>(parserObject), text))
                    continue;
                for (const auto& name : f.names) {
                    // The search also covers names added by earlier rows, so a variable used in
                    // several formulas is entered once and values already set for it are kept.
                    bool known = false;
                    for (const auto& v : c_->varName)
                        known |= os::IEquals(v, name);
                    if (known) continue;
                    // The four lists are parallel: entry i of each describes the same variable.
                    // They have to grow together, here with a start of 0.5 between the limits 0
                    // and 1.
                    c_->varName.push_back(name);
                    c_->varInit.emplace_back("0.5");
                    c_->varMin.emplace_back("0");
                    c_->varMax.emplace_back("1");
                }
            }
        }
        IQorObject* tabler = nullptr;
        if (Failed(K()->FindObject("Tabler", nullptr, &tabler, nullptr, nullptr)) || !tabler) return;
        static_cast<IQorTabler*>(tabler)->EditLists(c_, 2, "VarName", "VarCols", "Vars", "Variables", 0, 0, 0,
                                                    &titles_, 0);
    }

    PeakCommander* c_;
    bool skipSliders_ = false, exchanging_ = false, dragging_ = false;
    std::unique_ptr<TableDialog> table_;
    Titles titles_;
    // Kept only for comparison with the current table and not dereferenced, so it may outlive the
    // table it named.
    IQorTable* lastTable_ = nullptr;
    // Starts at -1 while a table without information counts as revision 0, so the first idle step
    // with an open editor reloads it even if there is no table.
    std::int32_t lastRevision_ = -1;
};

// The one collection of panels, created on first use. The hooks and TableDialogWindow all go
// through it, and a commander refers to its panel by the pointer in its panel field.
kit::ModelessDialogs<Panel>& Panels() {
    static kit::ModelessDialogs<Panel> all;
    return all;
}

void Open(PeakCommander& c) {
    Panels().Open(c, c.panel);
}

// Does nothing for a commander whose panel is not shown.
void Idle(PeakCommander& c) {
    if (Panel* p = Panels().Shown(c.panel)) p->UpdateControls();
}

void Forget(PeakCommander& c) {
    Panels().Forget(c.panel);
}

} // namespace

// The tests run in order and the first match decides. "Fix", "Map", "Min" and "Max" match anywhere
// in the name, with case respected, so "AMax" gives "Max". An unknown name is returned unchanged.
// Different columns can share a title, so a title cannot be turned back into a column.
std::string PeakColumnTitle(const std::string& column) {
    if (column.find("Fix") != std::string::npos) return "Fix";
    if (column.find("Map") != std::string::npos) return "Map";
    if (column == "VarInit") return "Init";
    if (column == "VarMin") return "Min";
    if (column == "VarMax") return "Max";
    if (column == "VarAdd") return "Copy";
    if (column.find("Min") != std::string::npos) return "Min";
    if (column.find("Max") != std::string::npos) return "Max";
    if (column == "Formule") return "Formula";
    return column;
}

// Passes out the three functions that are otherwise visible only here. The order in the braces
// must match the members of the hook structure: open, idle, forget.
void InstallPeakDialogs() {
    SetPeakDialogHooks({&Open, &Idle, &Forget});
}

// The cast is unchecked, so the field must hold null or a pointer to a Panel. A commander without
// a panel gives null.
QWidget* PanelWindow(PeakCommander& c) {
    auto* p = static_cast<Panel*>(c.panel);
    return p ? p->window() : nullptr;
}

// Returns the first open table editor in the order of the collection, whichever commander it
// belongs to, or null if none is open.
QWidget* TableDialogWindow() {
    for (auto& p : Panels().All())
        if (p->table()) return p->table()->window();
    return nullptr;
}

// Gives 0 as long as no panel has started a treatment. The word is not tied to one commander.
std::uint32_t LastPanelStartWord() {
    return LastWord();
}

std::string LastCopiedText() {
    return LastCopy();
}

} // namespace qor::peak
