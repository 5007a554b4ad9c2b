// The command line and the interface language the program starts with.
#include "veltrix_app.h"

#include "qor/os/registry.h"
#include "qor/os/text.h"

namespace qor::app {

namespace ui = qor::ui;

namespace {
const char* kRegistryPath = "Software\\QorVeltrix\\QorVeltrix\\Application";

// "-Embedding", "/Automation"...: the framework's own switches. Any other argument that begins
// with '-' is a switch too; one that begins with '/' is an absolute path.
bool IsFrameworkSwitch(const std::string& a) {
    if (a[0] == '-') return true;
    if (a[0] != '/') return false;
    for (const char* s :
         {"Embedding", "Automation", "dde", "p", "pt", "Regserver", "Unregserver", "Unregister"})
        if (qor::os::IEquals(std::string_view(a).substr(1), s)) return true;
    return false;
}
} // namespace

CommandLine CommandLine::Parse(const std::vector<std::string>& args) {
    CommandLine c;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (qor::os::IEquals(a, "Debug")) {
            c.debug = true;
        } else if (qor::os::IEquals(a, "Service")) {
            c.service = true;
            c.reduced = 0;
        } else if (qor::os::IEquals(a, "Treatment")) {
            c.treatment = true;
        } else if (qor::os::IEquals(a, "Multi")) {
            c.multi = true;
        } else if (qor::os::IEquals(a, "Lang")) {
            if (i + 1 < args.size()) c.lang = args[++i];
        } else if (qor::os::IStartsWith(a, "Mini")) {
            c.mini = true;
            c.reduced = 1;
            if (a.size() > 4) c.hideTemplate = true;
        } else if (!args[i].empty() && !IsFrameworkSwitch(args[i])) {
            c.files.push_back(args[i]);
        }
    }
    return c;
}

int LanguageFromSystem(const std::string& locale) {
    // The system's abbreviated language name, as the classic system gives it: French "FRA",
    // German "DEU", Japanese "JPN", Chinese "CHS"; its first two characters are compared.
    const std::string lang = locale.substr(0, locale.find_first_of("_.@"));
    std::string abbrev;
    if (qor::os::IEquals(lang, "fr"))
        abbrev = "FR";
    else if (qor::os::IEquals(lang, "de"))
        abbrev = "DE";
    else if (qor::os::IEquals(lang, "ja"))
        abbrev = "JP";
    else if (qor::os::IEquals(lang, "zh"))
        abbrev = "CH";
    const char* codes[] = {"FR", "GE", "JP", "CN"};
    for (int i = 0; i < 4; ++i)
        if (abbrev == codes[i]) return i + 1;
    return 0;
}

const char* LanguageCode(int index) {
    static const char* codes[] = {"", "FR", "GE", "JP", "CN"};
    return index >= 0 && index <= 4 ? codes[index] : "";
}

int ReadLanguageSetting() {
    const auto v = qor::os::reg::GetValue(qor::os::reg::Hive::CurrentUser, kRegistryPath, "Language");
    if (!v) return 64;
    const auto d = v->AsDword();
    return d ? int(*d) : 64;
}

void WriteLanguageSetting(int index) {
    qor::os::reg::CreateKey(qor::os::reg::Hive::CurrentUser, kRegistryPath);
    qor::os::reg::SetValue(qor::os::reg::Hive::CurrentUser, kRegistryPath, "Language",
                           qor::os::reg::Value::Dword(std::uint32_t(index)));
}

} // namespace qor::app
