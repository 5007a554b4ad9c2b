// The Z-command CCD controller: timing tables, chip description and the read-out.
#include <cstring>
#include <fstream>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "zqhw/ccd/ccd_q52_ctrlr.h"
#include "zqhw/ccd/readout.h"
#include "zqhw/ccd/table_files.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace zqhw::ccd {

// Returns false both when the file can't be opened and when ReadTableLines rejects its contents,
// so a caller can't tell the two apart.
bool ReadTableFile(const std::string& path, std::vector<uint32_t>& values, bool strict) {
    std::ifstream f(FilePath(path), std::ios::binary);
    return f && ReadTableLines(f, values, strict);
}

} // namespace zqhw::ccd

// Rebuilds m_tableFiles for one ADC and gain. Returns 1 when all eight files open, or 0 at the
// first that doesn't, leaving only the names found before it.
long CZQCCDQ52Ctrlr::FillTableFileList(long adc, long gain) {
    m_tableFiles.clear();
    std::string code;
    const CZQGainEntry* entry = nullptr;
    // A gain of -1 matches nothing and so takes the default tables. If two entries share a token,
    // the later one wins.
    for (const auto& g : m_gainList)
        if (g.token == gain && gain != -1) entry = &g;
    if (!entry) {
        code = adc == 1 ? "1401" : "1601";
        ZQTrace("***Defaulting tables to Gain 01 for the ADC[%s]\n", code.c_str());
    } else {
        // The fourth character of the gain code becomes the last digit: with adc 1 and a fourth
        // character of 2, the suffix is "1402".
        code = std::string(adc == 1 ? "140" : "160") + qor::os::Utf16ToUtf8(entry->code.substr(3, 1));
    }
    m_configPath = zqhw::ccd::WithBackslash(m_configPath);
    // This order matters: LoadTables gives each file its address by position, so stid lands at
    // 53248, serw at 54272 and so on.
    for (const char* kind : {"stid", "serw", "serc", "serb", "part", "bcon", "econ", "nidl"}) {
        std::string name = m_configPath + kind + code + ".tab";
        std::ifstream probe(zqhw::ccd::FilePath(name), std::ios::binary);
        if (!probe) {
            ZQTrace("\n[%s]***TABLE FILE NOT FOUND*** [%s]", "CZQCCDQ52Ctrlr::FillTableFileList",
                    name.c_str());
            return 0;
        }
        m_tableFiles.push_back(name);
    }
    return 1;
}

// Sends the files listed by FillTableFileList to the controller, each as four byte planes. It
// stops at the first failure, so tables already sent stay sent. An empty list sends nothing and
// returns S_OK.
HRESULT CZQCCDQ52Ctrlr::LoadTables() {
    const char* fn = "CZQCCDQ52Ctrlr::LoadTables";
    long address = 53248;
    try {
        for (const std::string& name : m_tableFiles) {
            std::vector<uint32_t> values;
            if (!zqhw::ccd::ReadTableFile(name, values, true)) {
                ZQTrace("[%s] ***Failed to open tab file [%s]***\n", fn, name.c_str());
                return E_FAIL;
            }
            const long n = static_cast<long>(values.size());
            std::vector<char> plane(values.size());
            for (int p = 0; p < 4; ++p) {
                // Plane 0 takes the lowest byte of every value and plane 3 the highest: 0x00012345
                // is split into 0x45, 0x23, 0x01 and 0x00.
                for (size_t i = 0; i < values.size(); ++i)
                    plane[i] = static_cast<char>((values[i] >> (8 * p)) & 0xFF);
                FlushIfConfigured();
                std::string line = "Z340" + m_separator + "0" + m_separator + std::to_string(p) +
                                   m_separator + std::to_string(address) + m_separator + std::to_string(n);
                ZQTrace("[%s] cmd = [%s]\n", fn, line.c_str());
                m_comm << line.c_str();
                m_comm.SendCommand(0);
                qor::os::Sleep(25);
                m_comm.ReadConfirm();
                qor::os::Sleep(25);
                HRESULT hr = m_comm.SendBinary(plane.data(), n);
                if (FAILED(hr)) return hr;
            }
            // Tables start 1024 addresses apart whatever their length, so eight of them span 53248
            // to 61439, the range DownloadChipInfo fills in planes 6 and 7.
            address += 1024;
        }
        qor::os::Sleep(100);
    } catch (const ComError& e) {
        return e.Error();
    }
    return S_OK;
}

