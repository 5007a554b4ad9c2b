/*
 * Converts values between units of length, spectral position, time, voltage, current and
 * temperature, and keeps the hardware properties that some conversions depend on. Convert reduces
 * a VARIANT to a double and passes it to ConvertDouble, which picks a route by source unit;
 * lengths go through nanometres, the other families through a common unit of their own. Steps,
 * bandpass and wavenumber shifts also read gratings, dispersion, steps per unit or the laser line
 * from props_, so those must be set first. The COM class at the end owns one converter object and
 * forwards its calls to it inside GuardedCall.
 */
#include "converter.h"

#include "qor/os/number_parser.h"
#include <charconv>
#include <cmath>
#include <new>
#include <qor/com/errorinfo.h>

namespace {

// Rounds as printing with "%.Nf" and reading back does (the double nearest the printed decimal).
QOR_NUMBER_PARSER_BEGIN
double roundTo(double v, int decimals) {
    // Infinities and NaN have no decimal digits to round, so they pass through unchanged.
    if (!std::isfinite(v)) return v;
    // Large enough for the fixed form of any double: up to 309 digits before the point, plus sign,
    // point and the 3 or 9 decimals used here.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return v;
    double back = v;
    std::from_chars(buf, r.ptr, back);
    return back;
}
QOR_NUMBER_PARSER_END

HRESULT toDouble(const VARIANT& v, double* out) {
    // CComVariant clears itself on every return path. On failure out is left unwritten, so callers
    // must check the result before using it.
    CComVariant d;
    HRESULT hr = VariantChangeType(&d, &v, 0, VT_R8);
    if (FAILED(hr)) return hr;
    *out = d.dblVal;
    return S_OK;
}

// VariantInit sets the type without freeing an earlier value, so out is treated as an empty result
// slot; a caller reusing a VARIANT that holds a string must clear it first.
void putDouble(VARIANT* out, double v) {
    VariantInit(out);
    out->vt = VT_R8;
    out->dblVal = v;
}

struct UnitName {
    const char* longName;
    const char* shortName; // also the display name when present
    // Kept apart from shortName because the two can differ: "CPS" is shown for CountsPerSecond,
    // while GetUnitsFromString compares only longName and shortName.
    const char* display;
};
// Indexed directly by the zqUnits value, so the rows must stay in the order of the enum.
const UnitName kUnits[] = {
    {"Undefined", nullptr, "Undefined"},
    {"Millimeters", "mm", "mm"},
    {"Microns", nullptr, "Microns"},
    {"Nanometers", "nm", "nm"},
    {"Angstroms", "A", "A"},
    {"Picometers", "pm", "pm"},
    {"Bandpass", nullptr, "Bandpass"},
    {"Steps", nullptr, "Steps"},
    {"Wavenumbers", "cm-1", "cm-1"},
    {"DeltaWavenumbers", nullptr, "DeltaWavenumbers"},
    {"ElectronVolts", "eV", "eV"},
    {"Nanoseconds", "ns", "ns"},
    {"Microseconds", nullptr, "Microseconds"},
    {"Milliseconds", "ms", "ms"},
    {"Seconds", "s", "s"},
    {"Minutes", nullptr, "Minutes"},
    {"Hours", nullptr, "Hours"},
    {"Volts", "V", "V"},
    {"Millivolts", "mV", "mV"},
    {"Microvolts", nullptr, "Microvolts"},
    {"Amperes", "Amp", "Amp"},
    {"MilliAmps", nullptr, "MilliAmps"},
    {"MicroAmps", nullptr, "MicroAmps"},
    {"Counts", nullptr, "Counts"},
    {"CountsPerSecond", nullptr, "CPS"},
    {"DegreesCelcius", "C", "C"},
    {"DegreesFahrenheit", "F", "F"},
    {"DegreesKelvin", "K", "K"},
    {"Pixels", nullptr, "Pixels"},
};
constexpr LONG kUnitCount = LONG(sizeof(kUnits) / sizeof(kUnits[0]));
// Catches a unit added to the enum without a row here, or the reverse; it cannot catch two rows
// that are swapped.
static_assert(kUnitCount == zquTotalUnitsPlusOne);

// Indexed by the units type number passed to GetStringFromUnitsType, so the order matters here
// too.
const char* const kUnitTypes[] = {"Undefined",   "Wavelength", "Slit width", "Time",
                                  "Temperature", "Data Units", "Spatial"};

} // namespace

