// "Controller.Q83500" and "Trigger.AcqQ83500" from the build's module, in a kernel of the
// test's own over a copy of the plug-in tree with the acquisition fixture (2048-pixel
// detector, laser at 532 nm), on a manual clock; the electronics are the Drovan controller on
// the simulated SCSI bus, the Tarvex stand-in or the K7420 board simulator on COM3.
#include <algorithm>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "drovan_sim.h"
#include "q83500.h"
#include "q83500_fixture.h"
#include "q83500_sim.h"
#include "qor/io/scsi.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/sim/sim.h"
#include "qor/table.h"
#include "qor/ui/message.h"
#include "standing_clock.h"

namespace qor::test {
namespace {

using q83500::CQ83500Controller;

// Runs the controller in a kernel that is made at first use, so a test can store settings, attach
// a simulated board and only then let the electronics start. The first Step is what starts them in
// most tests here.
class Q83500Test : public Q83500KernelTest {
public:
    static constexpr int kPort = 3;
    explicit Q83500Test(bool instrument = false)
        : Q83500KernelTest("qor-q83500", {"QorQ83500", "QorPMTAcquisition"}, instrument) {}
    // The kernel goes first, so that the controller is finished with the port before the simulated
    // device behind it disappears. The port's path is set through a free function and outlives the
    // fixture, so it is cleared for the next test.
    ~Q83500Test() override {
        kernel_.reset();
        pty_.reset();
        io::SetSerialDevicePath(kPort, "");
    }
    HostKernel& K() override {
        if (!kernel_) {
            // Assigned before the lookups below, because they and Param call K() again; with the
            // pointer still null that would recurse.
            kernel_ = std::make_unique<HostKernel>();
            kernel_->SetUi(&ui_);
            kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
            IQorObject* detector = nullptr;
            if (Succeeded(K().FindObject("Detector.Fixture", nullptr, &detector, nullptr, nullptr)))
                *Param<std::int32_t>(detector, "Columns", PARAM_INT32) = 2048;
            IQorObject* laser = nullptr;
            K().FindObject("Controller.FixtureLaser", nullptr, &laser, nullptr, nullptr);
        }
        return *kernel_;
    }
    // Returns the address of the object's own field, so writing through it changes the live
    // object. The cast from void* checks nothing: T has to match the type flag. A failed lookup is
    // reported under the parameter's name.
    template <class T> T* Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return static_cast<T*>(p);
    }
    // Has to run before the first Step, which opens the port. The stepper numbers are the board
    // addresses that the setup uses; number 1 is the spectrograph, and the argument is the counter
    // it shows at power-up.
    void AddBoard(std::int64_t spectroCounter) {
        board_ = std::make_shared<sim::K7420Board>(0, sim::Q83500Codes());
        board_->AddStepper(1, spectroCounter, 0, 1000000);
        board_->AddStepper(2, 40);
        board_->AddStepper(3, 100);
        board_->AddStepper(9, 40);
        pty_ = std::make_unique<sim::PtyDevice>(board_);
        io::SetSerialDevicePath(kPort, pty_->Path());
    }
    // Reads one channel and returns its busy mask. The step is input as well as output: with
    // kAllCommutations in the first entry the call fills seven entries, so the caller must then
    // pass an array of seven. Many tests call this with no step, merely to start the electronics.
    std::uint32_t Step(std::int32_t channel, double* step = nullptr, std::uint32_t* flags = nullptr) {
        std::uint32_t busy = 0;
        double s = step ? *step : 0;
        EXPECT_EQ(C()->GetStep(&channel, step ? step : &s, &busy, 1, nullptr, flags), kOk);
        return busy;
    }
    HResult Go(std::int32_t channel, double value) { return C()->Go(&channel, &value, 1); }

