// The device loop, the choice of new IDs and the device sheets.
#include "zqdc/configurator.h"

#include <algorithm>
#include <memory>

#include <zq/component_helpers.h>
#include <zq/zqdeviceconfig.h>

#include "zqdc/common.h"
#include "zqdc/pages.h"

namespace zqdc {

namespace {
// Selects the pages of a sheet and the catalogues that must be present before it is shown.
enum SheetKind { kMonoSheet, kCcdSheet, kScdSheet, kFwSheet };
}

CDeviceConfigurator::CDeviceConfigurator()
    : m_classNames{u"Monochromator", u"Detector", u"Accessory", u"Light Source"} {}

CDeviceConfigurator::~CDeviceConfigurator() = default;

// A class of 0 means that nothing is chosen, which makes QA ask for the type again. The list of
// configured devices and the start index are kept.
void CDeviceConfigurator::Reset() {
    deviceClass = 0;
    deviceType = 0;
    m_newId.clear();
}

// A monochromator is recognised by its class alone; the others need class and type. Any other pair
// gives an empty prefix.
std::string CDeviceConfigurator::Prefix(long cls, long type) {
    if (cls == zqDevClassDetector && type == zqDevTypeMCD) return "CCD";
    if (cls == zqDevClassDetector && type == zqDevTypeSCD) return "SCD";
    if (cls == zqDevClassMono) return "Mono";
    if (cls == zqDevClassAccessory && type == zqDevTypeFW) return "FW";
    return {};
}

// Collects the IDs already configured and counts the devices of the chosen kind to get a first
// number for the new one. It reads deviceClass and subTypeValue, so both must be set before.
// Without a browser the ID list is empty and the start index is left alone.
void CDeviceConfigurator::CountExisting() {
    m_existingIds.clear();
    long count = 0;
    if (!m_browser) return;
    auto walk = [&](auto first, auto next, auto counts) {
        CComBSTR name, id;
        (void)first(&name, &id);
        // The walk ends at the first empty ID. Both strings are emptied before the next call,
        // which frees them and ensures that a call that delivers nothing leaves the ID empty and
        // stops the loop.
        while (id && SysStringLen(id) > 0) {
            if (counts(qor::com::BstrToUtf8(id))) ++count;
            name.Empty();
            id.Empty();
            (void)next(&name, &id);
        }
    };
    (void)m_browser->Load();
    // Every configured ID, so that a new one never lands on an existing device's key.
    walk([&](BSTR* n, BSTR* i) { return m_browser->GetFirstDevice(n, i); },
         [&](BSTR* n, BSTR* i) { return m_browser->GetNextDevice(n, i); },
         [&](const std::string& id) {
             m_existingIds.push_back(id);
             // This walk only collects; returning false keeps devices of other kinds out of the
             // count.
             return false;
         });
    if (deviceClass == zqDevClassMono) {
        walk([&](BSTR* n, BSTR* i) { return m_browser->GetFirstMono(n, i); },
             [&](BSTR* n, BSTR* i) { return m_browser->GetNextMono(n, i); },
             [](const std::string&) { return true; });
    } else if (deviceClass == zqDevClassDetector) {
        const std::string prefix = subTypeValue == 2 ? "SCD" : "CCD";
        walk([&](BSTR* n, BSTR* i) { return m_browser->GetFirstDetector(n, i); },
             [&](BSTR* n, BSTR* i) { return m_browser->GetNextDetector(n, i); },
             [&](const std::string& id) { return id.compare(0, 3, prefix) == 0; });
    } else if (deviceClass == zqDevClassAccessory) {
        const LONG accType = subTypeValue;
        walk([&](BSTR* n, BSTR* i) { return m_browser->GetFirstAccessory(accType, n, i); },
             [&](BSTR* n, BSTR* i) { return m_browser->GetNextAccessory(accType, n, i); },
             [](const std::string&) { return true; });
    }
    (void)m_browser->Unload();
    // A start index set from outside has priority. Otherwise two devices found give a start of 3.
    if (!m_startIndexSet) m_startIndex = count + 1;
}

// Tries numbers upwards from the start index until one is free. With CCD1 and CCD3 on record the
// count is 2, so it starts at 3, finds CCD3 taken and chooses CCD4. The gap at 2 is not filled.
void CDeviceConfigurator::ChooseNewId() {
    const std::string prefix = Prefix(deviceClass, deviceType);
    for (long long n = m_startIndex;; ++n) {
        const std::string candidate = prefix + std::to_string(n);
        const bool taken =
            std::any_of(m_configured.begin(), m_configured.end(),
                        [&](const CComPtr<IZQSystemReqd>& d) { return DeviceUniqueId(d) == candidate; }) ||
            std::find(m_existingIds.begin(), m_existingIds.end(), candidate) != m_existingIds.end();
        if (!taken) {
            m_newId = candidate;
            return;
        }
    }
}

// Creates the component, gives it the new ID and lets the user fill its pages. The device is kept
// and saved only if the sheet was accepted; otherwise the selection is reset.
template <class First> void CDeviceConfigurator::RunSheet(WizardUi& ui, const char16_t* progId, int kind) {
    CComPtr<First> first = zq::TryCreateByProgId<First>(progId);
    if (!first) return;
    CComPtr<IZQSystemReqd> sys;
    if (FAILED(first->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&sys))) || !sys) return;
    (void)sys->put_Uniqueid(CComBSTR(m_newId));
    // A path that is already set is not replaced by the default.
    if (kind == kMonoSheet && GetPropText(sys, zqMonoDBFilePath).empty() && deviceClass == zqDevClassMono) {
        // The default folder of the monochromator catalogue, when the installation is recorded.
        zq::KeyCloser key;
        if (qor::os::RegOpenKeyEx(qor::os::HKEY_LOCAL_MACHINE, "Software\\Vantrel", 0,
                                  qor::os::KEY_QUERY_VALUE, &key.key) == 0) {
            SetProp(sys, zqMonoDBFilePath,
                    Str(InstallationRoot() + "\\" + "Vantrel\\Common\\ZQ Components\\Monos\\ZQMono"),
                    CComVariant::Missing());
        }
    }

    SheetModel sheet(m_newId);
    // Built for every kind of sheet, because its constructor loads the catalogues whose presence
    // decides below whether the sheet is shown.
    CDevCommParamsPage comm(sys);
    CDevGenInfoPage gen(sys);
    CDevSummaryPage summary(sys);
    // The sheet is given plain pointers, so these owners and the pages above must live until
    // RunSheet has returned.
    std::unique_ptr<PageModel> extra, front;
    bool show = false;
    switch (kind) {
    case kMonoSheet: {
        show = comm.IsMonoCatalogFound() && comm.HoldsDevice();
        CComPtr<IZQMonoReqd> mono;
        first->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&mono));
        front = std::make_unique<CMonoTypePage>(sys);
        extra = std::make_unique<CMonoAccPage>(mono);
        // The type page comes first, which is why the communications page offers a Back button for
        // a monochromator.
        sheet.AddPage(front.get());
        sheet.AddPage(&comm);
        sheet.AddPage(&gen);
        sheet.AddPage(extra.get());
        sheet.AddPage(&summary);
        break;
    }
    case kCcdSheet: {
        show = comm.IsControllerCatalogFound() && comm.IsUSBDevCatalogFound();
        CComPtr<IZQCCDReqd> ccd;
        first->QueryInterface(IZQCCDReqd::uuid, reinterpret_cast<void**>(&ccd));
        extra = std::make_unique<CCCDTabFilePage>(ccd);
        sheet.AddPage(&comm);
        sheet.AddPage(&gen);
        sheet.AddPage(extra.get());
        sheet.AddPage(&summary);
        break;
    }
    case kScdSheet:
        // Besides the two catalogues this sheet needs the detector database, from which the
        // communications page sends the gains.
        show = comm.IsControllerCatalogFound() && comm.IsUSBDevCatalogFound() && comm.IsSCDDatabaseFound();
        sheet.AddPage(&comm);
        sheet.AddPage(&gen);
        sheet.AddPage(&summary);
        break;
    case kFwSheet: {
        // The communications page needs its catalogues to hold the device.
        show = comm.HoldsDevice();
        CComPtr<IZQFilterWheelReqd> fw;
        first->QueryInterface(IZQFilterWheelReqd::uuid, reinterpret_cast<void**>(&fw));
        extra = std::make_unique<CFWInfoPage>(fw);
        sheet.AddPage(&comm);
        sheet.AddPage(&gen);
        sheet.AddPage(extra.get());
        sheet.AddPage(&summary);
        break;
    }
    default:
        break;
    }
    // If a required catalogue is missing the sheet is never opened, and the outcome is the same as
    // a cancel.
    if (show && ui.RunSheet(sheet)) {
        // Holding a reference keeps the device alive after this method and lets ChooseNewId see
        // its ID as taken.
        m_configured.push_back(sys);
        (void)sys->Save();
        return;
    }
    Reset();
}

