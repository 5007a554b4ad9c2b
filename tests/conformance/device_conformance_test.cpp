// The device conformance suite: one parameterised test over the device objects. Every row is a
// device made ready to be driven; the suite finds its members through the object's type
// information and asks each of them the same hostile questions (docs/conformance.md):
//   - every number a member takes, given NaN, the infinities, 1e300, -1, 2^31 and the limits of
//     its type, is refused with a failure code (nothing sent to the device, the object's readable
//     state unchanged) or taken without leaving a non-finite value in that state;
//   - a call that fails inside the object answers DISP_E_EXCEPTION with a description, never a
//     C++ exception and never a success code;
//   - for a device on a link: a silent, a garbage-answering and a late peer make the call fail.
// A new device joins with one row in Rows() below.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <typeinfo>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compact_bench.h"
#include "known_faults.h"
#include "lscan_sim.h"
#include "psfix_sim.h"
#include "qor/com/com.h"
#include "qor/com/dispatch.h"
#include "qor/com/errorinfo.h"
#include "qor/com/msgbox.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/sim.h"
#include "qor/sim/spectro_board.h"
#include "qor/sim/test_objects.h"
#include "te_board_sim.h"
#include "usbboards_sim.h"
#include "usbcam_sim.h"
#include "velloran_fixture_sim.h"
#include "zccd_sim.h"
#include "zq/component_helpers.h"
#include "zq/zqsystemlib.h"
#include "zqhw/controller_interface.h"
#include "zqhw/controller_registry.h"
#include "zqhw/ids.h"
#include "zqhw/zqhardware_typelib.h"

namespace {
namespace os = qor::os;
namespace sim = qor::sim;
using qor::com::DispMember;
using qor::com::MemberKind;

// ---- a device under test ----------------------------------------------------------------------

struct Subject {
    // Whatever must outlive the object (clocks, simulators, terminals): destroyed last.
    std::shared_ptr<void> keep;
    CComPtr<IDispatch> object;
    // What went out on the device's link so far (null: the device has no link).
    std::function<std::size_t()> sent;
    // A fault of the link's peer (null: no link), and one call that must reach the peer.
    std::function<void(sim::Fault)> fault;
    std::function<HRESULT()> linkCall;
    // The faults asked (a link whose answers carry no frame cannot tell garbage).
    std::vector<sim::Fault> faults = {sim::Fault::kSilent, sim::Fault::kGarbage, sim::Fault::kLate};
    // Members not asked, each with its reason (printed in the suite's output).
    std::map<std::string, std::string> skip;
    // Properties that carry a value as given (no number to keep finite), with the reason.
    std::set<std::string> carried;
    // The ProgID the object was made by (an object of the same class is asked before Initialize).
    std::u16string progId;
    // Initialises the object again as its maker did (null: the row is no device with a life of
    // Initialize and Uninitialize, or cannot be initialised again here).
    std::function<HRESULT()> reinit;
    // Why the faulty peers are not asked (printed in the suite's output).
    const char* notAsked = "it has no link";
    // Brings a peer that closed its end mid-frame back (null: the link cannot be closed by it).
    std::function<void()> reopen;
    // A controller of the hardware component driven through its standard command set (the
    // lock-ins, the Z-command CCDs, the Jeti): its commands that take numbers are asked.
    CComPtr<IZQControllerInterface> controller;
    // The controller drives a spectrograph (its wavelength and slit commands are asked), not a
    // detector (exposure, shutter, areas).
    bool spectrograph = false;
    // For a device without a link (an emulated one): an object of its class on a link, whose calls
    // that reach its device are the ones asked of this one in the order questions (null: none).
    std::function<std::unique_ptr<Subject>()> twin;
};

// What a row keeps alive beside its object (Subject::keep): the test clock, installed, and the
// simulated peer on the device's link.
template <class Device> struct PeerRig {
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    std::shared_ptr<Device> device;
};

// The faults of the row are its peer's (a late peer answers a minute late).
template <class Device> void FaultsGoTo(Subject& s, std::shared_ptr<Device> device) {
    s.fault = [device](sim::Fault f) { device->SetFault(f, f == sim::Fault::kLate ? 60000 : 0); };
}

struct Row {
    const char* name;
    std::function<std::unique_ptr<Subject>()> make;
};

// A hostile count may make an object ask for gigabytes: the suite runs within 4 GB of address
// space, so such a request fails inside the object (where it must be answered as a failure)
// instead of taking the machine's memory. Sanitizer builds reserve more and keep their own.
// gcc names the sanitizers with macros, clang (before 17) only through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QOR_CONFORMANCE_SANITIZED 1
#endif
#endif
void LimitMemory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(QOR_CONFORMANCE_SANITIZED)
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{4} << 30;
    setrlimit(RLIMIT_AS, &limit);
#endif
}

void UseSandbox() {
    static const bool limited = (LimitMemory(), true);
    (void)limited;
    static sim::ComSandbox sandbox(
        {"Relaycom.so", "ZQHardware.so", "ZQCommonObjects.so", "ZQMono.so", "ZQCCD.so"});
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
}

// The controller interfaces the hardware component makes: creation by the class's id goes through
// a factory of the suite's that hands out the component's objects and, while a `Recording` lasts,
// keeps them (counted) until the recording ends.
class ControllerInterfaces final : public IClassFactory {
public:
    static ControllerInterfaces& Instance() {
        static ControllerInterfaces recorder;
        return recorder;
    }
    // What was made while it lasts; what it kept goes when it ends.
    class Recording {
    public:
        explicit Recording(ControllerInterfaces& r) : r_(r), was_(r.recording_), mark_(r.made_.size()) {
            r_.recording_ = r_.Install();
        }
        ~Recording() {
            r_.made_.resize(mark_);
            r_.recording_ = was_;
        }
        bool Ok() const { return r_.recording_; }
        std::vector<CComPtr<IZQControllerInterface>> Made() const {
            return {r_.made_.begin() + static_cast<std::ptrdiff_t>(mark_), r_.made_.end()};
        }

    private:
        ControllerInterfaces& r_;
        bool was_;
        std::size_t mark_;
    };

    // The class of the controller object behind an interface (a name as the class table has it),
    // empty while it has none.
    static std::string ClassOf(IZQControllerInterface* itf) {
        const CZQControllerBase* c = itf ? static_cast<CZQControllerInterface*>(itf)->Controller() : nullptr;
        if (!c) return {};
        int status = 0;
        char* text = abi::__cxa_demangle(typeid(*c).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && text ? text : typeid(*c).name();
        std::free(text);
        const std::size_t scope = name.rfind("::");
        return scope == std::string::npos ? name : name.substr(scope + 2);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        const HRESULT hr = real_->CreateInstance(outer, riid, ppv);
        if (SUCCEEDED(hr) && recording_ && *ppv) {
            CComPtr<IZQControllerInterface> itf;
            if (SUCCEEDED(static_cast<IUnknown*>(*ppv)->QueryInterface(IZQControllerInterface::uuid,
                                                                       reinterpret_cast<void**>(&itf.p))))
                made_.push_back(itf);
        }
        return hr;
    }
    HRESULT LockServer(int lock) override { return real_->LockServer(lock); }

private:
    // The component's own factory is had once, then this one stands in for it.
    bool Install() {
        if (real_) return true;
        if (FAILED(CoGetClassObject(CLSID_ZQControllerInterface, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                    reinterpret_cast<void**>(&real_.p))))
            return false;
        if (FAILED(qor::com::RegisterClassObject(CLSID_ZQControllerInterface, this, &cookie_))) {
            real_.Release();
            return false;
        }
        return true;
    }
    CComPtr<IClassFactory> real_;
    DWORD cookie_ = 0;
    bool recording_ = false;
    std::vector<CComPtr<IZQControllerInterface>> made_;
};

std::unique_ptr<Subject> ByProgId(const char16_t* progId) {
    auto s = std::make_unique<Subject>();
    s->progId = progId;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(progId, &clsid))) return nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                reinterpret_cast<void**>(&s->object.p))))
        return nullptr;
    return s;
}

bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        os::PumpMessages();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void RegText(os::HKEY key, const char* name, const std::string& text) {
    os::RegSetValueEx(key, name, 0, os::REG_SZ, reinterpret_cast<const os::BYTE*>(text.data()),
                      static_cast<os::DWORD>(text.size()));
}

void RegDword(os::HKEY key, const char* name, int32_t value) {
    os::RegSetValueEx(key, name, 0, os::REG_DWORD, reinterpret_cast<const os::BYTE*>(&value), 4);
}

// Opens a device component through its stored record `id` as the program does (unique id, Load,
// `configure` where the row sets more, OpenCommunications, Initialize) and waits for its
// initialisation; false, with the step that failed and its error information, when it did not
// open, and false when it fell back to its emulation (then it is not on its peer).
template <class Device>
bool OpenStored(Device* device, const std::string& id, const std::function<HRESULT()>& configure = {}) {
    auto failed = [](const char* step, HRESULT hr) {
        if (SUCCEEDED(hr)) return false;
        ADD_FAILURE() << step << " failed: " << std::hex << hr << " " << sim::ErrorText();
        return true;
    };
    if (failed("put_Uniqueid", device->put_Uniqueid(CComBSTR(qor::com::Utf8ToUtf16(id).c_str()))) ||
        failed("Load", device->Load()) || (configure && failed("configure", configure())) ||
        failed("OpenCommunications", device->OpenCommunications()) ||
        failed("Initialize", device->Initialize(CComVariant::Missing(), CComVariant(false))))
        return false;
    if (!PumpUntil([&] {
            VARIANT_BOOL done = VARIANT_FALSE;
            device->get_InitializeComplete(&done);
            return done != VARIANT_FALSE;
        }))
        return false;
    VARIANT_BOOL emulating = VARIANT_TRUE;
    return SUCCEEDED(device->get_Emulating(&emulating)) && emulating == VARIANT_FALSE;
}

// Initialises a device again as the program does (Initialize, then its initialisation's end).
template <class Device> std::function<HRESULT()> Reinit(CComPtr<Device> device, bool emulate) {
    return [device, emulate] {
        const HRESULT hr = device->Initialize(CComVariant::Missing(), CComVariant(emulate));
        if (FAILED(hr)) return hr;
        if (!PumpUntil([&] {
                VARIANT_BOOL done = VARIANT_FALSE;
                device->get_InitializeComplete(&done);
                return done != VARIANT_FALSE;
            }))
            return E_FAIL;
        return S_OK;
    };
}

