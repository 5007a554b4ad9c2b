// Stagetab32 as the legacy detector plug-in calls it: loaded by name from the hardware driver
// folder with its serial and parameter libraries, settings in "Dat\hardware.dat", talking to the
// simulated stage controllers on a pseudo-terminal mapped to COM1.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "qor/com/msgbox.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "stage_sim.h"
#include "stagetab32.h"
#include "tunedex32.h"

namespace fs = std::filesystem;
namespace sim = qor::sim;
using sim::StageModel;

namespace {

// Holds one loaded copy of the driver and typed pointers to its exported functions. The handle h
// must stay declared before the pointers, because their initialisers look the names up through it
// in declaration order. A library or a name that cannot be found throws, so the test fails at
// loading and not at a later call through a null pointer.
struct Api {
    static void* Open() {
        const char* bin = std::getenv("QOR_BIN");
        const std::string path = std::string(bin ? bin : "bin") + "/PlugIns/Hardware/Drivers/Stagetab32.so";
        void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(::dlerror());
        return h;
    }
    void* h = Open();
    ~Api() { ::dlclose(h); }
    template <class F> F* fn(const char* name) {
        void* p = ::dlsym(h, name);
        if (!p) throw std::runtime_error(name);
        return reinterpret_cast<F*>(p);
    }
// The type comes from the declaration in the driver's header, so a changed signature there reaches
// the tests without an edit here.
#define STAGE_FN(name) decltype(::name)* name = fn<decltype(::name)>(#name);
    STAGE_FN(table_init)
    STAGE_FN(get_table)
    STAGE_FN(set_table)
    STAGE_FN(get_position_table)
    STAGE_FN(table_backup)
    STAGE_FN(table_return)
    STAGE_FN(get_parametr_table)
    STAGE_FN(set_param_directory)
#undef STAGE_FN
};

// Gives each test its own data folder, a simulated controller on COM1, a clock moved by hand and a
// recorder for message boxes. The usual order is Attach, Settings, Load and then the first driver
// call. Tests that run several cases call SetUp and TearDown themselves around each one, and end
// with a further SetUp so that the framework's own TearDown finds a prepared fixture.
class Stagetab32Test : public ::testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/stagetab32-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("QOR_DATA", root.c_str(), 1);
        qor::os::profile::DropCache();
        fs::create_directories(root / "drv" / "Dat");
        boxes.clear();
        answers.clear();
        previousBox = qor::com::SetComponentMessageBoxHandler(
            [this](const std::string& text, const std::string& caption, UINT style) {
                boxes.push_back(caption + "|" + text);
                // The mask keeps just the button type, since the driver's Message adds 0x2000 to
                // the style. Yes/No boxes take the next entry of answers; when none is left the
                // reply is "No", which ends a wait in WaitMove, so an unexpected time-out fails
                // the test and does not hang it.
                if ((style & 0xF) == qor::com::MB_YESNO) {
                    const int a = answers.empty() ? qor::com::IDNO : answers.front();
                    if (!answers.empty()) answers.erase(answers.begin());
                    return a;
                }
                return qor::com::IDOK;
            });
    }
    void TearDown() override {
        // The driver goes before the simulated controller it talks to, and the folder with its
        // settings and trace goes last.
        api.reset();
        rig.reset();
        qor::io::SetSerialDevicePath(1, "");
        qor::com::SetComponentMessageBoxHandler(previousBox);
        qor::os::profile::DropCache();
        fs::remove_all(root);
        ::unsetenv("QOR_DATA");
    }
    // The stage's settings; every run loads the library afresh (one stage per process).
    void Settings(const std::map<std::string, std::string>& values) {
        const std::string file = (root / "drv" / "Dat" / "hardware.dat").string();
        for (auto& [k, v] : values)
            qor::os::profile::Write(file, "Table", k, v);
    }
    // Reads back what the driver saved in its settings; a key that is not there gives an empty
    // text.
    std::string Stored(const std::string& key) {
        return qor::os::profile::ReadString((root / "drv" / "Dat" / "hardware.dat").string(), "Table", key,
                                            "");
    }
    void Attach(StageModel model) {
        rig = std::make_unique<sim::StageRig>(model);
        // The speeds are so high that a move is over practically at once. Tests that need a move
        // in progress lower them after the driver is initialised.
        rig->stage->SetSpeed(0, 1e9);
        rig->stage->SetSpeed(1, 1e9);
        rig->stage->SetSpeed(2, 1e9);
        qor::io::SetSerialDevicePath(1, rig->device->Path());
    }
    void Load() {
        // The old copy must be released before the new one is opened: dlopen on a library that is
        // still loaded returns the same instance, with the driver's globals as the last run left
        // them.
        api.reset();
        api = std::make_unique<Api>();
        api->set_param_directory((root / "drv").c_str());
    }
    // The stage keeps the speed the test gives it (the driver's speed commands are taken silently).
    void KeepSpeed(double unitsPerSecond) {
        for (int a = 0; a < 3; ++a)
            rig->stage->SetSpeed(a, unitsPerSecond);
        // A returned text stands in for the controller's reply, and nullopt leaves the command to
        // the simulator. The single letters C, D and E are the fast position reads of ReadAxis (67
        // + axis); the forms with a U are its normal ones.
        rig->stage->onCommand = [this](const std::string& c) -> std::optional<std::string> {
            // A position query comes after the move it follows has run (1 ms at this speed).
            if (c == "C" || c == "D" || c == "E" ||
                (c.size() == 2 && c[0] == 'U' && c[1] >= 'C' && c[1] <= 'E'))
                clock.Advance(10);
            // These are the three forms in which the driver sends a speed: code 9 from WaitMove
            // and JoystickOn, and the "sv" and "!vel" lines of SetSpeed. Swallowing them keeps the
            // speed set above.
            const bool mclSpeed = c.size() >= 2 && c[0] == 'U' && c[1] == 9;
            const bool venusSpeed = c.size() > 3 && c.substr(c.size() - 3) == " sv";
            const bool tangoSpeed = c.rfind("!vel", 0) == 0;
            if (mclSpeed || venusSpeed || tangoSpeed) return std::string();
            return std::nullopt;
        };
    }
    std::vector<std::string> Commands() { return rig->stage->Commands(); }
    bool Has(const std::string& command) {
        // The list is copied once, because Commands() returns a new vector on each call and begin
        // and end must belong to the same one.
        auto c = Commands();
        return std::find(c.begin(), c.end(), command) != c.end();
    }
    std::string Trace() {
        // The driver's "c:\table.txt" lands in folder "c" of the data root. The text is empty when
        // nothing was traced, as happens without DebugTable.
        std::ifstream f(root / "c" / "table.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    int MoveTo(float x, float y, int flags = 1) { return api->set_table(&x, &y, flags, nullptr); }
    std::pair<float, float> Position(int flags = 1) {
        // The start value -99 makes an output that the driver did not write stand out in the
        // comparison.
        float x = -99, y = -99;
        EXPECT_EQ(0, api->get_position_table(&x, &y, flags));
        return {x, y};
    }

    fs::path root;
    qor::os::ManualClock clock{1000};
    // While this is set, the time calls of qor::os follow clock, so the pauses and time-outs of
    // WaitMove pass without real waiting. A test that needs real time resets it; SetUp does not
    // put it back.
    std::optional<qor::os::ScopedClock> scoped{std::in_place, clock};
    std::unique_ptr<sim::StageRig> rig;
    std::unique_ptr<Api> api;
    // Each entry is the caption, a '|' and the text, in the order in which the boxes appeared.
    std::vector<std::string> boxes;
    std::vector<int> answers;
    qor::com::MessageBoxHandler previousBox;
};

// Builds a command as the driver's own U does, but without the closing CR, which is the form the
// simulator's command list has.
std::string U(int code, const std::string& arg = "") {
    return "U" + std::string(1, static_cast<char>(code)) + arg;
}

} // namespace

