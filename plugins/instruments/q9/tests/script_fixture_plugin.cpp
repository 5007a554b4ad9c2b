// Test plug-in (QorQ9ScriptFixture): the script launcher's side that the Q9 objects read:
// "Commander.VBSLauncher" with "SpecialScriptType" (string) and "ActiveXType" (unsigned, 1),
// and "Process.VBSLauncher", the process of a running script.
#include <string>

#include "qor/sdk/object_base.h"

namespace {

class Launcher : public qor::sdk::CommanderBase {
public:
    qor::HResult Init() override {
        qor::IHostKernel* k = qor::sdk::Kernel();
        k->RegisterParam(this, "SpecialScriptType", &special, qor::PARAM_STRING | qor::PARAM_NO_INI, 1);
        k->RegisterParam(this, "ActiveXType", &activeX, qor::PARAM_UINT32 | qor::PARAM_NO_INI, 1);
        return qor::kOk;
    }
    std::string special;
    std::uint32_t activeX = 1;
};

class Script : public qor::sdk::ProcessBase {};

const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.VBSLauncher", &qor::sdk::Make<Launcher>},
    {"Process.VBSLauncher", &qor::sdk::Make<Script>},
};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
