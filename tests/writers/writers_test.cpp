// Every writer of a user's file against what a disk and other programs do to it: a full disk
// (a file-size limit in a child process, SIGXFSZ ignored), a read-only file, a link and a pipe at
// its name, two copies writing the same name, and a kill in the middle of a write. Each writer
// must say that it failed (never answer success), keep the previous file whole (or leave none
// half-written), never wait on the pipe and never follow the link.
//
// The writers, as the program calls them: each file filter's save (through the filter the kernel
// loads, as Save As calls it), an export (pictures, PDFs and tables are made in memory and
// written by the one writer), the ini files, the registry, the host map, the undo store's state
// file (streamed into a file of its own that replaces it whole), a picture saved from a window,
// the kernel's run log and debug trace, and the calibration log.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "filters.h"
#include "qor/calibration/log.h"
#include "qor/io/hostmap.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/archive.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/ui/dc.h"

namespace fs = std::filesystem;
using namespace qor;

namespace {

HResult NoBuiltin(IQorObject**, const char*, IHostKernel*) {
    return kFail;
}
int NoMessage(IQorObject*, std::int32_t, const char*, std::int32_t) {
    return 1;
}

std::string Slurp(const std::string& path) {
    std::string s;
    return os::ReadWholeFile(path, s) ? std::string("<unreadable>") : s;
}
std::string Version(int copy, int n) {
    return "v" + std::to_string(copy) + "_" + std::to_string(n);
}

// ---- the writers --------------------------------------------------------------------------------

enum class Kind {
    whole, // the file is replaced whole: afterwards it is one complete version
    keyed, // keys in a shared file: every key written stays
    log,   // lines appended: every line stays, whole
};

struct Writer {
    const char* name;
    Kind kind;
    std::function<std::string()> file;     // the file it writes
    std::function<std::string()> lockFile; // the lock it takes ("" none)
    // One write of version (copy, n) with about `size` bytes of content; true when it answered
    // success.
    std::function<bool(int copy, int n, std::size_t size)> put;
    // Whether the file holds what version (copy, n) wrote, complete.
    std::function<bool(int copy, int n)> holds;
    // Whether the file is whole: a complete version (whole), readable with its keys (keyed),
    // complete lines only (log).
    std::function<bool()> whole;
};

// The whole-file content of a version: a head, padding, an end.
std::string Content(int copy, int n, std::size_t size) {
    std::string s = "V " + Version(copy, n) + "\n";
    s.append(size, 'x');
    return s + "\nEND\n";
}
bool IsContent(const std::string& s) {
    return s.rfind("V v", 0) == 0 && s.size() >= 5 && s.compare(s.size() - 5, 5, "\nEND\n") == 0 &&
           s.find("\nEND\n") == s.size() - 5;
}
bool HoldsContent(const std::string& path, int copy, int n) {
    const std::string s = Slurp(path);
    return IsContent(s) && s.rfind("V " + Version(copy, n) + "\n", 0) == 0;
}

std::string DeviceName(int copy, int n, std::size_t size) {
    std::string name = "dev" + std::to_string(copy) + "x" + std::to_string(n);
    if (size > 256) name += "-" + std::string(size > 4096 ? 250 : 200, 'h');
    return name;
}

// A line of the run log: the kernel writes "<time>\t<since last>\t<message>\t<data>\t0\t0".
std::string LogLine(int copy, int n, std::size_t size) {
    // (the kernel keeps a line's texts short: the padding stays within that)
    return "L " + Version(copy, n) + " " + std::string(std::min<std::size_t>(size, 200), 'y') + " .";
}
bool LogWhole(const std::string& path) {
    const std::string s = Slurp(path);
    if (s.empty()) return true;
    if (s.back() != '\n') return false;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t end = s.find('\n', at);
        const std::string line = s.substr(at, end - at);
        const std::size_t message = line.find("\tL v");
        if (message == std::string::npos || line.find(" .\t\t0\t0", message) == std::string::npos ||
            line.compare(line.size() - 7, 7, " .\t\t0\t0") != 0)
            return false;
        at = end + 1;
    }
    return true;
}
bool LogHolds(const std::string& path, int copy, int n) {
    return Slurp(path).find("\tL " + Version(copy, n) + " ") != std::string::npos;
}

