// The configuration tree read from a registry that the real device components saved.
#include <cstring>

#include "support.h"

using namespace cbtest;

namespace {

using Step = HRESULT (IZQConfigBrowerInterface::*)(BSTR*, BSTR*);

// (id, name) of every item of a first/next pair, up to a null or empty identifier.
Listing List(IZQConfigBrowerInterface* b, Step first, Step next) {
    // The calls in this helper use EXPECT because the ASSERT macros of GoogleTest return without a
    // value, which does not compile in a function that returns a Listing.
    Listing out;
    BSTR name = nullptr, id = nullptr;
    EXPECT_EQ((b->*first)(&name, &id), S_OK);
    // The cap of 100 items keeps a listing that never reaches its end from hanging the test. An
    // item with an empty identifier ends the loop just as a null one does, so whatever follows it
    // is not listed.
    for (int guard = 0; id && SysStringLen(id) > 0 && guard < 100; ++guard) {
        out.emplace_back(Text(id), Text(name));
        SysFreeString(name);
        SysFreeString(id);
        // Both strings were just freed. If the next call leaves its outputs untouched, null ends
        // the loop and keeps the frees after it from releasing them a second time.
        name = id = nullptr;
        EXPECT_EQ((b->*next)(&name, &id), S_OK);
    }
    // A listing that ends on an empty identifier still holds strings to release. SysFreeString
    // ignores null, so the other ending needs no branch of its own.
    SysFreeString(name);
    SysFreeString(id);
    return out;
}

std::vector<std::string> Ids(const Listing& l) {
    std::vector<std::string> out;
    for (const auto& [id, name] : l)
        out.push_back(id);
    return out;
}

// The type is the one the browser returned only for the first value of a listing; DevValues puts
// VT_BSTR for the later ones.
struct Value {
    std::string name;
    VARTYPE vt;
    std::string text;
};

// Walks the first/next pair until a null name, passing the device name again on each call. Values
// are converted to text so that numbers and strings compare alike: the integer 3 becomes "3".
std::vector<Value> DevValues(IZQConfigBrowerInterface* b, const char* dev) {
    std::vector<Value> out;
    BSTR name = nullptr;
    CComVariant v;
    EXPECT_EQ(b->GetFirstDevValue(CComBSTR(dev), &name, &v), S_OK);
    bool first = true;
    while (name) {
        CComVariant text;
        VariantChangeType(&text, &v, 0, VT_BSTR);
        out.push_back({Text(name), first ? v.vt : VARTYPE(VT_BSTR), Text(text.bstrVal)});
        first = false;
        // The name has to be null before the next call because the loop tests it for the end, and
        // Clear releases the value that was just copied into the result.
        SysFreeString(name);
        name = nullptr;
        v.Clear();
        EXPECT_EQ(b->GetNextDevValue(CComBSTR(dev), &name, &v), S_OK);
    }
    return out;
}

} // namespace

