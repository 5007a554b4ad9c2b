// The window part of the module's working objects (wait box, help browser, table grid) lives
// in the library QorDataObjectUi, which links the UI layer. The module loads it when it is
// first needed and goes on without it (status text, no help window, E_NOTIMPL) when it is
// absent or no window system runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qor {
class IQorObject;
}

namespace qor::dataobject {

// A table as text for the grid: cells row by row, one per column. A column marked in `checks`
// shows check boxes (cell text "1" checked, else unchecked); a cell marked in `locked` cannot be
// edited, a cell marked in `greyed` is shown dimmed. All three may be empty (no check boxes,
// every cell editable and shown plainly).
//
// `commands` are row commands the grid offers in its context menu (an entry of one blank is a
// separator). Choosing one calls `runCommand` with its index, the current row (the row count without one)
// and the cells as the grid shows them; it answers the grid to show from then on (false keeps
// the grid as it is).
//
// With `renameRow`, a double click on a row heading asks for a new title; after OK it is called
// with the row, the title and the cells as the grid shows them, and answers the grid to show.
// Restores (flags 2: centred when nothing is stored) or saves (flags 1) a dialog's placement
// under a name; restoring also gives the dialog the texts of the user's language. The module
// passes the kernel's window placement for its own object; empty: nothing is placed.
using PlaceFn = std::function<void(void* window, unsigned flags, const char* name)>;

struct GridText {
    std::vector<std::string> columns;
    std::vector<std::string> rows;
    std::vector<std::string> cells;
    std::vector<unsigned char> checks;
    std::vector<unsigned char> locked;
    std::vector<unsigned char> greyed;
    std::vector<std::string> commands;
    std::function<bool(int command, int row, GridText& grid)> runCommand;
    std::function<bool(int row, const std::string& title, GridText& grid)> renameRow;
    // Placement of the dialogs the grid opens (the lists editor, the row-title box).
    PlaceFn place;
};

struct DataObjectUi {
    int version;
    // The wait box: open (null when no window can be made), new texts, close.
    // The box is placed under "WaitingMessage" through `place` (may be null) when it opens and
    // when it closes.
    void* (*waitOpen)(const char* title, const char* message, const PlaceFn* place);
    void (*waitUpdate)(void* box, const char* title, const char* message);
    void (*waitClose)(void* box, const PlaceFn* place);
    // Shows a help page (path of an existing file) or, with an empty path, the text given.
    bool (*showHelp)(const char* path, const char* caption, const char* text);
    // The grid at a dialog's placeholder control, for the dialog's data exchange (the UI
    // layer's DataExchange; null loads). Loading fills it from grid; saving (*saved true)
    // gives back the cells it shows. False when there is no such dialog or control.
    bool (*gridExchange)(void* exchange, void* dialogWindow, int controlId, GridText* grid, bool* saved);
    // A modal dialog of its own (name = template name, title = caption) with the grid, OK and
    // Cancel. 1 after OK (grid holds the cells shown), 0 after cancel (grid unchanged), -1 when
    // the dialog cannot be made.
    int (*editGrid)(const char* name, const char* title, GridText* grid);
};

inline constexpr int kDataObjectUiVersion = 5;

// Null without the library or without a running window system.
const DataObjectUi* LoadUi();

// The kernel's window placement for the dialogs of `owner` (module side only).
PlaceFn PlacerFor(IQorObject* owner);

} // namespace qor::dataobject

extern "C" const qor::dataobject::DataObjectUi* QorDataObjectUiEntry();
