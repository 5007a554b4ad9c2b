// CZQDevice: configuration properties and accessors, units and converter, controller-specific
// operations, I2C, link settings, logger settings, and the base experiment commands. Owner's thread.
#include "device_internal.h"
#include "zqdev/device.h"

using qor::com::Check;
using qor::com::CheckPointer;
using namespace zqdev::detail;

// ---- configuration properties ----

HRESULT CZQDevice::SetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT newVal, VARIANT, VARIANT,
                                           VARIANT) {
    // Holds the converted copy of newVal. Each case converts to the type its field needs and only
    // then reads the matching member, so an integer property given the string "12" stores 12,
    // while "abc" returns DISP_E_TYPEMISMATCH.
    CComVariant v;
    auto as = [&](VARTYPE t) { return SUCCEEDED(VariantChangeType(&v, &newVal, 0, t)); };
    // Reads v as a BSTR, so it may be called only after as(VT_BSTR) has succeeded. The length
    // comes from the BSTR itself, which keeps embedded null characters.
    auto text = [&] { return std::u16string(v.bstrVal, SysStringLen(v.bstrVal)); };
    // A value that does not convert leaves the property as it was.
    switch (static_cast<int>(property)) {
    case 1:
        if (!as(VT_BSTR)) return DISP_E_TYPEMISMATCH;
        m_name = text();
        break;
    case 2:
        if (!as(VT_INT)) return DISP_E_TYPEMISMATCH;
        m_dbId = v.intVal;
        break;
    case 3:
        if (!as(VT_INT)) return DISP_E_TYPEMISMATCH;
        m_deviceNumber = v.intVal;
        break;
    case 4:
        if (!as(VT_INT)) return DISP_E_TYPEMISMATCH;
        m_controllerType = v.intVal;
        break;
    case 26:
        if (!as(VT_BSTR)) return DISP_E_TYPEMISMATCH;
        m_configFilesPath = qor::com::BstrToUtf8(v.bstrVal);
        // The stored path ends in a backslash, so "C:\cfg" becomes "C:\cfg\" and "C:\cfg\" stays
        // as it is. The empty test must come first because back() is undefined on an empty string.
        if (m_configFilesPath.empty() || m_configFilesPath.back() != '\\') m_configFilesPath += '\\';
        break;
    case 47:
        if (!as(VT_I4)) return DISP_E_TYPEMISMATCH;
        m_manufacturerId = v.lVal;
        break;
    case 48:
        if (!as(VT_I4)) return DISP_E_TYPEMISMATCH;
        m_motorNumber = v.lVal;
        break;
    case 50:
        if (!as(VT_BSTR)) return DISP_E_TYPEMISMATCH;
        m_serialNumber = text();
        break;
    case 500:
        if (!as(VT_BSTR)) return DISP_E_TYPEMISMATCH;
        m_devicePrefix = text();
        break;
    case 501:
        if (!as(VT_BSTR)) return DISP_E_TYPEMISMATCH;
        m_productId = text();
        break;
    // An unknown property number is ignored and still reported as success, so S_OK does not prove
    // that anything was stored.
    default:
        break;
    }
    return S_OK;
}

HRESULT CZQDevice::GetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT* value) {
    if (!value) return E_POINTER;
    // The integer zero is what a caller receives, with success, for a property number that has no
    // case below.
    CComVariant v(int32_t(0));
    switch (static_cast<int>(property)) {
    case 1:
        v = CComVariant(m_name.c_str());
        break;
    case 2:
        v = CComVariant(int32_t(m_dbId));
        break;
    case 3:
        v = CComVariant(int32_t(m_deviceNumber));
        break;
    case 4:
        v = CComVariant(int32_t(m_controllerType));
        break;
    case 26:
        v = CComVariant(m_configFilesPath);
        break;
    case 47:
        v = CComVariant(int32_t(m_manufacturerId));
        break;
    case 48:
        v = CComVariant(int32_t(m_motorNumber));
        break;
    case 50:
        v = CComVariant(m_serialNumber.c_str());
        break;
    case 500:
        v = CComVariant(m_devicePrefix.c_str());
        break;
    case 501:
        v = CComVariant(m_productId.c_str());
        break;
    default:
        break;
    }
    // The output is treated as raw storage: it is initialised, not cleared, before the value moves
    // in. The caller must therefore pass a variant that owns nothing, unlike the methods below
    // that call VariantClear and need an initialised one.
    VariantInit(value);
    return v.Detach(value);
}

