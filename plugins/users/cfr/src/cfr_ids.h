#pragma once
// Resource and control ids of QorCFR.

#include <cstdint>
#include <vector>

#include "qor/os/resources.h"

namespace qor::cfr {

enum : std::uint32_t {
    kLoginDialog = 200,
    kAddUserDialog = 201,
    kDelUserDialog = 202,
};

enum : int {
    kIdUser = 1001,
    kIdPassword = 1002,
    kIdConfirm = 1003,
    kIdGroup = 1004,
    kIdLevel = 1005,
    kIdFullName = 1006,
    kIdImage = 1007,
    kIdBrowse = 1008,
};

// Commands of the "User" menu.
enum : int {
    kCmdLogin = 1,
    kCmdAddUser = 2,
    kCmdSign = 3,
    kCmdDelUser = 4,
    kCmdListUsers = 5,
    kCmdAuditTrail = 6
};

std::vector<os::res::DialogTemplate> DialogTemplates();

} // namespace qor::cfr
