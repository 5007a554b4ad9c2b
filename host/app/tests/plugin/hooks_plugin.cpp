// A plug-in module that supplies menus and toolbar images through its QorLoadMenu and
// QorLoadImage exports: its "Data" menu replaces the one of its resources, a second "Data"
// menu and a second "Data" icon exist only through the exports. It also carries a help
// commander that records the topics asked for, and a process object.
#include <QMenu>
#include <cstring>
#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/command.h"
#include "qor/ui/dc.h"
#include "qor/ui/window.h"

using namespace qor;
using namespace qor::os::res;

namespace {
std::vector<int> g_hookCommands; // the commands of "Commander.Hooks" run
// Its menu items change themselves while the menu opens, as the video and data commanders do:
// "Supplied" (3) takes itself out, "Inside" (5) takes itself out and puts a new, grayed item
// with the same id in its place.
class HooksCommander : public sdk::CommanderBase {
public:
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* cmdUi, std::int32_t*) override {
        QWidget* menu = cmdUi ? ui::toWidget(cmdUi->GetMenu()) : nullptr;
        if (!menu) return kOk;
        if (command == 3) {
            ui::RemoveMenuItemById(menu, cmdUi->GetId());
        } else if (command == 5) {
            const int id = cmdUi->GetId();
            const int pos = cmdUi->GetIndex();
            ui::RemoveMenuItemById(menu, id);
            ui::InsertMenuItem(menu, pos, id, "Inside again");
            ui::EnableMenuItem(menu, id, false);
        }
        return kOk; // the router then enables what it was handed
    }
    HResult OnCommand(std::int32_t command, const char**) override {
        if (command < 57600) g_hookCommands.push_back(command);
        return command < 57600 ? kOk : kFail;
    }
};
std::vector<std::string> g_topics; // "<index>" for the help index
// The help commander of this test folder: it records the topics asked for.
class HelpRecorder : public sdk::CommanderBase {
public:
    HResult OnCommand(std::int32_t command, const char** text) override {
        if (command == 0) g_topics.push_back(text && *text && **text ? *text : "<index>");
        return kOk;
    }
};
class Scan : public sdk::ProcessBase {};
const sdk::CreatorEntry kObjects[] = {{"Commander.Hooks", &sdk::Make<HooksCommander>},
                                      {"Commander.Help", &sdk::Make<HelpRecorder>},
                                      {"Process.Scan", &sdk::Make<Scan>}};
int g_menuCalls = 0, g_imageCalls = 0;
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_EXPORT HResult QorLoadMenu(const char* prefix, std::int32_t index, std::int32_t, MenuHandle* menu) {
    ++g_menuCalls;
    if (!prefix || std::strcmp(prefix, "MainMenu.Data") != 0) return kOk;
    if (index == 0) {
        // Replaces the resource's menu (which holds "From resource").
        QMenu* m = ui::CreatePopupMenu();
        ui::InsertMenuItem(m, -1, 2, "Replaced");
        QMenu* sub = ui::CreatePopupMenu("Deeper");
        ui::InsertMenuItem(sub, -1, 5, "Inside");
        ui::InsertPopup(m, -1, "Deeper", sub);
        *menu = m;
    } else if (index == 1) {
        QMenu* m = ui::CreatePopupMenu();
        ui::InsertMenuItem(m, -1, 3, "Supplied");
        *menu = m;
    }
    return kOk;
}

QOR_EXPORT HResult QorLoadImage(const char* prefix, std::int32_t index, std::int32_t variant,
                                BitmapHandle* image) {
    ++g_imageCalls;
    if (prefix && std::strcmp(prefix, "MainToolBar.Data") == 0 && index == 1 && variant == 0)
        *image = new ui::Bitmap(16, 16, 0x0000FF);
    return kOk;
}

QOR_EXPORT int HooksTopicCount() {
    return int(g_topics.size());
}
QOR_EXPORT const char* HooksTopic(int i) {
    return i >= 0 && i < int(g_topics.size()) ? g_topics[size_t(i)].c_str() : "";
}
QOR_EXPORT int HooksLastCommand() {
    return g_hookCommands.empty() ? -1 : g_hookCommands.back();
}
QOR_EXPORT int HooksMenuCalls() {
    return g_menuCalls;
}
QOR_EXPORT int HooksImageCalls() {
    return g_imageCalls;
}

QOR_MODULE_RESOURCES({
    .strings =
        {{1, "Hooks"}, {1000, "Icon\tCtrl+S"}, {1001, "Drawn icon"}, {1002, "Replaced"}, {1003, "Supplied"}},
    .menus = {{.name = "MainMenu.Data.Menu0", .items = {Item(1, "From resource")}}},
    .bitmaps = {{.name = "MainToolBar.Data.Icon0", .file = "plugin/data.bmp"}},
    .version = {.fileVersion = {9, 11, 0, 3}},
})
