// "Detector.OldDetector" and "Detector.OSDDetector": the legacy detector driver, chosen by the
// detector type, whose files are copied into place under the names the driver set expects.

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "dialogs.h"
#include "legacy.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor::legacy {

// The largest exposure the driver's float argument holds.
constexpr double kMaxDriverFloat = 3.0e38;

namespace {
IHostKernel* DetectorK() {
    return sdk::Kernel();
}
namespace fs = std::filesystem;

bool CopyOver(const std::string& from, const std::string& to) {
    if (!os::FileExists(from)) return false;
    // A new file: a library still mapped by the process is never rewritten in place.
    os::RemoveFile(to);
    return !os::CopyFile(from, to);
}

struct DetectorArea {
    std::int32_t firstColumn, lastColumn, columnBinning, firstRow, lastRow, rowBinning;
};
static_assert(sizeof(DetectorArea) == 24);
} // namespace

LegacyDetector::LegacyDetector() {
    if (IHostKernel* k = DetectorK()) {
        const std::uint32_t c = PARAM_CONFIG_INI;
        k->RegisterParam(this, "DetType", &detType, PARAM_STRING | c, 1);
        k->RegisterParam(this, "DetOldType", &detOldType, PARAM_STRING | c, 1);
        k->RegisterParam(this, "DetSizes", detSizes, PARAM_UINT32 | c, 2);
        k->RegisterParam(this, "DetMode", &detMode, PARAM_UINT32 | c, 1);
        k->RegisterParam(this, "DetParam", detParam, PARAM_DOUBLE | c, 4);
        k->RegisterParam(this, "DwParam", dwParam, PARAM_UINT32 | c, 4);
    }
    loader_.PrepareDataFiles();
    ++Module().detectorsMade;
}

LegacyDetector::~LegacyDetector() {
    if (reset_) reset_(3);
    // The driver goes with the object that prepared it (its loader frees it): the module stays
    // loaded (also for a program started again in the same process) and must neither keep the
    // address of a destroyed object nor refuse the driver to the next object that prepares it.
    ModuleState& m = Module();
    if (m.activeSet && m.activeDetector == this) {
        m.activeDetector = nullptr;
        m.activeSet = false;
    }
}

