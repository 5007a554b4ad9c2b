// The table-file search (CFolderSearch: collect every folder, then search each for "eofr*.tab")
// over a tree of 10 000 folders, against a plain recursive std::filesystem walk that finds the
// folders holding such a file in the same run: compare the ratio, not the times.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "zqdc/files.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
    std::string root;
    Tree() {
        char tmpl[] = "/tmp/dcbenchXXXXXX";
        root = ::mkdtemp(tmpl);
        // 100 x 100 folders; every 50th holds a table file, every folder one other file.
        for (int a = 0; a < 100; ++a)
            for (int b = 0; b < 99; ++b) {
                const std::string dir = root + "/d" + std::to_string(a) + "/s" + std::to_string(b);
                fs::create_directories(dir);
                std::ofstream(dir + "/notes.txt") << "x";
                if ((a * 100 + b) % 50 == 0) std::ofstream(dir + "/EOFR" + std::to_string(b) + ".tab") << "t";
            }
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Tree& Data() {
    static Tree t;
    return t;
}

void BM_FolderSearch(benchmark::State& state) {
    const std::string root = Data().root;
    for (auto _ : state) {
        zqdc::CFolderSearch search;
        search.SetRoot(root, true);
        search.SearchFolders("eofr*.tab", true, false);
        benchmark::DoNotOptimize(search.GetMatchFolders().size());
    }
}

void BM_PlainWalk(benchmark::State& state) {
    const std::string root = Data().root;
    for (auto _ : state) {
        std::set<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            const std::string name = e.path().filename().string();
            if (zqdc::MatchesPattern(name, "eofr*.tab")) found.insert(e.path().parent_path().string());
        }
        benchmark::DoNotOptimize(found.size());
    }
}

BENCHMARK(BM_FolderSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
