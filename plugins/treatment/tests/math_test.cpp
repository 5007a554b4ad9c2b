// QorMath in a kernel: constants and formulas as treatments, the second spectrum, the axis
// variables, "Math.Func" through the automation supporter, and the combination of windows.
#include <cmath>

#include "math_commander.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

// Each test follows one path: build spectra in the kernel, put them in a ListArea made active by
// Show, write the commander's parameters in place, run a function by its number, then read the
// data and its history row. The run finds its second spectrum through the active area, so Show has
// to come before it.
class MathTest : public TreatmentTest {
protected:
    void SetUp() override {
        RecordReports();
        StartTreatments({"QorMath.so", std::string(QOR_TREATMENT_TEST_PLUGINS) + "/QorTreatmentFixture.so"});
    }
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Object("Commander.Math")); }
    // An area showing `data` with entry `active` current.
    // (an object of the kernel, so that it has an id).
    ListArea* Show(std::vector<IQorObject*> data, std::int32_t active = 0) {
        // The factory must be registered before CreateObject asks for the class. Repeated calls
        // only overwrite the same entry; each call still makes a new area, and the last one is the
        // active area.
        TestFactories()["Area.List"] = [] { return new ListArea(); };
        IQorObject* o = nullptr;
        // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot
        // stand in a function that returns a pointer.
        EXPECT_EQ(K().CreateObject("Area.List", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        auto* area = static_cast<ListArea*>(o);
        area->data = std::move(data);
        // An index into `data`, so with the default 0 the first object is the one treated and the
        // rest are candidates for y.
        area->active = active;
        EXPECT_EQ(K().SetActiveArea(area), kOk);
        return area;
    }
    // GetParam hands out a pointer to the commander's own string, so assigning through it changes
    // the parameter without a set call. Function 2 evaluates "Formule" and function 3
    // "SecFormule". A failed ASSERT leaves only this helper; the calling test runs on.
    void SetFormulas(const char* f1, const char* f2) {
        std::string* p = nullptr;
        ASSERT_EQ(K().GetParam(Commander(), "Formule", &p, PARAM_STRING, nullptr, nullptr, 0), kOk);
        *p = f1;
        ASSERT_EQ(K().GetParam(Commander(), "SecFormule", &p, PARAM_STRING, nullptr, nullptr, 0), kOk);
        *p = f2;
    }
    // "ConstMath" is one parameter holding two floats: element 0 is the addend of function 0,
    // element 1 the factor of function 1. The one a function does not use is still written, so
    // that no value stays from an earlier case.
    void SetConstants(float add, float mul) {
        float* c = nullptr;
        ASSERT_EQ(K().GetParam(Commander(), "ConstMath", &c, PARAM_FLOAT, nullptr, nullptr, 0), kOk);
        c[0] = add;
        c[1] = mul;
    }
};

TEST_F(MathTest, FunctionsAsATable) {
    const std::vector<float> x = {1, -2, 3.5f, 4, 0.25f};
    const std::vector<float> other = {10, 20, 30, 40, 50};
    struct Case {
        const char* what;
        std::int32_t function;
        float add, mul;
        const char* f1;
        const char* f2;
        bool second; // a second spectrum in the area
        std::vector<float> want;
        const char* operation;
        const char* params;
    };
    // With 2.5 added, -2 becomes 0.5; with x+y the last point is 0.25 + 50 = 50.25. Without a
    // second spectrum y takes the values of x, so y-x is 0 everywhere. The variable a runs 100 to
    // 104 because that is the default axis of Spectrum for five points.
    const Case cases[] = {
        {"Const +", 0, 2.5f, 1, "x*x", "x+y", false, {3.5f, 0.5f, 6, 6.5f, 2.75f}, "Math : Const +", "2.5"},
        {"Const *", 1, 0, 2.5f, "x*x", "x+y", false, {2.5f, -5, 8.75f, 10, 0.625f}, "Math : Const *", "2.5"},
        {"Const * 0", 1, 0, 0, "x*x", "x+y", false, {0, 0, 0, 0, 0}, "Math : Const *", "0"},
        {"x*x", 2, 0, 1, "x*x", "x+y", false, {1, 4, 12.25f, 16, 0.0625f}, "Math : Function", "x*x"},
        {"x+y", 3, 0, 1, "x*x", "x+y", true, {11, 18, 33.5f, 44, 50.25f}, "Math : Function", "x+y"},
        {"y alone is x", 3, 0, 1, "x*x", "y-x", false, {0, 0, 0, 0, 0}, "Math : Function", "y-x"},
        {"a is the axis",
         2,
         0,
         1,
         "a+0*x",
         "x",
         false,
         {100, 101, 102, 103, 104},
         "Math : Function",
         "a+0*x"},
    };
    for (const Case& c : cases) {
        // The treatment writes its result into the spectrum it is given, so each case needs a
        // fresh one; its last history row then belongs to this case alone.
        IQorDataMatrix* d = Spectrum(x);
        std::vector<IQorObject*> shown = {d};
        if (c.second) shown.push_back(Spectrum(other));
        Show(shown);
        // The parameters live in the commander, which outlasts the loop. Both setters run for
        // every case, or a case would inherit the constants or formulas of the one before.
        SetConstants(c.add, c.mul);
        SetFormulas(c.f1, c.f2);
        RunTreatment("Commander.Math", c.function, d);
        const std::vector<float> got = Values(d);
        // Fatal on purpose: the loop below indexes `want` with the size of `got`.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.what << " " << i;
        EXPECT_EQ(LastHistory(d), std::make_pair(std::string(c.operation), std::string(c.params))) << c.what;
    }
}

// Values that are not numbers, in the spectrum or in the second spectrum, leave their points as
// they were and the row says how many; a constant that is not a number changes nothing and says so.
TEST_F(MathTest, ValuesThatAreNotNumbersAreLeftAsTheyWere) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* what;
        std::int32_t function;
        float add, mul;
        std::vector<float> x, other;
        std::vector<float> want;
        const char* params;  // the history row, or null: refused
        const char* message; // the message, or null
    };
    // A skipped point keeps its own x: with y = {nan, 20, inf} the points 1 and 3 stay, the middle
    // one becomes 2 + 20 = 22, and the row counts 2. A bad constant is different: it refuses the
    // whole run, so there is a message and no history row.
    const Case cases[] = {
        {"Const + over NaN",
         0,
         2,
         1,
         {1, nan, 3},
         {},
         {3, nan, 5},
         "2, 1 values that are not numbers left as they were",
         nullptr},
        {"Const * over -inf",
         1,
         0,
         2,
         {-inf, 2, 3},
         {},
         {-inf, 4, 6},
         "2, 1 values that are not numbers left as they were",
         nullptr},
        {"x+y, y NaN and inf",
         3,
         0,
         1,
         {1, 2, 3},
         {nan, 20, inf},
         {1, 22, 3},
         "x+y, 2 values that are not numbers left as they were",
         nullptr},
        {"Const + NaN",
         0,
         nan,
         1,
         {1, 2, 3},
         {},
         {1, 2, 3},
         nullptr,
         "Math : Const +: the constant is not a number; nothing was changed."},
        {"Const * inf",
         1,
         0,
         inf,
         {1, 2, 3},
         {},
         {1, 2, 3},
         nullptr,
         "Math : Const *: the constant is not a number; nothing was changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reports pile up over the cases. Without clearing, back() could return the message of an
        // earlier case and hide that this one reported nothing.
        Reported().clear();
        IQorDataMatrix* d = Spectrum(c.x);
        std::vector<IQorObject*> shown = {d};
        if (!c.other.empty()) shown.push_back(Spectrum(c.other));
        Show(shown);
        SetConstants(c.add, c.mul);
        SetFormulas("x*x", "x+y");
        RunTreatment("Commander.Math", c.function, d);
        const std::vector<float> got = Values(d);
        ASSERT_EQ(got.size(), c.want.size());
        // NaN is unequal even to itself, so it needs isnan; an infinity is compared with ==, which
        // also checks its sign.
        for (std::size_t i = 0; i < got.size(); ++i)
            if (std::isfinite(c.want[i]))
                EXPECT_FLOAT_EQ(got[i], c.want[i]) << i;
            else
                EXPECT_TRUE(std::isnan(c.want[i]) ? std::isnan(got[i]) : got[i] == c.want[i])
                    << i << " " << got[i];
        // A refused run must leave no row at all. The spectrum is new, so its last history is then
        // a pair of empty strings.
        if (c.params)
            EXPECT_EQ(LastHistory(d).second, c.params);
        else
            EXPECT_EQ(LastHistory(d), (std::pair<std::string, std::string>{}));
        if (c.message) {
            ASSERT_FALSE(Reported().empty());
            EXPECT_EQ(Reported().back(), c.message);
        }
    }
}

