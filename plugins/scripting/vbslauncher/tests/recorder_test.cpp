// "Recoder.VBSAutoLinearity" driven as the acquisition process drives it (status requests,
// spectra handed over), with the real "Peak.Fit" fitting the lines and the spectrometer drive of
// QorAutoCalFixture giving the calibration it corrects.
#include <cmath>
#include <cstdlib>
#include <optional>

#include <QPushButton>
#include <QWidget>
#include <fstream>

#include "autocal.h"
#include "launcher.h"
#include "launcher_fixture.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/ui/window.h"

namespace qor::vbs::test {
namespace {

constexpr const char* kLowPeak = "Could not find peak or intensity too low. Please check your sample.";

class RecorderTest : public LauncherTest {
protected:
    RecorderTest() {
        Tree().AddModules(std::getenv("QOR_BIN"), "Treatment", {"QorPeakBand"});
        Tree().AddModules(std::getenv("QOR_BIN"), "Basic", {"QorDataManager"});
        Tree().Copy(std::string(std::getenv("QOR_SCRIPTING_FIXTURES")) + "/QorAutoCalFixture.so",
                    "PlugIns/Basic/QorAutoCalFixture.so");
    }
    IQorRecorder* Rec() {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Recoder.VBSAutoLinearity", nullptr, &o, nullptr, nullptr));
        return static_cast<IQorRecorder*>(o);
    }
    IQorObject* Ctl() {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Controller.AutoCalFixture", nullptr, &o, nullptr, nullptr));
        return o;
    }
    template <class T> T& P(const char* name, std::uint32_t type, IQorObject* owner = nullptr) {
        return *Param<T>(owner ? owner : Rec(), name, type);
    }
    std::vector<std::string>& Calls() {
        return P<std::vector<std::string>>("Calls", PARAM_STRING | PARAM_ARRAY, Ctl());
    }
    // One evaluation half a second after the previous one.
    std::uint32_t Eval() {
        clock.Advance(500);
        Pass();
        std::uint32_t s = 99;
        Rec()->GetStatus(&s, nullptr, 0, nullptr);
        return s;
    }
    // Evaluations until the recorder asks for an acquisition (0) or ends the run (2).
    std::uint32_t EvalUntilAcquireOrEnd() {
        for (int i = 0; i < 3000; ++i) {
            const std::uint32_t s = Eval();
            if (s != 1) return s;
        }
        return 1;
    }
    // A spectrum of n points from `first` by `step` in `unit`: a Gaussian line of height `a`
    // and half width `w` at `p` over a slope.
    IQorDataMatrix* Line(const char* unit, double first, double step, int n, double p, double w, double a) {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk,
                  K().CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr));
        auto* d = static_cast<IQorDataMatrix*>(o);
        d->SetDimensions(1, &n, ELEM_FLOAT, -1);
        std::vector<float> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double x = first + step * i;
            const double t = (x - p) / w;
            v[static_cast<std::size_t>(i)] =
                static_cast<float>(a * std::exp(-4 * std::log(2.0) * t * t) + 0.2 * i);
        }
        d->SetBlock(0, v.data(), n, 0, ELEM_FLOAT);
        const double last = first + step * (n - 1);
        d->SetAxis(-1, nullptr, 0, "Spectrum", "Spectr", unit, 0, ELEM_FLOAT);
        d->SetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE);
        return d;
    }
    void Acquire(IQorObject* d) {
        Rec()->UpdateData(0, d, nullptr, nullptr, 0, nullptr);
        Rec()->UpdateData(3, d, nullptr, nullptr, 0, nullptr);
    }
    float Fitted(IQorObject* d, const char* column) {
        IQorObject* t = nullptr;
        EXPECT_EQ(kOk, K().LookupObject("Table", "Peak", nullptr, &t, d, nullptr));
        std::int32_t row = 0;
        float v = NAN;
        static_cast<IQorTable*>(t)->GetCell(nullptr, &row, column, nullptr, &v, CELL_FLOAT);
        return v;
    }
    double ToNm(double shift) {
        EXPECT_EQ(kOk, K().ConvertUnit(&shift, "1/cm", 1, 1, 0, 0, "nm"));
        return shift;
    }
    // A run of CurrentTest 1 up to the end of the zero-order fit.
    std::uint32_t ZeroOrderRun(double amplitude) {
        P<std::uint32_t>("CurrentTest", PARAM_UINT32) = 1;
        Rec()->Start();
        if (EvalUntilAcquireOrEnd() != 0) return 99;
        Acquire(Line("nm", -5, 0.05, 201, 0.27, 0.3, amplitude));
        return EvalUntilAcquireOrEnd();
    }
};