// A file filter and what it is given to write: a spectrum, or a colour picture for the
// picture filters; every element the version's number.
struct FilterRow {
    const char* filter;
    const char* file;
    bool picture;
};
const FilterRow kFilterRows[] = {
    {"FileFilter.Native", "data.qor", false},    {"FileFilter.Prandel", "spectrum.ms0", false},
    {"FileFilter.Grams", "spectrum.spc", false}, {"FileFilter.XTIFF", "spectrum.tsf", false},
    {"FileFilter.TIFF", "picture.tif", true},    {"FileFilter.Text", "spectrum.txt", false},
    {"FileFilter.Image", "picture.jpg", true},
};

double Element(int copy, int n, bool picture) {
    return picture ? 20 + (copy * 37 + n * 11) % 200 : copy * 1000 + n;
}

filters::DataSet FilterData(int copy, int n, std::size_t size, bool picture) {
    filters::DataSet d;
    if (picture) {
        d.instance = "Image";
        d.type = 1;
        d.sizes = {3, std::int32_t(std::max<std::size_t>(2, size / 48)), 16};
        d.axes = {filters::Axis{"", "Color", "", false, 0, 0, {}},
                  filters::Axis{"", "Y", "\xC2\xB5m", true, 0, double(d.sizes[1] - 1), {}},
                  filters::Axis{"", "X", "\xC2\xB5m", true, 0, 15, {}}, filters::Axis{}};
        d.bytes.assign(d.Count(), std::uint8_t(Element(copy, n, true)));
    } else {
        d.instance = "Spectrum";
        d.sizes = {std::int32_t(std::max<std::size_t>(4, size / 12))};
        d.axes = {filters::Axis{"", "Spectr", "nm", true, 500, 600, {}}, filters::Axis{}};
        d.values.assign(d.Count(), float(Element(copy, n, false)));
    }
    return d;
}

class Writers;
Writer FilterWriter(const FilterRow& f);

class Writers : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "qor-writers-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ + "/PlugIns/Basic");
        fs::create_directories(root_ + "/data");
        fs::create_directories(root_ + "/out");
        setenv("QOR_DATA", (root_ + "/data").c_str(), 1);
        const char* bin = std::getenv("QOR_BIN");
        ASSERT_NE(bin, nullptr);
        // the filter module links the UI layer; a copied module finds it only when it is loaded
        static void* ui = dlopen((std::string(bin) + "/lib/libQorUi.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        (void)ui;
        for (const char* m : {"QorDataObject.so", "QorPrandelFile.so"})
            for (const auto& e : fs::recursive_directory_iterator(std::string(bin) + "/PlugIns"))
                if (e.path().filename() == m) fs::copy_file(e.path(), root_ + "/PlugIns/Basic/" + m);
        kernel_ = new HostKernel();
        kernel_->InitApplication((root_ + "/PlugIns").c_str(), "QorWritersTest", &NoBuiltin, &NoMessage,
                                 2000);
        sdk::SetKernel(kernel_);
    }
    static void TearDownTestSuite() {
        delete kernel_;
        kernel_ = nullptr;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    static std::string Out(const std::string& name) { return root_ + "/out/" + name; }

    static std::vector<Writer> All();

    // Runs `body` in a child process; its exit code, or -1 when it had to be killed because it
    // did not end within `limit` (it waits on something).
    static int InChild(const std::function<int()>& body,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) _exit(body());
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }

    // The files of the writer's folder but its lock (temporary files left show here).
    static std::set<std::string> Folder(const Writer& w) {
        std::set<std::string> names;
        const std::string lock = fs::path(w.lockFile()).filename().string();
        for (const auto& e : fs::directory_iterator(fs::path(w.file()).parent_path()))
            if (e.path().filename() != lock) names.insert(e.path().filename().string());
        return names;
    }

    // The writer's file as version (0, 0) wrote it, with the given padding (a log holds that line).
    static void Fresh(const Writer& w, std::size_t size = 4096) {
        std::error_code ec;
        const std::string file = w.file();
        fs::create_directories(fs::path(file).parent_path());
        fs::remove(file, ec);
        os::profile::DropCache();
        os::reg::DropCache();
        ASSERT_TRUE(w.put(0, 0, size)) << "the first write";
        ASSERT_TRUE(w.holds(0, 0));
    }

    static std::string root_;
    static HostKernel* kernel_;
};

std::string Writers::root_;
HostKernel* Writers::kernel_ = nullptr;

IQorFileFilter* FindFilter(const char* name) {
    IQorObject* o = nullptr;
    sdk::Kernel()->FindObject(name, nullptr, &o, nullptr, nullptr);
    return static_cast<IQorFileFilter*>(o);
}

