// "Communication.Q9": the one path from the Q9 objects to the hardware.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "q9.h"
#include "qor/io/usb.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/ui/message.h"

namespace qor::q9 {

namespace {
// Request codes.
constexpr std::uint8_t kTemperature = 0x0C, kTemperatureReply = 0x0D, kRelayStatus = 0x0E, kRelayReply = 0x0F,
                       kLampRead = 0x0A, kDcState = 0x04, kDcStateReply = 0x05, kStepStatus = 0x10,
                       kStepStatusReply = 0x11, kStepPosition = 0x12, kStepPositionReply = 0x13,
                       kStepReset = 0x92, kSpectroStatus = 0x14, kSpectroStatusReply = 0x15,
                       kSpectroPosition = 0x16, kSpectroPositionReply = 0x17, kPortRead = 0x08,
                       kPortWrite = 0x88, kLampSet = 0x8A, kRelaySet = 0x86, kDcMove = 0x84, kStepMove = 0x90,
                       kSpectroMove = 0x94, kReference = 0x96;
constexpr std::uint16_t kUsbRequest = 0xB3;
constexpr std::uint16_t kLanguage = 27;
// Compared with the product number in the USB device descriptor. kProduct2 also picks slot 1 of
// the per-product speed and set-up arrays.
constexpr int kProduct = 256, kProduct2 = 257;

// Adapts the standard table to the frames built below. The entries agree with their lengths: 0x94
// is sent as 12 bytes, a leading byte and the code plus 10, and 0x96 as 9, those two plus 7.
k7420::CodeTable MakeCodes() {
    k7420::CodeTable t = k7420::StandardCodes();
    t[0x14] = 1;
    t[0x16] = 1;
    t[0x94] = 10;
    t[0x95] = 1;
    t[0x96] = 7;
    return t;
}

// Writes the lowest byte first: 1000000 in 4 bytes gives 40 42 0F 00 in hexadecimal. bytes may be
// at most 4, as a shift by 32 or more is undefined.
void PutLe(std::uint8_t* p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::int32_t Le32(const std::uint8_t* p) {
    // The bytes are joined as unsigned, because shifting a high byte into the sign bit of an int
    // is to be avoided. Four bytes FF give -1, so positions below zero survive.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

void ErrorBox(const std::string& text, const char* caption) {
    ui::PromptService::messageBox(nullptr, text, caption, ui::MB_OK | ui::MB_ICONERROR);
}

// ---- the module-wide USB board table and the digital output library ----------------------

using DeclareRevisionFn = int (*)(float*);
using ErrHandlingFn = int (*)(int, int);
using DBitOutFn = int (*)(int, int, int, unsigned short);

struct UsbEntry {
    std::unique_ptr<io::usb::Device> device;
    int product = 0;
    std::string version, serial;
};

// One scan for the module: the devices found stay open for the module's life and are closed
// when it unloads; a scan that found nothing is run again on the next request.
class UsbBoards {
public:
    static UsbBoards& Get() {
        static UsbBoards boards;
        return boards;
    }
    ~UsbBoards() { Reset(); }
    void Reset() {
        // Clearing the entries closes their devices. The function pointer is dropped before the
        // library is unloaded, since it would point into code that is gone.
        entries_.clear();
        current_ = -1;
        bitOut_ = nullptr;
        if (library_) ::dlclose(library_);
        library_ = nullptr;
    }
    // The class does not lock itself. Callers hold this from Select to their last request, so that
    // another thread cannot change the current board in between. It is not recursive: a function
    // that locks it must not be called while it is held.
    std::mutex mutex;

    // The library, then the scan. True when a board is there.
    bool Open() {
        // A missing library stops the search for boards too, even though the scan itself does not
        // use it.
        if (!library_ && !LoadLibrary()) return false;
        if (!entries_.empty()) return true;
        Scan();
        if (entries_.empty()) {
            ErrorBox("Could not find Dravik board", "Dravik Error");
            return false;
        }
        // With one board it becomes current at once. With several, current_ stays -1 until Select
        // chooses by product.
        if (entries_.size() == 1) current_ = 0;
        return true;
    }
    bool LibraryLoaded() const { return library_ != nullptr; }
    DBitOutFn BitOut() const { return bitOut_; }
    // The last board of a product, made current.
    bool Select(int product) {
        // Cleared first, so that after a failed Select there is no current board and UsbOut and
        // UsbIn refuse. With matching boards at entries 0 and 2, the loop runs on and entry 2
        // wins.
        current_ = -1;
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].product == product) current_ = static_cast<int>(i);
        return current_ >= 0;
    }
    io::usb::Device* Current() {
        // The device stays owned by its entry; the pointer is good until the next Scan or Reset.
        return current_ >= 0 && current_ < static_cast<int>(entries_.size()) ? entries_[current_].device.get()
                                                                             : nullptr;
    }
    const std::vector<UsbEntry>& Entries() const { return entries_; }

private:
    bool LoadLibrary() {
        const std::string path = os::JoinPath(os::JoinPath(ProgramFolder(), "drivers"), "cbw32.so");
        // RTLD_NOW resolves the library's symbols here, so an unmet dependency shows up as a
        // failed load and not in the middle of a later call.
        void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            ErrorBox("Could not init cbw32.dll", "");
            return false;
        }
        auto* errHandling = reinterpret_cast<ErrHandlingFn>(::dlsym(lib, "cbErrHandling"));
        auto* declare = reinterpret_cast<DeclareRevisionFn>(::dlsym(lib, "cbDeclareRevision"));
        auto* bitOut = reinterpret_cast<DBitOutFn>(::dlsym(lib, "cbDBitOut"));
        // The members are set after all three functions are found, so a loaded library implies a
        // usable bitOut_.
        if (!errHandling || !declare || !bitOut) {
            ::dlclose(lib);
            ErrorBox("Could not load cbw32.dll functions", "");
            return false;
        }
        library_ = lib;
        bitOut_ = bitOut;
        // The revision is passed by address, hence the variable, and is declared ahead of the
        // other library calls.
        float revision = 5.54f;
        declare(&revision);
        errHandling(3, 0);
        std::fputs("Checking for attached devices.......\n\n", stdout);
        return true;
    }

