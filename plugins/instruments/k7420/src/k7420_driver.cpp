// The K7420 motor driver: frame exchanges, the board search and the motor operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "qor/k7420/k7420.h"
#include "qor/ui/message.h"

namespace qor::k7420 {

namespace {
// Each request built here carries its identifier in byte 0, one of these codes in byte 1 and the
// motor number or board selector in byte 2, with any data after that; the identify frame stops
// after the code. The Reply codes are compared with byte 1 of what comes back.
constexpr std::uint8_t kIdentify = 0x00, kIdentifyReply = 0x01, kDcState = 0x04, kDcStateReply = 0x05,
                       kBoardNumber = 0x06, kBoardNumberReply = 0x07, kStepStatus = 0x10,
                       kStepStatusReply = 0x11, kStepPosition = 0x12, kStepPositionReply = 0x13,
                       kDcMove = 0x84, kStepMove = 0x90, kCounterReset = 0x92;
// Counts whole status exchanges, each of which may itself send its frame rules_.statusAttempts
// times. With a statusAttempts of 3, a silent board would get up to 36 frames before ReadStepper
// gives up on one value.
constexpr int kStatusRequests = 12;
constexpr std::uint32_t kLimitSteps = 1000000;

// Writes the low `bytes` bytes of v, lowest first, and drops the rest. 600 (0x258) over four bytes
// gives 58 02 00 00.
void PutLe(std::uint8_t* p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A move target in steps as an integer (truncated); false when it is not a finite 32-bit value.
bool TargetSteps(const double* target, std::int64_t* out) {
    // The finite test has to come first: a NaN would pass both range comparisons below and reach
    // the integer cast.
    if (!target || !std::isfinite(*target)) return false;
    const double t = std::trunc(*target);
    // The range joins the signed and the unsigned 32-bit ones, -2147483648 to 4294967295, because
    // the board's counter is read as unsigned. The fraction is already gone, so 4294967295.7 is
    // still accepted.
    if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::uint32_t>::max())
        return false;
    *out = static_cast<std::int64_t>(t);
    return true;
}
} // namespace

// ---- shared default slots -----------------------------------------------------------------

HResult MotorDriverDefaults::StepToValue(std::int32_t, double step, double* value) {
    // By default a value is a step count, so the two conversions are the identity; a null output
    // is skipped and still answers kOk.
    if (value) *value = step;
    return kOk;
}
HResult MotorDriverDefaults::ValueToStep(std::int32_t, double* step, double value) {
    // Unlike StepToValue, this direction refuses NaN and infinities, which keeps them out of a
    // move target.
    if (!std::isfinite(value)) return kFail;
    if (step) *step = value;
    return kOk;
}
HResult MotorDriverDefaults::StepToIndex(std::int32_t, double step, std::int32_t* position) {
    // The limits lie one beyond the int32 range because the cast truncates toward zero:
    // -2147483648.9 still becomes -2147483648, while -2147483649.0 would overflow.
    if (!std::isfinite(step) || step <= -2147483649.0 || step >= 2147483648.0) return kFail;
    if (position) *position = static_cast<std::int32_t>(step);
    return kOk;
}
HResult MotorDriverDefaults::IndexToStep(std::int32_t, double* step, std::int32_t position) {
    // The position's bits are read as unsigned, the same way ReadStepper reads the counter: -1
    // becomes 4294967295.
    if (step) *step = static_cast<double>(static_cast<std::uint32_t>(position));
    return kOk;
}

// ---- link ---------------------------------------------------------------------------------

namespace {
// Keeps the address of `codes`, not a copy, so the table has to outlive the driver built from
// these rules.
LinkRules RulesOf(const CodeTable& codes, bool byteIdentifiers) {
    LinkRules rules;
    rules.codes = &codes;
    rules.identifiers = byteIdentifiers ? LinkRules::Identifiers::kByte : LinkRules::Identifiers::kSigned;
    return rules;
}
} // namespace

CK7420MotorDriver::CK7420MotorDriver(const CodeTable& codes, bool byteIdentifiers)
    : CK7420MotorDriver(RulesOf(codes, byteIdentifiers)) {}

CK7420MotorDriver::CK7420MotorDriver(LinkRules rules) : rules_(std::move(rules)) {}

CK7420MotorDriver::~CK7420MotorDriver() {
    for (auto& port : pComPort)
        if (port) port->Terminate();
}

// True while a port is serving the thread's messages between two slices of a read. A handler run
// from there can call back into the driver in the middle of an exchange, so the public motor
// operations ask this first and answer kFail; otherwise they would send a second frame on a busy
// port and change the active board under the outer call.
bool CK7420MotorDriver::Serving() const {
    for (const auto& port : pComPort)
        if (port && port->Serving()) return true;
    return false;
}

// Sends the request and reads one reply, up to `attempts` times, until a reply carries the
// request's identifier. A failed write or read uses up an attempt too. The reply's code and motor
// number are not checked here; that is left to the callers. On false, `reply` may hold bytes of a
// rejected frame and must not be used.
bool ExchangeFrame(CComPort& port, const std::uint8_t* request, int count, std::uint8_t* reply, int attempts,
                   bool command, const std::function<void(const std::string&)>& trace) {
    const std::uint8_t id = request[0]; // the reply may be read over the request
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (trace) trace("pComPort[m_ActiveK7420Board]->WriteTrame : " + std::to_string(attempt));
        if (!port.WriteTrame(request, count)) continue;
        if (trace) trace("pComPort[m_ActiveK7420Board]->ReadTrame");
        if (!port.ReadTrame(reply)) {
            if (trace) trace("ReadTrame Failed");
            continue;
        }
        // A command also needs a nonzero byte 2 in its reply, so a reply with the right identifier
        // but a zero there is sent for again. For a status request byte 2 is data or a motor
        // number, and motor 0 is valid.
        if (reply[0] == id && (!command || reply[2] != 0)) {
            if (trace) trace("Trame OK");
            return true;
        }
        if (trace) trace("Trame NOK");
    }
    return false;
}

