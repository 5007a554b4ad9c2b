// The class table of ZQCommonObjects.
#pragma once

#include <qor/com/module.h>

namespace zq {
// Fills the module: the type library ZQCOMMONOBJECTSLib and the six classes in table order
// (the data and results classes when the data objects library is built into the module).
void InitCommonObjectsModule(qor::com::ComModule& m);
} // namespace zq
