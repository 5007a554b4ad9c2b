// The flat exports of the XY(Z) table driver Stagetab32 ("PlugIns/Hardware/Drivers/Stagetab32.so").
// Flags: bits 0-3 table id, 0x10 Z axis, 0x20 absolute coordinates (and at initialisation: the
// parameter store in the library's own folder, calibrate), 0x1C0 calibration mode, 0x200 origin
// from the current or stored position, 0x400 the coordinates are doubles (else floats), 0x800 a
// non-blocking move whose speed is passed in `speed` (null: the configured speed).
#pragma once

extern "C" {
void table_init(int flags);
int get_table(int flags);
int set_table(void* x, void* y, int flags, const float* speed);
int get_position_table(void* x, void* y, int flags);
void table_backup(int flags);
int table_return(int flags);
double get_parametr_table(int what, int flag, int flags);
}
