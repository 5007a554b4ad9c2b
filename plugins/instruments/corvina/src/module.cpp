// QorCorvina: the object table, the module's strings and the module-wide state.
#include "corvina.h"
#include "dialogs.h"
#include "objects.h"
#include "qor/os/resources.h"
#include "widgets.h"

using namespace qor::os::res;

// Strings 30 to 35 are the texts for the error numbers the links report, each with two places for
// the names passed along, such as port and settings. The blocks from 3000, 3100 and 3200 are tool
// tips; each widget passes the first number of its block to AddToolTips. In the 6000 block the
// second line of each string names a controller and has to match an entry of kObjects.
QOR_MODULE_RESOURCES({
    .strings = {{1, "Corvina"},
                {30, "Could not find IEEE card %s:%s "},
                {31, "IEEE send error in %s:%s"},
                {32, "IEEE recieve error %s:%s"},
                {33, "Could not open %s:%s"},
                {34, "Send error in %s:%s"},
                {35, "Receive error %s:%s"},
                {2000, "CorvinaInit\nSpectro"},
                {2001, "CorvinaInit\nSlit"},
                {2002, "CorvinaInit\nHole"},
                {2003, "CorvinaInit\nFilter"},
                {6000, "Pool.Grating\nController.GratingManual\n0\nManual"},
                {6001, "Pool.Microscope\nController.ObjectiveManual\n0\nManual\n0\n2"},
                {6002, "Pool.Spectrograph\nController.Corvina\n0\nAuto\n0\n1"},
                {6003, "Pool.Filter\nController.CorvinaFilter\n0\nAuto"},
                {6004, "Pool.Laser\nController.LaserManual\n0\nManual"},
                {6005, "Pool.Grating\nController.GratingAuto\n0\nAuto"},
                {6006, "Pool.Microscope\nController.ObjectiveAuto\n0\nAuto\n0\n2"},
                {6007, "Pool.Premono\nController.Premono\n0\nAuto\n0\n8192"},
                {3000, "Grating"},
                {3001, "Microscope objective"},
                {3002, "Data name"},
                {3003, "Grating"},
                {3004, "Microscope objective"},
                {3005, "Data name"},
                {3100, "RTD exposure time (s)"},
                {3101, "Exposure time (s)"},
                {3102, "Accumulation number"},
                {3103, "RTD exposure time (s)"},
                {3104, "Exposure time (s)"},
                {3105, "Accumulation number"},
                {3200, "Position"},
                {3201, "Device"},
                {3202, "Zero"},
                {3203, "Maximum"},
                {3204, "Initialize"},
                {3206, "Link with spectro"},
                {3207, "Device list"},
                {3208, "Position"}},
    .menus = {{.id = 101,
               .name = "MAINMENU.SERVICE.MENU0",
               .items = {Item(1, "Set diode position"), Item(2, "Go to diode position")}},
              {.id = 102, .name = "MAINMENU.SETUP.MENU0", .items = {Item(3, "Instrument Init ")}}},
    .dialogs =
        [] {
            // The resource table takes a single list, so the widgets' templates and the set-up
            // pages are joined here. Dialogs find their template by number, which therefore has to
            // be unique across both sources.
            auto all = qor::corvina::Templates();
            for (auto& t : qor::corvina::PageTemplates())
                all.push_back(std::move(t));
            return all;
        }(),
    .version = {.fileVersion = {9, 10, 0, 10},
                .productVersion = {9, 10, 0, 10},
                .strings = {{"FileDescription", "QorCorvina DLL"}, {"InternalName", "QorCorvina"}}},
})

namespace qor::corvina {

// The state is built on the first call and not at load time, so no order of static initialisation
// matters. Each caller gets the same object by reference.
ModuleState& Module() {
    static ModuleState state;
    return state;
}

} // namespace qor::corvina

namespace {
using namespace qor::corvina;
// Maps the names by which objects are asked for to the functions that make them. A name is a
// contract with other places: "Communication.CorvinaIEEE", for one, is also the default link name
// of CorvinaController, so a renamed entry must be changed there too.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Controller.Corvina", &qor::sdk::Make<CorvinaController>},
    {"Controller.CorvinaFilter", &qor::sdk::Make<CorvinaFilterController>},
    {"Communication.CorvinaIEEE", &qor::sdk::Make<CorvinaGpibLink>},
    {"Communication.CorvinaEmul", &qor::sdk::Make<CorvinaEmulLink>},
    {"Communication.CorvinaRS232", &qor::sdk::Make<CorvinaSerialLink>},
    {"Commander.Corvina", &qor::sdk::Make<CorvinaCommander>},
    {"Controller.LaserManual", &qor::sdk::Make<LaserManualController>},
    {"Controller.GratingManual", &qor::sdk::Make<GratingManualController>},
    {"Controller.GratingAuto", &qor::sdk::Make<GratingAutoController>},
    {"Controller.ObjectiveManual", &qor::sdk::Make<ObjectiveManualController>},
    {"Controller.ObjectiveAuto", &qor::sdk::Make<ObjectiveAutoController>},
    {"Controller.Premono", &qor::sdk::Make<PremonoController>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
QOR_DEFINE_INIT {
    // The commander is only registered by name for the bottom bar; nothing is created here. The
    // name must stay the one listed in kObjects.
    kernel->AddRegistration("BottomControlBar", "Commander.Corvina", 0, 0, nullptr);
    return qor::kOk;
}
