// The camera object: parameters, driver loading and initialisation, camera choice, gain list,
// gains and vertical speed, named settings and read-outs, Fleetmap timing values and the trace.

#include "andor_detector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module_state.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::andor {

using os::IEquals;

// The index is the "Type" parameter, so the order of the entries must stay as it is: the code
// tests for types 0, 1 and 4 by number.
const std::array<TypeInfo, 5>& Types() {
    static const std::array<TypeInfo, 5> types = {{
        {"iDus (USB)", "C:\\Program Files\\Andor iDus\\Drivers", " iDus"},
        {"Newton EMCCD", "C:\\Program Files\\Andor Newton\\Drivers", "EMCCD"},
        {"CCD (PCI board)", "C:\\Program Files\\Andor Technology\\Drivers", " CCD"},
        {"iStar / iCCD", "C:\\Program Files\\Andor iStar\\Drivers", " iCCD"},
        {"iVac", "C:\\Program Files\\Andor iVac\\Drivers", ""},
    }};
    return types;
}

// One state shared by the camera objects of this module: last result, current driver and current
// camera. It is built on first use. InitialiseDriver also uses this function's address to find the
// module's own folder.
ModuleState& Module() {
    static ModuleState state;
    return state;
}

std::string TraceFile() {
    return os::NativePath("c:\\andor.txt");
}

namespace {
IHostKernel* K() {
    return sdk::Kernel();
}
} // namespace

AndorDetector::AndorDetector() = default;

AndorDetector::~AndorDetector() {
    ClosePanels();
}

// ---- trace -----------------------------------------------------------------------------------

void AndorDetector::Trace(const char* text, std::initializer_list<long long> values, bool open) {
    // Builds one line from the text, an error mark and the values. With `open` set and a text
    // given, the values and the line end are left out, so that a following Trace(nullptr, ...)
    // completes the same line.
    if (!debug) return;
    std::string line;
    if (text) {
        line = text;
        // The mark comes from the last library result, so that must be stored before tracing. A
        // result of 20013 appears as ERR13.
        const std::uint32_t last = Module().lastResult;
        if (last != drv::kSuccess) line += os::Format(" ERR%i", static_cast<int>(last) - 20000);
    }
    if (!open || !text) {
        for (long long v : values)
            line += os::Format(" %i", static_cast<int>(v));
        line += '\n';
    }
    const std::string path = TraceFile();
    os::CreateFolders(os::ParentFolder(path));
    os::AppendOptions options;
    options.create = true;
    options.durable = false;
    os::AppendToFile(path, line, options);
}

// ---- library calls ---------------------------------------------------------------------------

bool AndorDetector::Call(const char* fn) {
    // False means that the library lacks the function. Whether the library accepted the call is
    // found in lastResult, not in the return value.
    auto f = Fn<drv::NoArg>(fn);
    if (!f) return false;
    Module().lastResult = f();
    Trace(fn);
    return true;
}

bool AndorDetector::Call(const char* fn, int value) {
    auto f = Fn<drv::IntArg>(fn);
    if (!f) return false;
    Module().lastResult = f(value);
    Trace(fn, {value});
    return true;
}

bool AndorDetector::SendIfChanged(const char* fn, std::int32_t value, std::int32_t& cache) {
    // The cache holds the value last sent, whether or not the library took it. Setting a cache to
    // -1 elsewhere is how a value is forced out again. The return value tells Start whether
    // dependent settings must follow.
    if (cache == value) return false;
    cache = value;
    Call(fn, value);
    return true;
}

void AndorDetector::ShowBox(const std::string& text) {
    ui::PromptService::messageBox(nullptr, text, "Andor", ui::MB_OK | ui::MB_TASKMODAL);
}

void AndorDetector::WaitShow() {
    // The waiting message is a courtesy: without the host or the message object, initialisation
    // simply goes on.
    IQorObject* wait = nullptr;
    if (!K() || Failed(K()->FindObject("Process.WaitingMessage", nullptr, &wait, nullptr, nullptr)) || !wait)
        return;
    static_cast<IQorProcess*>(wait)->Start(0, 0, nullptr, 0, 0, 0);
    wait->Update("Detector;Initialization", nullptr, nullptr);
}

void AndorDetector::WaitClose() {
    IQorObject* wait = nullptr;
    if (K() &&
        Succeeded(K()->LookupObject("Process.WaitingMessage", nullptr, nullptr, &wait, nullptr, nullptr)) &&
        wait)
        static_cast<IQorProcess*>(wait)->Stop();
}

// ---- parameters --------------------------------------------------------------------------------

