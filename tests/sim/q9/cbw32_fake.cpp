// A recording stand-in of the digital output library "cbw32": its three C functions append a
// line each to a record that a test reads with Cbw32FakeRecord. Built without cbDBitOut as
// the partial variant (a library that lacks a function).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex g_mutex;
std::string g_record;
void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_record += line + "\n";
}
} // namespace

extern "C" __attribute__((visibility("default"))) int cbDeclareRevision(float* revision) {
    char b[64];
    std::snprintf(b, sizeof b, "cbDeclareRevision %.2f", revision ? *revision : -1.0f);
    Add(b);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int cbErrHandling(int reporting, int handling) {
    Add("cbErrHandling " + std::to_string(reporting) + " " + std::to_string(handling));
    return 0;
}

#ifndef CBW32_PARTIAL
extern "C" __attribute__((visibility("default"))) int cbDBitOut(int board, int portType, int bit,
                                                                unsigned short value) {
    Add("cbDBitOut " + std::to_string(board) + " " + std::to_string(portType) + " " + std::to_string(bit) +
        " " + std::to_string(value));
    return 0;
}
#endif

// The record so far, copied into buffer (size bytes with the terminating 0); its length.
extern "C" __attribute__((visibility("default"))) int Cbw32FakeRecord(char* buffer, int size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (buffer && size > 0) {
        const size_t n = std::min<size_t>(g_record.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, g_record.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int>(g_record.size());
}
