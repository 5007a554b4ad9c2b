// QorSpikeRemover: the module frame.
#include "qor/os/resources.h"
#include "spike_remover.h"
#ifdef QOR_SPIKE_WITH_UI
#include "spike_dialog.h"
#include "spike_painter.h"
#endif

namespace {
// The painter entry follows the same QOR_SPIKE_WITH_UI switch as the dialog's installation and
// string 2001 below. Without it the module offers only the corrector and the commander.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Corrector.Spike", &qor::sdk::Make<qor::spike::SpikeCorrector>},
    {"Commander.Spike", &qor::sdk::Make<qor::spike::SpikeCommander>},
#ifdef QOR_SPIKE_WITH_UI
    {"Painter.Spike", &qor::sdk::Make<qor::spike::SpikePainter>},
#endif
};
} // namespace
QOR_DEFINE_OBJECT_CREATOR(kObjects)
#ifdef QOR_SPIKE_WITH_UI
QOR_DEFINE_INIT {
    // Sets the open and forget hooks; until then Properties on the corrector only reloads the
    // settings.
    qor::spike::InstallSpikeDialog();
    return qor::kOk;
}
#endif

using namespace qor::os::res;
// Menu item 1 carries the number that SpikeCommander::OnCommand tests for, so change both
// together.
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "Spike"},
            {2000, "AcqCorrector\nCorrector.Spike"},
#ifdef QOR_SPIKE_WITH_UI
            {2001, "Area.Spectrum\nPainter.Spike"},
#endif
        },
    .menus = {{.id = 101, .name = "MAINMENU.SERVICE.MENU0", .items = {Item(1, "Spikes / Bad Pixels")}}},
})
