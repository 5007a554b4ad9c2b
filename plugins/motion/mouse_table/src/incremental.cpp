/*
 * Builds the small dialog that steps the X, Y and Z motors and handles its buttons. Opening it
 * copies the owner's inc_ values into the edits and into taken_. A button press reads that row's
 * text, stores the number in taken_ and asks the kernel to move the motor by it from its present
 * position. Close hands taken_ back to the owner, so a number that was typed but not used by a
 * button is not kept.
 */
#include <QWidget>

#include <cstdio>
#include <string>

#include "mouse_table.h"
#include "qor/os/dialog_builder.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::mousetable {
namespace {

const char* const kMotors[3] = {"X", "Y", "Z"};
// The largest step typed for one move, in the motor's steps.
constexpr double kMaxStep = 1e9;

os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD);
}

} // namespace

os::res::DialogTemplate IncrementalTemplate() {
    using Kind = os::res::ControlKind;
    os::res::DialogTemplate t;
    t.id = kIncTemplate;
    t.caption = "XYZ Incremential moves";
    t.width = 110;
    t.height = 56;
    for (int i = 0; i < 3; ++i) {
        // Rows start at 5, 21 and 37; the last one ends at 49, inside the height of 56. A fourth
        // row would need a taller template.
        const int y = 5 + 16 * i;
        t.controls.push_back(
            Ctl(-1, Kind::Static, std::string(1, static_cast<char>('X' + i)), {4, y + 2, 8, 8}));
        // Each id is a base plus the row number; OnCommand subtracts the base again to find the
        // axis, so the three ids of a group must stay consecutive.
        t.controls.push_back(Ctl(kIncLess + i, Kind::Button, "<", {14, y, 14, 12}));
        t.controls.push_back(Ctl(kIncEdit + i, Kind::Edit, "", {30, y, 50, 12}, os::res::ES_AUTOHSCROLL));
        t.controls.push_back(Ctl(kIncMore + i, Kind::Button, ">", {82, y, 14, 12}));
    }
    return t;
}

IncrementalMoveWindow::IncrementalMoveWindow(MouseTableCommander* owner)
    : ui::Dialog(sdk::ThisModule(), kIncTemplate, nullptr), owner_(owner) {
    for (int i = 0; i < 3; ++i)
        taken_[i] = owner->inc_[i];
}

bool IncrementalMoveWindow::OnInitDialog() {
    char text[64];
    for (int i = 0; i < 3; ++i) {
        taken_[i] = owner_->inc_[i];
        std::snprintf(text, sizeof text, "%g", owner_->inc_[i]);
        ui::SetWindowText(GetDlgItem(kIncEdit + i), text);
    }
    sdk::Kernel()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "XYZInc");
    return true;
}

bool IncrementalMoveWindow::OnCommand(int id, int code) {
    const bool less = id >= kIncLess && id < kIncLess + 3, more = id >= kIncMore && id < kIncMore + 3;
    if (!less && !more) return ui::Dialog::OnCommand(id, code);
    const int axis = less ? id - kIncLess : id - kIncMore;
    // The step typed for the motor, read whole (no hexadecimal, no step past the stage's reach);
    // a refused text moves nothing.
    static constexpr const char* kFields[3] = {"X step", "Y step", "Z step"};
    std::string message;
    const auto typed = ui::ReadNumberField(ui::GetWindowText(GetDlgItem(kIncEdit + axis)), -kMaxStep,
                                           kMaxStep, kFields[axis], &message);
    if (!typed) {
        ui::PromptService::messageBox(nullptr, message, "XYZ Incremential moves",
                                      ui::MB_OK | ui::MB_ICONERROR);
        return true;
    }
    const double step = *typed;
    // Kept before the position is read, so the number survives to Close even when the move cannot
    // be made.
    taken_[axis] = step;
    double v = 0;
    IHostKernel* k = sdk::Kernel();
    // MoveMotor takes an absolute target, so the present position is read first, in steps like the
    // typed number. From 500 with a step of 20, "<" asks for 480 and ">" for 520; a negative step
    // swaps the two directions.
    if (Failed(k->GetMotorPosition(kMotors[axis], &v, nullptr, nullptr, MOVE_KIND_STEP, nullptr, nullptr,
                                   nullptr, nullptr, 0, nullptr)))
        return true;
    Unheeded(
        k, k->MoveMotor(kMotors[axis], less ? v - step : v + step, nullptr, MOVE_KIND_STEP | MOVE_HISTORY, 0),
        "the user's move, told by the kernel");
    return true;
}

void IncrementalMoveWindow::Close() {
    for (int i = 0; i < 3; ++i)
        owner_->inc_[i] = taken_[i];
    sdk::Kernel()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "XYZInc");
    // The window is only hidden: the commander's OnCommand shows the same one again as long as it
    // exists.
    ui::ShowWindow(window(), false);
}

} // namespace qor::mousetable
