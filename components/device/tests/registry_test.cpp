// The component registry configuration: loading with defaults and rules for missing and malformed
// values, saving back unchanged, the key search and key creation.
#include <map>

#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "support.h"

using namespace devtest;
namespace reg = qor::os::reg;
using reg::Hive;

namespace {

const std::string kRoot = "SOFTWARE\\Vantrel\\Components";

using Values = std::map<std::string, reg::Value>;

// The dereference relies on each name having just been listed from the same key. Types and raw
// bytes are kept, so two snapshots show added, lost and altered values.
Values Snapshot(const std::string& path) {
    Values v;
    for (const auto& name : reg::ValueNames(Hive::LocalMachine, path))
        v[name] = *reg::GetValue(Hive::LocalMachine, path, name);
    return v;
}

// Deletes the key first, so values left by an earlier write cannot hide a missing one. An ASSERT
// in a helper returns from the helper alone; the calling test goes on with the failure recorded.
void Write(const std::string& path, const Values& values) {
    reg::DeleteTree(Hive::LocalMachine, path);
    ASSERT_EQ(reg::CreateKey(Hive::LocalMachine, path), 0);
    for (const auto& [name, value] : values)
        ASSERT_EQ(reg::SetValue(Hive::LocalMachine, path, name, value), 0);
}

// A text value as the configuration stores it: the text without a terminating zero.
reg::Value Text(std::string_view text) {
    // The data length equals the text length: "COM5" gives four bytes. The save test compares raw
    // bytes, so a zero added here would change what it checks.
    reg::Value v;
    v.type = qor::os::REG_SZ;
    v.data.assign(text.begin(), text.end());
    return v;
}

// A complete serial configuration whose numbers differ from the defaults the load test expects,
// such as 9600 baud against 19200, so a value that was not read shows up. szHelpFilesPath is left
// out, and the load and logging tests depend on that.
Values SerialDevice(const std::string& id) {
    return {{"dwCommType", reg::Value::Dword(2)},
            {"dwPort", reg::Value::Dword(5)},
            {"szName", Text("Syn CCD")},
            {"dwBaudRate", reg::Value::Dword(9600)},
            {"dwParityBits", reg::Value::Dword(1)},
            {"dwStopBits", reg::Value::Dword(2)},
            {"dwDataBits", reg::Value::Dword(7)},
            {"szUniqueId", Text(id)},
            {"dwDevNum", reg::Value::Dword(3)},
            {"szDeviceName", Text("COM5")},
            {"szProgId", Text("ZQCCD.ZQCCD")},
            {"szConfigFilesPath", Text("C:\\Tab")},
            {"dwManufacturerId", reg::Value::Dword(2)},
            {"dwControllerType", reg::Value::Dword(5)},
            {"dwMotorNumber", reg::Value::Dword(1)},
            {"dwDBId", reg::Value::Dword(7)}};
}

// Field order matters: the load test fills this by position, with data bits ahead of parity and
// stop bits.
struct Loaded {
    LONG commType, port, baud, data, parity, stop, devNum, manufacturer, controllerType, motor, dbId;
    std::string name, progId, deviceName, configPath, helpPath, serial, productId;
};

// Combines GetCommParams with members that TestDevice makes public. The four line settings arrive
// as variants and are taken as 32-bit integers; the device name stays empty unless its variant
// holds a string.
Loaded Read(TestDevice& d) {
    Loaded l{};
    CComVariant name, baud, data, parity, stop;
    d.GetCommParams(&l.commType, &l.port, &name, &baud, &data, &parity, &stop);
    l.baud = baud.lVal;
    l.data = data.lVal;
    l.parity = parity.lVal;
    l.stop = stop.lVal;
    if (name.vt == VT_BSTR) l.deviceName = qor::com::BstrToUtf8(name.bstrVal);
    l.devNum = d.m_deviceNumber;
    l.manufacturer = d.m_manufacturerId;
    l.controllerType = d.m_controllerType;
    l.motor = d.m_motorNumber;
    l.dbId = d.m_dbId;
    l.name = qor::com::Utf16ToUtf8(d.m_name);
    l.progId = qor::com::Utf16ToUtf8(d.m_progId);
    l.configPath = d.m_configFilesPath;
    l.helpPath = d.m_helpFilesPath;
    l.serial = qor::com::Utf16ToUtf8(d.m_serialNumber);
    l.productId = qor::com::Utf16ToUtf8(d.m_productId);
    return l;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        qor::os::CreateFolders(qor::os::NativePath("C:\\Tab"));
    }
    // Sets the id by which Load and Save find the key, and the class, which decides the branch
    // when Save has to create one. The caller still has to load or save.
    std::unique_ptr<TestDevice> Device(const std::string& id, int cls = 1) {
        auto d = std::make_unique<TestDevice>();
        d->SetUniqueId(qor::com::Utf8ToUtf16(id));
        d->SetDeviceClass(static_cast<zqDeviceClass>(cls));
        return d;
    }
};

