/*
 * Opens the stage's windows on menu or script commands, publishes the script parameters and keeps
 * the temperature presets in an ini file. The constructor registers the object's own fields with
 * the kernel, so scripts and the presets window work on the same values. OnCommand checks the user
 * level and the presence of a GUI before it creates or refreshes a window. The Read and Write
 * methods are pairs that share key names, types and counts in one section of the file, so a change
 * to one side has to be made on the other.
 */
#include "commander.h"

#include <algorithm>

#include "qor/os/text.h"
#include "qor/sdk/user_level.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

#include <QApplication>
#include <QWidget>

namespace qor::linkam {
namespace {

constexpr const char* kSection = "LinkamScript";

IHostKernel* K() {
    return sdk::Kernel();
}
void Box(const char* text) {
    ui::PromptService::messageBox(nullptr, text, "Linkam Error", ui::MB_OK | ui::MB_ICONERROR);
}
// The menu's temperature window drives the stage's heater and its presets window stores the
// temperature runs: the user level governs both.
bool DrivesTheStage(std::int32_t command) {
    return command == 1 || command == 2;
}

} // namespace

// The kernel gets the addresses of the fields. The type companions share storage: SizeType,
// TemperatureSpeedTimeType, HolvaneType and VideoAcqType are all intType, so a write to one would
// show in the other three.
LinkamCommander::LinkamCommander() {
    try {
        IHostKernel* k = K();
        k->RegisterParam(this, "LaunchConfig", &launchConfig, PARAM_UINT32, 1);
        k->RegisterParam(this, "Size", &size, PARAM_STRING, 1);
        k->RegisterParam(this, "SizeType", &intType, PARAM_STRING, 1);
        k->RegisterParam(this, "TemperatureSpeedTime", &speedTime, PARAM_STRING, 1);
        k->RegisterParam(this, "TemperatureSpeedTimeType", &intType, PARAM_STRING, 1);
        k->RegisterParam(this, "PresetName", &presetName, PARAM_STRING, 1);
        k->RegisterParam(this, "PresetNameType", &stringType, PARAM_STRING, 1);
        k->RegisterParam(this, "StartConfigOnScript", &startConfigOnScript, PARAM_UINT32, 1);
        k->RegisterParam(this, "Holvane", &holvane, PARAM_STRING, 1);
        k->RegisterParam(this, "HolvaneType", &intType, PARAM_STRING, 1);
        k->RegisterParam(this, "VideoAcq", &videoAcq, PARAM_STRING, 1);
        k->RegisterParam(this, "VideoAcqType", &intType, PARAM_STRING, 1);
        for (std::size_t i = 0; i < 10; ++i) {
            const auto reg = [&](const char* stem, std::string& value) {
                // For i = 3 the stem TemperatureFrom gives TemperatureFrom3 and
                // TemperatureFrom3Type. The values are strings, and the companion says float.
                const std::string name = os::Format("%s%i", stem, static_cast<int>(i));
                k->RegisterParam(this, name.c_str(), &value, PARAM_STRING, 1);
                k->RegisterParam(this, (name + "Type").c_str(), &floatType, PARAM_STRING, 1);
            };
            reg("TemperatureFrom", from[i]);
            reg("TemperatureTo", to[i]);
            reg("TemperatureStep", step[i]);
            reg("HoldingTime", hold[i]);
            reg("TemperatureSpeed", speed[i]);
        }
    } catch (...) {
        // The exception ends here, so the object still comes into being, with the parameters
        // registered up to that point.
        Box("LinkamCommander Constructor");
    }
}

// The presets window was given a pointer to this commander, so it has to go while the commander's
// fields still exist.
LinkamCommander::~LinkamCommander() {
    temperatures_.clear();
    presets_.reset();
}

HResult LinkamCommander::OnCommand(std::int32_t command, const char**) {
    try {
        if (DrivesTheStage(command) && !sdk::UserMayOperateInstrument()) return kFail;
        // Without a QApplication no widget can be created. The command then counts as done, so a
        // run without a GUI does not fail on it.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
        if (command == 1) {
            // Each command 1 opens a further window, which the list owns until the commander is
            // destroyed. A dialog whose Create fails is dropped at the end of this block.
            auto d = std::make_unique<LinkamPropertyDialog>();
            if (d->Create(true)) temperatures_.push_back(std::move(d));
        } else if (command == 2 || command >= 100) {
            // A visible presets window is used again and only refreshed; a hidden one is replaced
            // by a new one.
            if (presets_ && presets_->window() && presets_->window()->isVisible()) {
                if (command >= 100) launchConfig = 0;
                presets_->OnRefresh();
            } else {
                presets_ = std::make_unique<LinkamScriptConfig>(this);
                if (!presets_->Create(true)) {
                    presets_.reset();
                    return kOk;
                }
                // The mark is set before the refresh, so the refresh already runs with it.
                presets_->MarkOpenedByScript(command >= 100);
                presets_->OnRefresh();
            }
        }
    } catch (...) {
        Box("LinkamCommander Exec");
    }
    return kOk;
}

HResult LinkamCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    try {
        // The entry is only ever disabled here, never enabled. The bit is added to the state, so
        // bits already set remain.
        if (ui && DrivesTheStage(command) && !sdk::UserMayOperateInstrument()) {
            ui->Enable(false);
            if (state) *state |= 4;
        }
    } catch (...) {
    }
    return kOk;
}

