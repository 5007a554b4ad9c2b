// Stagetab32: the XY(Z) table driver. One stage per process, four controller dialects, settings
// from the parameter store (Tunedex32), serial I/O through Serlink32.
#include "stagetab32.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qor/com/msgbox.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "serlink32.h"
#include "tunedex32.h"

#define STAGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr double kUnset = -1e300;
constexpr double kTravel = 454545;
constexpr const char* kSection = "hardware";

// ---- parameters ---------------------------------------------------------------------------------

struct Params {
    int present = 0;
    double step = 0.1, precision = 0, timeout = 30;
    int shiftX = 1, shiftY = 1, shiftZ = 1, dirX = 1, dirY = 1, dirZ = 1;
    double scaleX = 1, scaleY = 1, scaleZ = 1, limitX = 0, limitY = 0, speedJoystick = 50;
    int xJoystick = -1000, yJoystick = -1000;
    double accel = 1.0;
    int xyz = 0, xyzJoystick = 1, lstep = -1, fastRead = -1;
    char port[96] = "COM1";
    char portParams[96] = "";
    double pitch = 0;
    int step001 = 0, calibr = -1, debug = 0, chkMsg = 0;
    double tableSpeed = kUnset, tableSpeedMax = kUnset, speedAbs = 0, speedZ = kUnset;
    int reset = 0, fineCalibr = 1;
    double fineSpeed = 0, fineShift = 2000;
    int calibrated = 0;
    double calibrX = 0, calibrY = 0;
    int activateZ = 0;
    double accelZ = 1.0;
};

// ---- driver state -------------------------------------------------------------------------------

Params P;
int g_port = -1;
int g_tableId = -1;
bool g_initDone = false;
int g_type = -1;
double g_originX = 0, g_originY = 0, g_originZ = 0;
double g_offX = 0, g_offY = 0;
double g_lastX = 0, g_lastY = 0;
double g_steps[3] = {0, 0, 0};
int g_joystick = 0;
int g_axes = -1;
double g_lastUSpeed = -1, g_uSpeed = 5;
double g_lastSpeed = -1, g_lastZSpeed = -1;
bool g_nonBlocking = false;
bool g_originSet = false;
int g_replyLength = 6;
std::string g_settings; // the port settings in use
std::string g_reply;    // the last reply text
double g_moveSpeed = 5, g_joySpeed = 5, g_calSpeed = 5, g_absSpeed = 5, g_zSpeed = 5, g_fineSpeed = 0.5;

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
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = std::string(prefix) + out + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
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

int Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int Line(const char* fmt, ...) {
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, 81, fmt, ap);
    va_end(ap);
    return Raw(std::string(buf) + "\r");
}

