#pragma once
// The lock-in's replies read as numbers, on their own so that the fuzz target reads replies
// through the function the detector uses.

#include <string>

namespace qor::detectors {

// A reply read as a number: false when it holds none (garbage, or nothing, or no finite value).
bool ParseReal(const std::string& text, double& value);

} // namespace qor::detectors
