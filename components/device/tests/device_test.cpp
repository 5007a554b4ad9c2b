// A device without a controller: its fixed answers, link settings, units and the developer log.
#include <fstream>

#include "qor/os/file.h"
#include "qor/os/paths.h"
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support.h"

using namespace devtest;

namespace {

class Device : public ::testing::Test {
protected:
    void SetUp() override { SetUpCom(); }
};

// Takes over the string and frees it, so the caller must not use the BSTR afterwards. A null one
// shows as "<null>", which keeps it distinct from an empty text.
std::string Str(BSTR b) {
    std::string s = b ? qor::com::BstrToUtf8(b) : "<null>";
    SysFreeString(b);
    return s;
}

TEST_F(Device, WithoutAControllerEveryCommandGivesItsFixedAnswer) {
    TestDevice d;
    BSTR text = nullptr;
    ASSERT_EQ(d.GetFirmwareVersion(&text), S_OK);
    EXPECT_EQ(Str(text), "Emulating Device");
    ASSERT_EQ(d.GetSerialNumber(&text), S_OK);
    EXPECT_EQ(Str(text), "S/N Emulating");
    // Starts at a value other than the expected 0, so the check fails if the call leaves it
    // unwritten.
    VARIANT_BOOL b = -1;
    ASSERT_EQ(d.CanDeviceChangeAddress(&b), S_OK);
    EXPECT_EQ(b, 0);
    zqKnownControllerSpecificOperations token{};
    double value = 0;
    ASSERT_EQ(d.GetFirstControllerOperation(&token, &text, &value), S_OK);
    EXPECT_EQ(token, -1);
    EXPECT_EQ(Str(text), "No Operations");
    EXPECT_EQ(value, -1.0);
    ASSERT_EQ(d.IsControllerOperationSupported(static_cast<zqKnownControllerSpecificOperations>(1), &b),
              S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    // The variant goes in as 5 and must come back as 5: without a controller the call succeeds and
    // leaves the data alone.
    CComVariant data(int32_t(5));
    EXPECT_EQ(d.TalkUSB(0xB0, 0, 0, 1, 1, &data), S_OK);
    EXPECT_EQ(data.lVal, 5);
    EXPECT_EQ(d.CheckLightPath(1, 2, &b), S_OK);
    // The expected value is a plain 1, not VARIANT_TRUE, which is -1.
    EXPECT_EQ(b, 1);
}

TEST_F(Device, LinkDescriptionAndSettings) {
    TestDevice d;
    LONG type = 0, port = 0;
    CComVariant name, baud, data, parity, stop;
    d.GetCommParams(&type, &port, &name, &baud, &data, &parity, &stop);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(qor::com::BstrToUtf8(name.bstrVal), "Unknown");
    EXPECT_EQ(baud.lVal, 19200);
    EXPECT_EQ(data.lVal, 8);

    // Stands for an optional argument that was left out. The name then reads back as VT_EMPTY and
    // the stop bits as 0.
    const CComVariant missing = CComVariant::Missing();
    d.OpenCommunicationsEx(static_cast<zqCommType>(2), 3, missing, CComVariant("9600"), CComVariant("8"),
                           CComVariant(9600.7), missing);
    name.Clear();
    d.GetCommParams(&type, &port, &name, &baud, &data, &parity, &stop);
    EXPECT_EQ(name.vt, VT_EMPTY);
    EXPECT_EQ(baud.lVal, 9600); // converted, not read as raw bits
    EXPECT_EQ(data.lVal, 8);
    // The 9600.7 passed for parity loses its fraction; a rounding conversion would give 9601.
    EXPECT_EQ(parity.lVal, 9600);
    EXPECT_EQ(stop.lVal, 0);

    // Each row updates one setting and reads it back; a null read text means the reading must fail
    // too. Row 7 shows that a refused update keeps the old value, the 0 from the open call above.
    // 0 and 8 are rejected in both directions.
    struct Case {
        int which;
        CComVariant in;
        HRESULT update;
        const char* read;
    } cases[] = {{4, CComVariant("4800"), S_OK, "4800"},
                 {3, CComVariant("COM7"), S_OK, "COM7"},
                 {7, CComVariant("x"), DISP_E_TYPEMISMATCH, "0"},
                 {0, CComVariant(int32_t(1)), E_FAIL, nullptr},
                 {8, CComVariant(int32_t(1)), E_FAIL, nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(d.UpdateCommSetting(static_cast<zqCommParamType>(c.which), c.in), c.update) << c.which;
        // Prefilled so that a read which succeeds without writing is noticed.
        CComVariant out("old");
        HRESULT hr = d.ReadCommSetting(static_cast<zqCommParamType>(c.which), &out);
        if (!c.read) {
            EXPECT_EQ(hr, E_FAIL) << c.which;
            continue;
        }
        out.ChangeType(VT_BSTR);
        EXPECT_EQ(qor::com::BstrToUtf8(out.bstrVal), c.read) << c.which;
    }
    CComVariant index("3");
    EXPECT_EQ(d.SetControllerChannelIndex(index), S_OK);
    CComVariant got;
    d.GetControllerChannelIndex(&got);
    // The index went in as text and has to come back as a number.
    EXPECT_EQ(got.vt, VT_I4);
    EXPECT_EQ(got.lVal, 3);
}

TEST_F(Device, UnitsOfADetector) {
    TestDetector d;
    zqUnits u{};
    CComVariant name;
    std::vector<int> seen;
    d.GetFirstSupportedUnits(zqutTime, &u, &name);
    seen.push_back(u);
    EXPECT_FALSE(qor::com::BstrToUtf8(name.bstrVal).empty());
    // One first call and seven next calls give eight entries: six time units, 11 to 16, then 0
    // twice, so walking on past the end keeps answering 0.
    for (int i = 0; i < 7; ++i) {
        d.GetNextSupportedUnits(zqutTime, &u, nullptr);
        seen.push_back(u);
    }
    EXPECT_EQ(seen, (std::vector<int>{11, 12, 13, 14, 15, 16, 0, 0}));
    // Asking for the default also moves the walk to it: the default is 14, and the next unit after
    // it is 15.
    d.GetDefaultUnits(zqutTime, &u, nullptr);
    EXPECT_EQ(u, 14);
    d.GetNextSupportedUnits(zqutTime, &u, nullptr);
    EXPECT_EQ(u, 15);
    EXPECT_TRUE(d.IsUnitSupportedByType(static_cast<zqUnitsType>(4), static_cast<zqUnits>(25)));
    EXPECT_FALSE(d.IsUnitSupportedByType(static_cast<zqUnitsType>(1), static_cast<zqUnits>(3)));
    // A type without units for this detector gives unit 0 and an empty name, which must replace
    // the text left in name by the first call.
    d.GetFirstSupportedUnits(static_cast<zqUnitsType>(1), &u, &name);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(qor::com::BstrToUtf8(name.bstrVal), "");
}

TEST_F(Device, DeveloperLogOnlyWithTheSwitchFile) {
    const std::string log = CZQDevice::DeveloperLogPath();
    // Leftovers of an earlier run would spoil both halves of the test, so the log and the switch
    // file go first.
    std::remove(log.c_str());
    std::remove(CZQDevice::DeveloperLogSwitchPath().c_str());
    { TestDevice d; }
    EXPECT_FALSE(qor::os::FileExists(log));
    qor::os::CreateFolders(qor::os::ParentFolder(CZQDevice::DeveloperLogSwitchPath()));
    // The temporary stream closes at the end of this statement, so the switch file is complete
    // before the next device is created.
    std::ofstream(CZQDevice::DeveloperLogSwitchPath()) << "on";
    { TestDevice d; }
    std::string text;
    // ReadWholeFile returns a false value on success, hence ASSERT_FALSE.
    ASSERT_FALSE(qor::os::ReadWholeFile(log, text));
    EXPECT_NE(text.find("-->>Logging Started\n"), std::string::npos) << text;
    // Removed so that devices in later tests do not start logging.
    std::remove(CZQDevice::DeveloperLogSwitchPath().c_str());
}

// Two devices logging from two threads at once: every line arrives once and whole.
TEST_F(Device, DeveloperLogKeepsEveryLineOfTwoWriters) {
    const std::string log = CZQDevice::DeveloperLogPath();
    std::remove(log.c_str());
    qor::os::CreateFolders(qor::os::ParentFolder(CZQDevice::DeveloperLogSwitchPath()));
    std::ofstream(CZQDevice::DeveloperLogSwitchPath()) << "on";
    constexpr int kLines = 300;
    {
        TestDevice a, b;
        auto write = [](TestDevice& d, const std::string& who) {
            for (int i = 0; i < kLines; ++i)
                d.WriteDeveloperLog(who + " line " + std::to_string(i) + std::string(200, '.'));
        };
        // std::ref is needed because std::thread copies its arguments, and the threads must write
        // through these two devices.
        std::thread ta(write, std::ref(a), "A"), tb(write, std::ref(b), "B");
        ta.join();
        tb.join();
    }
    std::remove(CZQDevice::DeveloperLogSwitchPath().c_str());
    std::string text;
    ASSERT_FALSE(qor::os::ReadWholeFile(log, text));
    std::remove(log.c_str());
    // Matches a complete line only: a prefix without ">", the marker, then either the start
    // message or a writer's line with exactly 200 dots. Two lines run together, or one cut short,
    // do not match.
    const std::regex whole(R"(^[^>]*-->>(Logging Started|[AB] line \d+\.{200})$)");
    std::map<std::string, int> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(std::regex_match(line, whole)) << "torn: " << line.substr(0, 80);
        // Counts by the text after the four-character marker, leaving out the prefix.
        ++seen[line.substr(line.find("-->>") + 4)];
    }
    // One start message for each of the two devices.
    EXPECT_EQ(seen["Logging Started"], 2);
    // Checks all 600 lines. A lost line counts 0, because the map creates a missing entry as zero,
    // and a repeated one counts 2 or more.
    for (const char* who : {"A", "B"})
        for (int i = 0; i < kLines; ++i)
            EXPECT_EQ(seen[std::string(who) + " line " + std::to_string(i) + std::string(200, '.')], 1)
                << who << i;
}

} // namespace
