#pragma once
// The numbers of the stage's reply lines (positions, limits), on their own so that the fuzz
// target reads replies through the function the controller uses.

#include <string_view>

namespace qor::motion {

// Reads `count` numbers from a reply line: characters outside "-.0123456789" before a number
// are skipped, the digits and points after it too. Running out of text before a number fails
// unless at least one value was read; values not reached keep what they held.
// `out` holds at least max(count, 1) values.
bool ParseNumbers(std::string_view line, double* out, int count);

} // namespace qor::motion
