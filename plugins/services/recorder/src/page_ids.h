#pragma once

// Control ids of the dispatcher's acquisition pages (the short page uses the same ids), shared
// by the pages and the tests that drive them.

namespace qor::recorder::page_ids {

enum : int {
    kExposure = 3000,
    kAccumulation,
    kBinning,
    kUnit,
    kAccMode,
    kSpike,
    kRange,
    kFrom,
    kTo,
    kAutofocus,
    kShift,
    kLowSignal,
    kThreshold,
    kRepeat,
    kSpot,
    kSpotX,
    kSpotY,
};

} // namespace qor::recorder::page_ids
