// Detra32: the GPIB CCD controller (`GpibCcd`) and the emulator behind the flat exports.
#include "detra32.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "config.h"
#include "link.h"
#include "postprocess.h"
#include "qor/com/msgbox.h"
#include "qor/os/clock.h"
#include "qor/os/number_parser.h"

// Drives a CCD camera controller through numbered text commands on a GPIB link, and offers an
// emulator with the same device interface that fills regions with synthetic data. The flat exports
// at the end create either device and forward each call through Guard, which turns exceptions into
// status codes. A caller sets properties, then RegionSet to size the buffer, then Go, and then
// polls Busy until the state is 0. On the real device that polling does the work: a mode number
// shared by Go, Busy and Stop moves the run from exposure through transfer to post-processing.
#define DETRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace detra32 {

namespace {

// Largest readout the driver accepts from the controller (words per accumulation).
constexpr int64_t kMaxPixels = 64 * 1024 * 1024;
// Largest extra-pixel count per row the driver accepts.
constexpr int32_t kMaxExtraPixels = 65535;

// Offsets count from the start of the property, whose first four bytes are the id, so `at` 4 is
// the first byte of `value` and `at` 8 the fifth. memcpy reads the number whatever the alignment
// of the bytes.
int32_t I32(const CcdProperty* p, int at) {
    int32_t v;
    std::memcpy(&v, p->value + (at - 4), 4);
    return v;
}
void SetI32(CcdProperty* p, int at, int32_t v) {
    std::memcpy(p->value + (at - 4), &v, 4);
}
// Writes two bytes only, so two words can share one 32-bit slot: `at` 4 and `at` 6 are the lower
// and upper halves of the first four value bytes.
void SetW(CcdProperty* p, int at, uint16_t v) {
    std::memcpy(p->value + (at - 4), &v, 2);
}
uint16_t W(const CcdProperty* p, int at) {
    uint16_t v;
    std::memcpy(&v, p->value + (at - 4), 2);
    return v;
}

// ---- GpibCcdBase ----------------------------------------------------------------------------

class GpibCcdBase : public CcdDevice {
public:
    // Translates the caller's mode for command 311: 3 stays 3, 0 becomes 1, and any other value is
    // sent as 0. The reply to Ack is not checked, so the status is kOk even if the controller
    // refused.
    int32_t Go(int32_t m) override {
        link_->Command(311, {0, m == 3 ? 3 : m == 0 ? 1 : 0});
        link_->Ack();
        return kOk;
    }
    int32_t Busy(int32_t* state) override {
        *state = 1;
        link_->Flush();
        link_->Command(312, {0});
        // The status query gets a longer timeout than the usual one second. It is put back below
        // on the failure path too, because later commands rely on the short one.
        link_->SetTimeout(kT10s);
        std::vector<int32_t> v;
        int32_t r = link_->Decimal(1, v);
        // A reply that arrives without a number counts as a failure, so v[0] is read only when it
        // exists.
        if (r == kOk && v.empty()) r = kEFail;
        if (r == kOk) *state = v[0];
        link_->SetTimeout(kT1s);
        return r; // a status that cannot be read is an error, not an endless "busy"
    }
    int32_t Stop() override {
        link_->Flush();
        link_->Command(314, {0});
        link_->Ack();
        ShutterClose();
        return kOk;
    }
    int32_t PropGet(CcdProperty* p) override {
        switch (p->id) {
        case 0:
            SetI32(p, 4, cleanCount_);
            return kOk;
        case 2:
            SetI32(p, 4, static_cast<int32_t>(config_.l11));
            SetI32(p, 8, static_cast<int32_t>(config_.l12));
            return kOk;
        case 4:
            SetW(p, 4, config_.l9);
            SetW(p, 6, config_.l10);
            return kOk;
        case 9: {
            int32_t info[3];
            // GetInfo is virtual and fills three 32-bit numbers, which take up value offsets 4, 8
            // and 12.
            GetInfo(info);
            for (int i = 0; i < 3; ++i)
                SetI32(p, 4 + 4 * i, info[i]);
            return kOk;
        }
        case 10:
            SetI32(p, 4, shutterOpen_);
            return kOk;
        default:
            return CCD_E_BADPROPERTY;
        }
    }
    int32_t PropSet(CcdProperty* p) override {
        const int32_t v = I32(p, 4);
        switch (p->id) {
        case 0:
            link_->Command(305, {0, v});
            link_->Ack();
            cleanCount_ = v;
            return kOk;
        case 1:
            return SetExposureTime(v);
        case 3:
            return SetTemperatureSetPoint(v);
        case 10:
            // Only the value 1 opens the shutter; 0 and every other number close it.
            return v == 1 ? ShutterOpen() : ShutterClose();
        case 11:
            link_->Command(330, {0, static_cast<uint16_t>(v)});
            link_->Ack();
            return kOk;
        default:
            return CCD_E_BADPROPERTY;
        }
    }
    // Reads one number and returns it in w[0], cut to 16 bits; w[1] and w[2] are set to 0. When no
    // number came w[0] is 0 as well, so the caller has to check the status to tell that from a
    // real zero.
    virtual int32_t ReadController308(uint16_t w[3]) {
        link_->Command(308, {0});
        std::vector<int32_t> v;
        const int32_t r = link_->Decimal(1, v);
        w[0] = v.empty() ? 0 : static_cast<uint16_t>(v[0]);
        w[1] = w[2] = 0;
        return r == kOk ? kOk : r;
    }
    virtual int32_t ShutterOpen() {
        link_->Command(320, {0, 1});
        link_->Ack();
        shutterOpen_ = 1;
        return kOk;
    }
    virtual int32_t ShutterClose() {
        link_->Command(320, {0, 0});
        link_->Ack();
        shutterOpen_ = 0;
        return kOk;
    }
    virtual int32_t SetTemperatureSetPoint(int32_t v) {
        // The cast sends the low 16 bits as an unsigned number, so a set point of -10 goes out as
        // 65526.
        link_->Command(307, {0, static_cast<uint16_t>(v)});
        link_->Ack();
        return kOk;
    }
    virtual int32_t SetExposureTime(int32_t v) {
        link_->Command(301, {0, v});
        link_->Ack();
        return kOk;
    }
    virtual int32_t GetInfo(int32_t out[3]) {
        const auto info = config_.Info();
        std::copy(info.begin(), info.end(), out);
        return kOk;
    }

protected:
    explicit GpibCcdBase(std::unique_ptr<GpibLink> link, const LoadConfig& config)
        : link_(std::move(link)), config_(config) {}
    virtual ~GpibCcdBase() = default;

