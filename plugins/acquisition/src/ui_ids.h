#pragma once

// Control ids of the module's dialogs, one namespace per dialog. The dialog code and the tests
// that drive the dialogs by control id both use these.

namespace qor::acq::ids {

// "Acquisition Options"
namespace options {
enum : int {
    kExposure = 1000,
    kAccNumber,
    kDataName,
    kRefresh,
    kBinning,
    kAccMode,
    kSpike,
    kAutofocus,
    kAutoShift,
    kScanning,
    kUseDetector,
    kSignal,
    kAutoExpo,
    kAutoExpoSet,
    kShutter,
    kCorrection,
    kCorrect,
};
} // namespace options

// "Auto exposure"
namespace auto_exposure {
enum : int { kTestExpo = 1100, kMinExpo, kMaxExpo, kDesired };
} // namespace auto_exposure

// "RTD"
namespace rtd {
enum : int { kBinX = 1200, kBinY, kZone, kAccumulate, kRtdExpo };
} // namespace rtd

// "Mapping Properties"
namespace mapping {
enum : int {
    kTable = 1500,
    kAlwaysXY,
    kFleetmap,
    kMeander,
    kRefresh,
    kTime,
    kTimeLabel,
    kRefreshLabel,
    kInsert = 1510,
    kRemove,
    kUp,
    kDown,
};
} // namespace mapping

// "Extra images" (the raster scan of the sensor source)
namespace raster {
enum : int {
    kValue = 1700, // 1700..1704: record with the map ("Mode" bit i)
    kImage = 1710, // 1710..1714: include in the raster scan ("Mode" bit 7 + i)
    kExpoLabel = 1720,
    kExpo,
    kExpoX,
    kExpoFactor,
    kAxis = 1730, // 1730..1732: X, Y, Z
    kFrom = 1740, // 1740..1742
    kTo = 1750,   // 1750..1752
    kSize = 1760, // 1760..1762
    kRun = 1770,
    kSourcesGroup,
    kImageGroup,
};
} // namespace raster

// "Extended range"
namespace extended_range {
enum : int {
    kMultiMode = 2000,
    kTimeUnit,
    kCombine,
    kAdjust,
    kReturn,
    kOverlap,
    kSubPixel,
    kFrom = 2010, // + window
    kTo = 2020,
    kTime = 2030,
    kUse = 2040,
};
} // namespace extended_range

// "Trigger"
namespace trigger {
enum : int { kStartText = 2100, kSampleText, kStartUse, kSampleUse };
} // namespace trigger

// "Auto save"
namespace auto_save {
enum : int {
    kSave = 2200,
    kRepeat,
    kFormat,
    kFolder,
    kBrowse,
    kYear,
    kMonth,
    kDay,
    kStem,
    kHour,
    kMinute,
    kCount,
    kCounter,
};
} // namespace auto_save

// "Custom Parameters"
namespace custom {
enum : int { kCustomTable = 2300, kCustomOpen };
} // namespace custom

} // namespace qor::acq::ids
