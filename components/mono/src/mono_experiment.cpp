// The monochromator's experiment commands: moves of the drive, slits, mirrors, turret and
// shutter, the stop, the read-back of wavelength and slit width, and the light path.
#include "qor/com/errorinfo.h"
#include "qor/os/clock.h"
#include "zqmono/mono_work.h"

using qor::com::Check;
using qor::com::CheckPointer;

namespace zqmono {

namespace {
// Fetches one parameter and converts it in place to vt, so the caller may read the union member
// that belongs to vt, such as lVal for VT_I4 or dblVal for VT_R8.
CComVariant Param(IZQExpParamList* params, zqExpOpParamType type, VARTYPE vt) {
    CComVariant v;
    Check(params->GetParameterByType(type, &v));
    Check(VariantChangeType(&v, &v, 0, vt));
    return v;
}

// A position as the mirrors and the shutter take it: the fraction cut off.
long Whole(double v) {
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. The negated form also refuses NaN, for which both comparisons are false. 2.9
    // becomes 2 and -0.9 becomes 0.
    if (!(v > -2147483648.0 && v < 2147483648.0)) throw ComError(E_INVALIDARG);
    return static_cast<long>(v);
}
} // namespace

// Polls IsBusy about every 10 ms until the drive is idle or m_moveWaitMs has passed. A failed
// query ends the wait with an exception instead of counting as idle.
void CMonoWork::WaitWhileBusy(const char* function) {
    const uint64_t deadline = qor::os::DeadlineAfter(m_moveWaitMs);
    while (true) {
        // Preset to busy, so a call that succeeds without writing the flag is not taken for a
        // finished move.
        VARIANT_BOOL busy = VARIANT_TRUE;
        const HRESULT hr = IsBusy(&busy);
        if (FAILED(hr)) throw ComError(hr);
        if (!busy) return;
        // The deadline is looked at after the busy test, so a move found finished in the last poll
        // still counts as done.
        if (qor::os::MonotonicMilliseconds() >= deadline)
            ReportError(E_FAIL, "The monochromator is still busy after the move.", function);
        qor::os::Sleep(10);
    }
}

HRESULT CMonoWork::ActionSet(zqExpCommand command, IZQExpParamList* params) {
    const char* fn = "CMonoWork::ActionSet";
    if (command != zqExpCmdMove && command != zqExpCmdShutter && command != zqExpCmdMonoStop)
        return CZQDevice::ActionSet(command, params); // its failure is the caller's answer
    // The lock is held through the wait below, so a second move, shutter or stop command cannot
    // start between a move and the end of its wait.
    qor::os::CriticalSectionLock lock(m_deviceLock);
    return Guarded(fn, [&] {
        if (command == zqExpCmdMonoStop) {
            Stop();
            return S_OK;
        }
        CheckPointer(params);
        HRESULT result = S_OK;
        if (command == zqExpCmdShutter) {
            const long value = Param(params, zqEOPPosition, VT_I4).lVal;
            // A command for the state already recorded returns at once, without touching the
            // hardware or waiting.
            if (value == m_shutterState) return S_OK;
            result = value > 0 ? ShutterOpen() : ShutterClose();
            WaitWhileBusy(fn);
            return result;
        }
        const double target = Param(params, zqEOPPosition, VT_R8).dblVal;
        const long type = Param(params, zqEOPSubDeviceType, VT_I4).lVal;
        switch (type) {
        case zqSubDevTypeUndefined:
            // An undefined sub-device type means the wavelength drive itself. The comparison is
            // exact, so any difference from the last commanded value starts a move.
            if (target == m_lastCommanded) return S_OK;
            result = MonoMoveAbsPosition(target);
            Log(zqBasicLogging, "%s Wavelength move to %G for [%s]", fn, R8(target),
                CComVariant(CComBSTR(m_uniqueId.c_str())));
            break;
        case zqSubDevTypeSlit: {
            const long slit = Param(params, zqEOPSubDeviceIndex, VT_I4).lVal;
            // The index comes from the caller's parameters and must be checked before it is used
            // in m_slitLast; the mirror case keeps the same order.
            CheckSlit(slit, fn);
            if (target == m_slitLast[slit]) return S_OK;
            result = SlitMovetoPosition(slit, target);
            break;
        }
        case zqSubDevTypeMirror: {
            const long mirror = Param(params, zqEOPSubDeviceIndex, VT_I4).lVal;
            CheckMirror(mirror, fn);
            // The target is cut to a whole position before the comparison, so 1.4 and 1.0 count as
            // the same mirror position.
            const long position = Whole(target);
            if (position == m_mirrorLast[mirror]) return S_OK;
            MovetoMirrorPosition(mirror, position);
            break;
        }
        case zqSubDevTypeTurret: {
            const long index = Whole(target);
            if (index == m_turret) return S_OK;
            MovetoTurretPosition(index);
            break;
        }
        case zqSubDevTypeShutter: {
            const long value = Whole(target);
            if (value == m_shutterState) return S_OK;
            if (value == 0) ShutterClose();
            if (value == 1) ShutterOpen();
            break;
        }
        default:
            // Sub-device types without a case succeed without a move and skip the wait.
            return S_OK;
        }
        // The cases that break out of the switch meet here, so the drive is idle before result
        // goes back to the caller.
        WaitWhileBusy(fn);
        return result;
    });
}

HRESULT CMonoWork::ActionGet(zqExpCommand command, IZQExpParamList* params) {
    const char* fn = "CMonoWork::ActionGet";
    if (command != zqExpCmdRead) {
        CZQDevice::ActionGet(command, params);
        return S_OK;
    }
    // The value read is added to the caller's own parameter list as zqEOPPosition. For types other
    // than the wavelength drive and the slits nothing is added.
    return Guarded(fn, [&] {
        CheckPointer(params);
        const long type = Param(params, zqEOPSubDeviceType, VT_I4).lVal;
        const CComVariant id(CComBSTR(m_uniqueId.c_str()));
        if (type == zqSubDevTypeUndefined) {
            double nm = 0;
            MonoReadPosition(&nm);
            Check(params->AddParameter(zqEOPPosition, R8(nm)));
            Log(zqBasicLogging, "%s Wavelength is %G for [%s]", fn, R8(nm), id);
        } else if (type == zqSubDevTypeSlit) {
            const long slit = Param(params, zqEOPSubDeviceIndex, VT_I4).lVal;
            double width = 0;
            SlitReadPosition(slit, &width);
            Check(params->AddParameter(zqEOPPosition, R8(width)));
            Log(zqBasicLogging, "%s Slit %i is %G for [%s]", fn, I4(slit), R8(width), id);
        }
    });
}

HRESULT CMonoWork::ValidateGet(zqExpCommand command, IZQExpParamList* params) {
    if (command != zqExpCmdUndefined) CZQDevice::ValidateGet(command, params);
    return S_OK;
}

HRESULT CMonoWork::ValidateSet(zqExpCommand command, IZQExpParamList* params) {
    if (command != zqExpCmdMove) {
        CZQDevice::ValidateSet(command, params);
        return S_OK;
    }
    CheckPointer(params);
    const double target = Param(params, zqEOPPosition, VT_R8).dblVal;
    const long type = Param(params, zqEOPSubDeviceType, VT_I4).lVal;
    if (type == zqSubDevTypeMirror) {
        const long mirror = Param(params, zqEOPSubDeviceIndex, VT_I4).lVal;
        // Validation records where each mirror is going to stand, and CheckLightPath later judges
        // these planned positions rather than the actual ones. An index outside 0..kMaxMirrors-1
        // is left unrecorded.
        if (mirror >= 0 && mirror < kMaxMirrors) m_lightPath[mirror] = Whole(target);
    }
    return S_OK;
}

// The out port picks the mirror and the in port is the position planned for it: after a validated
// move of mirror 1 to position 0, inPort 0 with outPort 1 gives VARIANT_TRUE. A port out of range
// is answered with VARIANT_FALSE, not with an error.
HRESULT CMonoWork::CheckLightPath(long inPort, long outPort, VARIANT_BOOL* ok) {
    if (!ok) return E_POINTER;
    *ok = (outPort >= 0 && outPort < kMaxMirrors && m_lightPath[outPort] == inPort) ? VARIANT_TRUE
                                                                                    : VARIANT_FALSE;
    return S_OK;
}

} // namespace zqmono
