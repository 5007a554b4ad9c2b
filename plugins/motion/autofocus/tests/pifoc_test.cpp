#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/message.h"

namespace qor::test {
namespace {

using Bytes = std::vector<int>;

// The focus unit: 3-byte frames in, 4-byte replies out. Its height code follows the set-height
// frames; a focus search (command 1) puts it at `focusCode`; its reflection count is `count`.
struct Unit {
    bool serial = false;
    int code = 0;
    int focusCode = 0;
    int count = 10;
    int raw = -1; // when set: the first two reply bytes as they stand
    std::string pending;
    std::mutex m;
    std::string OnBytes(std::string_view in) {
        std::lock_guard<std::mutex> lock(m);
        pending.append(in);
        std::string out;
        while (pending.size() >= 3) {
            const auto* b = reinterpret_cast<const unsigned char*>(pending.data());
            if (b[0] == 0xFF)
                code = serial ? (b[1] >> 4) * 1000 + (b[1] & 15) * 100 + (b[2] >> 4) * 10 + (b[2] & 15)
                              : b[1] * 256 + b[2];
            if (b[0] == 1) code = focusCode;
            pending.erase(0, 3);
            unsigned char r[4];
            if (serial) {
                r[0] = static_cast<unsigned char>((code / 1000) * 16 + (code / 100) % 10);
                r[1] = static_cast<unsigned char>(((code / 10) % 10) * 16 + code % 10);
            } else {
                r[0] = static_cast<unsigned char>(code >> 8), r[1] = static_cast<unsigned char>(code & 0xFF);
            }
            if (raw >= 0)
                r[0] = static_cast<unsigned char>(raw >> 8), r[1] = static_cast<unsigned char>(raw & 0xFF);
            r[2] = static_cast<unsigned char>(count >> 8), r[3] = static_cast<unsigned char>(count & 0xFF);
            out.append(reinterpret_cast<const char*>(r), 4);
        }
        return out;
    }
};

class Pifoc : public sim::PluginKernelTest {
public:
    static constexpr int kPort = 5;
    Pifoc() : sim::PluginKernelTest("qor-pifoc", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorAutofocus", "QorCorvina"});
        ui::PromptService::clearLog();
        sim::GpibDevice::SetUp();
    }
    // Each kernel starts from the defaults.
    void Prepare(HostKernel& k) override { k.SetHostOptions(HOST_NO_WRITE); }
    ~Pifoc() override {
        StopKernel();
        gpib_.reset();
        pty_.reset();
        io::SetSerialDevicePath(kPort, "");
        ui::PromptService::clearLog();
    }
    template <class T> T& P(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        static T dummy{};
        return p ? *static_cast<T*>(p) : dummy;
    }
    std::shared_ptr<sim::Instrument> Instrument() {
        return std::make_shared<sim::FunctionInstrument>(
            [this](std::string_view in) { return unit_.OnBytes(in); });
    }
    // The unit on GPIB address 4, or on a pseudo-terminal as COM5.
    IQorController* Make(bool serial, std::int32_t piezo = 1) {
        unit_.serial = serial;
        unit_.code = serial ? 1000 : 2048;
        if (serial) {
            pty_ = std::make_unique<sim::PtyDevice>(Instrument());
            io::SetSerialDevicePath(kPort, pty_->Path());
        } else {
            gpib_ = std::make_unique<sim::GpibDevice>(Instrument(), 4);
        }
        IQorObject* o = nullptr;
        EXPECT_EQ(
            K().CreateObject("Controller.Pifoc", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        P<std::int32_t>(o, "Interface", PARAM_INT32) = serial ? kPort : 0;
        P<std::int32_t>(o, "Piezo", PARAM_INT32) = piezo;
        return static_cast<IQorController*>(o);
    }
    sim::Endpoint& Device() { return gpib_ ? static_cast<sim::Endpoint&>(*gpib_) : *pty_; }
    // The frames the unit received, as bytes, and then forgotten.
    std::vector<Bytes> Frames() {
        const std::string r = Device().Received();
        Device().ClearReceived();
        std::vector<Bytes> f;
        for (std::size_t i = 0; i + 3 <= r.size(); i += 3)
            f.push_back({static_cast<unsigned char>(r[i]), static_cast<unsigned char>(r[i + 1]),
                         static_cast<unsigned char>(r[i + 2])});
        return f;
    }
    double Read(IQorController* p, std::int32_t channel) {
        double v = 0;
        EXPECT_EQ(p->GetStep(&channel, &v, nullptr, 1, nullptr, nullptr), kOk);
        return v;
    }
    void Height(IQorController* p, double v) {
        const std::int32_t ch = 2;
        ASSERT_EQ(p->Go(&ch, &v, 1), kOk);
    }
    Unit unit_;
    std::unique_ptr<sim::GpibDevice> gpib_;
    std::unique_ptr<sim::PtyDevice> pty_;
};

TEST_F(Pifoc, GpibHeightsAreTwelveBitCodesAndDownMovesPassTheBottomFirst) {
    IQorController* p = Make(false);
    ASSERT_EQ(p->GetInfo(2, nullptr, nullptr, nullptr, nullptr, 0, 0), kOk);
    EXPECT_EQ(Frames(), (std::vector<Bytes>{{0xFF, 0x00, 0x00}, {0xFF, 0x08, 0x00}})); // -50, then 0
    EXPECT_EQ(Read(p, 2), 0);
    struct Case {
        double target;
        std::vector<Bytes> frames;
        double height;
    };
    const Case cases[] = {
        {50, {{0xFF, 0x0F, 0xFF}}, 4095 * 100.0 / 4096 - 50}, // 4096 clamped to 4095
        {10, {{0xFF, 0x00, 0x00}, {0xFF, 0x09, 0x9A}}, (0x99A - 2048) * 100.0 / 4096},
        {5, {{0xFF, 0x00, 0x00}, {0xFF, 0x08, 0xCD}}, (0x8CD - 2048) * 100.0 / 4096},
        {10, {{0xFF, 0x09, 0x9A}}, (0x99A - 2048) * 100.0 / 4096},
        {10, {}, (0x99A - 2048) * 100.0 / 4096},
        {-50, {{0xFF, 0x00, 0x00}, {0xFF, 0x00, 0x00}}, -50},
    };
    for (const Case& c : cases) {
        Height(p, c.target);
        EXPECT_EQ(Frames(), c.frames) << c.target;
        EXPECT_NEAR(Read(p, 2), c.height, 1e-9) << c.target;
    }
    // The reflection read: command 2; counts of 4096 and more are out of range.
    struct Count {
        int count;
        double value;
    };
    for (const Count c : {Count{2000, 2000}, Count{4095, 4095}, Count{4100, -1}}) {
        unit_.count = c.count;
        EXPECT_EQ(Read(p, 0), c.value);
        EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x02, 0x08, 0x00}}));
        EXPECT_EQ(Read(p, 1), c.value); // the last count, without a frame
        EXPECT_TRUE(Frames().empty());
    }
    EXPECT_EQ(sim::GpibDevice::TimeoutCodes(), (std::vector<int>{12, 13}));
}

