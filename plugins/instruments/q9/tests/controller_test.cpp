// "Controller.Q9" in a kernel with the build's module: defaults, description, texts,
// conversions (checked against numpy and scipy), coefficients, reads and moves on the board
// simulator, the recorder's runs, the commander's start-up and the triggers.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "q9_fixture.h"

namespace qor::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

class ControllerTest : public Q9ControllerTest {
public:
    IQorController* C() { return Controller(); }
    std::string Text(std::int32_t ch, double step) {
        const char* t = "(unset)";
        C()->StepToString(ch, step, &t);
        return t;
    }
    double StepToValue(std::int32_t ch, double step) {
        double v = -12345;
        EXPECT_EQ(C()->StepToValue(ch, step, &v), kOk);
        return v;
    }
    double ValueToStep(std::int32_t ch, double value) {
        double s = -12345;
        EXPECT_EQ(C()->ValueToStep(ch, &s, value), kOk);
        return s;
    }
    HResult Go(std::int32_t ch, double v) { return C()->Go(&ch, &v, 1); }
    struct Step {
        double position = -5;
        std::uint32_t status = 9, flags = 0;
        double back = -1;
        HResult answer = kOk;
    };
    Step GetStep(std::int32_t ch) {
        Step s;
        s.answer = C()->GetStep(&ch, &s.position, &s.status, 1, &s.back, &s.flags);
        return s;
    }
    // Runs a python script; its standard output, or "" when python or its packages are missing.
    std::string Python(const std::string& script) {
        if (::access(kPython, X_OK) != 0) return {};
        const std::string file = tree_.Path("check.py"), out = tree_.Path("check.out");
        std::ofstream(file) << script;
        const std::string cmd = std::string(kPython) + " " + file + " > " + out + " 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            ADD_FAILURE() << ReadFile(out);
            return {};
        }
        return ReadFile(out);
    }
    std::string Trace() { return ReadFile(tree_.Path("data/c/DebugQ9.txt")); }
};

TEST_F(ControllerTest, EmptyIniDefaultsDescriptionAndTexts) {
    struct Row {
        std::int32_t ch;
        const char *name, *unit;
        double lo, hi;
        std::int32_t count;
    };
    const Row rows[] = {
        {0, "Slit", "um", -1000, 1000000, 3},
        {1, "Spectro", "nm", -1000, 1000000, -7},
        {2, "Hole", "um", -1000, 1000000, 3},
        {3, "Filter", "od", -1000, 1000000, 6},
        {4, "Grating", "", 0, 3, 4},
        {5, "Laser", "nm", -1000, 1000000, 4},
        {6, "Polarizer1", "deg", -1000, 10000000, 3},
        {7, "(kept)", "deg", -1000, 1000000, 3},
        {9, "Video", "", -1000, 1000000, -7},
        {10, "WhiteLamp", "", -1, 100, -7},
        {14, "SysTemp1", "deg", -100, 1000000, -7},
        {16, "LaserShutter", "", 0, 1, -7},
        {17, "LaserRelay", "", 0, 1, -7},
        {19, "Reflection", "", 0, 65000, -7},
    };
    for (const Row& r : rows) {
        const char *name = "(kept)", *unit = "(kept)";
        double lo = 1, hi = 1;
        std::int32_t count = -7;
        ASSERT_EQ(C()->GetInfo(r.ch, &name, &unit, &lo, &hi, 0, reinterpret_cast<Word>(&count)), kOk) << r.ch;
        EXPECT_STREQ(name, r.name) << r.ch;
        EXPECT_STREQ(unit, r.unit) << r.ch;
        EXPECT_EQ(lo, r.lo) << r.ch;
        EXPECT_EQ(hi, r.hi) << r.ch;
        EXPECT_EQ(count, r.count) << r.ch;
    }
    EXPECT_EQ(C()->GetInfo(20, nullptr, nullptr, nullptr, nullptr, 0, 0), kFail);
    // The spectrograph description reaches "Spectrometer".
    IQorObject* spectrometer = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
    EXPECT_EQ(*Param<std::vector<double>>(spectrometer, "Grating", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{600, 1200, 1800, 2400}));
    EXPECT_EQ(*Param<std::vector<std::uint32_t>>(spectrometer, "Center", PARAM_UINT32 | PARAM_ARRAY),
              (std::vector<std::uint32_t>{512, 512, 512, 512}));

    const char* filters[] = {"100%", "50%", "25%", "10%", "1%", "0.1%"};
    for (int i = 0; i < 6; ++i) {
        const char* t = nullptr;
        ASSERT_EQ(C()->IndexToString(3, i, &t), kOk);
        EXPECT_STREQ(t, filters[i]);
    }
    EXPECT_EQ(Text(3, 120), "25%");
    EXPECT_EQ(Text(2, 463), "300"); // no name: the value
    EXPECT_EQ(Text(3, 121), "(unset)");
    EXPECT_EQ(Text(4, 2), "1800");
    std::int32_t index = -1;
    C()->StepToIndex(3, 300, &index);
    EXPECT_EQ(index, 5);
    double step = -1;
    C()->IndexToStep(3, &step, 5);
    EXPECT_EQ(step, 300);
    // An index past the positions sets nothing and fails, so lists of the positions end there.
    EXPECT_EQ(C()->IndexToStep(3, &step, 6), kFail);
    EXPECT_EQ(step, 300);
    const char* none = "(kept)";
    EXPECT_EQ(C()->IndexToString(4, 4, &none), kFail);
    EXPECT_STREQ(none, "(kept)");
    // Lasers: only the fitted ones count.
    std::copy_n(std::begin({1u, 0u, 1u, 1u}), 4, U("LaserActive"));
    index = 77;
    C()->StepToIndex(5, 30, &index);
    EXPECT_EQ(index, 1);
    index = 77;
    C()->StepToIndex(5, 163, &index);
    EXPECT_EQ(index, 77);
    C()->IndexToStep(5, &step, 2);
    EXPECT_EQ(step, 453);
    const char* format = nullptr;
    C()->GetValue(1, 5, 0, reinterpret_cast<Word>(&format));
    EXPECT_STREQ(format, "%0.2f");
    // Page 6 does not exist: nothing opens.
    EXPECT_EQ(C()->Properties(nullptr, 0x602, nullptr), kOk);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ControllerTest, IniCountsAndIndexesAreCheckedBeforeUse) {
    Configure([&] {
        U("NbPositions")[3] = 9;
        CurrentPos()[4] = 7;
    });
    EXPECT_EQ(U("NbPositions")[3], 6u);
    EXPECT_EQ(CurrentPos()[4], 0);
    EXPECT_EQ(Text(3, 300), "0.1%");
    EXPECT_EQ(Go(4, 5), q9::kInvalidArg);
    EXPECT_EQ(CurrentPos()[4], 0);
}

