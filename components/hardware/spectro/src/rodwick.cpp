/*
 * Drives a stage with an X and a Y axis, and leaves the commands it does not handle to
 * CZQTesselinCtrlr. PreCommandEx works out how far a move has to go, SendCommandEx writes the
 * command fields to m_comm and sends them, and PostCommandEx takes in replies and updates the
 * stored axis positions. Those positions tie the steps together, because a move is requested as an
 * absolute position but sent as a difference. CZQRodwickAltCtrlr adds a homing run to
 * initialization, which feeds stage commands through the same three steps.
 */
#include "zqspectro/rodwick.h"

#include <cmath>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "variant_args.h"
#include "zqhw/controller_interface.h"
#include "zqhw/err_handler.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"

using namespace zqhw;
using namespace zqspectro;
using zqhw::spectro::R8;

namespace {
// LogName receives these as plain ints, so reordering them changes which function name a given
// number selects.
enum RodwickStep {
    kRodwickPre,
    kRodwickSend,
    kRodwickPost,
    kRodwickLocal,
    kRodwickAllDone,
    kRodwickInitStates,
    kRodwickReadWavelength
};
// Axis codes, sent as the field that follows the command letter and device number.
const char* kStageX = "21";
const char* kStageY = "23";

// Only the X commands are listed. Everything else gives false, including commands without an axis,
// for which SendCommandEx computes a motor code but does not send it.
bool IsStageX(long cmd) {
    switch (cmd) {
    case zq_std_stage_set_x_speed:
    case zq_std_stage_read_x_speed:
    case zq_std_stage_move_x_abs_position:
    case zq_std_stage_read_x_position:
    case zq_std_stage_calibrate_x_position:
        return true;
    default:
        return false;
    }
}

// Puts one value into the output list. A caller that wants no output passes null and nothing
// happens; with clear set to false the value is appended to what the list already holds.
void Listed(IZQParameterList* out, long id, const VARIANT& v, bool clear = true) {
    if (!out) return;
    if (clear) out->Clear();
    out->AddParameter(v, static_cast<zqParamId>(id));
}

CComPtr<IZQParameterList> NewList() {
    CComPtr<IZQParameterList> l;
    qor::com::Check(l.CoCreateInstance(CLSID_ZQParameterList));
    return l;
}
} // namespace

// ---- CZQRodwickCtrlr ----

CZQRodwickCtrlr::CZQRodwickCtrlr(const CZQControllerComm* comm) : CZQTesselinCtrlr(comm) {
    // Runs after the CZQTesselinCtrlr constructor, so these settings replace whatever that
    // constructor gave the same members.
    m_name = u"Rodwick";
    m_rules.pauseAfterBusyCheck = true;
    m_rules.pendingBusyAsShort = true;
    m_rules.checkSlitTarget = true;
}

CZQRodwickCtrlr::~CZQRodwickCtrlr() = default;

const char* CZQRodwickCtrlr::LogName(int step) const {
    switch (step) {
    case kRodwickPre:
        return "CZQRodwickCtrlr::PreCommandEx";
    case kRodwickSend:
        return "CZQRodwickCtrlr::SendCommandEx";
    case kRodwickPost:
        return "CZQRodwickCtrlr::PostCommandEx";
    case kRodwickLocal:
        return "CZQRodwickCtrlr::ExecuteCommandExLocal";
    case kRodwickAllDone:
        return "CZQRodwickCtrlr::AreMovesAllDone";
    case kRodwickInitStates:
        return "CZQRodwickCtrlr::InitializeComponentStates";
    default:
        return "CZQRodwickCtrlr::ReadWavelength";
    }
}

double CZQRodwickCtrlr::FirstStepsDown(double delta, double backlash) const {
    return std::trunc(delta - backlash - 0.5);
}

