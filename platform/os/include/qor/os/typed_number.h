// Numbers typed by the user into a dialog's fields, read whole.
#pragma once

#include <optional>
#include <string_view>

namespace qor::os {

// A number typed by the user into a field: the whole text (blanks around it allowed) is a
// decimal number with an optional sign, '.' as decimal mark and an optional exponent, and its
// value is finite. Anything else (a comma, a prefix followed by other characters, an empty text,
// hexadecimal, "inf", "nan", a value past the double range) is refused: the caller keeps the old
// value and shows the field's message. The integer form also refuses a fraction, an exponent and
// a value outside the range of long long.
std::optional<double> ReadTypedNumber(std::string_view text);
std::optional<long long> ReadTypedInteger(std::string_view text);

} // namespace qor::os
