// QorScanXY: the galvo scanner card, the zone scanning commander and its acquisition trigger.
#include "commander.h"
#include "qor/os/resources.h"
#include "scanlab.h"
#include "scanlab_page.h"

using namespace qor::os::res;

QOR_MODULE_RESOURCES({
    .strings = {{1, "ScanXY"},
                {1000, "XY Scanning"}, // the toolbar button's tip and prompt
                {2000, "AcqTrigger\nTrigger.ScanXY"},
                {6000, "Pool.Stage\nController.Scanlab\n0\nTwinsweep"},
                {6001, "Pool.CheckModule\nController.Scanlab=QorScanXY.so"}},
    .bitmaps = {{0, "MAINTOOLBAR.ACQ.ICON0", "res/scan.bmp"}, {0, "MAINTOOLBAR.ACQ.ICON0M", "res/scan.bmp"}},
    .dialogs = {qor::scanxy::ScanDialogTemplate(), qor::scanxy::ScanlabPageTemplate()},
})

namespace {
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.ScanXY", &qor::sdk::Make<qor::scanxy::ScanCommander>},
    {"Controller.Scanlab", &qor::sdk::Make<qor::scanxy::ScanlabController>},
    {"Trigger.ScanXY", &qor::sdk::Make<qor::scanxy::ScanTrigger>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
