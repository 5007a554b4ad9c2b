// What the stage module tests share with the other motion modules' tests: the wait for a
// simulator to take in what the host wrote to its terminal, and input to a settings page as a
// user gives it.
#pragma once

#include <sys/ioctl.h>

#include <chrono>
#include <thread>

#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::test {

// Waits until the simulator has handled every byte the host wrote to its terminal `device` (a
// sim::PtyDevice; commands without a reply are handled on the simulator's thread). Bytes on
// their way through the terminal are not counted anywhere, so the line must also have been
// quiet for 50 ms.
template <class Device, class Simulator> void SettleLine(Device& device, Simulator& simulator) {
    int quiet = 0;
    for (int i = 0; i < 5000 && quiet < 50 && !device.Dropped(); ++i) {
        int pending = 0;
        if (device.MasterFd() >= 0) ::ioctl(device.MasterFd(), FIONREAD, &pending);
        quiet = pending == 0 && simulator.BytesHandled() >= device.Received().size() ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Chooses entry `index` of list `id`, as a selection in the list does.
inline void Choose(ui::Dialog* d, int id, int index) {
    ui::SetCurSel(d->GetDlgItem(id), index);
    d->OnCommand(id, ui::CBN_SELCHANGE);
}
// Toggles check box `id`, as a click does.
inline void Click(ui::Dialog* d, int id) {
    ui::CheckDlgButton(d->window(), id, !ui::IsDlgButtonChecked(d->window(), id));
    d->OnCommand(id, ui::BN_CLICKED);
}

} // namespace qor::test
