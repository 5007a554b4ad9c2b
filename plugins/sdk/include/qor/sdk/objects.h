#pragma once
// Kernel look-ups every plug-in module makes: objects by name or id, an object's id and the
// kernel's root folder. Compiled into each module with the object base (module-local).

#include <cstdint>
#include <string>

#include "qor/sdk/object_base.h"

namespace qor::sdk {

// The kernel's root folder (the STATUS_MODE text: the plug-in folder) without trailing
// separators; empty when there is no kernel or no text.
QOR_SDK_LOCAL std::string KernelRootFolder();

// The object the kernel finds by name (FindObject) or looks up by name (LookupObject); null
// when there is no kernel or no such object.
QOR_SDK_LOCAL IQorObject* FindObj(const char* name);
QOR_SDK_LOCAL IQorObject* LookupObj(const char* name);
// The kernel's id of an object (0 for none); the object of an id (null for 0 or an unknown id).
QOR_SDK_LOCAL std::int32_t ObjectId(IQorObject* object);
QOR_SDK_LOCAL IQorObject* ObjectById(std::int32_t id);

// The value of a motor (its position in its unit) as the kernel reports it; 0 when there is no
// kernel, and whatever the kernel left in it when the motor is unknown.
QOR_SDK_LOCAL double MotorValue(const char* motor);

} // namespace qor::sdk