TEST_F(ControllerTest, SpectrographConversionsAgreeWithNumpyAndScipy) {
    // Tables: numpy.savetxt per grating; expected values from scipy's interp1d with extrapolation.
    const std::string folder = tree_.PlugIns() + "/";
    ASSERT_NE(C(), nullptr); // started before the tables exist
    const std::string out = Python(R"(
import math, numpy as np
from scipy.interpolate import interp1d
folder = ")" + folder + R"("
k, O, G = 1.047e-05, 64029, 600.0
f = 2 * math.cos(12.5 * 0.017453292519943278) * 1e6 / G
for s in (64029, 70000, 150000, 10000):
    print("eq", s, repr(f * math.sin((s - O) * k)))
for v in (0.0, 123.4, 532.0, -50.0, 5000.0):
    x = max(-1.0, min(1.0, v / f))
    print("inv", v, repr(math.asin(x) / k + O))
steps = np.array([1000, 2000, 3500, 5000, 8000]); values = np.array([100.0, 210.5, 380.25, 532.1, 800.0])
with open(folder + "1.lin", "w") as fh:
    fh.write("1000\n")                      # no tab: ignored
    np.savetxt(fh, np.column_stack([steps, values]), fmt=["%d", "%.4f"], delimiter="\t")
with open(folder + "2.lin", "w") as fh:
    fh.write("0\t0\n")                      # skipped in the second file only
    np.savetxt(fh, np.column_stack([steps * 2, values]), fmt=["%d", "%.4f"], delimiter="\t")
big = np.arange(501)
np.savetxt(folder + "3.lin", np.column_stack([big * 10, big * 0.5 + 1]), fmt=["%d", "%.3f"], delimiter="\t")
np.savetxt(folder + "4.lin", np.array([[5, 1.0], [4, 2.0]]), fmt=["%d", "%.1f"], delimiter="\t")
for s in (500, 1000, 2700, 8000, 9000):
    print("t1", s, repr(float(interp1d(steps, values, fill_value="extrapolate")(s))))
for s in (500, 3000, 16000, 20000):
    print("t2", s, repr(float(interp1d(steps * 2, values, fill_value="extrapolate")(s))))
for v in (50.0, 300.0, 900.0):
    print("v1", v, repr(float(interp1d(values, steps, fill_value="extrapolate")(v))))
print("t3", 4995, repr(float(interp1d(big[:500] * 10, big[:500] * 0.5 + 1, fill_value="extrapolate")(4995))))
)");
    if (out.empty()) GTEST_SKIP() << "no python3 with numpy and scipy";
    std::istringstream lines(out);
    std::string kind;
    double x = 0, want = 0;
    struct Ref {
        std::string kind;
        double x, want;
    };
    std::vector<Ref> refs;
    while (lines >> kind >> x >> want)
        refs.push_back({kind, x, want});
    ASSERT_EQ(refs.size(), 22u) << out;
    // Without tables: the grating equation of grating 0.
    EXPECT_EQ(ValueToStep(1, 0), 64029);
    EXPECT_EQ(StepToValue(1, 64029), 0);
    for (const Ref& r : refs) {
        if (r.kind == "eq") {
            EXPECT_NEAR(StepToValue(1, r.x), r.want, 1e-9) << r.x;
        } else if (r.kind == "inv") {
            EXPECT_NEAR(ValueToStep(1, r.x), r.want, 1e-6) << r.x;
        }
    }
    // With the tables of the files just written.
    Restart();
    ASSERT_NE(C(), nullptr);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("3.lin holds more than 500 entries: the first 500 are used"), std::string::npos);
    EXPECT_NE(boxes[1].find("4.lin is not used"), std::string::npos);
    for (const Ref& r : refs) {
        if (r.kind == "t1" || r.kind == "v1" || r.kind == "t2" || r.kind == "t3") {
            CurrentPos()[4] = r.kind == "t2" ? 1 : r.kind == "t3" ? 2 : 0;
            if (r.kind == "v1")
                EXPECT_NEAR(ValueToStep(1, r.x), r.want, 1e-6) << r.x;
            else
                EXPECT_NEAR(StepToValue(1, r.x), r.want, 1e-9) << r.kind << " " << r.x;
        }
    }
    // A refused table leaves the grating equation in force for grating 3.
    CurrentPos()[4] = 3;
    EXPECT_NEAR(StepToValue(1, 514685), 0, 1e-9);
    // LinOffset shifts every table step.
    CurrentPos()[4] = 0;
    Param<std::int32_t>(C(), "LinOffset", PARAM_INT32)[0] = 1000;
    EXPECT_NEAR(StepToValue(1, 3000), 210.5, 1e-9);
    // GetKf: the table's slope at the stored position and LinOffset; without table, the coefficients.
    CurrentPos()[1] = 3000;
    const double* values = nullptr;
    std::int32_t count = 0, k = 0;
    ASSERT_EQ(C()->GetKf(1, reinterpret_cast<Word>(&values), reinterpret_cast<Word>(&count),
                         reinterpret_cast<Word>(&k)),
              kOk);
    ASSERT_EQ(count, 2);
    EXPECT_NEAR(values[0], (380.25 - 210.5) / 1500, 1e-12);
    EXPECT_EQ(values[1], 1000);
    k = 3;
    ASSERT_EQ(C()->GetKf(1, reinterpret_cast<Word>(&values), reinterpret_cast<Word>(&count),
                         reinterpret_cast<Word>(&k)),
              kOk);
    EXPECT_EQ(values[0], 1.049e-05);
    EXPECT_EQ(values[1], 514685);
    k = 4;
    EXPECT_EQ(C()->GetKf(1, reinterpret_cast<Word>(&values), reinterpret_cast<Word>(&count),
                         reinterpret_cast<Word>(&k)),
              kFail);
}

