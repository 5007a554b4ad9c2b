// CZQCCDBase: monochromator, wavelength axes, range mode and the automatic correction.
#include <algorithm>
#include <cmath>

#include "ccd_util.h"

using namespace zqccd::detail;
using qor::os::CriticalSectionLock;

namespace {
// A missing key and a value that cannot be converted both read as 0.0, so callers cannot tell an
// unset property from a real zero.
double AsDouble(const std::map<long, CComVariant>& m, long key) {
    auto it = m.find(key);
    if (it == m.end()) return 0.0;
    CComVariant v;
    return SUCCEEDED(VariantChangeType(&v, &it->second, 0, VT_R8)) ? v.dblVal : 0.0;
}
long AsLong(const std::map<long, CComVariant>& m, long key) {
    auto it = m.find(key);
    if (it == m.end()) return 0;
    CComVariant v;
    return SUCCEEDED(VariantChangeType(&v, &it->second, 0, VT_I4)) ? v.lVal : 0;
}
// Falls back to the unconverted value when there is no converter or the conversion fails, so the
// axis code carries on with the number it was given.
double Convert(IZQConverter* c, double value, zqUnits from, zqUnits to) {
    if (!c || from == to) return value;
    CComVariant out;
    if (FAILED(c->Convert(CComVariant(value), from, to, &out))) return value;
    VariantChangeType(&out, &out, 0, VT_R8);
    return out.vt == VT_R8 ? out.dblVal : value;
}
} // namespace

// Overrides one cached property. The entry lasts until SetMono clears the map or
// PrepareLinearisation refreshes the grating or the wavelength from the attached monochromator.
HRESULT CZQCCDBase::SetMonoProperty(zqHardwareProperty property, VARIANT value) {
    CriticalSectionLock l(CommandLock());
    m_monoProperties[property] = CComVariant(value);
    return S_OK;
}

// A null pointer is accepted and leaves the present monochromator attached. An object without
// IZQMonoReqd is refused before any member changes.
HRESULT CZQCCDBase::SetMono(IZQSystemReqd* mono) {
    if (!mono) return S_OK;
    CComPtr<IZQMonoReqd> m;
    mono->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&m));
    if (!m) return E_INVALIDARG;
    CriticalSectionLock l(CommandLock());
    m_mono = m;
    // Dropped before the new values are read, so that properties of the previous monochromator
    // cannot mix with those of the new one, even if the early return for a missing converter is
    // taken.
    m_monoProperties.clear();
    CComPtr<IZQConverter> conv;
    m_mono->GetConverterReference(&conv);
    if (!conv) return S_OK;
    const long props[] = {zqpMonoCurrentGrating, zqpMonoTiltAngle, zqpMonoIncludedAngle,
                          zqpMonoFocalLength,    zqpMonoOrder,     zqpMonoMCDWavelengthDirection};
    for (long p : props) {
        CComVariant v;
        conv->GetHardwareProperty(static_cast<zqHardwareProperty>(p), &v);
        // Order and direction are kept as integers, the rest as doubles, which are the types
        // AsLong and AsDouble ask for later.
        VariantChangeType(&v, &v, 0,
                          (p == zqpMonoOrder || p == zqpMonoMCDWavelengthDirection) ? VT_I4 : VT_R8);
        m_monoProperties[p] = v;
    }
    return S_OK;
}

HRESULT CZQCCDBase::GetMono(IZQSystemReqd** mono) {
    if (!mono) return E_POINTER;
    *mono = nullptr;
    if (!m_mono) return E_FAIL;
    // QueryInterface adds a reference, which the caller has to release.
    return m_mono->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(mono));
}

