/*
 * Holds what the module's dialogs share: builders for template controls, access to the controller
 * through the kernel, number reading that commits only good values, and the base behaviour of the
 * configuration pages. A page gets its controller at construction, shows its values from Init and
 * only then lets commands through. OK runs the page's Store and closes when that returns true;
 * Cancel closes without storing. What Init, Command and Store throw is caught here, so it does not
 * reach the event loop.
 */
#include "ui_common.h"

#include <QWidget>
#include <charconv>
#include <cmath>

#include "qor/os/dialog_builder.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::halcyon {

using namespace os::res;

DialogControl Ctl(int id, ControlKind kind, std::string caption, DialogRect r, std::uint32_t style) {
    DialogControl c = MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                  style | WS_VISIBLE | WS_CHILD);
    if (kind == ControlKind::Edit) c.style |= ES_AUTOHSCROLL | WS_TABSTOP;
    return c;
}

DialogControl Label(std::string caption, DialogRect r) {
    return Ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, std::move(caption), r);
}

CHalcyonController* FindController(bool lookupOnly) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* o = nullptr;
    if (!k) return nullptr;
    const HResult r = lookupOnly
                          ? k->LookupObject("Controller.Halcyon", nullptr, nullptr, &o, nullptr, nullptr)
                          : k->FindObject("Controller.Halcyon", nullptr, &o, nullptr, nullptr);
    if (Failed(r) || !o) return nullptr;
    // A controller of another class under this name makes the cast give null, which callers treat
    // as "no controller".
    return dynamic_cast<CHalcyonController*>(static_cast<IQorController*>(o));
}

int UserLevel() {
    std::int32_t level = 0;
    if (sdk::Kernel()) sdk::Kernel()->GetUserInfo(nullptr, nullptr, &level, 0);
    // Keeps the result in 0 .. 3: a level of 6 gives 2. Without a kernel it is 0.
    return level & 3;
}

// The exchange works on a copy, so v changes only while no read has failed.
NumberReader& NumberReader::Int(int id, std::int32_t& v) {
    int x = v;
    dx_.Text(id, x);
    if (!dx_.failed()) v = x;
    return *this;
}

NumberReader& NumberReader::Double(int id, double& v) {
    double x = v;
    dx_.Text(id, x);
    if (!dx_.failed()) v = x;
    return *this;
}

NumberReader& NumberReader::Coefficient(int id, double& v) {
    if (dx_.failed()) return *this;
    double x = v;
    dx_.Text(id, x);
    if (dx_.failed()) return *this;
    // Fail takes the same path as an unreadable text: ok() turns false and v keeps its old value.
    // -0 compares equal to 0 and is refused too.
    if (x == 0) {
        dx_.Fail(id, "The coefficient cannot be 0.");
        return *this;
    }
    v = x;
    return *this;
}

bool Accepted(QWidget* page, HResult result, const State& state) {
    if (Succeeded(result)) return true;
    ui::PromptService::messageBox(page, state.LastError(), "Halcyon", ui::MB_OK | ui::MB_ICONERROR);
    return false;
}

std::string ExactText(double v) {
    char buf[64];
    // Without a precision to_chars writes the shortest text that reads back as v, such as 0.1.
    // That needs at most 24 characters, so the buffer cannot run out.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

ConfigPage::ConfigPage(std::uint32_t id, CHalcyonController* controller)
    : ui::Dialog(sdk::ThisModule(), id, nullptr), c_(controller) {}

bool ConfigPage::OnInitDialog() {
    bool r = true;
    try {
        r = Init();
    } catch (...) {
        // A fault while showing the values leaves the page as far as it got.
    }
    // Set even when Init threw; otherwise the page would ignore its commands for good.
    ready_ = true;
    return r;
}

bool ConfigPage::OnCommand(int id, int code) {
    if (!ready_) return true;
    try {
        return Command(id, code);
    } catch (...) {
        return true;
    }
}

void ConfigPage::OnOK() {
    try {
        if (!Store()) return;
    } catch (...) {
        // A fault while storing leaves the page open with what it shows.
        return;
    }
    Close();
}

void ConfigPage::OnCancel() {
    try {
        Close();
    } catch (...) {
    }
}

void ConfigPage::Close() {
    EndDialog(ui::IDOK);
    DestroyWindow();
}

void ConfigPage::Enable(int id, bool on) {
    ui::EnableWindow(GetDlgItem(id), on);
}
void ConfigPage::Show(int id, bool on) {
    ui::ShowWindow(GetDlgItem(id), on);
}
void ConfigPage::SetText(int id, const std::string& text) {
    ui::SetWindowText(GetDlgItem(id), text);
}
std::string ConfigPage::Text(int id) const {
    return ui::GetWindowText(GetDlgItem(id));
}
void ConfigPage::SetChecked(int id, bool on) {
    ui::SetCheck(GetDlgItem(id), on ? 1 : 0);
}
bool ConfigPage::Checked(int id) const {
    return ui::GetCheck(GetDlgItem(id)) == 1;
}

} // namespace qor::halcyon
