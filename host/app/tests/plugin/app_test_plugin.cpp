// A plug-in module for the main program's tests: a commander with menus in two groups,
// toolbar icons, a Ctrl+Q accelerator, a frame command taker and a widget for the left bar.
#include <QPushButton>
#include <vector>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/window.h"

using namespace qor;
using namespace qor::os::res;

namespace {
// Commands that OnCommand accepted, oldest first. The list belongs to the module, not to a
// commander, so entries from every instance mix here and stay until AppTestReset.
std::vector<int> g_commands;

class AppTestCommander : public sdk::CommanderBase {
public:
    HResult OnCommand(std::int32_t command, const char** text) override {
        // Refused commands return before the list is touched: 57601 gives kFail and leaves no
        // entry, while 57603 and the module's own numbers below 57600 are recorded.
        if (command >= 57600 && command != 57603) return kFail; // only Save of the frame commands
        g_commands.push_back(command);
        if (text) *text = nullptr;
        return kOk;
    }
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override {
        if (!ui) return kOk;
        if (command == 2) {
            ui->SetCheck(1);
        } else if (command == 3) {
            ui->Enable(false);
            // Adds its bit with OR, so bits the caller already set survive.
            if (state) *state |= 4;
        } else if (command >= 57600) {
            // Has to claim the same frame commands as OnCommand, or an item's state would disagree
            // with what running it does.
            return command == 57603 ? kOk : kFail;
        }
        return kOk;
    }
    HResult CreateWidget(std::int32_t index, const char* container, WindowHandle parent,
                         WindowHandle* child) override {
        // The null test must come first, since building a std::string from a null pointer is
        // undefined.
        if (index > 0 || !container || std::string(container) != "LeftControlBar") return kFail;
        auto* b = new QPushButton(QStringLiteral("Start acquisition"), ui::toWidget(parent));
        ui::SetDlgCtrlID(b, 1200);
        b->resize(120, 24);
        b->show();
        if (child) *child = b;
        return kOk;
    }
};

const sdk::CreatorEntry kObjects[] = {{"Commander.AppTest", &sdk::Make<AppTestCommander>}};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_EXPORT int AppTestCommandCount() {
    return int(g_commands.size());
}
QOR_EXPORT int AppTestCommand(int i) {
    // An index outside the list gives -1, so asking for count - 1 on an empty list is harmless.
    return i >= 0 && i < int(g_commands.size()) ? g_commands[size_t(i)] : -1;
}
QOR_EXPORT void AppTestReset() {
    g_commands.clear();
}

// Item ids are the command numbers the commander receives: "Dark" (2) gets the check mark and
// "Options" (3) is disabled. They run on across both menus, so "Load data" is 4, and each item's
// string sits at 1000 plus its id. Strings 2000 and 2001 must spell the commander's name as
// kObjects does.
QOR_MODULE_RESOURCES({
    .strings = {{1, "AppTest"},
                {1000, "Measure\nMeasure now"},
                {1001, "&Acquire\tCtrl+Q\nAcquire a spectrum\nAcquire"},
                {1002, "Dark"},
                {1003, "Options"},
                {1004, "Load data"},
                {2000, "MainWindow\nCommander.AppTest"},
                {2001, "LeftControlBar\nCommander.AppTest"}},
    .menus = {{.name = "MainMenu.Acq.Menu0",
               .items = {Item(1, "&Acquire\tCtrl+Q"), Item(2, "Dark"), Separator(),
                         Popup("More", {Item(3, "Options")})}},
              {.name = "MainMenu.Data.Menu0", .items = {Item(4, "Load data")}}},
    .bitmaps = {{.name = "MainToolBar.Acq.Icon0", .file = "plugin/acquire.bmp"},
                {.name = "MainToolBar.Acq.Icon1", .file = "plugin/dark.bmp"},
                {.name = "MainToolBar.Data.Icon0", .file = "plugin/data.bmp"}},
    .version = {.fileVersion = {3, 2, 7, 0}},
})
