// QorXYStage: the XY mapping modificator, registered for the spectral-image maps.
#include "qor/os/resources.h"
#include "xy_map.h"

using namespace qor::os::res;

QOR_MODULE_RESOURCES({
    .strings = {{1, "XYZ"},
                {6000, "Config.Instrument\nConfig.Stage\n0\nMain StageXY\n0\n4"},
                {6001, "Config.Instrument\nConfig.Stage\n0\nSecond StageXY\n0\n4\nSecond"},
                {6002, "Config.Instrument\nConfig.Stage\n0\nThird StageXY\n0\n4\nThird"},
                {6003, "Config.Instrument\nConfig.StageZ\n0\nStageZ\n0\n8"}},
})

namespace {
const qor::sdk::CreatorEntry kObjects[] = {
    {"Modificator.XY", &qor::sdk::Make<qor::xystage::XyMapModificator>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_DEFINE_INIT {
    kernel->AddRegistration("SpImModificator", "Modificator.XY", 0, 0, 0);
    return 0;
}
