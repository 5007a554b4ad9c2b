/*
 * Drives the lock-in over GPIB as a detector with a single pixel. Exchanges run through Send and
 * Receive, which open the link when needed, and Command and Query wrap these for strings. An
 * acquisition is Start, then GetStatus until the exposure time has passed, then GetData, which
 * reads a value and lets AutoRange change the sensitivity, and finally Stop. A failed Receive sets
 * a flag that the next Send reports and clears up. Init registers the parameters that LoadConfig
 * sends to the instrument and SaveConfig fills from it.
 */
#include "sr830_detector.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "qor/io/gpib.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "reply.h"

namespace qor::detectors {

namespace {

constexpr int kTimeoutCode10s = 13;
constexpr int kTimeoutCode300ms = 10;
constexpr int kReadingReply = 20;
constexpr int kConfigReply = 10;

io::GpibLibrary& Gpib() {
    return io::GpibLibrary::Instance();
}

// Converting a double outside the range of the integer type is undefined in C++, so such values
// stop at the limits. The comparisons are negated so that NaN, which fails each of them, gives
// INT32_MIN. Within range the fraction is dropped: 12.9 becomes 12 and -12.9 becomes -12.
std::int32_t Truncated(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483647.0)) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

} // namespace

void Sr830Detector::ShowError(const char* operation) {
    ui::PromptService::messageBox(nullptr, operation, "SR-830 Lock-in", ui::MB_OK | ui::MB_ICONERROR);
}

// The index is limited to the table, so a value beyond either end gives the scale of that end.
double Sr830Detector::FullScale(int index) const {
    return fullScale_[static_cast<std::size_t>(std::clamp(index, 0, kLeastSensitive))];
}

HResult Sr830Detector::Init() {
    // Full scale of sensitivity index i: 2 nV, 5 nV, 10 nV, 20 nV ... 1 V.
    fullScale_ = {2e-9, 5e-9, 1e-8, 2e-8, 5e-8, 1e-7, 2e-7, 5e-7, 1e-6, 2e-6, 5e-6, 1e-5, 2e-5, 5e-5,
                  1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 1e-2, 2e-2, 5e-2, 0.1,  0.2,  0.5,  1.0};
    IHostKernel* k = sdk::Kernel();
    if (!k) return kFail;
    const std::uint32_t c = PARAM_CONFIG_INI;
    // The three helpers differ in the type flag, which tells the kernel what the pointer leads to.
    // It must match the member's type: a float registered through f64 would be accessed as eight
    // bytes.
    auto u32 = [&](const char* name, std::uint32_t* v) {
        k->RegisterParam(this, name, v, PARAM_UINT32 | c, 1);
    };
    auto f32 = [&](const char* name, float* v) { k->RegisterParam(this, name, v, PARAM_FLOAT | c, 1); };
    auto f64 = [&](const char* name, double* v) { k->RegisterParam(this, name, v, PARAM_DOUBLE | c, 1); };
    u32("DeviceNum", &deviceNum);
    u32("BoardNum", &boardNum);
    u32("LoadConfigOnStartup", &loadConfigOnStartup);
    u32("AutoRange", &autoRange);
    u32("AutoRangeMethod", &autoRangeMethod);
    f64("AutoRangeLowLimit", &autoRangeLowLimit);
    f64("AutoRangeHighLimit", &autoRangeHighLimit);
    u32("AutoRangeLowestSensitivity", &autoRangeLowestSensitivity);
    u32("PHAS", &phas);
    u32("FMOD", &fmod);
    f32("FREQ", &freq);
    u32("RSLP", &rslp);
    u32("HARM", &harm);
    f32("SLVL", &slvl);
    u32("ISRC", &isrc);
    u32("IGND", &ignd);
    u32("ICPL", &icpl);
    u32("ILIN", &ilin);
    u32("SENS", &sens);
    u32("RMOD", &rmod);
    u32("OFLT", &oflt);
    u32("OFSL", &ofsl);
    u32("SYNC", &sync);
    u32("DDEFdisplay1", &ddefDisplay[0]);
    u32("DDEFdisplay2", &ddefDisplay[1]);
    u32("DDEFratio1", &ddefRatio[0]);
    u32("DDEFratio2", &ddefRatio[1]);
    u32("FPOP1", &fpop[0]);
    u32("FPOP2", &fpop[1]);
    f32("OEXPOffset1", &oexpOffset[0]);
    f32("OEXPOffset2", &oexpOffset[1]);
    f32("OEXPOffset3", &oexpOffset[2]);
    u32("OEXPExpand1", &oexpExpand[0]);
    u32("OEXPExpand2", &oexpExpand[1]);
    u32("OEXPExpand3", &oexpExpand[2]);
    f32("AUXV1", &auxv[0]);
    f32("AUXV2", &auxv[1]);
    f32("AUXV3", &auxv[2]);
    f32("AUXV4", &auxv[3]);
    u32("OVRM", &ovrm);
    u32("KCLK", &kclk);
    u32("ALRM", &alrm);
    u32("SRAT", &srat);
    u32("SEND", &send);
    u32("TSTR", &tstr);
    u32("FAST", &fast);
    u32("LOCL", &locl);
    // Built after the registration, so that numbers it brings in from the settings count. Board 0
    // and device 8 give "GPIB0" and "Dev8", the names that Open looks up.
    boardName_ = os::Format("GPIB%u", boardNum);
    deviceName_ = os::Format("Dev%u", deviceNum);
    return kOk;
}

