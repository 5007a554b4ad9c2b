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

// Keeps the CCD's settings, areas, lists and results, and turns requests into controller commands
// through Transact and TransactResult. Settings such as gain and flush count are stored after
// their command, so a thrown error leaves the old value in place. Load and Save move the
// configuration between the registry and the members, with the chip geometry coming from
// CCDLOAD.INI. After initialisation, OnInitialized fills the ADC and gain lists and applies the
// target temperature. Results come in through ReadResultInto, which both GetResult and the
// acquisition thread use; it shares CommandLock with the area and detector settings.
CZQCCDBase::CZQCCDBase(qor::os::HWND eventWindow) : CZQDetector(eventWindow) {
    m_description = u"Vantrel CCD Detector";
    m_deviceClass = zqDevClassDetector;
    m_deviceType = zqDevTypeMCD;
    m_progId = u"ZQCCD.ZQMCD.1";
    // Lets SetADC and SetGain skip the command for a value they already hold, and lets AddArea
    // overwrite an area that exists. With false, AddArea reports a repeated area as an error.
    m_skipUnchangedValues = true;
    // While this is true, the status texts for areas, gain and the start of an acquisition are
    // left out.
    m_multiAcqHardwareMode = VARIANT_TRUE;
    SetSupportedUnits();
    // Five elements with lower bound 1. The loop below writes by memory position, so data[1] is
    // the element with SAFEARRAY index 2, and the default coefficients are 0, 1, 0, 0, 0.
    SAFEARRAYBOUND bound{5, 1};
    SAFEARRAY* sa = SafeArrayCreate(VT_R4, 1, &bound);
    if (sa) {
        float* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)))) {
            for (int i = 0; i < 5; ++i)
                data[i] = (i == 1) ? 1.0f : 0.0f;
            SafeArrayUnaccessData(sa);
        }
        // The variant takes over the array. If the allocation failed it stays without one, and
        // FitElement then answers false instead of reading.
        m_fitParameters.vt = VT_ARRAY | VT_R4;
        m_fitParameters.parray = sa;
    }
}

CZQCCDBase::~CZQCCDBase() {
    // Comes first because the thread uses the result objects released below. StopAcquisitionThread
    // joins it, so nothing runs on this object afterwards from that side.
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
    // Opens the key, or creates it when opening fails. An exception or a null key from the first
    // call moves on to the second, and an error is raised once both have failed.
    for (auto open : {&CZQCCDBase::GetComponentRegistryKey, &CZQCCDBase::CreateComponentRegistryKey}) {
        try {
            if (SUCCEEDED((this->*open)(key)) && *key) return S_OK;
        } catch (const ComError&) {
        }
        *key = nullptr;
    }
    // ReportError throws, which is why no return follows.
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
    // A missing or unreadable CCDLOAD.INI does not fail Load: chip size and pixel spacing keep the
    // values they had.
    ReadCCDLoadIni();
    zq::KeyCloser key;
    try {
        // Load does not create the key, unlike Save with OpenKey. A device without stored settings
        // answers E_FAIL here, after the base settings and CCDLOAD.INI have been read.
        if (FAILED(GetComponentRegistryKey(&key.key)) || !key.key) return E_FAIL;
    } catch (const ComError&) {
        return E_FAIL;
    }
    char buf[zqdev::kRegBufferSize] = {};
    // One byte less than the buffer, so a zero still follows the longest text. strnlen then cuts
    // at the terminator if the stored value has one and at its size if not.
    DWORD size = sizeof(buf) - 1, type = 0;
    if (qor::os::RegQueryValueEx(key.key, "szAssociatedMonoID", nullptr, &type, reinterpret_cast<BYTE*>(buf),
                                 &size) != 0)
        m_associatedMonoId = u"MONO1";
    else
        m_associatedMonoId = qor::com::Utf8ToUtf16(std::string(buf, strnlen(buf, size)));
    // Removes the text of the previous value. A stored number shorter than four bytes would
    // otherwise be completed with old characters in the memcpy below.
    std::memset(buf, 0, sizeof(buf));
    size = sizeof(buf);
    if (qor::os::RegQueryValueEx(key.key, "dwTempSetPoint", nullptr, &type, reinterpret_cast<BYTE*>(buf),
                                 &size) != 0) {
        // -1 stands for no target: Save then deletes the stored value, and OnInitialized leaves
        // the detector's set point alone.
        m_targetTemperature = -1;
    } else {
        int32_t v = 0;
        std::memcpy(&v, buf, 4);
        m_targetTemperature = v;
    }
    return S_OK;
}

