#pragma once
// The set-up the engine tests share: the kernel started with the commander at hand, the
// exposure of a detector and an X/Y map over the fixture stage.

#include <cstdint>
#include <vector>

#include "acq_fixture.h"

namespace qor::acqtest {

class EngineTest : public AcqTest {
protected:
    // Starts the kernel and takes the commander; a fatal failure without one (call it through
    // ASSERT_NO_FATAL_FAILURE).
    void StartCommander();
    // Exposure time (s) and accumulation number of detector `det` (1 the main one).
    void Exposure(double seconds, std::uint32_t number, int det = 1);
    // Exposure time (s) of detector `det` alone; its accumulation number stays.
    void ExposureTime(double seconds, int det = 1);
    // A map over the axes "X" and "Y" (x = position, in um) from 0 to `to`, in steps of `step`,
    // with `size` points along each axis, both axes used.
    void XYMap(const std::vector<double>& to, const std::vector<double>& step,
               const std::vector<std::uint32_t>& size);

    IQorCommander* commander = nullptr;
};

} // namespace qor::acqtest
