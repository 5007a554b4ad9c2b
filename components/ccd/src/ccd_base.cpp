// CZQCCDBase: construction, configuration, areas, settings and results.
#include "zqccd/ccd_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ccd_util.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"

using namespace zqccd::detail;
using qor::os::CriticalSectionLock;

CZQCCDBase::CZQCCDBase(qor::os::HWND eventWindow) : CZQDetector(eventWindow) {
    m_description = u"Vantrel CCD Detector";
    m_deviceClass = zqDevClassDetector;
    m_deviceType = zqDevTypeMCD;
    m_progId = u"ZQCCD.ZQMCD.1";
    m_skipUnchangedValues = true;
    m_multiAcqHardwareMode = VARIANT_TRUE;
    SetSupportedUnits();
    SAFEARRAYBOUND bound{5, 1};
    SAFEARRAY* sa = SafeArrayCreate(VT_R4, 1, &bound);
    if (sa) {
        float* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)))) {
            for (int i = 0; i < 5; ++i)
                data[i] = (i == 1) ? 1.0f : 0.0f;
            SafeArrayUnaccessData(sa);
        }
        m_fitParameters.vt = VT_ARRAY | VT_R4;
        m_fitParameters.parray = sa;
    }
}

CZQCCDBase::~CZQCCDBase() {
    StopAcquisitionThread();
    m_adcList.clear();
    m_mono.Release();
    m_results.Release();
    m_normResults.Release();
    m_linearizor.reset();
    m_refGains.clear();
}

// ---- configuration ----

HRESULT CZQCCDBase::OpenKey(qor::os::HKEY* key, const char* function) {
    *key = nullptr;
    try {
        if (SUCCEEDED(GetComponentRegistryKey(key)) && *key) return S_OK;
    } catch (const ComError&) {
    }
    *key = nullptr;
    try {
        if (SUCCEEDED(CreateComponentRegistryKey(key)) && *key) return S_OK;
    } catch (const ComError&) {
    }
    *key = nullptr;
    ReportError(E_FAIL, "Failed to get registry key for component [" + Utf8(m_uniqueId) + "]\n", function);
}

HRESULT CZQCCDBase::Load() {
    const char* fn = "CZQCCDBase::Load";
    HRESULT hr = E_FAIL;
    try {
        hr = CZQDetector::Load();
    } catch (const ComError&) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) ReportError(E_FAIL, "Failed to call base class implementation...", fn);
    ReadCCDLoadIni();
    qor::os::HKEY key = nullptr;
    try {
        if (FAILED(GetComponentRegistryKey(&key)) || !key) return E_FAIL;
    } catch (const ComError&) {
        return E_FAIL;
    }
    char buf[zqdev::kRegBufferSize] = {};
    DWORD size = sizeof(buf) - 1, type = 0;
    if (qor::os::RegQueryValueEx(key, "szAssociatedMonoID", nullptr, &type, reinterpret_cast<BYTE*>(buf),
                                 &size) != 0)
        m_associatedMonoId = u"MONO1";
    else
        m_associatedMonoId = qor::com::Utf8ToUtf16(std::string(buf, strnlen(buf, size)));
    std::memset(buf, 0, sizeof(buf));
    size = sizeof(buf);
    if (qor::os::RegQueryValueEx(key, "dwTempSetPoint", nullptr, &type, reinterpret_cast<BYTE*>(buf),
                                 &size) != 0) {
        m_targetTemperature = -1;
    } else {
        int32_t v = 0;
        std::memcpy(&v, buf, 4);
        m_targetTemperature = v;
    }
    CloseRegistryKey(key);
    return S_OK;
}

HRESULT CZQCCDBase::Save() {
    CZQDetector::Save();
    {
        const char* fn = "CZQCCDBase::SaveSupportFileLocation";
        qor::os::HKEY key = nullptr;
        OpenKey(&key, fn);
        std::string path;
        GetConfigFilesPath(&path);
        qor::os::RegSetValueEx(key, "szConfigFilesPath", 0, qor::os::REG_SZ,
                               reinterpret_cast<const BYTE*>(path.data()), static_cast<DWORD>(path.size()));
        CloseRegistryKey(key);
    }
    if (m_targetTemperature < 0) {
        qor::os::HKEY key = nullptr;
        OpenKey(&key, "CZQCCDBase::RemoveTargetTemperature");
        qor::os::RegDeleteValue(key, "dwTempSetPoint");
        CloseRegistryKey(key);
    } else {
        qor::os::HKEY key = nullptr;
        OpenKey(&key, "CZQCCDBase::SaveTargetTemperature");
        int32_t v = static_cast<int32_t>(m_targetTemperature);
        qor::os::RegSetValueEx(key, "dwTempSetPoint", 0, qor::os::REG_DWORD,
                               reinterpret_cast<const BYTE*>(&v), 4);
        CloseRegistryKey(key);
    }
    return S_OK;
}

HRESULT CZQCCDBase::Uninitialize() {
    StopAcquisitionThread();
    CZQDetector::Uninitialize();
    return S_OK;
}

