/*
 * Keeps a mutex-guarded list of controller classes that callers add to, remove from and search by
 * key and value. Lookups return copies, so a result stays valid while other threads change the
 * list.
 */
#include "zqhw/controller_registry.h"

#include <algorithm>
#include <mutex>

namespace zqhw {

namespace {
std::mutex& Mutex() {
    // Built on the first call, so a static initializer elsewhere can already register a class.
    static std::mutex m;
    return m;
}
std::vector<ControllerClass>& Table() {
    static std::vector<ControllerClass> t;
    return t;
}
} // namespace

void AddControllerClass(ControllerClass c) {
    std::lock_guard<std::mutex> lock(Mutex());
    // Duplicates are kept: a class added twice is found twice, and one removal takes both.
    Table().push_back(std::move(c));
}

void RemoveControllerClasses(ControllerKey key, long value) {
    std::lock_guard<std::mutex> lock(Mutex());
    auto& t = Table();
    t.erase(std::remove_if(t.begin(), t.end(),
                           [&](const ControllerClass& c) { return c.key == key && c.value == value; }),
            t.end());
}

std::vector<ControllerClass> FindControllerClasses(ControllerKey key, long value) {
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<ControllerClass> out;
    for (const auto& c : Table())
        if (c.key == key && c.value == value) out.push_back(c);
    return out;
}

std::vector<ControllerClass> AllControllerClasses() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Table();
}

} // namespace zqhw
