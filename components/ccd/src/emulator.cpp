/*
 * Emulates a CCD detector in software: settings live in members, and acquisitions produce
 * generated data for a chip of 1024 by 256 pixels. DoAcquisition leads to AcquireOnce, which has
 * GetResult build one data object per usable area and then sends the result to the event window in
 * an update message. A request arriving during that delivery is counted in m_pending and posted to
 * a message target of the emulator, whose handler runs it. DefineAcqFormat clears the areas, so it
 * has to come before the DefineArea calls.
 */
#include "zqccd/emulator.h"

#include <cmath>
#include <cstdio>

#include "ccd_util.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"

using namespace zqccd::detail;

namespace {
constexpr uint32_t kMsgDeferredAcquisition = qor::os::WM_USER + 1100;
}

CZQCCDEmulator::CZQCCDEmulator(qor::os::HWND eventWindow) : CZQCCDBase(eventWindow) {
    SetEmulating(1);
    m_acqFormat = ZQMCD_ACQ_FORMAT_SCAN;
    m_numAreas = 1;
    m_chipX = 1024;
    m_chipY = 256;
    m_spacingH = 10;
    m_spacingV = 10;
    m_deferred = qor::os::MessageTarget(
        [this](qor::os::MSG& msg) -> qor::os::LRESULT {
            // Each posted message uses up one pending request; a message without one is ignored.
            if (msg.message == kMsgDeferredAcquisition && m_pending > 0) {
                --m_pending;
                // Exceptions end here, so a failed deferred run does not throw out of the message
                // handler.
                try {
                    AcquireOnce();
                } catch (...) {
                }
            }
            return 0;
        },
        "CCD Emulation");
}

CZQCCDEmulator::~CZQCCDEmulator() {
    m_eventInfo.Release();
}

HRESULT CZQCCDEmulator::GetPassThruTerminatingSendCharacter(BSTR* value) {
    if (!value) return E_POINTER;
    *value = SysAllocString(u"\r\n");
    return S_OK;
}

HRESULT CZQCCDEmulator::ReadString(long*, std::u16string* text) {
    if (text) *text = u"Emulation Response";
    return S_OK;
}

HRESULT CZQCCDEmulator::GetFirmwareVersion(BSTR* version) {
    if (!version) return E_POINTER;
    *version = SysAllocString(u"ZQ Emulating CCD - V 1.0");
    return S_OK;
}

// Both arguments are ignored, since there is no hardware to open. The initialised flag is set
// before the message goes out, so a handler that queries the state already finds it set.
HRESULT CZQCCDEmulator::Initialize(VARIANT, VARIANT) {
    CComPtr<IZQEventInfo> info = CreateByProgId<IZQEventInfo>(u"ZQCommonObjects.ZQEventInfo");
    info->put_Description(CComBSTR(u"CCD Initialized(Emulation)"));
    SetInitializeComplete(1);
    if (qor::os::IsMessageTarget(m_eventWindow))
        qor::os::SendMessage(m_eventWindow, zqdev::kMsgInitialized, 0,
                             reinterpret_cast<qor::os::LPARAM>(info.Detach()));
    return S_OK;
}

// Data requests run an acquisition within the call, unless one is already active. Other commands
// go straight to CZQDetector, past CZQCCDBase. The result is S_OK in each case, even if the
// acquisition fails.
HRESULT CZQCCDEmulator::ActionGet(zqExpCommand command, IZQExpParamList* params) {
    switch (command) {
    case zqExpCmdData:
        DoAcquisition(VARIANT_TRUE);
        break;
    case zqExpCmdChipXY:
        if (params) {
            params->AddParameter(zqEOPXSize, CComVariant(static_cast<LONG>(1024)));
            params->AddParameter(zqEOPYSize, CComVariant(static_cast<LONG>(256)));
        }
        break;
    default:
        CZQDetector::ActionGet(command, params);
        break;
    }
    return S_OK;
}

HRESULT CZQCCDEmulator::ActionSet(zqExpCommand command, IZQExpParamList* params) {
    CZQCCDBase::ActionSet(command, params);
    return S_OK;
}

// Counts the points of all usable areas after binning. An area of 1024 by 256 with binning 2 by
// 256 gives 512 * 1 = 512 points. The division drops incomplete bins, so a width of 1023 with
// binning 2 gives 511.
HRESULT CZQCCDEmulator::GetDataSize(long* size) {
    if (!size) return E_POINTER;
    long total = 0;
    ForEachArea([&](long, const CZQCCDArea& a) { total += (a.xSize / a.xBin) * (a.ySize / a.yBin); });
    *size = total;
    return S_OK;
}