// ---- link ------------------------------------------------------------------------------------

HResult Sr830Detector::Open() {
    try {
        // Send and Receive call Open each time, so an open link has to return here at once.
        if (open_ || handle_ != -1) return kOk;
        io::GpibLibrary& g = Gpib();
        // The device is looked up only when the board exists. Either lookup failing gives -1.
        const int device = g.ibfind(boardName_.c_str()) == -1 ? -1 : g.ibfind(deviceName_.c_str());
        if (device == -1) {
            // Said once until the link opens: every command retries, and a real-time display
            // starts an exposure at every refresh.
            IHostKernel* k = sdk::Kernel();
            if (!notFoundReported_ && k) {
                notFoundReported_ = true;
                const std::string text = os::Format("SR-830 lock-in not found (%s, %s): check that it is "
                                                    "switched on and connected",
                                                    boardName_.c_str(), deviceName_.c_str());
                k->ReportError(this, 0, "%s", text.c_str(), nullptr, 2);
            }
            return kFail;
        }
        g.ibtmo(device, kTimeoutCode10s);
        // Set before any command is sent: LoadConfig and Command go through Send, which calls Open
        // again, and without these two values that would recurse.
        handle_ = device;
        open_ = true;
        notFoundReported_ = false;
        lastCallFailed_ = false;
        // The saved configuration goes first, so that the OVRM1 below overrides the OVRM value it
        // contains. The results of these commands are not checked: the link counts as open even if
        // one fails.
        if (loadConfigOnStartup == 1) LoadConfig();
        Command("OUTX1"); // replies go to the GPIB interface
        Command("OVRM1"); // the front panel stays usable
        return kOk;
    } catch (...) {
        ShowError("Open");
        return kFail;
    }
}

