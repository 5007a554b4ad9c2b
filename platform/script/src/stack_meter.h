// How deep a recursion of the engine (the parser's descent, the interpreter's calls and
// expressions) may go on the stack of the thread that runs it (internal).
#pragma once

#include <cstddef>

namespace qor::script::vb {

// Measured where it is made: a recursion below that point may use what is left of the thread's
// stack less a margin of 256 KB (half of what is left when that is less than twice the margin).
class StackMeter {
public:
    [[gnu::noinline]] StackMeter();
    // True once the caller's frame is deeper than the budget allows.
    [[gnu::always_inline]] bool Exhausted() const {
        char here;
        const char* at = &here;
        return at < top_ && std::size_t(top_ - at) > budget_; // above the mark is no depth at all
    }

private:
    const char* top_ = nullptr;
    std::size_t budget_ = 0;
};

} // namespace qor::script::vb
