// The property frame with pages served in process: tab titles and page sizes as the pages tell,
// the objects handed to every page and taken back, Apply only for dirty pages on OK, a failed
// Apply keeping the frame open, and the refusals that show no frame.

#include <QTabWidget>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "qor/com/com.h"
#include "qor/com/proppage.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/property_frame.h"
#include "qor/ui/window.h"
#include "support/test_app.h"

namespace {
// Stays empty: the fixture registers the page factories itself for the length of each test.
void InitTestModule(qor::com::ComModule&) {}
} // namespace
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace qor::ui::test {
namespace {

constexpr CLSID kFirst = QOR_GUID("{5A1E0001-0000-4000-8000-000000000001}");
constexpr CLSID kSecond = QOR_GUID("{5A1E0001-0000-4000-8000-000000000002}");
// No factory is ever registered under this id, so asking for it has to fail while the pages are
// being created.
constexpr CLSID kNotRegistered = QOR_GUID("{5A1E0001-0000-4000-8000-0000000000FF}");

// What a test page says and does; the pages write what happened to them into the log.
struct PageSpec {
    // The page hands title and size to the frame through MakePageInfo; the other fields are the
    // results it gives when asked.
    std::string title;
    LONG cx = 0, cy = 0;
    bool dirty = false;
    HRESULT apply = S_OK;
    HRESULT info = S_OK;
};
// Indexed by the page's template argument. The fixture resets both entries, so a test changes only
// what it needs before it calls Show.
PageSpec g_specs[2];
std::vector<std::string> g_log;
// Counted references each page holds, kept outside the page so that a test can look at them while
// the frame is open.
std::vector<IUnknown*> g_objects[2];

// The class factories create pages without arguments, so the number N ties each page type to its
// own entry in g_specs and g_objects.
template <int N> class TestPage : public CComObjectRoot, public IPropertyPage {
public:
    BEGIN_COM_MAP(TestPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    END_COM_MAP()
    HRESULT SetObjects(ULONG count, IUnknown** objects) override {
        g_log.push_back(Name() + " objects " + std::to_string(count));
        // The old references go before the new ones are taken; the fixture's own reference keeps
        // the object alive in between. A call with count 0 therefore just gives everything back.
        for (IUnknown* o : g_objects[N])
            o->Release();
        g_objects[N].assign(objects, objects + count);
        for (IUnknown* o : g_objects[N])
            o->AddRef();
        return S_OK;
    }
    HRESULT Activate(void* parent, LONG x, LONG y, LONG cx, LONG cy) override {
        auto* p = static_cast<QWidget*>(parent);
        // The parent's size is logged next to the requested rectangle, to show that the tab widget
        // already has the page's size when the page is activated.
        g_log.push_back(Name() + " activate " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::to_string(cx) + "x" + std::to_string(cy) + " in " + std::to_string(p->width()) +
                        "x" + std::to_string(p->height()));
        return S_OK;
    }
    HRESULT Deactivate() override {
        g_log.push_back(Name() + " deactivate");
        return S_OK;
    }
    HRESULT GetPageInfo(PROPPAGEINFO* info) override {
        const PageSpec& s = g_specs[N];
        // A failing spec returns before info is filled in, as a page that cannot describe itself
        // would.
        if (FAILED(s.info)) return s.info;
        return com::MakePageInfo(s.title, s.cx, s.cy, info);
    }
    // Both results are success codes, so the caller has to compare with S_OK; SUCCEEDED would take
    // a clean page for a dirty one.
    HRESULT IsPageDirty() override { return g_specs[N].dirty ? S_OK : S_FALSE; }
    HRESULT Apply() override {
        // Logged before the result is returned, so a failed Apply shows up too.
        g_log.push_back(Name() + " apply");
        return g_specs[N].apply;
    }

private:
    static std::string Name() { return N == 0 ? "first" : "second"; }
};

// An object whose properties the pages would show.
class Thing : public CComObjectRoot, public IObjectVerbs {
public:
    BEGIN_COM_MAP(Thing)
    COM_INTERFACE_ENTRY(IObjectVerbs)
    END_COM_MAP()
    HRESULT DoVerb(LONG, void*) override { return E_NOTIMPL; }
};

class PropertyFrameTest : public ::testing::Test {
protected:
    PropertyFrameTest() {
        App();
        // Assigning the whole struct also puts dirty, apply and info back to their defaults, so
        // nothing leaks from the test before.
        g_specs[0] = {"First", 200, 120};
        g_specs[1] = {"Second", 150, 90};
        g_log.clear();
        com::RegisterClassObject(kFirst, &first_, &cookies_[0]);
        com::RegisterClassObject(kSecond, &second_, &cookies_[1]);
        CComObject<Thing>::CreateInstance(&thing_);
        // The fixture's own reference, given back in the destructor.
        thing_->AddRef();
        PromptService::clearLog();
    }
    ~PropertyFrameTest() override {
        // The responders capture locals of the test body, which are gone by now.
        PromptService::setResponder(nullptr);
        PromptService::clearLog();
        // The factories are members and outlive this body, so they are revoked while they still
        // exist.
        com::RevokeClassObject(cookies_[0]);
        com::RevokeClassObject(cookies_[1]);
        thing_->Release();
    }
    // References to the object besides the test's own.
    ULONG OtherReferences() {
        // Release returns the count left, and one of those is the fixture's: with no other holder
        // the count goes 1, 2, 1 and the result is 0.
        thing_->AddRef();
        return thing_->Release() - 1;
    }
    HRESULT Show(std::vector<CLSID> pages) {
        IUnknown* objects[] = {static_cast<IObjectVerbs*>(thing_)};
        return ShowPropertyFrame(nullptr, "Thing Properties", objects, 1, pages.data(),
                                 static_cast<std::uint32_t>(pages.size()));
    }

    com::CComClassFactory<TestPage<0>> first_;
    com::CComClassFactory<TestPage<1>> second_;
    DWORD cookies_[2] = {};
    CComObject<Thing>* thing_ = nullptr;
};

TEST_F(PropertyFrameTest, PagesAsTabsAppliedWhenDirtyOnOk) {
    g_specs[1].dirty = true;
    for (const int answer : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(answer);
        g_log.clear();
        std::string caption;
        std::vector<std::string> tabs;
        std::vector<QSize> tabPages;
        bool objectsSeen = false;
        PromptService::setResponder([&](Prompt& p) {
            // -1 declines, so any other prompt gets the default answer.
            if (p.kind != Prompt::ModalDialog || !p.dialog) return -1;
            caption = p.caption;
            if (auto* t = p.dialog->window()->findChild<QTabWidget*>())
                for (int i = 0; i < t->count(); ++i) {
                    tabs.push_back(t->tabText(i).toStdString());
                    tabPages.push_back(t->widget(i)->minimumSize());
                }
            // The sizes are checked first so that indexing is valid. This has to happen while the
            // frame is open, since closing it empties both lists.
            objectsSeen = g_objects[0].size() == 1 && g_objects[1].size() == 1 &&
                          IsEqualObject(g_objects[0][0], static_cast<IObjectVerbs*>(thing_)) &&
                          IsEqualObject(g_objects[1][0], static_cast<IObjectVerbs*>(thing_));
            return answer;
        });
        // The result is S_OK for Cancel as well as OK; only the log tells them apart.
        EXPECT_EQ(S_OK, Show({kFirst, kSecond}));
        EXPECT_EQ("Thing Properties", caption);
        EXPECT_EQ((std::vector<std::string>{"First", "Second"}), tabs);
        EXPECT_EQ((std::vector<QSize>{QSize(200, 120), QSize(150, 90)}), tabPages);
        EXPECT_TRUE(objectsSeen);
        // Every page gets its objects before the first is activated, and all are deactivated
        // before the objects are taken back.
        std::vector<std::string> expected = {"first objects 1", "second objects 1",
                                             "first activate 0,0 200x120 in 200x120",
                                             "second activate 0,0 150x90 in 150x90"};
        if (answer == IDOK) expected.push_back("second apply"); // the first page is not dirty
        for (const char* s : {"first deactivate", "second deactivate", "first objects 0", "second objects 0"})
            expected.push_back(s);
        EXPECT_EQ(expected, g_log);
        EXPECT_EQ(0u, OtherReferences());
    }
}

TEST_F(PropertyFrameTest, FailedApplyKeepsTheFrameOpen) {
    g_specs[0].dirty = true;
    g_specs[0].apply = E_FAIL;
    // Starts at -1 so that the 0 expected below also proves the responder ran.
    int ended = -1;
    PromptService::setResponder([&](Prompt& p) {
        if (p.kind != Prompt::ModalDialog || !p.dialog) return -1;
        // Presses OK while the frame is open. The failed Apply must leave ended() at 0; the Cancel
        // returned afterwards closes the frame without a second Apply.
        p.dialog->OnCommand(IDOK, BN_CLICKED);
        ended = p.dialog->ended();
        return IDCANCEL;
    });
    EXPECT_EQ(S_OK, Show({kFirst}));
    EXPECT_EQ(0, ended);
    EXPECT_EQ((std::vector<std::string>{"first objects 1", "first activate 0,0 200x120 in 200x120",
                                        "first apply", "first deactivate", "first objects 0"}),
              g_log);
    ASSERT_EQ(1u, PromptService::log().size()); // the frame only: the page tells why itself
    EXPECT_EQ(Prompt::ModalDialog, PromptService::log()[0].kind);
}

TEST_F(PropertyFrameTest, PageSizesStayWithinAScreen) {
    // The negative width is raised to 0 and the huge height cut to 8192. Entry 0 of the log is the
    // objects call, so the activation is entry 1.
    g_specs[0].cx = -5;
    g_specs[0].cy = 1 << 30;
    PromptService::setResponder([&](Prompt& p) { return p.kind == Prompt::ModalDialog ? IDCANCEL : -1; });
    EXPECT_EQ(S_OK, Show({kFirst}));
    ASSERT_GE(g_log.size(), 2u);
    EXPECT_EQ("first activate 0,0 0x8192 in 0x8192", g_log[1]);
}

TEST_F(PropertyFrameTest, RefusalsShowNoFrame) {
    struct Case {
        const char* what;
        std::vector<CLSID> pages;
        HRESULT infoFailure;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no pages", {}, S_OK, E_INVALIDARG},
        {"page not registered", {kFirst, kNotRegistered}, S_OK, REGDB_E_CLASSNOTREG},
        {"page without its info", {kFirst, kSecond}, E_OUTOFMEMORY, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_log.clear();
        g_specs[1].info = c.infoFailure;
        EXPECT_EQ(c.expected, Show(c.pages));
        // In the last two cases the first page is fine and the second fails, so an empty log shows
        // that all pages are checked before any gets the objects.
        EXPECT_TRUE(g_log.empty()); // no page got the objects
        EXPECT_EQ(0u, OtherReferences());
    }
    // One object is announced but the array is null.
    EXPECT_EQ(E_POINTER, ShowPropertyFrame(nullptr, "x", nullptr, 1, &kFirst, 1));
    HRESULT offThread = S_OK;
    // With an object count of 0 the null array is no reason to refuse, which leaves the calling
    // thread. The join comes before the result is read.
    std::thread([&] { offThread = ShowPropertyFrame(nullptr, "x", nullptr, 0, &kFirst, 1); }).join();
    EXPECT_EQ(E_UNEXPECTED, offThread);
    EXPECT_TRUE(PromptService::log().empty());
}

} // namespace
} // namespace qor::ui::test
