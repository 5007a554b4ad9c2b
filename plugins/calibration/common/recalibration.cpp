// Spectrum recalibration after new spectrograph coefficients, and the small look-ups the
// calibration code shares.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calibration_common.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/number_parser.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/message.h"

namespace qor::calibration {

// Recomputes the axes of displayed spectra after the spectrograph coefficients change, and holds
// small wrappers for finding motors, objects and table cells through the kernel.
// RecalibrateSpectra walks the areas, picks the spectra taken with the grating concerned and
// passes each to SingleWindow or Scanned. SingleWindow turns the old centre into a motor step with
// the old pair and back into a value with the new pair, then has the spectrometer compute the
// axis. Scanned does the same by formula for each point. The channel must hold the new pair again
// whenever SingleWindow returns.
IHostKernel* K() {
    return sdk::Kernel();
}

MotorRef FindMotor(const char* name) {
    MotorRef m;
    IQorObject* c = nullptr;
    if (Failed(K()->GetMotorPosition(name, nullptr, nullptr, nullptr, 0, nullptr, &c, &m.channel, nullptr, 0,
                                     nullptr)) ||
        !c)
        return {};
    m.controller = static_cast<IQorController*>(c);
    return m;
}

// Zero covers a missing motor and a failed query alike, so callers need no separate error test.
std::int32_t PositionCount(const MotorRef& m) {
    if (!m) return 0;
    std::int32_t count = 0;
    if (Failed(m.controller->GetInfo(m.channel, nullptr, nullptr, nullptr, nullptr, 0,
                                     reinterpret_cast<Word>(&count))))
        return 0;
    return count;
}

// Writes its outputs only on success, so a caller can preset a default, as InitOptions does with
// 3.0. Either pointer may be null when that part is not wanted.
bool MotorValue(const char* name, double* value, std::string* unit) {
    const char* u = nullptr;
    double v = 0;
    if (Failed(K()->GetMotorPosition(name, &v, &u, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                     nullptr, 0, nullptr)))
        return false;
    if (value) *value = v;
    if (unit) *unit = u ? u : "";
    return true;
}

// Returns the number of the move just started, or -1 if it was refused. The counter has to be read
// directly after MoveMotor, because a later move would advance it.
std::int32_t MoveMotorWithId(const char* name, double value, const char* unit, std::uint32_t flags) {
    if (Failed(K()->MoveMotor(name, value, unit, flags, 0))) return -1;
    Word counter = 0; // the kernel numbers its moves with its move counter
    K()->GetStatus(STATUS_CHANGE_COUNT, nullptr, &counter, nullptr);
    return static_cast<std::int32_t>(counter);
}

QOR_NUMBER_PARSER_BEGIN
double ParseNumber(const std::string& text) {
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped here. It
    // always uses a decimal point, whatever the locale.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    // Text after the number is ignored, so "1200 abc" gives 1200. Unreadable, out-of-range or
    // non-finite input gives 0, which a caller cannot tell from a typed 0.
    return r.ec == std::errc() && std::isfinite(v) ? v : 0;
}
QOR_NUMBER_PARSER_END

std::string Format(const char* format, double value) {
    // The format must take exactly one double. Text longer than 63 characters is cut.
    char b[64];
    std::snprintf(b, sizeof b, format, value);
    return b;
}

std::string FormatInt(const char* format, long long value) {
    char b[64];
    std::snprintf(b, sizeof b, format, value);
    return b;
}

// A failed look-up gives null even if the kernel wrote something to the pointer, so a null test is
// enough for callers.
IQorObject* Lookup(const char* name, const char* instance, IQorObject* parent) {
    IQorObject* o = nullptr;
    if (Failed(K()->LookupObject(name, instance, nullptr, &o, parent, nullptr))) return nullptr;
    return o;
}

IQorObject* Find(const char* name, const char* instance, IQorObject* parent) {
    IQorObject* o = nullptr;
    if (Failed(K()->FindObject(name, instance, &o, parent, nullptr))) return nullptr;
    return o;
}

// found separates a missing cell from an empty one, as both give an empty string. The text is
// copied, so it stays valid when the table changes later.
std::string CellText(IQorObject* table, const char* row, const char* column, bool* found) {
    const char* text = nullptr;
    const bool ok = table && Succeeded(static_cast<IQorTable*>(table)->GetCell(row, nullptr, column, nullptr,
                                                                               &text, CELL_TEXT));
    if (found) *found = ok && text;
    return ok && text ? text : "";
}

namespace {

// Puts a coefficient pair into the spectrograph channel.
void SetPair(const Recalibration& r, double koeff, double zero) {
    // The controller expects Koeff first, then Zero. The index is copied because SetKf takes it by
    // address and r is const.
    double pair[2] = {koeff, zero};
    std::int32_t index = r.gratingIndex;
    r.spectro.controller->SetKf(r.spectro.channel, reinterpret_cast<Word>(pair), 2,
                                reinterpret_cast<Word>(&index));
}

// The new pair goes back into the channel whatever happens in between.
struct NewPairGuard {
    const Recalibration& r;
    bool restored = false;
    // Covers the early return while the old pair is in the channel. Once the new pair has been put
    // back, restored stops a second write.
    ~NewPairGuard() {
        if (!restored) SetPair(r, r.koeff, r.zero);
    }
};

IQorConverter* Converter() {
    return static_cast<IQorConverter*>(Lookup("Converter.Dispather"));
}

bool Convert(IQorConverter* converter, const char* from, const char* to, float* values, std::int32_t count,
             IQorObject* data) {
    // Nothing to convert counts as success and leaves the values as they are: no converter, an
    // unknown unit or two equal units. Otherwise the values are converted in place.
    if (!converter || !from || !to || os::IEquals(from, to)) return true;
    return Succeeded(converter->Convert("Spectr", 0, from, to, values, count, data, nullptr, 0, ELEM_FLOAT));
}

void ConvertCentre(double* value, const std::string& from, const char* to) {
    // An empty unit means the value is taken to be in the target unit already.
    if (from.empty() || os::IEquals(from, to)) return;
    K()->ConvertUnit(value, from.c_str(), 1, 1, 0, 0, to);
}

bool SingleWindow(const Recalibration& r, IQorDataMatrix* data, IQorObject* acq,
                  IQorSpectrometer* spectrometer, IQorObject* detector, const std::uint32_t* zones,
                  std::int32_t points, const char* axisUnit, double centre, const std::string& centreUnit) {
    if (!r.spectro) return false;
    ConvertCentre(&centre, centreUnit, "nm");
    double step = 0, newCentre = centre;
    {
        NewPairGuard guard{r};
        // The motor step at which the spectrum was taken has not changed, only its meaning. The
        // old pair finds that step from the recorded centre, and the new pair then gives the
        // corrected centre for it.
        SetPair(r, r.appliedKoeff, r.appliedZero);
        if (Failed(r.spectro.controller->ValueToStep(r.spectro.channel, &step, centre))) return false;
        SetPair(r, r.koeff, r.zero);
        guard.restored = true;
        if (Failed(r.spectro.controller->StepToValue(r.spectro.channel, step, &newCentre))) return false;
    }
    std::vector<float> axis(static_cast<std::size_t>(points));
    // The first two zone values limit the pixels used. Without zones the whole detector counts,
    // for example 0 to 1023 for 1024 points.
    const std::int32_t first = zones ? static_cast<std::int32_t>(zones[0]) : 0;
    const std::int32_t last = zones ? static_cast<std::int32_t>(zones[1]) : points - 1;
    const char* unit = nullptr;
    if (Failed(spectrometer->Calibrate(axis.data(), points, first, last, &newCentre, detector, 0, &unit, 0)))
        return false;
    if (!Convert(Converter(), "nm", axisUnit, axis.data(), points, data)) return false;
    // newCentre is in nm and goes back to the unit of the table cell. Storing it matters because
    // the next recalibration reads its centre from this cell.
    double shown = newCentre;
    ConvertCentre(&shown, "nm", centreUnit.empty() ? "nm" : centreUnit.c_str());
    const std::string text = Format("%f", shown);
    const char* value = text.c_str();
    static_cast<IQorTable*>(acq)->SetCell("Spectro", nullptr, "Value", nullptr, &value, CELL_TEXT);
    // The axis is replaced only after every fallible step has succeeded, so a failure above leaves
    // the spectrum with its old axis.
    data->SetAxis(-1, axis.data(), points, nullptr, nullptr, nullptr, 0, ELEM_FLOAT);
    K()->UpdateObject(data, 0, nullptr);
    return true;
}

bool Scanned(const Recalibration& r, IQorDataMatrix* data, std::int32_t points, const char* axisUnit,
             const float* axisValues, const std::string& centreUnit) {
    IQorConverter* converter = Converter();
    std::vector<double> x(static_cast<std::size_t>(points));
    if (!axisValues) {
        // Without a table of values the axis is spread evenly over its range: from 400 to 500 with
        // 5 points, the third is 400 + 100 * 2 / 4 = 450.
        double first = 0, last = 0;
        data->GetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE);
        ConvertCentre(&first, centreUnit, "nm");
        ConvertCentre(&last, centreUnit, "nm");
        // A single point keeps its one value (no spacing to spread).
        for (std::int32_t i = 0; i < points; ++i)
            x[static_cast<std::size_t>(i)] = points > 1 ? first + (last - first) * i / (points - 1) : first;
    } else {
        // The conversion works in place, so it is given a copy of the caller's values.
        std::vector<float> f(axisValues, axisValues + points);
        if (!Convert(converter, axisUnit, "nm", f.data(), points, data)) {
            ui::PromptService::messageBox(nullptr, "Could Not Convert Spectrum", "Calibration",
                                          ui::MB_ICONWARNING);
            return false;
        }
        for (std::int32_t i = 0; i < points; ++i)
            x[static_cast<std::size_t>(i)] = f[static_cast<std::size_t>(i)];
    }
    std::vector<float> out(static_cast<std::size_t>(points));
    for (std::int32_t i = 0; i < points; ++i) {
        const double v = x[static_cast<std::size_t>(i)];
        // The bracket undoes the old pair and applies the new zero. With old pair 2 and 10, new
        // pair 2.5 and 8, a value of 500 becomes 2.5 * (250 + 10 - 8) = 630. Equal pairs leave the
        // value unchanged apart from rounding. appliedKoeff must not be zero, which
        // RecalibrateSpectra checks.
        out[static_cast<std::size_t>(i)] =
            static_cast<float>(r.koeff * (v / r.appliedKoeff + r.appliedZero - r.zero));
    }
    const char* view = nullptr;
    if (Succeeded(K()->GetViewUnit(&view, nullptr)) && view && *view && converter)
        Convert(converter, "nm", view, out.data(), points, data);
    data->SetAxis(-1, out.data(), points, nullptr, nullptr, nullptr, 0, ELEM_FLOAT);
    K()->UpdateObject(data, 0, nullptr);
    return true;
}

} // namespace

