// The copier and the folder search of the table-file page.
#include "zqdc/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <qor/os/file.h>
#include <qor/os/paths.h>
#include <qor/os/text.h>

namespace zqdc {

namespace fs = std::filesystem;

namespace {

// The native form of a path, looked up without regard to case where it exists.
std::string Native(const std::string& path) {
    std::string n = qor::os::FindPath(path);
    // Callers append "/" and a name, and a doubled slash would spoil later comparisons. The size
    // test keeps the root "/" itself.
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

// Matches n against p without regard to ASCII case: "?" takes exactly one character, "*" any run,
// even an empty one. A star tries the tails of the name in turn: "eofr*.tab" on "EOFR12.TAB" tests
// "12.TAB", "2.TAB" and then ".TAB" against ".tab", and the last one fits.
bool Match(const char* n, const char* p) {
    for (; *p; ++p, ++n) {
        if (*p == '*') {
            while (p[1] == '*')
                ++p;
            if (!p[1]) return true;
            // The empty tail needs no try: after the collapse above, p[1] is something other than
            // a star and needs a character to match.
            for (; *n; ++n)
                if (Match(n, p + 1)) return true;
            return false;
        }
        if (!*n) return false;
        if (*p != '?' && qor::os::AsciiLower(*p) != qor::os::AsciiLower(*n)) return false;
    }
    return !*n;
}

// Lists a folder without following links; false when it cannot be read.
struct DirEntry {
    std::string name;
    bool folder = false;
    bool link = false;
};
bool ListFolder(const std::string& native, std::vector<DirEntry>* out) {
    std::error_code ec;
    fs::directory_iterator it(native, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        DirEntry e;
        e.name = it->path().filename().string();
        // symlink_status describes the link itself, so a link to a folder comes out with link set
        // and folder clear.
        const fs::file_status st = it->symlink_status(ec);
        // An entry whose status cannot be read is left out and the listing goes on.
        if (ec) continue;
        e.link = fs::is_symlink(st);
        e.folder = fs::is_directory(st);
        out->push_back(std::move(e));
    }
    // Directory order is unspecified; sorting by name makes copies and searches run in a
    // repeatable order.
    std::sort(out->begin(), out->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

bool Inside(const std::string& child, const std::string& parent) {
    // The slash test keeps "/data/ab" from counting as inside "/data/a". Equal paths are not
    // inside either, since the child must be longer.
    return child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 &&
           child[parent.size()] == '/';
}

} // namespace

bool MatchesPattern(const std::string& name, const std::string& pattern) {
    if (Match(name.c_str(), pattern.c_str())) return true;
    // A name without a dot gets a second try with the closing ".*" cut off. "scanram*.*" fails on
    // "SCANRAM1" for want of a dot, then "scanram*" fits.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos)
        return Match(name.c_str(), pattern.substr(0, pattern.size() - 2).c_str());
    return false;
}

CFExeption::CFExeption(int code) : m_message(std::generic_category().message(code)), m_code(code) {}

// ---- copier ----

int CFileCopier::PathKind(const std::string& path) {
    struct stat st {};
    // Gives 0 for a missing path, 2 for a folder, 1 for anything else that exists and -1 when stat
    // fails for another reason, such as a lack of permission. stat follows links, so a link to a
    // folder counts as 2.
    if (::stat(Native(path).c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

bool CFileCopier::Copy(const std::string& source, const std::string& destination) {
    bool ok = true;
    // With source "C:\Data\Tab" and destination "c:\data", the part before the last backslash
    // equals the destination apart from case, so nothing is copied and the call succeeds.
    const size_t cut = source.find_last_of('\\');
    if (PathKind(source) == 2 && cut != std::string::npos &&
        qor::os::IEquals(source.substr(0, cut), destination))
        return true; // the folder already lies in the destination
    try {
        CopyPaths(source, destination);
    } catch (const CFExeption& e) {
        m_lastErrorMessage = e.m_message;
        m_lastErrorCode = e.m_code;
        ok = false;
    } catch (const std::bad_alloc&) {
        m_lastErrorMessage = std::generic_category().message(ENOMEM);
        m_lastErrorCode = ENOMEM;
        ok = false;
    }
    // The exclusion belongs to one copy, so it is cleared after success and failure alike.
    m_excluded.clear();
    return ok;
}

// Copies a folder's contents into a folder, a file into a folder under its own name, or a file
// onto an existing file. A missing destination is created as a folder: "a.tab" copied to a missing
// "D:\new" ends up as "D:\new\a.tab".
void CFileCopier::CopyPaths(std::string source, std::string destination) {
    const int sourceKind = PathKind(source);
    if (sourceKind == 0) throw CFExeption(source + " not found");
    if (PathKind(destination) == 0) {
        if (!qor::os::CreateFolders(qor::os::NativePath(destination))) throw CFExeption(errno ? errno : EIO);
    }
    // Asked again because the folder may just have been created.
    const int destinationKind = PathKind(destination);
    const std::string src = Native(source), dst = Native(destination);
    if (sourceKind == 2 && destinationKind != 2) throw CFExeption(std::string("Wrong operation"));
    if (sourceKind == 2) {
        // The trial listing reports an unreadable source before any file is copied.
        std::vector<DirEntry> probe;
        if (!ListFolder(src, &probe)) throw CFExeption(source + " not found");
        // A destination inside the source is not copied into itself.
        std::error_code ec;
        // Both ends are resolved to real locations, as the prefix test would miss a destination
        // reached through a link. With source /a and destination /a/b/c, the walk copies /a/b but
        // skips c.
        const std::string realSrc = fs::weakly_canonical(src, ec).string();
        const std::string realDst = fs::weakly_canonical(dst, ec).string();
        if (Inside(realDst, realSrc)) m_excluded = realDst;
        CopyFolderContents(src, dst);
        return;
    }
    if (destinationKind == 2) {
        CopyOneFile(src, dst + "/" + qor::os::FileNameOf(src));
        return;
    }
    CopyOneFile(src, dst);
}

// The destination folder must already exist; subfolders are created before the walk goes down into
// them. The first failure throws through all levels, and what was copied until then stays.
void CFileCopier::CopyFolderContents(const std::string& sourceNative, const std::string& destinationNative) {
    std::vector<DirEntry> entries;
    if (!ListFolder(sourceNative, &entries)) throw CFExeption(errno ? errno : EIO);
    for (const DirEntry& e : entries) {
        if (e.link) continue; // links are never followed
        const std::string from = sourceNative + "/" + e.name;
        const std::string to = destinationNative + "/" + e.name;
        if (!e.folder) {
            CopyOneFile(from, to);
            continue;
        }
        std::error_code ec;
        // The empty test matters: weakly_canonical returns an empty path on error, which would
        // equal an empty m_excluded and drop the folder.
        if (!m_excluded.empty() && fs::weakly_canonical(from, ec).string() == m_excluded) continue;
        // An existing folder is merged into. EIO stands in when creation fails without an error
        // code.
        if (!fs::is_directory(to, ec) && !fs::create_directory(to, ec))
            throw CFExeption(ec ? ec.value() : EIO);
        CopyFolderContents(from, to);
    }
}

void CFileCopier::CopyOneFile(const std::string& sourceNative, const std::string& destinationNative) {
    struct stat st {};
    // chmod follows links, so lstat with S_ISREG confines it to a regular file at the target
    // itself.
    if (::lstat(destinationNative.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        ::chmod(destinationNative.c_str(), st.st_mode | S_IWUSR); // a read-only file is replaced
    // Written whole under a temporary name beside the target and renamed over it: no half file
    // is left, and no link at the target is followed.
    if (const std::error_code ec = qor::os::CopyFile(sourceNative, destinationNative))
        throw CFExeption(ec.value());
}

// ---- folder search ----

std::string CFolderSearch::TrimTrailingSeparator(std::string path) {
    for (;;) {
        while (!path.empty() &&
               (path.back() == ' ' || path.back() == '\t' || path.back() == '\r' || path.back() == '\n'))
            path.pop_back();
        size_t last = path.find_last_of('\\');
        // A forward slash counts only in a path with no backslash at all, so "C:\a/" stays as it
        // is.
        if (last == std::string::npos) last = path.find_last_of('/');
        if (last == std::string::npos || last + 1 != path.size()) return path;
        path.pop_back();
    }
}

bool CFolderSearch::SetRoot(const std::string& path, bool recursive) {
    m_root = TrimTrailingSeparator(path);
    // The separator goes back on so that a root trimmed to "C:" is looked up as "C:\".
    const std::string native = Native(m_root + "\\");
    bool listed = false;
    std::vector<Entry> entries;
    if (recursive) entries = CollectFolders(m_root, native, &listed);
    // The four vectors run in parallel: one index gives a folder, its native path, its listing and
    // whether that listing succeeded. CollectFolders has already pushed the subfolders, so the
    // root follows them.
    m_folders.push_back(m_root);
    m_native.push_back(native);
    m_listings.push_back(std::move(entries));
    m_listed.push_back(listed);
    return true;
}

bool CFolderSearch::ClearFolders() {
    // All four are cleared together to keep their indexes in step; the matches stay until
    // ClearEntries.
    m_folders.clear();
    m_native.clear();
    m_listings.clear();
    m_listed.clear();
    return true;
}

bool CFolderSearch::ClearEntries() {
    m_matches.clear();
    return true;
}

std::vector<CFolderSearch::Entry> CFolderSearch::CollectFolders(const std::string& folder,
                                                                const std::string& native, bool* listed) {
    std::vector<DirEntry> found;
    std::vector<Entry> entries;
    *listed = ListFolder(native, &found);
    if (!*listed) return entries;
    entries.reserve(found.size());
    for (const DirEntry& e : found)
        entries.push_back(Entry{e.name, e.folder, e.link});
    for (const DirEntry& e : found) {
        // Not entering links keeps a link back to a parent folder from recursing without end.
        if (!e.folder || e.link) continue;
        const std::string path = folder + "\\" + e.name;
        const std::string childNative = native == "/" ? "/" + e.name : native + "/" + e.name;
        bool childListed = false;
        std::vector<Entry> child = CollectFolders(path, childNative, &childListed);
        // Pushed after the recursive call, so a folder comes after its own descendants. Its
        // listing reaches this level as the return value.
        m_folders.push_back(path);
        m_native.push_back(childNative);
        m_listings.push_back(std::move(child));
        m_listed.push_back(childListed);
    }
    return entries;
}

bool CFolderSearch::SearchFolders(const std::string& pattern, bool filesWanted, bool foldersWanted) {
    try {
        for (size_t i = 0; i < m_folders.size(); ++i) {
            const std::string& folder = m_folders[i];
            // A case-sensitive test of the first 11 characters, so folders below that one are
            // passed over too.
            if (folder.empty() || folder.compare(0, 11, "C:\\RECYCLER") == 0) continue;
            const std::string path = TrimTrailingSeparator(folder) + "\\";
            std::vector<Entry> fresh;
            const std::vector<Entry>* entries = nullptr;
            // A listing kept by a recursive SetRoot is reused; otherwise the folder is read now,
            // and skipped if that fails.
            if (i < m_listed.size() && m_listed[i]) {
                entries = &m_listings[i];
            } else {
                std::vector<DirEntry> found;
                if (!ListFolder(i < m_native.size() ? m_native[i] : Native(path), &found)) continue;
                for (const DirEntry& e : found)
                    fresh.push_back(Entry{e.name, e.folder, e.link});
                entries = &fresh;
            }
            for (const Entry& e : *entries) {
                // A link to a folder has folder clear and so counts as a file here.
                const bool counts = e.folder ? foldersWanted : filesWanted;
                if (!counts || !MatchesPattern(e.name, pattern)) continue;
                // The result names folders, not files, so the first fitting entry settles a
                // folder. The lookup keeps it single when a later pattern fits there too.
                if (std::find(m_matches.begin(), m_matches.end(), path) == m_matches.end())
                    m_matches.push_back(path);
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace zqdc