// The order matters: the devices are installed before Load, and the listings read what Load
// gathered. That is why they come back empty after Unload, although nothing in the test removes
// the devices from the registry.
TEST(ConfigBrowserTree, DevicesSavedByTheComponentsAreEnumeratedByClass) {
    UseSandbox();
    TempFolder tmp;
    InstallStandard();
    auto b = NewBrowser();
    ASSERT_EQ(b->Load(), S_OK);
    using I = IZQConfigBrowerInterface;
    // Keys in the store's order: Detectors (CCD1, CCD10, CCD2, SCD1), then FilterWheels, then Monos.
    EXPECT_EQ(Ids(List(b, &I::GetFirstDevice, &I::GetNextDevice)),
              (std::vector<std::string>{"FW1", "FW_CCD", "CCD1", "CCD10", "CCD2", "SCD1", "Mono1"}));
    // The indexes below rely on the order just checked: the two filter wheels lead, so index 2 is
    // CCD1 and index 6 is Mono1, the last of seven.
    const Listing all = List(b, &I::GetFirstDevice, &I::GetNextDevice);
    EXPECT_EQ(all[2].second, "Camera one");
    EXPECT_EQ(all[6].second, "Spectrometer");
    // The classes overlap. FW_CCD is expected as a filter wheel, as a CCD and as a detector, while
    // SCD1 counts as a detector but not as a CCD.
    EXPECT_EQ(Ids(List(b, &I::GetFirstDetector, &I::GetNextDetector)),
              (std::vector<std::string>{"FW_CCD", "CCD1", "CCD10", "CCD2", "SCD1"}));
    EXPECT_EQ(Ids(List(b, &I::GetFirstCCD, &I::GetNextCCD)),
              (std::vector<std::string>{"FW_CCD", "CCD1", "CCD10", "CCD2"}));
    EXPECT_EQ(Ids(List(b, &I::GetFirstSCD, &I::GetNextSCD)), (std::vector<std::string>{"SCD1"}));
    EXPECT_EQ(Ids(List(b, &I::GetFirstMono, &I::GetNextMono)), (std::vector<std::string>{"Mono1"}));
    EXPECT_EQ(Ids(List(b, &I::GetFirstFilterWheel, &I::GetNextFilterWheel)),
              (std::vector<std::string>{"FW1", "FW_CCD"}));
    EXPECT_TRUE(List(b, &I::GetFirstPolarizer, &I::GetNextPolarizer).empty());

    // Accessory 1 (filter wheel) passes over FW_CCD, whose name holds "CCD"; type 0 finds nothing.
    BSTR name = nullptr, id = nullptr;
    ASSERT_EQ(b->GetFirstAccessory(1, &name, &id), S_OK);
    EXPECT_EQ(Text(id), "FW1");
    EXPECT_EQ(Text(name), "Wheel FW1");
    SysFreeString(name);
    SysFreeString(id);
    // Both variables still hold freed pointers here, so the null checks pass only if the call
    // itself writes null at the end of the listing.
    ASSERT_EQ(b->GetNextAccessory(1, &name, &id), S_OK);
    EXPECT_TRUE(IsNull(id));
    EXPECT_TRUE(IsNull(name));
    ASSERT_EQ(b->GetFirstAccessory(0, &name, &id), S_OK);
    EXPECT_TRUE(IsNull(id));

    // A second Load lists each device once.
    ASSERT_EQ(b->Load(), S_OK);
    // A reload that added to the earlier tree instead of replacing it would give 14.
    EXPECT_EQ(List(b, &I::GetFirstDevice, &I::GetNextDevice).size(), 7u);
    // Unload: nothing is found any more.
    ASSERT_EQ(b->Unload(), S_OK);
    EXPECT_TRUE(List(b, &I::GetFirstDevice, &I::GetNextDevice).empty());
}

