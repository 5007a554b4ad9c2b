// SCSI pass-through: one command with its data block to a target of a host adapter, with a
// time-out on every request. The default driver uses SG_IO on the generic SCSI devices that the
// setting QOR_SCSI_DEVICES lists ("/dev/sg1;/dev/sg3"); each device's adapter and target come
// from the kernel (host number and SCSI id). Tests install the simulated driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace qor::io::scsi {

enum class Direction { kNone, kIn, kOut };

// Outcome of one request.
enum class Result {
    kGood,     // the target completed the command (status GOOD)
    kFailed,   // the target refused it (CHECK CONDITION, BUSY, ...) or the data were short
    kNoTarget, // nothing answers at this adapter and target
    kTimedOut, // the request did not complete within its time-out
};

struct Request {
    std::vector<uint8_t> cdb; // 6, 10, 12 or 16 bytes
    Direction direction = Direction::kNone;
    uint8_t* data = nullptr; // kIn: receives up to `length` bytes; kOut: holds them
    uint32_t length = 0;
    uint32_t timeoutMs = 10000;
    uint32_t transferred = 0; // bytes moved (written by the driver)
    uint8_t status = 0;       // SCSI status byte (written by the driver)
};

// Any thread; requests are serialised by the caller's own link.
class Driver {
public:
    virtual ~Driver() = default;
    // False when the pass-through layer is not usable at all.
    virtual bool Ready() = 0;
    // Number of host adapters (highest adapter number + 1).
    virtual int AdapterCount() = 0;
    virtual Result Execute(int adapter, int target, int lun, Request& request) = 0;
};

// The process's driver: the simulator when one was installed with SetDriver, else SG_IO.
Driver& CurrentDriver();
// Installs a driver for the process (null restores the default).
void SetDriver(std::shared_ptr<Driver> driver);

// The standard 36-byte INQUIRY answer of a target: vendor (8 bytes) at 8, product (16) at 16.
std::vector<uint8_t> InquiryData(const std::string& vendor, const std::string& product,
                                 uint8_t deviceType = 3);

// ---- Simulated driver -------------------------------------------------------------------

struct SimTarget {
    std::string vendor = "SIMVEND";
    std::string product = "SIMDISK";
    // Vendor command (anything but INQUIRY): for kIn fill `data` (resized to what the target
    // returns; the host gets at most its request length); for kOut `data` holds the block.
    // Return false for CHECK CONDITION.
    std::function<bool(const std::vector<uint8_t>& cdb, Direction direction, std::vector<uint8_t>& data)>
        command;
    bool silent = false;    // requests time out
    bool noInquiry = false; // INQUIRY fails (CHECK CONDITION)
};

class SimDriver : public Driver {
public:
    bool Ready() override;
    int AdapterCount() override;
    Result Execute(int adapter, int target, int lun, Request& request) override;

    void SetReady(bool ready);
    void SetAdapterCount(int count);
    std::shared_ptr<SimTarget> Add(int adapter, int target, SimTarget t);
    void Remove(int adapter, int target);
    // Every CDB executed, in order, with the adapter and target it went to.
    struct Call {
        int adapter, target;
        std::vector<uint8_t> cdb;
        std::vector<uint8_t> dataOut;
    };
    std::vector<Call> Calls() const;
    void ClearCalls();

private:
    void Remove_(int adapter, int target);
    mutable std::mutex mutex_;
    bool ready_ = true;
    int adapters_ = 1;
    std::vector<std::tuple<int, int, std::shared_ptr<SimTarget>>> targets_;
    std::vector<Call> calls_;
};

} // namespace qor::io::scsi