    // Shared with the pty device, so a test can inspect counters and frames, or inject faulty
    // replies, while the controller talks to the same board.
    std::shared_ptr<sim::K7420Board> board_;
    std::unique_ptr<sim::PtyDevice> pty_;
};

TEST_F(Q83500Test, ModuleMakesItsObjectsByNameInAnyCase) {
    struct Case {
        const char* name;
        bool made;
    };
    // Case is ignored but the whole name must match: "Trigger.Acq" is just the beginning of a
    // known name and "Controller.Q83500x" has one letter too many, so both are refused.
    const Case cases[] = {{"controller.q83500", true},
                          {"TRIGGER.ACQQ83500", true},
                          {"Trigger.Acq", false},
                          {"Controller.Q83500x", false}};
    K();
    for (const Case& c : cases) {
        IQorObject* o = nullptr;
        EXPECT_EQ(
            Succeeded(K().CreateObject(c.name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr)),
            c.made)
            << c.name;
        if (o) K().DestroyObject(o);
    }
    // The pool made the controller, so the module stayed.
    EXPECT_NE(C(), nullptr);
}

TEST_F(Q83500Test, WithoutIniTheQ52800SetUpStartsAndPropertiesChooseTheSetUp) {
    CQ83500Controller& c = *C();
    EXPECT_EQ(c.Params().Q52800, 1);
    EXPECT_EQ(c.Params().BarType, "nm");
    EXPECT_EQ(c.Params().ElectronicType, 0);
    EXPECT_EQ(c.Params().ActiveSlit, 2);
    // Starts as "x", so that an empty string afterwards proves that GetInfo wrote the name.
    const char* name = "x";
    EXPECT_EQ(c.GetInfo(2, &name, nullptr, nullptr, nullptr, 0, 0), kOk);
    EXPECT_STREQ(name, "");
    // One index past what the controller knows is refused, while index 7 is accepted with an empty
    // name.
    EXPECT_EQ(c.GetInfo(13, &name, nullptr, nullptr, nullptr, 0, 0), kFail);
    EXPECT_EQ(c.GetInfo(7, &name, nullptr, nullptr, nullptr, 0, 0), kOk);
    EXPECT_STREQ(name, "");
    struct Case {
        std::int32_t mode;
        std::int32_t before, after, dialog;
    };
    // The high byte of the mode picks the action. 0x0602 and 0x0702 turn Q52800 on, 0x0102, 0x0502
    // and 0x0902 turn it off, and 0x0402 leaves it. 0x0601 has the same high byte as the first
    // case but a low byte of 1: it changes nothing and opens no dialog.
    const Case cases[] = {{0x0602, 0, 1, 6024}, {0x0601, 0, 0, 0},    {0x0102, 1, 0, 6024},
                          {0x0902, 1, 0, 6033}, {0x0502, 1, 0, 6029}, {0x0702, 0, 1, 6025},
                          {0x0402, 1, 1, 0}};
    for (const Case& k : cases) {
        c.Registered().Q52800 = k.before;
        // Without this the last log entry could be the dialog of the previous mode, and the cases
        // that expect none would fail.
        ui::PromptService::clearLog();
        EXPECT_EQ(c.Properties(nullptr, k.mode, nullptr), kOk);
        EXPECT_EQ(c.Params().Q52800, k.after) << std::hex << k.mode;
        const auto log = ui::PromptService::log();
        // Zero stands for "no dialog was shown", which is also how the table writes it.
        EXPECT_EQ(log.empty() ? 0 : log.back().dialogId, k.dialog) << std::hex << k.mode;
    }
}

TEST_F(Q83500Test, RestartedTarvicElectronicsAsksToRestore) {
    struct Case {
        const char* name;
        int answer;
        std::int32_t simulation, inverted;
        bool asked;
        std::int32_t after;
    };
    // A counter at -9999999 is how the simulated electronics look after a restart. Yes writes the
    // remembered position back, No leaves the counter, and in simulation the question is not asked
    // at all.
    const Case cases[] = {
        {"yes restores", ui::IDYES, 0, 0, true, 5000},
        {"no keeps the counter", ui::IDNO, 0, 0, true, -9999999},
        {"simulation asks nothing", ui::IDYES, 1, 0, false, -9999999},
        {"inverted reading is still a restart", ui::IDYES, 0, 1, true, 5000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The first argument picks the electronics: 0 the Drovan controller, 1 the Tarvex library,
        // 2 the K7420 board. The callback changes the settings that the controller will start
        // with.
        StoreSetup(0, [&](CQ83500Controller& c) {
            c.Registered().MotorPositions[1] = k.inverted ? -5000 : 5000;
            c.Registered().Simulation = k.simulation;
            c.Registered().InvMotor[1] = k.inverted;
        });
        // Set after the setup is stored and before the Step that starts the electronics, since the
        // start-up is where the counter is read and judged.
        bench_.drovan->SetPosition(0, -9999999);
        answer_ = [&](ui::Prompt& p) { return p.caption == "Tarvic Error" ? k.answer : ui::IDOK; };
        ui::PromptService::clearLog();
        Step(q83500::kSlitChannel);
        EXPECT_TRUE(C()->Started());
        const std::vector<std::string> asked = {"Tarvic Error: Your Tarvic electronics has been "
                                                "restarted.\nDo you want to restore the last known "
                                                "positions ?"};
        EXPECT_EQ(Boxes(), k.asked ? asked : std::vector<std::string>{});
        // In the inverted case the expected counter is the stored -5000 and not the 5000 in the
        // table; the other cases use the table's value.
        EXPECT_EQ(bench_.drovan->positions()[0], k.inverted && k.answer == ui::IDYES ? -5000 : k.after);
        // The lambda refers to variables of this loop, so it is removed before they go out of
        // scope.
        answer_ = nullptr;
    }
}

TEST_F(Q83500Test, RestartedK7420BoardAsksToRestoreThroughTheOffsets) {
    for (int answer : {ui::IDYES, ui::IDNO}) {
        SCOPED_TRACE(answer == ui::IDYES ? "yes" : "no");
        StoreSetup(2, [](CQ83500Controller& c) {
            // This board's position is the counter less the offset. After a Yes the counter is 0
            // and the offset -120000, so the position reads 0 - (-120000) = 120000, the remembered
            // one.
            c.Registered().MotorPositions[1] = 120000;
            c.Registered().CounterOffset[1] = 0;
        });
        AddBoard(5000);
        // The counter of 5000 given above is that of a running board; the restart is what the
        // controller must notice at its first contact.
        board_->Restart();
        answer_ = [&](ui::Prompt& p) { return p.caption == "Tarvic Error" ? answer : ui::IDOK; };
        ui::PromptService::clearLog();
        Step(q83500::kSlitChannel);
        EXPECT_EQ(Boxes(),
                  (std::vector<std::string>{"Tarvic Error: Your K7420 electronics has been restarted.\nDo "
                                            "you want to restore the last known positions?"}));
        // Yes: the counter is reset, then offset so that it reads the remembered position.
        EXPECT_EQ(C()->Params().CounterOffset[1], answer == ui::IDYES ? -120000 : 0);
        // After a No neither the counter nor the offset is checked against the remembered
        // position; the offset just has to stay 0.
        if (answer == ui::IDYES) {
            EXPECT_EQ(board_->Counter(1), 0u);
        }
        answer_ = nullptr;
    }
}

TEST_F(Q83500Test, ConversionsFollowTheTurretAndTheOffsets) {
    CQ83500Controller& c = *C();
    struct Case {
        const char* name;
        std::int32_t channel, grating, tmp0;
        double koefMono, step, value;
    };
    // The slit moves 2.5 µm a step, so 100 µm is step 40. The premonochromator divides by its
    // scale and adds an offset of 100: 1.0 / 0.001 + 100 = 1100. The temporary offset is added on
    // top for the spectrograph, 2670 + 10 = 2680. With a scale of 0 the premonochromator's value
    // is taken as the step itself.
    const Case cases[] = {
        {"turret 1", 1, 1, 0, 0.001, 2670, 12.85},         {"temporary offset", 1, 1, 10, 0.001, 2680, 12.85},
        {"turret 0", 1, 0, 0, 0.001, 1670 + 1000, 4.285},  {"premono", 2, 0, 0, 0.001, 1100, 1.0},
        {"premono without scale", 2, 0, 0, 0.0, 321, 321}, {"slit", 0, 0, 0, 0.001, 40, 100},
    };
    for (const Case& k : cases) {
        c.Registered().ActiveGrating = k.grating;
        c.Registered().tmpOffset[0] = k.tmp0;
        c.Registered().KoeffMono = k.koefMono;
        double value = 0, step = 0;
        EXPECT_EQ(c.ValueToStep(k.channel, &step, k.value), kOk);
        EXPECT_NEAR(step, k.step, 1e-9) << k.name;
        // The way back is not tested for a premonochromator without a scale.
        if (k.koefMono != 0 || k.channel != 2) {
            EXPECT_EQ(c.StepToValue(k.channel, k.step, &value), kOk);
            EXPECT_NEAR(value, k.value, 1e-9) << k.name;
        }
    }
    // Put back to 0, so that the last offset does not reach the grating checks.
    c.Registered().tmpOffset[0] = 0;
    // Grating indexes count the present places.
    c.Registered().GratingPresent = {0, 1};
    // Place 0 is empty, so index 0 means the grating at place 1, with 600 grooves. Index 1 would
    // be a second present grating, which does not exist, and is refused.
    double step = -1, grooves = 0;
    EXPECT_EQ(c.IndexToStep(3, &step, 0), kOk);
    EXPECT_EQ(step, 1.0);
    EXPECT_EQ(c.IndexToValue(3, 0, &grooves), kOk);
    EXPECT_EQ(grooves, 600);
    EXPECT_EQ(c.IndexToStep(3, &step, 1), kFail);
}

TEST_F(Q83500Test, MotorPositionsReadLegacyUnsignedValuesAsSigned) {
    C()->Registered().MotorPositions[1] = 12345;
    // The restart makes the controller's settings reach the file. The next kernel is made later,
    // at the next call of C(), which leaves time to edit the file in between.
    Restart();
    std::string status;
    std::string path;
    // The status file's folder is not assumed; the tree is searched for it by name.
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree_.Path("")))
        if (e.path().filename() == "QorStatus.ini") path = e.path();
    ASSERT_FALSE(path.empty());
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        status = s.str();
    }
    const auto at = status.find("MotorPositions[1]=12345");
    // The edit below replaces text at this offset, so a missing entry must end the test here.
    ASSERT_NE(at, std::string::npos) << status;
    // 4294965796 is -1500 stored as an unsigned 32-bit number: 4294965796 - 4294967296 = -1500.
    status.replace(at, std::strlen("MotorPositions[1]=12345"), "MotorPositions[1]=4294965796");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // C() starts the kernel that reads it.
    std::ofstream(path) << status;
    EXPECT_EQ(C()->Params().MotorPositions[1], -1500);
    // Restarting again saves the settings, which must now hold the signed form and not the legacy
    // one it was read from.
    Restart();
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("MotorPositions[1]=-1500"), std::string::npos);
    // A configparser reading of the saved file finds the same number.
    const std::string script =
        "import configparser,sys\nc=configparser.ConfigParser(strict=False,interpolation=None)\n"
        "c.read(sys.argv[1])\nprint([v for s in c.sections() for k,v in c[s].items() "
        "if k=='motorpositions[1]'][0])\n";
    // The script looks for a lower-case key because configparser lowers option names. Its
    // strict=False accepts repeated sections and keys, and turning interpolation off keeps percent
    // signs as plain text.
    const std::string py = tree_.Path("read.py");
    std::ofstream(py) << script;
    FILE* pipe = ::popen(("/usr/bin/python3 " + py + " '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Zeroed, so that a script that prints nothing gives an empty line and a plain mismatch, not a
    // comparison with random bytes.
    char line[64] = {};
    std::fgets(line, sizeof line, pipe);
    ::pclose(pipe);
    EXPECT_STREQ(line, "-1500\n");
}

TEST_F(Q83500Test, ChannelTenSwitchesCommutationsAndTheShutterWithTheirFollowUps) {
    struct Case {
        const char* name;
        double value;
        HResult result;
        std::vector<std::string> moves;
        std::vector<std::string> boxes;
        std::int32_t laserShutter;
        std::function<void(CQ83500Controller&)> check;
    };
    // The value is four times the commutation plus the position: 13 is commutation 3 at position
    // 1, 5 is commutation 1 at position 1, and 24 to 27 are the four settings of commutation 6,
    // the shutter. The first number after Commutation_Move is the library's own, not the
    // commutation's: the shutter is its number 3. 28 would be commutation 7 and is refused.
    const Case cases[] = {
        {"shutter open", 24, kOk, {"Commutation_Move 3 0"}, {}, 3, {}},
        {"shutter close", 25, kOk, {"Commutation_Move 3 1"}, {}, 3, {}},
        {"open during acquisitions only", 26, kOk, {"Commutation_Move 3 1"}, {}, 2, {}},
        {"always open", 27, kOk, {"Commutation_Move 3 0"}, {}, 3, {}},
        {"subtractive premono",
         12,
         kOk,
         {"Commutation_Move 2 0", "Commutation_Move 3 0"},
         {},
         3,
         [](CQ83500Controller& c) { EXPECT_EQ(c.Params().CommActivePos[3], 0); }},
        {"additive premono links",
         13,
         kOk,
         {"Commutation_Move 2 1", "Commutation_Move 3 1"},
         {},
         3,
         [](CQ83500Controller& c) {
             // The setup below starts with the link off, so a 1 here was set by the switch to
             // additive.
             EXPECT_EQ(c.Params().LinkSpectroMono, 1);
             EXPECT_EQ(c.Params().CommActivePos[3], 1);
         }},
        {"single spectrograph disables the premono",
         9,
         kOk,
         {"Commutation_Move 0 1", "Commutation_Move 5 0"},
         {},
         3,
         [](CQ83500Controller& c) {
             const char* text = nullptr;
             // With a single spectrograph the premonochromator has no meaningful position, so its
             // step is shown as "N/A" whatever the number.
             c.StepToString(2, 0, &text);
             EXPECT_STREQ(text, "N/A");
         }},
        {"lateral entrance switches to triple",
         0,
         kOk,
         {"Commutation_Move 1 0", "Commutation_Move 0 0", "Commutation_Move 5 1"},
         {},
         3,
         [](CQ83500Controller& c) { EXPECT_EQ(c.Params().CommActivePos[2], 0); }},
        {"manual commutation asks",
         5,
         kOk,
         {},
         {"Manual Switching: Please switch now to the Analysis mode manual "
          "commutation to Macro"},
         3,
         [](CQ83500Controller& c) { EXPECT_EQ(c.Params().CommActivePos[1], 1); }},
        {"past the commutations", 28, kFail, {}, {}, 3, {}},
        {"negative", -4, kFail, {}, {}, 3, {}},
    };
    StoreSetup(1, [](CQ83500Controller& c) { c.Registered().LinkSpectroMono = 0; });
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Reset for each case, because value 26 changes the shutter mode to 2 and the later cases
        // expect 3.
        C()->Registered().LaserShutter = 3;
        // With true the call log is emptied, so the moves compared below are those of this value
        // alone.
        TarvexCalls(true);
        ui::PromptService::clearLog();
        EXPECT_EQ(Go(q83500::kComm, k.value), k.result);
        EXPECT_EQ(Calls("Commutation_Move"), k.moves);
        EXPECT_EQ(Boxes(), k.boxes);
        EXPECT_EQ(C()->Params().LaserShutter, k.laserShutter);
        if (k.check) k.check(*C());
    }
    // Targets outside the 32-bit steps name no commutation: refused, nothing switched.
    const auto before = C()->Params().CommActivePos;
    // 2147483648 is 2 to the power 31, the first number too large for a signed 32-bit step.
    // Converting such a double to an integer is undefined in C++, so the range has to be checked
    // before the conversion.
    for (double wild : {1e12, -1e12, 3e9, 2147483648.0}) {
        TarvexCalls(true);
        EXPECT_EQ(Go(q83500::kComm, wild), kFail) << wild;
        EXPECT_TRUE(Calls("Commutation_Move").empty()) << wild;
        EXPECT_EQ(C()->Params().CommActivePos, before) << wild;
    }
    // The reverse flag swaps the shutter's drive.
    C()->Registered().CommReverse[6] = 1;
    // The same value 27 drove the shutter to 0 in the table above; with the flag set it must drive
    // it to 1.
    TarvexCalls(true);
    Go(q83500::kComm, 27);
    EXPECT_EQ(Calls("Commutation_Move"), (std::vector<std::string>{"Commutation_Move 3 1"}));
}