HResult AndorDetector::Init() {
    // Parameters are registered by the address of their fields. Everything below the registrations
    // reads those fields, so it has to stay after them.
    IHostKernel* k = K();
    if (!k) return kFail;
    const std::uint32_t c = PARAM_CONFIG_INI;
    auto i32 = [&](const char* n, std::int32_t* v, int count = 1) {
        k->RegisterParam(this, n, v, PARAM_INT32 | c, count);
    };
    i32("Type", &type);
    k->RegisterParam(this, "Name", &name, PARAM_STRING | c, 1);
    k->RegisterParam(this, "Path", &path, PARAM_STRING | c, 1);
    k->RegisterParam(this, "Size", size, PARAM_UINT32 | c, 2);
    k->RegisterParam(this, "Pixel", &pixel, PARAM_FLOAT | c, 1);
    i32("Mode", &mode);
    k->RegisterParam(this, "Offset", &offset, PARAM_DOUBLE | PARAM_ARRAY | c, 1);
    i32("Temperature", &temperature);
    i32("FanMode", &fanMode);
    i32("ShutMode", &shutMode);
    i32("ShutTime", shutTime, 2);
    i32("ShutOL", &shutOL);
    i32("GainIndex", &gainIndex);
    i32("FleetmapGain", &fleetmapGain);
    i32("Gain_", &gainCode);
    i32("GainEM", &gainEM);
    k->RegisterParam(this, "GainName", &gainName, PARAM_STRING | PARAM_ARRAY | c, 1);
    i32("VSpeed", &vSpeed);
    i32("FastTrigger", &fastTrigger);
    i32("AmplInv", &amplInv);
    i32("Crop", &crop);
    i32("Debug", &debug);
    i32("OptFleetmap", &optFleetmap);
    // The timing lists become parameters only when the option just registered is on; otherwise the
    // built-in table is consulted at each request.
    if (optFleetmap > 0) {
        k->RegisterParam(this, "Fleetmap", &fleetmap, PARAM_DOUBLE | PARAM_ARRAY | c, 1);
        k->RegisterParam(this, "Fleetmap0", &fleetmap0, PARAM_DOUBLE | PARAM_ARRAY | c, 1);
        k->RegisterParam(this, "Fleetmap1", &fleetmap1, PARAM_DOUBLE | PARAM_ARRAY | c, 1);
    }

    // Driver numbers: objects that share a drivers folder share a driver.
    ModuleState& m = Module();
    // The first object to arrive fixes the folder that counts as driver 1. Later objects are
    // compared with that folder alone.
    if (m.driver == 0) {
        m.firstPath = path;
        m.driver = 1;
        driverNumber_ = 1;
    } else if (IEquals(path, m.firstPath)) {
        driverNumber_ = 1;
    } else {
        driverNumber_ = m.driver + 1;
    }
    // The bit follows the camera type in both directions, so a stored mode does not keep it after
    // the type has been changed.
    if (type == 4)
        mode |= 0x4000;
    else
        mode &= ~0x4000;
    // Values the user has stored are left alone; empty lists are filled from the built-in table up
    // to the first gain without an entry. Type 1 with 200 rows, for example, gets nine entries,
    // three for each table row.
    if (optFleetmap > 0 && fleetmap.empty()) {
        for (std::int32_t g = 0; g < 20; ++g) {
            double v[3] = {0, 0, 0};
            if (!LookupFleetmapTable(g, v)) break;
            fleetmap.push_back(v[0]);
            fleetmap0.push_back(v[1]);
            fleetmap1.push_back(v[2]);
        }
    }
    return kOk;
}

// ---- initialisation ----------------------------------------------------------------------------

void AndorDetector::SwitchDriver() {
    // Objects with the same driver number can stay loaded together. When the number changes, the
    // other camera objects are terminated. The host pointer is used unchecked here, so the caller
    // tests it first.
    ModuleState& m = Module();
    if (m.driver == driverNumber_) return;
    m.driver = driverNumber_;
    for (const char* other : {"Detector.Andor", "Detector.Andor2"}) {
        IQorObject* o = nullptr;
        if (Succeeded(K()->LookupObject(other, nullptr, nullptr, &o, nullptr, nullptr)) && o &&
            o != static_cast<IQorObject*>(this))
            o->Terminate();
    }
    TraceOpen("Path");
    Trace(nullptr, {driverNumber_});
}

// The common way out of a failed initialisation. The failed state lasts: EnsureInitialised then
// returns kFail without another attempt, so the user is not shown the same box at every call. The
// waiting message is closed before the box opens.
HResult AndorDetector::FailInit(const std::string& text, bool freeLibrary) {
    state_ = State::Failed;
    if (freeLibrary) Unload();
    WaitClose();
    ShowBox(text);
    return kFail;
}

void AndorDetector::Unload() {
    if (library_) os::FreeLibrary(library_);
    library_ = nullptr;
    // These pointers lead into the library just released, so they must go with it.
    // ReadTemperature, for one, tests its pointer and does nothing when it is null.
    startAcquisition_ = nullptr;
    setExposureTime_ = nullptr;
    setShutter_ = nullptr;
    getStatus_ = nullptr;
    getAcquiredData_ = nullptr;
    getTemperature_ = nullptr;
}

