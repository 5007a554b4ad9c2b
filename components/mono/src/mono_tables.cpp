// The monochromator's registry configuration: the laser line and the grating table below the
// device key ("Config\\Gratings\\1..3").
#include <charconv>
#include <cstring>

#include "qor/os/number_parser.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/os/typed_number.h"
#include "zq/component_helpers.h"
#include "zqmono/mono_work.h"

namespace zqmono {

// Copies a registry text into a cleared stack buffer and cuts it at the first zero byte. The
// stored value type is received but not tested. On failure the caller's string keeps what it held,
// so the result has to be tested before the text is used.
bool ReadRegText(qor::os::HKEY key, const char* name, std::string* text) {
    char buf[zqdev::kRegBufferSize] = {};
    // size goes in as the room in the buffer, so it must hold the full capacity at the call.
    qor::os::DWORD size = sizeof(buf), type = 0;
    if (qor::os::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<qor::os::BYTE*>(buf), &size) !=
        0)
        return false;
    // The buffer starts cleared, so a value stored without a terminator still ends correctly: the
    // three bytes "600" give a length of 3. WriteRegText stores its texts that way.
    const size_t length = strnlen(buf, sizeof(buf));
    if (length == sizeof(buf)) return false; // no room for the terminator: not a text we can trust
    text->assign(buf, length);
    return true;
}

// On failure *value is left alone, which lets a caller set its default beforehand or, as
// LoadGratings does, choose one afterwards.
bool ReadRegDword(qor::os::HKEY key, const char* name, long* value) {
    unsigned char buf[zqdev::kRegBufferSize] = {};
    qor::os::DWORD size = sizeof(buf), type = 0;
    if (qor::os::RegQueryValueEx(key, name, nullptr, &type, buf, &size) != 0) return false;
    // The signed 32-bit step keeps the sign where long is wider: the bytes FF FF FF FF give -1,
    // not 4294967295.
    int32_t v = 0;
    std::memcpy(&v, buf, 4); // shorter data are zero-extended by the cleared buffer
    *value = v;
    return true;
}

// Reports failure by throwing ComError, unlike the readers, which return false. The save methods
// rely on that and have no result to test. The byte count leaves out the terminator.
void WriteRegText(qor::os::HKEY key, const char* name, const std::string& text) {
    if (qor::os::RegSetValueEx(key, name, 0, qor::os::REG_SZ,
                               reinterpret_cast<const qor::os::BYTE*>(text.data()),
                               static_cast<qor::os::DWORD>(text.size())) != 0)
        throw ComError(E_FAIL);
}

// Stores the low 32 bits, so a value must fit a signed 32-bit integer to be read back unchanged by
// ReadRegDword.
void WriteRegDword(qor::os::HKEY key, const char* name, long value) {
    const int32_t v = static_cast<int32_t>(value);
    if (qor::os::RegSetValueEx(key, name, 0, qor::os::REG_DWORD, reinterpret_cast<const qor::os::BYTE*>(&v),
                               4) != 0)
        throw ComError(E_FAIL);
}

bool ParseDecimal(const std::string& text, double* value) {
    // The whole text, as the VARIANT conversion reads it: "540,7" or "12abc" is no number.
    const auto v = qor::os::ReadTypedNumber(text);
    // *value is written only for a complete number; otherwise the caller's variable keeps its old
    // content.
    if (!v) return false;
    *value = *v;
    return true;
}

// Writes up to 15 significant digits without regard to the locale, so the point is a point on any
// machine and ParseDecimal can read the text back. 1200.0 becomes "1200", and 0.30000000000000004
// becomes "0.3": the last bits of a double may be lost on the way through the registry.
std::string FormatDecimal(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, 15);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

namespace {
QOR_NUMBER_PARSER_BEGIN
long LeadingInteger(const std::string& text) {
    // Takes the number at the front of the text and ignores what follows: " +12abc" gives 12,
    // "abc" gives 0.
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over here.
    if (p < end && *p == '+') ++p;
    // The starting 0 is also the answer for text without digits and for a number too large for
    // long, because from_chars leaves v untouched on an error.
    long v = 0;
    std::from_chars(p, end, v);
    return v;
}
QOR_NUMBER_PARSER_END
} // namespace

