// The Drovan driver: each export turns into one vendor command (12-byte CDB, group and
// sub-command) to the controller found by the INQUIRY scan, through the SCSI pass-through layer.
#include "drovan.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "qor/io/scsi.h"

// Packs flat C calls into little-endian parameter blocks and unpacks the controller's answers into
// signed 32-bit fields. Get_System_Information has to find a controller first: it alone sets
// g_adapter and g_target, and until then Vendor sends nothing. Data-out exports build a block and
// pass it down through Out, Vendor and Send; data-in exports hand Vendor a local buffer and decode
// it only after success. The remembered address and the g_waitFailed flag are shared by the whole
// process, so one timeout decides the outcome of the calls after it.
#define DROVAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace scsi = qor::io::scsi;

// Every request is bounded; a request that outlasts it counts as a failed completion wait.
constexpr uint32_t kRequestTimeoutMs = 10000;

// Process-wide state; a reload of the library starts afresh.
int32_t g_adapter = -1;
// Both numbers stay -1 until a scan matches; a later scan that finds nothing leaves the earlier
// values in place.
int32_t g_target = -1;
// Set by Send on a timeout and cleared nowhere in the code, so it holds for as long as the library
// stays loaded.
bool g_waitFailed = false;

// Group codes for CDB byte 0. The sub-command in byte 1 has a meaning only within its group: 1
// sets a position under kMotor but acquisition parameters under kAcq.
enum : uint8_t { kSystem = 0xC0, kPio = 0xC8, kMotor = 0xE8, kAcq = 0xE9 };

bool Found() {
    return g_adapter >= 0 && g_target >= 0;
}

// One command to adapter/target; true when it completed with good status and, for data in,
// delivered the whole block.
bool Send(int adapter, int target, std::vector<uint8_t> cdb, scsi::Direction dir, uint8_t* data,
          uint32_t length) {
    // Covers the scan's INQUIRYs as well, so after a timeout a new scan finds no controller.
    if (g_waitFailed) return false;
    scsi::Request r;
    r.cdb = std::move(cdb);
    r.direction = dir;
    r.data = data;
    r.length = length;
    r.timeoutMs = kRequestTimeoutMs;
    const scsi::Result res = scsi::CurrentDriver().Execute(adapter, target, 0, r);
    // Only a timeout sets the flag; another bad result, such as a refused command, fails this call
    // alone.
    if (res == scsi::Result::kTimedOut) {
        g_waitFailed = true;
        return false;
    }
    if (res != scsi::Result::kGood) return false;
    // A short answer counts as a failure, so the decoders never read bytes that were not
    // delivered. For data out the transferred count is not looked at.
    return dir != scsi::Direction::kIn || r.transferred == length;
}

// Bytes 2 to 11 of the CDB stay zero: the block length travels in the request, not in the command.
bool Vendor(uint8_t group, uint8_t sub, scsi::Direction dir, uint8_t* data, uint32_t length) {
    if (!Found()) return false;
    std::vector<uint8_t> cdb(12, 0);
    cdb[0] = group;
    cdb[1] = sub;
    return Send(g_adapter, g_target, std::move(cdb), dir, data, length);
}

// Takes the block by value, which keeps the bytes alive until the synchronous Vendor call returns.
bool Out(uint8_t group, uint8_t sub, std::vector<uint8_t> block) {
    return Vendor(group, sub, scsi::Direction::kOut, block.data(), static_cast<uint32_t>(block.size()));
}

// Stores the low 16 bits, low byte first, and drops the rest: 0x12345 becomes 45 23, and -4
// becomes FC FF. The caller must have sized the block to hold at + 1.
void PutWord(std::vector<uint8_t>& b, size_t at, int32_t v) {
    const auto u = static_cast<uint16_t>(v);
    b[at] = static_cast<uint8_t>(u & 0xFF);
    b[at + 1] = static_cast<uint8_t>(u >> 8);
}
// Keeps all 32 bits, low byte first: -5 becomes FB FF FF FF.
void PutLong(std::vector<uint8_t>& b, size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(u >> (8 * i));
}
// Sign-extends: the bytes FE FF give -2, where UWord gives 65534.
int32_t Word(const uint8_t* b, size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(b[at] | (b[at + 1] << 8)));
}
uint16_t UWord(const uint8_t* b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
int32_t Long(const uint8_t* b, size_t at) {
    // The bytes are widened to unsigned before shifting, because a top byte of 0x80 or more
    // shifted by 24 would not fit a signed int.
    return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
                                (static_cast<uint32_t>(b[at + 2]) << 16) |
                                (static_cast<uint32_t>(b[at + 3]) << 24));
}

