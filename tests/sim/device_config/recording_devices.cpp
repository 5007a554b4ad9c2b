// The recording fakes of the wizard's outside components.
#include "qor/sim/recording_devices.h"

#include <algorithm>
#include <atomic>

#include <qor/com/com.h>
#include <qor/os/registry.h>
#include <zq/zqdeviceconfig.h>

#include "qor/sim/plain_factory.h"
#include "qor/sim/ref_counted.h"
#include "qor/sim/zq_stubs.h"

namespace qor::sim {

namespace {

// Each id is used twice, to register the class object and as the registry value of its ProgID.
// Both must stay the same constant, or a lookup by ProgID would lead to an id with no factory.
const CLSID kScdClsid = QOR_GUID("6B1D1E7A-51C0-4F2B-9E0B-3D8F3A1C0D01");
const CLSID kFwClsid = QOR_GUID("6B1D1E7A-51C0-4F2B-9E0B-3D8F3A1C0D02");
const CLSID kEngineClsid = QOR_GUID("6B1D1E7A-51C0-4F2B-9E0B-3D8F3A1C0D03");

// Joins the parts with commas: "502" and "VT_I2:0" give "502,VT_I2:0". A comma is added only once
// the text is not empty, so the first part must have text; the callers here pass a number first.
std::string Args(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts)
        s += (s.empty() ? "" : ",") + p;
    return s;
}

// Only Refuse turns into a failure code. Garbage and NoSystemReqd still give S_OK and show up in
// the data or in QueryInterface instead. The mode is read at each call, so a test can switch it
// while a device is alive.
HRESULT Answer() {
    return DeviceFakes().mode == FakeMode::Refuse ? E_FAIL : S_OK;
}

// A VARIANT a garbage-answering fake gives: a type no caller expects.
void Garbage(VARIANT* out) {
    // Frees what the caller's VARIANT held before its type is overwritten, so it must come in
    // initialised.
    VariantClear(out);
    out->vt = VT_ERROR;
    out->scode = E_UNEXPECTED;
}

// Behaviour shared by the device fakes: Itf is the interface handed out and Base the chain of
// stubs that fills in the remaining methods. Each device keeps its own values for reading back,
// while DeviceFakes() gets a text copy for the test to inspect. Setters log in every mode but
// store only in Normal.
template <class Itf, class Base> class Device : public qor::sim::RefCounted<NoDispatch<Base>> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        const bool system = riid == IZQSystemReqd::uuid || riid == IZQDeviceReqd::uuid;
        // Both the system and the device interface are withheld in this mode, while the device's
        // own interface is still found, so a caller gets an object and fails only at the second
        // query.
        if (system && DeviceFakes().mode == FakeMode::NoSystemReqd) return E_NOINTERFACE;
        // Detectors also answer to the general detector interface; for the other devices the
        // is_base_of test is false at compile time. One Itf pointer serves every id accepted here,
        // which relies on Itf inheriting from those interfaces in a single line.
        if (riid == IUnknown::uuid || riid == IDispatch::uuid || riid == Itf::uuid || system ||
            (std::is_base_of_v<IZQDetectorReqd, Itf> && riid == IZQDetectorReqd::uuid)) {
            *ppv = static_cast<Itf*>(this);
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    HRESULT Save() override {
        DeviceFakes().calls.push_back("Save()");
        // Counts attempts: a refused save is logged and counted too.
        ++DeviceFakes().saves;
        return Answer();
    }
    HRESULT get_Name(BSTR* out) override {
        DeviceFakes().calls.push_back("get_Name()");
        if (!out) return E_POINTER;
        *out = qor::com::AllocBstr(name_);
        return Answer();
    }
    HRESULT put_Name(BSTR v) override {
        DeviceFakes().calls.push_back("put_Name(" + qor::com::BstrToUtf8(v) + ")");
        // In the other modes the call is in the log but the old name stays, so a test can tell a
        // name that was sent from one that was kept.
        if (DeviceFakes().mode == FakeMode::Normal) name_ = qor::com::BstrToUtf8(v);
        return Answer();
    }
    HRESULT get_SupportFilesPath(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = qor::com::AllocBstr("");
        return Answer();
    }
    HRESULT ReadCommSetting(zqCommParamType which, VARIANT* out) override {
        DeviceFakes().calls.push_back("ReadCommSetting(" + std::to_string(which) + ")");
        if (!out) return E_POINTER;
        if (DeviceFakes().mode == FakeMode::Garbage) {
            Garbage(out);
            return S_OK;
        }
        // A setting that was never stored leaves the caller with VT_EMPTY and, outside Refuse, a
        // success code.
        VariantClear(out);
        auto it = comm_.find(which);
        if (it != comm_.end()) VariantCopy(out, &it->second);
        return Answer();
    }
    HRESULT UpdateCommSetting(zqCommParamType which, VARIANT v) override {
        DeviceFakes().calls.push_back("UpdateCommSetting(" +
                                      Args({std::to_string(which), DescribeVariant(v)}) + ")");
        if (DeviceFakes().mode == FakeMode::Normal) {
            // comm_ keeps the typed value for ReadCommSetting; the shared map keeps its
            // description, such as "VT_I4:5", for the test.
            comm_[which] = CComVariant(v);
            DeviceFakes().commSettings[which] = DescribeVariant(v);
        }
        return Answer();
    }
    HRESULT get_Uniqueid(BSTR* out) override {
        if (!out) return E_POINTER;
        *out =
            qor::com::AllocBstr(DeviceFakes().mode == FakeMode::Garbage ? std::string("\x01garbage") : id_);
        return Answer();
    }
    HRESULT put_Uniqueid(BSTR v) override {
        DeviceFakes().calls.push_back("put_Uniqueid(" + qor::com::BstrToUtf8(v) + ")");
        // The shared copy holds the id last written to any device, whereas id_ belongs to this
        // one.
        if (DeviceFakes().mode == FakeMode::Normal) id_ = DeviceFakes().uniqueId = qor::com::BstrToUtf8(v);
        return Answer();
    }
    HRESULT get_DeviceClass(zqDeviceClass* out) override {
        if (!out) return E_POINTER;
        *out = DeviceFakes().mode == FakeMode::Garbage ? zqDeviceClass(77) : cls_;
        return Answer();
    }
    HRESULT get_DeviceType(zqDeviceType* out) override {
        if (!out) return E_POINTER;
        *out = DeviceFakes().mode == FakeMode::Garbage ? zqDeviceType(-5) : type_;
        return Answer();
    }
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty id, VARIANT* out) override {
        DeviceFakes().calls.push_back("GetDeviceConfigProperty(" + std::to_string(id) + ")");
        if (!out) return E_POINTER;
        VariantClear(out);
        if (DeviceFakes().mode == FakeMode::Garbage) {
            Garbage(out);
            return S_OK;
        }
        // A stored value comes first, then the device name for the display name property, then
        // integer 0. A property that was never set is therefore not an error to the caller.
        auto it = props_.find(id);
        if (it != props_.end())
            VariantCopy(out, &it->second);
        else if (id == zqDevConfigDisplayName)
            CComVariant(name_.c_str()).Detach(out);
        else
            CComVariant(int32_t(0)).Detach(out);
        return Answer();
    }
    HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty id, VARIANT v1, VARIANT v2, VARIANT v3,
                                    VARIANT v4) override {
        // All four values go into the log, but only the first is kept and read back.
        DeviceFakes().calls.push_back("SetDeviceConfigProperty(" +
                                      Args({std::to_string(id), DescribeVariant(v1), DescribeVariant(v2),
                                            DescribeVariant(v3), DescribeVariant(v4)}) +
                                      ")");
        if (DeviceFakes().mode == FakeMode::Normal) {
            props_[id] = CComVariant(v1);
            DeviceFakes().properties[id] = DescribeVariant(v1);
            // A display name set as a string also renames the device, so get_Name follows it. A
            // value of another type is stored as a property and leaves the name alone.
            if (id == zqDevConfigDisplayName && v1.vt == VT_BSTR) name_ = qor::com::BstrToUtf8(v1.bstrVal);
        }
        return Answer();
    }

