// The data manager's dispatcher and data commander on a real kernel with the data-object
// module loaded.
#include <cmath>
#include <cstring>

#include "data_fixture.h"
#include "data_manager.h"

namespace qor::test {
namespace {

// Names of the step converters in the order they ran. The list is global because the kernel
// creates the converters through the factories and a test holds no pointer to them. SetUp clears
// it, so one test never sees the calls of the test before it.
std::vector<std::string> calls;

// A test converter: records its call and applies its own step.
class StepConverter : public sdk::ObjectBase<IQorConverter> {
public:
    // A converter built with fail = true still records its name, then returns before it touches a
    // value.
    explicit StepConverter(std::string name, float add, float mul, bool fail = false)
        : name_(std::move(name)), add_(add), mul_(mul), fail_(fail) {}
    HResult Convert(const char*, Word, const char*, const char*, void* values, std::int32_t count,
                    IQorObject*, double*, Word, std::int32_t type) override {
        // Recorded ahead of the failure check, so a failed step also shows that it was reached.
        calls.push_back(name_);
        EXPECT_EQ(type, 5); // the dispatcher hands floats on
        if (fail_) return kFail;
        auto* v = static_cast<float*>(values);
        // The sum comes before the product, which makes a chain depend on its order. For 1.25, A
        // (+1, *1) and then B (+0, *10) give 2.25 and 22.5; B before A would give 13.5.
        for (std::int32_t i = 0; i < count; ++i)
            v[i] = (v[i] + add_) * mul_;
        return kOk;
    }

private:
    std::string name_;
    float add_, mul_;
    bool fail_;
};

class DataManagerTest : public DataKernelTest {
protected:
    // Fills the factories first, then starts the kernel, and only then calls RegisterDataManager,
    // which takes the running kernel as its argument. Tests can add registrations of their own
    // afterwards, as the pivot test does.
    void SetUp() override {
        calls.clear();
        TestFactories()["Converter.Dispather"] = [] { return new services::ConverterDispatcher(); };
        TestFactories()["Commander.Data"] = [] { return new services::DataCommander(); };
        TestFactories()["Converter.TestA"] = [] { return new StepConverter("A", 1, 1); };
        TestFactories()["Converter.TestB"] = [] { return new StepConverter("B", 0, 10); };
        // Its factors of 0 would wipe the values if the step ever ran to the end, so an unchanged
        // value also proves that the failing step wrote nothing.
        TestFactories()["Converter.TestFail"] = [] { return new StepConverter("F", 0, 0, true); };
        Start();
        services::RegisterDataManager(&K());
    }
    // The lookup is checked with EXPECT because ASSERT returns without a value and so cannot be
    // used in a function that returns a pointer.
    IQorConverter* Dispatcher() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Converter.Dispather", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorConverter*>(o);
    }
    // Goes down from the object through the commander interface to the concrete class, because the
    // tests use members such as viewUnit, mode and param besides Exec.
    services::DataCommander* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Commander.Data", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<services::DataCommander*>(static_cast<IQorCommander*>(o));
    }
    // Joins the blocks in index order into one flat list. The values are copied, so the result
    // stays valid when the matrix is later changed or undone.
    std::vector<float> Values(IQorDataMatrix* d) {
        std::vector<float> all;
        for (std::int64_t b = 0;; ++b) {
            const void* p = nullptr;
            std::int32_t n = 0;
            // The failing read past the last block is the only way out of the loop. A matrix whose
            // first block cannot be read gives an empty list, which the callers' size checks
            // catch.
            if (Failed(d->GetBlock(b, &p, &n, ELEM_FLOAT))) break;
            all.insert(all.end(), static_cast<const float*>(p), static_cast<const float*>(p) + n);
        }
        return all;
    }
};