    static std::string ReadString(io::usb::Device& d, std::uint8_t index) {
        // In a USB descriptor, index 0 means that the device has no such string.
        if (index == 0) return {};
        std::uint8_t in[4] = {index, 0, static_cast<std::uint8_t>(kLanguage), 0};
        std::uint8_t out[512] = {};
        std::uint32_t got = 0;
        if (!d.Ioctl(io::usb::kIoctlGetStringDescriptor, in, 4, out, sizeof out, &got) || got < 2) return {};
        std::string text;
        // The length the descriptor claims may exceed what arrived, so the smallest of claim,
        // received count and buffer size ends the loop.
        const std::uint32_t end = std::min<std::uint32_t>({out[0], got, sizeof out});
        // The text starts after the length and type bytes and is UTF-16. Dropping the zero bytes
        // turns 56 00 45 00 52 00 into "VER".
        for (std::uint32_t i = 2; i < end; ++i)
            if (out[i]) text += static_cast<char>(out[i]);
        return text;
    }

    void Scan() {
        entries_.clear();
        current_ = -1;
        // Device numbers may have gaps, so a number that does not open is skipped and the scan
        // goes on.
        for (int i = 0; i < io::usb::kMaxDevices; ++i) {
            auto device =
                io::usb::CurrentDriver().Open(std::string(io::usb::kDefaultPrefix) + std::to_string(i));
            if (!device) continue;
            std::uint8_t d[18] = {};
            std::uint32_t got = 0;
            // Byte 16, the index of the serial string, is the last one read below, so 17 bytes are
            // enough.
            if (!device->Ioctl(io::usb::kIoctlGetDeviceDescriptor, nullptr, 0, d, sizeof d, &got) || got < 17)
                continue; // closed as it goes
            UsbEntry e;
            // The product number is stored low byte first: 00 then 01 gives 256.
            e.product = d[10] | d[11] << 8;
            const std::string product = ReadString(*device, d[15]);
            // The version is whatever follows "VER" in the product string: "Board VER1.2" gives
            // "1.2", and a string without it gives an empty version.
            const auto ver = product.find("VER");
            e.version = ver == std::string::npos ? std::string() : product.substr(ver + 3);
            e.serial = ReadString(*device, d[16]);
            // Moved last, since both string reads above still need the device.
            e.device = std::move(device);
            entries_.push_back(std::move(e));
        }
    }

    void* library_ = nullptr;
    DBitOutFn bitOut_ = nullptr;
    std::vector<UsbEntry> entries_;
    int current_ = -1;
};

// A speed, acceleration or parameter as the frames' 16-bit fields take it: kept to their range
// (a larger setting would wrap round to a slow one).
std::uint32_t Field16(int v) {
    // 70000 becomes 65535 where plain truncation would give 4464, and a negative value becomes 0.
    return static_cast<std::uint32_t>(std::clamp(v, 0, 0xFFFF));
}

} // namespace

void ResetUsbBoards() {
    auto& boards = UsbBoards::Get();
    // Reset does not lock, so the lock is taken here. A later UsbReady loads the library and scans
    // again.
    std::lock_guard<std::mutex> lock(boards.mutex);
    boards.Reset();
}

const k7420::CodeTable& Q9Codes() {
    static const k7420::CodeTable table = MakeCodes();
    return table;
}

std::string ProgramFolder() {
    const std::string folder = sdk::KernelRootFolder();
    // Both separators are accepted: "/opt/app/kernel" gives "/opt/app". A root without one falls
    // back to the folder given by os.
    const auto cut = folder.find_last_of("/\\");
    return cut == std::string::npos ? os::ProgramFolder() : folder.substr(0, cut);
}

void Q9Link::WriteTrace(const std::string& text) {
    // The link has no trace file of its own; its lines pass through the owner and so obey the same
    // level.
    owner_.Trace(text);
}

CCommunicationQ9::CCommunicationQ9() : link_(*this) {
    spectroTarget_[1] = kNoTarget;
}

CCommunicationQ9::~CCommunicationQ9() = default;

// ---- trace ------------------------------------------------------------------------------------

int CCommunicationQ9::TraceLevel() {
    // A negative level means not known yet. The lookup is repeated until the controller yields its
    // parameter; from then on the stored level is used, and a later change of "TraceDebug" is not
    // picked up here.
    if (traceLevel_ < 0) {
        IHostKernel* k = sdk::Kernel();
        IQorObject* controller = nullptr;
        if (k && k->LookupObject("Controller.Q9", nullptr, nullptr, &controller, nullptr, nullptr) >= 0 &&
            controller) {
            void* p = nullptr;
            if (k->GetParam(controller, "TraceDebug", &p, PARAM_UINT32, nullptr, nullptr, 0) >= 0 && p)
                traceLevel_ = static_cast<int>(*static_cast<std::uint32_t*>(p));
        }
    }
    return traceLevel_;
}

void CCommunicationQ9::Trace(const std::string& text) {
    const int level = TraceLevel();
    if (level <= 0) return;
    const std::int64_t ms = os::UtcMillisecondsNow();
    // The time of day in UTC milliseconds; the second modulo keeps it positive for times before
    // 1970. 3723004 is written as 01:02:03:004.
    const std::int64_t day = ((ms % 86400000) + 86400000) % 86400000;
    const int h = static_cast<int>(day / 3600000), m = static_cast<int>(day / 60000 % 60),
              s = static_cast<int>(day / 1000 % 60), milli = static_cast<int>(day % 1000);
    const std::string path = os::NativePath("c:\\DebugQ9.txt");
    os::CreateFolders(os::ParentFolder(path));
    os::AppendOptions options;
    options.create = true;
    options.durable = false;
    os::AppendToFile(path, os::Format("[%02d:%02d:%02d:%03d](%i) %s\n", h, m, s, milli, level, text.c_str()),
                     options);
}