// A controller is attached here, so the empty command list shows that the driver kept silent by
// its settings and not for lack of a port.
TEST_F(Stagetab32Test, NoStageSendsNothing) {
    Attach(StageModel::kVenus);
    Settings({{"PresentTable", "0"}});
    Load();
    EXPECT_EQ(0, api->get_table(1));
    EXPECT_EQ(-1, MoveTo(1, 1));
    float x, y;
    EXPECT_EQ(-1, api->get_position_table(&x, &y, 1));
    EXPECT_TRUE(Commands().empty());
}

TEST_F(Stagetab32Test, IdentificationOverDialectsAndSettings) {
    // Each case gives the controller, the settings the driver starts from, the name it must trace
    // and the two values that must then be in the settings file. Cases without PortTableParams
    // make the driver find the port settings itself and store them in full, as in "2400,n,8,2"; a
    // configured "9600" that works stays as written.
    struct Case {
        const char* what;
        StageModel model;
        std::map<std::string, std::string> settings;
        const char* identified;
        std::string storedType, storedParams;
    } cases[] = {
        {"LstepPC at its settings",
         StageModel::kMcl3,
         {{"PresentTable", "1"}, {"PortTableParams", "9600"}},
         "=reg3(LstepPC)",
         "1",
         "9600"},
        {"a type-0 controller answering 7 is type 1",
         StageModel::kMcl3,
         {{"PresentTable", "1"}, {"LstepPCTable", "0"}, {"PortTableParams", "9600"}},
         "=reg3(LstepPC)",
         "1",
         "9600"},
        {"MCL2 found at 2400", StageModel::kMcl2, {{"PresentTable", "2"}}, "=reg2(MCL2)", "0", "2400,n,8,2"},
        {"LstepPCI found at 57600",
         StageModel::kTango,
         {{"PresentTable", "3"}},
         "=new(LstepPCI)",
         "2",
         "57600,n,8,2"},
        {"Venus configured",
         StageModel::kVenus,
         {{"PresentTable", "4"}, {"LstepPCTable", "3"}, {"PortTableParams", "57600"}},
         "=Venus",
         "3",
         "57600"},
    };
    // Real time: the replies of the right dialect must not race a test clock's time-outs.
    scoped.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Attach(c.model);
        auto s = c.settings;
        // The identified name is checked in the trace, which is written only with this setting.
        s["DebugTable"] = "1";
        Settings(s);
        Load();
        EXPECT_EQ(1, api->get_table(1));
        EXPECT_NE(std::string::npos, Trace().find(std::string(c.identified) + "\n"))
            << Trace().substr(0, 2000);
        EXPECT_EQ(c.storedType, Stored("LstepPCTable"));
        EXPECT_EQ(c.storedParams, Stored("PortTableParams"));
        EXPECT_TRUE(boxes.empty());
        TearDown();
    }
    SetUp();
}

