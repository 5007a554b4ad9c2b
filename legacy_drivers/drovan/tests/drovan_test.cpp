// The Drovan driver as the instrument plug-ins use it: loaded by name from the program folder's
// Tarvic folder, its exports bound by name, talking to the simulated SCSI controller.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "drovan.h"
#include "drovan_sim.h"

namespace scsi = qor::io::scsi;
using Bytes = std::vector<uint8_t>;

namespace {

// Exercises the built driver library from outside, through function pointers looked up by name,
// against a simulated bus that records the commands it receives. The fixture installs the bus,
// then loads the library; a test usually attaches a simulated controller, runs Find so that the
// driver remembers its address, and compares the recorded CDBs and blocks or the decoded outputs.
// The driver's static state lasts as long as the library is loaded, so the fixture loads it anew
// for each test, and one test reloads it midway.
struct Drovan {
    void* h = nullptr;
    explicit Drovan() { Load(); }
    ~Drovan() { Unload(); }
    void Load() {
        // QOR_BIN names the program folder; without it the path is relative to the working
        // directory.
        const char* bin = std::getenv("QOR_BIN");
        const std::string path = std::string(bin ? bin : "bin") + "/Tarvic/Drovan.so";
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test, and
        // RTLD_LOCAL keeps the exports out of the global scope, so they are reached through dlsym.
        h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(::dlerror());
    }
    void Unload() {
        if (h) ::dlclose(h);
        // Clearing the handle lets the destructor run after an explicit Unload without closing
        // twice, and lets Load follow.
        h = nullptr;
    }
    // Looks the symbol up on each call instead of caching it, since a pointer kept across Unload
    // and Load would point into unmapped code.
    template <class F> F* fn(const char* name) {
        void* p = ::dlsym(h, name);
        if (!p) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F*>(p);
    }
// The type comes from the declaration in drovan.h, so the cast follows the header. The :: is
// needed because inside the struct the plain name means the accessor itself. The accessor returns
// a pointer, hence the double call as in drv->Stop_Motor()(1, 3).
#define DROVAN_FN(name)                                                                                      \
    auto name() {                                                                                            \
        return fn<decltype(::name)>(#name);                                                                  \
    }
    DROVAN_FN(DCM_Move_to_Position)
    DROVAN_FN(DCS_Move_to_Position)
    DROVAN_FN(Get_Acquisition_Data)
    DROVAN_FN(Get_Acqusition_Status)
    DROVAN_FN(Get_Motor_Position)
    DROVAN_FN(Get_Motor_Status)
    DROVAN_FN(Get_PIO_Data)
    DROVAN_FN(Get_System_Data)
    DROVAN_FN(Get_System_Information)
    DROVAN_FN(Move_to_Limit_Position)
    DROVAN_FN(Move_to_Step_Position)
    DROVAN_FN(Set_Acquisition_Parameter)
    DROVAN_FN(Set_Motor_Position)
    DROVAN_FN(Set_PIO_Data)
    DROVAN_FN(Set_System_Data)
    DROVAN_FN(Start_Acquisition)
    DROVAN_FN(Stop_Acquisition)
    DROVAN_FN(Stop_Motor)
#undef DROVAN_FN
};

// Owns the simulated bus and the loaded library for one test; the bus is also handed to the SCSI
// layer, where the driver picks it up.
class DrovanTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = std::make_shared<scsi::SimDriver>();
        // Two adapters, so that the scan has a later one whose match can replace the first.
        bus->SetAdapterCount(2);
        scsi::SetDriver(bus);
        drv = std::make_unique<Drovan>();
    }
    void TearDown() override {
        // The library goes before the bus is withdrawn, so it is never loaded without the driver
        // it was using.
        drv.reset();
        scsi::SetDriver(nullptr);
    }
    // Runs the scan for tests that need only the address and the result; the unit tables are
    // dropped.
    int Search(int32_t& a, int32_t& t) {
        DrovanMotorUnitInfo mu[3];
        DrovanIoUnitInfo io[3];
        return drv->Get_System_Information()(&a, &t, mu, io);
    }
    // Expects a controller on adapter 1. The scan's own commands are cleared from the record,
    // otherwise Last would count them.
    void Find() {
        int32_t a = 0, t = 0;
        ASSERT_EQ(0, Search(a, t));
        ASSERT_EQ(1, a);
        bus->ClearCalls();
    }
    // The single vendor command the last call sent.
    scsi::SimDriver::Call Last() {
        // Callers must clear the record before the call under test. With no call recorded, an
        // empty Call is returned, so the test fails on a comparison rather than on reading an
        // empty vector.
        auto calls = bus->Calls();
        EXPECT_EQ(1u, calls.size());
        return calls.empty() ? scsi::SimDriver::Call{} : calls.back();
    }
    // Mirrors the driver's command form, so comparing with it also proves that bytes 2 to 11 are
    // zero.
    static Bytes Cdb(uint8_t g, uint8_t s) {
        Bytes c(12, 0);
        c[0] = g;
        c[1] = s;
        return c;
    }
    std::shared_ptr<scsi::SimDriver> bus;
    std::unique_ptr<Drovan> drv;
};