// The entry for everything that needs the camera. It loads the driver on first use and later makes
// sure that the library's current camera is this object's, since another object may have selected
// a different one in the meantime.
HResult AndorDetector::EnsureInitialised(bool setupOnly) {
    if (K()) SwitchDriver();
    ModuleState& m = Module();
    if (state_ == State::Ready) {
        const auto count = static_cast<std::int32_t>(handles_.size());
        // With a single camera handles_ is empty, so this condition is false and no selection is
        // sent.
        if (cameraIndex_ >= 0 && cameraIndex_ < count && cameraIndex_ != m.camera) {
            if (auto f = Fn<drv::SetCurrentCamera>("SetCurrentCamera"))
                m.lastResult = f(handles_[cameraIndex_]);
            m.camera = cameraIndex_;
            // Gains and speeds belong to the camera, so the list is rebuilt. It is emptied first
            // because BuildGainList can return without filling it.
            gainName.clear();
            BuildGainList();
        }
        return kOk;
    }
    if (state_ == State::Failed) return kFail;
    return InitialiseDriver(setupOnly);
}

HResult AndorDetector::InitialiseDriver(bool setupOnly) {
    ModuleState& m = Module();
    // Failure is assumed until the cameras have answered, so an exception on the way also leaves
    // the object in the failed state.
    state_ = State::Failed;
    gainName.clear();
    gainCodes_.clear();
    // The library is loaded from the drivers folder by its full path; the working directory of
    // the process is never changed. Without a folder the module's own folder is the one.
    const std::string folder =
        path.empty() ? os::ModuleFolderOf(reinterpret_cast<const void*>(&Module)) : os::FindPath(path);
    library_ = os::LoadLibrary(os::JoinPath(folder, drv::kLibraryFile));
    if (!library_) return FailInit("Can not find driver", false);
    // Serves as the test that the loaded file is the camera library at all.
    auto initialize = Fn<drv::Initialize>("Initialize");
    if (!initialize) return FailInit("Can not load driver", true);
    WaitShow();

    detectorList_.clear();
    handles_.clear();
    auto available = Fn<drv::GetAvailableCameras>("GetAvailableCameras");
    auto getHandle = Fn<drv::GetCameraHandle>("GetCameraHandle");
    auto setCurrent = Fn<drv::SetCurrentCamera>("SetCurrentCamera");
    std::int32_t cameras = 0;
    // With one of the three functions missing, the count stays 0 and the single-camera path below
    // is taken.
    if (available && getHandle && setCurrent) {
        m.lastResult = available(&cameras);
        // A count past what a computer can hold is kept to the first cameras.
        cameras = std::clamp<std::int32_t>(cameras, 0, kMaxCameras);
    }
    // Every camera must initialise; a camera that cannot be made current or initialised is
    // left out (a count the library makes up leaves no phantom cameras).
    bool initialised = false;
    if (cameras > 1) {
        for (std::int32_t i = 0; i < cameras; ++i) {
            std::int32_t h = 0;
            m.lastResult = getHandle(i, &h);
            if (m.lastResult != drv::kSuccess) continue;
            // The library's calls act on its current camera, so the camera must be selected before
            // it is initialised and its name is read.
            m.lastResult = setCurrent(h);
            Trace("camera", {i, h});
            if (m.lastResult != drv::kSuccess) continue;
            m.lastResult = initialize(nullptr);
            Trace("Initialize");
            if (m.lastResult != drv::kSuccess) continue;
            // A handle and its name are added together, so an index into detectorList_ is also an
            // index into handles_.
            handles_.push_back(h);
            detectorList_.push_back(ReadCameraName());
            Call("SetCoolerMode", 1);
            initialised = true;
        }
        if (handles_.size() == 1) {
            // One camera answered: it is the current one, as with a single camera.
            m.lastResult = setCurrent(handles_[0]);
            // After a successful initialisation the list is therefore either empty or holds at
            // least two handles, which is what the tests for more than one camera elsewhere rely
            // on.
            handles_.clear();
        }
    } else {
        m.lastResult = initialize(nullptr);
        if (m.lastResult == drv::kSuccess) {
            detectorList_.push_back(ReadCameraName());
            initialised = true;
        }
    }
    // Mode 1 asks the camera to keep its temperature after the library is shut down.
    if (auto f = Fn<drv::IntArg>("SetCoolerMode")) m.lastResult = f(1);
    Trace("Initialize");
    if (!initialised) return FailInit("Can not initialize", true);

    // Ready is set before the set-up is complete, because SetShutter further down goes through
    // EnsureInitialised and would otherwise be refused. The failure exits below take it back.
    state_ = State::Ready;
    if (Failed(SelectCamera(-1))) return FailInit("Can not initialize", true);
    startAcquisition_ = Fn<drv::NoArg>("StartAcquisition");
    setExposureTime_ = Fn<drv::SetExposureTime>("SetExposureTime");
    setShutter_ = Fn<drv::SetShutter>("SetShutter");
    getStatus_ = Fn<drv::IntOut>("GetStatus");
    getAcquiredData_ = Fn<drv::GetAcquiredData>("GetAcquiredData");
    getTemperature_ = Fn<drv::IntOut>("GetTemperature");
    // These six are called directly through their pointers, so the camera is unusable without
    // them. Optional functions are looked up at each use and skipped when absent.
    if (!startAcquisition_ || !setExposureTime_ || !setShutter_ || !getStatus_ || !getAcquiredData_ ||
        !getTemperature_)
        return FailInit("Can not load functions", true);
    if (setupOnly) {
        WaitClose();
        return kOk;
    }
    // No valid mode is -1, so the internal trigger is sent whatever the cache held before.
    triggerMode_ = -1;
    SendIfChanged("SetTriggerMode", 0, triggerMode_);
    if (fanMode >= 0) Call("SetFanMode", fanMode);
    // From 20 degrees on there is nothing to cool, the same limit as in Configure. The set point
    // is sent before the cooler is switched on.
    if (temperature < 20) {
        Call("SetTemperature", temperature);
        Call("CoolerON");
    }
    ReadTemperature();
    BuildGainList();
    ApplyGains(true);
    WaitClose();
    // Start waits until this time has passed before the first acquisition.
    waiting_ = true;
    waitUntil_ = os::GetTickCount() + kStartWaitMs;
    // The first reset forces the state out even if it matches the cache, and the second makes the
    // next SetShutter call send it once more. A negative shutter mode is sent as closed.
    shutter_ = -1;
    SetShutter(shutMode < 0 ? 0 : shutMode);
    shutter_ = -1;
    return kOk;
}