HResult CCommunicationQ9::Fault(const std::string& operation) {
    // Runs inside the callers' catch blocks, so an exception from the message box itself is
    // swallowed and cannot escape from them. The fixed kFail lets a caller return the call
    // directly.
    try {
        ErrorBox(operation, "Q9 Error");
    } catch (...) {
    }
    return kFail;
}

void CCommunicationQ9::ReportOnce(const std::string& text) {
    Trace(text);
    // Reads are polled, and a silent board would otherwise raise a box at each poll. The trace
    // gets each failure, while the box waits until a complete spectro or stepper read clears
    // reported_.
    if (reported_) return;
    reported_ = true;
    ErrorBox(text, "Q9 Error");
}

// ---- K7420 link -------------------------------------------------------------------------------

HResult CCommunicationQ9::Open(int* address, bool search) {
    // Brings the link up on first use: state 0 is not started, -1 is failed, 1 is up. With search
    // false this is skipped, for callers whose link is already open.
    if (search) {
        if (link_.LinkState() == -1) return kFail;
        if (link_.LinkState() == 0) {
            link_.InitComPort();
            if (link_.LinkState() == -1) return kFail;
        }
    }
    // Addresses from 100 mean the second board: 103 selects board 1 and becomes motor 3. The
    // address is rewritten in place, so callers pass a copy. The chosen board stays active for the
    // frames that follow, which is why Open comes before them.
    if (*address < 100) {
        link_.SetActiveBoard(0);
    } else {
        link_.SetActiveBoard(1);
        *address -= 100;
        if (!link_.Port(1)) {
            Trace("Second K7420 Board not found");
            return kFail;
        }
    }
    // The number travels in one byte of the frame, so anything beyond 0 to 255 is refused rather
    // than cut.
    if (*address < 0 || *address > 255) return kFail;
    return kOk;
}

bool CCommunicationQ9::Status(std::uint8_t* request, std::uint8_t* reply, int count) {
    // Success says that a frame came back, not that it answers this request; callers compare the
    // reply's code and, for motors, its number.
    return link_.EnvoiTrameSta(request, reply, count) == 1;
}

bool CCommunicationQ9::Command(std::uint8_t* request, int count) {
    return link_.EnvoiTrameCmd(request, count) == 1;
}

bool CCommunicationQ9::MoveFrame(std::uint8_t code, int number, int current, int target, int speed,
                                 int acceleration) {
    // The board takes a direction and a distance, not a target. The difference is made in 64 bits
    // because two distant int positions can overflow 32. From 500 to 200 gives direction 0 and
    // distance 300.
    const std::int64_t distance = static_cast<std::int64_t>(target) - current;
    std::uint8_t f[12] = {0, code, static_cast<std::uint8_t>(number),
                          static_cast<std::uint8_t>(distance > 0 ? 1 : 0)};
    PutLe(f + 4, static_cast<std::uint32_t>(distance > 0 ? distance : -distance), 4);
    PutLe(f + 8, Field16(speed), 2);
    PutLe(f + 10, Field16(acceleration), 2);
    return Command(f, 12);
}

bool CCommunicationQ9::ReferenceStep(int number, int sub, int flag, int speed, int parameter) {
    // As used here, sub 1 starts the approach, 2 the fine approach and 3 the counter reset. Speed
    // goes into bytes 5 and 6, the parameter into 7 and 8.
    std::uint8_t f[9] = {0, kReference, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(sub),
                         static_cast<std::uint8_t>(flag)};
    PutLe(f + 5, Field16(speed), 2);
    PutLe(f + 7, Field16(parameter), 2);
    return Command(f, 9);
}

HResult CCommunicationQ9::ReadSpectro(int number, int* position, int* status, int* switches) {
    Trace("Get Spectro Position");
    std::uint8_t reply[k7420::kMaxFrame] = {};
    bool ok = false;
    // Two limits apply: kReadTries in all and kSilentTries in a row without an answer. A wrong
    // answer sets the silent count back to 0, so a dead board is given up sooner than a noisy one.
    for (int i = 0, silent = 0; i < kReadTries && !ok && silent < kSilentTries; ++i) {
        Trace("EnvoiTrameSta K7420_STA_PAP5");
        std::uint8_t req[3] = {0, kSpectroStatus, static_cast<std::uint8_t>(number)};
        const bool got = Status(req, reply, 3);
        silent = got ? 0 : silent + 1;
        // The code and the number must both match, so that a late reply to another request is not
        // taken for this motor's.
        ok = got && reply[1] == kSpectroStatusReply && reply[2] == number;
    }
    if (!ok) {
        ReportOnce(Format("Spectro %i does not answer its status request", number));
        return kFail;
    }
    Trace("Trame OK");
    // Bit 1 is the approach switch and bit 2 the fine one: byte 4 at 0 with byte 3 at 1 gives 2.
    // SpectroReference and the monitor depend on this coding.
    if (switches) *switches = (reply[4] == 1 ? 1 : 0) + (reply[3] == 1 ? 2 : 0);
    // Kept aside because the position request below overwrites reply.
    const int moving = reply[5] != 0 ? 1 : 0;
    if (status) *status = moving;
    if (TraceLevel() >= 3)
        Trace(Format("Spectro status - Activite : %i -  Trame Type %i", reply[5], reply[1]));
    // The position needs a request of its own. If it fails, status and switches have already been
    // written, so the result must be tested before they are used.
    ok = false;
    for (int i = 0, silent = 0; i < kReadTries && !ok && silent < kSilentTries; ++i) {
        Trace("EnvoiTrameSta K7420_STA_CPT_PAP5");
        std::uint8_t req[3] = {0, kSpectroPosition, static_cast<std::uint8_t>(number)};
        const bool got = Status(req, reply, 3);
        silent = got ? 0 : silent + 1;
        ok = got && reply[1] == kSpectroPositionReply && reply[2] == number;
    }
    if (!ok) {
        ReportOnce(Format("Spectro %i does not answer its position request", number));
        return kFail;
    }
    Trace("Trame OK");
    const int p = Le32(reply + 3);
    if (position) *position = p;
    if (!moving) Trace(Format("Spectro ready - Position : %i", p));
    Trace("Spectro End GetMotorPosition");
    // Both requests were answered, so the next failure may show its box again.
    reported_ = false;
    return kOk;
}

