// The module QorHalcyon: its objects and its resources.
#include "commander.h"
#include "halcyon.h"
#include "pages.h"
#include "qor/os/resources.h"
#include "triggers.h"

using namespace qor::os::res;

// Declares what the module offers the program: its strings, menu, bitmaps and dialog templates, a
// table that ties object names to the functions that make them, and a check. Strings 2001 to 2003
// and the Pool entries refer to objects by the names in kObjects, so a renamed object has to
// change in both places. The check looks the controller up under the same name.
QOR_MODULE_RESOURCES({
    .strings = {{1, "Halcyon"},
                {1000, "Open/Close Laser Shutter"},
                {2000, "MainMenu\nSetup"},
                {2001, "VideoTrigger\nTrigger.VideoHalcyon"},
                {2002, "AcqTrigger\nTrigger.AcqHalcyon"},
                {2003, "BottomControlBar\nCommander.Halcyon\n102"},
                {6000, "Config.Instrument\nConfig.Commutations\n0\nCommutations\n0\n32"},
                {6001, "Pool.Commutations\nController.Halcyon\n0\nBelcourt\n2\n32"},
                {6002, "Pool.Spectrograph\nController.Halcyon\n0\nBelcourt\n3\n32"},
                {6003, "Pool.Grating\nController.Halcyon\n0\nBelcourt\n4\n32"},
                {6004, "Pool.Laser\nController.Halcyon\n0\nBelcourt\n5\n32"},
                {6005, "Pool.Filter\nController.Halcyon\n0\nBelcourt\n6\n32"},
                {6006, "Config.Instrument\nConfig.Polarizer\n0\nPolarizer\n0\n32"},
                {6007, "Pool.Polarizer\nController.Halcyon\n0\nBelcourt\n7\n32"},
                {6008, "Pool.CheckModule\nController.Halcyon=QorHalcyon.so"}},
    .menus = {{.id = 101,
               .name = "MAINMENU.SETUP.MENU0",
               .items = {Item(1, "&Instrument"), Item(2, "&Polarizers")}}},
    .bitmaps = {{qor::halcyon::kBitmapClosed, "", "res/shutter_closed.bmp"},
                {qor::halcyon::kBitmapOpen, "", "res/shutter_open.bmp"}},
    .dialogs =
        [] {
            // Joins the panel, page and window templates in one list. Each range-for keeps its
            // temporary vector alive for the whole loop, so moving the elements out is valid.
            std::vector<DialogTemplate> all = {qor::halcyon::PanelTemplate()};
            for (auto& t : qor::halcyon::PageTemplates())
                all.push_back(std::move(t));
            for (auto& t : qor::halcyon::WindowTemplates())
                all.push_back(std::move(t));
            return all;
        }(),
})

namespace {
const qor::sdk::CreatorEntry kObjects[] = {
    {"Controller.Halcyon", &qor::sdk::Make<qor::halcyon::CHalcyonController>},
    {"Commander.Halcyon", &qor::sdk::Make<qor::halcyon::HalcyonCommander>},
    {"Trigger.AcqHalcyon", &qor::sdk::Make<qor::halcyon::AcqTrigger>},
    {"Trigger.VideoHalcyon", &qor::sdk::Make<qor::halcyon::VideoTrigger>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_DEFINE_CHECK {
    qor::IQorObject* controller = nullptr;
    const qor::HResult r =
        kernel->LookupObject("Controller.Halcyon", nullptr, nullptr, &controller, nullptr, nullptr);
    // Only a negative code is a failure and is passed on; a positive success code, such as 1, is
    // reported as 0.
    return r < 0 ? r : 0;
}
