// Forced before anything else into every C++ unit of the product (cmake/Qor.cmake,
// qor_guard_number_reading), which is compiled with -Werror=deprecated-declarations: the
// conversions that read a number from the front of a text, or cannot say that the text held no
// number, are declared deprecated before the standard headers define them, so a call of any of
// them, however it is written (std:: or ::, split over lines, through a macro), does not compile.
// Typed text is read with qor::ui::ReadNumberField (or the data exchange's Number and Integer), a
// whole value with qor::os::ParseDouble / ParseInt. A parser that needs the raw conversions opts
// in with QOR_NUMBER_PARSER_BEGIN / QOR_NUMBER_PARSER_END (qor/os/number_parser.h).
#ifndef QOR_NUMBER_GUARD_H
#define QOR_NUMBER_GUARD_H
#ifdef __cplusplus

#include "../../platform/os/include/qor/os/number_parser.h"

#include <bits/stringfwd.h>      // std::string and std::wstring, declared only
#include <bits/types/locale_t.h> // locale_t, for the _l forms
#include <cstddef>

#define QOR_RAW_NUMBER_READ                                                                                  \
    [[deprecated("reads a number by its prefix or cannot tell that the text held none: read typed "          \
                 "text with qor::ui::ReadNumberField, a whole value with qor::os::ParseDouble or "           \
                 "ParseInt; a file or reply parser opts in with QOR_NUMBER_PARSER_BEGIN")]]

// Declared before <cstdlib> and <cstdio> define them (the attribute must come first).
extern "C" {
QOR_RAW_NUMBER_READ double atof(const char*) noexcept;
QOR_RAW_NUMBER_READ int atoi(const char*) noexcept;
QOR_RAW_NUMBER_READ long atol(const char*) noexcept;
QOR_RAW_NUMBER_READ long long atoll(const char*) noexcept;
QOR_RAW_NUMBER_READ double strtod(const char* __restrict, char** __restrict) noexcept;
QOR_RAW_NUMBER_READ float strtof(const char* __restrict, char** __restrict) noexcept;
QOR_RAW_NUMBER_READ long double strtold(const char* __restrict, char** __restrict) noexcept;
QOR_RAW_NUMBER_READ long strtol(const char* __restrict, char** __restrict, int) noexcept;
QOR_RAW_NUMBER_READ long long strtoll(const char* __restrict, char** __restrict, int) noexcept;
QOR_RAW_NUMBER_READ unsigned long strtoul(const char* __restrict, char** __restrict, int) noexcept;
QOR_RAW_NUMBER_READ unsigned long long strtoull(const char* __restrict, char** __restrict, int) noexcept;
QOR_RAW_NUMBER_READ double strtod_l(const char* __restrict, char** __restrict, locale_t) noexcept;
QOR_RAW_NUMBER_READ float strtof_l(const char* __restrict, char** __restrict, locale_t) noexcept;
QOR_RAW_NUMBER_READ long double strtold_l(const char* __restrict, char** __restrict, locale_t) noexcept;
QOR_RAW_NUMBER_READ long strtol_l(const char* __restrict, char** __restrict, int, locale_t) noexcept;
QOR_RAW_NUMBER_READ long long strtoll_l(const char* __restrict, char** __restrict, int, locale_t) noexcept;
QOR_RAW_NUMBER_READ unsigned long strtoul_l(const char* __restrict, char** __restrict, int,
                                            locale_t) noexcept;
QOR_RAW_NUMBER_READ unsigned long long strtoull_l(const char* __restrict, char** __restrict, int,
                                                  locale_t) noexcept;
QOR_RAW_NUMBER_READ int sscanf(const char* __restrict, const char* __restrict, ...) noexcept;
}

namespace std {
#if _GLIBCXX_USE_CXX11_ABI
inline namespace __cxx11 {
#endif
#define QOR_RAW_STO(S)                                                                                       \
    QOR_RAW_NUMBER_READ int stoi(const S&, size_t*, int);                                                    \
    QOR_RAW_NUMBER_READ long stol(const S&, size_t*, int);                                                   \
    QOR_RAW_NUMBER_READ unsigned long stoul(const S&, size_t*, int);                                         \
    QOR_RAW_NUMBER_READ long long stoll(const S&, size_t*, int);                                             \
    QOR_RAW_NUMBER_READ unsigned long long stoull(const S&, size_t*, int);                                   \
    QOR_RAW_NUMBER_READ float stof(const S&, size_t*);                                                       \
    QOR_RAW_NUMBER_READ double stod(const S&, size_t*);                                                      \
    QOR_RAW_NUMBER_READ long double stold(const S&, size_t*);
QOR_RAW_STO(string)
QOR_RAW_STO(wstring)
#undef QOR_RAW_STO
#if _GLIBCXX_USE_CXX11_ABI
} // namespace __cxx11
#endif
} // namespace std

#include <charconv>

namespace std {
// The floating-point overloads are only declared by <charconv>: they take the attribute here.
QOR_RAW_NUMBER_READ from_chars_result from_chars(const char*, const char*, float&, chars_format) noexcept;
QOR_RAW_NUMBER_READ from_chars_result from_chars(const char*, const char*, double&, chars_format) noexcept;
QOR_RAW_NUMBER_READ from_chars_result from_chars(const char*, const char*, long double&,
                                                 chars_format) noexcept;
// The integer one is a template defined there; an exact overload for each integer type wins
// over it and carries the attribute (a parser that opts in gets the template's result).
#define QOR_RAW_FROM_CHARS(T)                                                                                \
    QOR_RAW_NUMBER_READ inline from_chars_result from_chars(const char* first, const char* last, T& value,   \
                                                            int base = 10) {                                 \
        return std::from_chars<T>(first, last, value, base);                                                 \
    }
QOR_RAW_FROM_CHARS(char)
QOR_RAW_FROM_CHARS(signed char)
QOR_RAW_FROM_CHARS(unsigned char)
QOR_RAW_FROM_CHARS(short)
QOR_RAW_FROM_CHARS(unsigned short)
QOR_RAW_FROM_CHARS(int)
QOR_RAW_FROM_CHARS(unsigned int)
QOR_RAW_FROM_CHARS(long)
QOR_RAW_FROM_CHARS(unsigned long)
QOR_RAW_FROM_CHARS(long long)
QOR_RAW_FROM_CHARS(unsigned long long)
#undef QOR_RAW_FROM_CHARS
} // namespace std

#endif // __cplusplus
#endif // QOR_NUMBER_GUARD_H
