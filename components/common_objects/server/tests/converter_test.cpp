// The unit converter: the conversion examples as a table, hardware properties and unit names.
#include "converter.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks the converter through tables of inputs and expected answers: number conversions, stored
// hardware properties, and unit names. The number tests first store the properties a conversion
// depends on, such as laser line or grating, then convert and compare the result code and the
// value. Properties stay in the converter object, so a new one is created where values left by
// earlier steps would change the outcome. The name tests walk the units in enumeration order and
// turn names into units and back.
QOR_COM_MODULE_NO_EXPORTS([](qor::com::ComModule&) {})

namespace {
// Zero means not set: apply skips the field and the converter finds the property missing, so a
// case cannot ask for a stored 0.
struct Props {
    double laser = 0, baseUnits = 0, stepsPerUnit = 0, baseGrating = 0, currentGrating = 0;
};

// Base units go in before the steps per unit, because changing them later rescales stored values:
// in BaseUnitsAndProperties a limit of 400 turns into 0.4.
void apply(CZQConverterObject& c, const Props& p) {
    if (p.laser) c.SetHardwareProperty(zqpLaserLine, CComVariant(p.laser));
    if (p.baseUnits) c.SetHardwareProperty(zqpMonoBaseUnits, CComVariant(p.baseUnits));
    if (p.stepsPerUnit) c.SetHardwareProperty(zqpMonoStepsPerUnit, CComVariant(p.stepsPerUnit));
    if (p.baseGrating) c.SetHardwareProperty(zqpMonoBaseGrating, CComVariant(p.baseGrating));
    if (p.currentGrating) c.SetHardwareProperty(zqpMonoCurrentGrating, CComVariant(p.currentGrating));
}
} // namespace

TEST(Converter, ExamplesTable) {
    const Props none;
    // With the laser at 514.5 nm, light at 532 nm is shifted by 1e7/514.5 - 1e7/532 = 19436.34597
    // - 18796.99248 = 639.35349 cm-1, rounded to 639.353. Without a laser line the same conversion
    // is refused with E_INVALIDARG.
    const Props raman{514.5};
    const Props mono{0, zquNanometers, 10, 1200, 1200};
    // At 10 steps per nanometre, 500 nm is 5000 steps while both gratings are 1200; with a current
    // grating of 2400 it is 500 * 10 * 1200 / 2400 = 2500.
    const Props mono2400{0, zquNanometers, 10, 1200, 2400};
    // On a failure code, expect is ignored and the output must stay empty. Zero depends on the
    // direction: 0 nm gives the finite 1e12 cm-1, while 0 cm-1 is refused.
    struct Case {
        double x;
        zqUnits from, to;
        Props props;
        HRESULT hr;
        double expect;
    } cases[] = {
        {500, zquNanometers, zquWavenumbers, none, S_OK, 20000.0},
        {532, zquNanometers, zquWavenumbers, none, S_OK, 18796.992},
        {532, zquNanometers, zquDeltaWavenumbers, raman, S_OK, 639.353},
        {532, zquNanometers, zquDeltaWavenumbers, none, E_INVALIDARG, 0},
        {0.5, zquMicrons, zquNanometers, none, S_OK, 500.0},
        {0.5, zquMillimeters, zquNanometers, none, S_OK, 500000.0},
        {20000, zquWavenumbers, zquNanometers, none, S_OK, 500.0},
        {100, zquWavenumbers, zquPicometers, none, E_FAIL, 0},
        {0, zquWavenumbers, zquNanometers, none, E_INVALIDARG, 0},
        {0, zquNanometers, zquWavenumbers, none, S_OK, 1e12},
        {1, zquElectronVolts, zquNanometers, none, S_OK, 1239.842},
        {100, zquDegreesCelcius, zquDegreesFahrenheit, none, S_OK, 212.0},
        {0, zquDegreesCelcius, zquDegreesKelvin, none, S_OK, 273.15},
        {212, zquDegreesFahrenheit, zquDegreesCelcius, none, S_OK, 100.0},
        {1, zquAmperes, zquMilliAmps, none, S_OK, 1000.0},
        {1000, zquMilliAmps, zquAmperes, none, S_OK, 1.0},
        {1, zquSeconds, zquVolts, none, E_FAIL, 0},
        {5, zquCounts, zquCountsPerSecond, none, E_NOTIMPL, 0},
        {500, zquNanometers, zquSteps, mono, S_OK, 5000.0},
        {5000, zquSteps, zquNanometers, mono, S_OK, 500.0},
        {500, zquNanometers, zquSteps, mono2400, S_OK, 2500.0},
        {90, zquMinutes, zquHours, none, S_OK, 1.5},
        {1, zquVolts, zquMicrovolts, none, S_OK, 1e6},
        {500, zquNanometers, zquAngstroms, none, S_OK, 5000.0},
        {1, zquUndefined, zquNanometers, none, E_FAIL, 0},
        {1, zquNanometers, zquBandpass, none, E_FAIL, 0},
    };
    for (const auto& c : cases) {
        // A new converter for each row, because properties persist: the laser line stored for the
        // third row would still be there in the fourth, which expects a failure for lack of one.
        CZQConverterObject conv;
        apply(conv, c.props);
        CComVariant in(c.x), out;
        HRESULT hr = conv.Convert(in, c.from, c.to, &out);
        EXPECT_EQ(hr, c.hr) << c.x << " " << c.from << "->" << c.to;
        if (hr == S_OK) {
            EXPECT_EQ(out.vt, VT_R8);
            // Tight enough to demand rounded results: 1e7/532 is 18796.99248, the row expects
            // 18796.992, and the tolerance there is about 2e-8.
            EXPECT_NEAR(out.dblVal, c.expect, std::fabs(c.expect) * 1e-12 + 1e-9)
                << c.x << " " << c.from << "->" << c.to;
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY); // not written on failure
        }
    }
    // Same units: the value comes back as it was, type included.
    CZQConverterObject conv;
    CComVariant i(500), same;
    EXPECT_EQ(conv.Convert(i, zquNanometers, zquNanometers, &same), S_OK);
    EXPECT_EQ(same.vt, VT_I4);
    EXPECT_EQ(same.lVal, 500);
    // Equal units need no conversion rule: counts to counts succeeds although counts to counts per
    // second is E_NOTIMPL.
    CComVariant counts(5), c2;
    EXPECT_EQ(conv.Convert(counts, zquCounts, zquCounts, &c2), S_OK);
    EXPECT_EQ(c2.lVal, 5);
    CComVariant text("abc"), t2;
    EXPECT_EQ(conv.Convert(text, zquNanometers, zquWavenumbers, &t2), DISP_E_TYPEMISMATCH);
}

