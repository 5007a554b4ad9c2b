// Maintenance operations of the line-scan board: table files, memory and FPGA tests, EEPROM
// programming, DACs and the board's serial port. They run on the test fixture's thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "zqhw/ccd/pda_ctrlr.h"
#include "zqhw/ccd/pda_table.h"
#include "zqhw/trace.h"

namespace {

// Carries out bench operations on the board by sending vendor requests and RAM and EEPROM
// transfers through m_loader, with progress going out through the Status helpers. The memory tests
// write a pattern in blocks, read it back and give both buffers to CompareBlock, which reports the
// bytes that differ. TestSRAM overwrites the board's RAM and therefore ends with ReloadFirmware,
// while TestEEPROM ends with LoadTable, which runs a text table against the board. Both tests poll
// m_abort between blocks. The file dialog hook is shared by the whole process and guarded by the
// mutex below.
std::mutex g_hookMutex;
CZQUSBPDACtrlr::FileDialogHook g_fileDialog;

std::string AskForFile(const std::string& title, const std::string& filter, const std::string& folder,
                       const std::string& proposed) {
    // The hook is copied under the lock and called after the lock is released, so a dialog that
    // stays open, or a hook that itself calls SetFileDialogHook, does not hold up g_hookMutex.
    // Without a hook the answer is an empty string, which the callers treat as no file chosen.
    CZQUSBPDACtrlr::FileDialogHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_fileDialog;
    }
    return hook ? hook(title, filter, folder, proposed) : std::string();
}

} // namespace

// The line-scan firmware the board runs after a memory test (a stand-in of the board's own
// image: its marker byte at 0x1FF0 tells the board to answer as the line-scan product).
const HexImageRecord* CZQUSBPDACtrlr::LineScanImage() {
    // The vector is built once, on the first call, even if several threads arrive together. Being
    // static it outlives the call, so the returned pointer stays valid and must not be freed by
    // the caller.
    static const std::vector<HexImageRecord> image = [] {
        std::vector<HexImageRecord> v;
        // Four records of 16 bytes cover 0x0000 to 0x003F. The byte at address 0x12, for example,
        // is 0x5A ^ 0x12 = 0x48.
        for (uint16_t a = 0; a < 0x40; a += 16) {
            HexImageRecord r{};
            r.length = 16;
            r.address = a;
            for (int i = 0; i < 16; ++i)
                r.data[i] = static_cast<uint8_t>(0x5A ^ (a + i));
            v.push_back(r);
        }
        HexImageRecord marker{};
        marker.length = 1;
        marker.address = 0x1FF0;
        marker.data[0] = 0x05;
        v.push_back(marker);
        // The returned pointer carries no count, so this type 1 record, the end-of-file record of
        // Intel HEX, is what marks the end of the list.
        HexImageRecord end{};
        end.type = 1;
        v.push_back(end);
        return v;
    }();
    return image.data();
}

// kSramEnd is the last address of the range, not one past it. The SRAM loops step by 256 while the
// address is below 0x7FFF, so the last block starts at 0x7F00 and ends exactly at 0x7FFF.
constexpr uint16_t kSramStart = 0x2000, kSramEnd = 0x7FFF, kEepromStart = 0x8000;

// Replaces the hook for all controllers at once. Setting an empty hook makes later prompts behave
// as if the user had cancelled.
void CZQUSBPDACtrlr::SetFileDialogHook(FileDialogHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_fileDialog = std::move(hook);
}

void CZQUSBPDACtrlr::Status(const char* text) {
    ReportTestStatusText(text);
}

void CZQUSBPDACtrlr::StatusTagged(const char* text) {
    ReportTestStatusTagged(text);
}

void CZQUSBPDACtrlr::StatusPair(const char* message, const char* record) {
    ReportTestStatusPair(message, record);
}

uint16_t CZQUSBPDACtrlr::ParseHex16(const char* text) {
    return zqhw::ccd::ParsePdaHex16(text);
}

// The setting travels in the value field of a read request; the two reply bytes are dropped and
// only the HRESULT goes back. A flag other than 1 is sent as 0.
HRESULT CZQUSBPDACtrlr::SetWrapTestMode(uint8_t flag) {
    uint8_t reply[2] = {};
    return m_loader.VendorRequest(1, 0xB2, flag == 1 ? 1 : 0, 21, reply, sizeof reply);
}

