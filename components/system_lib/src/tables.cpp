// The dispatch tables and enumeration tables of ZQSYSTEMLIBLib.
#include <zq/zqsystemlib.h>

#define QOR_TYPELIB_FILE "zq/zqsystemlib.def"
#define QOR_TYPELIB_NAME ZQSYSTEMLIBLib
#include <qor/com/typelib_define.h>

HRESULT ZQRegisterSystemTypeLib(const std::string& modulePath) {
    return qor::com::RegisterTypeLibrary({LIBID_ZQSYSTEMLIBLib, 1, 0, "ZQSystemLib 1.0 Type Library"},
                                         modulePath);
}
