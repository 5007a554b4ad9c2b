// A simulated motor and acquisition controller on the SCSI pass-through simulator: answers
// INQUIRY with its vendor and product and the vendor commands (system, parallel I/O, motors,
// acquisition). Step moves end at once at their target; limit moves end at the limit of their
// direction. Every block received is in the driver's call record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qor/io/scsi.h"

namespace qor::sim {

class DrovanController {
public:
    // Installs the controller at adapter/target of `driver`.
    DrovanController(io::scsi::SimDriver& driver, int adapter, int target, std::string vendor = "ZQOSTRAK",
                     std::string product = "TORVANDELIX 2.0");

    std::shared_ptr<io::scsi::SimTarget> target() { return target_; }

    // ---- state the test reads or sets (under the controller's lock) ----
    std::array<int32_t, 4> positions() const;
    void SetPosition(int motor, int32_t position);
    std::array<uint16_t, 3> motorUnits = {1, 255, 255}; // words of the system information block
    std::array<uint16_t, 3> ioUnits = {2, 255, 255};
    std::array<int32_t, 2> limits = {-50000, 50000}; // positions of limit 1 and limit 2
    std::array<uint16_t, 8> dcStates = {1, 2, 3, 0, 0, 0, 0, 0};
    uint16_t pioIn = 0xBEEF;
    uint16_t pioOut() const;
    std::vector<uint8_t> systemData() const; // the 512 bytes last written
    std::array<int32_t, 3> counts = {1000, 2000, 3000};
    uint32_t shortBlock = 0; // data-in blocks come this many bytes short

private:
    bool Command(const std::vector<uint8_t>& cdb, io::scsi::Direction dir, std::vector<uint8_t>& data);

    mutable std::mutex mutex_;
    std::shared_ptr<io::scsi::SimTarget> target_;
    std::array<int32_t, 4> pos_ = {0, 0, 0, 0};
    std::array<int32_t, 4> limitState_ = {0, 0, 0, 0};
    uint16_t pioOut_ = 0;
    std::vector<uint8_t> system_ = std::vector<uint8_t>(512, 0);
    std::array<int32_t, 3> first_ = {0, 0, 0}, second_ = {0, 0, 0};
    std::array<int32_t, 3> enabled_ = {0, 0, 0};
};

} // namespace qor::sim
