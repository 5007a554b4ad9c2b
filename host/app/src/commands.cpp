/*
 * Builds toolbars and menus from the resources of the kernel's modules and sends the resulting
 * command ids back to the modules' commanders. A command id is kFirstCommand + 64 * k + i, where k
 * is an index in names_ and i the command's number inside its commander, so dispatch needs just a
 * division and a lookup by name. BuildToolBars comes first: it fills names_, accels_, groups_ and
 * mainWindow_, which InsertModuleMenus, BindAccelerators and the OnCommand family then read. Ids
 * already given out hold k, so the order of names_ must not change afterwards.
 */
#include "commands.h"

#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <algorithm>
#include <functional>
#include <optional>

#include "localizer.h"
#include "qor/os/module.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/command.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"
#include <memory>

namespace qor::app {

namespace ui = qor::ui;

namespace {
// Counts in QString's UTF-16 units, not bytes, so a cut does not fall inside the UTF-8 bytes of an
// accented letter. Text that is short enough comes back untouched.
std::string cutChars(const std::string& s, size_t n) {
    const QString q = QString::fromStdString(s);
    return q.size() <= qsizetype(n) ? s : q.left(qsizetype(n)).toStdString();
}

// The items of a popup as menu resource items (ids as they stand), sub-popups included.
std::vector<qor::os::res::MenuItem> MenuToItems(const QWidget* menu, int depth = 0) {
    std::vector<qor::os::res::MenuItem> items;
    // The depth limit ends the recursion: a popup nested more than 16 levels down comes back with
    // no items.
    if (!menu || depth > 16) return items;
    for (int pos = 0; pos < ui::GetMenuItemCount(menu); ++pos) {
        if (ui::IsSeparator(menu, pos)) {
            items.push_back(qor::os::res::Separator());
        } else if (QMenu* sub = ui::GetSubMenu(menu, pos)) {
            items.push_back(qor::os::res::Popup(ui::GetMenuString(menu, pos), MenuToItems(sub, depth + 1)));
        } else {
            const int id = ui::GetMenuItemID(menu, pos);
            // A negative id becomes 0; cast directly to unsigned, -1 would turn into 4294967295
            // and break the id arithmetic done on these items later.
            items.push_back(qor::os::res::Item(std::uint32_t(std::max(id, 0)), ui::GetMenuString(menu, pos)));
        }
    }
    return items;
}

// Module m of the kernel (loaded now when it was not yet) and its display name (string 1); none
// when the module does not load or has no name.
std::optional<std::string> ModuleDisplayName(HostKernel& kernel, size_t m, qor::os::HMODULE& module) {
    // The handle goes out through the parameter even when the module has no name, so callers test
    // the returned name and not the handle.
    module = kernel.ModuleHandle(m);
    if (!module) module = kernel.LoadModuleAt(m);
    if (!module) return std::nullopt;
    return qor::os::FindString(module, 1, 69);
}
} // namespace

CommandTable::CommandTable(HostKernel& kernel, UiLocalizer& localizer) : kernel_(kernel), loc_(localizer) {}

// A popup that a menu bar has taken in has a parent, and Qt deletes children with their parent.
// Just the popups that were never inserted are deleted here.
CommandTable::~CommandTable() {
    for (auto& g : groups_)
        if (g.popup && !g.popup->parent()) delete g.popup;
}

// Ignores case and returns the first match. The same name can stand in names_ more than once,
// because LoadModuleMenus appends without looking, so the block that was added earliest wins.
int CommandTable::nameIndex(const std::string& name) const {
    for (size_t k = 0; k < names_.size(); ++k)
        if (qor::os::IEquals(names_[k], name)) return int(k);
    return -1;
}

// Adds at the end without checking for duplicates. The index returned becomes part of command ids,
// so entries must not be removed or reordered.
int CommandTable::appendName(const std::string& name) {
    names_.push_back(name);
    return int(names_.size() - 1);
}

// Reads the command texts, strings 1000 to 1063 of the module, and records the Ctrl letter each
// one names. The string's offset from 1000 is the command's number in the block k.
void CommandTable::ScanAccelerators(int k, qor::os::HMODULE module) {
    for (int i = 0; i < 64; ++i) {
        auto s = qor::os::FindString(module, uint32_t(1000 + i));
        // The first missing string ends the scan, so texts after a gap in the numbering give no
        // accelerator.
        if (!s) break;
        const std::string text =
            qor::os::AsciiToLower(qor::os::LoadStringLimited(module, uint32_t(1000 + i), 80));
        const size_t at = text.find("ctrl+");
        if (at == std::string::npos || at + 5 >= text.size()) continue;
        // The text is already lower case: "ctrl+o" gives 'o' - 'a' = 14. A digit such as '1' gives
        // a negative number and is dropped by the range test below.
        const int letter = text[at + 5] - 'a';
        if (letter >= 0 && letter <= kLastAccelerator - kFirstAccelerator)
            accels_.push_back(Accel{k, i, letter});
    }
}

// Asks the kernel by name at each call and keeps no pointer, so a result is not stale after
// objects change. An index out of range, a failed lookup or a null object all give null, which
// callers must test. The cast relies on objects registered under these names being commanders.
IQorCommander* CommandTable::commander(int k) {
    if (k < 0 || k >= int(names_.size())) return nullptr;
    IQorObject* o = nullptr;
    if (Failed(kernel_.FindObject(names_[size_t(k)].c_str(), nullptr, &o, nullptr, nullptr)) || !o)
        return nullptr;
    return static_cast<IQorCommander*>(o);
}

// Adds one button for each numbered image that a module has under the prefix, and returns how many
// were added; hidden ones are not counted.
int CommandTable::LoadModuleImages(QToolBar* bar, const std::string& prefix) {
    int added = 0;
    // Each row lists the name suffixes to try for one icon size, the wanted size first and then
    // the smaller ones. With size 1 and the prefix "MainToolBar", image 0 is looked for as
    // "MainToolBar.Icon0M" and then "MainToolBar.Icon0".
    static const char* letters[3][3] = {{"", nullptr, nullptr}, {"M", "", nullptr}, {"B", "M", ""}};
    const int size = std::clamp(iconSize_, 0, 2);
    for (size_t m = 0; m < kernel_.ModuleCount(); ++m) {
        qor::os::HMODULE module = nullptr;
        const auto display = ModuleDisplayName(kernel_, m, module);
        if (!display) continue;
        const std::string commanderName = "Commander." + *display;
        const auto loadImage = qor::os::GetProcAddressAs<QorLoadImageFn>(module, "QorLoadImage");
        int k = -1;
        for (int i = 0;; ++i) {
            ui::Bitmap image;
            std::string lastName;
            for (const char* letter : letters[size]) {
                if (!letter) break;
                lastName = prefix + ".Icon" + std::to_string(i) + letter;
                image = ui::LoadBitmap(module, lastName, true);
                if (!image.isNull()) break;
                if (loadImage) {
                    // The module may draw the missing size itself (variant 2 "B", 1 "M", 0 none).
                    const std::int32_t variant = *letter == 'B' ? 2 : *letter == 'M' ? 1 : 0;
                    BitmapHandle handle = nullptr;
                    loadImage(prefix.c_str(), i, variant, &handle);
                    // Takes ownership of what the module hands over: the bitmap is copied into
                    // image and deleted at the end of this block, so the module must supply one
                    // allocated with new and not keep it.
                    std::unique_ptr<ui::Bitmap> supplied(static_cast<ui::Bitmap*>(handle));
                    if (supplied && !supplied->isNull()) {
                        image = *supplied;
                        break;
                    }
                }
            }
            // The first number with no image in any of the tried sizes ends this module's series,
            // so images must be numbered from 0 without gaps.
            if (image.isNull()) break;
            if (i == 0) {
                // The block is looked up before it is added, so a module that fills several
                // toolbar groups keeps one k for them. The accelerators are scanned just when the
                // name is new, which keeps repeats out of accels_.
                k = nameIndex(commanderName);
                if (k < 0) {
                    k = appendName(commanderName);
                    ScanAccelerators(k, module);
                }
            }
            // A hidden image is skipped but its number stays used, so the ids of the images after
            // it do not shift.
            if (loc_.reducedInterface() && loc_.IsHidden(prefix, lastName + commanderName)) continue;
            // The separator goes in front of the first button this call really adds; a group with
            // no visible image therefore leaves no stray separator.
            if (added == 0 && bar->property("qorSeparateNext").toBool() && ui::GetButtonCount(bar) > 1)
                ui::AddToolSeparator(bar);
            ui::AddToolButton(bar, kFirstCommand + 64 * k + i, &image, {});
            ++added;
        }
    }
    return added;
}

// Loads the ungrouped images first, then one group for each value registered under the key. The
// "qorSeparateNext" property tells LoadModuleImages whether a separator is wanted: off for the
// first load, on for the groups.
void CommandTable::FillToolBar(QToolBar* bar, const char* key) {
    if (!bar) return;
    bar->setProperty("qorSeparateNext", false);
    LoadModuleImages(bar, "MainToolBar");
    const char* value = nullptr;
    for (int i = 0;
         Succeeded(kernel_.GetRegistration(key, &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        bar->setProperty("qorSeparateNext", true);
        // The key chooses which groups are loaded, but the image prefix does not depend on it:
        // "Acq" under "SecondToolBar" is looked for as "MainToolBar.Acq".
        LoadModuleImages(bar, std::string("MainToolBar.") + value);
    }
    bar->setProperty("qorSeparateNext", false);
}

// Appends the numbered menus of each module to the popup, with a separator between them, and
// returns how many there were. Each menu can come from the resources, from the module's own
// function, or from the first as changed by the second.
int CommandTable::LoadModuleMenus(QMenu* popup, const std::string& prefix) {
    int menus = 0;
    for (size_t m = 0; m < kernel_.ModuleCount(); ++m) {
        qor::os::HMODULE module = nullptr;
        const auto display = ModuleDisplayName(kernel_, m, module);
        if (!display) continue;
        const auto loadMenu = qor::os::GetProcAddressAs<QorLoadMenuFn>(module, "QorLoadMenu");
        int k = -1;
        for (int j = 0;; ++j) {
            const auto* res = qor::os::LoadMenu(module, prefix + ".Menu" + std::to_string(j));
            // A menu resource may hold its items directly or inside one popup.
            std::vector<qor::os::res::MenuItem> cut;
            if (res)
                cut = (res->items.size() == 1 && res->items[0].IsPopup()) ? res->items[0].items : res->items;
            if (loadMenu) {
                // The module may supply the menu, or replace the one of its resources.
                QMenu* given = nullptr;
                if (res) {
                    given = ui::CreatePopupMenu();
                    ui::AppendMenuItems(given, cut);
                }
                MenuHandle handle = given;
                // The module may leave the handle alone, replace it, or clear it. With no resource
                // and an untouched handle it stays null, and that ends the series.
                loadMenu(prefix.c_str(), j, j, &handle);
                QWidget* result = ui::toWidget(handle); // null when it is no live menu
                // The items are copied out before the widgets are deleted. Both the menu made here
                // and a different one returned by the module are deleted below, so the module
                // gives up ownership of what it returns.
                cut = result ? MenuToItems(result) : std::vector<qor::os::res::MenuItem>{};
                if (result != given) delete result;
                delete given;
                if (!result) break;
            } else if (!res) {
                break;
            }
            if (ui::GetMenuItemCount(popup) > 0) ui::InsertSeparator(popup, -1);
            // The menus get a block of their own, shared by all of this module's menus in this
            // call, even when the commander already has one from the toolbars. Commands still
            // reach the same object, because commander() looks it up by name.
            if (j == 0) k = appendName("Commander." + *display);
            std::function<void(std::vector<qor::os::res::MenuItem>&)> trim =
                [&](std::vector<qor::os::res::MenuItem>& v) {
                    for (auto& it : v) {
                        it.text = cutChars(it.text, 79);
                        trim(it.items);
                    }
                };
            trim(cut);
            // Moves the module's own item ids into the block: item 5 with k = 3 becomes
            // kFirstCommand + 197. Item ids must stay below 64, or they run into the next block.
            ui::AppendMenuItems(popup, cut, [k](int id) { return kFirstCommand + 64 * k + id; });
            ++menus;
        }
    }
    return menus;
}

// Makes one popup for each group name registered under the key, in the order of registration. A
// name that differs just in case from an earlier one is skipped, and a popup that received no
// items is deleted, so groups_ holds no empty menus.
void CommandTable::BuildMenuGroups(const char* key) {
    std::vector<std::string> seen;
    const char* value = nullptr;
    for (int i = 0;
         Succeeded(kernel_.GetRegistration(key, &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        const std::string v = value;
        if (std::any_of(seen.begin(), seen.end(),
                        [&](const std::string& s) { return qor::os::IEquals(s, v); }))
            continue;
        seen.push_back(v);
        QMenu* popup = ui::CreatePopupMenu(MenuTitleForGroup(v));
        LoadModuleMenus(popup, std::string(key) + "." + v);
        if (ui::GetMenuItemCount(popup) > 0)
            groups_.push_back(MenuGroup{v, popup});
        else
            delete popup;
    }
}

// Fills the three toolbars at each call, but registers the groups and builds the menus just at the
// first call that has menus set. Later calls can thus refill the bars without duplicating
// registrations or blocks.
void CommandTable::BuildToolBars(QToolBar* main, QToolBar* second, QToolBar* third, bool menus) {
    if (menus && !built_) {
        kernel_.AddRegistration("MainToolBar", "Data", 0, 0, nullptr);
        kernel_.AddRegistration("MainToolBar", "Option", 0, 0, nullptr);
        kernel_.AddRegistration("MainToolBar", "Tools", 0, 0, nullptr);
        const bool service = (kernel_.Mode() & MODE_SERVICE) != 0;
        if (service) kernel_.AddRegistration("MainToolBar", "Service", 0, 0, nullptr);
        kernel_.AddRegistration("SecondToolBar", "Acq", 0, 0, nullptr);
        kernel_.AddRegistration("ThirdToolBar", "Treat", 0, 0, nullptr);
        kernel_.AddRegistration("ThirdToolBar", "SpIm", 0, 0, nullptr);
        for (const char* g :
             {"Data", "Option", "Tools", "Acq", "Video", "Setup", "Service", "Treat", "SpIm"}) {
            if (std::string(g) == "Service" && !service) continue;
            kernel_.AddRegistration("MainMenu", g, 0, 0, nullptr);
        }
    }
    // The bars must be filled after the registrations above, which FillToolBar enumerates, and
    // before the menus. LoadModuleMenus adds commander names without scanning their accelerators,
    // and LoadModuleImages would then find the names present and skip the scan.
    FillToolBar(main, "MainToolBar");
    FillToolBar(second, "SecondToolBar");
    FillToolBar(third, "ThirdToolBar");
    if (!menus || built_) return;
    built_ = true;
    BuildMenuGroups("MainMenu");
    const char* value = nullptr;
    for (int i = 0;; ++i) {
        IQorObject* object = nullptr;
        if (Failed(kernel_.GetRegistration("MainWindow", &value, i, nullptr, &object, nullptr, nullptr,
                                           nullptr)))
            break;
        // A registration without an object is passed over; the loop ends when the kernel has no
        // further entry.
        if (!object) continue;
        mainWindow_.push_back(object);
        // Gives this commander a block of ids, so that CommandBase can find it and OnCommand can
        // reach it by name.
        if (value && qor::os::IEquals(value, "Commander.Edit")) appendName(value);
    }
}

std::string CommandTable::MenuTitleForGroup(const std::string& group) {
    if (qor::os::IEquals(group, "Acq")) return "Acquisition";
    if (qor::os::IEquals(group, "Option")) return "Options";
    if (qor::os::IEquals(group, "Service")) return "Maintenance";
    return group;
}

bool CommandTable::InsertModuleMenus(QWidget* menuBar) {
    if (!menuBar) return false;
    // A bar that was already served is recognised by its address and left alone, so repeated calls
    // do not insert the menus twice.
    if (std::find(menusDone_.begin(), menusDone_.end(), menuBar) != menusDone_.end()) return false;
    menusDone_.push_back(menuBar);
    for (size_t i = 0; i < groups_.size(); ++i) {
        QMenu* popup = groups_[i].popup;
        const int count = ui::GetMenuItemCount(menuBar);
        // Group i goes to position i + 2, behind the bar's first two menus, or to the end when the
        // bar is too short. The count is read again each time because it grows: with three menus
        // at first, group 0 goes to 2 and group 1 to 3, both before the old third menu.
        const int pos = int(i) + 2 < count ? int(i) + 2 : -1;
        if (!popup->parent()) {
            ui::InsertPopup(menuBar, pos, MenuTitleForGroup(groups_[i].group), popup);
        } else {
            // The popup already belongs to another bar, so just its action is added here and its
            // parent stays as it is. A null position makes insertAction append.
            const auto acts = menuBar->actions();
            menuBar->insertAction(pos >= 0 && pos < acts.size() ? acts[pos] : nullptr, popup->menuAction());
        }
    }
    loc_.TranslateMainMenu(menuBar);
    menuBar->update();
    return true;
}

// Tries the one-shot handler first, then accelerators, then the main window objects or the
// commander blocks. kFail means that nobody here took the id, so the caller can handle it.
HResult CommandTable::OnCommand(std::int32_t id, const char** text) {
    if (oneShot_ && id >= oneShotFirst_ && id <= oneShotLast_) {
        IQorObject* h = oneShot_;
        // Cleared before the call, so the handler may install a new one-shot handler while it runs
        // without losing it afterwards.
        oneShot_ = nullptr;
        static_cast<IQorCommander*>(h)->OnCommand(id, nullptr);
        return kOk;
    }
    if (id >= kFirstAccelerator && id <= kLastAccelerator) {
        id = AcceleratorCommand(id);
        // An accelerator with no command bound to it counts as handled, which swallows the key.
        if (id == 0) return kOk;
    }
    if (id < kFirstCommand || id > kLastRoutedCommand) {
        if (id >= 57600 && id <= 57671) {
            for (IQorObject* o : mainWindow_) {
                const char* t = nullptr;
                // The objects get a valid place for their text even when the caller passed none.
                // The first object that succeeds ends the search, and a non-empty text is kept for
                // takeRecentFile.
                const char** tp = text ? text : &t;
                if (Succeeded(static_cast<IQorCommander*>(o)->OnCommand(id, tp))) {
                    if (*tp && **tp) recentFile_ = *tp;
                    return kOk;
                }
            }
        }
        return kFail;
    }
    // Undoes the id formula: an offset of 197 gives k = 3 and command 5. An id in the routed range
    // is reported as handled even if no name or object stands behind it.
    const int k = (id - kFirstCommand) / 64;
    if (k >= int(names_.size())) return kOk;
    if (IQorCommander* c = commander(k)) c->OnCommand((id - kFirstCommand) % 64, nullptr);
    return kOk;
}

// Follows the routes of OnCommand without the accelerator step. Asking for the state leaves the
// one-shot handler in place; running the command is what uses it up.
HResult CommandTable::OnUpdateCommand(std::int32_t id, ICmdUi* cmdUi) {
    std::int32_t state = 0;
    if (oneShot_ && id >= oneShotFirst_ && id <= oneShotLast_) {
        static_cast<IQorCommander*>(oneShot_)->OnUpdateCommand(id, cmdUi, &state);
        return kOk;
    }
    if (id >= kFirstCommand && id <= kLastRoutedCommand) {
        const int k = (id - kFirstCommand) / 64;
        IQorCommander* c = commander(k);
        if (c) c->OnUpdateCommand((id - kFirstCommand) % 64, cmdUi, &state);
        // Unless the commander sets bit 4 in state, the command is enabled here, after the
        // commander's own call. A commander that disables a command must therefore set that bit,
        // or its Enable(false) is overridden. With no commander, state stays 0 and the command is
        // enabled.
        if (!(state & 4) && cmdUi) cmdUi->Enable(true);
        return kOk;
    }
    if (id >= 57600 && id <= 57671) {
        for (IQorObject* o : mainWindow_) {
            state = 0;
            if (Succeeded(static_cast<IQorCommander*>(o)->OnUpdateCommand(id, cmdUi, &state))) return kOk;
        }
    }
    return kFail;
}

namespace {
// A command state that only records whether the command was left enabled.
class StateProbe final : public ICmdUi {
public:
    explicit StateProbe(std::int32_t id) : id_(id) {}
    void Enable(bool on) override { enabled = on; }
    void SetCheck(int) override {}
    void SetText(const char*) override {}
    std::int32_t GetId() const override { return id_; }
    std::int32_t GetIndex() const override { return -1; }
    MenuHandle GetMenu() const override { return nullptr; }
    WindowHandle GetControl() const override { return nullptr; }
    // Starts as true, so a command whose handler never calls Enable counts as enabled.
    bool enabled = true;

private:
    std::int32_t id_;
};
} // namespace

// When several commands name the same letter, the one scanned first wins. An entry with k = 3 and
// i = 5 gives kFirstCommand + 197; 0 means that the letter is unbound.
std::int32_t CommandTable::AcceleratorCommand(std::int32_t id) const {
    const int letter = id - kFirstAccelerator;
    auto it =
        std::find_if(accels_.begin(), accels_.end(), [&](const Accel& a) { return a.letter == letter; });
    return it == accels_.end() ? 0 : kFirstCommand + 64 * it->k + it->i;
}

// Runs the normal update with a probe in place of a real menu item or button. Ids outside the
// routed range, among them an unbound accelerator turned into 0, are reported as not disabled
// without asking anyone.
bool CommandTable::Disabled(std::int32_t id) {
    if (id >= kFirstAccelerator && id <= kLastAccelerator) id = AcceleratorCommand(id);
    if (id < kFirstCommand || id > kLastRoutedCommand) return false;
    StateProbe probe(id);
    OnUpdateCommand(id, &probe);
    return !probe.enabled;
}

// Reads string 1000 + i of the commander's module, the same numbering that ScanAccelerators uses,
// translates it whole and then splits it at line breaks. For a text "A\nB\nC", part 1 gives "A",
// part 0 gives "B" and other values give "C", or "A" if there is no third field. A text without a
// break is returned for any part.
HResult CommandTable::GetCommandString(std::int32_t id, std::string* text, std::int32_t part) {
    if (id < kFirstCommand || id > kLastRoutedCommand || !text) return kFail;
    const int k = (id - kFirstCommand) / 64;
    if (k >= int(names_.size())) return kFail;
    IQorCommander* c = commander(k);
    if (!c) return kFail;
    ModuleInstance module = nullptr;
    c->QueryInfo(nullptr, &module, nullptr, nullptr, nullptr);
    const std::string raw =
        qor::os::LoadStringLimited(module, uint32_t(1000 + (id - kFirstCommand) % 64), 256);
    const std::string s = loc_.TranslateString(raw.c_str(), module);
    std::vector<std::string> fields;
    size_t start = 0;
    // Runs one step past the last character so that the final field, which has no line break after
    // it, is stored too.
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == '\n') {
            fields.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    if (fields.size() <= 1) {
        *text = s;
    } else if (part == 1) {
        *text = fields[0];
    } else if (part == 0) {
        *text = fields[1];
    } else {
        *text = fields.size() >= 3 ? fields[2] : fields[0];
    }
    return kOk;
}

// Sends the next command in the range, both ends included, to the object instead of its usual
// target. A new call replaces the earlier handler and a null object cancels it. Just the pointer
// is stored, so the object must live until the command has run or forgetCommanders is called.
HResult CommandTable::SetCommandHandler(IQorObject* object, std::int32_t first, std::int32_t last) {
    oneShot_ = object;
    oneShotFirst_ = first;
    oneShotLast_ = last;
    return kOk;
}

// The base may be null when the caller just wants to know whether the name is present. A name with
// several blocks gives the first one.
bool CommandTable::CommandBase(const char* name, std::int32_t* base) const {
    if (!name) return false;
    const int k = nameIndex(name);
    if (k < 0) return false;
    if (base) *base = kFirstCommand + 64 * k;
    return true;
}

namespace {
// The letter index of an item text's "\tCtrl+X" key (-1 when it shows none).
int CtrlLetter(const QString& text) {
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab < 0) return -1;
    const QString key = text.mid(tab + 1).trimmed().toLower();
    // Exactly six characters are required, so "Ctrl+C" gives 2, while "Ctrl+F5" and "Ctrl+Shift+S"
    // are refused and not mistaken for a single letter.
    if (key.size() != 6 || !key.startsWith(QStringLiteral("ctrl+"))) return -1;
    const int letter = key[5].unicode() - 'a';
    return letter >= 0 && letter < 26 ? letter : -1;
}

// Visits the plain items of a menu tree in display order. Popups are entered rather than passed to
// f, and separators are skipped.
void ForEachItem(QWidget* menu, const std::function<void(QAction*)>& f, int depth = 0) {
    if (!menu || depth > 16) return;
    for (QAction* a : menu->actions()) {
        if (a->menu())
            ForEachItem(a->menu(), f, depth + 1);
        else if (!a->isSeparator())
            f(a);
    }
}
} // namespace

// Decides what each Ctrl letter runs, returns the key and id pairs to install, and removes the key
// text from menu items that would promise something else. A module's accelerator takes precedence
// over a key shown by one of the frame's own items.
std::vector<std::pair<std::string, int>> CommandTable::BindAccelerators(QWidget* menuBar) {
    const auto idOf = [](const QAction* a) { return a->property("qorId").toInt(); };
    const auto routed = [](int id) { return id >= kFirstCommand && id <= kLastRoutedCommand; };
    // Two ids name the same command when they are the same frame id, or the same command of
    // the same commander (a commander's toolbar and menu blocks differ).
    const auto same = [&](int a, int b) {
        if (!routed(a) || !routed(b)) return a == b;
        const size_t ka = size_t(a - kFirstCommand) / 64, kb = size_t(b - kFirstCommand) / 64;
        // Example: if blocks 1 and 4 both belong to one commander, offsets 69 and 261 are both its
        // command 5 and count as the same.
        return ka < names_.size() && kb < names_.size() && qor::os::IEquals(names_[ka], names_[kb]) &&
               (a - kFirstCommand) % 64 == (b - kFirstCommand) % 64;
    };
    std::vector<int> frameKey(26, 0);
    ForEachItem(menuBar, [&](QAction* a) {
        const int letter = CtrlLetter(a->text());
        const int id = idOf(a);
        // Routed items are left out because their keys come from accels_. If two frame items show
        // the same letter, the first in menu order keeps it.
        if (letter >= 0 && id > 0 && !routed(id) && !frameKey[size_t(letter)]) frameKey[size_t(letter)] = id;
    });
    std::vector<std::pair<std::string, int>> keys;
    std::vector<int> runs(26, 0); // the command each letter runs (0 none)
    for (int letter = 0; letter < 26 && letter <= kLastAccelerator - kFirstAccelerator; ++letter) {
        const std::string key = std::string("Ctrl+") + char('A' + letter);
        auto it =
            std::find_if(accels_.begin(), accels_.end(), [&](const Accel& a) { return a.letter == letter; });
        if (it != accels_.end()) {
            // Two different ids are kept: runs holds the real command, for comparison with the
            // menu items, while the key itself gets the accelerator id that OnCommand resolves
            // when it is pressed.
            runs[size_t(letter)] = kFirstCommand + 64 * it->k + it->i;
            keys.emplace_back(key, kFirstAccelerator + letter);
        } else if (frameKey[size_t(letter)]) {
            runs[size_t(letter)] = frameKey[size_t(letter)];
            keys.emplace_back(key, frameKey[size_t(letter)]);
        } else {
            keys.emplace_back(key, kFirstAccelerator + letter); // swallowed
        }
    }
    // A second pass is needed because the choice for every letter must be settled before an item
    // can be compared with it.
    ForEachItem(menuBar, [&](QAction* a) {
        const int letter = CtrlLetter(a->text());
        if (letter < 0 || same(runs[size_t(letter)], idOf(a))) return;
        const QString text = a->text();
        a->setText(text.left(text.indexOf(QLatin1Char('\t'))));
    });
    return keys;
}

// Empties the stored text as it returns it, so one recent file is handed out once; without a new
// one the result is empty.
std::string CommandTable::takeRecentFile() {
    return std::exchange(recentFile_, std::string());
}

// Drops the stored pointers without deleting the objects. Names and blocks stay, since commander()
// asks the kernel afresh each time.
void CommandTable::forgetCommanders() {
    mainWindow_.clear();
    oneShot_ = nullptr;
}

} // namespace qor::app
