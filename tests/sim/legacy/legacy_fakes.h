// Control functions of the legacy driver stand-ins (tests only): the detector driver "sentix32"
// (and its per-type copies), the Z-drive driver "zedmot32", the scanner driver "rastro32" and the
// DDE support library "xchg32". Each library logs the calls it gets ("init_detector(1,1024,...)")
// and takes settings by name; a test opens the copy the module loaded (same file, same state).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int qor_simlegacy_log_count(void);
const char* qor_simlegacy_log_line(int index);
void qor_simlegacy_clear_log(void);
// Settings: sentix32 "bytes" (per pixel), "unsigned", "status", "kelvin", "gains", "speeds";
// zedmot32 "z", "reflection", "piezo" (values kept x 1000).
void qor_simlegacy_set(const char* name, long value);

#ifdef __cplusplus
}
#endif
