// The fixture of the board tests: a board on a pseudo-terminal, the controller interface
// connected to it, monochromators of device numbers 0 and 1 with one step per nanometre.
#pragma once

#include <limits>
#include <locale>
#include <span>

#include "spectro_support.h"

namespace spectrotest {
using namespace zqtest;
using namespace zqhw;
using namespace qor;
using Commands = std::vector<std::string>;

// A decimal comma in the C++ and C locales while it lives.
struct CommaLocale {
    CommaLocale() : previous(std::locale()) {
        struct Comma : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
        };
        std::locale::global(std::locale(std::locale::classic(), new Comma));
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
            if (std::setlocale(LC_NUMERIC, name)) break;
    }
    ~CommaLocale() {
        std::locale::global(previous);
        std::setlocale(LC_NUMERIC, "C");
    }
    std::locale previous;
};

using Params = std::vector<std::pair<long, CComVariant>>;
// A command with its parameters, and the texts it sends to the board.
struct WireCase {
    const char* what;
    long cmd;
    Params params;
    Commands wire;
};
// A command refused before anything goes to the board: its result and a piece of its error text.
struct RefusedCase {
    const char* what;
    long cmd;
    Params params;
    HRESULT hr;
    const char* text;
};

// A second mirror, which none of the controllers has: refused.
inline const RefusedCase kMirror2Refused{
    "mirror 2",
    zq_std_acc_mirror_move,
    {{zq_pid_index_device_number, Long(2)}, {zq_pid_index_device_position, Long(2)}},
    E_INVALIDARG,
    "Mirror"};

