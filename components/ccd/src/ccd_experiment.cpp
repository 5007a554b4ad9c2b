// CZQCCDBase: the experiment commands (a first subset; the others reach the detector base).
#include "ccd_util.h"

using namespace zqccd::detail;

namespace {
CComVariant Param(IZQExpParamList* p, zqExpOpParamType type, VARTYPE vt) {
    CComVariant v;
    if (p) p->GetParameterByType(type, &v);
    VariantChangeType(&v, &v, 0, vt);
    return v;
}
} // namespace

HRESULT CZQCCDBase::ActionSet(zqExpCommand command, IZQExpParamList* params) {
    qor::os::CriticalSectionLock guard(m_deviceLock); // released on every path, errors included
    switch (command) {
    case zqExpCmdIntegrationTime: {
        double t = Param(params, zqEOPValue, VT_R8).dblVal;
        SetIntegrationTime(t);
        m_exp.integrationTime = t;
        return S_OK;
    }
    case zqExpCmdADC: {
        long v = Param(params, zqEOPValue, VT_I4).lVal;
        SetADC(v);
        m_exp.adc = v;
        return S_OK;
    }
    case zqExpCmdGain: {
        long v = Param(params, zqEOPValue, VT_I4).lVal;
        SetGain(v);
        m_exp.gain = v;
        return S_OK;
    }
    case zqExpCmdFlushCount: SetFlushCount(Param(params, zqEOPValue, VT_I4).lVal); return S_OK;
    case zqExpCmdShutter:
        if (Param(params, zqEOPPosition, VT_I4).lVal > 0) OpenShutter();
        else CloseShutter();
        return S_OK;
    case zqExpCmdEnableDarkSubtract: SetDarkSubtract(Param(params, zqEOPValue, VT_BOOL).boolVal); return S_OK;
    case zqExpCmdDetectorStop: StopAcquisition(); return S_OK;
    case zqExpCmdCCDNormalization: SetAutoNormalize(Param(params, zqEOPValue, VT_BOOL).boolVal); return S_OK;
    case zqExpCmdAutoCorrectReset: ResetAutoCorrect(); return S_OK;
    case zqExpCmdAutoCorrect: EnableAutoCorrect(Param(params, zqEOPValue, VT_BOOL).boolVal != 0); return S_OK;
    case zqExpCmdFlushMode: return S_OK;
    default: CZQDetector::ActionSet(command, params); return S_OK;
    }
}

HRESULT CZQCCDBase::ActionGet(zqExpCommand command, IZQExpParamList* params) {
    switch (command) {
    case zqExpCmdData: DoExpAcquisition(Param(params, zqEOPAcqBlank, VT_BOOL).boolVal ? VARIANT_FALSE : VARIANT_TRUE); return S_OK;
    default: CZQDetector::ActionGet(command, params); return S_OK;
    }
}

HRESULT CZQCCDBase::ValidateSet(zqExpCommand command, IZQExpParamList* params) {
    switch (command) {
    case zqExpCmdFlushCount: m_flushCount = Param(params, zqEOPValue, VT_I4).lVal; return S_OK;
    case zqExpCmdIntegrationTime: m_exp.integrationTime = Param(params, zqEOPValue, VT_R8).dblVal; return S_OK;
    case zqExpCmdADC: m_exp.adc = Param(params, zqEOPValue, VT_I4).lVal; return S_OK;
    case zqExpCmdGain: m_exp.gain = Param(params, zqEOPValue, VT_I4).lVal; return S_OK;
    case zqExpCmdCCDNormalization: SetAutoNormalize(Param(params, zqEOPValue, VT_BOOL).boolVal); return S_OK;
    default: CZQDetector::ValidateSet(command, params); return S_OK;
    }
}

HRESULT CZQCCDBase::ValidateGet(zqExpCommand command, IZQExpParamList* params) {
    switch (command) {
    case zqExpCmdSignalCount:
        if (params) params->AddParameter(zqEOPValue, CComVariant(static_cast<LONG>(m_exp.areaCount)));
        return S_OK;
    default: CZQDetector::ValidateGet(command, params); return S_OK;
    }
}