// x + 0.5 truncated toward zero, in extended precision.
long long Round(long double x) {
    // Halves of positive values go up: 2.5 gives 3, and 2.4 gives 2.
    return static_cast<long long>(std::trunc(x + 0.5L));
}

// Fills the speed fields (offsets 8, 14 to 22) of a move block; false for a ramp whose top code
// equals its start code (the rate would divide by zero).
bool SpeedFields(std::vector<uint8_t>& b, const DrovanMoveParams& p) {
    const long double speed = p.speed;
    // The divider d shrinks as speed grows, which keeps the 16-bit codes small. The scale comes
    // out as 1 for d 750, 0.1 for 75 and 0.02 for 15, so speed 7999 is coded 7999, 8000 as 800 and
    // 80000 as 1600.
    int d = 750, k = 1;
    if (p.speed >= 80000) {
        d = 15;
        k = 100;
    } else if (p.speed >= 8000) {
        d = 75;
        k = 10;
    }
    const long double scale = 8192.0L * d / 6144000.0L;
    PutWord(b, 20, d);
    // Without a ramp the speed code goes where the start code would be, and words 16, 18 and 22
    // keep the zeros of the caller's fresh block.
    if (p.acceleration == 0) {
        PutWord(b, 8, 0);
        PutWord(b, 14, static_cast<int32_t>(Round(speed * scale)));
        return true;
    }
    PutWord(b, 8, 1);
    // k cancels most of the scale, so the start code is 1 for the two lower ranges and 2 (100 x
    // 0.02) for the highest.
    const auto start = static_cast<uint16_t>(Round(k * scale));
    const auto top = static_cast<uint16_t>(Round(speed * scale));
    // Speed 1 is such a case: scale 1 makes both codes 1. The test has to come before the division
    // below.
    if (top == start) return false;
    // Acceleration 10 at speed 5000 gives 61440 / 4999 = 12.29, sent as 12. Acceleration 100000
    // would give about 122905 and is capped at 1023.
    long long rate =
        Round(static_cast<long double>(p.acceleration) * 6144.0L / (static_cast<int>(top) - start));
    if (rate > 1023) rate = 1023;
    const auto rate16 = static_cast<uint16_t>(rate);
    // Uses the rounded and capped rate, so the step count belongs to the rate actually sent. With
    // start 1, top 5000, rate 12 and d 750 it is 24.4, sent as 24.
    const long double steps =
        (static_cast<long double>(top) * top - static_cast<long double>(start) * start) * rate16 / d /
        16384.0L;
    PutWord(b, 14, start);
    PutWord(b, 16, top);
    PutWord(b, 18, rate16);
    PutWord(b, 22, static_cast<int32_t>(Round(steps)));
    return true;
}

// Step and limit moves share one 24-byte block and sub-command 3; word 4 tells them apart. A null
// pointer, a missing controller or a refused ramp returns -1 before anything is sent.
int Move(int32_t unit, int32_t motor, const DrovanMoveParams* p, bool limit) {
    if (!p || !Found()) return -1;
    std::vector<uint8_t> b(24, 0);
    PutWord(b, 0, unit);
    PutWord(b, 2, motor);
    if (limit) {
        PutWord(b, 4, 1);
        // Only zero or not zero matters here, so targets 5 and -1 both give direction 2. The
        // position long at offset 10 stays 0.
        PutWord(b, 6, p->target == 0 ? 1 : 2);
    } else {
        PutLong(b, 10, p->target);
    }
    if (!SpeedFields(b, *p)) return -1;
    return Out(kMotor, 3, std::move(b)) ? 0 : -1;
}

// The two DC exports differ only in the sub-command. Unlike a step move, the position here is a
// 16-bit word.
int DcMove(uint8_t sub, int32_t unit, int32_t motor, const DrovanDcMoveParams* p) {
    if (!p || !Found()) return -1;
    std::vector<uint8_t> b(10, 0);
    PutWord(b, 0, unit);
    PutWord(b, 2, motor);
    PutWord(b, 4, p->value0);
    PutWord(b, 6, p->position);
    // Integer division truncates toward zero: 25 is sent as 2 and -25 as -2.
    PutWord(b, 8, p->value2 / 10);
    return Out(kMotor, sub, std::move(b)) ? 0 : -1;
}

