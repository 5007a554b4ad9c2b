// What the parts of Stagetab32 share: the parameters, the driver's state and the functions of
// each part. The driver is one stage per process; everything here runs on the caller's thread.
#pragma once

#include <string>
#include <vector>

namespace stagetab {

inline constexpr double kUnset = -1e300;
inline constexpr double kTravel = 454545;
inline constexpr const char* kSection = "hardware";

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

// ---- driver state (stagetab32.cpp) ---------------------------------------------------------------

extern Params P;
extern int g_port;
extern int g_tableId;
extern bool g_initDone;
extern int g_type;
extern double g_originX, g_originY, g_originZ;
extern double g_offX, g_offY;
extern double g_lastX, g_lastY;
extern double g_steps[3];
extern int g_joystick;
extern int g_axes;
extern double g_lastUSpeed, g_uSpeed;
extern double g_lastSpeed, g_lastZSpeed;
extern bool g_nonBlocking;
extern bool g_originSet;
extern int g_replyLength;
extern std::string g_settings; // the port settings in use
extern std::string g_reply;    // the last reply text
extern double g_moveSpeed, g_joySpeed, g_calSpeed, g_absSpeed, g_zSpeed, g_fineSpeed;

// ---- stagetab_link.cpp
void Trace(const char* prefix, const std::string& text);
int Message(const char* text, const char* title, unsigned style);
void SetTimeout(double t);
int Raw(const std::string& bytes);
int Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int U(int code, const std::string& arg = "");
int U(int code, long long value);
int ShortRead(int n);
double ReplyNumber();
double UQuery(int code);
int LineRead();
std::vector<double> ReplyNumbers();
void Drain();
long long R(double v);

// ---- stagetab_motion.cpp
void JoystickOff();
void JoystickOn();
void SelectAxes(int mode);
void SetSpeed(double v);
double ReadAxis(int axis);
double Scale(int axis);
double Reading(int axis, bool absolute);
// 1 while the stage reports the axes (z: the z axis) moving, 0 at rest, -1 without an answer.
int Moving(bool z);
bool WaitMove(bool z, bool targets, double tx, double ty);
bool ExecuteXY(long long a, long long b);
bool ExecuteZ(long long c);
bool MoveUserXY(double x, double y);
bool MoveUserZ(double z);

// ---- stagetab_calibration.cpp
void EnsureInit(int flags);
void OriginFromStore();
void FixOrigin(int flags);
void ZeroOrigin();
void Calibrate(int f);

// ---- stagetab_init.cpp
void Declare();
bool OpenPort(const std::string& settings, double timeout);
bool Identify(int type);
bool IdentifyAll(int configured);
void Initialise(int f);

// ---- stagetab32.cpp
double Coordinate(const void* p, int flags);
void Store(void* p, int flags, double v);
int SetTable(void* px, void* py, int flags, const float* speed);
int GetPosition(void* px, void* py, int flags);

} // namespace stagetab
