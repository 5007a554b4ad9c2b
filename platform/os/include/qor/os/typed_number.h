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
// a value outside the range of long long. A value too small for a double ("1e-400") is refused
// too, never read as 0.
//
// `decimalMark` is the user's decimal mark (',' in many locales): the text may use it or '.',
// not both, and never a digit grouping ("1,234.5" and "1.234,5" are refused).
std::optional<double> ReadTypedNumber(std::string_view text, char decimalMark = '.');
std::optional<long long> ReadTypedInteger(std::string_view text);

} // namespace qor::os
