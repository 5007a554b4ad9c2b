// The dispatch tables of ZQHARDWARELib.
#include "zqhw/zqhardware_typelib.h"

#define QOR_TYPELIB_FILE "zqhw/zqhardware.def"
#define QOR_TYPELIB_NAME ZQHARDWARELib
#include <qor/com/typelib_define.h>
