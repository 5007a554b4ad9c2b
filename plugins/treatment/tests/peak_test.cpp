// QorPeakBand in a kernel: search, width estimate, model curve, export and the fit.
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "python_reference.h"
#include "qor/os/text.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

// Runs the peak commander's functions by number: 0 searches, 1 approximates, 2 fits, 3 writes the
// model curve and 5 exports. A test sets options through pointers into the commander, fills the
// spectrum's "Peak" table, runs a function and reads the table, the data, the history row or the
// reported messages. Gauss and Loren work out the expected curves apart from the module. Where a
// refusal matters, Notify and ApplyTreatment are called directly to get the result code.
class PeakTest : public TreatmentTest {
protected:
    void SetUp() override {
        RecordReports();
        StartTreatments({"QorBaseline.so", "QorPeakBand.so"});
    }
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Object("Commander.Peak")); }
    // Points into the commander's own options, so a write takes effect at once and must come
    // before the run. Used here are [1] the search size, [2] the fit's iterations, [3] its skip
    // and [4] the extras: 1 brings in the baseline, 2 the areas.
    std::uint32_t* Param() {
        std::uint32_t* p = nullptr;
        EXPECT_EQ(K().GetParam(Commander(), "Param", &p, PARAM_UINT32, nullptr, nullptr, 0), kOk);
        return p;
    }
    // Writes into the commander's own string; the search gives this formula to the rows it makes.
    void SetFormula(const char* f) {
        std::string* s = nullptr;
        ASSERT_EQ(K().GetParam(Commander(), "Formule", &s, PARAM_STRING, nullptr, nullptr, 0), kOk);
        *s = f;
    }
    // The value starts as NaN so that a failed read cannot pass for a result.
    float Cell(IQorTable* t, std::int32_t row, const char* column) {
        float v = NAN;
        EXPECT_EQ(t->GetCell(nullptr, &row, column, nullptr, &v, CELL_FLOAT), kOk) << column;
        return v;
    }
    std::string Text(IQorTable* t, std::int32_t row, const char* column) {
        const char* v = nullptr;
        t->GetCell(nullptr, &row, column, nullptr, &v, CELL_TEXT);
        return v ? v : "";
    }
    std::int32_t Rows(IQorTable* t) {
        std::int32_t rows = 0;
        t->GetSize(&rows, nullptr);
        return rows;
    }
    // The row count is the index of the row to append, and the first SetCell there creates it.
    void AddBand(IQorTable* t, const char* formula, float p, float w, float a) {
        std::int32_t row = Rows(t);
        t->SetCell(nullptr, &row, "Formule", nullptr, &formula, CELL_FORMULA);
        for (auto [name, v] : {std::pair<const char*, float>{"p", p}, {"w", w}, {"a", a}})
            t->SetCell(nullptr, &row, name, nullptr, &v, CELL_FLOAT);
    }
};

// Here w is the full width at half height: at x = p + w / 2, t is 1/2 and the result a x exp(-ln
// 2) = a / 2.
double Gauss(double x, double p, double w, double a) {
    const double t = (x - p) / w;
    return a * std::exp(-4 * std::log(2.0) * t * t);
}
// At x = p + w / 2 this gives a / (1 + 1), so w means the same as in Gauss.
double Loren(double x, double p, double w, double a) {
    const double t = (x - p) / w;
    return a / (1 + 4 * t * t);
}