TEST(PeakSearch, WindowAndFirstOfEqualMaxima) {
    std::vector<float> v(200, 1.0f);
    // The expected peak 10 points from the start: indexes 0-59 are searched, 60 is not.
    v[60] = 9;
    v[59] = 5;
    EXPECT_EQ(PeakIndexNear(v.data(), 200, 10), 59);
    v[59] = 1;
    v[0] = 5;
    EXPECT_EQ(PeakIndexNear(v.data(), 200, 10), 0);
    // Equal maxima: the first one wins.
    std::vector<float> w(100, 0.0f);
    w[30] = w[40] = w[45] = 7;
    EXPECT_EQ(PeakIndexNear(w.data(), 100, 40), 30);
    EXPECT_EQ(PeakIndexNear(w.data(), 0, 0), -1);
}

TEST(Calibration, FormulasAndRefusals) {
    EXPECT_EQ(*ZeroOrderOffset(1000, 0.27, 0.01), 1027.0);
    EXPECT_EQ(*ZeroOrderOffset(1000, -0.27, 0.01), 973.0); // toward zero
    EXPECT_DOUBLE_EQ(*TestBandKoeff(546.0, 546.5, 1000, 1027, 0.01), 546.0 / (-27 + 54650.0));
    EXPECT_FALSE(ZeroOrderOffset(1000, 0.27, 0));
    EXPECT_FALSE(TestBandKoeff(546, 546.5, 1000, 1000, 0));
    EXPECT_FALSE(TestBandKoeff(546, 0, 1000, 1000, 0.01)); // zero denominator
    EXPECT_FALSE(ZeroOrderOffset(1000, INFINITY, 0.01));
    EXPECT_FALSE(TestBandOffset(NAN, 1, 2));
    EXPECT_EQ(*TestBandOffset(10.7, 3.2, 100), 107.0);
}

