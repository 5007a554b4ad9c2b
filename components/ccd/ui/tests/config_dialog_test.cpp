// The CCD configuration dialog (103) and the hardware address dialog (206), run by control id on a
// core that records and can refuse its steps, and the COM object's Configure with and without the
// installed dialogs.
#include <qor/io/hostmap.h>
#include <qor/ui/app.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/sim/zq_stubs.h"
#include "support.h"
#include "zqccd/ccd_ui.h"

// Qt last: its keywords would clash with the COM headers.
#include <QWidget>

namespace {

using namespace ccdtest;
using namespace qor::ui;
namespace fs = std::filesystem;

// One application serves the whole test program, made on the first call and not deleted. argc and
// argv are static so that they last as long as it does.
UiApp& App() {
    static int argc = 1;
    static char name[] = "ccd_dialogs";
    static char* argv[] = {name, nullptr};
    static auto* app = new UiApp(argc, argv, "ZQCCDTest");
    return *app;
}

// A core that records the steps of the address dialog and can refuse them.
class RecordingCore : public TestCore {
public:
    // Holds the steps in call order; the address test compares the whole list.
    std::vector<std::string> calls;
    // Switches for the tests: with open false OpenCommunications throws, with canChange false the
    // device refuses a new address.
    bool open = true, canChange = true;
    LONG token = 0;
    long controllerType = 0;
    std::string prefix = "USB0";
    HRESULT OpenCommunications() override {
        // Noted before the throw, so that a refused attempt is in the list as well.
        calls.push_back("OpenCommunications");
        if (!open) throw ComError(E_FAIL);
        return S_OK;
    }
    HRESULT GetFirmwareVersion(BSTR* v) override {
        calls.push_back("GetFirmwareVersion");
        *v = SysAllocString(u"1.0");
        return S_OK;
    }
    HRESULT CanDeviceChangeAddress(VARIANT_BOOL* p) override {
        calls.push_back("CanDeviceChangeAddress");
        // Puts the test's token where the dialog can find it. With a refusal, -1 leads to the
        // FIRMWARE message and 2 to the LOADER message.
        m_hardwareAddressType = token;
        *p = canChange ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Answers two properties from the fields above and leaves the others to TestCore, which is how
    // the temperature test can store a value and read it back.
    HRESULT GetDeviceConfigProperty(zqDeviceConfigProperty p, VARIANT* v) override {
        if (p == zqDevConfigControllerType) {
            CComVariant c(static_cast<LONG>(controllerType));
            // The caller gets a copy of its own, because c is cleared on return.
            return VariantCopy(v, &c);
        }
        if (p == zqDevConfigDevPrefix) {
            CComBSTR b(qor::com::Utf8ToUtf16(prefix).c_str());
            CComVariant c(b);
            return VariantCopy(v, &c);
        }
        return TestCore::GetDeviceConfigProperty(p, v);
    }
    // Gives the core a link with the serial settings 9600, 8, 1, 1 (baud, data, parity, stop),
    // whatever the link type. The OK tests check what becomes of these four numbers.
    void Link(LONG type, LONG port, const char16_t* name) {
        CComBSTR b(name);
        CComVariant n(b);
        OpenCommunicationsEx(static_cast<zqCommType>(type), port, n, CComVariant(static_cast<LONG>(9600)),
                             CComVariant(static_cast<LONG>(8)), CComVariant(static_cast<LONG>(1)),
                             CComVariant(static_cast<LONG>(1)));
    }
};

// The COM side the address dialog drives: every member it calls is recorded.
using CcdStub = qor::sim::NoDispatch<qor::sim::IZQCCDReqdStub<
    qor::sim::IZQDetectorReqdStub<qor::sim::IZQSystemReqdStub<qor::sim::IZQDeviceReqdStub<IZQCCDReqd>>>>>;
class RecordingObject final : public CcdStub {
public:
    std::vector<std::string> calls;
    // The count is kept for the callers' sake only. Nothing is deleted at 0, since the object is a
    // member of the fixture.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; } // lives on the test's stack
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IZQCCDReqd::uuid) {
            *out = static_cast<IZQCCDReqd*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT SetDeviceAddress(VARIANT a) override {
        // Takes the variant to hold a string, the form in which the dialog sends the address.
        calls.push_back("SetDeviceAddress " + qor::com::BstrToUtf8(a.bstrVal));
        return S_OK;
    }
    HRESULT get_Uniqueid(BSTR* p) override {
        // Returns the same id as the core's, so the test can follow it from here to put_Uniqueid
        // after the restart.
        calls.push_back("get_Uniqueid");
        *p = SysAllocString(u"CCD1");
        return S_OK;
    }
    HRESULT put_Uniqueid(BSTR v) override {
        calls.push_back("put_Uniqueid " + qor::com::BstrToUtf8(v));
        return S_OK;
    }
    HRESULT RebootDevice() override { return Note("RebootDevice"); }
    HRESULT CloseCommunications() override { return Note("CloseCommunications"); }
    HRESULT Uninitialize() override { return Note("Uninitialize"); }
    HRESULT Load() override { return Note("Load"); }

private:
    // For steps without arguments, where the name alone is the record.
    HRESULT Note(const char* what) {
        calls.push_back(what);
        return S_OK;
    }
    ULONG refs_ = 1;
};

class ConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        App();
        // The prompt log is shared by all tests, and Boxes() would otherwise return messages from
        // an earlier one.
        PromptService::clearLog();
        core = std::make_unique<RecordingCore>();
        core->SetUniqueId(u"CCD1");
        core->SetDeviceClass(zqDevClassDetector);
        core->SetName(u"My CCD");
        // The starting link is GPIB on port 5; tests that need another type call Link again.
        core->Link(zqGPIB, 5, u"ccd1");
    }
    void TearDown() override {
        // The responder refers to local variables of the test that has just ended, so it must not
        // stay installed.
        PromptService::setResponder(nullptr);
        std::error_code ec;
        // Removes the map a test wrote, so that the next one starts without entries. With the
        // error code a missing file throws nothing.
        fs::remove(qor::io::HostMapFile(), ec);
    }
    zqccd::CoreAccess Access() {
        // The dialog asks for the core through this function and does not own it.
        return [this]() -> CZQCCDBase* { return core.get(); };
    }
    // Runs dialog 103; `act` sees it (and nested prompts) and answers.
    int Run(const std::function<int(Prompt&)>& act) {
        // Must be in place before DoModal, which has no operator to wait for and gets its answer
        // from the responder.
        PromptService::setResponder(act);
        zqccd::CCCDConfigDialog dlg(Access(), &object);
        return dlg.DoModal();
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> r;
        for (const Prompt& p : PromptService::log())
            if (p.kind == Prompt::MessageBox) r.push_back(p.text);
        return r;
    }
    static QWidget* Item(Prompt& p, int id) { return p.dialog->GetDlgItem(id); }
    // Shown by the dialog (its window itself is not on screen in a scripted run).
    static bool Shown(Prompt& p, int id) { return !Item(p, id)->isHidden(); }
    static std::string Text(Prompt& p, int id) { return GetWindowText(Item(p, id)); }

