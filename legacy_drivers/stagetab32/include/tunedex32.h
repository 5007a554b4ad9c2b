// Tunedex32: the named-parameter store of the XY table driver, over the ini layer. Section S
// is the [Table] section of "<folder>\Dat\<S>.dat" (section "hardware" is the "hardware.dat"
// that the legacy detector plug-in shares). Formats: "%i" (int), "%lf" (double), "%s" (a
// character buffer of at least 80 bytes; values are cut at 79 characters).
#pragma once

extern "C" {
void set_param_directory(const char* folder);
// Declares a variable of `section`; 0, or -1 for a format other than the three.
int get_param(const char* key, const char* format, const char* section, void* address, int reserved);
// Fills every declared variable of `section` that has a stored value; the number filled.
int get_all_param(const char* section, int reserved);
// Marks a value for writing (kind 3 integer, 2 string; the value is taken at put_all_param).
int put_param(const char* key, int kind, const char* format, const char* section, void* address);
// Writes the marked values of `section`; 0, or -1 when the file could not be written.
int put_all_param(const char* section);
}