TEST_F(RecorderTest, FullRunMeasuresOffsetThenFactor) {
    auto& calls = Calls();
    IQorRecorder* r = Rec();
    r->Start();
    std::uint32_t s = 99;
    // Within 500 ms of the start nothing happens.
    r->GetStatus(&s, nullptr, 0, nullptr);
    EXPECT_EQ(s, 1u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(P<std::int32_t>("StatusNum", PARAM_INT32), -5);
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 0u);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "Go Filter 0.6");
    EXPECT_EQ(calls[1], "Calibrate Spectro 11");
    EXPECT_EQ(P<std::int32_t>("StatusNum", PARAM_INT32), -4);
    // Zero-order exposure, then the zero-order line.
    std::uint32_t mode = 0;
    double exposure = 0;
    P<double>("ExpoTime", PARAM_DOUBLE) = 2.5;
    r->GetAcqParam(&mode, nullptr, &exposure, nullptr);
    EXPECT_EQ(exposure, 2.5);
    EXPECT_EQ(mode & 0x2400u, 0u);
    IQorDataMatrix* zero = Line("nm", -5, 0.05, 201, 0.27, 0.3, 5000);
    Acquire(zero);
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 0u) << P<std::string>("StatusString", PARAM_STRING);
    const double pz = Fitted(zero, "p");
    EXPECT_NEAR(pz, 0.27, 0.01);
    const double offset = std::trunc(1000 + pz / 0.01);
    double* optim = &P<double>("OptimValues", PARAM_DOUBLE);
    EXPECT_EQ(optim[1], offset);
    ASSERT_EQ(calls.back().rfind("Go Spectro ", 0), 0u);
    const double bandNm = ToNm(520.7);
    EXPECT_NEAR(std::atof(calls.back().substr(11).c_str()), bandNm, 1e-3);
    // The test band in 1/cm, its line 2.4 1/cm above where the spectrometer believes it.
    IQorDataMatrix* band = Line("1/cm", 470, 0.5, 201, 523.1, 3, 5000);
    Acquire(band);
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 2u) << P<std::string>("StatusString", PARAM_STRING);
    const double d = ToNm(Fitted(band, "p"));
    const double koeff = bandNm / ((1000 - offset) + d / 0.01);
    EXPECT_DOUBLE_EQ(optim[0], koeff);
    EXPECT_EQ(optim[1], offset);
    EXPECT_EQ(P<std::uint32_t>("Optimized", PARAM_UINT32), 1u);
    EXPECT_EQ(P<std::int32_t>("StatusNum", PARAM_INT32), 0);
    char text[200];
    std::snprintf(text, sizeof text, "AutoCalibration done. Optimized Offset : %g - Optimized Koeff : %g",
                  offset, koeff);
    EXPECT_EQ(P<std::string>("StatusString", PARAM_STRING), text);
    // The grating of the calibration asked for is the current one (index 1).
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GetKf 1"), calls.end());
}

// The acquisition gives its spectra in the program's view unit: a zero-order spectrum arrives
// with its axis as values in 1/cm (relative to the laser). The line is found and measured in nm
// all the same.
TEST_F(RecorderTest, ZeroOrderInTheViewUnitIsMeasuredInNm) {
    P<std::uint32_t>("CurrentTest", PARAM_UINT32) = 1;
    Rec()->Start();
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 0u);
    IQorObject* o = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr));
    auto* zero = static_cast<IQorDataMatrix*>(o);
    const int n = 201;
    zero->SetDimensions(1, &n, ELEM_FLOAT, -1);
    std::vector<float> v(n);
    std::vector<double> axis(n);
    for (int i = 0; i < n; ++i) {
        const double nm = -5.01 + 0.05 * i, t = (nm - 0.27) / 0.3;
        v[static_cast<std::size_t>(i)] =
            static_cast<float>(5000 * std::exp(-4 * std::log(2.0) * t * t) + 0.2 * i);
        axis[static_cast<std::size_t>(i)] = nm;
        ASSERT_EQ(kOk, K().ConvertUnit(&axis[static_cast<std::size_t>(i)], "nm", 1, 1, 0, 0, "1/cm"));
    }
    zero->SetBlock(0, v.data(), n, 0, ELEM_FLOAT);
    zero->SetAxis(-1, axis.data(), n, "Spectrum", "Spectr", "1/cm", 0, ELEM_DOUBLE);
    Acquire(zero);
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 2u);
    EXPECT_EQ(P<std::string>("StatusString", PARAM_STRING).rfind("AutoCalibration done.", 0), 0u)
        << P<std::string>("StatusString", PARAM_STRING);
    EXPECT_EQ(P<std::uint32_t>("Optimized", PARAM_UINT32), 1u);
    EXPECT_NEAR(Fitted(zero, "p"), 0.27, 0.01);
    EXPECT_EQ((&P<double>("OptimValues", PARAM_DOUBLE))[1], std::trunc(1000 + Fitted(zero, "p") / 0.01));
}

