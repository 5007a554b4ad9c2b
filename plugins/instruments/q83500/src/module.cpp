// The module QorQ83500: its objects and its resources.
#include <new>

#include "calibration.h"
#include "calprompt.h"
#include "commander.h"
#include "commutations.h"
#include "config_pages.h"
#include "correction.h"
#include "q83500.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"

using namespace qor::os::res;

// Declares the strings, menus and dialogs of the module and makes its three objects by name. The
// dialog list is put together from the templates that the single dialog sources return.
// QorObjectCreator stores the kernel, then looks the name up in kObjects and builds the object.
// Names such as Commander.Q83500 occur both in the strings and in that table, so a renamed object
// has to change in both.
QOR_MODULE_RESOURCES({
    .strings = {{1, "Q83500"},
                {2000, "MainMenu\nSetup"},
                {2001, "BottomControlBar\nCommander.Q83500\n102"},
                {2002, "AcqTrigger\nTrigger.AcqQ83500"},
                {6000, "Pool.Spectrograph\nController.Q83500\n0\nQ83500\n1\n4195328"},
                {6001, "Config.Instrument\nConfig.Slits\n0\nSlits\n0\n4195328"},
                {6002, "Pool.Slits\nController.Q83500\n0\nQ83500\n2\n4195328"},
                {6003, "Pool.Grating\nController.Q83500\n0\nQ83500\n3\n4195328"},
                {6004, "Config.Instrument\nConfig.Commutations\n0\nCommutations\n4\n4195328"},
                {6005, "Pool.Commutations\nController.Q83500\n0\nQ83500\n5\n4195328"},
                {6006, "Pool.CheckModule\nController.Q83500=QorQ83500.so"},
                {6007, "Pool.Spectrograph\nController.Q83500\n0\nQ52800\n6\n16778240"},
                {6008, "Config.Instrument\nConfig.Slits\n0\nSlits\n0\n16778240"},
                {6009, "Pool.Slits\nController.Q83500\n0\nQ52800\n7\n16778240"},
                {6010, "Pool.Grating\nController.Q83500\n0\nQ52800\n8\n16778240"},
                {6011, "Pool.Premono\nController.Q83500\n0\nQ83500\n9\n4195328"}},
    .menus = {{.id = 101,
               .name = "MAINMENU.SETUP.MENU0",
               .items = {Item(10, "Instrument"), Item(13, "Spectro Correction")}},
              {.id = 102, .name = "MAINMENU.SERVICE.MENU0", .items = {Item(11, "Spectro Mono Calibration")}}},
    .dialogs =
        [] {
            // The list starts as the commander's templates and the other sets are moved onto its
            // end, which spares copying them.
            auto all = qor::q83500::CommanderTemplates();
            for (auto& t : qor::q83500::CalibrationTemplates())
                all.push_back(std::move(t));
            for (auto& t : qor::q83500::CommutationTemplates())
                all.push_back(std::move(t));
            for (auto& t : qor::q83500::CorrectionTemplates())
                all.push_back(std::move(t));
            for (auto& t : qor::q83500::CalPromptTemplates())
                all.push_back(std::move(t));
            for (auto& t : qor::q83500::ConfigTemplates())
                all.push_back(std::move(t));
            return all;
        }(),
})

namespace {
// Gives null when memory runs out, but an exception from the constructor of T still passes
// through; QorObjectCreator catches it.
template <class T> qor::IQorObject* New() {
    return new (std::nothrow) T();
}

struct Entry {
    const char* name;
    qor::IQorObject* (*make)();
};
// A new object needs a line here, or the creator answers kFail for its name.
const Entry kObjects[] = {
    {"Controller.Q83500", &New<qor::q83500::CQ83500Controller>},
    {"Commander.Q83500", &New<qor::q83500::CQ83500Commander>},
    {"Trigger.AcqQ83500", &New<qor::q83500::CQ83500AcqTrigger>},
};
} // namespace

// A name the module makes gives the new object, or E_OUTOFMEMORY (out pointer null) when it
// cannot be allocated; any other name E_FAIL with the out pointer untouched.
QOR_EXPORT qor::HResult QorObjectCreator(qor::IQorObject** out, const char* name, qor::IHostKernel* kernel) {
    // Stored before the arguments are checked, so the kernel is in place when a constructor runs.
    qor::sdk::SetKernel(kernel);
    if (!name || !out) return qor::kFail;
    for (const Entry& e : kObjects) {
        if (!qor::os::IEquals(name, e.name)) continue;
        qor::IQorObject* object = nullptr;
        try {
            object = e.make();
        } catch (...) {
            // A constructor that throws is reported in the same way as failed memory: null in out
            // and the code below.
            object = nullptr;
        }
        *out = object;
        return object ? qor::kOk : static_cast<qor::HResult>(0x8007000Eu);
    }
    return qor::kFail;
}

// Passes a negative lookup result on and turns every other result into 0.
QOR_DEFINE_CHECK {
    qor::IQorObject* controller = nullptr;
    const qor::HResult r =
        kernel->LookupObject("Controller.Q83500", nullptr, nullptr, &controller, nullptr, nullptr);
    return r < 0 ? r : 0;
}
