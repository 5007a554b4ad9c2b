/*
 * Common part of the CCD detector controllers: it keeps the areas to be read, the state of a
 * hardware-timed series of acquisitions, and the way from raw bytes to results objects. The areas
 * sit in m_areas by acquisition and then by area number, both counted from 1, and an entry owns
 * its data object. Series settings are taken in SendCommandEx and answered in PostCommandEx;
 * PrepareMultiAcq turns them into an acquisition count with areas to match. After a read-out
 * DeliverReadout hands over the first acquisition and DeliverReadAhead the later ones, one a call,
 * both guided by the counters in m_smartScanInfo.
 */
#include "zqhw/ccd/base_ccd_ctrlr.h"

#include <cstdio>
#include <fstream>

#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "zqhw/ccd/table_files.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;

namespace zqhw::ccd {

std::string WithBackslash(std::string path) {
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
    return path;
}

std::string FilePath(const std::string& windowsPath) {
    return qor::os::FindPath(windowsPath);
}

std::string NumberText(double v) {
    CComVariant d(v);
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &d, 0, VT_BSTR))) return "0";
    return qor::com::BstrToUtf8(text.bstrVal);
}

} // namespace zqhw::ccd

namespace {

bool VariantBool(const VARIANT& v) {
    CComVariant b;
    if (v.vt == VT_EMPTY || FAILED(VariantChangeType(&b, &v, 0, VT_BOOL))) return false;
    return b.boolVal != VARIANT_FALSE;
}

} // namespace

// ---- CZQSmartScanState ------------------------------------------------------------------------

CZQSmartScanState::~CZQSmartScanState() {
    ReleaseDarkResults();
}

// darkResults holds one counted reference. It is cleared after the release, so the destructor and
// both resets can call this repeatedly.
void CZQSmartScanState::ReleaseDarkResults() {
    if (darkResults) darkResults->Release();
    darkResults = nullptr;
}

void CZQSmartScanState::ResetAll() {
    exposureTime = 0;
    acqCount = 1;
    mode = 0;
    totalTime = 0;
    timeInterval = 0;
    active = 0;
    errorCode = 0;
    shutterMode = 2;
    delay1 = delay2 = 0;
    cleanCount1 = cleanCount2 = 1;
    flushMode = -1;
    doingDark = 0;
    ReleaseDarkResults();
    lastAcqRead = 0;
    lastAcqReturned = 0;
    oneMoreRefVal = 0;
    pendingRefVal = 0;
}

// Forgets how far a series has come and its kept dark data, but leaves count, mode and times for
// the next run.
void CZQSmartScanState::ResetAcquisition() {
    active = 0;
    lastAcqRead = 0;
    lastAcqReturned = 0;
    errorCode = 0;
    doingDark = 0;
    ReleaseDarkResults();
}

// With both times set the count follows from them, the acquisition at time 0 included: total 1000
// and interval 300 give 1000 / 300 + 1 = 4. An interval shorter than the exposure is first
// stretched to it, so an exposure of 400 gives 1000 / 400 + 1 = 3. If either time is 0, the count
// set by command stands.
void CZQSmartScanState::ComputeAcqCount() {
    if (totalTime > 0 && timeInterval > 0) {
        if (timeInterval < exposureTime) timeInterval = static_cast<long>(exposureTime);
        acqCount = timeInterval > 0 ? totalTime / timeInterval + 1 : 1;
    }
}

// Tells whether the next step needs the hardware or can be answered from data already held. A
// single acquisition needs it; an active series, or a dark step whose results are kept, does not.
// Otherwise the acquisitions already read go out first: 5 read and 3 returned gives false, 5
// returned gives true.
bool CZQSmartScanState::NeedToSendCommand() {
    DumpState();
    if (acqCount < 2) return true;
    if (active) return false;
    if (doingDark && darkResults) return false;
    return lastAcqReturned >= lastAcqRead;
}

