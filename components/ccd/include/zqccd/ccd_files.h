// The two text files the CCD reads: the controller's load file "CCDLOAD.INI" and the area list
// files (".zqa").
#pragma once

#include <string>
#include <vector>

#include "zqccd/ccd_base.h"

namespace zqccd {

// Reads "CCDLOAD.INI": entry 0 is the header, entries 1..21 the leading integers of the following
// non-comment lines (a comment line is empty or begins with a space or ';'). The last line is read
// whether or not it ends with a line break. E_FAIL when the file cannot be opened or a line is
// longer than 499 characters (nothing is returned then).
HRESULT ParseCCDLoadIni(const std::string& nativePath, std::vector<long>* entries);

// Reads an area list: line 1 "label:N", then six lines per area (x origin, y origin, x size,
// y size, x bin, y bin), each value the decimal integer after the first ':' (the whole line when
// there is none; 0 when no digits). Areas are numbered 0..N-1. E_ACCESSDENIED when the file cannot
// be opened; E_FAIL when it ends before the N areas are complete, or N is negative or beyond
// 100000 (nothing is returned then).
HRESULT ParseAreaFile(const std::string& nativePath, long* count, std::vector<CZQCCDArea>* areas);

// The value of one area list line.
long AreaLineValue(const std::string& line);

} // namespace zqccd