HRESULT CZQRodwickCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    const char* fn = LogName(kRodwickPre);
    switch (cmd) {
    case zq_std_init:
        // Returns without running the CZQTesselinCtrlr preparation for this command.
        return S_OK;
    case zq_std_stage_move_x_abs_position:
    case zq_std_stage_move_y_abs_position: {
        try {
            SelectDevice(in, fn);
            CComVariant v = GetParam(in, zq_pid_stage_position);
            CComVariant d;
            // A position that cannot be converted to a double counts as 0.
            const double pos = SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) ? d.dblVal : 0.0;
            const bool x = cmd == zq_std_stage_move_x_abs_position;
            (x ? m_stageTargetX : m_stageTargetY) = pos;
            // The distance is measured from the stored position, not from a fresh reading. With
            // 20000 stored and 19680 requested it is -320.
            m_stageDelta = pos - (x ? m_stageCurrentX : m_stageCurrentY);
            // For a zero distance the old text stays in place; SendCommandEx tests m_stageDelta
            // first and so does not send it.
            if (m_stageDelta != 0) m_stageMoveText = DoubleText(m_stageDelta);
        } catch (const ComError& e) {
            Rethrow(e, fn);
        }
        return S_OK;
    }
    default:
        return CZQTesselinCtrlr::PreCommandEx(cmd, in);
    }
}

// Builds the command as a row of fields in m_comm and sends it once at the end through SendStep.
// Cases that return early send nothing from here. Stage moves rely on PreCommandEx having just set
// m_stageDelta and m_stageMoveText.
HRESULT CZQRodwickCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    const char* fn = LogName(kRodwickSend);
    int mode = 0;
    try {
        const std::string dev = GetParameterString(in, pid::device_number);
        // A missing device number becomes "0", so a read of the X position goes out as the fields
        // "j0" and "21".
        const std::string devText = dev.empty() ? "0" : dev;
        const char* motor = IsStageX(cmd) ? kStageX : kStageY;
        auto field = [&](long id) { return GetParameterString(in, id); };
        switch (cmd) {
        case zq_std_init: {
            const bool force = GetParamLong(in, pid::force_init) != 0;
            if (IsInitialized() && !force) return S_OK;
            // The reconnect has to come before the time-out and the command, so that both apply to
            // the renewed connection.
            if (force && m_controllerInterface)
                qor::com::Check(m_controllerInterface->ReConnectToController());
            CComVariant t;
            t.vt = VT_I4;
            // Initialization gets a far longer time-out than other commands; PostCommandEx brings
            // it back to 5000.
            t.lVal = 300000;
            m_comm.SetTimeOut(t);
            m_comm << "A";
            mode = 2;
            break;
        }
        case zq_std_stage_set_x_speed:
        case zq_std_stage_set_y_speed:
            // The order is minimum, maximum, ramp time, the same order in which PostCommandEx
            // reads the speed reply.
            m_comm << ("g" + devText).c_str() << motor << field(zq_pid_stage_min_frequency).c_str()
                   << field(zq_pid_stage_max_frequency).c_str() << field(zq_pid_stage_ramp_time).c_str();
            break;
        case zq_std_stage_read_x_speed:
        case zq_std_stage_read_y_speed:
            m_comm << ("h" + devText).c_str() << motor;
            break;
        case zq_std_stage_move_x_abs_position:
        case zq_std_stage_move_y_abs_position:
            // Already at the target, so no command is sent. PostCommandEx still runs and stores
            // the same position again.
            if (m_stageDelta == 0) return S_OK;
            m_comm << ("k" + devText).c_str() << motor << m_stageMoveText.c_str();
            break;
        case zq_std_stage_read_x_position:
        case zq_std_stage_read_y_position:
            m_comm << ("j" + devText).c_str() << motor;
            break;
        case zq_std_stage_calibrate_x_position:
        case zq_std_stage_calibrate_y_position:
            m_comm << ("i" + devText).c_str() << motor << "0";
            break;
        case zq_std_stage_stop:
            m_comm << "L";
            mode = 2;
            break;
        case zq_std_stage_busy_check:
            m_comm << "E";
            mode = 2;
            break;
        default:
            return CZQTesselinCtrlr::SendCommandEx(cmd, in);
        }
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    SendStep(mode, fn);
    return S_OK;
}

