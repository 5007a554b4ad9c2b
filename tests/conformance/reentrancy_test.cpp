// Calls that come back in: a controller whose read waits on its link serves the calling thread's
// events meanwhile (the K7420 link does, so that a dead board never freezes a window), and an
// event served there calls the kernel again: a wait for every move (the acquisition's start
// does), moves queued from inside the read, an idle pass. One row per link that serves: a
// controller of the suite's own on the kernel's move path, and the instruments on a K7420 board.
// Run under the sanitizers too: a reference into the kernel's move list held across the read
// shows there as a use after free.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "k7420_sim.h"
#include "q83500_sim.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/sdk/object_base.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/message.h"

namespace qor::test {
namespace {

// A controller whose reads, while its link "waits", serve the thread's messages as the K7420
// link does. Two channels; a move reaches its target after three reads.
class ServingController : public sdk::ObjectBase<IQorController> {
public:
    bool waits = false; // the link waits: reads serve messages
    // A read is serving messages: like the K7420 link, the controller refuses every operation
    // on the busy link then.
    bool serving = false;
    struct Channel {
        const char* name;
        double step = 100, target = 100;
        int left = 0;
    } channels[2] = {{"Alpha"}, {"Beta"}};

    HResult GetInfo(std::int32_t ch, const char** name, const char** unit, double* lower, double* upper, Word,
                    Word) override {
        if (ch < 0 || ch > 1) return kFail;
        if (name) *name = channels[ch].name;
        if (unit) *unit = "";
        if (lower) *lower = 0;
        if (upper) *upper = 1000;
        return kOk;
    }
    HResult GetStep(const std::int32_t* list, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override {
        if (waits && (steps || statuses)) {
            serving = true;
            os::PumpMessages();
            serving = false;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            if (list[i] < 0 || list[i] > 1) return kFail;
            Channel& c = channels[list[i]];
            if ((steps || statuses) && c.left > 0 && --c.left == 0) c.step = c.target;
            if (steps) steps[i] = c.step;
            if (statuses) statuses[i] = c.left > 0 ? CTRL_STATUS_MOVING : 0;
        }
        if (backlash) *backlash = 0;
        if (flags) *flags = 0;
        return kOk;
    }
    HResult Go(const std::int32_t* list, const double* targets, std::int32_t count) override {
        for (std::int32_t i = 0; i < count; ++i) {
            if (list[i] < 0 || list[i] > 1) return kFail;
            channels[list[i]].target = targets[i];
            channels[list[i]].left = 3;
        }
        return kOk;
    }
    HResult Calibrate(std::int32_t, Word, Word) override { return kOk; }
    HResult StepToValue(std::int32_t, double step, double* value) override {
        *value = step;
        return kOk;
    }
    HResult ValueToStep(std::int32_t, double* step, double value) override {
        *step = value;
        return kOk;
    }
    HResult ValueToIndex(std::int32_t, double, std::int32_t*) override { return kFail; }
    HResult IndexToValue(std::int32_t, std::int32_t, double*) override { return kFail; }
    HResult StepToString(std::int32_t, double, const char**) override { return kFail; }
    HResult Reserved17(Word, Word, Word) override { return kOk; }
    HResult IndexToString(std::int32_t, std::int32_t, const char**) override { return kFail; }
    HResult StringToIndex(std::int32_t, std::int32_t*, const char*) override { return kFail; }
    HResult StepToIndex(std::int32_t, double, std::int32_t*) override { return kFail; }
    HResult IndexToStep(std::int32_t, double*, std::int32_t) override { return kFail; }
    HResult Stop(const std::int32_t* list, std::int32_t count) override {
        if (serving) return kFail;
        for (std::int32_t i = 0; i < count; ++i)
            if (list[i] >= 0 && list[i] <= 1) channels[list[i]].left = 0;
        return kOk;
    }
    HResult SetSpeed(std::int32_t, double*, Word, std::int32_t) override { return kOk; }
    HResult Reserved24(Word, Word, Word, Word) override { return kOk; }
    HResult GetKf(Word, Word, Word, Word) override { return kOk; }
    HResult SetKf(Word, Word, Word, Word) override { return kOk; }
    HResult Reserved27(const std::int32_t*, const double*, std::int32_t, std::uint32_t) override {
        return kOk;
    }
    HResult GetValue(Word, Word, Word, Word) override { return kFail; }
    HResult SyncMove(std::int32_t, std::int32_t, const char*, void*) override { return kOk; }
};

HResult MakeServing(IQorObject** out, const char* name, IHostKernel* kernel) {
    if (!name || std::string(name) != "Controller.Serving") return kFail;
    sdk::SetKernel(kernel);
    *out = new ServingController();
    return kOk;
}

// What the kernels of the rows report (ReportError), in order.
std::vector<std::string>& Reported() {
    static std::vector<std::string> reported;
    return reported;
}

int RecordReport(IQorObject*, std::int32_t, const char* message, std::int32_t) {
    Reported().push_back(message ? message : "");
    return 1;
}

// One row: how its kernel, device and link are made, the motor the kernel moves, and how its link
// is made to wait (the next read serves events) or answer again.
struct Rig {
    sim::PluginTree tree{"qor-reentrancy"};
    std::unique_ptr<sim::PtyDevice> device;
    std::unique_ptr<HostKernel> kernel;
    IQorObject* controller = nullptr;
    std::string motor;
    std::function<void(bool)> wait;
    std::function<bool()> moving; // the motor of `motor` runs on the device
    int port = 0;
    ~Rig() {
        kernel.reset();
        if (port) io::SetSerialDevicePath(port, "");
    }
};

struct Row {
    const char* name;
    std::function<bool(Rig&)> make;
    // The instrument's acquisition trigger, which calls its controller directly when it stops
    // (none: the row's controller is called through the kernel only).
    const char* trigger = nullptr;
};

// An instrument plug-in on a simulated K7420 board at COM3.
bool OnBoard(Rig& r, std::shared_ptr<sim::K7420Board> board, int stepper,
             const std::vector<std::pair<const char*, const char*>>& modules, const char* object,
             const char* motor, const std::string& settings) {
    r.moving = [board, stepper] { return board->Moving(stepper); };
    r.device = std::make_unique<sim::PtyDevice>(std::move(board));
    r.port = 3;
    io::SetSerialDevicePath(3, r.device->Path());
    for (const auto& [folder, module] : modules)
        r.tree.AddModules(QOR_TEST_BIN_DIR, folder, {module});
    r.tree.AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataObject"});
    std::error_code ec;
    std::filesystem::create_directory_symlink(std::string(QOR_TEST_BIN_DIR) + "/lib", r.tree.Path("lib"), ec);
    std::filesystem::create_directories(r.tree.Path("PlugIns"));
    std::ofstream(r.tree.Path("PlugIns/QorConfig.ini")) << settings;
    r.kernel = std::make_unique<HostKernel>();
    r.kernel->SetHostOptions(HOST_ALL_MODULES | HOST_NO_WRITE);
    r.kernel->InitApplication(r.tree.PlugIns().c_str(), "QorVeltrix", nullptr, &RecordReport, 2000);
    r.motor = motor;
    sim::PtyDevice* device = r.device.get();
    r.wait = [device](bool on) { device->SetFault(on ? sim::Fault::kSilent : sim::Fault::kNone); };
    return Succeeded(r.kernel->FindObject(object, nullptr, &r.controller, nullptr, nullptr)) && r.controller;
}

std::vector<Row> Rows() {
    return {
        {"KernelMovePath",
         [](Rig& r) {
             r.kernel = std::make_unique<HostKernel>();
             r.kernel->SetHostOptions(HOST_NO_WRITE);
             std::filesystem::create_directories(r.tree.Path("PlugIns"));
             r.kernel->InitApplication(r.tree.PlugIns().c_str(), "QorVeltrix", &MakeServing, &RecordReport,
                                       2000);
             if (Failed(r.kernel->CreateObject("Controller.Serving", nullptr, &r.controller, nullptr, nullptr,
                                               nullptr, nullptr, nullptr)))
                 return false;
             auto* c = static_cast<ServingController*>(r.controller);
             r.motor = "Alpha";
             r.wait = [c](bool on) { c->waits = on; };
             r.moving = [c] { return c->channels[0].left > 0; };
             return true;
         }},
        {"Halcyon",
         [](Rig& r) {
             auto board = std::make_shared<sim::K7420Board>(0);
             board->AddHalcyonDrives(200);
             return OnBoard(
                 r, board, 2, {{"Hardware", "QorHalcyon"}, {"Basic", "QorInstrument"}}, "Controller.Halcyon",
                 "Spectro",
                 "[Spectrometer(0)]\nDevicesArraySize=2\nDevices[0]=Spectro\n"
                 "Devices[1]=Controller.Halcyon\n[Controller.Halcyon(0)]\nElectronic=1\nPresent[8]=1\n");
         },
         "Trigger.AcqHalcyon"},
        {"Q83500",
         [](Rig& r) {
             return OnBoard(r, sim::TripleSpectrometerBoard(), 1, {{"Hardware", "QorQ83500"}},
                            "Controller.Q83500", "Spectro",
                            "[Controller.Q83500(0)]\nQ52800=0\nElectronicType=2\nAddress[1]=1\n"
                            "SlitAddress[5]=9\nLinkSpectroMono=0\nMotorSecurityLowLimit[1]=0\n"
                            "MotorSecurityLimit[2]=0\n");
         }},
    };
}

class Reentrancy : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        ui::PromptService::setHeadless(true);
        ui::PromptService::clearLog();
        // A question (a spectrograph's laser warning) is answered yes: the move goes.
        ui::PromptService::setResponder(
            [](ui::Prompt& p) { return (p.type & 0xF) == ui::MB_YESNO ? ui::IDYES : ui::IDOK; });
        rig_ = std::make_unique<Rig>();
        ASSERT_TRUE(GetParam().make(*rig_)) << GetParam().name << " could not be made";
    }
    void TearDown() override {
        rig_.reset();
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }
    HostKernel& K() { return *rig_->kernel; }
    std::int32_t LastMoveId() {
        Word id = 0;
        K().GetStatus(STATUS_CHANGE_COUNT, nullptr, &id, nullptr);
        return static_cast<std::int32_t>(id);
    }
    bool Pending() {
        std::int32_t busy = 0;
        K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 2) != 0;
    }
    void IdlePass() {
        std::int32_t more = 0, progress = 0;
        K().OnIdle(&more, &progress, 0, nullptr);
    }
    // The row's motor: where it stands (in steps) and its range.
    struct Motor {
        double step = 0, lower = 0, upper = 0;
    };
    ::testing::AssertionResult ReadMotor(Motor* m) {
        const char* motor = rig_->motor.c_str();
        if (Failed(K().GetMotorPosition(motor, &m->step, nullptr, nullptr, MOVE_KIND_STEP, nullptr, nullptr,
                                        nullptr, nullptr, 0, nullptr)))
            return ::testing::AssertionFailure() << motor << " cannot be read";
        IQorObject* owner = nullptr;
        std::int32_t channel = -1;
        K().GetMotorPosition(motor, nullptr, nullptr, nullptr, 0, nullptr, &owner, &channel, nullptr, 0,
                             nullptr);
        if (owner != rig_->controller)
            return ::testing::AssertionFailure() << "the kernel finds " << motor << " on another object";
        static_cast<IQorController*>(owner)->GetInfo(channel, nullptr, nullptr, &m->lower, &m->upper, 0, 0);
        return ::testing::AssertionSuccess();
    }
    // Runs an idle pass whose poll reads the controller while its link waits; `event` is served
    // inside that read (once: the link answers again after it). Answers how many were served.
    int ServeInsideTheRead(const std::function<void()>& event) {
        int served = 0;
        os::MessageTarget target([&](os::MSG&) -> os::LRESULT {
            if (++served > 1) return 0;
            rig_->wait(false);
            event();
            return 0;
        });
        rig_->wait(true);
        if (!os::PostMessage(target.Handle(), os::WM_USER, 0, 0)) return 0;
        IdlePass();
        rig_->wait(false);
        return served;
    }

