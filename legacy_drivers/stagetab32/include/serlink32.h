// Serlink32: the serial-port library of the XY table driver, over platform/io serial ports.
// Port names are "COM<n>" (any case; the device path comes from the serial port mapping);
// settings are texts like "9600,n,8,2". A time-out t > 0 lets each comm_getc wait up to t
// seconds for its byte; t < 0 is an inter-byte limit of |t| seconds (the same wait for the one
// byte comm_getc reads).
#pragma once

extern "C" {
// Opens the port (or, for a port already open with the same settings, only changes the
// time-out); null settings and time-out 0 close it. A handle >= 0, or -1.
int comm_init(const char* port, const char* settings, float timeout);
// Writes `length` bytes; the count written, or -1.
int comm_write(int handle, const void* bytes, int length);
// The next byte (0-255), or -1 when none arrives within the time-out.
int comm_getc(int handle);
}
