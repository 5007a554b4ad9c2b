// The window part of the data-object module: the wait box of "Process.WaitingMessage", the
// help browser of "Commander.Help" and the grid of "Tabler".
#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "qor/os/resources.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "ui_hooks.h"

namespace qor::dataobject {
namespace {

namespace res = qor::os::res;

// Shared by the template and by the calls that set the message, so both address the same control.
constexpr int kWaitText = 1000;

// Built on the first call and kept for the life of the program, because dialogs are given its
// address. It has no buttons, so the box is taken down by WaitClose. The text leaves a margin of 8
// on each side: 180 - 2 * 8 = 164 wide and 36 - 2 * 8 = 20 high.
const res::DialogTemplate& WaitTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d;
        d.id = 300;
        d.name = "WaitingMessage";
        d.width = 180;
        d.height = 36;
        res::DialogControl text;
        text.id = kWaitText;
        text.kind = res::ControlKind::Static;
        text.rect = {8, 8, 164, 20};
        text.style = res::SS_CENTER;
        d.controls.push_back(text);
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(WaitTemplate);

// False without an application object and also under a plain QCoreApplication, where creating a
// widget would abort the program. The entry points that open windows ask this first.
bool HaveWindows() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Flag 2 restores a placement and flag 1 saves it, stored under name. A null pointer, an empty
// callback or a missing window makes this a no-op, so callers need no checks of their own.
void Place(const PlaceFn* place, QWidget* window, unsigned flags, const char* name) {
    if (place && *place && window) (*place)(ui::toHandle(window), flags, name);
}

// Returns an opaque handle that the caller owns and must give to WaitClose, or null if no box
// could be made. Until release() the unique_ptr destroys the dialog on the early return.
void* WaitOpen(const char* title, const char* message, const PlaceFn* place) {
    if (!HaveWindows()) return nullptr;
    auto box = std::make_unique<ui::Dialog>(&WaitTemplate());
    if (!box->Create(false)) return nullptr;
    Place(place, box->window(), 2, WaitTemplate().name.c_str());
    // The texts are set after the placement step, so the caller's title and message win over
    // anything restored there, and before the box is shown, so it never appears without them.
    ui::SetWindowText(box->window(), title ? title : "");
    ui::SetDlgItemText(box->window(), kWaitText, message ? message : "");
    ui::ShowWindow(box->window(), true);
    return box.release();
}

// Accepts the null handle of a failed WaitOpen and then does nothing. Both texts are replaced on
// each call: passing null clears a text and does not keep the old one.
void WaitUpdate(void* handle, const char* title, const char* message) {
    auto* box = static_cast<ui::Dialog*>(handle);
    if (!box || !box->window()) return;
    ui::SetWindowText(box->window(), title ? title : "");
    ui::SetDlgItemText(box->window(), kWaitText, message ? message : "");
}

// Ends the life of the handle, which must not be used afterwards; null is allowed. The placement
// is saved first because it can only be taken while the window still exists.
void WaitClose(void* handle, const PlaceFn* place) {
    auto* box = static_cast<ui::Dialog*>(handle);
    if (!box) return;
    Place(place, box->window(), 1, WaitTemplate().name.c_str());
    if (box->window()) ui::ShowWindow(box->window(), false);
    box->DestroyWindow();
    delete box;
}

// Closes the window it watches on Esc.
class EscCloses : public QObject {
public:
    // The watched window is also the parent, so Qt deletes the filter along with it and window_
    // stays valid as long as the filter lives.
    explicit EscCloses(QWidget* window) : QObject(window), window_(window) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            // For a window with WA_DeleteOnClose, close() only schedules the deletion, so the
            // filter can still return. Returning true keeps the key from reaching the window.
            window_->close();
            return true;
        }
        return false;
    }

private:
    QWidget* window_;
};

// A QPointer becomes null by itself when the browser is destroyed, which is how ShowHelp learns
// that the user closed it and a new one is needed.
QPointer<QTextBrowser>& HelpWindow() {
    static QPointer<QTextBrowser> w;
    return w;
}

// The window a help page belongs over: the active one, unless that is a menu or another
// pop-up (help asked from a menu), else the program's main window.
QWidget* ProgramWindow() {
    QWidget* active = QApplication::activeWindow();
    if (active && active->isVisible() && active->windowType() != Qt::Popup && active != HelpWindow())
        return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QMainWindow")) return w;
    return nullptr;
}

