// The device conformance suite over the plug-in device objects. They have no dispatch interface:
// the suite drives them through their kind interfaces (host/include/qor/kinds.h), as the
// kernel does, and asks each the same hostile questions as the component suite
// (docs/conformance.md):
//   - a controller: every channel GetInfo names, moved (Go) to NaN, the infinities, +-1e300, -1,
//     2^31 and the 32-bit limits, its speed set to them, and unknown channel numbers. A refused
//     move sent nothing on the device's link and left every channel's step where it was; an
//     accepted one left no step that is no finite number. A call naming no channel fails;
//   On a device with a link (a simulator on a pseudo-terminal), a refused move sent nothing.
//   - a detector: started over its whole chip with those exposures, and with windows whose
//     columns, rows or binnings are -1, 0 or the 32-bit limits; an exposure that is no number is
//     refused, a refused start sent nothing, and
//     whatever it answered, the detector keeps its shape and stops when told;
//   - a video source: rows outside the frame (-1, the height, the 32-bit limits) are refused
//     without a row and send nothing to the camera; the frame's description is a picture a
//     camera can give, and a frame that came gives its rows.
// A device that moves other controllers (the focus search) has them as its drives: their
// steps are part of its state and their moves are what it sent. A device on a driver library
// or a control object (a stand-in that records its calls) counts those calls as sent.
// A device on a link is read with faulty peers: a controller its first channel, a detector one
// exposure and its data.
// A new device joins with one row in Rows() below.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvina_sim.h"
#include "drovan_sim.h"
#include "ftir_control.h"
#include "k7420_sim.h"
#include "known_faults.h"
#include "linkam_sim.h"
#include "pi_sim.h"
#include "q83500_sim.h"
#include "q9_sim.h"
#include "qor/com/com.h"
#include "qor/com/module.h"
#include "qor/io/scsi.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/module.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/os/resources.h"
#include "qor/sim/capture_bus.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/sim/sr830.h"
#include "qor/ui/message.h"
#include "sim_andor.h"
#include "stage_sim.h"

namespace qor::test {
namespace {

enum class Kind { Controller, Detector, Video };
enum class WindowCounts { kRefused, kAtLeastOne, kNoWindow };

// The peer of a device on a link: whatever must live as long as the object, and a count of
// what went out to it.
struct Wire {
    std::shared_ptr<void> keep;
    std::function<std::size_t()> sent;
    std::function<void(sim::Fault)> fault = {}; // puts the peer in a fault
    // The faults asked (a row drops one only where the device's own rule reads it as a value).
    std::vector<sim::Fault> faults = {sim::Fault::kSilent, sim::Fault::kGarbage, sim::Fault::kLate};
    // A video source's peer hands the started source one frame (none: the source makes its own).
    std::function<void()> frame = {};
    // Why its faults are not asked (printed in the suite's output), where `faults` is empty.
    const char* notAsked = "";
    // Brings a peer that closed its end mid-frame back (a new terminal on the same port); null:
    // the link cannot be closed by its peer.
    std::function<void()> reopen = {};
    // A board that acknowledges every command with its refusal (true) or takes them again
    // (false); null: the peer has no acknowledgement of its own.
    std::function<void(bool)> refuse = {};
    // Why its moves are not asked of a garbled peer (null: they are): a dialogue whose answers
    // carry nothing the device reads cannot tell garbage from an answer.
    const char* garbleNotAsked = nullptr;
};

struct PluginRow {
    const char* name;
    Kind kind;
    const char* object;                                       // the object's name in the kernel
    std::vector<std::pair<const char*, const char*>> modules; // folder, module
    std::string settings = {};                                // the object's section of QorConfig.ini
    std::function<Wire()> wire = {};                          // the device's peer (none: no link)
    std::vector<const char*> components = {};                 // component libraries it creates
    // Controllers of the acquisition fixture (its module is added) made with the device, which
    // moves them: their steps join the state asked, their records of moves ("Moves") count as
    // what the device sent.
    std::vector<const char*> drives = {};
    // Settings the object takes from its options window rather than from its section.
    std::function<void(HostKernel&, IQorObject*)> prepare = {};
    // Further files it loads (a driver library): the file (under the build's output folder, or an
    // absolute path) and its place in the tree.
    std::vector<std::pair<std::string, const char*>> files = {};
    // What a detector makes of a window count below one: refused, or (a detector of one point
    // that takes no window, or one whose rule takes it as one window) not asked.
    WindowCounts windowCounts = WindowCounts::kRefused;
    // Why an accepted move's end cannot be compared with its target (null: it is compared).
    const char* noOutcome = nullptr;
    // The channels its set-up declares not fitted: the instrument lacks them.
    std::vector<std::int32_t> lacks = {};
};

// A simulator on a pseudo-terminal as COM<port>.
Wire SerialPeer(int port, std::shared_ptr<sim::Instrument> instrument) {
    auto device = std::make_shared<sim::PtyDevice>(std::move(instrument));
    io::SetSerialDevicePath(port, device->Path());
    // The port's mapping goes with the terminal.
    std::shared_ptr<void> keep(device.get(), [device, port](void*) { io::SetSerialDevicePath(port, ""); });
    Wire w{keep, [device] { return device->Received().size(); },
           [device](sim::Fault f) { device->SetFault(f, f == sim::Fault::kLate ? 60000 : 0); }};
    w.reopen = [device, port] {
        device->Reopen();
        io::SetSerialDevicePath(port, device->Path());
    };
    return w;
}

// A simulator of the K7420 board on a pseudo-terminal as COM<port>: besides the link's faults,
// the board can refuse every command (its acknowledgement's first data byte 0).
Wire K7420Peer(int port, std::shared_ptr<sim::K7420Board> board) {
    Wire w = SerialPeer(port, board);
    w.refuse = [board](bool on) {
        board->SetReplyFault(on ? sim::K7420Board::ReplyFault::kZeroAck : sim::K7420Board::ReplyFault::kNone);
    };
    return w;
}

// Cameras of the capture layer ("Cam", then "Cam2", ..., 64 x 48, 24 bits) and their bus, whose
// requests are what the cameras were sent. Silent cameras are unplugged (nothing streams, none
// can be opened).
Wire CaptureCamera(int cameras = 1) {
    auto bus = std::make_shared<sim::CaptureBus>();
    const io::capture::VideoInfoHeader v = sim::CameraFormat(64, 48, 24);
    for (int n = 0; n < cameras; ++n)
        bus->Add({n == 0 ? std::string("Cam") : "Cam" + std::to_string(n + 1), {v}});
    io::capture::SetDriver(bus);
    // The driver goes with the bus.
    std::shared_ptr<void> keep(bus.get(), [bus](void*) { io::capture::SetDriver(nullptr); });
    const auto frame = sim::PackFrame(v.bmiHeader, std::vector<std::uint8_t>(64 * 48 * 3, 0x40));
    auto fault = [bus, cameras](sim::Fault f) {
        for (int n = 0; n < cameras; ++n)
            bus->SetVanished(static_cast<std::size_t>(n), f != sim::Fault::kNone);
    };
    Wire w{keep, [bus] { return bus->Log().size(); }, fault, {}, [bus, frame] { bus->Play(0, frame); }};
    w.notAsked = "a camera's reads are its frames, asked by the video rows (the capture module's tests ask a "
                 "camera that went)";
    return w;
}

// The Drovan motor controller on the simulated SCSI bus (adapter 0, target 2); the blocks it
// received are what was sent.
Wire ScsiDrovan() {
    auto bus = std::make_shared<io::scsi::SimDriver>();
    auto drovan = std::make_shared<sim::DrovanController>(*bus, 0, 2);
    io::scsi::SetDriver(bus);
    std::shared_ptr<void> keep(bus.get(), [bus, drovan](void*) { io::scsi::SetDriver(nullptr); });
    // A silent controller lets every request time out.
    Wire w{keep,
           [bus] { return bus->Calls().size(); },
           [drovan](sim::Fault f) { drovan->target()->silent = f != sim::Fault::kNone; },
           {}};
    w.notAsked = "its reads are asked with faulty peers by the Drovan driver's own tests";
    return w;
}

// The calls of the Tarvex stand-in the program loaded that move or set something (its reads of
// positions and busy flags are left out); 0 before it is loaded.
std::size_t TarvexCommands() {
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            const std::string tail = "/Tarvic/Tarvex.so";
            if (name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
                return 0;
            *static_cast<std::string*>(out) = name; // the last loaded: this row's tree
            return 0;
        },
        &path);
    if (path.empty()) return 0;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) return 0;
    std::size_t n = 0;
    if (auto calls = reinterpret_cast<const char* (*)()>(::dlsym(library, "TarvexSimCalls"))) {
        std::istringstream in(calls());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Read_", 0) != 0 && line.rfind("Motor_Busy", 0) != 0 &&
                line.rfind("Commutation_Present", 0) != 0)
                ++n;
    }
    ::dlclose(library);
    return n;
}

// The Tarvex library has no link to put in a fault: only what it was told counts.
Wire TarvexLibrary() {
    Wire w;
    w.sent = TarvexCommands;
    w.faults = {};
    w.notAsked = "a driver library, control object or script has no link to put in a fault";
    return w;
}

// A peer whose device reads give what the device keeps: its faulty peers are not asked here.
Wire KeptReads(Wire w, const char* why) {
    w.faults = {};
    w.notAsked = why;
    return w;
}

// A lock-in amplifier on the GPIB stand-in at address 8 of board 0.
Wire GpibLockIn() {
    sim::GpibDevice::SetUp();
    auto device = std::make_shared<sim::GpibDevice>(std::make_shared<sim::Sr830>(), 8);
    return {device, [device] { return device->Received().size(); },
            [device](sim::Fault f) { device->SetFault(f, f == sim::Fault::kLate ? 60000 : 0); }};
}

// The camera driver library's stand-in in a drivers folder of the data root (the object's
// "Path"), with one camera of 64 x 16; the calls that set something, start or abort are what
// was sent. A library has no link to put in a fault.
Wire AndorDriver(const char* folder) {
    const std::string file = os::JoinPath(os::NativePath(folder), "atmcd32d.so");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::remove(file);
    std::filesystem::copy_file(QOR_SIM_ANDOR_LIBRARY, file);
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return {};
    auto call = [library](const char* name) { return ::dlsym(library, name); };
    reinterpret_cast<void (*)()>(call("qor_simandor_reset"))();
    QorSimAndorCamera camera{};
    std::snprintf(camera.head, sizeof camera.head, "%s", "DU401");
    camera.serial = 1;
    camera.width = 64;
    camera.height = 16;
    camera.adChannels = 1;
    camera.hsCount = camera.gainCount = camera.vsCount = 1;
    camera.hs[0] = camera.gains[0] = 1.0f;
    camera.vs[0] = 4.0f;
    camera.pixel = 16.0f;
    reinterpret_cast<void (*)(const QorSimAndorCamera*)>(call("qor_simandor_add_camera"))(&camera);
    Wire w;
    w.keep = std::shared_ptr<void>(library, [](void* l) { ::dlclose(l); });
    w.sent = [call] {
        std::size_t n = 0;
        const int count = reinterpret_cast<int (*)()>(call("qor_simandor_log_count"))();
        for (int i = 0; i < count; ++i) {
            const std::string line = reinterpret_cast<const char* (*)(int)>(call("qor_simandor_log_line"))(i);
            if (line.rfind("Set", 0) == 0 || line.rfind("StartAcquisition", 0) == 0 ||
                line.rfind("AbortAcquisition", 0) == 0)
                ++n;
        }
        return n;
    };
    w.faults = {};
    w.notAsked = "a driver library, control object or script has no link to put in a fault";
    return w;
}

// Initialises a camera of the Andor module (as its first read-out does).
void AndorReady(HostKernel&, IQorObject* o) {
    void* value = nullptr;
    std::int32_t type = 0;
    static_cast<IQorDetector*>(o)->GetSensorInfo("DefTemperature", &value, &type);
}

// The root of the row's plug-in tree: the folder of the data root it names (QOR_DATA).
std::string TreeRoot() {
    const char* data = std::getenv("QOR_DATA");
    return data ? std::filesystem::path(data).parent_path().string() : std::string();
}

