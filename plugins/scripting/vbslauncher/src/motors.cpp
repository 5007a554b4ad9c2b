// "Controller.VBSLauncher": up to five motors whose moves are done by user scripts, and the
// dialog 9027 "Script Motors" that names them and chooses their scripts.
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "launcher.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::vbs {

namespace {

constexpr const char* kCaption = "Script Motor Controller";
// OR-ed into the mode of each motor in Init, both before and after the parameters are registered.
constexpr std::uint32_t kModeBit = 0x20000000;
// Stands in currentMotor for "no script motor is busy". As a signed index it is -1, so a range
// check must come before an index is compared with currentMotor.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Thrown by RequestRun when the commander offers no such flag. It carries no data: the catch-all
// handlers of Go, Stop and GetStep show their own message, and only Go turns it into kFail.
struct MissingRequest {};

// The commander's request flag ("StartMotorScript" or "StartMotorStopScript") set to 1.
void RequestRun(const char* flag) {
    // Only a flag is raised here, no script is run. Callers must therefore fill currentAction,
    // currentMotor and dataUpdated first, since the script may read them as soon as the flag is
    // seen.
    IQorObject* c = FindObj("Commander.VBSLauncher");
    auto* p = ParamOf<std::uint32_t>(c, flag, PARAM_UINT32);
    if (!p) throw MissingRequest{};
    *p = 1;
}

} // namespace

// Brings the controller to rest: no current motor, no action, and dataUpdated at 2, the state in
// which GetStep would ask a current motor for its data. An error is shown, but the result is kOk
// all the same.
HResult VBSMotorController::Init() {
    try {
        currentMotor = kNone;
        currentAction.clear();
        dataUpdated = 2;
        motorGoToPosition = 0;
        // The defaults stand before registration, so a parameter that gets no stored value still
        // has a defined one.
        for (int i = 0; i < kMotorSlots; ++i) {
            motorMin[i] = motorMax[i] = motorPosition[i] = 0;
            motorChanged[i] = 0;
            motorMode[i] = kModeBit;
        }
        IHostKernel* k = K();
        const std::uint32_t cfg = PARAM_CONFIG_INI, status = PARAM_STATUS_INI, no = PARAM_NO_INI;
        // The parameters are bound to the members' own storage, so scripts and the dialog work on
        // the same arrays as the methods below. Names, scripts, units and limits carry the
        // configuration flag; positions, states and modes carry the status flag.
        k->RegisterParam(this, "MotorName", motorName, PARAM_STRING | cfg, kMotorSlots);
        k->RegisterParam(this, "MotorScript", motorScript, PARAM_STRING | cfg, kMotorSlots);
        k->RegisterParam(this, "MotorUnit", motorUnit, PARAM_STRING | cfg, kMotorSlots);
        k->RegisterParam(this, "MotorMin", motorMin, PARAM_DOUBLE | cfg, kMotorSlots);
        k->RegisterParam(this, "MotorMax", motorMax, PARAM_DOUBLE | cfg, kMotorSlots);
        k->RegisterParam(this, "MotorPosition", motorPosition, PARAM_DOUBLE | status, kMotorSlots);
        // One target serves all motors, so it belongs to whichever motor currentMotor names.
        k->RegisterParam(this, "MotorGoToPosition", &motorGoToPosition, PARAM_DOUBLE | no | status, 1);
        k->RegisterParam(this, "MotorState", motorState, PARAM_INT32 | status, kMotorSlots);
        k->RegisterParam(this, "MotorChanged", motorChanged, PARAM_UINT32 | no | status, kMotorSlots);
        k->RegisterParam(this, "MotorMode", motorMode, PARAM_UINT32 | status, kMotorSlots);
        k->RegisterParam(this, "CurrentMotor", &currentMotor, PARAM_UINT32 | no, 1);
        // The handshake with the script. Go sets 3, Stop sets 4, and GetStep sets 0 when it asks
        // for data and 2 when it is to ask again. The value 1, "data delivered", is not set by any
        // of these methods and has to come in through this parameter.
        k->RegisterParam(this, "DataUpdated", &dataUpdated, PARAM_UINT32 | no, 1);
        k->RegisterParam(this, "CurrentAction", &currentAction, PARAM_STRING | no, 1);
        // Registration may have replaced the modes with stored values, so the bit is put in once
        // more.
        for (std::uint32_t& m : motorMode)
            m |= kModeBit;
    } catch (...) {
        Box("InitInstance error", kCaption, ui::MB_ICONERROR);
    }
    return kOk;
}

