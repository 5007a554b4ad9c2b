/*
 * Checks and prepares a controller's link through two functions that InstallPreFlightChecks
 * registers. The USB check looks for the board with the configured serial number and asks a
 * chooser when only other boards of that product are there. The IP check logs in to the
 * controller's FTP server and, unless a marker file shows it running, sends the configuration and
 * the firmware image. The chooser and the firmware locator are replaceable hooks under one mutex.
 * FTP work runs on threads with a time limit, joined before the data they use goes away. The
 * dialog templates stand at the end.
 */
#include "zqhw/preflight.h"

#include <exception>
#include <filesystem>
#include <map>
#include <mutex>

#include "qor/com/msgbox.h"
#include "qor/io/usb.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/os/sync.h"
#include "qor/os/text.h"
#include "zqhw/controller_interface.h"
#include "zqhw/ftp_client.h"
#include "zqhw/ids.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"

namespace zqhw {

namespace {

// Guards both hooks below. The checks copy a hook under this lock and call the copy after
// releasing it, so a hook that waits for the operator blocks nobody, and one that calls a setter
// does not deadlock.
std::mutex g_hookMutex;
UsbDeviceChooser g_chooser;
FirmwareLocator g_locator;

// Gives 0 for a value that does not convert, so a missing controller type reads as 0 and takes the
// device search, not the fixed product list.
long PreflightToLong(const VARIANT& v) {
    CComVariant l;
    return SUCCEEDED(VariantChangeType(&l, &v, 0, VT_I4)) ? l.lVal : 0;
}

// Numbers become text too: a VT_I4 of 12 gives "12". An empty or unconvertible value gives an
// empty string.
std::u16string ToText(const VARIANT& v) {
    CComVariant b;
    if (FAILED(VariantChangeType(&b, &v, 0, VT_BSTR)) || !b.bstrVal) return {};
    return std::u16string(qor::com::BstrView(b.bstrVal));
}

// COM's marker for an optional argument that was left out: VT_ERROR with DISP_E_PARAMNOTFOUND.
CComVariant PreflightMissing() {
    CComVariant v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// The text of a string descriptor of a device (index 0: empty, nothing asked).
bool ReadString(qor::io::usb::Device& dev, uint8_t index, std::u16string* text) {
    // Cleared first, so that a failed request leaves no text of an earlier device behind.
    text->clear();
    if (index == 0) return true;
    uint8_t in[4] = {index, 0, 0x1B, 0x00};
    uint8_t out[200] = {};
    uint32_t got = 0;
    if (!dev.Ioctl(qor::io::usb::kIoctlGetStringDescriptor, in, sizeof in, out, sizeof out, &got))
        return false;
    *text = qor::io::usb::StringFromDescriptor(out, std::min<size_t>(got, sizeof out));
    return true;
}

// A device name that may stand as one file name in a folder.
bool PlainFileName(const std::string& name) {
    // The colon rules out drive prefixes. Two dots in a row are refused anywhere, so "a..b" fails
    // while a dotted name such as "head.one" passes.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find("..") == std::string::npos;
}

bool Readable(const std::string& windowsPath) {
    std::error_code ec;
    // With the error code overload a bad path gives false instead of an exception. A folder gives
    // false too; the file itself is not opened here.
    return std::filesystem::is_regular_file(qor::os::FindPath(windowsPath), ec);
}

// Copies a file to a target that must not exist yet.
bool CopyNew(const std::string& from, const std::string& to) {
    return !qor::os::CopyFile(qor::os::FindPath(from), qor::os::NativePath(to), false);
}

// The fallback is used only when the registry value is absent; a value that is present but empty
// is returned as empty.
std::string Setting(const char* name, const char* fallback) {
    auto v = qor::os::reg::GetValue(qor::os::reg::Hive::LocalMachine, kOrvellaSettingsKey, name);
    return v ? v->AsString() : std::string(fallback);
}

// Runs one upload on a thread of its own, waiting at most `ms`; a late upload is cancelled
// (its connection shut down) and its thread joined. True when the upload ended in time.
bool Upload(CZQFTPClient& ftp, const std::string& local, const std::string& remote, uint32_t ms,
            const char* lateText) {
    static const char* kFn = "CZQControllerInterface::OrvellaPreFlightCheck";
    // The job lives on this stack frame and the thread holds a reference to it, so once the thread
    // has started, no path may return without a completed Join.
    CZQPreflightFtpJob job;
    job.m_myFTP = &ftp;
    job.local = local;
    job.remote = remote;
    qor::os::Thread thread;
    if (!thread.Start("preflight upload", [&job](qor::os::Thread&) { TryFTPFunction(&job); })) return false;
    // True means finished in time, not delivered: a failed PutFile is traced by TryFTPFunction,
    // and its return value is not passed on.
    if (thread.Join(ms)) return true;
    // lateText is the format string itself and must take a string and then a long, in that order.
    ZQTrace(lateText, kFn, static_cast<long>(ms));
    // Cancel has to come before the second Join, which has no time limit and relies on the shut
    // connection to make PutFile return.
    ftp.Cancel();
    thread.Join();
    ZQTrace("[%s]Thread needed to be terminated\n", kFn);
    return false;
}

} // namespace

// Hands back the previous hook so that a caller can put it back later. An empty chooser is
// allowed; a search without an exact match then ends in E_FAIL.
UsbDeviceChooser SetUsbDeviceChooser(UsbDeviceChooser chooser) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    UsbDeviceChooser old = std::move(g_chooser);
    g_chooser = std::move(chooser);
    return old;
}

// Works as SetUsbDeviceChooser does. With no locator set, a firmware file found in neither folder
// leads straight to the message box.
FirmwareLocator SetFirmwareLocator(FirmwareLocator locator) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    FirmwareLocator old = std::move(g_locator);
    g_locator = std::move(locator);
    return old;
}

