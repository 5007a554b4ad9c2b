// CDeviceConfigurator: the device-by-device loop of the wizard. It chooses each new device's
// class, type and unique ID, creates the device's component, runs its sheet through the window
// layer and has the component save itself at Finish. It keeps no configuration of its own.
#pragma once

#include <string>
#include <vector>

#include <zq/zqconfigbrowser.h>
#include <zq/zqsystemlib.h>

#include "zqdc/model.h"

namespace zqdc {

// The window layer: shows a modal dialog or a wizard sheet for a model and returns when it
// ends. The library's own layer lives in ZQDeviceConfigUi.so; tests install a scripted one.
class WizardUi {
public:
    virtual ~WizardUi() = default;
    // kOk or kCancel.
    virtual int RunModal(DialogModel& dialog) = 0;
    // True when the sheet ended with Finish.
    virtual bool RunSheet(SheetModel& sheet) = 0;
    // The open-file prompt of LoadFromDisk: a path, or "" when cancelled.
    virtual std::string AskConfigurationFile() { return {}; }
};

class CDeviceConfigurator {
public:
    CDeviceConfigurator();
    ~CDeviceConfigurator();

    // Runs the wizard on `ui`; returns when the user ends the loop (or after one device of a
    // preset class).
    void QA(WizardUi& ui);
    // Asks for a ".zqc" file and hands it to "Configure.ConfigEngine".
    void LoadFromDisk(WizardUi& ui);
    void SetDeviceIndexStart(long start) {
        m_startIndex = start;
        m_startIndexSet = true;
    }
    long WhichDevice() const { return deviceClass; }
    void SetWhichDevice(long c) { deviceClass = c; }
    void Reset();

    // The new ID for the current class and type (numbered from the start index, skipping IDs of
    // devices finished in this object's life and IDs the registry already holds).
    void ChooseNewId();
    static std::string Prefix(long deviceClass, long deviceType);

    const std::vector<std::u16string>& ClassNames() const { return m_classNames; }
    const std::string& NewId() const { return m_newId; }
    long StartIndex() const { return m_startIndex; }

    long deviceClass = 0;
    long deviceType = 0;
    long subTypeValue = 1;

private:
    void CountExisting();
    void ConfigureDevice(WizardUi& ui);
    template <class First> void RunSheet(WizardUi& ui, const char16_t* progId, int kind);

    std::vector<std::u16string> m_classNames;
    std::string m_newId;
    long m_startIndex = 1;
    bool m_startIndexSet = false;
    std::vector<CComPtr<IZQSystemReqd>> m_configured;
    std::vector<std::string> m_existingIds; // IDs the configuration browser lists
    CComPtr<IZQConfigBrowerInterface> m_browser;
};

} // namespace zqdc
