// The suites of the TE cooler/shutter board tests.
#pragma once

#include <memory>
#include <span>

#include "zqhw/diag/te_engine.h"

namespace zqhw::te {

// "PowerUp Test": the fixture FPGA's walking bit, the cooler 1 I/O expander, the supply rails.
std::unique_ptr<CZQTEBoardSuite> MakePowerUpSuite();

// "Front Panel LED Test": the LEDs with the coolers off, each cooler stage at forced heat-sink
// temperatures, and with the LEDs disabled.
std::unique_ptr<CZQTEBoardSuite> MakeFrontPanelLedSuite();
// "Shutter Test": the shutter supply and drive voltages without and with the shutter voltage,
// and in the multiple-shutter set-up with the peak-voltage reset.
std::unique_ptr<CZQTEBoardSuite> MakeShutterSuite();
// "Cooler 1 Test" (read-back, 2-stage and 4-stage Peltier, imager, LN and heater-delay steps) and
// "Cooler 2 Test" (the same without the 4-stage steps).
std::unique_ptr<CZQTEBoardSuite> MakeCooler1Suite();
std::unique_ptr<CZQTEBoardSuite> MakeCooler2Suite();
// The window of the 4-stage TE voltage at nominal temperature for the series resistors R5 and R6:
// false (no window) for a resistance that is negative or no number.
bool FourStageNominalWindow(float r5, float r6, float& low, float& high);
// "LM75 Test": the board's temperature sensor, five readings averaged.
std::unique_ptr<CZQTEBoardSuite> MakeLm75Suite();
// The LM75's 9-bit two's-complement temperature register in degrees C.
double Lm75Celsius(uint8_t msb, uint8_t lsb);
inline constexpr uint8_t kLm75Address = 0x48;

// The supply table of the power-up test (18 rows; the short form leaves out the 52 V row).
std::span<const TEChannelRecord> PowerUpSupplyTable(bool skipShutterSupply);

} // namespace zqhw::te
