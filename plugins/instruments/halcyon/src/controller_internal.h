// What the files of "Controller.Halcyon" share: the kernel and the error box.
#pragma once

#include <cstdint>
#include <string>

#include "halcyon.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/message.h"

namespace qor::halcyon {

inline IHostKernel* K() {
    return sdk::Kernel();
}

inline int ShowBox(const std::string& text, const char* caption,
                   unsigned type = ui::MB_OK | ui::MB_ICONERROR) {
    return ui::PromptService::messageBox(nullptr, text, caption, type);
}

} // namespace qor::halcyon
