// A GPIB driver library stand-in: the ib* calls of a driver over in-process instruments.
#include "sim_gpib.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qor/os/clock.h"

extern "C" {
// The result variables of the library. The ib* calls set them through Done with g_mutex held. They
// are common to all threads, so the next call from any thread overwrites them.
__attribute__((visibility("default"))) volatile int ibsta = 0;
__attribute__((visibility("default"))) volatile int iberr = 0;
__attribute__((visibility("default"))) volatile long ibcntl = 0;
__attribute__((visibility("default"))) volatile int ibcnt = 0;
}

namespace {

// Status bits, combined in ibsta: a read that timed out leaves ERR, TIMO and CMPL, 0xC100. The
// second row holds values for iberr.
constexpr int ERR = 0x8000, TIMO = 0x4000, END = 0x2000, CMPL = 0x0100;
constexpr int EDVR = 0, ENOL = 2, EARG = 4, EABO = 6;

// What answers at one primary address. An entry can exist without `fn`, made by a queued reply or
// a status byte; ibwrt and ibrd then still report ENOL, while ibrsp is content with the entry.
struct Instrument {
    qor_simgpib_write_fn fn = nullptr;
    void* ctx = nullptr;
    // Queued reply messages with the clock time before which each must not arrive.
    std::deque<std::pair<uint64_t, std::string>> replies;
    int statusByte = 0;
};

struct Descriptor {
    int pad = 0; // -1: a board descriptor
    // The low byte is the terminating character; bit 0x0400 makes reads stop at it.
    int eos = 0;
    int tmo = 11;
    // Once false, Find hides the descriptor for good; its number is not given out again.
    bool online = true;
};

// Guards the state below and the result variables. It is released around the instrument's function
// in ibwrt and around the sleep in ibrd.
std::recursive_mutex g_mutex;
std::map<int, Instrument> g_instruments;
std::map<int, Descriptor> g_descriptors;
// Not set back by qor_simgpib_reset, so a descriptor number from before a reset finds nothing
// instead of reaching a new device.
int g_nextUd = 1;
int g_lastTimeout = -1;
std::vector<int> g_timeouts; // every code set with ibtmo since the reset
int g_offlineCalls = 0;
long g_countExcess = 0; // added to the count that ibrd reports (a faulty driver)

// Milliseconds of a time-out code (0: no limit, taken as 1000 s).
uint64_t TimeoutMs(int code) {
    // Whole milliseconds by code: 11 gives 1000 and 13 gives 10000, while codes 1 to 5 all give 1.
    // The range check below matters because ibdev stores its code unchecked.
    static const uint64_t ms[] = {1000000, 1,   1,    1,    1,     1,     3,      10,     30,
                                  100,     300, 1000, 3000, 10000, 30000, 100000, 300000, 1000000};
    return code >= 0 && code <= 17 ? ms[code] : 1000;
}

// Reads wait out their time-out on the process clock only when a test asked for it (and has
// injected a clock); otherwise a read with nothing due answers a time-out at once.
bool g_clockWaits = false;
bool ClockWaits() {
    return g_clockWaits && dynamic_cast<qor::os::SystemClock*>(&qor::os::CurrentClock()) == nullptr;
}

// Sets the result variables and returns ibsta. A negative `err` or `count` leaves the earlier
// value in place, so iberr is meaningful only when ERR is set, the more so as EDVR is 0.
int Done(int sta, int err = -1, long count = -1) {
    if (count >= 0) {
        ibcntl = count;
        ibcnt = static_cast<int>(count);
    }
    if (err >= 0) iberr = err;
    ibsta = sta | CMPL;
    return ibsta;
}

// Null for an unknown or offline descriptor. The pointer holds only while the lock is kept, since
// a reset erases the entries.
Descriptor* Find(int ud) {
    auto it = g_descriptors.find(ud);
    return it == g_descriptors.end() || !it->second.online ? nullptr : &it->second;
}

} // namespace

extern "C" {

// Accepts board 0 and addresses 0 to 30. No instrument need be attached yet; a missing one shows
// as ENOL at the first read or write.
__attribute__((visibility("default"))) int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    (void)sad;
    (void)eot;
    if (board != 0 || pad < 0 || pad > 30) {
        Done(ERR, EARG);
        return -1;
    }
    int ud = g_nextUd++;
    g_descriptors[ud] = Descriptor{pad, eos, tmo, true};
    Done(0, 0);
    return ud;
}

