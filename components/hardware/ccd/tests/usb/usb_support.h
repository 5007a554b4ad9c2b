// Support of the USB camera tests: a link object on a simulated board and the transfers the
// board saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qor/io/usb.h"
#include "qor/sim/sim.h"
#include "relaycom/relaycom_typelib.h"
#include "zqhw/controller_interface.h"

namespace usbcam {

// A Relaycom link object opened on the simulated board of a product id.
CComPtr<IICommunications> OpenLink(uint16_t productId);

// A controller interface on the simulated board of a product id, with the controller made by
// `make` (registered for the test under USB controller type 9023), or by the class table for a
// controller type (0: by the product id).
class UsbController {
public:
    UsbController(uint16_t productId, std::function<CZQControllerBase*(const CZQControllerComm*)> make);
    UsbController(uint16_t productId, long controllerType);
    ~UsbController();
    HRESULT Run(long cmd, IZQParameterList* in = nullptr, IZQParameterList* out = nullptr);
    CZQControllerBase* Controller() const;
    CComPtr<IZQControllerInterface> itf;
    HRESULT connectResult = E_FAIL;

private:
    void Connect(uint16_t productId, long controllerType);
    bool registered_ = false;
};

// The vendor requests of a transfer record, by request code (all when 0).
std::vector<qor::io::usb::SimTransfer> Vendor(const std::vector<qor::io::usb::SimTransfer>& all,
                                              uint8_t request = 0);

// Runs /usr/bin/python3 on `script` with arguments and returns what it printed; false (and a
// skip or failure, as the CI variable says) when it is missing or fails.
bool RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out);

} // namespace usbcam