class BoardTest : public ::testing::Test {
protected:
    explicit BoardTest(std::string identification = "vTESSELIN 2.5\r", long controllerType = 0)
        : board(std::make_shared<qor::sim::SpectroBoard>(std::move(identification))),
          controllerType_(controllerType) {}
    void SetUp() override {
        SetUpCom();
        dev = std::make_unique<sim::PtyDevice>(board);
        io::SetSerialDevicePath(kPort, dev->Path());
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        ASSERT_EQ(itf->ConnectToController(SerialParams(kPort, controllerType_)), S_OK) << ErrorText();
        raw = static_cast<CZQControllerInterface*>(itf.p)->Controller();
        ASSERT_NE(raw, nullptr);
        controller = dynamic_cast<CZQTesselinCtrlr*>(raw);
        // One step per nanometre on the base grating, gratings alike.
        for (FakeMono* m : {&mono0, &mono1}) {
            auto& p = m->converter.props;
            p[zqpMonoBaseUnits] = zquNanometers;
            p[zqpMonoStepsPerUnit] = 1;
            p[zqpMonoCurrentGrating] = 1200;
            p[zqpMonoBaseGrating] = 1200;
            p[zqpMonoBacklashAmount] = 20;
            for (long slit = 0; slit < 4; ++slit) {
                m->converter.slits[{zqpSlitBaseUnits, slit}] = zquMillimeters;
                m->converter.slits[{zqpSlitStepsPerUnit, slit}] = 1;
                m->converter.slits[{zqpSlitBackLashAmount, slit}] = 5;
            }
        }
        ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQMonoReqd*>(&mono0)), S_OK);
        ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQMonoReqd*>(&mono1)), S_OK);
        board->ClearCommands();
    }
    void TearDown() override { io::SetSerialDevicePath(kPort, ""); }

    HRESULT Run(long cmd, std::initializer_list<std::pair<long, CComVariant>> params,
                IZQParameterList* out = nullptr) {
        return RunCommand(itf, cmd, params, out);
    }
    static CComVariant R8(double d) {
        CComVariant v;
        v.vt = VT_R8;
        v.dblVal = d;
        return v;
    }
    bool BusyCheck() {
        auto out = NewList();
        EXPECT_EQ(Run(zq_std_mono_busy_check, {}, out), S_OK) << ErrorText();
        CComVariant v = GetParam(out, zq_pid_mono_busy_status);
        return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
    }

    // Runs a command on a board that has seen nothing yet.
    HRESULT Execute(long cmd, const Params& params) {
        board->ClearCommands();
        auto in = NewList();
        for (auto& [id, v] : params)
            AddParam(in, id, v);
        return itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(cmd), in, NewList());
    }
    // Under a decimal comma, each command succeeds and sends exactly its texts.
    void ExpectWireTexts(std::span<const WireCase> cases) {
        CommaLocale comma;
        for (auto& c : cases) {
            EXPECT_EQ(Execute(c.cmd, c.params), S_OK) << c.what << ": " << ErrorText();
            EXPECT_EQ(board->Commands(), c.wire) << c.what;
        }
    }
    // Each command fails as the case says and sends nothing.
    void ExpectRefused(std::span<const RefusedCase> cases) {
        for (auto& c : cases) {
            EXPECT_EQ(Execute(c.cmd, c.params), c.hr) << c.what;
            EXPECT_NE(ErrorText().find(c.text), std::string::npos) << c.what << ": " << ErrorText();
            EXPECT_EQ(board->Commands(), Commands{}) << c.what;
        }
    }

    // A refused start: 'e' to "A" gives the board's error, no post step, not initialised; "A" is
    // confirmed again after it.
    void ExpectStartRefused() {
        board->SetConfirmation("A", 'e');
        controller->SetInitialized(0);
        EXPECT_EQ(static_cast<uint32_t>(Run(zq_std_init, {})), 0x80040203u);
        EXPECT_FALSE(controller->IsInitialized());
        EXPECT_EQ(board->Commands(), (Commands{"A"}));
        board->SetConfirmation("A", 'o');
    }

    // Each command, run without parameters, puts exactly `bytes` on the line (terminator included).
    void ExpectBytesOnTheLine(std::initializer_list<std::pair<long, const char*>> cases) {
        for (const auto& [cmd, bytes] : cases) {
            board->ClearCommands();
            EXPECT_EQ(Run(cmd, {}), S_OK) << cmd << ": " << ErrorText();
            EXPECT_EQ(board->Received(), bytes) << cmd;
        }
    }

    // A slit and a grating move, then targets with no finite position: each refused as out of
    // range, and no move (of the slit, "k", or of the grating, "F" or "Z61") goes to the board.
    void ExpectNonFiniteTargetsRefused() {
        ASSERT_EQ(Run(zq_std_slit_move_abs_position,
                      {{zq_pid_slit_number, Long(1)}, {zq_pid_slit_position, R8(12.5)}}),
                  S_OK)
            << ErrorText();
        ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(500)}}), S_OK)
            << ErrorText();
        const double nan = std::numeric_limits<double>::quiet_NaN(),
                     inf = std::numeric_limits<double>::infinity();
        for (double wild : {nan, inf, -inf, 1e300}) {
            board->ClearCommands();
            EXPECT_EQ(Run(zq_std_slit_move_abs_position,
                          {{zq_pid_slit_number, Long(1)}, {zq_pid_slit_position, R8(wild)}}),
                      kSlitOutOfRange)
                << wild;
            EXPECT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(wild)}}),
                      kWavelengthOutOfRange)
                << wild;
            for (const auto& sent : board->Commands())
                EXPECT_TRUE(sent.rfind("k", 0) != 0 && sent.rfind("F", 0) != 0 && sent.rfind("Z61", 0) != 0)
                    << wild << ": " << sent;
        }
    }

    static constexpr int kPort = 61;
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    std::shared_ptr<sim::SpectroBoard> board;
    long controllerType_ = 0;
    std::unique_ptr<sim::PtyDevice> dev;
    CComPtr<IZQControllerInterface> itf;
    CZQControllerBase* raw = nullptr;
    CZQTesselinCtrlr* controller = nullptr; // null for the Zentor
    FakeMono mono0{0}, mono1{1};
};

} // namespace spectrotest
