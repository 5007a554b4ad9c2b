// CZQCCDBase: the experiment commands (a first subset; the others reach the detector base).
#include "ccd_util.h"

using namespace zqccd::detail;

namespace {
// Runs experiment commands by reading typed values from a parameter list and turning them into
// detector calls and recorded settings. The Action methods drive the device, while the Validate
// methods mostly record values in members and answer queries from them. Both set paths share
// m_exp: the format command clears its area list and stores the expected count, so it has to come
// before the area commands that append to the list. Param converts each value to the requested
// type; with a null list the variant stays empty and converts to 0 or false. Commands not handled
// here go to CZQDetector.
CComVariant Param(IZQExpParamList* p, zqExpOpParamType type, VARTYPE vt) {
    CComVariant v;
    if (p) p->GetParameterByType(type, &v);
    VariantChangeType(&v, &v, 0, vt);
    return v;
}
} // namespace

// Builds an area from the parameters without touching the device or m_exp, so both set paths can
// use it. The full chip flag decides which parameters count: when it is set, origin and size
// parameters are ignored.
CZQCCDArea CZQCCDBase::ExpArea(IZQExpParamList* params) {
    CZQCCDArea a;
    if (Param(params, zqEOPAcqFullChip, VT_BOOL).boolVal) {
        // In full chip mode the area number comes from zqEOPValue, not from zqEOPAcqArea as in the
        // branch below.
        a.area = Param(params, zqEOPValue, VT_I4).lVal;
        long x = 0, y = 0;
        GetChipSize(&x, &y);
        a.xSize = x;
        a.ySize = y;
        // Image format keeps every pixel, while scan format bins the whole height into one row. On
        // a 1024 x 256 chip, scan gives xBin 1 and yBin 256, which ValidateGet later reports as
        // 1024 x 1. Other formats leave the bins as CZQCCDArea initialised them.
        if (m_acqFormat == ZQMCD_ACQ_FORMAT_IMAGE)
            a.xBin = a.yBin = 1;
        else if (m_acqFormat == ZQMCD_ACQ_FORMAT_SCAN)
            a.xBin = 1, a.yBin = y;
        return a;
    }
    a.area = Param(params, zqEOPAcqArea, VT_I4).lVal;
    a.xOrigin = Param(params, zqEOPAcqXStart, VT_I4).lVal;
    a.xSize = Param(params, zqEOPAcqXSize, VT_I4).lVal;
    a.xBin = Param(params, zqEOPAcqXBin, VT_I4).lVal;
    a.yOrigin = Param(params, zqEOPAcqYStart, VT_I4).lVal;
    a.ySize = Param(params, zqEOPAcqYSize, VT_I4).lVal;
    a.yBin = Param(params, zqEOPAcqYBin, VT_I4).lVal;
    return a;
}

// Appends the chip dimensions to the caller's own list, which is how the get commands hand back
// results. A null list gets no answer, though the chip size is still queried.
void CZQCCDBase::AddChipSize(IZQExpParamList* params) {
    long x = 0, y = 0;
    GetChipSize(&x, &y);
    if (!params) return;
    params->AddParameter(zqEOPXSize, CComVariant(static_cast<LONG>(x)));
    params->AddParameter(zqEOPYSize, CComVariant(static_cast<LONG>(y)));
}

