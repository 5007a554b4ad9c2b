/*
 * Turns a text line of serial port settings into a SerialConfig. ParseCommSettings strips an
 * optional device prefix, then hands the text to Keywords if it holds an equals sign and to
 * Positional otherwise. Both split the text with Split and pass the fields to the same small
 * parsers, which write their output only on success. All of this works on a copy of the caller's
 * configuration, so a rejected line changes nothing.
 */
#include "qor/io/comm_settings.h"

#include <string>
#include <vector>

#include "qor/os/text.h"

namespace qor::io {
namespace {

// Two-digit short forms expand to the full rate: 96 gives 9600 and 19 gives 19200, while 115200
// passes through as it is. The range check comes first, so the cast to int in the default case
// cannot overflow.
bool Baud(std::string_view field, int& baud) {
    const auto v = os::ParseInt(field);
    if (!v || *v <= 0 || *v > 4000000) return false;
    switch (*v) {
    case 11:
        baud = 110;
        return true;
    case 15:
        baud = 150;
        return true;
    case 30:
        baud = 300;
        return true;
    case 60:
        baud = 600;
        return true;
    case 12:
        baud = 1200;
        return true;
    case 24:
        baud = 2400;
        return true;
    case 48:
        baud = 4800;
        return true;
    case 96:
        baud = 9600;
        return true;
    case 19:
        baud = 19200;
        return true;
    default:
        baud = static_cast<int>(*v);
        return true;
    }
}

bool Parity(std::string_view field, int& parity) {
    if (field.size() != 1) return false;
    switch (os::AsciiLower(field[0])) {
    case 'n':
        parity = 0;
        return true;
    case 'o':
        parity = 1;
        return true;
    case 'e':
        parity = 2;
        return true;
    case 'm':
        parity = 3;
        return true;
    case 's':
        parity = 4;
        return true;
    default:
        return false;
    }
}

bool Data(std::string_view field, int& bits) {
    const auto v = os::ParseInt(field);
    if (!v || *v < 5 || *v > 8) return false;
    bits = static_cast<int>(*v);
    return true;
}

// The result is an index, not a number of bits: "1.5" gives 1 and "2" gives 2. The match is on
// exact text, so "1.0" is rejected.
bool Stop(std::string_view field, int& stop) {
    if (field == "1") {
        stop = 0;
    } else if (field == "1.5") {
        stop = 1;
    } else if (field == "2") {
        stop = 2;
    } else {
        return false;
    }
    return true;
}

// Yields at least one field, even for empty text, which lets Positional read f[0] unchecked. Empty
// fields are kept: "96,,8" gives "96", "" and "8". The views point into the caller's text, which
// must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        out.push_back(os::TrimView(text.substr(from, at == std::string_view::npos ? text.npos : at - from)));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    return out;
}

// Fields are rate, parity, data bits, stop bits and handshake, in that order. An empty or absent
// one of the first four keeps the value already in c. On failure c may be partly changed, so
// callers pass a copy.
bool Positional(std::string_view text, SerialConfig& c) {
    std::vector<std::string_view> f = Split(text, ',');
    if (f.size() > 5) return false;
    // A handshake letter may follow fewer fields (",p" after a rate, or alone).
    if (f.size() >= 2 && f.size() < 5 && (os::IEquals(f.back(), "p") || os::IEquals(f.back(), "x"))) {
        // Moves the letter to the fifth place: "96,p" becomes "96", "", "", "" and "p", so the
        // rate is set and the three empty fields are skipped.
        const std::string_view hs = f.back();
        f.pop_back();
        while (f.size() < 4)
            f.push_back({});
        f.push_back(hs);
    }
    if (!f[0].empty() && !Baud(f[0], c.baud)) return false;
    if (f.size() > 1 && !f[1].empty() && !Parity(f[1], c.parity)) return false;
    if (f.size() > 2 && !f[2].empty() && !Data(f[2], c.dataBits)) return false;
    if (f.size() > 3 && !f[3].empty() && !Stop(f[3], c.stopBits)) return false;
    // Unlike the other settings, the handshake is not inherited: without a letter it goes back to
    // 1.
    c.handshake = 1;
    if (f.size() > 4 && !f[4].empty()) {
        if (os::IEquals(f[4], "p")) {
            c.handshake = 2;
        } else if (os::IEquals(f[4], "x")) {
            c.handshake = 3;
        } else {
            return false;
        }
    }
    return true;
}

// Items are key=value pairs parted by blanks, with no blank around the equals sign: "baud = 96"
// fails because its first item has none. Keys not named stay as they are, and an unknown key
// rejects the whole line. When several items turn a handshake on, the last one wins: "octs=on
// xon=on" ends with 3.
bool Keywords(std::string_view text, SerialConfig& c) {
    // The views from Split point into this copy, so it has to live until the loop ends.
    std::string normal(text);
    for (char& ch : normal)
        if (ch == '\t') ch = ' ';
    for (std::string_view item : Split(normal, ' ')) {
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        if (os::IEquals(key, "baud")) {
            if (!Baud(value, c.baud)) return false;
        } else if (os::IEquals(key, "parity")) {
            if (!Parity(value, c.parity)) return false;
        } else if (os::IEquals(key, "data")) {
            if (!Data(value, c.dataBits)) return false;
        } else if (os::IEquals(key, "stop")) {
            if (!Stop(value, c.stopBits)) return false;
        } else if (os::IEquals(key, "octs")) {
            if (os::IEquals(value, "on"))
                c.handshake = 2;
            else if (!os::IEquals(value, "off"))
                return false;
        } else if (os::IEquals(key, "rts")) {
            if (os::IEquals(value, "hs"))
                c.handshake = 2;
            else if (!os::IEquals(value, "on") && !os::IEquals(value, "off") && !os::IEquals(value, "tg"))
                return false;
        } else if (os::IEquals(key, "xon")) {
            if (os::IEquals(value, "on"))
                c.handshake = 3;
            else if (!os::IEquals(value, "off"))
                return false;
        } else if (os::IEquals(key, "to") || os::IEquals(key, "odsr") || os::IEquals(key, "idsr") ||
                   os::IEquals(key, "dtr")) {
            // No equivalent on this platform's ports.
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseCommSettings(std::string_view text, SerialConfig& config) {
    text = os::TrimView(text);
    // An optional device prefix "COMn:" as in a MODE line.
    if (os::IStartsWith(text, "com")) {
        // The text between "com" and the colon is dropped unchecked, and a prefix without a colon
        // is an error. "COM2: 96,n,8,1" goes on as "96,n,8,1".
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) return false;
        text = os::TrimView(text.substr(colon + 1));
    }
    SerialConfig c = config;
    const bool ok = text.find('=') != std::string_view::npos ? Keywords(text, c) : Positional(text, c);
    if (!ok) return false;
    config = c;
    return true;
}

} // namespace qor::io
