/*
 * Reads and writes numbers in untyped slots, with a FieldShape telling which type the memory
 * holds. A writer first asks FieldRefusal for a reason against the value, and calls WriteField
 * when that text is empty.
 */
#include "qor/os/numeric_field.h"

#include <cmath>

#include "qor/os/text.h"

namespace qor::os {

double ReadField(const void* slot, FieldShape shape) {
    if (!slot) return 0;
    switch (shape) {
    case FieldShape::U:
        return *static_cast<const std::uint32_t*>(slot);
    case FieldShape::I:
        return *static_cast<const std::int32_t*>(slot);
    case FieldShape::D:
        return *static_cast<const double*>(slot);
    }
    return 0;
}

// A D slot answers 0 here; ReadField is the one that reads it.
std::uint32_t ReadFieldU(const void* slot, FieldShape shape) {
    if (!slot) return 0;
    switch (shape) {
    case FieldShape::U:
        return *static_cast<const std::uint32_t*>(slot);
    case FieldShape::I:
        // The bits are kept: -1 becomes 4294967295, and ReadFieldI turns it back into -1.
        return static_cast<std::uint32_t>(*static_cast<const std::int32_t*>(slot));
    case FieldShape::D:
        break;
    }
    return 0;
}

std::int32_t ReadFieldI(const void* slot, FieldShape shape) {
    return static_cast<std::int32_t>(ReadFieldU(slot, shape));
}

std::string FieldRefusal(const char* name, int count, FieldShape shape, double lo, double hi,
                         const void* slot, int index, double value) {
    if (!slot) return Format("%s has no entry %i (0-%i)", name, index, count - 1);
    // Comes before the tests below, since NaN compares false with both limits. Infinity is refused
    // here too.
    if (!std::isfinite(value)) return Format("%s[%i]: the value is not a number", name, index);
    if (shape != FieldShape::D && value != std::trunc(value))
        return Format("%s[%i]: %g is not a whole number", name, index, value);
    if (value < lo || value > hi) return Format("%s[%i]: %g is outside %g to %g", name, index, value, lo, hi);
    return {};
}

// Checks nothing: the slot must not be null, and the value must fit the type, because converting
// an out-of-range double to an integer is undefined.
void WriteField(void* slot, FieldShape shape, double value) {
    switch (shape) {
    case FieldShape::U:
        *static_cast<std::uint32_t*>(slot) = static_cast<std::uint32_t>(value);
        break;
    case FieldShape::I:
        *static_cast<std::int32_t*>(slot) = static_cast<std::int32_t>(value);
        break;
    case FieldShape::D:
        *static_cast<double*>(slot) = value;
        break;
    }
}

} // namespace qor::os