void CZQSmartScanState::Dump() const {
    ZQTrace("[SmartScan]\n Active [%ld]\nLastAcqRead[%ld], \nLastAcqReturned[%ld]\nDoing Dark[%ld]\n"
            "OneMoreRefVal[%ld]\nRefArraySize[%ld]\n",
            active, lastAcqRead, lastAcqReturned, static_cast<long>(doingDark),
            static_cast<long>(oneMoreRefVal), static_cast<long>(refArray.size()));
}

void CZQSmartScanState::DumpState() const {
    ZQTrace("*******SmartScan:************\n");
    ZQTrace("Acq Count %ld\n", acqCount);
    ZQTrace("Active: %s\n", active ? "True" : "False");
    ZQTrace("Doing Dark: %s\n", doingDark ? "True" : "False");
    ZQTrace("Last Acq Read: %ld\n", lastAcqRead);
    ZQTrace("Last Acq Returned: %ld\n", lastAcqReturned);
}

// ---- CZQBaseCCDCtrlr --------------------------------------------------------------------------

CZQBaseCCDCtrlr::CZQBaseCCDCtrlr(const CZQControllerComm* comm) : CZQControllerBase(comm) {
    m_refusesNoNumbers = true; // no setting of a detector is a number that is no number
    m_haveDataClsid = SUCCEEDED(CLSIDFromProgID(u"ZQCommonObjects.ZQDataInterface", &m_dataClsid));
    m_smartScanInfo.ResetAll();
}

CZQBaseCCDCtrlr::~CZQBaseCCDCtrlr() {
    ClearAreas();
}

// Area 2 of acquisition 3 is named "0002:AREA2:3".
std::string CZQBaseCCDCtrlr::AreaName(long area, long acquisition) {
    return qor::os::Format("%04ld:AREA%ld:%ld", area, area, acquisition);
}

// Old error details are cleared first so that the report carries this one alone. Callers go on to
// use the pointer or size they have just tested, so this must not return.
void CZQBaseCCDCtrlr::Raise(HRESULT hr, const char* text, const char* function) {
    m_errHandler->ClearError();
    m_errHandler->SetError(hr, text);
    m_errHandler->AddFunction(function);
    m_errHandler->ReportErrorInfo();
    throw ComError(hr); // not reached: the builder raises
}

namespace {
// The area a define-area command describes (a binning of 0 is 1).
CZQAreaInfo AreaOf(IZQParameterList* in) {
    CZQAreaInfo g;
    g.areaNumber = GetParamLong(in, zq_pid_ccd_area_number);
    g.xOrigin = GetParamLong(in, zq_pid_ccd_area_x_origin);
    g.yOrigin = GetParamLong(in, zq_pid_ccd_area_y_origin);
    g.xSize = GetParamLong(in, zq_pid_ccd_area_x_size);
    g.ySize = GetParamLong(in, zq_pid_ccd_area_y_size);
    g.xBin = GetParamLong(in, zq_pid_ccd_area_x_bin);
    g.yBin = GetParamLong(in, zq_pid_ccd_area_y_bin);
    if (g.xBin == 0) g.xBin = 1;
    if (g.yBin == 0) g.yBin = 1;
    return g;
}
// An area that yields no pixel (or a negative binning) cannot hold data.
bool HoldsPixels(const CZQAreaInfo& g) {
    return g.xBin > 0 && g.yBin > 0 && g.Columns() > 0 && g.Rows() > 0;
}
} // namespace

HRESULT CZQBaseCCDCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    // An area that can hold no data is refused before any controller is told of it.
    if (cmd == zq_std_mcd_define_area && !HoldsPixels(AreaOf(in)))
        Raise(E_INVALIDARG, "The area holds no pixel", "CZQBaseCCDCtrlr::PreCommandEx");
    return CZQControllerBase::PreCommandEx(cmd, in);
}