int U(int code, const std::string& arg = "") {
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

// The number that starts at the first digit or minus sign of the reply (0 when none).
double ReplyNumber() {
    for (size_t i = 0; i < g_reply.size(); ++i)
        if ((g_reply[i] >= '0' && g_reply[i] <= '9') || g_reply[i] == '-')
            return std::atof(g_reply.c_str() + i);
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
        if ((g_reply[i] >= '0' && g_reply[i] <= '9') || (g_reply[i] == '-' && i + 1 < g_reply.size()))
            return std::atoi(g_reply.c_str() + i);
    return -2;
}

// The numbers of the last reply.
std::vector<double> ReplyNumbers() {
    std::vector<double> v;
    const char* p = g_reply.c_str();
    while (*p) {
        char* end = nullptr;
        const double d = std::strtod(p, &end);
        if (end != p) {
            v.push_back(d);
            p = end;
        } else {
            ++p;
        }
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

// ---- joystick, axes, speed --------------------------------------------------------------------------

void SelectAxes(int mode);

void JoystickOff() {
    if (P.present <= 0) return;
    g_joystick = 1;
    if (g_type == 3) {
        Line("0 j");
        SetTimeout(-0.25);
        LineRead();
    } else if (g_type == 2) {
        Line("?joy");
        ShortRead(g_replyLength);
        if (!g_reply.empty() && g_reply[0] == '0') {
            SetTimeout(1.0);
            return;
        }
        Line("!joy 0");
        SetTimeout(-0.25);
        ShortRead(g_replyLength);
    } else {
        Raw("j\r");
        SetTimeout(-0.5);
        ShortRead(g_replyLength);
        SetTimeout(P.timeout);
        return;
    }
    SetTimeout(1.0);
}

void SetSpeed(double v);

void JoystickOn() {
    g_joystick = 0;
    if (g_type == 3) {
        Line("1 j");
        SetTimeout(-0.25);
        LineRead();
        SetTimeout(1.0);
    } else if (g_type == 2) {
        SetSpeed(g_joySpeed);
        Line("!autostatus 1");
        for (int i = 0; i < 3; ++i) {
            Line("?joy");
            ShortRead(g_replyLength);
            if (!g_reply.empty() && g_reply[0] == '2') break;
            Line("!joy 2");
            SetTimeout(-0.25);
            ShortRead(g_replyLength);
            SetTimeout(1.0);
        }
    } else if (g_type >= 0) {
        for (int i = 0; i < 5; ++i) {
            if (g_joySpeed != g_lastUSpeed) {
                U(9, static_cast<long long>(std::trunc(g_joySpeed * 10)));
                g_lastUSpeed = g_joySpeed;
            }
            if (P.fastRead > 0) U(12, "0");
            U(7, "j");
            U(80);
            U(70);
            SetTimeout(-0.5);
            ShortRead(g_replyLength);
            SetTimeout(P.timeout);
            if (g_reply.empty() || g_reply[0] != 'E') break;
            JoystickOff();
            g_joystick = 0;
        }
    }
}

void SelectAxes(int mode) {
    if (mode == 4 && !P.xyz && P.xyzJoystick == 0) mode = 3;
    if (mode == g_axes) return;
    g_axes = mode;
    if (g_type == 3) {
        const bool sel[5][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 1, 1}};
        for (int a = 0; a < 3; ++a)
            Line("%d %d setaxis", sel[mode][a] ? 1 : 0, a + 1);
    } else if (g_type == 2) {
        Line(mode == 2 ? "!axis 0 0 1 0" : mode == 3 ? "!axis 1 1 0 0" : "!axis 1 1 1 0");
    } else {
        U(11, mode == 2 ? 4 : mode == 3 ? 3 : 7);
    }
}

void SetSpeed(double v) {
    if (g_type <= 1) {
        g_uSpeed = v;
        return;
    }
    if (v < 0.001) v = 0.001;
    if (v == g_lastSpeed && g_zSpeed == g_lastZSpeed) return;
    g_lastSpeed = v;
    g_lastZSpeed = g_zSpeed;
    if (g_type == 3)
        Line("%g sv", v * 1000);
    else
        Line("!vel %g %g %g", v, v, g_zSpeed);
}

// Position of an axis in µm (controller units × step for the step dialects).
double ReadAxis(int axis) {
    if (g_type == 3) {
        Line("pos");
        LineRead();
        const auto v = ReplyNumbers();
        return axis < static_cast<int>(v.size()) ? v[static_cast<size_t>(axis)] : 0;
    }
    if (g_type == 2) {
        Line("?pos %c", "xyz"[axis]);
        ShortRead(80);
        return ReplyNumber();
    }
    if (g_joystick == 0) {
        if (P.fastRead > 0) {
            // The reply runs to its CR: a position of seven digits does not fit the 6-byte reply
            // length, and a cut reply would leave its rest for the next read.
            Raw(std::string(1, static_cast<char>(67 + axis)));
            ShortRead(80);
            g_steps[axis] = ReplyNumber();
        } else {
            g_steps[axis] = UQuery(67 + axis);
        }
    }
    return g_steps[axis] * P.step;
}

double Scale(int axis) {
    return axis == 0 ? P.scaleX * P.dirX : axis == 1 ? P.scaleY * P.dirY : P.scaleZ * P.dirZ;
}

double Reading(int axis, bool absolute) {
    const double pos = ReadAxis(axis);
    if (axis == 2) return ((absolute ? 0 : g_originZ) - pos) / Scale(2);
    return (pos - (absolute ? 0 : (axis == 0 ? g_originX : g_originY))) / Scale(axis);
}

// ---- waits and moves ------------------------------------------------------------------------------

bool Moving(bool z) {
    if (g_type == 3) {
        Line("st");
        const int s = LineRead();
        return s >= 0 && (s & 1);
    }
    Line("?statusaxis");
    ShortRead(g_replyLength);
    if (z) return g_reply.size() > 2 && g_reply[2] == 'M';
    return (!g_reply.empty() && g_reply[0] == 'M') || (g_reply.size() > 1 && g_reply[1] == 'M');
}

// False when the operator answered "No" to the time-out question.
bool WaitMove(bool z, bool targets, double tx, double ty) {
    if (g_type <= 1) {
        if (g_uSpeed != g_lastUSpeed) {
            U(9, static_cast<long long>(std::trunc(g_uSpeed * 10)));
            g_lastUSpeed = g_uSpeed;
        }
        U(7, "r");
        U(80);
        ShortRead(g_replyLength);
        return true;
    }
    if (!Moving(z)) return true;
    uint64_t start = qor::os::MonotonicMilliseconds();
    for (;;) {
        if (qor::os::MonotonicMilliseconds() - start >=
            static_cast<uint64_t>(std::max(0.0, P.timeout) * 1000)) {
            const int a = Message("Timeout of stage moving\nContinue to wait?",
                                  g_type == 3 ? "stage timeout" : "Stage timeout", qor::com::MB_YESNO);
            if (a != qor::com::IDYES) return false;
            start = qor::os::MonotonicMilliseconds();
        }
        // A pause between polls (the caller's messages would be served here).
        qor::os::Sleep(P.chkMsg ? 200 : 20);
        if (!z && targets && g_joystick == 1 && P.precision > P.step) {
            double x, y;
            if (g_type == 3) {
                Line("pos");
                LineRead();
                const auto v = ReplyNumbers();
                x = v.size() > 0 ? v[0] : 0;
                y = v.size() > 1 ? v[1] : 0;
            } else {
                x = ReadAxis(0);
                y = ReadAxis(1);
            }
            if (std::fabs(x - tx) <= P.precision && std::fabs(y - ty) <= P.precision) return true;
        }
        if (!Moving(z)) return true;
    }
}

bool ExecuteXY(long long a, long long b) {
    const bool wasOn = g_joystick == 0;
    if (wasOn) {
        JoystickOff();
        g_joystick = -1;
    }
    const double s = P.step;
    if (g_type == 3) {
        if (P.xyz) {
            const double z = ReadAxis(2);
            Line("%g %g %g m", a * s, b * s, z);
        } else {
            Line("%g %g m", a * s, b * s);
        }
    } else if (g_type == 2) {
        SelectAxes(3);
        Line("!autostatus 0");
        Line("!moa %.1f %.1f %.1f", a * s, b * s, 0.0);
    } else {
        SelectAxes(3);
        g_steps[0] = static_cast<double>(a);
        g_steps[1] = static_cast<double>(b);
        U(0, a);
        U(1, b);
    }
    if (g_nonBlocking && g_type >= 2) return true;
    const bool ok = WaitMove(false, true, a * s, b * s);
    SelectAxes(4);
    if (wasOn) JoystickOn();
    return ok;
}

bool ExecuteZ(long long c) {
    const bool wasOn = g_joystick == 0;
    if (wasOn) {
        JoystickOff();
        g_joystick = -1;
    }
    const double s = P.step;
    if (g_type == 3) {
        Line("pos");
        LineRead();
        const auto v = ReplyNumbers();
        Line("%g %g %g m", v.size() > 0 ? v[0] : 0.0, v.size() > 1 ? v[1] : 0.0, c * s);
    } else if (g_type <= 1) {
        const double x = UQuery(67), y = UQuery(68);
        U(0, static_cast<long long>(x));
        U(1, static_cast<long long>(y));
        g_steps[2] = static_cast<double>(c);
        U(2, c);
    } else {
        Line("!autostatus 0");
        Line("!moa z %.1f", c * s);
    }
    if (g_nonBlocking && g_type >= 2) return true;
    const bool ok = WaitMove(true, false, 0, 0);
    if (wasOn) JoystickOn();
    return ok;
}

bool MoveUserXY(double x, double y) {
    const long long a = R(g_originX / P.step) - R(x * Scale(0) / P.step);
    const long long b = R(g_originY / P.step) - R(y * Scale(1) / P.step);
    return ExecuteXY(a, b);
}

bool MoveUserZ(double z) {
    return ExecuteZ(R(g_originZ / P.step) - R(z * Scale(2) / P.step));
}

// ---- origin, calibration ----------------------------------------------------------------------------

void FixOrigin(int flags);
void Calibrate(int flags);
void Initialise(int flags);

void EnsureInit(int flags) {
    if ((flags & 0xF) != g_tableId) Initialise(flags);
}

void OriginFromStore() {
    g_originX = P.calibrX;
    g_originY = P.calibrY;
}

void FixOrigin(int flags) {
    EnsureInit(flags);
    if (P.present <= 0 || g_port < 0) return;
    char buf[96];
    if (flags & 0x10) {
        if (!P.xyz) return;
        g_originZ = ReadAxis(2);
        std::snprintf(buf, sizeof buf, "z %g", g_originZ);
        Trace(":", buf);
        for (int i = 1; i <= 3; ++i) {
            const double z = ReadAxis(2);
            std::snprintf(buf, sizeof buf, "z%i %g", i, z);
            Trace(":", buf);
            if (std::fabs(z - g_originZ) < 0.5) return;
            g_originZ = z;
        }
    } else {
        if (P.calibrated & 2) return;
        g_lastX = g_lastY = 0;
        g_originX = ReadAxis(0);
        g_originY = ReadAxis(1);
        std::snprintf(buf, sizeof buf, "xy %g %g", g_originX, g_originY);
        Trace(":", buf);
        for (int i = 1; i <= 3; ++i) {
            const double x = ReadAxis(0), y = ReadAxis(1);
            std::snprintf(buf, sizeof buf, "xy%i %g %g", i, x, y);
            Trace(":", buf);
            if (std::fabs(x - g_originX) < 0.5 && std::fabs(y - g_originY) < 0.5) return;
            g_originX = x;
            g_originY = y;
        }
    }
    Message("Stage is moving. Can't fix origin", "Stage warning", qor::com::MB_OK);
}

void ZeroOrigin() {
    if (g_type == 3) {
        Line(P.xyz ? "0 0 0 pos" : "0 0 pos");
        g_originSet = true;
        g_originX = g_originY = 0;
    } else if (g_type == 2) {
        Line("!pos 0 0 0");
        g_originSet = true;
        OriginFromStore();
    } else {
        const long long s = static_cast<long long>(std::trunc(500000 / P.step + 0.49));
        for (int i = 0; i < 3; ++i) {
            U(3, s);
            U(4, s);
            if (P.xyz) U(5, s);
        }
        g_originX = g_originY = 500000;
    }
}

void Calibrate(int f) {
    if ((f & 0x200) && g_type == 2 && !g_originSet) {
        g_offX += ReadAxis(0);
        g_offY += ReadAxis(1);
        JoystickOff();
        Line("!pos %.1f %.1f 0", g_offX, g_offY);
        g_offX = g_offY = 0;
        g_originSet = true;
        JoystickOn();
    }
    if (g_originSet) {
        if ((P.calibrated & 1) || (f & 0x200)) {
            OriginFromStore();
            return;
        }
        if (P.calibr > 2 && (g_type == 2 || g_type == 3)) {
            g_originX = g_originY = 0;
            SetSpeed(g_absSpeed);
            ExecuteXY(0, 0);
            g_lastX = g_lastY = 0;
            return;
        }
    }
    JoystickOff();
    int mode = (f >> 6) & 7;
    if (mode != 0)
        P.calibr = mode;
    else
        mode = P.calibr;
    if (mode < 1) mode = 1;
    const char* title = "Stage calibration";
    if (mode > 5) {
        JoystickOn();
        Message("Place XY stage by joystick\nto limit right bottom position", title, qor::com::MB_OK);
        JoystickOff();
        const double x = Reading(0, false), y = Reading(1, false);
        if (x > -1 && x < 1 && y > -1 && y < 1) {
            JoystickOn();
            Message("You did not move the stage.\nCorrect place if need be", title, qor::com::MB_OK);
        }
    } else {
        SetSpeed(g_calSpeed);
        if (g_type == 3) {
            if (P.xyz) SelectAxes(3);
            SetTimeout(2 * P.timeout);
            auto run = [](const char* cmd) {
                Line("%s", cmd);
                Line(P.xyz ? "0 0 0 r" : "0 0 r");
                Line("st");
                LineRead();
            };
            switch (mode) {
            case 2:
                run("rm");
                break;
            case 3:
                SelectAxes(1);
                run("cal");
                SelectAxes(0);
                run("rm");
                break;
            case 4:
                SelectAxes(0);
                run("cal");
                SelectAxes(1);
                run("rm");
                break;
            case 5:
                run("cal");
                run("rm");
                break;
            default:
                run("cal");
                break;
            }
            SetTimeout(1.0);
        } else if (g_type == 2) {
            SetTimeout(-0.25);
            SelectAxes(3);
            Line("!lim x -%.1f %.1f", kTravel, kTravel);
            Line("!lim y -%.1f %.1f", kTravel, kTravel);
            Line("!limctr 0 0 0 0");
            switch (mode) {
            case 1:
                Line("!rm");
                break;
            case 2:
                Line("!cal");
                break;
            case 3:
                Line("!cal x");
                Line("!rm y");
                break;
            case 4:
                Line("!cal y");
                Line("!rm x");
                break;
            default:
                Line("!cal");
                Line("!rm");
                break;
            }
            Drain();
            WaitMove(false, false, 0, 0);
            Drain();
            if (mode == 1 && P.fineCalibr > 0) {
                Line("!pos 0 0 0");
                if (!(P.fineShift > 0)) SetSpeed(g_fineSpeed);
                const int n = P.fineCalibr;
                double sx = 0, sy = 0;
                for (int i = 0; i < n; ++i) {
                    if (P.fineShift > 0) {
                        SetSpeed(g_moveSpeed);
                        Line("!moa %.1f %.1f 0", -P.fineShift * P.step, -P.fineShift * P.step);
                        WaitMove(false, false, 0, 0);
                        SetSpeed(g_fineSpeed);
                    }
                    Line("!rm");
                    Drain();
                    WaitMove(false, false, 0, 0);
                    Drain();
                    if (n >= 4 && i == 0) continue;
                    sx += ReadAxis(0);
                    sy += ReadAxis(1);
                }
                if (n > 1) {
                    const int d = n >= 4 ? n - 1 : n;
                    const double mx = static_cast<double>(R(sx / d / P.step)) * P.step;
                    const double my = static_cast<double>(R(sy / d / P.step)) * P.step;
                    SetSpeed(g_moveSpeed);
                    Line("!moa %.1f %.1f 0", P.shiftX * P.scaleX * P.dirX + mx,
                         P.shiftY * P.scaleY * P.dirY + my);
                    WaitMove(false, false, 0, 0);
                    Line("!moa %.1f %.1f 0", mx, my);
                    WaitMove(false, false, 0, 0);
                    Drain();
                }
            }
            SelectAxes(4);
            Line("!pos 0 0 0");
            if (P.limitX != 0 || P.limitY != 0) {
                for (int a = 0; a < 2; ++a) {
                    const double L = a == 0 ? P.limitX : P.limitY;
                    const char c = a == 0 ? 'x' : 'y';
                    if (L < 0)
                        Line("!lim %c %.1f 0", c, L);
                    else if (L > 0)
                        Line("!lim %c 0 %.1f", c, L);
                    else
                        Line("!lim %c -%.1f %.1f", c, kTravel, kTravel);
                }
                Line("!limctr 1 1 0 0");
            }
            Drain();
            SetTimeout(1.0);
            g_originSet = true;
            OriginFromStore();
            JoystickOn();
            return;
        } else {
            SelectAxes(3);
            if (g_uSpeed != g_lastUSpeed) {
                U(9, static_cast<long long>(std::trunc(g_uSpeed * 10)));
                g_lastUSpeed = g_uSpeed;
            }
            U(7, (mode & 1) ? "l" : "c");
            U(80);
            ShortRead(g_replyLength);
        }
        SelectAxes(4);
    }
    ZeroOrigin();
    JoystickOn();
}

// ---- initialisation -------------------------------------------------------------------------------

void Declare() {
    struct D {
        const char* key;
        const char* fmt;
        void* addr;
    };
    const D first[] = {
        {"PresentTable", "%i", &P.present},
        {"StepTable", "%lf", &P.step},
        {"PrecisionTable", "%lf", &P.precision},
        {"TimeoutTable", "%lf", &P.timeout},
        {"ShiftXTable", "%i", &P.shiftX},
        {"ShiftYTable", "%i", &P.shiftY},
        {"ShiftZTable", "%i", &P.shiftZ},
        {"DirXTable", "%i", &P.dirX},
        {"DirYTable", "%i", &P.dirY},
        {"DirZTable", "%i", &P.dirZ},
        {"ScaleXTable", "%lf", &P.scaleX},
        {"ScaleYTable", "%lf", &P.scaleY},
        {"ScaleZTable", "%lf", &P.scaleZ},
        {"LimitXTable", "%lf", &P.limitX},
        {"LimitYTable", "%lf", &P.limitY},
        {"SpeedJoystick", "%lf", &P.speedJoystick},
        {"XJoystick", "%i", &P.xJoystick},
        {"YJoystick", "%i", &P.yJoystick},
        {"AccelTable", "%lf", &P.accel},
        {"XYZTable", "%i", &P.xyz},
        {"XYZJoystick", "%i", &P.xyzJoystick},
        {"LstepPCTable", "%i", &P.lstep},
        {"FastReadTable", "%i", &P.fastRead},
        {"TABLE_PORT", "%s", P.port},
        {"PortTableParams", "%s", P.portParams},
        {"PitchTable", "%lf", &P.pitch},
        {"Step001Table", "%i", &P.step001},
        {"CalibrTable", "%i", &P.calibr},
        {"DebugTable", "%i", &P.debug},
        {"ChkMsgTable", "%i", &P.chkMsg},
        {"TableSpeed", "%lf", &P.tableSpeed},
        {"TableSpeedMax", "%lf", &P.tableSpeedMax},
        {"ResetTable", "%i", &P.reset},
        {"FineCalibrTable", "%i", &P.fineCalibr},
        {"FineCalibrSpeed", "%lf", &P.fineSpeed},
        {"FineCalibrShift", "%lf", &P.fineShift},
        {"CalibratedTable", "%i", &P.calibrated},
        {"CalibrXTable", "%lf", &P.calibrX},
        {"CalibrYTable", "%lf", &P.calibrY},
        {"ActivateZTable", "%i", &P.activateZ},
    };
    for (const D& d : first)
        get_param(d.key, d.fmt, kSection, d.addr, 0);
    get_all_param(kSection, 0);
    P.accelZ = P.accel;
    const D second[] = {{"PortTable", "%s", P.port},
                        {"SpeedTable", "%lf", &P.tableSpeed},
                        {"SpeedCalibrTable", "%lf", &P.tableSpeedMax},
                        {"SpeedAbsTable", "%lf", &P.speedAbs},
                        {"SpeedZTable", "%lf", &P.speedZ},
                        {"AccelZTable", "%lf", &P.accelZ}};
    for (const D& d : second)
        get_param(d.key, d.fmt, kSection, d.addr, 0);
    get_all_param(kSection, 0);
}

bool OpenPort(const std::string& settings, double timeout) {
    if (g_port >= 0) comm_init(P.port, nullptr, 0);
    g_settings = settings;
    g_port = comm_init(P.port, settings.c_str(), static_cast<float>(timeout));
    Trace(P.port, settings);
    return g_port >= 0;
}

bool Identify(int type) {
    g_type = type;
    g_joystick = 0;
    if (type <= 1) {
        JoystickOff();
        U(75);
        if (ShortRead(2) < 0) return false;
        if (!g_reply.empty() && g_reply[0] == '7')
            g_type = 1;
        else if (!g_reply.empty() && g_reply[0] == '3')
            g_type = 0;
        return true;
    }
    if (type == 2) {
        Line("?ipreter");
        if (ShortRead(7) < 0 || g_reply.empty() || g_reply[0] < '0' || g_reply[0] > '9') return false;
        if (g_reply[0] != '1') Line("!ipreter 1");
        return true;
    }
    Line("st");
    return LineRead() >= 0;
}

bool IdentifyAll(int configured) {
    if (Identify(configured)) return true;
    for (int t : {3, 2, 1})
        if (t != configured && Identify(t)) return true;
    const std::string kept = g_settings;
    const std::pair<const char*, std::vector<int>> tries[] = {
        {"57600,n,8,2", {2}}, {"9600,n,8,2", {2, 1}}, {"2400,n,8,2", {1}}, {"115200,n,8,1", {3}},
        {"57600,n,8,1", {3}}, {"19200,n,8,1", {3}},   {"9600,n,8,1", {3}}};
    for (const auto& [settings, types] : tries) {
        if (kept == settings) continue;
        if (!OpenPort(settings, -0.5)) continue;
        for (int t : types)
            if (Identify(t)) return true;
    }
    return false;
}

void Initialise(int f) {
    if (f == 100) {
        Calibrate(1 << 6);
        return;
    }
    if ((f & 0xF) == g_tableId) return;
    g_initDone = false;
    g_tableId = f & 0xF;
    if (f & 0x20) {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&Initialise), &info) && info.dli_fname)
            set_param_directory(qor::os::ParentFolder(info.dli_fname).c_str());
    }
    if (g_port >= 0) comm_init(P.port, nullptr, 0);
    g_port = -1;
    g_type = -1;
    P = Params{};
    g_axes = -1;
    g_lastUSpeed = -1;
    g_uSpeed = 5;
    g_lastSpeed = g_lastZSpeed = -1;
    g_originSet = false;
    g_nonBlocking = false;
    Declare();
    if (P.present < 1) return;
    Trace(":init", "");
    auto scaled = [](double v, double fallback) { return v == kUnset || v < 1 ? fallback : v * 0.1; };
    g_moveSpeed = scaled(P.tableSpeed, 5);
    g_joySpeed = P.speedJoystick < 1 ? 5 : P.speedJoystick * 0.1;
    g_calSpeed = P.tableSpeedMax == kUnset ? g_moveSpeed : P.tableSpeedMax * 0.1;
    g_absSpeed = P.speedAbs < 1 ? g_moveSpeed : P.speedAbs * 0.1;
    g_zSpeed = P.speedZ == kUnset ? g_moveSpeed : P.speedZ * 0.1;
    g_fineSpeed = P.fineSpeed < 1 ? g_calSpeed * 0.1 : P.fineSpeed * 0.1;
    const double timeout = P.timeout;
    P.timeout = -0.5;
    const int stored = P.lstep;
    int type = stored >= 0 && stored <= 3 ? stored : P.present >= 4 ? 3 : P.present == 3 ? 2 : 1;
    std::string settings = P.portParams;
    if (settings.size() < 4)
        settings = type == 0 ? "2400,n,8,2" : "9600,n,8,2";
    else if (settings.size() < 8)
        settings += type == 3 ? ",n,8,1" : ",n,8,2";
    settings = settings.substr(0, 31);
    const std::string kept = settings;
    if (!OpenPort(settings, -0.5)) {
        P.timeout = timeout;
        return;
    }
    Drain();
    if (!IdentifyAll(type)) {
        comm_init(P.port, nullptr, 0);
        g_port = -1;
        Message("XY Stage was not identified\nCheck power, cable connection\nand restart the software",
                "Stage initialization", qor::com::MB_OK);
        Trace("", "identification failed");
        P.timeout = timeout;
        return;
    }
    static const char* names[] = {"reg2(MCL2)", "reg3(LstepPC)", "new(LstepPCI)", "Venus"};
    Trace("=", g_type >= 0 && g_type <= 3 ? names[g_type] : "???");
    if (g_type != stored) {
        P.lstep = g_type;
        put_param("LstepPCTable", 3, "%i", kSection, &P.lstep);
        put_all_param(kSection);
    }
    if (g_settings != kept) {
        std::snprintf(P.portParams, sizeof P.portParams, "%s", g_settings.c_str());
        put_param("PortTableParams", 2, "%s", kSection, P.portParams);
        put_all_param(kSection);
    }
    g_replyLength = g_type == 2 ? 7 : 6;
    if (P.fastRead < 0) P.fastRead = g_type;
    if (P.activateZ && g_type == 2) {
        Line("!configmaxaxis 3");
        Line("!save");
        Line("!reset");
    } else if (P.reset) {
        if (g_type == 3)
            Line("reset");
        else if (g_type == 2)
            Line("!reset");
        else
            UQuery(110);
    }
    if (g_type == 3) {
        if (P.xyz) P.xyz = 1;
        Line("0 mode");
        Line("ge");
        LineRead();
        Line("clear");
        Line("0 setioport");
        Line("ge");
        LineRead();
        Line(P.xyz ? "3 setdim" : "2 setdim");
        Line("ge");
        LineRead();
        Line("getlimit");
        LineRead();
        LineRead();
        if (P.xyz) LineRead();
    }
    JoystickOn();
    if (g_type <= 1) {
        for (int i = 0; i < 3; ++i) {
            UQuery(67);
            if (g_reply.empty() || g_reply[0] != 'E') break;
            JoystickOff();
            JoystickOn();
        }
    }
    P.timeout = timeout;
    JoystickOff();
    SetTimeout(g_type <= 1 ? P.timeout : 1.0);
    if (g_type == 1) {
        U(48, "50");
        U(49, "50");
        if (P.xyz) U(50, "50");
    } else if (g_type == 0) {
        U(10, "5");
    }
    if (P.step <= 0) P.step = 0.1;
    if (g_type == 3) {
        for (int i = 0; i <= (P.xyz ? 3 : 2); ++i)
            Line("1 %d setunit", i);
        Line("ge");
        LineRead();
    } else if (g_type == 2) {
        Line("!dim 1 1 1");
    } else {
        const long long v = static_cast<long long>(std::trunc((P.step001 ? 100 : 10) * P.step + 0.49));
        if (g_type == 1 || P.xyz) {
            U(25, v);
        } else {
            U(15, v);
            P.xyzJoystick = 0;
        }
    }
    SelectAxes(4);
    if (g_type == 3) {
        Line(P.xyz ? "0 0 0 sp" : "0 0 sp");
    } else if (g_type == 2) {
        if (P.calibrated & 1) g_originSet = true;
        if (!g_originSet) {
            JoystickOn();
            g_offX = ReadAxis(0);
            g_offY = ReadAxis(1);
            JoystickOff();
            Line("!pos 0 0 0");
        }
    } else {
        const long long s =
            static_cast<long long>(std::trunc((P.fastRead > 0 ? 70000 : 500000) / P.step + 0.49));
        for (int axis = 0; axis < (P.xyz ? 3 : 2); ++axis) {
            for (int i = 0; i < 3; ++i) {
                U(3 + axis, s);
                JoystickOn();
                if (static_cast<long long>(UQuery(67 + axis)) == s) break;
                JoystickOff();
            }
            JoystickOff();
        }
    }
    if (P.pitch > 0) {
        if (g_type == 3) {
            for (int i = 1; i <= (P.xyz ? 3 : 2); ++i)
                Line("%g %d setpitch", P.pitch * 1000, i);
        } else if (g_type == 2) {
            Line("!pitch %g %g %g", P.pitch, P.pitch, P.pitch);
        } else {
            const long long h = static_cast<long long>(P.pitch * 1000 / P.step);
            U(21, h);
            U(22, h);
            if (P.xyz || g_type == 1) U(23, h);
        }
    }
    if (g_type == 3) {
        if (P.accel >= 0.001) {
            Line("%g sa", P.accel * 10000);
            Line("ge");
            LineRead();
        }
        if (g_joySpeed >= 0.01) {
            Line("%g js", g_joySpeed * 1000);
            Line("ge");
            LineRead();
        }
    } else if (g_type == 2) {
        double a = P.accel * 0.1;
        if (a < 0.01) a = 0.01;
        double z = P.accelZ * 0.1;
        if (z < 0.01) z = a;
        Line("!accel %g %g %g", a, a, z);
        if (P.xJoystick >= -2 && P.xJoystick <= 2) Line("!joydir x %g", static_cast<double>(P.xJoystick));
        if (P.yJoystick >= -2 && P.yJoystick <= 2) Line("!joydir y %g", static_cast<double>(P.yJoystick));
    } else {
        U(8, static_cast<long long>(std::trunc(P.accel)));
    }
    JoystickOn();
    if (g_type == 3) {
        Line("ge");
        LineRead();
    }
    if ((f & 0x20) || P.calibr > 0) {
        Calibrate(f);
    } else {
        FixOrigin(f & 0xF);
        if (P.xyz) FixOrigin((f & 0xF) | 0x10);
    }
    g_initDone = true;
}