// The units differ only in case, and no converter is registered here for the kind "Nothing".
// Success therefore means that equal units are recognised, ignoring case, before a converter is
// required.
TEST_F(DataManagerTest, SameUnitsNeverTouchTheValues) {
    // Both values would show a detour through floats: 1/3 would lose digits, and 1e300 is far
    // beyond the float range of about 3.4e38.
    double v[] = {1.0 / 3.0, 1e300};
    EXPECT_EQ(Dispatcher()->Convert("Nothing", 0, "NM", "nm", v, 2, nullptr, nullptr, 0, 9), kOk);
    EXPECT_EQ(v[0], 1.0 / 3.0); // bit for bit: no round trip through floats
    EXPECT_EQ(v[1], 1e300);
}

TEST_F(DataManagerTest, ChainsThroughThePivotInOrder) {
    // The entry named after the kind alone holds the pivot unit. The entries with two units name
    // the converter object for that one step. No entry leads straight from a to b, so the
    // dispatcher has to go a, mid, b.
    K().AddRegistration("Converter.TestKind", "mid", 0, 0, nullptr);
    K().AddRegistration("Converter.TestKind.a.mid", "Converter.TestA", 0, 0, nullptr);
    K().AddRegistration("Converter.TestKind.mid.b", "Converter.TestB", 0, 0, nullptr);
    K().AddRegistration("Converter.TestKind.mid.c", "Converter.TestFail", 0, 0, nullptr);
    double v[] = {1.25, 2.0};
    ASSERT_EQ(Dispatcher()->Convert("TestKind", 0, "a", "b", v, 2, nullptr, nullptr, 0, 9), kOk);
    EXPECT_EQ(calls, std::vector<std::string>({"A", "B"}));
    // 1.25 becomes 2.25 in A and 22.5 in B; the second value goes from 2 to 3 to 30. All of these
    // are exact in binary, so plain equality is enough.
    EXPECT_EQ(v[0], 22.5);
    EXPECT_EQ(v[1], 30.0);
    // a missing second converter, or a failing one, leaves the caller's values alone
    EXPECT_EQ(Dispatcher()->Convert("TestKind", 0, "a", "zz", v, 2, nullptr, nullptr, 0, 9), kFail);
    // A succeeds before the failing step runs, so its result must not reach the caller: v[0] has
    // to stay 22.5 and not become 23.5.
    EXPECT_EQ(Dispatcher()->Convert("TestKind", 0, "a", "c", v, 2, nullptr, nullptr, 0, 9), kFail);
    EXPECT_EQ(v[0], 22.5);
    // no pivot for intensities: a pair without converter fails
    float f = 1;
    EXPECT_EQ(Dispatcher()->Convert("Intens", 0, "Cnt", "Photons", &f, 1, nullptr, nullptr, 0, ELEM_FLOAT),
              kFail);
}

TEST_F(DataManagerTest, DoublesComeBackInSinglePrecision) {
    IQorDataMatrix* d = NewData({2});
    double laser = 532.0;
    // A shift in 1/cm is counted from the laser line, so the conversion needs the wavelength from
    // the data object's "Acq" table.
    Table(d, "Acq")->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE);
    double v[] = {600.123456789};
    // The unknown target must also leave v untouched, since the next call converts the same
    // 600.123456789.
    ASSERT_EQ(Dispatcher()->Convert("Spectr", 0, "nm", "nm abs?", v, 1, d, nullptr, 0, 9), kFail);
    ASSERT_EQ(Dispatcher()->Convert("Spectr", 0, "nm", "1/cm", v, 1, d, nullptr, 0, 9), kOk);
    // Holds only if the double carries no more than float precision.
    EXPECT_EQ(v[0], static_cast<double>(static_cast<float>(v[0])));
    // The expected shift is about 18796.99 - 16663.24 = 2133.75. Rounding the input to float moves
    // it by up to 3.1e-5 nm, which at about 27.8 1/cm per nm is 0.00085, and rounding the result
    // adds up to 0.00012. A much tighter tolerance would not hold.
    EXPECT_NEAR(v[0], 1e7 / 532.0 - 1e7 / 600.123456789, 1e-3);
}

