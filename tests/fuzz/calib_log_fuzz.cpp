// The calibration and validation logs as the launcher's log window reads them: the file's lines
// (a line end inside quotes kept in its line), each split into its cells (RFC 4180 quoting).
#include <sstream>
#include <string>

#include "calib_log.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in{std::string(qor::fuzz::Text(data, size))};
    for (const std::string& line : qor::vbs::ReadLogLines(in))
        qor::vbs::SplitLogLine(line);
    return 0;
}