// Without a "Gratings" key the table in memory stays as it is and the load still succeeds. With
// the key, each row is overwritten, and a value that is missing from the registry gets its
// default.
HRESULT CGratings::LoadGratings(qor::os::HKEY config) {
    zq::KeyCloser gratings;
    if (!config || qor::os::RegOpenKeyEx(config, "Gratings", 0, qor::os::KEY_READ, &gratings.key) != 0)
        return S_OK;
    ReadRegDword(gratings.key, "dwTurretInst", &m_turretInst);
    // A missing offset switch is reset to 0, while a missing dwTurretInst above leaves the member
    // at its earlier value.
    if (!ReadRegDword(gratings.key, "dwUseSoftwareOffsets", &m_useSoftwareOffsets)) m_useSoftwareOffsets = 0;
    for (long i = 0; i < Count(); ++i) {
        zq::KeyCloser one;
        // Rows count from 0 in memory and from 1 in the registry: row 0 is stored under the key
        // "1".
        const std::string name = std::to_string(i + 1);
        // A row whose key does not open gets a null key. The one.key tests below then skip the
        // reads and the whole row takes its defaults.
        if (qor::os::RegOpenKeyEx(gratings.key, name.c_str(), 0, qor::os::KEY_READ, &one.key) != 0)
            one.key = nullptr;
        std::string text;
        double density = 0;
        // The tests run from left to right, so text is parsed only after a successful read. A
        // density such as "1200" is taken; a missing or malformed one becomes 1000.
        m_densities[i] = one.key && ReadRegText(one.key, "szDensity", &text) && ParseDecimal(text, &density)
                             ? density
                             : 1000.0;
        m_blazes[i] = one.key && ReadRegText(one.key, "szBlaze", &text) ? text : "Unknown";
        m_descriptions[i] =
            one.key && ReadRegText(one.key, "szDescription", &text) ? text : "Default grating";
        // The offset is stored as text and read leniently: "25 steps" counts as 25, where
        // ParseDecimal would refuse it.
        m_swStepOffsets[i] =
            one.key && ReadRegText(one.key, "szSoftwareStepOffset", &text) ? LeadingInteger(text) : 0;
    }
    return S_OK;
}

// A key that cannot be created gives E_FAIL, while a value that cannot be written throws ComError.
// Either way the rows written before it stay in the registry, as nothing is rolled back.
HRESULT CGratings::SaveGratings(qor::os::HKEY config) {
    zq::KeyCloser gratings;
    if (!config || qor::os::RegCreateKey(config, "Gratings", &gratings.key) != 0) return E_FAIL;
    WriteRegDword(gratings.key, "dwTurretInst", m_turretInst);
    WriteRegDword(gratings.key, "dwUseSoftwareOffsets", m_useSoftwareOffsets);
    for (long i = 0; i < Count(); ++i) {
        zq::KeyCloser one;
        if (qor::os::RegCreateKey(gratings.key, std::to_string(i + 1).c_str(), &one.key) != 0) return E_FAIL;
        // Density and step offset go out as text, the form in which LoadGratings expects them.
        WriteRegText(one.key, "szDensity", FormatDecimal(m_densities[i]));
        WriteRegText(one.key, "szBlaze", m_blazes[i]);
        WriteRegText(one.key, "szDescription", m_descriptions[i]);
        WriteRegText(one.key, "szSoftwareStepOffset", std::to_string(m_swStepOffsets[i]));
    }
    return S_OK;
}

// The callback holds a bare pointer to this object and must not outlive it. The warning text
// becomes the format string of LogLine, so a "%s" in it is filled with the function name.
TableWarning CMonoWork::Warner() {
    return [this](const char* function, const char* text) { LogLine(zqBasicLogging, text, function); };
}

