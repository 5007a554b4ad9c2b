// QorFourier's commander in a kernel: the transform data, the filter runs through
// "Process.Treater" against a transform in double precision, history, Cancel and the restart of
// an image when the limit moves.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>

#include "fourier_commander.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

// The owner of the shared "FourLimits" (the limit pointer of the dialog's area).
class LimitPointer : public sdk::PlainObject {
public:
    // The kernel is handed the array itself, with a count of 1 that matches its size, so a test
    // moves the limit simply by writing to limits[0].
    HResult Init() override {
        return sdk::Kernel()->RegisterParam(this, "FourLimits", limits, PARAM_DOUBLE | PARAM_SHARED, 1);
    }
    double limits[1] = {0};
};

// Holds one commander and plays the dialog, the area and the idle loop around it. A test calls
// Filter() for a whole run, or Show(), OnUpdateCommand() and Drive() one by one when it has to
// step in halfway.
class FourierTest : public TreatmentTest {
protected:
    void SetUp() override {
        StartTreatments();
        // The name is bound to the class linked into the test program, which is what lets the
        // dynamic_cast below succeed and the tests reach the commander's fields directly.
        TestFactories()["Commander.FourierLinked"] = [] { return new fourier::FourierCommander(); };
        c_ = dynamic_cast<fourier::FourierCommander*>(Object("Commander.FourierLinked"));
        ASSERT_NE(c_, nullptr);
        c_->dialog = this; // an open dialog (no window in this test)
    }
    // Idle cycles until the filter is done.
    void Drive() {
        // A run counts as finished only when lastRunState has caught up with kDone as well. After
        // 50 cycles the loop gives up silently, so a run that hangs shows up in the caller's
        // expectations and not here.
        for (int i = 0; i < 50 && !(c_->runState == fourier::FourierCommander::kDone &&
                                    c_->lastRunState == c_->runState);
             ++i) {
            std::int32_t state = 0;
            // The commander's update comes first in each cycle, then the idle time in which the
            // kernel's processes can work.
            c_->OnUpdateCommand(-1, nullptr, &state);
            RunIdle(10000);
        }
    }
    // The limit and both modes are set before the command starts the run. The order of the
    // arguments is apodization, then filter: Filter(d, 25, 3, 1) ends up in the history as
    // "Filtr=1, Apod=3".
    void Filter(IQorDataMatrix* d, double limit, std::int32_t apod, std::int32_t filter) {
        c_->fourLimit = limit;
        c_->fourMode[0] = apod;
        c_->fourMode[1] = filter;
        Show(d);
        c_->OnCommand(0, nullptr);
        Drive();
    }
    // Makes the object the sole content of a new active area, which is how the commander gets its
    // input. The ASSERT macros return from this helper only, so a failure here is recorded but the
    // calling test goes on.
    void Show(IQorObject* d) {
        TestFactories()["Area.List"] = [] { return new ListArea(); };
        IQorObject* o = nullptr;
        ASSERT_EQ(K().CreateObject("Area.List", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        static_cast<ListArea*>(o)->data = {d};
        K().AddView(nullptr, o);
        ASSERT_EQ(K().SetActiveArea(o), kOk);
    }
    fourier::FourierCommander* c_ = nullptr;
};

// A slow and a fast wave plus a sawtooth of period 7, so that there is something on both sides of
// each limit. The values stay between 50 and 156, hence a sum far from 0 and no spectrum that is
// zero by itself. The phase shifts the slow wave only, and equal arguments give equal data.
std::vector<float> Smooth(int n, double phase = 0) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<float>(100 + 40 * std::sin(0.03 * i + phase) + 10 * std::cos(0.7 * i) + (i % 7));
    return v;
}

// The filter in double: the spectrum padded to 2N, frequencies 0..c-1 and their mirrors kept.
std::vector<double> LowPass(const std::vector<float>& x, int big, int c) {
    // For 1000 points and big = 1024 this is a transform of 2048 points. The padding is implicit:
    // the sums below run over x only, as the remaining points would add 0.
    const int full = 2 * big;
    std::vector<double> re(full), im(full);
    // Bins from c to full - c keep their initial 0, which is the filter. With c = 1024 that leaves
    // out just bin 1024, the one without a mirror of its own.
    for (int k = 0; k < c; ++k) {
        double a = 0, b = 0;
        for (std::size_t j = 0; j < x.size(); ++j) {
            const double w = -2 * std::numbers::pi * static_cast<double>(j) * k / full;
            a += x[j] * std::cos(w);
            b += x[j] * std::sin(w);
        }
        re[k] = a;
        im[k] = b;
        // Frequency 0 has no mirror, and full - 0 would lie beyond the end of the vectors. The
        // others get their complex conjugate, as the spectrum of real data requires.
        if (k >= 1) {
            re[full - k] = a;
            im[full - k] = -b;
        }
    }
    std::vector<double> out(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
        double s = 0;
        for (int k = 0; k < full; ++k) {
            // Empty bins add nothing to the sum; skipping them only saves time.
            if (re[k] == 0 && im[k] == 0) continue;
            const double w = 2 * std::numbers::pi * static_cast<double>(j) * k / full;
            // The real part is enough, since the imaginary parts of each bin and its mirror
            // cancel.
            s += re[k] * std::cos(w) - im[k] * std::sin(w);
        }
        out[j] = s / full;
    }
    return out;
}

// 1000 points are padded to 2048, of which the transform object holds 1024 frequencies: row 0 is
// the real part, row 1 the other.
TEST_F(FourierTest, TransformDataOfAThousandPoints) {
    IQorDataMatrix* d = Spectrum(Smooth(1000));
    Filter(d, 100, 0, 0);
    IQorObject** reIm = nullptr;
    ASSERT_EQ(K().GetParam(c_, "ReIm", &reIm, PARAM_OBJECT_LIST, nullptr, nullptr, 0), kOk);
    auto* t = static_cast<IQorDataMatrix*>(reIm[0]);
    ASSERT_NE(t, nullptr);
    std::int32_t n = 0;
    const std::int32_t* sizes = nullptr;
    ASSERT_EQ(t->GetDimensions(&n, &sizes, nullptr, 0, nullptr), kOk);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(sizes[0], 2);
    EXPECT_EQ(sizes[1], 1024);
    // Starting from -1 makes a call that leaves the values untouched fail the checks below.
    double lo = -1, hi = -1;
    t->GetAxisRange(-1, &lo, &hi, 0, ELEM_DOUBLE);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 100.0);
    // the real part at frequency 0 is the sum of the spectrum
    const std::vector<float> x = Smooth(1000);
    double sum = 0;
    for (float v : x)
        sum += v;
    // The tolerance is relative because the sum is large, about 100 per point, and the transform
    // is read back as floats.
    EXPECT_NEAR(Values(t, 0)[0], sum, 1e-5 * sum);
}