HRESULT CZQDevice::GetLastError(HRESULT* hr) {
    if (!hr) ReportError(E_POINTER, "", "CZQDevice::GetLastError");
    *hr = m_lastError;
    return S_OK;
}

// Stores the path exactly as given; only the route through configuration property 26 appends a
// trailing backslash.
HRESULT CZQDevice::SetConfigFilesPath(std::string path) {
    m_configFilesPath = std::move(path);
    return S_OK;
}

HRESULT CZQDevice::GetConfigFilesPath(std::string* path) {
    if (!path) return E_POINTER;
    *path = m_configFilesPath;
    return S_OK;
}

HRESULT CZQDevice::GetDeviceNumber(LONG* number) {
    if (!number) return E_POINTER;
    *number = m_deviceNumber;
    return S_OK;
}

HRESULT CZQDevice::SetDeviceNumber(LONG number) {
    m_deviceNumber = number;
    return S_OK;
}

HRESULT CZQDevice::SetHelpFilesPath(std::string path) {
    m_helpFilesPath = std::move(path);
    return S_OK;
}

HRESULT CZQDevice::GetHelpFilesPath(std::string* path) {
    if (!path) return E_POINTER;
    *path = m_helpFilesPath;
    return S_OK;
}

// ---- units and converter ----

HRESULT CZQDevice::SetConverter() {
    const char* fn = "CZQDevice::SetConverter";
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"ZQCommonObjects.ZQConverterInterface", &clsid);
    if (FAILED(hr)) ReportError(hr, "", fn);
    // The creation call below writes straight into the raw pointer member, past the smart
    // pointer's own bookkeeping. The old reference has to be dropped first or it would leak.
    m_converter.Release();
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IZQConverter::uuid,
                          reinterpret_cast<void**>(&m_converter.p));
    if (FAILED(hr)) {
        // Keeps the member null after a failed creation, since the methods that use the converter
        // test it for null before calling it.
        m_converter.p = nullptr;
        ReportError(hr, "", fn);
    }
    return S_OK;
}

// Linear search that returns the first entry of the kind, or null when there is none. The entry
// stays owned by m_supportedUnits, so callers must not delete the pointer or keep it beyond
// changes to that list.
CZQUnitsInfo* CZQDevice::FindUnits(zqUnitsType type, const char* function) {
    for (auto& e : m_supportedUnits) {
        if (!e) ReportError(E_POINTER, "", function);
        if (e->unitsType == type) return e.get();
    }
    return nullptr;
}

// Writes the unit and, if the caller asked for it, its display name. Without a converter, or when
// it supplies no text, the name is an empty string, so the variant is VT_BSTR either way.
void CZQDevice::ReportUnit(zqUnits unit, zqUnits* units, VARIANT* name) {
    *units = unit;
    if (!name) return;
    BSTR text = nullptr;
    if (m_converter) m_converter->GetStringFromUnits(unit, &text);
    VariantClear(name);
    name->vt = VT_BSTR;
    // Ownership of the converter's string passes to the variant, which is why it is not freed
    // here. The caller releases it with VariantClear.
    name->bstrVal = text ? text : SysAllocString(u"");
}

namespace {
// Presets the outputs to "nothing found": zquUndefined and an empty name. The three lookups call
// this first, so their early returns with S_OK still leave defined results, and callers detect a
// miss by the unit, not by the return code.
void StartUnits(zqUnits* units, VARIANT* name) {
    *units = zquUndefined;
    if (name) {
        VariantClear(name);
        name->vt = VT_BSTR;
        name->bstrVal = SysAllocString(u"");
    }
}
} // namespace