HResult Sr830Detector::Send(const char* text, std::int32_t length) {
    try {
        if (!text || length < 0) return kFail;
        // The result is not needed, since `open_` tells whether there is a link.
        Open();
        if (!open_) return kFail; // nothing could be written: no driver or no board
        io::GpibLibrary& g = Gpib();
        if (lastCallFailed_) {
            // The previous exchange failed: it is reported once, and this command is still written,
            // so that a lock-in that answers again is usable again (refusing every command until a
            // receive succeeds would never let one succeed).
            lastCallFailed_ = false;
            sdk::Kernel()->ReportError(this, 0, "GPIB Error", nullptr, nullptr, 2);
            // What the lock-in still had to say for the failed exchange (an answer that came after
            // its time-out) is read and dropped, so that it is not taken for this command's answer.
            g.ibtmo(handle_, kTimeoutCode300ms);
            char stale[64];
            // At most four reads of 64 bytes, ending with the first error, which is normally the
            // time-out of an instrument that is silent. The limit also ends the loop when the
            // instrument keeps sending.
            for (int i = 0; i < 4; ++i)
                if (g.ibrd(handle_, stale, sizeof stale) & io::kGpibErr) break;
            g.ibtmo(handle_, kTimeoutCode10s);
        }
        const int status = g.ibwrt(handle_, text, length);
        // A failed write is reported here and does not set `lastCallFailed_`, so the next Send
        // does not report it again.
        if (status & io::kGpibErr) {
            sdk::Kernel()->ReportError(this, 0, "GPIB Error", nullptr, nullptr, 2);
            return kFail;
        }
        return kOk;
    } catch (...) {
        ShowError("Send");
        return kFail;
    }
}

// The buffer needs room for count + 1 bytes because of the terminator. It is emptied first, so a
// failure to open leaves an empty string and not old contents.
HResult Sr830Detector::Receive(char* buffer, std::int32_t count) {
    try {
        if (!buffer || count <= 0) return kFail;
        buffer[0] = 0;
        Open();
        if (!open_) return kFail;
        io::GpibLibrary& g = Gpib();
        const int status = g.ibrd(handle_, buffer, count);
        // The driver's byte count is limited to `count`, which keeps the terminator inside the
        // buffer whatever the driver reports.
        const int read = std::clamp(g.ibcnt(), 0, static_cast<int>(count));
        buffer[read] = 0;
        // Remembered for the next Send, which makes the report and drops a late answer. Bytes that
        // came before the error stay in the buffer, but the result is kFail.
        lastCallFailed_ = (status & io::kGpibErr) != 0;
        return lastCallFailed_ ? kFail : kOk;
    } catch (...) {
        ShowError("Receive");
        return kFail;
    }
}

bool Sr830Detector::Command(const std::string& text) {
    return Succeeded(Send(text.data(), static_cast<std::int32_t>(text.size())));
}

// Sends a query and reads its answer. `reply` is empty on failure, so an old answer cannot be
// mistaken for a new one.
bool Sr830Detector::Query(const std::string& text, int replyBytes, std::string& reply) {
    reply.clear();
    if (!Command(text)) return false;
    // One byte more than is asked for, as Receive requires for its terminator.
    std::vector<char> buffer(static_cast<std::size_t>(replyBytes) + 1, 0);
    if (Failed(Receive(buffer.data(), replyBytes))) return false;
    reply = buffer.data();
    return true;
}

// Asks for output 3 of the lock-in, R, the magnitude of the signal. `value` changes only when the
// reply holds a finite number.
bool Sr830Detector::ReadR(double& value) {
    std::string reply;
    return Query("OUTP?3", kReadingReply, reply) && ParseReal(reply, value);
}

// ---- detector slots ----------------------------------------------------------------------------

HResult Sr830Detector::GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                                       std::uint32_t* flags) {
    if (columns) *columns = 1;
    if (rows) *rows = 1;
    if (pixelWidth) *pixelWidth = 1.0;
    if (flags) *flags = 0x1000;
    return kOk;
}

