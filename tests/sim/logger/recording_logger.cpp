/*
 * Keeps logger calls as UTF-8 text in call order, so that With can find them by a case-sensitive
 * piece of their unexpanded format string.
 */
#include "qor/sim/recording_logger.h"

namespace qor::sim {

namespace {
std::string Text(const VARIANT& v) {
    CComVariant t;
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return "<?>";
    return qor::com::BstrToUtf8(t.bstrVal);
}
} // namespace

HRESULT RecordingLogger::Log(logLevel, BSTR format, BSTR function, VARIANT v1, VARIANT v2, VARIANT v3,
                             VARIANT v4, VARIANT v5) {
    // The level is dropped. Missing arguments are skipped, so `values` closes up: v1 and v3 alone
    // land at 0 and 1.
    LogLine l{qor::com::BstrToUtf8(format), qor::com::BstrToUtf8(function), {}};
    for (VARIANT* v : {&v1, &v2, &v3, &v4, &v5})
        if (!qor::com::IsMissing(*v)) l.values.push_back(Text(*v));
    lines.push_back(std::move(l));
    return S_OK;
}

std::vector<LogLine> RecordingLogger::With(const std::string& text) const {
    std::vector<LogLine> r;
    for (const auto& l : lines)
        if (l.format.find(text) != std::string::npos) r.push_back(l);
    return r;
}

} // namespace qor::sim
