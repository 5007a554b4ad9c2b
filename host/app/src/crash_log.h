// The last line of a crashed run: on a fatal signal (segmentation fault, bus error, illegal
// instruction, arithmetic fault, abort) the program appends the signal and a backtrace to its
// trace file, then ends with the same signal, so that the system sees the crash as before.
#pragma once

#include <string>

namespace qor::app {

// Installs the handlers; `path` is the trace file (kept, so the handler allocates nothing).
// A later call changes the file.
void InstallCrashLog(const std::string& path);
// The text of the first line written for `signal` (for tests): "Crash: signal 11 (SIGSEGV)".
std::string CrashLine(int signal);

// The log of this run, "<name>.log" in `folder` (made when missing): the logs of earlier runs
// move on by one ("<name>.log" to "<name>.1.log" and so on), the oldest beyond `keep` runs
// goes, and the new log starts empty. Returns its path ("" when the folder cannot be made).
std::string StartRunLog(const std::string& folder, const std::string& name, int keep);

} // namespace qor::app
