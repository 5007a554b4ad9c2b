// The mapping axis table model, the "Mapping Properties" dialog with its grid and the
// "Devices" dialog.

#include <QBrush>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "qor/dataobject/kinds.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "ui_common.h"
#include "ui_ids.h"

namespace qor::acq {

using namespace uidetail;

// ---- integration time -------------------------------------------------------------------------
std::string FormatIntegrationTime(std::int64_t seconds) {
    char text[64];
    // The clamp keeps the int arithmetic below from overflowing. A negative count prints as "0
    // sec", and the INT64_MAX that MapIntegrationSeconds may return becomes 2147483647 s, printed
    // as "596523 h 14 m".
    const int s = static_cast<int>(std::clamp<std::int64_t>(seconds, 0, INT32_MAX));
    // Both limits still belong to the smaller unit: 60 prints "60 sec" and 61 prints "1 m 01 sec",
    // 3600 prints "60 m 00 sec" and 3601 prints "1 h 00 m". The hour form drops the seconds.
    if (s >= 3601)
        std::snprintf(text, sizeof text, "%i h %02i m", s / 3600, (s % 3600) / 60);
    else if (s <= 60)
        std::snprintf(text, sizeof text, "%i sec", s);
    else
        std::snprintf(text, sizeof text, "%i m %02i sec", s / 60, s % 60);
    return text;
}

// Multiplies the accumulations by the sizes of the axes in use and by the exposure. With 2
// accumulations, the extra one for multi-add spike removal, axes of 10 and 5 points and an
// exposure of 0.5 s, the result is 3 * 50 * 0.5 = 75 s. An accumulation number of 0 counts as 1.
std::int64_t MapIntegrationSeconds(const AcquisitionCommander& c) {
    const int d = const_cast<AcquisitionCommander&>(c).ActiveDetectorIndex();
    const std::uint32_t mode = c.acqMode[d];
    double n = std::max<std::uint32_t>(c.accNumber[d], 1);
    if ((mode & ACQ_SPIKE_MULTI_ADD) && !(mode & ACQ_SPIKE_SINGLE)) n += 1;
    // MaintainAxes may not have run yet, so the two arrays are not assumed to have the same
    // length.
    const std::size_t axes = std::min(c.use.size(), c.size.size());
    for (std::size_t i = 0; i < axes; ++i)
        if (c.use[i] & 1) n *= c.size[i];
    const double seconds = n * c.accExpo[d];
    // Converting a double beyond the int64 range is undefined behaviour, so huge products saturate
    // here. The negated comparison catches NaN too.
    if (!(seconds < 9.0e18)) return INT64_MAX;
    return static_cast<std::int64_t>(seconds);
}

// ---- the table model --------------------------------------------------------------------------
namespace {

// The commander's axis update after an edit: sizes from From, To and Step where the axis asks
// for it; the modificators take the new ranges (the XY stage keeps them as its map area, which
// its claim at the map's start gives back), then claim their axes (an axis the operator removed
// is not added back).
void UpdateAxes(AcquisitionCommander& c) {
    // This has to come first: the loop indexes from, to, step and size by the length of use, which
    // relies on the arrays having one length.
    c.MaintainAxes(false);
    // Bit 0x100 asks for the size to follow the step, and 0x4000 takes an axis out of that. A
    // result of 0 from AxisSizeFromStep means no usable size, and the axis keeps the one it has.
    for (std::size_t i = 0; i < c.use.size(); ++i)
        if ((c.use[i] & 0x100) && !(c.use[i] & 0x4000))
            if (const std::uint32_t n = AxisSizeFromStep(c.from[i], c.to[i], c.step[i])) c.size[i] = n;
    // The sizes must be final before this call, because the modificators take over the ranges here
    // and the claim after it works with what they took.
    c.PrepareModificatorAxes();
    ClaimMappingAxes(c);
}

// The kernel knows a motor if its position query succeeds; the position itself is not asked for.
// The unit and status are written on success and left alone otherwise, and a null unit from the
// kernel becomes an empty string.
bool MotorKnown(const std::string& name, std::string* unit = nullptr, std::uint32_t* status = nullptr) {
    const char* u = nullptr;
    std::uint32_t st = 0;
    if (name.empty() || Failed(K()->GetMotorPosition(name.c_str(), nullptr, &u, nullptr, 0, nullptr, nullptr,
                                                     nullptr, &st, 0, nullptr)))
        return false;
    if (unit) *unit = u ? u : "";
    if (status) *status = st;
    return true;
}

// On null or unreadable text the result is false and *value keeps its old content, so callers can
// preset it.
bool ParseNumber(const char* text, double* value) {
    if (!text) return false;
    const auto v = os::ReadTypedNumber(text);
    if (!v) return false;
    *value = *v;
    return true;
}

const char* const kColumnTitles[10] = {"Array Size", "   ",     "From", "To",   "Increment",
                                       "   ",        "Formula", "   ",  "Unit", "Relative"};
// The kind decides the type behind the void pointers of GetCell and SetCell: 259 is a check cell
// passed as int32, 3 and 6 are numbers passed as double, the rest are text passed as const char*.
// The three column arrays are indexed alike, so a column has to be changed in all of them.
const std::int32_t kColumnKinds[10] = {259, 3, 6, 6, 6, 259, 0x4000, 259, 0, 259};
// The bit of the axis's use word that a check column shows and sets. Columns with 0 here are not
// check columns.
const std::uint32_t kCheckFlags[10] = {0x1, 0, 0, 0, 0, 0x100, 0, 0x200, 0, 0x80000};

} // namespace

// Set in a cell's state when the unit shown comes from the motor and not from the axis's own unit
// text.
inline constexpr std::uint32_t kCellMotorUnit = 0x10;

MappingTableModel::MappingTableModel(AcquisitionCommander& c) : c_(c) {
    SyncTitles();
}

// Keeps one title per visible row. Axes with use bit 0x2 are hidden and skipped just as in AxisOf,
// so titles_ can be indexed by row.
void MappingTableModel::SyncTitles() {
    titles_.clear();
    for (std::size_t i = 0; i < c_.axisName.size() && i < c_.use.size(); ++i)
        if (!(c_.use[i] & 0x2)) titles_.push_back(c_.axisName[i]);
}

// Turns a table row into an index of the commander's arrays by counting the axes without bit 0x2.
// If the second of three axes is hidden, row 1 gives index 2. A negative row or one past the last
// visible axis gives -1, which callers must check before indexing.
int MappingTableModel::AxisOf(std::int32_t row) const {
    if (row < 0) return -1;
    std::int32_t r = 0;
    const std::size_t n = std::min(c_.use.size(), c_.axis.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (c_.use[i] & 0x2) continue;
        if (r++ == row) return static_cast<int>(i);
    }
    return -1;
}

// Counts by the same rule as AxisOf; if the two differed, rows would be shown that lead to no
// axis.
HResult MappingTableModel::GetSize(std::int32_t* rows, std::int32_t* columns) {
    std::int32_t n = 0;
    for (std::size_t i = 0; i < std::min(c_.use.size(), c_.axis.size()); ++i)
        if (!(c_.use[i] & 0x2)) ++n;
    if (rows) *rows = n;
    if (columns) *columns = 10;
    return kOk;
}

// The order is that of the cases in RunRowCommand and of the dialog's control ids from kInsert to
// kDown, so the three must change together.
HResult MappingTableModel::GetCommandName(std::int32_t* kind, const char** text, std::int32_t index) {
    static const char* kCommands[] = {"Insert", "Remove", "Up", "Down"};
    if (index < 0 || index > 3) return kFail;
    if (text) *text = kCommands[index];
    if (kind) *kind = 4;
    return kOk;
}

// The title pointer leads into the commander's own string, so it holds until that name or the axis
// arrays change. Copy it before running a row command.
HResult MappingTableModel::GetRowTitle(std::int32_t row, const char** title, std::int32_t* available) {
    const int a = AxisOf(row);
    if (a < 0) return kFail;
    if (title) *title = c_.axisName[static_cast<std::size_t>(a)].c_str();
    if (available) *available = MotorKnown(c_.axisName[static_cast<std::size_t>(a)]) ? 1 : 0;
    return kOk;
}

HResult MappingTableModel::GetColumn(std::int32_t column, const char** title, std::int32_t* kind,
                                     std::int32_t* kind2) {
    if (column < 0 || column > 9) return kFail;
    if (title) *title = kColumnTitles[column];
    if (kind) *kind = kColumnKinds[column];
    if (kind2) *kind2 = kColumnKinds[column] == 259 ? 10 : 2;
    return kOk;
}

// Evaluates the axis's formula with x as its variable. Without a Parser object it returns false
// and leaves *value as it was, so Cell then shows the stored From or To.
bool MappingTableModel::Formula(int a, double x, double* value) const {
    auto* parser = As<IQorParser>(FindObj("Parser"));
    if (!parser) return false;
    return Succeeded(parser->Evaluate(c_.formule[static_cast<std::size_t>(a)].c_str(), value, nullptr,
                                      nullptr, 0, 0, 0, &x, nullptr, nullptr));
}

HResult MappingTableModel::GetCell(std::int32_t row, std::int32_t column, void* value, std::int32_t* state) {
    double number = 0;
    const char* text = nullptr;
    std::uint32_t st = 0;
    // For text cells the pointer handed out leads to text_, which the next call of Cell
    // overwrites. The caller has to copy the text before it asks for another cell.
    const HResult hr = Cell(row, column, &number, &text, &st);
    if (Failed(hr)) return hr;
    if (value) {
        const std::int32_t kind = kColumnKinds[column];
        if (kind == 259)
            *static_cast<std::int32_t*>(value) = number != 0 ? 1 : 0;
        else if (kind == 3 || kind == 6)
            *static_cast<double*>(value) = number;
        else
            *static_cast<const char**>(value) = text;
    }
    if (state) *state = static_cast<std::int32_t>(st);
    return kOk;
}

// Reads the value by the column's kind and leaves the checks to Store. The reason for a refusal is
// dropped here; a caller that wants the message id and limits calls Store itself.
HResult MappingTableModel::SetCell(std::int32_t row, std::int32_t column, const void* value) {
    if (!value || column < 0 || column > 9) return kFail;
    const std::int32_t kind = kColumnKinds[column];
    if (kind == 259)
        return Store(row, column, *static_cast<const std::int32_t*>(value) != 0 ? 1 : 0, nullptr, nullptr,
                     nullptr, nullptr);
    if (kind == 3 || kind == 6)
        return Store(row, column, *static_cast<const double*>(value), nullptr, nullptr, nullptr, nullptr);
    return Store(row, column, 0, *static_cast<const char* const*>(value), nullptr, nullptr, nullptr);
}

HResult MappingTableModel::Command(std::int32_t command, std::int32_t row, Word, std::int32_t* changed) {
    if (changed) *changed = 0;
    const HResult hr = RunRowCommand(command, row);
    if (Succeeded(hr) && changed) *changed = 1;
    return hr;
}

// Takes the first string of the array and passes it to CellTyped, which recalculates the axis. It
// does not do the range checks of Store, so the dialog calls Store first.
HResult MappingTableModel::SetCellText(const char* const* text, std::int32_t row, std::int32_t column,
                                       std::int32_t* changed) {
    if (changed) *changed = 0;
    if (!text || !*text) return kFail;
    const HResult hr = CellTyped(row, column, *text);
    if (Succeeded(hr) && changed) *changed = 1;
    return hr;
}

// Collects a cell's value and its state from the axis's use bits. Greyed and read-only are
// separate: the dialog paints a greyed cell grey but still lets it be edited, while a read-only
// one cannot be edited.
HResult MappingTableModel::Cell(std::int32_t row, std::int32_t column, double* number, const char** text,
                                std::uint32_t* state) {
    const int a = AxisOf(row);
    if (a < 0 || column < 0 || column > 9) return kFail;
    const std::size_t i = static_cast<std::size_t>(a);
    const std::uint32_t use = c_.use[i];
    const bool formula = use & 0x200;
    double v = 0;
    std::uint32_t st = 0;
    // Cleared for number and check cells too, so *text is an empty string for them and not the
    // text of the cell read before.
    text_.clear();
    switch (column) {
    case 0:
    case 5:
    case 7:
    case 9:
        v = (use & kCheckFlags[column]) ? 1 : 0;
        break;
    case 1:
        v = c_.size[i];
        break;
    // With a formula, From and To are calculated from the point index: From is the formula at 0,
    // To the formula at size - 1. For "x*2" and 11 points the row shows 0 and 20, while the stored
    // from and to stay unchanged.
    case 2:
        v = c_.from[i];
        if (formula) Formula(a, 0, &v);
        break;
    case 3:
        v = c_.to[i];
        if (formula) Formula(a, c_.size[i] > 0 ? c_.size[i] - 1.0 : 0.0, &v);
        break;
    case 4:
        v = c_.step[i];
        break;
    case 6:
        text_ = c_.formule[i];
        break;
    // A unit reported by the motor wins over the stored one. The stored text appears if the motor
    // is unknown or reports no unit.
    case 8: {
        std::string unit;
        if (MotorKnown(c_.axis[i], &unit) && !unit.empty())
            text_ = unit, st |= kCellMotorUnit;
        else
            text_ = c_.unit[i];
        break;
    }
    }
    if (column == 1 && (use & 0x400)) st |= kTableCellGreyed;
    // A formula replaces From, To and the increment, so these cells and the increment's check are
    // greyed while bit 0x200 is set.
    if (column >= 2 && column <= 5 && formula) st |= kTableCellGreyed;
    if (column == 2 && (use & 0x800)) st |= kTableCellReadOnly;
    if (column == 3 && (use & 0x1000)) st |= kTableCellReadOnly;
    if (column == 4) {
        if (use & 0x4000) st |= kTableCellReadOnly;
        if (!(use & 0x100)) st |= kTableCellGreyed;
    }
    if (column == 5 && (use & 0x4000)) st |= kTableCellReadOnly;
    if ((column == 6 || column == 7) && (use & 0x2000)) st |= kTableCellReadOnly;
    if (column == 6 && !formula) st |= kTableCellGreyed;
    if (column == 8 && (use & (0x800 | 0x1000))) st |= kTableCellReadOnly;
    if (column == 9 && (use & 0x100000)) st |= kTableCellReadOnly;
    // An axis that is not in use is greyed across its whole row, whatever the tests above found.
    if (!(use & 1)) st |= kTableCellGreyed;
    if (number) *number = v;
    if (text) *text = text_.c_str();
    if (state) *state = st;
    return kOk;
}

// Checks one value and writes it to the axis. A refused value changes nothing in the axis arrays;
// the caller gets the message id and the limits to show, or id 0 when the text is in lastError.
// The read-only state is not tested here: the grid enforces it by not making such cells editable.
HResult MappingTableModel::Store(std::int32_t row, std::int32_t column, double number, const char* text,
                                 std::int32_t* messageId, double* lower, double* upper) {
    const int a = AxisOf(row);
    if (a < 0 || column < 0 || column > 9) return kFail;
    const std::size_t i = static_cast<std::size_t>(a);
    std::uint32_t& use = c_.use[i];
    auto refuse = [&](std::int32_t id, double lo, double hi) {
        if (messageId) *messageId = id;
        if (lower) *lower = lo;
        if (upper) *upper = hi;
        return kFail;
    };
    switch (column) {
    case 0:
    case 5:
    case 7:
    case 9:
        if (number != 0)
            use |= kCheckFlags[column];
        else
            use &= ~kCheckFlags[column];
        return kOk;
    case 1:
        // The size must be a whole number. The range test is negated so that NaN, which the dialog
        // passes for unreadable text, is refused as well; a plain "out of range" test would let it
        // through.
        if (!(number >= 1 && number <= 16535) || number != std::floor(number) || number == 16384)
            return refuse(61714, 1, 16535);
        c_.size[i] = static_cast<std::uint32_t>(number);
        return kOk;
    case 2:
        // Bit 0x8000 marks an axis that may not start below zero. For such an axis To must also
        // lie above the From already stored, so when both change upwards or downwards the order of
        // the two edits matters.
        if (!std::isfinite(number) || ((use & 0x8000) && number < 0)) return refuse(61715, 0, 1000000);
        c_.from[i] = number;
        return kOk;
    case 3:
        if (!std::isfinite(number) || ((use & 0x8000) && !(number > c_.from[i])))
            return refuse(61715, c_.from[i], 1000000);
        c_.to[i] = number;
        return kOk;
    case 4:
        if (!(number >= 0.000001 && number <= 1000000)) return refuse(61715, 0.000001, 1000000);
        c_.step[i] = number;
        return kOk;
    case 6: {
        auto* parser = As<IQorParser>(FindObj("Parser"));
        const char* const* names = nullptr;
        std::int32_t count = 0, usesX = 0, usesY = 0, errorPos = -1;
        // The formula must parse, use x, and use neither y nor other names. "x*2" passes; a
        // constant such as "5" is refused because it does not use x.
        const bool ok = parser && text &&
                        Succeeded(parser->Parse(text, &names, &count, &usesX, &usesY, 0, &errorPos)) &&
                        count == 0 && usesX == 1 && usesY == 0;
        if (!ok) {
            lastError = "Please enter a formula from 'x' parameter.";
            // Id 0 tells the caller that there is no numbered message and that lastError holds the
            // text.
            return refuse(0, 0, 0);
        }
        c_.formule[i] = text;
        return kOk;
    }
    case 8:
        c_.unit[i] = text ? text : "";
        return kOk;
    default:
        return kFail;
    }
}

// Pairs a check column with the value column beside it: the first check with Array Size, Increment
// with its check, Formula with its check. The -1 results mean that there is no further pair of
// columns.
HResult MappingTableModel::GetColumnPair(std::int32_t index, std::int32_t* first, std::int32_t* second,
                                         std::int32_t* other1, std::int32_t* other2) {
    static const std::int32_t kPairs[3][2] = {{0, 1}, {4, 5}, {6, 7}};
    if (index < 0 || index > 2) return kFail;
    if (first) *first = kPairs[index][0];
    if (second) *second = kPairs[index][1];
    if (other1) *other1 = -1;
    if (other2) *other2 = -1;
    return kOk;
}

HResult MappingTableModel::CellTyped(std::int32_t row, std::int32_t column, const char* text) {
    const int a = AxisOf(row);
    if (a < 0) return kFail;
    const std::size_t i = static_cast<std::size_t>(a);
    // The recalculation concerns axes whose size follows the step. For the others Store has
    // already done all that is needed, so this counts as success.
    if (!(c_.use[i] & 0x100)) return kOk;
    double v = 0;
    if (!ParseNumber(text, &v)) return kOk;
    switch (column) {
    case 1: {
        // A typed size has to change the step, because UpdateAxes derives the size from the step
        // again and would otherwise undo the edit. From 0 to 100 with 11 points gives 100 / 10 =
        // 10. The divisor is at least 1, so a single point does not divide by zero.
        const double size = std::clamp(std::floor(v), 1.0, 16535.0);
        c_.size[i] = static_cast<std::uint32_t>(size);
        c_.step[i] = std::fabs(c_.from[i] - c_.to[i]) / std::max(1.0, size - 1);
        break;
    }
    case 2:
        c_.from[i] = v;
        break;
    case 3:
        c_.to[i] = v;
        break;
    case 4:
        c_.step[i] = v;
        break;
    default:
        return kOk;
    }
    // A changed range or step gives a new size, and the modificators have to learn the new ranges.
    UpdateAxes(c_);
    return kOk;
}

HResult MappingTableModel::SetRowTitle(std::int32_t row, const char* title) {
    const int a = AxisOf(row);
    if (a < 0) return kFail;
    const std::size_t i = static_cast<std::size_t>(a);
    // Brings titles_ in step with the visible rows before it is indexed by row below. Axes other
    // than "Custom" keep their name, and the call still succeeds for them.
    SyncTitles();
    if (IEquals(c_.axis[i], "Custom")) {
        c_.axisName[i] = title ? title : "";
        titles_[static_cast<std::size_t>(row)] = c_.axisName[i];
    } else {
        c_.axisName[i] = titles_[static_cast<std::size_t>(row)];
    }
    return kOk;
}

// Changes the axis arrays by visible row. It does not claim the axes for the modificators; the
// dialog does that after a successful command.
HResult MappingTableModel::RunRowCommand(std::int32_t command, std::int32_t row) {
    std::int32_t rows = 0;
    GetSize(&rows, nullptr);
    AcquisitionCommander& c = c_;
    // An axis is spread over ten parallel arrays. A new per-axis array must be added here and to
    // the insert and remove cases, or the entries of different axes get mixed.
    auto swap = [&](std::size_t p, std::size_t q) {
        std::swap(c.axis[p], c.axis[q]), std::swap(c.axisName[p], c.axisName[q]);
        std::swap(c.formule[p], c.formule[q]), std::swap(c.unit[p], c.unit[q]);
        std::swap(c.from[p], c.from[q]), std::swap(c.to[p], c.to[q]), std::swap(c.step[p], c.step[q]);
        std::swap(c.size[p], c.size[q]), std::swap(c.use[p], c.use[q]), std::swap(c.index[p], c.index[q]);
    };
    c.MaintainAxes(false); // the arrays have one length
    switch (command) {
    case 0: { // Insert
        DeviceChoice choice;
        // With askDevice set the operator picks the device in the "Devices" dialog; otherwise
        // pendingDevice and its status are taken, so a caller can insert an axis without a dialog.
        if (askDevice) {
            if (!ShowDevicesDialog(c, &choice)) return kOk;
        } else {
            choice = {pendingDevice, pendingDeviceStatus};
        }
        if (choice.name.empty()) return kOk;
        // The new axis goes before the given row. With 3 rows, a row of 7 is clamped to 3;
        // AxisOf(3) is -1, so the axis is appended at the end of the arrays, behind hidden ones
        // too.
        const std::int32_t at = std::clamp(row, 0, rows);
        const int axisAt = AxisOf(at);
        const std::size_t p = axisAt < 0 ? c.axis.size() : static_cast<std::size_t>(axisAt);
        c.axis.insert(c.axis.begin() + p, choice.name),
            c.axisName.insert(c.axisName.begin() + p, choice.name);
        c.formule.insert(c.formule.begin() + p, "x"), c.unit.insert(c.unit.begin() + p, "");
        c.from.insert(c.from.begin() + p, 0), c.to.insert(c.to.begin() + p, 100),
            c.step.insert(c.step.begin() + p, 1);
        c.size.insert(c.size.begin() + p, 11);
        // Bit 1 puts the new axis in use. 17 adds 0x10 for a device whose status has 0x20.
        c.use.insert(c.use.begin() + p, (choice.status & 0x20) ? 17u : 1u);
        c.index.insert(c.index.begin() + p, 0);
        break;
    }
    case 1: { // Remove
        const int a = AxisOf(row);
        if (a < 0) return kFail;
        const std::size_t p = static_cast<std::size_t>(a);
        // The x and y axes cannot be removed; they can be taken out of use by the check in the
        // first column.
        if (IEquals(c.axis[p], "x") || IEquals(c.axis[p], "y")) return kFail;
        c.axis.erase(c.axis.begin() + a), c.axisName.erase(c.axisName.begin() + a);
        c.formule.erase(c.formule.begin() + a), c.unit.erase(c.unit.begin() + a);
        c.from.erase(c.from.begin() + a), c.to.erase(c.to.begin() + a), c.step.erase(c.step.begin() + a);
        c.size.erase(c.size.begin() + a), c.use.erase(c.use.begin() + a), c.index.erase(c.index.begin() + a);
        break;
    }
    case 2:   // Up
    case 3: { // Down
        // The neighbour is the next visible row, not the next array entry. With a hidden axis
        // between two rows, AxisOf leads past it and the hidden one keeps its place.
        const std::int32_t other = command == 2 ? row - 1 : row + 1;
        if (rows < 2 || row < 0 || row >= rows || other < 0 || other >= rows) return kFail;
        swap(static_cast<std::size_t>(AxisOf(row)), static_cast<std::size_t>(AxisOf(other)));
        break;
    }
    default:
        return kFail;
    }
    // The rows have moved, so titles_ must be rebuilt before SetRowTitle uses it again.
    SyncTitles();
    return kOk;
}

// ---- "Devices" ----------------------------------------------------------------------------------
std::vector<DeviceChoice> MappingDeviceChoices(const AcquisitionCommander& c) {
    // These two stand first and are not checked against the existing axes, so a map can be given
    // several "Custom" axes. Motors that already are an axis are left out below.
    std::vector<DeviceChoice> out = {{"Custom", 0}, {"Time", 0}};
    auto isAxis = [&](const std::string& n) {
        return std::any_of(c.axis.begin(), c.axis.end(), [&](const std::string& a) { return IEquals(a, n); });
    };
    // The kernel is asked for motors by number until it refuses one or returns no name. The limit
    // ends the loop even if that does not happen.
    for (std::int32_t m = 0; m < 4096; ++m) {
        const char* name = nullptr;
        IQorObject* controller = nullptr;
        std::int32_t motorIndex = 0;
        if (Failed(K()->GetMotorPosition(nullptr, nullptr, nullptr, nullptr, 0, nullptr, &controller,
                                         &motorIndex, nullptr, m, &name)) ||
            !name)
            break;
        // Declared inside the loop so that a motor without a controller does not inherit the flags
        // of the one before it.
        std::uint32_t status = 0;
        // A device whose state cannot be read is still offered (as one without flags): its moves
        // answer for themselves when the map runs.
        if (controller)
            Unheeded(
                K(),
                As<IQorController>(controller)->GetStep(&motorIndex, nullptr, &status, 1, nullptr, nullptr),
                "a mapping device's flags, read for the list of choices");
        std::string n = name;
        if (status & 0x40) continue;
        // The test for an empty name also protects the access to n[0] below.
        if (n.empty() || isAxis(n)) continue;
        // If several motors share a name, the first one found is offered, since the axis refers to
        // its device by name alone.
        if (std::any_of(out.begin(), out.end(), [&](const DeviceChoice& d) { return IEquals(d.name, n); }))
            continue;
        n[0] = os::AsciiUpper(n[0]);
        out.push_back({n, status});
    }
    return out;
}

namespace {

enum : int { kDeviceList = 1600 };

// Lets the operator pick one entry of the list. chosen is an index into the choices given to the
// constructor and stays -1 until the dialog's data is saved; a double click on an entry counts as
// OK.
class DevicesDialog : public PlacedDialog {
public:
    DevicesDialog(const res::DialogTemplate* t, std::vector<DeviceChoice> choices)
        : PlacedDialog(t, "MotorList", nullptr), choices_(std::move(choices)) {}
    bool OnCommand(int id, int code) override {
        if (id == kDeviceList && code == ui::LBN_DBLCLK) return OnOK(), true;
        return PlacedDialog::OnCommand(id, code);
    }
    int chosen = -1;

protected:
    bool OnInitDialog() override {
        for (const DeviceChoice& d : choices_)
            ui::AddItem(Item(window(), kDeviceList), d.name);
        ui::SetCurSel(Item(window(), kDeviceList), 0);
        return PlacedDialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        if (dx.saving()) chosen = ui::GetCurSel(Item(dx.dialog(), kDeviceList));
    }

private:
    std::vector<DeviceChoice> choices_;
};

res::DialogTemplate DevicesTemplate() {
    Template tt(6031, "MotorList", "Devices", 150, 110);
    tt.Add(res::ControlKind::ListBox, kDeviceList, "", 6, 6, 84, 98, res::WS_TABSTOP);
    tt.Button(res::IDOK, "OK", 96, 6, 48, 14, res::BS_DEFPUSHBUTTON);
    tt.Button(res::IDCANCEL, "Cancel", 96, 24, 48);
    return tt.t;
}
QOR_CODE_TEMPLATE(DevicesTemplate);

} // namespace

// Returns false and leaves *choice alone when there is no user interface, when the dialog is
// cancelled or when nothing is selected.
bool ShowDevicesDialog(const AcquisitionCommander& c, DeviceChoice* choice) {
    if (!UiAvailable()) return false;
    static const res::DialogTemplate t = DevicesTemplate();
    std::vector<DeviceChoice> choices = MappingDeviceChoices(c);
    // The dialog gets a copy of the list in the same order, so its index is valid for the local
    // one.
    DevicesDialog dialog(&t, choices);
    if (dialog.DoModal() != static_cast<int>(res::IDOK) || dialog.chosen < 0 ||
        dialog.chosen >= static_cast<int>(choices.size()))
        return false;
    if (choice) *choice = choices[static_cast<std::size_t>(dialog.chosen)];
    return true;
}

// ---- "Mapping Properties" -------------------------------------------------------------------------
namespace {

using namespace ids::mapping;

enum : int { kAxisTitleEdit = 1520 };

// An axis title, edited from the axes' table.
res::DialogTemplate AxisTitleTemplate() {
    Template tt(6034, "AxisTitle", "Axis title", 160, 44);
    tt.Edit(kAxisTitleEdit, 6, 6, 148);
    tt.Button(res::IDOK, "OK", 50, 24, 50, 14, res::BS_DEFPUSHBUTTON);
    tt.Button(res::IDCANCEL, "Cancel", 104, 24, 50);
    return tt.t;
}
QOR_CODE_TEMPLATE(AxisTitleTemplate);

res::DialogTemplate MappingTemplate() {
    Template t(6032, "SpImDialog", "Mapping Properties", 380, 200);
    // A sizing border: at a large font or on a small screen the window keeps to the screen's work
    // area and its axes' table scrolls.
    t.t.style |= 0x00040000u;
    t.Add(res::ControlKind::Custom, kTable, "", 6, 6, 310, 120);
    // The positions of these four buttons are provisional: OnInitDialog moves them into the column
    // below Cancel.
    t.Button(kInsert, "Insert", 322, 6, 52).Button(kRemove, "Remove", 322, 22, 52);
    t.Button(kUp, "Up", 322, 38, 52).Button(kDown, "Down", 322, 54, 52);
    t.Add(res::ControlKind::Static, kTimeLabel, "Full integration time:", 6, 134, 80, 10);
    t.Add(res::ControlKind::Static, kTime, "", 88, 134, 80, 10);
    t.Check(kAlwaysXY, "Always show XY", 6, 148, 120);
    t.Check(kMeander, "Use meander scanning", 6, 162, 120);
    t.Add(res::ControlKind::Static, kRefreshLabel, "Refresh time (sec):", 180, 148, 70, 10);
    t.Edit(kRefresh, 252, 146, 50);
    t.Check(kFleetmap, "Use Fleetmap for  XY scanning", 180, 162, 130);
    t.Button(res::IDOK, "OK", 6, 180, 50, 14, res::BS_DEFPUSHBUTTON);
    t.Button(static_cast<std::uint32_t>(ui::ID_APPLY_NOW), "Apply", 62, 180, 50);
    t.Button(res::IDHELP, "Help", 118, 180, 50);
    t.Button(res::IDCANCEL, "Cancel", 174, 180, 50);
    return t.t;
}
QOR_CODE_TEMPLATE(MappingTemplate);

// Works directly on the commander it refers to, which must outlive the dialog. Edits in the table
// and row commands take effect at once and Cancel does not take them back; meander, Fleetmap and
// the refresh time are written on Apply or OK.
class MappingDialog : public PlacedDialog {
public:
    MappingDialog(const res::DialogTemplate* t, AcquisitionCommander& c, bool modal)
        : PlacedDialog(t, "SpImDialog", "Acquisition mapping"), c_(c), model_(c), modal_(modal) {}