// ---- property reads --------------------------------------------------------------------------
HRESULT CZQConverterObject::plainRead(LONG p, double* v) const {
    // Uses find rather than operator[], so that reading a property that was never set fails
    // instead of creating it as 0. On failure v keeps its earlier value, which
    // ValidateHardwareProperty relies on.
    auto it = props_.find(p);
    if (it == props_.end()) return E_FAIL;
    *v = it->second;
    return S_OK;
}

// Returns the stored value, adjusted for the grating in use where the property depends on it. With
// a base grating of 1200, a current one of 600 and a stored dispersion of 2, the result is 2 *
// 1200 / 600 = 4. The map keeps the unscaled 2.
HRESULT CZQConverterObject::scaledRead(LONG p, double* v) const {
    double raw;
    HRESULT hr = plainRead(p, &raw);
    if (FAILED(hr)) return hr;
    if (p == zqpMonoLinearDispersion || p == zqpMonoBacklashAmount || p == zqpMonoStepsPerUnit) {
        double base, cur;
        // The grating properties are not in the list above, so these nested calls return plain
        // values and the recursion ends after one level.
        if (FAILED(hr = scaledRead(zqpMonoBaseGrating, &base))) return hr;
        if (FAILED(hr = scaledRead(zqpMonoCurrentGrating, &cur))) return hr;
        if (base == 0 || cur == 0) return E_INVALIDARG;
        raw = raw * base / cur;
    }
    *v = raw;
    return S_OK;
}

// Reads a property that holds a unit number. Values are stored as doubles, so the fraction is cut
// off; any property other than the two unit ones is refused.
HRESULT CZQConverterObject::wholeRead(LONG p, LONG* v) const {
    if (p != zqpMonoBaseUnits && p != zqpBandpassUnits) return E_FAIL;
    double d;
    HRESULT hr = scaledRead(p, &d);
    if (FAILED(hr)) return hr;
    *v = LONG(std::trunc(d));
    return S_OK;
}

HRESULT CZQConverterObject::dispersion(double* v) const {
    // The failure test must come first, because v is unwritten when the read fails. Zero counts as
    // not set, since bandpassToSlit divides by this value.
    if (FAILED(scaledRead(zqpMonoLinearDispersion, v)) || *v == 0) return E_INVALIDARG;
    return S_OK;
}

// ---- conversion steps ---------------------------------------------------------------------
HRESULT CZQConverterObject::nmTarget(double v, LONG to, double* out) {
    switch (to) {
    case zquMillimeters:
        *out = v * 1e-6;
        return S_OK;
    case zquMicrons:
        *out = v * 0.001;
        return S_OK;
    case zquNanometers:
        *out = roundTo(v, 3);
        return S_OK;
    case zquAngstroms:
        *out = v * 10;
        return S_OK;
    case zquPicometers:
        *out = v * 1000;
        return S_OK;
    // Steps are counted per base unit, so the value is first taken to the base unit and then
    // multiplied. With nanometres as base and 40 steps per unit, 500 nm gives 500 * 40 = 20000
    // steps.
    case zquSteps: {
        LONG base = 0;
        if (FAILED(wholeRead(zqpMonoBaseUnits, &base)) || base == 0) return E_INVALIDARG;
        double spu = 0;
        if (FAILED(scaledRead(zqpMonoStepsPerUnit, &spu)) || spu == 0) return E_INVALIDARG;
        // Without this test the call below would enter this same case again with the same
        // arguments and never end.
        if (base == zquSteps) return E_INVALIDARG;
        double inBase;
        // With nanometres as base this rounds to 3 decimals before the multiplication, so 500.0004
        // nm counts as 500.
        HRESULT hr = nmTarget(v, base, &inBase);
        if (FAILED(hr)) return hr;
        *out = inBase * spu;
        return S_OK;
    }
    // 1e7 / v turns nanometres into reciprocal centimetres: 500 nm gives 20000. Zero, negative and
    // vanishingly small lengths yield the fixed value 1e12 instead of an error or an infinity.
    case zquWavenumbers:
        *out = roundTo(v > 1e-20 ? 1e7 / v : 1e12, 3);
        return S_OK;
    case zquDeltaWavenumbers: {
        double laser;
        if (FAILED(scaledRead(zqpLaserLine, &laser))) return E_INVALIDARG;
        // The shift from the laser line: with the laser at 500 nm and v at 625 nm it is 20000 -
        // 16000 = 4000. A laser line stored as 0 gives 1e12, whereas one never set has already
        // failed above.
        double r = (laser == 0 || v < 1e-20) ? 1e12 : (1.0 / laser - 1.0 / v) * 1e7;
        *out = roundTo(r, 3);
        return S_OK;
    }
    case zquElectronVolts:
        *out = roundTo(v >= 1e-20 ? 1239.842439 / v : 1e12, 9);
        return S_OK;
    default:
        return E_FAIL;
    }
}

