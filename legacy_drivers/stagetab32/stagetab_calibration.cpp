// The origin and the calibration.
#include "stagetab_internal.h"

#include <cmath>
#include <cstdio>

#include "qor/com/msgbox.h"
#include "qor/os/clock.h"

namespace stagetab {

// ---- origin, calibration ----------------------------------------------------------------------------

void EnsureInit(int flags) {
    // Initialise records the id before it talks to the stage, so the call from FixOrigin during
    // set-up returns at once instead of recursing. For the same reason a failed set-up isn't
    // repeated for the same id.
    if ((flags & 0xF) != g_tableId) Initialise(flags);
}

void OriginFromStore() {
    g_originX = P.calibrX;
    g_originY = P.calibrY;
}

// Takes the present position as the origin once two successive readings agree within 0.5. Readings
// of 100, 103 and 103.2 first move the origin to 103 and then accept it, as 0.2 is close enough.
// If three repeats don't settle, the user is told and the last reading remains the origin.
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
        // Bit 2 protects an XY origin that must not follow the stage.
        if (P.calibrated & 2) return;
        // The present place becomes user zero, so the next relative move must be compared with 0.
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

// Makes the present place the origin. Types 2 and 3 have their position set to zero, while the
// remaining types get a large preset that keeps the counter away from zero.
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
        // The preset is 500000 expressed in steps: a step of 0.1 gives 5000000. Adding 0.49 before
        // truncating rescues a quotient that lands just under a whole number. The origin below is
        // kept undivided.
        const long long s = static_cast<long long>(std::trunc(500000 / P.step + 0.49));
        for (int i = 0; i < 3; ++i) {
            U(3, s);
            U(4, s);
            if (P.xyz) U(5, s);
        }
        g_originX = g_originY = 500000;
    }
}

// Bits 6-8 of f hold the mode and 0x200 asks for the origin from a known position. A known origin
// can end the call early; otherwise the stage is calibrated by hand or by the controller and the
// place reached becomes zero.
void Calibrate(int f) {
    if ((f & 0x200) && g_type == 2 && !g_originSet) {
        // Undoes the zeroing done at set-up. If 1200 was read then and the stage now reads 300,
        // the controller is told it stands at 1500. Clearing the offsets keeps them from being
        // added a second time.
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
        // An origin from an earlier calibration is still valid, so modes above 2 drive to it
        // instead of running to the limits again. The test sees the mode from before this call, as
        // P.calibr is updated further down.
        if (P.calibr > 2 && (g_type == 2 || g_type == 3)) {
            g_originX = g_originY = 0;
            SetSpeed(g_absSpeed);
            ExecuteXY(0, 0);
            g_lastX = g_lastY = 0;
            return;
        }
    }
    JoystickOff();
    // 0x40 gives mode 1 and 0x140 gives mode 5. A mode given here is remembered for later calls; 0
    // falls back on the remembered one, and then on 1.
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
        // A reading within 1 of the origin on both axes is taken as a stage nobody moved. The user
        // gets one more chance, and the place is then accepted unchecked.
        if (x > -1 && x < 1 && y > -1 && y < 1) {
            JoystickOn();
            Message("You did not move the stage.\nCorrect place if need be", title, qor::com::MB_OK);
        }
    } else {
        SetSpeed(g_calSpeed);
        if (g_type == 3) {
            if (P.xyz) SelectAxes(3);
            // A run to the limits takes longer than an ordinary answer, so the wait is twice the
            // configured time-out until the runs are done.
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
            // The limits are opened to the full travel so that the configured ones can't stop the
            // run; those are relative to a zero that is only set afterwards.
            Line("!lim x -%.1f %.1f", kTravel, kTravel);
            Line("!lim y -%.1f %.1f", kTravel, kTravel);
            Line("!limctr 0 0 0 0");
            // Modes 1 and 2 pair with the commands the other way round from type 3: here 1 is rm
            // and 2 is cal.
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
            // Fine calibration repeats the rm run slowly and averages where it ends, measured from
            // the zero set after the first coarse run.
            if (mode == 1 && P.fineCalibr > 0) {
                Line("!pos 0 0 0");
                if (!(P.fineShift > 0)) SetSpeed(g_fineSpeed);
                const int n = P.fineCalibr;
                double sx = 0, sy = 0;
                for (int i = 0; i < n; ++i) {
                    // With a shift, each repeat first backs off by that many steps at normal
                    // speed; fineShift 100 with step 0.1 sends -10.0. Without one the speed
                    // doesn't change inside the loop, so it was set once before.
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
                    // From four runs on, the first is treated as a warm-up: five runs average four
                    // readings, three runs average all three. The divisor below follows the same
                    // rule.
                    if (n >= 4 && i == 0) continue;
                    sx += ReadAxis(0);
                    sy += ReadAxis(1);
                }
                if (n > 1) {
                    const int d = n >= 4 ? n - 1 : n;
                    const double mx = static_cast<double>(R(sx / d / P.step)) * P.step;
                    const double my = static_cast<double>(R(sy / d / P.step)) * P.step;
                    SetSpeed(g_moveSpeed);
                    // The mean is approached by way of a point displaced by the configured shifts,
                    // as ordinary moves do. A single run has no mean, so the stage stays where it
                    // stopped.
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
            // The sign of a limit tells on which side of the new zero the travel lies: -50000
            // allows -50000 to 0, 50000 allows 0 to 50000. If only one axis has a limit, the other
            // keeps the full travel.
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
            // The speed is sent in tenths, 5 as 50, and only when it differs from the last one
            // sent.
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
    // Manual placement and the types other than 2 end here; type 2 has already set its zero and
    // returned.
    ZeroOrigin();
    JoystickOn();
}

} // namespace stagetab
