// The instrument's settings: factory values, the index checks after loading and the accessors
// of the pages, which refuse values outside their ranges.
#include "qor/halcyon/core/state.h"

#include <cmath>

namespace qor::halcyon {

State::State() {
    // The constructor marks every channel's reading as pending and assigns no setting. The factory
    // values come from SetDefaults, which the owner calls itself, as the bench in the tests does.
    ReadPending.fill(1);
}

State::~State() = default;

// Lets a setter refuse in one statement: the reason goes to error_ and kFail comes back. No
// accessor here clears error_ on success, so its text means something only right after a refusal.
HResult State::Refuse(const std::string& why) {
    error_ = why;
    return kFail;
}

// Overwrites the settings in place, first with blanket values and then from the tables below.
// ReadPending and error_ are left as they are.
void State::SetDefaults() {
    // The position in this list is the channel number, so the empty entries must stay: they keep
    // "Detector Shutter" at 21, where the row for channel 21 expects it. Entries missing at the
    // end would be null pointers, not empty strings.
    static const char* const names[kChannels] = {"Slit",
                                                 "Spectro",
                                                 "Hole",
                                                 "Mono",
                                                 "Grating Turret",
                                                 "Filters",
                                                 "Notchs",
                                                 "Shutter1",
                                                 "Shutter2",
                                                 "LinePoint",
                                                 "Commutations",
                                                 "PinHole",
                                                 "",
                                                 "",
                                                 "",
                                                 "",
                                                 "",
                                                 "",
                                                 "",
                                                 "",
                                                 "",
                                                 "Detector Shutter",
                                                 "WhiteLampPolarization",
                                                 "CameraPolarization",
                                                 "",
                                                 "",
                                                 "",
                                                 ""};
    // Clears every channel first, because the rows below cover only some of them. Channels 10, 12
    // to 20 and 24 to 27 have no row and stay absent, with address 0.
    for (int c = 0; c < kChannels; ++c) {
        Name[c] = names[c];
        // DcArg1 has no column in the rows, so this zero is its factory value on every channel.
        Present[c] = Address[c] = Speed[c] = Acceleration[c] = Offset[c] = Back[c] = DcArg1[c] = DcArg2[c] =
            0;
        Koef[c] = 0;
    }
    struct Row {
        int ch, present, address, speed, acc;
        double koef;
        int offset, back, dcArg2;
    };
    // Addresses repeat between rows: channels 0, 3 and 4 all have address 0. A channel therefore
    // cannot be found from its address alone.
    const Row rows[] = {
        {0, 1, 0, 500, 10, 0.25, 530, 400, 0}, {1, 1, 2, 20000, 10, 0, 0, 20000, 0},
        {2, 1, 1, 500, 10, 0.25, 540, 400, 0}, {3, 0, 0, 1000, 10, 0, 0, 4000, 0},
        {4, 1, 0, 0, 0, 0, 0, 0, 5000},        {5, 1, 3, 30, 0, 5.0, 4, 0, 10000},
        {6, 1, 2, 0, 0, 0, 0, 0, 10000},       {7, 0, 3, 0, 0, 0, 0, 0, 10000},
        {8, 1, 1, 0, 0, 0, 0, 0, 10000},       {9, 1, 4, 0, 0, 0, 0, 0, 10000},
        {11, 0, 3, 0, 0, 0, 0, 0, 10000},      {21, 1, 1, 0, 0, 0, 0, 0, 10000},
        {22, 0, 18, 50, 0, 2.0, 720, 0, 0},    {23, 0, 17, 50, 0, 2.0, 720, 0, 0},
    };
    // The channel number of a row is used as an index without a check, so a new row must stay
    // below kChannels.
    for (const Row& r : rows) {
        Present[r.ch] = r.present;
        Address[r.ch] = r.address;
        Speed[r.ch] = r.speed;
        Acceleration[r.ch] = r.acc;
        Koef[r.ch] = r.koef;
        Offset[r.ch] = r.offset;
        Back[r.ch] = r.back;
        DcArg2[r.ch] = r.dcArg2;
    }
    Gratings = {1800, 1200, 600, 300};
    GratingsName = {};
    ActiveGrating = 0;
    // One coefficient and one offset per grating, in the order of Gratings. A wavelength becomes a
    // step by dividing by the coefficient and adding the offset: 500 nm on the first grating is
    // 500 / 0.0020072 + 20000, about step 269103. The coefficient doubles as the groove count
    // halves, so reordering one array means reordering them all.
    KoefSpectro = {0.0020072, 0.0030115, 0.0060226, 0.012044};
    OffsetSpectro = {20000, 20000, 20000, 20000};
    EAngles = Diode = DiodeHole = FactoryAngle = FactoryFocal = FactoryKoef = {};
    FactoryOffset = {};
    // The limit is in steps and is shared by the gratings, so it falls at a different wavelength
    // on each: about 935 nm on the first and about 5611 nm on the fourth.
    SpectroLimit = 485900;
    K7420SpectroSpeed = {1000, 1000, 10000, 25000};
    CenterPixel = {512, 512};
    InvSpectrum = {0, 0};
    Filter = {"---", "D 0.3", "D 0.6", "D 1", "D 2", "D 3", "D 4", "D 5", "D 6"};
    FilterPresent.fill(1);
    // Filter i sits at step i * 5 + 4, so a move to step 24 makes filter 4 active. The row of
    // channel 5 carries the same 5 and 4 as its coefficient and offset; a change here has to be
    // matched there.
    FilterStep = 5;
    FilterOffset = 4;
    ActiveFilter = 0;
    Notch = {"Notch0", "Notch1", "Notch2", "Notch3"};
    ActiveNotch = 0;
    // The wavelengths, names and notch positions of the lasers are parallel arrays. Index 1 is
    // 633.81, "laser1" and notch position 1, which is where the laser 1 configuration sends the
    // notch.
    Laser = {633.81, 633.81, 633.81, 633.81, 0, 0, 0};
    LaserName = {"External Laser", "laser1", "laser2", "HeNe", "Ext. 2", "Ext. 3", "Ext. 4"};
    LaserNotchPos = {0, 1, 2, 3, 0, 0, 0};
    ActiveLaser = ExternalLaserIndex = 0;
    LaserPolarizationBackup10.fill(-3000000);
    LaserPolarizationBackup13.fill(-3000000);
    LaserPolarizationBackup15.fill(-3000000);
    Shutter1Pos = Shutter2Pos = DetectorShutterPos = PinHolePos = 0;
    LinePointPos = 1;
    // The labels of the two shutters run in opposite order: index 0 is "Closed" for Shutter1 but
    // "Open" for Shutter2, so an index must be read with its own shutter's labels.
    Shutter1 = {"Closed", "Open"};
    Shutter2 = {"Open", "Closed"};
    DetectorShutter = {"Closed", "Open"};
    LinePoint = {"Point Mode", "Line Mode"};
    PinHole = {"Pin Hole", "Lens"};
    PolarizationTitleString = "Polarization";
    LaserPolarizationTitleString = "Laser";
    LaserPolarizationString = {"Vertical", "Horizontal", "Circular"};
    RamanPolarizationTitleString = "Raman";
    RamanPolarizationString = {"Vertical", "Horizontal", "None"};
    VisualisationString = {"Trino On", "Trino Off", "FTIR"};
    // The three texts belong to positions 0, 1 and 2. A commutation with two positions normally
    // uses 0 and 2 and leaves the middle text empty: "Video On" is position 2, not 1.
    struct Comm {
        const char* name;
        int nb, address, speed, acc;
        const char *p0, *p1, *p2;
    };
    // The index in this table is the commutation number. Entry 0 has no name and is left out of
    // the list given to the pages, so rank 1 on a page is entry 2, "Micro90/Macro180". The entries
    // with nb 3 make up the list of three-position motors.
    const Comm comms[kComms] = {
        {"", 2, 99, 0, 0, "", "", ""},
        {"Video", 2, 5, 500, 10, "Video Off", "", "Video On"},
        {"Micro90/Macro180", 2, 7, 500, 10, "Micro", "", "Macro90"},
        {"Micro/Macro", 2, 4, 500, 10, "Micro", "", "Macro"},
        {"Raman Polarization", 3, 10, 500, 10, "Vertical", "Horizontal", "None"},
        {"Scrambler", 3, 11, 500, 10, "None", "Scrambler", "Fiber Entrance"},
        {"Line/Point", 0, 99, 500, 10, "Line", "", "Point"},
        {"Fiber Exit", 2, 8, 500, 10, "Internal", "", "External"},
        {"Microscope", 2, 6, 500, 10, "Trino Off", "Trino On", "FTIR"},
        {"PinHole", 2, 16, 500, 10, "PinHole", "", "Lens"},
        {"Laser Polarization", 3, 9, 500, 10, "None", "Lambda/2", "Lambda/4"},
        {"Laser HeNe-Other", 2, 13, 500, 10, "HeNe", "", "Other"},
        {"Laser1/Other", 2, 12, 500, 10, "Laser1", "", "Other/Fiber"},
        {"Laser Polarization2", 3, 14, 500, 10, "None", "Lambda/2", "Lambda/4"},
        {"Laser3", 2, 99, 500, 10, "HeNe", "", "Other/Fiber"},
        {"Laser Polarization3", 3, 8, 500, 10, "None", "Lambda/2", "Lambda/4"},
        {"CCD/PMT", 2, 16, 500, 10, "CCD", "", "PMT"},
        {"Chopper", 2, 99, 200, 200, "Clockwise", "", "CounterClockwise"},
    };
    for (int i = 0; i < kComms; ++i) {
        CommName[i] = comms[i].name;
        CommNbPositions[i] = comms[i].nb;
        CommAddress[i] = comms[i].address;
        CommSpeed[i] = comms[i].speed;
        CommAcceleration[i] = comms[i].acc;
        CommPos0[i] = comms[i].p0;
        CommPos1[i] = comms[i].p1;
        CommPos2[i] = comms[i].p2;
        // Every commutation starts as not fitted, whatever its address, so StopList passes over it
        // until its present flag becomes 1.
        CommPresent[i] = CommPosition1[i] = ActiveCommPos[i] = CommBack[i] = 0;
    }
    // Must follow the loop, which sets every middle position to 0.
    CommPosition1[6] = 2;
    ActiveComm = 0;
    // The factory electronics are number 0. An owner that needs another, like the bench with 1,
    // has to set it after SetDefaults.
    Electronic = TraceDebug = WarnOnCommutationError = NoExternal = UVBelcourt = Chopper = 0;
    InitOnStartup = 1;
    NewMacro90180 = 1;
    m_Pos.fill(0);
}

// Repairs loaded indexes silently instead of refusing them, so that later code can index the
// arrays with them. An index equal to the count is already out of range and goes back to 0.
// Settings other than these indexes are not examined.
void State::CheckIndexes() {
    if (!ValidGrating()) ActiveGrating = 0;
    if (ActiveLaser < 0 || ActiveLaser >= kLasers) ActiveLaser = 0;
    if (ExternalLaserIndex < 0 || ExternalLaserIndex >= kLasers) ExternalLaserIndex = 0;
    if (!ValidComm(ActiveComm)) ActiveComm = 0;
    if (ActiveFilter < 0 || ActiveFilter >= kFilters) ActiveFilter = 0;
    if (ActiveNotch < 0 || ActiveNotch >= kNotches) ActiveNotch = 0;
    // An unknown electronics number becomes 2, not the factory value 0.
    if (Electronic < 0 || Electronic > 2) Electronic = 2;
}

// ---- accessors ---------------------------------------------------------------------------------

HResult State::SetActiveCommutation(std::int32_t c) {
    if (!ValidComm(c)) return Refuse("No commutation " + std::to_string(c) + ".");
    ActiveComm = c;
    return kOk;
}

HResult State::SetElectronics(std::int32_t e) {
    if (e < 0 || e > 2) return Refuse("No electronics " + std::to_string(e) + ".");
    Electronic = e;
    return kOk;
}

HResult State::SetSpectroLimit(std::int32_t limit) {
    if (limit < 0) return Refuse("The spectro limit cannot be below step 0.");
    SpectroLimit = limit;
    return kOk;
}

// The values are matched to the fields of Options by order alone. They share one integer type, so
// reordering the struct would swap switches without a compile error.
Options State::GetOptions() const {
    return {InitOnStartup, UVBelcourt, Chopper, NewMacro90180, NoExternal};
}

HResult State::SetOptions(const Options& o) {
    // All five switches are checked before the first is stored, so a chopper of 2 leaves
    // InitOnStartup unchanged too.
    for (std::int32_t v : {o.initOnStartup, o.uvBelcourt, o.chopper, o.newMacro90180, o.noExternal})
        if (v != 0 && v != 1) return Refuse("A switch is 0 or 1.");
    InitOnStartup = o.initOnStartup;
    UVBelcourt = o.uvBelcourt;
    Chopper = o.chopper;
    NewMacro90180 = o.newMacro90180;
    NoExternal = o.noExternal;
    return kOk;
}

// An unknown channel reads as 0, the same as one that is not fitted; the caller cannot tell the
// two apart.
std::int32_t State::ChannelPresent(std::int32_t channel) const {
    return channel >= 0 && channel < kChannels ? Present[channel] : 0;
}

HResult State::SetChannelPresent(std::int32_t channel, std::int32_t present) {
    if (channel < 0 || channel >= kChannels) return Refuse("No channel " + std::to_string(channel) + ".");
    // Only the value 1 puts a channel on the list of motors to stop; 2 is stored but StopList
    // skips it.
    if (present < 0 || present > 2) return Refuse("Present is 0, 1 or 2.");
    Present[channel] = present;
    return kOk;
}

// Getters are const and cannot call Refuse: they return kFail, leave the output untouched and keep
// any older text in error_.
HResult State::GetMotor(std::int32_t channel, MotorSettings* out) const {
    if (channel < 0 || channel >= kChannels || !out) return kFail;
    *out = {Present[channel],      Address[channel], Speed[channel],
            Acceleration[channel], Offset[channel],  Koef[channel]};
    return kOk;
}

// Stores nothing but the reason for a refusal. Callers therefore return a bare kFail after it,
// since a second Refuse would replace the more exact text. Both ends are allowed: -1 and 355 pass,
// -2 and 356 do not.
HResult State::CheckMotorRange(std::int32_t address, std::int32_t speed, std::int32_t acceleration) {
    // Addresses from 100 are motors of the second K7420 board (255 motors each); -1 is none.
    if (address < -1 || address > 355) return Refuse("The address must lie between -1 and 355.");
    if (speed < 0 || acceleration < 0) return Refuse("Speed and acceleration cannot be negative.");
    return kOk;
}

// Stores all six values or none, as every check comes before the first assignment. Back, DcArg1
// and DcArg2 of the channel keep their values.
HResult State::SetMotor(std::int32_t channel, const MotorSettings& m) {
    if (channel < 0 || channel >= kChannels) return Refuse("No channel " + std::to_string(channel) + ".");
    if (m.present < 0 || m.present > 2) return Refuse("Present is 0, 1 or 2.");
    if (Failed(CheckMotorRange(m.address, m.speed, m.acceleration))) return kFail;
    // Keeps out NaN and infinity, which would spread into every position computed with the
    // coefficient. Zero passes, and several factory rows have it.
    if (!std::isfinite(m.koef)) return Refuse("The coefficient must be a finite number.");
    Present[channel] = m.present;
    Address[channel] = m.address;
    Speed[channel] = m.speed;
    Acceleration[channel] = m.acceleration;
    Offset[channel] = m.offset;
    Koef[channel] = m.koef;
    return kOk;
}

// Only checks; the caller stores the settings after kOk. The first bad value ends the check, so
// error_ names one problem even when there are several.
HResult State::CheckSpectroSettings(const SpectroSettings& s) {
    // One index runs through three arrays, so speeds and accelerations must be at least as long as
    // addresses.
    for (std::size_t i = 0; i < s.addresses.size(); ++i)
        if (Failed(CheckMotorRange(s.addresses[i], s.speeds[i], s.accelerations[i]))) return kFail;
    for (double v : s.scales)
        if (!std::isfinite(v)) return Refuse("The coefficient must be a finite number.");
    for (std::int32_t p : s.presents)
        if (p < 0 || p > 2) return Refuse("Present is 0, 1 or 2.");
    for (std::int32_t g : s.gratings)
        if (g < 0) return Refuse("A grating has 0 grooves per millimetre (none) or more.");
    return kOk;
}

HResult State::CheckGratingSettings(const GratingSettings& s) {
    // The turret brings only an address here; the two zeros satisfy the speed and acceleration
    // checks.
    if (Failed(CheckMotorRange(s.turretAddress, 0, 0))) return kFail;
    for (std::int32_t g : s.gratings)
        if (g < 0) return Refuse("A grating has 0 grooves per millimetre (none) or more.");
    // The list holds pointers, so the arrays are not copied, and all three must have the same type
    // for the list to compile.
    for (const auto* values : {&s.angles, &s.eAngles, &s.focals})
        for (double v : *values)
            if (!std::isfinite(v)) return Refuse("Angles and focal lengths must be finite numbers.");
    return kOk;
}

HResult State::CheckCommutationSettings(std::int32_t present, std::int32_t positions, std::int32_t address,
                                        std::int32_t speed, std::int32_t acceleration, double position1) {
    if (present < 0 || present > 2) return Refuse("Present is 0, 1 or 2.");
    // Zero positions are allowed because the factory entry "Line/Point" has none.
    if (positions < 0 || positions > 3) return Refuse("A commutation has 0 to 3 positions.");
    if (Failed(CheckMotorRange(address, speed, acceleration))) return kFail;
    if (!std::isfinite(position1)) return Refuse("The middle position must be a finite number.");
    return kOk;
}

// Either output may be null when the caller wants only the other.
HResult State::GetFilter(std::int32_t i, std::string* name, bool* present) const {
    if (i < 0 || i >= kFilters) return kFail;
    if (name) *name = Filter[i];
    if (present) *present = FilterPresent[i] != 0;
    return kOk;
}

HResult State::SetFilter(std::int32_t i, const std::string& name, bool present) {
    if (i < 0 || i >= kFilters) return Refuse("No filter " + std::to_string(i) + ".");
    Filter[i] = name;
    FilterPresent[i] = present ? 1 : 0;
    return kOk;
}

HResult State::GetLaser(std::int32_t i, LaserSettings* out) const {
    if (i < 0 || i >= kLasers || !out) return kFail;
    *out = {Laser[i], LaserNotchPos[i], LaserName[i]};
    return kOk;
}

HResult State::SetLaser(std::int32_t i, const LaserSettings& l) {
    if (i < 0 || i >= kLasers) return Refuse("No laser " + std::to_string(i) + ".");
    // The finite test is needed beside the comparison, because NaN < 0 is false and would pass.
    // Zero is accepted, as the last three factory lasers have it.
    if (!std::isfinite(l.wavelength) || l.wavelength < 0)
        return Refuse("A wavelength is a finite number of 0 or more.");
    if (!std::isfinite(l.notchPosition)) return Refuse("The notch position must be a finite number.");
    Laser[i] = l.wavelength;
    LaserNotchPos[i] = l.notchPosition;
    LaserName[i] = l.name;
    return kOk;
}

// There are two detectors, 0 and 1, and a null output is skipped. The centre and the inversion
// have separate setters, so changing one leaves the other alone.
HResult State::GetDetector(std::int32_t d, std::int32_t* centerPixel, std::int32_t* inverted) const {
    if (d < 0 || d > 1) return kFail;
    if (centerPixel) *centerPixel = CenterPixel[d];
    if (inverted) *inverted = InvSpectrum[d];
    return kOk;
}

HResult State::SetDetectorCenter(std::int32_t d, std::int32_t centerPixel) {
    if (d < 0 || d > 1) return Refuse("No detector " + std::to_string(d) + ".");
    if (centerPixel < 0) return Refuse("The centre pixel cannot be negative.");
    CenterPixel[d] = centerPixel;
    return kOk;
}

HResult State::SetDetectorInversion(std::int32_t d, std::int32_t inverted) {
    if (d < 0 || d > 1) return Refuse("No detector " + std::to_string(d) + ".");
    if (inverted != 0 && inverted != 1) return Refuse("The inversion is 0 or 1.");
    InvSpectrum[d] = inverted;
    return kOk;
}

// Returns a reference into this object: it must not outlive the State, and a later SetTexts
// changes what its holder sees. Any set other than kLaser and kRaman gives the visualisation
// texts.
const std::array<std::string, 3>& State::Texts(TextSet set) const {
    return set == TextSet::kLaser   ? LaserPolarizationString
           : set == TextSet::kRaman ? RamanPolarizationString
                                    : VisualisationString;
}

// The choice yields the member itself, so the assignment writes into it. It has to match the
// choice in Texts, or a page would read back another set than it stored.
void State::SetTexts(TextSet set, const std::array<std::string, 3>& texts) {
    (set == TextSet::kLaser   ? LaserPolarizationString
     : set == TextSet::kRaman ? RamanPolarizationString
                              : VisualisationString) = texts;
}

std::string State::Title(TextSet set) const {
    return set == TextSet::kLaser   ? LaserPolarizationTitleString
           : set == TextSet::kRaman ? RamanPolarizationTitleString
                                    : std::string();
}

// Only the laser and Raman sets have a title. For another set the call does nothing and reports
// nothing, and Title returns an empty string.
void State::SetTitle(TextSet set, const std::string& title) {
    if (set == TextSet::kLaser)
        LaserPolarizationTitleString = title;
    else if (set == TextSet::kRaman)
        RamanPolarizationTitleString = title;
}

} // namespace qor::halcyon