HRESULT CZQCCDBase::Save() {
    CZQDetector::Save();
    {
        zq::KeyCloser key;
        OpenKey(&key.key, "CZQCCDBase::SaveSupportFileLocation");
        std::string path;
        GetConfigFilesPath(&path);
        qor::os::RegSetValueEx(key.key, "szConfigFilesPath", 0, qor::os::REG_SZ,
                               reinterpret_cast<const BYTE*>(path.data()), static_cast<DWORD>(path.size()));
    }
    // Deleting the value makes the next Load find nothing and arrive at -1 again. 0 counts as a
    // real target and is written.
    if (m_targetTemperature < 0) {
        zq::KeyCloser key;
        OpenKey(&key.key, "CZQCCDBase::RemoveTargetTemperature");
        qor::os::RegDeleteValue(key.key, "dwTempSetPoint");
    } else {
        zq::KeyCloser key;
        OpenKey(&key.key, "CZQCCDBase::SaveTargetTemperature");
        int32_t v = static_cast<int32_t>(m_targetTemperature);
        qor::os::RegSetValueEx(key.key, "dwTempSetPoint", 0, qor::os::REG_DWORD,
                               reinterpret_cast<const BYTE*>(&v), 4);
    }
    return S_OK;
}

HRESULT CZQCCDBase::Uninitialize() {
    // The thread is ended before the base class uninitialises, since its polls and its abort still
    // send commands to the controller.
    StopAcquisitionThread();
    CZQDetector::Uninitialize();
    return S_OK;
}

HRESULT CZQCCDBase::ReadCCDLoadIni() {
    std::string dir;
    GetConfigFilesPath(&dir);
    // A folder C:\CCD gives C:\CCD\CCDLOAD.INI, and one that already ends in a backslash is not
    // given a second. The empty test comes first because back() on an empty string is undefined.
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    const std::string path = qor::os::NativePath(dir + "CCDLOAD.INI");
    std::vector<long> entries;
    if (FAILED(zqccd::ParseCCDLoadIni(path, &entries))) return E_FAIL;
    // Entries are taken by position, and a short file changes just what it reaches. With 10
    // entries the chip size (positions 2 and 3) is read, while the spacing (15 and 16) keeps its
    // current values.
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
    // Appends without looking for an earlier entry, so a second call would list the data units
    // twice.
    m_supportedUnits.push_back(std::move(info));
    return CZQDetector::SetSupportedUnits();
}

HRESULT CZQCCDBase::AddSupportedOperatingModes() {
    CZQDetector::AddSupportedOperatingModes();
    return S_OK;
}

HRESULT CZQCCDBase::GetReadyForAcquisition(VARIANT_BOOL* ready) {
    CriticalSectionLock l(CommandLock());
    return CZQDetector::GetReadyForAcquisition(ready);
}

// The detector base's commands use the same parameter lists as the acquisition thread.
HRESULT CZQCCDBase::SetIntegrationTime(double time) {
    RequireInitialized("CZQCCDBase::SetIntegrationTime");
    CriticalSectionLock l(CommandLock());
    return CZQDetector::SetIntegrationTime(time);
}
HRESULT CZQCCDBase::SetNumberOfAccumulations(long count) {
    RequireInitialized("CZQCCDBase::SetNumberOfAccumulations");
    CriticalSectionLock l(CommandLock());
    return CZQDetector::SetNumberOfAccumulations(count);
}
HRESULT CZQCCDBase::GetNumberOfAccumulations(long* count) {
    CriticalSectionLock l(CommandLock());
    return CZQDetector::GetNumberOfAccumulations(count);
}

// ---- acquisition format and areas ----

HRESULT CZQCCDBase::ClearAreas() {
    CriticalSectionLock l(CommandLock());
    // GetResult hands clients these same objects, so a result they still hold is emptied here too.
    // A client that needs the data past this point must take a copy.
    if (m_results) m_results->Clear();
    if (m_normResults) m_normResults->Clear();
    m_areas.clear();
    return S_OK;
}

HRESULT CZQCCDBase::DefineAcqFormat(long format, long numAreas) {
    return Guarded("CZQCCDBase::DefineAcqFormat", [&] {
        if (!m_multiAcqHardwareMode) SendStatus(u"Setting Areas");
        // The old areas go before the new format is sent. Otherwise DefineArea could match a new
        // definition against one from the previous format and skip its command.
        ClearAreas();
        const CommandInputs inputs{{zq_pid_acq_format, I4(format)}, {zq_pid_ccd_num_areas, I4(numAreas)}};
        // The controller's answer is not examined here (the areas that follow report).
        if (HasController())
            TransactResult(zq_std_mcd_define_acq_format, inputs);
        else
            Transact(zq_std_mcd_define_acq_format, inputs);
        m_acqFormat = m_formatSent = format;
        m_numAreas = m_areasSent = numAreas;
    });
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
        // Skipped only when the six geometry values agree and the controller accepted them.
        // Defining area 1 as 0, 0, 1024, 256, 1, 1 twice sends one command; had the first failed,
        // sent would be 0 and the second would go out as well.
        if (c.xOrigin == xo && c.yOrigin == yo && c.xSize == xs && c.ySize == ys && c.xBin == xb &&
            c.yBin == yb && c.sent)
            return S_OK;
    }
    return Guarded(fn, [&] {
        if (!m_multiAcqHardwareMode)
            SendStatus(u"Defining area [" + Utf16(std::to_string(static_cast<unsigned>(area))) + u"]");
        // TransactResult returns the failure instead of throwing it, so the area can be recorded
        // as not sent before hr goes back to the caller.
        const HRESULT hr = TransactResult(zq_std_mcd_define_area, {{zq_pid_ccd_area_number, I4(area)},
                                                                   {zq_pid_ccd_area_x_origin, I4(xo)},
                                                                   {zq_pid_ccd_area_y_origin, I4(yo)},
                                                                   {zq_pid_ccd_area_x_size, I4(xs)},
                                                                   {zq_pid_ccd_area_y_size, I4(ys)},
                                                                   {zq_pid_ccd_area_x_bin, I4(xb)},
                                                                   {zq_pid_ccd_area_y_bin, I4(yb)}});
        // A failed definition is not marked as sent: the same definition is tried again.
        AddArea({area, xo, yo, xs, ys, xb, yb, SUCCEEDED(hr) ? 1 : 0});
        return hr;
    });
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
    // The caller's number serves as the cursor, so no position is kept here. With areas stored as
    // 1, 3, 7, passing 3 gives 7, while passing 7 (the last) or 5 (unknown) gives E_INVALIDARG and
    // leaves *area alone.
    auto it = m_areas.find(*area);
    if (it == m_areas.end() || ++it == m_areas.end()) return E_INVALIDARG;
    *area = it->first;
    return S_OK;
}

