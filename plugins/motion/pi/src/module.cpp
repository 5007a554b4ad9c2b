// QorPI: the piezo stage controller and its instrument-pool entry.
#include "options_page.h"
#include "pi.h"
#include "qor/os/resources.h"

using namespace qor::os::res;

QOR_MODULE_RESOURCES({
    .strings = {{6000, "Pool.Stage\nController.PI\n0\nPI"}},
    .dialogs = {qor::pi::OptionsTemplate()},
})

namespace {
const qor::sdk::CreatorEntry kObjects[] = {
    {"Controller.PI", &qor::sdk::Make<qor::pi::PiController>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