TEST_F(Stagetab32Test, WrittenSettingsAreAnIniFileForOtherReaders) {
    Attach(StageModel::kTango);
    Settings({{"PresentTable", "3"}});
    Load();
    ASSERT_EQ(1, api->get_table(1));
    const std::string file = (root / "drv" / "Dat" / "hardware.dat").string();
    // An independent INI parser reads the file, so a format that only the driver's own reader
    // accepts would fail. Setting optionxform to str makes key names case-sensitive, so their
    // exact spelling is checked too.
    const std::string cmd = "/usr/bin/python3 -c \"import configparser,sys; c=configparser.ConfigParser(); "
                            "c.optionxform=str; c.read(sys.argv[1]); print(c['Table']['LstepPCTable'], "
                            "c['Table']['PortTableParams'])\" " +
                            file;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    // The buffer is zeroed, so a script that prints nothing leaves an empty text and the
    // comparison fails cleanly.
    char buf[128] = {};
    std::fgets(buf, sizeof buf, p);
    ::pclose(p);
    EXPECT_EQ("2 57600,n,8,2\n", std::string(buf));
}

TEST_F(Stagetab32Test, UnidentifiedStageAsksAndRefusesMoves) {
    Attach(StageModel::kVenus);
    rig->device->SetFault(sim::Fault::kSilent);
    Settings({{"PresentTable", "4"}});
    Load();
    // get_table still answers 1 for a configured stage that does not reply. The failure shows in
    // the message box and in the -1 of later moves and position reads.
    EXPECT_EQ(1, api->get_table(1));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(
        "Stage initialization|XY Stage was not identified\nCheck power, cable connection\nand restart the "
        "software",
        boxes[0]);
    EXPECT_EQ(-1, MoveTo(5, 5));
    float x, y;
    EXPECT_EQ(-1, api->get_position_table(&x, &y, 1));
}