// Completes a command after it was sent: reads the reply where one carries values, fills the
// output list and keeps the stored axis positions in step with the stage.
HRESULT CZQRodwickCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    const char* fn = LogName(kRodwickPost);
    try {
        switch (cmd) {
        case zq_std_init: {
            m_comm.SetTimeOut(zqhw::spectro::I4(5000));
            InitializeComponentStates(in); // a failure ends the step before the flag is set
            SetInitialized(1);
            return S_OK;
        }
        case zq_std_stage_read_x_speed:
        case zq_std_stage_read_y_speed: {
            // The reply is read even when the caller passes no output list, so only the copying of
            // its values depends on out.
            qor::com::Check(m_comm.ReadReply());
            if (out) {
                out->Clear();
                const long ids[] = {zq_pid_stage_min_frequency, zq_pid_stage_max_frequency,
                                    zq_pid_stage_ramp_time};
                for (unsigned i = 0; i < 3; ++i)
                    out->AddParameter(R8(m_comm.GetReplyValue(i)), static_cast<zqParamId>(ids[i]));
            }
            return S_OK;
        }
        case zq_std_stage_move_x_abs_position:
            // Records the target without waiting for the motion to end; the busy check reports
            // when the stage has stopped. The next move computes its distance from this value.
            m_stageCurrentX = m_stageTargetX;
            return S_OK;
        case zq_std_stage_move_y_abs_position:
            m_stageCurrentY = m_stageTargetY;
            return S_OK;
        case zq_std_stage_read_x_position:
        case zq_std_stage_read_y_position: {
            qor::com::Check(m_comm.ReadReply());
            const double v = m_comm.GetReplyValue(0);
            Listed(out, zq_pid_stage_position, R8(v));
            (cmd == zq_std_stage_read_x_position ? m_stageCurrentX : m_stageCurrentY) = v;
            return S_OK;
        }
        case zq_std_stage_calibrate_x_position:
            // The present place becomes the origin, so the stored position must be reset too, or
            // the next distance would be measured from the old origin.
            m_stageCurrentX = 0;
            return S_OK;
        case zq_std_stage_calibrate_y_position:
            m_stageCurrentY = 0;
            return S_OK;
        case zq_std_stage_busy_check: {
            const bool busy = BusyAnswer(fn);
            // The state is kept as -1 or 0, and reported under the same parameter id that the wait
            // in InitializeStage reads.
            m_monoBusy = busy ? -1 : 0;
            Listed(out, zq_pid_mono_busy_status, CComVariant(busy));
            return S_OK;
        }
        case zq_std_stage_set_x_speed:
        case zq_std_stage_set_y_speed:
        case zq_std_stage_stop:
            return S_OK;
        default:
            break;
        }
    } catch (const ComError& e) {
        Rethrow(e, fn);
    }
    return CZQTesselinCtrlr::PostCommandEx(cmd, in, out);
}

// Without a controlled monochromator there are no component states to set up, and that counts as
// success.
HRESULT CZQRodwickCtrlr::InitializeComponentStates(IZQParameterList* in) {
    CComPtr<IZQSystemReqd> mono;
    // Assigning to p directly adds no reference, so the smart pointer takes over the returned one
    // and releases it at the end of the function.
    mono.p = GetControlledDevice(zqDevClassMono, zqDevTypeMono, -1);
    if (!mono) return S_OK;
    return CZQTesselinCtrlr::InitializeComponentStates(in);
}

// ---- CZQRodwickAltCtrlr ----

CZQRodwickAltCtrlr::CZQRodwickAltCtrlr(const CZQControllerComm* comm) : CZQRodwickCtrlr(comm) {}

CZQRodwickAltCtrlr::~CZQRodwickAltCtrlr() = default;

HRESULT CZQRodwickAltCtrlr::PreCommandEx(long cmd, IZQParameterList* in) {
    return CZQRodwickCtrlr::PreCommandEx(cmd, in);
}

HRESULT CZQRodwickAltCtrlr::SendCommandEx(long cmd, IZQParameterList* in) {
    return CZQRodwickCtrlr::SendCommandEx(cmd, in);
}

// Only initialization differs from the base class. Other commands go straight through, which lets
// InitializeStage send its stage commands from inside this step without entering it again.
HRESULT CZQRodwickAltCtrlr::PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) {
    if (cmd != zq_std_init) return CZQRodwickCtrlr::PostCommandEx(cmd, in, out);
    const bool force = GetParamLong(in, pid::force_init) != 0;
    // The same test as in SendCommandEx, which in this case sent nothing, so the stage is not
    // homed a second time.
    if (IsInitialized() && !force) return S_OK;
    try {
        if (force && m_controllerInterface) qor::com::Check(m_controllerInterface->ReConnectToController());
        CComVariant t;
        t.vt = VT_I4;
        t.lVal = 5000;
        // Lowered before the homing run, because SendCommandEx left the time-out at 300000 and the
        // stage commands would otherwise run under it.
        m_comm.SetTimeOut(t);
    } catch (const ComError& e) {
        Rethrow(e, LogName(kRodwickPost));
    }
    InitializeStage(GetParamLong(in, pid::device_number));
    SetInitialized(1);
    return CZQRodwickCtrlr::PostCommandEx(cmd, in, out);
}

