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

// The cells of one line: split at every comma outside quotes; two commas in a row give an empty
// cell between them, a trailing comma adds no empty cell. A cell in double quotes (RFC 4180, as
// the writers quote a text with a comma, a quote or a line end) gives its text, "" one quote.
std::vector<std::string> SplitLogLine(std::string_view line);

// Every line of the stream without its line end ("\n" or "\r\n"), a line end inside a quoted
// cell kept in the line; a last line without a line end is kept. No line length limit.
std::vector<std::string> ReadLogLines(std::istream& in);

// Reads the log file into a "Table" (cells as text): with `header` the first line gives the
// column titles, else `titles`. E_FAIL (the table untouched) when the file cannot be read.
HResult LoadLogIntoTable(const std::string& file, IQorTable* table, bool header, const std::string* titles,
                         int titleCount);

} // namespace qor::vbs
