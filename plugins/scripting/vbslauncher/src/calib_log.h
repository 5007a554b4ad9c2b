// The calibration and validation logs ("CalibrationLog.csv", "ValidationLog.csv"): comma
// separated lines, the first one the column titles. Read here, written by the calibration
// modules and the automation control.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "qor/table.h"

namespace qor::vbs {

// The cells of one line: split at every comma; two commas in a row give an empty cell between
// them, a trailing comma adds no empty cell.
std::vector<std::string> SplitLogLine(std::string_view line);

// Every line of the stream without its line end ("\n" or "\r\n"); a last line without a line
// end is kept. No line length limit.
std::vector<std::string> ReadLogLines(std::istream& in);

// Reads the log file into a "Table" (cells as text): with `header` the first line gives the
// column titles, else `titles`. E_FAIL (the table untouched) when the file cannot be read.
HResult LoadLogIntoTable(const std::string& file, IQorTable* table, bool header, const std::string* titles,
                         int titleCount);

} // namespace qor::vbs