HRESULT CZQCCDBase::ReadCCDLoadIni() {
    std::string dir;
    GetConfigFilesPath(&dir);
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    const std::string path = qor::os::NativePath(dir + "CCDLOAD.INI");
    std::vector<long> entries;
    if (FAILED(zqccd::ParseCCDLoadIni(path, &entries))) return E_FAIL;
    auto at = [&](size_t i, long def) { return i < entries.size() ? entries[i] : def; };
    m_chipX = at(2, m_chipX);
    m_chipY = at(3, m_chipY);
    m_spacingH = at(15, m_spacingH);
    m_spacingV = at(16, m_spacingV);
    return S_OK;
}

HRESULT CZQCCDBase::SetSupportedUnits() {
    auto info = std::make_unique<CZQUnitsInfo>();
    info->unitsType = zqutDataUnits;
    info->defaultUnits = zquCounts;
    info->units = {zquVolts,     zquMillivolts, zquMicrovolts, zquAmperes,
                   zquMilliAmps, zquMicroAmps,  zquCounts,     zquCountsPerSecond};
    m_supportedUnits.push_back(std::move(info));
    return CZQDetector::SetSupportedUnits();
}

HRESULT CZQCCDBase::AddSupportedOperatingModes() {
    CZQDetector::AddSupportedOperatingModes();
    return S_OK;
}

HRESULT CZQCCDBase::GetReadyForAcquisition(VARIANT_BOOL* ready) {
    CriticalSectionLock l(m_cmdLock);
    return CZQDetector::GetReadyForAcquisition(ready);
}

// The detector base's commands use the same parameter lists as the acquisition thread.
HRESULT CZQCCDBase::SetIntegrationTime(double time) {
    CriticalSectionLock l(m_cmdLock);
    return CZQDetector::SetIntegrationTime(time);
}
HRESULT CZQCCDBase::SetNumberOfAccumulations(long count) {
    CriticalSectionLock l(m_cmdLock);
    return CZQDetector::SetNumberOfAccumulations(count);
}
HRESULT CZQCCDBase::GetNumberOfAccumulations(long* count) {
    CriticalSectionLock l(m_cmdLock);
    return CZQDetector::GetNumberOfAccumulations(count);
}

// ---- acquisition format and areas ----

HRESULT CZQCCDBase::ClearAreas() {
    CriticalSectionLock l(m_cmdLock);
    if (m_results) m_results->Clear();
    if (m_normResults) m_normResults->Clear();
    m_areas.clear();
    return S_OK;
}

