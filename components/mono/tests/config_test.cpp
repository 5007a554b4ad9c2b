// The monochromator's registry configuration: the grating table and the laser line, loaded from
// registry states and saved back.
#include <cstring>
#include <vector>

#include "qor/os/registry.h"
#include "support.h"
#include "zq/component_helpers.h"

namespace {
using namespace monotest;
namespace os = qor::os;

const char* const kKey = "SOFTWARE\\Vantrel\\Components\\Monos\\";

struct Value {
    std::string path; // below the device key
    std::string name;
    os::DWORD type;
    std::vector<unsigned char> data;
};

Value Sz(std::string path, std::string name, const std::string& text) {
    return {std::move(path), std::move(name), os::REG_SZ,
            std::vector<unsigned char>(text.begin(), text.end())};
}
Value Dw(std::string path, std::string name, int32_t v) {
    std::vector<unsigned char> d(4);
    std::memcpy(d.data(), &v, 4);
    return {std::move(path), std::move(name), os::REG_DWORD, d};
}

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
    const std::string full = kKey + id + (path.empty() ? "" : "\\" + path);
    if (os::RegOpenKey(os::HKEY_LOCAL_MACHINE, full.c_str(), &k.key) != 0) return {};
    std::vector<unsigned char> buf(1024);
    os::DWORD size = static_cast<os::DWORD>(buf.size()), type = 0;
    if (os::RegQueryValueEx(k.key, name, nullptr, &type, buf.data(), &size) != 0) return {};
    buf.resize(size);
    return buf;
}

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
    EXPECT_EQ(Raw("MONO_ROUND", "Config\\Gratings\\2", "szSoftwareStepOffset"),
              (std::vector<unsigned char>{'7'}));
}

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
    Write("MONO_PROMPT", {Sz("Config\\State", "szLastValue", "510.25")});
    struct Case {
        const char* name;
        bool install, ok;
        size_t calibrations;
    };
    for (const Case c : {Case{"no hook: Cancel", false, false, 0}, Case{"Cancel", true, false, 0},
                         Case{"OK", true, true, 1}}) {
        SCOPED_TRACE(c.name);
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
        if (c.install)
            zqmono::SetPositionPrompt([&](const std::string&, double first, double* entered) {
                shown = first;
                *entered = 512.0;
                return c.ok;
            });
        work.PromptForPosition();
        zqmono::SetPositionPrompt(nullptr);
        auto calibrations = controller.CommandsOf(zq_std_mono_calibrate);
        ASSERT_EQ(calibrations.size(), c.calibrations);
        if (c.install) {
            EXPECT_EQ(shown, 510.25);
        }
        if (c.calibrations) {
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
