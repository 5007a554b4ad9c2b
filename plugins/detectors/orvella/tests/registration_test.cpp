// What the detector prepares before the component exists: the detector record the
// component's Load reads, the host map entry of a network detector, the firmware copy, and
// names that may not reach a registry key or a file.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "orvella_fixture.h"
#include "qor/io/hostmap.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/sim/sim.h"

namespace qor::orvellatest {
namespace {

using os::reg::Hive;
constexpr const char* kKey = "Software\\Vantrel\\Components\\Detectors\\";

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}
std::vector<std::uint8_t> Dword(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

void Initialise(IQorDetector* d) {
    std::int32_t w = 0;
    ASSERT_EQ(d->GetDetectorInfo(&w, nullptr, nullptr, nullptr), kOk);
}

TEST_F(OrvellaTest, WritesTheDetectorRecordByteForByte) {
    Config("Detector.Orvella2(0)", "IPAddress", "127.0.0.1");
    Config("Detector.Orvella2(0)", "dwPort", std::to_string(closedPort));
    Config("Detector.Orvella2(0)", "szConfigFilesPath", "CCDTable\\");
    Config("Detector.Orvella2(0)", "szDeviceName", "Orvella2LongerName");
    Config("Detector.Orvella2(0)", "dwGain", "5");
    IQorDetector* d = Make("Detector.Orvella2");
    Initialise(d);
    const std::string key = std::string(kKey) + "Orvella2";
    const std::string folder = tree.Path("components") + "/";
    struct Value {
        const char* name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };
    const std::vector<Value> expected = {
        {"dwCommType", os::REG_DWORD, Dword(3)},
        {"dwControllerType", os::REG_DWORD, Dword(7)},
        {"dwDBId", os::REG_DWORD, Dword(1)},
        {"dwDevNum", os::REG_DWORD, Dword(0)},
        {"dwGain", os::REG_DWORD, Dword(5)},
        {"dwIntTime", os::REG_DWORD, Dword(0)},
        {"dwPort", os::REG_DWORD, Dword(closedPort)},
        // A folder without a drive letter lies in the component folder; texts carry no zero.
        {"szConfigFilesPath", os::REG_SZ, Bytes(folder + "CCDTable\\")},
        {"szDeviceName", os::REG_SZ, Bytes("Orvella2LongerName")},
        {"szName", os::REG_SZ, Bytes("Orvella2")},
        {"szProgId", os::REG_SZ, Bytes("ZQCCD.ZQMCD.1")},
        {"szUniqueId", os::REG_SZ, Bytes("Orvella2")},
    };
    std::vector<std::string> names;
    for (const Value& v : expected)
        names.push_back(v.name);
    EXPECT_EQ(os::reg::ValueNames(Hive::LocalMachine, key), names);
    for (const Value& v : expected) {
        const auto got = os::reg::GetValue(Hive::LocalMachine, key, v.name);
        ASSERT_TRUE(got.has_value()) << v.name;
        EXPECT_EQ(got->type, v.type) << v.name;
        EXPECT_EQ(got->data, v.data) << v.name;
    }
    // The component libraries are registered from that folder.
    const auto server = os::reg::GetValue(
        Hive::LocalMachine,
        "SOFTWARE\\Classes\\CLSID\\{4D7AAEFC-19F9-49B7-A5BB-814933694FD3}\\InprocServer32", "");
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->AsString(), folder + "ZQCCD.so");
}

// Setting the detector up writes the registry once (its record and the libraries' registration
// together); a start with the same settings writes nothing.
TEST_F(OrvellaTest, SetUpWritesTheRegistryOnce) {
    const std::string key = std::string(kKey) + "Orvella";
    // Each start is a new detector object set up by Start (which fails: no controller answers).
    auto setUp = [&] {
        ClearTrace();
        IQorDetector* d = Make("Detector.Orvella");
        d->Start(nullptr, 0, 0, 0);
        Destroy(d);
        const std::vector<std::string> trace = TraceTexts();
        EXPECT_NE(std::find(trace.begin(), trace.end(), "\\Update Registry"), trace.end());
    };
    const std::uint64_t writes = os::reg::FileWrites();
    setUp();
    EXPECT_EQ(os::reg::FileWrites(), writes + 1);
    ASSERT_TRUE(os::reg::KeyExists(Hive::LocalMachine, key));
    setUp();
    EXPECT_EQ(os::reg::FileWrites(), writes + 1);
    // A record changed elsewhere is put right, in one write.
    const auto port = os::reg::GetValue(Hive::LocalMachine, key, "dwPort");
    ASSERT_TRUE(port.has_value());
    ASSERT_EQ(os::reg::SetValue(Hive::LocalMachine, key, "dwPort", os::reg::Value::Dword(1)),
              os::ERROR_SUCCESS);
    setUp();
    EXPECT_EQ(os::reg::FileWrites(), writes + 3);
    EXPECT_EQ(os::reg::GetValue(Hive::LocalMachine, key, "dwPort")->data, port->data);
}

TEST_F(OrvellaTest, DriveLetterFolderAndFirmwareCopy) {
    tree.Copy(Bin() + "/components/ZQCCD.so", "components/Firmware/Orvella"); // any file stands for firmware
    Initialise(Make("Detector.Orvella"));
    const auto path =
        os::reg::GetValue(Hive::LocalMachine, std::string(kKey) + "Orvella", "szConfigFilesPath");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->AsString(), "C:\\CCDTable\\");
    const std::string firmware = os::NativePath("C:\\CCDTable\\Orvella");
    EXPECT_EQ(std::filesystem::file_size(firmware),
              std::filesystem::file_size(tree.Path("components/Firmware/Orvella")));
    // An existing firmware file is never replaced.
    std::ofstream(firmware, std::ios::trunc) << "mine";
    Initialise(Make("Detector.Orvella"));
    std::ifstream in(firmware);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "mine");
}

