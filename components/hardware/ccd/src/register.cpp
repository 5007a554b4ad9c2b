// The CCD and array detector controllers in the class table of the controller factory.
#include "zqhw/ccd/ccd_q52_ctrlr.h"
#include "zqhw/ccd/ccd_q57_ctrlr.h"
#include "zqhw/ccd/iga_ctrlr.h"
#include "zqhw/ccd/jeti_ctrlr.h"
#include "zqhw/controller_registry.h"

namespace {

// Describes the controller classes to the factory's table, each with a key, a value and a function
// that creates the object. The value is read together with its key, so 8 can stand for one class
// as a legacy model and for another as a controller type.
void Add(zqhw::ControllerKey key, long value, const char* name,
         std::function<CZQControllerBase*(const zqhw::ControllerArgs&)> make, bool presenceTest = false) {
    zqhw::ControllerClass c;
    c.key = key;
    c.value = value;
    c.name = name;
    c.make = std::move(make);
    c.presenceTest = presenceTest;
    zqhw::AddControllerClass(std::move(c));
}

} // namespace

ZQHW_REGISTER_CONTROLLERS(ccd) {
    using zqhw::ControllerArgs;
    using zqhw::ControllerKey;
    // The lambda runs only when a controller is wanted, and the object it creates belongs to the
    // caller.
    Add(ControllerKey::kLegacyModel, 1, "CZQCCDQ52Ctrlr",
        [](const ControllerArgs& a) { return new CZQCCDQ52Ctrlr(a.comm); });
    Add(ControllerKey::kLegacyModel, 2, "CZQCCDQ57Ctrlr",
        [](const ControllerArgs& a) { return new CZQCCDQ57Ctrlr(a.comm); });
    Add(ControllerKey::kLegacyModel, 8, "CZQIGACtrlr",
        [](const ControllerArgs& a) { return new CZQIGACtrlr(a.comm); });
    // The final true sets presenceTest, which the other entries leave at false.
    Add(
        ControllerKey::kControllerType, 8, "CZQJetiCtrlr",
        [](const ControllerArgs& a) { return new CZQJetiCtrlr(a.comm); }, true);
}
