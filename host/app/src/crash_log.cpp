#include "crash_log.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/raw_file_write.h"

namespace qor::app {

namespace {
// Faults, and every other signal whose default would end the program without a word: each
// leaves its record. (SIGTERM, SIGINT and SIGHUP close the program as the user would, in main;
// SIGPIPE, SIGIO and SIGXFSZ are ignored: a closed peer, a file lease broken, a file too big are
// errors of the call that met them.)
constexpr struct {
    int signal;
    const char* name;
} kSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},       {SIGILL, "SIGILL"},       {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"}, {SIGQUIT, "SIGQUIT"},     {SIGTRAP, "SIGTRAP"},     {SIGSYS, "SIGSYS"},
    {SIGXCPU, "SIGXCPU"}, {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"},
    {SIGPROF, "SIGPROF"}, {SIGVTALRM, "SIGVTALRM"}, {SIGSTKFLT, "SIGSTKFLT"}, {SIGPWR, "SIGPWR"}};
constexpr int kIgnored[] = {SIGPIPE, SIGIO, SIGXFSZ};
char g_path[4096];
int g_logFd = -1; // the run's log, locked while this copy runs

const char* SignalName(int signal) {
    for (const auto& s : kSignals)
        if (s.signal == signal) return s.name;
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) return "SIGRT";
    return "?";
}

// Only calls that are safe in a signal handler: the text is built in a local buffer.
void Append(char* out, std::size_t size, std::size_t& at, const char* text) {
    while (*text && at + 1 < size)
        out[at++] = *text++;
    out[at] = 0;
}

void AppendNumber(char* out, std::size_t size, std::size_t& at, int value) {
    char digits[16];
    int n = 0;
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 15);
    if (value < 0) Append(out, size, at, "-");
    while (n > 0 && at + 1 < size)
        out[at++] = digits[--n];
    out[at] = 0;
}

std::size_t FormatLine(int signal, char* out, std::size_t size) {
    std::size_t at = 0;
    out[0] = 0;
    Append(out, size, at, "Crash: signal ");
    AppendNumber(out, size, at, signal);
    Append(out, size, at, " (");
    Append(out, size, at, SignalName(signal));
    Append(out, size, at, ")");
    return at;
}

void AppendHex(char* out, std::size_t size, std::size_t& at, std::uintptr_t value) {
    char digits[2 * sizeof value];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value && n < static_cast<int>(sizeof digits));
    Append(out, size, at, "0x");
    while (n > 0 && at + 1 < size)
        out[at++] = digits[--n];
    out[at] = 0;
}

// The build id of the loaded object whose ELF header is mapped at `header` (load bias `bias`),
// read from its notes in memory, as hex; "-" when it has none. Reads only mapped memory, so it
// may run in the handler.
void AppendBuildId(char* out, std::size_t size, std::size_t& at, const void* header, std::uintptr_t bias) {
    const auto* ehdr = static_cast<const ElfW(Ehdr)*>(header);
    if (!ehdr || std::memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0 ||
        ehdr->e_phentsize != sizeof(ElfW(Phdr))) {
        Append(out, size, at, "-");
        return;
    }
    const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(static_cast<const char*>(header) + ehdr->e_phoff);
    for (int i = 0; i < ehdr->e_phnum && i < 256; ++i) {
        if (phdr[i].p_type != PT_NOTE) continue;
        const char* note = reinterpret_cast<const char*>(bias + phdr[i].p_vaddr);
        std::size_t left = phdr[i].p_memsz;
        for (int n = 0; n < 64 && left >= sizeof(ElfW(Nhdr)); ++n) {
            const auto* nhdr = reinterpret_cast<const ElfW(Nhdr)*>(note);
            const std::size_t name = (nhdr->n_namesz + 3u) & ~std::size_t{3};
            const std::size_t desc = (nhdr->n_descsz + 3u) & ~std::size_t{3};
            if (name > left - sizeof *nhdr || desc > left - sizeof *nhdr - name) break;
            const auto* bytes = reinterpret_cast<const unsigned char*>(note + sizeof *nhdr + name);
            if (nhdr->n_type == NT_GNU_BUILD_ID && nhdr->n_namesz == 4 &&
                std::memcmp(note + sizeof *nhdr, "GNU", 4) == 0 && nhdr->n_descsz > 0) {
                for (std::size_t b = 0; b < nhdr->n_descsz && at + 2 < size; ++b) {
                    out[at++] = "0123456789abcdef"[bytes[b] >> 4];
                    out[at++] = "0123456789abcdef"[bytes[b] & 0xf];
                }
                out[at] = 0;
                return;
            }
            note += sizeof *nhdr + name + desc;
            left -= sizeof *nhdr + name + desc;
        }
    }
    Append(out, size, at, "-");
}

