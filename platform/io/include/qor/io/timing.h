// Time for the links: every deadline and pause goes through the process clock of platform/os,
// so that tests with an injected clock never wait real seconds.
#pragma once

#include <cstdint>

namespace qor::io {

// Milliseconds on the injectable monotonic clock.
uint64_t NowMs();
// Pauses `ms` on the injectable sleeper (a test clock returns at once and moves on).
void SleepMs(uint32_t ms);

// Waits until `fd` is readable (or writable) or the clock passes `deadlineMs`.
// Returns true when ready. Real waiting is done in short slices so that an injected clock
// that moves by itself ends the wait promptly. Throws IoError on a poll failure.
// `firstByte`: the wait is for the first byte of a reply. Under an injected clock such a wait
// gives the peer a quarter of a second of real time before it counts as silent, however fast
// the clock moves: a simulated peer runs on a thread of its own, which a loaded machine may not
// schedule at once. Other waits (the rest of a reply, a drain) keep the quick real slices.
bool WaitFd(int fd, bool forWrite, uint64_t deadlineMs, bool firstByte = false);

// Deadline helper: now + ms, saturating.
inline uint64_t DeadlineAfter(uint64_t ms) {
    uint64_t now = NowMs();
    return ms > UINT64_MAX - now ? UINT64_MAX : now + ms;
}

} // namespace qor::io
