#pragma once
// IQorProjector: the objects registered under "Projector".
// Threads: slots run on the kernel's thread; another thread calls them only holding the kernel lock.

#include "qor/object.h"

namespace qor {

// Objects registered under "Projector" (the PL projector): each computes a few values
// ("projections") per spectrum of a spectral image, which the map analysis shows as maps.
class IQorProjector : public IQorObject {
public:
    // 8: projection `index`: kind (the maps' instance name), name (their title), colour and flags
    // (bit 0: in use), and the number of projections; each out pointer optional.
    virtual HResult GetProjection(std::int32_t index, const char** kind, const char** name,
                                  std::int32_t* colour, std::uint32_t* flags, std::int32_t* count) = 0;
    // 9: one float per projection for spectrum `index` of `source` into results (as many as the
    // projections); key1 and key2 identify the source (its id and revision); `maps` the map
    // objects being filled (null where there is none), or null.
    virtual HResult Project(const float* values, std::int32_t count, std::int32_t index, IQorObject* source,
                            float* results, std::int32_t key1, std::int32_t key2,
                            IQorObject* const* maps) = 0;
    virtual ~IQorProjector() = default; // 10
};

} // namespace qor
