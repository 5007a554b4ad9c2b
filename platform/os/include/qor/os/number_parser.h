// A parser of a file format, of a device's replies or of a value the program wrote itself may read
// numbers with the C and C++ conversions the product is otherwise not built with (see
// cmake/number_guard/qor_number_guard.h): its code stands between QOR_NUMBER_PARSER_BEGIN and
// QOR_NUMBER_PARSER_END, and its file has a row in docs/typed-numbers.md saying what it parses.
// Typed text is never read there: it goes through qor::ui::ReadNumberField (or the data
// exchange's Number and Integer), a whole value through qor::os::ParseDouble / ParseInt.
#pragma once

#define QOR_NUMBER_PARSER_BEGIN                                                                              \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define QOR_NUMBER_PARSER_END _Pragma("GCC diagnostic pop")
