// The summary, general information, filter wheel and monochromator pages: exact texts, the
// calls each page makes when left, in order.
#include <gtest/gtest.h>

#include "support.h"

using namespace dctest;
using qor::sim::DeviceFakes;

namespace {

// Keeps the log entries that start with one of three call names, in log order, so a comparison
// checks both the content and the sequence of the writes. rfind with position 0 is a starts-with
// test, so a name that appears later in an entry does not count. Tests clear the log just before
// the step they measure.
std::vector<std::string> PropertyWrites() {
    std::vector<std::string> out;
    for (const std::string& c : DeviceFakes().calls)
        if (c.rfind("SetDeviceConfigProperty", 0) == 0 || c.rfind("SetFilterInfo", 0) == 0 ||
            c.rfind("put_Name", 0) == 0)
            out.push_back(c);
    return out;
}

// Reads the items in their current order and leaves out the extra columns, so a re-sorted list
// shows up as a different vector.
std::vector<std::string> ItemTexts(const zqdc::Control& c) {
    std::vector<std::string> out;
    for (const auto& i : c.items)
        out.push_back(i.text);
    return out;
}

// ASSERT_EQ needs a void function and returns only from this helper. A refused setting is
// reported, but the calling test carries on.
void Comm(IZQSystemReqd* dev, zqCommParamType which, const CComVariant& v) {
    ASSERT_EQ(dev->UpdateCommSetting(which, v), S_OK);
}

} // namespace

