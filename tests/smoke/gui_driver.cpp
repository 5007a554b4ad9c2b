#include "gui_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qor::smoke {

namespace fs = std::filesystem;

// The accessibility bus asked from this process (QtDBus): a question costs a fraction of a
// millisecond instead of a gdbus process; menu walks ask thousands.
class GuiDriver::Bus {
public:
    explicit Bus(const std::string& address)
        : name_("qor-smoke-a11y-" + std::to_string(getpid()) + "-" + std::to_string(++count_)),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(address),
                                             QString::fromStdString(name_))) {}
    ~Bus() { QDBusConnection::disconnectFromBus(QString::fromStdString(name_)); }
    bool connected() const { return bus_.isConnected(); }
    // The reply's arguments; empty when the call failed.
    QList<QVariant> Call(const std::string& app, const std::string& path, const char* interface,
                         const char* method, const QList<QVariant>& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(QString::fromStdString(app),
                                                        QString::fromStdString(path), interface, method);
        m.setArguments(args);
        const QDBusMessage r = bus_.call(m, QDBus::Block, 5000);
        if (r.type() != QDBusMessage::ReplyMessage) return {};
        return r.arguments();
    }
    // Pairs of bus name and object path (GetChildren).
    std::vector<std::pair<std::string, std::string>> Children(const std::string& app,
                                                              const std::string& path) {
        std::vector<std::pair<std::string, std::string>> out;
        const auto r = Call(app, path, "org.a11y.atspi.Accessible", "GetChildren");
        if (r.isEmpty()) return out;
        const QDBusArgument a = r[0].value<QDBusArgument>();
        a.beginArray();
        for (int i = 0; i < 100000 && !a.atEnd(); ++i) {
            QString bus;
            QDBusObjectPath object;
            a.beginStructure();
            a >> bus >> object;
            a.endStructure();
            out.emplace_back(bus.toStdString(), object.path().toStdString());
        }
        a.endArray();
        return out;
    }
    std::string Name(const std::string& app, const std::string& path) {
        const auto r = Call(app, path, "org.freedesktop.DBus.Properties", "Get",
                            {QString("org.a11y.atspi.Accessible"), QString("Name")});
        if (r.isEmpty()) return {};
        return r[0].value<QDBusVariant>().variant().toString().toStdString();
    }
    std::string Role(const std::string& app, const std::string& path) {
        const auto r = Call(app, path, "org.a11y.atspi.Accessible", "GetRoleName");
        return r.isEmpty() ? std::string() : r[0].toString().toStdString();
    }
    // The first word of the state set; -1 when not told.
    long long State(const std::string& app, const std::string& path) {
        const auto r = Call(app, path, "org.a11y.atspi.Accessible", "GetState");
        if (r.isEmpty()) return -1;
        const QDBusArgument a = r[0].value<QDBusArgument>();
        QList<uint> words;
        a >> words;
        return words.isEmpty() ? -1 : static_cast<long long>(words[0]);
    }
    // A table's row count (the Table interface); -1 when not told.
    int TableRows(const std::string& app, const std::string& path) {
        const auto r = Call(app, path, "org.freedesktop.DBus.Properties", "Get",
                            {QString("org.a11y.atspi.Table"), QString("NRows")});
        if (r.isEmpty()) return -1;
        bool ok = false;
        const int n = r[0].value<QDBusVariant>().variant().toInt(&ok);
        return ok ? n : -1;
    }
    // A table's row title (the text of its row header).
    std::string RowDescription(const std::string& app, const std::string& path, int row) {
        const auto r = Call(app, path, "org.a11y.atspi.Table", "GetRowDescription", {row});
        return r.isEmpty() ? std::string() : r[0].toString().toStdString();
    }
    // The object path of a table's cell; empty when there is none.
    std::string CellAt(const std::string& app, const std::string& path, int row, int column) {
        const auto r = Call(app, path, "org.a11y.atspi.Table", "GetAccessibleAt", {row, column});
        if (r.isEmpty()) return {};
        const QDBusArgument a = r[0].value<QDBusArgument>();
        QString bus;
        QDBusObjectPath object;
        a.beginStructure();
        a >> bus >> object;
        a.endStructure();
        return object.path().toStdString();
    }
    QRect Extents(const std::string& app, const std::string& path) {
        const auto r =
            Call(app, path, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(uint(0))});
        if (r.isEmpty()) return {};
        const QDBusArgument a = r[0].value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        a.beginStructure();
        a >> x >> y >> w >> h;
        a.endStructure();
        return QRect(x, y, w, h);
    }

private:
    static inline int count_ = 0;
    std::string name_;
    QDBusConnection bus_;
};

namespace {
// Bounds of the polls: generous, so that a loaded machine only makes them slower.
constexpr int kPollMs = 100;
constexpr int kWindowPolls = 600; // a window appears within a minute
constexpr int kExitPolls = 600;

void Pause() {
    usleep(kPollMs * 1000);
}

std::uint32_t BigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A ZPixmap XWD picture of 24 or 32 bits per pixel as a QImage; null when it is anything else.
QImage FromXwd(const std::string& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 100) return {};
    std::uint32_t h[25];
    for (int i = 0; i < 25; ++i)
        h[i] = BigEndian32(b + 4 * i);
    const std::uint32_t headerSize = h[0], format = h[2], width = h[4], height = h[5], byteOrder = h[7];
    const std::uint32_t bitsPerPixel = h[11], bytesPerLine = h[12], redMask = h[14], blueMask = h[16];
    const std::uint32_t colours = h[19];
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 ||
        width > 16384 || height > 16384)
        return {};
    const std::uint64_t start = std::uint64_t(headerSize) + 12ull * colours;
    if (bytesPerLine < width * (bitsPerPixel / 8) ||
        start + std::uint64_t(bytesPerLine) * height > bytes.size())
        return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const int step = int(bitsPerPixel / 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = b + start + std::uint64_t(bytesPerLine) * y;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * step;
            std::uint32_t v = 0;
            for (int i = 0; i < step; ++i)
                v |= std::uint32_t(p[byteOrder == 0 ? i : step - 1 - i]) << (8 * i);
            const auto channel = [v](std::uint32_t mask) {
                if (!mask) return 0;
                int shift = 0;
                while (!(mask & 1)) {
                    mask >>= 1;
                    ++shift;
                }
                return int(((v >> shift) & mask) * 255 / mask);
            };
            out[x] = qRgb(channel(redMask), channel(h[15]), channel(blueMask));
        }
    }
    return image;
}
// The strings as a null-ended array for exec (pointing into `strings`).
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& t : strings)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}
} // namespace