TEST_F(Pifoc, WithoutThePiezoOnlyTheReflectionExists) {
    IQorController* p = Make(false, 0);
    EXPECT_EQ(p->GetInfo(2, nullptr, nullptr, nullptr, nullptr, 0, 0), kFail);
    EXPECT_EQ(p->GetInfo(3, nullptr, nullptr, nullptr, nullptr, 0, 0), kFail);
    Height(p, 10);
    EXPECT_TRUE(Frames().empty());
    const char* name = nullptr;
    ASSERT_EQ(p->GetInfo(0, &name, nullptr, nullptr, nullptr, 0, 0), kOk);
    EXPECT_STREQ(name, "Reflection");
}

TEST_F(Pifoc, TheReflectionIsAReadingThatNoMoveChanges) {
    IQorController* p = Make(false);
    Frames();
    for (std::int32_t ch : {0, 1}) {
        const double target = 0;
        EXPECT_EQ(p->Go(&ch, &target, 1), kFail) << ch;
        const std::int32_t both[2] = {2, ch};
        const double targets[2] = {5, 0};
        EXPECT_EQ(p->Go(both, targets, 2), kFail) << ch; // nothing of the list moves
        // A value of a reading is no step: a move by value is refused before the unit is read.
        double step = 12345;
        EXPECT_EQ(p->ValueToStep(ch, &step, 0), kFail) << ch;
        EXPECT_EQ(step, 12345) << ch;
    }
    EXPECT_TRUE(Frames().empty());
    for (const char* motor : {"Reflection", "LastReflection"})
        for (const double value : {0.0, -0.0, 100.0}) {
            EXPECT_TRUE(Failed(K().MoveMotor(motor, value, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0)))
                << motor << " " << value;
            EXPECT_TRUE(Frames().empty()) << motor << " " << value;
        }
}