TEST_F(DataManagerTest, KernelUnitHelpersFollowTheViewUnits) {
    Dispatcher();
    const char* unit = nullptr;
    ASSERT_EQ(K().GetViewUnit(&unit, nullptr), kOk);
    EXPECT_STREQ(unit, "1/cm");
    ASSERT_EQ(K().GetViewUnit(&unit, "Intens"), kOk);
    EXPECT_STREQ(unit, "cnt");
    ASSERT_EQ(K().SetViewUnit("nm", 0), kOk);
    ASSERT_EQ(K().SetViewUnit("1/cm abs", 0), kOk);
    ASSERT_EQ(K().GetViewUnit(&unit, "spectrs"), kOk);
    EXPECT_STREQ(unit, ""); // the third element
    // direction 1: from "eV" into the view unit; direction 0: from the view unit into "eV"
    double v[] = {2.0};
    // The view unit is now "1/cm abs", counted from zero and not from a laser, so the test needs
    // no data object. 2 eV is 1239.84 / 2 = 619.92 nm, or about 16131.09 1/cm. The second call
    // takes that value back to 2.
    ASSERT_EQ(K().ConvertUnit(v, "eV", 1, 1, 0, 0, nullptr), kOk);
    EXPECT_NEAR(v[0], 2.0 / 1239.8419843320026 * 1e7, 1e-2);
    ASSERT_EQ(K().ConvertUnit(v, "eV", 0, 1, 0, 0, nullptr), kOk);
    EXPECT_NEAR(v[0], 2.0, 1e-6);
}

TEST_F(DataManagerTest, ConvertsADataObjectToTheViewUnits) {
    IQorDataMatrix* d = NewData({3, 4});
    double laser = 500.0;
    Table(d, "Acq")->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE);
    const float nm[] = {500, 510, 520, 530};
    // Axis -1 is the last one, here the spectral axis with 4 points.
    d->SetAxis(-1, nm, 4, nullptr, "Spectr", "nm", 0, ELEM_FLOAT);
    // The index equal to the number of dimensions addresses the values themselves: 2 for this {3,
    // 4} matrix, 1 for a plain spectrum.
    d->SetAxis(2, nullptr, 0, nullptr, "Intens", "Cnt", 0, ELEM_FLOAT);
    auto* c = Commander();
    ASSERT_EQ(c->viewUnit(0), "1/cm");
    ASSERT_EQ(c->ConvertObject(d), kOk);
    const void* table = nullptr;
    std::int32_t count = 0;
    const char* unit = nullptr;
    ASSERT_EQ(d->GetAxis(-1, &table, &count, nullptr, nullptr, &unit, 0, ELEM_DOUBLE), kOk);
    EXPECT_STREQ(unit, "1/cm");
    // The 500 nm laser lies at 1e7 / 500 = 20000 1/cm and 530 nm at about 18867.92, so the last
    // point has a shift of about 1132.08.
    EXPECT_NEAR(static_cast<const double*>(table)[3], 2e4 - 1e7 / 530.0, 1e-2);
    // the intensity view unit is "Cnt": nothing to do for the values
    d->GetAxis(2, nullptr, nullptr, nullptr, nullptr, &unit, 0, ELEM_FLOAT);
    EXPECT_STREQ(unit, "Cnt");
}

