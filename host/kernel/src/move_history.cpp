// The history lines of moves. A move asked with MOVE_HISTORY is recorded (the run's log and the
// audit trail, through AddHistory) once its outcome is known, with that outcome: a line written
// when the move was asked would record a move that the operator then cancelled, or that the
// controller refused.

#include "kernel_state.h"
#include "qor/link_result.h"

#include <algorithm>

namespace qor {

std::string MoveStartRefusal(HResult why, const std::string& motor) {
    if (why == kCancelled) return FormatReport("The move of %s was cancelled by the operator\n", {motor});
    if (why == kLinkBusy)
        return FormatReport("The move of %s was not made: the link to its controller is busy\n", {motor});
    return FormatReport("The move of %s was refused by its controller\n", {motor});
}

void KernelState::AskMoveHistory(std::int32_t moveId, const char* motor, double value, const char* unit,
                                 HResult queued, std::uint64_t reportsBefore) {
    if (!motor) return;
    const bool own = unit && *unit;
    const std::string operation = FormatReport("Move:%s", {motor});
    const bool inQueue = std::any_of(moves.begin(), moves.end(), [&](const PendingMove& m) {
        return m.moveId == moveId && SameText(m.motor, motor);
    });
    if (Succeeded(queued) && inQueue) {
        // The value in the unit the line names: the caller's own, or the motor's value in its unit.
        moveHistory.push_back(
            {moveId, operation,
             FormatReport("%g %s", {own ? value : lastValue, own ? unit : lastUnit.c_str()})});
        return;
    }
    // Refused before anything was queued: the line says so, with the refusal's own message.
    std::string reason = Failed(queued) && errorReports != reportsBefore
                             ? messageText
                             : FormatReport(Failed(queued) ? "The move of %s was refused\n"
                                                           : "No controller carries the motor %s\n",
                                            {motor});
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    const std::string parameter =
        (own ? FormatReport("%g %s", {value, unit}) : FormatReport("%g", {value})) + ", refused";
    const char* names[] = {"Result"};
    const char* values[] = {reason.c_str()};
    kernel->AddHistory(nullptr, nullptr, operation.c_str(), parameter.c_str(), HIST_NO_TABLE | HIST_NO_UNDO,
                       nullptr, names, values, 1);
}

void KernelState::SettleMoveHistory() {
    // Taken out of the list first: writing a line may serve events that end other moves.
    std::vector<MoveHistoryLine> due;
    for (auto it = moveHistory.begin(); it != moveHistory.end();) {
        if (HasStartedMove(it->moveId) && !FailureOf(it->moveId)) {
            ++it;
            continue;
        }
        due.push_back(std::move(*it));
        it = moveHistory.erase(it);
    }
    for (const MoveHistoryLine& line : due) {
        std::string parameter = line.parameter;
        std::string result = "OK";
        if (const MoveFailure* failure = FailureOf(line.moveId)) {
            parameter += failure->result == kCancelled  ? ", cancelled by the operator"
                         : failure->result == kLinkBusy ? ", link busy"
                                                        : ", failed";
            result = failure->reason;
            while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
                result.pop_back();
        }
        const char* names[] = {"Result"};
        const char* values[] = {result.c_str()};
        kernel->AddHistory(nullptr, nullptr, line.operation.c_str(), parameter.c_str(),
                           HIST_NO_TABLE | HIST_NO_UNDO, nullptr, names, values, 1);
    }
}

} // namespace qor
