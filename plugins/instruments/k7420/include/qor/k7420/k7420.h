// The motor drivers of the new-generation instruments: the K7420 board link (`CComPort`, the
// frame exchanges and the board search), the K7420 motor driver, the driver over the legacy
// Drovan library (`CTarvicMotorDriver`) and the default slots both share. A static library:
// the instrument plug-ins link it into their own modules (hidden visibility).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qor/io/serial.h"
#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::k7420 {

// Data bytes after the two header bytes (identifier, code) per code; -1 marks an unknown code.
using CodeTable = std::array<std::int8_t, 256>;
// The board's code table as this instrument line uses it (0x90 carries 10 data bytes).
const CodeTable& StandardCodes();
// The longest frame: identifier, code and ten data bytes.
inline constexpr int kMaxFrame = 12;

// The frame reader of ReadTrame: the two header bytes, then the data bytes the code table gives
// the code, each read through `read` (up to n bytes into p; returns how many came). 1 when the
// whole frame came; 0 for a short frame or an unknown code (buffer: kMaxFrame bytes).
int ReadFrame(const CodeTable& codes, const std::function<size_t(std::uint8_t* p, size_t n)>& read,
              std::uint8_t* buffer);

// Board search: ports COM1 to COM10, of which only those the port setting maps are tried.
inline constexpr int kLastSearchedPort = 10;

class CComPort;

// The board search of the K7420 drivers, parameterised by what differs between them: the ports
// of `order` that the port setting maps are opened in turn (a port that does not open is
// passed over) and asked to identify themselves; up to `boards` that answer are kept.
// The caller keeps the port under trial in its own storage (`port(slot)`, slot = boards found
// so far), so that what it sees of its ports while a read serves messages stays its own; it
// counts the identifiers (`reset(slot)` before a port opens, `next(slot)` after, giving the
// identify frame's identifier, which the reply must carry) and hears of each board found
// (`found(slot, name)`). `trace`, where given, hears each step. Returns the number of boards
// found.
struct BoardSearch {
    std::vector<int> order;
    int boards = 1;
    std::function<std::unique_ptr<CComPort>&(int slot)> port;
    std::function<void(int slot)> reset;
    std::function<std::uint8_t(int slot)> next;
    std::function<void(int slot, const std::string& name)> found;
    std::function<void(const std::string&)> trace;
};
int SearchBoards(const CodeTable& codes, const BoardSearch& search);
// Bounds the board has none of: board-number requests per board, counter-reset rounds.
inline constexpr int kOrderTries = 10;
inline constexpr int kResetRounds = 10;

// One open serial port of a board: 115200 baud 8N1, read time-outs of 50 ms between bytes and
// 1000 ms + 10 ms per byte in total, write 50 ms + 10 ms per byte. The destructor closes it.
// Every read waits in slices and serves the calling thread's messages between them (the
// windows' too on the user interface's thread), whichever driver reads: a board that stopped
// answering never freezes the windows for the seconds its retries take. A driver refuses an
// operation asked for while one of its ports serves (Serving()): its frames would mix with the
// running exchange's.
class CComPort {
public:
    explicit CComPort(std::string name, const CodeTable& codes = StandardCodes());
    virtual ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Opens and sets up the port; 1 ready, 0 failed (the port may stay open: Terminate).
    int Initialize();
    // Reads one frame into buffer (kMaxFrame bytes); 1 when the header and every data byte of
    // its code came. The input is purged after every read.
    int ReadTrame(std::uint8_t* buffer);
    // 1 when all count bytes were written.
    int WriteTrame(const std::uint8_t* bytes, int count);
    int Terminate();

    const std::string& Name() const { return name_; }
    int IsOpen() const { return open_; }
    // True while a read waits and serves the calling thread's messages.
    bool Serving() const { return serving_; }

private:
    static constexpr std::uint32_t kReadSliceMs = 50, kReadTotalConstantMs = 1000,
                                   kReadTotalMultiplierMs = 10;
    size_t ReadServing(std::uint8_t* p, size_t n);

    std::string name_;
    int open_ = 0;
    bool serving_ = false;
    const CodeTable& codes_;
    io::SerialPort port_;
};

// One exchange of a frame whose identifier is in request[0]: up to `attempts` sends until a reply
// with that identifier comes (a command's reply also acknowledged: byte 2 not 0); true then.
// `trace`, where given, hears each step of a status exchange.
bool ExchangeFrame(CComPort& port, const std::uint8_t* request, int count, std::uint8_t* reply, int attempts,
                   bool command, const std::function<void(const std::string&)>& trace = nullptr);

