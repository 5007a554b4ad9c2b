// The monochromator's configuration load (registry, model catalogue "zqAllMonos.ini" read twice
// as the load does, six slit positions from "zqAllSlits.ini") against one pass over every section
// and key of the same two files through the platform's profile reader, in the same run (the
// counter ratio_load_to_profile_pass).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "qor/com/com.h"
#include "qor/com/msgbox.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/com_sandbox.h"
#include "zq/component_helpers.h"
#include "zqmono/mono_work.h"

// Stores a complete device configuration in the registry, then times its load against a plain read
// of both catalogue files. The benchmark makes sure the sandbox is up before it stores the device,
// and each work object finds its settings through the id MONO_BENCH, which has to match the key
// created in StoreDevice. A counting message box handler stays installed during the timed loop, so
// an incomplete configuration ends as a benchmark error and not as a misleading time. Both
// durations add up over the iterations and become counters at the end.
static void InitBenchModule(qor::com::ComModule& m) {
    m.SetName("ZQMonoBench");
}
QOR_COM_MODULE_NO_EXPORTS(InitBenchModule)

namespace {
namespace os = qor::os;

// The variable is in place before the first call constructs the static sandbox; overwrite 0 keeps
// a QOR_BIN that the environment already sets.
qor::sim::ComSandbox& Sandbox() {
    setenv("QOR_BIN", QOR_BIN_DIR, 0);
    static qor::sim::ComSandbox sandbox({"ZQHardware.so", "ZQCommonObjects.so"});
    return sandbox;
}

void Dword(os::HKEY key, const char* name, int32_t v) {
    os::RegSetValueEx(key, name, 0, os::REG_DWORD, reinterpret_cast<const os::BYTE*>(&v), 4);
}
void Text(os::HKEY key, const char* name, const std::string& v) {
    os::RegSetValueEx(key, name, 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(v.data()),
                      static_cast<os::DWORD>(v.size()));
}

// A complete device configuration of model 9 with its catalogues in the test fixtures.
void StoreDevice() {
    zq::KeyCloser monos, device, k;
    os::RegCreateKey(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos", &monos.key);
    Text(monos.key, "szDBFilePath", MONO_FIXTURES);
    Text(monos.key, "szDBFileName", "zqAllMonos.ini");
    os::RegCreateKey(monos.key, "MONO_BENCH", &device.key);
    Dword(device.key, "dwDBId", 9);
    Text(device.key, "szLaserLine", "532.1");
    for (int i = 1; i <= 2; ++i) {
        zq::KeyCloser g;
        // Creating the nested path also creates the missing Config and Gratings levels, so the
        // subkeys "1" (density 1200) and "2" (density 600) can come before their parent is opened
        // below.
        os::RegCreateKey(device.key, ("Config\\Gratings\\" + std::to_string(i)).c_str(), &g.key);
        Text(g.key, "szDensity", i == 1 ? "1200" : "600");
        Text(g.key, "szBlaze", "500nm");
        Text(g.key, "szDescription", "Grating");
        Text(g.key, "szSoftwareStepOffset", "0");
    }
    // Gratings exists by now, so this opens it to add the values that belong to the turret as a
    // whole.
    os::RegCreateKey(device.key, "Config\\Gratings", &k.key);
    Dword(k.key, "dwTurretInst", 1);
    Dword(k.key, "dwUseSoftwareOffsets", 0);
    zq::KeyCloser slits;
    os::RegCreateKey(device.key, "Config\\Slits", &slits.key);
    // Has to agree with the six subkeys written by the loop below and with the length of both name
    // arrays.
    Dword(slits.key, "dwTotalSlits", 6);
    Text(slits.key, "szAllSlitsIniFileName", "zqAllSlits.ini");
    const char* inst[] = {"dwSlitFrontEntrInst", "dwSlitSideEntrInst",      "dwSlitFrontExitInst",
                          "dwSlitSideExitInst",  "dwSlitIntermediate1Inst", "dwSlitIntermediate2Inst"};
    const char* type[] = {"dwSlitFrontEntrType", "dwSlitSideEntrType",      "dwSlitFrontExitType",
                          "dwSlitSideExitType",  "dwSlitIntermediate1Type", "dwSlitIntermediate2Type"};
    // Subkeys count from 1 while the arrays count from 0: i = 0 writes dwSlitFrontEntrInst and
    // type 12 under "1", i = 1 writes dwSlitSideEntrInst and type 10 under "2".
    for (int i = 0; i < 6; ++i) {
        zq::KeyCloser s;
        os::RegCreateKey(slits.key, std::to_string(i + 1).c_str(), &s.key);
        Dword(s.key, inst[i], 1);
        Dword(s.key, type[i], i % 2 ? 10 : 12);
    }
    zq::KeyCloser mirrors, shutters, units;
    os::RegCreateKey(device.key, "Config\\Mirrors", &mirrors.key);
    Dword(mirrors.key, "dwTotalMirrors", 2);
    Dword(mirrors.key, "dwMirrorEntrInst", 1);
    Dword(mirrors.key, "dwMirrorExitInst", 1);
    os::RegCreateKey(device.key, "Config\\Shutters", &shutters.key);
    Dword(shutters.key, "dwTotalShutters", 0);
    os::RegCreateKey(device.key, "Units", &units.key);
    Text(units.key, "szZQWavelengthUnitsDefault", "nm");
    Text(units.key, "szZQSlitUnitsDefault", "mm");
}

// Every key of every section of `file`.
size_t ProfilePass(const std::string& file) {
    // The summed lengths make the result depend on every key and value read, which gives the
    // caller something to keep alive.
    size_t n = 0;
    for (const auto& section : os::profile::SectionNames(file))
        for (const auto& [key, value] : os::profile::Section(file, section))
            n += key.size() + value.size();
    return n;
}

void BM_MonoLoadWithCatalogues(benchmark::State& state) {
    if (!Sandbox().Ok()) {
        state.SkipWithError(Sandbox().Error().c_str());
        return;
    }
    StoreDevice();
    int boxes = 0;
    // Answering IDOK at once keeps a box from waiting for a user in the middle of a timed run.
    auto previous =
        qor::com::SetComponentMessageBoxHandler([&](const std::string&, const std::string&, UINT) {
            ++boxes;
            return qor::com::IDOK;
        });
    const std::string monos = std::string(MONO_FIXTURES) + "/zqAllMonos.ini";
    const std::string slits = std::string(MONO_FIXTURES) + "/zqAllSlits.ini";
    double load = 0, pass = 0;
    for (auto _ : state) {
        // A fresh object per iteration keeps state held in an earlier one out of this load; its
        // construction and id fall before t0 and so outside both sums.
        zqmono::CMonoWork work(nullptr);
        work.SetUniqueId(u"MONO_BENCH");
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(work.Load());
        // One reading ends the load and starts the pass, so no time is lost or counted twice
        // between them.
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ProfilePass(monos) + ProfilePass(slits));
        auto t2 = std::chrono::steady_clock::now();
        load += std::chrono::duration<double>(t1 - t0).count();
        pass += std::chrono::duration<double>(t2 - t1).count();
    }
    // The handler refers to the local count, so the previous one must be back before this function
    // returns.
    qor::com::SetComponentMessageBoxHandler(previous);
    if (boxes) state.SkipWithError("the load showed a message box: the stored configuration is incomplete");
    // A ratio of the summed times, not a mean of ratios per iteration: 30 ms of loads over 15 ms
    // of passes gives 2.
    state.counters["ratio_load_to_profile_pass"] = pass > 0 ? load / pass : 0;
    // The two parts in microseconds an iteration (the ratio's terms: under a varying load of the
    // machine both move, the ratio much less).
    const double n = static_cast<double>(state.iterations());
    // Seconds to microseconds per iteration: 0.02 s over 10 iterations gives 2000.
    state.counters["load_us"] = n > 0 ? load * 1e6 / n : 0;
    state.counters["profile_pass_us"] = n > 0 ? pass * 1e6 / n : 0;
}
// The time the library itself reports spans the whole loop body, profile pass included; the load
// alone is in load_us.
BENCHMARK(BM_MonoLoadWithCatalogues)->Unit(benchmark::kMicrosecond);

} // namespace
