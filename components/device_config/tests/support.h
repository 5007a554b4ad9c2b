// Test support of the device configuration wizard: the registry sandbox with the real servers,
// the fixture installation below "szTessaronRootDir", the recording fakes, a scripted window
// layer and the message boxes shown.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <qor/com/com.h>
#include <qor/com/msgbox.h>
#include <qor/sim/recording_devices.h>
#include <zq/zqdeviceconfig.h>
#include <zq/zqsystemlib.h>

#include "zqdc/configurator.h"
#include "zqdc/pages.h"

namespace dctest {

void UseSandbox();
std::string SandboxRoot();

// A folder of the test, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& relative, const std::string& text) const;

private:
    std::string path_;
};

// The fixture installation copied below a temporary root that "szTessaronRootDir" names; the
// component registry is emptied first. Removed (and the root value deleted) at the end.
class Installation {
public:
    Installation();
    ~Installation();
    const std::string& Root() const { return folder_.Path(); }
    // The support folder (native path, ending in '/').
    std::string Support() const;
    void Remove(const std::string& relative) const;
    void Write(const std::string& relative, const std::string& text) const;

private:
    TempFolder folder_;
};

// Message boxes shown while it lives; answers from `answers` in turn, then the default.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    std::vector<std::string> texts;
    std::vector<unsigned> styles; // the buttons and icon of each box, as shown
    std::vector<int> answers;

private:
    qor::com::MessageBoxHandler previous_;
};

// A window layer driven by the test: each modal dialog and sheet is handed to the next script
// step; without one, a dialog is ended with Next and a sheet walked with Next to its Finish.
class ScriptedUi : public zqdc::WizardUi {
public:
    using DialogStep = std::function<int(zqdc::DialogModel&)>;
    using SheetStep = std::function<bool(zqdc::SheetModel&)>;
    std::vector<DialogStep> dialogs;
    std::vector<SheetStep> sheets;
    std::string file; // the answer of the open-file prompt
    std::vector<std::string> sheetCaptions;
    std::vector<std::vector<int>> sheetPages; // template ids of every sheet run
    int modalCount = 0;

    int RunModal(zqdc::DialogModel& dialog) override;
    bool RunSheet(zqdc::SheetModel& sheet) override;
    std::string AskConfigurationFile() override { return file; }
};

// Steps: pick the item of that text in the dialog's list and press Next; press Cancel; walk a
// sheet to Finish; cancel a sheet at once.
ScriptedUi::DialogStep Pick(const std::string& text);
ScriptedUi::DialogStep CancelDialog();
bool WalkToFinish(zqdc::SheetModel& sheet);
bool CancelSheet(zqdc::SheetModel& sheet);

// The wizard object, made in this module, with the scripted layer installed.
CComPtr<IZQDevConfigInterface> NewWizard(ScriptedUi& ui);

// Registry helpers below HKLM\SOFTWARE\Vantrel\Components.
bool DeviceKeyExists(const std::string& classKey, const std::string& id);
std::optional<uint32_t> Dword(const std::string& deviceKey, const std::string& name);
std::optional<std::string> Text(const std::string& deviceKey, const std::string& name);
// Saves a device with the real component ("ZQCCD.ZQMCD" or "ZQMono.Monochromator").
void SaveDevice(const char* progId, const std::string& id);

} // namespace dctest