HRESULT CZQCCDBase::DefineAreaByFile(const std::string& fileName) {
    const char* fn = "CZQCCDBase::DefineAreaByFile";
    std::vector<CZQCCDArea> areas;
    long count = 0;
    // The whole file is parsed before anything is changed, so a missing or short file leaves the
    // present format and areas in place.
    HRESULT hr = zqccd::ParseAreaFile(qor::os::NativePath(fileName), &count, &areas);
    if (hr == E_ACCESSDENIED) ReportError(E_FAIL, "filePtr == NULL", fn);
    if (FAILED(hr)) ReportError(E_FAIL, "The area list file ends before its last area.", fn);
    // Keeps the current format, takes the count from the file and clears the old areas, so it has
    // to run before the loop adds the new ones.
    DefineAcqFormat(m_acqFormat, count);
    for (const CZQCCDArea& a : areas)
        DefineArea(a.area, a.xOrigin, a.yOrigin, a.xSize, a.ySize, a.xBin, a.yBin);
    return S_OK;
}

HRESULT CZQCCDBase::SetAreaSubtimer(long area, double time) {
    // Without a controller the setter does nothing and still answers S_OK; the getter has no such
    // shortcut.
    if (!HasController()) return S_OK;
    return Guarded("CZQCCDBase::SetAreaSubtimer", [&] {
        zqUnits units = zquSeconds;
        GetDefaultUnits(zqutTime, &units, nullptr);
        // The time goes out together with the unit it is expressed in: the default time unit, or
        // seconds if GetDefaultUnits leaves the variable as it was. No conversion is made here, so
        // time must already be in that unit.
        Transact(zq_std_mcd_set_area_subtimer, {{zq_pid_integration_time, R8(time)},
                                                {zq_pid_ccd_area_number, I4(area)},
                                                {zq_pid_units_default, I4(units)}});
    });
}

HRESULT CZQCCDBase::GetAreaSubtimer(long area, double* time) {
    return Guarded("CZQCCDBase::GetAreaSubtimer", [&] {
        zqUnits units = zquSeconds;
        GetDefaultUnits(zqutTime, &units, nullptr);
        // Transact returns its values in the order in which the outputs are listed, so [0] is the
        // time. An answer of another type than VT_R8 is given to the caller as 0.0.
        const CComVariant v =
            Transact(zq_std_mcd_get_area_subtimer,
                     {{zq_pid_ccd_area_number, I4(area)}, {zq_pid_units_default, I4(units)}},
                     {{zq_pid_integration_time, VT_R8}})[0];
        if (time) *time = v.vt == VT_R8 ? v.dblVal : 0.0;
    });
}

// ---- results ----

HRESULT CZQCCDBase::StartAcquisition(VARIANT_BOOL shutterOpen) {
    RequireInitialized("CZQCCDBase::StartAcquisition");
    return Guarded("CZQCCDBase::StartAcquisition", [&] {
        if (!m_multiAcqHardwareMode) SendStatus(u"Starting Acquisition");
        CheckControllerResult(
            TransactResult(zq_std_detector_start, {{zq_pid_shutter_flag, I4(shutterOpen ? -1 : 0)}}));
    });
}

HRESULT CZQCCDBase::GetDataSize(long* size) {
    return Guarded("CZQCCDBase::GetDataSize", [&] {
        const CComVariant v =
            Transact(zq_std_detector_get_data_size, {}, {{zq_pid_ccd_total_data_points_plus1, VT_I4}})[0];
        if (size) *size = v.vt == VT_I4 ? v.lVal : 0;
    });
}

