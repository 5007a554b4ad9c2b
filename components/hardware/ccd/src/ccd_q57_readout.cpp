// The second-generation Z-command CCD controller: read-out, table sets, initialisation reads
// and the diagnostic worker.
#include <cstring>
#include <fstream>

#include "qor/com/msgbox.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "zqhw/ccd/ccd_q57_ctrlr.h"
#include "zqhw/ccd/readout.h"
#include "zqhw/controller_interface.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace {

const char* const kRead = "CZQCCDQ57Ctrlr::ReadAndFillResultsObject";

// Each call creates a fresh parameter list; the smart pointer releases it when the last copy goes,
// so the walks below need no clean-up on their exits.
CComPtr<IZQParameterList> NewList() {
    CComPtr<IZQParameterList> l;
    l.CoCreateInstance(CLSID_ZQParameterList);
    return l;
}

// A token read from a list answer: a missing token ends a walk like a negative one.
long TokenOr(IZQParameterList* out, long id, long missing) {
    CComVariant v = GetParam(out, id);
    // An absent token has to be told apart from a token of 0, which is valid and keeps a walk
    // going; reading it straight as a number could blur the two.
    if (v.vt == VT_EMPTY) return missing;
    return GetParamLong(out, id);
}

} // namespace

// ---- read-out ---------------------------------------------------------------------------------

long CZQCCDQ57Ctrlr::ReorderRawDataBasedOnChipType(uint16_t* words, long byteCount, long location,
                                                   long count) {
    ZQTrace(">>>[%s]: readoutRegLocation = %d\n", "CZQCCDQ57Ctrlr::ReorderRawDataBasedOnChipType",
            static_cast<int>(location));
    // Only readout location 3 needs its rows turned round. For other locations, or with nothing to
    // work on, the buffer is left exactly as it arrived.
    if (location != 3 || !words || byteCount <= 0 || count <= 0) return 0;
    const uint32_t start = qor::os::GetTickCount();
    std::vector<size_t> rows;
    // The row lengths are listed from the last area back to the first, one entry per row, with the
    // extra words counted in. With 2 extra words, an area 1 of 2 rows by 100 columns and an area 2
    // of 1 row by 50 columns give 52, 102, 102. The layout of acquisition 1 stands for all of
    // them, since the count is handed on separately.
    for (long a = m_expectedAreaCount; a >= 1; --a) {
        CZQAreaInfo* area = GetArea(a, 1);
        for (long r = 0; r < area->Rows(); ++r)
            rows.push_back(static_cast<size_t>(std::max(0L, area->Columns()) + m_extraWordsPerRow));
    }
    // Rows are counted in points of the size the controller reported.
    zqhw::ccd::FlipRows(reinterpret_cast<uint8_t*>(words), static_cast<size_t>(byteCount),
                        static_cast<size_t>(m_bytesPerElement), rows, static_cast<size_t>(count));
    ZQTrace("Time to Flip on chip type = [%ld] ms\n", static_cast<long>(qor::os::GetTickCount() - start));
    return 0;
}