TEST_F(Registry, LoadAppliesDefaultsAndRulesPerValue) {
    const std::string help = qor::os::WindowsFolder() + "\\Help";
    // Some fields keep the low byte of a larger value: link kind 258 is 0x102 and loads as 2,
    // device number 0x203 loads as 3, the bytes 04 01 load as 4, and database id 0x1FF loads as
    // 0xFF.
    struct Case {
        const char* what;
        std::function<void(Values&)> change;
        std::function<void(Loaded&)> expect; // changes the complete device's expectation
    } cases[] = {
        {"complete", [](Values&) {}, [](Loaded&) {}},
        {"parity missing", [](Values& v) { v.erase("dwParityBits"); }, [](Loaded& l) { l.parity = 0; }},
        {"stop bits missing", [](Values& v) { v.erase("dwStopBits"); }, [](Loaded& l) { l.stop = 0; }},
        {"baud rate missing", [](Values& v) { v.erase("dwBaudRate"); }, [](Loaded& l) { l.baud = 19200; }},
        {"data bits missing", [](Values& v) { v.erase("dwDataBits"); }, [](Loaded& l) { l.data = 8; }},
        {"link kind 258", [](Values& v) { v["dwCommType"] = reg::Value::Dword(258); }, [](Loaded&) {}},
        {"device number in the high byte", [](Values& v) { v["dwDevNum"] = reg::Value::Dword(0x203); },
         [](Loaded&) {}},
        {"device number of two bytes", [](Values& v) { v["dwDevNum"] = reg::Value::Binary("\x04\x01", 2); },
         [](Loaded& l) { l.devNum = 4; }},
        {"config path missing", [](Values& v) { v.erase("szConfigFilesPath"); },
         [](Loaded& l) { l.configPath = "<Undefined>"; }},
        {"help path present", [](Values& v) { v["szHelpFilesPath"] = reg::Value::String("C:\\Manuals"); },
         [](Loaded& l) { l.helpPath = "C:\\Manuals"; }},
        {"manufacturer, controller type, motor missing",
         [](Values& v) {
             v.erase("dwManufacturerId");
             v.erase("dwControllerType");
             v.erase("dwMotorNumber");
         },
         [](Loaded& l) {
             l.manufacturer = 1;
             l.controllerType = 0;
             l.motor = 0;
         }},
        {"port missing keeps the constructor's", [](Values& v) { v.erase("dwPort"); },
         [](Loaded& l) {
             // The complete device has port 5 and product id "5". Without the stored port the
             // number stays at 1 but the product id is empty, so it follows the stored value and
             // not the member.
             l.port = 1;
             l.productId = "";
         }},
        {"name without its zero", [](Values& v) { v["szName"] = reg::Value::Binary("Syn CCD", 7); },
         [](Loaded&) {}},
        {"name filling the buffer without an end",
         [](Values& v) {
             // With 260 bytes and no zero the name becomes "Unknown" instead of being cut. The
             // limit is pinned from both sides, as 259 characters load whole.
             std::string s(260, 'A');
             v["szName"] = reg::Value{qor::os::REG_SZ, std::vector<uint8_t>(s.begin(), s.end())};
         },
         [](Loaded& l) { l.name = "Unknown"; }},
        {"name longer than the buffer",
         [](Values& v) { v["szName"] = reg::Value::String(std::string(300, 'B')); },
         [](Loaded& l) { l.name = "Unknown"; }},
        {"name of 259 characters", [](Values& v) { v["szName"] = reg::Value::String(std::string(259, 'C')); },
         [](Loaded& l) { l.name = std::string(259, 'C'); }},
        {"database id above 8 bits", [](Values& v) { v["dwDBId"] = reg::Value::Dword(0x1FF); },
         [](Loaded& l) { l.dbId = 0xFF; }},
    };
    // One key; each case changes only the values it is about, and puts them back after.
    const std::string id = "LOADTABLE", path = kRoot + "\\Detectors\\" + id;
    const Values base = SerialDevice(id);
    Write(path, base);
    // Writes the difference between two value sets: names absent from the target are deleted, new
    // or changed ones are set. For the missing parity case the first call deletes dwParityBits and
    // the reverse call writes it back as 1.
    auto apply = [&](const Values& from, const Values& to) {
        for (const auto& [name, value] : from)
            if (!to.count(name)) reg::DeleteValue(Hive::LocalMachine, path, name);
        for (const auto& [name, value] : to) {
            auto it = from.find(name);
            if (it == from.end() || it->second.type != value.type || it->second.data != value.data)
                reg::SetValue(Hive::LocalMachine, path, name, value);
        }
    };
    for (const auto& c : cases) {
        Values v = base;
        c.change(v);
        apply(base, v);
        // The destructor puts the key back at the end of the iteration, and also when the ASSERT
        // below returns early. It must be declared after v, since the lambda refers to v and
        // locals are destroyed in reverse order.
        struct Restore {
            std::function<void()> f;
            ~Restore() { f(); }
        } restore{[&] { apply(v, base); }};
        // A new device per case keeps state loaded by the previous case from standing in for a
        // missing value.
        auto d = Device(id);
        ASSERT_EQ(HrOf([&] { return d->Load(); }), S_OK) << c.what << ": " << ErrorText();
        // Positional, in the order of Loaded. The help folder is the default because the base
        // values hold none, and the last field, the product id, is the port number as text.
        Loaded expected{2, 5,         9600,          7,      1,         2,    3,  2,  5, 1,
                        7, "Syn CCD", "ZQCCD.ZQCCD", "COM5", "C:\\Tab", help, "", "5"};
        c.expect(expected);
        Loaded got = Read(*d);
        EXPECT_EQ(got.commType, expected.commType) << c.what;
        EXPECT_EQ(got.port, expected.port) << c.what;
        EXPECT_EQ(got.baud, expected.baud) << c.what;
        EXPECT_EQ(got.data, expected.data) << c.what;
        EXPECT_EQ(got.parity, expected.parity) << c.what;
        EXPECT_EQ(got.stop, expected.stop) << c.what;
        EXPECT_EQ(got.devNum, expected.devNum) << c.what;
        EXPECT_EQ(got.manufacturer, expected.manufacturer) << c.what;
        EXPECT_EQ(got.controllerType, expected.controllerType) << c.what;
        EXPECT_EQ(got.motor, expected.motor) << c.what;
        EXPECT_EQ(got.dbId, expected.dbId) << c.what;
        EXPECT_EQ(got.name, expected.name) << c.what;
        EXPECT_EQ(got.progId, expected.progId) << c.what;
        EXPECT_EQ(got.deviceName, expected.deviceName) << c.what;
        EXPECT_EQ(got.configPath, expected.configPath) << c.what;
        EXPECT_EQ(got.helpPath, expected.helpPath) << c.what;
        EXPECT_EQ(got.serial, expected.serial) << c.what;
        EXPECT_EQ(got.productId, expected.productId) << c.what;
    }
}