// Reads the load file first, so a failure there returns before anything is sent. The two plane
// fills go out next, then one Z328 line with the chip values.
HRESULT CZQCCDQ52Ctrlr::DownloadChipInfo() {
    HRESULT hr = ReadCCDLoadFile();
    if (FAILED(hr)) return hr;
    const char* fn = "CZQCCDQ52Ctrlr::DownloadChipInfo";
    try {
        const std::string& s = m_separator;
        // Plane 6 is filled with zeros and plane 7 with 0x80 bytes. LoadTables writes planes 0 to
        // 3, so the two don't overwrite each other.
        for (auto [plane, fill] : {std::pair<int, char>{6, 0}, {7, static_cast<char>(128)}}) {
            if (FAILED(SendLine("Z340" + s + "0" + s + std::to_string(plane) + s + "53248" + s + "8192", fn)))
                return E_FAIL;
            std::vector<char> block(8192, fill);
            if (FAILED(m_comm.SendBinary(block.data(), 8192))) return E_FAIL;
        }
        std::string line = "Z328" + s + "0";
        for (int i = 1; i <= 16; ++i)
            line += s + std::to_string(m_ccdLoadValues[i]);
        // The last two fields are sums, not stored values: with entries 3, 6 and 7 at 256, 2 and
        // 4, the first is 262.
        line += s + std::to_string(m_ccdLoadValues[3] + m_ccdLoadValues[6] + m_ccdLoadValues[7]);
        line += s + std::to_string(m_ccdLoadValues[2] + m_ccdLoadValues[4] + m_ccdLoadValues[5]);
        return SUCCEEDED(SendLine(line, fn)) ? S_OK : E_FAIL;
    } catch (const ComError& e) {
        return e.Error();
    }
}

// Acts only for readout location 3 and otherwise leaves the buffer untouched. The return value is
// 0 either way, so it doesn't tell whether rows were flipped.
long CZQCCDQ52Ctrlr::ReorderRawDataBasedOnChipType(uint16_t* words, long byteCount, long location,
                                                   long count) {
    ZQTrace(">>>[%s]: readoutRegLocation = %d\n", "CZQCCDQ52Ctrlr::ReorderRawDataBasedOnChipType",
            static_cast<int>(location));
    if (location != 3 || !words || byteCount <= 0 || count <= 0) return 0;
    std::vector<size_t> rows;
    // Row lengths are listed from the last area to the first, because areas may differ in width.
    // They are in words, include the extra words, and come from acquisition 1 for the whole
    // buffer.
    for (long a = m_expectedAreaCount; a >= 1; --a) {
        CZQAreaInfo* area = GetArea(a, 1);
        for (long r = 0; r < area->Rows(); ++r)
            rows.push_back(static_cast<size_t>(std::max(0L, area->Columns()) + m_extraWordsPerRow));
    }
    zqhw::ccd::FlipRows(reinterpret_cast<uint8_t*>(words), static_cast<size_t>(byteCount), 2, rows,
                        static_cast<size_t>(count));
    return 0;
}

// Reorders columns in place, one row per acquisition, for chip types 2 and 101; other types are
// left as they are.
long CZQCCDQ52Ctrlr::ReorderColumnsByChipType(uint16_t* words, size_t wordCount) {
    const long type = m_ccdLoadValues[1];
    const long count = m_ccdLoadValues[2];
    if ((type != 2 && type != 101) || count <= 0 || !words) return 0;
    const long extra = std::max(0L, m_extraWordsPerRow);
    const long skip = std::max(0L, m_ccdLoadValues[17]);
    std::vector<uint16_t> row(static_cast<size_t>(count));
    // Each row begins after its extra words. With 2 extra, 1024 columns and a skip of 10, rows
    // start at words 2, 1038 and 2074. A row that would pass the end stops the loop.
    size_t start = static_cast<size_t>(extra);
    for (long n = 0; n < m_smartScanInfo.acqCount; ++n) {
        if (start + static_cast<size_t>(count) > wordCount) break;
        uint16_t* w = words + start;
        // Odd-indexed columns move to the front and even-indexed ones follow: 0 1 2 3 4 5 becomes
        // 1 3 5 0 2 4. The scratch row is needed because source and target overlap.
        if (type == 2) {
            size_t k = 0;
            for (long i = 1; i < count; i += 2)
                row[k++] = w[i];
            for (long i = 0; i < count; i += 2)
                row[k++] = w[i];
            std::memcpy(w, row.data(), row.size() * 2);
        } else {
            // Even-indexed columns stay put and the odd-indexed ones are reversed among
            // themselves: 0 1 2 3 4 5 becomes 0 5 2 3 4 1.
            std::vector<uint16_t> odd;
            for (long i = 1; i < count; i += 2)
                odd.push_back(w[i]);
            size_t k = odd.size();
            for (long i = 1; i < count; i += 2)
                w[i] = odd[--k];
        }
        start += static_cast<size_t>(count + extra + skip);
    }
    return 0;
}