TEST_F(Q83500Test, TarvexStartUpLoadsTheRememberedPositions) {
    StoreSetup(1, [](CQ83500Controller& c) {
        c.Registered().MotorPositions = {0, -1500, 2200, 0, 0, 0, 0, 0, 0, 0};
        c.Registered().ActiveGrating = 1;
        c.Registered().SlitsPositions[2] = 44;
        c.Registered().SlitsPositions[5] = 55;
    });
    Step(q83500::kSlitChannel);
    // The library's axes have their own numbers: the spectrograph is 0, the premonochromator 3,
    // the grating 7, slit 2 is axis 2 and slit 5 is axis 1. Slit positions come from
    // SlitsPositions and not from the motor table.
    EXPECT_EQ(Calls("Write_Position_Step"),
              (std::vector<std::string>{"Write_Position_Step 0 -1500", "Write_Position_Step 3 -2200",
                                        "Write_Position_Step 7 1", "Write_Position_Step 2 44",
                                        "Write_Position_Step 1 55"}));
    // The premonochromator's drive turns the other way: its counter is the step negated, read
    // back as the step it was.
    double step = 0;
    // The counter holds -2200 and the read must give 2200 again, so the sign has to be turned on
    // reading as well as on writing.
    Step(q83500::kMono, &step);
    EXPECT_EQ(step, 2200);
}

// The older electronics move by the difference of counters: an inverted drive moves by the
// difference of its negated steps, and every move ends where it was asked.
TEST_F(Q83500Test, TarvexMovesOfAnInvertedDriveEndAtTheirTargets) {
    StoreSetup(
        1, [](CQ83500Controller& c) { c.Registered().MotorPositions = {0, 500, 2200, 0, 0, 0, 0, 0, 0, 0}; });
    double step = 0;
    Step(q83500::kMono, &step);
    ASSERT_EQ(step, 2200);
    // From 2200 to 3000 the counter goes from -2200 to -3000, a move of -800, which is the old
    // step less the target. The next moves are 3000 - 1000 = 2000 and 1000 - (-400) = 1400; the
    // last target checks a step below zero.
    for (double target : {3000.0, 1000.0, -400.0}) {
        SCOPED_TRACE(target);
        // Each increment depends on where the last move ended, so the starting point is the step
        // just read and not a constant.
        const double before = step;
        TarvexCalls(true);
        ASSERT_EQ(Go(q83500::kMono, target), kOk);
        EXPECT_EQ(Calls("Move_Inc_Step"),
                  (std::vector<std::string>{"Move_Inc_Step 3 " +
                                            std::to_string(static_cast<int>(before - target))}));
        Step(q83500::kMono, &step);
        EXPECT_EQ(step, target);
    }
    // The spectrograph's drive turns the right way.
    ASSERT_EQ(Go(q83500::kSpectro, 800), kOk);
    // Asked for step 800 from 500, the spectrograph must read 800 without any change of sign.
    Step(q83500::kSpectro, &step);
    EXPECT_EQ(step, 800);
}

TEST_F(Q83500Test, ReadAllCommutationsGivesSevenEntriesAndBusyWhileSwitching) {
    StoreSetup(1);
    // Switches the premonochromator to subtractive, so that one commutation is still moving at the
    // first read.
    Go(q83500::kComm, 12);
    // The first entry is the request for all commutations. The others start at -1, which no
    // expected entry has, so an entry left unwritten would show.
    double all[7] = {q83500::kAllCommutations, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(Step(q83500::kComm, all), 1u);
    EXPECT_EQ(std::vector<double>(all, all + 7), (std::vector<double>{1, 0, 0, 0, 0, 0, 3}));
    clock_.Advance(1000);
    // The first read replaced the marker with a position, so it must be set again or the second
    // read would ask for something else. After 1000 ms of the manual clock the switch is over.
    all[0] = q83500::kAllCommutations;
    EXPECT_EQ(Step(q83500::kComm, all), 0u);
}

TEST_F(Q83500Test, CalibrationFromTheCounterReadingOfASineBar) {
    struct Case {
        const char* name;
        int answer;
        float value;
        std::int32_t kind;
        double nm;
    };
    // Kind 0 is a counter reading in tenths of a nanometre, so 5000 means 500 nm; kind 1 is the
    // wavelength itself. A value of -1 nm marks the case where nothing may change.
    const Case cases[] = {
        {"counter 5000 is 500 nm", ui::IDOK, 5000.0f, 0, 500.0},
        {"real value", ui::IDOK, 432.5f, 1, 432.5},
        {"cancelled", ui::IDCANCEL, 5000.0f, 0, -1},
    };
    StoreSetup(0, [](CQ83500Controller& c) { c.Registered().Simulation = 1; });
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CQ83500Controller& c = *C();
        // A position that neither calibration gives, so the cancelled case can show that it was
        // left alone.
        c.Registered().MotorPositions[1] = 777;
        answer_ = [&](ui::Prompt& p) {
            // Dialog 6003 is the one where the reading is entered; anything else that comes up is
            // confirmed.
            if (p.dialogId != 6003) return ui::IDOK;
            EXPECT_EQ(p.text, "Spectro");
            // Entered before the answer is given, also when that answer is Cancel: the controller
            // must then ignore input it already has.
            C()->SetCalibrationInput(k.value, k.kind);
            return k.answer;
        };
        EXPECT_EQ(c.Calibrate(1, 1, 0), kOk);
        double step = 0;
        c.ValueToStep(1, &step, k.nm);
        // The expected position comes from the controller's own conversion, cut towards zero. When
        // cancelled, the marker 777 must still be there.
        EXPECT_EQ(c.Params().MotorPositions[1], k.nm < 0 ? 777 : static_cast<std::int32_t>(std::trunc(step)));
        answer_ = nullptr;
    }
}

