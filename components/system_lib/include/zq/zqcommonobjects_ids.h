// Identifiers of the common objects component ZQCommonObjects (its type library and classes).
#pragma once

#include <qor/com/base.h>

// Clients and the registry find the library and its six classes by these values, so a changed one
// breaks existing registrations. Being inline, the constants can be included in several source
// files without duplicate definitions.
inline constexpr GUID LIBID_ZQCOMMONOBJECTSLib = QOR_GUID("9AA124CF-AF8F-4DF7-BF09-132D8E6EE792");
inline constexpr CLSID CLSID_ZQEventInfo = QOR_GUID("81697F83-4E1C-45E2-985E-373BA254BD60");
inline constexpr CLSID CLSID_ZQDataInterface = QOR_GUID("9C30FF28-6E5F-46BF-A402-54BD8252C9C1");
inline constexpr CLSID CLSID_ZQAxisInterface = QOR_GUID("9ADFE718-3F8F-40A8-8B65-51CAA3229BA9");
inline constexpr CLSID CLSID_ZQResultsInterface = QOR_GUID("F58ACFF4-2B84-4755-A967-38DA7202D6DE");
inline constexpr CLSID CLSID_ZQLoggerInterface = QOR_GUID("D4CE928C-6ED8-4A73-B406-92AF84B69C1F");
inline constexpr CLSID CLSID_ZQConverterInterface = QOR_GUID("8EE4ADE9-81D7-4970-82FD-13BD5807172D");