// Data comes from one of three sources, tried in order: a dark still waiting to be delivered, a
// read-ahead acquisition, or a new transfer from the controller. Only the last one uses the link.
// The provider is cleared before any of them, so old data never mixes with new.
HRESULT CZQCCDQ57Ctrlr::ReadAndFillResultsObject(IZQParameterList* in, IZQParameterList*) {
    CZQSmartScanState& s = m_smartScanInfo;
    CComVariant holder;
    IUnknown* results = ResultsOf(in, holder);
    if (!results) return S_OK;
    CComPtr<IZQResultsProvider> provider = ProviderOf(results);
    if (!provider) Raise(E_NOINTERFACE, "No results object", kRead);
    provider->Clear();
    long n = s.acqCount;
    if (DeliverPendingDark(provider)) return S_OK;
    if (DeliverReadAhead(results)) {
        // Once the last acquisition of the scan has been handed out the scan state is closed. The
        // reference value of that acquisition must be copied before the array is cleared, and n
        // was taken earlier because the count belongs to the state being reset.
        if (s.lastAcqReturned == n) {
            s.pendingRefVal = s.refArray[n];
            s.refArray.clear();
            s.oneMoreRefVal = 1;
            s.ResetAcquisition();
        }
        return S_OK;
    }
    const long bpp = m_bytesPerElement;
    // The member is used here as the byte count of one acquisition. A negative value is raised to
    // 0 first, because the conversion to unsigned would otherwise turn it into a huge size; the 0
    // is then refused below.
    uint64_t b = static_cast<uint64_t>(std::max(0L, m_totalDataPointsPlus1));
    // A smart scan delivers all its acquisitions in one block, so 3 acquisitions of 20000 bytes
    // are read as a single transfer of 60000. The product is formed in 64 bits so that it cannot
    // wrap before the limit is tested.
    if (s.active) b *= static_cast<uint64_t>(std::max(1L, n));
    if (b == 0 || b > zqhw::ccd::kMaxTransferBytes) Raise(E_FAIL, "Invalid transfer size", kRead);
    // A dark step unpacks just one acquisition. This comes after the size calculation on purpose:
    // b still describes the full block to be taken off the link.
    if (s.doingDark) n = 1;
    StartReadoutTimer();
    CComVariant saved;
    // The longer time-out applies to the bulk transfer alone. The former value is put back on both
    // the normal and the throwing path, so later commands do not inherit it.
    m_comm.GetTimeOut(&saved);
    m_comm.SetTimeOut(CComVariant(300000L));
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadTransfer(static_cast<size_t>(b), kRead);
    } catch (...) {
        m_comm.SetTimeOut(saved);
        throw;
    }
    m_comm.SetTimeOut(saved);
    StopReadoutTimer();
    StartProcessingTimer();
    FlushIfConfigured();
    HRESULT hr = S_OK;
    // From firmware 2.0 on, a smart scan also has one reference value per acquisition, fetched
    // with a separate command after the binary block has been read completely.
    if (s.active && m_firmwareVersionNumber >= 2.0) {
        const std::string line = "Z605" + m_separator + "0";
        ZQTrace("[%s] cmd = [%s]\n", kRead, line.c_str());
        m_comm << line.c_str();
        m_comm.SendCommand(0);
        m_comm.ReadConfirm();
        hr = m_comm.ReadReply();
        if (FAILED(hr)) return hr;
        // Reply values count from 0 and acquisitions from 1, so reply value 0 lands in
        // refArray[1]. The loop runs to acqCount and not to n, which may have been cut to 1 for a
        // dark; the read-ahead path later looks up the entry at the full count.
        for (long k = 0; k < s.acqCount; ++k)
            s.refArray[k + 1] = static_cast<long>(m_comm.GetReplyValue(static_cast<unsigned>(k)));
    }
    uint16_t* words = reinterpret_cast<uint16_t*>(bytes.data());
    // Both reorderings work on the raw words, extra words included, and so must run before the
    // conversion below, which drops the extras and changes the point size.
    if (m_firmwareVersionNumber >= 2.0)
        ReorderRawDataBasedOnChipType(words, static_cast<long>(b), m_chipReadoutValue, n);
    if (m_ccdLoadValues[1] < 150) ReorderColumnsByChipType(words, bytes.size() / 2);
    if (bpp == 2 || bpp == 4) {
        // The announced areas are checked against the number of points received before anything is
        // written, because the loops below trust the area sizes and do no bounds check of their
        // own.
        CheckReadoutFits(n, m_extraWordsPerRow, 0, bytes.size() / static_cast<size_t>(bpp), kRead);
        // src counts points, not bytes, and runs on through all areas and acquisitions. An area of
        // 2 rows by 100 columns with 2 extra words moves it on by 204 points, which at 2 bytes per
        // point is byte offset 408.
        size_t src = 0;
        for (long i = 1; i <= n; ++i) {
            for (long a = 1; a <= m_expectedAreaCount; ++a) {
                CZQAreaInfo* area = GetArea(a, i);
                LONG* data = zqhw::ccd::DataPointer(area->dataObject);
                if (!data) Raise(E_FAIL, "Area data not accessible", kRead);
                area->dataObject->SetPropertyValue(zqDIPFlippedX, CComVariant(false));
                const long rows = area->Rows(), cols = area->Columns();
                zqhw::ccd::ConvertBigEndianRows(bytes.data() + src * bpp, static_cast<size_t>(bpp), rows,
                                                cols, m_extraWordsPerRow, data);
                // The converted points are 32 bits wide whatever the raw size was, hence the
                // factor 4. The extra words are not part of this length, although src has to step
                // over them.
                DivideBuffer32(reinterpret_cast<uint32_t*>(data), rows * cols * 4);
                src += static_cast<size_t>(rows) * (cols + m_extraWordsPerRow);
            }
        }
    } else {
        // Reported once per read-out; nothing is delivered as if it had been read.
        qor::com::ComponentMessageBox("Unsupported Data Type", "Error", qor::com::MB_OK);
        Raise(E_FAIL, "Unsupported Data Type", kRead);
    }
    DeliverReadout(results, n);
    CorrectBadPixels();
    EndDarkStep(results, s.doingDark && s.acqCount > 1);
    return S_OK;
}

