// What the windows and configuration pages of the module share: control helpers, the kernel's
// parameters of "Controller.Halcyon", the user level and number reading with the framework's
// messages.
#pragma once

#include <cstdint>
#include <string>

#include "halcyon.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

class QWidget;

namespace qor::halcyon {

// Template ids of the windows and pages.
enum : std::uint32_t {
    kInstrumentTemplate = 4000,
    kThreePositionTemplate = 4002,
    kCommutationTemplate = 4010,
    kGratingTemplate = 4023,
    kSpectroTemplate = 4024,
    kLaserTemplate = 4043,
    kFilterTemplate = 4056,
    kPolarizerTemplate = 4060,
    kPolarizationTemplate = 4072,
    kExternalLaserTemplate = 4079,
    kNamesTemplate = 4216,
};

os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0);
os::res::DialogControl Label(std::string caption, os::res::DialogRect r);

// "Controller.Halcyon" (created when missing: false), or null.
CHalcyonController* FindController(bool lookupOnly = false);
// The two low bits of the user level.
int UserLevel();
// A parameter of an object in place (the owner's storage), or null.
template <class T> T* ParamOf(IQorObject* o, const char* name, std::uint32_t type) {
    void* p = nullptr;
    if (!o || !sdk::Kernel() || Failed(sdk::Kernel()->GetParam(o, name, &p, type, nullptr, nullptr, 0)))
        return nullptr;
    return static_cast<T*>(p);
}

// Reads the numbers of a page's edits. A text that is not a number (or a refused value) shows the
// framework's message once, puts the focus on the edit and makes `ok()` false; the targets of
// the failed and later reads keep their values.
class NumberReader {
public:
    explicit NumberReader(QWidget* dialog) : dx_(dialog, true) {}
    NumberReader& Int(int id, std::int32_t& v);
    NumberReader& Double(int id, double& v);
    // A coefficient that later divides: 0 is refused.
    NumberReader& Coefficient(int id, double& v);
    bool ok() const { return !dx_.failed(); }

private:
    ui::DataExchange dx_;
};

// True when the controller took a setting; else its reason is shown in a box over `page`.
bool Accepted(QWidget* page, HResult result, const State& state);

// "%g"-like text that reads back as the same double.
std::string ExactText(double v);

// A modeless child page of the configuration program: OK stores (when the values read) and ends
// it, Cancel ends it.
class ConfigPage : public ui::Dialog {
public:
    ConfigPage(std::uint32_t id, CHalcyonController* controller);
    CHalcyonController* controller() const { return c_; }

    // Notifications reach the page once it has shown its values.
    bool OnCommand(int id, int code) final;

protected:
    bool OnInitDialog() final;
    virtual bool Init() { return true; }
    virtual bool Command(int id, int code) { return ui::Dialog::OnCommand(id, code); }
    // Runs a command handler so that nothing it throws leaves into the event loop (a throw
    // counts as handled).
    template <class Handler> static bool Guarded(Handler handle) {
        try {
            return handle();
        } catch (...) {
            return true;
        }
    }
    void OnOK() override;
    void OnCancel() override;
    // Reads the controls and stores; false keeps the page open (bad input, already reported).
    virtual bool Store() = 0;
    void Close();
    void Enable(int id, bool on);
    void Show(int id, bool on);
    void SetText(int id, const std::string& text);
    std::string Text(int id) const;
    void SetChecked(int id, bool on);
    bool Checked(int id) const;

    CHalcyonController* c_;
    bool ready_ = false;
};

} // namespace qor::halcyon