// "<build id> <path>" of the object holding `address`; false when no loaded object holds it.
bool AppendObject(char* out, std::size_t size, std::size_t& at, const void* address, std::uintptr_t* bias) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return false;
    *bias = map->l_addr;
    AppendBuildId(out, size, at, info.dli_fbase, map->l_addr);
    Append(out, size, at, " ");
    Append(out, size, at, info.dli_fname && *info.dli_fname ? info.dli_fname : "?");
    return true;
}

char g_program[4096 + 128]; // "Program: <build id> <path>", made when the handlers are installed

// One line per frame: "#<n> pc|ret <address in its object> <build id> <object's path>". "pc" is
// the instruction the signal interrupted; "ret" a return address (the call is the byte before
// it). The address is the object's own (what a symbol file of that build id names), not where it
// was loaded.
void WriteFrames(int fd, const void* interrupted) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        char line[4096 + 128];
        std::size_t at = 0;
        line[0] = 0;
        Append(line, sizeof line - 1, at, "#");
        AppendNumber(line, sizeof line - 1, at, i);
        const bool exact = frames[i] == interrupted;
        Append(line, sizeof line - 1, at, exact ? " pc " : " ret ");
        const std::size_t addressAt = at;
        std::uintptr_t bias = 0;
        char object[4096 + 64];
        std::size_t objectAt = 0;
        object[0] = 0;
        // A return address may be one past its caller's end: its object is that of the call.
        const auto* probe = static_cast<const char*>(frames[i]) - (exact ? 0 : 1);
        if (AppendObject(object, sizeof object, objectAt, probe, &bias)) {
            AppendHex(line, sizeof line - 1, at, reinterpret_cast<std::uintptr_t>(frames[i]) - bias);
            Append(line, sizeof line - 1, at, " ");
            Append(line, sizeof line - 1, at, object);
        } else {
            at = addressAt;
            AppendHex(line, sizeof line - 1, at, reinterpret_cast<std::uintptr_t>(frames[i]));
            Append(line, sizeof line - 1, at, " - ?");
        }
        line[at++] = '\n';
        [[maybe_unused]] auto w = ::write(fd, line, at);
    }
}

const void* InterruptedAt(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (!uc) return nullptr;
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
    return nullptr;
#endif
}

