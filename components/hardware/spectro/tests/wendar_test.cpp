// The Wendar III controller on the GPIB stand-in (its link status ends a move) and the serial
// encoder on a pseudo-terminal.
#include <cmath>
#include <mutex>

#include "board_fixture.h"
#include "zqspectro/wendar.h"

using namespace zqtest;
using namespace zqhw;
using namespace qor;
using namespace spectrotest;

namespace {

// A text-line instrument: records every line and answers the one the test sets for a prefix.
struct LineInstrument {
    // Guards the recorded lines and the partial input, which the instrument's callback writes and
    // the test reads back.
    std::mutex mutex;
    std::vector<std::string> lines;
    // Maps the beginning of a line to its reply. Every prefix that matches adds its answer, so
    // overlapping prefixes would send more than one reply.
    std::map<std::string, std::string> answers;
    // Input received since the last newline. A line may arrive in several pieces and is recorded
    // only once its '\n' is there.
    std::string pending;
    std::shared_ptr<sim::FunctionInstrument> Make() {
        // The callback captures this object, so it must outlive the device made from it. The
        // fixtures declare the instrument before the device for that reason, as members are
        // destroyed in reverse order.
        return std::make_shared<sim::FunctionInstrument>([this](std::string_view in) {
            std::lock_guard<std::mutex> l(mutex);
            pending.append(in);
            std::string out;
            size_t end;
            // One chunk may hold several lines or half of one: "L,398\r\nD\r" records the first
            // line and keeps "D\r" waiting. The terminator stays in the recorded line, so the
            // tests check it too.
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                lines.push_back(line);
                for (auto& [prefix, answer] : answers)
                    if (line.compare(0, prefix.size(), prefix) == 0) out += answer;
            }
            return out;
        });
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> l(mutex);
        return lines;
    }
    // Forgets the recorded lines only; the answers and any unfinished input stay.
    void Clear() {
        std::lock_guard<std::mutex> l(mutex);
        lines.clear();
    }
};

CComVariant R8(double d) {
    CComVariant v;
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

class Wendar : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        sim::GpibDevice::SetUp();
        wendar.answers["D\r\n"] = "500\r";
        dev = std::make_unique<sim::GpibDevice>(wendar.Make(), 12);
        auto params = GpibParams(12);
        AddI4(params, pid::controller_type, kCtWendar3);
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        ASSERT_EQ(itf->ConnectToController(params), S_OK) << ErrorText();
        // The cast proves that the controller type in the parameters selected this class; another
        // class would give null and stop the test here.
        controller = dynamic_cast<CZQWendarCtrlr*>(static_cast<CZQControllerInterface*>(itf.p)->Controller());
        ASSERT_NE(controller, nullptr);
        auto& p = mono.converter.props;
        p[zqpMonoBaseUnits] = zquNanometers;
        p[zqpMonoBacklashAmount] = 2;
        // Drops whatever the connection sent, so the tests count only their own lines.
        wendar.Clear();
    }
    HRESULT Run(long cmd, std::initializer_list<std::pair<long, CComVariant>> params,
                IZQParameterList* out = nullptr) {
        return RunCommand(itf, cmd, params, out);
    }
    // The status is a VARIANT_BOOL: -1 is busy and 0 is done.
    short Busy() {
        auto out = NewList();
        EXPECT_EQ(Run(zq_std_mono_busy_check, {}, out), S_OK) << ErrorText();
        return GetParam(out, zq_pid_mono_busy_status).iVal;
    }
    // The clock comes before its scope and before the device and interface, so it is still alive
    // while those are torn down.
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    LineInstrument wendar;
    std::unique_ptr<sim::GpibDevice> dev;
    CComPtr<IZQControllerInterface> itf;
    CZQWendarCtrlr* controller = nullptr;
    FakeMono mono{0};
};