// Members that open windows or files, or hand the object to another one: not numbers questions.
const std::map<std::string, std::string> kDeviceSkips = [] {
    std::map<std::string, std::string> m;
    for (const char* w : {"Configure", "Setup", "ShowConfigDialog"})
        m[w] = "it opens the operator's window";
    for (const char* f : {"SaveAs", "Save", "SaveMono", "LoadMono", "Load", "DumpToFile"})
        m[f] = "it reads or writes the stored configuration or a file";
    for (const char* l : {"Uninitialize", "Initialize"})
        m[l] = "a life call, asked by LifeCallsInAnyOrder";
    for (const char* c : {"OpenCommunications", "OpenCommunicationsEx", "CloseCommunications"})
        m[c] = "it opens or closes the row's link";
    for (const char* n : {"put_Uniqueid", "Uniqueid", "Name"})
        m[n] = "it names the stored record the row was opened with";
    return m;
}();
// Acquisitions are started and read by the acquisition rows of the CCD's own tests.
constexpr const char* kAcquisitionSkip = "an acquisition, asked by the CCD's own acquisition tests";

std::unique_ptr<Subject> MonoOnTesselin(int fixedPort, const char* identification);
std::unique_ptr<Subject> CompactCcd();

// An emulated monochromator without a stored configuration; its twin on a link is the
// monochromator on the Tesselin board.
std::unique_ptr<Subject> EmulatedMono() {
    auto s = ByProgId(u"ZQMono.Monochromator");
    if (!s) return nullptr;
    CComPtr<IZQMonoReqd> mono;
    if (FAILED(s->object->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&mono.p))))
        return nullptr;
    mono->put_Uniqueid(CComBSTR(u"CONFORMANCE_MONO"));
    if (FAILED(mono->Initialize(CComVariant::Missing(), CComVariant(true)))) return nullptr;
    os::PumpMessages();
    s->skip = kDeviceSkips;
    s->reinit = Reinit(mono, true);
    s->twin = [] { return MonoOnTesselin(0, "vTESSELIN 2.5\r"); };
    return s;
}

// The monochromator opened through its stored record `id` (model 9 of the test catalogue: 40
// steps per nm, two gratings, a motorised entrance slit) on a link of a kind (2 serial, 4 USB)
// and port; `keep` holds its peer. Its link call reads the wavelength.
std::unique_ptr<Subject> StoredMono(const std::string& id, int commType, int port, std::shared_ptr<void> keep,
                                    int controllerType = 0) {
    zq::KeyCloser monos, key, g1, g2;
    if (os::RegCreateKey(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos", &monos.key) != 0)
        return nullptr;
    RegText(monos.key, "szDBFilePath", MONO_FIXTURES);
    if (os::RegCreateKey(monos.key, id.c_str(), &key.key) != 0) return nullptr;
    RegDword(key.key, "dwDBId", 9);
    RegDword(key.key, "dwCommType", commType);
    RegDword(key.key, "dwPort", port);
    if (commType == 2) RegDword(key.key, "dwBaudRate", 9600);
    RegDword(key.key, "dwDevNum", 0);
    if (controllerType) RegDword(key.key, "dwControllerType", controllerType);
    if (os::RegCreateKey(key.key, "Config\\Gratings\\1", &g1.key) != 0) return nullptr;
    RegText(g1.key, "szDensity", "1200");
    if (os::RegCreateKey(key.key, "Config\\Gratings\\2", &g2.key) != 0) return nullptr;
    RegText(g2.key, "szDensity", "600");
    // A motorised entrance slit (type 12 of the test catalogue: 0 to 7.5 mm, 100 steps a mm), so
    // that a slit width reaches the controller.
    zq::KeyCloser slits, entrance;
    if (os::RegCreateKey(key.key, "Config\\Slits", &slits.key) != 0) return nullptr;
    RegDword(slits.key, "dwTotalSlits", 6);
    RegText(slits.key, "szAllSlitsIniFileName", "zqAllSlits.ini");
    if (os::RegCreateKey(slits.key, "1", &entrance.key) != 0) return nullptr;
    RegDword(entrance.key, "dwSlitFrontEntrInst", 1);
    RegDword(entrance.key, "dwSlitFrontEntrType", 12);
    auto s = ByProgId(u"ZQMono.Monochromator");
    if (!s) return nullptr;
    s->keep = std::move(keep);
    CComPtr<IZQMonoReqd> mono;
    if (FAILED(s->object->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&mono.p))))
        return nullptr;
    {
        // The controller interface the monochromator connects through is asked too: its wavelength
        // and slit commands reach the controller class with numbers the component would not pass.
        ControllerInterfaces::Recording recording(ControllerInterfaces::Instance());
        if (!OpenStored(mono.p, id)) return nullptr;
        for (const auto& itf : recording.Made())
            if (!ControllerInterfaces::ClassOf(itf).empty()) s->controller = itf;
        s->spectrograph = true;
    }
    s->linkCall = [mono] {
        double nm = 0;
        return mono->GetCurrentWavelength(&nm);
    };
    s->reinit = Reinit(mono, false);
    s->skip = kDeviceSkips;
    return s;
}

// The monochromator on a simulated board of the ASCII protocol on a serial terminal (model 9 of
// the test catalogue: 40 steps per nm, two gratings); the board's identification picks the
// controller class (Tesselin by default).
std::unique_ptr<Subject> MonoOnTesselin(int fixedPort = 0, const char* identification = "vTESSELIN 2.5\r") {
    // The board's clock stands still: a late peer answers long after the link's time-out.
    struct Rig {
        explicit Rig(std::string id) : identification(std::move(id)) {}
        os::ManualClock clock;
        os::ScopedClock scoped{clock};
        std::string identification;
        std::shared_ptr<sim::SpectroBoard> board = std::make_shared<sim::SpectroBoard>(identification);
        std::shared_ptr<sim::PtyDevice> device = std::make_shared<sim::PtyDevice>(board);
    };
    auto rig = std::make_shared<Rig>(identification);
    auto board = rig->board;
    auto device = rig->device;
    // A port and a stored configuration of its own for every object: what one test leaves
    // behind (a link kept open to its terminal, stored settings) does not reach the next one.
    static int made = 0;
    ++made;
    const int port = fixedPort ? fixedPort : 60 + made;
    qor::io::SetSerialDevicePath(port, device->Path());
    auto s = StoredMono("CONFORMANCE_TESSELIN_" + std::to_string(made), 2, port, rig);
    if (!s) return nullptr;
    s->sent = [board] { return board->Commands().size(); };
    FaultsGoTo(*s, device);
    s->reopen = [device, port] {
        device->Reopen();
        qor::io::SetSerialDevicePath(port, device->Path());
    };
    return s;
}

// An emulated multichannel CCD; its twin on a link is the compact detector.
std::unique_ptr<Subject> EmulatedCcd() {
    auto s = ByProgId(u"ZQCCD.ZQMCD");
    if (!s) return nullptr;
    CComPtr<IZQCCDReqd> ccd;
    if (FAILED(s->object->QueryInterface(IZQCCDReqd::uuid, reinterpret_cast<void**>(&ccd.p)))) return nullptr;
    ccd->put_Uniqueid(CComBSTR(u"CONFORMANCE_CCD"));
    if (FAILED(ccd->Initialize(CComVariant::Missing(), CComVariant(true)))) return nullptr;
    os::PumpMessages();
    s->skip = kDeviceSkips;
    s->reinit = Reinit(ccd, true);
    s->twin = [] { return CompactCcd(); };
    for (const char* m : {"DoAcquisition", "StartAcquisition", "StopAcquisition", "GetResult", "put_Gain"})
        s->skip[m] = kAcquisitionSkip;
    return s;
}

// A CCD on a simulated USB board, opened through its stored record (Detectors: the USB link to
// the board's product id, and the controller type where the product alone does not name the
// controller class), its support files in a folder of its own. `board` puts the board on the
// bus. What the board received (every vendor request, bulk read and download) is what was sent.
struct UsbBoard {
    std::shared_ptr<void> owner; // the board's simulator
    std::shared_ptr<qor::io::usb::SimBoard> board;
};
using UsbBoardMaker = std::function<UsbBoard(sim::UsbBus&)>;

// Puts a simulated USB board in a fault: a silent board stalls its transfers, a late one answers
// long after the driver's time-out (shortened: the wait is real).
std::function<void(sim::Fault)> UsbFault(std::shared_ptr<qor::io::usb::SimBoard> board) {
    return [board](sim::Fault f) {
        using F = qor::io::usb::SimBoard::Fault;
        board->timeoutMs = 200;
        board->lateMs = 60000;
        board->fault = f == sim::Fault::kNone      ? F::kNone
                       : f == sim::Fault::kSilent  ? F::kStall
                       : f == sim::Fault::kGarbage ? F::kGarbage
                                                   : F::kLate;
    };
}

