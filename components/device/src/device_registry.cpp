// CZQDevice: the component registry configuration (device key lookup and creation, static
// configuration, model database information, Load and Save). Owner's thread.
#include <cstring>

#include "device_internal.h"
#include "qor/com/msgbox.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "zqdev/device.h"

using namespace qor::os;
using namespace zqdev::detail;

namespace {

std::string Root() {
    return zqdev::kComponentRoot;
}

// One value read through a zero-filled buffer of 260 bytes; false when it is missing or does not
// fit (a text needs room for its terminating zero).
bool QueryValue(HKEY key, const char* name, std::array<BYTE, zqdev::kRegBufferSize>& buf, DWORD& size) {
    buf.fill(0);
    // In and out parameter: RegQueryValueEx needs the capacity here and replaces it with the
    // number of bytes stored. A value longer than 260 bytes makes it fail, which callers see as a
    // missing value. The stored type is received but not compared, so the readers below judge a
    // value by its bytes alone.
    size = static_cast<DWORD>(buf.size());
    DWORD type = 0;
    return RegQueryValueEx(key, name, nullptr, &type, buf.data(), &size) == ERROR_SUCCESS;
}

// Accepts text stored with or without its terminating zero. "COM7" stored as four bytes has no
// zero within size, so the length is 4; stored as five bytes, the zero is found at offset 4 and
// the length is again 4. When it returns false, out is left untouched.
bool ReadText(HKEY key, const char* name, std::string* out) {
    std::array<BYTE, zqdev::kRegBufferSize> buf;
    DWORD size = 0;
    if (!QueryValue(key, name, buf, size)) return false;
    const void* nul = std::memchr(buf.data(), 0, size);
    if (!nul && size >= buf.size()) return false; // fills the buffer with no room for the end
    size_t len = nul ? static_cast<const BYTE*>(nul) - buf.data() : size;
    out->assign(reinterpret_cast<const char*>(buf.data()), len);
    return true;
}

bool ReadDword(HKEY key, const char* name, DWORD* out) {
    std::array<BYTE, zqdev::kRegBufferSize> buf;
    DWORD size = 0;
    if (!QueryValue(key, name, buf, size)) return false;
    std::memcpy(out, buf.data(), 4); // the first four bytes; shorter data reads zero-filled
    return true;
}

bool WriteText(HKEY key, const char* name, const std::string& text) {
    // Stored without a terminating zero, as the configuration keeps its texts (readers take the
    // text up to the first zero or the end), so a loaded record is saved back byte for byte.
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                         static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
}

// Passes the address of the by-value parameter, which is enough because RegSetValueEx copies the
// data before it returns.
bool WriteDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == ERROR_SUCCESS;
}

// Gives the registry folder below the root for a device class, or null for a class outside 1 to 4.
// LoadDBInfo and SaveDBInfo must test for null before they build a path from it.
const char* CategoryOf(zqDeviceClass c) {
    switch (static_cast<int>(c)) {
    case 1:
        return "Detectors";
    case 2:
        return "Monos";
    case 3:
        return "Accessories";
    case 4:
        return "Light Sources";
    default:
        return nullptr;
    }
}

} // namespace

// A null key is ignored, so cleanup can call this whether or not an open succeeded.
void CZQDevice::CloseRegistryKey(HKEY key) {
    if (key) RegCloseKey(key);
}