// The counterpart of nmTarget for a value in wavenumbers. It covers fewer targets: steps and
// picometres, for instance, end in E_FAIL.
HRESULT CZQConverterObject::wavenumberTarget(double w, LONG to, double* out) {
    // Zero has no wavelength, and the length cases divide by w; the test applies to the other
    // targets as well.
    if (w == 0) return E_INVALIDARG;
    switch (to) {
    case zquMillimeters:
        *out = 10 / w;
        return S_OK;
    case zquMicrons:
        *out = roundTo(1e4 / w, 3);
        return S_OK;
    case zquNanometers:
        *out = roundTo(1e7 / w, 3);
        return S_OK;
    case zquAngstroms:
        *out = roundTo(1e8 / w, 3);
        return S_OK;
    case zquWavenumbers:
        *out = w;
        return S_OK;
    case zquDeltaWavenumbers: {
        double laser;
        HRESULT hr = scaledRead(zqpLaserLine, &laser);
        if (FAILED(hr)) return hr;
        // Zero would divide below, so it is refused here, while nmTarget answers the same state
        // with 1e12.
        if (laser == 0) return E_INVALIDARG;
        *out = 1e7 / laser - w;
        return S_OK;
    }
    case zquElectronVolts:
        *out = w * 0.0001239842;
        return S_OK;
    default:
        return E_FAIL;
    }
}

// Slit width times dispersion gives the bandpass in nanometres, which is then expressed in the
// configured bandpass units. A 0.5 mm slit at a dispersion of 4 gives 2 nm.
HRESULT CZQConverterObject::slitToBandpass(double mm, double* out) {
    double disp;
    if (FAILED(dispersion(&disp))) return E_INVALIDARG;
    LONG units = 0;
    if (FAILED(wholeRead(zqpBandpassUnits, &units)) || units == 0) return E_INVALIDARG;
    return nmTarget(mm * disp, units, out);
}

// The inverse of slitToBandpass, with b in the configured bandpass units: 2 nm at a dispersion of
// 4 gives 0.5 mm, or 500 microns. Only those two targets exist.
HRESULT CZQConverterObject::bandpassToSlit(double b, LONG to, double* out) {
    LONG units = 0;
    HRESULT hr = wholeRead(zqpBandpassUnits, &units);
    if (FAILED(hr)) return hr;
    double nm = 0;
    // The bandpass in nanometres; a failure is reported, not taken as a width of 0.
    if (units != zquNanometers) {
        // ConvertDouble sends a Bandpass source straight back to this method, so this value would
        // recurse without end.
        if (units == zquBandpass) return E_INVALIDARG;
        hr = ConvertDouble(b, units, zquNanometers, &nm);
        if (FAILED(hr)) return hr;
    } else {
        nm = b;
    }
    double disp;
    if (FAILED(dispersion(&disp))) return E_INVALIDARG;
    switch (to) {
    case zquMillimeters:
        *out = nm / disp;
        return S_OK;
    case zquMicrons:
        *out = nm / disp * 1000;
        return S_OK;
    default:
        return E_FAIL;
    }
}

// Divides by steps per unit to reach the base unit, then converts on from there: 20000 steps at 40
// per nanometre are 500 nm.
HRESULT CZQConverterObject::stepsToUnit(double x, LONG to, double* out) {
    double spu = 0;
    if (FAILED(scaledRead(zqpMonoStepsPerUnit, &spu)) || spu == 0) return E_INVALIDARG;
    LONG base = 0;
    // Steps as base is refused because the ConvertDouble call at the end would come back here
    // endlessly.
    if (FAILED(wholeRead(zqpMonoBaseUnits, &base)) || base == 0 || base == zquSteps) return E_INVALIDARG;
    double v = x / spu;
    if (base == to) {
        *out = v;
        return S_OK;
    }
    return ConvertDouble(v, base, to, out);
}

