// A test module that puts "Controller.Q83500" first in the start-up pool, as the instrument's
// configuration does, for trees whose "Spectrometer" creates no devices. It makes no object.
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

using namespace qor::os::res;

QOR_MODULE_RESOURCES({.strings = {{1, "Q83500 pool"}, {2000, "Pool.Init\nController.Q83500\n-10"}}})

QOR_EXPORT qor::HResult QorObjectCreator(qor::IQorObject**, const char*, qor::IHostKernel*) {
    return qor::kFail;
}
