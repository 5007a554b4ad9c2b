/*
 * Runs a USB CCD camera through vendor requests for settings and bulk reads for images. Init
 * detects the chip, builds a full-frame area to match, then runs three state files and maps the
 * USB pipes, on which the image reads depend. For a result, SendCommandEx fills the raw buffer,
 * and PostCommandEx reorders it into the frame object and cuts the defined areas out of that.
 * Other settings work in the same two halves, with the reply word of the first decoded in the
 * second.
 */
#include "zqhw/ccd/oem_ccd.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "qor/io/usb.h"
#include "qor/os/clock.h"
#include "qor/os/number_parser.h"
#include "zqhw/controller_registry.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;
namespace usb = qor::io::usb;

namespace {

double OemDouble(const VARIANT& v);
} // namespace

// Gives null unless the object exposes 32-bit integers by reference. The memory belongs to the
// data object, so the pointer is good only while that object is held.
uint32_t* CZQOEMCCD::DataPointer(IZQDataProvider* d) {
    if (!d) return nullptr;
    CComVariant ptr;
    if (FAILED(d->GetDataPtr(&ptr)) || ptr.vt != (VT_BYREF | VT_I4)) return nullptr;
    auto* p = reinterpret_cast<uint32_t*>(ptr.plVal);
    ptr.vt = VT_EMPTY; // borrowed
    return p;
}

namespace {
// A value that cannot be converted gives 0.0, which a caller cannot tell from a real zero.
double OemDouble(const VARIANT& v) {
    CComVariant d;
    return SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? d.dblVal : 0.0;
}
} // namespace

CZQOEMCCD::CZQOEMCCD(const CZQControllerComm* comm) : CZQUSBCCDCtrlr(comm) {
    m_name = u"OEM CCD Controller";
    m_errHandler->SetController(m_name);
    m_timeUnits = zquMilliseconds;
    // These sizes are the starting values; DetermineControllerAndChipID replaces them when it
    // finds the other chip.
    m_chipInfo[1] = 753;
    m_chipInfo[2] = 244;
    m_rawDataStartOffset = 9;
    m_chipInfoRead = 0;
    m_definedAreaCount = 0;
    // With the cursor at the end, asking for the next parameter before the first one answers "End
    // of List".
    m_operationCursor = m_operations.end();
    BuildGainList();
}

CZQOEMCCD::~CZQOEMCCD() {
    // The area keeps a plain COM pointer, so the reference has to be given back before the area
    // goes.
    if (m_frameArea && m_frameArea->dataObject) m_frameArea->dataObject->Release();
    ClearAreas();
}

// Direction 1 fetches a reply, and any other direction writes without data. The index comes before
// the value in this signature but after it in the vendor calls, so the two are easily swapped.
HRESULT CZQOEMCCD::Command(uint8_t direction, uint16_t index, uint16_t value) {
    return direction == 1 ? VendorRead(0xB0, value, index) : VendorWrite(0xB0, value, index, nullptr, 0);
}

// Value and address both travel in the request itself, so no data bytes follow.
HRESULT CZQOEMCCD::WriteRegister(uint16_t address, uint8_t value) {
    return VendorWrite(0xB5, value, address, nullptr, 0);
}

// Request 0xB3 serves both directions of a block: the number after the address is 1 for this write
// and 2 in I2CReadBlock.
HRESULT CZQOEMCCD::I2CWriteBlock(uint16_t address, const uint8_t* bytes, uint8_t count) {
    return VendorWrite(0xB3, address, 1, bytes, count);
}

// The reply goes straight into the caller's buffer, which must have room for count bytes. A null
// buffer returns an error code, while a missing link raises.
HRESULT CZQOEMCCD::I2CReadBlock(uint16_t address, uint8_t* buffer, uint8_t count) {
    if (!buffer) return E_POINTER;
    if (!m_link) Raise(E_POINTER, "No link", "CZQOEMCCD::I2CReadBlock");
    ZQVendorRequest r = MakeRequest(1, 0xB3, address, 2);
    const HRESULT hr = m_link->WriteDevice(usb::kIoctlVendorOrClassRequest, reinterpret_cast<BYTE*>(&r),
                                           sizeof r, buffer, count);
    if (FAILED(hr)) TransferFailed(hr, r, "CZQOEMCCD::I2CReadBlock");
    return hr;
}

// Brings back a single byte straight into *value. As in I2CReadBlock, a null pointer is returned
// as an error and a missing link is raised.
HRESULT CZQOEMCCD::ReadRegister(uint16_t address, uint8_t* value) {
    if (!value) return E_POINTER;
    if (!m_link) Raise(E_POINTER, "No link", "CZQOEMCCD::ReadRegister");
    ZQVendorRequest r = MakeRequest(1, 0xB6, address, 0);
    const HRESULT hr =
        m_link->WriteDevice(usb::kIoctlVendorOrClassRequest, reinterpret_cast<BYTE*>(&r), sizeof r, value, 1);
    if (FAILED(hr)) TransferFailed(hr, r, "CZQOEMCCD::ReadRegister");
    return hr;
}

