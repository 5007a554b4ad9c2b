// The dispatch tables of RELAYCOMLib.
#include "relaycom/relaycom_typelib.h"

#define QOR_TYPELIB_FILE "relaycom/relaycom.def"
#define QOR_TYPELIB_NAME RELAYCOMLib
#include <qor/com/typelib_define.h>
