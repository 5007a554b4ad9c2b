// Formatting of the logger's messages: a printf-style format from the caller, the function name
// for the first conversion and VARIANT arguments for the others. The format is never handed to
// printf as it stands: each conversion is parsed, only d i u x X o c e E f g G s are accepted
// (no %n, no '*'), its argument is converted to what the conversion needs (or printed as text),
// and every piece is formatted into a bounded buffer.
#pragma once

#include <zq/zqsystemlib.h>

#include <string>
#include <vector>

namespace zq::log {

inline constexpr HRESULT kNoConversion = HRESULT(0x80040702);    // the format holds no "%"
inline constexpr HRESULT kMissingArgument = HRESULT(0x80040703); // more conversions than arguments
inline constexpr size_t kPieceLimit = 1023;                      // bytes of one formatted piece

// Appends the formatted message to `line`. args: the arguments after the function name.
HRESULT FormatMessage(std::string& line, std::string_view format, std::string_view functionName,
                      const std::vector<const VARIANT*>& args);
// Formats one conversion spec ("%-8.3f") with one argument; text that follows the conversion is
// not part of spec.
std::string FormatOne(std::string_view spec, const VARIANT& arg);

} // namespace zq::log
