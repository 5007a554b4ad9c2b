// QorBaseline in a kernel: the "Baseline" object, its stored form and the treatments.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qor/os/archive.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

// Runs the baseline module in a live kernel and checks it from outside. A test attaches a baseline
// object to a data matrix, sets its type, attachment, degree and points, and then looks at the
// stored bytes, the evaluated curve or the values a treatment leaves behind. Treatments are run by
// number on the commander: 0 is Auto, 1 Fit, 2 Sub and 3 Convert. Sub and Convert work from points
// the object already holds, so a Fit, a copy or SetPoints has to come first, and Sub empties the
// points again.
class BaselineTest : public TreatmentTest {
protected:
    void SetUp() override { StartTreatments({"QorBaseline.so"}); }
    // The object is asked for on behalf of the data matrix, and this ties the two together: a type
    // set on it here shows up in the history row of a treatment run later on the same matrix.
    IQorBaseline* BaselineOf(IQorObject* data) {
        return static_cast<IQorBaseline*>(Object("Baseline", data));
    }
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Object("Commander.Baseline")); }
};

// A quadratic baseline under a Gaussian band.
std::vector<float> BandOnQuadratic(std::size_t n, std::vector<float>* band = nullptr) {
    std::vector<float> v(n);
    // The band alone is an optional second result, sized here so that callers can pass an empty
    // vector. It is what should remain once the baseline is gone.
    if (band) band->resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        // A peak of height 400 at index 120 that falls to 400/e, about 147, six samples to either
        // side.
        const double b = 400 * std::exp(-std::pow((x - 120) / 6.0, 2));
        // At i = 120 the baseline is 200 + 96 - 28.8 = 267.2 and the band adds 400, giving 667.2.
        // Far from the band the value is practically the baseline itself, which gives a fit enough
        // samples to find the parabola.
        v[i] = static_cast<float>(200 + 0.8 * x - 0.002 * x * x + b);
        if (band) (*band)[i] = static_cast<float>(b);
    }
    return v;
}

// Gives the bytes an object writes of itself, so that two states can be compared as a whole
// without a getter for each field.
std::vector<std::uint8_t> Stored(IQorObject* object) {
    os::MemoryStream stream;
    {
        // The archive lives in its own block and is flushed there, so it has passed on whatever it
        // buffered before the bytes of the stream are read.
        os::Archive ar(stream, os::Archive::store);
        EXPECT_EQ(object->Serialize(&ar), kOk);
        ar.Flush();
    }
    return stream.Bytes();
}

