// The communications page and its commit: the page rules for the controllers of the fixture, the
// calls the commit makes in order (recorded by the fakes) and the registry the real components
// write with them.
#include <gtest/gtest.h>

#include "support.h"

using namespace dctest;
using qor::sim::DeviceFakes;

namespace {

// A failed creation is reported with EXPECT because ASSERT's bare return does not compile in a
// function that returns a value. The null check then keeps put_Uniqueid from being called through
// an empty pointer.
CComPtr<IZQSystemReqd> NewScd(const std::string& id) {
    CComPtr<IZQSystemReqd> dev;
    EXPECT_EQ(dev.CoCreateInstance(u"ZQSCD.ZQSCD"), S_OK);
    if (dev) dev->put_Uniqueid(CComBSTR(id));
    return dev;
}

// The calls that hand values to the device, in order.
std::vector<std::string> Writes() {
    // Reads and other recorded calls drop out here, so the positions the tests check count only
    // the four kinds of write. Calling rfind with position 0 is a starts-with test: a name found
    // later in the text does not count.
    std::vector<std::string> out;
    for (const std::string& c : DeviceFakes().calls)
        if (c.rfind("UpdateCommSetting", 0) == 0 || c.rfind("SetDeviceConfigProperty", 0) == 0 ||
            c.rfind("SetFilterInfo", 0) == 0 || c.rfind("put_Name", 0) == 0)
            out.push_back(c);
    return out;
}

// Keeps the list order, so comparing the result checks the order of the entries as well as their
// texts.
std::vector<std::string> Items(const zqdc::Control& c) {
    std::vector<std::string> out;
    for (const auto& i : c.items)
        out.push_back(i.text);
    return out;
}

} // namespace