// The focus search (channel 3) takes an offset within its channel's range; one past it is
// refused before the search runs (the unit would take it as the end of its travel, and the
// channel reads 0 whatever it was asked).
TEST_F(Pifoc, TheSearchOffsetLiesWithinItsRange) {
    IQorController* p = Make(false);
    p->GetInfo(2, nullptr, nullptr, nullptr, nullptr, 0, 0);
    double lower = 0, upper = 0;
    ASSERT_EQ(p->GetInfo(3, nullptr, nullptr, &lower, &upper, 0, 0), kOk);
    Frames();
    const std::int32_t ch = 3;
    for (const double offset : {upper + 1, lower - 1, 1e300, -1e300, 2147483648.0}) {
        EXPECT_EQ(p->Go(&ch, &offset, 1), kFail) << offset;
        EXPECT_TRUE(Frames().empty()) << offset;
    }
    for (const double offset : {upper, lower, 0.0}) {
        EXPECT_EQ(p->Go(&ch, &offset, 1), kOk) << offset;
        const auto frames = Frames();
        ASSERT_GE(frames.size(), 2u) << offset;
        EXPECT_EQ(frames[1][0], 0x01) << offset; // the unit's search ran
    }
}

// A travel that gives no height scale (0, no number, one too small to divide by) moves nothing:
// a height move or a search is refused before any frame (0 used to divide by zero and send the
// top of the travel), and the first height query sends no sweep.
TEST_F(Pifoc, ATravelThatGivesNoScaleMovesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (const bool serial : {false, true})
        for (const double range : {0.0, -0.0, nan, inf, -inf, 1e-320}) {
            SCOPED_TRACE(std::string(serial ? "serial " : "GPIB ") + std::to_string(range));
            IQorController* p = Make(serial);
            P<double>(p, "Range", PARAM_DOUBLE) = range;
            p->GetInfo(2, nullptr, nullptr, nullptr, nullptr, 0, 0);
            for (const std::int32_t ch : {2, 3}) {
                const double target = 10;
                EXPECT_EQ(p->Go(&ch, &target, 1), kFail) << ch;
            }
            EXPECT_TRUE(Frames().empty());
        }
}

TEST_F(Pifoc, TheByteTraceHoldsEveryFrameWithItsPause) {
    IQorController* p = Make(false);
    P<std::int32_t>(p, "Debug", PARAM_INT32) = 1;
    ASSERT_EQ(p->GetInfo(2, nullptr, nullptr, nullptr, nullptr, 0, 0), kOk);
    std::ifstream in(os::NativePath("c:\\pifoc.txt"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "0\tFF 00 00\n4\t00 00 00 0A\n20\tFF 08 00\n4\t08 00 00 0A\n");
}

TEST_F(Pifoc, ASilentUnitIsReportedOnceAndThenLeftAlone) {
    IQorController* p = Make(false);
    sim::GpibDevice::SetClockWaits(true);
    gpib_->SetFault(sim::Fault::kSilent);
    Read(p, 0);
    Read(p, 0);
    // A move the unit never answers is not done.
    const std::int32_t height = 2;
    const double ten = 10;
    EXPECT_EQ(p->Go(&height, &ten, 1), kFail);
    const auto log = ui::PromptService::log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "Pifoc is not active\nVerify power, connection\nand restart the software");
    EXPECT_EQ(log[0].caption, "Pifoc initialize");
    EXPECT_EQ(Frames().size(), 1u); // the first frame only
    EXPECT_EQ(sim::GpibDevice::TimeoutCodes(), (std::vector<int>{12}));
}

