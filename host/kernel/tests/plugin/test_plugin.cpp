// A small plug-in module for the kernel tests, built in several variants (see CMakeLists.txt).

#include <filesystem>
#include <string>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

using namespace qor;

namespace {

// Publishes a few parameters while the creator runs (read from the ini files once the
// kernel knows the parent) and records the folder it was created in.
class TestCommander : public sdk::CommanderBase {
public:
    TestCommander() {
        std::error_code ec;
        folder_ = std::filesystem::current_path(ec).string();
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Count", &count_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Label", &label_, PARAM_STRING, 1);
        k->RegisterParam(this, "Gain", &gain_, PARAM_DOUBLE | PARAM_CONFIG_INI, 1);
        k->RegisterParam(this, "Levels", &levels_, PARAM_DOUBLE | PARAM_ARRAY, 1);
        k->RegisterParam(this, "Folder", &folder_, PARAM_STRING | PARAM_NO_INI, 1);
    }
    HResult Exec(const char* command, Word, Word, Word) override {
        if (command && std::string(command) == "Module") return sdk::ThisModule() ? kOk : kFail;
        return kNotImpl;
    }

private:
    std::uint32_t count_ = 0;
    std::string label_ = "none";
    double gain_ = 1.0;
    std::vector<double> levels_;
    std::string folder_;
};

[[maybe_unused]] const sdk::CreatorEntry kObjects[] = {
    // unused by the variants without a creator
    {PLUGIN_OBJECT, &sdk::Make<TestCommander>},
};

} // namespace

#ifndef PLUGIN_NO_CREATOR
QOR_DEFINE_OBJECT_CREATOR(kObjects)
#endif

#ifdef PLUGIN_INIT
QOR_DEFINE_INIT {
    kernel->AddRegistration("InitOrder", PLUGIN_NAME, 0, 0, nullptr);
#ifdef PLUGIN_INIT_CREATES
    IQorObject* object = nullptr;
    kernel->FindObject(PLUGIN_INIT_CREATES, nullptr, &object, nullptr, nullptr);
#endif
    return kOk;
}
#endif

#ifdef PLUGIN_CHECK
QOR_DEFINE_CHECK {
    kernel->AddRegistration("CheckAsked", PLUGIN_NAME, 0, 0, nullptr);
    return PLUGIN_CHECK;
}
#endif

QOR_MODULE_RESOURCES({.strings = {{1, PLUGIN_NAME}, PLUGIN_STRINGS}})
