#pragma once
// Dialog templates and control ids of the PMT windows.

#include <vector>

#include "qor/os/resources.h"

namespace qor::pmt {

std::vector<os::res::DialogTemplate> DialogTemplates();

} // namespace qor::pmt