    bool OnCommand(int id, int code) override {
        if (code != ui::BN_CLICKED) return PlacedDialog::OnCommand(id, code);
        // The ids run from kInsert to kDown without a gap, so id - kInsert is the model's command
        // number: kUp is 1512 - 1510 = 2. Insert works without a current row by using row 0; the
        // other commands get -1, fail, and leave the table as it is.
        if (id >= kInsert && id <= kDown) {
            const int row = grid_ ? grid_->currentRow() : -1;
            if (Failed(model_.Command(id - kInsert, id == kInsert ? std::max(row, 0) : row, 0, nullptr)))
                return true;
            ClaimMappingAxes(c_);
            LoadGrid();
            return true;
        }
        if (id == ui::ID_APPLY_NOW) return Store(), true;
        if (id == kAlwaysXY) {
            SetBit(c_.acqComProperty, 1, ui::IsDlgButtonChecked(window(), kAlwaysXY) == 1);
            // The modeless dialog shows the effect at once, so the axes are claimed again and the
            // commander object is updated. In the modal one just the bit changes here.
            if (!modal_) {
                ClaimMappingAxes(c_);
                if (Module().commander) K()->UpdateObject(Module().commander, 0, nullptr);
            }
            return true;
        }
        // Meander and Fleetmap exclude each other. This shows it at the click; DoDataExchange
        // enforces it when the values are saved.
        if (id == kMeander && ui::IsDlgButtonChecked(window(), kMeander) == 1)
            ui::CheckDlgButton(window(), kFleetmap, 0);
        return PlacedDialog::OnCommand(id, code);
    }