// The defined areas 1 to m_numAreas in order; numbers without a definition or with a binning below
// 1 are skipped.
void CZQCCDEmulator::ForEachArea(const std::function<void(long, const CZQCCDArea&)>& fn) const {
    for (long n = 1; n <= m_numAreas; ++n) {
        auto it = m_areas.find(n);
        if (it == m_areas.end()) continue;
        const CZQCCDArea& a = it->second;
        if (a.xBin > 0 && a.yBin > 0) fn(n, a);
    }
}

// Fills one flat array with the ramp 0 to n - 1, sized for all areas together. These values are
// independent of the data objects that GetResult builds.
HRESULT CZQCCDEmulator::GetData(VARIANT* data) {
    if (!data) return E_POINTER;
    long n = 0;
    GetDataSize(&n);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(n));
    if (!sa) return E_OUTOFMEMORY;
    int32_t* d = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
    for (long i = 0; i < n; ++i)
        d[i] = static_cast<int32_t>(i);
    SafeArrayUnaccessData(sa);
    VariantClear(data);
    data->vt = VT_ARRAY | VT_I4;
    data->parray = sa;
    return S_OK;
}

HRESULT CZQCCDEmulator::SetIntegrationTime(double time) {
    // The time is the caller's: only a whole number a long long holds is written as one.
    const double whole = std::trunc(time);
    char text[32];
    // NaN fails this comparison as well and takes the "%g" branch, so the cast is not reached with
    // a value that long long cannot hold.
    if (std::fabs(whole) < 9.0e18)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(whole));
    else
        std::snprintf(text, sizeof text, "%g", time);
    SendStatus(u"Setting integration time to " + Utf16(text));
    m_integrationTime = time;
    return S_OK;
}

HRESULT CZQCCDEmulator::ReadTemperature(double* t) {
    if (!t) return E_POINTER;
    // The emulated cooler holds the set point (Kelvin) at once; before one is given the chip is
    // at room temperature, never at absolute zero.
    *t = m_setPoint > 0 ? m_setPoint : m_currentTemperature;
    return S_OK;
}

// Shares m_acqCount with SetAcquisitionCount, so setting either one changes what both getters
// return.
HRESULT CZQCCDEmulator::SetNumberOfAccumulations(long count) {
    m_acqCount = count;
    return S_OK;
}
HRESULT CZQCCDEmulator::GetNumberOfAccumulations(long* count) {
    return PutOut(count, m_acqCount);
}
HRESULT CZQCCDEmulator::SetTimeInterval(double interval) {
    m_timeInterval = interval;
    return S_OK;
}
HRESULT CZQCCDEmulator::GetTimeInterval(double* interval) {
    return PutOut(interval, m_timeInterval);
}

// A nonzero m_depth means that AcquireOnce is still on the call stack, typically because a handler
// of its messages asked for more data. S_OK then means that the request was queued, not that data
// has been delivered.
HRESULT CZQCCDEmulator::DoAcquisition(VARIANT_BOOL) {
    if (m_depth > 0) {
        // Asked for from inside the delivery of the running acquisition: run it afterwards.
        ++m_pending;
        qor::os::PostMessage(m_deferred.Handle(), kMsgDeferredAcquisition, 0, 0);
        return S_OK;
    }
    return AcquireOnce();
}