    os::ManualClock clock_{1000};
    os::ScopedClock scoped_{clock_};
    std::unique_ptr<Rig> rig_;
};

// While the kernel's poll reads the controller, its link waits and an event is served that
// calls the kernel again. The wait it asks for is refused (it could never end inside the read),
// the moves it queues are kept or refused with a reason, and every move ends afterwards: none is
// left pending, none reads busy.
TEST_P(Reentrancy, EventsServedInsideAControllerReadComeBackSafely) {
    Rig& r = *rig_;
    const char* motor = r.motor.c_str();
    Motor m;
    ASSERT_TRUE(ReadMotor(&m));
    const double step = m.step;
    // A quarter of the way into the range (a spectrograph's first steps may face its laser).
    const double target = std::min(m.lower, m.upper) + std::fabs(m.upper - m.lower) / 4;
    ASSERT_EQ(kOk,
              K().MoveMotor(motor, target, nullptr, MOVE_KIND_STEP | MOVE_NO_BACKLASH | MOVE_START_NOW, 0))
        << step << " -> " << target << " " << m.lower << ":" << m.upper << " "
        << (ui::PromptService::log().empty() ? "" : ui::PromptService::log().back().text);
    std::vector<std::int32_t> ids = {LastMoveId()};

    HResult nestedWait = kOk;
    int kept = 0, refused = 0;
    const int served = ServeInsideTheRead([&] {
        nestedWait = K().MoveMotor(nullptr, 0, nullptr, MOVE_WAIT, 0);
        for (int i = 0; i < 20; ++i) {
            const HResult q =
                K().MoveMotor(motor, i % 2 ? step : target, nullptr, MOVE_KIND_STEP | MOVE_NO_BACKLASH, 0);
            if (Succeeded(q)) {
                ++kept;
                ids.push_back(LastMoveId());
            } else {
                ++refused;
            }
        }
        IdlePass();
    });
    EXPECT_EQ(served, 1) << GetParam().name << ": the controller's read served no event";
    EXPECT_LT(nestedWait, 0) << GetParam().name << ": a wait inside the controller's read answered success";
    std::printf("[ REENTRY  ] %s: %d moves queued from inside the read were kept, %d refused\n",
                GetParam().name, kept, refused);
    // The moves are given simulated minutes: seconds at first, then steps of 100 s.
    for (int i = 0; i < 200 && Pending(); ++i) {
        clock_.Advance(i < 60 ? 1000 : 100000);
        IdlePass();
    }
    EXPECT_FALSE(Pending()) << GetParam().name << ": moves left pending";
    for (const std::int32_t id : ids) {
        std::int32_t busy = -1;
        K().GetMoveStatus(id, &busy, nullptr, 0);
        EXPECT_EQ(busy, 0) << GetParam().name << ": move " << id << " still busy";
    }
}

