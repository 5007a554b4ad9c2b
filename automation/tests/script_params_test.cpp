// Script parameters through the control: the launcher's "ScriptParam.ini", the internal table in
// "ScriptInternalParam.ini" (both read back by python3's configparser), the configuration window
// requests, a commander's own script settings, and the motor status with its pause.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "control_fixture.h"

namespace qor::automation::test {
namespace {

class ScriptParamsTest : public ControlTest {
protected:
    ScriptParamsTest() {
        tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/../acq-test-plugins/QorAcqFixture.so",
                  "PlugIns/Hardware/QorAcqFixture.so");
        tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/QorActiveXFixture.so",
                  "PlugIns/Basic/QorActiveXFixture.so");
    }
    std::int32_t Single(const char* name, const char* unit, VARIANT value, std::int32_t mode) {
        return CallLong("SetSingleScriptParam", {Str(name), Str(unit), value, Long(mode)});
    }
    std::string Root() {
        const char* root = nullptr;
        K().GetStatus(STATUS_MODE, nullptr, nullptr, &root);
        return root ? root : "";
    }
    // A copy of an ini file as it is now; Parsed() reads every copy with python3's configparser
    // in one run (keys lower case; a copy of a missing file has no keys).
    std::size_t Snap(const std::string& file) {
        const std::string copy = tree.Path("snap" + std::to_string(snaps_.size()) + ".ini");
        std::error_code ec;
        if (std::filesystem::exists(file)) std::filesystem::copy_file(file, copy, ec);
        snaps_.push_back(copy);
        return snaps_.size() - 1;
    }
    std::vector<std::map<std::string, std::string>> Parsed() {
        std::vector<std::map<std::string, std::string>> out(snaps_.size());
        const std::string py = tree.Path("read_ini.py");
        std::ofstream(py) << "import configparser,os,sys\n"
                             "for n,f in enumerate(sys.argv[1:]):\n"
                             "  if not os.path.exists(f): continue\n"
                             "  c=configparser.ConfigParser(interpolation=None)\n"
                             "  c.read(f)\n"
                             "  for s in c.sections():\n"
                             "    for k,v in c.items(s): print(str(n)+':'+k+'='+v)\n";
        std::string command = "python3 '" + py + "'";
        for (const std::string& f : snaps_)
            command += " '" + f + "'";
        FILE* p = popen(command.c_str(), "r");
        if (!p) return out;
        char line[4096];
        while (fgets(line, sizeof line, p)) {
            std::string l(line);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            const auto colon = l.find(':'), eq = l.find('=');
            if (colon == std::string::npos || eq == std::string::npos) continue;
            out[std::stoul(l.substr(0, colon))][l.substr(colon + 1, eq - colon - 1)] = l.substr(eq + 1);
        }
        EXPECT_EQ(0, pclose(p));
        return out;
    }
    std::vector<std::string> snaps_;
    std::vector<std::string>& Requests() {
        return *Param<std::vector<std::string>>(Find("Commander.VBSLauncher"), "Requests",
                                                PARAM_STRING | PARAM_ARRAY);
    }
};