// Reads a coordinate (double with 0x400, else float); a null pointer gives 0.
double Coordinate(const void* p, int flags) {
    if (!p) return 0;
    return (flags & 0x400) ? *static_cast<const double*>(p) : *static_cast<const float*>(p);
}

void Store(void* p, int flags, double v) {
    if (!p) return;
    if (flags & 0x400)
        *static_cast<double*>(p) = v;
    else
        *static_cast<float*>(p) = static_cast<float>(v);
}

int SetTable(void* px, void* py, int flags, const float* speed) {
    if (!px && !py) {
        if (g_nonBlocking) {
            if (g_type == 3)
                Line("abort");
            else if (g_type == 2)
                Line("!a");
            else {
                U(7, "a");
                U(80);
                ShortRead(g_replyLength);
            }
            g_nonBlocking = false;
            SelectAxes(4);
            JoystickOn();
        }
        return 0;
    }
    const bool z = (flags & 0x10) != 0;
    const double savedMove = g_moveSpeed, savedZ = g_zSpeed;
    g_nonBlocking = (flags & 0x800) != 0;
    if (g_nonBlocking && speed) (z ? g_zSpeed : g_moveSpeed) = *speed;
    double tx = Coordinate(px, flags), ty = Coordinate(py, flags);
    EnsureInit(flags);
    if (P.present <= 0 || !g_initDone) {
        g_moveSpeed = savedMove;
        g_zSpeed = savedZ;
        return -1;
    }
    bool ok = true;
    const bool absolute = (flags & 0x20) != 0;
    if (!z) {
        if (flags & 0x1C0) {
            Calibrate(flags & 0x3CF);
            g_moveSpeed = savedMove;
            g_zSpeed = savedZ;
            return 0;
        }
        double dx, dy;
        if (absolute) {
            g_originX = g_originY = 0;
            tx = -tx;
            ty = -ty;
            dx = Reading(0, false) - tx;
            dy = Reading(1, false) - ty;
        } else {
            dx = tx - g_lastX;
            dy = ty - g_lastY;
        }
        const double ox = dx < -P.step / 2 ? P.shiftX : 0, oy = dy < -P.step / 2 ? P.shiftY : 0;
        SetSpeed(absolute ? g_absSpeed : g_moveSpeed);
        if ((ox != 0 || oy != 0) && !g_nonBlocking) {
            ok = MoveUserXY(tx - ox, ty - oy);
            SetSpeed(absolute ? g_absSpeed : g_moveSpeed);
        }
        if (ok) ok = MoveUserXY(tx, ty);
        g_lastX = tx;
        g_lastY = ty;
    } else if (P.xyz) {
        if (absolute) g_originZ = 0;
        const double d = tx - Reading(2, false);
        SetSpeed(g_zSpeed);
        if (!g_nonBlocking && ((P.shiftZ > 0 && d < 0) || (P.shiftZ < 0 && d > 0))) {
            ok = MoveUserZ(tx - P.shiftZ);
            SetSpeed(g_zSpeed);
        }
        if (ok) ok = MoveUserZ(tx);
    }
    g_moveSpeed = savedMove;
    g_zSpeed = savedZ;
    return ok ? 0 : -1;
}

