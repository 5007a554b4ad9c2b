// Port settings written as text, the way device set-ups store them: "2400,n,8,1",
// "19200,e,8,2", "9600,n,8,1,p" or "baud=9600 parity=N data=8 stop=1 octs=on".
#pragma once

#include <string_view>

#include "qor/io/serial.h"

namespace qor::io {

// Applies the settings text to `config`, starting from the values it holds (like a port's
// current state). Two forms are understood:
//  - positional: "[COMn:]baud,parity,data,stop[,handshake]". Baud is the rate or its two-digit
//    short form (11 110, 15 150, 30 300, 60 600, 12 1200, 24 2400, 48 4800, 96 9600,
//    19 19200); parity n, e, o, m or s; data 5-8; stop 1, 1.5 or 2; handshake p (RTS/CTS) or x
//    (XON/XOFF); without it no handshake. An empty field keeps the value it had, and the
//    handshake letter may end a shorter text (",p": the port's framing with RTS/CTS).
//  - keywords: "baud=", "parity=", "data=", "stop=", "octs=on" or "rts=hs" (RTS/CTS),
//    "xon=on" (XON/XOFF); other Windows keywords (to, odsr, idsr, dtr, rts=on/off) are
//    accepted and have no effect here.
// Letters in any case. Returns false and leaves `config` unchanged for a text it cannot read
// (unknown letters, a rate or framing out of range, trailing fields).
bool ParseCommSettings(std::string_view text, SerialConfig& config);

} // namespace qor::io
