/*
 * Sends SCSI commands through an exchangeable Driver, either to real devices over the Linux SG_IO
 * ioctl or to targets simulated in memory. CurrentDriver creates the real driver on first use
 * unless SetDriver has installed another. Both kinds take a Request, fill in its status and
 * transferred count and report a Result. The simulated driver also records the calls it gets, and
 * its mutex guards its targets, settings and call list.
 */
#include "qor/io/scsi.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qor::io::scsi {

namespace {

// Generic SCSI devices listed in QOR_SCSI_DEVICES, each asked for its host number and id.
class SgDriver : public Driver {
public:
    bool Ready() override { return true; }

    int AdapterCount() override {
        int n = 0;
        // One more than the highest host number, not a count of devices: hosts 0 and 3 give 4, and
        // no devices give 0.
        for (const auto& d : Devices())
            n = std::max(n, d.host + 1);
        return n;
    }

    Result Execute(int adapter, int target, int lun, Request& r) override {
        // The device list is built afresh for this call, so a changed setting or host number takes
        // effect without a restart.
        for (const auto& d : Devices()) {
            if (d.host != adapter || d.id != target || d.lun != lun) continue;
            const int fd = ::open(d.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return Result::kNoTarget;
            uint8_t sense[32] = {};
            sg_io_hdr_t h{};
            h.interface_id = 'S';
            h.cmd_len = static_cast<unsigned char>(r.cdb.size());
            h.cmdp = r.cdb.data();
            h.dxfer_direction = r.direction == Direction::kIn    ? SG_DXFER_FROM_DEV
                                : r.direction == Direction::kOut ? SG_DXFER_TO_DEV
                                                                 : SG_DXFER_NONE;
            h.dxferp = r.data;
            h.dxfer_len = r.length;
            h.sbp = sense;
            h.mx_sb_len = sizeof sense;
            h.timeout = r.timeoutMs;
            const int rc = ::ioctl(fd, SG_IO, &h);
            ::close(fd);
            // When the ioctl itself fails, the header holds no outcome, so status and transferred
            // stay as the caller had them.
            if (rc < 0) return Result::kFailed;
            r.status = h.status;
            // The residual is what was asked for but not moved: 96 bytes with a residual of 60
            // give 36 transferred. Clamping keeps the unsigned subtraction from wrapping.
            const int residual = std::clamp<int>(h.resid, 0, static_cast<int>(r.length));
            r.transferred = r.length - static_cast<uint32_t>(residual);
            if ((h.info & SG_INFO_OK_MASK) == SG_INFO_OK) return Result::kGood;
            if (h.host_status == 0x03 /* DID_TIME_OUT */) return Result::kTimedOut;
            if (h.host_status == 0x04 /* DID_BAD_TARGET */ || h.host_status == 0x01 /* DID_NO_CONNECT */)
                return Result::kNoTarget;
            return Result::kFailed;
        }
        return Result::kNoTarget;
    }

private:
    struct Dev {
        std::string path;
        int host, id, lun;
    };
    std::vector<Dev> Devices() {
        std::vector<Dev> out;
        const char* env = std::getenv("QOR_SCSI_DEVICES");
        std::string list = env ? env : "";
        size_t pos = 0;
        // The last piece has no separator after it: end becomes the size and pos one more, which
        // ends the loop. With `<=`, the empty piece after a trailing ';' is visited too, and
        // skipped below.
        while (pos <= list.size()) {
            size_t end = list.find(';', pos);
            if (end == std::string::npos) end = list.size();
            std::string path = list.substr(pos, end - pos);
            pos = end + 1;
            if (path.empty()) continue;
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            sg_scsi_id id{};
            // A path that does not open or does not answer as an sg device is left out silently,
            // so Execute later reports kNoTarget for it.
            if (::ioctl(fd, SG_GET_SCSI_ID, &id) == 0) out.push_back({path, id.host_no, id.scsi_id, id.lun});
            ::close(fd);
        }
        return out;
    }
};

std::mutex g_driverMutex;
std::shared_ptr<Driver> g_scsiDriver;

} // namespace

// The reference does not share ownership: it is valid only as long as the installed driver lives,
// which SetDriver may end by replacing it.
Driver& CurrentDriver() {
    std::lock_guard<std::mutex> lock(g_driverMutex);
    if (!g_scsiDriver) g_scsiDriver = std::make_shared<SgDriver>();
    return *g_scsiDriver;
}

// A null pointer takes the present driver out, and the next CurrentDriver call makes a new
// SgDriver.
void SetDriver(std::shared_ptr<Driver> driver) {
    std::lock_guard<std::mutex> lock(g_driverMutex);
    g_scsiDriver = std::move(driver);
}

// Builds the 36-byte standard INQUIRY answer. Byte 4 counts the bytes that follow it, 36 - 5 = 31.
// Vendor and product are cut to 8 and 16 characters or padded with blanks: "AB" becomes "AB" and
// six blanks.
std::vector<uint8_t> InquiryData(const std::string& vendor, const std::string& product, uint8_t deviceType) {
    std::vector<uint8_t> d(36, 0);
    d[0] = deviceType;
    d[2] = 2;
    d[4] = 31;
    std::memset(d.data() + 8, ' ', 24);
    std::memcpy(d.data() + 8, vendor.data(), std::min<size_t>(vendor.size(), 8));
    std::memcpy(d.data() + 16, product.data(), std::min<size_t>(product.size(), 16));
    std::memcpy(d.data() + 32, "1.00", 4);
    return d;
}

// ---- SimDriver --------------------------------------------------------------------------

bool SimDriver::Ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
}

