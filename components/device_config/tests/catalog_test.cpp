// The controllers and USB devices catalogues: entries by section number, lists with their count
// keys, the device type filter, a missing file.
#include <gtest/gtest.h>

#include "support.h"
#include "zqdc/catalogs.h"

using namespace dctest;

namespace {

// Collects one whole walk through the catalogue. The first index is stored without a check, so the
// list has at least one element, -1 if nothing fits.
std::vector<long> Controllers(zqdc::CControllerCatalog& c, long deviceType) {
    c.SetDeviceType(deviceType);
    std::vector<long> out;
    long index = 0;
    c.GetFirstController(&index);
    out.push_back(index);
    while (c.GetNextController(&index))
        out.push_back(index);
    return out;
}

// GetNextCommType takes no section; it continues the list that GetFirstCommType opened. A section
// without an entry gives an empty list.
std::vector<long> CommTypes(zqdc::CControllerCatalog& c, long section) {
    std::vector<long> out;
    long t = 0;
    if (!c.GetFirstCommType(section, &t)) return out;
    out.push_back(t);
    while (c.GetNextCommType(&t))
        out.push_back(t);
    return out;
}

} // namespace

TEST(DeviceConfigCatalogs, ControllerEntriesBySectionNumber) {
    UseSandbox();
    TempFolder dir;
    struct Case {
        const char* name;
        const char* ini;
        long deviceType;
        std::vector<long> expected;
    };
    // An entry that does not list the device type yields -1, while an absent section yields
    // nothing: for type 4, section 1 with "2,3" gives -1, section 2 is missing and section 3 gives
    // 3. An empty section such as [3] counts as absent, and [6] lies above MAX_INDEX=5. A count of
    // 2 cuts "1,2,3" before the 3, so type 3 is not found. [00] is not taken for section 0.
    const Case cases[] = {
        {"no MAX_INDEX", "[AVAILABLE_CONTROLLERS]\n[0]\nDEVICES=1,\nNUMBER_OF_DEVICES=1\n", 1, {-1}},
        {"sections 0, 2, 5 and one above",
         "[AVAILABLE_CONTROLLERS]\nMAX_INDEX=5\n[5]\nDEVICES=1,\nNUMBER_OF_DEVICES=1\n[0]\nDEVICES=1,"
         "\nNUMBER_OF_DEVICES=1\n[2]\nDEVICES=1,\nNUMBER_OF_DEVICES=1\n[3]\n[6]\nDEVICES=1,\nNUMBER_OF_"
         "DEVICES=1\n",
         1,
         {0, 2, 5}},
        {"filter type missing",
         "[AVAILABLE_CONTROLLERS]\nMAX_INDEX=3\n[1]\nDEVICES=2,3\nNUMBER_OF_DEVICES=2\n[3]\nDEVICES=1,"
         "4\nNUMBER_OF_DEVICES=2\n",
         4,
         {-1, 3}},
        {"count key smaller",
         "[AVAILABLE_CONTROLLERS]\nMAX_INDEX=1\n[1]\nDEVICES=1,2,3\nNUMBER_OF_DEVICES=2\n",
         3,
         {-1}},
        {"count key missing", "[AVAILABLE_CONTROLLERS]\nMAX_INDEX=1\n[1]\nDEVICES=1,2,3\n", 2, {1}},
        {"huge MAX_INDEX",
         "[AVAILABLE_CONTROLLERS]\nMAX_INDEX=2147483647\n[4]\nDEVICES=1,\nNUMBER_OF_DEVICES=1\n[00]\nDEVICES="
         "1,\nNUMBER_OF_DEVICES=1\n",
         1,
         {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(std::string(c.name) + ".ini", c.ini);
        zqdc::CControllerCatalog catalog(path);
        ASSERT_TRUE(catalog.IsLoaded());
        EXPECT_EQ(Controllers(catalog, c.deviceType), c.expected);
        // The walk is already used up here, so the call must return false and cope with a null
        // index.
        EXPECT_FALSE(catalog.GetNextController(nullptr));
    }
}

TEST(DeviceConfigCatalogs, ListsTakeTheirCountKey) {
    struct Case {
        const char* text;
        int32_t count;
        std::vector<int32_t> expected;
    };
    // A count of -1 drops the last item of "1,2,3". A leading comma ends the list after a single
    // 0, whatever the count, and an item that is no number, such as "x7", reads as 0.
    const Case cases[] = {{"1,2,3", 3, {1, 2, 3}}, {"1,2,3", 2, {1, 2}}, {"1,2,3", -1, {1, 2}},
                          {"2", 1, {2}},           {",5,6", 3, {0}},     {" -4,x7", 2, {-4, 0}}};
    for (const Case& c : cases)
        EXPECT_EQ(zqdc::ParseCatalogList(c.text, c.count), c.expected) << c.text << " / " << c.count;
}

TEST(DeviceConfigCatalogs, CommTypesAndUsbInstrumentsOfTheFixture) {
    UseSandbox();
    Installation inst;
    // Declared before the catalogues so that a message box raised while they load is recorded too;
    // the test ends by expecting none.
    BoxRecorder boxes;
    zqdc::CControllerCatalog controllers;
    ASSERT_TRUE(controllers.IsLoaded());
    EXPECT_EQ(CommTypes(controllers, 8), (std::vector<long>{2, 1}));
    EXPECT_EQ(CommTypes(controllers, 0), (std::vector<long>{1, 2}));
    EXPECT_TRUE(CommTypes(controllers, 4).empty()); // no such entry
    EXPECT_EQ(Controllers(controllers, 2), (std::vector<long>{-1, 7, -1, -1, -1, 17, 21, -1, 27}));

    zqdc::CUSBDevCatalog usb;
    ASSERT_TRUE(usb.IsLoaded());
    usb.SetDeviceType(3);
    std::vector<std::string> found;
    zqdc::CUSBDevCatalog::Entry e;
    bool match = false;
    // The return value of GetNextDevice says whether there is another device, match whether it
    // passes the type filter. Devices that do not match are stepped over without ending the loop.
    usb.GetFirstDevice(&e, &match);
    do
        if (match) found.push_back(e.description + "/" + std::to_string(e.productId) + "/" + e.devPrefix);
    while (usb.GetNextDevice(&e, &match));
    EXPECT_EQ(found, (std::vector<std::string>{"Mono USB 257/257/MUA", "Mono USB 256/256/MUB"}));
    long v = 0;
    // A non-empty start value shows that the call for the absent entry 9 really clears the text.
    std::string prefix = "x";
    usb.GetControllerType(4, &v);
    EXPECT_EQ(v, 23);
    usb.GetProductId(9, &v);
    EXPECT_EQ(v, -1);
    usb.GetDevPrefix(9, &prefix);
    EXPECT_EQ(prefix, "");
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(DeviceConfigCatalogs, MissingFileWarnsAndStaysEmpty) {
    UseSandbox();
    Installation inst;
    // The file has to go before the catalogue is constructed, since construction is what loads it.
    inst.Remove("zqAllUSBDevs.ini");
    BoxRecorder boxes;
    zqdc::CUSBDevCatalog usb;
    EXPECT_FALSE(usb.IsLoaded());
    // An assertion that stops the test, because the next check indexes the first text.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0],
              inst.Root() +
                  "\\Vantrel\\Common\\ZQ Components\\zqAllUSBDevs.ini not found\nPlease copy the file "
                  "to the proper location before continuing");
    // Starts as true, so a false afterwards must come from the call, which also has to accept a
    // null entry.
    bool found = true;
    usb.GetFirstDevice(nullptr, &found);
    EXPECT_FALSE(found);
}