HRESULT CZQDevice::GetFirstSupportedUnits(zqUnitsType type, zqUnits* units, VARIANT* name) {
    if (!units) return E_POINTER;
    StartUnits(units, name);
    CZQUnitsInfo* e = FindUnits(type, "CZQDevice::GetFirstSupportedUnits");
    if (!e || e->units.empty()) return S_OK;
    // The position is kept in the entry itself, so there is one enumeration per kind. Restarting
    // it here also affects any other caller stepping through the same kind.
    e->cursor = 0;
    ReportUnit(e->units[0], units, name);
    return S_OK;
}

HRESULT CZQDevice::GetNextSupportedUnits(zqUnitsType type, zqUnits* units, VARIANT* name) {
    if (!units) return E_POINTER;
    StartUnits(units, name);
    CZQUnitsInfo* e = FindUnits(type, "CZQDevice::GetNextSupportedUnits");
    if (!e || e->units.empty()) return S_OK;
    // The cursor stops at the list size and never runs past it. With three units,
    // GetFirstSupportedUnits reports index 0, the next two calls report 1 and 2, and the one after
    // moves the cursor to 3 and leaves zquUndefined; further calls repeat that result.
    if (e->cursor < e->units.size()) ++e->cursor;
    if (e->cursor < e->units.size()) ReportUnit(e->units[e->cursor], units, name);
    return S_OK;
}

HRESULT CZQDevice::GetDefaultUnits(zqUnitsType type, zqUnits* units, VARIANT* name) {
    if (!units) return E_POINTER;
    StartUnits(units, name);
    CZQUnitsInfo* e = FindUnits(type, "CZQDevice::GetDefaultUnits");
    if (!e || e->units.empty()) return S_OK;
    // The search for the default uses the enumeration cursor. A following GetNextSupportedUnits
    // therefore continues after the default: in a list of four with the default at index 1, it
    // reports index 2. If the default is not in the list, the cursor ends at the size and the
    // result stays undefined.
    e->cursor = 0;
    while (e->cursor < e->units.size() && e->units[e->cursor] != e->defaultUnits)
        ++e->cursor;
    if (e->cursor < e->units.size()) ReportUnit(e->defaultUnits, units, name);
    return S_OK;
}

bool CZQDevice::IsUnitSupportedByType(zqUnitsType type, zqUnits units) const {
    for (const auto& e : m_supportedUnits) {
        if (!e || e->unitsType != type) continue;
        // The first entry of this kind with an empty list ends the search with false; later
        // entries are not examined.
        if (e->units.empty()) return false;
        for (zqUnits u : e->units)
            if (u == units) return true;
        // A kind that does not list the unit: the next entry of the kind may.
    }
    return false;
}

HRESULT CZQDevice::SetDefaultUnits(zqUnitsType type, zqUnits units) {
    const char* fn = "CZQDevice::SetDefaultUnits";
    CZQUnitsInfo* e = FindUnits(type, fn);
    // A kind without an entry is accepted silently, as is an unsupported unit below. Callers that
    // must know whether the change took effect have to read the default back.
    if (!e) return S_OK;
    if (!IsUnitSupportedByType(type, units)) return S_OK; // the default stays
    e->defaultUnits = units;
    BSTR text = nullptr;
    if (m_converter) m_converter->GetStringFromUnits(units, &text);
    CComVariant unitName(text ? text : u"");
    // The variant made its own copy of the text, so the converter's string is freed here.
    // SysFreeString accepts null, which covers the case without a converter.
    SysFreeString(text);
    Log(zqBasicLogging, "%s ***** Default units set to %s ***** for [%s]", fn, unitName,
        Utf16Var(m_uniqueId));
    return S_OK;
}