// Ten values are stored under one device and seven are expected back; bnShort, mzList and qwBig
// drop out. bnFactor sorts first, which the end of the test needs, because only the first device
// value is checked there for its stored type.
TEST(ConfigBrowserTree, ValuesKeepTheirRegistryTypes) {
    UseSandbox();
    TempFolder tmp;
    ClearVantrel();
    const std::string key = "Components\\Detectors\\CCD7";
    SetText(key, "szUniqueId", "CCD7");
    SetRaw(key, "szName", qor::os::REG_SZ, {'C', 'a', 'm', 0}); // with its zero
    // These bytes have no closing zero, unlike szName above, and the text must still end in the
    // right place. The expected result keeps %TEMP% as written, not expanded.
    SetRaw(key, "szPath", qor::os::REG_EXPAND_SZ, {'%', 'T', 'E', 'M', 'P', '%', '\\', 'x'});
    // The value comes back as a signed 32-bit VT_I4: 4294967294 - 4294967296 = -2.
    SetDword(key, "dwPort", 0xFFFFFFFEu);
    double d = 2.5;
    std::vector<uint8_t> eight(8);
    // Copies the eight bytes of the double in the machine's own order. bnShort below has only four
    // bytes, too few for a double, and is expected to be left out.
    std::memcpy(eight.data(), &d, 8);
    SetRaw(key, "bnFactor", qor::os::REG_BINARY, eight);
    SetRaw(key, "bnShort", qor::os::REG_BINARY, {1, 2, 3, 4});
    SetRaw(key, "mzList", qor::os::REG_MULTI_SZ, {'a', 0, 0});
    SetRaw(key, "qwBig", qor::os::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    SetText(key, "szLong", std::string(5000, 'L')); // longer than any fixed buffer
    // Sorts after szLong, so finding it shows that the 5000-character value does not cut the
    // listing short.
    SetText(key, "szZLast", "after the long one");

    auto b = NewBrowser();
    ASSERT_EQ(b->Load(), S_OK);
    // Byte order of the names; other types and lengths are passed over.
    std::vector<std::string> names;
    for (const Value& v : DevValues(b, "CCD7"))
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"bnFactor", "dwPort", "szLong", "szName", "szPath",
                                               "szUniqueId", "szZLast"}));
    struct Case {
        const char* name;
        VARTYPE vt;
        std::string text;
    } cases[] = {{"bnFactor", VT_R8, "2.5"},
                 {"dwPort", VT_I4, "-2"},
                 {"szName", VT_BSTR, "Cam"},
                 {"szPath", VT_BSTR, "%TEMP%\\x"},
                 {"szLong", VT_BSTR, std::string(5000, 'L')},
                 {"szZLast", VT_BSTR, "after the long one"}};
    // Each case starts again from the first value, because the cases are not in listing order:
    // szName stands before szLong here but after it in the tree.
    for (const Case& c : cases) {
        // Each value through the node-value pair, typed through the first device value.
        BSTR name = nullptr;
        CComVariant v;
        ASSERT_EQ(b->GetFirstNodeValue(CComBSTR("CCD7"), &name, &v), S_OK);
        while (name && Text(name) != c.name) {
            SysFreeString(name);
            name = nullptr;
            v.Clear();
            ASSERT_EQ(b->GetNextNodeValue(CComBSTR("CCD7"), &name, &v), S_OK);
        }
        // The loop stops either with the wanted name still allocated or with null when the listing
        // ran out, so the name is released only after this check.
        ASSERT_TRUE(name) << c.name;
        SysFreeString(name);
        EXPECT_EQ(v.vt, VT_BSTR) << c.name; // the node-value pair hands out text
        EXPECT_EQ(Text(v.bstrVal), c.text) << c.name;
    }
    // The first device value keeps its stored type.
    BSTR name = nullptr;
    CComVariant v;
    ASSERT_EQ(b->GetFirstDevValue(CComBSTR("CCD7"), &name, &v), S_OK);
    EXPECT_EQ(Text(name), "bnFactor");
    ASSERT_EQ(v.vt, VT_R8);
    // 2.5 has an exact binary form, so the comparison needs no tolerance.
    EXPECT_EQ(v.dblVal, 2.5);
    SysFreeString(name);
}

TEST(ConfigBrowserTree, ExactDeviceBeforeAPartOfAName) {
    UseSandbox();
    TempFolder tmp;
    InstallStandard();
    auto b = NewBrowser();
    ASSERT_EQ(b->Load(), S_OK);
    // CCD1 precedes CCD10 in the list; ask for CCD10 and CCD1 and get each its own values.
    for (const auto& [dev, display] : {std::pair{"CCD10", "Camera ten"}, std::pair{"CCD1", "Camera one"}}) {
        // Without this flag a device that listed no szName at all would pass, since the comparison
        // in the loop would not run.
        bool found = false;
        for (const Value& v : DevValues(b, dev))
            if (v.name == "szName") {
                EXPECT_EQ(v.text, display) << dev;
                found = true;
            }
        EXPECT_TRUE(found) << dev;
    }
    // A part of a name still finds a device ("Mon" → Mono1).
    BSTR name = nullptr;
    CComVariant v;
    // No device is called exactly "Mon", so the answer has to come from the partial match.
    ASSERT_EQ(b->GetFirstDevValue(CComBSTR("Mon"), &name, &v), S_OK);
    EXPECT_FALSE(IsNull(name));
    SysFreeString(name);
    name = nullptr;
    // An unknown device is not an error: the call returns S_OK and the null name alone tells the
    // caller that nothing was found.
    ASSERT_EQ(b->GetFirstDevValue(CComBSTR("Nothing"), &name, &v), S_OK);
    EXPECT_TRUE(IsNull(name));
}

