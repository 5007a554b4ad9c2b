// The calls a test double records, in the order they came, under its lock (the double may be
// called on other threads than the test's).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace qor::sim {

struct CallLog {
    std::mutex lock;
    std::vector<std::string> calls;

    void Record(const std::string& call) {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> g(lock);
        calls.clear();
    }
};

} // namespace qor::sim
