// Device simulators: instruments behind a pseudo-terminal, a loopback TCP port, the GPIB driver
// stand-in and the simulated USB driver. Every transport can be told to stay silent, answer
// garbage, answer late (on the injectable clock) or drop the link. The pseudo-terminal and the
// loopback devices run on threads of their own and are the peers of their links
// (qor/io/link_peer.h): under a test clock a link's wait moves the clock only once the device has
// taken in what was sent and sent what it has to send by then, so a device is silent only when it
// was told to be, however busy the machine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qor/io/link_peer.h"
#include "qor/io/usb.h"

namespace qor::sim {

enum class Fault { kNone, kSilent, kGarbage, kLate, kDrop };

// A byte-stream instrument: receives what the host sends and answers with bytes.
class Instrument {
public:
    virtual ~Instrument() = default;
    virtual std::string OnBytes(std::string_view in) = 0;
};

// An instrument made of one function.
class FunctionInstrument : public Instrument {
public:
    explicit FunctionInstrument(std::function<std::string(std::string_view)> fn) : fn_(std::move(fn)) {}
    std::string OnBytes(std::string_view in) override { return fn_(in); }

private:
    std::function<std::string(std::string_view)> fn_;
};

// A legacy controller: the one-character start-up queries (" " answers the firmware state,
// 0xF7 after "*" answers "=", "z" answers "o" and the identification line), "O2000" with NUL
// starts the main program ("*"), every other line (ended by CR or NUL) goes to `onLine`, which
// answers "o\r" by default.
class LegacyController : public Instrument {
public:
    // state: 'F' or 'f' (main program), 'B' (boot program), '*' (boot program that wants 0xF7),
    // 0 (answers no start-up query until it has seen `wakeAfterEscapes` 0xDE bytes).
    explicit LegacyController(char state = 'F', std::string identification = "vTESSELIN 2.5\r");
    std::string OnBytes(std::string_view in) override;