// What the filter reads back from its file: the elements of its first data object (nullopt
// when it reads nothing).
std::optional<filters::DataSet> ReadBack(const FilterRow& f) {
    IQorObject** list = nullptr;
    std::int32_t count = 0, wrong = 0;
    if (Failed(FindFilter(f.filter)->ReadFile(Writers::Out(f.file).c_str(), &wrong, &list, &count)) ||
        count < 1 || !list)
        return std::nullopt;
    filters::DataSet d;
    const bool read = filters::FromMatrix(list[0], d, nullptr);
    for (std::int32_t i = 0; i < count; ++i)
        sdk::Kernel()->DestroyObject(list[i]);
    if (!read || d.Count() == 0) return std::nullopt;
    return d;
}

Writer FilterWriter(const FilterRow& f) {
    Writer w;
    w.name = f.filter;
    w.kind = Kind::whole;
    w.file = [f] { return Writers::Out(f.file); };
    w.lockFile = [] { return std::string(); };
    w.put = [f](int copy, int n, std::size_t size) {
        IQorObject* o = nullptr;
        if (Failed(filters::ToMatrix(FilterData(copy, n, size, f.picture), nullptr, nullptr, nullptr, &o)) ||
            !o)
            return false;
        const bool ok = Succeeded(FindFilter(f.filter)->WriteFile(Writers::Out(f.file).c_str(), &o, 1));
        sdk::Kernel()->DestroyObject(o);
        return ok;
    };
    // (JPEG keeps a flat colour within a step or two)
    w.holds = [f](int copy, int n) {
        const auto d = ReadBack(f);
        if (!d) return false;
        for (std::size_t i = 0; i < d->Count(); ++i)
            if (std::fabs(d->Element(i) - Element(copy, n, f.picture)) > (f.picture ? 2 : 0.001))
                return false;
        return true;
    };
    w.whole = [f] { return ReadBack(f).has_value(); };
    return w;
}

os::COLORREF PictureColour(int copy, int n) {
    return os::RGB(os::BYTE(40 * copy), os::BYTE(n % 256), 77);
}

// One event told to the kernel, for its run log or (debug) its trace; false when the kernel
// said on the error stream that it could not write it.
bool KernelLine(bool debug, int copy, int n, std::size_t size) {
    static std::string trace;
    if (debug && trace != Writers::Out("debug.txt")) { // set once, as the program does
        trace = Writers::Out("debug.txt");
        Writers::kernel_->SetTraceFile(trace);
    }
    Writers::kernel_->SetMode(debug ? MODE_DEBUG : 0);
    Writers::kernel_->SetRunLog(debug ? "" : Writers::Out("run.log"));
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(pipeFds[1], 2);
    Writers::kernel_->TraceLog(LogLine(copy, n, size).c_str(), "", 0, 0);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(pipeFds[1]);
    char said[4096];
    const ssize_t got = read(pipeFds[0], said, sizeof said);
    close(pipeFds[0]);
    return got <= 0 || std::string(said, std::size_t(got)).find("Cannot write the ") == std::string::npos;
}

// The trace files of the running copies ("debug.txt", "debug.copy2.txt", ...).
std::vector<std::string> TraceFiles() {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(fs::path(Writers::Out("debug.txt")).parent_path())) {
        const std::string name = e.path().filename().string();
        if (name == "debug.txt" || (name.rfind("debug.copy", 0) == 0 && e.is_regular_file()))
            files.push_back(e.path().string());
    }
    return files;
}