// Steps the identifier by one and wraps it. With kSigned, 127 is followed by -128, which the next
// exchange lifts to 2, so exchanges use 2 to 127. With kByte, 255 is followed by 0 and then
// lifted, giving 2 to 255. With kEveryValue, 0 to 255 are all used.
void CK7420MotorDriver::NextCounter(int board) {
    counter_[board] = rules_.identifiers == LinkRules::Identifiers::kSigned
                          ? static_cast<std::int8_t>(static_cast<std::uint8_t>(counter_[board]) + 1)
                          : (counter_[board] + 1) & 0xFF;
}

// Runs one status exchange on the active board and returns 1 once a reply with the matching
// identifier arrived. It fills request[0] itself, so callers leave that byte at 0. `reply` needs
// room for kMaxFrame bytes, and the caller still has to check its code and number.
int CK7420MotorDriver::EnvoiTrameSta(std::uint8_t* request, std::uint8_t* reply, int count) {
    WriteTrace("Enter EnvoiTrameSta");
    // The search leaves the active board at slot + 1, so it can be 2; the mask keeps the index
    // within the two slots.
    const int b = m_ActiveK7420Board & 1;
    if (rules_.identifiers != LinkRules::Identifiers::kEveryValue && counter_[b] < 2) counter_[b] = 2;
    if (!pComPort[b] || count < 2 || count > kMaxFrame) return 0;
    const auto id = static_cast<std::uint8_t>(counter_[b]);
    WriteTrace("Identifiant trame : " + std::to_string(id));
    request[0] = id;
    const bool answered = ExchangeFrame(*pComPort[b], request, count, reply, rules_.statusAttempts, false,
                                        [this](const std::string& text) { WriteTrace(text); });
    // The identifier moves on after a failed exchange as well, while the retries inside one
    // exchange share it. A late reply to an earlier request therefore does not match the next one.
    NextCounter(b);
    return answered ? 1 : 0;
}

