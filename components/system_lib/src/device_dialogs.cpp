/*
 * Keeps one map from component name to dialog handler behind a single mutex. Setting replaces the
 * entry and hands back the previous handler; getting returns a copy, so a caller runs it with the
 * lock already released.
 */
#include "zq/device_dialogs.h"

#include <map>
#include <mutex>

namespace zq {

namespace {

std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, DeviceDialogHandler>& Table() {
    static std::map<std::string, DeviceDialogHandler> t;
    return t;
}

} // namespace

DeviceDialogHandler SetDeviceDialogHandler(const std::string& component, DeviceDialogHandler handler) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto& table = Table();
    DeviceDialogHandler old;
    if (auto it = table.find(component); it != table.end()) {
        old = std::move(it->second);
        table.erase(it);
    }
    // An empty handler only removes the entry, so the map never stores an empty one.
    if (handler) table.emplace(component, std::move(handler));
    return old;
}

DeviceDialogHandler GetDeviceDialogHandler(const std::string& component) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(component);
    return it == Table().end() ? DeviceDialogHandler() : it->second;
}

} // namespace zq