TEST_F(Q83500Test, WaitForMotorGivesUpAfterItsTimeOutOnTheInjectedClock) {
    StoreSetup(1);
    // This also brings the library into the process. The dlopen below uses RTLD_NOLOAD, which
    // finds a library that is already loaded and does not load one itself.
    Step(q83500::kSlitChannel); // start-up
    // The spectrograph's electronics report it moving for ever.
    reinterpret_cast<void (*)(std::int32_t, std::int32_t, std::uint8_t)>(::dlsym(
        ::dlopen(tree_.Path("Tarvic/Tarvex.so").c_str(), RTLD_NOW | RTLD_NOLOAD), "TarvexSimSet"))(0, 0, 1);
    Go(q83500::kSpectro, 5000);
    // Time is read from the manual clock, so the five minutes of the time-out pass without the
    // test waiting for them.
    const std::uint64_t before = clock_.Milliseconds();
    ui::PromptService::clearLog();
    EXPECT_EQ(C()->WaitForMotor(1, 300000), kFail);
    // A lower bound only: the wait may run a little past its limit, but it must not give up early.
    EXPECT_GE(clock_.Milliseconds() - before, 300000u);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Motor Error: TimeOut For Motor : 1"}));
}

// The wait is bounded in passes as well as in time (a clock that stands still cannot keep it
// going), and a status that cannot be read (a channel the controller has not) is no rest.
TEST_F(Q83500Test, WaitForMotorEndsOnAStandingClockAndOnAnUnreadableStatus) {
    StoreSetup(1);
    Step(q83500::kSlitChannel); // start-up
    // The simulator's own entry point is called in the library instance that the controller uses,
    // because RTLD_NOLOAD returns the loaded one. The last argument keeps axis 0 reported as
    // moving.
    reinterpret_cast<void (*)(std::int32_t, std::int32_t, std::uint8_t)>(::dlsym(
        ::dlopen(tree_.Path("Tarvic/Tarvex.so").c_str(), RTLD_NOW | RTLD_NOLOAD), "TarvexSimSet"))(0, 0, 1);
    Go(q83500::kSpectro, 5000);
    struct Case {
        const char* what;
        std::int32_t channel;
        bool standing;
        const char* box;
    };
    // The first case can end only through the limit on passes, as its clock does not advance. The
    // second must fail at once in its own way, with a message that names the missing status and
    // not a time-out.
    const Case cases[] = {
        {"moving for ever on a standing clock", q83500::kSpectro, true, "Motor Error: TimeOut For Motor : 1"},
        {"no such channel", 99, false, "Motor Error: No Status For Motor : 99"},
    };
    for (const Case& k : cases) {
        ui::PromptService::clearLog();
        StandingClock standing(clock_.Milliseconds());
        HResult r = kOk;
        if (k.standing) {
            const os::ScopedClock scoped(standing);
            // Runs on another thread, so that an endless wait shows as a failed check and does not
            // hang the test. The 60 seconds below are real time, not the injected clock's.
            auto done = std::async(std::launch::async, [&] { return C()->WaitForMotor(k.channel, 5000); });
            const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            EXPECT_TRUE(ended) << k.what << ": the wait kept going on a clock that stands still";
            // Released before get(), so that a wait that is still going on can end; otherwise
            // get() would block for good.
            standing.Release();
            r = done.get();
        } else {
            // The unknown channel needs no special clock and is waited for directly on this
            // thread.
            r = C()->WaitForMotor(k.channel, 5000);
        }
        EXPECT_EQ(r, kFail) << k.what;
        EXPECT_EQ(Boxes(), (std::vector<std::string>{k.box})) << k.what;
    }
}

TEST_F(Q83500Test, IndexesPastTheTablesAreRefusedBeforeUse) {
    CQ83500Controller& c = *C();
    c.Registered().Q52800 = 0;
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<HResult()> call;
    };
    // The index may lie past the end or below zero. Each case spoils one index and then uses it
    // through a conversion, a move or a calibration, which must answer kFail without reading the
    // table at that place.
    const Case cases[] = {
        {"slit", [&] { c.Registered().ActiveSlit = 9; },
         [&] {
             double v = 0;
             return c.StepToValue(0, 10, &v);
         }},
        {"slit go", [&] { c.Registered().ActiveSlit = -1; }, [&] { return Go(0, 10); }},
        {"grating", [&] { c.Registered().ActiveGrating = 2; },
         [&] {
             double v = 0;
             return c.StepToValue(1, 10, &v);
         }},
        {"turret place", [] {}, [&] { return Go(3, 5); }},
        {"grating of a calibration", [&] { c.Registered().ActiveGrating = 7; },
         [&] {
             // The calibration reads its grating index after the dialog, so the dialog has to be
             // answered with a reading for the call to get that far.
             answer_ = [&](ui::Prompt& p) {
                 if (p.dialogId == 6003) C()->SetCalibrationInput(5000, 0);
                 return ui::IDOK;
             };
             c.Registered().Q835kVersion = 1;
             c.Registered().Q52800 = 1;
             const HResult r = c.Calibrate(1, 1, 0);
             // Put back before returning, so that the following checks run with the same settings
             // as the other cases.
             c.Registered().Q835kVersion = 0;
             c.Registered().Q52800 = 0;
             answer_ = nullptr;
             return r;
         }},
    };
    for (const Case& k : cases) {
        // All three indexes are made valid first, so that a failure comes from the one index that
        // the case spoils.
        c.Registered().ActiveSlit = 2;
        c.Registered().ActiveGrating = 0;
        c.Registered().ActiveComm = 0;
        k.set();
        EXPECT_EQ(k.call(), kFail) << k.name;
    }
    // A bad commutation index is handled differently: GetInfo still succeeds and gives an empty
    // name.
    c.Registered().ActiveComm = 12;
    const char* name = "x";
    EXPECT_EQ(c.GetInfo(10, &name, nullptr, nullptr, nullptr, 0, 0), kOk);
    EXPECT_STREQ(name, "");
    c.Registered().ActiveComm = 0;
}

// A list refused for one of its channels moves none of them, whatever its place in the list.
TEST_F(Q83500Test, AListRefusedForOneChannelMovesNone) {
    StoreSetup(0, [](CQ83500Controller& c) { c.Registered().Simulation = 1; });
    CQ83500Controller& c = *C();
    c.Registered().ActiveSlit = 2;
    c.Registered().SlitPresent[2] = 1;
    c.Registered().SlitSecurityLimit[2] = 1000;
    struct Case {
        const char* name;
        std::int32_t channel;
        double target;
    } cases[] = {
        {"turret place", q83500::kTurret, 5},
        {"commutation", q83500::kComm, 4.0 * 40},
        {"no channel", 99, 1},
        {"no number", q83500::kHole, std::nan("")},
    };
    for (const Case& k : cases) {
        // Set again for each case, so that a position moved by one case cannot hide in the next.
        c.Registered().MotorPositions[1] = 1000;
        c.Registered().SlitsPositions[2] = 50;
        // The bad channel stands last. If Go moved the channels while still checking the list, the
        // spectrograph and the slit would already have gone to 2000 and 60 when the refusal came.
        const std::int32_t channels[3] = {q83500::kSpectro, q83500::kSlitChannel, k.channel};
        const double targets[3] = {2000, 60, k.target};
        EXPECT_EQ(c.Go(channels, targets, 3), kFail) << k.name;
        EXPECT_EQ(c.Params().MotorPositions[1], 1000) << k.name;
        EXPECT_EQ(c.Params().SlitsPositions[2], 50) << k.name;
    }
    // The same list with a target the last channel takes moves all three.
    const std::int32_t channels[3] = {q83500::kSpectro, q83500::kSlitChannel, q83500::kComm};
    // Target 1 is commutation 0 at position 1, which the channel accepts, so this shows that the
    // refusals above were due to the last channel alone.
    const double targets[3] = {2000, 60, 1};
    EXPECT_EQ(c.Go(channels, targets, 3), kOk);
    EXPECT_EQ(c.Params().MotorPositions[1], 2000);
    EXPECT_EQ(c.Params().SlitsPositions[2], 60);
}

