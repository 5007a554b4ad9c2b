// Test support of the configuration browser: the registry sandbox with the real device servers,
// a registry filled by their Save, temporary folders and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <qor/com/com.h>
#include <qor/com/msgbox.h>
#include <qor/os/registry.h>
#include <zq/zqconfigbrowser.h>
#include <zq/zqsystemlib.h>

namespace cbtest {

void UseSandbox();
// The sandbox's data root.
std::string DataRoot();

// Empties HKLM\SOFTWARE\Vantrel.
void ClearVantrel();
// Sets a value below HKLM\SOFTWARE\Vantrel (the key made first).
void SetText(const std::string& key, const std::string& name, const std::string& text);
void SetDword(const std::string& key, const std::string& name, uint32_t v);
void SetRaw(const std::string& key, const std::string& name, DWORD type, const std::vector<uint8_t>& bytes);

// A device saved by the real component: "ZQCCD.ZQMCD" or "ZQMono.Monochromator".
struct SavedDevice {
    const char* progId;
    std::string id;
    std::string name;
    std::string configPath; // "" for none
    int controllerType = 0;
};
void SaveDevice(const SavedDevice& d);

// The standard installation: CCD1, CCD2, CCD10, SCD1 (saved by ZQCCD), Mono1 (ZQMono), the filter
// wheels FW_CCD and FW1, two system configurations, the installation root and the logger's folder.
struct Installation {
    std::string root;      // the folder "szTessaronRootDir" names
    std::string ccd1Files; // CCD1's configuration folder
    std::string logFolder; // the logger's "szFilePath"
};
Installation InstallStandard();

CComPtr<IZQConfigBrowerInterface> NewBrowser();

// A folder of the test, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
// Runs a shell command; its exit code and output.
int RunCommand(const std::string& command, std::string* output = nullptr);

std::string Text(BSTR b);
bool IsNull(BSTR b);

// Message boxes shown while it lives (answered OK).
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    std::vector<std::string> texts;

private:
    qor::com::MessageBoxHandler previous_;
};

// Devices listed by a first/next pair: (id, name).
using Listing = std::vector<std::pair<std::string, std::string>>;

} // namespace cbtest
