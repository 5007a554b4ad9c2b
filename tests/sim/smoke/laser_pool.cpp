// A test module that puts the acquisition fixture's laser ("Controller.FixtureLaser", its "Laser"
// motor at 532 nm) in the start-up pool, for program trees whose spectrometer creates no
// devices. It makes no object.
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

using namespace qor::os::res;

QOR_MODULE_RESOURCES({.strings = {{1, "Fixture laser pool"}, {2000, "Pool.Init\nController.FixtureLaser"}}})

QOR_EXPORT qor::HResult QorObjectCreator(qor::IQorObject**, const char*, qor::IHostKernel*) {
    return qor::kFail;
}