// The communications page comes first in this sheet, so the test can check its opening state, a
// Next that is refused, the full order of a commit that succeeds, and the page when it is shown
// again.
TEST(DeviceConfigCommit, OrvellaAuxPageAndItsCommit) {
    UseSandbox();
    Installation inst;
    qor::sim::FakeRegistration fakes;
    BoxRecorder boxes;
    // The call record is reached through a global accessor and is shared between tests, so it is
    // emptied before the device is made.
    DeviceFakes().Clear();
    auto dev = NewScd("SCD1");
    zqdc::CDevCommParamsPage comm(dev);
    zqdc::CDevGenInfoPage gen(dev);
    zqdc::CDevSummaryPage summary(dev);
    zqdc::SheetModel sheet("SCD1");
    sheet.AddPage(&comm);
    sheet.AddPage(&gen);
    sheet.AddPage(&summary);
    // The pages must be added before this. Starting activates the first one, and the checks that
    // follow read what that page filled in from the device.
    sheet.Start();

    EXPECT_EQ(comm.tabText, "A Single Channel Detector");
    EXPECT_EQ(Items(comm.C(217)),
              (std::vector<std::string>{"Orvella Aux", "Holvane 2", "OKV USB", "Velloran Aux"}));
    EXPECT_EQ(comm.C(217).SelText(), "Orvella Aux");
    // 304 and 305 are alternatives: 304 is ticked at the start, and the click on 305 further down
    // changes the choice.
    EXPECT_TRUE(comm.C(304).checked && comm.C(304).visible);
    EXPECT_FALSE(comm.C(305).checked);
    EXPECT_EQ(comm.Id(), 4);
    // The page shows the channel counted from 1, while the device stores a number counted from 0.
    // Channel 5 is therefore written as 4 in the commit below.
    EXPECT_EQ(comm.Channel(), 5);
    EXPECT_EQ(comm.Port(), 4321);
    EXPECT_EQ(comm.C(407).text, "4321");
    EXPECT_EQ(comm.HardwareId(), "Orvella");
    // This controller leaves the user no choice of link, so the link list and the port field are
    // greyed. The port text is still filled in with 4321.
    EXPECT_FALSE(comm.C(206).enabled || comm.C(407).enabled || comm.C(408).enabled);
    EXPECT_TRUE(comm.C(307).visible);
    // On the first page there is nothing to go back to, so Next is the only button.
    EXPECT_EQ(sheet.buttons, zqdc::kNext);

    // Next without the folder: the message, and the page stays.
    EXPECT_FALSE(sheet.Next());
    EXPECT_EQ(sheet.active, 0);
    EXPECT_EQ(boxes.texts,
              std::vector<std::string>{"The config files path is required.  Click browse button to select."});

    // Only the click is delivered and no control state is set by hand, so switching the choice is
    // left to the page's own handler.
    comm.OnCommand(305, zqdc::kClicked); // "Current"
    comm.C(307).text = "C:\\ScdFiles";
    // Emptied after the refused Next, so that the writes counted below come from the successful
    // commit alone.
    DeviceFakes().calls.clear();
    ASSERT_TRUE(sheet.Next());
    const std::vector<std::string> writes = Writes();
    // This has to be an ASSERT, because the indexing and the begin() + 8 below would run past the
    // end of a shorter list. The 17 writes are one for the folder, seven communication settings
    // and the nine in the closing list.
    ASSERT_EQ(writes.size(), 17u) << ::testing::PrintToString(writes);
    EXPECT_EQ(writes[0], "SetDeviceConfigProperty(26,VT_BSTR:C:\\ScdFiles,missing,missing,missing)");
    EXPECT_EQ(writes[1], "UpdateCommSetting(1,VT_I4:3)");
    EXPECT_EQ(writes[2], "UpdateCommSetting(2,VT_I4:4321)");
    EXPECT_EQ(writes[3], "UpdateCommSetting(3,VT_BSTR:Orvella)");
    // With the folder at position 0, the position in the list equals the setting number: writes[4]
    // must be setting 4. For settings 4 to 7 only the number and the integer type are checked, and
    // their values are left open.
    for (int k = 4; k <= 7; ++k)
        EXPECT_EQ(writes[size_t(k)].rfind("UpdateCommSetting(" + std::to_string(k) + ",VT_I4:", 0), 0u)
            << writes[size_t(k)];
    const std::vector<std::string> rest(writes.begin() + 8, writes.end());
    // Setting 3 is written a second time here with the same "Orvella", while property 1 takes the
    // text shown in the list, "Orvella Aux". Property 502 is written once for index 0 and once for
    // index 1, with its small numbers passed as text, such as 1E-05.
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "SetDeviceConfigProperty(4,VT_I4:7,missing,missing,missing)",
                        "SetDeviceConfigProperty(3,VT_I4:4,missing,missing,missing)",
                        "SetDeviceConfigProperty(50,VT_BSTR:,missing,missing,missing)",
                        "SetDeviceConfigProperty(47,VT_I4:1,missing,missing,missing)",
                        "UpdateCommSetting(3,VT_BSTR:Orvella)",
                        "SetDeviceConfigProperty(1,VT_BSTR:Orvella Aux,missing,missing,missing)",
                        "SetDeviceConfigProperty(502,VT_I2:0,VT_I4:12,VT_BSTR:0.001,VT_BSTR:1E-05)",
                        "SetDeviceConfigProperty(502,VT_I2:1,VT_I4:12,VT_BSTR:0.01,VT_BSTR:0.0001)",
                        "SetDeviceConfigProperty(25,VT_I4:0,missing,missing,missing)"}));

    // Shown again, the page reads the device number back as the same channel.
    DeviceFakes().calls.clear();
    // The stored 4 has to become channel 5 again. If one were not added back on reading, each
    // visit to the page would move the channel down by one.
    ASSERT_TRUE(sheet.Back());
    EXPECT_EQ(comm.Channel(), 5);
}