int GetPosition(void* px, void* py, int flags) {
    if (!px && !py && g_initDone && g_port >= 0) {
        if (g_type == 3) {
            Line("st");
            const int s = LineRead();
            return s >= 0 ? (s & 1) : 0;
        }
        if (g_type == 2) return Moving((flags & 0x10) != 0) ? 1 : 0;
    }
    Store(px, flags, 0);
    Store(py, flags, 0);
    if (!g_initDone) return -1;
    EnsureInit(flags);
    if (P.present <= 0 || g_port < 0) return -1;
    const bool absolute = (flags & 0x20) != 0;
    if (flags & 0x400) {
        Store(px, flags, Reading(0, absolute));
        Store(py, flags, Reading(1, absolute));
    } else if (flags & 0x10) {
        if (px) *static_cast<float*>(px) = static_cast<float>(Reading(2, absolute));
    } else {
        Store(px, flags, Reading(0, absolute));
        Store(py, flags, Reading(1, absolute));
    }
    return 0;
}

template <class F, class R> R Guard(F&& f, R onError) noexcept {
    try {
        return f();
    } catch (...) {
        return onError;
    }
}

// The port goes back when the library is unloaded.
struct Closer {
    ~Closer() {
        if (g_port >= 0) comm_init(P.port, nullptr, 0);
    }
} g_closer;

} // namespace