// Escape pressed while the poll's read of the controller serves events: the link refuses every
// operation then, the stop too. The stop is sent as soon as the read has ended, so the motor is
// at rest within a second of the device's time, and the move reads that it could not be stopped
// at once (never "stopped", never arrived).
TEST_P(Reentrancy, AStopServedInsideAControllerReadStopsTheMotor) {
    Rig& r = *rig_;
    const char* motor = r.motor.c_str();
    Motor m;
    ASSERT_TRUE(ReadMotor(&m));
    // Half way up to the top of the range: a long move, still running after the half minute the
    // read of a silent board lasts (the boards' low switches are near their counters' 0).
    const double target = m.step + (std::max(m.lower, m.upper) - m.step) / 2;
    ASSERT_EQ(kOk,
              K().MoveMotor(motor, target, nullptr, MOVE_KIND_STEP | MOVE_NO_BACKLASH | MOVE_START_NOW, 0));
    const std::int32_t id = LastMoveId();
    ASSERT_TRUE(r.moving()) << GetParam().name << ": the move did not start";

    HResult escape = kFail;
    // The program's stop command (Escape), served inside the poll's read.
    const int served = ServeInsideTheRead([&] { escape = K().ControlProcess(nullptr, 0); });
    ASSERT_EQ(served, 1) << GetParam().name << ": the controller's read served no event";
    EXPECT_EQ(escape, kOk);
    clock_.Advance(1000);
    EXPECT_FALSE(r.moving()) << GetParam().name << ": the motor runs on after the stop";
    const char* why = nullptr;
    std::int32_t busy = -1;
    EXPECT_LT(K().GetMoveStatus(id, &busy, nullptr, reinterpret_cast<Word>(&why)), 0);
    EXPECT_EQ(busy, 0);
    EXPECT_NE(std::string(why ? why : "").find("could not be stopped"), std::string::npos)
        << GetParam().name << ": " << (why ? why : "");
    for (int i = 0; i < 3; ++i)
        IdlePass();
    EXPECT_FALSE(Pending());
    EXPECT_FALSE(r.moving());
}