HRESULT CMonoWork::Load() {
    const char* fn = "CMonoWork::Load";
    if (DeveloperLogging())
        WriteDeveloperLog("[" + std::string(fn) + "] Starting Mono Load...[" +
                          qor::com::Utf16ToUtf8(m_uniqueId) + "]");
    // One state of the stored configuration and the catalogues for the whole load: the hive and
    // each file are looked up and checked once, the model's catalogue section read once.
    qor::os::reg::ReadScope oneRegistryState;
    qor::os::profile::ReadScope oneFileState;
    // Marks the model's section as kept while the load runs and drops it on each way out,
    // exceptions included. Being declared after the two read scopes, it is undone before they end.
    struct KeepSection {
        CMonoWork& w;
        explicit KeepSection(CMonoWork& work) : w(work) { w.m_keepModelSection = true; }
        ~KeepSection() {
            w.m_keepModelSection = false;
            w.m_modelSectionOf.clear();
        }
    } keepSection(*this);
    return Guarded(fn, [&] {
        // The model's constants as the stored configuration names them; without a stored model
        // and catalogue they are read once, with the defaults, by LoadDeviceProperties.
        if (HasStoredConfiguration()) {
            LoadDBInfo();
            // The catalogue is read only when a model id, a path and a file name are all known.
            if (m_dbId != 0 && !m_dbFilePath.empty() && !m_dbFileName.empty()) LoadMonoIniFile();
        }
        // Both parts are loaded even if the base returns a failure. When both fail, the caller
        // gets the base's code.
        const HRESULT base = CZQDevice::Load();
        const HRESULT mono = LoadMono();
        LogLine(zqIntermediateLogging, ": %s", fn);
        return FAILED(base) ? base : mono;
    });
}

// Needs the device key but can do without "Config" below it: then the tables and the last position
// keep their current values. The laser line is settled before the tables are read.
HRESULT CMonoWork::LoadMono() {
    const char* fn = "CMonoWork::LoadMono";
    const std::string id = qor::com::Utf16ToUtf8(m_uniqueId);
    return Guarded(fn, [&] {
        if (DeveloperLogging())
            WriteDeveloperLog("[" + std::string(fn) + "] Loading Mono Specific Configuration [" + id + "] ");
        zq::KeyCloser device;
        // The code below uses device.key without another test, so it depends on ReportError not
        // coming back here.
        if (FAILED(GetComponentRegistryKey(&device.key)) || !device.key)
            ReportError(E_FAIL, "Failed to get registry key for component [" + id + "]\n", fn);
        std::string text;
        double laser = 0;
        // A text such as "632.8" sets the line and tells the converter. A missing or malformed one
        // sets kUnknown, and the converter is told nothing.
        if (ReadRegText(device.key, "szLaserLine", &text) && ParseDecimal(text, &laser)) {
            m_laserLine = laser;
            SetConverterProperty(zqpLaserLine, R8(laser));
        } else {
            m_laserLine = kUnknown;
        }
        zq::KeyCloser config;
        // Opened with write access although this is a load: LoadState may have to create "State"
        // below it.
        if (qor::os::RegOpenKeyEx(device.key, "Config", 0, qor::os::KEY_ALL_ACCESS, &config.key) == 0) {
            const TableWarning warn = Warner();
            auto step = [&](const char* what) {
                if (DeveloperLogging())
                    WriteDeveloperLog("[" + std::string(fn) + "] Loading " + what + " [" + id + "] ");
            };
            step("Gratings");
            // The results of the four table loads are dropped, so a failure code returned by one
            // does not keep the next from being read.
            Guarded("CGratings::LoadGratings", [&] { return m_gratings.LoadGratings(config.key); });
            step("Slits");
            Guarded("CSlits::LoadSlits", [&] {
                // Hands each slit property found in the tables on to the converter; without a
                // converter it is discarded.
                const SlitPropertySink sink = [this](zqHardwareProperty p, long index, const VARIANT& v) {
                    if (m_converter)
                        m_converter->SetHardwarePropertySlits(p, static_cast<SlitLocation>(index), v);
                };
                return m_slits.LoadSlits(config.key, qor::com::Utf16ToUtf8(m_dbFilePath), sink, warn);
            });
            step("Mirrors");
            Guarded("CMirrors::LoadMirrors", [&] { return m_mirrors.LoadMirrors(config.key, warn); });
            step("Shutters");
            Guarded("CShutters::LoadShutters", [&] { return m_shutters.LoadShutters(config.key, warn); });
            LoadState(config.key);
        }
        LogLine(zqIntermediateLogging, ": %s", fn);
        return S_OK;
    });
}

// The base is saved even when the monochromator's part returns a failure, and that first failure
// is the one reported.
HRESULT CMonoWork::Save() {
    HRESULT hr = Guarded("CMonoWork::SaveMono", [&] { return SaveMono(); });
    const HRESULT base = CZQDevice::Save();
    return FAILED(hr) ? hr : base;
}

