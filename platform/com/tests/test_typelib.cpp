/*
 * Defines the TSTLib tables from test_typelib.def; the include reads both macros.
 */
#include "test_typelib.h"
#define QOR_TYPELIB_FILE "test_typelib.def"
#define QOR_TYPELIB_NAME TSTLib
#include <qor/com/typelib_define.h>
