// The board driver over libusb-1.0: device n of a prefix is the n-th board of the configured
// vendor id in bus order.
#include <libusb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qor/io/usb.h"
#include "qor/os/number_parser.h"

namespace qor::io::usb {

namespace {

// Applies to each libusb transfer separately, so a download sent in several blocks may take longer
// in total.
constexpr unsigned kTransferTimeoutMs = 5000;

QOR_NUMBER_PARSER_BEGIN
uint16_t VendorIdSetting() {
    // The setting is read as hexadecimal, with or without a leading 0x, and an unset or empty
    // variable selects the default. Open calls this each time, so a change applies to the next
    // open.
    const char* env = std::getenv("QOR_USB_VENDOR_ID");
    if (env && *env) return static_cast<uint16_t>(std::strtoul(env, nullptr, 16));
    return 0x0547;
}
QOR_NUMBER_PARSER_END

class LibusbDevice : public Device {
public:
    // Takes over the handle, which the destructor closes. The order of endpoints decides which
    // pipe number reaches which endpoint.
    LibusbDevice(libusb_device_handle* h, std::vector<uint8_t> endpoints)
        : h_(h), endpoints_(std::move(endpoints)) {}
    ~LibusbDevice() override {
        // The interface has to be released while the handle is still open. The device must also be
        // destroyed before its driver, whose destructor shuts down the libusb context.
        libusb_release_interface(h_, 0);
        libusb_close(h_);
    }

    bool Ioctl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned) override {
        uint32_t dummy = 0;
        if (!returned) returned = &dummy;
        *returned = 0;
        auto* o = static_cast<uint8_t*>(out);
        auto put = [&](const uint8_t* d, size_t n) {
            n = std::min<size_t>(n, outSize);
            if (n && !o) return false;
            if (n) std::memcpy(o, d, n);
            *returned = static_cast<uint32_t>(n);
            return true;
        };
        switch (code) {
        case kIoctlGetDeviceDescriptor: {
            uint8_t d[18];
            // A descriptor shorter than its full 18 bytes counts as a failure, while a small
            // caller buffer merely truncates the result.
            int r = libusb_get_descriptor(h_, LIBUSB_DT_DEVICE, 0, d, sizeof d);
            return r >= 18 && put(d, 18);
        }
        case kIoctlGetConfigurationDescriptor: {
            // At least 9 bytes, the size of the configuration header, are requested even when the
            // caller has less room. A caller with 4 bytes gets the first 4, cut by put.
            std::vector<uint8_t> d(std::max<uint32_t>(outSize, 9));
            int r = libusb_get_descriptor(h_, LIBUSB_DT_CONFIG, 0, d.data(), static_cast<int>(d.size()));
            return r > 0 && put(d.data(), static_cast<size_t>(r));
        }
        case kIoctlGetStringDescriptor: {
            // Byte 0 is the string index and bytes 2 and 3 are the language, low byte first. Byte
            // 1 is not used.
            if (!in || inSize < 4) return false;
            const auto* p = static_cast<const uint8_t*>(in);
            uint16_t lang = static_cast<uint16_t>(p[2] | (p[3] << 8));
            uint8_t d[255];
            int r = libusb_get_string_descriptor(h_, p[0], lang, d, sizeof d);
            if (r <= 0) { // the board may not know that language: take its first one
                uint8_t langs[255];
                int n = libusb_get_string_descriptor(h_, 0, 0, langs, sizeof langs);
                // The language list starts with two header bytes, so its first entry is complete
                // only when at least 4 bytes came back.
                if (n >= 4)
                    r = libusb_get_string_descriptor(h_, p[0], langs[2] | (langs[3] << 8), d, sizeof d);
            }
            return r > 0 && put(d, static_cast<size_t>(r));
        }
        case kIoctlVendorOrClassRequest: {
            if (!in || inSize < sizeof(VendorRequestBlock)) return false;
            VendorRequestBlock b;
            std::memcpy(&b, in, sizeof b);
            // Builds the USB request type byte: direction in bit 7, type in bits 5 and 6,
            // recipient in the low five bits. A read with type 2 and recipient 0 gives 0x80 | 0x40
            // = 0xC0.
            uint8_t type = static_cast<uint8_t>((b.direction ? 0x80 : 0x00) | ((b.requestType & 3) << 5) |
                                                (b.recipient & 0x1F));
            // The length field of a control transfer has 16 bits, so a larger buffer is served
            // only up to 65535 bytes; the returned count tells the caller how many were moved.
            uint16_t len = static_cast<uint16_t>(std::min<uint32_t>(outSize, 0xFFFF));
            int r =
                libusb_control_transfer(h_, type, b.request, b.value, b.index, o, len, kTransferTimeoutMs);
            if (r < 0) return false;
            *returned = static_cast<uint32_t>(r);
            return true;
        }
        case kIoctlBulkRead: {
            if (!in || inSize < 4 || !o) return false;
            uint32_t pipe = 0;
            std::memcpy(&pipe, in, 4);
            // The pipe number is an index into the endpoint list, not an endpoint address.
            if (pipe >= endpoints_.size()) return false;
            int got = 0;
            int r = libusb_bulk_transfer(h_, endpoints_[pipe], o, static_cast<int>(outSize), &got,
                                         kTransferTimeoutMs);
            // Data that arrived before an error or time-out is delivered as a success with the
            // shorter count. The call fails only when an error came with no data at all.
            if (r != 0 && got == 0) return false;
            *returned = static_cast<uint32_t>(got);
            return true;
        }
        case kIoctlAnchorDownload: {
            if (!in || inSize < 2) return false;
            const auto* p = static_cast<const uint8_t*>(in);
            uint16_t addr = static_cast<uint16_t>(p[0] | (p[1] << 8));
            uint32_t done = 0;
            while (done < outSize) { // the 8051 loader takes at most 4 KiB per request
                // 10000 bytes go out as 4096, 4096 and 1808, each block addressed at the start
                // address plus what was already sent.
                uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(outSize - done, 4096));
                int r = libusb_control_transfer(h_, 0x40, 0xA0, static_cast<uint16_t>(addr + done), 0,
                                                o + done, n, kTransferTimeoutMs);
                // Blocks sent before a failure stay on the board, while the returned count remains
                // 0.
                if (r < 0) return false;
                done += n;
            }
            *returned = done;
            return true;
        }
        case kIoctlGetPipeInfo: {
            // The answer lists at most 14 endpoints, but a bulk read accepts any index in
            // endpoints_.
            std::vector<uint8_t> d(16 + 20 * std::min<size_t>(endpoints_.size(), 14), 0);
            d[12] = static_cast<uint8_t>(std::min<size_t>(endpoints_.size(), 14));
            for (size_t i = 0; i < endpoints_.size() && i < 14; ++i)
                d[16 + 20 * i + 2] = endpoints_[i];
            return put(d.data(), d.size());
        }
        case kIoctlGetCurrentFrameNumber: {
            // Answered without asking the board, so the value does not advance between calls.
            const uint8_t d[4] = {0, 0, 0, 0};
            return put(d, 4);
        }
        case kIoctlGetDriverVersion: {
            const uint8_t d[6] = {1, 0, 2, 0, 0, 0};
            return put(d, 6);
        }
        default:
            return false;
        }
    }

private:
    libusb_device_handle* h_;
    std::vector<uint8_t> endpoints_;
};

