// The device type and sub-type dialogs and the general information and summary pages.
#include <qor/com/msgbox.h>
#include <qor/os/text.h>

#include "zqdc/common.h"
#include "zqdc/configurator.h"
#include "zqdc/pages.h"

namespace zqdc {

// ---- 203 ----

void CDevTypeDlg::OnInitDialog() {
    Control& list = C(410);
    // Set before filling, because AddItem sorts at insertion and does not reorder lines already
    // there.
    list.sorted = true;
    list.Clear();
    for (const std::u16string& name : m_cfg.ClassNames())
        list.AddItem(qor::com::Utf16ToUtf8(name));
    // FindExact gives -1 when the name is not among the classes; the configured class is then left
    // as it was.
    list.sel = list.FindExact("Monochromator");
    if (list.sel >= 0) m_cfg.deviceClass = zqDevClassMono;
    C(303).enabled = false;
}

void CDevTypeDlg::TakeSelection() {
    // The line's text decides the class. A text other than these four, or no selection, leaves the
    // class unchanged.
    const std::string text = C(410).SelText();
    if (text == "Monochromator")
        m_cfg.deviceClass = zqDevClassMono;
    else if (text == "Detector")
        m_cfg.deviceClass = zqDevClassDetector;
    else if (text == "Accessory")
        m_cfg.deviceClass = zqDevClassAccessory;
    else if (text == "Light Source")
        m_cfg.deviceClass = zqDevClassLightSource;
}

void CDevTypeDlg::OnCommand(int id, int code) {
    if (id == 301 && code == kClicked) {
        // Read at the click itself, so the result does not depend on an earlier notice having
        // stored the choice.
        TakeSelection();
        EndDialog(kOk);
    } else if (id == 302 && code == kClicked) {
        if (Box("This will end the device configuration session.  Proceed?", qor::com::MB_YESNO, "Warning") ==
            qor::com::IDYES)
            EndDialog(kCancel);
    } else if (id == kKillFocus) {
        TakeSelection();
    }
}

// ---- 204 ----

void CDevSubTypeDlg::OnInitDialog() {
    Control& list = C(412);
    list.sorted = true;
    list.Clear();
    C(303).enabled = false;
    m_subType = 1;
    if (m_cfg.deviceClass == zqDevClassDetector) {
        list.AddItem("Multi-Channel Detector");
        list.AddItem("Single-Channel Detector");
        list.sel = list.FindExact("Multi-Channel Detector");
        // Set together with the preselected line, because OK only closes the dialog and does not
        // read the list. A user who accepts the default sends no selection change.
        m_cfg.deviceType = zqDevTypeMCD;
    } else if (m_cfg.deviceClass == zqDevClassAccessory) {
        list.AddItem("Filter Wheel");
        list.sel = 0;
        m_cfg.deviceType = zqDevTypeFW;
    } else {
        // A class with no sub-types here, such as the monochromator, ends the dialog at once with
        // the same result as the Cancel button.
        EndDialog(kCancel);
    }
}

void CDevSubTypeDlg::OnCommand(int id, int code) {
    if (id == 412 && code == kSelChange) {
        const std::string text = C(412).SelText();
        if (m_cfg.deviceClass == zqDevClassDetector) {
            if (text == "Multi-Channel Detector") {
                // The type and m_subType change as a pair: 1 goes with the multi-channel detector,
                // 2 with the single-channel one.
                m_cfg.deviceType = zqDevTypeMCD;
                m_subType = 1;
            } else if (text == "Single-Channel Detector") {
                m_cfg.deviceType = zqDevTypeSCD;
                m_subType = 2;
            }
        } else if (m_cfg.deviceClass == zqDevClassAccessory && text == "Filter Wheel") {
            m_cfg.deviceType = zqDevTypeFW;
        }
    } else if (id == 301 && code == kClicked) {
        EndDialog(kOk);
    } else if (id == 302 && code == kClicked) {
        EndDialog(kCancel);
    }
}

// ---- 205 ----

void CDevGenInfoPage::OnInitDialog() {
    tabText = DeviceName(m_dev);
    C(405).text = GetPropText(m_dev, zqDevConfigDisplayName);
}

void CDevGenInfoPage::OnSetActive() {
    if (sheet) sheet->SetWizardButtons(kBack | kNext);
}

void CDevGenInfoPage::WriteName() {
    SetProp(m_dev, zqDevConfigDisplayName, Str(C(405).text));
}

void CDevGenInfoPage::OnCommand(int id, int code) {
    if (id == 405 && code == kKillFocus) WriteName();
}

bool CDevGenInfoPage::OnKillActive() {
    // Stored again on leaving, so the name is kept even if the field never reported losing the
    // focus. The page never blocks the change.
    WriteName();
    return true;
}

long CDevGenInfoPage::OnWizardNext() {
    const long type = GetPropLong(m_dev, zqDevConfigControllerType);
    // SheetModel::Leave reads a positive answer as a template id, so types 21 and 13 jump to page
    // 208, the summary. The 0 for other types moves on by one page.
    return type == 21 || type == 13 ? 208 : 0;
}

// ---- 208 ----

namespace {
std::string FromTable(long v, std::initializer_list<std::pair<long, const char*>> table) {
    // A value not in the table gives empty text, so the summary shows a blank for it instead of
    // failing.
    for (const auto& [k, text] : table)
        if (k == v) return text;
    return {};
}
std::string BaudText(long v) {
    static const long rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    // Only listed rates are printed: 9600 gives "9600", while 9601 gives empty text.
    for (long r : rates)
        if (r == v) return std::to_string(r);
    return {};
}
} // namespace

std::string CDevSummaryPage::SummaryText(IZQSystemReqd* dev) {
    const std::string id = DeviceUniqueId(dev);
    const long cls = DeviceClassOf(dev), type = DeviceTypeOf(dev);
    std::string support;
    // The path is asked for only when both codes are 1, which the tables below name
    // zqDevClassDetector and zqDevTypeMCD. dev is tested because the interface is called directly
    // here. A failed call leaves support empty, which selects the shorter text further down.
    if (cls == 1 && type == 1 && dev) {
        CComBSTR path;
        if (SUCCEEDED(dev->get_SupportFilesPath(&path)) && path) support = qor::com::BstrToUtf8(path);
    }
    // link chooses the layout of the settings text below; the other values only fill it in.
    const long link = ReadCommLong(dev, zqCPTCommType), port = ReadCommLong(dev, zqCPTPortNum);
    const std::string name = ReadCommText(dev, zqCPTDeviceName);
    const long baud = ReadCommLong(dev, zqCPTBaudRate), data = ReadCommLong(dev, zqCPTDatabits),
               parity = ReadCommLong(dev, zqCPTParitybits), stop = ReadCommLong(dev, zqCPTStopbits);
    const std::string linkText = FromTable(link, {{1, "GPIB"}, {2, "SERIAL"}, {3, "TCPIP"}, {4, "USB"}});
    std::string line;
    // Every link but 1 (GPIB) gets the long form with the serial settings, TCPIP, USB and unknown
    // codes included. GPIB shows the support path when one was read, and otherwise just the first
    // line.
    if (link != 1) {
        // Parity and stop bits are codes, not amounts: a stop value of 1 prints "1.5" and 2 prints
        // "2". The data bits are printed as the number read.
        line = qor::os::Format(
            "\tType: %s\tPort number: %ld\tDevice Name: %s\r\n\tBaud rate: %s\tParity: %s\tStop "
            "bits: %s\tData bits: %ld\r\n",
            linkText.c_str(), port, name.c_str(), BaudText(baud).c_str(),
            FromTable(parity, {{0, "No Parity"}, {1, "Odd"}, {2, "Even"}, {3, "Mark"}, {4, "Space"}}).c_str(),
            FromTable(stop, {{0, "1"}, {1, "1.5"}, {2, "2"}}).c_str(), data);
    } else if (!support.empty()) {
        line = qor::os::Format("\tType: %s\tPort number: %ld\tDevice Name: %s\r\n\tConfig file path: %s\r\n",
                               linkText.c_str(), port, name.c_str(), support.c_str());
    } else {
        line = qor::os::Format("\tType: %s\tPort number: %ld\tDevice Name: %s\r\n", linkText.c_str(), port,
                               name.c_str());
    }
    // The summary shows these names as they are written here, so a change to a string changes what
    // the user reads.
    const std::string clsText = FromTable(cls, {{1, "zqDevClassDetector"},
                                                {2, "zqDevClassMono"},
                                                {3, "zqDevClassAccessory"},
                                                {4, "zqDevClassLightSource"}});
    const std::string typeText = FromTable(type, {{1, "zqDevTypeMCD"},
                                                  {2, "zqDevTypeSCD"},
                                                  {3, "zqDevTypeMono"},
                                                  {4, "zqDevTypeFW"},
                                                  {5, "zqDevTypePolarizer"},
                                                  {6, "zqDevTypeTempControl"},
                                                  {7, "zqDevTypeXY"},
                                                  {8, "zqDevTypeXYZ"},
                                                  {9, "zqDevTypeSC"},
                                                  {10, "zqDevTypeChopper"}});
    return "Device ID: " + id + "\r\nDevice Class: " + clsText + "\r\nDevice Type: " + typeText +
           "\r\nCommunication Settings:\r\n " + line + "\r\n";
}

void CDevSummaryPage::OnInitDialog() {
    tabText = DeviceName(m_dev);
    // Disabled because the text is for reading only; nothing on this page is read back from it.
    C(413).enabled = false;
    C(413).text = SummaryText(m_dev);
}

void CDevSummaryPage::OnSetActive() {
    if (!sheet) return;
    // kFinish is passed alone, without the kBack and kNext of the general information page. The
    // button is then relabelled to say that finishing applies the settings.
    sheet->SetWizardButtons(kFinish);
    sheet->SetFinishText("Apply");
}

} // namespace zqdc
