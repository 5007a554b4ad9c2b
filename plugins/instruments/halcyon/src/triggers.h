// The plug-in's acquisition and video triggers.
#pragma once

#include <cstdint>

#include "qor/sdk/object_base.h"

namespace qor::halcyon {

// Two triggers, one acting around an acquisition and one around live video. AcqTrigger carries
// timing and shutter state from Start and Go over to GetStatus and Stop, so the same object has to
// serve the whole run; VideoTrigger likewise keeps the configuration that Stop returns to.
class AcqTrigger : public sdk::TriggerBase {
public:
    HResult Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*, std::int32_t*,
                  std::int32_t, IQorObject* detector, void*) override;
    HResult Stop(Word) override;
    HResult Go(IQorObject*, std::int32_t phase, std::uint32_t mode, const std::int32_t*, const std::uint32_t*,
               const std::int32_t*, std::int32_t, double* exposure, IQorObject*, IQorObject* data) override;
    HResult GetStatus(IQorObject*, std::int32_t* status, std::int32_t*) override;

private:
    HResult WriteConfiguration(IQorObject* data);
    std::uint32_t startTick_ = 0;
    // In seconds; Go replaces it just with a finite, nonzero value.
    double exposure_ = 0;
    // Turns true once the first start with a detector has been made.
    bool firstStart_ = false;
    bool shutter2AtZero_ = false;
    bool skip_ = false;
};

class VideoTrigger : public sdk::TriggerBase {
public:
    HResult Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*, std::int32_t*,
                  std::int32_t, IQorObject*, void*) override;
    HResult Stop(Word) override;
    HResult GetStatus(IQorObject*, std::int32_t* status, std::int32_t*) override;

private:
    // The selected video source; with `twinsweep` the "Twinsweep" source counts as 0.
    std::int32_t Source(bool twinsweep) const;
    // The one of configurations 21, 22 and 23 found in force at Start.
    std::int32_t saved_ = 0;
};

} // namespace qor::halcyon