HRESULT CZQCCDBase::ReadResultInto(IZQResultsObject** result) {
    CriticalSectionLock l(CommandLock());
    // A result handed out earlier is this same object, so it becomes empty for its holder. The
    // acquisition thread therefore copies the dark result before it reads the next one.
    if (m_results) {
        m_results->Clear();
        m_results.Release();
    }
    CComPtr<IZQResultsProvider> fresh =
        CreateByProgId<IZQResultsProvider>(u"ZQCommonObjects.ZQResultsInterface");
    m_results = fresh;
    // The new object goes into the command as an input parameter, and the controller's data is put
    // into it rather than returned as an output value.
    const HRESULT hr =
        TransactResult(zq_std_detector_get_result,
                       {{zq_pid_detector_result, CComVariant(static_cast<IDispatch*>(fresh.p))}});
    CheckControllerResult(hr); // a failed read is not an empty result
    // QueryInterface adds a reference: the caller owns one and m_results keeps another.
    return fresh->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(result));
}

HRESULT CZQCCDBase::GetResult(IZQResultsObject** result) {
    const char* fn = "CZQCCDBase::GetResult";
    if (!result) ReportError(E_POINTER, "Null Pointer", fn);
    *result = nullptr;
    // On any failure the caller gets no result.
    struct Drop {
        // Declared outside the lambda, so the destructor runs whether Guarded returns or throws.
        // keep is set as the last step; until then a pointer in *out is released and nulled.
        IZQResultsObject** out;
        bool keep = false;
        ~Drop() {
            if (!keep && *out) {
                (*out)->Release();
                *out = nullptr;
            }
        }
    } drop{result};
    return Guarded(fn, [&] {
        Check(ReadResultInto(result));
        VARIANT_BOOL norm = VARIANT_FALSE;
        GetAutoNormalize(&norm);
        if (norm) {
            CriticalSectionLock l(CommandLock());
            // One object is reused for the normalised results, so a normalised read empties the
            // one returned before it.
            if (!m_normResults)
                m_normResults = CreateByProgId<IZQResultsProvider>(u"ZQCommonObjects.ZQResultsInterface");
            m_normResults->Clear();
            double reference = 1.0;
            // Read once and applied to the whole result. Without a controller the value is 2.0, so
            // a count of 5000 comes out as 2500.
            ReadReferenceValue(&reference);
            CComPtr<IZQDataObject> data;
            (*result)->GetFirstDataObject(&data);
            while (data) {
                CComPtr<IZQDataObject> copy;
                // Works on copies, so the raw data in m_results stays as it was read. The
                // conversion to double comes before the division so that 5 / 2.0 can be stored as
                // 2.5.
                Check(data->MakeCopy(&copy));
                NeedPtr(copy.p);
                copy->ConvertToDouble();
                copy->DoOperation(zqDivide, CComVariant(reference), CComVariant::Missing());
                m_normResults->AppendDataObject(copy, CComVariant::Missing());
                // Emptied before its address is passed again: CComPtr expects to be null there,
                // and the old reference would otherwise be lost.
                data.Release();
                (*result)->GetNextDataObject(&data);
            }
            (*result)->Release();
            *result = nullptr;
            // *result was nulled right after its release, so if this query fails, Drop does not
            // release the raw result a second time.
            Check(m_normResults->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(result)));
        }
        drop.keep = true;
    });
}

HRESULT CZQCCDBase::GetAcquisitionCount(long* count) {
    return Guarded("CZQCCDBase::GetAcquisitionCount", [&] {
        const CComVariant v =
            Transact(zq_std_detector_get_multiacq_count, {}, {{zq_pid_parameter_value, VT_I4}})[0];
        if (count) *count = v.vt == VT_I4 ? v.lVal : 0;
    });
}

HRESULT CZQCCDBase::SetAcquisitionCount(long count) {
    return Guarded("CZQCCDBase::SetAcquisitionCount", [&] {
        // The controller answers with the count it has taken. Asked for 100 and answering 64, it
        // leaves m_numberOfAccumulations as it was.
        const CComVariant v =
            Transact(zq_std_detector_set_multiacq_count, {{zq_pid_parameter_value, I4(count)}},
                     {{zq_pid_parameter_value, VT_I4}})[0];
        if (v.vt == VT_I4 && v.lVal == count) m_numberOfAccumulations = count;
    });
}

// ---- settings ----

HRESULT CZQCCDBase::SetADC(long adc) {
    // Skipping also needs a format: while m_formatSent is -1, the command is sent even for the ADC
    // already selected.
    if (m_skipUnchangedValues && adc == m_currentADC && m_formatSent != -1) return S_OK;
    return Guarded("CZQCCDBase::SetADC", [&] {
        Transact(zq_std_detector_select_adc, {{zq_pid_detector_adc, I4(adc)}});
        m_currentADC = adc;
    });
}

HRESULT CZQCCDBase::GetCurrentADC(long* adc) {
    return Guarded("CZQCCDBase::GetCurrentADC", [&] {
        const CComVariant v = Transact(zq_std_mcd_get_current_adc, {}, {{zq_pid_value_token, VT_I4}})[0];
        // The reading also renews the value that SetADC compares with, so a later SetADC is judged
        // against the device's own state. An answer of another type counts as 0.
        m_currentADC = v.vt == VT_I4 ? v.lVal : 0;
        if (adc) *adc = m_currentADC;
    });
}