// Leaves the communications page once by Back and once by Next, with the same choices made on it,
// and compares what the device received.
TEST(DeviceConfigCommit, BackCommitsLikeNext) {
    UseSandbox();
    Installation inst;
    qor::sim::FakeRegistration fakes;
    BoxRecorder boxes;
    std::vector<std::vector<std::string>> runs;
    // The first round goes Back and the second goes Next, so runs[0] holds the Back writes and
    // runs[1] the Next writes. Each round has its own device and sheet, so nothing stored by one
    // can show up in the other.
    for (bool back : {true, false}) {
        DeviceFakes().Clear();
        auto dev = NewScd("SCD1");
        zqdc::CDevGenInfoPage gen(dev);
        zqdc::CDevCommParamsPage comm(dev);
        zqdc::CDevSummaryPage summary(dev);
        zqdc::SheetModel sheet("SCD1");
        // The general page stands before the communications page here, otherwise there would be no
        // page for Back to go to.
        sheet.AddPage(&gen);
        sheet.AddPage(&comm);
        sheet.AddPage(&summary);
        sheet.Start();
        ASSERT_TRUE(sheet.Next());
        // Setting sel only changes the model. The page reacts to the notification on the next
        // line, which must therefore come after it.
        comm.C(217).sel = comm.C(217).FindExact("Holvane 2");
        comm.OnCommand(217, zqdc::kSelChange);
        comm.OnCommand(297, zqdc::kClicked); // "Photon": channel 1, token 2
        // Drops the calls made by leaving the general page and by the choices above, leaving just
        // the commit.
        DeviceFakes().calls.clear();
        ASSERT_TRUE(back ? sheet.Back() : sheet.Next());
        auto writes = Writes();
        // Next also writes the folder, as its first call. It is empty here and does not hold the
        // page back, unlike with Orvella Aux. It is taken off so that the remaining writes can be
        // compared one to one with those of Back.
        if (!back) {
            // Calling front() or erasing begin() on an empty vector is undefined, so the test
            // stops here if nothing was written.
            ASSERT_FALSE(writes.empty());
            EXPECT_EQ(writes.front(), "SetDeviceConfigProperty(26,VT_BSTR:,missing,missing,missing)");
            writes.erase(writes.begin());
        }
        runs.push_back(writes);
    }
    // Both entries exist at this point, because a failed ASSERT inside the loop ends the whole
    // test.
    EXPECT_EQ(runs[0], runs[1]);
    // Holvane 2 with "Photon": device number 0 (channel 1), detector type 0, no amplifier 2 in the file.
    EXPECT_NE(std::find(runs[0].begin(), runs[0].end(),
                        "SetDeviceConfigProperty(3,VT_I4:0,missing,missing,missing)"),
              runs[0].end());
    EXPECT_EQ(runs[0].back(), "SetDeviceConfigProperty(25,VT_I4:0,missing,missing,missing)");
}