// Links other than USB pass with S_OK untouched. For USB the port number parameter carries the
// product id to look for; one that does not fit 16 bits counts as 0.
HRESULT CommIntfPreFlightCheck(CZQControllerInterface& itf, IZQParameterList* in) {
    if (PreflightToLong(GetParam(in, pid::comm_type)) != kCommUsb) return S_OK;
    const long type = PreflightToLong(GetParam(in, pid::controller_type));
    CComVariant port = GetParam(in, pid::comm_port_num), product16;
    const uint16_t product = SUCCEEDED(VariantChangeType(&product16, &port, 0, VT_UI2)) ? product16.uiVal : 0;
    const std::u16string wanted = ToText(GetParam(in, pid::serial_num_string));
    std::u16string prefix = ToText(GetParam(in, pid::dev_prefix_string));

    // These controller types skip the device search and only get a valid product id. Ids 2 and 4
    // to 8 stay as they are, anything else becomes 4: 7 stays 7, while 3 or a missing value (0)
    // turns into 4.
    if (type == 2 || type == 3 || type == 5 || type == 14 || type == 16) {
        CComVariant v;
        v.vt = VT_UI2;
        v.uiVal = product == 2 || (product >= 4 && product <= 8) ? product : 4;
        AddParam(in, pid::comm_port_num, v);
        return S_OK;
    }
    if (prefix.empty()) prefix = u"zqezu-";
    const std::string narrowPrefix = qor::os::WideToLatin1(prefix);
    bool found = false;
    std::map<std::u16string, CZQUSBDeviceRecord> candidates;
    // Tries the names prefix0, prefix1 and so on up to the limit. A number that does not open is
    // skipped rather than ending the search, since the numbers in use may have gaps.
    for (int n = 0; n < qor::io::usb::kMaxDevices; ++n) {
        std::unique_ptr<qor::io::usb::Device> dev =
            qor::io::usb::CurrentDriver().Open(narrowPrefix + std::to_string(n));
        if (!dev) continue;
        uint8_t dd[18] = {};
        uint32_t got = 0;
        // The highest byte read below is dd[16], so 17 of the descriptor's 18 bytes are enough.
        if (!dev->Ioctl(qor::io::usb::kIoctlGetDeviceDescriptor, nullptr, 0, dd, sizeof dd, &got) || got < 17)
            continue;
        // Bytes 10 and 11 of a USB device descriptor hold the product id, low byte first: 0x04,
        // 0x00 gives 4. Bytes 14 to 16 hold the string indexes for manufacturer, product and
        // serial number.
        if (static_cast<uint16_t>(dd[10] | dd[11] << 8) != product) continue;
        CZQUSBDeviceRecord r;
        if (!ReadString(*dev, dd[14], &r.manufacturer) || !ReadString(*dev, dd[15], &r.product) ||
            !ReadString(*dev, dd[16], &r.serialNumber))
            continue;
        if (r.serialNumber == wanted) {
            // The loop runs on after a match, but the candidates gathered no longer matter: found
            // is tested before them.
            found = true;
            itf.SetUsbSerialNumber(r.serialNumber);
        } else {
            candidates[r.serialNumber] = r; // the board found last keeps a shared serial number
        }
    }
    if (found) return S_OK;
    if (candidates.empty()) return E_FAIL;

    std::vector<CZQUSBDeviceRecord> list;
    // The map is ordered by serial number, so the chooser gets the boards in that order and not in
    // the order they were opened.
    for (auto& [serial, record] : candidates)
        list.push_back(record);
    UsbDeviceChooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        chooser = g_chooser;
    }
    CZQUSBDeviceRecord chosen;
    // The chooser is asked even when there is a single candidate, because its serial number is not
    // the configured one. No chooser, or a refusal, fails the check.
    if (!chooser || !chooser(ToText(GetParam(in, pid::comm_device_name)), list, &chosen)) return E_FAIL;
    // The chosen number goes to three places: the parameter list, the component's device
    // configuration if it offers one, and the controller interface.
    AddParam(in, pid::serial_num_string, CComVariant(chosen.serialNumber.c_str()));
    CComVariant component = GetParam(in, pid::component_interface_ptr);
    // Reading punkVal is right for both types: IDispatch derives from IUnknown and the two
    // pointers share the same place in the VARIANT.
    if ((component.vt == VT_UNKNOWN || component.vt == VT_DISPATCH) && component.punkVal) {
        CComPtr<IZQSystemReqd> reqd;
        component.punkVal->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&reqd));
        // A component without the interface keeps no choice; the connection still goes on.
        if (reqd)
            reqd->SetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(50),
                                          CComVariant(chosen.serialNumber.c_str()), PreflightMissing(),
                                          PreflightMissing(), PreflightMissing());
    }
    itf.SetUsbSerialNumber(chosen.serialNumber);
    return S_OK;
}