// Chooses the route by source unit. Lengths are scaled to nanometres for nmTarget, so a new length
// target needs a case only there. A pair from different families, such as seconds to volts, ends
// in E_FAIL.
HRESULT CZQConverterObject::ConvertDouble(double x, LONG from, LONG to, double* out) {
    // Comes before any other check, so equal units succeed even where no conversion exists, as
    // with Counts or Pixels.
    if (from == to) {
        *out = x;
        return S_OK;
    }
    switch (from) {
    case zquMillimeters:
        // Only millimetres and microns can become a bandpass, since they can be a slit width;
        // other lengths reach nmTarget, which has no Bandpass case.
        if (to == zquBandpass) return slitToBandpass(x, out);
        return nmTarget(x * 1e6, to, out);
    case zquMicrons:
        if (to == zquBandpass) return slitToBandpass(x * 0.001, out);
        return nmTarget(x * 1000, to, out);
    case zquNanometers:
        return nmTarget(x, to, out);
    case zquAngstroms:
        return nmTarget(x * 0.1, to, out);
    case zquPicometers:
        return nmTarget(x * 0.001, to, out);
    case zquBandpass:
        return bandpassToSlit(x, to, out);
    case zquSteps:
        return stepsToUnit(x, to, out);
    case zquWavenumbers:
        return wavenumberTarget(x, to, out);
    case zquDeltaWavenumbers: {
        double laser;
        if (FAILED(scaledRead(zqpLaserLine, &laser)) || laser == 0) return E_INVALIDARG;
        // The shift is first made absolute: a laser at 500 nm and a shift of 4000 give 20000 -
        // 4000 = 16000, which is 625 nm.
        return wavenumberTarget(1e7 / laser - x, to, out);
    }
    case zquElectronVolts:
        if (x == 0) return E_INVALIDARG;
        // Goes from energy to wavenumber to nanometres: 2.479684 / 0.0001239842 is 20000, and 1e7
        // / 20000 is 500 nm.
        return nmTarget(1e7 / (x / 0.0001239842), to, out);
    case zquNanoseconds:
    case zquMicroseconds:
    case zquMilliseconds:
    case zquSeconds:
    case zquMinutes:
    case zquHours: {
        // Seconds per unit, indexed by distance from zquNanoseconds, so the six time units must
        // stay consecutive and in this order in the enum. For example, 90 minutes become 5400 s
        // and then 1.5 hours.
        static const double f[] = {1e-9, 1e-6, 0.001, 1, 60, 3600};
        double t = x * f[from - zquNanoseconds];
        switch (to) {
        case zquNanoseconds:
            *out = t * 1e9;
            return S_OK;
        case zquMicroseconds:
            *out = t * 1e6;
            return S_OK;
        case zquMilliseconds:
            *out = t * 1000;
            return S_OK;
        case zquSeconds:
            *out = t;
            return S_OK;
        case zquMinutes:
            *out = t / 60;
            return S_OK;
        case zquHours:
            *out = t / 3600;
            return S_OK;
        default:
            return E_FAIL;
        }
    }
    case zquVolts:
    case zquMillivolts:
    case zquMicrovolts: {
        // Volts per unit; the index again needs the three voltage units to be consecutive and in
        // this order.
        static const double f[] = {1, 0.001, 1e-6};
        double u = x * f[from - zquVolts];
        switch (to) {
        case zquVolts:
            *out = u;
            return S_OK;
        case zquMillivolts:
            *out = u * 1000;
            return S_OK;
        case zquMicrovolts:
            *out = u * 1e6;
            return S_OK;
        default:
            return E_FAIL;
        }
    }
    case zquAmperes:
    case zquMilliAmps:
    case zquMicroAmps: {
        // The common unit here is the milliampere, not the ampere, so 2 A become 2000 and then
        // 2000000 microamperes.
        static const double f[] = {1000, 1, 0.001};
        double i = x * f[from - zquAmperes];
        switch (to) {
        case zquAmperes:
            *out = i * 0.001;
            return S_OK;
        case zquMilliAmps:
            *out = i;
            return S_OK;
        case zquMicroAmps:
            *out = i * 1000;
            return S_OK;
        default:
            return E_FAIL;
        }
    }
    case zquCounts:
    case zquCountsPerSecond:
    case zquPixels:
        // These units have no conversion to any other, and E_NOTIMPL tells that apart from the
        // E_FAIL of an unsupported pair.
        return E_NOTIMPL;
    case zquDegreesCelcius:
    case zquDegreesFahrenheit:
    case zquDegreesKelvin: {
        // Celsius is the common scale: 212 F becomes (212 - 32) / 1.8 = 100 C, then 373.15 K.
        double c = from == zquDegreesCelcius ? x : from == zquDegreesFahrenheit ? (x - 32) / 1.8 : x - 273.15;
        switch (to) {
        case zquDegreesCelcius:
            *out = c;
            return S_OK;
        case zquDegreesFahrenheit:
            *out = c * 1.8 + 32;
            return S_OK;
        case zquDegreesKelvin:
            *out = c + 273.15;
            return S_OK;
        default:
            return E_FAIL;
        }
    }
    default:
        return E_FAIL;
    }
}

