#include "calib_log.h"

namespace qor::vbs {

std::vector<std::string> SplitLogLine(std::string_view line) {
    std::vector<std::string> cells;
    std::string_view rest = line;
    do {
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos) {
            cells.emplace_back(rest);
            rest = {};
        } else {
            cells.emplace_back(rest.substr(0, comma));
            rest.remove_prefix(comma + 1);
        }
    } while (!rest.empty());
    return cells;
}

std::vector<std::string> ReadLogLines(std::istream& in) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        line.clear();
    }
    return lines;
}

} // namespace qor::vbs
