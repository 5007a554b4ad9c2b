/*
 * Reads text settings from the machine-wide registry hive, with a built-in default for each.
 */
#include "zqhw/settings.h"

#include "qor/os/registry.h"

namespace zqhw {

namespace {
constexpr const char* kKey = "SOFTWARE\\Vantrel\\General Settings\\ControllerTypes\\Orvella";

std::string SettingsSetting(const char* name, const char* fallback, const char* key = kKey) {
    auto v = qor::os::reg::GetValue(qor::os::reg::Hive::LocalMachine, key, name);
    if (v) {
        std::string s = v->AsString();
        // An empty stored string counts as absent, so blanking a value brings the default back.
        if (!s.empty()) return s;
    }
    return fallback;
}
} // namespace

std::string FtpUser() {
    return SettingsSetting("FtpUser", "super");
}
std::string FtpPassword() {
    return SettingsSetting("FtpPassword", "zomq");
}
// This setting lives under its own key, hence the third argument.
std::string PSFixtureAccessCode() {
    return SettingsSetting("AccessCode", "VZK",
                           "SOFTWARE\\Vantrel\\General Settings\\ControllerTypes\\VelloranPSFixture");
}

} // namespace zqhw