// A box for the operator with no owner window: an error box (OK, error icon), or one of the given
// buttons and icon (the MB_ flags of the UI); answers the button. The drivers' boxes and those of
// the instrument plug-ins over them.
int ShowBox(const std::string& text, const char* caption);
int ShowBox(const std::string& text, const char* caption, unsigned type);

// Slots 0 to 30 shared by the motor drivers.
class MotorDriverDefaults : public sdk::ControllerSlots<IQorLegacyMotorController> {
public:
    HResult GetInfo(std::int32_t, const char**, const char**, double*, double*, Word, Word) override {
        return kOk;
    }
    HResult Calibrate(std::int32_t, Word, Word) override { return kOk; }
    HResult StepToValue(std::int32_t, double step, double* value) override;
    HResult ValueToStep(std::int32_t, double* step, double value) override;
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override;
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override;
};

// How an instrument line uses the link, as data: the code table, the ports searched in their
// order, how many boards are kept, how the frame identifiers are counted and how often an
// exchange is tried.
struct LinkRules {
    // Frame identifiers: signed 8-bit (2 to 127, then 2 again), unsigned 8-bit (2 to 255, then 2
    // again), or every value (0 to 255, then 0 again; the identify frame carries 1).
    enum class Identifiers { kSigned, kByte, kEveryValue };
    const CodeTable* codes = &StandardCodes();
    std::vector<int> ports = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int boards = 2;
    Identifiers identifiers = Identifiers::kSigned;
    int statusAttempts = 2;
    int commandAttempts = 3;
};

// Motors on up to two K7420 boards; addresses of 100 and above are motors of the second board.
// The link (board search, identifiers, exchanges, the refusal while a port serves) is this
// class's for every instrument line; a line whose motor operations differ derives from it and
// keeps only those.
class CK7420MotorDriver : public MotorDriverDefaults {
public:
    // `byteIdentifiers`: the frame identifiers are unsigned 8-bit instead of signed, as some
    // instrument lines count them.
    explicit CK7420MotorDriver(const CodeTable& codes = StandardCodes(), bool byteIdentifiers = false);
    explicit CK7420MotorDriver(LinkRules rules);
    ~CK7420MotorDriver() override;

    HResult GetStep(const std::int32_t*, double*, std::uint32_t*, std::int32_t, double*,
                    std::uint32_t*) override {
        return kOk;
    }
    HResult Go(const std::int32_t*, const double*, std::int32_t) override { return kOk; }

    HResult GetMotorStatus(std::int32_t address, const char* kind, const char* unused, double* position,
                           std::int32_t* status, std::int32_t* limit) override;
    HResult StopMotor(const std::uint32_t* addresses, std::uint32_t count) override;
    HResult MoveToStepPosition(std::int32_t address, std::int32_t acceleration, std::int32_t speed,
                               std::int32_t fourth, std::int32_t fifth, const double* target,
                               const char* kind) override;
    HResult SetMotorPosition(std::int32_t address, float position) override;
    HResult MoveToLimitPosition(std::int32_t address, std::int32_t acceleration, std::int32_t speed,
                                std::int32_t limit, const char* kind) override;

    // ---- link ----
    // The board search (runs once); sets the link state.
    void InitComPort();
    // Makes board 0 the one that reports the lower board number.
    void OrderBoards();
    // Status exchange with the active board (the rules' status attempts); 1 when a reply with the
    // frame's identifier came. Byte 0 of the request is set here.
    int EnvoiTrameSta(std::uint8_t* request, std::uint8_t* reply, int count);
    // Command exchange (the rules' command attempts); 1 when acknowledged (same identifier, byte 2
    // not 0).
    int EnvoiTrameCmd(std::uint8_t* request, int count);

