// Private-profile (ini) files: the file is read through the profile functions (sections, keys,
// values, numbers, struct values and the cut lists of the Win32-shaped calls).
#include <string>

#include "fuzz_input.h"
#include "qor/os/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace profile = qor::os::profile;
    const std::string file = qor::fuzz::InputFile("fuzz.ini", data, size);
    profile::DropCache();
    char buffer[24];
    qor::os::GetPrivateProfileSectionNames(buffer, sizeof buffer, file.c_str());
    int sections = 0;
    for (const std::string& section : profile::SectionNames(file)) {
        if (++sections > 64) break;
        profile::Section(file, section);
        qor::os::GetPrivateProfileSection(section.c_str(), buffer, sizeof buffer, file.c_str());
        for (const std::string& key : profile::KeyNames(file, section)) {
            qor::os::GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer, sizeof buffer,
                                             file.c_str());
            qor::os::GetPrivateProfileInt(section.c_str(), key.c_str(), 7, file.c_str());
            profile::ReadStruct(file, section, key, 4);
        }
    }
    return 0;
}
