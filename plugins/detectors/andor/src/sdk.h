// The camera maker's driver library as this module calls it: C functions bound by name, each
// answering a result code (20002 success). 32-bit integers where the library takes "long".
#pragma once

#include <cstdint>

namespace qor::andor::drv {

using Result = std::uint32_t;

inline constexpr Result kSuccess = 20002;
inline constexpr Result kAcquiring = 20072;
inline constexpr Result kIdle = 20073; // the status assumed before GetStatus answers

// The library's file name inside the drivers folder.
inline constexpr const char* kLibraryFile = "atmcd32d.so";

using Initialize = Result (*)(char* directory);
using GetAvailableCameras = Result (*)(std::int32_t* count);
using GetCameraHandle = Result (*)(std::int32_t index, std::int32_t* handle);
using SetCurrentCamera = Result (*)(std::int32_t handle);
using NoArg = Result (*)();
using IntArg = Result (*)(int value);
using IntOut = Result (*)(int* value);
using SetExposureTime = Result (*)(float seconds);
using SetShutter = Result (*)(int type, int mode, int closingMs, int openingMs);
using GetAcquiredData = Result (*)(std::int32_t* values, std::uint32_t count);
using IsPreAmpGainAvailable = Result (*)(int channel, int amplifier, int speed, int gain, int* available);
using GetPreAmpGain = Result (*)(int index, float* factor);
using GetNumberHSSpeeds = Result (*)(int channel, int type, int* count);
using GetHSSpeed = Result (*)(int channel, int type, int index, float* mhz);
using GetHorizontalSpeed = Result (*)(int index, int* value);
using SetHSSpeed = Result (*)(int type, int index);
using GetVSSpeed = Result (*)(int index, float* microseconds);
using GetVerticalSpeed = Result (*)(int index, int* value);
using GetFastestRecommendedVSSpeed = Result (*)(int* index, float* microseconds);
using GetHeadModel = Result (*)(char* name);
using GetDetector = Result (*)(int* width, int* height);
using GetPixelSize = Result (*)(float* width, float* height);
using SetIsolatedCropMode = Result (*)(int active, int height, int width, int vbin, int hbin);
using SetRandomTracks = Result (*)(int count, int* rows);
using SetImage = Result (*)(int hbin, int vbin, int hstart, int hend, int vstart, int vend);

} // namespace qor::andor::drv
