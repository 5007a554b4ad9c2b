// A calibration log of 100 000 lines read into a "Table" of the data-object module, against
// reading the same file with getline and splitting each line at commas (counter vs_getline: the
// loader's time over the reference's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "calib_log.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/sim/plugin_tree.h"

namespace fs = std::filesystem;
using namespace qor;

namespace {

// Set-up shared by both benchmarks: a kernel over a temporary plug-in tree, one table object and
// the generated CSV file. The constructor does all of it, so the timed loops only load or split a
// file that already exists.
struct Fixture {
    sim::PluginTree tree{"qor-bench-scripting"};
    std::unique_ptr<HostKernel> kernel;
    std::unique_ptr<DataServices> services;
    IQorTable* table = nullptr;
    std::string file;

    Fixture() {
        const std::string bin = QOR_BENCH_BIN_DIR;
        tree.AddModules(bin, "Basic", {"QorDataObject"});
        std::error_code ec;
        fs::create_directory_symlink(bin + "/lib", tree.Path("lib"), ec);
        kernel = std::make_unique<HostKernel>();
        // The services are built on the kernel, which then gets a bare pointer to them before
        // InitApplication; ownership stays with this struct.
        services = std::make_unique<DataServices>(*kernel);
        kernel->SetDataServices(services.get());
        kernel->InitApplication(tree.PlugIns().c_str(), "QorBench", nullptr, nullptr, 2000);
        IQorObject* t = nullptr;
        kernel->CreateObject("Table", nullptr, &t, nullptr, nullptr, nullptr, nullptr, nullptr);
        table = static_cast<IQorTable*>(t);
        file = tree.Path("CalibrationLog.csv");
        std::ofstream out(file, std::ios::binary);
        out << "Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status\n";
        // The remainders make the cells vary but repeat from run to run. Line i = 100 has second
        // 40, operator2, grating 1, offset 1000 and coefficient 0.01003, eight cells like the
        // header.
        for (int i = 0; i < 100000; ++i)
            out << "[12/05/2031  09:00:" << (i % 60) << "],operator" << (i % 7) << ",AutoCalibration,"
                << (i % 3) << "," << (1000 + i % 50) << ",0.0100" << (i % 97)
                << ",532,AutoCalibration done.\n";
    }
    // Members would otherwise go in reverse order, services before kernel. Resetting the kernel
    // first keeps the services alive while it shuts down; the tree, declared first, goes last.
    ~Fixture() {
        kernel.reset();
        services.reset();
    }
};

// Built on the first call and then reused. Both benchmarks call it before their loop, so the
// set-up is not timed.
Fixture& F() {
    static Fixture f;
    return f;
}

double GetlineSplit(const std::string& file) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::size_t b = 0;
        // Empty cells are kept: "a,,b" gives three cells, and a comma at the end gives a last
        // empty one, since substr accepts a start equal to the length.
        for (;;) {
            const auto e = line.find(',', b);
            cells.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
            if (e == std::string::npos) break;
            b = e + 1;
        }
        rows.push_back(std::move(cells));
    }
    benchmark::DoNotOptimize(rows.data());
    // The clock is read before rows is destroyed, so freeing the cells is not counted.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void LoadIntoTable(benchmark::State& st) {
    Fixture& f = F();
    double loader = 0, reference = 0;
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        vbs::LoadLogIntoTable(f.file, f.table, true, nullptr, 0);
        loader += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The reference runs in the same iteration but outside the benchmark's own time; the two
        // sums come from separate clock readings.
        st.PauseTiming();
        reference += GetlineSplit(f.file);
        st.ResumeTiming();
    }
    std::int32_t rows = 0, columns = 0;
    f.table->GetSize(&rows, &columns);
    st.counters["rows"] = rows;
    // The floor of 1e-9 keeps the division away from zero.
    st.counters["vs_getline"] = loader / std::max(reference, 1e-9);
}
BENCHMARK(LoadIntoTable)->Unit(benchmark::kMillisecond)->Iterations(3);

void GetlineAndSplit(benchmark::State& st) {
    Fixture& f = F();
    for (auto _ : st)
        GetlineSplit(f.file);
}
BENCHMARK(GetlineAndSplit)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