// Loads the linearizor from the cached properties after refreshing them from the monochromator,
// and returns what the axis code needs besides: converter, working units, unit name and centre
// wavelength. The grating density reported by the monochromator takes precedence over the cached
// one, and the cache is updated to match.
CZQCCDBase::Prepared CZQCCDBase::PrepareLinearisation(CZQLinearizor& lin) {
    Prepared p;
    const double tilt = AsDouble(m_monoProperties, zqpMonoTiltAngle);
    double density = AsDouble(m_monoProperties, zqpMonoCurrentGrating);
    if (m_mono) {
        double d = 0;
        CComVariant gratings;
        if (SUCCEEDED(m_mono->GetCurrentGrating(&d, &gratings))) {
            density = d;
            m_monoProperties[zqpMonoCurrentGrating] = CComVariant(d);
        }
    }
    const double focal = AsDouble(m_monoProperties, zqpMonoFocalLength);
    const double included = AsDouble(m_monoProperties, zqpMonoIncludedAngle);
    const long order = AsLong(m_monoProperties, zqpMonoOrder);
    const long direction = AsLong(m_monoProperties, zqpMonoMCDWavelengthDirection);
    if (m_mono) {
        // The starting value remains in use if the call below does not set wl.
        double wl = 546.0;
        m_mono->GetCurrentWavelength(&wl);
        m_mono->GetConverterReference(&p.converter);
        CComVariant name;
        zqUnits u = zquNanometers;
        if (SUCCEEDED(m_mono->GetDefaultUnits(zqutWavelength, &u, &name))) {
            p.units = u;
            if (name.vt == VT_BSTR) p.unitName = BstrText(name.bstrVal);
        }
        // The linearizor works in nanometres, so the centre is converted here and ToWorking
        // converts the results back. A centre of 0.5 in micrometres, for example, becomes 500.
        p.centre = Convert(p.converter, wl, p.units, zquNanometers);
        m_monoProperties[zqpMonoCurrentWavelength] = CComVariant(p.centre);
    }
    // The horizontal binning is taken from area 1 for all data; without that area, or with a
    // binning below 1, it is 1.
    long xBin = 1;
    auto it = m_areas.find(1);
    if (it != m_areas.end() && it->second.xBin >= 1) xBin = it->second.xBin;
    lin.SetGeometry(tilt, included, density, focal, order, direction);
    long h = 0, v = 0, x = 0, y = 0;
    GetPixelSpacing(&h, &v);
    GetChipSize(&x, &y);
    // Spacing is in tenths of a micrometre, so dividing by 10000 gives millimetres. With h = 10,
    // xBin = 2 and x = 1024, a binned pixel is 0.002 mm wide and the centre lies at index (1024 /
    // 2) / 2 = 256.
    lin.SetDetector(static_cast<double>(h) / 10000.0 * xBin, static_cast<double>((x / xBin) / 2), x);
    return p;
}

double CZQCCDBase::ToWorking(const Prepared& p, double nm) {
    return (m_mono && p.units != zquNanometers) ? Convert(p.converter, nm, zquNanometers, p.units) : nm;
}

// Replaces the pixel numbers on the axis of dimension 1 by wavelengths, in place. With relabel
// set, the axis values count from the start of the data and the data offset is added to reach the
// chip pixel; otherwise they are taken as chip pixels already. With offset 100, the sixth element
// is 5 + 100 = 105 in the first case and is read as 105 in the second.
static HRESULT WavelengthAxis(CZQCCDBase* self, IZQDataObject* data, IZQAxis* axis, const CZQLinearizor& lin,
                              const std::function<double(double)>& toWorking, double centre, zqUnits units,
                              const std::u16string& unitName, bool relabel) {
    LONG n = 0, o = 0;
    data->GetDimension(1, &n);
    data->GetOffset(1, &o);
    CComPtr<IZQDataProvider> prov;
    data->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&prov));
    if (prov) {
        prov->SetPropertyValue(zqDIPXAxisUnitsVal, CComVariant(static_cast<LONG>(units)));
        prov->SetPropertyValue(zqDIPXAxisUnitsString, CComVariant(CComBSTR(std::u16string_view(unitName))));
    }
    if (relabel) {
        axis->put_Units(units);
        axis->put_Label(CComBSTR(u"Wavelength"));
    }
    axis->SetLimits(0, n);
    CComVariant values;
    axis->GetValuesByArray(&values);
    if (!(values.vt & VT_ARRAY) || !values.parray) return S_OK;
    CComVariant dbl;
    // If the conversion fails, the original array is tried; the type check that follows lets it
    // through only if it already holds doubles.
    if (FAILED(VariantChangeType(&dbl, &values, 0, VT_ARRAY | VT_R8))) dbl = values;
    if (dbl.vt != (VT_ARRAY | VT_R8)) return S_OK;
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(dbl.parray, 1, &lb);
    SafeArrayGetUBound(dbl.parray, 1, &ub);
    double first = 0, last = 0;
    for (LONG i = lb; i <= ub; ++i) {
        double v = 0;
        SafeArrayGetElement(dbl.parray, &i, &v);
        double w = 0;
        const long pixel = static_cast<long>(std::trunc(relabel ? o + v : v));
        // A pixel for which the linearizor reports an error keeps its old axis value.
        if (lin.Wavelength(pixel, centre, &w) == 0) v = toWorking(w);
        SafeArrayPutElement(dbl.parray, &i, &v);
        if (i == lb) first = v;
        last = v;
    }
    axis->SetValuesByArray(dbl);
    // Falling wavelengths mean that the dispersion runs against the pixel order, so the provider
    // is asked to flip the data along x. This must follow SetValuesByArray, because the test
    // relies on the values just stored.
    if (last < first && prov) prov->FlipX();
    (void)self;
    return S_OK;
}