HRESULT CZQCCDBase::OpenShutter() {
    return Guarded("CZQCCDBase::OpenShutter", [&] {
        SendStatus(u"Open Shutter");
        Transact(zq_std_set_shutter, {{zq_pid_shutter_flag, I4(1)}});
    });
}

HRESULT CZQCCDBase::CloseShutter() {
    return Guarded("CZQCCDBase::CloseShutter", [&] {
        SendStatus(u"Close Shutter");
        Transact(zq_std_set_shutter, {{zq_pid_shutter_flag, I4(0)}});
    });
}

HRESULT CZQCCDBase::GetFlushCount(long* n) {
    if (!n) ReportError(E_POINTER, "Null Pointer", "CZQCCDBase::GetFlushCount");
    *n = m_flushCount;
    return S_OK;
}

HRESULT CZQCCDBase::SetFlushCount(long n) {
    // Does not depend on m_skipUnchangedValues, unlike the comparisons in SetADC and SetGain. The
    // count is stored after Transact, so a command that threw is sent again on the next call.
    if (n == m_flushCount) return S_OK;
    return Guarded("CZQCCDBase::SetFlushCount", [&] {
        Transact(zq_std_detector_set_number_of_flushes, {{zq_pid_num_flushes, I4(n)}});
        m_flushCount = n;
    });
}

HRESULT CZQCCDBase::GetGain(long* gain) {
    return Guarded("CZQCCDBase::GetGain", [&] {
        const CComVariant v = Transact(zq_std_detector_read_gain, {}, {{zq_pid_gain, VT_I4}})[0];
        m_currentGain = v.vt == VT_I4 ? v.lVal : 0;
        if (gain) *gain = m_currentGain;
    });
}

HRESULT CZQCCDBase::SetGain(long gain) {
    if (m_skipUnchangedValues && gain == m_currentGain) return S_OK;
    return Guarded("CZQCCDBase::SetGain", [&] {
        if (!m_multiAcqHardwareMode) SendStatus(u"Setting Gain");
        Transact(zq_std_detector_set_gain, {{zq_pid_gain, I4(gain)}});
        m_currentGain = gain;
    });
}

HRESULT CZQCCDBase::GetTimeBasedCount(long* count) {
    // The time-based count and the number of accumulations are one setting: changing either
    // changes both.
    return GetNumberOfAccumulations(count);
}
HRESULT CZQCCDBase::SetTimeBasedCount(long count) {
    return SetNumberOfAccumulations(count);
}

HRESULT CZQCCDBase::GetTemperatureSetPoint(double* t) {
    return Guarded("CZQCCDBase::GetTemperatureSetPoint", [&] {
        const CComVariant v =
            Transact(zq_std_detector_read_temperature_set_point, {}, {{zq_pid_temperature, VT_R8}})[0];
        if (t) *t = v.vt == VT_R8 ? v.dblVal : 0.0;
    });
}

HRESULT CZQCCDBase::SetTemperatureSetPoint(double t) {
    return Guarded("CZQCCDBase::SetTemperatureSetPoint", [&] {
        Transact(zq_std_detector_set_temperature_set_point, {{zq_pid_temperature, R8(t)}});
    });
}

// The chip geometry: answered from the configuration without a controller.
HRESULT CZQCCDBase::GetChipSize(long* x, long* y) {
    return ReadChipPair("CZQCCDBase::GetChipSize", zq_pid_ccd_activeX_pixels, zq_pid_ccd_activeY_pixels,
                        m_chipX, m_chipY, x, y);
}

HRESULT CZQCCDBase::GetPixelSpacing(long* h, long* v) {
    return ReadChipPair("CZQCCDBase::GetPixelSpacing", zq_pid_ccd_horizontal_pixel_spacing,
                        zq_pid_ccd_vertical_pixel_spacing, m_spacingH, m_spacingV, h, v);
}

HRESULT CZQCCDBase::ReadChipPair(const char* function, zqParamId idA, zqParamId idB, long defA, long defB,
                                 long* a, long* b) {
    // Without a controller the configured defaults are the answer. With one, a value that is not
    // VT_I4 gives 0 and not the default.
    if (!HasController()) {
        if (a) *a = defA;
        if (b) *b = defB;
        return S_OK;
    }
    return Guarded(function, [&] {
        const auto r = Transact(zq_std_mcd_read_chip_info, {}, {{idA, VT_I4}, {idB, VT_I4}});
        if (a) *a = r[0].vt == VT_I4 ? r[0].lVal : 0;
        if (b) *b = r[1].vt == VT_I4 ? r[1].lVal : 0;
    });
}

HRESULT CZQCCDBase::ReadReferenceValue(double* value) {
    if (!HasController()) {
        if (value) *value = 2.0;
        return S_OK;
    }
    return Guarded("CZQCCDBase::ReadReferenceValue", [&] {
        const CComVariant v =
            Transact(zq_std_detector_ccd_read_ref_value, {}, {{zq_pid_value_token, VT_R8}})[0];
        if (value) *value = v.vt == VT_R8 ? v.dblVal : 0.0;
    });
}

