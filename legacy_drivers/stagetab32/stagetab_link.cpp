// The trace, the messages, and the serial primitives: commands out, reply bytes and numbers in.
#include "stagetab_internal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qor/com/msgbox.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "serlink32.h"

namespace stagetab {

// ---- trace and messages ---------------------------------------------------------------------------

// "c:\table.txt" in the data root; each line appended and the file closed again, never through
// a symbolic link.
void Trace(const char* prefix, const std::string& text) {
    if (!P.debug) return;
    std::string out;
    for (char ch : text) {
        if (out.size() >= 79) break;
        const signed char c = static_cast<signed char>(ch);
        if (c < 14) {
            out += '\\';
            switch (c) {
            case '\t':
                out += 't';
                break;
            case '\n':
                out += 'n';
                break;
            case 11:
                out += 'B';
                break;
            case 12:
                out += 'C';
                break;
            case '\r':
                out += 'r';
                break;
            default:
                out += static_cast<char>((static_cast<unsigned char>(c) + 48) & 0xFF);
                break;
            }
        } else {
            out += ch;
        }
    }
    const std::string path = qor::os::NativePath("c:\\table.txt");
    qor::os::CreateFolders(qor::os::ParentFolder(path));
    qor::os::AppendOptions options;
    options.create = true;
    options.durable = false;
    options.mode = 0644;
    qor::os::AppendToFile(path, std::string(prefix) + out + "\n", options);
}

using ErrorMessageFn = int (*)(int, const char*, const char*, const char*, unsigned);

int Message(const char* text, const char* title, unsigned style) {
    static ErrorMessageFn fn = [] {
        Dl_info info{};
        if (!::dladdr(reinterpret_cast<void*>(&Trace), &info) || !info.dli_fname) return ErrorMessageFn{};
        const std::string lib = qor::os::JoinPath(qor::os::ParentFolder(info.dli_fname), "qormsgerr.so");
        void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        return h ? reinterpret_cast<ErrorMessageFn>(::dlsym(h, "ErrorMessage")) : ErrorMessageFn{};
    }();
    if (fn) return fn(0, "stagetab32.dll", text, title, style);
    return qor::com::ComponentMessageBox(text, title, style | 0x2000 /* task-modal */);
}

// ---- serial primitives ----------------------------------------------------------------------------

void SetTimeout(double t) {
    if (g_port >= 0) comm_init(P.port, g_settings.c_str(), static_cast<float>(t));
}

int Raw(const std::string& bytes) {
    if (g_port < 0) return -1;
    Trace(">", bytes.size() && bytes.back() == '\r' ? bytes.substr(0, bytes.size() - 1) : bytes);
    return comm_write(g_port, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size())
               ? 0
               : -1;
}

int Line(const char* fmt, ...) {
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, 81, fmt, ap);
    va_end(ap);
    return Raw(std::string(buf) + "\r");
}

int U(int code, const std::string& arg) {
    return Raw("U" + std::string(1, static_cast<char>(code)) + arg + "\r");
}
int U(int code, long long value) {
    return U(code, std::to_string(value));
}

// Reads up to n bytes until a CR (dropped); -1 when a byte timed out.
int ShortRead(int n) {
    g_reply.clear();
    if (g_port < 0) return -1;
    int result = 0;
    while (static_cast<int>(g_reply.size()) < n) {
        const int c = comm_getc(g_port);
        if (c < 0) {
            result = -1;
            break;
        }
        if (c == '\r') break;
        g_reply.push_back(static_cast<char>(c));
    }
    Trace("<", g_reply);
    return result;
}

// A number of a reply is a position or a count: one past this (or not finite) is no number.
constexpr double kMaxReplyNumber = 1e15;

// The number that starts at the first digit or minus sign of the reply (0 when none).
double ReplyNumber() {
    for (size_t i = 0; i < g_reply.size(); ++i)
        if ((g_reply[i] >= '0' && g_reply[i] <= '9') || g_reply[i] == '-') {
            const double v = qor::os::ParseDoublePrefix(std::string_view(g_reply).substr(i));
            return std::isfinite(v) && std::fabs(v) <= kMaxReplyNumber ? v : 0;
        }
    return 0;
}

double UQuery(int code) {
    if (U(code) < 0) return -1;
    if (ShortRead(80) < 0) return -1;
    return ReplyNumber();
}

// Up to 79 bytes until a line feed (a CR before it dropped); the first integer, -2 for none.
int LineRead() {
    g_reply.clear();
    if (g_port < 0) return -1;
    while (g_reply.size() < 79) {
        const int c = comm_getc(g_port);
        if (c < 0) break;
        if (c == '\n') break;
        g_reply.push_back(static_cast<char>(c));
    }
    if (!g_reply.empty() && g_reply.back() == '\r') g_reply.pop_back();
    Trace("<", g_reply);
    for (size_t i = 0; i < g_reply.size(); ++i)
        if ((g_reply[i] >= '0' && g_reply[i] <= '9') || (g_reply[i] == '-' && i + 1 < g_reply.size())) {
            // An integer past an int is no integer (it once overflowed).
            const long long v = qor::os::ParseIntPrefix(std::string_view(g_reply).substr(i));
            return v >= INT_MIN && v <= INT_MAX ? static_cast<int>(v) : -2;
        }
    return -2;
}

// The numbers of the last reply; none when one of them is not finite or past a position.
std::vector<double> ReplyNumbers() {
    std::vector<double> v;
    const std::string_view reply(g_reply);
    for (std::size_t at = 0; at < reply.size();) {
        std::size_t used = 0;
        const double d = qor::os::ParseDoublePrefix(reply.substr(at), &used);
        if (used == 0) {
            ++at;
            continue;
        }
        if (!std::isfinite(d) || std::fabs(d) > kMaxReplyNumber) return {};
        v.push_back(d);
        at += used;
    }
    return v;
}

void Drain() {
    if (g_port < 0) return;
    for (int i = 0; i < 4096 && comm_getc(g_port) >= 0; ++i) {
    }
}

// r(v): v rounded with 0.49 toward the larger magnitude.
long long R(double v) {
    return static_cast<long long>(v >= 0 ? std::trunc(v + 0.49) : std::trunc(v - 0.49));
}

} // namespace stagetab
