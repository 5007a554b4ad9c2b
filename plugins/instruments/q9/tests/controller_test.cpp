// "Controller.Q9" in a kernel with the build's module: defaults, description, texts,
// conversions (checked against numpy and scipy), coefficients, reads and moves on the board
// simulator, the recorder's runs, the commander's start-up and the triggers.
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
    };
    Step GetStep(std::int32_t ch) {
        Step s;
        C()->GetStep(&ch, &s.position, &s.status, 1, &s.back, &s.flags);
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

} // namespace
} // namespace qor::test
