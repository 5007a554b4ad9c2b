// Holds the process's address space to what it uses now plus a little headroom, for as long as
// the object lives, so that a large allocation fails (std::bad_alloc) instead of being granted.
// The sanitizers reserve far more address space than a process uses: tests skip under them.
#pragma once

#include <cstddef>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace qor::data::testing {

// gcc names the sanitizers with macros, clang (before 17) only through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QOR_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QOR_TEST_SANITIZED)
inline constexpr bool kAddressLimitUsable = false;
#else
inline constexpr bool kAddressLimitUsable = true;
#endif

class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::size_t headroom = std::size_t(256) << 20) {
        if (!kAddressLimitUsable || getrlimit(RLIMIT_AS, &old_) != 0) return;
        std::size_t inUse = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            unsigned long pages = 0;
            if (std::fscanf(f, "%lu", &pages) == 1)
                inUse = std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
            std::fclose(f);
        }
        if (inUse == 0) return;
        rlimit tight = old_;
        tight.rlim_cur = inUse + headroom;
        // A limit already tighter than that stays as it is.
        if (old_.rlim_cur != RLIM_INFINITY && old_.rlim_cur < tight.rlim_cur) tight.rlim_cur = old_.rlim_cur;
        set_ = setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~AddressSpaceLimit() {
        if (set_) setrlimit(RLIMIT_AS, &old_);
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    bool Set() const { return set_; }

private:
    rlimit old_{};
    bool set_ = false;
};

} // namespace qor::data::testing
