// Registration in the registry store and creation by ProgID and CLSID from a server library.
#include "test_typelib.h"

#include <qor/os/module.h>
#include <qor/os/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
namespace reg = qor::os::reg;

namespace {
// These ids repeat the ones under which test_objects.h registers its classes, and both places have
// to change together.
constexpr CLSID kObject = QOR_GUID("{AAAAAAAA-0000-0000-0000-000000000001}");
constexpr CLSID kSingleton = QOR_GUID("{AAAAAAAA-0000-0000-0000-000000000002}");

// The folders, the copied libraries and the program folder are set up once for the whole suite,
// which is why `root` and `module` are static. Registry entries written by one test are therefore
// still there for the next.
class Server : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/qorcomXXXXXX";
        root = mkdtemp(tmpl);
        // The data folder is chosen before the registry cache is dropped, so that entries cached
        // earlier are not carried into this suite.
        setenv("QOR_DATA", (root + "/var").c_str(), 1);
        reg::DropCache();
        fs::create_directories(root + "/components");
        fs::create_directories(root + "/elsewhere");
        const char* built = std::getenv("QOR_COM_TEST_SERVER");
        // A null path would make the copies below fail with no hint of the cause; the assertion
        // ends the setup here instead.
        ASSERT_NE(built, nullptr);
        module = root + "/components/QorComTestServer.so";
        fs::copy_file(built, module);
        // The same binary goes to every place, so a refusal in the tests can only come from the
        // folder or the file extension, not from the library itself.
        fs::copy_file(built, root + "/elsewhere/QorComTestServer.so");
        fs::create_directories(root + "/PlugIns/Custom");
        fs::copy_file(built, root + "/PlugIns/Custom/QorComTestServer.so");
        fs::copy_file(built, root + "/PlugIns/Custom/QorComTestServer.ocx");
        qor::com::SetProgramFolder(root);
    }
    static void TearDownTestSuite() {
        // With an error code passed in, a failed cleanup does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static std::string root, module;
};
std::string Server::root, Server::module;

// Reads the unnamed value of a class key. An absent value comes back as "<missing>", which keeps
// it apart from one that is present but empty.
std::string Default(const std::string& key) {
    auto v = reg::GetValue(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\" + key, "");
    return v ? v->AsString() : "<missing>";
}
} // namespace