HRESULT CZQCCDBase::DefineAcqFormat(long format, long numAreas) {
    const char* fn = "CZQCCDBase::DefineAcqFormat";
    try {
        if (!m_multiAcqHardwareMode) SendStatus(u"Setting Areas");
        ClearAreas();
        {
            CriticalSectionLock l(m_cmdLock);
            ClearIn();
            AddDeviceNumber();
            AddInLong(zq_pid_acq_format, format);
            AddInLong(zq_pid_ccd_num_areas, numAreas);
            if (m_controller)
                m_controller->ExecuteCommandEx(zq_std_mcd_define_acq_format, m_inParams, m_outParams);
            else
                Execute(zq_std_mcd_define_acq_format);
        }
        m_acqFormat = m_formatSent = format;
        m_numAreas = m_areasSent = numAreas;
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return S_OK;
}

HRESULT CZQCCDBase::GetAcqFormat(long* format, long* numAreas) {
    if (format) *format = m_acqFormat;
    if (numAreas) *numAreas = m_numAreas;
    return S_OK;
}

HRESULT CZQCCDBase::AddArea(const CZQCCDArea& r) {
    auto it = m_areas.find(r.area);
    if (it == m_areas.end()) {
        m_areas[r.area] = r;
        return S_OK;
    }
    if (!m_skipUnchangedValues) ReportError(E_FAIL, "Area already Set...", "CZQCCDBase::AddArea");
    CZQCCDArea& s = it->second;
    s.sent = r.sent;
    s.xOrigin = r.xOrigin;
    s.yOrigin = r.yOrigin;
    s.xSize = r.xSize;
    s.ySize = r.ySize;
    s.xBin = r.xBin;
    s.yBin = r.yBin;
    return s.area == r.area ? S_OK : E_FAIL;
}

HRESULT CZQCCDBase::DefineArea(long area, long xo, long yo, long xs, long ys, long xb, long yb) {
    const char* fn = "CZQCCDBase::DefineArea";
    if (xb < 1 || yb < 1) ReportError(E_INVALIDARG, "The binning of an area must be 1 or more.", fn);
    auto it = m_areas.find(area);
    if (it != m_areas.end()) {
        const CZQCCDArea& c = it->second;
        if (c.xOrigin == xo && c.yOrigin == yo && c.xSize == xs && c.ySize == ys && c.xBin == xb &&
            c.yBin == yb && c.sent)
            return S_OK;
    }
    HRESULT hr = S_OK;
    try {
        if (!m_multiAcqHardwareMode)
            SendStatus(u"Defining area [" + Utf16(std::to_string(static_cast<unsigned>(area))) + u"]");
        {
            CriticalSectionLock l(m_cmdLock);
            ClearIn();
            AddDeviceNumber();
            AddInLong(zq_pid_ccd_area_number, area);
            AddInLong(zq_pid_ccd_area_x_origin, xo);
            AddInLong(zq_pid_ccd_area_y_origin, yo);
            AddInLong(zq_pid_ccd_area_x_size, xs);
            AddInLong(zq_pid_ccd_area_y_size, ys);
            AddInLong(zq_pid_ccd_area_x_bin, xb);
            AddInLong(zq_pid_ccd_area_y_bin, yb);
            NeedPtr(m_controller.p);
            hr = m_controller->ExecuteCommandEx(zq_std_mcd_define_area, m_inParams, m_outParams);
        }
        // A failed definition is not marked as sent: the same definition is tried again.
        AddArea({area, xo, yo, xs, ys, xb, yb, SUCCEEDED(hr) ? 1 : 0});
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return hr;
}

HRESULT CZQCCDBase::GetArea(long area, long* xo, long* yo, long* xs, long* ys, long* xb, long* yb) {
    SendStatus(u"Get area [" + Utf16(std::to_string(static_cast<unsigned>(area))) + u"]");
    auto it = m_areas.find(area);
    if (it == m_areas.end()) return E_INVALIDARG;
    const CZQCCDArea& a = it->second;
    if (xo) *xo = a.xOrigin;
    if (yo) *yo = a.yOrigin;
    if (xs) *xs = a.xSize;
    if (ys) *ys = a.ySize;
    if (xb) *xb = a.xBin;
    if (yb) *yb = a.yBin;
    return S_OK;
}

HRESULT CZQCCDBase::GetFirstArea(long* area) {
    if (m_areas.empty()) return E_UNEXPECTED;
    *area = m_areas.begin()->first;
    return S_OK;
}

HRESULT CZQCCDBase::GetNextArea(long* area) {
    auto it = m_areas.find(*area);
    if (it == m_areas.end() || ++it == m_areas.end()) return E_INVALIDARG;
    *area = it->first;
    return S_OK;
}

HRESULT CZQCCDBase::DefineAreaByFile(const std::string& fileName) {
    const char* fn = "CZQCCDBase::DefineAreaByFile";
    std::vector<CZQCCDArea> areas;
    long count = 0;
    HRESULT hr = zqccd::ParseAreaFile(qor::os::NativePath(fileName), &count, &areas);
    if (hr == E_ACCESSDENIED) ReportError(E_FAIL, "filePtr == NULL", fn);
    if (FAILED(hr)) ReportError(E_FAIL, "The area list file ends before its last area.", fn);
    DefineAcqFormat(m_acqFormat, count);
    for (const CZQCCDArea& a : areas)
        DefineArea(a.area, a.xOrigin, a.yOrigin, a.xSize, a.ySize, a.xBin, a.yBin);
    return S_OK;
}

HRESULT CZQCCDBase::SetAreaSubtimer(long area, double time) {
    const char* fn = "CZQCCDBase::SetAreaSubtimer";
    if (!m_controller) return S_OK;
    try {
        CriticalSectionLock l(m_cmdLock);
        zqUnits units = zquSeconds;
        GetDefaultUnits(zqutTime, &units, nullptr);
        AddDeviceNumber();
        AddInDouble(zq_pid_integration_time, time);
        AddInLong(zq_pid_ccd_area_number, area);
        AddInLong(zq_pid_units_default, units);
        Execute(zq_std_mcd_set_area_subtimer);
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return S_OK;
}

HRESULT CZQCCDBase::GetAreaSubtimer(long area, double* time) {
    const char* fn = "CZQCCDBase::GetAreaSubtimer";
    try {
        CriticalSectionLock l(m_cmdLock);
        zqUnits units = zquSeconds;
        GetDefaultUnits(zqutTime, &units, nullptr);
        AddDeviceNumber();
        AddInLong(zq_pid_ccd_area_number, area);
        AddInLong(zq_pid_units_default, units);
        Execute(zq_std_mcd_get_area_subtimer);
        CComVariant v = GetOutAs(zq_pid_integration_time, VT_R8);
        if (time) *time = v.vt == VT_R8 ? v.dblVal : 0.0;
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return S_OK;
}

// ---- results ----

HRESULT CZQCCDBase::StartAcquisition(VARIANT_BOOL shutterOpen) {
    const char* fn = "CZQCCDBase::StartAcquisition";
    try {
        if (!m_multiAcqHardwareMode) SendStatus(u"Starting Acquisition");
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        AddInLong(zq_pid_shutter_flag, shutterOpen ? -1 : 0);
        NeedPtr(m_controller.p);
        CheckControllerResult(m_controller->ExecuteCommandEx(zq_std_detector_start, m_inParams, m_outParams));
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return S_OK;
}

HRESULT CZQCCDBase::GetDataSize(long* size) {
    const char* fn = "CZQCCDBase::GetDataSize";
    try {
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        Execute(zq_std_detector_get_data_size);
        CComVariant v = GetOutAs(zq_pid_ccd_total_data_points_plus1, VT_I4);
        if (size) *size = v.vt == VT_I4 ? v.lVal : 0;
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return S_OK;
}

HRESULT CZQCCDBase::ReadResultInto(IZQResultsObject** result) {
    CriticalSectionLock l(m_cmdLock);
    if (m_results) {
        m_results->Clear();
        m_results.Release();
    }
    CComPtr<IZQResultsProvider> fresh = Create<IZQResultsProvider>(u"ZQCommonObjects.ZQResultsInterface");
    m_results = fresh;
    ClearIn();
    AddDeviceNumber();
    CComVariant holder(static_cast<IDispatch*>(fresh.p));
    AddIn(zq_pid_detector_result, holder);
    NeedPtr(m_controller.p);
    const HRESULT hr = m_controller->ExecuteCommandEx(zq_std_detector_get_result, m_inParams, m_outParams);
    ClearIn();                 // the list holds no reference to the results once they are read
    CheckControllerResult(hr); // a failed read is not an empty result
    return fresh->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(result));
}

HRESULT CZQCCDBase::GetResult(IZQResultsObject** result) {
    const char* fn = "CZQCCDBase::GetResult";
    if (!result) ReportError(E_POINTER, "Null Pointer", fn);
    *result = nullptr;
    try {
        Check(ReadResultInto(result));
        VARIANT_BOOL norm = VARIANT_FALSE;
        GetAutoNormalize(&norm);
        if (!norm) return S_OK;
        CriticalSectionLock l(m_cmdLock);
        if (!m_normResults) m_normResults = Create<IZQResultsProvider>(u"ZQCommonObjects.ZQResultsInterface");
        m_normResults->Clear();
        double reference = 1.0;
        ReadReferenceValue(&reference);
        CComPtr<IZQDataObject> data;
        (*result)->GetFirstDataObject(&data);
        while (data) {
            CComPtr<IZQDataObject> copy;
            Check(data->MakeCopy(&copy));
            NeedPtr(copy.p);
            copy->ConvertToDouble();
            copy->DoOperation(zqDivide, CComVariant(reference), CComVariant::Missing());
            m_normResults->AppendDataObject(copy, CComVariant::Missing());
            data.Release();
            (*result)->GetNextDataObject(&data);
        }
        (*result)->Release();
        *result = nullptr;
        Check(m_normResults->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(result)));
    } catch (const ComError& e) {
        if (*result) {
            (*result)->Release();
            *result = nullptr;
        }
        Rethrow(e, fn);
    }
    return S_OK;
}

HRESULT CZQCCDBase::GetAcquisitionCount(long* count) {
    const char* fn = "CZQCCDBase::GetAcquisitionCount";
    try {
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        Execute(zq_std_detector_get_multiacq_count);
        CComVariant v = GetOutAs(zq_pid_parameter_value, VT_I4);
        if (count) *count = v.vt == VT_I4 ? v.lVal : 0;
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return S_OK;
}

HRESULT CZQCCDBase::SetAcquisitionCount(long count) {
    const char* fn = "CZQCCDBase::SetAcquisitionCount";
    try {
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        AddInLong(zq_pid_parameter_value, count);
        Execute(zq_std_detector_set_multiacq_count);
        CComVariant v = GetOutAs(zq_pid_parameter_value, VT_I4);
        if (v.vt == VT_I4 && v.lVal == count) m_numberOfAccumulations = count;
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return S_OK;
}

// ---- settings ----

#define CCD_TRAP(name)                                                                                       \
    const char* fn = "CZQCCDBase::" name;                                                                    \
    try
#define CCD_END                                                                                              \
    catch (const ComError& e) {                                                                              \
        Rethrow(e, fn);                                                                                      \
    }                                                                                                        \
    return S_OK;

HRESULT CZQCCDBase::SetADC(long adc) {
    if (m_skipUnchangedValues && adc == m_currentADC && m_formatSent != -1) return S_OK;
    CCD_TRAP("SetADC") {
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        AddInLong(zq_pid_detector_adc, adc);
        Execute(zq_std_detector_select_adc);
        m_currentADC = adc;
    }
    CCD_END
}

HRESULT CZQCCDBase::GetCurrentADC(long* adc){CCD_TRAP("GetCurrentADC"){CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
Execute(zq_std_mcd_get_current_adc);
CComVariant v = GetOutAs(zq_pid_value_token, VT_I4);
m_currentADC = v.vt == VT_I4 ? v.lVal : 0;
if (adc) *adc = m_currentADC;
}
CCD_END
}

HRESULT CZQCCDBase::OpenShutter(){CCD_TRAP("OpenShutter"){SendStatus(u"Open Shutter");
CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
AddInLong(zq_pid_shutter_flag, 1);
Execute(zq_std_set_shutter);
}
CCD_END
}

HRESULT CZQCCDBase::CloseShutter(){CCD_TRAP("CloseShutter"){SendStatus(u"Close Shutter");
CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
AddInLong(zq_pid_shutter_flag, 0);
Execute(zq_std_set_shutter);
}
CCD_END
}

HRESULT CZQCCDBase::GetFlushCount(long* n) {
    if (!n) ReportError(E_POINTER, "Null Pointer", "CZQCCDBase::GetFlushCount");
    *n = m_flushCount;
    return S_OK;
}

HRESULT CZQCCDBase::SetFlushCount(long n) {
    if (n == m_flushCount) return S_OK;
    CCD_TRAP("SetFlushCount") {
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        AddInLong(zq_pid_num_flushes, n);
        Execute(zq_std_detector_set_number_of_flushes);
        m_flushCount = n;
    }
    CCD_END
}

HRESULT CZQCCDBase::GetGain(long* gain){CCD_TRAP("GetGain"){CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
Execute(zq_std_detector_read_gain);
CComVariant v = GetOutAs(zq_pid_gain, VT_I4);
m_currentGain = v.vt == VT_I4 ? v.lVal : 0;
if (gain) *gain = m_currentGain;
}
CCD_END
}

HRESULT CZQCCDBase::SetGain(long gain) {
    if (m_skipUnchangedValues && gain == m_currentGain) return S_OK;
    CCD_TRAP("SetGain") {
        if (!m_multiAcqHardwareMode) SendStatus(u"Setting Gain");
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        AddInLong(zq_pid_gain, gain);
        Execute(zq_std_detector_set_gain);
        m_currentGain = gain;
    }
    CCD_END
}

HRESULT CZQCCDBase::GetTimeBasedCount(long* count) {
    return GetNumberOfAccumulations(count);
}
HRESULT CZQCCDBase::SetTimeBasedCount(long count) {
    return SetNumberOfAccumulations(count);
}

HRESULT CZQCCDBase::GetTemperatureSetPoint(double* t){
    CCD_TRAP("GetTemperatureSetPoint"){CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
Execute(zq_std_detector_read_temperature_set_point);
CComVariant v = GetOutAs(zq_pid_temperature, VT_R8);
if (t) *t = v.vt == VT_R8 ? v.dblVal : 0.0;
}
CCD_END
}

HRESULT CZQCCDBase::SetTemperatureSetPoint(double t){
    CCD_TRAP("SetTemperatureSetPoint"){CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
AddInDouble(zq_pid_temperature, t);
Execute(zq_std_detector_set_temperature_set_point);
}
CCD_END
}

HRESULT CZQCCDBase::GetChipSize(long* x, long* y) {
    if (!m_controller) {
        if (x) *x = m_chipX;
        if (y) *y = m_chipY;
        return S_OK;
    }
    CCD_TRAP("GetChipSize") {
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        Execute(zq_std_mcd_read_chip_info);
        CComVariant vx = GetOutAs(zq_pid_ccd_activeX_pixels, VT_I4),
                    vy = GetOutAs(zq_pid_ccd_activeY_pixels, VT_I4);
        if (x) *x = vx.vt == VT_I4 ? vx.lVal : 0;
        if (y) *y = vy.vt == VT_I4 ? vy.lVal : 0;
    }
    CCD_END
}

HRESULT CZQCCDBase::GetPixelSpacing(long* h, long* v) {
    if (!m_controller) {
        if (h) *h = m_spacingH;
        if (v) *v = m_spacingV;
        return S_OK;
    }
    CCD_TRAP("GetPixelSpacing") {
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        Execute(zq_std_mcd_read_chip_info);
        CComVariant a = GetOutAs(zq_pid_ccd_horizontal_pixel_spacing, VT_I4),
                    b = GetOutAs(zq_pid_ccd_vertical_pixel_spacing, VT_I4);
        if (h) *h = a.vt == VT_I4 ? a.lVal : 0;
        if (v) *v = b.vt == VT_I4 ? b.lVal : 0;
    }
    CCD_END
}

HRESULT CZQCCDBase::ReadReferenceValue(double* value) {
    if (!m_controller) {
        if (value) *value = 2.0;
        return S_OK;
    }
    CCD_TRAP("ReadReferenceValue") {
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        Execute(zq_std_detector_ccd_read_ref_value);
        CComVariant v = GetOutAs(zq_pid_value_token, VT_R8);
        if (value) *value = v.vt == VT_R8 ? v.dblVal : 0.0;
    }
    CCD_END
}

HRESULT CZQCCDBase::SetReferenceGain(long token){
    CCD_TRAP("SetReferenceGain"){SendStatus(u"Setting Reference Gain");
CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
AddInLong(zq_pid_gain, token);
Execute(zq_std_detector_ccd_set_ref_gain);
}
CCD_END
}

HRESULT CZQCCDBase::GetReferenceGain(long* token) {
    CCD_TRAP("GetReferenceGain") {
        CriticalSectionLock l(m_cmdLock);
        ClearIn();
        AddDeviceNumber();
        Execute(zq_std_detector_ccd_get_ref_gain);
        CComVariant v = GetOutAs(zq_pid_gain, VT_I4);
        if (token) *token = v.vt == VT_I4 ? v.lVal : 0;
    }
    CCD_END
}

static HRESULT ReadTokenAndText(CZQCCDBase*, CComVariant tok, CComVariant text, BSTR* description,
                                long* token) {
    if (token) *token = tok.vt == VT_I4 ? tok.lVal : -1;
    if (description) *description = text.vt == VT_BSTR ? SysAllocString(text.bstrVal) : nullptr;
    return S_OK;
}

HRESULT CZQCCDBase::GetFirstReferenceGain(BSTR* description, long* token){
    CCD_TRAP("GetFirstReferenceGain"){CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
Execute(zq_std_detector_ccd_get_first_ref_gain);
ReadTokenAndText(this, GetOutAs(zq_pid_value_token, VT_I4), GetOutAs(zq_pid_short_description, VT_BSTR),
                 description, token);
}
CCD_END
}

HRESULT CZQCCDBase::GetNextReferenceGain(BSTR* description, long* token){
    CCD_TRAP("GetNextReferenceGain"){CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
Execute(zq_std_detector_ccd_get_next_ref_gain);
ReadTokenAndText(this, GetOutAs(zq_pid_value_token, VT_I4), GetOutAs(zq_pid_short_description, VT_BSTR),
                 description, token);
}
CCD_END
}

HRESULT CZQCCDBase::SetReferenceMode(long mode){
    CCD_TRAP("SetReferenceMode"){SendStatus(u"Setting Reference Mode");
CriticalSectionLock l(m_cmdLock);
ClearIn();
AddDeviceNumber();
AddInLong(zq_pid_value_token, mode);
Execute(zq_std_detector_ccd_set_ref_mode);
m_referenceMode = mode;
}
CCD_END
}

HRESULT CZQCCDBase::GetReferenceMode(long* mode) {
    if (!mode) return E_POINTER;
    *mode = m_referenceMode;
    return S_OK;
}

HRESULT CZQCCDBase::GetReadoutTime(long* value) {
    if (value) *value = 0;
    return S_OK;
}

static HRESULT AdcAt(const std::vector<CZQADCInfo>& list, size_t pos, BSTR* description, long* token) {
    if (pos >= list.size()) {
        if (description) *description = nullptr;
        if (token) *token = -1;
        return S_OK;
    }
    if (description) *description = qor::com::AllocBstr(std::u16string_view(list[pos].shortDescription));
    if (token) *token = list[pos].token;
    return S_OK;
}

HRESULT CZQCCDBase::GetFirstADC(BSTR* description, long* token) {
    m_adcCursor = 0;
    return AdcAt(m_adcList, m_adcCursor, description, token);
}

HRESULT CZQCCDBase::GetNextADC(BSTR* description, long* token) {
    if (m_adcCursor < m_adcList.size()) ++m_adcCursor;
    return AdcAt(m_adcList, m_adcCursor, description, token);
}

HRESULT CZQCCDBase::GetChipDescription(std::u16string* text) {
    *text = m_chipDescription;
    return S_OK;
}
HRESULT CZQCCDBase::SetChipDescription(const std::u16string& text) {
    m_chipDescription = text;
    return S_OK;
}
HRESULT CZQCCDBase::SetDarkSubtract(VARIANT_BOOL on) {
    m_darkSubtract = on;
    return S_OK;
}
HRESULT CZQCCDBase::GetDarkSubtract(VARIANT_BOOL* on) {
    if (!on) return E_POINTER;
    *on = m_darkSubtract;
    return S_OK;
}
HRESULT CZQCCDBase::SetAutoNormalize(VARIANT_BOOL on) {
    m_autoNormalize = on;
    return S_OK;
}
HRESULT CZQCCDBase::GetAutoNormalize(VARIANT_BOOL* on) {
    if (!on) return E_POINTER;
    *on = m_autoNormalize;
    return S_OK;
}

// Light sources, LEDs and fit parameters: no device number; nothing without a controller.
namespace {
template <class Fn> HRESULT NoTrap(CComPtr<IZQControllerInterface>& c, Fn fn) {
    if (!c) return S_OK;
    fn();
    return S_OK;
}
} // namespace

#define LIGHT_CMD(cmd, inputs, outputs)                                                                      \
    return NoTrap(m_controller, [&] {                                                                        \
        CriticalSectionLock l(m_cmdLock);                                                                    \
        ClearIn();                                                                                           \
        inputs;                                                                                              \
        Execute(cmd);                                                                                        \
        outputs;                                                                                             \
    })

static void ReadBool(const CComVariant& v, VARIANT_BOOL* out) {
    CComVariant b(v);
    if (out && SUCCEEDED(VariantChangeType(&b, &b, 0, VT_BOOL))) *out = b.boolVal;
}

HRESULT CZQCCDBase::SetLedsOn(VARIANT_BOOL on) {
    LIGHT_CMD(zq_std_device_set_leds_on, AddIn(zq_pid_parameter_value, VariantI2(on)), (void)0);
}
HRESULT CZQCCDBase::GetLedsOn(VARIANT_BOOL* on) {
    if (on) *on = VARIANT_FALSE;
    return S_OK;
}
HRESULT CZQCCDBase::HasLaserControl(VARIANT_BOOL* has) {
    LIGHT_CMD(zq_std_has_laser_control, (void)0, ReadBool(GetOut(zq_pid_parameter_value), has));
}
HRESULT CZQCCDBase::GetLaserEnabled(VARIANT_BOOL* on) {
    LIGHT_CMD(zq_std_get_laser_enabled, (void)0, ReadBool(GetOut(zq_pid_parameter_value), on));
}
HRESULT CZQCCDBase::SetLaserEnabled(VARIANT_BOOL on) {
    LIGHT_CMD(zq_std_set_laser_enabled, AddIn(zq_pid_parameter_value, VariantI2(on)), (void)0);
}
HRESULT CZQCCDBase::SetLaserProperty(zqLightSourceProperties p, VARIANT value) {
    LIGHT_CMD(zq_std_set_laser_property,
              (AddInLong(zq_pid_value_token, p), AddIn(zq_pid_parameter_value, value)), (void)0);
}
HRESULT CZQCCDBase::GetLaserProperty(zqLightSourceProperties p, VARIANT* value) {
    LIGHT_CMD(zq_std_get_laser_property, AddInLong(zq_pid_value_token, p),
              CopyOut(value, GetOut(zq_pid_parameter_value)));
}
HRESULT CZQCCDBase::HasLampControl(VARIANT_BOOL* has) {
    LIGHT_CMD(zq_std_has_lamp_control, (void)0, ReadBool(GetOut(zq_pid_parameter_value), has));
}
HRESULT CZQCCDBase::GetLampEnabled(VARIANT_BOOL* on) {
    LIGHT_CMD(zq_std_get_lamp_enabled, (void)0, ReadBool(GetOut(zq_pid_parameter_value), on));
}
HRESULT CZQCCDBase::SetLampEnabled(VARIANT_BOOL on) {
    LIGHT_CMD(zq_std_set_lamp_enabled, AddIn(zq_pid_parameter_value, VariantI2(on)), (void)0);
}
HRESULT CZQCCDBase::SetLampProperty(zqLightSourceProperties p, VARIANT value) {
    LIGHT_CMD(zq_std_set_lamp_property,
              (AddInLong(zq_pid_value_token, p), AddIn(zq_pid_parameter_value, value)), (void)0);
}
HRESULT CZQCCDBase::GetLampProperty(zqLightSourceProperties p, VARIANT* value) {
    LIGHT_CMD(zq_std_get_lamp_property, AddInLong(zq_pid_value_token, p),
              CopyOut(value, GetOut(zq_pid_parameter_value)));
}
HRESULT CZQCCDBase::LampFire() {
    LIGHT_CMD(zq_std_lamp_fire, (void)0, (void)0);
}
HRESULT CZQCCDBase::SendFitParameters() {
    LIGHT_CMD(zq_std_detector_ccd_set_fit_parameters, AddIn(zq_pid_parameter_value, m_fitParameters),
              (void)0);
}

// The fit parameters are read as single-precision values; an array of another type or with fewer
// than five elements answers E_FAIL.
static bool FitElement(const VARIANT& v, long index, float* out) {
    if (v.vt != (VT_ARRAY | VT_R4) || !v.parray || SafeArrayGetDim(v.parray) != 1) return false;
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(v.parray, 1, &lb);
    SafeArrayGetUBound(v.parray, 1, &ub);
    if (ub - lb + 1 < 5 || index < 0 || index >= 5) return false;
    LONG i = lb + index;
    return SUCCEEDED(SafeArrayGetElement(v.parray, &i, out));
}

HRESULT CZQCCDBase::GetFirstCalibrationCoefficient(float* c) {
    m_coefficientPos = 0;
    if (!c || !FitElement(m_fitParameters, 0, c)) return E_FAIL;
    m_coefficientPos = 1;
    return S_OK;
}

HRESULT CZQCCDBase::GetNextCalibrationCoefficient(float* c) {
    if (m_coefficientPos >= 5) {
        if (c) *c = -10000000.0f;
        return E_FAIL;
    }
    if (!c || !FitElement(m_fitParameters, m_coefficientPos, c)) return E_FAIL;
    ++m_coefficientPos;
    return S_OK;
}

HRESULT CZQCCDBase::SetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT v1, VARIANT v2,
                                            VARIANT v3, VARIANT v4) {
    switch (property) {
    case zqDevConfigCCDTargetTemperature: {
        CComVariant t;
        if (SUCCEEDED(VariantChangeType(&t, &v1, 0, VT_I4))) m_targetTemperature = t.lVal;
        return S_OK;
    }
    case zqDevConfigSerialNum: {
        CComVariant s;
        if (SUCCEEDED(VariantChangeType(&s, &v1, 0, VT_BSTR)))
            m_serialNumber = qor::com::BstrToUtf16(s.bstrVal);
        return S_OK;
    }
    case zqDevConfigFitParameters: {
        m_fitParameters = CComVariant(v1);
        if (v2.vt != VT_ERROR) {
            CComVariant b;
            if (SUCCEEDED(VariantChangeType(&b, &v2, 0, VT_BOOL)) && b.boolVal) SendFitParameters();
        }
        return S_OK;
    }
    default:
        CZQDetector::SetDeviceConfigProperty(property, v1, v2, v3, v4);
        return S_OK;
    }
}

HRESULT CZQCCDBase::GetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT* value) {
    if (!value) return E_POINTER;
    switch (property) {
    case zqDevConfigCCDTargetTemperature: {
        CComVariant t(static_cast<LONG>(m_targetTemperature));
        return VariantCopy(value, &t);
    }
    case zqDevConfigFitParameters:
        return VariantCopy(value, &m_fitParameters);
    default: {
        CComVariant local;
        CZQDetector::GetDeviceConfigProperty(property, &local);
        VariantCopy(value, &local);
        return S_OK;
    }
    }
}

// ---- initialisation ----

template <class Add>
static void LoadList(CZQCCDBase* self, long first, long next, Add add, const std::function<void(long)>& exec,
                     const std::function<CComVariant(long, VARTYPE)>& out,
                     const std::function<void()>& prepare) {
    long cmd = first;
    for (int guard = 0; guard < 1024; ++guard) {
        prepare();
        exec(cmd);
        CComVariant tok = out(zq_pid_value_token, VT_I4);
        if (tok.vt != VT_I4 || tok.lVal == -1) return;
        add(tok.lVal, out(zq_pid_short_description, VT_BSTR), out(zq_pid_long_description, VT_BSTR));
        cmd = next;
    }
    (void)self;
}

static std::u16string TextOf(const CComVariant& v) {
    return v.vt == VT_BSTR ? qor::com::BstrToUtf16(v.bstrVal) : std::u16string();
}

HRESULT CZQCCDBase::LoadADCList() {
    CriticalSectionLock l(m_cmdLock);
    m_adcList.clear();
    m_adcCursor = 0;
    LoadList(
        this, zq_std_mcd_get_first_available_adc, zq_std_mcd_get_next_available_adc,
        [&](long t, const CComVariant& s, const CComVariant& d) {
            m_adcList.push_back({t, TextOf(s), TextOf(d)});
        },
        [&](long c) { Execute(c); }, [&](long id, VARTYPE vt) { return GetOutAs(id, vt); },
        [&] {
            ClearIn();
            AddDeviceNumber();
        });
    m_adcCursor = m_adcList.size();
    return S_OK;
}

HRESULT CZQCCDBase::LoadGainList() {
    CriticalSectionLock l(m_cmdLock);
    m_gains.clear();
    m_gainCursor = m_gains.end();
    LoadList(
        this, zq_std_detector_get_first_available_gain, zq_std_detector_get_next_available_gain,
        [&](long t, const CComVariant& s, const CComVariant&) {
            auto g = std::make_unique<CZQGainInfo>();
            g->value = t;
            g->description = TextOf(s);
            m_gains.push_back(std::move(g));
        },
        [&](long c) { Execute(c); }, [&](long id, VARTYPE vt) { return GetOutAs(id, vt); },
        [&] {
            ClearIn();
            AddDeviceNumber();
        });
    m_gainCursor = m_gains.end();
    return S_OK;
}

HRESULT CZQCCDBase::LoadReferenceGains() {
    CriticalSectionLock l(m_cmdLock);
    m_refGains.clear();
    m_refGainStore.clear();
    LoadList(
        this, zq_std_detector_ccd_get_first_ref_gain, zq_std_detector_ccd_get_next_ref_gain,
        [&](long t, const CComVariant& s, const CComVariant&) {
            auto g = std::make_unique<CZQGainInfo>();
            g->value = t;
            g->description = TextOf(s);
            m_refGains.push_back(g.get());
            m_refGainStore.push_back(std::move(g));
        },
        [&](long c) { Execute(c); }, [&](long id, VARTYPE vt) { return GetOutAs(id, vt); },
        [&] {
            ClearIn();
            AddDeviceNumber();
        });
    return S_OK;
}

HRESULT CZQCCDBase::OnInitialized(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                                  BOOL& handled) {
    CZQDetector::OnInitialized(message, wParam, lParam, handled);
    try {
        CComBSTR firmware;
        GetFirmwareVersion(&firmware);
    } catch (const ComError&) {
    }
    try {
        LoadADCList();
        LoadGainList();
        LoadReferenceGains();
        if (m_targetTemperature >= 0) {
            zqUnits units = zquDegreesKelvin;
            GetDefaultUnits(zqutTemperature, &units, nullptr);
            CComVariant value(static_cast<LONG>(m_targetTemperature));
            if (m_converter && units != zquDegreesKelvin) {
                CComVariant converted;
                if (SUCCEEDED(m_converter->Convert(value, zquDegreesKelvin, units, &converted)))
                    value = converted;
            }
            VariantChangeType(&value, &value, 0, VT_R8);
            SetTemperatureSetPoint(value.vt == VT_R8 ? value.dblVal
                                                     : static_cast<double>(m_targetTemperature));
        }
        long adc = -999, gain = -999;
        GetCurrentADC(&adc);
        GetGain(&gain);
    } catch (const ComError&) {
        // Reported where it happened; the Initialize event still reaches the clients.
    }
    return S_OK;
}

HRESULT CZQCCDBase::OnUpdate(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                             BOOL& handled) {
    return CZQDetector::OnUpdate(message, wParam, lParam, handled);
}