// As with the wrap mode, the port number goes out in the value field and the reply bytes are
// discarded.
HRESULT CZQUSBPDACtrlr::SelectSerialPort(uint8_t port) {
    uint8_t reply[10] = {};
    return m_loader.VendorRequest(1, 0xB2, port, 120, reply, sizeof reply);
}

HRESULT CZQUSBPDACtrlr::WriteSerialPort(const uint8_t* bytes, uint16_t count) {
    // A null pointer is accepted when count is zero, so an empty write still sends the request.
    if (!bytes && count) return E_POINTER;
    return m_loader.VendorRequest(0, 0xB2, 0, 121, const_cast<uint8_t*>(bytes), count);
}

// On entry *count is the room in the buffer, on return the number of bytes received. got starts at
// zero, so a request that never sets it reports no bytes, and the minimum keeps the result within
// the caller's room and within 16 bits.
HRESULT CZQUSBPDACtrlr::ReadSerialPort(uint8_t* buffer, uint16_t* count) {
    if (!buffer || !count) return E_POINTER;
    unsigned long got = 0;
    const HRESULT hr = m_loader.VendorRequestEx(1, 0xB2, 0, 122, buffer, *count, &got);
    *count = static_cast<uint16_t>(std::min<unsigned long>(got, *count));
    return hr;
}

// Sends a 12-bit count, high nibble first: 3000 is 0x0BB8 and goes out as 0x0B, 0xB8. The clamp
// has to come before the split, because 4096 would otherwise lose its top bit to the mask and be
// sent as 0.
HRESULT CZQUSBPDACtrlr::WriteDAC(uint16_t i2cAddress, long count) {
    count = std::clamp(count, 0L, 4095L);
    const uint8_t data[2] = {static_cast<uint8_t>((count >> 8) & 0x0F), static_cast<uint8_t>(count & 0xFF)};
    const HRESULT hr = m_loader.I2CWrite(i2cAddress, data, 2);
    // The pause blocks the calling thread and also follows a failed write.
    qor::os::Sleep(100);
    return hr;
}

// Maps 3.3 V to 4096 steps and cuts off the fraction, so 1 V gives 1241. Range limiting is left to
// WriteDAC: 5 V gives 6206 here, which is also what the trace shows, and is sent as 4095.
HRESULT CZQUSBPDACtrlr::SetDACVoltage(uint16_t i2cAddress, float volts) {
    const long count = static_cast<long>(static_cast<double>(volts) * 4096.0 / 3.3);
    ZQTrace("DAC Count: %ld\r\n", count);
    return WriteDAC(i2cAddress, count);
}

// Saves the register, writes 0xAA, reads it back, then restores the saved value and reads once
// more. The verdict rests on the two bytes read back, not on the results of the requests, so a
// restore that did not take effect fails the test as well.
HRESULT CZQUSBPDACtrlr::TestFPGA() {
    constexpr uint16_t kRegister = 0x803D;
    uint8_t a = 0, b = 0, c = 0, v = 0xAA;
    m_loader.VendorRequest(1, 0xB2, kRegister, 202, &a, 1);
    m_loader.VendorRequest(0, 0xB2, kRegister, 203, &v, 1);
    m_loader.VendorRequest(1, 0xB2, kRegister, 202, &b, 1);
    m_loader.VendorRequest(0, 0xB2, kRegister, 203, &a, 1);
    m_loader.VendorRequest(1, 0xB2, kRegister, 202, &c, 1);
    return b == 0xAA && c == a ? S_OK : E_FAIL;
}

// Does not stop at the first difference: each wrong byte gets its own message and record, so one
// bad block can produce as many reports as it has bytes. Note the order of the values: the message
// gives the written one first, the record the read one.
bool CZQUSBPDACtrlr::CompareBlock(const char* kind, const char* record, uint16_t address,
                                  const uint8_t* written, const uint8_t* read, size_t n) {
    bool same = true;
    for (size_t i = 0; i < n; ++i) {
        if (written[i] == read[i]) continue;
        same = false;
        const unsigned at = address + static_cast<unsigned>(i);
        StatusPair(
            qor::os::Format("ERROR! %s@0x%04X, Set to 0x%02X, Read 0x%02X ", kind, at, written[i], read[i])
                .c_str(),
            qor::os::Format("%s={ADDRESS:0x%x;ReadVal:0x%x;ExpVal:0x%x}", record, at, read[i], written[i])
                .c_str());
    }
    return same;
}