// Differs from ReadAndFillResultsObject only in the case of one letter, but handles a single
// reading instead of an image. It sends nothing itself: the reply must already have been read,
// with the value at 0, the overrange flag at 1 and the gain at 2. Without a results object it
// returns 0 and leaves the output arguments untouched.
long CZQCCDQ57Ctrlr::ReadandFillResultsObject(IZQParameterList* in, double* value, long* gain,
                                              short* overRange) {
    CComVariant holder;
    IUnknown* results = ResultsOf(in, holder);
    if (!results) return 0;
    CComPtr<IZQResultsObject> r;
    results->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&r));
    if (!r) return 0;
    CComPtr<IZQDataObject> first;
    r->GetFirstDataObject(&first);
    // The provider may stay null when the results hold no data object yet. The reading is then
    // passed back through the output arguments only.
    CComPtr<IZQDataProvider> d;
    if (first) first->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&d));
    const double v = m_comm.GetReplyValue(0);
    const long over = static_cast<long>(m_comm.GetReplyValue(1));
    if (gain) *gain = static_cast<long>(m_comm.GetReplyValue(2));
    if (value) *value = v;
    if (d) {
        d->Clear();
        d->AppendDataPoint(CComVariant(v));
        CComVariant flag;
        // The flag is stored as a 16-bit integer holding -1 or 0, the COM convention for true and
        // false, and the overRange argument gets the same pair.
        flag.vt = VT_I2;
        flag.iVal = over ? -1 : 0;
        d->SetPropertyValue(zqDIPDataOverrange, flag);
    }
    if (overRange) *overRange = over ? -1 : 0;
    return 0;
}

// ---- table files ------------------------------------------------------------------------------

HRESULT CZQCCDQ57Ctrlr::UpdateConfigPath() {
    m_inParams->Clear();
    m_outParams->Clear();
    AddI4(m_inParams, zq_pid_device_number, 0);
    try {
        ExecuteCommandExLocal(zq_std_get_firmware_version, m_inParams, m_outParams);
    } catch (const ComError&) {
        // the firmware stays unknown; the lists below follow what is known
    }
    for (IUnknown* device : m_controlledDevices) {
        CComPtr<IZQSystemReqd> reqd;
        device->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&reqd));
        if (!reqd) continue;
        zqDeviceType type{};
        reqd->get_DeviceType(&type);
        if (type != zqDevTypeMCD) continue;
        CComVariant path;
        reqd->GetDeviceConfigProperty(zqDevConfigTabFilePath, &path);
        CComVariant textValue;
        if (FAILED(VariantChangeType(&textValue, &path, 0, VT_BSTR))) continue;
        m_configPath = zqhw::ccd::WithBackslash(qor::com::BstrToUtf8(textValue.bstrVal));
        FillTableFileList();
    }
    return S_OK;
}

// Returns 1 when the list can be used and 0 when a required set is missing. The order of the list
// matters: LoadTables numbers the tables in the order it finds them here.
long CZQCCDQ57Ctrlr::FillTableFileList() {
    static const char* const prefixes[] = {"serc", "part", "sert", "bcon", "econ", "nidl",
                                           "sidl", "spix", "eofr", "spxn", "imst", "pard"};
    static const char* const messages[] = {"Couldn't Find Table Files ADC1-20khz - file name[%s]",
                                           "Couldn't Find Table Files ADC1-333khz - file name[%s]",
                                           "Couldn't Find Table Files ADC2-1Mhz - file name[%s]",
                                           "Couldn't Find Table Files ADC2-3Mhz - file name[%s]",
                                           "Couldn't Find Table Files ADC2-4Mhz - file name[%s]",
                                           "Couldn't Find 1 Mhz Fast Tables - file name[%s]",
                                           "Couldn't Find 1 Mhz Ultra Tables - file name[%s]"};
    m_configPath = zqhw::ccd::WithBackslash(m_configPath);
    m_tableFiles.clear();
    // Sets 1 to 5 are required. Firmware 3.0 and later may also use sets 6 and 7, which gives up
    // to 84 files instead of 60.
    const int lastSet = m_firmwareVersionNumber >= 3.0 ? 7 : 5;
    for (int set = 1; set <= lastSet; ++set) {
        // Only the serc file of a set is probed, for example serc0003.tab for set 3, and it stands
        // for the whole set. The other eleven names are added unseen, and LoadTables passes over
        // those it cannot read.
        const std::string probe = m_configPath + qor::os::Format("serc%04d.tab", set);
        if (!std::ifstream(zqhw::ccd::FilePath(probe), std::ios::binary)) {
            const std::string text = qor::os::Format(messages[set - 1], probe.c_str());
            ZQTrace("%s", text.c_str());
            // At this point sets 1 to 5 are already in the list, so the result is still success
            // and no message box appears.
            if (set >= 6) return 1; // the optional sets: a missing one also skips the next
            qor::com::ComponentMessageBox(text, "Table File Error", qor::com::MB_OK | qor::com::MB_ICONSTOP);
            return 0;
        }
        // Keeps the twelve prefixes of a set together: serc0001 to pard0001 take places 0 to 11,
        // and serc0002 follows at 12.
        for (const char* prefix : prefixes)
            m_tableFiles.push_back(m_configPath + qor::os::Format("%s%04d.tab", prefix, set));
    }
    return 1;
}