// The counterpart of EnvoiTrameSta for commands: it uses rules_.commandAttempts, demands the
// acknowledging byte 2, and drops the reply after that check, so callers learn no more than
// whether the command was accepted.
int CK7420MotorDriver::EnvoiTrameCmd(std::uint8_t* request, int count) {
    const int b = m_ActiveK7420Board & 1;
    if (rules_.identifiers != LinkRules::Identifiers::kEveryValue && counter_[b] < 2) counter_[b] = 2;
    if (!pComPort[b] || count < 2 || count > kMaxFrame) return 0;
    const auto id = static_cast<std::uint8_t>(counter_[b]);
    request[0] = id;
    std::uint8_t reply[kMaxFrame] = {};
    const bool answered = ExchangeFrame(*pComPort[b], request, count, reply, rules_.commandAttempts, true);
    NextCounter(b);
    return answered ? 1 : 0;
}

// Tries the ports in order and returns how many answered the identify frame properly, at most
// search.boards. Slots are filled without gaps: a port that fails is closed and released, and the
// next candidate takes the same slot.
int SearchBoards(const CodeTable& codes, const BoardSearch& search) {
    const auto trace = [&](const std::string& text) {
        if (search.trace) search.trace(text);
    };
    int found = 0;
    std::uint8_t buffer[kMaxFrame] = {};
    for (int n : search.order) {
        if (found >= search.boards) break;
        // Only ports the port setting names: an identify frame never goes to a device the
        // setting does not give to this system. Ports held elsewhere fail to open.
        if (!io::SerialPortMapped(n)) continue;
        const std::string name = "COM" + std::to_string(n);
        trace("Trying to connect to " + name);
        // `found` is raised only after a valid answer, so it is also the index of the next free
        // slot. If COM3 stays silent and COM4 answers, COM4 ends up in slot 0.
        const int slot = found;
        // Restarts the slot's identifiers, which a rejected port may already have advanced; each
        // identify frame of this driver's search thus goes out with identifier 1.
        search.reset(slot);
        std::unique_ptr<CComPort>& port = search.port(slot);
        port = std::make_unique<CComPort>(name, codes);
        trace("pComPort[m_ActiveK7420Board]->Initialize()");
        if (!port->Initialize()) {
            trace("pComPort[m_ActiveK7420Board]->Terminate (Cannot initialize)");
            port->Terminate();
            port.reset();
            continue;
        }
        const std::uint8_t id = search.next(slot);
        buffer[0] = id;
        buffer[1] = kIdentify;
        trace("pComPort[m_ActiveK7420Board]->WriteTrame");
        port->WriteTrame(buffer, 2);
        trace("pComPort[m_ActiveK7420Board]->ReadTrame");
        if (!port->ReadTrame(buffer)) {
            trace("pComPort[m_ActiveK7420Board]->Terminate (No response)");
            port->Terminate();
            port.reset();
            continue;
        }
        // Both the echoed identifier and the reply code must match, so a device that merely sends
        // some bytes back is not taken for a board.
        if (buffer[0] == id && buffer[1] == kIdentifyReply) {
            trace("K7420 found");
            ++found;
            search.found(slot, name);
        } else {
            trace("pComPort[m_ActiveK7420Board]->Terminate (Invalid Response)");
            port->Terminate();
            port.reset();
        }
    }
    return found;
}

// Searches the ports and fills pComPort, portName_ and the counters through the callbacks.
// linkState_ becomes 1 with the first board found, or -1 when there is none, in which case the
// operator sees a box.
void CK7420MotorDriver::InitComPort() {
    WriteTrace("InitComPort");
    m_ActiveK7420Board = 0;
    BoardSearch search;
    search.order = rules_.ports;
    // The driver has two slots, so a larger setting is cut to 2.
    search.boards = std::min(rules_.boards, 2);
    search.port = [this](int slot) -> std::unique_ptr<CComPort>& { return pComPort[slot]; };
    search.reset = [this](int slot) { counter_[slot] = 0; };
    search.next = [this](int slot) {
        NextCounter(slot);
        return static_cast<std::uint8_t>(counter_[slot]);
    };
    search.found = [this](int slot, const std::string& name) {
        linkState_ = 1;
        m_ActiveK7420Board = slot + 1;
        portName_[slot] = name;
        // Counting every value, the identify frame's identifier is used up here; the others
        // raise theirs to 2 at the first exchange.
        if (rules_.identifiers == LinkRules::Identifiers::kEveryValue) NextCounter(slot);
    };
    search.trace = [this](const std::string& text) { WriteTrace(text); };
    const int found = SearchBoards(*rules_.codes, search);
    if (found == 2) OrderBoards();
    if (found == 0) {
        ui::PromptService::messageBox(nullptr, "Could not find K7420 device", "K7420 Error",
                                      ui::MB_OK | ui::MB_ICONERROR);
        WriteTrace("Could not find K7420 device");
        linkState_ = -1;
    } else if (rules_.boards == 1) {
        m_ActiveK7420Board = 0;
    }
}