// "GPIB0" is the board, "Dev<n>" (any case, n 1..30) the device at primary address n, as a
// driver's default configuration names them.
__attribute__((visibility("default"))) int ibfind(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    const std::string n = upper(name ? name : "");
    auto number = [&](std::size_t from, int& out) {
        // Takes one or two digits that reach to the end of the name: "DEV5" and "DEV05" both give
        // 5, while "DEV", "DEV123" and "DEV1X" are refused.
        if (from >= n.size() || n.size() - from > 2) return false;
        out = 0;
        for (std::size_t i = from; i < n.size(); ++i) {
            if (n[i] < '0' || n[i] > '9') return false;
            out = out * 10 + (n[i] - '0');
        }
        return true;
    };
    int v = 0;
    int pad = 0;
    if (n.rfind("GPIB", 0) == 0 && number(4, v) && v == 0) {
        pad = -1;
    } else if (n.rfind("DEV", 0) == 0 && number(3, v) && v >= 1 && v <= 30) {
        pad = v;
    } else {
        Done(ERR, EDVR);
        return -1;
    }
    int ud = g_nextUd++;
    g_descriptors[ud] = Descriptor{pad, 0, 13, true};
    Done(0, 0);
    return ud;
}

__attribute__((visibility("default"))) int ibdma(int ud, int) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return Find(ud) ? Done(0) : Done(ERR, EDVR);
}

__attribute__((visibility("default"))) int ibtmo(int ud, int v) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Descriptor* d = Find(ud);
    // A refused code leaves the descriptor and the recorded time-outs as they were.
    if (!d || v < 0 || v > 17) return Done(ERR, d ? EARG : EDVR);
    d->tmo = v;
    g_lastTimeout = v;
    g_timeouts.push_back(v);
    return Done(0);
}

__attribute__((visibility("default"))) int ibeos(int ud, int v) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Descriptor* d = Find(ud);
    if (!d) return Done(ERR, EDVR);
    d->eos = v;
    return Done(0);
}

__attribute__((visibility("default"))) int ibonl(int ud, int v) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Descriptor* d = Find(ud);
    if (!d) return Done(ERR, EDVR);
    // A second call with 0 no longer finds the descriptor and answers EDVR, so each descriptor is
    // counted offline once.
    if (v == 0) {
        d->online = false;
        ++g_offlineCalls;
    }
    return Done(0);
}

__attribute__((visibility("default"))) int ibwrt(int ud, const void* data, long count) {
    qor_simgpib_write_fn fn = nullptr;
    void* ctx = nullptr;
    int pad = 0;
    {
        // Copies what the call needs and gives the lock up before running the instrument's
        // function, so other threads can use the library meanwhile.
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        Descriptor* d = Find(ud);
        if (!d) return Done(ERR, EDVR, 0);
        auto it = g_instruments.find(d->pad);
        if (it == g_instruments.end() || !it->second.fn) return Done(ERR, ENOL, 0);
        fn = it->second.fn;
        ctx = it->second.ctx;
        pad = d->pad;
    }
    // The function sees the caller's own buffer, not a copy. A reply it pushes here is ready for
    // the next ibrd.
    fn(ctx, pad, static_cast<const unsigned char*>(data), count);
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return Done(END, 0, count);
}

// A read takes the first reply that is due on the process clock. With clock waits on, it waits
// for a late reply or runs out the descriptor's time-out on the clock; else it times out at once.
__attribute__((visibility("default"))) int ibrd(int ud, void* buffer, long count) {
    std::unique_lock<std::recursive_mutex> lock(g_mutex);
    Descriptor* d = Find(ud);
    if (!d) return Done(ERR, EDVR, 0);
    if (count < 0) return Done(ERR, EARG, 0);
    const int pad = d->pad;
    // Fixed once before the loop, so the sleeping in slices does not lengthen the time-out.
    const uint64_t deadline = qor::os::MonotonicMilliseconds() + TimeoutMs(d->tmo);
    for (;;) {
        // Looked up anew in each round, because another thread may have reset the library or taken
        // the descriptor offline during the sleep.
        d = Find(ud);
        if (!d) return Done(ERR, EDVR, 0);
        auto it = g_instruments.find(pad);
        if (it == g_instruments.end() || !it->second.fn) return Done(ERR, ENOL, 0);
        auto& q = it->second.replies;
        const uint64_t now = qor::os::MonotonicMilliseconds();
        // Only the head of the queue is tested: a late first reply holds back those behind it,
        // even if they are due.
        if (!q.empty() && q.front().first <= now) break;
        // With code 11 and a reply due in 1500 ms, a waiting read gives up after 1000 ms. The
        // reply stays queued for a later read.
        if (now >= deadline || !ClockWaits()) return Done(ERR | TIMO, EABO, 0);
        uint64_t until = deadline;
        if (!q.empty()) until = std::min(until, q.front().first);
        lock.unlock();
        // `until` is later than `now` here, so the subtraction cannot wrap. Slices of at most 50
        // ms let the loop notice a reply pushed meanwhile.
        qor::os::Sleep(static_cast<uint32_t>(std::min<uint64_t>(until - now, 50)));
        lock.lock();
    }
    auto& q = g_instruments[pad].replies;
    std::string& msg = q.front().second;
    // With eos 0x040A, a read of "1.5\n2.5\n" takes the four bytes up to and including the first
    // line feed and reports END.
    const bool stopOnEos = (d->eos & 0x0400) != 0;
    const char eosChar = static_cast<char>(d->eos & 0xFF);
    long n = 0;
    bool end = false;
    while (n < count && static_cast<size_t>(n) < msg.size()) {
        char c = msg[static_cast<size_t>(n++)];
        if (stopOnEos && c == eosChar) {
            end = true;
            break;
        }
    }
    std::memcpy(buffer, msg.data(), static_cast<size_t>(n));
    // The unread rest stays at the head. Reading "ABC" with count 2 gives "AB" without END, and
    // the next read gives "C" with END.
    msg.erase(0, static_cast<size_t>(n));
    if (msg.empty()) {
        q.pop_front();
        end = true;
    }
    // The excess changes only the reported number: 5 bytes copied with an excess of 3 report 8,
    // and the buffer still holds 5.
    return Done(end ? END : 0, 0, n + g_countExcess);
}