HRESULT CZQCCDQ57Ctrlr::LoadTables() {
    // Head types 0 and 9 take no tables, which counts as success and leaves the link unused.
    if (m_headType == 0 || m_headType == 9) {
        ZQTrace("APT Head type detected... No tables loaded!\n");
        return S_OK;
    }
    ZQTrace("CCD Head type detected... Tables being loaded!\n");
    try {
        m_comm.FlushInput();
        // Counts the tables sent, not the files listed, so the numbers on the link have no gaps
        // when a file is passed over.
        long index = 0;
        for (const std::string& name : m_tableFiles) {
            std::vector<uint32_t> values;
            if (!zqhw::ccd::ReadTableFile(name, values, false)) {
                ZQTrace("Table File Error!\n");
                continue;
            }
            const long n = static_cast<long>(values.size());
            // The command announces the table number and the number of 32-bit values, not bytes.
            // The block that follows is four times as long, so 256 values mean 1024 bytes.
            const std::string line = "Z440" + m_separator + "0" + m_separator + std::to_string(index) +
                                     m_separator + std::to_string(n);
            ZQTrace("[%s] cmd = [%s]\n", "CZQCCDQ57Ctrlr::LoadTables", line.c_str());
            m_comm << line.c_str();
            m_comm.SendCommand(0);
            // The confirmation has to be taken before the binary block goes out; left unread, it
            // would be picked up as the answer to something else.
            m_comm.ReadConfirm();
            std::vector<char> block(values.size() * 4);
            // Values are sent low byte first, independent of the host: 0x01020304 goes out as 04
            // 03 02 01. This is the opposite order to the image data, which arrives big-endian.
            for (size_t i = 0; i < values.size(); ++i)
                for (int k = 0; k < 4; ++k)
                    block[i * 4 + k] = static_cast<char>((values[i] >> (8 * k)) & 0xFF);
            m_comm.SendBinary(block.data(), static_cast<long>(block.size()));
            ++index;
        }
    } catch (const ComError& e) {
        return e.Error();
    }
    return S_OK;
}

// The load file is read first because the line is built from m_ccdLoadValues, which is indexed
// from 1. The line carries values 1 to 16 in order, followed by two sums.
HRESULT CZQCCDQ57Ctrlr::DownloadChipInfo() {
    HRESULT hr = ReadCCDLoadFile();
    if (FAILED(hr)) return hr;
    try {
        const std::string& s = m_separator;
        std::string line = "Z328" + s + "0";
        for (int i = 1; i <= 16; ++i)
            line += s + std::to_string(m_ccdLoadValues[i]);
        // Sums of three values each close the line. With values 3, 6 and 7 at 1024, 10 and 20 the
        // first sum is 1054; the second is formed the same way from values 2, 4 and 5.
        line += s + std::to_string(m_ccdLoadValues[3] + m_ccdLoadValues[6] + m_ccdLoadValues[7]);
        line += s + std::to_string(m_ccdLoadValues[2] + m_ccdLoadValues[4] + m_ccdLoadValues[5]);
        return SUCCEEDED(SendLine(line, "CZQCCDQ57Ctrlr::DownloadChipInfo")) ? S_OK : E_FAIL;
    } catch (const ComError& e) {
        return e.Error();
    }
}

// ---- initialisation reads ---------------------------------------------------------------------

HRESULT CZQCCDQ57Ctrlr::ParseTokenAndText(long* token, std::u16string* text,
                                          std::vector<std::u16string>* middle) {
    BSTR reply = nullptr;
    try {
        m_comm.ReadReplyString(reply);
    } catch (const ComError& e) {
        return e.Error();
    }
    std::string r = qor::com::BstrToUtf8(reply);
    SysFreeString(reply);
    while (!r.empty() && (r.back() == '\r' || r.back() == '\n'))
        r.pop_back();
    // The reply carries the acknowledgement in front of the token.
    if (!r.empty() && r[0] == 'o') r.erase(0, 1);
    // The search starts at the second character, so a comma in first place is not taken as the end
    // of the token. A reply without a further comma yields token 0 and the text behind its first
    // character.
    const size_t first = r.find(',', 1);
    if (first == std::string::npos) {
        *token = 0;
        *text = qor::os::Utf8ToUtf16(r.size() > 1 ? r.substr(1) : "");
        return S_OK;
    }
    const size_t last = r.rfind(',');
    *token = static_cast<long>(qor::os::ParseIntPrefix(r.substr(0, first)));
    *text = qor::os::Utf8ToUtf16(r.substr(last + 1));
    if (middle) {
        middle->clear();
        size_t pos = first + 1;
        // With a single comma first and last are equal, so the loop is not entered and middle
        // stays empty. Otherwise it stops at the last comma, because what follows is already in
        // text.
        while (pos <= last && last > first) {
            size_t comma = r.find(',', pos);
            if (comma > last) break;
            middle->push_back(qor::os::Utf8ToUtf16(r.substr(pos, comma - pos)));
            if (comma == last) break;
            pos = comma + 1;
        }
    }
    return S_OK;
}

