// The monochromator configuration dialog (202) by control id: the layout of each link, the serial
// lists, what Apply and OK write and save, and the COM object's Configure with and without the
// installed dialog.
#include <qor/ui/app.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include "support.h"
#include "zqmono/mono_ui.h"

// Qt last: its keywords would clash with the COM headers.
#include <QWidget>

namespace {

using namespace monotest;
using namespace qor::ui;

UiApp& App() {
    static int argc = 1;
    static char name[] = "mono_dialogs";
    static char* argv[] = {name, nullptr};
    static auto* app = new UiApp(argc, argv, "ZQMonoTest");
    return *app;
}

class MonoConfigDialog : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        App();
        PromptService::clearLog();
        work.SetUniqueId(u"MONO_DLG");
        work.SetDeviceClass(zqDevClassMono);
        work.SetName(u"Spectro");
        Link(zqSerial, 3);
    }
    void TearDown() override { PromptService::setResponder(nullptr); }
    void Link(long type, long port) {
        CComBSTR n(u"mono1");
        CComVariant name(n);
        auto v = [](long x) { return CComVariant(static_cast<LONG>(x)); };
        work.OpenCommunicationsEx(static_cast<zqCommType>(type), port, name, v(9600), v(7), v(1), v(2));
    }
    int Run(const std::function<int(Prompt&)>& act) {
        PromptService::setResponder([&](Prompt& p) { return p.kind == Prompt::ModalDialog ? act(p) : -1; });
        zqmono::CMonoConfig dlg([this]() -> zqmono::CMonoWork* { return &work; });
        return dlg.DoModal();
    }
    static QWidget* Item(Prompt& p, int id) { return p.dialog->GetDlgItem(id); }
    static bool Shown(Prompt& p, int id) { return !Item(p, id)->isHidden(); }
    static std::string Chosen(Prompt& p, int id) { return GetItemText(Item(p, id), GetCurSel(Item(p, id))); }
    static void Click(Prompt& p, int id) {
        SetCheck(Item(p, id), 1);
        p.dialog->OnCommand(id, BN_CLICKED);
    }
    LONG StoredType(LONG* port = nullptr) {
        LONG t = 0, n = 0;
        work.GetCommParams(&t, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (port) *port = n;
        return t;
    }
    TestWork work;
};

TEST_F(MonoConfigDialog, SerialDeviceOpensOnItsPortAndSettings) {
    Run([&](Prompt& p) {
        EXPECT_EQ(GetWindowText(p.dialog->window()), "Configure [Spectro]");
        EXPECT_EQ(GetCheck(Item(p, zqmono::kMonoSerial)), 1);
        EXPECT_EQ(GetCheck(Item(p, zqmono::kMonoGpib)), 0);
        EXPECT_EQ(Chosen(p, zqmono::kMonoComPort), "COM 3");
        EXPECT_TRUE(Shown(p, zqmono::kMonoComPort));
        EXPECT_FALSE(Shown(p, zqmono::kMonoPort));
        EXPECT_EQ(Chosen(p, zqmono::kMonoBaud), "9600");
        EXPECT_EQ(Chosen(p, zqmono::kMonoDataBits), "7");
        EXPECT_EQ(Chosen(p, zqmono::kMonoParity), "Odd");
        EXPECT_EQ(Chosen(p, zqmono::kMonoStopBits), "2");
        EXPECT_EQ(GetWindowText(Item(p, zqmono::kMonoMode)), "");
        for (int i = 0; i < 3; ++i)
            Click(p, zqmono::kMonoSerial);
        EXPECT_EQ(GetItemCount(Item(p, zqmono::kMonoBaud)), 15);
        EXPECT_EQ(GetItemCount(Item(p, zqmono::kMonoDataBits)), 5);
        EXPECT_EQ(GetItemCount(Item(p, zqmono::kMonoParity)), 5);
        EXPECT_EQ(GetItemCount(Item(p, zqmono::kMonoStopBits)), 3);
        return IDCANCEL;
    });
}

TEST_F(MonoConfigDialog, ApplyWritesThePortOfTheLinkAndSaves) {
    struct Case {
        long stored;
        int click; // 0: the link as it opened
        long type, port;
    } cases[] = {{zqSerial, 0, zqSerial, 5},
                 {zqGPIB, 0, zqGPIB, 12},
                 {zqSerial, zqmono::kMonoGpib, zqGPIB, 12},
                 {zqIP, 0, zqIP, 12},
                 {zqIP, zqmono::kMonoGpib, zqGPIB, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Link(c.stored, 3);
        const int r = Run([&](Prompt& p) {
            if (c.click) Click(p, c.click);
            SetWindowText(Item(p, zqmono::kMonoPort), "12");
            QWidget* com = Item(p, zqmono::kMonoComPort);
            SetCurSel(com, FindStringExact(com, "COM 5"));
            p.dialog->OnCommand(zqmono::kMonoComPort, CBN_SELCHANGE);
            SetWindowText(Item(p, zqmono::kMonoName), "Renamed");
            return IDOK;
        });
        EXPECT_EQ(r, IDOK);
        LONG port = 0;
        EXPECT_EQ(StoredType(&port), c.type);
        EXPECT_EQ(port, c.port);
        TestWork fresh;
        fresh.SetUniqueId(u"MONO_DLG");
        fresh.SetDeviceClass(zqDevClassMono);
        ASSERT_EQ(HrOf([&] { return fresh.LoadStaticConfiguration(); }), S_OK);
        LONG t = 0, n = 0;
        fresh.GetCommParams(&t, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(t, c.type);
        EXPECT_EQ(n, c.port);
        std::u16string name;
        fresh.GetName(&name);
        EXPECT_EQ(name, u"Renamed");
    }
}

TEST_F(MonoConfigDialog, NonNumericPortStopsOk) {
    Link(zqGPIB, 4);
    int presses = 0;
    Run([&](Prompt& p) {
        ++presses;
        SetWindowText(Item(p, zqmono::kMonoPort), "x");
        return IDOK;
    });
    EXPECT_EQ(presses, 1);
    LONG port = 0;
    StoredType(&port);
    EXPECT_EQ(port, 4);
}

TEST_F(MonoConfigDialog, ComObjectConfigureRunsTheInstalledDialog) {
    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONO_COM")), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    zqmono::RemoveDialogs();
    EXPECT_EQ(mono->Configure(), E_NOTIMPL);
    EXPECT_EQ(mono->Setup(), E_NOTIMPL);
    zqmono::InstallDialogs();
    std::string mode;
    PromptService::setResponder([&](Prompt& p) {
        if (p.kind != Prompt::ModalDialog) return -1;
        mode = GetWindowText(Item(p, zqmono::kMonoMode));
        return IDCANCEL;
    });
    EXPECT_EQ(mono->Configure(), S_OK);
    zqmono::RemoveDialogs();
    EXPECT_EQ(mode, "***Emulating Hardware***");
}

} // namespace
