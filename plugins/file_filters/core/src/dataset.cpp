/*
 * Answers the questions that format code asks of a DataSet: value and axis ranges, positions along
 * a dimension and table rows by name. It also translates parameter names and text between files
 * and the system. AxisRange builds on AxisValue for the dimensions and on ValueRange for the axis
 * after the last one, so both follow the same fallback rules. The name lookups scan small constant
 * tables and keep no state.
 */
#include <cmath>
#include <cstring>

#include "ieq.h"
#include "qor/filters/dataset.h"

namespace qor::filters {
namespace {

using detail::IEq;

// File spelling first, table spelling second. Names without an entry pass through both
// translations unchanged.
const char* const kNames[][2] = {
    {"Filtr", "Filter"},       {"Excit_Line", "Laser"},   {"Time", "Exposition"},
    {"Accum", "Accumulation"}, {"Objectiv", "Objective"}, {"Spec.width", "Spec. width"},
};

const char* const kAcqNative[] = {"Detector", "Grating", "Objectiv", "Filtr",         "Excit_Line",
                                  "Premono",  "Spectro", "Slit",     "Spec.width",    "Time",
                                  "Accum",    "Hole",    "Focal",    "Configuration", "Increment"};
// Two of these are table spellings: "Exposition" and "Accumulation" stand beside "Time" and
// "Accum" of the native list, so either form counts as "Acq" here.
const char* const kAcqSpcExtra[] = {"Exposition", "Accumulation", "Detector Size", "Autofocus"};

} // namespace

void DataSet::ValueRange(double& min, double& max) const {
    min = 0;
    max = 0;
    bool any = false;
    const std::size_t n = type == 1 ? bytes.size() : values.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double v = Element(i);
        // One NaN or infinity would otherwise spoil the range; if no element is finite, the result
        // stays 0, 0.
        if (!std::isfinite(v)) continue;
        if (!any || v < min) min = v;
        if (!any || v > max) max = v;
        any = true;
    }
}

// Explicit positions win, then the linear range, then the bare index. An index past the end of a
// short `values` array falls through to the next rule.
double DataSet::AxisValue(int d, std::size_t i) const {
    if (d >= 0 && static_cast<std::size_t>(d) < axes.size()) {
        const Axis& a = axes[static_cast<std::size_t>(d)];
        if (i < a.values.size()) return a.values[i];
        if (a.hasRange && d < Dims()) {
            const std::int32_t n = sizes[static_cast<std::size_t>(d)];
            // A single point has no step, and n - 1 would divide by zero.
            if (n <= 1) return a.first;
            // With first 100, last 200 and n = 5, index 2 gives 100 + 100 * 2 / 4 = 150.
            return a.first + (a.last - a.first) * static_cast<double>(i) / (n - 1);
        }
    }
    return static_cast<double>(i);
}

void DataSet::AxisRange(int d, double& first, double& last) const {
    if (d == Dims()) {
        ValueRange(first, last);
        return;
    }
    const std::int32_t n = d >= 0 && d < Dims() ? sizes[static_cast<std::size_t>(d)] : 0;
    first = AxisValue(d, 0);
    last = AxisValue(d, n > 0 ? static_cast<std::size_t>(n - 1) : 0);
}

const TableRow* DataSet::FindRow(const std::string& table, const std::string& name) const {
    // Any table name that does not match "Acq" selects the `param` rows. The returned pointer
    // refers into that vector, so changing the rows can invalidate it.
    const auto& rows = IEq(table, "Acq") ? acq : param;
    for (const auto& r : rows)
        if (IEq(r.name, name.c_str())) return &r;
    return nullptr;
}

std::string ParamTableName(const std::string& fileName) {
    for (const auto& p : kNames)
        if (IEq(fileName, p[0])) return p[1];
    return fileName;
}

std::string ParamFileName(const std::string& tableName) {
    for (const auto& p : kNames)
        if (IEq(tableName, p[1])) return p[0];
    return tableName;
}

bool IsAcqParamNative(const std::string& fileName) {
    for (const char* n : kAcqNative)
        if (IEq(fileName, n)) return true;
    return false;
}

bool IsAcqParamSpc(const std::string& fileName) {
    if (IsAcqParamNative(fileName)) return true;
    for (const char* n : kAcqSpcExtra)
        if (IEq(fileName, n)) return true;
    return false;
}

std::string ToFileText(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            // The bytes C2 B5 give (2 << 6) | 0x35 = 0xB5, the micro sign. Code points from 0x100
            // up have no Latin-1 byte and become '?'.
            const unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
            i += 2;
        } else {
            // Skipping the continuation bytes yields one '?' per longer character, not one per
            // byte.
            out.push_back('?');
            ++i;
            while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

std::string FromFileText(const std::string& bytes) {
    // Valid UTF-8 stays (files of newer writers); anything else is Latin-1.
    bool ascii = true, valid = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        ascii = false;
        int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // A sequence cut off by the end of the text makes the whole string count as Latin-1.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= bytes.size()) {
            valid = false;
            break;
        }
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) valid = false;
        if (!valid) break;
        i += static_cast<std::size_t>(extra) + 1;
    }
    if (ascii || valid) return bytes;
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // 0xB5 becomes C2 B5: the top two bits go into the lead byte, the low six into the
            // continuation byte.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace qor::filters