// One browser is reused for all pages: while it is open, only its content and title change, and it
// keeps the size and position the user gave it. A non-empty path takes precedence over text.
bool ShowHelp(const char* path, const char* caption, const char* text) {
    if (!HaveWindows()) return false;
    QPointer<QTextBrowser>& w = HelpWindow();
    if (!w) {
        w = new QTextBrowser();
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setOpenExternalLinks(false);
        // Esc closes it, as it closes a dialog.
        w->installEventFilter(new EscCloses(w));
        // Over the middle of the program's window (or of the screen), inside it and never over
        // its menu bar.
        QRect over;
        if (QWidget* owner = ProgramWindow())
            over = owner->geometry();
        else if (QScreen* screen = QGuiApplication::primaryScreen())
            over = screen->availableGeometry();
        QSize size(640, 480);
        // At most three quarters of the area below: a window of 800 by 600 gives 600 by 450, while
        // one of 1920 by 1080 allows 1440 by 810 and so leaves 640 by 480 unchanged.
        if (over.isValid()) size = size.boundedTo(QSize(over.width() * 3 / 4, over.height() * 3 / 4));
        w->resize(size);
        if (over.isValid()) {
            // move() wants a top-left corner, so a rectangle of the final size is centred first
            // and its corner taken.
            QRect r(QPoint(0, 0), w->size());
            r.moveCenter(over.center());
            w->move(r.topLeft());
        }
    }
    if (path && *path) {
        w->setSource(QUrl::fromLocalFile(QString::fromUtf8(path)));
    } else {
        w->setPlainText(QString::fromUtf8(text ? text : ""));
    }
    w->setWindowTitle(QString::fromUtf8(caption ? caption : ""));
    w->show();
    return true;
}

// checks may be shorter than the column list; columns beyond its end are plain text.
bool IsCheck(const GridText& grid, int column) {
    return static_cast<std::size_t>(column) < grid.checks.size() &&
           grid.checks[static_cast<std::size_t>(column)];
}

// The grid as it was last filled, kept with the table for its row commands.
class GridState : public QObject {
public:
    explicit GridState(QObject* parent) : QObject(parent) {}
    GridText grid;
    // FillTable runs again on each reload while the header stays the same. Without this flag every
    // reload would add a connection, and one double-click would open the title box several times.
    bool headingsConnected = false;
};

// Finds the state among the table's children or creates it there, so it is never null and is
// deleted with the table. dynamic_cast is used because GridState has no Q_OBJECT macro, which
// qobject_cast needs.
GridState* StateOf(QTableWidget* table) {
    for (QObject* child : table->children())
        if (auto* state = dynamic_cast<GridState*>(child)) return state;
    return new GridState(table);
}

// Mark lists may be shorter than the cell list; a cell without an entry counts as unmarked.
bool Marked(const std::vector<unsigned char>& marks, std::size_t i) {
    return i < marks.size() && marks[i];
}

// The cells the grid shows into `grid`. Only cells the grid shows at the same row and column are
// taken: a row or column that came or went since the grid was loaded keeps the text given (it is
// not emptied).
void ReadTable(QTableWidget* table, GridText& grid) {
    const int rows = static_cast<int>(grid.rows.size());
    const int columns = static_cast<int>(grid.columns.size());
    // Cells lie row after row: with 3 columns, row 2 and column 1 are at 2 * 3 + 1 = 7. Resizing
    // first makes each such index valid even if the caller gave fewer cells; the added ones are
    // empty.
    grid.cells.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    auto same = [](QTableWidgetItem* head, const std::string& name) {
        return head && head->text().toStdString() == name;
    };
    for (int r = 0; r < rows && r < table->rowCount(); ++r) {
        // Position and heading must both match. After a row was inserted above, the headings no
        // longer agree and the row is skipped, so its text does not land in the wrong row.
        if (!same(table->verticalHeaderItem(r), grid.rows[static_cast<std::size_t>(r)])) continue;
        for (int c = 0; c < columns && c < table->columnCount(); ++c)
            if (QTableWidgetItem* item = table->item(r, c);
                item && same(table->horizontalHeaderItem(c), grid.columns[static_cast<std::size_t>(c)]))
                grid.cells[static_cast<std::size_t>(r * columns + c)] =
                    IsCheck(grid, c) ? (item->checkState() == Qt::Checked ? "1" : "0")
                                     : item->text().toStdString();
    }
}

// Needed early because the calls form a circle: FillTable connects the menu and the headings to
// RunCommand and RenameRow, and these refill the table.
void FillTable(QTableWidget* table, const GridText& grid);