// A file picked by the user is copied to the expected path, so the next call finds it there and
// does not ask again. Cancelling the dialog counts as a failure.
HRESULT CZQUSBPDACtrlr::EnsureFirmwareFile(const std::string& path) {
    if (std::filesystem::is_regular_file(qor::os::FindPath(path))) return S_OK;
    const std::string chosen =
        AskForFile("Firmware Download", "Hex Files (*.hex)|*.hex|AllFiles (*.*)|*.*||", ".", path);
    if (chosen.empty()) return E_FAIL;
    // A copy that failed leaves no firmware to load.
    return qor::os::CopyFile(qor::os::FindPath(chosen), qor::os::NativePath(path)) ? E_FAIL : S_OK;
}

// Loads the I2C hex file or the built-in line-scan image, depending on m_i2cFirmware. The device
// is reopened even when the download failed, and the first error wins: a reopen error is returned
// only if the download went well. A positive answer of DownloadImage is reported as plain S_OK.
HRESULT CZQUSBPDACtrlr::ReloadFirmware() {
    HRESULT result = S_OK;
    if (m_i2cFirmware == 1) {
        const std::string path = "C:\\ZQ_DNL\\pda_usb_I2C.hex";
        if (FAILED(EnsureFirmwareFile(path))) {
            result = E_FAIL;
        } else {
            const HRESULT hr = m_loader.DownloadHexFile(path);
            if (FAILED(hr)) result = hr;
        }
    } else {
        const long r = m_loader.DownloadImage(LineScanImage(), 0, 0);
        if (r < 0) result = r;
    }
    const HRESULT reopened = m_loader.ReopenDevice(kProductId, 10000);
    return FAILED(reopened) && SUCCEEDED(result) ? reopened : result;
}

HRESULT CZQUSBPDACtrlr::TestSRAM() {
    // The pattern loops run only once the boot image is loaded. If that fails, its error becomes
    // the result, but the firmware reload at the end is still tried.
    HRESULT result = m_loader.DownloadBootImage(200, 1);
    if (SUCCEEDED(result)) {
        result = S_OK;
        bool failed = false;
        std::vector<uint8_t> block(256), back(256);
        auto writeAll = [&](uint8_t pattern) {
            for (uint32_t a = kSramStart; a < kSramEnd && !m_abort; a += 256) {
                std::fill(block.begin(), block.end(), pattern);
                m_loader.WriteRam(static_cast<uint16_t>(a), 256, block.data(), 1);
            }
        };
        // Together the patterns drive each bit to both 0 and 1, and 0x55 and 0xAA give
        // neighbouring bits opposite values. The whole range is written before the first block is
        // read back. A mismatch ends the pass at that block and keeps the remaining fixed patterns
        // from running.
        for (uint8_t pattern : {0x00, 0xFF, 0x55, 0xAA}) {
            if (failed) break;
            std::string title =
                qor::os::Format("SRAM Test 0x%04X-0x%04X [0x%04X]", kSramStart, kSramEnd, pattern);
            Status(title.c_str());
            StatusTagged(title.c_str());
            writeAll(pattern);
            Status(qor::os::Format("Reading RAM 0x%04X-0x%04X", kSramStart, kSramEnd).c_str());
            std::fill(block.begin(), block.end(), pattern);
            for (uint32_t a = kSramStart; a < kSramEnd && !m_abort; a += 256) {
                m_loader.ReadRam(static_cast<uint16_t>(a), 256, back.data(), 1);
                if (!CompareBlock("SRAM", "SRAM_READ", static_cast<uint16_t>(a), block.data(), back.data(),
                                  256)) {
                    failed = true;
                    break;
                }
            }
        }
        for (int phase = 1; phase <= 2; ++phase) {
            std::string title =
                qor::os::Format("SRAM Test 0x%04X-0x%04X Increment Pattern %d", kSramStart, kSramEnd, phase);
            Status(title.c_str());
            StatusTagged(title.c_str());
            for (uint32_t a = kSramStart; a < kSramEnd && !m_abort; a += 256) {
                // Each byte is derived from its own address, high byte at even and low byte at odd
                // addresses in phase 1, the other way round in phase 2. At 0x2104 and 0x2105 phase
                // 1 writes 0x21, 0x05 and phase 2 writes 0x04, 0x21.
                for (uint32_t i = 0; i < 256; i += 2) {
                    const uint16_t even = static_cast<uint16_t>(a + i),
                                   odd = static_cast<uint16_t>(a + i + 1);
                    block[i] = static_cast<uint8_t>(phase == 1 ? even >> 8 : even);
                    block[i + 1] = static_cast<uint8_t>(phase == 1 ? odd : odd >> 8);
                }
                m_loader.WriteRam(static_cast<uint16_t>(a), 256, block.data(), 1);
                m_loader.ReadRam(static_cast<uint16_t>(a), 256, back.data(), 1);
                if (!CompareBlock("SRAM", "SRAM_READ", static_cast<uint16_t>(a), block.data(), back.data(),
                                  256)) {
                    failed = true;
                    break;
                }
            }
        }
        // A mismatch outranks an abort, so an aborted run that had already found a bad byte
        // answers E_FAIL.
        result = failed ? E_FAIL : m_abort ? E_ABORT : S_OK;
    }
    // Whatever the test found, the board gets its firmware back.
    const HRESULT reload = ReloadFirmware();
    // The outcome of the test comes first; a reload error is visible only when the test itself
    // passed.
    return FAILED(reload) && SUCCEEDED(result) ? reload : result;
}