// Returns how many spectra got a new axis. Spectra that do not qualify are passed over without a
// message.
int RecalibrateSpectra(const Recalibration& r) {
    IQorObject* spectrometerObject = Find("Spectrometer");
    if (!spectrometerObject) return 0;
    auto* spectrometer = static_cast<IQorSpectrometer*>(spectrometerObject);
    IQorObject* detector = nullptr;
    const std::uint32_t* zones = nullptr;
    std::int32_t zoneCount = 0;
    spectrometer->GetDetector(&detector, &zones, &zoneCount, 0, nullptr);
    if (zoneCount < 1) zones = nullptr;
    // Scanned divides by this coefficient, so zero, infinity and NaN end the work before any
    // spectrum is touched.
    if (!(r.appliedKoeff != 0) || !std::isfinite(r.appliedKoeff)) return 0;
    std::set<IQorObject*> done; // a spectrum shown in several areas is recalibrated once
    int changed = 0;
    // Asks for one area after another by number until none is found. An area without a data list
    // is skipped and the search goes on.
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* areaObject = nullptr;
        if (Failed(K()->LookupObject("Area", nullptr, nullptr, &areaObject, nullptr, &skip)) || !areaObject)
            break;
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        if (Failed(static_cast<IQorArea*>(areaObject)->GetDataList(&list, &count)) || !list) continue;
        // The list is copied first because UpdateObject is called during the walk, and the loop
        // must not depend on the area's own array. A negative count gives an empty copy.
        const std::vector<IQorObject*> items(list, list + std::max(count, 0));
        for (IQorObject* item : items) {
            // The item is recorded before the tests below, so a spectrum that fails them is not
            // examined again in another area.
            if (!item || !done.insert(item).second) continue;
            auto* data = static_cast<IQorDataMatrix*>(item);
            const void* values = nullptr;
            std::int32_t axisCount = 0, points = 0;
            const char* name = nullptr;
            const char* axisUnit = nullptr;
            if (Failed(data->GetAxis(-1, &values, &axisCount, nullptr, &name, &axisUnit, 0, ELEM_FLOAT)) ||
                !name || !os::IEquals(name, "Spectr"))
                continue;
            std::int32_t dims = 0;
            const std::int32_t* sizes = nullptr;
            if (Failed(data->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) || dims < 1 || !sizes)
                continue;
            // The spectral axis is the last dimension, so its size is the number of points in one
            // spectrum.
            points = sizes[dims - 1];
            if (points < 1) continue;
            if (axisCount < points) values = nullptr; // a table shorter than the data is no axis
            IQorObject* acq = Lookup("Table", "Acq", item);
            if (!acq) continue;
            bool hasGrating = false;
            const std::string grating = CellText(acq, "Grating", "Value", &hasGrating);
            // A missing grating entry must be rejected explicitly, since ParseNumber would read it
            // as 0. The groove counts have to match exactly: "1200" matches 1200, "1200.5" does
            // not.
            if (!hasGrating || ParseNumber(grating) != r.grooves) continue;
            const std::string spectro = CellText(acq, "Spectro", "Value");
            const std::string centreUnit = CellText(acq, "Spectro", "Unit");
            std::vector<float> axisCopy;
            // The values belong to the data object, whose axis is about to be replaced, so the
            // work is done on a copy.
            if (values)
                axisCopy.assign(static_cast<const float*>(values),
                                static_cast<const float*>(values) + points);
            const std::string unitText = axisUnit ? axisUnit : "";
            bool ok = false;
            // "multi" in place of a centre value means there is no single motor position to
            // convert. Such a spectrum goes to Scanned if its detector size is exactly the text
            // "1".
            if (os::IEquals(spectro, "multi")) {
                if (CellText(acq, "Detector Size", "Value") != "1") continue; // multi-window: unchanged
                ok = Scanned(r, data, points, unitText.c_str(), values ? axisCopy.data() : nullptr,
                             centreUnit);
            } else {
                ok = SingleWindow(r, data, acq, spectrometer, detector, zones, points, unitText.c_str(),
                                  ParseNumber(spectro), centreUnit);
            }
            changed += ok ? 1 : 0;
        }
    }
    return changed;
}

} // namespace qor::calibration
