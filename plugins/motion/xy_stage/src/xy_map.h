// The XY mapping modificator: the map area drawn on the live video image (the shared video
// pointer parameters) becomes the "x" and "y" axes of a spectral-image map, each point a stage
// position relative to the stage at map start and the laser spot.
#pragma once

#include <cstdint>
#include <vector>

#include "qor/sdk/object_base.h"
#include "qor/sdk/polygon_mask.h"

namespace qor::xystage {

// Grid sizes along an axis are kept within 1 .. kMaxPoints.
inline constexpr std::int32_t kMaxPoints = 16536;

class XyMapModificator final : public sdk::ObjectBase<IQorModificator> {
public:
    XyMapModificator();
    HResult ClaimAxes(std::uint32_t* mode, const char** names, std::int32_t* sizes, std::int32_t* indexes,
                      std::uint32_t* useFlags, double* from, double* to, double* step,
                      std::int32_t count) override;
    HResult PrepareAxes(std::uint32_t* mode, const char** names, std::int32_t* sizes, std::int32_t* indexes,
                        std::uint32_t* useFlags, double* from, double* to, double* step,
                        std::int32_t count) override;
    // (state, names, indexes, counts, nominal, positions, axis count)
    HResult AdjustPoint(Word w1, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7) override;
    // (state, names, indexes, counts, from, to, axis count, process, region, reserved)
    HResult Start(Word w1, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7, Word w8, Word w9,
                  Word w10) override;
    // (names, nominal, counts, axis count, reserved)
    HResult Finish(Word w1, Word w2, Word w3, Word w4, Word w5) override;

private:
    std::int32_t Pairs() const;
    std::int32_t Size(int k) const;
    void BuildMask();

    std::uint32_t videoMode_ = 2;
    std::vector<double> videoPoints_;
    double videoRect_[6] = {0, 0, 0, 0, 0, 0};
    std::uint32_t videoSizes_[3] = {10, 5, 4};

    sdk::PolygonMask mask_;
    double start_[2] = {0, 0};
    int scannerAxis_ = 0;
    double scannerCentre_ = 0;
    int claimedUnset_ = 0;
};

} // namespace qor::xystage
