// The last line of a crashed run: on a fatal signal (segmentation fault, bus error, illegal
// instruction, arithmetic fault, abort, and any other signal that would end the program) the
// program appends the signal and a backtrace to its trace file, then ends with the same signal,
// so that the system sees the crash as before. Signals that only report a failed call (a closed
// pipe, a broken file lease, a file grown too big) are ignored.
// The record after the signal's line: "Program: <build id> <path>", then one line per frame,
// "#<n> pc|ret <address within its object> <build id> <object's path>" ("pc": the instruction
// the signal interrupted; "ret": a return address). With the symbols the build kept apart,
// scripts/crash_lines.py turns the frames into functions, files and lines (docs/building.md).
#pragma once

#include <string>
#include <vector>

namespace qor::app {

// Installs the handlers; `path` is the trace file (kept, so the handler allocates nothing).
// A later call changes the file.
void InstallCrashLog(const std::string& path);
// The text of the first line written for `signal` (for tests): "Crash: signal 11 (SIGSEGV)".
std::string CrashLine(int signal);
// The signals that leave a record, and those ignored (for tests).
std::vector<int> CrashRecordSignals();
std::vector<int> IgnoredSignals();

// The log of this run, "<name>.log" in `folder` (made when missing): the logs of earlier runs
// move on by one ("<name>.log" to "<name>.1.log" and so on), the oldest beyond `keep` runs
// goes, and the new log starts empty. The log is locked while the program runs: a copy started
// meanwhile writes "<name>.copy2.log" (and so on) instead and never moves the running copy's.
// Returns its path ("" when the folder cannot be made or written).
std::string StartRunLog(const std::string& folder, const std::string& name, int keep);
// Lets go of the run's log (the program ends).
void EndRunLog();

} // namespace qor::app