// Uses the shared parameter lists, so whatever an earlier command left in them is gone afterwards,
// and the answer can be read from m_outParams.
HRESULT CZQCCDQ57Ctrlr::ReadChipInfo() {
    m_inParams->Clear();
    m_outParams->Clear();
    try {
        PreCommandEx(zq_std_mcd_read_chip_info, m_inParams);
        SendCommandEx(zq_std_mcd_read_chip_info, m_inParams);
        return PostCommandEx(zq_std_mcd_read_chip_info, m_inParams, m_outParams);
    } catch (const ComError& e) {
        return e.Error();
    }
}

// A failure is not passed on: m_adcCount then keeps the value it had, and the caller sees S_OK
// either way. ReadADCList depends on this count, so it has to run later.
HRESULT CZQCCDQ57Ctrlr::ReadADCCount() {
    try {
        SendLine("Z515", "CZQCCDQ57Ctrlr::ReadADCCount");
        if (SUCCEEDED(m_comm.ReadReply())) m_adcCount = static_cast<long>(m_comm.GetReplyValue(0));
    } catch (const ComError&) {
    }
    return S_OK;
}

HRESULT CZQCCDQ57Ctrlr::ReadADCList() {
    try {
        // The count comes from the controller, so it is capped to keep a senseless answer from
        // causing an endless run of commands.
        const long count = std::min<long>(m_adcCount, 64);
        for (long i = 0; i < count; ++i) {
            long token = 0;
            std::u16string name;
            SendLine("Z513" + m_separator + std::to_string(i), "CZQCCDQ57Ctrlr::ReadADCList");
            if (FAILED(ParseTokenAndText(&token, &name))) break;
            m_adcList.push_back({i, static_cast<short>(token), name});
            // Z513 asks for the first entry of an ADC and Z514 for each further one until the
            // token is -1. The limit ends the walk if that end mark never comes.
            for (int k = 0; k < kMaxWalk && token != -1; ++k) {
                SendLine("Z514" + m_separator + std::to_string(i), "CZQCCDQ57Ctrlr::ReadADCList");
                if (FAILED(ParseTokenAndText(&token, &name))) break;
                if (token == -1) break;
                m_adcList.push_back({i, static_cast<short>(token), name});
            }
        }
    } catch (const ComError&) {
    }
    return S_OK;
}

namespace {

// The command codes for one walk, a first and a next for each of the three levels, so that input
// and output triggers can share BuildTriggers.
struct TriggerWalk {
    long first, next, firstEvent, nextEvent, firstSignal, nextSignal;
};

} // namespace

