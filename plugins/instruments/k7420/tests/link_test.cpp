// The K7420 link and motor driver against simulated boards on pseudo-terminals: the frames
// byte for byte, the identifiers, the retries, the board search and order, and the faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board_ports.h"
#include "k7420_sim.h"
#include "qor/io/serial.h"
#include "qor/k7420/k7420.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/ui/message.h"

namespace qor::test {
namespace {

using k7420::CK7420MotorDriver;

// Runs a CK7420MotorDriver against simulated boards and compares the frames they received, the
// values returned and the message boxes raised. A test puts boards on ports with AddBoard, gives
// them motors and takes the driver from Driver(). The first motor call runs the board search, so
// the boards must be in place before it and its identify frame has to be kept out of later frame
// counts. Frames() keeps the identifier in byte 0, while Bodies() starts at the command code.
// Tests that loop over cases reset the driver first and then clear the devices.
class LinkTest : public BoardPortsTest {
public:
    // A board that reports `number`, on COM<port>.
    std::shared_ptr<Board> AddBoard(int port, int number) {
        auto board = std::make_shared<Board>(number);
        AddDevice(port, board);
        return board;
    }
    // Creates the driver on first use and hands out the same one until driver_ is reset; the
    // driver made after that searches again.
    CK7420MotorDriver& Driver() {
        if (!driver_) driver_ = std::make_unique<CK7420MotorDriver>();
        return *driver_;
    }
    static std::vector<ui::Prompt> Boxes() { return ui::PromptService::log(); }