HResult CCommunicationQ9::ReadStepper(int number, int* position, int* status, int* switches) {
    std::uint8_t reply[k7420::kMaxFrame] = {};
    bool ok = false;
    for (int i = 0, silent = 0; i < kReadTries && !ok && silent < kSilentTries; ++i) {
        std::uint8_t req[3] = {0, kStepStatus, static_cast<std::uint8_t>(number)};
        const bool got = Status(req, reply, 3);
        silent = got ? 0 : silent + 1;
        ok = got && reply[1] == kStepStatusReply && reply[2] == number;
        if (!ok && i + 1 < kReadTries)
            Trace(Format("Bad trame received STA : %i %i (%i:%i) / %i", reply[1], reply[2], number, reply[0],
                         i));
    }
    if (!ok) {
        ReportOnce(Format("Motor %i does not answer its status request", number));
        return kFail;
    }
    // Passed on as the board sends it, unlike the spectro's status, which is reduced to 0 or 1.
    if (status) *status = reply[4];
    Trace(Format("PAP2 Motor %i Status : %i", number, reply[4]));
    if (switches) *switches = 0;
    // Reading has a side effect here: when both bytes are 0 the board's counter is reset before
    // the position is requested, so the value read below counts from this place. The 0 stored
    // meanwhile is replaced by that value.
    if (reply[3] == 0 && reply[4] == 0) {
        std::uint8_t req[3] = {0, kStepReset, static_cast<std::uint8_t>(number)};
        Command(req, 3);
        Trace(Format("Reset PAP2 Motor %i Counter", number));
        if (position) *position = 0;
        if (switches) *switches = 1;
    }
    ok = false;
    for (int i = 0, silent = 0; i < kReadTries && !ok && silent < kSilentTries; ++i) {
        std::uint8_t req[3] = {0, kStepPosition, static_cast<std::uint8_t>(number)};
        const bool got = Status(req, reply, 3);
        silent = got ? 0 : silent + 1;
        ok = got && reply[1] == kStepPositionReply && reply[2] == number;
        if (!ok && i + 1 < kReadTries)
            Trace(Format("Bad trame received CPT : %i %i (%i:%i)", reply[1], reply[2], number, reply[0]));
    }
    if (!ok) {
        ReportOnce(Format("Motor %i does not answer its position request", number));
        return kFail;
    }
    const int p = Le32(reply + 3);
    if (position) *position = p;
    Trace(Format("PAP2 Motor %i Position : %i", number, p));
    reported_ = false;
    return kOk;
}

HResult CCommunicationQ9::ReadK7420(int address, int type, int* position, int* status, int* switches) {
    // The temperature branch writes through position without testing it, so a call without one
    // ends here.
    if (type == kTypeTemperature && !position) return kOk;
    // Open takes 100 off an address on the second board, so it works on this copy; the temperature
    // branch still compares the address as given.
    int number = address;
    if (Failed(Open(&number))) return kFail;
    std::uint8_t reply[k7420::kMaxFrame] = {};
    const auto n = static_cast<std::uint8_t>(number);
    switch (type) {
    case kTypeTemperature: {
        int answered = 0, value = 0;
        // A value of 0 is taken as no reading yet, and up to three valid answers are tried before
        // it is accepted.
        for (int i = 0, silent = 0; i < kReadTries && answered < 3 && value == 0 && silent < kSilentTries;
             ++i) {
            std::uint8_t req[2] = {0, kTemperature};
            const bool got = Status(req, reply, 2);
            silent = got ? 0 : silent + 1;
            if (!got || reply[1] != kTemperatureReply) continue;
            ++answered;
            // Whole degrees plus eighths, returned in thousandths: bytes 25 and 4 give 25.5, hence
            // 25500.
            const double t1 = reply[2] + reply[3] * 0.125, t2 = reply[4] + reply[5] * 0.125;
            if (address == 1) value = *position = static_cast<int>(t1 * 1000);
            if (address == 2) value = *position = static_cast<int>(t2 * 1000);
            if (status) *status = 0;
            // Other addresses have no sensor value to wait for, so one answer is enough; the break
            // leaves the retry loop and position stays untouched.
            if (address != 1 && address != 2) break;
        }
        if (answered == 0) {
            ReportOnce("The board does not answer its temperature request");
            return kFail;
        }
        return kOk;
    }
    case kTypeRelay: {
        bool ok = false;
        for (int i = 0, silent = 0; i < kReadTries && !ok && silent < kSilentTries; ++i) {
            // relayByte_ is the value that InitMotor stored from its fineSpeed argument; it goes
            // out with each status request.
            std::uint8_t req[4] = {0, kRelayStatus, n, static_cast<std::uint8_t>(relayByte_)};
            const bool got = Status(req, reply, 4);
            silent = got ? 0 : silent + 1;
            ok = got && reply[1] == kRelayReply;
            if (!ok) Trace(Format("Bad trame received : %i %i (%i:%i)", reply[1], number, req[0], reply[0]));
        }
        if (!ok) {
            ReportOnce(Format("Relay %i does not answer its status request", number));
            return kFail;
        }
        // Two bytes, low one first: 34 and 12 in hexadecimal give 1234.
        if (position) *position = reply[3] | reply[4] << 8;
        if (status) *status = 0;
        if (switches) *switches = relayByte_;
        return kOk;
    }
    case kTypeLamp: {
        std::uint8_t req[2] = {0, kLampRead};
        if (!Status(req, reply, 2)) return kFail;
        if (position) *position = std::min<int>(reply[2], 100);
        if (status) *status = 0;
        return kOk;
    }
    case kTypeDc: {
        std::uint8_t req[3] = {0, kDcState, n};
        if (!Status(req, reply, 3) || reply[1] != kDcStateReply || reply[2] != n) return kFail;
        // State 2 is position 1, while 0 and 1 are position 0. A higher state writes nothing yet
        // still succeeds, so the caller's variables keep what they held.
        if (reply[3] <= 2) {
            if (position) *position = reply[3] == 2 ? 1 : 0;
            if (status) *status = 0;
        }
        return kOk;
    }
    case kTypeStepper:
        return ReadStepper(number, position, status, switches);
    case kTypeSpectro:
        return ReadSpectro(number, position, status, switches);
    default:
        return kOk;
    }
}

