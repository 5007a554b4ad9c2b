// Peaks on spectral images: band data, fits spectrum by spectrum, parameter images, the operator.
#include <cmath>

#include "treatment_fixture.h"

namespace qor::test {
namespace {

// Runs the peak commander on spectral images, where one "Peak" table serves the whole image and a
// "Band" matrix holds a vector of values for each spectrum. Notify sets up the band data from the
// table, a fit or an approximation writes each spectrum's results there, idle calls fill an image
// from one parameter, and the operator carries one vector to a single spectrum's table and back. A
// vector holds p, w and a for each row with a formula, then an area for each row, then one spare
// value.
class PeakImageTest : public TreatmentTest {
protected:
    void SetUp() override { StartTreatments({"QorPeakBand.so"}); }
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Object("Commander.Peak")); }
    // Writing at the row count appends a row. With mapP the row also asks for an image of its
    // position.
    void AddGauss(IQorTable* t, float p, float w, float a, bool mapP = false) {
        std::int32_t row = 0;
        t->GetSize(&row, nullptr);
        const char* formula = "Gauss()";
        t->SetCell(nullptr, &row, "Formule", nullptr, &formula, CELL_FORMULA);
        for (auto [name, v] : {std::pair<const char*, float>{"p", p}, {"w", w}, {"a", a}})
            t->SetCell(nullptr, &row, name, nullptr, &v, CELL_FLOAT);
        std::uint8_t flag = mapP ? 1 : 0;
        t->SetCell(nullptr, &row, "pMap", nullptr, &flag, CELL_FLAG);
    }
    // NaN remains when nothing is read, and then an equality check fails.
    float Cell(IQorTable* t, std::int32_t row, const char* column) {
        float v = NAN;
        t->GetCell(nullptr, &row, column, nullptr, &v, CELL_FLOAT);
        return v;
    }
};

// A band whose w is its full width at half height: at t = 1/2 the exponent is -ln 2 and the factor
// 1/2. The small cosine leaves a fit something it cannot match, the same on each run.
std::vector<float> PeakBand(double p, double w, double a, std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = (static_cast<double>(i) - p) / w;
        v[i] = static_cast<float>(a * std::exp(-4 * std::log(2.0) * t * t) + 0.2 * std::cos(1.3 * i));
    }
    return v;
}

TEST_F(PeakImageTest, BandDataHoldsEveryParameterAndArea) {
    IQorDataMatrix* map = Map(2, 2, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}});
    IQorTable* t = Table(map, "Peak");
    AddGauss(t, 1, 1, 1);
    AddGauss(t, 2, 1, 1);
    // Function 2 is the fit, but Notify alone lays out the band data; no spectrum has been fitted
    // when it is checked.
    ASSERT_EQ(Commander()->Notify(map, 2, 0), kOk);
    IQorObject* band = nullptr;
    ASSERT_EQ(K().LookupObject("DataMatrix", "Band", nullptr, &band, map, nullptr), kOk);
    std::int32_t n = 0;
    const std::int32_t* sizes = nullptr;
    static_cast<IQorDataMatrix*>(band)->GetDimensions(&n, &sizes, nullptr, 0, nullptr);
    // Two rows give 2 x 3 parameters, 2 areas and the spare: 9 values for each of the 2 x 2
    // spectra.
    EXPECT_EQ(std::vector<std::int32_t>(sizes, sizes + n), (std::vector<std::int32_t>{2, 2, 9}));
    EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(band), 3), (std::vector<float>{1, 1, 1, 2, 1, 1, 0, 0, 0}));
    Commander()->EndTreatment(0);
    // an unchanged table keeps the stored values; a new row resets every spectrum
    const float fitted[] = {1.5f, 1, 1, 2, 1, 1, 0, 0, 0};
    // Puts a made-up result, p = 1.5, in spectrum 2, to tell kept values from values written anew
    // out of the table.
    static_cast<IQorDataMatrix*>(band)->SetBlock(2, fitted, 9, 0, ELEM_FLOAT);
    ASSERT_EQ(Commander()->Notify(map, 2, 0), kOk);
    EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(band), 2)[0], 1.5f);
    AddGauss(t, 3, 1, 1);
    ASSERT_EQ(Commander()->Notify(map, 2, 0), kOk);
    const std::vector<float> reset = Values(static_cast<IQorDataMatrix*>(band), 2);
    // Three rows need 3 x 3 + 3 + 1 = 13 values, so the old vectors of 9 no longer fit.
    ASSERT_EQ(reset.size(), 13u);
    EXPECT_EQ(reset[0], 1.0f);
    // Index 6 is the p of the third row, after three values for each of the two rows before it.
    EXPECT_EQ(reset[6], 3.0f);
    Commander()->EndTreatment(0);
}

