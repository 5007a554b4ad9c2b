// What the end-to-end tests of the script launcher share: the test clock set to a local time of
// day, and a parameter of a kernel object.
#pragma once

#include <cstdint>
#include <ctime>

#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"

namespace qor::test::e2e {

// The test clock at hour:minute:second local time on 6 May 2031 (the tests run with TZ=UTC0).
inline void SetLocalTime(os::ManualClock& clock, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = 2031 - 1900, t.tm_mon = 4, t.tm_mday = 6, t.tm_hour = hour, t.tm_min = minute,
    t.tm_sec = second;
    clock.SetMilliseconds(static_cast<std::uint64_t>(static_cast<std::int64_t>(timegm(&t)) * 1000 -
                                                     os::WallClockAnchorMilliseconds()));
}

// The parameter `name` of `o`, or null when `o` is null or has none.
template <class T> T* Param(HostKernel* k, IQorObject* o, const char* name, std::uint32_t type) {
    void* p = nullptr;
    if (!o || Failed(k->GetParam(o, name, &p, type, nullptr, nullptr, 0))) return nullptr;
    return static_cast<T*>(p);
}

} // namespace qor::test::e2e