HRESULT CZQBaseCCDCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    CZQSmartScanState& s = m_smartScanInfo;
    switch (cmd) {
    case zq_std_detector_set_multiacq_count: {
        long value = GetParamLong(in, zq_pid_parameter_value);
        // When the hardware-timed mode exists and is off, the count is held at 1 whatever was
        // asked; without that mode the asked count is used.
        if (CZQOperatingMode* m = GetLocalOperatingMode(zqDevOpModeAcqHWTimeBased);
            m && !VariantBool(m->m_value))
            value = 1;
        if (value > zqhw::ccd::kMaxAcquisitionCount)
            Raise(E_INVALIDARG, "Acquisition count out of range", "CZQBaseCCDCtrlr::SendCommandEx");
        // A new count starts from defaults: ResetAll also clears the mode, the interval and the
        // total time, so these have to be set after the count. The count is stored afterwards
        // because ResetAll puts it to 1.
        if (value != s.acqCount) s.ResetAll();
        s.acqCount = value;
        return S_OK;
    }
    case zq_std_detector_set_multiacq_mode:
        s.mode = GetParamLong(in, zq_pid_parameter_value);
        return S_OK;
    case zq_std_detector_set_multiacq_time_interval:
        s.timeInterval = GetParamLong(in, zq_pid_parameter_value);
        return S_OK;
    case zq_std_detector_get_multiacq_count:
    case zq_std_detector_get_multiacq_mode:
    case zq_std_detector_get_multiacq_time_interval:
        return S_OK;
    case zq_std_mcd_set_area_subtimer:
    case zq_std_mcd_get_area_subtimer:
        ZQTrace("[%s] Received subtimer command not supported by this controller\nSubtimers have no effect\n",
                "CZQBaseCCDCtrlr::SendCommandEx");
        return S_OK;
    case zq_std_set_operating_mode_value: {
        // The local copy is updated first so that the test below sees the new value.
        UpdateLocalOperatingMode(in);
        if (CZQOperatingMode* m = GetLocalOperatingMode(zqDevOpModeAcqHWTimeBased);
            m && !VariantBool(m->m_value))
            s.ResetAcquisition();
        return S_OK;
    }
    default:
        return CZQControllerBase::SendCommandEx(cmd, in);
    }
}

HRESULT CZQBaseCCDCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    CZQSmartScanState& s = m_smartScanInfo;
    switch (cmd) {
    case zq_std_detector_set_multiacq_count:
    case zq_std_detector_get_multiacq_count:
        // The set command is answered with the count in force, which is 1 when the operating mode
        // held it down.
        AddI4(out, zq_pid_parameter_value, s.acqCount);
        return S_OK;
    case zq_std_detector_get_multiacq_mode:
        AddI4(out, zq_pid_parameter_value, s.mode);
        return S_OK;
    case zq_std_detector_get_multiacq_time_interval:
        AddI4(out, zq_pid_parameter_value, s.timeInterval);
        return S_OK;
    case zq_std_detector_get_multiacq_time_total:
        AddI4(out, zq_pid_parameter_value, s.totalTime);
        return S_OK;
    case zq_std_detector_set_multiacq_mode:
    case zq_std_detector_set_multiacq_time_interval:
        return S_OK;
    default:
        return CZQControllerBase::PostCommandEx(cmd, in, out);
    }
}

long CZQBaseCCDCtrlr::IsHighDeviceNumber(IZQParameterList* in) {
    return GetParamLong(in, zq_pid_device_number) > 3 ? 1 : 0;
}

// Prepares a new run. The old progress goes first, then the count is worked out and the areas are
// extended to it, so IntelligentScanRequired is asked with both in place. If it says no, or the
// hardware-timed mode is off, the settings fall back to a single acquisition.
void CZQBaseCCDCtrlr::PrepareMultiAcq(IZQParameterList* in) {
    if (IsHighDeviceNumber(in) == 1) return;
    m_smartScanInfo.ResetAcquisition();
    bool hwTimeBased = false;
    if (CZQOperatingMode* m = GetLocalOperatingMode(zqDevOpModeAcqHWTimeBased))
        hwTimeBased = VariantBool(m->m_value);
    m_smartScanInfo.ComputeAcqCount();
    ExtendAreasToAcqCount();
    if (!hwTimeBased || IntelligentScanRequired() == 0) m_smartScanInfo.ResetAll();
}