TEST(ConfigBrowserTree, NextAvailableIdentifiers) {
    UseSandbox();
    TempFolder tmp;
    ClearVantrel();
    // All three go under Detectors, even Mono2, yet Mono3 is expected below. The number therefore
    // follows from the identifier's text and not from the folder that holds it.
    for (const char* id : {"CCD1", "CCD3", "Mono2"}) {
        SetText(std::string("Components\\Detectors\\") + id, "szUniqueId", id);
    }
    auto b = NewBrowser();
    ASSERT_EQ(b->Load(), S_OK);
    // The new number is one above the highest in use, not the first gap: CCD1 and CCD3 give CCD4
    // although CCD2 is free. Types 2 and 11 of class 1 share the SCD prefix. Class 0, and type 8
    // of class 3, give a bare number without a prefix.
    struct Case {
        long cls, type;
        const char* expected; // null: a null identifier
    } cases[] = {
        {1, 1, "CCD4"}, {1, 2, "SCD1"},       {1, 11, "SCD1"}, {2, 3, "Mono3"},
        {3, 4, "FW1"},  {3, 5, "Polarizer1"}, {3, 6, "TC1"},   {3, 7, "XYS1"},
        {3, 9, "SCH1"}, {4, 0, "LS1"},        {5, 13, "LT1"},  {6, 0, "DEV1"},
        {3, 8, "1"},    {0, 0, "1"},          {7, 0, nullptr}, {-1, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A non-null marker, so that a null result proves the call wrote its output. It is no real
        // BSTR and must not reach SysFreeString; if the call fails, the ASSERT leaves the test
        // before that.
        BSTR id = reinterpret_cast<BSTR>(1);
        ASSERT_EQ(b->GetNextAvailableID(c.cls, c.type, &id), S_OK);
        if (c.expected)
            EXPECT_EQ(Text(id), c.expected) << c.cls << "," << c.type;
        else
            EXPECT_TRUE(IsNull(id)) << c.cls << "," << c.type;
        SysFreeString(id);
    }
    // No CCD at all: CCD1.
    ClearVantrel();
    // The reload has to drop the earlier tree: with CCD3 still in it the answer would be CCD4
    // again.
    ASSERT_EQ(b->Load(), S_OK);
    BSTR id = nullptr;
    ASSERT_EQ(b->GetNextAvailableID(1, 1, &id), S_OK);
    EXPECT_EQ(Text(id), "CCD1");
    SysFreeString(id);
}

TEST(ConfigBrowserTree, ConfigurationsAndTheirDevices) {
    UseSandbox();
    TempFolder tmp;
    InstallStandard();
    auto b = NewBrowser();
    BSTR name = nullptr, id = nullptr;
    // Before Load: an empty name, the identifier untouched.
    ASSERT_EQ(b->GetFirstConfig(&name, &id), S_OK);
    EXPECT_EQ(Text(name), "");
    EXPECT_TRUE(IsNull(id));
    SysFreeString(name);
    name = nullptr;
    // Without a configuration method first, the next device of a configuration gives nothing.
    ASSERT_EQ(b->Load(), S_OK);
    ASSERT_EQ(b->GetNextDeviceByConfig(CComBSTR("Raman"), &name, &id), S_OK);
    EXPECT_TRUE(IsNull(id));

    using I = IZQConfigBrowerInterface;
    const Listing configs = List(b, &I::GetFirstConfig, &I::GetNextConfig);
    // "GlobalSystemProperties" comes first in the store's order and has an empty identifier,
    // which ends a listing that stops at an empty identifier.
    EXPECT_TRUE(configs.empty());
    // Starts again from the top with direct calls, since List stops at the empty identifier. The
    // next call moves past that entry and reaches Raman.
    ASSERT_EQ(b->GetFirstConfig(&name, &id), S_OK);
    EXPECT_EQ(Text(name), "Global");
    EXPECT_EQ(Text(id), "");
    SysFreeString(name);
    SysFreeString(id);
    ASSERT_EQ(b->GetNextConfig(&name, &id), S_OK);
    EXPECT_EQ(Text(name), "Raman set-up");
    EXPECT_EQ(Text(id), "Raman");
    SysFreeString(name);
    SysFreeString(id);

    ASSERT_EQ(b->GetFirstDeviceByConfig(CComBSTR("Raman"), &name, &id), S_OK);
    EXPECT_EQ(Text(id), "CCD2");
    EXPECT_EQ(Text(name), "Camera two");
    SysFreeString(name);
    SysFreeString(id);
    ASSERT_EQ(b->GetNextDeviceByConfig(CComBSTR("Raman"), &name, &id), S_OK);
    EXPECT_EQ(Text(id), "Mono1");
    SysFreeString(name);
    SysFreeString(id);
    // The configuration has two devices, so the third call finds none. Both strings were freed,
    // and null keeps a stale pointer from being taken for a result.
    name = id = nullptr;
    ASSERT_EQ(b->GetNextDeviceByConfig(CComBSTR("Raman"), &name, &id), S_OK);
    EXPECT_TRUE(IsNull(id));
    ASSERT_EQ(b->GetFirstDeviceByConfig(nullptr, &name, &id), S_OK);
    EXPECT_TRUE(IsNull(id));
}

TEST(ConfigBrowserTree, NodesByNameAndCaseOfValueNames) {
    UseSandbox();
    TempFolder tmp;
    ClearVantrel();
    SetText("Components\\Detectors\\CCD5", "szUniqueId", "CCD5");
    SetText("Components\\Detectors\\CCD5", "szNAME", "Upper-case name");
    SetText("Components\\Detectors\\CCD5\\Config", "szA", "1");
    SetText("Components\\Detectors\\CCD5\\State", "szB", "2");
    // Deep lies two levels below the device, so it must not appear among the device's own
    // sub-keys, only as a child of Config.
    SetText("Components\\Detectors\\CCD5\\Config\\Deep", "szC", "3");
    auto b = NewBrowser();
    ASSERT_EQ(b->Load(), S_OK);
    BSTR name = nullptr, id = nullptr;
    // "szNAME" answers FindValue("szName").
    ASSERT_EQ(b->GetFirstCCD(&name, &id), S_OK);
    EXPECT_EQ(Text(name), "Upper-case name");
    SysFreeString(name);
    SysFreeString(id);
    // Sub-keys of the device, then children of a node found by name.
    BSTR node = nullptr;
    ASSERT_EQ(b->GetFirstDevNode(CComBSTR("CCD5"), &node), S_OK);
    EXPECT_EQ(Text(node), "Config");
    SysFreeString(node);
    ASSERT_EQ(b->GetNextDevNode(CComBSTR("CCD5"), &node), S_OK);
    EXPECT_EQ(Text(node), "State");
    SysFreeString(node);
    ASSERT_EQ(b->GetNextDevNode(CComBSTR("CCD5"), &node), S_OK);
    EXPECT_TRUE(IsNull(node));
    // The call takes the node's name without its device, so a name used under several devices
    // would be ambiguous. This tree has a single Config.
    ASSERT_EQ(b->GetFirstDevNodeChild(CComBSTR("Config"), &node), S_OK);
    EXPECT_EQ(Text(node), "Deep");
    SysFreeString(node);
    ASSERT_EQ(b->GetNextDevNodeChild(CComBSTR("Config"), &node), S_OK);
    EXPECT_TRUE(IsNull(node));
    ASSERT_EQ(b->GetFirstDevNodeChild(CComBSTR("Nowhere"), &node), S_OK);
    EXPECT_TRUE(IsNull(node));
}