// Reads the user's unsaved edits into a copy, lets the callback change that copy and refills the
// table from it. If the callback returns false, table and stored state stay as they are. command
// is the index in grid.commands, with separators counted.
void RunCommand(QTableWidget* table, int command) {
    GridState* state = StateOf(table);
    if (!state->grid.runCommand) return;
    GridText shown = state->grid;
    ReadTable(table, shown);
    const auto run = state->grid.runCommand; // the reload replaces the state
    // without a current row the command gets the row after the last (an insert appends, a
    // command on an existing row does nothing)
    const int row = table->currentRow() >= 0 ? table->currentRow() : table->rowCount();
    const int column = std::max(table->currentColumn(), 0);
    if (!run(command, row, shown)) return;
    FillTable(table, shown);
    // The row may be gone or new by now. Deleting row 3 of 4 leaves 3 rows, so no cell is
    // selected; an append to 3 rows ran with row 3, which now exists and becomes current.
    if (row >= 0 && row < table->rowCount()) table->setCurrentCell(row, column);
}

// The row-title box: one edit with the title, OK and Cancel.
constexpr int kTitleEdit = 1001;

const res::DialogTemplate& TitleTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d;
        d.id = 0;
        d.name = "RowTitle";
        d.caption = "Row title";
        d.width = 160;
        d.height = 44;
        res::DialogControl edit;
        edit.id = kTitleEdit;
        edit.kind = res::ControlKind::Edit;
        edit.rect = {6, 6, 148, 12};
        edit.style = res::WS_TABSTOP;
        d.controls.push_back(edit);
        res::DialogControl ok;
        ok.id = res::IDOK;
        ok.kind = res::ControlKind::Button;
        ok.caption = "OK";
        ok.rect = {50, 24, 50, 14};
        ok.style = res::BS_DEFPUSHBUTTON | res::WS_TABSTOP;
        d.controls.push_back(ok);
        // Copied from OK, so size and height on the dialog stay equal. The style must be replaced
        // too, or there would be two default buttons. x is 50 + 50 + a gap of 4.
        res::DialogControl cancel = ok;
        cancel.id = res::IDCANCEL;
        cancel.caption = "Cancel";
        cancel.rect.x = 104;
        cancel.style = res::WS_TABSTOP;
        d.controls.push_back(cancel);
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(TitleTemplate);

// A modal dialog that restores its placement (and texts) under its template name when it
// opens and saves it when it closes.
class PlacedDialog : public ui::Dialog {
public:
    // The callback is kept by pointer and used again on closing, so it must outlive the dialog.
    // The callers declare their local PlaceFn before the dialog for that reason.
    PlacedDialog(const res::DialogTemplate* tmpl, const PlaceFn* place)
        : ui::Dialog(tmpl), name_(tmpl->name), place_(place) {}

protected:
    bool OnInitDialog() override {
        Place(place_, window(), 2, name_.c_str());
        return ui::Dialog::OnInitDialog();
    }
    void OnOK() override {
        // Saved before the base class ends the dialog, while the window can still be measured.
        // Cancel does the same, so a moved box is remembered either way.
        Place(place_, window(), 1, name_.c_str());
        ui::Dialog::OnOK();
    }
    void OnCancel() override {
        Place(place_, window(), 1, name_.c_str());
        ui::Dialog::OnCancel();
    }

private:
    std::string name_;
    const PlaceFn* place_;
};

class TitleDialog : public PlacedDialog {
public:
    TitleDialog(std::string title, const PlaceFn* place)
        : PlacedDialog(&TitleTemplate(), place), title(std::move(title)) {}
    std::string title;

protected:
    // The same call fills the edit from title and reads it back, so after OK title holds what the
    // user typed.
    void DoDataExchange(ui::DataExchange& dx) override { dx.Text(kTitleEdit, title); }
};

// Does nothing without a rename callback or for a row outside the stored grid. On Cancel it leaves
// before anything is read or changed.
void RenameRow(QTableWidget* table, int row) {
    GridState* state = StateOf(table);
    if (!state->grid.renameRow || row < 0 || static_cast<std::size_t>(row) >= state->grid.rows.size()) return;
    const PlaceFn place = state->grid.place;
    TitleDialog dialog(state->grid.rows[static_cast<std::size_t>(row)], &place);
    if (dialog.DoModal() != res::IDOK) return;
    // Edits made in the cells since the last fill are collected here, otherwise the refill after a
    // rename would throw them away.
    GridText shown = state->grid;
    ReadTable(table, shown);
    const auto rename = state->grid.renameRow; // the reload replaces the state
    if (rename(row, dialog.title, shown)) FillTable(table, shown);
}