STAGE_EXPORT void table_init(int flags) {
    Guard([&] { return Initialise(flags), 0; }, 0);
}

STAGE_EXPORT int get_table(int flags) {
    return Guard(
        [&] {
            EnsureInit(flags);
            return P.present > 0 ? 1 : 0;
        },
        0);
}

STAGE_EXPORT int set_table(void* x, void* y, int flags, const float* speed) {
    return Guard([&] { return SetTable(x, y, flags, speed); }, -1);
}

STAGE_EXPORT int get_position_table(void* x, void* y, int flags) {
    return Guard([&] { return GetPosition(x, y, flags); }, -1);
}

STAGE_EXPORT void table_backup(int flags) {
    Guard([&] { return FixOrigin(flags), 0; }, 0);
}

STAGE_EXPORT int table_return(int flags) {
    return Guard(
        [&] {
            if (P.present <= 0 || (P.calibrated & 2)) return 0;
            float zero[2] = {0, 0};
            return SetTable(&zero[0], &zero[1], flags & ~(0x400 | 0x800), nullptr);
        },
        -1);
}

STAGE_EXPORT double get_parametr_table(int what, int flag, int flags) {
    return Guard(
        [&]() -> double {
            if (what == 10) {
                if (flag == 0)
                    JoystickOn();
                else
                    JoystickOff();
                return 0;
            }
            if (what == 2) {
                EnsureInit(flags);
                return P.present > 0 ? 0.1 : P.step;
            }
            return 0;
        },
        0.0);
}