// Expected bytes are built here on their own, not with the driver's PutWord, so a wrong byte order
// there would show. W(-4) is FC FF.
Bytes W(int v) {
    return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
}
Bytes L(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}
// Joins the parts in order, so an expected block reads like its layout.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

} // namespace

TEST_F(DrovanTest, SearchTakesLastAdapterAndKeepsTheControllerWhenALaterSearchFindsNothing) {
    qor::sim::DrovanController first(*bus, 0, 3);
    qor::sim::DrovanController second(*bus, 1, 5, "ZQOSTRAK", "TORVANDELIXPLUS");
    // 0x21 and 0x13 have high bits set to show that only the low four count: addresses 1 and 3.
    // 255 stands for no unit.
    second.motorUnits = {0x21, 255, 0x13};
    second.ioUnits = {255, 0x7, 255};
    // Target 2 is probed before target 5, so a match on this shorter name would end the adapter's
    // loop and give 2.
    bus->Add(1, 2, scsi::SimTarget{"ZQOSTRAK", "TORVANDEL", {}}); // product too short: no match
    // Starting at 9 proves that the scan wrote both outputs.
    int32_t a = 9, t = 9;
    DrovanMotorUnitInfo mu[3];
    DrovanIoUnitInfo io[3];
    ASSERT_EQ(0, drv->Get_System_Information()(&a, &t, mu, io));
    EXPECT_EQ(1, a);
    EXPECT_EQ(5, t);
    EXPECT_EQ(1, mu[0].address);
    EXPECT_EQ(4, mu[0].stepMotors);
    EXPECT_EQ(8, mu[0].dcMotors);
    EXPECT_EQ(4, mu[0].solenoids);
    EXPECT_EQ(-1, mu[1].address);
    EXPECT_EQ(3, mu[2].address);
    EXPECT_EQ(-1, io[0].address);
    EXPECT_EQ(7, io[1].address);
    EXPECT_EQ(1, io[1].countA);
    // Scan: 2 adapters x targets 0..6 (the rest of adapter 0 after target 3 is skipped).
    auto calls = bus->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ((Bytes{0x12, 0, 0, 0, 36, 0}), calls.front().cdb);
    // The last command is the unit query, sent to the match on adapter 1 and not to the earlier
    // one on adapter 0.
    EXPECT_EQ(Cdb(0xC0, 4), calls.back().cdb);
    EXPECT_EQ(1, calls.back().adapter);
    EXPECT_EQ(5, calls.back().target);

    // Nothing answers INQUIRY any more: 0 with -1/-1, and the motors still go to adapter 1 target 5.
    first.target()->noInquiry = true;
    second.target()->noInquiry = true;
    ASSERT_EQ(0, drv->Get_System_Information()(&a, &t, mu, io));
    EXPECT_EQ(-1, a);
    EXPECT_EQ(-1, t);
    EXPECT_EQ(-1, mu[0].address);
    bus->ClearCalls();
    // The outputs said -1, but the driver's own remembered address has not changed.
    EXPECT_EQ(0, drv->Set_Motor_Position()(1, 2, 77));
    EXPECT_EQ(1, Last().adapter);
    EXPECT_EQ(5, Last().target);
    EXPECT_EQ(77, second.positions()[2]);
}