// Rebuilds all content from grid but keeps the table widget, its GridState and the heading
// connection. The stored copy is replaced last and is what the next command or rename starts from,
// callbacks included.
void FillTable(QTableWidget* table, const GridText& grid) {
    const int rows = static_cast<int>(grid.rows.size());
    const int columns = static_cast<int>(grid.columns.size());
    table->clear();
    table->setRowCount(rows);
    table->setColumnCount(columns);
    QStringList heads, names;
    for (const auto& s : grid.columns)
        heads << QString::fromStdString(s);
    for (const auto& s : grid.rows)
        names << QString::fromStdString(s);
    table->setHorizontalHeaderLabels(heads);
    table->setVerticalHeaderLabels(names);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const std::size_t i = static_cast<std::size_t>(r * columns + c);
            const std::string text = i < grid.cells.size() ? grid.cells[i] : std::string();
            const bool locked = Marked(grid.locked, i);
            auto* item = new QTableWidgetItem();
            if (IsCheck(grid, c)) {
                // The flags are set in full, without ItemIsEditable, so a check cell offers no
                // text editor. A locked one also lacks ItemIsUserCheckable: its box is shown but
                // cannot be toggled.
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                               (locked ? Qt::NoItemFlags : Qt::ItemIsUserCheckable));
                // Only the exact text "1" is checked. Any other text, an empty one too, shows as
                // unchecked and is read back by ReadTable as "0".
                item->setCheckState(text == "1" ? Qt::Checked : Qt::Unchecked);
            } else {
                item->setText(QString::fromStdString(text));
                // Only editing is taken away; the cell can still be selected.
                if (locked) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            }
            if (Marked(grid.greyed, i)) item->setForeground(QBrush(Qt::gray));
            table->setItem(r, c, item);
        }
    // the row commands as the grid's context menu
    for (QAction* action : table->actions()) {
        // The refill may have been started by one of these very actions through RunCommand, so
        // they are removed at once but deleted later, after their signal has returned.
        table->removeAction(action);
        action->deleteLater();
    }
    for (std::size_t n = 0; n < grid.commands.size(); ++n) {
        auto* action = new QAction(QString::fromStdString(grid.commands[n]), table);
        // An empty or all-blank name makes a separator. It still uses up an index, so the numbers
        // passed to RunCommand match the positions in grid.commands.
        if (grid.commands[n].find_first_not_of(' ') == std::string::npos)
            action->setSeparator(true);
        else
            QObject::connect(action, &QAction::triggered, table,
                             [table, command = static_cast<int>(n)] { RunCommand(table, command); });
        table->addAction(action);
    }
    table->setContextMenuPolicy(grid.commands.empty() ? Qt::DefaultContextMenu : Qt::ActionsContextMenu);
    // Every heading and value readable as the grid opens.
    table->resizeColumnsToContents();
    GridState* state = StateOf(table);
    if (grid.renameRow && !state->headingsConnected) {
        QObject::connect(table->verticalHeader(), &QHeaderView::sectionDoubleClicked, table,
                         [table](int row) { RenameRow(table, row); });
        state->headingsConnected = true;
    }
    state->grid = grid;
}

// Loads the grid into the dialog or saves it back, depending on the exchange; a null exchange
// counts as loading. saved reports the direction even if the call then fails for lack of a
// control.
bool GridExchange(void* exchange, void* dialogWindow, int id, GridText* grid, bool* saved) {
    QWidget* dialog = ui::toWidget(dialogWindow);
    if (!dialog || !grid) return false;
    const bool save = exchange && static_cast<ui::DataExchange*>(exchange)->saving();
    if (saved) *saved = save;
    QWidget* control = ui::GetDlgItem(dialog, id);
    auto* table = qobject_cast<QTableWidget*>(control);
    if (!table) {
        // The table is created on the first load only, so a save that finds none has nothing to
        // read and fails.
        if (save || !control) return false;
        // the grid takes the placeholder's place and its id
        table = new QTableWidget(control->parentWidget());
        table->setGeometry(control->geometry());
        ui::SetClassName(table, "SysListView32");
        // The placeholder gives up its id before the table takes it, so later lookups find the
        // table. It is hidden and not deleted.
        ui::SetDlgCtrlID(control, 0);
        ui::ShowWindow(control, false);
        ui::SetDlgCtrlID(table, id);
        table->show();
    }
    if (save) {
        // The caller's rows and columns decide which cells are read, so the grid passed in must
        // already have them.
        ReadTable(table, *grid);
        return true;
    }
    FillTable(table, *grid);
    return true;
}