// Does nothing unless the camera is ready. The acquisition is stopped first, then each camera is
// made current and shut down, and the library is released last, because these calls still need it.
HResult AndorDetector::Terminate() {
    if (state_ != State::Ready) return kOk;
    Stop();
    if (handles_.size() > 1) {
        for (std::int32_t h : handles_) {
            if (auto f = Fn<drv::SetCurrentCamera>("SetCurrentCamera")) Module().lastResult = f(h);
            Call("ShutDown");
        }
    } else {
        Call("ShutDown");
    }
    Unload();
    // "FanMode" is the user's setting and stays as it is; the caches are sent anew.
    triggerMode_ = readMode_ = acqMode_ = shutter_ = -1;
    kinetics_ = -1;
    accumulations_ = 1;
    exposure_ = -1.0;
    appliedCode_ = appliedIndex_ = appliedVSpeed_ = -1;
    // A negative value counts as EM gain switched off, which is how IsInverted reads it until
    // ApplyGains sets a new one.
    appliedEM_ = -300;
    cropWidth_ = cropHeight_ = -1;
    areas_.clear();
    requested_.clear();
    tracks_.clear();
    Module().camera = -1;
    // Unlike the failed state, this one lets EnsureInitialised load the driver again.
    state_ = State::NotInitialised;
    waiting_ = false;
    return kOk;
}

// The name is the head model followed by the serial number, such as "model sn-1234". SelectCamera
// compares it with the stored "Name", so a change of format would break the recognition of stored
// cameras.
std::string AndorDetector::ReadCameraName() {
    char buffer[128] = {};
    if (auto f = Fn<drv::GetHeadModel>("GetHeadModel")) Module().lastResult = f(buffer);
    // Ends the text within the buffer even if the library has filled all of it.
    buffer[sizeof buffer - 1] = 0;
    std::string text = buffer;
    if (auto f = Fn<drv::IntOut>("GetCameraSerialNumber")) {
        int serial = 0;
        Module().lastResult = f(&serial);
        text += os::Format(" sn-%i", serial);
    }
    return text;
}