std::vector<Writer> Writers::All() {
    std::vector<Writer> w;
    // Each file filter's save, through the filter the kernel loaded, as Save As calls it.
    for (const FilterRow& f : kFilterRows)
        w.push_back(FilterWriter(f));
    // An export (a picture, a PDF, a table): made in memory, written by the one writer.
    w.push_back({"export", Kind::whole, [] { return Out("export.pdf"); }, [] { return ""; },
                 [](int copy, int n, std::size_t size) {
                     return !os::WriteFileAtomic(Out("export.pdf"), Content(copy, n, size));
                 },
                 [](int copy, int n) { return HoldsContent(Out("export.pdf"), copy, n); },
                 [] { return IsContent(Slurp(Out("export.pdf"))); }});
    // The undo store's state file: the objects stream through the archive's file stream into
    // a file that replaces the state whole.
    w.push_back({"undo state", Kind::whole, [] { return Out("Qor1_1.tmp"); }, [] { return ""; },
                 [](int copy, int n, std::size_t size) {
                     const std::string c = Content(copy, n, size);
                     return !os::WriteFileStreamed(Out("Qor1_1.tmp"), [&](os::FileStream& file) {
                         for (std::size_t at = 0; at < c.size(); at += 4096) // object by object
                             file.Write(c.data() + at, std::min<std::size_t>(4096, c.size() - at));
                         return true;
                     });
                 },
                 [](int copy, int n) { return HoldsContent(Out("Qor1_1.tmp"), copy, n); },
                 [] { return IsContent(Slurp(Out("Qor1_1.tmp"))); }});
    // An ini file.
    w.push_back(
        {"ini file", Kind::keyed, [] { return Out("settings.ini"); }, [] { return ""; },
         [](int copy, int n, std::size_t size) {
             return !os::profile::Write(Out("settings.ini"), "Writers", "k" + Version(copy, n),
                                        Version(copy, n) + std::string(size, 'z'));
         },
         [](int copy, int n) {
             os::profile::DropCache();
             const auto v = os::profile::Read(Out("settings.ini"), "Writers", "k" + Version(copy, n));
             return v && v->rfind(Version(copy, n), 0) == 0;
         },
         [] {
             os::profile::DropCache();
             return os::profile::Read(Out("settings.ini"), "Writers", "k" + Version(0, 0)).has_value();
         }});
    // The registry (a hive file with its lock).
    w.push_back(
        {"registry", Kind::keyed, [] { return os::reg::HiveFile(os::reg::Hive::CurrentUser); },
         [] {
             std::string lock = os::reg::HiveFile(os::reg::Hive::CurrentUser);
             return lock.replace(lock.size() - 4, 4, ".lock"); // "<hive>.lock"
         },
         [](int copy, int n, std::size_t size) {
             if (!os::reg::KeyExists(os::reg::Hive::CurrentUser, "Software\\Writers") &&
                 os::reg::CreateKey(os::reg::Hive::CurrentUser, "Software\\Writers") != 0)
                 return false;
             return os::reg::SetValue(os::reg::Hive::CurrentUser, "Software\\Writers", "k" + Version(copy, n),
                                      os::reg::Value::String(Version(copy, n) + std::string(size, 'z'))) == 0;
         },
         [](int copy, int n) {
             os::reg::DropCache();
             const auto v =
                 os::reg::GetValue(os::reg::Hive::CurrentUser, "Software\\Writers", "k" + Version(copy, n));
             return v && v->AsString().rfind(Version(copy, n), 0) == 0;
         },
         [] {
             os::reg::DropCache();
             return os::reg::GetValue(os::reg::Hive::CurrentUser, "Software\\Writers", "k" + Version(0, 0))
                 .has_value();
         }});
    // The host map (names of devices and their addresses, with its lock). A large write
    // names the device with a long name.
    w.push_back({"host map", Kind::keyed, [] { return io::HostMapFile(); },
                 [] { return io::HostMapFile() + ".lock"; },
                 [](int copy, int n, std::size_t size) {
                     return io::SetHostMapEntry(DeviceName(copy, n, size), "10." + std::to_string(copy) +
                                                                               "." + std::to_string(n) +
                                                                               ".1");
                 },
                 [](int copy, int n) {
                     for (std::size_t size : {0, 4096, 64 << 10})
                         if (io::HostMapAddress(DeviceName(copy, n, size))) return true;
                     return false;
                 },
                 [] { return io::HostMapAddress(DeviceName(0, 0, 4096)).has_value(); }});
    // The run log and the debug trace: lines appended, the file made when missing.
    // The run log and the debug trace: the kernel appends a line for each event it is told
    // (the trace only in debug mode, into a file of its own per running copy); a line it cannot
    // write is said on the error stream (once per run).
    w.push_back({"run log", Kind::log, [] { return Out("run.log"); }, [] { return ""; },
                 [](int copy, int n, std::size_t size) { return KernelLine(false, copy, n, size); },
                 [](int copy, int n) { return LogHolds(Out("run.log"), copy, n); },
                 [] { return LogWhole(Out("run.log")); }});
    w.push_back({"debug trace", Kind::log, [] { return Out("debug.txt"); }, [] { return ""; },
                 [](int copy, int n, std::size_t size) { return KernelLine(true, copy, n, size); },
                 [](int copy, int n) {
                     for (const std::string& f : TraceFiles())
                         if (LogHolds(f, copy, n)) return true;
                     return false;
                 },
                 [] {
                     for (const std::string& f : TraceFiles())
                         if (!LogWhole(f)) return false;
                     return true;
                 }});
    // A picture saved from a window (the drawing's bitmap, encoded in memory).
    w.push_back({"picture", Kind::whole, [] { return Out("picture.bmp"); }, [] { return ""; },
                 [](int copy, int n, std::size_t size) {
                     ui::Bitmap b(16, int(std::max<std::size_t>(2, size / 64)), PictureColour(copy, n));
                     return b.save(Out("picture.bmp"));
                 },
                 [](int copy, int n) {
                     const ui::Bitmap b = ui::Bitmap::fromFile(Out("picture.bmp"));
                     return !b.isNull() && b.pixel(0, 0) == PictureColour(copy, n) &&
                            b.pixel(15, b.height() - 1) == PictureColour(copy, n);
                 },
                 [] { return !ui::Bitmap::fromFile(Out("picture.bmp")).isNull(); }});
    // The calibration log: a line per calibration, appended; the file made with its header.
    w.push_back({"calibration log", Kind::log, [] { return Out("CalibrationLog.csv"); }, [] { return ""; },
                 [](int copy, int n, std::size_t size) {
                     calibration::CalibrationLogEntry e;
                     e.status = LogLine(copy, n, size);
                     e.grating = 1200;
                     return !calibration::AppendCalibrationLogFile(Out("CalibrationLog.csv"), e, "operator",
                                                                   1700000000000);
                 },
                 [](int copy, int n) {
                     return Slurp(Out("CalibrationLog.csv")).find(",L " + Version(copy, n) + " ") !=
                            std::string::npos;
                 },
                 [] {
                     // the header, then whole lines that each end in the status
                     const std::string s = Slurp(Out("CalibrationLog.csv"));
                     const std::string header(calibration::kCalibrationLogHeader);
                     if (s.empty()) return true;
                     if (s.rfind(header, 0) != 0) return false;
                     for (std::size_t at = header.size(); at < s.size();) {
                         const std::size_t end = s.find("\r\n", at);
                         if (end == std::string::npos) return false;
                         const std::string line = s.substr(at, end - at);
                         if (line.find(",L v") == std::string::npos ||
                             line.compare(line.size() - 2, 2, " .") != 0)
                             return false;
                         at = end + 2;
                     }
                     return true;
                 }});
    return w;
}

