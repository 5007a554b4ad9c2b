// A device's registry load: find its key by unique id below "Components" (about 200 keys), then
// query 18 values into 260-byte buffers. Reference in the same run: reading the hive file once
// (what a store without a cache would do per call at the least). Counter "ratio_to_file_read":
// the load's time over the read's, best of five turns of each in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../common/best_of_ratio.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"

using namespace qor::os;

namespace {

const char* kRoot = "SOFTWARE\\Vantrel\\Components";
const char* kValues[] = {
    "dwCommType", "dwPort",           "dwBaudRate",       "dwParityBits",      "dwStopBits",  "dwDataBits",
    "dwDevNum",   "dwManufacturerId", "dwControllerType", "dwMotorNumber",     "dwDBId",      "szName",
    "szUniqueId", "szDeviceName",     "szProgId",         "szConfigFilesPath", "szSerialNum", "szDevPrefix"};

// Writes the hive file in one go (setting 3600 values one by one would take a minute of syncs).
void Fill() {
    static bool done = false;
    if (done) return;
    done = true;
    ::setenv("QOR_DATA", (TempFolder() + "/regbench").c_str(), 1);
    std::string text = "QORREG1\n";
    for (const char* cat :
         {"Detectors", "Monos", "Accessories\\FilterWheels", "Accessories\\XYStages", "Light Sources"})
        for (int i = 0; i < 40; ++i) {
            text += "[" + std::string(kRoot) + "\\" + cat + "\\DEV" + std::to_string(i) + cat[0] + "]\n";
            for (const char* v : kValues) {
                char dword[32];
                std::snprintf(dword, sizeof dword, "dword:%08x", i);
                text += "\"" + std::string(v) +
                        "\"=" + (v[0] == 'd' ? std::string(dword) : std::string("\"text\"")) + "\n";
            }
        }
    CreateFolders(ParentFolder(reg::HiveFile(reg::Hive::LocalMachine)));
    WriteFileAtomic(reg::HiveFile(reg::Hive::LocalMachine), text);
}

void DeviceLoad() {
    auto path = reg::FindKey(reg::Hive::LocalMachine, kRoot, "DEV39L"); // the last one in search order
    HKEY h = nullptr;
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_READ, &h);
    for (const char* v : kValues) {
        BYTE buf[260] = {};
        DWORD size = sizeof buf;
        benchmark::DoNotOptimize(RegQueryValueEx(h, v, nullptr, nullptr, buf, &size));
    }
    RegCloseKey(h);
}

void ReadHiveFile(const std::string& file) {
    std::string text;
    benchmark::DoNotOptimize(ReadWholeFile(file, text));
}

void BM_DeviceLoad(benchmark::State& state) {
    Fill();
    for (auto _ : state)
        DeviceLoad();
    const std::string file = reg::HiveFile(reg::Hive::LocalMachine);
    state.counters["ratio_to_file_read"] = qor::bench::BestOfRatio(
        DeviceLoad, [&] { ReadHiveFile(file); }, 10);
}

void BM_ReferenceReadHiveFile(benchmark::State& state) {
    Fill();
    const std::string file = reg::HiveFile(reg::Hive::LocalMachine);
    for (auto _ : state)
        ReadHiveFile(file);
}

} // namespace

BENCHMARK(BM_DeviceLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceReadHiveFile)->Unit(benchmark::kMicrosecond);