HResult Sr830Detector::Start(const void*, std::int32_t, std::int32_t, double exposure) {
    try {
        // An exposure that is no number is refused before anything is sent.
        if (!std::isfinite(exposure)) return kFail;
        // STRT goes out once per acquisition. Later calls only restart the exposure time, until
        // Stop clears the flag.
        if (!started_) {
            if (!Command("STRT")) return kFail; // no link: the exposure cannot start
            started_ = true;
        }
        exposureStart_ = os::GetTickCount();
        // Seconds become milliseconds: 0.1 gives 100. The cap of 4.0e9 lies below 2^32, so the
        // conversion to an unsigned 32-bit value stays defined. Zero and negative exposures give 0
        // and are over at once.
        const double ms = exposure > 0 ? std::min(exposure * 1000.0, 4.0e9) : 0.0;
        exposureMs_ = static_cast<std::uint32_t>(ms);
        return kOk;
    } catch (...) {
        ShowError("Start");
        return kFail;
    }
}

HResult Sr830Detector::GetStatus(std::uint32_t* busy) {
    // Busy is judged by the host's clock alone and nothing is sent. An exposure of 100 ms started
    // at tick 1000 is busy up to tick 1099.
    if (busy) *busy = os::TickBefore(os::GetTickCount(), exposureStart_ + exposureMs_) ? 1 : 0;
    return kOk;
}

HResult Sr830Detector::GetData(const void*, std::int32_t, std::int32_t* sizes, std::int32_t* type,
                               void** data, std::int32_t* firstColumn, std::int32_t* lastColumn, Word columns,
                               double* offset, std::uint32_t* state) {
    try {
        // No acquisition started (or it was stopped): no reading, and nothing is asked of the
        // lock-in.
        if (!started_) return kFail;
        if (offset) *offset = 0.0;
        if (sizes) sizes[0] = 1, sizes[1] = 1;
        if (type) *type = ELEM_FLOAT;
        // The caller gets the address of a member, not a copy: the value stays there until the
        // next reading replaces it. The outputs are filled before the lock-in is asked, so a
        // caller must go by the result and not by whether they are set.
        if (data) *data = &lastReading_;
        if (firstColumn) *firstColumn = 0;
        if (lastColumn) *lastColumn = 1;
        // `columns` is an integer that carries the address of a 32-bit count.
        if (columns) *reinterpret_cast<std::int32_t*>(columns) = 1;
        double reading = 0;
        if (!ReadR(reading)) return kFail; // silent, garbage or no link: no value to hand out
        lastReading_ = static_cast<float>(reading);
        // A negative result means that the reading in hand may belong to another range, so it is
        // taken again. Both 0 and 1 keep it.
        if (AutoRange(reading) < 0) {
            if (!ReadR(reading)) return kFail;
            lastReading_ = static_cast<float>(reading);
        }
        if (state) *state = 1;
        return kOk;
    } catch (...) {
        ShowError("GetData");
        return kFail;
    }
}

HResult Sr830Detector::Stop() {
    try {
        // The results are ignored, so that an instrument that no longer answers cannot prevent the
        // stop. With the flag cleared, GetData refuses until the next Start.
        Command("REST");
        Command("OVRM1");
        started_ = false;
    } catch (...) {
        ShowError("Stop");
    }
    return kOk;
}

HResult Sr830Detector::GetUnits(Word axis, Word, Word, Word name, Word, Word, Word unit) {
    // Only axis 1, the measured value, has a unit. It has no name, so the name is set to null, and
    // the unit is a string literal that the caller must not free.
    if (axis != 1) return kFail;
    if (name) *reinterpret_cast<const char**>(name) = nullptr;
    if (unit) *reinterpret_cast<const char**>(unit) = "Volt";
    return kOk;
}

// ---- auto-range --------------------------------------------------------------------------------

