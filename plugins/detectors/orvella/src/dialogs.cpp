// The detector's panels.

#include "detector.h"

namespace qor::orvella {

HResult OrvellaDetector::Properties(WindowHandle, std::int32_t, void**) {
    return kOk;
}

void OrvellaDetector::ShowTriggerDialog() {}

} // namespace qor::orvella