    // The device owns the link; it is closed off with the device when Release deletes it.
    std::unique_ptr<GpibLink> link_;
    LoadConfig config_;
    // cleanCount_ and shutterOpen_ mirror what was last sent, not what the controller reports;
    // PropGet answers 0 and 10 from them without using the link.
    int32_t cleanCount_ = 0;
    int32_t shutterOpen_ = 0;
};

// ---- GpibCcd ----------------------------------------------------------------------------------

class GpibCcd final : public GpibCcdBase {
public:
    GpibCcd(std::unique_ptr<GpibLink> link, const LoadConfig& config)
        : GpibCcdBase(std::move(link), config) {}

    // The start-up steps after the link is open; false when the timing tables failed.
    bool Build(const std::string& ccdDirectory) {
        // Command 300 comes first, then the timing tables, then the configuration. A table failure
        // does not cut the sequence short; it is only reported at the end, and the creating export
        // then releases the device.
        link_->Command(300, {0});
        link_->Ack();
        const bool tables = DownloadTables(ccdDirectory);
        link_->SetTimeout(kT10s);
        const LoadConfig& c = config_;
        // Sends a 0, then L1 to L16 in number order and the two totals. LoadConfig declares its
        // fields in a different order, so this list must not be rearranged to match the struct.
        link_->Command(328, {0, c.l1, c.l2, c.l3, c.l4, c.l5, c.l6, c.l7, static_cast<int32_t>(c.l8), c.l9,
                             c.l10, static_cast<int32_t>(c.l11), static_cast<int32_t>(c.l12), c.l13, c.l14,
                             c.l15, c.l16, c.totalX, c.totalY});
        link_->Ack();
        link_->SetTimeout(kT3s);
        link_->Command(330, {0, 0});
        link_->Ack();
        link_->SetTimeout(kT1s);
        // Firmware version: "z" alone, the reply from its third character on.
        qor::os::Sleep(20);
        link_->Send("z");
        // The version decides later behaviour: a threshold of 1.8 picks the way accumulated runs
        // are read. A reply of two characters or fewer, or one that gives no finite number, leaves
        // 0.0 and so selects the paths for older firmware.
        std::string reply;
        link_->Ack(128, &reply);
        QOR_NUMBER_PARSER_BEGIN
        firmware_ = reply.size() > 2 ? std::strtod(reply.c_str() + 2, nullptr) : 0.0;
        QOR_NUMBER_PARSER_END
        if (!std::isfinite(firmware_)) firmware_ = 0.0;
        return tables;
    }

    int32_t Go(int32_t m) override {
        // Accumulation counts of 0 and 1 both mean a single block of data. With 1000 pixels set at
        // count 1 the buffer has 2002 bytes; raising the count to 4 would need 8001, so Go refuses
        // until RegionSet has run again.
        const int32_t factor = accumulations_ > 1 ? accumulations_ : 1;
        // The buffer was sized for the accumulations of the last region set: a run of more would
        // not fit.
        if (static_cast<int64_t>(pixelCount_) * 2 * factor + 1 > static_cast<int64_t>(buffer_.size()) &&
            pixelCount_ > 0)
            return kEInvalidArg;
        int32_t r = kOk;
        // Three ways to start, in this order of precedence: an accumulated run (mode 4), a start
        // with the four values of properties 18 to 21 when the third is positive (mode 1), or the
        // plain start of the base class (mode 1).
        if (accumulations_ > 1) {
            link_->Command(329, {0, accumulations_, multiShutterMode_});
            link_->Ack();
            link_->warnings = 0;
            mode_ = 4;
        } else if (z351_[2] > 0) {
            link_->Command(351, {0, z351_[0], z351_[1], z351_[2], z351_[3]});
            link_->Ack();
            mode_ = 1;
        } else {
            // A non-zero property 21 forces start mode 3, but only while the accumulation count is
            // exactly 0; with a count of 1 the caller's `m` is used.
            r = GpibCcdBase::Go(z351_[3] != 0 && accumulations_ == 0 ? 3 : m);
            mode_ = 1;
        }
        readPos_ = 0;
        // Bytes of one accumulation, two per pixel. The accumulated readers multiply or repeat
        // this figure themselves.
        bytesToRead_ = static_cast<int64_t>(pixelCount_) * 2;
        return r;
    }