// Gives each data object of the result a wavelength axis. The monochromator is read once before
// the loop, so all of them share the same centre, units and geometry.
HRESULT CZQCCDBase::LinearizeResult(IZQResultsObject* result) {
    if (!result) return E_POINTER;
    if (!m_linearizor) m_linearizor = std::make_unique<CZQLinearizor>();
    Prepared p = PrepareLinearisation(*m_linearizor);
    CComPtr<IZQDataObject> data;
    result->GetFirstDataObject(&data);
    while (data) {
        CComPtr<IZQAxis> axis;
        data->GetAxis(1, &axis);
        if (axis)
            WavelengthAxis(
                this, data, axis, *m_linearizor, [&](double nm) { return ToWorking(p, nm); }, p.centre,
                p.units, p.unitName, true);
        // The pointer is released before its address is passed again, so the reference to the
        // previous object is not lost; a null pointer ends the loop.
        data.Release();
        result->GetNextDataObject(&data);
    }
    return S_OK;
}

HRESULT CZQCCDBase::LinearizeDataObject(IZQDataObject* data) {
    if (!data) return E_POINTER;
    if (!m_linearizor) m_linearizor = std::make_unique<CZQLinearizor>();
    Prepared p = PrepareLinearisation(*m_linearizor);
    CComPtr<IZQAxis> axis;
    // Puts a pixel axis in place first, so a second call starts again from pixel numbers instead
    // of treating wavelengths as pixels. GetAxisAs comes back here for the wavelength type, but
    // its pixel branch does not, which ends the recursion.
    GetAxisAs(data, 1, zqDATPixel, &axis);
    if (!axis) return S_OK;
    return WavelengthAxis(
        this, data, axis, *m_linearizor, [&](double nm) { return ToWorking(p, nm); }, p.centre, p.units,
        p.unitName, false);
}

// Rebuilds the requested axis in pixels, millimetres, micrometres or wavelength, stores it in the
// data object and hands it out with a reference for the caller. The returned code is that of the
// provider query at the top; failures while the values are built are not reported through it.
HRESULT CZQCCDBase::GetAxisAs(IZQDataObject* data, long which, zqDataAxisType type, IZQAxis** axis) {
    if (!data || !axis) return E_POINTER;
    *axis = nullptr;
    CComPtr<IZQDataProvider> prov;
    HRESULT hr = data->QueryInterface(IZQDataProvider::uuid, reinterpret_cast<void**>(&prov));
    if (type == zqDATWavelength) {
        LinearizeDataObject(data);
        data->GetAxis(which, axis);
        return hr;
    }
    if (type != zqDATPixel && type != zqDATMillimeters && type != zqDATMicrometers) return E_FAIL;
    if (!prov) return hr;
    data->GetAxis(which, axis);
    if (!*axis) return hr;
    LONG n = 0, o = 0;
    const long dim = (type == zqDATPixel) ? which : 1;
    data->GetDimension(dim, &n);
    data->GetOffset(dim, &o);
    // A negative length would become a huge element count in the cast to ULONG below.
    if (n < 0) n = 0;
    double step = 1.0, start = o;
    zqUnits units = zquPixels;
    if (type != zqDATPixel) {
        (*axis)->SetLimits(0, n);
        units = (type == zqDATMillimeters) ? zquMillimeters : zquMicrons;
        long h = 0, v = 0;
        GetPixelSpacing(&h, &v);
        // With h = 10, one pixel is 0.001 mm or 1.0 micrometre. An offset of 100 pixels then
        // starts the axis at 0.1 mm or at 100 micrometres.
        step = (type == zqDATMillimeters) ? h / 10000.0 : h / 10.0;
        start = o * step;
    }
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(n));
    if (sa) {
        double* d = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
        for (LONG i = 0; i < n; ++i)
            d[i] = start + i * step;
        SafeArrayUnaccessData(sa);
        CComVariant values;
        values.vt = VT_ARRAY | VT_R8;
        // The variant owns the array from here on and destroys it at the end of the block, so no
        // separate SafeArrayDestroy is needed.
        values.parray = sa;
        (*axis)->SetValuesByArray(values);
    }
    (*axis)->put_Units(units);
    (*axis)->put_Label(CComBSTR(u"Spatial"));
    prov->SetPropertyValue(zqDIPXAxisUnitsVal, CComVariant(static_cast<LONG>(units)));
    return hr;
}