int Sr830Detector::AutoRange(double reading) {
    try {
        if (autoRange == 0) return 1;
        const std::uint32_t now = os::GetTickCount();
        // The sensitivity is asked for at first use and again once the interval has passed, which
        // notices changes made at the instrument. In between, the index kept here saves one
        // exchange per reading.
        if (!sensKnown_ || os::TickElapsed(lastSensQuery_, now) > kSensQueryInterval) {
            std::string reply;
            double index = 0;
            if (!Query("SENS?", kReadingReply, reply) || !ParseReal(reply, index)) return 1;
            currentSens_ = std::clamp(Truncated(index), 0, kLeastSensitive);
            sensKnown_ = true;
            lastSensQuery_ = now;
        }
        // With limits of 20 and 80 at index 1 (5 nV), readings from 1 nV to 4 nV keep the range.
        const double low = autoRangeLowLimit, high = autoRangeHighLimit;
        // The limits are percentages of a decimal full scale that a double does not hold exactly
        // (80 % of 5 nV is a hair under 4 nV): a reading within a few parts in 1e12 of a limit
        // is on it.
        auto above = [&](double r, int index) { return r > high * FullScale(index) / 100 * (1 + 1e-12); };
        auto below = [&](double r, int index) { return r < low * FullScale(index) / 100 * (1 - 1e-12); };
        int i = currentSens_;
        // NaN is tested for separately, because it is neither above nor below a limit and would
        // otherwise pass as within range.
        if (!std::isnan(reading) && !above(reading, i) && !below(reading, i)) return 0;
        if (autoRangeMethod == 0) {
            Command("AGAN");
            std::string reply;
            // The answer is not used. Query returns only when the lock-in has replied or failed
            // to, which puts an exchange between the gain change and the next reading.
            Query("*STB?", kReadingReply, reply);
            return -1;
        }
        if (autoRangeMethod != 1) return -1;
        // The lowest index that stepping may reach, and thus the most sensitive range allowed.
        const int lowest =
            static_cast<int>(std::min<std::uint32_t>(autoRangeLowestSensitivity, kLeastSensitive));
        auto select = [&](int index) {
            currentSens_ = index;
            Command(os::Format("SENS%d", index));
            // Waits one exposure, so that the next reading is made in the new range and not while
            // the old one still has an effect.
            os::Sleep(exposureMs_);
        };
        // A range more sensitive than allowed is left first. The reading is then compared with the
        // limits of the new range before any stepping.
        if (i < lowest) {
            i = lowest;
            select(i);
        }
        // Steps to less sensitive ranges until a new reading fits. With a high limit of 80, a
        // reading of 4.5 nV at index 1 (5 nV) is above 4 nV. Index 2 (10 nV) allows 8 nV, so an
        // unchanged signal ends the loop there.
        if (above(reading, i)) {
            do {
                if (i >= kLeastSensitive) return 1;
                select(++i);
                if (!ReadR(reading)) return -1;
            } while (above(reading, i));
            return -1;
        }
        // The same in the other direction, down to `lowest`. With a low limit of 20, a steady 1.5
        // nV at index 3 (20 nV) is below 4 nV, at index 2 (10 nV) still below 2 nV, and at index 1
        // (5 nV) no longer below 1 nV, where the loop ends.
        if (below(reading, i)) {
            do {
                if (i <= lowest) return 1;
                select(--i);
                if (!ReadR(reading)) return -1;
            } while (below(reading, i));
            return -1;
        }
        // Reached when the move to `lowest` was enough by itself: the range has changed, so the
        // reading is taken again.
        return -1;
    } catch (...) {
        ShowError("AutoRange");
        return 1;
    }
}

// ---- configuration -----------------------------------------------------------------------------

