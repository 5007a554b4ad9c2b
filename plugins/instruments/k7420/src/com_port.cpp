// The serial port of a K7420 board and its frame reader.
#include <cstdlib>

#include "qor/io/error.h"
#include "qor/k7420/k7420.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/text.h"

namespace qor::k7420 {

// Between the slices of a read: the calling thread's messages, the windows' too when it is the
// user interface's thread (serve_messages.cpp; the frame reader's fuzz target serves the
// thread's messages only).
void ServeCallerMessages();

namespace {
CodeTable MakeStandard() {
    CodeTable t;
    t.fill(-1);
    const std::pair<int, int> known[] = {
        {0x00, 0},  {0x01, 2}, {0x02, 0}, {0x03, 9}, {0x04, 1}, {0x05, 2}, {0x06, 1}, {0x07, 2},
        {0x08, 0},  {0x09, 1}, {0x0A, 0}, {0x0B, 1}, {0x0C, 0}, {0x0D, 4}, {0x0E, 2}, {0x0F, 3},
        {0x10, 1},  {0x11, 7}, {0x12, 1}, {0x13, 5}, {0x15, 8}, {0x17, 5}, {0x84, 2}, {0x85, 1},
        {0x86, 2},  {0x87, 1}, {0x88, 1}, {0x89, 1}, {0x8A, 1}, {0x8B, 1}, {0x8C, 2}, {0x8D, 1},
        {0x90, 10}, {0x91, 1}, {0x92, 1}, {0x93, 1}, {0x96, 0}, {0x97, 1}};
    for (auto [code, n] : known)
        t[code] = static_cast<std::int8_t>(n);
    return t;
}

// "COM<n>" (any case) to n; 0 for anything else.
int PortNumber(const std::string& name) {
    if (name.size() < 4 || !os::IEquals(name.substr(0, 3), "COM")) return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 1000) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}
} // namespace

const CodeTable& StandardCodes() {
    static const CodeTable table = MakeStandard();
    return table;
}

CComPort::CComPort(std::string name, const CodeTable& codes) : name_(std::move(name)), codes_(codes) {}

CComPort::~CComPort() {
    port_.Close();
}

int CComPort::Initialize() {
    open_ = 1;
    try {
        const int n = PortNumber(name_);
        port_.Open(n > 0 ? io::SerialDevicePath(n) : std::string());
        io::SerialConfig config;
        config.baud = 115200;
        config.dataBits = 8;
        config.parity = 0;
        config.stopBits = 0;
        config.handshake = 0;
        port_.Configure(config);
        io::CommTimeouts t;
        // One slice of a read (ReadServing keeps the frame's whole time-out).
        t.readInterval = kReadSliceMs;
        t.readTotalMultiplier = 0;
        t.readTotalConstant = kReadSliceMs;
        t.writeTotalMultiplier = 10;
        t.writeTotalConstant = 50;
        port_.SetTimeouts(t);
        port_.Purge();
    } catch (const io::IoError&) {
        open_ = 0;
    }
    return open_;
}

int ReadFrame(const CodeTable& codes, const std::function<size_t(std::uint8_t* p, size_t n)>& read,
              std::uint8_t* buffer) {
    if (read(buffer, 2) < 2) return 0;
    const int n = codes[buffer[1]];
    if (n < 0 || n > kMaxFrame - 2) return 0;
    if (n == 0) return 1;
    return read(buffer + 2, static_cast<size_t>(n)) == static_cast<size_t>(n) ? 1 : 0;
}

int CComPort::ReadTrame(std::uint8_t* buffer) {
    try {
        const int got = ReadFrame(
            codes_, [this](std::uint8_t* p, size_t n) { return ReadServing(p, n); }, buffer);
        port_.Purge();
        return got;
    } catch (const io::IoError&) {
        return 0;
    }
}

// A read bounded as the port's time-outs say (1000 ms plus 10 ms a byte), waited for in slices:
// between them the calling thread serves its messages, so a board that stopped answering does
// not freeze the windows for the seconds its retries take.
size_t CComPort::ReadServing(std::uint8_t* p, size_t n) {
    os::Clock& clock = os::CurrentClock();
    const std::uint64_t total = kReadTotalConstantMs + kReadTotalMultiplierMs * n;
    const std::uint64_t deadline = clock.Milliseconds() + total;
    // Also bounded in slices: a clock that stands still (a test's) or a port that answers at once
    // with nothing cannot keep the read going past the slices its time-out holds.
    const std::uint64_t slices = total / kReadSliceMs + 1;
    size_t got = 0;
    for (std::uint64_t slice = 0;; ++slice) {
        got += port_.Read(p + got, n - got);
        if (got >= n || clock.Milliseconds() >= deadline || slice + 1 >= slices) return got;
        serving_ = true;
        struct Reset {
            bool& on;
            ~Reset() { on = false; }
        } reset{serving_};
        ServeCallerMessages();
    }
}

int CComPort::WriteTrame(const std::uint8_t* bytes, int count) {
    if (count <= 0) return 0;
    try {
        return port_.Write(bytes, static_cast<size_t>(count)) == static_cast<size_t>(count) ? 1 : 0;
    } catch (const io::IoError&) {
        return 0;
    }
}

int CComPort::Terminate() {
    const bool was = port_.IsOpen();
    port_.Close();
    open_ = 0;
    return was ? 1 : 0;
}

} // namespace qor::k7420