// Uses one page for a series of controller choices, so it also checks that the values of an
// earlier controller are replaced by those of the next.
TEST(DeviceConfigCommit, SerialDefaultsAndUsbInstruments) {
    UseSandbox();
    Installation inst;
    BoxRecorder boxes;
    CComPtr<IZQSystemReqd> ccd;
    ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ccd->put_Uniqueid(CComBSTR("CCD1"));
    zqdc::CDevCommParamsPage comm(ccd);
    zqdc::SheetModel sheet("CCD1");
    sheet.AddPage(&comm);
    sheet.Start();
    EXPECT_EQ(comm.tabText, "A Multi Channel Detector");
    EXPECT_EQ(Items(comm.C(217)),
              (std::vector<std::string>{"Default", "Orvella", "Jeti", "Varlune", "Holvane 2", "OKV USB"}));
    // The field `fixed` says whether the controller dictates its baud rate and data bits, in which
    // case their controls are greyed.
    struct Case {
        const char* controller;
        const char* baud;
        const char* dataBits;
        bool fixed;
    };
    for (const Case& c : {Case{"Jeti", "115200", "8", true}, Case{"Holvane 2", "19200", "7", false}}) {
        SCOPED_TRACE(c.controller);
        comm.C(217).sel = comm.C(217).FindExact(c.controller);
        comm.OnCommand(217, zqdc::kSelChange);
        // The values below have a meaning only on a serial link, so a different link ends the test
        // at once.
        ASSERT_EQ(comm.C(206).SelText(), "Serial");
        EXPECT_EQ(comm.C(215).SelText(), c.baud);
        EXPECT_EQ(comm.C(216).SelText(), "No Parity");
        EXPECT_EQ(comm.C(214).SelText(), "1");
        EXPECT_EQ(comm.C(218).text, c.dataBits);
        EXPECT_EQ(comm.C(273).SelText(), "COM 1");
        EXPECT_TRUE(comm.C(273).visible);
        // Jeti is tied to 115200 baud and 8 data bits, so both controls are disabled. Holvane 2
        // merely starts at 19200 and 7, and the user may change them.
        EXPECT_EQ(comm.C(215).enabled, !c.fixed);
        EXPECT_EQ(comm.C(218).enabled, !c.fixed);
        EXPECT_EQ(comm.C(206).enabled, true); // two link types
        // The count is the same after the second controller as after the first, so choosing again
        // refills the list of baud rates instead of adding to it.
        EXPECT_EQ(Items(comm.C(215)).size(), 15u);
    }
    // A generic USB controller lists the instruments for the device type; another instrument
    // brings its product id, prefix and controller type.
    comm.C(217).sel = comm.C(217).FindExact("OKV USB");
    comm.OnCommand(217, zqdc::kSelChange);
    EXPECT_EQ(Items(comm.C(274)), (std::vector<std::string>{"Velloran USB", "OKV Generic", "Line scan"}));
    // Type 27 and port 256 belong to "Velloran USB", the first instrument listed, which is in
    // force without any choice in the instrument list.
    EXPECT_EQ(comm.ControllerType(), 27);
    EXPECT_EQ(comm.Port(), 256);
    // On a USB link the port value is the product id, and the label changes to say so.
    EXPECT_EQ(comm.C(275).text, "Product ID");
    EXPECT_FALSE(comm.C(206).enabled); // one link type
    // Entry 1 is "OKV Generic". Once notified, the page goes from port 256 and type 27 to port 300
    // and type 21.
    comm.C(274).sel = 1;
    comm.OnCommand(274, zqdc::kSelChange);
    EXPECT_EQ(comm.Port(), 300);
    EXPECT_EQ(comm.DevicePrefix(), "OKV");
    EXPECT_EQ(comm.ControllerType(), 21);
}

// The instrument list depends on the database id stored in the device: 57 gives "Mono USB 257" and
// 12 gives "Mono USB 256".
TEST(DeviceConfigCommit, MonochromatorUsbInstrumentsByDbId) {
    UseSandbox();
    Installation inst;
    BoxRecorder boxes;
    for (const auto& [model, expected] : {std::pair<const char*, const char*>{"OKV57", "Mono USB 257"},
                                          std::pair<const char*, const char*>{"OKV12", "Mono USB 256"}}) {
        auto mono = qor::sim::NewRecordingMono(model);
        // The sheet has no page for choosing the model, so the test stores the id itself. It does
        // so before the page is started, since the list is filled from it then.
        mono->SetDeviceConfigProperty(zqDevConfigDBId,
                                      CComVariant(int32_t(std::string(model) == "OKV57" ? 57 : 12)),
                                      CComVariant::Missing(), CComVariant::Missing(), CComVariant::Missing());
        zqdc::CDevCommParamsPage comm(mono);
        zqdc::SheetModel sheet("Mono1");
        sheet.AddPage(&comm);
        sheet.Start();
        EXPECT_EQ(comm.tabText, model);
        EXPECT_EQ(Items(comm.C(217)), std::vector<std::string>{"OKV USB"});
        EXPECT_EQ(Items(comm.C(274)), std::vector<std::string>{expected});
        // With a single controller there is nothing to choose, so the list is disabled.
        EXPECT_FALSE(comm.C(217).enabled);
        EXPECT_FALSE(comm.C(258).visible);
    }
}

