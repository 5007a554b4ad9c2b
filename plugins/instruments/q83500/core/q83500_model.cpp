// The triple spectrometer's controller state: defaults, the checked hand-over of edited
// parameters, and the logic over the state.
#include "q83500_model.h"

#include "qor/k7420/kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>

namespace qor::q83500 {

namespace {
// The parameters' defaults, set by a model of their own (its members are the parameters).
struct Defaults : Q83500Params {
    // Fills a parameter set with defaults, takes in edited sets only after a check, and works out
    // scales, targets and motor commands from the result. DefaultParams gives the model its first
    // state; Check compares an edit with the present state, and Apply stores the whole edit or
    // none of it and keeps the reason in refusal_. For a move, TakesTarget says whether a channel
    // accepts a step, SlitTarget and DriveTarget limit it, and DriveCommand turns a target into
    // the motor's own count. The active slit and grating indexes select the table rows used, so
    // they are tested before use.
    Defaults() {
        Q52800 = 1;
        Q835kVersion = ElectronicType = Simulation = CalibrationMode = EnableCounter = TraceDebug =
            ManualHole = 0;
        BarType = "nm";
        CounterOffset.fill(0);
        tmpOffset.fill(0);
        Name = {"MultiSlits", "Spectro", "Mono", "Grating", "", "", "", "", "", "", "", "", ""};
        Address.fill(0);
        Address[0] = -1, Address[1] = 0, Address[2] = 3, Address[3] = 7;
        Speed.fill(0);
        Acceleration.fill(0);
        Back.fill(0);
        MotorSecurityLimit.fill(0);
        MotorSecurityLowLimit.fill(0);
        // Motors 1 and 2 alone get a speed, an acceleration and a window of -1000000 to 1000000.
        // The others keep the zeros filled in above, so the fills have to come first.
        for (int m : {1, 2}) {
            Speed[m] = 3000;
            Acceleration[m] = 1000;
            Back[m] = 100;
            MotorSecurityLimit[m] = 1000000.0;
            MotorSecurityLowLimit[m] = -1000000.0;
        }
        InvMotor.fill(0);
        // Makes Counter negate the steps of motor 2: a target of 500 goes out as -500.
        InvMotor[2] = 1;
        MotorPositions.fill(0);
        struct Slit {
            const char *name, *shortName;
            int present, address, speed, acc;
            float koef, back;
            int position, limit;
        };
        // A null short name falls back to the full name in the loop below. The table needs a row
        // for each of the kSlits slits, because a row left out would be zeroed and have a null
        // full name too.
        const Slit slits[kSlits] = {
            {"First Stage Axial Entrance", "Entrance", 2, 4, 500, 300, 1.0f, 0, 0, 20000},
            {"First Stage Lateral Entrance", nullptr, 0, 5, 500, 300, 0, 200.0f, 0, 20000},
            {"First Intermediate Slit", "1st Int. Slit", 1, 2, 100, 10, 2.5f, 0, 40, 20000},
            {"Additive Mode Entrance", nullptr, 0, 0, 500, 300, 0, 0, 0, 20000},
            {"Additive Mode Exit", nullptr, 0, 0, 500, 300, 0, 0, 0, 20000},
            {"Second Intermediate Slit", "2nd Int. Slit", 1, 1, 100, 10, 2.5f, 0, 40, 10000},
            {"Second Stage Axial Exit", nullptr, 0, 0, 500, 300, 0, 0, 0, 20000},
            {"Third Stage Axial Entrance", nullptr, 0, 0, 500, 300, 0, 0, 0, 20000},
            {"Third Stage Axial Exit", nullptr, 0, 0, 500, 300, 0, 0, 0, 20000},
        };
        for (int i = 0; i < kSlits; ++i) {
            SlitName[i] = slits[i].name;
            SlitShortName[i] = slits[i].shortName ? slits[i].shortName : slits[i].name;
            SlitPresent[i] = slits[i].present;
            SlitAddress[i] = slits[i].address;
            SlitSpeed[i] = slits[i].speed;
            SlitAcceleration[i] = slits[i].acc;
            SlitKoef[i] = slits[i].koef;
            SlitBack[i] = slits[i].back;
            SlitsPositions[i] = slits[i].position;
            SlitSecurityLimit[i] = slits[i].limit;
            SlitOffset[i] = 0;
        }
        ActiveSlit = 2;
        InitCommutations_ = InitManualCommutations = 0;
        struct Comm {
            const char *name, *p0, *p1;
            int present, address, address2, reverse2, active, wait;
        };
        const Comm comms[6] = {
            {"First Stage Lateral Entrance", "Lateral", "Axial", 1, 1, -1, 0, 1, 1000},
            {"Analysis mode", "Micro", "Macro", 2, 0, -1, 0, 0, 1000},
            {"Spectrograph", "Triple", "Single", 1, 0, 5, 1, 0, 1000},
            {"Premonochromator", "Subtractive", "Additive", 1, 2, 3, 0, 0, 1000},
            {"Second/Third Stage", "Direct", "Adaptation", 1, 0, 5, 1, 0, 1000},
            {"Detection System", "Multichannel", "Monochannel", 1, 6, -1, 0, 0, 2000},
        };
        for (int i = 0; i < kComms; ++i) {
            // Keeps the loop from reading past the six rows; commutations beyond them get empty
            // names, zeros and a second address of -1.
            const bool row = i < 6;
            CommName[i] = row ? comms[i].name : "";
            CommPos0[i] = row ? comms[i].p0 : "";
            CommPos1[i] = row ? comms[i].p1 : "";
            CommPresent[i] = row ? comms[i].present : 0;
            CommAddress[i] = row ? comms[i].address : 0;
            CommAddress2[i] = row ? comms[i].address2 : -1;
            CommReverse2[i] = row ? comms[i].reverse2 : 0;
            CommActivePos[i] = row ? comms[i].active : 0;
            CommWaitTime[i] = row ? comms[i].wait : 0;
            CommReverse[i] = CommMode[i] = 0;
        }
        ActiveComm = 0;
        LaserShutter = 3;
        LaserShutterAddress = 3;
        Gratings = {1800, 600};
        GratingNames = {};
        GratingPresent = {1, 1};
        ActiveGrating = 0;
        GratingList0.fill(0);
        GratingList1.fill(0);
        GratingMonoList.fill(0);
        // The first entries repeat the two values of Gratings, so ListEntry finds the matching
        // list row for either active grating.
        GratingList0[0] = 1800;
        GratingList1[0] = 600;
        GratingMonoList[0] = 1800;
        GratingListNames0 = GratingListNames1 = GratingMonoListNames = {};
        KoefSpectro = {0.004285, 0.01285};
        OffsetSpectro = {1670.0, 1670.0};
        SpectroKoeffList0.fill(1.0);
        SpectroKoeffList1.fill(1.0);
        SpectroOffsetList0.fill(0.0);
        SpectroOffsetList1.fill(0.0);
        MonoKoeffList.fill(1.0);
        MonoOffsetList.fill(0.0);
        BaseGratingKoeff = 1.8;
        MonoGrating = 1800;
        GratingMonoName.clear();
        KoeffMono = 0.001;
        OffsetMono = 100.0;
        MonoFocal = 640.0;
        MonoAngle = 9.85;
        AdditiveFocal = AdditiveAngle = AdditiveCentralPixel = {0.0, 0.0};
        SubstractiveFocal = {640.0, 640.0};
        SubstractiveAngle = {9.85, 9.85};
        SubstractiveCentralPixel = {512.0, 512.0};
        DiodePos = {0.0, 0.0};
        LinkSpectroMono = 1;
        BackupSecondIntSlit = 0.0;
        SecurityLimit = PMTSecurityLimit = 10.0;
        ActivateSecurity = PMTActivateSecurity = 1;
        OptimizeSlit_ = OptimizedSlitMessageDisplayed = SpectroMonoCalibration = 0;
    }
};

// Cuts the text at 255 characters. The arguments are not checked against the format, so each must
// have the type its specifier expects, which is why Check casts its counts to int.
std::string Text(const char* format, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}
} // namespace

// The return value is converted to the base type; nothing is lost, since Defaults adds no members.
Q83500Params DefaultParams() {
    return Defaults();
}

Q83500Model::Q83500Model() : Q83500Params(DefaultParams()) {}

// Returns the first reason to refuse the edit, or an empty string to accept it. The helpers do
// nothing once `why` is set, so the order of the calls decides which fault is named.
std::string Q83500Model::Check(const Q83500Params& e) const {
    std::string why;
    // Numbers that the conversions, the security margins and the pictures compute with.
    auto number = [&](const char* name, double now, double next, int index) {
        // A value the ini files brought in and the edit left alone is no change (NaN included).
        if (!why.empty() || next == now || std::isfinite(next) || (std::isnan(next) && std::isnan(now)))
            return;
        // An index of -1 marks a single value and leaves the brackets out; an array element is
        // named like "SlitKoef[2]".
        why = index < 0 ? Text("%s: the value is not a number", name)
                        : Text("%s[%i]: the value is not a number", name, index);
    };
    auto numbers = [&](const char* name, const auto& now, const auto& next) {
        for (std::size_t i = 0; i < next.size(); ++i)
            number(name, static_cast<double>(now[i]), static_cast<double>(next[i]), static_cast<int>(i));
    };
    // A new index must lie from 0 to count - 1. An unchanged one passes even outside that range,
    // so other methods cannot rely on Check and test ValidSlit or ValidGrating before they index.
    auto index = [&](const char* name, std::int32_t now, std::int32_t next, std::int32_t count) {
        if (!why.empty() || next == now || (next >= 0 && next < count)) return;
        why = Text("%s: %i is outside 0 to %i", name, static_cast<int>(next), static_cast<int>(count - 1));
    };
    numbers("MotorSecurityLimit", MotorSecurityLimit, e.MotorSecurityLimit);
    numbers("MotorSecurityLowLimit", MotorSecurityLowLimit, e.MotorSecurityLowLimit);
    numbers("SlitKoef", SlitKoef, e.SlitKoef);
    numbers("SlitBack", SlitBack, e.SlitBack);
    numbers("KoefSpectro", KoefSpectro, e.KoefSpectro);
    numbers("OffsetSpectro", OffsetSpectro, e.OffsetSpectro);
    numbers("SpectroKoeffList0", SpectroKoeffList0, e.SpectroKoeffList0);
    numbers("SpectroKoeffList1", SpectroKoeffList1, e.SpectroKoeffList1);
    numbers("SpectroOffsetList0", SpectroOffsetList0, e.SpectroOffsetList0);
    numbers("SpectroOffsetList1", SpectroOffsetList1, e.SpectroOffsetList1);
    numbers("MonoKoeffList", MonoKoeffList, e.MonoKoeffList);
    numbers("MonoOffsetList", MonoOffsetList, e.MonoOffsetList);
    numbers("AdditiveFocal", AdditiveFocal, e.AdditiveFocal);
    numbers("AdditiveAngle", AdditiveAngle, e.AdditiveAngle);
    numbers("AdditiveCentralPixel", AdditiveCentralPixel, e.AdditiveCentralPixel);
    numbers("SubstractiveFocal", SubstractiveFocal, e.SubstractiveFocal);
    numbers("SubstractiveAngle", SubstractiveAngle, e.SubstractiveAngle);
    numbers("SubstractiveCentralPixel", SubstractiveCentralPixel, e.SubstractiveCentralPixel);
    numbers("DiodePos", DiodePos, e.DiodePos);
    number("BaseGratingKoeff", BaseGratingKoeff, e.BaseGratingKoeff, -1);
    number("KoeffMono", KoeffMono, e.KoeffMono, -1);
    number("OffsetMono", OffsetMono, e.OffsetMono, -1);
    number("MonoFocal", MonoFocal, e.MonoFocal, -1);
    number("MonoAngle", MonoAngle, e.MonoAngle, -1);
    number("BackupSecondIntSlit", BackupSecondIntSlit, e.BackupSecondIntSlit, -1);
    number("SecurityLimit", SecurityLimit, e.SecurityLimit, -1);
    number("PMTSecurityLimit", PMTSecurityLimit, e.PMTSecurityLimit, -1);
    // The indexes into the tables.
    index("ActiveSlit", ActiveSlit, e.ActiveSlit, kSlits);
    index("ActiveGrating", ActiveGrating, e.ActiveGrating, kGratingPlaces);
    index("ActiveComm", ActiveComm, e.ActiveComm, kComms);
    return why;
}

// On refusal the parameters stay as they were and refusal_ holds the reason; on success refusal_
// is empty again.
bool Q83500Model::Apply(const Q83500Params& edited) {
    refusal_ = Check(edited);
    if (!refusal_.empty()) return false;
    // The cast limits the assignment to the parameter part, so the model's other members are not
    // touched. An edit that is the model itself needs no copy.
    if (&edited != static_cast<const Q83500Params*>(this)) static_cast<Q83500Params&>(*this) = edited;
    return true;
}

// ---- logic ------------------------------------------------------------------------------------

bool Q83500Model::AnySlit() const {
    // Counts every value above 0, so a slit marked 2, such as the default first one, is included,
    // although SlitRange accepts only 1.
    return std::any_of(SlitPresent.begin(), SlitPresent.end(), [](std::int32_t p) { return p > 0; });
}

// Gives the factor and offset of the channel's active row; the temporary offsets are added for the
// spectro and mono channels only. For other channels it returns true and leaves both outputs as
// they were, so the caller must set them beforehand.
bool Q83500Model::Scale(std::int32_t channel, double* koef, double* offset) const {
    if (channel == kSlitChannel) {
        if (!ValidSlit()) return false;
        *koef = SlitKoef[ActiveSlit], *offset = SlitOffset[ActiveSlit];
    } else if (channel == kSpectro) {
        if (!ValidGrating()) return false;
        *koef = KoefSpectro[ActiveGrating], *offset = OffsetSpectro[ActiveGrating] + tmpOffset[0];
    } else if (channel == kMono) {
        *koef = KoeffMono, *offset = OffsetMono + tmpOffset[1];
    }
    return true;
}

// Turns an index among the gratings marked exactly 1 into its place on the turret. `step` may be
// null when only the existence matters.
bool Q83500Model::TurretStep(std::int32_t index, double* step) const {
    const int place =
        k7420::NthPresent(kGratingPlaces, index, [this](int i) { return GratingPresent[i] == 1; });
    if (place < 0) return false;
    if (step) *step = place;
    return true;
}

// Finds the active grating's value in its list. The loop runs to the end, so the last of several
// equal entries wins, and 0 is also the answer when nothing matches or the active grating is
// invalid.
int Q83500Model::ListEntry() const {
    const auto& list = ActiveGrating == 0 ? GratingList0 : GratingList1;
    int entry = 0;
    for (int i = 0; i < kLists; ++i)
        if (ValidGrating() && list[i] == Gratings[ActiveGrating]) entry = i;
    return entry;
}

std::string Q83500Model::PictureName() const {
    std::string name = "Q83500-";
    // Only positions 0 and 1 add a digit; another value is skipped and shortens the name. The
    // defaults give "Q83500-100000.bmp".
    for (int i = 0; i < 6; ++i)
        if (CommActivePos[i] == 1 || CommActivePos[i] == 0) name += CommActivePos[i] == 1 ? '1' : '0';
    return name + ".bmp";
}

// Element k tells whether segment k is lit; element 0 is unused. Later steps override earlier
// ones, so their order matters. For the positions 1, 0, 0, 0, 0, 0 the lit segments are 1, 3, 4,
// 6, 7, 10, 12, 14, 16, 18 and 19.
std::array<bool, kSegments + 1> Q83500Model::Segments(const std::array<std::int32_t, 6>& pos) {
    std::array<bool, kSegments + 1> lit{};
    const int E = pos[0], A = pos[1], G = pos[2], P = pos[3], T = pos[4], D = pos[5];
    // With T at 1 the value of G is ignored and treated as 0, so G = 1 and T = 1 take the branches
    // for t = 0.
    const int t = T == 1 ? 0 : G;
    auto on = [&](std::initializer_list<int> s) {
        for (int k : s)
            lit[k] = true;
    };
    auto off = [&](std::initializer_list<int> s) {
        for (int k : s)
            lit[k] = false;
    };
    auto offRange = [&](int a, int b) {
        for (int k = a; k <= b; ++k)
            lit[k] = false;
    };
    if (E == 1) {
        on({1, 6, 18});
        off({9});
    } else {
        on({9, 18});
        off({1, 2, 5, 6});
    }
    if (A == 0) {
        if (E == 1) {
            on({1, 3, 4});
            off({2});
        } else {
            off({3, 4, 5});
        }
    } else {
        if (E == 1) on({1, 2});
        off({3, 4, 5});
    }
    if (t != 0 && E != 0) {
        on({8, 17});
        off({7, 10, 14});
    } else {
        on({10, 14});
        off({8, 17});
        lit[7] = E != 0;
    }
    // The exact opposite of the condition for segments 8 and 17 above, so P and T are drawn only
    // on the other path. It has to come after that block, because T = 1 lights segment 17 again.
    if (t == 0 || E == 0) {
        if (P == 0) {
            on({12, 14});
            off({11, 13});
        } else if (P == 1) {
            on({11, 13, 14});
            off({12});
        }
        if (T == 0) {
            on({16});
            off({15, 17});
        } else if (T == 1) {
            on({15, 17});
            off({16});
        }
    }
    if (D == 0) {
        on({19});
        off({20});
    } else {
        on({20});
        off({19});
        if (D == 2) off({19, 20});
    }
    // A position of 2 darkens the path from its element onward. The ranges widen from 15-20 to
    // 1-20 and come last, so that no earlier step can light a darkened segment again.
    if (T == 2 && (E == 0 || (E == 1 && t == 0))) offRange(15, 20);
    if (P == 2 && (E == 0 || (E == 1 && t != 1))) offRange(11, 20);
    if (t == 2 && E != 0) offRange(7, 20);
    if (A == 2 && E != 0) offRange(2, 20);
    if (E == 2) offRange(1, 20);
    return lit;
}

bool Q83500Model::TakesTarget(std::int32_t channel, double step, bool turretInUse) const {
    // Steps are 32-bit counts: a target outside them names no position, index or commutation.
    if (!std::isfinite(step) || std::trunc(step) < std::numeric_limits<std::int32_t>::min() ||
        std::trunc(step) > std::numeric_limits<std::int32_t>::max())
        return false;
    // The conversion is defined only because the range was tested above; the fraction is dropped,
    // so -0.5 counts as 0.
    const auto v = static_cast<std::int32_t>(std::trunc(step));
    switch (channel) {
    case kSlitChannel:
        return ValidSlit();
    case kTurret:
        // With the turret not in use any 32-bit step is accepted; otherwise it must name one of
        // the places.
        return !turretInUse || (v >= 0 && v < kGratingPlaces);
    case kComm:
        return CommutationCode(v, nullptr, nullptr);
    case kSpectro:
    case kMono:
    case kDetection:
    case kHole:
        return true;
    default:
        return false;
    }
}

// Splits a code of four times the commutation plus the position: 5.9 is cut to 5 and gives
// commutation 1, position 1. The highest commutation accepted is kLaserShutter. Either output may
// be null, as when TakesTarget asks only for validity.
bool Q83500Model::CommutationCode(double step, int* commutation, int* position) {
    const double t = std::trunc(step);
    if (!std::isfinite(t) || t < 0 || t >= 4.0 * (kLaserShutter + 1)) return false;
    const int v = static_cast<int>(t);
    if (commutation) *commutation = v / 4;
    if (position) *position = v % 4;
    return true;
}

// Only a slit marked exactly 1 has a range. A negative limit gives an upper end of 0, which keeps
// the bounds in the order that std::clamp in SlitTarget requires.
bool Q83500Model::SlitRange(double* lower, double* upper) const {
    if (!ValidSlit() || SlitPresent[ActiveSlit] != 1) return false;
    if (lower) *lower = 0;
    if (upper) *upper = std::max(0, SlitSecurityLimit[ActiveSlit]);
    return true;
}

// With the default active slit and its limit of 20000, 25000 becomes 20000 and -5 becomes 0.
// Without a range the step passes unchanged.
double Q83500Model::SlitTarget(double step) const {
    double lower = 0, upper = 0;
    if (!SlitRange(&lower, &upper)) return step;
    return std::clamp(step, lower, upper);
}

double Q83500Model::DriveTarget(std::int32_t m, double step, bool reference) const {
    if (m != kSpectro && m != kMono) return step;
    double target = std::min(step, MotorSecurityLimit[m]);
    // A reference move skips the lower limit but not the upper one. The inner min lets the upper
    // limit win if the two are crossed: with a lower limit of 500 and an upper of 100, a step of
    // 300 gives 100 and not 500.
    if (!reference) target = std::max(target, std::min(MotorSecurityLowLimit[m], MotorSecurityLimit[m]));
    return target;
}

double Q83500Model::Counter(std::int32_t m, double step) const {
    return m >= 0 && m < kMotors && InvMotor[m] == 1 ? -step : step;
}

double Q83500Model::DriveCommand(std::int32_t m, double target) const {
    double command = Counter(m, target);
    // Electronics of type 1 get the distance from the stored position instead of an absolute
    // target. Both terms pass through Counter so that their signs agree: for an inverted motor at
    // 200 with target 500 the command is -500 + 200 = -300.
    if (ElectronicType == 1 && m >= 0 && m < kPositions) command -= Counter(m, MotorPositions[m]);
    return command;
}

void Q83500Model::AdaptSpeed(double distance, std::int32_t* speed, std::int32_t* acceleration) {
    // The factor gives a ratio of 300 for 10 steps at speed 3000 and acceleration 1000, the
    // instrument's reference case; a move down adapts as one up.
    k7420::AdaptSpeed(distance, 0.001, k7420::NegativeDistance::kMagnitude, speed, acceleration);
}

} // namespace qor::q83500
