/*
 * Turns a calibration entry into one CSV line and appends it to the log file. AppendCalibrationLog
 * gathers path, user name and clock time and passes them to AppendCalibrationLogFile, which
 * formats the line and hands it to the shared appender together with the header. No state is kept
 * between calls, and a write error is returned to the caller.
 */
#include "qor/calibration/log.h"

#include <cstdio>
#include <ctime>

#include "qor/kernel.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"

namespace qor::calibration {

std::string CleanLogField(std::string_view text) {
    // The user's text as typed: a field with a comma, a double quote or a line end is quoted and
    // its quotes doubled (RFC 4180), as the launcher's CSV files are; other texts stay bare.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        // An inner quote is written twice, so say "hi" becomes "say ""hi""".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}
namespace {

std::string Number(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

std::string TwoDigits(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

} // namespace

std::string FormatCalibrationLogLine(const CalibrationLogEntry& e, std::string_view user,
                                     std::int64_t utcMs) {
    std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    // Division truncates toward zero, so times before 1970 need a step down to the second they
    // fall in: -1500 ms gives -1, then -2, while -2000 ms stays at -2.
    if (utcMs < 0 && utcMs % 1000) --seconds;
    std::tm t{};
    gmtime_r(&seconds, &t);
    std::string line = "[" + std::to_string(t.tm_year + 1900) + "/" + std::to_string(t.tm_mon + 1) + "/" +
                       std::to_string(t.tm_mday) + "  " + TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) +
                       ":" + TwoDigits(t.tm_sec) + "],";
    line += CleanLogField(user);
    line += ",AutoCalibration,";
    line += std::to_string(e.grating);
    if (e.shortForm == 0) {
        // %g keeps six significant digits, so 1.0001234 is logged as 1.00012.
        line += "," + Number("%g", e.offset) + "," + Number("%g", e.koeff) + ",";
    } else {
        // Three commas leave offset and koeff empty, so both forms have eight fields.
        line += ",,,";
    }
    line += Number("%g", e.laser);
    line += ",";
    line += CleanLogField(e.status);
    return line;
}

std::error_code AppendCalibrationLogFile(const std::string& path, const CalibrationLogEntry& entry,
                                         std::string_view user, std::int64_t utcMs) {
    os::AppendOptions options;
    options.create = true;
    options.header = kCalibrationLogHeader;
    return os::AppendToFile(path, FormatCalibrationLogLine(entry, user, utcMs) + "\r\n", options);
}

std::string LogWriteErrorText(const std::string& path, const std::error_code& ec) {
    return "Cannot write " + path + ": " + os::WriteErrorText(ec) + ".";
}

std::string CalibrationLogPath(IHostKernel* kernel) {
    std::string folder;
    const char* text = nullptr;
    // A missing kernel, a failed call and a null or empty text all lead to the default folder.
    if (kernel && Succeeded(kernel->GetStatus(STATUS_MODE, nullptr, nullptr, &text)) && text && *text)
        folder = text;
    else
        folder = kCalibrationLogDefaultFolder;
    return os::JoinPath(os::NativePath(folder), "CalibrationLog.csv");
}

std::error_code AppendCalibrationLog(IHostKernel* kernel, const CalibrationLogEntry& entry) {
    const char* user = nullptr;
    // `user` starts as null, so without a kernel the name falls back to "Guest".
    if (kernel) kernel->GetUserInfo(&user, nullptr, nullptr, 0);
    const std::string name = user && *user ? user : "Guest";
    return AppendCalibrationLogFile(CalibrationLogPath(kernel), entry, name, os::UtcMillisecondsNow());
}

} // namespace qor::calibration