HRESULT CZQOEMCCD::SendCommand9(uint16_t value) {
    return Command(0, 9, value);
}

// Register 0x4001 brackets the sequence: it is set to 0x10 first and back to 0 last. The writes
// and pauses between depend on their order, so keep them as they stand.
HRESULT CZQOEMCCD::PrepareStart(long) {
    WriteRegister(0x4001, 0x10);
    for (int i = 0; i < 3; ++i)
        WriteRegister(0x403E, 0);
    qor::os::Sleep(1);
    WriteRegister(0x4019, 0xD1);
    qor::os::Sleep(1);
    WriteRegister(0x4001, 0);
    return S_OK;
}

// Lists the gains from 0 up to, but not including, the limit: a limit of 12 and a step of 4 give
// 0, 4 and 8. A step of 0 or less gives an empty list instead of an endless loop. The cursor is an
// index into this list, so it restarts with it.
HRESULT CZQOEMCCD::BuildGainList() {
    m_gains.clear();
    for (long g = 0; m_gainStep > 0 && g < m_gainLimit; g += m_gainStep)
        m_gains.push_back(
            std::make_unique<CZQTokenEntry>(g, u"Gain " + qor::com::Utf8ToUtf16(std::to_string(g))));
    m_gainCursor = 0;
    return S_OK;
}

// Bit 2 of the port tells the chips apart. If it is set, the type becomes 0 and the sizes stay as
// they were; if it is clear, the type becomes 1 and the raw size, description and column offset
// change with it. Frame area, file names and image layout follow from this, so it has to run
// before them.
bool CZQOEMCCD::DetermineControllerAndChipID() {
    static const char* kFn = "CZQOEMCCD::DetermineControllerAndChipID";
    uint8_t portC = 0;
    ReadRegister(0x7F9B, &portC);
    ZQTrace("[%s] Address IN C [%i]\n", kFn, portC);
    if (portC & 4) {
        ZQTrace("[%s] Chip Type TC241 --> Bit2[%i]\n", kFn, portC & 4);
        m_chipType = 0;
    } else {
        m_rawWidth = 754;
        m_rawHeight = 242;
        m_chipType = 1;
        m_description = u"Lintrae 2 Controller (TC341)";
        m_extraColumnOffset = 26;
        m_chipInfo[1] = 754;
        m_chipInfo[2] = 242;
        ZQTrace("[%s] Chip Type Set to TC341 --> Bit2[%i]\n", kFn, portC & 4);
    }
    return true;
}

// The path comes back empty if the device, its interface or the path itself cannot be had;
// LoadStateFiles then builds names with no folder in front.
std::string CZQOEMCCD::GetSupportFilesPath() {
    std::string path;
    IZQSystemReqd* dev = GetControlledDevice(zqDevClassDetector, zqDevTypeMCD, -1);
    if (!dev) return path;
    CComPtr<IZQDeviceReqd> reqd;
    dev->QueryInterface(IZQDeviceReqd::uuid, reinterpret_cast<void**>(&reqd));
    // The device can go now, because the second interface holds a reference of its own.
    dev->Release();
    if (!reqd) return path;
    BSTR b = nullptr;
    if (SUCCEEDED(reqd->get_SupportFilesPath(&b)) && b)
        path = zqhw::ccd::WithBackslash(qor::com::BstrToUtf8(b));
    // Freeing a null string is harmless, so this covers the failed call as well.
    SysFreeString(b);
    return path;
}

// Bulk requests name a pipe by its position in the driver's list, not by endpoint address, so each
// configured address is looked up there. An address that is not found leaves its pipe number as it
// was.
QOR_NUMBER_PARSER_BEGIN
bool CZQOEMCCD::MapUsbPipes() {
    ZQUsbDeviceInfo info;
    if (!ReadUSBDeviceInfo(info)) return false;
    for (uint32_t k = 0; k < info.pipeCount; ++k) {
        if (info.pipeEndpoints[k] == m_endpoints[0]) m_outPipe = static_cast<uint8_t>(k);
        if (info.pipeEndpoints[k] == m_endpoints[1]) m_inPipe = static_cast<uint8_t>(k);
        if (info.pipeEndpoints[k] == m_endpoints[2]) m_imagePipe = static_cast<uint8_t>(k);
    }
    // The minor number is read as decimal digits behind the point: 2 and 15 give 2.15, and 2 and 5
    // give 2.5.
    m_driverVersion = info.driverMajor + std::stod("0." + std::to_string(info.driverMinor));
    ZQTrace("***USB Driver Version: [%.4f]***\n", m_driverVersion);
    return true;
}
QOR_NUMBER_PARSER_END

