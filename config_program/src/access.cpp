/*
 * Turns a typed access code into rights by hashing it with the salt of each stored setting and
 * comparing the result with that setting.
 */
#include "access.h"

#include "qor/os/profile.h"
#include "qor/os/sha256.h"

namespace qor::config {

namespace {

std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

// The salt goes in as its text, not as decoded bytes, in front of the lower-cased code; a 32-byte
// digest gives 64 hex digits after the colon.
std::string HashCode(std::string_view code, std::string_view salt) {
    const auto digest = Sha256(std::string(salt) + Lower(code));
    return std::string(salt) + ":" + Hex(digest.data(), digest.size());
}

Access EvaluateCode(std::string_view code, const std::string& setupIni) {
    Access a;
    for (const char* key : kAccessKeys) {
        const std::string stored = os::profile::ReadString(setupIni, "Access", key);
        const auto colon = stored.find(':');
        // A missing setting or one with an empty salt can never match.
        if (colon == std::string::npos || colon == 0) continue;
        if (HashCode(code, std::string_view(stored).substr(0, colon)) != Lower(stored)) continue;
        // A string_view compares the text; comparing the char pointers would compare addresses.
        const std::string_view k = key;
        a.modify = true;
        if (k == "Store") a.store = true;
        if (k == "Load") a.load = true;
        if (k == "Administrator") a.level = 3;
        // The first matching key decides: a code stored under both "Modify" and "Administrator"
        // stays at level 2.
        return a;
    }
    return a;
}

} // namespace qor::config