HResult Sr830Detector::LoadConfig() {
    try {
        // The parameters are stored unsigned but sent signed, so that negative values survive: a
        // phase of -90 is held as 4294967206 and goes out as "PHAS-90".
        auto i32 = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
        auto f6 = [](double v) { return os::FormatFixed(v, 6); };
        const std::vector<std::string> commands = {
            os::Format("PHAS%d", i32(phas)),
            os::Format("FMOD%d", i32(fmod)),
            "FREQ" + f6(freq),
            os::Format("RSLP%d", i32(rslp)),
            os::Format("HARM%d", i32(harm)),
            "SLVL" + f6(slvl),
            os::Format("ISRC%d", i32(isrc)),
            os::Format("IGND%d", i32(ignd)),
            os::Format("ICPL%d", i32(icpl)),
            os::Format("ILIN%d", i32(ilin)),
            os::Format("SENS%d", i32(sens)),
            os::Format("RMOD%d", i32(rmod)),
            os::Format("OFLT%d", i32(oflt)),
            os::Format("OFSL%d", i32(ofsl)),
            os::Format("SYNC%d", i32(sync)),
            os::Format("DDEF1,%d,%d", i32(ddefDisplay[0]), i32(ddefRatio[0])),
            os::Format("DDEF2,%d,%d", i32(ddefDisplay[1]), i32(ddefRatio[1])),
            os::Format("FPOP1,%d", i32(fpop[0])),
            os::Format("FPOP2,%d", i32(fpop[1])),
            "OEXP1," + f6(oexpOffset[0]) + os::Format(",%d", i32(oexpExpand[0])),
            "OEXP2," + f6(oexpOffset[1]) + os::Format(",%d", i32(oexpExpand[1])),
            "OEXP3," + f6(oexpOffset[2]) + os::Format(",%d", i32(oexpExpand[2])),
            "AUXV1," + f6(auxv[0]),
            "AUXV2," + f6(auxv[1]),
            "AUXV3," + f6(auxv[2]),
            "AUXV4," + f6(auxv[3]),
            os::Format("OVRM%d", i32(ovrm)),
            os::Format("KCLK%d", i32(kclk)),
            os::Format("ALRM%d", i32(alrm)),
            os::Format("SRAT%d", i32(srat)),
            os::Format("SEND%d", i32(send)),
            os::Format("TSTR%d", i32(tstr)),
            os::Format("FAST%d", i32(fast)),
            os::Format("LOCL%d", i32(locl)),
        };
        // Stops at the first command that cannot be written. The settings sent before it remain in
        // effect in the instrument.
        for (const std::string& c : commands)
            if (!Command(c)) return kFail;
        return kOk;
    } catch (...) {
        ShowError("LoadConfig");
        return kFail;
    }
}