GuiDriver::GuiDriver() : tree_(std::make_unique<sim::PluginTree>("qor-smoke")) {}

GuiDriver::~GuiDriver() {
    for (pid_t* pid : {&program_, &server_}) {
        if (*pid <= 0) continue;
        kill(*pid, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 50 && !ended; ++i) {
            ended = waitpid(*pid, &status, WNOHANG) == *pid;
            if (!ended) Pause();
        }
        if (!ended) {
            kill(*pid, SIGKILL);
            waitpid(*pid, &status, 0);
        }
        *pid = -1;
    }
    // The session bus and what runs on it (the accessibility bus launcher, its bus and registry)
    // share one process group.
    if (busGroup_ > 0) {
        kill(-busGroup_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 50 && !ended; ++i) {
            ended = waitpid(busGroup_, &status, WNOHANG) == busGroup_;
            if (!ended) Pause();
        }
        kill(-busGroup_, SIGKILL);
        if (!ended) waitpid(busGroup_, &status, 0);
        busGroup_ = -1;
    }
}

bool GuiDriver::Fail(const std::string& why) {
    // The end of what the programs printed helps to see why.
    std::ifstream f(tree_->Path("programs.log"), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string log = s.str();
    error_ = why + (log.empty() ? std::string()
                                : "\n--- programs.log (end) ---\n" +
                                      log.substr(log.size() > 2000 ? log.size() - 2000 : 0));
    return false;
}

std::vector<std::string> GuiDriver::Environment() const {
    std::vector<std::string> env;
    // The program runs on this X server, with folders of its own.
    const auto replaced = [](const std::string& v) {
        for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "QOR_DATA=", "HOME=", "XDG_RUNTIME_DIR=",
                                 "XDG_CONFIG_HOME=", "QOR_UI_HEADLESS=", "QOR_UI_ANSWERS="})
            if (v.rfind(name, 0) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display_);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("QOR_DATA=" + tree_->Path("data"));
    env.push_back("HOME=" + tree_->Path("home"));
    env.push_back("XDG_CONFIG_HOME=" + tree_->Path("home/.config"));
    env.push_back("XDG_RUNTIME_DIR=" + tree_->Path("run"));
    if (!sessionBus_.empty()) {
        // The programs publish their widgets on the accessibility bus of this driver's session.
        std::erase_if(env, [](const std::string& v) {
            return v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || v.rfind("AT_SPI_BUS_ADDRESS=", 0) == 0 ||
                   v.rfind("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=", 0) == 0;
        });
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionBus_);
        env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    }
    return env;
}

pid_t GuiDriver::Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       pid_t group) {
    std::vector<char*> argv = CStrings(args), envp = CStrings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The programs' own messages go to a log in the root, not into the test's output.
    const std::string log = tree_->Path("programs.log");
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (group >= 0) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, group);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool GuiDriver::Run(const std::vector<std::string>& args, std::string* out) {
    // A tool that hangs is ended: the X calls answer at once when the server is alive.
    return RunTool(args, tree_->Path("command.out"), tree_->Path("programs.log"), kWindowPolls,
                   kPollMs * 1000, "cannot start " + args[0], out);
}

bool GuiDriver::RunTool(const std::vector<std::string>& args, const std::string& file,
                        const std::string& errors, int polls, int pollMicroseconds,
                        const std::string& cannotStart, std::string* out) {
    const std::vector<std::string> env = Environment();
    std::vector<char*> argv = CStrings(args), envp = CStrings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return Fail(cannotStart);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < polls && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(static_cast<useconds_t>(pollMicroseconds));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return Fail(args[0] + " did not end");
    }
    if (out) {
        std::ifstream f(file, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        *out = s.str();
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool GuiDriver::StartServer() {
    // The screen's memory kept in a file of the root (an XWD picture the server draws into):
    // pictures are read from there, as the screen shows (see Grab), without the pointer.
    std::error_code ec;
    fs::create_directories(tree_->Path("screen"), ec);
    fs::remove(tree_->Path("screen/Xvfb_screen0"), ec);
    // The server takes the first free display number itself and writes it back on a pipe, so
    // two smoke programs starting at once never share a number (a number picked here from the
    // lock files could be taken by another program between the look and the start).
    int fds[2];
    if (::pipe(fds) != 0) return Fail("cannot make a pipe for Xvfb");
    // -noreset: the server does not start over when its last client leaves (the readiness
    // check's xdotool, a program between two starts); a client connecting during such a reset
    // was refused ("could not connect to display"), which a busy machine made likely.
    server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-nocursor", "-noreset", "-fbdir", tree_->Path("screen")},
                    Environment());
    ::close(fds[1]);
    if (server_ <= 0) {
        ::close(fds[0]);
        return Fail("cannot start Xvfb (is the xvfb package installed?)");
    }
    std::string number;
    for (int i = 0; i < kWindowPolls && number.find('\n') == std::string::npos; ++i) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        if (waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            break;
        }
    }
    ::close(fds[0]);
    if (server_ <= 0) return Fail("Xvfb ended at start (see programs.log)");
    if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0])) || number.size() > 8)
        return Fail("Xvfb gave no display number");
    display_ = ":" + std::to_string(std::stoi(number));
    // Ready when a client can talk to it.
    for (int i = 0; i < kWindowPolls; ++i) {
        if (Run({"xdotool", "getmouselocation"})) return true;
        Pause();
    }
    return Fail("Xvfb on " + display_ + " takes no connections");
}

