// The Q9 controller's state with its checked accessors, its defaults, and the conversions that
// need nothing but the state.
#include "q9_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "qor/os/number_parser.h"
#include "qor/os/numeric_field.h"

namespace qor::q9 {

namespace {
// Radians per degree. In double precision cos(90 * kDegree) comes out near 1.6e-15 rather than
// exactly 0, which is why Factor compares against a small threshold.
constexpr double kDegree = 0.017453292519943278;

// The result is cut at 511 characters, so a very long path loses the end of its message. Arguments
// go straight to snprintf: each must match its conversion, and a std::string must be passed as
// c_str().
std::string Format(const char* format, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The grating equation's factor 2 cos(angle) 10^6 / G; false when it is 0 or not finite.
bool Factor(const Grating& g, double* f) {
    // G is the divisor below, and a NaN or infinity in either input would otherwise travel on into
    // the result.
    if (g.G == 0 || !std::isfinite(g.G) || !std::isfinite(g.angle)) return false;
    // An angle of 90 degrees (cosine 0 to the precision of the constant) has no answer.
    const double c = std::cos(g.angle * kDegree);
    if (std::fabs(c) < 1e-9) return false;
    *f = 2.0 * c * 1000000.0 / g.G;
    // A tiny G can still overflow the division, so the quotient is tested as well as the inputs.
    return std::isfinite(*f);
}

// Interpolation needs a pair of entries. With fewer than two, the n - 2 in TableInterpolate would
// wrap around.
bool Usable(const LinTable* t) {
    return t && t->entries.size() >= 2;
}
} // namespace

// A usable table takes precedence over the equation, and both directions make the same choice so
// that they invert each other. Example without a table: G 1200, angle 12.5 and koeff 1.04598e-05
// give f of about 1627.2; 30000 steps past the offset is 0.3138 rad, so the value is about 502.3.
bool GratingStepToValue(const Grating& g, double step, double* value) {
    if (Usable(g.table)) {
        *value = TableInterpolate(*g.table, g.shift, step, false);
        return std::isfinite(*value);
    }
    // From here a false return leaves *value untouched, while a result that is not finite is
    // written before false is returned.
    double f = 0;
    if (!Factor(g, &f) || !std::isfinite(g.koeff)) return false;
    *value = f * std::sin((step - g.offset) * g.koeff);
    return std::isfinite(*value);
}

bool GratingValueToStep(const Grating& g, double value, double* step) {
    if (Usable(g.table)) {
        *step = TableInterpolate(*g.table, g.shift, value, true);
        return std::isfinite(*step);
    }
    double f = 0;
    // koeff divides here, so 0 is refused, although the forward direction accepts it.
    if (!Factor(g, &f) || g.koeff == 0 || !std::isfinite(g.koeff)) return false;
    // Beyond +f or -f asin has no answer, so such a value yields the step for a quarter turn
    // instead of a failure. A NaN passes through the clamp and is caught by the final isfinite.
    const double x = std::clamp(value / f, -1.0, 1.0);
    *step = std::asin(x) / g.koeff + g.offset;
    return std::isfinite(*step);
}

// Needs at least two entries, strictly increasing in step and value, as ReadLinTable ensures for
// what it returns non-empty. The shift is added to the table's steps in both directions, so a step
// converted to a value and back returns to itself.
double TableInterpolate(const LinTable& t, std::int32_t shift, double x, bool byValue) {
    const auto& e = t.entries;
    const size_t n = e.size();
    // key is the column searched and other the column answered; byValue swaps them. The shift is
    // added in double, so a large step cannot overflow an int32.
    auto key = [&](size_t i) { return byValue ? e[i].second : static_cast<double>(e[i].first) + shift; };
    auto other = [&](size_t i) { return byValue ? static_cast<double>(e[i].first) + shift : e[i].second; };
    // The first entry above x (the entries increase: a binary search); the pair around it, or
    // the first or last two.
    size_t low = 0, high = n;
    // Entries before low have keys at or below x, and those from high on have keys above it. The
    // loop ends when the two meet, with high equal to n if no key is above x.
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (key(mid) <= x)
            low = mid + 1;
        else
            high = mid;
    }
    // Outside the table the end pair is extended as a straight line. With entries (100, 10) and
    // (200, 20), x = 150 gives high 1, lo 0 and 15; x = 250 gives high 2, lo 0 and 25.
    size_t lo = high == 0 ? 0 : high == n ? n - 2 : high - 1;
    const size_t hi = lo + 1;
    // The divisor is not zero because neighbouring keys differ in an increasing table.
    return other(lo) + (x - key(lo)) * (other(hi) - other(lo)) / (key(hi) - key(lo));
}

QOR_NUMBER_PARSER_BEGIN
LinTable ReadLinTable(const std::string& path, bool skipZero, std::string* note) {
    // An empty table is the one sign of failure. A file that cannot be opened gives it without a
    // note, while a file with unsuitable entries gives it with one.
    LinTable t;
    std::ifstream in(path);
    if (!in) return t;
    std::string line;
    bool more = false;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        // Lines without a tab, such as blank lines or titles, are passed over and do not count
        // towards the maximum.
        if (tab == std::string::npos) continue;
        const long step = std::strtol(line.substr(0, tab).c_str(), nullptr, 10);
        // strtod skips leading white space, so parsing can start at the tab itself.
        const double value = std::strtod(line.c_str() + tab, nullptr);
        // Text that is no number parses as 0, so with skipZero a row of two words is dropped along
        // with a real 0/0 row.
        if (skipZero && step == 0 && value == 0) continue;
        // The test comes when one more entry is about to be added, so a file with exactly
        // kTableMax entries followed by blank lines causes no note.
        if (t.entries.size() == static_cast<size_t>(kTableMax)) {
            more = true;
            break;
        }
        // long has 64 bits on some platforms; a step outside int32 is held at the nearest limit
        // instead of wrapping.
        t.entries.emplace_back(static_cast<std::int32_t>(std::clamp<long>(step, INT32_MIN, INT32_MAX)),
                               value);
    }
    // If the order check below fails too, its note replaces this one.
    if (more && note)
        *note = Format("%s holds more than %i entries: the first %i are used", path.c_str(), kTableMax,
                       kTableMax);
    // Equal neighbours count as unsorted: two rows with the same step or value would make the
    // interpolation divide by zero. A NaN fails the comparison and so rejects the table as well.
    bool sorted = t.entries.size() >= 2;
    for (size_t i = 1; i < t.entries.size() && sorted; ++i)
        sorted = t.entries[i].first > t.entries[i - 1].first &&
                 t.entries[i].second > t.entries[i - 1].second && std::isfinite(t.entries[i].second);
    if (!t.entries.empty() && !sorted) {
        if (note)
            *note = Format("%s is not used: it needs two or more entries increasing in step and value",
                           path.c_str());
        // The whole table is dropped rather than the bad rows, which makes the conversions fall
        // back on the grating equation.
        t.entries.clear();
    }
    return t;
}
QOR_NUMBER_PARSER_END