// ---- the presets file -----------------------------------------------------------------------

std::string LinkamCommander::PresetsFile() const {
    const char* text = nullptr;
    std::string folder;
    // The kernel's folder counts only when the query succeeds with a text that is not empty;
    // otherwise the fixed folder below is used. A missing separator is added: D:/data becomes
    // D:/data/QorLinkamScript.ini.
    if (Succeeded(K()->GetStatus(STATUS_MODE, nullptr, nullptr, &text)) && text && *text) {
        folder = text;
        if (folder.back() != '/' && folder.back() != '\\') folder += "/";
    } else {
        folder = "C:\\PROGRAMME\\OstrakZQ\\QorVeltrix\\";
    }
    return folder + "QorLinkamScript.ini";
}

std::array<std::string, 20> LinkamCommander::ReadNames() {
    std::array<std::string, 20> names;
    const std::string file = PresetsFile();
    K()->ReadIni(nullptr, "ConfigName", names.data(), PARAM_STRING, 20, file.c_str(), kSection);
    if (names[0].empty()) names[0] = "Default";
    return names;
}

void LinkamCommander::WriteNames(std::array<std::string, 20>& names) {
    const std::string file = PresetsFile();
    K()->WriteIni(nullptr, "ConfigName", names.data(), PARAM_STRING, 20, file.c_str(), kSection);
}

std::uint32_t LinkamCommander::ReadActive() {
    std::uint32_t a = 0;
    const std::string file = PresetsFile();
    K()->ReadIni(nullptr, "ActiveConfig", &a, PARAM_UINT32, 1, file.c_str(), kSection);
    return a < 20 ? a : 0; // an index from the file outside the 20 slots means the first
}

// Stores the index unchecked, because ReadActive does the check: a stored 25 is read back as 0.
void LinkamCommander::WriteActive(std::uint32_t a) {
    const std::string file = PresetsFile();
    K()->WriteIni(nullptr, "ActiveConfig", &a, PARAM_UINT32, 1, file.c_str(), kSection);
}

// All presets share one section and differ by the key's suffix: preset 3 uses From_3, To_3 and so
// on. The index is not checked here, and each count of 10 must fit the arrays in Preset.
Preset LinkamCommander::ReadPreset(std::uint32_t p) {
    Preset r;
    const std::string file = PresetsFile();
    const auto key = [p](const char* stem) { return os::Format("%s_%i", stem, static_cast<int>(p)); };
    K()->ReadIni(nullptr, key("From").c_str(), r.from.data(), PARAM_FLOAT, 10, file.c_str(), kSection);
    K()->ReadIni(nullptr, key("To").c_str(), r.to.data(), PARAM_FLOAT, 10, file.c_str(), kSection);
    K()->ReadIni(nullptr, key("Speed").c_str(), r.speed.data(), PARAM_FLOAT, 10, file.c_str(), kSection);
    K()->ReadIni(nullptr, key("Step").c_str(), r.step.data(), PARAM_FLOAT, 10, file.c_str(), kSection);
    K()->ReadIni(nullptr, key("HoldingTime").c_str(), r.hold.data(), PARAM_FLOAT, 10, file.c_str(), kSection);
    K()->ReadIni(nullptr, key("Active").c_str(), r.active.data(), PARAM_UINT32, 10, file.c_str(), kSection);
    K()->ReadIni(nullptr, key("SpeedTime").c_str(), &r.speedTime, PARAM_UINT32, 1, file.c_str(), kSection);
    return r;
}

void LinkamCommander::WritePreset(std::uint32_t p, Preset& r) {
    const std::string file = PresetsFile();
    const auto key = [p](const char* stem) { return os::Format("%s_%i", stem, static_cast<int>(p)); };
    K()->WriteIni(nullptr, key("From").c_str(), r.from.data(), PARAM_FLOAT, 10, file.c_str(), kSection);
    K()->WriteIni(nullptr, key("To").c_str(), r.to.data(), PARAM_FLOAT, 10, file.c_str(), kSection);
    K()->WriteIni(nullptr, key("Speed").c_str(), r.speed.data(), PARAM_FLOAT, 10, file.c_str(), kSection);
    K()->WriteIni(nullptr, key("Step").c_str(), r.step.data(), PARAM_FLOAT, 10, file.c_str(), kSection);
    K()->WriteIni(nullptr, key("HoldingTime").c_str(), r.hold.data(), PARAM_FLOAT, 10, file.c_str(),
                  kSection);
    K()->WriteIni(nullptr, key("Active").c_str(), r.active.data(), PARAM_UINT32, 10, file.c_str(), kSection);
    K()->WriteIni(nullptr, key("SpeedTime").c_str(), &r.speedTime, PARAM_UINT32, 1, file.c_str(), kSection);
}

std::string LinkamCommander::ReadScriptPath() {
    std::string path;
    const std::string file = PresetsFile();
    K()->ReadIni(nullptr, "LinkamScriptPath", &path, PARAM_STRING, 1, file.c_str(), kSection);
    return path;
}

void LinkamCommander::WriteScriptPath(std::string path) {
    const std::string file = PresetsFile();
    K()->WriteIni(nullptr, "LinkamScriptPath", &path, PARAM_STRING, 1, file.c_str(), kSection);
}

} // namespace qor::linkam