// A simulator of board class B at bus number 0 (its arguments after the bus and number), set
// up by `tune` before the component opens it.
template <class B, class... Args> UsbBoardMaker Board(std::function<void(B&)> tune, Args... args) {
    return [=](sim::UsbBus& bus) {
        auto b = std::make_shared<B>(bus, 0, args...);
        if (tune) tune(*b);
        return UsbBoard{b, b->board};
    };
}
std::unique_ptr<Subject> CcdOnUsb(uint16_t product, long controllerType, const UsbBoardMaker& board,
                                  const std::vector<std::pair<std::string, std::string>>& files = {}) {
    struct Rig {
        sim::UsbBus bus;
        UsbBoard board;
        std::filesystem::path support;
        ~Rig() {
            std::error_code ec;
            std::filesystem::remove_all(support, ec);
        }
    };
    auto rig = std::make_shared<Rig>();
    rig->board = board(rig->bus);
    static int made = 0;
    const std::string id = "CONFORMANCE_USB_CCD_" + std::to_string(++made);
    rig->support = std::filesystem::path(os::TempFolder()) / (id + "_support");
    std::filesystem::create_directories(rig->support);
    for (const auto& [name, text] : files)
        std::ofstream(rig->support / name, std::ios::binary) << text;
    zq::KeyCloser key;
    if (os::RegCreateKey(os::HKEY_LOCAL_MACHINE, ("SOFTWARE\\Vantrel\\Components\\Detectors\\" + id).c_str(),
                         &key.key) != 0)
        return nullptr;
    RegDword(key.key, "dwCommType", 4);
    RegDword(key.key, "dwPort", product);
    RegDword(key.key, "dwDevNum", 0);
    RegDword(key.key, "dwControllerType", controllerType);
    auto s = ByProgId(u"ZQCCD.ZQMCD");
    if (!s) return nullptr;
    s->keep = rig;
    CComPtr<IZQCCDReqd> ccd;
    if (FAILED(s->object->QueryInterface(IZQCCDReqd::uuid, reinterpret_cast<void**>(&ccd.p)))) return nullptr;
    if (!OpenStored(ccd.p, id, [&] {
            return ccd->put_SupportFilesPath(CComBSTR(qor::com::Utf8ToUtf16(rig->support.string()).c_str()));
        }))
        return nullptr;
    s->reinit = Reinit(ccd, false);
    sim::UsbBus* bus = &rig->bus;
    s->sent = [bus] { return bus->driver().Transfers().size(); };
    // The board is put in the fault (a silent board stalls its transfers).
    s->fault = UsbFault(rig->board.board);
    // The gain is read from the board (the readiness and the status some classes answer from
    // what they keep). A vendor reply has no frame to check (any bytes are a reading), so a
    // garbage-answering board is not asked.
    s->linkCall = [ccd] {
        LONG gain = 0;
        return ccd->get_Gain(&gain);
    };
    s->faults = {sim::Fault::kSilent, sim::Fault::kLate};
    s->skip = kDeviceSkips;
    // Acquisitions are started and read by the acquisition rows of the CCD's own tests.
    // TalkUSB hands a vendor request to the board as it is: its numbers are the request's own
    // bytes (the low byte, the low 16 bits), and the board's stall is its answer; the USB CCD
    // controller's own tests (TalkUsb) ask its lengths and data.
    for (const char* m : {"DoAcquisition", "StartAcquisition", "StopAcquisition", "GetResult", "put_Gain"})
        s->skip[m] = kAcquisitionSkip;
    s->skip["TalkUSB"] = "a vendor request passed to the board as it is (the USB controller's tests ask it)";
    return s;
}

// The Velloran camera (product 7) with its state table.
std::unique_ptr<Subject> Velloran() {
    return CcdOnUsb(7, 0, Board<sim::usbcam::VelloranCamera>({}, uint16_t{7}),
                    {{"spix0001.st", "Block 2\r\n0A0B0C0D\r\n01020304\r\n"}});
}

// The compact detector (product 8, the Velloran camera's simulator) with its state table.
std::unique_ptr<Subject> CompactCcd() {
    return CcdOnUsb(8, 0, Board<sim::usbcam::VelloranCamera>({}, uint16_t{8}),
                    {{"Px13_0002.st", "Block 1\r\n00000001\r\n"}});
}

// The cameras of the OEM controller (their controller type names the class; the connection takes
// them as product 4, the OEM board's), with their register scripts for the chip's suffix.
std::unique_ptr<Subject> OemCcd(long controllerType, const std::string& suffix,
                                std::function<void(sim::usbcam::OemCamera&)> tune = {}) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* f : {"PixelRam", "ScanRam", "StartState"})
        files.emplace_back(f + suffix, "UWP@1000,01;");
    return CcdOnUsb(4, controllerType, Board<sim::usbcam::OemCamera>(tune, uint16_t{4}, true), files);
}

// The Bivane tells its chip (1392 x 1032 active, 1440 x 1032 raw, 48 overscan words).
std::unique_ptr<Subject> Bivane() {
    return OemCcd(zqCTOEMBivane, "ICX285", [](sim::usbcam::OemCamera& camera) {
        const uint16_t geometry[] = {0x285, 1392, 1032, 0, 48, 0, 0, 0};
        const uint16_t tail[] = {0, 63, 645, 645, 1032, 1440};
        std::memcpy(camera.chipInfo, geometry, sizeof geometry);
        std::memcpy(camera.chipInfo + 32, tail, sizeof tail);
    });
}

// The monochromator on a USB spectrograph board (the motor board's simulator: the compact
// spectrometer, product 256, or the motor controller, product 257) through its stored record
// (`StoredMono`).
std::unique_ptr<Subject> MonoOnUsb(uint16_t product) {
    struct Rig {
        sim::UsbBus bus;
        UsbBoard board;
    };
    auto rig = std::make_shared<Rig>();
    rig->board = Board<sim::usbboards::MotorBoard>({}, product == 257)(rig->bus);
    static int made = 0;
    auto s = StoredMono("CONFORMANCE_USB_MONO_" + std::to_string(++made), 4, product, rig);
    if (!s) return nullptr;
    sim::UsbBus* bus = &rig->bus;
    s->sent = [bus] { return bus->driver().Transfers().size(); };
    s->fault = UsbFault(rig->board.board);
    s->faults = {sim::Fault::kSilent, sim::Fault::kLate};
    s->skip["TalkUSB"] = "a vendor request passed to the board as it is (the USB controller's tests ask it)";
    s->notAsked = "a vendor reply has no frame to tell garbage";
    return s;
}

// The monochromator on a Wendar III controller (controller type 9) at GPIB address 12, through
// its stored record: the controller answers its position ("D") with a number, other lines with
// nothing; the clock stands still, so a late peer answers long after the time-out.
std::unique_ptr<Subject> MonoOnWendar() {
    using Rig = PeerRig<sim::GpibDevice>;
    sim::GpibDevice::SetUp();
    auto rig = std::make_shared<Rig>();
    // The drive stands where the last "L,<position>" put it (500 at first); "D" reads it, with
    // the controller's own four decimals.
    auto position = std::make_shared<double>(500);
    auto instrument = std::make_shared<sim::FunctionInstrument>([position](std::string_view in) {
        const std::size_t move = in.find("L,");
        if (move != std::string_view::npos)
            *position = std::strtod(std::string(in.substr(move + 2)).c_str(), nullptr);
        if (in.find("D\r\n") == std::string_view::npos) return std::string();
        char text[64];
        std::snprintf(text, sizeof text, "%.4f\r", *position);
        return std::string(text);
    });
    rig->device = std::make_shared<sim::GpibDevice>(instrument, 12);
    rig->device->SetStatusByte(65); // a move has ended whenever the controller asks
    auto device = rig->device;
    static int made = 0;
    auto s = StoredMono("CONFORMANCE_WENDAR_" + std::to_string(++made), 1, 12, rig, 9);
    if (!s) return nullptr;
    s->sent = [device] { return device->Received().size(); };
    FaultsGoTo(*s, device);
    return s;
}

// A CCD on the serial encoder (controller type 4) behind a pseudo-terminal, through its stored
// record: the encoder answers its start-up ("R") with 97, a reading ("D") with a number and the
// framework's firmware query ("z") with its confirmation and version line, anything else with
// nothing. The detector component reaches the encoder only when it starts and through that query
// (a reading goes out on the controller's data command, which the component's interface does not
// offer), so the link call reads the firmware version.
std::unique_ptr<Subject> CcdOnSerialEncoder() {
    using Rig = PeerRig<sim::PtyDevice>;
    auto rig = std::make_shared<Rig>();
    rig->device =
        std::make_shared<sim::PtyDevice>(std::make_shared<sim::FunctionInstrument>([](std::string_view in) {
            std::string out;
            if (in.find("R\r\n") != std::string_view::npos) out += "97\r";
            if (in.find("D\r\n") != std::string_view::npos) out += "1234.5\r";
            if (in.find('z') != std::string_view::npos) out += "oENC 1.0\r";
            return out;
        }));
    auto device = rig->device;
    static int made = 0;
    const std::string id = "CONFORMANCE_ENCODER_" + std::to_string(++made);
    const int port = 90 + made;
    qor::io::SetSerialDevicePath(port, device->Path());
    zq::KeyCloser key;
    if (os::RegCreateKey(os::HKEY_LOCAL_MACHINE, ("SOFTWARE\\Vantrel\\Components\\Detectors\\" + id).c_str(),
                         &key.key) != 0)
        return nullptr;
    RegDword(key.key, "dwCommType", 2);
    RegDword(key.key, "dwPort", port);
    RegDword(key.key, "dwBaudRate", 9600);
    RegDword(key.key, "dwDevNum", 0);
    RegDword(key.key, "dwControllerType", 4);
    auto s = ByProgId(u"ZQCCD.ZQMCD");
    if (!s) return nullptr;
    s->keep = rig;
    CComPtr<IZQCCDReqd> ccd;
    if (FAILED(s->object->QueryInterface(IZQCCDReqd::uuid, reinterpret_cast<void**>(&ccd.p)))) return nullptr;
    if (!OpenStored(ccd.p, id)) return nullptr;
    s->reinit = Reinit(ccd, false);
    s->sent = [device] { return device->Received().size(); };
    FaultsGoTo(*s, device);
    s->reopen = [device, port] {
        device->Reopen();
        qor::io::SetSerialDevicePath(port, device->Path());
    };
    s->linkCall = [ccd] {
        BSTR version = nullptr;
        const HRESULT hr = ccd->get_FirmwareVersion(&version);
        SysFreeString(version);
        return hr;
    };
    s->skip = kDeviceSkips;
    for (const char* m : {"DoAcquisition", "StartAcquisition", "StopAcquisition", "GetResult"})
        s->skip[m] = kAcquisitionSkip;
    return s;
}

