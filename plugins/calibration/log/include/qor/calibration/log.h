#pragma once
// The calibration log "CalibrationLog.csv": one comma-separated line per calibration event, in
// the program's root folder. The writer never reads the file; it only appends (docs/calibration.md).

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace qor {
class IHostKernel;
}

namespace qor::calibration {

// One entry. The short form leaves the offset and koeff fields empty.
struct CalibrationLogEntry {
    int shortForm = 0; // 0 full form, any other value the short form
    std::string status;
    int grating = 0; // grooves per mm
    double koeff = 0;
    double offset = 0; // the zero coefficient
    double laser = 0;
};

// The header line, written only when the file is created.
inline constexpr std::string_view kCalibrationLogHeader =
    "Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status\r\n";
// The folder used when the kernel names none.
inline constexpr std::string_view kCalibrationLogDefaultFolder = "C:\\PROGRAM FILES\\OstrakZQ\\QorVeltrix\\";

// A free text as one field, kept as it is: a text with a comma, a double quote or a line end is
// quoted, its quotes doubled (RFC 4180); any other text stays bare.
std::string CleanLogField(std::string_view text);

// One entry line without its line end; `utcMs` is milliseconds since 1970 (UTC). The operator
// and the status are cleaned.
std::string FormatCalibrationLogLine(const CalibrationLogEntry& entry, std::string_view user,
                                     std::int64_t utcMs);

// Appends the entry to the log file at `path` (a native path), creating the file with the
// header when there is none; the line and a header go out in one write, through the program's
// one appender (no link followed, no pipe waited on, a failed write leaves no part of a line).
// The error when the file cannot be written: the caller tells the user (LogWriteErrorText).
[[nodiscard]] std::error_code AppendCalibrationLogFile(const std::string& path,
                                                       const CalibrationLogEntry& entry,
                                                       std::string_view user, std::int64_t utcMs);
// "Cannot write <path>: <reason>." for a box or a script's error.
std::string LogWriteErrorText(const std::string& path, const std::error_code& ec);

// The log file of a kernel: its root folder (STATUS_MODE text) followed by "CalibrationLog.csv",
// as a native path.
std::string CalibrationLogPath(IHostKernel* kernel);

// The writer the plug-ins call: the kernel's folder, its user name ("Guest" when none) and the
// current UTC time of the process clock (qor::os::UtcMillisecondsNow).
[[nodiscard]] std::error_code AppendCalibrationLog(IHostKernel* kernel, const CalibrationLogEntry& entry);

} // namespace qor::calibration
