// ZQCommonObjects as a client sees it: registered from bin/components, every class created by
// ProgID through CoCreateInstance, called late-bound by name, and an event received through a
// connection point.
#include <zq/zqcommonobjects_ids.h>
#include <zq/zqsystemlib.h>

#include <qor/os/module.h>
#include <qor/os/registry.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
namespace reg = qor::os::reg;
using qor::com::InvokeByName;

// Registers the built component library in a temporary data root and then uses its classes as an
// outside client would. The suite setup must succeed first, because ProgID lookups and object
// creation depend on the entries it makes. Many calls go by name through InvokeByName, which also
// tests the dispatch tables and argument conversion. CTestDevice and Sink are the two ends of an
// event: the device creates the event information through the server and fires it, and the sink
// reads it back by name. The logger is one shared object, so a change to it can be seen by other
// tests.
QOR_COM_MODULE_NO_EXPORTS([](qor::com::ComModule&) {})

namespace {

// Fixture whose state is static because the setup runs once for the whole suite; `root` is the
// temporary data folder and `module` the path of the library under test.
class Server : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the trailing X characters in place, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/zqcommonXXXXXX";
        root = mkdtemp(tmpl);
        setenv("QOR_DATA", root.c_str(), 1);
        // Comes after QOR_DATA is set, so that registry data cached earlier is not used in place
        // of the new root.
        reg::DropCache();
        const char* bin = std::getenv("QOR_BIN");
        ASSERT_NE(bin, nullptr);
        qor::com::SetProgramFolder(bin);
        module = std::string(bin) + "/components/ZQCommonObjects.so";
        ASSERT_EQ(qor::com::RegisterServerLibrary(module), S_OK);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload does not throw, so a failed clean-up cannot break the run.
        fs::remove_all(root, ec);
    }
    static HRESULT CanUnloadNow() {
        // Looks up the library already loaded in this process under its canonical path, since
        // QOR_BIN may hold a relative or linked one. A missing export gives E_FAIL, which matches
        // neither of the answers the tests expect.
        auto fn = qor::os::GetProcAddressAs<HRESULT (*)()>(qor::os::GetModuleHandle(fs::canonical(module)),
                                                           "DllCanUnloadNow");
        return fn ? fn() : E_FAIL;
    }
    static CComPtr<IDispatch> Create(const char* progId) {
        CComPtr<IDispatch> d;
        EXPECT_EQ(d.CoCreateInstance(progId), S_OK) << progId;
        return d;
    }
    // Arguments go in declared order, first parameter first. The returned variant owns its string,
    // so a `bstrVal` read from the temporary stays valid only until the end of that full
    // expression.
    static CComVariant Call(IDispatch* d, const char* name, WORD kind, std::initializer_list<VARIANT> args) {
        CComVariant r;
        EXPECT_EQ(InvokeByName(d, name, kind, args, &r), S_OK) << name;
        return r;
    }
    static std::string root, module;
};
std::string Server::root, Server::module;