TEST_F(Q83500Test, LaserCheckProposesTheNearestSafeWindowWithinItsPasses) {
    CQ83500Controller& c = *C();
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    auto* center = Param<std::vector<std::uint32_t>>(spectrometer, "Center", PARAM_UINT32 | PARAM_ARRAY);
    ASSERT_EQ(center->size(), 4u); // grown by the controller, its centre pixel (512) in every entry
    EXPECT_EQ((*center)[0], 512u);
    // In wavenumbers 532 nm is about 18797 1/cm; 10 less is about 532.28 nm, so the margin m is
    // about 0.28 nm.
    const double L = 532, m = 1e7 / (1e7 / L - c.Params().SecurityLimit) - L; // 10 1/cm from the line
    // The distance from the middle pixel to the edge of the window, about 51.18 nm: (2048 - 1) / 2
    // = 1023.5 pixels.
    const double half = 1023.5 * 0.05; // the fixture's 2048 pixels at 0.05 nm around the position
    struct Case {
        const char* name;
        std::uint32_t centre;
        double from, to;
        HResult result;
        double low, high; // where the proposal must lie
    };
    // Going up to 532 the window must end up wholly above the line: 532 + 0.28 + 51.18 is about
    // 583.46 nm. Coming down to 520 it must lie wholly below, at about 480.54 nm. The search steps
    // by a quarter pixel, 0.0125 nm, so the proposal may overshoot by up to 0.02. A thousand such
    // steps make the 12.5 nm in the bounded case.
    const Case cases[] = {
        {"window below the zone", 1024, 400, 400, kOk, 400, 400},
        {"over the line: just above it", 1024, 420, 532, kFail, L + m + half, L + m + half + 0.02},
        {"under the line: just below it", 1024, 600, 520, kFail, L - m - half - 0.02, L - m - half},
        // The first guess lies a whole window too high: the first loop stops after 1000
        // quarter pixels, still clear of the line.
        {"first loop bounded", 2047, 420, 532, kFail, L + m + 102 - half - 12.5 + half - 0.05,
         L + m + 102 - 12.5 + 0.05},
        // A guess half a window inside the zone never leaves it in 1000 passes: no proposal,
        // the spectrograph stays.
        {"never leaves the zone", 512, 420, 532, kFail, 420, 420},
    };
    for (const Case& k : cases) {
        (*center)[0] = k.centre;
        // Preset to -1, which lies outside each expected range, so a result that was not written
        // fails the bounds.
        double out = -1;
        EXPECT_EQ(c.CheckSecurity(k.from, k.to, &out), k.result) << k.name;
        EXPECT_GE(out, k.low - 1e-3) << k.name;
        EXPECT_LE(out, k.high + 1e-3) << k.name;
    }
    // A detector width that gives no window: the check cannot be made, so the move is refused
    // and the spectrograph stays.
    IQorObject* detector = nullptr;
    ASSERT_EQ(K().FindObject("Detector.Fixture", nullptr, &detector, nullptr, nullptr), kOk);
    auto* columns = Param<std::int32_t>(detector, "Columns", PARAM_INT32);
    (*center)[0] = 1024;
    // A width of 1 has no extent between its edge pixels, and 0 and -5 are no widths at all.
    for (std::int32_t width : {1, 0, -5}) {
        *columns = width;
        double out = -1;
        EXPECT_EQ(c.CheckSecurity(420, 532, &out), kFail) << width;
        EXPECT_EQ(out, 420) << width;
    }
    *columns = 2048;
    // Switched off: everything passes.
    c.Registered().ActivateSecurity = 0;
    // The target is passed through unchanged although it lies right on the laser line.
    double out = 0;
    EXPECT_EQ(c.CheckSecurity(420, 532, &out), kOk);
    EXPECT_EQ(out, 532);
}

// Adds nothing to the fixture; it gives the PMT test a suite name of its own.
class Q83500PmtTest : public Q83500Test {};

TEST_F(Q83500PmtTest, PmtCheckRefusesCrossingTheLine) {
    // The PMT module needs the instrument's "PMT" device.
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    *Param<std::string>(spectrometer, "PMT", PARAM_STRING) = "Yes";
    // The device setting is changed first and the kernel then made anew, so that the PMT module
    // finds it at start-up. The spectrometer pointer from before belongs to the old kernel and is
    // not used again.
    Restart();
    IQorObject* pmt = nullptr;
    ASSERT_EQ(K().FindObject("Commander.PMTAcquisition", nullptr, &pmt, nullptr, nullptr), kOk);
    *Param<std::uint32_t>(pmt, "PMTActive", PARAM_UINT32) = 1;
    CQ83500Controller& c = *C();
    // A margin of 0.3 nm at 532 nm.
    c.Registered().PMTSecurityLimit = 1e7 / 532 - 1e7 / 532.3;
    struct Case {
        double from, to;
        HResult result;
    };
    // The forbidden zone is about 531.7 to 532.3 nm. A move is refused when it crosses the line
    // (520 to 540) and also when it stops inside the zone (520 to 531.9); ending at 531 or 533 on
    // the starting side is allowed.
    const Case cases[] = {
        {520, 540, kFail}, {520, 531, kOk}, {540, 531.5, kFail}, {520, 531.9, kFail}, {540, 533, kOk}};
    for (const Case& k : cases) {
        double out = -1;
        EXPECT_EQ(c.CheckSecurity(k.from, k.to, &out), k.result) << k.from << " -> " << k.to;
    }
    // With the PMT active the move is never questioned.
    c.Registered().Q52800 = 0;
    std::int32_t ch = 1;
    double step = 0;
    c.ValueToStep(1, &step, 532);
    const double wanted = step;
    ui::PromptService::clearLog();
    // The target goes in by address, so the call could replace it; it is compared with the value
    // it had. The target is the laser line itself, which would otherwise bring up the warning.
    EXPECT_EQ(c.Reserved27(&ch, &step, 1, 0), kOk);
    EXPECT_EQ(step, wanted);
    EXPECT_TRUE(Boxes().empty());
}

// On the K7420 board, a commutation switch the board refuses fails and keeps the position there
// was, through the commutation channel and the detection channel alike; a grating change it
// refuses keeps the grating in use.
TEST_F(Q83500Test, ASwitchTheBoardRefusesKeepsThePositionItHad) {
    StoreSetup(2, [](CQ83500Controller& c) {
        auto& r = c.Registered();
        r.MotorPositions[1] = 100000;
        r.LinkSpectroMono = 0;
        // Both commutations get a motor address on the board, 4 and 5, no second address, and
        // position 1, so that the requests for position 0 below are real switches.
        for (const int comm : {q83500::kEntrance, q83500::kDetectionSystem}) {
            r.CommPresent[comm] = 1;
            r.CommAddress[comm] = comm == q83500::kEntrance ? 4 : 5;
            r.CommAddress2[comm] = -1;
            r.CommActivePos[comm] = 1;
        }
    });
    AddBoard(100000);
    // The motors must stand at the addresses given in the setup; otherwise a switch would fail for
    // want of a motor and not because of the reply.
    board_->AddDcMotor(4, 1);
    board_->AddDcMotor(5, 1);
    Step(q83500::kSlitChannel);
    struct Case {
        const char* what;
        std::int32_t channel;
        double value;
        int comm;
    } cases[] = {
        {"lateral entrance through the commutation channel", q83500::kComm,
         4.0 * static_cast<int>(q83500::kEntrance), q83500::kEntrance},
        {"CCD/PMT through the commutation channel", q83500::kComm,
         4.0 * static_cast<int>(q83500::kDetectionSystem), q83500::kDetectionSystem},
        {"CCD/PMT through the detection channel", q83500::kDetection, 0, q83500::kDetectionSystem},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The whole array is kept, so that a change to any other commutation would be noticed too.
        const auto kept = C()->Params().CommActivePos;
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kZeroAck);
        // Failure codes are negative, and the test does not depend on which one is given.
        EXPECT_LT(Go(k.channel, k.value), 0);
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kNone);
        EXPECT_EQ(C()->Params().CommActivePos, kept);
        // The same request with normal replies must work, which shows that the refusal came from
        // the reply and left the controller usable.
        EXPECT_EQ(Go(k.channel, k.value), kOk);
        EXPECT_EQ(C()->Params().CommActivePos[k.comm], 0);
        // Back to position 1, since two of the cases use the same commutation and the next one
        // needs something to switch.
        C()->Registered().CommActivePos[k.comm] = 1;
    }
    // The turret: a refused grating change keeps the grating in use.
    auto& r = C()->Registered();
    // Both places are marked as filled and the turret gets address 3, where the board has a
    // stepper, so nothing but the reply can refuse the change.
    r.GratingPresent[0] = r.GratingPresent[1] = 1;
    r.Address[3] = 3;
    r.ActiveGrating = 0;
    board_->SetReplyFault(sim::K7420Board::ReplyFault::kZeroAck);
    EXPECT_LT(Go(q83500::kTurret, 1), 0);
    board_->SetReplyFault(sim::K7420Board::ReplyFault::kNone);
    EXPECT_EQ(C()->Params().ActiveGrating, 0);
}

// A read of a moving drive that the board does not answer (replies it cannot take: a wrong frame
// id, a code it does not know) fails: it is no "at rest" at the remembered position, which the
// kernel would take as the end of the move and stop the motor where it happens to be. Once the
// board answers again the drive reads as moving.
TEST_F(Q83500Test, AnUnansweredReadOfAMovingDriveFails) {
    StoreSetup(2, [](CQ83500Controller& c) { c.Registered().MotorPositions[1] = 100000; });
    AddBoard(100000);
    Step(q83500::kSlitChannel);
    // The manual clock is not advanced afterwards, so the simulated drive stays on its way to
    // 140000 through all the reads.
    ASSERT_EQ(Go(q83500::kSpectro, 140000), kOk);
    ASSERT_TRUE(board_->Moving(1));
    for (const auto fault :
         {sim::K7420Board::ReplyFault::kWrongId, sim::K7420Board::ReplyFault::kUnknownCode}) {
        board_->SetReplyFault(fault);
        std::int32_t channel = q83500::kSpectro;
        // Impossible starting values; the check is on the result, since after a failed read
        // neither the step nor the busy mask means anything.
        double step = -1;
        std::uint32_t busy = 7;
        EXPECT_LT(C()->GetStep(&channel, &step, &busy, 1, nullptr, nullptr), 0);
        board_->SetReplyFault(sim::K7420Board::ReplyFault::kNone);
        // The reply fault is off again, and the drive must be seen moving: the failed read may not
        // have marked the move as ended.
        EXPECT_EQ(Step(q83500::kSpectro), 1u) << "moving";
    }
    std::int32_t spectro = q83500::kSpectro;
    // Ends the move that was started above before the kernel is taken down.
    EXPECT_EQ(C()->Stop(&spectro, 1), kOk);
}

