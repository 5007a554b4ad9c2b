// The filter wheel: moves checked for arrival (a wheel not seen where it was sent keeps the last
// filter) and the reference on its switch.
#include <cmath>

#include "pace.h"
#include "qor/halcyon/core/motion.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"

namespace qor::halcyon {

HResult Motion::GoFilter(double target) {
    const std::int32_t shutter = kShutter2;
    const double open = 1, closed = 0;
    IQorLegacyMotorController* d = Driver();
    if (target < 0 || target > 48) {
        GoOne(shutter, open);
        HResult result = kOk;
        if (d) {
            // The reference run goes through the selected driver (the K7420 board too). The
            // wheel is zeroed on its switch, once it got there: a K7420 board starts the run and
            // answers at once, and a counter zeroed then counts the way to the switch.
            result =
                d->MoveToLimitPosition(Address[kFilter], Acceleration[kFilter], Speed[kFilter], 0, "Step");
            if (Succeeded(result)) result = WaitForMotor(kFilter, kCommutationWaitMs);
            if (Succeeded(result)) d->SetMotorPosition(Address[kFilter], 0.0f);
        }
        GoOne(shutter, closed);
        return result;
    }
    if (inFilter_) return kFail;
    inFilter_ = true;
    struct Guard {
        bool& f;
        ~Guard() { f = false; }
    } guard{inFilter_};
    const std::int32_t filterCh = kFilter;
    Stop(&filterCh, 1);
    const bool wasOpen = Shutter2Pos == 0;
    GoOne(shutter, open);
    GoOne(shutter, open);
    if (wasOpen) ShutterReopenAfterFilter = true;
    bool reached = !d;
    for (int attempt = 0; attempt < 6 && d && !reached; ++attempt) {
        Stop(&filterCh, 1);
        // A move the driver refused is another attempt used, not an arrival.
        if (Failed(d->MoveToStepPosition(Address[kFilter], Acceleration[kFilter], Speed[kFilter], 0, 0,
                                         &target, "Step")))
            continue;
        const std::uint64_t start = os::MonotonicMilliseconds();
        double step = 0;
        bool read = false;
        for (std::uint32_t pass = 1;; ++pass) {
            std::int32_t busy = 0;
            read = Succeeded(ReadMotor(Address[kFilter], "Step", Name[kFilter], &step, &busy, nullptr));
            if (!read || !busy || os::MonotonicMilliseconds() - start >= kCommutationWaitMs ||
                pass >= PollPasses(kCommutationWaitMs))
                break;
            k7420::ServeInsideControllerCall(kPumpPerPoll);
            os::Sleep(kPollPauseMs);
        }
        // A wheel whose position could not be read has not been seen to arrive.
        reached = read && step == std::trunc(target);
    }
    if (!reached) {
        CloseWaitingMessage();
        Tell("CLICK OK AND INIT THE FILTER WHEEL", "Filter Error");
        // The wheel is not where it was sent: the last filter that was reached stays.
        return kFail;
    }
    if (Koef[kFilter] != 0) {
        std::int32_t i = 0;
        if (ToInt(target / Koef[kFilter], &i)) ActiveFilter = i;
    }
    if (!d) m_Pos[kFilter] = target;
    return kOk;
}

HResult Motion::FilterReference() {
    IQorLegacyMotorController* d = Driver();
    const std::int32_t filter = kFilter;
    GoOne(kShutter2, 1);
    HResult result = kOk;
    for (int pass = 0; pass < 2 && d; ++pass) {
        // The reference goes through the selected driver (the K7420 board too).
        // A wheel not sent to, or not seen on, its switch is not zeroed there.
        if (Failed(
                d->MoveToLimitPosition(Address[kFilter], Acceleration[kFilter], Speed[kFilter], 0, "Step")) ||
            Failed(WaitForMotor(filter, kCommutationWaitMs))) {
            result = kFail;
            break;
        }
        d->SetMotorPosition(Address[kFilter], 0.0f);
    }
    GoOne(kShutter2, 0);
    return result;
}

} // namespace qor::halcyon
