// USB instrument boards behind the board driver's control codes. A driver (libusb-1.0 for real
// boards, or the in-process simulator) offers devices named "<prefix><n>", n from 0 to 31, and
// answers the control codes below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qor::io::usb {

// Driver control codes.
inline constexpr uint32_t kIoctlGetPipeInfo = 0x222000;
inline constexpr uint32_t kIoctlGetDeviceDescriptor = 0x222004;
inline constexpr uint32_t kIoctlGetConfigurationDescriptor = 0x222008;
inline constexpr uint32_t kIoctlGetStringDescriptor = 0x222044;
inline constexpr uint32_t kIoctlBulkRead = 0x22204E;
inline constexpr uint32_t kIoctlGetCurrentFrameNumber = 0x222054;
inline constexpr uint32_t kIoctlVendorOrClassRequest = 0x222059;
inline constexpr uint32_t kIoctlAnchorDownload = 0x22206D;
inline constexpr uint32_t kIoctlGetDriverVersion = 0x222074;
// True for the codes above: the only ones a link passes on to a driver.
bool IsDriverCode(uint32_t code);

// Codes of the link itself, never sent to a driver.
inline constexpr uint32_t kLinkIoctlPassThrough = 0x223FC0;
inline constexpr uint32_t kLinkIoctlSelectProduct = 0x223FC4;
inline constexpr uint32_t kLinkIoctlRelease = 0x223FC8;

inline constexpr int kMaxDevices = 32;
inline constexpr const char* kDefaultPrefix = "zqezu-";

#pragma pack(push, 1)
// Input of kIoctlVendorOrClassRequest (10 bytes, little-endian).
struct VendorRequestBlock {
    uint8_t direction;   // 0 host to device, 1 device to host
    uint8_t requestType; // 2 vendor
    uint8_t recipient;   // 0 device
    uint8_t reserved;
    uint8_t request;
    uint8_t unused;
    uint16_t value;
    uint16_t index;
};
#pragma pack(pop)
static_assert(sizeof(VendorRequestBlock) == 10);

// Input of kLinkIoctlPassThrough: one driver call with its buffers. Native pointers and sizes,
// so the block is safe on 64-bit; every user takes this type, never raw offsets.
struct IoctlPassThroughBlock {
    uint32_t code = 0;
    const void* in = nullptr;
    uint32_t inSize = 0;
    void* out = nullptr;
    uint32_t outSize = 0;
    uint32_t bytesReturned = 0; // written by the link
};

// One opened driver device.
// Owned by the link that opened it; only the thread that holds that link calls it.
class Device {
public:
    virtual ~Device() = default;
    // One driver call. Returns false when the device refused or failed it. `returned` receives
    // the number of output bytes (data stage bytes for a host-to-device request).
    virtual bool Ioctl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t* returned) = 0;
};

// Any thread: each Open hands its caller a Device of its own (the simulator locks; libusb is safe).
class Driver {
public:
    virtual ~Driver() = default;
    // Opens the device named `name` ("zqezu-0"), or null when there is none.
    virtual std::unique_ptr<Device> Open(const std::string& name) = 0;
};

// The process's driver: the simulator when one was installed with SetDriver, else the
// libusb-1.0 driver for boards of vendor id QOR_USB_VENDOR_ID (hexadecimal, default 0547).
Driver& CurrentDriver();
// Installs a driver for the process (null restores the default).
void SetDriver(std::shared_ptr<Driver> driver);

// ---- Simulated driver -------------------------------------------------------------------

// A simulated board: a device descriptor, string descriptors and a handler for vendor
// requests, bulk reads and anchor downloads. Register it under a device name.
struct SimBoard {
    uint16_t vendorId = 0x0547;
    uint16_t productId = 0;
    std::u16string serialNumber; // empty: iSerialNumber 0
    std::u16string product = u"Sim Board";
    std::u16string manufacturer = u"Sim";
    // Vendor request: for direction 1 fill `data` (its size is the requested length; resize to
    // what the board answers); for direction 0 `data` holds the bytes sent. Return false to stall.
    std::function<bool(const VendorRequestBlock&, std::vector<uint8_t>& data)> vendorRequest;
    // Bulk read from pipe `pipe` of up to `max` bytes; false to fail.
    std::function<bool(uint32_t pipe, size_t max, std::vector<uint8_t>& data)> bulkRead;
    // Anchor download at `address`.
    std::function<bool(uint16_t address, const uint8_t* data, size_t size)> anchorDownload;
    // Endpoint addresses of the pipes the pipe information lists, in order.
    std::vector<uint8_t> pipeEndpoints = {0x01, 0x81, 0x82};
    // When set, every call fails (the board was unplugged).
    bool unplugged = false;
    // What the driver's version call answers: major, minor, build.
    uint16_t driverVersion[3] = {1, 2, 0};

    // A fault of the board's transfers (vendor requests and bulk reads), striking after
    // `faultAfter` more transfers have been answered normally:
    //  kStall    the transfer fails (a stalled endpoint);
    //  kShort    a device-to-host transfer returns only `shortBytes` bytes (half when 0);
    //  kGarbage  a device-to-host transfer returns bytes of a fixed noise pattern instead;
    //  kLate     the answer comes `lateMs` later on the process clock; a board later than the
    //            driver's time-out `timeoutMs` fails the transfer instead;
    //  kUnplug   the board is unplugged in the middle of the transfer (half of a bulk read is
    //            lost, the call fails, every later call fails).
    enum class Fault { kNone, kStall, kShort, kGarbage, kLate, kUnplug };
    Fault fault = Fault::kNone;
    uint32_t faultAfter = 0;
    size_t shortBytes = 0;
    uint32_t lateMs = 0;
    uint32_t timeoutMs = 5000;
};

// One transfer the simulated driver saw, in call order.
struct SimTransfer {
    enum class Kind { kVendor, kBulkRead, kAnchorDownload };
    std::string device; // "zqezu-0"
    Kind kind = Kind::kVendor;
    VendorRequestBlock block{}; // kVendor
    uint32_t length = 0;        // data stage / bulk length asked for
    uint32_t pipe = 0;          // kBulkRead
    uint16_t address = 0;       // kAnchorDownload
    std::vector<uint8_t> data;  // host-to-device data (vendor OUT, anchor download)
    bool ok = false;            // the call succeeded
};

// Tests: set up by the test's thread before the links use it; links call it from any thread.
class SimDriver : public Driver {
public:
    // Adds or replaces the board of a device name; returns it for later changes.
    std::shared_ptr<SimBoard> Add(const std::string& name, SimBoard board);
    void Remove(const std::string& name);
    std::unique_ptr<Device> Open(const std::string& name) override;
    // Number of driver calls made so far (all devices).
    size_t CallCount() const;
    // Every vendor request, bulk read and anchor download so far (all devices), and a reset.
    std::vector<SimTransfer> Transfers() const;
    void ClearTransfers();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<SimBoard>>> boards_;
    size_t calls_ = 0;
    std::vector<SimTransfer> transfers_;
    friend class SimDevice;
};

// ---- Helpers for descriptors --------------------------------------------------------------

// The string of a USB string descriptor (byte 0 length, byte 1 type, UTF-16LE text), bounded
// by the descriptor length and the buffer size, up to the first zero.
std::u16string StringFromDescriptor(const uint8_t* data, size_t size);

} // namespace qor::io::usb
