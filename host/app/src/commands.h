// Commands, menus and toolbars from the plug-ins: the command-name table that gives each
// commander a block of 64 ids from 34001, the Ctrl+letter accelerators, the "MainWindow"
// commanders that take the frame's standard commands, the one-shot handler, and the
// building of the module toolbars and menu groups from the modules' resources.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/os/module.h"

class QWidget;
class QMenu;
class QToolBar;

namespace qor::app {

class UiLocalizer;

inline constexpr int kFirstCommand = 34001;
inline constexpr int kLastRoutedCommand = 36999;
inline constexpr int kLastTextCommand = 34999;
inline constexpr int kFirstAccelerator = 37100;
inline constexpr int kLastAccelerator = 37128;

class CommandTable {
public:
    CommandTable(HostKernel& kernel, UiLocalizer& localizer);
    ~CommandTable();

    // Size variant of the toolbar icons: 2 big ("B", "M", none), 1 medium, 0 small.
    void setIconSize(int size) { iconSize_ = size; }

    // The full build (default registrations, three toolbars, menu groups, "MainWindow"
    // commanders) or, with menus false, the toolbars only.
    void BuildToolBars(QToolBar* main, QToolBar* second, QToolBar* third, bool menus);
    void FillToolBar(QToolBar* bar, const char* key);
    // Adds the icons of one prefix; returns the number of buttons added.
    int LoadModuleImages(QToolBar* bar, const std::string& prefix);
    int LoadModuleMenus(QMenu* popup, const std::string& prefix);
    void BuildMenuGroups(const char* key);
    // Inserts the module popups into a frame menu once per menu; returns true when done now.
    bool InsertModuleMenus(QWidget* menuBar);
    static std::string MenuTitleForGroup(const std::string& group);

    HResult OnCommand(std::int32_t id, const char** text);
    HResult OnUpdateCommand(std::int32_t id, ICmdUi* ui);
    // Whether a plug-in's command is disabled now, as its menu item would show it when opened.
    bool Disabled(std::int32_t id);
    HResult GetCommandString(std::int32_t id, std::string* text, std::int32_t part);
    HResult SetCommandHandler(IQorObject* object, std::int32_t first, std::int32_t last);
    bool CommandBase(const char* commanderName, std::int32_t* base) const;

    const std::vector<std::string>& commandNames() const { return names_; }
    const std::vector<IQorObject*>& mainWindowCommanders() const { return mainWindow_; }
    struct MenuGroup {
        std::string group;
        QMenu* popup;
    };
    const std::vector<MenuGroup>& menuGroups() const { return groups_; }
    // The file a "MainWindow" commander named while handling a frame command (recent files).
    std::string takeRecentFile();
    // The Ctrl+letter keys of the frame (docs/ui.md): a letter that a plug-in command claims
    // runs that command; any other letter runs the frame's own menu item that shows it (Ctrl+O
    // Open...); a letter neither claims does nothing. Key texts that the key would not run are
    // taken off the menu bar's items. Returns (key, command id) pairs to bind.
    std::vector<std::pair<std::string, int>> BindAccelerators(QWidget* menuBar);
    void forgetCommanders();

private:
    int nameIndex(const std::string& name) const; // -1 when absent (case-insensitive)
    int appendName(const std::string& name);
    void ScanAccelerators(int k, qor::os::HMODULE module);
    IQorCommander* commander(int k);
    // The plug-in command a Ctrl+letter key id runs; 0 when no plug-in claims the letter.
    std::int32_t AcceleratorCommand(std::int32_t id) const;

    HostKernel& kernel_;
    UiLocalizer& loc_;
    int iconSize_ = 0;
    std::vector<std::string> names_;
    struct Accel {
        int k, i, letter;
    };
    std::vector<Accel> accels_;
    std::vector<IQorObject*> mainWindow_;
    std::vector<MenuGroup> groups_;
    std::vector<const void*> menusDone_;
    IQorObject* oneShot_ = nullptr;
    std::int32_t oneShotFirst_ = 0, oneShotLast_ = -1;
    std::string recentFile_;
    bool built_ = false;
};

} // namespace qor::app