// Maps class and type to a component and its sheet. A combination without an entry, such as a
// light source, does nothing.
void CDeviceConfigurator::ConfigureDevice(WizardUi& ui) {
    if (deviceClass == zqDevClassDetector && deviceType == zqDevTypeMCD)
        RunSheet<IZQCCDReqd>(ui, u"ZQCCD.ZQMCD", kCcdSheet);
    else if (deviceClass == zqDevClassDetector && deviceType == zqDevTypeSCD)
        RunSheet<IZQSCDReqd>(ui, u"ZQSCD.ZQSCD", kScdSheet);
    else if (deviceClass == zqDevClassMono)
        RunSheet<IZQMonoReqd>(ui, u"ZQMono.Monochromator", kMonoSheet);
    else if (deviceClass == zqDevClassAccessory && deviceType == zqDevTypeFW)
        RunSheet<IZQFilterWheelReqd>(ui, u"ZQFilterWheel.ZQFilterWheelInterface", kFwSheet);
}

// Runs the dialogue with the user. If the class was preset by the caller, one device is configured
// and the loop ends; if the type dialog was shown, it comes back after each device until it is
// cancelled.
void CDeviceConfigurator::QA(WizardUi& ui) {
    m_browser.Release();
    // A failed creation leaves the pointer null, and CountExisting tests for that, so the wizard
    // goes on without the list of existing devices.
    if (FAILED(m_browser.CoCreateInstance(CLSID_ZQConfigBrowerInterface, nullptr, CLSCTX_INPROC_SERVER)))
        m_browser.Release();
    bool more = true, typeShown = false;
    while (more) {
        int result = kOk;
        if (deviceClass == 0) {
            CDevTypeDlg dlg(*this);
            result = ui.RunModal(dlg);
            typeShown = true;
        }
        if (result == kOk) {
            if (deviceClass == zqDevClassDetector || deviceClass == zqDevClassAccessory) {
                CDevSubTypeDlg sub(*this);
                // Cancelling here skips the device but not the loop, so the user returns to the
                // type dialog if that is where the choice began.
                if (ui.RunModal(sub) == kOk) {
                    // Must be stored before CountExisting, which uses it to pick the detector
                    // prefix or the accessory type; ChooseNewId in turn needs the index and IDs
                    // found there.
                    subTypeValue = sub.SubType();
                    CountExisting();
                    ChooseNewId();
                    ConfigureDevice(ui);
                }
            } else if (deviceClass == zqDevClassMono || deviceClass == zqDevClassLightSource) {
                CountExisting();
                ChooseNewId();
                ConfigureDevice(ui);
            }
            // Clears the class so that the next round starts with the type dialog again.
            Reset();
            if (!typeShown) more = false;
        } else {
            Reset();
            more = false;
        }
    }
    m_browser.Release();
}

// An empty path means no file was chosen. If the engine cannot be created the request ends without
// a message, and the result of the load is not passed on.
void CDeviceConfigurator::LoadFromDisk(WizardUi& ui) {
    const std::string path = ui.AskConfigurationFile();
    if (path.empty()) return;
    CComPtr<IZQConfigEngine> engine = zq::TryCreateByProgId<IZQConfigEngine>(u"Configure.ConfigEngine");
    if (!engine) return;
    (void)engine->LoadFromFile(CComBSTR(path));
}

} // namespace zqdc