HRESULT CZQCCDBase::ApplyDisplayAxis(IZQResultsObject* result) {
    if (!result) return E_POINTER;
    CComPtr<IZQDataObject> data;
    result->GetFirstDataObject(&data);
    while (data) {
        CComPtr<IZQAxis> axis;
        // Called for its effect on the data object; the axis it returns is released at the end of
        // each pass.
        GetAxisAs(data, 1, static_cast<zqDataAxisType>(m_displayAxis[0]), &axis);
        data.Release();
        result->GetNextDataObject(&data);
    }
    return S_OK;
}

// Builds the linearizor for coverage and range calculations from cached properties alone, without
// asking the monochromator for its current position. Both callers hold the command lock. On
// success m_exp.areas has at least one entry, which PixelWindow relies on.
HRESULT CZQCCDBase::SetupLinearizor() {
    if (m_exp.areas.empty()) {
        if (m_areas.empty()) return E_INVALIDARG;
        // The copied area stays in m_exp, so later calls use it even if m_areas changes meanwhile.
        m_exp.areas.push_back(m_areas.begin()->second);
    }
    if (m_monoProperties.empty()) return E_INVALIDARG;
    long h = 0, v = 0, x = 0, y = 0;
    GetPixelSpacing(&h, &v);
    GetChipSize(&x, &y);
    auto lin = std::make_unique<CZQLinearizor>();
    // These calculations use unbinned pixels, unlike PrepareLinearisation; a chip 1024 pixels wide
    // has its centre at 512.
    lin->SetDetector(h / 10000.0, static_cast<double>(x / 2), x);
    lin->SetGeometry(
        AsDouble(m_monoProperties, zqpMonoTiltAngle), AsDouble(m_monoProperties, zqpMonoIncludedAngle),
        AsDouble(m_monoProperties, zqpMonoCurrentGrating), AsDouble(m_monoProperties, zqpMonoFocalLength),
        AsLong(m_monoProperties, zqpMonoOrder), AsLong(m_monoProperties, zqpMonoMCDWavelengthDirection));
    if (!lin->Valid()) return E_INVALIDARG;
    // Replaced after the validity check, so a failed setup leaves the earlier linearizor in place.
    m_linearizor = std::move(lin);
    return S_OK;
}

// The pixel window of the first experiment area, kept inside the chip.
void CZQCCDBase::PixelWindow(long* first, long* last) {
    const long n = m_linearizor ? m_linearizor->NumPixels() : 0;
    // Area origins count from 1 and axis indices from 0. Origin 101 with size 200 on a chip of
    // 1024 pixels gives indices 100 to 299. front() needs the area that SetupLinearizor
    // guarantees.
    const CZQCCDArea& a = m_exp.areas.front();
    *first = std::clamp(a.xOrigin - 1, 0L, std::max(0L, n - 1));
    *last = std::clamp(*first + a.xSize - 1, *first, std::max(0L, n - 1));
}

// A lighter form of PrepareLinearisation: it fetches the converter and the default units but
// leaves the grating, the wavelength and the linearizor untouched.
CZQCCDBase::Prepared CZQCCDBase::MonoUnits() {
    Prepared p;
    if (m_mono) {
        m_mono->GetConverterReference(&p.converter);
        m_mono->GetDefaultUnits(zqutWavelength, &p.units, nullptr);
    }
    return p;
}

// Reports the wavelengths at the two edges of the first area for a given centre position. The
// position is read in the default units of the monochromator, and the units argument is not used.
// Start belongs to the lower pixel index, so it is the larger value where wavelengths fall with
// rising index. Either output may be null.
HRESULT CZQCCDBase::GetWavelengthCoverage(double position, zqUnits, double* start, double* end) {
    CriticalSectionLock l(CommandLock());
    HRESULT hr = SetupLinearizor();
    if (FAILED(hr)) return hr;
    const Prepared p = MonoUnits();
    if (m_mono) {
        position = Convert(p.converter, position, p.units, zquNanometers);
    }
    std::map<long, double> axis;
    m_linearizor->ComputeAxis(position, &axis, nullptr, nullptr);
    if (axis.empty()) return E_INVALIDARG;
    long first = 0, last = 0;
    PixelWindow(&first, &last);
    if (start) *start = ToWorking(p, axis[first]);
    if (end) *end = ToWorking(p, axis[last]);
    return S_OK;
}