// A board test fixture through the controller interface's diagnostic protocol, connected to
// its simulated USB board (`product`, with the controller type and the description the fixture
// needs, 0 and "" where it needs none); `rig` holds the bus and the simulators. What the boards
// received is what was sent. Its tokens (boards, tests, variables) and the I2C lengths are asked.
// No call of the protocol waits on the board (a test runs on a worker of its own and reports
// through events), so a faulty board is the diagnostics client's question (its fault tables).
std::unique_ptr<Subject> DiagFixture(sim::UsbBus& bus, std::shared_ptr<void> rig, uint16_t product,
                                     long controllerType = 0, const char16_t* description = u"") {
    CComPtr<IZQControllerInterface> itf;
    if (FAILED(itf.CoCreateInstance(CLSID_ZQControllerInterface))) return nullptr;
    CComPtr<IZQParameterList> list;
    if (FAILED(list.CoCreateInstance(CLSID_ZQParameterList))) return nullptr;
    auto add = [&](long id, const CComVariant& v) { list->AddParameter(v, static_cast<zqParamId>(id)); };
    add(zqhw::pid::comm_type, CComVariant(static_cast<int32_t>(zqhw::kCommUsb)));
    add(zqhw::pid::comm_port_num, CComVariant(static_cast<int32_t>(product)));
    if (controllerType) add(zqhw::pid::controller_type, CComVariant(static_cast<int32_t>(controllerType)));
    if (*description) add(zqhw::pid::comm_device_name, CComVariant(CComBSTR(description)));
    if (FAILED(itf->ConnectToController(list))) {
        ADD_FAILURE() << "the fixture did not connect: " << sim::ErrorText();
        return nullptr;
    }
    CComPtr<IZQSimpleDiagnosticProtocol> diag;
    if (FAILED(itf->QueryInterface(IZQSimpleDiagnosticProtocol::uuid, reinterpret_cast<void**>(&diag.p))) ||
        !diag)
        return nullptr;
    // The compact board's controller reads the flag as "start over with the default gains" and
    // leaves it as it was: the result code says whether the diagnostics started.
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (const HRESULT hr = diag->InitializeDiagnostics(&ok); FAILED(hr)) {
        ADD_FAILURE() << "the fixture's diagnostics did not start: " << std::hex << hr << " "
                      << sim::ErrorText();
        return nullptr;
    }
    auto s = std::make_unique<Subject>();
    s->keep = std::move(rig);
    s->object = static_cast<IDispatch*>(diag.p);
    s->notAsked =
        "no call of the diagnostic protocol waits on the board (a test runs on a worker and reports "
        "through events); the diagnostics client's fault tables put the boards in faults";
    sim::UsbBus* b = &bus;
    s->sent = [b] { return b->driver().Transfers().size(); };
    return s;
}

// The TE board's fixture (controller type 5): the board model answers its two-wire bus (vendor
// request 0xB3).
std::unique_ptr<Subject> TEFixture() {
    struct Rig {
        sim::UsbBus bus;
        sim::TEBoardSim te;
    };
    auto rig = std::make_shared<Rig>();
    rig->te.SetRecording(false);
    rig->te.SetNominalSupplies();
    sim::TEBoardSim* te = &rig->te;
    rig->bus.AddBoard(0, 5, u"", [te](const qor::io::usb::VendorRequestBlock& r, std::vector<uint8_t>& d) {
        if (r.request != 0xB3) return true;
        const auto address = static_cast<uint8_t>(r.value);
        return r.index == 1 ? te->Write(address, d.data(), d.size()) : te->Read(address, d.data(), d.size());
    });
    return DiagFixture(rig->bus, rig, 5, 5);
}

// The line-scan board's fixture (product 505).
std::unique_ptr<Subject> LineScanFixture() {
    struct Rig {
        sim::UsbBus bus;
        sim::lscan::LScanFixtureBoard fixture{bus, 0};
    };
    auto rig = std::make_shared<Rig>();
    return DiagFixture(rig->bus, rig, 505);
}

// The power-supply fixture (product 506), its first choice of supplies.
std::unique_ptr<Subject> PowerSupplyFixture() {
    struct Rig {
        sim::UsbBus bus;
        sim::psfix::PSFixture fixture{bus, 0};
    };
    auto rig = std::make_shared<Rig>();
    {
        auto lock = rig->fixture.Lock();
        rig->fixture.SetHealthy(220);
    }
    return DiagFixture(rig->bus, rig, 506);
}

// The Velloran pre-amp/20 kHz fixture (product 7 with its description), no board on it.
std::unique_ptr<Subject> VelloranFixture() {
    struct Rig {
        sim::UsbBus bus;
        sim::vfixture::VelloranFixture fixture{bus, 0, 7};
    };
    auto rig = std::make_shared<Rig>();
    return DiagFixture(rig->bus, rig, 7, 0, u"Velloran Pre Amp/20 KHz");
}

// The compact CCD board on its fixture (the board, product 8), a healthy board.
std::unique_ptr<Subject> CompactFixture() {
    struct Rig {
        sim::UsbBus bus;
        std::unique_ptr<sim::vfixture::CompactBench> bench;
    };
    auto rig = std::make_shared<Rig>();
    rig->bench =
        std::make_unique<sim::vfixture::CompactBench>(rig->bus, sim::vfixture::CompactBoardDescription{}, 1);
    return DiagFixture(rig->bus, rig, 8);
}

// A controller class of the hardware component on its simulator, connected through the
// controller interface as a device component connects it (`link` adds the link and the
// controller's choice to the list); `rig` holds the simulator, `sent` counts what it received.
// Its commands of the standard set that take numbers are asked (`CommandQuestions`); the link
// call asks the firmware version.
std::unique_ptr<Subject> ConnectedController(std::shared_ptr<void> rig, std::function<std::size_t()> sent,
                                             const std::function<void(IZQParameterList*)>& link) {
    CComPtr<IZQControllerInterface> itf;
    if (FAILED(itf.CoCreateInstance(CLSID_ZQControllerInterface))) return nullptr;
    CComPtr<IZQParameterList> list;
    if (FAILED(list.CoCreateInstance(CLSID_ZQParameterList))) return nullptr;
    link(list);
    if (FAILED(itf->ConnectToController(list))) {
        ADD_FAILURE() << "the controller did not connect: " << sim::ErrorText();
        return nullptr;
    }
    auto s = std::make_unique<Subject>();
    s->keep = std::move(rig);
    s->object = static_cast<IDispatch*>(itf.p);
    s->controller = itf;
    s->sent = std::move(sent);
    // The operator's set-up window.
    s->skip = {{"ConfigHardware", "it opens the operator's set-up window"}};
    s->linkCall = [itf] {
        CComPtr<IZQParameterList> in, out;
        in.CoCreateInstance(CLSID_ZQParameterList);
        out.CoCreateInstance(CLSID_ZQParameterList);
        return itf->ExecuteCommandEx(zq_std_get_firmware_version, in, out);
    };
    return s;
}

void AddLong(IZQParameterList* list, long id, long value) {
    list->AddParameter(CComVariant(static_cast<int32_t>(value)), static_cast<zqParamId>(id));
}

// The line settings of a serial link: 9600 baud, 8 data bits, no parity, one stop bit.
void AddSerialLine(IZQParameterList* l) {
    l->AddParameter(CComVariant(CComBSTR(u"9600")), static_cast<zqParamId>(zqhw::pid::comm_bRate));
    l->AddParameter(CComVariant(CComBSTR(u"8")), static_cast<zqParamId>(zqhw::pid::comm_databits));
    l->AddParameter(CComVariant(CComBSTR(u"0")), static_cast<zqParamId>(zqhw::pid::comm_paritybits));
    l->AddParameter(CComVariant(CComBSTR(u"0")), static_cast<zqParamId>(zqhw::pid::comm_stopbits));
}

// A Z-command CCD controller (Q52, Q57 or the infrared Q52: the identification's model picks
// the class) behind its start-up handshake on a serial terminal.
std::unique_ptr<Subject> ZCommandController(sim::ZCommandCcd::Model model) {
    struct Rig : PeerRig<sim::PtyDevice> {
        int port = 0;
        ~Rig() { qor::io::SetSerialDevicePath(port, ""); }
    };
    auto rig = std::make_shared<Rig>();
    rig->device = std::make_shared<sim::PtyDevice>(std::make_shared<sim::ZCommandCcd>(model, "1.69", 'F'));
    static int made = 0;
    rig->port = 110 + ++made;
    qor::io::SetSerialDevicePath(rig->port, rig->device->Path());
    auto device = rig->device;
    const int port = rig->port;
    auto s = ConnectedController(
        rig, [device] { return device->Received().size(); },
        [port](IZQParameterList* l) {
            AddLong(l, zqhw::pid::comm_type, zqhw::kCommSerial);
            l->AddParameter(CComVariant(CComBSTR(qor::com::Utf8ToUtf16(std::to_string(port)).c_str())),
                            static_cast<zqParamId>(zqhw::pid::comm_port_num));
            AddSerialLine(l);
        });
    if (!s) return nullptr;
    FaultsGoTo(*s, device);
    s->reopen = [device, port] {
        device->Reopen();
        qor::io::SetSerialDevicePath(port, device->Path());
    };
    return s;
}

// A Jeti spectrometer (controller type 8) on a serial terminal.
std::unique_ptr<Subject> JetiController() {
    struct Rig : PeerRig<sim::PtyDevice> {
        ~Rig() { qor::io::SetSerialDevicePath(131, ""); }
    };
    auto rig = std::make_shared<Rig>();
    rig->device = std::make_shared<sim::PtyDevice>(std::make_shared<sim::JetiDevice>());
    qor::io::SetSerialDevicePath(131, rig->device->Path());
    auto device = rig->device;
    auto s = ConnectedController(
        rig, [device] { return device->Received().size(); },
        [](IZQParameterList* l) {
            AddLong(l, zqhw::pid::comm_type, zqhw::kCommSerial);
            l->AddParameter(CComVariant(CComBSTR(u"131")), static_cast<zqParamId>(zqhw::pid::comm_port_num));
            AddSerialLine(l);
            AddLong(l, zqhw::pid::controller_type, zqhw::kCtJeti);
        });
    if (!s) return nullptr;
    s->linkCall = nullptr;
    s->notAsked = "its firmware version is what it read when it connected, and its reading needs a results "
                  "object: no call of the row reads the spectrometer (the Jeti's own tests ask its replies)";
    return s;
}