// The caller owns the returned object's reference; null means that the class, its creation or its
// initialisation failed. A single row makes a one-dimensional object, which has no second axis to
// offset.
IZQDataProvider* CZQBaseCCDCtrlr::NewDataObject(long format, const CZQAreaInfo& a) {
    if (!m_haveDataClsid) return nullptr;
    IZQDataProvider* d = nullptr;
    if (FAILED(CoCreateInstance(m_dataClsid, nullptr, CLSCTX_ALL, IZQDataProvider::uuid,
                                reinterpret_cast<void**>(&d))) ||
        !d)
        return nullptr;
    LONG dims[2] = {static_cast<LONG>(a.Columns()), static_cast<LONG>(a.Rows())};
    const LONG nDims = dims[1] == 1 ? 1 : 2;
    if (FAILED(d->Initialize(static_cast<zqDataObjectDataFormat>(format), nDims, dims, CComVariant::Missing(),
                             CComVariant::Missing()))) {
        d->Release();
        return nullptr;
    }
    d->put_SignalIndex(a.areaNumber);
    d->SetOffset(1, a.xOrigin);
    if (nDims == 2) d->SetOffset(2, a.yOrigin);
    return d;
}

HRESULT CZQBaseCCDCtrlr::DefineArea(IZQParameterList* in) {
    const CZQAreaInfo g = AreaOf(in);
    if (!HoldsPixels(g)) return E_INVALIDARG;
    // Each acquisition of a series gets a data object: a series past the limit (a timed one is
    // total time / interval + 1 long) is refused here.
    if (m_smartScanInfo.acqCount > zqhw::ccd::kMaxAcquisitionCount)
        Raise(E_INVALIDARG, "Acquisition count out of range", "CZQBaseCCDCtrlr::DefineArea");
    for (long i = 1; i <= m_smartScanInfo.acqCount; ++i) {
        IZQDataProvider* d = NewDataObject(zqDFInt32, g);
        CZQAreaInfo* a = GetArea(g.areaNumber, i);
        // The assignment of g overwrites the pointer, so the old reference is saved here and
        // released once the new object is in place.
        IZQDataProvider* old = a->dataObject;
        *a = g;
        a->dataObject = d;
        if (old) old->Release();
        if (!d) continue; // the area stays without data object; the read-out reports it
        d->put_Description(CComBSTR(u"CCD Data"));
        d->SetPropertyValue(zqDIPXAxisLabel, CComVariant("Pixels"));
        d->SetPropertyValue(zqDIPXAxisUnitsString, CComVariant("Pixel#"));
        d->SetPropertyValue(zqDIPYAxisLabel, CComVariant("Intensity"));
        d->SetPropertyValue(zqDIPYAxisUnitsString, CComVariant("Counts"));
    }
    // The test is for equality, so the extension is tried once, when the last expected area
    // arrives; ClearAreas starts the count again.
    if (++m_definedAreaCount == m_expectedAreaCount) ExtendAreasToAcqCount();
    return S_OK;
}

// Copies the areas of acquisition 1 to the acquisitions still lacking, with data objects of their
// own: with 2 present and a count of 5, numbers 3, 4 and 5 are made. The size of m_areas is taken
// as the highest acquisition, which holds while its keys run from 1 without a gap.
void CZQBaseCCDCtrlr::ExtendAreasToAcqCount() {
    const long n = static_cast<long>(m_areas.size());
    auto first = m_areas.find(1);
    if (n >= m_smartScanInfo.acqCount || first == m_areas.end() || first->second.empty()) return;
    for (long i = n + 1; i <= m_smartScanInfo.acqCount; ++i) {
        for (auto& [number, area] : m_areas[1]) {
            CZQAreaInfo g = *area;
            g.dataObject = nullptr;
            CZQAreaInfo* a = GetArea(number, i);
            IZQDataProvider* old = a->dataObject;
            *a = g;
            a->dataObject = NewDataObject(zqDFUInt32, g);
            if (old) old->Release();
        }
    }
}