int DiodeGain(int present, double reading) {
    // The thresholds depend on the gain the reading was taken at. If readings scale with gain they
    // agree: below 100 at gain 1, or below 1000 at gain 10, would read below 3000 at gain 30. So
    // 500 at gain 10 moves to 30, and 1500 at gain 30 stays there.
    switch (present) {
    case 1:
        return reading < 100 ? 30 : reading < 300 ? 10 : 1;
    case 10:
        return reading < 1000 ? 30 : reading <= 3000 ? 10 : 1;
    case 30:
        // A reading above 4000 goes straight from 30 to 1 without trying 10.
        return reading <= 3000 ? 30 : reading <= 4000 ? 10 : 1;
    default:
        // A gain outside 1, 10 and 30 is kept, whatever the reading.
        return present;
    }
}

// ---- state ----

Q9Model::Q9Model() {
    SetDefaults();
}

// Resets the per-channel and per-grating arrays only. Single settings such as Simulation or
// CentralPixel, and the loaded linearisation tables, keep what they hold, so calling this on a
// used model is not a full reset.
void Q9Model::SetDefaults() {
    // One channel's defaults laid out together; the loop below spreads them over the model's
    // separate arrays. Members left out of a row become 0 or null.
    struct Row {
        const char *name, *comm;
        int electronics, address, type, speed, present, nb;
        std::array<std::uint32_t, 4> positions;
        std::array<double, 6> values;
        std::array<const char*, 6> valueNames;
    };
    // A row's place is its channel number, so the rows must stay in the order of the channel
    // constants. Moving one would give its addresses and positions to another channel.
    const Row rows[kChannels] = {
        {"Slit", "Slit", 5, 5, 10, 200, 1, 3, {102, 60, 27}, {50, 100, 200}, {}},
        {"Spectro", "", 5, 1, 0, 2000, 1, 0, {}, {}, {}},
        {"Hole", "Hole", 5, 3, 10, 350, 1, 3, {134, 463, 0}, {100, 300, 500}, {}},
        {"Filter",
         "Filter",
         5,
         2,
         10,
         300,
         1,
         6,
         {0, 57, 120, 182},
         {0, 0.3, 0.6, 1, 2, 3},
         {"100%", "50%", "25%", "10%", "1%", "0.1%"}},
        {"Grating",
         "",
         0,
         0,
         0,
         0,
         0,
         4,
         {64029, 214385, 364729, 514685},
         {600, 1200, 1800, 2400},
         {"600", "1200", "1800", "2400"}},
        {"Laser",
         "Laser",
         5,
         4,
         10,
         350,
         1,
         3,
         {277, 163, 30, 453},
         {785, 638, 532, 0},
         {"785", "638", "532", "VISU"}},
        {"Polarizer1",
         "Raman Polarization",
         5,
         2,
         10,
         200,
         1,
         3,
         {10, 20, 30},
         {},
         {"Horizontal", "Vertical", "Circular"}},
        {"Polarizer2",
         "Laser Polarization",
         5,
         6,
         10,
         1,
         0,
         3,
         {10, 20, 30},
         {},
         {"Lambda/2", "Lambda/4", "None"}},
        {"Microscope", "Microscope", 5, 6, 11, 1, 1, 2, {1, 0}, {}, {"Trino On", "Trino Off"}},
        {"Video", "Video", 5, 1, 11, 1, 1, 2, {1, 0}, {}, {"On", "Off"}},
        {"WhiteLamp", "White Lamp", 5, 9, 13, 1, 1, 2, {0, 1}, {}, {"On", "Off"}},
        {"ShutterQ91", "Shuter 1", 5, 10, 11, 1, 1, 2, {0, 1}, {}, {"On", "Off"}},
        {"ShutterQ92", "Shutter 2", 5, 11, 11, 1, 1, 2, {0, 1}, {}, {"On", "Off"}},
        {"ShutterQ93", "Shutter 3", 5, 12, 11, 1, 1, 2, {0, 1}, {}, {"On", "Off"}},
        {"SysTemp1", "System Temperature 1", 5, 1, 14, 1, 0, 1, {}, {}, {}},
        {"SysTemp2", "System Temperature 2", 5, 2, 14, 1, 0, 1, {}, {}, {}},
        {"LaserShutter", "Laser Shutter", 5, 2, 20, 1, 1, 1, {}, {}, {}},
        {"LaserRelay", "Laser Relay", 5, 2, 15, 1, 1, 1, {}, {}, {}},
        {"FiberEntrance", "FiberEntrance", 5, 7, 11, 1, 0, 2, {0, 1}, {}, {"Fiber On", "Fiber Off"}},
        {"Reflection", "Diode", 5, 1, 15, 0, 0, 2, {0, 1}, {}, {}},
    };
    for (int c = 0; c < kChannels; ++c) {
        const Row& r = rows[c];
        Name[c] = r.name;
        CommutationName[c] = r.comm;
        Electronics[c] = r.electronics;
        Address[c] = r.address;
        MotorType[c] = r.type;
        Speed[c] = r.speed;
        Present[c] = r.present;
        NbPositions[c] = r.nb;
        for (int k = 0; k < kPositions; ++k) {
            // The values are indexed position first, channel second. A row holds four steps, so
            // the later ones are set to 0 here instead of reading past the array.
            Position[k][c] = k < 4 ? r.positions[k] : 0;
            Values[k][c] = r.values[k];
            // Names left out are null pointers, from which a std::string must not be built.
            ValueName[k][c] = r.valueNames[k] ? r.valueNames[k] : "";
        }
        // The bare numbers follow the row order above: 7 is Polarizer2, and 10 to 15 run from
        // WhiteLamp to SysTemp2.
        Acceleration[c] = (c == 7 || (c >= 10 && c <= 15)) ? 1 : 0;
        CurrentPos[c] = c == kLaserRelay ? 1 : 0;
        Back[c] = c == kSpectro ? 4000 : 0;
        Limit[c] = c == kSpectro ? 100000000 : 0;
    }
    // The filter's last two positions.
    Position[4][kFilter] = 242;
    // These assignments must follow the loop, which has just set both entries to 0. They belong to
    // the names 1% and 0.1%.
    Position[5][kFilter] = 300;
    // Radians per motor step, one for each grating, as used in the sine of the grating equation.
    SpectroKoeff = {1.047e-05, 1.04598e-05, 1.04845e-05, 1.049e-05};
    LinOffset = {};
    SlitHoleOffset = {};
    SpectroLimits = {1000000, 2000000, 3000000, 4000000};
    Focal.fill(207.0);
    Angle.fill(12.5);
    Gamma.fill(5.4);
    LaserActive = {1, 1, 1, 1};
}