TEST_F(ScriptParamsTest, LauncherFileDeclaresReadsAndSets) {
    EXPECT_EQ(0, CallLong("SetScriptPath", {Str("/scripts/run one.vbs")}));
    EXPECT_EQ(0, Single("Power", "mW", Dbl(5.0), 0)); // first run: declared
    const std::string file = Root() + "/ScriptParam.ini";
    const std::size_t declared = Snap(file);
    // Read back: a variable receives the stored value, a literal does not and changes nothing.
    Var v;
    EXPECT_EQ(1, Single("Power", "mW", Ref(&v.v), 0));
    EXPECT_EQ(VT_R8, v->vt);
    EXPECT_EQ(5.0, v->dblVal);
    EXPECT_EQ(1, Single("Power", "mW", Dbl(7), 0));
    const std::size_t literal = Snap(file);
    EXPECT_EQ(0, Single("Power", "mW", Dbl(6.5), 1)); // set
    // Texts by type; a boolean has none.
    struct Case {
        const char* name;
        VARIANT value;
        const char* type;
        const char* text;
    };
    VARIANT b;
    VariantInit(&b);
    b.vt = VT_BOOL, b.boolVal = VARIANT_TRUE;
    VARIANT s16;
    VariantInit(&s16);
    s16.vt = VT_I2, s16.iVal = -7;
    const Case cases[] = {{"Flag", b, "", ""},
                          {"Count", Long(42), "int", "42"},
                          {"Small", s16, "int", "-7"},
                          {"Mode", Str("fast, then slow"), "string", "fast, then slow"}};
    for (const Case& c : cases)
        EXPECT_EQ(0, Single(c.name, "", c.value, 0)) << c.name;
    const std::size_t typed = Snap(file);
    Var kept;
    kept->vt = VT_I4, kept->lVal = 3;
    EXPECT_EQ(1, Single("Flag", "", Ref(&kept.v), 0));
    EXPECT_EQ(VT_I4, kept->vt);
    EXPECT_EQ(3, kept->lVal);
    Var count;
    EXPECT_EQ(1, Single("Count", "", Ref(&count.v), 0));
    EXPECT_EQ(VT_I4, count->vt);
    EXPECT_EQ(42, count->lVal);
    // Ten names fit; the eleventh is refused and nothing is written.
    for (int i = 5; i < 10; ++i)
        EXPECT_EQ(0, Single(("P" + std::to_string(i)).c_str(), "", Long(i), 0));
    const std::size_t full = Snap(file);
    EXPECT_EQ(-1, Single("Eleventh", "", Long(11), 0));
    const std::size_t refused = Snap(file);

    const auto ini = Parsed();
    auto at = [&](std::size_t snap, const char* base, int position) {
        auto& m = ini[snap];
        const auto it = m.find(std::string(base) + "_0[" + std::to_string(position) + "]");
        return it == m.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ("/scripts/run one.vbs", ini[declared].at("configpath[0]"));
    EXPECT_EQ("Power", at(declared, "configparam", 0));
    EXPECT_EQ("mW", at(declared, "configunit", 0));
    EXPECT_EQ("float", at(declared, "configtype", 0));
    EXPECT_EQ("5", at(declared, "configvalue", 0));
    EXPECT_EQ(ini[declared], ini[literal]);
    EXPECT_EQ("6.5", at(typed, "configvalue", 0));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cases[i].name, at(typed, "configparam", i + 1));
        EXPECT_EQ(cases[i].type, at(typed, "configtype", i + 1)) << cases[i].name;
        EXPECT_EQ(cases[i].text, at(typed, "configvalue", i + 1)) << cases[i].name;
    }
    EXPECT_EQ("P9", at(full, "configparam", 9));
    EXPECT_EQ("", at(full, "configparam", 10)); // written with 20 places, 10 to 19 empty
    EXPECT_EQ(ini[full], ini[refused]);
}

TEST_F(ScriptParamsTest, InternalTableLoadsSetsAndSaves) {
    EXPECT_EQ(0, CallLong("SetScriptPath", {Str("/scripts/two.vbs")}));
    EXPECT_EQ(-1, Single("Gain", "", Long(3), 5)); // save before any load writes nothing
    const std::string file = Root() + "/ScriptInternalParam.ini";
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(0, Single("", "", Long(0), 4));
    EXPECT_EQ(0, Single("Gain", "", Long(3), 2));
    EXPECT_EQ(0, Single("Offset", "", Dbl(-0.25), 2));
    Var v, never;
    EXPECT_EQ(1, Single("Gain", "", Ref(&v.v), 3));
    EXPECT_EQ(VT_I4, v->vt);
    EXPECT_EQ(3, v->lVal);
    EXPECT_EQ(1, Single("Unknown", "", Ref(&never.v), 3));
    EXPECT_EQ(VT_EMPTY, never->vt);
    EXPECT_EQ(0, Single("", "", Long(0), 5));
    const std::size_t saved = Snap(file);
    auto ini = Parsed()[saved];
    EXPECT_EQ("/scripts/two.vbs", ini["configpath[0]"]);
    EXPECT_EQ("Gain", ini["configparam_0[0]"]);
    EXPECT_EQ("Offset", ini["configparam_0[1]"]);
    EXPECT_EQ("-0.25", ini["configvalue_0[1]"]);
    EXPECT_EQ("float", ini["configtype_0[1]"]);
    EXPECT_EQ(0, Single("Gain", "", Long(0), 6)); // deleted from memory
    Var gone;
    EXPECT_EQ(1, Single("Gain", "", Ref(&gone.v), 3));
    EXPECT_EQ(VT_EMPTY, gone->vt);
    // A hundred names fit; the 101st is refused.
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ(0, Single(("N" + std::to_string(i)).c_str(), "", Long(i), 2));
    EXPECT_EQ(-1, Single("N101", "", Long(1), 2));
}

