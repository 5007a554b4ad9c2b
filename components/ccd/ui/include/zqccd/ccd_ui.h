// The CCD component's dialogs on the UI layer (library ZQCCDUi, Qt): "CCD Simple Configuration
// Dialog" (103) with "Set  Hardware Address" (206). The component itself holds no windows: a
// program with a window system calls zqccd::InstallDialogs() once, and the COM object's Configure
// then runs dialog 103 on the calling thread (without it Configure answers E_NOTIMPL). Modal runs
// go through the prompt service, so tests press the buttons by control id.
#pragma once

#include <qor/ui/dialog.h>

#include <functional>
#include <optional>
#include <string>

#include "zqccd/ccd_base.h"
#include "zqccd/ccd_dialogs.h"

namespace zqccd {

// Control ids of dialog 103.
enum ConfigId : int {
    kConfigDialogId = 103,
    kGpib = 201,
    kIp = 202,
    kUsb = 255,
    kPortLabel = 256,
    kPort = 203,
    kDeviceName = 204,
    kPrefixLabel = 258,
    kPrefix = 257,
    kCtlrTypeLabel = 260,
    kCtlrType = 259,
    kName = 205,
    kUniqueId = 206,
    kSupportFolder = 208,
    kBrowseFolder = 261, // the folder edit's drop button
    kOverride = 254,
    kTemperature = 253,
    kAddressGroup = 264,
    kSetAddress = 263,
    kZuv = 269,
    kMode = 210,
    kConfigHelp = 247,
};

// Control ids of dialog 206.
enum AddressId : int {
    kAddressDialogId = 206,
    kCurrentAddress = 265,
    kNewAddress = 266,
    kAddressMessage = 268,
};

// The core the dialogs work on, asked again after every call of the COM object (a reboot and
// reload replaces it); null when the object holds none.
using CoreAccess = std::function<CZQCCDBase*()>;

const qor::os::res::DialogTemplate& ConfigDialogTemplate();
const qor::os::res::DialogTemplate& AddressDialogTemplate();

// An IPv4 address of four numbers in C notation (decimal, octal with a leading 0, hexadecimal
// with 0x), each 0..255, separated by points and nothing else (blanks around it are ignored):
// its dotted-decimal form ("010.1.1.1" gives "8.1.1.1"); nullopt otherwise.
std::optional<std::string> NormalizeIPv4(const std::string& text);

class CCCDConfigDialog : public qor::ui::Dialog {
public:
    CCCDConfigDialog(CoreAccess core, IZQCCDReqd* object, QWidget* parent = nullptr);
    ~CCCDConfigDialog() override;
    bool OnCommand(int id, int notifyCode) override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(qor::ui::DataExchange& dx) override;
    void OnOK() override;

private:
    void ShowLink(int link);
    void Browse();
    CoreAccess core_;
    CComPtr<IZQCCDReqd> object_;
    LONG storedType_ = 0;
    int port_ = 0;
    int temperature_ = -1;
    int override_ = 0;
    std::string deviceName_, mode_, name_, folder_, uniqueId_, portLabel_ = "Port:", ctlrType_, prefix_;
};

class CSetHardwareAddressDialog : public qor::ui::Dialog {
public:
    CSetHardwareAddressDialog(CoreAccess core, IZQCCDReqd* object, QWidget* parent = nullptr);
    ~CSetHardwareAddressDialog() override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(qor::ui::DataExchange& dx) override;
    void OnOK() override;

private:
    CoreAccess core_;
    CComPtr<IZQCCDReqd> object_;
    std::string current_, newAddress_, message_, deviceName_;
};

// Control ids of dialog 104.
enum SetupId : int {
    kSetupDialogId = 104,
    kIntegrationTime = 211,
    kSaveData = 213,
    kSavePath = 214,
    kSaveBrowse = 209,
    kMaxX = 216,
    kMaxY = 217,
    kXStart = 218,
    kYStart = 219,
    kXSize = 220,
    kYSize = 221,
    kXBin = 222,
    kYBin = 223,
    kUseFile = 245,
    kAreaFileBrowse = 243,
    kAreaFile = 246,
    kScan = 228,
    kImage = 229,
    kCurveChart = 224,
    kGridChart = 227,
    kAcquire = 212,
    kContinuous = 226,
    kStatus = 248,
    kMin = 225,
    kMax = 230,
    kStdDev = 231,
    kAvg = 232,
};

const qor::os::res::DialogTemplate& SetupDialogTemplate();

class CurveChart;
class GridChart;
class SetupEventSink;

// "CCD Setup" (104): a bench for trying the detector by hand. It sends what changed since the
// last acquisition, and shows each result (the object's Update event) as a curve or an elevation
// grid with four statistics of the first data object.
class CCCDSetupDialog : public qor::ui::Dialog {
public:
    CCCDSetupDialog(CoreAccess core, IZQCCDReqd* object, QWidget* parent = nullptr);
    ~CCCDSetupDialog() override;
    bool OnCommand(int id, int notifyCode) override;
    // An Update event of the device (whatever its update type): shows its result.
    void DisplayResult(IZQEventInfo* info);
    CurveChart* Curve() const { return curve_; }
    GridChart* Grid() const { return grid_; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(qor::ui::DataExchange& dx) override;
    void OnDestroy() override;

private:
    void OnAcquire();
    void Acquire(CZQCCDBase& core);
    void SetScanMode();
    void SetImageMode();
    void Status(const char* text);
    void Idle();
    void Fail(const char* text, unsigned icon = 0);
    void Disconnect();
    CoreAccess core_;
    CComPtr<IZQCCDReqd> object_;
    SetupEventSink* sink_ = nullptr;
    DWORD cookie_ = 0;
    CurveChart* curve_ = nullptr;
    GridChart* grid_ = nullptr;
    int time_ = 1000, xBin_ = 1, xSize_ = 0, xStart_ = 1, yBin_ = 1, ySize_ = 0, yStart_ = 1;
    int continuous_ = 0, useFile_ = 0;
    long mode_ = 1; // ZQMCD_ACQ_FORMAT_SCAN; image is 0
    std::string maxX_, maxY_, savePath_ = "C:\\TEMP\\DATA\\Test.spc", status_ = "Idle";
    std::string areaFile_ = "C:\\temp\\areaLists\\2x1024x128.zqa";
    std::string min_, max_, avg_, stdDev_;
    bool areasChanged_ = true, timeChanged_ = true, checkReady_ = true, filling_ = false;
};

} // namespace zqccd