// Thread body for Upload. Returns 0 when the file was sent and 1 otherwise; a null job or client
// counts as a failure.
long TryFTPFunction(CZQPreflightFtpJob* job) {
    if (job && job->m_myFTP && job->m_myFTP->PutFile(job->local, job->remote)) return 0;
    ZQTrace("[%s]Error on m_myFTP->PutFile", "TryFTPFunction");
    return 1;
}

// Returns 2 for a link that is not IP, 3 when Winsock does not start and 1 when there is no usable
// connection. 0 means the check ran through, not that firmware was sent: a running controller or a
// missing image also ends in 0.
long OrvellaPreFlightCheck(CZQControllerInterface&, IZQParameterList* in) {
    static const char* kFn = "CZQControllerInterface::OrvellaPreFlightCheck";
    if (PreflightToLong(GetParam(in, pid::comm_type)) != kCommIp) {
        ZQTrace("%s: Preflight Attempted on Non-IP device.\n", kFn);
        return 2;
    }
    const std::string device = qor::os::WideToLatin1(ToText(GetParam(in, pid::comm_device_name)));
    CZQFTPClient ftp;
    if (!ftp.StartWinsock()) {
        ZQTrace("Preflight: Can't InitWinsock. \n");
        return 3;
    }
    // The login is a setting (its default the controller's factory login); it is never traced.
    const std::string port = Setting("FtpPort", "21");
    const std::string user = Setting("FtpUser", "super");
    const std::string password = Setting("FtpPassword", "zomq");
    // The connection and the probe of the marker files run on a thread of their own within
    // kConnectMs: a controller that keeps talking (or answers slowly to every command) is cut off
    // there and counts as no connection.
    int opened = 0;
    // The probe thread writes opened, running and failure without a lock. They may be read only
    // after Join has succeeded, which is why the tests on them stand below it.
    bool running = false;
    // What the connection throws (a name that does not resolve) is raised again on the caller's
    // thread, as when the connection ran there.
    std::exception_ptr failure;
    qor::os::Thread probe;
    if (!probe.Start("preflight connect", [&](qor::os::Thread&) {
            try {
                opened = ftp.Open(device, port);
                if (!opened) return;
                // A login refused or answered with no reply is no usable connection.
                const int login = ftp.Login(user, password);
                // Reply codes from 200 to 399 are accepted: 230 passes, while 530 sets opened back
                // to 0.
                if (login < 200 || login >= 400) {
                    opened = 0;
                    return;
                }
                // Binary mode keeps FTP from converting line ends, which would change the bytes of
                // a firmware image.
                ftp.SetBinary();
                // This marker alone decides further down whether the upload is skipped.
                running = ftp.FileExists("Running") != 0;
                ftp.FileExists("Connected");
                ftp.FileExists("TablesLoaded");
            } catch (...) {
                // An exception must not leave the thread function, so it is stored here and raised
                // again after the Join.
                opened = 0;
                failure = std::current_exception();
            }
        }))
        return 1;
    if (!probe.Join(kConnectMs)) {
        ZQTrace("[%s] No answer from the FTP server of [%s] in [%ld] milliseconds\n", kFn, device.c_str(),
                static_cast<long>(kConnectMs));
        // The thread uses ftp and other locals by reference, so it has to be cut off and joined
        // before the return destroys them.
        ftp.Cancel();
        probe.Join();
        return 1;
    }
    if (failure) std::rethrow_exception(failure);
    if (!opened) return 1;
    CComVariant component = GetParam(in, pid::component_interface_ptr);
    CComPtr<IZQSystemReqd> reqd;
    if ((component.vt == VT_UNKNOWN || component.vt == VT_DISPATCH) && component.punkVal)
        component.punkVal->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&reqd));
    // A running controller needs no firmware, and without IZQSystemReqd there is no support folder
    // to take it from. Both count as a passed check.
    if (running || !reqd) {
        ftp.Close();
        return 0;
    }
    // The device name is the firmware's file name: one plain name, never a path.
    if (!PlainFileName(device)) {
        ZQTrace("[%s] Device name [%s] is not a file name; nothing uploaded\n", kFn, device.c_str());
        ftp.Close();
        return 0;
    }
    // Stays null if the call does not set it; the folder then becomes a lone backslash. The string
    // belongs to the caller, and SysFreeString accepts null.
    BSTR support = nullptr;
    reqd->get_SupportFilesPath(&support);
    std::string folder = support ? qor::os::Utf16ToUtf8(std::u16string(qor::com::BstrView(support))) : "";
    SysFreeString(support);
    // The file names are appended directly, so the folder must end in a backslash: "C:\Support"
    // becomes "C:\Support\".
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    const std::string config = folder + "Orvella.cfg";
    const std::string firmware = folder + device;

    // The image is looked for in the support folder, then under the root directory named in the
    // registry, then through the locator. A file found in the last two places is copied into the
    // support folder, where the next check finds it first.
    if (!Readable(firmware)) {
        std::string second;
        if (auto root = qor::os::reg::GetValue(qor::os::reg::Hive::LocalMachine, "Software\\Vantrel",
                                               "szTessaronRootDir"))
            second = root->AsString() + "\\Vantrel\\Orvella\\" + device;
        if (!second.empty() && Readable(second)) {
            CopyNew(second, firmware);
        } else {
            FirmwareLocator locator;
            {
                std::lock_guard<std::mutex> lock(g_hookMutex);
                locator = g_locator;
            }
            std::string chosen;
            // The locator gets the file name and the folder already searched, and returns the full
            // path in chosen. False means that no file was picked.
            if (locator && locator(device, folder, &chosen)) {
                CopyNew(chosen, firmware);
            } else {
                qor::com::ComponentMessageBox(
                    "Unable to Find Required Firmware File\nOrvella may not be functional",
                    "Required File Not Found", qor::com::MB_ICONINFORMATION);
                ftp.Close();
                return 0;
            }
        }
    }
    // A missing configuration file is only traced; the firmware is still sent.
    if (!Readable(config)) {
        ZQTrace("[%s] File Not found [%s]", kFn, config.c_str());
    } else {
        Upload(ftp, config, "Orvella.cfg", kConfigUploadMs,
               "[%s] Can not ftp config file to server in [%ld]  milliseconds");
    }
    // After a late upload the connection is not used again.
    if (!Upload(ftp, firmware, "/pipe/zqpipe", kFirmwareUploadMs,
                "[%s] Can not ftp file to server in [%ld]  milliseconds"))
        return 0;
    ftp.Close();
    return 0;
}

