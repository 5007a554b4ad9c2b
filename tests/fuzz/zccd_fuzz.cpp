// The replies of a Z-command CCD controller through the read-out: the select-ADC reply (extra
// words per row), the data-size reply (points of the transfer) and the frame bytes, handled as
// the read-outs do (row flip of read-out location 3, layout check, 16-bit words with the ADC
// offset and big-endian 2- or 4-byte points). Input: reply line '\n' reply line '\n' frame; the
// frame's first byte picks the areas.
#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "zqhw/ccd/readout.h"
#include "zqhw/controller_comm.h"

namespace {

double Value(const std::list<double>& values, unsigned index) {
    if (index >= values.size()) return -1;
    return *std::next(values.begin(), index);
}

// Whether `areas` (rows, columns) of `acquisitions` acquisitions fit in `points` points.
bool Fits(const std::vector<std::pair<long, long>>& areas, long acquisitions, long extra, size_t points) {
    uint64_t s = 0;
    for (long i = 0; i < acquisitions; ++i)
        for (auto [rows, cols] : areas) {
            s += static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols + extra);
            if (s > points) return false;
        }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = qor::fuzz::Text(data, size);
    const size_t end1 = in.find('\n');
    if (end1 == std::string_view::npos) return 0;
    const size_t end2 = in.find('\n', end1 + 1);
    if (end2 == std::string_view::npos) return 0;
    std::list<double> values;
    long replyError = 0;

    // Select ADC: the extra words in front of every row.
    if (FAILED(ParseReplyText(std::string(in.substr(0, end1)), values, replyError))) return 0;
    long extra = 0;
    if (!zqhw::ccd::ReplyCount(std::max(0.0, Value(values, 0)), zqhw::ccd::kMaxTransferBytes / 2, &extra))
        return 0;

    // Data size: buffer size and points (16-bit words) or points and point size (2 or 4 bytes).
    if (FAILED(ParseReplyText(std::string(in.substr(end1 + 1, end2 - end1 - 1)), values, replyError)) ||
        values.size() < 2)
        return 0;
    long bufSize = 0, points = 0, pointBytes = 2;
    if (!zqhw::ccd::ReplyLong(Value(values, 0), &bufSize) ||
        !zqhw::ccd::ReplyCount(Value(values, 1), (zqhw::ccd::kMaxTransferBytes - 1) / 2, &points))
        return 0;
    if (values.size() >= 3 &&
        (!zqhw::ccd::ReplyCount(Value(values, 2), zqhw::ccd::kMaxTransferBytes, &pointBytes) ||
         (pointBytes != 2 && pointBytes != 4)))
        return 0;

    // The frame: at most the announced size, as the link delivers it.
    std::vector<uint8_t> frame(data + end2 + 1, data + size);
    if (frame.empty()) return 0;
    const uint8_t shape = frame[0];
    if (frame.size() > static_cast<size_t>(points) * pointBytes)
        frame.resize(static_cast<size_t>(points) * pointBytes);
    const std::vector<std::pair<long, long>> areas = {{1 + (shape & 3), 1 + ((shape >> 2) & 7)},
                                                      {1 + ((shape >> 5) & 1), 1 + ((shape >> 6) & 3)}};
    const long acquisitions = 1 + ((shape >> 7) & 1);

    // Read-out location 3: the rows come last area first.
    std::vector<size_t> rows;
    for (auto it = areas.rbegin(); it != areas.rend(); ++it)
        for (long r = 0; r < it->first; ++r)
            rows.push_back(static_cast<size_t>(it->second + extra));
    zqhw::ccd::FlipRows(frame.data(), frame.size(), static_cast<size_t>(pointBytes), rows,
                        static_cast<size_t>(acquisitions));

    const size_t available = frame.size() / static_cast<size_t>(pointBytes);
    if (!Fits(areas, acquisitions, extra, available)) return 0;
    size_t src = 0;
    std::vector<LONG> out;
    for (long i = 0; i < acquisitions; ++i)
        for (auto [r, c] : areas) {
            out.assign(static_cast<size_t>(r * c), 0);
            zqhw::ccd::ConvertBigEndianRows(frame.data() + src * pointBytes, static_cast<size_t>(pointBytes),
                                            r, c, extra, out.data());
            src += static_cast<size_t>(r) * static_cast<size_t>(c + extra);
        }
    return 0;
}
