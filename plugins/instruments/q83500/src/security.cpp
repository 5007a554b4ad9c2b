// "Controller.Q83500": the laser check, the slit widths from the grating equation, the focal
// modes and the commutation pictures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "q83500.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/message.h"

namespace qor::q83500 {

namespace {
constexpr double kDegree = 0.017453292519943295;

IQorObject* SecurityFind(const char* name) {
    return sdk::LookupObj(name);
}

// Null covers a missing kernel, a null owner and a failed GetParam alike. The cast from void* is
// unchecked, so T must match the type flags, such as std::vector<double> with PARAM_DOUBLE |
// PARAM_ARRAY.
template <class T> T* SecurityParamOf(IQorObject* owner, const char* name, std::uint32_t type) {
    void* p = nullptr;
    if (!K() || !owner || Failed(K()->GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
    return static_cast<T*>(p);
}

// The unsigned char casts stop bytes of 0x80 and above from spreading sign bits upwards. There is
// no bounds check, so at + 3 must lie inside b.
std::uint32_t Le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// A template the picture rules can be applied to: an uncompressed 24-bit bitmap of the
// instrument's size whose pixels follow a 54-byte header.
bool ValidTemplate(const std::string& b) {
    // The exact size allows no row padding, which lets CalculateBitMap walk the pixels as one run
    // of triples. Tested first, it also ensures that the header offsets read below exist.
    constexpr std::size_t size = kBmpHeader + std::size_t{kPictureWidth} * kPictureHeight * 3;
    if (b.size() != size || b[0] != 'B' || b[1] != 'M') return false;
    const auto height = static_cast<std::int32_t>(Le32(b, 22));
    const unsigned bpp = static_cast<unsigned char>(b[28]) | static_cast<unsigned char>(b[29]) << 8;
    return Le32(b, 10) == kBmpHeader && Le32(b, 18) == kPictureWidth &&
           (height == kPictureHeight || height == -kPictureHeight) && bpp == 24 && Le32(b, 30) == 0;
}

// The folder of the program (the parent of the kernel's plug-in root), ending with '/'.
std::string ProgramFolder() {
    std::string folder;
    if (K()) {
        std::int32_t mode = 0;
        const char* text = nullptr;
        K()->GetStatus(STATUS_MODE, &mode, nullptr, &text);
        if (text) folder = text;
    }
    // Trailing separators go first, or the cut below would remove just the empty part after the
    // last slash: "/opt/qor/Plugins/" becomes "/opt/qor/Plugins" and then "/opt/qor/".
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    const auto cut = folder.find_last_of("/\\");
    folder = cut == std::string::npos ? os::ProgramFolder() : folder.substr(0, cut);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}
} // namespace

const std::uint32_t* DetectorZones(IQorObject* spectrometer, IQorObject** detector) {
    const std::uint32_t* zones = nullptr;
    std::int32_t zoneCount = 0;
    if (Failed(static_cast<IQorSpectrometer*>(spectrometer)
                   ->GetDetector(detector, &zones, &zoneCount, 0, nullptr)) ||
        !zones || zoneCount < 1)
        return nullptr;
    return zones;
}

// ---- laser check ----------------------------------------------------------------------------

HResult CQ83500Controller::CheckSecurity(double from, double to, double* optimised) {
    try {
        return CheckSecurityImpl(from, to, optimised);
    } catch (...) {
        // The check could not be made: the move is refused and the spectrograph stays where
        // it is (the shutter stays closed for its callers).
        if (optimised) *optimised = from;
        Fault("CheckSecurity");
        return kFail;
    }
}

// kOk lets the move to the requested wavelength go ahead; kFail refuses it. Outside the PMT
// branch, optimised then holds a replacement position, or from when none was found. A failed axis
// calibration throws, and CheckSecurity turns that into a refusal.
HResult CQ83500Controller::CheckSecurityImpl(double from, double to, double* optimised) {
    auto safe = [&] {
        if (optimised) *optimised = to;
        return kOk;
    };
    const std::int32_t pmt = PmtActive();
    if (pmt == 1) {
        if (PMTActivateSecurity != 1) return safe();
    } else if (pmt == 0) {
        if (ActivateSecurity != 1) return safe();
    } else {
        return safe();
    }
    const double L = LaserNm();
    const double limit = pmt == 1 ? PMTSecurityLimit : SecurityLimit;
    // The margin is a Raman shift from the laser line: its wavelength less the laser's.
    const double shifted = 1e7 / L - limit;
    // The negated comparisons also catch NaN. shifted must be positive because the next step
    // divides by it.
    if (!(L > 0) || !std::isfinite(L) || !(shifted > 0)) {
        if (optimised) *optimised = from;
        return kFail;
    }
    // Example: L = 500 and limit = 100 give 1e7 / 500 - 100 = 19900, which is 502.51 nm, so m is
    // about 2.51 nm. The same m is used on both sides of the line.
    const double m = 1e7 / shifted - L;
    IQorObject* spectrometerObject = SecurityFind("Spectrometer");
    if (!spectrometerObject) return safe();
    auto* spectrometer = static_cast<IQorSpectrometer*>(spectrometerObject);
    IQorObject* detector = nullptr;
    const std::uint32_t* zones = nullptr;
    std::int32_t zoneCount = 0;
    const char* detectorName = nullptr;
    if (Failed(spectrometer->GetDetector(&detector, &zones, &zoneCount, 0, &detectorName)) || !detector)
        return safe();
    if (pmt == 1) {
        // The start matters as well as the end: a move that crosses the line is refused even if it
        // stops outside the band. With L = 500 and m = 2.5, going from 490 to 510 fails, while 505
        // to 510 passes.
        const bool unsafe =
            (to > L - m && to < L + m) || (from < L && to >= L + m) || (from > L && to <= L - m);
        return unsafe ? kFail : kOk;
    }
    std::int32_t W = 0;
    double pitch = 0;
    // Without a usable width the window cannot be computed: the check cannot be made, so
    // the move is refused and the spectrograph stays where it is.
    if (Failed(static_cast<IQorDetector*>(detector)->GetDetectorInfo(&W, nullptr, &pitch, nullptr)) ||
        W < 2 || W > (1 << 20)) {
        if (optimised) *optimised = from;
        return kFail;
    }
    // The lambdas share this buffer: axisAt refills it for a new centre, and later reads refer to
    // the latest call, so the order of the calls matters.
    std::vector<float> axis(static_cast<std::size_t>(W));
    auto axisAt = [&](double centre) {
        if (Failed(spectrometer->Calibrate(axis.data(), W, 0, W - 1, &centre, detector, 0, nullptr, 0)))
            throw std::runtime_error("axis");
    };
    auto lowEnd = [&] { return std::min<double>(axis.front(), axis.back()); };
    auto highEnd = [&] { return std::max<double>(axis.front(), axis.back()); };
    axisAt(to);
    // The whole window must lie on one side of the band. With L = 500 and m = 2.5, a window of 510
    // to 570 passes and one of 502 to 562 does not.
    if ((highEnd() < L - m) || (lowEnd() > L + m)) return safe();
    axisAt(L);
    const bool main = detectorName && os::IEquals(detectorName, "Main");
    std::int32_t c = W / 2;
    if (auto* center = SecurityParamOf<std::vector<std::uint32_t>>(spectrometerObject, "Center",
                                                                   PARAM_UINT32 | PARAM_ARRAY)) {
        const std::size_t at = main ? 0 : 2;
        if (center->size() > at) c = static_cast<std::int32_t>(std::min<std::uint32_t>((*center)[at], W - 1));
    }
    const bool ascending = axis.back() >= axis.front();
    // Distance in whole nanometres from the centre pixel to the short-wavelength end, whichever
    // end of the array that is. If that end reads 469.6 and pixel c reads 500, d is 30.
    const double d =
        std::trunc(ascending ? std::fabs(axis[c] - axis.front()) : std::fabs(axis[c] - axis[W - 1]));
    const bool below = to < L - 0.05;
    // First guess for the new centre: with L = 500, m = 2.5 and d = 30 it is 467.5 below the line
    // or 532.5 above. d is truncated and measured on one side, so the real edge can miss the
    // limit; the loops further down correct it.
    double out = below ? L - m - d : L + m + d;
    axisAt(out);
    double e = below ? highEnd() : lowEnd();
    auto toStep = [&](double nm) {
        double v = nm;
        if (BarType != "nm") K()->ConvertUnit(&v, BarType.c_str(), 0, 1, 0, 0, "nm");
        double s = 0;
        ValueToStep(kSpectro, &s, v);
        return s;
    };
    double step = toStep(out);
    const bool up = axis[W - 1] >= axis[0];
    // Motor steps for one pixel of wavelength, taken at the short-wavelength end in both
    // orientations. Higher minus lower gives p the motor's sign, so adding p moves towards longer
    // wavelengths even where steps count down.
    const double p = up ? toStep(axis[1]) - toStep(axis[0]) : toStep(axis[W - 2]) - toStep(axis[W - 1]);
    const bool above = to >= L - 0.1;
    auto move = [&](double delta) {
        step += delta;
        out = SpectroValueNm(step);
        axisAt(out);
        e = above ? lowEnd() : highEnd();
    };
    if (above) {
        // Two stages of quarter-pixel moves: back towards the laser while the edge is farther out
        // than needed, then outwards until it reaches L + m. Ending with the outward stage leaves
        // the edge on or beyond the limit unless the passes run out.
        for (int pass = 0; e > L + m && pass < kRefinePasses; ++pass)
            move(-p / 4);
        for (int pass = 0; e < L + m && pass < kRefinePasses; ++pass)
            move(p / 4);
    } else {
        for (int pass = 0; e < L - m && pass < kRefinePasses; ++pass)
            move(p / 4);
        for (int pass = 0; e > L - m && pass < kRefinePasses; ++pass)
            move(-p / 4);
    }
    // The passes are bounded: a proposal whose window still reaches into the danger zone is
    // no safe position, and the spectrograph is kept where it is.
    if (!(highEnd() <= L - m || lowEnd() >= L + m)) out = from;
    if (optimised) *optimised = out;
    // The result is kFail even when a usable position was found, because the requested target
    // itself is refused; the caller has to take optimised instead.
    return kFail;
}

// ---- slit widths ----------------------------------------------------------------------------

HResult CQ83500Controller::OptimizeSlit(double* width) {
    try {
        if (!width || !ValidGrating()) return kFail;
        double lambda = 0;
        K()->GetMotorPosition("Spectro", &lambda, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr);
        const double g = Gratings[ActiveGrating];
        IQorObject* spectrometerObject = SecurityFind("Spectrometer");
        if (!spectrometerObject) return kFail;
        auto* spectrometer = static_cast<IQorSpectrometer*>(spectrometerObject);
        IQorObject* detector = nullptr;
        const char* name = nullptr;
        if (Failed(spectrometer->GetDetector(&detector, nullptr, nullptr, 0, &name)) || !detector)
            return kFail;
        const int s = name && os::IEquals(name, "second") ? 1 : 0;
        auto* center = SecurityParamOf<std::vector<std::uint32_t>>(spectrometerObject, "Center",
                                                                   PARAM_UINT32 | PARAM_ARRAY);
        auto* angle =
            SecurityParamOf<std::vector<double>>(spectrometerObject, "Angle", PARAM_DOUBLE | PARAM_ARRAY);
        // Center holds one entry for each grating, detector after detector: grating 1 on the
        // second detector reads index 1 + 2 * 1 = 3. Angle is indexed by grating alone.
        const std::size_t ci = static_cast<std::size_t>(ActiveGrating + 2 * s);
        if (!center || !angle || center->size() <= ci ||
            angle->size() <= static_cast<std::size_t>(ActiveGrating))
            return kFail;
        const double c = (*center)[ci];
        const double alpha = (*angle)[static_cast<std::size_t>(ActiveGrating)] * kDegree;
        double q = 0;
        std::int32_t columns = 0;
        static_cast<IQorDetector*>(detector)->GetDetectorInfo(&columns, nullptr, &q, nullptr);
        // Grating equation sin(beta - alpha) + sin(beta + alpha) = g * lambda, solved for
        // sin(beta); 1e-6 turns nm into mm. With g = 600, lambda = 500 and alpha = 0, x = 0.3 / 2
        // = 0.15, and the atan form below gives its arcsine, about 8.63 degrees.
        const double x = g * lambda * 1e-6 / (2 * std::cos(alpha));
        const double beta = std::atan(x / std::sqrt(std::fabs(1 - x * x)));
        const double w = 2 * c * q * 1280 * std::cos(alpha + beta) / (3 * MonoFocal * std::cos(beta - alpha));
        if (!std::isfinite(w)) return kFail;
        *width = w;
        return kOk;
    } catch (...) {
        return Fault("OptimizeSlit");
    }
}

HResult CQ83500Controller::OptimizeFirstSlit(double* width, double lambda) {
    try {
        if (!width) return kFail;
        // The second wavelength the width depends on: one near the end of the first detector zone
        // or, without a spectrometer but with the check enabled, the one SecurityLimit away from
        // the laser line.
        double e = 0;
        IQorObject* spectrometerObject = SecurityFind("Spectrometer");
        if (spectrometerObject) {
            auto* spectrometer = static_cast<IQorSpectrometer*>(spectrometerObject);
            IQorObject* detector = nullptr;
            const std::uint32_t* zones = DetectorZones(spectrometerObject, &detector);
            if (!zones) return kFail;
            // Zone bounds count pixels from 1 while Calibrate is given them from 0: a zone of 1 to
            // 1024 yields n = 1024 and the range 0 to 1023.
            const std::int32_t first = static_cast<std::int32_t>(zones[0]),
                               last = static_cast<std::int32_t>(zones[1]);
            const std::int32_t n = last - first + 1;
            if (n < 2 || n > (1 << 20)) return kFail;
            std::vector<float> axis(static_cast<std::size_t>(n));
            if (Failed(spectrometer->Calibrate(axis.data(), n, first - 1, last - 1, &lambda, detector, 0,
                                               nullptr, 0)))
                return kFail;
            e = axis[static_cast<std::size_t>(std::clamp(last - first - 1, 0, n - 1))];
        } else if (ActivateSecurity != 0) {
            const double L = LaserNm();
            e = L > 0 && 1e7 / L - SecurityLimit > 0 ? 1e7 / (1e7 / L - SecurityLimit) : 0;
        }
        const double G = MonoGrating, alpha = MonoAngle * kDegree;
        const double x = G * lambda * 1e-6 / (2 * std::cos(alpha));
        const double beta = std::atan(x / std::sqrt(std::fabs(1 - x * x)));
        // Sine of the angle at which e leaves the grating, at the incidence set for lambda. With G
        // = 600, alpha = 0 and e = lambda = 500, c = 0.3 - 0.15 = 0.15, so gamma equals alpha +
        // beta and the width is 0.
        const double c = G * e * 1e-6 - std::sin(beta - alpha);
        const double gamma = std::atan(c / std::sqrt(std::fabs(1 - c * c)));
        const double w = std::fabs(std::tan(gamma - (alpha + beta)) * MonoFocal) * 2000;
        if (!std::isfinite(w)) return kFail;
        *width = w;
        return kOk;
    } catch (...) {
        return Fault("OptimizeFirstSlit");
    }
}

HResult CQ83500Controller::CheckSlitOptimizationIfIdle(double value, std::int32_t restore) {
    if (initialisingCommutations_) return kOk;
    return CheckSlitOptimization(value, restore);
}

HResult CQ83500Controller::CheckSlitOptimization(double value, std::int32_t restore) {
    try {
        if (OptimizeSlit_ != 1 || PmtActive() == 1 || CommActivePos[kSpectrograph] != 0) return kOk;
        auto message = [&](const char* format, double v, const char* caption) {
            // The notice is shown until a branch below sets the flag, which happens after its own
            // message so that the first one still appears.
            if (OptimizedSlitMessageDisplayed != 0 || initialisingCommutations_) return;
            CloseWaitingMessage();
            char text[256];
            std::snprintf(text, sizeof text, format, v);
            ui::PromptService::messageBox(nullptr, text, caption, ui::MB_OK);
        };
        const std::int32_t saved = ActiveSlit;
        // Calls for "Slit" carry no slit number; the selection is made through ActiveSlit. This
        // guard puts it back after the return value has been computed, and on exceptions too.
        struct Restore {
            std::int32_t& slit;
            std::int32_t value;
            ~Restore() { slit = value; }
        };
        if (CommActivePos[kPremono] == 0) {
            // Gives the second slit back the width saved by the branch for position 1, before the
            // first slit is sized. If that move fails, the first slit is left as it is.
            if (restore == 1) {
                message("Restoring Slit to : %g", BackupSecondIntSlit, "Slit Optimization");
                ActiveSlit = 5;
                const HResult restored =
                    K()->MoveMotor("Slit", BackupSecondIntSlit, nullptr, MOVE_START_NOW | MOVE_KIND_VALUE, 0);
                if (Failed(restored)) {
                    ActiveSlit = saved;
                    return restored;
                }
            }
            double width = 0;
            if (Failed(OptimizeFirstSlit(&width, value))) return kFail;
            message("Optimize First Slit to : %0.0f", width, "First Slit Optimization");
            OptimizedSlitMessageDisplayed = 1;
            const std::int32_t keep = restore == 1 ? 5 : saved;
            Restore guard{ActiveSlit, keep};
            ActiveSlit = 2;
            return K()->MoveMotor("Slit", width, nullptr, MOVE_START_NOW | MOVE_KIND_VALUE, 0);
        } else if (CommActivePos[kPremono] == 1) {
            double width = 0;
            if (Failed(OptimizeSlit(&width))) return kFail;
            message("Optimize Second Slit to : %0.0f", width, "Slit Optimization");
            OptimizedSlitMessageDisplayed = 1;
            Restore guard{ActiveSlit, saved};
            ActiveSlit = 5;
            // The width kept to restore is the one read: a slit that cannot be read is not moved.
            const std::int32_t ch = kSlitChannel;
            double step = 0, backup = 0;
            // The reading must follow ActiveSlit = 5, to be taken for that slit, and precede the
            // move, or the optimised width would replace the one to restore.
            if (const HResult r = GetStep(&ch, &step, nullptr, 1, nullptr, nullptr); Failed(r)) return r;
            if (const HResult r = StepToValue(kSlitChannel, step, &backup); Failed(r)) return r;
            BackupSecondIntSlit = backup;
            return K()->MoveMotor("Slit", width, nullptr, MOVE_START_NOW | MOVE_KIND_VALUE, 0);
        }
        return kOk;
    } catch (...) {
        return Fault("CheckSlitOptimization");
    }
}

HResult CQ83500Controller::SetFocal(const char* mode, const char* reason) {
    try {
        Trace(std::string("Set Focal to Mode ") + (mode ? mode : "") + " (" + (reason ? reason : "") + ")");
        IQorObject* spectrometer = SecurityFind("Spectrometer");
        if (!spectrometer) return kOk;
        auto* angle = SecurityParamOf<std::vector<double>>(spectrometer, "Angle", PARAM_DOUBLE | PARAM_ARRAY);
        auto* focal = SecurityParamOf<std::vector<double>>(spectrometer, "Focal", PARAM_DOUBLE | PARAM_ARRAY);
        const bool additive = mode && os::IEquals(mode, "Additive");
        const auto& a = additive ? AdditiveAngle : SubstractiveAngle;
        const auto& f = additive ? AdditiveFocal : SubstractiveFocal;
        for (std::size_t i = 0; i < 2; ++i) {
            // Values are written through the pointers GetParam returned, as far as each array
            // reaches. OptimizeSlit reads the same Angle parameter.
            if (angle && angle->size() > i) (*angle)[i] = a[i];
            if (focal && focal->size() > i) (*focal)[i] = f[i];
        }
        return kOk;
    } catch (...) {
        return Fault("SetFocal");
    }
}

// ---- commutation pictures -------------------------------------------------------------------

std::string CQ83500Controller::PictureFolder() const {
    // Written pictures go to the data root: the program folder may be read-only.
    return os::JoinPath(os::DataRoot(), "Q83500");
}

std::string CQ83500Controller::TemplatePath() const {
    return ProgramFolder() + "Q83500/Q83500.bmp";
}

HResult CQ83500Controller::CalculateBitMap() {
    try {
        const std::string folder = PictureFolder();
        const std::string path = os::JoinPath(folder, PictureName());
        // An existing picture is reused unread, so a changed template takes effect once the old
        // file has been removed.
        if (os::FileExists(path)) return kOk;
        std::string bytes;
        // A missing, short or foreign template writes nothing.
        if (os::ReadWholeFile(TemplatePath(), bytes) || !ValidTemplate(bytes)) return kOk;
        std::array<std::int32_t, 6> positions{};
        std::copy_n(CommActivePos.begin(), 6, positions.begin());
        const auto lit = Segments(positions);
        // Pixels are blue, green, red triples, and green carries the segment number n, 1 to 20. An
        // unlit pixel has green 130 + n or 220 + n; a lit one has red 255, green n, and blue 1 or
        // 0 to remember which grey it came from.
        for (std::size_t i = kBmpHeader; i + 2 < bytes.size(); i += 3) {
            const auto b0 = static_cast<unsigned char>(bytes[i]),
                       b1 = static_cast<unsigned char>(bytes[i + 1]),
                       b2 = static_cast<unsigned char>(bytes[i + 2]);
            auto set = [&](int x, int y, int z) {
                bytes[i] = static_cast<char>(x), bytes[i + 1] = static_cast<char>(y),
                bytes[i + 2] = static_cast<char>(z);
            };
            // Example: green 135 means segment 5; if lit[5] is set the pixel becomes (1, 5, 255),
            // otherwise it stays.
            if (b1 >= 131 && b1 <= 150) {
                if (lit[b1 - 130]) set(1, b1 - 130, 255);
            } else if (b1 >= 221 && b1 <= 240) {
                if (lit[b1 - 220]) set(0, b1 - 220, 255);
            } else if (b2 == 255 && b1 >= 1 && b1 <= 20) {
                // The way back for a pixel the template shows as lit while its segment is off: (1,
                // 5, 255) returns to (130, 135, 130) and (0, 5, 255) to (220, 225, 220).
                if (!lit[b1]) {
                    if (b0 == 0)
                        set(220, 220 + b1, 220);
                    else if (b0 == 1)
                        set(130, 130 + b1, 130);
                }
            }
        }
        if (!os::CreateFolders(folder)) return kFail;
        return os::WriteFileAtomic(path, bytes) ? kFail : kOk;
    } catch (...) {
        return Fault("CalculateBitMap");
    }
}

} // namespace qor::q83500
