#pragma once
// The axis and info-table answers that GetValue and the typed data access share.
#include <string>

#include "control.h"

namespace qor::automation {
bool IsAxisName(const std::string& name);
// Replaces `out` with the axis answer of `name`; false for another name.
bool AxisAnswer(DataView& v, const std::string& name, VARIANT* out);
// Replaces `out` with the rows of the data object's "Acq", "Param" or "Hist" table.
bool InfoTableAnswer(IHostKernel* k, IQorObject* data, const std::string& name, VARIANT* out);
} // namespace qor::automation