TEST_F(ScriptParamsTest, ConfigurationWindowsAndMotorStatus) {
    EXPECT_EQ(0, CallLong("SetScriptPath", {Str("/scripts/three.vbs")}));
    EXPECT_EQ(0, CallLong("SetScriptParamOptions", {Str("Settings"), Long(2)})); // new slot, option 2
    EXPECT_EQ(0, CallLong("SetScriptParamOptions", {Str("Settings"), Long(0)})); // same description
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(0, CallLong("SetScriptParamOptions", {Str("Other"), Long(0)}));
    EXPECT_EQ((std::vector<std::string>{"config window"}), Requests());
    EXPECT_EQ(0, CallLong("SetScriptPath", {Str("/scripts/four.vbs")}));
    EXPECT_EQ(0,
              CallLong("SetScriptParamOptions", {Str("Fresh"), Long(0)})); // new slot: the launcher's command
    EXPECT_EQ("command 100", Requests().back());

    // A commander's own settings: the value by its type text; the window through the launcher.
    Var rate, label;
    EXPECT_EQ(0, CallLong("SetCustomSingleScriptParam",
                          {Str("ScriptSettings"), Str("Rate"), Ref(&rate.v), Long(0)}));
    EXPECT_EQ(VT_R8, rate->vt);
    EXPECT_EQ(12.5, rate->dblVal);
    EXPECT_EQ(-1, CallLong("SetCustomSingleScriptParam",
                           {Str("ScriptSettings"), Str("Label"), Ref(&label.v), Long(0)}));
    EXPECT_EQ("Config Parameter not found", LastError());
    EXPECT_EQ(-1, CallLong("SetCustomScriptParamOptions", {Str("ScriptSettings"), Long(2)}));
    EXPECT_EQ("custom ScriptSettings 2", Requests().back());
    EXPECT_EQ(0u, *Param<std::uint32_t>(Find("Commander.ScriptSettings"), "LaunchConfig", PARAM_UINT32));

    // Motor status: a pause of 100 ms after every answer but 0.
    const std::uint64_t slept = clock.SleptMilliseconds();
    EXPECT_EQ(0, CallLong("GetMotorStatus", {Str("X"), Long(0)}));
    EXPECT_EQ(0, CallLong("GetMotorStatus", {Str(""), Long(0)}));
    EXPECT_EQ(slept, clock.SleptMilliseconds());
    EXPECT_EQ(-1, CallLong("GetMotorStatus", {Str("NoSuchMotor"), Long(0)}));
    EXPECT_EQ("invalid Motor", LastError());
    EXPECT_EQ(slept + 100, clock.SleptMilliseconds());
}

// Instrument prefixes of motor names: "Belcourt:" searches the commutation of motor index 10 of
// the new-generation instrument, "Q83500:" the one of the triple spectrometer (its slits by
// "ActiveSlit"); a name no commutation carries keeps its prefix (no such motor) and the
// commutation it had.
TEST_F(ScriptParamsTest, MotorStatusThroughInstrumentPrefixes) {
    Host();
    IQorObject* halcyon = Find("Controller.Halcyon");
    IQorObject* q83500 = Find("Controller.Q83500");
    ASSERT_TRUE(halcyon && q83500);
    auto u = [&](IQorObject* o, const char* name) -> std::uint32_t& {
        return *Param<std::uint32_t>(o, name, PARAM_UINT32);
    };
    u(q83500, "ActiveComm") = 1;
    struct Case {
        const char* name;
        std::uint32_t moving; // the controllers' status bit
        std::int32_t result;
        std::uint32_t halcyonComm, q83500Comm, slit;
    } cases[] = {
        {"Belcourt:Laser", 0, 0, 1, 1, 0},    {"belcourt:NOTCH", 1, 1, 2, 1, 0},
        {"Belcourt:Nothing", 0, -1, 2, 1, 0}, // back to the commutation it had
        {"Q83500:Slit2", 1, 1, 2, 1, 5},      {"Q83500:Slit1", 0, 0, 2, 1, 2},
        {"Q83500:Middle", 0, 0, 2, 2, 2},    // index 1, the commutation it had
        {"Q83500:Entrance", 1, -1, 2, 2, 2}, // index 2 answers nothing: unchanged
    };
    for (const Case& c : cases) {
        u(halcyon, "Moving") = u(q83500, "Moving") = c.moving;
        EXPECT_EQ(c.result, CallLong("GetMotorStatus", {Str(c.name), Long(0)})) << c.name;
        EXPECT_EQ(c.halcyonComm, u(halcyon, "ActiveComm")) << c.name;
        EXPECT_EQ(c.q83500Comm, u(q83500, "ActiveComm")) << c.name;
        EXPECT_EQ(c.slit, u(q83500, "ActiveSlit")) << c.name;
        if (c.result == -1) {
            EXPECT_EQ("invalid Motor", LastError()) << c.name;
        }
    }
    // Moves take the same prefixes (the commutation is set before the move is asked for).
    u(halcyon, "Moving") = u(q83500, "Moving") = 0;
    CallLong("MoveMotor", {Str("Belcourt:Notch"), Dbl(5), Str(""), Long(0)});
    EXPECT_EQ(2u, u(halcyon, "ActiveComm"));
    CallLong("MoveMotor", {Str("Belcourt:Laser"), Dbl(5), Str(""), Long(0)});
    EXPECT_EQ(1u, u(halcyon, "ActiveComm"));
    CallLong("MoveMotor", {Str("Q83500:Slit2"), Dbl(5), Str(""), Long(0)});
    EXPECT_EQ(5u, u(q83500, "ActiveSlit"));
}