HRESULT CZQCCDBase::SetReferenceGain(long token) {
    return Guarded("CZQCCDBase::SetReferenceGain", [&] {
        SendStatus(u"Setting Reference Gain");
        Transact(zq_std_detector_ccd_set_ref_gain, {{zq_pid_gain, I4(token)}});
    });
}

HRESULT CZQCCDBase::GetReferenceGain(long* token) {
    return Guarded("CZQCCDBase::GetReferenceGain", [&] {
        const CComVariant v = Transact(zq_std_detector_ccd_get_ref_gain, {}, {{zq_pid_gain, VT_I4}})[0];
        if (token) *token = v.vt == VT_I4 ? v.lVal : 0;
    });
}

// A token and its text from one command of a reference-gain enumeration.
HRESULT CZQCCDBase::ReadTokenAndText(const char* function, zqStdCmdSet command, BSTR* description,
                                     long* token) {
    return Guarded(function, [&] {
        // The commands carry no index, so the controller keeps the position in the list. A token
        // of the wrong type becomes -1, the value that ends a list, and the text is a new BSTR
        // that the caller frees.
        const auto r =
            Transact(command, {}, {{zq_pid_value_token, VT_I4}, {zq_pid_short_description, VT_BSTR}});
        if (token) *token = r[0].vt == VT_I4 ? r[0].lVal : -1;
        if (description) *description = r[1].vt == VT_BSTR ? SysAllocString(r[1].bstrVal) : nullptr;
    });
}

HRESULT CZQCCDBase::GetFirstReferenceGain(BSTR* description, long* token) {
    return ReadTokenAndText("CZQCCDBase::GetFirstReferenceGain", zq_std_detector_ccd_get_first_ref_gain,
                            description, token);
}

HRESULT CZQCCDBase::GetNextReferenceGain(BSTR* description, long* token) {
    return ReadTokenAndText("CZQCCDBase::GetNextReferenceGain", zq_std_detector_ccd_get_next_ref_gain,
                            description, token);
}

HRESULT CZQCCDBase::SetReferenceMode(long mode) {
    return Guarded("CZQCCDBase::SetReferenceMode", [&] {
        SendStatus(u"Setting Reference Mode");
        Transact(zq_std_detector_ccd_set_ref_mode, {{zq_pid_value_token, I4(mode)}});
        m_referenceMode = mode;
    });
}

HRESULT CZQCCDBase::GetReferenceMode(long* mode) {
    return PutOut(mode, m_referenceMode);
}

HRESULT CZQCCDBase::GetReadoutTime(long* value) {
    if (value) *value = 0;
    return S_OK;
}

static HRESULT AdcAt(const std::vector<CZQADCInfo>& list, size_t pos, BSTR* description, long* token) {
    return EnumEntryAt(list, pos, description, token, [](const CZQADCInfo& a) {
        return std::pair<std::u16string_view, long>(a.shortDescription, a.token);
    });
}

HRESULT CZQCCDBase::GetFirstADC(BSTR* description, long* token) {
    m_adcCursor = 0;
    return AdcAt(m_adcList, m_adcCursor, description, token);
}

HRESULT CZQCCDBase::GetNextADC(BSTR* description, long* token) {
    // The cursor stops at the size of the list, so calls after the end cannot run past it.
    // LoadADCList leaves it at the end as well, which is why GetFirstADC has to start the walk.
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
    return PutOut(on, m_darkSubtract);
}
HRESULT CZQCCDBase::SetAutoNormalize(VARIANT_BOOL on) {
    m_autoNormalize = on;
    return S_OK;
}
HRESULT CZQCCDBase::GetAutoNormalize(VARIANT_BOOL* on) {
    return PutOut(on, m_autoNormalize);
}

// Light sources, LEDs and fit parameters: no device number; nothing without a controller. A
// failure is raised as it came, without a report of its own.
HRESULT CZQCCDBase::LightCommand(zqStdCmdSet command, CommandInputs inputs, zqParamId outId, VARIANT* out) {
    if (!HasController()) return S_OK;
    // Without an output id or a place for the value, no output is requested and the command is
    // just sent.
    if (outId == zq_pid_undefined_prop || !out) {
        Transact(command, inputs, {}, false);
        return S_OK;
    }
    CComVariant v = Transact(command, inputs, {{outId, VT_EMPTY}}, false)[0];
    // The caller's variant is cleared before the new value moves in, so it must have been
    // initialised; VariantClear on indeterminate contents could free a pointer that was never
    // allocated.
    VariantClear(out);
    v.Detach(out);
    return S_OK;
}

void CZQCCDBase::RequireInitialized(const char* function) {
    VARIANT_BOOL done = 0;
    GetInitializeComplete(&done);
    // ReportError throws, so callers need no test of their own: nothing after this call runs on an
    // uninitialised device.
    if (!done) ReportError(E_FAIL, "The device is not initialized.", function);
}

