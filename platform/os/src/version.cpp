#include "qor/os/version.h"

namespace qor::os {

const char* LayerVersion() { return "1.0"; }

} // namespace qor::os