// ---- operations -------------------------------------------------------------------------------

HResult CCommunicationQ9::GetMotorPosition(int bus, int address, int type, int* position, int* status,
                                           int positionHint, int* switches, Word) {
    try {
        switch (bus) {
        case kBusK7420:
            return ReadK7420(address, type, position, status, switches);
        case kBusKernel: {
            IHostKernel* k = sdk::Kernel();
            // Address 3 stands for the kernel motor "Q93".
            const std::string name = "Q9" + std::to_string(address);
            double value = 0;
            std::uint32_t busy = 0;
            if (!k || k->GetMotorPosition(name.c_str(), &value, nullptr, nullptr, 0, nullptr, nullptr,
                                          nullptr, &busy, 0, nullptr) < 0)
                return kFail;
            // Converting a double outside the range of int is undefined, so it is clamped first
            // and then cut toward zero; NaN and infinity give 0.
            const int p =
                std::isfinite(value) ? static_cast<int>(std::trunc(std::clamp(value, -2e9, 2e9))) : 0;
            if (position) *position = p;
            if (status) *status = static_cast<int>(busy);
            Trace(Format("Get %s position : %i", name.c_str(), p));
            return kOk;
        }
        case kBusUsb: {
            // UsbReady takes and releases the board mutex itself, so it has to finish before the
            // lock on the next line. The lock then covers the whole exchange.
            if (!UsbReady()) return kFail;
            std::lock_guard<std::mutex> lock(UsbBoards::Get().mutex);
            if (!SelectProduct(kProduct)) return kFail;
            // The first read through this object hands the caller's positionHint to the board,
            // before any position is asked for. A failed write leaves usbOpened_ unset, so it is
            // tried again.
            if (!usbOpened_) {
                const std::int32_t hint = positionHint;
                if (!UsbOut(8, 0, &hint)) return kFail;
                usbOpened_ = 1;
            }
            std::int64_t v = 0;
            // After InitMotor the reads change: command 1 is polled for the progress, and position
            // is not written until the initialisation has ended.
            if (!initPending_) {
                if (!UsbIn(5, &v)) return kFail;
                if (status) *status = v != 0 ? 1 : 0;
                if (!UsbIn(7, &v)) return kFail;
                if (position) *position = static_cast<int>(v);
            } else {
                if (!UsbIn(1, &v)) return kFail;
                if (status) *status = static_cast<int>(v);
                // A 0 marks the end: command 8 then sends 0, and the next call reads the position
                // in the normal way.
                if (v == 0) {
                    initPending_ = 0;
                    const std::int32_t zero = 0;
                    if (!UsbOut(8, 0, &zero)) return kFail;
                }
            }
            return kOk;
        }
        case kBusNone:
            if (status) *status = 0;
            return kOk;
        default:
            return kOk;
        }
    } catch (...) {
        return Fault("GetMotorPosition");
    }
}

HResult CCommunicationQ9::StopMotor(int bus, int address, int type) {
    try {
        Trace(Format("Stop motor address : %i MotorType : %i", address, type));
        if (bus == kBusUsb) {
            if (!UsbReady()) return kFail;
            std::lock_guard<std::mutex> lock(UsbBoards::Get().mutex);
            if (!SelectProduct(kProduct) || !UsbOut(6, 0, nullptr)) return kFail;
            initPending_ = 0;
            return kOk;
        }
        // The remaining buses and types have no stop order, so the call succeeds without doing
        // anything.
        if (bus != kBusK7420 || (type != kTypeStepper && type != kTypeSpectro)) return kOk;
        int number = address;
        if (Failed(Open(&number))) return kFail;
        const bool spectro = type == kTypeSpectro;
        // A move of direction 1 and distance 0 stops the motor.
        std::uint8_t stop[12] = {0, spectro ? kSpectroMove : kStepMove, static_cast<std::uint8_t>(number), 1};
        if (!Command(stop, 12)) {
            Trace(Format("Stop of motor %i not acknowledged", address));
            return kFail;
        }
        int p = 0;
        // The pending flags are cleared after the board has acknowledged the stop; on a failure
        // above they still describe the running move.
        if (spectro) {
            movePending_ = 0;
            initPending_ = 0;
        }
        const HResult r = GetMotorPosition(bus, address, type, &p, nullptr, 0, nullptr);
        // Open lets numbers up to 255 through, so Valid must guard these arrays before the number
        // is used as an index.
        if (Valid(number) && r >= 0) (spectro ? spectroStop_ : stepperStop_)[number] = p;
        if (spectro) {
            if (Valid(number)) spectroTarget_[number] = kNoTarget;
            Trace(Format("STOP SPECTRO Pos : %i", p));
        }
        return r;
    } catch (...) {
        return Fault("StopMotor");
    }
}

