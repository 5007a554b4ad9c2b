/*
 * Gives the log-in and set-up dialogs and their controls the numbers by which the templates and
 * the dialog code find them, and declares the function that hands both templates to the module's
 * resources.
 */
#pragma once
// Resource and control ids of QorProfiler.

#include <cstdint>
#include <vector>

#include "qor/os/resources.h"

namespace qor::profiler {

enum : std::uint32_t { kLoginDialog = 300, kSetupDialog = 301 };

enum : int {
    kIdLogin = 1001,
    kIdPassword = 1002,
    kIdNameLabel = 1003,
    kIdName = 1004,
    kIdNewPassword = 1005,
    kIdChangePassword = 1006,
    kIdLevel = 1007,
    kIdDel = 1008,
    kIdBin = 1009,
    kIdToBin = 1010,
    kIdFromBin = 1011,
    kIdLoadAtStartup = 1012,
    kIdIncludeSetup = 1013,
    kIdSaveOnExit = 1014,
    kIdAllowRestart = 1015,
    kIdLoad = 1016,
    kIdHelp = 1017,
};

std::vector<os::res::DialogTemplate> DialogTemplates();

} // namespace qor::profiler
