/*
 * Loads 8051 programs into a USB board, either a built-in image or an Intel HEX file, and also
 * reads and writes the board's RAM, EEPROM and I2C bus. Attach must come first, since it supplies
 * the link that carries the requests and fills the table used for checksums. Higher-level calls
 * narrow down to DeviceIoctl, which wraps a USB control call in a block and hands it to the link.
 * A download writes the addresses above 0x1FFF first, then holds the processor in reset, writes
 * the low addresses and lets it run again. The image downloaded last is remembered for the whole
 * process, not per loader object.
 */
#include "zqhw/usb_firmware_loader.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "qor/io/usb.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "zqhw/controller_comm.h"
#include "zqhw/zqhardware_typelib.h"

namespace usb = qor::io::usb;

namespace {

// Address that the reset methods write to: 1 stops the processor, 0 lets it run.
constexpr uint16_t kCpuControl = 0xE600;
// Highest start address written through the anchor download call. Blocks that start above it go
// out as vendor requests, before the processor is stopped.
constexpr uint32_t kAnchorLimit = 0x1FFF;

// The image downloaded last in this process; a second download of it is skipped unless forced.
std::atomic<const HexImageRecord*> g_lastImage{nullptr};

// A synthetic image of the stated shape: `records` data records holding `bytes` bytes in
// ascending addresses from 0 to `last`, the bytes a fixed pseudo-random sequence, then the end
// record.
std::vector<HexImageRecord> MakeImage(int records, int bytes, int last, uint32_t seed) {
    std::vector<HexImageRecord> image;
    image.reserve(records + 1);
    // Spreads the bytes evenly. For 3449 bytes in 289 records, base is 11 and longer is 270, so
    // the first 270 records hold 12 bytes and the other 19 hold 11.
    const int base = bytes / records, longer = bytes % records;
    // Addresses to leave unused so that the data ends exactly at last. With last 0x0DEA (3562) and
    // 3449 bytes there are 114 gaps, one after each of the first 114 records. There must be fewer
    // gaps than records, or the image ends too early.
    int gaps = (last + 1) - bytes;
    uint32_t x = seed;
    int address = 0;
    for (int r = 0; r < records; ++r) {
        HexImageRecord rec{};
        rec.length = static_cast<uint8_t>(base + (r < longer ? 1 : 0));
        rec.address = static_cast<uint16_t>(address);
        rec.type = 0;
        for (int i = 0; i < rec.length; ++i) {
            // Unsigned arithmetic wraps at 32 bits, so a given seed yields the same bytes in every
            // run.
            x = x * 1103515245u + 12345u;
            rec.data[i] = static_cast<uint8_t>(x >> 16);
        }
        address += rec.length;
        if (gaps > 0 && r + 1 < records) {
            ++address;
            --gaps;
        }
        image.push_back(rec);
    }
    HexImageRecord end{};
    // The download loops run until a record whose type is not 0, so this end record is what stops
    // them.
    end.type = 1;
    image.push_back(end);
    return image;
}

// Reads two hex digits at pos, so "1F" gives 1 * 16 + 15 = 31. Returns false and leaves the output
// alone when the digits run past len or one of them is not a hex digit.
bool HexByte(const char* line, size_t len, size_t pos, unsigned* out) {
    if (pos + 2 > len) return false;
    unsigned v = 0;
    for (size_t i = 0; i < 2; ++i) {
        const int d = HexDigitValue(line[pos + i]);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *out = v;
    return true;
}

} // namespace

CZQUSBFirmwareLoader::CZQUSBFirmwareLoader() = default;

CZQUSBFirmwareLoader::~CZQUSBFirmwareLoader() {
    if (m_link) m_link->Release();
}

void CZQUSBFirmwareLoader::Attach(CZQControllerComm& comm) {
    Attach(comm.GetCommunications());
}

void CZQUSBFirmwareLoader::Attach(IICommunications* link) {
    // The new link is referenced before the old one is released, so attaching the same link again
    // cannot destroy it in between. A null link simply detaches.
    if (link) link->AddRef();
    if (m_link) m_link->Release();
    m_link = link;
    // Builds the table for a 16-bit CRC with polynomial 0x1021, high bit first. Entry 1 starts as
    // 0x0100, reaches 0x8000 after seven shifts, and the eighth shift drops the top bit and leaves
    // 0x1021.
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        m_crcTable[i] = c;
    }
}