// Applies a setting to the device under m_deviceLock. Where a value is also kept in m_exp, the
// device call comes first, so if that call throws, the recorded value stays as it was.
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
    case zqExpCmdFlushCount:
        SetFlushCount(Param(params, zqEOPValue, VT_I4).lVal);
        return S_OK;
    case zqExpCmdShutter:
        // Positions above 0 open the shutter; zero, a negative value or a null list closes it.
        if (Param(params, zqEOPPosition, VT_I4).lVal > 0)
            OpenShutter();
        else
            CloseShutter();
        return S_OK;
    case zqExpCmdEnableDarkSubtract:
        SetDarkSubtract(Param(params, zqEOPValue, VT_BOOL).boolVal);
        return S_OK;
    case zqExpCmdDetectorStop:
        StopAcquisition();
        return S_OK;
    case zqExpCmdCCDNormalization:
        SetAutoNormalize(Param(params, zqEOPValue, VT_BOOL).boolVal);
        return S_OK;
    case zqExpCmdAutoCorrectReset:
        ResetAutoCorrect();
        return S_OK;
    case zqExpCmdAutoCorrect:
        EnableAutoCorrect(Param(params, zqEOPValue, VT_BOOL).boolVal != 0);
        return S_OK;
    // Accepted without any device call, so the command succeeds and does not reach the base class.
    case zqExpCmdFlushMode:
        return S_OK;
    case zqExpCmdDefineAcqFormat: {
        const long format = Param(params, zqEOPValue, VT_I4).lVal;
        const long count = Param(params, zqEOPAcqAreaCount, VT_I4).lVal;
        DefineAcqFormat(format, count);
        // Areas belong to the format they were defined under, so a new format starts with an empty
        // list.
        m_exp.areas.clear();
        m_exp.areaCount = count;
        return S_OK;
    }
    case zqExpCmdCCDArea: {
        CZQCCDArea a = ExpArea(params);
        if (Param(params, zqEOPAcqFullChip, VT_BOOL).boolVal) {
            // A full chip area is sent to the device just for image and scan, the formats for
            // which ExpArea sets the binning. In other formats it is still recorded below.
            if (m_acqFormat == ZQMCD_ACQ_FORMAT_IMAGE || m_acqFormat == ZQMCD_ACQ_FORMAT_SCAN) {
                DefineArea(a.area, 0, 0, a.xSize, a.ySize, a.xBin, a.yBin);
                long size = 0;
                GetDataSize(&size);
            }
        } else {
            DefineArea(a.area, a.xOrigin, a.yOrigin, a.xSize, a.ySize, a.xBin, a.yBin);
            // The data size is requested once the area whose number equals the announced count has
            // been defined. With a count of 3, that happens at area 3, so the last-numbered area
            // should be sent last.
            if (a.area == m_exp.areaCount) {
                long size = 0;
                GetDataSize(&size);
            }
        }
        m_exp.areas.push_back(a);
        return S_OK;
    }
    case zqExpCmdMultiAcqHWCount:
        SetAcquisitionCount(Param(params, zqEOPValue, VT_I4).lVal);
        return S_OK;
    case zqExpCmdSetAxisDisplayType: {
        const long type = Param(params, zqEOPValue, VT_I4).lVal;
        const long index = Param(params, zqEOPIndex, VT_I4).lVal;
        // An index outside the range leaves the display axes unchanged and still returns S_OK.
        if (index >= zqExpAxisX && index <= 2) m_displayAxis[index] = type;
        return S_OK;
    }
    default:
        return CZQDetector::ActionSet(command, params);
    }
}

HRESULT CZQCCDBase::ActionGet(zqExpCommand command, IZQExpParamList* params) {
    switch (command) {
    case zqExpCmdChipXY:
        AddChipSize(params);
        return S_OK;
    case zqExpCmdData:
        // The flag is inverted: a blank acquisition passes VARIANT_FALSE, and a null list passes
        // VARIANT_TRUE.
        DoExpAcquisition(Param(params, zqEOPAcqBlank, VT_BOOL).boolVal ? VARIANT_FALSE : VARIANT_TRUE);
        return S_OK;
    default:
        CZQDetector::ActionGet(command, params);
        return S_OK;
    }
}

