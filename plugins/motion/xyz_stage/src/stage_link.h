// One command and its reply on the stage's serial link (the microscope module's link object): the
// quiet and reopen flags of the link, the reply line, and the trace of the exchanges ("Debug").
// Every command of the stage logic and of its dialects goes through it.
#pragma once

#include <string>
#include <string_view>

#include "stage_state.h"

namespace qor::motion {

class StageLink {
public:
    // Reply destinations of a transaction.
    enum Dest { kNoReply, kQuiet, kQuietReopen, kText };

    explicit StageLink(XyzStageState& state) : s_(state) {}
    // A dialect whose lines end with CR LF reads a second time when the first read ends at once on
    // an empty line (the LF of the previous reply).
    void SetEmptyLineRetry(bool on) { emptyLineRetry_ = on; }

    // Sends `command` (with CR unless `raw`; none when empty) and reads the reply line when `dest`
    // asks for one (at most 79 characters into `reply`).
    HResult Transact(std::string_view command, Dest dest, std::string* reply = nullptr, bool raw = false);
    // Transact, then the first `count` numbers of the reply.
    HResult TransactNumbers(std::string_view command, double* values, int count, bool raw = false);
    void Trace(char prefix, std::string_view text);

private:
    XyzStageState& s_;
    bool emptyLineRetry_ = false;
};

} // namespace qor::motion
