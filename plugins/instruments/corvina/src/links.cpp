// The link objects: the serial port, the GPIB device and the emulated motor electronics.
#include <cmath>
#include <cstring>
#include <limits>

#include "corvina.h"
#include "qor/io/comm_settings.h"
#include "qor/io/error.h"
#include "qor/io/gpib.h"
#include "qor/io/timing.h"
#include "qor/link_result.h"
#include "qor/os/text.h"

namespace qor::corvina {

namespace {
// The two time-out values are the step codes of the driver's ibtmo call, not durations: code 13
// selects ten seconds and code 6 three milliseconds. A new time-out has to be one of the driver's
// codes.
constexpr int kGpibTimeout10s = 13;
constexpr int kGpibTimeout3ms = 6;
// The pause, in milliseconds, that a completed transfer asks for before the next one. DoSend and
// DoReceive put its end into nextIo_ and WaitSpacing sleeps until then.
constexpr std::uint64_t kGpibSpacingMs = 100;
} // namespace

// The count and buffer arrive as plain words and are checked here, so DoSend gets typed arguments.
// A count of 0 may come with a null buffer. An exception from DoSend becomes kFail and does not
// cross the object interface.
HResult CorvinaLink::Send(Word buffer, Word count, Word flags) {
    try {
        if (count < 0 || (count > 0 && !buffer)) return kFail;
        return DoSend(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count),
                      static_cast<std::uint32_t>(flags));
    } catch (...) {
        return kFail;
    }
}

// Unlike Send, this needs a buffer even for a count of 0, because the serial link takes 0 as line
// mode and writes into the buffer. A null `received` is let through.
HResult CorvinaLink::Receive(Word buffer, Word count, Word received, Word flags) {
    try {
        if (count < 0 || !buffer) return kFail;
        return DoReceive(reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count),
                         reinterpret_cast<std::int32_t*>(received), static_cast<std::uint32_t>(flags));
    } catch (...) {
        return kFail;
    }
}

// ---- serial -------------------------------------------------------------------------------

CorvinaSerialLink::CorvinaSerialLink() {
    // The kernel gets the addresses of the members, so their values can change after construction.
    // Open therefore reads them only when it opens the port, and an open port keeps its old
    // settings until it is closed.
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "Port", &port_, PARAM_STRING | PARAM_CONFIG_INI, 1);
    k->RegisterParam(this, "Param", &param_, PARAM_STRING | PARAM_CONFIG_INI, 1);
    k->RegisterParam(this, "TimeOut", &timeOut_, PARAM_UINT32 | PARAM_CONFIG_INI, 1);
}

CorvinaSerialLink::~CorvinaSerialLink() = default;

// With kQuiet in the flags the send and receive errors stay silent, but a port that cannot be
// opened (33) is reported all the same.
void CorvinaSerialLink::Report(std::int32_t id, std::uint32_t flags) {
    if (id != 33 && (flags & kQuiet)) return;
    sdk::Kernel()->ReportError(this, id, nullptr, port_.c_str(), param_.c_str(), 1);
}

// Send and receive both start here, so the port opens with the first transfer. An open port
// returns at once unless kReopen asks for it to be closed and set up again.
HResult CorvinaSerialLink::Open(std::uint32_t flags) {
    if (flags & kReopen) serial_.Close();
    if (serial_.IsOpen()) return kOk;
    // "COMn" in any case.
    int number = 0;
    // "com12" gives 12. A name without the prefix, without a number, or with one outside 1 to 999
    // leaves 0.
    if (os::IStartsWith(port_, "com")) {
        const auto n = os::ParseInt(std::string_view(port_).substr(3));
        if (n && *n > 0 && *n < 1000) number = static_cast<int>(*n);
    }
    const std::string path = io::SerialDevicePath(number);
    try {
        // An empty path and unreadable settings are thrown as IoError so that each failure of the
        // set-up goes through the one handler below, which closes the port.
        if (path.empty()) throw io::IoError("no such port", 2);
        serial_.Open(path);
        io::SerialConfig config;
        if (!io::ParseCommSettings(param_, config)) throw io::IoError("bad settings", 87);
        serial_.Configure(config);
        serial_.SetTimeouts(io::CommTimeouts{0, 0, timeOut_, 0, timeOut_});
        serial_.Purge();
    } catch (const io::IoError& e) {
        // A port that could not be set up is not left open half-configured.
        serial_.Close();
        // Held by another program: the caller says the link is busy.
        if (e.hresult() == kLinkBusy) return kLinkBusy;
        Report(33, flags);
        return kFail;
    }
    return kOk;
}