TEST_F(RecorderTest, FailuresEndTheRunWithoutAValue) {
    struct Case {
        const char* name;
        std::uint32_t kfMode;
        double koeff;
        const char* text;
    } cases[] = {
        {"no calibration", 1, 0.01, "AutoCalibration failed: the spectrometer gives no calibration."},
        {"one value", 2, 0.01, "AutoCalibration failed: the spectrometer gives no calibration."},
        {"zero factor", 0, 0.0, "AutoCalibration failed: the measured lines give no valid calibration."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P<std::uint32_t>("KfMode", PARAM_UINT32, Ctl()) = c.kfMode;
        (&P<double>("Kf", PARAM_DOUBLE, Ctl()))[0] = c.koeff;
        double* optim = &P<double>("OptimValues", PARAM_DOUBLE);
        optim[0] = optim[1] = 0;
        EXPECT_EQ(ZeroOrderRun(5000), 2u);
        EXPECT_EQ(P<std::int32_t>("StatusNum", PARAM_INT32), 1);
        EXPECT_EQ(P<std::string>("StatusString", PARAM_STRING), c.text);
        EXPECT_EQ(P<std::uint32_t>("Optimized", PARAM_UINT32), 0u);
        EXPECT_TRUE(std::isfinite(optim[0]) && std::isfinite(optim[1]));
        // A failed run answers "finished" until the next start.
        EXPECT_EQ(Eval(), 2u);
        EXPECT_EQ(Eval(), 2u);
    }
    Rec()->Start();
    EXPECT_EQ(Eval(), 1u);
    EXPECT_EQ(P<std::int32_t>("StatusNum", PARAM_INT32), -5);
}

TEST_F(RecorderTest, AmplitudeEqualToTheMinimumFails) {
    P<std::uint32_t>("CurrentTest", PARAM_UINT32) = 1;
    Rec()->Start();
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 0u);
    IQorDataMatrix* d = Line("nm", -5, 0.05, 201, 0.27, 0.3, 1000);
    Acquire(d);
    // The fit ends; its amplitude is then made exactly the minimum before the evaluation.
    ASSERT_TRUE(PassUntil([&] {
        IQorObject* p = nullptr;
        return Failed(K().LookupObject("Process.Treater", nullptr, nullptr, &p, nullptr, nullptr));
    }));
    IQorObject* t = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Table", "Peak", nullptr, &t, d, nullptr));
    std::int32_t row = 0;
    float a = 1000;
    static_cast<IQorTable*>(t)->SetCell(nullptr, &row, "a", nullptr, &a, CELL_FLOAT);
    EXPECT_EQ(EvalUntilAcquireOrEnd(), 2u);
    EXPECT_EQ(P<std::string>("StatusString", PARAM_STRING), kLowPeak);
    EXPECT_EQ(P<std::int32_t>("StatusNum", PARAM_INT32), 1);
    // One above the minimum passes: the offset of the zero-order line.
    P<std::uint32_t>("MinIntensity", PARAM_UINT32) = 999;
    EXPECT_EQ(ZeroOrderRun(5000), 2u);
    EXPECT_EQ(P<std::uint32_t>("Optimized", PARAM_UINT32), 1u);
    EXPECT_EQ(
        P<std::string>("StatusString", PARAM_STRING).rfind("AutoCalibration done. Optimized Offset : 10", 0),
        0u);
}

