// The corrector dispatcher and the dark, response and sensitivity correctors.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "objects.h"
#include "qor/acquisition/coeffxy.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/number_parser.h"
#include "qor/os/paths.h"

namespace qor::acq {

namespace {

// The sensor name of a detector ("Sensor", else the object name).
std::string SensorName(IQorObject* detector) {
    const char* text = nullptr;
    std::int32_t type = 0;
    std::string name;
    // The call must succeed and also hand back a text. Either one missing leaves name empty, which
    // leads to the object name below.
    if (detector && Succeeded(As<IQorDetector>(detector)->GetSensorInfo("Sensor", &text, &type)) && text)
        name = text;
    if (name.empty()) name = ObjectName(detector);
    return name;
}

// Reads the first data object of a native file; the caller destroys it.
IQorObject* ReadNative(const std::string& path) {
    // A missing file is an ordinary case here, for example no dark frame saved yet, so it gives
    // null before the filter is even looked up.
    if (!os::FileExists(path)) return nullptr;
    IQorObject* filter = FindObj("FileFilter.Native");
    if (!filter) return nullptr;
    std::int32_t wrong = 0, count = 0;
    IQorObject** list = nullptr;
    if (Failed(As<IQorFileFilter>(filter)->ReadFile(path.c_str(), &wrong, &list, &count)) || !list ||
        count < 1)
        return nullptr;
    // The filter may return several objects, but just the first is handed on. The others are
    // destroyed here because no caller would ever see them.
    for (std::int32_t i = 1; i < count; ++i)
        K()->DestroyObject(list[i]);
    return list[0];
}

// Copies block 0 as floats, so the caller may destroy the data object right afterwards. Null data,
// a failed read and an empty block all give an empty vector, which callers test with empty().
std::vector<float> Values(IQorObject* data) {
    std::vector<float> v;
    const void* p = nullptr;
    std::int32_t n = 0;
    if (data && Succeeded(Data(data)->GetBlock(0, &p, &n, ELEM_FLOAT)) && p && n > 0)
        v.assign(static_cast<const float*>(p), static_cast<const float*>(p) + n);
    return v;
}

// Reads the exposure from the "Acq" table that belongs to the data: row "Exposition", column
// "Value", as text. Callers must go by the return value, because a text that doesn't start with a
// number still sets *value to 0.
bool Exposition(IQorObject* data, double* value) {
    IQorObject* acq = nullptr;
    if (Failed(K()->LookupObject("Table", "Acq", nullptr, &acq, data, nullptr)) || !acq) return false;
    const char* text = nullptr;
    if (Failed(As<IQorTable>(acq)->GetCell("Exposition", nullptr, "Value", nullptr, &text, CELL_TEXT)) ||
        !text)
        return false;
    char* end = nullptr;
    QOR_NUMBER_PARSER_BEGIN
    *value = std::strtod(text, &end);
    QOR_NUMBER_PARSER_END
    return end != text;
}

// A spectrum at x: linear between the two points around x; the nearest end outside.
double Interpolate(const std::vector<float>& xs, const std::vector<float>& ys, double x) {
    // Needs xs and ys of equal length. With points 500 and 510 holding 2 and 4, x = 505 gives 3,
    // while x = 520 lies outside, is nearer to 510 and gives 4.
    if (ys.empty()) return 0;
    for (std::size_t j = 0; j + 1 < xs.size(); ++j) {
        const double a = xs[j], b = xs[j + 1];
        // The two tests cover rising and falling axes alike. Two points at the same x would divide
        // by zero, so the first of them is taken.
        if ((x >= a && x <= b) || (x <= a && x >= b))
            return a == b ? ys[j] : ys[j] + (x - a) * (ys[j + 1] - ys[j]) / (b - a);
    }
    if (xs.size() >= 2 && std::fabs(x - xs.back()) < std::fabs(x - xs.front())) return ys.back();
    return ys.front();
}

} // namespace

// ---- dispatcher -------------------------------------------------------------------------------------

HResult CorrectorDispatcher::Correct(IQorObject* recorder, std::uint32_t mode, double* values,
                                     std::int32_t count, IQorObject* detector, void* window) {
    const char* value = nullptr;
    // Walks the "AcqCorrector" registrations by index until the lookup fails. The correctors
    // change the same array one after another, so their order matters: subtracting a dark frame
    // before or after a multiplication gives different results.
    for (std::int32_t i = 0; Succeeded(
             K()->GetRegistration("AcqCorrector", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        IQorObject* corrector = FindObj(value);
        // The dispatcher is a corrector too, and calling itself from here would recurse without
        // end.
        if (!corrector || corrector == this) continue;
        HResult r = As<IQorCorrector>(corrector)->Correct(recorder, mode, values, count, detector, window);
        // The first failure ends the chain. What earlier correctors did to the values is not
        // undone.
        if (Failed(r)) return r;
    }
    return kOk;
}

// ---- dark -------------------------------------------------------------------------------------------

DarkCorrector::DarkCorrector() {
    // The first instance keeps the module-wide slot; later ones leave it alone. The response
    // corrector does the opposite and lets the newest instance take over.
    if (!Module().darkCorrector) Module().darkCorrector = this;
}

DarkCorrector::~DarkCorrector() {
    // An instance that never held the slot must not clear it for the one that does.
    if (Module().darkCorrector == this) Module().darkCorrector = nullptr;
}

HResult DarkCorrector::Init() {
    // Bit 0 of Mode switches the correction on; Correct returns without touching the values when
    // it is clear.
    K()->RegisterParam(this, "Mode", &modeParam, PARAM_UINT32, 1);
    return kOk;
}

// Builds the name under which dark frames are stored and cached: the sensor name, plus the dark
// index if the detector reports one. A sensor "CCD" with index 2 gives "CCD_2"; an index of
// another type than 3 or 4 is ignored.
std::string DarkCorrector::KeyOf(IQorObject* detector) {
    std::string key = SensorName(detector);
    if (key.empty()) return key;
    std::int32_t index = 0, type = 0;
    if (detector && Succeeded(As<IQorDetector>(detector)->GetSensorInfo("DarkIndex", &index, &type)) &&
        (type == 3 || type == 4))
        key += "_" + std::to_string(index);
    return key;
}

std::string DarkCorrector::DarkPath(const std::string& key, bool oneSecond) {
    // The key comes from the detector: it may only name a file inside the dark folder.
    return os::JoinPath(os::JoinPath(os::DataRoot(), "Dark"),
                        SafeFileComponent(key) + (oneSecond ? "_1" : "") + ".qor");
}

// Prepares the two parts of the dark model from two stored frames. oneSecond_ holds the 1 s frame,
// and main_ ends up as the long frame minus the 1 s frame, that is, the dark signal gained between
// 1 s and e0_. Correct scales that part to the current exposure.
bool DarkCorrector::Load(const std::string& key) {
    main_.clear();
    oneSecond_.clear();
    IQorObject* mainData = ReadNative(DarkPath(key, false));
    if (!mainData) return false;
    double e0 = 0;
    const bool haveExposure = Exposition(mainData, &e0);
    main_ = Values(mainData);
    K()->DestroyObject(mainData);
    // Without the exposure of the long frame the scale in Correct can't be worked out, so the
    // frame is dropped and the correction stays off.
    if (!haveExposure) {
        main_.clear();
        return false;
    }
    e0_ = e0;
    if (IQorObject* one = ReadNative(DarkPath(key, true))) {
        oneSecond_ = Values(one);
        K()->DestroyObject(one);
    }
    // The shorter length keeps the subtraction inside both frames. A missing or differently sized
    // 1 s frame still returns true here; Correct compares the sizes and then leaves the values
    // alone.
    const std::size_t n = std::min(main_.size(), oneSecond_.size());
    for (std::size_t k = 0; k < n; ++k)
        main_[k] -= oneSecond_[k];
    return true;
}

HResult DarkCorrector::Correct(IQorObject*, std::uint32_t, double* values, std::int32_t count,
                               IQorObject* detector, void* windowWord) {
    const auto* window = static_cast<const DetectorWindow*>(windowWord);
    // The frames hold one value per unbinned column, so they can't be matched to a window with
    // column binning. Such a window passes through uncorrected and without an error.
    if (!(modeParam & 1) || !window || window->columnBinning != 1 || !values) return kOk;
    const std::string key = KeyOf(detector);
    // Frames are read again when the detector's key differs from the cached one. key_ is set
    // before Load, so a detector without frames is not searched for on disk at every spectrum.
    if (key.empty() || !IEquals(key, key_)) {
        if (!key.empty()) key_ = key;
        Load(key);
    }
    if (main_.empty() || main_.size() != oneSecond_.size()) return kOk;
    // Dark signal is taken as linear in exposure. With e0_ = 11 and exposure = 6, c is 0.5; a long
    // frame of 110 and a 1 s frame of 10 leave main_ = 100, so 0.5 * 100 + 10 = 60 is subtracted.
    // An e0_ of 1 would divide by zero, so the 1 s frame alone is used.
    const double c = e0_ != 1.0 ? (exposure - 1) / (e0_ - 1) : 0;
    // Columns count from 1 and the frames from 0. First columns 0 and 1 both start at index 0, and
    // column 5 starts at index 4.
    const std::size_t f = window->firstColumn < 2 ? 1 : window->firstColumn;
    // Values beyond the end of the frame stay as they are.
    for (std::int32_t i = 0; i < count && f - 1 + static_cast<std::size_t>(i) < main_.size(); ++i) {
        const std::size_t k = f - 1 + static_cast<std::size_t>(i);
        values[i] -= c * main_[k] + oneSecond_[k];
    }
    return kOk;
}

// Stores the active data as a dark frame for the current detector. Its own recorded exposure
// decides which of the two frames it becomes, so both are saved through this one method, one call
// for each.
HResult DarkCorrector::SaveActive() {
    auto* s = As<IQorSpectrometer>(FindObj("Spectrometer"));
    if (!s) return kFail;
    IQorObject* detector = nullptr;
    if (HResult r = s->GetDetector(&detector, nullptr, nullptr, 0, nullptr); Failed(r)) return r;
    IQorObject* active = ActiveData();
    if (!active) return kFail;
    IQorObject* filter = FindObj("FileFilter.Native");
    if (!filter) return kFail;
    const std::string key = KeyOf(detector);
    os::CreateFolders(os::JoinPath(os::DataRoot(), "Dark"));
    double e = 0;
    // Exactly 1 s selects the "_1" file. Any other exposure, or none that can be read, selects the
    // main file.
    const bool one = Exposition(active, &e) && e == 1.0;
    const std::string path = DarkPath(key, one);
    // Replaces the cached key so that the next Correct finds a mismatch and reads the frames from
    // disk again. Without this the old frames would stay in use after the save.
    key_ = "*";
    IQorObject* list[1] = {active};
    return As<IQorFileFilter>(filter)->WriteFile(path.c_str(), list, 1);
}

// ---- response ----------------------------------------------------------------------------------------

ResponseCorrector::ResponseCorrector() {
    // The newest instance takes the slot, which CorrectorOperator uses to reach the corrector.
    Module().responseCorrector = this;
}

ResponseCorrector::~ResponseCorrector() {
    if (Module().responseCorrector == this) Module().responseCorrector = nullptr;
}

HResult ResponseCorrector::Init() {
    // Bit 0 of Mode switches the live correction on. Bit 1, which may also come from Type, makes
    // Load name response files by laser value instead of laser index.
    K()->RegisterParam(this, "Mode", &modeParam, PARAM_UINT32, 1);
    K()->RegisterParam(this, "Type", &type, PARAM_UINT32 | PARAM_CONFIG_INI, 1);
    K()->RegisterParam(this, "Koeff", &koeff, PARAM_DOUBLE | PARAM_CONFIG_INI, 1);
    return kOk;
}

// One file exists per sensor, laser number and grating. Dots become underscores, so "Simulator"
// with 785 and "1800" gives "Response_Detector_Simulator_785_1800.qor", provided SafeFileComponent
// leaves these texts unchanged.
std::string ResponseCorrector::ResponsePath(const std::string& sensor, int number,
                                            const std::string& grating) {
    std::string s = sensor;
    if (s == "Simulator") s = "Detector.Simulator";
    std::replace(s.begin(), s.end(), '.', '_');
    // Sensor and grating texts come from the detector and the controllers: one file-name
    // component each, inside the response folder.
    const std::string file = "Response_" + SafeFileComponent(s) + "_" + std::to_string(number) + "_" +
                             SafeFileComponent(grating) + ".qor";
    return os::JoinPath(os::JoinPath(os::DataRoot(), "Responses"), file);
}

// Works in two cached stages. The first finds, and if toSave_ is set first writes, the response
// file for the sensor, grating and laser. The second turns the response into one factor per value
// for the given window; with a null window it is skipped and the result tells whether a response
// is held.
bool ResponseCorrector::Load(IQorObject* detector, const DetectorWindow* window, std::int32_t count) {
    // Bit 1 set in either word is copied to the other, so clearing it in just one of them has no
    // lasting effect.
    if ((modeParam | type) & 2) modeParam |= 2, type |= 2;
    double grating = 1800, laser = 785;
    std::int32_t laserIndex = 0;
    std::string gratingName, sensor;
    // A preset describes the settings a stored spectrum was taken with and takes the place of the
    // motors and the detector. An index of -1 means there is none.
    if (preset.laserIndex != -1) {
        laserIndex = preset.laserIndex;
        laser = preset.laser;
        grating = preset.grating;
        gratingName = preset.gratingText;
        sensor = preset.sensor;
    } else {
        const char* gratingText = nullptr;
        if (Failed(K()->GetMotorPosition("Grating", &grating, nullptr, nullptr, MOVE_KIND_VALUE, &gratingText,
                                         nullptr, nullptr, nullptr, 0, nullptr)))
            grating = 1800, gratingText = nullptr;
        gratingName = gratingText ? gratingText : "";
        if (Failed(K()->GetMotorPosition("Laser", &laser, nullptr, &laserIndex, MOVE_KIND_VALUE, nullptr,
                                         nullptr, nullptr, nullptr, 0, nullptr)))
            laser = 785, laserIndex = 0;
        sensor = SensorName(detector);
    }
    // The preset serves a single call. Left in place, it would make the next live correction use
    // the settings of a stored spectrum.
    preset.laserIndex = -1;
    if (gratingName.empty()) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%g", grating);
        gratingName = buf;
    }
    // By value the fraction is cut off, so a 632.8 laser looks for number 632. By index the
    // position of the laser motor is used.
    const int n = (modeParam & 2) ? static_cast<int>(laser) : laserIndex;
    const std::string key = sensor + "\n" + gratingName + "\n" + std::to_string(n);
    // A pending save has to pass through here even if the settings are unchanged, since the file
    // behind the same key is about to change.
    if (key != cacheKey_ || toSave_) {
        cacheKey_ = key;
        loaded_ = false;
        // Everything derived from the old response goes first. If loading then fails, factors_ is
        // empty and Correct multiplies nothing.
        responseX_.clear(), responseY_.clear(), factors_.clear(), factorsKey_.clear();
        std::string path = ResponsePath(sensor, n, gratingName);
        if (toSave_) {
            // The response of the current settings is replaced by the data given.
            IQorObject* filter = FindObj("FileFilter.Native");
            IQorObject* list[1] = {toSave_};
            // Cleared before the write, so no way out of this block leaves a save pending for a
            // later call.
            toSave_ = nullptr;
            os::CreateFolders(os::JoinPath(os::DataRoot(), "Responses"));
            if (!filter || Failed(As<IQorFileFilter>(filter)->WriteFile(path.c_str(), list, 1))) {
                // A real key contains line breaks and never equals an empty one, so the next call
                // tries the file again instead of trusting the cache.
                cacheKey_.clear();
                return false;
            }
        }
        if (!os::FileExists(path) && (modeParam & 2)) {
            // Laser values may differ slightly from the one the file was named with. For 785 the
            // numbers 782, 783, 784, 786, 787 and 788 are tried in this order and the first
            // existing file is taken.
            for (int d : {-3, -2, -1, 1, 2, 3}) {
                const std::string p = ResponsePath(sensor, n + d, gratingName);
                if (os::FileExists(p)) {
                    path = p;
                    break;
                }
            }
        }
        IQorObject* response = ReadNative(path);
        if (!response) {
            // cacheKey_ is already set, so the missing file is reported once and not at every
            // spectrum. Later calls with the same settings skip this block and return false.
            K()->ReportError(this, 12, nullptr, path, nullptr, 2);
            return false;
        }
        responseY_ = Values(response);
        responseX_.resize(responseY_.size());
        for (std::size_t i = 0; i < responseX_.size(); ++i)
            Data(response)->GetAxisValue(-1, static_cast<std::int64_t>(i), &responseX_[i], 0, ELEM_FLOAT);
        K()->DestroyObject(response);
        loaded_ = !responseY_.empty();
        LoadSource();
    }
    if (loaded_ && sourceY_.empty()) {
        // A lamp spectrum saved after the response was loaded is taken up at once.
        LoadSource();
        // The factors were worked out without the lamp, so their key is dropped to have them
        // computed anew.
        if (!sourceY_.empty()) factorsKey_.clear();
    }
    if (!loaded_ || !window) return loaded_;
    double spectro = 0;
    K()->GetMotorPosition("Spectro", &spectro, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                          nullptr, 0, nullptr);
    // The factors depend on where each column lies on the axis, hence on the spectrograph
    // position, the column range and the number of values. While these stay equal the factors are
    // reused.
    const std::string fk = std::to_string(count) + "/" + std::to_string(spectro) + "/" +
                           std::to_string(window->firstColumn) + "/" + std::to_string(window->lastColumn);
    if (fk == factorsKey_) return true;
    factorsKey_ = fk;
    // Starting from 1 means that a failed calibration, or a pixel skipped below, leaves the values
    // unchanged.
    factors_.assign(static_cast<std::size_t>(std::max(count, 0)), 1.f);
    auto* s = As<IQorSpectrometer>(FindObj("Spectrometer"));
    std::vector<float> wl(factors_.size());
    if (!s || count <= 0 ||
        Failed(CalibrateColumns(s, wl.data(), count, window->firstColumn, window->lastColumn, nullptr,
                                detector, 0)))
        return true;
    const float rmax = *std::max_element(responseY_.begin(), responseY_.end());
    float smax = 0, sa = 0, sb = 0;
    const bool withSource = !sourceY_.empty();
    if (withSource) {
        smax = *std::max_element(sourceY_.begin(), sourceY_.end());
        // The axis may run in either direction, so the limits are sorted before pixels are
        // compared with them.
        sa = std::min(sourceX_.front(), sourceX_.back());
        sb = std::max(sourceX_.front(), sourceX_.back());
    }
    for (std::size_t i = 0; i < wl.size(); ++i) {
        const double x = wl[i];
        const double r = Interpolate(responseX_, responseY_, x);
        double m = 1;
        if (withSource) {
            // Pixels outside the lamp spectrum keep their values.
            if (x < sa || x > sb) continue;
            m = Interpolate(sourceX_, sourceY_, x);
            if (smax != 0) m /= smax;
        }
        // Scales each pixel up by how far its response lies below the maximum. With rmax = 200, r
        // = 50 and koeff = 1 the factor is 4; a lamp at half its maximum there halves it to 2. A
        // zero response can't be divided by and gives 1.
        factors_[i] = r != 0 ? static_cast<float>(m * koeff * rmax / r) : 1.f;
    }
    return true;
}

void ResponseCorrector::LoadSource() {
    // Once held, the source spectrum stays for the life of the corrector.
    if (!sourceY_.empty()) return;
    IQorObject* source = ReadNative(os::JoinPath(os::JoinPath(os::DataRoot(), "Responses"), "Source.qor"));
    if (!source) return;
    sourceY_ = Values(source);
    sourceX_.resize(sourceY_.size());
    for (std::size_t i = 0; i < sourceX_.size(); ++i)
        Data(source)->GetAxisValue(-1, static_cast<std::int64_t>(i), &sourceX_[i], 0, ELEM_FLOAT);
    K()->DestroyObject(source);
}

// Corrects a stored spectrum along its own axis, without a detector window. The caller must fill
// preset immediately before, because Load gets no detector here. Unlike the live path, it fails if
// there is no lamp spectrum.
HResult ResponseCorrector::CorrectStored(float* values, std::int32_t count, IQorObject* data) {
    if (!values || count <= 0 || !data) return kFail;
    if (!Load(nullptr, nullptr, 0)) return kFail;
    LoadSource();
    if (sourceY_.empty()) return kFail;
    // The data's horizontal axis in nm.
    std::vector<double> x(static_cast<std::size_t>(count));
    // The whole axis is read and converted before any value is changed, so a failure up to that
    // point leaves the spectrum untouched.
    for (std::int32_t i = 0; i < count; ++i)
        if (Failed(Data(data)->GetAxisValue(-1, i, &x[static_cast<std::size_t>(i)], 0, ELEM_DOUBLE)))
            return kFail;
    const char* unit = nullptr;
    Data(data)->GetAxis(-1, nullptr, nullptr, nullptr, nullptr, &unit, 0, ELEM_DOUBLE);
    // An axis with no unit is taken to be in nm already.
    if (unit && *unit && !IEquals(unit, "nm") &&
        Failed(K()->ConvertUnit(x.data(), unit, 1, count, 0, 0, "nm")))
        return kFail;
    const float rmax = *std::max_element(responseY_.begin(), responseY_.end());
    const float smax = *std::max_element(sourceY_.begin(), sourceY_.end());
    for (std::int32_t i = 0; i < count; ++i) {
        const double xi = x[static_cast<std::size_t>(i)];
        const double r = Interpolate(responseX_, responseY_, xi);
        // Points outside the lamp spectrum use its nearest end value here, whereas Load leaves
        // such pixels uncorrected.
        double m = Interpolate(sourceX_, sourceY_, xi);
        if (smax != 0) m /= smax;
        // A zero response leaves the value as it is rather than wiping it.
        const double f = r != 0 ? m * rmax / r : 1.0;
        values[i] = static_cast<float>(values[i] * f * koeff);
    }
    return kOk;
}

// Index 32 stores the active data as the lamp spectrum; any other index stores it as the response
// for the current settings.
HResult ResponseCorrector::SaveActive(std::int32_t index) {
    IQorObject* active = ActiveData();
    if (index == 32) {
        if (!active) return kFail;
        // A failed result means the question was declined. That is no error, so kOk is returned
        // with nothing written.
        if (Failed(K()->ReportError(this, 0, "The sourse spectrum be replaced. Are you sure ?", nullptr,
                                    nullptr, 2)))
            return kOk;
        IQorObject* filter = FindObj("FileFilter.Native");
        if (!filter) return kFail;
        const std::string folder = os::JoinPath(os::DataRoot(), "Responses");
        os::CreateFolders(folder);
        IQorObject* list[1] = {active};
        return As<IQorFileFilter>(filter)->WriteFile(os::JoinPath(folder, "Source.qor").c_str(), list, 1);
    }
    auto* s = As<IQorSpectrometer>(FindObj("Spectrometer"));
    if (!s) return kOk;
    IQorObject* detector = nullptr;
    if (Failed(s->GetDetector(&detector, nullptr, nullptr, 0, nullptr))) return kOk;
    if (!active) return kFail;
    if (Failed(K()->ReportError(this, 0, "The response file will be replaced. Are you sure ?", nullptr,
                                nullptr, 2)))
        return kOk;
    // Load does the saving, because it already works out the file name from the current settings.
    // It also reads the file back, so success means that the new response is in use.
    toSave_ = active;
    const bool ok = Load(detector, nullptr, 0);
    toSave_ = nullptr;
    return ok ? kOk : kFail;
}

// ---- operator ------------------------------------------------------------------------------------------

HResult CorrectorOperator::Prepare(Word, Word, Word, Word) {
    if (!Module().responseCorrector) FindObj("Corrector.Response");
    return kOk;
}

HResult CorrectorOperator::Name(Word, Word, Word, Word, Word, const char** name, Word) {
    if (name) *name = "VRK Responce correction";
    return kOk;
}

// Rebuilds the settings the spectrum was taken with, from its "Acq" table first and the present
// motor positions second, and passes them to CorrectStored as a preset.
HResult CorrectorOperator::Apply(float* values, std::int32_t count, Word, IQorObject* data, Word, Word,
                                 Word) {
    ResponseCorrector* response = Module().responseCorrector;
    if (!response) response = As<ResponseCorrector>(FindObj("Corrector.Response"));
    if (!response || !data) return kFail;
    IQorObject* acq = nullptr;
    K()->LookupObject("Table", "Acq", nullptr, &acq, data, nullptr);
    // Returns false for a missing table, row or text and then leaves *out alone, so the fallback
    // value stays in force.
    auto cell = [acq](const char* row, std::string* out) {
        const char* text = nullptr;
        if (!acq || Failed(As<IQorTable>(acq)->GetCell(row, nullptr, "Value", nullptr, &text, CELL_TEXT)) ||
            !text)
            return false;
        *out = text;
        return true;
    };
    ResponseCorrector::Preset p;
    // Laser: the motor's value, replaced by the spectrum's own record.
    IQorObject* controller = nullptr;
    std::int32_t motor = 0;
    if (Failed(K()->GetMotorPosition("Laser", &p.laser, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                     &controller, &motor, nullptr, 0, nullptr)))
        p.laser = 785.0, controller = nullptr;
    std::string text;
    if (cell("Laser", &text)) {
        char* end = nullptr;
        QOR_NUMBER_PARSER_BEGIN
        const double v = std::strtod(text.c_str(), &end);
        QOR_NUMBER_PARSER_END
        if (end != text.c_str()) p.laser = v;
    }
    p.laserIndex = -1;
    if (controller) {
        auto* c = As<IQorController>(controller);
        // Asks the controller for the index directly, and goes by way of the motor step if that
        // fails or gives a negative index.
        if (Failed(c->ValueToIndex(motor, p.laser, &p.laserIndex))) p.laserIndex = -1;
        if (p.laserIndex < 0) {
            double step = 0;
            if (Failed(c->ValueToStep(motor, &step, p.laser)) ||
                Failed(c->StepToIndex(motor, step, &p.laserIndex)))
                p.laserIndex = -1;
        }
    }
    // Must not stay at -1, which Load would read as "no preset" and then use the live settings.
    if (p.laserIndex < 0) p.laserIndex = 0;
    // Grating: the motor's value, replaced by the spectrum's record (whose text names the file).
    const char* gratingText = nullptr;
    if (Failed(K()->GetMotorPosition("Grating", &p.grating, nullptr, nullptr, MOVE_KIND_VALUE, &gratingText,
                                     nullptr, nullptr, nullptr, 0, nullptr)))
        p.grating = 1800.0, gratingText = nullptr;
    p.gratingText = gratingText ? gratingText : "";
    if (cell("Grating", &text)) {
        // The text is used in the file name as it stands, even if it is not a number. The numeric
        // value is replaced only if one can be parsed.
        p.gratingText = text;
        char* end = nullptr;
        QOR_NUMBER_PARSER_BEGIN
        const double v = std::strtod(text.c_str(), &end);
        QOR_NUMBER_PARSER_END
        if (end != text.c_str()) p.grating = v;
    }
    if (cell("Detector", &text)) p.sensor = text;
    auto* s = As<IQorSpectrometer>(FindObj("Spectrometer"));
    if (!s) return kFail;
    IQorObject* detector = nullptr;
    if (HResult r = s->GetDetector(&detector, nullptr, nullptr, 0, nullptr); Failed(r)) return r;
    if (p.sensor.empty()) p.sensor = SensorName(detector);
    response->preset = p;
    return response->CorrectStored(values, count, data);
}

HResult ResponseCorrector::Correct(IQorObject*, std::uint32_t, double* values, std::int32_t count,
                                   IQorObject* detector, void* window) {
    if (!(modeParam & 1) || !values) return kOk;
    // The result can be ignored: after a failed load factors_ is empty and the loop does nothing.
    Load(detector, static_cast<const DetectorWindow*>(window), count);
    for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < factors_.size(); ++i)
        values[i] *= factors_[static_cast<std::size_t>(i)];
    return kOk;
}

// ---- sensitivity ---------------------------------------------------------------------------------------

HResult SensCorrector::Correct(IQorObject*, std::uint32_t, double* values, std::int32_t count,
                               IQorObject* detector, void* windowWord) {
    const auto* window = static_cast<const DetectorWindow*>(windowWord);
    // The coefficient file is looked for once, at the first call, and the width of the detector
    // given then is used to read it. A missing file leaves the table empty and the corrector
    // without effect.
    if (pending_) {
        pending_ = false;
        const std::string path =
            os::JoinPath(os::ModuleFolderOf(reinterpret_cast<const void*>(&SensorName)), "coeffxy");
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            std::int32_t width = 0;
            if (detector) As<IQorDetector>(detector)->GetDetectorInfo(&width, nullptr, nullptr, nullptr);
            coefficients_ = ReadSensitivityCoefficients(f, width);
            std::fclose(f);
        }
    }
    if (coefficients_.empty() || !window || !values) return kOk;
    const std::int64_t first = window->firstColumn, last = window->lastColumn;
    // Spreads the values evenly over the columns; columns 1 to 9 with 5 values give pixels 1, 3,
    // 5, 7 and 9. For a single value count - 1 would be a division by zero. The 64-bit types keep
    // the product from overflowing.
    const std::int64_t d = count <= 2 ? 1 : count - 1;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t pixel = first + (last - first) * i / d;
        // Pixels are 1-based; the table holds one coefficient per pixel from position 0.
        const std::int64_t k = pixel - 1;
        if (k < 0) continue;
        // With rising columns no later value can fall inside the table again, so the rest stays
        // uncorrected.
        if (k >= static_cast<std::int64_t>(coefficients_.size())) break;
        values[i] *= coefficients_[static_cast<std::size_t>(k)];
    }
    return kOk;
}

} // namespace qor::acq