// The lambda adapts the result type. The codes 1 to 3 pass through as positive HRESULTs, for which
// SUCCEEDED() holds just as for 0, so only a comparison with S_OK tells them apart.
void InstallPreFlightChecks() {
    SetPreFlightChecks(CommIntfPreFlightCheck, [](CZQControllerInterface& itf, IZQParameterList* in) {
        return static_cast<HRESULT>(OrvellaPreFlightCheck(itf, in));
    });
}

// ---- dialog templates -------------------------------------------------------------------------

namespace {
using namespace qor::os::res;
} // namespace

// Built once, on the first call; the reference stays valid until the program ends. The other two
// template functions work the same way.
const DialogTemplate& FirmwareFileTemplate() {
    static const DialogTemplate tmpl = [] {
        DialogTemplate t;
        t.id = kFirmwareFileDialogId;
        t.caption = "Required File Not Found";
        t.width = 255;
        t.height = 131;
        // Positions and sizes are in dialog units, which scale with the font, so another font
        // changes the whole layout.
        t.font = {"MS Sans Serif", 8};
        AddControl(t, IDC_STATIC, ControlKind::Static, "Orvella Firmware Image not found.  ", {5, 4, 212, 12},
                   0);
        AddControl(t, IDC_STATIC, ControlKind::Static, "Table File Directory", {19, 23, 83, 10}, 0);
        AddControl(t, kFirmwareDirectoryId, ControlKind::Edit, "", {19, 38, 218, 10},
                   ES_READONLY | ES_AUTOHSCROLL);
        AddControl(t, IDC_STATIC, ControlKind::Static, "Image file name", {15, 56, 59, 8}, 0);
        AddControl(t, kFirmwareImageNameId, ControlKind::Edit, "", {76, 55, 130, 11},
                   ES_READONLY | ES_AUTOHSCROLL);
        AddControl(t, IDC_STATIC, ControlKind::Static, "Path", {8, 74, 30, 10}, 0);
        AddControl(t, kFirmwarePathId, ControlKind::Edit, "", {44, 74, 175, 11}, ES_AUTOHSCROLL | WS_TABSTOP);
        AddControl(t, kFirmwareBrowseId, ControlKind::Button, "...", {223, 72, 20, 13},
                   BS_PUSHBUTTON | WS_TABSTOP);
        // Ids 1 and 2 are the Windows values IDOK and IDCANCEL, so Enter and Esc reach these
        // buttons without extra code.
        AddControl(t, 1, ControlKind::Button, "OK", {68, 111, 54, 15}, BS_DEFPUSHBUTTON | WS_TABSTOP);
        AddControl(t, 2, ControlKind::Button, "Cancel", {133, 110, 54, 15}, BS_PUSHBUTTON | WS_TABSTOP);
        return t;
    }();
    return tmpl;
}

