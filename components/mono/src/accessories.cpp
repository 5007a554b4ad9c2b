// The slit, mirror and shutter tables and the slit catalogue.
#include "zqmono/accessories.h"

#include "qor/os/profile.h"
#include "zq/component_helpers.h"
#include "zqmono/mono_work.h"

namespace zqmono {

namespace os = qor::os;

namespace {
// The callback may be empty, in which case the warning is dropped. Loading does not depend on
// anyone listening.
void Warn(const TableWarning& warn, const char* function, const char* text) {
    if (warn) warn(function, text);
}

// A null parent counts as a missing key, so callers can pass on a configuration key that was not
// opened. On failure the handle is set to null, and callers such as LoadSlits test key->key
// instead of the return value.
bool OpenSub(os::HKEY parent, const std::string& name, zq::KeyCloser* key) {
    if (parent && os::RegOpenKeyEx(parent, name.c_str(), 0, os::KEY_READ, &key->key) == 0) return true;
    key->key = nullptr;
    return false;
}

// Registry value names for one slit position: whether a slit is installed, and its type.
struct SlitNames {
    const char* inst;
    const char* type;
};
// Indexed by slit position from 0, while the registry sub-keys count from 1. Index 2 therefore
// reads dwSlitFrontExitInst under sub-key "3". Changing the order would attach stored settings to
// other slits.
constexpr SlitNames kSlitNames[kSlitPositions] = {{"dwSlitFrontEntrInst", "dwSlitFrontEntrType"},
                                                  {"dwSlitSideEntrInst", "dwSlitSideEntrType"},
                                                  {"dwSlitFrontExitInst", "dwSlitFrontExitType"},
                                                  {"dwSlitSideExitInst", "dwSlitSideExitType"},
                                                  {"dwSlitIntermediate1Inst", "dwSlitIntermediate1Type"},
                                                  {"dwSlitIntermediate2Inst", "dwSlitIntermediate2Type"}};

// Indexed by slit type, 0 to 15. GetSlitTypeName and IsManualSlit have the same upper bound
// written out, so a new type means changing all three places.
constexpr const char* kSlitTypeNames[] = {
    "Undefined",     "Slit #1",        "Slit_7302N", "Slit #3",        "Slit_7310N",   "Slit_7310X",
    "Slit_7314N",    "Slit_7314X",     "Slit_7392",  "Slit_7392B",     "Slit_RP4AUTO", "Slit_7mm",
    "Slit_2mm_Auto", "Slit_RP4DFAUTO", "Slit_SV740", "Slit_2mm_Manual"};
} // namespace

// ---- mirrors ----

HRESULT CMirrors::LoadMirrors(os::HKEY config, const TableWarning& warn) {
    const char* fn = "CMirrors::LoadMirrors";
    zq::KeyCloser key;
    // No stored mirrors is not an error: the members keep the values they had.
    if (!OpenSub(config, "Mirrors", &key)) return S_OK;
    if (ReadRegDword(key.key, "dwTotalMirrors", &m_totalMirrors)) {
        if (m_totalMirrors <= 0) Warn(warn, fn, "*** Warning *** %s: m_totalMirrors<=0");
    } else {
        m_totalMirrors = 2;
        Warn(warn, fn, "*** Warning ***%s: Registry value for totalMirrors not found");
    }
    // The count comes from the registry, so it goes through Within with the slot count before it
    // is used to index m_mirrorInst.
    for (long i = 0; i < Within(m_totalMirrors, kMirrorSlots); ++i) {
        if (!ReadRegDword(key.key, i == 0 ? "dwMirrorEntrInst" : "dwMirrorExitInst", &m_mirrorInst[i])) {
            // A missing value counts as installed. Index 0 is the entrance mirror, any other index
            // the exit mirror.
            m_mirrorInst[i] = 1;
            Warn(warn, fn, "*** Warning *** %s: Mirror_%i not found");
        }
    }
    return S_OK;
}

HRESULT CMirrors::SaveMirrors(os::HKEY config, const TableWarning&) {
    zq::KeyCloser key;
    // RegCreateKey opens the key if it exists and creates it otherwise. If there is no
    // configuration key or this fails, nothing is written and S_OK is still returned, so the
    // caller cannot tell from the result.
    if (!config || os::RegCreateKey(config, "Mirrors", &key.key) != 0) return S_OK;
    WriteRegDword(key.key, "dwTotalMirrors", m_totalMirrors);
    for (long i = 0; i < Within(m_totalMirrors, kMirrorSlots); ++i)
        WriteRegDword(key.key, i == 0 ? "dwMirrorEntrInst" : "dwMirrorExitInst", m_mirrorInst[i]);
    return S_OK;
}

// ---- shutters ----

HRESULT CShutters::LoadShutters(os::HKEY config, const TableWarning& warn) {
    const char* fn = "CShutters::LoadShutters";
    zq::KeyCloser key;
    // The result is not tested here, so that a missing key also gives the warning about the count
    // below. The test for a null key comes after it.
    OpenSub(config, "Shutters", &key);
    long total = 0;
    if (key.key && ReadRegDword(key.key, "dwTotalShutters", &total)) {
        m_totalShutters = total;
        if (total <= 0) Warn(warn, fn, "*** Warning *** %s: totalShutters<=0");
    } else {
        // m_totalShutters keeps its former value here, unlike the mirrors, whose count falls back
        // to 2.
        Warn(warn, fn, "*** Warning *** %s: Registry value for totalShutters not found");
    }
    if (!key.key) return S_OK;
    for (long i = 0; i < Within(m_totalShutters, kShutterSlots); ++i) {
        zq::KeyCloser one;
        // Two cases differ: a missing sub-key leaves this shutter's entry as it was, while a
        // sub-key without the value sets it to 1. Shutter 0 is stored under "1".
        if (!OpenSub(key.key, std::to_string(i + 1), &one)) continue;
        if (!ReadRegDword(one.key, "dwShutterInst", &m_shutterInst[i])) {
            m_shutterInst[i] = 1;
            Warn(warn, fn, "Shutter install not found");
        }
    }
    return S_OK;
}

HRESULT CShutters::SaveShutters(os::HKEY config, const TableWarning&) {
    zq::KeyCloser key;
    if (!config || os::RegCreateKey(config, "Shutters", &key.key) != 0) return S_OK;
    WriteRegDword(key.key, "dwTotalShutters", m_totalShutters);
    for (long i = 0; i < Within(m_totalShutters, kShutterSlots); ++i) {
        zq::KeyCloser one;
        // A shutter whose sub-key cannot be created is skipped and the remaining ones are still
        // written.
        if (os::RegCreateKey(key.key, std::to_string(i + 1).c_str(), &one.key) != 0) continue;
        WriteRegDword(one.key, "dwShutterInst", m_shutterInst[i]);
    }
    return S_OK;
}

// ---- slits ----

void CSlits::SetDefaults() {
    // Baseline for all positions: six slits, each marked installed and of the default type, with
    // manual positions at zero. LoadSlits then overlays what the registry holds.
    m_totalSlits = 6;
    m_slitInst.fill(1);
    m_manualSpeeds.fill(1000.0);
    m_slitTypes.fill(kDefaultSlitType);
    m_manualPositions.fill(0.0);
    m_slitIniFileName = "zqAllSlits.ini";
}

// Types 10 to 13 are the motorised ones; the rest of 0 to 15 count as manual, including 0,
// "Undefined". So 12 gives false and 15 gives true. A position or type out of range gives false,
// which therefore does not prove that a slit is motorised.
bool CSlits::IsManualSlit(long index) const {
    if (index < 0 || index >= kSlitPositions) return false;
    const long type = m_slitTypes[index];
    return type >= 0 && type <= 15 && !(type >= 10 && type <= 13);
}

const char* CSlits::GetSlitTypeName(long type) {
    return type >= 0 && type <= 15 ? kSlitTypeNames[type] : "Unknown Type";
}

// Cuts an end-of-line comment and the blanks before it: "10.0  ; widest" becomes "10.0". Text
// without a semicolon, or starting with one, is returned unchanged, blanks included.
std::string CSlits::StripIniComment(const std::string& text) {
    const size_t p = text.find(';');
    if (p == std::string::npos || p == 0) return text;
    std::string cut = text.substr(0, p);
    while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t'))
        cut.pop_back();
    return cut;
}

namespace {
// Hands one slit position's catalogue values (its type's section) to `sink`.
void ApplySlitSection(const IniSection& values, long index, const SlitPropertySink& sink) {
    long units = values.GetInt("units", 0);
    // Zero stands for a missing entry as well as a written 0; both mean millimetres.
    if (units == 0) units = zquMillimeters;
    if (sink) sink(zqpSlitBaseUnits, index, CComVariant(static_cast<int32_t>(units)));
    struct Key {
        const char* name;
        double fallback;
        zqHardwareProperty property;
    };
    // The fallbacks apply key by key. A section holding just "max_slit=12.5 ; mm" gives a maximum
    // of 12.5, with 100 steps per unit, a backlash of 0.1 and a minimum of 0. An empty section
    // thus still sends a full set of properties.
    for (const Key& k :
         {Key{"spu", 100.0, zqpSlitStepsPerUnit}, Key{"backlash_steps", 0.1, zqpSlitBackLashAmount},
          Key{"max_slit", 10.0, zqpSlitMaxLimit}, Key{"min_slit", 0.0, zqpSlitMinLimit}}) {
        // A value that is not a number keeps the default, like a missing one.
        double value = k.fallback;
        const std::string text = values.Get(k.name, "not found");
        if (text != "not found") ParseDecimal(CSlits::StripIniComment(text), &value);
        if (sink) sink(k.property, index, CComVariant(value));
    }
}
} // namespace

// Reads the general values first, then for each position its installed flag and type, and sends
// the catalogue values of that type to the sink. Missing entries lead to warnings, not to a
// failure.
HRESULT CSlits::LoadSlits(os::HKEY config, const std::string& catalogueFolder, const SlitPropertySink& sink,
                          const TableWarning& warn) {
    const char* fn = "CSlits::LoadSlits";
    zq::KeyCloser key;
    if (!OpenSub(config, "Slits", &key)) return S_OK;
    long total = 0;
    if (ReadRegDword(key.key, "dwTotalSlits", &total)) {
        m_totalSlits = total;
        if (total > 0)
            SetDefaults();
        else
            Warn(warn, fn, "*** Warning *** %s: totalSlits<=0");
    } else {
        m_totalSlits = 6;
        Warn(warn, fn, "*** Warning *** %s: Registry value for totalSlits not found");
    }
    std::string name;
    // Must come after the count is handled, because SetDefaults resets the file name and would
    // overwrite a stored one.
    if (ReadRegText(key.key, "szAllSlitsIniFileName", &name)) {
        m_slitIniFileName = name;
    } else {
        m_slitIniFileName = "zqAllSlits.ini";
        Warn(warn, fn, "*** Warning *** %s: Registry value for szAllSlitsIniFileName not found");
    }
    const std::string path = CMonoWork::MakeValidFileName(catalogueFolder, m_slitIniFileName, "\\");
    // Lives for this call alone, so a later load sees an edited catalogue. Types 2, 2, 2, 14, 14,
    // 2 cost two reads of the file instead of six.
    std::map<long, IniSection> sections;
    for (long i = 0; i < kSlitPositions; ++i) {
        zq::KeyCloser one;
        OpenSub(key.key, std::to_string(i + 1), &one);
        // A missing flag keeps the present value and just warns, whereas a missing type below is
        // replaced by the default type.
        if (!one.key || !ReadRegDword(one.key, kSlitNames[i].inst, &m_slitInst[i]))
            Warn(warn, fn, "*** Warning *** %s: Slit_%i Install_%i not found");
        if (!one.key || !ReadRegDword(one.key, kSlitNames[i].type, &m_slitTypes[i])) {
            m_slitTypes[i] = kDefaultSlitType;
            Warn(warn, fn, "*** Warning *** %s: Slit_%i Type not found");
        }
        // Positions of the same type share its section: each section is read once.
        auto section = sections.find(m_slitTypes[i]);
        if (section == sections.end())
            section =
                sections.emplace(m_slitTypes[i], ReadIniSection(path, std::to_string(m_slitTypes[i]))).first;
        ApplySlitSection(section->second, i, sink);
    }
    return S_OK;
}

// Sends the values of a given type for one position without touching m_slitTypes, so the caller
// must keep the stored type in step.
HRESULT CSlits::LoadSlitIniFile(long type, long index, const std::string& path,
                                const SlitPropertySink& sink) {
    ApplySlitSection(ReadIniSection(path, std::to_string(type)), index, sink); // read once
    return S_OK;
}

HRESULT CSlits::SaveSlits(os::HKEY config, const TableWarning&) {
    zq::KeyCloser key;
    if (!config || os::RegCreateKey(config, "Slits", &key.key) != 0) return S_OK;
    WriteRegDword(key.key, "dwTotalSlits", m_totalSlits);
    // Writes positions up to the bounded slit count, while LoadSlits reads all kSlitPositions.
    // Sub-keys beyond the count are left as they were.
    for (long i = 0; i < Within(m_totalSlits, kSlitPositions); ++i) {
        zq::KeyCloser one;
        if (os::RegCreateKey(key.key, std::to_string(i + 1).c_str(), &one.key) != 0) continue;
        WriteRegDword(one.key, kSlitNames[i].inst, m_slitInst[i]);
        WriteRegDword(one.key, kSlitNames[i].type, m_slitTypes[i]);
    }
    return S_OK;
}

} // namespace zqmono
