// The Diode Address page (dialog 4030): the relay address of the diode channel.
#include <memory>

#include "pages.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q9 {

namespace {
// Lets the user edit the reflection channel's address in a small window. The field is filled from
// the controller when the window opens, and OK parses the text and hands the number to the
// controller's Set. One static holder owns the page, so the object outlives its window until
// another opening replaces it.
constexpr std::uint32_t kTemplate = 4030, kEdit = 4034;

class DiodeAddressPage : public ui::Dialog {
public:
    DiodeAddressPage() : ui::Dialog(sdk::ThisModule(), kTemplate, nullptr) {}

protected:
    bool OnInitDialog() override {
        // The address is fetched ahead of the base class's own initialisation. Without a
        // controller it stays 0.
        if (const CControllerQ9* c = FindController()) address_ = c->GetU(Q9Field::Address, kReflection);
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override { dx.Text(kEdit, address_); }
    void OnOK() override {
        // A text that is no address is refused and the stored address kept.
        if (!UpdateData(true)) return;
        // The controller is looked up again instead of being kept from the opening, as it may be
        // gone by the time OK is pressed.
        CControllerQ9* c = FindController();
        if (!c) {
            ui::PromptService::messageBox(nullptr, "Controller.Q9 is not available", "Q9 Error",
                                          ui::MB_OK | ui::MB_ICONERROR);
            return;
        }
        // A refusal shows the controller's own reason and leaves the window open with the text
        // still in it.
        if (!c->Set(Q9Field::Address, kReflection, address_)) {
            ui::PromptService::messageBox(nullptr, c->Refusal(), "Q9 Error", ui::MB_OK | ui::MB_ICONERROR);
            return;
        }
        ui::Dialog::OnOK();
        DestroyWindow();
    }
    void OnCancel() override {
        ui::Dialog::OnCancel();
        DestroyWindow();
    }

private:
    unsigned address_ = 0;
};

std::unique_ptr<DiodeAddressPage>& Page() {
    static std::unique_ptr<DiodeAddressPage> page;
    return page;
}
} // namespace

os::res::DialogTemplate DiodeAddressTemplate() {
    using namespace os::res;
    DialogTemplate t;
    t.id = kTemplate;
    t.width = 150;
    t.height = 60;
    t.style = WS_CHILD;
    // Button ids 1 and 2 are the standard OK and Cancel commands, which is how they reach OnOK and
    // OnCancel.
    t.controls = {
        Ctl(static_cast<std::uint32_t>(IDC_STATIC), ControlKind::Static, "Diode Address :", {8, 10, 60, 10}),
        Ctl(kEdit, ControlKind::Edit, "", {72, 8, 60, 14}, WS_TABSTOP),
        Ctl(1, ControlKind::Button, "OK", {20, 36, 50, 14}, WS_TABSTOP),
        Ctl(2, ControlKind::Button, "Cancel", {80, 36, 50, 14}, WS_TABSTOP),
    };
    return t;
}

bool OpenDiodeAddressPage(WindowHandle parent) {
    QWidget* owner = ui::toWidget(parent);
    auto& page = Page();
    // The new page is built first, then the assignment destroys the earlier one, so at most one
    // page remains.
    page = std::make_unique<DiodeAddressPage>();
    // Without an owner widget the page becomes a window of its own instead of a child.
    const bool built = owner ? page->CreateChild(owner) : page->Create(true);
    if (!built) {
        page.reset();
        return false;
    }
    ui::ShowWindow(page->window(), true);
    return true;
}

} // namespace qor::q9