HRESULT CZQDevice::GetConverterReference(IZQConverter** converter) {
    if (!converter) return E_POINTER;
    *converter = m_converter;
    // The caller receives its own reference and must release it. With no converter set, the result
    // is a null pointer together with S_OK, so the pointer needs checking.
    if (*converter) (*converter)->AddRef();
    WriteDeveloperLog("[CZQDevice::GetConverterReference] Returning converter object");
    // The property dump asks the converter for twelve values, so it runs only for device type 3
    // and only while the developer log is on. It does not influence the returned pointer.
    if (static_cast<int>(m_deviceType) == 3 && m_converter && m_devLogEnabled) {
        static const struct {
            int property;
            const char* label;
            int decimals;
        } kLines[] = {{3, "Steps per unit: ", 2},
                      {2, "Backlash: ", 2},
                      {1, "Dispersion: ", 4},
                      {4, "Mono Base Units: ", 2},
                      {5, "Base Grating: ", 2},
                      {6, "Current Grating: ", 2},
                      {7, "Max: ", 2},
                      {8, "Min: ", 2},
                      {9, "Tilt Angle: ", 2},
                      {10, "IncludedAngle: ", 4},
                      {11, "Focal Length: ", 4},
                      {12, "Mono Order: ", 2}};
        for (const auto& l : kLines) {
            CComVariant v;
            m_converter->GetHardwareProperty(static_cast<zqHardwareProperty>(l.property), &v);
            float f = 0;
            // Converts in place. A value that cannot become a float is logged as 0 and does not
            // stop the dump.
            if (SUCCEEDED(VariantChangeType(&v, &v, 0, VT_R4))) f = v.fltVal;
            // Large enough for any finite float: a sign, 39 integer digits, the point and at most
            // 4 decimals make 45 characters plus the terminator. A value of 1200.5 with 2 decimals
            // prints as 1200.50.
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", l.decimals, static_cast<double>(f));
            WriteDeveloperLog(std::string(l.label) + buf);
        }
    }
    return S_OK;
}

// The channel index is the device number under another name; this getter and the setter below work
// on the same stored value.
HRESULT CZQDevice::GetControllerChannelIndex(VARIANT* index) {
    if (!index) return E_POINTER;
    LONG n = 0;
    GetDeviceNumber(&n);
    VariantClear(index);
    index->vt = VT_I4;
    index->lVal = n;
    return S_OK;
}

HRESULT CZQDevice::SetControllerChannelIndex(VARIANT index) {
    CComVariant v;
    HRESULT hr = VariantChangeType(&v, &index, 0, VT_INT);
    if (FAILED(hr)) return hr; // the device number stays
    return SetDeviceNumber(v.intVal);
}

// ---- controller-specific operations, I2C ----

HRESULT CZQDevice::ControllerOperation(zqStdCmdSet command, zqKnownControllerSpecificOperations* token,
                                       BSTR* description, double* currentValue, const char* function) {
    // Shared body of the first and next calls, which differ only in the command sent and the name
    // used in error reports. This class keeps no position for this enumeration, so the order of
    // operations comes from the other side of Transact.
    if (!token || !description || !currentValue) return E_POINTER;
    // Having no controller counts as success here. The caller sees token -1, the text "No
    // Operations" and the value -1.0, and still has to free the text.
    if (!HasController()) {
        *token = static_cast<zqKnownControllerSpecificOperations>(-1);
        *description = SysAllocString(u"No Operations");
        *currentValue = -1.0;
        return S_OK;
    }
    try {
        // Results are read by position, in the order of the list requested here. Each one's type
        // is checked before its union member is read; a wrong type yields -1, an empty string or
        // 0.0 instead. The description is a new BSTR that the caller must free, and whatever the
        // pointer held before is overwritten.
        const auto r = Transact(command, {},
                                {{zq_pid_value_token, VT_I4},
                                 {zq_pid_short_description, VT_BSTR},
                                 {zq_pid_parameter_value, VT_R8}});
        *token = static_cast<zqKnownControllerSpecificOperations>(r[0].vt == VT_I4 ? r[0].lVal : -1);
        *description = SysAllocString(r[1].vt == VT_BSTR ? r[1].bstrVal : u"");
        *currentValue = r[2].vt == VT_R8 ? r[2].dblVal : 0.0;
    } catch (const ComError& e) {
        ReportComError(e, function);
    }
    return S_OK;
}