// A missing value becomes the text "<missing>", so a comparison fails with a readable message
// instead of dereferencing an empty optional.
std::string Default(const std::string& key) {
    auto v = reg::GetValue(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\" + key, "");
    return v ? v->AsString() : "<missing>";
}

// A device that fires OperationStatus with an event information object made by ProgID.
class CTestDevice : public CComObjectRoot,
                    public IDispatchImpl<CTestDevice, IZQSimpleDevice>,
                    public qor::com::ConnectionPointHolder {
public:
    BEGIN_COM_MAP(CTestDevice)
    COM_INTERFACE_ENTRY(IZQSimpleDevice)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    HRESULT FinalConstruct() {
        // The points are tied to the controlling unknown; if they cannot be made, construction
        // fails and no device is handed out.
        return CreatePoints(GetControllingUnknown(), {DIID__IZQDeviceReqdEvents}) ? S_OK : E_OUTOFMEMORY;
    }
    // Undoes FinalConstruct by dropping the points when the last reference goes.
    void FinalRelease() { DropPoints(); }
    // Needs the server to be registered, since the event information is created by ProgID; if that
    // fails, the error is returned and nothing is fired.
    HRESULT FireOperationStatus(LONG status, const char* text) {
        CComPtr<IZQEventInfo> info;
        HRESULT hr = info.CoCreateInstance("ZQCommonObjects.ZQEventInfo");
        if (FAILED(hr)) return hr;
        info->put_Description(CComBSTR(text));
        // Fires event 2 with the status first and the object second, the positions that
        // Sink::Invoke reads. The cast to IDispatch makes the variant a VT_DISPATCH, the only type
        // the sink accepts for the object.
        return points_->Point(DIID__IZQDeviceReqdEvents)
            ->Fire(2, {CComVariant(status), CComVariant(static_cast<IDispatch*>(info.p))});
    }
};

// Receives _IZQDeviceReqdEvents and reads the event information late-bound.
class Sink final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // The event interface is a dispinterface, which adds no functions of its own to IDispatch,
        // so one pointer answers all three identifiers.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IZQDeviceReqdEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes, because the tests keep their sinks on the stack. A count back at 1 means that
    // every reference taken has been returned.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* c) override {
        *c = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* n, UINT c, LCID, DISPID* ids) override {
        return qor::com::DispGetIDsOfNames(qor::com::DispTableOf<_IZQDeviceReqdEvents>(), n, c, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        qor::com::DispArgs args(p);
        event = id;
        // Positions follow the declared parameter order, although DISPPARAMS stores its arguments
        // last first: 0 is the status and 1 the information object.
        args.GetLong(0, &status);
        VARIANT* info = args.Get(1);
        if (info && info->vt == VT_DISPATCH) {
            CComVariant d;
            // If the property cannot be read, `description` keeps its old text and the event still
            // returns S_OK, so the failure shows up in the test's comparison.
            if (SUCCEEDED(InvokeByName(info->pdispVal, "Description", DISPATCH_PROPERTYGET, {}, &d)))
                description = qor::com::BstrToUtf8(d.bstrVal);
        }
        return S_OK;
    }
    ULONG refs = 1;
    DISPID event = 0;
    LONG status = 0;
    std::string description;
};

} // namespace

TEST_F(Server, RegistrationEntries) {
    EXPECT_EQ(Default("ZQCommonObjects.ZQConverterInterface\\CurVer"),
              "ZQCommonObjects.ZQConverterInterface.1");
    EXPECT_EQ(Default("ZQCommonObjects.ZQConverterInterface.1\\CLSID"),
              "{8EE4ADE9-81D7-4970-82FD-13BD5807172D}");
    const std::string ck = "CLSID\\{8EE4ADE9-81D7-4970-82FD-13BD5807172D}";
    EXPECT_EQ(Default(ck), "ZQConverterInterface Class");
    // Both paths are made canonical because the registered spelling may differ from the one built
    // from QOR_BIN.
    EXPECT_EQ(fs::canonical(Default(ck + "\\InprocServer32")), fs::canonical(module));
    auto tm = reg::GetValue(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\" + ck + "\\InprocServer32",
                            "ThreadingModel");
    // Has to be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(tm);
    EXPECT_EQ(tm->AsString(), "Both");
    EXPECT_EQ(Default(ck + "\\TypeLib"), "{9AA124CF-AF8F-4DF7-BF09-132D8E6EE792}");
    EXPECT_EQ(Default(ck + "\\VersionIndependentProgID"), "ZQCommonObjects.ZQConverterInterface");
    EXPECT_FALSE(qor::com::TypeLibraryPath(LIBID_ZQCOMMONOBJECTSLib, 1, 0).empty());
    CLSID c;
    // The lower-case ProgID shows that the lookup ignores case.
    EXPECT_EQ(CLSIDFromProgID(u"zqcommonobjects.zqloggerinterface", &c), S_OK);
    EXPECT_EQ(c, CLSID_ZQLoggerInterface);
}