TEST_F(DataManagerTest, ChangeUnitConvertsTheActiveDataEvenWithAutoConvertOff) {
    IQorDataMatrix* d = NewData({4});
    double laser = 500.0;
    Table(d, "Acq")->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE);
    const float shift[] = {0, 100, 200, 300};
    d->SetAxis(-1, shift, 4, nullptr, "Spectr", "1/cm", 0, ELEM_FLOAT);
    K().SetActiveObject(d, 0);
    static ListArea area; // the kernel's view list keeps it to the end
    // ChangeUnit gets no data object as an argument; it has to find this matrix through the active
    // area.
    area.data = {d};
    area.active = 0;
    K().AddView(nullptr, &area);
    ASSERT_EQ(K().SetActiveArea(&area), kOk);
    auto* c = Commander();
    // The command toggles bit 0 of the mode, so the check that follows also relies on the bit
    // being set at the start.
    c->OnCommand(30, nullptr); // Auto Convert off
    ASSERT_EQ(c->mode() & 1, 0u);
    // The text pointer travels as an integer argument. The upper-case "NM" is given on purpose:
    // the view unit and the axis must both end up as "nm".
    ASSERT_EQ(c->Exec("ChangeUnit", 0, reinterpret_cast<Word>("NM"), 0), kOk);
    // The explicit change of unit must convert the data without switching the automatic conversion
    // back on.
    EXPECT_EQ(c->mode() & 1, 0u);
    EXPECT_EQ(c->viewUnit(0), "nm");
    const void* table = nullptr;
    std::int32_t count = 0;
    const char* unit = nullptr;
    ASSERT_EQ(d->GetAxis(-1, &table, &count, nullptr, nullptr, &unit, 0, ELEM_DOUBLE), kOk);
    EXPECT_STREQ(unit, "nm");
    ASSERT_EQ(count, 4);
    // Shift 0 is the laser line itself, 500 nm. Shift 300 lies at 1e7 / 19700, about 507.61 nm.
    EXPECT_NEAR(static_cast<const double*>(table)[0], 500.0, 1e-3);
    EXPECT_NEAR(static_cast<const double*>(table)[3], 1e7 / (2e4 - 300.0), 1e-3);
    // A null unit is refused.
    EXPECT_EQ(c->Exec("ChangeUnit", 0, 0, 0), kFail);
    // The area outlives this test in the kernel's view list, so it must not keep a pointer to the
    // test's matrix.
    area.data.clear();
}

// A follower in another module: its calls arrive through the shared follower interface.
class DataManagerFollowerTest : public DataKernelTest {};

TEST_F(DataManagerFollowerTest, AFollowerOfAnotherModuleConvertsWhatItKeeps) {
    TestFactories()["Converter.Dispather"] = [] { return new services::ConverterDispatcher(); };
    TestFactories()["Commander.Data"] = [] { return new services::DataCommander(); };
    // The kernel is started here and not in a SetUp, because this test needs its own module list
    // with the follower beside the data-object module.
    Start({"QorDataObject.so", QOR_UNIT_FOLLOWER_MODULE});
    services::RegisterDataManager(&K());
    IQorDataMatrix* d = NewData({4});
    double laser = 500.0;
    Table(d, "Acq")->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE);
    const float shift[] = {0, 100, 200, 300};
    d->SetAxis(-1, shift, 4, nullptr, "Spectr", "1/cm", 0, ELEM_FLOAT);
    d->SetAxis(1, nullptr, 0, nullptr, "Intens", "Cnt", 0, ELEM_FLOAT);
    static ListArea area; // the kernel's view list keeps it to the end
    area.data = {d};
    area.active = 0;
    K().AddView(nullptr, &area);
    ASSERT_EQ(K().SetActiveArea(&area), kOk);
    IQorObject* o = nullptr;
    ASSERT_EQ(K().FindObject("Commander.Data", nullptr, &o, nullptr, nullptr), kOk);
    auto* c = static_cast<services::DataCommander*>(static_cast<IQorCommander*>(o));
    ASSERT_EQ(c->Exec("ChangeUnit", 0, reinterpret_cast<Word>("nm"), 0), kOk);
    std::vector<std::string> notes;
    const char* value = nullptr;
    // The follower sits in a separate library and cannot append to the list in this file, so its
    // notes are read back as registrations. The index runs until a lookup fails, which keeps their
    // order and also exposes a surplus call.
    for (std::int32_t i = 0; Succeeded(K().GetRegistration("TestFollower.Calls", &value, i, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr));
         ++i)
        notes.push_back(value ? value : "");
    // the follower's 500 1/cm below a 500 nm laser lie at 1e7 / 19500 nm; its 500 counts stay
    EXPECT_EQ(notes, std::vector<std::string>({"Spectr|1/cm|nm|0|512.82", "Intens|Cnt|Cnt|1|500.00"}));
    area.data.clear();
}