// Finds or creates the device key, then writes the tables below "Config" and the laser line beside
// it. A failed save can leave part of the new values stored.
HRESULT CMonoWork::SaveMono() {
    zq::KeyCloser device;
    HRESULT found = E_FAIL;
    try {
        found = GetComponentRegistryKey(&device.key);
    } catch (const ComError&) {
        found = E_FAIL; // not stored yet: made below
    }
    if (FAILED(found) || !device.key) {
        // The lookup may have failed and still delivered a handle. It is closed and cleared before
        // the member is used for the new key; otherwise the handle would be lost.
        if (device.key) qor::os::RegCloseKey(device.key);
        device.key = nullptr;
        if (FAILED(CreateComponentRegistryKey(&device.key)) || !device.key) return E_FAIL;
    }
    zq::KeyCloser config;
    if (qor::os::RegCreateKey(device.key, "Config", &config.key) != 0) return E_FAIL;
    const TableWarning warn = Warner();
    // A failure code from the gratings ends the save. Those returned by the slits, mirrors and
    // shutters are not looked at.
    HRESULT hr = Guarded("CGratings::SaveGratings", [&] { return m_gratings.SaveGratings(config.key); });
    if (FAILED(hr)) return hr;
    Guarded("CSlits::SaveSlits", [&] { return m_slits.SaveSlits(config.key, warn); });
    Guarded("CMirrors::SaveMirrors", [&] { return m_mirrors.SaveMirrors(config.key, warn); });
    Guarded("CShutters::SaveShutters", [&] { return m_shutters.SaveShutters(config.key, warn); });
    WriteOverloadParameters(device.key);
    // An unset laser line is not stored as a number.
    if (m_laserLine != kUnknown) WriteRegText(device.key, "szLaserLine", FormatDecimal(m_laserLine));
    LogLine(zqIntermediateLogging, ": %s", "CMonoWork::SaveMono");
    return S_OK;
}

// On the first load there is no "State" key, so it is created with "0" and m_lastValue stays as it
// was. Later loads read the position that SaveStateOf stored.
void CMonoWork::LoadState(qor::os::HKEY config) {
    zq::KeyCloser state;
    if (qor::os::RegOpenKeyEx(config, "State", 0, qor::os::KEY_READ, &state.key) != 0) {
        state.key = nullptr;
        if (qor::os::RegCreateKey(config, "State", &state.key) == 0)
            WriteRegText(state.key, "szLastValue", "0");
        return;
    }
    std::string text;
    double value = 0;
    // An unreadable text leaves m_lastValue unchanged.
    if (ReadRegText(state.key, "szLastValue", &text) && ParseDecimal(text, &value)) m_lastValue = value;
}

void CMonoWork::SaveState() {
    // After a stop or a turret move m_current is kUnknown, and then nothing is written: the value
    // stored earlier remains.
    SaveStateOf(m_current);
}

// Remembers a position given in the working wavelength units, converted to the base grating. Most
// obstacles end it quietly, but a failed registry write still throws, which Uninitialize catches.
void CMonoWork::SaveStateOf(double position) {
    if (position == kUnknown || !m_converter) return;
    zq::KeyCloser device;
    try {
        if (FAILED(GetComponentRegistryKey(&device.key)) || !device.key) return;
    } catch (const ComError&) {
        return; // not stored: nothing to remember it in
    }
    CComVariant base;
    // The converted value is turned into a double in place, because base.dblVal below is valid
    // only for VT_R8.
    if (FAILED(m_converter->ConvertToBaseGrating(R8(position), WorkingUnits(zqutWavelength), &base)) ||
        FAILED(VariantChangeType(&base, &base, 0, VT_R8)))
        return;
    zq::KeyCloser config, state;
    if (qor::os::RegCreateKey(device.key, "Config", &config.key) != 0) return;
    if (qor::os::RegCreateKey(config.key, "State", &state.key) != 0) return;
    char buf[64];
    // Two decimals are stored: 546.074 becomes "546.07", and that is what the next load restores.
    // A number too long for the buffer is not stored at all.
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), base.dblVal, std::chars_format::fixed, 2);
    if (ec != std::errc()) return;
    WriteRegText(state.key, "szLastValue", std::string(buf, end));
    // Reached only when the write succeeded. Until the next load, memory holds the unrounded
    // value.
    m_lastValue = base.dblVal;
}

} // namespace zqmono