void OnFatalSignal(int signal, siginfo_t*, void* context) {
    // Only async-signal-safe calls here: the record is appended with open and write.
    QOR_FILE_WRITER_BEGIN("a signal handler may only make async-signal-safe calls")
    const int fd = g_path[0] ? ::open(g_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    QOR_FILE_WRITER_END
    if (fd >= 0) {
        char line[128];
        const std::size_t n = FormatLine(signal, line, sizeof line - 1);
        line[n] = '\n';
        [[maybe_unused]] auto w = ::write(fd, line, n + 1);
        if (g_program[0]) {
            [[maybe_unused]] auto p = ::write(fd, g_program, std::strlen(g_program));
        }
        WriteFrames(fd, InterruptedAt(context));
        ::close(fd);
    }
    // The default action now: the process ends with the signal it met.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}
} // namespace

std::string CrashLine(int signal) {
    char line[128];
    FormatLine(signal, line, sizeof line);
    return line;
}

void InstallCrashLog(const std::string& path) {
    std::strncpy(g_path, path.c_str(), sizeof g_path - 1);
    g_path[sizeof g_path - 1] = 0;
    // The unwinder is loaded now, not in the handler.
    void* frames[2];
    ::backtrace(frames, 2);
    // The program's own build id heads every record: it names the symbols that turn the record's
    // frames into files and lines (docs/building.md).
    std::size_t at = 0;
    std::uintptr_t bias = 0;
    g_program[0] = 0;
    Append(g_program, sizeof g_program - 1, at, "Program: ");
    if (AppendObject(g_program, sizeof g_program - 1, at, reinterpret_cast<const void*>(&InstallCrashLog),
                     &bias)) {
        g_program[at++] = '\n';
        g_program[at] = 0;
    } else {
        g_program[0] = 0;
    }
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_SIGINFO;
    for (const auto& s : kSignals)
        sigaction(s.signal, &sa, nullptr);
    // Real-time signals nobody in the process took for itself.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
            sigaction(s, &sa, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int s : kIgnored)
        sigaction(s, &ignore, nullptr);
}

std::vector<int> CrashRecordSignals() {
    std::vector<int> v;
    for (const auto& s : kSignals)
        v.push_back(s.signal);
    return v;
}

std::vector<int> IgnoredSignals() {
    return {std::begin(kIgnored), std::end(kIgnored)};
}

namespace {
// Opens and locks `path` for this copy; -1 when another running copy holds it (or it cannot be made).
int LockLog(const std::string& path) {
    QOR_FILE_WRITER_BEGIN("the run log is held open and locked by its copy for as long as it runs")
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    QOR_FILE_WRITER_END
    if (fd < 0) return -1;
    struct stat open {
    }, named{};
    if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::lstat(path.c_str(), &named) != 0 || named.st_ino != open.st_ino || named.st_dev != open.st_dev) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

std::string StartRunLog(const std::string& folder, const std::string& name, int keep) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return {};
    keep = keep < 1 ? 1 : keep;
    qor::os::ReserveNamesForProgram(folder, name + "."); // the logs are no script's to change
    auto nth = [&](const std::string& base, int i) {
        return (fs::path(folder) / (i == 0 ? base + ".log" : base + "." + std::to_string(i) + ".log"))
            .string();
    };
    // The logs move on only when no running copy writes the newest; a copy that starts while
    // another runs ("Multi") writes a log of its own, "<name>.copy<N>.log", whose last run is kept
    // as "<name>.copy<N>.1.log".
    for (int copy = 1; copy <= 64; ++copy) {
        const std::string base = copy == 1 ? name : name + ".copy" + std::to_string(copy);
        const int depth = copy == 1 ? keep : 2;
        const std::string path = nth(base, 0);
        const bool existed = fs::exists(path, ec);
        const int held = LockLog(path);
        if (held < 0) continue; // a running copy's
        int mine = held;
        if (existed) {
            // The last run's log moves on, under its lock; this run's log starts empty. A log that
            // could not move on is appended to, never emptied.
            qor::os::RemoveFile(nth(base, depth - 1));
            for (int i = depth - 1; i-- > 0;)
                if (fs::exists(nth(base, i), ec)) qor::os::RenameFile(nth(base, i), nth(base, i + 1));
            ::close(held);
            mine = LockLog(path);
            if (mine < 0) continue; // another copy took the new one meanwhile
        }
        if (g_logFd >= 0) ::close(g_logFd);
        g_logFd = mine; // held until the program ends
        return path;
    }
    return {};
}

void EndRunLog() {
    if (g_logFd >= 0) ::close(g_logFd);
    g_logFd = -1;
}

} // namespace qor::app
