#pragma once
// The scope of a call into a motor controller outside the kernel's move path, as the kernel sees
// it (qor/controller_call.h). A link that serves the calling thread's messages while it waits for
// its board opens one around what it serves: whoever called the controller (the kernel, a window,
// a trigger), a wait that an event served there asks for is refused.
#include "qor/controller_call.h"
#include "qor/sdk/object_base.h"

namespace qor::sdk {

class ControllerCallScope {
public:
    // This module's kernel (none: nothing is counted).
    ControllerCallScope() : kernel_(Kernel()) {
        if (kernel_ && Failed(kernel_->SetStatus(STATUS_CONTROLLER_CALL, 1, 0, 0))) kernel_ = nullptr;
    }
    ~ControllerCallScope() {
        if (kernel_) (void)kernel_->SetStatus(STATUS_CONTROLLER_CALL, 0, 0, 0);
    }
    ControllerCallScope(const ControllerCallScope&) = delete;
    ControllerCallScope& operator=(const ControllerCallScope&) = delete;

private:
    IHostKernel* kernel_;
};

} // namespace qor::sdk