const DialogTemplate& UsbDeviceSelectTemplate() {
    static const DialogTemplate tmpl = [] {
        DialogTemplate t;
        t.id = kUsbDeviceSelectDialogId;
        t.caption = "USB Device Selection  - Exact Match Not Found";
        t.width = 291;
        t.height = 172;
        t.font = {"MS Sans Serif", 8};
        AddControl(
            t, IDC_STATIC, ControlKind::Static,
            "No Exact Match Found for the configured device.  Please Select the device that best matches "
            "your "
            "device.",
            {23, 13, 241, 18}, 0);
        AddControl(t, IDC_STATIC, ControlKind::Static, "Device Name: ", {22, 34, 50, 11}, 0);
        AddControl(t, kUsbDeviceNameId, ControlKind::Static, "N/A", {77, 34, 74, 8}, 0);
        // A Custom control is created by its window class name, here the Win32 list view.
        AddControl(t, kUsbDeviceListId, ControlKind::Custom, "", {21, 60, 245, 73}, WS_TABSTOP | WS_BORDER,
                   "SysListView32");
        // OK starts disabled, so the dialog's code has to enable it before a choice can be
        // confirmed.
        AddControl(t, 1, ControlKind::Button, "OK", {93, 141, 50, 14},
                   BS_DEFPUSHBUTTON | WS_TABSTOP | WS_DISABLED);
        AddControl(t, 2, ControlKind::Button, "Cancel", {146, 141, 50, 14}, BS_PUSHBUTTON | WS_TABSTOP);
        return t;
    }();
    return tmpl;
}

const DialogTemplate& HeadBoardTemplate() {
    static const DialogTemplate tmpl = [] {
        DialogTemplate t;
        t.id = kHeadBoardDialogId;
        t.caption = "Select Head Board Type";
        t.width = 186;
        t.height = 95;
        t.font = {"MS Sans Serif", 8};
        // Ids 1 and 2 are board choices here, not OK and Cancel. Windows dialogs also send 2 for
        // Esc, so code that reads the result has to keep that in mind.
        AddControl(t, 1, ControlKind::Button, "P/N 861306 (Toshiba)", {33, 17, 120, 14},
                   BS_DEFPUSHBUTTON | WS_TABSTOP);
        AddControl(t, 2, ControlKind::Button, "P/N 861307 (Hamamatsu)", {33, 39, 120, 14},
                   BS_PUSHBUTTON | WS_TABSTOP);
        AddControl(t, kHeadBoardI2CHamamatsuId, ControlKind::Button, "P/N 861308 (I2C Hamamatsu)",
                   {33, 61, 120, 14}, BS_PUSHBUTTON | WS_TABSTOP);
        return t;
    }();
    return tmpl;
}

} // namespace zqhw
