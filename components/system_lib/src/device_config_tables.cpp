// The dispatch tables of ZQDEVICECONFIGLib.
#include <zq/zqdeviceconfig.h>

#define QOR_TYPELIB_FILE "zq/zqdeviceconfig.def"
#define QOR_TYPELIB_NAME ZQDEVICECONFIGLib
#include <qor/com/typelib_define.h>
