// "Commander.PMTAcquisition" and the module check, with the build's modules.
#include "pmt_fixture.h"

namespace qor::pmttest {
namespace {

// Stands in for a menu item and keeps the last Enable and SetCheck it was given. Both fields start
// at -1, a value that means the commander has not made the call, which differs from disabled or
// unchecked (0).
class CommandState : public ICmdUi {
public:
    explicit CommandState(std::int32_t id) : id_(id) {}
    void Enable(bool on) override { enabled = on ? 1 : 0; }
    void SetCheck(int state) override { check = state; }
    void SetText(const char*) override {}
    std::int32_t GetId() const override { return id_; }
    std::int32_t GetIndex() const override { return 0; }
    MenuHandle GetMenu() const override { return nullptr; }
    WindowHandle GetControl() const override { return nullptr; }
    int enabled = -1;
    int check = -1;

private:
    std::int32_t id_;
};

class PmtCommanderTest : public PmtTest {};

// Command 1 switches to the PMT slot and command 2 back to the main one. The pointer to
// "PMTActive" is fetched once and read again after each command, so the commander has to update
// the registered variable itself.
TEST_F(PmtCommanderTest, OnAndOffSwitchTheSlotAndPublishIt) {
    Configure("Detector.SR-830");
    Start();
    IQorCommander* c = Commander();
    ASSERT_NE(c, nullptr);
    auto* active = Param<std::uint32_t>(c, "PMTActive", PARAM_UINT32);
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(*active, 0u);
    EXPECT_EQ(c->OnCommand(1, nullptr), kOk);
    EXPECT_EQ(*active, 1u);
    EXPECT_EQ(ActiveSlot(), "PMT");
    EXPECT_EQ(c->OnCommand(2, nullptr), kOk);
    EXPECT_EQ(*active, 0u);
    EXPECT_EQ(ActiveSlot(), "MAIN");
    // Command 4 without a real-time window and unknown commands do nothing.
    EXPECT_EQ(c->OnCommand(4, nullptr), kOk);
    EXPECT_EQ(c->OnCommand(17, nullptr), kOk);
    EXPECT_EQ(*active, 0u);
    // The ignored commands must not bring up a message box either.
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(PmtCommanderTest, CommandStates) {
    Configure("Detector.SR-830");
    Start();
    IQorCommander* c = Commander();
    struct Case {
        std::uint32_t pmtActive;
        std::int32_t command;
        int check;
    };
    // Command 1 is checked while the PMT is active and command 2 while it is not, so {0, 2, 1}
    // means inactive, command 2, checked. Commands 0 and 3 stay unchecked, yet like the others
    // they are enabled.
    const Case cases[] = {{0, 1, 0}, {0, 2, 1}, {1, 1, 1}, {1, 2, 0}, {1, 0, 0}, {0, 3, 0}};
    for (const Case& k : cases) {
        *Param<std::uint32_t>(c, "PMTActive", PARAM_UINT32) = k.pmtActive;
        // A fresh object for each case, so a state left by the previous one cannot satisfy the
        // checks.
        CommandState cmd(34001 + k.command);
        std::int32_t state = 0;
        EXPECT_EQ(c->OnUpdateCommand(k.command, &cmd, &state), kOk);
        EXPECT_EQ(cmd.enabled, 1);
        EXPECT_EQ(cmd.check, k.check) << k.pmtActive << " " << k.command;
        EXPECT_EQ(state, 4);
    }
    // An arbitrary start value that differs from the 4 expected above, so a write by the idle call
    // would show.
    std::int32_t idle = 9;
    EXPECT_EQ(c->OnUpdateCommand(-1, nullptr, &idle), kOk);
    EXPECT_EQ(idle, 9); // the idle hook: nothing set
}

// The commander can be found only when the configuration has a PMT entry other than "No", in
// either spelling tested. A lock-in and the emulated detector both count as an entry.
TEST_F(PmtCommanderTest, ModuleCheck) {
    struct Case {
        const char* what;
        std::string pmtEntry;
        bool loaded;
    };
    const Case cases[] = {
        {"lock-in configured", "Detector.SR-830", true},
        {"emulation configured", "Detector.PMT", true},
        {"no PMT entry", "", false},
        {"PMT set to No", "No", false},
        {"PMT set to NO", "NO", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Configure(k.pmtEntry);
        Start();
        EXPECT_EQ(Find("Commander.PMTAcquisition") != nullptr, k.loaded);
        // The kernel is stopped in each pass so that the next one starts anew with the
        // configuration written for it.
        StopKernel();
    }
}

// Passing false leaves the QorInstrument module out of the copied tree.
class PmtWithoutInstrumentTest : public PmtTest {
public:
    PmtWithoutInstrumentTest() : PmtTest(false) {}
};

// No configuration is written here. The commander must still exist, and switching on must report
// success while "PMTActive" stays 0.
TEST_F(PmtWithoutInstrumentTest, ModuleStaysWithoutASpectrometer) {
    Start();
    IQorCommander* c = Commander();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->OnCommand(1, nullptr), kOk); // no spectrometer: silently nothing
    EXPECT_EQ(*Param<std::uint32_t>(c, "PMTActive", PARAM_UINT32), 0u);
}

} // namespace
} // namespace qor::pmttest