// Appends the raw bytes of the value in the machine's own byte order. The template argument fixes
// the width written, which is why the integer calls below name it: a plain literal would go out as
// an int.
template <class T> void Put(std::vector<std::uint8_t>& out, T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

TEST_F(BaselineTest, StoredFormIsTheArchiveLayout) {
    IQorDataMatrix* d = Spectrum(std::vector<float>(10, 1.0f));
    IQorBaseline* b = BaselineOf(d);
    struct Case {
        const char* what;
        std::size_t pairs;
    };
    // The last case has 0x8000 pairs, which is 65536 floats, the smallest power of two that no
    // longer fits the 16-bit count.
    for (const Case& c : {Case{"empty", 0}, Case{"two points", 2}, Case{"0xFFFF floats and more", 0x8000}}) {
        std::vector<float> points(2 * c.pairs);
        // Steps of one half stay exact in a float up to the last value, 32768.5, so comparing
        // bytes is no rounding hazard.
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = static_cast<float>(i) * 0.5f + 1;
        const std::int32_t type = 0, attach = 1, degree = 4;
        b->SetParams(&type, &attach, &degree);
        b->SetPoints(points.data(), static_cast<std::int32_t>(c.pairs));
        std::vector<std::uint8_t> want;
        Put<std::int32_t>(want, 0);
        // The stored order is degree, type, attach, while SetParams takes type, attach, degree.
        Put<std::int32_t>(want, degree);
        Put<std::int32_t>(want, type);
        Put<std::int32_t>(want, attach);
        // The count is in floats, not pairs: two points are written as 4. From 0xFFFF upwards the
        // 16-bit word is a marker and the real count follows in 32 bits, so the last case stores
        // 0xFFFF and then 0x00010000.
        if (points.size() < 0xFFFF) {
            Put<std::uint16_t>(want, static_cast<std::uint16_t>(points.size()));
        } else {
            Put<std::uint16_t>(want, 0xFFFF);
            Put<std::uint32_t>(want, static_cast<std::uint32_t>(points.size()));
        }
        for (float f : points)
            Put(want, f);
        const std::vector<std::uint8_t> bytes = Stored(b);
        EXPECT_EQ(bytes, want) << c.what;

        // loading gives the same object back (the first word is ignored)
        IQorObject* other = nullptr;
        ASSERT_EQ(K().CreateObject("Baseline", nullptr, &other, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        std::vector<std::uint8_t> in = bytes;
        // Alters the ignored word in the input. The object must still write 0 there, since its
        // stored form is compared with the unaltered bytes.
        in[0] = 7;
        os::MemoryStream stream(in);
        os::Archive ar(stream, os::Archive::load);
        ASSERT_EQ(other->Serialize(&ar), kOk) << c.what;
        EXPECT_EQ(Stored(other), bytes) << c.what;
        K().DestroyObject(other);
    }
}

TEST_F(BaselineTest, DamagedCountIsRefusedAndTheObjectKept) {
    IQorDataMatrix* d = Spectrum(std::vector<float>(10, 1.0f));
    IQorBaseline* b = BaselineOf(d);
    const float points[] = {1, 2, 3, 4};
    b->SetPoints(points, 2);
    const std::vector<std::uint8_t> before = Stored(b);
    std::vector<std::uint8_t> bad;
    // The header is well formed (first word 0, degree 2, type 1, attach 0), so loading gets as far
    // as the count before it can fail.
    for (std::int32_t v : {0, 2, 1, 0})
        Put(bad, v);
    Put<std::uint16_t>(bad, 0xFFFF);
    // The marker before it selects the 32-bit count. The count claims 4 GiB of floats, yet one
    // float follows, so the load has to fail without trusting the number for its allocation.
    Put<std::uint32_t>(bad, 0x40000000u); // a billion floats in a few bytes
    Put<float>(bad, 1.0f);
    os::MemoryStream stream(bad);
    os::Archive ar(stream, os::Archive::load);
    EXPECT_LT(b->Serialize(&ar), 0);
    // Settings read ahead of the bad count must not stick either: the whole stored form is
    // compared, not just the points.
    EXPECT_EQ(Stored(b), before);
}

TEST_F(BaselineTest, NewObjectTakesTheCommandersSettingsAndFormulaFollowsDegree) {
    IQorObject* c = Commander();
    // GetParam hands out the address of the commander's own setting, so writing through the
    // pointer changes the commander.
    std::uint32_t* degree = nullptr;
    ASSERT_EQ(K().GetParam(c, "Degree", &degree, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    *degree = 5;
    std::uint32_t* type = nullptr;
    ASSERT_EQ(K().GetParam(c, "Type", &type, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    *type = 0;
    // The baseline is created after the settings were written, because it takes them over at
    // creation.
    IQorBaseline* b = BaselineOf(Spectrum(std::vector<float>(10, 1.0f)));
    // Starting from -1 shows that GetParams really wrote the values, as a type and attach of 0
    // could otherwise pass unnoticed.
    std::int32_t t = -1, a = -1, dg = -1;
    b->GetParams(&t, &a, &dg);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(dg, 5);
    // the Parser's polynomial takes Degree + 1 coefficients, as the fit and the drawing do
    struct Case {
        std::int32_t degree;
        const char* formula;
    };
    // The number in the name follows the degree up to 19; a degree of 40 still gives Polyl19.
    for (const Case& k : {Case{0, "Polyl0()"}, Case{3, "Polyl3()"}, Case{5, "Polyl5()"}, Case{8, "Polyl8()"},
                          Case{40, "Polyl19()"}}) {
        b->SetParams(nullptr, nullptr, &k.degree);
        const char* text = nullptr;
        b->GetFormula(&text);
        EXPECT_STREQ(text, k.formula);
    }
}

TEST_F(BaselineTest, EvaluateWithoutPointsOrOfAnUnknownTypeIsZero) {
    IQorDataMatrix* d = Spectrum(std::vector<float>(10, 1.0f));
    IQorBaseline* b = BaselineOf(d);
    // The result starts at -1 so that a 0 afterwards proves Evaluate stores its answer even when
    // it has no curve.
    double y = -1;
    b->Evaluate(0, 3, 105, &y, nullptr, 0, d);
    EXPECT_EQ(y, 0.0);
    // Points are x, y pairs: (100, 5) and (109, 7). At 104.5, half way between them, the line
    // gives 5 + 0.5 * 2 = 6.
    const float points[] = {100, 5, 109, 7};
    b->SetPoints(points, 2);
    // Types 0 and 1 are used elsewhere as lines and polynomial; 2 names neither and must evaluate
    // to 0 although the points are still there.
    const std::int32_t lines = 0, other = 2;
    b->SetParams(&lines, nullptr, nullptr);
    b->Evaluate(0, 3, 104.5, &y, nullptr, 0, d);
    EXPECT_DOUBLE_EQ(y, 6.0);
    y = -1;
    b->SetParams(&other, nullptr, nullptr);
    b->Evaluate(0, 3, 104.5, &y, nullptr, 0, d);
    EXPECT_EQ(y, 0.0);
}

TEST_F(BaselineTest, AutoRemovesTheBaselineAndRecordsIt) {
    std::vector<float> band;
    IQorDataMatrix* d = Spectrum(BandOnQuadratic(300, &band), 0.0, 1.0);
    IQorObject* c = Commander();
    std::uint32_t* degree = nullptr;
    K().GetParam(c, "Degree", &degree, PARAM_UINT32, nullptr, nullptr, 0);
    *degree = 3; // three coefficients: a parabola
    RunTreatment("Commander.Baseline", 0, d);
    const std::vector<float> v = Values(d);
    for (std::size_t i = 0; i < v.size(); ++i)
        ASSERT_NEAR(v[i], band[i], 0.5) << i;
    // The row carries the type of the baseline object, Lines here, even though what was taken away
    // follows a parabola.
    EXPECT_EQ(LastHistory(d),
              (std::pair<std::string, std::string>{"Baseline:Auto", "Type=Lines, Degree=3, Attach=No"}));
    float* points = nullptr;
    std::int32_t count = -1;
    BaselineOf(d)->GetPoints(&points, &count);
    EXPECT_EQ(count, 0); // Auto empties the points

    // one undo step gives the spectrum back as it was
    IQorObject* undone = nullptr;
    ASSERT_EQ(K().Undo(&undone), kOk);
    // The comparison is exact, so undo must bring back the former values themselves; adding the
    // fitted baseline back could differ by rounding.
    EXPECT_EQ(Values(d), BandOnQuadratic(300));
}

TEST_F(BaselineTest, FitKeepsThePointsAndSubAndConvertUseTheCurve) {
    std::vector<float> band;
    const std::vector<float> original = BandOnQuadratic(300, &band);
    IQorDataMatrix* d = Spectrum(original, 0.0, 1.0);
    IQorBaseline* b = BaselineOf(d);
    const std::int32_t polynom = 1, degree = 2;
    b->SetParams(&polynom, nullptr, &degree);
    std::uint32_t* cd = nullptr;
    K().GetParam(Commander(), "Degree", &cd, PARAM_UINT32, nullptr, nullptr, 0);
    *cd = 3;
    RunTreatment("Commander.Baseline", 1, d); // Fit
    EXPECT_EQ(Values(d), original);
    float* points = nullptr;
    std::int32_t count = 0;
    b->GetPoints(&points, &count);
    // Fit keeps its curve as points on the object: at least three, as a parabola needs, and no
    // more than 64.
    EXPECT_GT(count, 2);
    EXPECT_LE(count, 64);
    EXPECT_EQ(LastHistory(d).first, "Baseline:Fit");

    IQorDataMatrix* copy = Spectrum(original, 0.0, 1.0);
    IQorObject* copied = nullptr;
    // A second spectrum gets a copy of the fitted baseline, so Convert and Sub can both start from
    // the same curve and unchanged data. This has to happen before Sub, which empties the points
    // of b.
    ASSERT_EQ(K().CopyObjectData(b, &copied, copy), kOk);
    RunTreatment("Commander.Baseline", 3, copy); // Convert: the values become the baseline
    const std::vector<float> curve = Values(copy);
    for (std::size_t i = 0; i < curve.size(); ++i)
        ASSERT_NEAR(curve[i], original[i] - band[i], 0.5) << i;
    EXPECT_EQ(LastHistory(copy).first, "Baseline:Convert");

    RunTreatment("Commander.Baseline", 2, d); // Sub
    const std::vector<float> v = Values(d);
    for (std::size_t i = 0; i < v.size(); ++i)
        ASSERT_NEAR(v[i], band[i], 0.5) << i;
    b->GetPoints(&points, &count);
    // With the points gone, a repeated Sub finds no baseline and cannot subtract the same curve
    // twice.
    EXPECT_EQ(count, 0);
}

// Values that are not numbers (NaN, infinities) take no part: Auto and Fit leave them out of the
// fit, Sub leaves them as they were; the others are treated as without them, and each history
// row says how many there were in its data object.
TEST_F(BaselineTest, ValuesThatAreNotNumbersAreLeftOutAndSaidInTheHistory) {
    std::vector<float> band;
    const std::vector<float> clean = BandOnQuadratic(300, &band);
    std::vector<float> original = clean;
    // These indices must match the four assignments below. They cover two neighbours, a single
    // value inside and one near the end.
    const std::size_t holes[] = {10, 11, 150, 290};
    original[10] = std::nanf("");
    original[11] = std::nanf("");
    original[150] = INFINITY;
    original[290] = -INFINITY;
    std::uint32_t* degree = nullptr;
    K().GetParam(Commander(), "Degree", &degree, PARAM_UINT32, nullptr, nullptr, 0);
    *degree = 3;
    const struct {
        const char* what;
        std::vector<std::int32_t> functions; // run in turn on a new spectrum
        const char* note;                    // of the last run's history row
        bool subtracted;                     // the finite values lost their baseline
    } cases[] = {
        {"Auto", {0}, "Type=Polynom, Degree=3, Attach=No, 4 values that are not numbers left out", true},
        {"Fit", {1}, "Type=Polynom, Degree=3, Attach=No, 4 values that are not numbers left out", false},
        {"Fit then Sub",
         {1, 2},
         "Type=Polynom, Degree=3, Attach=No, 4 values that are not numbers left as they were",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IQorDataMatrix* d = Spectrum(original, 0.0, 1.0);
        const std::int32_t polynom = 1;
        // The type is set on this object alone. The clean spectrum at the end gets a new object
        // with the commander's type, hence Lines in its row.
        BaselineOf(d)->SetParams(&polynom, nullptr, nullptr);
        for (std::int32_t f : c.functions)
            RunTreatment("Commander.Baseline", f, d);
        EXPECT_EQ(LastHistory(d).second, c.note);
        const std::vector<float> v = Values(d);
        ASSERT_EQ(v.size(), original.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            // NaN compares unequal to itself, so the holes are compared as bytes, which also keeps
            // the sign of the infinities under test.
            if (std::find(std::begin(holes), std::end(holes), i) != std::end(holes)) {
                // kept as it was, bit for bit
                EXPECT_EQ(std::memcmp(&v[i], &original[i], sizeof(float)), 0) << i;
                continue;
            }
            ASSERT_NEAR(v[i], c.subtracted ? band[i] : clean[i], 0.5) << i;
        }
    }
    // Without such values the row is as it always was.
    IQorDataMatrix* d = Spectrum(clean, 0.0, 1.0);
    RunTreatment("Commander.Baseline", 0, d);
    EXPECT_EQ(LastHistory(d).second, "Type=Lines, Degree=3, Attach=No");
}

// A polyline through points attached to the spectrum: a point where the spectrum holds a value
// that is not a number is passed over (at an end too), so Sub takes the line through the others
// away instead of spreading NaN over the segments beside it.
TEST_F(BaselineTest, LinesPassOverPointsAttachedToValuesThatAreNotNumbers) {
    const struct {
        const char* what;
        std::vector<float> xs; // point positions, sorted
        std::size_t hole;      // where the spectrum is not a number
    } cases[] = {
        {"inside", {10, 20, 30, 90}, 20},
        {"first", {5, 30, 60}, 5},
        {"last", {10, 40, 95}, 95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> v(100);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(10 + 0.5 * static_cast<double>(i));
        v[c.hole] = std::nanf("");
        IQorDataMatrix* d = Spectrum(v, 0.0, 1.0);
        IQorBaseline* b = BaselineOf(d);
        const std::int32_t lines = 0, attached = 1;
        b->SetParams(&lines, &attached, nullptr);
        std::vector<float> points;
        // The stored y is 0 on purpose: an attached point takes its height from the spectrum, for
        // example 25 at x = 30.
        for (float x : c.xs)
            points.insert(points.end(), {x, 0.0f});
        b->SetPoints(points.data(), static_cast<std::int32_t>(c.xs.size()));
        RunTreatment("Commander.Baseline", 2, d); // Sub
        const std::vector<float> out = Values(d);
        // Samples beyond the outermost usable points count too. In the case "first" the points
        // left are 30 and 60, and the line through them must reach back to index 0, where it gives
        // 25 - 30 * 0.5 = 10.
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i == c.hole)
                EXPECT_TRUE(std::isnan(out[i])) << i;
            else
                ASSERT_NEAR(out[i], 0.0f, 1e-3) << i;
        }
    }
}

TEST_F(BaselineTest, SubWithoutABaselineLeavesTheData) {
    const std::vector<float> original = BandOnQuadratic(50);
    IQorDataMatrix* d = Spectrum(original);
    // The new baseline object has no points, so Sub has nothing to take away and the values must
    // stay exactly equal.
    RunTreatment("Commander.Baseline", 2, d);
    EXPECT_EQ(Values(d), original);
}

TEST_F(BaselineTest, OperatorGivesAnExtractedSpectrumThePolynomialOfItsPoint) {
    IQorDataMatrix* map = Map(1, 2, {std::vector<float>(11, 1.0f), std::vector<float>(11, 2.0f)}, 0.0, 1.0);
    IQorBaseline* b = BaselineOf(map);
    const std::int32_t polynom = 1, degree = 1;
    b->SetParams(&polynom, nullptr, &degree);
    const float points[] = {0, 1, 10, 1};
    b->SetPoints(points, 2);
    // The coefficients belong to spectrum 1 of the map, while the points of the baseline itself
    // still have y = 1; the two must not be mixed up below.
    const double stored[] = {5, 2};
    ASSERT_EQ(b->SetCoefficients(stored, 2, map, 1, nullptr, 0), kOk); // spectrum 1 of the map
    IQorObject* child = nullptr;
    // Storing coefficients leaves a data matrix named "Baseline" as a child of the map.
    ASSERT_EQ(K().LookupObject("DataMatrix", "Baseline", nullptr, &child, map, nullptr), kOk);
    IQorDataMatrix* spectrum = Spectrum(std::vector<float>(11, 2.0f), 0.0, 1.0);
    auto* op = static_cast<IQorOperator*>(Object("Operator.Baseline"));
    std::vector<float> values(11, 2.0f);
    std::int32_t index = 1;
    EXPECT_EQ(op->ApplyTreatment(values.data(), 11, &index, map, 1, spectrum, 0), kOk); // write-back: nothing
    IQorObject* none = nullptr;
    // The write-back call succeeds without creating a baseline on the spectrum, so the one found
    // further down comes from the second call.
    EXPECT_LT(K().LookupObject("Baseline", nullptr, nullptr, &none, spectrum, nullptr), 0);
    ASSERT_EQ(op->ApplyTreatment(values.data(), 11, &index, map, 0, spectrum, 0), kOk);
    IQorObject* target = nullptr;
    ASSERT_EQ(K().LookupObject("Baseline", nullptr, nullptr, &target, spectrum, nullptr), kOk);
    float* p = nullptr;
    std::int32_t n = 0;
    static_cast<IQorBaseline*>(target)->GetPoints(&p, &n);
    ASSERT_EQ(n, 2);
    // The points keep x = 0 and 10, where u is 0 and 1, so their heights become 5 and 7. At x = 5,
    // u is one half and the value is 6.
    EXPECT_FLOAT_EQ(p[1], 5.0f); // the points sit on 5 + 2 u
    EXPECT_FLOAT_EQ(p[3], 7.0f);
    double y = 0;
    static_cast<IQorBaseline*>(target)->Evaluate(0, 1, 5.0, &y, nullptr, 0, spectrum);
    EXPECT_DOUBLE_EQ(y, 6.0);
}

TEST_F(BaselineTest, UnitFollowerConvertsPointsOfTheRightAxis) {
    IQorDataMatrix* d = Spectrum(std::vector<float>(10, 1.0f));
    IQorBaseline* b = BaselineOf(d);
    const float points[] = {500, 10, 600, 20};
    b->SetPoints(points, 2);
    // a converter that doubles
    class Doubler : public sdk::ObjectBase<IQorConverter> {
    public:
        HResult Convert(const char*, Word, const char*, const char*, void* values, std::int32_t count,
                        IQorObject*, double*, Word, std::int32_t type) override {
            // The points are floats, and the in-place doubling below is valid for that type alone.
            if (type != ELEM_FLOAT) return kFail;
            for (std::int32_t i = 0; i < count; ++i)
                static_cast<float*>(values)[i] *= 2;
            return kOk;
        }
    } doubler;
    auto* m = static_cast<IQorModifier*>(Object("Modifier.Baseline"));
    // The spectral axis changes the x of each pair: 500 and 600 become 1000 and 1200, and the
    // heights stay.
    ASSERT_EQ(m->ConvertUnits("Spectr", 0, "nm", "1/cm", 0, d, &doubler), kOk);
    float* p = nullptr;
    std::int32_t n = 0;
    b->GetPoints(&p, &n);
    EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float>{1000, 10, 1200, 20}));
    // The intensity axis changes the y of each pair, on top of the x values already converted.
    ASSERT_EQ(m->ConvertUnits("Intens", 0, "Cnt", "Cnt/sec", 1, d, &doubler), kOk);
    b->GetPoints(&p, &n);
    EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float>{1000, 20, 1200, 40}));
    // No baseline was asked for on this spectrum, so there are no points to convert and the call
    // must report failure.
    IQorDataMatrix* none = Spectrum(std::vector<float>(10, 1.0f));
    EXPECT_LT(m->ConvertUnits("Spectr", 0, "nm", "1/cm", 0, none, &doubler), 0);
}

} // namespace
} // namespace qor::test
