// The settings panels of the camera object.

#include "andor_detector.h"

namespace qor::andor {

HResult AndorDetector::Properties(WindowHandle, std::int32_t, void**) {
    return kOk;
}

void AndorDetector::ClosePanels() {}

} // namespace qor::andor