HRESULT CZQCCDBase::LightFlag(zqStdCmdSet command, VARIANT_BOOL* out) {
    CComVariant v;
    const HRESULT hr = LightCommand(command, {}, zq_pid_parameter_value, &v);
    // Without a controller v is still empty, and an empty variant converts to VARIANT_FALSE, so
    // HasLaserControl answers no with S_OK. If the conversion fails, *out keeps what it held.
    if (out && SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BOOL))) *out = v.boolVal;
    return hr;
}

HRESULT CZQCCDBase::SetLedsOn(VARIANT_BOOL on) {
    return LightCommand(zq_std_device_set_leds_on, {{zq_pid_parameter_value, VariantI2(on)}});
}
HRESULT CZQCCDBase::GetLedsOn(VARIANT_BOOL* on) {
    // Answers off without asking the device, so it does not reflect an earlier SetLedsOn.
    if (on) *on = VARIANT_FALSE;
    return S_OK;
}
HRESULT CZQCCDBase::HasLaserControl(VARIANT_BOOL* has) {
    return LightFlag(zq_std_has_laser_control, has);
}
HRESULT CZQCCDBase::GetLaserEnabled(VARIANT_BOOL* on) {
    RequireInitialized("CZQCCDBase::GetLaserEnabled");
    return LightFlag(zq_std_get_laser_enabled, on);
}
HRESULT CZQCCDBase::SetLaserEnabled(VARIANT_BOOL on) {
    RequireInitialized("CZQCCDBase::SetLaserEnabled");
    return LightCommand(zq_std_set_laser_enabled, {{zq_pid_parameter_value, VariantI2(on)}});
}
HRESULT CZQCCDBase::SetLaserProperty(zqLightSourceProperties p, VARIANT value) {
    RequireInitialized("CZQCCDBase::SetLaserProperty");
    return LightCommand(zq_std_set_laser_property,
                        {{zq_pid_value_token, I4(p)}, {zq_pid_parameter_value, CComVariant(value)}});
}
HRESULT CZQCCDBase::GetLaserProperty(zqLightSourceProperties p, VARIANT* value) {
    RequireInitialized("CZQCCDBase::GetLaserProperty");
    return LightCommand(zq_std_get_laser_property, {{zq_pid_value_token, I4(p)}}, zq_pid_parameter_value,
                        value);
}
HRESULT CZQCCDBase::HasLampControl(VARIANT_BOOL* has) {
    return LightFlag(zq_std_has_lamp_control, has);
}
HRESULT CZQCCDBase::GetLampEnabled(VARIANT_BOOL* on) {
    RequireInitialized("CZQCCDBase::GetLampEnabled");
    return LightFlag(zq_std_get_lamp_enabled, on);
}
HRESULT CZQCCDBase::SetLampEnabled(VARIANT_BOOL on) {
    RequireInitialized("CZQCCDBase::SetLampEnabled");
    return LightCommand(zq_std_set_lamp_enabled, {{zq_pid_parameter_value, VariantI2(on)}});
}
HRESULT CZQCCDBase::SetLampProperty(zqLightSourceProperties p, VARIANT value) {
    RequireInitialized("CZQCCDBase::SetLampProperty");
    return LightCommand(zq_std_set_lamp_property,
                        {{zq_pid_value_token, I4(p)}, {zq_pid_parameter_value, CComVariant(value)}});
}
HRESULT CZQCCDBase::GetLampProperty(zqLightSourceProperties p, VARIANT* value) {
    RequireInitialized("CZQCCDBase::GetLampProperty");
    return LightCommand(zq_std_get_lamp_property, {{zq_pid_value_token, I4(p)}}, zq_pid_parameter_value,
                        value);
}
HRESULT CZQCCDBase::LampFire() {
    RequireInitialized("CZQCCDBase::LampFire");
    return LightCommand(zq_std_lamp_fire);
}
HRESULT CZQCCDBase::SendFitParameters() {
    return LightCommand(zq_std_detector_ccd_set_fit_parameters, {{zq_pid_parameter_value, m_fitParameters}});
}

// The fit parameters are read as single-precision values; an array of another type or with fewer
// than five elements answers E_FAIL.
static bool FitElement(const VARIANT& v, long index, float* out) {
    if (v.vt != (VT_ARRAY | VT_R4) || !v.parray || SafeArrayGetDim(v.parray) != 1) return false;
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(v.parray, 1, &lb);
    SafeArrayGetUBound(v.parray, 1, &ub);
    // Bounds 1 to 5 give five elements and pass; 0 to 3 give four and fail. index counts from 0
    // whatever the lower bound, so with lower bound 1 index 0 reads element 1.
    if (ub - lb + 1 < 5 || index < 0 || index >= 5) return false;
    LONG i = lb + index;
    return SUCCEEDED(SafeArrayGetElement(v.parray, &i, out));
}

HRESULT CZQCCDBase::GetFirstCalibrationCoefficient(float* c) {
    // The position moves to 1 only after a successful read. After a failed one it stays 0, and
    // GetNextCalibrationCoefficient tries the first element again.
    m_coefficientPos = 0;
    if (!c || !FitElement(m_fitParameters, 0, c)) return E_FAIL;
    m_coefficientPos = 1;
    return S_OK;
}

