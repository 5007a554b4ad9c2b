#pragma once
// File and folder names that a caller hands to a member of an object.

#include <qor/com/errorinfo.h>
#include <qor/os/paths.h>

#include <string>
#include <string_view>

namespace qor::com {

// The native path of a file or folder name a member was given (os::CallerPath: a name from a
// script keeps to the path rule, and a name to change is none of the program's own files).
// A refused name raises ComError E_ACCESSDENIED, "Path refused: <why>", with error information
// for `source` and `iid`; the member reads or writes nothing.
QOR_COM_API std::string CallerFileName(std::string_view name, qor::os::ScriptUse use, std::string_view source,
                                       REFIID iid);

} // namespace qor::com
