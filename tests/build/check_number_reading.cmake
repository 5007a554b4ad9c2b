# Reads the product's C++ sources and fails on any way of turning text into a number other than
# the one reader of typed numbers (qor::ui::ReadNumberField, the data exchange's Number and Integer,
# qor::os::ReadTypedNumber) and the whole-text readers (qor::os::ParseDouble, ParseInt), outside
# the files listed in the allow-list table of docs/typed-numbers.md (a row "| `path` | reason |":
# the file formats' and the replies' own parsers, the program's own values).
#   cmake -DSOURCE=<source tree> -DDOC=<docs/typed-numbers.md> -P check_number_reading.cmake
# A call reads a prefix (or cannot say that the text was no number) when it is:
#   atoi, atol, atoll, atof; sscanf; std::stoi ... std::stold;
#   strtol ... strtold given no end pointer (nullptr, NULL or 0) to check;
#   qor::os::AtoF, AtoI, ParseDoublePrefix, ParseIntPrefix;
#   a QString, QByteArray or QVariant to-number conversion without its ok flag (".toInt()",
#   ".toDouble(nullptr)"), and QLocale's to-number conversions;
#   a digit taken as a number by hand (c - '0': the digit loops);
#   QOR_NUMBER_PARSER_BEGIN, the opt-in of a parser to the raw conversions the product is not built
#   with otherwise (cmake/number_guard/qor_number_guard.h: the compiler refuses them outside it).
cmake_minimum_required(VERSION 3.16)
if(NOT SOURCE OR NOT DOC)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<tree> -DDOC=<docs/typed-numbers.md> -P check_number_reading.cmake")
endif()
# A relative path is taken from the folder the check runs in.
get_filename_component(SOURCE "${SOURCE}" ABSOLUTE)
get_filename_component(DOC "${DOC}" ABSOLUTE)
set(calls
    "(^|[^A-Za-z0-9_:.>])(std::)?ato(i|l|ll|f)[ \t]*\\("
    "(^|[^A-Za-z0-9_])(std::)?sscanf[ \t]*\\("
    "(^|[^A-Za-z0-9_])std::sto(i|l|ll|ul|ull|f|d|ld)[ \t]*\\("
    "(^|[^A-Za-z0-9_])(std::)?strto(l|ll|ul|ull|imax|umax)(_l)?[ \t]*\\(.*,[ \t]*(nullptr|NULL|0)[ \t]*,"
    "(^|[^A-Za-z0-9_])(std::)?strto(d|f|ld)(_l)?[ \t]*\\(.*,[ \t]*(nullptr|NULL|0)[ \t]*[,)]"
    "(^|[^A-Za-z0-9_])(AtoF|AtoI|ParseDoublePrefix|ParseIntPrefix)[ \t]*\\("
    "\\.to(Int|UInt|Long|ULong|LongLong|ULongLong|Short|UShort|Double|Float)[ \t]*\\([ \t]*((nullptr|NULL|0)[ \t]*)?[,)]"
    "QLocale[^;]*\\.to(Int|UInt|Long|ULong|LongLong|ULongLong|Short|UShort|Double|Float)[ \t]*\\("
    "-[ \t]*'0'"
    "^[ \t]*QOR_NUMBER_PARSER_BEGIN")
# (CMake's expressions hold ten groups at most: each call is looked for on its own.)

set(scan)
foreach(dir platform components host plugins config_program automation legacy_drivers)
  file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/${dir}/*.cpp ${SOURCE}/${dir}/*.h)
  list(APPEND scan ${files})
endforeach()
if(NOT scan)
  message(FATAL_ERROR "no source file under ${SOURCE}")
endif()
# Tests, simulators and the test-only support code are not the product.
list(FILTER scan EXCLUDE REGEX "(^|/)(tests?|sim|testing)/")
list(SORT scan)

set(found)
set(lines)
foreach(f IN LISTS scan)
  set(hits)
  foreach(pattern IN LISTS calls)
    file(STRINGS ${SOURCE}/${f} h REGEX "${pattern}")
    list(APPEND hits ${h})
  endforeach()
  set(real)
  foreach(h IN LISTS hits)
    string(STRIP "${h}" h)
    if(h MATCHES "^//") # a comment
      continue()
    endif()
    list(APPEND real "${h}")
  endforeach()
  if(real)
    list(APPEND found ${f})
    list(GET real 0 first)
    list(APPEND lines "${f}: ${first}")
  endif()
endforeach()

file(STRINGS ${DOC} rows REGEX "^\\| *`[^`]+\\.(cpp|h)` *\\|")
set(allowed)
foreach(row IN LISTS rows)
  if(row MATCHES "^\\| *`([^`]+)` *\\|(.*)\\| *$")
    string(STRIP "${CMAKE_MATCH_2}" reason)
    if(reason STREQUAL "")
      message(FATAL_ERROR "${DOC}: the row of ${CMAKE_MATCH_1} gives no reason")
    endif()
    list(APPEND allowed ${CMAKE_MATCH_1})
  endif()
endforeach()

set(unlisted)
foreach(l IN LISTS lines)
  string(REGEX REPLACE ":.*" "" f "${l}")
  if(NOT f IN_LIST allowed)
    list(APPEND unlisted "${l}")
  endif()
endforeach()
set(stale)
foreach(f IN LISTS allowed)
  if(NOT f IN_LIST found)
    list(APPEND stale ${f})
  endif()
endforeach()
if(unlisted OR stale)
  string(REPLACE ";" "\n  " u "${unlisted}")
  string(REPLACE ";" "\n  " s "${stale}")
  message(FATAL_ERROR "text read as a number by its prefix (or with no word on a failure) outside the "
                      "typed-number reader and the parsers of ${DOC}; read it with qor::ui::ReadNumberField "
                      "(typed text) or qor::os::ParseDouble/ParseInt, or give the file a row with its reason:\n  ${u}\n"
                      "rows of that table whose file reads no number that way (any more):\n  ${s}")
endif()
list(LENGTH scan n)
list(LENGTH found k)
message(STATUS "${n} source files read; ${k} parse numbers of their own, each with its reason")