// Asks both boards for their number and puts the one reporting 2 into slot 1. Port order says
// nothing about this, yet SelectBoard maps addresses from 100 up to slot 1.
void CK7420MotorDriver::OrderBoards() {
    int rank[2] = {0, 1};
    for (int b = 0; b < 2; ++b) {
        m_ActiveK7420Board = b;
        // A board that never reports its number keeps its place in the search order.
        for (int attempt = 0; attempt < kOrderTries; ++attempt) {
            std::uint8_t request[kMaxFrame] = {0, kBoardNumber, 0x01};
            std::uint8_t reply[kMaxFrame] = {};
            if (EnvoiTrameSta(request, reply, 3) && reply[1] == kBoardNumberReply && reply[2] == 0x01 &&
                reply[3] <= 2) {
                // 0 and 1 both rank first. If the first port reports 2 and the second 1, the ranks
                // are {1, 0} and the slots are swapped; equal ranks, as when both report 2, leave
                // the search order.
                rank[b] = reply[3] == 2 ? 1 : 0;
                break;
            }
        }
    }
    if (rank[1] < rank[0]) {
        // The counter has to travel with its port, since it continues the series of identifiers
        // already used on that line.
        std::swap(counter_[0], counter_[1]);
        std::swap(pComPort[0], pComPort[1]);
        std::swap(portName_[0], portName_[1]);
    }
    m_ActiveK7420Board = 1;
}

// ---- motor operations ---------------------------------------------------------------------

CK7420MotorDriver::Kind CK7420MotorDriver::KindOf(const char* kind) {
    // The comparison is case-sensitive. A null or unknown kind becomes Other, for which the
    // operations send no motor frame and answer kOk once the link and address are accepted.
    if (kind && std::strcmp(kind, "Step") == 0) return Kind::Step;
    if (kind && std::strcmp(kind, "DC") == 0) return Kind::DC;
    return Kind::Other;
}

// Searches for boards on first use: linkState_ is 0 before the search, 1 with a board and -1 after
// a failed search. The -1 is kept, so later calls fail at once without another search or another
// box.
HResult CK7420MotorDriver::Open() {
    if (linkState_ == -1) return kFail;
    if (linkState_ == 0) InitComPort();
    return linkState_ == 1 ? kOk : kFail;
}

// Splits an address into board and motor number and makes that board the active one for the
// exchanges that follow. 0 to 99 are motors on slot 0, 100 to 355 are motors 0 to 255 on slot 1:
// address 103 is motor 3 of the second board. *number is written on success only.
HResult CK7420MotorDriver::SelectBoard(std::int32_t address, std::uint8_t* number) {
    if (address < 0) return kFail;
    int board = 0;
    std::int32_t n = address;
    if (address >= 100) {
        board = 1;
        n = address - 100;
    }
    if (n > 255) return kFail;
    m_ActiveK7420Board = board;
    if (board == 1 && !pComPort[1]) {
        WriteTrace("Second K7420 Board not found");
        return kFail;
    }
    *number = static_cast<std::uint8_t>(n);
    return kOk;
}

// Turns an exception caught in a public operation into a box and kFail. The box is guarded as
// well, so that a failure to show it does not escape to the caller.
HResult CK7420MotorDriver::Fault(const char* word) {
    try {
        ui::PromptService::messageBox(nullptr, word, "Controller K7420 error", ui::MB_OK | ui::MB_ICONERROR);
    } catch (...) {
    }
    return kFail;
}