TEST_F(DataManagerTest, ExtractKeepsTheTypedRangeAndItsValues) {
    IQorDataMatrix* d = NewData({1024});
    std::vector<float> v(1024), axis(1024);
    for (int i = 0; i < 1024; ++i) {
        // Value 3i at axis position i lets the result tell which source points were kept: 100 to
        // 199 must give 300 to 597.
        v[static_cast<std::size_t>(i)] = static_cast<float>(i * 3);
        axis[static_cast<std::size_t>(i)] = static_cast<float>(i);
    }
    d->SetBlock(0, v.data(), 1024, 0, ELEM_FLOAT);
    d->SetAxis(-1, axis.data(), 1024, "Pixel", "Spectr", "nm", 0, ELEM_FLOAT);
    std::int32_t id = 0;
    K().GetObjectInfo(d, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    auto* c = Commander();
    // The same range is typed forwards and backwards. Both must keep the same 100 points in rising
    // order.
    for (const auto& [from, to] : {std::pair{100.f, 199.f}, std::pair{199.f, 100.f}}) {
        c->SetRangePair(0, from, to);
        // With one dimension, pair 1 is the value row. 0 to 3069 is its full extent, as 3 * 1023 =
        // 3069.
        c->SetRangePair(1, 0, 3069); // the value row as it is: no change there
        ASSERT_EQ(c->ExtractRange(d, id), kOk);
        RunIdle();
        const auto out = Values(d);
        ASSERT_EQ(out.size(), 100u);
        EXPECT_EQ(out.front(), 300.f);
        EXPECT_EQ(out.back(), 597.f);
        float first = 0;
        d->GetAxisValue(-1, 0, &first, 0, ELEM_FLOAT);
        EXPECT_EQ(first, 100.f);
        IQorObject* hist = nullptr;
        ASSERT_EQ(K().LookupObject("Table", "Hist", nullptr, &hist, d, nullptr), kOk);
        const char* text = nullptr;
        std::int32_t row = 0;
        // The history keeps the range as it was typed, so the second pass expects "[0]=199:100"
        // although the data is the same as for 100:199.
        static_cast<IQorTable*>(hist)->GetCell(nullptr, &row, "Param", nullptr, &text, CELL_TEXT);
        EXPECT_EQ(std::string(text ? text : ""), "[0]=" + std::to_string(static_cast<int>(from)) + ":" +
                                                     std::to_string(static_cast<int>(to)));
        // Without this the second pass would start from the 100 points already cut out.
        K().Undo(nullptr); // back to the whole spectrum (and its history) for the reversed range
        ASSERT_EQ(Values(d).size(), 1024u);
    }
    // Looked up again because the Undo in the loop brought back the earlier history too.
    IQorObject* hist = nullptr;
    ASSERT_EQ(K().LookupObject("Table", "Hist", nullptr, &hist, d, nullptr), kOk);
    // the same ranges again change nothing and add no row
    c->SetRangePair(0, 0, 1023);
    c->SetRangePair(1, 0, 3069);
    std::int32_t rowsBefore = 0, rowsAfter = 0;
    static_cast<IQorTable*>(hist)->GetSize(&rowsBefore, nullptr);
    EXPECT_EQ(c->ExtractRange(d, id), kOk);
    static_cast<IQorTable*>(hist)->GetSize(&rowsAfter, nullptr);
    EXPECT_EQ(rowsAfter, rowsBefore);
}

TEST_F(DataManagerTest, ExtractOfAMapReadsTheRightSourceBlocks) {
    IQorDataMatrix* d = NewData({4, 5, 100});
    for (int b = 0; b < 20; ++b) {
        std::vector<float> s(100);
        // The value names its source: block number times 1000 plus position. Block 13, position 10
        // holds 13010, so a wrong block and a wrong offset can be told apart.
        for (int k = 0; k < 100; ++k)
            s[static_cast<std::size_t>(k)] = static_cast<float>(b * 1000 + k);
        d->SetBlock(b, s.data(), 100, 0, ELEM_FLOAT);
    }
    std::int32_t id = 0;
    K().GetObjectInfo(d, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    auto* c = Commander();
    // Keeps 2 x 3 blocks of 50 values. Target block 4 is row 1, column 1 of the result, which is
    // row 2, column 3 of the source, and 2 * 5 + 3 = 13.
    c->SetRangePair(0, 1, 2);
    c->SetRangePair(1, 2, 4);
    c->SetRangePair(2, 10, 59);
    ASSERT_EQ(c->ExtractRange(d, id), kOk);
    RunIdle();
    const void* p = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(d->GetBlock(4, &p, &n, ELEM_FLOAT), kOk);
    ASSERT_EQ(n, 50);
    EXPECT_EQ(static_cast<const float*>(p)[0], 13010.f); // target block 4 = source block 13, from value 10
    EXPECT_EQ(static_cast<const float*>(p)[49], 13059.f);
}

TEST_F(DataManagerTest, ResizeInBinModeSumsValuesAndAveragesTheAxis) {
    IQorDataMatrix* d = NewData({1024});
    std::vector<float> v(1024), axis(1024);
    for (int i = 0; i < 1024; ++i) {
        v[static_cast<std::size_t>(i)] = static_cast<float>(i);
        axis[static_cast<std::size_t>(i)] = 100.f + static_cast<float>(i);
    }
    d->SetBlock(0, v.data(), 1024, 0, ELEM_FLOAT);
    d->SetAxis(-1, axis.data(), 1024, nullptr, "Spectr", "nm", 0, ELEM_FLOAT);
    std::int32_t id = 0;
    K().GetObjectInfo(d, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    auto* c = Commander();
    c->SetBinMode(true);
    // In bin mode the requested 700 is not the resulting size: bins of two turn 1024 points into
    // 512.
    c->SetNewSize(0, 700);
    ASSERT_EQ(c->ResizeAxis(d, id), kOk);
    RunIdle();
    const auto out = Values(d);
    ASSERT_EQ(out.size(), 512u);
    // The first bin is 0 + 1, a sum, while its axis position below is the mean of 100 and 101.
    EXPECT_EQ(out[0], 1.f);
    EXPECT_EQ(out[511], 1022.f + 1023.f);
    float a0 = 0;
    d->GetAxisValue(-1, 0, &a0, 0, ELEM_FLOAT);
    EXPECT_EQ(a0, 100.5f);
}

// The bin width is the setting "Param"[2] + 2; the setting comes from the ini file (and scripts),
// so a value below 0 counts as 0: bins of two, never of zero or of a wrapped-around width.
TEST_F(DataManagerTest, BinWidthsFromTheSettingAreTwoOrMore) {
    // Setting 1 gives bins of three: 1024 / 3 is 341 with one point left over. That point, 1023,
    // is dropped, so the last bin is 1020 + 1021 + 1022. Taken literally, -2 would give width 0
    // and -7 width -5; both must behave like 0.
    struct Case {
        std::int32_t setting;
        std::size_t size;
        float first, last;
    } cases[] = {{1, 341, 0.f + 1.f + 2.f, 1020.f + 1021.f + 1022.f},
                 {0, 512, 1.f, 1022.f + 1023.f},
                 {-2, 512, 1.f, 1022.f + 1023.f},
                 {-7, 512, 1.f, 1022.f + 1023.f}};
    for (const Case& c : cases) {
        // A new matrix for each case, since the previous one has already been binned.
        IQorDataMatrix* d = NewData({1024});
        std::vector<float> v(1024);
        for (int i = 0; i < 1024; ++i)
            v[static_cast<std::size_t>(i)] = static_cast<float>(i);
        d->SetBlock(0, v.data(), 1024, 0, ELEM_FLOAT);
        std::int32_t id = 0;
        K().GetObjectInfo(d, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto* m = Commander();
        m->param()[2] = c.setting;
        m->SetBinMode(true);
        m->SetNewSize(0, 700);
        ASSERT_EQ(m->ResizeAxis(d, id), kOk) << c.setting;
        RunIdle();
        const auto out = Values(d);
        ASSERT_EQ(out.size(), c.size) << c.setting;
        EXPECT_EQ(out.front(), c.first) << c.setting;
        EXPECT_EQ(out.back(), c.last) << c.setting;
        // The setting lives in the commander and not in the matrix, so it is put back after use.
        m->param()[2] = 0;
    }
}

TEST_F(DataManagerTest, InterpolResamplesWithPolynomialWindows) {
    IQorDataMatrix* d = NewData({1024});
    std::vector<float> v(1024);
    for (int i = 0; i < 1024; ++i)
        v[static_cast<std::size_t>(i)] = 3.f + 0.5f * static_cast<float>(i);
    d->SetBlock(0, v.data(), 1024, 0, ELEM_FLOAT);
    const float r0 = 0, r1 = 1023;
    // The axis runs from 0 to 1023, so position equals index and the line is 3 + 0.5x along the
    // axis.
    d->SetAxisRange(-1, &r0, &r1, 0, ELEM_FLOAT);
    const std::int32_t param[] = {1, 3, 0};
    // 2048 points over the same axis are 1023 / 2047, about 0.49976, apart. Point 1 should be near
    // 3.24988 and the last one, at x = 1023, is 514.5.
    const std::uint32_t sizes[] = {2048};
    auto* c = Commander();
    // The matrix is cast to its object base before it becomes an integer, because the receiver
    // sees only the number and a base pointer may have a different address from the derived one.
    ASSERT_EQ(c->Exec("Interpol", reinterpret_cast<Word>(static_cast<IQorObject*>(d)),
                      reinterpret_cast<Word>(param), reinterpret_cast<Word>(sizes)),
              kOk);
    RunIdle();
    const auto out = Values(d);
    ASSERT_EQ(out.size(), 2048u);
    // a straight line is reproduced by 2 coefficients: value at x = 1023 k / 2047
    for (std::size_t k : {0u, 1u, 1000u, 2047u})
        EXPECT_NEAR(out[k], 3.0 + 0.5 * 1023.0 * static_cast<double>(k) / 2047.0, 1e-3) << k;
    // A call without parameters and sizes fails, and the matrix stays usable for the next call.
    EXPECT_EQ(c->Exec("Interpol", reinterpret_cast<Word>(static_cast<IQorObject*>(d)), 0, 0), kFail);
    // a script's unchecked coefficient count and window are kept within the fit's limits
    const std::int32_t wild[] = {500, -7, 0};
    const std::uint32_t back[] = {1024};
    ASSERT_EQ(c->Exec("Interpol", reinterpret_cast<Word>(static_cast<IQorObject*>(d)),
                      reinterpret_cast<Word>(wild), reinterpret_cast<Word>(back)),
              kOk);
    RunIdle();
    const auto again = Values(d);
    ASSERT_EQ(again.size(), 1024u);
    // Only the size and finite values are checked, since the limits applied to the wild parameters
    // decide the exact numbers.
    for (float x : again)
        ASSERT_TRUE(std::isfinite(x));
}

} // namespace
} // namespace qor::test
