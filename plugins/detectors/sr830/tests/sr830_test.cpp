// "Detector.SR-830" from the build's module, on the GPIB stand-in with a simulated lock-in at
// address 8 of board 0, on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qor/detectors/sr830.h"
#include "qor/io/gpib.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/sim/sim.h"
#include "qor/sim/sr830.h"
#include "qor/ui/message.h"

namespace qor::test {
namespace {

using detectors::IQorSr830;
using Commands = std::vector<std::string>;

using sim::RecordingUi;

// Runs the detector through its public interface and kernel parameters, and checks the exact
// commands that the simulated lock-in receives, the values handed out and the messages shown to
// the operator. A test creates a detector under its own instance name, sets parameters through
// references into that object, then calls Start and reads through GetData, which fails until an
// acquisition has been started. Detectors within one test share a single lock-in and its command
// log, so the table-driven tests clear the log wherever a case compares the full list. Time moves
// only when a test advances the manual clock, apart from one real sleep.
class Sr830Test : public sim::PluginKernelTest {
public:
    Sr830Test() : sim::PluginKernelTest("qor-sr830", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorStanford830"});
        sim::GpibDevice::SetUp();
        lockIn_ = std::make_shared<sim::Sr830>();
        device_ = std::make_unique<sim::GpibDevice>(lockIn_, 8);
        ui::PromptService::clearLog();
    }
    // The kernel is stopped while the device is still in place, so that anything a detector sends
    // during shutdown finds an instrument at address 8.
    ~Sr830Test() override {
        StopKernel();
        device_.reset();
        ui::PromptService::clearLog();
    }
    // A fresh detector object (own state) under an instance name of its own.
    IQorSr830* NewDetector(const char* instance) {
        IQorObject* o = nullptr;
        EXPECT_EQ(
            K().CreateObject("Detector.SR-830", instance, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        // The two casts go down the interface chain without a run-time check, so the class name
        // passed to CreateObject must be one that implements IQorSr830. A null object stays null
        // through both casts.
        return static_cast<IQorSr830*>(static_cast<IQorDetector*>(o));
    }
    // Gives a reference to the detector's own variable, so an assignment changes the parameter at
    // once and sends nothing to the lock-in. GetParam hands out an untyped pointer: T has to match
    // the type constant, and the compiler cannot check that it does.
    template <class T> T& Param(IQorSr830* d, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(d, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return *static_cast<T*>(p);
    }
    // One reading through GetData: the value handed out, or nothing on failure.
    HResult Read(IQorSr830* d, float& value, std::uint32_t& done) {
        // The starting values are ones that the checks below reject, so a field that GetData
        // forgets to fill shows up as a failure.
        std::int32_t sizes[2] = {0, 0}, type = -1, first = -1, last = -1, columns = 0;
        void* data = nullptr;
        double offset = -1;
        done = 0;
        // The column count is returned through a pointer carried in a Word argument, hence the
        // cast of its address.
        const HResult r = d->GetData(nullptr, 0, sizes, &type, &data, &first, &last,
                                     reinterpret_cast<Word>(&columns), &offset, &done);
        // On failure the caller's value is left as it was, so a test that expects kFail must not
        // look at it. Only the done flag is reset beforehand.
        if (Succeeded(r)) {
            EXPECT_EQ(type, 8);
            EXPECT_EQ(sizes[0], 1);
            EXPECT_EQ(sizes[1], 1);
            EXPECT_EQ(columns, 1);
            value = *static_cast<float*>(data);
        }
        return r;
    }
    std::vector<std::string> Prompts() const {
        std::vector<std::string> out;
        for (const auto& p : ui::PromptService::log())
            out.push_back(p.caption + ": " + p.text);
        return out;
    }
    // Owned jointly with the device: resetting device_ takes the instrument off the bus, while its
    // signal, settings and command log survive here for the next device.
    std::shared_ptr<sim::Sr830> lockIn_;
    std::unique_ptr<sim::GpibDevice> device_;
};

TEST_F(Sr830Test, WireTexts) {
    struct Case {
        const char* what;
        std::function<void(Sr830Test&, IQorSr830*)> run;
        Commands expected;
    };
    // Each case gets a new detector whose link is still closed, which is why the lists start with
    // OUTX1 and OVRM1: the first command opens the link and these two go ahead of it.
    const std::vector<Case> cases = {
        {"the first command opens the link; two starts send STRT once",
         [](Sr830Test&, IQorSr830* d) {
             EXPECT_EQ(d->Start(nullptr, 0, 0, 0.5), kOk);
             // The second start finds an acquisition already running and returns kOk without
             // writing anything.
             EXPECT_EQ(d->Start(nullptr, 0, 0, 0.5), kOk);
         },
         {"OUTX1", "OVRM1", "STRT"}},
        {"stop resets; the next start sends STRT again",
         [](Sr830Test&, IQorSr830* d) {
             d->Start(nullptr, 0, 0, 0.5);
             // Stop accounts for both REST and the second OVRM1. The start after it adds only
             // STRT, because the link is still open.
             d->Stop();
             d->Start(nullptr, 0, 0, 0.5);
         },
         {"OUTX1", "OVRM1", "STRT", "REST", "OVRM1", "STRT"}},
        {"a reading without auto-range is one query",
         [](Sr830Test& t, IQorSr830* d) {
             float v = 0;
             std::uint32_t done = 0;
             t.lockIn_->SetReadings({1.25e-3});
             ASSERT_EQ(d->Start(nullptr, 0, 0, 0.5), kOk);
             ASSERT_EQ(t.Read(d, v, done), kOk);
             EXPECT_FLOAT_EQ(v, 1.25e-3f);
             EXPECT_EQ(done, 1u);
         },
         {"OUTX1", "OVRM1", "STRT", "OUTP?3"}},
        {"the lock-in's own auto gain, then the value once more",
         [](Sr830Test& t, IQorSr830* d) {
             t.Param<std::uint32_t>(d, "AutoRange", PARAM_UINT32) = 1;
             t.Param<std::uint32_t>(d, "AutoRangeMethod", PARAM_UINT32) = 0;
             // Index 20 is the 10 mV range, so the first reading of 0.5 mV is 5 % of full scale,
             // under the 20 % limit. The detector sends AGAN, asks for the status byte and reads
             // again; the 0.6 mV taken after the gain change is handed out and the 0.5 mV is
             // dropped.
             t.lockIn_->SetSensitivity(20);
             t.lockIn_->SetReadings({0.5e-3, 0.6e-3});
             float v = 0;
             std::uint32_t done = 0;
             ASSERT_EQ(d->Start(nullptr, 0, 0, 0.5), kOk);
             ASSERT_EQ(t.Read(d, v, done), kOk);
             EXPECT_FLOAT_EQ(v, 0.6e-3f);
         },
         {"OUTX1", "OVRM1", "STRT", "OUTP?3", "SENS?", "AGAN", "*STB?", "OUTP?3"}},
        {"no reading without an acquisition: nothing is asked before a start or after a stop",
         [](Sr830Test& t, IQorSr830* d) {
             float v = 0;
             std::uint32_t done = 0;
             // Two readings are queued but the log holds a single OUTP?3: the refused reads before
             // the start and after the stop never reach the wire.
             t.lockIn_->SetReadings({1.25e-3, 2.5e-3});
             EXPECT_EQ(t.Read(d, v, done), kFail);
             ASSERT_EQ(d->Start(nullptr, 0, 0, 0.5), kOk);
             ASSERT_EQ(t.Read(d, v, done), kOk);
             EXPECT_FLOAT_EQ(v, 1.25e-3f);
             d->Stop();
             EXPECT_EQ(t.Read(d, v, done), kFail);
         },
         {"OUTX1", "OVRM1", "STRT", "OUTP?3", "REST", "OVRM1"}},
        {"the saved configuration goes out in order, floats with six decimals",
         [](Sr830Test& t, IQorSr830* d) {
             t.Param<std::uint32_t>(d, "SENS", PARAM_UINT32) = 12;
             // The parameter is unsigned but goes out as a signed number: -45 is stored as
             // 4294967251 and must still be written as PHAS-45.
             t.Param<std::uint32_t>(d, "PHAS", PARAM_UINT32) = static_cast<std::uint32_t>(-45);
             // Parameter names count from 1 and the arrays from 0, so this sets the second offset
             // and appears in the OEXP2 command. The 2 at the end of OEXP3 is the default of the
             // third expand value. The OVRM0 near the end likewise comes from the saved parameters
             // and replaces the OVRM1 sent at opening.
             t.Param<float>(d, "OEXPOffset2", PARAM_FLOAT) = -1.5f;
             t.Param<std::uint32_t>(d, "DDEFratio2", PARAM_UINT32) = 1;
             ASSERT_EQ(d->LoadConfig(), kOk);
         },
         {"OUTX1",
          "OVRM1",
          "PHAS-45",
          "FMOD0",
          "FREQ1.000000",
          "RSLP1",
          "HARM1",
          "SLVL1.000000",
          "ISRC0",
          "IGND0",
          "ICPL0",
          "ILIN0",
          "SENS12",
          "RMOD0",
          "OFLT0",
          "OFSL0",
          "SYNC0",
          "DDEF1,0,0",
          "DDEF2,0,1",
          "FPOP1,0",
          "FPOP2,0",
          "OEXP1,0.000000,0",
          "OEXP2,-1.500000,0",
          "OEXP3,0.000000,2",
          "AUXV1,0.000000",
          "AUXV2,0.000000",
          "AUXV3,0.000000",
          "AUXV4,0.000000",
          "OVRM0",
          "KCLK0",
          "ALRM0",
          "SRAT0",
          "SEND0",
          "TSTR0",
          "FAST0",
          "LOCL0"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before the detector is created, so the comparison also shows that creating one
        // sends nothing.
        lockIn_->ClearCommands();
        IQorSr830* d = NewDetector(("wire" + std::to_string(n++)).c_str());
        ASSERT_NE(d, nullptr);
        c.run(*this, d);
        EXPECT_EQ(lockIn_->Commands(), c.expected);
    }
}

TEST_F(Sr830Test, LoadOnStartupSendsTheSavedConfigurationBeforeTheFirstCommand) {
    IQorSr830* d = NewDetector("startup");
    // Must be set before the first command, since the flag takes effect when that command opens
    // the link.
    Param<std::uint32_t>(d, "LoadConfigOnStartup", PARAM_UINT32) = 1;
    Param<float>(d, "FREQ", PARAM_FLOAT) = 137.5f;
    d->Start(nullptr, 0, 0, 1.0);
    const Commands c = lockIn_->Commands();
    // Guards the iterator arithmetic below, which steps back three entries from the end. Here the
    // configuration precedes OUTX1 and OVRM1, whereas a direct LoadConfig on a closed link sends
    // those two first.
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[0], "PHAS0");
    EXPECT_EQ(c[2], "FREQ137.500000");
    EXPECT_EQ(std::vector<std::string>(c.end() - 3, c.end()), (Commands{"OUTX1", "OVRM1", "STRT"}));
}

TEST_F(Sr830Test, ExposureRunsOnTheClock) {
    IQorSr830* d = NewDetector("expo");
    ASSERT_EQ(d->Start(nullptr, 0, 0, 0.25), kOk);
    std::uint32_t busy = 0;
    d->GetStatus(&busy);
    EXPECT_EQ(busy, 1u);
    // The exposure is given in seconds and kept in milliseconds: 0.25 becomes 250, so the detector
    // is still busy at 249 and free at exactly 250.
    clock.Advance(249);
    d->GetStatus(&busy);
    EXPECT_EQ(busy, 1u);
    clock.Advance(1);
    d->GetStatus(&busy);
    EXPECT_EQ(busy, 0u);
    std::int32_t w = 0, h = 0;
    double spacing = 0;
    std::uint32_t flags = 0;
    d->GetDetectorInfo(&w, &h, &spacing, &flags);
    EXPECT_EQ(flags, 0x1000u);
    const char* name = "x";
    const char* unit = nullptr;
    // The name starts as a non-null text so that the null found afterwards proves GetUnits wrote
    // it. Both results travel as pointers inside Word arguments.
    EXPECT_EQ(d->GetUnits(1, 0, 0, reinterpret_cast<Word>(&name), 0, 0, reinterpret_cast<Word>(&unit)), kOk);
    EXPECT_EQ(name, nullptr);
    EXPECT_STREQ(unit, "Volt");
    EXPECT_EQ(d->GetUnits(2, 0, 0, 0, 0, 0, 0), kFail);
}

// Stepwise auto-range ("AutoRangeMethod" 1) with limits 20 % and 80 % of the full scale.
TEST_F(Sr830Test, StepwiseAutoRange) {
    struct Case {
        const char* what;
        int startIndex;
        std::uint32_t lowest;
        // Consumed one per OUTP?3, including the queries made while stepping.
        std::vector<double> readings; // what the lock-in answers, in order
        float handedOut;
        int finalIndex;
        Commands after; // the commands after the first "OUTP?3" and "SENS?"
    };
    // Ranges follow a 1-2-5 sequence: index 1 is 5 nV, 20 is 10 mV and 26 is 1 V. In the downward
    // case 0.9 mV is 9 % of 10 mV, then 18 % of 5 mV at index 19, then 45 % of 2 mV at index 18,
    // where stepping ends and one more OUTP?3 fetches the value handed out. Both limits are
    // inclusive, and the nanovolt cases guard that at the edge, since values such as 4e-9 have no
    // exact binary form. When forced up to the lowest index, the reading already held is judged
    // against the new range without a query in between.
    const std::vector<Case> cases = {
        {"exactly 80 % of 10 mV is in range", 20, 0, {0.008}, 0.008f, 20, {}},
        {"exactly 20 % of 10 mV is in range", 20, 0, {0.002}, 0.002f, 20, {}},
        {"exactly 80 % of 5 nV is in range", 1, 0, {4e-9}, 4e-9f, 1, {}},
        {"exactly 80 % of 10 nV is in range", 2, 0, {8e-9}, 8e-9f, 2, {}},
        {"exactly 80 % of 20 nV is in range", 3, 0, {1.6e-8}, 1.6e-8f, 3, {}},
        {"exactly 20 % of 5 nV is in range", 1, 0, {1e-9}, 1e-9f, 1, {}},
        {"just over 80 % of 5 nV is not",
         1,
         0,
         {4.001e-9, 4.001e-9, 4.001e-9},
         4.001e-9f,
         2,
         {"SENS2", "OUTP?3", "OUTP?3"}},
        {"too large: one range up, read again",
         20,
         0,
         {0.009, 0.009, 0.009},
         0.009f,
         21,
         {"SENS21", "OUTP?3", "OUTP?3"}},
        {"too small: down until in range",
         20,
         0,
         {0.0009, 0.0009, 0.0009, 0.0009},
         0.0009f,
         18,
         {"SENS19", "OUTP?3", "SENS18", "OUTP?3", "OUTP?3"}},
        {"still too large at index 26: stop and keep the first reading",
         25,
         0,
         {0.45, 0.95},
         0.45f,
         26,
         {"SENS26", "OUTP?3"}},
        {"at index 26 already: nothing to change", 26, 0, {0.95}, 0.95f, 26, {}},
        {"still too small at the lowest allowed index: stop", 12, 12, {1e-6}, 1e-6f, 12, {}},
        {"below the lowest allowed index: that index first",
         3,
         10,
         {3e-6, 3.5e-6},
         3.5e-6f,
         10,
         {"SENS10", "OUTP?3"}},
        {"forced up to the lowest index and still too large: on from there",
         3,
         10,
         {1e-5, 1e-5, 1.1e-5},
         1.1e-5f,
         12,
         {"SENS10", "SENS11", "OUTP?3", "SENS12", "OUTP?3", "OUTP?3"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IQorSr830* d = NewDetector(("range" + std::to_string(n++)).c_str());
        Param<std::uint32_t>(d, "AutoRange", PARAM_UINT32) = 1;
        Param<std::uint32_t>(d, "AutoRangeLowestSensitivity", PARAM_UINT32) = c.lowest;
        ASSERT_EQ(d->Start(nullptr, 0, 0, 0.5), kOk);
        // Set in the instrument behind the detector's back; a new detector does not know the index
        // yet and learns it from the SENS? that follows its first reading.
        lockIn_->SetSensitivity(c.startIndex);
        lockIn_->SetReadings(c.readings);
        // Drops the commands of opening and starting, so that the log begins with the reading
        // itself.
        lockIn_->ClearCommands();
        float v = 0;
        std::uint32_t done = 0;
        ASSERT_EQ(Read(d, v, done), kOk);
        EXPECT_FLOAT_EQ(v, c.handedOut);
        EXPECT_EQ(done, 1u);
        EXPECT_EQ(lockIn_->Sensitivity(), c.finalIndex);
        Commands expected = {"OUTP?3", "SENS?"};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(lockIn_->Commands(), expected);
    }
}

TEST_F(Sr830Test, SensitivityIsAskedAtMostOncePerFiveSeconds) {
    IQorSr830* d = NewDetector("sens");
    Param<std::uint32_t>(d, "AutoRange", PARAM_UINT32) = 1;
    lockIn_->SetSensitivity(20);
    // 5 mV is half of the 10 mV range, so auto-range finds nothing to change and no SENS command
    // disturbs the count.
    lockIn_->SetSignal(0.005);
    ASSERT_EQ(d->Start(nullptr, 0, 0, 0.5), kOk);
    // Counts over the whole log, which is not cleared in this test, so the expected numbers are
    // running totals.
    auto sensQueries = [&] {
        const Commands c = lockIn_->Commands();
        return std::count(c.begin(), c.end(), "SENS?");
    };
    float v = 0;
    std::uint32_t done = 0;
    ASSERT_EQ(Read(d, v, done), kOk);
    EXPECT_EQ(sensQueries(), 1);
    clock.Advance(5000);
    ASSERT_EQ(Read(d, v, done), kOk);
    EXPECT_EQ(sensQueries(), 1); // 5000 ms is not more than the interval
    clock.Advance(1);
    ASSERT_EQ(Read(d, v, done), kOk);
    EXPECT_EQ(sensQueries(), 2);
    // In between it trusts its own index: a range change made elsewhere goes unseen.
    lockIn_->SetSensitivity(26);
    clock.Advance(100);
    ASSERT_EQ(Read(d, v, done), kOk);
    EXPECT_EQ(sensQueries(), 2);
}

TEST_F(Sr830Test, RepliesAreCutAtTheCountRead) {
    IQorSr830* d = NewDetector("cut");
    lockIn_->SetValue("FREQ", "1.2345678901234567890123");
    // The buffer must be larger than the count passed to Receive: after 20 characters a terminator
    // follows at index 20. The filling of x makes a missing terminator visible.
    std::vector<char> buffer(32, 'x');
    // The reply is 24 characters and a newline. The first receive takes 20 of these 25 bytes and
    // the second gets the remaining five.
    ASSERT_EQ(d->Send("FREQ?", 5), kOk);
    ASSERT_EQ(d->Receive(buffer.data(), 20), kOk);
    EXPECT_EQ(std::string(buffer.data()), "1.234567890123456789");
    // The rest of the message is shorter than the buffer: no old bytes behind it.
    std::fill(buffer.begin(), buffer.end(), 'x');
    ASSERT_EQ(d->Receive(buffer.data(), 20), kOk);
    EXPECT_EQ(std::string(buffer.data()), "0123\n");
}

TEST_F(Sr830Test, FaultsGiveNoReading) {
    struct Case {
        const char* what;
        sim::Fault fault;
    };
    const std::vector<Case> cases = {
        {"silent lock-in", sim::Fault::kSilent},
        {"garbage replies", sim::Fault::kGarbage},
        {"dropped link", sim::Fault::kDrop},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault belongs to the device, so a new one on the same lock-in begins each case
        // healthy.
        device_.reset();
        device_ = std::make_unique<sim::GpibDevice>(lockIn_, 8);
        lockIn_->SetSignal(0.003);
        IQorSr830* d = NewDetector(("fault" + std::to_string(n++)).c_str());
        float v = 0;
        std::uint32_t done = 0;
        ASSERT_EQ(d->Start(nullptr, 0, 0, 0.5), kOk);
        // Leaves 3 mV as the last good reading, so that handing out an old value after the fault
        // would be noticed.
        ASSERT_EQ(Read(d, v, done), kOk); // healthy first
        device_->SetFault(c.fault);
        EXPECT_EQ(Read(d, v, done), kFail);
        EXPECT_EQ(done, 0u);
        // The lock-in answers again: the next reading works.
        device_.reset();
        device_ = std::make_unique<sim::GpibDevice>(lockIn_, 8);
        lockIn_->SetSignal(0.004);
        // There is no new Start here: a failed reading leaves the acquisition running, and the
        // same detector reaches the replacement device at the same address.
        ASSERT_EQ(Read(d, v, done), kOk);
        EXPECT_FLOAT_EQ(v, 0.004f);
    }
}

// A reading that failed is reported once, with the next command, and that command is still
// written: a lock-in that answers again gives the next reading (it used to be refused until a
// receive succeeded, which no refused command could bring about). An answer that came after its
// time-out is dropped, not taken for the next reading.
TEST_F(Sr830Test, AfterAFailedReadingTheNextOneReachesTheLockIn) {
    struct Case {
        const char* what;
        sim::Fault fault;
    };
    const Case cases[] = {{"silent lock-in", sim::Fault::kSilent}, {"late lock-in", sim::Fault::kLate}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IQorSr830* d = NewDetector(("again" + std::to_string(n++)).c_str());
        ASSERT_EQ(d->Start(nullptr, 0, 0, 0.5), kOk);
        lockIn_->SetSignal(0.003);
        float v = 0;
        std::uint32_t done = 0;
        ASSERT_EQ(Read(d, v, done), kOk);
        device_->SetFault(c.fault, 20000);
        EXPECT_EQ(Read(d, v, done), kFail);
        device_->SetFault(sim::Fault::kNone);
        clock.Advance(60000); // a late answer (0.003) comes now
        // Advancing the manual clock takes no real time, so this pause gives other threads the
        // chance to act on the new time before the next reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Changed only after the late answer is due, so a stale 3 mV can be told apart from a
        // fresh 4 mV.
        lockIn_->SetSignal(0.004);
        // Discards boxes from the failing call, so the count below covers the next two readings
        // only.
        ui.boxes.clear();
        // The first pass carries the report of the earlier failure. The second shows that it is
        // not repeated and that replies have not slipped by one query.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(Read(d, v, done), kOk) << i;
            EXPECT_FLOAT_EQ(v, 0.004f) << i;
        }
        EXPECT_EQ(std::count(ui.boxes.begin(), ui.boxes.end(), "GPIB Error"), 1);
    }
}

TEST_F(Sr830Test, NoListenerOrNoDriverFailsEveryCommand) {
    // No instrument at address 8: the writes find no listener.
    device_.reset();
    IQorSr830* d = NewDetector("nolistener");
    float v = 0;
    std::uint32_t done = 0;
    EXPECT_EQ(d->Start(nullptr, 0, 0, 1.0), kFail);
    // The failed start left no acquisition running, so this reading is refused as well.
    EXPECT_EQ(Read(d, v, done), kFail);
    EXPECT_NE(std::find(ui.boxes.begin(), ui.boxes.end(), "GPIB Error"), ui.boxes.end());
    // No driver library: the link never opens and nothing is handed out.
    io::GpibLibrary::Instance().Reload("/nonexistent/libgpib-missing.so");
    IQorSr830* other = NewDetector("nodriver");
    // Open and Start both need the link, yet the not-found box may appear once for this detector.
    EXPECT_EQ(other->Open(), kFail);
    EXPECT_EQ(other->Start(nullptr, 0, 0, 1.0), kFail);
    EXPECT_EQ(Read(other, v, done), kFail);
    // The operator learns why, once, however often the link is retried.
    EXPECT_EQ(
        std::count(ui.boxes.begin(), ui.boxes.end(),
                   "SR-830 lock-in not found (GPIB0, Dev8): check that it is switched on and connected"),
        1);
    // Restores the shared library for later tests. The checks above are EXPECTs, which carry on
    // after a failure; an ASSERT there could return early and skip this line.
    sim::GpibDevice::SetUp();
}

TEST_F(Sr830Test, SaveConfigReadsEveryValue) {
    IQorSr830* d = NewDetector("save");
    // Whole-number parameters drop the fraction toward zero: -12.5 is saved as -12, and the 2.9
    // given for LOCL below as 2.
    lockIn_->SetValue("PHAS", "-12.5");
    lockIn_->SetValue("FREQ", "1234.5");
    lockIn_->SetValue("SENS", "17");
    lockIn_->SetSensitivity(17);
    // Replies with two fields are split at the comma, the first going to DDEFdisplay1 and the
    // second to DDEFratio1.
    lockIn_->SetValue("DDEF1", "1,2");
    lockIn_->SetValue("DDEF2", "3"); // no comma: message, values stay
    lockIn_->SetValue("OEXP1", "0,0");
    lockIn_->SetValue("OEXP2", "-2.25,1");
    lockIn_->SetValue("OEXP3", "0,2");
    lockIn_->SetValue("AUXV4", "0.125");
    lockIn_->SetValue("LOCL", "2.9");
    ASSERT_EQ(d->SaveConfig(), kOk);
    EXPECT_EQ(static_cast<std::int32_t>(Param<std::uint32_t>(d, "PHAS", PARAM_UINT32)), -12);
    EXPECT_FLOAT_EQ(Param<float>(d, "FREQ", PARAM_FLOAT), 1234.5f);
    EXPECT_EQ(Param<std::uint32_t>(d, "SENS", PARAM_UINT32), 17u);
    EXPECT_EQ(Param<std::uint32_t>(d, "DDEFdisplay1", PARAM_UINT32), 1u);
    EXPECT_EQ(Param<std::uint32_t>(d, "DDEFratio1", PARAM_UINT32), 2u);
    EXPECT_EQ(Param<std::uint32_t>(d, "DDEFdisplay2", PARAM_UINT32), 0u);
    EXPECT_FLOAT_EQ(Param<float>(d, "OEXPOffset2", PARAM_FLOAT), -2.25f);
    EXPECT_EQ(Param<std::uint32_t>(d, "OEXPExpand2", PARAM_UINT32), 1u);
    EXPECT_FLOAT_EQ(Param<float>(d, "AUXV4", PARAM_FLOAT), 0.125f);
    EXPECT_EQ(Param<std::uint32_t>(d, "LOCL", PARAM_UINT32), 2u);
    // An unreadable pair is reported and skipped, but the save goes on and still ends in success.
    // A lock-in that gives no answer, as below, makes the whole call fail.
    EXPECT_EQ(Prompts(), (std::vector<std::string>{"GPIB ERROR: Error Reading DDEF2?",
                                                   "Stanford Lock In: Config successfully saved"}));
    // A lock-in that stops answering half way changes nothing.
    Param<std::uint32_t>(d, "SENS", PARAM_UINT32) = 5;
    ui::PromptService::clearLog();
    device_->SetFault(sim::Fault::kSilent);
    EXPECT_EQ(d->SaveConfig(), kFail);
    EXPECT_EQ(Param<std::uint32_t>(d, "SENS", PARAM_UINT32), 5u);
    EXPECT_EQ(Prompts(), (std::vector<std::string>{"SR-830 Lock-in: SaveConfig"}));
}

} // namespace
} // namespace qor::test