// Does not return null: an unknown pair gets an empty entry, so a mere look-up also enlarges the
// map and callers have to test dataObject. Entries are held by pointer, so an address stays valid
// while other areas are added.
CZQAreaInfo* CZQBaseCCDCtrlr::GetArea(long areaNumber, long acquisition) {
    auto& slot = m_areas[acquisition][areaNumber];
    if (!slot) slot = std::make_unique<CZQAreaInfo>();
    return slot.get();
}

// The entries hold bare interface pointers with a reference each, so these are released before the
// map is emptied.
void CZQBaseCCDCtrlr::ClearAreas() {
    for (auto& [acq, areas] : m_areas)
        for (auto& [number, area] : areas)
            if (area && area->dataObject) area->dataObject->Release();
    m_areas.clear();
    m_definedAreaCount = 0;
}

// Reading works on a copy that starts with the present values: a failed read leaves the stored
// values as they were, and an entry the reader does not touch keeps its old value.
HRESULT CZQBaseCCDCtrlr::ReadCCDLoadFile() {
    m_configPath = zqhw::ccd::WithBackslash(m_configPath);
    std::ifstream f(zqhw::ccd::FilePath(m_configPath + "CCDLOAD.INI"), std::ios::binary);
    if (!f) return E_FAIL;
    zqhw::ccd::CcdLoadFile file;
    file.values = m_ccdLoadValues;
    if (zqhw::ccd::ReadCcdLoadFile(f, file) != zqhw::ccd::CcdLoadRead::kOk) return E_FAIL;
    m_ccdLoadValues = file.values;
    m_chipReadoutValue = m_ccdLoadValues[8];
    if (file.badPixelListRead) m_badPixels = std::move(file.badPixels);
    // An incomplete file still supplies the values, the read-out value and a bad pixel list that
    // was read, but the bad pixel settings below stay.
    if (!file.complete) return S_OK;
    m_ccdLoadValue17 = m_ccdLoadValues[17];
    m_badPixelMode = m_ccdLoadValues[18];
    m_badPixelLineCount = m_ccdLoadValues[20];
    m_badPixelParam = m_ccdLoadValues[19];
    return S_OK;
}

// Repairs the listed pixels in place, area by area in each acquisition. Mode 1 writes the fixed
// value m_badPixelParam, mode 2 the mean of that many elements on either side; mode 0 or a line
// count of 0 turns the correction off.
long CZQBaseCCDCtrlr::CorrectBadPixels() {
    if (m_badPixelMode == 0 || m_badPixelLineCount <= 0) return 1;
    for (auto& [acq, areas] : m_areas) {
        for (auto& [number, area] : areas) {
            if (!area || !area->dataObject) continue;
            const CZQAreaInfo& a = *area;
            const long cols = a.Columns(), rows = a.Rows();
            const long total = cols * rows;
            CComVariant ptr;
            if (FAILED(a.dataObject->GetDataPtr(&ptr)) || ptr.vt != (VT_BYREF | VT_I4) || !ptr.plVal)
                continue;
            LONG* data = ptr.plVal;
            ptr.vt = VT_EMPTY; // borrowed
            for (auto [x, y] : m_badPixels) {
                if (x < a.xOrigin || x >= a.xOrigin + a.xSize || y < a.yOrigin || y >= a.yOrigin + a.ySize)
                    continue;
                // A chip position becomes an index into the binned data. With origin (101, 11),
                // binning 2 x 2 and 50 columns, pixel (105, 15) is row 2, column 2 and index 2 *
                // 50 + 2 = 102, so one bad pixel has its whole binned element corrected. With a
                // single row the y part falls away.
                long index = rows == 1 ? (x - a.xOrigin) / a.xBin
                                       : ((y - a.yOrigin) / a.yBin) * cols + (x - a.xOrigin) / a.xBin;
                if (index < 0 || index >= total) continue;
                if (m_badPixelMode == 1) {
                    data[index] = static_cast<LONG>(m_badPixelParam);
                } else if (m_badPixelMode == 2) {
                    const long n = m_badPixelParam;
                    // N = 0 has no neighbours to average: the element stays.
                    if (n <= 0 || index - n < 0 || index + n >= total) continue;
                    // The sum is 64 bits wide because several 32-bit values can exceed a LONG.
                    // With N = 2 and the elements 10, 12, 900, 14, 16, the bad 900 is left out and
                    // the result is 52 / 4 = 13.
                    int64_t sum = 0;
                    for (long k = index - n; k <= index + n; ++k)
                        if (k != index) sum += data[k];
                    data[index] = static_cast<LONG>(sum / (2 * n));
                }
            }
        }
    }
    return 1;
}

