#pragma once
// Passwords of the user plug-ins are kept only as salted hashes (crypt(3) with yescrypt), and
// user and profile names become file names only escaped.

#include <optional>
#include <string>

#define QOR_USERS_API

namespace qor::users {

// A new salted hash of `password` ("$y$..."); empty when the system cannot make one.
QOR_USERS_API std::string HashPassword(const std::string& password);
// True when `stored` is a hash this layer makes.
QOR_USERS_API bool IsPasswordHash(const std::string& stored);
// True when `password` gives `hash` (compared in constant time).
QOR_USERS_API bool VerifyPassword(const std::string& password, const std::string& hash);

// Every byte that is not an ASCII letter, a digit, a blank, '.' or '_' becomes '%' and its
// value as three decimal digits ("a-b" -> "a%045b", "a/b" -> "a%047b"); nullopt for "", "."
// and "..", which would name a folder.
QOR_USERS_API std::optional<std::string> EscapeName(const std::string& name);
// The inverse: "%ddd" becomes the byte of that value; other text stays.
QOR_USERS_API std::string UnescapeName(const std::string& escaped);

} // namespace qor::users