// The lists editor: a modal dialog with the grid at the placeholder 1000, OK and Cancel. The
// grid text is exchanged on init (load) and on OK (save).
constexpr int kGridId = 1000;

res::DialogTemplate GridTemplate(const char* name, const char* title, int columns) {
    res::DialogTemplate d;
    d.id = 0;
    d.name = name ? name : "";
    d.caption = title ? title : "";
    // Three columns give 60 + 150 = 210. Two would give 160 and are raised to 200; eight would
    // give 460 and are cut to 420.
    d.width = std::clamp(60 + 50 * columns, 200, 420);
    d.height = 180;
    res::DialogControl holder;
    holder.id = kGridId;
    holder.kind = res::ControlKind::Static;
    holder.rect = {6, 6, d.width - 12, d.height - 32};
    d.controls.push_back(holder);
    res::DialogControl ok;
    ok.id = res::IDOK;
    ok.kind = res::ControlKind::Button;
    ok.caption = "OK";
    // Laid out from the right edge: at width 210, OK covers 98 to 148 and Cancel 154 to 204, which
    // leaves a margin of 6 like that of the grid.
    ok.rect = {d.width - 112, d.height - 20, 50, 14};
    ok.style = res::BS_DEFPUSHBUTTON | res::WS_TABSTOP;
    d.controls.push_back(ok);
    res::DialogControl cancel = ok;
    cancel.id = res::IDCANCEL;
    cancel.caption = "Cancel";
    cancel.rect.x = d.width - 56;
    cancel.style = res::WS_TABSTOP;
    d.controls.push_back(cancel);
    return d;
}

// (listed as the table object's editor shows it, with three columns; the title and the columns
// follow the table)
res::DialogTemplate TableGridTemplate() {
    return GridTemplate("TableView", "Table", 3);
}
QOR_CODE_TEMPLATE(TableGridTemplate);

class GridDialog : public PlacedDialog {
public:
    GridDialog(const res::DialogTemplate* tmpl, GridText* grid, const PlaceFn* place)
        : PlacedDialog(tmpl, place), grid_(grid) {}
    bool exchanged() const { return ok_; }

protected:
    void DoDataExchange(ui::DataExchange& dx) override {
        // Works on a copy, so a load or a failed exchange leaves the caller's grid untouched; only
        // a completed save moves the result back.
        GridText shown = *grid_;
        bool saved = false;
        if (!GridExchange(&dx, ui::toHandle(window()), kGridId, &shown, &saved)) {
            dx.Fail(kGridId, "The grid cannot be shown.");
            return;
        }
        if (saved) {
            *grid_ = std::move(shown);
            ok_ = true;
        }
    }

private:
    GridText* grid_;
    bool ok_ = false;
};

// Returns -1 if the editor could not be run, 0 if it was not accepted and 1 if *grid now holds the
// edits. The dialog works on a copy, so Cancel changes nothing for the caller.
int EditGrid(const char* name, const char* title, GridText* grid) {
    if (!HaveWindows() || !grid) return -1;
    // The template, the copy and the callback are declared before the dialog because it keeps
    // pointers to them; locals are destroyed in reverse order, so they outlive it.
    const res::DialogTemplate tmpl = GridTemplate(name, title, static_cast<int>(grid->columns.size()));
    GridText edited = *grid;
    const PlaceFn place = grid->place;
    GridDialog dialog(&tmpl, &edited, &place);
    const int answer = dialog.DoModal();
    if (answer < 0) return -1;
    if (answer != res::IDOK || !dialog.exchanged()) return 0;
    *grid = std::move(edited);
    return 1;
}

// Filled by position, so the entries must stay in the order of the members of DataObjectUi, with
// the version first.
const DataObjectUi kUi = {kDataObjectUiVersion, &WaitOpen, &WaitUpdate, &WaitClose, &ShowHelp,
                          &GridExchange,        &EditGrid};

} // namespace
} // namespace qor::dataobject

// C linkage and default visibility let a loader find this by its plain name. The returned table is
// static: the caller must not free it, and it is valid only while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const qor::dataobject::DataObjectUi*
QorDataObjectUiEntry() {
    return &qor::dataobject::kUi;
}
