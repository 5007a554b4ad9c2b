// The expected values of a read-out, computed by numpy from the raw bytes the simulator sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ccdctl {

struct ReadoutLayout {
    std::string dtype = "<u2"; // numpy type of one point: "<u2", ">u2", ">u4"
    long offset = 0;           // added, then cut to 16 bits (the 16-bit ADC of the Q52)
    bool mask16 = false;
    long extra = 0;   // points in front of every row
    long rowSkip = 0; // further points per row between areas (InGaAs)
    long acquisitions = 1;
    std::vector<std::pair<long, long>> areas; // (rows, cols) in area order
    bool flip = false;                        // rows of each acquisition arrive in reverse order
    long chipType = 0;                        // 2 or 101: the columns of the first row are re-ordered
    long chipCount = 0;                       // points in that row
};

// Per job (raw bytes and layout): one vector per area and acquisition (acquisition-major).
// Empty with `why` set when numpy is not available. numpy runs once for all jobs.
using ReadoutJob = std::pair<std::string, ReadoutLayout>;
std::vector<std::vector<std::vector<long long>>> NumpyReadouts(const std::vector<ReadoutJob>& jobs,
                                                               std::string* why);

// One read-out to check: what it was, the job numpy reads and what the controller delivered (one
// vector per area and acquisition, as NumpyReadouts gives them).
struct ReadoutCheck {
    std::string what;
    ReadoutJob job;
    std::vector<std::vector<long long>> got;
};
// Compares every check's delivery with numpy's read-out of its job. Without numpy the test fails
// under CI and is skipped elsewhere.
void ExpectNumpyReadouts(const std::vector<ReadoutCheck>& checks);

// A controller's delivered points (32 bits) as the checks compare them.
inline std::vector<long long> Wide(const std::vector<int32_t>& v) {
    return std::vector<long long>(v.begin(), v.end());
}

} // namespace ccdctl