// The drive reports the end of a move through the status byte, and the busy check both reads it
// and sends the second half of a backlash pair.
TEST_F(Wendar, MoveDownWithBacklashEndsOnTheLinkStatus) {
    ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQMonoReqd*>(&mono)), S_OK);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_mono_read_position, {}, out), S_OK) << ErrorText();
    EXPECT_EQ(GetParam(out, zq_pid_mono_abs_position).dblVal, 500);
    EXPECT_EQ(Busy(), 0); // no move yet: the status is not read
    wendar.Clear();
    // In scope to the end of the test, so the 450.5 sent further down must keep its decimal point
    // whatever the locale says.
    CommaLocale comma;
    ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(400)}}), S_OK) << ErrorText();
    // The target is absolute: 400 less the backlash of 2 gives 398. No "D" precedes it, so the
    // direction is judged from the position already held, 500.
    EXPECT_EQ(wendar.Lines(), (std::vector<std::string>{"L,398\r\n"}));
    dev->SetStatusByte(64);
    EXPECT_EQ(Busy(), -1);
    // At 64 the first move is still running. At 65 it has ended, so this check sends "L,400" and
    // still answers busy; the following check finds 65 again with nothing owed and answers done.
    dev->SetStatusByte(65);
    EXPECT_EQ(Busy(), -1);
    EXPECT_EQ(wendar.Lines(), (std::vector<std::string>{"L,398\r\n", "L,400\r\n"}));
    EXPECT_EQ(Busy(), 0);
    // Up: one line, no second move.
    ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(450.5)}}), S_OK);
    EXPECT_EQ(Busy(), 0);
    EXPECT_EQ(wendar.Lines().back(), "L,450.5\r\n");
    EXPECT_EQ(wendar.Lines().size(), 3u);
}

// A target the drive cannot stand at (past the converter's range, or no number) and a slit the
// controller does not drive are refused, and nothing is sent: the drive would have stayed put.
TEST_F(Wendar, ATargetPastTheRangeAndASlitAreRefusedBeforeAnythingIsSent) {
    ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQMonoReqd*>(&mono)), S_OK);
    mono.converter.maxTarget = 1000;
    // 1001 is just past the limit and 2147483648 is one more than a 32-bit signed integer holds.
    // NaN compares false with everything, so a plain "greater than the limit" test would let it
    // through.
    for (double target : {1001.0, 1e300, 2147483648.0, std::nan(""), HUGE_VAL}) {
        EXPECT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(target)}}),
                  static_cast<HRESULT>(0x40604))
            << target;
        EXPECT_NE(ErrorText().find("Wavelength target is out of range."), std::string::npos) << ErrorText();
    }
    EXPECT_EQ(Run(zq_std_slit_move_abs_position,
                  {{zq_pid_slit_number, CComVariant(0L)}, {zq_pid_slit_position, R8(1)}}),
              E_NOTIMPL);
    EXPECT_EQ(Run(zq_std_slit_read_position, {{zq_pid_slit_number, CComVariant(0L)}}), E_NOTIMPL);
    EXPECT_EQ(wendar.Lines(), std::vector<std::string>{});
    // Within the range it moves.
    ASSERT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(1000)}}), S_OK)
        << ErrorText();
    // The limit itself is allowed, and an upward move needs no second line.
    EXPECT_EQ(wendar.Lines(), (std::vector<std::string>{"L,1000\r\n"}));
}

TEST_F(Wendar, WithoutAConverterNothingMovesAndNothingIsRead) {
    EXPECT_EQ(Run(zq_std_mono_move_abs_position, {{zq_pid_mono_abs_position, R8(400)}}), E_POINTER);
    EXPECT_NE(ErrorText().find("Converter NULL"), std::string::npos) << ErrorText();
    EXPECT_EQ(wendar.Lines(), std::vector<std::string>{});
    EXPECT_EQ(Run(zq_std_mono_read_position, {}), E_POINTER);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_get_firmware_version, {}, out), S_OK);
    EXPECT_EQ(ListText(out, pid::firmware_version), "Ostrak Wendar III Controller - Tessaron Support");
    EXPECT_EQ(Run(zq_std_set_shutter, {}), S_OK);
    // The refused move sent nothing, and the three commands after it put a single position query
    // on the line between them.
    EXPECT_EQ(wendar.Lines(), (std::vector<std::string>{"D\r\n"}));
}

