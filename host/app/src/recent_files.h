// The list of recently used files (four), kept in the user's registry under the program's
// key ("Recent File List", values "File1".."File4") and shown in the File menu in place of
// the "Recent File" item (command ids 57616 and up).
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace qor::app {

inline constexpr int kFirstRecentFile = 57616;
inline constexpr int kLastRecentFile = 57631;

class RecentFileList {
public:
    explicit RecentFileList(std::string registryKey, int size = 4);

    void Read();
    void Write() const;
    // Puts a file at the top (an entry of the same path moves up); the oldest one drops out.
    void Add(const std::string& path);
    void Remove(int index);
    const std::vector<std::string>& files() const { return files_; }
    int size() const { return size_; }

    // Replaces the list's items in the menu that holds them (or its "Recent File" item):
    // "&1 name" ... with ids 57616 + i; a disabled "Recent File" when the list is empty.
    void UpdateMenu(QWidget* menuBar) const;
    // The text of entry i in the menu ("&1 /data/run.qor"; long paths keep their start and
    // the file name).
    static std::string MenuText(int index, const std::string& path);

private:
    std::string key_;
    int size_;
    std::vector<std::string> files_;
};

} // namespace qor::app
