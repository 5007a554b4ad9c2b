/*
 * Builds kernels, spectra and maps for the treatment tests and runs treatments on them. A test
 * starts the modules first, since the other helpers work through the running kernel, then makes
 * its data, runs a commander over it and reads back values or history. Data, objects and results
 * pass through the kernel's interfaces, so the helpers keep no state of their own.
 */
#include "treatment_fixture.h"

#include <cstdlib>
#include <filesystem>

namespace qor::test {

void TreatmentTest::StartTreatments(std::vector<std::string> modules) {
    // The modules with windows find the program's shared libraries beside the plug-in root.
    if (const char* bin = std::getenv("QOR_BIN")) {
        // With an error code the call does not throw, so a link that exists already does not stop
        // the test.
        std::error_code linked;
        std::filesystem::create_directory_symlink(std::string(bin) + "/lib", Root() + "/lib", linked);
    }
    modules.insert(modules.begin(), "QorDataObject.so");
    Start(modules);
}

IQorDataMatrix* TreatmentTest::Spectrum(const std::vector<float>& values, double first, double step) {
    IQorDataMatrix* d = NewData({static_cast<std::int32_t>(values.size())});
    d->SetBlock(0, values.data(), static_cast<std::int32_t>(values.size()), 0, ELEM_FLOAT);
    // The range ends on the last point, not one step after it: 5 values from 100 with step 1 end
    // at 104. At least one value is needed, as size() - 1 is unsigned. Axis -1 is the last one,
    // here and in Map().
    const double last = first + step * static_cast<double>(values.size() - 1);
    d->SetAxis(-1, nullptr, 0, "Shift", "Spectr", "1/cm", 0, ELEM_FLOAT);
    d->SetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE);
    return d;
}

IQorDataMatrix* TreatmentTest::Map(std::int32_t rows, std::int32_t cols,
                                   const std::vector<std::vector<float>>& spectra, double first,
                                   double step) {
    // The first spectrum sets the length for the whole map; the others must hold at least as many
    // values.
    const auto n = static_cast<std::int32_t>(spectra.front().size());
    IQorDataMatrix* d = NewData({rows, cols, n});
    for (std::size_t b = 0; b < spectra.size(); ++b)
        d->SetBlock(static_cast<std::int64_t>(b), spectra[b].data(), n, 0, ELEM_FLOAT);
    const double last = first + step * (n - 1);
    d->SetAxis(-1, nullptr, 0, "Shift", "Spectr", "1/cm", 0, ELEM_FLOAT);
    d->SetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE);
    return d;
}

std::vector<float> TreatmentTest::Values(IQorDataMatrix* data, std::int64_t block) {
    const void* p = nullptr;
    std::int32_t n = 0;
    // A failed read gives an empty vector, which a comparison with expected values then shows.
    if (Failed(data->GetBlock(block, &p, &n, ELEM_FLOAT))) return {};
    return {static_cast<const float*>(p), static_cast<const float*>(p) + n};
}

void TreatmentTest::ShowActive(ListArea& area, IQorDataMatrix* data) {
    area.data = {data};
    area.active = 0;
    K().AddView(nullptr, &area);
    K().SetActiveArea(&area);
}

IQorObject* TreatmentTest::Object(const char* name, IQorObject* parent) {
    IQorObject* o = nullptr;
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failure
    // the caller may get null.
    EXPECT_EQ(K().FindObject(name, nullptr, &o, parent, nullptr), kOk) << name;
    return o;
}

void TreatmentTest::RunTreatment(const char* commander, std::int32_t function, IQorDataMatrix* data,
                                 std::uint32_t flags) {
    IQorObject* c = Object(commander);
    IQorObject* t = nullptr;
    ASSERT_EQ(K().CreateObject("Process.Treater", nullptr, &t, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    std::int32_t id = 0;
    K().GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Function and flags share one word, so flags must keep to bits the function number leaves
    // free. The id goes by address and is a local, hence the idle run before this function
    // returns.
    ASSERT_EQ(
        static_cast<IQorProcess*>(t)->Start(static_cast<Word>(static_cast<std::uint32_t>(function) | flags),
                                            0, c, reinterpret_cast<Word>(&id), 0, 0),
        kOk);
    RunIdle(100000);
}

std::pair<std::string, std::string> TreatmentTest::LastHistory(IQorObject* data) {
    IQorTable* hist = Table(data, "Hist");
    std::int32_t rows = 0, cols = 0;
    hist->GetSize(&rows, &cols);
    if (rows == 0) return {};
    std::int32_t row = rows - 1;
    const char* op = nullptr;
    std::string a, b;
    if (Succeeded(hist->GetCell(nullptr, &row, "Operation", nullptr, &op, CELL_TEXT)) && op) a = op;
    // The row goes in by pointer, so it is set again before the second read.
    row = rows - 1;
    if (Succeeded(hist->GetCell(nullptr, &row, "Param", nullptr, &op, CELL_TEXT)) && op) b = op;
    return {a, b};
}

} // namespace qor::test