HRESULT CZQDevice::GetFirstControllerOperation(zqKnownControllerSpecificOperations* token, BSTR* description,
                                               double* currentValue) {
    return ControllerOperation(zq_std_get_first_controller_specific_parameter, token, description,
                               currentValue, "GetFirstControllerOperation");
}

HRESULT CZQDevice::GetNextControllerOperation(zqKnownControllerSpecificOperations* token, BSTR* description,
                                              double* currentValue) {
    return ControllerOperation(zq_std_get_next_controller_specific_parameter, token, description,
                               currentValue, "GetNextControllerOperation");
}

HRESULT CZQDevice::SetControllerOperationValue(zqKnownControllerSpecificOperations token, double newValue) {
    if (!HasController()) return S_OK;
    try {
        Transact(zq_std_set_controller_specific_parameter,
                 {{zq_pid_value_token, I4(token)}, {zq_pid_parameter_value, R8(newValue)}});
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::SetControllerOperationValue");
    }
    return S_OK;
}

HRESULT CZQDevice::GetControllerOperationValue(zqKnownControllerSpecificOperations token, double* lastSet,
                                               double* value) {
    if (!lastSet || !value) return E_POINTER;
    // Without a controller both outputs keep what the caller put in them, although the call
    // succeeds. Callers should initialise them beforehand.
    if (!HasController()) return S_OK;
    try {
        const auto r = Transact(zq_std_get_controller_specific_parameter, {{zq_pid_value_token, I4(token)}},
                                {{zq_pid_parameter_value, VT_R8}, {zq_pid_parameter_last_set_value, VT_R8}});
        // The reply order is current value, then last set value, the reverse of this method's
        // parameters. A result of another type leaves its output unchanged.
        if (r[0].vt == VT_R8) *value = r[0].dblVal;
        if (r[1].vt == VT_R8) *lastSet = r[1].dblVal;
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::GetControllerOperationValue");
    }
    return S_OK;
}

HRESULT CZQDevice::IsControllerOperationSupported(zqKnownControllerSpecificOperations token,
                                                  VARIANT_BOOL* supported) {
    if (!supported) return E_POINTER;
    if (!HasController()) {
        *supported = VARIANT_FALSE;
        return S_OK;
    }
    try {
        // Copies the single result out of the temporary reply, which is destroyed at the end of
        // this statement; a reference to the element would dangle.
        const CComVariant b =
            Transact(zq_std_controller_specific_parameter_supported, {{zq_pid_value_token, I4(token)}},
                     {{zq_pid_parameter_value, VT_BOOL}})[0];
        *supported = b.vt == VT_BOOL ? b.boolVal : VARIANT_FALSE;
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::IsControllerOperationSupported");
    }
    return S_OK;
}

HRESULT CZQDevice::WriteI2C(long i2cAddress, long length, VARIANT txData) {
    if (!HasController()) return S_OK;
    const long bytes = ArrayBytes(txData);
    // A negative count from ArrayBytes switches off the upper limit, so then only a negative
    // length is refused. With 4 bytes of data, a length of 4 or less is sent and 6 returns
    // E_INVALIDARG. This check runs only when there is a controller.
    if (length < 0 || (bytes >= 0 && length > bytes)) return E_INVALIDARG; // more than the data holds
    try {
        // The bus address travels in place of the device number.
        Transact(zq_std_i2c_write,
                 {{zq_pid_device_number, I4(i2cAddress)},
                  {zq_pid_binary_data_length, I4(length)},
                  {zq_pid_binary_data, txData}},
                 {}, false);
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::WriteI2C");
    }
    return S_OK;
}