// The instrument's acquisition trigger calls its controller itself, not through the kernel (the
// Halcyon's closes Shutter2 at the end of an acquisition), while the board is
// silent: the link serves the thread's events meanwhile, and one of them is a user's or a
// script's waited move. That wait could never end inside the read (the controller it needs is
// busy below it): it is refused with its reason before anything is queued, as it is inside the
// kernel's own calls.
TEST_P(Reentrancy, AWaitServedInsideATriggersControllerCallIsRefused) {
    if (!GetParam().trigger) GTEST_SKIP() << GetParam().name << ": no trigger calls this controller itself";
    IQorObject* trigger = nullptr;
    ASSERT_TRUE(Succeeded(K().CreateObject(GetParam().trigger, nullptr, &trigger, nullptr, nullptr, nullptr,
                                           nullptr, nullptr)) &&
                trigger);
    const char* motor = rig_->motor.c_str();
    Motor m;
    ASSERT_TRUE(ReadMotor(&m));
    const double target = std::min(m.lower, m.upper) + std::fabs(m.upper - m.lower) / 4;
    const std::int32_t before = LastMoveId();
    Reported().clear();

    int served = 0;
    HResult nested = kOk;
    os::MessageTarget event([&](os::MSG&) -> os::LRESULT {
        if (++served > 1) return 0;
        rig_->wait(false);
        nested = K().MoveMotor(motor, target, nullptr, MOVE_KIND_STEP | MOVE_NO_BACKLASH | MOVE_WAIT, 0);
        return 0;
    });
    rig_->wait(true);
    ASSERT_TRUE(os::PostMessage(event.Handle(), os::WM_USER, 0, 0));
    // The end of an acquisition: the trigger closes Shutter2 on its controller itself.
    (void)static_cast<IQorTrigger*>(trigger)->Stop(0);
    rig_->wait(false);
    ASSERT_EQ(served, 1) << GetParam().name << ": the trigger's call of its controller served no event";
    EXPECT_LT(nested, 0) << GetParam().name << ": a wait inside the trigger's call answered success";
    EXPECT_EQ(LastMoveId(), before) << GetParam().name
                                    << ": the wait inside the trigger's call queued its move";
    bool told = false;
    for (const auto& text : Reported())
        told =
            told || text.find("cannot be waited for while a motor controller is busy") != std::string::npos;
    EXPECT_TRUE(told) << GetParam().name << ": the refusal was not told";
    EXPECT_FALSE(Pending());
}

INSTANTIATE_TEST_SUITE_P(Links, Reentrancy, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace qor::test
