// The triple spectrometer's simulators: its single-board K7420 code table (0x90 with 8 data
// bytes) for qor::sim::K7420Board, and the Tarvex library stand-in with the pool module
// (QOR_SIM_TARVEX, QOR_SIM_TARVEX_PARTIAL, QOR_SIM_Q83500_POOL: built files to copy).
#pragma once

#include "k7420_sim.h"

namespace qor::sim {

inline K7420Board::CodeTable Q83500Codes() {
    K7420Board::CodeTable t = K7420Board::HalcyonCodes();
    t[0x90] = 8;
    return t;
}

} // namespace qor::sim