// A write that throws counts as nothing written, so it takes the same path as a short write: error
// 34 and kFail. The port is closed for kCloseAfter only after a complete send.
HResult CorvinaSerialLink::DoSend(const std::uint8_t* data, std::size_t count, std::uint32_t flags) {
    const HResult open = Open(flags);
    if (Failed(open)) return open;
    std::size_t written = 0;
    try {
        if (flags & kDropReceived) serial_.Purge();
        written = serial_.Write(data, count);
    } catch (const io::IoError&) {
        written = 0;
        if (count == 0) count = 1; // a failed device is a failure even for nothing to send
    }
    if (written != count) {
        Report(34, flags);
        return kFail;
    }
    if (flags & kCloseAfter) serial_.Close();
    return kOk;
}

// A count above 0 asks for exactly that many bytes, and fewer is a failure. A count of 0 reads one
// line, whose length is not known beforehand.
HResult CorvinaSerialLink::DoReceive(std::uint8_t* data, std::size_t count, std::int32_t* received,
                                     std::uint32_t flags) {
    const HResult open = Open(flags);
    if (Failed(open)) return open;
    if (count == 0) {
        // Line mode: one byte at a time up to a NUL, CR or LF, or silence.
        // A negative capacity is no buffer size: refused, nothing read or written.
        if (received && *received < 0) return kFail;
        // In line mode `*received` has two roles: on entry it is the size of the buffer, on return
        // the length of the line. Null or 0 stands for kLineCapacity, so such a caller must
        // provide at least that much room.
        const std::int32_t capacity = received && *received > 0 ? *received : kLineCapacity;
        std::size_t at = 0;
        data[0] = 0;
        // For "OK\r" the buffer ends as 'O', 'K', '\r', 0 and the length is 2: the end character
        // stays in the buffer but is not counted. The byte after the current one is cleared first,
        // so the text is ended wherever the loop stops.
        while (at + 1 < static_cast<std::size_t>(capacity)) {
            data[at] = 0;
            data[at + 1] = 0;
            std::size_t n = 0;
            try {
                n = serial_.Read(data + at, 1);
            } catch (const io::IoError&) {
                n = 0;
            }
            if (n == 0) break;
            const std::uint8_t b = data[at];
            if (b == 0 || b == '\r' || b == '\n') break;
            ++at;
        }
        // The buffer is full without a line end. With a capacity of 4, three characters are kept
        // and the fourth byte is the closing 0.
        if (at + 1 >= static_cast<std::size_t>(capacity)) data[at] = 0;
        if (received) *received = static_cast<std::int32_t>(at);
        if (flags & kCloseAfter) serial_.Close();
        return kOk;
    }
    std::size_t n = 0;
    try {
        n = serial_.Read(data, count);
    } catch (const io::IoError&) {
        n = 0;
    }
    // The count is stored before the test, so a caller that gets kFail still learns how many bytes
    // came.
    if (received) *received = static_cast<std::int32_t>(n);
    if (n != count) {
        Report(35, flags);
        return kFail;
    }
    if (flags & kCloseAfter) serial_.Close();
    return kOk;
}

// ---- GPIB ---------------------------------------------------------------------------------

CorvinaGpibLink::~CorvinaGpibLink() {
    io::GpibLibrary& g = io::GpibLibrary::Instance();
    if (ud_ >= 0) g.ibonl(ud_, 0);
    if (boardUd_ >= 0) g.ibonl(boardUd_, 0);
}