// Each case sets up a detector, opens the summary as the only page of a sheet and compares the
// whole text of control 413. Only the communication line varies between cases.
TEST(DeviceConfigPages, SummaryTextByteForByte) {
    UseSandbox();
    Installation inst;
    struct Case {
        const char* name;
        long commType, port, baud, parity, stop, data;
        const char* supportPath; // CCD support files, "" for none
        std::string line;
    };
    // Codes are turned into words through tables: stop code 0 prints 1 and stop code 2 prints 2. A
    // code outside its table leaves the value blank, as with baud 1234, parity 9 and stop 5, while
    // data bits are printed as the number given. GPIB has no second line of serial settings. The
    // support path is given without a closing backslash and printed with one.
    const Case cases[] = {
        {"serial 9600", 2, 1, 9600, 0, 0, 8, "",
         "\tType: SERIAL\tPort number: 1\tDevice Name: Unknown\r\n\tBaud rate: 9600\tParity: No Parity\tStop "
         "bits: "
         "1\tData bits: 8\r\n"},
        {"serial 110, odd, 2 stop bits", 2, 3, 110, 1, 2, 7, "",
         "\tType: SERIAL\tPort number: 3\tDevice Name: Unknown\r\n\tBaud rate: 110\tParity: Odd\tStop bits: "
         "2\tData "
         "bits: 7\r\n"},
        {"USB, values outside the tables", 4, 256, 1234, 9, 5, 8, "",
         "\tType: USB\tPort number: 256\tDevice Name: Unknown\r\n\tBaud rate: \tParity: \tStop bits: \tData "
         "bits: 8\r\n"},
        {"GPIB", 1, 5, 9600, 0, 0, 8, "", "\tType: GPIB\tPort number: 5\tDevice Name: Unknown\r\n"},
        {"GPIB with support files", 1, 5, 9600, 0, 0, 8, "C:\\CCD\\Files",
         "\tType: GPIB\tPort number: 5\tDevice Name: Unknown\r\n\tConfig file path: C:\\CCD\\Files\\\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer lives inside the loop body, so each case creates its own detector and
        // releases it before the next.
        CComPtr<IZQSystemReqd> ccd;
        ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
        ccd->put_Uniqueid(CComBSTR("CCD7"));
        // The cast fixes the variant at 32 bits, whatever the size of long is on the platform.
        Comm(ccd, zqCPTCommType, CComVariant(int32_t(c.commType)));
        Comm(ccd, zqCPTPortNum, CComVariant(int32_t(c.port)));
        Comm(ccd, zqCPTBaudRate, CComVariant(int32_t(c.baud)));
        Comm(ccd, zqCPTParitybits, CComVariant(int32_t(c.parity)));
        Comm(ccd, zqCPTStopbits, CComVariant(int32_t(c.stop)));
        Comm(ccd, zqCPTDatabits, CComVariant(int32_t(c.data)));
        // An empty path means the property is not set at all, which is how the other cases get no
        // config file line.
        if (*c.supportPath)
            ccd->SetDeviceConfigProperty(zqDevConfigTabFilePath, CComVariant(c.supportPath),
                                         CComVariant::Missing(), CComVariant::Missing(),
                                         CComVariant::Missing());
        zqdc::CDevSummaryPage page(ccd);
        zqdc::SheetModel sheet("CCD7");
        sheet.AddPage(&page);
        sheet.Start();
        EXPECT_EQ(page.C(413).text, "Device ID: CCD7\r\nDevice Class: zqDevClassDetector\r\nDevice Type: "
                                    "zqDevTypeMCD\r\nCommunication Settings:\r\n " +
                                        c.line + "\r\n");
        // The sheet has a single page here and in the monochromator type test, yet this one offers
        // Finish and that one Next, so the buttons depend on the page and not on its place in the
        // sheet.
        EXPECT_EQ(sheet.buttons, zqdc::kFinish);
        EXPECT_EQ(sheet.finishText, "Apply");
    }
}

// The sandbox with the filter wheel component, and the boxes shown.
struct WheelRig {
    // The comma expression runs UseSandbox as a member initialiser. Members are built in
    // declaration order, so the sandbox exists before the installation, and the fakes are
    // registered before the constructor creates the wheel. Destruction runs the other way,
    // releasing the wheel first. Reordering these members would break that.
    bool sandbox = (UseSandbox(), true);
    Installation inst;
    qor::sim::FakeRegistration fakes;
    BoxRecorder boxes;
    CComPtr<IZQFilterWheelReqd> fw;
    // A constructor cannot hold an ASSERT, which returns a value-less result, so a failure is only
    // recorded here and each test checks rig.fw before using it.
    WheelRig() { EXPECT_EQ(fw.CoCreateInstance(u"ZQFilterWheel.ZQFilterWheelInterface"), S_OK); }
};

// Leaves the same page three times: as opened, after choosing another wheel, and after going back
// and editing a filter. Each time the complete ordered list of writes is compared.
TEST(DeviceConfigPages, FilterWheelTable) {
    WheelRig rig;
    ASSERT_TRUE(rig.fw);
    auto& fw = rig.fw;
    std::vector<std::string> sixFilters, fiveTobrin;
    // Each position gives two writes, the filter itself and then its extended information under
    // property 999. The default description is the position number, so position 3 gives
    // SetFilterInfo(3,3,100,10000) followed by extended information 0.
    for (int p = 1; p <= 6; ++p) {
        sixFilters.push_back("SetFilterInfo(" + std::to_string(p) + "," + std::to_string(p) + ",100,10000)");
        sixFilters.push_back("SetDeviceConfigProperty(999,VT_I4:" + std::to_string(p) +
                             ",VT_I4:0,missing,missing)");
    }
    // Extended information of the five positions in order; position 3, for example, is written
    // with 1000.
    const int tobrin[] = {100, 500, 1000, 1600, 2300};
    for (int p = 1; p <= 5; ++p) {
        fiveTobrin.push_back("SetFilterInfo(" + std::to_string(p) + "," + std::to_string(p) + ",100,10000)");
        fiveTobrin.push_back("SetDeviceConfigProperty(999,VT_I4:" + std::to_string(p) +
                             ",VT_I4:" + std::to_string(tobrin[p - 1]) + ",missing,missing)");
    }
    // Builds the four writes that follow the filter rows. For example, tail(1, 5, 4) gives
    // property 48 as 1, 29 as 1, 30 as 5 and 47 as 4; property 29 is 1 for every wheel tested
    // here.
    auto tail = [](int motor, int max, int maker) {
        return std::vector<std::string>{
            "SetDeviceConfigProperty(48,VT_I4:" + std::to_string(motor) + ",missing,missing,missing)",
            "SetDeviceConfigProperty(29,VT_I4:1,missing,missing,missing)",
            "SetDeviceConfigProperty(30,VT_I4:" + std::to_string(max) + ",missing,missing,missing)",
            "SetDeviceConfigProperty(47,VT_I4:" + std::to_string(maker) + ",missing,missing,missing)"};
    };
    zqdc::CFWInfoPage page(fw);
    zqdc::SheetModel sheet("FW1");
    sheet.AddPage(&page);
    sheet.Start();
    EXPECT_EQ(ItemTexts(page.C(289)),
              (std::vector<std::string>{"Pellum 5 Position", "Tobrin 5 Position", "ZQ 6 position"}));
    EXPECT_EQ(page.C(289).SelText(), "ZQ 6 position");
    EXPECT_EQ(ItemTexts(page.C(245)).front(), "1, 100, 10000");
    // The motor number field is hidden for this wheel, and leaving the page writes motor number 0.
    // Choosing the Tobrin wheel below shows the field with 1.
    EXPECT_FALSE(page.C(291).visible);

    // Drops what opening the page logged, so the comparison covers only the leaving.
    DeviceFakes().calls.clear();
    page.OnKillActive();
    auto expected = sixFilters;
    for (auto& s : tail(0, 6, 1))
        expected.push_back(s);
    EXPECT_EQ(PropertyWrites(), expected);

    // Setting sel only changes the model's field. The page reacts to the OnCommand that follows,
    // as it would to a user's choice, so both lines are needed.
    page.C(289).sel = page.C(289).FindExact("Tobrin 5 Position");
    page.OnCommand(289, zqdc::kSelChange);
    EXPECT_TRUE(page.C(291).visible);
    EXPECT_EQ(page.C(291).text, "1");
    DeviceFakes().calls.clear();
    page.OnKillActive();
    expected = fiveTobrin;
    for (auto& s : tail(1, 5, 4))
        expected.push_back(s);
    EXPECT_EQ(PropertyWrites(), expected);

    // Back to six positions: extended information 0 again, the motor number stays 1.
    page.C(289).sel = page.C(289).FindExact("ZQ 6 position");
    page.OnCommand(289, zqdc::kSelChange);
    // A typed description is kept for the filter shown when another one is selected; Cancel drops typing.
    page.C(247).text = "Green";
    // The selection counts from 0, so 2 is the third filter, whose description is "3". "Green" was
    // typed while the first filter was shown and must end up there, not in the filter now
    // selected.
    page.C(245).sel = 2;
    page.OnCommand(245, zqdc::kSelChange);
    EXPECT_EQ(page.C(251).text, "3");
    page.C(247).text = "typed";
    page.OnCommand(259, zqdc::kClicked);
    EXPECT_EQ(page.C(247).text, "3");
    DeviceFakes().calls.clear();
    page.OnKillActive();
    expected = sixFilters;
    // There are two entries per position, so index 0 is the filter write of position 1. Its
    // extended information at index 1 and the writes for position 3 stay as they were.
    expected[0] = "SetFilterInfo(1,Green,100,10000)";
    for (auto& s : tail(1, 6, 1))
        expected.push_back(s);
    EXPECT_EQ(PropertyWrites(), expected);
}

// A typed wavelength, number or groove density is read whole: "inf", "nan", a hexadecimal or a
// half-number text, or one outside the field's range, is not taken (the filter wheel's Apply
// keeps the filter as it was; the accessories page writes nothing and stays) and gives one box
// that names the field.
TEST(DeviceConfigPages, TypedNumbersOfTheFilterWheelAndAccessoryPagesWriteNothingUnlessWhole) {
    // Both pages log to the same DeviceFakes, so the log is cleared before each measured step;
    // otherwise one page's writes would be counted for the other.
    WheelRig rig;
    ASSERT_TRUE(rig.fw);
    auto& fw = rig.fw;
    auto& boxes = rig.boxes;
    zqdc::CFWInfoPage wheel(fw);
    zqdc::SheetModel wheelSheet("FW1");
    wheelSheet.AddPage(&wheel);
    wheelSheet.Start();
    DeviceFakes().Clear();
    // The densities must be in place before the accessories sheet starts, and after Clear, which
    // comes first so as not to wipe them.
    DeviceFakes().densities = {1200, 600};
    auto mono = qor::sim::NewRecordingMono("Pellum 2mm");
    zqdc::CMonoAccPage accessories(mono);
    zqdc::SheetModel monoSheet("Mono1");
    monoSheet.AddPage(&accessories);
    monoSheet.Start();
    DeviceFakes().calls.clear();
    ASSERT_TRUE(wheel.OnKillActive());
    // The writes of an untouched wheel page are the yardstick: after a refused text, leaving the
    // page must produce exactly these again.
    const auto wheelWrites = PropertyWrites();
    struct Case {
        zqdc::PageModel* page;
        int id;
        const char* text;
        const char* field;
    };
    // The texts fail in different ways. "540,7" and "12abc" begin like numbers but do not end as
    // one, 1e300 is a number but out of range, 2.5 has a fraction and -1 is negative. 0x2710 is
    // 10000 and 0x4B0 is 1200, ordinary sizes, so there it is the notation that is refused.
    const Case cases[] = {
        {&wheel, 248, "inf", "Min wavelength"},          {&wheel, 248, "nan", "Min wavelength"},
        {&wheel, 250, "0x2710", "Max wavelength"},       {&wheel, 250, "540,7", "Max wavelength"},
        {&wheel, 250, "1e300", "Max wavelength"},        {&wheel, 253, "1e300", "Extended Info"},
        {&wheel, 253, "2.5", "Extended Info"},           {&wheel, 291, "-1", "Motor Number"},
        {&accessories, 238, "inf", "Grating density"},   {&accessories, 238, "0x4B0", "Grating density"},
        {&accessories, 238, "12abc", "Grating density"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old text is put back at the end of the round, so that one refused field does not
        // also make the next case fail.
        const std::string before = c.page->C(c.id).text;
        c.page->C(c.id).text = c.text;
        DeviceFakes().calls.clear();
        boxes.texts.clear();
        if (c.page == &wheel) {
            // Apply makes no device write even on success; the page writes when it is left. The
            // log is not cleared between the two steps, so the second comparison also relies on
            // Apply having added nothing.
            wheel.OnCommand(252, zqdc::kClicked); // Apply
            EXPECT_EQ(PropertyWrites(), std::vector<std::string>{});
            ASSERT_TRUE(wheel.OnKillActive());
            EXPECT_EQ(PropertyWrites(), wheelWrites);
        } else {
            // A false result keeps the page active, so the accessories page cannot be left while
            // the density is unreadable.
            EXPECT_FALSE(c.page->OnKillActive());
            EXPECT_EQ(PropertyWrites(), std::vector<std::string>{});
        }
        // For the wheel this count spans both Apply and leaving, so leaving must not show the box
        // a second time.
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts.front().rfind(c.field, 0), 0u) << boxes.texts.front();
        c.page->C(c.id).text = before;
    }
    // A whole text is taken.
    wheel.C(250).text = "2000.5";
    boxes.texts.clear();
    wheel.OnCommand(252, zqdc::kClicked);
    DeviceFakes().calls.clear();
    EXPECT_TRUE(wheel.OnKillActive());
    // Apply kept the new limit in the page, and leaving sends it: the first write is position 1
    // with 2000.5 in place of 10000.
    EXPECT_EQ(PropertyWrites().front(), "SetFilterInfo(1,1,100,2000.5)");
    EXPECT_TRUE(boxes.texts.empty());
}

// Follows the model list through its sort orders and then checks that the chosen row still leads
// to the right model.
TEST(DeviceConfigPages, MonochromatorModelsSortAndChoice) {
    UseSandbox();
    Installation inst;
    BoxRecorder boxes;
    auto mono = qor::sim::NewRecordingMono("Unknown");
    zqdc::CMonoTypePage page(mono);
    zqdc::SheetModel sheet("Mono1");
    sheet.AddPage(&page);
    sheet.Start();
    // The starting order is by character code, which puts capitals before small letters, so "a"
    // comes last. A click on the first header reverses it.
    EXPECT_EQ(ItemTexts(page.C(270)),
              (std::vector<std::string>{"B", "C", "OKV12", "OKV57", "Pellum_Manual", "a"}));
    EXPECT_EQ(page.C(270).items[0].columns, (std::vector<std::string>{"Second model", "Research"}));
    EXPECT_EQ(sheet.buttons, zqdc::kNext);
    page.OnCommand(0, zqdc::kHeaderClick);
    EXPECT_EQ(ItemTexts(page.C(270)),
              (std::vector<std::string>{"a", "Pellum_Manual", "OKV57", "OKV12", "C", "B"}));
    page.OnCommand(1, zqdc::kHeaderClick);
    EXPECT_EQ(ItemTexts(page.C(270)),
              (std::vector<std::string>{"a", "Pellum_Manual", "B", "C", "OKV12", "OKV57"}));
    // The selection is a row in the order now shown. Row 3 is C after the last sort but was OKV57
    // in the starting order, so the name written proves that the row is looked up in the sorted
    // list.
    page.C(270).sel = 3;
    DeviceFakes().calls.clear();
    page.OnKillActive();
    EXPECT_EQ(PropertyWrites(),
              (std::vector<std::string>{"SetDeviceConfigProperty(2,VT_I4:3,missing,missing,missing)",
                                        "put_Name(C)"}));
    EXPECT_TRUE(boxes.texts.empty());
}

// Checks the full set of writes from the accessories page for three monochromators: three grating
// rows first, then the slit types, then the installed flags.
TEST(DeviceConfigPages, MonochromatorAccessoriesWrites) {
    UseSandbox();
    Installation inst;
    // All three rows are written even when only two gratings exist; the unused row gets density 0
    // and empty texts.
    const std::vector<std::string> twoGratings = {
        "SetDeviceConfigProperty(6,VT_I4:0,VT_R8:1200,VT_BSTR:500nm,VT_BSTR:Visible)",
        "SetDeviceConfigProperty(6,VT_I4:1,VT_R8:600,VT_BSTR:1um,VT_BSTR:Infrared)",
        "SetDeviceConfigProperty(6,VT_I4:2,VT_R8:0,VT_BSTR:,VT_BSTR:)"};
    // Four properties take the slit type, then eight take a flag, which is 1 except for property
    // 12. For example, slits(15, 0) writes 15 to 13 through 16, 1 to 9, 10 and 11, 0 to 12, and 1
    // to 19 through 22.
    auto slits = [](int type, int sideExit) {
        std::vector<std::string> out;
        for (int id : {13, 14, 15, 16})
            out.push_back("SetDeviceConfigProperty(" + std::to_string(id) + ",VT_I4:" + std::to_string(type) +
                          ",missing,missing,missing)");
        for (int id : {9, 10, 11, 12, 19, 20, 21, 22})
            out.push_back("SetDeviceConfigProperty(" + std::to_string(id) +
                          ",VT_I4:" + std::to_string(id == 12 ? sideExit : 1) + ",missing,missing,missing)");
        return out;
    };
    struct Case {
        const char* name;
        std::vector<double> densities;
        std::vector<std::string> blazes;
        bool twoD;
        std::vector<std::string> gratings;
        int slitType;
    };
    // In the second case four densities meet a single blaze, and only the first row is written
    // with values. In the third, twoD leaves every row blank although densities and blazes are
    // given. The slit type also differs by case: 15 for the first, 12 for the others.
    const Case cases[] = {
        {"Pellum 2mm", {1200, 600}, {"500nm", "1um"}, false, twoGratings, 15},
        {"pellum",
         {1200, 600, 300, 150},
         {"500nm"},
         false,
         {"SetDeviceConfigProperty(6,VT_I4:0,VT_R8:1200,VT_BSTR:500nm,VT_BSTR:Visible)",
          "SetDeviceConfigProperty(6,VT_I4:1,VT_R8:0,VT_BSTR:,VT_BSTR:)",
          "SetDeviceConfigProperty(6,VT_I4:2,VT_R8:0,VT_BSTR:,VT_BSTR:)"},
         12},
        {"Two-D",
         {1200, 600},
         {"500nm", "1um"},
         true,
         {"SetDeviceConfigProperty(6,VT_I4:0,VT_R8:0,VT_BSTR:,VT_BSTR:)",
          "SetDeviceConfigProperty(6,VT_I4:1,VT_R8:0,VT_BSTR:,VT_BSTR:)",
          "SetDeviceConfigProperty(6,VT_I4:2,VT_R8:0,VT_BSTR:,VT_BSTR:)"},
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's data before filling in this one's. All of it has to be set
        // before the page starts.
        DeviceFakes().Clear();
        DeviceFakes().densities = c.densities;
        DeviceFakes().blazes = c.blazes;
        DeviceFakes().descriptions = {"Visible", "Infrared", "UV"};
        DeviceFakes().twoD = c.twoD;
        // The side exit is reported as missing, which is why box 228 starts unticked, list 229 is
        // disabled and property 12 is written as 0.
        DeviceFakes().notInstalled = {Slit_Side_Exit};
        auto mono = qor::sim::NewRecordingMono(c.name);
        zqdc::CMonoAccPage page(mono);
        zqdc::SheetModel sheet("Mono1");
        sheet.AddPage(&page);
        sheet.Start();
        EXPECT_FALSE(page.C(228).checked);
        EXPECT_FALSE(page.C(229).enabled);
        EXPECT_TRUE(page.C(223).enabled);
        EXPECT_EQ(page.C(235).enabled, false); // row 3
        EXPECT_EQ(page.C(223).items.size(), 15u);
        DeviceFakes().calls.clear();
        ASSERT_TRUE(page.OnKillActive());
        auto expected = c.gratings;
        for (auto& s : slits(c.slitType, 0))
            expected.push_back(s);
        EXPECT_EQ(PropertyWrites(), expected);
        // Ticking the side exit enables its list.
        page.C(228).checked = true;
        // Changing checked alone does not notify the page; the click message makes it update the
        // list.
        page.OnCommand(228, zqdc::kClicked);
        EXPECT_TRUE(page.C(229).enabled);
    }
    // The fakes are shared and outlive this test, so settings such as twoD and notInstalled are
    // reset for whichever test runs next.
    DeviceFakes() = qor::sim::FakeLog{};
}
