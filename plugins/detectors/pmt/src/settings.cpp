// The PMT settings file, read and written through the kernel.
#include "pmt.h"
#include "qor/os/profile.h"
#include "qor/os/text.h"

namespace qor::pmt {

// The directory comes from the kernel only when there is a kernel, the status call succeeds and
// the returned string is not empty. Otherwise the built-in directory stays in use, so the path is
// not empty when its last character is examined below.
std::string SettingsPath() {
    const char* text = "C:\\PROGRAMME\\OstrakZQ\\QorVeltrix\\";
    const char* dir = text;
    std::int32_t mode = 0;
    if (K() && Succeeded(K()->GetStatus(STATUS_MODE, &mode, nullptr, &dir)) && dir && *dir) text = dir;
    std::string path = text;
    // Either kind of slash at the end counts as a separator. A directory "/opt/qor" gains one and
    // gives "/opt/qor/QorPMTAcquisition.ini", while "/opt/qor/" is used unchanged.
    if (path.back() != '/' && path.back() != '\\') path += '/';
    return path + "QorPMTAcquisition.ini";
}

void PmtSettings::Read(IQorObject* owner) {
    IHostKernel* k = K();
    const std::string path = SettingsPath();
    for (int d = 0; d < kConfigs; ++d) {
        std::string& name = names[static_cast<std::size_t>(d)];
        // The name is reset before the read, so a name from an earlier Read does not survive where
        // the kernel call leaves its target alone. The region tables and the two numbers below are
        // zeroed first for the same reason.
        name = d == 0 ? "Default" : "";
        k->ReadIni(owner, os::Format("ConfigName_%d", d).c_str(), &name, PARAM_STRING, 1, path.c_str(),
                   kSettingsSection);
        // Each key pattern is paired with its table, indexed by configuration and then region. For
        // configuration 3 the first key becomes "From_3", and one call reads the whole row of
        // kRegions doubles. Write has the same list, and the two must stay in step or saved values
        // will not be read back.
        const std::pair<const char*, Table*> arrays[] = {
            {"From_%d", &from}, {"To_%d", &to},   {"Increment_%d", &increment},
            {"Time_%d", &time}, {"Acc_%d", &acc}, {"Active_%d", &active}};
        for (const auto& [key, table] : arrays) {
            auto& values = (*table)[static_cast<std::size_t>(d)];
            values.fill(0.0);
            k->ReadIni(owner, os::Format(key, d).c_str(), values.data(), PARAM_DOUBLE, kRegions, path.c_str(),
                       kSettingsSection);
        }
    }
    activeRegion = 0;
    k->ReadIni(owner, "ActiveRegion", &activeRegion, PARAM_UINT32, 1, path.c_str(), kSettingsSection);
    returnPosition = 0;
    k->ReadIni(owner, "ReturnPosition", &returnPosition, PARAM_UINT32, 1, path.c_str(), kSettingsSection);
}

void PmtSettings::Write(IQorObject* owner) const {
    IHostKernel* k = K();
    const std::string path = SettingsPath();
    // It is declared before the loop and lives until the function returns, so the two single
    // values after the loop belong to the same batch.
    os::ProfileBatch batch; // one write of the whole file when the batch closes
    for (int d = 0; d < kConfigs; ++d) {
        // The kernel is handed a local copy, so this const method does not pass out a writable
        // pointer to its own members. The rows and the two numbers below are copied likewise.
        std::string name = names[static_cast<std::size_t>(d)];
        k->WriteIni(owner, os::Format("ConfigName_%d", d).c_str(), &name, PARAM_STRING, 1, path.c_str(),
                    kSettingsSection);
        const std::pair<const char*, const Table*> arrays[] = {
            {"From_%d", &from}, {"To_%d", &to},   {"Increment_%d", &increment},
            {"Time_%d", &time}, {"Acc_%d", &acc}, {"Active_%d", &active}};
        for (const auto& [key, table] : arrays) {
            auto values = (*table)[static_cast<std::size_t>(d)];
            k->WriteIni(owner, os::Format(key, d).c_str(), values.data(), PARAM_DOUBLE, kRegions,
                        path.c_str(), kSettingsSection);
        }
    }
    std::uint32_t region = activeRegion, position = returnPosition;
    k->WriteIni(owner, "ActiveRegion", &region, PARAM_UINT32, 1, path.c_str(), kSettingsSection);
    k->WriteIni(owner, "ReturnPosition", &position, PARAM_UINT32, 1, path.c_str(), kSettingsSection);
}

} // namespace qor::pmt
