// The "Pointers" dialog (10018) of the video pointer: which parts of the geometry are shown and
// which are drawn inverted ("Style" bits). The pen and colour pickers of the display are not
// placed here; their rows keep their pens.
#include <QWidget>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "video.h"

namespace qor::video {

namespace {
using namespace os::res;

struct Row {
    const char* name;
    int show, transparent; // check box ids (0: none)
    std::uint32_t hideBit, invertBit;
};
constexpr Row kRows[] = {
    {"Frames and lines", 10021, 10024, 0x01, 0x10},
    {"Measurement points", 10022, 10025, 0x02, 0x20},
    {"Acquired point", 10023, 10026, 0x04, 0x40},
    {"Text", 10028, 0, 0x08, 0},
    {"Drug points", 10030, 0, 0x80, 0},
};

DialogControl Ctl(std::uint32_t id, ControlKind kind, std::string caption, DialogRect r,
                  std::uint32_t style = 0) {
    DialogControl c;
    c.id = id;
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = r;
    c.style = style | WS_VISIBLE | WS_CHILD;
    return c;
}

class PointersDialog : public ui::Dialog {
public:
    explicit PointersDialog(std::uint32_t* style)
        : ui::Dialog(sdk::ThisModule(), kPointersDialog, nullptr), style_(style) {}

protected:
    void DoDataExchange(ui::DataExchange& dx) override {
        std::uint32_t style = *style_;
        for (const Row& r : kRows) {
            bool show = !(style & r.hideBit);
            dx.Check(r.show, show);
            if (dx.saving()) style = show ? style & ~r.hideBit : style | r.hideBit;
            if (!r.transparent) continue;
            bool invert = style & r.invertBit;
            dx.Check(r.transparent, invert);
            if (dx.saving()) style = invert ? style | r.invertBit : style & ~r.invertBit;
        }
        if (dx.saving() && !dx.failed()) *style_ = style;
    }

private:
    std::uint32_t* style_;
};

} // namespace

os::res::DialogTemplate PointersTemplate() {
    DialogTemplate t;
    t.id = kPointersDialog;
    t.caption = "Pointers";
    t.width = 200;
    t.height = 118;
    t.controls = {Ctl(IDC_STATIC, ControlKind::Static, "Show", {110, 4, 30, 10}),
                  Ctl(IDC_STATIC, ControlKind::Static, "Transparent", {146, 4, 50, 10})};
    int y = 18;
    for (const Row& r : kRows) {
        t.controls.push_back(Ctl(IDC_STATIC, ControlKind::Static, r.name, {6, y + 2, 100, 10}));
        t.controls.push_back(
            Ctl(static_cast<std::uint32_t>(r.show), ControlKind::CheckBox, "", {116, y, 12, 12}));
        if (r.transparent)
            t.controls.push_back(
                Ctl(static_cast<std::uint32_t>(r.transparent), ControlKind::CheckBox, "", {160, y, 12, 12}));
        y += 16;
    }
    t.controls.push_back(Ctl(IDOK, ControlKind::Button, "OK", {40, y + 4, 50, 14}, BS_DEFPUSHBUTTON));
    t.controls.push_back(Ctl(IDCANCEL, ControlKind::Button, "Cancel", {110, y + 4, 50, 14}));
    return t;
}

int RunPointersDialog(std::uint32_t* style) {
    PointersDialog dialog(style);
    return dialog.DoModal();
}

} // namespace qor::video
