// The monochromator's registry configuration: the grating table and the laser line, loaded from
// registry states and saved back.
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "qor/os/registry.h"
#include "support.h"
#include "zq/component_helpers.h"

namespace {
using namespace monotest;
namespace os = qor::os;

// The trailing backslash lets a device id be appended directly: "MONO_FULL" gives the device key
// below Monos. Code that needs the Monos key itself, as the catalogue tests do, has to spell the
// path out without it.
const char* const kKey = "SOFTWARE\\Vantrel\\Components\\Monos\\";

// One registry value as a test plants it and later expects it back. The data is held as raw bytes,
// so a comparison covers the exact stored form and not just its meaning.
struct Value {
    std::string path; // below the device key
    std::string name;
    os::DWORD type;
    std::vector<unsigned char> data;
};

// The bytes are the characters alone, with no terminating null: "7" is stored as the one byte '7'.
// The comparisons after a save therefore also require that no terminator is added.
Value Sz(std::string path, std::string name, const std::string& text) {
    return {std::move(path), std::move(name), os::REG_SZ,
            std::vector<unsigned char>(text.begin(), text.end())};
}
// Copies the number in the machine's own byte order, so on a little-endian machine 6 becomes {6,
// 0, 0, 0}, the form the raw comparisons further down are written in. A negative number keeps its
// bit pattern.
Value Dw(std::string path, std::string name, int32_t v) {
    std::vector<unsigned char> d(4);
    std::memcpy(d.data(), &v, 4);
    return {std::move(path), std::move(name), os::REG_DWORD, d};
}

// Creates the keys it needs and sets the named values, leaving other values of the device as they
// were; the save tests rely on this when they overwrite part of a state. The ASSERT macros need a
// void function, and a failing one leaves this helper, not the test that called it.
void Write(const std::string& id, const std::vector<Value>& values) {
    zq::KeyCloser root;
    ASSERT_EQ(os::RegCreateKey(os::HKEY_LOCAL_MACHINE, (kKey + id).c_str(), &root.key), 0);
    for (const auto& v : values) {
        zq::KeyCloser k;
        ASSERT_EQ(os::RegCreateKey(root.key, v.path.c_str(), &k.key), 0);
        ASSERT_EQ(os::RegSetValueEx(k.key, v.name.c_str(), 0, v.type, v.data.data(),
                                    static_cast<os::DWORD>(v.data.size())),
                  0);
    }
}

// The raw bytes of one value ("" path: the device key), empty when missing.
std::vector<unsigned char> Raw(const std::string& id, const std::string& path, const char* name) {
    zq::KeyCloser k;
    // The separator is added just for a non-empty path; otherwise the device key's name would end
    // in a backslash.
    const std::string full = kKey + id + (path.empty() ? "" : "\\" + path);
    // A key that cannot be opened gives the same empty result as a missing value, so callers can
    // check for "not written" without knowing whether the key exists.
    if (os::RegOpenKey(os::HKEY_LOCAL_MACHINE, full.c_str(), &k.key) != 0) return {};
    std::vector<unsigned char> buf(1024);
    // size goes in as the capacity and comes back as the number of bytes stored, which is why the
    // buffer is cut to it afterwards. A value above 1024 bytes fails the query and reads as empty.
    os::DWORD size = static_cast<os::DWORD>(buf.size()), type = 0;
    if (os::RegQueryValueEx(k.key, name, nullptr, &type, buf.data(), &size) != 0) return {};
    buf.resize(size);
    return buf;
}

// The order matters to the callers: one erases index 7, the blaze of grating 2, and several
// replace or drop the last entry, the laser line. Append or reorder here only together with them.
// The offset "7;x" carries a comment after its number, which loading has to ignore.
std::vector<Value> FullGratings() {
    return {Dw("Config\\Gratings", "dwTurretInst", 1),
            Dw("Config\\Gratings", "dwUseSoftwareOffsets", 0),
            Sz("Config\\Gratings\\1", "szDensity", "1200.5"),
            Sz("Config\\Gratings\\1", "szBlaze", "500nm"),
            Sz("Config\\Gratings\\1", "szDescription", "Fine"),
            Sz("Config\\Gratings\\1", "szSoftwareStepOffset", "-12"),
            Sz("Config\\Gratings\\2", "szDensity", "600"),
            Sz("Config\\Gratings\\2", "szBlaze", "1um"),
            Sz("Config\\Gratings\\2", "szDescription", "Coarse"),
            Sz("Config\\Gratings\\2", "szSoftwareStepOffset", "7;x"),
            Sz("", "szLaserLine", "632.8")};
}

// Each case has its own device id, so no state leaks into the next. Whatever is missing or
// unreadable falls back by itself without failing the load: density to 1000, blaze to "Unknown",
// offset to 0, laser line to kUnknown. In MONO_BIG both densities are 1000, the first because
// "abc" is no number, the second because nothing is stored.
TEST(MonoConfig, GratingTablesFromRegistryStates) {
    UseSandbox();
    struct Case {
        const char* id;
        std::vector<Value> values;
        double d1, d2;
        const char* blaze2;
        long offset1, offset2;
        long turret;
        double laser;
    };
    std::vector<Value> noBlaze = FullGratings();
    noBlaze.erase(noBlaze.begin() + 7); // grating 2 without its blaze
    noBlaze.pop_back();                 // no laser line
    const std::string big(300, 'x');    // a text longer than the read buffer counts as missing
    const std::vector<Case> cases = {
        {"MONO_FULL", FullGratings(), 1200.5, 600, "1um", -12, 7, 1, 632.8},
        {"MONO_GAPS", noBlaze, 1200.5, 600, "Unknown", -12, 7, 1, zqmono::kUnknown},
        {"MONO_BIG",
         {Dw("Config\\Gratings", "dwTurretInst", 0), Sz("Config\\Gratings\\2", "szBlaze", big),
          Sz("Config\\Gratings\\1", "szDensity", "abc")},
         1000,
         1000,
         "Unknown",
         0,
         0,
         0,
         zqmono::kUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Write(c.id, c.values);
        TestWork work;
        // None of these states stores a number of gratings, so it is set by hand before Load. The
        // whole-key test further down gets the same 2 from the dwTurretPositions overload.
        work.Gratings().m_totalGratings = 2;
        work.SetUniqueId(qor::com::Utf8ToUtf16(c.id));
        ASSERT_EQ(HrOf([&] { return work.Load(); }), S_OK);
        const auto& g = work.Gratings();
        EXPECT_EQ(g.m_densities[0], c.d1);
        EXPECT_EQ(g.m_densities[1], c.d2);
        EXPECT_EQ(g.m_blazes[1], c.blaze2);
        EXPECT_EQ(g.m_swStepOffsets[0], c.offset1);
        EXPECT_EQ(g.m_swStepOffsets[1], c.offset2);
        EXPECT_EQ(g.m_turretInst, c.turret);
        EXPECT_EQ(work.LaserLine(), c.laser);
    }
}

// Load, spoil the registry, then save: the order is the point of the test. If the texts were
// spoiled before Load, the object would pick up the spoiled ones; if they were left alone, a Save
// that writes nothing would pass as well.
TEST(MonoConfig, SavingWhatWasLoadedRewritesTheValuesByteForByte) {
    UseSandbox();
    std::vector<Value> values = FullGratings();
    values.back() = Sz("", "szLaserLine", "632.8");
    Write("MONO_ROUND", values);
    {
        TestWork work;
        work.Gratings().m_totalGratings = 2;
        work.SetUniqueId(u"MONO_ROUND");
        ASSERT_EQ(HrOf([&] { return work.Load(); }), S_OK);
        // Wipe the stored texts so that only the save can bring them back.
        Write("MONO_ROUND", {Sz("Config\\Gratings\\1", "szDensity", "0"),
                             Sz("Config\\Gratings\\2", "szBlaze", ""), Sz("", "szLaserLine", "1")});
        ASSERT_EQ(HrOf([&] { return work.Save(); }), S_OK);
    }
    for (const auto& v : values) {
        SCOPED_TRACE(v.path + "\\" + v.name);
        if (v.name == "szSoftwareStepOffset") continue; // a comment after the number is not kept
        EXPECT_EQ(Raw("MONO_ROUND", v.path, v.name.c_str()), v.data);
    }
    // The offset was read from "7;x" as the number 7, and the save writes that number alone, so
    // one byte is left of the three.
    EXPECT_EQ(Raw("MONO_ROUND", "Config\\Gratings\\2", "szSoftwareStepOffset"),
              (std::vector<unsigned char>{'7'}));
}

// With no laser line stored, the object holds its unknown marker. Writing that marker out would
// make the next load take it for a real wavelength, so the save has to leave the value out.
TEST(MonoConfig, AnUnsetLaserLineIsNotWritten) {
    UseSandbox();
    Write("MONO_NOLASER", {Dw("Config\\Gratings", "dwTurretInst", 1)});
    TestWork work;
    work.SetUniqueId(u"MONO_NOLASER");
    ASSERT_EQ(HrOf([&] { return work.Load(); }), S_OK);
    ASSERT_EQ(HrOf([&] { return work.Save(); }), S_OK);
    EXPECT_TRUE(Raw("MONO_NOLASER", "", "szLaserLine").empty());
}

} // namespace

namespace {
using namespace monotest;

// No Save is called here, so the stored bytes show what Load does on its own. With no state key it
// creates the value as "0" and reports 0.0. An existing "500.00" is read as 500.0 and keeps its
// exact text, not shortened to "500".
TEST(MonoState, TheStateKeyIsMadeWithZeroAndReadBack) {
    UseSandbox();
    struct Case {
        const char* id;
        std::vector<Value> values;
        double last;
        std::vector<unsigned char> stored;
    };
    const std::vector<Case> cases = {
        {"MONO_STATE_NEW", {Dw("Config\\Gratings", "dwTurretInst", 1)}, 0.0, {'0'}},
        {"MONO_STATE_OLD",
         {Sz("Config\\State", "szLastValue", "500.00")},
         500.0,
         {'5', '0', '0', '.', '0', '0'}},
        {"MONO_STATE_EMPTY", {Sz("Config\\State", "szLastValue", "")}, 0.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Write(c.id, c.values);
        TestWork work;
        work.SetUniqueId(qor::com::Utf8ToUtf16(c.id));
        ASSERT_EQ(HrOf([&] { return work.Load(); }), S_OK);
        EXPECT_EQ(work.LastValue(), c.last);
        EXPECT_EQ(Raw(c.id, "Config\\State", "szLastValue"), c.stored);
    }
}

TEST(MonoState, TheStartUpPromptCalibratesOnlyOnOk) {
    UseSandbox();
    // The three cases share this one device, so their order counts. The first two must leave
    // 510.25 in place, since the OK case expects to be shown it; that case runs last because it
    // replaces the value with 512.00.
    Write("MONO_PROMPT", {Sz("Config\\State", "szLastValue", "510.25")});
    struct Case {
        const char* name;
        bool install, ok;
        size_t calibrations;
    };
    for (const Case c : {Case{"no hook: Cancel", false, false, 0}, Case{"Cancel", true, false, 0},
                         Case{"OK", true, true, 1}}) {
        SCOPED_TRACE(c.name);
        // The recorders are declared ahead of work, so they are destroyed after it and the
        // pointers handed to it stay valid for its whole life.
        RecordingController controller;
        RecordingLogger logger;
        RecordingConverter converter;
        TestWork work;
        work.SetUniqueId(u"MONO_PROMPT");
        ASSERT_EQ(HrOf([&] { return work.Load(); }), S_OK);
        work.Attach(&controller, &logger);
        work.UseConverter(&converter);
        // The drive reads back where it was calibrated to.
        controller.answer = [](long cmd, IZQParameterList*, IZQParameterList* out) {
            if (cmd == zq_std_mono_read_position)
                out->AddParameter(CComVariant(512.0), zq_pid_mono_abs_position);
            return S_OK;
        };
        double shown = 0;
        // Without a hook the prompt has nobody to ask and must behave as if Cancel had been
        // chosen: no calibration, and the stored value unchanged.
        if (c.install)
            zqmono::SetPositionPrompt([&](const std::string&, double first, double* entered) {
                // The value passed in is the one the prompt offers first, which has to be the last
                // position read from the registry.
                shown = first;
                *entered = 512.0;
                // 512.0 has been entered by now whatever is returned, so the Cancel case also
                // proves that a rejected entry is ignored.
                return c.ok;
            });
        work.PromptForPosition();
        // The hook is set through a free function, outside work, and its lambda refers to locals
        // of this pass. It has to go before they do, and before other tests prompt.
        zqmono::SetPositionPrompt(nullptr);
        auto calibrations = controller.CommandsOf(zq_std_mono_calibrate);
        // An ASSERT and not an EXPECT, because calibrations[0] is read below and must exist by
        // then.
        ASSERT_EQ(calibrations.size(), c.calibrations);
        if (c.install) {
            EXPECT_EQ(shown, 510.25);
        }
        if (c.calibrations) {
            // The entered position travels in the calibrate command, and the position read back
            // afterwards is also 512. It is stored with two decimals, hence the six characters
            // "512.00" below.
            EXPECT_EQ(calibrations[0].in[zq_pid_mono_abs_position].dblVal, 512.0);
            EXPECT_EQ(calibrations[0].in[zq_pid_parameter_value].lVal, 1);
            // The confirmed position is remembered.
            EXPECT_EQ(Raw("MONO_PROMPT", "Config\\State", "szLastValue"),
                      (std::vector<unsigned char>{'5', '1', '2', '.', '0', '0'}));
        } else {
            EXPECT_EQ(Raw("MONO_PROMPT", "Config\\State", "szLastValue"),
                      (std::vector<unsigned char>{'5', '1', '0', '.', '2', '5'}));
        }
    }
}

} // namespace

namespace {
using namespace monotest;

// Every value of a device key below `path` ("" the device key), with its type, in name order.
std::map<std::string, std::pair<os::DWORD, std::vector<unsigned char>>> Values(const std::string& id,
                                                                               const std::string& path) {
    // A key that cannot be opened returns an empty map, just like a key without values. Callers
    // that must tell the two apart open the key themselves, as the overload test does.
    std::map<std::string, std::pair<os::DWORD, std::vector<unsigned char>>> all;
    zq::KeyCloser k;
    const std::string full = kKey + id + (path.empty() ? "" : "\\" + path);
    if (os::RegOpenKey(os::HKEY_LOCAL_MACHINE, full.c_str(), &k.key) != 0) return all;
    for (os::DWORD i = 0;; ++i) {
        char name[256];
        // Both sizes are in and out parameters: each call replaces them with the actual lengths,
        // so they must be set afresh for every value or the next longer one would not fit.
        os::DWORD length = sizeof name, type = 0, size = 1024;
        std::vector<unsigned char> data(size);
        // The loop ends on the first nonzero result. That is normally the end of the list, but a
        // value of more than 1024 bytes would end it too and hide the ones after it, so test data
        // has to stay below that.
        if (os::RegEnumValue(k.key, i, name, &length, nullptr, &type, data.data(), &size) != 0) break;
        data.resize(size);
        // The returned length does not count the terminator, so the name is built from exactly
        // that many characters.
        all[std::string(name, length)] = {type, data};
    }
    return all;
}

const std::string kSlits = "Config\\Slits";

// A state with every table filled. The slit values differ by position so that a mix-up shows: i =
// 0 gives key Slits\1 with install 0 and type 10, i = 5 gives Slits\6 with install 1 and type 15.
std::vector<Value> FullDevice() {
    std::vector<Value> v = FullGratings();
    // This has to come before the first push_back, while the laser line is still the last entry.
    v.back() = Sz("", "szLaserLine", "532.1");
    const char* inst[] = {"dwSlitFrontEntrInst", "dwSlitSideEntrInst",      "dwSlitFrontExitInst",
                          "dwSlitSideExitInst",  "dwSlitIntermediate1Inst", "dwSlitIntermediate2Inst"};
    const char* type[] = {"dwSlitFrontEntrType", "dwSlitSideEntrType",      "dwSlitFrontExitType",
                          "dwSlitSideExitType",  "dwSlitIntermediate1Type", "dwSlitIntermediate2Type"};
    v.push_back(Dw(kSlits, "dwTotalSlits", 6));
    for (int i = 0; i < 6; ++i) {
        v.push_back(Dw(kSlits + "\\" + std::to_string(i + 1), inst[i], i % 2));
        v.push_back(Dw(kSlits + "\\" + std::to_string(i + 1), type[i], 10 + i));
    }
    v.push_back(Dw("Config\\Mirrors", "dwTotalMirrors", 2));
    v.push_back(Dw("Config\\Mirrors", "dwMirrorEntrInst", 1));
    v.push_back(Dw("Config\\Mirrors", "dwMirrorExitInst", 0));
    v.push_back(Dw("Config\\Shutters", "dwTotalShutters", 2));
    v.push_back(Dw("Config\\Shutters\\1", "dwShutterInst", 0));
    v.push_back(Dw("Config\\Shutters\\2", "dwShutterInst", 1));
    v.push_back(Dw("DefaultOverloads", "dwTurretPositions", 2));
    // The overloads mix the two storage forms on purpose: dwMaxLimit is a DWORD while dwMinLimit,
    // despite its prefix, is text. A save has to return each in the form it was found in.
    v.push_back(Dw("DefaultOverloads", "dwMaxLimit", 1500));
    v.push_back(Sz("DefaultOverloads", "dwMinLimit", "100"));
    v.push_back(Sz("DefaultOverloads", "szLinearDispersion", "2.5"));
    v.push_back(Sz("DefaultOverloads", "szOutputEbertAngle", "30"));
    v.push_back(Sz("Units", "szZQWavelengthUnitsDefault", "cm-1"));
    v.push_back(Sz("Units", "szZQSlitUnitsDefault", "Microns"));
    return v;
}

TEST(MonoConfig, SavingWhatWasLoadedRewritesTheWholeKeyByteForByte) {
    UseSandbox();
    // Held for the whole test, load and save alike: texts such as "2.5" and "532.1" must still be
    // read correctly and written back with a decimal point.
    CommaLocale comma;
    const std::vector<Value> values = FullDevice();
    Write("MONO_WHOLE", values);
    // The expected state is read from the registry before the object touches it, one map per key.
    // Paths that occur several times in the list just read the same key again. The call inside
    // decltype is not executed; it merely names the type.
    std::map<std::string, decltype(Values("", ""))> before;
    for (const auto& v : values)
        before[v.path] = Values("MONO_WHOLE", v.path);
    {
        TestWork work;
        work.SetUniqueId(u"MONO_WHOLE");
        ASSERT_EQ(HrOf([&] { return work.Load(); }), S_OK);
        EXPECT_EQ(work.Gratings().m_totalGratings, 2); // the overload of the turret
        zqUnits units = zquUndefined;
        CComVariant name;
        work.GetDefaultUnits(zqutWavelength, &units, &name);
        EXPECT_EQ(units, zquWavenumbers);
        work.GetDefaultUnits(zqutSlitWidth, &units, &name);
        EXPECT_EQ(units, zquMicrons);
        // Overwrite every stored value so that only the save can bring it back.
        std::vector<Value> wiped;
        // Every value keeps its type and gets other contents, 99 or "wiped". This must follow
        // Load, or the object would read the wiped state.
        for (const auto& v : values)
            wiped.push_back(v.type == os::REG_DWORD ? Dw(v.path, v.name, 99) : Sz(v.path, v.name, "wiped"));
        // A value the object has not loaded. The full comparison of DefaultOverloads below fails
        // if it survives, so the save has to clear that key and not just rewrite the known names.
        wiped.push_back(Dw("DefaultOverloads", "dwStray", 1));
        Write("MONO_WHOLE", wiped);
        ASSERT_EQ(HrOf([&] { return work.Save(); }), S_OK);
    }
    for (const auto& [path, stored] : before) {
        SCOPED_TRACE(path);
        auto after = Values("MONO_WHOLE", path);
        if (path.empty() || path == "Config\\Gratings\\2") {
            // The device key also holds the base's values; the offset's comment is not kept.
            for (const auto& [name, value] : stored) {
                SCOPED_TRACE(name);
                if (name == "szSoftwareStepOffset") continue;
                // If the name is gone, operator[] adds an entry with type 0 and no data, which
                // matches neither a text nor a DWORD, so a lost value fails here too.
                EXPECT_EQ(after[name], value);
            }
            continue;
        }
        // Compares whole maps: names, types and bytes. A value too many fails as surely as one
        // missing.
        EXPECT_EQ(after, stored);
    }
}

// Load takes a limit from the catalogue and lets an overload replace it, whether stored as DWORD
// or text. With no overload the included angle is 10 + 12.5 = 22.5; with the text "30" it is 30
// itself, not a sum. The unreadable "lots" is dropped: 1500 stays in force and nothing is saved
// for it.
TEST(MonoConfig, OverloadsAsDwordsAndTextsWinOverTheCatalogue) {
    UseSandbox();
    // The catalogue of the tests, model 1 (Ebert angles 10 + 12.5, maximum 1500).
    zq::KeyCloser monos;
    ASSERT_EQ(os::RegCreateKey(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos", &monos.key),
              0);
    const std::string folder = FixtureFolder();
    // The folder of the catalogue belongs to the Monos key above the devices, so it applies to all
    // cases and has to be set before the first Load.
    os::RegSetValueEx(monos.key, "szDBFilePath", 0, os::REG_SZ,
                      reinterpret_cast<const os::BYTE*>(folder.data()),
                      static_cast<os::DWORD>(folder.size()));
    struct Case {
        const char* id;
        std::vector<Value> overloads;
        double maximum, included;
        bool autoCal;
    };
    const std::vector<Case> cases = {
        {"MONO_OV_NONE", {}, 1500, 22.5, true},
        {"MONO_OV_DWORD", {Dw("DefaultOverloads", "dwMaxLimit", 1400)}, 1400, 22.5, true},
        {"MONO_OV_TEXT",
         {Sz("DefaultOverloads", "dwMaxLimit", "1400"), Sz("DefaultOverloads", "szOutputEbertAngle", "30")},
         1400,
         30,
         true},
        {"MONO_OV_AUTOCAL", {Dw("DefaultOverloads", "dwAutoCal", 0)}, 1500, 22.5, false},
        {"MONO_OV_BAD", {Sz("DefaultOverloads", "dwMaxLimit", "lots")}, 1500, 22.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<Value> values = c.overloads;
        // Selects model 1 of the catalogue. It goes into the device key, not among the overloads,
        // so it does not count in the size check after the save.
        values.push_back(Dw("", "dwDBId", 1));
        Write(c.id, values);
        RecordingConverter converter;
        TestWork work;
        work.UseConverter(&converter);
        work.SetUniqueId(qor::com::Utf8ToUtf16(c.id));
        BoxRecorder boxes;
        ASSERT_EQ(HrOf([&] { return work.Load(); }), S_OK);
        // The streamed text is evaluated just when the check fails, that is when there is at least
        // one box, so the index is valid.
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
        ASSERT_FALSE(converter.Of(zqpMonoMaxLimit).empty());
        // The converter may be told a limit more than once during a load; what counts is the last
        // value it received.
        EXPECT_EQ(converter.Of(zqpMonoMaxLimit).back(), c.maximum);
        EXPECT_EQ(converter.Of(zqpMonoIncludedAngle).back(), c.included);
        EXPECT_EQ(work.AutoCalibration(), c.autoCal);
        // Saved back as they came; no overloads, no key.
        ASSERT_EQ(HrOf([&] { return work.Save(); }), S_OK);
        const auto stored = Values(c.id, "DefaultOverloads");
        // MONO_OV_BAD started with one overload, but since it could not be read there is none to
        // save. The comparison goes through std::string because comparing two char pointers would
        // compare addresses.
        EXPECT_EQ(stored.size(), c.id == std::string("MONO_OV_BAD") ? 0u : c.overloads.size());
        zq::KeyCloser key;
        const bool exists =
            os::RegOpenKey(os::HKEY_LOCAL_MACHINE, (kKey + std::string(c.id) + "\\DefaultOverloads").c_str(),
                           &key.key) == 0;
        // For MONO_OV_BAD the key existed before the load, so the save must delete it and not
        // merely leave it empty.
        EXPECT_EQ(exists, !stored.empty());
    }
    // The setting is shared by all devices, so it is taken back; later tests that expect no
    // catalogue would otherwise load with this one.
    os::RegDeleteValue(monos.key, "szDBFilePath");
}

// Three outcomes to keep apart. No Units key: E_FAIL, and both units stay as they were. A key
// without the names: nanometers and millimeters, with a log line for each. An unknown unit text:
// the wavelength unit stays as it was without a line, while the missing slit unit still falls back
// and logs one. The dwX values serve to create a key.
TEST(MonoConfig, WorkingUnitsFromTheUnitsKey) {
    UseSandbox();
    struct Case {
        const char* id;
        std::vector<Value> values;
        HRESULT hr;
        zqUnits wavelength, slit;
        size_t lines;
    };
    const std::vector<Case> cases = {
        {"MONO_UNITS_NONE", {Dw("Config", "dwX", 0)}, E_FAIL, zquWavenumbers, zquMicrons, 0},
        {"MONO_UNITS_EMPTY", {Dw("Units", "dwX", 0)}, S_OK, zquNanometers, zquMillimeters, 2},
        {"MONO_UNITS_UNKNOWN",
         {Sz("Units", "szZQWavelengthUnitsDefault", "Parsecs")},
         S_OK,
         zquWavenumbers,
         zquMillimeters,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Write(c.id, c.values);
        RecordingLogger logger;
        TestWork work;
        work.Attach(nullptr, &logger);
        work.SetUniqueId(qor::com::Utf8ToUtf16(c.id));
        // The units set beforehand differ from the fallbacks, nanometers and millimeters, so a
        // unit that was kept can be told from one that was defaulted.
        work.SetDefaultUnits(zqutWavelength, zquWavenumbers);
        work.SetDefaultUnits(zqutSlitWidth, zquMicrons);
        EXPECT_EQ(work.LoadDefaultWorkingUnits(), c.hr);
        zqUnits units = zquUndefined;
        CComVariant name;
        work.GetDefaultUnits(zqutWavelength, &units, &name);
        EXPECT_EQ(units, c.wavelength);
        work.GetDefaultUnits(zqutSlitWidth, &units, &name);
        EXPECT_EQ(units, c.slit);
        EXPECT_EQ(logger.With("No wavelength default units").size() +
                      logger.With("No slit width default").size(),
                  c.lines);
    }
}

// ---- the accessory tables ----

struct Tables {
    long totalSlits;
    // The first and the last of the six slit positions, so both ends of the table are checked.
    long type0, type5;
    long mirrors, exitMirror;
    long shutters, frontShutter;
    // Texts that must each turn up in the log. An empty list checks nothing; it does not demand a
    // silent log.
    std::vector<std::string> warnings;
};

TEST(MonoConfig, AccessoryTablesFromRegistryStates) {
    UseSandbox();
    const std::string big(300, 'x');
    struct Case {
        const char* id;
        std::vector<Value> values;
        Tables expected;
    };
    // Slit counts of 4 and 9 both load as 6, while 0 stays 0; mirror and shutter counts are kept
    // as read, even 5 and 7. The slots are read regardless of the slit count: type 16 at position
    // 6 arrives with a count of 4, and type 3 at position 1 with a count of 0. A position without
    // a stored type gets 12.
    const std::vector<Case> cases = {
        {"MONO_ACC_FOUR",
         {Dw(kSlits, "dwTotalSlits", 4), Dw(kSlits + "\\1", "dwSlitFrontEntrType", 2),
          Dw(kSlits + "\\6", "dwSlitIntermediate2Type", 16), Dw("Config\\Mirrors", "dwTotalMirrors", 1),
          Dw("Config\\Mirrors", "dwMirrorEntrInst", 0), Dw("Config\\Shutters", "dwTotalShutters", 2),
          Dw("Config\\Shutters\\1", "dwShutterInst", 0)},
         {6, 2, 16, 1, 1, 2, 0, {}}},
        {"MONO_ACC_ZERO",
         {Dw(kSlits, "dwTotalSlits", 0), Dw(kSlits + "\\1", "dwSlitFrontEntrType", 3),
          Dw("Config\\Mirrors", "dwTotalMirrors", 0), Dw("Config\\Shutters", "dwTotalShutters", 0)},
         {0, 3, 12, 0, 1, 0, 1, {"totalSlits<=0", "m_totalMirrors<=0", "totalShutters<=0"}}},
        {"MONO_ACC_EMPTY",
         {Dw("Config\\Slits\\1", "dwX", 0), Dw("Config\\Mirrors", "dwX", 0),
          Dw("Config\\Shutters\\1", "dwX", 0)},
         {6,
          12,
          12,
          2,
          1,
          2,
          1,
          {"Registry value for totalSlits not found", "Registry value for totalMirrors not found",
           "Mirror_%i not found", "Registry value for totalShutters not found",
           "Shutter install not found"}}},
        {"MONO_ACC_MANY",
         {Dw(kSlits, "dwTotalSlits", 9), Dw("Config\\Mirrors", "dwTotalMirrors", 5),
          Dw("Config\\Shutters", "dwTotalShutters", 7), Sz(kSlits, "szAllSlitsIniFileName", big)},
         {6, 12, 12, 5, 1, 7, 1, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Write(c.id, c.values);
        RecordingLogger logger;
        TestWork work;
        work.Attach(nullptr, &logger);
        // No case stores an install value for the exit mirror, so each expects this 1 to come
        // through Load untouched.
        work.Mirrors().m_mirrorInst[1] = 1;
        work.SetUniqueId(qor::com::Utf8ToUtf16(c.id));
        ASSERT_EQ(HrOf([&] { return work.Load(); }), S_OK);
        const Tables& e = c.expected;
        EXPECT_EQ(work.Slits().m_totalSlits, e.totalSlits);
        EXPECT_EQ(work.Slits().m_slitTypes[0], e.type0);
        EXPECT_EQ(work.Slits().m_slitTypes[5], e.type5);
        EXPECT_EQ(work.Mirrors().m_totalMirrors, e.mirrors);
        EXPECT_EQ(work.Mirrors().m_mirrorInst[1], e.exitMirror);
        EXPECT_EQ(work.Shutters().m_totalShutters, e.shutters);
        EXPECT_EQ(work.Shutters().m_shutterInst[0], e.frontShutter);
        for (const auto& w : e.warnings) {
            SCOPED_TRACE(w);
            const auto lines = logger.With(w);
            ASSERT_FALSE(lines.empty());
            // rfind with start position 0 can match nowhere but at the beginning, so a result of 0
            // means the line starts with the device's name.
            EXPECT_EQ(lines[0].format.rfind("A Mono", 0), 0u) << lines[0].format; // the device's name first
        }
        if (std::string(c.id) == "MONO_ACC_MANY") {
            // A file name longer than the read buffer counts as missing.
            EXPECT_EQ(work.Slits().m_slitIniFileName, "zqAllSlits.ini");
            EXPECT_EQ(logger.With("szAllSlitsIniFileName not found").size(), 1u);
        }
        if (std::string(c.id) == "MONO_ACC_EMPTY") {
            // The recorder keeps the unformatted text, so the %i is still in it and both mirrors
            // log the same line, hence two matches.
            EXPECT_EQ(logger.With("Mirror_%i not found").size(), 2u);
            EXPECT_EQ(work.Slits().m_slitIniFileName, "zqAllSlits.ini");
        }
        // The save belongs to the checks after the loop, which read what each device's key holds
        // once it has been written back.
        ASSERT_EQ(HrOf([&] { return work.Save(); }), S_OK);
    }
    // Four slits stored: all six written back.
    EXPECT_EQ(Raw("MONO_ACC_FOUR", kSlits, "dwTotalSlits"), (std::vector<unsigned char>{6, 0, 0, 0}));
    // Nothing was stored for this position; the 12 is the default type taken at load and written
    // out with the rest.
    EXPECT_EQ(Raw("MONO_ACC_FOUR", kSlits + "\\5", "dwSlitIntermediate1Type"),
              (std::vector<unsigned char>{12, 0, 0, 0}));
    // One mirror: only the entrance mirror written.
    EXPECT_TRUE(Raw("MONO_ACC_FOUR", "Config\\Mirrors", "dwMirrorExitInst").empty());
    // A count of 0: no position written; counts above the slots stay as read, the slots as they are.
    EXPECT_TRUE(Raw("MONO_ACC_ZERO", kSlits + "\\2", "dwSlitSideEntrType").empty());
    EXPECT_EQ(Raw("MONO_ACC_MANY", "Config\\Mirrors", "dwTotalMirrors"),
              (std::vector<unsigned char>{5, 0, 0, 0}));
    // Checks just that a DWORD was written for the sixth position, whatever its value: a stored
    // count of 9 still saves all six.
    EXPECT_TRUE(Raw("MONO_ACC_MANY", kSlits + "\\6", "dwSlitIntermediate2Inst").size() == 4);
}

// Type 0 has a name and counts as manual, whereas numbers outside the named types, such as 16 and
// -1, give "Unknown Type" and count as not manual. Stripping a comment also removes the blank
// before the semicolon, but a text that starts with the semicolon is left whole.
TEST(MonoConfig, SlitTypesAndComments) {
    using zqmono::CSlits;
    for (auto [type, name, manual] :
         {std::tuple{0L, "Undefined", true}, std::tuple{2L, "Slit_7302N", true},
          std::tuple{10L, "Slit_RP4AUTO", false}, std::tuple{13L, "Slit_RP4DFAUTO", false},
          std::tuple{15L, "Slit_2mm_Manual", true}, std::tuple{16L, "Unknown Type", false},
          std::tuple{-1L, "Unknown Type", false}}) {
        SCOPED_TRACE(type);
        EXPECT_STREQ(CSlits::GetSlitTypeName(type), name);
        CSlits slits;
        slits.m_slitTypes[3] = type;
        EXPECT_EQ(slits.IsManualSlit(3), manual);
    }
    for (auto [text, stripped] :
         {std::pair{"100;x", "100"}, std::pair{"7;x", "7"}, std::pair{"100 ;x", "100"}, std::pair{";x", ";x"},
          std::pair{"7.5", "7.5"}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CSlits::StripIniComment(text), stripped);
    }
}

TEST(MonoConfig, SlitCatalogueValuesReachTheConverterPerPosition) {
    UseSandbox();
    // The catalogue holds fractions such as 25.5 and 7.5, which have to arrive unharmed with this
    // in force.
    CommaLocale comma;
    zq::KeyCloser monos;
    ASSERT_EQ(os::RegCreateKey(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos", &monos.key),
              0);
    const std::string folder = FixtureFolder();
    os::RegSetValueEx(monos.key, "szDBFilePath", 0, os::REG_SZ,
                      reinterpret_cast<const os::BYTE*>(folder.data()),
                      static_cast<os::DWORD>(folder.size()));
    // Position 0 type 12 (commented values), 1 type 10, 2 type 2 (most keys missing), 3 type 7 (no section).
    Write("MONO_SLITCAT",
          {Dw(kSlits, "dwTotalSlits", 6), Dw(kSlits + "\\2", "dwSlitSideEntrType", 10),
           Dw(kSlits + "\\3", "dwSlitFrontExitType", 2), Dw(kSlits + "\\4", "dwSlitSideExitType", 7)});
    RecordingConverter converter;
    TestWork work;
    work.UseConverter(&converter);
    work.SetUniqueId(u"MONO_SLITCAT");
    BoxRecorder boxes;
    ASSERT_EQ(HrOf([&] { return work.Load(); }), S_OK);
    struct Row {
        // Counted from 0, while the registry keys count from 1: the type stored under Slits\2
        // belongs to row 1. Row 0 has no stored type and so takes the default, 12.
        long slit;
        double units, spu, backlash, maximum, minimum;
    };
    // Row 3 has no catalogue section and so shows the pure fallbacks: unit 1, 100 steps per unit,
    // backlash 0.1, range 0 to 10. Row 2 differs from it just in the 0.5 steps per unit, which
    // shows that each missing key falls back on its own and does not discard the keys that are
    // there.
    for (const Row& r : {Row{0, 1, 100, 7, 7.5, 0}, Row{1, 2, 25.5, 0.1, 2000, 0}, Row{2, 1, 0.5, 0.1, 10, 0},
                         Row{3, 1, 100, 0.1, 10, 0}}) {
        SCOPED_TRACE(r.slit);
        auto at = [&](zqHardwareProperty p) { return converter.slits.at({p, r.slit}); };
        EXPECT_EQ(at(zqpSlitBaseUnits), r.units);
        EXPECT_EQ(at(zqpSlitStepsPerUnit), r.spu);
        EXPECT_EQ(at(zqpSlitBackLashAmount), r.backlash);
        EXPECT_EQ(at(zqpSlitMaxLimit), r.maximum);
        EXPECT_EQ(at(zqpSlitMinLimit), r.minimum);
    }
    os::RegDeleteValue(monos.key, "szDBFilePath");
}

} // namespace
