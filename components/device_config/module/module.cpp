// ZQDeviceConfig: the in-process server of the device configuration wizard.
#include <zq/zqdeviceconfig.h>

#include "zqdc/devconfig_com.h"

namespace {

void InitModule(qor::com::ComModule& m) {
    m.SetName("ZQDeviceConfig");
    m.SetTypeLib({LIBID_ZQDEVICECONFIGLib, 1, 0, "ZQDeviceConfig 1.0 Type Library"});
    zqdc::RegisterDevConfigClass(m);
}

} // namespace

QOR_COM_MODULE(InitModule)
