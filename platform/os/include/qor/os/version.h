#pragma once

namespace qor::os {

// Version text of the platform layer, for diagnostics.
const char* LayerVersion();

} // namespace qor::os