int SimDriver::AdapterCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return adapters_;
}

void SimDriver::SetReady(bool ready) {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = ready;
}

void SimDriver::SetAdapterCount(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    adapters_ = count;
}

// Replaces a target already at this address. The returned pointer is the one Execute uses, so a
// change made through it shows in later commands.
std::shared_ptr<SimTarget> SimDriver::Add(int adapter, int target, SimTarget t) {
    std::lock_guard<std::mutex> lock(mutex_);
    Remove_(adapter, target);
    auto p = std::make_shared<SimTarget>(std::move(t));
    targets_.emplace_back(adapter, target, p);
    return p;
}

// Expects the caller to hold mutex_, which lets Add remove and insert in one locked step.
void SimDriver::Remove_(int adapter, int target) {
    std::erase_if(targets_,
                  [&](const auto& e) { return std::get<0>(e) == adapter && std::get<1>(e) == target; });
}

void SimDriver::Remove(int adapter, int target) {
    std::lock_guard<std::mutex> lock(mutex_);
    Remove_(adapter, target);
}

std::vector<SimDriver::Call> SimDriver::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void SimDriver::ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

Result SimDriver::Execute(int adapter, int target, int lun, Request& r) {
    std::shared_ptr<SimTarget> t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Call c{adapter, target, r.cdb, {}};
        if (r.direction == Direction::kOut && r.data) c.dataOut.assign(r.data, r.data + r.length);
        // Recorded before the target is looked up, so commands to an absent or silent target
        // appear in Calls too.
        calls_.push_back(std::move(c));
        for (auto& e : targets_)
            if (std::get<0>(e) == adapter && std::get<1>(e) == target) t = std::get<2>(e);
    }
    r.transferred = 0;
    r.status = 0;
    // The copied shared_ptr keeps the target alive after the lock is released, even if Remove
    // drops it meanwhile. The handler below runs without the lock and may therefore call back into
    // the driver.
    if (!t || lun != 0) return Result::kNoTarget;
    if (t->silent) return Result::kTimedOut;
    std::vector<uint8_t> data;
    bool ok = false;
    // INQUIRY (0x12) is answered here and never reaches the target's own handler. Other commands
    // fail with CHECK CONDITION when no handler is set.
    if (!r.cdb.empty() && r.cdb[0] == 0x12) {
        ok = !t->noInquiry;
        if (ok) data = InquiryData(t->vendor, t->product);
    } else if (t->command) {
        if (r.direction == Direction::kOut && r.data)
            data.assign(r.data, r.data + r.length);
        else if (r.direction == Direction::kIn)
            data.resize(r.length);
        ok = t->command(r.cdb, r.direction, data);
    }
    if (!ok) {
        r.status = 0x02; // CHECK CONDITION
        return Result::kFailed;
    }
    if (r.direction == Direction::kIn && r.data) {
        // The handler may resize data; what exceeds the caller's buffer is cut off.
        const size_t n = std::min<size_t>(data.size(), r.length);
        std::memcpy(r.data, data.data(), n);
        r.transferred = static_cast<uint32_t>(n);
    } else if (r.direction == Direction::kOut) {
        r.transferred = r.length;
    }
    return Result::kGood;
}

} // namespace qor::io::scsi