// Two bands found with their widths; values that are not numbers (NaN, infinities, one beside a
// band's top) set neither the level nor a peak, and the history row says how many were left out.
TEST_F(PeakTest, SearchFindsTheBandsAndEstimatesTheirWidths) {
    const struct {
        const char* what;
        // Point 51 lies beside the top at 50, where a bad value could most easily spoil the height
        // or the width.
        std::vector<std::size_t> holes; // NaN, NaN, +inf in turn
        const char* params;
    } cases[] = {
        {"clean", {}, "Level=10%, Size=4"},
        {"not numbers", {0, 51, 100}, "Level=10%, Size=4, 3 values that are not numbers left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> v(200);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(Gauss(static_cast<double>(i), 50, 8, 100) +
                                      Gauss(static_cast<double>(i), 140, 12, 60));
        const float bad[] = {std::nanf(""), std::nanf(""), INFINITY};
        for (std::size_t j = 0; j < c.holes.size(); ++j)
            v[c.holes[j]] = bad[j];
        // The axis starts at 400 in steps of 0.5, so point 50 is at 425 and point 140 at 470.
        IQorDataMatrix* d = Spectrum(v, 400.0, 0.5);
        SetFormula("Gauss()");
        Param()[1] = 4;
        RunTreatment("Commander.Peak", 0, d);
        IQorTable* t = Table(d, "Peak");
        ASSERT_EQ(Rows(t), 2);
        EXPECT_EQ(Cell(t, 0, "p"), 425.0f);
        EXPECT_EQ(Cell(t, 0, "a"), 100.0f);
        EXPECT_EQ(Cell(t, 1, "p"), 470.0f);
        // twice the distance to the nearest point below half height: 5 points (2.5) from a centre
        // of width 8 points, 7 points from one of width 12
        EXPECT_EQ(Cell(t, 0, "w"), 5.0f);
        EXPECT_EQ(Cell(t, 1, "w"), 7.0f);
        EXPECT_EQ(Text(t, 0, "Formule"), "Gauss()");
        EXPECT_EQ(LastHistory(d), (std::pair<std::string, std::string>{"Peak:Search", c.params}));
    }
}

TEST_F(PeakTest, SearchOnASpectralImageIsRefused) {
    IQorDataMatrix* d = Map(2, 2, {{0, 5, 0, 0}, {0, 5, 0, 0}, {0, 5, 0, 0}, {0, 5, 0, 0}});
    auto* c = Commander();
    // Notify accepts the image; the refusal comes only when a spectrum is to be treated.
    ASSERT_EQ(c->Notify(d, 0, 0), kOk);
    std::vector<float> v{0, 5, 0, 0};
    std::int32_t index = 0;
    EXPECT_LT(c->ApplyTreatment(v.data(), 4, reinterpret_cast<Word>(&index), 0, 0, d, 0), 0);
    // The refused search must not leave rows behind in the table shared by the image.
    EXPECT_EQ(Rows(Table(d, "Peak")), 0);
}

TEST_F(PeakTest, PeakAddedAtAPositionTakesTheVariableLists) {
    // one point at 1234.5 of height 800 that never falls to half height: w keeps its start value
    IQorDataMatrix* d = Spectrum({790, 800, 790, 790}, 1234.0, 0.5);
    SetFormula("Gauss()");
    Param()[1] = 2;
    RunTreatment("Commander.Peak", 0, d);
    IQorTable* t = Table(d, "Peak");
    ASSERT_EQ(Rows(t), 1);
    EXPECT_EQ(Cell(t, 0, "p"), 1234.5f);
    EXPECT_EQ(Cell(t, 0, "a"), 800.0f);
    // Half height would be 400 and the lowest value is 790, so no width can be measured.
    EXPECT_EQ(Cell(t, 0, "w"), 1.0f);
    std::vector<std::string> order;
    const char* name = nullptr;
    std::int32_t type = 0;
    // The column count is not asked for: the loop ends at the first index that has no column.
    for (std::int32_t i = 0; Succeeded(TableGetColumn(t, i, &name, &type)); ++i)
        if (os::IEquals(name, "p") || os::IEquals(name, "a") || os::IEquals(name, "w"))
            order.emplace_back(name);
    // The columns stand as p, a, w, so code that goes by column order must not assume p, w, a.
    EXPECT_EQ(order, (std::vector<std::string>{"p", "a", "w"}));
}

