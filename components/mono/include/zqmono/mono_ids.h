// Identities of the monochromator component.
#pragma once

#include <zq/zqsystemlib.h>

inline constexpr CLSID CLSID_Monochromator = QOR_GUID("BFF968D4-7B20-4D16-BD3A-BDEFEB0863A4");
inline constexpr GUID LIBID_ZQMONOLib = QOR_GUID("D7E942DC-3716-4BC1-8DA2-08D273BDC501");