bool GuiDriver::StartProgram(const std::vector<std::string>& args,
                             const std::function<void(const std::string&)>& prepare,
                             const std::string& file) {
    return Start(file, args, prepare);
}

bool GuiDriver::Start(const std::string& name, const std::vector<std::string>& args,
                      const std::function<void(const std::string&)>& prepare) {
    if (ProgramRunning()) return Fail("a program still runs");
    std::error_code ec;
    const fs::path program = tree_->Path("program");
    if (!fs::exists(program)) {
        const char* bin = std::getenv("QOR_BIN");
        if (!bin) return Fail("QOR_BIN is not set");
        fs::copy(bin, program, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) return Fail("cannot copy the program folder: " + ec.message());
        // Ini files a test left in the built folder are not part of the program.
        fs::remove(program / "PlugIns" / "QorVeltrix.ini", ec);
        for (const char* folder : {"data", "home/.config", "run"})
            fs::create_directories(tree_->Path(folder), ec);
        chmod(tree_->Path("run").c_str(), 0700);
        if (prepare) prepare(program.string());
    }
    std::vector<std::string> argv{(program / name).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = Spawn(argv, Environment());
    programStatus_ = -1;
    return program_ > 0 ? true : Fail("cannot start " + name);
}

bool GuiDriver::ProgramRunning() {
    if (program_ <= 0) return false;
    int status = 0;
    if (waitpid(program_, &status, WNOHANG) == program_) {
        programStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        program_ = -1;
        return false;
    }
    return true;
}

std::string GuiDriver::WaitForWindow(const std::string& namePattern) {
    return WaitForFrameAnswering(namePattern, {});
}

std::string GuiDriver::FindWindow(const std::string& namePattern) {
    std::string out;
    if (Run({"xdotool", "search", "--onlyvisible", "--name", namePattern}, &out) && !out.empty())
        return out.substr(0, out.find('\n'));
    return {};
}

std::vector<std::string> GuiDriver::FindWindows(const std::string& namePattern) {
    std::string out;
    std::vector<std::string> ids;
    if (!Run({"xdotool", "search", "--onlyvisible", "--name", namePattern}, &out)) return ids;
    std::istringstream lines(out);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

std::string GuiDriver::WindowName(const std::string& id) {
    std::string name;
    if (!Run({"xdotool", "getwindowname", id}, &name)) return {};
    return name.substr(0, name.find('\n'));
}

std::string GuiDriver::VisibleWindowNames() {
    std::string ids;
    if (!Run({"xdotool", "search", "--onlyvisible", "--name", "."}, &ids)) return {};
    std::string names;
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        std::string name;
        if (Run({"xdotool", "getwindowname", id}, &name) && !name.empty())
            names += "\"" + name.substr(0, name.find('\n')) + "\" ";
    }
    return names;
}

bool GuiDriver::WaitAndAnswerBox(const std::string& boxPattern, const std::string& answerMeanwhile) {
    for (int i = 0; i < 300 && FindWindow(boxPattern).empty(); ++i) {
        if (!ProgramRunning()) return Fail("the program ended while starting");
        if (!answerMeanwhile.empty() && !AnswerBoxes(answerMeanwhile)) return false;
        usleep(100 * 1000);
    }
    return AnswerBoxes(boxPattern);
}

bool GuiDriver::AnswerBoxes(const std::string& boxPattern) {
    for (int i = 0; i < 3; ++i) {
        const std::string box = FindWindow(boxPattern);
        if (box.empty()) return true;
        if (!AnswerBox(box, "Return")) return false;
        // The box ends once the program takes the key; a busy program takes it later.
        for (int j = 0; j < kWindowPolls && !FindWindow(boxPattern).empty() && ProgramRunning(); ++j)
            Pause();
    }
    return FindWindow(boxPattern).empty() ? true : Fail("the box \"" + boxPattern + "\" stays");
}

std::string GuiDriver::StartAnswering(const std::string& framePattern, const std::string& boxPattern,
                                      const std::function<void(const std::string&)>& prepare) {
    if (!StartProgram({}, prepare)) return {};
    const std::string frame = WaitForFrameAnswering(framePattern, boxPattern);
    return !frame.empty() && WaitAndAnswerBox(boxPattern) ? frame : std::string();
}

std::string GuiDriver::WaitForFrameAnswering(const std::string& framePattern, const std::string& boxPattern) {
    // No pattern: no box to answer.
    auto answered = [&] { return boxPattern.empty() || AnswerBoxes(boxPattern); };
    for (int i = 0; i < kWindowPolls; ++i) {
        if (!answered()) return {};
        const std::string frame = FindWindow(framePattern);
        if (!frame.empty()) return answered() ? frame : std::string();
        if (!ProgramRunning()) {
            Fail("the program ended while waiting for a window \"" + framePattern + "\"");
            return {};
        }
        Pause();
    }
    Fail("no window \"" + framePattern + "\" appeared");
    return {};
}

bool GuiDriver::Focus(const std::string& window) {
    return Run({"xdotool", "windowfocus", "--sync", window}) ? true : Fail("cannot focus window " + window);
}

bool GuiDriver::AnswerBox(const std::string& box, const std::string& key) {
    for (int i = 0; i < 20; ++i) {
        if (Run({"xdotool", "windowfocus", "--sync", box})) return Key(key);
        const std::vector<std::string> shown = FindWindows(".*");
        if (std::find(shown.begin(), shown.end(), box) == shown.end()) return true;
        usleep(100 * 1000);
    }
    return Fail("cannot focus window " + box);
}

bool GuiDriver::ClickAt(int x, int y) {
    // "--sync" waits for the pointer to move: a pointer already there (a second click on the
    // same menu title) would keep it waiting, so it first stands one pixel aside.
    Run({"xdotool", "mousemove", std::to_string(x + 1), std::to_string(y)});
    return Run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"})
               ? true
               : Fail("cannot click at " + std::to_string(x) + ", " + std::to_string(y));
}

bool GuiDriver::ClickToolbarPicture(const std::string& bitmap, const std::string& name) {
    const QImage picture(QString::fromStdString(bitmap));
    if (picture.width() < 3 || picture.height() < 3) return Fail("no icon " + bitmap);
    return ClickIcon(picture.copy(1, 1, picture.width() - 2, picture.height() - 2), name);
}

bool GuiDriver::ClickPicture(const std::string& bitmap, const std::string& name, QImage* screen, int polls) {
    const QImage picture(QString::fromStdString(bitmap));
    return picture.isNull() ? Fail("no icon " + bitmap) : ClickIcon(picture, name, screen, polls);
}

bool GuiDriver::ClickIcon(const QImage& icon, const std::string& name, QImage* screen, int polls) {
    QPoint at(-1, -1);
    for (int i = 0; i < polls && at.x() < 0; ++i) {
        const QImage now = Grab();
        if (screen) *screen = now;
        at = FindIcon(now, icon);
        if (at.x() < 0) usleep(100 * 1000);
    }
    if (at.x() < 0) return Fail("the " + name + " button is not on the screen");
    return ClickAt(at.x() + icon.width() / 2, at.y() + icon.height() / 2);
}

bool GuiDriver::MoveTo(int x, int y) {
    return Run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)})
               ? true
               : Fail("cannot move the pointer to " + std::to_string(x) + ", " + std::to_string(y));
}