// Repeats a status exchange until the reply has the expected code and names the same motor; a
// matching identifier alone does not prove that. On false the reply's contents are not to be used.
bool CK7420MotorDriver::StatusExchange(std::uint8_t code, std::uint8_t number, std::uint8_t replyCode,
                                       std::uint8_t* reply, int tries) {
    // Cleared once up front so that the trace below reads defined bytes even when nothing was
    // received.
    std::memset(reply, 0, kMaxFrame);
    for (int i = 0; i < tries; ++i) {
        std::uint8_t request[kMaxFrame] = {0, code, number};
        if (EnvoiTrameSta(request, reply, 3) && reply[1] == replyCode && reply[2] == number) return true;
        WriteTrace("Bad trame received : " + std::to_string(reply[1]) + " " + std::to_string(number) + " / " +
                   std::to_string(i));
    }
    return false;
}

// `data` goes behind the three header bytes. It is copied before EnvoiTrameCmd checks the length,
// so dataCount must not exceed kMaxFrame - 3.
bool CK7420MotorDriver::Command(std::uint8_t code, std::uint8_t number, const std::uint8_t* data,
                                int dataCount) {
    std::uint8_t request[kMaxFrame] = {0, code, number};
    if (dataCount > 0) std::memcpy(request + 3, data, static_cast<size_t>(dataCount));
    return EnvoiTrameCmd(request, 3 + dataCount) == 1;
}

// Reads motion and limit switch first, then the counter. In between, a motor at rest on switch 1
// gets its counter reset, so the counter returned is the one after the reset. *reset tells the
// caller that the board accepted it. On false the outputs may be partly written.
bool CK7420MotorDriver::ReadStepper(std::uint8_t number, int* motion, int* limit, std::uint32_t* counter,
                                    bool* reset) {
    std::uint8_t reply[kMaxFrame];
    if (!StatusExchange(kStepStatus, number, kStepStatusReply, reply, kStatusRequests)) return false;
    *motion = reply[4];
    *limit = reply[3] == 0 ? 1 : reply[3] == 2 ? 2 : 0;
    WriteTrace("PAP2 Motor " + std::to_string(number) + " Status : " + std::to_string(*motion));
    *reset = false;
    // Both conditions are needed: a motor still moving on the switch has not settled at its
    // reference, so its counter is left alone.
    if (*limit == 1 && *motion == 0) {
        *reset = Command(kCounterReset, number, nullptr, 0);
        WriteTrace("Reset PAP2 Motor " + std::to_string(number) + " Counter");
    }
    if (!StatusExchange(kStepPosition, number, kStepPositionReply, reply, kStatusRequests)) return false;
    *counter = static_cast<std::uint32_t>(reply[3]) | static_cast<std::uint32_t>(reply[4]) << 8 |
               static_cast<std::uint32_t>(reply[5]) << 16 | static_cast<std::uint32_t>(reply[6]) << 24;
    WriteTrace("PAP2 Motor " + std::to_string(number) + " Position : " + std::to_string(*counter));
    return true;
}

// Steps to add to the board's counter for this address; 0 where no calibration is stored. The key
// is the full address, so motor 3 and motor 103 have separate offsets.
double CK7420MotorDriver::SoftwareOffset(std::int32_t address) const {
    auto it = offset_.find(address);
    return it == offset_.end() ? 0.0 : it->second;
}