bool CZQOEMCCD::ReadUSBDeviceInfo(ZQUsbDeviceInfo& info) {
    return ReadUSBDeviceInfo(info, m_link);
}

// The device descriptor, the pipe list and the driver version are required, and failing to read
// one returns false. The configuration, the two strings and the frame number are extras whose
// failure does not fail the call. The structure is reset first, so nothing from an earlier read
// remains.
bool CZQOEMCCD::ReadUSBDeviceInfo(ZQUsbDeviceInfo& info, IICommunications* link) {
    if (!link) return false;
    info = ZQUsbDeviceInfo{};
    auto read = [&](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize) {
        return SUCCEEDED(
            link->ReadDevice(code, static_cast<BYTE*>(in), inSize, static_cast<BYTE*>(out), outSize));
    };
    if (!read(usb::kIoctlGetDeviceDescriptor, nullptr, 0, info.deviceDescriptor, 18)) return false;
    if (read(usb::kIoctlGetConfigurationDescriptor, nullptr, 0, info.configuration, 10)) {
        // Bytes 2 and 3 give the length of the whole set, low byte first: 0x20 and 0x01 mean
        // 0x0120, or 288 bytes. The short first read serves to learn this length, the second
        // fetches everything, and the cap limits the allocation.
        const uint32_t total = std::min<uint32_t>(info.configuration[2] | info.configuration[3] << 8, 4096);
        std::vector<uint8_t> all(total, 0);
        if (total >= 9 && read(usb::kIoctlGetConfigurationDescriptor, nullptr, 0, all.data(), total)) {
            // The walk trusts no length: a descriptor of length 0, or one running past the
            // total, ends it, and at most 14 endpoints are kept.
            uint32_t at = all[0];
            // The first descriptor's own length leads to the one behind it, which is kept as the
            // interface descriptor if its 9 bytes fit.
            if (at >= 2 && at + 9 <= total) {
                std::memcpy(info.interface, all.data() + at, 9);
                at += std::max<uint32_t>(all[at], 1);
                while (at + 2 <= total && info.endpointCount < kMaxPipes) {
                    const uint32_t len = all[at];
                    if (len < 2 || at + len > total) break;
                    // Type 5 is an endpoint descriptor. Other kinds are stepped over by their
                    // length, and no more than 8 bytes of an endpoint are kept.
                    if (all[at + 1] == 5)
                        std::memcpy(info.endpoints[info.endpointCount++], all.data() + at,
                                    std::min<uint32_t>(len, 8));
                    at += len;
                }
            }
        }
    }
    for (uint8_t index : {1, 2}) {
        uint8_t in[4] = {index, 0, 27, 0};
        read(usb::kIoctlGetStringDescriptor, in, 4, index == 1 ? info.string1 : info.string2, 100);
    }
    // The pipe count stands at offset 12 and the records of 20 bytes start at 16, so 14 records
    // end at 16 + 14 * 20 = 296, exactly the size of the buffer.
    uint8_t pipes[296] = {};
    if (!read(usb::kIoctlGetPipeInfo, nullptr, 0, pipes, sizeof pipes)) return false;
    uint32_t count = 0;
    std::memcpy(&count, pipes + 12, 4);
    // Without this limit a larger count would carry the loop below past the buffer and the
    // endpoint table.
    if (count > kMaxPipes) {
        ZQTrace("[%s] %u pipes reported, %u used\n", "CZQOEMCCD::ReadUSBDeviceInfo", count, kMaxPipes);
        count = kMaxPipes;
    }
    info.pipeCount = count;
    for (uint32_t k = 0; k < count; ++k)
        info.pipeEndpoints[k] = pipes[16 + 20 * k + 2];
    uint8_t version[6] = {};
    if (!read(usb::kIoctlGetDriverVersion, nullptr, 0, version, 6)) return false;
    info.driverMajor = static_cast<uint16_t>(version[0] | version[1] << 8);
    info.driverMinor = static_cast<uint16_t>(version[2] | version[3] << 8);
    info.driverBuild = static_cast<uint16_t>(version[4] | version[5] << 8);
    uint8_t frame[4] = {};
    read(usb::kIoctlGetCurrentFrameNumber, nullptr, 0, frame, 4);
    std::memcpy(&info.frameNumber, frame, 4);
    return true;
}

