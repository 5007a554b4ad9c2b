// The dispatch tables of ZQCONFIGBROWSERCOMPONENTLib.
#include <zq/zqconfigbrowser.h>

#define QOR_TYPELIB_FILE "zq/zqconfigbrowser.def"
#define QOR_TYPELIB_NAME ZQCONFIGBROWSERCOMPONENTLib
#include <qor/com/typelib_define.h>
