/*
 * Marks the current stack position and works out how many bytes recursion may still use below it,
 * assuming 8 MB when the thread's stack bounds can't be read.
 */
#include "stack_meter.h"

#include <pthread.h>

namespace qor::script::vb {

StackMeter::StackMeter() {
    char here;
    top_ = &here;
    std::size_t size = 8u << 20;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        std::size_t s = 0;
        if (pthread_attr_getstack(&attr, &addr, &s) == 0 && s > 0) {
            // what is left below this frame
            size = std::size_t(&here - static_cast<char*>(addr));
        }
        // pthread_getattr_np may allocate inside attr, so every successful call needs this.
        pthread_attr_destroy(&attr);
    }
    const std::size_t margin = 256u << 10;
    budget_ = size > 2 * margin ? size - margin : size / 2;
}

} // namespace qor::script::vb