// A refused write: failure answered, the file and its folder as they were.
void ExpectRefused(const Writer& w, int result, const std::string& before,
                   const std::set<std::string>& folder, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NE(result, -1) << "the writer waited and was killed";
    EXPECT_EQ(result, 0) << "the writer answered success (1) or died (>= 100)";
    EXPECT_EQ(Slurp(w.file()), before) << "the previous file changed";
    EXPECT_EQ(Writers::Folder(w), folder) << "a file was left beside it";
}

TEST_F(Writers, AFullDiskFailsTheWriteAndKeepsThePreviousFile) {
    for (const Writer& w : All()) {
        SCOPED_TRACE(w.name);
        Fresh(w);
        const std::string before = Slurp(w.file());
        const auto folder = Folder(w);
        // No file may grow past 128 bytes: no write of 64 KiB can fit, nor the host map's new copy.
        const int r = InChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{128, 128};
            setrlimit(RLIMIT_FSIZE, &limit);
            return w.put(1, 1, 64 << 10) ? 1 : 0;
        });
        ExpectRefused(w, r, before, folder, "full disk");
        EXPECT_TRUE(w.whole());
    }
}

TEST_F(Writers, AReadOnlyFileIsNotReplaced) {
    for (const Writer& w : All()) {
        SCOPED_TRACE(w.name);
        Fresh(w);
        const std::string before = Slurp(w.file());
        const auto folder = Folder(w);
        chmod(w.file().c_str(), 0444);
        const int r = InChild([&] { return w.put(1, 1, 100) ? 1 : 0; });
        ExpectRefused(w, r, before, folder, "read-only");
        struct stat st {};
        ASSERT_EQ(lstat(w.file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        chmod(w.file().c_str(), 0644);
    }
}

TEST_F(Writers, ALinkAtTheNameIsNotFollowed) {
    for (const Writer& w : All()) {
        SCOPED_TRACE(w.name);
        Fresh(w);
        // The link at the file's name, then (for a writer that locks) at its lock's name.
        std::vector<std::string> names = {w.file()};
        if (!w.lockFile().empty()) names.push_back(w.lockFile());
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string victim = Out("victim");
            { // a file of someone else's, which the link names
                std::error_code ec;
                fs::remove(victim, ec);
                ASSERT_FALSE(os::WriteFileAtomic(victim, "someone else's file\n"));
            }
            const std::string kept = Out("kept");
            std::error_code ec;
            fs::remove(kept, ec);
            fs::rename(name, kept, ec);
            ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
            const std::string before = Slurp(w.file());
            const auto folder = Folder(w);
            const int r = InChild([&] { return w.put(1, 1, 100) ? 1 : 0; });
            ExpectRefused(w, r, before, folder, "link");
            EXPECT_EQ(Slurp(victim), "someone else's file\n") << "the link was followed";
            EXPECT_TRUE(fs::is_symlink(name)) << "the link was replaced";
            fs::remove(name);
            fs::remove(victim);
            if (fs::exists(kept)) fs::rename(kept, name);
        }
    }
}

TEST_F(Writers, APipeAtTheNameIsNeverWaitedOn) {
    for (const Writer& w : All()) {
        SCOPED_TRACE(w.name);
        Fresh(w);
        std::vector<std::string> names = {w.file()};
        if (!w.lockFile().empty()) names.push_back(w.lockFile());
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string kept = Out("kept");
            std::error_code ec;
            fs::remove(kept, ec);
            fs::rename(name, kept, ec);
            ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
            const auto folder = Folder(w);
            // a pipe that nobody reads: a writer that opens it waits for ever
            const int r = InChild([&] { return w.put(1, 1, 100) ? 1 : 0; }, std::chrono::seconds(10));
            EXPECT_NE(r, -1) << "the writer waited on the pipe";
            EXPECT_EQ(r, 0) << "the writer answered success (1) or died (>= 100)";
            struct stat st {};
            ASSERT_EQ(lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
            EXPECT_EQ(Folder(w), folder);
            fs::remove(name);
            if (fs::exists(kept)) fs::rename(kept, name);
        }
    }
}

TEST_F(Writers, TwoCopiesWritingTheSameNameLoseNothing) {
    constexpr int kWrites = 40;
    for (const Writer& w : All()) {
        SCOPED_TRACE(w.name);
        Fresh(w);
        const auto folder = Folder(w);
        std::fflush(nullptr);
        // Two copies at once, each writing its versions; every write answers success.
        pid_t pids[2];
        for (int c = 1; c <= 2; ++c) {
            pids[c - 1] = fork();
            if (pids[c - 1] == 0) {
                int failed = 0;
                for (int n = 1; n <= kWrites; ++n)
                    failed += !w.put(c, n, 256);
                _exit(failed);
            }
        }
        for (pid_t pid : pids) {
            int status = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) kill(pid, SIGKILL);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(WIFEXITED(status)) << "a copy was killed or died";
            EXPECT_EQ(WEXITSTATUS(status), 0) << "writes of a copy answered failure";
        }
        EXPECT_TRUE(w.whole());
        if (w.kind == Kind::whole) {
            // the file is the last version of one copy, complete
            EXPECT_TRUE(w.holds(1, kWrites) || w.holds(2, kWrites));
        } else {
            int kept = 0;
            for (int c = 1; c <= 2; ++c)
                for (int n = 1; n <= kWrites; ++n)
                    kept += w.holds(c, n);
            EXPECT_EQ(kept, 2 * kWrites) << "writes lost";
            EXPECT_TRUE(w.holds(0, 0)) << "the first write lost";
        }
        EXPECT_EQ(Folder(w), folder) << "a file was left beside it";
    }
}

TEST_F(Writers, AKillInTheMiddleOfAWriteLeavesAWholeFile) {
    for (const Writer& w : All()) {
        SCOPED_TRACE(w.name);
        Fresh(w);
        for (int round = 0; round < 3; ++round) {
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                for (int n = 1;; ++n)
                    w.put(1, n, w.kind == Kind::whole ? (2 << 20) : 2048);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30 + 25 * round));
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            // Between two writes or in one: the file is whole, with what the earlier writes kept.
            EXPECT_TRUE(w.whole()) << "round " << round;
            if (w.kind != Kind::whole) EXPECT_TRUE(w.holds(0, 0)) << "round " << round;
        }
        // What the killed writer left beside the file (a temporary file of a process that is
        // gone) is no version of the file: the next write succeeds and the file is whole.
        EXPECT_TRUE(w.put(2, 1, 100));
        EXPECT_TRUE(w.holds(2, 1));
    }
}

} // namespace
