// The module QorQ9: its objects and its resources.
#include "q9.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"

using namespace qor::os::res;

#include "pages.h"

namespace qor::q9 {
// Presents the module to its host through a resource block, a factory and a check. The host asks
// QorObjectCreator for an object by name; it stores the kernel, searches kObjects and runs the
// maker found there. The check asks the kernel for the controller and passes a negative answer on.
DialogTemplate DiodeAddressTemplate();
}

// The strings hold fields parted by line breaks. The Pool entries name the same controller and
// differ in their fifth field, from 0 to 5. The dialog templates are built by calls, so each
// function must be declared above this block.
QOR_MODULE_RESOURCES({
    .strings = {{1, "Q9"},
                {2000, "BottomControlBar\nCommander.Q9\n102"},
                {2001, "VideoTrigger\nTrigger.VideoQ9"},
                {2002, "AcqTrigger\nTrigger.AcqQ9"},
                {6000, "Pool.Spectrograph\nController.Q9\n0\nQuillon\n0\n4096"},
                {6001, "Pool.Laser\nController.Q9\n0\nQuillon\n1\n4096"},
                {6002, "Pool.Grating\nController.Q9\n0\nQuillon\n2\n4096"},
                {6003, "Pool.Filter\nController.Q9\n0\nQuillon\n3\n4096"},
                {6004, "Config.Instrument\nConfig.Commutations\n0\nCommutations\n0\n4096"},
                {6005, "Pool.Commutations\nController.Q9\n0\nQuillon\n4\n4096"},
                {6006, "Pool.StageZ\nController.Q9\n0\nQuillon\n5\n4096"}},
    .menus = {{.id = 128, .name = "MAINMENU.SETUP.MENU0", .items = {Item(1, "Instrument")}}},
    .bitmaps = {{4008, "", "res/shutter_closed.bmp"}, {5003, "", "res/shutter_open.bmp"}},
    .dialogs = {qor::q9::DiodeAddressTemplate(), qor::q9::SpectrographPageTemplate(),
                qor::q9::GratingPageTemplate(), qor::q9::CommutationPageTemplate(),
                qor::q9::FilterPageTemplate(), qor::q9::LaserPageTemplate(), qor::q9::CommutationsTemplate(),
                qor::q9::ShutterBarTemplate(), qor::q9::MonitorTemplate()},
})

namespace {
// A null maker marks a name that is known but refused. A new class can be created by name once it
// has a row here.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Controller.Q9", &qor::sdk::Make<qor::q9::CControllerQ9>},
    {"Commander.Q9", &qor::sdk::Make<qor::q9::CCommanderQ9>},
    {"Communication.Q9", nullptr}, // made by its owners, never by name (below)
    {"Trigger.VideoQ9", &qor::sdk::Make<qor::q9::CVideoTriggerQ9>},
    {"Trigger.AcqQ9", &qor::sdk::Make<qor::q9::CAcqTriggerQ9>},
    {"Recorder.Q9", &qor::sdk::Make<qor::q9::CRecorderQ9>},
    {"Process.Q9", &qor::sdk::Make<qor::q9::CProcessQ9>},
};
} // namespace

// The communication object is no kernel object: asked for by name it is refused like an
// unknown name. An object that cannot be allocated is reported as out of memory.
QOR_EXPORT qor::HResult QorObjectCreator(qor::IQorObject** out, const char* name, qor::IHostKernel* kernel) {
    // The kernel is stored before anything is checked, so it is in place when a maker runs and
    // stays set even if this request is refused.
    qor::sdk::SetKernel(kernel);
    if (!out || !name) return qor::kFail;
    for (const auto& e : kObjects) {
        // Letter case is ignored, so "controller.q9" finds the controller too.
        if (!qor::os::IEquals(name, e.name)) continue;
        if (!e.make) return qor::kFail;
        *out = e.make();
        return *out ? qor::kOk : qor::q9::kOutOfMemory;
    }
    return qor::kFail;
}

QOR_DEFINE_CHECK {
    qor::IQorObject* controller = nullptr;
    const qor::HResult r =
        kernel->LookupObject("Controller.Q9", nullptr, nullptr, &controller, nullptr, nullptr);
    return r < 0 ? r : 0;
}