bool LegacyDetector::IsOsd() const {
    const char* name = nullptr;
    if (DetectorK())
        DetectorK()->GetObjectInfo(const_cast<LegacyDetector*>(this), nullptr, &name, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    return name && os::IEquals(name, "Detector.OSDDetector");
}

bool LegacyDetector::Blocked() const {
    const ModuleState& m = Module();
    return m.activeSet && m.activeDetector != this;
}

HResult LegacyDetector::EnsureDriver() {
    if (prepared_) return ready_ ? kOk : kFail;
    prepared_ = true;
    ModuleState& m = Module();
    if (m.activeSet && m.activeDetector != this) {
        if (m.activeDetector) m.activeDetector->detOldType.clear();
        detOldType.clear();
        if (DetectorK()) DetectorK()->ReportError(this, 100, nullptr, nullptr, nullptr, 2);
        return kFail;
    }
    // The type names the files copied and loaded: only the driver set's own types.
    if (!KnownDetectorType(detType)) {
        if (DetectorK()) DetectorK()->ReportError(this, 0, "Unknown detector type: %s", detType, nullptr, 0);
        return kFail;
    }
    IQorObject* wait = nullptr;
    if (DetectorK() &&
        Succeeded(DetectorK()->FindObject("Process.WaitingMessage", nullptr, &wait, nullptr, nullptr)) &&
        wait) {
        static_cast<IQorProcess*>(wait)->Start(0, 0, nullptr, 0, 0, 0);
        wait->Update("Detector;Initialization", nullptr, nullptr);
    }
    const std::string drivers = os::FindPath(os::JoinPath(loader_.BaseFolder(), "Drivers"));
    auto at = [&](const std::string& name) { return os::FindPath(drivers + "/" + name); };
    const bool dde = detType.find("16") != std::string::npos;
    CopyOver(at(dde ? "sentix32dde.so" : "sentix" + detType + ".so"), drivers + "/sentix32.so");
    if (dde) CopyOver(at("sentix" + detType + ".so"), drivers + "/detector.so");
    if (!os::IEquals(detType, detOldType) && !m.activeSet) {
        detOldType = detType;
        std::error_code ec;
        fs::create_directories(drivers + "/Dat", ec);
        CopyOver(at("sentix" + detType + ".dat"), drivers + "/Dat/detector.dat");
        if (!CopyOver(at("atmcd32d." + detType), drivers + "/atmcd32d.so") && m.detectorsMade >= 2)
            detOldType.clear();
        os::RemoveFile(at("detector.ini"));
    }
    const std::string ini = at("detector.ini_" + detType);
    if (os::FileExists(ini) && !os::ResolveCaseInsensitive(drivers + "/detector.ini"))
        CopyOver(ini, drivers + "/detector.ini");
    loader_.Load(this, "sentix32", dde);
    init_ = reinterpret_cast<InitDetectorFn>(loader_.Export("init_detector"));
    check_ = reinterpret_cast<CheckDetectorFn>(loader_.Export("check_detector"));
    read_ = reinterpret_cast<ReadDetectorFn>(loader_.Export("read_detector"));
    reset_ = reinterpret_cast<ResetDetectorFn>(loader_.Export("reset_detector"));
    get_ = reinterpret_cast<GetDetectorFn>(loader_.Export("get_detector"));
    open_ = reinterpret_cast<ShutterFn>(loader_.Export("open_shutter"));
    close_ = reinterpret_cast<ShutterFn>(loader_.Export("close_shutter"));
    initTrack_ = reinterpret_cast<InitTrackFn>(loader_.Export("init_detector_track"));
    readTrack_ = reinterpret_cast<ReadTrackFn>(loader_.Export("read_detector_track"));
    if (get_) get_(1);
    ready_ = true;
    m.activeDetector = this;
    m.activeSet = true;
    SetShutter(0);
    if (DetectorK() &&
        Succeeded(
            DetectorK()->LookupObject("Process.WaitingMessage", nullptr, nullptr, &wait, nullptr, nullptr)) &&
        wait)
        static_cast<IQorProcess*>(wait)->Stop();
    return kOk;
}

HResult LegacyDetector::Properties(WindowHandle parent, std::int32_t mode, void** window) {
    try {
        return ShowDetectorDialog(this, parent, mode, window, IsOsd());
    } catch (...) {
        return kOk;
    }
}

HResult LegacyDetector::GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                                        std::uint32_t* flags) {
    if (columns) *columns = static_cast<std::int32_t>(detSizes[0]);
    if (rows) *rows = static_cast<std::int32_t>(detSizes[1]);
    if (pixelWidth) *pixelWidth = detParam[0];
    if (flags) {
        std::uint32_t f = 0x880;
        if (os::IStartsWith(detType, "an")) f |= 0xA10;
        if (detMode & 0x100) f |= 0x400;
        *flags = f;
    }
    return kOk;
}

void LegacyDetector::Arguments(int& gain, int& speed) const {
    gain = static_cast<int>(detMode & 1);
    speed = static_cast<int>((detMode >> 1) & 1);
    if (detMode & 0x40) gain = static_cast<int>(dwParam[0]);
    if (detMode & 0x80) speed = static_cast<int>(dwParam[1]);
    if ((detMode & 0x30) == 0x30) gain += static_cast<int>(dwParam[2]) * 256;
    if (detMode & 0x40) gain = -1 - gain;
    if (detMode & 0x80) speed = -1 - speed;
}

void LegacyDetector::SetShutterMode(int mode) {
    if (get_ && get_(17) > 0) get_(mode + 100);
}

HResult LegacyDetector::Start(const void* areas, std::int32_t count, std::int32_t mode, double exposure) {
    if (Blocked()) return kFail;
    // The driver takes the exposure as a float: one that is no number or past its range is
    // refused before the driver is asked anything.
    if (!areas || count < 1 || count > 1024 || !(exposure >= 0) || !(exposure <= kMaxDriverFloat))
        return kFail;
    if (Failed(EnsureDriver()) || !init_) return kFail;
    int gain = 0, speed = 0;
    Arguments(gain, speed);
    if (mode == 1) SetShutterMode(2);
    const auto* a = static_cast<const DetectorArea*>(areas);
    if (count >= 2 && initTrack_) {
        tracks_ = count;
        initTrack_(static_cast<const std::int32_t*>(areas), count, gain, speed, static_cast<float>(exposure));
    } else {
        tracks_ = 1;
        init_(a->firstColumn, a->lastColumn, a->columnBinning, static_cast<int>(detSizes[0]), a->firstRow,
              a->lastRow, a->rowBinning, static_cast<int>(detSizes[1]), gain, speed,
              static_cast<float>(exposure));
    }
    if (mode == 1) SetShutterMode(shutterMode_);
    started_ = true;
    return kOk;
}