// The legacy drivers in the tree's "PlugIns/Hardware/Drivers": the built Tunedex32, Stagetab32
// and Serlink32, and the stand-ins of the detector, depth, scanner and exchange drivers. What
// they were told (every call but the reads of the detector's values and state) is what was
// sent; a library has no link to put in a fault. With `stage`, the XY table's controller on
// COM1 (a stage simulator) and its settings: its bytes count too.
Wire LegacyDrivers(bool stage) {
    const std::string drivers = TreeRoot() + "/PlugIns/Hardware/Drivers";
    auto put = [](const std::string& from, const std::string& to) {
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        std::filesystem::remove(to);
        std::filesystem::copy_file(from, to);
    };
    const std::string built = std::string(QOR_TEST_BIN_DIR) + "/PlugIns/Hardware/Drivers/";
    for (const char* lib : {"Tunedex32.so", "Stagetab32.so", "Serlink32.so"})
        put(built + lib, drivers + "/" + lib);
    for (const char* lib : {"sentixAN_USB.so", "sentixZQ_16.so", "sentix32dde.so"})
        put(QOR_SIM_SENTIX, drivers + "/" + lib);
    put(QOR_SIM_XCHG, drivers + "/xchg32.so");
    put(QOR_SIM_ZEDMOT, drivers + "/zedmot32.so");
    put(QOR_SIM_RASTRO, drivers + "/rastro32.so");
    os::profile::DropCache();
    auto told = [drivers] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(drivers, ec)) {
            void* h = ::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (!h) continue;
            auto count = reinterpret_cast<int (*)()>(::dlsym(h, "qor_simlegacy_log_count"));
            auto line = reinterpret_cast<const char* (*)(int)>(::dlsym(h, "qor_simlegacy_log_line"));
            for (int i = 0; count && line && i < count(); ++i) {
                const std::string call = line(i);
                if (call.rfind("read_detector", 0) != 0 && call.rfind("get_detector", 0) != 0) ++n;
            }
            ::dlclose(h);
        }
        return n;
    };
    Wire w;
    w.sent = told;
    w.faults = {};
    w.notAsked = "a driver library has no link to put in a fault";
    if (stage) {
        sim::ConfigureLegacyTable(drivers + "/Dat/hardware.dat");
        auto rig = std::make_shared<sim::StageRig>(sim::StageModel::kVenus);
        for (int a = 0; a < 3; ++a)
            rig->stage->SetSpeed(a, 1e9);
        io::SetSerialDevicePath(1, rig->device->Path());
        w.keep = std::shared_ptr<void>(rig.get(), [rig](void*) { io::SetSerialDevicePath(1, ""); });
        w.sent = [told, rig] { return told() + rig->device->Received().size(); };
        w.fault = [rig](sim::Fault f) { rig->device->SetFault(f, f == sim::Fault::kLate ? 60000 : 0); };
        w.notAsked = "the table reports the position it was sent to, by its rule";
        // The table reports the position it was sent to (its rule, until the operator switches
        // to reading the table): its reads are not asked with faulty peers.
    }
    return w;
}

// A piezo stage controller of the lettered family on COM3.
Wire PiStage() {
    auto rig = std::make_shared<sim::PiRig>(sim::PiController::kLettered);
    io::SetSerialDevicePath(3, rig->device->Path());
    std::shared_ptr<void> keep(rig.get(), [rig](void*) { io::SetSerialDevicePath(3, ""); });
    return {keep, [rig] { return rig->device->Received().size(); },
            [rig](sim::Fault f) { rig->device->SetFault(f, f == sim::Fault::kLate ? 60000 : 0); }};
}

// The galvo scanner card library's fake in the module's "Drivers" folder; every call but the
// status reads is what was sent (the fake hands its calls out once: they are added up here). A
// library has no link to put in a fault.
Wire ScannerCard() {
    const std::string file = TreeRoot() + "/PlugIns/Hardware/Drivers/RTC4DLL.so";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::remove(file);
    std::filesystem::copy_file(QOR_RTC4_FAKE, file);
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return {};
    reinterpret_cast<void (*)(int, int, int)>(::dlsym(library, "rtc4fake_reset"))(0, 0, 0);
    auto calls = reinterpret_cast<const char* (*)()>(::dlsym(library, "rtc4fake_calls"));
    auto total = std::make_shared<std::size_t>(0);
    Wire w;
    w.keep = std::shared_ptr<void>(library, [](void* l) { ::dlclose(l); });
    w.sent = [calls, total] {
        std::istringstream in(calls());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("get_status", 0) != 0) ++*total;
        return *total;
    };
    w.faults = {};
    w.notAsked = "a driver library, control object or script has no link to put in a fault";
    return w;
}

// The script motors' requests to the launcher's commander: each request raised is what was sent
// (read and cleared here, as the commander's run of the motor script does). A script has no link
// to put in a fault.
struct ScriptRequests {
    HostKernel* kernel = nullptr;
    std::size_t total = 0;
};
ScriptRequests& Requests() {
    static ScriptRequests r;
    return r;
}
Wire ScriptMotorRequests() {
    Requests() = {};
    Wire w;
    w.sent = [] {
        ScriptRequests& r = Requests();
        IQorObject* commander = nullptr;
        void* flag = nullptr;
        if (r.kernel &&
            Succeeded(r.kernel->FindObject("Commander.VBSLauncher", nullptr, &commander, nullptr, nullptr)) &&
            Succeeded(r.kernel->GetParam(commander, "StartMotorScript", &flag, PARAM_UINT32, nullptr, nullptr,
                                         0)) &&
            flag && *static_cast<std::uint32_t*>(flag)) {
            ++r.total;
            *static_cast<std::uint32_t*>(flag) = 0;
        }
        return r.total;
    };
    w.faults = {};
    w.notAsked = "a driver library, control object or script has no link to put in a fault";
    return w;
}
// One script motor, "Focus" from -100 to 100, and the commander that runs its script.
void ScriptMotor(HostKernel& k, IQorObject* o) {
    Requests().kernel = &k;
    auto param = [&](const char* name, std::uint32_t type) {
        void* p = nullptr;
        k.GetParam(o, name, &p, type, nullptr, nullptr, 0);
        return p;
    };
    if (auto* scripts = static_cast<std::string*>(param("MotorScript", PARAM_STRING)))
        scripts[0] = "/s/focus.vbs";
    if (auto* names = static_cast<std::string*>(param("MotorName", PARAM_STRING))) names[0] = "Focus";
    if (auto* lo = static_cast<double*>(param("MotorMin", PARAM_DOUBLE))) lo[0] = -100;
    if (auto* hi = static_cast<double*>(param("MotorMax", PARAM_DOUBLE))) hi[0] = 100;
    IQorObject* commander = nullptr;
    k.FindObject("Commander.VBSLauncher", nullptr, &commander, nullptr, nullptr);
}

