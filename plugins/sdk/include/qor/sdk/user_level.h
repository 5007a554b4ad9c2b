#pragma once
// The user level's one rule for what moves the instrument or stores its settings: the bottom
// bar's controls and the instruments' menu commands ask it at the moment they act.

#include "qor/sdk/object_base.h"

namespace qor::sdk {

// True when the logged-in user may move the instrument: a level word without its control bit
// (0x8) counts as full access; with it, one of its two low bits is needed (an Operator has
// neither). A level that cannot be read allows nothing.
QOR_SDK_LOCAL bool UserMayOperateInstrument();

} // namespace qor::sdk
