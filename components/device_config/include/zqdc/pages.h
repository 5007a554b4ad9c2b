// The wizard's dialogs and pages as headless models (see model.h): the device type and sub-type
// dialogs, the general information, summary, filter wheel, monochromator type and accessories,
// CCD table-file and communications pages. A page holds the component pointer it is given
// without adding a reference and writes what it collects into the component when it is left.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <zq/zqsystemlib.h>

#include "zqdc/catalogs.h"
#include "zqdc/model.h"

namespace zqmono {
class CMonoCatalog;
}

namespace zqdc {

class CDeviceConfigurator;

// Dialog 203: the device class.
class CDevTypeDlg : public DialogModel {
public:
    explicit CDevTypeDlg(CDeviceConfigurator& cfg) : DialogModel(203), m_cfg(cfg) {}
    void OnInitDialog() override;
    void OnCommand(int id, int code) override;
    // The class of the selected item into the configurator (also when the dialog loses the focus).
    void TakeSelection();

private:
    CDeviceConfigurator& m_cfg;
};

// Dialog 204: the sub-type of a detector or an accessory.
class CDevSubTypeDlg : public DialogModel {
public:
    explicit CDevSubTypeDlg(CDeviceConfigurator& cfg) : DialogModel(204), m_cfg(cfg) {}
    void OnInitDialog() override;
    void OnCommand(int id, int code) override;
    long SubType() const { return m_subType; }

private:
    CDeviceConfigurator& m_cfg;
    long m_subType = 1;
};

// Page 205: the display name.
class CDevGenInfoPage : public PageModel {
public:
    explicit CDevGenInfoPage(IZQSystemReqd* dev) : PageModel(205), m_dev(dev) {}
    void OnInitDialog() override;
    void OnSetActive() override;
    void OnCommand(int id, int code) override;
    bool OnKillActive() override;
    long OnWizardNext() override;

private:
    void WriteName();
    IZQSystemReqd* m_dev;
};

// Page 208: the summary; its Finish reads "Apply".
class CDevSummaryPage : public PageModel {
public:
    explicit CDevSummaryPage(IZQSystemReqd* dev) : PageModel(208), m_dev(dev) {}
    void OnInitDialog() override;
    void OnSetActive() override;
    // The text of edit 413.
    static std::string SummaryText(IZQSystemReqd* dev);

private:
    IZQSystemReqd* m_dev;
};

// Page 211: the filters of a filter wheel.
class CFWInfoPage : public PageModel {
public:
    struct Filter {
        std::string description;
        double minWl = 100.0, maxWl = 10000.0;
        long extended = 0;
    };
    explicit CFWInfoPage(IZQFilterWheelReqd* dev);
    void OnInitDialog() override;
    void OnSetActive() override;
    void OnCommand(int id, int code) override;
    bool OnKillActive() override;

    const std::vector<Filter>& Filters() const { return m_filters; }
    long PositionCount() const { return m_positions; }
    long MotorNumber() const { return m_motor; }
    long Manufacturer() const { return m_manufacturer; }

private:
    void FillList();
    void ShowSelected();
    bool TakeEdits();
    void StoreEdits();
    void ShowEdits();
    void ApplyWheelType(long type);

    IZQFilterWheelReqd* m_dev;
    long m_positions = 6;
    std::vector<Filter> m_filters;
    long m_wheelType = 1, m_manufacturer = 1;
    long m_position = 0, m_extended = 0, m_motor = 0;
    std::string m_description;
    double m_min = 0, m_max = 0;
};

// Page 209: the monochromator model.
class CMonoTypePage : public PageModel {
public:
    explicit CMonoTypePage(IZQSystemReqd* dev) : PageModel(209), m_dev(dev) {}
    void OnInitDialog() override;
    void OnSetActive() override;
    void OnCommand(int id, int code) override;
    bool OnKillActive() override;
    void SortBy(int column);

private:
    void Sort();
    IZQSystemReqd* m_dev;
    int m_order = 0, m_column = 0;
};

// Page 210: gratings, slits, mirrors and shutters of the monochromator.
class CMonoAccPage : public PageModel {
public:
    explicit CMonoAccPage(IZQMonoReqd* dev) : PageModel(210), m_dev(dev) {}
    void OnInitDialog() override;
    void OnSetActive() override;
    void OnCommand(int id, int code) override;
    bool OnKillActive() override;

private:
    IZQMonoReqd* m_dev;
    double m_currentDensity = 0;
};

// Page 402: the CCD table-file folder, the search for table files and their copy.
class CCCDTabFilePage : public PageModel {
public:
    explicit CCCDTabFilePage(IZQCCDReqd* dev) : PageModel(402), m_dev(dev) {}
    void OnInitDialog() override;
    void OnSetActive() override;
    void OnCommand(int id, int code) override;
    long OnWizardNext() override;

