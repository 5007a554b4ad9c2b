// ZQConfigBrowserComponent: the in-process server of the configuration browser.
#include <zq/zqconfigbrowser.h>

#include "zqcb/browser_com.h"

namespace {

void InitModule(qor::com::ComModule& m) {
    m.SetName("ZQConfigBrowserComponent");
    m.SetTypeLib({LIBID_ZQCONFIGBROWSERCOMPONENTLib, 1, 0, "ZQConfigBrowserComponent 1.0 Type Library"});
    zqcb::RegisterConfigBrowserClass(m);
}

} // namespace

QOR_COM_MODULE(InitModule)
