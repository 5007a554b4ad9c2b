// The history lines of moves. A move asked with MOVE_HISTORY is recorded (the run's log and the
// audit trail, through AddHistory) once its outcome is known, with that outcome: a line written
// when the move was asked would record a move that the operator then cancelled, or that the
// controller refused.

#include "kernel_state.h"

namespace qor {

std::string MoveStartRefusal(HResult why, const std::string& motor) {
    if (why == kCancelled) return FormatReport("The move of %s was cancelled by the operator\n", {motor});
    return FormatReport("The move of %s was refused by its controller\n", {motor});
}

void KernelState::AskMoveHistory(std::int32_t moveId, const char* motor, std::string parameter) {
    moveHistory.push_back({moveId, FormatReport("Move:%s", {motor ? motor : ""}), std::move(parameter)});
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
            parameter += failure->result == kCancelled ? ", cancelled by the operator" : ", failed";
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