HRESULT CZQCCDEmulator::AcquireOnce() {
    // Counts the running acquisition for the length of the scope, so the depth also drops again on
    // an early return or an exception.
    struct Depth {
        int& d;
        explicit Depth(int& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(m_depth);
    SendStatus(u"Starting Acquisition");
    CComPtr<IZQResultsObject> result;
    HRESULT hr = GetResult(&result);
    if (FAILED(hr)) return hr;
    SendStatus(u"Reading Data...");
    if (!m_eventInfo) m_eventInfo = CreateByProgId<IZQEventInfo>(u"ZQCommonObjects.ZQEventInfo");
    m_eventInfo->put_Description(CComBSTR(u"CCD Emulation Result"));
    m_eventInfo->AttachResults(result);
    ApplyDisplayAxis(result);
    // The local reference is given up before the delivery; the event object and m_results have
    // been given the result by then.
    result.Release();
    qor::os::Sleep(10);
    SendStatus(u"Acquisition Complete");
    // Emptying the member before sending lets a later acquisition create its own event object. The
    // receiver of the message takes over the reference; without a window it is released here.
    IZQEventInfo* info = m_eventInfo.Detach();
    if (qor::os::IsMessageTarget(m_eventWindow))
        qor::os::SendMessage(m_eventWindow, zqdev::kMsgUpdate, 100, reinterpret_cast<qor::os::LPARAM>(info));
    else
        info->Release();
    return S_OK;
}

// Spacing is in tenths of a micrometre, as the axis code of the base class divides it, so 10 means
// 1 micrometre per pixel.
HRESULT CZQCCDEmulator::GetPixelSpacing(long* h, long* v) {
    if (h) *h = 10;
    if (v) *v = 10;
    return S_OK;
}

HRESULT CZQCCDEmulator::GetChipSize(long* x, long* y) {
    if (x) *x = 1024;
    if (y) *y = 256;
    return S_OK;
}

// Builds a new result with one data object per usable area and returns it with a reference for the
// caller. A ComError thrown during the build is turned into its HRESULT. The display axes are
// applied after the try block, when the command lock has been released.
HRESULT CZQCCDEmulator::GetResult(IZQResultsObject** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        qor::os::CriticalSectionLock l(CommandLock());
        // As with a controller: the result handed out before is emptied and a new one is made.
        if (m_results) {
            m_results->Clear();
            m_results.Release();
        }
        m_results = CreateByProgId<IZQResultsProvider>(u"ZQCommonObjects.ZQResultsInterface");
        ForEachArea([&](long n, const CZQCCDArea& a) {
            CComPtr<IZQDataProvider> data =
                CreateByProgId<IZQDataProvider>(u"ZQCommonObjects.ZQDataInterface");
            LONG dims[2] = {static_cast<LONG>(a.xSize / a.xBin), static_cast<LONG>(a.ySize / a.yBin)};
            // An area binned down to one row becomes one-dimensional: 256 rows with a binning of
            // 256 give dims[1] = 1 and a plain spectrum.
            const LONG ndims = dims[1] > 1 ? 2 : 1;
            Check(data->Initialize(zqDFInt32, ndims, dims, CComVariant::Missing(), CComVariant::Missing()));
            data->MakeFakeData(CComVariant::Missing());
            data->put_SignalIndex(n);
            // The axis code reads this offset back to turn positions in the data into pixel
            // numbers on the chip.
            data->SetOffset(1, a.xOrigin);
            data->put_Description(CComBSTR(std::u16string_view(u"SpectralData" + Utf16(std::to_string(n)))));
            data->SetPropertyValue(zqDIPXAxisLabel, CComVariant(CComBSTR(u"Wavelength")));
            data->SetPropertyValue(zqDIPXAxisUnitsString, CComVariant(CComBSTR(u"Nanometers")));
            data->SetPropertyValue(zqDIPYAxisLabel, CComVariant(CComBSTR(u"Intensity")));
            data->SetPropertyValue(zqDIPYAxisUnitsString, CComVariant(CComBSTR(u"Counts")));
            // The mean is subtracted before the division below. With a mean of 100 and a reference
            // of 2, a point of 150 becomes 50 and then 25. The mean is made an integer first, like
            // the data.
            if (m_darkSubtract) {
                CComVariant avg;
                data->PerformAnalysis(zqAnalysisAvg, &avg);
                VariantChangeType(&avg, &avg, 0, VT_I4);
                data->DoOperation(zqSubtract, avg, CComVariant::Missing());
            }
            if (m_autoNormalize) {
                // The preset divisor applies if ReadReferenceValue does not store another one.
                double ref = 2.0;
                ReadReferenceValue(&ref);
                data->DoOperation(zqDivide, CComVariant(ref), CComVariant::Missing());
            }
            // A fully binned area has a single row and so no second dimension that could take an
            // offset.
            if (a.yBin != a.ySize) data->SetOffset(2, a.yOrigin);
            // The identifier carries the area number, for example ":Area2:Acq0", which keeps the
            // objects of one result apart.
            const std::string id = ":Area" + std::to_string(n) + ":Acq0";
            m_results->AppendDataObject(data, CComVariant(CComBSTR(id.c_str())));
        });
        Check(m_results->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(out)));
    } catch (const ComError& e) {
        return e.Error();
    }
    ApplyDisplayAxis(*out);
    return S_OK;
}

HRESULT CZQCCDEmulator::SetADC(long adc) {
    SendStatus(u"Setting ADC");
    m_emuADC = adc;
    return S_OK;
}

HRESULT CZQCCDEmulator::DefineArea(long area, long xo, long yo, long xs, long ys, long xb, long yb) {
    // Sizes are later divided by the binning, so values below 1 are reported here; ForEachArea
    // also skips such areas.
    if (xb < 1 || yb < 1)
        ReportError(E_INVALIDARG, "The binning of an area must be 1 or more.", "CZQCCDEmulator::DefineArea");
    SendStatus(u"Defining Area");
    return AddArea({area, xo, yo, xs, ys, xb, yb, 1});
}

// Removes the areas defined so far. The new count is the highest area number that ForEachArea
// visits, so an area numbered above it is stored but yields no data.
HRESULT CZQCCDEmulator::DefineAcqFormat(long format, long numAreas) {
    SendStatus(u"Defining Acq Format");
    ClearAreas();
    m_acqFormat = m_formatSent = format;
    m_numAreas = m_areasSent = numAreas;
    return S_OK;
}