// The axis of d is 100 to 104, that of the second spectrum 102 to 106. The points 100 and 101 lie
// before its start and take its first value 7; 102, 103 and 104 take 7, 8 and 9. Matching by index
// would give 7 to 11 instead.
TEST_F(MathTest, SecondSpectrumIsMatchedOnTheAxis) {
    // the second spectrum starts 2 points later: y at axis value a is its value there
    IQorDataMatrix* d = Spectrum({1, 1, 1, 1, 1}, 100);
    IQorDataMatrix* other = Spectrum({7, 8, 9, 10, 11}, 102);
    Show({d, other});
    SetFormulas("x*x", "y");
    RunTreatment("Commander.Math", 3, d);
    EXPECT_EQ(Values(d), (std::vector<float>{7, 7, 7, 8, 9})); // nearest points
}

TEST_F(MathTest, AxisVariablesOfAnImage) {
    // 2 x 3 map: b is the column position, c the row position
    std::vector<std::vector<float>> spectra(6, std::vector<float>{1, 2});
    IQorDataMatrix* map = Map(2, 3, spectra);
    const double c0 = 5, c1 = 7, r0 = -1, r1 = 1;
    // Axis 1 is the columns, three positions from 5 to 7; axis 0 is the rows, two positions from
    // -1 to 1. The steps are therefore 1 and 2, as the expected values below assume.
    map->SetAxisRange(1, &c0, &c1, 0, ELEM_DOUBLE);
    map->SetAxisRange(0, &r0, &r1, 0, ELEM_DOUBLE);
    Show({map});
    SetFormulas("b + 10*c + 0*x", "x");
    RunTreatment("Commander.Math", 2, map);
    // Spectra are numbered row by row, so s % 3 is the column and s / 3 the row. For s = 4 that is
    // column 1 and row 1: b = 6, c = 1, and both points become 6 + 10 = 16.
    for (int s = 0; s < 6; ++s) {
        const float b = static_cast<float>(5 + s % 3), c = static_cast<float>(-1 + 2 * (s / 3));
        EXPECT_EQ(Values(map, s), (std::vector<float>{b + 10 * c, b + 10 * c})) << s;
    }
}