// Sends one USB control call through the link. The block carries pointers to the caller's buffers,
// and the read flag picks which link method takes it. The byte count is copied out of the block
// even when the call fails.
HRESULT CZQUSBFirmwareLoader::DeviceIoctl(uint32_t code, const void* in, uint32_t inSize, void* buffer,
                                          uint32_t length, unsigned long* transferred, bool read) {
    if (!m_link) return E_POINTER;
    usb::IoctlPassThroughBlock block;
    block.code = code;
    block.in = in;
    block.inSize = inSize;
    block.out = buffer;
    block.outSize = buffer ? length : 0;
    auto* raw = reinterpret_cast<BYTE*>(&block);
    const HRESULT hr = read ? m_link->ReadDevice(LINK_IOCTL_PASSTHROUGH, raw, sizeof block, nullptr, 0)
                            : m_link->WriteDevice(LINK_IOCTL_PASSTHROUGH, raw, sizeof block, nullptr, 0);
    if (transferred) *transferred = block.bytesReturned;
    return hr;
}

// Direction 1 reads from the board and 0 writes to it. The setup fields travel as the input of the
// call, while the payload uses the output buffer in both directions. Type 2 with recipient 0 is a
// vendor request addressed to the device.
HRESULT CZQUSBFirmwareLoader::VendorRequestEx(uint8_t direction, uint8_t request, uint16_t value,
                                              uint16_t index, void* buffer, uint32_t length,
                                              unsigned long* transferred) {
    usb::VendorRequestBlock vr{};
    vr.direction = direction;
    vr.requestType = 2;
    vr.recipient = 0;
    vr.request = request;
    vr.value = value;
    vr.index = index;
    return DeviceIoctl(usb::kIoctlVendorOrClassRequest, &vr, sizeof vr, buffer, length, transferred,
                       direction == 1);
}

HRESULT CZQUSBFirmwareLoader::VendorRequest(uint8_t direction, uint8_t request, uint16_t value,
                                            uint16_t index, void* buffer, uint32_t length) {
    return VendorRequestEx(direction, request, value, index, buffer, length, nullptr);
}

// Stops the processor until Release8051Reset is called, so the low memory it runs from can be
// replaced.
HRESULT CZQUSBFirmwareLoader::Hold8051Reset() {
    uint8_t one = 1;
    return VendorRequest(0, 0xA0, kCpuControl, 0, &one, 1);
}

HRESULT CZQUSBFirmwareLoader::Release8051Reset() {
    uint8_t zero = 0;
    return VendorRequest(0, 0xA0, kCpuControl, 0, &zero, 1);
}

// Just the value 1 for external selects request 0xA3; any other value selects 0xBE.
HRESULT CZQUSBFirmwareLoader::ReadRam(uint16_t address, uint16_t length, void* buffer, int external) {
    return VendorRequest(1, external == 1 ? 0xA3 : 0xBE, address, 0, buffer, length);
}

HRESULT CZQUSBFirmwareLoader::WriteRam(uint16_t address, uint16_t length, const void* buffer, int external) {
    // The cast is needed because reads and writes share one buffer parameter. With direction 0 the
    // buffer is the data source.
    return VendorRequest(0, external == 1 ? 0xA3 : 0xBE, address, 0, const_cast<void*>(buffer), length);
}

HRESULT CZQUSBFirmwareLoader::ReadEEPROM(uint16_t address, uint16_t length, void* buffer) {
    return VendorRequest(1, 0xA2, address, 0, buffer, length);
}

// Writes a 16-byte block directly below the image: a marker, then the length in bytes 8 and 9 and
// the CRC in bytes 10 and 11, high byte first. For an image at 0x0100 the block starts at 0x00F0.
// The image address must be at least 16, and the length must fit in 16 bits.
HRESULT CZQUSBFirmwareLoader::WriteImageTrailer(uint16_t imageAddress, size_t imageLength, uint16_t crc) {
    const uint8_t trailer[16] = {0xDE,
                                 0xAD,
                                 0xBE,
                                 0xEF,
                                 0,
                                 0,
                                 0,
                                 0,
                                 static_cast<uint8_t>(imageLength >> 8),
                                 static_cast<uint8_t>(imageLength),
                                 static_cast<uint8_t>(crc >> 8),
                                 static_cast<uint8_t>(crc),
                                 0,
                                 0,
                                 0,
                                 0};
    return WriteEEPROM(static_cast<uint16_t>(imageAddress - 16), 16, trailer);
}

