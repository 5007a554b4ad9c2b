// The filter wheel, the manual selectors with their prompts and the motor-interface hook, the
// grating turret and the nosepiece, against the simulators on a manual clock.
#include <array>
#include <cmath>

#include "corvina_fixture.h"

namespace qor::test {
namespace {

using Frame = std::array<std::uint8_t, 4>;

// Checks the positioning devices from the controller call down to the bytes on the wire: each test
// creates controllers, moves them with Go, polls them with Get and compares step, state and
// capability bits with the frames or lines the simulators recorded. Manual selectors have no
// device, so their evidence is the prompt log, answered from a queue filled before the move.
// Failure cases set a fault on the simulated port and expect the old position to survive. Tests
// that own devices or interfaces as locals must drop the kernel before those locals go out of
// scope.
class DevicesTest : public CorvinaFixture {
public:
    // The downcast is unchecked, so the name must belong to a controller; a failed creation stays
    // null through both casts.
    IQorController* Controller(const char* name) {
        return static_cast<IQorController*>(static_cast<IQorObject*>(Create(name)));
    }
    // Passes the addresses of its own parameters as arrays of length one; moves of several
    // channels in one call use Go of the controller directly.
    HResult Go(IQorController* c, std::int32_t channel, double target) { return c->Go(&channel, &target, 1); }
    struct Poll {
        double step = 0;
        std::uint32_t state = 0, caps = 0;
    };
    Poll Get(IQorController* c, std::int32_t channel) {
        Poll p;
        EXPECT_EQ(c->GetStep(&channel, &p.step, &p.state, 1, nullptr, &p.caps), kOk);
        return p;
    }
    // Joins caption and text, so that one string comparison covers both.
    std::vector<std::string> Prompts() const {
        std::vector<std::string> out;
        for (const auto& p : ui::PromptService::log())
            out.push_back(p.caption + ": " + p.text);
        return out;
    }
};

// ---- filter wheel -------------------------------------------------------------------------

TEST_F(DevicesTest, FilterFramesAndFailures) {
    IQorController* f = Controller("Controller.CorvinaFilter");
    Param<std::uint32_t>(f, "CorvinaInterf", PARAM_UINT32) = 3;
    ASSERT_EQ(Go(f, 0, 3), kOk);
    ASSERT_EQ(electronics_->Frames().size(), 1u);
    // The second byte carries the wheel position: 3 here, 4 after the calibration below.
    EXPECT_EQ(electronics_->Frames()[0], (Frame{0x00, 0x03, 0x00, 0xF0}));
    EXPECT_EQ(Get(f, 0).step, 3);
    EXPECT_EQ(Get(f, 0).caps, 0x80u);
    // A silent wheel, or one whose replies are garbled: two attempts, no message, the old
    // position kept.
    for (const sim::Fault fault : {sim::Fault::kGarbage, sim::Fault::kSilent}) {
        pty_->SetFault(fault);
        // Cleared for each fault, so that the count of two covers the attempts of this move alone.
        // The faults spoil the reply, not the reception, which is why the simulator still records
        // the frames.
        electronics_->ClearFrames();
        EXPECT_EQ(Go(f, 0, 5), kFail);
        EXPECT_EQ(electronics_->Frames().size(), 2u);
        EXPECT_TRUE(ui_.boxes.empty());
        EXPECT_EQ(Get(f, 0).step, 3);
    }
    // Calibrate sends the wheel to its position again; failing, the position is unknown.
    EXPECT_EQ(f->Calibrate(0, 1, 0), kOk);
    // The port is still silent from the last pass of the loop. Calibrate nevertheless returned
    // kOk, so the failure shows in the step of -1 and not in the result.
    EXPECT_EQ(Get(f, 0).step, -1);
    pty_->SetFault(sim::Fault::kNone);
    // The position is unknown by now, so it is written straight into the parameter; Calibrate then
    // sends the wheel to 4, as the last frame confirms.
    Param<std::uint32_t>(f, "Position", PARAM_UINT32) = 4;
    electronics_->ClearFrames();
    EXPECT_EQ(f->Calibrate(0, 1, 0), kOk);
    EXPECT_EQ(Get(f, 0).step, 4);
    EXPECT_EQ(electronics_->Frames().back(), (Frame{0x00, 0x04, 0x00, 0xF0}));
}

TEST_F(DevicesTest, FilterDensities) {
    IQorController* f = Controller("Controller.CorvinaFilter");
    struct Case {
        double value;
        double step;
    };
    // A density need not be in the table to get a step: 9 ends on step 6, although the wheel
    // counts eight positions.
    for (const Case& k : {Case{0.5, 2}, Case{0, 0}, Case{0.3, 1}, Case{3.4, 5}, Case{9, 6}}) {
        double s = -1;
        ASSERT_EQ(f->ValueToStep(0, &s, k.value), kOk);
        EXPECT_EQ(s, k.step) << k.value;
    }
    double v = 0;
    EXPECT_EQ(f->StepToValue(0, 1, &v), kOk);
    EXPECT_EQ(v, 0.3);
    // Steps run from 0 to 7, so 8 is the first one refused.
    EXPECT_EQ(f->StepToValue(0, 8, &v), kFail);
    double hi = 0;
    std::int32_t count = 0;
    ASSERT_EQ(f->GetInfo(0, nullptr, nullptr, nullptr, &hi, 0, W(&count)), kOk);
    // The upper limit is the last step and the count is one more: 7 and 8.
    EXPECT_EQ(hi, 7);
    EXPECT_EQ(count, 8);
    // The wheel has channel 0 alone.
    EXPECT_EQ(f->GetInfo(1, nullptr, nullptr, nullptr, &hi, 0, 0), kFail);
}

TEST_F(DevicesTest, FilterAndTurretTalkToDeviceOneWhateverOpenedLast) {
    sim::GpibDevice::SetUp();
    auto mono = std::make_shared<sim::CorvinaElectronics>();
    // Each address gets a simulator of its own, so the frame lists tell which device a command
    // went to.
    sim::GpibDevice dev1(electronics_, 1), dev2(mono, 2);
    IQorController* premono = Controller("Controller.Premono");
    Param<std::uint32_t>(premono, "CorvinaInterf", PARAM_UINT32) = 0;
    std::int32_t* pos = &Param<std::int32_t>(premono, "Pos", PARAM_UINT32);
    // A start of 100 that differs from the target 200 makes this a real move, whose frame shows
    // that device 2 was in use before the wheel and the turret are.
    pos[2] = 100;
    Go(premono, 2, 200);
    ASSERT_EQ(mono->Frames().size(), 1u);
    IQorController* f = Controller("Controller.CorvinaFilter");
    ASSERT_EQ(Go(f, 0, 2), kOk);
    IQorController* turret = Controller("Controller.GratingAuto");
    ASSERT_EQ(Go(turret, 0, 1), kOk);
    ASSERT_EQ(electronics_->Frames().size(), 2u);
    EXPECT_EQ(electronics_->Frames()[0], (Frame{0x00, 0x02, 0x00, 0xF0}));
    EXPECT_EQ(electronics_->Frames()[1], (Frame{0x00, 0x0C, 0x00, 0x02}));
    // Still the one frame of the first move: neither the wheel nor the turret wrote to device 2.
    EXPECT_EQ(mono->Frames().size(), 1u);
    // dev1 and dev2 are locals and vanish before the fixture's destructor runs, so the kernel has
    // to end here while they still exist.
    kernel_.reset();
}

// ---- manual selectors ---------------------------------------------------------------------

TEST_F(DevicesTest, SelectorPromptsAnsweredByScript) {
    struct Case {
        const char* object;
        double value;
        int answer;
        const char* prompt;
        double pos; // afterwards
    };
    const Case cases[] = {
        {"Controller.LaserManual", 1, ui::IDCANCEL, "Manual operation: Please select Laser 441.6", 0},
        {"Controller.LaserManual", 2, ui::IDOK, "Manual operation: Please select Laser 325", 2},
        {"Controller.ObjectiveManual", 0, ui::IDOK, "Manual operation: Please select Objective x100", 0},
        {"Controller.ObjectiveManual", 4, ui::IDOK, "Manual operation: Please select Objective x10", 4},
    };
    for (const Case& k : cases) {
        IQorController* c = Controller(k.object);
        ui::PromptService::clearLog();
        // The answer is queued before the move because the prompt is raised and answered inside
        // Go.
        ui::PromptService::pushAnswer(k.answer);
        // Cancel makes the move fail and leaves the position at 0, as in the first row; OK lets it
        // succeed and stores the requested index.
        EXPECT_EQ(Succeeded(Go(c, 0, k.value)), k.answer == ui::IDOK) << k.prompt;
        ASSERT_EQ(Prompts().size(), 1u) << k.prompt;
        EXPECT_EQ(Prompts()[0], k.prompt);
        EXPECT_EQ(Param<double>(c, "Pos", PARAM_DOUBLE), k.pos) << k.prompt;
        const Poll p = Get(c, 0);
        EXPECT_EQ(p.caps & 3u, 3u);
        Restart();
    }
    // A name with a percent sign is shown as it is.
    IQorController* laser = Controller("Controller.LaserManual");
    // The list now has a single entry, which the move to 0 names. Used as a format string, its %s
    // would read an argument that does not exist.
    Param<std::vector<std::string>>(laser, "Name", PARAM_STRING | PARAM_ARRAY) = {"100% %s line"};
    ui::PromptService::clearLog();
    ui::PromptService::pushAnswer(ui::IDOK);
    Go(laser, 0, 0);
    // at(0) throws if no prompt was logged, where an index operator would read past the end.
    EXPECT_EQ(Prompts().at(0), "Manual operation: Please select Laser 100% %s line");
}

// A move to a position the list does not have (past its end, before it, the 32-bit limit) is
// refused before the operator is asked or a device is told, and the selector stays where it was:
// it used to answer success and then settle on its first entry.
TEST_F(DevicesTest, AMovePastTheListIsRefusedAndNothingChanges) {
    struct Case {
        const char* object;
        std::int32_t channel;
    };
    const Case cases[] = {{"Controller.LaserManual", 0},   {"Controller.ObjectiveManual", 0},
                          {"Controller.GratingManual", 0}, {"Controller.GratingAuto", 0},
                          {"Controller.GratingAuto", 1},   {"Controller.ObjectiveAuto", 0}};
    for (const Case& k : cases) {
        // The numbers play two roles: 0.0 and 0.5 are offsets added to the entry count, the others
        // are targets as they stand. With the five entries of the manual objective the targets are
        // 5, 5.5, 1e300, 2147483647 and -1.
        const std::pair<const char*, double> targets[] = {{"the end", 0.0},
                                                          {"half past the end", 0.5},
                                                          {"1e300", 1e300},
                                                          {"INT32_MAX", 2147483647.0},
                                                          {"-1", -1.0}};
        for (const auto& [what, past] : targets) {
            IQorController* c = Controller(k.object);
            std::int32_t entries = 0;
            ASSERT_EQ(c->GetInfo(k.channel, nullptr, nullptr, nullptr, nullptr, 0,
                                 reinterpret_cast<Word>(&entries)),
                      kOk);
            ASSERT_GT(entries, 0) << k.object;
            // Past the last entry (by 0, half a step, far) or before the first one.
            const double target = past < 0 || past > 1 ? past : entries + past;
            const std::string label =
                std::string(k.object) + " channel " + std::to_string(k.channel) + " to " + what;
            // Read before the move, since the default position differs between objects and the
            // check is that it does not change.
            const double before = Get(c, k.channel).step;
            // Both logs are emptied after the object has been created and polled, so whatever they
            // hold afterwards comes from the refused move. Restart does not empty them.
            ui::PromptService::clearLog();
            electronics_->ClearFrames();
            EXPECT_EQ(Go(c, k.channel, target), kFail) << label;
            EXPECT_TRUE(Prompts().empty()) << label;
            EXPECT_TRUE(electronics_->Frames().empty()) << label;
            EXPECT_EQ(Get(c, k.channel).step, before) << label;
            Restart();
        }
    }
}

// The laser's default position (654.6, a wavelength where an index is kept) and a position left
// past the end of a shortened list both read as an entry, so the value converted is the value
// the list shows.
TEST_F(DevicesTest, SelectorPositionIsAlwaysAnEntry) {
    IQorController* laser = Controller("Controller.LaserManual");
    EXPECT_EQ(Param<double>(laser, "Pos", PARAM_DOUBLE), 0);
    double value = 0;
    ASSERT_EQ(laser->StepToValue(0, Get(laser, 0).step, &value), kOk);
    EXPECT_EQ(value, 632.81);
    ui::PromptService::pushAnswer(ui::IDOK);
    ASSERT_EQ(Go(laser, 0, 2), kOk);
    // The laser stands at index 2 and the new list ends at index 1. The position then reads as 0,
    // the first entry, and not as the nearest remaining one.
    Param<std::vector<double>>(laser, "Value", PARAM_DOUBLE | PARAM_ARRAY) = {514.5, 488};
    EXPECT_EQ(Get(laser, 0).step, 0);
    ASSERT_EQ(laser->StepToValue(0, Get(laser, 0).step, &value), kOk);
    EXPECT_EQ(value, 514.5);
}

TEST_F(DevicesTest, SelectorConversions) {
    IQorController* objective = Controller("Controller.ObjectiveManual");
    double step = 0;
    std::int32_t index = -1;
    const char* text = nullptr;
    // The nearest entry wins: 44 is 4 away from 40 at index 2 and 6 away from 50 at index 1.
    EXPECT_EQ(objective->ValueToStep(0, &step, 44), kOk);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(objective->ValueToStep(0, &step, 45), kOk); // as near to 50 as to 40: the first
    EXPECT_EQ(step, 1);
    EXPECT_EQ(objective->ValueToIndex(0, 12, &index), kOk);
    EXPECT_EQ(index, 4);
    // A fractional step is cut, not rounded: 1.7 names index 1, which is x50, and not index 2.
    EXPECT_EQ(objective->StepToString(0, 1.7, &text), kOk);
    EXPECT_STREQ(text, "x50");
    // Index 4 is the last objective, so 5 is the first one past the end, both for the name and for
    // the value.
    EXPECT_EQ(objective->IndexToString(0, 5, &text), kFail);
    double value = 0;
    EXPECT_EQ(objective->IndexToValue(0, 5, &value), kFail);
    EXPECT_EQ(objective->GetInfo(1, nullptr, nullptr, nullptr, nullptr, 0, 0), kFail);
}

// A value that is no number is no position: the wheels and selectors do not take it as their first
// position, the spectrograph does not pass it on.
TEST_F(DevicesTest, NoNumberHasNoStep) {
    for (const char* name : {"Controller.CorvinaFilter", "Controller.ObjectiveManual",
                             "Controller.GratingManual", "Controller.LaserManual", "Controller.GratingAuto",
                             "Controller.ObjectiveAuto", "Controller.Corvina"}) {
        IQorController* c = Controller(name);
        ASSERT_NE(c, nullptr) << name;
        for (std::int32_t channel : {0, 1, 2})
            for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
                // A marker no conversion has written: a refused value must leave the caller's
                // variable as it was, not just return an error.
                double step = 7;
                EXPECT_TRUE(Failed(c->ValueToStep(channel, &step, v))) << name << " " << channel << " " << v;
                EXPECT_EQ(step, 7) << name << " " << v;
            }
    }
}

TEST_F(DevicesTest, GratingNamesFromSuffixesAndNames) {
    IQorController* g = Controller("Controller.GratingManual");
    auto& values = Param<std::vector<double>>(g, "Value", PARAM_DOUBLE | PARAM_ARRAY);
    // Two gratings with the same line count can be told apart by their suffix alone.
    values = {600, 600};
    const char* text = nullptr;
    ASSERT_EQ(g->IndexToString(0, 0, &text), kOk);
    EXPECT_STREQ(text, "600 IR");
    ASSERT_EQ(g->IndexToString(0, 1, &text), kOk);
    EXPECT_STREQ(text, "600 VIS");
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    // Both pointers address the first element of an array inside the spectrometer object, so a
    // write through them shows in the next name the selector builds.
    std::string* suffix = &Param<std::string>(spectrometer, "SuffGrating", PARAM_STRING);
    std::uint32_t* mode = &Param<std::uint32_t>(spectrometer, "ModeGrating", PARAM_UINT32);
    // The mode of a grating sits one place after its index, and the suffix two places after its
    // mode: grating 1 reads mode[2], finds 1 and takes suffix[3].
    mode[2] = 1;
    suffix[1 + 2] = "Echelle";
    ASSERT_EQ(g->IndexToString(0, 1, &text), kOk);
    EXPECT_STREQ(text, "600 Echelle");
    // A mode past the suffix table is not read.
    mode[1] = 4000000000u;
    // Grating 0 reads mode[1]. The oversized value falls back to the name it had before instead of
    // indexing the suffix table.
    ASSERT_EQ(g->IndexToString(0, 0, &text), kOk);
    EXPECT_STREQ(text, "600 IR");
    EXPECT_EQ(g->IndexToString(0, 2, &text), kFail);
}

// ---- the motor-interface hook ---------------------------------------------------------------

class FakeInterface : public IQorSupporter {
public:
    // Channel and value of each move received through Slot9, in the order of arrival.
    std::vector<std::pair<Word, double>> moves;
    std::uint32_t state = 1;
    HResult Release() override { return kOk; }
    HResult Serialize(os::Archive*) override { return kOk; }
    HResult Reset() override { return kOk; }
    HResult Terminate() override { return kOk; }
    HResult Properties(WindowHandle, std::int32_t, void**) override { return kOk; }
    HResult Update(const char*, void*, void*) override { return kOk; }
    HResult QueryInfo(InfoBlock** info, ModuleInstance*, std::int32_t*, std::int32_t*,
                      std::int32_t*) override {
        if (info) *info = &info_;
        return kOk;
    }
    HResult Init() override { return kOk; }
    // The word is the address of the caller's state variable; the test's state is written there
    // and comes out of the controller's GetStep.
    HResult Slot8(Word, Word states, Word, Word) override {
        *reinterpret_cast<std::uint32_t*>(states) = state;
        return kOk;
    }
    // The value arrives as the address of a double and is copied at once, so the record does not
    // depend on the caller's variable afterwards.
    HResult Slot9(Word channel, Word value) override {
        moves.emplace_back(channel, *reinterpret_cast<const double*>(value));
        return kOk;
    }
    HResult Slot10(Word, Word) override { return kOk; }
    HResult Slot11(Word, Word) override { return kOk; }
    HResult Slot12(Word, Word) override { return kOk; }
    HResult Slot13(Word, Word, Word, Word, Word, Word, Word) override { return kOk; }
    HResult Slot14(Word, Word, Word, Word) override { return kOk; }
    HResult Slot15(Word, Word, Word, Word) override { return kOk; }
    HResult Slot16(Word) override { return kOk; }

private:
    InfoBlock info_{};
};

// The creator is a plain function without a context argument, so the test's object reaches it
// through this global. While it is null the creator refuses every name.
FakeInterface* g_interface = nullptr;

HResult InterfaceCreator(IQorObject** out, const char* name, IHostKernel*) {
    if (!g_interface || std::string(name) != "Interface.Piezo") return kFail;
    *out = g_interface;
    return kOk;
}

TEST_F(DevicesTest, MotorInterfaceTakesTheMove) {
    FakeInterface piezo;
    g_interface = &piezo;
    // Has to precede the K() on the next line, which starts the kernel and hands the creator over.
    builtin_ = &InterfaceCreator;
    // Ties the laser selector to the object Interface.Piezo; the number in brackets is the channel
    // that the interface receives with each move.
    K().AddRegistration("MotorInterface", "Laser:Piezo[2]", 0, 0, nullptr);
    IQorController* laser = Controller("Controller.LaserManual");
    ASSERT_EQ(laser->GetInfo(0, nullptr, nullptr, nullptr, nullptr, 0, 0), kOk);
    const Poll p = Get(laser, 0);
    EXPECT_EQ(p.caps, 0x40020u);
    // This is the state the fake interface reports, passed through by the selector.
    EXPECT_EQ(p.state, 1u);
    ASSERT_EQ(Go(laser, 0, 1), kOk);
    ASSERT_EQ(piezo.moves.size(), 1u);
    // The channel comes from the registration, not from the selector's own channel 0, while the
    // target step arrives unchanged as 1.
    EXPECT_EQ(piezo.moves[0].first, 2);
    EXPECT_EQ(piezo.moves[0].second, 1);
    // No answer was queued either: with an interface in place the operator is not asked.
    EXPECT_TRUE(ui::PromptService::log().empty());
    // The objective has no interface registered: it still asks.
    IQorController* objective = Controller("Controller.ObjectiveManual");
    objective->GetInfo(0, nullptr, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(Get(objective, 0).caps & 3u, 3u);
    // The kernel may still use piezo while it closes, so it ends before the local object does.
    // Clearing the global afterwards keeps a later test from being handed a dead pointer.
    kernel_.reset();
    g_interface = nullptr;
}

// ---- grating turret -----------------------------------------------------------------------

TEST_F(DevicesTest, TurretFramesAndBusyTime) {
    sim::GpibDevice::SetUp();
    sim::GpibDevice dev1(electronics_, 1);
    IQorController* t = Controller("Controller.GratingAuto");
    struct Case {
        const char* what;
        double grating, camera;
        std::size_t frames; // frames sent so far
        Frame last;
        bool busy;
    };
    // One frame carries both settings: from row one to row three the camera goes from 1 to 0 and
    // the second byte from 0x08 to 0x0C, and with grating 0 it drops to 0x04. The rows build on
    // each other, since positions and frame count carry over. Only a grating change makes the
    // turret busy; moving the camera switch alone does not.
    const Case cases[] = {
        {"grating 1, camera 1", 1, 1, 1, {0x00, 0x08, 0x00, 0x02}, true},
        {"the same: nothing sent", 1, 1, 1, {0x00, 0x08, 0x00, 0x02}, false},
        {"camera only", 1, 0, 2, {0x00, 0x0C, 0x00, 0x02}, false},
        {"grating 0, camera 0", 0, 0, 3, {0x00, 0x04, 0x00, 0x02}, true},
    };
    for (const Case& k : cases) {
        clock_.Advance(20000); // any earlier busy time is over
        const std::int32_t channels[2] = {0, 1};
        const double targets[2] = {k.grating, k.camera};
        // Both channels go in a single call, which is why changing grating and camera together
        // adds one frame and not two.
        ASSERT_EQ(t->Go(channels, targets, 2), kOk) << k.what;
        ASSERT_EQ(electronics_->Frames().size(), k.frames) << k.what;
        EXPECT_EQ(electronics_->Frames().back(), k.last) << k.what;
        EXPECT_EQ(Get(t, 0).state, k.busy ? 1u : 0u) << k.what;
        EXPECT_EQ(Get(t, 1).step, k.camera) << k.what;
    }
    // Measured from the grating change of the last row: still busy after 11000 ms, idle after
    // 12500 ms, so the busy time ends in between.
    clock_.Advance(11000);
    EXPECT_EQ(Get(t, 0).state, 1u);
    clock_.Advance(1500);
    EXPECT_EQ(Get(t, 0).state, 0u);
    // A silent turret, or one whose acknowledgement is garbled: the error comes back and the
    // grating and the camera switch keep their positions.
    for (const sim::Fault fault : {sim::Fault::kSilent, sim::Fault::kGarbage}) {
        dev1.SetFault(fault);
        // The last row left both channels at 0, so a target of 1 is a real change and cannot be
        // skipped as already reached.
        for (const std::int32_t channel : {0, 1}) {
            const double one = 1;
            EXPECT_EQ(t->Go(&channel, &one, 1), kFail) << channel;
            EXPECT_EQ(Get(t, 0).step, 0) << channel;
            EXPECT_EQ(Get(t, 1).step, 0) << channel;
        }
    }
    dev1.SetFault(sim::Fault::kNone);
    const std::int32_t camera = 1;
    const double one = 1;
    // With the fault gone the same move succeeds, so a failed exchange does not leave the
    // controller stuck.
    EXPECT_EQ(t->Go(&camera, &one, 1), kOk);
    EXPECT_EQ(Get(t, 1).step, 1);
    // dev1 is a local too, so the kernel ends before it.
    kernel_.reset();
}

// ---- nosepiece ----------------------------------------------------------------------------

class NosepieceTest : public DevicesTest {
public:
    // Adds a second pseudo-terminal on port 1 beside the electronics on port 3. No kernel exists
    // yet at this point, so the mapping is in place before any object can open the port.
    NosepieceTest() {
        nosepiece_ = std::make_shared<sim::CorvinaNosepiece>();
        pty1_ = std::make_unique<sim::PtyDevice>(nosepiece_);
        // The simulator heeds commands only at these line settings, so the lines it records later
        // also show that the controller opened the port correctly.
        nosepiece_->ListenOnlyAt(pty1_.get(), {19200, true, false, true});
        io::SetSerialDevicePath(1, pty1_->Path());
    }
    ~NosepieceTest() override {
        // This destructor runs before the base one, and pty1_ is about to go, so the kernel must
        // be ended here; the reset in the base then finds nothing left to do.
        kernel_.reset();
        pty1_.reset();
        io::SetSerialDevicePath(1, "");
    }
    std::shared_ptr<sim::CorvinaNosepiece> nosepiece_;
    std::unique_ptr<sim::PtyDevice> pty1_;
};

TEST_F(NosepieceTest, DialogueAtItsOwnSettings) {
    IQorController* n = Controller("Controller.ObjectiveAuto");
    ASSERT_EQ(Go(n, 0, 2), kOk);
    EXPECT_TRUE(ui_.boxes.empty());
    // Positions count from 0 and the device from 1, so step 2 is sent as objective 3, framed by a
    // login and a logout.
    EXPECT_EQ(nosepiece_->Lines(), (std::vector<std::string>{"1LOG IN", "1OB 3", "1LOG OUT"}));
    // Lines() holds the commands as the simulator understood them, Received() the raw bytes with
    // their line endings.
    EXPECT_EQ(pty1_->Received(), "1LOG IN\r\n1OB 3\r\n1LOG OUT\r\n");
    EXPECT_EQ(nosepiece_->Objective(), 3);
    EXPECT_EQ(Param<double>(n, "Pos", PARAM_DOUBLE), 2);
    EXPECT_EQ(Get(n, 0).caps, 0x800000u);
    // The shared serial object of the system is another one, at its own settings.
    IQorCommunication* shared = SerialLink();
    EXPECT_EQ(Param<std::string>(shared, "Param", PARAM_STRING), "2400,n,8,1");
}

TEST_F(NosepieceTest, SilentNosepieceFailsAndKeepsThePosition) {
    IQorController* n = Controller("Controller.ObjectiveAuto");
    pty1_->SetFault(sim::Fault::kSilent);
    const std::uint64_t start = clock_.Milliseconds();
    EXPECT_EQ(Go(n, 0, 4), kFail);
    // The budget is one wait of 7000 ms for each of the three commands plus a margin of 300, 21300
    // ms in all. It is time of the manual clock, so the test itself need not wait that long.
    EXPECT_LE(clock_.Milliseconds() - start, 3 * 7000u + 300u);
    EXPECT_EQ(Param<double>(n, "Pos", PARAM_DOUBLE), 0);
    // An unanswered login does not stop the sequence: the move and the logout are still sent, with
    // step 4 as objective 5.
    EXPECT_EQ(pty1_->Received(), "1LOG IN\r\n1OB 5\r\n1LOG OUT\r\n");
}

} // namespace
} // namespace qor::test
