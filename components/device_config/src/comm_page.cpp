// The communications parameters page (206) and the commit of its settings into the device.
#include <algorithm>
#include <climits>
#include <cstdint>

#include <qor/com/msgbox.h>
#include <qor/os/text.h>
#include <zqmono/mono_catalog.h>

#include "zqdc/common.h"
#include "zqdc/pages.h"
#include "zqdc/scd_database.h"

namespace zqdc {

namespace {
// The number is what the device stores and what the list entries carry; the text is only the
// label. OnSelchangeCommType switches on the same numbers.
const std::pair<long, const char*> kCommTypes[] = {{1, "GPIB"}, {2, "Serial"}, {3, "IP"}, {4, "USB"}};
const long kBauds[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                       19200, 38400, 56000, 57600, 115200, 128000, 256000};
const std::pair<long, const char*> kParity[] = {
    {0, "No Parity"}, {1, "Odd"}, {2, "Even"}, {3, "Mark"}, {4, "Space"}};
// Stop bits are stored as a code and not as a count: 0 is shown as "1", 1 as "1.5" and 2 as "2".
const std::pair<long, const char*> kStop[] = {{0, "1"}, {1, "1.5"}, {2, "2"}};

// A number outside the table gives an empty label, so FillCommTypes would still list the entry,
// with its number as data but no text.
std::string CommTypeName(long t) {
    for (const auto& [k, n] : kCommTypes)
        if (k == t) return n;
    return {};
}
// Text that does not parse, or a value outside the range of long, gives the fallback. UpdateData
// passes the current member as fallback, so a bad entry leaves the old value in force.
long ParseWhole(const std::string& text, long fallback) {
    const auto v = qor::os::ParseInt(qor::os::Trim(text));
    return v && *v >= LONG_MIN && *v <= LONG_MAX ? long(*v) : fallback;
}
// If the text is not in the list the selection stays as it was, so the list must be filled before
// this is called.
void SelectText(Control& c, const std::string& text) {
    const int i = c.FindExact(text);
    if (i >= 0) c.sel = i;
}
// Picks the first entry with this data. A value the list does not hold, such as a baud rate
// outside kBauds, changes nothing.
void SelectData(Control& c, long data) {
    for (size_t i = 0; i < c.items.size(); ++i)
        if (c.items[i].data == data) {
            c.sel = int(i);
            return;
        }
}
} // namespace

// Runs for each kind of device sheet, since the catalogue results gathered here decide later
// whether a sheet is shown.
CDevCommParamsPage::CDevCommParamsPage(IZQSystemReqd* dev) : PageModel(206) {
    C(261).sorted = true;
    C(262).sorted = true;
    m_ctrl = std::make_unique<CControllerCatalog>();
    m_usb = std::make_unique<CUSBDevCatalog>();
    m_ctrlFound = m_ctrl->IsLoaded();
    m_usbFound = m_usb->IsLoaded();
    m_mono = std::make_unique<zqmono::CMonoCatalog>();
    m_monoFound = m_mono->IsIniFileFound();
    FindSCDDatabase();
    // The device is taken only when both catalogues loaded. Otherwise the page holds none, and
    // OnInitDialog, OnSetActive, OnCommand, OnWizardNext and OnKillActive all do nothing but
    // return.
    if (m_ctrlFound && m_usbFound) m_dev = dev;
}

CDevCommParamsPage::~CDevCommParamsPage() = default;

// Remembers the path and whether the file exists. A missing file is reported at once, and
// SendSCDGainInfo later skips its work on the strength of m_scdFound.
void CDevCommParamsPage::FindSCDDatabase() {
    m_root = InstallationRoot();
    m_scdPath = m_root + "\\Vantrel\\Common\\ZQ Components\\Detectors\\" + kScdDatabaseFile;
    m_scdFound = PathIsFile(m_scdPath);
    if (!m_scdFound) WarnFileMissing(m_scdPath);
}

// Moves values between the edit fields or check boxes and the members: true reads the controls,
// false writes them. A member changed without a following UpdateData(false) is lost at the next
// read, because the control still shows the old value. List selections are not part of this
// exchange and are read directly with SelData.
void CDevCommParamsPage::UpdateData(bool save) {
    if (save) {
        m_channel = ParseWhole(C(409).text, m_channel);
        m_hwId = C(408).text;
        m_port = ParseWhole(C(407).text, m_port);
        m_dataBits = ParseWhole(C(218).text, m_dataBits);
        m_id = ParseWhole(C(244).text, m_id);
        m_gpib6 = C(271).checked;
        m_advice = C(303).text;
        m_configPath = C(307).text;
        m_extFw = C(258).checked;
        return;
    }
    C(409).text = std::to_string(m_channel);
    C(408).text = m_hwId;
    C(407).text = std::to_string(m_port);
    C(218).text = std::to_string(m_dataBits);
    C(244).text = std::to_string(m_id);
    C(271).checked = m_gpib6;
    C(303).text = m_advice;
    C(307).text = m_configPath;
    C(258).checked = m_extFw;
}

void CDevCommParamsPage::OnInitDialog() {
    if (!m_dev) return;
    UpdateData(false);
    SetWizardButtonsForDevice();
    InitPage();
    // InitPage ends by hiding the inputs that belong to single controllers, so this must come
    // after it to show those of the selected one again.
    OnSelchangeSpecialTypes();
}

void CDevCommParamsPage::OnSetActive() {
    if (!m_dev) return;
    SetWizardButtonsForDevice();
    // Runs before InitPage, so the communication type selected on the page is written to the
    // device before InitPage reads the device's settings. With an empty list it returns without
    // writing.
    OnSelchangeCommType();
    InitPage();
    OnSelchangeSpecialTypes();
    UpdateData(false);
}

// Only the monochromator sheet has a page in front of this one, so only there does the Back button
// make sense.
void CDevCommParamsPage::SetWizardButtonsForDevice() {
    if (sheet) sheet->SetWizardButtons(DeviceTypeOf(m_dev) == zqDevTypeMono ? kBack | kNext : kNext);
}

// Reads the device's state into the members and rebuilds the lists from it. The order matters: the
// link settings are read before the lists are filled, because FillCommTypes and FillSerialLists
// take their values from m_link.
void CDevCommParamsPage::InitPage() {
    m_deviceType = DeviceTypeOf(m_dev);
    const std::string name = DeviceName(m_dev);
    if (qor::os::IEquals(name, "unknown")) {
        static const char* const tabs[] = {"A Multi Channel Detector", "A Single Channel Detector", "A Mono",
                                           "A Filter Wheel", "A Polarizer"};
        // Types 1 to 5 map to entries 0 to 4, so type 3 gives "A Mono". For a type outside that
        // range the device's own name is used, which also keeps the index inside the array.
        tabText = m_deviceType >= 1 && m_deviceType <= 5 ? tabs[m_deviceType - 1] : name;
    } else {
        tabText = name;
    }
    m_deviceClass = DeviceClassOf(m_dev);
    m_deviceType = DeviceTypeOf(m_dev);
    C(408).enabled = m_deviceClass == zqDevClassDetector && m_deviceType == zqDevTypeMCD;

    m_link.commType = ReadCommLong(m_dev, zqCPTCommType);
    m_link.port = ReadCommLong(m_dev, zqCPTPortNum);
    m_link.deviceName = ReadCommText(m_dev, zqCPTDeviceName);
    m_link.baud = ReadCommLong(m_dev, zqCPTBaudRate);
    m_link.databits = ReadCommLong(m_dev, zqCPTDatabits);
    m_link.parity = ReadCommLong(m_dev, zqCPTParitybits);
    m_link.stop = ReadCommLong(m_dev, zqCPTStopbits);
    // The device number is the channel less one (as the commit writes it).
    const long number = GetPropLong(m_dev, zqDevConfigDeviceNum);
    // Number 4 becomes channel 5, and Commit turns it back into 4. A number that could not be read
    // arrives as 0 and so shows as channel 1. LONG_MAX is left alone because adding one would
    // overflow.
    m_channel = number < LONG_MAX ? number + 1 : number;
    m_controllerType = GetPropLong(m_dev, zqDevConfigControllerType);

    // OnSelchangeSpecialTypes can disable these three but does not enable 217 again, so each pass
    // through here has to start with them enabled.
    C(206).enabled = C(217).enabled = C(407).enabled = true;
    if (m_deviceType == zqDevTypeMono) {
        // The constructor normally creates the catalogue; this covers a page whose catalogue
        // pointer is empty.
        if (!m_mono) {
            m_mono = std::make_unique<zqmono::CMonoCatalog>();
            m_monoFound = m_mono->IsIniFileFound();
        }
        // Without the monochromator catalogue there are no controllers to offer, so the remaining
        // lists are left unfilled.
        if (!m_monoFound) return;
        FillMonoSpecialTypes();
    } else {
        FillSpecialTypes();
    }
    FillCommTypes();
    FillSerialLists();
    ShowSerialSettings(false);
    C(273).Clear();
    // OnSelchangeSpecialTypes reads this flag so that it does not enable the type list and the
    // port field again for a manually driven monochromator.
    m_manualMono = m_deviceType == zqDevTypeMono && name == "Pellum_Manual";
    if (m_manualMono) C(206).enabled = C(217).enabled = C(407).enabled = false;
    Control& units = C(262);
    units.Clear();
    units.AddItem("nm", zquNanometers);
    units.AddItem("A", zquAngstroms);
    // The list is marked as sorted in the constructor, so the default is found by its text and not
    // by the order in which the entries were added.
    SelectText(units, "nm");
    // These defaults are the first button of each pair, matching channel 1 in OnInput.
    C(284).checked = C(287).checked = true;
    C(285).checked = C(286).checked = false;
    HideControllerInputs();
    UpdateData(false);
}

// Returns the page to a neutral state before OnSelchangeSpecialTypes shows what the selected
// controller needs. A new control that belongs to one controller has to be added here, or it stays
// visible after another controller is chosen.
void CDevCommParamsPage::HideControllerInputs() {
    for (int id : {263, 262, 284, 285, 288, 289, 297, 287, 286, 271, 274, 283, 299,
                   298, 301, 409, 272, 261, 260, 305, 304, 307, 308, 309, 310})
        C(id).visible = false;
}

// Walks the controller catalogue and stores the controller type as each entry's data, which is
// what the switches on C(217).SelData() test. It ends by running the selection rules for the first
// entry.
void CDevCommParamsPage::FillSpecialTypes() {
    Control& list = C(217);
    list.Clear();
    m_ctrl->SetDeviceType(m_deviceType);
    long type = -1;
    // The type starts at -1, so if the catalogue supplies nothing the loop adds nothing. The
    // result of GetNextController decides only whether the walk goes on; the -1 test decides
    // whether there is an entry to add.
    m_ctrl->GetFirstController(&type);
    bool more = true;
    while (more) {
        if (type != -1) {
            std::string n = ControllerName(type);
            // The suffix is added before the duplicate test, so for a single channel detector type
            // 7 is compared and listed as "Orvella Aux". Code that needs the plain name calls
            // ControllerName again.
            if (m_deviceType == zqDevTypeSCD && (n == "Orvella" || n == "Velloran")) n += " Aux";
            // Entries are unique by name, not by type: if two types had the same name, only the
            // first would be listed and selectable.
            if (list.items.empty() || list.FindExact(n) < 0) list.AddItem(n, type);
        }
        more = m_ctrl->GetNextController(&type);
    }
    list.sel = list.items.empty() ? -1 : 0;
    m_controllerType = list.SelData() == -1 && list.items.empty() ? 0 : list.SelData();
    OnSelchangeSpecialTypes();
}

// Like FillSpecialTypes, but the monochromator catalogue is first set to the device's name. It
// does not run the selection rules itself; OnInitDialog and OnSetActive do that after InitPage.
void CDevCommParamsPage::FillMonoSpecialTypes() {
    Control& list = C(217);
    list.Clear();
    m_mono->SelectMono(DeviceName(m_dev));
    int32_t type = -1;
    m_mono->GetFirstController(&type);
    bool more = true;
    while (more) {
        if (type != -1) {
            const std::string n = ControllerName(type);
            if (list.items.empty() || list.FindExact(n) < 0) list.AddItem(n, type);
        }
        more = m_mono->GetNextController(&type);
    }
    list.sel = list.items.empty() ? -1 : 0;
    if (!list.items.empty()) m_controllerType = list.SelData();
}

// Makes a group behave as radio buttons: the one with this id is checked and the rest are cleared.
// The id must be in the group, or none stays checked.
void CDevCommParamsPage::Press(int id, std::initializer_list<int> group) {
    for (int g : group)
        C(g).checked = g == id;
}

// Applies the rules of the selected controller in stages: hide all special inputs, reset the
// members, show and preset what this controller uses, then let ApplySpecialType fix ports and
// locks and FillCommTypes offer the links. The later stages depend on members the earlier ones
// set.
void CDevCommParamsPage::OnSelchangeSpecialTypes() {
    HideControllerInputs();
    m_id = 0;
    m_manufacturer = 1;
    // Puts the reset id into its field now, since ApplySpecialType reads the fields back for
    // controller 0 and would otherwise pick up the id of the previous selection.
    UpdateData(false);
    C(244).enabled = false;
    C(408).enabled = true;
    if (!m_manualMono) C(407).enabled = C(206).enabled = true;
    C(275).text = "Port Number";
    const long s = C(217).SelData();
    const bool scd = m_deviceType == zqDevTypeSCD;
    // Cleared first so that a type without a case below, or an empty list, ends as controller 0
    // and does not keep the previous one.
    m_controllerType = 0;
    switch (s) {
    case 0:
        break;
    case 1:
    case 2:
    case 3:
    case 5:
    case 14:
    case 8:
    case 19:
        m_controllerType = s;
        if (s == 19) m_channel = 1;
        break;
    case 6:
        m_controllerType = 6;
        // The list is filled only once, so the manufacturer chosen earlier survives when the user
        // leaves this controller and returns to it. The entry data becomes m_manufacturer in
        // ApplySpecialType.
        if (C(261).items.empty()) {
            C(261).sel = C(261).AddItem("Stanford Research", 3);
            C(261).AddItem("EG&G", 2);
        }
        C(261).visible = C(260).visible = true;
        ApplyLockinDefaults();
        break;
    case 7:
        m_controllerType = 7;
        m_hwId = "Orvella";
        if (scd) {
            C(307).visible = C(308).visible = true;
            C(283).visible = true;
            C(283).text = "Select Input Type";
            C(305).visible = C(304).visible = true;
            // Set before OnInput, which writes the members to the fields at its end. OnInput is
            // not called as a user click here, so it does not read the old field texts over these
            // values. Commit later stores channel 5 as device number 4.
            m_id = 4;
            m_channel = 5;
            OnInput(304);
        }
        break;
    case 9:
        m_controllerType = 9;
        C(263).visible = C(262).visible = true;
        break;
    case 17:
        m_controllerType = 17;
        C(283).visible = true;
        C(283).text = "Select Input Type";
        C(288).visible = C(289).visible = C(297).visible = true;
        // Presses the default button, which gives token 3 and channel 2.
        OnInput(288);
        break;
    case 18:
        m_controllerType = 18;
        C(283).visible = true;
        // The same controller serves two device types: for a monochromator the buttons choose the
        // channel alone, for a single channel detector they choose channel and amplifier token
        // separately.
        if (m_deviceType == zqDevTypeMono) {
            C(283).text = "Select Mono";
            C(287).visible = C(286).visible = true;
            OnInput(287);
        } else if (scd) {
            C(283).text = "Select Input Channel";
            C(285).visible = C(284).visible = C(301).visible = C(298).visible = C(299).visible = true;
            // 298 sets the token to 8 and 284 the channel to 1. The two calls touch different
            // members, so neither undoes the other.
            OnInput(298);
            OnInput(284);
        }
        break;
    case 20:
        m_controllerType = 20;
        C(271).visible = true;
        break;
    case 21:
        FillUsbDevices();
        break;
    case 27:
        m_controllerType = 27;
        m_hwId = "Velloran";
        if (scd) {
            C(283).visible = true;
            C(283).text = "Select Input Type";
            C(309).visible = C(310).visible = true;
            m_id = 4;
            m_channel = 5;
            OnInput(310);
        }
        break;
    default:
        break;
    }
    // A list with a single entry offers no choice. The first operand keeps the list disabled if
    // InitPage disabled it for a manual monochromator.
    C(217).enabled = C(217).enabled && C(217).items.size() != 1;
    if (C(274).items.size() == 1) C(274).enabled = false;
    UpdateData(false);
    // Must precede FillCommTypes, which picks the serial defaults by m_controllerType and reads
    // m_gpib6 and the USB selection for the port.
    ApplySpecialType();
    FillCommTypes();
    if (C(206).items.size() == 1) C(206).enabled = false;
    // The controls show what the page now holds, so that reading them back loses nothing.
    UpdateData(false);
}

// Settles the controller type, manufacturer and fixed port for the current selection. It is called
// on a change of selection and again from Commit, so it has to give the same result when repeated.
void CDevCommParamsPage::ApplySpecialType() {
    m_manufacturer = 1;
    const long s = C(217).SelData();
    switch (s) {
    case 0:
        UpdateData(true);
        // Only ids 2 to 5 stand for a controller type of their own: id 3 gives type 3, while 0 or
        // 6 gives type 0.
        m_controllerType = m_id >= 2 && m_id <= 5 ? m_id : 0;
        break;
    case 1:
    case 8:
        m_controllerType = s;
        break;
    case 6:
        m_controllerType = 6;
        m_manufacturer = C(261).SelData();
        break;
    case 21: {
        long type = 21;
        m_usb->GetControllerType(C(274).SelData(), &type);
        // The USB catalogue may refine type 21, but only to 13, 22, 23 or 27. An entry that
        // reports 24, for example, stays 21.
        m_controllerType = type == 13 || type == 22 || type == 23 || type == 27 ? type : 21;
        break;
    }
    case 7:
        m_port = 4321;
        m_hwId = "Orvella";
        C(206).enabled = C(407).enabled = C(408).enabled = false;
        // Only the single channel detector has a fixed channel here; other device types keep the
        // one they have.
        if (m_deviceType == zqDevTypeSCD) m_channel = 5;
        UpdateData(false);
        break;
    case 9:
        m_port = 3;
        UpdateData(false);
        break;
    case 20:
        m_port = m_gpib6 ? 6 : 5;
        m_hwId.clear();
        C(206).enabled = C(407).enabled = false;
        UpdateData(false);
        break;
    case 27:
        m_port = 7;
        m_hwId = "Velloran";
        m_controllerType = 27;
        C(206).enabled = C(407).enabled = C(408).enabled = false;
        UpdateData(false);
        break;
    default:
        break;
    }
}

// Lists the links the controller supports and selects the first. A serial link swaps in the COM
// port list and line defaults; any other gets a port number, which starts as the device's own and
// is then replaced for controllers with a fixed one.
void CDevCommParamsPage::FillCommTypes() {
    Control& list = C(206);
    list.Clear();
    long t = 0;
    if (m_ctrl->GetFirstCommType(C(217).SelData(), &t)) {
        // The first call has already delivered a type, so it is added before the next one is asked
        // for.
        do
            list.AddItem(CommTypeName(t), t);
        while (m_ctrl->GetNextCommType(&t));
    }
    list.sel = list.items.empty() ? -1 : 0;
    const long chosen = list.SelData();
    if (chosen == 2) {
        ShowSerialSettings(true);
        FillComPorts();
        SetSerialDefaults(m_controllerType);
        // FillComPorts has just selected its first entry, so the port is 1 at this point.
        m_port = C(273).SelData();
    } else {
        ShowSerialSettings(false);
        C(273).Clear();
        C(275).text = chosen == 4 ? "Product ID" : "Port Number";
        m_port = m_link.port;
        // A controller with a fixed port keeps it, and a USB instrument's port is its product id.
        const long s = C(217).SelData();
        // With a stored port of 3, controller 7 still gets 4321 and controller 20 gets 5, or 6
        // when box 271 is checked; a controller without a rule here keeps 3.
        if (s == 7)
            m_port = 4321;
        else if (s == 20)
            m_port = m_gpib6 ? 6 : 5;
        else if (s == 27)
            m_port = 7;
        else if (chosen == 4 && s == 21 && C(274).sel >= 0)
            m_usb->GetProductId(C(274).SelData(), &m_port);
    }
    m_hwId = m_link.deviceName;
}

void CDevCommParamsPage::FillComPorts() {
    Control& ports = C(273);
    ports.Clear();
    // The entry's data is the COM number itself, so it can go to the device as the port without
    // conversion.
    for (long p = 1; p <= 8; ++p)
        ports.AddItem("COM " + std::to_string(p), p);
    ports.sel = 0;
}

// Controller 8 works with one line setting, 115200 baud and 8 data bits, so its fields are locked.
// The others start at 19200 baud and 7 data bits and stay editable. The lists must be filled
// already, since SelectText ignores a text it cannot find.
void CDevCommParamsPage::SetSerialDefaults(long controllerType) {
    for (int id : {215, 218, 214, 216})
        C(id).enabled = true;
    SelectText(C(216), "No Parity");
    SelectText(C(214), "1");
    if (controllerType == 8) {
        SelectText(C(215), "115200");
        m_dataBits = 8;
        for (int id : {215, 218, 214, 216})
            C(id).enabled = false;
    } else {
        SelectText(C(215), "19200");
        m_dataBits = 7;
    }
    UpdateData(false);
}

// The COM port list and the port number field replace each other, so exactly one of them is
// visible. It enables the line settings for a serial link, so SetSerialDefaults has to run after
// it to lock them again for controller 8.
void CDevCommParamsPage::ShowSerialSettings(bool shown) {
    C(273).visible = shown;
    C(407).visible = !shown;
    for (int id : {215, 214, 216, 218})
        C(id).enabled = shown;
}

// Rebuilds the lists and selects what the device stores, for example parity 2 as "Even".
void CDevCommParamsPage::FillSerialLists() {
    Control& baud = C(215);
    baud.Clear();
    for (long b : kBauds)
        baud.AddItem(std::to_string(b), b);
    SelectData(baud, m_link.baud);
    Control& parity = C(216);
    parity.Clear();
    for (const auto& [k, n] : kParity)
        parity.AddItem(n, k);
    SelectData(parity, m_link.parity);
    Control& stop = C(214);
    stop.Clear();
    for (const auto& [k, n] : kStop)
        stop.AddItem(n, k);
    SelectData(stop, m_link.stop);
    m_dataBits = m_link.databits;
}

// Unlike most changes on this page, the chosen type is written to the device at once and not only
// in Commit.
void CDevCommParamsPage::OnSelchangeCommType() {
    if (C(206).items.empty()) return;
    const long t = C(206).SelData(), s = C(217).SelData();
    C(408).visible = C(276).visible = C(407).visible = true;
    C(258).visible = C(258).enabled = false;
    switch (t) {
    case 1:
    case 2:
        UpdateComm(m_dev, zqCPTCommType, I4(t));
        ShowSerialSettings(t == 2);
        if (t == 2)
            FillComPorts();
        else
            C(273).Clear();
        C(275).text = "Port Number";
        C(276).visible = C(408).visible = false;
        if (s == 6) ApplyLockinDefaults();
        break;
    case 3:
        UpdateComm(m_dev, zqCPTCommType, I4(3));
        if (s == 7) {
            // A device that has no real name yet gets the controller's; a name the user or device
            // already supplied is kept.
            if (qor::os::IEquals(m_hwId, "unknown")) m_hwId = "Orvella";
            UpdateComm(m_dev, zqCPTPortNum, I4(4321));
            UpdateComm(m_dev, zqCPTDeviceName, Str(m_hwId));
        }
        ShowSerialSettings(false);
        C(273).Clear();
        C(275).text = "Port Number";
        break;
    case 4:
        UpdateComm(m_dev, zqCPTCommType, I4(4));
        ShowSerialSettings(false);
        C(273).Clear();
        C(275).text = "Product ID";
        C(276).visible = C(408).visible = false;
        // Shown but still disabled; OnSelchangeUsbDevice enables it for controller type 23.
        C(258).visible = true;
        break;
    default:
        break;
    }
    UpdateData(false);
}

// Lists the USB instruments for the device type, with the catalogue section as entry data. Type 21
// is only a starting value, which the selected instrument's own type replaces.
void CDevCommParamsPage::FillUsbDevices() {
    Control& list = C(274);
    list.Clear();
    m_controllerType = 21;
    list.visible = true;
    C(407).enabled = false;
    m_usb->SetDeviceType(m_deviceType);
    long dbId = 0;
    const bool mono = m_deviceType == zqDevTypeMono;
    if (mono) {
        dbId = GetPropLong(m_dev, zqDevConfigDBId);
        C(258).visible = C(258).enabled = false;
    } else {
        C(258).visible = true;
        C(258).enabled = false;
    }
    CUSBDevCatalog::Entry e;
    bool found = false;
    m_usb->GetFirstDevice(&e, &found);
    bool more = true;
    while (more) {
        if (found) {
            // For a monochromator only one product id is accepted. Database id 57 lists entries
            // with product id 257, id 54 or 61 those with 256. Other device types list every entry
            // found.
            const long wanted = dbId >= 55 && dbId <= 60 ? 257 : 256;
            if (!mono || e.productId == wanted) list.AddItem(e.description, e.section);
        }
        more = m_usb->GetNextDevice(&e, &found);
    }
    list.sel = list.items.empty() ? -1 : 0;
    if (list.sel >= 0) {
        m_usb->GetProductId(list.SelData(), &m_port);
        m_usb->GetDevPrefix(list.SelData(), &m_devPrefix);
    }
    C(275).text = "Product ID";
    // Sets the controller type of the first instrument. With an empty list it returns early and
    // type 21 stands.
    OnSelchangeUsbDevice();
    UpdateData(false);
}

// The product id is kept in m_port, the same member that holds port numbers, and Commit writes it
// as both the port and the product id.
void CDevCommParamsPage::OnSelchangeUsbDevice() {
    const long section = C(274).SelData();
    if (section < 0) return;
    m_usb->GetProductId(section, &m_port);
    m_usb->GetDevPrefix(section, &m_devPrefix);
    m_usb->GetControllerType(section, &m_controllerType);
    if (m_controllerType == 22) C(258).enabled = false;
    if (m_controllerType == 23) C(258).enabled = true;
    UpdateData(false);
}

// Each button sets a channel, an amplifier token or both, and some set the fixed port.
// DetectorSettings later turns the token into gain data and a detector type.
void CDevCommParamsPage::OnInput(int id, bool byUser) {
    // A click reads the controls back first; a button the rules press keeps the values they set.
    if (byUser && (id == 304 || id == 305 || id == 309 || id == 310)) UpdateData(true);
    switch (id) {
    case 284:
        Press(284, {284, 285});
        m_channel = 1;
        break;
    case 285:
        Press(285, {284, 285});
        m_channel = 2;
        break;
    case 287:
        Press(287, {287, 286});
        m_channel = 1;
        break;
    case 286:
        Press(286, {287, 286});
        m_channel = 2;
        break;
    case 288:
        Press(288, {288, 289, 297});
        // Traced to the end: 288 gives token 3 and detector type 1 on channel 2, 289 gives token 1
        // and type 0 on channel 2, and 297 gives token 2 and type 0 on channel 1.
        m_tokHolvane2 = 3;
        m_channel = 2;
        break;
    case 289:
        Press(289, {288, 289, 297});
        m_tokHolvane2 = 1;
        m_channel = 2;
        break;
    case 297:
        Press(297, {288, 289, 297});
        m_tokHolvane2 = 2;
        m_channel = 1;
        break;
    case 298:
        Press(298, {298, 299});
        m_tokKrissel = 8;
        break;
    case 299:
        Press(299, {298, 299});
        m_tokKrissel = 7;
        break;
    case 304:
        Press(304, {304, 305});
        m_tokOrvella = 10;
        m_port = 4321;
        break;
    case 305:
        Press(305, {304, 305});
        m_tokOrvella = 9;
        m_port = 4321;
        break;
    case 310:
        Press(310, {309, 310});
        m_tokVelloran = 12;
        m_port = 7;
        break;
    case 309:
        Press(309, {309, 310});
        m_tokVelloran = 11;
        m_port = 7;
        break;
    default:
        // OnCommand sends clicks of all controls it does not know here, so ids without a rule
        // leave the page untouched.
        return;
    }
    UpdateData(false);
}

// Acts only for manufacturer 3. GPIB presets port 8, a serial link presets 9600 baud and 8 data
// bits and shows the advice; other links get no preset.
void CDevCommParamsPage::ApplyLockinDefaults() {
    if (C(261).SelData() != 3) return;
    C(303).visible = false;
    const long t = C(206).SelData();
    if (t == 1) {
        m_port = 8;
    } else if (t == 2) {
        C(303).visible = true;
        Control& baud = C(215);
        // Compares the first four characters, which in this list match only the 9600 entry. Parity
        // and stop bits stay as they are, because the advice gives different values per model.
        for (size_t i = 0; i < baud.items.size(); ++i)
            if (baud.items[i].text.compare(0, 4, "9600") == 0) {
                baud.sel = int(i);
                break;
            }
        m_dataBits = 8;
        m_advice = "Check user manual for comm settings\n\nTypical serial settings for SR830 & SR850:\n"
                   "    9600, 8 data bits, no parity\nTypical serial settings for SR530:\n"
                   "    9600, 8 data bits, odd parity, 2 stop bits";
    }
    UpdateData(false);
}

void CDevCommParamsPage::OnCommand(int id, int code) {
    if (!m_dev) return;
    switch (id) {
    case 206:
        if (code == kSelChange) OnSelchangeCommType();
        break;
    case 217:
        if (code == kSelChange) OnSelchangeSpecialTypes();
        break;
    case 274:
        if (code == kSelChange) OnSelchangeUsbDevice();
        break;
    case 271:
        if (code == kClicked) {
            // The read must come first: it fetches the new state of the box but also the old port
            // text, which would overwrite a port set before it.
            UpdateData(true);
            m_port = m_gpib6 ? 6 : 5;
            UpdateData(false);
        }
        break;
    case 258:
        if (code == kClicked) UpdateData(true);
        break;
    case 407:
        if (code == kKillFocus) {
            UpdateData(true);
            // FillCommTypes restores the port from m_link whenever the links are listed again, so
            // a port typed by the user has to be stored there to survive.
            m_link.port = m_port;
        }
        break;
    default:
        if (code == kClicked) OnInput(id, true);
        break;
    }
}

// Returns -1 to stay on the page and 0 to go on. The path is demanded only for a single channel
// detector with controller 7, but it is written for every device, even when empty.
long CDevCommParamsPage::OnWizardNext() {
    if (!m_dev) return 0;
    UpdateData(true);
    if (m_configPath.empty() && m_deviceType == zqDevTypeSCD && C(217).SelData() == 7) {
        Box("The config files path is required.  Click browse button to select.", qor::com::MB_OK);
        return -1;
    }
    SetProp(m_dev, zqDevConfigTabFilePath, Str(m_configPath));
    return 0;
}

bool CDevCommParamsPage::OnKillActive() {
    if (m_dev) Commit();
    // Leaving the page is never refused here; the only check that can hold the user back is in
    // OnWizardNext.
    return true;
}

// Writes the page to the device: first the controls are gathered into m_link, then the controller
// rules are applied, then the link settings and properties are sent.
void CDevCommParamsPage::Commit() {
    UpdateData(true);
    m_link.commType = C(206).SelData();
    // For a serial link the port comes from the COM list, because the port number field is hidden
    // then.
    m_link.port = m_link.commType == 2 ? C(273).SelData() : m_port;
    m_link.deviceName = m_hwId;
    m_link.baud = C(215).SelData();
    m_link.stop = C(214).SelData();
    m_link.parity = C(216).SelData();
    m_link.databits = m_dataBits;
    // Has to run before the properties below, which depend on the controller type, manufacturer,
    // channel and port it settles. m_link is filled already and is not changed by it.
    ApplySpecialType();
    UpdateComm(m_dev, zqCPTCommType, I4(m_link.commType));
    UpdateComm(m_dev, zqCPTPortNum, I4(m_link.port));
    UpdateComm(m_dev, zqCPTDeviceName, Str(m_link.deviceName));
    UpdateComm(m_dev, zqCPTBaudRate, I4(m_link.baud));
    UpdateComm(m_dev, zqCPTDatabits, I4(m_link.databits));
    UpdateComm(m_dev, zqCPTParitybits, I4(m_link.parity));
    UpdateComm(m_dev, zqCPTStopbits, I4(m_link.stop));
    // For this filter wheel the check box stands for the channel, so it must be applied before the
    // device number is written: checked gives channel 2 and number 1, unchecked channel 1 and
    // number 0.
    if (m_deviceType == zqDevTypeFW && m_controllerType == 23 && m_link.commType == 4)
        m_channel = m_extFw ? 2 : 1;
    SetProp(m_dev, zqDevConfigControllerType, I4(m_controllerType));
    // LONG_MIN is written unchanged because subtracting one would overflow.
    SetProp(m_dev, zqDevConfigDeviceNum, I4(m_channel > LONG_MIN ? m_channel - 1 : m_channel));
    SetProp(m_dev, zqDevConfigSerialNum, Str(m_serialNum));
    SetProp(m_dev, zqDevConfigManufacturer, I4(m_controllerType == 6 ? m_manufacturer : 1));
    if (m_controllerType == 9) {
        SetProp(m_dev, zqDevConfigOverload, Str("dwBaseUnits"), I4(4), I4(C(262).SelData()));
        SetProp(m_dev, zqDevConfigOverload, Str("dwAutoCal"), I4(4), I4(1));
    } else if (m_controllerType == 13 || m_controllerType == 21 || m_controllerType == 22 ||
               m_controllerType == 23 || m_controllerType == 27) {
        SetProp(m_dev, zqDevConfigProductId, I4(m_port));
        SetProp(m_dev, zqDevConfigDevPrefix, Str(m_devPrefix));
    }
    const std::string display = GetPropText(m_dev, zqDevConfigDisplayName);
    switch (m_deviceType) {
    case zqDevTypeMono:
        // Replaces the device name sent above: for a monochromator the controller's name is stored
        // instead.
        UpdateComm(m_dev, zqCPTDeviceName, Str(ControllerName(m_controllerType)));
        break;
    case zqDevTypeFW:
        SetProp(m_dev, zqDevConfigDisplayName, Str("Filter Wheel"));
        break;
    case zqDevTypeMCD:
    case zqDevTypeSCD:
        // Only a placeholder is replaced, so a display name given earlier is kept.
        if (display == "Unknown" || display == "impossible") NameDetector();
        DetectorSettings();
        break;
    default:
        break;
    }
}

// The device name and the display name can differ. For a single channel detector type 27 gives
// "Velloran" and "Velloran Aux", and type 21 gives "OKV USB" and "Velloran Aux". For a
// multichannel detector type 21 uses "Velloran" for both.
void CDevCommParamsPage::NameDetector() {
    const std::string n = ControllerName(m_controllerType);
    std::string device = n, display = n;
    if (m_deviceType == zqDevTypeSCD) {
        if (n == "Orvella")
            display = "Orvella Aux";
        else if (n == "OKV USB" || n == "Velloran")
            display = "Velloran Aux";
    } else if (n == "OKV USB") {
        device = display = "Velloran";
    }
    UpdateComm(m_dev, zqCPTDeviceName, Str(device));
    SetProp(m_dev, zqDevConfigDisplayName, Str(display));
}

// Sends the gains of the chosen amplifier and then the detector type, which is 0 or 1. Token 10
// gives type 1, token 9 type 0. Controllers without a case have no amplifier choice and send
// nothing.
void CDevCommParamsPage::DetectorSettings() {
    const bool scd = m_deviceType == zqDevTypeSCD;
    auto send = [&](long token, long type) {
        SendSCDGainInfo(token);
        if (type >= 0) SetProp(m_dev, zqDetectorSCDType, I4(type));
    };
    switch (m_controllerType) {
    case 7:
        if (scd) send(m_tokOrvella, m_tokOrvella == 9 ? 0 : 1);
        break;
    case 17:
        SendSCDGainInfo(m_tokHolvane2);
        // A token outside 1 to 3 means no button has set one, so the detector type is left as it
        // is.
        if (m_tokHolvane2 >= 1 && m_tokHolvane2 <= 3)
            SetProp(m_dev, zqDetectorSCDType, I4(m_tokHolvane2 == 3 ? 1 : 0));
        break;
    case 18:
        SendSCDGainInfo(m_tokKrissel);
        if (m_tokKrissel == 7 || m_tokKrissel == 8)
            SetProp(m_dev, zqDetectorSCDType, I4(m_tokKrissel == 8 ? 1 : 0));
        break;
    case 27:
        if (scd) send(m_tokVelloran, m_tokVelloran == 11 ? 0 : 1);
        break;
    default:
        break;
    }
}

// Sends one property call per gain, with index, offset and both scale factors. Without the
// database file nothing is sent.
void CDevCommParamsPage::SendSCDGainInfo(long token) {
    if (!m_scdFound) return;
    CSCDDatabase db;
    if (db.Load(m_scdPath) != 0) Box("Error", qor::com::MB_OK);
    db.FindAmplifier(token);
    // The gains run from index 0 without gaps; the table's own size bounds the walk.
    for (int k = 0; k <= INT16_MAX && size_t(k) < db.GainCount() && db.HasGain(int16_t(k)); ++k) {
        const int16_t index = int16_t(k);
        double volt = 0, current = 0;
        long offset = 0;
        db.GetVoltScaleFactor(index, &volt);
        db.GetCurrentScaleFactor(index, &current);
        db.GetOffset(index, &offset);
        CComVariant v(volt), c(current), vText, cText;
        // The scale factors are passed as text, while index and offset go as numbers.
        VariantChangeType(&vText, &v, 0, VT_BSTR);
        VariantChangeType(&cText, &c, 0, VT_BSTR);
        SetProp(m_dev, zqSCDGainInfo, CComVariant(index), I4(offset), vText, cText);
    }
}

} // namespace zqdc
