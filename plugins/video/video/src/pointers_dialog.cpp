// The "Pointers" dialog (10018) of the video pointer: which parts of the geometry are shown and
// which are drawn inverted ("Style" bits), and the pens and colours of the rows, exchanged by the
// display's "Picker" object (without it the check boxes alone are exchanged).
#include <QWidget>

#include "qor/display/display.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "video.h"

namespace qor::video {

namespace {
using namespace os::res;

// One row describes a line of the dialog for both the template and the data exchange, which keeps
// the control ids of the two in step.
struct Row {
    const char* name;
    int picker;            // pen or colour picker id
    int kind;              // picker kind: 0 pen, 3 colour
    int slot;              // index into "Pen" (kind 0) or "Color" (kind 3)
    int show, transparent; // check box ids (0: none)
    // hideBit is set when the part is hidden, so its check box shows the opposite; invertBit maps
    // directly to its box.
    std::uint32_t hideBit, invertBit;
};
// Bits and slots must agree with what VideoPointer::Draw tests and selects. Pen 2, used for the
// circles of the point modes, has no row here.
constexpr Row kRows[] = {
    {"Frames and lines", 10018, 0, 0, 10021, 10024, 0x01, 0x10},
    {"Measurement points", 10019, 0, 1, 10022, 10025, 0x02, 0x20},
    {"Acquired point", 10020, 0, 3, 10023, 10026, 0x04, 0x40},
    {"Text", 10027, 3, 0, 10028, 0, 0x08, 0},
    {"Drug points", 10029, 3, 1, 10030, 0, 0x80, 0},
};

DialogControl PointersDialogCtl(std::uint32_t id, ControlKind kind, std::string caption, DialogRect r,
                                std::uint32_t style = 0) {
    return qor::os::res::MakeControl(id, kind, std::move(caption), r, style | WS_VISIBLE | WS_CHILD);
}

// Holds pointers to the caller's values, which must outlive the dialog.
class PointersDialog : public ui::Dialog {
public:
    PointersDialog(std::uint32_t* style, Record16* pens, std::uint32_t* colours)
        : ui::Dialog(sdk::ThisModule(), kPointersDialog, nullptr), style_(style), pens_(pens),
          colours_(colours) {}

protected:
    // Runs in both directions: it fills the controls from the values, and on saving reads them
    // back. The style goes through a local copy, while the pickers receive the addresses of the
    // pens and colours themselves.
    void DoDataExchange(ui::DataExchange& dx) override {
        std::uint32_t style = *style_;
        for (const Row& r : kRows) {
            // Style 0x60 loads with all "Show" boxes ticked, and "Transparent" ticked for
            // measurement points and the acquired point but not for the lines.
            bool show = !(style & r.hideBit);
            dx.Check(r.show, show);
            if (dx.saving()) style = show ? style & ~r.hideBit : style | r.hideBit;
            // Rows for text and drag points have no second box and no invert bit.
            if (!r.transparent) continue;
            bool invert = style & r.invertBit;
            dx.Check(r.transparent, invert);
            if (dx.saving()) style = invert ? style | r.invertBit : style & ~r.invertBit;
        }
        // Written back in one go, and not at all if the exchange has failed.
        if (dx.saving() && !dx.failed()) *style_ = style;
        IQorObject* found = nullptr;
        // The style is already stored at this point, so a missing picker costs just the pens and
        // colours.
        if (Failed(K()->FindObject("Picker", nullptr, &found, nullptr, nullptr)) || !found) return;
        auto* picker = static_cast<display::IQorPicker*>(found);
        for (const Row& r : kRows) {
            // The kind decides which array the slot refers to; slot 1 is pen 1 in one row and
            // colour 1 in another.
            void* value =
                r.kind == 0 ? static_cast<void*>(&pens_[r.slot]) : static_cast<void*>(&colours_[r.slot]);
            picker->Exchange(&dx, ui::toHandle(window()), r.picker, static_cast<std::uint32_t>(r.kind), value,
                             1, nullptr);
        }
    }

private:
    std::uint32_t* style_;
    Record16* pens_;
    std::uint32_t* colours_;
};

} // namespace

// Builds the layout from kRows, so a new row appears without further code, provided the fixed
// height still has room for it.
os::res::DialogTemplate PointersTemplate() {
    DialogTemplate t;
    t.id = kPointersDialog;
    t.caption = "Pointers";
    t.width = 206;
    t.height = 118;
    t.controls = {PointersDialogCtl(IDC_STATIC, ControlKind::Static, "Show", {116, 4, 30, 10}),
                  PointersDialogCtl(IDC_STATIC, ControlKind::Static, "Transparent", {152, 4, 50, 10})};
    int y = 18;
    // Rows are 16 units apart: five of them take y from 18 to 98, so the buttons span 102 to 116
    // within the height of 118.
    for (const Row& r : kRows) {
        t.controls.push_back(PointersDialogCtl(IDC_STATIC, ControlKind::Static, r.name, {6, y + 2, 72, 10}));
        // The picker takes the placeholder's place.
        t.controls.push_back(PointersDialogCtl(static_cast<std::uint32_t>(r.picker), ControlKind::Static, "",
                                               {80, y, 36, 12}));
        t.controls.push_back(PointersDialogCtl(static_cast<std::uint32_t>(r.show), ControlKind::CheckBox, "",
                                               {122, y, 12, 12}));
        if (r.transparent)
            t.controls.push_back(PointersDialogCtl(static_cast<std::uint32_t>(r.transparent),
                                                   ControlKind::CheckBox, "", {166, y, 12, 12}));
        y += 16;
    }
    t.controls.push_back(
        PointersDialogCtl(IDOK, ControlKind::Button, "OK", {43, y + 4, 50, 14}, BS_DEFPUSHBUTTON));
    t.controls.push_back(PointersDialogCtl(IDCANCEL, ControlKind::Button, "Cancel", {113, y + 4, 50, 14}));
    return t;
}

// Blocks until the dialog closes and hands on its result, which VideoPointer::Properties compares
// with 1.
int RunPointersDialog(std::uint32_t* style, Record16* pens, std::uint32_t* colours) {
    PointersDialog dialog(style, pens, colours);
    return dialog.DoModal();
}

} // namespace qor::video