// ---- checked access ---------------------------------------------------------------------------

namespace {
using Shape = os::FieldShape;
using FieldRow = os::NumericField<Q9Field>;
// A double holds these 32-bit limits exactly, so one range type serves signed, unsigned and real
// fields.
constexpr double kU32 = 4294967295.0, kI32Lo = -2147483648.0, kI32Hi = 2147483647.0;
constexpr double kAny = std::numeric_limits<double>::max();
// The range of each numeric parameter: the type's range, narrower where the controller relies
// on it (a count of positions, a switch).
constexpr FieldRow kFields[] = {
    {Q9Field::Electronics, "Electronics", kChannels, Shape::U, 0, kU32},
    {Q9Field::Address, "Address", kChannels, Shape::U, 0, kU32},
    {Q9Field::Speed, "Speed", kChannels, Shape::U, 0, kU32},
    {Q9Field::Acceleration, "Acceleration", kChannels, Shape::U, 0, kU32},
    {Q9Field::Present, "Present", kChannels, Shape::U, 0, kU32},
    {Q9Field::MotorType, "MotorType", kChannels, Shape::U, 0, kU32},
    {Q9Field::NbPositions, "NbPositions", kChannels, Shape::U, 0, kPositions},
    {Q9Field::Back, "Back", kChannels, Shape::U, 0, kU32},
    {Q9Field::Limit, "Limit", kChannels, Shape::U, 0, kU32},
    {Q9Field::CurrentPos, "CurrentPos", kChannels, Shape::I, kI32Lo, kI32Hi},
    {Q9Field::SpectroKoeff, "SpectroKoeff", kGratings, Shape::D, -kAny, kAny},
    {Q9Field::Focal, "Focal", kGratings, Shape::D, -kAny, kAny},
    {Q9Field::Angle, "Angle", kGratings, Shape::D, -kAny, kAny},
    {Q9Field::Gamma, "Gamma", kGratings, Shape::D, -kAny, kAny},
    {Q9Field::LinOffset, "LinOffset", kGratings, Shape::I, kI32Lo, kI32Hi},
    {Q9Field::SpectroLimits, "SpectroLimits", kGratings, Shape::U, 0, kU32},
    {Q9Field::LaserActive, "LaserActive", kGratings, Shape::U, 0, 1},
    {Q9Field::SlitHoleOffset, "SlitHoleOffset", kSlitHoleOffsets, Shape::I, kI32Lo, kI32Hi},
    {Q9Field::CentralPixel, "CentralPixel", 1, Shape::U, 0, kU32},
    {Q9Field::InvSpectrum, "InvSpectrum", 1, Shape::U, 0, 1},
    {Q9Field::Simulation, "Simulation", 1, Shape::U, 0, 1},
    {Q9Field::FixedSpectro, "FixedSpectro", 1, Shape::U, 0, 1},
    {Q9Field::FixedSpectroValue, "FixedSpectroValue", 1, Shape::D, -kAny, kAny},
    {Q9Field::WhiteLampIntensity, "WhiteLampIntensity", 1, Shape::U, 0, kU32},
    {Q9Field::MinInitSpeed, "MinInitSpeed", 1, Shape::U, 0, kU32},
    {Q9Field::MaxInitSpeed, "MaxInitSpeed", 1, Shape::U, 0, kU32},
    {Q9Field::InitSpectroOnSmallerGrating, "InitSpectroOnSmallerGrating", 1, Shape::U, 0, kU32},
    {Q9Field::TraceDebug, "TraceDebug", 1, Shape::U, 0, kU32},
    {Q9Field::NoWarningMessage, "NoWarningMessage", 1, Shape::U, 0, kU32},
    {Q9Field::UnlinkLaserVideo, "UnlinkLaserVideo", 1, Shape::U, 0, kU32},
    {Q9Field::Initializing, "Initializing", 1, Shape::U, 0, kU32},
    {Q9Field::CalibratingSpectro, "CalibratingSpectro", 1, Shape::U, 0, kU32},
    {Q9Field::ElectronicRestared, "ElectronicRestared", 1, Shape::I, kI32Lo, kI32Hi},
};

// The enum's number is the row index, so kFields must list its rows in the enum's order. A field
// added to one needs its row at the same place in the other, or names, counts and types get mixed
// up.
const FieldRow& Row(Q9Field f) {
    return kFields[static_cast<int>(f)];
}

// The text getters return references, so the empty answer needs an object that outlives the call.
const std::string& NoText() {
    static const std::string empty;
    return empty;
}

bool ValidChannel(int ch) {
    return ch >= 0 && ch < kChannels;
}
} // namespace

