// A template's Save and Load ("Commander.Template" through the kernel's whole-object writer and
// reader) against WritePrivateProfileString / GetPrivateProfileString of the same keys and values
// on the same file; ratio = template time / profile time.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"

using namespace qor;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a private program tree in a new temporary folder and returns its path; the caller removes
// it.
std::string MakeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-template-bench-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer with its own
    // closing zero.
    buffer.push_back(0);
    std::string root = mkdtemp(buffer.data());
    std::filesystem::create_directories(root + "/PlugIns/Basic");
    std::filesystem::copy_file(std::string(QOR_BENCH_BIN_DIR) + "/PlugIns/Basic/QorTemplate.so",
                               root + "/PlugIns/Basic/QorTemplate.so");
    std::error_code ec;
    std::filesystem::create_directory_symlink(std::string(QOR_BENCH_BIN_DIR) + "/lib", root + "/lib", ec);
    // Overrides any existing value, and does so before the caller creates the kernel.
    setenv("QOR_DATA", (root + "/data").c_str(), 1);
    return root;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_TemplateSaveLoad(benchmark::State& state) {
    const std::string root = MakeRoot();
    {
        // The kernel lives in an inner block so that it is destroyed before remove_all deletes the
        // folder holding its plug-in.
        HostKernel kernel;
        kernel.SetHostOptions(HOST_NO_WRITE);
        kernel.InitApplication((root + "/PlugIns").c_str(), "QorBench", nullptr, nullptr, 2000);
        IQorObject* o = nullptr;
        kernel.FindObject("Commander.Template", nullptr, &o, nullptr, nullptr);
        auto* commander = static_cast<IQorCommander*>(o);
        if (!commander) {
            // SkipWithError does not leave the function by itself, hence the return.
            state.SkipWithError("no Commander.Template");
            return;
        }
        const std::string file = root + "/bench.tpl";
        const std::string plain = root + "/plain.tpl";
        // The keys and values the template writes, for the reference.
        commander->Exec("Save", 0, reinterpret_cast<Word>(file.c_str()), 0);
        std::vector<std::pair<std::string, std::string>> keys;
        {
            std::vector<char> names(65536);
            os::GetPrivateProfileSection("Commander.Template(0)", names.data(),
                                         static_cast<os::DWORD>(names.size()), file.c_str());
            // The section arrives as zero-terminated "key=value" strings closed by an empty one,
            // which ends the loop.
            for (const char* p = names.data(); *p; p += std::strlen(p) + 1) {
                const std::string line = p;
                // Splits at the first '=', so a value may contain more of them: "a=b=c" gives key
                // "a" and value "b=c". A line without one becomes a key with an empty value.
                const auto eq = line.find('=');
                keys.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
            }
        }
        double ours = 0, reference = 0;
        for (auto _ : state) {
            auto t0 = Clock::now();
            commander->Exec("Save", 0, reinterpret_cast<Word>(file.c_str()), 0);
            commander->Exec("Load", 0, reinterpret_cast<Word>(file.c_str()), 0);
            auto t1 = Clock::now();
            {
                // The batch ends with this block, before the reads start, so its closing work
                // counts as reference time.
                os::ProfileBatch batch; // the kernel writes a whole object in one batch too
                for (const auto& [k, v] : keys)
                    os::WritePrivateProfileString("Commander.Template(0)", k.c_str(), v.c_str(),
                                                  plain.c_str());
            }
            char buffer[256];
            // The summed lengths give the reads a visible use, so they cannot be optimised away.
            std::size_t sum = 0;
            for (const auto& kv : keys)
                sum += os::GetPrivateProfileString("Commander.Template(0)", kv.first.c_str(), "", buffer,
                                                   sizeof buffer, plain.c_str());
            benchmark::DoNotOptimize(sum);
            // t1 ends the template's time and starts the reference's. Both lie inside the
            // iteration, so the benchmark's own time covers the two together and "ratio" is the
            // figure to read.
            auto t2 = Clock::now();
            ours += Seconds(t1 - t0);
            reference += Seconds(t2 - t1);
        }
        // Divides the totals over all iterations: 6 ms against 4 ms gives 1.5, and above 1 the
        // template is slower.
        state.counters["ratio"] = ours / reference;
        state.counters["keys"] = static_cast<double>(keys.size());
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_TemplateSaveLoad);

} // namespace
