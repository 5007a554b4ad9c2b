// The link component's type library RELAYCOMLib: IICommunications, its event interface and
// the serial enumerations, with the class and library identifiers. Link RelaycomTypeLib.
#pragma once

#include <qor/com/com.h>

#define QOR_TYPELIB_FILE "relaycom/relaycom.def"
#include <qor/com/typelib_declare.h>

inline constexpr GUID LIBID_RELAYCOMLib = QOR_GUID("8D8A7B2C-F4FB-43D5-AC45-8D1CBA368542");
inline constexpr CLSID CLSID_ICommunications = QOR_GUID("41363B2F-8BC2-49A4-881B-2BAEA2630930");

const qor::com::TypeLibrary& RELAYCOMLib_Tables();

// Driver control codes of the USB link (and the link's own codes) for ReadDevice/WriteDevice;
// the pass-through input is qor::io::usb::IoctlPassThroughBlock (qor/io/usb.h).
inline constexpr ULONG LINK_IOCTL_PASSTHROUGH = 0x223FC0;
inline constexpr ULONG LINK_IOCTL_SELECT_PRODUCT = 0x223FC4;
inline constexpr ULONG LINK_IOCTL_RELEASE = 0x223FC8;