const char* Q9Model::FieldName(Q9Field f) {
    return Row(f).name;
}

int Q9Model::FieldCount(Q9Field f) {
    return Row(f).count;
}

// Returns false so that a setter can refuse and leave in one statement. A later success does not
// clear the text, so it should be read directly after a false.
bool Q9Model::Refuse(std::string why) const {
    refusal_ = std::move(why);
    return false;
}

void* Q9Model::Storage(Q9Field f, int i) {
    if (i < 0 || i >= Row(f).count) return nullptr;
    switch (f) {
    case Q9Field::Electronics:
        return &Electronics[i];
    case Q9Field::Address:
        return &Address[i];
    case Q9Field::Speed:
        return &Speed[i];
    case Q9Field::Acceleration:
        return &Acceleration[i];
    case Q9Field::Present:
        return &Present[i];
    case Q9Field::MotorType:
        return &MotorType[i];
    case Q9Field::NbPositions:
        return &NbPositions[i];
    case Q9Field::Back:
        return &Back[i];
    case Q9Field::Limit:
        return &Limit[i];
    case Q9Field::CurrentPos:
        return &CurrentPos[i];
    case Q9Field::SpectroKoeff:
        return &SpectroKoeff[i];
    case Q9Field::Focal:
        return &Focal[i];
    case Q9Field::Angle:
        return &Angle[i];
    case Q9Field::Gamma:
        return &Gamma[i];
    case Q9Field::LinOffset:
        return &LinOffset[i];
    case Q9Field::SpectroLimits:
        return &SpectroLimits[i];
    case Q9Field::LaserActive:
        return &LaserActive[i];
    case Q9Field::SlitHoleOffset:
        return &SlitHoleOffset[i];
    case Q9Field::CentralPixel:
        return &CentralPixel;
    case Q9Field::InvSpectrum:
        return &InvSpectrum;
    case Q9Field::Simulation:
        return &Simulation;
    case Q9Field::FixedSpectro:
        return &FixedSpectro;
    case Q9Field::FixedSpectroValue:
        return &FixedSpectroValue;
    case Q9Field::WhiteLampIntensity:
        return &WhiteLampIntensity;
    case Q9Field::MinInitSpeed:
        return &MinInitSpeed;
    case Q9Field::MaxInitSpeed:
        return &MaxInitSpeed;
    case Q9Field::InitSpectroOnSmallerGrating:
        return &InitSpectroOnSmallerGrating;
    case Q9Field::TraceDebug:
        return &TraceDebug;
    case Q9Field::NoWarningMessage:
        return &NoWarningMessage;
    case Q9Field::UnlinkLaserVideo:
        return &UnlinkLaserVideo;
    case Q9Field::Initializing:
        return &Initializing;
    case Q9Field::CalibratingSpectro:
        return &CalibratingSpectro;
    case Q9Field::ElectronicRestared:
        return &ElectronicRestared;
    }
    return nullptr;
}