TEST_F(Registry, MissingValuesAreLoggedNotFailures) {
    Values v = SerialDevice("LOGGED");
    v.erase("dwBaudRate");
    v.erase("szProgId");
    Write(kRoot + "\\Detectors\\LOGGED", v);
    ClearLog();
    auto d = Device("LOGGED");
    ASSERT_EQ(HrOf([&] { return d->Load(); }), S_OK);
    // The lookup takes the message format with its placeholders. Baud rate and ProgId have
    // messages of their own and do not add to the general count, which stays at 1.
    EXPECT_EQ(CountLogged("%s No baud rate set for Device [%s]"), 1);
    EXPECT_EQ(CountLogged("%s No Device ProgId set for Device [%s]"), 1);
    EXPECT_EQ(CountLogged("%s | Failed to get registry value [%s]..."), 1); // szHelpFilesPath
}

TEST_F(Registry, SaveWritesTheLoadedConfigurationBackUnchanged) {
    struct Case {
        const char* id;
        std::function<void(Values&)> shape;
    } cases[] = {
        {"SAVE-SERIAL", [](Values&) {}},
        {"SAVE-USB",
         [](Values& v) {
             // The line settings are absent here, so Save must not add them from defaults such as
             // 19200 baud; the size check below would see the extra values.
             for (const char* k : {"dwBaudRate", "dwParityBits", "dwStopBits", "dwDataBits"})
                 v.erase(k);
             v["dwCommType"] = reg::Value::Dword(4);
             v["szSerialNum"] = Text("SN-42");
             v["szDevPrefix"] = Text("zqezu");
         }},
        {"SAVE-NOPATH", [](Values& v) { v.erase("szConfigFilesPath"); }},
    };
    for (const auto& c : cases) {
        const std::string path = kRoot + "\\Detectors\\" + c.id;
        Values v = SerialDevice(c.id);
        c.shape(v);
        Write(path, v);
        const Values before = Snapshot(path);
        auto d = Device(c.id);
        ASSERT_EQ(HrOf([&] { return d->Load(); }), S_OK) << c.id;
        ASSERT_EQ(HrOf([&] { return d->Save(); }), S_OK) << c.id << ": " << ErrorText();
        const Values after = Snapshot(path);
        // Equal sizes and the presence of each earlier name together mean the same set of names.
        // This catches defaults written back, such as the help folder or the "<Undefined>"
        // configuration path.
        ASSERT_EQ(after.size(), before.size()) << c.id;
        for (const auto& [name, value] : before) {
            ASSERT_TRUE(after.count(name)) << c.id << " " << name;
            EXPECT_EQ(after.at(name).type, value.type) << c.id << " " << name;
            EXPECT_EQ(after.at(name).data, value.data) << c.id << " " << name;
        }
    }
}

