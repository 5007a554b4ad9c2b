// Every treatment of the program's Treatment folder over a spectrum, a line and a map holding NaN,
// +inf and -inf: none turns a finite value into one that is not, and a run whose result still
// holds such values says so in its history row (or the treatment refuses with a message). The
// runs that start elsewhere (the Fourier filter from its dialog, the Mapper and the models from
// the idle cycle) have tests of their own.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "qor/os/resources.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Function numbers handed to a commander: the treatments' commanders answer 0 to 5 at most
// (the peak commander's Export); any other is left alone by them.
constexpr std::int32_t kFunctions = 6;
constexpr std::int32_t kPoints = 64;

class NonFiniteTest : public TreatmentTest {
protected:
    void SetUp() override {
        RecordReports();
        const char* bin = std::getenv("QOR_BIN");
        ASSERT_NE(bin, nullptr);
        for (const auto& entry : fs::directory_iterator(std::string(bin) + "/PlugIns/Treatment"))
            if (entry.path().extension() == ".so") modules_.insert(entry.path().filename().string());
        StartTreatments({modules_.begin(), modules_.end()});
    }
    // The commanders as the program names them: string 1 of each treatment module.
    std::vector<std::string> Commanders() {
        std::vector<std::string> out;
        for (std::size_t m = 0; m < K().ModuleCount(); ++m) {
            if (!modules_.count(fs::path(K().ModulePath(m)).filename().string())) continue;
            os::HMODULE module = K().ModuleHandle(m);
            if (!module) module = K().LoadModuleAt(m);
            const auto name = module ? os::FindString(module, 1, 69) : std::nullopt;
            if (name) out.push_back("Commander." + *name);
        }
        return out;
    }
    std::int32_t HistoryRows(IQorObject* data) {
        std::int32_t rows = 0;
        Table(data, "Hist")->GetSize(&rows, nullptr);
        return rows;
    }
    static void WithAxis(IQorDataMatrix* d) {
        const double first = 100, last = 100 + kPoints - 1;
        d->SetAxis(-1, nullptr, 0, "Shift", "Spectr", "1/cm", 0, ELEM_FLOAT);
        d->SetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE);
    }
    // What a user has about a spectrum before a treatment: the window shows it beside a second
    // one of the same shape (with its own values that are not numbers), it has baseline points
    // and a band in its peak table.
    void UseAsTheUserWould(IQorDataMatrix* d, const std::vector<std::int32_t>& sizes) {
        IQorDataMatrix* other = NewData(sizes);
        std::int64_t blocks = 1;
        for (std::size_t k = 0; k + 1 < sizes.size(); ++k)
            blocks *= sizes[k];
        for (std::int64_t b = 0; b < blocks; ++b)
            other->SetBlock(b, BadSpectrumFor(static_cast<std::size_t>(b) + 3).data(), kPoints, 0,
                            ELEM_FLOAT);
        WithAxis(other);
        TestFactories()["Area.List"] = [] { return new ListArea(); };
        IQorObject* o = nullptr;
        ASSERT_EQ(K().CreateObject("Area.List", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        static_cast<ListArea*>(o)->data = {d, other};
        K().AddView(nullptr, o);
        ASSERT_EQ(K().SetActiveArea(o), kOk);

        IQorObject* baseline = nullptr;
        if (K().FindObject("Baseline", nullptr, &baseline, d, nullptr) == kOk && baseline) {
            const std::int32_t polynom = 1, degree = 2;
            static_cast<IQorBaseline*>(baseline)->SetParams(&polynom, nullptr, &degree);
            const float points[] = {100, 100, 130, 120, 163, 100};
            static_cast<IQorBaseline*>(baseline)->SetPoints(points, 3);
        }
        IQorTable* peak = Table(d, "Peak");
        std::int32_t row = 0;
        const char* formula = "Gauss()";
        peak->SetCell(nullptr, &row, "Formule", nullptr, &formula, CELL_FORMULA);
        for (auto [name, v] : {std::pair<const char*, float>{"p", 131}, {"w", 8}, {"a", 50}})
            peak->SetCell(nullptr, &row, name, nullptr, &v, CELL_FLOAT);
    }
    static std::vector<float> BadSpectrumFor(std::size_t shift);
    std::set<std::string> modules_;
};

std::vector<float> NonFiniteTest::BadSpectrumFor(std::size_t shift) {
    std::vector<float> v(kPoints);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(
            100 + 50 * std::exp(-0.02 * (static_cast<double>(i) - 30) * (static_cast<double>(i) - 30)) +
            static_cast<double>((i * 7 + shift) % 5));
    v[(5 + shift) % kPoints] = std::nanf("");
    v[(31 + shift) % kPoints] = INFINITY;
    v[(50 + shift) % kPoints] = -INFINITY;
    return v;
}

TEST_F(NonFiniteTest, NoTreatmentPoisonsItsOutputAndEachSaysWhatItLeftOut) {
    const std::vector<std::string> commanders = Commanders();
    ASSERT_GE(commanders.size(), 5u) << "the treatment modules were not found in the plug-in tree";
    const struct {
        const char* what;
        std::vector<std::int32_t> sizes; // the spectral axis last
    } shapes[] = {{"spectrum", {kPoints}}, {"line", {3, kPoints}}, {"map", {2, 2, kPoints}}};
    std::size_t rowsWritten = 0;
    for (const std::string& commander : commanders) {
        IQorObject* c = nullptr;
        if (K().FindObject(commander.c_str(), nullptr, &c, nullptr, nullptr) != kOk || !c) {
            ADD_FAILURE() << "no " << commander;
            continue;
        }
        for (const auto& shape : shapes) {
            for (std::int32_t function = 0; function < kFunctions; ++function) {
                SCOPED_TRACE(commander + " " + std::to_string(function) + " on a " + shape.what);
                IQorDataMatrix* d = NewData(shape.sizes);
                std::int64_t blocks = 1;
                for (std::size_t k = 0; k + 1 < shape.sizes.size(); ++k)
                    blocks *= shape.sizes[k];
                std::vector<std::vector<float>> before;
                for (std::int64_t b = 0; b < blocks; ++b) {
                    before.push_back(BadSpectrumFor(static_cast<std::size_t>(b)));
                    d->SetBlock(b, before.back().data(), kPoints, 0, ELEM_FLOAT);
                }
                WithAxis(d);
                UseAsTheUserWould(d, shape.sizes);
                const std::int32_t rows = HistoryRows(d);
                Reported().clear();
                RunTreatment(commander.c_str(), function, d);

                bool poisoned = false, kept = false;
                for (std::int64_t b = 0; b < blocks; ++b) {
                    const std::vector<float> after = Values(d, b);
                    if (after.size() != static_cast<std::size_t>(kPoints)) continue; // a new shape
                    for (std::size_t i = 0; i < after.size(); ++i) {
                        if (std::isfinite(before[static_cast<std::size_t>(b)][i]) && !std::isfinite(after[i]))
                            poisoned = true;
                        if (!std::isfinite(after[i])) kept = true;
                    }
                }
                EXPECT_FALSE(poisoned) << "a finite value became one that is not";
                // The band set up in the peak table (or its values per spectrum) stays finite.
                for (const char* name : {"p", "w", "a"}) {
                    std::int32_t row = 0;
                    float v = 0;
                    Table(d, "Peak")->GetCell(nullptr, &row, name, nullptr, &v, CELL_FLOAT);
                    EXPECT_TRUE(std::isfinite(v)) << "the band's " << name << " became " << v;
                }
                IQorObject* band = nullptr;
                if (K().LookupObject("DataMatrix", "Band", nullptr, &band, d, nullptr) == kOk && band)
                    for (std::int64_t b = 0; b < blocks; ++b)
                        for (float v : Values(static_cast<IQorDataMatrix*>(band), b))
                            EXPECT_TRUE(std::isfinite(v))
                                << "the band data of spectrum " << b << " holds " << v;
                // A treatment whose result still holds such values says so in its row (one that
                // replaces every value, as a model curve does, has none left to mention).
                if (HistoryRows(d) > rows && kept) {
                    ++rowsWritten;
                    const auto [operation, params] = LastHistory(d);
                    EXPECT_TRUE(params.find("not numbers") != std::string::npos || !Reported().empty())
                        << operation << " \"" << params << "\" does not say that values were not numbers";
                }
            }
        }
    }
    EXPECT_GT(rowsWritten, 0u) << "no treatment ran";
}

} // namespace
} // namespace qor::test