HRESULT CZQUSBPDACtrlr::TestEEPROM(const std::string& tablePath) {
    uint8_t clear[16] = {0xFF};
    m_loader.WriteEEPROM(0, 2, clear);
    for (uint16_t a : {0x2000, 0x2100, 0x2200, 0x2400, 0x4000})
        m_loader.WriteEEPROM(a, 16, clear);
    bool failed = false;
    std::vector<uint8_t> block(2048), back(2048);
    for (uint8_t pattern : {0x00, 0xFF}) {
        if (failed) break;
        StatusTagged(
            qor::os::Format("EEPROM Test 0x%04X-0x%04X [0x%02X]", kEepromStart, 0xFFFF, pattern).c_str());
        std::fill(block.begin(), block.end(), pattern);
        // The address is kept in 32 bits because the range ends at 0xFFFF: a 16-bit counter would
        // go from 0xF800 back to 0 and the loop would not end. The range takes 16 blocks of 2048
        // bytes.
        for (uint32_t a = kEepromStart; a <= 0xFFFF && !m_abort; a += 2048) {
            Status(qor::os::Format("Setting EEPROM 0x%04X-0x%04X to 0x%02X", a, a + 2047, pattern).c_str());
            m_loader.WriteEEPROM(static_cast<uint16_t>(a), 2048, block.data());
        }
        Status(qor::os::Format("Reading EEPROM from 0x%04X to 0x%04X", kEepromStart, 0xFFFF).c_str());
        for (uint32_t a = kEepromStart; a <= 0xFFFF && !m_abort; a += 2048) {
            m_loader.ReadEEPROM(static_cast<uint16_t>(a), 2048, back.data());
            if (!CompareBlock("EEPROM", "EEPROM_READ", static_cast<uint16_t>(a), block.data(), back.data(),
                              2048)) {
                failed = true;
                break;
            }
        }
    }
    const HRESULT result = failed ? E_FAIL : m_abort ? E_ABORT : S_OK;
    // The table is loaded after a failed or aborted test too, and its own result does not change
    // the answer.
    LoadTable(tablePath);
    return result;
}