// An index of 0 or more selects that camera; a negative one looks for the stored name and is used
// during initialisation. Both ways then read the name, chip size and pixel size of the camera that
// is current.
HResult AndorDetector::SelectCamera(std::int32_t index) {
    ModuleState& m = Module();
    const auto count = static_cast<std::int32_t>(handles_.size());
    if (index >= 0) {
        if (HResult r = EnsureInitialised(true); Failed(r)) return r;
        if (count > 1) {
            if (index >= count) return kFail;
            if (auto f = Fn<drv::SetCurrentCamera>("SetCurrentCamera")) m.lastResult = f(handles_[index]);
        } else if (index > 0) {
            return kFail;
        }
        cameraIndex_ = index;
        m.camera = index;
        // The old list describes the previous camera. GetSensorInfo builds a new one when it finds
        // the names empty.
        gainName.clear();
        gainCodes_.clear();
    } else if (!name.empty() && count > 1) {
        std::int32_t found = 0;
        for (; found < count; ++found) {
            // A camera has to be current before its name can be read, so the loop ends with the
            // matching camera already selected.
            if (auto f = Fn<drv::SetCurrentCamera>("SetCurrentCamera")) m.lastResult = f(handles_[found]);
            Trace("check camera", {found});
            if (ReadCameraName() == name) break;
        }
        cameraIndex_ = found;
        m.camera = found;
    }
    name = ReadCameraName();
    if (auto f = Fn<drv::GetDetector>("GetDetector")) {
        int w = 0, h = 0;
        m.lastResult = f(&w, &h);
        // A chip size the camera cannot have is refused before anything is sized by it.
        if (w < 1 || h < 1 || w > kMaxChipSide || h > kMaxChipSide) return kFail;
        size[0] = static_cast<std::uint32_t>(w);
        size[1] = static_cast<std::uint32_t>(h);
    }
    // A default in micrometres by chip width, kept when the library has no pixel size to give or
    // reports 0.
    pixel = size[0] == 2048 ? 13.5f : 26.0f;
    if (auto f = Fn<drv::GetPixelSize>("GetPixelSize")) {
        float px = pixel, py = 0;
        m.lastResult = f(&px, &py);
        if (px > 0) pixel = px;
        Trace("pixel", {static_cast<long long>(py * 100)});
    }
    return kOk;
}

// Builds two lists of equal length: the names shown to the user and the codes ApplyGains sends.
// Their shared index is the "GainIndex" setting, so a change in the loop order would give stored
// settings another meaning. Channels run from the last to the first, then speeds, then gains.
void AndorDetector::BuildGainList() {
    ModuleState& m = Module();
    std::vector<std::string> texts;
    std::vector<std::int32_t> codes;
    int channels = 1;
    if (auto f = Fn<drv::IntOut>("GetNumberADChannels")) {
        m.lastResult = f(&channels);
        if (channels < 1) channels = 1;
    }
    channels = std::min(channels, kMaxListCount);
    int gains = 1;
    auto available = Fn<drv::IsPreAmpGainAvailable>("IsPreAmpGainAvailable");
    auto factorOf = Fn<drv::GetPreAmpGain>("GetPreAmpGain");
    if (auto f = Fn<drv::IntOut>("GetNumberPreAmpGains")) {
        m.lastResult = f(&gains);
        if (gains < 1) gains = 1;
    }
    // Without both functions the gains cannot be told apart, so one unnamed gain is assumed.
    if (!available || !factorOf) gains = 1;
    gains = std::min(gains, kMaxListCount);
    auto hsCount = Fn<drv::GetNumberHSSpeeds>("GetNumberHSSpeeds");
    auto hsSpeed = Fn<drv::GetHSSpeed>("GetHSSpeed");
    auto oldCount = Fn<drv::IntOut>("GetNumberHorizontalSpeeds");
    auto oldSpeed = Fn<drv::GetHorizontalSpeed>("GetHorizontalSpeed");
    const bool modern = hsCount && hsSpeed;
    // With neither the newer nor the older speed functions there is nothing to list, and both
    // lists stay as they were.
    if (!modern && !oldSpeed) return;
    for (int ch = channels - 1; ch >= 0; --ch) {
        int n = 0;
        if (modern)
            m.lastResult = hsCount(ch, 0, &n);
        else if (oldCount)
            m.lastResult = oldCount(&n);
        n = std::clamp(n, 0, kMaxListCount);
        for (int i = 0; i < n; ++i) {
            double speed = 0;
            if (modern) {
                float s = 0;
                m.lastResult = hsSpeed(ch, 0, i, &s);
                speed = s;
            } else {
                int v = 0;
                m.lastResult = oldSpeed(i, &v);
                // The older function is converted through the reciprocal: 16 becomes 62.5. A value
                // of 0 is not divided by and leaves the speed at 0.
                if (v > 0) speed = 1000.0 / v;
            }
            for (int j = 0; j < gains; ++j) {
                double factor = 0;
                if (gains > 1) {
                    int ok = 0;
                    m.lastResult = available(ch, 0, i, j, &ok);
                    // Not every gain goes with every channel and speed; missing combinations get
                    // no entry, so the index cannot be computed from the three numbers.
                    if (!ok) continue;
                    float g = 0;
                    m.lastResult = factorOf(j, &g);
                    factor = g;
                }
                std::string text;
                // Speeds below 1 MHz are shown in kHz: factor 2 at 0.05 gives "x2, 50kHz". With a
                // single gain the text is the bare speed.
                if (gains > 1 && factor > 0)
                    text = speed >= 1 ? os::Format("x%g, %gMHz", factor, speed)
                                      : os::Format("x%g, %gkHz", factor, speed * 1000);
                else
                    text = os::Format("%g", speed);
                // A byte of 255 tells ApplyGains not to send that part, as there is no choice to
                // make.
                const std::int32_t chByte = (channels == 1 || !modern) ? 255 : ch;
                const std::int32_t gByte = gains == 1 ? 255 : j;
                texts.push_back(text);
                // One byte each for channel, speed and gain. Channel 1, speed 2, gain 0 gives
                // 65536 + 512 + 0 = 66048.
                codes.push_back(chByte << 16 | (i & 255) << 8 | gByte);
            }
        }
        // The older functions know no channel, so another pass would list the same speeds again.
        if (!modern) break;
    }
    gainName = std::move(texts);
    gainCodes_ = std::move(codes);
}