    // Each call advances the run by at most one stage, so the caller must keep polling until the
    // state is 0. A single run reports 2 while exposing, then 3 when the exposure ends, 3 again
    // after the transfer, and 0 once the data is processed. An accumulated run reports 2 while
    // nothing has arrived, then 1, then 0.
    int32_t Busy(int32_t* state) override {
        if (!state) return kEInvalidArg;
        if (!link_->ready()) return CCD_E_NOTREADY;
        switch (mode_) {
        case 0:
            *state = 0;
            return kOk;
        case 1: {
            const int32_t r = GpibCcdBase::Busy(state);
            if (r != kOk) return RunFailed(state, r);
            // The end of the exposure is reported first; the transfer starts with the next call,
            // which can block for a long time.
            if (*state == 0) {
                mode_ = 2;
                *state = 3;
            } else {
                *state = 2;
            }
            return r;
        }
        // Command 315 is sent once, on leaving mode 2, and the read follows in the same call
        // through the fallthrough.
        case 2:
            *state = 3;
            link_->Command(315, {0});
            link_->Ack();
            mode_ = 3;
            [[fallthrough]];
        case 3:
            return ReadSingle(state);
        case 4:
            // Firmware from 1.8 on delivers the accumulated run in one read; older firmware is
            // read block by block, with a status byte checked after each.
            return firmware_ >= 1.8 ? ReadRunAtOnce(state) : ReadRunByAccumulation(state);
        // The transfer has already ended here. The data is corrected in place, and only after this
        // call returns 0 are the region pointers ready to be read.
        case 5:
            PostProcess();
            mode_ = 0;
            *state = 0;
            link_->SetTimeout(kT1s);
            return kOk;
        default:
            return kOk;
        }
    }

    int32_t Stop() override {
        // A transfer still outstanding is read into the buffer before the stop command, limited to
        // the space left. In mode 4 a short text is sent instead.
        if (mode_ == 3 && bytesToRead_ > 0) {
            long got = 0;
            const long n = static_cast<long>(std::min<int64_t>(bytesToRead_, Room(readPos_)));
            if (n > 0) link_->BinaryRead(buffer_.data() + readPos_, n, got);
        } else if (mode_ == 4) {
            link_->Send(" ,");
            link_->Ack();
        }
        const int32_t r = GpibCcdBase::Stop();
        mode_ = 0;
        return r;
    }

    // Deletes the object, so the handle and all region data pointers end with this call.
    int32_t Release() override {
        delete this;
        return kOk;
    }

    int32_t PropGet(CcdProperty* p) override {
        switch (p->id) {
        case 8:
            return Temperatures(p);
        case 12:
            SetI32(p, 4, multiInterval_);
            return kOk;
        case 13:
            SetI32(p, 4, accumulations_);
            return kOk;
        case 15:
            SetI32(p, 4, multiShutterMode_);
            return kOk;
        case 16: {
            link_->Command(349, {0});
            std::vector<int32_t> v;
            const int32_t r = link_->Decimal(1, v);
            // When no number could be read the property gets -1 and the status reports the
            // failure.
            SetI32(p, 4, r == kOk && !v.empty() ? v[0] : -1);
            return r == kOk && v.empty() ? kEFail : r;
        }
        case 17: {
            // On firmware below 1.67 the query is not sent and the call succeeds with the
            // property's value left as the caller passed it.
            if (firmware_ < 1.67) return kOk;
            link_->Command(350, {0});
            std::vector<int32_t> v;
            if (link_->Decimal(1, v) != kOk || v.empty()) return CCD_E_BADPROPERTY;
            SetI32(p, 4, v[0]);
            return kOk;
        }
        case 18:
        case 19:
        case 20:
        case 21:
            // Properties 18 to 21 map to the four array elements 0 to 3.
            SetI32(p, 4, z351_[p->id - 18]);
            return kOk;
        case 22:
            SetI32(p, 4, adcSelect_);
            return kOk;
        case 23:
            std::memcpy(p->value, &firmware_, sizeof firmware_);
            return kOk;
        default:
            return GpibCcdBase::PropGet(p);
        }
    }