// Runs the whole wizard once for each case and then reads the stored values back, instead of
// looking at recorded calls.
TEST(DeviceConfigCommit, RegistryWrittenBySave) {
    UseSandbox();
    // In each case, `onComm` makes the choices on the communications page, `absent` names values
    // that must not exist under `key`, and `pageAfterGeneral` is the template id of the page
    // reached by two Nexts from there.
    struct Case {
        const char* name;
        const char* classChoice;
        const char* subChoice;
        std::function<void(zqdc::SheetModel&)> onComm;
        std::string key;
        std::vector<std::pair<const char*, uint32_t>> dwords;
        std::vector<std::pair<const char*, std::string>> texts;
        std::vector<const char*> absent;
        int pageAfterGeneral;
    };
    // Returns a function that works on whichever page is active when it is called, not when it is
    // made. The text is kept as a pointer, which is sound for the string literals passed here.
    auto pick = [](int control, const char* text) {
        return [control, text](zqdc::SheetModel& s) {
            auto* page = s.Active();
            page->C(control).sel = page->C(control).FindExact(text);
            page->OnCommand(control, zqdc::kSelChange);
        };
    };
    // The link is stored as 1 for GPIB, 2 for serial and 4 for USB. Serial values are stored as
    // codes where the page shows text: "COM 1" becomes port 1, "No Parity" becomes 0, and the stop
    // bits shown as "1" become 0. The GPIB case checks that no serial value is written. Controller
    // types 8, 0 and 27 lead on to page 402, while 21 and 13 go straight to 208.
    const Case cases[] = {
        {"serial Jeti",
         "Detector",
         "Multi-Channel Detector",
         pick(217, "Jeti"),
         "Detectors\\CCD1",
         {{"dwCommType", 2},
          {"dwPort", 1},
          {"dwBaudRate", 115200},
          {"dwDataBits", 8},
          {"dwParityBits", 0},
          {"dwStopBits", 0},
          {"dwControllerType", 8},
          {"dwDevNum", 1},
          {"dwManufacturerId", 1}},
         {{"szName", "Jeti"}, {"szDeviceName", "Jeti"}},
         {},
         402},
        {"GPIB default",
         "Detector",
         "Multi-Channel Detector",
         [](zqdc::SheetModel&) {},
         "Detectors\\CCD1",
         {{"dwCommType", 1}, {"dwControllerType", 0}},
         {{"szName", "Default"}},
         {"dwBaudRate", "dwDataBits", "dwParityBits", "dwStopBits"},
         402},
        {"OKV USB, instrument type 27",
         "Detector",
         "Multi-Channel Detector",
         pick(217, "OKV USB"),
         "Detectors\\CCD1",
         {{"dwCommType", 4}, {"dwPort", 256}, {"dwControllerType", 27}},
         {{"szName", "Velloran"}, {"szDeviceName", "Velloran"}, {"szDevPrefix", "VEL"}},
         {"dwBaudRate"},
         402},
        {"OKV USB, instrument type 21",
         "Detector",
         "Multi-Channel Detector",
         [&](zqdc::SheetModel& s) {
             // The controller must be picked first, because that choice fills the instrument list
             // 274 in which the second pick searches.
             pick(217, "OKV USB")(s);
             pick(274, "OKV Generic")(s);
         },
         "Detectors\\CCD1",
         {{"dwCommType", 4}, {"dwPort", 300}, {"dwControllerType", 21}},
         {{"szName", "Velloran"}, {"szDeviceName", "Velloran"}, {"szDevPrefix", "OKV"}},
         {},
         208},
        {"OKV USB, instrument type 13",
         "Detector",
         "Multi-Channel Detector",
         [&](zqdc::SheetModel& s) {
             // The same controller with another instrument also changes the stored name: "Line
             // scan" is saved under "Varlune", not "Velloran".
             pick(217, "OKV USB")(s);
             pick(274, "Line scan")(s);
         },
         "Detectors\\CCD1",
         {{"dwCommType", 4}, {"dwPort", 310}, {"dwControllerType", 13}},
         {{"szName", "Varlune"}, {"szDevPrefix", "LSC"}},
         {},
         208},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to Detectors\CCD1, so the set-up is made anew inside the loop. A baud
        // rate left by the Jeti case would break the GPIB case, which expects none.
        Installation inst;
        BoxRecorder boxes;
        ScriptedUi ui;
        // The first two answers choose the class and the kind of detector. The third cancels the
        // type dialog that comes up after the device is saved, which ends the wizard.
        ui.dialogs = {Pick(c.classChoice), Pick(c.subChoice), CancelDialog()};
        int afterGeneral = 0;
        ui.sheets = {[&](zqdc::SheetModel& s) {
            c.onComm(s);
            // The first Next leaves the communications page and the second leaves the general
            // page, so the id noted afterwards is that of the page the controller type led to.
            EXPECT_TRUE(s.Next());
            EXPECT_TRUE(s.Next());
            afterGeneral = s.Active()->TemplateId();
            return WalkToFinish(s);
        }};
        auto wizard = NewWizard(ui);
        // The dialogs and the sheet are all answered inside this call, so afterGeneral has its
        // value once it returns.
        ASSERT_EQ(wizard->QA(), S_OK);
        EXPECT_EQ(afterGeneral, c.pageAfterGeneral);
        // Comparing with an optional makes a missing value fail, even where the expected number is
        // 0.
        for (const auto& [name, value] : c.dwords)
            EXPECT_EQ(Dword(c.key, name), std::optional<uint32_t>(value)) << name;
        for (const auto& [name, value] : c.texts)
            EXPECT_EQ(Text(c.key, name), std::optional<std::string>(value)) << name;
        for (const char* name : c.absent)
            EXPECT_FALSE(Dword(c.key, name).has_value()) << name;
        // The streamed text is evaluated only when the check fails, and then there is a first
        // message to show.
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    }
}

