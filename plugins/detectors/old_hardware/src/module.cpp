// The module QorOldHardware: the creator of the legacy device objects and its string table.

#include "dialogs.h"
#include "legacy.h"
#include "qor/os/resources.h"

namespace {

using namespace qor;

// Both detector names build the same class. Each name here is also the second line of one of the
// strings 6000 to 6004 below, so renaming an object means changing both places.
const sdk::CreatorEntry kObjects[] = {
    {"Detector.OldDetector", &sdk::Make<legacy::LegacyDetector>},
    {"Detector.OSDDetector", &sdk::Make<legacy::LegacyDetector>},
    {"Controller.OldStage", &sdk::Make<legacy::LegacyStage>},
    {"Controller.OldDepth", &sdk::Make<legacy::LegacyDepth>},
    {"Controller.OldScanner", &sdk::Make<legacy::LegacyScanner>},
};

} // namespace

// The table lies in an unnamed namespace and so has internal linkage: this macro has to stay in
// the same source file, below the table it takes.
QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_MODULE_RESOURCES({
    .strings =
        {
            {100, "Please reload Veltrix to use this detector"},
            {3000, "A"},
            {3001, "B"},
            {6000, "Pool.Detector\nDetector.OldDetector\n0\nVeltrix 4.xx"},
            {6001, "Pool.Stage\nController.OldStage\n0\nVeltrix 4.xx"},
            {6002, "Pool.StageZ\nController.OldDepth\n0\nVeltrix 4.xx"},
            {6003, "Pool.Detector\nDetector.OSDDetector\n0\nOKV_ICCD"},
            {6004, "Pool.Scanner\nController.OldScanner\n0\nConfocal"},
        },
    .dialogs = qor::legacy::DialogTemplates(),
})