// Walks a three-level tree: addresses, the events of each address, and the signals of each event.
// Every level asks for a first entry and then for the next until a token is negative or missing,
// or the limit is reached. A failed command just ends its level, so the table may be partial and
// the result is still S_OK.
static HRESULT BuildTriggers(CZQCCDQ57Ctrlr& c,
                             std::map<long, std::unique_ptr<CZQSupportedTriggerInfo>>& table,
                             const TriggerWalk& w, int limit) {
    table.clear();
    auto in = NewList(), out = NewList();
    auto run = [&](long cmd) {
        try {
            c.PreCommandEx(cmd, in);
            c.SendCommandEx(cmd, in);
            c.PostCommandEx(cmd, in, out);
        } catch (const ComError&) {
            out->Clear(); // a failed command leaves no token: the walk ends
        }
    };
    auto clear = [&]() {
        in->Clear();
        out->Clear();
    };
    clear();
    run(w.first);
    long address = TokenOr(out, zq_pid_trig_address_token, -1);
    std::u16string addressText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_trig_address_string));
    for (int a = 0; a < limit && address >= 0; ++a) {
        auto info = std::make_unique<CZQSupportedTriggerInfo>();
        info->SetTriggerType(address);
        info->SetDescription(addressText);
        // Both lists are emptied before each request. A token left in the output list would look
        // like a new answer, and one left in the input list would be sent along with the next
        // command.
        clear();
        AddI4(in, zq_pid_trig_address_token, address);
        run(w.firstEvent);
        long event = TokenOr(out, zq_pid_trig_event_token, -1);
        std::u16string eventText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_trig_event_string));
        for (int e = 0; e < limit && event >= 0; ++e) {
            clear();
            AddI4(in, zq_pid_trig_address_token, address);
            AddI4(in, zq_pid_trig_event_token, event);
            run(w.firstSignal);
            long signal = TokenOr(out, zq_pid_trig_signal_token, -1);
            std::u16string signalText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_trig_signal_string));
            info->AddSupportedEvent(event, eventText.c_str());
            for (int k = 0; k < limit && signal >= 0; ++k) {
                // The request for the next signal names the address and event but not the current
                // signal, so the position in the list is kept outside this loop. The requests must
                // therefore stay in strict first, next, next order.
                clear();
                AddI4(in, zq_pid_trig_address_token, address);
                AddI4(in, zq_pid_trig_event_token, event);
                info->AddSupportedSignal(event, signal, signalText.c_str());
                run(w.nextSignal);
                signal = TokenOr(out, zq_pid_trig_signal_token, -1);
                signalText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_trig_signal_string));
            }
            clear();
            AddI4(in, zq_pid_trig_address_token, address);
            run(w.nextEvent);
            event = TokenOr(out, zq_pid_trig_event_token, -1);
            eventText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_trig_event_string));
        }
        // The entry is stored once all its events and signals are known. Should an address be
        // reported twice, the later entry replaces the earlier one.
        table[address] = std::move(info);
        clear();
        run(w.next);
        address = TokenOr(out, zq_pid_trig_address_token, -1);
        addressText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_trig_address_string));
    }
    return S_OK;
}

HRESULT CZQCCDQ57Ctrlr::BuildInputTriggerTable() {
    m_inputTriggersLocal = 0;
    // The cursor and the current event are reset before the walk, because BuildTriggers starts by
    // clearing the table and would leave them referring to destroyed entries.
    m_inputTriggerCursor = m_inputTriggers.end();
    m_currentInputEvent = nullptr;
    BuildTriggers(
        *this, m_inputTriggers,
        {zq_std_get_first_supported_input_trigger, zq_std_get_next_supported_input_trigger,
         zq_std_get_first_supported_input_trigger_event, zq_std_get_next_supported_input_trigger_event,
         zq_std_get_first_supported_input_trigger_signal, zq_std_get_next_supported_input_trigger_signal},
        kMaxWalk);
    m_inputTriggerCursor = m_inputTriggers.end();
    m_inputTriggersLocal = 0;
    return S_OK;
}

HRESULT CZQCCDQ57Ctrlr::BuildOutputTriggerTable() {
    m_outputTriggersLocal = 0;
    m_outputTriggerCursor = m_outputTriggers.end();
    // As with the input triggers, nothing may still refer to an entry of the table when
    // BuildTriggers clears it.
    m_currentOutputEvent = nullptr;
    BuildTriggers(
        *this, m_outputTriggers,
        {zq_std_get_first_supported_output_trigger, zq_std_get_next_supported_output_trigger,
         zq_std_get_first_supported_output_trigger_event, zq_std_get_next_supported_output_trigger_event,
         zq_std_get_first_supported_output_trigger_signal, zq_std_get_next_supported_output_trigger_signal},
        kMaxWalk);
    m_outputTriggerCursor = m_outputTriggers.end();
    m_outputTriggersLocal = 1;
    return S_OK;
}

void CZQCCDQ57Ctrlr::SetTemperatureSetPoint(IZQParameterList* in) {
    const char* fn = "CZQCCDQ57Ctrlr::SetTemperatureSetPoint";
    IZQSystemReqd* device = GetControlledDevice(zqDevClassDetector, zqDevTypeMCD, -1);
    if (!device) return;
    CComVariant v;
    device->GetDeviceConfigProperty(zqDevConfigCCDTargetTemperature, &v);
    // The device is needed only for this one property, so its reference is given back before the
    // value is examined and no exit below has to do it.
    device->Release();
    CComVariant l;
    // A value that is no number, or a negative one, sends nothing and leaves the controller's set
    // point alone. The value is in kelvin, so 0 is the lowest that makes sense.
    if (FAILED(VariantChangeType(&l, &v, 0, VT_I4)) || l.lVal < 0) return;
    ZQTrace("[%s] Temperature Set Point being set to [%ld]Kelvin\n", fn, static_cast<long>(l.lVal));
    // Setting the temperature is an attempt only: a refusal is traced, a link error is dropped,
    // and the caller is told of neither.
    try {
        if (FAILED(
                SendLine("Z507" + m_separator + DeviceField(in) + m_separator + std::to_string(l.lVal), fn)))
            ZQTrace("[%s]Failed to confirm: %ld\n", fn, static_cast<long>(m_comm.GetReplyValue(0)));
    } catch (const ComError&) {
    }
}