TEST(DeviceConfigCommit, WendarOverloadsOfTheMonochromator) {
    UseSandbox();
    Installation inst;
    BoxRecorder boxes;
    ScriptedUi ui;
    // A monochromator has no dialog for a kind, so one pick is followed directly by the cancel.
    ui.dialogs = {Pick("Monochromator"), CancelDialog()};
    ui.sheets = {[](zqdc::SheetModel& s) {
        EXPECT_EQ(s.Active()->C(270).SelText(), "B");
        EXPECT_TRUE(s.Next());
        auto* comm = s.Active();
        EXPECT_EQ(comm->C(217).SelText(), "Wendar III");
        EXPECT_TRUE(comm->C(262).visible);
        // No notification is sent for this choice, so the page has to read the list when it
        // commits.
        comm->C(262).sel = comm->C(262).FindExact("A");
        return WalkToFinish(s);
    }};
    auto wizard = NewWizard(ui);
    ASSERT_EQ(wizard->QA(), S_OK);
    // The values that follow from choice "A" go to a subkey of their own, while the name, type and
    // baud rate stay in the monochromator's key.
    EXPECT_EQ(Dword("Monos\\Mono1\\DefaultOverloads", "dwBaseUnits"), std::optional<uint32_t>(4));
    EXPECT_EQ(Dword("Monos\\Mono1\\DefaultOverloads", "dwAutoCal"), std::optional<uint32_t>(1));
    EXPECT_EQ(Text("Monos\\Mono1", "szDeviceName"), std::optional<std::string>("Wendar III"));
    EXPECT_EQ(Dword("Monos\\Mono1", "dwControllerType"), std::optional<uint32_t>(9));
    EXPECT_EQ(Dword("Monos\\Mono1", "dwBaudRate"), std::optional<uint32_t>(19200));
}

