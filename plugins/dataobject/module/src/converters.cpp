// Unit converters registered under "Converter.<kind>.<from>.<to>".
#include <cmath>

#include "qor/data/units.h"
#include "working_objects.h"

namespace qor::dataobject {

namespace {

// A number of the data object's "Acq" table (row `row`, column "Value").
bool acqValue(IQorObject* data, const char* row, double& out) {
    if (!data) return false;
    IQorObject* t = nullptr;
    if (Failed(sdk::Kernel()->LookupObject("Table", "Acq", nullptr, &t, data, nullptr)) || !t) return false;
    std::int32_t r = -1, c = -1;
    double v = 0;
    if (Failed(static_cast<IQorTable*>(t)->GetCell(row, &r, "Value", &c, &v, 6))) return false;
    out = v;
    return std::isfinite(v) && v > 0;
}

// The laser wavelength in nm: the data's own record, else the position of the "Laser" motor.
bool laserWavelength(IQorObject* data, double& nm) {
    if (acqValue(data, "Laser", nm)) return true;
    double v = 0;
    const char* unit = nullptr;
    // Its value (the motor's unit), not its step count.
    if (Succeeded(sdk::Kernel()->GetMotorPosition("Laser", &v, &unit, nullptr, MOVE_KIND_VALUE, nullptr,
                                                  nullptr, nullptr, nullptr, 0, nullptr)) &&
        v > 0 && (!unit || !*unit || data::equalsNoCase(unit, "nm"))) {
        nm = v;
        return true;
    }
    return false;
}

template <class T>
HResult convertValues(const char* quantity, const char* from, const char* to, T* v, std::size_t n,
                      IQorObject* data, const double* exposure) {
    data::SpectralUnit sf, st;
    if (data::parseSpectralUnit(from, sf) && data::parseSpectralUnit(to, st)) {
        double laser = 0;
        if (data::needsLaser(sf, st) && !laserWavelength(data, laser)) return kFail;
        return data::convertSpectral(sf, st, v, n, laser) ? kOk : kFail;
    }
    data::IntensityUnit ifrom, ito;
    if (data::parseIntensityUnit(from, ifrom) && data::parseIntensityUnit(to, ito)) {
        double e = exposure ? *exposure : 0;
        if (!(e > 0) && !acqValue(data, "Exposition", e)) return kFail;
        return data::convertIntensity(ifrom, ito, v, n, e) ? kOk : kFail;
    }
    (void)quantity;
    return kFail;
}

} // namespace

HResult UnitConverter::Convert(const char* quantity, Word, const char* fromUnit, const char* toUnit,
                               void* values, std::int32_t count, IQorObject* data, double* exposure, Word,
                               std::int32_t elementType) {
    if (!fromUnit || !toUnit || count < 0 || (count > 0 && !values)) return kFail;
    if (data::equalsNoCase(fromUnit, toUnit)) return kOk;
    const auto n = static_cast<std::size_t>(count);
    // 8 floats, 5 floats handed on by the dispatcher, anything else doubles
    if (elementType == ELEM_FLOAT || elementType == 5)
        return convertValues(quantity, fromUnit, toUnit, static_cast<float*>(values), n, data, exposure);
    return convertValues(quantity, fromUnit, toUnit, static_cast<double*>(values), n, data, exposure);
}

} // namespace qor::dataobject