HRESULT CZQConverterObject::Convert(const VARIANT& value, LONG from, LONG to, VARIANT* out) {
    if (!out) return E_POINTER;
    // With equal units the value is copied with its own type, so a string or an integer stays one;
    // any real conversion returns VT_R8.
    if (from == to) {
        // Copied into a local first, so that a failed VariantCopy leaves out unwritten. The
        // assignment then hands the copied contents to out, and for that reason the local must not
        // be cleared.
        VARIANT copy;
        VariantInit(&copy);
        HRESULT hr = VariantCopy(&copy, &value);
        if (FAILED(hr)) return hr;
        *out = copy;
        return S_OK;
    }
    double x;
    HRESULT hr = toDouble(value, &x);
    if (FAILED(hr)) return hr;
    double r;
    hr = ConvertDouble(x, from, to, &r);
    if (FAILED(hr)) return hr;
    putDouble(out, r);
    return S_OK;
}

// The same steps as Convert, but with a plain double as result, for methods that go on calculating
// with it.
HRESULT CZQConverterObject::convertValue(const VARIANT& v, LONG from, LONG to, double* out) {
    double x;
    HRESULT hr = toDouble(v, &x);
    if (FAILED(hr)) return hr;
    return ConvertDouble(x, from, to, out);
}

// ---- properties ------------------------------------------------------------------------------
void CZQConverterObject::baseUnitsChange(LONG n) {
    double stored;
    if (FAILED(plainRead(zqpMonoBaseUnits, &stored))) return;
    LONG o = LONG(std::trunc(stored));
    // With no earlier unit there is nothing to convert from, so values stored before the first
    // base unit are taken as already being in n.
    if (o == 0 || o == n) return;
    for (LONG p : {LONG(zqpMonoMinLimit), LONG(zqpMonoMaxLimit), LONG(zqpMonoStepsPerUnit),
                   LONG(zqpMonoBacklashAmount)}) {
        auto it = props_.find(p);
        if (it == props_.end()) continue;
        double c;
        // ConvertDouble only reads props_, so the iterator stays valid across the call.
        if (SUCCEEDED(ConvertDouble(it->second, o, n, &c))) it->second = c;
    }
}

HRESULT CZQConverterObject::SetHardwareProperty(LONG property, const VARIANT& value) {
    double x;
    HRESULT hr = toDouble(value, &x);
    if (FAILED(hr)) return hr;
    if (property == zqpMonoBaseUnits) {
        LONG n = LONG(std::trunc(x));
        // Steps are defined per base unit, so they cannot be the base themselves; the tests in
        // nmTarget and stepsToUnit rest on the same rule.
        if (n == zquSteps) return E_INVALIDARG;
        baseUnitsChange(n);
    }
    props_[property] = x;
    return S_OK;
}

// Returns the stored number without the grating factor that scaledRead applies. The two unit
// properties come back as VT_I4, all others as VT_R8.
HRESULT CZQConverterObject::GetHardwareProperty(LONG property, VARIANT* out) const {
    if (!out) return E_POINTER;
    double v;
    if (FAILED(plainRead(property, &v))) return E_FAIL;
    VariantInit(out);
    if (property == zqpMonoBaseUnits || property == zqpBandpassUnits) {
        out->vt = VT_I4;
        out->lVal = LONG(std::trunc(v));
    } else {
        out->vt = VT_R8;
        out->dblVal = v;
    }
    return S_OK;
}