HRESULT CZQUSBPDACtrlr::ProgramEEPROM(const VARIANT& folderValue) {
    CComVariant text;
    std::string folder;
    if (SUCCEEDED(VariantChangeType(&text, &folderValue, 0, VT_BSTR)) && text.bstrVal)
        folder = qor::os::Utf16ToUtf8(std::u16string(qor::com::BstrView(text.bstrVal)));
    // The empty test must come first, since back() may not be called on an empty string. A folder
    // that is empty or did not convert to text becomes a single backslash.
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    struct Image {
        std::string name;
        uint32_t address;
        uint32_t limit; // the first address past the room of the image
    } images[] = {{"usb_bootldr.iic", 0, 0x1FF0},
                  {m_i2cFirmware == 1 ? "pda_usb_I2C.iic" : "pda_usb.iic", 0x2000, 0x10000}};
    // The images are handled strictly one after the other, so an error with the second one returns
    // when the first is already in the EEPROM.
    for (const Image& image : images) {
        const std::string path = folder + image.name;
        StatusTagged(qor::os::Format("Download File %s", path.c_str()).c_str());
        std::ifstream file(qor::os::FindPath(path), std::ios::binary);
        std::vector<uint8_t> bytes;
        // At most one byte past the image's room is read: a larger file is refused below
        // without being held whole.
        const size_t room = std::min<size_t>(image.limit - image.address, 0xFFFF);
        // Asking for more bytes than the file holds sets the fail bit, which is the normal case
        // here. gcount gives the true size, and clear() drops the bit so that it is not taken for
        // a file that could not be opened. A 5000-byte boot loader image has 8177 bytes requested
        // and 5000 kept.
        if (file) {
            bytes.resize(room + 1);
            file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
            if (file.bad())
                file.setstate(std::ios::failbit);
            else
                file.clear();
        }
        if (!file && bytes.empty()) {
            StatusPair(qor::os::Format("Unable to Open Firmware Image %s", path.c_str()).c_str(),
                       qor::os::Format("DOWNLOAD={File:'%s'}", path.c_str()).c_str());
            return E_FAIL;
        }
        // An image that would run past its room (or past the 16-bit length) is not written.
        if (bytes.size() > room) {
            // bytes holds at most room + 1 bytes, so the real size is asked from the file system;
            // if that fails, the number of bytes read is reported instead.
            std::error_code ec;
            const auto size = std::filesystem::file_size(qor::os::FindPath(path), ec);
            StatusPair(qor::os::Format("Firmware Image Too Large %s", path.c_str()).c_str(),
                       qor::os::Format("DOWNLOAD={File:'%s';Size:%zu;++FAILED}", path.c_str(),
                                       ec ? bytes.size() : static_cast<size_t>(size))
                           .c_str());
            return E_FAIL;
        }
        uint16_t crc = 0;
        // An image goes out in pieces of 512 bytes with a shorter last one: 1300 bytes are written
        // as 512, 512 and 276. The checksum takes in the same pieces in the same order.
        for (size_t at = 0; at < bytes.size(); at += 512) {
            const size_t n = std::min<size_t>(512, bytes.size() - at);
            const HRESULT hr = m_loader.WriteEEPROM(static_cast<uint16_t>(image.address + at),
                                                    static_cast<uint16_t>(n), bytes.data() + at);
            // A failed write ends the programming: no trailer marks a broken image as good.
            if (FAILED(hr)) {
                StatusPair(qor::os::Format("EEPROM Write Failed at 0x%04zX", image.address + at).c_str(),
                           qor::os::Format("DOWNLOAD={File:'%s';++FAILED}", path.c_str()).c_str());
                return hr;
            }
            m_loader.UpdateChecksum(bytes.data() + at, n, &crc);
            Status(qor::os::Format("Bytes Programmed %zu", at + n).c_str());
        }
        // Of the two images only the one at 0x2000 meets this condition; the one at address 0 gets
        // no trailer.
        if (image.address > 16) {
            const HRESULT hr =
                m_loader.WriteImageTrailer(static_cast<uint16_t>(image.address), bytes.size(), crc);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

// A file chosen in the dialog is read where it lies and not copied, so a missing default table
// leads to the same question on the next call.
long CZQUSBPDACtrlr::LoadTable(const std::string& tablePath) {
    std::ifstream file(qor::os::FindPath(tablePath), std::ios::binary);
    if (!file) {
        const std::string chosen =
            AskForFile("Pixel/Scan/Init Tables Load", "Text Files (*.txt)|*.txt|Table Files (*.tab)|*.tab||",
                       "C:\\Tab", tablePath);
        // Nothing loaded is a failure the caller can see (a table that did load answers 2).
        if (chosen.empty()) return E_FAIL;
        file.open(qor::os::FindPath(chosen), std::ios::binary);
        if (!file) return E_FAIL;
    }
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string text = whole.str();

    // Connects the parser to this controller; as a local class of a member function it may use the
    // private m_loader. Request results are not handed back to the parser, so the answer 2 says
    // that a table was read and run, not that the board accepted each request.
    struct LoaderSink : zqhw::ccd::PdaTableSink {
        CZQUSBPDACtrlr& self;
        explicit LoaderSink(CZQUSBPDACtrlr& c) : self(c) {}
        void Request(uint8_t direction, uint8_t request, uint16_t value, uint16_t index, void* data,
                     uint32_t length) override {
            self.m_loader.VendorRequest(direction, request, value, index, data, length);
        }
        void Status(const std::string& text) override { self.Status(text.c_str()); }
        uint16_t Hex16(const char* text) override { return self.ParseHex16(text); }
    } sink(*this);
    zqhw::ccd::RunPdaTable(text, sink);
    return 2;
}