// Divides whole numbers in place and drops the remainder: 1001 by 4 gives 250. A divisor of 0 or 1
// leaves the buffer alone. The length is in bytes, so 10 bytes cover two values and the odd two
// stay untouched.
long CZQBaseCCDCtrlr::DivideBuffer32(uint32_t* buffer, long byteCount) {
    if (m_dataDivisor == 0 || m_dataDivisor == 1 || !buffer) return 0;
    for (long i = 0; i < byteCount / 4; ++i)
        buffer[i] /= m_dataDivisor;
    return 0;
}

long CZQBaseCCDCtrlr::DivideBuffer16(uint16_t* buffer, long byteCount) {
    if (m_dataDivisor == 0 || m_dataDivisor == 1 || !buffer) return 0;
    for (long i = 0; i < byteCount / 2; ++i)
        buffer[i] = static_cast<uint16_t>(buffer[i] / m_dataDivisor);
    return 0;
}

// The returned pointer is borrowed: holder keeps the reference, so it has to outlive the use of
// the pointer. Null means that the parameter holds no object.
IUnknown* CZQBaseCCDCtrlr::ResultsOf(IZQParameterList* in, CComVariant& holder) {
    holder = GetParam(in, zq_pid_detector_result);
    if ((holder.vt == VT_DISPATCH || holder.vt == VT_UNKNOWN) && holder.punkVal) return holder.punkVal;
    return nullptr;
}

CComPtr<IZQResultsProvider> CZQBaseCCDCtrlr::ProviderOf(IUnknown* results) {
    CComPtr<IZQResultsProvider> provider;
    if (results) results->QueryInterface(IZQResultsProvider::uuid, reinterpret_cast<void**>(&provider));
    return provider;
}

// Answers a dark step from the results kept by EndDarkStep, without a new exposure. doingDark is
// cleared because the step is done, while darkResults stays for later dark steps. False means that
// nothing was delivered.
bool CZQBaseCCDCtrlr::DeliverPendingDark(IZQResultsProvider* provider) {
    CZQSmartScanState& s = m_smartScanInfo;
    if (!s.active || !s.doingDark || !s.darkResults) return false;
    zqhw::ccd::AppendAllDataObjects(s.darkResults, provider);
    s.doingDark = 0;
    return true;
}

// After 4 acquisitions of a series were read, lastAcqRead is 4 and lastAcqReturned 1, which leaves
// 2, 3 and 4 to DeliverReadAhead. Outside a series, or in a dark step, the counters stay as they
// are.
void CZQBaseCCDCtrlr::DeliverReadout(IUnknown* results, long acquisitions) {
    CZQSmartScanState& s = m_smartScanInfo;
    if (s.active && !s.doingDark) s.lastAcqRead = acquisitions;
    DeliverAcquisition(results, 1);
    if (s.active && !s.doingDark) s.lastAcqReturned = 1;
    StopProcessingTimer();
}

// With keep set, results must not be null. A copy is kept, so the caller's object stays its own;
// the earlier copy is released first because MakeCopy writes a new pointer over it.
void CZQBaseCCDCtrlr::EndDarkStep(IUnknown* results, bool keep) {
    CZQSmartScanState& s = m_smartScanInfo;
    if (keep) {
        s.ReleaseDarkResults();
        CComPtr<IZQResultsObject> obj;
        results->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&obj));
        if (obj) obj->MakeCopy(&s.darkResults);
    }
    s.doingDark = 0;
}

