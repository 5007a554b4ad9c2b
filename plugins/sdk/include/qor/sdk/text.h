#pragma once
// Small text helpers the plug-in modules share.

namespace qor::sdk {

// Names, keys and commands compare without regard to ASCII case; a missing text matches
// nothing.
inline bool sameText(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

} // namespace qor::sdk