TEST_F(PeakTest, ModelCurveAndExport) {
    IQorDataMatrix* d = Spectrum({1, 2, 3}, 10.0, 1.0);
    IQorTable* t = Table(d, "Peak");
    AddBand(t, "Gauss()", 10, 2, 4);
    AddBand(t, "Loren()", 12, 1, 2);
    const std::string path = Root() + "/data/bands.txt";
    // The path travels as a bare pointer, so it is kept in a named string that outlives the run.
    Commander()->Exec("ExportFileName", 0, reinterpret_cast<Word>(path.c_str()), 0);
    RunTreatment("Commander.Peak", 5, d);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const double x = 10 + i;
        // Each line holds the axis position, the spectrum's value, and then each band by itself in
        // the order of the rows.
        const std::string want = os::FormatG(x) + "," + os::FormatG(i + 1.0) + "," +
                                 os::FormatG(Gauss(x, 10, 2, 4)) + "," + os::FormatG(Loren(x, 12, 1, 2));
        EXPECT_EQ(lines[static_cast<std::size_t>(i)], want);
    }
    // An export only reads the spectrum.
    EXPECT_EQ(Values(d), (std::vector<float>{1, 2, 3}));

    // an export file that cannot be opened changes nothing
    const std::string bad = Root() + "/no such folder/bands.txt";
    Commander()->Exec("ExportFileName", 0, reinterpret_cast<Word>(bad.c_str()), 0);
    auto* c = Commander();
    // The treatment is driven by hand here because the test needs the result code of
    // ApplyTreatment.
    c->Notify(d, 5, 0);
    std::vector<float> v{1, 2, 3};
    std::int32_t index = 0;
    EXPECT_LT(c->ApplyTreatment(v.data(), 3, reinterpret_cast<Word>(&index), 0, 0, d, 5), 0);
    EXPECT_EQ(v, (std::vector<float>{1, 2, 3}));

    // the model: the sum of the bands (no baseline)
    RunTreatment("Commander.Peak", 3, d);
    // The curve replaces the spectrum's values. At the first point it is 4 from the Gaussian's top
    // plus 2 / 17 from the other band, about 4.12.
    const std::vector<float> m = Values(d);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(m[static_cast<std::size_t>(i)],
                        static_cast<float>(Gauss(10 + i, 10, 2, 4) + Loren(10 + i, 12, 1, 2)));
    EXPECT_EQ(LastHistory(d).first, "Peak:Conv");
}

// A sink that keeps what GetTreatment declares.
class Sink : public sdk::ObjectBase<IQorSupporter> {
public:
    // Keeps the address of each declared variable and not its value, so a test can read what a
    // later run leaves there.
    std::map<std::string, void*> declared;
    HResult Slot8(Word, Word, Word, Word) override { return kOk; }
    HResult Slot9(Word, Word) override { return kOk; }
    HResult Slot10(Word, Word) override { return kOk; }
    HResult Slot11(Word, Word) override { return kOk; }
    HResult Slot12(Word, Word) override { return kOk; }
    HResult Slot13(Word, Word, Word, Word, Word, Word, Word) override { return kOk; }
    HResult Slot14(Word, Word, Word, Word) override { return kOk; }
    // Name and storage arrive as plain words and are turned back into pointers; the name is copied
    // into the map's key.
    HResult Slot15(Word name, Word storage, Word, Word) override {
        declared[reinterpret_cast<const char*>(name)] = reinterpret_cast<void*>(storage);
        return kOk;
    }
    HResult Slot16(Word) override { return kOk; }
};

