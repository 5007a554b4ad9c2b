// ZQSystemLib registers the type library and ZQSimpleDevice, which is created from bin/components.
#include <zq/zqsystemlib.h>

#include <qor/os/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace reg = qor::os::reg;

// Registers the library in a fresh data folder, reads back what registration left in the registry,
// creates the object by its ProgID and then undoes the registration.
TEST(SystemLibServer, RegistersTheLibraryAndCreatesZQSimpleDevice) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zqsyslibXXXXXX";
    std::string data = mkdtemp(tmpl);
    setenv("QOR_DATA", data.c_str(), 1);
    reg::DropCache();
    const char* bin = std::getenv("QOR_BIN");
    // Fatal, because the next lines build strings from the pointer.
    ASSERT_NE(bin, nullptr);
    qor::com::SetProgramFolder(bin);
    std::string module = std::string(bin) + "/components/ZQSystemLib.so";
    ASSERT_EQ(qor::com::RegisterServerLibrary(module), S_OK);

    EXPECT_FALSE(qor::com::TypeLibraryPath(LIBID_ZQSYSTEMLIBLib, 1, 0).empty());
    auto tm = reg::GetValue(
        reg::Hive::LocalMachine,
        "SOFTWARE\\Classes\\CLSID\\{5C50E1E4-F2CA-41E9-85E9-81639241515A}\\InprocServer32", "ThreadingModel");
    ASSERT_TRUE(tm);
    EXPECT_EQ(tm->AsString(), "Apartment");

    CComPtr<IZQSimpleDevice> dev;
    ASSERT_EQ(dev.CoCreateInstance("ZQSystemLib.ZQSimpleDevice"), S_OK);
    CComPtr<IConnectionPointContainer> cpc(dev);
    ASSERT_TRUE(cpc);
    CComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IZQDeviceReqdEvents, &cp), S_OK);
    // Drops the held reference before &cp is handed out again; overwriting it would leak the first
    // connection point.
    cp = nullptr;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IZQSystemReqdEvents, &cp), S_OK);
    cp = nullptr;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IZQDetectorEvents, &cp), CONNECT_E_NOCONNECTION);
    // Both interface pointers go before the library that implements them is unregistered.
    cpc = nullptr;
    dev = nullptr;
    EXPECT_EQ(qor::com::UnregisterServerLibrary(module), S_OK);
    std::filesystem::remove_all(data);
}
