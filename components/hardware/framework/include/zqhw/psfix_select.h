// The board selection of the power-supply test fixture (dialog 205): which of its five boards
// and assemblies sits on the fixture, and the access code typed beside the choices. The dialog
// comes from the UI layer through a hook (zqhw/psfix_select_ui.h installs one); without a hook
// the selection is cancelled.
#pragma once

#include <qor/os/resources.h>

#include <cstdint>
#include <functional>
#include <string>

#include "zqhw/dialog_hooks.h"

namespace zqhw {

// Dialog template 205 and its control ids.
enum : uint32_t {
    kPSFixtureBoardDialogId = 205,
    kPSBoardWithoutShutterId = 220,
    kPSBoardWithShutterId = 221,
    kPSAssemblyWithoutShutterId = 222,
    kPSAssemblyWithShutterId = 223,
    kPSTEBoardId = 224,
    kPSAccessCodeId = 232,
};
// The longest access code the edit box takes.
inline constexpr size_t kPSAccessCodeMax = 10;
const qor::os::res::DialogTemplate& PSFixtureBoardTemplate();

} // namespace zqhw