// Applies to type 1 alone. With amplInv at 1 the direction turns while the EM amplifier is in use;
// with bit 2 set it is turned for both amplifiers.
bool AndorDetector::IsInverted() const {
    return type == 1 && amplInv != 0 && (appliedEM_ >= 0 || (amplInv & 2));
}

// Sends the EM gain if asked to, then the gain code, then once after loading the vertical speed.
// Values equal to those last applied are skipped.
void AndorDetector::ApplyGains(bool emStep) {
    // A running acquisition is stopped; a series being set up by Start is not.
    if (acquiring_) Stop();
    ModuleState& m = Module();
    if (emStep && type == 1 && gainEM < 256 && gainEM != appliedEM_) {
        // A negative EM gain selects the conventional amplifier, output 1. The EM gain is set to 0
        // before leaving the EM amplifier, and on the way back the amplifier is switched before
        // the gain is set.
        if (gainEM < 0) {
            Call("SetEMCCDGain", 0);
            Call("SetOutputAmplifier", 1);
        } else {
            Call("SetOutputAmplifier", 0);
            Call("SetEMCCDGain", gainEM);
        }
        // After a change of amplifier the gain code counts as not sent, so the step below sends
        // channel, speed and gain again for the new amplifier.
        if ((gainEM < 0) != (appliedEM_ < 0)) appliedCode_ = -1;
        appliedEM_ = gainEM;
        Trace("em", {gainEM, appliedCode_, (appliedCode_ >> 8) & 255});
    }
    if (gainCode != -1 && gainCode != appliedCode_) {
        appliedCode_ = gainCode;
        const int channel = (gainCode >> 16) & 255, speed = (gainCode >> 8) & 255, gain = gainCode & 255;
        if (channel != 255) Call("SetADChannel", channel);
        if (speed != 255) {
            if (auto f = Fn<drv::SetHSSpeed>("SetHSSpeed")) {
                m.lastResult = f(0, speed);
                Trace("SetHSSpeed", {0, speed});
            } else {
                Call("SetHorizontalSpeed", speed);
            }
        }
        if (gain != 255) Call("SetPreAmpGain", gain);
        // Makes the next Start send its modes again. Through the resent read mode the exposure and
        // the image area follow as well.
        readMode_ = acqMode_ = -1;
    }
    // The vertical speed is chosen once; Terminate sets the field back to -1, so the choice is
    // made again after the next loading.
    if (appliedVSpeed_ >= 0) return;
    auto newCount = Fn<drv::IntOut>("GetNumberVSSpeeds");
    auto newSpeed = Fn<drv::GetVSSpeed>("GetVSSpeed");
    const bool modern = newCount && newSpeed && Fn<drv::IntArg>("SetVSSpeed");
    int n = 0;
    if (modern)
        m.lastResult = newCount(&n);
    else if (auto f = Fn<drv::IntOut>("GetNumberVerticalSpeeds"))
        m.lastResult = f(&n);
    n = std::clamp(n, 0, kMaxListCount);
    if (n <= 1) {
        appliedVSpeed_ = 0;
        return;
    }
    int index = -1;
    // A valid index is taken as it is. -1 asks for the recommended speed unless mode has bit
    // 0x400, and -2 asks for it regardless. Everything else falls through to the search for the
    // fastest.
    if (vSpeed >= 0 && vSpeed < n) {
        index = vSpeed;
    } else if ((vSpeed == -1 && !(mode & 0x400)) || vSpeed == -2) {
        if (auto f = Fn<drv::GetFastestRecommendedVSSpeed>("GetFastestRecommendedVSSpeed")) {
            float s = 0;
            m.lastResult = f(&index, &s);
            // A recommendation outside the list is dropped and the search below decides.
            if (index >= n) index = -1;
        }
    }
    if (index < 0) {
        // The values are shift times, so the smallest positive one is the fastest. If none is
        // positive, index 0 stays.
        double best = 1e9;
        index = 0;
        for (int i = 0; i < n; ++i) {
            double v = 0;
            if (modern) {
                float s = 0;
                m.lastResult = newSpeed(i, &s);
                v = s;
            } else if (auto f = Fn<drv::GetVerticalSpeed>("GetVerticalSpeed")) {
                int s = 0;
                m.lastResult = f(i, &s);
                v = s;
            }
            if (v > 0 && v < best) best = v, index = i;
        }
    }
    if (modern)
        Call("SetVSSpeed", index);
    else
        Call("SetVerticalSpeed", index);
    appliedVSpeed_ = index;
}

