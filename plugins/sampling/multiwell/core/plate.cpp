/*
 * Models a plate as a grid of wells with flags, names, values and positions, and maps between
 * plate and stage coordinates. Wells are stored row by row, so the per-well arrays follow the size
 * that SetSize sets, and changing the size discards names, values and stored positions. To
 * calibrate, GetDefinitionTargets chooses the wells to measure and lists the prompts, then
 * DefinePlate takes the measurements in that same order and derives pitch, well size and origin,
 * and AlignPlate derives rotation and tilt. NextWell walks the enabled wells through the same
 * selection path that ChangeWell offers to callers.
 */
#include "plate.h"

#include <algorithm>
#include <cmath>

#include "qor/os/archive.h"

namespace qor::multiwell {

namespace {

// For a >= 0 this is the multiple of b nearest to a, with halves going up: with b = 100, 1449
// gives 1400 and 1450 gives 1500.
double RoundTo(double a, double b) {
    return b * std::trunc(a / b + 0.5);
}

} // namespace

std::string FormatIndex(const std::string& format, std::int32_t n) {
    const bool letter = format.find('c') != std::string::npos;
    std::string out;
    bool done = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char ch = format[i];
        if (ch == '%' && !done && i + 1 < format.size()) {
            const char conv = format[i + 1];
            if (conv == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (conv == 'i' || conv == 'd' || conv == 'c') {
                if (letter) {
                    // Counts from 1 through the capitals and then the small letters: 1 is 'A', 26
                    // is 'Z' (90), and 27 gives 97, 'a'.
                    const int code = n + 64 <= 90 ? n + 64 : n + 70;
                    out += static_cast<char>(code);
                } else {
                    out += std::to_string(n);
                }
                // One number is inserted per format; what follows is copied as it stands, so
                // "%i-%i" with 3 gives "3-%i".
                done = true;
                ++i;
                continue;
            }
        }
        out += ch;
    }
    return out;
}

Plate::Plate() {
    SetSize(12, 8);
}

std::int32_t Plate::SetSize(std::int32_t columns, std::int32_t rows) {
    if (columns <= 0 || rows <= 0) return -1;
    // Computed in 64 bits, since the product of two large 32-bit sizes would overflow before the
    // limit is tested. A refused size leaves the plate unchanged.
    const std::int64_t wells = static_cast<std::int64_t>(columns) * rows;
    if (wells > kMaxWells) return -1;
    const auto n = static_cast<std::size_t>(wells);
    if (n != values_.size())
        values_.assign(n, 0.0);
    else
        std::fill(values_.begin(), values_.end(), 0.0);
    size[0] = columns;
    size[1] = rows;
    // Keeps the old flags by flat index. ApplyGrid below rewrites the disabled bits for the
    // built-in patterns, but leaves them alone for a custom grid.
    flags.resize(n, 0);
    positions_.assign(3 * n, 0.0);
    names.clear();
    dirty_ = true;
    selected_ = {-1, -1};
    current_ = {-1, -1};
    ApplyGrid(grid);
    return 0;
}

void Plate::SetGeometry(std::int32_t columns, std::int32_t rows, double columnPitch, double rowPitch,
                        std::int32_t gridType, std::int32_t nRef, std::int32_t zRef, double width,
                        double height, double depth, std::int32_t wellShape) {
    SetSize(columns, rows);
    step[0] = columnPitch;
    step[1] = rowPitch;
    nref = nRef;
    zref = zRef;
    wsizes[0] = width;
    wsizes[1] = height;
    wsizes[2] = depth;
    shape = wellShape;
    // SetSize has applied the previous grid type to the new size; this replaces it with the
    // requested one.
    ApplyGrid(gridType);
    Redraw();
}

std::uint32_t Plate::GetWellFlags(std::int32_t c, std::int32_t r) const {
    if (!Inside(c, r)) return 0;
    // The selected bit is taken from selected_ and not from the stored flag, so a disabled well is
    // not reported as selected even if the stored bit is stale.
    std::uint32_t f = flags[Index(c, r)] & ~kWellSelected;
    if (c == selected_[0] && r == selected_[1] && !(f & kWellDisabled)) f |= kWellSelected;
    return f;
}

// Bit 1 of `mode` toggles the disabled state, bit 2 selects, and 3 does both in that order, so a
// well that the toggle disables ends up unselected. With mode exactly 1, a -1 stands for a whole
// column or row. `grid` keeps its type here; DetectGrid works out from the flags whether the
// pattern still holds.
void Plate::ChangeWell(std::int32_t c, std::int32_t r, std::int32_t mode) {
    auto toggle = [&](std::int32_t cc, std::int32_t rr) {
        std::uint32_t& f = flags[Index(cc, rr)];
        // Read before the flip, because afterwards the disabled bit no longer tells whether this
        // well was the selected one.
        const bool wasSelected = cc == selected_[0] && rr == selected_[1] && !(f & kWellDisabled);
        f ^= kWellDisabled;
        if (wasSelected) {
            f &= ~kWellSelected;
            selected_ = {-1, -1};
        }
    };
    if (mode == 1 && (c == -1 || r == -1)) {
        for (std::int32_t rr = 0; rr < size[1]; ++rr)
            for (std::int32_t cc = 0; cc < size[0]; ++cc)
                if ((c == -1 || cc == c) && (r == -1 || rr == r)) toggle(cc, rr);
        Redraw();
        return;
    }
    if (!Inside(c, r)) {
        // Selecting a place outside the plate clears the selection.
        if (mode & 2) {
            for (auto& f : flags)
                f &= ~kWellSelected;
            selected_ = {-1, -1};
            Redraw();
        }
        return;
    }
    if (mode & 1) toggle(c, r);
    if (mode & 2) {
        for (auto& f : flags)
            f &= ~kWellSelected;
        std::uint32_t& f = flags[Index(c, r)];
        if (f & kWellDisabled) {
            selected_ = {-1, -1};
        } else {
            selected_ = {c, r};
            f = static_cast<std::uint32_t>(mode);
            spLimits[0] = c + 1;
            spLimits[1] = r + 1;
            // Called before current_ is updated when the change comes from NextWell, so a handler
            // sees the new selection but the previous current_.
            if (onSelectionChanged) onSelectionChanged();
        }
    }
    Redraw();
}

HResult Plate::NextWell(bool restart) {
    std::int64_t start = 0;
    // Continues after the last visited well. With 12 columns, well (11, 0) has index 11, so the
    // search starts at 12, which is column 0 of row 1.
    if (!restart && Inside(current_[0], current_[1]))
        start = static_cast<std::int64_t>(Index(current_[0], current_[1])) + 1;
    const auto n = static_cast<std::int64_t>(flags.size());
    for (std::int64_t i = start; i < n; ++i) {
        if (flags[static_cast<std::size_t>(i)] & kWellDisabled) continue;
        const auto c = static_cast<std::int32_t>(i % size[0]);
        const auto r = static_cast<std::int32_t>(i / size[0]);
        suppressRedraw_ = true;
        ChangeWell(c, r, 2);
        suppressRedraw_ = false;
        current_ = {c, r};
        return kOk;
    }
    // With current_ reset, the next call starts from the first well again, even without `restart`.
    current_ = {-1, -1};
    selected_ = {-1, -1};
    for (auto& f : flags)
        f &= ~kWellSelected;
    Redraw();
    return kFail;
}

// The table has one extra row and column for the headings, so 12 x 8 wells need 13 * 9 = 117
// names. With another count the table is ignored and names come from the formats.
bool Plate::NamesFull() const {
    return names.size() == static_cast<std::size_t>(size[1] + 1) * static_cast<std::size_t>(size[0] + 1);
}

std::string Plate::ColumnPart(std::int32_t d) const {
    if (NamesFull() && !names[static_cast<std::size_t>(d)].empty()) return names[static_cast<std::size_t>(d)];
    return FormatIndex(columnFormat_, d);
}

std::string Plate::RowPart(std::int32_t f) const {
    // Row headings fill the first column of the table, one for every size[0] + 1 entries; the
    // column headings that ColumnPart reads are its first row.
    const std::size_t i = static_cast<std::size_t>(f) * static_cast<std::size_t>(size[0] + 1);
    if (NamesFull() && !names[i].empty()) return names[i];
    return FormatIndex(rowFormat_, f);
}

// An index of -1 asks for a heading. A label set by hand wins; otherwise a well name is composed
// from the template, whose X and Y stand for the column and row parts. With template "YX", row
// format "%c" and column format "%i", well (2, 1) is "B3".
std::string Plate::GetWellName(std::int32_t c, std::int32_t r) const {
    if (c < -1 || r < -1 || c >= size[0] || r >= size[1]) return {};
    const std::int32_t d = c + 1, f = r + 1;
    if (NamesFull()) {
        const std::string& n = names[static_cast<std::size_t>(f) * static_cast<std::size_t>(size[0] + 1) +
                                     static_cast<std::size_t>(d)];
        if (!n.empty()) return n;
    }
    if (c >= 0 && r >= 0) {
        std::string out;
        for (char ch : template_) {
            if (ch == 'X' || ch == 'x')
                out += ColumnPart(d);
            else if (ch == 'Y' || ch == 'y')
                out += RowPart(f);
            else
                out += ch;
        }
        return out;
    }
    if (r >= 0) return FormatIndex(rowFormat_, f);
    if (c >= 0) return FormatIndex(columnFormat_, d);
    return {};
}

std::int32_t Plate::SetWellLabel(std::int32_t c, std::int32_t r, const char* text) {
    if (c < -1 || r < -1 || c >= size[0] || r >= size[1]) return -2;
    const std::size_t n = static_cast<std::size_t>(size[1] + 1) * static_cast<std::size_t>(size[0] + 1);
    // The table is created by the first label. Its other cells stay empty, which makes the name
    // methods fall back to the formats; an empty or null text returns a cell to that state.
    if (names.size() != n) names.assign(n, std::string());
    names[static_cast<std::size_t>(r + 1) * static_cast<std::size_t>(size[0] + 1) +
          static_cast<std::size_t>(c + 1)] = text ? text : "";
    return 0;
}

void Plate::SetNameFormats(const std::string& column, const std::string& row, const std::string& templ) {
    columnFormat_ = column.substr(0, 16);
    rowFormat_ = row.substr(0, 16);
    template_ = templ.substr(0, 16);
    // Labels set by hand are dropped here, so SetWellLabel has to come after this call.
    names.clear();
}

void Plate::ApplyGrid(std::int32_t type) {
    const std::int32_t n = size[0], m = size[1];
    if (type >= 0 && type <= 3) {
        for (std::int32_t r = 0; r < m; ++r) {
            for (std::int32_t c = 0; c < n; ++c) {
                bool off = false;
                switch (type) {
                case kGridHexBack:
                    off = (c + r) % 2 != 0;
                    break;
                case kGridHexForward:
                    off = (c + r) % 2 == 0;
                    break;
                case kGridCircle: {
                    const double x = 2.0 * c - n + 1;
                    const double y = (2.0 * r - m + 1) / m;
                    // A well stays when its centre, scaled to the plate, lies in the unit circle.
                    // For 12 x 8, row 0 has y = -0.875, so x * x may reach 33.75: columns 3 to 8
                    // (x from -5 to 5) stay enabled, and the others are switched off.
                    off = x * x > static_cast<double>(n) * n * (1 - y * y);
                    break;
                }
                default:
                    break;
                }
                std::uint32_t& f = flags[Index(c, r)];
                f &= ~(kWellDisabled | kWellSelected);
                if (off) f |= kWellDisabled;
            }
        }
    }
    selected_ = {-1, -1};
    grid = type;
    Redraw();
}

// Applies the pattern to a scratch plate of the same size and compares the disabled bits alone, so
// the selection does not matter.
bool Plate::PatternMatches(std::int32_t type) const {
    Plate probe;
    probe.size[0] = size[0];
    probe.size[1] = size[1];
    probe.flags.assign(flags.size(), 0);
    probe.ApplyGrid(type);
    for (std::size_t i = 0; i < flags.size(); ++i)
        if ((probe.flags[i] & kWellDisabled) != (flags[i] & kWellDisabled)) return false;
    return true;
}

std::int32_t Plate::DetectGrid() const {
    if (grid == kGridCustom) return kGridCustom;
    // The stored type is tried first because patterns can coincide on small plates: on a single
    // well both kGridHexBack and kGridCircle leave it enabled.
    if (grid >= 0 && grid <= 3 && PatternMatches(grid)) return grid;
    for (std::int32_t t = 0; t <= 3; ++t)
        if (t != grid && PatternMatches(t)) return t;
    return kGridCustom;
}

// Rotates about the first reference target, then shifts by the origin. The tilt is a height per
// unit of plate x and y, so it uses the coordinates before rotation.
Xyz Plate::PlateToStage(const Xyz& p) const {
    return {p[0] * cosA - p[1] * sinA + org[0], p[1] * cosA + p[0] * sinA + org[1],
            org[2] + p[2] + (zref != 0 ? p[0] * slopeX + p[1] * slopeY : 0)};
}

Xyz Plate::StageToPlate(const Xyz& s) const {
    const double dx = s[0] - org[0], dy = s[1] - org[1];
    // Undoes the rotation first, because the tilt correction below needs plate coordinates, not
    // stage ones.
    const double x = dx * cosA + dy * sinA;
    const double y = dy * cosA - dx * sinA;
    return {x, y, s[2] - org[2] - (zref != 0 ? x * slopeX + y * slopeY : 0)};
}

HResult Plate::GetNominalPosition(Xyz& out, std::int32_t c, std::int32_t r) const {
    if (!Inside(c, r)) return kFail;
    // The result is in plate coordinates, relative to org: `ref` is the centre of well (0, 0) and
    // the pitches lead on from there.
    out = {c * step[0] + ref[0], r * step[1] + ref[1], zref != 0 && nref != 0 ? wsizes[2] : 0.0};
    return kOk;
}

HResult Plate::GetWellPosition(Xyz& out, std::int32_t c, std::int32_t r) const {
    if (!Inside(c, r)) {
        out = {0, 0, 0};
        return kFail;
    }
    const std::size_t i = 3 * Index(c, r);
    // Three zeros mean that no position was stored, which is how SetSize and ClearWellPositions
    // leave them. The nominal position is then filled in, but with kFail, so the caller can tell
    // it from a stored one.
    if (i + 2 < positions_.size() &&
        (positions_[i] != 0 || positions_[i + 1] != 0 || positions_[i + 2] != 0)) {
        out = {positions_[i], positions_[i + 1], positions_[i + 2]};
        return kOk;
    }
    GetNominalPosition(out, c, r);
    return kFail;
}

// A non-negative *c or *r is taken as given, and otherwise the nearest well is found from p; both
// are clamped to the plate and handed back. With `store` false this just looks up the well. For
// origin 0 and pitch 9000, x = 13600 gives 1.51 + 0.5, truncated to column 2.
void Plate::StoreWellPosition(const Xyz& p, std::int32_t* c, std::int32_t* r, bool store) {
    auto nearest = [](double v, double origin, double pitch) -> std::int32_t {
        if (pitch == 0) return 0;
        const double k = std::trunc((v - origin) / pitch + 0.5);
        // These tests keep the cast to int32 in range. NaN fails the comparison as well and ends
        // up in column or row 0 after the clamp.
        if (!(k > -1e9)) return -1000000000;
        if (!(k < 1e9)) return 1000000000;
        return static_cast<std::int32_t>(k);
    };
    std::int32_t col = c && *c >= 0 ? *c : nearest(p[0], ref[0], step[0]);
    std::int32_t row = r && *r >= 0 ? *r : nearest(p[1], ref[1], step[1]);
    col = std::clamp(col, 0, size[0] - 1);
    row = std::clamp(row, 0, size[1] - 1);
    if (c) *c = col;
    if (r) *r = row;
    if (store) {
        const std::size_t i = 3 * Index(col, row);
        if (positions_.size() < i + 3) positions_.resize(i + 3, 0.0);
        positions_[i] = p[0];
        positions_[i + 1] = p[1];
        positions_[i + 2] = p[2];
    }
}

void Plate::ClearWellPositions() {
    std::fill(positions_.begin(), positions_.end(), 0.0);
}

std::int32_t Plate::GetTargetStagePositions(std::vector<Xyz>* out) const {
    if (out) {
        out->clear();
        // The first target is the origin of plate coordinates, so its position is zero and is not
        // kept as a member.
        const Xyz targets[3] = {Xyz{0, 0, 0}, target2, target3};
        for (std::int32_t k = 0; k < std::clamp(nref, 0, 3); ++k)
            out->push_back(PlateToStage(targets[k]));
    }
    return nref;
}

HResult Plate::AlignPlate(const std::vector<Xyz>& measured, const AskYesNo& ask) {
    if (nref <= 0) {
        angle = 0;
        cosA = 1;
        sinA = 0;
        slopeX = slopeY = 0;
        return kOk;
    }
    const std::int32_t n = std::min(nref, 3);
    if (measured.size() < static_cast<std::size_t>(n)) return kFail;
    const Xyz& p1 = measured[0];
    const Xyz previousOrg{org[0], org[1], org[2]};
    // The first target defines the origin; the others contribute just direction and tilt.
    org[0] = p1[0];
    org[1] = p1[1];
    org[2] = p1[2];
    auto estimate = [&](std::int32_t k, double& theta) {
        const Xyz& t = k == 2 ? target2 : target3;
        const double dx = measured[static_cast<std::size_t>(k - 1)][0] - p1[0];
        const double dy = measured[static_cast<std::size_t>(k - 1)][1] - p1[1];
        // A target that coincides with the first one has no direction, so it gives no estimate.
        if ((dx == 0 && dy == 0) || (t[0] == 0 && t[1] == 0)) return false;
        theta = std::atan2(dy, dx) - std::atan2(t[1], t[0]);
        return true;
    };
    double theta = 0;
    if (n >= 2) {
        double t2 = 0;
        if (estimate(2, t2)) theta = t2;
        if (n == 3) {
            double t3 = 0;
            if (estimate(3, t3)) theta = (theta + t3) / 2;
        }
    }
    // In radians, about 11.5 degrees. Without a callback to confirm it, a larger angle is refused.
    if (std::fabs(theta) > 0.2) {
        if (!ask || !ask("Angle is too big\nContinue anyway?", "")) {
            // A refused angle leaves the plate as it was, origin included.
            org[0] = previousOrg[0];
            org[1] = previousOrg[1];
            org[2] = previousOrg[2];
            return kFail;
        }
    }
    angle = theta;
    sinA = std::sin(theta);
    cosA = std::cos(theta);
    slopeX = slopeY = 0;
    if (n == 3 && zref != 0 && (target2[2] != 0 || target3[2] != 0)) {
        const double det = target2[0] * target3[1] - target2[1] * target3[0];
        if (det != 0) {
            // Solves x * slopeX + y * slopeY = z for targets 2 and 3 by Cramer's rule. Targets
            // (100, 0, 1) and (0, 100, 2) give det = 10000, slopeX = 0.01 and slopeY = 0.02. If
            // det is 0 the targets lie on one line through the origin and the slopes stay 0.
            slopeX = (target2[2] * target3[1] - target3[2] * target2[1]) / det;
            slopeY = (target2[0] * target3[2] - target3[0] * target2[2]) / det;
        }
    }
    Redraw();
    return kOk;
}

// Besides the prompts, this fills defWells_, which DefinePlate reads, so it must run first and the
// size must not change in between. Entries 0 to 3 are the wells for the left, right, top and
// bottom edges; 4 and 5 are the far wells for the column and row pitch.
std::vector<std::string> Plate::GetDefinitionTargets() {
    const std::int32_t cols = size[0], rows = size[1];
    for (auto& w : defWells_)
        w = {0, 0};
    defWells_[4] = defWells_[5] = {cols - 1, rows - 1};
    std::int32_t edges = 6;
    if (rows == 1) {
        edges = cols > 1 ? 5 : 4;
    } else if (cols == 1) {
        edges = 5;
    } else {
        const std::int32_t type = DetectGrid();
        if (type == kGridHexBack) {
            // This pattern enables wells with an even c + r, so the last corner is usable just
            // when both its indices have the same parity. On 5 x 4 the corner (4, 3) is off, and
            // (4, 2) and (3, 3) are used instead.
            if ((cols - 1) % 2 != (rows - 1) % 2) {
                defWells_[4] = {cols - 1, rows - 2};
                defWells_[5] = {cols - 2, rows - 1};
            }
        } else if (type == kGridHexForward) {
            // Well (0, 0) is off in this pattern. The wells chosen still lie in column 0 for the
            // left and right edges and in row 0 for the top and bottom ones.
            defWells_[0] = defWells_[1] = {0, 1};
            defWells_[2] = defWells_[3] = {1, 0};
            if ((cols - 1) % 2 == (rows - 1) % 2) {
                defWells_[4] = {cols - 1, rows - 2};
                defWells_[5] = {cols - 2, rows - 1};
            }
        } else if (type == kGridCircle || type == kGridCustom) {
            // The first enabled well for the four edges, the last enabled well in another column
            // and another row for the pitches.
            std::int32_t first = -1;
            for (std::size_t i = 0; i < flags.size() && first < 0; ++i)
                if (!(flags[i] & kWellDisabled)) first = static_cast<std::int32_t>(i);
            if (first >= 0) {
                const std::int32_t c0 = first % cols, r0 = first / cols;
                for (std::int32_t i = 0; i < 4; ++i)
                    defWells_[static_cast<std::size_t>(i)] = {c0, r0};
                for (std::int64_t i = static_cast<std::int64_t>(flags.size()) - 1; i >= 0; --i) {
                    const auto c = static_cast<std::int32_t>(i % cols),
                               r = static_cast<std::int32_t>(i / cols);
                    if (!(flags[static_cast<std::size_t>(i)] & kWellDisabled) && c != c0 && r != r0) {
                        defWells_[4] = defWells_[5] = {c, r};
                        break;
                    }
                }
            }
        }
    }
    std::vector<std::string> out;
    static const char* const kOrdinal[3] = {"1st", "2nd", "3rd"};
    if (nref == 1) {
        out.emplace_back("reference target");
    } else if (nref == 2 || nref == 3) {
        for (std::int32_t k = 0; k < nref; ++k)
            out.push_back(std::string(kOrdinal[k]) + " ref. target");
    } else {
        nref = 0;
    }
    static const char* const kSide[6] = {"left", "right", "top", "bottom", "left", "top"};
    for (std::int32_t k = 0; k < edges; ++k) {
        std::int32_t e = k;
        // A single column has no column pitch, so its fifth measurement is the top edge for the
        // row pitch.
        if (cols == 1 && k == 4) e = 5;
        const auto& w = defWells_[static_cast<std::size_t>(e)];
        out.push_back(std::string(kSide[e]) + " edge of " + GetWellName(w[0], w[1]));
    }
    if (nref >= 1 && zref != 0) out.emplace_back("sample depth");
    return out;
}

HResult Plate::DefinePlate(const std::vector<Xyz>& measured, const AskYesNo& ask) {
    if (nref < 0 || nref > 3) return kFail;
    const std::int32_t cols = size[0], rows = size[1];
    // Must agree with the edge count in GetDefinitionTargets: six, less one for a single column
    // and one for a single row. `measured` holds the reference targets, then these edges, then the
    // depth if it applies.
    std::int32_t e = 6 - (cols == 1 ? 1 : 0) - (rows == 1 ? 1 : 0);
    const bool depth = nref >= 1 && zref != 0;
    if (measured.size() < static_cast<std::size_t>(nref + e + (depth ? 1 : 0))) return kFail;
    std::vector<Xyz> targets(measured.begin(), measured.begin() + nref);
    std::vector<Xyz> edges(measured.begin() + nref, measured.begin() + nref + e);
    // Padded to six so that the fixed indices below stay valid when fewer edges were measured.
    edges.resize(6, Xyz{0, 0, 0});
    std::vector<Xyz> rel(3, Xyz{0, 0, 0}); // targets 2 and 3 relative to target 1
    for (std::int32_t k = 1; k < nref; ++k)
        for (int i = 0; i < 3; ++i)
            rel[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] =
                targets[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] -
                targets[0][static_cast<std::size_t>(i)];
    bool rotated = false;
    if (nref >= 2) {
        const Xyz& d = rel[1];
        // The question is asked for a target within 1/20 of an axis but not exactly on it. An
        // offset of (1000, 20) qualifies; (1000, 100) is taken as a real direction.
        const bool alongY = std::fabs(d[1]) > 20 * std::fabs(d[0]) && d[0] != 0;
        const bool alongX = !alongY && std::fabs(d[0]) > 20 * std::fabs(d[1]) && d[1] != 0;
        if ((alongX || alongY) && ask &&
            ask("Is the second reference target\naligned with the first one?", "")) {
            // Chosen so that the small component of the offset becomes zero: for (1000, 20) phi is
            // about -0.02, and y becomes 1000 * sin(phi) + 20 * cos(phi) = 0.
            const double phi = alongY ? std::atan2(d[0], d[1]) : std::atan2(-d[1], d[0]);
            double c = std::cos(phi), s = std::sin(phi);
            // For a target on the negative side of the axis phi is near 180 degrees. Negating both
            // values leaves a small turn, so the plate is not flipped.
            if (c < 0) {
                c = -c;
                s = -s;
            }
            for (std::int32_t k = 1; k < nref; ++k) {
                Xyz& t = rel[static_cast<std::size_t>(k)];
                const double x = t[0] * c - t[1] * s, y = t[0] * s + t[1] * c;
                t[0] = x;
                t[1] = y;
            }
            // Removes the rounding residue, so that the target lies exactly on the axis.
            if (alongY)
                rel[1][0] = 0;
            else
                rel[1][1] = 0;
            const Xyz& p1 = targets[0];
            // The edges turn about the first target, the same centre as the offsets in `rel`, so
            // both stay consistent.
            for (Xyz& q : edges) {
                const double x = q[0] - p1[0], y = q[1] - p1[1];
                q[0] = x * c - y * s + p1[0];
                q[1] = x * s + y * c + p1[1];
            }
            rotated = true;
        }
    }
    if (!rotated) {
        angle = 0;
        sinA = 0;
        cosA = 1;
    }
    const auto& dw = defWells_;
    wsizes[0] = RoundTo(std::fabs(edges[1][0] - edges[0][0]), 100);
    wsizes[1] = RoundTo(std::fabs(edges[3][1] - edges[2][1]), 100);
    const std::int32_t c0 = dw[0][0], c4 = dw[4][0], r2 = dw[2][1];
    // Compares the same edge of two wells, so the well size cancels out. Left edges at 500 and
    // 99480 in columns 0 and 11 give 98980 / 11 = 8998, rounded to 9000.
    step[0] = cols > 1 && c4 != c0 ? RoundTo((edges[4][0] - edges[0][0]) / (c4 - c0), 100) : 0;
    // With a single column the row-pitch edge was the fifth measurement and sits at index 4. With
    // a single row the guard below keeps the padding from being used.
    const std::size_t k = cols > 1 ? 5 : 4;
    const std::int32_t rk = dw[k][1];
    step[1] = rows > 1 && rk != r2 ? RoundTo((edges[k][1] - edges[2][1]) / (rk - r2), 100) : 0;
    ref[0] = ref[1] = ref[2] = 0;
    target2 = target3 = Xyz{0, 0, 0};
    org[2] = 0;
    wsizes[2] = 0;
    // Without reference targets the origin is the centre of well (0, 0), found by stepping back
    // from the measured well. With targets the origin is the first one, and that centre goes into
    // `ref` as an offset.
    if (nref == 0) {
        org[0] = (edges[0][0] + edges[1][0]) / 2 - c0 * step[0];
        org[1] = (edges[2][1] + edges[3][1]) / 2 - r2 * step[1];
    } else {
        const Xyz& p1 = targets[0];
        if (zref != 0) wsizes[2] = RoundTo(measured[static_cast<std::size_t>(nref + e)][2] - p1[2], 10);
        org[0] = p1[0];
        org[1] = p1[1];
        ref[0] = (edges[0][0] + edges[1][0]) / 2 - c0 * step[0] - p1[0];
        ref[1] = (edges[2][1] + edges[3][1]) / 2 - r2 * step[1] - p1[1];
        target2 = rel[1];
        target3 = rel[2];
    }
    // Comes after target2 and target3 are set, because it compares them with the measured targets.
    // These are passed as measured, so a turn applied to the offsets above comes back as the plate
    // angle.
    AlignPlate(targets, ask);
    Redraw();
    return kOk;
}

double Plate::GetWellValue(std::int32_t c, std::int32_t r) const {
    if (!Inside(c, r) || Index(c, r) >= values_.size()) return 0;
    return values_[Index(c, r)];
}

std::int32_t Plate::SetWellValue(std::int32_t c, std::int32_t r, double v) {
    if (!Inside(c, r) || Index(c, r) >= values_.size()) return -1;
    values_[Index(c, r)] = v;
    dirty_ = true;
    return 0;
}

void Plate::GetValueRange(double& min, double& max) {
    if (dirty_) {
        if (values_.empty()) {
            min_ = max_ = 0;
        } else {
            auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
            min_ = *lo;
            max_ = *hi;
        }
        // Widened so that the range has a non-zero width: values that are all 0 give -0.5 to 0.5.
        if (min_ == max_) {
            min_ -= 0.5;
            max_ += 0.5;
        }
        dirty_ = false;
    }
    min = min_;
    max = max_;
}

// The order of fields is the format and must match Load. Rotation, tilt, name formats and well
// values are not part of the record; Load leaves the first three as they were, and the values
// become 0.
HResult Plate::Save(os::Archive& ar) const {
    try {
        ar << kPlateVersion << size[0] << size[1] << nref << zref << shape << grid << step[0] << step[1];
        for (double v : ref)
            ar << v;
        for (double v : target2)
            ar << v;
        for (double v : target3)
            ar << v;
        for (double v : org)
            ar << v;
        for (double v : wsizes)
            ar << v;
        ar.WriteCount(flags.size());
        for (std::uint32_t f : flags)
            ar << f;
        ar.WriteCount(positions_.size());
        for (double v : positions_)
            ar << v;
        ar.WriteCount(names.size());
        for (const std::string& s : names)
            ar.WriteString(s);
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    return kOk;
}

HResult Plate::Load(os::Archive& ar) {
    try {
        std::uint32_t version = 0;
        ar >> version;
        if (version != kPlateVersion) return kFail;
        std::int32_t cols = 1, rows = 1, nr = 0, zr = 0, sh = 0, gr = 0;
        double st[2], block[9], o[3], ws[3];
        ar >> cols >> rows >> nr >> zr >> sh >> gr >> st[0] >> st[1];
        for (double& v : block)
            ar >> v;
        for (double& v : o)
            ar >> v;
        for (double& v : ws)
            ar >> v;
        // The same limits as in SetSize, tested before the arrays are read, so that the later
        // SetSize call is not refused.
        if (cols <= 0 || rows <= 0 || static_cast<std::int64_t>(cols) * rows > kMaxWells) return kFail;
        std::vector<std::uint32_t> fl(ar.ReadCount(4));
        for (auto& f : fl)
            ar >> f;
        std::vector<double> pos(ar.ReadCount(8));
        for (auto& v : pos)
            ar >> v;
        std::vector<std::string> nm(ar.ReadCount(1));
        for (auto& s : nm)
            s = ar.ReadString();
        // Everything read: the plate takes it.
        SetSize(cols, rows);
        nref = nr;
        zref = zr;
        shape = sh;
        step[0] = st[0];
        step[1] = st[1];
        ref[0] = block[0];
        ref[1] = block[1];
        ref[2] = block[2];
        target2 = {block[3], block[4], block[5]};
        target3 = {block[6], block[7], block[8]};
        std::copy(o, o + 3, org);
        std::copy(ws, ws + 3, wsizes);
        const std::size_t wells = flags.size();
        // Set after SetSize, which zeroes the positions and clears the names. A short array is
        // padded so that there are three coordinates per well.
        pos.resize(std::max(pos.size(), 3 * wells), 0.0);
        positions_ = std::move(pos);
        names = std::move(nm);
        // Has to come before the loaded flags are moved in, since it overwrites the disabled bits;
        // this way wells toggled by hand survive a reload.
        ApplyGrid(gr);
        fl.resize(wells, 0);
        flags = std::move(fl);
        for (auto& f : flags)
            f &= ~kWellSelected;
        dirty_ = true;
    } catch (const os::ArchiveError&) {
        return kFail;
    } catch (const std::bad_alloc&) {
        return kFail;
    }
    Redraw();
    return kOk;
}

} // namespace qor::multiwell
