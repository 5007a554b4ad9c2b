/*
 * Declares what test_typelib.def describes, and the accessor for its tables.
 */
#pragma once
#include <qor/com/com.h>
#define QOR_TYPELIB_FILE "test_typelib.def"
#include <qor/com/typelib_declare.h>
const qor::com::TypeLibrary& TSTLib_Tables();
