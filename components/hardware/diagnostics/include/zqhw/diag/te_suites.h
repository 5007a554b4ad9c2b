// The suites of the TE cooler/shutter board tests.
#pragma once

#include <memory>
#include <span>

#include "zqhw/diag/te_engine.h"

namespace zqhw::te {

// "PowerUp Test": the fixture FPGA's walking bit, the cooler 1 I/O expander, the supply rails.
std::unique_ptr<CZQTEBoardSuite> MakePowerUpSuite();

// The supply table of the power-up test (18 rows; the short form leaves out the 52 V row).
std::span<const TEChannelRecord> PowerUpSupplyTable(bool skipShutterSupply);

} // namespace zqhw::te
