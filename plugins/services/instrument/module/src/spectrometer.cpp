/*
 * Describes the optical instrument and calibrates its detector pixels. Stored parameters,
 * registered with the host in Init, are combined with live motor positions and the detector's own
 * pixel data into a geometry, which the grating functions turn into wavelengths or a bandpass.
 * GetDetector remembers the second detector, and the calibrations compare against it to pick that
 * detector's centre and orientation. Several getters return pointers into members, so those
 * results last only until the member changes.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "qor/sdk/text.h"
#include "spectrometer_object.h"

namespace qor::services {

namespace {

using sdk::sameText;

bool startsWith(const std::string& s, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return s.size() >= n && sameText(s.substr(0, n).c_str(), prefix);
}

// Lets a short list serve more configurations than it has values: an index past the end takes the
// last value, and the fallback is used only for an empty list. With two focal lengths, index 3
// gives the second.
template <class T> T element(const std::vector<T>& v, std::size_t i, T fallback) {
    if (v.empty()) return fallback;
    return v[std::min(i, v.size() - 1)];
}

// A motor's position as a value in its unit (not in controller steps), with its index.
bool motor(const char* name, double& value, const char** unit, std::int32_t* index) {
    return Succeeded(sdk::Kernel()->GetMotorPosition(name, &value, unit, index, MOVE_KIND_VALUE, nullptr,
                                                     nullptr, nullptr, nullptr, 0, nullptr));
}

// The video calibration record in use: the one asked for, else the one of the objective and
// video source in place.
std::int32_t videoRecord(const std::int32_t* videoIndex) {
    if (videoIndex) return *videoIndex;
    std::int32_t objective = 0, source = 0;
    double v = 0;
    motor("Objective", v, nullptr, &objective);
    motor("VSource", v, nullptr, &source);
    // Each source has a block of eight records: objective 2 with source 1 is record 10. Objective
    // indices must stay below 8 to keep the blocks apart.
    return objective + 8 * source;
}

// The pixel count and width the detector reports, where it reports them.
void readDetectorPixels(IQorObject* det, SpectrographGeometry& g) {
    // The zeros mean "not reported" below, so values the detector leaves alone keep what the
    // geometry already holds. det must be a non-null IQorDetector, as the cast is unchecked.
    std::int32_t columns = 0, rows = 0;
    double width = 0;
    std::uint32_t flags = 0;
    static_cast<IQorDetector*>(det)->GetDetectorInfo(&columns, &rows, &width, &flags);
    if (columns > 0) g.pixels = static_cast<std::uint32_t>(columns);
    if (width > 0) g.pixelWidthUm = width;
}

// The position in this list is the index callers pass to GetMotor, so the order is part of the
// interface, and the length must match the bound of 9 there.
const char* const kMotors[10] = {"Spectro",   "Hole",   "Slit", "Laser", "Grating",
                                 "Objective", "Filter", "X",    "Y",     "Z"};
// Each pair is the display name and then the motor name, which differ only for "Reflection".
// GetMotorName indexes it with its own bound of 14, and its order is not that of kMotors.
const char* const kMotorNames[15][2] = {{"Laser", "Laser"},
                                        {"Grating", "Grating"},
                                        {"Spectro", "Spectro"},
                                        {"Filter", "Filter"},
                                        {"Slit", "Slit"},
                                        {"Hole", "Hole"},
                                        {"Objective", "Objective"},
                                        {"Z", "Z"},
                                        {"Piezo", "Piezo"},
                                        {"Reflection", "LastReflection"},
                                        {"Notch", "Notch"},
                                        {"Line/Point", "Line/Point"},
                                        {"PinHole", "PinHole"},
                                        {"WhiteLampPolarization", "WhiteLampPolarization"},
                                        {"CameraPolarization", "CameraPolarization"}};

} // namespace

// Gives the object usable detector zones and a complete grating table before Init reads the stored
// settings.
SpectrometerObject::SpectrometerObject() {
    // Six records of six values. The first, with o = 256, is 1, 1024, 36, 46, 1, 256; GetDetector
    // and SetDetector divide the records among the detectors by position.
    for (std::uint32_t o = 256; o <= 1536; o += 256) {
        const std::uint32_t rec[6] = {1, 1024, o / 7, o / 7 + 10, 1, 256};
        detLim.insert(detLim.end(), rec, rec + 6);
    }
    // Three groups of ten rows: focal lengths at 0, angles at 10, grooves at 20. geometry relies
    // on this layout.
    param.assign(30, 0.0);
    for (int i = 0; i < 10; ++i) {
        param[static_cast<std::size_t>(i)] = 800;
        param[static_cast<std::size_t>(10 + i)] = 5;
        param[static_cast<std::size_t>(20 + i)] = selGrating[i];
    }
}

// Registers the parameters and then repairs what depends on them. The order matters: the grating
// selection is updated before the default table copies it, and both need the registered values.
HResult SpectrometerObject::Init() {
    IHostKernel* k = sdk::Kernel();
    const std::uint32_t c = PARAM_CONFIG_INI, a = PARAM_CONFIG_INI | PARAM_ARRAY, ad = a | PARAM_DEFAULT_INI;
    param.clear(); // the stored value, when there is one, decides; the default comes below
    k->RegisterParam(this, "DetLim", &detLim, PARAM_UINT32 | a, 1);
    k->RegisterParam(this, "Detector", &detector, PARAM_STRING | c, 1);
    k->RegisterParam(this, "Devices", &devices, PARAM_STRING | a, 1);
    k->RegisterParam(this, "DevSel", &devSel, PARAM_STRING | a, 1);
    k->RegisterParam(this, "Grating", &grating, PARAM_DOUBLE | a, 1);
    k->RegisterParam(this, "Focal", &focal, PARAM_DOUBLE | ad, 1);
    k->RegisterParam(this, "Angle", &angle, PARAM_DOUBLE | ad, 1);
    k->RegisterParam(this, "Gamma", &gamma, PARAM_DOUBLE | ad, 1);
    k->RegisterParam(this, "Center", &center, PARAM_UINT32 | a, 1);
    k->RegisterParam(this, "OptMode", &optMode, PARAM_UINT32 | a, 1);
    k->RegisterParam(this, "VideoLimits", &videoLimits, PARAM_DOUBLE | a, 1);
    k->RegisterParam(this, "VideoCenter", &videoCenter, PARAM_DOUBLE | a, 1);
    k->RegisterParam(this, "VideoLaser", &videoLaser, PARAM_DOUBLE | a, 1);
    k->RegisterParam(this, "VideoScanner", &videoScanner, PARAM_DOUBLE | a, 1);
    k->RegisterParam(this, "SelGrating", selGrating, PARAM_UINT32 | c, 10);
    k->RegisterParam(this, "SuffGrating", suffGrating, PARAM_STRING | c, 10);
    k->RegisterParam(this, "ModeGrating", modeGrating, PARAM_UINT32 | c, 3);
    k->RegisterParam(this, "Param", &param, PARAM_DOUBLE | ad, 1);
    k->RegisterParam(this, "CalcMode", &calcMode, PARAM_UINT32 | c | PARAM_DEFAULT_INI, 1);
    k->RegisterParam(this, "ExMode", &exMode, PARAM_UINT32 | c, 1);
    // Devices come in pairs of type and object name, so the names are at the odd positions. The
    // lookup's result is not used, and a device that is not found does not stop Init.
    for (std::size_t i = 1; i < devices.size(); i += 2) {
        IQorObject* o = nullptr;
        k->FindObject(devices[i].c_str(), nullptr, &o, nullptr, nullptr);
    }
    // The two current gratings go into the selection, the first into an even slot and the second
    // into an odd one. modeGrating[1] = 1 and modeGrating[2] = 2 give slots 2 and 5; the limits 8
    // and 9 keep large modes inside the ten entries.
    if (grating.size() >= 2) {
        const std::size_t a1 = std::min<std::size_t>(2 * modeGrating[1], 8),
                          b1 = std::min<std::size_t>(2 * modeGrating[2] + 1, 9);
        selGrating[a1] = static_cast<std::uint32_t>(grating[0]);
        selGrating[b1] = static_cast<std::uint32_t>(grating[1]);
    }
    // Still empty after registration means no table was stored, so each row starts with the first
    // focal length and angle and its own grating.
    if (param.empty()) {
        param.assign(30, 0.0);
        for (int i = 0; i < 10; ++i) {
            param[static_cast<std::size_t>(i)] = element(focal, 0, 800.0);
            param[static_cast<std::size_t>(10 + i)] = element(angle, 0, 5.0);
            param[static_cast<std::size_t>(20 + i)] = selGrating[i];
        }
    } else {
        // A stored table may have fewer than ten rows per group, and geometry expects the offsets
        // 10 and 20.
        migrateGratingTable(param);
    }
    return kOk;
}

// Gives the current centre in nm. It returns true in each case, so callers take nm without looking
// at the result. A nonzero values_[1], set through SetValue, reads "Premono" instead of "Spectro".
bool SpectrometerObject::centreNm(double& nm) {
    const char* unit = nullptr;
    double v = 0;
    if (!motor(values_[1] != 0 ? "Premono" : "Spectro", v, &unit, nullptr)) {
        nm = 500.0; // an unreadable spectrograph counts as 500 nm
        return true;
    }
    // A missing or empty unit is taken as nm already.
    if (unit && *unit && !sameText(unit, "nm")) sdk::Kernel()->ConvertUnit(&v, unit, 1, 1, 0, 0, "nm");
    nm = v;
    return true;
}

// Reads the motors a calibration depends on, with a fallback for each. A grating that cannot be
// read or is not positive counts as 1800, and config keeps the caller's value if its motor fails,
// so callers must initialise it.
void SpectrometerObject::readMotors(double& grooves, double& laser, std::int32_t& config) {
    grooves = 1800;
    double v = 0;
    std::int32_t index = 0;
    if (motor("Grating", v, nullptr, nullptr) && v > 0) grooves = v;
    if (motor("SpectroConf", v, nullptr, &index)) config = index;
    // Only a positive reading replaces laser_, so the last good one is returned when the motor
    // fails.
    if (motor("Laser", v, nullptr, nullptr) && v > 0) laser_ = v;
    laser = laser_;
}

// Builds the geometry for configuration c, without the detector's pixel count and width, which the
// callers add. Settings are found in two steps: maps_ turns the configuration into an index for
// each kind of setting, and element reads the list at that index.
SpectrographGeometry SpectrometerObject::geometry(std::int32_t c, bool second, double grooves) {
    SpectrographGeometry g;
    g.grooves = grooves;
    // Configurations outside 0 to 3 use the nearest valid one, so maps_ is not read out of range.
    auto clampMap = [&](int m, std::int32_t cfg) { return maps_[m][std::clamp(cfg, 0, 3)]; };
    const int cGrating = clampMap(2, c), cAngle = clampMap(1, c), cFocal = clampMap(0, c),
              cOpt = clampMap(3, c);
    (void)cGrating;
    g.halfAngleDeg = element(angle, static_cast<std::size_t>(cAngle), 5.0);
    g.focalMm = element(focal, static_cast<std::size_t>(cFocal), 800.0);
    // The tilt is stored in degrees and shares the index of the angle, so the two lists must be
    // kept in the same order.
    g.tiltRad = element(gamma, static_cast<std::size_t>(cAngle), 0.0) * std::numbers::pi / 180.0;
    // The second detector's centres and orientations follow two places after the main one's.
    const int cc = clampMap(4, c) + (second ? 2 : 0);
    g.centrePixel = static_cast<double>(element(center, static_cast<std::size_t>(cc), 512u));
    g.inverted = (element(optMode, static_cast<std::size_t>(cOpt + (second ? 2 : 0)), 0u) & 1) != 0;
    // With bit 0 set, the grating's own row replaces the configuration's focal length and angle.
    // If param[21] equals the grooves, param[1] and param[11] are used. The match is exact, and
    // without one the values above stay.
    if (calcMode & 1) {
        for (std::size_t i = 0; i < 10 && 20 + i < param.size(); ++i)
            if (param[20 + i] == grooves) {
                g.focalMm = param[i];
                g.halfAngleDeg = param[10 + i];
                break;
            }
    }
    // Makes the focal length readable through GetValue(0) and overwrites whatever SetValue stored
    // there.
    values_[0] = g.focalMm;
    return g;
}

// The first step of both calibrations. It returns true when the call is finished, with the outcome
// in result, and false when c is set and the wavelengths still have to be computed.
bool SpectrometerObject::calibrationSettled(float* dst, std::int32_t count, std::int32_t first,
                                            std::int32_t last, const double* centre, double& c,
                                            HResult& result) {
    // The callers cast count, first and last to unsigned later, so negative numbers must be turned
    // away here.
    if (!dst || count <= 0 || first < 0 || last < first) {
        result = kFail;
        return true;
    }
    if (centre)
        c = *centre;
    else
        centreNm(c);
    // One value is just the centre, so neither the grating nor a detector is needed.
    if (count == 1) {
        dst[0] = static_cast<float>(c);
        result = kOk;
        return true;
    }
    return false;
}

// Combines the centre, the motors and the detector's pixels into one calibration. The unit is set
// first, so the caller has it even when the call fails.
HResult SpectrometerObject::Calibrate(float* dst, std::int32_t count, std::int32_t first, std::int32_t last,
                                      const double* centre, IQorObject* det, std::int32_t mode,
                                      const char** unit, Word) {
    if (unit) *unit = "nm";
    double c = 0;
    if (HResult settled = kOk; calibrationSettled(dst, count, first, last, centre, c, settled))
        return settled;
    double grooves = 1800, laser = laser_;
    std::int32_t config = 0;
    // Mode 3 reuses the grating and configuration of the previous reading instead of asking the
    // motors again; 0 grooves means there is none yet. The centre is not cached. calibrate treats
    // 3 like any nonzero mode and computes the end pixels.
    if (mode == 3 && cacheGrooves_ != 0) {
        grooves = cacheGrooves_;
        laser = cacheLaser_;
        config = cacheConfig_;
    } else {
        readMotors(grooves, laser, config);
        cacheGrooves_ = grooves;
        cacheLaser_ = laser;
        cacheConfig_ = config;
    }
    if (!det) return kFail; // the detector gives the pixel count and width
    // secondDetector_ is set by GetDetector while "Second" is selected; a detector it has not
    // recorded gets the main detector's centre and orientation.
    SpectrographGeometry g = geometry(config, det == secondDetector_ && det != nullptr, grooves);
    readDetectorPixels(det, g);
    return calibrate(g, c, dst, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(first),
                     static_cast<std::uint32_t>(last), mode)
               ? kOk
               : kFail;
}

// Works like Calibrate but lets the caller replace single values, needs no detector, and neither
// uses nor updates the cached motor readings. The mode follows from count: two values give the end
// pixels, more are averaged.
HResult SpectrometerObject::CalibrateEx(float* dst, std::int32_t count, std::int32_t first, std::int32_t last,
                                        const double* centre, IQorObject* det,
                                        const std::int32_t* centrePixel, const std::int32_t* pixelCount,
                                        const double* pixelWidth, const double* focalMm,
                                        const double* angleDeg, const double* groovesMm, Word,
                                        const double* tilt, Word) {
    double c = 0;
    if (HResult settled = kOk; calibrationSettled(dst, count, first, last, centre, c, settled))
        return settled;
    double grooves = 1800, laser = 0;
    std::int32_t config = 0;
    readMotors(grooves, laser, config);
    // Replaced before geometry runs, because the grating table is searched by grooves.
    if (groovesMm) grooves = *groovesMm;
    SpectrographGeometry g = geometry(config, det != nullptr && det == secondDetector_, grooves);
    // Precedence rises from here: fixed defaults, then what the detector reports, then the
    // caller's overrides.
    g.pixels = 1024;
    g.pixelWidthUm = 20.0;
    if (det) readDetectorPixels(det, g);
    if (centrePixel) g.centrePixel = *centrePixel;
    if (pixelCount && *pixelCount > 0) g.pixels = static_cast<std::uint32_t>(*pixelCount);
    if (pixelWidth) g.pixelWidthUm = *pixelWidth;
    if (focalMm) g.focalMm = *focalMm;
    if (angleDeg) g.halfAngleDeg = *angleDeg;
    // Taken in radians as it is, unlike the stored tilt, which geometry converts from degrees.
    if (tilt) g.tiltRad = *tilt;
    return calibrate(g, c, dst, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(first),
                     static_cast<std::uint32_t>(last), count == 2 ? 1 : 0)
               ? kOk
               : kFail;
}

// Spreads count positions evenly from one end to the other, both included, and applies the scanner
// calibration. From 0 to 100 with 5 values the raw positions are 0, 25, 50, 75 and 100.
HResult SpectrometerObject::GetScannerAxis(float* values, std::int32_t count, std::uint32_t from,
                                           std::uint32_t to, Word, Word, Word, const char** unit,
                                           std::int32_t* flag) {
    if (unit) *unit = "µm";
    // Keeps the divisor from being 0 for a single value, which is then the start position.
    const double d = count < 3 ? 1.0 : static_cast<double>(count - 1);
    for (std::int32_t i = 0; values && i < count; ++i) {
        // to is made a double before the subtraction, so an axis running downwards does not wrap
        // around as unsigned numbers would.
        double p = from + (static_cast<double>(to) - from) * i / d;
        // Coefficient 0 is the offset and 1 the factor: with 10 and 0.5, position 100 becomes 60.
        // The sign change below comes after this, so it reverses the offset too.
        if (scannerCoefficients_.size() >= 2) p = p * scannerCoefficients_[1] + scannerCoefficients_[0];
        if (exMode & 1) p = -p;
        values[i] = static_cast<float>(p);
    }
    if (flag) {
        // A negative flag means the controller has not been asked yet; a later call reuses the
        // stored answer.
        if (scannerFlag_ < 0) {
            IQorObject* controller = nullptr;
            scannerFlag_ = 0;
            if (Succeeded(sdk::Kernel()->GetMotorPosition("Scanner", nullptr, nullptr, nullptr, 0, nullptr,
                                                          &controller, nullptr, nullptr, 0, nullptr)) &&
                controller) {
                std::int32_t channel = 0;
                double step = 0, backlash = 0;
                std::uint32_t status = 0, flags = 0;
                // Unread, whether there is a scanner is not known: the answer is the read's failure.
                if (const HResult read = static_cast<IQorController*>(controller)
                                             ->GetStep(&channel, &step, &status, 1, &backlash, &flags);
                    Failed(read))
                    return read;
                // Bit 22 of the controller's flags decides the answer; without a controller it
                // stays 0.
                scannerFlag_ = (flags & (1u << 22)) ? 1 : 0;
            }
        }
        *flag = scannerFlag_;
    }
    return kOk;
}

// Replaces the whole set. Fewer than two coefficients, or a count of 0 or less, leave the axis
// uncalibrated.
HResult SpectrometerObject::SetScannerCalibration(const double* coefficients, std::int32_t count) {
    scannerCoefficients_.assign(coefficients, coefficients + std::max(count, 0));
    return kOk;
}

// Copies one record from each video list whose output pointer is given. The lists have four or two
// values per record and may differ in length, so the record is chosen separately for each.
HResult SpectrometerObject::GetVideoCalibration(double* limits, double* laser, double* centre,
                                                double* scanner, const std::int32_t* videoIndex,
                                                IQorObject** video) {
    const std::int32_t index = videoRecord(videoIndex);
    auto read = [&](const std::vector<double>& a, std::size_t width, double* out) {
        if (!out) return;
        const std::size_t records = a.size() / width;
        // A negative index reads record 0 and one past the end reads the last; an empty list gives
        // zeros.
        const std::size_t r =
            records ? std::min<std::size_t>(static_cast<std::size_t>(std::max(index, 0)), records - 1) : 0;
        for (std::size_t k = 0; k < width; ++k)
            out[k] = r * width + k < a.size() ? a[r * width + k] : 0.0;
    };
    read(videoLimits, 4, limits);
    read(videoLaser, 2, laser);
    read(videoCenter, 2, centre);
    read(videoScanner, 2, scanner);
    if (video) {
        *video = nullptr;
        // The first configured device whose name starts with "Video." wins, and plain "Video" is
        // the fallback. The lookup's result becomes the result of the call.
        for (std::size_t i = 1; i < devices.size(); i += 2)
            if (startsWith(devices[i], "Video."))
                return sdk::Kernel()->FindObject(devices[i].c_str(), nullptr, video, nullptr, nullptr);
        return sdk::Kernel()->FindObject("Video", nullptr, video, nullptr, nullptr);
    }
    return kOk;
}

HResult SpectrometerObject::SetVideoCalibration(const double* limits, const double* laser,
                                                const double* centre, const double* scanner,
                                                const std::int32_t* videoIndex) {
    const std::int32_t index = videoRecord(videoIndex);
    // Reading tolerates a negative index, but here it would turn into a huge record number and
    // size.
    if (index < 0) return kFail;
    auto write = [&](std::vector<double>& a, std::size_t width, const double* in) {
        if (!in) return;
        const std::size_t records = a.size() / width, i = static_cast<std::size_t>(index);
        if (i >= records) {
            // Records missing before the requested one get the same values, so there are no zero
            // records in between: writing record 3 into a list of one fills 1, 2 and 3.
            a.resize((i + 1) * width);
            for (std::size_t r = records; r <= i; ++r)
                std::copy(in, in + width, a.begin() + static_cast<std::ptrdiff_t>(r * width));
        } else {
            std::copy(in, in + width, a.begin() + static_cast<std::ptrdiff_t>(i * width));
        }
    };
    write(videoLimits, 4, limits);
    write(videoLaser, 2, laser);
    write(videoCenter, 2, centre);
    write(videoScanner, 2, scanner);
    return kOk;
}

// Answers two separate questions. current follows the configuration motor and falls back to a
// usable value, while grooves is for the configuration asked for and fails if that has no grating.
// current is already written when the second part fails.
HResult SpectrometerObject::GetGratingGrooves(std::int32_t configuration, double* grooves, double* current) {
    if (current) {
        double v = 0;
        std::int32_t c = 0;
        motor("SpectroConf", v, nullptr, &c);
        const int m = maps_[2][std::clamp(c, 0, 3)];
        *current = element(grating, static_cast<std::size_t>(m), 1800.0);
    }
    if (grooves) {
        if (configuration < 0 || configuration > 3) return kFail;
        const int m = maps_[2][configuration];
        if (static_cast<std::size_t>(m) >= grating.size()) return kFail;
        *grooves = grating[static_cast<std::size_t>(m)];
    }
    return kOk;
}

// Finds the object of the selected detector, if det is given, and lists its zones. The zones and
// the name point into this object: the zones hold until the next call, the name until the detector
// is changed.
HResult SpectrometerObject::GetDetector(IQorObject** det, const std::uint32_t** zones,
                                        std::int32_t* zoneCount, std::int32_t imageMode, const char** name) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* found = nullptr;
    if (det) {
        *det = nullptr;
        // Entry i of devSel names the detector that device pair i belongs to; the search goes on
        // until a matching pair yields an object.
        for (std::size_t i = 0; 2 * i + 1 < devices.size() && !found; ++i)
            if (i < devSel.size() && sameText(devSel[i].c_str(), detector.c_str()) &&
                startsWith(devices[2 * i + 1], "Detector."))
                k->FindObject(devices[2 * i + 1].c_str(), nullptr, &found, nullptr, nullptr);
        // Slots without a configured detector: the emulated photomultiplier, the legacy main one.
        if (!found && sameText(detector.c_str(), "PMT")) {
            k->FindObject("Detector.PMT", nullptr, &found, nullptr, nullptr);
        } else if (!found) {
            if (!sameText(detector.c_str(), "Main")) return kFail;
            const HResult r = k->FindObject("Detector.OldDetector", nullptr, &found, nullptr, nullptr);
            if (Failed(r)) return r;
        }
        if (!found) return kFail;
        *det = found;
        // Kept so that the calibrations can recognise this object later.
        if (sameText(detector.c_str(), "Second")) secondDetector_ = found;
    }
    // The zone records are shared by position: "Second" starts at record 3 and "PMT" at 5. With
    // six records "Second" gets 3 to 5 and "PMT" just the last.
    std::size_t firstRecord = 0, records = detLim.size() / 6;
    if (sameText(detector.c_str(), "Second") && records >= 3) {
        firstRecord = 3;
        records -= 3;
    } else if (sameText(detector.c_str(), "PMT") && records >= 5) {
        firstRecord = 5;
        records = records > 5 ? 1 : 0;
    }
    zonesOut_.clear();
    for (std::size_t r = firstRecord; r < firstRecord + records; ++r) {
        const std::uint32_t* z = &detLim[r * 6];
        // Image mode 0 reports the limits at 2 and 3 and their difference, other modes those at 4
        // and 5. The first default record becomes 1, 1024, 1, 36, 46, 10 or 1, 1024, 1, 1, 256, 1.
        if (imageMode == 0) {
            const std::uint32_t rec[6] = {z[0], z[1], 1, z[2], z[3], z[3] - z[2]};
            zonesOut_.insert(zonesOut_.end(), rec, rec + 6);
        } else {
            const std::uint32_t rec[6] = {z[0], z[1], 1, z[4], z[5], 1};
            zonesOut_.insert(zonesOut_.end(), rec, rec + 6);
        }
    }
    if (zones) *zones = zonesOut_.data();
    if (zoneCount) *zoneCount = static_cast<std::int32_t>(records);
    if (name) *name = detector.c_str();
    return kOk;
}

// Selects a detector and optionally stores one of its zones. The new name stays selected even if
// storing the zone then fails.
HResult SpectrometerObject::SetDetector(const char* name, const std::uint32_t* zone, std::int32_t zoneIndex,
                                        std::int32_t imageMode) {
    if (name) detector = name;
    if (!zone) return kOk;
    // The starts 18 and 30 are records 3 and 5 of six values, the same division GetDetector uses.
    // Zone 1 of "Second" begins at 24.
    std::size_t offset = sameText(detector.c_str(), "Second") ? 18
                         : sameText(detector.c_str(), "PMT")  ? 30
                                                              : 0;
    if (zoneIndex < 0) return kFail;
    offset += 6 * static_cast<std::size_t>(zoneIndex);
    // Zones are only overwritten, never added, so an index past the stored records fails.
    if (offset + 5 >= detLim.size()) return kFail;
    detLim[offset] = zone[0];
    detLim[offset + 1] = zone[1];
    // zone has the layout GetDetector hands out, with the limits at 3 and 4; its entries 2 and 5
    // are not stored.
    detLim[offset + (imageMode == 0 ? 2 : 4)] = zone[3];
    detLim[offset + (imageMode == 0 ? 3 : 5)] = zone[4];
    return kOk;
}

HResult SpectrometerObject::GetMotor(std::int32_t index, const char** name, double* value, const char** unit,
                                     Word) {
    if (index < 0 || index > 9) return kFail;
    IHostKernel* k = sdk::Kernel();
    double v = 0;
    const char* u = nullptr;
    IQorObject* controller = nullptr;
    // The physical value, in the unit given with it (never steps or a list index).
    if (Failed(k->GetMotorPosition(kMotors[index], &v, &u, nullptr, MOVE_KIND_VALUE, nullptr, &controller,
                                   nullptr, nullptr, 0, nullptr))) {
        // A motor that cannot be read is reported by a null name with kOk, and value and unit stay
        // untouched, so callers must check the name first.
        if (name) *name = nullptr;
        return kOk;
    }
    // Copied into a member because the caller receives a pointer to it, which is good until the
    // next call.
    motorUnit_ = u ? u : "";
    if (controller) {
        std::int32_t channel = 0;
        double step = 0, backlash = 0;
        std::uint32_t status = 0, flags = 0;
        // Only whether the position is shown in the view's unit: unread, the motor's own unit is.
        if (Failed(static_cast<IQorController*>(controller)
                       ->GetStep(&channel, &step, &status, 1, &backlash, &flags)))
            flags = 0;
        const char* view = nullptr;
        // Bit 0x10 marks a position to be shown in the view's unit; value and unit must change
        // together.
        if ((flags & 0x10) && Succeeded(k->GetViewUnit(&view, nullptr)) && view) {
            viewUnit_ = view;
            k->ConvertUnit(&v, motorUnit_.c_str(), 1, 1, 0, 0, viewUnit_.c_str());
            motorUnit_ = viewUnit_;
        }
    }
    if (name) *name = kMotors[index];
    if (value) *value = v;
    if (unit) *unit = motorUnit_.c_str();
    return kOk;
}

// Returns the first device of the type. A detector name narrows the search, but a pair without an
// entry in devSel matches whichever detector is asked for. The name points into devices and is
// lost when SetDevice changes that entry or the list.
HResult SpectrometerObject::GetDevice(const char* type, const char** objectName, const char* detectorName) {
    if (!type) return kFail;
    for (std::size_t i = 0; 2 * i + 1 < devices.size(); ++i) {
        if (!sameText(devices[2 * i].c_str(), type)) continue;
        if (detectorName && i < devSel.size() && !sameText(devSel[i].c_str(), detectorName)) continue;
        if (objectName) *objectName = devices[2 * i + 1].c_str();
        return kOk;
    }
    return kFail;
}

// Replaces the object of a matching device or adds a new pair; two null names clear the list, and
// just one is an error.
HResult SpectrometerObject::SetDevice(const char* type, const char* objectName, const char* detectorName) {
    if (!type && !objectName) {
        devices.clear();
        devSel.clear();
        return kOk;
    }
    if (!type || !objectName) return kFail;
    for (std::size_t i = 0; 2 * i + 1 < devices.size(); ++i) {
        if (!sameText(devices[2 * i].c_str(), type)) continue;
        // Stricter than GetDevice: a pair without an entry in devSel does not match a named
        // detector, so a new pair is added instead of changing one that is not tied to it.
        if (detectorName && (i >= devSel.size() || !sameText(devSel[i].c_str(), detectorName))) continue;
        devices[2 * i + 1] = objectName;
        return kOk;
    }
    const std::size_t pair = devices.size() / 2;
    // Drops an unpaired last entry, so the new type lands on an even position: 5 entries become 4
    // and the pair goes to 4 and 5.
    devices.resize(2 * pair);
    devices.push_back(type);
    devices.push_back(objectName);
    // devSel may be shorter than the list of pairs; it is padded so that the new entry has the
    // same index as its pair.
    if (devSel.size() <= pair) devSel.resize(pair + 1);
    devSel[pair] = detectorName ? detectorName : "";
    return kOk;
}

HResult SpectrometerObject::GetMotorName(std::int32_t index, const char** motorName,
                                         const char** displayName) {
    if (index < 0 || index > 14) return kFail;
    if (displayName) *displayName = kMotorNames[index][0];
    if (motorName) *motorName = kMotorNames[index][1];
    return kOk;
}

// Computes the spectral width for the current motor positions, reading them anew each time.
HResult SpectrometerObject::GetBandpass(double* out) {
    double grooves = 1800, v = 0;
    std::int32_t c = 0;
    if (motor("Grating", v, nullptr, nullptr) && v > 0) grooves = v;
    motor("SpectroConf", v, nullptr, &c);
    SpectrographGeometry g = geometry(c, false, grooves);
    // The focal length from the Focal list, which may differ from g.focalMm when geometry took the
    // grating's own row.
    const double configuredFocal =
        element(focal, static_cast<std::size_t>(maps_[0][std::clamp(c, 0, 3)]), 800.0);
    double lambda = 500;
    centreNm(lambda);
    // Stays negative if neither motor can be read, which makes bandpass fail. "Slit" is read last
    // and therefore wins over "Hole".
    double slit = -1;
    if (motor("Hole", v, nullptr, nullptr)) slit = v;
    if (motor("Slit", v, nullptr, nullptr)) slit = v;
    const char* view = nullptr;
    // A view unit that is not nm, or cannot be read, gives the width in 1/cm.
    const bool nm = Succeeded(sdk::Kernel()->GetViewUnit(&view, nullptr)) && view && sameText(view, "nm");
    double result = 0;
    if (!bandpass(grooves, g.focalMm, configuredFocal, g.halfAngleDeg, lambda, slit, nm, result))
        return kFail;
    if (out) *out = result;
    return kOk;
}

// Index 0 is the focal length of the latest geometry unless SetValue has replaced it since; index
// 1 is the switch that centreNm reads.
HResult SpectrometerObject::GetValue(std::int32_t index, double* value, Word) {
    if (index < 0 || index > 1) return kFail;
    if (value) *value = values_[index];
    return kOk;
}

// Setting index 1 to a nonzero value makes later calls without a centre follow "Premono". A value
// set at index 0 lasts only until the next geometry is built.
HResult SpectrometerObject::SetValue(std::int32_t index, double value, Word) {
    if (index < 0 || index > 1) return kFail;
    values_[index] = value;
    return kOk;
}

} // namespace qor::services