TEST_F(Stagetab32Test, VenusWireTextsSpeedsRoundingAndBacklash) {
    Attach(StageModel::kVenus);
    Settings(
        {{"PresentTable", "4"}, {"PortTableParams", "57600"}, {"TableSpeed", "50"}, {"StepTable", "0.1"}});
    Load();
    ASSERT_EQ(1, api->get_table(1));
    rig->stage->ClearCommands();
    // r(2.5) = 2 and r(-2.6) = -3 steps: the controller target is the origin minus them.
    ASSERT_EQ(0, MoveTo(0.25f, -0.26f));
    // SetSpeed multiplies by 1000 for this dialect, so the TableSpeed of 50 has reached it as 5.
    EXPECT_TRUE(Has("5000 sv"));
    EXPECT_TRUE(Has("-0.2 0.3 m"));
    // Backlash: from 100 down to 50 goes to 49 first; from 50 up to 100 goes straight.
    ASSERT_EQ(0, MoveTo(100, 0));
    rig->stage->ClearCommands();
    ASSERT_EQ(0, MoveTo(50, 0));
    auto moves = Commands();
    // Only the move commands are kept, since status and position questions are sent between them.
    moves.erase(
        std::remove_if(moves.begin(), moves.end(),
                       [](const std::string& c) { return c.size() < 2 || c.substr(c.size() - 2) != " m"; }),
        moves.end());
    // Targets are negated on the wire. Coming from -100 the stage runs 1 past the target to -49
    // and then back to -50, so it arrives in the same direction as on a direct move from -50 to
    // -100.
    EXPECT_EQ((std::vector<std::string>{"-49 0 m", "-50 0 m"}), moves);
    rig->stage->ClearCommands();
    ASSERT_EQ(0, MoveTo(100, 0));
    EXPECT_TRUE(Has("-100 0 m"));
    EXPECT_FALSE(Has("-99 0 m"));
    // The reading is the negated target relative to the origin.
    auto [x, y] = Position();
    EXPECT_FLOAT_EQ(-100, x);
    EXPECT_FLOAT_EQ(0, y);
}

// A position reply whose numbers are not finite or past any stage's travel gives no position,
// never an infinite or overflowed one.
TEST_F(Stagetab32Test, AHostilePositionReplyGivesNoPosition) {
    Attach(StageModel::kVenus);
    Settings({{"PresentTable", "4"}, {"PortTableParams", "57600"}, {"StepTable", "0.1"}});
    Load();
    ASSERT_EQ(1, api->get_table(1));
    // The replies cover infinite, not-a-number and finite but huge values. For "1e300 1e300"
    // ReplyNumbers finds a number past kMaxReplyNumber and returns an empty list, so ReadAxis
    // gives 0 for both axes.
    for (const char* reply : {"1e999 0", "nan 0", "0 -inf", "1e300 1e300", "0x1p2000 0"}) {
        SCOPED_TRACE(reply);
        rig->stage->onCommand = [reply](const std::string& c) -> std::optional<std::string> {
            if (c == "pos") return std::string(reply);
            return std::nullopt;
        };
        float x = -99, y = -99;
        // The return value is left open here; what counts is that no unusable number reaches the
        // caller's floats.
        api->get_position_table(&x, &y, 1);
        EXPECT_TRUE(std::isfinite(x) && std::fabs(x) < 1e9f) << x;
        EXPECT_TRUE(std::isfinite(y) && std::fabs(y) < 1e9f) << y;
    }
}