    int32_t PropSet(CcdProperty* p) override {
        const int32_t v = I32(p, 4);
        switch (p->id) {
        case 6:
            return SwitchTableSet(v);
        case 12:
            link_->Command(331, {0, v});
            link_->Ack();
            multiInterval_ = v;
            return kOk;
        case 13:
            // Only stored here. It takes effect in RegionSet, which sizes the buffer by it, and in
            // Go, which sends it; after raising it above 1, call RegionSet before Go.
            accumulations_ = v;
            return kOk;
        case 14:
            link_->Send("T,");
            return kOk;
        case 15:
            multiShutterMode_ = v;
            return kOk;
        case 18:
        case 19:
        case 20:
        case 21:
            z351_[p->id - 18] = v;
            return kOk;
        case 22: {
            if (!link_->ready()) return CCD_E_NOTREADY;
            adcSelect_ = v;
            extraPixels_ = 0;
            int32_t r = link_->Command(352, {0, v});
            // From firmware 1.8 on the controller answers the ADC choice with the number of extra
            // pixels per row. Older firmware sends no such number, so the count stays at the 0 set
            // above. RegionSet uses it to place the region pointers.
            if (firmware_ >= 1.8) {
                std::vector<int32_t> e;
                const int32_t rr = link_->Decimal(1, e);
                if (rr != kOk || e.empty()) return rr != kOk ? rr : kEFail;
                if (e[0] < 0 || e[0] > kMaxExtraPixels) return kEFail; // refused before use
                extraPixels_ = e[0];
            }
            return r;
        }
        default:
            return GpibCcdBase::PropSet(p);
        }
    }

    int32_t RegionSet(CcdRegion* regions, uint32_t count) override {
        if (!regions && count > 0) return kEInvalidArg;
        // Checked before anything is sent, because the bins are divisors further down.
        for (uint32_t i = 0; i < count; ++i)
            if (regions[i].xBin == 0 || regions[i].yBin == 0) return kEInvalidArg;
        const int32_t factor = accumulations_ > 1 ? accumulations_ : 1;
        // The same geometry with the same accumulation count is already set up, so the commands
        // are skipped and the buffer stays in place. The count is part of the comparison because
        // the buffer size depends on it; the output fields of the regions are not compared.
        if (cached_ && cacheAccumulations_ == accumulations_ && cache_.size() == count &&
            std::equal(cache_.begin(), cache_.end(), regions, [](const CcdRegion& a, const CcdRegion& b) {
                return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
                       a.xBin == b.xBin && a.yBin == b.yBin;
            }))
            return kOk;
        pixelCount_ = 0;
        const bool d = z351_[3] != 0;
        // The order of the tests matters: with property 21 set and 5 accumulations the format is
        // 3, not 2, as the first test wins. Formats 2 and 4 need firmware above 1.68; where no
        // test holds, the format stays 0.
        int format = 0;
        if (d && accumulations_ != 0)
            format = 3;
        else if (d && accumulations_ == 0 && firmware_ > 1.68)
            format = 4;
        else if (accumulations_ > 1 && firmware_ > 1.68)
            format = 2;
        // Set for a lone region whose height differs from its vertical bin: height 64 with yBin 1
        // gives 1, height 64 with yBin 64 gives 0. PostProcess uses it to decide whether extra
        // pixels have to be removed between rows.
        multiRowImage_ = count == 1 && regions[0].height != regions[0].yBin ? 1 : 0;
        link_->Command(325, {0, format, static_cast<int64_t>(count)});
        link_->Ack();
        int64_t words = 0;
        for (uint32_t i = 0; i < count; ++i) {
            CcdRegion& g = regions[i];
            link_->Command(326, {0, i, g.x, g.y, g.width, g.height, g.xBin, g.yBin});
            if (link_->Ack() == kEInvalidArg) return kEInvalidArg;
            // Integer division drops an incomplete bin: a width of 1025 with xBin 2 gives 512.
            g.binnedWidth = static_cast<uint16_t>(g.width / g.xBin);
            g.binnedHeight = static_cast<uint16_t>(g.height / g.yBin);
            words += int64_t{g.binnedWidth} * g.binnedHeight;
        }
        link_->SetTimeout(kT10s);
        int32_t r = link_->Command(327, {0});
        std::vector<int32_t> v;
        // The second of the two numbers is the controller's own pixel count per accumulation. If
        // it is missing, the -1 below fails the size test.
        const int32_t rr = link_->Decimal(2, v);
        link_->SetTimeout(kT1s);
        if (r == kOk && rr != kOk) r = rr;
        // The controller's pixel count sizes the buffer: it must cover the regions and stay sane.
        const int64_t pixels = v.size() >= 2 ? v[1] : -1;
        // The old buffer goes before the new count is judged, so data pointers from an earlier
        // call are invalid from here on, whether or not this call succeeds.
        FreeData();
        if (r != kOk || pixels < words || pixels > kMaxPixels) {
            ZeroOutputs(regions, count);
            return r != kOk ? r : kEAbort;
        }
        pixelCount_ = static_cast<int32_t>(pixels);
        try {
            // Two bytes per pixel and accumulation, plus two: one for the status byte that ends a
            // transfer and one that ReadAt keeps free. 1000 pixels with 4 accumulations give 8002
            // bytes.
            buffer_.assign(static_cast<size_t>(pixels * factor * 2 + 2), 0);
        } catch (const std::bad_alloc&) {
            pixelCount_ = 0;
            ZeroOutputs(regions, count);
            return kEOutOfMemory;
        }
        // Region 0 after the extra pixels; each later one after the previous region's data.
        int64_t offset = extraPixels_;
        for (uint32_t i = 0; i < count; ++i) {
            CcdRegion& g = regions[i];
            const int64_t size = int64_t{g.binnedWidth} * g.binnedHeight;
            // Guards the layout when the extra pixels make the regions longer than the
            // controller's count allowed for; nothing is handed out in that case.
            if ((offset + size) * 2 > static_cast<int64_t>(buffer_.size())) {
                FreeData();
                pixelCount_ = 0;
                ZeroOutputs(regions, count);
                return kEAbort;
            }
            g.data = reinterpret_cast<uint16_t*>(buffer_.data()) + offset;
            // With 8 extra pixels and two regions of 100 words, region 0 starts at word 8 and
            // region 1 at 8 + 100 + 8 = 116.
            offset += size + extraPixels_;
        }
        // Stored only after every step has succeeded. The copy also gives PostProcess the widths
        // and bins, so the caller's array is not needed later.
        cache_.assign(regions, regions + count);
        cacheAccumulations_ = accumulations_;
        cached_ = true;
        return kOk;
    }

