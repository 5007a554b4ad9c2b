#pragma once
// Reading a file through the "FileManager" filters (Load, LoadAll).
#include <string>
#include <vector>

#include "control.h"
#include "qor/os/paths.h"

namespace qor::automation {
// The data objects that the filters made of `file` (first pass: the filters of its extension,
// the last that reads wins; second pass: the first filter that reads). Sets the error text and
// answers false when nothing read it.
bool ReadWithFilters(CQorActiveXCtrl& c, const std::string& file, std::vector<IQorObject*>* objects);
// A file name that a script hands a method, as a native path by the system's one rule for the
// names scripts give (os::ScriptPath: drives under the data root, no ".." past a drive's folder,
// relative names from the data root); a refused name fails the method (-1) with the reason as
// its error text, before anything is read or written. A name to write is refused when it is one
// of the program's own files.
std::string ScriptFileName(const std::string& name, os::ScriptUse use);
} // namespace qor::automation