TEST_F(RecorderTest, EmptySpectrumAndCancelMidFit) {
    P<std::uint32_t>("CurrentTest", PARAM_UINT32) = 1;
    Rec()->Start();
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 0u);
    IQorObject* empty = nullptr;
    ASSERT_EQ(kOk,
              K().CreateObject("DataMatrix", nullptr, &empty, nullptr, nullptr, nullptr, nullptr, nullptr));
    Acquire(empty);
    EXPECT_EQ(EvalUntilAcquireOrEnd(), 2u);
    EXPECT_EQ(P<std::int32_t>("StatusNum", PARAM_INT32), 1);
    // Cancelled while the fit still runs.
    Rec()->Start();
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 0u);
    Acquire(Line("nm", -5, 0.05, 201, 0.27, 0.3, 5000));
    P<std::uint32_t>("CancelAutoCalibration", PARAM_UINT32) = 1;
    clock.Advance(500);
    std::uint32_t s = 99;
    Rec()->GetStatus(&s, nullptr, 0, nullptr);
    EXPECT_EQ(s, 2u);
    EXPECT_EQ(P<std::int32_t>("StatusNum", PARAM_INT32), 3);
    EXPECT_EQ(P<std::string>("StatusString", PARAM_STRING), "AutoCalibration canceled");
}

TEST_F(RecorderTest, EndlessMoveWaitsAndSpikeFilterBits) {
    P<std::uint32_t>("Endless", PARAM_UINT32, Ctl()) = 1;
    P<double>("DensityFilter", PARAM_DOUBLE) = -1; // no filter move
    Rec()->Start();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Eval(), 1u);
    EXPECT_EQ(std::find(Calls().begin(), Calls().end(), "Go Filter -1"), Calls().end());
    struct Case {
        std::uint32_t filter;
        std::uint32_t in, out;
    } cases[] = {
        {0, 0x800002, 0x800002}, {1, 0x800002, 0}, {2, 0x2, 0x800000}, {3, 0, 0x800002}, {4, 0x800000, 0x2}};
    P<double>("ExpoTime", PARAM_DOUBLE) = 0; // automatic exposure
    for (const Case& c : cases) {
        P<std::uint32_t>("SpikeFilter", PARAM_UINT32) = c.filter;
        std::uint32_t mode = c.in;
        double e = -1;
        Rec()->GetAcqParam(&mode, nullptr, &e, nullptr);
        EXPECT_EQ(mode & 0x800002u, c.out) << c.filter;
        EXPECT_EQ(mode & 0x602420u, 0x602420u);
        EXPECT_EQ(e, 0.0);
    }
}

