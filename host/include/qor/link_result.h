// The result a controller gives for a move or a read it could not make because the link to its
// device is held by another (a port another program or call has open): nothing was sent, the
// device is where it was. The kernel's move path tells it apart from a refusal and a cancel.
#pragma once

#include "qor/types.h"

namespace qor {

inline constexpr HResult kLinkBusy = static_cast<HResult>(0x800700AAu); // from ERROR_BUSY

} // namespace qor