TEST_F(PeakTest, FitLimitsIterationsAndSkip) {
    std::vector<float> v(100);
    // The sine leaves a remainder after the fit, so chi is not close to zero and a relative
    // tolerance on it makes sense.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(Gauss(static_cast<double>(i), 40, 9, 50) + 0.3 * std::sin(i * 1.7));
    IQorDataMatrix* d = Spectrum(v, 0.0, 1.0);
    IQorTable* t = Table(d, "Peak");
    AddBand(t, "Gauss()", 38, 7, 40);
    auto* c = Commander();
    std::int32_t index = 0;
    // limits that pick one point: refused
    const float one[] = {50, 50};
    c->Exec("PutLimits", 0, reinterpret_cast<Word>(one), 0);
    c->Notify(d, 2, 0);
    // The calls work on a copy; v stays as it was for the chi computed at the end.
    std::vector<float> w = v;
    EXPECT_LT(c->ApplyTreatment(w.data(), 100, reinterpret_cast<Word>(&index), 0, 0, d, 2), 0);
    c->EndTreatment(0);
    // Iter 0: one optimizer iteration and the fit ends (the index is not handed back)
    Param()[2] = 0;
    // No new limits are put, and yet this fit is accepted: the pair refused before does not carry
    // over to the next run.
    c->Notify(d, 2, 0);
    index = 0;
    ASSERT_EQ(c->ApplyTreatment(w.data(), 100, reinterpret_cast<Word>(&index), 0, 0, d, 2), kOk);
    EXPECT_EQ(index, 0);
    c->EndTreatment(0);
    // Skip 3: every third point counts, and the fit error is chi x 3 / 100
    Sink sink;
    std::int32_t function = -1;
    // The search has no variables to declare, so asking for them fails.
    EXPECT_LT(c->GetTreatment("Search", &function, &sink), 0);
    Param()[2] = 50;
    Param()[3] = 3;
    // "fit" is found here and "Fit" in the baseline test, so the case of the name does not matter.
    ASSERT_EQ(c->GetTreatment("fit", &function, &sink), kOk);
    EXPECT_EQ(function, 2);
    ASSERT_EQ(sink.declared.size(), 4u);
    RunTreatment("Commander.Peak", 2, d);
    // Read only after the run, through the address declared before it.
    const double chi = *static_cast<double*>(sink.declared["Chi"]);
    double want = 0;
    // Points 0, 3, 6 up to 99 make 34 terms, the same ones the fit used with Skip 3.
    for (std::size_t i = 0; i < 100; i += 3) {
        const double r =
            Gauss(static_cast<double>(i), Cell(t, 0, "p"), Cell(t, 0, "w"), Cell(t, 0, "a")) - v[i];
        want += r * r;
    }
    // The table holds the parameters as floats, so the sum can match the fit's own only to a
    // relative tolerance.
    EXPECT_NEAR(chi, want, 1e-4 * want);
    EXPECT_NEAR(Cell(t, 0, "p"), 40, 0.05);
    const char* error = nullptr;
    // The row is found by its name in the "Param" table and its value is read as text.
    Table(d, "Param")->GetCell("Fit error", nullptr, "Value", nullptr, &error, CELL_TEXT | 0x4000);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), os::FormatG(chi * 3 / 100, 6));
    EXPECT_EQ(LastHistory(d), (std::pair<std::string, std::string>{"Peak:Fit", "Iter=50, Skip=3"}));
}

// A band fitted from the user's starting values over a spectrum with values that are not numbers
// (NaN, infinities, one at the band's top): they are left out, the band is found as without them,
// no result is NaN, and the history row says how many were left out.
TEST_F(PeakTest, AFitLeavesOutValuesThatAreNotNumbersAndSaysSo) {
    std::vector<float> v(100);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(Gauss(static_cast<double>(i), 40, 9, 50));
    // The holes take the top at 40 and the point next to it, and the infinities come with both
    // signs.
    v[5] = std::nanf("");
    v[40] = std::nanf("");
    v[41] = INFINITY;
    v[80] = -INFINITY;
    IQorDataMatrix* d = Spectrum(v, 0.0, 1.0);
    IQorTable* t = Table(d, "Peak");
    AddBand(t, "Gauss()", 38, 7, 40);
    Param()[2] = 50;
    Param()[3] = 1;
    RunTreatment("Commander.Peak", 2, d);
    // The band has no noise, so the tolerance can be much tighter than in the fits with a ripple.
    EXPECT_NEAR(Cell(t, 0, "p"), 40, 1e-3);
    EXPECT_NEAR(Cell(t, 0, "w"), 9, 1e-3);
    EXPECT_NEAR(Cell(t, 0, "a"), 50, 1e-3);
    const char* error = nullptr;
    Table(d, "Param")->GetCell("Fit error", nullptr, "Value", nullptr, &error, CELL_TEXT | 0x4000);
    ASSERT_NE(error, nullptr);
    // A NaN error would fail here too, since no comparison with NaN is true.
    EXPECT_LT(std::fabs(std::stod(error)), 1e-6) << error;
    EXPECT_EQ(LastHistory(d), (std::pair<std::string, std::string>{
                                  "Peak:Fit", "Iter=50, Skip=1, 4 values that are not numbers left out"}));
}