// An index out of range reaches the read helper as a null pointer; the same holds for the two
// getters below.
double Q9Model::Get(Q9Field f, int i) const {
    return os::ReadField(Storage(f, i), Row(f).shape);
}

std::uint32_t Q9Model::GetU(Q9Field f, int i) const {
    return os::ReadFieldU(Storage(f, i), Row(f).shape);
}

std::int32_t Q9Model::GetI(Q9Field f, int i) const {
    return os::ReadFieldI(Storage(f, i), Row(f).shape);
}

// The reason for a refusal is worked out before anything is written, so a refused value leaves the
// field as it was.
bool Q9Model::Set(Q9Field f, int i, double v) {
    void* p = Storage(f, i);
    std::string why = os::FieldRefusal(Row(f), p, i, v);
    // The grating in use indexes the per-grating tables.
    if (why.empty() && f == Q9Field::CurrentPos && i == kGrating && (v < 0 || v >= kGratings))
        why = Format("CurrentPos[%i]: %g is no grating (0-%i)", i, v, kGratings - 1);
    if (!why.empty()) return Refuse(std::move(why));
    os::WriteField(p, Row(f).shape, v);
    return true;
}

const std::string& Q9Model::ChannelName(int ch) const {
    return ValidChannel(ch) ? Name[ch] : NoText();
}

bool Q9Model::SetChannelName(int ch, std::string text) {
    if (!ValidChannel(ch)) return Refuse(Format("Name has no entry %i (0-%i)", ch, kChannels - 1));
    Name[ch] = std::move(text);
    return true;
}

const std::string& Q9Model::Commutation(int ch) const {
    return ValidChannel(ch) ? CommutationName[ch] : NoText();
}

bool Q9Model::SetCommutation(int ch, std::string text) {
    if (!ValidChannel(ch)) return Refuse(Format("CommutationName has no entry %i (0-%i)", ch, kChannels - 1));
    CommutationName[ch] = std::move(text);
    return true;
}

namespace {
// Positions count from 0 in the code and from 1 in the refusal texts: p = 0 is reported as
// Position1.
bool ValidPosition(int p, int ch) {
    return p >= 0 && p < kPositions && ValidChannel(ch);
}
} // namespace

// The 0 for an invalid pair cannot be told from a stored step of 0.
std::uint32_t Q9Model::PositionStep(int p, int ch) const {
    return ValidPosition(p, ch) ? Position[p][ch] : 0;
}