// The scheduled calibration from end to end in the kernel: the schedule starts the calibration
// script at 09:00; the run is driven as the automation control's AutoCalibrationEx (mode 0) drives
// it and its result applied as its mode 1 does (that method belongs to the control); the widget
// then shows the calibration up to date and its log window lists the line of the log.
TEST_F(RecorderTest, ScheduledCalibrationEndToEnd) {
    setenv("TZ", "UTC0", 1);
    tzset();
    WriteFile("PlugIns/Validation/AutoCalibrationHR.vbs", "x = 1\n");
    auto* c = static_cast<VBSLauncherCommander*>(Commander());
    QWidget bar;
    WindowHandle child = nullptr;
    ASSERT_EQ(kOk, c->CreateWidget(0, "StatusBar", ui::toHandle(&bar), &child));
    std::tm t{};
    t.tm_year = 2031 - 1900, t.tm_mon = 4, t.tm_mday = 6, t.tm_hour = 9, t.tm_min = 0, t.tm_sec = 2;
    clock.SetMilliseconds(static_cast<std::uint64_t>(static_cast<std::int64_t>(timegm(&t)) * 1000 -
                                                     os::WallClockAnchorMilliseconds()));
    P<std::uint32_t>("Scheduler", PARAM_UINT32) = 1;
    P<std::string>("Time", PARAM_STRING) = "09:00";
    std::string* table = &P<std::string>("CalibrationTable", PARAM_STRING);
    table[1] = "2031-5-5 08:00"; // laser 0, grating 1: due since yesterday
    *Param<std::uint32_t>(c, "ForceFlagRefresh", PARAM_UINT32) = 1;
    Pass();
    EXPECT_EQ(P<std::uint32_t>("ScheduledTrigger", PARAM_UINT32), 1u);
    EXPECT_NE(Process(), nullptr);
    EXPECT_EQ(c->calibrationWidget()->image(), 1);
    ASSERT_TRUE(RunToEnd());
    // AutoCalibrationEx mode 0: the run's settings, then the recorder started.
    P<std::uint32_t>("ScheduledTrigger", PARAM_UINT32) = 0;
    P<std::uint32_t>("CancelAutoCalibration", PARAM_UINT32) = 0;
    P<std::uint32_t>("CurrentTest", PARAM_UINT32) = 0;
    P<std::uint32_t>("ReturnToSwitch", PARAM_UINT32) = 1;
    P<double>("ExpoTime", PARAM_DOUBLE) = 0.5;
    P<double>("BandExpoTime", PARAM_DOUBLE) = 2;
    P<double>("DensityFilter", PARAM_DOUBLE) = 0.6;
    P<double>("TestBand", PARAM_DOUBLE) = 520.7;
    Rec()->Start();
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 0u);
    Acquire(Line("nm", -5, 0.05, 201, 0.27, 0.3, 5000));
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 0u);
    Acquire(Line("1/cm", 470, 0.5, 201, 523.1, 3, 5000));
    ASSERT_EQ(EvalUntilAcquireOrEnd(), 2u);
    ASSERT_EQ(P<std::uint32_t>("Optimized", PARAM_UINT32), 1u);
    // Mode 1 with the answer Yes: the pair goes to the spectrometer, the table gets the date.
    const double* optim = &P<double>("OptimValues", PARAM_DOUBLE);
    std::int32_t motor = 0;
    IQorObject* ctl = nullptr;
    ASSERT_EQ(kOk, K().GetMotorPosition("Spectro", nullptr, nullptr, nullptr, 0, nullptr, &ctl, &motor,
                                        nullptr, 0, nullptr));
    double pair[2] = {optim[0], optim[1]};
    std::int32_t grating = 1;
    ASSERT_EQ(kOk,
              static_cast<IQorController*>(ctl)->SetKf(static_cast<Word>(motor), reinterpret_cast<Word>(pair),
                                                       2, reinterpret_cast<Word>(&grating)));
    char line[96];
    std::snprintf(line, sizeof line, "SetKf %.17g %.17g", optim[0], optim[1]);
    EXPECT_EQ(Calls().back(), line);
    EXPECT_NE(optim[1], 1000.0);
    table[1] = "2031-5-6 09:00";
    char log[256];
    std::snprintf(
        log, sizeof log,
        "Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status\n"
        "[06/05/2031  09:00:31],lab,AutoCalibration,1,%g,%g,532,AutoCalibration successfully done.\n",
        optim[1], optim[0]);
    WriteFile("PlugIns/CalibrationLog.csv", log);
    // Past the scheduled minute (its checks start the script again while it lasts).
    ASSERT_TRUE(RunToEnd());
    t.tm_min = 5;
    clock.SetMilliseconds(static_cast<std::uint64_t>(static_cast<std::int64_t>(timegm(&t)) * 1000 -
                                                     os::WallClockAnchorMilliseconds()));
    Pass();
    ASSERT_TRUE(RunToEnd());
    *Param<std::uint32_t>(c, "ForceFlagRefresh", PARAM_UINT32) = 1;
    Pass();
    EXPECT_EQ(c->calibrationWidget()->image(), 0); // "CALIBOK"
    for (QPushButton* b : c->calibrationWidget()->window()->findChildren<QPushButton*>())
        if (b->text().isEmpty()) b->click();
    ASSERT_NE(c->calibrationWidget()->logWindow(), nullptr);
    IQorTable* shown = static_cast<IQorTable*>(c->calibrationWidget()->table());
    std::int32_t row = 0, column = 4;
    const char* offset = nullptr;
    shown->GetCell(nullptr, &row, nullptr, &column, &offset, CELL_TEXT);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%g", optim[1]);
    EXPECT_STREQ(offset, expected);
    unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace qor::vbs::test
