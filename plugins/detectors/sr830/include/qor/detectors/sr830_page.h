// The control ids of the lock-in's options page (dialog 11000).
#pragma once

namespace qor::detectors::sr830page {

enum : int {
    kPage = 11000,
    kDeviceNum = 11000,
    kBoardNum = 11001,
    kSave = 11002,
    kLoadOnStartup = 11003,
    kAutoRange = 11004,
    kLow = 11005,
    kHigh = 11006,
    kMethodAutoGain = 11007,
    kMethodStepwise = 11008,
    kLowest = 11009,
    kMoreSensitive = 11012,
    kLessSensitive = 11013,
};

} // namespace qor::detectors::sr830page