// Each file is parsed and executed before the next is opened, all through one script object. A
// missing file ends the load with false after the earlier ones have already run, and
// m_stateFilesLoaded names those. Pipe mapping comes last and decides the result.
bool CZQOEMCCD::ReadStateFiles(const std::vector<std::string>& paths) {
    static const char* kFn = "CZQOEMCCD::ReadStateFiles";
    CZQStateScript script(this);
    m_stateFilesLoaded.clear();
    const uint32_t start = qor::os::GetTickCount();
    static const char* kEnd[] = {"End 1st Table [%ld]\n", "End 2nd Table [%ld]\n", "End 3rd Table [%ld]\n"};
    for (size_t i = 0; i < paths.size(); ++i) {
        std::ifstream file(zqhw::ccd::FilePath(paths[i]), std::ios::binary);
        if (!file) {
            ZQTrace("[%s] Config File [%s] not found\n", kFn, paths[i].c_str());
            return false;
        }
        if (i == 0) ZQTrace("Starting Table load [%ld]\n", static_cast<long>(start));
        std::string text, line;
        // Line ends are removed and the lines joined with nothing between them, so the parser sees
        // one unbroken text.
        while (std::getline(file, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            text += line;
        }
        ZQTrace("Before Parse [%ld]\n", static_cast<long>(qor::os::GetTickCount()));
        script.Parse(text);
        ZQTrace("After Parse [%ld]\n", static_cast<long>(qor::os::GetTickCount()));
        script.Execute();
        m_stateFilesLoaded.push_back(paths[i]);
        // There are three closing texts; a fourth or later file would reuse the last.
        ZQTrace(kEnd[std::min<size_t>(i, 2)], static_cast<long>(qor::os::GetTickCount()));
    }
    ZQTrace("Total Table Load[%ld]\n", static_cast<long>(qor::os::GetTickCount() - start));
    return MapUsbPipes();
}

void CZQOEMCCD::BulkRead(IICommunications* link, uint32_t offset, uint32_t bytes, const char* function) {
    BulkReadInto(link, RawBuffer(), kRawBufferBytes, offset, bytes, function);
}

// Reads exactly the bytes asked for or raises. A failed transfer and a short one both end in
// Raise, so a caller that regains control has a complete block.
void CZQOEMCCD::BulkReadInto(IICommunications* link, uint8_t* dest, size_t capacity, size_t offset,
                             uint32_t bytes, const char* function) {
    if (!link) Raise(E_POINTER, "No link", function);
    if (!dest || offset + bytes > capacity) Raise(E_FAIL, "Frame larger than the raw buffer", function);
    // The request's input is a four-byte pipe number, handed over by address, so it needs a
    // variable that lives until the call is done. MapUsbPipes must have set the pipe before.
    uint32_t pipe = m_imagePipe;
    // Through the pass-through, so that a short transfer shows its count.
    usb::IoctlPassThroughBlock block;
    block.code = usb::kIoctlBulkRead;
    block.in = &pipe;
    block.inSize = 4;
    block.out = dest + offset;
    block.outSize = bytes;
    const HRESULT hr =
        link->ReadDevice(LINK_IOCTL_PASSTHROUGH, reinterpret_cast<BYTE*>(&block), sizeof block, nullptr, 0);
    if (FAILED(hr)) {
        char text[80];
        std::snprintf(text, sizeof text, "Image read failed (%u bytes at %zu)", bytes, offset);
        // A bare E_FAIL is replaced by the USB transfer code; a more specific code is passed on.
        Raise(hr == E_FAIL ? kUsbTransferFailed : hr, text, function);
    }
    if (block.bytesReturned != bytes) {
        char text[80];
        std::snprintf(text, sizeof text, "Image read short (%u of %u bytes)", block.bytesReturned, bytes);
        Raise(HRESULT_FROM_WIN32(1460), text, function);
    }
}

// Replaces the full-frame area, giving back the old object's reference first. If no new object can
// be created the area is still stored, and ReadAndFillResultsObject then answers E_FAIL.
void CZQOEMCCD::MakeFrameArea(long width, long height, long xBin, long yBin) {
    if (m_frameArea && m_frameArea->dataObject) m_frameArea->dataObject->Release();
    m_frameArea.reset();
    auto area = std::make_unique<CZQAreaInfo>();
    area->xSize = width;
    area->ySize = height;
    area->xBin = xBin;
    area->yBin = yBin;
    area->dataObject = NewDataObject(zqDFInt32, *area);
    if (area->dataObject) area->dataObject->put_SignalIndex(area->areaNumber + 1);
    m_frameArea = std::move(area);
}

// The order of the list is the order of loading. The suffix "TC341" gives PixelRamTC341,
// ScanRamTC341 and StartStateTC341.
bool CZQOEMCCD::LoadStateFiles(const std::string& pixel, const std::string& scan, const std::string& start) {
    const std::string path = GetSupportFilesPath();
    return ReadStateFiles({path + "PixelRam" + pixel, path + "ScanRam" + scan, path + "StartState" + start});
}

HRESULT CZQOEMCCD::ReadImage() {
    static const char* kFn = "CZQOEMCCD::ReadImage";
    // Two bytes per pixel: with no prescan, 753 by 244 pixels give 753 * 244 * 2 = 367464 bytes.
    // Negative sizes count as 0, and the product is formed in 64 bits so that it cannot wrap
    // before the size check.
    uint64_t n = static_cast<uint64_t>(std::max(0L, m_prescanPixels + m_chipInfo[1])) *
                 static_cast<uint64_t>(std::max(0L, m_chipInfo[2])) * 2;
    // This chip has a fixed frame size, equal to 244 rows of 780 words, the row length
    // ReorderImageData steps by.
    if (m_chipType == 1) n = 380640;
    return ReadFrameBlocks(n, kFn);
}

// Reads in three steps: large blocks, then as many whole kilobytes as remain, then one last
// kilobyte for the rest. That last read takes 1024 bytes even if fewer are wanted, which is why
// the size check adds 1024.
HRESULT CZQOEMCCD::ReadFrameBlocks(uint64_t bytes, const char* kFn) {
    // A frame beyond the raw buffer is refused before anything is read.
    if (bytes + 1024 > kRawBufferBytes) Raise(E_FAIL, "Frame larger than the raw buffer", kFn);
    auto n = static_cast<uint32_t>(bytes);
    StartReadoutTimer();
    uint32_t offset = 0;
    while (n > kFrameBlock) {
        BulkRead(m_link, offset, kFrameBlock, kFn);
        offset += kFrameBlock;
        n -= kFrameBlock;
    }
    if (n > 0) {
        // Rounds down to whole kilobytes: 3000 bytes left give 2048 here and leave 952 for the
        // last read.
        const uint32_t r = n / 1024 * 1024;
        if (r) BulkRead(m_link, offset, r, kFn);
        offset += r;
        n -= r;
    }
    if (n > 0) {
        // Register 0x4001 holds 8 only around the last, partial piece and goes back to 0 after it.
        VendorWrite(0xB5, 8, 0x4001, nullptr, 0);
        BulkRead(m_link, offset, 1024, kFn);
        VendorWrite(0xB5, 0, 0x4001, nullptr, 0);
    }
    StopReadoutTimer();
    return S_OK;
}

// Widens the raw words into the frame object's 32-bit pixels, in a layout chosen by data type and
// chip. It needs a raw buffer already filled by ReadImage. Each layout checks its span against the
// buffer before it reads.
HRESULT CZQOEMCCD::ReorderImageData(IZQDataProvider* frame) {
    static const char* kFn = "CZQOEMCCD::ReorderImageData";
    if (!frame || !m_frameArea) return E_POINTER;
    uint32_t* out = DataPointer(frame);
    if (!out) return E_POINTER;
    const long width = m_frameArea->Columns(), height = m_frameArea->Rows();
    const auto* raw = reinterpret_cast<const uint16_t*>(RawBuffer());
    const size_t rawWords = kRawBufferBytes / 2;
    if (m_dataType == 2 && m_chipType == 0) {
        for (long r = 0; r < height; ++r) {
            // A raw row takes 776 words. It holds three runs of 251 pixels, which start 8, 267 and
            // 525 words behind b.
            const size_t b = static_cast<size_t>(r) * 776 + m_rawDataStartOffset;
            if (b + 525 + 251 > rawWords) Raise(E_FAIL, "Frame larger than the raw buffer", kFn);
            // The three runs are interleaved: m = 1 fills columns 3, 4 and 5 from b + 9, b + 268
            // and b + 526. The loop goes on while 3 * m is below the width, so a last group may be
            // incomplete, and the tests inside drop its columns beyond the row.
            for (long m = 0; m < 251 && 3 * m + 2 < width + 2; ++m) {
                uint32_t* row = out + static_cast<size_t>(r) * width;
                if (3 * m < width) row[3 * m] = raw[b + 8 + m];
                if (3 * m + 1 < width) row[3 * m + 1] = raw[b + 267 + m];
                if (3 * m + 2 < width) row[3 * m + 2] = raw[b + 525 + m];
            }
        }
    } else if (m_dataType == 2 && m_chipType == 1) {
        for (long j = 0; j < height; ++j) {
            // The first raw row is skipped, and so are the leading words of each row. With an
            // offset of 26, image row 0 starts at 780 + 9 + 26 = 815.
            const size_t b = static_cast<size_t>(j + 1) * 780 + 9 + m_extraColumnOffset;
            if (b + width > rawWords) Raise(E_FAIL, "Frame larger than the raw buffer", kFn);
            for (long x = 0; x < width; ++x)
                out[static_cast<size_t>(j) * width + x] = raw[b + x];
        }
    } else if (m_dataType == 4) {
        // Data of this type already has four bytes per pixel in the frame's order, so one copy
        // does.
        const size_t bytes = static_cast<size_t>(width) * height * 4;
        if (bytes > kRawBufferBytes) Raise(E_FAIL, "Frame larger than the raw buffer", kFn);
        std::memcpy(out, RawBuffer(), bytes);
    } else if (m_dataType != 2) {
        qor::com::ComponentMessageBox("Unsupported Data Type", "Error", qor::com::MB_OK);
        Raise(E_FAIL, "Unsupported Data Type", kFn);
    }
    return S_OK;
}

// Reorders the raw buffer once, then produces one data object for each expected area and appends
// it to the results. No results object is not an error; no frame object is.
HRESULT CZQOEMCCD::ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList*) {
    CComVariant holder;
    CComPtr<IZQResultsProvider> results = ProviderOf(ResultsOf(in, holder));
    if (!results) return S_OK;
    results->Clear();
    if (!m_frameArea || !m_frameArea->dataObject) return E_FAIL;
    ReorderImageData(m_frameArea->dataObject);
    for (long i = 1; i <= m_expectedAreaCount; ++i) {
        CZQAreaInfo* a = GetArea(i, 1);
        CComPtr<IZQDataObject> sub;
        // A full copy takes no account of the area's origin, size or binning; those count only for
        // the sub-region.
        if (m_copyFrameToAreas)
            m_frameArea->dataObject->MakeCopy(&sub);
        else
            m_frameArea->dataObject->GetSubRegionAsDataObject(a->xOrigin, a->xSize, a->yOrigin, a->ySize,
                                                              a->xBin, a->yBin, &sub);
        IZQDataProvider* d = nullptr;
        if (sub) sub->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&d));
        if (!d) Raise(E_FAIL, "Area outside the frame", "CZQOEMCCD::ReadAndFillResultsObject");
        // QueryInterface gave d a reference that now passes to the area, so the area's previous
        // object is released first. The sub pointer gives up its own reference at the end of each
        // turn.
        if (a->dataObject) a->dataObject->Release();
        a->dataObject = d;
        d->put_SignalIndex(i);
        CComBSTR name(qor::com::Utf8ToUtf16(AreaName(i, 1)).c_str());
        d->put_Description(name);
        d->SetPropertyValue(zqDIPXAxisLabel, CComVariant(L"Pixels"));
        d->SetPropertyValue(zqDIPXAxisUnitsString, CComVariant(L"Pixel#"));
        d->SetPropertyValue(zqDIPYAxisLabel, CComVariant(L"Intensity"));
        d->SetPropertyValue(zqDIPYAxisUnitsString, CComVariant(L"Counts"));
        results->AppendDataObject(d, CComVariant(name));
    }
    return S_OK;
}