// Depth-first search below parentPath for a subkey called name, compared without regard to case.
// On success it returns 1 and key holds a handle with full access that the caller must close. It
// returns 0 when the parent cannot be opened or nothing matches. The first match that can be
// opened wins, so a name that occurs twice gives whichever is enumerated first.
BOOL CZQDevice::RecursiveRegKeyFind(const std::string& parentPath, const std::string& name, HKEY* key) {
    const char* fn = "CZQDevice::RecursiveRegKeyFind";
    HKEY current = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, parentPath.c_str(), 0, KEY_READ, &current) != ERROR_SUCCESS)
        return 0;
    // The end of the subkeys and an enumeration error both leave this loop the same way, so
    // neither is told apart from "not found" at this level.
    for (DWORD index = 0;; ++index) {
        char sub[zqdev::kRegBufferSize] = {};
        // Must be reset on each pass: RegEnumKeyEx takes the buffer size in len and overwrites it
        // with the length of the name it returned. Carried over, a short name would leave too
        // little room for the next one.
        DWORD len = sizeof sub;
        if (RegEnumKeyEx(current, index, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (IEquals(sub, name)) {
            // The search needs read access only, but the match is opened for full access because
            // the same handle serves the save methods. A key that can be read but not written
            // therefore counts as one that cannot be opened.
            if (RegOpenKeyEx(current, sub, 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS) {
                RegCloseKey(current);
                return 1;
            }
            qor::com::ComponentMessageBox("Unable to open located key", "ERROR", 0);
            Log(zqBasicLogging, "%s Unable to open found key [%s][%s]", fn, CComVariant(parentPath),
                CComVariant(std::string(sub)));
            // The search goes on with the next sibling; the subkeys of the key that would not open
            // are not searched.
            continue;
        }
        // Each level opens its own handle on the parent and closes it on the way out, so the
        // number of open handles grows with the depth of the tree and not with its width.
        if (RecursiveRegKeyFind(parentPath + "\\" + sub, name, key)) {
            RegCloseKey(current);
            return 1;
        }
    }
    RegCloseKey(current);
    return 0;
}

// Looks for the device by its unique id, directly under Detectors, then Monos, and last anywhere
// below Accessories. The device class plays no part, so an id present in two categories resolves
// to the earlier one. On success the caller owns the open key. A miss goes through ReportError,
// and the callers here handle it as a ComError.
HRESULT CZQDevice::GetComponentRegistryKey(HKEY* key) {
    const char* fn = "CZQDevice:GetComponentRegistryKey";
    const std::string id = Narrow(m_uniqueId);
    std::string path;
    for (const char* category : {"Detectors", "Monos"}) {
        std::string p = Root() + "\\" + category;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, (p + "\\" + id).c_str(), 0, KEY_ALL_ACCESS, key) ==
            ERROR_SUCCESS) {
            path = p;
            break;
        }
    }
    // An empty path means neither direct open succeeded. Accessories needs the recursive search
    // because its devices can lie one folder deeper, such as in FilterWheels or XYStages, where
    // CreateComponentRegistryKey puts them.
    if (path.empty()) {
        std::string p = Root() + "\\Accessories";
        if (!RecursiveRegKeyFind(p, id, key))
            ReportError(E_FAIL, "***Didn't find component [" + id + "] anywhere....***\n", fn);
        path = p;
    }
    if (LogWanted(zqBasicLogging))
        Log(zqBasicLogging, "%s: Found %s under %s", fn, CComVariant(id), CComVariant(path));
    return S_OK;
}

// Answers whether a configuration exists, visiting the categories in the same order as
// GetComponentRegistryKey but without reporting a miss as an error. Under Detectors and Monos it
// tests only for existence; under Accessories the search has to open the key it finds.
bool CZQDevice::HasStoredConfiguration() {
    const std::string id = Narrow(m_uniqueId);
    for (const char* category : {"Detectors", "Monos"})
        if (qor::os::reg::KeyExists(qor::os::reg::Hive::LocalMachine, Root() + "\\" + category + "\\" + id))
            return true;
    // Receives the key the search opens; the caller gets only the yes or no.
    KeyCloser k;
    try {
        return RecursiveRegKeyFind(Root() + "\\Accessories", id, &k.key) != 0;
    } catch (const ComError&) {
        // A ComError during the search is answered as "nothing stored" and does not reach the
        // caller.
        return false;
    }
}

