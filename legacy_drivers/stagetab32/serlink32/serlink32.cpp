/*
 * Keeps a process-wide table of open serial ports under integer handles, shared by three C
 * functions and guarded by one mutex. comm_init looks a port up by name and then closes it,
 * changes its time-out, or opens and configures a new one; writing and reading find it by the
 * handle returned. The mutex stays locked during the serial I/O, so a read waiting for its byte
 * also holds up calls on other ports. Exceptions become -1 before they can cross the C boundary.
 */
#include "serlink32.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qor/io/comm_settings.h"
#include "qor/io/error.h"
#include "qor/io/serial.h"
#include "qor/os/text.h"

#define SERLINK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Port {
    std::string name, settings;
    qor::io::SerialPort serial;
};

std::mutex g_mutex;
std::map<int, std::unique_ptr<Port>> g_ports;
int g_next = 0;

// Checking n before each further digit keeps it from overflowing. "com12" gives 12; "COM0" gives
// 0, which comm_init rejects along with -1.
int PortNumber(const std::string& name) {
    if (name.size() < 4 || !qor::os::IEquals(std::string_view(name).substr(0, 3), "COM")) return -1;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 1000) return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

void ApplyTimeout(Port& p, float timeout) {
    qor::io::CommTimeouts t;
    const float seconds = timeout < 0 ? -timeout : timeout;
    t.readInterval = 0;
    t.readTotalMultiplier = 0;
    // The sign is already gone, so -0.25 and 0.25 both give 250 ms; anything that rounds to 0
    // becomes 1 ms.
    t.readTotalConstant = static_cast<uint32_t>(seconds * 1000.0f + 0.5f);
    if (t.readTotalConstant == 0) t.readTotalConstant = 1;
    t.writeTotalConstant = 5000;
    p.serial.SetTimeouts(t);
}

} // namespace

SERLINK_EXPORT int comm_init(const char* port, const char* settings, float timeout) {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        const std::string name = port ? port : "";
        auto existing = g_ports.end();
        for (auto it = g_ports.begin(); it != g_ports.end(); ++it)
            if (qor::os::IEquals(it->second->name, name)) existing = it;
        // A close also returns -1, so the result doesn't tell whether a port was open.
        if (!settings) {
            if (existing != g_ports.end()) g_ports.erase(existing);
            return -1;
        }
        if (existing != g_ports.end() && existing->second->settings == settings) {
            ApplyTimeout(*existing->second, timeout);
            return existing->first;
        }
        // The old port is released before the new settings are parsed, so a failure below leaves
        // it closed.
        if (existing != g_ports.end()) g_ports.erase(existing);
        qor::io::SerialConfig config;
        config.stopBits = 0;
        config.handshake = 1;
        if (!qor::io::ParseCommSettings(settings, config)) return -1;
        const int number = PortNumber(name);
        const std::string path = number > 0 ? qor::io::SerialDevicePath(number) : "";
        if (path.empty()) return -1;
        auto p = std::make_unique<Port>();
        p->name = name;
        p->settings = settings;
        p->serial.Open(path);
        p->serial.Configure(config);
        ApplyTimeout(*p, timeout);
        // Numbers aren't reused after a close, so a stale handle finds no port.
        const int h = g_next++;
        g_ports[h] = std::move(p);
        return h;
    } catch (...) {
        return -1;
    }
}

SERLINK_EXPORT int comm_write(int handle, const void* bytes, int length) {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_ports.find(handle);
        if (it == g_ports.end() || !bytes || length < 0) return -1;
        return static_cast<int>(it->second->serial.Write(bytes, static_cast<size_t>(length)));
    } catch (...) {
        return -1;
    }
}

SERLINK_EXPORT int comm_getc(int handle) {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_ports.find(handle);
        if (it == g_ports.end()) return -1;
        unsigned char c = 0;
        return it->second->serial.Read(&c, 1) == 1 ? c : -1;
    } catch (...) {
        return -1;
    }
}