    void LoadGrid() {
        if (!grid_) return;
        // Filling the table makes Qt send itemChanged for the cells. Without this flag CellChanged
        // would take them for edits, store them and call LoadGrid again from inside itself.
        loading_ = true;
        std::int32_t rows = 0, columns = 0;
        model_.GetSize(&rows, &columns);
        grid_->setRowCount(rows);
        grid_->setColumnCount(columns);
        QStringList headers, rowTitles;
        for (int col = 0; col < columns; ++col) {
            const char* title = nullptr;
            model_.GetColumn(col, &title, nullptr, nullptr);
            headers << QString::fromUtf8(title ? title : "");
        }
        grid_->setHorizontalHeaderLabels(headers);
        for (int r = 0; r < rows; ++r) {
            const char* title = nullptr;
            std::int32_t available = 0;
            model_.GetRowTitle(r, &title, &available);
            rowTitles << QString::fromUtf8(title ? title : "");
            for (int col = 0; col < columns; ++col) {
                std::int32_t kind = 0, cellState = 0, check = 0;
                double v = 0;
                const char* text = nullptr;
                model_.GetColumn(col, nullptr, &kind, nullptr);
                // The pointer must match the type GetCell writes for this kind: int32 for a check,
                // double for a number, const char* for text.
                void* value = kind == 259                ? static_cast<void*>(&check)
                              : (kind == 3 || kind == 6) ? static_cast<void*>(&v)
                                                         : static_cast<void*>(&text);
                model_.GetCell(r, col, value, &cellState);
                if (kind == 259) v = check;
                const auto state = static_cast<std::uint32_t>(cellState);
                // The table takes ownership in setItem and deletes the item that was in the cell,
                // so item pointers do not survive a LoadGrid.
                auto* item = new QTableWidgetItem();
                Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
                if (kind == 259) {
                    if (!(state & kTableCellReadOnly)) flags |= Qt::ItemIsUserCheckable;
                    item->setCheckState(v != 0 ? Qt::Checked : Qt::Unchecked);
                } else {
                    if (!(state & kTableCellReadOnly)) flags |= Qt::ItemIsEditable;
                    if (kind == 3 || kind == 6) {
                        char b[32];
                        // to_chars writes the shortest text that reads back as the same double,
                        // independent of the locale, and 32 characters are enough for that.
                        const auto res = std::to_chars(b, b + sizeof b, v);
                        item->setText(QString::fromLatin1(b, static_cast<int>(res.ptr - b)));
                    } else {
                        item->setText(QString::fromUtf8(text ? text : ""));
                    }
                }
                item->setFlags(flags);
                if (state & kTableCellGreyed) item->setForeground(QBrush(Qt::gray));
                grid_->setItem(r, col, item);
            }
        }
        grid_->setVerticalHeaderLabels(rowTitles);
        MappingAxesShown(c_);
        // Calculated anew on each load, because an edit of sizes or of the axes in use changes the
        // duration of the map.
        ui::SetDlgItemText(window(), kTime, FormatIntegrationTime(MapIntegrationSeconds(c_)));
        loading_ = false;
    }

