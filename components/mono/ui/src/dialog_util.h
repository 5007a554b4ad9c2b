// Helpers the monochromator's dialog files share: template controls, numbers shown and read.
#pragma once

#include <qor/os/dialog_builder.h>
#include <qor/os/resources.h>
#include <qor/os/text.h>
#include <qor/os/typed_number.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "zqmono/mono_work.h"

namespace zqmono::dialogs {

using qor::os::res::AddControl;
using K = qor::os::res::ControlKind;
inline constexpr uint32_t kTab = qor::os::res::WS_TABSTOP;

// The template `Make` builds, built once on first use.
template <qor::os::res::DialogTemplate (*Make)()> const qor::os::res::DialogTemplate& BuiltOnce() {
    static const qor::os::res::DialogTemplate t = Make();
    return t;
}

// A number with up to `digits` significant digits.
inline std::string FormatNumber(double v, int digits) {
    return qor::os::Format("%.*g", digits, v); // a decimal point in every locale, as ParseNumber reads
}

// Typed text read whole (qor::os::ReadTypedNumber): "540,7" or "12abc" gives false, never its
// leading number. A whole number within the range of long:
inline bool ParseWhole(const std::string& text, long* value) {
    const auto v = qor::os::ReadTypedInteger(text);
    if (!v || *v < std::numeric_limits<long>::min() || *v > std::numeric_limits<long>::max()) return false;
    *value = static_cast<long>(*v);
    return true;
}

// A finite number:
inline bool ParseNumber(const std::string& text, double* value) {
    const auto v = qor::os::ReadTypedNumber(text);
    if (!v) return false;
    *value = *v;
    return true;
}

} // namespace zqmono::dialogs