TEST_F(ControllerTest, CoefficientsAndRefusedDivisors) {
    const double* values = nullptr;
    std::int32_t count = 0, k = 2;
    ASSERT_EQ(C()->GetKf(1, reinterpret_cast<Word>(&values), reinterpret_cast<Word>(&count),
                         reinterpret_cast<Word>(&k)),
              kOk);
    EXPECT_EQ(values[0], 1.04845e-05);
    EXPECT_EQ(values[1], 364729);
    auto* koeff = Param<double>(C(), "SpectroKoeff", PARAM_DOUBLE);
    const double one[] = {2e-05, 99};
    std::int32_t index = 0;
    ASSERT_EQ(C()->SetKf(1, reinterpret_cast<Word>(one), 1, reinterpret_cast<Word>(&index)), kOk);
    EXPECT_EQ(koeff[0], 2e-05);
    EXPECT_EQ(U("Position1")[4], 64029u);
    EXPECT_EQ(koeff[1], 1.04598e-05);
    EXPECT_EQ(C()->SetKf(1, reinterpret_cast<Word>(one), 1, 0), q9::kInvalidArg); // no index
    EXPECT_EQ(C()->SetKf(5, reinterpret_cast<Word>(one), 1, 0), q9::kInvalidArg);
    const double zero[] = {0};
    EXPECT_EQ(C()->SetKf(1, reinterpret_cast<Word>(zero), 1, reinterpret_cast<Word>(&index)),
              q9::kInvalidArg);
    EXPECT_EQ(koeff[0], 2e-05);
    index = 1;
    const double laser[] = {640.5};
    ASSERT_EQ(C()->SetKf(5, reinterpret_cast<Word>(laser), 1, reinterpret_cast<Word>(&index)), kOk);
    EXPECT_EQ(Param<double>(C(), "Values2", PARAM_DOUBLE)[5], 640.5);
    // Divisors from the ini that leave the equation without an answer: E_FAIL, the value kept.
    Param<double>(C(), "Values1", PARAM_DOUBLE)[4] = 0; // G of grating 0
    double v = -3;
    EXPECT_EQ(C()->StepToValue(1, 70000, &v), kFail);
    EXPECT_EQ(C()->ValueToStep(1, &v, 500), kFail);
    EXPECT_EQ(v, -3);
    Param<double>(C(), "Values1", PARAM_DOUBLE)[4] = 600;
    Param<double>(C(), "Angle", PARAM_DOUBLE)[0] = 90;
    EXPECT_EQ(C()->ValueToStep(1, &v, 500), kFail);
    Param<double>(C(), "Angle", PARAM_DOUBLE)[0] = 12.5;
    koeff[0] = 0;
    EXPECT_EQ(C()->ValueToStep(1, &v, 500), kFail);
    EXPECT_EQ(v, -3);
}

class BoardTest : public ControllerTest {
public:
    BoardTest() { AddBoard(); }
    // Bodies of the frames of one code since the last ClearFrames.
    std::vector<Frame> Sent(std::uint8_t code) { return Bodies(board_->Frames(code)); }
    void RunUntilGone(const char* process, int rounds, std::uint32_t stepMs) {
        for (int i = 0; i < rounds && Exists(process); ++i)
            Idle(1, stepMs);
    }
};

TEST_F(BoardTest, ReadsRestartWarningFixedSpectroAndAbsentChannels) {
    board_->Restart();
    auto s = GetStep(1);
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{
                  "Quillon Warning: Quillon Electronics has been restarted\nPlease Init the spectrometer"}));
    EXPECT_EQ(s.flags, 0x20000730u);
    EXPECT_EQ(s.back, 4000);
    GetStep(1);
    EXPECT_EQ(Boxes().size(), 1u) << "once";
    EXPECT_EQ(Text(1, 64029), "???");
    // An absent channel's read fails: it keeps what the caller had and gains the flag.
    s = GetStep(14);
    EXPECT_EQ(s.position, -5);
    EXPECT_EQ(s.status, 9u);
    EXPECT_EQ(s.flags, 0x20000000u);
    // A fixed spectrograph answers without the electronics, and the next channel is answered.
    Configure([&] {
        U("FixedSpectro")[0] = 1;
        *Param<double>(C(), "FixedSpectroValue", PARAM_DOUBLE) = 532;
    });
    board_->ClearFrames();
    const std::int32_t channels[] = {1, 9};
    double steps[] = {-5, -5};
    std::uint32_t statuses[] = {9, 9}, flags[] = {0, 0};
    ASSERT_EQ(C()->GetStep(channels, steps, statuses, 2, nullptr, flags), kOk);
    EXPECT_EQ(steps[0], 532);
    EXPECT_EQ(statuses[0], 0u);
    EXPECT_EQ(steps[1], 0);
    EXPECT_EQ(flags[1], 0x20000400u);
    EXPECT_TRUE(Sent(0x14).empty());
    EXPECT_EQ(StepToValue(1, 12345), 532);
}