HRESULT CZQUSBFirmwareLoader::WriteEEPROM(uint16_t address, uint16_t length, const void* buffer) {
    return VendorRequest(0, 0xA2, address, 0, const_cast<void*>(buffer), length);
}

HRESULT CZQUSBFirmwareLoader::I2CWrite(uint16_t value, const void* buffer, uint8_t length) {
    return VendorRequest(0, 0xB2, value, 0xC9, const_cast<void*>(buffer), length);
}

HRESULT CZQUSBFirmwareLoader::I2CRead(uint16_t value, void* buffer, uint8_t length) {
    return VendorRequest(1, 0xB2, value, 0xC8, buffer, length);
}

// Picks the route from the start address alone. Above 0x1FFF the block goes out as vendor request
// 0xA3; otherwise the download call gets the address as two bytes, low byte first, so 0x0DEA
// becomes EA 0D. Addresses beyond 16 bits are refused.
HRESULT CZQUSBFirmwareLoader::WriteMemory(uint32_t address, const uint8_t* data, uint32_t length) {
    if (address > 0xFFFF) return E_INVALIDARG;
    if (address > kAnchorLimit)
        return VendorRequest(0, 0xA3, static_cast<uint16_t>(address), 0, const_cast<uint8_t*>(data), length);
    const uint8_t where[2] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
    return DeviceIoctl(usb::kIoctlAnchorDownload, where, 2, const_cast<uint8_t*>(data), length, nullptr);
}

// Lets go of the device, waits ms milliseconds, then has the link select the device with the given
// product ID, sent low byte first. The result is that of the selection; the outcome of the release
// is not reported.
HRESULT CZQUSBFirmwareLoader::ReopenDevice(uint16_t productId, uint32_t ms) {
    if (!m_link) return E_POINTER;
    HRESULT hr = m_link->WriteDevice(LINK_IOCTL_RELEASE, nullptr, 0, nullptr, 0);
    qor::os::Sleep(ms);
    uint8_t pid[2] = {static_cast<uint8_t>(productId), static_cast<uint8_t>(productId >> 8)};
    hr = m_link->WriteDevice(LINK_IOCTL_SELECT_PRODUCT, pid, 2, nullptr, 0);
    return hr;
}

// Returns 1 when the image was downloaded or skipped as already present, and a negative error code
// otherwise. The three-second wait comes before any check, so a skipped download takes that long
// too.
long CZQUSBFirmwareLoader::DownloadImage(const HexImageRecord* image, int restart, int force) {
    qor::os::Sleep(3000);
    if (!image) return E_POINTER;
    // Images are compared by address, not by content. This works because the built-in images stay
    // at a fixed address for the life of the process.
    if (image == g_lastImage.load() && force != 1) return 1;
    g_lastImage = image;
    HRESULT hr = S_OK;
    // High addresses are written while the processor still runs; the low ones wait until it is
    // held, as the running program may lie there.
    for (const HexImageRecord* r = image; r->type == 0; ++r)
        if (r->address > kAnchorLimit && FAILED(hr = WriteMemory(r->address, r->data, r->length))) break;
    if (SUCCEEDED(hr) && restart == 1) {
        uint8_t buf[2] = {0xFF, 0xFF};
        // The two bytes read back are not looked at; just the success of the request counts.
        hr = VendorRequest(1, 0xBD, 0, 1, buf, 2);
    }
    if (SUCCEEDED(hr)) hr = Hold8051Reset();
    if (SUCCEEDED(hr))
        for (const HexImageRecord* r = image; r->type == 0; ++r)
            if (r->address <= kAnchorLimit && FAILED(hr = WriteMemory(r->address, r->data, r->length))) break;
    if (SUCCEEDED(hr)) hr = Release8051Reset();
    if (FAILED(hr)) {
        // A broken download is not the board's image: the next one must run in full.
        g_lastImage = nullptr;
        return hr;
    }
    return 1;
}

