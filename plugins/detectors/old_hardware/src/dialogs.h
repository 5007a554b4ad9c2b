// The dialogs of the legacy devices (dialogs.cpp): control ids, templates and the functions the
// objects' Properties slots call. Nothing is shown where no window system runs.
#pragma once

#include <cstdint>
#include <vector>

#include "legacy.h"
#include "qor/os/resources.h"

namespace qor::legacy {

namespace dlg {
enum : int {
    // detector options panel
    kOptions = 19001,
    kHighSpeed = 19001,
    kHighGain = 19002,
    kShift = 19003,
    kShiftValue = 19004,
    kSetPoint = 19008,
    kSet = 19009,
    kTemperature = 19010,
    kSpeedList = 19014,
    kGainList = 19015,
    kRepeat = 19021,
    kRefresh = 19022,
    kGainLabel = 19032,
    kSpeedLabel = 19033,
    kEmValue = 19035,
    kEm = 19036,
    // detector set-up
    kSetup = 19005,
    kWidth = 19004,
    kHeight = 19005,
    kPixelSize = 19006,
    kCard = 19007,
    kBus = 19008,
    kEmGain = 19030,
    kSpeedRange = 19031,
    kGainRange = 19032,
    kFleetmapMode = 19033,
    // depth hardware
    kDepthHardware = 19016,
    kDepthMode = 19016,
    kInterface = 19010,
    kScale = 19011,
    kTimeout = 19012,
    kDelay = 19017,
    kDisablePiezo = 19018,
    kXyzStage = 19019,
    kScaleXyz = 19020,
    kMaxSpeedZ = 19028,
    // table hardware
    kStageHardware = 19011,
    kPort = 19010,
    kStep = 19011,
    kTableTimeout = 19012,
    kAccel = 19013,
    kSpeed = 19014,
    kJoystick = 19015,
    kMaxSpeed = 19016,
    // scanner
    kScanner = 19034,
    kFrequency = 19042,
    kDetectorAmplitude = 19043,
    kSampleAmplitude = 19044,
    // autofocus
    kAutofocus = 19023,
    kFrom = 19024,
    kTo = 19025,
    kFocusStep = 19011,
    kRangeStart = 19027,
    kRangeEnd = 19029,
    kUnit = 19039,
    kExposure = 19013,
    kEngine = 19026,
    kSource = 19028,
    kDiode = 19012,
    kProfile = 19043,
    kHelp = 9,
};
} // namespace dlg

HResult ShowDetectorDialog(LegacyDetector* d, WindowHandle parent, std::int32_t mode, void** window,
                           bool osd);
HResult ShowStageDialog(LegacyStage* s, WindowHandle parent);
HResult ShowDepthDialog(LegacyDepth* d, WindowHandle parent, std::int32_t mode);
HResult ShowScannerDialog(LegacyScanner* s, WindowHandle parent);
std::vector<os::res::DialogTemplate> DialogTemplates();

} // namespace qor::legacy
