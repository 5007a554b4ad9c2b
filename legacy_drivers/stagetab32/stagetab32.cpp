// Stagetab32: the XY(Z) table driver. One stage per process, four controller dialects, settings
// from the parameter store (Tunedex32), serial I/O through Serlink32. This file holds the driver's
// state, the table operations and the exported functions; the parts (stagetab_internal.h):
//   stagetab_link.cpp         trace, messages, serial primitives
//   stagetab_motion.cpp       joystick, axes, speeds, positions, waits and moves
//   stagetab_calibration.cpp  origin and calibration
//   stagetab_init.cpp         parameters, port, identification, set-up
#include "stagetab32.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "serlink32.h"
#include "stagetab_internal.h"

#define STAGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace stagetab {

// ---- driver state -------------------------------------------------------------------------------

Params P;
int g_port = -1;
// The low four flag bits of the last initialisation; -1 matches no table, so the first EnsureInit
// sets the stage up.
int g_tableId = -1;
bool g_initDone = false;
int g_type = -1;
double g_originX = 0, g_originY = 0, g_originZ = 0;
// The position a type 2 controller reported before set-up zeroed it; Calibrate adds it back when
// asked for the origin with 0x200.
double g_offX = 0, g_offY = 0;
// The last requested XY target, from which SetTable works out the direction of the next relative
// move.
double g_lastX = 0, g_lastY = 0;
double g_steps[3] = {0, 0, 0};
int g_joystick = 0;
int g_axes = -1;
double g_lastUSpeed = -1, g_uSpeed = 5;
double g_lastSpeed = -1, g_lastZSpeed = -1;
// Stays set after a non-blocking move has been started, so that a later call with two null
// pointers knows there is something to stop.
bool g_nonBlocking = false;
bool g_originSet = false;
int g_replyLength = 6;
std::string g_settings; // the port settings in use
std::string g_reply;    // the last reply text
double g_moveSpeed = 5, g_joySpeed = 5, g_calSpeed = 5, g_absSpeed = 5, g_zSpeed = 5, g_fineSpeed = 0.5;

// Reads a coordinate (double with 0x400, else float); a null pointer gives 0.
double Coordinate(const void* p, int flags) {
    if (!p) return 0;
    return (flags & 0x400) ? *static_cast<const double*>(p) : *static_cast<const float*>(p);
}

// The 0x400 flag must match the caller's buffer, since it decides whether eight or four bytes are
// written.
void Store(void* p, int flags, double v) {
    if (!p) return;
    if (flags & 0x400)
        *static_cast<double*>(p) = v;
    else
        *static_cast<float*>(p) = static_cast<float>(v);
}

// Two null coordinates mean stop; otherwise this is a calibration, an XY move, or a Z move whose
// target comes in px. A speed passed in replaces the configured one only for this call, which is
// why the later returns put both saved speeds back.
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
            // The stop path restores what a finished blocking move would leave to the user: the
            // normal axis selection and a working joystick.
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
            // The mask keeps the table id, the mode bits 0x1C0 and 0x200, and drops the Z,
            // absolute, double and non-blocking flags. The coordinates play no part here.
            Calibrate(flags & 0x3CF);
            g_moveSpeed = savedMove;
            g_zSpeed = savedZ;
            return 0;
        }
        double dx, dy;
        if (absolute) {
            // The origin stays zero after this call, until a calibration or FixOrigin sets it
            // again.
            g_originX = g_originY = 0;
            tx = -tx;
            ty = -ty;
            dx = Reading(0, false) - tx;
            dy = Reading(1, false) - ty;
        } else {
            dx = tx - g_lastX;
            dy = ty - g_lastY;
        }
        // A move downwards by more than half a step first goes past the target, so that the last
        // stretch runs upwards. With shiftX 20, going from 500 to 400 stops at 380 and then climbs
        // to 400; going from 500 to 600 is direct. A non-blocking move skips the detour, as its
        // second leg would have to wait for the first.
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
        // The sign of shiftZ picks the direction that needs the detour. With shiftZ -5, going from
        // 10 to 30 runs to 35 and comes back to 30, while a downward move is direct.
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
        // A status question without an answer reads as no stage (-1), not as one at rest.
        if (g_type == 2 || g_type == 3) return Moving((flags & 0x10) != 0);
    }
    // The outputs are zeroed before anything can fail, so a caller that ignores -1 still reads
    // defined values.
    Store(px, flags, 0);
    Store(py, flags, 0);
    // Tested before EnsureInit, so that asking for a position does not by itself start the first
    // initialisation.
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

} // namespace stagetab

namespace {

using namespace stagetab;

// Callers are C code, so an exception has to end here as the given error value. The lambdas around
// void functions use a comma expression to have a value to return.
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
        // Null settings make comm_init close the port, which it finds by name, so P.port must
        // still hold the name used for opening.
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
            // With bit 2 of calibrated set, table_backup leaves the XY origin alone, so there is
            // no saved place to go back to and the call succeeds without moving.
            if (P.present <= 0 || (P.calibrated & 2)) return 0;
            float zero[2] = {0, 0};
            // The zeros are floats, so 0x400 must go; without 0x800 the call waits for the move.
            // With 0x10 the first zero is the Z target.
            return SetTable(&zero[0], &zero[1], flags & ~(0x400 | 0x800), nullptr);
        },
        -1);
}

STAGE_EXPORT double get_parametr_table(int what, int flag, int flags) {
    return Guard(
        [&]() -> double {
            // This is a command and not a query: flag 0 turns the joystick on, another value turns
            // it off, without initialising the table.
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