    // Drops the buffer but keeps the pixel count, so a Go after this is refused with kEInvalidArg
    // until regions are set again.
    int32_t RegionReset() override {
        FreeData();
        return kOk;
    }

private:
    void FreeData() {
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        std::vector<uint8_t>().swap(buffer_);
        cache_.clear();
        cached_ = false;
        readPos_ = 0;
    }
    static void ZeroOutputs(CcdRegion* regions, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            regions[i].binnedWidth = regions[i].binnedHeight = 0;
            regions[i].data = nullptr;
        }
    }
    // Bytes the buffer holds from `pos` on.
    int64_t Room(int64_t pos) const { return static_cast<int64_t>(buffer_.size()) - pos; }

    // Binary read of `n` bytes at the read position, refused when the buffer cannot hold them.
    int32_t ReadAt(int64_t n, long& got) {
        got = 0;
        // At least one byte of the buffer stays unread. For 1000 pixels and 4 accumulations the
        // buffer has 8002 bytes, and the largest request, 8000 data bytes and one status byte,
        // just fits. The upper limit keeps the count within a 32-bit long.
        if (n < 0 || n > Room(readPos_) - 1 || n > 0x7FFFFFFF) return kEAbort;
        link_->SetTimeout(kT300s);
        const int32_t r = link_->BinaryRead(buffer_.data() + readPos_, static_cast<long>(n), got);
        link_->SetTimeout(kT1s);
        return r;
    }

    int32_t ReadSingle(int32_t* state) {
        *state = 3;
        long got = 0;
        const int32_t r = ReadAt(bytesToRead_, got);
        lastByte_ =
            got >= 0 && readPos_ + got < static_cast<int64_t>(buffer_.size()) ? buffer_[readPos_ + got] : 0;
        bytesToRead_ = 0;
        if (r == kOk) {
            mode_ = 5;
            return kOk;
        }
        // After a failed transfer, leftover input is discarded under a longer timeout before
        // command 344 asks for the status byte shown in the message. The mode returns to 0, so the
        // next Busy reports idle rather than trying again.
        link_->SetTimeout(kT3s);
        link_->Discard(100);
        link_->SetTimeout(kT1s);
        link_->Command(344, {0});
        std::vector<int32_t> v;
        link_->Decimal(1, v);
        char text[160];
        std::snprintf(text, sizeof text,
                      "Incomplete data transfer, \nLast Data byte :[%lx]\n Status Byte :[%lx]",
                      static_cast<unsigned long>(lastByte_),
                      static_cast<unsigned long>(static_cast<uint32_t>(v.empty() ? 0 : v[0])));
        qor::com::ComponentMessageBox(text, "Warning", qor::com::MB_ICONINFORMATION);
        mode_ = 0;
        *state = 0;
        return r; // the caller learns that no data came
    }

    // Ends the run: later Busy calls report idle, so the error code is delivered only once, by the
    // call that failed.
    int32_t RunFailed(int32_t* state, int32_t r) {
        mode_ = 0;
        *state = 0;
        return r;
    }

    int32_t ReadRunAtOnce(int32_t* state) {
        long got = 0;
        // Requests all accumulations and one trailing byte in a single read. No error and no bytes
        // means the run is still going; the mode is kept and the next poll asks again.
        const int32_t r = ReadAt(bytesToRead_ * accumulations_ + 1, got);
        if (r != kOk) return RunFailed(state, r);
        if (got == 0) {
            *state = 2;
            return kOk;
        }
        mode_ = 5;
        *state = 1;
        return kOk;
    }

