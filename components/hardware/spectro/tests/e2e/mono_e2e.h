// What the monochromator end-to-end tests share: registry values written as the configuration
// program writes them, and message pumping until a condition holds (bounded in real time).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "qor/os/messages.h"
#include "qor/os/registry.h"
#include "zq/zqsystemlib.h"

namespace monoe2e {

inline void Text(qor::os::HKEY key, const char* name, const std::string& text) {
    ASSERT_EQ(qor::os::RegSetValueEx(key, name, 0, qor::os::REG_SZ,
                                     reinterpret_cast<const qor::os::BYTE*>(text.data()),
                                     static_cast<qor::os::DWORD>(text.size())),
              0);
}

inline void Dword(qor::os::HKEY key, const char* name, int32_t value) {
    ASSERT_EQ(qor::os::RegSetValueEx(key, name, 0, qor::os::REG_DWORD,
                                     reinterpret_cast<const qor::os::BYTE*>(&value), 4),
              0);
}

// Pumps messages until `done` holds (true) or 20 s have passed (false).
inline bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        qor::os::PumpMessages();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Pumps until the monochromator reports its initialisation complete.
inline bool InitializeCompletes(IZQMonoReqd* mono) {
    return PumpUntil([&] {
        VARIANT_BOOL done = VARIANT_FALSE;
        mono->get_InitializeComplete(&done);
        return done != VARIANT_FALSE;
    });
}

// Polls the monochromator until it is idle, as a caller does (the busy check sends a pending
// second move); false when a poll fails or it stays busy for 100 polls.
inline bool WaitIdle(IZQMonoReqd* mono) {
    for (int i = 0; i < 100; ++i) {
        VARIANT_BOOL busy = VARIANT_TRUE;
        if (FAILED(mono->IsBusy(&busy))) return false;
        if (!busy) return true;
    }
    return false;
}

} // namespace monoe2e