// A motor exists only while it has a script; otherwise the call fails and the outputs stay
// untouched. Each output may be null. The name and unit point into the controller's own strings,
// so they hold only until those strings are changed, for example by OK in the motor dialog.
HResult VBSMotorController::GetInfo(std::int32_t index, const char** name, const char** unit, double* lower,
                                    double* upper, Word, Word) {
    try {
        if (index < 0 || index >= kMotors || motorScript[index].empty()) return kFail;
        if (name) *name = motorName[index].c_str();
        if (unit) *unit = motorUnit[index].c_str();
        if (lower) *lower = motorMin[index];
        if (upper) *upper = motorMax[index];
        return kOk;
    } catch (...) {
        Box("GetInfo error", kCaption, ui::MB_ICONERROR);
        return kFail;
    }
}

// Works in two passes, so that a bad target late in the list cannot leave earlier motors already
// started. With indexes {-1, 2} and targets {NaN, 1.5}, the first entry is skipped before its
// target is looked at, and motor 2, if it has a script, is sent to 1.5.
HResult VBSMotorController::Go(const std::int32_t* indexes, const double* targets, std::int32_t count) {
    // The motors named are those with a script (others are skipped); a call that names none, or
    // gives one of them a target that is no number, is refused before any script is asked.
    auto named = [&](std::int32_t m) { return m >= 0 && m < kMotors && !motorScript[m].empty(); };
    bool any = false;
    for (std::int32_t i = 0; indexes && i < count; ++i) {
        if (!named(indexes[i])) continue;
        if (targets && !std::isfinite(targets[i])) return kFail;
        any = true;
    }
    // Also reached with a null list or a count of zero.
    if (!any) return kFail;
    try {
        for (std::int32_t i = 0; indexes && i < count; ++i) {
            const std::int32_t m = indexes[i];
            if (!named(m)) continue;
            currentAction = "MoveMotor";
            // Without targets the script finds the value that motorGoToPosition already had.
            if (targets) motorGoToPosition = targets[i];
            currentMotor = static_cast<std::uint32_t>(m);
            // State 3 makes GetStep report the motor as busy until the script delivers data or
            // ends.
            dataUpdated = 3;
            RequestRun("StartMotorScript");
            // Set only after the request was raised, so a throw leaves the mark as it was.
            motorChanged[m] = 1;
        }
    } catch (...) {
        // A move whose request could not be raised did not start.
        Box("Go error", kCaption, ui::MB_ICONERROR);
        return kFail;
    }
    return kOk;
}

// Stops the motor in currentMotor and passes over the others in the list, which are not moving. A
// request that cannot be raised is shown to the user, yet the call returns kOk.
HResult VBSMotorController::Stop(const std::int32_t* indexes, std::int32_t count) {
    try {
        for (std::int32_t i = 0; indexes && i < count; ++i) {
            const std::int32_t m = indexes[i];
            // The range test has to come first: while nothing moves, currentMotor is 0xFFFFFFFF,
            // and an index of -1 cast to unsigned would match it and reach motorChanged[-1].
            if (m < 0 || m >= kMotors || static_cast<std::uint32_t>(m) != currentMotor) continue;
            currentAction = "StopMotor";
            dataUpdated = 4;
            RequestRun("StartMotorStopScript");
            motorChanged[m] = 1;
        }
    } catch (...) {
        Box("Stop error", kCaption, ui::MB_ICONERROR);
    }
    return kOk;
}