// Option 12 switches end-of-string termination of reads; other options are accepted.
__attribute__((visibility("default"))) int ibconfig(int ud, int option, int value) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Descriptor* d = Find(ud);
    if (!d) return Done(ERR, EDVR);
    // Changes just the switch bit, so the character set by ibeos or ibdev is kept.
    if (option == 12) d->eos = value ? (d->eos | 0x0400) : (d->eos & ~0x0400);
    return Done(0);
}

// The status of a descriptor (mask 0: at once).
__attribute__((visibility("default"))) int ibwait(int ud, int) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Descriptor* d = Find(ud);
    if (!d) return Done(ERR, EDVR);
    return Done(d->pad < 0 ? 0x0020 /* CIC */ : 0);
}

__attribute__((visibility("default"))) int ibrsp(int ud, char* status) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Descriptor* d = Find(ud);
    if (!d || !status) return Done(ERR, d ? EARG : EDVR);
    auto it = g_instruments.find(d->pad);
    // The status byte is not cleared by reading it; it stays until it is set again.
    if (it == g_instruments.end()) return Done(ERR, ENOL);
    *status = static_cast<char>(it->second.statusByte);
    return Done(0);
}

__attribute__((visibility("default"))) void qor_simgpib_attach(int pad, qor_simgpib_write_fn fn, void* ctx) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // A null function removes the instrument together with its queued replies and status byte.
    // Attaching another function over an existing one keeps both.
    if (!fn) {
        g_instruments.erase(pad);
        return;
    }
    g_instruments[pad].fn = fn;
    g_instruments[pad].ctx = ctx;
}

__attribute__((visibility("default"))) void qor_simgpib_push_reply(int pad, const unsigned char* data,
                                                                   long count) {
    // A due time of 0 has already passed on the unsigned clock, so the reply can be read at once.
    qor_simgpib_push_reply_at(pad, data, count, 0);
}

__attribute__((visibility("default"))) void
qor_simgpib_push_reply_at(int pad, const unsigned char* data, long count, unsigned long long notBeforeMs) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Empty messages are ignored, so each queued reply has at least one byte. The text is copied,
    // and the caller may reuse its buffer.
    if (count > 0)
        g_instruments[pad].replies.emplace_back(
            notBeforeMs, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(count)));
}

__attribute__((visibility("default"))) void qor_simgpib_clear(int pad) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_instruments[pad].replies.clear();
}

__attribute__((visibility("default"))) void qor_simgpib_set_status_byte(int pad, int status) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_instruments[pad].statusByte = status;
}

// Drops instruments and descriptors, so a test must attach and open again afterwards. The result
// variables keep their last values.
__attribute__((visibility("default"))) void qor_simgpib_reset(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_instruments.clear();
    g_descriptors.clear();
    g_lastTimeout = -1;
    g_timeouts.clear();
    g_offlineCalls = 0;
    g_countExcess = 0;
    g_clockWaits = false;
}

__attribute__((visibility("default"))) void qor_simgpib_set_clock_waits(int on) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_clockWaits = on != 0;
}

__attribute__((visibility("default"))) void qor_simgpib_set_count_excess(long extra) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_countExcess = extra;
}

__attribute__((visibility("default"))) int qor_simgpib_last_timeout(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_lastTimeout;
}

__attribute__((visibility("default"))) int qor_simgpib_timeout_count(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return static_cast<int>(g_timeouts.size());
}

// Returns -1 for an index outside the list, which cannot be mistaken for a recorded code, as those
// are 0 to 17.
__attribute__((visibility("default"))) int qor_simgpib_timeout_at(int i) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return i >= 0 && i < static_cast<int>(g_timeouts.size()) ? g_timeouts[static_cast<std::size_t>(i)] : -1;
}

__attribute__((visibility("default"))) int qor_simgpib_offline_calls(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_offlineCalls;
}

} // extern "C"
