#include "sr830_detector.h"

namespace qor::detectors {

HResult ShowOptionsPage(Sr830Detector*, WindowHandle, void**) {
    return kOk;
}

} // namespace qor::detectors
