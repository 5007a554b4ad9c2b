/*
 * Binds variables owned by the caller to named entries in .dat files and moves values between the
 * two. get_param only records where a value belongs; get_all_param later reads the section's file
 * and stores the parsed values through the recorded addresses. In the other direction put_param
 * queues an address, and put_all_param reads the variable at that later moment and writes it out.
 * The folder and both lists are shared by the whole process under one mutex, and the int-returning
 * functions turn exceptions into -1.
 */
#include "tunedex32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qor/os/number_parser.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/text.h"

#define TUNEDEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Stays registered after a load, so the address must remain valid for every later get_all_param of
// its section.
struct Variable {
    std::string key, format, section;
    void* address;
};
// Used once: put_all_param removes the entry, so the address has to live until then.
struct Pending {
    std::string key, section;
    int kind;
    void* address;
};

std::mutex g_mutex;
std::string g_folder;
std::vector<Variable> g_vars;
std::vector<Pending> g_pending;

// "<folder>\Dat\<section>.dat" as a native path.
std::string File(const std::string& section) {
    std::string folder = g_folder;
    // A separator is added only when missing, and an empty folder gives a path starting at "Dat\".
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return qor::os::FindPath(folder + "Dat\\" + section + ".dat");
}

} // namespace

TUNEDEX_EXPORT void set_param_directory(const char* folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = folder ? folder : "";
}

TUNEDEX_EXPORT int get_param(const char* key, const char* format, const char* section, void* address, int) {
    try {
        if (!key || !format || !section || !address) return -1;
        const std::string f = format;
        if (f != "%i" && f != "%lf" && f != "%s") return -1;
        std::lock_guard<std::mutex> lock(g_mutex);
        // A match on either the address or the key and section replaces the old entry, so repeated
        // registration does not grow the list.
        for (auto& v : g_vars)
            if (v.address == address ||
                (qor::os::IEquals(v.key, key) && qor::os::IEquals(v.section, section))) {
                v = {key, f, section, address};
                return 0;
            }
        g_vars.push_back({key, f, section, address});
        return 0;
    } catch (...) {
        return -1;
    }
}

QOR_NUMBER_PARSER_BEGIN
TUNEDEX_EXPORT int get_all_param(const char* section, int) {
    try {
        if (!section) return -1;
        std::lock_guard<std::mutex> lock(g_mutex);
        const std::string file = File(section);
        int filled = 0;
        for (const auto& v : g_vars) {
            if (!qor::os::IEquals(v.section, section)) continue;
            const auto value = qor::os::profile::Read(file, "Table", v.key);
            // A missing entry leaves the variable as it was, so a default set beforehand survives.
            if (!value) continue;
            const char* text = value->c_str();
            char* end = nullptr;
            if (v.format == "%i") {
                const long n = std::strtol(text, &end, 10);
                // No leading number was found, so the variable is kept; "12abc" still gives 12.
                if (end == text) continue;
                *static_cast<int*>(v.address) = static_cast<int>(n);
            } else if (v.format == "%lf") {
                const double d = std::strtod(text, &end);
                if (end == text) continue;
                *static_cast<double*>(v.address) = d;
            } else {
                // The target must hold 80 bytes: up to 79 of text plus the terminating zero.
                std::snprintf(static_cast<char*>(v.address), 80, "%.79s", text);
            }
            ++filled;
        }
        return filled;
    } catch (...) {
        return -1;
    }
}
QOR_NUMBER_PARSER_END

TUNEDEX_EXPORT int put_param(const char* key, int kind, const char*, const char* section, void* address) {
    try {
        if (!key || !section || !address || (kind != 2 && kind != 3)) return -1;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_pending.push_back({key, section, kind, address});
        return 0;
    } catch (...) {
        return -1;
    }
}

TUNEDEX_EXPORT int put_all_param(const char* section) {
    try {
        if (!section) return -1;
        std::lock_guard<std::mutex> lock(g_mutex);
        const std::string file = File(section);
        qor::os::CreateFolders(qor::os::ParentFolder(file));
        int result = 0;
        for (auto it = g_pending.begin(); it != g_pending.end();) {
            if (!qor::os::IEquals(it->section, section)) {
                ++it;
                continue;
            }
            std::string value;
            if (it->kind == 3) {
                value = std::to_string(*static_cast<const int*>(it->address));
            } else {
                char buf[80];
                std::snprintf(buf, sizeof buf, "%.79s", static_cast<const char*>(it->address));
                value = buf;
            }
            // One failed write makes the result -1, but the section's remaining entries are still
            // attempted.
            if (qor::os::profile::Write(file, "Table", it->key, value)) result = -1;
            it = g_pending.erase(it);
        }
        return result;
    } catch (...) {
        return -1;
    }
}