TEST_F(DrovanTest, NotReadyAnswers228AndTouchesNoOutput) {
    bus->SetReady(false);
    // Distinct start values show that the -1 defaults are not written before the ready check.
    int32_t a = 42, t = 43;
    EXPECT_EQ(228, Search(a, t));
    EXPECT_EQ(42, a);
    EXPECT_EQ(43, t);
    EXPECT_TRUE(bus->Calls().empty());
}

TEST_F(DrovanTest, BeforeASearchEveryExportFailsWithoutIoAndFillsThePlaceholders) {
    DrovanStepMotorStatus step[12];
    DrovanDcStatus dc[8], sol[4];
    EXPECT_EQ(-1, drv->Get_Motor_Status()(0, step, dc, sol));
    // The last entry is checked because the placeholders must cover all 12, not only the four
    // motors a real answer describes.
    EXPECT_EQ(999, step[11].position);
    EXPECT_EQ(1, step[0].limitState);
    EXPECT_EQ(550, step[5].word18);
    EXPECT_EQ(1, sol[3].state);
    int32_t pos = 0;
    EXPECT_EQ(-1, drv->Get_Motor_Position()(0, 1, &pos));
    EXPECT_EQ(123456, pos);
    int32_t first[3], second[3];
    DrovanAcqCount counts[3];
    EXPECT_EQ(-1, drv->Get_Acquisition_Data()(first, counts, second));
    EXPECT_EQ(3, first[0]);
    EXPECT_EQ(123456, counts[0].value);
    EXPECT_EQ(2, second[0]);
    DrovanAcqStatus st[3];
    EXPECT_EQ(-1, drv->Get_Acqusition_Status()(st));
    EXPECT_EQ(1, st[2].value);
    // Valid parameters, so the refusal can come only from the missing scan and not from the speed
    // calculation.
    DrovanMoveParams mv{10, 0, 100};
    EXPECT_EQ(-1, drv->Move_to_Step_Position()(1, 0, &mv));
    EXPECT_EQ(-1, drv->Set_PIO_Data()(1));
    EXPECT_EQ(-1, drv->Stop_Acquisition()());
    EXPECT_TRUE(bus->Calls().empty());
}