HRESULT CZQDevice::ReadI2C(long i2cAddress, long length, VARIANT* rxData) {
    if (!rxData) return E_POINTER;
    if (!HasController()) return S_OK;
    try {
        // The reply is first held in a local variant, so an exchange that throws leaves the
        // caller's variant untouched. The number of bytes received is not compared with the
        // requested length.
        CComVariant v =
            Transact(zq_std_i2c_read,
                     {{zq_pid_device_number, I4(i2cAddress)}, {zq_pid_binary_data_length, I4(length)}},
                     {{zq_pid_binary_data, VT_EMPTY}}, false)[0];
        VariantClear(rxData);
        Check(VariantCopy(rxData, &v));
    } catch (const ComError& e) {
        ReportComError(e, "CZQDevice::ReadI2C");
    }
    return S_OK;
}

// ---- link settings, logger settings ----

HRESULT CZQDevice::ReadCommSetting(zqCommParamType which, VARIANT* value) {
    if (!value) return E_POINTER;
    LONG n = 0;
    switch (static_cast<int>(which)) {
    case 1:
        n = m_commParams.commType;
        break;
    case 2:
        n = m_commParams.portNum;
        break;
    case 3: {
        VariantClear(value); // the old content is released, not leaked
        CComVariant text;
        // The device name is stored as whatever variant type it was given and becomes text only
        // here. If it cannot be converted, the caller gets an empty string, not an error.
        if (FAILED(VariantChangeType(&text, &m_commParams.deviceName, 0, VT_BSTR))) text = CComVariant(u"");
        return text.Detach(value);
    }
    case 4:
        n = m_commParams.bRate;
        break;
    case 5:
        n = m_commParams.databits;
        break;
    case 6:
        n = m_commParams.parityBits;
        break;
    case 7:
        n = m_commParams.stopBits;
        break;
    default:
        // Returns before the VariantClear below, so an unknown setting leaves the caller's variant
        // as it was.
        return E_FAIL;
    }
    VariantClear(value);
    value->vt = VT_I4;
    value->lVal = n;
    return S_OK;
}

HRESULT CZQDevice::UpdateCommSetting(zqCommParamType which, VARIANT newValue) {
    const int w = static_cast<int>(which);
    // This range check protects the table lookup at the end: the setting number is used directly
    // as an index into eight slots.
    if (w < 1 || w > 7) return E_FAIL;
    if (w == 3) {
        // Handled before the numeric conversion, since a name need not convert to a number and
        // slot 3 of the table is null.
        m_commParams.deviceName = newValue;
        return S_OK;
    }
    CComVariant v;
    HRESULT hr = VariantChangeType(&v, &newValue, 0, VT_I4);
    if (FAILED(hr)) return hr; // the setting stays
    // Maps a setting number to its field; the null slots 0 and 3 only keep the positions aligned.
    // For example, setting 4 selects bRate. The numbering must match the cases in ReadCommSetting.
    // Only the stored parameters change here; nothing is sent to the device.
    LONG* fields[] = {nullptr,
                      &m_commParams.commType,
                      &m_commParams.portNum,
                      nullptr,
                      &m_commParams.bRate,
                      &m_commParams.databits,
                      &m_commParams.parityBits,
                      &m_commParams.stopBits};
    *fields[w] = v.lVal;
    return S_OK;
}

HRESULT CZQDevice::SetZQLoggerProperties(logLevel level, BSTR fileName, BSTR filePath, long maxBackupFiles,
                                         long maxFileSizeKB) {
    CheckPointer(m_logger);
    // The level is applied on every call, while the other arguments are optional: a null string or
    // a zero number keeps the logger's current setting. Zero therefore cannot be passed on as a
    // limit. The results of the put calls are not checked.
    m_logger->put_LoggingLevel(level);
    if (fileName) m_logger->put_FileName(fileName);
    if (filePath) m_logger->put_FilePath(filePath);
    if (maxBackupFiles != 0) m_logger->put_MaxBackupFiles(static_cast<int>(maxBackupFiles));
    if (maxFileSizeKB != 0) m_logger->put_MaxFileSizeKB(static_cast<int>(maxFileSizeKB));
    return S_OK;
}