// True means that an acquisition already read was handed over. The counter moves first, as it
// names the acquisition to deliver.
bool CZQBaseCCDCtrlr::DeliverReadAhead(IUnknown* results) {
    CZQSmartScanState& s = m_smartScanInfo;
    if (!s.active || s.lastAcqReturned >= s.lastAcqRead || s.doingDark) return false;
    ++s.lastAcqReturned;
    DeliverAcquisition(results, s.lastAcqReturned);
    return true;
}

void CZQBaseCCDCtrlr::DeliverAcquisition(IUnknown* results, long acquisition) {
    CComPtr<IZQResultsProvider> r = ProviderOf(results);
    if (!r) return;
    for (long a = 1; a <= m_expectedAreaCount; ++a) {
        CZQAreaInfo* area = GetArea(a, acquisition);
        if (!area->dataObject) continue;
        CComBSTR name(qor::com::Utf8ToUtf16(AreaName(a, acquisition)).c_str());
        area->dataObject->put_Description(name);
        CComVariant id(name);
        r->AppendDataObject(area->dataObject, id);
    }
}

// Returns exactly the asked number of bytes, gathered in as many pieces as the link gives, or
// raises. Link and size are tested before the link's mode is changed.
std::vector<uint8_t> CZQBaseCCDCtrlr::ReadTransfer(size_t bytes, const char* function) {
    IICommunications* link = m_comm.GetCommunications();
    if (!link) Raise(E_POINTER, "No link", function);
    if (bytes > zqhw::ccd::kMaxTransferBytes) Raise(E_FAIL, "Invalid transfer size", function);
    std::vector<uint8_t> out;
    out.reserve(bytes);
    CComVariant binary;
    binary.vt = VT_UI4;
    binary.ulVal = 1;
    HRESULT hr = link->put_Mode(binary);
    // The first bytes may wait for the whole transfer time-out; once the controller sends, a
    // pause of more than kTransferPauseMs means it stopped.
    CComVariant saved;
    link->get_TimeOut(&saved);
    bool shortened = false;
    while (SUCCEEDED(hr) && out.size() < bytes) {
        if (!out.empty() && !shortened) {
            CComVariant pause;
            if (SUCCEEDED(VariantChangeType(&pause, &saved, 0, VT_I4)) && pause.lVal > kTransferPauseMs) {
                link->put_TimeOut(CComVariant(static_cast<long>(kTransferPauseMs)));
                shortened = true;
            }
        }
        CComVariant count;
        count.vt = VT_I4;
        count.lVal = static_cast<LONG>(bytes - out.size());
        CComVariant got;
        hr = link->ReadData(count, &got);
        if (FAILED(hr)) break;
        if (got.vt != (VT_ARRAY | VT_UI1) || !got.parray) {
            hr = E_FAIL;
            break;
        }
        const size_t n = qor::com::ElementCount(got.parray);
        if (n == 0) break; // nothing within the link's time-out
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(got.parray, &data))) {
            hr = E_FAIL;
            break;
        }
        const size_t take = std::min(n, bytes - out.size());
        out.insert(out.end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + take);
        SafeArrayUnaccessData(got.parray);
    }
    // The link leaves binary mode and gets its old time-out back before an error is raised, since
    // Raise does not return.
    CComVariant text;
    text.vt = VT_UI4;
    text.ulVal = 0;
    link->put_Mode(text);
    if (shortened) link->put_TimeOut(saved);
    if (FAILED(hr)) Raise(hr, "Frame read failed", function);
    if (out.size() < bytes) {
        const std::string message = qor::os::Format("Read %zu of %zu bytes", out.size(), bytes);
        // 0x800705B4 is the Windows time-out error 1460 as an HRESULT, which tells a controller
        // that stopped sending from a link that failed.
        Raise(static_cast<HRESULT>(0x800705B4), message.c_str(), function);
    }
    return out;
}

