// Identities of the CCD component and a client helper for its result members.
#pragma once

#include <zq/zqsystemlib.h>

inline constexpr CLSID CLSID_ZQMCD = QOR_GUID("4D7AAEFC-19F9-49B7-A5BB-814933694FD3");
inline constexpr GUID LIBID_ZQCCDLib = QOR_GUID("609CF98A-3973-4250-AFC9-0F5880896BFC");