// The component's Load reads the record: it opens the link it names (a device name that the host
// map gives the loopback address, and the port) and the peer sees the connection.
TEST_F(OrvellaTest, ComponentReadsTheRecordAndTheHostMap) {
    sim::TcpDevice peer{nullptr};
    Config("Detector.Orvella(0)", "dwPort", std::to_string(peer.Port()));
    IQorDetector* d = Make("Detector.Orvella");
    Initialise(d);
    EXPECT_EQ(io::HostMapAddress("Orvella"), 0x0100007Fu);
    EXPECT_GE(peer.Connections(), 1);
}

TEST_F(OrvellaTest, NamesOutsideThePlainSetReachNoKeyOrFile) {
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {{"UniqueID", "..\\..\\Evil"},
                          {"UniqueID", "a b"},
                          {"szDeviceName", "../hosts"},
                          {"szDeviceName", "x..y"},
                          {"UniqueID", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        os::reg::DeleteTree(Hive::LocalMachine, "Software\\Vantrel");
        Config("Detector.Orvella(0)", "UniqueID", "Orvella");
        Config("Detector.Orvella(0)", "szDeviceName", "Orvella");
        Config("Detector.Orvella(0)", c.key, c.value);
        IQorDetector* d = Make("Detector.Orvella");
        Boxes();
        // Refused names: the detector does not initialise, and its chip size is no answer.
        std::int32_t w = 0;
        EXPECT_EQ(d->GetDetectorInfo(&w, nullptr, nullptr, nullptr), static_cast<HResult>(kFail));
        EXPECT_TRUE(os::reg::SubKeys(Hive::LocalMachine, "Software\\Vantrel\\Components\\Detectors").empty());
        EXPECT_EQ(static_cast<IQorDetector*>(d)->Start(nullptr, 0, 0, 0), static_cast<HResult>(kFail));
        EXPECT_FALSE(io::HostMapAddress("Orvella").has_value());
        const auto boxes = Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.front().first,
                  "The unique id and the device name may hold only letters, digits, '_', '.' and '-'.");
        Destroy(d);
    }
}

TEST_F(OrvellaTest, OemModelUsesARecordMadeElsewhere) {
    IQorDetector* d = Make("Detector.ZQOEM");
    Initialise(d);
    EXPECT_FALSE(os::reg::KeyExists(Hive::LocalMachine, std::string(kKey) + "ZQOEM"));
}

} // namespace
} // namespace qor::orvellatest
