// Runs a test's body on a thread with a stack of a given size (the smallest a caller documents).
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace qor::sim {

// Runs `fn` on a thread with a stack of `bytes` and waits for it.
inline void OnThreadWithStack(std::size_t bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    ASSERT_EQ(0, pthread_attr_init(&attr));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attr, bytes));
    pthread_t t;
    auto body = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(0, pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&fn)));
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace qor::sim