protected:
    // A new device's link as the device base starts it.
    Device(zqDeviceClass c, zqDeviceType t) : cls_(c), type_(t) {
        // These go straight into comm_, past UpdateCommSetting, so neither the call log nor the
        // shared commSettings shows them. What a test finds there was written by a caller.
        comm_[zqCPTCommType] = CComVariant(int32_t(1));
        comm_[zqCPTPortNum] = CComVariant(int32_t(1));
        comm_[zqCPTDeviceName] = CComVariant("Unknown");
        comm_[zqCPTBaudRate] = CComVariant(int32_t(19200));
        comm_[zqCPTDatabits] = CComVariant(int32_t(8));
        comm_[zqCPTParitybits] = CComVariant(int32_t(0));
        comm_[zqCPTStopbits] = CComVariant(int32_t(0));
    }
    virtual ~Device() = default;

private:
    std::string name_ = "Unknown", id_ = "Unknown";
    zqDeviceClass cls_;
    zqDeviceType type_;
    // CComVariant owns its copy, so strings stay valid after the caller frees its own and are
    // released with the device.
    std::map<long, CComVariant> comm_;
    std::map<long, CComVariant> props_;
};

using ScdBase = IZQSCDReqdStub<IZQDetectorReqdStub<IZQSystemReqdStub<IZQDeviceReqdStub<IZQSCDReqd>>>>;
// Adds only the class and type codes; everything else comes from Device and the stubs.
class FakeScd final : public Device<IZQSCDReqd, ScdBase> {
public:
    FakeScd() : Device(zqDevClassDetector, zqDevTypeSCD) {}
};

