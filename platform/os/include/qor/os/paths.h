#pragma once
// Paths: Windows paths to native paths, the program folder, the data root, case-insensitive
// look-up of existing files and the private temporary folder.
//
// A Windows path ("c:\temp\x.txt", "%s\Dark\%s.qor") becomes native: every backslash a '/',
// and a drive letter a folder under the data root ("c:\temp" -> <data root>/c/temp). The data
// root is $QOR_DATA when set, else "var" in the program folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::os {

// The running program file (/proc/self/exe) and its folder (no trailing '/').
std::string ProgramPath();
std::string ProgramFolder();
// The file of the loaded module (shared library or program) that holds `address`, and its
// folder; empty when the address belongs to no module.
std::string ModulePathOf(const void* address);
std::string ModuleFolderOf(const void* address);

// The data root ($QOR_DATA, else <program folder>/var); read on every call, so a test that
// sets QOR_DATA moves it at once. Not created here.
std::string DataRoot();
// The folder that stands for the Windows folder: <data root>/windows. Profile files named
// without a folder live here.
std::string WindowsFolder();

// A Windows or native path as a native path: '\' -> '/', "x:" / "x:\..." -> <data root>/x/...
// ("x" lower-cased), "\\server\share\..." -> <data root>/unc/server/share/...; doubled
// separators collapse. Relative paths stay relative. Touches no file.
std::string NativePath(std::string_view path);

// Joins two parts with exactly one '/'.
std::string JoinPath(std::string_view a, std::string_view b);
// Folder part (no trailing '/', "." for a bare name) and file-name part of a native path.
std::string ParentFolder(std::string_view path);
std::string FileNameOf(std::string_view path);

// Resolves an existing file or folder by matching each component without regard to ASCII
// case ("PlugIns/QORCONFIG.INI" finds "plugins/QorConfig.ini"). An exact match wins over a
// case-folded one. nullopt when nothing matches. The path goes through NativePath first.
std::optional<std::string> ResolveCaseInsensitive(std::string_view path);
// NativePath, then ResolveCaseInsensitive when that finds something, else the native path
// as it is (for files about to be created).
std::string FindPath(std::string_view path);

// A file or folder name that a script gives (the script runtime's file-system object, the
// automation control's file methods), as a native path found as FindPath finds it; one rule for
// every such name:
// - "x:\a\b" (also "x:a", "x:/a"): under the drive's folder <data root>/x, as NativePath maps it;
//   "\\server\share\a": under <data root>/unc/server/share.
// - "." and ".." resolve first; a ".." that would leave the drive's folder (the share's, the
//   data root for a relative name) refuses the name: it is never clamped to the root.
// - A relative name ("a\b.txt") is relative to the data root, the current folder of scripts.
// - A native absolute name ("/...", "\...") is taken only inside the data root or the private
//   temporary folder (after its dots resolve).
// - For a change (`ScriptUse::Change`: a file written, created, deleted, moved or renamed, a
//   folder made or removed) the program's own files are refused wherever the name resolves
//   (IsProgramFile).
// nullopt for a refused name (and for an empty one); `why` then says why.
enum class ScriptUse { Read, Change };
std::optional<std::string> ScriptPath(std::string_view name, ScriptUse use, std::string* why = nullptr);

// The program's own files, which a script never changes: the registry store's folder, the host
// map ("hosts"), the Windows folder's profile files, the program folder (when the data root is
// not inside it) and what a part of the program reserves while it runs (its run log, its
// lock file, the audit trail). True when `nativePath` is one of them, lies inside one, or is a
// folder that holds one; links and dots are resolved and names compared without regard to case.
bool IsProgramFile(std::string_view nativePath);
// Reserves a file or folder (a file, or everything below a folder), or, with a prefix, the
// names in `folder` that start with it ("QorVeltrix." for the rotated run logs). For the life
// of the process.
void ReserveForProgram(std::string_view nativePath);
void ReserveNamesForProgram(std::string_view folder, std::string_view prefix);

// A file or folder name that a caller hands to a member of an object: on a thread that runs a
// script (ScriptThreadScope) it is a name the script gave and goes through ScriptPath; on any
// other thread it is the program's own and is only made native (NativePath), never refused.
std::optional<std::string> CallerPath(std::string_view name, ScriptUse use, std::string* why = nullptr);
// Marks the calling thread as running a script for the scope's life (the script engine does,
// around a run); scopes nest.
class ScriptThreadScope {
public:
    ScriptThreadScope();
    ~ScriptThreadScope();
    ScriptThreadScope(const ScriptThreadScope&) = delete;
    ScriptThreadScope& operator=(const ScriptThreadScope&) = delete;
};
bool OnScriptThread();
// True for the folders a script may never delete or move: the data root, every folder right
// under it (a drive's folder, "unc", "windows"), a server's and a share's folder, and the
// private temporary folder. `nativePath` as ScriptPath gives it.
bool IsRootFolder(std::string_view nativePath);

bool FileExists(std::string_view nativePath);   // a regular file
bool FolderExists(std::string_view nativePath); // a folder
// Creates a folder and its missing parents (mode 0777 less umask). True when it exists after.
bool CreateFolders(std::string_view nativePath);

// The private temporary folder of this process: created with mkdtemp (mode 0700) under
// $TMPDIR (or /tmp) on first use and removed with its content when the process exits. Other
// processes' files are never touched.
std::string TempFolder();
// Creates a new empty file with a unique name "<prefix><hex>.tmp" in `folder` (the private
// temporary folder when empty) and returns its path, like GetTempFileName; empty on failure
// (the last error is set).
std::string CreateTempFile(std::string_view prefix = "qor", std::string_view folder = {});
// Deletes the files of the private temporary folder whose names start with `prefix` (ASCII
// case ignored); returns how many were deleted.
int RemoveTempFiles(std::string_view prefix);

} // namespace qor::os