// The status read without the Serving check and the exception guard, for use inside other
// operations that already have both. Each output may be null.
HResult CK7420MotorDriver::GetMotorStatusImpl(std::int32_t address, const char* kind, double* position,
                                              std::int32_t* status, std::int32_t* limit) {
    if (Failed(Open())) return kFail;
    std::uint8_t number = 0;
    if (Failed(SelectBoard(address, &number))) return kFail;
    switch (KindOf(kind)) {
    case Kind::Step: {
        int motion = 0, lim = 0;
        std::uint32_t counter = 0;
        bool reset = false;
        // Without a valid reply nothing is written: a zeroed buffer would read as "at rest on
        // switch 1" and reset the counter.
        if (!ReadStepper(number, &motion, &lim, &counter, &reset)) return kFail;
        // The offset was worked out against the old counter; kept after a reset to zero, it would
        // shift the reference position.
        if (reset) offset_.erase(address);
        if (status) *status = motion;
        if (limit) *limit = lim;
        // A counter of 500 with an offset of 1500 is reported as 2000.
        if (position) *position = static_cast<double>(counter) + SoftwareOffset(address);
        return kOk;
    }
    case Kind::DC: {
        std::uint8_t request[kMaxFrame] = {0, kDcState, number};
        std::uint8_t reply[kMaxFrame] = {};
        if (!EnvoiTrameSta(request, reply, 3) || reply[1] != kDcStateReply || reply[2] != number)
            return kFail;
        // One state byte feeds both outputs: 1 gives status 1 and position 0, 2 gives status 0 and
        // position 1, and other values give 0 for both. `limit` is not written for this kind.
        const int st = reply[3] == 1 ? 1 : 0;
        const int pos = reply[3] == 2 ? 1 : 0;
        if (status) *status = st;
        if (position) *position = pos;
        return kOk;
    }
    case Kind::Other:
        return kOk;
    }
    return kOk;
}

HResult CK7420MotorDriver::GetMotorStatus(std::int32_t address, const char* kind, const char*,
                                          double* position, std::int32_t* status, std::int32_t* limit) {
    if (Serving()) return kFail;
    try {
        return GetMotorStatusImpl(address, kind, position, status, limit);
    } catch (...) {
        return Fault("GetStatus");
    }
}

// Stops each motor by sending a step move of zero distance. An empty list may come with a null
// pointer and answers kOk, provided the link opens.
HResult CK7420MotorDriver::StopMotor(const std::uint32_t* addresses, std::uint32_t count) {
    if (Serving()) return kFail;
    try {
        if (Failed(Open())) return kFail;
        if (count > 0 && !addresses) return kFail;
        HResult result = kOk;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t number = 0;
            // Addresses arrive unsigned; one above 2147483647 would turn negative in the cast.
            if (addresses[i] > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
                Failed(SelectBoard(static_cast<std::int32_t>(addresses[i]), &number)))
                return kFail;
            const std::uint8_t data[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
            // A refused command is remembered but does not end the loop, so the motors after it
            // still get their stop.
            if (!Command(kStepMove, number, data, 9)) result = kFail;
        }
        return result;
    } catch (...) {
        return Fault("MoveMotor");
    }
}

// The board takes relative moves, so an absolute target is reached by stopping the motor, reading
// its position and sending direction and distance. It answers kOk when the board accepts the move,
// without waiting for its end.
HResult CK7420MotorDriver::MoveToStepPosition(std::int32_t address, std::int32_t acceleration,
                                              std::int32_t speed, std::int32_t, std::int32_t,
                                              const double* target, const char* kind) {
    if (Serving()) return kFail;
    try {
        if (Failed(Open())) return kFail;
        std::uint8_t number = 0;
        if (Failed(SelectBoard(address, &number))) return kFail;
        switch (KindOf(kind)) {
        case Kind::Step: {
            std::int64_t wanted = 0;
            if (!TargetSteps(target, &wanted)) return kFail;
            const auto one = static_cast<std::uint32_t>(address);
            // Stopped before the position is read, because a distance computed from a motor still
            // under way would be out of date when the move starts.
            if (Failed(StopMotor(&one, 1))) return kFail;
            double pos = 0;
            std::int32_t st = 0;
            // This read can reset the counter and drop the offset when the motor rests on switch
            // 1; the distance is then taken from the new zero.
            if (Failed(GetMotorStatusImpl(address, kind, &pos, &st, nullptr))) return kFail;
            const auto current = static_cast<std::int64_t>(std::trunc(pos));
            if (current == wanted) return kOk;
            const std::int64_t distance = current < wanted ? wanted - current : current - wanted;
            // An offset can make the current position negative, so the distance may exceed four
            // bytes: from -1000 to 4294967295 is 4294968295 steps and is refused.
            if (distance > std::numeric_limits<std::uint32_t>::max()) return kFail;
            std::uint8_t data[9];
            // Layout of the move data: direction (1 towards higher positions), four bytes of
            // distance, two of speed, two of acceleration. From 1000 to 400 gives direction 0 and
            // distance 600.
            data[0] = current < wanted ? 1 : 0;
            PutLe(data + 1, static_cast<std::uint32_t>(distance), 4);
            // Two bytes are sent, so speed and acceleration have to lie within 0 to 65535 to
            // arrive unchanged.
            PutLe(data + 5, static_cast<std::uint32_t>(speed) & 0xFFFF, 2);
            PutLe(data + 7, static_cast<std::uint32_t>(acceleration) & 0xFFFF, 2);
            (void)SelectBoard(address, &number);
            return Command(kStepMove, number, data, 9) ? kOk : kFail;
        }
        case Kind::DC: {
            if (!target || !std::isfinite(*target)) return kFail;
            // Truncated before the comparison, so 0.5 counts as 0 and 1.0 is the first target that
            // gives 1.
            const std::uint8_t data[1] = {static_cast<std::uint8_t>(std::trunc(*target) > 0 ? 1 : 0)};
            return Command(kDcMove, number, data, 1) ? kOk : kFail;
        }
        case Kind::Other:
            return kOk;
        }
        return kOk;
    } catch (...) {
        return Fault("MoveMotor");
    }
}

