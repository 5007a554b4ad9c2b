// The configuration browser's Load (registry to tree), WriteToFile and LoadFromFile of a tree of
// 10 000 values (100 devices, 100 values each), each against a plain pugixml parse and save of the
// same document in the same run: compare the ratios, not the times.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include <qor/os/registry.h>

#include "zqcb/config_browser.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    std::string root, xml;
    Fixture() {
        char tmpl[] = "/tmp/cbbenchXXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("QOR_DATA", (root + "/var").c_str(), 1);
        fs::create_directories(root + "/var/registry");
        // The hive written whole: 100 devices of 100 values (texts and numbers).
        std::string hive = "QORREG1\n";
        for (int d = 0; d < 100; ++d) {
            hive += "[SOFTWARE\\Vantrel\\Components\\Detectors\\CCD" + std::to_string(d) + "]\n";
            for (int v = 0; v < 100; ++v)
                hive += v % 2 ? "\"dwValue" + std::to_string(v) + "\"=dword:0000002a\n"
                              : "\"szValue" + std::to_string(v) + "\"=\"text of value " + std::to_string(v) +
                                    "\"\n";
        }
        std::ofstream(root + "/var/registry/HKEY_LOCAL_MACHINE.reg") << hive;
        qor::os::reg::DropCache();
        xml = root + "/config.xml";
        zqcb::ConfigBrowser b;
        b.Load();
        b.WriteToFile(xml);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

void BM_BrowserLoad(benchmark::State& state) {
    Data();
    zqcb::ConfigBrowser b;
    for (auto _ : state)
        b.Load();
}
BENCHMARK(BM_BrowserLoad)->Unit(benchmark::kMillisecond);

void BM_BrowserWriteToFile(benchmark::State& state) {
    zqcb::ConfigBrowser b;
    b.Load();
    const std::string out = Data().root + "/out.xml";
    for (auto _ : state)
        benchmark::DoNotOptimize(b.WriteToFile(out));
}
BENCHMARK(BM_BrowserWriteToFile)->Unit(benchmark::kMillisecond);

void BM_BrowserLoadFromFile(benchmark::State& state) {
    zqcb::ConfigBrowser b;
    for (auto _ : state)
        benchmark::DoNotOptimize(b.LoadFromFile(Data().xml));
}
BENCHMARK(BM_BrowserLoadFromFile)->Unit(benchmark::kMillisecond);

// The reference: parse the same file and save it again with pugixml alone.
void BM_ReferenceParseAndSave(benchmark::State& state) {
    const std::string out = Data().root + "/ref.xml";
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_file(Data().xml.c_str()));
        benchmark::DoNotOptimize(
            doc.save_file(out.c_str(), "", pugi::format_raw | pugi::format_no_declaration));
    }
}
BENCHMARK(BM_ReferenceParseAndSave)->Unit(benchmark::kMillisecond);

} // namespace
