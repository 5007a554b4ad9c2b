/*
 * Carries text commands, replies, binary blocks and raw bytes between the driver and one
 * controller on the GPIB bus. Open finds the board and device descriptors that the other calls
 * use, and the destructor takes them off line. Send flushes old input before it writes, so that
 * the reply then read with Ack, Decimal or BinaryRead belongs to the new command. The time-out
 * code that a flush puts back is shared by every link in the process.
 */
#include "link.h"

#include <cstdio>

#include "config.h"
#include "qor/com/msgbox.h"
#include "qor/io/gpib.h"
#include "qor/os/clock.h"

namespace detra32 {

namespace {

// Flush puts this code back. SetTimeout records only 3 s, 10 s and 300 s here, so a 300 ms setting
// lasts until the next flush.
int g_currentTimeout = kT1s;

qor::io::GpibLibrary& Lib() {
    return qor::io::GpibLibrary::Instance();
}

bool Failed(int sta) {
    return (sta & qor::io::kGpibErr) != 0;
}

// A flush ends at the first read error; a device that never stops talking is cut off here.
constexpr int kMaxFlushBlocks = 4096;

} // namespace

int CurrentTimeoutCode() {
    return g_currentTimeout;
}

GpibLink::~GpibLink() {
    if (device_ >= 0) Lib().ibonl(device_, 0);
    if (board_ >= 0) Lib().ibonl(board_, 0);
}

void GpibLink::SetTimeout(int code) {
    if (code == kT10s || code == kT3s || code == kT300s) g_currentTimeout = code;
    Lib().ibtmo(device_, code);
}

// Reads 32-byte blocks under a 3 ms time-out until a read fails, which is how an empty bus shows
// itself.
void GpibLink::Flush() {
    Lib().ibtmo(device_, kT3ms);
    char buf[32];
    for (int i = 0; i < kMaxFlushBlocks; ++i)
        if (Failed(Lib().ibrd(device_, buf, sizeof buf))) break;
    Lib().ibtmo(device_, g_currentTimeout);
}

std::string GpibLink::CommandText(int number, const std::vector<int64_t>& params) {
    std::string t = "Z" + std::to_string(number) + ",";
    for (int64_t p : params)
        t += std::to_string(p) + ",";
    // The last comma becomes the carriage return: 325 with 0, 0, 2 gives Z325,0,0,2 and a number
    // alone keeps no comma.
    t.back() = '\r';
    return t;
}

int32_t GpibLink::Send(const std::string& text) {
    Flush();
    return Failed(Lib().ibwrt(device_, text.data(), static_cast<long>(text.size()))) ? kEAbort : kOk;
}

int32_t GpibLink::Ack(size_t count, std::string* text) {
    std::vector<char> buf(count + 1, 0);
    if (Failed(Lib().ibrd(device_, buf.data(), static_cast<long>(count)))) return kEAbort;
    const long got = std::clamp<long>(Lib().ibcnt(), 0, static_cast<long>(count));
    if (text) text->assign(buf.data(), static_cast<size_t>(got));
    if (got >= 1 && buf[0] == 'e') {
        // Reads off the rest of the refusal so that it is not taken for a later reply. The result
        // of this read is ignored because the command has failed anyway.
        const size_t more = count == 1 ? 20 : count;
        std::vector<char> err(more, 0);
        Lib().ibrd(device_, err.data(), static_cast<long>(more));
        return kEInvalidArg;
    }
    return kOk;
}

// A good reply with fewer numbers than asked for still returns kOk, so callers must check the size
// of values. The reply o12,-3 gives 12 and -3.
int32_t GpibLink::Decimal(size_t count, std::vector<int32_t>& values) {
    values.clear();
    char buf[129] = {};
    if (Failed(Lib().ibrd(device_, buf, 128))) return kEAbort;
    const long got = std::clamp<long>(Lib().ibcnt(), 0, 128);
    if (got < 1 || buf[0] != 'o') return kEFail;
    long pos = 1;
    while (values.size() < count && pos < got) {
        bool neg = false;
        if (buf[pos] == '-') {
            neg = true;
            ++pos;
        }
        int64_t v = 0;
        bool any = false;
        while (pos < got && buf[pos] >= '0' && buf[pos] <= '9') {
            // Digits stop adding up once v reaches 0x7FFFFFFF, so a long run of digits cannot
            // overflow the 64-bit value.
            if (v < 0x7FFFFFFF) v = v * 10 + (buf[pos] - '0');
            any = true;
            ++pos;
        }
        if (any) values.push_back(static_cast<int32_t>(std::min<int64_t>(neg ? -v : v, 0x7FFFFFFF)));
        while (pos < got && !(buf[pos] >= '0' && buf[pos] <= '9') && buf[pos] != '-')
            ++pos;
    }
    return kOk;
}

int32_t GpibLink::BinaryRead(uint8_t* buffer, long n, long& received) {
    received = 0;
    // A data byte may equal the end-of-string character and would end the read early, so the check
    // is off for this read and comes back on whatever the result.
    Lib().ibconfig(device_, qor::io::kGpibIbcEosRd, 0);
    const int sta = Lib().ibrd(device_, buffer, n);
    received = std::clamp<long>(Lib().ibcnt(), 0, n);
    qor::os::Sleep(10);
    int32_t r = kOk;
    if (Failed(sta)) {
        r = kEAbort;
    } else if (received != n) {
        r = kEAbort;
        if (warnings == 1) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "Binary Read size mismatched!\n [%ld] Requested\n [%ld] Acquired\n", n, received);
            qor::com::ComponentMessageBox(text, "Warning", qor::com::MB_ICONINFORMATION);
        }
    }
    Lib().ibconfig(device_, qor::io::kGpibIbcEosRd, 1);
    return r;
}