HResult CCommunicationQ9::MoveMotor(int bus, int address, int type, int position, int speed,
                                    int acceleration) {
    // Counts how far the call got; an exception shows it in brackets at the end of the error text.
    int step = 0;
    try {
        Trace(Format("MoveMotor address : %i MotorType : %i Position : %i Speed : %i", address, type,
                     position, speed));
        step = 1;
        switch (bus) {
        case kBusK7420: {
            int number = address;
            if (Failed(Open(&number))) return kFail;
            const auto n = static_cast<std::uint8_t>(number);
            step = 2;
            switch (type) {
            case kTypeRelay: {
                std::uint8_t f[4] = {0, kRelaySet, n, static_cast<std::uint8_t>(position)};
                Trace(Format("Move Relay %i to Position %i", address, position));
                return Command(f, 4) ? kOk : kFail;
            }
            case kTypeLamp: {
                // Kept within 0 to 100, the same ceiling that the lamp read applies.
                std::uint8_t f[3] = {0, kLampSet, static_cast<std::uint8_t>(std::clamp(position, 0, 100))};
                return Command(f, 3) ? kOk : kFail;
            }
            case kTypePort: {
                std::uint8_t req[2] = {0, kPortRead}, reply[k7420::kMaxFrame] = {};
                if (!Status(req, reply, 2)) return kFail;
                // For a port the address is a bit mask, and the other bits must survive, so the
                // port is read first. Bits 3 with mask 4 and position 1 give 7; bits 3 with mask 1
                // and position 0 give 2. Any other position writes the bits back unchanged.
                std::uint8_t bits = reply[2];
                if (position == 1) bits = static_cast<std::uint8_t>(bits | number);
                if (position == 0) bits = static_cast<std::uint8_t>(bits & ~number);
                std::uint8_t f[3] = {0, kPortWrite, bits};
                return Command(f, 3) ? kOk : kFail;
            }
            case kTypeDc: {
                std::uint8_t f[4] = {0, kDcMove, n, static_cast<std::uint8_t>(position > 0 ? 1 : 0)};
                return Command(f, 4) ? kOk : kFail;
            }
            case kTypeStepper: {
                // The frame carries a distance, so the motor has to stand still before its
                // position is read; otherwise the distance would start from a place it has already
                // left.
                if (Failed(StopMotor(bus, address, type))) return kFail;
                step = 3;
                if (Valid(number)) stepperTarget_[number] = position;
                int current = 0;
                if (Failed(GetMotorPosition(bus, address, type, &current, nullptr, 0, nullptr))) return kFail;
                step = 4;
                if (current == position) return kOk;
                return MoveFrame(kStepMove, number, current, position, speed, acceleration) ? kOk : kFail;
            }
            case kTypeSpectro: {
                if (Valid(number)) spectroTarget_[number] = position;
                Trace(Format("Go Position : %i", position));
                int current = 0;
                // A direct move ends any wait for an initialisation. Unlike the stepper, the
                // spectro gets no stop order first.
                initPending_ = 0;
                if (Failed(GetMotorPosition(bus, address, type, &current, nullptr, 0, nullptr))) return kFail;
                step = 3;
                if (current == position) {
                    Trace(Format("SPECTRO already in position : %i - No need to move", position));
                    return kOk;
                }
                // The flags and the tick are set before the frame is sent, so the move counts as
                // pending from that moment.
                movePending2_ = 0;
                movePending_ = 1;
                if (Valid(number)) spectroMoving_[number] = 1;
                moveTick_ = os::GetTickCount();
                step = 4;
                if (!MoveFrame(kSpectroMove, number, current, position, speed, acceleration)) return kFail;
                Trace(Format("Move SPECTRO to : %i", position));
                return kOk;
            }
            default:
                return kOk;
            }
        }
        case kBusDigital: {
            if (type != 1) return kOk;
            auto& boards = UsbBoards::Get();
            std::lock_guard<std::mutex> lock(boards.mutex);
            // The digital output library is loaded with the USB board; before that no bit is written.
            if (!boards.LibraryLoaded() || !boards.BitOut()) {
                Trace(Format("Digital output %i not written: cbw32 is not loaded", address));
                return kFail;
            }
            digitalUsed_ = 1;
            boards.BitOut()(boardNumber_, 1, address, static_cast<unsigned short>(position));
            // Remembers the last value written, for addresses that fit the array; others are
            // written to the board without being remembered.
            if (Valid(address)) digital_[address] = position;
            return kOk;
        }
        case kBusKernel: {
            IHostKernel* k = sdk::Kernel();
            const std::string name = "Q9" + std::to_string(address);
            Trace(Format("Moving %s to %g", name.c_str(), static_cast<double>(position)));
            return k ? (k->MoveMotor(name.c_str(), position, nullptr, 0, 0) < 0 ? kFail : kOk) : kFail;
        }
        case kBusUsb: {
            if (!UsbReady()) return kFail;
            std::lock_guard<std::mutex> lock(UsbBoards::Get().mutex);
            if (!SelectProduct(kProduct)) return kFail;
            // UsbOut takes its data by address, hence the copies. The speed goes first because the
            // next command, 10, carries the target.
            const std::int32_t s = speed, p = position;
            if (!UsbOut(9, 1, &s)) return kFail;
            Trace(Format("Moving spectro to %i (Speed %i)", position, speed));
            return UsbOut(10, 0, &p) ? kOk : kFail;
        }
        default:
            return kOk;
        }
    } catch (...) {
        return Fault(
            Format("MoveMotor Address : %i MotorType : %i Position %i (%i)", address, type, position, step));
    }
}

