/*
 * Writes acquisition settings into the commander's parameters by name, so the tests can prepare a
 * run without any window. StartCommander has to come first: the other methods write through the
 * pointer it fills.
 */
#include "engine_test.h"

#include <string>

namespace qor::acqtest {

void EngineTest::StartCommander() {
    Start();
    commander = Commander();
    ASSERT_NE(commander, nullptr);
}

void EngineTest::Exposure(double seconds, std::uint32_t number, int det) {
    ExposureTime(seconds, det);
    // The detector number indexes the parameter array directly, so the default 1 writes element 1
    // and leaves element 0 alone.
    Param<std::uint32_t>(commander, "AccNumber", PARAM_UINT32)[det] = number;
}

void EngineTest::ExposureTime(double seconds, int det) {
    Param<double>(commander, "AccExpo", PARAM_DOUBLE)[det] = seconds;
}

// The vectors need one entry per axis, X first. The point count is not worked out from the range,
// so the caller keeps them in step: to 20 in steps of 10 needs size 3 (0, 10, 20).
void EngineTest::XYMap(const std::vector<double>& to, const std::vector<double>& step,
                       const std::vector<std::uint32_t>& size) {
    *Param<std::vector<std::string>>(commander, "Axis", PARAM_STRING | PARAM_ARRAY) = {"X", "Y"};
    *Param<std::vector<std::string>>(commander, "AxisName", PARAM_STRING | PARAM_ARRAY) = {"X", "Y"};
    *Param<std::vector<std::string>>(commander, "Formule", PARAM_STRING | PARAM_ARRAY) = {"x", "x"};
    *Param<std::vector<std::string>>(commander, "Unit", PARAM_STRING | PARAM_ARRAY) = {"um", "um"};
    *Param<std::vector<double>>(commander, "From", PARAM_DOUBLE | PARAM_ARRAY) = {0, 0};
    *Param<std::vector<double>>(commander, "To", PARAM_DOUBLE | PARAM_ARRAY) = to;
    *Param<std::vector<double>>(commander, "Step", PARAM_DOUBLE | PARAM_ARRAY) = step;
    *Param<std::vector<std::uint32_t>>(commander, "Size", PARAM_UINT32 | PARAM_ARRAY) = size;
    *Param<std::vector<std::uint32_t>>(commander, "Use", PARAM_UINT32 | PARAM_ARRAY | 0x100) = {1, 1};
    *Param<std::vector<std::uint32_t>>(commander, "Index", PARAM_UINT32 | PARAM_ARRAY) = {0, 1};
}

} // namespace qor::acqtest