TEST_F(Pifoc, SerialHeightsAreBcdCodesAndALostReplyKeepsTheLastHeight) {
    IQorController* p = Make(true);
    struct Case {
        double target;
        Bytes frame;
    };
    const Case cases[] = {{0, {0xFF, 0x10, 0x00}},
                          {10, {0xFF, 0x12, 0x00}},
                          {49.95, {0xFF, 0x19, 0x99}},
                          {60, {0xFF, 0x19, 0x99}}};
    for (const Case& c : cases) {
        Height(p, c.target);
        const auto f = Frames();
        ASSERT_FALSE(f.empty()) << c.target;
        EXPECT_EQ(f.back(), c.frame) << c.target;
    }
    // Replies: 0750 is -12.5 µm; 2A00 holds no code: the height stays.
    for (const auto& [reply, height] : {std::pair{0x0750, -12.5}, std::pair{0x2A00, -12.5}}) {
        unit_.raw = reply;
        Read(p, 0);
        EXPECT_NEAR(Read(p, 2), height, 1e-9) << reply;
    }
    // The link falls silent: the frame fails and the height stays.
    unit_.raw = 0x0750;
    Read(p, 0);
    pty_->SetFault(sim::Fault::kSilent);
    Read(p, 0);
    EXPECT_NEAR(Read(p, 2), -12.5, 1e-9);
    // A move and a focus search whose frames the unit does not answer fail; asked again once it
    // answers, the same height is sent again.
    const std::int32_t height = 2, search = 3;
    const double five = 5, offset = 1;
    EXPECT_EQ(p->Go(&height, &five, 1), kFail);
    EXPECT_EQ(p->Go(&search, &offset, 1), kFail);
    pty_->SetFault(sim::Fault::kNone);
    Frames();
    Height(p, 5);
    const auto f = Frames();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back(), (Bytes{0xFF, 0x11, 0x00}));
}

// A unit whose replies are garbled did not confirm a height: the move and the focus search fail
// and the height stays where it was last read; once it answers again the same height is sent
// again rather than taken as reached.
TEST_F(Pifoc, AGarbledReplyFailsTheMoveAndKeepsTheHeight) {
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial" : "GPIB");
        IQorController* p = Make(serial);
        ASSERT_EQ(p->GetInfo(2, nullptr, nullptr, nullptr, nullptr, 0, 0), kOk);
        Height(p, 10);
        const double at = Read(p, 2);
        ASSERT_NEAR(at, 10, 0.1);
        Device().SetFault(sim::Fault::kGarbage);
        const std::int32_t height = 2, search = 3;
        const double twenty = 20, offset = 1;
        EXPECT_EQ(p->Go(&height, &twenty, 1), kFail);
        EXPECT_EQ(Read(p, 2), at);
        EXPECT_EQ(p->Go(&search, &offset, 1), kFail);
        EXPECT_EQ(Read(p, 2), at);
        Device().SetFault(sim::Fault::kNone);
        Frames();
        EXPECT_EQ(p->Go(&height, &twenty, 1), kOk);
        EXPECT_FALSE(Frames().empty());
        EXPECT_NEAR(Read(p, 2), 20, 0.1);
        StopKernel();
        gpib_.reset();
        pty_.reset();
    }
}

TEST_F(Pifoc, TheAutofocusHandsTheWholeSearchToTheUnit) {
    IQorController* p = Make(false);
    unit_.focusCode = 2048 + 287; // about 7 µm
    IQorObject* af = nullptr;
    ASSERT_EQ(K().LookupObject("Controller.Autofocus", nullptr, nullptr, &af, nullptr, nullptr), kOk);
    ASSERT_TRUE(af);
    p->GetInfo(2, nullptr, nullptr, nullptr, nullptr, 0, 0);
    Frames();
    const std::int32_t ch = 0;
    const double offset = 2;
    const double reached = 287 * 100.0 / 4096;
    const int code = static_cast<int>(std::trunc((reached + 2) / (100.0 / 4096) + 2048.5));
    const Bytes zero{0xFF, 0x08, 0x00}, search{0x01, 0x08, 0x00}, last{0xFF, code >> 8, code & 0xFF};
    // Counts below 300 raise the sensitivity, above 3300 lower it; each change runs the search
    // again.
    struct Case {
        int count;
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        {10, {zero, search, {0x03, 0xFF, 0xFF}, zero, search, last}},
        {100, {zero, search, last}},
        {2000, {zero, search, last}},
        {4000, {zero, search, {0x03, 0x00, 0xFF}, zero, search, last}},
    };
    for (const Case& c : cases) {
        unit_.count = c.count;
        ASSERT_EQ(static_cast<IQorController*>(af)->Go(&ch, &offset, 1), kOk);
        EXPECT_EQ(Frames(), c.frames) << c.count;
    }
}

} // namespace
} // namespace qor::test