    void Search();
    void CopyFiles();
    const std::vector<std::string>& Patterns() const { return m_patterns; }

private:
    void UpdateCopyButton();
    IZQCCDReqd* m_dev;
    std::vector<std::string> m_patterns;
};

// Page 206: controller, link and serial settings; commits them into the device when left.
class CDevCommParamsPage : public PageModel {
public:
    explicit CDevCommParamsPage(IZQSystemReqd* dev);
    ~CDevCommParamsPage() override;

    bool IsControllerCatalogFound() const { return m_ctrlFound; }
    bool IsUSBDevCatalogFound() const { return m_usbFound; }
    bool IsMonoCatalogFound() const { return m_monoFound; }
    bool IsSCDDatabaseFound() const { return m_scdFound; }
    bool HoldsDevice() const { return m_dev != nullptr; }

    void OnInitDialog() override;
    void OnSetActive() override;
    bool OnKillActive() override;
    long OnWizardNext() override;
    void OnCommand(int id, int code) override;

    // Page state, for the window layer and tests.
    long ControllerType() const { return m_controllerType; }
    long Channel() const { return m_channel; }
    long Port() const { return m_port; }
    long Id() const { return m_id; }
    long Manufacturer() const { return m_manufacturer; }
    const std::string& HardwareId() const { return m_hwId; }
    const std::string& DevicePrefix() const { return m_devPrefix; }
    const std::string& ScdDatabasePath() const { return m_scdPath; }
    void SendSCDGainInfo(long token);

private:
    struct Link {
        long commType = 2, port = 0, baud = 19200, databits = 8, parity = 0, stop = 0;
        std::string deviceName = "Unknown";
    };
    void UpdateData(bool save);
    void FindSCDDatabase();
    void SetWizardButtonsForDevice();
    void InitPage();
    void HideControllerInputs();
    void FillSpecialTypes();
    void FillMonoSpecialTypes();
    void OnSelchangeSpecialTypes();
    void ApplySpecialType();
    void FillCommTypes();
    void FillComPorts();
    void SetSerialDefaults(long controllerType);
    void ShowSerialSettings(bool shown);
    void FillSerialLists();
    void OnSelchangeCommType();
    void FillUsbDevices();
    void OnSelchangeUsbDevice();
    void OnInput(int id, bool byUser = false);
    void ApplyLockinDefaults();
    void Press(int id, std::initializer_list<int> group);
    void Commit();
    void NameDetector();
    void DetectorSettings();

    IZQSystemReqd* m_dev = nullptr;
    std::unique_ptr<CControllerCatalog> m_ctrl;
    std::unique_ptr<CUSBDevCatalog> m_usb;
    std::unique_ptr<zqmono::CMonoCatalog> m_mono;
    bool m_ctrlFound = false, m_usbFound = false, m_monoFound = false, m_scdFound = false;
    std::string m_scdPath, m_root;

    long m_channel = 0, m_port = 0, m_dataBits = 0, m_id = 0;
    bool m_gpib6 = false, m_extFw = false;
    std::string m_hwId, m_advice, m_configPath, m_devPrefix, m_serialNum;
    long m_controllerType = 0, m_manufacturer = 1, m_deviceType = 0, m_deviceClass = 0;
    Link m_link;
    long m_tokHolvane2 = 0, m_tokKrissel = 0, m_tokOrvella = 0, m_tokVelloran = 0;
    bool m_manualMono = false;
};

} // namespace zqdc