TEST_F(Stagetab32Test, LstepPcWireTexts) {
    Attach(StageModel::kMcl3);
    Settings({{"PresentTable", "1"}, {"PortTableParams", "9600"}, {"FastReadTable", "0"}});
    Load();
    ASSERT_EQ(1, api->get_table(1));
    EXPECT_TRUE(Has(U(25, "1"))); // resolution: trunc(10 x 0.1 + 0.49)
    EXPECT_TRUE(Has(U(48, "50")));
    rig->stage->ClearCommands();
    ASSERT_EQ(0, MoveTo(10, 20));
    auto c = Commands();
    // Origin 500000 µm = 5000000 steps: target = 5000000 - 100 and 5000000 - 200.
    auto at = std::find(c.begin(), c.end(), U(0, "4999900"));
    // The four commands must follow one another directly: both targets from ExecuteXY, then the
    // start and the request for confirmation from WaitMove. A speed command would come between
    // targets and start, so this also requires that the speed has not changed.
    ASSERT_NE(c.end(), at);
    EXPECT_EQ(U(1, "4999800"), *(at + 1));
    EXPECT_EQ(U(7, "r"), *(at + 2));
    EXPECT_EQ(U('P'), *(at + 3));
}

TEST_F(Stagetab32Test, LstepPciNonBlockingMoveAndAbort) {
    Attach(StageModel::kTango);
    Settings({{"PresentTable", "3"}, {"PortTableParams", "57600"}, {"CalibratedTable", "1"}});
    Load();
    ASSERT_EQ(1, api->get_table(1));
    // At 10 units per second the move of 1000 takes about 100 seconds, so it is surely still
    // running when the state is asked.
    rig->stage->SetSpeed(0, 10);
    rig->stage->SetSpeed(1, 10);
    rig->stage->ClearCommands();
    float x = 1000, y = 0, speed = 2.5f;
    // The bit 0x800 asks for a move that does not wait. The speed passed with it shows up in the
    // "!vel" line for x and y, while z keeps its own 5.
    ASSERT_EQ(0, api->set_table(&x, &y, 1 | 0x800, &speed));
    EXPECT_EQ(1, api->get_position_table(nullptr, nullptr, 1)); // still moving: the call did not wait
    EXPECT_TRUE(Has("!vel 2.5 2.5 5"));
    EXPECT_TRUE(Has("!moa -1000.0 0.0 0.0"));
    const auto sent = Commands();
    // The one status question belongs to the get_position_table call above. A move that waited
    // would have sent at least one more through Moving.
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), std::string("?statusaxis")));
    rig->stage->ClearCommands();
    // Without coordinates set_table stops the stage: "!a" must be the first command out. The
    // joystick, which the non-blocking move left off, is then switched on again.
    ASSERT_EQ(0, api->set_table(nullptr, nullptr, 1, nullptr));
    auto c = Commands();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ("!a", c[0]);
    EXPECT_TRUE(Has("!joy 2"));
    EXPECT_EQ(0, api->get_position_table(nullptr, nullptr, 1));
}

TEST_F(Stagetab32Test, TimeoutQuestion) {
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        SetUp();
        Attach(StageModel::kVenus);
        Settings({{"PresentTable", "4"}, {"PortTableParams", "57600"}, {"TimeoutTable", "2"}});
        Load();
        ASSERT_EQ(1, api->get_table(1));
        // Set after get_table, so that initialisation still ran at full speed. The move needs 30
        // seconds against a time-out of 2, so the question is certain to come.
        KeepSpeed(1000); // 30 s for 30000 µm
        answers = yes ? std::vector<int>{qor::com::IDYES, qor::com::IDNO} : std::vector<int>{qor::com::IDNO};
        // "No" ends the wait with an error; "Yes" waits another period.
        EXPECT_EQ(-1, MoveTo(30000, 0));
        ASSERT_EQ(yes ? 2u : 1u, boxes.size());
        // The caption in small letters is the one WaitMove uses for type 3.
        EXPECT_EQ("stage timeout|Timeout of stage moving\nContinue to wait?", boxes[0]);
        TearDown();
    }
    SetUp();
}