void AndorDetector::ReadTemperature() {
    if (!getTemperature_) return;
    int t = 0;
    Module().lastResult = getTemperature_(&t);
    // Readings below -299 cannot be temperatures and are ignored, so the last usable value
    // remains.
    if (t >= -299) temperatureRead_ = t;
}

// ---- Fleetmap -----------------------------------------------------------------------------------

bool AndorDetector::LookupFleetmapTable(std::int32_t g, double v[3]) const {
    // Returns false where the table has no entry, which also ends the filling loop in Init. A
    // negative gain counts as gain 0.
    if (g < 0) g = 0;
    // For types 1 and 4, three consecutive gain indexes share a table row. Index 4 gives row 1, so
    // type 1 with 200 rows yields 6.3, 7 and 7. Type 0 uses the index directly.
    const std::int32_t k = g / 3;
    v[2] = 0;
    if (type == 0) {
        if (size[0] == 1024 && g == 0) {
            v[0] = 48, v[1] = 150;
            return true;
        }
        static const double wide[3][2] = {{90, 180}, {70, 120}, {38, 75}};
        if (size[0] == 2048 && g < 3) {
            v[0] = wide[g][0], v[1] = wide[g][1];
            return true;
        }
        return false;
    }
    if (type == 1) {
        static const double h200[3][2] = {{3.5, 4}, {6.3, 7}, {110, 160}};
        static const double h400[3][2] = {{4.5, 5}, {7.3, 8}, {120, 170}};
        const double(*t)[2] = size[1] == 200 ? h200 : size[1] == 400 ? h400 : nullptr;
        if (!t || k > 2) return false;
        v[0] = t[k][0], v[1] = t[k][1], v[2] = v[1];
        return true;
    }
    if (type == 4) {
        static const double vac[4][2] = {{3.8, 2}, {7, 3}, {16, 4}, {50, 80}};
        if (k > 3) return false;
        v[0] = vac[k][0], v[1] = vac[k][1];
        return true;
    }
    return false;
}

// ---- information, settings and read-outs ---------------------------------------------------------

HResult AndorDetector::GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                                       std::uint32_t* flags) {
    // Reports the stored values and does not load the driver. Before the camera has been read,
    // these are the configured sizes.
    if (columns) *columns = static_cast<std::int32_t>(size[0]);
    if (rows) *rows = static_cast<std::int32_t>(size[1]);
    if (pixelWidth) *pixelWidth = pixel;
    const int dir = IsInverted() ? 1 : 0;
    // An inverted read-out flips the lowest bit of the mode: mode 1 is reported as 0, mode 0 as 1.
    if (flags) *flags = static_cast<std::uint32_t>(mode) ^ static_cast<std::uint32_t>(dir);
    ModuleState& m = Module();
    if (debug && dir != m.lastDir) Trace(dir ? "Dir 1" : "Dir 0");
    m.lastDir = dir;
    return kOk;
}