    int32_t ReadRunByAccumulation(int32_t* state) {
        long got = 0;
        int32_t r = ReadAt(bytesToRead_ + 1, got);
        if (r != kOk) return RunFailed(state, r);
        if (got == 0) {
            *state = 2;
            return kOk;
        }
        // The last byte of each block is a status byte. Moving on by one less than was read makes
        // the next block overwrite it, which leaves the pixel data contiguous: for 1000 pixels the
        // first read brings 2001 bytes, the status is at 2000, and the next block starts there.
        readPos_ += got - 1;
        link_->warnings = 1;
        CheckStatus(buffer_[readPos_]);
        // The first block was read above, so the loop starts at 2. It blocks within this one Busy
        // call until all remaining accumulations are in, each requested with the length of the
        // block before.
        for (int32_t a = 2; a <= accumulations_; ++a) {
            const long n = got;
            r = ReadAt(n, got);
            if (r != kOk) return RunFailed(state, r);
            readPos_ += got - 1;
            CheckStatus(buffer_[readPos_]);
        }
        mode_ = 5;
        *state = 1;
        return kOk;
    }

    static void CheckStatus(uint8_t status) {
        // A status other than these two only shows a message; the run goes on.
        if (status == 0xA2 || status == 0xA6) return;
        char text[80];
        std::snprintf(text, sizeof text, "Controller State Error!\n Status Byte:[%ud]\n",
                      static_cast<unsigned>(status));
        qor::com::ComponentMessageBox(text, "Warning", qor::com::MB_ICONINFORMATION);
    }

    // Offset correction and removal of the extra pixels, inside the buffer's words.
    void PostProcess() {
        const int64_t words = static_cast<int64_t>(buffer_.size() / 2);
        int64_t n = pixelCount_;
        if (accumulations_ > 1) n *= accumulations_;
        int64_t rows = 0;
        std::vector<int64_t> widths;
        // Extra pixels are removed for an accumulated run or a multi-row image. Accumulations
        // count as rows, each made up of all region widths; a lone image uses its binned height.
        // In other cases no widths and 0 extra pixels are passed, since the region pointers
        // already step over them.
        if ((multiRowImage_ == 1 || accumulations_ > 1) && extraPixels_ != 0 && !cache_.empty()) {
            rows = accumulations_ > 1 ? accumulations_ : cache_[0].height / cache_[0].yBin;
            for (const CcdRegion& g : cache_)
                widths.push_back(g.width / g.xBin);
        }
        CorrectAndCompact(reinterpret_cast<uint16_t*>(buffer_.data()), words, n, adcSelect_ == 0, rows,
                          widths, widths.empty() ? 0 : extraPixels_);
    }

    // Sends eight tables, each split into four byte planes with the lowest byte first: the value
    // 0x12345678 contributes 0x78, 0x56, 0x34 and 0x12 to planes 0 to 3. The first table that
    // cannot be parsed ends the download, with the earlier ones already sent.
    bool DownloadTables(const std::string& directory) {
        for (int k = 0; k < 8; ++k) {
            if (!ParseTable(directory + kTableFiles[k], tableValues_)) return false;
            if (k == 0) qor::os::Sleep(10);
            const auto n = static_cast<int64_t>(tableValues_.size());
            std::vector<uint8_t> plane(tableValues_.size());
            for (int p = 0; p < 4; ++p) {
                for (size_t i = 0; i < tableValues_.size(); ++i)
                    plane[i] = static_cast<uint8_t>(tableValues_[i] >> (8 * p));
                // Tables start 1024 entries apart, from 53248 to 60416 for the eighth. ParseTable
                // accepts at most 1024 values, so a table cannot run into the next.
                link_->Command(340, {0, p, kTableAddress0 + 1024 * k, n});
                link_->Ack();
                link_->RawWrite(plane.data(), static_cast<long>(plane.size()));
            }
        }
        qor::os::Sleep(1000);
        return true;
    }

    // Copies the chosen set over the working file names and downloads those. With ADC 0 and set 3,
    // "\stid1603.tab" is copied to "stidle.tab" in the same directory. The ADC choice is part of
    // the name, so property 22 has to be set before property 6.
    int32_t SwitchTableSet(int32_t set) {
        const std::string dir = TableSetDirectory();
        const std::string name = TableSetName(adcSelect_, set);
        for (int k = 0; k < 8; ++k)
            CopyFileOver(dir + kTableStems[k] + name + ".tab", dir + "\\" + kTableFiles[k]);
        return DownloadTables(dir + "\\") ? kOk : kEAbort;
    }

    int32_t Temperatures(CcdProperty* p) {
        std::array<int32_t, 16> raw{};
        int32_t r = kOk;
        for (int i = 0; i < 16; ++i) {
            link_->Command(345, {0, kDiagChannels[i].code});
            std::vector<int32_t> v;
            r = link_->Decimal(1, v);
            if (r == kOk && v.empty()) r = kEFail;
            if (r == kOk) raw[i] = v[0];
        }
        if (r != kOk) {
            SetW(p, 4, 0), SetW(p, 6, 0), SetW(p, 8, 0);
            return r;
        }
        // The conversion takes all 16 channels in table order, although only three results are
        // returned: CCD_TEMP (index 10), SINK_TEMP (11) and VTHERM (9). Reordering kDiagChannels
        // would change what these indices pick.
        const auto s = ConvertDiagnostics(raw);
        SetW(p, 4, static_cast<uint16_t>(s[10]));
        SetW(p, 6, static_cast<uint16_t>(s[11]));
        SetW(p, 8, static_cast<uint16_t>(s[9]));
        return kOk;
    }