// Creates the key at the place the device class and type call for, or opens it if it exists
// already, since RegCreateKeyEx does both. Class 3 with type 4 and id "X", for example, goes to
// Accessories\FilterWheels\X. The caller owns the key on S_OK.
HRESULT CZQDevice::CreateComponentRegistryKey(HKEY* key) {
    const char* fn = "CZQDevice:CreateComponentRegistryKey";
    const std::string id = Narrow(m_uniqueId);
    std::string path;
    switch (static_cast<int>(m_deviceClass)) {
    case 1:
        path = Root() + "\\Detectors\\" + id;
        break;
    case 2:
        path = Root() + "\\Monos\\" + id;
        break;
    case 3:
        if (static_cast<int>(m_deviceType) == 4)
            path = Root() + "\\Accessories\\FilterWheels\\" + id;
        else if (static_cast<int>(m_deviceType) == 7)
            path = Root() + "\\Accessories\\XYStages\\" + id;
        else
            path = Root() + "\\Accessories\\" + id;
        break;
    default:
        // Returns without touching key, so the caller has to pass in a null handle if it means to
        // detect failure by testing the handle, as OpenComponentRegistryKeyToWrite does.
        return E_FAIL; // no category to create the key in
    }
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key,
                       nullptr) != ERROR_SUCCESS) {
        *key = nullptr;
        return E_FAIL;
    }
    Log(zqBasicLogging, "%s: Found %s under %s", fn, CComVariant(id), CComVariant(path));
    return S_OK;
}

