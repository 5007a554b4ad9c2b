/*
 * Builds a check box dialog from a table that ties each control to one bit of an option word, and
 * keeps that word in step with the boxes. The word belongs to the filter that owns the host, so it
 * must outlive the host. Show creates the dialog or returns the window already open; a click then
 * runs through OnCommand and UpdateData into DoDataExchange, which changes the word in place. The
 * template and the exchange read the same table, so a new option needs only a new row.
 */
#include "options_dialog.h"

#include <utility>
#include <vector>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::filters {
namespace {

namespace res = qor::os::res;

struct Bit {
    int id;
    std::uint32_t mask;
    const char* caption;
};

// An id has a meaning only together with its kind: 5001 is "Even spaced" in one table and "Save
// axes" in the other.
const std::vector<Bit>& Bits(OptionsDialogHost::Kind kind) {
    static const std::vector<Bit> spc = {{5000, 0x1, "\"Old\" format"},
                                         {5001, 0x2, "Even spaced"},
                                         {5002, 0x8, "Arbitrary Y unit"},
                                         {5003, 0x20, "Spectral X unit"}};
    static const std::vector<Bit> text = {{5001, 0x1, "Save axes"}};
    return kind == OptionsDialogHost::Kind::Spc ? spc : text;
}

res::DialogTemplate MakeTemplate(OptionsDialogHost::Kind kind) {
    res::DialogTemplate t;
    t.id = kind == OptionsDialogHost::Kind::Spc ? 5000 : 5002;
    t.caption = kind == OptionsDialogHost::Kind::Spc ? "Grams" : "Text";
    const auto& bits = Bits(kind);
    t.width = 120;
    // Four boxes give 8 + 14 * 4 = 64: the tops lie at 4, 18, 32 and 46, and the last box ends at
    // 56.
    t.height = 8 + 14 * static_cast<int>(bits.size());
    int y = 4;
    for (const auto& b : bits) {
        res::DialogControl c;
        c.id = static_cast<std::uint32_t>(b.id);
        c.kind = res::ControlKind::CheckBox;
        c.caption = b.caption;
        c.rect = {4, y, 110, 10};
        c.style = res::WS_TABSTOP;
        t.controls.push_back(c);
        y += 14;
    }
    return t;
}

res::DialogTemplate SpcTemplate() {
    return MakeTemplate(OptionsDialogHost::Kind::Spc);
}
QOR_CODE_TEMPLATE(SpcTemplate);
res::DialogTemplate TextTemplate() {
    return MakeTemplate(OptionsDialogHost::Kind::Text);
}
QOR_CODE_TEMPLATE(TextTemplate);

class OptionsDialog : public ui::Dialog {
public:
    OptionsDialog(const res::DialogTemplate* t, OptionsDialogHost::Kind kind, std::uint32_t* bits,
                  IQorObject* owner, QWidget* parent)
        : ui::Dialog(t, parent), kind_(kind), bits_(bits), owner_(owner) {}

    bool OnCommand(int id, int notifyCode) override {
        for (const auto& b : Bits(kind_)) {
            if (b.id == id) {
                UpdateData(true); // every click writes the bits back at once
                return true;
            }
        }
        return ui::Dialog::OnCommand(id, notifyCode);
    }

protected:
    bool OnInitDialog() override {
        const bool ok = ui::Dialog::OnInitDialog();
        if (auto* k = sdk::Kernel()) k->PlaceWindow(owner_, ui::toHandle(window()), 16, nullptr);
        return ok;
    }
    // Serves both directions of the exchange. Bits without a box survive: with a word of 0x6 and
    // box 5001 cleared, 0x4 remains.
    void DoDataExchange(ui::DataExchange& dx) override {
        for (const auto& b : Bits(kind_)) {
            bool on = (*bits_ & b.mask) != 0;
            dx.Check(b.id, on);
            *bits_ = on ? (*bits_ | b.mask) : (*bits_ & ~b.mask);
        }
    }

private:
    OptionsDialogHost::Kind kind_;
    std::uint32_t* bits_;
    IQorObject* owner_;
};

} // namespace

struct OptionsDialogHost::Impl {
    Kind kind;
    std::uint32_t* bits;
    IQorObject* owner;
    // The dialog is given a pointer to this template, so it is declared before the dialog and
    // destroyed after it.
    res::DialogTemplate tmpl;
    std::unique_ptr<OptionsDialog> dialog;
};

OptionsDialogHost::OptionsDialogHost(Kind kind, std::uint32_t* bits, IQorObject* owner)
    : d_(std::make_unique<Impl>(Impl{kind, bits, owner, MakeTemplate(kind), nullptr})) {}

// Defined here because unique_ptr can delete Impl only where the type is complete.
OptionsDialogHost::~OptionsDialogHost() = default;

bool OptionsDialogHost::IsOpen() const {
    // The dialog object stays after its window is gone, so the window has to be tested as well.
    return d_->dialog && d_->dialog->window();
}

HResult OptionsDialogHost::Show(WindowHandle parent, void** window) {
    if (!IsOpen()) {
        d_->dialog =
            std::make_unique<OptionsDialog>(&d_->tmpl, d_->kind, d_->bits, d_->owner, ui::toWidget(parent));
        // After a failure the object is dropped and the next call starts afresh.
        if (!d_->dialog->Create(true)) {
            d_->dialog.reset();
            return kFail;
        }
    }
    if (window) *window = ui::toHandle(d_->dialog->window());
    return kOk;
}

} // namespace qor::filters