// The devices have class 1, whose new keys go under Detectors, yet are found under Monos and five
// levels down through Accessories, so Load is not bound to the class's branch. The last id is
// asked for in capitals while the key and its szUniqueId are not, so the match ignores case.
TEST_F(Registry, TheKeyIsFoundWhereverItLies) {
    Write(kRoot + "\\Monos\\ELSEWHERE", SerialDevice("ELSEWHERE"));
    Write(kRoot + "\\Accessories\\XYStages\\Deep\\Deeper\\STAGE7", SerialDevice("STAGE7"));
    Write(kRoot + "\\Detectors\\mixedcase", SerialDevice("MixedCase"));
    for (const char* id : {"ELSEWHERE", "STAGE7", "MIXEDCASE"}) {
        auto d = Device(id);
        EXPECT_EQ(HrOf([&] { return d->Load(); }), S_OK) << id << ": " << ErrorText();
    }
}

TEST_F(Registry, LoadFailsClearlyAndTakesIdsLiterally) {
    // The literal id "Unknown" counts as no id at all, so both calls refuse it.
    auto unknown = Device("Unknown");
    EXPECT_EQ(HrOf([&] { return unknown->Load(); }), E_FAIL);
    EXPECT_NE(ErrorText().find("Attempt to CZQDevice::Load without m_uniqueId set"), std::string::npos);
    EXPECT_EQ(HrOf([&] { return unknown->Save(); }), E_FAIL);
    EXPECT_NE(ErrorText().find("Attempt to CZQDevice::Save without m_uniqueId set"), std::string::npos);
    // An id from the configuration is text, never a format.
    auto odd = Device("NO%1%n%%SUCH");
    // A formatter would replace %1 and shrink %% to %. Finding the whole id in brackets shows that
    // it reached the message unchanged.
    EXPECT_EQ(HrOf([&] { return odd->Load(); }), E_FAIL);
    EXPECT_NE(ErrorText().find("[NO%1%n%%SUCH]"), std::string::npos) << ErrorText();
}

