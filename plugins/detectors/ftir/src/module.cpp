// The module QorMyInstrument: the creator of its three objects, its check and its resources.

#include "ftir.h"
#include "qor/os/resources.h"

namespace qor::ftir {
// Connects the module to the kernel through three macros: a table from object name to factory, a
// check that looks the detector up by name, and a block of numbered strings and dialog templates.
// The two template functions are defined in windows.cpp and declared by hand here, so both
// signatures must stay in step.
os::res::DialogTemplate ControlWindowTemplate();
os::res::DialogTemplate OptionsPanelTemplate();
} // namespace qor::ftir

namespace {

using namespace qor;

const sdk::CreatorEntry kObjects[] = {
    {"Detector.MyInstrument", &sdk::Make<ftir::FtirDetector>},
    {"Commander.MyInstrument", &sdk::Make<ftir::FtirCommander>},
    {"Controller.MyInstrument", &sdk::Make<ftir::FtirApertureController>},
};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

// The module stays only where the instrument has its detector.
QOR_DEFINE_CHECK {
    qor::IQorObject* o = nullptr;
    const qor::HResult r =
        kernel->LookupObject("Detector.MyInstrument", nullptr, nullptr, &o, nullptr, nullptr);
    if (qor::Failed(r)) return r;
    // A lookup that succeeds without yielding an object still fails the check.
    return o ? qor::kOk : qor::kFail;
}

// Strings 2000, 2001 and 6000 repeat names from kObjects, so renaming an object means changing
// both places.
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "MyInstrument"},
            {1000, "Background accumulation\nLaunch background accumulation"},
            {2000, "BottomControlBar\nCommander.MyInstrument\n120"},
            {2001, "Pool.Init\nController.MyInstrument"},
            {3000, "Spectrum"},
            {3001, "Spectrum"},
            {3002, "Reset"},
            {3003, "Sample scan properties"},
            {3004, "Background scan properties"},
            {3005, "Sample<->Background"},
            {6000, "Pool.Detector\nDetector.MyInstrument\n0\nMyInstrument"},
        },
    .dialogs = {qor::ftir::ControlWindowTemplate(), qor::ftir::OptionsPanelTemplate()},
})