// Returns false, with *ms untouched, when there is no converter or the conversion fails. The
// converter is released on both outcomes.
bool CZQOEMCCD::ConvertTime(double value, long from, IZQParameterList* in, long deviceType, double* ms) {
    IZQConverter* conv = nullptr;
    GetDeviceConverter(&conv, zqDevClassDetector, CComVariant(GetParamLong(in, zq_pid_device_number)),
                       deviceType);
    if (!conv) return false;
    CComVariant r;
    const HRESULT hr = conv->Convert(CComVariant(value), static_cast<zqUnits>(from), zquMilliseconds, &r);
    conv->Release();
    if (FAILED(hr)) return false;
    *ms = OemDouble(r);
    return true;
}

// Works between m_temperatureUnits and the system's default temperature units. With toDevice true
// it goes from the former to the latter, as readings need; with false it goes the other way, as
// the set point needs. On failure it returns false and leaves *out alone.
bool CZQOEMCCD::ConvertTemperature(double value, bool toDevice, IZQParameterList* in, double* out) {
    if (!m_systemReqd) return false;
    zqUnits deviceUnits = zquDegreesKelvin;
    CComVariant text;
    if (FAILED(m_systemReqd->GetDefaultUnits(zqutTemperature, &deviceUnits, &text))) return false;
    IZQConverter* conv = nullptr;
    GetDeviceConverter(&conv, zqDevClassDetector, CComVariant(GetParamLong(in, zq_pid_device_number)),
                       zqDevTypeMCD);
    if (!conv) return false;
    CComVariant r;
    const auto from = toDevice ? static_cast<zqUnits>(m_temperatureUnits) : deviceUnits;
    const auto to = toDevice ? deviceUnits : static_cast<zqUnits>(m_temperatureUnits);
    const HRESULT hr = conv->Convert(CComVariant(value), from, to, &r);
    conv->Release();
    if (FAILED(hr)) return false;
    *out = OemDouble(r);
    return true;
}