// ---- diagnostics ------------------------------------------------------------------------------

std::u16string CZQCCDQ57Ctrlr::BoardText(long board) const {
    auto it = m_boards.find(board);
    return it == m_boards.end() ? u"" : it->second->GetDescriptionString();
}

// An unknown board or test gives an empty text rather than an error, so FireComplete can report
// any pair of tokens.
std::u16string CZQCCDQ57Ctrlr::TestText(long board, long test) const {
    auto it = m_boards.find(board);
    if (it == m_boards.end()) return u"";
    CZQDiagTest* t = it->second->FindTest(test);
    return t ? t->GetDescriptionString() : u"";
}

// Does nothing until InitializeDiagnostics has created the event object. That one object is
// refilled for every report, so all three parts are set before the event is fired.
void CZQCCDQ57Ctrlr::FireComplete(long status, const std::u16string& text, long board, long test) {
    if (!m_eventInfo) return;
    CComBSTR t(text.c_str()), b(BoardText(board).c_str()), d(TestText(board, test).c_str());
    m_eventInfo->SetStatus(status, t);
    m_eventInfo->SetBoardInfo(board, b);
    m_eventInfo->SetTestInfo(test, d);
    if (m_controllerInterface) m_controllerInterface->Fire_TestComplete(m_eventInfo);
}

long CZQCCDQ57Ctrlr::RunOperatorInput() {
    m_reporter.SetOperatorTexts(qor::os::Utf16ToUtf8(m_boardText), qor::os::Utf16ToUtf8(m_testText),
                                qor::os::Utf16ToUtf8(m_promptText));
    return m_reporter.AskOperator();
}

// Builds the board table by the same first and next walk as the triggers, with two levels: boards
// and their tests. The event object is created on the first call only, while the table is rebuilt
// on each. A command that fails ends its level, and the result is success even if no board was
// found.
HRESULT CZQCCDQ57Ctrlr::InitializeDiagnostics(VARIANT_BOOL* successful) {
    if (!m_eventInfo) {
        CoCreateInstance(CLSID_ZQDiagnosticEventInfo, nullptr, CLSCTX_ALL, IZQDiagnosticEventInfo::uuid,
                         reinterpret_cast<void**>(&m_eventInfo));
    }
    auto in = NewList(), out = NewList();
    auto run = [&](long cmd) {
        try {
            PreCommandEx(cmd, in);
            SendCommandEx(cmd, in);
            PostCommandEx(cmd, in, out);
        } catch (const ComError&) {
            out->Clear();
        }
    };
    // Marks the time during which the board table is being built; it is taken back only when the
    // walk is over.
    m_walkingBoards = true;
    m_diagnosticsInitialized = 0;
    m_boards.clear();
    in->Clear();
    out->Clear();
    run(zq_std_diag_get_first_board);
    long board = TokenOr(out, zq_pid_diag_board_token, -1);
    std::u16string boardText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_diag_board_string));
    for (int b = 0; b < kMaxWalk && board >= 0; ++b) {
        auto diag = std::make_unique<CZQBoardDiagnostic>();
        diag->SetToken(board);
        diag->SetDescription(boardText);
        in->Clear();
        out->Clear();
        AddI4(in, zq_pid_diag_board_token, board);
        run(zq_std_diag_get_first_test);
        long test = TokenOr(out, zq_pid_diag_test_token, -1);
        std::u16string testText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_diag_test_string));
        for (int t = 0; t < kMaxWalk && test >= 0; ++t) {
            diag->AddTest(test, testText);
            in->Clear();
            out->Clear();
            AddI4(in, zq_pid_diag_board_token, board);
            // Only the board is named, so the next test follows from the previous request. Nothing
            // else may ask for tests in between, or the walk would lose its place.
            run(zq_std_diag_get_next_test);
            test = TokenOr(out, zq_pid_diag_test_token, -1);
            testText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_diag_test_string));
        }
        m_boards[board] = std::move(diag);
        in->Clear();
        out->Clear();
        run(zq_std_diag_get_next_board);
        board = TokenOr(out, zq_pid_diag_board_token, -1);
        boardText = qor::os::Utf8ToUtf16(GetParamText(out, zq_pid_diag_board_string));
    }
    m_walkingBoards = false;
    // The old cursor may have pointed at a board that was cleared above, so it is set to the end
    // of the new table.
    m_boardCursor = m_boards.end();
    m_diagnosticsInitialized = 1;
    if (successful) *successful = VARIANT_TRUE;
    return S_OK;
}