// Reads either one transfer of the given byte count or that many bytes once per block, and returns
// the data as 16-bit words. Sizes that are not positive or exceed the limit are raised before any
// read.
std::vector<uint16_t> CZQCCDQ52Ctrlr::ReadFrameWords(long bytes, long blocks, bool oneBlock) {
    const char* fn = "CZQCCDQ52Ctrlr::ReadAndFillResultsObject";
    if (bytes <= 0 || static_cast<uint64_t>(bytes) * static_cast<uint64_t>(std::max(1L, blocks)) >
                          zqhw::ccd::kMaxTransferBytes)
        Raise(E_FAIL, "Invalid transfer size", fn);
    CComVariant saved;
    m_comm.GetTimeOut(&saved);
    // A bounded wait for the whole transfer: a controller that stops sending is an error.
    m_comm.SetTimeOut(CComVariant(300000L));
    // The destructor puts the old timeout back on every exit, including an exception from
    // ReadTransfer. An empty variant means there is no old value to restore.
    struct Restore {
        CZQControllerComm& c;
        CComVariant& v;
        ~Restore() {
            if (v.vt != VT_EMPTY) c.SetTimeOut(v);
        }
    } restore{m_comm, saved};
    std::vector<uint16_t> words;
    if (oneBlock) {
        std::vector<uint8_t> bytesRead = ReadTransfer(static_cast<size_t>(bytes), fn);
        words.assign(bytesRead.size() / 2, 0);
        std::memcpy(words.data(), bytesRead.data(), words.size() * 2);
    } else {
        // Blocks are packed at an even step, so each block overwrites the odd last byte of the one
        // before. With 2049 bytes the step is 2048, and the second block starts on the first one's
        // last byte.
        const size_t step = 2 * (static_cast<size_t>(bytes) / 2);
        std::vector<uint8_t> buffer(static_cast<size_t>(bytes) * blocks + 2, 0);
        for (long k = 0; k < blocks; ++k) {
            std::vector<uint8_t> block = ReadTransfer(static_cast<size_t>(bytes), fn);
            std::memcpy(buffer.data() + k * step, block.data(), block.size());
        }
        // The additional word holds the odd last byte of the final block.
        words.assign(static_cast<size_t>(bytes / 2) * blocks + 1, 0);
        std::memcpy(words.data(), buffer.data(), std::min(words.size() * 2, buffer.size()));
    }
    return words;
}

// Visits all areas of one acquisition before the next. ReadAndFillResultsObject relies on this
// order, since it walks the raw words in step with the callbacks.
void CZQCCDQ52Ctrlr::ForEachAreaData(long acquisitions, const char* function,
                                     const std::function<void(CZQAreaInfo& area, LONG* data)>& each) {
    for (long i = 1; i <= acquisitions; ++i) {
        for (long a = 1; a <= m_expectedAreaCount; ++a) {
            CZQAreaInfo* area = GetArea(a, i);
            LONG* data = zqhw::ccd::DataPointer(area->dataObject);
            if (!data) Raise(E_FAIL, "Area data not accessible", function);
            each(*area, data);
        }
    }
}

