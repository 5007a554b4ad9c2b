// QorStanford830: the lock-in amplifier detector.
#include "qor/os/resources.h"
#include "sr830_detector.h"

using namespace qor::os::res;

QOR_MODULE_RESOURCES({
    .strings = {{6000, "Pool.PMT\nDetector.SR-830\n0\nStanford SR-830"},
                {6001, "Pool.CheckModule\nDetector.SR-830=QorStanford830.so"}},
    .dialogs = {qor::detectors::OptionsTemplate()},
})

namespace {
// The name must be spelled as in both string resources above, since it is the key under which the
// kernel asks this module for the detector.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Detector.SR-830", &qor::sdk::Make<qor::detectors::Sr830Detector>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