// Exchanges 1 and 2 between the controller's coding and the one callers see; other values, such as
// 0 or 3, pass through.
int32_t SwapDcState(int32_t s) {
    return s == 1 ? 2 : s == 2 ? 1 : s;
}

// Runs an export body; any exception (bad_alloc included) ends in the failure code.
template <class F> int Guard(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        // Outputs written before the exception keep what they got; nothing is rolled back.
        return -1;
    }
}

} // namespace

DROVAN_EXPORT int DCM_Move_to_Position(int32_t unit, int32_t motor, const DrovanDcMoveParams* params) {
    return Guard([&] { return DcMove(5, unit, motor, params); });
}

DROVAN_EXPORT int DCS_Move_to_Position(int32_t unit, int32_t motor, const DrovanDcMoveParams* params) {
    return Guard([&] { return DcMove(6, unit, motor, params); });
}

DROVAN_EXPORT int Get_Acquisition_Data(int32_t first[3], DrovanAcqCount counts[3], int32_t second[3]) {
    return Guard([&] {
        if (!first || !counts || !second) return -1;
        // The result is -1, yet the arrays are filled with fixed placeholders, so a caller can
        // tell this case from a failed command.
        if (!Found()) {
            first[0] = 3, first[1] = 0, first[2] = 0;
            counts[0] = {123456, 0}, counts[1] = {0, 0}, counts[2] = {0, 0};
            second[0] = 2, second[1] = 0, second[2] = 0;
            return -1;
        }
        for (int i = 0; i < 3; ++i)
            counts[i] = {0, 0};
        uint8_t b[26] = {};
        if (!Vendor(kAcq, 3, scsi::Direction::kIn, b, sizeof b)) return -1;
        // The answer holds one word at 0 and one at 4 for the whole unit, copied into all three
        // entries. Only the counts are per channel: 6-byte records from offset 8, the third ending
        // at byte 25.
        for (int i = 0; i < 3; ++i) {
            first[i] = Word(b, 0);
            second[i] = Word(b, 4);
            counts[i].value = Long(b, 8 + 6 * i);
            counts[i].count = Word(b, 12 + 6 * i);
        }
        return 0;
    });
}

DROVAN_EXPORT int Get_Acqusition_Status(DrovanAcqStatus status[3]) {
    return Guard([&] {
        if (!status) return -1;
        if (!Found()) {
            for (int i = 0; i < 3; ++i)
                status[i] = {0, 0, 1, 0, 0, 0};
            return -1;
        }
        status[0] = {};
        uint8_t b[38] = {};
        if (!Vendor(kAcq, 5, scsi::Direction::kIn, b, sizeof b)) return -1;
        for (int i = 0; i < 3; ++i) {
            // Three 10-byte records follow the first 8 bytes; the last covers 28 to 37 and ends
            // the block. The zero1 and zero2 fields are constants, not data from the controller.
            const size_t o = 8 + 10 * static_cast<size_t>(i);
            status[i] = {Word(b, o), 0, Long(b, o + 2), Word(b, o + 6), 0, Word(b, o + 8)};
        }
        return 0;
    });
}

DROVAN_EXPORT int Get_Motor_Position(int32_t, int32_t motor, int32_t* position) {
    return Guard([&] {
        if (!position) return -1;
        if (!Found()) {
            *position = 123456;
            return -1;
        }
        *position = 0;
        // The answer carries four positions, and motor 4 would be read from offset 24, just past
        // the block. The output is already 0 by then.
        if (motor < 0 || motor > 3) return -1;
        uint8_t b[24] = {};
        if (!Vendor(kMotor, 2, scsi::Direction::kIn, b, sizeof b)) return -1;
        *position = Long(b, 8 + 4 * static_cast<size_t>(motor));
        return 0;
    });
}