    // As a member of the derived fixture it is destroyed before the inherited members, so the
    // driver goes while the simulated devices still exist.
    std::unique_ptr<CK7420MotorDriver> driver_;
};

// A stop is a move of zero steps: after the code 0x90 and the motor come the direction, four bytes
// of steps, two of speed and two of acceleration, low byte first.
constexpr std::uint8_t kStop[] = {0x90, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(LinkTest, MotorOperationsSendTheseFrames) {
    struct Case {
        const char* what;
        std::uint32_t counter; // stepper 5 before the call
        std::function<HResult(CK7420MotorDriver&)> call;
        std::vector<Frame> frames; // without identifiers
    };
    const Frame stop(std::begin(kStop), std::end(kStop));
    // A step move opens with stop, status and position, and the position read back gives the
    // number of steps: from 1000 to 1500 is 500, or 0x1F4, sent as F4 01 00 00.
    const Frame status = {0x10, 5}, position = {0x12, 5};
    // 1000.7 is cut to 1000, so with the counter at 1000 no step is left and the move frame is
    // omitted; rounding would give 1001 and a move.
    const double to1500 = 1500, to1000 = 1000, to1000_7 = 1000.7, half = 0.5, one = 1.0;
    const Case cases[] = {
        {"a move up: direction 1, 500 steps, speed and acceleration",
         1000,
         [&](CK7420MotorDriver& d) { return d.MoveToStepPosition(5, 10, 500, 0, 0, &to1500, "Step"); },
         {stop, status, position, {0x90, 5, 1, 0xF4, 0x01, 0, 0, 0xF4, 0x01, 0x0A, 0}}},
        {"a move down: direction 0",
         1500,
         [&](CK7420MotorDriver& d) {
             // Speed and acceleration keep only their low 16 bits: 0x1234A goes out as 4A 23 and
             // 0x10020 as 20 00. The 500 steps are sent as a magnitude, and the direction byte
             // alone tells down from up.
             return d.MoveToStepPosition(5, 0x1234A, 0x10020, 0, 0, &to1000, "Step");
         },
         {stop, status, position, {0x90, 5, 0, 0xF4, 0x01, 0, 0, 0x20, 0x00, 0x4A, 0x23}}},
        {"a move to where it is: stop and status only",
         1000,
         [&](CK7420MotorDriver& d) { return d.MoveToStepPosition(5, 10, 500, 0, 0, &to1000_7, "Step"); },
         {stop, status, position}},
        {"DC motor to 0.5 is position 0",
         0,
         [&](CK7420MotorDriver& d) { return d.MoveToStepPosition(2, 0, 0, 0, 0, &half, "DC"); },
         {{0x84, 2, 0}}},
        {"DC motor to 1.0 is position 1",
         0,
         [&](CK7420MotorDriver& d) { return d.MoveToStepPosition(2, 0, 0, 0, 0, &one, "DC"); },
         {{0x84, 2, 1}}},
        {"solenoids send nothing",
         0,
         [&](CK7420MotorDriver& d) { return d.MoveToStepPosition(2, 0, 0, 0, 0, &one, "Solenoid"); },
         {}},
        {"limit: a million steps up",
         1000,
         [&](CK7420MotorDriver& d) { return d.MoveToLimitPosition(5, 7, 8, 0, "Step"); },
         {{0x90, 5, 1, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}}},
        {"status at rest on switch 1 resets the counter",
         0,
         [&](CK7420MotorDriver& d) {
             // Starting from -1 shows that the call wrote all three values. The reset 0x92 goes
             // out between the status and the position request, so the position reported is read
             // after it.
             double p = -1;
             std::int32_t s = -1, l = -1;
             const HResult r = d.GetMotorStatus(5, "Step", "", &p, &s, &l);
             EXPECT_EQ(p, 0);
             EXPECT_EQ(s, 0);
             EXPECT_EQ(l, 1);
             return r;
         },
         {status, {0x92, 5}, position}},
        {"DC status",
         0,
         [&](CK7420MotorDriver& d) {
             double p = -1;
             std::int32_t s = -1;
             const HResult r = d.GetMotorStatus(2, "DC", "", &p, &s, nullptr);
             EXPECT_EQ(p, 1);
             EXPECT_EQ(s, 0);
             return r;
         },
         {{0x04, 2}}},
        {"SetMotorPosition(0): reset and read",
         700,
         [&](CK7420MotorDriver& d) { return d.SetMotorPosition(5, 0.0f); },
         {{0x92, 5}, status, position}},
    };
    // A new board and driver per case keep counters and frames apart. The search's identify frame
    // comes first in every case, even for the solenoid, which sends nothing of its own.
    for (const Case& c : cases) {
        auto board = AddBoard(3, 0);
        board->AddStepper(5, c.counter);
        board->AddDcMotor(2, 1);
        Driver();
        EXPECT_EQ(c.call(*driver_), kOk) << c.what;
        auto frames = Bodies(*board);
        ASSERT_FALSE(frames.empty()) << c.what;
        EXPECT_EQ(frames.front(), (Frame{0x00})) << c.what << ": the search's identify frame";
        frames.erase(frames.begin());
        EXPECT_EQ(frames, c.frames) << c.what;
        driver_.reset();
        devices_.clear();
    }
    EXPECT_TRUE(Boxes().empty());
}

// The search takes identifier 1, the status call 2 and 3 for its two requests, and 127 more
// requests follow, which makes the 130 frames counted below: enough to pass 127 once and see the
// wrap.
TEST_F(LinkTest, IdentifiersRunFromTwoToOneTwentySevenAndBackToTwo) {
    auto board = AddBoard(4, 0);
    board->AddStepper(1, 10);
    auto& d = Driver();
    double p = 0;
    ASSERT_EQ(d.GetMotorStatus(1, "Step", "", &p, nullptr, nullptr), kOk);
    for (int i = 0; i < 127; ++i) {
        std::uint8_t request[12] = {0, 0x12, 1};
        std::uint8_t reply[12] = {};
        ASSERT_EQ(d.EnvoiTrameSta(request, reply, 3), 1);
    }
    std::vector<int> ids;
    for (const Frame& f : board->Frames())
        ids.push_back(f[0]);
    ASSERT_EQ(ids.size(), 130u);
    EXPECT_EQ(ids[0], 1); // identify
    for (size_t i = 1; i < ids.size(); ++i) {
        // There are 126 identifiers in the cycle: frame 126 gets 2 + 125 = 127, frame 127 gets 2 +
        // 0 = 2, and the last, frame 129, gets 2 + 128 % 126 = 4.
        const int want = 2 + static_cast<int>((i - 1) % 126);
        ASSERT_EQ(ids[i], want) << "frame " << i;
    }
    EXPECT_EQ(ids.back(), 4); // ..., 126, 127, 2, 3, 4
}

// Queries and commands have different retry limits. A status poll whose replies are all bad makes
// 12 requests of two tries, 24 frames, while a stop gives up after three tries.
TEST_F(LinkTest, FaultyRepliesAreRetriedThenFailWithoutChangingAnything) {
    struct Case {
        const char* what;
        Board::ReplyFault fault;
        int count; // replies that carry it (-1 all)
        bool statusOk, stopOk;
        size_t statusFrames, stopFrames; // frames each call sent
    };
    // With one cut reply the poll needs three frames, the status request twice and the position
    // once, and the stop needs two. Zero acknowledgements leave queries alone, so that poll keeps
    // its usual two frames, while the stop passes on its third try after two of them.
    const Case cases[] = {
        {"unknown codes", Board::ReplyFault::kUnknownCode, -1, false, false, 24, 3},
        {"cut replies", Board::ReplyFault::kCut, -1, false, false, 24, 3},
        {"wrong identifiers", Board::ReplyFault::kWrongId, -1, false, false, 24, 3},
        {"zero acknowledgements fail commands only", Board::ReplyFault::kZeroAck, -1, true, false, 2, 3},
        {"one cut reply is tried again", Board::ReplyFault::kCut, 1, true, true, 3, 2},
        {"two zero acknowledgements, the third try passes", Board::ReplyFault::kZeroAck, 2, true, true, 2, 3},
    };
    for (const Case& c : cases) {
        auto board = AddBoard(3, 0);
        board->AddStepper(0, 4000);
        auto& d = Driver();
        double p = -1;
        ASSERT_EQ(d.GetMotorStatus(0, "Step", "", &p, nullptr, nullptr), kOk) << c.what; // search
        board->ClearFrames();
        board->SetReplyFault(c.fault, c.count);
        double pos = -7;
        std::int32_t status = -7, limit = -7;
        EXPECT_EQ(d.GetMotorStatus(0, "Step", "", &pos, &status, &limit), c.statusOk ? kOk : kFail) << c.what;
        if (!c.statusOk) {
            EXPECT_EQ(pos, -7) << c.what;
            EXPECT_EQ(status, -7) << c.what;
            EXPECT_EQ(limit, -7) << c.what;
        } else {
            EXPECT_EQ(pos, 4000) << c.what;
        }
        EXPECT_EQ(board->Frames().size(), c.statusFrames) << c.what;
        board->ClearFrames();
        // The poll may have used up a limited count, as with the one cut reply, so the fault is
        // set anew for the stop.
        board->SetReplyFault(c.fault, c.count == -1 ? -1 : c.count);
        const std::uint32_t addr = 0;
        EXPECT_EQ(d.StopMotor(&addr, 1), c.stopOk ? kOk : kFail) << c.what;
        const auto frames = board->Frames();
        EXPECT_EQ(frames.size(), c.stopFrames) << c.what;
        for (const Frame& f : frames)
            EXPECT_EQ(f[0], frames.front()[0]) << c.what << ": one identifier per command";
        EXPECT_EQ(board->Counter(0), 4000u) << c.what;
        driver_.reset();
        devices_.clear();
    }
}

// A board that died after the search: a status poll still makes its 12 requests of two tries
// each, a second apiece, but the calling thread (the user interface's) keeps serving its
// messages meanwhile. A driver call from such a message, while the poll's exchange runs, fails
// at once and sends nothing (its frames would mix with the poll's).
TEST_F(LinkTest, ADeadBoardKeepsTheCallingThreadServingItsMessages) {
    auto board = AddBoard(3, 0);
    board->AddStepper(0, 4000);
    auto& d = Driver();
    // The search has to be over while the board still answers; otherwise the poll below would fail
    // for want of a board instead of timing out on one.
    ASSERT_EQ(d.GetMotorStatus(0, "Step", "", nullptr, nullptr, nullptr), kOk);
    ExpectNestedCallRefused(
        [&] {
            double pos = -7;
            EXPECT_EQ(d.GetMotorStatus(0, "Step", "", &pos, nullptr, nullptr), kFail);
            EXPECT_EQ(pos, -7);
        },
        [&] { return d.GetMotorStatus(0, "Step", "", nullptr, nullptr, nullptr); });
    EXPECT_EQ(devices_.back()->Received().size(), 24u * 3u); // 12 requests, two tries, three bytes each
}

TEST_F(LinkTest, NoValidStatusReplyNeverResetsTheCounter) {
    // A stepper at rest on switch 1: a failed status read must not send the counter reset
    // that a zeroed reply buffer would ask for.
    auto board = AddBoard(3, 0);
    board->AddStepper(6, 900);
    auto& d = Driver();
    ASSERT_EQ(d.GetMotorStatus(6, "Step", "", nullptr, nullptr, nullptr), kOk);
    board->SetReplyFault(Board::ReplyFault::kUnknownCode);
    double pos = 123;
    EXPECT_EQ(d.GetMotorStatus(6, "Step", "", &pos, nullptr, nullptr), kFail);
    EXPECT_EQ(pos, 123);
    // Byte 0 of a frame is the identifier, so the code is byte 1; 0x92 is the counter reset, which
    // would lose the 900.
    for (const Frame& f : board->Frames())
        EXPECT_NE(f[1], 0x92);
    EXPECT_EQ(board->Counter(6), 900u);
}

TEST_F(LinkTest, TwoBoardsAreOrderedByNumberAndAddressedByHundreds) {
    auto second = AddBoard(2, 2); // the lower port reports the second board
    auto first = AddBoard(5, 1);
    for (auto& b : {first, second}) {
        b->AddStepper(3, 100);
        b->AddStepper(4, 100);
        b->AddStepper(5, 100);
        b->AddStepper(7, 100);
    }
    auto& d = Driver();
    ASSERT_EQ(d.GetMotorStatus(5, "Step", "", nullptr, nullptr, nullptr), kOk);
    ASSERT_NE(d.Port(0), nullptr);
    ASSERT_NE(d.Port(1), nullptr);
    // Index 0 goes to the board that reports 1, although the search meets COM2 before COM5.
    EXPECT_EQ(d.Port(0)->Name(), "COM5");
    EXPECT_EQ(d.Port(1)->Name(), "COM2");
    first->ClearFrames();
    second->ClearFrames();

    const double target = 150;
    // 105 is motor 5 on the second board: the hundreds select the board and the rest is the motor
    // number in the frame. From 100 to 150 is 50 steps, sent after stop, status and position,
    // hence four frames.
    ASSERT_EQ(d.MoveToStepPosition(105, 0, 100, 0, 0, &target, "Step"), kOk);
    EXPECT_EQ(Bodies(*second).size(), 4u);
    EXPECT_EQ(Bodies(*second).back(), (Frame{0x90, 5, 1, 50, 0, 0, 0, 100, 0, 0, 0}));
    EXPECT_TRUE(first->Frames().empty());

    second->ClearFrames();
    // 3 and 7 go to the first board and 104 to the second as motor 4, so one list is split between
    // the boards and keeps its order on each.
    const std::uint32_t list[] = {3, 104, 7};
    ASSERT_EQ(d.StopMotor(list, 3), kOk);
    auto a = Bodies(*first), b = Bodies(*second);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0][1], 3);
    EXPECT_EQ(a[1][1], 7);
    EXPECT_EQ(b[0][1], 4);
    // The search frames: identify on both, then the board-number requests.
    EXPECT_EQ(d.ActiveBoard(), 0);
}

TEST_F(LinkTest, OneBoardLeavesTheHundredsUnreachable) {
    auto board = AddBoard(10, 0);
    board->AddStepper(5, 10);
    auto& d = Driver();
    ASSERT_EQ(d.GetMotorStatus(5, "Step", "", nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(d.Port(0)->Name(), "COM10");
    EXPECT_EQ(d.Port(1), nullptr);
    board->ClearFrames();
    const double target = 50;
    const std::uint32_t list[] = {105};
    // 105 and 131 name a second board that the search did not find. 31 would be on the board that
    // is there, yet it is refused as well, and none of the four calls sends a frame.
    EXPECT_EQ(d.MoveToStepPosition(105, 0, 0, 0, 0, &target, "Step"), kFail);
    EXPECT_EQ(d.StopMotor(list, 1), kFail);
    EXPECT_EQ(d.SetMotorPosition(131, 0.0f), kFail);
    EXPECT_EQ(d.SetMotorPosition(31, 0.0f), kFail);
    EXPECT_TRUE(board->Frames().empty());
}

TEST_F(LinkTest, NoBoardGivesOneMessageAndNoSecondSearch) {
    auto silent = std::make_shared<sim::FunctionInstrument>([](std::string_view) { return std::string(); });
    auto& device = AddDevice(1, silent);
    auto wrong = std::make_shared<sim::FunctionInstrument>(
        [](std::string_view) { return std::string("\x01\x05\x00\x00", 4); }); // not an identify reply
    AddDevice(7, wrong);
    auto& d = Driver();
    EXPECT_EQ(d.GetMotorStatus(0, "Step", "", nullptr, nullptr, nullptr), kFail);
    // The failed search is remembered as -1, so the move and the reset below fail without another
    // one: COM1 still holds only the two bytes of the first identify frame, and the box is not
    // shown again.
    EXPECT_EQ(d.LinkState(), -1);
    EXPECT_EQ(device.Received(), std::string("\x01\x00", 2));
    const double target = 5;
    EXPECT_EQ(d.MoveToStepPosition(0, 0, 0, 0, 0, &target, "Step"), kFail);
    EXPECT_EQ(d.SetMotorPosition(0, 0.0f), kFail);
    EXPECT_EQ(device.Received().size(), 2u) << "searched again";
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Could not find K7420 device");
    EXPECT_EQ(boxes[0].caption, "K7420 Error");
    EXPECT_EQ(boxes[0].type, ui::MB_OK | ui::MB_ICONERROR);
}

// The search step by step, as its trace tells it (a driver whose owner keeps the trace).
class TracedDriver : public CK7420MotorDriver {
public:
    std::vector<std::string> lines;

protected:
    // Reached by the search only because that runs on the first motor call; during the base
    // constructor a virtual call would not come here.
    void WriteTrace(const std::string& text) override { lines.push_back(text); }
};

// Ports are tried in rising order: COM1 is silent, COM3 answers wrongly, COM4 and COM6 are boards,
// and with two found the search ends, so COM8 gets no frame.
TEST_F(LinkTest, TheSearchTriesEachPortOnceAndStopsAtTheSecondBoard) {
    auto silent = std::make_shared<sim::FunctionInstrument>([](std::string_view) { return std::string(); });
    auto& quiet = AddDevice(1, silent);
    auto wrong = std::make_shared<sim::FunctionInstrument>(
        [](std::string_view) { return std::string("\x01\x05\x00\x00", 4); }); // not an identify reply
    auto& invalid = AddDevice(3, wrong);
    auto second = AddBoard(4, 2);
    auto first = AddBoard(6, 1);
    auto third = AddBoard(8, 1);
    TracedDriver d;
    first->AddStepper(5, 10);
    ASSERT_EQ(d.GetMotorStatus(5, "Step", "", nullptr, nullptr, nullptr), kOk);
    const std::vector<std::string> tried = {
        "Trying to connect to COM", "pComPort[m_ActiveK7420Board]->Initialize()",
        "pComPort[m_ActiveK7420Board]->WriteTrame", "pComPort[m_ActiveK7420Board]->ReadTrame"};
    // One opening line and five for each of the four ports make 21, the last of the five telling
    // how the port turned out. Later calls may add to the trace, so only its beginning is
    // compared.
    std::vector<std::string> expected = {"InitComPort"};
    for (const char* port : {"1", "3", "4", "6"}) {
        expected.push_back(tried[0] + port);
        expected.insert(expected.end(), tried.begin() + 1, tried.end());
        expected.push_back(std::string(port) == "1" ? "pComPort[m_ActiveK7420Board]->Terminate (No response)"
                           : std::string(port) == "3"
                               ? "pComPort[m_ActiveK7420Board]->Terminate (Invalid Response)"
                               : "K7420 found");
    }
    ASSERT_GE(d.lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(d.lines.begin(),
                                       d.lines.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    // One identify frame (identifier 1) on each port tried, none on the port after the second board.
    EXPECT_EQ(quiet.Received(), std::string("\x01\x00", 2));
    EXPECT_EQ(invalid.Received(), std::string("\x01\x00", 2));
    ASSERT_FALSE(first->Frames().empty());
    ASSERT_FALSE(second->Frames().empty());
    EXPECT_EQ(first->Frames()[0], (Frame{1, 0x00}));
    EXPECT_EQ(second->Frames()[0], (Frame{1, 0x00}));
    EXPECT_TRUE(third->Frames().empty());
    EXPECT_EQ(d.Port(0)->Name(), "COM6");
    EXPECT_EQ(d.Port(1)->Name(), "COM4");
    EXPECT_EQ(d.LinkState(), 1);
}

TEST_F(LinkTest, TheSearchSkipsPortsHeldElsewhere) {
    auto held = AddBoard(2, 0);
    io::SerialPort other;
    // The port is taken before the first motor call starts the search, and `other` holds it until
    // the test ends.
    other.Open(io::SerialDevicePath(2));
    auto board = AddBoard(6, 0);
    board->AddStepper(1, 1);
    auto& d = Driver();
    ASSERT_EQ(d.GetMotorStatus(1, "Step", "", nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(d.Port(0)->Name(), "COM6");
    EXPECT_TRUE(held->Frames().empty());
}

TEST_F(LinkTest, RestoredPositionsSurviveABoardRestart) {
    auto board = AddBoard(3, 0);
    board->AddStepper(5, 1000);
    auto& d = Driver();
    board->Restart();
    double pos = 0;
    ASSERT_EQ(d.GetMotorStatus(5, "Step", "", &pos, nullptr, nullptr), kOk);
    EXPECT_EQ(pos, 8388607);
    // The controller restores the last known position.
    ASSERT_EQ(d.SetMotorPosition(5, 1000.0f), kOk);
    // The board's counter is not written: the driver reports 1000 through a software offset of its
    // own, as the raw counter of 8388607 + 200 after the move confirms.
    ASSERT_EQ(d.GetMotorStatus(5, "Step", "", &pos, nullptr, nullptr), kOk);
    EXPECT_EQ(pos, 1000);
    board->ClearFrames();
    const double target = 1200;
    ASSERT_EQ(d.MoveToStepPosition(5, 0, 100, 0, 0, &target, "Step"), kOk);
    // The steps come from the offset position, 1200 - 1000 = 200, not from the raw counter.
    EXPECT_EQ(Bodies(*board).back(), (Frame{0x90, 5, 1, 200, 0, 0, 0, 100, 0, 0, 0}));
    clock_.Advance(3000);
    ASSERT_EQ(d.GetMotorStatus(5, "Step", "", &pos, nullptr, nullptr), kOk);
    EXPECT_EQ(pos, 1200);
    EXPECT_EQ(board->Counter(5), 8388607u + 200u);
    // Switch 1 is the zero again: the offset goes with the counter reset.
    board->PutOnSwitch(5, 1);
    ASSERT_EQ(d.GetMotorStatus(5, "Step", "", &pos, nullptr, nullptr), kOk);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(d.SoftwareOffset(5), 0);
}

TEST_F(LinkTest, CounterResetIsBounded) {
    auto board = AddBoard(3, 0);
    board->AddStepper(0, 1000);
    auto& d = Driver();
    ASSERT_EQ(d.GetMotorStatus(0, "Step", "", nullptr, nullptr, nullptr), kOk);
    board->SetReplyFault(Board::ReplyFault::kZeroAck); // motor 0 echoes 0: only acknowledgements fail
    EXPECT_EQ(d.SetMotorPosition(0, 0.0f), kFail);
    EXPECT_EQ(board->Counter(0), 1000u);
    size_t resets = 0;
    for (const Frame& f : board->Frames())
        resets += f[1] == 0x92;
    // Each round sends one reset in up to three tries, all of them refused here, so the total is
    // the rounds times three. Without a bound on the rounds the call would not return, since the
    // counter stays at 1000.
    EXPECT_EQ(resets, static_cast<size_t>(k7420::kResetRounds) * 3);
}

TEST_F(LinkTest, MovesRunInSimulatedTime) {
    auto board = AddBoard(3, 0);
    board->AddStepper(5, 1000);
    auto& d = Driver();
    // From 1000 to 3000 is 2000 steps at speed 1000. Status 1 means moving and 0 at rest, so the
    // first poll must see 1, and the one after 2500 ms of simulated time 0 with the target
    // reached.
    const double target = 3000;
    ASSERT_EQ(d.MoveToStepPosition(5, 0, 1000, 0, 0, &target, "Step"), kOk);
    std::int32_t status = -1;
    ASSERT_EQ(d.GetMotorStatus(5, "Step", "", nullptr, &status, nullptr), kOk);
    EXPECT_EQ(status, 1);
    clock_.Advance(2500);
    double pos = 0;
    ASSERT_EQ(d.GetMotorStatus(5, "Step", "", &pos, &status, nullptr), kOk);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pos, 3000);
}

} // namespace
} // namespace qor::test
