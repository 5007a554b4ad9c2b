// Initialisation: the parameters from the store, the port, the controller's identification and
// its set-up.
#include "stagetab_internal.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "qor/com/msgbox.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "serlink32.h"
#include "tunedex32.h"

namespace stagetab {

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
    // Must stand between the two reads: the Z acceleration takes the XY value first, and a stored
    // AccelZTable then replaces it.
    P.accelZ = P.accel;
    // Several of these keys fill a variable that already has a key above, such as PortTable and
    // TABLE_PORT for the port name, so a store written with either name works.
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

// Records the settings even when opening fails, so g_settings tells what was tried last and g_port
// whether it worked.
bool OpenPort(const std::string& settings, double timeout) {
    if (g_port >= 0) comm_init(P.port, nullptr, 0);
    g_settings = settings;
    g_port = comm_init(P.port, settings.c_str(), static_cast<float>(timeout));
    Trace(P.port, settings);
    return g_port >= 0;
}

// Tries one dialect on the open port and leaves g_type at the tried value even on failure. Types 0
// and 1 share a question whose answer decides between them: '7' means 1, '3' means 0, and another
// answer keeps the tried type.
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
        // A type 2 controller has to answer with a digit; one other than 1 is switched to 1, the
        // mode the later commands are sent in.
        if (ShortRead(7) < 0 || g_reply.empty() || g_reply[0] < '0' || g_reply[0] > '9') return false;
        if (g_reply[0] != '1') Line("!ipreter 1");
        return true;
    }
    // No particular text is expected here; a line arriving at all counts as type 3.
    Line("st");
    return LineRead() >= 0;
}