DROVAN_EXPORT int Get_Motor_Status(int32_t, DrovanStepMotorStatus step[12], DrovanDcStatus dc[8],
                                   DrovanDcStatus solenoid[4]) {
    return Guard([&] {
        if (!step || !dc || !solenoid) return -1;
        if (!Found()) {
            for (int i = 0; i < 12; ++i)
                step[i] = {0, 0, 1, 1, 1, 999, 500, 550};
            for (int i = 0; i < 8; ++i)
                dc[i] = {0, 0, 1};
            for (int i = 0; i < 4; ++i)
                solenoid[i] = {0, 0, 1};
            return -1;
        }
        // Cleared before the command, so a failed one leaves zeros rather than placeholders. Step
        // entries 4 to 11 keep these zeros after success too, since the answer describes four step
        // motors.
        std::memset(step, 0, 12 * sizeof(DrovanStepMotorStatus));
        std::memset(dc, 0, 8 * sizeof(DrovanDcStatus));
        std::memset(solenoid, 0, 4 * sizeof(DrovanDcStatus));
        // 176 bytes: 8 at the front, 4 step records of 24 up to 104, 8 DC records of 6 up to 152,
        // then 4 solenoid records of 6.
        uint8_t b[176] = {};
        if (!Vendor(kMotor, 7, scsi::Direction::kIn, b, sizeof b)) return -1;
        for (int i = 0; i < 4; ++i) {
            const size_t o = 8 + 24 * static_cast<size_t>(i);
            // The last two fields take offset 20 before 18, following the field order of the
            // struct.
            step[i] = {Word(b, o),     Word(b, o + 2),  Word(b, o + 4),  Word(b, o + 6),
                       Word(b, o + 8), Long(b, o + 10), Word(b, o + 20), Word(b, o + 18)};
        }
        for (int i = 0; i < 8; ++i) {
            const size_t o = 104 + 6 * static_cast<size_t>(i);
            dc[i] = {Word(b, o), Word(b, o + 2), SwapDcState(Word(b, o + 4))};
        }
        for (int i = 0; i < 4; ++i) {
            const size_t o = 152 + 6 * static_cast<size_t>(i);
            solenoid[i] = {Word(b, o), Word(b, o + 2), SwapDcState(Word(b, o + 4))};
        }
        return 0;
    });
}

DROVAN_EXPORT int Get_PIO_Data(int32_t* value) {
    return Guard([&] {
        if (!value) return -1;
        uint8_t b[10] = {};
        // On failure the caller's value is left as it was; this export has no placeholder.
        if (!Vendor(kPio, 2, scsi::Direction::kIn, b, sizeof b)) return -1;
        *value = UWord(b, 8);
        return 0;
    });
}

DROVAN_EXPORT int Get_System_Data(uint8_t buffer[512]) {
    return Guard([&] {
        if (!buffer) return -1;
        // The answer is 8 + 1024 bytes, of which only the first 512 after the front part reach the
        // caller. Going through a local buffer keeps the caller's memory unchanged on failure.
        std::vector<uint8_t> b(1032, 0);
        if (!Vendor(kSystem, 2, scsi::Direction::kIn, b.data(), 1032)) return -1;
        std::memcpy(buffer, b.data() + 8, 512);
        return 0;
    });
}

DROVAN_EXPORT int Get_System_Information(int32_t* adapter, int32_t* target, DrovanMotorUnitInfo motorUnits[3],
                                         DrovanIoUnitInfo ioUnits[3]) {
    return Guard([&] {
        if (!adapter || !target || !motorUnits || !ioUnits) return -1;
        scsi::Driver& driver = scsi::CurrentDriver();
        // Checked before any output is written, so a 228 leaves them untouched.
        if (!driver.Ready()) return 228;
        const int adapters = driver.AdapterCount();
        *adapter = -1;
        *target = -1;
        for (int a = 0; a < adapters; ++a) {
            for (int t = 0; t <= 6; ++t) {
                // Fresh zeros for each target: the result of Send is ignored, and a target that
                // does not answer must not match on bytes from the one before.
                uint8_t buf[50] = {};
                Send(a, t, {0x12, 0, 0, 0, 36, 0}, scsi::Direction::kIn, buf, 36);
                // Compares 11 product characters, so a longer name with this beginning matches and
                // a shorter one does not.
                if (std::memcmp(buf + 8, "ZQOSTRAK", 8) == 0 &&
                    std::memcmp(buf + 16, "TORVANDELIX", 11) == 0) {
                    g_adapter = *adapter = a;
                    g_target = *target = t;
                    // Leaves only the target loop. The lowest matching target wins within an
                    // adapter, but a match on a later adapter replaces an earlier one.
                    break;
                }
            }
        }
        std::memset(motorUnits, 0, 3 * sizeof(DrovanMotorUnitInfo));
        std::memset(ioUnits, 0, 3 * sizeof(DrovanIoUnitInfo));
        for (int i = 0; i < 3; ++i)
            motorUnits[i].address = ioUnits[i].address = -1;
        // Finding nothing is not an error: the result is 0 and the caller has to look at the -1 in
        // adapter.
        if (*adapter == -1) return 0;
        uint8_t b[20] = {};
        std::vector<uint8_t> cdb(12, 0);
        cdb[0] = kSystem;
        cdb[1] = 4;
        // If this fails the controller stays selected, because the scan has already stored its
        // address.
        if (!Send(*adapter, *target, std::move(cdb), scsi::Direction::kIn, b, sizeof b)) return -1;
        for (int i = 0; i < 3; ++i) {
            const uint16_t m = UWord(b, 8 + 2 * static_cast<size_t>(i));
            // 255 marks an absent unit, whose entry stays zero with address -1. Otherwise the low
            // four bits are the address (0x21 gives 1), and the motor counts are fixed.
            if (m != 255) motorUnits[i] = {m & 0xF, 4, 8, 4, {}};
            const uint16_t io = UWord(b, 14 + 2 * static_cast<size_t>(i));
            if (io != 255) ioUnits[i] = {io & 0xF, 1, 1, {}};
        }
        return 0;
    });
}

