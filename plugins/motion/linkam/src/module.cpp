// QorLinkam: the Linkam temperature stage, its windows and the temperature script presets.
#include "commander.h"
#include "controller.h"
#include "port_page.h"
#include "qor/os/resources.h"
#include "windows.h"

using namespace qor::os::res;

// The dialog classes name their templates by number: 10000 for the property window, 10006 for the
// port page and 10016 for the scripts. Each number stands in the template function and again in
// the constructor, so the two change together.
QOR_MODULE_RESOURCES({
    .strings = {{1, "Linkam"},
                {6000, "Config.Instrument\nConfig.Accessories\n0\nAccessories\n0"},
                {6001, "Config.Accessories\nConfig.Linkam"},
                {6002, "Pool.Linkam\nController.Linkam\n0\nLinkam\n0"},
                {6003, "Pool.CheckModule\nController.Linkam=QorLinkam.so"}},
    .menus = {{.id = 101,
               .name = "MAINMENU.ACQ.MENU0",
               .items = {Item(1, "Linkam"), Item(2, "Linkam Script")}}},
    .bitmaps = {{0, "CONFIG.LINKAM.ICON", "res/linkam.bmp"}},
    .dialogs = {qor::linkam::PropertyTemplate(), qor::linkam::PortPageTemplate(),
                qor::linkam::ScriptTemplate()},
})

namespace {
// The windows and the check below look these objects up by the same strings; a name changed here
// has to change there too.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Controller.Linkam", &qor::sdk::Make<qor::linkam::LinkamController>},
    {"Commander.Linkam", &qor::sdk::Make<qor::linkam::LinkamCommander>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

// The module stays only where the instrument configuration made the stage's controller.
QOR_DEFINE_CHECK {
    qor::IQorObject* o = nullptr;
    const qor::HResult hr = kernel->LookupObject("Controller.Linkam", nullptr, nullptr, &o, nullptr, nullptr);
    // A failed lookup passes on its own code, while one that succeeds without an object gives
    // kFail.
    if (qor::Failed(hr)) return hr;
    return o ? qor::kOk : qor::kFail;
}
