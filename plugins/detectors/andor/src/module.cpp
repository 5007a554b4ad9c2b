// The module QorAndor: the creator of the two camera object names and the module's resources.

#include "andor_detector.h"
#include "qor/os/resources.h"

namespace {

using namespace qor;

const sdk::CreatorEntry kObjects[] = {
    {"Detector.Andor", &sdk::Make<andor::AndorDetector>},
    {"Detector.Andor2", &sdk::Make<andor::AndorDetector>},
};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_MODULE_RESOURCES({
    .strings =
        {
            {6000, "Pool.Detector\nDetector.Andor\n0\nAndor"},
            {6001, "Pool.Detector\nDetector.Andor2\n0\nAndor2"},
        },
    .dialogs = {qor::andor::OptionsTemplate(), qor::andor::AcquisitionTemplate()},
})