HResult LegacyDetector::GetData(const void* areaIn, std::int32_t track, std::int32_t* sizes,
                                std::int32_t* type, void** data, std::int32_t* origin,
                                std::int32_t* rowLength, Word, double* exposure, std::uint32_t* flag) {
    if (Blocked()) return kFail;
    // No acquisition started (or it was stopped): the driver holds no data of the caller's.
    if (!started_) return kFail;
    if (Failed(EnsureDriver()) || !areaIn) return kFail;
    if (exposure) *exposure = (detMode & 0x4) ? accumulations_ * detParam[1] : 0.0;
    int b = 4;
    if (get_) {
        b = static_cast<int>(get_(1));
        if (b == 0) b = 2;
    }
    const bool isUnsigned = get_ && get_(2) != 0;
    // Only 2 or 4 bytes a pixel make a type the engine knows.
    if (b != 2 && b != 4) return kFail;
    DetectorArea a;
    std::memcpy(&a, areaIn, sizeof a);
    const std::uint32_t cb = a.columnBinning > 1 ? static_cast<std::uint32_t>(a.columnBinning) : 1;
    const std::uint32_t rb = a.rowBinning > 1 ? static_cast<std::uint32_t>(a.rowBinning) : 1;
    const std::int64_t w = a.lastColumn >= a.firstColumn ? (a.lastColumn - a.firstColumn + 1) / cb : 0;
    const std::int64_t h = a.lastRow >= a.firstRow ? (a.lastRow - a.firstRow + 1) / rb : 0;
    // The area stays on the chip before it sizes anything.
    if (w <= 0 || h <= 0 || w > detSizes[0] || h > detSizes[1]) return kFail;
    // Without a read function there is nothing to hand out.
    if ((tracks_ < 2 && !read_) || (tracks_ >= 2 && !readTrack_)) return kFail;
    const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>(b);
    buffer_.assign(row * static_cast<std::size_t>(h), 0);
    for (std::int64_t r = 0; r < h; ++r) {
        std::uint8_t* at = buffer_.data() + static_cast<std::size_t>(r) * row;
        if (tracks_ < 2)
            read_(static_cast<int>(r), static_cast<int>(row), at);
        else
            readTrack_(static_cast<int>(r), static_cast<int>(row), track, at);
    }
    if (sizes) sizes[0] = static_cast<std::int32_t>(w), sizes[1] = static_cast<std::int32_t>(h);
    if (type) *type = (b == 4 ? 4 : 2) + (isUnsigned ? 1 : 0);
    if (data) *data = buffer_.data();
    if (origin) *origin = 0;
    if (rowLength) *rowLength = static_cast<std::int32_t>(w);
    if (flag) *flag = 1;
    return kOk;
}

HResult LegacyDetector::GetStatus(std::uint32_t* status) {
    if (Blocked()) return kFail;
    if (Failed(EnsureDriver())) return kFail;
    if (status) *status = 0;
    if (!check_) return kFail;
    const int s = check_(0);
    if (status) *status = static_cast<std::uint32_t>(s);
    return kOk;
}

HResult LegacyDetector::Stop() {
    if (Blocked()) return kFail;
    started_ = false;
    if (reset_) reset_(0);
    accumulations_ = 1;
    return kOk;
}

HResult LegacyDetector::SetShutter(std::int32_t state) {
    // Closed, open or automatic (which the driver leaves as it is): no other state is one.
    if (state < 0 || state > 2 || Blocked()) return kFail;
    // A shutter command alone copies and loads no driver (the program closes the shutters of
    // every detector it knows, configured or not); the driver closes it when it is prepared.
    if (!prepared_) return kOk;
    if (Failed(EnsureDriver())) return kOk;
    if (state == 1 && open_) open_();
    if (state == 0 && close_) close_();
    return kOk;
}

