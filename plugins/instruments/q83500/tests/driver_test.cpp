// The triple spectrometer's K7420 driver on the single-board simulator (frames byte for byte,
// identifiers, settling, the board search, offsets, faults, trace) and its Tarvex driver on
// the library stand-in (call order, missing exports).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "board_ports.h"
#include "q83500.h"
#include "q83500_sim.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"

namespace qor::test {
namespace {

using q83500::CQ83500K7420Driver;

// Fixture for the K7420 tests. A test puts simulated boards or scripted devices on numbered ports,
// then calls Driver(), and compares the frames the board recorded with the bytes expected.
// Frames() starts each record with the identifier byte, while Bodies() leaves it out, so an
// identify is {0x01, 0x00} in one and {0x00} in the other.
class K7420DriverTest : public BoardPortsTest {
public:
    K7420DriverTest() : BoardPortsTest(1000) { offsets_.fill(0); }
    // The returned board is the object handed to the port, so a test can add motors, inject reply
    // faults and read the recorded frames while the driver talks to it.
    std::shared_ptr<Board> AddBoard(int port) {
        auto board = std::make_shared<Board>(0, sim::Q83500Codes());
        AddDevice(port, board);
        return board;
    }
    // Built on first use, so a test can set up its ports before the driver exists. Later calls
    // return the same driver, with its link and identifier count, until driver_ is reset.
    CQ83500K7420Driver& Driver() {
        if (!driver_) driver_ = std::make_unique<CQ83500K7420Driver>(offsets_.data());
        return *driver_;
    }
    // A file that cannot be opened gives an empty string, so a missing trace shows up as a failed
    // search in the text.
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    sim::PluginTree tree_{"qor-q83500-drivers"}; // the data root of the trace
    // The driver gets a pointer to this array and writes its offsets straight into it, so tests
    // read them here. It is declared before driver_ and therefore outlives it.
    std::array<std::int32_t, q83500::kOffsets> offsets_{};
    std::unique_ptr<CQ83500K7420Driver> driver_;
};

// The counter stands at 4000 and the target is 1500, so the move is 2500 steps down. In the last
// frame the direction byte is 0, the count 2500 = 0x09C4 goes out low byte first in four bytes,
// and the speed 3000 = 0x0BB8 follows in two. The 777 appears in no frame.
TEST_F(K7420DriverTest, StepMoveStopsThenSendsCountAndSpeedWithoutAcceleration) {
    auto board = AddBoard(3);
    board->AddStepper(5, 4000);
    const double target = 1500;
    ASSERT_EQ(Driver().MoveToStepPosition(5, 777, 3000, 0, 0, &target, "Step"), kOk);
    const std::vector<Frame> expected = {
        {0x00},                                                 // identify
        {0x90, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // stop: up, 0 steps, speed 0
        {0x12, 0x05},
        {0x10, 0x05},
        {0x12, 0x05},
        {0x10, 0x05},
        {0x90, 0x05, 0x00, 0xC4, 0x09, 0x00, 0x00, 0xB8, 0x0B}, // down 2500 steps at 3000
    };
    EXPECT_EQ(Bodies(*board), expected);
    // Identify 1, then 2, 3, ...: every exchange carries the next identifier.
    const auto frames = board->Frames();
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i][0], static_cast<std::uint8_t>(i + 1)) << i;
    EXPECT_EQ(Driver().PortName(), "COM3");
}

// The target 1234.7 is cut to 1234, which equals the counter, so nothing is left to move. Rounding
// to 1235 would send a one-step move and fail the test.
TEST_F(K7420DriverTest, MoveToWhereTheMotorStandsSendsOnlyTheStop) {
    auto board = AddBoard(3);
    board->AddStepper(4, 1234);
    const double target = 1234.7;
    ASSERT_EQ(Driver().MoveToStepPosition(4, 0, 100, 0, 0, &target, "Step"), kOk);
    // A stop also starts with 0x90 but has a count of 0, so the low count byte f[3] tells the two
    // apart. The test of f[0] comes first because shorter frames, such as the identify, have no
    // f[3].
    for (const Frame& f : Bodies(*board))
        EXPECT_FALSE(f[0] == 0x90 && f[3] != 0) << "a move frame went out";
}

TEST_F(K7420DriverTest, AtRestAfterFiveQuietRepliesAndSwitchZeroResetsTheCounter) {
    auto board = AddBoard(3);
    board->AddStepper(2, 700, 0, 100000);
    std::vector<int> busy;
    for (int i = 0; i < 6; ++i) {
        std::int32_t b = -1;
        ASSERT_EQ(Driver().GetMotorStatus(2, "Step", "", nullptr, &b, nullptr), kOk);
        busy.push_back(b);
    }
    // The first four replies still say busy, the fifth says at rest, and the count then starts
    // over, so the sixth says busy again. A caller that polls sees rest once per five quiet
    // replies.
    EXPECT_EQ(busy, (std::vector<int>{1, 1, 1, 1, 0, 1}));

    // The counter is at 700 when the switch closes. The same status call must read it, send 0x92
    // to zero it, and already report position 0 rather than 700.
    board->PutOnSwitch(2, 1);
    board->ClearFrames();
    double position = -1;
    std::int32_t sw = -1;
    ASSERT_EQ(Driver().GetMotorStatus(2, "Step", "", &position, nullptr, &sw), kOk);
    EXPECT_EQ(position, 0.0);
    EXPECT_EQ(sw, 1);
    const auto bodies = Bodies(*board);
    // Two frames are the usual status read; the third is the reset that the closed switch adds.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[2], (Frame{0x92, 0x02}));
}

TEST_F(K7420DriverTest, StopListSkipsAddressesOutsideOneToNineteen) {
    auto board = AddBoard(3);
    board->AddStepper(5, 10);
    // The search runs before the record is cleared, because the identify body is a single byte and
    // the loop below reads f[1], the motor address.
    Driver().InitComPort();
    board->ClearFrames();
    const std::uint32_t list[] = {0, 5, 30};
    ASSERT_EQ(Driver().StopMotor(list, 3), kOk);
    for (const Frame& f : Bodies(*board))
        EXPECT_EQ(f[1], 5) << "frame for another motor";
    // Without this check the loop above would also pass if StopMotor had sent nothing at all.
    EXPECT_FALSE(Bodies(*board).empty());
}

TEST_F(K7420DriverTest, BoardOnCom4IsFoundAfterFiveSilentPorts) {
    // These devices take the request and answer with nothing, so the search has to wait out the
    // time-out on each before it reaches COM4.
    for (int port : {3, 2, 1, 6, 5})
        AddDevice(port,
                  std::make_shared<sim::FunctionInstrument>([](std::string_view) { return std::string(); }));
    auto board = AddBoard(4);
    const std::uint64_t before = clock_.Milliseconds();
    Driver().InitComPort();
    EXPECT_EQ(Driver().LinkState(), 1);
    EXPECT_EQ(Driver().PortName(), "COM4");
    // Each silent port cost its read time-out on the injected clock.
    EXPECT_GE(clock_.Milliseconds() - before, 5000u);
    // The identify carries identifier 1 although five ports were asked before, so the count starts
    // again at each port instead of running through the search.
    EXPECT_EQ(board->Frames().front(), (Frame{0x01, 0x00}));
}

// Covers both ends of the search: a device that answers wrongly is passed over, and the first real
// board ends it. No InitComPort is called here; the first status request starts the search itself.
TEST_F(K7420DriverTest, OneBoardIsKeptAndTheRestOfTheOrderIsNotAsked) {
    // COM3 answers with no identify reply, COM2 is a board, COM1 (next in the order) too.
    auto& wrong = AddDevice(3, std::make_shared<sim::FunctionInstrument>(
                                   [](std::string_view) { return std::string("\x01\x05\x00\x00", 4); }));
    auto board = AddBoard(2);
    auto later = AddBoard(1);
    board->AddStepper(5, 10);
    ASSERT_EQ(Driver().GetMotorStatus(5, "Step", "", nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(Driver().PortName(), "COM2");
    // Exactly one identify went to the wrong device, with no retry. The length is given because
    // the text holds a zero byte, which would otherwise end the string.
    EXPECT_EQ(wrong.Received(), std::string("\x01\x00", 2));
    EXPECT_TRUE(later->Frames().empty());
    // Identify with 1, then the exchanges from 2.
    const auto frames = board->Frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Frame{0x01, 0x00}));
    EXPECT_EQ(frames[1][0], 0x02);
}

TEST_F(K7420DriverTest, NoBoardIsReportedOnceThenEveryOperationFails) {
    AddDevice(3, std::make_shared<sim::FunctionInstrument>([](std::string_view) { return std::string(); }));
    std::int32_t busy = 0;
    EXPECT_EQ(Driver().GetMotorStatus(1, "Step", "", nullptr, &busy, nullptr), kFail);
    // With no link, busy is set from 0 to 1, so a caller waiting for the motor to stop does not
    // take a missing board for a motor at rest.
    EXPECT_EQ(busy, 1);
    const double t = 5;
    EXPECT_EQ(Driver().MoveToStepPosition(1, 0, 0, 0, 0, &t, "Step"), kFail);
    std::vector<std::string> boxes;
    for (const auto& p : ui::PromptService::log())
        boxes.push_back(p.caption + ": " + p.text);
    // Two operations failed but only one box appears: the second failure is told by the return
    // value alone.
    EXPECT_EQ(boxes, (std::vector<std::string>{"K7420 Error: Could not find K7420 device"}));
}

TEST_F(K7420DriverTest, SetPositionKeepsTheOffsetInTheControllersTable) {
    auto board = AddBoard(3);
    board->AddStepper(6, 4000);
    ASSERT_EQ(Driver().SetMotorPosition(6, 1500.0f), kOk);
    // The offset is counter minus wanted position, 4000 - 1500 = 2500, and a status read subtracts
    // it again: 4000 - 2500 = 1500. The board's counter is not changed by this.
    EXPECT_EQ(offsets_[6], 2500);
    double position = 0;
    ASSERT_EQ(Driver().GetMotorStatus(6, "Step", "", &position, nullptr, nullptr), kOk);
    EXPECT_EQ(position, 1500.0);
    // A counter reset to 0 ends when the board reads 0.
    ASSERT_EQ(Driver().SetMotorPosition(6, 0.0f), kOk);
    // Setting position 0 takes another path: the board's own counter is zeroed and the offset
    // cleared, so both must read 0 afterwards.
    EXPECT_EQ(offsets_[6], 0);
    EXPECT_EQ(board->Counter(6), 0u);
}

// A calibration whose offset no 32-bit count holds is refused and the offset before stays (it
// used to be stored wrapped, and the motor then read a position billions of steps away).
TEST_F(K7420DriverTest, ACalibrationThatCannotBeStoredIsRefused) {
    auto board = AddBoard(3);
    board->AddStepper(6, 4000);
    ASSERT_EQ(Driver().SetMotorPosition(6, 1500.0f), kOk);
    ASSERT_EQ(offsets_[6], 2500);
    // With the counter at 4000, 3e9 would need the offset -2999996000, below the 32-bit range, and
    // the two negative values need offsets above 2147483647. Each refusal must leave 2500 in
    // place, so the position still reads 1500.
    for (const float value : {3e9f, -3e9f, -2147484000.0f}) {
        EXPECT_EQ(Driver().SetMotorPosition(6, value), kFail) << value;
        EXPECT_EQ(offsets_[6], 2500) << value;
        double position = 0;
        ASSERT_EQ(Driver().GetMotorStatus(6, "Step", "", &position, nullptr, nullptr), kOk);
        EXPECT_EQ(position, 1500.0) << value;
    }
    // The largest offsets a count holds are taken.
    ASSERT_EQ(Driver().SetMotorPosition(6, -2147479552.0f), kOk); // 4000 - offset 2147483552
    // Floats of this size lie 128 apart, so the next larger offset reachable from 4000 would be
    // 2147483680, already past 2147483647. This case therefore sits right at the limit.
    EXPECT_EQ(offsets_[6], 2147483552);
}

TEST_F(K7420DriverTest, AddressesPastTheOffsetTableAndLowerCaseKindsAreRefused) {
    auto board = AddBoard(3);
    board->AddStepper(1, 10);
    const double t = 3;
    // -1 and 20 are the nearest refused values checked here, beside the accepted range of 1 to 19.
    // Every operation that takes an address must refuse before it uses the address as an index
    // into the offsets.
    for (int address : {-1, 20, 25, 30, 31}) {
        EXPECT_EQ(Driver().GetMotorStatus(address, "Step", "", nullptr, nullptr, nullptr), kFail) << address;
        EXPECT_EQ(Driver().SetMotorPosition(address, 5.0f), kFail) << address;
        EXPECT_EQ(Driver().MoveToStepPosition(address, 0, 0, 0, 0, &t, "Step"), kFail) << address;
        EXPECT_EQ(Driver().MoveToLimitPosition(address, 0, 0, 0, "Step"), kFail) << address;
    }
    // No refused call may have written to the table, which still holds only zeros.
    EXPECT_EQ(offsets_, (std::array<std::int32_t, q83500::kOffsets>{}));
    Driver().InitComPort();
    board->ClearFrames();
    std::int32_t busy = 0;
    // An unknown motor kind is not a failure: the call returns kOk, says busy and sends nothing.
    // The comparison is case-sensitive, so "step" is not "Step".
    EXPECT_EQ(Driver().GetMotorStatus(1, "step", "", nullptr, &busy, nullptr), kOk);
    EXPECT_EQ(busy, 1);
    EXPECT_TRUE(board->Frames().empty());
}

// Runs the same three operations under each kind of link fault. Some faults sit on the port's
// device and others in the board's replies; whichever it is, the caller's position and the stored
// offset must survive.
TEST_F(K7420DriverTest, LinkFaultsFailWithinThreeTriesAndKeepPositionsAndOffsets) {
    struct Case {
        const char* name;
        sim::Fault fault;
        Board::ReplyFault reply;
    };
    const Case cases[] = {
        {"silent", sim::Fault::kSilent, Board::ReplyFault::kNone},
        {"garbage", sim::Fault::kGarbage, Board::ReplyFault::kNone},
        {"late", sim::Fault::kLate, Board::ReplyFault::kNone},
        {"cut frames", sim::Fault::kNone, Board::ReplyFault::kCut},
        {"wrong identifiers", sim::Fault::kNone, Board::ReplyFault::kWrongId},
        {"drop", sim::Fault::kDrop, Board::ReplyFault::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The driver goes first, then the port paths and devices, so each case starts with a new
        // search and carries no fault or identifier over from the one before.
        driver_.reset();
        for (int port : ports_)
            io::SetSerialDevicePath(port, "");
        devices_.clear();
        offsets_.fill(0);
        offsets_[3] = 77;
        auto board = AddBoard(3);
        board->AddStepper(3, 4000);
        // The search must succeed before the fault is set; otherwise the case would test a missing
        // board instead of a link that fails in use.
        Driver().InitComPort();
        ASSERT_EQ(Driver().LinkState(), 1);
        devices_.back()->SetFault(c.fault, 5000);
        if (c.reply != Board::ReplyFault::kNone) board->SetReplyFault(c.reply);
        board->ClearFrames();
        double position = -5;
        EXPECT_EQ(Driver().GetMotorStatus(3, "Step", "", &position, nullptr, nullptr), kFail);
        // The output keeps its -5, so a failed read never hands the caller a made-up position.
        EXPECT_EQ(position, -5);
        EXPECT_EQ(Driver().SetMotorPosition(3, 100.0f), kFail);
        EXPECT_EQ(offsets_[3], 77);
        const double t = 10;
        EXPECT_EQ(Driver().MoveToStepPosition(3, 0, 10, 0, 0, &t, "Step"), kFail);
        // Three tries for each exchange: the position read, the read of SetMotorPosition,
        // the stop of the move and its position read.
        if (c.fault != sim::Fault::kDrop) {
            // Four exchanges of three tries make 12. A status read that works takes two frames,
            // but here it gives up after the first exchange fails, so its second request is not
            // sent. The move still tries its position read after the failed stop, and then sends
            // no move frame.
            EXPECT_EQ(board->Frames().size(), 12u);
        }
    }
}

// A board that died after the search: the move's exchanges make their three tries, a second
// apiece, and the calling thread (the user interface's) keeps serving its messages meanwhile.
// A driver call from such a message fails at once and sends nothing: its frames would mix
// with the running exchange's.
TEST_F(K7420DriverTest, ADeadBoardKeepsTheCallingThreadServingItsMessages) {
    auto board = AddBoard(3);
    board->AddStepper(3, 4000);
    Driver().InitComPort();
    ASSERT_EQ(Driver().LinkState(), 1);
    // The first callable is the move that waits on the board; the second is the status call made
    // from a message served during that wait, which must be refused.
    ExpectNestedCallRefused(
        [&] {
            const double target = 10;
            EXPECT_EQ(Driver().MoveToStepPosition(3, 0, 10, 0, 0, &target, "Step"), kFail);
        },
        [&] { return Driver().GetMotorStatus(3, "Step", "", nullptr, nullptr, nullptr); });
}

TEST_F(K7420DriverTest, FrameIdentifiersWrapFrom255ToZero) {
    auto board = AddBoard(3);
    board->AddStepper(1, 10);
    Driver().InitComPort();
    // Set after the search, since the search numbers its identify 1 and the following exchanges
    // from 2. A status read sends two frames, just enough to see 255 followed by 0.
    Driver().SetFrameId(255);
    board->ClearFrames();
    ASSERT_EQ(Driver().GetMotorStatus(1, "Step", "", nullptr, nullptr, nullptr), kOk);
    const auto frames = board->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][0], 255);
    EXPECT_EQ(frames[1][0], 0);
}