// Adds up the points the areas take, acquisition by acquisition, and raises as soon as an area
// would run past the points received. The sums are 64 bits wide so that large areas do not
// overflow them.
void CZQBaseCCDCtrlr::CheckReadoutFits(long acquisitions, long extra, long rowSkip, size_t pointsAvailable,
                                       const char* function) {
    // Both numbers are added to unsigned counts below, where a negative one would wrap round to a
    // huge value.
    if (extra < 0 || rowSkip < 0) Raise(E_FAIL, "Invalid row layout reported by the controller", function);
    uint64_t s = 0;
    for (long i = 1; i <= acquisitions; ++i) {
        for (long a = 1; a <= m_expectedAreaCount; ++a) {
            CZQAreaInfo* area = GetArea(a, i);
            if (!area->dataObject) Raise(E_FAIL, "Area without data object", function);
            const uint64_t rows = static_cast<uint64_t>(std::max(0L, area->Rows()));
            const uint64_t cols = static_cast<uint64_t>(std::max(0L, area->Columns()));
            if (s + rows * (cols + extra) > pointsAvailable)
                Raise(E_FAIL, "The controller sent less data than the areas need", function);
            s += rows * (cols + extra + rowSkip);
        }
    }
}

// ---- timers -----------------------------------------------------------------------------------

void CZQBaseCCDCtrlr::StartTotalTimer() {
    // A timer is a pair of tick counts; ShowAcqTiming takes their difference, so a start has to
    // come before its stop.
    m_totalStart = qor::os::GetTickCount();
}
void CZQBaseCCDCtrlr::StopTotalTimer() {
    m_totalEnd = qor::os::GetTickCount();
}
void CZQBaseCCDCtrlr::StartReadoutTimer() {
    m_readoutStart = qor::os::GetTickCount();
}
void CZQBaseCCDCtrlr::StopReadoutTimer() {
    m_readoutEnd = qor::os::GetTickCount();
}
void CZQBaseCCDCtrlr::StartProcessingTimer() {
    m_processingStart = qor::os::GetTickCount();
}
void CZQBaseCCDCtrlr::StopProcessingTimer() {
    m_processingEnd = qor::os::GetTickCount();
}

void CZQBaseCCDCtrlr::ShowMultiAcqTiming() {
    if (m_smartScanInfo.acqCount <= 1) return;
    const char* fn = "CZQBaseCCDCtrlr::ShowMultiAcqTiming";
    ZQTrace("************************************************************\n");
    ZQTrace("[%s] MultiAcqTime = [%ld] ms\n", fn, static_cast<long>(m_multiTotalEnd - m_multiTotalStart));
    ZQTrace("[%s] MultiAcqReadout Time = [%ld] ms\n", fn,
            static_cast<long>(m_multiReadoutEnd - m_multiReadoutStart));
    ZQTrace("[%s] MultiAcqProcessing Time = [%ld] ms\n", fn,
            static_cast<long>(m_multiProcessingEnd - m_multiProcessingStart));
    ZQTrace("************************************************************\n");
}

void CZQBaseCCDCtrlr::ShowAcqTiming() {
    const char* fn = "CZQBaseCCDCtrlr::ShowAcqTiming";
    if (m_smartScanInfo.acqCount > 1) {
        ZQTrace("************************************************************");
        ZQTrace("[%s] MultiAcqTime = [%ld] ms\n", fn, static_cast<long>(m_multiTotalEnd - m_multiTotalStart));
        ZQTrace("[%s] MultiAcqReadout Time = [%ld] ms\n", fn,
                static_cast<long>(m_multiReadoutEnd - m_multiReadoutStart));
        ZQTrace("[%s] MultiAcqProcessing Time = [%ld] ms\n", fn,
                static_cast<long>(m_multiProcessingEnd - m_multiProcessingStart));
        ZQTrace("************************************************************");
    }
    m_smartScanInfo.Dump();
    ZQTrace("[%s] TotalAcqTime = [%ld] ms\n", fn, static_cast<long>(m_totalEnd - m_totalStart));
    ZQTrace("[%s] Readout Time = [%ld] ms\n", fn, static_cast<long>(m_readoutEnd - m_readoutStart));
    ZQTrace("[%s] Processing Time = [%ld] ms\n", fn, static_cast<long>(m_processingEnd - m_processingStart));
}
