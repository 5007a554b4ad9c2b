// The numeric settings of a controller's state as a table: each parameter's name, its number of
// entries, the shape of its storage and the range a checked write allows. The instrument cores
// describe their parameters with such a table and read and write them through these functions,
// so that every write is checked the same way.
#pragma once

#include <cstdint>
#include <string>

namespace qor::os {

// How a parameter is stored: 32-bit unsigned, 32-bit signed or double.
enum class FieldShape { U, I, D };

template <class Id> struct NumericField {
    Id field;
    const char* name;
    int count;
    FieldShape shape;
    double lo, hi;
};

// The value of a parameter's entry (0 when there is no entry).
double ReadField(const void* slot, FieldShape shape);
// An integer entry as a 32-bit number, converted between the two integer shapes; 0 for a double
// or no entry.
std::uint32_t ReadFieldU(const void* slot, FieldShape shape);
std::int32_t ReadFieldI(const void* slot, FieldShape shape);

// Why `value` may not be stored in entry `index` of the parameter (`slot` null: no such entry):
// not finite, not whole for an integer, outside lo..hi. Empty when it may.
std::string FieldRefusal(const char* name, int count, FieldShape shape, double lo, double hi,
                         const void* slot, int index, double value);
template <class Id>
std::string FieldRefusal(const NumericField<Id>& f, const void* slot, int index, double value) {
    return FieldRefusal(f.name, f.count, f.shape, f.lo, f.hi, slot, index, value);
}

// Stores a value that FieldRefusal accepted.
void WriteField(void* slot, FieldShape shape, double value);

} // namespace qor::os
