// Forgets the interface and member macros of a type library pass (typelib_declare.h,
// typelib_define.h). No include guard: included after each pass that defined them.
#undef QOR_INTERFACE
#undef QOR_INTERFACE_END
#undef QOR_DISPINTERFACE
#undef QOR_DISPINTERFACE_END
#undef QOR_METHOD
#undef QOR_PROPGET
#undef QOR_PROPPUT
#undef QOR_PROPPUTREF
#undef QOR_EVENT