int32_t GpibLink::RawWrite(const uint8_t* data, long n) {
    Flush();
    const int sta = Lib().ibwrt(device_, data, n);
    qor::os::Sleep(600);
    // Drops whatever the controller answered, so no Ack follows a raw write.
    Flush();
    return Failed(sta) ? kEAbort : kOk;
}

void GpibLink::Discard(long n) {
    std::vector<char> buf(static_cast<size_t>(std::max<long>(n, 1)));
    Lib().ibrd(device_, buf.data(), n);
}

int32_t GpibLink::Open(const std::string& directory) {
    if (ReadLinkType(directory) != 2) return kEAbort;
    board_ = Lib().ibfind("gpib0");
    Lib().ibwait(board_, 0);
    if (board_ < 0) return kEAbort;
    device_ = Lib().ibfind("dev5");
    Lib().ibwait(device_, 0);
    if (device_ < 0) return kEAbort;
    Lib().ibtmo(device_, kT1s);
    if (Failed(Lib().ibdma(board_, 0))) Lib().ibdma(board_, 0);
    // Handshake: drop whatever waits, wake the controller, ask its state.
    SetTimeout(kT1s);
    Discard(100);
    SetTimeout(kT300ms);
    Flush();
    const uint8_t escape = 0xDE;
    Lib().ibwrt(device_, &escape, 1);
    Discard(1);
    Flush();
    Lib().ibwrt(device_, " ", 1);
    char state = 0;
    // A failed or empty read leaves 0, which neither state below accepts, so Open fails.
    if (Failed(Lib().ibrd(device_, &state, 1)) || Lib().ibcnt() < 1) state = 0;
    bool ok = false;
    if (state == 'B') {
        SetTimeout(kT1s);
        Flush();
        Lib().ibwrt(device_, "O2000", 6); // with its terminating zero byte
        Discard(1);
        ok = true;
    } else if (state == 'F') {
        ok = true;
    }
    SetTimeout(kT1s);
    if (!ok) return kEAbort;
    ready_ = true;
    return kOk;
}

} // namespace detra32
