// Helpers the monochromator's dialog files share: template controls, numbers shown and read.
#pragma once

#include <qor/os/dialog_builder.h>
#include <qor/os/resources.h>
#include <qor/os/text.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "zqmono/mono_work.h"

namespace zqmono::dialogs {

using qor::os::res::AddControl;

// A number with up to `digits` significant digits.
inline std::string FormatNumber(double v, int digits) {
    return qor::os::Format("%.*g", digits, v); // a decimal point in every locale, as ParseNumber reads
}

// A whole number, blanks after it allowed; false for anything else.
inline bool ParseWhole(const std::string& text, long* value) {
    const char* s = text.c_str();
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s) return false;
    while (*end == ' ')
        ++end;
    if (*end) return false;
    *value = v;
    return true;
}

// The whole text as a finite number (blanks around it allowed); false for anything else.
inline bool ParseNumber(const std::string& text, double* value) {
    size_t a = 0, b = text.size();
    while (a < b && text[a] == ' ')
        ++a;
    while (b > a && text[b - 1] == ' ')
        --b;
    double v = 0;
    if (a == b || !ParseDecimal(text.substr(a, b - a), &v) || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

} // namespace zqmono::dialogs