// With reopen set to 1 the result is that of reopening the device. Any other value is itself
// returned, so 0 reads as S_OK.
HRESULT CZQUSBFirmwareLoader::DownloadBootImage(uint32_t ms, long reopen) {
    const long r = DownloadImage(ImageA(), 0, 0);
    if (r < 0) return r;
    return reopen == 1 ? ReopenDevice(kLoaderProductId, ms) : reopen;
}

HRESULT CZQUSBFirmwareLoader::DownloadBootImage2(uint32_t ms, long reopen) {
    const long r = DownloadImage(ImageB(), 0, 0);
    if (r < 0) return r;
    return reopen == 1 ? ReopenDevice(kLoaderProductId, ms) : reopen;
}

HRESULT CZQUSBFirmwareLoader::DownloadLoaderImage(uint32_t ms, long reopen) {
    // The last argument forces the download, so this image is written even if it was also the
    // previous one. DownloadHexFile relies on that to have the loader image on the board.
    const long r = DownloadImage(ImageC(), 0, 1);
    if (r < 0) return r;
    return reopen == 1 ? ReopenDevice(kLoaderProductId, ms) : reopen;
}

// Returns 0 without touching the board if the name does not contain ".hex" in lower case. A file
// that cannot be opened gives Windows error 2 (file not found), and one that does not parse gives
// 13 (invalid data).
HRESULT CZQUSBFirmwareLoader::DownloadHexFile(const std::string& fileName) {
    if (fileName.find(".hex") == std::string::npos) return 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(qor::os::FindPath(fileName).c_str(), "rb"),
                                               &std::fclose);
    if (!file) return HRESULT_FROM_WIN32(2);
    // The segments point into image, so it must stay alive and keep its size until the last write.
    std::vector<uint8_t> image;
    std::vector<HexSegment> segments;
    // The whole file is checked before anything goes to the board.
    if (ParseHexFile(file.get(), image, segments, false) < 0) return HRESULT_FROM_WIN32(13);
    file.reset();
    HRESULT hr = DownloadLoaderImage(200, 1);
    if (FAILED(hr)) return hr;
    // From here on the board holds the file's program, not the loader image: the next download of
    // that image must run again rather than be skipped as already there.
    g_lastImage = nullptr;
    hr = S_OK;
    // The loader image ends at 0x11A6, so the low segments may overwrite it. High segments are
    // therefore sent first, while it is still intact, and low ones once the processor is held.
    for (const HexSegment& s : segments)
        if (s.address > kAnchorLimit && FAILED(hr = WriteMemory(s.address, s.data, s.length))) return hr;
    if (FAILED(hr = Hold8051Reset())) return hr;
    for (const HexSegment& s : segments)
        if (s.address <= kAnchorLimit && FAILED(hr = WriteMemory(s.address, s.data, s.length))) return hr;
    const HRESULT released = Release8051Reset();
    return FAILED(released) ? released : hr;
}