HRESULT CZQCCDBase::GetNextCalibrationCoefficient(float* c) {
    // After the fifth value the position stays at 5, so further calls end here until
    // GetFirstCalibrationCoefficient restarts the walk.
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
        // Kept in whole kelvins, the unit OnInitialized converts from: 223.15 is stored as 223. It
        // reaches the detector at the next initialisation, not now. A value that cannot be
        // converted leaves the old target and still gives S_OK.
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
        // VT_ERROR is how an omitted optional argument arrives. The parameters are stored either
        // way and go to the controller at once only if v2 is given and true.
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
        // VariantCopy duplicates the array, so the client can change its copy without touching
        // m_fitParameters.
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

// Walks one of the controller's lists (first command, then next until token -1), bounded.
void CZQCCDBase::LoadList(zqStdCmdSet first, zqStdCmdSet next, const ListEntryFn& add) {
    // Held over the whole walk: the next command carries no position, so a list command from
    // another thread in between could disturb it. The three loaders below already hold this lock
    // when they call, so it must be re-entrant.
    CriticalSectionLock l(CommandLock());
    zqStdCmdSet cmd = first;
    // Takes 1024 entries at most, so a controller that does not answer -1 cannot keep the loop
    // running.
    for (int guard = 0; guard < 1024; ++guard) {
        const auto r = Transact(cmd, {},
                                {{zq_pid_value_token, VT_I4},
                                 {zq_pid_short_description, VT_BSTR},
                                 {zq_pid_long_description, VT_BSTR}});
        if (r[0].vt != VT_I4 || r[0].lVal == -1) return;
        add(r[0].lVal, TextOf(r[1]), TextOf(r[2]));
        cmd = next;
    }
}

std::u16string CZQCCDBase::TextOf(const CComVariant& v) {
    return v.vt == VT_BSTR ? qor::com::BstrToUtf16(v.bstrVal) : std::u16string();
}

HRESULT CZQCCDBase::LoadADCList() {
    CriticalSectionLock l(CommandLock());
    m_adcList.clear();
    m_adcCursor = 0;
    LoadList(zq_std_mcd_get_first_available_adc, zq_std_mcd_get_next_available_adc,
             [&](long t, std::u16string s, std::u16string d) {
                 m_adcList.push_back({t, std::move(s), std::move(d)});
             });
    m_adcCursor = m_adcList.size();
    return S_OK;
}

HRESULT CZQCCDBase::LoadGainList() {
    CriticalSectionLock l(CommandLock());
    m_gains.clear();
    m_gainCursor = m_gains.end();
    LoadList(zq_std_detector_get_first_available_gain, zq_std_detector_get_next_available_gain,
             [&](long t, std::u16string s, std::u16string) { AddGain(t, std::move(s)); });
    // push_back can invalidate the cursor set above, so it is set again once the list is complete.
    m_gainCursor = m_gains.end();
    return S_OK;
}

HRESULT CZQCCDBase::LoadReferenceGains() {
    CriticalSectionLock l(CommandLock());
    // The plain pointers go before their owners in m_refGainStore, so m_refGains holds no dangling
    // pointer in between.
    m_refGains.clear();
    m_refGainStore.clear();
    LoadList(zq_std_detector_ccd_get_first_ref_gain, zq_std_detector_ccd_get_next_ref_gain,
             [&](long t, std::u16string s, std::u16string) { AddReferenceGain(t, std::move(s)); });
    return S_OK;
}

void CZQCCDBase::AddGain(long token, std::u16string text) {
    auto g = std::make_unique<CZQGainInfo>();
    g->value = token;
    g->description = std::move(text);
    m_gains.push_back(std::move(g));
}

void CZQCCDBase::AddReferenceGain(long token, std::u16string text) {
    auto g = std::make_unique<CZQGainInfo>();
    g->value = token;
    g->description = std::move(text);
    // m_refGains holds plain pointers while m_refGainStore owns the entries. The pointer has to be
    // taken before the move on the next line, which empties g.
    m_refGains.push_back(g.get());
    m_refGainStore.push_back(std::move(g));
}

HRESULT CZQCCDBase::OnInitialized(uint32_t message, qor::os::WPARAM wParam, qor::os::LPARAM lParam,
                                  BOOL& handled) {
    CZQDetector::OnInitialized(message, wParam, lParam, handled);
    // Has a try block of its own, so a failed firmware query does not keep the lists below from
    // loading.
    try {
        CComBSTR firmware;
        GetFirmwareVersion(&firmware);
    } catch (const ComError&) {
    }
    // One failure ends the whole block: if the ADC list cannot be read, the gains, the set point
    // and the current values are skipped too.
    try {
        LoadADCList();
        LoadGainList();
        LoadReferenceGains();
        if (m_targetTemperature >= 0) {
            zqUnits units = zquDegreesKelvin;
            GetDefaultUnits(zqutTemperature, &units, nullptr);
            // The target is stored in kelvin while the command takes the default temperature unit.
            // With Celsius as the default, 223 becomes -50.15.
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
        // The two values are not used afterwards. The calls matter because they fill m_currentADC
        // and m_currentGain, which SetADC and SetGain compare with.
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