// Reads the component key value by value into the members. A missing value is logged and does not
// stop the load: some members then take a default, such as 19200 baud or 8 data bits, while
// others, such as the port and the name, keep what they held. Only a component key that cannot be
// opened is reported as an error.
HRESULT CZQDevice::LoadStaticConfiguration() {
    const char* fn = "CZQDevice::LoadStaticConfiguration";
    // Copied before reading, because szUniqueId may replace m_uniqueId further down; the messages
    // keep naming the id the key was found under.
    const std::string id = Narrow(m_uniqueId);
    KeyCloser k;
    try {
        GetComponentRegistryKey(&k.key);
    } catch (const ComError&) {
        ReportError(E_FAIL, "Failed to get registry key for component [" + id + "]\n", fn);
    }
    const CComVariant idVar(id);
    // Logs the format with the method name and the device id, and adds a developer log line unless
    // devLog is null.
    auto missing = [&](const char* format, const char* devLog) {
        Log(zqBasicLogging, format, fn, idVar);
        if (devLog) WriteDeveloperLog(devLog);
    };
    // Like missing, but names the registry value instead of the device, and builds its argument
    // only when basic logging is wanted.
    auto missingValue = [&](const char* format, const char* value) {
        if (LogWanted(zqBasicLogging)) Log(zqBasicLogging, format, fn, CComVariant(value));
    };
    DWORD d = 0;
    std::string s;
    // Only the low byte counts: a stored 0x102 is read as communication type 2.
    if (ReadDword(k.key, "dwCommType", &d))
        m_commParams.commType = static_cast<LONG>(d & 0xFF);
    else
        missing("%s No CommType set for Device [%s]", "No Comm Type Set");
    // The port number doubles as the product id, kept as decimal text: port 3 gives "3".
    if (ReadDword(k.key, "dwPort", &d)) {
        m_commParams.portNum = static_cast<LONG>(d);
        m_productId = qor::com::Utf8ToUtf16(std::to_string(static_cast<LONG>(d)));
    } else {
        missing("No Port set for Device [%s]", "No Port Set");
    }
    if (ReadText(k.key, "szName", &s))
        m_name = qor::com::Utf8ToUtf16(s);
    else
        missing("No Device Name set for Device [%s]", "No Device Name Set");
    if (ReadDword(k.key, "dwBaudRate", &d))
        m_commParams.bRate = static_cast<LONG>(d);
    else {
        m_commParams.bRate = 19200;
        missing("%s No baud rate set for Device [%s]", "No baud rate Set");
    }
    if (ReadDword(k.key, "dwParityBits", &d))
        m_commParams.parityBits = static_cast<LONG>(d);
    else {
        missing("%s No parity bits set for Device [%s]", nullptr);
        m_commParams.parityBits = 0;
    }
    if (ReadDword(k.key, "dwStopBits", &d))
        m_commParams.stopBits = static_cast<LONG>(d);
    else {
        missing("%s No stop bits set for Device [%s]", nullptr);
        m_commParams.stopBits = 0;
    }
    if (ReadDword(k.key, "dwDataBits", &d))
        m_commParams.databits = static_cast<LONG>(d);
    else {
        missing("%s No data bits set for Device [%s]", nullptr);
        m_commParams.databits = 8;
    }
    // Later steps use the id read here: LoadDBInfo, which Load calls next, looks the component key
    // up again by the new m_uniqueId.
    if (ReadText(k.key, "szUniqueId", &s))
        m_uniqueId = qor::com::Utf8ToUtf16(s);
    else
        missing("%s No Unique ID set for Device [%s]", "No unique id Set");
    if (ReadDword(k.key, "dwDevNum", &d))
        m_deviceNumber = static_cast<LONG>(d & 0xFF);
    else
        missing("%s No Device Num set for Device [%s]", nullptr);
    if (ReadText(k.key, "szDeviceName", &s))
        m_commParams.deviceName = CComVariant(s);
    else
        missing("%s No Device Name set for Device [%s]", nullptr);
    if (ReadText(k.key, "szProgId", &s))
        m_progId = qor::com::Utf8ToUtf16(s);
    else
        missing("%s No Device ProgId set for Device [%s]", "No Device ProgID Set");
    // Stays false when the path is missing, so the "<Undefined>" placeholder is not looked up on
    // disk at the end.
    bool checkPath = false;
    if (ReadText(k.key, "szConfigFilesPath", &s)) {
        m_configFilesPath = s;
        checkPath = true;
    } else {
        missingValue("%s | Failed to get registry value [%s]...", "szConfigFilesPath");
        m_configFilesPath = "<Undefined>";
    }
    if (ReadText(k.key, "szHelpFilesPath", &s))
        m_helpFilesPath = s;
    else {
        missingValue("%s | Failed to get registry value [%s]...", "szHelpFilesPath");
        m_helpFilesPath = m_defaultHelpPath;
    }
    if (ReadDword(k.key, "dwManufacturerId", &d))
        m_manufacturerId = static_cast<LONG>(d);
    else {
        missingValue("%s | Failed to get registry value [%s]...\nAssuming Vantrel", "dwManufacturerId");
        m_manufacturerId = 1;
    }
    if (ReadDword(k.key, "dwControllerType", &d))
        m_controllerType = static_cast<LONG>(d);
    else {
        missingValue("%s | Failed to get registry value [%s]...\nAssuming Default Controller Type",
                     "dwControllerType");
        m_controllerType = 0;
    }
    if (ReadDword(k.key, "dwMotorNumber", &d))
        m_motorNumber = static_cast<LONG>(d);
    else {
        missingValue("%s | Failed to get registry value [%s]...\nDefaulting to motor 0", "dwMotorNumber");
        m_motorNumber = 0;
    }
    if (ReadText(k.key, "szSerialNum", &s))
        m_serialNumber = qor::com::Utf8ToUtf16(s);
    else {
        missing("%s No Serial Number set for Device [%s]", nullptr);
        m_serialNumber.clear();
    }
    if (ReadText(k.key, "szDevPrefix", &s))
        m_devicePrefix = qor::com::Utf8ToUtf16(s);
    else {
        missing("%s No Device Prefix set for Device [%s]", nullptr);
        m_devicePrefix.clear();
    }
    // The value may name a file or a folder, so both tests must fail before the user is told. The
    // message is a warning only: the path is kept and the load still succeeds.
    if (checkPath) {
        std::string native = NativePath(m_configFilesPath);
        if (!FileExists(native) && !FolderExists(native))
            qor::com::ComponentMessageBox("File [" + m_configFilesPath +
                                              "] doesn't exist. Please check configuration.",
                                          "Configuration Error", 0x30);
    }
    return S_OK;
}