HRESULT CZQConverterObject::SetHardwarePropertySlits(LONG property, LONG slit, const VARIANT& value) {
    double x;
    HRESULT hr = toDouble(value, &x);
    if (FAILED(hr)) return hr;
    // operator[] creates the slit's record on first use, so slits need no registration. The value
    // was converted before this point, so bad input creates no record.
    Slit& s = slits_[slit];
    switch (property) {
    case zqpSlitMaxLimit:
        s.maxLimit = x;
        break;
    case zqpSlitMinLimit:
        s.minLimit = x;
        break;
    case zqpSlitBackLashAmount:
        s.backlash = x;
        break;
    case zqpSlitBaseUnits:
        s.baseUnits = int32_t(std::trunc(x));
        break;
    case zqpSlitStepsPerUnit:
        s.stepsPerUnit = x;
        break;
    default:
        break;
    }
    return S_OK;
}

// A slit or property that is not known reads as 0 with S_OK, unlike GetHardwareProperty, which
// fails for a property never set.
HRESULT CZQConverterObject::GetHardwarePropertySlits(LONG property, LONG slit, VARIANT* out) const {
    if (!out) return E_POINTER;
    double v = 0;
    auto it = slits_.find(slit);
    if (it != slits_.end()) {
        const Slit& s = it->second;
        switch (property) {
        case zqpSlitMaxLimit:
            v = s.maxLimit;
            break;
        case zqpSlitMinLimit:
            v = s.minLimit;
            break;
        case zqpSlitBackLashAmount:
            v = s.backlash;
            break;
        case zqpSlitBaseUnits:
            v = s.baseUnits;
            break;
        case zqpSlitStepsPerUnit:
            v = s.stepsPerUnit;
            break;
        default:
            break;
        }
    }
    putDouble(out, v);
    return S_OK;
}

// Tells whether a target lies within the stored limits, both ends included, after converting it to
// the base units. With limits of 0 to 1000 nm, a target of 0.5 microns becomes 500 and is valid.
// Device kinds other than the two handled below have no limits here and are reported valid.
HRESULT CZQConverterObject::ValidateHardwareProperty(LONG devType, LONG subDevType, LONG subDevIndex,
                                                     const VARIANT& target, LONG targetUnits,
                                                     VARIANT_BOOL* valid) {
    if (!valid) return E_POINTER;
    LONG base = 0;
    double upper = 0, lower = 0;
    if (devType == zqDevTypeMono && subDevType == zqSubDevTypeUndefined) {
        // The starting zeros matter: plainRead leaves them in place when a property is missing,
        // and its result is ignored here.
        double b = 0;
        plainRead(zqpMonoBaseUnits, &b);
        base = LONG(std::trunc(b));
        plainRead(zqpMonoMaxLimit, &upper);
        plainRead(zqpMonoMinLimit, &lower);
    } else if (devType == zqDevTypeMono && subDevType == zqSubDevTypeSlit) {
        auto it = slits_.find(subDevIndex);
        // For a slit never configured, base and both limits stay 0, so only a value of 0 given in
        // unit 0 can pass.
        if (it != slits_.end()) {
            base = it->second.baseUnits;
            upper = it->second.maxLimit;
            lower = it->second.minLimit;
        }
    } else {
        *valid = 1;
        return S_OK;
    }
    double x;
    // A target that cannot be expressed in the base units is not valid.
    if (FAILED(convertValue(target, targetUnits, base, &x))) {
        *valid = 0;
        return S_OK;
    }
    *valid = (lower <= x && x <= upper) ? 1 : 0;
    return S_OK;
}

// Takes the position to the base units and multiplies by current over base grating: 500 with
// gratings 600 and 1200 gives 250. The result is in the base units, not in workingUnits.
HRESULT CZQConverterObject::ConvertToBaseGrating(const VARIANT& position, LONG workingUnits, VARIANT* out) {
    if (!out) return E_POINTER;
    double b = 0, base = 0, cur = 0;
    plainRead(zqpMonoBaseUnits, &b);
    if (FAILED(plainRead(zqpMonoBaseGrating, &base)) || base == 0) return E_INVALIDARG;
    plainRead(zqpMonoCurrentGrating, &cur);
    double p;
    HRESULT hr = convertValue(position, workingUnits, LONG(std::trunc(b)), &p);
    if (FAILED(hr)) return hr;
    putDouble(out, p * cur / base);
    return S_OK;
}