DROVAN_EXPORT int Move_to_Limit_Position(int32_t unit, int32_t motor, const DrovanMoveParams* params) {
    return Guard([&] { return Move(unit, motor, params, true); });
}

DROVAN_EXPORT int Move_to_Step_Position(int32_t unit, int32_t motor, const DrovanMoveParams* params) {
    return Guard([&] { return Move(unit, motor, params, false); });
}

DROVAN_EXPORT int Set_Acquisition_Parameter(const DrovanAcqParam params[3]) {
    return Guard([&] {
        if (!params || !Found()) return -1;
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> b(6, 0);
            PutWord(b, 0, i);
            PutWord(b, 2, params[i].first >= 1 && params[i].first <= 655350 ? params[i].first : 0xFFFF);
            // Doubled when in range: 2000 is sent as 4000, while 2001 becomes 0xFFFF. Zero is
            // valid here, but not for the first value.
            PutWord(b, 4, params[i].second >= 0 && params[i].second <= 2000 ? 2 * params[i].second : 0xFFFF);
            // Stops at the first failure; channels before it have already received their new
            // parameters.
            if (!Out(kAcq, 1, std::move(b))) return -1;
        }
        return 0;
    });
}

DROVAN_EXPORT int Set_Motor_Position(int32_t unit, int32_t motor, int32_t position) {
    return Guard([&] {
        std::vector<uint8_t> b(8, 0);
        PutWord(b, 0, unit);
        PutWord(b, 2, motor);
        PutLong(b, 4, position);
        return Out(kMotor, 1, std::move(b)) ? 0 : -1;
    });
}

DROVAN_EXPORT int Set_PIO_Data(int32_t value) {
    return Guard([&] {
        std::vector<uint8_t> b(2, 0);
        // Only the low 16 bits go out: 0x1ABCD is sent as 0xABCD.
        PutWord(b, 0, value);
        return Out(kPio, 1, std::move(b)) ? 0 : -1;
    });
}

DROVAN_EXPORT int Set_System_Data(const uint8_t buffer[512]) {
    return Guard([&] {
        if (!buffer) return -1;
        // The 512 bytes go out without the 8 leading bytes that the answer to Get_System_Data has.
        // The copy is needed because Send takes a non-const pointer.
        return Out(kSystem, 1, std::vector<uint8_t>(buffer, buffer + 512)) ? 0 : -1;
    });
}

DROVAN_EXPORT int Start_Acquisition(const int32_t enable[3]) {
    return Guard([&] {
        if (!enable) return -1;
        std::vector<uint8_t> b(6, 0);
        for (int i = 0; i < 3; ++i)
            PutWord(b, 2 * static_cast<size_t>(i), enable[i] != 0 ? 1 : 0);
        return Out(kAcq, 2, std::move(b)) ? 0 : -1;
    });
}

DROVAN_EXPORT int Stop_Acquisition() {
    return Guard([&] {
        uint8_t b[8] = {};
        // Stopping is a data-in command: its 8-byte answer must arrive in full for a 0, though the
        // content is dropped.
        return Vendor(kAcq, 4, scsi::Direction::kIn, b, sizeof b) ? 0 : -1;
    });
}

DROVAN_EXPORT int Stop_Motor(int32_t unit, int32_t motor) {
    return Guard([&] {
        std::vector<uint8_t> b(4, 0);
        PutWord(b, 0, unit);
        PutWord(b, 2, motor);
        return Out(kMotor, 4, std::move(b)) ? 0 : -1;
    });
}