// Init skips the base class's preparation. For other commands that preparation runs, but its
// result code is not passed on.
HRESULT CZQOEMCCD::PreCommandEx(long cmd, IZQParameterList* in) {
    if (cmd == zq_std_init) return S_OK;
    CZQUSBCCDCtrlr::PreCommandEx(cmd, in);
    return S_OK;
}

// Sends what a command needs and leaves the answer to PostCommandEx. Commands that return S_OK at
// once are answered there from stored values, and unknown ones go to the base class.
HRESULT CZQOEMCCD::SendCommandEx(long cmd, IZQParameterList* in) {
    static const char* kFn = "CZQOEMCCD::SendCommandEx";
    switch (cmd) {
    case zq_std_init: {
        // Detection has to come first: the frame size and the file suffix below both depend on the
        // chip type.
        DetermineControllerAndChipID();
        MakeFrameArea(m_rawWidth, m_rawHeight, 1, 1);
        m_expectedAreaCount = 1;
        const char* suffix = m_chipType == 1 ? "TC341" : m_chipType == 2 ? "TC247b" : "";
        if (!LoadStateFiles(suffix, suffix, suffix)) Raise(E_FAIL, "State files not loaded", kFn);
        return S_OK;
    }
    case zq_std_detector_set_exposure_time: {
        double ms = 0;
        const double t = OemDouble(GetParam(in, zq_pid_integration_time));
        if (!ConvertTime(t, GetParamLong(in, zq_pid_units_default), in, zqDevTypeMCD, &ms))
            Raise(E_POINTER, "Converter NULL", kFn);
        // The camera takes 16 bits of milliseconds: a longer time is refused, not cut.
        if (ms < 0 || ms > 65535) Raise(E_INVALIDARG, "Exposure time out of range (0 to 65535 ms)", kFn);
        // The fraction is cut off, so 12.9 ms is sent as 12.
        return Command(0, 21, static_cast<uint16_t>(static_cast<long>(ms)));
    }
    case zq_std_detector_get_exposure_time:
        return Command(1, 22, 0);
    case zq_std_detector_set_gain:
        return Command(0, 37, static_cast<uint16_t>(GetParamLong(in, zq_pid_gain)));
    case zq_std_detector_read_gain:
        return Command(1, 38, 0);
    case zq_std_detector_read_current_temperature:
        return Command(1, 29, 0);
    case zq_std_detector_set_temperature_set_point: {
        double v = 0;
        // If the temperature cannot be converted, nothing is sent and the command still reports
        // success.
        if (!ConvertTemperature(OemDouble(GetParam(in, zq_pid_temperature)), false, in, &v)) return S_OK;
        CComVariant d(v), l;
        if (FAILED(VariantChangeType(&l, &d, 0, VT_I4))) return E_INVALIDARG;
        return Command(0, 25, static_cast<uint16_t>(l.lVal));
    }
    case zq_std_detector_read_temperature_set_point:
        return Command(1, 26, 0);
    case zq_std_detector_start:
        // This timer runs on until PostCommandEx has finished the result command, so it covers
        // exposure, readout and processing.
        StartTotalTimer();
        PrepareStart(0);
        WriteRegister(0x400C, 0);
        WriteRegister(0x400D, 2);
        WriteRegister(0x4017, 0);
        return S_OK;
    case zq_std_detector_status:
        return S_OK;
    case zq_std_detector_get_data:
    case zq_std_detector_get_result:
        // The image is read in this half, so the raw buffer is full when PostCommandEx starts to
        // reorder it.
        return ReadImage();
    case zq_std_detector_select_adc:
        // Nothing goes to the camera; the selection is what the current ADC reports.
        m_currentADC = GetParamLong(in, zq_pid_detector_adc);
        return S_OK;
    case zq_std_detector_get_data_size:
    case zq_std_mcd_read_chip_info:
    case zq_std_detector_get_first_available_gain:
    case zq_std_detector_get_next_available_gain:
    case zq_std_mcd_get_first_available_adc:
    case zq_std_mcd_get_next_available_adc:
    case zq_std_mcd_get_current_adc:
    case zq_std_get_first_controller_specific_parameter:
    case zq_std_get_next_controller_specific_parameter:
        return S_OK;
    case zq_std_mcd_define_acq_format:
        // The old areas go before the new count is set; define-area commands then supply the new
        // ones.
        ClearAreas();
        m_expectedAreaCount = GetParamLong(in, zq_pid_ccd_num_areas);
        return S_OK;
    case zq_std_mcd_define_area:
        // During an active smart scan the areas stay as they are, and the command reports success.
        if (m_smartScanInfo.active) return S_OK;
        return DefineArea(in);
    default:
        return CZQUSBCCDCtrlr::SendCommandEx(cmd, in);
    }
}

