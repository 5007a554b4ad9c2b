// The spectrometer controller classes in the controller factory's class table.
#include "zqhw/controller_base.h"
#include "zqhw/controller_registry.h"
#include "zqhw/ids.h"
#include "zqspectro/holvane.h"
#include "zqspectro/lockin.h"
#include "zqspectro/rodwick.h"
#include "zqspectro/tesselin.h"
#include "zqspectro/wendar.h"
#include "zqspectro/zentor.h"

namespace {
// Builds an entry for a class that is chosen by model number and whose constructor needs only the
// connection. The lambda captures nothing and takes T from the template, so each instantiation has
// its own factory. T must derive from CZQControllerBase.
template <class T> zqhw::ControllerClass Legacy(long model, const char* name) {
    zqhw::ControllerClass c;
    c.key = zqhw::ControllerKey::kLegacyModel;
    c.value = model;
    c.name = name;
    // The object comes from a plain new, so ownership passes to whoever calls make.
    c.make = [](const zqhw::ControllerArgs& a) -> CZQControllerBase* { return new T(a.comm); };
    return c;
}
} // namespace

ZQHW_REGISTER_CONTROLLERS(spectro) {
    zqhw::AddControllerClass(Legacy<CZQTesselinCtrlr>(3, "CZQTesselinCtrlr"));
    // Controller type 1 asks for the variant that homes the XY stage.
    zqhw::ControllerClass rodwick;
    // Filled in by hand because Legacy can create just one class, while model 4 chooses between
    // two when the object is made.
    rodwick.key = zqhw::ControllerKey::kLegacyModel;
    rodwick.value = 4;
    rodwick.name = "CZQRodwickCtrlr";
    rodwick.make = [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
        // Both variants share one name and model number; a controllerTypeParam other than 1, such
        // as 0 or 2, gives CZQRodwickCtrlr.
        if (a.controllerTypeParam == 1) return new CZQRodwickAltCtrlr(a.comm);
        return new CZQRodwickCtrlr(a.comm);
    };
    zqhw::AddControllerClass(rodwick);
    zqhw::AddControllerClass(Legacy<CZQZentorCtrlr>(5, "CZQZentorCtrlr"));
    zqhw::AddControllerClass(Legacy<CZQHolvane2Ctrlr>(6, "CZQHolvane2Ctrlr"));
    zqhw::AddControllerClass(Legacy<CZQHolvaneCtrlr>(7, "CZQHolvaneCtrlr"));

    zqhw::ControllerClass encoder;
    // Keyed by controller type, so Legacy, which sets kLegacyModel, does not fit here.
    encoder.key = zqhw::ControllerKey::kControllerType;
    encoder.value = zqhw::kCtSerialEncoder;
    encoder.name = "CZQSerialEncoder";
    encoder.make = [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
        return new CZQSerialEncoder(a.comm);
    };
    zqhw::AddControllerClass(encoder);

    zqhw::ControllerClass wendar;
    wendar.key = zqhw::ControllerKey::kControllerType;
    wendar.value = zqhw::kCtWendar3;
    wendar.name = "CZQWendarCtrlr";
    wendar.make = [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
        return new CZQWendarCtrlr(a.comm);
    };
    wendar.presenceTest = true;
    wendar.absentTrace = "[%s]Unable to Detect Wendar III Controller";
    wendar.traceFunction = "CZQControllerInterface::ConnectToController";
    zqhw::AddControllerClass(wendar);

    // Lock-ins, tried in order with their presence tests: the SR830 class takes what the first
    // Stanford Research class hands on.
    auto lockin = [](long maker, const char* name, CZQControllerBase* (*make)(const zqhw::ControllerArgs&)) {
        zqhw::ControllerClass c;
        c.key = zqhw::ControllerKey::kLockinManufacturer;
        c.value = maker;
        c.name = name;
        // make is a plain function pointer, so the lambdas passed below must not capture anything.
        c.make = make;
        c.presenceTest = true;
        zqhw::AddControllerClass(c);
    };
    lockin(zqKMEG_AND_G, "CEGGLockin", [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
        // Lock-in classes also need the communication type, which Legacy would not pass on.
        return new CEGGLockin(a.comm, a.commType);
    });
    lockin(zqKMStanfordResearch, "CSRLockin", [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
        return new CSRLockin(a.comm, a.commType);
    });
    // Has the same maker value as CSRLockin, so it must stay after that entry to be tried second.
    lockin(zqKMStanfordResearch, "CSR830Lockin", [](const zqhw::ControllerArgs& a) -> CZQControllerBase* {
        return new CSR830Lockin(a.comm, a.commType);
    });
}