using FwBase = IZQFilterWheelReqdStub<
    IZQAccIndexReqdStub<IZQAccessoryReqdStub<IZQSystemReqdStub<IZQDeviceReqdStub<IZQFilterWheelReqd>>>>>;
class FakeFilterWheel final : public Device<IZQFilterWheelReqd, FwBase> {
public:
    FakeFilterWheel() : Device(zqDevClassAccessory, zqDevTypeFW) {}
    // The filter data goes to the log alone; nothing is stored to be read back.
    HRESULT SetFilterInfo(int index, BSTR description, double minWl, double maxWl) override {
        DeviceFakes().calls.push_back("SetFilterInfo(" +
                                      Args({std::to_string(index), qor::com::BstrToUtf8(description),
                                            qor::com::FormatDouble(minWl), qor::com::FormatDouble(maxWl)}) +
                                      ")");
        return Answer();
    }
};

using MonoBase = IZQMonoReqdStub<IZQSystemReqdStub<IZQDeviceReqdStub<IZQMonoReqd>>>;
class FakeMono final : public Device<IZQMonoReqd, MonoBase> {
public:
    FakeMono() : Device(zqDevClassMono, zqDevTypeMono) {}
    HRESULT IsSubItemInstalled(MonoSubItemType type, VARIANT_BOOL* out) override {
        DeviceFakes().calls.push_back("IsSubItemInstalled(" + std::to_string(type) + ")");
        if (!out) return E_POINTER;
        // An item counts as installed unless its number is listed, so the default empty list
        // reports every item as present.
        const auto& off = DeviceFakes().notInstalled;
        *out = std::find(off.begin(), off.end(), int(type)) == off.end() ? 1 : 0;
        return Answer();
    }
    HRESULT GetCurrentGratingWithDetails(double* density, VARIANT* densities, VARIANT* blazes,
                                         VARIANT* descriptions) override {
        DeviceFakes().calls.push_back("GetCurrentGratingWithDetails()");
        // All four outputs are required; the call is logged before this check, so a rejected call
        // still shows.
        if (!density || !densities || !blazes || !descriptions) return E_POINTER;
        const FakeLog& f = DeviceFakes();
        *density = f.densities.empty() ? 0 : f.densities[0];
        if (f.twoD) {
            // Only the shape is built here: two densities give a 2 by 2 array, and no density is
            // put into it. The single density output still carries the first one.
            SAFEARRAYBOUND b[2] = {{ULONG(f.densities.size()), 0}, {2, 0}};
            densities->vt = VT_ARRAY | VT_R8;
            densities->parray = SafeArrayCreate(VT_R8, 2, b);
        } else {
            densities->vt = VT_ARRAY | VT_R8;
            densities->parray = SafeArrayCreateVector(VT_R8, 0, ULONG(f.densities.size()));
            for (LONG i = 0; i < LONG(f.densities.size()); ++i)
                SafeArrayPutElement(densities->parray, &i, &f.densities[size_t(i)]);
        }
        // Each array takes its length from its own list, so a test can give the gratings fewer
        // blazes or descriptions than densities.
        auto texts = [](VARIANT* out, const std::vector<std::string>& list) {
            out->vt = VT_ARRAY | VT_BSTR;
            out->parray = SafeArrayCreateVector(VT_BSTR, 0, ULONG(list.size()));
            for (LONG i = 0; i < LONG(list.size()); ++i) {
                CComBSTR b(list[size_t(i)]);
                // SafeArrayPutElement copies the string, so b may free its own at the end of each
                // round.
                SafeArrayPutElement(out->parray, &i, static_cast<BSTR>(b));
            }
        };
        texts(blazes, f.blazes);
        texts(descriptions, f.descriptions);
        return Answer();
    }
};