bool GuiDriver::MoveWindow(const std::string& window, int x, int y) {
    return Run({"xdotool", "windowmove", "--sync", window, std::to_string(x), std::to_string(y)})
               ? true
               : Fail("cannot move window " + window);
}

bool GuiDriver::Drag(int x1, int y1, int x2, int y2) {
    // Through a few points on the way, as a hand moves: the program sees the button held while
    // the pointer moves.
    std::vector<std::string> args{"xdotool",          "mousemove", "--sync", std::to_string(x1),
                                  std::to_string(y1), "mousedown", "1"};
    for (int i = 1; i <= 4; ++i) {
        args.insert(args.end(),
                    {"sleep", "0.05", "mousemove", "--sync", std::to_string(x1 + (x2 - x1) * i / 4),
                     std::to_string(y1 + (y2 - y1) * i / 4)});
    }
    args.insert(args.end(), {"sleep", "0.05", "mouseup", "1"});
    return Run(args) ? true
                     : Fail("cannot drag from " + std::to_string(x1) + ", " + std::to_string(y1) + " to " +
                            std::to_string(x2) + ", " + std::to_string(y2));
}

bool GuiDriver::ClickMenu(const std::string& window, int index) {
    // The menu bar is the top row of the frame's client area; its first title starts at its
    // left edge.
    if (!Run({"xdotool", "mousemove", "--window", window, "20", "10", "click", "1"}))
        return Fail("cannot click the menu bar");
    for (int i = 0; i < index; ++i)
        if (!Key("Right")) return false;
    return true;
}

bool GuiDriver::ChooseMenuItem(char mnemonic) {
    return Key(std::string(1, mnemonic));
}

bool GuiDriver::Type(const std::string& text) {
    return Run({"xdotool", "type", "--delay", "30", text}) ? true : Fail("cannot type \"" + text + "\"");
}

bool GuiDriver::Key(const std::string& keys) {
    // A short pause first: the window that takes the keys may still be opening.
    Pause();
    return Run({"xdotool", "key", "--delay", "50", keys}) ? true : Fail("cannot press " + keys);
}

bool GuiDriver::KeyToWindow(const std::string& window, const std::string& keys) {
    Pause();
    return Run({"xdotool", "key", "--window", window, "--delay", "50", keys})
               ? true
               : Fail("cannot send " + keys + " to window " + window);
}

bool GuiDriver::CloseWindow(const std::string& window) {
    // xdotool only destroys windows; the close request is one client message, sent through the
    // X library with python3's ctypes.
    static const char kScript[] = R"(import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class Message(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("message", Message), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
e = Event()
e.message.type = 33  # ClientMessage
e.message.window = int(sys.argv[1])
e.message.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.message.format = 32
e.message.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
ok = x.XSendEvent(d, e.message.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
sys.exit(0 if ok else 1)
)";
    return Run({"/usr/bin/python3", "-c", kScript, window}) ? true : Fail("cannot close window " + window);
}

QRect GuiDriver::WindowRect(const std::string& window) {
    std::string out;
    if (!Run({"xdotool", "getwindowgeometry", "--shell", window}, &out)) {
        Fail("cannot read the place of window " + window);
        return {};
    }
    // Lines "X=..", "Y=..", "WIDTH=..", "HEIGHT=..".
    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int v = std::atoi(line.c_str() + eq + 1);
        if (key == "X") x = v;
        if (key == "Y") y = v;
        if (key == "WIDTH") width = v;
        if (key == "HEIGHT") height = v;
    }
    if (width <= 0 || height <= 0) {
        Fail("no size in the place of window " + window);
        return {};
    }
    return QRect(x, y, width, height);
}

QImage GuiDriver::GrabPainted(const QRect& place) {
    // A loaded machine may paint a new window late: the bound is the one a window has to appear.
    QImage shown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs * kWindowPolls);
    do {
        shown = Grab();
        if (shown.isNull() || LightShare(shown, place) >= 0.5) break;
        Pause();
    } while (std::chrono::steady_clock::now() < end);
    return shown;
}

QImage GuiDriver::WaitForPaintedWindow(const std::string& namePattern, std::string* window, QRect* place) {
    *window = WaitForWindow(namePattern);
    return window->empty() ? QImage() : GrabPaintedWindow(*window, place);
}

