// Without libusb-1.0 the driver finds no boards.
#include "qor/io/usb.h"

namespace qor::io::usb {
namespace {
class NoDriver : public Driver {
public:
    std::unique_ptr<Device> Open(const std::string&) override { return nullptr; }
};
} // namespace
std::unique_ptr<Driver> MakeLibusbDriver() {
    return std::make_unique<NoDriver>();
}
} // namespace qor::io::usb