HResult CorvinaGpibLink::Open() {
    if (ud_ >= 0) return kOk;
    if (device_.empty()) {
        // The link made for the pre-monochromator ("...CorvinaIEEE.Premono") talks to Dev2.
        const char* name = nullptr;
        sdk::Kernel()->GetObjectInfo(this, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
        device_ = name && os::IFind(name, "Premono") != std::string_view::npos ? "Dev2" : "Dev1";
    }
    io::GpibLibrary& g = io::GpibLibrary::Instance();
    // The board is looked up first, and the device only when the board was found. A board
    // descriptor survives a failed device look-up, so the next attempt asks for the device alone.
    if (boardUd_ < 0) boardUd_ = g.ibfind(board_.c_str());
    if (boardUd_ >= 0) ud_ = g.ibfind(device_.c_str());
    if (ud_ < 0) {
        sdk::Kernel()->ReportError(this, 30, nullptr, board_.c_str(), device_.c_str(), 1);
        return kFail;
    }
    return kOk;
}

// Sleeps only for what is left of the pause: if the last transfer ended 30 ms ago, about 70 ms.
void CorvinaGpibLink::WaitSpacing() {
    const std::uint64_t now = io::NowMs();
    if (now < nextIo_) io::SleepMs(static_cast<std::uint32_t>(nextIo_ - now));
}

HResult CorvinaGpibLink::DoSend(const std::uint8_t* data, std::size_t count, std::uint32_t flags) {
    const HResult open = Open();
    if (Failed(open)) return open;
    WaitSpacing();
    io::GpibLibrary& g = io::GpibLibrary::Instance();
    if (flags & kReopen) {
        // Starting afresh: a reply that came after its exchange had failed is read and dropped,
        // so that it never answers this transfer.
        g.ibtmo(ud_, kGpibTimeout3ms);
        std::uint8_t scratch[64];
        // Reading stops at the first error, which is also how the short time-out ends it. The
        // limit of 16 reads of 64 bytes keeps a device that never falls silent from holding the
        // send for ever.
        for (int i = 0; i < 16 && !(g.ibrd(ud_, scratch, sizeof scratch) & io::kGpibErr); ++i) {
        }
    }
    // The long time-out is set anew for each send because the draining above leaves the short one
    // in force. DoReceive sets none itself and relies on this one.
    bool ok = !(g.ibtmo(ud_, kGpibTimeout10s) & io::kGpibErr);
    if (ok)
        ok = !(g.ibwrt(ud_, data, static_cast<long>(count)) & io::kGpibErr) &&
             g.ibcntl() == static_cast<long>(count);
    if (!ok) {
        if (!(flags & kQuiet))
            sdk::Kernel()->ReportError(this, 31, nullptr, board_.c_str(), device_.c_str(), 0);
        return kFail;
    }
    nextIo_ = io::NowMs() + kGpibSpacingMs;
    return kOk;
}

HResult CorvinaGpibLink::DoReceive(std::uint8_t* data, std::size_t count, std::int32_t* received,
                                   std::uint32_t flags) {
    const HResult open = Open();
    if (Failed(open)) return open;
    WaitSpacing();
    io::GpibLibrary& g = io::GpibLibrary::Instance();
    // Here a count is always an exact demand, with no line mode: a driver error or a short reply
    // is a failure, though `received` is filled in first.
    const int status = g.ibrd(ud_, data, static_cast<long>(count));
    // The driver's count is trusted only within what was asked for.
    long got = (status & io::kGpibErr) ? 0 : g.ibcntl();
    if (got < 0) got = 0;
    if (got > static_cast<long>(count)) got = static_cast<long>(count);
    if (received) *received = static_cast<std::int32_t>(got);
    if ((status & io::kGpibErr) || got != static_cast<long>(count)) {
        if (!(flags & kQuiet))
            sdk::Kernel()->ReportError(this, 32, nullptr, board_.c_str(), device_.c_str(), 0);
        return kFail;
    }
    nextIo_ = io::NowMs() + kGpibSpacingMs;
    return kOk;
}

// ---- emulation ----------------------------------------------------------------------------

HResult CorvinaEmulLink::DoSend(const std::uint8_t* data, std::size_t count, std::uint32_t) {
    // Counts the frames in a row whose third byte is 0. Any other frame, or one shorter than three
    // bytes, starts the count again.
    if (count >= 3 && data[2] == 0)
        ++negativeRun_;
    else
        negativeRun_ = 0;
    return kOk;
}

HResult CorvinaEmulLink::DoReceive(std::uint8_t* data, std::size_t count, std::int32_t*, std::uint32_t) {
    // The reply is all zeros until more than ten such frames have come in a row; from the eleventh
    // on its third byte is 1. A caller that repeats the same kind of frame thus sees the answer
    // change.
    std::memset(data, 0, count);
    if (negativeRun_ > 10 && count >= 3) data[2] = 1;
    return kOk;
}

} // namespace qor::corvina
