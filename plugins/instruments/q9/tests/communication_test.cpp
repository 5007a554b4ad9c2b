// The communication object against the Q9 board simulator, the USB motor board and the
// recording digital output library: frames and USB blocks byte for byte, identifiers, boards,
// the digital output library and the faults.
#include "q9_fixture.h"
#include <cstring>
#include <new>
#include <stdexcept>

#include "qor/io/usb.h"

namespace qor::test {
namespace {

using q9::CCommunicationQ9;

// The tests call CCommunicationQ9 directly and compare what the simulated hardware recorded. In
// these calls the first argument picks the route: 5 reaches the serial board, 4 the USB board and
// 1 the digital output library. The next two are the address and the motor type, so (5, 4, 10) is
// stepper 4 on the serial board. Time comes from the fixture's manual clock, which a test must
// advance before a simulated move can finish.
class CommunicationTest : public Q9Test {
public:
    CommunicationTest() { K(); } // the kernel, so that the program folder is the tree's
};

// No board is added, so the module's check finds nothing to answer it and must return a negative
// result. RTLD_NOW resolves the symbols at load time, so an unresolved one already fails at the
// null test and not later during the check.
TEST_F(CommunicationTest, WithoutControllerTheModuleIsRefused) {
    void* module = ::dlopen(tree_.Path("PlugIns/Hardware/QorQ9.so").c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr);
    auto* check = reinterpret_cast<HResult (*)(IHostKernel*)>(::dlsym(module, "QorCheck"));
    ASSERT_NE(check, nullptr);
    EXPECT_LT(check(&K()), 0);
    ::dlclose(module);
}

// One board and one communication object serve the whole table, so the cases depend on their
// order. The port goes from 0x0F to 0x0A and back, and stepper 4 must still stand at 277 when it
// is told to go to 77.
TEST_F(CommunicationTest, FramesPerElectronicsAndMotorType) {
    struct Case {
        const char* what;
        std::function<HResult(CCommunicationQ9&)> op;
        std::vector<Frame> frames; // bodies (code onward)
        HResult result = kOk;
    };
    // Multi-byte numbers travel low byte first. Speed 350 is 0x015E and appears as 0x5E, 0x01; the
    // target -120000 is sent as its magnitude 0x0001D4C0, giving 0xC0, 0xD4, 0x01, 0x00. The port
    // cases keep the bits outside the mask: 0x0F without 0x05 is 0x0A, and 0x0A with 0x05 is 0x0F
    // again.
    const Case cases[] = {
        {"lamp 150 sends 100",
         [](CCommunicationQ9& c) { return c.MoveMotor(5, 9, 13, 150, 1, 1); },
         {{0x8A, 100}}},
        {"lamp -5 sends 0", [](CCommunicationQ9& c) { return c.MoveMotor(5, 9, 13, -5, 1, 1); }, {{0x8A, 0}}},
        {"port mask 5 cleared on 0x0F writes 0x0A",
         [](CCommunicationQ9& c) { return c.MoveMotor(5, 0x05, 12, 0, 0, 0); },
         {{0x08}, {0x88, 0x0A}}},
        {"port mask 5 set on 0x0A writes 0x0F",
         [](CCommunicationQ9& c) { return c.MoveMotor(5, 0x05, 12, 1, 0, 0); },
         {{0x08}, {0x88, 0x0F}}},
        {"relay", [](CCommunicationQ9& c) { return c.MoveMotor(5, 2, 15, 1, 1, 0); }, {{0x86, 2, 1}}},
        {"DC motor", [](CCommunicationQ9& c) { return c.MoveMotor(5, 6, 11, 1, 1, 0); }, {{0x84, 6, 1}}},
        {"stepper to its current position: stop and the status frames, no move",
         [](CCommunicationQ9& c) { return c.MoveMotor(5, 4, 10, 277, 350, 0); },
         {{0x90, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0x10, 4}, {0x12, 4}, {0x10, 4}, {0x12, 4}}},
        {"stepper down by 200 at speed 350, acceleration 3",
         [](CCommunicationQ9& c) { return c.MoveMotor(5, 4, 10, 77, 350, 3); },
         {{0x90, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0},
          {0x10, 4},
          {0x12, 4},
          {0x10, 4},
          {0x12, 4},
          {0x90, 4, 0, 200, 0, 0, 0, 0x5E, 0x01, 3, 0}}},
        {"spectrograph to -120000 at 12000",
         [](CCommunicationQ9& c) { return c.MoveMotor(5, 1, 0, -120000, 12000, 0); },
         {{0x14, 1}, {0x16, 1}, {0x94, 1, 0, 0xC0, 0xD4, 0x01, 0x00, 0xE0, 0x2E, 0, 0}}},
        {"spectrograph speed and acceleration past the frame's 16 bits are kept to its edge",
         [](CCommunicationQ9& c) { return c.MoveMotor(5, 1, 0, -100000, 70000, 70000); },
         {{0x14, 1}, {0x16, 1}, {0x94, 1, 0, 0xA0, 0x86, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}},
        {"relay byte 30 is kept, nothing sent",
         [](CCommunicationQ9& c) { return c.InitMotor(5, 1, 15, 30, 0); },
         {}},
        {"diode status carries the relay byte",
         [](CCommunicationQ9& c) {
             // The frame list alone cannot show what was read, so this case folds the values into
             // its result. 1234 is the value placed in the board's relayValue[1] before the loop,
             // and 10 is the byte that InitMotor just stored; storing it sends no frame, so only
             // the status request is expected.
             int p = 0, sw = 0;
             c.InitMotor(5, 1, 15, 10, 0);
             const HResult r = c.GetMotorPosition(5, 1, 15, &p, nullptr, 0, &sw);
             return r == kOk && p == 1234 && sw == 10 ? kOk : kFail;
         },
         {{0x0E, 1, 10}}},
        {"reach approx",
         [](CCommunicationQ9& c) { return c.InitCommand("reachapprox", 5, 1, 0, 200, 12000, 7); },
         {{0x96, 1, 1, 1, 0xE0, 0x2E, 7, 0}}},
        {"reach approx speed and parameter past 16 bits are kept to the frame's edge",
         [](CCommunicationQ9& c) { return c.InitCommand("reachapprox", 5, 1, 0, 200, 70000, 70000); },
         {{0x96, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF}}},
        {"a negative speed is sent as 0",
         [](CCommunicationQ9& c) { return c.InitCommand("reachapprox", 5, 1, 0, 200, -5, 7); },
         {{0x96, 1, 1, 1, 0, 0, 7, 0}}},
        {"reach fine",
         [](CCommunicationQ9& c) { return c.InitCommand("ReachFine", 5, 1, 0, 2000, 12000, 7); },
         {{0x96, 1, 2, 1, 0xD0, 0x07, 0, 0}}},
        {"init commands act on mode 0 only",
         [](CCommunicationQ9& c) { return c.InitCommand("ReachFine", 5, 1, 1, 2, 3, 4); },
         {}},
        {"stepper reference run to its switch",
         [](CCommunicationQ9& c) { return c.InitMotor(5, 3, 10, 1, 2); },
         {{0x90, 3, 1, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}}},
        {"address 103 with one board",
         [](CCommunicationQ9& c) { return c.MoveMotor(5, 103, 11, 1, 1, 0); },
         {},
         kFail},
    };
    // The starting state has to be in place before the first case: port 0x0F for the mask cases
    // and 1234 for the diode reading.
    auto board = AddBoard();
    board->port = 0x0F;
    board->relayValue[1] = 1234;
    CCommunicationQ9 c;
    int p = 0;
    // Done ahead of the loop so that the frames of the board search do not show up in the first
    // case.
    ASSERT_EQ(c.GetMotorPosition(5, 5, 10, &p, nullptr, 0, nullptr), kOk); // the search
    for (const Case& k : cases) {
        // Each case is compared with the complete list of frames, so anything left from the
        // previous one would fail it.
        board->ClearFrames();
        EXPECT_EQ(k.op(c), k.result) << k.what;
        EXPECT_EQ(Bodies(board->Frames()), k.frames) << k.what;
    }
    // State after the whole table: the second mask case restored the port, and the last lamp
    // command was -5, sent as 0.
    EXPECT_EQ(board->port, 0x0F);
    EXPECT_EQ(board->lamp, 0);
    // Gives the simulated stepper time to complete its move: 277 less 200 leaves 77 on the
    // counter.
    clock_.Advance(5000);
    EXPECT_EQ(board->Motors().Counter(4), 77u);
    // The streamed Boxes().front() is evaluated only when the check fails, that is when a box
    // exists, so an empty list is not accessed.
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

// Reads one motor after another from a board whose state is set up front. Type 14 answers in
// thousandths of a degree, so 25.5 degrees is expected as 25500. Lamp level 140 comes back as 100.
TEST_F(CommunicationTest, ReadsPerMotorType) {
    auto board = AddBoard();
    // The switch state, lamp and spectrograph position must be set before the first read, because
    // the expected values below derive from them.
    board->Motors().PutOnSwitch(3, 1); // hole at rest on its switch: the counter is reset
    board->lamp = 140;
    board->PutSpectro(1, 280000); // on the fine switch, outside the black area
    CCommunicationQ9 c;
    struct Case {
        int address, type;
        int position, status, switches;
    };
    // In the last column -1 is also the value sw starts with, and it is what the types without
    // switches are expected to leave there. The spectrograph placed at physical 280000 reads as
    // 80000.
    const Case cases[] = {
        {1, 14, 25500, 0, -1},                      // 25 + 4 x 0.125 degrees
        {2, 14, 30000, 0, -1}, {9, 13, 100, 0, -1}, // percent capped at 100
        {6, 11, 0, 0, -1},                          // DC motor at 0
        {3, 10, 0, 0, 1},                           // stepper on its switch
        {1, 0, 80000, 0, 3},                        // spectrograph: both switches
    };
    for (const Case& k : cases) {
        int p = -1, s = -1, sw = -1;
        ASSERT_EQ(c.GetMotorPosition(5, k.address, k.type, &p, &s, 0, &sw), kOk) << k.type;
        EXPECT_EQ(p, k.position) << k.type;
        EXPECT_EQ(s, k.status) << k.type;
        EXPECT_EQ(sw, k.switches) << k.type;
    }
    // The six reads together may produce just one 0x92 frame, so a second one from another motor
    // type would be caught here.
    EXPECT_EQ(board->Frames(0x92).size(), 1u);
}

// Frame identifiers wrap from 255 to 2, so 0 and 1 do not appear after the wrap.
TEST_F(CommunicationTest, IdentifiersRunToTwoHundredFiftyFiveThenTwo) {
    auto board = AddBoard();
    CCommunicationQ9 c;
    // This first command gets the board search out of the way, so the identifier set next is not
    // used up by it.
    ASSERT_EQ(c.MoveMotor(5, 6, 11, 1, 1, 0), kOk);
    // Sets the identifier the next frame will carry: the first of the three lamp commands is
    // recorded with 254, and the third is the one past the wrap.
    c.Link().SetFrameId(0, 254);
    board->ClearFrames();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(c.MoveMotor(5, 9, 13, 10, 1, 1), kOk);
    std::vector<int> ids;
    // The identifier is the first byte of a raw frame. The other tests compare bodies, which start
    // at the code after it.
    for (const Frame& f : board->Frames())
        ids.push_back(f[0]);
    EXPECT_EQ(ids, (std::vector<int>{254, 255, 2}));
}

// Address 106 means motor 6 on the second board: the hundreds choose the board and are removed
// before sending, so the frame carries 6. The first board must not see the command at all.
TEST_F(CommunicationTest, SecondBoardTakesTheHundreds) {
    auto first = AddBoard(0, kPort);
    auto second = AddBoard(2, kPort2);
    CCommunicationQ9 c;
    ASSERT_EQ(c.MoveMotor(5, 106, 11, 1, 1, 0), kOk);
    EXPECT_EQ(Bodies(second->Frames(0x84)), (std::vector<Frame>{{0x84, 6, 1}}));
    EXPECT_TRUE(first->Frames(0x84).empty());
}

// Each fault gets a new board and a new communication object. The board first answers one read
// normally, so the later failures come from the fault and not from a search that found nothing.
TEST_F(CommunicationTest, FaultyBoardsFailWithinBoundsAndKeepPositions) {
    struct Case {
        const char* what;
        sim::Fault fault;
        bool everyOperation;
    };
    for (const Case& k :
         {Case{"silent", sim::Fault::kSilent, true}, Case{"garbage", sim::Fault::kGarbage, false},
          Case{"late", sim::Fault::kLate, false}, Case{"drop", sim::Fault::kDrop, false}}) {
        AddBoard();
        auto c = std::make_unique<CCommunicationQ9>();
        int p = -7;
        ASSERT_EQ(c->GetMotorPosition(5, 1, 0, &p, nullptr, 0, nullptr), kOk) << k.what;
        // Set only after the good read, on the port that AddBoard created last.
        ptys_.back()->SetFault(k.fault, 5000);
        const std::uint64_t before = clock_.Milliseconds();
        // The successful read overwrote p, so it gets its marker value back. A failed read must
        // leave both outputs alone, which the -7 checks after the calls verify.
        p = -7;
        int s = -7;
        EXPECT_EQ(c->GetMotorPosition(5, 1, 0, &p, &s, 0, nullptr), kFail) << k.what;
        EXPECT_EQ(c->MoveMotor(5, 9, 13, 50, 1, 1), kFail) << k.what << ": an unanswered command fails";
        // Only the silent board is put through the remaining operations; for the other faults the
        // position read and the lamp command are enough.
        if (k.everyOperation) {
            EXPECT_EQ(c->GetMotorPosition(5, 5, 10, &p, &s, 0, nullptr), kFail) << k.what;
            EXPECT_EQ(c->GetMotorPosition(5, 1, 14, &p, &s, 0, nullptr), kFail) << k.what;
            EXPECT_EQ(c->GetMotorPosition(5, 1, 15, &p, &s, 0, nullptr), kFail) << k.what;
            EXPECT_EQ(c->InitCommand("ResetCounter", 5, 1, 0, 0, 0, 0), kFail) << k.what;
            EXPECT_EQ(c->InitMotor(5, 1, 0, 200, 12000), kFail) << k.what;
        }
        EXPECT_EQ(p, -7) << k.what;
        EXPECT_EQ(s, -7) << k.what;
        // Bounded: a few exchanges, each with the port's time-outs.
        EXPECT_LT(clock_.Milliseconds() - before, 60000u) << k.what;
        // One report for the failed reads, not one per read.
        EXPECT_EQ(Boxes(),
                  (std::vector<std::string>{"Q9 Error: Spectro 1 does not answer its status request"}))
            << k.what;
        // The log is shared between rounds: without clearing it, the next fault would find this
        // round's message as well and miss its expected single entry. The communication object is
        // released before the simulated port and board that it talks to.
        ui::PromptService::clearLog();
        c.reset();
        ptys_.clear();
        board_.reset();
    }
}

// Starts with the spectrograph at physical 250000 and follows the whole reference run. Success
// means that the counter reads 0 at physical position 280000.
TEST_F(CommunicationTest, SpectrographReferenceRunOnTheBoard) {
    auto board = AddBoard();
    board->PutSpectro(1, 250000); // approach switch on: first into the black area
    CCommunicationQ9 c;
    ASSERT_EQ(c.InitMotor(5, 1, 0, 2000, 12000), kOk);
    EXPECT_EQ(board->SpectroCounter(1), 0);
    EXPECT_EQ(board->SpectroPhysical(1), 280000);
    const auto refs = Bodies(board->Frames(0x96));
    // Stops the test before refs is indexed if there are fewer than three frames.
    ASSERT_GE(refs.size(), 3u);
    // The third byte numbers the stage: 1 for the approach, 2 for the fine search, 3 for the last.
    // The approach runs at 12000 (0xE0, 0x2E), the other two at 2000 (0xD0, 0x07). The last stage
    // is taken with back() because the number of frames before it is not fixed.
    EXPECT_EQ(refs[0], (Frame{0x96, 1, 1, 1, 0xE0, 0x2E, 0, 0}));
    EXPECT_EQ(refs[1], (Frame{0x96, 1, 2, 1, 0xD0, 0x07, 0, 0}));
    EXPECT_EQ(refs.back(), (Frame{0x96, 1, 3, 1, 0xD0, 0x07, 0, 0}));
    EXPECT_GE(board->Frames(0x94).size(), 5u); // the black-area moves
    EXPECT_TRUE(Boxes().empty());
}

// Checks the ten-byte request blocks and their data for a first move, then how answers of
// different lengths are read.
TEST_F(CommunicationTest, UsbBoardBlocksByteForByte) {
    sim::UsbBus bus;
    sim::q9::Q9UsbBoard usb(bus, 3);
    AddCbw32();
    CCommunicationQ9 c;
    // Cleared after the object exists and before the move, so the list holds only what MoveMotor
    // itself transfers.
    bus.driver().ClearTransfers();
    ASSERT_EQ(c.MoveMotor(4, 0, 0, 5000, 300, 0), kOk);
    const auto t = bus.driver().Transfers();
    // Copies the first ten bytes of the request structure into a Frame so that blocks can be
    // compared as plain byte lists.
    auto block = [](const io::usb::SimTransfer& x) {
        Frame b(10);
        std::memcpy(b.data(), &x.block, 10);
        return b;
    };
    // The checks below index up to t[4], so a different count has to end the test here.
    ASSERT_EQ(t.size(), 5u);
    // Selection of product 256: speeds and the set-up, then the speed and the move.
    EXPECT_EQ(block(t[0]), (Frame{0, 2, 0, 0, 0xB3, 0, 1, 0, 9, 0}));
    EXPECT_EQ(block(t[1]), (Frame{0, 2, 0, 0, 0xB3, 0, 0, 0, 9, 0}));
    EXPECT_EQ(block(t[2]), (Frame{0, 2, 0, 0, 0xB3, 0, 1, 0, 13, 0}));
    EXPECT_EQ(t[2].data, (Frame{0, 0, 0, 0}));
    EXPECT_EQ(block(t[3]), (Frame{0, 2, 0, 0, 0xB3, 0, 1, 0, 9, 0}));
    // Speed 300 is 0x012C, low byte first in four bytes. In the same way the target 5000, or
    // 0x1388, becomes 0x88, 0x13, 0x00, 0x00 in the last transfer.
    EXPECT_EQ(t[3].data, (Frame{0x2C, 0x01, 0, 0}));
    EXPECT_EQ(block(t[4]), (Frame{0x00, 0x02, 0x00, 0x00, 0xB3, 0x00, 0x00, 0x00, 0x0A, 0x00}));
    EXPECT_EQ(t[4].data, (Frame{0x88, 0x13, 0x00, 0x00}));
    // A USB move also loads the digital output library, so its two set-up calls are expected even
    // though no output bit is written.
    EXPECT_EQ(Cbw32Record(), "cbDeclareRevision 5.54\ncbErrHandling 3 0\n");

    // IN answers of 1, 2 and 4 bytes are read; 3 bytes is a failure.
    clock_.Advance(100000);
    struct Case {
        std::size_t bytes;
        HResult result;
    };
    for (const Case k : {Case{1, kOk}, Case{2, kOk}, Case{4, kOk}, Case{3, kFail}}) {
        // Sets the answer length for the three requests 1, 5 and 7 together, so that one position
        // read sees the same length throughout.
        usb.inBytes = {{1, k.bytes}, {5, k.bytes}, {7, k.bytes}};
        int p = -1, s = -1;
        EXPECT_EQ(c.GetMotorPosition(4, 0, 0, &p, &s, 5000, nullptr), k.result) << k.bytes;
        if (k.result == kOk) {
            EXPECT_EQ(s, 0) << k.bytes;
            // A one-byte answer carries only the low byte of the counter: 5000 is 0x1388, so 0x88
            // remains. Two and four bytes hold the full number.
            EXPECT_EQ(p, k.bytes == 1 ? 0x88 : 5000) << k.bytes;
        }
    }
}

// The board found by the first object is reused by the second, and every simulated USB fault must
// make a position read fail without touching its output.
TEST_F(CommunicationTest, UsbFaultsFailAndOneScanServesAllObjects) {
    sim::UsbBus bus;
    sim::q9::Q9UsbBoard usb(bus, 0);
    AddCbw32();
    CCommunicationQ9 a, b;
    int p = 0;
    ASSERT_EQ(a.GetMotorPosition(4, 0, 0, &p, nullptr, 7, nullptr), kOk);
    EXPECT_EQ(p, 7); // the counter takes the stored position
    // Counted after the first object has found the board, so the difference below covers only the
    // work of the second one.
    const size_t calls = bus.driver().CallCount();
    ASSERT_EQ(b.StopMotor(4, 0, 0), kOk);
    // The second object did not scan the 32 device names again.
    EXPECT_LT(bus.driver().CallCount() - calls, 10u);
    for (auto fault : {io::usb::SimBoard::Fault::kStall, io::usb::SimBoard::Fault::kShort,
                       io::usb::SimBoard::Fault::kLate, io::usb::SimBoard::Fault::kUnplug}) {
        // The late answer takes 10000 ms against a time-out of 5000 ms, so it misses its deadline.
        // The short answer has 3 bytes, a length that the reader rejects. All settings are renewed
        // on each pass, so no fault depends on what the one before it left behind.
        usb.board->fault = fault;
        usb.board->faultAfter = 0;
        usb.board->lateMs = 10000;
        usb.board->timeoutMs = 5000;
        usb.board->shortBytes = 3;
        usb.inBytes = {{1, 4}, {5, 4}, {7, 4}};
        int q = -9;
        EXPECT_EQ(a.GetMotorPosition(4, 0, 0, &q, nullptr, 0, nullptr), kFail) << static_cast<int>(fault);
        EXPECT_EQ(q, -9);
    }
}

// The two scopes are independent set-ups: first a USB board without a usable library, then a
// complete library without a board.
TEST_F(CommunicationTest, DigitalOutputsAndTheLibrary) {
    {
        sim::UsbBus bus;
        sim::q9::Q9UsbBoard usb(bus, 0);
        CCommunicationQ9 c;
        // No library: the message and E_FAIL; no bit is written before the library is loaded.
        EXPECT_EQ(c.MoveMotor(1, 3, 1, 1, 0, 0), kFail);
        // The USB route needs the library too, so this fails although a board is present. Two
        // failed moves produce a single message.
        EXPECT_EQ(c.MoveMotor(4, 0, 0, 10, 1, 0), kFail);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{": Could not init cbw32.dll"}));
        EXPECT_TRUE(bus.driver().Transfers().empty());
        ui::PromptService::clearLog();
        // Now the library file exists but lacks functions, which gives a different message from a
        // missing file.
        AddCbw32(QOR_SIM_CBW32_PARTIAL);
        EXPECT_EQ(c.MoveMotor(4, 0, 0, 10, 1, 0), kFail);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{": Could not load cbw32.dll functions"}));
        ui::PromptService::clearLog();
    }
    {
        sim::UsbBus bus; // no board
        AddCbw32();
        // The scan result is shared by all communication objects, so a board found earlier would
        // otherwise still count as present.
        q9::ResetUsbBoards();
        CCommunicationQ9 c;
        EXPECT_EQ(c.MoveMotor(4, 0, 0, 10, 1, 0), kFail);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"Dravik Error: Could not find Dravik board"}));
        // Digital outputs work without a USB board. Writing 1 to output 3 is remembered as
        // DigitalValue(3) and recorded by the library as the final cbDBitOut call.
        EXPECT_EQ(c.MoveMotor(1, 3, 1, 1, 0, 0), kOk);
        EXPECT_EQ(c.DigitalValue(3), 1);
        EXPECT_EQ(Cbw32Record(), "cbDeclareRevision 5.54\ncbErrHandling 3 0\ncbDBitOut 0 1 3 1\n");
    }
}