// Reads Intel HEX text into a 64 KB image and lists the filled ranges. Returns the number of data
// bytes, or -1 for a malformed line, a bad checksum, data past the end, too many segments or a
// missing end record. After a failure both outputs may hold part of the file.
long CZQUSBFirmwareLoader::ParseHexFile(FILE* file, std::vector<uint8_t>& image,
                                        std::vector<HexSegment>& segments, bool spaced) {
    image.assign(0x10000, 0);
    segments.clear();
    if (!file) return -1;
    long total = 0;
    char line[260];
    while (std::fgets(line, sizeof line, file)) {
        size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            --len;
        if (len == 0 || line[0] != ':') return -1;
        const bool blanks = spaced || (len > 1 && line[1] == ' ');
        // Columns for ":CCAAAATTDD" or, with blanks, ": CC AAAA TT DD". In the second form the
        // data starts at column 13 and each byte takes three columns instead of two.
        const size_t pCount = blanks ? 2 : 1, pAddr = blanks ? 5 : 3, pType = blanks ? 10 : 7,
                     pData = blanks ? 13 : 9, step = blanks ? 3 : 2;
        unsigned count = 0, hi = 0, lo = 0, type = 0;
        if (!HexByte(line, len, pCount, &count) || !HexByte(line, len, pAddr, &hi) ||
            !HexByte(line, len, pAddr + 2, &lo) || !HexByte(line, len, pType, &type))
            return -1;
        const uint32_t address = hi << 8 | lo;
        unsigned sum = count + hi + lo + type;
        uint8_t data[256];
        for (unsigned i = 0; i < count; ++i) {
            unsigned b = 0;
            if (!HexByte(line, len, pData + step * i, &b)) return -1;
            data[i] = static_cast<uint8_t>(b);
            sum += b;
        }
        unsigned check = 0;
        // All bytes of a record, checksum included, must add up to 0 modulo 256. For
        // ":0300300002337A1E" the sum is 0xE2, and adding 0x1E gives 0x100.
        if (!HexByte(line, len, pData + step * count, &check) || ((sum + check) & 0xFF) != 0) return -1;
        if (type == 1) return total;
        // Other record types must pass the checksum but contribute nothing, so addresses stay
        // within 16 bits.
        if (type != 0) continue;
        if (address + count > image.size()) return -1;
        std::memcpy(image.data() + address, data, count);
        total += count;
        // A record that starts where the last segment ends extends it, up to the size limit.
        // Sixteen bytes at 0x0100 followed by sixteen at 0x0110 become one segment of 32.
        if (!segments.empty() && segments.back().address + segments.back().length == address &&
            segments.back().length + count <= kMaxSegmentBytes) {
            segments.back().length += count;
        } else {
            if (segments.size() >= kMaxSegments) return -1;
            segments.push_back({address, count, image.data() + address});
        }
    }
    return -1; // no end record
}

// Returns how many devices carry the product ID, not the position of one. Numbers that cannot be
// opened are passed over.
long CZQUSBFirmwareLoader::FindDevice(uint16_t productId) {
    long found = 0;
    for (int n = 0; n < usb::kMaxDevices; ++n) {
        std::unique_ptr<usb::Device> dev = usb::CurrentDriver().Open(usb::kDefaultPrefix + std::to_string(n));
        if (!dev) continue;
        uint8_t dd[18] = {};
        uint32_t got = 0;
        // The product ID occupies bytes 10 and 11 of the USB device descriptor, low byte first, so
        // at least 12 bytes must have arrived.
        if (!dev->Ioctl(usb::kIoctlGetDeviceDescriptor, nullptr, 0, dd, sizeof dd, &got) || got < 12)
            continue;
        if (static_cast<uint16_t>(dd[10] | dd[11] << 8) == productId) ++found;
    }
    return found;
}

// Continues the CRC held in *crc, so data can be fed in pieces and the caller chooses the start
// value. From 0, the single byte 0x01 gives 0x1021. Attach must have filled the table first.
void CZQUSBFirmwareLoader::UpdateChecksum(const uint8_t* data, size_t length, uint16_t* crc) const {
    if (!crc || !data) return;
    uint16_t c = *crc;
    for (size_t i = 0; i < length; ++i)
        c = static_cast<uint16_t>((c << 8) ^ m_crcTable[((c >> 8) ^ data[i]) & 0xFF]);
    *crc = c;
}

const HexImageRecord* CZQUSBFirmwareLoader::ImageA() {
    // Built on first use and then kept, so the pointer stays valid and can identify the image in
    // DownloadImage.
    static const std::vector<HexImageRecord> image = MakeImage(289, 3449, 0x0DEA, 0xA);
    return image.data();
}

const HexImageRecord* CZQUSBFirmwareLoader::ImageB() {
    static const std::vector<HexImageRecord> image = MakeImage(314, 3838, 0x0F6F, 0xB);
    return image.data();
}

const HexImageRecord* CZQUSBFirmwareLoader::ImageC() {
    static const std::vector<HexImageRecord> image = MakeImage(357, 4405, 0x11A6, 0xC);
    return image.data();
}

// Makes the next download run in full, even for the image sent last.
void CZQUSBFirmwareLoader::ResetLastImage() {
    g_lastImage = nullptr;
}