TEST_F(Q83500Test, SpectroMoveOntoTheLaserAsksAndAnAcquisitionRecordsTheInstrument) {
    StoreSetup(2, [](CQ83500Controller& c) {
        c.Registered().MotorPositions[1] = 100000;
        c.Registered().SubstractiveCentralPixel = {1024, 1024};
        c.Registered().LinkSpectroMono = 0;
        // Mode 2, open for acquisitions only, so the trigger at the end of the test has a shutter
        // to open and to close.
        c.Registered().LaserShutter = 2;
    });
    AddBoard(100000);
    Step(q83500::kSlitChannel);
    double target = 0;
    C()->ValueToStep(1, &target, 532);
    // No comes first on purpose: the declined move leaves the counter at 100000, which the count
    // of the accepted move is later added to.
    for (int answer : {ui::IDNO, ui::IDYES}) {
        SCOPED_TRACE(answer == ui::IDYES ? "yes" : "no");
        answer_ = [&](ui::Prompt& p) { return p.caption == "Spectro Security Warning" ? answer : ui::IDOK; };
        // The previous move has ended (the board reports rest five times) and left the queue.
        for (int i = 0; i < 8; ++i) {
            Step(q83500::kSpectro);
            std::int32_t more = 0, progress = 0, wait = 0;
            K().OnIdle(&more, &progress, 0, &wait);
        }
        ui::PromptService::clearLog();
        // Drops the frames of the status reads above, so that those found below belong to the
        // move.
        board_->ClearFrames();
        // Declined, the move does not happen and fails with the kernel's report.
        const HResult moved = K().MoveMotor("Spectro", 532, "nm", MOVE_KIND_VALUE | MOVE_START_NOW, 0);
        EXPECT_EQ(Succeeded(moved), answer == ui::IDYES);
        const auto boxes = Boxes();
        // Checked with ASSERT because the first entry is read next.
        ASSERT_EQ(boxes.size(), 1u);
        // Searching backwards from position 0 is a test for a prefix: the text must begin like
        // this, while the proposed position that follows is left open.
        EXPECT_EQ(boxes[0].rfind(
                      "Spectro Security Warning: Laser beam may damage the detector\nRequested Position : "
                      "532.00 ",
                      0),
                  0u)
            << boxes[0];
        std::vector<std::vector<std::uint8_t>> moves;
        // Keeps the frames with code 0x90 whose four count bytes are not all zero, since those are
        // the ones that make the drive travel.
        for (const auto& f : board_->Frames())
            if (f[1] == 0x90 && (f[4] | f[5] | f[6] | f[7])) moves.push_back(f);
        if (answer == ui::IDNO) {
            EXPECT_TRUE(moves.empty());
        } else {
            // The count is stored with its lowest byte first in bytes 4 to 7, and byte 3 holds the
            // direction.
            ASSERT_EQ(moves.size(), 1u);
            const std::uint32_t count =
                moves[0][4] | moves[0][5] << 8 | moves[0][6] << 16 | moves[0][7] << 24;
            // Up to the safe position above the line, past the requested one.
            EXPECT_EQ(moves[0][3], 1);
            // The start plus the count lies beyond the requested step, so the drive went to the
            // proposed position and not to the laser line.
            EXPECT_GT(100000 + count, target);
        }
    }
    answer_ = nullptr;
    // An acquisition: the shutter opens for it and the data's "Acq" table gets the instrument.
    IQorObject* t = nullptr;
    ASSERT_EQ(K().FindObject("Trigger.AcqQ83500", nullptr, &t, nullptr, nullptr), kOk);
    auto* trigger = static_cast<IQorTrigger*>(t);
    IQorObject* data = nullptr;
    ASSERT_EQ(K().CreateObject("DataMatrix", nullptr, &data, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    IQorObject* acq = nullptr;
    ASSERT_EQ(K().FindObject("Table", "Acq", &acq, data, nullptr), kOk);
    auto* table = static_cast<IQorTable*>(acq);
    // A row from an older layout is planted in the table, to show that the trigger removes it
    // before it writes the three named slits.
    const char* old = "1 mm";
    table->SetCell("Slit", nullptr, "Value", nullptr, &old, CELL_TEXT | CELL_VALUE_FLAG);
    // At 2.5 µm a step these become the 100 and 150 expected in the table below.
    C()->Registered().SlitsPositions[2] = 40;
    C()->Registered().SlitsPositions[5] = 60;
    ASSERT_EQ(
        trigger->Go(nullptr, QorI_TRIG_BEFORE, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
        kOk);
    // The flag is read through the kernel, the way another module would see it.
    EXPECT_EQ(*Param<std::uint32_t>(t, "AcqInProgress", PARAM_UINT32), 1u);
    ASSERT_EQ(
        trigger->Go(nullptr, QorI_TRIG_CREATE_DATA, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, data),
        kOk);
    // A missing cell becomes "-", so a comparison shows what was absent and no null pointer is
    // used.
    auto cell = [&](const char* row, const char* column) {
        const char* text = nullptr;
        if (Failed(table->GetCell(row, nullptr, column, nullptr, &text, CELL_TEXT)) || !text)
            return std::string("-");
        return std::string(text);
    };
    std::int32_t rows = 0, columns = 0;
    table->GetSize(&rows, &columns);
    // All names are collected first, so that the absence of a row can be checked by counting.
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < rows; ++i) {
        const char* n = nullptr;
        table->GetRowName(i, &n);
        names.push_back(n ? n : "");
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "Slit"), 0);
    EXPECT_EQ(cell("Entrance Slit", "Value"), "0");
    EXPECT_EQ(cell("First Intermediate Slit", "Value"), "100");
    EXPECT_EQ(cell("Second Intermediate Slit", "Value"), "150");
    EXPECT_EQ(cell("Second Intermediate Slit", "Unit"), "µm");
    // Position 1 of the first commutation is written as "Axial"; the four others stand at 0 and
    // show their first names.
    EXPECT_EQ(cell("First Stage Entrance", "Value"), "Axial");
    EXPECT_EQ(cell("Analysis Mode", "Value"), "Micro");
    EXPECT_EQ(cell("Spectrograph", "Value"), "Triple");
    EXPECT_EQ(cell("Premonochromator", "Value"), "Subtractive");
    EXPECT_EQ(cell("Second/Third Stage", "Value"), "Direct");
    // The trigger writes rows for five commutations, and the detection system is not among them.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Detection System"), 0);
    // In shutter mode 2 the end closes the shutter; the flag must then be back at 0.
    ASSERT_EQ(trigger->Stop(0), kOk);
    EXPECT_EQ(*Param<std::uint32_t>(t, "AcqInProgress", PARAM_UINT32), 0u);
    K().DestroyObject(data);
}

// A spectrograph move the operator declines at the laser warning leaves every electronics'
// wire alone: the check compares the target with the position the controller holds, and the
// kernel reads the channel only once the target is taken (a read of the spectrograph is bus
// traffic, and on the older electronics it commands the laser shutter again).
TEST_F(Q83500Test, ADeclinedSpectroMoveTouchesNoWire) {
    // The same declined move is tried on all three electronics, each with a log of its own.
    for (const int electronics : {0, 1, 2}) {
        SCOPED_TRACE(electronics);
        StoreSetup(electronics, [](CQ83500Controller& c) {
            c.Registered().MotorPositions[1] = 100000;
            c.Registered().SubstractiveCentralPixel = {1024, 1024};
            c.Registered().LinkSpectroMono = 0;
            c.Registered().LaserShutter = 2;
        });
        if (electronics == 2) AddBoard(100000);
        // The start-up has traffic of its own, so it has to be over before the logs are emptied
        // below.
        Step(q83500::kSlitChannel);
        ASSERT_TRUE(C()->Started());
        answer_ = [](ui::Prompt& p) { return p.caption == "Spectro Security Warning" ? ui::IDNO : ui::IDOK; };
        ui::PromptService::clearLog();
        bench_.bus->ClearCalls();
        TarvexCalls(true);
        // There is a board in the third pass only; for the others the pointer is null.
        if (board_) board_->ClearFrames();
        EXPECT_TRUE(Failed(K().MoveMotor("Spectro", 532, "nm", MOVE_KIND_VALUE | MOVE_START_NOW, 0)));
        // Without this check a move that failed for some other reason would also leave the wires
        // silent, and the test would pass for nothing.
        EXPECT_EQ(Boxes().size(), 1u) << "the laser check did not ask";
        EXPECT_TRUE(bench_.bus->Calls().empty()) << "the Drovan bus was used";
        EXPECT_EQ(TarvexCalls(), "") << "the Tarvex library was called";
        if (board_) EXPECT_TRUE(board_->Frames().empty()) << "the board was sent a frame";
        answer_ = nullptr;
        // The kernel is restarted before the device and the board go, so the controller has let go
        // of the port. Resetting the board also keeps the null checks right for the next pass.
        Restart();
        pty_.reset();
        board_.reset();
    }
}

TEST_F(Q83500Test, TurretStaysBusyForFiveSecondsAfterAGratingChange) {
    StoreSetup(1);
    IQorObject* t = nullptr;
    ASSERT_EQ(K().FindObject("Trigger.AcqQ83500", nullptr, &t, nullptr, nullptr), kOk);
    auto* trigger = static_cast<IQorTrigger*>(t);
    std::int32_t busy = -1;
    trigger->GetStatus(nullptr, &busy, nullptr);
    EXPECT_EQ(busy, 0);
    // The grating in use changes at once, but the turret is reported as moving until its time is
    // over.
    ASSERT_EQ(Go(q83500::kTurret, 1), kOk);
    EXPECT_EQ(C()->Params().ActiveGrating, 1);
    trigger->GetStatus(nullptr, &busy, nullptr);
    EXPECT_EQ(busy, 1);
    // One millisecond short of the five seconds must still be busy, and the next one must not,
    // which pins the limit exactly.
    clock_.Advance(4999);
    trigger->GetStatus(nullptr, &busy, nullptr);
    EXPECT_EQ(busy, 1);
    clock_.Advance(1);
    trigger->GetStatus(nullptr, &busy, nullptr);
    EXPECT_EQ(busy, 0);
    // Always open: the end of the acquisition leaves the shutter alone.
    C()->Registered().LaserShutter = 3;
    TarvexCalls(true);
    // In mode 3 no close command may be sent, unlike mode 2, where the end of an acquisition
    // closes the shutter.
    trigger->Stop(0);
    EXPECT_TRUE(Calls("Commutation_Move").empty());
}

TEST_F(Q83500Test, CommutationStartUpSetsEachMotorisedCommutationThenTheGrating) {
    for (std::int32_t enabled : {0, 1}) {
        SCOPED_TRACE(enabled);
        StoreSetup(1, [&](CQ83500Controller& c) {
            c.Registered().InitCommutations_ = enabled;
            // Entrance axial, spectrograph triple, premonochromator additive. The moves below
            // start with these: "1 1" for the entrance, "0 0" and "5 1" for triple, "2 1" and "3
            // 1" for additive.
            c.Registered().CommActivePos = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
            c.Registered().ActiveGrating = 1;
        });
        Step(q83500::kSlitChannel);
        // Empties the log after the start, so that just the moves of the calibration are compared.
        TarvexCalls(true);
        const std::uint64_t before = clock_.Milliseconds();
        // This channel stands for no motor: calibrating it runs the commutation start-up. Switched
        // off in the settings, it still answers kOk but moves nothing.
        ASSERT_EQ(C()->Calibrate(q83500::kInitCommutationsChannel, 1, 0), kOk);
        const std::vector<std::string> expected =
            enabled ? std::vector<std::string>{"Commutation_Move 1 1", "Commutation_Move 0 0",
                                               "Commutation_Move 5 1", "Commutation_Move 2 1",
                                               "Commutation_Move 3 1", "Commutation_Move 0 0",
                                               "Commutation_Move 5 1", "Commutation_Move 6 0",
                                               "Commutation_Move 7 1"}
                    : std::vector<std::string>{};
        EXPECT_EQ(Calls("Commutation_Move"), expected);
        // Each switch is waited for on the injected clock, then the grating's two seconds.
        if (enabled) {
            // Four switches of a second each and two waits of two seconds make at least 8000 ms on
            // the manual clock.
            EXPECT_GE(clock_.Milliseconds() - before, 1000u * 4 + 2000u + 2000u);
        }
    }
}

// The start-up's waits for the switching commutations and the grating's settling end within
// their passes on a clock that stands still (the switches, timed on it, never end).
TEST_F(Q83500Test, CommutationStartUpEndsOnAStandingClock) {
    StoreSetup(1, [&](CQ83500Controller& c) {
        c.Registered().InitCommutations_ = 1;
        c.Registered().CommActivePos = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    });
    Step(q83500::kSlitChannel);
    TarvexCalls(true);
    // Starts at the manual clock's present time, so the controller sees no jump when the clocks
    // are exchanged.
    StandingClock standing(clock_.Milliseconds());
    // Begins as a failure, so that the kOk expected below must come from the call.
    HResult r = kFail;
    {
        const os::ScopedClock scoped(standing);
        auto done = std::async(std::launch::async,
                               [&] { return C()->Calibrate(q83500::kInitCommutationsChannel, 1, 0); });
        const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the start-up kept waiting on a clock that stands still";
        // Lets a start-up that is still waiting come to its end, so that get() returns even after
        // a failed check.
        standing.Release();
        r = done.get();
    }
    EXPECT_EQ(r, kOk);
    // Giving up on a wait must not skip the rest: the same nine moves are sent as on a running
    // clock.
    EXPECT_EQ(Calls("Commutation_Move").size(), 9u);
}

TEST_F(Q83500Test, BoardNumberIsTheDrovanUnitOfEveryMotorOperation) {
    for (const std::int32_t unit : {0, 2}) {
        SCOPED_TRACE(unit);
        StoreSetup(0, [&](CQ83500Controller& c) {
            *Param<std::int32_t>(static_cast<IQorController*>(&c), "board_num", PARAM_INT32) = unit;
            // Starting from 0, the target 1234 needs a real move, so the drive gets a block to
            // send.
            c.Registered().MotorPositions[1] = 0;
        });
        Step(q83500::kSlitChannel);
        ASSERT_TRUE(C()->Started());
        // What the start-up sent is dropped; the stop and the move below are what is examined.
        bench_.bus->ClearCalls();
        const std::int32_t spectro = q83500::kSpectro;
        ASSERT_EQ(C()->Stop(&spectro, 1), kOk);
        double target = 1234;
        ASSERT_EQ(C()->Go(&spectro, &target, 1), kOk);
        // Stop, move and position blocks start with the unit word.
        int blocks = 0;
        for (const auto& call : bench_.bus->Calls()) {
            // A block of fewer than four bytes carries no unit word and is passed over.
            if (call.dataOut.size() < 4) continue;
            ++blocks;
            // The unit is a 16-bit word with its low byte first.
            EXPECT_EQ(call.dataOut[0] | call.dataOut[1] << 8, unit);
        }
        // The stop and the move send at least one block each; without this count an empty log
        // would pass the loop unnoticed.
        EXPECT_GE(blocks, 2);
    }
}

// A move of a drive or a motorised slit ends within the limits GetInfo tells: past them it ends
// at the limit (the security limits, both ends; a slit from closed to its security limit).
TEST_F(Q83500Test, MovesEndWithinTheLimitsGetInfoTells) {
    StoreSetup(0, [](CQ83500Controller& c) { c.Registered().Simulation = 1; });
    CQ83500Controller& c = *C();
    c.Registered().ActiveSlit = 2;
    c.Registered().SlitPresent[2] = 1;
    c.Registered().SlitSecurityLimit[2] = 1000;
    c.Registered().MotorSecurityLowLimit[1] = -5000;
    c.Registered().MotorSecurityLimit[1] = 90000;
    struct Case {
        const char* what;
        std::int32_t channel;
        double target, end;
    } cases[] = {
        {"slit within", q83500::kSlitChannel, 600, 600},
        {"slit past its limit", q83500::kSlitChannel, 2147483647.0, 1000},
        {"slit below closed", q83500::kSlitChannel, -2147483647.0, 0},
        {"spectrograph within", q83500::kSpectro, -4000, -4000},
        {"spectrograph past the top", q83500::kSpectro, 2147483647.0, 90000},
        {"spectrograph past the bottom", q83500::kSpectro, -2147483647.0, -5000},
    };
    for (const Case& k : cases) {
        double lower = 0, upper = 0;
        ASSERT_EQ(c.GetInfo(k.channel, nullptr, nullptr, &lower, &upper, 0, 0), kOk);
        // The expected end is compared with the limits that GetInfo tells and, further down, with
        // where the move really ended, so the two cannot drift apart.
        EXPECT_EQ(std::clamp(k.target, lower, upper), k.end) << k.what;
        // Being cut to a limit is no failure: the move still answers kOk.
        ASSERT_EQ(Go(k.channel, k.target), kOk) << k.what;
        EXPECT_EQ(k.channel == q83500::kSlitChannel ? c.Params().SlitsPositions[2]
                                                    : c.Params().MotorPositions[1],
                  k.end)
            << k.what;
    }
}

TEST_F(Q83500Test, ReferenceRunGoesThroughTheActiveDriver) {
    StoreSetup(1, [](CQ83500Controller& c) {
        c.Registered().MotorPositions[1] = 3000000; // far outside the drive: reset first
        c.Registered().LinkSpectroMono = 0;
    });
    Step(q83500::kSlitChannel);
    // Puts the simulated axis 0 at 3000000 and at rest, to agree with the remembered position; a
    // difference could look like a restart.
    reinterpret_cast<void (*)(std::int32_t, std::int32_t, std::uint8_t)>(
        ::dlsym(::dlopen(tree_.Path("Tarvic/Tarvex.so").c_str(), RTLD_NOW | RTLD_NOLOAD), "TarvexSimSet"))(
        0, 3000000, 0);
    TarvexCalls(true);
    ASSERT_EQ(C()->Calibrate(q83500::kSpectro, 1, 1), kOk);
    const std::string calls = TarvexCalls();
    // Found at offset 0, so resetting the counter to 10000 has to be the first call of all.
    EXPECT_EQ(calls.find("Write_Position_Step 0 10000\n"), 0u) << calls;
    // From 10000 this increment leads to -3000000, a long way down to meet the reference.
    EXPECT_NE(calls.find("Move_Inc_Step 0 -3010000\n"), std::string::npos) << calls;
    EXPECT_TRUE(bench_.drovan->positions()[0] == 0); // the Tarvic electronics were not touched
}

TEST_F(Q83500Test, ThrowingSlotsAnswerAnHResultAndAreReportedOnce) {
    CQ83500Controller& c = *C();
    // A dialog whose code runs out of memory (or throws anything) inside the slot.
    struct Case {
        const char* name;
        std::function<HResult()> call;
        const char* box;
    };
    const Case cases[] = {
        {"Properties", [&] { return c.Properties(nullptr, 0x0102, nullptr); },
         "Q835k error: Properties. Mode=1"},
        {"Calibrate", [&] { return c.Calibrate(1, 1, 0); }, "Q835k error: Calibrate"},
    };
    // Running out of memory comes first and is reported by a box. By the second round both slots
    // have already failed once in this object, so the other exception must bring up no box.
    for (bool badAlloc : {true, false}) {
        answer_ = [&](ui::Prompt& p) -> int {
            // Message boxes are answered normally; if they threw too, the report of the failure
            // could not be shown.
            if (p.kind != ui::Prompt::ModalDialog) return ui::IDOK;
            if (badAlloc) throw std::bad_alloc();
            throw std::runtime_error("dialog");
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            ui::PromptService::clearLog();
            // Called twice in a row: both calls must fail, but the box may appear for the first
            // alone.
            EXPECT_EQ(k.call(), kFail);
            EXPECT_EQ(k.call(), kFail);
            // Reported the first time the slot failed, in this object's life.
            EXPECT_EQ(Boxes(), badAlloc ? std::vector<std::string>{k.box} : std::vector<std::string>{});
        }
    }
    answer_ = nullptr;
}

// Reads in binary mode, so that no byte is changed. A missing file gives an empty string, and two
// missing files would compare as equal, so callers check that the file exists first.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the picture script, whose path comes from the build, and returns the shell's status: 0
// means that it succeeded.
int Python(const std::string& arguments) {
    return std::system((std::string("/usr/bin/python3 ") + QOR_Q83500_PICTURES + " " + arguments).c_str());
}

TEST_F(Q83500Test, CommutationPicturesFollowTheSegmentRulesAndAreWrittenOnce) {
    const std::string templatePath = tree_.Path("Q83500/Q83500.bmp");
    std::filesystem::create_directories(tree_.Path("Q83500"));
    // The template is drawn by the script, so the test does not need the instrument's real
    // picture.
    ASSERT_EQ(Python("template " + templatePath), 0);
    CQ83500Controller& c = *C();
    const std::string folder = os::JoinPath(os::DataRoot(), "Q83500");
    struct Case {
        // One position for each of the first six commutations; the name has a digit for each 0 or
        // 1.
        std::array<std::int32_t, 6> positions;
        const char* name;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, "Q83500-000000.bmp"},
        {{1, 0, 1, 0, 1, 1}, "Q83500-101011.bmp"},
        {{1, 1, 0, 1, 0, 2}, "Q83500-11010.bmp"}, // a cut position writes no character
    };
    for (const Case& k : cases) {
        // Overwrites the first six entries and leaves the rest of the table as it was.
        std::copy(k.positions.begin(), k.positions.end(), c.Registered().CommActivePos.begin());
        EXPECT_EQ(c.PictureName(), k.name);
        ASSERT_EQ(c.CalculateBitMap(), kOk);
        const std::string made = os::JoinPath(folder, k.name);
        ASSERT_TRUE(std::filesystem::exists(made)) << made;
        std::string arguments = "expect " + templatePath;
        for (auto p : k.positions)
            arguments += " " + std::to_string(p);
        // The script draws the expected picture from the same template and positions,
        // independently of the controller's code.
        ASSERT_EQ(Python(arguments + " " + tree_.Path("expected.bmp")), 0);
        // Compared inside EXPECT_TRUE, so that a difference does not print two whole bitmaps.
        EXPECT_TRUE(ReadBytes(made) == ReadBytes(tree_.Path("expected.bmp"))) << k.name;
    }
    // A picture that exists is not written again.
    std::ofstream(os::JoinPath(folder, "Q83500-000000.bmp")) << "kept";
    // All positions at 0 give the name of the file just replaced by "kept".
    c.Registered().CommActivePos.fill(0);
    ASSERT_EQ(c.CalculateBitMap(), kOk);
    EXPECT_EQ(ReadBytes(os::JoinPath(folder, "Q83500-000000.bmp")), "kept");
    // A template that is not the instrument's picture writes nothing.
    const std::string bytes = ReadBytes(templatePath);
    // Half of the template's bytes, so the file is there but no longer a complete picture.
    std::ofstream(templatePath, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    // A combination that was not drawn before, so a file of this name could come only from the
    // damaged template.
    c.Registered().CommActivePos = {1, 1, 1, 1, 1, 1};
    // A template that cannot be used is no failure for the caller: the result is kOk, only without
    // a picture.
    ASSERT_EQ(c.CalculateBitMap(), kOk);
    EXPECT_FALSE(std::filesystem::exists(os::JoinPath(folder, "Q83500-111111.bmp")));
    // The three files are the pictures of the three cases above; the template lies in another
    // folder and is not counted.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 3u); // no temporary file left behind
}

// Turns on the instrument option of the base fixture, which the other tests leave off.
class Q83500InstrumentTest : public Q83500Test {
public:
    Q83500InstrumentTest() : Q83500Test(true) {}
};

TEST_F(Q83500InstrumentTest, FocalModesWriteTheSpectrometerOptics) {
    CQ83500Controller& c = *C();
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    auto* angle = Param<std::vector<double>>(spectrometer, "Angle", PARAM_DOUBLE | PARAM_ARRAY);
    auto* focal = Param<std::vector<double>>(spectrometer, "Focal", PARAM_DOUBLE | PARAM_ARRAY);
    auto* center = Param<std::vector<std::uint32_t>>(spectrometer, "Center", PARAM_UINT32 | PARAM_ARRAY);
    ASSERT_TRUE(angle && focal && center);
    ASSERT_GE(center->size(), 4u);
    EXPECT_EQ((*center)[0], 512u);
    EXPECT_EQ((*center)[3], 512u);
    // The test looks at the second angle, so both lists are grown to at least two entries; taking
    // the maximum keeps a longer list from being cut.
    angle->resize(std::max<std::size_t>(angle->size(), 2));
    focal->resize(std::max<std::size_t>(focal->size(), 2));
    // Different values for each place, so that an entry written to the wrong place would be
    // noticed.
    c.Registered().AdditiveAngle = {11.0, 12.0};
    c.Registered().AdditiveFocal = {300.0, 310.0};
    struct Case {
        const char* mode;
        double angle1, focal0;
    };
    // The name is compared without regard to case, and a name that is not known is treated as
    // subtractive. The subtractive case comes after the additive ones, so it must really write its
    // values back.
    const Case cases[] = {{"additive", 12.0, 300.0},
                          {"ADDITIVE", 12.0, 300.0},
                          {"Subtractive", 9.85, 640.0},
                          {"anything", 9.85, 640.0}};
    for (const Case& k : cases) {
        EXPECT_EQ(c.SetFocal(k.mode, "test"), kOk);
        EXPECT_EQ((*angle)[1], k.angle1) << k.mode;
        EXPECT_EQ((*focal)[0], k.focal0) << k.mode;
    }
}

} // namespace
} // namespace qor::test