bool Q9Model::SetPositionStep(int p, int ch, double step) {
    if (!ValidPosition(p, ch))
        return Refuse(Format("Position%i has no entry %i (positions 1-%i, channels 0-%i)", p + 1, ch,
                             kPositions, kChannels - 1));
    // Converting a double outside the range of uint32 is undefined, so the checks must come before
    // the cast. 12.5 and -1 are refused, 4294967295 is taken.
    if (!std::isfinite(step) || step != std::trunc(step) || step < 0 || step > kU32)
        return Refuse(
            Format("Position%i[%i]: %g is no step (a whole number 0 to %g)", p + 1, ch, step, kU32));
    Position[p][ch] = static_cast<std::uint32_t>(step);
    return true;
}

double Q9Model::PositionValue(int p, int ch) const {
    return ValidPosition(p, ch) ? Values[p][ch] : 0;
}

bool Q9Model::SetPositionValue(int p, int ch, double value) {
    if (!ValidPosition(p, ch))
        return Refuse(Format("Values%i has no entry %i (positions 1-%i, channels 0-%i)", p + 1, ch,
                             kPositions, kChannels - 1));
    if (!std::isfinite(value)) return Refuse(Format("Values%i[%i]: the value is not a number", p + 1, ch));
    Values[p][ch] = value;
    return true;
}

const std::string& Q9Model::PositionName(int p, int ch) const {
    return ValidPosition(p, ch) ? ValueName[p][ch] : NoText();
}

bool Q9Model::SetPositionName(int p, int ch, std::string text) {
    if (!ValidPosition(p, ch))
        return Refuse(Format("ValueName%i has no entry %i (positions 1-%i, channels 0-%i)", p + 1, ch,
                             kPositions, kChannels - 1));
    ValueName[p][ch] = std::move(text);
    return true;
}

// Clearing after the assignment also drops a refusal text that came along with the edited copy.
void Q9Model::Apply(const Q9Model& edited) {
    if (&edited != this) *this = edited;
    refusal_.clear();
}

// ---- logic ------------------------------------------------------------------------------------

int Q9Model::Kind(int ch) const {
    // In simulation every channel reports no bus, whatever its Electronics setting says.
    if (!ValidChannel(ch)) return kBusNone;
    return Simulation == 1 ? kBusNone : static_cast<int>(Electronics[ch]);
}

int Q9Model::Positions(int ch) const {
    // The minimum is taken on the unsigned count, before the cast. It keeps loops over the
    // positions inside the arrays even if Correct has not run.
    return ValidChannel(ch) ? static_cast<int>(std::min<std::uint32_t>(NbPositions[ch], kPositions)) : 0;
}

// Repairs the two settings that serve as array bounds or indexes, and returns one note per repair.
// An empty list means nothing was changed.
std::vector<std::string> Q9Model::Correct() {
    std::vector<std::string> notes;
    for (int c = 0; c < kChannels; ++c)
        if (NbPositions[c] > kPositions) {
            // The note is made first, while the old count is still there to report.
            notes.push_back(Format("NbPositions of channel %i (%u) is above %i: %i used", c, NbPositions[c],
                                   kPositions, kPositions));
            NbPositions[c] = kPositions;
        }
    if (!ValidGratingIndex()) {
        notes.push_back(
            Format("CurrentPos of the grating (%i) is not a grating: 0 used", CurrentPos[kGrating]));
        CurrentPos[kGrating] = 0;
    }
    return notes;
}

// An index that is no grating gets a shared empty table, which the conversions treat as no table.
const LinTable& Q9Model::Table(int g) const {
    static const LinTable none;
    return g >= 0 && g < kGratings ? tables_[g] : none;
}

void Q9Model::SetTable(int g, LinTable table) {
    if (g >= 0 && g < kGratings) tables_[g] = std::move(table);
}

double Q9Model::SlitHoleCorrection() const {
    // ChannelStepToIndex writes nothing when the step matches no position, so -1 survives as
    // "unknown". Right after SetDefaults the slit stands at 0, which is none of 102, 60 and 27,
    // and the correction is 0.
    std::int32_t s = -1, h = -1;
    ChannelStepToIndex(kSlit, CurrentPos[kSlit], &s);
    ChannelStepToIndex(kHole, CurrentPos[kHole], &h);
    // The offsets are stored by hole, three slits to each: hole 1 with slit 2 reads entry 1 * 3 +
    // 2 = 5.
    if (s >= 0 && s <= 2 && h >= 0 && h <= 2) return SlitHoleOffset[h * 3 + s];
    return 0;
}