TEST_F(PeakImageTest, MapFitEqualsTheFitsOfItsSpectraAndFillsTheImages) {
    const std::size_t n = 80;
    std::vector<std::vector<float>> spectra;
    // Positions run from 35 to 40.7, widths from 8 to 9.9 and heights from 50 to 88, while the
    // fits start from 38, 10 and 45.
    for (int s = 0; s < 20; ++s)
        spectra.push_back(PeakBand(35 + 0.3 * s, 8 + 0.1 * s, 50 + 2.0 * s, n));
    IQorDataMatrix* map = Map(4, 5, spectra, 0.0, 1.0);
    IQorTable* t = Table(map, "Peak");
    AddGauss(t, 38, 10, 45, true);
    RunTreatment("Commander.Peak", 2, map);
    IQorObject* bandObject = nullptr;
    ASSERT_EQ(K().LookupObject("DataMatrix", "Band", nullptr, &bandObject, map, nullptr), kOk);
    auto* band = static_cast<IQorDataMatrix*>(bandObject);
    for (int s = 0; s < 20; ++s) {
        // Each spectrum is fitted alone from the image's start values. Equal results mean that
        // fitting it among its neighbours made no difference.
        IQorDataMatrix* one = Spectrum(spectra[static_cast<std::size_t>(s)], 0.0, 1.0);
        AddGauss(Table(one, "Peak"), 38, 10, 45);
        RunTreatment("Commander.Peak", 2, one);
        const std::vector<float> v = Values(band, s);
        IQorTable* ot = Table(one, "Peak");
        EXPECT_FLOAT_EQ(v[0], Cell(ot, 0, "p")) << s;
        EXPECT_FLOAT_EQ(v[1], Cell(ot, 0, "w")) << s;
        EXPECT_FLOAT_EQ(v[2], Cell(ot, 0, "a")) << s;
        // Both fits could agree and still be wrong, so the position is also held against the one
        // the band was made with.
        EXPECT_NEAR(v[0], 35 + 0.3 * s, 0.05) << s;
    }
    EXPECT_EQ(Cell(t, 0, "p"), 38.0f); // the shared table keeps its start values

    // the parameter image of p fills in idle calls
    static ListArea area; // the kernel's view list keeps it to the end
    area.data = {map};
    area.active = 0;
    K().AddView(nullptr, &area);
    ASSERT_EQ(K().SetActiveArea(&area), kOk);
    // Idle work goes on while the commander asks to be called again. At least two calls are made,
    // and the bound of 100 keeps an endless request from hanging the test.
    for (int i = 0; i < 100; ++i) {
        std::int32_t state = 0;
        Commander()->OnUpdateCommand(-1, nullptr, &state);
        if (!(state & IDLE_AGAIN_NOW) && i > 0) break;
    }
    IQorObject* image = nullptr;
    ASSERT_EQ(K().LookupObject("DataMatrix", "Param", nullptr, &image, nullptr, nullptr), kOk);
    const char* title = nullptr;
    K().GetObjectInfo(image, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    // The image is named after the parameter and its row, here p of row 0.
    EXPECT_STREQ(title, "p[0]");
    for (int s = 0; s < 20; ++s) {
        float value = 0;
        static_cast<IQorDataMatrix*>(image)->GetValue(s, &value, ELEM_FLOAT);
        EXPECT_EQ(value, Values(band, s)[0]) << s;
    }
}

TEST_F(PeakImageTest, ApproximationAndAreasWorkOnEachSpectrumsBandVector) {
    // Three spectra whose band differs in height and width; a second row without a formula.
    const std::size_t n = 60;
    // Half widths of 4, 6 and 3 end on whole points where the band is at half height. The first
    // point below it is one further out, so the widths found are 10, 14 and 8.
    const double heights[] = {80, 40, 120}, widths[] = {8, 12, 6};
    std::vector<std::vector<float>> spectra;
    for (int s = 0; s < 3; ++s) {
        std::vector<float> v(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = (static_cast<double>(i) - 30) / widths[s];
            v[i] = static_cast<float>(heights[s] * std::exp(-4 * std::log(2.0) * t * t));
        }
        spectra.push_back(v);
    }
    IQorDataMatrix* map = Map(1, 3, spectra, 0.0, 1.0);
    IQorTable* t = Table(map, "Peak");
    // A width of 2 and a height of 10 match none of the spectra, so values left unchanged would
    // show.
    AddGauss(t, 30, 2, 10);
    std::int32_t row = 1;
    float p = 45;
    // Writing the position alone makes the second row; it gets an area in the vector but no p, w
    // and a.
    t->SetCell(nullptr, &row, "p", nullptr, &p, CELL_FLOAT);
    std::uint32_t* param = nullptr;
    ASSERT_EQ(K().GetParam(Commander(), "Param", &param, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    param[4] = 2; // "Use area"
    RunTreatment("Commander.Peak", 1, map);
    IQorObject* bandObject = nullptr;
    ASSERT_EQ(K().LookupObject("DataMatrix", "Band", nullptr, &bandObject, map, nullptr), kOk);
    auto* band = static_cast<IQorDataMatrix*>(bandObject);
    for (int s = 0; s < 3; ++s) {
        const std::vector<float> v = Values(band, s);
        ASSERT_EQ(v.size(), 6u) << s; // p, w, a, two areas, one spare
        EXPECT_EQ(v[0], 30.0f) << s;
        // the nearest points below half height lie at the half width, rounded up to whole points
        EXPECT_EQ(v[1], static_cast<float>(2 * std::ceil(widths[s] / 2 + 1e-9))) << s;
        EXPECT_EQ(v[2], static_cast<float>(heights[s])) << s;
        // The area is the sum of the band over the points of the spectrum, one unit apart.
        double area = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = (static_cast<double>(i) - 30) / v[1];
            area += v[2] * std::exp(-4 * std::log(2.0) * x * x);
        }
        EXPECT_NEAR(v[3], area, 1e-3 * area) << s; // from the values just approximated
        EXPECT_EQ(v[4], 0.0f) << s;                // the row without a formula has no area
        EXPECT_EQ(v[5], 0.0f) << s;
    }
    // the shared table keeps its values
    EXPECT_EQ(Cell(t, 0, "w"), 2.0f);
    EXPECT_EQ(Cell(t, 0, "a"), 10.0f);
}

TEST_F(PeakImageTest, OperatorMovesOneSpectrumsPeaksBothWays) {
    IQorDataMatrix* map = Map(1, 2, {PeakBand(10, 3, 5, 30), PeakBand(12, 3, 6, 30)});
    IQorTable* t = Table(map, "Peak");
    AddGauss(t, 11, 3, 5, true);
    // Creates the band data without a fit, so that known values can be put in it.
    ASSERT_EQ(Commander()->Notify(map, 2, 0), kOk);
    Commander()->EndTreatment(0);
    IQorObject* band = nullptr;
    K().LookupObject("DataMatrix", "Band", nullptr, &band, map, nullptr);
    // None of these equals the table's 11, 3 and 5, so the test can tell which of the two the
    // operator read.
    const float stored[] = {12.5f, 2.5f, 6.5f, 40.0f, 0.0f};
    static_cast<IQorDataMatrix*>(band)->SetBlock(1, stored, 5, 0, ELEM_FLOAT);
    IQorDataMatrix* spectrum = Spectrum(PeakBand(12, 3, 6, 30));
    auto* op = static_cast<IQorOperator*>(Object("Operator.Peak"));
    std::int32_t index = 1;
    // With 0 before the spectrum the operator copies from the image to the spectrum; the later
    // call with 1 copies back. The index 1 picks the image's second spectrum.
    ASSERT_EQ(op->ApplyTreatment(nullptr, 0, &index, map, 0, spectrum, 0), kOk);
    IQorTable* st = Table(spectrum, "Peak");
    EXPECT_EQ(Cell(st, 0, "p"), 12.5f);
    EXPECT_EQ(Cell(st, 0, "a"), 6.5f);
    // The flag starts at 9 so that a read that writes nothing is not taken for 0.
    std::uint8_t flag = 9;
    std::int32_t row = 0;
    st->GetCell(nullptr, &row, "pMap", nullptr, &flag, CELL_FLAG);
    EXPECT_EQ(flag, 0); // the spectrum makes no images of its own
    float p = 13.25f;
    row = 0;
    st->SetCell(nullptr, &row, "p", nullptr, &p, CELL_FLOAT);
    ASSERT_EQ(op->ApplyTreatment(nullptr, 0, &index, map, 1, spectrum, 0), kOk);
    // Only p changes on the way back: the stored area of 40 is kept and not worked out again.
    EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(band), 1),
              (std::vector<float>{13.25f, 2.5f, 6.5f, 40.0f, 0.0f}));
    // Used in place of the image, a plain spectrum is refused with a negative result.
    IQorDataMatrix* none = Spectrum({1, 2, 3});
    EXPECT_LT(op->ApplyTreatment(nullptr, 0, &index, none, 0, spectrum, 0), 0);
}

} // namespace
} // namespace qor::test