    // mode_ is 0 idle, 1 exposing, 2 exposure ended, 3 transferring, 4 accumulated run under way,
    // 5 data in and waiting for PostProcess.
    int32_t mode_ = 0, multiInterval_ = 0, accumulations_ = 0, multiShutterMode_ = 1;
    int32_t z351_[4] = {0, 0, 0, 0};
    int32_t adcSelect_ = 0, pixelCount_ = 0, multiRowImage_ = 0, extraPixels_ = 0;
    double firmware_ = 0.0;
    // Both count bytes, while pixelCount_ and extraPixels_ count 16-bit words.
    int64_t bytesToRead_ = 0, readPos_ = 0;
    uint8_t lastByte_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<CcdRegion> cache_;
    int32_t cacheAccumulations_ = 0;
    bool cached_ = false;
    std::vector<uint32_t> tableValues_;
};

// ---- Emulator ---------------------------------------------------------------------------------

class CcdEmulatorBase : public CcdDevice {
public:
    virtual ~CcdEmulatorBase() = default;
    virtual int32_t GetInfo(int32_t out[3]) = 0;
};

// Stands in for the controller without a link: properties are kept in arrays indexed by their id,
// and a run is over at the first Busy after Go. RegionSet keeps the caller's array rather than a
// copy, so that array must stay alive until RegionReset, another RegionSet or Release.
class CcdEmulator final : public CcdEmulatorBase {
public:
    explicit CcdEmulator(const LoadConfig& c) : info_(c.Info()) {}

    int32_t Go(int32_t) override {
        pending_ = true;
        return kOk;
    }
    int32_t Busy(int32_t* state) override {
        if (state) *state = 0;
        // Without regions the run stays pending, and data is produced by the first Busy after they
        // are set.
        if (pending_ && regions_ && count_ > 0) {
            for (uint32_t i = 0; i < count_; ++i) {
                const CcdRegion& g = regions_[i];
                if (!g.data) continue;
                for (uint32_t j = 0; j < g.binnedHeight; ++j)
                    for (uint32_t k = 0; k < g.binnedWidth; ++k) {
                        // Noise of 0 to 5000 on a sine between 0 and 20000, so the sum fits 16
                        // bits. The integer division k / 10 makes steps of ten columns: columns 20
                        // to 29 all use sin(2) and come to about 19093 plus noise.
                        const double v = (std::rand() & 0x7FFF) / 32767.0 * 5000 +
                                         std::sin(static_cast<double>(k / 10)) * 10000 + 10000;
                        g.data[j * g.binnedWidth + k] = static_cast<uint16_t>(static_cast<int32_t>(v));
                    }
            }
            pending_ = false;
        }
        return kOk;
    }
    int32_t Stop() override { return kOk; }
    int32_t Release() override {
        delete this;
        return kOk;
    }
    // The properties kept as 32-bit numbers and as words (4 holds two words).
    static bool IntProperty(int32_t id) { return id == 0 || id == 1 || id == 10 || id == 12 || id == 13; }
    static bool WordProperty(int32_t id) { return id == 3 || id == 5 || id == 6 || id == 14; }
    int32_t PropGet(CcdProperty* p) override {
        if (IntProperty(p->id) || p->id == 22) { // 22 is read only
            SetI32(p, 4, ints_[p->id]);
            return kOk;
        }
        if (WordProperty(p->id)) {
            SetW(p, 4, words_[p->id]);
            return kOk;
        }
        switch (p->id) {
        case 4:
            SetW(p, 4, words_[4]);
            SetW(p, 6, word4b_);
            return kOk;
        case 9:
            for (int i = 0; i < 3; ++i)
                SetI32(p, 4 + 4 * i, info_[i]);
            return kOk;
        default:
            return CCD_E_BADPROPERTY;
        }
    }
    int32_t PropSet(CcdProperty* p) override {
        if (IntProperty(p->id)) {
            ints_[p->id] = I32(p, 4);
            return kOk;
        }
        if (WordProperty(p->id)) {
            words_[p->id] = W(p, 4);
            return kOk;
        }
        switch (p->id) {
        case 4:
            words_[4] = W(p, 4);
            word4b_ = W(p, 6);
            return kOk;
        default:
            return CCD_E_BADPROPERTY;
        }
    }
    int32_t RegionSet(CcdRegion* regions, uint32_t count) override {
        if (!regions && count > 0) return kEInvalidArg;
        int64_t total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (regions[i].xBin == 0 || regions[i].yBin == 0) return kEInvalidArg;
            total += int64_t{regions[i].width / regions[i].xBin} * (regions[i].height / regions[i].yBin);
        }
        std::vector<uint16_t>().swap(buffer_);
        // Cleared before the allocation, so that after a failure Busy does not write through
        // regions whose buffer is gone.
        regions_ = nullptr;
        count_ = 0;
        try {
            buffer_.assign(static_cast<size_t>(total + 1), 0);
        } catch (const std::bad_alloc&) {
            for (uint32_t i = 0; i < count; ++i) {
                regions[i].binnedWidth = regions[i].binnedHeight = 0;
                regions[i].data = nullptr;
            }
            return kEOutOfMemory;
        }
        int64_t offset = 0;
        for (uint32_t i = 0; i < count; ++i) {
            CcdRegion& g = regions[i];
            g.binnedWidth = static_cast<uint16_t>(g.width / g.xBin);
            g.binnedHeight = static_cast<uint16_t>(g.height / g.yBin);
            g.data = buffer_.data() + offset;
            offset += int64_t{g.binnedWidth} * g.binnedHeight;
        }
        regions_ = regions;
        count_ = count;
        return kOk;
    }
    // Forgets the caller's array but keeps the buffer, so data pointers already handed out stay
    // valid until the next RegionSet or Release.
    int32_t RegionReset() override {
        regions_ = nullptr;
        count_ = 0;
        return kOk;
    }
    int32_t GetInfo(int32_t out[3]) override {
        std::copy(info_.begin(), info_.end(), out);
        return kOk;
    }

