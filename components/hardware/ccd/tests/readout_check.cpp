/*
 * Works out with numpy what a read-out should contain and compares that with the points a
 * controller delivered. ExpectNumpyReadouts collects the job of each check and passes them to
 * NumpyReadouts, which writes raw bytes and a JSON description to temporary files, runs the
 * embedded script once and parses its text output. Results are matched by index, so jobs, script
 * output and checks must keep the same order.
 */
#include "readout_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/os/paths.h"
#include "support.h"

namespace ccdctl {

namespace {

// Reorders the points before cutting out the areas. For a first row 0 1 2 3 4 5, chip type 2 gives
// 1 3 5 0 2 4 and type 101 gives 0 5 2 3 4 1. With flip, the block is split by the row lengths of
// the areas taken backwards, then the rows are reversed: areas of 1x2 and 1x3 without extra points
// turn a b c d e into d e a b c. Each area becomes one line, and # ends a job.
const char* kScript = R"PY(
import sys, json
import numpy as np
jobs = json.loads(open(sys.argv[1]).read())
out = open(sys.argv[2], 'w')
for job in jobs:
    cfg = job
    raw = open(cfg['raw'], 'rb').read()
    dt = np.dtype(cfg['dtype'])
    n = len(raw) // dt.itemsize
    w = np.frombuffer(raw[:n * dt.itemsize], dtype=dt).astype(np.int64)
    extra, skip = cfg['extra'], cfg['rowSkip']
    areas = cfg['areas']
    if cfg['chipType'] in (2, 101):
        cnt = cfg['chipCount']
        for a in range(cfg['acquisitions']):
            start = extra + a * (cnt + extra + skip)
            row = w[start:start + cnt].copy()
            if cfg['chipType'] == 2:
                w[start:start + cnt] = np.concatenate([row[1::2], row[0::2]])
            else:
                r2 = row.copy()
                r2[1::2] = row[1::2][::-1]
                w[start:start + cnt] = r2
    if cfg['flip']:
        block = sum(r * (c + extra) for r, c in areas)
        lengths = []
        for r, c in reversed(areas):
            lengths += [c + extra] * r
        for j in range(cfg['acquisitions']):
            b = w[j * block:(j + 1) * block]
            rows, s = [], 0
            for l in lengths:
                rows.append(b[s:s + l].copy())
                s += l
            w[j * block:(j + 1) * block] = np.concatenate(rows[::-1])
    s = 0
    for a in range(cfg['acquisitions']):
        for r, c in areas:
            v = w[s:s + r * (c + extra)].reshape(r, c + extra)[:, extra:]
            v = v + cfg['offset']
            if cfg['mask16']:
                v = v & 0xFFFF
            out.write(' '.join(str(int(x)) for x in v.ravel()) + '\n')
            s += r * (c + extra + skip)
    out.write('#\n')
)PY";

} // namespace

std::vector<std::vector<std::vector<long long>>> NumpyReadouts(const std::vector<ReadoutJob>& jobs,
                                                               std::string* why) {
    namespace fs = std::filesystem;
    const fs::path dir = qor::os::TempFolder();
    const fs::path cfgPath = dir / "frames.json", outPath = dir / "frames.out";
    std::vector<fs::path> raws;
    std::ostringstream cfg;
    cfg << "[";
    for (size_t j = 0; j < jobs.size(); ++j) {
        const ReadoutLayout& l = jobs[j].second;
        raws.push_back(dir / ("frame" + std::to_string(j) + ".raw"));
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before Python opens the file.
        std::ofstream(raws.back(), std::ios::binary) << jobs[j].first;
        cfg << (j ? ", " : "") << "{\"raw\": \"" << raws.back().string() << "\", \"dtype\": \"" << l.dtype
            << "\", \"offset\": " << l.offset << ", \"mask16\": " << (l.mask16 ? "true" : "false")
            << ", \"extra\": " << l.extra << ", \"rowSkip\": " << l.rowSkip
            << ", \"acquisitions\": " << l.acquisitions << ", \"flip\": " << (l.flip ? "true" : "false")
            << ", \"chipType\": " << l.chipType << ", \"chipCount\": " << l.chipCount << ", \"areas\": [";
        for (size_t i = 0; i < l.areas.size(); ++i)
            cfg << (i ? ", " : "") << "[" << l.areas[i].first << ", " << l.areas[i].second << "]";
        cfg << "]}";
    }
    cfg << "]";
    std::ofstream(cfgPath) << cfg.str();
    std::vector<std::vector<std::vector<long long>>> result;
    if (RunNumpy(kScript, {cfgPath.string(), outPath.string()}, why)) {
        std::ifstream in(outPath);
        std::string line;
        // Opens the list of the first job. Each # opens another, so the last # leaves one empty
        // list for pop_back to drop: two jobs give three lists, then two.
        result.emplace_back();
        while (std::getline(in, line)) {
            if (line == "#") {
                result.emplace_back();
                continue;
            }
            std::istringstream ss(line);
            // A blank line still adds an empty vector, which keeps the following areas at their
            // index.
            std::vector<long long> v;
            long long x = 0;
            while (ss >> x)
                v.push_back(x);
            result.back().push_back(v);
        }
        result.pop_back();
    }
    raws.push_back(cfgPath);
    raws.push_back(outPath);
    // Also runs after a failed script; fs::remove does not mind an output file that was never
    // created.
    for (auto& p : raws)
        fs::remove(p);
    return result;
}

void ExpectNumpyReadouts(const std::vector<ReadoutCheck>& checks) {
    std::vector<ReadoutJob> jobs;
    for (const ReadoutCheck& c : checks)
        jobs.push_back(c.job);
    std::string why;
    const auto want = NumpyReadouts(jobs, &why);
    if (want.empty()) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    // Returns on a mismatch, because the loop below indexes want by check.
    ASSERT_EQ(want.size(), checks.size());
    for (size_t i = 0; i < checks.size(); ++i)
        EXPECT_EQ(checks[i].got, want[i]) << checks[i].what;
}

} // namespace ccdctl
