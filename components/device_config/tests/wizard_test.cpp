// The wizard loop through its COM class: new IDs, preset classes, cancelled sheets, missing
// catalogues, outside components that are absent or misbehave, the configuration engine.
#include <gtest/gtest.h>

#include <qor/com/errorinfo.h>
#include <qor/os/registry.h>

#include "support.h"
#include "zqdc/devconfig_com.h"

using namespace dctest;
using qor::sim::DeviceFakes;

namespace {

// The sheet step of a single-channel detector on "Orvella Aux": the folder it requires, then Finish.
bool ScdToFinish(zqdc::SheetModel& sheet) {
    // Sheet page 0 here is template 206, whose edit 307 stands under the label "Select the config
    // files path". The text is in the model before WalkToFinish presses anything.
    sheet.pages[0]->C(307).text = "C:\\ScdFiles";
    return WalkToFinish(sheet);
}

} // namespace

// One QA call configures four devices in a row, and each kind gets its own number 1. Sheet steps
// are used in the order the sheets open, so ScdToFinish has to be the fourth.
TEST(DeviceConfigWizard, FirstIdsOfEachKind) {
    UseSandbox();
    Installation inst;
    qor::sim::FakeRegistration fakes;
    BoxRecorder boxes;
    ScriptedUi ui;
    // Detector and Accessory lead to a second dialog and take two steps; Monochromator goes
    // straight to its sheet. The eight steps are 2 + 1 + 2 + 2 for the four devices and one Cancel
    // that ends the loop.
    ui.dialogs = {Pick("Detector"),
                  Pick("Multi-Channel Detector"),
                  Pick("Monochromator"),
                  Pick("Accessory"),
                  Pick("Filter Wheel"),
                  Pick("Detector"),
                  Pick("Single-Channel Detector"),
                  CancelDialog()};
    ui.sheets = {WalkToFinish, WalkToFinish, WalkToFinish, ScdToFinish};
    // The fakes are shared by the tests of this program, so they are cleared before the wizard
    // runs; the saves counted below are then those of this call.
    DeviceFakes().Clear();
    auto wizard = NewWizard(ui);
    EXPECT_EQ(wizard->QA(), S_OK);
    EXPECT_EQ(ui.sheetCaptions, (std::vector<std::string>{"CCD1", "Mono1", "FW1", "SCD1"}));
    // Pages 206 and 205 occur in each sheet and 208 closes each. What differs is 402 for the CCD,
    // 209 and 210 for the monochromator and 211 for the filter wheel.
    EXPECT_EQ(ui.sheetPages,
              (std::vector<std::vector<int>>{
                  {206, 205, 402, 208}, {209, 206, 205, 210, 208}, {206, 205, 211, 208}, {206, 205, 208}}));
    // Two of the four devices are proved by their registry keys, the other two by the calls that
    // reached the fakes.
    EXPECT_TRUE(DeviceKeyExists("Detectors", "CCD1"));
    EXPECT_TRUE(DeviceKeyExists("Monos", "Mono1"));
    EXPECT_EQ(DeviceFakes().saves, 2); // the filter wheel and the detector fakes
    // The detector was configured last, so its ID is the one the fakes still hold.
    EXPECT_EQ(DeviceFakes().uniqueId, "SCD1");
    // The streamed front() is evaluated only when the expectation fails, which means there is a
    // first text to read.
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

// Each row saves some devices, runs the wizard once for each expected ID and compares the sheet
// captions, which are the IDs given.
TEST(DeviceConfigWizard, NumbersFromTheCountSkippingTakenIds) {
    UseSandbox();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> existing;
        long startIndex; // 0: none
        const char* kind;
        std::vector<std::string> expected;
    };
    // Without a start index the search begins at the number of devices of that kind plus one and
    // goes up past taken IDs: Mono1 and Mono3 make two, so 3 is tried, is taken, and Mono4
    // results. With a start index it begins there: 5 is taken by the saved CCD5, so CCD6 and then
    // CCD7 follow.
    const Case cases[] = {
        {"two monochromators",
         {{"ZQMono.Monochromator", "Mono1"}, {"ZQMono.Monochromator", "Mono2"}},
         0,
         "Mono",
         {"Mono3"}},
        {"Mono1 and Mono3",
         {{"ZQMono.Monochromator", "Mono1"}, {"ZQMono.Monochromator", "Mono3"}},
         0,
         "Mono",
         {"Mono4"}},
        {"an SCD does not count for CCDs", {{"ZQCCD.ZQMCD", "SCD1"}}, 0, "CCD", {"CCD1"}},
        {"start index 5, two CCDs", {}, 5, "CCD", {"CCD5", "CCD6"}},
        {"start index onto an existing key", {{"ZQCCD.ZQMCD", "CCD5"}}, 5, "CCD", {"CCD6", "CCD7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row because its constructor empties the component registry; devices
        // of the row before would change the count. It has to come before SaveDevice.
        Installation inst;
        BoxRecorder boxes;
        for (const auto& [progId, id] : c.existing)
            SaveDevice(progId, id);
        ScriptedUi ui;
        const bool ccd = std::string(c.kind) == "CCD";
        // One round of picks for each expected ID. No sheet steps are given, so the scripted layer
        // walks each sheet to its Finish and the device gets saved.
        for (size_t i = 0; i < c.expected.size(); ++i) {
            if (ccd) {
                ui.dialogs.push_back(Pick("Detector"));
                ui.dialogs.push_back(Pick("Multi-Channel Detector"));
            } else {
                ui.dialogs.push_back(Pick("Monochromator"));
            }
        }
        ui.dialogs.push_back(CancelDialog());
        auto wizard = NewWizard(ui);
        // Set before QA, so that the first ID of the call already uses it.
        if (c.startIndex) wizard->SetDeviceIndexStart(c.startIndex);
        EXPECT_EQ(wizard->QA(), S_OK);
        EXPECT_EQ(ui.sheetCaptions, c.expected);
        for (const std::string& id : c.expected)
            EXPECT_TRUE(DeviceKeyExists(ccd ? "Detectors" : "Monos", id)) << id;
    }
}

// The blocks share one installation, so keys left by one are seen by the next. The cancelled
// monochromator leaves none, and CCD1 is still free for the last block.
TEST(DeviceConfigWizard, PresetClassCancelledSheetsAndTheTypeDialog) {
    UseSandbox();
    Installation inst;
    BoxRecorder boxes;
    {
        // A preset monochromator opens its sheet at once and ends the call after it.
        ScriptedUi ui;
        ui.sheets = {CancelSheet};
        auto wizard = NewWizard(ui);
        // Value 2 selects the monochromator; modalCount 0 below shows that the type dialog was
        // passed over.
        ASSERT_EQ(wizard->put_WhichDevice(2), S_OK);
        EXPECT_EQ(wizard->QA(), S_OK);
        EXPECT_EQ(ui.modalCount, 0);
        EXPECT_EQ(ui.sheetCaptions, std::vector<std::string>{"Mono1"});
        EXPECT_FALSE(DeviceKeyExists("Monos", "Mono1"));
        // Starts at -1 so that a getter that writes nothing cannot pass for the expected 0. QA
        // puts the preset back to 0, even after a cancelled sheet.
        LONG which = -1;
        wizard->get_WhichDevice(&which);
        EXPECT_EQ(which, 0);
    }
    for (LONG outside : {0L, 5L, -3L, 99L}) {
        // Outside 1 to 4 (0 included, which shows the type dialog): nothing but that dialog.
        ScriptedUi ui;
        // Used up by the value 0 alone; for 5, -3 and 99 the step stays unused, as modalCount 0
        // shows.
        ui.dialogs = {CancelDialog()};
        auto wizard = NewWizard(ui);
        wizard->put_WhichDevice(outside);
        EXPECT_EQ(wizard->QA(), S_OK);
        EXPECT_EQ(ui.modalCount, outside == 0 ? 1 : 0) << outside;
        EXPECT_TRUE(ui.sheetCaptions.empty());
        LONG which = -1;
        wizard->get_WhichDevice(&which);
        EXPECT_EQ(which, 0);
    }
    {
        // A cancelled sheet leaves no key and its number comes again; a light source configures
        // nothing; Cancel asks, and No keeps the dialog.
        ScriptedUi ui;
        ui.dialogs = {Pick("Detector"),
                      Pick("Multi-Channel Detector"),
                      Pick("Light Source"),
                      Pick("Detector"),
                      Pick("Multi-Channel Detector"),
                      [&](zqdc::DialogModel& d) {
                          // Answers are consumed in turn: the first click on Cancel (302) gets No
                          // and the dialog stays, the second gets Yes and it ends.
                          boxes.answers = {qor::com::IDNO, qor::com::IDYES};
                          d.OnCommand(302, zqdc::kClicked);
                          EXPECT_FALSE(d.Ended());
                          d.OnCommand(302, zqdc::kClicked);
                          EXPECT_TRUE(d.Ended());
                          return d.Result();
                      }};
        ui.sheets = {CancelSheet, WalkToFinish};
        auto wizard = NewWizard(ui);
        EXPECT_EQ(wizard->QA(), S_OK);
        EXPECT_EQ(ui.sheetCaptions, (std::vector<std::string>{"CCD1", "CCD1"}));
        EXPECT_TRUE(DeviceKeyExists("Detectors", "CCD1"));
        // Two dialogs for each of the two CCD rounds, one for the light source and one for the
        // final Cancel.
        EXPECT_EQ(ui.modalCount, 6);
        EXPECT_EQ(boxes.texts,
                  (std::vector<std::string>{"This will end the device configuration session.  Proceed?",
                                            "This will end the device configuration session.  Proceed?"}));
        // The question can be answered both ways: a box with only OK would let no one stay.
        EXPECT_EQ(boxes.styles, (std::vector<unsigned>{qor::com::MB_YESNO, qor::com::MB_YESNO}));
    }
}

// A missing catalogue is reported by a box that names the full path, and no sheet or key results,
// yet QA itself still returns S_OK.
TEST(DeviceConfigWizard, MissingCatalogueShowsNoSheet) {
    UseSandbox();
    Installation inst;
    inst.Remove("zqAllControllers.ini");
    BoxRecorder boxes;
    ScriptedUi ui;
    ui.dialogs = {Pick("Detector"), Pick("Multi-Channel Detector"), CancelDialog()};
    auto wizard = NewWizard(ui);
    EXPECT_EQ(wizard->QA(), S_OK);
    EXPECT_TRUE(ui.sheetCaptions.empty());
    EXPECT_FALSE(DeviceKeyExists("Detectors", "CCD1"));
    // An ASSERT, since the next check reads texts[0] and must not run on an empty list.
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts[0],
              inst.Root() +
                  "\\Vantrel\\Common\\ZQ Components\\zqAllControllers.ini not found\nPlease copy the "
                  "file to the proper location before continuing");
}

TEST(DeviceConfigWizard, OutsideComponentsAbsentOrMisbehaving) {
    UseSandbox();
    Installation inst;
    BoxRecorder boxes;
    {
        // Not installed: skipped silently, the loop goes on.
        ScriptedUi ui;
        ui.dialogs = {Pick("Accessory"), Pick("Filter Wheel"), Pick("Detector"),
                      Pick("Single-Channel Detector"), CancelDialog()};
        auto wizard = NewWizard(ui);
        EXPECT_EQ(wizard->QA(), S_OK);
        EXPECT_TRUE(ui.sheetCaptions.empty());
        // Each of the five scripted dialogs was shown, so a component that could not be created
        // did not end the loop.
        EXPECT_EQ(ui.modalCount, 5);
        EXPECT_TRUE(boxes.texts.empty());
    }
    // Constructed only after the block above, which needs the components to be unregistered.
    qor::sim::FakeRegistration fakes;
    for (auto mode :
         {qor::sim::FakeMode::Refuse, qor::sim::FakeMode::Garbage, qor::sim::FakeMode::NoSystemReqd}) {
        SCOPED_TRACE(int(mode));
        DeviceFakes().Clear();
        DeviceFakes().mode = mode;
        ScriptedUi ui;
        // Three device rounds of two dialogs and a Cancel give the modalCount of 7 in each mode,
        // whether or not sheets open.
        ui.dialogs = {
            Pick("Accessory"), Pick("Filter Wheel"), Pick("Detector"), Pick("Single-Channel Detector"),
            Pick("Accessory"), Pick("Filter Wheel"), CancelDialog()};
        ui.sheets = {WalkToFinish, ScdToFinish, WalkToFinish};
        auto wizard = NewWizard(ui);
        EXPECT_EQ(wizard->QA(), S_OK);
        EXPECT_EQ(ui.modalCount, 7);
        if (mode == qor::sim::FakeMode::NoSystemReqd) {
            EXPECT_TRUE(ui.sheetCaptions.empty());
        } else {
            // Taken IDs cannot be read back from a refusing or garbled component: the number stays.
            EXPECT_EQ(ui.sheetCaptions, (std::vector<std::string>{"FW1", "SCD1", "FW1"}));
        }
    }
    // The mode outlives this test, so it is set back for the tests that follow. The loop above
    // uses only EXPECT checks, so a failed one does not skip this line.
    DeviceFakes().mode = qor::sim::FakeMode::Normal;
}

TEST(DeviceConfigWizard, WithoutUserInterfaceAndLoadFromDisk) {
    UseSandbox();
    Installation inst;
    qor::sim::FakeRegistration fakes;
    // With no window layer installed QA has to fail with a described error instead of showing
    // anything. The object is created through COM here because NewWizard would install a layer.
    zqdc::SetWizardUi(nullptr);
    CComPtr<IZQDevConfigInterface> wizard;
    ASSERT_EQ(wizard.CoCreateInstance(u"ZQDeviceConfig.ZQDevConfigInterface.1"), S_OK);
    EXPECT_EQ(wizard->QA(), E_FAIL);
    CComPtr<IErrorInfo> info;
    // GetErrorInfo gives S_OK only if an error object is set for this thread; the ASSERT keeps the
    // calls on info below from using a null pointer.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR text, source;
    info->GetDescription(&text);
    info->GetSource(&source);
    EXPECT_EQ(qor::com::BstrToUtf8(text), "The device configuration needs a running user interface");
    EXPECT_EQ(qor::com::BstrToUtf8(source), "ZQDeviceConfig.ZQDevConfigInterface.1");

    ScriptedUi ui;
    auto direct = NewWizard(ui);
    DeviceFakes().Clear();
    // ui.file is still empty, which stands for a cancelled prompt: the call succeeds and loads
    // nothing. The list below therefore has one entry after two calls.
    EXPECT_EQ(direct->LoadFromDisk(), S_OK); // cancelled prompt
    ui.file = "C:\\Configs\\lab one.zqc";
    EXPECT_EQ(direct->LoadFromDisk(), S_OK);
    EXPECT_EQ(DeviceFakes().loadedFiles, std::vector<std::string>{"C:\\Configs\\lab one.zqc"});
    // Takes the layer out again before ui, a local of this test, goes away.
    zqdc::SetWizardUi(nullptr);
}

TEST(DeviceConfigWizard, RegisteredAsItsClass) {
    UseSandbox();
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZQDeviceConfig.ZQDevConfigInterface", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZQDevConfigInterface);
    namespace reg = qor::os::reg;
    const auto model = reg::GetValue(
        reg::Hive::LocalMachine,
        "SOFTWARE\\Classes\\CLSID\\{A17BCDBF-B331-4361-9729-7EA1221CB03C}\\InprocServer32", "ThreadingModel");
    // Has to stop the test on failure, as the value is dereferenced next.
    ASSERT_TRUE(model);
    EXPECT_EQ(model->AsString(), "Apartment");
    // Late binding by name reaches the members.
    CComPtr<IDispatch> disp;
    ASSERT_EQ(disp.CoCreateInstance(u"ZQDeviceConfig.ZQDevConfigInterface.1"), S_OK);
    DISPID id = 0;
    // GetIDsOfNames takes an array of non-const strings, hence the cast; one name is passed and
    // one id comes back.
    LPOLESTR name = const_cast<LPOLESTR>(u"SetDeviceIndexStart");
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    // Clients bound to the dispatch id rather than the name depend on this number, so it must stay
    // the same when members are added.
    EXPECT_EQ(id, 3);
}