// The move of 5000 at 1000 per second would take 5 seconds. With a precision of 500 WaitMove may
// return at about 4500, after some 4.5 seconds, while the stage still runs. That needs g_joystick
// at 1, hence the call before the move.
TEST_F(Stagetab32Test, PrecisionEndsTheWaitEarly) {
    Attach(StageModel::kVenus);
    Settings({{"PresentTable", "4"}, {"PortTableParams", "57600"}, {"PrecisionTable", "500"}});
    Load();
    ASSERT_EQ(1, api->get_table(1));
    KeepSpeed(1000);
    api->get_parametr_table(10, 1, 1); // the caller switched the joystick off
    const uint64_t start = clock.Milliseconds();
    ASSERT_EQ(0, MoveTo(5000, 0));
    EXPECT_LT(clock.Milliseconds() - start, 5000u); // ended within 500 µm of the target
    EXPECT_TRUE(rig->stage->Moving());
}

TEST_F(Stagetab32Test, CalibrationModesOnVenus) {
    struct Case {
        int mode;
        // The calibration commands expected on the wire, in this order; modes 3, 4 and 5 must send
        // the same pair.
        std::vector<std::string> words;
    } cases[] = {{1, {"cal"}}, {2, {"rm"}}, {3, {"cal", "rm"}}, {4, {"cal", "rm"}}, {5, {"cal", "rm"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetUp();
        Attach(StageModel::kVenus);
        Settings(
            {{"PresentTable", "4"}, {"PortTableParams", "57600"}, {"CalibrTable", std::to_string(c.mode)}});
        Load();
        ASSERT_EQ(1, api->get_table(1));
        std::vector<std::string> words;
        for (auto& cmd : Commands())
            if (cmd == "cal" || cmd == "rm") words.push_back(cmd);
        EXPECT_EQ(c.words, words);
        EXPECT_TRUE(Has("0 0 pos"));
        TearDown();
    }
    SetUp();
    // Manual calibration: the operator places the stage.
    Attach(StageModel::kVenus);
    Settings({{"PresentTable", "4"}, {"PortTableParams", "57600"}, {"CalibrTable", "7"}});
    Load();
    ASSERT_EQ(1, api->get_table(1));
    // The box handler answers at once and nobody moves the simulated stage, so the second box,
    // about a stage that was not moved, has to follow the first.
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Stage calibration|Place XY stage by joystick\nto limit right bottom position", boxes[0]);
    EXPECT_EQ("Stage calibration|You did not move the stage.\nCorrect place if need be", boxes[1]);
}

TEST_F(Stagetab32Test, LstepPcEndToEndCalibratesAndReturnsToTheStoredOrigin) {
    Attach(StageModel::kMcl3);
    Settings({{"PresentTable", "1"}, {"PortTableParams", "9600"}, {"CalibrTable", "1"}});
    // Installed before Load, so the speed commands sent during calibration are swallowed as well.
    KeepSpeed(1e9); // the stage answers when its move is done
    Load();
    // QorOldHardware: get_table, then moves and positions with table id 1, back to the origin.
    ASSERT_EQ(1, api->get_table(1));
    EXPECT_TRUE(Has(U(7, "l")));
    ASSERT_EQ(0, MoveTo(250, -100));
    auto [x, y] = Position();
    // The tolerance is just over one step of 0.1. For x = 250 the target is 5000000 - 2500 =
    // 4997500 steps, or 499750, which lies 250 below the origin and reads as -250.
    EXPECT_NEAR(-250, x, 0.11);
    EXPECT_NEAR(100, y, 0.11);
    ASSERT_EQ(0, api->table_return(1));
    auto [x0, y0] = Position();
    EXPECT_NEAR(0, x0, 0.11);
    EXPECT_NEAR(0, y0, 0.11);
    EXPECT_NEAR(5000000, rig->stage->Position(0), 1);
    EXPECT_DOUBLE_EQ(0.1, api->get_parametr_table(2, 0, 1));
}

TEST_F(Stagetab32Test, TraceEscapesAndBoundedLines) {
    Attach(StageModel::kVenus);
    Settings({{"PresentTable", "4"}, {"PortTableParams", "57600"}, {"DebugTable", "1"}});
    rig->stage->onCommand = [](const std::string& c) -> std::optional<std::string> {
        // The literal is split after \x01 because the 'd' that follows would otherwise be read as
        // a further hex digit.
        if (c == "ge")
            return std::string("a\tb\rc\x01"
                               "d\xFF" +
                               std::string(100, 'z') + "\r\n");
        return std::nullopt;
    };
    Load();
    ASSERT_EQ(1, api->get_table(1));
    const std::string t = Trace();
    // Trace escapes bytes whose signed value is below 14. The byte 1 becomes '1' (1 + 48), and
    // 0xFF, which is -1 as a signed char, becomes '/' since 255 + 48 = 303 leaves 47 in eight
    // bits.
    EXPECT_NE(std::string::npos, t.find("<a\\tb\\rc\\1d\\/zzz"));
    EXPECT_NE(std::string::npos, t.find("COM157600,n,8,1\n"));
    EXPECT_NE(std::string::npos, t.find(":init\n"));
    std::size_t start = 0;
    while (start < t.size()) {
        const std::size_t end = t.find('\n', start);
        ASSERT_NE(std::string::npos, end);
        // Trace tests the length before it adds a character, and an escape adds two, so a text of
        // 78 can still grow to 80.
        EXPECT_LE(end - start, 81u); // prefix and at most 80 characters
        start = end + 1;
    }
}

// A stage that stops answering once it was identified: a move it does not confirm (no answer to
// the start, or to the status questions until the time-out, which the operator does not extend)
// fails, and the moving state reads as no stage rather than as one at rest.
TEST_F(Stagetab32Test, AStageThatFallsSilentFailsItsMoves) {
    struct Case {
        StageModel model;
        const char *present, *baud;
    } cases[] = {{StageModel::kVenus, "4", "57600"},
                 {StageModel::kTango, "3", "57600"},
                 {StageModel::kMcl3, "1", "9600"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present);
        SetUp();
        Attach(c.model);
        Settings({{"PresentTable", c.present}, {"PortTableParams", c.baud}, {"TimeoutTable", "2"}});
        Load();
        ASSERT_EQ(1, api->get_table(1));
        ASSERT_EQ(0, MoveTo(10, 10));
        // The fault starts only after a successful move, so the failure below cannot come from
        // identification.
        rig->device->SetFault(sim::Fault::kSilent);
        // Type 1 fails as soon as its confirmation times out. The other two poll until the
        // time-out of 2 seconds, and the box handler then answers "No".
        EXPECT_EQ(-1, MoveTo(20, 20));
        if (c.model != StageModel::kMcl3) EXPECT_EQ(-1, api->get_position_table(nullptr, nullptr, 1));
        TearDown();
    }
    SetUp();
}

TEST_F(Stagetab32Test, FaultyStageNeverReportsSuccess) {
    for (sim::Fault f : {sim::Fault::kSilent, sim::Fault::kGarbage, sim::Fault::kDrop}) {
        SCOPED_TRACE(static_cast<int>(f));
        SetUp();
        Attach(StageModel::kTango);
        Settings({{"PresentTable", "3"}, {"PortTableParams", "57600"}});
        // Here the fault is present before the driver is loaded, so identification already meets
        // it, and whatever it concludes the move must fail.
        rig->device->SetFault(f);
        Load();
        EXPECT_EQ(-1, MoveTo(10, 10));
        TearDown();
    }
    SetUp();
}