TEST_F(Wendar, APositionReplyThatIsNoNumberIsRefused) {
    ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQMonoReqd*>(&mono)), S_OK);
    // Two different failures: a reply with text that is no number, and one that is empty once its
    // terminator is gone. Neither may put a position in the output, where a caller could take it
    // for a real one.
    struct Case {
        const char* reply;
        const char* error;
    } cases[] = {{"#%&\r", "position reply is not a number"}, {"\r", "position could not be read"}};
    for (const Case& c : cases) {
        wendar.answers["D\r\n"] = c.reply;
        auto out = NewList();
        EXPECT_EQ(Run(zq_std_mono_read_position, {}, out), E_FAIL) << c.reply;
        EXPECT_NE(ErrorText().find(c.error), std::string::npos) << ErrorText();
        EXPECT_EQ(GetParam(out, zq_pid_mono_abs_position).vt, VT_EMPTY);
    }
    // A good reply straight after the bad ones must work, so a failed read leaves nothing behind.
    wendar.answers["D\r\n"] = "512.5\r";
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_mono_read_position, {}, out), S_OK) << ErrorText();
    EXPECT_EQ(GetParam(out, zq_pid_mono_abs_position).dblVal, 512.5);
}

class Encoder : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        dev = std::make_unique<sim::PtyDevice>(encoder.Make());
        // The port number has to lead to the pseudo-terminal before the connection is made.
        io::SetSerialDevicePath(kPort, dev->Path());
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        ASSERT_EQ(itf->ConnectToController(SerialParams(kPort, kCtSerialEncoder)), S_OK) << ErrorText();
        controller = static_cast<CZQControllerInterface*>(itf.p)->Controller();
        ASSERT_NE(dynamic_cast<CZQSerialEncoder*>(controller), nullptr);
    }
    void TearDown() override { io::SetSerialDevicePath(kPort, ""); }
    HRESULT Run(long cmd, IZQParameterList* in = nullptr, IZQParameterList* out = nullptr) {
        // The lists made here for missing arguments live until the whole call expression ends, so
        // the raw pointers stay valid during the command.
        return itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(cmd), in ? in : NewList().p,
                                     out ? out : NewList().p);
    }
    static constexpr int kPort = 64;
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    LineInstrument encoder;
    std::unique_ptr<sim::PtyDevice> dev;
    CComPtr<IZQControllerInterface> itf;
    CZQControllerBase* controller = nullptr;
};

TEST_F(Encoder, InitialisationWantsTheAnswer97) {
    struct Case {
        const char* answer;
        HRESULT hr;
    } cases[] = {{"96\r", E_FAIL}, {"97\r", S_OK}};
    for (auto& c : cases) {
        encoder.answers["R\r\n"] = c.answer;
        encoder.Clear();
        EXPECT_EQ(Run(zq_std_init), c.hr) << c.answer;
        EXPECT_EQ(encoder.Lines(), (std::vector<std::string>{"R\r\n"}));
    }
    encoder.Clear();
    EXPECT_EQ(Run(zq_std_init), S_OK);
    EXPECT_EQ(encoder.Lines(), std::vector<std::string>{});
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_detector_read_current_temperature, nullptr, out), S_OK);
    EXPECT_EQ(GetParamLong(out, zq_pid_temperature), 100);
}

TEST_F(Encoder, AFailedReadIsNoReading) {
    encoder.answers["D\r\n"] = "1234.5\r";
    // Without a result object the command still reads the encoder and succeeds.
    EXPECT_EQ(Run(zq_std_detector_get_data), S_OK);
    EXPECT_EQ(encoder.Lines(), (std::vector<std::string>{"D\r\n"}));
    FakeResults results;
    auto in = NewList();
    AddParam(in, zq_pid_detector_result, CComVariant(static_cast<IUnknown*>(&results)));
    // Old points are planted to show that a reading replaces the list and is not appended to it:
    // {7, 8} becomes {1234.5}.
    results.data.points = {7, 8};
    ASSERT_EQ(Run(zq_std_detector_get_data, in), S_OK) << ErrorText();
    EXPECT_EQ(results.data.points, std::vector<double>{1234.5});
    for (sim::Fault f : {sim::Fault::kSilent, sim::Fault::kGarbage}) {
        dev->SetFault(f);
        EXPECT_TRUE(FAILED(Run(zq_std_detector_get_data, in))) << static_cast<int>(f);
        // After a failed read the earlier value stays as it was; the HRESULT alone tells the
        // caller that it is not a new reading.
        EXPECT_EQ(results.data.points, std::vector<double>{1234.5}) << static_cast<int>(f);
        dev->SetFault(sim::Fault::kNone);
    }
}

} // namespace