HResult AndorDetector::GetSensorInfo(const char* what, void* value, std::int32_t* valueType) {
    // Hands out pointers to the object's own fields, not copies, so they are valid no longer than
    // the object and show later changes. The Fleetmap values lie in the shared module state, where
    // the next request from another camera object overwrites them.
    if (!what) return kFail;
    try {
        ModuleState& m = Module();
        auto out = [&](auto* p, std::int32_t t) {
            if (value) *static_cast<void**>(value) = const_cast<void*>(static_cast<const void*>(p));
            if (valueType) *valueType = t;
        };
        if (IEquals(what, "DetectorList")) {
            // The list needs the cameras found but not set up, hence the shortened initialisation.
            if (HResult r = EnsureInitialised(true); Failed(r)) return r;
            if (detectorList_.size() > static_cast<std::size_t>(kMaxCameras))
                detectorList_.resize(kMaxCameras);
            out(&detectorList_, 0x10001);
            return kOk;
        }
        if (IEquals(what, "GainList")) {
            // Asking for gains does not load the driver. The pointer is set in either case, but
            // fewer than two gains are reported as kFail, as there is nothing to choose from.
            if (state_ == State::Ready && gainName.empty()) BuildGainList();
            out(&gainName, 0x10001);
            return gainName.size() >= 2 ? kOk : kFail;
        }
        if (IEquals(what, "Sensor")) {
            if (sensor_.empty()) {
                // As an unsigned number a negative type becomes very large, so the one comparison
                // below catches both ends of the range.
                const std::size_t t = static_cast<std::size_t>(type);
                sensor_ =
                    std::string("Andor") + (t < Types().size() ? Types()[t].sensorText : "") + " " + name;
            }
            if (value) *static_cast<const char**>(value) = sensor_.c_str();
            if (valueType) *valueType = 0;
            return kOk;
        }
        const bool known = IEquals(what, "Fleetmap") || IEquals(what, "Temperature") ||
                           IEquals(what, "DefTemperature") || IEquals(what, "DarkIndex");
        // Checked before initialisation, so that an unknown name does not load the driver.
        if (!known) return kFail;
        if (HResult r = EnsureInitialised(false); Failed(r)) return r;
        if (IEquals(what, "Fleetmap")) {
            const std::int32_t g = fleetmapGain >= 0 ? fleetmapGain : gainIndex;
            double v[3] = {0, 0, 0};
            if (optFleetmap > 0) {
                const std::size_t i = static_cast<std::size_t>(std::max(g, 0));
                if (i >= fleetmap.size()) return kFail;
                v[0] = fleetmap[i];
                v[1] = i < fleetmap0.size() ? fleetmap0[i] : 0;
                v[2] = i < fleetmap1.size() ? fleetmap1[i] : 0;
            } else if (!LookupFleetmapTable(g, v)) {
                return kFail;
            }
            // The third value is at least as large as the first. Table rows without a third value
            // have 0 there and get the first one.
            if (v[2] <= v[0]) v[2] = v[0];
            std::copy(v, v + 3, m.fleetmap);
            Trace("fleetmap", {g, static_cast<long long>(v[0] * 10), static_cast<long long>(v[1])});
            out(m.fleetmap, 0x80006);
            return kOk;
        }
        if (IEquals(what, "Temperature")) {
            // The camera is not asked during an acquisition; the last reading is returned instead.
            if (!acquiring_) ReadTemperature();
            out(&temperatureRead_, 4);
            return kOk;
        }
        if (IEquals(what, "DefTemperature")) {
            out(&temperature, 4);
            return kOk;
        }
        // What remains is "DarkIndex", answered with the gain index. The caller gets a pointer to
        // the field, so a negative value is raised to 0 in the field itself.
        if (gainIndex < 0) gainIndex = 0;
        out(&gainIndex, 4);
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult AndorDetector::Configure(const char* what, void* value, std::int32_t valueType) {
    // The name, the type and then the range are checked in that order. The value is not read
    // before the type has been accepted, and the driver is not loaded for a request that is
    // refused.
    if (!what || !value) return kFail;
    try {
        const bool temp = IEquals(what, "Temperature"), accum = IEquals(what, "Accum"),
                   blast = IEquals(what, "Blast"), shutterMode = IEquals(what, "ShutterMode"),
                   gain = IEquals(what, "GainIndex"), em = IEquals(what, "GainEM");
        if (!(temp || accum || blast || shutterMode || gain || em)) return kFail;
        if ((temp && valueType != 4) || ((accum || blast || shutterMode) && valueType != 3) ||
            ((gain || em) && valueType != 3 && valueType != 4))
            return kFail;
        const std::int32_t v = *static_cast<const std::int32_t*>(value);
        // A set point below absolute zero or above any camera's range, and a shutter mode other
        // than closed, open or automatic, are refused before the camera is asked anything.
        if (temp && (v < kMinSetPoint || v > kMaxSetPoint)) return kFail;
        if (shutterMode && (v < 0 || v > 2)) return kFail;
        // No count below none or past what a series or a gain list can hold, and no EM gain
        // (or switched-off gain, its one's complement) past the camera's setting range.
        if (accum && (v < 0 || v > kMaxAccumulations)) return kFail;
        if (blast && (v < 0 || v > kMaxBlast)) return kFail;
        if (gain && (v < -1 || v >= kMaxListCount * kMaxListCount * kMaxListCount)) return kFail;
        if (em && (v < -kMaxEmGainSetting - 1 || v > kMaxEmGainSetting)) return kFail;
        if (HResult r = EnsureInitialised(false); Failed(r)) return r;
        if (temp) {
            temperature = v;
            Call("SetTemperature", v);
            Call(v >= 20 ? "CoolerOFF" : "CoolerON");
        } else if (accum) {
            // Takes effect at the next Start. Stop sets it back to 1.
            requestedAccum_ = v;
        } else if (blast) {
            // One frame more than asked for, because GetData skips the leading one: 100 points
            // make a series of 101. A request of 0 or 1 switches the series off.
            blast_ = v <= 1 ? 0 : v + 1;
        } else if (shutterMode) {
            // The caller uses the library's numbering, with 0 automatic and 2 closed, which is
            // turned into this object's. Nothing is sent here; the next normal Start applies it.
            shutMode = 2 - v;
        } else if (gain) {
            gainIndex = v;
            // An index outside the current list is stored without being applied; Start tests it
            // again against the list it then has.
            if (v >= 0 && static_cast<std::size_t>(v) < gainCodes_.size()) {
                appliedIndex_ = v;
                gainCode = gainCodes_[static_cast<std::size_t>(v)];
                ApplyGains(false);
            }
        } else {
            gainEM = v;
            // This stops a running acquisition, and with it a Blast series, before the gain is
            // changed.
            ApplyGains(true);
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

} // namespace qor::andor
