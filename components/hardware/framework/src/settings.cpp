#include "zqhw/settings.h"

#include "qor/os/registry.h"

namespace zqhw {

namespace {
constexpr const char* kKey = "SOFTWARE\\Vantrel\\General Settings\\ControllerTypes\\Orvella";

std::string Setting(const char* name, const char* fallback, const char* key = kKey) {
    auto v = qor::os::reg::GetValue(qor::os::reg::Hive::LocalMachine, key, name);
    if (v) {
        std::string s = v->AsString();
        if (!s.empty()) return s;
    }
    return fallback;
}
} // namespace

std::string FtpUser() {
    return Setting("FtpUser", "super");
}
std::string FtpPassword() {
    return Setting("FtpPassword", "zomq");
}
std::string PSFixtureAccessCode() {
    return Setting("AccessCode", "VZK", "SOFTWARE\\Vantrel\\General Settings\\ControllerTypes\\VelloranPSFixture");
}

} // namespace zqhw