// A lock-in amplifier (controller type 6) of a maker at GPIB address 14, answering its
// identification `id` (which picks the class) and a reading.
std::unique_ptr<Subject> LockinController(long maker, std::string id) {
    using Rig = PeerRig<sim::GpibDevice>;
    sim::GpibDevice::SetUp();
    auto rig = std::make_shared<Rig>();
    rig->device = std::make_shared<sim::GpibDevice>(
        std::make_shared<sim::FunctionInstrument>([id](std::string_view in) {
            std::string w(in);
            while (!w.empty() && (w.back() == '\r' || w.back() == '\n'))
                w.pop_back();
            if (w == "ID" || w == "*IDN?") return id;
            if (w == "I") return std::string("1\r");
            if (w == "X." || w == "Q" || w.rfind("OUTP?", 0) == 0) return std::string("0.125\r");
            return std::string();
        }),
        14);
    auto device = rig->device;
    auto s = ConnectedController(
        rig, [device] { return device->Received().size(); },
        [maker](IZQParameterList* l) {
            AddLong(l, zqhw::pid::comm_type, zqhw::kCommGpib);
            AddLong(l, zqhw::pid::comm_port_num, 14);
            AddLong(l, zqhw::pid::controller_type, zqhw::kCtLockin);
            AddLong(l, zqhw::pid::device_manufacturer_id, maker);
        });
    if (!s) return nullptr;
    s->linkCall = nullptr;
    s->notAsked = "its identification is the only reply it reads without a results object (a reading is a "
                  "write only); the lock-in's own tests ask its replies";
    return s;
}

// The common objects: the axis, the converter and the logger. DumpToFile and the logger's file
// name reach files, not numbers.
std::unique_ptr<Subject> CommonObject(const char16_t* progId) {
    auto s = ByProgId(progId);
    if (s) s->skip = {{"DumpToFile", "it writes a file"}, {"LogFileName", "it names a file, not a number"}};
    return s;
}

// The event information: Val carries the value an event reports as it is (a reading that is no
// number stays one); it is asked, but may hold what it was given.
std::unique_ptr<Subject> EventInfo() {
    auto s = ByProgId(u"ZQCommonObjects.ZQEventInfo");
    if (s) s->carried = {"Val"};
    return s;
}

// ---- the rows ---------------------------------------------------------------------------------
// One line per device object.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"Axis", [] { return CommonObject(u"ZQCommonObjects.ZQAxisInterface"); }},
        {"Converter", [] { return CommonObject(u"ZQCommonObjects.ZQConverterInterface"); }},
        {"Logger", [] { return CommonObject(u"ZQCommonObjects.ZQLoggerInterface"); }},
        {"EventInfo", EventInfo},
        {"EmulatedMono", EmulatedMono},
        {"MonoOnTesselin", [] { return MonoOnTesselin(); }},
        {"MonoOnZentor", [] { return MonoOnTesselin(0, "vZENTOR 1.0\r"); }},
        {"MonoOnRodwick", [] { return MonoOnTesselin(0, "vRODWICK 1.0\r"); }},
        {"MonoOnHolvane", [] { return MonoOnTesselin(0, "vHOLVANE 1.0\r"); }},
        {"MonoOnHolvane2", [] { return MonoOnTesselin(0, "vHVN2 1.0\r"); }},
        {"EmulatedCcd", EmulatedCcd},
        {"VelloranCcd", Velloran},
        {"CompactCcd", CompactCcd},
        {"LineScanCcd", [] { return CcdOnUsb(5, 0, Board<sim::usbboards::LineScanBoard>({})); }},
        {"OemCcd", [] { return OemCcd(zqCTOEMCCD, ""); }},
        {"TordalCcd", [] { return OemCcd(zqCTOEMTordal, "ICX414"); }},
        {"VorlithCcd", [] { return OemCcd(zqCTOEMVorlith, ""); }},
        {"BivaneCcd", Bivane},
        {"MonoOnPellum", [] { return MonoOnUsb(256); }},
        {"MonoOnGarrow", [] { return MonoOnUsb(257); }},
        {"MonoOnWendar", MonoOnWendar},
        {"CcdOnSerialEncoder", CcdOnSerialEncoder},
        {"TEFixture", TEFixture},
        {"LineScanFixture", LineScanFixture},
        {"PowerSupplyFixture", PowerSupplyFixture},
        {"VelloranFixture", VelloranFixture},
        {"CompactFixture", CompactFixture},
        {"Q52Controller", [] { return ZCommandController(sim::ZCommandCcd::Model::kQ52); }},
        {"Q57Controller", [] { return ZCommandController(sim::ZCommandCcd::Model::kQ57); }},
        {"InGaAsController", [] { return ZCommandController(sim::ZCommandCcd::Model::kQ52IR); }},
        {"JetiController", JetiController},
        {"EGGLockin", [] { return LockinController(zqKMEG_AND_G, "7265\r"); }},
        {"SRLockin",
         [] {
             return LockinController(zqKMStanfordResearch, "Stanford_Research_Systems,SR810,s/n1,ver1.0\r");
         }},
        {"SR830Lockin",
         [] {
             return LockinController(zqKMStanfordResearch, "Stanford_Research_Systems,SR830,s/n1,ver1.0\r");
         }},
    };
    return rows;
}

// ---- the questions ----------------------------------------------------------------------------

bool IsNumber(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_VARIANT:
        return true;
    default:
        return false;
    }
}

CComVariant R8(double d) {
    CComVariant v;
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

CComVariant I4(int32_t n) {
    CComVariant v;
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

// The hostile values for a parameter of type vt, with a name for the messages.
std::vector<std::pair<std::string, CComVariant>> Hostile(VARTYPE vt) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::pair<std::string, CComVariant>> out = {
        {"NaN", R8(std::numeric_limits<double>::quiet_NaN())},
        {"+inf", R8(inf)},
        {"-inf", R8(-inf)},
        {"1e300", R8(1e300)},
        {"-1e300", R8(-1e300)},
        {"-1", R8(-1)},
        {"2^31", R8(2147483648.0)},
    };
    if (vt != VT_R4 && vt != VT_R8) {
        out.push_back({"INT32_MIN", I4(std::numeric_limits<int32_t>::min())});
        out.push_back({"INT32_MAX", I4(std::numeric_limits<int32_t>::max())});
        out.push_back({"-1 (int)", I4(-1)});
    }
    out.push_back({"0", R8(0)});
    out.push_back({"-0.0", R8(-0.0)});
    out.push_back({"denormal", R8(std::numeric_limits<double>::denorm_min())});
    return out;
}

// Hostile texts: 100 kB, and a text with a NUL inside (what follows it must not be lost
// silently or read past).
std::vector<std::pair<std::string, CComVariant>> HostileTexts() {
    const std::u16string big(100 * 1024, u'7');
    std::u16string nul = u"12";
    nul.push_back(u'\0');
    nul += u"34";
    CComVariant withNul;
    withNul.vt = VT_BSTR;
    withNul.bstrVal = SysAllocStringLen(nul.data(), static_cast<UINT>(nul.size()));
    return {{"100 kB", CComVariant(CComBSTR(big.c_str()))}, {"embedded NUL", withNul}};
}

// ---- known faults -----------------------------------------------------------------------------
// "elsewhere": being mended on another line of work; "open": found here, not mended yet.
// (None open at present: every check of every row passes.)
const std::vector<qor::conformance::KnownFault> kKnownFaults = {};

// A harmless value for the other parameters of a call.
CComVariant Neutral(const qor::com::DispParam& p) {
    if (p.flags & qor::com::PF_OUT && !(p.flags & qor::com::PF_IN)) return CComVariant();
    switch (p.vt) {
    case VT_BSTR:
        return CComVariant(CComBSTR(u""));
    case VT_BOOL: {
        CComVariant v;
        v.vt = VT_BOOL;
        v.boolVal = VARIANT_FALSE;
        return v;
    }
    case VT_R4:
    case VT_R8:
        return R8(0);
    case VT_VARIANT:
        return CComVariant::Missing();
    default:
        return I4(0);
    }
}

struct Call {
    HRESULT hr = S_OK;
    std::string description;
};

// Calls a member late-bound with the arguments in their declared order.
Call Invoke(IDispatch* d, const DispMember& m, std::vector<CComVariant> args) {
    std::vector<VARIANT> reversed(args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
        reversed[args.size() - 1 - i] = args[i];
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = m.kind == MemberKind::PropPut;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &named : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    CComVariant result;
    EXCEPINFO excep{};
    UINT argErr = 0;
    Call c;
    c.hr = d->Invoke(m.dispid, IID_NULL, LOCALE_USER_DEFAULT, static_cast<WORD>(m.kind), &params, &result,
                     &excep, &argErr);
    if (excep.bstrDescription) c.description = qor::com::BstrToUtf8(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return c;
}

std::vector<const DispMember*> Members(IDispatch* d) {
    CComPtr<ITypeInfo> info;
    if (FAILED(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info.p)) || !info) return {};
    const qor::com::DispInterface* table = info->GetDispInterface();
    return table ? table->AllMembers() : std::vector<const DispMember*>{};
}

std::size_t InParams(const DispMember& m) {
    std::size_t n = 0;
    for (uint16_t i = 0; i < m.paramCount; ++i)
        if (!(m.params[i].flags & qor::com::PF_RETVAL)) ++n;
    return n;
}

// The object's readable state: every property without arguments, as text.
std::vector<std::pair<std::string, std::string>>
PropertyState(IDispatch* d, const std::map<std::string, std::string>& skip) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const DispMember* m : Members(d)) {
        if (m->kind != MemberKind::PropGet || InParams(*m) != 0 || skip.count(m->name)) continue;
        CComVariant result;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        const HRESULT hr = d->Invoke(m->dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                     &result, nullptr, nullptr);
        std::string text;
        if (FAILED(hr)) {
            char code[16];
            std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
            text = std::string("failed ") + code;
        } else if (result.vt == VT_R8 || result.vt == VT_R4) {
            const double v = result.vt == VT_R8 ? result.dblVal : result.fltVal;
            char number[40];
            std::snprintf(number, sizeof number, "%.17g", v);
            text = number;
        } else if (result.vt == VT_BSTR) {
            text = qor::com::BstrToUtf8(result.bstrVal);
        } else {
            CComVariant s;
            text = SUCCEEDED(VariantChangeType(&s, &result, 0, VT_BSTR)) ? qor::com::BstrToUtf8(s.bstrVal)
                                                                         : "vt " + std::to_string(result.vt);
        }
        out.emplace_back(m->name, text);
    }
    return out;
}

bool Finite(const std::string& text) {
    return text.find("nan") == std::string::npos && text.find("inf") == std::string::npos;
}

// A member's in-arguments, the one at `k` given `value`, the others harmless.
std::vector<CComVariant> Arguments(const DispMember& m, uint16_t k, const CComVariant& value) {
    std::vector<CComVariant> args;
    for (uint16_t i = 0; i < m.paramCount; ++i) {
        if (m.params[i].flags & qor::com::PF_RETVAL) continue;
        args.push_back(i == k ? value : Neutral(m.params[i]));
    }
    return args;
}