// A move the script queued (modes 10 to 12) that fails in the idle pass (its controller refuses
// to start it, or falls silent once it runs) is read by the id the script holds as a failure
// with its reason, not as "not busy"; a move asked to start at once fails in the call itself.
TEST_F(ScriptParamsTest, AMoveThatFailsOnceQueuedIsReadAsAFailure) {
    Host();
    IQorObject* halcyon = Find("Controller.Halcyon");
    ASSERT_TRUE(halcyon);
    auto u = [&](const char* name) -> std::uint32_t& {
        return *Param<std::uint32_t>(halcyon, name, PARAM_UINT32);
    };
    struct Case {
        const char* knob;
        const char* reason;
    } cases[] = {{"RefuseGo", "was refused"}, {"Silent", "cannot be confirmed"}};
    for (const Case& c : cases) {
        const std::int32_t id = CallLong("MoveMotor", {Str("Belcourt:Laser"), Dbl(5), Str(""), Long(10)});
        ASSERT_GT(id, 0) << c.knob;
        u(c.knob) = 1;
        IdlePasses(2);
        EXPECT_EQ(-1, CallLong("GetMotorStatus", {Str("Belcourt:Laser"), Long(id)})) << c.knob;
        const std::string error = LastError();
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.knob << ": " << error;
        EXPECT_NE(error.find("Laser"), std::string::npos) << error;
        u(c.knob) = 0;
    }
    u("RefuseGo") = 1;
    EXPECT_EQ(-1, CallLong("MoveMotor", {Str("Belcourt:Laser"), Dbl(6), Str(""), Long(0)}));
    const std::string error = LastError();
    EXPECT_NE(error.find("was refused"), std::string::npos) << error;
    u("RefuseGo") = 0;
    // A move that ends reads "not busy" as before.
    const std::int32_t id = CallLong("MoveMotor", {Str("Belcourt:Laser"), Dbl(7), Str(""), Long(10)});
    IdlePasses(2);
    EXPECT_EQ(0, CallLong("GetMotorStatus", {Str("Belcourt:Laser"), Long(id)}));
}

// A script that moves a motor and then waits on it by name: the move the kernel has queued and not
// started yet leaves the motor at rest, but the script's own move is busy until the kernel ended it.
TEST_F(ScriptParamsTest, AMoveQueuedAndNotStartedReadsBusyByTheMotorsName) {
    Host();
    ASSERT_TRUE(Find("Controller.Halcyon"));
    const struct {
        const char* name;
        double target;
    } cases[] = {{"Belcourt:Laser", 5}, {"Laser", 7}};
    for (const auto& c : cases) {
        const char* name = c.name;
        SCOPED_TRACE(name);
        const std::int32_t id =
            CallLong("MoveMotor", {Str("Belcourt:Laser"), Dbl(c.target), Str(""), Long(10)});
        ASSERT_GT(id, 0) << LastError();
        EXPECT_EQ(1, CallLong("GetMotorStatus", {Str(name), Long(0)})) << "a queued move read as at rest";
        IdlePasses(2);
        EXPECT_EQ(0, CallLong("GetMotorStatus", {Str(name), Long(0)}));
        EXPECT_EQ(0, CallLong("GetMotorStatus", {Str(name), Long(id)}));
    }
}

} // namespace
} // namespace qor::automation::test