TEST_F(Server, EveryClassByProgIdAndLateBound) {
    // `errorInfoIid` is the interface for which the class must report rich error support, and
    // `container` says whether it offers connection points.
    struct Row {
        const char* progId;
        IID errorInfoIid;
        bool container;
    } rows[] = {
        {"ZQCommonObjects.ZQEventInfo", IID_IZQEventInfo, false},
        {"ZQCommonObjects.ZQDataInterface", IID_IZQDataObject, false},
        {"ZQCommonObjects.ZQAxisInterface", IID_IZQAxis, false},
        {"ZQCommonObjects.ZQResultsInterface", IID_IZQResultsObject, false},
        {"ZQCommonObjects.ZQLoggerInterface", IID_IZQLogger, true},
        {"ZQCommonObjects.ZQConverterInterface", IID_IZQConverter, false},
    };
    int created = 0;
    for (const auto& r : rows) {
        CLSID clsid;
        if (FAILED(CLSIDFromProgID(qor::com::Utf8ToUtf16(r.progId).c_str(), &clsid))) {
            // The data and results classes are served once the data objects library is built in.
            EXPECT_TRUE(std::string(r.progId).find("Data") != std::string::npos ||
                        std::string(r.progId).find("Results") != std::string::npos)
                << r.progId;
            continue;
        }
        auto d = Create(r.progId);
        ASSERT_TRUE(d) << r.progId;
        ++created;
        CComPtr<ISupportErrorInfo> sei(d);
        ASSERT_TRUE(sei) << r.progId;
        EXPECT_EQ(sei->InterfaceSupportsErrorInfo(r.errorInfoIid), S_OK) << r.progId;
        // IDispatch is answered with S_FALSE, so support is reported for the class's own interface
        // and not for whatever is asked.
        EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE) << r.progId;
        CComPtr<IConnectionPointContainer> cpc(d);
        EXPECT_EQ(bool(cpc), r.container) << r.progId;
        if (cpc) {
            CComPtr<IConnectionPoint> cp;
            // The logger has a connection point container, but device events are not among its
            // points.
            EXPECT_EQ(cpc->FindConnectionPoint(DIID__IZQDeviceReqdEvents, &cp), CONNECT_E_NOCONNECTION);
        }
    }
    // Six rows less the two that may be skipped, data and results, leaves four that must exist.
    EXPECT_GE(created, 4);

    auto info = Create("ZQCommonObjects.ZQEventInfo");
    Call(info, "Description", DISPATCH_PROPERTYPUT, {CComVariant("CCD Initialized(Emulation)")});
    EXPECT_EQ(qor::com::BstrToUtf8(Call(info, "Description", DISPATCH_PROPERTYGET, {}).bstrVal),
              "CCD Initialized(Emulation)");
    Call(info, "Val", DISPATCH_PROPERTYPUT, {CComVariant(17)});
    // Written as "Val" and read as "val": member names are matched without regard to case.
    EXPECT_EQ(Call(info, "val", DISPATCH_PROPERTYGET, {}).lVal, 17);

    auto axis = Create("ZQCommonObjects.ZQAxisInterface");
    Call(axis, "SetLimits", DISPATCH_METHOD, {CComVariant(0), CComVariant(5)});
    // The text "2.5" is converted to the axis's double element, so the read below gives the number
    // 2.5.
    Call(axis, "SetValue", DISPATCH_METHOD, {CComVariant(2), CComVariant("2.5")});
    EXPECT_EQ(Call(axis, "GetValue", DISPATCH_METHOD, {CComVariant(2)}).dblVal, 2.5);
    Call(axis, "Units", DISPATCH_PROPERTYPUT, {CComVariant(3)});
    EXPECT_EQ(Call(axis, "Units", DISPATCH_PROPERTYGET, {}).lVal, 3);
    EXPECT_EQ(qor::com::BstrToUtf8(Call(axis, "Label", DISPATCH_PROPERTYGET, {}).bstrVal), "UNKNOWN");

    auto conv = Create("ZQCommonObjects.ZQConverterInterface");
    // Unit 8 is the one named "cm-1" in the next check; 10,000,000 / 500 = 20000.
    EXPECT_EQ(
        Call(conv, "Convert", DISPATCH_METHOD, {CComVariant(500), CComVariant(3), CComVariant(8)}).dblVal,
        20000.0);
    EXPECT_EQ(
        qor::com::BstrToUtf8(Call(conv, "GetStringFromUnits", DISPATCH_METHOD, {CComVariant(8)}).bstrVal),
        "cm-1");
    CComVariant r;
    // Calls InvokeByName directly because Call expects S_OK, while this pair of units has to fail
    // and the error must reach a late-bound caller.
    EXPECT_EQ(InvokeByName(conv, "Convert", DISPATCH_METHOD,
                           {CComVariant(1), CComVariant(14), CComVariant(17)}, &r),
              E_FAIL);

    auto logger = Create("ZQCommonObjects.ZQLoggerInterface");
    EXPECT_EQ(Call(logger, "LoggingLevel", DISPATCH_PROPERTYGET, {}).lVal, 4);
    EXPECT_EQ(qor::com::BstrToUtf8(Call(logger, "FileName", DISPATCH_PROPERTYGET, {}).bstrVal), "ZQApp");
    Call(logger, "FileName", DISPATCH_PROPERTYPUT, {CComVariant("Other")});
    // Setting the file name reports success but has no effect: the name is still "ZQApp".
    EXPECT_EQ(qor::com::BstrToUtf8(Call(logger, "FileName", DISPATCH_PROPERTYGET, {}).bstrVal), "ZQApp");
    // The values after the format fill its placeholders in order, "Fn" for %s and 3 for %d; only
    // the success of the call is checked.
    Call(logger, "Log", DISPATCH_METHOD,
         {CComVariant(1), CComVariant("%s %d"), CComVariant("Fn"), CComVariant(3)});
}