void CZQOEMCCD::AddChipInfo(IZQParameterList* out) {
    // Slots whose id is 0 have no parameter and are left out of the answer.
    for (int i = 0; i < 18; ++i)
        if (kChipInfoParameterIds[i]) AddI4(out, kChipInfoParameterIds[i], m_chipInfo[i]);
}

// Answers for the gain under the cursor without moving it; the caller moves it first. Past the
// last gain, or with an empty list, the answer is the end marker.
void CZQOEMCCD::AnswerGain(IZQParameterList* out) {
    if (m_gainCursor >= m_gains.size()) {
        AddListEnd(out);
        return;
    }
    AddListEntry(out, m_gains[m_gainCursor]->token, m_gains[m_gainCursor]->name);
}

// Builds the answer from the reply of the request SendCommandEx has just made, or from stored
// values. The output list is cleared before it is filled, so nothing from an earlier command
// remains.
HRESULT CZQOEMCCD::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    switch (cmd) {
    case zq_std_init:
        out->Clear();
        // Goes out only now, after the first half of init has loaded the state files.
        SendCommand9(1);
        return S_OK;
    case zq_std_get_firmware_version:
        out->Clear();
        m_firmwareVersion = m_description;
        AddText(out, zq_pid_firmware_version, m_description);
        return S_OK;
    case zq_std_detector_set_exposure_time:
    case zq_std_detector_set_gain:
    case zq_std_detector_set_temperature_set_point:
    case zq_std_detector_start:
        out->Clear();
        return S_OK;
    case zq_std_detector_get_exposure_time:
        return AnswerI4(out, zq_pid_integration_time, ReplyWord());
    case zq_std_detector_read_gain:
        return AnswerI4(out, zq_pid_gain, ReplyWord());
    case zq_std_detector_read_current_temperature:
    case zq_std_detector_read_temperature_set_point: {
        out->Clear();
        double v = 0;
        if (ConvertTemperature(ReplyWord(), true, in, &v)) AddR8(out, zq_pid_temperature, v);
        return S_OK;
    }
    case zq_std_detector_status:
        // The answer is a fixed 0; the camera is not asked.
        return AnswerI4(out, zq_pid_status, 0);
    case zq_std_detector_get_result: {
        out->Clear();
        StartProcessingTimer();
        // The code is kept until the timers have stopped and the timing has been shown, then
        // returned.
        const HRESULT hr = ReadAndFillResultsObject(in, out);
        StopProcessingTimer();
        StopTotalTimer();
        ShowAcqTiming();
        return hr;
    }
    case zq_std_detector_get_first_available_gain:
        out->Clear();
        m_gainCursor = 0;
        AnswerGain(out);
        return S_OK;
    case zq_std_detector_get_next_available_gain:
        out->Clear();
        // The cursor stops at the list's size, so further calls keep answering the end of the
        // list.
        if (m_gainCursor < m_gains.size()) ++m_gainCursor;
        AnswerGain(out);
        return S_OK;
    case zq_std_mcd_read_chip_info:
        out->Clear();
        // All slots are cleared and only width and height filled in, so the other parameters are
        // reported as 0.
        m_chipInfo.fill(0);
        m_chipInfo[1] = m_rawWidth;
        m_chipInfo[2] = m_rawHeight;
        AddChipInfo(out);
        return S_OK;
    case zq_std_mcd_get_first_available_adc:
        return AnswerListEntry(out, 0, u"16 Bit", u"16 Bit ADC");
    case zq_std_mcd_get_next_available_adc:
        return AnswerListEnd(out, true);
    case zq_std_mcd_get_current_adc:
        return AnswerI4(out, zq_pid_value_token, m_currentADC);
    case zq_std_get_first_controller_specific_parameter:
    case zq_std_get_next_controller_specific_parameter: {
        out->Clear();
        // The first command restarts the walk, and the next one steps on unless the end is already
        // reached. At the end the answer is the marker entry with -1 as token and value.
        if (cmd == zq_std_get_first_controller_specific_parameter)
            m_operationCursor = m_operations.begin();
        else if (m_operationCursor != m_operations.end())
            ++m_operationCursor;
        if (m_operationCursor == m_operations.end()) {
            AddI4(out, zq_pid_value_token, -1);
            AddText(out, zq_pid_short_description, u"End of List");
            AddR8(out, zq_pid_parameter_value, -1.0);
            return S_OK;
        }
        // Token and name are taken from the entry before the nested command runs, so the answer
        // does not depend on the cursor afterwards.
        const long token = m_operationCursor->first;
        const std::u16string name = m_operationCursor->second.name;
        m_inParams->Clear();
        AddI4(m_inParams, zq_pid_value_token, token);
        // The value comes from running the get command inside this one. It uses the controller's
        // own parameter lists, which keeps the caller's output free until the value is known.
        ExecuteCommandExLocal(zq_std_get_controller_specific_parameter, m_inParams, m_outParams);
        const double value = OemDouble(GetParam(m_outParams, zq_pid_parameter_value));
        AddI4(out, zq_pid_value_token, token);
        AddText(out, zq_pid_short_description, name);
        AddR8(out, zq_pid_parameter_value, value);
        return S_OK;
    }
    default:
        return CZQUSBCCDCtrlr::PostCommandEx(cmd, in, out);
    }
}

// Here the key is the USB controller type; the lambda creates the controller when the registry
// calls it.
ZQHW_REGISTER_CONTROLLERS(oem_ccd) {
    zqhw::AddControllerClass(
        {zqhw::ControllerKey::kUsbControllerType, zqCTOEMCCD, "CZQOEMCCD",
         [](const zqhw::ControllerArgs& a) -> CZQControllerBase* { return new CZQOEMCCD(a.comm); }, false, "",
         "", false, false});
}