// The values tell the candidates apart: y from b would give 11, 12, 13, while 101, 102, 103 can
// only come from c. It also shows that function 2 knows y, not just function 3.
TEST_F(MathTest, WithThreeObjectsTheLastInactiveGivesY) {
    IQorDataMatrix* d = Spectrum({1, 2, 3});
    IQorDataMatrix* b = Spectrum({10, 10, 10});
    IQorDataMatrix* c = Spectrum({100, 100, 100});
    Show({d, b, c}, 0);
    SetFormulas("x+y", "x");
    RunTreatment("Commander.Math", 2, d);
    EXPECT_EQ(Values(d), (std::vector<float>{101, 102, 103}));
}

TEST_F(MathTest, MathFuncTakesTheSupportersFormulaAndSecondData) {
    IQorDataMatrix* d = Spectrum({1, 2, 3});
    IQorDataMatrix* other = Spectrum({4, 5, 6});
    // Only d is in the area, so y can reach the formula through "SecondDataID" alone. With y
    // falling back to x the result would be 1, 4, 9 and not 4, 10, 18.
    Show({d});
    IQorObject* sink = Object("Supporter.ActiveXMath");
    std::uint32_t* id = nullptr;
    // As with the commander's parameters, `id` points into the supporter itself and stays usable
    // for the second run further down.
    ASSERT_EQ(K().GetParam(sink, "SecondDataID", &id, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    std::int32_t otherId = 0;
    K().GetObjectInfo(other, &otherId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    *id = static_cast<std::uint32_t>(otherId);
    ASSERT_EQ(Services().ExecTreatment("Math.Func", d, sink, 0, nullptr, 0, 0), kOk);
    // The run is given idle cycles before the values are read; kOk from ExecTreatment is not taken
    // as proof that the data are finished.
    RunIdle(1000);
    EXPECT_EQ(Values(d), (std::vector<float>{4, 10, 18})); // "x*y"
    EXPECT_EQ(LastHistory(d), std::make_pair(std::string("Math : Function"), std::string("x*y")));
    // the supporter's texts hold for one run: the next "Func" run uses "Formule"
    SetFormulas("x+1", "x");
    *id = 0;
    std::string* f = nullptr;
    ASSERT_EQ(K().GetParam(sink, "MathFunc", &f, PARAM_STRING, nullptr, nullptr, 0), kOk);
    *f = "";
    ASSERT_EQ(Services().ExecTreatment("Math.Func", d, sink, 0, nullptr, 0, 0), kOk);
    RunIdle(1000);
    // The second run starts from what the first one left in d: {4, 10, 18} plus 1, not the
    // original {1, 2, 3} plus 1.
    EXPECT_EQ(Values(d), (std::vector<float>{5, 11, 19}));
    // "Func" can be run by name, but asking this commander for a treatment called "Const" fails.
    EXPECT_EQ(Commander()->GetTreatment("Const", nullptr, nullptr), kFail);
}

// Every refused formula or id must leave the data exactly as they were. What ExecTreatment returns
// is not part of the rule checked here.
TEST_F(MathTest, FormulasReachOnlyTheArithmetic) {
    IQorDataMatrix* d = Spectrum({1, 2, 3});
    Show({d});
    IQorObject* sink = Object("Supporter.ActiveXMath");
    std::string* f = nullptr;
    ASSERT_EQ(K().GetParam(sink, "MathFunc", &f, PARAM_STRING, nullptr, nullptr, 0), kOk);
    std::uint32_t* id = nullptr;
    ASSERT_EQ(K().GetParam(sink, "SecondDataID", &id, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    struct Case {
        const char* what;
        std::string formula;
        std::uint32_t secondId;
    };
    // The id of the parser is a real one in the kernel but names no data matrix. It tests the kind
    // of the object found, whereas 999999 tests an id that finds nothing.
    std::int32_t areaLike = 0;
    IQorObject* parser = Object("Parser");
    K().GetObjectInfo(parser, &areaLike, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const Case cases[] = {
        {"syntax error", "x*(", 0},
        {"unknown variable", "x*z", 0},
        {"too long", "x" + std::string(5000, '+') + "1", 0},
        {"second data id of no data object", "x*y", static_cast<std::uint32_t>(areaLike)},
        {"second data id of nothing", "x*y", 999999},
    };
    // All cases share the one spectrum, so a change made by one case would also fail those after
    // it; the first name reported is the one to look at.
    for (const Case& c : cases) {
        *f = c.formula;
        *id = c.secondId;
        Services().ExecTreatment("Math.Func", d, sink, 0, nullptr, 0, 0);
        RunIdle(1000);
        EXPECT_EQ(Values(d), (std::vector<float>{1, 2, 3})) << c.what;
    }
}

TEST_F(MathTest, CombineJoinsTheWindowsOfTheArea) {
    std::vector<float> a(101), b(121);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = 30;
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = 20;
    // The first window covers 500 to 600 with 101 points, the second 580 to 700 with 121. They
    // overlap from 580 to 600, and the joined axis 500 to 700 has 201 points at step 1.
    IQorDataMatrix* first = Spectrum(a, 500, 1);
    IQorDataMatrix* second = Spectrum(b, 580, 1);
    // The titles differ in the case of their first letter. The result is still called
    // "Sample1__M": the common start "Sample1_" in the spelling of the first window, followed by
    // "_M".
    K().SetObjectInfo(first, nullptr, nullptr, nullptr, "Sample1_a", nullptr, nullptr);
    K().SetObjectInfo(second, nullptr, nullptr, nullptr, "sample1_b", nullptr, nullptr);
    ListArea* area = Show({first, second});
    // Combine is the dialog's: the commander linked into the test stands for the module's
    TestFactories()["Commander.MathLinked"] = [] { return new math::MathCommander(); };
    // The cast to the concrete class gives access to `option` and Combine, which IQorCommander
    // does not serve for. It works because the factory above builds the class linked into this
    // test.
    auto* math = dynamic_cast<math::MathCommander*>(Object("Commander.MathLinked"));
    ASSERT_NE(math, nullptr);
    math->option = 1; // adjust the levels
    // Combine only starts the work and the idle cycle finishes it. That is why the call right
    // after it is refused, and why the result is looked up only after RunIdle.
    ASSERT_EQ(math->Combine(), kOk);
    EXPECT_EQ(math->Combine(), kFail) << "a second combination while one runs";
    RunIdle(1000);
    IQorObject* result = nullptr;
    ASSERT_EQ(K().LookupObject("DataMatrix", nullptr, nullptr, &result, nullptr, nullptr), kOk);
    // The lookup passes over this many matches. The two windows were created first, so skipping 2
    // reaches the combined spectrum; another data matrix created before the run would shift the
    // count.
    std::int32_t skip = 2;
    ASSERT_EQ(K().LookupObject("DataMatrix", nullptr, nullptr, &result, nullptr, &skip), kOk);
    const char* title = nullptr;
    K().GetObjectInfo(result, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    EXPECT_STREQ(title, "Sample1__M");
    const std::vector<float> v = Values(static_cast<IQorDataMatrix*>(result));
    ASSERT_EQ(v.size(), 201u);
    for (std::size_t i = 0; i < v.size(); ++i)
        EXPECT_NEAR(v[i], 30.0f, 1e-4) << i; // the second window raised by 10
    float x0 = 0, x1 = 0;
    // Axis -1 is the spectral axis. Its first and last points show that the result spans both
    // windows, from the start of the first to the end of the second.
    static_cast<IQorDataMatrix*>(result)->GetAxisValue(-1, 0, &x0, 0, ELEM_FLOAT);
    static_cast<IQorDataMatrix*>(result)->GetAxisValue(-1, 200, &x1, 0, ELEM_FLOAT);
    EXPECT_EQ(x0, 500.0f);
    EXPECT_EQ(x1, 700.0f);
    // the first run has ended: a new one may start; with "Remove combined datas" the area empties
    math->option = 2;
    area->data = {first, second};
    ASSERT_EQ(math->Combine(), kOk);
    RunIdle(1000);
    IQorObject* gone = nullptr;
    std::int32_t id = 0;
    K().GetObjectInfo(first, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    RunIdle(10);
    EXPECT_EQ(K().LookupObject(nullptr, nullptr, &id, &gone, nullptr, nullptr), kFail);
}

// Values that are not numbers in the windows take no part in the blend nor in the level
// adjustment: a point that only such a value covers stays NaN, and the row says how many.
TEST_F(MathTest, CombineLeavesOutValuesThatAreNotNumbers) {
    std::vector<float> a(101, 30.0f), b(121, 20.0f);
    a[10] = INFINITY;      // 510, covered by the first window alone
    b[10] = std::nanf(""); // 590, where the windows overlap
    IQorDataMatrix* first = Spectrum(a, 500, 1);
    IQorDataMatrix* second = Spectrum(b, 580, 1);
    Show({first, second});
    TestFactories()["Commander.MathLinked"] = [] { return new math::MathCommander(); };
    auto* math = dynamic_cast<math::MathCommander*>(Object("Commander.MathLinked"));
    ASSERT_NE(math, nullptr);
    math->option = 1; // adjust the levels
    ASSERT_EQ(math->Combine(), kOk);
    RunIdle(1000);
    IQorObject* result = nullptr;
    // Skips the two source windows, which were created before the result.
    std::int32_t skip = 2;
    ASSERT_EQ(K().LookupObject("DataMatrix", nullptr, nullptr, &result, nullptr, &skip), kOk);
    const std::vector<float> v = Values(static_cast<IQorDataMatrix*>(result));
    ASSERT_EQ(v.size(), 201u);
    // Point 10 lies at 510, where no second window can help, and the infinity there comes out as
    // NaN. Point 90 lies at 590, where the first window still gives 30, so the NaN of the second
    // leaves no trace.
    for (std::size_t i = 0; i < v.size(); ++i)
        if (i == 10)
            EXPECT_TRUE(std::isnan(v[i])) << v[i];
        else
            EXPECT_NEAR(v[i], 30.0f, 1e-4) << i;
    // The count covers both windows: one infinity in the first and one NaN in the second.
    EXPECT_EQ(LastHistory(result), (std::pair<std::string, std::string>{
                                       "Math : Merge", "Adjust=0, 2 values that are not numbers left out"}));
}

} // namespace
} // namespace qor::test