class LibusbDriver : public Driver {
public:
    // A failed initialisation is only remembered: Open then returns null, and the destructor skips
    // libusb_exit for a context that was not created.
    LibusbDriver() { ok_ = libusb_init(&ctx_) == 0; }
    ~LibusbDriver() override {
        if (ok_) libusb_exit(ctx_);
    }

    QOR_NUMBER_PARSER_BEGIN
    std::unique_ptr<Device> Open(const std::string& name) override {
        if (!ok_) return nullptr;
        // The number at the end of the name selects the board.
        size_t i = name.size();
        // Walks back over the trailing digits: a name ending in "-12" selects board 12, counted
        // from 0. A name without a number at its end is refused.
        while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')
            --i;
        if (i == name.size()) return nullptr;
        int wanted = std::atoi(name.c_str() + i);
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &list);
        if (n < 0) return nullptr;
        uint16_t vid = VendorIdSetting();
        int seen = 0;
        std::unique_ptr<Device> result;
        for (ssize_t k = 0; k < n && !result; ++k) {
            libusb_device_descriptor dd{};
            if (libusb_get_device_descriptor(list[k], &dd) != 0 || dd.idVendor != vid) continue;
            // Only boards of the configured vendor reach this count. For number 1 the first match
            // is passed over at 0 and the second is opened.
            if (seen++ != wanted) continue;
            libusb_device_handle* h = nullptr;
            // The number stands for one particular board, so a failed open ends the search instead
            // of trying the next one.
            if (libusb_open(list[k], &h) != 0) break;
            libusb_claim_interface(h, 0);
            std::vector<uint8_t> eps;
            libusb_config_descriptor* cfg = nullptr;
            // Pipe numbers follow the endpoint order of interface 0, first alternate setting.
            // Without a readable configuration the list stays empty and each bulk read is refused.
            if (libusb_get_active_config_descriptor(list[k], &cfg) == 0 && cfg) {
                if (cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0) {
                    const libusb_interface_descriptor& id = cfg->interface[0].altsetting[0];
                    for (int e = 0; e < id.bNumEndpoints; ++e)
                        eps.push_back(id.endpoint[e].bEndpointAddress);
                }
                libusb_free_config_descriptor(cfg);
            }
            result = std::make_unique<LibusbDevice>(h, std::move(eps));
        }
        // Also drops the list's references to the devices; an opened handle holds its own, so the
        // result stays usable.
        libusb_free_device_list(list, 1);
        return result;
    }
    QOR_NUMBER_PARSER_END

private:
    libusb_context* ctx_ = nullptr;
    bool ok_ = false;
};

} // namespace

// Returns a driver even when libusb could not start, so CurrentDriver can dereference the result.
std::unique_ptr<Driver> MakeLibusbDriver() {
    return std::make_unique<LibusbDriver>();
}

} // namespace qor::io::usb