// Built directly on the engine interface without the stubs, so the IDispatch methods are written
// out here. They offer no names and no Invoke: callers must use the interface itself. Its
// QueryInterface does not depend on the fake mode.
class FakeEngine final : public qor::sim::RefCounted<IZQConfigEngine> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IUnknown::uuid && riid != IDispatch::uuid && riid != IZQConfigEngine::uuid)
            return E_NOINTERFACE;
        *ppv = static_cast<IZQConfigEngine*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT LoadFromFile(BSTR path) override {
        // The path is noted even when the call is refused, and the file itself is not opened.
        DeviceFakes().loadedFiles.push_back(qor::com::BstrToUtf8(path));
        return Answer();
    }
};

// Static factories outlive any FakeRegistration, which registers their addresses. The
// monochromator has none because NewRecordingMono creates it directly.
qor::sim::PlainClassFactory<FakeScd> g_scd;
qor::sim::PlainClassFactory<FakeFilterWheel> g_fw;
qor::sim::PlainClassFactory<FakeEngine> g_engine;

void RegisterProgId(const std::string& progId, REFCLSID clsid) {
    namespace reg = qor::os::reg;
    // For "ZQSCD.ZQSCD" the key is SOFTWARE\Classes\ZQSCD.ZQSCD\CLSID, the place where a ProgID is
    // resolved to its class id.
    const std::string key = "SOFTWARE\\Classes\\" + progId + "\\CLSID";
    reg::CreateKey(reg::Hive::LocalMachine, key);
    reg::SetValue(reg::Hive::LocalMachine, key, "", reg::Value::String(qor::com::GuidToString(clsid)));
}

void UnregisterProgId(const std::string& progId) {
    namespace reg = qor::os::reg;
    // Removes the whole ProgID key, with anything else stored below it, not just the CLSID subkey.
    reg::DeleteTree(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\" + progId);
}

// Constructor and destructor both walk this table, so an entry added here is written and removed
// again. Its class object still has to be registered separately in the constructor.
const std::pair<const char*, const CLSID*> kProgIds[] = {{"ZQSCD.ZQSCD", &kScdClsid},
                                                         {"ZQFilterWheel.ZQFilterWheelInterface", &kFwClsid},
                                                         {"Configure.ConfigEngine", &kEngineClsid}};

} // namespace

std::vector<std::string> FakeLog::Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

CComPtr<IZQMonoReqd> NewRecordingMono(const std::string& name) {
    CComPtr<IZQMonoReqd> mono(new FakeMono);
    // The name goes through the recorded setter, so it sticks only in Normal mode. The log is then
    // emptied so that tests do not see this call, which also drops entries made earlier by other
    // devices.
    mono->put_Name(CComBSTR(name));
    DeviceFakes().calls.clear();
    return mono;
}

FakeLog& DeviceFakes() {
    // Created at the first call and shared by the whole process, so its contents carry over from
    // test to test until Clear(), which leaves the mode and the grating answers as they are.
    static FakeLog log;
    return log;
}

std::string DescribeVariant(const VARIANT& v) {
    // Must come before the conversion: a missing argument is a VT_ERROR value, and it is described
    // by this word alone, with no type in front.
    if (qor::com::IsMissing(v)) return "missing";
    std::string value;
    if (v.vt == VT_BSTR) {
        value = qor::com::BstrToUtf8(v.bstrVal);
    } else {
        CComVariant t;
        // An integer 5 becomes "VT_I4:5". A value that cannot be turned into text, such as an
        // array, keeps its type name and has nothing after the colon.
        if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)) && t.vt == VT_BSTR)
            value = qor::com::BstrToUtf8(t.bstrVal);
    }
    return qor::com::VarTypeName(v.vt) + ":" + value;
}

FakeRegistration::FakeRegistration() {
    DWORD cookie = 0;
    // Only cookies of successful registrations are kept, so the destructor revokes nothing that
    // was not registered. A failure is not reported here; it shows when a caller cannot create the
    // object.
    if (SUCCEEDED(qor::com::RegisterClassObject(kScdClsid, &g_scd, &cookie))) cookies_.push_back(cookie);
    if (SUCCEEDED(qor::com::RegisterClassObject(kFwClsid, &g_fw, &cookie))) cookies_.push_back(cookie);
    if (SUCCEEDED(qor::com::RegisterClassObject(kEngineClsid, &g_engine, &cookie)))
        cookies_.push_back(cookie);
    // The ProgIDs are published last, once the class objects they lead to have been registered.
    for (const auto& [progId, clsid] : kProgIds)
        RegisterProgId(progId, *clsid);
}

FakeRegistration::~FakeRegistration() {
    for (DWORD c : cookies_)
        qor::com::RevokeClassObject(c);
    for (const auto& [progId, clsid] : kProgIds)
        UnregisterProgId(progId);
}

} // namespace qor::sim