// Records the settings an experiment would use, so that ValidateGet can describe the resulting
// signals before anything is acquired.
HRESULT CZQCCDBase::ValidateSet(zqExpCommand command, IZQExpParamList* params) {
    switch (command) {
    case zqExpCmdFlushCount:
        m_flushCount = Param(params, zqEOPValue, VT_I4).lVal;
        return S_OK;
    case zqExpCmdIntegrationTime:
        m_exp.integrationTime = Param(params, zqEOPValue, VT_R8).dblVal;
        return S_OK;
    case zqExpCmdADC:
        m_exp.adc = Param(params, zqEOPValue, VT_I4).lVal;
        return S_OK;
    case zqExpCmdGain:
        m_exp.gain = Param(params, zqEOPValue, VT_I4).lVal;
        return S_OK;
    case zqExpCmdCCDNormalization:
        SetAutoNormalize(Param(params, zqEOPValue, VT_BOOL).boolVal);
        return S_OK;
    case zqExpCmdDefineAcqFormat: {
        m_exp.acqFormat = Param(params, zqEOPValue, VT_I4).lVal;
        const long count = Param(params, zqEOPAcqAreaCount, VT_I4).lVal;
        m_numAreas = count;
        m_exp.areaCount = count;
        m_exp.areas.clear();
        return S_OK;
    }
    case zqExpCmdCCDArea: {
        CZQCCDArea a = ExpArea(params);
        // The copy is stored before sent is cleared, so that reset affects just the area handed to
        // AddArea.
        m_exp.areas.push_back(a);
        a.sent = 0;
        try {
            AddArea(a);
        } catch (const ComError&) {
        }
        return S_OK;
    }
    case zqExpCmdEnableInputHWTrigger:
    case zqExpCmdDisableAllOutputHWTriggers:
        return S_OK;
    default:
        // Together with the two cases above, this accepts the whole enum range from the first
        // trigger command to the last. It relies on the enum order, so a command inserted between
        // them is accepted here too.
        if (command > zqExpCmdEnableInputHWTrigger && command < zqExpCmdDisableAllOutputHWTriggers)
            return S_OK;
        CZQDetector::ValidateSet(command, params);
        return S_OK;
    }
}

HRESULT CZQCCDBase::ValidateGet(zqExpCommand command, IZQExpParamList* params) {
    switch (command) {
    case zqExpCmdSignalCount:
        if (params) params->AddParameter(zqEOPValue, CComVariant(static_cast<LONG>(m_exp.areaCount)));
        return S_OK;
    case zqExpCmdChipXY:
        AddChipSize(params);
        return S_OK;
    case zqExpCmdSignalInfo: {
        const long index = Param(params, zqEOPSignalIndex, VT_I4).lVal;
        // The first area with the requested number wins, so a duplicate added later is not
        // reported.
        for (const CZQCCDArea& a : m_exp.areas) {
            if (a.area != index) continue;
            // Guards the divisions below, since a null or incomplete area definition can leave a
            // bin at 0.
            if (a.xBin == 0 || a.yBin == 0) return E_INVALIDARG;
            // Sizes are counted in binned pixels, and integer division drops an incomplete bin:
            // 1000 pixels with a bin of 3 give 333.
            params->AddParameter(zqEOPXSize, CComVariant(static_cast<LONG>(a.xSize / a.xBin)));
            params->AddParameter(zqEOPYSize, CComVariant(static_cast<LONG>(a.ySize / a.yBin)));
            params->AddParameter(zqEOPZSize, CComVariant(static_cast<LONG>(1)));
            params->AddParameter(zqEOPSignalDataFormat,
                                 CComVariant(static_cast<LONG>(m_autoNormalize ? zqDFDouble : zqDFInt32)));
            return S_OK;
        }
        return E_INVALIDARG; // no experiment area with that number
    }
    case zqExpCmdCCDRangeModeInfo: {
        const double begin = Param(params, zqEOPCCDRangeBegin, VT_R8).dblVal;
        const double end = Param(params, zqEOPCCDRangeEnd, VT_R8).dblVal;
        const long overlap = Param(params, zqEOPCCDRangeModePixelOverlap, VT_I4).lVal;
        long count = 0;
        CComVariant positions;
        CalculateRangeModePositions(begin, end, overlap, &count, &positions);
        // Stored after the calculation, so an exception there keeps the previous overlap.
        m_rangeOverlap = overlap;
        params->AddParameter(zqEOPCCDRangeNumberCovers, CComVariant(static_cast<LONG>(count)));
        params->AddParameter(zqEOPCCDRangeModePostions, positions);
        return S_OK;
    }
    default:
        CZQDetector::ValidateGet(command, params);
        return S_OK;
    }
}