bool CZQCCDQ57Ctrlr::StartWorker() {
    return m_worker.Start();
}

bool CZQCCDQ57Ctrlr::WorkerRunning() const {
    return m_worker.Running();
}

// The base class does the actual test. An exception becomes an ERROR completion event plus a
// failure code, so a listener waiting for the end of the test still gets one.
HRESULT CZQCCDQ57Ctrlr::DoTest(long boardToken, long testToken) {
    // The worker's commands share the link with the device components': one command at a time.
    std::unique_lock<std::recursive_mutex> lock;
    // Without a controller interface there is no shared lock to take, and the empty lock object
    // releases nothing at the end. Otherwise the lock is held for the whole test, including the
    // completion event in the handlers.
    if (m_controllerInterface)
        lock = std::unique_lock<std::recursive_mutex>(m_controllerInterface->CommandLock());
    try {
        return CZQControllerBase::DoTest(boardToken, testToken);
    } catch (const ComError& e) {
        FireComplete(0, u"ERROR", boardToken, testToken);
        return e.Error();
    } catch (const std::exception&) {
        // Nothing leaves the worker thread.
        FireComplete(0, u"ERROR", boardToken, testToken);
        return E_FAIL;
    }
}

HRESULT CZQCCDQ57Ctrlr::StartTest(long boardToken, long testToken) {
    // The first start settles the table path and loads the tables. The flag is set only after
    // that, so a wrong directory is looked up again at the next start.
    if (!m_configPathChecked) {
        CComVariant selector, path;
        BSTR description = nullptr;
        LONG type = 0;
        // The path is found in two steps: the variable behind m_configPathToken holds the token of
        // a second variable, and that one holds the path.
        GetVariable(m_configPathToken, &selector, &description, &type);
        SysFreeString(description);
        CComVariant token;
        // The first text has been freed, so the pointer is reset. If the selector is no number the
        // second query is skipped, and the free below then gets null, which is harmless, instead
        // of the same string twice.
        description = nullptr;
        if (SUCCEEDED(VariantChangeType(&token, &selector, 0, VT_I4)))
            GetVariable(token.lVal, &path, &description, &type);
        SysFreeString(description);
        CComVariant pathText;
        if (SUCCEEDED(VariantChangeType(&pathText, &path, 0, VT_BSTR)))
            m_configPath = zqhw::ccd::WithBackslash(qor::com::BstrToUtf8(pathText.bstrVal));
        if (!FillTableFileList()) {
            if (m_eventInfo) {
                CComBSTR empty(u"");
                m_eventInfo->SetBoardInfo(boardToken, empty);
                m_eventInfo->SetTestInfo(testToken, empty);
                CComBSTR error(u"ERROR"), invalid(u"Invalid Table Files Directory!");
                // Two events go out through the same object: a status event with ERROR, then the
                // completion event with the reason. The text has to be changed between the two
                // calls.
                m_eventInfo->SetStatus(0, error);
                if (m_controllerInterface) m_controllerInterface->Fire_TestStatus(m_eventInfo);
                m_eventInfo->SetStatus(0, invalid);
                if (m_controllerInterface) m_controllerInterface->Fire_TestComplete(m_eventInfo);
            }
            return static_cast<HRESULT>(0x8000010B);
        }
        {
            // The table download is a series of commands and binary blocks that must not be mixed
            // with others on the link. The block ends the lock before the request is queued, so
            // the worker can take it.
            std::unique_lock<std::recursive_mutex> lock;
            if (m_controllerInterface)
                lock = std::unique_lock<std::recursive_mutex>(m_controllerInterface->CommandLock());
            LoadTables();
        }
        m_configPathChecked = 1;
    }
    // The request is queued before the worker is started, so a worker that has just begun finds
    // work waiting.
    m_worker.Queue(std::make_unique<CZQDiagRequest>(boardToken, testToken, this, 0));
    // A worker that ended after an abort is started again for the new request.
    if (!StartWorker()) return E_FAIL;
    return S_OK;
}

// S_OK means that no worker is running any more, whether it had ended before or ended during the
// wait. The call blocks until then or until the wait runs out.
HRESULT CZQCCDQ57Ctrlr::Abort() {
    // Nobody to acknowledge: the worker ended already.
    if (!WorkerRunning()) return S_OK;
    m_worker.Abort();
    // The running test ends first; its commands are bounded by the link's time-outs. The worker
    // then drops the queue and ends. A test that outlasts the wait is still running: the abort
    // has not taken effect, and the caller must not start another test into it.
    if (m_worker.EndedEvent().Wait(600000) != qor::os::WAIT_OBJECT_0) return HRESULT_FROM_WIN32(1460);
    return S_OK;
}