// ---- unit names ------------------------------------------------------------------------------
HRESULT CZQConverterObject::GetUnitsFromString(BSTR text, zqUnits* out) {
    if (!out) return E_POINTER;
    if (!text) return E_INVALIDARG;
    std::string t = qor::com::BstrToUtf8(text);
    for (LONG u = 0; u < kUnitCount; ++u) {
        // The match is exact and case-sensitive, so "mm" is found but "MM" is not. shortName is
        // tested for null first because many rows have none.
        if (t == kUnits[u].longName || (kUnits[u].shortName && t == kUnits[u].shortName)) {
            *out = zqUnits(u);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT CZQConverterObject::GetStringFromUnits(LONG units, BSTR* out) {
    if (!out) return E_POINTER;
    // An out-of-range unit still stores an allocated empty string next to E_FAIL, whereas
    // GetStringFromUnitsType leaves out unwritten on failure.
    if (units < 0 || units >= kUnitCount) {
        *out = qor::com::AllocBstr(std::string_view(""));
        return E_FAIL;
    }
    *out = qor::com::AllocBstr(std::string_view(kUnits[units].display));
    return S_OK;
}

HRESULT CZQConverterObject::GetFirstZQUnits(zqUnits* units, VARIANT* name) {
    // GetNextZQUnits steps before it reads, so -1 makes it deliver row 0.
    cursor_ = -1;
    return GetNextZQUnits(units, name);
}

// Advances the shared cursor and returns that unit with its display name. Running past the last
// row is no error: the result is still S_OK with an empty name, which is how a caller can
// recognise the end.
HRESULT CZQConverterObject::GetNextZQUnits(zqUnits* units, VARIANT* name) {
    if (!units || !name) return E_POINTER;
    // Stopping at INT32_MAX avoids signed overflow when a caller keeps asking after the end.
    if (cursor_ < INT32_MAX) ++cursor_;
    *units = zqUnits(cursor_);
    VariantInit(name);
    name->vt = VT_BSTR;
    name->bstrVal = qor::com::AllocBstr(
        std::string_view(cursor_ >= 0 && cursor_ < kUnitCount ? kUnits[cursor_].display : ""));
    return S_OK;
}

HRESULT CZQConverterObject::GetStringFromUnitsType(LONG type, BSTR* out) {
    if (!out) return E_POINTER;
    if (type < 0 || type >= LONG(sizeof(kUnitTypes) / sizeof(kUnitTypes[0]))) return E_FAIL;
    *out = qor::com::AllocBstr(std::string_view(kUnitTypes[type]));
    return S_OK;
}

// ---- COM class -------------------------------------------------------------------------------
HRESULT CZQConverterInterface::FinalConstruct() {
    // The nothrow form returns null when memory runs out, so the failure becomes an HRESULT rather
    // than an exception.
    conv_ = new (std::nothrow) CZQConverterObject();
    return conv_ ? S_OK : E_OUTOFMEMORY;
}
void CZQConverterInterface::FinalRelease() {
    delete conv_;
    // Cleared so that QOR_NEED_CONVERTER would refuse a later call instead of using a deleted
    // object.
    conv_ = nullptr;
}

// The return leaves the enclosing lambda, not the COM method, so GuardedCall receives E_POINTER as
// the result of the call. It has to stand before the first use of conv_.
#define QOR_NEED_CONVERTER                                                                                   \
    if (!conv_) return E_POINTER

// sourceVal arrives by value and goes on by const reference; it still belongs to the caller and is
// not cleared here.
HRESULT CZQConverterInterface::Convert(VARIANT sourceVal, zqUnits from, zqUnits to, VARIANT* convertedVal) {
    return qor::com::GuardedCall("CZQConverterInterface::Convert", IID_IZQConverter, [&]() -> HRESULT {
        QOR_NEED_CONVERTER;
        return conv_->Convert(sourceVal, from, to, convertedVal);
    });
}
HRESULT CZQConverterInterface::SetHardwareProperty(zqHardwareProperty property, VARIANT newVal) {
    return qor::com::GuardedCall("CZQConverterInterface::SetHardwareProperty", IID_IZQConverter,
                                 [&]() -> HRESULT {
                                     QOR_NEED_CONVERTER;
                                     return conv_->SetHardwareProperty(property, newVal);
                                 });
}
HRESULT CZQConverterInterface::GetHardwareProperty(zqHardwareProperty property, VARIANT* pVal) {
    return qor::com::GuardedCall("CZQConverterInterface::GetHardwareProperty", IID_IZQConverter,
                                 [&]() -> HRESULT {
                                     QOR_NEED_CONVERTER;
                                     return conv_->GetHardwareProperty(property, pVal);
                                 });
}
HRESULT CZQConverterInterface::GetUnitsFromString(BSTR unitsString, zqUnits* pVal) {
    return qor::com::GuardedCall("CZQConverterInterface::GetUnitsFromString", IID_IZQConverter,
                                 [&]() -> HRESULT {
                                     QOR_NEED_CONVERTER;
                                     return conv_->GetUnitsFromString(unitsString, pVal);
                                 });
}
HRESULT CZQConverterInterface::GetStringFromUnits(zqUnits units, BSTR* pVal) {
    return qor::com::GuardedCall("CZQConverterInterface::GetStringFromUnits", IID_IZQConverter,
                                 [&]() -> HRESULT {
                                     QOR_NEED_CONVERTER;
                                     return conv_->GetStringFromUnits(units, pVal);
                                 });
}
// The cursor lives in the converter object, so clients sharing one COM object also share the
// enumeration position, while separate COM objects enumerate independently.
HRESULT CZQConverterInterface::GetFirstZQUnits(zqUnits* pVal, VARIANT* unitsString) {
    return qor::com::GuardedCall("CZQConverterInterface::GetFirstZQUnits", IID_IZQConverter,
                                 [&]() -> HRESULT {
                                     QOR_NEED_CONVERTER;
                                     return conv_->GetFirstZQUnits(pVal, unitsString);
                                 });
}
HRESULT CZQConverterInterface::GetNextZQUnits(zqUnits* pVal, VARIANT* unitsString) {
    return qor::com::GuardedCall("CZQConverterInterface::GetNextZQUnits", IID_IZQConverter, [&]() -> HRESULT {
        QOR_NEED_CONVERTER;
        return conv_->GetNextZQUnits(pVal, unitsString);
    });
}
HRESULT CZQConverterInterface::SetHardwarePropertySlits(zqHardwareProperty property, SlitLocation whichSlit,
                                                        VARIANT newVal) {
    return qor::com::GuardedCall("CZQConverterInterface::SetHardwarePropertySlits", IID_IZQConverter,
                                 [&]() -> HRESULT {
                                     QOR_NEED_CONVERTER;
                                     return conv_->SetHardwarePropertySlits(property, whichSlit, newVal);
                                 });
}
HRESULT CZQConverterInterface::GetHardwarePropertySlits(zqHardwareProperty property, SlitLocation whichSlit,
                                                        VARIANT* pVal) {
    return qor::com::GuardedCall("CZQConverterInterface::GetHardwarePropertySlits", IID_IZQConverter,
                                 [&]() -> HRESULT {
                                     QOR_NEED_CONVERTER;
                                     return conv_->GetHardwarePropertySlits(property, whichSlit, pVal);
                                 });
}
// A successful HRESULT only means that the check ran; the verdict is in pVal, and a target that
// cannot be converted also returns S_OK.
HRESULT CZQConverterInterface::ValidateHardwareProperty(zqDeviceType devType, zqSubDeviceType subDevType,
                                                        LONG subDevIndex, VARIANT targetVal,
                                                        zqUnits targetUnits, VARIANT_BOOL* pVal) {
    return qor::com::GuardedCall("CZQConverterInterface::ValidateHardwareProperty", IID_IZQConverter,
                                 [&]() -> HRESULT {
                                     QOR_NEED_CONVERTER;
                                     return conv_->ValidateHardwareProperty(devType, subDevType, subDevIndex,
                                                                            targetVal, targetUnits, pVal);
                                 });
}
HRESULT CZQConverterInterface::GetStringFromUnitsType(zqUnitsType unitsType, BSTR* pVal) {
    return qor::com::GuardedCall("CZQConverterInterface::GetStringFromUnitsType", IID_IZQConverter,
                                 [&]() -> HRESULT {
                                     QOR_NEED_CONVERTER;
                                     return conv_->GetStringFromUnitsType(unitsType, pVal);
                                 });
}
HRESULT CZQConverterInterface::ConvertToBaseGrating(VARIANT posInCurrentGrating, zqUnits workingUnits,
                                                    VARIANT* baseGratingValue) {
    return qor::com::GuardedCall(
        "CZQConverterInterface::ConvertToBaseGrating", IID_IZQConverter, [&]() -> HRESULT {
            QOR_NEED_CONVERTER;
            return conv_->ConvertToBaseGrating(posInCurrentGrating, workingUnits, baseGratingValue);
        });
}
