/*
 * Lays out the stage's port page and carries its fields to and from the live controller. The
 * controller is looked up by name at each exchange, so the page keeps no settings of its own. A
 * load copies the controller's values into the fields; OK reads them back, checks the numbers and
 * closes the page when the exchange passed. The control ids tie the template to the exchange, so a
 * control added to one needs its id in the other.
 */
#include "port_page.h"

#include "controller.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/message.h"
#include "ui_util.h"

namespace qor::linkam {
namespace {

using Kind = os::res::ControlKind;
// The module's other windows use some of these numbers for other controls, 10005 for instance: an
// id counts within its own window.
constexpr int kPort = 10005, kParam = 10006, kTimeOut = 10007, kDelay = 10008, kMinSpeed = 10009,
              kMaxSpeed = 10010, kSimulation = 10014;

LinkamController* Controller() {
    IQorObject* o = nullptr;
    if (Failed(sdk::Kernel()->FindObject("Controller.Linkam", nullptr, &o, nullptr, nullptr)) || !o)
        return nullptr;
    // An object of another class under this name gives null, which the caller treats like a
    // missing controller.
    return dynamic_cast<LinkamController*>(o);
}

} // namespace

os::res::DialogTemplate PortPageTemplate() {
    os::res::DialogTemplate t;
    t.id = 10006;
    t.width = 180;
    t.height = 130;
    t.style = os::res::WS_CHILD;
    const auto edit = os::res::ES_AUTOHSCROLL;
    t.controls = {
        Ctl(-1, Kind::Static, "Port ", {4, 6, 50, 8}),
        Ctl(kPort, Kind::Edit, "", {60, 4, 60, 12}, edit),
        Ctl(-1, Kind::Static, "Param ", {4, 22, 50, 8}),
        Ctl(kParam, Kind::Edit, "", {60, 20, 60, 12}, edit),
        Ctl(-1, Kind::Static, "TimeOut ", {4, 38, 50, 8}),
        Ctl(kTimeOut, Kind::Edit, "", {60, 36, 60, 12}, edit),
        Ctl(-1, Kind::Static, "Delay ", {4, 54, 50, 8}),
        Ctl(kDelay, Kind::Edit, "", {60, 52, 60, 12}, edit),
        Ctl(-1, Kind::Static, "MinSpeed :", {4, 70, 50, 8}),
        Ctl(kMinSpeed, Kind::Edit, "", {60, 68, 60, 12}, edit),
        Ctl(-1, Kind::Static, "deg/min", {124, 70, 40, 8}),
        Ctl(-1, Kind::Static, "MaxSpeed :", {4, 86, 50, 8}),
        Ctl(kMaxSpeed, Kind::Edit, "", {60, 84, 60, 12}, edit),
        Ctl(-1, Kind::Static, "deg/min", {124, 86, 40, 8}),
        Ctl(kSimulation, Kind::CheckBox, "Simulation", {4, 102, 80, 10}),
        Ctl(1, Kind::Button, "OK", {60, 114, 50, 14}, os::res::BS_DEFPUSHBUTTON),
        Ctl(2, Kind::Button, "Cancel", {114, 114, 50, 14}),
    };
    return t;
}

LinkamPortPage::LinkamPortPage() : ui::Dialog(sdk::ThisModule(), 10006, nullptr) {}

void LinkamPortPage::DoDataExchange(ui::DataExchange& dx) {
    LinkamController* c = Controller();
    // Without a controller a load leaves the fields as the template made them, and a save stores
    // nothing.
    if (!c) return;
    QWidget* w = window();
    if (!dx.saving()) {
        ui::SetWindowText(GetDlgItem(kPort), c->port);
        ui::SetWindowText(GetDlgItem(kParam), c->param);
        ui::SetWindowText(GetDlgItem(kTimeOut), os::Format("%i", static_cast<int>(c->timeOut)));
        ui::SetWindowText(GetDlgItem(kDelay), os::Format("%i", static_cast<int>(c->delay)));
        ui::SetWindowText(GetDlgItem(kMinSpeed), os::Format("%g", c->minSpeed));
        ui::SetWindowText(GetDlgItem(kMaxSpeed), os::Format("%g", c->maxSpeed));
        ui::CheckDlgButton(w, kSimulation, c->simulation ? 1 : 0);
        return;
    }
    // Every number reads whole and in its range before anything is kept.
    int timeOut = static_cast<int>(std::min<std::uint32_t>(c->timeOut, kMaxMilliseconds));
    // The stored value is unsigned and may exceed the field's range, so it is capped before the
    // cast: 4000000000 becomes 600000 and fits an int.
    int delay = static_cast<int>(std::min<std::uint32_t>(c->delay, kMaxMilliseconds));
    double minSpeed = c->minSpeed, maxSpeed = c->maxSpeed;
    dx.Integer(kTimeOut, timeOut, 0, kMaxMilliseconds, "Time-out (ms)");
    dx.Integer(kDelay, delay, 0, kMaxMilliseconds, "Delay (ms)");
    dx.Number(kMinSpeed, minSpeed, 0, kMaxRate, "Minimum speed");
    dx.Number(kMaxSpeed, maxSpeed, 0, kMaxRate, "Maximum speed");
    // One refused number leaves here before the first assignment, so the controller keeps its
    // whole old set.
    if (dx.failed()) return;
    c->port = ui::GetWindowText(GetDlgItem(kPort));
    c->param = ui::GetWindowText(GetDlgItem(kParam));
    c->timeOut = static_cast<std::uint32_t>(timeOut);
    c->delay = static_cast<std::uint32_t>(delay);
    c->minSpeed = minSpeed;
    c->maxSpeed = maxSpeed;
    c->simulation = ui::IsDlgButtonChecked(w, kSimulation) ? 1 : 0;
}

void LinkamPortPage::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(ui::IDOK);
}

} // namespace qor::linkam