// Gathers what the grating conversions need. g is not checked and must be a valid grating. The
// type is written out in full inside because the member function Grating hides its name here.
Grating Q9Model::SpectroGrating(int g) const {
    ::qor::q9::Grating r;
    const double c = SlitHoleCorrection();
    r.G = Values[g][kGrating];
    r.angle = Angle[g];
    r.koeff = SpectroKoeff[g];
    // The slit and hole correction goes into both the equation's offset and the table's shift, so
    // it applies whichever of the two is used. The shift is whole steps, so a fraction is cut off
    // there.
    r.offset = static_cast<double>(Position[g][kGrating]) + c;
    r.shift = static_cast<std::int32_t>(c) + LinOffset[g];
    // Points into this model, so the result must not outlive it. Null selects the equation.
    r.table = tables_[g].entries.size() >= 2 ? &tables_[g] : nullptr;
    return r;
}

void Q9Model::ChannelStepToValue(int channel, double step, double* value) const {
    // When nothing matches, *value keeps what the caller put there, so it should be preset.
    if (!value || !ValidChannel(channel)) return;
    // For this channel a step is the grating's number, not a motor position: with the defaults,
    // step 1 gives 1200.
    if (channel == kGrating) {
        if (step == 0 || step == 1 || step == 2 || step == 3)
            *value = Values[static_cast<int>(step)][kGrating];
        return;
    }
    if (MotorType[channel] == kTypeTemperature) {
        *value = step * 0.001;
        return;
    }
    if (channel == kWhiteLamp) {
        *value = step;
        return;
    }
    // Only an exact match counts: with the default slit, 60 gives 100 and 61 gives nothing. There
    // is no break, so the last of several equal positions wins.
    for (int k = 0; k < Positions(channel); ++k)
        if (static_cast<double>(Position[k][channel]) == step) *value = Values[k][channel];
}

void Q9Model::ChannelValueToStep(int channel, double* step, double value) const {
    if (!step || !ValidChannel(channel)) return;
    if (channel == kGrating) {
        for (int g = 0; g < kGratings; ++g)
            if (Values[g][kGrating] == value) *step = g;
        return;
    }
    if (channel == kWhiteLamp) {
        // The lamp's steps are its intensities (the inverse of StepToValue).
        *step = value;
        return;
    }
    // The last match wins here too. The default Polarizer1 has the value 0 at all three positions,
    // so the value 0 gives step 30.
    for (int k = 0; k < Positions(channel); ++k)
        if (Values[k][channel] == value) *step = Position[k][channel];
}

void Q9Model::ChannelStepToIndex(int channel, double step, std::int32_t* index) const {
    if (!index || !ValidChannel(channel)) return;
    if (channel == kGrating) {
        if (step == 0 || step == 1 || step == 2 || step == 3) *index = static_cast<std::int32_t>(step);
        return;
    }
    // A laser's index is its rank among the active ones. With LaserActive {1, 0, 1, 1} and the
    // default positions, step 30 is position 2 with one active laser before it, so the index is 1.
    if (channel == kLaser) {
        int p = -1;
        // All four lasers are searched, whatever NbPositions says; its default is 3, and the
        // fourth laser would be missed.
        for (int k = 0; k < 4; ++k)
            if (static_cast<double>(Position[k][kLaser]) == step) p = k;
        // A laser that is switched off has no index, so the caller's value stays.
        if (p < 0 || LaserActive[p] != 1) return;
        std::int32_t rank = 0;
        for (int k = 0; k < p; ++k)
            rank += LaserActive[k] == 1;
        *index = rank;
        return;
    }
    for (int k = 0; k < Positions(channel); ++k)
        if (static_cast<double>(Position[k][channel]) == step) *index = k;
}

void Q9Model::StepRange(int ch, double* lower, double* upper) const {
    // The range for channels without a case of their own.
    double lo = -1000, hi = 1000000;
    switch (ch) {
    case kSpectro:
        // The limit belongs to the grating in use, so it changes when the grating does: 1000000
        // for the first and 2000000 for the second by default.
        hi = SpectroLimits[Grating()];
        break;
    case kGrating:
        lo = 0;
        hi = 3;
        break;
    case kPolarizer1:
        hi = 10000000;
        break;
    case kWhiteLamp:
        lo = -1;
        hi = 100;
        break;
    case kSysTemp1:
    case kSysTemp2:
        lo = -100;
        break;
    case kLaserShutter:
    case kLaserRelay:
        lo = 0;
        hi = 1;
        break;
    case kReflection:
        lo = 0;
        hi = 65000;
        break;
    default:
        break;
    }
    if (lower) *lower = lo;
    if (upper) *upper = hi;
}

bool Q9Model::Lacks(int ch) const {
    if (!ValidChannel(ch)) return true;
    // The grating is never lacking: its default Present is 0, yet it can be selected.
    return ch != kGrating && !Present[ch];
}