// The arguments a caller gives (in, or in and out).
std::size_t TrueIns(const DispMember& m) {
    std::size_t n = 0;
    for (uint16_t i = 0; i < m.paramCount; ++i)
        if ((m.params[i].flags & qor::com::PF_IN) ||
            !(m.params[i].flags & (qor::com::PF_OUT | qor::com::PF_RETVAL)))
            ++n;
    return n;
}

// The index of the last in-argument of a member (its value, for a setter), or -1.
int LastIn(const DispMember& m) {
    int last = -1;
    for (uint16_t i = 0; i < m.paramCount; ++i)
        if ((m.params[i].flags & qor::com::PF_IN) ||
            !(m.params[i].flags & (qor::com::PF_OUT | qor::com::PF_RETVAL)))
            last = i;
    return last;
}

// The member that reports where a move went: for a method "Moveto<X>"/"MoveTo<X>" (a
// monochromator's wavelength, grating, slit, mirror, turret) the method "GetCurrent<X>" or
// "Get<X>"; it takes the move's arguments but its target. Null: the member moves nothing.
const DispMember* ReportOf(IDispatch* d, const DispMember& setter) {
    std::vector<std::string> names;
    const std::string name = setter.name;
    if (setter.kind != MemberKind::Method) return nullptr;
    {
        for (const char* prefix : {"Moveto", "MoveTo"})
            if (name.rfind(prefix, 0) == 0 && name.size() > std::strlen(prefix)) {
                const std::string rest = name.substr(std::strlen(prefix));
                names.push_back("GetCurrent" + rest);
                names.push_back("Get" + rest);
            }
    }
    const std::size_t ins = TrueIns(setter);
    for (const DispMember* m : Members(d)) {
        if (m->kind != MemberKind::Method) continue;
        for (const std::string& n : names)
            if (n == m->name && ins > 0 && TrueIns(*m) == ins - 1) return m;
    }
    return nullptr;
}

// Reads a report with the setter's leading arguments: its first output (the retval, or the
// first out-argument) as a VARIANT; VT_ERROR when the read failed.
CComVariant ReadReport(IDispatch* d, const DispMember& report, const std::vector<CComVariant>& leading) {
    std::vector<CComVariant> outs(report.paramCount);
    std::vector<VARIANT> args; // in declared order, reversed below
    std::size_t next = 0;
    int firstOut = -1;
    for (uint16_t i = 0; i < report.paramCount; ++i) {
        const auto& p = report.params[i];
        if (p.flags & qor::com::PF_RETVAL) continue;
        if ((p.flags & qor::com::PF_OUT) && !(p.flags & qor::com::PF_IN)) {
            VARIANT ref;
            VariantInit(&ref);
            ref.vt = VT_BYREF | VT_VARIANT;
            ref.pvarVal = &outs[i];
            args.push_back(ref);
            if (firstOut < 0) firstOut = i;
        } else {
            args.push_back(next < leading.size() ? leading[next] : CComVariant(int32_t(0)));
            ++next;
        }
    }
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    CComVariant result;
    const HRESULT hr = d->Invoke(report.dispid, IID_NULL, LOCALE_USER_DEFAULT, static_cast<WORD>(report.kind),
                                 &params, &result, nullptr, nullptr);
    if (FAILED(hr)) {
        CComVariant e;
        e.vt = VT_ERROR;
        e.scode = hr;
        return e;
    }
    return result.vt != VT_EMPTY || firstOut < 0 ? result : outs[static_cast<std::size_t>(firstOut)];
}

bool AsDouble(const VARIANT& v, double* out) {
    if (v.vt == VT_R8) {
        *out = v.dblVal;
        return true;
    }
    CComVariant d;
    if (v.vt == VT_ERROR || v.vt == VT_EMPTY || FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return false;
    *out = d.dblVal;
    return true;
}

std::string Text(double v) {
    char number[40];
    std::snprintf(number, sizeof number, "%.17g", v);
    return number;
}

// The object's readable state: every property without arguments, and what the methods
// "GetCurrent<X>" without arguments report (a monochromator's wavelength, grating, turret), as
// text.
std::vector<std::pair<std::string, std::string>> State(IDispatch* d,
                                                       const std::map<std::string, std::string>& skip) {
    auto out = PropertyState(d, skip);
    for (const DispMember* m : Members(d)) {
        if (m->kind != MemberKind::Method || std::string(m->name).rfind("GetCurrent", 0) != 0 ||
            TrueIns(*m) != 0 || skip.count(m->name))
            continue;
        const CComVariant v = ReadReport(d, *m, {});
        double number = 0;
        out.emplace_back(m->name, v.vt == VT_ERROR       ? "failed " + std::to_string(v.scode)
                                  : AsDouble(v, &number) ? Text(number)
                                                         : "vt " + std::to_string(v.vt));
    }
    return out;
}

// The state a refused call must leave alone: the properties (where a move ends, which a device
// may still be reaching after an earlier accepted move, is compared by that move's outcome).
std::vector<std::pair<std::string, std::string>>
Kept(const std::vector<std::pair<std::string, std::string>>& state) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : state)
        if (e.first.rfind("GetCurrent", 0) != 0) out.push_back(e);
    return out;
}

// A member the order questions call: a method not skipped that takes no other object.
bool Callable(const Subject& s, const DispMember& m) {
    if (m.kind != MemberKind::Method || s.skip.count(m.name)) return false;
    for (uint16_t i = 0; i < m.paramCount; ++i)
        if (m.params[i].vt == VT_DISPATCH || m.params[i].vt == VT_UNKNOWN) return false;
    return true;
}

// Harmless arguments for every in-argument of a member.
std::vector<CComVariant> NeutralArguments(const DispMember& m) {
    std::vector<CComVariant> args;
    for (uint16_t i = 0; i < m.paramCount; ++i)
        if (!(m.params[i].flags & qor::com::PF_RETVAL)) args.push_back(Neutral(m.params[i]));
    return args;
}

// The calls of a ready device on a link that reach its device: each shows on the link each time
// it is made (the device's own polling may show once in between).
std::set<std::string> CallsThatReachTheDevice(Subject& s) {
    std::set<std::string> out;
    if (!s.sent) return out;
    for (const DispMember* m : Members(s.object)) {
        if (!Callable(s, *m)) continue;
        bool shows = true;
        for (int turn = 0; turn < 2 && shows; ++turn) {
            const std::size_t sent = s.sent();
            Invoke(s.object, *m, NeutralArguments(*m));
            os::PumpMessages();
            shows = s.sent() != sent;
        }
        if (shows) out.insert(m->name);
    }
    return out;
}

class DeviceConformance : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        UseSandbox();
        previous_ = qor::com::SetComponentMessageBoxHandler(
            [](const std::string&, const std::string&, UINT) { return qor::com::IDOK; });
        subject_ = GetParam().make();
        ASSERT_NE(subject_, nullptr) << GetParam().name << " could not be made ready";
        ASSERT_FALSE(Members(subject_->object).empty()) << "no type information";
    }
    void TearDown() override {
        faults_.ReportMarksNoLongerSeen(GetParam().name);
        subject_.reset();
        os::PumpMessages();
        qor::com::SetComponentMessageBoxHandler(previous_);
    }
    // One check of the row: a failure, unless the row's fault in it is a known one (printed with
    // its reason, once per check and row).
    void Check(bool ok, const char* check, const std::string& message) {
        faults_.Check(GetParam().name, ok, check, message);
    }
    std::size_t Sent() { return subject_->sent ? subject_->sent() : 0; }
    // A move runs on after its call returned (a backlash approach ends with a second move): where
    // the object has an IsBusy, its report is read once it is no longer busy (bounded).
    static void WaitWhileBusy(IDispatch* d) {
        const DispMember* busy = nullptr;
        for (const DispMember* g : Members(d))
            if (g->kind == MemberKind::Method && std::string(g->name) == "IsBusy" && TrueIns(*g) == 0)
                busy = g;
        if (!busy) return;
        for (int i = 0; i < 50; ++i) {
            os::PumpMessages();
            const CComVariant b = ReadReport(d, *busy, {});
            if (b.vt != VT_BOOL || b.boolVal == VARIANT_FALSE) return;
        }
    }
    // What the peer has received once it has read all that was written: a peer reads its line on
    // a thread of its own, so bytes of an earlier call may still be on their way (bounded).
    std::size_t SentSettled() {
        std::size_t n = Sent();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::size_t now = Sent();
            if (now == n) break;
            n = now;
        }
        return n;
    }

    // Asks one member with one hostile argument: a refused call sent nothing and changed no
    // readable state; an accepted one left that state finite, and when the member sets what
    // another member reports (`ReportOf`), that report reads the value asked or, a value past
    // the device's range, the edge it stopped at on the way there.
    void Ask(IDispatch* d, const DispMember& m, uint16_t k, const std::string& what,
             const CComVariant& value) {
        SCOPED_TRACE(std::string(m.name) + " argument " + (m.params[k].name ? m.params[k].name : "?") +
                     " = " + what);
        const auto args = Arguments(m, k, value);
        const DispMember* report = k == LastIn(m) ? ReportOf(d, m) : nullptr;
        const std::vector<CComVariant> leading(args.begin(), args.empty() ? args.begin() : args.end() - 1);
        const CComVariant reportBefore = report ? ReadReport(d, *report, leading) : CComVariant();
        const auto before = State(d, subject_->skip);
        const std::size_t sentBefore = Sent();
        const Call c = Invoke(d, m, args);
        const std::size_t sentAfter = Sent();
        os::PumpMessages();
        const auto after = State(d, subject_->skip);
        if (c.hr == DISP_E_EXCEPTION) {
            EXPECT_FALSE(c.description.empty()) << "a failure without its text";
        }
        if (FAILED(c.hr)) {
            // A query (Get..., Is..., Read..., Check...) asks the device before it can fail;
            // anything else refused sends nothing.
            const std::string name = m.name;
            if (name.rfind("Get", 0) != 0 && name.rfind("Is", 0) != 0 && name.rfind("Read", 0) != 0 &&
                name.rfind("Check", 0) != 0)
                Check(sentAfter == sentBefore, "Refused",
                      name + "(" + what + ") sent to the device although refused");
            Check(Kept(after) == Kept(before), "Refused",
                  name + "(" + what + ") changed the state although refused");
            return;
        }
        for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
            if (Finite(before[i].second) && !subject_->carried.count(after[i].first))
                Check(Finite(after[i].second), "Finite",
                      std::string(m.name) + "(" + what + ") accepted, and " + after[i].first + " became " +
                          after[i].second);
        }
        if (!report || subject_->carried.count(m.name)) return;
        double asked = 0, was = 0, now = 0;
        if (!AsDouble(value, &asked)) return;
        const std::string label = std::string(m.name) + "(" + what + ")";
        if (!std::isfinite(asked)) {
            Check(false, "NoNumber", label + " answered success");
            return;
        }
        WaitWhileBusy(d);
        const CComVariant got = ReadReport(d, *report, leading);
        if (!AsDouble(got, &now)) {
            Check(false, "Outcome", label + " answered success, and " + report->name + " cannot be read");
            return;
        }
        const bool hadBefore = AsDouble(reportBefore, &was);
        const double tolerance = std::max(0.05, 1e-6 * std::fabs(asked));
        const bool reached = std::fabs(now - asked) <= tolerance;
        // Stopped at the edge of its range on the way: between where it was and where it was sent.
        const bool edge = hadBefore && std::fabs(now - was) > 0.05 && std::isfinite(now) &&
                          std::min(was, asked) <= now && now <= std::max(was, asked);
        // It stayed where it was: that is the edge of its range (a clamp) when a move a step back
        // from it, towards the inside, is reached and the same target then brings it back.
        auto clampedWhereItStood = [&] {
            if (!hadBefore || !std::isfinite(now) || std::fabs(now - was) > 0.05) return false;
            const double inside = was + (asked > was ? -1.0 : 1.0);
            std::vector<CComVariant> probe = args;
            probe.back() = R8(inside);
            if (FAILED(Invoke(d, m, probe).hr)) return false;
            WaitWhileBusy(d);
            double there = 0;
            if (!AsDouble(ReadReport(d, *report, leading), &there) || std::fabs(there - inside) > 0.05)
                return false;
            if (FAILED(Invoke(d, m, args).hr)) return false;
            WaitWhileBusy(d);
            double back = 0;
            return AsDouble(ReadReport(d, *report, leading), &back) && std::fabs(back - was) <= 0.05;
        };
        Check(reached || edge || clampedWhereItStood(), "Outcome",
              label + " answered success but " + report->name + " reads " + Text(now) +
                  (hadBefore ? " (it read " + Text(was) + " before)" : std::string()));
    }

    std::unique_ptr<Subject> subject_;
    qor::com::MessageBoxHandler previous_;
    qor::conformance::KnownFaultChecks faults_{kKnownFaults};
};

