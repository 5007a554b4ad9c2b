// The pre-flight checks the controller interface runs before it makes a link: the USB board
// search (choose among boards when none matches the configured serial number) and, for the
// network CCD controller, the FTP probe and upload of its configuration and firmware. The two
// dialogs they may show come from the UI layer through hooks (zqhw/preflight_ui.h installs them);
// without a hook a choice is cancelled.
#pragma once

#include <qor/com/com.h>
#include <qor/os/resources.h>

#include <functional>
#include <string>
#include <vector>

struct IZQParameterList;
class CZQControllerInterface;
class CZQFTPClient;

// One candidate USB board.
struct CZQUSBDeviceRecord {
    std::u16string product;
    std::u16string manufacturer;
    std::u16string serialNumber;
};

// The argument of the upload thread.
struct CZQPreflightFtpJob {
    CZQFTPClient* m_myFTP = nullptr;
    std::string local;
    std::string remote;
};

namespace zqhw {

// Dialog templates: 202 "Required File Not Found", 203 "USB Device Selection  - Exact Match Not
// Found", 204 "Select Head Board Type", with their control ids.
enum : uint32_t {
    kFirmwareFileDialogId = 202,
    kFirmwareDirectoryId = 206,
    kFirmwareImageNameId = 207,
    kFirmwarePathId = 209,
    kFirmwareBrowseId = 211,
    kUsbDeviceSelectDialogId = 203,
    kUsbDeviceListId = 217,
    kUsbDeviceNameId = 218,
    kHeadBoardDialogId = 204,
    kHeadBoardI2CHamamatsuId = 3,
};
const qor::os::res::DialogTemplate& FirmwareFileTemplate();
const qor::os::res::DialogTemplate& UsbDeviceSelectTemplate();
const qor::os::res::DialogTemplate& HeadBoardTemplate();

// Shows dialog 203 with the candidates (in the order given); true and the chosen one after OK.
using UsbDeviceChooser =
    std::function<bool(const std::u16string& deviceName, const std::vector<CZQUSBDeviceRecord>& candidates,
                       CZQUSBDeviceRecord* chosen)>;
// Shows dialog 202 for an image name expected in a folder; true and the chosen path after OK.
using FirmwareLocator =
    std::function<bool(const std::string& imageName, const std::string& directory, std::string* path)>;
UsbDeviceChooser SetUsbDeviceChooser(UsbDeviceChooser chooser);
FirmwareLocator SetFirmwareLocator(FirmwareLocator locator);

// The checks (the controller interface runs them through SetPreFlightChecks).
HRESULT CommIntfPreFlightCheck(CZQControllerInterface& itf, IZQParameterList* in);
// 0 done or nothing to do, 1 the FTP connection failed, 2 not an IP link, 3 no sockets.
long OrvellaPreFlightCheck(CZQControllerInterface& itf, IZQParameterList* in);
// The upload thread's routine: 0 when the file went up, else 1.
long TryFTPFunction(CZQPreflightFtpJob* job);
// Installs both checks in the controller interface.
void InstallPreFlightChecks();

// The time limit of the connection to the network controller: greeting, login and the probe of
// its marker files.
inline constexpr uint32_t kConnectMs = 15000;
// Upload time limits (configuration file, firmware image).
inline constexpr uint32_t kConfigUploadMs = 3000;
inline constexpr uint32_t kFirmwareUploadMs = 12000;
// Where the FTP login of the network controller is kept (HKEY_LOCAL_MACHINE): values "FtpUser"
// and "FtpPassword", defaults "super" and the controller's factory password.
inline constexpr const char* kOrvellaSettingsKey = "Software\\Vantrel\\Orvella";

} // namespace zqhw
