#pragma once
// Dialog templates and control ids of the PMT windows.

#include <vector>

#include "qor/os/resources.h"

namespace qor::pmt {

std::vector<os::res::DialogTemplate> DialogTemplates();

// Real-time window (1007) and its command panel (1009).
enum RtdIds : int {
    kRtdDialog = 1007,
    kRtdGroup = 1007,
    kPanelDialog = 1009,
    kStepDown = 1000,
    kPosition = 1001,
    kStepUp = 1002,
    kSingleStep = 1003,
    kContinuous = 1004,
    kStart = 1005,
    kStop = 1006,
    kTime = 1009,
    kIncrement = 1010,
    kUnitLabel = 1028,
    kDetectorSetup = 1113,
    kOverRange = 1114,
};

// "Monochannel Parameters" (1024).
enum ParamIds : int {
    kParamsDialog = 1024,
    kConfigList = 1011,
    kNewButton = 1012,
    kNameEdit = 1013,
    kRenameButton = 1014,
    kDeleteButton = 1024,
    kStepUnit = 1025,
    kHighVoltage = 1026,
    kSetButton = 1027,
    kLastPosition = 1109,
    kStartingPosition = 1110,
    kCentralPosition = 1111,
    kPause = 1112,
};

// Per region row: Activate, From, To, Increment, Time, Acc and the three unit labels.
struct RowIds {
    int activate, from, to, increment, time, acc, unitFrom, unitTo, unitIncrement;
};
inline constexpr RowIds kRows[10] = {
    {1019, 1015, 1016, 1017, 1018, 1113, 1020, 1021, 1022},
    {1037, 1033, 1034, 1035, 1036, 1114, 1038, 1039, 1040},
    {1046, 1042, 1043, 1044, 1045, 1115, 1047, 1048, 1049},
    {1055, 1051, 1052, 1053, 1054, 1116, 1056, 1057, 1058},
    {1064, 1060, 1061, 1062, 1063, 1117, 1065, 1066, 1067},
    {1032, 1028, 1029, 1030, 1031, 1118, 1069, 1070, 1071},
    {1077, 1073, 1074, 1075, 1076, 1119, 1078, 1079, 1080},
    {1086, 1082, 1083, 1084, 1085, 1120, 1087, 1088, 1089},
    {1095, 1091, 1092, 1093, 1094, 1121, 1096, 1097, 1098},
    {1104, 1100, 1101, 1102, 1103, 1122, 1105, 1106, 1107},
};

} // namespace qor::pmt