QImage GuiDriver::GrabPaintedWindow(const std::string& window, QRect* place) {
    *place = WindowRect(window);
    return place->isNull() ? QImage() : GrabPainted(*place);
}

QImage GuiDriver::Grab() {
    // The server's own screen memory: "xwd -root" composes its picture window by window and
    // leaves a top-level window that overlaps another one black when their colour maps differ
    // (every Qt window has a colour map of its own), so a painted box looked unpainted.
    std::ifstream f(tree_->Path("screen/Xvfb_screen0"), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string xwd = s.str();
    if (!f || xwd.empty()) {
        Fail("cannot read the screen memory of the X server");
        return {};
    }
    QImage image = FromXwd(xwd);
    if (image.isNull()) Fail("the screen picture is not a ZPixmap of 24 or 32 bits");
    return image;
}

bool GuiDriver::Screenshot(const std::string& path) {
    const QImage image = Grab();
    if (image.isNull()) return false;
    return image.save(QString::fromStdString(path), "PNG") ? true : Fail("cannot write " + path);
}

bool GuiDriver::WaitForExit(int* code) {
    for (int i = 0; i < kExitPolls; ++i) {
        if (!ProgramRunning()) {
            if (code) *code = programStatus_;
            return true;
        }
        Pause();
    }
    return Fail("the program did not end");
}

bool GuiDriver::ExitAnsweringNo(const std::string& frame, int* code, int* asked) {
    if (!ClickMenu(frame, 0) || !ChooseMenuItem('x')) return false;
    for (int i = 0; i < kWindowPolls && ProgramRunning(); ++i) {
        for (const std::string& box : FindWindows("^Veltrix$"))
            if (box != frame && ProgramRunning()) {
                if (asked) ++*asked;
                if (!AnswerBox(box, "alt+n")) return false;
            }
        Pause();
    }
    return WaitForExit(code);
}

// The top-left corner of the first place of the screen that shows the icon: its pixels other
// than the light grey background match exactly, the background ones are a light grey.
// (-1, -1) when none does.
QPoint FindIcon(const QImage& screen, const QImage& icon) {
    const QRgb background = qRgb(192, 192, 192);
    std::vector<QPoint> marks;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if ((icon.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) marks.emplace_back(x, y);
    if (marks.empty()) return {-1, -1};
    for (int y = 0; y + icon.height() <= screen.height(); ++y)
        for (int x = 0; x + icon.width() <= screen.width(); ++x) {
            bool same = true;
            for (const QPoint& m : marks)
                if ((screen.pixel(x + m.x(), y + m.y()) & 0xFFFFFF) != (icon.pixel(m) & 0xFFFFFF)) {
                    same = false;
                    break;
                }
            // Around the marks the button's own face, grey: a picture that holds more (another
            // button's coloured marks) is not this one.
            for (int by = 0; same && by < icon.height(); ++by)
                for (int bx = 0; same && bx < icon.width(); ++bx) {
                    if ((icon.pixel(bx, by) & 0xFFFFFF) != (background & 0xFFFFFF)) continue;
                    const QRgb c = screen.pixel(x + bx, y + by);
                    const int spread =
                        std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
                    if (spread > 24 || qGray(c) < 128) same = false;
                }
            if (same) return {x, y};
        }
    return {-1, -1};
}

Curve NewCurvePixels(const QImage& before, const QImage& after) {
    Curve c;
    std::vector<bool> columns(std::size_t(after.width())), rows(std::size_t(after.height()));
    const QRgb pen = qRgb(0, 0, 255);
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if ((after.pixel(x, y) & 0xFFFFFF) == (pen & 0xFFFFFF) &&
                (before.size() != after.size() || (before.pixel(x, y) & 0xFFFFFF) != (pen & 0xFFFFFF))) {
                ++c.pixels;
                columns[std::size_t(x)] = true, rows[std::size_t(y)] = true;
            }
    c.columns = int(std::count(columns.begin(), columns.end(), true));
    c.rows = int(std::count(rows.begin(), rows.end(), true));
    return c;
}

double LightShare(const QImage& screen, const QRect& place) {
    const QRect r = place.intersected(screen.rect());
    if (r.isEmpty()) return 0;
    const int light = CountPixels(screen, r, [](QRgb c) { return qGray(c) >= 128; });
    return double(light) / (double(r.width()) * r.height());
}

int CountPixels(const QImage& screen, const QRect& place, const std::function<bool(QRgb)>& test) {
    const QRect r = place.intersected(screen.rect());
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(screen.pixel(x, y))) ++count;
    return count;
}

::testing::AssertionResult PaintedWithText(const QImage& shown, const QRect& place, int textPixels) {
    const double light = LightShare(shown, place);
    const int text = CountPixels(shown, place, [](QRgb c) { return qGray(c) < 64; });
    if (light < 0.5) return ::testing::AssertionFailure() << "the box is not painted (" << light << " light)";
    if (text <= textPixels)
        return ::testing::AssertionFailure() << "no text in the box (" << text << " dark pixels)";
    return ::testing::AssertionSuccess();
}

Curve WaitForCurve(GuiDriver& gui, const QImage& before, int columns, const std::string& answerMeanwhile) {
    Curve curve;
    for (int i = 0; i < 600 && curve.columns < columns; ++i) {
        if (!answerMeanwhile.empty() && !gui.AnswerBoxes(answerMeanwhile)) break;
        if (!gui.ProgramRunning()) break;
        const QImage after = gui.Grab();
        if (after.isNull()) break;
        curve = NewCurvePixels(before, after);
        if (curve.columns < columns) usleep(100 * 1000);
    }
    return curve;
}

bool SaveTestPicture(const QImage& picture, const std::string& name) {
    const std::string path = sim::TestOutputPath(name);
    return path.empty() || picture.save(QString::fromStdString(path), "PNG");
}

bool SamePixels(const QImage& a, const QImage& b, const QRect& place) {
    if (a.size() != b.size()) return false;
    const QRect r = place.intersected(a.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) return false;
    return true;
}

// --- Menus by their texts, through the accessibility bus ---

namespace {
constexpr char kRoot[] = "/org/a11y/atspi/accessible/root";

// The strings of a gdbus answer, in order ('text' or "text" with backslash escapes).
std::vector<std::string> QuotedTexts(const std::string& answer) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const char quote = answer[i];
        if (quote != '\'' && quote != '"') continue;
        std::string text;
        for (++i; i < answer.size() && answer[i] != quote; ++i) {
            if (answer[i] == '\\' && i + 1 < answer.size()) ++i;
            text += answer[i];
        }
        texts.push_back(text);
    }
    return texts;
}