TEST_F(FourierTest, FilterAgainstATransformInDouble) {
    struct Case {
        const char* what;
        double limit;
        // The limit is a percentage of the 1024 frequencies: 25 gives 0.25 * 1024 = 256.
        int kept; // frequencies of the 2048-point transform kept
    };
    const Case cases[] = {
        {"100 keeps all but frequency N", 100, 1024},
        {"50 keeps 512", 50, 512},
        {"0 keeps nothing", 0, 0},
        {"25", 25, 256},
    };
    for (const Case& k : cases) {
        // The limit doubles as the phase, so each case filters different data.
        const std::vector<float> x = Smooth(1000, k.limit);
        IQorDataMatrix* d = Spectrum(x);
        Filter(d, k.limit, 0, 0);
        const std::vector<double> want = LowPass(x, 1024, k.kept);
        const std::vector<float> got = Values(d);
        ASSERT_EQ(got.size(), x.size());
        // The largest error of all points is judged once per case. With values up to about 156,
        // 2e-3 is roughly one part in 100000.
        double worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LT(worst, 2e-3) << k.what;
        EXPECT_EQ(LastHistory(d).first, "Fourier:Inv") << k.what;
        // Ends this case's run; the dialog pointer is then set again so that the next case starts
        // with an open dialog.
        c_->Closed();
        c_->dialog = this;
    }
}

TEST_F(FourierTest, ValuesThatAreNotFiniteAreLeftAsTheyWereAndTheRestFiltered) {
    const std::vector<float> x = Smooth(300);
    // The same spectrum twice: one with the bad values, the other with the bridges the filter is
    // expected to put in their place. Filtering both must give identical floats wherever the input
    // was finite.
    std::vector<float> bad = x, bridged = x;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    bad[0] = nan; // an end takes its nearest finite neighbour
    bridged[0] = x[1];
    for (int j = 100; j < 104; ++j) // a run takes the line between its neighbours
        bad[j] = nan, bridged[j] = x[99] + (x[104] - x[99]) * static_cast<float>(j - 99) / 5.0f;
    bad[200] = inf;
    bridged[200] = x[199] + (x[201] - x[199]) / 2.0f;
    bad[299] = -inf;
    bridged[299] = x[298];
    IQorDataMatrix* d = Spectrum(bad);
    Filter(d, 25, 0, 0);
    c_->Closed();
    c_->dialog = this;
    IQorDataMatrix* ref = Spectrum(bridged);
    Filter(ref, 25, 0, 0);
    const std::vector<float> got = Values(d), want = Values(ref);
    // NaN is not equal even to itself, so the values that were not finite are compared byte by
    // byte.
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isfinite(bad[i]))
            EXPECT_EQ(got[i], want[i]) << i;
        else
            EXPECT_EQ(std::memcmp(&got[i], &bad[i], sizeof(float)), 0) << i << " kept as it was";
    }
    // The seven are point 0, points 100 to 103, point 200 and point 299.
    EXPECT_EQ(LastHistory(d).second,
              "Lim=25, Filtr=0, Apod=0, 7 values that are not numbers left as they were");
}