HResult Sr830Detector::SaveConfig() {
    try {
        // Every reply is read first; the parameters change only when the whole set came.
        struct Value {
            std::string query;
            std::string reply;
        };
        // These strings are also the keys by which `text` finds the answers below, so a query used
        // there must stand here in the same spelling.
        static const char* const kQueries[] = {
            "PHAS?",  "FMOD?",  "FREQ?",  "RSLP?",  "HARM?",  "SLVL?",  "ISRC?",  "IGND?",  "ICPL?",
            "ILIN?",  "SENS?",  "RMOD?",  "OFLT?",  "OFSL?",  "SYNC?",  "DDEF?1", "DDEF?2", "FPOP?1",
            "FPOP?2", "OEXP?1", "OEXP?2", "OEXP?3", "AUXV?1", "AUXV?2", "AUXV?3", "AUXV?4", "OVRM?",
            "KCLK?",  "ALRM?",  "SRAT?",  "SEND?",  "TSTR?",  "FAST?",  "LOCL?"};
        std::vector<Value> replies;
        for (const char* q : kQueries) {
            Value v{q, {}};
            if (!Query(v.query, kConfigReply, v.reply)) {
                ShowError("SaveConfig");
                return kFail;
            }
            replies.push_back(std::move(v));
        }
        auto text = [&](const char* q) -> const std::string& {
            for (const Value& v : replies)
                if (v.query == q) return v.reply;
            // Keeps the returned reference valid for a query that is not in the list, but the
            // answer is then that of the first query.
            return replies.front().reply;
        };
        auto integer = [&](const char* q) { return static_cast<std::uint32_t>(os::AtoI(text(q))); };
        auto real = [&](const char* q) { return os::AtoF(text(q)); };
        // For replies that may carry decimals: "12.50" is read as a real number and becomes 12. A
        // negative value wraps to unsigned, and LoadConfig turns it back.
        auto truncated = [&](const char* q) { return static_cast<std::uint32_t>(Truncated(real(q))); };
        phas = truncated("PHAS?");
        fmod = truncated("FMOD?");
        freq = static_cast<float>(real("FREQ?"));
        rslp = integer("RSLP?");
        harm = integer("HARM?");
        slvl = static_cast<float>(real("SLVL?"));
        isrc = integer("ISRC?");
        ignd = integer("IGND?");
        icpl = integer("ICPL?");
        ilin = integer("ILIN?");
        sens = integer("SENS?");
        rmod = integer("RMOD?");
        oflt = integer("OFLT?");
        ofsl = integer("OFSL?");
        sync = integer("SYNC?");
        for (int ch = 0; ch < 2; ++ch) {
            // The answer is a pair: "1,0" gives display 1 and ratio 0. Without a comma a message
            // is shown and this channel keeps its earlier values, while the others are still read.
            const std::string& t = text(ch == 0 ? "DDEF?1" : "DDEF?2");
            const std::size_t comma = t.find(',');
            if (comma == std::string::npos) {
                ui::PromptService::messageBox(nullptr, os::Format("Error Reading DDEF%d?", ch + 1),
                                              "GPIB ERROR", ui::MB_OK);
                continue;
            }
            ddefDisplay[ch] = static_cast<std::uint32_t>(os::AtoI(t.substr(0, comma)));
            ddefRatio[ch] = static_cast<std::uint32_t>(os::AtoI(t.substr(comma + 1)));
        }
        fpop[0] = integer("FPOP?1");
        fpop[1] = integer("FPOP?2");
        static const char* const kOexp[] = {"OEXP?1", "OEXP?2", "OEXP?3"};
        for (int ch = 0; ch < 3; ++ch) {
            // Offset and expand in one answer: "5.00,1" gives an offset of 5 and an expand of 1.
            // The offset is a real number, hence AtoF for the first part only.
            const std::string& t = text(kOexp[ch]);
            const std::size_t comma = t.find(',');
            if (comma == std::string::npos) {
                ui::PromptService::messageBox(nullptr, os::Format("Error Reading OEXP?%d", ch + 1),
                                              "GPIB ERROR", ui::MB_OK);
                continue;
            }
            oexpOffset[ch] = static_cast<float>(os::AtoF(t.substr(0, comma)));
            oexpExpand[ch] = static_cast<std::uint32_t>(os::AtoI(t.substr(comma + 1)));
        }
        static const char* const kAux[] = {"AUXV?1", "AUXV?2", "AUXV?3", "AUXV?4"};
        for (int ch = 0; ch < 4; ++ch)
            auxv[ch] = static_cast<float>(real(kAux[ch]));
        ovrm = truncated("OVRM?");
        kclk = truncated("KCLK?");
        alrm = truncated("ALRM?");
        srat = truncated("SRAT?");
        send = truncated("SEND?");
        tstr = truncated("TSTR?");
        fast = truncated("FAST?");
        locl = truncated("LOCL?");
        ui::PromptService::messageBox(nullptr, "Config successfully saved", "Stanford Lock In", ui::MB_OK);
        return kOk;
    } catch (...) {
        ShowError("SaveConfig");
        return kFail;
    }
}

HResult Sr830Detector::Properties(WindowHandle parent, std::int32_t mode, void** window) {
    // Only mode 2 shows the page. Other modes succeed without doing anything, and `*window` is
    // left alone.
    if (mode != 2) return kOk;
    try {
        return ShowOptionsPage(this, parent, window);
    } catch (...) {
        ShowError("Properties");
        return kOk;
    }
}

} // namespace qor::detectors