    std::unique_ptr<RecordingCore> core;
    RecordingObject object;
};

TEST_F(ConfigDialogTest, LayoutFollowsTheStoredLink) {
    // Columns: link type, ticked radio button, port label, then three visibility or enabling
    // checks. A serial link is shown just like USB: the USB button is ticked, the other two are
    // disabled and the USB fields are visible.
    struct Case {
        LONG type;
        int checked;
        const char* label;
        bool addressShown, otherLinksEnabled, usbFieldsShown;
    } cases[] = {{zqGPIB, zqccd::kGpib, "Port:", false, true, false},
                 {zqIP, zqccd::kIp, "Port:", true, true, false},
                 {zqSerial, zqccd::kUsb, "Prod Id:", false, false, true},
                 {zqUSB, zqccd::kUsb, "Prod Id:", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        core->Link(c.type, 7, u"ccd1");
        // Shows that the responder was reached. A dialog that never opened would skip the checks
        // inside and let the test pass.
        bool seen = false;
        Run([&](Prompt& p) {
            // Prompts of other kinds get -1, here and in the tests below; only the dialog itself
            // is examined.
            if (p.kind != Prompt::ModalDialog) return -1;
            seen = true;
            EXPECT_EQ(p.dialogId, zqccd::kConfigDialogId);
            EXPECT_EQ(GetWindowText(p.dialog->window()), "Configure [ccd1]");
            // Goes through all three buttons, so a second ticked one would fail as well.
            for (int id : {zqccd::kGpib, zqccd::kIp, zqccd::kUsb})
                EXPECT_EQ(GetCheck(Item(p, id)), id == c.checked ? 1 : 0) << id;
            EXPECT_EQ(Text(p, zqccd::kPortLabel), c.label);
            EXPECT_EQ(Text(p, zqccd::kPort), "7");
            EXPECT_EQ(Text(p, zqccd::kDeviceName), "ccd1");
            EXPECT_EQ(Text(p, zqccd::kName), "My CCD");
            EXPECT_EQ(Text(p, zqccd::kUniqueId), "CCD1");
            EXPECT_EQ(Text(p, zqccd::kMode), "");
            EXPECT_EQ(Shown(p, zqccd::kAddressGroup), c.addressShown);
            EXPECT_EQ(Shown(p, zqccd::kSetAddress), c.addressShown);
            EXPECT_EQ(IsWindowEnabled(Item(p, zqccd::kGpib)), c.otherLinksEnabled);
            EXPECT_EQ(IsWindowEnabled(Item(p, zqccd::kIp)), c.otherLinksEnabled);
            EXPECT_EQ(Shown(p, zqccd::kPrefix), c.usbFieldsShown);
            EXPECT_EQ(Shown(p, zqccd::kCtlrType), c.usbFieldsShown);
            return IDCANCEL;
        });
        EXPECT_TRUE(seen);
    }
}

TEST_F(ConfigDialogTest, ControllerTypeTexts) {
    core->Link(zqUSB, 1, u"ccd1");
    // Three known codes have a text; 7 stands for an unknown one, which must leave the field
    // empty.
    for (auto [type, text] :
         {std::pair<long, const char*>{22, "Pellum"}, {13, "Varlune"}, {23, "Dravik320"}, {7, ""}}) {
        core->controllerType = type;
        // "unset" tells an empty field from a dialog that never ran, which matters for code 7.
        std::string shown = "unset", prefix;
        Run([&](Prompt& p) {
            if (p.kind != Prompt::ModalDialog) return -1;
            shown = Text(p, zqccd::kCtlrType);
            prefix = Text(p, zqccd::kPrefix);
            return IDCANCEL;
        });
        EXPECT_EQ(shown, text) << type;
        EXPECT_EQ(prefix, "USB0");
    }
}

TEST_F(ConfigDialogTest, TemperatureOverride) {
    // A stored -1 means no override. Ticking the box with 250 in the edit writes 250. Clearing it
    // writes -1 although the edit still holds 77, so the box decides and not the number.
    struct Case {
        long stored;
        bool tick;        // the box as the operator leaves it
        const char* edit; // what the edit holds at OK
        long written;
    } cases[] = {{-1, false, "250", -1}, {-1, true, "250", 250}, {77, true, "77", 77}, {77, false, "77", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        CComVariant t(static_cast<LONG>(c.stored)), none;
        core->SetDeviceConfigProperty(zqDevConfigCCDTargetTemperature, t, none, none, none);
        const int r = Run([&](Prompt& p) {
            if (p.kind != Prompt::ModalDialog) return -1;
            EXPECT_EQ(GetCheck(Item(p, zqccd::kOverride)), c.stored >= 0 ? 1 : 0);
            EXPECT_EQ(IsWindowEnabled(Item(p, zqccd::kTemperature)), c.stored >= 0);
            EXPECT_EQ(Text(p, zqccd::kTemperature), std::to_string(c.stored));
            // Clicks only if the box differs from the wanted state. SetCheck changes the box, and
            // OnCommand then delivers the click that makes the dialog enable or disable the edit.
            if ((GetCheck(Item(p, zqccd::kOverride)) == 1) != c.tick) {
                SetCheck(Item(p, zqccd::kOverride), c.tick ? 1 : 0);
                p.dialog->OnCommand(zqccd::kOverride, BN_CLICKED);
            }
            EXPECT_EQ(IsWindowEnabled(Item(p, zqccd::kTemperature)), c.tick);
            SetWindowText(Item(p, zqccd::kTemperature), c.edit);
            return IDOK;
        });
        EXPECT_EQ(r, IDOK);
        // Read from the core after the dialog has closed, so this is what OK wrote and not what
        // the edit showed.
        CComVariant v;
        core->GetDeviceConfigProperty(zqDevConfigCCDTargetTemperature, &v);
        EXPECT_EQ(v.lVal, c.written);
    }
}

TEST_F(ConfigDialogTest, OkSavesTheFieldsAndTheRegistryReadsThemBack) {
    core->Link(zqIP, 5, u"ccd1");
    const int r = Run([&](Prompt& p) {
        if (p.kind != Prompt::ModalDialog) return -1;
        // Ticks, clears and ticks the box again, to see the device name follow it both ways. It
        // ends ticked, so "ZUV" is the name that must be saved.
        SetCheck(Item(p, zqccd::kZuv), 1);
        p.dialog->OnCommand(zqccd::kZuv, BN_CLICKED);
        EXPECT_EQ(Text(p, zqccd::kDeviceName), "ZUV");
        SetCheck(Item(p, zqccd::kZuv), 0);
        p.dialog->OnCommand(zqccd::kZuv, BN_CLICKED);
        EXPECT_EQ(Text(p, zqccd::kDeviceName), "Orvella");
        SetCheck(Item(p, zqccd::kZuv), 1);
        p.dialog->OnCommand(zqccd::kZuv, BN_CLICKED);
        SetWindowText(Item(p, zqccd::kPort), "4100");
        SetWindowText(Item(p, zqccd::kName), "Bench CCD");
        SetWindowText(Item(p, zqccd::kSupportFolder), "/tmp");
        return IDOK;
    });
    ASSERT_EQ(r, IDOK);
    {
        // Link stored 9600, 8, 1 and 1. For an IP link OK writes zeros in their place, unlike the
        // serial case in the next test.
        CComVariant baud, data, parity, stop;
        LONG t = 0, p = 0;
        core->GetCommParams(&t, &p, nullptr, &baud, &data, &parity, &stop);
        for (const CComVariant* v : {&baud, &data, &parity, &stop})
            EXPECT_EQ(v->lVal, 0);
    }
    // A second core that knows only the unique id and the device class. All else it reports after
    // Load must come from what OK stored.
    RecordingCore fresh;
    fresh.SetUniqueId(u"CCD1");
    fresh.SetDeviceClass(zqDevClassDetector);
    ASSERT_EQ(HrOf([&] { return fresh.Load(); }), S_OK);
    LONG type = 0, port = 0;
    CComVariant name;
    fresh.GetCommParams(&type, &port, &name, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(type, zqIP);
    EXPECT_EQ(port, 4100);
    EXPECT_EQ(qor::com::BstrToUtf8(name.bstrVal), "ZUV");
    std::u16string s;
    fresh.GetName(&s);
    EXPECT_EQ(s, u"Bench CCD");
    std::string folder;
    fresh.GetConfigFilesPath(&folder);
    EXPECT_EQ(folder, "/tmp");
}

TEST_F(ConfigDialogTest, SerialDeviceKeepsItsLinkTypeOnOk) {
    // The dialog shows a serial link under the USB button, so saving by the button alone would
    // turn it into zqUSB. OK without an edit must keep the type, the port and all four serial
    // settings.
    core->Link(zqSerial, 3, u"ccd1");
    ASSERT_EQ(Run([](Prompt& p) { return p.kind == Prompt::ModalDialog ? IDOK : -1; }), IDOK);
    RecordingCore fresh;
    fresh.SetUniqueId(u"CCD1");
    fresh.SetDeviceClass(zqDevClassDetector);
    ASSERT_EQ(HrOf([&] { return fresh.Load(); }), S_OK);
    LONG type = 0, port = 0;
    CComVariant baud, data, parity, stop;
    fresh.GetCommParams(&type, &port, nullptr, &baud, &data, &parity, &stop);
    EXPECT_EQ(type, zqSerial);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(baud.lVal, 9600);
    EXPECT_EQ(data.lVal, 8);
    EXPECT_EQ(parity.lVal, 1);
    EXPECT_EQ(stop.lVal, 1);
}

TEST_F(ConfigDialogTest, NonNumericPortKeepsTheDialogAndWritesNothing) {
    int okPresses = 0;
    Run([&](Prompt& p) {
        if (p.kind != Prompt::ModalDialog) return -1;
        // Two fields are changed, one bad and one good. The good name must not be saved either:
        // the port is refused before anything reaches the core.
        SetWindowText(Item(p, zqccd::kPort), "12x");
        SetWindowText(Item(p, zqccd::kName), "Changed");
        ++okPresses;
        return IDOK;
    });
    // The refused OK keeps the dialog open, and the scripted run does not ask the responder a
    // second time.
    EXPECT_EQ(okPresses, 1);
    std::u16string s;
    core->GetName(&s);
    EXPECT_EQ(s, u"My CCD");
    // The data exchange's whole-number message, and no other box.
    std::vector<Prompt> boxes;
    for (const Prompt& p : PromptService::log())
        if (p.kind == Prompt::MessageBox) boxes.push_back(p);
    // ASSERT, since the next lines index the first element.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Port: Please enter an integer.");
    EXPECT_EQ(boxes[0].type, static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION));
}

TEST_F(ConfigDialogTest, FolderBrowserTakesOnlyPathsShorterThan260) {
    // The lengths on both sides of the limit. The leading slash counts: "/" and 258 letters make
    // 259 and are taken, while one letter more makes 260 and leaves "/start" in the field.
    for (size_t length : {259u, 260u}) {
        const std::string chosen = "/" + std::string(length - 1, 'f');
        std::string shown;
        Run([&](Prompt& p) {
            // The click on the browse button below opens this prompt while the dialog's own answer
            // is still being worked out, so the same responder is entered again.
            if (p.kind == Prompt::Folder) {
                EXPECT_EQ(p.caption, "Open Folder for Table Files");
                p.path = chosen;
                return IDOK;
            }
            if (p.kind != Prompt::ModalDialog) return -1;
            SetWindowText(Item(p, zqccd::kSupportFolder), "/start");
            p.dialog->OnCommand(zqccd::kBrowseFolder, BN_CLICKED);
            shown = Text(p, zqccd::kSupportFolder);
            return IDCANCEL;
        });
        EXPECT_EQ(shown, length < 260 ? chosen : "/start") << length;
    }
}

// ---- dialog 206 ----

class AddressDialogTest : public ConfigDialogTest {
protected:
    void SetUp() override {
        ConfigDialogTest::SetUp();
        // The Set Address button is shown for IP links only.
        core->Link(zqIP, 5, u"ccd1");
    }
    // Opens 206 from 103's "&Set Address"; `act` answers 206. Returns 206's answer.
    int RunAddress(const std::function<int(Prompt&)>& act, bool* setAddressEnabled = nullptr) {
        // Kept outside the lambda because Run returns the answer to 103, which is always Cancel
        // here.
        int answer = 0;
        Run([&](Prompt& p) {
            // Tested first: 206 is a modal dialog too, and would otherwise be taken for 103 and
            // asked to open itself.
            if (p.kind == Prompt::ModalDialog && p.dialogId == zqccd::kAddressDialogId) {
                answer = act(p);
                return answer;
            }
            if (p.kind != Prompt::ModalDialog) return -1;
            p.dialog->OnCommand(zqccd::kSetAddress, BN_CLICKED);
            // Read after 206 has closed, to see whether a sent address has disabled the button.
            if (setAddressEnabled) *setAddressEnabled = IsWindowEnabled(Item(p, zqccd::kSetAddress));
            return IDCANCEL;
        });
        return answer;
    }
    static std::string ReadMap() {
        // Binary mode, so that the comparison sees the exact bytes and line ends. A missing file
        // reads as empty text.
        std::ifstream in(qor::io::HostMapFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(AddressDialogTest, OkSendsAndMapsTheCheckedAddressThenReloads) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the dialog reads it. Its lines are an active entry, one already commented out, and a
    // host whose name merely begins with ccd1.
    std::ofstream(qor::io::HostMapFile(), std::ios::binary)
        << "192.0.2.5 ccd1\n#192.0.2.4 ccd1\n192.0.2.6 ccd10\n";
    bool enabled = true;
    RunAddress(
        [&](Prompt& p) {
            EXPECT_EQ(Text(p, zqccd::kCurrentAddress), "192.0.2.5");
            EXPECT_EQ(Text(p, zqccd::kNewAddress), "192.0.2.5");
            EXPECT_FALSE(Shown(p, zqccd::kAddressMessage));
            EXPECT_TRUE(Shown(p, IDOK));
            // Spaces around the address are dropped, and the numbers are read as in C: 010 is
            // octal for 8, 0x7 is hexadecimal for 7.
            SetWindowText(Item(p, zqccd::kNewAddress), " 010.0.2.0x7 ");
            return IDOK;
        },
        &enabled);
    EXPECT_FALSE(enabled);
    // The link is opened before the device is asked anything.
    EXPECT_EQ(core->calls, (std::vector<std::string>{"OpenCommunications", "GetFirmwareVersion",
                                                     "CanDeviceChangeAddress"}));
    // The order matters: the unique id is read before the object is shut down and put back before
    // Load, which needs it to find the stored settings.
    EXPECT_EQ(object.calls,
              (std::vector<std::string>{"SetDeviceAddress 8.0.2.7", "get_Uniqueid", "RebootDevice",
                                        "CloseCommunications", "Uninitialize", "put_Uniqueid CCD1", "Load"}));
    // The active ccd1 line is commented out, not deleted. The old comment and ccd10 stay as they
    // were, and the new entry goes at the end.
    EXPECT_EQ(ReadMap(), "#192.0.2.5 ccd1\n#192.0.2.4 ccd1\n192.0.2.6 ccd10\n8.0.2.7  ccd1\n");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(AddressDialogTest, InvalidAddressesKeepTheDialog) {
    // In turn: a number above 255, too few parts, letters, a host name after the address, too many
    // parts, a sign, and nothing at all.
    for (const char* text :
         {"256.1.1.1", "1.2.3", "a.b.c.d", "192.0.2.7 other.host", "1.2.3.4.5", "-1.2.3.4", ""}) {
        SCOPED_TRACE(text);
        // Log and call list grow over the loop, so each text starts with both empty.
        PromptService::clearLog();
        object.calls.clear();
        int presses = 0;
        RunAddress([&](Prompt& p) {
            SetWindowText(Item(p, zqccd::kNewAddress), text);
            ++presses;
            return IDOK;
        });
        EXPECT_EQ(presses, 1);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"INVALID IP ADDRESS"});
        // The address is checked before the device is touched, so not even the first step may be
        // recorded.
        EXPECT_TRUE(object.calls.empty());
    }
}

TEST_F(AddressDialogTest, WhatTheDialogShowsWhenTheAddressCannotBeSet) {
    // The first row is no failure of the device: the host has no entry in the map, yet a new
    // address can be set. In the last one the link does not open, so a message box appears and the
    // current address stays empty.
    struct Case {
        bool open, can;
        LONG token;
        const char16_t* name;
        const char* current;
        const char* message;
        const char* box;
    } cases[] = {
        {true, true, 0, u"ccdnone.invalid", "No Entry Found", "", nullptr},
        {true, false, -1, u"ccd1", "192.0.2.5", "Not supported in this FIRMWARE version", nullptr},
        {true, false, 2, u"ccd1", "192.0.2.5", "Not supported in this LOADER version", nullptr},
        {false, true, 0, u"ccd1", "", "", "Hardware not found \nfunction unavaliable"},
    };
    std::ofstream(qor::io::HostMapFile(), std::ios::binary) << "192.0.2.5 ccd1\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        PromptService::clearLog();
        core->open = c.open;
        core->canChange = c.can;
        core->token = c.token;
        core->Link(zqIP, 5, c.name);
        RunAddress([&](Prompt& p) {
            EXPECT_EQ(Text(p, zqccd::kCurrentAddress), c.current);
            EXPECT_EQ(Text(p, zqccd::kAddressMessage), c.message);
            // Both conditions are needed: the device must answer and must be able to change its
            // address.
            const bool settable = c.open && c.can;
            EXPECT_EQ(Shown(p, IDOK), settable);
            EXPECT_EQ(IsWindowEnabled(Item(p, zqccd::kNewAddress)), settable);
            // If the link fails, the message control is visible although its text is empty.
            EXPECT_EQ(Shown(p, zqccd::kAddressMessage), !c.can || !c.open);
            return IDCANCEL;
        });
        EXPECT_EQ(Boxes(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        EXPECT_TRUE(object.calls.empty());
    }
}

TEST(AddressText, AgreesWithTheSystemParserOnFourNumbers) {
    // Numbers follow C notation, so 010 gives 8 and 0x10 gives 16, while 08 is refused because 8
    // is no octal digit.
    struct Case {
        const char* text;
        const char* normal; // nullptr: refused
    } cases[] = {{"192.0.2.7", "192.0.2.7"}, {"010.1.1.1", "8.1.1.1"}, {"0x10.0.0.255", "16.0.0.255"},
                 {"0.0.0.0", "0.0.0.0"},     {"256.1.1.1", nullptr},   {"1.2.3", nullptr},
                 {"a.b.c.d", nullptr},       {"08.1.1.1", nullptr},    {"1..2.3", nullptr},
                 {"1.2.3.4x", nullptr},      {"1.2.3.4 5", nullptr},   {"+1.2.3.4", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto n = zqccd::NormalizeIPv4(c.text);
        EXPECT_EQ(n.has_value(), c.normal != nullptr);
        // The comparison needs both values; a mismatch between them has been reported by the line
        // above.
        if (n && c.normal) {
            EXPECT_EQ(*n, c.normal);
        }
        in_addr a{};
        // inet_aton accepts more than the dialog does: fewer than four parts, and text after a
        // space. Ruling out spaces and asking for exactly three dots narrows it to the same rule,
        // so 1.2.3 counts as refused on both sides.
        const bool system = ::inet_aton(c.text, &a) != 0 &&
                            std::string(c.text).find(' ') == std::string::npos &&
                            std::count(c.text, c.text + std::strlen(c.text), '.') == 3;
        EXPECT_EQ(system, n.has_value());
        if (system && n) {
            EXPECT_EQ(std::string(::inet_ntoa(a)), *n);
        }
    }
}

// ---- the COM object's Configure ----

TEST_F(ConfigDialogTest, ConfigureAnswersNotImplementedUntilTheDialogsAreInstalled) {
    CComPtr<IZQCCDReqd> ccd;
    ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(u"CCDCOM")), S_OK);
    ASSERT_EQ(ccd->Initialize(CComVariant::Missing(), CComVariant(true)), S_OK);
    // Starts from a known state, whichever dialogs were installed before.
    zqccd::RemoveDialogs();
    EXPECT_EQ(ccd->Configure(), E_NOTIMPL);
    CComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so it is read straight
    // after Configure and before Setup can set another.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR text;
    info->GetDescription(&text);
    EXPECT_NE(qor::com::BstrToUtf8(text).find("This program shows no device dialogs."), std::string::npos);
    EXPECT_EQ(ccd->Setup(), E_NOTIMPL);

    zqccd::InstallDialogs();
    std::string title, mode;
    PromptService::setResponder([&](Prompt& p) {
        // The checks wait until Configure has returned; the responder only collects texts, changes
        // the name and presses OK.
        if (p.kind != Prompt::ModalDialog) return -1;
        title = GetWindowText(p.dialog->window());
        mode = Text(p, zqccd::kMode);
        SetWindowText(Item(p, zqccd::kName), "Renamed");
        return IDOK;
    });
    EXPECT_EQ(ccd->Configure(), S_OK);
    // Installing is global to the process, so it is undone before the test ends.
    zqccd::RemoveDialogs();
    EXPECT_EQ(mode, "***Emulating Hardware***");
    CComBSTR name;
    // Asked through the COM interface, which shows that OK in the dialog changed the object that
    // was configured.
    ccd->get_Name(&name);
    EXPECT_EQ(qor::com::BstrToUtf8(name), "Renamed");
}

} // namespace