    // Shows the commander's present state in the table and the options. Option changes not yet
    // applied are overwritten.
    void Reload() {
        LoadGrid();
        UpdateData(false);
    }
    QTableWidget* grid() const { return grid_; }
    MappingTableModel& model() { return model_; }
    void Store() {
        // If a value is refused the axes stay untouched. Otherwise the options are stored first,
        // then the axes are updated, and the table is loaded last to show the resulting sizes.
        if (!UpdateData(true)) return;
        UpdateAxes(c_);
        LoadGrid();
    }

protected:
    bool OnInitDialog() override {
        QWidget* w = window();
        // The table takes the placeholder's place and id.
        if (QWidget* placeholder = Item(w, kTable)) {
            grid_ = new QTableWidget(w);
            grid_->setGeometry(placeholder->geometry());
            grid_->horizontalHeader()->setStretchLastSection(true);
            delete placeholder;
            ui::SetDlgCtrlID(grid_, kTable);
            ui::SetClassName(grid_, "SysListView32");
            // The grid is also the context object of both connections, so they end with it and do
            // not call into the dialog afterwards.
            QObject::connect(grid_, &QTableWidget::itemChanged, grid_,
                             [this](QTableWidgetItem* item) { CellChanged(item); });
            // A row title is edited by a double click on it (custom axes take a new title).
            QObject::connect(grid_->verticalHeader(), &QHeaderView::sectionDoubleClicked, grid_,
                             [this](int row) { EditRowTitle(row); });
        }
        c_.MaintainAxes(true);
        LoadGrid();
        // Fleetmap is offered if the active detector has flag 0x400. Meander is offered if the
        // commander's value is not 0: there 1 means off and 2 means on.
        Show(w, kFleetmap, ActiveDetectorFlags() & 0x400);
        Show(w, kMeander, c_.meander != 0);
        std::vector<DialogLayoutItem> layout = {
            {1, 0, 0, 1, 0, 0},
            {3, 1, 0, 0, 1, 1},
            {4, 9, kTable, 0, 1, 3},
            {5, 12, 0, 2, 0, 3},
            {15, 0, kTimeLabel, 0, 0, 5},
            {6, 0, kAlwaysXY, 0, 0, 5},
            {16, 0, kTime, 0, 0, 5},
            {7, 0, kMeander, 0, 0, 5},
            {9, 0, 0, 1, 0, 5},
            {17, 0, kRefreshLabel, 0, 0, 9},
            {18, 0, kRefresh, 0, 0, 9},
            {8, 0, kFleetmap, 0, 0, 5},
            {10, 2, 0, 0, 1, 1},
            {0, 0, static_cast<std::int32_t>(res::IDOK), 0, 0, 10},
            {0, 0, ui::ID_APPLY_NOW, 0, 0, 10},
            {0, 0, static_cast<std::int32_t>(res::IDHELP), 0, 0, 10},
            {0, 0, static_cast<std::int32_t>(res::IDCANCEL), 0, 0, 10},
        };
        K()->LayoutDialog(ui::toHandle(w), layout.data(), static_cast<std::int32_t>(layout.size()), 0,
                          nullptr);
        // The row commands stand in the button column, below Cancel.
        if (QWidget* cancel = Item(w, static_cast<int>(res::IDCANCEL))) {
            const int gap = ui::DluToPixelsY(w, 4);
            int y = cancel->geometry().bottom() + 1 + 2 * gap;
            for (int id : {kInsert, kRemove, kUp, kDown})
                if (QWidget* b = Item(w, id)) {
                    b->setGeometry(cancel->x(), y, cancel->width(), cancel->height());
                    y += cancel->height() + gap;
                }
        }
        // Must follow the layout and the moving of the row buttons, because it records the present
        // geometry as the one that later sizes are calculated from.
        FollowSize();
        return PlacedDialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        const int d = c_.ActiveDetectorIndex();
        bool always = c_.acqComProperty & 1;
        dx.Check(kAlwaysXY, always);
        bool fleet = c_.acqMode[d] & ACQ_FLEETMAP;
        dx.Check(kFleetmap, fleet);
        bool meander = c_.meander == 2;
        dx.Check(kMeander, meander);
        double refresh = c_.refreshTime;
        dx.Text(kRefresh, refresh);
        dx.MinMax(kRefresh, refresh, 0.0, 100000.0);
        // The locals were filled from the commander and exchanged with the controls. When loading,
        // or when a check such as the refresh time's range of 0 to 100000 failed, nothing is
        // written back, so the commander does not get half of the values.
        if (!dx.saving() || dx.failed()) return;
        SetBit(c_.acqComProperty, 1, always);
        // 0 means that meander is not offered and has to stay 0; storing 1 would make the check
        // box appear the next time the dialog opens.
        if (c_.meander != 0) c_.meander = meander ? 2 : 1;
        // If both are checked, meander wins and Fleetmap is stored as off.
        if (c_.meander == 2) fleet = false;
        SetBit(c_.acqMode[d], ACQ_FLEETMAP, fleet);
        c_.refreshTime = refresh;
    }
    void OnOK() override {
        if (!UpdateData(true)) return;
        UpdateAxes(c_);
        EndDialog(static_cast<int>(res::IDOK));
    }
    void OnDestroy() override;

private:
    // The table takes what the window gains or loses; the button column keeps its distance from
    // the window's right edge and the options below the table theirs from the bottom edge, so every
    // button stays in a window that keeps to a small screen. In a window narrower than it was built
    // the options close up with the table (none narrower than its text, none over its neighbour).
    void FollowSize() {
        QWidget* w = window();
        if (!w || !grid_) return;
        const QRect table = grid_->geometry();
        // The parts of the window that do not belong to the table. They stay constant, so a new
        // table size is the window size minus these two.
        const int right = w->width() - table.width(), bottom = w->height() - table.height();
        struct Anchored {
            QPointer<QWidget> control;
            QRect at;    // as built
            int least;   // the width its text needs
            bool beside; // right of the table, else below it
        };
        std::vector<Anchored> anchored;
        for (QWidget* c : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (c == grid_ || c->isWindow()) continue;
            // Sorts the controls by their place: right of the table, below it, or neither, in
            // which case they are not moved.
            if (c->x() > table.right())
                anchored.push_back({c, c->geometry(), c->width(), true});
            else if (c->y() > table.bottom())
                anchored.push_back({c, c->geometry(), std::min(c->width(), c->sizeHint().width()), false});
        }
        // Below the table, left to right: a control is placed after those it shares a row with.
        std::sort(anchored.begin(), anchored.end(),
                  [](const Anchored& a, const Anchored& b) { return a.at.x() < b.at.x(); });
        const int gap = ui::DluToPixelsX(w, 2);
        // The window may shrink until half of the table's width and height is left.
        w->setMinimumSize(right + table.width() / 2, bottom + table.height() / 2);
        // The handler keeps copies of the built geometry and calculates from them at each resize,
        // so rounding errors do not add up. The QPointers turn null if a control or the grid is
        // deleted in the meantime.
        ui::OnResize(w, [this, w, right, bottom, table, gap, anchored] {
            if (!grid_) return;
            const int width = std::max(w->width() - right, 1);
            grid_->resize(width, std::max(w->height() - bottom, 1));
            // The scale for the options is capped at 1, so a wider window does not stretch them.
            // If a table of 400 pixels shrinks to 300, k is 0.75: a control 120 wide at an offset
            // of 200 becomes 90 wide at 150, unless its text needs more.
            const double k = std::min(1.0, double(width) / table.width());
            std::vector<QRect> placed;
            for (const Anchored& a : anchored) {
                QRect r = a.at;
                if (a.beside) {
                    r.moveLeft(a.at.x() + w->width() - (right + table.width()));
                } else {
                    r.setWidth(std::max(int(a.at.width() * k), a.least));
                    r.moveLeft(table.x() + int((a.at.x() - table.x()) * k));
                    // A control that kept its least width may reach into its right neighbour, so
                    // the neighbour is pushed behind it. Rows are compared at their built heights,
                    // which is why r joins placed before moveTop.
                    for (const QRect& p : placed)
                        if (k < 1 && p.top() <= r.bottom() && r.top() <= p.bottom() &&
                            p.right() + gap >= r.x())
                            r.moveLeft(p.right() + 1 + gap);
                    placed.push_back(r);
                    r.moveTop(a.at.y() + w->height() - (bottom + table.height()));
                }
                if (a.control) a.control->setGeometry(r);
            }
        });
        // Comes after the resize handler is set, so that a size change made here moves the
        // controls too.
        ui::KeepOnScreen(w);
    }

