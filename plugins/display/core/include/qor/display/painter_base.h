// The painters' base of the display modules: the SDK's (qor/sdk/painter_base.h).
#pragma once

#include "qor/display/display.h"
#include "qor/sdk/painter_base.h"

namespace qor::display {

using sdk::PainterBase;

} // namespace qor::display
