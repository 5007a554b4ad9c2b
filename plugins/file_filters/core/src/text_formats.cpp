// Prandel text spectra and plain text tables.
#include <algorithm>
#include <cstring>
#include <string>

#include "ieq.h"
#include "numfmt.h"
#include "qor/filters/formats.h"

namespace qor::filters {
namespace {

using detail::FmtF;
using detail::FmtG;

using detail::IEq;

// Lines of a DOS or Unix text file (CR LF, LF or a lone CR at the end), Ctrl-Z ends it.
std::vector<std::string_view> SplitLines(const std::string& text, std::size_t maxLines) {
    // The views point into `text`, so that string has to outlive the returned vector.
    std::vector<std::string_view> lines;
    std::size_t end = text.find('\x1A');
    if (end == std::string::npos) end = text.size();
    std::size_t pos = 0;
    // Lines beyond `maxLines` are dropped without notice. Blank lines inside the text are kept as
    // empty views, which matters to readers that go by line position, but a final newline adds no
    // extra entry because `pos` has then reached `end`.
    while (pos < end && lines.size() < maxLines) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos || nl > end) nl = end;
        std::string_view line(text.data() + pos, nl - pos);
        while (!line.empty() && (line.back() == '\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

// The order is part of the file format: the parameter lines carry no names, so writer and reader
// both walk this array and match the lines by position. Inserting or moving an entry shifts the
// entries after it.
const char* const kPrandelParams[] = {"Operator", "Date",         "Sample",    "Detector",  "Grating",
                                      "Filtr",    "Excit_line",   "Power",     "Mono",      "Spectro",
                                      "Slit",     "Spec.width",   "Time",      "Accum",     "Remark",
                                      "Hole",     "Focal length", "Treatment", "Image file"};

// Decides which table a parameter joins when read: names listed here go to `out.acq`, the others
// to `out.param`. The writer searches both tables, so it does not need this split.
bool PrandelAcq(const std::string& n) {
    static const char* const acq[] = {"Detector", "Grating", "Filtr",       "Power",      "Mono",
                                      "Spectro",  "Accum",   "Hole",        "Excit_line", "Spec.width",
                                      "Slit",     "Time",    "Focal length"};
    for (const char* a : acq)
        if (IEq(n, a)) return true;
    return false;
}

// The file stores bare parameter values, so ReadPrandel takes each row's unit from here. An empty
// string means no unit; the one for "Slit" is a micro sign in UTF-8 followed by "m".
const char* PrandelUnit(const std::string& n) {
    if (IEq(n, "Excit_line") || IEq(n, "Spec.width")) return "nm";
    if (IEq(n, "Slit")) return "\xC2\xB5m";
    if (IEq(n, "Time")) return "sec";
    if (IEq(n, "Focal length")) return "mm";
    return "";
}

std::string Quoted(const std::string& t) {
    return "\"" + t + "\"\r\n";
}

// the text of a line: after a leading quote, up to the last quote
std::string LineText(std::string_view line) {
    // The cut comes before the search for the closing quote. A longer quoted line has lost that
    // quote by then and keeps up to 78 characters after the opening one.
    if (line.size() > 79) line = line.substr(0, 79);
    std::string_view t = line;
    if (!t.empty() && t.front() == '"') t.remove_prefix(1);
    // Searching from the back keeps quotes inside the text: "a"b" gives a"b. A line without
    // quotes, such as a point value, passes through whole.
    const std::size_t q = t.rfind('"');
    if (q != std::string_view::npos) t = t.substr(0, q);
    std::string s(t);
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
    return s;
}

} // namespace

// Writes 16 quoted header lines, two unquoted lines per point, then one quoted line for each entry
// of `kPrandelParams`. ReadPrandel finds fields by line number alone, so even unused header fields
// must be written, as empty quotes or a constant.
std::string WritePrandel(const DataSet& d) {
    const std::size_t n = d.sizes.empty() ? 0 : static_cast<std::size_t>(d.sizes[0]);
    std::string out;
    // Takes the axis title when that axis exists and has one, otherwise the default, so the header
    // line is filled even for a data set without axes.
    auto title = [&](int a, const char* def) {
        return static_cast<std::size_t>(a) < d.axes.size() &&
                       !d.axes[static_cast<std::size_t>(a)].title.empty()
                   ? ToFileText(d.axes[static_cast<std::size_t>(a)].title)
                   : std::string(def);
    };
    const std::string xunit = d.axes.size() > 0 ? d.axes[0].unit : "";
    const std::string yunit = d.axes.size() > 1 ? d.axes[1].unit : "";
    double first = 0, last = 0, lo = 0, hi = 1;
    d.AxisRange(0, first, last);
    d.ValueRange(lo, hi);
    out += Quoted("Version 3.00");
    out += Quoted("Multi-standard");
    out += Quoted("1");
    out += Quoted(std::to_string(n));
    out += Quoted(title(0, "Frequency"));
    out += Quoted(title(1, "Intensity"));
    out += Quoted("");
    // The reader tells just two cases apart here, "cm-1" and anything else, which it takes as nm.
    // A missing unit is written as "cm-1".
    out += Quoted(xunit.empty() || IEq(xunit, "1/cm") || IEq(xunit, "cm-1") ? "cm-1" : "nm");
    out += Quoted(yunit.empty() ? "Count" : ToFileText(yunit));
    out += Quoted("");
    out += Quoted(FmtF(first, 2));
    out += Quoted(FmtF(last, 2));
    out += Quoted(FmtF(lo, 2));
    out += Quoted(FmtF(hi, 2));
    out += Quoted("0");
    out += Quoted("0");
    // Position and value alternate on separate lines, which is the layout the reader expects for
    // version 3.00, where `perPoint` is 2.
    for (std::size_t i = 0; i < n; ++i) {
        out += FmtF(d.AxisValue(0, i), 2, 8) + "\r\n";
        out += FmtF(d.Element(i), 2, 8) + "\r\n";
    }
    for (const char* p : kPrandelParams) {
        const std::string row = ParamTableName(p);
        // The Param table wins when both tables hold the row. A parameter found in neither still
        // produces an empty quoted line, which keeps the following ones in their places.
        const TableRow* r = d.FindRow("Param", row);
        if (!r) r = d.FindRow("Acq", row);
        out += Quoted(r ? ToFileText(r->text) : std::string());
    }
    return out;
}

// Every failure returns before `out` is assigned, so the caller's data set is unchanged when this
// returns false. `wrongFormat` separates a file of another kind (true) from a Prandel file that is
// cut short (false). Both pointers may be null.
bool ReadPrandel(const std::string& text, DataSet& out, bool* wrongFormat, std::string* error) {
    auto fail = [&](const std::string& m, bool wrong) {
        if (wrongFormat) *wrongFormat = wrong;
        if (error) *error = m;
        return false;
    };
    // The line limit also bounds the point count: a version 3.00 file can have at most 4,999,992
    // points, as 16 + 2 * 4,999,992 is exactly 10,000,000 lines.
    const auto lines = SplitLines(text, 10000000);
    if (lines.empty()) return fail("empty file", true);
    const std::string_view first = lines[0].substr(0, std::min<std::size_t>(lines[0].size(), 79));
    // The first character is skipped whatever it is, normally the opening quote. A line that
    // starts directly with "Version" is therefore not recognised.
    const std::string_view after = first.size() > 1 ? first.substr(1) : std::string_view();
    const bool v3 = after.find("Version 3.00") != std::string_view::npos;
    const bool v2 = after.find("Version 2.00") != std::string_view::npos;
    if (!v3 && !v2) return fail("not a Prandel file (version line)", true);
    std::size_t next = 1;
    // Hands out the lines in file order, so the calls below must keep the order of the format.
    // Past the last line it returns empty strings, which is how absent parameter lines become rows
    // with empty text.
    auto line = [&]() -> std::string {
        return next < lines.size() ? LineText(lines[next++]) : std::string();
    };
    // `header[i]` holds the line at index i of the file, so the point count is at 3 and the titles
    // are at 4 and 5. Entry 0 stays empty because the version line was checked separately above.
    std::string header[16];
    for (int i = 2; i <= 16; ++i)
        header[i - 1] = line();
    const long long nPoints = detail::AtoI(header[3]);
    // Version 3.00 stores position and value for each point, version 2.00 only the value. With 100
    // points that makes 216 or 116 required lines.
    const std::size_t perPoint = v3 ? 2 : 1;
    if (nPoints < 1) return fail("the point count is not a positive number", true);
    // The header and the points: a file with fewer lines was cut short (checked before anything
    // is allocated for the points). The parameter lines after them are read where present:
    // files without them exist.
    const std::uint64_t needed = 16 + static_cast<std::uint64_t>(nPoints) * perPoint;
    if (lines.size() < needed)
        return fail("the file is cut short: its header and " + std::to_string(nPoints) + " points need " +
                        std::to_string(needed) + " lines, it has " + std::to_string(lines.size()),
                    false);
    const auto n = static_cast<std::size_t>(nPoints);
    out = DataSet{};
    out.instance = "Spectrum";
    out.sizes = {static_cast<std::int32_t>(n)};
    out.type = 8;
    out.axes.resize(2);
    out.axes[0].title = FromFileText(header[4]);
    out.axes[1].title = FromFileText(header[5]);
    out.axes[1].name = "Intens";
    out.axes[1].unit = "Cnt";
    out.axes[0].name = "Spectr";
    out.axes[0].unit = IEq(header[7], "cm-1") ? "1/cm" : "nm";
    const double x0 = detail::AtoF(header[10]), x1 = detail::AtoF(header[11]);
    out.values.resize(n);
    out.axes[0].values.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        double x;
        if (perPoint == 2) {
            x = detail::AtoF(line());
        } else {
            // Version 2.00 positions are spread evenly between the two header limits: from 100 to
            // 200 with 5 points, i = 1 gives 125. A single point takes the first limit, since the
            // formula would divide by zero.
            x = n == 1 ? x0 : x0 + (x1 - x0) * static_cast<double>(i) / static_cast<double>(n - 1);
        }
        out.axes[0].values[i] = static_cast<float>(x);
        out.values[i] = static_cast<float>(detail::AtoF(line()));
    }
    for (const char* p : kPrandelParams) {
        TableRow r;
        r.name = ParamTableName(p);
        r.text = FromFileText(line());
        r.unit = PrandelUnit(p);
        (PrandelAcq(p) ? out.acq : out.param).push_back(std::move(r));
    }
    if (wrongFormat) *wrongFormat = false;
    return true;
}

// Writes the last dimension across each row and one row per combination of the others.
// One-dimensional data goes down the page instead, one value a line. With `saveAxes`, positions
// precede the values in the form ReadTextTable recognises. Data without dimensions or elements
// gives an empty string.
std::string WriteTextTable(const DataSet& d, bool saveAxes) {
    std::string out;
    const int n = d.Dims();
    if (n < 1 || d.Count() == 0) return out;
    const std::size_t len = static_cast<std::size_t>(d.sizes[n - 1]);
    const std::size_t vectors = d.Count() / len;
    if (n > 1 && saveAxes) {
        // One tab for each position column puts the axis values above their data columns.
        // ReadTextTable counts these leading tabs to learn how many positions start each row.
        out.append(static_cast<std::size_t>(n - 1), '\t');
        for (std::size_t i = 0; i < len; ++i) {
            if (i) out += '\t';
            out += FmtG(d.AxisValue(n - 1, i), 8);
        }
        out += "\r\n";
    }
    for (std::size_t k = 0; k < vectors; ++k) {
        if (n == 1) {
            for (std::size_t i = 0; i < len; ++i) {
                if (saveAxes) out += FmtG(d.AxisValue(0, i), 8) + "\t";
                out += FmtG(d.Element(i), 8) + "\r\n";
            }
        } else {
            if (saveAxes) {
                // Splits the row number into one index per leading dimension, the last of them
                // changing fastest. With leading sizes 2 and 3, row 4 gives 4 % 3 = 1 and then 1 %
                // 2 = 1, so the indices are (1, 1).
                std::size_t rest = k;
                std::vector<std::size_t> coord(static_cast<std::size_t>(n - 1));
                for (int a = n - 2; a >= 0; --a) {
                    coord[static_cast<std::size_t>(a)] = rest % static_cast<std::size_t>(d.sizes[a]);
                    rest /= static_cast<std::size_t>(d.sizes[a]);
                }
                for (int a = 0; a < n - 1; ++a)
                    out += FmtG(d.AxisValue(a, coord[static_cast<std::size_t>(a)])) + "\t";
            }
            for (std::size_t i = 0; i < len; ++i) {
                if (i) out += '\t';
                out += FmtG(d.Element(k * len + i));
            }
            out += "\r\n";
        }
    }
    return out;
}

namespace {

// The sizes of a map's position dimensions from the positions written before each row (a map of
// more than two dimensions: `p` positions a row, the last one changing fastest). Every choice of
// sizes whose product is the row count is tried; the one whose grid gives every row its written
// positions is the shape. Empty when none or more than one fits (an axis with repeated values can
// make the shape ambiguous), or when the search would take too long.
std::vector<std::size_t> GridShape(const std::vector<std::vector<double>>& pos, std::size_t p) {
    // `p` must be at least 2, because the walk continues at index 1 after trying dimension 0, and
    // each row must hold at least `p` positions. For six rows and two positions the candidates are
    // 6x1, 3x2, 2x3 and 1x6.
    const std::size_t rows = pos.size();
    std::vector<std::size_t> sizes(p, 0), found, left(p, 0);
    std::size_t fits = 0, steps = 0;
    constexpr std::size_t kMaxSteps = 4000000;
    auto fitsGrid = [&] {
        std::size_t stride = 1;
        for (std::size_t j = p; j-- > 0;) {
            for (std::size_t k = 0; k < rows; ++k) {
                ++steps;
                // Compares each row with the row where dimension j has the same index and the
                // other indices are zero. In a 2x3 grid, row 4 is checked against row 1 for the
                // last position and row 3 for the first. Exact comparison works because a repeated
                // position is parsed from the same digits.
                const std::size_t coord = (k / stride) % sizes[j];
                if (pos[k][j] != pos[coord * stride][j]) return false;
            }
            stride *= sizes[j];
        }
        return true;
    };
    // Dimensions p-1 ... 1 take each divisor of the rows left to them in turn (an explicit walk,
    // no recursion); dimension 0 takes what remains.
    std::size_t j = p - 1;
    left[j] = rows;
    for (;;) {
        // The grid test adds its comparisons to `steps`, but the limit is checked only here,
        // between passes. A second fit ends the search at once: two rows that both read (5, 0) fit
        // 1x2 as well as 2x1.
        if (++steps > kMaxSteps || fits > 1) return {}; // every pass counts: the walk is bounded
        if (j == 0) {
            sizes[0] = left[0];
            if (fitsGrid()) {
                ++fits;
                found = sizes;
            }
            j = 1;
            continue;
        }
        // Resumes after the divisor tried last; a size of 0 means none has been tried yet, so the
        // search starts at 1.
        std::size_t d = sizes[j] + 1;
        while (d <= left[j] && left[j] % d != 0) {
            ++d;
            ++steps;
        }
        if (d > left[j]) { // every divisor tried: back to the faster dimension
            if (++j >= p) break;
            continue;
        }
        sizes[j] = d;
        left[j - 1] = left[j] / d;
        // Resetting the next dimension makes it go through its divisors afresh for the new
        // remainder. Dimension 0 needs no reset, as its size is simply what is left.
        if (--j > 0) sizes[j] = 0;
    }
    return fits == 1 ? found : std::vector<std::size_t>{};
}

} // namespace

bool ReadTextTable(const std::string& text, DataSet& out, std::string* error) {
    // Lines after the first 100000 are ignored without an error.
    const auto lines = SplitLines(text, 100000);
    bool header = false, found = false, rowPositions = false, xy = false;
    std::size_t g = 0;
    // A header row starts with one tab per position written before each row (n - 1 for a map of
    // n dimensions).
    std::size_t positions = 1;
    std::vector<double> columnPositions, values;
    std::vector<std::vector<double>> rowPos;
    std::size_t rows = 0;
    std::vector<double> nums;
    for (std::string_view raw : lines) {
        if (raw.size() > 63999) raw = raw.substr(0, 63999);
        // Only tabs ahead of the first line with numbers mark a header; later rows may start with
        // a tab without being taken for one.
        if (!found && !raw.empty() && raw.front() == '\t') {
            header = true;
            positions = raw.find_first_not_of('\t');
            if (positions == std::string_view::npos) positions = raw.size();
        }
        std::string line(raw);
        // Commas count as separators, so "1,5" is read as two numbers, not as a decimal fraction.
        for (char& c : line)
            if (c == '\t' || c == ',' || c == ':' || c == ';') c = ' ';
        nums.clear();
        std::string_view rest(line);
        while (!rest.empty()) {
            double v;
            const std::size_t used = detail::ParseNumber(rest, v);
            if (used) {
                nums.push_back(v);
                rest.remove_prefix(used);
            } else {
                // No number starts here, so the blanks and the word after them are skipped. Each
                // pass shortens `rest` or leaves the loop, so it ends on any input.
                std::size_t sp = rest.find_first_not_of(' ');
                if (sp == std::string_view::npos) break;
                rest.remove_prefix(sp);
                const std::size_t e = rest.find(' ');
                rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
            }
        }
        if (nums.empty()) continue;
        // The first line with numbers fixes the layout. After leading tabs, two or more numbers
        // are the column positions of a map, and a single one announces position and value pairs;
        // neither line is data. Without tabs the line is itself the first row: two numbers make a
        // pair, one is a bare value, and three or more are a map row without positions.
        if (!found) {
            found = true;
            g = nums.size();
            if (header && g >= 2) {
                rowPositions = true;
                columnPositions = nums;
                continue;
            }
            positions = 1;
            if (header && g == 1) {
                xy = true;
                g = 1;
                continue;
            }
            if (g == 2) {
                xy = true;
                g = 1;
            }
        }
        // one row
        std::size_t k = 0;
        if (rowPositions || xy) {
            const std::size_t p = rowPositions ? positions : 1;
            // Can fail only when several positions are expected, since lines without numbers were
            // skipped. The number reported counts data rows, not lines of the file.
            if (nums.size() < p) {
                if (error) *error = "row " + std::to_string(rows + 1) + " lacks its positions";
                return false;
            }
            rowPos.emplace_back(nums.begin(), nums.begin() + static_cast<std::ptrdiff_t>(p));
            k = p;
        }
        const std::size_t base = rows * g;
        // Every row takes exactly `g` slots: a short one is padded with zeros and surplus numbers
        // are dropped. With three columns, "4 5" is stored as 4, 5, 0.
        values.resize(base + g, 0.0);
        for (std::size_t c = 0; c < g && k + c < nums.size(); ++c)
            values[base + c] = nums[k + c];
        ++rows;
    }
    if (!found || rows == 0) {
        if (error) *error = "no numbers in the file";
        return false;
    }
    // From here on the earlier contents of `out` are gone, even if the grid search below fails.
    out = DataSet{};
    const bool map = g > 1;
    out.instance = map ? "Map" : "Spectrum";
    out.type = 8;
    if (map && rowPositions && positions > 1) {
        // A map of more dimensions: its shape comes from the positions of its rows.
        const std::vector<std::size_t> shape = GridShape(rowPos, positions);
        if (shape.empty()) {
            if (error)
                *error = "the positions before the rows do not form one grid of " +
                         std::to_string(positions + 1) + " dimensions";
            return false;
        }
        std::size_t stride = rows;
        for (std::size_t j = 0; j < positions; ++j) {
            out.sizes.push_back(static_cast<std::int32_t>(shape[j]));
            stride /= shape[j];
        }
        out.sizes.push_back(static_cast<std::int32_t>(g));
        // One axis per dimension plus a last one for the values, as ReadPrandel also does with its
        // two axes for a spectrum.
        out.axes.resize(out.sizes.size() + 1);
        // The stride is the number of rows between neighbouring indices of dimension j. For a 2x3
        // shape, the first axis is read from rows 0 and 3, the second from rows 0, 1 and 2.
        stride = rows;
        for (std::size_t j = 0; j < positions; ++j) {
            stride /= shape[j];
            for (std::size_t c = 0; c < shape[j]; ++c)
                out.axes[j].values.push_back(rowPos[c * stride][j]);
        }
        out.values.assign(values.begin(), values.end());
        if (columnPositions.size() == g) out.axes[positions].values = columnPositions;
        return true;
    }
    if (map) {
        out.sizes = {static_cast<std::int32_t>(rows), static_cast<std::int32_t>(g)};
    } else {
        out.sizes = {static_cast<std::int32_t>(rows)};
    }
    out.axes.resize(out.sizes.size() + 1);
    out.values.assign(values.begin(), values.end());
    // `rowPos` is filled for pairs and for maps with one position per row, so its first entry is
    // the whole position. For bare values or a map without a header it is empty, and axis 0 gets
    // no values.
    if (!rowPos.empty() && rowPos.size() == rows) {
        out.axes[0].values.reserve(rows);
        for (const auto& r : rowPos)
            out.axes[0].values.push_back(r[0]);
    }
    if (map && rowPositions && columnPositions.size() == g) out.axes[1].values = columnPositions;
    return true;
}

} // namespace qor::filters