TEST_F(K7420DriverTest, TraceLinesCarryTheInjectedUtcTime) {
    auto board = AddBoard(3);
    board->AddStepper(5, 4000);
    // 13:04:05.067 UTC on the injected clock.
    const std::int64_t wanted =
        1765000000000LL - 1765000000000LL % 86400000 + 13 * 3600000 + 4 * 60000 + 5067;
    // The trace time is the injected clock plus the wall-clock anchor, so the anchor is subtracted
    // to make the sum come out at the wanted time of day.
    clock_.SetMilliseconds(static_cast<std::uint64_t>(wanted - os::WallClockAnchorMilliseconds()));
    const double target = 1500;
    ASSERT_EQ(Driver().MoveToStepPosition(5, 0, 3000, 0, 0, &target, "Step"), kOk);
    const std::string trace = Read(CQ83500K7420Driver::TracePath());
    // The line is written once the board has answered: the injected clock may have moved on by
    // the link's waits (on a busy machine a few 50 ms slices), never back.
    const std::size_t line = trace.find("] Move Step2 5 to 1500\n");
    ASSERT_NE(line, std::string::npos) << trace;
    // The stamp before the bracket is 13 characters long; without this check, line - 13 could wrap
    // around, as the index is unsigned.
    ASSERT_GE(line, 13u) << trace;
    // Fourteen characters from the opening to the closing bracket, as in [13:04:05:067]. The
    // milliseconds start at index 10 and always have three digits, so comparing them as text gives
    // the numeric order.
    const std::string stamp = trace.substr(line - 13, 14);
    EXPECT_EQ(stamp.substr(0, 10), "[13:04:05:") << trace;
    EXPECT_GE(stamp.substr(10, 3), "067") << trace;
    EXPECT_NE(trace.find("] Stop 5\n"), std::string::npos) << trace;
    // rfind with start 0 matches only at the beginning, so this says that the trace lies under the
    // data root.
    EXPECT_EQ(CQ83500K7420Driver::TracePath().rfind(os::DataRoot(), 0), 0u);
}

