#pragma once
// The program's own COM servers, registered as an installation registers them.

#include <qor/com/base.h>

#include <string>
#include <vector>

namespace qor::com {

// Registers every server library of the program folder: the components
// ("<program folder>/components/*.so") and the automation control ("PlugIns/Custom/*.ocx"), in
// name order, into the registry store of the data root. The program calls it at its start; S_OK
// when each registered, else the first failure (the others are still registered). `registered`
// (optional) receives the files that registered.
QOR_COM_API HRESULT RegisterProgramServers(std::vector<std::string>* registered = nullptr);

} // namespace qor::com