    static void SetBit(std::uint32_t& word, std::uint32_t bit, bool on) {
        word = on ? (word | bit) : (word & ~bit);
    }

    void EditRowTitle(int row) {
        const char* title = nullptr;
        if (Failed(model_.GetRowTitle(row, &title, nullptr))) return;
        static const res::DialogTemplate t = AxisTitleTemplate();
        // The dialog copies the title, so the pointer into the commander's string is not needed
        // once SetRowTitle changes it.
        TitleDialog dialog(&t, title ? title : "");
        if (dialog.DoModal() != static_cast<int>(res::IDOK)) return;
        model_.SetRowTitle(row, dialog.title.c_str());
        LoadGrid();
    }

    enum : int { kTitleEdit = kAxisTitleEdit };
    class TitleDialog : public ui::Dialog {
    public:
        TitleDialog(const res::DialogTemplate* t, std::string text) : ui::Dialog(t), title(std::move(text)) {}
        // Holds the starting text before DoModal and the typed text after OK; the exchange moves
        // it both ways.
        std::string title;

    protected:
        void DoDataExchange(ui::DataExchange& dx) override { dx.Text(kTitleEdit, title); }
    };

    // Handles an edit made in the table: Store checks and writes the value, then SetCellText
    // recalculates size and step where they depend on each other.
    void CellChanged(QTableWidgetItem* item) {
        if (loading_ || !item) return;
        const int row = item->row(), col = item->column();
        std::int32_t kind = 0;
        model_.GetColumn(col, nullptr, &kind, nullptr);
        const std::string text = item->text().toStdString();
        double number = 0;
        // Unreadable text in a number cell becomes NaN, which Store refuses for the four number
        // columns, so the operator sees the same message with the limits as for a value out of
        // range.
        if (kind == 259)
            number = item->checkState() == Qt::Checked ? 1 : 0;
        else if ((kind == 3 || kind == 6) && !ParseNumber(text.c_str(), &number))
            number = std::nan("");
        std::int32_t message = 0;
        double lo = 0, hi = 0;
        if (Failed(model_.Store(row, col, number, text.c_str(), &message, &lo, &hi))) {
            std::string shown = model_.lastError;
            // A numbered message has the places %1 and %2 for the limits; without a number, the
            // text is the model's lastError.
            if (message) {
                shown = ui::FrameworkText(message);
                auto put = [&](const char* token, double v) {
                    char b[32];
                    const auto res = std::to_chars(b, b + sizeof b, v);
                    const std::size_t at = shown.find(token);
                    if (at != std::string::npos) shown.replace(at, 2, std::string(b, res.ptr));
                };
                put("%1", lo), put("%2", hi);
            }
            ui::PromptService::messageBox(window(), shown, "Mapping Properties", 0);
        } else {
            const char* typed = text.c_str();
            model_.SetCellText(&typed, row, col, nullptr);
        }
        // Also runs after a refusal, to put the old value back into the cell. It replaces the
        // table's items, so item must not be used after this.
        LoadGrid();
    }