// ---- Tarvex -------------------------------------------------------------------------------

class TarvexTest : public ::testing::Test {
public:
    TarvexTest() {
        ui::PromptService::setHeadless(true);
        ui::PromptService::clearLog();
        tree_.Copy(QOR_SIM_TARVEX, "Tarvic/Tarvex.so");
        tree_.Copy(QOR_SIM_TARVEX_PARTIAL, "Partial/Tarvex.so");
    }
    // The driver is destroyed first, while the test's own handle still keeps the library loaded;
    // that handle is released afterwards.
    ~TarvexTest() override {
        driver_.reset();
        if (sim_) ::dlclose(sim_);
        ui::PromptService::clearLog();
    }
    // The library the driver loaded, opened again for its record.
    std::string Calls() {
        // RTLD_NOLOAD only returns a handle to a library already in the process, so the record
        // read is the one the driver's calls wrote to. The handle is kept for later calls.
        if (!sim_) sim_ = ::dlopen(tree_.Path("Tarvic/Tarvex.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto* fn = reinterpret_cast<const char* (*)()>(::dlsym(sim_, "TarvexSimCalls"));
        return fn ? fn() : "";
    }
    void Clear() {
        // Called for its side effect of filling sim_, which the lookup below needs. The driver
        // must have loaded the library before this.
        Calls();
        reinterpret_cast<void (*)()>(::dlsym(sim_, "TarvexSimClear"))();
    }
    sim::PluginTree tree_{"qor-q83500-tarvex"};
    std::unique_ptr<q83500::CTarvexMotorDriver> driver_ = std::make_unique<q83500::CTarvexMotorDriver>();
    void* sim_ = nullptr;
};

TEST_F(TarvexTest, EachOperationCallsItsExportsInOrder) {
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(driver_->LoadLibrary(tree_.Path("Tarvic/Tarvex.so")), kOk);
    EXPECT_EQ(std::filesystem::current_path().string(), cwd); // no change of folder
    EXPECT_EQ(Calls(), "Init_Driver\n");
    // Gives motor 2 the position -1500 and the busy flag 1, which the status case must return.
    // sim_ is already filled by the Calls() check above.
    reinterpret_cast<void (*)(std::int32_t, std::int32_t, std::uint8_t)>(::dlsym(sim_, "TarvexSimSet"))(
        2, -1500, 1);
    struct Case {
        const char* name;
        std::function<HResult()> call;
        const char* calls;
    };
    double position = 0;
    std::int32_t busy = 0, sw = 9;
    // Fractions are dropped: 1234.9 goes out as 1234, and the position 88.6 further down as 88.
    const double inc = 1234.9, one = 1.0;
    // The library gets only the low byte of a stop address, so 260 arrives as 260 - 256 = 4.
    const std::uint32_t stops[] = {3, 260};
    // Each text lists the exports in call order: busy before position, speed before move. A step
    // move passes its value on without reading the position first, and the 5 given to it reaches
    // no export. "DC" selects the commutation exports instead.
    const Case cases[] = {
        {"status", [&] { return driver_->GetMotorStatus(2, "Step", "", &position, &busy, &sw); },
         "Motor_Busy 2\nRead_Position_Step 2\n"},
        {"step move", [&] { return driver_->MoveToStepPosition(2, 5, 300, 0, 0, &inc, "Step"); },
         "Write_Speed 2 300\nMove_Inc_Step 2 1234\n"},
        {"dc move", [&] { return driver_->MoveToStepPosition(4, 0, 0, 0, 0, &one, "DC"); },
         "Commutation_Present 4\nCommutation_Move 4 1\n"},
        {"stop", [&] { return driver_->StopMotor(stops, 2); }, "Fontion_X 3\nFontion_X 4\n"},
        {"position", [&] { return driver_->SetMotorPosition(7, 88.6f); }, "Write_Position_Step 7 88\n"},
        {"limit", [&] { return driver_->MoveToLimitPosition(1, 0, 0, 0, "DC"); }, "Goto_Switch 1\n"},
    };
    for (const Case& c : cases) {
        // Clearing first keeps Init_Driver and the calls of earlier cases out of the comparison.
        Clear();
        EXPECT_EQ(c.call(), kOk) << c.name;
        EXPECT_EQ(Calls(), c.calls) << c.name;
    }
    // The status lambda wrote these through its references. The switch output, 9 before, becomes 0
    // although no export was asked for it.
    EXPECT_EQ(position, -1500);
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(sw, 0);
}

TEST_F(TarvexTest, MissingLibraryOrExportIsReportedOnceAndEverySlotFails) {
    struct Case {
        const char* name;
        std::string path;
        const char* box;
    };
    const Case cases[] = {
        {"missing file", tree_.Path("Nowhere/Tarvex.so"),
         "OldTarvic Driver: Could not find OldTarvic DLL :\n"},
        {"missing export", tree_.Path("Partial/Tarvex.so"),
         "OldTarvic Driver: Error Loading OldTarvic driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::PromptService::clearLog();
        // A new driver for each case, so a failed load or a message already shown cannot influence
        // the next one.
        q83500::CTarvexMotorDriver driver;
        EXPECT_EQ(driver.LoadLibrary(c.path), kFail);
        double position = 42;
        std::int32_t busy = 7;
        const double t = 1;
        const std::uint32_t list[] = {1};
        EXPECT_EQ(driver.GetMotorStatus(1, "Step", "", &position, &busy, nullptr), kFail);
        EXPECT_EQ(driver.MoveToStepPosition(1, 0, 0, 0, 0, &t, "Step"), kFail);
        EXPECT_EQ(driver.StopMotor(list, 1), kFail);
        EXPECT_EQ(driver.SetMotorPosition(1, 3.0f), kFail);
        EXPECT_EQ(driver.MoveToLimitPosition(1, 0, 0, 0, "Step"), kFail);
        EXPECT_EQ(position, 42);
        // A driver without its library leaves busy as it was, unlike the K7420 driver, which sets
        // it to 1 when no board is found.
        EXPECT_EQ(busy, 7);
        const auto log = ui::PromptService::log();
        // Six calls fail, but only the load shows a box. Its text is compared by its beginning
        // only.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ((log[0].caption + ": " + log[0].text).rfind(c.box, 0), 0u) << log[0].text;
    }
}

// ---- pictures -----------------------------------------------------------------------------

TEST(Q83500Segments, RulesLightTheSelectedPaths) {
    // Six positions go in, and the numbers of the lit segments come out in ascending order, the
    // order in which the loop below collects them.
    struct Case {
        std::array<std::int32_t, 6> positions;
        std::vector<int> lit;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, {9, 10, 12, 14, 16, 18, 19}},
        {{1, 0, 1, 0, 0, 0}, {1, 3, 4, 6, 8, 17, 18, 19}}, // t = 1: 8 and 17, rules 4-5 silent
        {{1, 0, 1, 0, 1, 1}, {1, 3, 4, 6, 7, 10, 12, 14, 15, 17, 18, 20}}, // T = 1 forces t to 0
        {{1, 1, 0, 1, 0, 2}, {1, 2, 6, 7, 10, 11, 13, 14, 16, 18}},
        {{2, 0, 0, 0, 0, 0}, {}},
        {{1, 2, 0, 0, 0, 0}, {1}}, // the analysis cut leaves the entrance only
    };
    for (const Case& c : cases) {
        const auto lit = q83500::CQ83500Controller::Segments(c.positions);
        std::vector<int> got;
        // Segments are numbered from 1 to kSegments inclusive, so the number is used directly as
        // the index and element 0 is not looked at.
        for (int k = 1; k <= q83500::kSegments; ++k)
            if (lit[k]) got.push_back(k);
        // On failure the six positions are printed as one run of digits, such as 101011, which
        // names the case.
        EXPECT_EQ(got, c.lit) << c.positions[0] << c.positions[1] << c.positions[2] << c.positions[3]
                              << c.positions[4] << c.positions[5];
    }
}

// The ratio is speed over distance. At ratio 1 both values stay; above it the speed is divided by
// the root of the ratio and halved, and the acceleration becomes 0. For 100000 over 1000 the ratio
// is 100, giving 10000, then 5000, then the cap of 1500. For 2 over 1, 1.41 halves to 0.71, is cut
// to 0 and raised to 1, so a motor is never sent off at speed 0.
TEST(Q83500Speed, ShortTarvicMovesSlowDown) {
    struct Case {
        double distance;
        std::int32_t speed, acceleration, wantSpeed, wantAcceleration;
    };
    const Case cases[] = {
        {10, 3000, 1000, 86, 0},        // ratio 300: 3000 / sqrt(300) = 173, halved
        {-10, 3000, 1000, 86, 0},       // the distance counts either way
        {3000, 3000, 1000, 3000, 1000}, // ratio 1: unchanged
        {1, 2, 1000000, 1, 0},          // truncated to 0, then 1
        {1000, 100000, 1000, 1500, 0},  // capped
    };
    for (const Case& c : cases) {
        // AdaptSpeed changes both values in place, so it works on copies and the case keeps its
        // inputs.
        std::int32_t speed = c.speed, acceleration = c.acceleration;
        q83500::CQ83500Controller::AdaptSpeed(c.distance, &speed, &acceleration);
        EXPECT_EQ(speed, c.wantSpeed) << c.distance;
        EXPECT_EQ(acceleration, c.wantAcceleration) << c.distance;
    }
}

} // namespace
} // namespace qor::test