// The numbers of a gdbus answer, in order (not the digits of a type name such as "uint32").
std::vector<long long> Numbers(const std::string& answer) {
    std::vector<long long> numbers;
    for (std::size_t i = 0; i < answer.size();) {
        const bool minus = answer[i] == '-' && i + 1 < answer.size() && std::isdigit(answer[i + 1] & 0xFF);
        const bool inWord = i > 0 && (std::isalnum(answer[i - 1] & 0xFF) || answer[i - 1] == '_');
        if (inWord || (!minus && !std::isdigit(answer[i] & 0xFF))) {
            ++i;
            continue;
        }
        std::size_t used = 0;
        numbers.push_back(std::stoll(answer.substr(i), &used));
        i += used;
    }
    return numbers;
}

// A menu item's text without what Qt shows after a tab (its shortcut).
std::string ItemText(const std::string& name) {
    return name.substr(0, name.find('\t'));
}
} // namespace

bool GuiDriver::Gdbus(const std::vector<std::string>& call, std::string* out) {
    // As Run, with a short poll: a walk through a menu asks the bus a few dozen times.
    std::vector<std::string> args{"gdbus", "call"};
    args.insert(args.end(), call.begin(), call.end());
    return RunTool(args, tree_->Path("gdbus.out"), "/dev/null", kWindowPolls * 20, kPollMs * 1000 / 20,
                   "cannot start gdbus (is the libglib2.0-bin package installed?)", out);
}

bool GuiDriver::EnableAccessibility() {
    if (display_.empty()) return Fail("start the X server first");
    if (!sessionBus_.empty()) return true;
    std::error_code ec;
    fs::create_directories(tree_->Path("run"), ec);
    chmod(tree_->Path("run").c_str(), 0700);
    const std::string socket = tree_->Path("bus");
    const std::string address = "unix:path=" + socket;
    busGroup_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                      Environment(), 0);
    if (busGroup_ <= 0) return Fail("cannot start dbus-daemon (is the dbus-daemon package installed?)");
    bool ready = false;
    for (int i = 0; i < kWindowPolls && !ready; ++i) {
        ready = fs::exists(socket) && Gdbus({"-a", address, "-d", "org.freedesktop.DBus", "-o",
                                             "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.GetId"},
                                            nullptr);
        if (!ready) Pause();
    }
    if (!ready) return Fail("the session bus takes no connections");
    sessionBus_ = address;
    // Asking for the accessibility bus starts it (the session bus starts the at-spi2-core bus
    // launcher on demand, in the bus's process group); the registry on it lists the programs.
    for (int i = 0; i < kWindowPolls && a11yBus_.empty(); ++i) {
        std::string answer;
        if (Gdbus(
                {"-a", address, "-d", "org.a11y.Bus", "-o", "/org/a11y/bus", "-m", "org.a11y.Bus.GetAddress"},
                &answer)) {
            const auto texts = QuotedTexts(answer);
            if (!texts.empty() && !texts[0].empty()) a11yBus_ = texts[0];
        }
        if (a11yBus_.empty()) Pause();
    }
    return a11yBus_.empty() ? Fail("the accessibility bus does not start") : true;
}

GuiDriver::Bus* GuiDriver::A11y() {
    if (a11yBus_.empty()) return nullptr;
    if (!bus_) {
        bus_ = std::make_unique<Bus>(a11yBus_);
        if (!bus_->connected())
            std::fprintf(stderr, "gui driver: the accessibility bus %s is asked through gdbus\n",
                         a11yBus_.c_str());
    }
    return bus_->connected() ? bus_.get() : nullptr;
}

std::string GuiDriver::Application() {
    if (Bus* b = A11y()) {
        const auto children = b->Children("org.a11y.atspi.Registry", kRoot);
        return children.empty() ? std::string() : children.back().first;
    }
    // The registry lists each program by its bus name; the one started last is the program.
    std::string answer;
    if (!Gdbus({"-a", a11yBus_, "-d", "org.a11y.atspi.Registry", "-o", kRoot, "-m",
                "org.a11y.atspi.Accessible.GetChildren"},
               &answer))
        return {};
    const auto texts = QuotedTexts(answer);
    return texts.size() >= 2 ? texts[texts.size() - 2] : std::string();
}

std::vector<std::string> GuiDriver::Children(const std::string& app, const std::string& path) {
    std::string answer;
    std::vector<std::string> paths;
    if (Bus* b = A11y()) {
        for (const auto& child : b->Children(app, path))
            paths.push_back(child.second);
        return paths;
    }
    if (!Gdbus({"-a", a11yBus_, "-d", app, "-o", path, "-m", "org.a11y.atspi.Accessible.GetChildren"},
               &answer))
        return paths;
    // Pairs of bus name and object path.
    const auto texts = QuotedTexts(answer);
    for (std::size_t i = 1; i < texts.size(); i += 2)
        paths.push_back(texts[i]);
    return paths;
}