// The poll that drives the handshake: each call reports what is known and moves dataUpdated on by
// at most one step for the current motor. Status 1 means busy and 0 at rest. The whole list is
// checked first, so a refused call has written no output.
HResult VBSMotorController::GetStep(const std::int32_t* indexes, double* positions, std::uint32_t* statuses,
                                    std::int32_t count, double*, std::uint32_t* modes) {
    try {
        // The motors with a script: a list naming another reads nothing.
        for (std::int32_t i = 0; indexes && i < count; ++i)
            if (indexes[i] < 0 || indexes[i] >= kMotors || motorScript[indexes[i]].empty()) return kFail;
        for (std::int32_t i = 0; indexes && i < count; ++i) {
            const std::int32_t m = indexes[i];
            // Fills entry i of whichever outputs the caller supplied. The position is the last one
            // stored, so during a move it is only as fresh as the script's latest delivery.
            auto report = [&](std::int32_t status) {
                if (statuses) statuses[i] = static_cast<std::uint32_t>(status);
                if (positions) positions[i] = motorPosition[m];
                if (modes) modes[i] = motorMode[m];
            };
            // The current motor may be released in the middle of the list. With the list {0, 1, 2}
            // and motor 1 just finished, motor 0 is reported busy, while motors 1 and 2 are
            // reported at rest.
            if (static_cast<std::uint32_t>(m) != currentMotor) {
                // Any script motor busy makes every script motor report busy.
                report(currentMotor != kNone ? 1 : 0);
                continue;
            }
            // Looked up before dataUpdated is read. A script that delivers its data and ends just
            // after this point still counts as running, so its delivery is not overwritten by the
            // fallback under states 3 and 4.
            const bool ended = !LookupObj("Process.VBSLauncher");
            switch (dataUpdated) {
            // The data was asked for and has not arrived, so the motor counts as busy whatever
            // state was stored before.
            case 0:
                motorState[m] = 1;
                report(motorState[m]);
                break;
            // The script has delivered position and state. A state of 0 ends the move and frees
            // the controller; any other value leads to state 2, so a later poll asks again.
            case 1:
                report(motorState[m]);
                if (motorState[m] == 0) {
                    motorChanged[m] = 0;
                    currentMotor = kNone;
                } else {
                    dataUpdated = 2;
                }
                break;
            case 2:
                // A filled currentAction means the previous request is still being worked on.
                // Asking now would overwrite it, so the poll only reports busy.
                if (currentAction.empty()) {
                    currentAction = "GetMotorInfo";
                    // Set before the request is raised, so that an answer of 1 from the script is
                    // not overwritten with 0 afterwards.
                    dataUpdated = 0;
                    currentMotor = static_cast<std::uint32_t>(m);
                    RequestRun("StartMotorScript");
                }
                motorState[m] = 1;
                report(motorState[m]);
                break;
            case 3:
            case 4:
                motorState[m] = 1;
                report(motorState[m]);
                // The script ended without a report: the state is asked for again.
                if (currentAction.empty() && ended) {
                    // After a stop the motor is released without a further query, and the next
                    // poll reports it at rest. After a move it stays current, and state 2 runs the
                    // script once more for the data.
                    if (dataUpdated == 4) currentMotor = kNone;
                    dataUpdated = 2;
                }
                break;
            default:
                break;
            }
        }
    } catch (...) {
        Box("GetStep error", kCaption, ui::MB_ICONERROR);
    }
    return kOk;
}