HRESULT CZQCCDQ52Ctrlr::ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList*) {
    const char* fn = "CZQCCDQ52Ctrlr::ReadAndFillResultsObject";
    CZQSmartScanState& s = m_smartScanInfo;
    CComVariant holder;
    IUnknown* results = ResultsOf(in, holder);
    if (!results) Raise(E_POINTER, "No results object", fn);
    CComPtr<IZQResultsProvider> provider = ProviderOf(results);
    if (!provider) Raise(E_NOINTERFACE, "No results object", fn);
    provider->Clear();
    long n = s.acqCount;
    // Data already held is delivered first; the controller is read only when neither a pending
    // dark nor a read-ahead result satisfies the call.
    if (DeliverPendingDark(provider)) return S_OK;
    if (DeliverReadAhead(results)) {
        // State is reset only after the last acquisition has been handed out, so earlier calls can
        // continue the same set.
        if (s.lastAcqReturned == n) s.ResetAcquisition();
        return S_OK;
    }
    long b = m_totalDataPointsPlus1;
    if (b <= 0) Raise(E_FAIL, "The data size is not known", fn);
    std::vector<uint16_t> words;
    StartReadoutTimer();
    if (m_firmwareVersionNumber > 1.8) {
        // The one additional byte is counted once for the whole transfer: 2049 bytes and 3
        // acquisitions give 2048 * 3 + 1 = 6145.
        if (s.active) b = (b - 1) * n + 1;
        if (s.doingDark) n = 1;
        words = ReadFrameWords(b, 1, true);
    } else {
        if (s.doingDark) n = 1;
        words = ReadFrameWords(b, n, false);
        // Computed after the read, because ReadFrameWords needs the size of a single block here.
        if (s.active) b = (b - 1) * n + 1;
    }
    StopReadoutTimer();
    StartProcessingTimer();
    HRESULT hr = FlushIfConfigured();
    if (FAILED(hr)) return hr;
    if (s.active) {
        // Firmware up to 1.8 isn't queried and uses 1. Newer firmware supplies one value, stored
        // for all acquisitions in the 1-based refArray.
        long ref = 1;
        if (m_firmwareVersionNumber > 1.8) {
            hr = SendLine("Z350" + m_separator + "0", fn);
            if (FAILED(hr)) return hr;
            hr = m_comm.ReadReply();
            if (FAILED(hr)) return hr;
            ref = static_cast<long>(m_comm.GetReplyValue(0));
        }
        for (long k = 1; k <= s.acqCount; ++k)
            s.refArray[k] = ref;
    }
    // Limits the count to what was both expected and received. The odd byte disappears in the
    // later division by 2: 6144 and 6145 both give 3072 words.
    const long usable = static_cast<long>(std::min<size_t>(words.size() * 2, static_cast<size_t>(b)));
    DivideBuffer16(words.data(), usable);
    ReorderRawDataBasedOnChipType(words.data(), usable, m_chipReadoutValue, n);
    CheckReadoutFits(n, m_extraWordsPerRow, 0, static_cast<size_t>(usable) / 2, fn);
    // For ADC 0, adding 32768 modulo 65536 maps signed samples to unsigned order: 0x8000 becomes
    // 0, 0 becomes 32768 and 0x7FFF becomes 65535. The cast below provides the wrap, since the sum
    // is an int.
    const uint16_t offset = m_currentADC == 0 ? 32768 : 0;
    size_t src = 0;
    ForEachAreaData(n, fn, [&](CZQAreaInfo& area, LONG* data) {
        area.dataObject->SetPropertyValue(zqDIPFlippedX, CComVariant(false));
        const long rows = area.Rows(), cols = area.Columns();
        for (long r = 0; r < rows; ++r) {
            // The extra words lead each raw row and are skipped, while the target is packed
            // without them. With 1024 columns and 2 extra, row 1 is read from src + 1028 and
            // written at data + 1024.
            const uint16_t* row = words.data() + src + r * (cols + m_extraWordsPerRow) + m_extraWordsPerRow;
            LONG* dst = data + r * cols;
            for (long c = 0; c < cols; ++c)
                dst[c] = static_cast<uint16_t>(row[c] + offset);
        }
        // Advances past this area's rows, extra words included, so the next callback starts at its
        // own data.
        src += static_cast<size_t>(rows) * (cols + m_extraWordsPerRow);
    });
    DeliverReadout(results, n);
    CorrectBadPixels();
    EndDarkStep(results, s.doingDark && s.acqCount > 1);
    return S_OK;
}