// A communication object whose every operation throws, as an allocation failure would.
class ThrowingCommunication : public CCommunicationQ9 {
public:
    HResult GetMotorPosition(int, int, int, int*, int*, int, int*, Word) override { throw std::bad_alloc(); }
    HResult StopMotor(int, int, int) override { throw std::bad_alloc(); }
    HResult MoveMotor(int, int, int, int, int, int) override { throw std::bad_alloc(); }
    // Throws a different type from the others, so a caller that caught only std::bad_alloc would
    // let this one escape.
    HResult InitMotor(int, int, int, int, int) override { throw std::runtime_error("board"); }
};

// Runs without the fixture, so it prepares the prompt service itself: headless, with an empty log
// and a responder that answers each box with OK. An exception from the communication object must
// come out of each controller call as kFail plus one logged box naming the call.
TEST(ThrowingSlots, AnswerAnHResultAndShowTheSlot) {
    ui::PromptService::setHeadless(true);
    ui::PromptService::clearLog();
    ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
    q9::CControllerQ9 c;
    // The controller takes ownership here; the recorder further down is given a second object that
    // stays on the stack.
    c.SetCommunication(std::make_unique<ThrowingCommunication>());
    std::int32_t ch = 0;
    double v = 10, step = -1;
    EXPECT_EQ(c.GetStep(&ch, &step, nullptr, 1, nullptr, nullptr), kFail);
    EXPECT_EQ(c.Go(&ch, &v, 1), kFail);
    ch = 1;
    EXPECT_EQ(c.Stop(&ch, 1), kFail);
    EXPECT_EQ(c.Calibrate(1, 0, 0), kFail);
    // SetKf receives the address of this variable as an integer, so the variable has to outlive
    // the call.
    const double reading = 50;
    EXPECT_EQ(c.SetKf(19, reinterpret_cast<Word>(&reading), 1, 0), kFail);
    // The failed GetStep must not have written to its output, which still holds its starting
    // value.
    EXPECT_EQ(step, -1);
    q9::CRecorderQ9 recorder;
    ThrowingCommunication comm;
    // Both Prepare calls come before Start: they hand the recorder its communication object and
    // its InitMode entry.
    recorder.Prepare(0, const_cast<char*>("Communication"), reinterpret_cast<IQorObject*>(&comm), 0);
    recorder.Prepare(0, const_cast<char*>("InitMode"), nullptr, 0);
    std::uint32_t status = 0;
    os::ManualClock clock(5000);
    // Replaces the time source until the end of the test, so the recorder sees exactly 1000 ms
    // pass before each status request.
    os::ScopedClock scoped(clock);
    recorder.Start();
    clock.Advance(1000);
    recorder.GetStatus(&status, nullptr, 0, nullptr);
    EXPECT_EQ(status, 2u);
    // Asking again must give the same status without a new message: the list below contains the
    // recorder's box once.
    clock.Advance(1000);
    recorder.GetStatus(&status, nullptr, 0, nullptr);
    EXPECT_EQ(status, 2u);
    std::vector<std::string> boxes;
    for (const auto& p : ui::PromptService::log())
        boxes.push_back(p.caption + ": " + p.text);
    // The order of the boxes matters as well. Calibrate leaves two entries, one from the position
    // read before its run and one of its own, which is why GetStep occurs twice.
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"Q9 Error: Q9Controller GetStep", "Q9 Error: Q9Controller Go",
                                        "Q9 Error: Q9Controller Stop",
                                        "Q9 Error: Q9Controller GetStep", // the read before the run
                                        "Q9 Error: Q9Controller Calibrate", "Q9 Error: Q9ControllerSetKf",
                                        "Q9Recorder Error: GetStatus"}));
    // The prompt service is shared by the whole program, so the responder and the log are removed
    // for the tests that follow.
    ui::PromptService::setResponder(nullptr);
    ui::PromptService::clearLog();
}
} // namespace
} // namespace qor::test