private:
    std::array<int32_t, 3> info_;
    // Indexed directly by property id, with 22 the highest. PropSet refuses 22, so it reads as 0.
    int32_t ints_[23] = {};
    // Indexed by property id up to 14; property 3 reads 1400 until it is set.
    uint16_t words_[15] = {0, 0, 0, 1400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t word4b_ = 0;
    CcdRegion* regions_ = nullptr;
    uint32_t count_ = 0;
    std::vector<uint16_t> buffer_;
    bool pending_ = false;
};

// Runs an export body: any exception ends in a status, never leaves the library.
template <class F> int32_t Guard(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return kEOutOfMemory;
    } catch (...) {
        return kEUnexpected;
    }
}

} // namespace

} // namespace detra32

using namespace detra32;

DETRA_EXPORT int32_t CcdCreateDevice(CcdDevice** out) {
    return Guard([&]() -> int32_t {
        if (!out) return kEInvalidArg;
        *out = nullptr;
        const std::string ccdDir = CcdDirectory();
        LoadConfig config;
        // The load file is read before the link is opened, so a bad configuration returns its own
        // status without touching the controller.
        const int32_t r = ReadLoadFile(ccdDir.c_str(), config);
        if (r != kOk) return r;
        auto link = std::make_unique<GpibLink>();
        if (link->Open(LinkDirectory()) != kOk) return kEAbort;
        auto* device = new GpibCcd(std::move(link), config);
        bool tables = false;
        try {
            tables = device->Build(ccdDir);
        } catch (...) {
            device->Release();
            throw;
        }
        if (!tables) {
            device->Release();
            return kEAbort;
        }
        *out = device;
        return kOk;
    });
}

DETRA_EXPORT int32_t CcdCreateEmulator(CcdDevice** out) {
    return Guard([&]() -> int32_t {
        if (!out) return kEInvalidArg;
        *out = nullptr;
        LoadConfig config;
        // The emulator needs the same load file as the real device, since its property 9 answers
        // come from it.
        const int32_t r = ReadLoadFile(CcdDirectory().c_str(), config);
        if (r != kOk) return r;
        *out = new (std::nothrow) CcdEmulator(config);
        return kOk;
    });
}

DETRA_EXPORT int32_t CcdCreateEmulatorFromSpec() {
    return 0;
}

DETRA_EXPORT int32_t CcdSaveAsEmulator() {
    return 0;
}

DETRA_EXPORT int32_t CcdGo(CcdDevice* d, int32_t mode) {
    return d ? Guard([&] { return d->Go(mode); }) : kEHandle;
}

DETRA_EXPORT int32_t CcdBusy(CcdDevice* d, int32_t* state) {
    if (!d) return kEHandle;
    if (!state) return kEInvalidArg;
    return Guard([&] { return d->Busy(state); });
}

DETRA_EXPORT int32_t CcdStop(CcdDevice* d) {
    return d ? Guard([&] { return d->Stop(); }) : kEHandle;
}

// The handle must not be used again after this call; the null test cannot recognise a released
// device.
DETRA_EXPORT int32_t CcdRelease(CcdDevice* d) {
    return d ? Guard([&] { return d->Release(); }) : kEHandle;
}

DETRA_EXPORT int32_t CcdPropGet(CcdDevice* d, CcdProperty* p) {
    if (!d) return kEHandle;
    if (!p) return kEInvalidArg;
    return Guard([&] { return d->PropGet(p); });
}

DETRA_EXPORT int32_t CcdPropSet(CcdDevice* d, CcdProperty* p) {
    if (!d) return kEHandle;
    if (!p) return kEInvalidArg;
    return Guard([&] { return d->PropSet(p); });
}

DETRA_EXPORT int32_t CcdRegionSet(CcdDevice* d, CcdRegion* regions, uint32_t count) {
    return d ? Guard([&] { return d->RegionSet(regions, count); }) : kEHandle;
}

DETRA_EXPORT int32_t CcdRegionReset(CcdDevice* d) {
    if (!d) return kEHandle;
    // The device's status is dropped: every non-null handle gets 0.
    Guard([&] { return d->RegionReset(); });
    return 0;
}