TEST_F(Server, RegistersAndCreatesByProgIdOrClsid) {
    EXPECT_EQ(qor::com::RegisterServerLibrary(root + "/elsewhere/QorComTestServer.so"), E_ACCESSDENIED);
    // This path begins with the components folder but leads out of it, so comparing only the start
    // of the text would let it through.
    EXPECT_EQ(qor::com::RegisterServerLibrary(root + "/components/../elsewhere/QorComTestServer.so"),
              E_ACCESSDENIED);
    EXPECT_FALSE(qor::com::IsAllowedServerPath(root + "/PlugIns/Custom/QorComTestServer.so"));
    EXPECT_TRUE(qor::com::IsAllowedServerPath(root + "/PlugIns/Custom/QorComTestServer.ocx"));
    // The folder is an allowed one, but no such file exists there.
    EXPECT_FALSE(qor::com::IsAllowedServerPath(root + "/components/missing.so"));
    // The library's classes are written to the registry once; registered again unchanged, not
    // at all.
    const std::uint64_t writes = reg::FileWrites();
    ASSERT_EQ(qor::com::RegisterServerLibrary(module), S_OK);
    EXPECT_EQ(reg::FileWrites(), writes + 1);
    ASSERT_EQ(qor::com::RegisterServerLibrary(module), S_OK);
    EXPECT_EQ(reg::FileWrites(), writes + 1);

    // The registry entries.
    const std::string clsid = "{AAAAAAAA-0000-0000-0000-000000000001}";
    EXPECT_EQ(Default("Tst.Object.1"), "Object Class");
    EXPECT_EQ(Default("Tst.Object.1\\CLSID"), clsid);
    EXPECT_EQ(Default("Tst.Object\\CurVer"), "Tst.Object.1");
    EXPECT_EQ(Default("CLSID\\" + clsid + "\\ProgID"), "Tst.Object.1");
    EXPECT_EQ(Default("CLSID\\" + clsid + "\\VersionIndependentProgID"), "Tst.Object");
    EXPECT_TRUE(
        reg::KeyExists(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\CLSID\\" + clsid + "\\Programmable"));
    // Both sides are made canonical because the stored path may be spelled differently from
    // `module`, for example when the temporary folder is reached through a symbolic link.
    EXPECT_EQ(fs::canonical(Default("CLSID\\" + clsid + "\\InprocServer32")), fs::canonical(module));
    auto tm = reg::GetValue(reg::Hive::LocalMachine,
                            "SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel");
    ASSERT_TRUE(tm);
    EXPECT_EQ(tm->AsString(), "Both");
    // The id and version 1.0 are the ones InitTstModule gives to SetTypeLib.
    EXPECT_FALSE(qor::com::TypeLibraryPath(QOR_GUID("AAAAAAAA-0000-0000-0000-0000000000FF"), 1, 0).empty());

    // ProgIDs without regard to case, through CurVer.
    CLSID c{};
    EXPECT_EQ(CLSIDFromProgID(u"tst.OBJECT", &c), S_OK);
    EXPECT_EQ(c, kObject);
    EXPECT_EQ(CLSIDFromProgID(u"Tst.Object.1", &c), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"Tst.Nothing", &c), CO_E_CLASSSTRING);
    // The braced text of a CLSID is accepted in place of a ProgID.
    EXPECT_EQ(CLSIDFromProgID(u"{AAAAAAAA-0000-0000-0000-000000000002}", &c), S_OK);
    EXPECT_EQ(c, kSingleton);
    LPOLESTR prog = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(kObject, &prog), S_OK);
    EXPECT_EQ(qor::com::Utf16ToUtf8(prog), "Tst.Object.1");
    CoTaskMemFree(prog);
    EXPECT_EQ(ProgIDFromCLSID(GUID_NULL, &prog), REGDB_E_CLASSNOTREG);

    // Creation, and late-bound use of what was created.
    CComPtr<ITstDerived> obj;
    EXPECT_EQ(obj.CoCreateInstance("TST.Object"), S_OK);
    ASSERT_TRUE(obj);
    double sum = 0;
    EXPECT_EQ(obj->Add(2, 0.25, &sum), S_OK);
    EXPECT_EQ(sum, 2.25);
    CComPtr<ITstBase> s1, s2;
    EXPECT_EQ(s1.CoCreateInstance(kSingleton), S_OK);
    EXPECT_EQ(s2.CoCreateInstance(u"Tst.Singleton"), S_OK);
    // One creation went by CLSID and the other by ProgID, yet both give the same object, because
    // the class is registered as a singleton.
    EXPECT_EQ(s1.p, s2.p);
    CComPtr<IDispatch> d(s1);
    CComVariant r;
    // The singleton multiplies where CTstObject adds, so 3 and 2.0 give 6.0 and not 5.0, which
    // shows which class answered.
    EXPECT_EQ(qor::com::InvokeByName(d, "Add", DISPATCH_METHOD, {CComVariant(3), CComVariant(2.0)}, &r),
              S_OK);
    EXPECT_EQ(r.dblVal, 6.0);
    void* none = nullptr;
    EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_ALL, IID_IUnknown, &none), REGDB_E_CLASSNOTREG);

    // A registry entry pointing outside the components folder is refused.
    const std::string other = "{AAAAAAAA-0000-0000-0000-000000000009}";
    // The entry is written straight into the registry because RegisterServerLibrary would already
    // refuse this path. The check under test is the one made at creation.
    reg::CreateKey(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\CLSID\\" + other + "\\InprocServer32");
    reg::SetValue(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\CLSID\\" + other + "\\InprocServer32", "",
                  reg::Value::String(root + "/elsewhere/QorComTestServer.so"));
    CLSID oc;
    qor::com::GuidFromString(other, &oc);
    EXPECT_EQ(CoCreateInstance(oc, nullptr, CLSCTX_ALL, IID_IUnknown, &none), E_ACCESSDENIED);

    // A server loaded once is found again without resolving its path, but another program
    // folder decides again what may be served: the loaded library is refused from outside it.
    qor::com::SetProgramFolder(root + "/elsewhere");
    EXPECT_EQ(CoCreateInstance(kSingleton, nullptr, CLSCTX_ALL, IID_IUnknown, &none), E_ACCESSDENIED);
    // With the first folder back, the singleton can be created again without registering the
    // library a second time.
    qor::com::SetProgramFolder(root);
    CComPtr<ITstBase> s3;
    EXPECT_EQ(s3.CoCreateInstance(kSingleton), S_OK);

    // An exception thrown in the server library is caught here by its type.
    auto thrower = qor::os::GetProcAddressAs<void (*)()>(qor::os::GetModuleHandle(fs::canonical(module)),
                                                         "QorComTestThrow");
    ASSERT_NE(thrower, nullptr);
    bool caught = false;
    try {
        thrower();
    } catch (const ComError& e) {
        // The flag needs both the type and the code to match: a ComError with another code leaves
        // it false, and another type is not caught here at all.
        caught = e.Error() == E_ABORT;
    }
    EXPECT_TRUE(caught);

    // Unregistration removes the class keys but keeps "CLSID".
    obj = nullptr;
    s1 = nullptr;
    s2 = nullptr;
    d = nullptr;
    EXPECT_EQ(qor::com::UnregisterServerLibrary(module), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"Tst.Object", &c), CO_E_CLASSSTRING);
    // The default value is gone along with its key, so the lookup falls back to its marker text.
    EXPECT_EQ(Default("CLSID\\" + clsid), "<missing>");
    EXPECT_TRUE(reg::KeyExists(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\CLSID"));
}
