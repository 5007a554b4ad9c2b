#pragma once
// Reading a file through the "FileManager" filters (Load, LoadAll).
#include <string>
#include <vector>

#include "control.h"

namespace qor::automation {
// The data objects that the filters made of `file` (first pass: the filters of its extension,
// the last that reads wins; second pass: the first filter that reads). Sets the error text and
// answers false when nothing read it.
bool ReadWithFilters(CQorActiveXCtrl& c, const std::string& file, std::vector<IQorObject*>* objects);
} // namespace qor::automation