// ---- experiment commands ----

namespace zqdev::detail {
// Fetches one parameter and converts it in place. A null list leaves the variant empty, and an
// empty variant converts to zero for numeric types. If the conversion fails, the variant keeps its
// earlier type, so callers must check vt before reading the value.
CComVariant ExpParam(IZQExpParamList* params, long type, VARTYPE vt) {
    CComVariant v;
    if (params) params->GetParameterByType(static_cast<zqExpOpParamType>(type), &v);
    VariantChangeType(&v, &v, 0, vt);
    return v;
}
// Returns 0 both for a real zero and for a value that is absent or not convertible; callers cannot
// tell these apart. ExpDouble follows the same rule.
long ExpLong(IZQExpParamList* params, long type) {
    CComVariant v = ExpParam(params, type, VT_I4);
    return v.vt == VT_I4 ? v.lVal : 0;
}
double ExpDouble(IZQExpParamList* params, long type) {
    CComVariant v = ExpParam(params, type, VT_R8);
    return v.vt == VT_R8 ? v.dblVal : 0.0;
}
} // namespace zqdev::detail

HRESULT CZQDevice::ReadSetWorkingUnits(IZQExpParamList* params) {
    // Parameter 38 selects the kind of units and parameter 3 the unit. SetDefaultUnits ignores a
    // pair that is not supported, so an unsuitable parameter list leaves the defaults alone and
    // the command still succeeds.
    long kind = ExpLong(params, 38), unit = ExpLong(params, 3);
    SetDefaultUnits(static_cast<zqUnitsType>(kind), static_cast<zqUnits>(unit));
    return S_OK;
}

// The base class accepts each get command without acting on it, and ValidateGet likewise raises no
// objection.
HRESULT CZQDevice::ActionGet(zqExpCommand, IZQExpParamList*) {
    return S_OK;
}
HRESULT CZQDevice::ValidateGet(zqExpCommand, IZQExpParamList*) {
    return S_OK;
}

HRESULT CZQDevice::ActionSet(zqExpCommand command, IZQExpParamList* params) {
    // Reads the three trigger arguments from parameters 26, 27 and 28 and passes them to the given
    // member function. Calling through the member pointer still dispatches virtually if that
    // function is virtual, so an override in a derived class is reached. Missing parameters arrive
    // as 0.
    auto trig = [&](auto op) {
        long a = ExpLong(params, 26), e = ExpLong(params, 27), s = ExpLong(params, 28);
        return (this->*op)(a, static_cast<zqTriggerEvent>(e), static_cast<zqTriggerSignalType>(s));
    };
    switch (static_cast<int>(command)) {
    case 19:
        return trig(&CZQDevice::EnableInputTrigger);
    case 20:
        return trig(&CZQDevice::DisableInputTrigger);
    case 21:
        return DisableAllInputTriggers();
    case 22:
        return trig(&CZQDevice::EnableOutputTrigger);
    case 23:
        return trig(&CZQDevice::DisableOutputTrigger);
    case 24:
        return DisableAllOutputTriggers();
    case 35:
        return ReadSetWorkingUnits(params);
    // Commands not listed here succeed without doing anything, so S_OK does not show that a
    // command was recognised.
    default:
        return S_OK;
    }
}

HRESULT CZQDevice::ValidateSet(zqExpCommand command, IZQExpParamList* params) {
    // For command 35, validation does the same work as the action: the default units already
    // change at this stage, before ActionSet runs. Other commands pass without their parameters
    // being looked at.
    if (static_cast<int>(command) == 35) return ReadSetWorkingUnits(params);
    return S_OK;
}
