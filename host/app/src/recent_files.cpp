/*
 * Keeps a list of recently used paths, newest first and without duplicates, and mirrors it in the
 * registry and in a menu. Adding and removing change only the list in memory, so Write has to
 * follow to store the change and UpdateMenu to show it. UpdateMenu finds its place by command id,
 * not by title, so the menu must hold at least one item of the recent file range.
 */
#include "recent_files.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>

#include "qor/os/registry.h"
#include "qor/ui/command.h"

namespace qor::app {

namespace reg = qor::os::reg;
namespace ui = qor::ui;

RecentFileList::RecentFileList(std::string registryKey, int size)
    : key_(std::move(registryKey)), size_(size) {}

void RecentFileList::Read() {
    files_.clear();
    for (int i = 0; i < size_; ++i) {
        const auto v = reg::GetValue(reg::Hive::CurrentUser, key_, "File" + std::to_string(i + 1));
        // A missing value is skipped and does not end the loop: with only File1 and File3 stored,
        // two entries are read, and the next Write stores them as File1 and File2.
        if (!v) continue;
        const std::string path = v->AsString();
        if (!path.empty() && std::find(files_.begin(), files_.end(), path) == files_.end())
            files_.push_back(path);
    }
}

void RecentFileList::Write() const {
    reg::CreateKey(reg::Hive::CurrentUser, key_);
    for (int i = 0; i < size_; ++i) {
        const std::string name = "File" + std::to_string(i + 1);
        // Slots past the end of the list are deleted, otherwise a removed entry would come back at
        // the next Read.
        if (i < int(files_.size()))
            reg::SetValue(reg::Hive::CurrentUser, key_, name, reg::Value::String(files_[size_t(i)]));
        else
            reg::DeleteValue(reg::Hive::CurrentUser, key_, name);
    }
}

void RecentFileList::Add(const std::string& path) {
    if (path.empty()) return;
    files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
    files_.insert(files_.begin(), path);
    if (int(files_.size()) > size_) files_.resize(size_t(size_));
}

void RecentFileList::Remove(int index) {
    if (index >= 0 && index < int(files_.size())) files_.erase(files_.begin() + index);
}

std::string RecentFileList::MenuText(int index, const std::string& path) {
    std::string shown = path;
    constexpr size_t kMax = 60;
    const size_t slash = path.find_last_of('/');
    if (shown.size() > kMax && slash != std::string::npos) {
        const std::string name = path.substr(slash + 1);
        // The search starts at 1 to pass the leading slash, so a long "/data/a/.../b/run.qor"
        // becomes "/data/.../run.qor". With a single folder, first equals slash and only
        // ".../run.qor" is left.
        const size_t first = path.find('/', 1);
        const std::string head =
            first != std::string::npos && first < slash ? path.substr(0, first + 1) : std::string();
        shown = head + "..." + "/" + name;
    }
    // '&' in a file name is shown as it is, not as a mnemonic.
    std::string escaped;
    for (char c : shown) {
        if (c == '&') escaped += '&';
        escaped += c;
    }
    return "&" + std::to_string(index + 1) + " " + escaped;
}

void RecentFileList::UpdateMenu(QWidget* menuBar) const {
    if (!menuBar) return;
    // The popup that holds the list (or its placeholder).
    QMenu* menu = nullptr;
    int pos = -1;
    for (int top = 0; top < ui::GetMenuItemCount(menuBar) && !menu; ++top) {
        QMenu* sub = ui::GetSubMenu(menuBar, top);
        for (int i = 0; sub && i < ui::GetMenuItemCount(sub); ++i) {
            const int id = ui::GetMenuItemID(sub, i);
            if (id >= kFirstRecentFile && id <= kLastRecentFile) {
                menu = sub;
                pos = i;
                break;
            }
        }
    }
    if (!menu) return;
    // pos stays put because each deletion moves the next item into its place. The loop ends at the
    // first foreign id, which leaves neighbouring items alone.
    while (pos < ui::GetMenuItemCount(menu)) {
        const int id = ui::GetMenuItemID(menu, pos);
        if (id < kFirstRecentFile || id > kLastRecentFile) break;
        ui::DeleteMenu(menu, pos);
    }
    if (files_.empty()) {
        // The placeholder carries the first id of the range, so the next UpdateMenu can still find
        // this position.
        ui::InsertMenuItem(menu, pos, kFirstRecentFile, "Recent File");
        ui::EnableMenuItem(menu, kFirstRecentFile, false);
        return;
    }
    for (int i = 0; i < int(files_.size()); ++i)
        ui::InsertMenuItem(menu, pos + i, kFirstRecentFile + i, MenuText(i, files_[size_t(i)]));
}

} // namespace qor::app