TEST(DeviceConfigCommit, SpecialTypeRules) {
    UseSandbox();
    Installation inst;
    qor::sim::FakeRegistration fakes;
    BoxRecorder boxes;
    // Written before the page is made, since the page takes its controllers from this file. All
    // four sections are for device type 2, the single-channel detector. Only section 6, the
    // lock-in, has two link types, so it alone can be switched between serial and GPIB.
    inst.Write("zqAllControllers.ini",
               "[AVAILABLE_CONTROLLERS]\nMAX_INDEX=20\n"
               "[6]\nDEVICES=2,\nNUMBER_OF_DEVICES=1\nCOMM_TYPES=2,1\nNUMBER_OF_COMM_TYPES=2\n"
               "[17]\nDEVICES=2,\nNUMBER_OF_DEVICES=1\nCOMM_TYPES=1,\nNUMBER_OF_COMM_TYPES=1\n"
               "[19]\nDEVICES=2,\nNUMBER_OF_DEVICES=1\nCOMM_TYPES=2,\nNUMBER_OF_COMM_TYPES=1\n"
               "[20]\nDEVICES=2,\nNUMBER_OF_DEVICES=1\nCOMM_TYPES=1,\nNUMBER_OF_COMM_TYPES=1\n");
    DeviceFakes().Clear();
    auto dev = NewScd("SCD1");
    zqdc::CDevCommParamsPage comm(dev);
    zqdc::SheetModel sheet("SCD1");
    sheet.AddPage(&comm);
    sheet.Start();
    EXPECT_EQ(Items(comm.C(217)), (std::vector<std::string>{"Lockin", "Holvane 2", "Zentor", "CCDQ52"}));
    // Selects and notifies in one step, as a user's choice would.
    auto choose = [&](const char* name) {
        comm.C(217).sel = comm.C(217).FindExact(name);
        comm.OnCommand(217, zqdc::kSelChange);
    };
    // The lock-in: makers listed (sorted), Stanford Research chosen; GPIB puts it on address 8,
    // serial shows the advice; its maker is what the commit stores.
    EXPECT_EQ(Items(comm.C(261)), (std::vector<std::string>{"EG&G", "Stanford Research"}));
    EXPECT_EQ(comm.C(261).SelText(), "Stanford Research");
    comm.C(206).sel = comm.C(206).FindExact("GPIB");
    comm.OnCommand(206, zqdc::kSelChange);
    EXPECT_EQ(comm.Port(), 8);
    comm.C(206).sel = comm.C(206).FindExact("Serial");
    comm.OnCommand(206, zqdc::kSelChange);
    EXPECT_TRUE(comm.C(303).visible);
    EXPECT_EQ(comm.C(303).text.rfind(
                  "Check user manual for comm settings\n\nTypical serial settings for SR830 & SR850:", 0),
              0u);
    DeviceFakes().calls.clear();
    // The sheet has one page and nowhere to go, so the commit is started directly through the call
    // that leaving a page makes.
    comm.OnKillActive();
    // The stored maker is an id and not the place in the list: "Stanford Research" is entry 1 of
    // the sorted list but is saved as 3.
    EXPECT_EQ(DeviceFakes().properties[zqDevConfigManufacturer], "VT_I4:3");
    EXPECT_EQ(DeviceFakes().properties[zqDevConfigControllerType], "VT_I4:6");

    // Holvane 2: "Photon" is channel 1, "Voltage" and "Current" channel 2.
    choose("Holvane 2");
    // Holvane 2 opens with 288 ticked, which is one of the two choices on channel 2.
    EXPECT_TRUE(comm.C(288).checked);
    EXPECT_EQ(comm.Channel(), 2);
    comm.OnCommand(297, zqdc::kClicked);
    EXPECT_EQ(comm.Channel(), 1);
    comm.OnCommand(289, zqdc::kClicked);
    EXPECT_EQ(comm.Channel(), 2);
    // Another special type after the lock-in: a link change applies no lock-in settings.
    EXPECT_FALSE(comm.C(261).visible);
    // The notification is sent with the selection unchanged. If the lock-in's rule were still in
    // force, it would set the port to 8.
    comm.OnCommand(206, zqdc::kSelChange);
    EXPECT_NE(comm.Port(), 8);

    choose("Zentor");
    EXPECT_EQ(comm.Channel(), 1);

    // CCDQ52: GPIB address 5, or 6 with its box ticked.
    choose("CCDQ52");
    EXPECT_EQ(comm.Port(), 5);
    EXPECT_TRUE(comm.C(271).visible);
    // The box is set before the click is sent because the page reads its state. Unticking brings
    // back 5, so the address is worked out from the box each time and not counted up.
    comm.C(271).checked = true;
    comm.OnCommand(271, zqdc::kClicked);
    EXPECT_EQ(comm.Port(), 6);
    comm.C(271).checked = false;
    comm.OnCommand(271, zqdc::kClicked);
    EXPECT_EQ(comm.Port(), 5);
    EXPECT_FALSE(comm.C(206).enabled);
}
