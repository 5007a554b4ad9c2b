// The spectrometer controller classes in the controller factory's class table.
#include "zqhw/controller_registry.h"
#include "zqspectro/tesselin.h"

namespace {
template <class T> zqhw::ControllerClass Legacy(long model, const char* name) {
    zqhw::ControllerClass c;
    c.key = zqhw::ControllerKey::kLegacyModel;
    c.value = model;
    c.name = name;
    c.make = [](const zqhw::ControllerArgs& a) -> CZQControllerBase* { return new T(a.comm); };
    return c;
}
} // namespace

ZQHW_REGISTER_CONTROLLERS(spectro) {
    zqhw::AddControllerClass(Legacy<CZQTesselinCtrlr>(3, "CZQTesselinCtrlr"));
}