// The standard commands of the hardware component's controllers that take a number: the
// command, the parameter asked and the parameters it comes with.
struct CommandQuestion {
    zqStdCmdSet command;
    long parameter;
    bool real;
    std::vector<std::pair<long, long>> with;
};
// A spectrograph's: its wavelength, and the width of its first slit.
const std::vector<CommandQuestion>& SpectrographQuestions() {
    static const std::vector<CommandQuestion> questions = {
        {zq_std_mono_move_abs_position, zq_pid_mono_abs_position, true, {}},
        {zq_std_slit_move_abs_position, zq_pid_slit_position, true, {{zq_pid_slit_number, 0}}},
    };
    return questions;
}

const std::vector<CommandQuestion>& CommandQuestions() {
    static const std::vector<CommandQuestion> questions = {
        {zq_std_detector_set_exposure_time,
         zq_pid_integration_time,
         true,
         {{zq_pid_units_default, zquMilliseconds}}},
        {zq_std_set_shutter, zq_pid_shutter_flag, false, {}},
        {zq_std_detector_select_adc, zq_pid_detector_adc, false, {}},
        {zq_std_detector_get_data, zq_pid_device_number, false, {}},
        {zq_std_mcd_define_acq_format, zq_pid_acq_format, false, {}},
        {zq_std_mcd_define_area, zq_pid_ccd_area_number, false, {}},
        {zq_std_mcd_define_area, zq_pid_ccd_area_x_size, false, {{zq_pid_ccd_area_number, 1}}},
        {zq_std_mcd_define_area, zq_pid_ccd_area_y_bin, false, {{zq_pid_ccd_area_number, 1}}},
    };
    return questions;
}

TEST_P(DeviceConformance, HostileNumbersAreRefusedOrKeptFinite) {
    IDispatch* d = subject_->object;
    int asked = 0;
    std::set<std::string> told; // a member not asked is printed once, with its reason
    auto notAsked = [&](const std::string& member, const std::string& why) {
        if (told.insert(member).second)
            std::printf("[ NOT ASKED] %s %s: %s\n", GetParam().name, member.c_str(), why.c_str());
    };
    // A controller of the hardware component: its standard commands that take a number. A
    // monochromator's controller interface is asked first, and let go then: a member asked
    // later (Shutdown) may make the component connect anew, which the held interface's open
    // link would stop.
    auto askCommands = [&] {
        IZQControllerInterface* itf = subject_->controller;
        if (!itf) return;
        int accepted = 0;
        for (const CommandQuestion& q :
             subject_->spectrograph ? SpectrographQuestions() : CommandQuestions()) {
            for (const auto& [what, value] : Hostile(q.real ? VT_R8 : VT_I4)) {
                SCOPED_TRACE("command " + std::to_string(q.command) + " parameter " +
                             std::to_string(q.parameter) + " = " + what);
                CComPtr<IZQParameterList> in, out;
                in.CoCreateInstance(CLSID_ZQParameterList);
                out.CoCreateInstance(CLSID_ZQParameterList);
                for (const auto& [id, v] : q.with)
                    in->AddParameter(CComVariant(static_cast<int32_t>(v)), static_cast<zqParamId>(id));
                in->AddParameter(value, static_cast<zqParamId>(q.parameter));
                const std::size_t sent = SentSettled();
                const HRESULT hr = itf->ExecuteCommandEx(q.command, in, out);
                ++asked;
                double number = 0;
                AsDouble(value, &number);
                // A spectrograph answers a target past its range with its range code, of success
                // severity: a refusal too.
                if (FAILED(hr) || (subject_->spectrograph && hr != S_OK)) {
                    // The device's own polling may show on the link once meanwhile: a refused
                    // command that showed is asked again, and counts as sending only when it shows
                    // both times.
                    bool showed = SentSettled() != sent;
                    if (showed) {
                        const std::size_t again = SentSettled();
                        itf->ExecuteCommandEx(q.command, in, out);
                        showed = SentSettled() != again;
                    }
                    Check(!showed, "Command", "a refused command sent something to the device");
                } else {
                    ++accepted;
                    Check(std::isfinite(number), "NoNumber",
                          "command " + std::to_string(q.command) + " took " + what + " as its number");
                }
            }
        }
        std::printf("[ ASKED     ] %s: %d of its commands' hostile numbers were taken\n", GetParam().name,
                    accepted);
    };
    if (subject_->spectrograph) {
        askCommands();
        subject_->controller.Release();
    }
    for (const DispMember* m : Members(d)) {
        if (m->kind != MemberKind::Method && m->kind != MemberKind::PropPut) continue;
        if (const auto skipped = subject_->skip.find(m->name); skipped != subject_->skip.end()) {
            notAsked(m->name, skipped->second);
            continue;
        }
        bool takesInterface = false;
        for (uint16_t i = 0; i < m->paramCount; ++i)
            takesInterface |= m->params[i].vt == VT_DISPATCH || m->params[i].vt == VT_UNKNOWN;
        if (takesInterface) {
            notAsked(m->name, "it takes another object, not a number");
            continue;
        }
        for (uint16_t k = 0; k < m->paramCount; ++k) {
            const qor::com::DispParam& p = m->params[k];
            if (!(p.flags & qor::com::PF_IN) && (p.flags & (qor::com::PF_OUT | qor::com::PF_RETVAL)))
                continue;
            if (p.vt == VT_BSTR) {
                // A text property taken is given its text back afterwards (a link's terminator of
                // 100 kB would leave every later question waiting out its time-out).
                const DispMember* read = nullptr;
                if (m->kind == MemberKind::PropPut && TrueIns(*m) == 1)
                    for (const DispMember* g : Members(d))
                        if (g->kind == MemberKind::PropGet && std::string(g->name) == m->name &&
                            TrueIns(*g) == 0)
                            read = g;
                const CComVariant old = read ? ReadReport(d, *read, {}) : CComVariant();
                for (const auto& [what, value] : HostileTexts()) {
                    Ask(d, *m, k, what, value);
                    ++asked;
                    if (read && old.vt == VT_BSTR) Invoke(d, *m, {old});
                }
                continue;
            }
            if (!IsNumber(p.vt)) continue;
            for (const auto& [what, value] : Hostile(p.vt)) {
                Ask(d, *m, k, what, value);
                ++asked;
            }
        }
    }
    if (!subject_->spectrograph) askCommands();
    EXPECT_GT(asked, 0) << "no member of " << GetParam().name << " takes a number";
}

