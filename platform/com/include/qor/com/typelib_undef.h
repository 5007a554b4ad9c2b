// Forgets every macro of a type library pass (typelib_declare.h, typelib_define.h): parameters,
// enumerations, interfaces and members. No include guard: included at the end of those headers.
#undef in_
#undef opt_
#undef out_
#undef optout_
#undef inout_
#undef retval_
#undef inptr_
#undef QOR_ENUM
#undef QOR_ENUM_VALUE
#undef QOR_ENUM_END
#include "typelib_undef_members.h"