// Finds the component key or, failing that, creates it. The result of the creation is judged by
// the handle and not by the return code, so key must point to a null handle on entry. Saving a
// device for the first time relies on this path.
void CZQDevice::OpenComponentRegistryKeyToWrite(HKEY* key, const char* function) {
    try {
        GetComponentRegistryKey(key);
    } catch (const ComError&) {
        CreateComponentRegistryKey(key);
    }
    if (!*key)
        ReportError(E_FAIL, "Failed to get registry key for component [" + Narrow(m_uniqueId) + "]\n",
                    function);
}

// Writes every value it can before reporting, so one failed value does not keep the rest from
// being stored. The names that failed are gathered and reported once at the end, for example as
// "dwPort, szName".
HRESULT CZQDevice::SaveStaticConfiguration() {
    const char* fn = "CZQDevice::SaveStaticConfiguration";
    KeyCloser k;
    OpenComponentRegistryKeyToWrite(&k.key, fn); // nothing stored is a failure, not a success
    std::string failed;
    auto dw = [&](const char* name, LONG v) {
        if (!WriteDword(k.key, name, static_cast<DWORD>(v)))
            failed += std::string(failed.empty() ? "" : ", ") + name;
    };
    auto sz = [&](const char* name, const std::string& v) {
        if (!WriteText(k.key, name, v)) failed += std::string(failed.empty() ? "" : ", ") + name;
    };
    dw("dwCommType", m_commParams.commType);
    dw("dwPort", m_commParams.portNum);
    dw("dwDevNum", m_deviceNumber);
    // The link values depend on the communication type: 2 stores the baud rate and bit settings, 4
    // the serial number and device prefix. For other types neither group is written, and whatever
    // the registry already holds for them stays.
    if (m_commParams.commType == 2) {
        dw("dwBaudRate", m_commParams.bRate);
        dw("dwParityBits", m_commParams.parityBits);
        dw("dwStopBits", m_commParams.stopBits);
        dw("dwDataBits", m_commParams.databits);
    } else if (m_commParams.commType == 4) {
        sz("szSerialNum", Narrow(m_serialNumber));
        sz("szDevPrefix", Narrow(m_devicePrefix));
    }
    // The placeholder that loading sets for a missing path must not be stored; the next load would
    // take it for a real path and warn that it doesn't exist.
    if (!m_configFilesPath.empty() && m_configFilesPath != "<Undefined>")
        sz("szConfigFilesPath", m_configFilesPath);
    sz("szName", Narrow(m_name));
    sz("szUniqueId", Narrow(m_uniqueId));
    sz("szProgId", Narrow(m_progId));
    dw("dwControllerType", m_controllerType);
    dw("dwMotorNumber", m_motorNumber);
    dw("dwManufacturerId", m_manufacturerId);
    // The device name is a variant that may hold another type than text, so it is converted to a
    // BSTR first. An empty one means no name was given, and the stored value is left alone.
    if (m_commParams.deviceName.vt != VT_EMPTY) {
        CComVariant text;
        if (SUCCEEDED(VariantChangeType(&text, &m_commParams.deviceName, 0, VT_BSTR)))
            sz("szDeviceName", qor::com::BstrToUtf8(text.bstrVal));
    }
    if (!failed.empty()) ReportError(E_FAIL, "Failed to write registry values [" + failed + "]", fn);
    return S_OK;
}