GuiDriver::Node GuiDriver::Describe(const std::string& app, const std::string& path, bool nameOnly) {
    Node node;
    node.path = path;
    if (Bus* b = A11y()) {
        node.name = b->Name(app, path);
        if (nameOnly) return node;
        node.role = b->Role(app, path);
        node.place = b->Extents(app, path);
        return node;
    }
    std::string answer;
    if (Gdbus({"-a", a11yBus_, "-d", app, "-o", path, "-m", "org.freedesktop.DBus.Properties.Get",
               "org.a11y.atspi.Accessible", "Name"},
              &answer)) {
        const auto texts = QuotedTexts(answer);
        if (!texts.empty()) node.name = texts[0];
    }
    if (nameOnly) return node;
    if (Gdbus({"-a", a11yBus_, "-d", app, "-o", path, "-m", "org.a11y.atspi.Accessible.GetRoleName"},
              &answer)) {
        const auto texts = QuotedTexts(answer);
        if (!texts.empty()) node.role = texts[0];
    }
    // The place on the screen (coordinates of kind 0); empty while a popup is closed.
    if (Gdbus({"-a", a11yBus_, "-d", app, "-o", path, "-m", "org.a11y.atspi.Component.GetExtents", "0"},
              &answer)) {
        const auto n = Numbers(answer);
        if (n.size() >= 4) node.place = QRect(int(n[0]), int(n[1]), int(n[2]), int(n[3]));
    }
    return node;
}

bool GuiDriver::ChooseMenu(const std::string& window, const std::vector<std::string>& path) {
    if (path.empty()) return Fail("no menu named");
    std::string app, bar;
    return WalkMenu(window, path, &app, &bar, nullptr);
}

bool GuiDriver::Enabled(const std::string& app, const std::string& path) {
    if (Bus* b = A11y()) {
        const long long word = b->State(app, path);
        return word < 0 || (word & (1ll << 8));
    }
    std::string state;
    if (!Gdbus({"-a", a11yBus_, "-d", app, "-o", path, "-m", "org.a11y.atspi.Accessible.GetState"}, &state))
        return true; // no state told: taken as enabled, the click shows what it does
    const auto words = Numbers(state);
    // State bit 8: enabled.
    return words.empty() || (words[0] & (1ll << 8));
}

bool GuiDriver::WalkMenu(const std::string& window, const std::vector<std::string>& path, std::string* app,
                         std::string* bar, std::string* popupOut) {
    if (a11yBus_.empty()) return Fail("menus need EnableAccessibility before the program starts");
    // The frame and its menu bar, once the program has published them.
    std::string& a = *app;
    std::string& b = *bar;
    b.clear();
    for (int i = 0; i < kWindowPolls && b.empty(); ++i) {
        if (!ProgramRunning()) return Fail("the program ended while looking for its menu bar");
        a = Application();
        const std::string frame = a.empty() ? std::string() : TopLevel(a, window);
        if (!frame.empty())
            for (const std::string& child : Children(a, frame))
                if (Describe(a, child).role == "menu bar") b = child;
        if (b.empty()) Pause();
    }
    if (b.empty()) return Fail("no menu bar of window " + window + " on the accessibility bus");
    // Each text names an item of the menu open at that step (the bar first); every item but the
    // last opens a popup (the last one too when its popup is asked for).
    std::string menu = b;
    for (std::size_t step = 0; step < path.size(); ++step) {
        Node item;
        for (const std::string& child : Children(a, menu)) {
            if (ItemText(Describe(a, child, true).name) == path[step]) {
                item = Describe(a, child);
                break;
            }
        }
        if (item.path.empty()) return Fail("no menu item \"" + path[step] + "\"");
        if (item.place.isEmpty())
            return Fail("the menu item \"" + path[step] + "\" has no place on the screen");
        if (!Enabled(a, item.path)) return Fail("the menu item \"" + path[step] + "\" is disabled");
        // A submenu opens when the pointer rests on its item (a click may close it again).
        const bool submenu = step > 0 && (step + 1 < path.size() || popupOut);
        if (submenu ? !MoveTo(item.place.center().x(), item.place.center().y())
                    : !ClickAt(item.place.center().x(), item.place.center().y()))
            return false;
        if (step + 1 == path.size() && !popupOut) break;
        // The item's popup, once it shows.
        std::string popup;
        for (int i = 0; i < kWindowPolls && popup.empty(); ++i) {
            for (const std::string& child : Children(a, item.path)) {
                const Node n = Describe(a, child);
                if (n.role == "popup menu" && !n.place.isEmpty()) popup = child;
            }
            if (popup.empty()) {
                if (!ProgramRunning()) return Fail("the program ended while a menu opened");
                Pause();
            }
        }
        if (popup.empty()) return Fail("the menu \"" + path[step] + "\" does not open");
        menu = popup;
    }
    if (popupOut) *popupOut = menu;
    return true;
}

std::vector<std::string> GuiDriver::MenuBarTitles(const std::string& window) {
    std::vector<std::string> titles;
    std::string app, bar;
    if (!WalkMenu(window, {}, &app, &bar, nullptr)) return titles;
    for (const std::string& child : Children(app, bar))
        titles.push_back(ItemText(Describe(app, child, true).name));
    return titles;
}

std::vector<GuiDriver::MenuEntry> GuiDriver::OpenMenu(const std::string& window,
                                                      const std::vector<std::string>& path) {
    std::vector<MenuEntry> entries;
    std::string app, bar, popup;
    if (path.empty()) {
        Fail("no menu named");
        return entries;
    }
    if (!WalkMenu(window, path, &app, &bar, &popup)) return entries;
    for (const std::string& child : Children(app, popup)) {
        const Node n = Describe(app, child);
        MenuEntry e;
        e.text = ItemText(n.name);
        e.role = n.role;
        // An item with a popup of its own opens a submenu, whatever role it tells.
        for (const std::string& sub : Children(app, child))
            if (Describe(app, sub).role == "popup menu") {
                e.role = "menu";
                e.subItems = int(Children(app, sub).size());
            }
        e.enabled = Enabled(app, child);
        entries.push_back(e);
    }
    return entries;
}