HRESULT CZQCCDEmulator::GetFlushCount(long* n) {
    return PutOut(n, m_flushCount);
}
HRESULT CZQCCDEmulator::SetFlushCount(long n) {
    m_flushCount = n;
    return S_OK;
}
HRESULT CZQCCDEmulator::GetGain(long* gain) {
    return PutOut(gain, m_gain);
}
HRESULT CZQCCDEmulator::SetGain(long gain) {
    SendStatus(u"Setting Gain");
    m_gain = gain;
    return S_OK;
}
HRESULT CZQCCDEmulator::GetTimeBasedCount(long* count) {
    return PutOut(count, m_timeBasedCount);
}
HRESULT CZQCCDEmulator::SetTimeBasedCount(long count) {
    m_timeBasedCount = count;
    return S_OK;
}
HRESULT CZQCCDEmulator::GetTemperatureSetPoint(double* t) {
    return PutOut(t, m_setPoint);
}
HRESULT CZQCCDEmulator::SetTemperatureSetPoint(double t) {
    m_setPoint = t;
    return S_OK;
}
HRESULT CZQCCDEmulator::TriggerEnable(VARIANT_BOOL enable, long flags) {
    m_triggerEnable = enable;
    m_triggerFlags = flags;
    return S_OK;
}
HRESULT CZQCCDEmulator::GetReadoutTime(long* value) {
    return PutOut(value, m_readoutTime);
}
HRESULT CZQCCDEmulator::GetCurrentADC(long* adc) {
    return PutOut(adc, m_emuADC);
}
HRESULT CZQCCDEmulator::GetAcquisitionCount(long* count) {
    return PutOut(count, m_acqCount);
}
HRESULT CZQCCDEmulator::SetAcquisitionCount(long count) {
    m_acqCount = count;
    return S_OK;
}

HRESULT CZQCCDEmulator::LoadReferenceGains() {
    // Both containers are emptied first, so loading again does not leave old entries beside the
    // new ones.
    m_refGains.clear();
    m_refGainStore.clear();
    const char16_t* names[] = {u"AUXIN Gain 1", u"AUXIN Gain 10", u"AUXIN Gain 100", u"AUXIN Gain 1000",
                               u"AUXIN Auto Gain"};
    long token = 0;
    for (const char16_t* n : names)
        AddReferenceGain(token++, n); // tokens follow the list order
    // The position starts at the end, so GetNextReferenceGain reports the end of the list until
    // GetFirstReferenceGain has been called.
    m_refGainPos = m_refGainStore.size();
    return S_OK;
}

HRESULT CZQCCDEmulator::SetReferenceGain(long token) {
    m_refGain = token;
    return S_OK;
}
HRESULT CZQCCDEmulator::GetReferenceGain(long* token) {
    return PutOut(token, m_refGain);
}

static HRESULT ReferenceGainAt(const std::vector<std::unique_ptr<CZQGainInfo>>& list, size_t pos,
                               BSTR* description, long* token) {
    return EnumEntryAt(list, pos, description, token, [](const std::unique_ptr<CZQGainInfo>& g) {
        return std::pair<std::u16string_view, long>(g->description, g->value);
    });
}

HRESULT CZQCCDEmulator::GetFirstReferenceGain(BSTR* description, long* token) {
    m_refGainPos = 0;
    return ReferenceGainAt(m_refGainStore, m_refGainPos, description, token);
}

HRESULT CZQCCDEmulator::GetNextReferenceGain(BSTR* description, long* token) {
    // The position stops at the list size, so further calls keep returning the end marker with
    // token -1.
    if (m_refGainPos < m_refGainStore.size()) ++m_refGainPos;
    return ReferenceGainAt(m_refGainStore, m_refGainPos, description, token);
}

HRESULT CZQCCDEmulator::SetReferenceMode(long mode) {
    m_referenceMode = mode;
    return S_OK;
}

HRESULT CZQCCDEmulator::LoadADCList() {
    // The entries are listed by resolution and not by their number, so a list position must not be
    // used as the ADC number: position 0 holds number 1.
    m_adcList = {{1, u"14 Bit", u"Default 14 Bit ADC"},
                 {0, u"16 Bit", u"Default 16 Bit ADC"},
                 {2, u"18 Bit", u"Default 18 Bit ADC"}};
    m_adcCursor = m_adcList.size();
    return S_OK;
}

HRESULT CZQCCDEmulator::LoadGainList() {
    m_gains.clear();
    for (long g = 1; g <= 3; ++g)
        AddGain(g, Utf16(std::to_string(g) + "x"));
    // Set after the list has been filled, because clearing and adding can invalidate an iterator
    // taken earlier.
    m_gainCursor = m_gains.end();
    return S_OK;
}