HResult CCommunicationQ9::InitMotor(int bus, int address, int type, int fineSpeed, int approachSpeed) {
    try {
        Trace(Format("InitMotor Start Address : %i MotorType : %i", address, type));
        HResult r = kOk;
        if (bus == kBusUsb) {
            if (!UsbReady()) return kFail;
            std::lock_guard<std::mutex> lock(UsbBoards::Get().mutex);
            if (!SelectProduct(kProduct)) return kFail;
            Trace(Format("Initializing spectro (Speed %i - %i)", fineSpeed, approachSpeed));
            const std::int32_t a = approachSpeed, f = fineSpeed;
            // Both speeds must be in place before command 0 starts the initialisation. The call
            // returns at once, and initPending_ makes GetMotorPosition follow the progress.
            if (!UsbOut(9, 1, &a) || !UsbOut(9, 0, &f) || !UsbOut(0, 0, nullptr)) return kFail;
            initPending_ = 1;
        } else if (bus == kBusK7420) {
            if (type == kTypeRelay) {
                // For a relay nothing is sent; fineSpeed carries the byte that later status
                // requests contain.
                relayByte_ = fineSpeed;
            } else if (type == kTypeStepper) {
                int number = address;
                if (Failed(Open(&number))) return kFail;
                std::uint8_t f[12] = {0, kStepMove, static_cast<std::uint8_t>(number), 1};
                // Direction 1 with a distance of 1000000 starts a long run, and the call does not
                // wait for its end. Later position reads reset the counter once ReadStepper finds
                // both status bytes at 0.
                PutLe(f + 4, 1000000, 4);
                r = Command(f, 12) ? kOk : kFail;
            } else if (type == kTypeSpectro) {
                r = SpectroReference(address, fineSpeed, approachSpeed);
            }
        }
        Trace("Init Motor done");
        return r;
    } catch (...) {
        return Fault("InitMotor");
    }
}

HResult CCommunicationQ9::ResetSpectroCounter(int address) {
    int p = 0;
    for (int round = 0; round < kResetRounds; ++round) {
        // Copied anew for each round, as Open rewrites it: 103 becomes 3, and opening 3 again
        // would select the first board.
        int number = address;
        if (Failed(Open(&number))) return kFail;
        Trace("Reseting Counter");
        ReferenceStep(number, 3, 0, 0, 0);
        if (Failed(GetMotorPosition(kBusK7420, address, kTypeSpectro, &p, nullptr, 0, nullptr))) return kFail;
        Trace(Format("Checking new position : %i", p));
        // The position read back decides, not the acknowledgement of the reset; up to kResetRounds
        // rounds are made.
        if (p == 0) return kOk;
    }
    ReportOnce(Format("The spectro counter does not reset (position %i)", p));
    return kFail;
}

HResult CCommunicationQ9::SpectroReference(int address, int fineSpeed, int approachSpeed) {
    // One deadline covers the whole sequence. The call blocks until the counter reads 0, a step
    // fails or the time runs out.
    const os::Deadline deadline(kReferenceTimeoutMs);
    auto fail = [&](const std::string& text) {
        Trace(text);
        ErrorBox(text, "Q9 Error");
        return kFail;
    };
    int p = 0, busy = 0, sw = 0;
    if (Failed(GetMotorPosition(kBusK7420, address, kTypeSpectro, &p, &busy, 0, &sw))) return kFail;
    int number = address;
    // The read above has already brought up the link, so this call just selects the board and
    // turns the address into a number.
    if (Failed(Open(&number, false))) return kFail;
    // The approach must start off the approach switch, so a spectro already on it (1 or 3) is
    // first moved away.
    if (sw == 1 || sw == 3) {
        Trace(Format("Reaching black area Speed : %i", approachSpeed));
        int clear = 0;
        // Three stops in a row must be off the switch; one stop on it sets the count back to 0.
        // Each move goes 10000 beyond the position last read, so from 0 the targets are about
        // 10000, 20000 and 30000.
        for (int attempt = 0; clear < 3; ++attempt) {
            if (attempt >= kBlackTries || deadline.Expired())
                return fail("Black area of the spectro not found");
            if (Failed(MoveMotor(kBusK7420, address, kTypeSpectro, p + 10000, approachSpeed, 0)))
                return kFail;
            do {
                // Sleeping before the first read gives the motor time to start, so that an early
                // idle status does not end the wait.
                os::Sleep(kApproachPollMs);
                if (Failed(GetMotorPosition(kBusK7420, address, kTypeSpectro, &p, &busy, 0, &sw)))
                    return kFail;
                if (deadline.Expired()) return fail("Black area of the spectro not found");
            } while (busy);
            if (sw == 1 || sw == 3) {
                Trace(Format("Black switch not found : %i try %i/3", p, clear));
                clear = 0;
            } else {
                ++clear;
                Trace(Format("Found black switch : %i try %i/3", p, clear));
            }
        }
    }
    Trace(Format("Inside black area starting approx Speed : %i", approachSpeed));
    if (!ReferenceStep(number, 1, 1, approachSpeed, 0)) return fail("Spectro approach not acknowledged");
    for (;;) {
        os::Sleep(kApproachPollMs);
        if (Failed(GetMotorPosition(kBusK7420, address, kTypeSpectro, &p, &busy, 0, &sw))) return kFail;
        Trace(Format("\tapprox Approach position : %i Switchs : %i", p, sw));
        // The switch alone ends this wait; busy is not looked at, so a motor that stops short runs
        // into the deadline.
        if (sw == 1 || sw == 3) break;
        if (deadline.Expired()) return fail("Approach switch of the spectro not found");
    }
    Trace(Format("Found approx switch : %i", p));
    bool fine = false;
    // A fine approach that stops without reaching its switch is started again, up to kFineRetries
    // times.
    for (int attempt = 0; !fine; ++attempt) {
        if (attempt >= kFineRetries || deadline.Expired())
            return fail("Fine switch of the spectro not found");
        Trace(Format("Approx area reached, starting fine approach Speed : %i", fineSpeed));
        if (!ReferenceStep(number, 2, 1, fineSpeed, 0)) return fail("Spectro fine approach not acknowledged");
        for (;;) {
            if (Failed(GetMotorPosition(kBusK7420, address, kTypeSpectro, &p, &busy, 0, &sw))) return kFail;
            Trace(Format("\t fine approach Position : %i Status : %i Switchs : %i", p, busy, sw));
            // Tested before busy, so a motor that has stopped on the switch counts as found.
            if (sw == 2 || sw == 3) {
                fine = true;
                break;
            }
            if (!busy) break;
            if (deadline.Expired()) return fail("Fine switch of the spectro not found");
            os::Sleep(kFinePollMs); // the clock moves while the board runs
        }
    }
    for (int round = 0; round < kResetRounds; ++round) {
        Trace("Reseting Counter");
        ReferenceStep(number, 3, 1, fineSpeed, 0);
        if (Failed(GetMotorPosition(kBusK7420, address, kTypeSpectro, &p, nullptr, 0, nullptr))) return kFail;
        Trace(Format("Checking new position : %i", p));
        // Reference done: the counter is 0 at the fine switch, and later positions count from
        // there.
        if (p == 0) return kOk;
    }
    return fail("The spectro counter does not reset");
}