bool GuiDriver::MenuShows(const std::string& window, const std::string& title) {
    const std::string a = Application();
    const std::string frame = a.empty() ? std::string() : TopLevel(a, window);
    if (frame.empty()) return Fail("no window " + window + " on the accessibility bus");
    for (const std::string& bar : Children(a, frame)) {
        if (Describe(a, bar).role != "menu bar") continue;
        for (const std::string& item : Children(a, bar)) {
            if (ItemText(Describe(a, item, true).name) != title) continue;
            // A menu that does not show has no place on the screen.
            for (const std::string& child : Children(a, item)) {
                const Node n = Describe(a, child);
                if (n.role == "popup menu" && !n.place.isEmpty()) return true;
            }
            return false;
        }
    }
    return Fail("no menu \"" + title + "\" in the menu bar of window " + window);
}

std::string GuiDriver::TopLevel(const std::string& app, const std::string& window) {
    // The program's top-level window of that name (as the X window is named).
    std::string title;
    if (!Run({"xdotool", "getwindowname", window}, &title)) return {};
    title = title.substr(0, title.find('\n'));
    for (const std::string& top : Children(app, kRoot))
        if (Describe(app, top, true).name == title) return top;
    return {};
}

bool GuiDriver::WalkWindow(const std::string& app, const std::string& window,
                           const std::function<bool(const std::string&)>& stop) {
    const std::string top = app.empty() ? std::string() : TopLevel(app, window);
    // Breadth first through the window's widgets (a dialog holds a few dozen).
    std::vector<std::string> queue;
    if (!top.empty()) queue.push_back(top);
    for (std::size_t at = 0; at < queue.size() && at < 2000; ++at) {
        if (at > 0 && stop(queue[at])) return true;
        for (const std::string& child : Children(app, queue[at]))
            queue.push_back(child);
    }
    return false;
}

QRect GuiDriver::WidgetPlace(const std::string& window, const std::string& text, const std::string& role) {
    if (a11yBus_.empty()) {
        Fail("WidgetPlace needs EnableAccessibility before the program starts");
        return {};
    }
    // Each look walks the window's widgets: bounded by the time taken, not the number of looks.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs * kWindowPolls);
    while (std::chrono::steady_clock::now() < end) {
        const std::string app = Application();
        QRect place;
        if (WalkWindow(app, window, [&](const std::string& widget) {
                if (ItemText(Describe(app, widget, true).name) != text) return false;
                const Node n = Describe(app, widget);
                if ((role.empty() || n.role == role) && !n.place.isEmpty()) place = n.place;
                return !place.isEmpty();
            }))
            return place;
        if (!ProgramRunning()) break;
        Pause();
    }
    Fail("no widget \"" + text + "\" in window " + window + " on the accessibility bus");
    return {};
}

GuiDriver::Node GuiDriver::TableCell(const std::string& window, const std::string& rowTitle, int column) {
    Bus* b = A11y();
    if (!b) {
        Fail("table cells need the accessibility bus (EnableAccessibility before the program starts)");
        return {};
    }
    // The cells are asked by row and column of the window's table (the Table interface), never
    // by their texts: cells of one column often show the same text. The table is rebuilt when a
    // cell changes, so each look starts from the window.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs * kWindowPolls);
    std::string seen;
    while (std::chrono::steady_clock::now() < end) {
        const std::string app = Application();
        Node found;
        // The first table of the window only.
        WalkWindow(app, window, [&](const std::string& table) {
            if (b->Role(app, table) != "table") return false;
            const int rows = b->TableRows(app, table);
            seen.clear();
            for (int row = 0; row < rows && row < 1000; ++row) {
                const std::string title = b->RowDescription(app, table, row);
                seen += "\"" + title + "\" ";
                if (title != rowTitle) continue;
                const std::string cell = b->CellAt(app, table, row, column);
                if (cell.empty()) continue;
                Node n = Describe(app, cell);
                if (!n.place.isEmpty()) {
                    found = n;
                    break;
                }
            }
            return true;
        });
        if (!found.place.isEmpty()) return found;
        if (!ProgramRunning()) break;
        Pause();
    }
    Fail("no cell in row \"" + rowTitle + "\", column " + std::to_string(column) + " of a table of window " +
         window + " (rows: " + seen + ")");
    return {};
}

QRect GuiDriver::TableCellPlace(const std::string& window, const std::string& rowTitle, int column) {
    return TableCell(window, rowTitle, column).place;
}

std::string GuiDriver::TableCellText(const std::string& window, const std::string& rowTitle, int column) {
    return TableCell(window, rowTitle, column).name;
}

bool GuiDriver::ClickWidget(const std::string& window, const std::string& text, const std::string& role) {
    const QRect place = WidgetPlace(window, text, role);
    return !place.isNull() && ClickAt(place.center().x(), place.center().y());
}

std::vector<std::string> GuiDriver::WidgetTexts(const std::string& window) {
    std::vector<std::string> texts;
    if (a11yBus_.empty()) {
        Fail("WidgetTexts needs EnableAccessibility before the program starts");
        return texts;
    }
    // A window just shown reaches the bus a little later: waited for, within the bound of a window.
    std::string app, top;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs * kWindowPolls);
    while (true) {
        app = Application();
        top = app.empty() ? std::string() : TopLevel(app, window);
        if (!top.empty() || !ProgramRunning() || std::chrono::steady_clock::now() >= end) break;
        Pause();
    }
    if (top.empty()) {
        Fail("window " + window + " is not on the accessibility bus");
        return texts;
    }
    std::vector<std::string> queue{top};
    for (std::size_t at = 0; at < queue.size() && at < 2000; ++at) {
        if (at > 0) texts.push_back(ItemText(Describe(app, queue[at], true).name));
        for (const std::string& child : Children(app, queue[at]))
            queue.push_back(child);
    }
    return texts;
}

} // namespace qor::smoke