TEST_F(Server, LoggerIsOneObjectAndRefusesAggregation) {
    CComPtr<IZQLogger> a, b;
    ASSERT_EQ(a.CoCreateInstance("ZQCommonObjects.ZQLoggerInterface"), S_OK);
    ASSERT_EQ(b.CoCreateInstance(CLSID_ZQLoggerInterface), S_OK);
    // Creation by ProgID and by CLSID gives the same pointer, so a level set through `a` is read
    // back through `b`.
    EXPECT_EQ(a.p, b.p);
    a->put_LoggingLevel(zqBasicLogging);
    logLevel l;
    b->get_LoggingLevel(&l);
    EXPECT_EQ(l, zqBasicLogging);
    // The logger is shared, so zqBasicLogging is not left behind for other tests.
    a->put_LoggingLevel(zqTotalNumberofLoggingLevels);

    CComPtr<IZQAxis> x, y;
    x.CoCreateInstance(CLSID_ZQAxisInterface);
    y.CoCreateInstance(CLSID_ZQAxisInterface);
    EXPECT_NE(x.p, y.p);

    Sink outer;
    for (const CLSID& c : {CLSID_ZQEventInfo, CLSID_ZQAxisInterface, CLSID_ZQConverterInterface}) {
        IUnknown* inner = nullptr;
        // COM lets an aggregated object be created only when IUnknown is requested, because the
        // outer object needs the inner one's own unknown. Asking for IDispatch with an outer
        // object must therefore be refused.
        EXPECT_EQ(CoCreateInstance(c, &outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&inner)),
                  S_OK);
        void* wrong = nullptr;
        EXPECT_EQ(CoCreateInstance(c, &outer, CLSCTX_ALL, IID_IDispatch, &wrong), CLASS_E_NOAGGREGATION);
        // The inner reference belongs to this test and is released while `outer` is still alive.
        if (inner) inner->Release();
    }
    IUnknown* inner = nullptr;
    // Refused even for IUnknown: one logger serves all clients, so it cannot become part of a
    // single outer object.
    EXPECT_EQ(CoCreateInstance(CLSID_ZQLoggerInterface, &outer, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
}

TEST_F(Server, ConnectionPointEventCarriesEventInfo) {
    CComPtr<IZQSimpleDevice> dev;
    ASSERT_EQ((qor::com::CreateComInstance<CTestDevice, IZQSimpleDevice>(&dev)), S_OK);
    Sink sink;
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(dev, &sink, DIID__IZQDeviceReqdEvents, &cookie), S_OK);
    // The downcast is valid because CreateComInstance built exactly this class in the test's own
    // module; only the event information comes from the server library.
    auto* device = static_cast<CTestDevice*>(dev.p);
    EXPECT_EQ(device->FireOperationStatus(7, "Reading Data..."), S_OK);
    EXPECT_EQ(sink.event, 2);
    EXPECT_EQ(sink.status, 7);
    EXPECT_EQ(sink.description, "Reading Data...");
    // The cookie identifies this connection. It must end before `sink` leaves the scope, as the
    // device would otherwise keep a pointer to a dead stack object.
    EXPECT_EQ(AtlUnadvise(dev, DIID__IZQDeviceReqdEvents, cookie), S_OK);
    EXPECT_EQ(sink.refs, 1u);
}

TEST_F(Server, ModuleStaysWhileObjectsLive) {
    {
        CComPtr<IZQConverter> c;
        ASSERT_EQ(c.CoCreateInstance("ZQCommonObjects.ZQConverterInterface"), S_OK);
        // The converter was created first, so the library is loaded by now and its live object
        // makes it answer S_FALSE.
        EXPECT_EQ(CanUnloadNow(), S_FALSE);
        CComPtr<IZQLogger> l;
        ASSERT_EQ(l.CoCreateInstance("ZQCommonObjects.ZQLoggerInterface"), S_OK);
    }
    // The logger was created as well, yet once both pointers are gone the module may unload, so
    // the shared logger does not hold it. An object still alive from another test would make this
    // fail.
    EXPECT_EQ(CanUnloadNow(), S_OK);
}