bool Q9Model::TakesTarget(int ch, double target) const {
    if (!ValidChannel(ch) || !std::isfinite(target)) return false;
    if (ch == kWhiteLamp && target == -1.0) return true; // the stored intensity
    // The fraction is cut towards zero before the range tests, so 3.7 is tested as grating 3.
    const double step = std::trunc(target);
    // Symmetric, so that a target may be negated (the spectrograph turns the other way).
    if (step < -2147483647.0 || step > 2147483647.0) return false;
    if (ch == kGrating) return step >= 0 && step < kGratings;
    // The diode's moves choose its gain: 0 from the present reading, or 1, 10 or 30.
    if (ch == kReflection) return (target == 0 && !Lacks(ch)) || step == 1 || step == 10 || step == 30;
    // A channel the instrument does not have, or one that is only read, does not move.
    if (Lacks(ch)) return false;
    if (MotorType[ch] == kTypeTemperature) return false;
    double lo = 0, hi = 0;
    StepRange(ch, &lo, &hi);
    // The spectrograph is tested against its lower limit only, because SpectroMoveTo brings a
    // target that is too high back to the upper one.
    return step >= lo && (ch == kSpectro || step <= hi);
}

Q9Model::SpectroMove Q9Model::SpectroMoveTo(std::int32_t step) const {
    SpectroMove m;
    // The limit is unsigned and may exceed int32; capping it keeps the cast below valid.
    const auto limit = std::min<std::int64_t>(SpectroLimits[Grating()], INT32_MAX);
    m.clamped = step > limit;
    m.end = m.clamped ? static_cast<std::int32_t>(limit) : step;
    // The board counts in the opposite direction. The step must not be INT32_MIN, whose negation
    // overflows; the symmetric range in TakesTarget keeps it out.
    m.board = -m.end;
    // As board is -end, the sum is the distance still to travel. From 200000, a target of 1500000
    // with limit 1000000 gives end 1000000 and a distance of 800000. The wider type keeps the sum
    // from overflowing.
    m.fast = std::llabs(static_cast<long long>(CurrentPos[kSpectro]) + m.board) > kLongMove;
    return m;
}

bool Q9Model::ChannelIndexToStep(int channel, double* step, std::int32_t index) const {
    // True does not promise that *step was written: here, and for the white lamp, it stays as the
    // caller set it.
    if (!step || !ValidChannel(channel)) return true;
    // An index that is no position of the channel sets nothing and says so (lists of the
    // positions end there).
    if (channel == kGrating) {
        if (index < 0 || index > 3) return false;
        *step = index;
        return true;
    }
    if (channel == kWhiteLamp) return true;
    if (channel == kLaser) {
        int p = 0, rank = 0;
        for (int k = 0; k < 4; ++k)
            if (LaserActive[k] == 1) {
                // Counts active lasers until the rank is reached, undoing ChannelStepToIndex: with
                // LaserActive {1, 0, 1, 1}, index 1 is position 2, by default step 30.
                if (rank == index) {
                    p = k;
                    break;
                }
                ++rank;
            }
        *step = Position[p][kLaser];
        return true;
    }
    // A channel with one position or none has no table to look in (the laser shutter, the relay,
    // the temperatures): it is moved by index as by step, its index is its step.
    if (Positions(channel) <= 1) {
        *step = index;
        return true;
    }
    if (index < 0 || index >= Positions(channel)) return false;
    *step = Position[index][channel];
    return true;
}

std::array<double, 2> Q9Model::SpectroKf(int k) const {
    std::array<double, 2> kf{};
    if (k < 0 || k >= kGratings) return kf;
    // The pair has two forms. With a table for k it is a slope in value per step and LinOffset;
    // without one it is the coefficient in radians per step and the grating's position. A caller
    // must know which applies.
    if (tables_[k].entries.size() >= 2) {
        const int g = Grating();
        // The slope comes from the table of the grating in use when that has one, and from k's own
        // otherwise.
        const LinTable& t = tables_[g].entries.size() >= 2 ? tables_[g] : tables_[k];
        const auto& e = t.entries;
        const double x = CurrentPos[kSpectro];
        size_t high = 0;
        while (high < e.size() && e[high].first + LinOffset[g] <= x)
            ++high;
        // The same choice of pair as in TableInterpolate: the surrounding entries, or the first or
        // last two when the present step lies outside.
        const size_t lo = high == 0 ? 0 : high == e.size() ? e.size() - 2 : high - 1;
        // The shift would cancel in the difference, so it is left out. Entries (100, 10) and (200,
        // 20) give 0.1.
        kf[0] = (e[lo + 1].second - e[lo].second) / static_cast<double>(e[lo + 1].first - e[lo].first);
        kf[1] = LinOffset[k];
    } else {
        kf[0] = SpectroKoeff[k];
        kf[1] = Position[k][kGrating];
    }
    return kf;
}

} // namespace qor::q9