// A start value that is not a number (typed into the table, or kept in a map's band data as a
// file may hold it) refuses the fit with a message naming the treatment, the row and the value;
// nothing becomes NaN.
TEST_F(PeakTest, AFitFromAStartValueThatIsNotANumberIsRefused) {
    std::vector<float> v(60);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(Gauss(static_cast<double>(i), 30, 6, 80));
    // The cases put NaN and both infinities in each of p, w and a in turn; the last one puts a NaN
    // in an image's band data, where the table itself stays valid.
    const struct {
        const char* what;
        std::size_t param; // 0 p, 1 w, 2 a
        float bad;
        bool map; // the bad value sits in the second spectrum's band data
        const char* message;
    } cases[] = {
        {"p NaN", 0, std::nanf(""), false,
         "Peak:Fit: the start value of p of row 2 is not a number; the fit was not run."},
        {"w +inf", 1, INFINITY, false,
         "Peak:Fit: the start value of w of row 2 is not a number; the fit was not run."},
        {"a -inf", 2, -INFINITY, false,
         "Peak:Fit: the start value of a of row 2 is not a number; the fit was not run."},
        {"map: p NaN", 0, std::nanf(""), true,
         "Peak:Fit: the start value of p of row 2 is not a number; the fit was not run."},
    };
    const char* names[] = {"p", "w", "a"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Messages of earlier cases are dropped, so the last one belongs to this case.
        Reported().clear();
        IQorDataMatrix* d = c.map ? Map(1, 2, {v, v}, 0.0, 1.0) : Spectrum(v, 0.0, 1.0);
        IQorTable* t = Table(d, "Peak");
        AddBand(t, "Gauss()", 10, 3, 20);
        // The bad value goes into this second band; index 1 in the table is "row 2" in the
        // message, which counts from one.
        AddBand(t, "Gauss()", 28, 5, 70);
        std::vector<float> start = {28, 5, 70};
        Param()[2] = 50;
        if (c.map) {
            RunTreatment("Commander.Peak", 2, d); // the band data, fitted
            IQorObject* band = nullptr;
            ASSERT_EQ(K().LookupObject("DataMatrix", "Band", nullptr, &band, d, nullptr), kOk);
            std::vector<float> row = Values(static_cast<IQorDataMatrix*>(band), 1);
            ASSERT_GE(row.size(), 6u);
            // The first band's p, w and a fill places 0 to 2, so the second band's start at 3.
            row[3 + c.param] = c.bad;
            static_cast<IQorDataMatrix*>(band)->SetBlock(1, row.data(), static_cast<std::int32_t>(row.size()),
                                                         0, ELEM_FLOAT);
            RunTreatment("Commander.Peak", 2, d);
            // Apart from the bad value, the vector must be as it was before the refused fit, for
            // the first band as well.
            const std::vector<float> after = Values(static_cast<IQorDataMatrix*>(band), 1);
            for (std::size_t k = 0; k < 6; ++k)
                if (k != 3 + c.param) EXPECT_EQ(after[k], row[k]) << k;
            // The first spectrum has good start values, so whatever the run does with it must end
            // in finite numbers.
            for (float x : Values(static_cast<IQorDataMatrix*>(band), 0))
                EXPECT_TRUE(std::isfinite(x));
        } else {
            std::int32_t r = 1;
            float bad = c.bad;
            t->SetCell(nullptr, &r, names[c.param], nullptr, &bad, CELL_FLOAT);
            RunTreatment("Commander.Peak", 2, d);
            // The good values of the same row keep their start values: a refusal changes nothing,
            // even in part.
            for (std::size_t k = 0; k < 3; ++k)
                if (k != c.param) EXPECT_EQ(Cell(t, 1, names[k]), start[k]) << names[k];
            EXPECT_EQ(Cell(t, 0, "p"), 10.0f);
        }
        // An assertion, because back() on an empty list is undefined.
        ASSERT_FALSE(Reported().empty());
        EXPECT_EQ(Reported().back(), c.message);
    }
}