HResult CCommunicationQ9::InitCommand(const char* name, int bus, int address, int mode, int fineSpeed,
                                      int approachSpeed, int approachParam) {
    try {
        // Named commands exist for this bus in mode 0; other combinations and a null name succeed
        // without touching the hardware.
        if (bus != kBusK7420 || mode != 0 || !name) return kOk;
        int number = address;
        if (Failed(Open(&number))) return kFail;
        if (os::IEquals(name, "ReachApprox")) {
            // Starts one step of the reference and returns; unlike SpectroReference, it leaves it
            // to the caller to follow the switches.
            initPending_ = 1;
            Trace("InitCommand : ReachApprox");
            return ReferenceStep(number, 1, 1, approachSpeed, approachParam) ? kOk : kFail;
        }
        if (os::IEquals(name, "ReachFine")) {
            initPending_ = 1;
            Trace("InitCommand : ReachFine");
            return ReferenceStep(number, 2, 1, fineSpeed, 0) ? kOk : kFail;
        }
        if (os::IEquals(name, "ResetCounter")) {
            initPending_ = 0;
            Trace("InitCommand : ResetCounter");
            int p = 0;
            // A board that does not answer is found out here, before any reset is sent.
            if (Failed(GetMotorPosition(bus, address, kTypeSpectro, &p, nullptr, 0, nullptr))) return kFail;
            return ResetSpectroCounter(address);
        }
        return kOk;
    } catch (...) {
        return Fault("InitCommand");
    }
}

HResult CCommunicationQ9::MoveSpectroSimple(int, int address, int, int target, int speed, int acceleration,
                                            int current) {
    try {
        int number = address;
        if (Failed(Open(&number, false))) return kFail;
        if (Valid(number)) spectroTarget_[number] = target;
        // current comes from the caller and is not read from the board. If it says 100 while the
        // motor is at 150, a target of 300 sends a distance of 200 and ends at 350.
        if (target == current) {
            Trace(Format("SPECTRO simple already in position : %i - No need to move", target));
            return kOk;
        }
        // Open was told not to start the link, so it has to be up already.
        if (link_.LinkState() != 1) return kFail;
        moveTick_ = os::GetTickCount();
        if (!MoveFrame(kSpectroMove, number, current, target, speed, acceleration)) return kFail;
        movePending_ = 1;
        movePending2_ = 0;
        Trace(Format("Move simple SPECTRO to : %i", target));
        return kOk;
    } catch (...) {
        return Fault("MoveMotor");
    }
}

// ---- USB board --------------------------------------------------------------------------------

bool CCommunicationQ9::UsbReady() {
    auto& boards = UsbBoards::Get();
    // The lock ends with this function; callers lock again for their exchange.
    std::lock_guard<std::mutex> lock(boards.mutex);
    return boards.Open();
}

bool CCommunicationQ9::SelectProduct(int product) {
    auto& boards = UsbBoards::Get();
    // The caller must hold the board mutex. Selecting comes first, since UsbOut writes to the
    // current board.
    if (!boards.Select(product)) return false;
    const int i = product == kProduct2 ? 1 : 0;
    // Each product gets its speeds and its index once per communication object. The mark is set
    // after all three writes succeed, so a partial set-up is repeated on the next call.
    if (!productDone_[i]) {
        const std::int32_t speed = usbSpeed_[i], data = i;
        if (!UsbOut(9, 1, &speed) || !UsbOut(9, 0, &speed) || !UsbOut(13, 1, &data)) return false;
        productDone_[i] = 1;
    }
    return true;
}

bool CCommunicationQ9::UsbOut(std::uint16_t command, std::uint16_t value, const std::int32_t* data) {
    // Goes to the board that Select made current, so the caller must have selected it and must
    // hold the mutex.
    io::usb::Device* d = UsbBoards::Get().Current();
    if (!d) return false;
    // The first field gives the direction: 0 writes to the board, while UsbIn sends 1 to read.
    io::usb::VendorRequestBlock b{0, 2, 0, 0, static_cast<std::uint8_t>(kUsbRequest), 0, value, command};
    std::uint8_t bytes[4] = {};
    if (data) PutLe(bytes, static_cast<std::uint32_t>(*data), 4);
    std::uint32_t got = 0;
    // Without data the request goes out with an empty buffer of length 0, as for the stop command.
    return d->Ioctl(io::usb::kIoctlVendorOrClassRequest, &b, sizeof b, data ? bytes : nullptr, data ? 4 : 0,
                    &got);
}

bool CCommunicationQ9::UsbIn(std::uint16_t command, std::int64_t* value) {
    io::usb::Device* d = UsbBoards::Get().Current();
    if (!d) return false;
    io::usb::VendorRequestBlock b{1, 2, 0, 0, static_cast<std::uint8_t>(kUsbRequest), 0, 0, command};
    std::uint8_t bytes[4] = {};
    std::uint32_t got = 0;
    if (!d->Ioctl(io::usb::kIoctlVendorOrClassRequest, &b, sizeof b, bytes, 4, &got)) return false;
    // The number of bytes received sets the type: one or two are unsigned, four are signed. Two
    // bytes FF give 65535, four give -1.
    switch (got) {
    case 1:
        *value = bytes[0];
        return true;
    case 2:
        *value = bytes[0] | bytes[1] << 8;
        return true;
    case 4:
        *value = Le32(bytes);
        return true;
    default:
        // A length of 0 or 3 cannot be read as a number; *value stays unchanged and the caller
        // gets false.
        Trace(Format("USB command %i answered %u bytes", command, got));
        return false;
    }
}

} // namespace qor::q9