TEST_F(DrovanTest, DataOutExportsSendTheirCdbAndBlock) {
    qor::sim::DrovanController ctl(*bus, 1, 5);
    Find();
    std::vector<uint8_t> sys(512);
    // Multiplying by 7 gives 256 different bytes before the pattern repeats, so a shifted block
    // would not compare equal.
    for (size_t i = 0; i < sys.size(); ++i)
        sys[i] = static_cast<uint8_t>(i * 7);
    // 0x12345 must lose its upper bits and arrive as 0x2345, while 25 and -25 show division by ten
    // truncating toward zero on both sides.
    const DrovanDcMoveParams dcPlus{3, -4, 25}, dcMinus{0x12345, 1000, -25};
    // Channel 0 lies just outside both ranges, channel 1 sits on both upper limits, and channel 2
    // has the lowest valid second value.
    const DrovanAcqParam acq[3] = {{0, 2001}, {655350, 2000}, {7, 0}};
    // 5 and -1 must both arrive as 1.
    const int32_t enable[3] = {5, 0, -1};
    struct Case {
        const char* name;
        std::function<int()> call;
        uint8_t group, sub;
        Bytes block;
    } cases[] = {
        {"Set_System_Data", [&] { return drv->Set_System_Data()(sys.data()); }, 0xC0, 1, sys},
        {"Set_PIO_Data", [&] { return drv->Set_PIO_Data()(0x1ABCD); }, 0xC8, 1, W(0xABCD)},
        {"Set_Motor_Position", [&] { return drv->Set_Motor_Position()(0x10001, 2, -5); }, 0xE8, 1,
         Cat({W(1), W(2), L(-5)})},
        {"Stop_Motor", [&] { return drv->Stop_Motor()(1, 3); }, 0xE8, 4, Cat({W(1), W(3)})},
        {"DCM 25 sends 2", [&] { return drv->DCM_Move_to_Position()(1, 0, &dcPlus); }, 0xE8, 5,
         Cat({W(1), W(0), W(3), W(-4), W(2)})},
        {"DCS -25 sends -2", [&] { return drv->DCS_Move_to_Position()(1, 1, &dcMinus); }, 0xE8, 6,
         Cat({W(1), W(1), W(0x2345), W(1000), W(-2)})},
        {"Start_Acquisition", [&] { return drv->Start_Acquisition()(enable); }, 0xE9, 2,
         Cat({W(1), W(0), W(1)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Last expects exactly one recorded command, so the record is emptied before each case.
        bus->ClearCalls();
        EXPECT_EQ(0, c.call());
        auto call = Last();
        EXPECT_EQ(Cdb(c.group, c.sub), call.cdb);
        EXPECT_EQ(c.block, call.dataOut);
    }
    // Besides the bytes on the bus, the controller's own state is checked: the two values set
    // early in the table are still there after the later commands.
    EXPECT_EQ(0xABCD, ctl.pioOut());
    EXPECT_EQ(sys, ctl.systemData());

    // Acquisition parameters: one command per channel; out-of-range values become 0xFFFF.
    bus->ClearCalls();
    EXPECT_EQ(0, drv->Set_Acquisition_Parameter()(acq));
    auto calls = bus->Calls();
    // One export call makes three commands here, so Last cannot be used.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(Cat({W(0), W(0xFFFF), W(0xFFFF)}), calls[0].dataOut);
    EXPECT_EQ(Cat({W(1), W(655350 & 0xFFFF), W(4000)}), calls[1].dataOut);
    EXPECT_EQ(Cat({W(2), W(7), W(0)}), calls[2].dataOut);
    EXPECT_EQ(Cdb(0xE9, 1), calls[2].cdb);
}

TEST_F(DrovanTest, MoveBlocksCodeSpeedRampAndLimitDirection) {
    qor::sim::DrovanController ctl(*bus, 1, 5);
    Find();
    // Expected words at 14 (start or speed code), 16 (top), 18 (rate), 20 (divider), 22 (ramp steps).
    struct Case {
        // The rows without a ramp sit on both sides of the range limits: 7999 is coded 7999 but
        // 8000 is coded 800, and 79999 rounds from 7999.9 to 8000 while 80000 drops to 1600.
        DrovanMoveParams p;
        int start, top, rate, d, steps;
    } cases[] = {
        {{1000, 0, 5000}, 5000, 0, 0, 750, 0},
        {{1000, 0, 7999}, 7999, 0, 0, 750, 0},
        {{1000, 0, 8000}, 800, 0, 0, 75, 0},
        {{1000, 0, 79999}, 8000, 0, 0, 75, 0},
        {{1000, 0, 20000}, 2000, 0, 0, 75, 0},
        {{1000, 0, 80000}, 1600, 0, 0, 15, 0},
        {{1000, 0, 100000}, 2000, 0, 0, 15, 0},
        // Ramps: start code 1 (k 1 and 10) or 2 (k 100); rate = r(acc x 6144 / (top - start)).
        {{1000, 10, 5000}, 1, 5000, 12, 750, 0},
        {{1000, 10, 20000}, 1, 2000, 31, 75, 0},
        {{1000, 100000, 5000}, 1, 5000, 1023, 750, 0},
        {{-7, 1000, 100000}, 2, 2000, 1023, 15, 0},
    };
    // Ramp steps: r((top^2 - start^2) x rate / D / 16384).
    auto steps = [](long double start, long double top, long double rate, long double d) {
        return static_cast<int>(std::trunc((top * top - start * start) * rate / d / 16384.0L + 0.5L));
    };
    // Fills only the ramp rows; the others keep 0, since no ramp steps are sent without an
    // acceleration. The first ramp row comes out as 24.
    for (auto& c : cases)
        if (c.p.acceleration != 0) c.steps = steps(c.start, c.top, c.rate, c.d);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.p.speed << " acc " << c.p.acceleration);
        bus->ClearCalls();
        ASSERT_EQ(0, drv->Move_to_Step_Position()(1, 2, &c.p));
        const bool ramp = c.p.acceleration != 0;
        // Five words, the position long at offset 10, then five more words: 24 bytes in all. The
        // two zero words after the motor are the limit fields, unused in a step move.
        Bytes expect = Cat({W(1), W(2), W(0), W(0), W(ramp ? 1 : 0), L(c.p.target), W(c.start), W(c.top),
                            W(c.rate), W(c.d), W(c.steps)});
        EXPECT_EQ(expect, Last().dataOut);
        EXPECT_EQ(Cdb(0xE8, 3), Last().cdb);
    }
    // -7 is the target of the last row, so the controller read the long as signed.
    EXPECT_EQ(-7, ctl.positions()[2]);

    // Limit moves: direction 1 for target 0, else 2; position long 0.
    for (int32_t target : {0, 5, -1}) {
        bus->ClearCalls();
        DrovanMoveParams p{target, 0, 5000};
        ASSERT_EQ(0, drv->Move_to_Limit_Position()(1, 1, &p));
        EXPECT_EQ(
            Cat({W(1), W(1), W(1), W(target == 0 ? 1 : 2), W(0), L(0), W(5000), W(0), W(0), W(750), W(0)}),
            Last().dataOut);
    }
    EXPECT_EQ(ctl.limits[1], ctl.positions()[1]);

    // A ramp whose top code equals its start code has no rate: refused before anything is sent.
    bus->ClearCalls();
    // Speed 1 has scale 1, so start and top code are both 1.
    DrovanMoveParams flat{100, 50, 1};
    EXPECT_EQ(-1, drv->Move_to_Step_Position()(1, 0, &flat));
    EXPECT_TRUE(bus->Calls().empty());
    EXPECT_EQ(-1, drv->Move_to_Step_Position()(1, 0, nullptr));
}

TEST_F(DrovanTest, DataInExportsDecodeTheirBlocks) {
    qor::sim::DrovanController ctl(*bus, 1, 5);
    Find();
    // The four bytes of this number all differ and its sign bit is set, so a wrong byte order or a
    // lost sign would show.
    ctl.SetPosition(0, -123456789);
    ctl.SetPosition(3, 42);
    int32_t pos = 0;
    EXPECT_EQ(0, drv->Get_Motor_Position()(0, 3, &pos));
    EXPECT_EQ(42, pos);
    EXPECT_EQ(Cdb(0xE8, 2), Last().cdb);

    DrovanStepMotorStatus step[12];
    DrovanDcStatus dc[8], sol[4];
    EXPECT_EQ(0, drv->Get_Motor_Status()(0, step, dc, sol));
    EXPECT_EQ(-123456789, step[0].position);
    // The two values differ, so swapping offsets 18 and 20 in the driver would be caught.
    EXPECT_EQ(18, step[1].word18);
    EXPECT_EQ(20, step[1].word20);
    EXPECT_EQ(0, step[4].position); // entries 4..11 are not filled
    EXPECT_EQ(2, dc[0].state);      // 1 and 2 exchanged, others unchanged
    EXPECT_EQ(1, dc[1].state);
    EXPECT_EQ(3, dc[2].state);

    int32_t v = 0;
    EXPECT_EQ(0, drv->Get_PIO_Data()(&v));
    // With sign extension this would read -16657.
    EXPECT_EQ(0xBEEF, v); // zero-extended

    std::vector<uint8_t> sys(512, 0x5A), back(512, 0);
    ASSERT_EQ(0, drv->Set_System_Data()(sys.data()));
    EXPECT_EQ(0, drv->Get_System_Data()(back.data()));
    EXPECT_EQ(sys, back);

    const DrovanAcqParam acq[3] = {{9, 4}, {1, 1}, {1, 1}};
    const int32_t enable[3] = {1, 1, 0};
    ASSERT_EQ(0, drv->Set_Acquisition_Parameter()(acq));
    ASSERT_EQ(0, drv->Start_Acquisition()(enable));
    int32_t first[3], second[3];
    DrovanAcqCount counts[3];
    EXPECT_EQ(0, drv->Get_Acquisition_Data()(first, counts, second));
    // The answer has a single word for this, and the driver repeats it in all three entries. 9 is
    // the first parameter set for channel 0.
    EXPECT_EQ((std::vector<int32_t>{9, 9, 9}), std::vector<int32_t>(first, first + 3));
    // Twice the 4 set for channel 0, since the driver doubles the second parameter before sending.
    EXPECT_EQ(8, second[2]);
    EXPECT_EQ(2000, counts[1].value);
    // Channel 2 was left off in enable, so its value stays 0, though its count field is still
    // decoded.
    EXPECT_EQ(0, counts[2].value);
    EXPECT_EQ(3, counts[2].count);
    DrovanAcqStatus st[3];
    EXPECT_EQ(0, drv->Get_Acqusition_Status()(st));
    EXPECT_EQ(1, st[1].word0);
    EXPECT_EQ(3000, st[2].value);
    EXPECT_EQ(6, st[0].word6);
    EXPECT_EQ(8, st[0].word8);
    // The calls above are still recorded, and Last accepts only one.
    bus->ClearCalls();
    EXPECT_EQ(0, drv->Stop_Acquisition()());
    EXPECT_EQ(Cdb(0xE9, 4), Last().cdb);
}

TEST_F(DrovanTest, FaultyControllerGivesMinusOne) {
    qor::sim::DrovanController ctl(*bus, 1, 5);
    Find();
    // A motor outside 0..3 has no position: refused before anything is sent.
    int32_t pos = 7;
    // One past the end and one before the start of the valid range 0 to 3.
    EXPECT_EQ(-1, drv->Get_Motor_Position()(0, 4, &pos));
    EXPECT_EQ(-1, drv->Get_Motor_Position()(0, -1, &pos));
    EXPECT_TRUE(bus->Calls().empty());

    // A short block is refused; the outputs cleared at entry stay cleared.
    ctl.shortBlock = 1;
    // The controller holds 5, so the 0 read below shows that nothing from the short block was
    // decoded.
    ctl.SetPosition(1, 5);
    EXPECT_EQ(-1, drv->Get_Motor_Position()(0, 1, &pos));
    EXPECT_EQ(0, pos);
    DrovanStepMotorStatus step[12];
    DrovanDcStatus dc[8], sol[4];
    EXPECT_EQ(-1, drv->Get_Motor_Status()(0, step, dc, sol));
    EXPECT_EQ(0, step[1].position);
    int32_t v = 11;
    EXPECT_EQ(-1, drv->Get_PIO_Data()(&v));
    // Unlike the position, this output is not cleared at entry, so the old value survives.
    EXPECT_EQ(11, v);
    // Back to full blocks, so that the next failure has only its own cause.
    ctl.shortBlock = 0;

    // A refused command (CHECK CONDITION) fails only that call.
    EXPECT_EQ(-1, drv->Stop_Motor()(1, 9));
    EXPECT_EQ(0, drv->Stop_Motor()(1, 1));
}

TEST_F(DrovanTest, ATimedOutRequestFailsEveryLaterCommandUntilTheLibraryIsLoadedAgain) {
    qor::sim::DrovanController ctl(*bus, 1, 5);
    Find();
    ctl.target()->silent = true;
    EXPECT_EQ(-1, drv->Stop_Motor()(1, 0));
    // The controller answers again, so the next failure comes from the driver's flag alone.
    ctl.target()->silent = false;
    bus->ClearCalls();
    EXPECT_EQ(-1, drv->Stop_Motor()(1, 0));
    int32_t a = 0, t = 0;
    // The result is still 0, because the bus is ready and finding nothing is not an error.
    EXPECT_EQ(0, Search(a, t)); // the scan's INQUIRYs fail at once too
    EXPECT_EQ(-1, a);
    EXPECT_TRUE(bus->Calls().empty());

    // Closing the library discards its static data, the flag included. The remembered address goes
    // with it, which is why a new search must come before Stop_Motor.
    drv->Unload();
    drv->Load();
    ASSERT_EQ(0, Search(a, t));
    EXPECT_EQ(1, a);
    EXPECT_EQ(0, drv->Stop_Motor()(1, 0));
}