// ---- the dialog "Script Motors" ------------------------------------------------------------------
namespace {

// The control ids of one row. The title shows the script's name, and add and remove are the
// buttons that set and clear the script.
struct MotorRow {
    int name, unit, min, max, title, add, remove;
};
// The row number is the motor index. The ids follow no regular step, so they cannot be computed
// from the row.
constexpr MotorRow kRowIds[5] = {{9027, 9057, 9029, 9030, 9042, 9047, 9048},
                                 {9031, 9021, 9032, 9033, 9043, 9049, 9050},
                                 {9028, 9022, 9034, 9035, 9044, 9051, 9052},
                                 {9036, 9023, 9037, 9038, 9045, 9053, 9054},
                                 {9039, 9024, 9040, 9041, 9046, 9055, 9056}};

// The file name without folder and extension: "Stage.vbs" gives "Stage". An empty path gives an
// empty title, which the dialog takes as "no script".
std::string ScriptTitle(const std::string& path) {
    return std::filesystem::path(os::NativePath(path)).stem().string();
}

// Edits the controller's parameters in place through pointers. Names, units and limits wait for
// OK, while a script chosen or removed takes effect immediately.
class MotorDialog : public ui::Dialog {
public:
    MotorDialog() : ui::Dialog(sdk::ThisModule(), kDlgMotors) {}

protected:
    bool OnInitDialog() override {
        IQorObject* ctl = FindObj("Controller.VBSLauncher");
        names_ = ParamOf<std::string>(ctl, "MotorName", PARAM_STRING);
        scripts_ = ParamOf<std::string>(ctl, "MotorScript", PARAM_STRING);
        units_ = ParamOf<std::string>(ctl, "MotorUnit", PARAM_STRING);
        mins_ = ParamOf<double>(ctl, "MotorMin", PARAM_DOUBLE);
        maxs_ = ParamOf<double>(ctl, "MotorMax", PARAM_DOUBLE);
        // The other handlers use these pointers unchecked, so the dialog closes if even one
        // parameter is missing.
        if (!names_ || !scripts_ || !units_ || !mins_ || !maxs_) {
            EndDialog(ui::IDCANCEL);
            return false;
        }
        for (int i = 0; i < 5; ++i) {
            Set(kRowIds[i].name, names_[i]);
            const std::string title = ScriptTitle(scripts_[i]);
            Enable(i, !title.empty());
            Set(kRowIds[i].title, title.empty() ? "Not Set" : title);
            // A row without a script shows its stored name but no unit or limits.
            if (!title.empty()) {
                Set(kRowIds[i].unit, units_[i]);
                Set(kRowIds[i].min, os::Format("%g", mins_[i]));
                Set(kRowIds[i].max, os::Format("%g", maxs_[i]));
            }
        }
        K()->PlaceWindow(LookupObj("Commander.VBSLauncher"), ui::toHandle(window()), 6, "VBSMotorProperty");
        return true;
    }
    bool OnCommand(int id, int code) override {
        for (int i = 0; i < 5; ++i) {
            if (id == kRowIds[i].add) {
                ui::Prompt p;
                p.kind = ui::Prompt::FileOpen;
                p.text = "Script (*.vbs)|*.vbs||";
                // The path is resolved only to test that the file exists; what is stored is the
                // path as it was picked.
                if (ui::PathPrompt(window(), p) == ui::IDOK && !p.path.empty() &&
                    os::FileExists(os::FindPath(p.path))) {
                    // The script is taken at once, whether the dialog ends with OK or Cancel.
                    scripts_[i] = p.path;
                    Set(kRowIds[i].title, ScriptTitle(p.path));
                    // An enabled row also has its limits read and checked in OnOK.
                    Enable(i, true);
                }
                return true;
            }
            if (id == kRowIds[i].remove) {
                // Clearing the script is what takes the motor out of use, since GetInfo, Go and
                // GetStep test for it. Name, unit and limits stay stored.
                scripts_[i].clear();
                Set(kRowIds[i].title, "Not Set");
                Enable(i, false);
                return true;
            }
        }
        if (id == 9059) {
            K()->ShowHelp(0, "VBSScript", 0, 0);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    void OnOK() override {
        // The limits read whole before anything is kept (one message for the first that does not).
        double mins[5], maxs[5];
        ui::DataExchange dx(window(), true);
        const double any = std::numeric_limits<double>::max();
        for (int i = 0; i < 5; ++i) {
            // Starting from the stored limits lets a disabled row, which is not read, keep its
            // values in the copy below.
            mins[i] = mins_[i];
            maxs[i] = maxs_[i];
            const std::string row = " (motor " + std::to_string(i + 1) + ")";
            if (!ui::IsWindowEnabled(GetDlgItem(kRowIds[i].min))) continue; // a row without a motor
            dx.Number(kRowIds[i].min, mins[i], -any, any, "Minimum" + row);
            dx.Number(kRowIds[i].max, maxs[i], -any, any, "Maximum" + row);
        }
        // The dialog stays open, and no name, unit or limit has been changed.
        if (dx.failed()) return;
        for (int i = 0; i < 5; ++i) {
            names_[i] = Get(kRowIds[i].name);
            units_[i] = Get(kRowIds[i].unit);
            mins_[i] = mins[i];
            maxs_[i] = maxs[i];
        }
        K()->PlaceWindow(LookupObj("Commander.VBSLauncher"), ui::toHandle(window()), 1, "VBSMotorProperty");
        EndDialog(ui::IDOK);
    }

private:
    void Set(int id, const std::string& text) {
        if (QWidget* w = GetDlgItem(id)) ui::SetWindowText(w, text);
    }
    std::string Get(int id) {
        QWidget* w = GetDlgItem(id);
        return w ? ui::GetWindowText(w) : std::string();
    }
    // Switches the four edit fields of a row; its add and remove buttons stay usable. OnOK reads
    // this enabled state to tell which rows have a motor.
    void Enable(int row, bool on) {
        for (int id : {kRowIds[row].name, kRowIds[row].unit, kRowIds[row].min, kRowIds[row].max})
            if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
    }
    // Point to the first elements of the controller's arrays and are not owned here. They are null
    // until OnInitDialog has found them.
    std::string *names_ = nullptr, *scripts_ = nullptr, *units_ = nullptr;
    double *mins_ = nullptr, *maxs_ = nullptr;
};

} // namespace

int RunMotorDialog() {
    MotorDialog d;
    return d.DoModal();
}

} // namespace qor::vbs
