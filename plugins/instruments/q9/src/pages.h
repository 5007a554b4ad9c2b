// What the configuration pages and windows of the module share: control entries of their
// templates, the controller's parameter storage and the page base.
#pragma once

#include <memory>
#include <string>

#include "q9.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::q9 {

os::res::DialogControl Ctl(std::uint32_t id, os::res::ControlKind kind, std::string caption,
                           os::res::DialogRect r, std::uint32_t style = 0);

// "Controller.Q9" of the kernel, null when it is not there. The pages and windows read and
// write its parameters through the checked accessors of Q9Model.
CControllerQ9* FindController();
// The storage of a parameter of another object of the module (`object`); null when it is not
// there.
void* ObjectParam(const char* object, const char* name, std::uint32_t type);

// A modeless page of the module: built as a child of the host's window (or on its own), ended
// by OK and Cancel. Without "Controller.Q9" it says so and opens with its controls disabled.
class Q9Page : public ui::Dialog {
public:
    explicit Q9Page(std::uint32_t templateId) : ui::Dialog(sdk::ThisModule(), templateId, nullptr) {}
    bool Open(WindowHandle parent);

protected:
    // Takes the parameters into the members; false when the controller is not there.
    virtual bool Load() = 0;
    // Stores the members (called after a successful exchange); false keeps the page open.
    virtual bool Store() = 0;
    // Sets the enabled state of the controls from the members (after the exchange).
    virtual void Enable() {}
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void EnableItem(int id, bool on);
    bool Checked(int id) const;
    void SetCheck(int id, bool on);
    void Refuse(const std::string& text);
    bool ready_ = false;
};

// Opens `page` as the module's single page of its kind (the previous one of that kind goes).
bool OpenPage(std::unique_ptr<Q9Page>& slot, std::unique_ptr<Q9Page> page, WindowHandle parent);

os::res::DialogTemplate SpectrographPageTemplate();
os::res::DialogTemplate GratingPageTemplate();
bool OpenSpectrographPage(WindowHandle parent);
bool OpenGratingPage(WindowHandle parent);
os::res::DialogTemplate CommutationPageTemplate();
os::res::DialogTemplate FilterPageTemplate();
os::res::DialogTemplate LaserPageTemplate();
bool OpenCommutationPage(WindowHandle parent);
bool OpenFilterPage(WindowHandle parent);
bool OpenLaserPage(WindowHandle parent);
// The commutations window of the "Instrument" command: a fresh one each time.
os::res::DialogTemplate CommutationsTemplate();
bool OpenCommutationsWindow();
// The bar's commutations window: made once, then shown again as it was.
bool ShowBarCommutationsWindow();
void CloseQ9Windows();

// The laser shutter panel of the bottom bar, refreshed on the commander's update passes, and
// the spectrograph monitor (polled every 100 ms on the process clock).
os::res::DialogTemplate ShutterBarTemplate();
os::res::DialogTemplate MonitorTemplate();
bool CreateShutterBar(WindowHandle parent, WindowHandle* child);
void RefreshShutterBar();
bool OpenSpectroMonitor();
void CloseBarWindows();

} // namespace qor::q9
