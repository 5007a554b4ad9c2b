// The monochromator model: the catalogue's constants of the configured model, their overloads
// ("DefaultOverloads"), the limit tests, the catalogue location, the working units ("Units"), the
// device configuration properties and the installed sub-items.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "qor/com/errorinfo.h"
#include "qor/com/msgbox.h"
#include "qor/os/profile.h"
#include "qor/os/text.h"
#include "zq/component_helpers.h"
#include "zqmono/mono_work.h"

namespace zqmono {

namespace os = qor::os;

namespace {
// The result is cut at 1023 characters. Formats often come from the tables below, so the compiler
// cannot check them against the arguments; a changed table text must still fit its call.
std::string Printf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string Narrow(const std::u16string& s) {
    return qor::com::Utf16ToUtf8(s);
}

// One catalogue key the driver reads: the missing test, the fallback, the destination.
enum class Missing { IntZero, Minus100, Impossible };
// Selects the branch of the switch in LoadMonoIniFile. InputEbert is only remembered there, and
// IncludedAngle adds it to its own value before going on to the converter.
enum class Target { Converter, Turret, AutoCal, InputEbert, IncludedAngle };
// The property and setText members are used for Converter and IncludedAngle rows only; in the
// other rows zqpMonoBaseUnits is a filler and setText is null. The type member decides whether the
// value is sent and logged as an integer or as a double, so setText needs a conversion of that
// kind. The missingText member must hold exactly one %s, for the file name.
struct ModelKey {
    const char* key;
    Missing missing;
    const char* fallback;
    VARTYPE type;
    Target target;
    zqHardwareProperty property;
    const char* missingText;
    const char* setText;
};
// INPUT_EBERT_ANGLE must stay ahead of OUTPUT_EBERT_ANGLE, because the included angle is the sum
// of both and the loop goes through the rows once, in order.
const ModelKey kModelKeys[] = {
    {"BASE_UNITS", Missing::IntZero, "3", VT_I4, Target::Converter, zqpMonoBaseUnits,
     "INVALID Mono base units loaded from [%s]", "[%s] CONVERTER:Set Base Units to: [%i]"},
    {"LINEAR_DISPERSION", Missing::Minus100, "3", VT_R8, Target::Converter, zqpMonoLinearDispersion,
     "INVALID linear dispersion loaded from %s", "[%s] CONVERTER:Set Linear Dispersion to: [%.4f]"},
    {"BASE_GRATING", Missing::Minus100, "1000", VT_R8, Target::Converter, zqpMonoBaseGrating,
     "INVALID base grating loaded from %s", "[%s] CONVERTER:Set Base Grating to: [%.4f]"},
    {"STEPS_PER_UNIT", Missing::Impossible, "40", VT_R8, Target::Converter, zqpMonoStepsPerUnit,
     "INVALID Steps Per Unit from %s", "[%s] CONVERTER: Set steps per unit to: [%.4f]"},
    {"TURRET", Missing::Impossible, "1", VT_I4, Target::Turret, zqpMonoBaseUnits,
     "INVALID TURRETS loaded from %s", nullptr},
    {"AUTO_CAL", Missing::Impossible, "1", VT_I4, Target::AutoCal, zqpMonoBaseUnits,
     "INVALID Calibration Setting loaded from %s", nullptr},
    {"BACKLASH_AMOUNT", Missing::Impossible, "20", VT_R8, Target::Converter, zqpMonoBacklashAmount,
     "INVALID backlash loaded from %s", "[%s] CONVERTER:Set Backlash to: [%.4f]"},
    {"MAX_LIMIT", Missing::Impossible, "1500", VT_R8, Target::Converter, zqpMonoMaxLimit,
     "INVALID max limit loaded from %s", "[%s] CONVERTER:Set Max Limit to: [%.4f]"},
    {"MIN_LIMIT", Missing::Impossible, "0", VT_R8, Target::Converter, zqpMonoMinLimit,
     "INVALID min limit loaded from %s", "[%s] CONVERTER:Set min limit to: [%.4f]"},
    {"FOCAL_PLANE_ANGLE", Missing::Impossible, "0", VT_R8, Target::Converter, zqpMonoTiltAngle,
     "INVALID focal plane loaded from %s", "[%s] CONVERTER:Set tilt angle to: [%.4f]"},
    {"OUTPUT_FOCAL_LENGTH", Missing::Impossible, "0", VT_R8, Target::Converter, zqpMonoFocalLength,
     "INVALID mono output focal length loaded from %s", "[%s] CONVERTER:Set focal length to: [%.4f]"},
    {"GRATING_ROTATION_DIRECTION", Missing::Impossible, "0", VT_R8, Target::Converter, zqpMonoOrder,
     "INVALID mono grating rotation direction loaded from %s", "[%s] CONVERTER:Set mono order to: [%.4f]"},
    {"MULTICHANNEL_WAVELENGTH_DIRECTION", Missing::Impossible, "1", VT_I4, Target::Converter,
     zqpMonoMCDWavelengthDirection, "INVALID mono MCD Wavelength Direction loaded from %s",
     "[%s] CONVERTER:Set MCD WL Direction to: [%ld]"},
    {"INPUT_EBERT_ANGLE", Missing::Impossible, "0", VT_R8, Target::InputEbert, zqpMonoBaseUnits,
     "INVALID mono input ebert angle loaded from %s", nullptr},
    {"OUTPUT_EBERT_ANGLE", Missing::Impossible, "0", VT_R8, Target::IncludedAngle, zqpMonoIncludedAngle,
     "INVALID mono output ebert angle loaded from %s", "[%s] CONVERTER:Set included angle to: [%.4f]"},
};

// The position of a key is also its index in m_testConstants, and GetDeviceConfigProperty reaches
// the same element by subtracting zqDevConfigMonoTestLinearitySpec from the property. Reordering
// the keys would hand out the wrong constant.
const char* const kTestKeys[kTestConstants] = {
    "TEST_LINEARITY_SPEC",     "TEST_LINEARITY_SLIT_WIDTH",     "TEST_LINEARITY_INC",
    "TEST_RESOLUTION_SPEC",    "TEST_RESOLUTION_SLIT_WIDTH",    "TEST_RESOLUTION_INC",
    "TEST_DRIVE_REPEAT_SPEC",  "TEST_DRIVE_REPEAT_SLIT_WIDTH",  "TEST_DRIVE_REPEAT_INC",
    "TEST_TURRET_REPEAT_SPEC", "TEST_TURRET_REPEAT_SLIT_WIDTH", "TEST_TURRET_REPEAT_INC"};

// The overloadable constants, in the order they are applied.
enum class Effect { Converter, AutoCal, Record, Turret };
// The type is the VARIANT type a registry value is converted to before it is applied. The property
// counts only for Effect::Converter; other rows carry a filler.
struct OverloadName {
    const char* name;
    VARTYPE type;
    Effect effect;
    zqHardwareProperty property;
};
// AutoCal and Turret rows depend on their type: ReadOverloadParameters reads boolVal for the first
// and lVal for the second, so they must remain VT_BOOL and VT_I4.
const OverloadName kOverloadNames[] = {
    {"szLinearDispersion", VT_R8, Effect::Converter, zqpMonoLinearDispersion},
    {"dwBaseUnits", VT_I4, Effect::Converter, zqpMonoBaseUnits},
    {"dwStepPerBaseUnits", VT_I4, Effect::Converter, zqpMonoStepsPerUnit},
    {"dwBacklashAmount", VT_I4, Effect::Converter, zqpMonoBacklashAmount},
    {"dwMinLimit", VT_I4, Effect::Converter, zqpMonoMinLimit},
    {"dwMaxLimit", VT_I4, Effect::Converter, zqpMonoMaxLimit},
    {"dwAutoCal", VT_BOOL, Effect::AutoCal, zqpMonoBaseUnits},
    {"szFocalPlaneAngle", VT_R8, Effect::Converter, zqpMonoTiltAngle},
    {"szInputEbertAngle", VT_R8, Effect::Record, zqpMonoBaseUnits},
    {"szOutputEbertAngle", VT_R8, Effect::Converter, zqpMonoIncludedAngle},
    {"szOutputFocalLength", VT_R8, Effect::Converter, zqpMonoFocalLength},
    {"szMultiChannelWlDirection", VT_R8, Effect::Converter, zqpMonoMCDWavelengthDirection},
    {"dwTurretPositions", VT_I4, Effect::Turret, zqpMonoBaseUnits},
};

// Limits a count from the catalogue or the registry to 0..kMaxGratings before it becomes
// m_totalGratings.
long ClampGratings(long n) {
    return n < 0 ? 0 : (n > kMaxGratings ? kMaxGratings : n);
}

// The text of a VARIANT as a double ('.' whatever the locale); false when it is none.
bool AsDouble(const VARIANT& v, double* out) {
    CComVariant d;
    // On failure the output is not written, so a caller's preset survives; IsTargetWithinLimits
    // relies on this when it starts its base constants at 0.
    if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return false;
    *out = d.dblVal;
    return true;
}

bool AsLong(const VARIANT& v, long* out) {
    CComVariant d;
    // As in AsDouble, a failed conversion leaves the output as the caller set it.
    if (FAILED(VariantChangeType(&d, &v, 0, VT_I4))) return false;
    *out = d.lVal;
    return true;
}

bool AsBool(const VARIANT& v) {
    CComVariant d;
    // Unlike AsDouble and AsLong this throws, so a setter that uses it never stores a flag made
    // from an unusable value.
    if (FAILED(VariantChangeType(&d, &v, 0, VT_BOOL))) throw ComError(DISP_E_TYPEMISMATCH);
    return d.boolVal != VARIANT_FALSE;
}
} // namespace

// ---- catalogue location ----

std::string CMonoWork::MakeValidFileName(const std::string& folder, const std::string& file,
                                         const std::string& separator) {
    // The joint may hold several separators in a row when the folder already ends in one; the
    // loops below even that out.
    const std::string whole = folder + separator + file;
    // An empty separator matches at every position without advancing pos, so the second loop would
    // never end.
    if (separator.empty()) return whole;
    // The separators the text starts with stay: they make it absolute (or a network path).
    std::string lead;
    size_t pos = 0;
    // At most two leading separators are kept, and any further ones are dropped as empty parts
    // below. Since pos moves only after a match it cannot exceed the length, which compare()
    // requires.
    while (whole.compare(pos, separator.size(), separator) == 0 && lead.size() < 2 * separator.size()) {
        lead += separator;
        pos += separator.size();
    }
    std::string out;
    while (pos <= whole.size()) {
        size_t next = whole.find(separator, pos);
        if (next == std::string::npos) next = whole.size();
        // An empty part comes from neighbouring separators or from one at the end of the text, and
        // adds nothing.
        if (next > pos) {
            if (!out.empty()) out += separator + separator;
            out.append(whole, pos, next - pos);
        }
        // After the last part pos becomes larger than the length, which ends the loop.
        pos = next + separator.size();
    }
    return lead + out;
}

// The path is put together anew on each call, so a changed folder or file name takes effect at the
// next load without further steps.
std::string CMonoWork::CataloguePath() const {
    return MakeValidFileName(Narrow(m_dbFilePath), Narrow(m_dbFileName), "\\");
}

// Fills in just those of model id, folder and file name that are still unset, so it can be called
// repeatedly and does not override a configured value.
HRESULT CMonoWork::SetDefaultDBInfo() {
    if (m_dbId == 0) m_dbId = zqMonoModel09;
    if (m_dbFilePath.empty()) {
        std::string root, folder;
        zq::KeyCloser key;
        if (os::RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel", 0, os::KEY_READ, &key.key) == 0)
            ReadRegText(key.key, "szTessaronRootDir", &root);
        zq::KeyCloser monos;
        if (os::RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos", 0, os::KEY_READ,
                             &monos.key) == 0)
            ReadRegText(monos.key, "szDBFilePath", &folder);
        // A folder given under the Monos key wins; the root folder is needed only for this
        // default. If the root could not be read either, the path starts with the separator.
        if (folder.empty()) folder = root + "\\Vantrel\\Common\\ZQ Components\\Monos\\ZQMono\\";
        m_dbFilePath = qor::com::Utf8ToUtf16(folder);
    }
    if (m_dbFileName.empty()) m_dbFileName = u"zqAllMonos.ini";
    return S_OK;
}

// ---- model constants ----

IniSection ReadIniSection(const std::string& path, const std::string& section) {
    IniSection out;
    for (auto& [key, value] : os::profile::Section(path, section)) {
        // The length test keeps a value that is a single quote character from being treated as an
        // opening and a closing quote at once. A value written as "40" in quotes is stored as 40,
        // while one with unlike quotes stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Keys are stored in lower case because Get and GetInt search in lower case. An emplace
        // does not replace an existing key, which is what lets the first of twins stand; an
        // assignment would let the last one win.
        out.values.emplace(os::AsciiToLower(key), std::move(value));
    }
    return out;
}

// The default stands for an absent key only; a key with an empty value returns empty text.
std::string IniSection::Get(const char* key, const char* def) const {
    const auto it = values.find(os::AsciiToLower(key));
    return it == values.end() ? std::string(def) : it->second;
}

int IniSection::GetInt(const char* key, int def) const {
    const auto it = values.find(os::AsciiToLower(key));
    // Here, unlike in Get, a blank value also gives the default.
    return it == values.end() || os::Trim(it->second).empty() ? def : os::AtoI(it->second);
}

// Loads the model's constants into the converter and the members. The return value is S_OK even
// when the section is missing or fallbacks were used; the user learns of it from the message box
// and the developer log, so callers cannot tell from the result.
HRESULT CMonoWork::LoadMonoIniFile() {
    const char* fn = "CMonoWork::LoadMonoIniFile";
    const std::string path = CataloguePath();
    const std::string section = std::to_string(m_dbId);
    const std::string file = Narrow(m_dbFileName);
    const std::string id = Narrow(m_uniqueId);
    const bool devLog = DeveloperLogging();
    if (devLog) {
        WriteDeveloperLog(Printf("[%s] DBID = %i", fn, static_cast<int>(m_dbId)));
        WriteDeveloperLog(Printf("[%s] File Path [%s]", fn, path.c_str()));
    }
    // The model's section is read once; its keys are then looked up in memory (ASCII case ignored,
    // the first of twin keys, one pair of surrounding quotes removed, as the profile calls read them).
    const std::string sectionOf = path + '\n' + section;
    // The section is read again when caching is off or when the path or model id has changed. With
    // caching off the remembered name is emptied, so turning it on later forces a fresh read.
    // While caching is on, edits to the file under the same path and id are not seen.
    if (!m_keepModelSection || m_modelSectionOf != sectionOf) {
        m_modelSection = ReadIniSection(path, section);
        m_modelSectionOf = m_keepModelSection ? sectionOf : std::string();
    }
    const IniSection& values = m_modelSection;
    const auto lookup = [&](const char* key, const char* def) { return values.Get(key, def); };
    // Without a section the method leaves before any constant is touched, so the values of an
    // earlier load remain in force.
    if (values.empty()) {
        qor::com::ComponentMessageBox("Unable to find/open zqAllMonos.ini", "",
                                      qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
        if (devLog)
            WriteDeveloperLog(Printf("[%s] Unable to find/open zqAllMonos.ini [%s]", fn, path.c_str()));
        return S_OK;
    }
    // Collects the failures of all keys, so that the user gets one warning after the loop rather
    // than one for each key.
    bool failed = false;
    // Carries the input angle from its own row to the later IncludedAngle row; it stays 0 until
    // that row has been read.
    double inputEbert = 0;
    for (const ModelKey& k : kModelKeys) {
        std::string text;
        bool missing = false;
        if (k.missing == Missing::IntZero) {
            // An empty value reads as missing; other text that is no number as 0.
            const int32_t v = values.GetInt(k.key, 0);
            missing = v == 0;
            text = std::to_string(v);
        } else {
            // The default is chosen so that an absent key fails the test below. As a consequence a
            // literal -100 in the file also counts as missing for a Minus100 key.
            text = lookup(k.key, k.missing == Missing::Minus100 ? "-100" : "impossible");
            double v = 0;
            // A value that is not a number counts as missing: the fallback is sent instead.
            if (k.missing == Missing::Impossible)
                missing = text == "impossible" || !ParseDecimal(text, &v);
            else
                missing = !ParseDecimal(text, &v) || v == -100.0;
        }
        if (missing) {
            failed = true;
            if (devLog)
                WriteDeveloperLog(
                    Printf((std::string("[%s] ***** ZQ Error in [%s] ***** ") + k.missingText).c_str(), fn,
                           id.c_str(), file.c_str()));
            // The fallback replaces the text and then takes the same way as a value from the file.
            // If LINEAR_DISPERSION is absent, "-100" is recognised as missing, text becomes "3",
            // and the converter receives 3.0.
            text = k.fallback;
        }
        double number = 0;
        ParseDecimal(text, &number);
        switch (k.target) {
        case Target::Turret:
            // The count is set whether or not a converter exists, as is the calibration flag
            // below.
            m_gratings.m_totalGratings = ClampGratings(static_cast<long>(number));
            break;
        case Target::AutoCal:
            m_autoCal = static_cast<long>(number) != 0;
            break;
        case Target::InputEbert:
            inputEbert = number;
            break;
        case Target::IncludedAngle:
            // With an input angle of 10 and an output angle of 12.5 the converter is given 22.5 as
            // the included angle. The fall-through then sends it like an ordinary converter value.
            number += inputEbert;
            [[fallthrough]];
        case Target::Converter:
            // Without a converter the value is dropped, but the loop goes on so that the members
            // are still filled.
            if (!m_converter) break;
            if (k.type == VT_I4) {
                // The cast cuts a fraction, so "3.7" for an integer constant is sent as 3.
                SetConverterProperty(k.property, I4(static_cast<long>(number)));
                if (devLog) WriteDeveloperLog(Printf(k.setText, fn, static_cast<long>(number)));
            } else {
                SetConverterProperty(k.property, R8(number));
                if (devLog) WriteDeveloperLog(Printf(k.setText, fn, number));
            }
            break;
        }
    }
    // The test constants are optional: a missing key reads as 0.1 and does not set failed, so it
    // causes no warning.
    for (int i = 0; i < kTestConstants; ++i) {
        double v = 0.1;
        ParseDecimal(lookup(kTestKeys[i], "0.1"), &v);
        m_testConstants[i] = v;
    }
    m_testOverheadFactor = 0.1;
    ParseDecimal(lookup("TEST_OVERHEAD_FACTOR", "0.1"), &m_testOverheadFactor);
    double required = 0.1;
    ParseDecimal(lookup("TEST_TURRET_REQD", "0.1"), &required);
    // Rounds to the nearest whole number, so the default of 0.1 becomes 0.
    m_turretTestRequired = std::lrint(required);
    if (failed) {
        qor::com::ComponentMessageBox(
            Printf("Failed in loading hardware information from [%s] .", path.c_str()), "Warning",
            qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
        if (devLog) WriteDeveloperLog(Printf("[%s] FAILED IN LOADING INI FILE ", fn));
    }
    return S_OK;
}

HRESULT CMonoWork::LoadDeviceProperties() {
    // The catalogue has to be loaded before the overloads, because both write the same converter
    // properties and the later write stays. With MAX_LIMIT 1500 and a dwMaxLimit of 1200 the
    // converter ends up with 1200.
    LoadMonoIniFile();
    zq::KeyCloser device;
    // The result returned is that of finding the component's registry key. An absent
    // DefaultOverloads key below it is not reported.
    const HRESULT hr = GetComponentRegistryKey(&device.key);
    if (SUCCEEDED(hr) && device.key) ReadOverloadParameters(device.key);
    return hr;
}

// ---- overloads ----

bool CMonoWork::IsDecimalTextOverload(const std::string& name) {
    for (const char* n : {"szLinearDispersion", "szFocalPlaneAngle", "szInputEbertAngle",
                          "szOutputEbertAngle", "szOutputFocalLength"})
        if (name.find(n) != std::string::npos) return true;
    return false;
}

void CMonoWork::AddOverload(const std::string& name, long type, const VARIANT& value, long decimalText) {
    auto entry = std::make_unique<MonoOverload>();
    entry->name = name;
    entry->type = type;
    // VariantCopy duplicates a contained string, so the entry owns its value and the caller keeps
    // and frees its own.
    qor::com::Check(VariantCopy(&entry->value, &value));
    entry->decimalText = decimalText;
    // An overload of the same name is replaced and its old entry destroyed.
    m_overloads[name] = std::move(entry);
    // The cursor may have pointed anywhere in the container, so an enumeration in progress ends
    // here and must restart with GetFirstOverload.
    m_overloadCursor = m_overloads.end();
}

bool CMonoWork::GetFirstOverload(std::string* name, long* type, VARIANT* value) {
    m_overloadCursor = m_overloads.begin();
    if (m_overloadCursor == m_overloads.end()) return false;
    *name = m_overloadCursor->second->name;
    *type = m_overloadCursor->second->type;
    // VariantCopy clears its destination first, so the caller must pass an initialised VARIANT;
    // the copy is then the caller's to clear.
    VariantCopy(value, &m_overloadCursor->second->value);
    return true;
}

bool CMonoWork::GetNextOverload(std::string* name, long* type, VARIANT* value) {
    // The first test prevents stepping beyond end(), so once the list is exhausted, or after
    // AddOverload or ClearOverloads, this returns false.
    if (m_overloadCursor == m_overloads.end() || ++m_overloadCursor == m_overloads.end()) return false;
    *name = m_overloadCursor->second->name;
    *type = m_overloadCursor->second->type;
    VariantCopy(value, &m_overloadCursor->second->value);
    return true;
}

// Empties the list only. Constants already sent to the converter stay until they are set again,
// for example by LoadMonoIniFile.
void CMonoWork::ClearOverloads() {
    m_overloads.clear();
    m_overloadCursor = m_overloads.end();
}

void CMonoWork::ReadOverloadParameters(os::HKEY device) {
    zq::KeyCloser key;
    // A device without the key has no overloads, and the catalogue values stay as loaded. Entries
    // already in m_overloads are kept too, since the list is not cleared first.
    if (os::RegOpenKeyEx(device, "DefaultOverloads", 0, os::KEY_READ, &key.key) != 0) return;
    for (const OverloadName& o : kOverloadNames) {
        // Zero-filled for each value, so that text stored without a terminator, as
        // WriteOverloadParameters stores it, still ends correctly.
        unsigned char buf[zqdev::kRegBufferSize] = {};
        os::DWORD size = sizeof buf, type = 0;
        // A value that is absent or larger than the buffer is skipped, and the catalogue's
        // constant remains.
        if (os::RegQueryValueEx(key.key, o.name, nullptr, &type, buf, &size) != 0) continue;
        CComVariant value;
        if (type == os::REG_DWORD) {
            int32_t v = 0;
            // The four bytes are taken as a signed number, so a stored 0xFFFFFFFF is read as -1.
            std::memcpy(&v, buf, 4);
            value = v;
        } else {
            const size_t length = strnlen(reinterpret_cast<const char*>(buf), sizeof buf);
            if (length == sizeof buf) continue; // no terminator within the buffer: not a text
            value = qor::com::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(buf), length)).c_str();
        }
        // A value that does not convert to its type is not applied.
        if (FAILED(VariantChangeType(&value, &value, 0, o.type))) continue;
        // The registry type is recorded, not the VARIANT type, so that the value can be written
        // back in the form it was found in. "12.5" for szFocalPlaneAngle is held as the double
        // 12.5 together with REG_SZ.
        AddOverload(o.name, static_cast<long>(type), value, 0);
        switch (o.effect) {
        case Effect::Converter:
            SetConverterProperty(o.property, value);
            break;
        case Effect::AutoCal:
            m_autoCal = value.boolVal != VARIANT_FALSE;
            break;
        case Effect::Turret:
            m_gratings.m_totalGratings = ClampGratings(value.lVal);
            break;
        // The value is kept in m_overloads and so is written back later, but no constant changes.
        case Effect::Record:
            break;
        }
    }
}

void CMonoWork::WriteOverloadParameters(os::HKEY device) {
    // The whole key goes first, so overloads no longer in the list do not linger in the registry.
    // With an empty list no key is left at all.
    os::RegDeleteTree(device, "DefaultOverloads");
    if (m_overloads.empty()) return;
    zq::KeyCloser key;
    if (os::RegCreateKey(device, "DefaultOverloads", &key.key) != 0) return;
    for (auto& [name, entry] : m_overloads) {
        long result = 0;
        if (entry->type == static_cast<long>(os::REG_DWORD)) {
            // Stays 0 if the value does not convert to an integer, and 0 is then what is written.
            long v = 0;
            AsLong(entry->value, &v);
            const int32_t d = static_cast<int32_t>(v);
            result = os::RegSetValueEx(key.key, name.c_str(), 0, os::REG_DWORD,
                                       reinterpret_cast<const os::BYTE*>(&d), 4);
        } else if (entry->type == static_cast<long>(os::REG_SZ)) {
            CComVariant text;
            std::string bytes;
            // Numbers become text with '.' whatever the locale (the VARIANT conversion's own form).
            if (SUCCEEDED(VariantChangeType(&text, &entry->value, 0, VT_BSTR)))
                bytes = qor::com::BstrToUtf8(text.bstrVal);
            // The length is that of the text without a terminating zero. If the conversion failed,
            // bytes is empty and an empty text is stored.
            result = os::RegSetValueEx(key.key, name.c_str(), 0, os::REG_SZ,
                                       reinterpret_cast<const os::BYTE*>(bytes.data()),
                                       static_cast<os::DWORD>(bytes.size()));
        } else {
            result =
                os::RegSetValueEx(key.key, name.c_str(), 0, static_cast<os::DWORD>(entry->type), nullptr, 0);
        }
        m_lastConverterResult = result == 0 ? S_OK : E_FAIL;
    }
}

// ---- limits ----

HRESULT CMonoWork::IsTargetWithinLimits(zqMonoMoveType what, double where, VARIANT* within, double* minimum,
                                        double* maximum, VARIANT whichSlit) {
    const char* fn = "CMonoWork::IsTargetWithinLimits";
    if (!m_converter) return E_POINTER;
    // Other kinds of move have no limits to test. They succeed with all outputs untouched, so a
    // caller must not read within after such a call.
    if (what != zqMonoMoveTypeWavelength && what != zqMonoMoveTypeSlit) return S_OK;
    if (!within || !minimum || !maximum) return E_POINTER;
    // Passes on the converter's own error code, and gives E_FAIL when the call succeeded but its
    // value is not a number.
    auto property = [&](zqHardwareProperty p, double* out) {
        CComVariant v;
        const HRESULT hr = m_converter->GetHardwareProperty(p, &v);
        return SUCCEEDED(hr) && AsDouble(v, out) ? S_OK : (FAILED(hr) ? hr : E_FAIL);
    };
    auto convert = [&](double value, zqUnits from, zqUnits to, double* out) {
        CComVariant v;
        const HRESULT hr = m_converter->Convert(R8(value), from, to, &v);
        return SUCCEEDED(hr) && AsDouble(v, out) ? S_OK : (FAILED(hr) ? hr : E_FAIL);
    };
    double lower = 0, upper = 0;
    HRESULT hr = S_OK;
    if (what == zqMonoMoveTypeWavelength) {
        double baseUnits = 0, current = 0, base = 0;
        // These three results are not looked at, because a failed read leaves the variable at 0
        // and the test below rejects a zero.
        property(zqpMonoBaseUnits, &baseUnits);
        property(zqpMonoCurrentGrating, &current);
        property(zqpMonoBaseGrating, &base);
        const zqUnits working = WorkingUnits(zqutWavelength);
        // A zero grating constant would also make the ratio below divide by zero or collapse both
        // limits to 0.
        if (baseUnits == 0 || current == 0 || base == 0) {
            m_errHandler->ClearError();
            m_errHandler->SetError(E_INVALIDARG, "Invalid Mono constants - possibly DBID");
            m_errHandler->AddFunction(fn);
            // A ComError from reporting is caught here so that the caller gets E_INVALIDARG as a
            // result and not an exception.
            try {
                m_errHandler->ReportErrorInfo();
            } catch (const ComError&) {
                // reported, not displayed
            }
            return E_INVALIDARG;
        }
        const long bu = static_cast<long>(baseUnits);
        // The limits hold for the base grating and are scaled to the current one. In wavelength
        // units a base of 1200 and a current grating of 600 give 1200 / 600 = 2, so a limit of
        // 1500 becomes 3000. In the units from zquWavenumbers to zquElectronVolts, which run
        // inversely to wavelength, the ratio is turned over and would be 0.5. The range test
        // relies on the order of the zqUnits values.
        const double ratio = bu >= zquWavenumbers && bu <= zquElectronVolts ? current / base : base / current;
        double rawMin = 0, rawMax = 0, convMin = 0, convMax = 0;
        // Reads both raw limits and converts the upper one; the first failure leaves the method
        // before an output is written.
        if (FAILED(hr = property(zqpMonoMinLimit, &rawMin)) ||
            FAILED(hr = property(zqpMonoMaxLimit, &rawMax)) ||
            FAILED(hr = convert(rawMax * ratio, static_cast<zqUnits>(bu), working, &convMax)))
            return hr;
        const bool wavenumberWorking =
            working == zquWavenumbers || working == zquDeltaWavenumbers || working == zquElectronVolts;
        // Converting a wavelength of 0 to a reciprocal unit would divide by zero, so this case
        // gets a very large number instead of a call to convert.
        if ((bu == zquNanometers || bu == zquAngstroms) && wavenumberWorking && rawMin == 0) {
            convMin = 1e24; // zero wavelength: an infinite wavenumber
        } else if (FAILED(hr = convert(rawMin * ratio, static_cast<zqUnits>(bu), working, &convMin))) {
            return hr;
        }
        lower = convMin;
        upper = convMax;
        // The shift has no lower bound here, so targets below the laser line, which are negative,
        // can pass. The upper end remains the converted maximum.
        if (working == zquDeltaWavenumbers) lower = -1e24;
        // Releases whatever the caller's VARIANT holds before its type is overwritten, so it must
        // have been initialised.
        VariantClear(within);
        within->vt = VT_BOOL;
        // Both orders are tested because a change to reciprocal units reverses the limits: 200 and
        // 1000 nm become 50000 and 10000 wavenumbers, and 20000 fits only the second comparison.
        // The values returned are not swapped, so minimum may be the larger number.
        within->boolVal = (lower <= where && where <= upper) || (upper <= where && where <= lower)
                              ? VARIANT_TRUE
                              : VARIANT_FALSE;
    } else {
        long slit = 0;
        // The slit number must be checked before it is cast to SlitLocation. A VARIANT that does
        // not convert is refused in the same way.
        if (!AsLong(whichSlit, &slit) || slit < 0 || slit >= kMaxSlits) return E_INVALIDARG;
        // The counterpart of property for the constants kept per slit, with the same choice of
        // error code.
        auto slitProperty = [&](zqHardwareProperty p, double* out) {
            CComVariant v;
            const HRESULT r = m_converter->GetHardwarePropertySlits(p, static_cast<SlitLocation>(slit), &v);
            return SUCCEEDED(r) && AsDouble(v, out) ? S_OK : (FAILED(r) ? r : E_FAIL);
        };
        double rawMax = 0, rawMin = 0, baseUnits = 0;
        if (FAILED(hr = slitProperty(zqpSlitMaxLimit, &rawMax)) ||
            FAILED(hr = slitProperty(zqpSlitMinLimit, &rawMin)) ||
            FAILED(hr = slitProperty(zqpSlitBaseUnits, &baseUnits)))
            return hr;
        const zqUnits working = WorkingUnits(zqutSlitWidth);
        // The slit's own base units are used, not those of the wavelength drive, and no grating
        // ratio applies.
        const zqUnits bu = static_cast<zqUnits>(static_cast<long>(baseUnits));
        if (FAILED(hr = convert(rawMax, bu, working, &upper)) ||
            FAILED(hr = convert(rawMin, bu, working, &lower)))
            return hr;
        VariantClear(within);
        within->vt = VT_BOOL;
        // Only the usual order is tested, with the limits taken as converted.
        within->boolVal = lower <= where && where <= upper ? VARIANT_TRUE : VARIANT_FALSE;
    }
    *minimum = lower;
    *maximum = upper;
    return S_OK;
}

// Compares the reading directly with the limits stored in the converter. Neither the grating ratio
// nor the working units enter, so the reading must be in the drive's base units.
HRESULT CMonoWork::IsWavelengthCounterReadingWithinLimits(double reading, VARIANT* within, double* minimum,
                                                          double* maximum) {
    if (!m_converter) return E_POINTER;
    if (!within || !minimum || !maximum) return E_POINTER;
    CComVariant lo, hi;
    double low = 0, high = 0;
    HRESULT hr = m_converter->GetHardwareProperty(zqpMonoMinLimit, &lo);
    if (SUCCEEDED(hr)) hr = m_converter->GetHardwareProperty(zqpMonoMaxLimit, &hi);
    if (FAILED(hr)) return hr;
    if (!AsDouble(lo, &low) || !AsDouble(hi, &high)) return E_FAIL;
    // A lower limit of 0 is widened, so that a counter standing slightly below zero is still
    // accepted: -3 passes, -11 does not. The widened value is also what minimum returns.
    if (low == 0) low = -10.0;
    *minimum = low;
    *maximum = high;
    VariantClear(within);
    within->vt = VT_BOOL;
    within->boolVal = low <= reading && reading <= high ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- working units ----

HRESULT CMonoWork::LoadDefaultWorkingUnits() {
    const char* fn = "CMonoWork::LoadDefaultWorkingUnits";
    const std::string id = Narrow(m_uniqueId);
    zq::KeyCloser device;
    try {
        GetComponentRegistryKey(&device.key);
    } catch (const ComError&) {
        // An exception is turned into a null key, so that both ways of failing lead to the one
        // report below, which names the component.
        device.key = nullptr;
    }
    if (!device.key) ReportError(E_FAIL, "Failed to get registry key for component [" + id + "]\n", fn);
    zq::KeyCloser units;
    // Without the Units key nothing has been changed and the present units stay.
    if (os::RegOpenKeyEx(device.key, "Units", 0, os::KEY_READ, &units.key) != 0) return E_FAIL;
    struct Kind {
        const char* value;
        zqUnitsType type;
        zqUnits fallback;
        const char* missing;
    };
    for (const Kind& k : {Kind{"szZQWavelengthUnitsDefault", zqutWavelength, zquNanometers,
                               "%s No wavelength default units set for Device [%s]"},
                          Kind{"szZQSlitUnitsDefault", zqutSlitWidth, zquMillimeters,
                               "%s No slit width default units set for Device [%s]"}}) {
        std::string text;
        // A missing value is an ordinary case: the fallback, nanometres or millimetres, is set and
        // logged, and the loop goes on with the other kind.
        if (!ReadRegText(units.key, k.value, &text)) {
            SetDefaultUnits(k.type, k.fallback);
            Log(zqBasicLogging, k.missing, fn, CComVariant(id.c_str()));
            continue;
        }
        // A name the converter does not know keeps the present units.
        zqUnits unit = zquUndefined;
        // Names can be resolved only by the converter, so without one a stored name has no effect,
        // although the fallbacks above are still set.
        if (!m_converter) continue;
        CComBSTR name(qor::com::Utf8ToUtf16(text).c_str());
        // The second test refuses a name that is known but belongs to the other kind of quantity,
        // so a wavelength default cannot become a unit unfit for wavelengths.
        if (SUCCEEDED(m_converter->GetUnitsFromString(name, &unit)) && IsUnitSupportedByType(k.type, unit))
            SetDefaultUnits(k.type, unit);
    }
    return S_OK;
}

HRESULT CMonoWork::SaveDefaultWorkingUnits() {
    const char* fn = "CMonoWork::SaveDefaultWorkingUnits";
    zq::KeyCloser device;
    try {
        GetComponentRegistryKey(&device.key);
    } catch (const ComError&) {
        device.key = nullptr;
    }
    if (!device.key)
        ReportError(E_FAIL, "Failed to get registry key for component [" + Narrow(m_uniqueId) + "]\n", fn);
    zq::KeyCloser units;
    if (os::RegCreateKey(device.key, "Units", &units.key) != 0) return E_FAIL;
    for (auto [type, value] : {std::pair{zqutWavelength, "szZQWavelengthUnitsDefault"},
                               std::pair{zqutSlitWidth, "szZQSlitUnitsDefault"}}) {
        zqUnits unit = zquUndefined;
        CComVariant name;
        // A kind whose units are not set is skipped, and a name stored earlier stays in the
        // registry.
        if (FAILED(GetDefaultUnits(type, &unit, &name)) || unit == 0) continue;
        CComVariant text;
        if (FAILED(VariantChangeType(&text, &name, 0, VT_BSTR))) continue;
        // The unit is stored by name and not by number, in the form LoadDefaultWorkingUnits hands
        // to GetUnitsFromString.
        WriteRegText(units.key, value, qor::com::BstrToUtf8(text.bstrVal));
    }
    return S_OK;
}

// ---- device configuration properties ----

namespace {
// The slit location of a slit type property (13..18).
long SlitOfTypeProperty(zqDeviceConfigProperty p) {
    // The result indexes m_slitTypes, and -1 tells GetDeviceConfigProperty and
    // SetDeviceConfigProperty that the property is not a slit type.
    switch (p) {
    case zqMonoSlitTypeFEn:
        return Front_Entrance;
    case zqMonoSlitTypeFEx:
        return Front_Exit;
    case zqMonoSlitTypeSEn:
        return Side_Entrance;
    case zqMonoSlitTypeSEx:
        return Side_Exit;
    case zqMonoSlitTypeInt1:
        return First_Intermediate;
    case zqMonoSlitTypeInt2:
        return Second_Intermediate;
    default:
        return -1;
    }
}
} // namespace

HRESULT CMonoWork::GetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT* value) {
    if (!value) return E_POINTER;
    CComVariant v;
    const long slit = SlitOfTypeProperty(property);
    if (property == zqMonoDBFilePath) {
        // Asking for an unset path fills it in, and SetDefaultDBInfo sets the model id and file
        // name as well if they are unset, so this read can change the configuration.
        if (m_dbFilePath.empty()) SetDefaultDBInfo();
        v = m_dbFilePath.c_str();
    } else if (slit >= 0) {
        v = static_cast<int32_t>(m_slits.m_slitTypes[slit]);
    } else if (property >= zqDevConfigGrating1SWStepOffset && property <= zqDevConfigGrating3SWStepOffset) {
        // The three properties must have consecutive values, since the difference is the array
        // index: zqDevConfigGrating2SWStepOffset gives 1.
        v = static_cast<int32_t>(m_gratings.m_swStepOffsets[property - zqDevConfigGrating1SWStepOffset]);
    } else if (property == zqDevConfigUseSoftwareOffset) {
        v = static_cast<int32_t>(m_gratings.m_useSoftwareOffsets);
    } else if (property >= zqDevConfigMonoTestLinearitySpec &&
               property <= zqDevConfigMonoTestTurretRepeatInc) {
        v = m_testConstants[property - zqDevConfigMonoTestLinearitySpec];
    } else if (property == zqDevConfigMonoTestTurretTestRequd) {
        v = static_cast<int32_t>(m_turretTestRequired);
    } else if (property == zqDevConfigMonoTestOverheadFactor) {
        v = m_testOverheadFactor;
    } else if (property == zqDevConfigFWCurrentIndex) {
        v = static_cast<int32_t>(m_filterWheelIndex);
    } else if (property == zqDevConfigIndexedFWInst) {
        v.vt = VT_BOOL;
        // The answer concerns the filter wheel chosen earlier through zqDevConfigFWCurrentIndex,
        // so that property has to be set first.
        v.boolVal = m_filterWheelInst[m_filterWheelIndex] ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (property == zqDevConfigLaserLine) {
        v = m_laserLine;
    } else {
        return CZQDevice::GetDeviceConfigProperty(property, value);
    }
    // The caller's VARIANT is treated as pure output: its old contents are overwritten without
    // being released, so it must not own anything on entry.
    VariantInit(value);
    return VariantCopy(value, &v);
}

HRESULT CMonoWork::SetDeviceConfigProperty(zqDeviceConfigProperty property, VARIANT value, VARIANT value2,
                                           VARIANT value3, VARIANT value4) {
    long n = 0;
    // Both helpers throw DISP_E_TYPEMISMATCH, so a value of the wrong type leaves the method
    // before the assignment it was meant for.
    auto integer = [&](const VARIANT& v) {
        long out = 0;
        if (!AsLong(v, &out)) throw ComError(DISP_E_TYPEMISMATCH);
        return out;
    };
    auto text = [](const VARIANT& v) {
        CComVariant t;
        if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) throw ComError(DISP_E_TYPEMISMATCH);
        return qor::com::BstrToUtf8(t.bstrVal);
    };
    const long slit = SlitOfTypeProperty(property);
    switch (property) {
    case zqDevConfigDBId:
        SetDBId(integer(value));
        // A new model id makes the old constants invalid, so they are reloaded at once.
        // LoadMonoIniFile does not itself apply the DefaultOverloads values; LoadDeviceProperties
        // does that.
        LoadMonoIniFile();
        return S_OK;
    case zqMonoDBFilePath:
        // The path is only stored here. To load a model from another folder, set the path first
        // and the model id after it.
        m_dbFilePath = qor::com::Utf8ToUtf16(text(value));
        return S_OK;
    case zqMonGratingDensity: {
        n = integer(value);
        double density = 0;
        if (!AsDouble(value2, &density)) throw ComError(DISP_E_TYPEMISMATCH);
        // An index outside the present gratings is ignored and still answered with S_OK. The
        // density has been converted by then, so an unusable one throws whatever the index.
        if (n >= 0 && n < m_gratings.Count()) {
            m_gratings.m_densities[n] = density;
            m_gratings.m_blazes[n] = text(value3);
            m_gratings.m_descriptions[n] = text(value4);
        }
        return S_OK;
    }
    case zqMonoSlitInstFEn:
        // The slit entries keep the integer as given, while mirrors and shutters below are reduced
        // to 0 or 1. IsSubItemInstalled treats any non-zero value as installed.
        m_slits.m_slitInst[Front_Entrance] = integer(value);
        return S_OK;
    case zqMonoSlitInstFEx:
        m_slits.m_slitInst[Front_Exit] = integer(value);
        return S_OK;
    case zqMonoSlitInstSEn:
        m_slits.m_slitInst[Side_Entrance] = integer(value);
        return S_OK;
    case zqMonoSlitInstSEx:
        m_slits.m_slitInst[Side_Exit] = integer(value);
        return S_OK;
    case zqMonoMirrorInstEn:
        m_mirrors.m_mirrorInst[0] = AsBool(value) ? 1 : 0;
        return S_OK;
    // These flags are converted as booleans too (their raw data would mean nothing for a double or a text).
    case zqMonoMirrorInstEx:
        m_mirrors.m_mirrorInst[1] = AsBool(value) ? 1 : 0;
        return S_OK;
    case zqMonoShutterInstFEn:
        m_shutters.m_shutterInst[0] = AsBool(value) ? 1 : 0;
        return S_OK;
    case zqMonoShutterInstSEn:
        m_shutters.m_shutterInst[1] = AsBool(value) ? 1 : 0;
        return S_OK;
    case zqDevConfigGrating1SWStepOffset:
    case zqDevConfigGrating2SWStepOffset:
    case zqDevConfigGrating3SWStepOffset:
        m_gratings.m_swStepOffsets[property - zqDevConfigGrating1SWStepOffset] = integer(value);
        return S_OK;
    case zqDevConfigUseSoftwareOffset:
        m_gratings.m_useSoftwareOffsets = AsBool(value) ? 1 : 0;
        return S_OK;
    case zqDevConfigOverload: {
        const std::string name = text(value);
        // Here value is the name, value2 the registry type and value3 the constant. AddOverload
        // only records them; the converter is not told, since applying overloads is the work of
        // ReadOverloadParameters.
        AddOverload(name, integer(value2), value3, IsDecimalTextOverload(name) ? 1 : 0);
        return S_OK;
    }
    case zqDevConfigFWCurrentIndex:
        n = integer(value);
        // This test keeps m_filterWheelIndex within the array, and the uses of it as an index here
        // and in GetDeviceConfigProperty rest on that. A number out of range leaves the previous
        // choice.
        if (n >= 0 && n < static_cast<long>(m_filterWheelInst.size())) m_filterWheelIndex = n;
        return S_OK;
    case zqDevConfigIndexedFWInst:
        m_filterWheelInst[m_filterWheelIndex] = AsBool(value) ? -1 : 0;
        return S_OK;
    case zqDevConfigLaserLine: {
        double laser = 0;
        if (!AsDouble(value, &laser)) throw ComError(DISP_E_TYPEMISMATCH);
        m_laserLine = laser;
        return S_OK;
    }
    default:
        // The slit type properties have no case of their own and are recognised by the index found
        // above; what is left goes to the base class.
        if (slit >= 0) {
            m_slits.m_slitTypes[slit] = integer(value);
            return S_OK;
        }
        return CZQDevice::SetDeviceConfigProperty(property, value, value2, value3, value4);
    }
}

// ---- installed sub-items ----

HRESULT CMonoWork::IsSubItemInstalled(MonoSubItemType item, VARIANT_BOOL* installed) {
    if (!installed) return E_POINTER;
    // Items that match none of the tests below are reported as installed.
    long flag = 1;
    // The item value itself is the index into m_slitInst, so the Slit_ values must agree with the
    // slit locations used when the flags are set. The other groups subtract their first member.
    if (item >= Slit_Front_Entrance && item <= Slit_Second_Intermediate)
        flag = m_slits.m_slitInst[item];
    else if (item == Mirror_Entrance || item == Mirror_Exit)
        flag = m_mirrors.m_mirrorInst[item - Mirror_Entrance];
    else if (item == Turret)
        flag = m_gratings.m_turretInst;
    else if (item == Front_Shutter || item == Side_Shutter)
        flag = m_shutters.m_shutterInst[item - Front_Shutter];
    *installed = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

} // namespace zqmono
