// Control functions of the camera driver library stand-in (tests only). The library exports the
// driver's C functions over simulated cameras; a test copies it into the drivers folder of its
// tree as "atmcd32d.so", opens the same file and drives it through these functions.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QorSimAndorCamera {
    char head[64];
    int serial;
    int width, height;
    int adChannels;
    int hsCount;
    float hs[4]; // MHz
    int gainCount;
    float gains[4];
    int vsCount;
    float vs[4]; // microseconds per shift
    int fastestVs;
    float pixel;
} QorSimAndorCamera;

// Removes every camera, fault and log line.
void qor_simandor_reset(void);
void qor_simandor_add_camera(const QorSimAndorCamera* camera);
// GetAvailableCameras answers this count instead of the number of cameras (negative: off).
void qor_simandor_set_reported_cameras(int count);
// Result of Initialize (20002 by default).
void qor_simandor_set_init_result(unsigned result);
// GetStatus answers "acquiring" this many polls after a start (-1: for ever; default 1).
void qor_simandor_set_busy_polls(int polls);
// Result of GetStatus itself (20002 by default).
void qor_simandor_set_status_result(unsigned result);
// GetAcquiredData fills only half the buffer and answers this result (0: off).
void qor_simandor_set_short_data(unsigned result);
// Result of SetImage (20002 by default) and of StartAcquisition.
void qor_simandor_set_image_result(unsigned result);
void qor_simandor_set_start_result(unsigned result);
// The calls made since the last reset, one per line ("SetReadMode(4)"); GetStatus and the
// read-outs of lists are not logged.
int qor_simandor_log_count(void);
const char* qor_simandor_log_line(int index);
void qor_simandor_clear_log(void);
// The value at flat index j of the data of acquisition a (1, 2, ...): a * 1000000 + j for a single
// frame; a * 1000000 + f * 10000 + i for element i of frame f of a kinetic series.
static inline int qor_simandor_value(int acquisition, int frame, int index) {
    return frame < 0 ? acquisition * 1000000 + index : acquisition * 1000000 + frame * 10000 + index;
}

#ifdef __cplusplus
}
#endif
