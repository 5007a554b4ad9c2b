# Compares the fuzz targets named in the readers' table of docs/fuzzing.md (the second column of
# each table row, the names in backticks) with the targets of the build (READERS), and, given the
# source tree (SOURCE), the product's source files that read outside bytes with the files named in
# the first column of the table of sources (a row "| `path` | `target` or none: why |").
#   cmake -DDOC=docs/fuzzing.md -DREADERS=a;b;c [-DSOURCE=.] -P check_documented.cmake
# A source file reads outside bytes when it calls one of the reading primitives below: the file
# reads of platform/os, the C library, POSIX and the C++ streams, Qt's file and device reads, the
# profile (ini) reads, and the reply reads of the links (a line, a frame or a count of bytes from
# a serial, TCP, GPIB or USB link).
cmake_minimum_required(VERSION 3.16)
file(STRINGS ${DOC} rows REGEX "^\\|")
set(named)
foreach(row IN LISTS rows)
  string(REPLACE "\\|" "" row "${row}")
  string(REGEX MATCH "^\\|[^|]*\\|([^|]*)\\|" cell "${row}")
  set(cell "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "`[a-z0-9_]+`" names "${cell}")
  foreach(n IN LISTS names)
    string(REPLACE "`" "" n "${n}")
    list(APPEND named ${n})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES named)
set(missing)
foreach(n IN LISTS named)
  if(NOT n IN_LIST READERS)
    list(APPEND missing ${n})
  endif()
endforeach()
set(unnamed)
foreach(n IN LISTS READERS)
  if(NOT n IN_LIST named)
    list(APPEND unnamed ${n})
  endif()
endforeach()
if(NOT named)
  message(FATAL_ERROR "${DOC}: no fuzz target named in its table")
endif()
if(missing OR unnamed)
  message(FATAL_ERROR "fuzz targets named in ${DOC} but not built: [${missing}]; "
                      "built but not named there: [${unnamed}]")
endif()
list(LENGTH named count)
message(STATUS "${count} fuzz targets named in ${DOC}, all built")

if(NOT SOURCE)
  return()
endif()
# A relative path is taken from the folder the check runs in.
get_filename_component(SOURCE "${SOURCE}" ABSOLUTE)
set(primitives
    "ReadWholeFile\\("
    "std::ifstream"
    "std::fstream"
    "fopen\\([^;]*\"r"
    "fread\\("
    "::pread\\("
    "QFile::ReadOnly"
    "QIODevice::ReadOnly"
    "readAll\\("
    "readLine\\("
    "[^A-Za-z0-9_]::read\\("
    "[^A-Za-z0-9_]::recv\\("
    "ReadReply[A-Za-z]*\\("
    "->ReadLine\\("
    "\\.ReadLine\\("
    "->Receive\\("
    "\\.Receive\\("
    "ReadTrame\\("
    "ibrd\\("
    "comm_getc\\("
    "fgetc\\("
    "fgets\\("
    "fscanf\\("
    "GetPrivateProfile[A-Za-z]*\\("
    "profile::Read[A-Za-z]*\\(")
string(JOIN "|" pattern ${primitives})
set(scan)
foreach(dir platform components host plugins config_program automation legacy_drivers)
  file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/${dir}/*.cpp)
  list(APPEND scan ${files})
endforeach()
# Tests, simulators and the test-only support code are not the product.
list(FILTER scan EXCLUDE REGEX "(^|/)(tests?|sim|testing)/")
set(readers_found)
foreach(f IN LISTS scan)
  file(STRINGS ${SOURCE}/${f} hits REGEX "${pattern}" LIMIT_COUNT 1)
  if(hits)
    list(APPEND readers_found ${f})
  endif()
endforeach()
# The table of sources: rows whose first cell is one path in backticks.
set(listed)
foreach(row IN LISTS rows)
  if(row MATCHES "^\\| *`([^`]+\\.(cpp|h))` *\\|")
    list(APPEND listed ${CMAKE_MATCH_1})
  endif()
endforeach()
set(unlisted)
foreach(f IN LISTS readers_found)
  if(NOT f IN_LIST listed)
    list(APPEND unlisted ${f})
  endif()
endforeach()
set(stale)
foreach(f IN LISTS listed)
  if(NOT f IN_LIST readers_found)
    list(APPEND stale ${f})
  endif()
endforeach()
if(unlisted OR stale)
  string(REPLACE ";" "\n  " u "${unlisted}")
  string(REPLACE ";" "\n  " st "${stale}")
  message(FATAL_ERROR "source files that read outside bytes but are in no row of the table of sources "
                      "of ${DOC} (give each its target, or none and why):\n  ${u}\n"
                      "rows of that table whose file reads nothing (any more):\n  ${st}")
endif()
list(LENGTH readers_found n)
message(STATUS "${n} source files read outside bytes, each with its target or its reason")
