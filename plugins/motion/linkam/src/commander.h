// "Commander.Linkam": opens the temperature window and the script presets window, publishes the
// active preset as typed script parameters and answers a script's request for its page.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "qor/sdk/object_base.h"
#include "windows.h"

namespace qor::linkam {

class LinkamCommander final : public sdk::CommanderBase {
public:
    LinkamCommander();
    ~LinkamCommander() override;
    HResult OnCommand(std::int32_t command, const char** argument) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult CreateWidget(std::int32_t, const char*, WindowHandle, WindowHandle*) override { return kOk; }
    HResult GetTreatment(const char*, std::int32_t*, IQorObject*) override { return kOk; }

    // The presets file and its values.
    std::string PresetsFile() const;
    std::array<std::string, 20> ReadNames();
    void WriteNames(std::array<std::string, 20>& names);
    std::uint32_t ReadActive();
    void WriteActive(std::uint32_t a);
    Preset ReadPreset(std::uint32_t p);
    void WritePreset(std::uint32_t p, Preset& preset);
    std::string ReadScriptPath();
    void WriteScriptPath(std::string path);

    // Published script parameters (with their type companions).
    std::uint32_t launchConfig = 0, startConfigOnScript = 1;
    std::string size = "0", speedTime, presetName, holvane = "1", videoAcq = "1";
    std::array<std::string, 10> from, to, step, hold, speed;
    std::string intType = "int", floatType = "float", stringType = "string";

    LinkamScriptConfig* Presets() { return presets_.get(); }
    const std::vector<std::unique_ptr<LinkamPropertyDialog>>& Temperatures() const { return temperatures_; }

private:
    std::unique_ptr<LinkamScriptConfig> presets_;
    std::vector<std::unique_ptr<LinkamPropertyDialog>> temperatures_;
};

} // namespace qor::linkam