    AcquisitionCommander& c_;
    MappingTableModel model_;
    bool modal_;
    bool loading_ = false;
    // Owned by the window as its parent; the pointer turns null when Qt deletes the table.
    QPointer<QTableWidget> grid_;
};

// Holds the single modeless dialog. The pointer may be set while the dialog has ended or is
// hidden, so ask MappingDialogOpen whether it is in use.
std::unique_ptr<MappingDialog>& Modeless() {
    static std::unique_ptr<MappingDialog> d;
    return d;
}

void MappingDialog::OnDestroy() {
    PlacedDialog::OnDestroy();
}

} // namespace

bool MappingDialogOpen() {
    auto& d = Modeless();
    return d && d->window() && !d->ended() && ui::IsWindowVisible(d->window());
}

void ReloadMappingDialog() {
    if (MappingDialogOpen()) Modeless()->Reload();
}

void CloseMappingDialog() {
    auto& d = Modeless();
    if (d && d->window()) {
        d->window()->hide(); // deleted later: no control of it is reached any more
        d->DestroyWindow();
    }
    d.reset();
}

// Returns -1 without a user interface or if the window cannot be created. The modal form returns
// the button that closed it; the modeless one returns IDOK as soon as the window is open, which
// says nothing about the operator's answer.
int ShowMappingDialog(AcquisitionCommander& c, bool modal) {
    if (!UiAvailable()) return -1;
    // Static because the modeless dialog outlives this call and was given a pointer to the
    // template.
    static const res::DialogTemplate t = MappingTemplate();
    if (modal) {
        MappingDialog dialog(&t, c, true);
        return dialog.DoModal();
    }
    auto& d = Modeless();
    // An open dialog is brought to the front and keeps the commander it was created with; c is not
    // used in this case.
    if (MappingDialogOpen()) {
        d->window()->raise();
        return static_cast<int>(res::IDOK);
    }
    // Clears away a dialog that has ended but is still held, before the pointer takes the new one.
    CloseMappingDialog();
    d = std::make_unique<MappingDialog>(&t, c, false);
    if (!d->Create(true)) {
        d.reset();
        return -1;
    }
    return static_cast<int>(res::IDOK);
}

} // namespace qor::acq
