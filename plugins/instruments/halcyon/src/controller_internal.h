// What the files of "Controller.Halcyon" share: the kernel and the error box.
#pragma once

#include <cstdint>
#include <string>

#include "halcyon.h"
#include "qor/k7420/k7420.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/message.h"

namespace qor::halcyon {

inline IHostKernel* K() {
    return sdk::Kernel();
}

using k7420::ShowBox;

} // namespace qor::halcyon
