// Support of the USB camera tests: a link object on a simulated board and the transfers the
// board saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qor/io/usb.h"
#include "qor/sim/sim.h"
#include "relaycom/relaycom_typelib.h"

namespace usbcam {

// A Relaycom link object opened on the simulated board of a product id.
CComPtr<IICommunications> OpenLink(uint16_t productId);

// The vendor requests of a transfer record, by request code (all when 0).
std::vector<qor::io::usb::SimTransfer> Vendor(const std::vector<qor::io::usb::SimTransfer>& all,
                                              uint8_t request = 0);

// Runs /usr/bin/python3 on `script` with arguments and returns what it printed; false (and a
// skip or failure, as the CI variable says) when it is missing or fails.
bool RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out);

} // namespace usbcam