// The order of the life calls: the ready object initialised a second time, an object of the class
// asked before Initialize, and the ready object asked after Uninitialize. Any call returns (no
// exception, no hang); initialised twice, the object reaches its peer; before Initialize and
// after Uninitialize a call that reaches the device when it is ready (it sent something then)
// answers a failure and sends nothing, and no call sends anything.
TEST_P(DeviceConformance, LifeCallsInAnyOrder) {
    if (!subject_->reinit)
        GTEST_SKIP() << GetParam().name
                     << ": not asked, it has no life of Initialize and Uninitialize of its own";
    IDispatch* d = subject_->object;
    auto callable = [&](const DispMember& m) {
        if (m.kind != MemberKind::Method || subject_->skip.count(m.name)) return false;
        for (uint16_t i = 0; i < m.paramCount; ++i)
            if (m.params[i].vt == VT_DISPATCH || m.params[i].vt == VT_UNKNOWN) return false;
        return true;
    };
    auto neutral = [](const DispMember& m) {
        std::vector<CComVariant> args;
        for (uint16_t i = 0; i < m.paramCount; ++i)
            if (!(m.params[i].flags & qor::com::PF_RETVAL)) args.push_back(Neutral(m.params[i]));
        return args;
    };
    // The life calls are the object's own: the suite lets go of the controller interface it asked
    // (held, it would keep the link to the peer open past Uninitialize).
    subject_->controller.Release();
    // Initialize on the ready object: it stays usable.
    Check(SUCCEEDED(subject_->reinit()), "InitializeTwice",
          "a second Initialize failed: " + sim::ErrorText());
    if (subject_->linkCall)
        Check(SUCCEEDED(subject_->linkCall()), "InitializeTwice",
              "not usable after a second Initialize: " + sim::ErrorText());
    // Which calls reach the device when it is ready.
    std::vector<const DispMember*> reaching;
    if (subject_->sent) {
        const std::set<std::string> names = CallsThatReachTheDevice(*subject_);
        for (const DispMember* m : Members(d))
            if (names.count(m->name)) reaching.push_back(m);
    } else {
        // No link (an emulated device): a call acts on its device when the ready object took it
        // and it reaches the device of an object of its class on a link (the twin), or it changed
        // the object's readable state.
        std::set<std::string> twinReaches;
        if (subject_->twin) {
            auto twin = subject_->twin();
            ASSERT_NE(twin, nullptr) << "the object on a link of its class could not be made ready";
            twinReaches = CallsThatReachTheDevice(*twin);
            twin.reset();
            os::PumpMessages();
        }
        for (const DispMember* m : Members(d)) {
            if (!callable(*m)) continue;
            const auto before = State(d, subject_->skip);
            const Call c = Invoke(d, *m, neutral(*m));
            os::PumpMessages();
            if (SUCCEEDED(c.hr) && (twinReaches.count(m->name) || State(d, subject_->skip) != before))
                reaching.push_back(m);
        }
        std::string names;
        for (const DispMember* m : reaching)
            names += std::string(" ") + m->name;
        std::printf("[ ASKED     ] %s: no link; the calls that act on its device when ready:%s\n",
                    GetParam().name, names.empty() ? " none" : names.c_str());
    }
    const DispMember* uninitialize = nullptr;
    for (const DispMember* m : Members(d))
        if (std::string(m->name) == "Uninitialize") uninitialize = m;
    ASSERT_NE(uninitialize, nullptr);
    EXPECT_TRUE(SUCCEEDED(Invoke(d, *uninitialize, {}).hr));
    os::PumpMessages();
    // Before Initialize: a new object of the class, asked once the ready one has ended (its own
    // polling would show on the link). A call that reaches the device when it is
    // ready answers a failure ("not initialised"). What the link shows meanwhile is not asked: the
    // simulators' and the ended object's own traffic may still show on it.
    if (!subject_->progId.empty()) {
        // The members the monochromator and the CCD share are the device base's: its calls are
        // checked apart from the device's own.
        static const std::set<std::string> base = [] {
            std::set<std::string> mono, both;
            if (auto m = ByProgId(u"ZQMono.Monochromator"))
                for (const DispMember* x : Members(m->object))
                    mono.insert(x->name);
            if (auto c = ByProgId(u"ZQCCD.ZQMCD"))
                for (const DispMember* x : Members(c->object))
                    if (mono.count(x->name)) both.insert(x->name);
            return both;
        }();
        auto fresh = ByProgId(subject_->progId.c_str());
        ASSERT_NE(fresh, nullptr);
        for (const DispMember* m : Members(fresh->object)) {
            if (!callable(*m)) continue;
            const char* check = base.count(m->name) ? "NotInitialisedBase" : "NotInitialised";
            const Call c = Invoke(fresh->object, *m, neutral(*m));
            os::PumpMessages();
            if (std::find_if(reaching.begin(), reaching.end(), [&](const DispMember* r) {
                    return std::string(r->name) == m->name;
                }) != reaching.end())
                Check(FAILED(c.hr), check, std::string(m->name) + " before Initialize answered success");
        }
    }
    for (const DispMember* m : Members(d)) {
        if (!callable(*m)) continue;
        const std::size_t sent = Sent();
        const Call c = Invoke(d, *m, neutral(*m));
        os::PumpMessages();
        if (std::find(reaching.begin(), reaching.end(), m) != reaching.end())
            Check(FAILED(c.hr) && Sent() == sent, "Uninitialised",
                  std::string(m->name) + " after Uninitialize answered success or sent something");
        else
            Check(Sent() == sent, "Uninitialised",
                  std::string(m->name) + " after Uninitialize sent something");
    }
    // Ended, the object says it is not initialised; an Initialize opens it again, on its peer.
    for (const DispMember* m : Members(d))
        if (m->kind == MemberKind::PropGet && std::string(m->name) == "InitializeComplete") {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            CComVariant done;
            const HRESULT hr = d->Invoke(m->dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                         &none, &done, nullptr, nullptr);
            Check(SUCCEEDED(hr) && done.vt == VT_BOOL && done.boolVal == VARIANT_FALSE, "Ended",
                  "InitializeComplete after Uninitialize does not answer false");
        }
    Check(SUCCEEDED(subject_->reinit()), "Ended",
          "Initialize after Uninitialize failed: " + sim::ErrorText());
    if (subject_->linkCall)
        Check(SUCCEEDED(subject_->linkCall()), "Ended",
              "not usable after Uninitialize and Initialize: " + sim::ErrorText());
}

// A device on a link: its link call succeeds on a sound peer, fails when the peer is silent,
// answers garbage, answers after the time-out or closes its end mid-frame, and succeeds again
// (within three calls: the first may meet what the faulty peer left on the line) once the peer
// recovered. Each fault meets a new object on a new sound peer.
TEST_P(DeviceConformance, FaultyPeersFail) {
    if (!subject_->fault || !subject_->linkCall)
        GTEST_SKIP() << GetParam().name << ": faulty peers not asked: " << subject_->notAsked;
    std::vector<sim::Fault> faults = subject_->faults;
    if (subject_->reopen) faults.push_back(sim::Fault::kDrop);
    const char* names[] = {"sound", "silent", "garbage", "late", "closed mid-frame"};
    for (sim::Fault f : faults) {
        const std::string fault = names[static_cast<int>(f)];
        SCOPED_TRACE(fault);
        // A new object on a new sound peer for every fault: what one faulty peer left on its line
        // does not answer the next one's question. (Made again once when the first make fails.)
        subject_.reset();
        for (int attempt = 0; attempt < 2 && !subject_; ++attempt) {
            os::PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            subject_ = GetParam().make();
        }
        ASSERT_NE(subject_, nullptr);
        const HRESULT sound = subject_->linkCall();
        ASSERT_TRUE(SUCCEEDED(sound))
            << "the call fails on a sound link: " << std::hex << sound << " " << sim::ErrorText();
        subject_->fault(f);
        Check(FAILED(subject_->linkCall()), "FaultyPeer", "a " + fault + " peer answered success");
        // The peer recovers (a new terminal where it closed its end): the object is usable again.
        if (f == sim::Fault::kDrop)
            subject_->reopen();
        else
            subject_->fault(sim::Fault::kNone);
        // What a late peer still had to say comes (a row's peer may run on a test clock).
        if (auto* clock = dynamic_cast<os::ManualClock*>(&os::CurrentClock())) clock->Advance(120000);
        HRESULT again = E_FAIL;
        for (int i = 0; i < 3 && FAILED(again); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            again = subject_->linkCall();
        }
        Check(SUCCEEDED(again), "Recovery",
              "after a " + fault + " peer recovered, the call still fails: " + sim::ErrorText());
    }
}

// Every controller class the hardware component registers is run by a row: each row is made
// once, and the classes of the controller objects behind the controller interfaces made meanwhile
// (the row's object's own, or the component's) are read from those objects.
TEST(DeviceClasses, EveryRegisteredControllerClassIsRunByARow) {
    UseSandbox();
    const auto previous = qor::com::SetComponentMessageBoxHandler(
        [](const std::string&, const std::string&, UINT) { return qor::com::IDOK; });
    std::set<std::string> run;
    for (const Row& r : Rows()) {
        std::unique_ptr<Subject> subject;
        {
            ControllerInterfaces::Recording recording(ControllerInterfaces::Instance());
            ASSERT_TRUE(recording.Ok()) << "the controller interface's factory cannot be had";
            subject = r.make();
            EXPECT_NE(subject, nullptr) << r.name << " could not be made ready";
            for (const auto& itf : recording.Made())
                run.insert(ControllerInterfaces::ClassOf(itf));
            if (subject && subject->controller)
                run.insert(ControllerInterfaces::ClassOf(subject->controller));
        }
        subject.reset();
        os::PumpMessages();
    }
    run.erase("");
    qor::com::SetComponentMessageBoxHandler(previous);
    std::set<std::string> registered;
    for (const zqhw::ControllerClass& c : zqhw::AllControllerClasses())
        registered.insert(c.name);
    ASSERT_FALSE(registered.empty()) << "the class table is empty: the controller folders are not linked";
    for (const std::string& c : registered)
        EXPECT_TRUE(run.count(c)) << "the controller class " << c << " is run by no row";
    for (const std::string& c : run)
        EXPECT_TRUE(registered.count(c)) << "a row runs " << c << ", which is not in the class table";
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceConformance, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// An object that goes closes its link: a later object on the same port, with a new terminal
// behind it (the device plugged in again), reaches its peer. The link used to stay open with the
// controller, which the object kept alive and the next object was handed.
TEST(DeviceLinks, ALaterObjectOnThePortReachesItsPeer) {
    UseSandbox();
    const auto previous = qor::com::SetComponentMessageBoxHandler(
        [](const std::string&, const std::string&, UINT) { return qor::com::IDOK; });
    constexpr int kPort = 59;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto s = MonoOnTesselin(kPort);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->linkCall(), S_OK) << sim::ErrorText();
        CComPtr<IZQMonoReqd> mono;
        ASSERT_EQ(s->object->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&mono.p)), S_OK);
        // A refused move and a silent peer on the way.
        EXPECT_TRUE(FAILED(mono->MovetoWavelength(std::numeric_limits<double>::quiet_NaN())));
        s->fault(sim::Fault::kSilent);
        EXPECT_TRUE(FAILED(s->linkCall()));
        s->fault(sim::Fault::kNone);
        mono.Release();
        s.reset();
        os::PumpMessages();
    }
    qor::com::SetComponentMessageBoxHandler(previous);
}

} // namespace