HResult LegacyDetector::GetSensorInfo(const char* name, void* value, std::int32_t* type) {
    if (!name) return kFail;
    if (os::IEquals(name, "Sensor")) {
        sensor_ = IsOsd() ? "OKV_ICCD" : detType;
        if (value) *static_cast<const char**>(value) = sensor_.c_str();
        if (type) *type = 0;
        return kOk;
    }
    // A name the detector does not answer prepares no driver (the program asks every detector
    // it knows for read-outs of its own).
    const bool known = os::IEquals(name, "Temperature") || os::IEquals(name, "SizeSpeed") ||
                       os::IEquals(name, "SizeGain") || os::IEquals(name, "ValueSpeed") ||
                       os::IEquals(name, "ValueGain");
    if (!known) return kFail;
    if (Failed(EnsureDriver()) || Blocked()) return kFail;
    auto out = [&](void* p, std::int32_t t) {
        if (value) *static_cast<void**>(value) = p;
        if (type) *type = t;
    };
    if (os::IEquals(name, "Temperature")) {
        if (!get_) return kFail;
        temperatureRead_ = static_cast<std::int32_t>(get_(6) - 273);
        out(&temperatureRead_, 4);
        return kOk;
    }
    const bool speed = os::IEquals(name, "SizeSpeed") || os::IEquals(name, "ValueSpeed");
    const bool gain = os::IEquals(name, "SizeGain") || os::IEquals(name, "ValueGain");
    if (!(speed || gain) || !get_) return kFail;
    // The list's size, kept to what a list of settings can be.
    const std::intptr_t n = get_(speed ? 14 : 12);
    dwParam[3] = static_cast<std::uint32_t>(std::clamp<std::intptr_t>(n, 0, 256));
    if (os::IStartsWith(name, "Size")) {
        out(&dwParam[3], 3);
        return kOk;
    }
    // The list itself: copied from the driver's address, as many values as its size says.
    const auto* values = reinterpret_cast<const double*>(get_(speed ? 15 : 13));
    list_.assign(values ? values : nullptr, values ? values + dwParam[3] : nullptr);
    out(list_.data(), 6);
    return kOk;
}

HResult LegacyDetector::Configure(const char* name, void* value, std::int32_t type) {
    if (!name || !value || Blocked()) return kFail;
    // A setting the driver does not take (another name or type) is refused before the driver
    // is prepared.
    const bool temperature = os::IEquals(name, "Temperature") && type == 4;
    const bool istar = os::IEquals(name, "IStar") && type == 4;
    const bool accum = os::IEquals(name, "Accum") && type == 3;
    const bool gain = os::IEquals(name, "Gain") && type == 3 && (detMode & 0x10);
    const bool blast = os::IEquals(name, "Blast") && type == 3;
    const bool shutterMode = os::IEquals(name, "ShutterMode") && type == 3;
    if (!(temperature || istar || accum || gain || blast || shutterMode)) return kFail;
    const std::int32_t v = *static_cast<const std::int32_t*>(value);
    // The driver reads numbers below 100 as its own questions, and settings as the number plus
    // 100: a count or code below 0 or past the 32 bits, a set point below -173 degrees (100 K)
    // or above 100, a shutter mode other than 0 to 2, would reach it as something else.
    if (!temperature && (v < 0 || v > INT32_MAX - 100)) return kFail;
    if (shutterMode && v > 2) return kFail;
    if (temperature && (v < -173 || v > 100)) return kFail;
    if (Failed(EnsureDriver()) || !get_) return kFail;
    // Each setting is selected first; a driver that does not take it answers 0 or less.
    if (temperature) {
        if (get_(7) > 0) {
            temperatureSet_ = v + 273;
            get_(temperatureSet_);
        }
    } else if (istar) {
        if (get_(9) > 0) get_(v); // the value, not its address
    } else if (accum) {
        if (get_(10) > 0) {
            accumulations_ = v;
            get_(v + 100);
        }
    } else if (gain) {
        if (get_(11) > 0) get_(v + 100);
    } else if (blast) {
        if (get_(16) > 0) get_(v + 100);
    } else {
        if (get_(17) > 0) get_(v + 100);
        shutterMode_ = v;
    }
    return kOk;
}

} // namespace qor::legacy
