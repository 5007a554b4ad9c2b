/*
 * Turns passwords into salted hashes and names into file names. Checking a password runs crypt
 * again with the stored hash as the setting, since that text carries the method, cost and salt,
 * and compares the results. When crypt fails, hashing gives an empty string and checking gives
 * false, so a failure never counts as a match. Escaping and unescaping are independent of this and
 * undo each other.
 */
#include <crypt.h>

#include <cstring>
#include <memory>

#include "qor/users/users_common.h"

namespace qor::users {

std::string HashPassword(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Null random bytes let the library draw the salt from the system, and a count of 0 picks its
    // default cost.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) return {};
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_rn(password.c_str(), salt, data.get(), sizeof(crypt_data));
    if (!hash || hash[0] == '*') return {};
    return hash;
}

bool IsPasswordHash(const std::string& stored) {
    return stored.rfind("$y$", 0) == 0;
}

bool VerifyPassword(const std::string& password, const std::string& hash) {
    if (!IsPasswordHash(hash)) return false;
    auto data = std::make_unique<crypt_data>();
    const char* again = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
    if (!again || again[0] == '*') return false;
    const std::size_t n = std::strlen(again);
    if (n != hash.size()) return false;
    // Differences are gathered over the full length, with no early exit that would show where the
    // first one lies.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(again[i] ^ hash[i]);
    return diff == 0;
}

std::optional<std::string> EscapeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string out;
    // Unsigned, so that byte 228 gives "%228" and not digits of a negative number.
    for (unsigned char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == ' ' || c == '.' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            char code[5];
            code[0] = '%';
            code[1] = static_cast<char>('0' + c / 100);
            code[2] = static_cast<char>('0' + c / 10 % 10);
            code[3] = static_cast<char>('0' + c % 10);
            code[4] = 0;
            out += code;
        }
    }
    return out;
}

std::string UnescapeName(const std::string& escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 3 < escaped.size()) {
            int v = 0;
            bool digits = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                const char d = escaped[i + k];
                if (d < '0' || d > '9') digits = false;
                v = v * 10 + (d - '0');
            }
            // "%300" fits no byte and stays as text.
            if (digits && v < 256) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += escaped[i];
    }
    return out;
}

} // namespace qor::users