    int LinkState() const { return linkState_; }
    // The port a board was found on ("" before the search).
    const std::string& PortName(int board) const { return portName_[board & 1]; }
    int ActiveBoard() const { return m_ActiveK7420Board; }
    void SetActiveBoard(int board) { m_ActiveK7420Board = board; }
    const CComPort* Port(int board) const { return pComPort[board & 1].get(); }
    std::int8_t FrameCounter(int board) const { return static_cast<std::int8_t>(counter_[board & 1]); }
    // The identifier counter of a board as the next exchange starts from (before raising to 2).
    int FrameId(int board) const { return counter_[board & 1]; }
    void SetFrameId(int board, int id) { counter_[board & 1] = id; }
    // The software offset kept for an address by SetMotorPosition of a non-zero position.
    double SoftwareOffset(std::int32_t address) const;

protected:
    // Trace texts of the link and the motor operations; discarded here.
    virtual void WriteTrace(const std::string&) {}
    // Opening of slots 31 to 35: the search (once); E_FAIL or 0.
    HResult Open();
    // Makes the board of `address` the active one and gives the motor's number on it.
    HResult SelectBoard(std::int32_t address, std::uint8_t* number);
    // A command frame (code, motor number, data) on the active board; true when acknowledged.
    bool Command(std::uint8_t code, std::uint8_t number, const std::uint8_t* data, int dataCount);
    // The operator's box naming the operation that raised; E_FAIL.
    HResult Fault(const char* word);
    // True while a read of the link serves the calling thread's messages: an operation asked
    // for from one of them fails at once instead of mixing its frames (or its board choice)
    // into the running one.
    bool Serving() const;

private:
    enum class Kind { Step, DC, Other };
    static Kind KindOf(const char* kind);
    // Raw status and position of a stepper on the selected board (no offset); false without
    // a valid reply.
    bool ReadStepper(std::uint8_t number, int* motion, int* limit, std::uint32_t* counter, bool* reset);
    bool StatusExchange(std::uint8_t code, std::uint8_t number, std::uint8_t replyCode, std::uint8_t* reply,
                        int tries);
    HResult GetMotorStatusImpl(std::int32_t address, const char* kind, double* position, std::int32_t* status,
                               std::int32_t* limit);
    void NextCounter(int board);

    LinkRules rules_;
    int linkState_ = 0;
    std::array<std::unique_ptr<CComPort>, 2> pComPort;
    std::array<std::string, 2> portName_;
    int m_ActiveK7420Board = 0;
    std::array<int, 2> counter_{0, 0};
    std::map<std::int32_t, double> offset_;
};

// Motors on the older controller electronics, through the Drovan library in the Tarvic
// folder of the program folder, bound by name at every call. The derived controller supplies
// GetStep and Go.
class CTarvicMotorDriver : public MotorDriverDefaults {
public:
    static constexpr int kTargets = 50, kSteppers = 12, kDcMotors = 8, kSolenoids = 4;
    CTarvicMotorDriver();
    ~CTarvicMotorDriver() override;

    // The load step, in the program folder that holds the kernel's plug-in root.
    HResult Init() override;
    // The load step with an explicit program folder; registers the two speed parameters.
    HResult LoadDriver(const std::string& programFolder);
    bool Loaded() const { return library_ != nullptr; }

    HResult GetMotorStatus(std::int32_t address, const char* kind, const char* unused, double* position,
                           std::int32_t* status, std::int32_t* limit) override;
    HResult StopMotor(const std::uint32_t* addresses, std::uint32_t count) override;
    HResult MoveToStepPosition(std::int32_t address, std::int32_t acceleration, std::int32_t speed,
                               std::int32_t fourth, std::int32_t fifth, const double* target,
                               const char* kind) override;
    HResult SetMotorPosition(std::int32_t address, float position) override;
    HResult MoveToLimitPosition(std::int32_t address, std::int32_t acceleration, std::int32_t speed,
                                std::int32_t limit, const char* kind) override;

    double LastTarget(int address) const {
        return address >= 0 && address < kTargets ? lastTarget_[address] : 0.0;
    }

protected:
    double spectroFastSpeed_ = 20000.0;
    double spectroFastAcc_ = 300.0;
    // The Drovan unit number handed to every operation that takes a unit (a derived controller
    // may publish it as a setting).
    std::uint32_t unit_ = 0;

private:
    void* Export(const char* name) const;
    std::int32_t Unit() const { return static_cast<std::int32_t>(unit_); }
    bool SystemInformation() const;
    HResult Fault(const char* word);
    HResult GetMotorStatusImpl(std::int32_t address, const char* kind, double* position, std::int32_t* status,
                               std::int32_t* limit);
    void* library_ = nullptr;
    std::array<double, kTargets> lastTarget_;
    bool inLimitMove_ = false;
};

} // namespace qor::k7420