TEST_F(BoardTest, GratingAndLaserCompatibility) {
    struct Case {
        const char* what;
        std::int32_t channel;
        double value;
        std::int32_t grating, laser;
        std::uint32_t noWarning;
        HResult result;
        std::vector<std::string> boxes;
    };
    const std::string refused =
        "Quillon over limits: This 2400 gr/mm grating is NOT compatible with the current 785 nm laser.";
    const std::string limited = "Quillon Warning: 1800 gr/mm grating and 785 nm laser will work with some "
                                "limitations.\nAvailable spectral Range is 0 to 2000 cm-1.";
    const Case cases[] = {
        {"2400 with 785 nm", 4, 3, 0, 277, 0, kFail, {refused}},
        {"2400 with 785 nm, no warnings", 4, 3, 0, 277, 1, kFail, {}},
        {"785 nm under 2400",
         5,
         277,
         3,
         30,
         0,
         kFail,
         {"Quillon over limits: This 2400 gr/mm grating is NOT compatible with the current 785 nm laser."}},
        {"2400 with 532 nm", 4, 3, 0, 30, 0, kOk, {}},
        {"1800 with 785 nm warns", 4, 2, 0, 277, 0, kOk, {limited}},
        {"1800 with 785 nm warns once", 4, 2, 0, 277, 0, kOk, {}},
    };
    for (const Case& c : cases) {
        CurrentPos()[4] = c.grating;
        CurrentPos()[5] = c.laser;
        U("NoWarningMessage")[0] = c.noWarning;
        ui::PromptService::clearLog();
        EXPECT_EQ(Go(c.channel, c.value), c.result) << c.what;
        EXPECT_EQ(Boxes(), c.boxes) << c.what;
        if (c.channel == 4) {
            EXPECT_EQ(CurrentPos()[4], c.result == kOk ? c.value : c.grating) << c.what;
        } else if (c.result != kOk) {
            EXPECT_EQ(CurrentPos()[5], c.laser) << c.what;
        }
    }
}

// A read of the spectrograph that a move set going fails when the board's reply is garbled, for
// the spectrograph and for the grating that follows it: it is no "at rest", which the kernel would
// take as the end of the move. Once the board answers again it reads as moving.
TEST_F(BoardTest, AGarbledReadOfAMovingSpectrographFails) {
    CurrentPos()[1] = 0;
    ASSERT_EQ(Go(1, 80000), kOk);
    for (const std::int32_t channel : {1, 4}) {
        SCOPED_TRACE(channel);
        ptys_.back()->SetFault(sim::Fault::kGarbage);
        std::int32_t ch = channel;
        double step = 0;
        std::uint32_t status = 0;
        EXPECT_LT(C()->GetStep(&ch, &step, &status, 1, nullptr, nullptr), 0);
        ptys_.back()->SetFault(sim::Fault::kNone);
        EXPECT_EQ(GetStep(channel).status, 1u);
    }
}

TEST_F(BoardTest, MovesSendTheseFrames) {
    // Spectrograph: a move longer than 75000 steps goes at "MaxInitSpeed", the board counts down.
    CurrentPos()[1] = 0;
    ASSERT_EQ(Go(1, 80000), kOk);
    auto moves = Sent(0x94);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], (Frame{0x94, 1, 0, 0x80, 0x38, 0x01, 0, 0xE0, 0x2E, 0, 0}));
    clock_.Advance(100000);
    CurrentPos()[1] = 80000;
    board_->ClearFrames();
    ASSERT_EQ(Go(1, 5000), kOk); // 75000 steps: the channel's speed
    moves = Sent(0x94);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(Frame(moves[0].begin() + 7, moves[0].begin() + 9), (Frame{0xD0, 0x07}));
    // Over the grating's limit: clipped, with the warning.
    ASSERT_EQ(Go(1, 1500000), kOk);
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"Quillon Warning: Requiered position over system limits. Position "
                                        "will be set to the limit"}));
    clock_.Advance(1000000);
    EXPECT_EQ(board_->SpectroCounter(1), -1000000);
    EXPECT_EQ(GetStep(1).position, 1000000);
    ui::PromptService::clearLog();
    // Below 0 is no "huge" value: no clipping, no warning.
    ASSERT_EQ(Go(1, -500), kOk);
    clock_.Advance(1000000);
    EXPECT_EQ(board_->SpectroCounter(1), 500);
    EXPECT_TRUE(Boxes().empty());

    struct Case {
        const char* what;
        std::function<void()> setup;
        std::int32_t channel;
        double value;
        std::uint8_t code;
        std::vector<Frame> frames;
        std::uint8_t port;
    };
    const Case cases[] = {
        {"lamp -1 restores the stored intensity", [] {}, 10, -1, 0x8A, {{0x8A, 80}}, 0},
        {"laser relay always 1", [] {}, 17, 0, 0x86, {{0x86, 2, 1}}, 0},
        {"laser to position 2 with the shutter open",
         [&] { CurrentPos()[16] = 1; },
         5,
         163,
         0x88,
         {{0x88, 0}, {0x88, 2}, {0x88, 2}},
         2},
        {"shutter closed", [] {}, 16, 0, 0x88, {{0x88, 2}, {0x88, 0}, {0x88, 0}}, 0},
        {"shutter opened on laser position 2", [] {}, 16, 1, 0x88, {{0x88, 0}, {0x88, 2}, {0x88, 2}}, 2},
        {"quenching opens all three",
         [&] { Param<std::string>(C(), "ValueName4", PARAM_STRING)[5] = "Quenching"; },
         5,
         453,
         0x88,
         {{0x88, 3}, {0x88, 3}, {0x88, 7}},
         7},
        {"microscope closes the shutter",
         [&] { CurrentPos()[16] = 1; },
         8,
         0,
         0x88,
         {{0x88, 6}, {0x88, 4}, {0x88, 0}},
         0},
    };
    for (const Case& c : cases) {
        c.setup();
        board_->ClearFrames();
        ASSERT_EQ(Go(c.channel, c.value), kOk) << c.what;
        EXPECT_EQ(Sent(c.code), c.frames) << c.what;
        EXPECT_EQ(board_->port, c.port) << c.what;
    }
    // The shutter a microscope move closed opens again 2 s later, at the next read at rest.
    EXPECT_EQ(CurrentPos()[16], 0);
    clock_.Advance(1000);
    GetStep(8);
    EXPECT_EQ(board_->port, 0);
    clock_.Advance(1500);
    GetStep(8);
    EXPECT_EQ(CurrentPos()[16], 1);
    EXPECT_EQ(board_->port, 7);
    // The video moves the laser selector to "VISU".
    Param<std::string>(C(), "ValueName4", PARAM_STRING)[5] = "VISU";
    CurrentPos()[5] = 30;
    ASSERT_EQ(Go(9, 1), kOk);
    clock_.Advance(10000);
    EXPECT_EQ(board_->Motors().Counter(4), 453u);
    EXPECT_EQ(Sent(0x84).back(), (Frame{0x84, 1, 1}));
    EXPECT_TRUE(Boxes().empty());
}