// Computes the axis for the centre in cur. A nonzero result with a partial axis moves the centre
// to the lower limit reported by ComputeAxis and tries again, a bounded number of times. The
// caller must clear adjusted beforehand, since it is set here but not reset.
bool CZQCCDBase::CoverAxis(const CZQLinearizor& lin, double* cur, std::map<long, double>* axis,
                           bool* adjusted) {
    for (int round = 0; round < zqccd::kRangeModeMaxRecentre; ++round) {
        double lo = 0, hi = 0;
        if (lin.ComputeAxis(*cur, axis, &lo, &hi) == 0) return true;
        if (axis->empty()) return false;
        *cur = lo;
        *adjusted = true;
    }
    return false;
}

// Finds the centre positions whose windows join up to cover begin to end. Each position is tuned
// until the near edge of its window meets B, the far edge of the window before it. With windows
// 100 nm wide, no overlap, linear dispersion and a range of 400 to 550, the first centre is 450
// and reaches 500, the second is 550 and reaches 600, and the search stops.
HRESULT CZQCCDBase::CalculateRangeModePositions(double begin, double end, long overlap, long* count,
                                                VARIANT* positions) {
    if (!count || !positions) return E_POINTER;
    *count = 0;
    CriticalSectionLock l(CommandLock());
    HRESULT hr = SetupLinearizor();
    if (FAILED(hr)) return hr;
    const Prepared p = MonoUnits();
    if (m_mono) {
        begin = Convert(p.converter, begin, p.units, zquNanometers);
        end = Convert(p.converter, end, p.units, zquNanometers);
    }
    const double reqBegin = begin, reqEnd = end;
    double B = begin, cur = begin;
    // Half of the overlap is cut from each side of a window, so neighbours share about the full
    // overlap: 10 gives 5 pixels per side, and 11 also gives 5.
    const long h = overlap / 2;
    long first = 0, last = 0;
    PixelWindow(&first, &last);
    auto clampIdx = [&](long i) { return std::clamp(i, first, last); };
    std::vector<double> found;
    int iterations = 0;
    bool failed = false;
    std::map<long, double> axis;
    for (;;) {
        bool adjusted = false;
        if (!CoverAxis(*m_linearizor, &cur, &axis, &adjusted)) {
            failed = true;
            break;
        }
        // The wavelength direction decides which pixel edge is the near one, and so which index is
        // compared with B.
        const bool rising = axis[0] < axis[1];
        // The far edge of the window just computed serves as the first guess for the next centre.
        cur = rising ? axis[clampIdx(last - h)] : axis[clampIdx(first + h)];
        bool accepted = false;
        while (!accepted) {
            // The count runs over all positions together, so it limits the whole search and not
            // the tuning of one position.
            if (++iterations > zqccd::kRangeModeMaxIterations) break;
            if (!CoverAxis(*m_linearizor, &cur, &axis, &adjusted)) break;
            const double ref = rising ? axis[clampIdx(first + h)] : axis[clampIdx(last - h)];
            const double diff = B - ref;
            // A negative difference means that the near edge lies beyond B and would leave a gap.
            // Stepping back by twice the amount puts it below B, and the next pass closes in from
            // there. An edge 1 nm too high moves to about 1 nm too low and is then raised. Without
            // an adjustment by CoverAxis, a position is accepted with its edge at most 0.01 nm
            // below B.
            if (diff < 0)
                cur += 2 * diff;
            else if (diff <= 0.01 || adjusted)
                accepted = true;
            else
                cur += diff;
        }
        if (!accepted) {
            failed = true;
            break;
        }
        found.push_back(ToWorking(p, cur));
        B = rising ? axis[clampIdx(last - h)] : axis[clampIdx(first + h)];
        if (B > end) break;
    }
    // A search that does not settle drops all positions found so far and offers the middle of the
    // request instead, still with S_OK: 400 to 600 gives the single position 500.
    if (failed) found.assign(1, ToWorking(p, (reqBegin + reqEnd) / 2.0));
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(found.size()));
    if (!sa) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(found.size()); ++i)
        SafeArrayPutElement(sa, &i, &found[i]);
    // Clears what the variant held, so the caller must pass an initialised one; it owns the array
    // afterwards.
    VariantClear(positions);
    positions->vt = VT_ARRAY | VT_R8;
    positions->parray = sa;
    *count = static_cast<long>(found.size());
    return S_OK;
}

