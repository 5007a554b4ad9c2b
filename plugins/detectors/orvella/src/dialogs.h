// Control ids of the detector's panels (the ids by which the panels and their tests address
// the controls).
#pragma once

#include "detector.h"

namespace qor::orvella::dialog_ids {

// Acquisition panel (template 8000).
inline constexpr int kHighGain = 19002, kShift = 19004, kTemperature = 8001, kSet = 8002, kGet = 8003,
                     kTriggers = 8008, kAdcList = 8011;
// Configuration page (template 8001).
inline constexpr int kStatus = 8005, kAutoDetect = 8006, kWidth = 8000, kHeight = 8001, kUniqueIdLabel = 8010,
                     kUniqueId = 8011, kLowGain = 2000, kHighGainList = 2002, kSpectrumAdc = 2001,
                     kFleetmapAdc = 2003, kIp = 8007, kAddressLabel = 8009, kAddress = 8004, kReverse = 8003,
                     kTrigger = 8008, kFleetmap = 8012, kCentre = 8002, kCentreLabel = 8013;
// Trigger dialog (template 8008).
inline constexpr int kInEnabled = 1048, kInAddress = 1040, kInEvent = 1041, kInSignal = 1042,
                     kOutEnabled = 1049, kOutAddress = 1043, kOutEvent = 1044, kOutSignal = 1045,
                     kBefore = 1046, kAfter = 1047;

} // namespace qor::orvella::dialog_ids