TEST_F(PeakTest, AFitKeepsTheBandOnANarrowAxis) {
    // The tail of a band centred at 6, seen on an axis from 0 to 3.5: the default limits of the
    // position (p - 10 to p + 10) end at the axis, so the fitted band stays on it.
    std::vector<float> v(8);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(Gauss(0.5 * static_cast<double>(i), 6, 3, 100));
    // Eight points in steps of 0.5 give the axis from 0 to 3.5.
    IQorDataMatrix* d = Spectrum(v, 0.0, 0.5);
    IQorTable* t = Table(d, "Peak");
    // From a start of 3 the limits p - 10 and p + 10 would be -7 and 13, and the true centre at 6
    // would lie within them. Only the cut at the axis keeps the band in view.
    AddBand(t, "Gauss()", 3, 3, 50);
    Param()[2] = 50;
    RunTreatment("Commander.Peak", 2, d);
    const float p = Cell(t, 0, "p");
    EXPECT_TRUE(p >= 0 && p <= 3.5f) << p;
    EXPECT_TRUE(std::isfinite(Cell(t, 0, "w")) && std::isfinite(Cell(t, 0, "a")));
}

TEST_F(PeakTest, FitOfBandsOnABaselineReachesTheReferenceLeastSquares) {
    // The expected values come from SciPy, so without it there is nothing to compare with and the
    // test is skipped.
    if (!treatment::test::HavePython("scipy.optimize")) GTEST_SKIP() << "python3-scipy is not installed";
    const std::size_t n = 400;
    const double first = 1000, last = 1000 + n - 1;
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 2);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // u runs from 0 to 1 along the axis, so the baseline goes from 50 at the left end to 50 +
        // 30 - 20 = 60 at the right.
        const double x = first + static_cast<double>(i), u = (x - first) / (last - first);
        v[i] = static_cast<float>(Gauss(x, 1147, 12, 100) + Loren(x, 1255, 8, 60) + 50 + 30 * u - 20 * u * u +
                                  noise(rng));
    }
    IQorDataMatrix* d = Spectrum(v, first, 1.0);
    IQorTable* t = Table(d, "Peak");
    AddBand(t, "Gauss()", 1150, 14, 90);
    AddBand(t, "Loren()", 1260, 10, 70);
    auto* b = static_cast<IQorBaseline*>(Object("Baseline", d));
    // A polynomial of degree 2 has three coefficients, which is the count asserted below.
    const std::int32_t polynom = 1, degree = 2;
    b->SetParams(&polynom, nullptr, &degree);
    // Pairs of x and y; the 3 passed with them counts points, not floats.
    const float points[] = {1000, 50, 1200, 60, 1399, 58};
    b->SetPoints(points, 3);
    Param()[2] = 300;
    Param()[4] = 1; // the baseline takes part

    // the same start and limits for the reference
    double *coefs = nullptr, *lo = nullptr, *hi = nullptr;
    std::int32_t nc = 0;
    // Asked for before the fit, since the reference must start from the same coefficients and
    // limits. They are copied into the vectors below before the run can change them.
    b->GetFitVariables(&coefs, &nc, d, 0, v.data(), static_cast<std::int32_t>(n), &lo, &hi);
    ASSERT_EQ(nc, 3);
    // The largest value of the spectrum is the upper limit of both heights.
    float maxy = v[0];
    for (float f : v)
        maxy = std::max(maxy, f);
    // For each band in the order p, w, a: the position may move 10 to either side, the width lies
    // between 0.001 and 100, and the height between 0 and the spectrum's maximum.
    std::vector<double> start = {1150, 14, 90, 1260, 10, 70}, lower = {1140, 0.001f, 0, 1250, 0.001f, 0},
                        upper = {1160, 100, maxy, 1270, 100, maxy};
    for (int k = 0; k < 3; ++k) {
        start.push_back(static_cast<float>(coefs[k]));
        lower.push_back(static_cast<float>(lo[k]));
        upper.push_back(static_cast<float>(hi[k]));
    }
    // The numbers reach the reference as text, and 17 digits bring a double back unchanged.
    std::ostringstream in;
    in.precision(17);
    in << "G L\n" << first << " " << last << " 3\n";
    for (const auto* row : {&start, &lower, &upper}) {
        for (double x : *row)
            in << x << " ";
        in << "\n";
    }
    for (std::size_t i = 0; i < n; ++i)
        in << first + static_cast<double>(i) << " " << v[i] << "\n";
    const std::vector<double> ref = treatment::test::RunReference("fit", in.str());
    // Six band values come first, then three baseline coefficients, and the sum of squares in
    // place 9.
    ASSERT_EQ(ref.size(), 10u);

    Sink sink;
    std::int32_t function = 0;
    // The variables are declared before the run so that chi can be read from its storage
    // afterwards.
    ASSERT_EQ(Commander()->GetTreatment("Fit", &function, &sink), kOk);
    RunTreatment("Commander.Peak", 2, d);
    const float got[] = {Cell(t, 0, "p"), Cell(t, 0, "w"), Cell(t, 0, "a"),
                         Cell(t, 1, "p"), Cell(t, 1, "w"), Cell(t, 1, "a")};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(got[k], ref[static_cast<std::size_t>(k)],
                    1e-4 * std::fabs(ref[static_cast<std::size_t>(k)]))
            << k;
    // The limits are not needed any more, so null is passed for both.
    b->GetFitVariables(&coefs, &nc, d, 0, v.data(), static_cast<std::int32_t>(n), nullptr, nullptr);
    // For a coefficient smaller than 1 the tolerance stays at 1e-4, as a purely relative one would
    // be too strict near zero.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(coefs[k], ref[static_cast<std::size_t>(6 + k)],
                    1e-4 * std::max(1.0, std::fabs(ref[static_cast<std::size_t>(6 + k)])))
            << "c" << k;
    const double chi = *static_cast<double*>(sink.declared["Chi"]);
    EXPECT_NEAR(chi, ref[9], 1e-4 * ref[9]);
}

