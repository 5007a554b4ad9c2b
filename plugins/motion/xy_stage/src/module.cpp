// QorXYStage: the XY mapping modificator, registered for the spectral-image maps.
#include "qor/os/resources.h"
#include "xy_map.h"
#include "xyz_panel.h"

using namespace qor::os::res;

// The names and ids here tie the module together. String 2000 names "Commander.XYZ", which
// kObjects below can create, and the dialog comes from PanelTemplate, so its control ids are the
// same constants the panel code looks up.
QOR_MODULE_RESOURCES({
    .strings = {{1, "XYZ"},
                {2000, "BottomControlBar\nCommander.XYZ\n100"},
                {3001, "X position (µm)"},
                {3002, "Y position(µm)"},
                {3003, "Z position(µm)"},
                {3007, "Show X position"},
                {3008, "Show Y position"},
                {3009, "Show Z position"},
                {3010, "Set current X position as origin"},
                {3011, "Set current Y position as origin"},
                {3012, "Set current Z position as origin"},
                {3013, "Switch XY scanning unit"},
                {6000, "Config.Instrument\nConfig.Stage\n0\nMain StageXY\n0\n4"},
                {6001, "Config.Instrument\nConfig.Stage\n0\nSecond StageXY\n0\n4\nSecond"},
                {6002, "Config.Instrument\nConfig.Stage\n0\nThird StageXY\n0\n4\nThird"},
                {6003, "Config.Instrument\nConfig.StageZ\n0\nStageZ\n0\n8"}},
    .dialogs = {qor::xystage::PanelTemplate()},
})

namespace {
// Objects are made by these names, so "Modificator.XY" has to match the registration in the init
// block and "Commander.XYZ" the bar string above.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Modificator.XY", &qor::sdk::Make<qor::xystage::XyMapModificator>},
    {"Commander.XYZ", &qor::sdk::Make<qor::xystage::XyzCommander>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_DEFINE_INIT {
    // Registers the creator's name and not an instance, so the spelling has to follow kObjects.
    kernel->AddRegistration("SpImModificator", "Modificator.XY", 0, 0, 0);
    return 0;
}