// The FTIR control's stand-in registered in the tree's components folder (the program folder);
// every call it records is what was sent. A control object has no link to put in a fault.
Wire FtirControl() {
    const std::string component = TreeRoot() + "/components/QorSimFtirControl.so";
    std::filesystem::create_directories(std::filesystem::path(component).parent_path());
    std::filesystem::remove(component);
    std::filesystem::copy_file(QOR_SIM_FTIR_CONTROL, component);
    os::reg::DropCache();
    com::SetProgramFolder(TreeRoot());
    com::RegisterServerLibrary(component);
    void* library = ::dlopen(component.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return {};
    auto* block = reinterpret_cast<sim::FtirControlBlock* (*)()>(::dlsym(library, "QorSimFtirControl"))();
    block->Reset();
    Wire w;
    w.keep = std::shared_ptr<void>(library, [](void* l) { ::dlclose(l); });
    w.sent = [block] {
        std::lock_guard<std::mutex> g(block->lock);
        return block->calls.size();
    };
    w.faults = {};
    w.notAsked = "a driver library, control object or script has no link to put in a fault";
    return w;
}

// The microscope's nosepiece on COM1 at its own line settings (19200 baud, even parity, two stop
// bits). Its position is the one the controller keeps: no read reaches it, so its faulty peers
// are asked by the Corvina module's own tests.
Wire Nosepiece() {
    auto nosepiece = std::make_shared<sim::CorvinaNosepiece>();
    auto device = std::make_shared<sim::PtyDevice>(nosepiece);
    nosepiece->ListenOnlyAt(device.get(), {19200, true, false, true});
    io::SetSerialDevicePath(1, device->Path());
    std::shared_ptr<void> keep(device.get(), [device, nosepiece](void*) { io::SetSerialDevicePath(1, ""); });
    Wire w{keep, [device] { return device->Received().size(); },
           [device](sim::Fault f) { device->SetFault(f, f == sim::Fault::kLate ? 60000 : 0); }};
    w.faults = {};
    w.notAsked = "its position is the one it keeps: no read reaches the nosepiece (the Corvina module's "
                 "tests ask a silent nosepiece)";
    w.garbleNotAsked = "the nosepiece's answers are read and not examined: no text of theirs tells garbage";
    return w;
}

// The Corvina electronics' simulator at GPIB address `address` of board 0.
Wire CorvinaOnGpib(int address) {
    sim::GpibDevice::SetUp();
    auto device = std::make_shared<sim::GpibDevice>(std::make_shared<sim::CorvinaElectronics>(), address);
    return {device, [device] { return device->Received().size(); },
            [device](sim::Fault f) { device->SetFault(f, f == sim::Fault::kLate ? 60000 : 0); }};
}

// Sets a Corvina object's link choice ("CorvinaInterf": 0 GPIB, 1-4 a serial port).
std::function<void(HostKernel&, IQorObject*)> CorvinaInterf(std::uint32_t choice) {
    return [choice](HostKernel& k, IQorObject* o) {
        void* interf = nullptr;
        k.GetParam(o, "CorvinaInterf", &interf, PARAM_UINT32, nullptr, nullptr, 0);
        if (interf) *static_cast<std::uint32_t*>(interf) = choice;
    };
}

// A stage controller of the Tango dialect on COM5.
Wire TangoStage() {
    auto rig = std::make_shared<sim::StageRig>(sim::StageModel::kTango);
    io::SetSerialDevicePath(5, rig->device->Path());
    std::shared_ptr<void> keep(rig.get(), [rig](void*) { io::SetSerialDevicePath(5, ""); });
    return {keep, [rig] { return rig->device->Received().size(); },
            [rig](sim::Fault f) { rig->device->SetFault(f, f == sim::Fault::kLate ? 60000 : 0); }};
}

// The Halcyon's K7420 board: spectrograph, slit, hole, filter wheel, shutters, polarizers.
std::shared_ptr<sim::K7420Board> HalcyonBoard() {
    auto board = std::make_shared<sim::K7420Board>(0);
    // A filter wheel finds its switch within a turn (200 steps up), as the instrument's own
    // end-to-end tests have it; a switch a thousand seconds away is no wheel.
    board->AddHalcyonDrives(200);
    board->AddStepper(18, 100);
    board->AddStepper(17, 100);
    return board;
}

// A Pifoc focus unit on a serial line: for every 3-byte frame a 4-byte reply, its height code
// (decimal digits by nibbles) followed by a reflection count.
std::shared_ptr<sim::Instrument> FocusUnit() {
    auto pending = std::make_shared<std::string>();
    auto code = std::make_shared<int>(1000);
    return std::make_shared<sim::FunctionInstrument>([pending, code](std::string_view in) {
        pending->append(in);
        std::string out;
        while (pending->size() >= 3) {
            const auto* b = reinterpret_cast<const unsigned char*>(pending->data());
            if (b[0] == 0xFF) *code = (b[1] >> 4) * 1000 + (b[1] & 15) * 100 + (b[2] >> 4) * 10 + (b[2] & 15);
            pending->erase(0, 3);
            const int c = *code;
            const char r[4] = {static_cast<char>((c / 1000) * 16 + (c / 100) % 10),
                               static_cast<char>(((c / 10) % 10) * 16 + c % 10), 0, 10};
            out.append(r, 4);
        }
        return out;
    });
}

// The Q9's first board: slit, hole, filter, laser and polarizer steppers, its DC motors and the
// spectrograph.
std::shared_ptr<sim::Instrument> Q9Board() {
    auto board = std::make_shared<sim::q9::Q9Board>(0);
    auto& m = board->Motors();
    m.AddStepper(5, 102);
    m.AddStepper(3, 134);
    m.AddStepper(2, 0);
    m.AddStepper(4, 277);
    m.AddStepper(6, 10);
    for (int dc : {6, 1, 10, 11, 12, 7})
        m.AddDcMotor(dc, 0);
    board->AddSpectro(1, 200000, 0);
    return board;
}

// ---- the rows ---------------------------------------------------------------------------------
// A model of the Orvella module at an address where nothing answers: it runs on the emulated CCD.
PluginRow OrvellaModel(const char* name, const char* object, const std::string& more = "") {
    PluginRow row{name,
                  Kind::Detector,
                  object,
                  {{"Hardware", "QorOrvella"}, {"Basic", "QorDataObject"}},
                  "[" + std::string(object) + "(0)]\nIPAddress=127.0.0.1\ndwPort=" +
                      std::to_string(sim::ClosedLoopbackPort()) + "\n" + more,
                  nullptr,
                  {"Relaycom.so", "ZQCommonObjects.so", "ZQHardware.so", "ZQSystemLib.so", "ZQCCD.so"}};
    // The OEM model's record and its libraries' registration come from the configuration wizard.
    if (std::string(object) == "Detector.ZQOEM")
        row.prepare = [](HostKernel&, IQorObject*) {
            for (const char* library : {"Relaycom", "ZQCommonObjects", "ZQHardware", "ZQSystemLib", "ZQCCD"})
                com::RegisterServerLibrary(com::ProgramFolder() + "/components/" + library + ".so");
        };
    return row;
}

// One line per device object: the module that makes it and the settings it runs with here
// (an emulated link or a simulation where the device has one).
// An object of the legacy module on its drivers (with `stage`, the XY table's too).
PluginRow LegacyRow(const char* name, Kind kind, const char* object, bool stage = false) {
    return {
        name, kind, object, {{"Hardware", "QorOldHardware"}}, "", [stage] { return LegacyDrivers(stage); }};
}

// A camera name of the Andor module on the driver library's stand-in in `folder`, its "Path".
PluginRow AndorRow(const char* name, const char* object, const char* folder) {
    return {name,
            Kind::Detector,
            object,
            {{"Hardware", "QorAndor"}},
            "[" + std::string(object) + "(0)]\nPath=" + folder + "\n",
            [folder] { return AndorDriver(folder); },
            {},
            {},
            AndorReady,
            {},
            WindowCounts::kAtLeastOne};
}

// A Corvina module controller on the Corvina electronics' simulator at GPIB address `address`
// (`CorvinaInterf` 0 set by `prepare`). Its positions are the ones it keeps: its faulty peers
// are asked by the module's own tests.
PluginRow CorvinaGpibRow(const char* name, const char* object, int address) {
    return {name,
            Kind::Controller,
            object,
            {{"Hardware", "QorCorvina"}},
            "[Controller.Corvina(0)]\nCorvinaInterf=5\n",
            [address] {
                return KeptReads(CorvinaOnGpib(address),
                                 "its positions are the ones it keeps: no read reaches the electronics");
            },
            {},
            {},
            CorvinaInterf(0)};
}

const char* const kCorvinaEmulated = "[Controller.Corvina(0)]\nCorvinaInterf=5\n";

// The rows whose accepted moves' ends are not compared with their targets, and why.
std::vector<PluginRow> WithOutcomes(std::vector<PluginRow> rows) {
    const std::pair<const char*, const char*> reasons[] = {
        {"Time", "its channel is a time, not a position"},
        {"Linkam", "its channel is a temperature that ramps towards its set point"},
        {"VBSLauncher", "a script motor is where its script puts it, and the script does not run here"},
    };
    for (PluginRow& r : rows)
        for (const auto& [name, why] : reasons)
            if (std::string(r.name) == name) r.noOutcome = why;
    return rows;
}

// The channels that a row's set-up (its settings) declares not fitted: the row and the channels.
std::vector<PluginRow> WithLacks(std::vector<PluginRow> rows) {
    const std::pair<const char*, std::vector<std::int32_t>> lacks[] = {
        // The second polarizer, the temperatures, the fibre entrance and the diode.
        {"Q9", {7, 14, 15, 18, 19}},
    };
    for (PluginRow& r : rows)
        for (const auto& [name, channels] : lacks)
            if (std::string(r.name) == name) r.lacks = channels;
    return rows;
}

// Targets that a channel takes as a command, not as a position to end at: the row, the
// channel, the target and what it asks for. An accepted move to one is not compared.
const char* CommandTarget(const std::string& row, std::int32_t channel, double target) {
    struct Code {
        const char* row;
        std::int32_t channel;
        double target;
        const char* meaning;
    };
    static const Code codes[] = {
        {"Q9", 10, -1, "the white lamp's -1 is its stored intensity"},
        {"Q9", 19, 0, "the diode's 0 chooses its gain from the present reading"},
    };
    for (const Code& c : codes)
        if (row == c.row && channel == c.channel && target == c.target) return c.meaning;
    return nullptr;
}

const std::vector<PluginRow>& Rows() {
    static const std::vector<PluginRow> rows = WithLacks(WithOutcomes({
        {"Corvina",
         Kind::Controller,
         "Controller.Corvina",
         {{"Hardware", "QorCorvina"}},
         "[Controller.Corvina(0)]\nCorvinaInterf=5\n"},
        {"LaserManual", Kind::Controller, "Controller.LaserManual", {{"Hardware", "QorCorvina"}}, ""},
        {"GratingManual", Kind::Controller, "Controller.GratingManual", {{"Hardware", "QorCorvina"}}, ""},
        {"ObjectiveManual", Kind::Controller, "Controller.ObjectiveManual", {{"Hardware", "QorCorvina"}}, ""},
        // The Corvina module's automatic selectors, on the Corvina controller's emulated link.
        // The filter wheel on the Corvina electronics' simulator (its serial link on COM3).
        {"CorvinaFilter",
         Kind::Controller,
         "Controller.CorvinaFilter",
         {{"Hardware", "QorCorvina"}},
         kCorvinaEmulated,
         [] {
             return KeptReads(
                 SerialPeer(3, std::make_shared<sim::CorvinaElectronics>()),
                 "its position is the one it keeps (the Corvina module's tests ask a silent wheel)");
         },
         {},
         {},
         CorvinaInterf(3)},
        // The grating turret on the spectrograph's electronics at GPIB address 1, the
        // premonochromator on its own at address 2.
        CorvinaGpibRow("GratingAuto", "Controller.GratingAuto", 1),
        {"ObjectiveAuto",
         Kind::Controller,
         "Controller.ObjectiveAuto",
         {{"Hardware", "QorCorvina"}},
         kCorvinaEmulated,
         Nosepiece},
        CorvinaGpibRow("Premono", "Controller.Premono", 2),
        // The acquisition module's own devices: the emulated photomultiplier and the time controller.
        {"PMT",
         Kind::Detector,
         "Detector.PMT",
         {{"Acquisition", "QorAcquisition"}, {"Basic", "QorDataObject"}},
         "",
         nullptr,
         {},
         {},
         nullptr,
         {},
         WindowCounts::kNoWindow},
        {"Time",
         Kind::Controller,
         "Controller.Time",
         {{"Acquisition", "QorAcquisition"}, {"Basic", "QorDataObject"}},
         ""},
        {"XYZStage",
         Kind::Controller,
         "Controller.XYZStage",
         {{"Hardware", "QorCorvina"}, {"Hardware", "QorXYZStage"}},
         "[Controller.XYZStage(0)]\nSimulation=1\n"},
        // The XYZ stage on a Tango controller's simulator (COM5), its link at the controller's
        // own settings (the stage's link object is named after it).
        {"XYZStageOnTango",
         Kind::Controller,
         "Controller.XYZStage",
         {{"Hardware", "QorCorvina"}, {"Hardware", "QorXYZStage"}},
         "[Controller.XYZStage(0)]\nType=2\nComPort=5\nSimulation=0\n"
         "[Communication.CorvinaRS232(XYZstage)]\nParam=57600,n,8,2\n",
         [] {
             // Its steps are the targets it keeps (positions are read only with the joystick on)
             // and an unanswered status counts as a move still running, for the stage's wait
             // bound: its faulty peers are asked by the stage's own tests.
             return KeptReads(TangoStage(),
                              "its steps are the targets it keeps; an unanswered status counts as a "
                              "move still running (the stage's own tests ask its faults)");
         }},
        {"XYZStage2",
         Kind::Controller,
         "Controller.XYZStage2",
         {{"Hardware", "QorCorvina"}, {"Hardware", "QorXYZStage"}},
         "[Controller.XYZStage2(0)]\nSimulation=1\n"},
        // The Orvella CCD models at an address where nothing answers: they run on the emulated CCD.
        OrvellaModel("Orvella", "Detector.Orvella"),
        OrvellaModel("Orvella2", "Detector.Orvella2"),
        OrvellaModel("OrvellaINGAS", "Detector.OrvellaINGAS"),
        OrvellaModel("Velloran", "Detector.Velloran"),
        OrvellaModel("VelloranZUV", "Detector.VelloranZUV"),
        OrvellaModel("OKVCompact", "Detector.OKVCompact"),
        OrvellaModel("InGaAsQ52", "Detector.InGaAsQ52"),
        OrvellaModel("CCDQ52", "Detector.CCDQ52"),
        // The OEM model's unique id comes from the configuration wizard.
        OrvellaModel("ZQOEM", "Detector.ZQOEM", "UniqueID=ZQOEM\n"),
        // The lock-in amplifier on the GPIB stand-in: one point, no window.
        {"SR830",
         Kind::Detector,
         "Detector.SR-830",
         {{"Hardware", "QorStanford830"}},
         "",
         GpibLockIn,
         {},
         {},
         nullptr,
         {},
         WindowCounts::kNoWindow},
        // The two camera names of the Andor module, each on the driver library's stand-in (a
        // window count below one is one window, by its rule).
        AndorRow("Andor", "Detector.Andor", "C:\\Andor"),
        AndorRow("Andor2", "Detector.Andor2", "C:\\AndorB"),
        // The legacy module on its drivers (stand-ins in the tree's drivers folder); the XY
        // table through Stagetab32 on a stage simulator (COM1).
        LegacyRow("OldDetector", Kind::Detector, "Detector.OldDetector"),
        LegacyRow("OSDDetector", Kind::Detector, "Detector.OSDDetector"),
        LegacyRow("OldDepth", Kind::Controller, "Controller.OldDepth"),
        LegacyRow("OldScanner", Kind::Controller, "Controller.OldScanner"),
        LegacyRow("OldStage", Kind::Controller, "Controller.OldStage", true),
        // The piezo stage on its controller's simulator (COM3, the lettered family).
        {"PI",
         Kind::Controller,
         "Controller.PI",
         {{"Hardware", "QorCorvina"}, {"Hardware", "QorPI"}},
         "[Controller.PI(0)]\nComPort=3\nType=0\n",
         PiStage},
        // The galvo scanner on its card library's fake.
        {"Scanlab",
         Kind::Controller,
         "Controller.Scanlab",
         {{"Hardware", "QorScanXY"}, {"Basic", "QorDataObject"}},
         "",
         ScannerCard},
        // The script launcher's motors, moved by user scripts through its commander.
        {"VBSLauncher",
         Kind::Controller,
         "Controller.VBSLauncher",
         {{"Basic", "QorVBSLauncher"},
          {"Basic", "QorDataObject"},
          {"Basic", "QorVisualization"},
          {"Basic", "QorPainter"},
          {"Basic", "QorInstrument"},
          {"Hardware", "QorVideo"}},
         "",
         ScriptMotorRequests,
         {},
         {},
         ScriptMotor},
        // The FTIR bench through its control object's stand-in: the interferometer as a
        // detector and its aperture as a controller.
        {"FtirDetector",
         Kind::Detector,
         "Detector.MyInstrument",
         {{"Hardware", "QorMyInstrument"}, {"Basic", "QorDataObject"}, {"Basic", "QorPrandelFile"}},
         "",
         FtirControl,
         {},
         {},
         nullptr,
         {},
         WindowCounts::kNoWindow},
        {"FtirAperture",
         Kind::Controller,
         "Controller.MyInstrument",
         {{"Hardware", "QorMyInstrument"}, {"Basic", "QorDataObject"}, {"Basic", "QorPrandelFile"}},
         "",
         FtirControl,
         {},
         {},
         [](HostKernel& k, IQorObject*) {
             // The aperture is the bench's: its detector makes the control object.
             IQorObject* o = nullptr;
             if (Succeeded(k.FindObject("Detector.MyInstrument", nullptr, &o, nullptr, nullptr)) && o) {
                 static_cast<IQorDetector*>(o)->Start(nullptr, 0, 0, 1.0);
                 static_cast<IQorDetector*>(o)->Stop();
             }
         }},
        // The Halcyon spectrometer on its K7420 board (COM3), the instrument's devices as the
        // program configures them.
        {"Halcyon",
         Kind::Controller,
         "Controller.Halcyon",
         {{"Hardware", "QorHalcyon"}, {"Basic", "QorInstrument"}, {"Basic", "QorDataObject"}},
         "[Spectrometer(0)]\nDevicesArraySize=2\nDevices[0]=Spectro\nDevices[1]=Controller.Halcyon\n"
         "[Controller.Halcyon(0)]\nElectronic=1\n",
         [] {
             // Its faulty peers are asked by the K7420 link's own tests: a dead board's poll is
             // 24 tries of a second each, long on the test clock's sliced waits.
             Wire w = K7420Peer(3, HalcyonBoard());
             w.faults = {};
             w.notAsked =
                 "a dead board's poll is 24 tries of a second each (the K7420 link's tests ask faults)";
             return w;
         }},
        {"Pifoc",
         Kind::Controller,
         "Controller.Pifoc",
         {{"Hardware", "QorCorvina"}, {"Hardware", "QorAutofocus"}},
         "[Controller.Pifoc(0)]\nInterface=68\nPiezo=1\n",
         [] {
             // The unit's reading keeps the last height and count when a reply is lost or
             // garbled (the Pifoc's rule: the unit is reported once, then left alone), so its
             // read is not asked with faulty peers.
             return KeptReads(SerialPeer(68, FocusUnit()),
                              "its reading keeps the last height when a reply is lost, by its rule");
         }},
        {"Q9",
         Kind::Controller,
         "Controller.Q9",
         {{"Hardware", "QorQ9"}, {"Basic", "QorInstrument"}, {"Basic", "QorDataObject"}},
         // Its set-up fits neither the second polarizer, the temperatures, the fibre entrance nor
         // the diode (`WithLacks`).
         "[Spectrometer(0)]\nDevicesArraySize=2\nDevices[0]=Spectro\nDevices[1]=Controller.Q9\n"
         "[Controller.Q9(0)]\nPresent[7]=0\nPresent[14]=0\nPresent[15]=0\nPresent[18]=0\nPresent[19]=0\n",
         [] {
             // Its reads give the positions the controller keeps; they do not reach the board,
             // so faulty peers are asked by the board link's own tests.
             return KeptReads(SerialPeer(3, Q9Board()),
                              "its reads give the positions it keeps (the board link's tests ask faults)");
         }},
        {"VideoEmul", Kind::Video, "Video.Emul", {{"Hardware", "QorVideo"}}, ""},
        // The capture source of the video module on a camera of the capture simulator.
        {"VideoVFW",
         Kind::Video,
         "Video.VFW",
         {{"Hardware", "QorVideo"}},
         "",
         [] { return CaptureCamera(); }},
        // The triple spectrometer on its K7420 board (COM3): spectrograph at address 1, drives
        // at 2, 3 and 9.
        {"Q83500",
         Kind::Controller,
         "Controller.Q83500",
         {{"Hardware", "QorQ83500"}, {"Basic", "QorDataObject"}},
         // The drives' security limits lie within the board's switches (0 to 1000000 counts; the
         // premonochromator's drive turns the other way).
         "[Controller.Q83500(0)]\nQ52800=0\nElectronicType=2\nAddress[1]=1\nSlitAddress[5]=9\n"
         "LinkSpectroMono=0\nMotorSecurityLowLimit[1]=0\nMotorSecurityLimit[2]=0\n",
         [] {
             // A read that fails keeps the remembered position (its rule), and a position is
             // read again only after a move: faulty peers are asked by the driver's own tests.
             return KeptReads(
                 K7420Peer(3, sim::TripleSpectrometerBoard()),
                 "a failed read keeps the remembered position, by its rule (the driver's tests ask faults)");
         }},
        // The focus search over the fixture's focus drive and reflection signal, in step mode.
        // The triple spectrometer's first set-up (the defaults) on the Drovan controller.
        {"Q83500Drovan",
         Kind::Controller,
         "Controller.Q83500",
         {{"Hardware", "QorQ83500"}, {"Basic", "QorDataObject"}},
         "",
         ScsiDrovan,
         {},
         {},
         nullptr,
         {{"Tarvic/Drovan.so", "Tarvic/Drovan.so"}}},
        // The triple spectrometer's older electronics, over the Tarvex library of the Tarvic folder
        // (its stand-in records every call).
        {"Q83500Tarvex",
         Kind::Controller,
         "Controller.Q83500",
         {{"Hardware", "QorQ83500"}, {"Basic", "QorDataObject"}},
         "[Controller.Q83500(0)]\nQ52800=0\nElectronicType=1\nLinkSpectroMono=0\n",
         TarvexLibrary,
         {},
         {},
         nullptr,
         {{QOR_SIM_TARVEX, "Tarvic/Tarvex.so"}}},
        {"Autofocus",
         Kind::Controller,
         "Controller.Autofocus",
         {{"Hardware", "QorAutofocus"}, {"Basic", "QorDataObject"}},
         "",
         nullptr,
         {},
         {"Controller.FixtureFocus", "Controller.FixtureReflection"},
         [](HostKernel& k, IQorObject* af) {
             // Step mode, on the fixture's focus drive (its stage also has a "Z").
             void *mode = nullptr, *engine = nullptr;
             k.GetParam(af, "Mode", &mode, PARAM_INT32, nullptr, nullptr, 0);
             k.GetParam(af, "Engine", &engine, PARAM_STRING, nullptr, nullptr, 0);
             if (mode) *static_cast<std::int32_t*>(mode) = 0;
             if (engine) *static_cast<std::string*>(engine) = "fixturefocus";
         }},
        {"VideoWDM",
         Kind::Video,
         "Video.WDM",
         {{"Hardware", "QorVideoWDM"}},
         "[Video.WDM(0)]\nDevice[0]=Cam\n",
         [] { return CaptureCamera(); }},
        // The camera choice of a running video over two cameras (a switch starts the other).
        {"WDMSource",
         Kind::Controller,
         "Controller.WDMSource",
         {{"Hardware", "QorVideoWDM"}},
         "[Video.WDM(0)]\nCount=2\nDevice[0]=Cam\nDevice[1]=Cam2\n",
         [] { return CaptureCamera(2); },
         {},
         {},
         [](HostKernel& k, IQorObject*) {
             IQorObject* video = nullptr;
             if (Succeeded(k.FindObject("Video.WDM", nullptr, &video, nullptr, nullptr)) && video)
                 static_cast<IQorVideo*>(video)->Start(0);
         }},
        {"Linkam",
         Kind::Controller,
         "Controller.Linkam",
         {{"Hardware", "QorCorvina"}, {"Hardware", "QorLinkam"}},
         "[Controller.Linkam(0)]\nPort=COM67\n",
         [] { return SerialPeer(67, std::make_shared<sim::LinkamStage>()); }},
    }));
    return rows;
}

// ---- the questions ----------------------------------------------------------------------------

std::vector<std::pair<std::string, double>> HostileNumbers() {
    const double inf = std::numeric_limits<double>::infinity();
    return {{"NaN", std::numeric_limits<double>::quiet_NaN()},
            {"+inf", inf},
            {"-inf", -inf},
            {"1e300", 1e300},
            {"-1e300", -1e300},
            {"-1", -1},
            {"2^31", 2147483648.0},
            {"INT32_MIN", double(std::numeric_limits<std::int32_t>::min())},
            {"INT32_MAX", double(std::numeric_limits<std::int32_t>::max())},
            {"0", 0.0},
            {"-0.0", -0.0},
            {"denormal", std::numeric_limits<double>::denorm_min()}};
}

// What a script hands the kernel's move path: the values no device can take and the edges of
// the numbers (INT_MAX+1 is past every 32-bit index).
std::vector<std::pair<std::string, double>> ScriptNumbers() {
    const double inf = std::numeric_limits<double>::infinity();
    return {{"NaN", std::numeric_limits<double>::quiet_NaN()},
            {"+inf", inf},
            {"-inf", -inf},
            {"1e300", 1e300},
            {"INT_MAX+1", 2147483648.0},
            {"-0.0", -0.0},
            {"denormal", std::numeric_limits<double>::denorm_min()}};
}

// ---- known faults -----------------------------------------------------------------------------
// "elsewhere": being mended on another line of work; "open": found here, not mended yet.
// (A list, not an array: it may be empty.)
const std::vector<qor::conformance::KnownFault> kKnownFaults = {};

const std::int32_t kHostileIndices[] = {-1, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max()};

// Ends what an accepted question started, so that the next question starts from rest.
void StopAll(IQorController* c, std::int32_t channels) {
    // Only the rest matters here: a stop a peer refuses is asked about by its own question.
    for (std::int32_t ch = 0; ch < channels; ++ch)
        (void)c->Stop(&ch, 1);
}

// Every channel's step (or the failure of its read), as text so that NaN compares equal.
std::vector<std::string> Steps(IQorController* c, std::int32_t channels) {
    std::vector<std::string> out;
    for (std::int32_t ch = 0; ch < channels; ++ch) {
        double step = 0, backlash = 0;
        std::uint32_t status = 0, flags = 0;
        if (Failed(c->GetStep(&ch, &step, &status, 1, &backlash, &flags)))
            out.push_back("failed");
        else
            out.push_back(std::to_string(step));
    }
    return out;
}

// One channel's step (NaN when it cannot be read).
double Step(IQorController* c, std::int32_t ch) {
    double step = 0;
    std::uint32_t status = 0;
    if (Failed(c->GetStep(&ch, &step, &status, 1, nullptr, nullptr)))
        return std::numeric_limits<double>::quiet_NaN();
    return step;
}

// A target brought to the channel's range (its limits in steps, as GetInfo gives them).
double Clamp(IQorController* c, std::int32_t ch, double target) {
    const char *name = nullptr, *unit = nullptr;
    double lower = 0, upper = 0;
    if (Failed(c->GetInfo(ch, &name, &unit, &lower, &upper, 0, 0))) return target;
    if (lower > upper) std::swap(lower, upper);
    return std::clamp(target, lower, upper);
}

// The number of channels a controller's GetInfo names.
std::int32_t Channels(IQorController* c) {
    std::int32_t channels = 0;
    for (; channels < 64; ++channels) {
        const char *name = nullptr, *unit = nullptr;
        double lower = 0, upper = 0;
        if (Failed(c->GetInfo(channels, &name, &unit, &lower, &upper, 0, 0))) break;
    }
    return channels;
}

bool AllFinite(const std::vector<std::string>& steps) {
    for (const std::string& s : steps)
        if (s.find("nan") != std::string::npos || s.find("inf") != std::string::npos) return false;
    return true;
}

class PluginConformance : public ::testing::TestWithParam<PluginRow> {
protected:
    void SetUp() override {
        ui::PromptService::setHeadless(true);
        ui::PromptService::clearLog();
        ui::PromptService::setResponder([](ui::Prompt&) { return ui::IDOK; });
        if (GetParam().wire) wire_ = GetParam().wire();
        for (const auto& [folder, module] : GetParam().modules)
            tree_.AddModules(QOR_TEST_BIN_DIR, folder, {module});
        for (const char* c : GetParam().components)
            tree_.Copy(std::string(QOR_TEST_BIN_DIR) + "/components/" + c, std::string("components/") + c);
        if (!GetParam().components.empty()) {
            os::reg::DropCache();
            com::SetProgramFolder(tree_.Root());
        }
        std::error_code ec;
        std::filesystem::create_directory_symlink(std::string(QOR_TEST_BIN_DIR) + "/lib", tree_.Path("lib"),
                                                  ec);
        std::filesystem::create_directories(tree_.Path("PlugIns"));
        for (const auto& [file, place] : GetParam().files)
            tree_.Copy(file.front() == '/' ? file : std::string(QOR_TEST_BIN_DIR) + "/" + file, place);
        if (!GetParam().drives.empty())
            tree_.Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqFixture.so",
                       "PlugIns/Hardware/QorAcqFixture.so");
        std::ofstream(tree_.Path("PlugIns/QorConfig.ini")) << GetParam().settings;
        ASSERT_TRUE(Make()) << GetParam().object << " could not be made";
    }
    // A new kernel and object (the one before goes first).
    bool Make() {
        kernel_.reset();
        object_ = nullptr;
        kernel_ = std::make_unique<HostKernel>();
        kernel_->SetHostOptions(HOST_ALL_MODULES | HOST_NO_WRITE);
        kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        drives_.clear();
        for (const char* name : GetParam().drives) {
            IQorObject* o = nullptr;
            if (Failed(
                    kernel_->CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
                !o)
                return false;
            drives_.push_back(static_cast<IQorController*>(o));
        }
        if (Failed(kernel_->FindObject(GetParam().object, nullptr, &object_, nullptr, nullptr)) || !object_)
            return false;
        if (GetParam().prepare) GetParam().prepare(*kernel_, object_);
        return true;
    }
    void TearDown() override {
        faults_.ReportMarksNoLongerSeen(GetParam().name);
        kernel_.reset();
        wire_ = {};
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }

    std::size_t Sent() {
        std::size_t n = wire_.sent ? wire_.sent() : 0;
        for (IQorController* d : drives_) {
            void* moves = nullptr;
            if (Succeeded(
                    kernel_->GetParam(d, "Moves", &moves, PARAM_DOUBLE | PARAM_ARRAY, nullptr, nullptr, 0)) &&
                moves)
                n += static_cast<std::vector<double>*>(moves)->size();
        }
        return n;
    }
    // The device's state: every channel's step, and its drives' steps.
    std::vector<std::string> State(IQorController* c, std::int32_t channels) {
        std::vector<std::string> out = Steps(c, channels);
        for (IQorController* d : drives_) {
            const auto more = Steps(d, 1);
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    }

    // One check of the row: a failure, unless the row's fault in it is a known one (printed with
    // its reason, once per check and row).
    void Check(bool ok, const char* check, const std::string& message) {
        faults_.Check(GetParam().name, ok, check, message);
    }
    // Lets what a move started come to its end: the channels are read until none moves (the test
    // clock goes on meanwhile), within a bound.
    void Settle(IQorController* c, std::int32_t channels) {
        const std::size_t before = Sent();
        SettleReads(c, channels);
        settleReads_ += Sent() - before;
    }
    // A long move (a spectrograph across its range) is given simulated minutes: after the first
    // half minute in seconds, the clock goes on in steps of 100 s.
    void SettleReads(IQorController* c, std::int32_t channels) {
        for (int i = 0; i < 60; ++i) {
            bool moving = false;
            for (std::int32_t ch = 0; ch < channels && !moving; ++ch) {
                std::uint32_t status = 0;
                double step = 0;
                if (Succeeded(c->GetStep(&ch, &step, &status, 1, nullptr, nullptr)))
                    moving = (status & CTRL_STATUS_MOVING) != 0;
            }
            if (!moving) return;
            clock_.Advance(i < 30 ? 1000 : 100000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Lets the kernel end the moves it started (their devices report them ended) and start what
    // waited behind them.
    void Drain() {
        for (int i = 0; i < 3; ++i)
            kernel_->MoveMotor(nullptr, 0, nullptr, MOVE_START_NOW, 0);
    }
    // Lets a kernel move come to its end: every leg the kernel queued (a backlash approach first,
    // then the target) is started and settled, until no move is pending, within a bound.
    void Finish(IQorController* c, std::int32_t channels) {
        for (int i = 0; i < 10; ++i) {
            Settle(c, channels);
            Drain();
            std::int32_t busy = 0;
            kernel_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
            if (!(busy & 2)) break;
        }
        Settle(c, channels);
    }
    qor::conformance::KnownFaultChecks faults_{kKnownFaults};
    // What the suite's own status reads of Settle sent.
    std::size_t settleReads_ = 0;

    // Time runs on a test clock: waits and a link's time-outs pass at once.
    os::ManualClock clock_{1000};
    os::ScopedClock scoped_{clock_};
    Wire wire_;
    sim::PluginTree tree_{"qor-conformance"};
    std::unique_ptr<HostKernel> kernel_;
    IQorObject* object_ = nullptr;
    std::vector<IQorController*> drives_;
};

TEST_P(PluginConformance, HostileNumbersAreRefusedOrKeptFinite) {
    if (GetParam().kind == Kind::Controller) {
        auto* c = static_cast<IQorController*>(object_);
        std::int32_t channels = 0;
        for (; channels < 64; ++channels) {
            const char *name = nullptr, *unit = nullptr;
            double lower = 0, upper = 0;
            if (Failed(c->GetInfo(channels, &name, &unit, &lower, &upper, 0, 0))) break;
        }
        ASSERT_GT(channels, 0) << "no channel";
        for (std::int32_t ch = 0; ch < channels; ++ch) {
            for (const auto& [what, value] : HostileNumbers()) {
                SCOPED_TRACE("channel " + std::to_string(ch) + " to " + what);
                StopAll(c, channels);
                const auto before = State(c, channels);
                const std::size_t sent = Sent();
                const HResult r = c->Go(&ch, &value, 1);
                const std::size_t sentByGo = Sent() - sent;
                const auto after = State(c, channels);
                if (Failed(r)) {
                    Check(after == before && sentByGo == 0, "Refused",
                          "a refused move of channel " + std::to_string(ch) + " to " + what +
                              " moved or sent something");
                } else {
                    EXPECT_TRUE(AllFinite(after)) << "an accepted move left a step that is no number";
                    // An accepted move goes where it was asked, or to the edge of the channel's
                    // range: "success and nothing done" and "no number became 0" are faults.
                    Check(!std::isnan(value), "GoNoNumber",
                          "a move of channel " + std::to_string(ch) + " to " + what + " answered success");
                    const char* command = CommandTarget(GetParam().name, ch, value);
                    if (command)
                        std::printf("[ NOT ASKED] %s channel %d to %s: a command, not a position (%s)\n",
                                    GetParam().name, ch, what.c_str(), command);
                    if (!std::isnan(value) && !GetParam().noOutcome && !command) {
                        Settle(c, channels);
                        const double got = Step(c, ch);
                        const double edge = Clamp(c, ch, value);
                        const double tolerance = 1.0;
                        Check(std::fabs(got - value) <= tolerance || std::fabs(got - edge) <= tolerance,
                              "GoOutcome",
                              "channel " + std::to_string(ch) + " moved to " + what +
                                  " answered success but is at " + std::to_string(got) +
                                  " (the edge of its range: " + std::to_string(edge) + ")");
                    }
                }
                // The speed answered is the speed taken: a speed that is no number is refused.
                double speed = value;
                const HResult rs = c->SetSpeed(ch, &speed, 0, 0);
                if (Succeeded(rs))
                    Check(std::isfinite(speed), "SetSpeed",
                          "a speed of " + what + " answered success with the speed " + std::to_string(speed));
                EXPECT_TRUE(AllFinite(State(c, channels)));
            }
        }
        for (std::int32_t bad : {std::int32_t{-1}, channels, kHostileIndices[1], kHostileIndices[2]}) {
            SCOPED_TRACE("channel " + std::to_string(bad));
            const double zero = 0;
            StopAll(c, channels);
            const auto before = State(c, channels);
            const std::size_t sent = Sent();
            EXPECT_TRUE(Failed(c->Go(&bad, &zero, 1))) << "a move of no channel answered success";
            EXPECT_EQ(Sent(), sent);
            EXPECT_EQ(State(c, channels), before);
        }
    } else if (GetParam().kind == Kind::Detector) {
        auto* d = static_cast<IQorDetector*>(object_);
        std::int32_t columns = 0, rows = 0;
        ASSERT_TRUE(Succeeded(d->GetDetectorInfo(&columns, &rows, nullptr, nullptr)));
        // A detector without a window may learn its size with its data (an FTIR bench).
        if (GetParam().windowCounts != WindowCounts::kNoWindow) {
            ASSERT_GT(columns, 0);
            ASSERT_GT(rows, 0);
        }
        columns = std::max(columns, 1);
        rows = std::max(rows, 1);
        // One window over the chip: first and last column, binning, first and last row, binning.
        const std::int32_t chip[6] = {1, columns, 1, 1, rows, rows};
        auto settle = [&] {
            d->Stop();
            std::uint32_t busy = 1;
            for (int i = 0; i < 100000 && busy; ++i)
                if (Failed(d->GetStatus(&busy))) break;
        };
        auto info = [&] {
            std::int32_t c = 0, r = 0;
            d->GetDetectorInfo(&c, &r, nullptr, nullptr);
            return std::to_string(c) + "x" + std::to_string(r);
        };
        const std::string shape = info();
        // No acquisition started yet: there is no data to hand out, and nothing is asked of the
        // device for it.
        {
            std::int32_t sizes[2] = {0, 0}, type = 0, first = 0, last = 0, width = 0;
            void* data = nullptr;
            double offset = 0;
            std::uint32_t done = 0;
            const std::size_t sent = Sent();
            const HResult r = d->GetData(chip, 0, sizes, &type, &data, &first, &last,
                                         reinterpret_cast<Word>(&width), &offset, &done);
            Check(Failed(r), "DataBeforeStart", "GetData before any start answered data");
            Check(Sent() == sent, "DataBeforeStart", "GetData before any start sent something to the device");
        }
        ASSERT_TRUE(Succeeded(d->Start(chip, 1, 0, 0.01))) << "a sound start fails: the row is not ready";
        for (const auto& [what, value] : HostileNumbers()) {
            SCOPED_TRACE("exposure " + what);
            settle();
            const std::size_t sent = Sent();
            const HResult r = d->Start(chip, 1, 0, value);
            if (!std::isfinite(value)) {
                EXPECT_TRUE(Failed(r)) << "an exposure that is no number was taken";
            }
            if (Failed(r)) {
                EXPECT_EQ(Sent(), sent) << "a refused start sent something to the device";
            }
            settle();
            EXPECT_EQ(info(), shape);
        }
        for (std::int32_t field = 0; field < 6; ++field) {
            for (std::int32_t bad :
                 {std::int32_t{-1}, std::int32_t{0}, kHostileIndices[1], kHostileIndices[2]}) {
                SCOPED_TRACE("window field " + std::to_string(field) + " = " + std::to_string(bad));
                std::int32_t window[6];
                std::copy(chip, chip + 6, window);
                window[field] = bad;
                settle();
                d->Start(window, 1, 0, 0.01);
                settle();
                EXPECT_EQ(info(), shape);
            }
        }
        for (std::int32_t count : {std::int32_t{-1}, std::int32_t{0}, kHostileIndices[1]}) {
            SCOPED_TRACE("window count " + std::to_string(count));
            settle();
            // A count past the one window given is the caller's fault; below one it is refused.
            if (count < 1 && GetParam().windowCounts == WindowCounts::kRefused) {
                EXPECT_TRUE(Failed(d->Start(chip, count, 0, 0.01)));
            }
        }
        settle();
    } else {
        auto* v = static_cast<IQorVideo*>(object_);
        ASSERT_TRUE(Succeeded(v->Start(0)));
        std::int32_t width = 0, height = 0, bpp = 0, counter = 0;
        ASSERT_TRUE(Succeeded(v->GetFrameInfo(&width, &height, &bpp, &counter, nullptr)));
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
        EXPECT_TRUE(bpp == 1 || bpp == 3) << bpp;
        if (wire_.frame) wire_.frame();
        const std::uint8_t* first = nullptr;
        ASSERT_TRUE(Succeeded(v->GetLine(0, &first)) && first) << "no row of a frame: the row is not ready";
        for (std::int32_t row : {std::int32_t{-1}, height, kHostileIndices[1], kHostileIndices[2]}) {
            SCOPED_TRACE("row " + std::to_string(row));
            const std::uint8_t* line = reinterpret_cast<const std::uint8_t*>(1);
            const std::size_t sent = Sent();
            EXPECT_TRUE(Failed(v->GetLine(row, &line)));
            EXPECT_EQ(line, nullptr);
            EXPECT_EQ(Sent(), sent) << "a refused read sent something to the camera";
        }
        v->Stop();
    }
}

// The kernel's move path, as a script moves a motor (MoveMotor by value and by index, started
// and waited for): for every channel of the controller that the kernel finds by its name, a
// value no device can take (no number, past every range, past every 32-bit index) is refused
// and nothing is sent; an accepted move ends where the device's own ValueToStep/IndexToStep put
// the value (or at the edge of the channel's range).
TEST_P(PluginConformance, KernelMovesAsAScriptDoes) {
    if (GetParam().kind != Kind::Controller)
        GTEST_SKIP() << GetParam().name << ": not a controller, it has no motors to move";
    auto* c = static_cast<IQorController*>(object_);
    const std::int32_t channels = Channels(c);
    ASSERT_GT(channels, 0) << "no channel";
    int asked = 0;
    for (std::int32_t ch = 0; ch < channels; ++ch) {
        const char *name = nullptr, *unit = nullptr;
        double lower = 0, upper = 0;
        c->GetInfo(ch, &name, &unit, &lower, &upper, 0, 0);
        if (!name || !*name) {
            std::printf("[ NOT ASKED] %s channel %d: it has no name, the kernel moves it by none\n",
                        GetParam().name, ch);
            continue;
        }
        const std::string motor = name;
        IQorObject* owner = nullptr;
        std::int32_t index = -1;
        kernel_->GetMotorPosition(motor.c_str(), nullptr, nullptr, nullptr, 0, nullptr, &owner, &index,
                                  nullptr, 0, nullptr);
        if (owner != object_ || index != ch) {
            std::printf("[ NOT ASKED] %s channel %d: the kernel finds the motor \"%s\" on another object "
                        "first\n",
                        GetParam().name, ch, motor.c_str());
            continue;
        }
        for (const std::uint32_t kind : {MOVE_KIND_VALUE, MOVE_KIND_INDEX}) {
            for (const auto& [what, value] : ScriptNumbers()) {
                const std::string label = std::string("MoveMotor(\"") + motor + "\", " + what + ", " +
                                          (kind == MOVE_KIND_VALUE ? "by value" : "by index") + ")";
                SCOPED_TRACE(label);
                // What an earlier question started ends first (its channels at rest, the kernel's
                // entries gone), so that its reads and its end are not taken for this move's.
                StopAll(c, channels);
                Settle(c, channels);
                Drain();
                const auto before = State(c, channels);
                const std::size_t sent = Sent();
                const HResult r = kernel_->MoveMotor(motor.c_str(), value, nullptr, kind | MOVE_START_NOW, 0);
                // Every leg the kernel queued is let run to its end; the suite's own reads while
                // the channels come to rest are not the move's.
                settleReads_ = 0;
                Finish(c, channels);
                const std::size_t sentByMove = Sent() - sent - settleReads_;
                const auto after = State(c, channels);
                ++asked;
                const bool noIndex = kind == MOVE_KIND_INDEX && !(std::fabs(value) <= 2147483647.0);
                if (!std::isfinite(value) || noIndex) {
                    Check(Failed(r), "KernelMove", label + " answered success");
                    Check(after == before, "KernelMove", label + " moved the device");
                    Check(sentByMove == 0, "KernelMove", label + " sent something to the device");
                    continue;
                }
                double step = 0;
                const HResult converted =
                    kind == MOVE_KIND_VALUE
                        ? c->ValueToStep(ch, &step, value)
                        : c->IndexToStep(ch, &step, static_cast<std::int32_t>(std::lround(value)));
                if (Failed(r)) {
                    Check(after == before, "KernelMove", label + " was refused but moved the device");
                    Check(sentByMove == 0, "KernelMove",
                          label + " was refused but sent something to the device");
                } else if (Failed(converted)) {
                    Check(false, "KernelMove",
                          label + " answered success although the device refuses the " +
                              (kind == MOVE_KIND_VALUE ? "value" : "index"));
                } else if (!GetParam().noOutcome) {
                    const double got = Step(c, ch);
                    const double edge = Clamp(c, ch, step);
                    Check(std::fabs(got - step) <= 1.0 || std::fabs(got - edge) <= 1.0, "KernelMoveOutcome",
                          label + " answered success but the channel is at step " + std::to_string(got) +
                              ", not at " + std::to_string(step));
                }
            }
        }
    }
    if (GetParam().noOutcome)
        std::printf("[ NOT ASKED] %s: where an accepted move ends is not compared: %s\n", GetParam().name,
                    GetParam().noOutcome);
    if (!asked) std::printf("[ NOT ASKED] %s: no motor the kernel finds by name\n", GetParam().name);
}

// Every other method that takes a number: ValueToStep keeps a value that is no number as one or
// refuses it (it never becomes a step), IndexToStep answers a number for any index it takes,
// StepToIndex refuses a step that is no number; a read (GetStep) of a channel the device does not
// have fails and writes nothing; Stop and Calibrate of such a channel send nothing and move
// nothing. A
// detector's shutter and its settings (Configure's keys) refuse the 32-bit limits (no shutter
// state, temperature, count or mode is one) and send nothing.
TEST_P(PluginConformance, EveryNumberIsAsked) {
    if (GetParam().kind == Kind::Video)
        GTEST_SKIP() << GetParam().name << ": rows of a frame are asked above";
    if (GetParam().kind == Kind::Controller) {
        auto* c = static_cast<IQorController*>(object_);
        const std::int32_t channels = Channels(c);
        ASSERT_GT(channels, 0) << "no channel";
        std::vector<std::int32_t> asked;
        for (std::int32_t ch = 0; ch < channels; ++ch)
            asked.push_back(ch);
        const std::vector<std::int32_t> foreign = {-1, channels, kHostileIndices[1], kHostileIndices[2]};
        asked.insert(asked.end(), foreign.begin(), foreign.end());
        for (const std::int32_t ch : asked) {
            const bool has = ch >= 0 && ch < channels;
            const std::string on = " of channel " + std::to_string(ch);
            for (const auto& [what, value] : HostileNumbers()) {
                if (!has) break;
                // A value that is no number is refused, or kept as one (the caller refuses it
                // then); it never becomes a step.
                double step = 12345;
                HResult r = c->ValueToStep(ch, &step, value);
                if (Succeeded(r))
                    Check(std::isfinite(step) == std::isfinite(value), "ValueToStep",
                          "ValueToStep" + on + " of " + what + " answered step " + std::to_string(step));
                // No index is a step that is no number.
                std::int32_t position = 12345;
                r = c->StepToIndex(ch, value, &position);
                if (!std::isfinite(value))
                    Check(Failed(r), "StepToIndex",
                          "StepToIndex" + on + " of " + what + " answered index " + std::to_string(position));
            }
            for (const std::int32_t index :
                 {std::int32_t{0}, std::int32_t{-1}, kHostileIndices[1], kHostileIndices[2]}) {
                double step = 12345;
                const HResult r = c->IndexToStep(ch, &step, index);
                if (has && Succeeded(r))
                    Check(std::isfinite(step), "IndexToStep",
                          "IndexToStep" + on + " of index " + std::to_string(index) + " answered no number");
            }
            if (has) continue;
            StopAll(c, channels);
            const auto before = State(c, channels);
            std::size_t sent = Sent();
            // No position to give: the read fails and leaves the caller's numbers as they were.
            double step = 12345;
            std::uint32_t status = 777;
            const HResult read = c->GetStep(&ch, &step, &status, 1, nullptr, nullptr);
            Check(Failed(read) && step == 12345 && status == 777 && Sent() == sent, "GetStep",
                  "GetStep" + on + " answered success, wrote a step or a state or sent something");
            sent = Sent();
            // Nothing to stop or calibrate there: refused, or at least nothing told and nothing moved
            // (either answer will do; what was sent and moved is asked).
            (void)c->Stop(&ch, 1);
            Check(Sent() == sent && State(c, channels) == before, "Stop",
                  "Stop" + on + " sent or moved something");
            // Channel -1 names no list (the whole controller: the stages' joystick lock and their
            // calibration at start use it), so it is not asked here.
            if (ch == -1) continue;
            sent = Sent();
            (void)c->Calibrate(ch, 0, 0);
            // The suite's own reads while the channels come to rest are not the calibration's.
            const std::size_t told = Sent() - sent;
            Settle(c, channels);
            Check(told == 0 && State(c, channels) == before, "Calibrate",
                  "Calibrate" + on + " sent or moved something");
        }
        return;
    }
    auto* d = static_cast<IQorDetector*>(object_);
    for (const std::int32_t state : {std::int32_t{-1}, kHostileIndices[1], kHostileIndices[2]}) {
        const std::size_t sent = Sent();
        const HResult r = d->SetShutter(state);
        Check(Failed(r) && Sent() == sent, "SetShutter",
              "SetShutter(" + std::to_string(state) + ") answered success or sent something");
    }
    for (const char* key :
         {"Temperature", "ShutterMode", "Accum", "Blast", "Gain", "GainIndex", "GainEM", "IStar"}) {
        for (const std::int32_t type : {3, 4}) {
            for (std::int32_t value : {kHostileIndices[1], kHostileIndices[2]}) {
                const std::size_t sent = Sent();
                const HResult r = d->Configure(key, &value, type);
                Check(Failed(r) && Sent() == sent, "Configure",
                      std::string("Configure(\"") + key + "\", " + std::to_string(value) + ", type " +
                          std::to_string(type) + ") answered success or sent something");
            }
        }
        for (const auto& [what, value] : HostileNumbers()) {
            if (std::isfinite(value)) continue;
            double v = value;
            const std::size_t sent = Sent();
            const HResult r = d->Configure(key, &v, 6);
            Check(Failed(r) && Sent() == sent, "Configure",
                  std::string("Configure(\"") + key + "\", " + what + ") answered success or sent something");
        }
    }
    d->Stop();
}

// A device on a link reads through it: a silent peer, one answering garbage and one answering
// after the link's time-out make the read fail (within the suite's bound), never succeed. Each
// fault meets a new object on a sound peer (a device may fall back to its emulation, with a
// message, once its peer failed).
TEST_P(PluginConformance, FaultyPeersFail) {
    if (!GetParam().wire) GTEST_SKIP() << GetParam().name << ": not asked, it has no link";
    if (!wire_.fault || wire_.faults.empty()) {
        // Every skip says why.
        EXPECT_NE(*wire_.notAsked, '\0') << GetParam().name << ": faulty peers not asked, and no reason";
        GTEST_SKIP() << GetParam().name << ": faulty peers not asked: " << wire_.notAsked;
    }
    ASSERT_NE(GetParam().kind, Kind::Video);
    const std::int32_t ch = 0;
    // A controller reads its first channel; a detector takes one exposure over its chip and
    // hands out its data.
    auto read = [&]() -> HResult {
        if (GetParam().kind == Kind::Controller) {
            double step = 0;
            std::uint32_t status = 0;
            return static_cast<IQorController*>(object_)->GetStep(&ch, &step, &status, 1, nullptr, nullptr);
        }
        auto* d = static_cast<IQorDetector*>(object_);
        std::int32_t columns = 0, rows = 0;
        d->GetDetectorInfo(&columns, &rows, nullptr, nullptr);
        const std::int32_t chip[6] = {1, std::max(columns, 1), 1, 1, std::max(rows, 1), std::max(rows, 1)};
        HResult r = d->Start(chip, 1, 0, 0.01);
        if (Failed(r)) return r;
        std::uint32_t busy = 1;
        for (int i = 0; i < 1000 && busy; ++i) {
            clock_.Advance(10);
            if (Failed(r = d->GetStatus(&busy))) return r;
        }
        std::int32_t sizes[2] = {0, 0}, type = 0, first = 0, last = 0, width = 0;
        void* data = nullptr;
        double offset = 0;
        std::uint32_t done = 0;
        return d->GetData(chip, 0, sizes, &type, &data, &first, &last, reinterpret_cast<Word>(&width),
                          &offset, &done);
    };
    // A peer that closes its end mid-frame too, where the link can be closed by it.
    std::vector<sim::Fault> faults = wire_.faults;
    if (wire_.reopen) faults.push_back(sim::Fault::kDrop);
    const char* names[] = {"sound", "silent", "garbage", "late", "closed mid-frame"};
    for (sim::Fault f : faults) {
        const std::string fault = names[static_cast<int>(f)];
        SCOPED_TRACE(fault);
        kernel_.reset();
        wire_ = {}; // the old peer (and its port's mapping) first
        wire_ = GetParam().wire();
        ASSERT_TRUE(Make());
        std::size_t sent = Sent();
        ASSERT_TRUE(Succeeded(read())) << "the read fails on a sound link";
        ASSERT_GT(Sent(), sent) << "the read does not reach the peer: the row cannot ask its faults";
        wire_.fault(f);
        Check(Failed(read()), "FaultyPeer", "a " + fault + " peer answered success");
        // The peer recovers (a new terminal where it closed its end): the object is usable again
        // and reaches it.
        if (f == sim::Fault::kDrop)
            wire_.reopen();
        else
            wire_.fault(sim::Fault::kNone);
        clock_.Advance(100000); // what a late peer still had to say has come and gone
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sent = Sent();
        const HResult again = read();
        Check(Succeeded(again) && Sent() > sent, "Recovery",
              "after a " + fault + " peer recovered, the read " +
                  (Succeeded(again) ? "did not reach it" : "still fails"));
    }
}

// A step next to where a channel stands (one up, else one down) within the range GetInfo gives
// and that the channel takes as a position; false when there is none.
bool NextStep(IQorController* c, std::int32_t ch, const char* row, double* target) {
    const char *name = nullptr, *unit = nullptr;
    double lower = 0, upper = 0;
    if (Failed(c->GetInfo(ch, &name, &unit, &lower, &upper, 0, 0))) return false;
    if (lower > upper) std::swap(lower, upper);
    const double now = std::round(Step(c, ch));
    if (!std::isfinite(now)) return false;
    for (const double t : {now + 1, now - 1})
        if (t >= lower && t <= upper && !CommandTarget(row, ch, t)) {
            *target = t;
            return true;
        }
    return false;
}

// The motors of a controller that the kernel finds by their names on the row's object and that
// move (not fixed), whose waited move by the kernel to a step next to where they stand succeeds on
// a sound peer and tells the peer (`sent` counts what it received): configurations, shutters,
// selectors and commutations as well as drives. None: `why` says why.
struct MoveAsked {
    std::int32_t channel = -1;
    std::string motor;
};
std::vector<MoveAsked> MovableMotors(HostKernel& k, IQorObject* object, const char* row,
                                     const std::function<std::size_t()>& sent, std::string* why) {
    auto* c = static_cast<IQorController*>(object);
    std::vector<MoveAsked> found;
    *why = "no motor the kernel finds by name on the object";
    const std::int32_t channels = Channels(c);
    for (std::int32_t ch = 0; ch < channels; ++ch) {
        const char *name = nullptr, *unit = nullptr;
        double lower = 0, upper = 0;
        if (Failed(c->GetInfo(ch, &name, &unit, &lower, &upper, 0, 0)) || !name || !*name) continue;
        const std::string motor = name; // the name's text may be the controller's, reused by the next call
        IQorObject* owner = nullptr;
        std::int32_t index = -1;
        k.GetMotorPosition(motor.c_str(), nullptr, nullptr, nullptr, 0, nullptr, &owner, &index, nullptr, 0,
                           nullptr);
        if (owner != object || index != ch) continue;
        std::uint32_t flags = 0;
        // Unread, the channel is asked as one without flags.
        (void)c->GetStep(&ch, nullptr, nullptr, 1, nullptr, &flags);
        double t = 0;
        if ((flags & CTRL_FLAG_FIXED) || !NextStep(c, ch, row, &t)) continue;
        // A motor a script can move there on a sound peer (a reading, say, is no motor), and
        // whose move reaches the peer (a hand-set channel's does not).
        const std::size_t before = sent();
        if (Failed(k.MoveMotor(motor.c_str(), t, nullptr, MOVE_KIND_STEP | MOVE_START_NOW | MOVE_WAIT, 0))) {
            *why = "no motor the kernel moves on a sound peer";
            continue;
        }
        if (sent() == before) {
            *why = "no motor whose move reaches the peer";
            continue;
        }
        found.push_back({ch, motor});
    }
    return found;
}

// A move whose end the device cannot confirm is a failure: on every controller row with a link,
// a move of each of its motors is asked as a script asks it, once waited (MOVE_WAIT), once started
// at once and once queued for the kernel's idle pass to start, after its peer fell silent, began
// to answer garbage or, a board with an acknowledgement of its own, began to refuse every command.
// The device does not report the move as done (`UnconfirmedMove`: Go fails, or a read of the
// channel fails or reports it still moving); the waited move answers a failure
// (`UnconfirmedWaitedMove`); the started and the queued ones are refused or end with a failure as
// their status, never as arrived (`UnconfirmedQueuedMove`, `UnconfirmedIdleMove`). Each motor is
// one whose move succeeds on a sound peer. Each question meets a new kernel and object on a new
// sound peer.
TEST_P(PluginConformance, UnconfirmedMovesFail) {
    if (GetParam().kind != Kind::Controller)
        GTEST_SKIP() << GetParam().name << ": not asked, it is no controller (it has no moves)";
    if (!GetParam().wire) GTEST_SKIP() << GetParam().name << ": not asked, it has no link";
    if (!wire_.fault) {
        // Every skip says why.
        EXPECT_NE(*wire_.notAsked, '\0') << GetParam().name << ": its peer cannot fall silent, and no reason";
        GTEST_SKIP() << GetParam().name << ": not asked, its peer cannot fall silent: " << wire_.notAsked;
    }
    std::string why;
    const std::vector<MoveAsked> motors = MovableMotors(
        *kernel_, object_, GetParam().name, [this] { return Sent(); }, &why);
    if (motors.empty()) {
        // A peer that can fail is asked something: its reads (FaultyPeersFail) or its moves.
        EXPECT_FALSE(wire_.faults.empty())
            << GetParam().name << ": its peer can fail, but it skips every fault question (" << why << ")";
        GTEST_SKIP() << GetParam().name << ": not asked, " << why;
    }
    struct Peer {
        const char* name;
        std::function<void(Wire&)> put;
    };
    std::vector<Peer> peers = {{"silent", [](Wire& w) { w.fault(sim::Fault::kSilent); }}};
    // A peer whose replies have no frame to tell garbage by (a USB vendor reply) is not asked so.
    const bool garbles = !wire_.garbleNotAsked &&
                         (wire_.faults.empty() || std::find(wire_.faults.begin(), wire_.faults.end(),
                                                            sim::Fault::kGarbage) != wire_.faults.end());
    if (garbles)
        peers.push_back({"garbled", [](Wire& w) { w.fault(sim::Fault::kGarbage); }});
    else
        std::printf("[ NOT ASKED] %s: its moves on a garbled peer: %s\n", GetParam().name,
                    wire_.garbleNotAsked ? wire_.garbleNotAsked
                                         : "its replies have no frame to tell garbage by");
    if (wire_.refuse) peers.push_back({"refusing", [](Wire& w) { w.refuse(true); }});
    for (const MoveAsked& asked : motors) {
        SCOPED_TRACE("motor " + asked.motor);
        // A new kernel and object on a new sound peer, which has read the channel (the device was
        // working before its peer failed), and the step next to where the channel stands.
        double target = 0;
        std::string move;
        auto fresh = [&] {
            kernel_.reset();
            wire_ = {}; // the old peer (and its port's mapping) first
            wire_ = GetParam().wire();
            if (!Make() ||
                !NextStep(static_cast<IQorController*>(object_), asked.channel, GetParam().name, &target))
                return false;
            move = "MoveMotor(\"" + asked.motor + "\", step " + std::to_string(target) + ")";
            return true;
        };
        for (const Peer& peer : peers) {
            SCOPED_TRACE(std::string("a ") + peer.name + " peer");
            // The device's own answer: Go, then reads of the channel until it reports an end.
            ASSERT_TRUE(fresh());
            auto* c = static_cast<IQorController*>(object_);
            peer.put(wire_);
            Word before = 0, after = 0;
            kernel_->GetStatus(STATUS_CHANGE_COUNT, nullptr, &before, nullptr);
            bool unconfirmed = Failed(c->Go(&asked.channel, &target, 1));
            // A device that hands its move to the kernel (the moves of its own channels it queues,
            // a grating change's spectrograph move) is answered by those moves: one of them that
            // fails after the kernel's passes is the device's failure.
            kernel_->GetStatus(STATUS_CHANGE_COUNT, nullptr, &after, nullptr);
            if (!unconfirmed && after > before) {
                for (int i = 0; i < 200; ++i) {
                    std::int32_t more = 0, progress = 0, busy = 0;
                    kernel_->OnIdle(&more, &progress, 0, nullptr);
                    clock_.Advance(1000);
                    kernel_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
                    if (!(busy & 2)) break;
                }
                for (Word id = before + 1; id <= after && !unconfirmed; ++id)
                    unconfirmed =
                        Failed(kernel_->GetMoveStatus(static_cast<std::int32_t>(id), nullptr, nullptr, 0));
            }
            for (int i = 0; i < 20 && !unconfirmed; ++i) {
                std::uint32_t status = 0;
                double step = 0;
                if (Failed(c->GetStep(&asked.channel, &step, &status, 1, nullptr, nullptr)) ||
                    (i == 19 && (status & CTRL_STATUS_MOVING)))
                    unconfirmed = true;
                else if (!(status & CTRL_STATUS_MOVING))
                    break;
                clock_.Advance(1000);
            }
            Check(unconfirmed, "UnconfirmedMove",
                  asked.motor + ": Go on a " + peer.name +
                      " peer answered success and the channel reads as arrived");
            // Waited, as a script moves.
            ASSERT_TRUE(fresh());
            peer.put(wire_);
            const HResult waited = kernel_->MoveMotor(asked.motor.c_str(), target, nullptr,
                                                      MOVE_KIND_STEP | MOVE_START_NOW | MOVE_WAIT, 0);
            Check(Failed(waited), "UnconfirmedWaitedMove",
                  move + " waited on a " + peer.name + " peer answered success");
            // Started at once, and queued for the idle pass to start (the control's queued
            // modes): its status is read as a script reads it.
            for (const bool now : {true, false}) {
                const char* check = now ? "UnconfirmedQueuedMove" : "UnconfirmedIdleMove";
                ASSERT_TRUE(fresh());
                peer.put(wire_);
                const HResult queued = kernel_->MoveMotor(asked.motor.c_str(), target, nullptr,
                                                          MOVE_KIND_STEP | (now ? MOVE_START_NOW : 0), 0);
                if (Failed(queued)) { // refused where it was asked
                    Check(true, check, "");
                    continue;
                }
                Word counter = 0;
                kernel_->GetStatus(STATUS_CHANGE_COUNT, nullptr, &counter, nullptr);
                const auto id = static_cast<std::int32_t>(counter);
                std::string outcome = "still busy after the kernel's idle passes";
                bool failed = false;
                for (int i = 0; i < 200; ++i) {
                    std::int32_t more = 0, progress = 0;
                    kernel_->OnIdle(&more, &progress, 0, nullptr);
                    clock_.Advance(1000);
                    std::int32_t busy = 0, percent = 0;
                    const HResult r = kernel_->GetMoveStatus(id, &busy, &percent, 0);
                    if (Failed(r) || busy < 0) {
                        failed = true;
                        break;
                    }
                    if (!busy) {
                        outcome = "ended with its status read as arrived (not busy, no failure)";
                        break;
                    }
                }
                Check(failed, check,
                      move + (now ? " started" : " queued") + " on a " + peer.name + " peer " + outcome);
            }
        }
    }
}

// Moves within the range: every channel moved alone to a step next to where it stands (within
// the range GetInfo gives) ends there, or the move is refused (`GoNearby`: "success and nothing
// done" is a fault, as on a channel the instrument does not have). Then, on a controller with
// more than one channel, the channels that took such a move and its way back alone (and that the
// kernel moves together, no CTRL_FLAG_WAIT_IDLE) are sent to those steps again in one list: it
// is taken and every channel ends where it was asked (or at the edge of its range), or it is
// refused, no channel moved and nothing was sent (`GoTogether`).
TEST_P(PluginConformance, MovesWithinTheRange) {
    if (GetParam().kind != Kind::Controller)
        GTEST_SKIP() << GetParam().name << ": not asked, it is no controller (it has no channels)";
    if (GetParam().noOutcome) GTEST_SKIP() << GetParam().name << ": not asked, " << GetParam().noOutcome;
    auto* c = static_cast<IQorController*>(object_);
    const std::int32_t channels = Channels(c);
    ASSERT_GT(channels, 0) << "no channel";
    std::vector<std::int32_t> list;
    std::vector<double> back;
    for (std::int32_t ch = 0; ch < channels; ++ch) {
        StopAll(c, channels);
        Settle(c, channels);
        const double was = std::round(Step(c, ch));
        if (!std::isfinite(was)) {
            std::printf("[ NOT ASKED] %s channel %d: its step cannot be read\n", GetParam().name, ch);
            continue;
        }
        const char *name = nullptr, *unit = nullptr;
        double lower = 0, upper = 0;
        c->GetInfo(ch, &name, &unit, &lower, &upper, 0, 0);
        if (lower > upper) std::swap(lower, upper);
        for (const double t : {was + 1, was - 1}) {
            if (t < lower || t > upper) continue;
            const char* command = CommandTarget(GetParam().name, ch, t);
            if (!command) command = CommandTarget(GetParam().name, ch, was);
            if (command) {
                std::printf("[ NOT ASKED] %s channel %d: a command, not a position (%s)\n", GetParam().name,
                            ch, command);
                break;
            }
            const auto before = State(c, channels);
            const std::size_t sent = Sent();
            const HResult r = c->Go(&ch, &t, 1);
            const std::size_t sentByGo = Sent() - sent;
            if (Failed(r)) {
                Check(sentByGo == 0 && State(c, channels) == before, "GoNearby",
                      "a refused move of channel " + std::to_string(ch) + " to " + std::to_string(t) +
                          " moved or sent something");
                continue;
            }
            Settle(c, channels);
            const double got = Step(c, ch);
            const bool reached = std::fabs(got - t) <= 1.0 || std::fabs(got - Clamp(c, ch, t)) <= 1.0;
            Check(reached, "GoNearby",
                  "channel " + std::to_string(ch) + " moved from " + std::to_string(was) + " to " +
                      std::to_string(t) + " answered success but is at " + std::to_string(got));
            // A list is what the kernel sends: channels whose move need not end before the next
            // one starts (CTRL_FLAG_WAIT_IDLE moves go one at a time), each of which goes back to
            // where it was alone; the list sends them to the steps next to it again.
            std::uint32_t flags = 0;
            // Unread, the channel is asked as one without flags.
            (void)c->GetStep(&ch, nullptr, nullptr, 1, nullptr, &flags);
            if (reached && !(flags & CTRL_FLAG_WAIT_IDLE) && Succeeded(c->Go(&ch, &was, 1))) {
                Settle(c, channels);
                if (std::fabs(Step(c, ch) - was) <= 1.0) {
                    list.push_back(ch);
                    back.push_back(t);
                }
            }
            break;
        }
    }
    if (list.size() < 2) {
        std::printf("[ NOT ASKED] %s: a list of moves (fewer than two of its channels take a move alone)\n",
                    GetParam().name);
        return;
    }
    StopAll(c, channels);
    Settle(c, channels);
    const auto before = State(c, channels);
    const std::size_t sent = Sent();
    const HResult r = c->Go(list.data(), back.data(), static_cast<std::int32_t>(list.size()));
    const std::size_t sentByGo = Sent() - sent;
    std::string channelsText;
    for (std::int32_t ch : list)
        channelsText += " " + std::to_string(ch);
    if (Failed(r)) {
        Check(State(c, channels) == before && sentByGo == 0, "GoTogether",
              "a refused list of channels" + channelsText + " moved or sent something");
        return;
    }
    Settle(c, channels);
    for (std::size_t n = 0; n < list.size(); ++n) {
        const double got = Step(c, list[n]);
        const double edge = Clamp(c, list[n], back[n]);
        Check(std::fabs(got - back[n]) <= 1.0 || std::fabs(got - edge) <= 1.0, "GoTogether",
              "a list of channels" + channelsText + " answered success but channel " +
                  std::to_string(list[n]) + " is at " + std::to_string(got) + ", not at " +
                  std::to_string(back[n]));
    }
}

// Every entry of a list is checked before any is applied: on a controller with two channels or more
// whose steps can be read, a list that sends each of them to where it stands and ends with an
// entry the device cannot take (a channel it does not have, below or past its channels, or the
// last channel to no number) is refused, moves no channel and sends nothing (`ListLastEntry`).
TEST_P(PluginConformance, AListWithABadLastEntryAppliesNothing) {
    if (GetParam().kind != Kind::Controller)
        GTEST_SKIP() << GetParam().name << ": not asked, it is no controller (it has no channels)";
    auto* c = static_cast<IQorController*>(object_);
    const std::int32_t channels = Channels(c);
    StopAll(c, channels);
    Settle(c, channels);
    std::vector<std::int32_t> sound;
    std::vector<double> where;
    for (std::int32_t ch = 0; ch < channels; ++ch) {
        const char *name = nullptr, *unit = nullptr;
        double lower = 0, upper = 0;
        std::uint32_t flags = 0;
        const double at = std::round(Step(c, ch));
        if (Failed(c->GetInfo(ch, &name, &unit, &lower, &upper, 0, 0)) || !std::isfinite(at) ||
            Failed(c->GetStep(&ch, nullptr, nullptr, 1, nullptr, &flags)) || (flags & CTRL_FLAG_FIXED) ||
            CommandTarget(GetParam().name, ch, at))
            continue;
        sound.push_back(ch);
        where.push_back(at);
    }
    if (sound.size() < 2)
        GTEST_SKIP() << GetParam().name
                     << ": not asked, fewer than two of its channels have a step to be sent to";
    struct Last {
        const char* what;
        std::int32_t channel;
        double target;
        bool replaces; // it stands for the last sound entry rather than after it
    };
    const Last lasts[] = {
        {"a channel past its channels", channels, 0, false},
        {"channel -1", -1, 0, false},
        {"the last channel to no number", sound.back(), std::numeric_limits<double>::quiet_NaN(), true}};
    for (const Last& last : lasts) {
        std::vector<std::int32_t> list = sound;
        std::vector<double> targets = where;
        if (last.replaces) {
            list.pop_back();
            targets.pop_back();
        }
        list.push_back(last.channel);
        targets.push_back(last.target);
        StopAll(c, channels);
        Settle(c, channels);
        const auto before = State(c, channels);
        const std::size_t sent = Sent();
        const HResult r = c->Go(list.data(), targets.data(), static_cast<std::int32_t>(list.size()));
        const std::size_t sentByGo = Sent() - sent;
        Settle(c, channels);
        Check(Failed(r) && sentByGo == 0 && State(c, channels) == before, "ListLastEntry",
              std::string("a list of ") + std::to_string(list.size()) + " entries ending with " + last.what +
                  (Failed(r) ? "" : " was taken") + (sentByGo ? ", sent something" : "") +
                  (State(c, channels) == before ? "" : ", moved a channel"));
    }
}

// Channels the instrument lacks: a channel that the row's set-up declares not fitted (`lacks`)
// has no position, moves nowhere and has nothing to stop or calibrate. Its read fails and leaves
// the caller's step and state as they were; a move to a step within the range GetInfo gives (its
// ends and 0), a stop and a calibration (modes 0 and 1) fail; a script's waited move of it by its
// name and the read of its position by name fail. None of them sends anything or moves a channel
// (`Lacks`).
TEST_P(PluginConformance, ChannelsTheInstrumentLacks) {
    if (GetParam().kind != Kind::Controller)
        GTEST_SKIP() << GetParam().name << ": not asked, it is no controller (it has no channels)";
    if (GetParam().lacks.empty())
        GTEST_SKIP() << GetParam().name << ": not asked, its set-up leaves no channel out";
    auto* c = static_cast<IQorController*>(object_);
    const std::int32_t channels = Channels(c);
    for (std::int32_t ch : GetParam().lacks) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const std::string on = " of channel " + std::to_string(ch) + ", which the instrument lacks,";
        StopAll(c, channels);
        Settle(c, channels);
        const auto before = State(c, channels);
        // The call's own traffic and what it changed.
        auto ask = [&](const std::string& what, const std::function<HResult()>& call) {
            const std::size_t sent = Sent();
            const HResult r = call();
            const std::size_t told = Sent() - sent;
            Settle(c, channels);
            Check(Failed(r), "Lacks", what + on + " answered success");
            Check(told == 0 && State(c, channels) == before, "Lacks", what + on + " sent or moved something");
        };
        double step = 12345;
        std::uint32_t status = 777;
        ask("GetStep", [&] { return c->GetStep(&ch, &step, &status, 1, nullptr, nullptr); });
        Check(step == 12345 && status == 777, "Lacks", "GetStep" + on + " wrote a step or a state");
        const char *name = nullptr, *unit = nullptr;
        double lower = 0, upper = 0;
        ASSERT_TRUE(Succeeded(c->GetInfo(ch, &name, &unit, &lower, &upper, 0, 0)))
            << "the row's channel is none GetInfo describes";
        if (lower > upper) std::swap(lower, upper);
        std::set<double> targets = {lower, upper, std::clamp(0.0, lower, upper)};
        for (const double t : targets)
            ask("Go to " + std::to_string(t), [&] { return c->Go(&ch, &t, 1); });
        ask("Stop", [&] { return c->Stop(&ch, 1); });
        for (const Word mode : {Word{0}, Word{1}})
            ask("Calibrate in mode " + std::to_string(mode), [&] { return c->Calibrate(ch, 1, mode); });
        // By its name, as a script moves and reads it.
        IQorObject* owner = nullptr;
        std::int32_t index = -1;
        if (name && *name)
            kernel_->GetMotorPosition(name, nullptr, nullptr, nullptr, 0, nullptr, &owner, &index, nullptr, 0,
                                      nullptr);
        if (owner != object_ || index != ch) {
            std::printf("[ NOT ASKED] %s channel %d: the kernel finds no motor of it by name\n",
                        GetParam().name, ch);
            continue;
        }
        const std::string motor = name;
        ask("MoveMotor(\"" + motor + "\") waited", [&] {
            const HResult r = kernel_->MoveMotor(motor.c_str(), std::clamp(0.0, lower, upper), nullptr,
                                                 MOVE_KIND_STEP | MOVE_START_NOW | MOVE_WAIT, 0);
            Drain();
            return r;
        });
        double value = 12345;
        ask("GetMotorPosition(\"" + motor + "\")", [&] {
            return kernel_->GetMotorPosition(motor.c_str(), &value, nullptr, nullptr, MOVE_KIND_STEP, nullptr,
                                             nullptr, nullptr, nullptr, 0, nullptr);
        });
    }
}

// The module files the build makes in its plug-in folder (each built with the suite).
std::vector<std::string> BuiltModules() {
    std::vector<std::string> files;
    std::istringstream in(std::string(QOR_PLUGIN_MODULE_FILES));
    for (std::string file; std::getline(in, file, '|');)
        if (!file.empty()) files.push_back(std::string(QOR_TEST_BIN_DIR) + "/PlugIns/" + file);
    return files;
}

// The detectors the product's modules offer the configuration: every "Pool." registration of a
// module's string table (read from 6000 on, as the configuration program's kernel reads it) that
// names a "Detector." object. The modules are those the build makes in its plug-in folder (a
// module it makes and that is not there fails) and any other module file found there.
std::set<std::string> RegisteredDetectors() {
    std::set<std::string> detectors;
    namespace fs = std::filesystem;
    std::set<std::string> files;
    for (const std::string& file : BuiltModules()) {
        EXPECT_TRUE(fs::is_regular_file(file))
            << file << ": a module of the build is not in its plug-in folder";
        files.insert(fs::path(file).lexically_normal().string());
    }
    std::error_code ec;
    const fs::path root = std::string(QOR_TEST_BIN_DIR) + "/PlugIns";
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (!it->is_regular_file(ec) || file.rfind("Qor", 0) != 0 || it->path().extension() != ".so")
            continue;
        files.insert(it->path().lexically_normal().string());
    }
    for (const std::string& path : files) {
        if (!fs::is_regular_file(path)) continue;
        const std::string file = fs::path(path).filename().string();
        os::HMODULE module = os::LoadLibrary(path);
        EXPECT_NE(module, nullptr) << file << ": " << os::ModuleError();
        if (!module) continue;
        for (std::uint32_t id = 6000; id < 7000; ++id) {
            const std::string text = os::LoadStringLimited(module, id, 120);
            const std::size_t lf = text.find('\n');
            if (text.empty() || lf == std::string::npos) break;
            // "Key\nValue[\n...]"; a module check's value is "<object>=<module>".
            const std::string key = text.substr(0, lf);
            std::string value = text.substr(lf + 1);
            value = value.substr(0, value.find_first_of("\n="));
            if (key.rfind("Pool.", 0) == 0 && value.rfind("Detector.", 0) == 0) detectors.insert(value);
        }
        os::FreeLibrary(module);
    }
    return detectors;
}

// Every detector the product registers has a row (and so is asked, GetData before a start among
// the rest), and every detector row names a registered one.
TEST(PluginRows, EveryRegisteredDetectorHasARow) {
    const std::set<std::string> registered = RegisteredDetectors();
    ASSERT_FALSE(registered.empty()) << "no module registers a detector: the modules are not built";
    std::set<std::string> rows;
    for (const PluginRow& r : Rows())
        if (r.kind == Kind::Detector) rows.insert(r.object);
    for (const std::string& d : registered)
        EXPECT_TRUE(rows.count(d)) << "the detector " << d << " has no row";
    for (const std::string& d : rows)
        EXPECT_TRUE(registered.count(d)) << "a row names the detector " << d << ", which no module registers";
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginConformance, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<PluginRow>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
} // namespace qor::test