// The approximation takes the height and width from the spectrum; at a value that is not a number
// the row keeps them (no NaN height), and the history row says how many such values there were.
TEST_F(PeakTest, ApproximationUpdatesHeightsAndAreasWhenAsked) {
    const struct {
        const char* what;
        bool hole; // the band's top is not a number
        float a, w;
        const char* params;
    } cases[] = {
        {"clean", false, 80.0f, 8.0f, ""}, // w: 4 points to the first below half height
        {"top not a number", true, 10.0f, 2.0f, "1 values that are not numbers left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> v(60);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(Gauss(static_cast<double>(i), 30, 6, 80));
        // The hole is at the band's position, where the height would be read.
        if (c.hole) v[30] = std::nanf("");
        IQorDataMatrix* d = Spectrum(v, 0.0, 1.0);
        IQorTable* t = Table(d, "Peak");
        // The start values 10 and 2 are what the case with the hole expects back.
        AddBand(t, "Gauss()", 30, 2, 10);
        Param()[4] = 2; // "Use area"
        RunTreatment("Commander.Peak", 1, d);
        EXPECT_EQ(Cell(t, 0, "a"), c.a);
        EXPECT_EQ(Cell(t, 0, "w"), c.w);
        double area = 0;
        // The area is summed from the band's own curve and not from the spectrum, so the missing
        // value at the top takes nothing away from it.
        for (std::size_t i = 0; i < v.size(); ++i)
            area += Gauss(static_cast<double>(i), 30, c.w, c.a);
        EXPECT_NEAR(Cell(t, 0, "Area"), area, 1e-3 * area);
        EXPECT_EQ(LastHistory(d), (std::pair<std::string, std::string>{"Peak:Approx", c.params}));
    }
}

TEST_F(PeakTest, RowsNotInUseKeepTheirValuesInAFit) {
    std::vector<float> v(100);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(Gauss(static_cast<double>(i), 40, 9, 50));
    IQorDataMatrix* d = Spectrum(v, 0.0, 1.0);
    IQorTable* t = Table(d, "Peak");
    // This band sits at 60, where the spectrum is almost zero; a fit that used it would change it.
    AddBand(t, "Gauss()", 60, 5, 30);
    std::uint8_t off = 0;
    std::int32_t row = 0;
    t->SetCell(nullptr, &row, "Use", nullptr, &off, CELL_FLAG);
    AddBand(t, "Gauss()", 38, 7, 40);
    std::uint8_t fix = 1;
    row = 1;
    // Holds the height at 40 while the data peaks at 50. The position can still reach 40, because
    // a wrong height on a symmetric band does not shift its centre.
    t->SetCell(nullptr, &row, "aFix", nullptr, &fix, CELL_FLAG);
    Param()[2] = 50;
    RunTreatment("Commander.Peak", 2, d);
    // The row that is switched off takes no part, but its values must not be moved or cleared
    // either.
    EXPECT_EQ(Cell(t, 0, "p"), 60.0f);
    EXPECT_EQ(Cell(t, 0, "w"), 5.0f);
    EXPECT_EQ(Cell(t, 1, "a"), 40.0f); // fixed
    EXPECT_NEAR(Cell(t, 1, "p"), 40, 0.05);
}

TEST_F(PeakTest, ModelCurveAddsTheBandsToTheBaseline) {
    IQorDataMatrix* d = Spectrum({5, 5, 5, 5}, 10.0, 1.0);
    IQorTable* t = Table(d, "Peak");
    AddBand(t, "Loren()", 11, 1, 4);
    auto* b = static_cast<IQorBaseline*>(Object("Baseline", d));
    // With 0 in place of the 1 used for a polynomial, the baseline follows straight lines between
    // its points.
    const std::int32_t lines = 0;
    b->SetParams(&lines, nullptr, nullptr);
    // A line from (10, 1) to (13, 4) rises by 1 at each point, which gives 1 + i below.
    const float points[] = {10, 1, 13, 4};
    b->SetPoints(points, 2);
    RunTreatment("Commander.Peak", 3, d);
    // The values of 5 are replaced, not added to: at the second point the result is 2 from the
    // baseline plus 4 from the band's top, so 6.
    const std::vector<float> m = Values(d);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(m[static_cast<std::size_t>(i)], static_cast<float>(1 + i + Loren(10 + i, 11, 1, 4)))
            << i;
}

TEST_F(PeakTest, UnitFollowerConvertsPositionsAndWidths) {
    IQorDataMatrix* d = Spectrum({1, 2, 3});
    IQorTable* t = Table(d, "Peak");
    AddBand(t, "Gauss()", 500, 10, 7);
    // Turns nanometres into wavenumbers and back, as 1e7 / x undoes itself. It works in place on
    // floats and reverses the order of positions: the larger wavelength gets the smaller
    // wavenumber.
    class Inverse : public sdk::ObjectBase<IQorConverter> {
    public:
        HResult Convert(const char*, Word, const char*, const char*, void* values, std::int32_t count,
                        IQorObject*, double*, Word, std::int32_t) override {
            for (std::int32_t i = 0; i < count; ++i)
                static_cast<float*>(values)[i] = 1e7f / static_cast<float*>(values)[i];
            return kOk;
        }
    } inverse;
    auto* m = static_cast<IQorModifier*>(Object("Modifier.Peak"));
    ASSERT_EQ(m->ConvertUnits("Spectr", 0, "nm", "1/cm", 0, d, &inverse), kOk);
    // The band at 500 with width 10 is converted at 490, 500 and 510, giving about 20408, 20000
    // and 19608. The two distances differ, 408 and 392, so the new width is their mean, about 400.
    const float p = 1e7f / 500, lo = 1e7f / 490, hi = 1e7f / 510;
    EXPECT_FLOAT_EQ(Cell(t, 0, "p"), p);
    EXPECT_FLOAT_EQ(Cell(t, 0, "w"), (std::fabs(hi - p) + std::fabs(lo - p)) / 2);
    // The height is not on the axis, so a change of its unit leaves it alone.
    EXPECT_FLOAT_EQ(Cell(t, 0, "a"), 7);
}

} // namespace
} // namespace qor::test