// Runs one command through its three steps and turns a ComError into a published error and a
// result code. An exception in one step skips the later ones, so a move whose send throws leaves
// the stored position unchanged.
HRESULT CZQRodwickAltCtrlr::ExecuteCommandExLocal(long cmd, IZQParameterList* in, IZQParameterList* out) {
    try {
        PreCommandEx(cmd, in);
        SendCommandEx(cmd, in);
        PostCommandEx(cmd, in, out);
    } catch (const ComError& e) {
        return PublishError(CLSID_ZQControllerInterface, "CZQControllerInterface::ExecuteCommandEx", e);
    }
    return S_OK;
}

// Homes both axes: moves them slowly to 20000, then back to 19680, defines that place as zero and
// finally raises the speed for normal work.
HRESULT CZQRodwickAltCtrlr::InitializeStage(long deviceNumber) {
    try {
        auto in = NewList();
        auto out = NewList();
        auto run = [&](long cmd, std::initializer_list<std::pair<long, double>> values) {
            // Both lists are shared by all the commands here, so the input is emptied first to
            // keep values of the previous command out.
            in->Clear();
            AddI4(in, pid::device_number, deviceNumber);
            for (auto& [id, v] : values)
                AddParam(in, id, R8(v));
            return ExecuteCommandExLocal(cmd, in, out);
        };
        // The stage comes to rest within the busy-poll bound; a busy check that keeps failing
        // ends the wait.
        auto wait = [&]() -> HRESULT {
            // Failures are counted over the whole wait, not in a row. Five are tolerated and the
            // sixth returns its error.
            int failures = 0;
            for (long poll = 0; poll < m_busyPollBound; ++poll) {
                const HRESULT hr = run(zq_std_stage_busy_check, {});
                if (FAILED(hr)) {
                    // The output list is looked at only after a successful check, since after a
                    // failed one it may still hold an earlier answer.
                    if (++failures > 5) return hr;
                } else if (GetParamLong(out, zq_pid_mono_busy_status) == 0) {
                    return S_OK;
                }
                qor::os::Sleep(10);
            }
            // The poll bound ran out while the stage was still busy or not answering.
            return E_FAIL;
        };
        auto speed = [&](double maxFrequency) {
            run(zq_std_stage_set_x_speed, {{zq_pid_stage_min_frequency, 1200},
                                           {zq_pid_stage_max_frequency, maxFrequency},
                                           {zq_pid_stage_ramp_time, 300}});
            run(zq_std_stage_set_y_speed, {{zq_pid_stage_min_frequency, 1200},
                                           {zq_pid_stage_max_frequency, maxFrequency},
                                           {zq_pid_stage_ramp_time, 300}});
        };
        // With minimum and maximum both at 1200, the homing moves have no higher speed to ramp up
        // to.
        speed(1200);
        HRESULT result = S_OK;
        // Each axis comes to rest before the next one starts. After 20000 is reached and stored,
        // the second round sends a distance of -320.
        for (double target : {20000.0, 19680.0}) {
            for (long cmd : {zq_std_stage_move_x_abs_position, zq_std_stage_move_y_abs_position}) {
                HRESULT hr = run(cmd, {{zq_pid_stage_position, target}});
                if (SUCCEEDED(hr)) hr = wait();
                // Keeps the first error, while the remaining moves are still tried.
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
        // The zero of an axis that did not reach its end would be wrong: it stays undefined.
        if (SUCCEEDED(result)) {
            // Also resets the stored positions to 0, so later absolute positions count from this
            // place.
            run(zq_std_stage_calibrate_x_position, {{zq_pid_stage_position, 0}});
            run(zq_std_stage_calibrate_y_position, {{zq_pid_stage_position, 0}});
        } else {
            PublishError(CLSID_ZQControllerInterface, "CZQRodwickAltCtrlr::InitializeStage", result,
                         "The stage did not reach its end: its zero is not defined.");
        }
        // Set after a failed homing run as well, so the slow speed does not stay in force.
        speed(14000);
        return result;
    } catch (const ComError& e) {
        return e.Error();
    }
}