    std::function<std::string(const std::string& line)> onLine;
    int wakeAfterEscapes = 1;
    char wakeState = 'F';
    std::string lines() const; // every line received, each followed by "\n"
    char state() const { return state_; }

private:
    std::string OnByte(uint8_t b);
    mutable std::mutex mutex_;
    char state_;
    std::string identification_;
    std::string line_;
    std::string lines_;
    bool inLine_ = false;
    int escapes_ = 0;
};

// The rounds in which a device's thread settles for the waits of its link: a wait asks for a
// round and wakes the thread, which answers once it has taken in and sent out what there is.
class SettleRounds {
public:
    SettleRounds();
    ~SettleRounds();
    SettleRounds(const SettleRounds&) = delete;
    SettleRounds& operator=(const SettleRounds&) = delete;
    // The host's side: asks for a round and waits for it (false after `realMs` of real time).
    bool Await(std::uint32_t realMs);
    // The device's side: the last round asked (read before taking in), its end, and the end of
    // every round (the thread stops: nothing more will come).
    std::uint64_t Asked() const { return asked_.load(); }
    bool Pending(std::uint64_t round) const { return round > finished_.load(); }
    void Finish(std::uint64_t round);
    void Stop();
    void Start();
    // Polled by the device's thread beside its link; Clear() after it woke.
    int WakeFd() const { return wake_; }
    void Clear();

private:
    int wake_ = -1;
    std::atomic<std::uint64_t> asked_{0};
    std::atomic<std::uint64_t> finished_{0};
    bool stopped_ = false;
    std::mutex mutex_;
    std::condition_variable done_;
};

// Faults and the record of received bytes, common to the transports.
class Endpoint {
public:
    explicit Endpoint(std::shared_ptr<Instrument> instrument);
    virtual ~Endpoint() = default;
    void SetFault(Fault fault, uint32_t lateMs = 0);
    Fault fault() const { return fault_.load(); }
    // Every byte the host sent so far.
    std::string Received() const;
    void ClearReceived();

protected:
    struct Outcome {
        std::string reply;
        bool drop = false;
        uint64_t notBeforeMs = 0; // clock time before which the reply must not go out
    };
    Outcome Process(std::string_view in);

private:
    std::shared_ptr<Instrument> instrument_;
    std::atomic<Fault> fault_{Fault::kNone};
    std::atomic<uint32_t> lateMs_{0};
    mutable std::mutex mutex_;
    std::string received_;
};

// An instrument on the slave side of a pseudo-terminal; Path() is the serial device to open.
// Drop closes the master side (the host's reads fail); Reopen() makes a new terminal.
class PtyDevice : public Endpoint, public io::LinkPeer {
public:
    explicit PtyDevice(std::shared_ptr<Instrument> instrument);
    ~PtyDevice() override;
    bool Settle(int hostFd, std::uint32_t realMs) override;
    const std::string& Path() const { return path_; }
    bool Dropped() const { return dropped_.load(); }
    void Reopen();
    // The master side of the terminal (-1 after a drop): its line settings are the host's.
    int MasterFd() const { return master_; }

private:
    void Open();
    void Run();
    void Stop();
    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropped_{false};
    SettleRounds rounds_;
    std::thread thread_;
};

// A loopback port nobody listens on: a connection there is refused at once.
std::uint16_t ClosedLoopbackPort();

// An instrument listening on 127.0.0.1; a dropped connection can be made again.
class TcpDevice : public Endpoint, public io::LinkPeer {
public:
    explicit TcpDevice(std::shared_ptr<Instrument> instrument);
    ~TcpDevice() override;
    bool Settle(int hostFd, std::uint32_t realMs) override;
    uint16_t Port() const { return port_; }
    int Connections() const { return connections_.load(); }

private:
    void Run();
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // The round's host connection (its local port) and the bytes its host has written; what this
    // device has written on it by the round's end.
    std::mutex want_;
    std::uint16_t hostPort_ = 0;
    std::uint64_t hostWritten_ = 0;
    std::atomic<std::uint64_t> written_{0};
    SettleRounds rounds_;
    std::thread thread_;
};

// An instrument at a primary address of the GPIB driver stand-in. The stand-in library is
// loaded by the link layer (SetUp() points it there); drop detaches the instrument. "GPIB0" is
// the board, "Dev<n>" (any case) the device at address n; a late reply is held until the clock
// reaches it.
class GpibDevice : public Endpoint {
public:
    GpibDevice(std::shared_ptr<Instrument> instrument, int pad);
    ~GpibDevice() override;
    // Makes the link layer use the stand-in library and resets it.
    static void SetUp();
    static const char* LibraryPath();
    void SetStatusByte(int status);
    int LastTimeoutCode() const;
    // Every time-out code set with ibtmo since SetUp(), in order.
    static std::vector<int> TimeoutCodes();
    // With a test clock installed: reads run out their time-out on the clock and late replies
    // arrive when the clock reaches them (SetUp() switches this off).
    static void SetClockWaits(bool on);
    // Descriptors taken off line (ibonl 0) since SetUp().
    static int OfflineCalls();

private:
    static void OnWrite(void* ctx, int pad, const unsigned char* data, long count);
    int pad_;
};

// Simulated USB boards: installs the simulated driver for the process on construction and
// restores the default driver on destruction.
class UsbBus {
public:
    UsbBus();
    ~UsbBus();
    io::usb::SimDriver& driver() { return *driver_; }
    // Adds a board under "<prefix><n>" answering vendor requests with `handler`.
    std::shared_ptr<io::usb::SimBoard>
    AddBoard(int n, uint16_t productId, std::u16string serial = u"",
             std::function<bool(const io::usb::VendorRequestBlock&, std::vector<uint8_t>&)> handler = {},
             const std::string& prefix = io::usb::kDefaultPrefix);

private:
    std::shared_ptr<io::usb::SimDriver> driver_;
};

} // namespace qor::sim
