// "Sample.MultiPointList" and its table model.
#include "qor/os/text.h"

#include "objects.h"
#include "qor/os/archive.h"
#include "qor/sdk/objects.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"

#include <limits>
#include <optional>

namespace qor::multipoint {

// Storing reports kOk unless an exception interrupts it, while loading hands on the verdict of
// PointList::Load. Archive errors and failed allocations become kFail here, so neither of them
// leaves through the object's interface.
HResult MultiPointList::Serialize(os::Archive* ar) {
    if (!ar) return kFail;
    try {
        if (ar->IsStoring()) {
            list.Save(*ar);
            return kOk;
        }
        return list.Load(*ar);
    } catch (const os::ArchiveError&) {
        return kFail;
    } catch (const std::bad_alloc&) {
        return kFail;
    }
}

// With either pointer null neither coordinate is written, and the result is kOk all the same. The
// three accessors below follow the same both-or-nothing rule.
HResult MultiPointList::GetCenter(double* x, double* y) {
    if (x && y) *x = list.centre[0], *y = list.centre[1];
    return kOk;
}
HResult MultiPointList::SetCenter(const double* x, const double* y) {
    if (x && y) list.centre = {*x, *y};
    return kOk;
}
HResult MultiPointList::GetUnloadPosition(double* x, double* y) {
    if (x && y) *x = list.unload[0], *y = list.unload[1];
    return kOk;
}
HResult MultiPointList::SetUnloadPosition(const double* x, const double* y) {
    if (x && y) list.unload = {*x, *y};
    return kOk;
}

// A failed call and a success that brings no object both end as null, so callers have one pointer
// to test. The downcast goes by way of IQorSample, the interface MultiPointList derives from, and
// relies on the registered name alone for the type.
MultiPointList* FindList(bool create) {
    IQorObject* o = nullptr;
    const HResult r =
        create ? K()->FindObject("Sample.MultiPointList", nullptr, &o, nullptr, nullptr)
               : K()->LookupObject("Sample.MultiPointList", nullptr, nullptr, &o, nullptr, nullptr);
    return Succeeded(r) && o ? static_cast<MultiPointList*>(static_cast<IQorSample*>(o)) : nullptr;
}

using sdk::MotorValue;

// The position query is made only to learn which controller drives "X"; the channel is received
// but plays no part. Without a controller nothing is sent. The recorder passes 13 when a run
// starts and 12 when it stops.
void CalibrateStage(std::int32_t function) {
    IQorObject* controller = nullptr;
    std::int32_t channel = 0;
    if (Failed(K()->GetMotorPosition("X", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &controller,
                                     &channel, nullptr, 0, nullptr)) ||
        !controller)
        return;
    // The joystick's lock and release around a run: each point's move answers for itself.
    Unheeded(K(), static_cast<IQorController*>(controller)->Calibrate(0, 0, function),
             "the stage's joystick lock");
}

// An unbound model is a table of no rows that still has its five columns, so headings can be drawn
// before Bind.
HResult PointTableModel::GetSize(std::int32_t* rows, std::int32_t* columns) {
    if (rows) *rows = list_ ? list_->list.Count() : 0;
    if (columns) *columns = 5;
    return kOk;
}

// The index is the same number that Command switches on, so 2 is both the label "Modify" and the
// case that overwrites a point. Reordering the names means reordering those cases.
HResult PointTableModel::GetCommandName(std::int32_t* style, const char** text, std::int32_t index) {
    if (style) *style = 4;
    static const char* const kNames[4] = {"Move to", "Insert", "Modify", "Remove"};
    if (index < 0 || index > 3) return kFail;
    if (text) *text = kNames[index];
    return kOk;
}

HResult PointTableModel::GetColumn(std::int32_t column, const char** title, std::int32_t* type,
                                   std::int32_t* flags) {
    if (flags) *flags = 0;
    static const char* const kNames[5] = {"Comment", "X", "Y", "Z", "Use"};
    // A column outside the table still answers kOk, with type 0 and the title left as the caller
    // had it.
    if (column < 0 || column > 4) {
        if (type) *type = 0;
        return kOk;
    }
    if (title) *title = kNames[column];
    // These type numbers go with what GetCell writes through its untyped pointer: a string pointer
    // for column 0, a double for 1 to 3 and a 32-bit integer for 4. Both places must change
    // together.
    if (type) *type = column == 0 ? 0 : column == 4 ? 259 : 6;
    if (flags && column == 4) *flags |= 0x100;
    return kOk;
}

HResult PointTableModel::GetCell(std::int32_t row, std::int32_t column, void* value, std::int32_t* flags) {
    if (flags) *flags = 0;
    if (!list_ || !list_->list.Valid(row)) return kFail;
    const MultiPointRecord& r = list_->list.points[static_cast<std::size_t>(row)];
    switch (column) {
    case 0:
        // The comment is copied into the model, so the pointer handed out does not depend on the
        // record staying in place. It holds until the next comment cell is read.
        text_ = r.comment;
        if (value) *static_cast<const char**>(value) = text_.c_str();
        return kOk;
    case 1:
    case 2:
    case 3:
        if (value) *static_cast<double*>(value) = column == 1 ? r.x : column == 2 ? r.y : r.z;
        return kOk;
    case 4:
        // Passing -1 asks for the use flag without changing it: 1 for a used point, 0 for an
        // excluded one.
        if (value) *static_cast<std::int32_t*>(value) = list_->list.SetPointUse(row, -1);
        return kOk;
    default:
        return kFail;
    }
}

HResult PointTableModel::Command(std::int32_t command, std::int32_t row, Word, std::int32_t* changed) {
    if (!list_) return kFail;
    // Cleared first and raised only where the list was altered, so a move or an invalid row gives
    // kOk with 0.
    if (changed) *changed = 0;
    PointList& l = list_->list;
    switch (command) {
    case 0:
        if (l.Valid(row)) {
            const MultiPointRecord& r = l.points[static_cast<std::size_t>(row)];
            Unheeded(K(),
                     K()->MoveMotors("X", r.x, nullptr, "Y", r.y, nullptr, "Z", r.z, nullptr,
                                     0x1041 | MOVE_HISTORY, 0),
                     "the user's move, told by the kernel");
        }
        return kOk;
    case 1:
        // Insert may choose another row than the one asked for: 5 in a list of one point lands at
        // row 1. The returned row is therefore the one the next case fills with the stage's
        // present position.
        row = l.Insert(row);
        [[fallthrough]];
    case 2:
        if (l.Valid(row)) {
            MultiPointRecord& r = l.points[static_cast<std::size_t>(row)];
            // Only the coordinates are replaced; a modified point keeps its comment and its use
            // flag.
            r.x = MotorValue("X");
            r.y = MotorValue("Y");
            r.z = MotorValue("Z");
            if (changed) *changed = 1;
        }
        return kOk;
    case 3:
        if (l.Valid(row)) {
            l.Remove(row);
            if (changed) *changed = 1;
        }
        return kOk;
    default:
        return kOk;
    }
}

// Only the "Use" column is taken here; other columns are accepted without effect, because comments
// and coordinates arrive as text through SetCellText.
HResult PointTableModel::SetCell(std::int32_t row, std::int32_t column, const void* value) {
    if (!list_ || !list_->list.Valid(row)) return kFail;
    if (column == 4 && value) list_->list.SetPointUse(row, *static_cast<const std::int32_t*>(value));
    return kOk;
}

HResult PointTableModel::SetCellText(const char* const* text, std::int32_t row, std::int32_t column,
                                     std::int32_t* changed) {
    if (!list_ || !list_->list.Valid(row) || !text || !*text) return kFail;
    MultiPointRecord& r = list_->list.points[static_cast<std::size_t>(row)];
    // A coordinate cell takes a number read whole; another text is refused with its message.
    std::optional<double> typed;
    if (column >= 1 && column <= 3) {
        std::string message;
        // The bounds span the whole finite range, so no finite coordinate is refused for its size.
        const double any = std::numeric_limits<double>::max();
        typed = ui::ReadNumberField(*text, -any, any, column == 1 ? "X" : column == 2 ? "Y" : "Z", &message);
        if (!typed) {
            ui::PromptService::messageBox(nullptr, message, {}, ui::MB_OK | ui::MB_ICONEXCLAMATION);
            return kFail;
        }
    }
    // Columns 1 to 3 get here only with a number in `typed`, since a refused text has already
    // returned with the record untouched.
    switch (column) {
    case 0:
        list_->list.SetComment(row, *text);
        break;
    case 1:
        r.x = *typed;
        break;
    case 2:
        r.y = *typed;
        break;
    case 3:
        r.z = *typed;
        break;
    default:
        return kOk;
    }
    if (changed) *changed = 1;
    return kOk;
}

} // namespace qor::multipoint