TEST_F(FourierTest, HistoryAndCancel) {
    const std::vector<float> x = Smooth(300);
    IQorDataMatrix* d = Spectrum(x);
    InfoBlock* info = nullptr;
    ASSERT_TRUE(Succeeded(d->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info);
    // Copied before the run, because the same info block is read again after the filter and after
    // the cancel.
    const std::int32_t unchanged = info->words[0];
    const std::string log = ::testing::TempDir() + "fourier_cancel_run.log";
    // A log left by an earlier run could supply the line searched for below.
    std::filesystem::remove(log);
    K().SetRunLog(log);
    Filter(d, 25, 3, 1);
    EXPECT_EQ(LastHistory(d),
              std::make_pair(std::string("Fourier:Inv"), std::string("Lim=25, Filtr=1, Apod=3")));
    EXPECT_NE(Values(d), x);
    EXPECT_NE(info->words[0], unchanged) << "the filter marks the data modified";
    c_->Cancel();
    // Exact equality: Cancel has to bring back the very values, not an approximation from
    // transforming back.
    EXPECT_EQ(Values(d), x);
    EXPECT_EQ(info->words[0], unchanged) << "a cancelled transform leaves the data as modified as it was";
    // The run's log does not leave the filter standing as applied: its last word on it is the cancel.
    {
        std::ifstream in(log);
        std::string line, last;
        // Only the last matching line survives the loop. If there is none, last stays empty and
        // the search below fails as it should.
        while (std::getline(in, line))
            if (line.find("Fourier:Inv") != std::string::npos) last = line;
        EXPECT_NE(std::string::npos, last.find("Fourier:Inv cancelled: the data is back as it was")) << last;
    }
    K().SetRunLog("");
    // the transform of the transform is refused
    c_->Closed();
    c_->dialog = this;
    // A fresh run at limit 100 provides the transform object that is then shown as if it were
    // data.
    Filter(d, 100, 0, 0);
    IQorObject* t = c_->Transform();
    ASSERT_NE(t, nullptr);
    Show(t);
    EXPECT_EQ(c_->RunFourier(0), kFail);
}

TEST_F(FourierTest, MovingTheLimitRestartsAnImage) {
    std::vector<std::vector<float>> spectra;
    // 200 short spectra are enough work for the single step below to stop partway, which the
    // progress checks make sure of.
    for (int s = 0; s < 200; ++s)
        spectra.push_back(Smooth(16, s));
    IQorDataMatrix* map = Map(10, 20, spectra);
    TestFactories()["Pointer.Limit"] = [] { return new LimitPointer(); };
    auto* pointer = static_cast<LimitPointer*>(Object("Pointer.Limit"));
    // The shared limit must agree with the one given to Filter(), so that the later move to 0 is
    // the only change.
    pointer->limits[0] = 100;
    Filter(map, 100, 0, 0);
    // filter again; after the first step of the run the pointer moves to 0
    c_->FilterAgain(false);
    std::int32_t state = 0;
    c_->OnUpdateCommand(-1, nullptr, &state);
    IQorObject* runner = nullptr;
    ASSERT_EQ(K().LookupObject("Process.Treater", nullptr, nullptr, &runner, nullptr, nullptr), kOk);
    std::int32_t progress = 0, again = 0, wait = 0;
    // The runner is stepped by hand instead of through RunIdle(), which gives the test a point
    // inside the run at which to move the limit.
    static_cast<IQorProcess*>(runner)->Step(0, &progress, &again, 0, &wait);
    ASSERT_GT(progress, 0);
    ASSERT_LT(progress, 100);
    pointer->limits[0] = 0;
    c_->OnUpdateCommand(-1, nullptr, &state);
    Drive();
    // Limit 0 keeps no frequency, so each spectrum has to be all zeros. Had the run gone on
    // instead of starting over, those done in the first step at limit 100 would still hold their
    // values.
    for (int s = 0; s < 200; ++s)
        EXPECT_EQ(Values(map, s), std::vector<float>(16, 0.0f)) << s;
}

} // namespace
} // namespace qor::test