// The laser selector moved to a step between its lines (a notch step typed on its page) is
// there, and the controller says so; a line's step is the line again.
TEST_F(BoardTest, ALaserStepBetweenItsLinesIsWhereTheSelectorIs) {
    for (double step : {200.0, 163.0}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(Go(5, step), kOk);
        clock_.Advance(10000);
        EXPECT_EQ(board_->Motors().Counter(4), static_cast<std::uint32_t>(step));
        EXPECT_EQ(GetStep(5).position, step);
    }
}

// A channel the instrument lacks (one the set-up declares not present, or no channel of the table)
// has no position to read, moves nowhere and has nothing to stop or calibrate: each call fails,
// the caller's numbers stay as they were and nothing reaches the board. The diode lacking still
// takes a gain for its relay, but no gain chosen from a reading it does not have.
TEST_F(BoardTest, ChannelsTheInstrumentLacksAreRefused) {
    struct Case {
        const char* what;
        std::int32_t channel;
        double target;
    } cases[] = {
        {"the second polarizer", 7, 10}, {"the fibre entrance", 18, 1}, {"a temperature", 14, 20},
        {"the diode's reading", 19, 0},  {"past the table", 20, 0},     {"below the table", -1, 0},
        {"past 32 bits", INT32_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock_.Advance(3000); // every channel is read again
        board_->ClearFrames();
        std::int32_t ch = c.channel;
        double step = -5;
        std::uint32_t status = 9;
        EXPECT_EQ(C()->GetStep(&ch, &step, &status, 1, nullptr, nullptr), kFail);
        EXPECT_EQ(step, -5);
        EXPECT_EQ(status, 9u);
        EXPECT_EQ(Go(ch, c.target), q9::kInvalidArg);
        EXPECT_EQ(C()->Stop(&ch, 1), kFail);
        EXPECT_EQ(C()->Calibrate(ch, 1, 0), kFail);
        EXPECT_EQ(C()->Calibrate(ch, 1, 1), kFail);
        EXPECT_TRUE(board_->Frames().empty());
    }
    // Fitted by the set-up, the second polarizer is read, moved and told.
    U("Present")[7] = 1;
    const std::int32_t polarizer = 7;
    double step = -5;
    EXPECT_EQ(C()->GetStep(&polarizer, &step, nullptr, 1, nullptr, nullptr), kOk);
    EXPECT_NE(step, -5);
    board_->ClearFrames();
    EXPECT_EQ(Go(7, 20), kOk);
    EXPECT_FALSE(board_->Frames().empty());
    EXPECT_EQ(C()->Stop(&polarizer, 1), kOk);
    // A gain of the diode's relay is taken whether the diode is fitted or not.
    EXPECT_EQ(Go(19, 30), kOk);
}

// A list refused for one of its channels sends nothing, not even for the channels before it.
TEST_F(BoardTest, AListRefusedForOneChannelMovesNone) {
    CurrentPos()[1] = 0;
    struct Case {
        const char* what;
        std::int32_t channel;
        double value;
    } cases[] = {
        {"grating past the table", 4, 9},
        {"no channel", 99, 0},
        {"no number", 10, std::nan("")},
        {"past 32 bits", 5, 1e12},
        {"past the laser's range", 5, 2147483647.0},
        {"a temperature", 14, 20},
        {"an absent channel", 7, 10},
    };
    for (const Case& c : cases) {
        board_->ClearFrames();
        const std::int32_t channels[2] = {1, c.channel};
        const double targets[2] = {5000, c.value};
        EXPECT_TRUE(Failed(C()->Go(channels, targets, 2))) << c.what;
        EXPECT_TRUE(Sent(0x94).empty()) << c.what;
        EXPECT_EQ(CurrentPos()[1], 0) << c.what;
    }
}

TEST_F(BoardTest, DiodeGainFollowsTheReadings) {
    Configure([&] { U("TraceDebug")[0] = 1; });
    struct Case {
        double reading;
        std::uint8_t gainAsked; // relay byte of the status request: the present gain
        const char* trace;
    };
    const Case cases[] = {{50, 1, "Gain changed : 1 -> 30"},
                          {5000, 30, "Gain changed : 30 -> 1"},
                          {150, 1, "Gain changed : 1 -> 10"},
                          {2000, 10, "Reset Gain to : 10"}};
    for (const Case& c : cases) {
        board_->ClearFrames();
        const std::int64_t before = os::UtcMillisecondsNow() % 86400000;
        ASSERT_EQ(C()->SetKf(19, reinterpret_cast<Word>(&c.reading), 1, 0), kOk);
        const std::int64_t after = os::UtcMillisecondsNow() % 86400000;
        EXPECT_EQ(Sent(0x0E), (std::vector<Frame>{{0x0E, 1, c.gainAsked}})) << c.reading;
        // "[hh:mm:ss:mmm](1) text": the process clock's time of the line (the clock moves while
        // the link waits for a reply, so the line lies between the times before and after).
        const std::string trace = Trace();
        const auto at = trace.find(std::string("](1) ") + c.trace + "\n");
        ASSERT_NE(at, std::string::npos) << c.trace << "\n" << trace;
        ASSERT_GE(at, 13u);
        int h = -1, m = -1, sec = -1, ms = -1;
        ASSERT_EQ(std::sscanf(trace.c_str() + at - 13, "[%2d:%2d:%2d:%3d]", &h, &m, &sec, &ms), 4);
        EXPECT_EQ(trace[at - 13], '[');
        const std::int64_t stamp = ((h * 60LL + m) * 60 + sec) * 1000 + ms;
        if (after >= before) {
            EXPECT_GE(stamp, before) << c.trace;
            EXPECT_LE(stamp, after) << c.trace;
        }
        clock_.Advance(1234);
    }
    // A gain chosen by value.
    ASSERT_EQ(Go(19, 30), kOk);
    board_->ClearFrames();
    const double reading = 10;
    ASSERT_EQ(C()->SetKf(19, reinterpret_cast<Word>(&reading), 1, 0), kOk);
    EXPECT_EQ(Sent(0x0E), (std::vector<Frame>{{0x0E, 1, 30}}));
    EXPECT_NE(Trace().find("Set Gain To : 30"), std::string::npos);
}

TEST_F(BoardTest, SpectrographReferenceRunOfTheRecorder) {
    U("Position1")[4] = 120000;    // the step of 0 nm: the run ends at -120000 on the board
    board_->PutSpectro(1, 250000); // approach switch on: the black area first
    board_->ClearFrames();
    ASSERT_EQ(C()->Calibrate(1, 0, 1), kOk);
    ASSERT_TRUE(Exists("Process.Q9"));
    EXPECT_EQ(U("CalibratingSpectro")[0], 1u);
    EXPECT_EQ(GetStep(1).status, 1u);
    const std::uint64_t start = clock_.Milliseconds();
    RunUntilGone("Process.Q9", 3000, 100);
    EXPECT_FALSE(Exists("Process.Q9"));
    EXPECT_EQ(U("CalibratingSpectro")[0], 0u);
    EXPECT_EQ(board_->SpectroCounter(1), -120000);
    EXPECT_EQ(GetStep(1).position, 120000);
    const auto refs = Sent(0x96);
    ASSERT_GE(refs.size(), 5u);
    EXPECT_EQ(refs[0], (Frame{0x96, 1, 1, 1, 0xE0, 0x2E, 0, 0})); // approach at "MaxInitSpeed"
    EXPECT_EQ(refs[1], (Frame{0x96, 1, 2, 1, 0xD0, 0x07, 0, 0})); // fine at 10 x "MinInitSpeed"
    EXPECT_EQ(refs.back(), (Frame{0x96, 1, 3, 0, 0, 0, 0, 0}));   // counter reset
    const auto moves = Sent(0x94);
    ASSERT_GE(moves.size(), 4u);
    EXPECT_EQ(moves[0], (Frame{0x94, 1, 1, 0xD7, 0xC1, 0, 0, 0xE0, 0x2E, 0, 0})); // + 49623
    // The move to the target, then the stop that ends the run.
    EXPECT_EQ(moves[moves.size() - 2], (Frame{0x94, 1, 0, 0xC0, 0xD4, 0x01, 0, 0xE0, 0x2E, 0, 0}));
    EXPECT_EQ(moves.back(), (Frame{0x94, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Steps are at least 200 ms apart.
    EXPECT_GT(clock_.Milliseconds() - start, 200u * (refs.size() + moves.size()));
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

TEST_F(BoardTest, AccessoryInitialisationOfThePresentChannels) {
    ASSERT_EQ(C()->Properties(nullptr, 20, nullptr), kOk);
    EXPECT_EQ(U("Initializing")[0], 1u);
    const std::uint64_t start = clock_.Milliseconds();
    RunUntilGone("Process.Q9", 2000, 100);
    EXPECT_FALSE(Exists("Process.Q9"));
    EXPECT_EQ(U("Initializing")[0], 0u);
    // Every present stepper towards its switch (slit, hole, filter, laser, polarizer 1), in order.
    std::vector<int> towardsSwitch;
    for (const Frame& f : Sent(0x90))
        if (f[2] == 0 && (f[3] | f[4] << 8) != 0) towardsSwitch.push_back(f[1]);
    EXPECT_EQ(towardsSwitch, (std::vector<int>{5, 3, 2, 4, 2}));
    // The DC commutations back to their positions (microscope, video); absent channels untouched.
    std::vector<int> dc;
    for (const Frame& f : Sent(0x84))
        dc.push_back(f[1]);
    EXPECT_EQ(dc, (std::vector<int>{6, 1}));
    // Three seconds after each of the seven channels.
    EXPECT_GE(clock_.Milliseconds() - start, 7u * 3000u);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

TEST_F(BoardTest, CommanderStartUp) {
    struct Case {
        std::uint32_t initOnStartup;
        size_t relayFrames;
        bool initialisation;
    };
    for (const Case c : {Case{1, 1, true}, Case{0, 1, false}, Case{2, 0, false}}) {
        IQorObject* o = nullptr;
        ASSERT_EQ(K().FindObject("Commander.Q9", nullptr, &o, nullptr, nullptr), kOk);
        *Param<std::uint32_t>(o, "InitOnStartup", PARAM_UINT32) = c.initOnStartup;
        Restart();
        ASSERT_EQ(K().FindObject("Commander.Q9", nullptr, &o, nullptr, nullptr), kOk);
        board_->ClearFrames();
        auto* commander = static_cast<IQorCommander*>(o);
        std::int32_t state = 0;
        commander->OnUpdateCommand(-1, nullptr, &state);
        const bool started = Exists("Process.Q9");
        commander->OnUpdateCommand(-1, nullptr, &state);
        EXPECT_EQ(Sent(0x86).size(), c.relayFrames) << c.initOnStartup;
        EXPECT_EQ(started, c.initialisation) << c.initOnStartup;
        RunUntilGone("Process.Q9", 2000, 100);
    }
}

TEST_F(BoardTest, SilentBoardKeepsPositionsAndFails) {
    ASSERT_EQ(GetStep(0).status, 0u);
    CurrentPos()[0] = 60;
    ptys_.back()->SetFault(sim::Fault::kSilent);
    const std::uint64_t before = clock_.Milliseconds();
    clock_.Advance(3000); // everything is read again
    const auto s = GetStep(0);
    EXPECT_EQ(s.position, 60);
    EXPECT_EQ(Go(0, 27), kFail);
    EXPECT_EQ(CurrentPos()[0], 60);
    EXPECT_EQ(Go(10, 50), kFail);
    EXPECT_LT(clock_.Milliseconds() - before, 60000u);
}

// A grating change keeps the wavelength: it queues a move of the spectrograph, a part of the
// grating's move. A spectrograph the board does not move fails the grating's move and its wait
// (the change used to answer success once queued); on a sound board the same change ends.
TEST_F(BoardTest, AGratingChangeWhoseSpectrographDoesNotMoveFails) {
    ASSERT_EQ(GetStep(0).status, 0u);
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound ? "sound board" : "silent board");
        CurrentPos()[4] = 0;
        ptys_.back()->SetFault(sound ? sim::Fault::kNone : sim::Fault::kSilent);
        const HResult moved = K().MoveMotor("Grating", 1, nullptr, MOVE_WAIT, 0);
        ptys_.back()->SetFault(sim::Fault::kNone);
        if (sound) {
            EXPECT_EQ(moved, kOk);
        } else {
            EXPECT_LT(moved, 0);
        }
    }
}

// The laser shutter on a board that garbles its port bits' answers: the move fails and the shutter
// reads the position it had, opened or closed.
TEST_F(BoardTest, ALaserShutterTheBoardDoesNotSetKeepsItsPosition) {
    GetStep(0);
    for (const std::int32_t from : {1, 0}) {
        SCOPED_TRACE(from);
        ptys_.back()->SetFault(sim::Fault::kNone);
        CurrentPos()[16] = from;
        ptys_.back()->SetFault(sim::Fault::kGarbage);
        EXPECT_LT(Go(16, 1 - from), 0);
        EXPECT_EQ(CurrentPos()[16], from);
        ptys_.back()->SetFault(sim::Fault::kNone);
        EXPECT_EQ(Go(16, 1 - from), kOk);
        EXPECT_EQ(CurrentPos()[16], 1 - from);
    }
}

TEST_F(BoardTest, RecorderFaultsEndTheRunWithOneReport) {
    // A spectrograph that does not come to rest within a state's bound.
    U("MaxInitSpeed")[0] = 1;
    board_->PutSpectro(1, 250000);
    ASSERT_EQ(C()->Calibrate(1, 0, 1), kOk);
    RunUntilGone("Process.Q9", 400, 1000);
    EXPECT_FALSE(Exists("Process.Q9"));
    EXPECT_EQ(U("CalibratingSpectro")[0], 0u);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Q9Recorder Error: GetStatus"}));
    EXPECT_FALSE(board_->SpectroMoving(1)) << "stopped";
    // A board that falls silent during the accessory run.
    ui::PromptService::clearLog();
    ASSERT_EQ(C()->Properties(nullptr, 20, nullptr), kOk);
    Idle(5, 100);
    ptys_.back()->SetFault(sim::Fault::kSilent);
    RunUntilGone("Process.Q9", 400, 1000);
    EXPECT_FALSE(Exists("Process.Q9"));
    EXPECT_EQ(U("Initializing")[0], 0u);
    const auto boxes = Boxes();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "Q9Recorder Error: GetStatus"), 1);
}

TEST_F(BoardTest, SpectroMovedByNameInNanometres) {
    double expected = 0;
    ASSERT_EQ(C()->ValueToStep(1, &expected, 532.0), kOk);
    board_->ClearFrames();
    ASSERT_EQ(K().MoveMotor("Spectro", 532.0, "nm", MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
    Idle(100, 100);
    const auto moves = Sent(0x94);
    ASSERT_GE(moves.size(), 1u);
    const std::uint32_t distance = moves[0][3] | moves[0][4] << 8 | moves[0][5] << 16 | moves[0][6] << 24;
    EXPECT_EQ(moves[0][2], 0); // the board counts down
    EXPECT_EQ(distance, static_cast<std::uint32_t>(std::trunc(expected)));
    EXPECT_EQ(board_->SpectroCounter(1), -static_cast<std::int32_t>(std::trunc(expected)));
    double value = 0;
    ASSERT_EQ(K().GetMotorPosition("Spectro", &value, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                   nullptr, nullptr, 0, nullptr),
              kOk);
    EXPECT_NEAR(value, 532.0, 0.01);
    // The kernel ends each move with a stop, which the board takes at rest.
    EXPECT_EQ(moves.back(), (Frame{0x94, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(BoardTest, TerminateClosesTheLaserShutters) {
    C()->Terminate(); // no board found yet: nothing sent
    EXPECT_TRUE(board_->Frames().empty());
    GetStep(0);
    board_->port = 0x17;
    CurrentPos()[16] = 1;
    board_->ClearFrames();
    C()->Terminate();
    EXPECT_EQ(Sent(0x88), (std::vector<Frame>{{0x88, 0x16}, {0x88, 0x14}, {0x88, 0x10}}));
    EXPECT_EQ(CurrentPos()[16], 0);
    U("Simulation")[0] = 1;
    board_->ClearFrames();
    C()->Terminate();
    EXPECT_TRUE(board_->Frames().empty());
}

TEST_F(ControllerTest, ModuleEntries) {
    void* module = ::dlopen(tree_.Path("PlugIns/Hardware/QorQ9.so").c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr);
    auto* create = reinterpret_cast<HResult (*)(IQorObject**, const char*, IHostKernel*)>(
        ::dlsym(module, "QorObjectCreator"));
    auto* check = reinterpret_cast<HResult (*)(IHostKernel*)>(::dlsym(module, "QorCheck"));
    ASSERT_TRUE(create && check);
    EXPECT_EQ(::dlsym(module, "QorInit"), nullptr);
    for (const char* name :
         {"controller.Q9", "COMMANDER.q9", "Trigger.VideoQ9", "Trigger.AcqQ9", "Recorder.Q9", "Process.Q9"}) {
        IQorObject* o = nullptr;
        EXPECT_EQ(create(&o, name, &K()), kOk) << name;
        ASSERT_NE(o, nullptr) << name;
        o->Release();
    }
    for (const char* name : {"Controller.Q9x", "Communication.Q9", "Controller"}) {
        auto* o = reinterpret_cast<IQorObject*>(0x1);
        EXPECT_EQ(create(&o, name, &K()), kFail) << name;
        EXPECT_EQ(o, reinterpret_cast<IQorObject*>(0x1)) << name;
    }
    EXPECT_EQ(check(&K()), kOk); // the start-up pool made the controller
    ::dlclose(module);
}

class VideoTriggerTest : public BoardTest {
public:
    VideoTriggerTest() {
        tree_.Copy(QOR_VIDEO_FIXTURE, "PlugIns/Basic/QorVideoFixture.so");
        Restart();
    }
    IQorController* Source() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Controller.VideoTest", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorController*>(o);
    }
    void SetSource(double index) {
        *Param<std::vector<std::string>>(Source(), "Positions",
                                         PARAM_STRING | PARAM_ARRAY) = {"Camera A", "Camera B", "Camera C"};
        const std::int32_t ch = 1;
        EXPECT_EQ(kOk, Source()->Go(&ch, &index, 1));
    }
    IQorTrigger* Trigger() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Trigger.VideoQ9", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorTrigger*>(o);
    }
    void Start() { Trigger()->Start(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr); }
    void Stop() { Trigger()->Stop(0); }
};

TEST_F(VideoTriggerTest, SourceZeroSwitchesVideoAndLamp) {
    Configure([&] { U("TraceDebug")[0] = 1; });
    SetSource(0);
    board_->ClearFrames();
    Start();
    Idle(20, 100);
    EXPECT_EQ(Sent(0x84), (std::vector<Frame>{{0x84, 1, 1}}));
    EXPECT_EQ(Sent(0x8A), (std::vector<Frame>{{0x8A, 80}}));
    board_->ClearFrames();
    Stop();
    Idle(20, 100);
    EXPECT_EQ(Sent(0x84), (std::vector<Frame>{{0x84, 1, 0}}));
    EXPECT_EQ(Sent(0x8A), (std::vector<Frame>{{0x8A, 0}}));
    const auto moves = *Param<std::vector<std::string>>(Source(), "Moves", PARAM_STRING | PARAM_ARRAY);
    EXPECT_EQ(moves.back(), "VSource=1");
    EXPECT_TRUE(Boxes().empty());
    const std::string trace = Trace();
    for (const char* line : {"Enter VideoTrigger Start", "Exit VideoTrigger Start", "Enter VideoTrigger Stop",
                             "Exit VideoTrigger Stop"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
}

TEST_F(VideoTriggerTest, SourceOneClosesTheShutterAroundTheCommutations) {
    SetSource(1);
    CurrentPos()[16] = 1;
    CurrentPos()[5] = 163; // laser position 2: bit 2
    board_->port = 2;
    board_->ClearFrames();
    const std::uint64_t before = clock_.Milliseconds();
    Start();
    // Closed before the microscope and the video moved.
    const auto frames = Bodies(board_->Frames());
    size_t closed = frames.size(), firstDc = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == Frame{0x88, 0} && closed == frames.size()) closed = i;
        if (frames[i][0] == 0x84 && firstDc == frames.size()) firstDc = i;
    }
    EXPECT_LT(closed, firstDc);
    EXPECT_EQ(Sent(0x84), (std::vector<Frame>{{0x84, 6, 1}, {0x84, 1, 1}}));
    EXPECT_EQ(board_->port, 0);
    EXPECT_GE(clock_.Milliseconds() - before, 1000u);
    // Reopened by the queued move.
    Idle(10, 100);
    EXPECT_EQ(CurrentPos()[16], 1);
    EXPECT_EQ(board_->port, 2);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "Quillon Video: Please Set the illuminator to the Video Position (2)"}));
    ui::PromptService::clearLog();
    U("NoWarningMessage")[0] = 1;
    board_->ClearFrames();
    Stop();
    Idle(10, 200);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Sent(0x84).back(), (Frame{0x84, 1, 0}));
}

TEST_F(VideoTriggerTest, SourceTwoOnlyTraces) {
    SetSource(2);
    board_->ClearFrames();
    Start();
    Stop();
    Idle(10, 100);
    EXPECT_TRUE(board_->Frames().empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(VideoTriggerTest, ScriptsSilenceTheBoxes) {
    tree_.Copy(QOR_Q9_SCRIPT_FIXTURE, "PlugIns/Basic/QorQ9ScriptFixture.so");
    Restart();
    IQorObject* launcher = nullptr;
    ASSERT_EQ(K().FindObject("Commander.VBSLauncher", nullptr, &launcher, nullptr, nullptr), kOk);
    // An automation request other than an ordinary run: no illuminator reminder.
    *Param<std::uint32_t>(launcher, "ActiveXType", PARAM_UINT32) = 0;
    SetSource(1);
    Start();
    Idle(10, 100);
    EXPECT_TRUE(Boxes().empty());
    // The automatic calibration script: refused in silence, and no limitation warning.
    *Param<std::string>(launcher, "SpecialScriptType", PARAM_STRING) = "autocalibration";
    CurrentPos()[5] = 277;
    EXPECT_EQ(Go(4, 3), kFail);
    EXPECT_EQ(Go(4, 2), kOk);
    EXPECT_TRUE(Boxes().empty());
    // A running script: refused in silence.
    *Param<std::string>(launcher, "SpecialScriptType", PARAM_STRING) = "";
    IQorObject* script = nullptr;
    ASSERT_EQ(K().CreateObject("Process.VBSLauncher", nullptr, &script, nullptr, nullptr, nullptr, nullptr,
                               nullptr),
              kOk);
    CurrentPos()[4] = 0;
    EXPECT_EQ(Go(4, 3), kFail);
    EXPECT_EQ(CurrentPos()[4], 0);
    EXPECT_TRUE(Boxes().empty());
}
} // namespace
} // namespace qor::test
