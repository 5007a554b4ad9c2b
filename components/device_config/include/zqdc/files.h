// The file and folder copier of the table-file page and the folder-tree search that finds table
// files. Paths are given as the user sees them (Windows form with a drive letter or native); the
// file system is reached through the platform's path mapping, names without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqdc {

// A name against a file pattern with '*' and '?', ASCII letters without regard to case; a final
// ".*" also matches a name without an extension ("scanram*.*" finds "ScanRam").
bool MatchesPattern(const std::string& name, const std::string& pattern);

// What a copy failed with: a text and a system error code (errno), or 0.
struct CFExeption {
    explicit CFExeption(int code);
    explicit CFExeption(std::string message) : m_message(std::move(message)) {}
    std::string m_message;
    int m_code = 0;
};

class CFileCopier {
public:
    // Copies a file, or the contents of a folder tree, to a destination folder or file. True on
    // success or when nothing had to be copied; false with LastErrorMessage/Code set. Links are
    // never followed inside the tree, and a destination that lies inside the source is left out
    // of the walk.
    bool Copy(const std::string& source, const std::string& destination);
    const std::string& LastErrorMessage() const { return m_lastErrorMessage; }
    int LastErrorCode() const { return m_lastErrorCode; }

    // 0 missing, -1 unreadable, 2 folder, 1 anything else.
    static int PathKind(const std::string& path);

private:
    void CopyPaths(std::string source, std::string destination);
    void CopyFolderContents(const std::string& sourceNative, const std::string& destinationNative);
    void CopyOneFile(const std::string& sourceNative, const std::string& destinationNative);

    std::string m_lastErrorMessage;
    int m_lastErrorCode = 0;
    std::string m_excluded; // native destination folder inside the source, left out of the walk
};

class CFolderSearch {
public:
    // root := path without trailing separators; with recursive, every folder below it (depth
    // first, a folder's subfolders before it), then the root itself. Linked folders are not
    // entered.
    bool SetRoot(const std::string& path, bool recursive);
    bool ClearFolders();
    bool ClearEntries();
    // Searches every folder of the list (folders whose path starts with "C:\RECYCLER" are
    // skipped) and appends each folder holding a match, with a final "\", to the match list once.
    bool SearchFolders(const std::string& pattern, bool filesWanted, bool foldersWanted);
    const std::vector<std::string>& GetMatchFolders() const { return m_matches; }
    const std::vector<std::string>& GetFolders() const { return m_folders; }
    const std::string& Root() const { return m_root; }

    static std::string TrimTrailingSeparator(std::string path);

private:
    struct Entry {
        std::string name;
        bool folder = false;
        bool link = false;
    };
    // Appends the folders below `folder`; returns what `folder` itself holds.
    std::vector<Entry> CollectFolders(const std::string& folder, const std::string& native, bool* listed);

    std::string m_root;
    std::vector<std::string> m_folders;
    std::vector<std::string> m_native; // the native path of each folder, found once
    // What each folder held when the list was collected, so the search reads every folder once.
    std::vector<std::vector<Entry>> m_listings;
    std::vector<bool> m_listed;
    std::vector<std::string> m_matches;
};

} // namespace zqdc
