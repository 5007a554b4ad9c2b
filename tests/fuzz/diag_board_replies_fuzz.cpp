// The diagnostic fixtures' board replies: the TE cooler/shutter board fixture's bus reads (FPGA
// registers, ADC samples, I/O expanders, the LM75) as its suites take them, through the suite's
// run as the fixture starts it. The input:
//   byte 0: the suite (power-up, cooler 1, cooler 2, front panel LEDs, shutter, LM75);
//   byte 1: bit 0 the "Skip Shutter Supply Tests" variable, bit 1 a read past the input raises
//           (as the fixture's transfer does) instead of failing;
//   bytes 2-5: the "Board Revison" variable (a whole number), bytes 6-9 and 10-13: R5 and R6 (the
//           bits of a float, any of them);
//   the rest: the bytes every bus read returns, in turn; a read past them fails.
// The run's pauses go by on a test clock.
#include <qor/com/errorinfo.h>
#include <qor/os/clock.h>

#include <cstring>
#include <memory>

#include "zqhw/diag/te_suites.h"

namespace {

using namespace zqhw::te;

class ReplyHost : public TEBoardHost {
public:
    ReplyHost(const std::uint8_t* data, std::size_t size, bool raise)
        : data_(data), size_(size), raise_(raise) {}

    CComVariant revision, r5, r6, skip;

    HRESULT BusWrite(uint8_t, const uint8_t*, uint8_t) override { return S_OK; }
    HRESULT BusRead(uint8_t, uint8_t* buffer, uint8_t length) override {
        if (size_ - at_ < length) {
            if (raise_) throw qor::com::ComError(E_FAIL);
            return E_FAIL;
        }
        std::memcpy(buffer, data_ + at_, length);
        at_ += length;
        return S_OK;
    }
    bool PrepareEventInfo(long, long) override { return true; }
    HRESULT SendStatus(const std::string&, long) override { return S_OK; }
    HRESULT SendCompletion(const std::string&, long) override { return S_OK; }
    CComVariant ReadVariable(Variable v) override {
        switch (v) {
        case Variable::kR5:
            return r5;
        case Variable::kR6:
            return r6;
        case Variable::kBoardRevision:
            return revision;
        case Variable::kSkipShutterSupplyTests:
            return skip;
        }
        return CComVariant();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool raise_;
};

CComVariant Float(const std::uint8_t* bytes) {
    CComVariant v;
    v.vt = VT_R4;
    std::memcpy(&v.fltVal, bytes, sizeof v.fltVal);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 14;
    if (size < kHeader) return 0;
    static qor::os::ManualClock clock;
    static const bool installed = [] {
        clock.SetYieldOnSleep(false);
        qor::os::SetClock(&clock);
        return true;
    }();
    (void)installed;
    std::unique_ptr<CZQTEBoardSuite> suite;
    switch (data[0] % 6) {
    case 0:
        suite = MakePowerUpSuite();
        break;
    case 1:
        suite = MakeCooler1Suite();
        break;
    case 2:
        suite = MakeCooler2Suite();
        break;
    case 3:
        suite = MakeFrontPanelLedSuite();
        break;
    case 4:
        suite = MakeShutterSuite();
        break;
    default:
        suite = MakeLm75Suite();
        break;
    }
    ReplyHost host(data + kHeader, size - kHeader, (data[1] & 2) != 0);
    host.skip.vt = VT_BOOL;
    host.skip.boolVal = (data[1] & 1) ? VARIANT_TRUE : VARIANT_FALSE;
    host.revision.vt = VT_I4;
    std::memcpy(&host.revision.lVal, data + 2, sizeof host.revision.lVal);
    host.r5 = Float(data + 6);
    host.r6 = Float(data + 10);
    suite->Bind(5, 1 + data[0] % 6, &host);
    suite->Run();
    return 0;
}
