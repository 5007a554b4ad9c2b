// Joystick, axes and speeds; positions; waits and moves.
#include "stagetab_internal.h"

#include <cmath>
#include <cstring>

#include "qor/com/msgbox.h"
#include "qor/os/clock.h"

namespace stagetab {

// ---- joystick, axes, speed --------------------------------------------------------------------------

void JoystickOff() {
    // With no stage configured nothing is sent and g_joystick stays as it was.
    if (P.present <= 0) return;
    // g_joystick has three states: 0 is on, 1 is off at a caller's request, and -1 is off just for
    // the length of a move, set by JoystickOffForMove. ReadAxis and WaitMove behave differently on
    // each.
    g_joystick = 1;
    if (g_type == 3) {
        Line("0 j");
        SetTimeout(-0.25);
        LineRead();
    } else if (g_type == 2) {
        Line("?joy");
        ShortRead(g_replyLength);
        // A reply starting with '0' means the joystick is off already, so the command and its
        // short time-out are skipped.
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

// Sets the state to 0 first, then sends what the dialect needs. The two step dialects and type 2
// check the reply and repeat a bounded number of times; a negative g_type sends nothing.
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
            // The speed goes out in tenths, cut and not rounded: 2.57 is sent as 25. g_lastUSpeed
            // is shared with WaitMove, so each sends the speed only when the other left a
            // different one.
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
            // A reply that starts with 'E' is the one case that is tried again, after switching
            // the joystick off.
            if (g_reply.empty() || g_reply[0] != 'E') break;
            JoystickOff();
            // JoystickOff has just set the state to 1; without this line a last failed try would
            // leave it marked as off.
            g_joystick = 0;
        }
    }
}

// Modes 0 to 2 select a single axis, 3 selects x and y, 4 all three. The mode indexes sel, so it
// must lie in 0..4. Modes 0 and 1 differ from 4 only on type 3; the other dialects select all axes
// for them.
void SelectAxes(int mode) {
    if (mode == 4 && !P.xyz && P.xyzJoystick == 0) mode = 3;
    // The comparison comes after 4 was turned into 3, so g_axes holds the mode really in force and
    // a repeated request sends nothing.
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

// Types 0 and 1 only note the speed here; WaitMove sends it just before it starts the move. The
// others send it at once, unless both it and g_zSpeed are unchanged. A v of 5 becomes "5000 sv" on
// type 3.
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
    // While the joystick is off, the step dialects are not asked: the position is the target that
    // the last move stored in g_steps. With the joystick on the operator may have moved the stage,
    // so it is read afresh.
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

// Moves go to the origin minus the scaled target, so x and y read back negated and z with its own
// sign. With the origin at 500000 and scale 1, a move to x = 10 ends at 499990 and reads -10. With
// absolute set, the origin counts as 0.
double Reading(int axis, bool absolute) {
    const double pos = ReadAxis(axis);
    if (axis == 2) return ((absolute ? 0 : g_originZ) - pos) / Scale(2);
    return (pos - (absolute ? 0 : (axis == 0 ? g_originX : g_originY))) / Scale(axis);
}

// ---- waits and moves ------------------------------------------------------------------------------

int Moving(bool z) {
    if (g_type == 3) {
        Line("st");
        const int s = LineRead();
        // LineRead gives -1 without a port and -2 without a number; both count as no answer, not
        // as rest.
        if (s < 0) return -1;
        return s & 1;
    }
    Line("?statusaxis");
    if (ShortRead(g_replyLength) < 0) return -1;
    if (z) return g_reply.size() > 2 && g_reply[2] == 'M' ? 1 : 0;
    return (!g_reply.empty() && g_reply[0] == 'M') || (g_reply.size() > 1 && g_reply[1] == 'M') ? 1 : 0;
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
        // The controller confirms the move it starts; without that answer it is not done.
        return ShortRead(g_replyLength) >= 0;
    }
    // A status question without an answer is no sign that the stage stands still: the wait goes
    // on to its time-out (and the question whether to wait longer).
    if (Moving(z) == 0) return true;
    uint64_t start = qor::os::MonotonicMilliseconds();
    for (;;) {
        // A negative time-out counts as 0, so the question comes on the first pass. "Yes" starts a
        // new full period.
        if (qor::os::MonotonicMilliseconds() - start >=
            static_cast<uint64_t>(std::max(0.0, P.timeout) * 1000)) {
            const int a = Message("Timeout of stage moving\nContinue to wait?",
                                  g_type == 3 ? "stage timeout" : "Stage timeout", qor::com::MB_YESNO);
            if (a != qor::com::IDYES) return false;
            start = qor::os::MonotonicMilliseconds();
        }
        // A pause between polls (the caller's messages would be served here).
        qor::os::Sleep(P.chkMsg ? 200 : 20);
        // The wait may end early only for x and y, with the joystick off at the caller's request
        // (1, not the -1 of a move), and with a precision coarser than one step.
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
        if (Moving(z) == 0) return true;
    }
}

// Takes the joystick off for a move when it is on; true when it was (the move puts it back).
bool JoystickOffForMove() {
    const bool wasOn = g_joystick == 0;
    if (wasOn) {
        JoystickOff();
        g_joystick = -1;
    }
    return wasOn;
}

// a and b are controller targets in steps. The joystick is off during the move, and a move that
// waits puts it and the axis selection back, even when the wait failed.
bool ExecuteXY(long long a, long long b) {
    const bool wasOn = JoystickOffForMove();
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
        // ReadAxis answers from g_steps while the joystick is off, so the new targets must be
        // stored there.
        g_steps[0] = static_cast<double>(a);
        g_steps[1] = static_cast<double>(b);
        U(0, a);
        U(1, b);
    }
    // Types 0 and 1 always go on to WaitMove, because it sends their start command. A non-blocking
    // move returns with x and y still selected and the joystick still off.
    if (g_nonBlocking && g_type >= 2) return true;
    const bool ok = WaitMove(false, true, a * s, b * s);
    SelectAxes(4);
    if (wasOn) JoystickOn();
    return ok;
}

bool ExecuteZ(long long c) {
    const bool wasOn = JoystickOffForMove();
    const double s = P.step;
    if (g_type == 3) {
        Line("pos");
        LineRead();
        const auto v = ReplyNumbers();
        Line("%g %g %g m", v.size() > 0 ? v[0] : 0.0, v.size() > 1 ? v[1] : 0.0, c * s);
    } else if (g_type <= 1) {
        // The start command runs every axis to its target, so x and y are given the positions just
        // read.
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

// Origin and offset are rounded to steps separately, then subtracted. With a step of 0.1, an
// origin of 500000 and x = 12.34, R(123.4) is 123 and the target is 5000000 - 123 = 4999877.
bool MoveUserXY(double x, double y) {
    const long long a = R(g_originX / P.step) - R(x * Scale(0) / P.step);
    const long long b = R(g_originY / P.step) - R(y * Scale(1) / P.step);
    return ExecuteXY(a, b);
}

bool MoveUserZ(double z) {
    return ExecuteZ(R(g_originZ / P.step) - R(z * Scale(2) / P.step));
}

} // namespace stagetab
