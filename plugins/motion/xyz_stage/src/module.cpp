// QorXYZStage: the two stage controller names and the instrument-pool entries of the
// configuration program.
#include "qor/os/resources.h"
#include "settings_page.h"
#include "xyz_stage.h"

using namespace qor::os::res;

QOR_MODULE_RESOURCES({
    .strings = {{6000, "Pool.Stage\nController.XYZStage\n0\nMarzhauser"},
                {6001, "Pool.Stage\nController.XYZStage2\n0\nMarzhauser2"}},
    .dialogs = {qor::motion::SettingsTemplate()},
})

namespace {
const qor::sdk::CreatorEntry kObjects[] = {
    {"Controller.XYZStage", &qor::sdk::Make<qor::motion::XyzStageController>},
    {"Controller.XYZStage2", &qor::sdk::Make<qor::motion::XyzStageController>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
