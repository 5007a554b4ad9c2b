/*
 * Reads the user's level from the kernel on every call, so nothing is cached.
 */
#include "qor/sdk/user_level.h"

namespace qor::sdk {

bool UserMayOperateInstrument() {
    IHostKernel* kernel = Kernel();
    std::int32_t level = 0;
    if (!kernel || Failed(kernel->GetUserInfo(nullptr, nullptr, &level, 0))) return false;
    // Levels 0 and 0x9 pass; 0x8 does not.
    return !(level & 0x8) || (level & 3) != 0;
}

} // namespace qor::sdk