// Reads from two places: the database id from the device's own key, and the database file name and
// path from the category key, which all devices of that class share.
HRESULT CZQDevice::LoadDBInfo() {
    const char* fn = "CZQDevice::LoadDBInfo";
    const std::string id = Narrow(m_uniqueId);
    KeyCloser k;
    try {
        GetComponentRegistryKey(&k.key);
    } catch (const ComError&) {
        ReportError(E_FAIL, "Failed to get registry key for component [" + id + "]\n", fn);
    }
    DWORD d = 0;
    if (ReadDword(k.key, "dwDBId", &d)) {
        m_dbId = static_cast<LONG>(d & 0xFF);
    } else if (m_logger) {
        Log(zqBasicLogging, "%s No DBId set for Device [%s]", fn, CComVariant(id));
        WriteDeveloperLog(std::string("[") + fn + "] No DBId set for Device [" + id + "]");
    }
    const char* category = CategoryOf(m_deviceClass);
    // Leaves the file name and path as they were, unlike a category key that cannot be opened,
    // which clears both. Load does not look at either E_FAIL and goes on to SetDefaultDBInfo.
    if (!category) return E_FAIL;
    KeyCloser c;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, (Root() + "\\" + category).c_str(), 0, KEY_READ, &c.key) !=
        ERROR_SUCCESS) {
        m_dbFileName.clear();
        m_dbFilePath.clear();
        return E_FAIL;
    }
    std::string s;
    if (ReadText(c.key, "szDBFileName", &s)) {
        m_dbFileName = qor::com::Utf8ToUtf16(s);
    } else {
        m_dbFileName.clear();
        if (m_logger) {
            Log(zqBasicLogging, "%s No DB File Name set for Device [%s]", fn, CComVariant(id));
            WriteDeveloperLog(std::string("[") + fn + "] No DB File Name set for Device [" + id + "]");
        }
    }
    if (ReadText(c.key, "szDBFilePath", &s)) {
        m_dbFilePath = qor::com::Utf8ToUtf16(s);
    } else {
        m_dbFilePath.clear();
        if (m_logger) {
            Log(zqBasicLogging, "%s No DB File Path set for Device [%s]", fn, CComVariant(id));
            WriteDeveloperLog(std::string("[") + fn + "] No DB File Path set for Device [" + id + "]");
        }
    }
    return S_OK;
}

// Writes the id to the device's key and the file name and path to the shared category key, so a
// change of those two affects every device of the class.
HRESULT CZQDevice::SaveDBInfo() {
    const char* fn = "CZQDevice::SaveDBInfo";
    KeyCloser k;
    OpenComponentRegistryKeyToWrite(&k.key, fn);
    if (!WriteDword(k.key, "dwDBId", static_cast<DWORD>(m_dbId)))
        ReportError(E_FAIL, "Failed to write registry values [dwDBId]", fn);
    const char* category = CategoryOf(m_deviceClass);
    if (!category) return E_FAIL;
    KeyCloser c;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, (Root() + "\\" + category).c_str(), 0, KEY_ALL_ACCESS, &c.key) !=
        ERROR_SUCCESS)
        return S_OK;
    // Empty members are skipped so that a device without database information does not blank the
    // values its category shares.
    if (!m_dbFileName.empty()) WriteText(c.key, "szDBFileName", Narrow(m_dbFileName));
    if (!m_dbFilePath.empty()) WriteText(c.key, "szDBFilePath", Narrow(m_dbFilePath));
    return S_OK;
}

// Runs the load steps in a fixed order; a ComError from one skips the rest and is passed on
// through ReportComError. The static configuration comes first because it may replace the unique
// id that LoadDBInfo searches by. Return codes of the steps are not examined.
HRESULT CZQDevice::Load() {
    const char* fn = "CZQDevice::Load";
    WriteDeveloperLog(std::string("[") + fn + "]");
    if (m_uniqueId == u"Unknown")
        ReportError(E_FAIL, "Attempt to CZQDevice::Load without m_uniqueId set", fn);
    try {
        LoadStaticConfiguration();
        LoadDBInfo();
        SetDefaultDBInfo();
        LoadDeviceProperties();
        LoadDefaultWorkingUnits();
    } catch (const ComError& e) {
        ReportComError(e, fn);
    }
    return S_OK;
}

// Counterpart of Load, with the same demand for a unique id. The static configuration goes first,
// and it creates the component key of a new device. A ComError skips the remaining steps, and
// values written before it stay in the registry.
HRESULT CZQDevice::Save() {
    const char* fn = "CZQDevice::Save";
    if (m_uniqueId == u"Unknown")
        ReportError(E_FAIL, "Attempt to CZQDevice::Save without m_uniqueId set", fn);
    try {
        SaveStaticConfiguration();
        SaveDefaultWorkingUnits();
        SaveDBInfo();
    } catch (const ComError& e) {
        ReportComError(e, fn);
    }
    return S_OK;
}