HRESULT CZQCCDBase::EnableAutoCorrect(bool on) {
    m_autoCorrect = on;
    return S_OK;
}

// The next data object to be corrected becomes the new reference and is itself left unchanged.
HRESULT CZQCCDBase::ResetAutoCorrect() {
    m_referencePending = true;
    return S_OK;
}

// The order of the data objects matters, because each one is matched to the end of the one before
// it. Results of single corrections are ignored, so an object that cannot be read does not stop
// the rest.
HRESULT CZQCCDBase::AutoCorrectResult(IZQResultsObject* result) {
    if (!m_autoCorrect || !result) return S_OK;
    CComPtr<IZQDataObject> data;
    result->GetFirstDataObject(&data);
    while (data) {
        AutoCorrectDataObject(data);
        data.Release();
        result->GetNextDataObject(&data);
    }
    return S_OK;
}

// Means are taken in the data's own element type (as doubles) with 64-bit-safe sums; the overlap
// is kept within the data's length.
// One element of dimension 1 of a numeric array, whatever its element type.
template <class T> static double ElementAs(SAFEARRAY* sa, LONG i) {
    // T has to match the element type of the array, because SafeArrayGetElement copies the raw
    // element into v.
    T v{};
    SafeArrayGetElement(sa, &i, &v);
    return static_cast<double>(v);
}

static double ElementAt(SAFEARRAY* sa, VARTYPE vt, LONG i) {
    switch (vt) {
    case VT_I4:
        return ElementAs<int32_t>(sa, i);
    case VT_UI4:
        return ElementAs<uint32_t>(sa, i);
    case VT_I2:
        return ElementAs<int16_t>(sa, i);
    case VT_UI2:
        return ElementAs<uint16_t>(sa, i);
    case VT_UI1:
        return ElementAs<uint8_t>(sa, i);
    case VT_R4:
        return ElementAs<float>(sa, i);
    case VT_R8:
        return ElementAs<double>(sa, i);
    // Types without a case count as zero in the sums and are not reported as an error.
    default:
        return 0.0;
    }
}

// Means are taken in the data's own element type (as doubles, so no 32-bit sum overflows) and
// truncated toward zero; the overlap is kept within the data's length.
static bool EdgeMeans(IZQDataObject* data, long n, double* head, double* tail) {
    CComVariant arr;
    if (FAILED(data->GetDataAsArray(&arr, CComVariant::Missing(), CComVariant::Missing())) ||
        !(arr.vt & VT_ARRAY) || !arr.parray)
        return false;
    const VARTYPE vt = arr.vt & ~VT_ARRAY;
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(arr.parray, 1, &lb);
    SafeArrayGetUBound(arr.parray, 1, &ub);
    const long len = ub - lb + 1;
    // An overlap longer than the data shrinks to its length; zero or less leaves both means at 0,
    // which also avoids a division by zero.
    n = std::max(0L, std::min(n, len));
    double hs = 0, ts = 0;
    for (long i = 0; i < n; ++i) {
        hs += ElementAt(arr.parray, vt, lb + i);
        ts += ElementAt(arr.parray, vt, ub - i);
    }
    *head = n ? std::trunc(hs / n) : 0;
    *tail = n ? std::trunc(ts / n) : 0;
    return true;
}

// Shifts the data so that its head meets the tail of the previous object. With an overlap of 10,
// five points are averaged at each end. If the reference is 200 and the head averages 150, then 50
// is added to every point.
HRESULT CZQCCDBase::AutoCorrectDataObject(IZQDataObject* data) {
    if (!data) return E_POINTER;
    const long n = m_rangeOverlap / 2;
    double head = 0, tail = 0;
    if (!EdgeMeans(data, n, &head, &tail)) return E_FAIL;
    if (m_referencePending) {
        m_referenceLevel = static_cast<long>(tail);
        m_headLevel = 0;
        m_referencePending = false;
        return S_OK;
    }
    m_headLevel = static_cast<long>(head);
    data->DoOperation(zqAdd, CComVariant(static_cast<LONG>(m_referenceLevel - m_headLevel)),
                      CComVariant::Missing());
    // Measured again after the shift, so the next object is matched to the corrected level. With a
    // tail of 180 before a shift of 50, the reference becomes 230.
    EdgeMeans(data, n, &head, &tail);
    m_referenceLevel = static_cast<long>(tail);
    m_headLevel = 0;
    return S_OK;
}
