// The dialog layout engine: a table of layout records describes nested groups arranged as
// grids; the engine measures the controls, sizes every group from its content (last record
// first) and places every member (first record first), then moves the windows. Without a
// table it arranges a dialog's controls into columns inside an optional "Options" frame.
#pragma once

#include <cstdint>

#include "qor/qor.h"

class QWidget;

namespace qor::app {

inline constexpr int kLayoutSpacing = 6;

// HostKernel::LayoutDialog: margin 4. E_FAIL for a null window, a count of 0 or a record
// without columns asking for more rows than there are records.
HResult LayoutDialog(QWidget* window, DialogLayoutItem* items, std::int32_t count, std::uint32_t flags,
                     const char* title);
// The sizing and placing passes over a table whose records 1.. already hold measured
// positions and sizes (no windows are touched). titleHeight: of framed groups.
void ComputeLayout(DialogLayoutItem* items, std::int32_t count, int margin, int titleHeight);

} // namespace qor::app