// Makes the motor's present position read as `position` without moving it. Zero is done on the
// board by resetting its counter; other values are kept in offset_, which lives in this object.
HResult CK7420MotorDriver::SetMotorPosition(std::int32_t address, float position) {
    if (Serving()) return kFail;
    try {
        if (Failed(Open())) return kFail;
        std::uint8_t number = 0;
        if (Failed(SelectBoard(address, &number)) || number > 30) return kFail;
        if (!std::isfinite(position)) return kFail;
        if (position == 0.0f) {
            offset_.erase(address);
            for (int round = 0; round < kResetRounds; ++round) {
                (void)SelectBoard(address, &number);
                // The command's own result is not used: reading back exactly 0 decides, and
                // otherwise the next round sends the reset again.
                Command(kCounterReset, number, nullptr, 0);
                double pos = -1;
                if (Succeeded(GetMotorStatusImpl(address, "Step", &pos, nullptr, nullptr)) && pos == 0)
                    return kOk;
            }
            return kFail;
        }
        // The board has no way to load its counter: the difference is kept as an offset that
        // positions read and moves go through.
        double pos = 0;
        if (Failed(GetMotorStatusImpl(address, "Step", &pos, nullptr, nullptr))) return kFail;
        // Recovers the board's raw counter. If the read above reset it, the offset was erased and
        // left out of `pos` too, so the subtraction still holds.
        const double counter = pos - SoftwareOffset(address);
        // With a raw counter of 500, calibrating to 2000 stores 1500; calibrating again to 100
        // stores -400, replacing the old offset rather than adding to it.
        offset_[address] = std::trunc(static_cast<double>(position)) - counter;
        return kOk;
    } catch (...) {
        return Fault("CalibrateMotor");
    }
}

// Sends one long step move in direction 1 and relies on the limit switch to end it. kOk means the
// board accepted the command, not that the switch was reached; GetMotorStatus reports that. Other
// kinds answer kOk with nothing sent to the motor.
HResult CK7420MotorDriver::MoveToLimitPosition(std::int32_t address, std::int32_t, std::int32_t, std::int32_t,
                                               const char* kind) {
    if (Serving()) return kFail;
    try {
        if (Failed(Open())) return kFail;
        std::uint8_t number = 0;
        if (Failed(SelectBoard(address, &number))) return kFail;
        if (KindOf(kind) != Kind::Step) return kOk;
        std::uint8_t data[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
        // Fills the distance field, bytes 1 to 4, with 40 42 0F 00; the speed and acceleration
        // fields stay zero.
        PutLe(data + 1, kLimitSteps, 4);
        return Command(kStepMove, number, data, 9) ? kOk : kFail;
    } catch (...) {
        return Fault("MoveToLimitPosition");
    }
}

} // namespace qor::k7420
