#pragma once
// The controller's replies read as numbers, on their own so that the fuzz target reads replies
// through the function the controller uses.

#include <string_view>

namespace qor::pi {

// The number of a reply, read from its first sign, digit or point; 0 without one or when it is
// not finite.
double ReplyNumber(std::string_view reply);

// Whether a reply holds a number at all (a sign, digit or point followed by a finite value).
bool ReplyHasNumber(std::string_view reply);

} // namespace qor::pi