TEST(Converter, BaseUnitsAndProperties) {
    CZQConverterObject c;
    c.SetHardwareProperty(zqpMonoBaseUnits, CComVariant(3.0));
    c.SetHardwareProperty(zqpMonoMinLimit, CComVariant(400.0));
    c.SetHardwareProperty(zqpMonoMaxLimit, CComVariant(800.0));
    c.SetHardwareProperty(zqpMonoBacklashAmount, CComVariant(5.0));
    c.SetHardwareProperty(zqpMonoStepsPerUnit, CComVariant(10.0));
    // A refused unit leaves the former one in force, so the read below still gives 3, as an
    // integer although it was stored from a double.
    EXPECT_EQ(c.SetHardwareProperty(zqpMonoBaseUnits, CComVariant(7)), E_INVALIDARG);
    CComVariant v;
    EXPECT_EQ(c.GetHardwareProperty(zqpMonoBaseUnits, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 3);
    // Moving the base from nanometres to microns rescales what is already stored: the limits 400
    // and 800 become 0.4 and 0.8. Callers must not convert these values a second time.
    EXPECT_EQ(c.SetHardwareProperty(zqpMonoBaseUnits, CComVariant(double(zquMicrons))), S_OK);
    struct {
        zqHardwareProperty p;
        double expect;
    } after[] = {{zqpMonoMinLimit, 0.4},
                 {zqpMonoMaxLimit, 0.8},
                 {zqpMonoBacklashAmount, 0.005},
                 {zqpMonoStepsPerUnit, 0.01}};
    for (const auto& a : after) {
        CComVariant r;
        EXPECT_EQ(c.GetHardwareProperty(a.p, &r), S_OK);
        EXPECT_NEAR(r.dblVal, a.expect, 1e-12) << a.p;
    }
    CComVariant w;
    // The fraction is cut off, not rounded: 3.9 is stored as unit 3.
    c.SetHardwareProperty(zqpMonoBaseUnits, CComVariant(3.9));
    c.GetHardwareProperty(zqpMonoBaseUnits, &w);
    EXPECT_EQ(w.lVal, 3);
    CComVariant missing;
    EXPECT_EQ(c.GetHardwareProperty(zqpLaserLine, &missing), E_FAIL);
    EXPECT_EQ(missing.vt, VT_EMPTY);

    // Validation of a monochromator position.
    CZQConverterObject m;
    m.SetHardwareProperty(zqpMonoBaseUnits, CComVariant(3.0));
    m.SetHardwareProperty(zqpMonoMinLimit, CComVariant(200.0));
    m.SetHardwareProperty(zqpMonoMaxLimit, CComVariant(1000.0));
    // Starts at a value that is neither answer, so the check proves the flag was written. Valid is
    // reported as 1, not as VARIANT_TRUE (-1).
    VARIANT_BOOL ok = -5;
    EXPECT_EQ(m.ValidateHardwareProperty(zqDevTypeMono, zqSubDevTypeUndefined, 0, CComVariant(500.0),
                                         zquNanometers, &ok),
              S_OK);
    EXPECT_EQ(ok, 1);
    m.ValidateHardwareProperty(zqDevTypeMono, zqSubDevTypeUndefined, 0, CComVariant(1500.0), zquNanometers,
                               &ok);
    EXPECT_EQ(ok, 0);
    // The stored limits bind the monochromator type; for this other device type even 1e9 passes.
    m.ValidateHardwareProperty(zqDevTypeMCD, zqSubDevTypeUndefined, 0, CComVariant(1e9), zquNanometers, &ok);
    EXPECT_EQ(ok, 1);
    // A target that cannot be converted is not valid (it used to count as 0).
    m.SetHardwareProperty(zqpMonoMinLimit, CComVariant(-10.0));
    m.ValidateHardwareProperty(zqDevTypeMono, zqSubDevTypeUndefined, 0, CComVariant(5.0), zquSeconds, &ok);
    EXPECT_EQ(ok, 0);

    // Slits.
    CComVariant s;
    // Unlike a hardware property, which fails with E_FAIL until it is stored, a slit property not
    // yet stored reads as a double 0 with S_OK.
    EXPECT_EQ(c.GetHardwarePropertySlits(zqpSlitMaxLimit, Front_Exit, &s), S_OK);
    EXPECT_EQ(s.vt, VT_R8);
    EXPECT_EQ(s.dblVal, 0.0);
    c.SetHardwarePropertySlits(zqpSlitBaseUnits, Front_Exit, CComVariant(2.7));
    c.GetHardwarePropertySlits(zqpSlitBaseUnits, Front_Exit, &s);
    EXPECT_EQ(s.dblVal, 2.0);

    // Base grating: the position scaled by current over base grating; a missing base grating is refused.
    CZQConverterObject g;
    CComVariant pos;
    EXPECT_EQ(g.ConvertToBaseGrating(CComVariant(500.0), zquNanometers, &pos), E_INVALIDARG);
    g.SetHardwareProperty(zqpMonoBaseUnits, CComVariant(3.0));
    g.SetHardwareProperty(zqpMonoBaseGrating, CComVariant(1200.0));
    g.SetHardwareProperty(zqpMonoCurrentGrating, CComVariant(600.0));
    EXPECT_EQ(g.ConvertToBaseGrating(CComVariant(500.0), zquNanometers, &pos), S_OK);
    EXPECT_DOUBLE_EQ(pos.dblVal, 250.0);
}

// Linear dispersion links slit width and bandpass: 0.5 mm * 4 nm/mm gives 2 nm, and back, 2 nm / 4
// nm/mm is 0.5 mm, or 500 microns. Equal gratings keep their ratio at 1, so the dispersion counts
// as stored.
TEST(Converter, BandpassAndSlitWidth) {
    CZQConverterObject c;
    c.SetHardwareProperty(zqpMonoLinearDispersion, CComVariant(4.0)); // nm per mm
    c.SetHardwareProperty(zqpMonoBaseGrating, CComVariant(1200.0));
    c.SetHardwareProperty(zqpMonoCurrentGrating, CComVariant(1200.0));
    c.SetHardwareProperty(zqpBandpassUnits, CComVariant(double(zquNanometers)));
    CComVariant out;
    EXPECT_EQ(c.Convert(CComVariant(0.5), zquMillimeters, zquBandpass, &out), S_OK);
    EXPECT_DOUBLE_EQ(out.dblVal, 2.0);
    EXPECT_EQ(c.Convert(CComVariant(2.0), zquBandpass, zquMicrons, &out), S_OK);
    EXPECT_DOUBLE_EQ(out.dblVal, 500.0);
    // Bandpass units that cannot reach nanometres: the failure is reported, not a width of 0.
    c.SetHardwareProperty(zqpBandpassUnits, CComVariant(double(zquSeconds)));
    EXPECT_EQ(c.Convert(CComVariant(2.0), zquBandpass, zquMillimeters, &out), E_FAIL);
}

// The rows must stand in the order in which GetFirstZQUnits and GetNextZQUnits hand the units out,
// so a new unit needs its row at the matching place.
TEST(UnitNames, NamesTable) {
    struct Row {
        zqUnits u;
        const char* display;
    } rows[] = {{zquUndefined, "Undefined"},
                {zquMillimeters, "mm"},
                {zquMicrons, "Microns"},
                {zquNanometers, "nm"},
                {zquAngstroms, "A"},
                {zquPicometers, "pm"},
                {zquBandpass, "Bandpass"},
                {zquSteps, "Steps"},
                {zquWavenumbers, "cm-1"},
                {zquDeltaWavenumbers, "DeltaWavenumbers"},
                {zquElectronVolts, "eV"},
                {zquNanoseconds, "ns"},
                {zquMicroseconds, "Microseconds"},
                {zquMilliseconds, "ms"},
                {zquSeconds, "s"},
                {zquMinutes, "Minutes"},
                {zquHours, "Hours"},
                {zquVolts, "V"},
                {zquMillivolts, "mV"},
                {zquMicrovolts, "Microvolts"},
                {zquAmperes, "Amp"},
                {zquMilliAmps, "MilliAmps"},
                {zquMicroAmps, "MicroAmps"},
                {zquCounts, "Counts"},
                {zquCountsPerSecond, "CPS"},
                {zquDegreesCelcius, "C"},
                {zquDegreesFahrenheit, "F"},
                {zquDegreesKelvin, "K"},
                {zquPixels, "Pixels"}};
    CZQConverterObject c;
    zqUnits u;
    CComVariant name;
    EXPECT_EQ(c.GetFirstZQUnits(&u, &name), S_OK);
    for (const auto& r : rows) {
        EXPECT_EQ(u, r.u);
        EXPECT_EQ(qor::com::BstrToUtf8(name.bstrVal), r.display);
        CComBSTR s;
        EXPECT_EQ(CZQConverterObject::GetStringFromUnits(r.u, &s), S_OK);
        EXPECT_EQ(s.utf8(), r.display);
        zqUnits back = zquPixels;
        HRESULT hr = CZQConverterObject::GetUnitsFromString(s, &back);
        if (r.u == zquCountsPerSecond) {
            EXPECT_EQ(hr, E_INVALIDARG);
        } else {
            EXPECT_EQ(hr, S_OK) << r.display;
            EXPECT_EQ(back, r.u) << r.display;
        }
        name.Clear();
        // The unit and name fetched here are compared on the next pass; after the last row the
        // walk must yield the end marker with an empty name.
        c.GetNextZQUnits(&u, &name);
    }
    EXPECT_EQ(u, zquTotalUnitsPlusOne);
    EXPECT_EQ(SysStringLen(name.bstrVal), 0u);
    // Parsing matches the whole text and its case: Nanometers works, NM and Nanometer do not, and
    // A is not confused with Amp. On failure the output keeps its zquPixels.
    struct Parse {
        const char* text;
        HRESULT hr;
        zqUnits u;
    } parses[] = {{"nm", S_OK, zquNanometers},      {"Nanometers", S_OK, zquNanometers},
                  {"NM", E_INVALIDARG, zquPixels},  {"Nanometer", E_INVALIDARG, zquPixels},
                  {"A", S_OK, zquAngstroms},        {"Amp", S_OK, zquAmperes},
                  {"CPS", E_INVALIDARG, zquPixels}, {"cm-1", S_OK, zquWavenumbers}};
    for (const auto& p : parses) {
        zqUnits out = zquPixels;
        CComBSTR t(p.text);
        EXPECT_EQ(CZQConverterObject::GetUnitsFromString(t, &out), p.hr) << p.text;
        EXPECT_EQ(out, p.u) << p.text;
    }
    zqUnits untouched = zquPixels;
    EXPECT_EQ(CZQConverterObject::GetUnitsFromString(nullptr, &untouched), E_INVALIDARG);
    CComBSTR empty;
    // The table above has 29 rows, and 29 has no name, just as -1 has none. This failure still
    // hands back an allocated empty string, not null.
    EXPECT_EQ(CZQConverterObject::GetStringFromUnits(29, &empty), E_FAIL);
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_NE(empty.m_str, nullptr);
    // Frees that string before its address is passed again, which would otherwise lose it.
    empty.Empty();
    EXPECT_EQ(CZQConverterObject::GetStringFromUnits(-1, &empty), E_FAIL);
    const char* types[] = {"Undefined",   "Wavelength", "Slit width", "Time",
                           "Temperature", "Data Units", "Spatial"};
    for (LONG t = 0; t < 7; ++t) {
        CComBSTR s;
        EXPECT_EQ(CZQConverterObject::GetStringFromUnitsType(t, &s), S_OK);
        EXPECT_EQ(s.utf8(), types[t]);
    }
    CComBSTR none;
    // Here a failure leaves the output null, unlike GetStringFromUnits, so callers must cope with
    // both.
    EXPECT_EQ(CZQConverterObject::GetStringFromUnitsType(7, &none), E_FAIL);
    EXPECT_EQ(none.m_str, nullptr);
}