// Tries the configured type, then the others on the same settings, then other settings with the
// types listed for them. On success g_type, g_settings and the open port are the result that
// Initialise goes on with. Type 0 needs no entry, since the question for type 1 recognises it too.
bool IdentifyAll(int configured) {
    if (Identify(configured)) return true;
    for (int t : {3, 2, 1})
        if (t != configured && Identify(t)) return true;
    // A copy is needed because OpenPort overwrites g_settings. These settings are skipped below,
    // having already been tried.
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

// Brings a table from the stored parameters to a usable state: open, identify, configure, then set
// the origin. The value 100 is a command for a mode 1 calibration of the current table.
void Initialise(int f) {
    if (f == 100) {
        Calibrate(1 << 6);
        return;
    }
    if ((f & 0xF) == g_tableId) return;
    // Stays false until the last line, so a set-up that gives up half-way leaves SetTable and
    // GetPosition returning -1.
    g_initDone = false;
    g_tableId = f & 0xF;
    if (f & 0x20) {
        // Finds the file this function was loaded from, so that the store is looked for beside the
        // library. It has to come before Declare, which reads the values.
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&Initialise), &info) && info.dli_fname)
            set_param_directory(qor::os::ParentFolder(info.dli_fname).c_str());
    }
    // The old port must be closed before P is reset, because comm_init finds it by the name in
    // P.port.
    if (g_port >= 0) comm_init(P.port, nullptr, 0);
    g_port = -1;
    g_type = -1;
    P = Params{};
    // These remembered values describe the previous controller; at -1 they match no real setting,
    // so the next selection and speed are sent afresh.
    g_axes = -1;
    g_lastUSpeed = -1;
    g_uSpeed = 5;
    g_lastSpeed = g_lastZSpeed = -1;
    g_originSet = false;
    g_nonBlocking = false;
    Declare();
    if (P.present < 1) return;
    Trace(":init", "");
    // Stored speeds are in tenths: 80 becomes 8, while an unset value or one below 1 takes the
    // fallback. The order below matters, since later speeds fall back on g_moveSpeed and the fine
    // speed on a tenth of g_calSpeed.
    auto scaled = [](double v, double fallback) { return v == kUnset || v < 1 ? fallback : v * 0.1; };
    g_moveSpeed = scaled(P.tableSpeed, 5);
    g_joySpeed = P.speedJoystick < 1 ? 5 : P.speedJoystick * 0.1;
    g_calSpeed = P.tableSpeedMax == kUnset ? g_moveSpeed : P.tableSpeedMax * 0.1;
    g_absSpeed = P.speedAbs < 1 ? g_moveSpeed : P.speedAbs * 0.1;
    g_zSpeed = P.speedZ == kUnset ? g_moveSpeed : P.speedZ * 0.1;
    g_fineSpeed = P.fineSpeed < 1 ? g_calSpeed * 0.1 : P.fineSpeed * 0.1;
    const double timeout = P.timeout;
    // Identification works with a half-second limit, so that dialects that don't answer cost
    // little time. The configured value is put back on each way out from here.
    P.timeout = -0.5;
    const int stored = P.lstep;
    // A stored type from 0 to 3 wins. Otherwise PresentTable decides: 4 or more gives type 3, 3
    // gives type 2, and 1 or 2 gives type 1.
    int type = stored >= 0 && stored <= 3 ? stored : P.present >= 4 ? 3 : P.present == 3 ? 2 : 1;
    std::string settings = P.portParams;
    // A bare rate is completed: "9600" becomes "9600,n,8,1" for type 3 and "9600,n,8,2" for the
    // others. Texts of eight characters or more are taken as complete.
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
    // What answered is written back only when it differs, so the next start finds it at the first
    // attempt.
    if (g_type != stored) {
        P.lstep = g_type;
        put_param("LstepPCTable", 3, "%i", kSection, &P.lstep);
        put_all_param(kSection);
    }
    // Compared with the completed text, so adding the missing part to a bare rate doesn't by
    // itself cause a write.
    if (g_settings != kept) {
        std::snprintf(P.portParams, sizeof P.portParams, "%s", g_settings.c_str());
        put_param("PortTableParams", 2, "%s", kSection, P.portParams);
        put_all_param(kSection);
    }
    g_replyLength = g_type == 2 ? 7 : 6;
    // A negative value means automatic: the type number serves as the setting, which leaves it off
    // for type 0 and on for the rest.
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
        // Each "ge" is paired with one LineRead. A reply left unread would be taken as the answer
        // to the next question.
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
        // getlimit answers with one line per axis, hence a third read only with Z.
        LineRead();
        LineRead();
        if (P.xyz) LineRead();
    }
    JoystickOn();
    if (g_type <= 1) {
        // An answer starting with 'E' is met by switching the joystick off and on, three times at
        // most; set-up then goes on regardless.
        for (int i = 0; i < 3; ++i) {
            UQuery(67);
            if (g_reply.empty() || g_reply[0] != 'E') break;
            JoystickOff();
            JoystickOn();
        }
    }
    // Has to be back before the calibration at the end, which derives its waiting time from it.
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
    // The step is a divisor in the presets and the pitch below and in ZeroOrigin, so it must be
    // positive from here on.
    if (P.step <= 0) P.step = 0.1;
    if (g_type == 3) {
        for (int i = 0; i <= (P.xyz ? 3 : 2); ++i)
            Line("1 %d setunit", i);
        Line("ge");
        LineRead();
    } else if (g_type == 2) {
        Line("!dim 1 1 1");
    } else {
        // The step is sent in tenths, or in hundredths with step001. A step of 0.29 gives
        // 28.999... hundredths in binary arithmetic, and adding 0.49 makes that 29.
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
        // Bit 1 says the controller's own position is still valid, so it isn't zeroed. Otherwise
        // the reading is saved first, so Calibrate can restore it.
        if (P.calibrated & 1) g_originSet = true;
        if (!g_originSet) {
            JoystickOn();
            g_offX = ReadAxis(0);
            g_offY = ReadAxis(1);
            JoystickOff();
            Line("!pos 0 0 0");
        }
    } else {
        // The counter preset in steps: a step of 0.1 gives 700000 with fast reading and 5000000
        // without. Each axis gets up to three attempts, ending early when the value read back
        // matches.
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
            // The pitch is converted to steps: pitch 1 with step 0.1 gives 10000. Type 1 gets the
            // third value even without Z.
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
        // The acceleration never goes below 0.01, so a stored 0.05 is sent as 0.01 and not 0.005.
        // A Z value that is too small takes the XY one.
        if (a < 0.01) a = 0.01;
        double z = P.accelZ * 0.1;
        if (z < 0.01) z = a;
        Line("!accel %g %g %g", a, a, z);
        // A value outside -2 to 2 sends nothing and leaves the controller's own direction in
        // force.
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
        // Without a calibration the present position becomes the origin, XY first and then Z. Only
        // the table id is passed on, so that 0x10 alone selects the axis.
        FixOrigin(f & 0xF);
        if (P.xyz) FixOrigin((f & 0xF) | 0x10);
    }
    g_initDone = true;
}

} // namespace stagetab