// The class picks the branch for a new key: 1 gives Detectors, 2 Monos, 3 Accessories. Within
// class 3, type 4 goes one level deeper to FilterWheels while type 9 stays directly below
// Accessories. Class 0 has no branch, so Save returns E_FAIL.
TEST_F(Registry, SaveCreatesTheKeyByClassAndReportsWhenItCannot) {
    struct Case {
        const char* id;
        int cls, type;
        const char* path; // nullptr: no key can be made
    } cases[] = {{"NEWCCD", 1, 0, "Detectors\\NEWCCD"},
                 {"NEWMONO", 2, 3, "Monos\\NEWMONO"},
                 {"NEWFW", 3, 4, "Accessories\\FilterWheels\\NEWFW"},
                 {"NEWACC", 3, 9, "Accessories\\NEWACC"},
                 {"NOCLASS", 0, 0, nullptr}};
    for (const auto& c : cases) {
        auto d = Device(c.id, c.cls);
        d->SetDeviceType(static_cast<zqDeviceType>(c.type));
        HRESULT hr = HrOf([&] { return d->Save(); });
        if (!c.path) {
            EXPECT_EQ(hr, E_FAIL) << c.id;
            continue;
        }
        EXPECT_EQ(hr, S_OK) << c.id;
        const std::string path = kRoot + "\\" + c.path;
        EXPECT_EQ(reg::GetValue(Hive::LocalMachine, path, "dwCommType")->AsDword(), 1u) << c.id;
        // A GPIB device writes no serial link values, and no undefined configuration folder.
        EXPECT_FALSE(reg::GetValue(Hive::LocalMachine, path, "dwBaudRate")) << c.id;
        EXPECT_FALSE(reg::GetValue(Hive::LocalMachine, path, "szConfigFilesPath")) << c.id;
        EXPECT_FALSE(reg::GetValue(Hive::LocalMachine, path, "szHelpFilesPath")) << c.id;
    }
}

TEST_F(Registry, PropertiesConvertOrKeepTheirValue) {
    auto d = Device("PROPS");
    CComVariant out;
    // The cases share one device and run in order. Property 26 ends in one backslash whether or
    // not the input has it. Property 3 refuses text that is not a number and keeps its 1. Property
    // 5 answers S_OK for 9 yet still reads 0, so success does not prove that the value was taken.
    struct Case {
        int id;
        CComVariant in;
        HRESULT hr;
        const char* read; // the property read back as text
    } cases[] = {
        {26, CComVariant("C:\\Data"), S_OK, "C:\\Data\\"},
        {26, CComVariant("C:\\Data\\"), S_OK, "C:\\Data\\"},
        {2, CComVariant("7"), S_OK, "7"},
        {3, CComVariant("not a number"), DISP_E_TYPEMISMATCH, "1"},
        {1, CComVariant("Syn CCD"), S_OK, "Syn CCD"},
        {5, CComVariant(int32_t(9)), S_OK, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d->SetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(c.id), c.in,
                                             CComVariant::Missing(), CComVariant::Missing(),
                                             CComVariant::Missing()),
                  c.hr)
            << c.id;
        out.Clear();
        ASSERT_EQ(d->GetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(c.id), &out), S_OK);
        // Converts in place, so one string comparison serves numeric and text properties alike.
        out.ChangeType(VT_BSTR);
        EXPECT_EQ(qor::com::BstrToUtf8(out.bstrVal), c.read) << c.id;
    }
    EXPECT_EQ(d->GetDeviceConfigProperty(static_cast<zqDeviceConfigProperty>(1), nullptr), E_POINTER);
}

} // namespace

namespace {

TEST_F(Registry, DetectorValuesAreWellFormed) {
    // Save then has to create the key, so the values checked first are the detector's own and not
    // leftovers.
    reg::DeleteTree(Hive::LocalMachine, kRoot + "\\Detectors\\NEWDET");
    TestDetector d;
    d.SetUniqueId(u"NEWDET");
    d.SetDeviceClass(static_cast<zqDeviceClass>(1));
    ASSERT_EQ(HrOf([&] { return d.Save(); }), S_OK) << ErrorText();
    const std::string path = kRoot + "\\Detectors\\NEWDET";
    // The registry stores type and length separately, so a value marked REG_DWORD could still have
    // another size than four bytes.
    for (const char* name : {"dwIntTime", "dwGain", "dwChanType"}) {
        auto v = reg::GetValue(Hive::LocalMachine, path, name);
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(v->type, qor::os::REG_DWORD) << name;
        EXPECT_EQ(v->data.size(), 4u) << name;
    }
    EXPECT_EQ(reg::GetValue(Hive::LocalMachine, path, "dwChanType")->AsDword(), 1u);
    // A new detector saves 1 here, so a 2 after the second detector's Save shows that it came
    // through Load.
    reg::SetValue(Hive::LocalMachine, path, "dwChanType", reg::Value::Dword(2));
    TestDetector again;
    again.SetUniqueId(u"NEWDET");
    ASSERT_EQ(HrOf([&] { return again.Load(); }), S_OK) << ErrorText();
    ASSERT_EQ(HrOf([&] { return again.Save(); }), S_OK);
    EXPECT_EQ(reg::GetValue(Hive::LocalMachine, path, "dwChanType")->AsDword(), 2u);
}

} // namespace
