#pragma once
// The folders outside the data root where the user last chose to save a picture, a metafile or a
// PDF. A save there is written by WriteFileAtomic (qor/os/file.h) under a hidden temporary name;
// a save that a kill cut short leaves that file behind, and the next start sweeps these folders
// of it (RemoveLeftTemporaryFiles) as it sweeps the data root and the recent files' folders.

#include <string>
#include <vector>

namespace qor::os {

// The most folders remembered; the oldest goes first.
constexpr std::size_t kRememberedSaveFolders = 16;

// Remembers the folder of `path` (a file about to be saved) before it is written, most recent
// first, in "SaveFolders.txt" of the data root. The data root itself is swept anyway and not
// remembered. Nothing is written when the folder is already the most recent one.
void RememberSaveFolder(const std::string& path);
// The folders remembered, most recent first: absolute paths only, at most kRememberedSaveFolders.
std::vector<std::string> RememberedSaveFolders();

} // namespace qor::os
