// The control's property page: its registration read back from the registry store, the one page
// the control lists, the page created by ProgID and by CLSID ("General", 242 x 118 dialog units
// in pixels, no controls), and the Properties verb showing the property frame offscreen.

#include <QApplication>
#include <QTabWidget>
#include <QWidget>
#include <filesystem>

#include "control_fixture.h"
#include "qor/automation/qoractivex.h"
#include "qor/com/proppage.h"
#include "qor/os/registry.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/property_frame.h"
#include "qor/ui/window.h"

namespace qor::automation::test {
namespace {

namespace reg = os::reg;

// The braces belong to the text, because it is both appended to "CLSID\" to form a key and
// compared whole with the value stored under the ProgID's CLSID key.
const std::string kPageClsid = "{BB78AC58-6B44-4DAD-A7B4-99FEE49B1EB2}";
const std::string kPageProgId = "QORACTIVEX.QorActiveXPropPage.1";

// An absent value comes back as the text "<missing>", so a failed lookup shows as an ordinary
// mismatch, and the test can also expect it after unregistering.
std::string ClassValue(const std::string& key, const std::string& name = "") {
    auto v = reg::GetValue(reg::Hive::LocalMachine, "SOFTWARE\\Classes\\" + key, name);
    return v ? v->AsString() : "<missing>";
}

// Takes the error_code overload, so a path that cannot be resolved yields an empty string instead
// of throwing out of the test.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    return std::filesystem::canonical(path, ec).string();
}

// The page's size as the window layer builds a dialog of 242 x 118 dialog units.
QSize PagePixels() {
    return ui::DialogUnitsToPixels(242, 118);
}

// The window of dialog `id` among the descendants of w (null when there is none).
QWidget* DialogWindow(QWidget* w, int id) {
    // The search covers all levels below w, not just direct children. The id alone is not enough:
    // the widget must also map back to a Dialog, which passes over plain widgets carrying the same
    // id.
    for (QWidget* c : w->findChildren<QWidget*>())
        if (ui::GetDlgCtrlID(c) == id && ui::Dialog::FromWindow(c)) return c;
    return nullptr;
}

class PropertyPageTest : public ControlTest {
protected:
    // The responder and the log are static and outlive the fixture. A failing ASSERT leaves a test
    // body before its own reset, so the responder, which holds references to that body's locals,
    // is dropped here.
    ~PropertyPageTest() override {
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }
};

TEST_F(PropertyPageTest, PageClassIsRegisteredWithItsUserTypeAndProgId) {
    EXPECT_EQ("QorActiveX Property Page", ClassValue("CLSID\\" + kPageClsid));
    EXPECT_EQ(kPageProgId, ClassValue("CLSID\\" + kPageClsid + "\\ProgID"));
    // Both sides are resolved first, so two spellings of the same file compare equal.
    EXPECT_EQ(Canonical(tree.Path("PlugIns/Custom/QorActiveX.ocx")),
              Canonical(ClassValue("CLSID\\" + kPageClsid + "\\InprocServer32")));
    EXPECT_EQ("Apartment", ClassValue("CLSID\\" + kPageClsid + "\\InprocServer32", "ThreadingModel"));
    EXPECT_EQ("QorActiveX Property Page", ClassValue(kPageProgId));
    EXPECT_EQ(kPageClsid, ClassValue(kPageProgId + "\\CLSID"));
    LPOLESTR progId = nullptr;
    ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_QorActiveXPropPage, &progId));
    EXPECT_EQ(kPageProgId, com::Utf16ToUtf8(progId));
    // The string returned by ProgIDFromCLSID belongs to the caller and is released with the COM
    // task allocator.
    CoTaskMemFree(progId);
    // The control keeps its own entry.
    EXPECT_EQ("QorActiveX Control", ClassValue("CLSID\\{58D4105F-43C9-4474-90C6-6CF1F191BCA2}"));

    // Unregistering the control file removes the page's class too; registering brings it back.
    ASSERT_EQ(S_OK, com::UnregisterServerLibrary(tree.Path("PlugIns/Custom/QorActiveX.ocx")));
    CLSID found{};
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(com::Utf8ToUtf16(kPageProgId).c_str(), &found));
    EXPECT_EQ("<missing>", ClassValue("CLSID\\" + kPageClsid));
    ASSERT_EQ(S_OK, com::RegisterServerLibrary(tree.Path("PlugIns/Custom/QorActiveX.ocx")));
    EXPECT_EQ(S_OK, CLSIDFromProgID(com::Utf8ToUtf16(kPageProgId).c_str(), &found));
    EXPECT_EQ(CLSID_QorActiveXPropPage, found);
}

TEST_F(PropertyPageTest, ControlListsExactlyItsOnePage) {
    CComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(S_OK, control->QueryInterface(ISpecifyPropertyPages::uuid, reinterpret_cast<void**>(&specify)));
    CAUUID pages;
    ASSERT_EQ(S_OK, specify->GetPages(&pages));
    // Stops the test unless there is exactly one element, since pElems[0] is read next. The array
    // is the caller's to free.
    ASSERT_EQ(1u, pages.cElems);
    EXPECT_EQ(CLSID_QorActiveXPropPage, pages.pElems[0]);
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(E_POINTER, specify->GetPages(nullptr));
}

TEST_F(PropertyPageTest, PageCreatesByProgIdAndClsidAsAnEmptyGeneralPage) {
    struct Way {
        const char* what;
        std::function<HRESULT(CComPtr<IPropertyPage>&)> create;
    };
    // The rows differ only in how the class is named: narrow text, UTF-16 text in lower case, and
    // the CLSID itself. The second passes only if the ProgID lookup ignores case.
    const Way ways[] = {
        {"ProgID", [](auto& p) { return p.CoCreateInstance(kPageProgId.c_str()); }},
        {"ProgID in other case",
         [](auto& p) { return p.CoCreateInstance(u"qoractivex.qoractivexproppage.1"); }},
        {"CLSID", [](auto& p) { return p.CoCreateInstance(CLSID_QorActiveXPropPage); }},
    };
    const QSize pixels = PagePixels();
    // An empty size would let the width and height checks below agree on nothing useful.
    ASSERT_TRUE(pixels.isValid() && !pixels.isEmpty());
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // A new page for each way, so every pass starts from an inactive page.
        CComPtr<IPropertyPage> page;
        ASSERT_EQ(S_OK, way.create(page));
        ASSERT_TRUE(page);
        PROPPAGEINFO info;
        ASSERT_EQ(S_OK, page->GetPageInfo(&info));
        EXPECT_EQ("General", com::Utf16ToUtf8(info.pszTitle));
        EXPECT_EQ(pixels.width(), info.cx);
        EXPECT_EQ(pixels.height(), info.cy);
        CoTaskMemFree(info.pszTitle);

        IUnknown* objects[] = {control};
        EXPECT_EQ(S_OK, page->SetObjects(1, objects));
        EXPECT_EQ(E_POINTER, page->SetObjects(1, nullptr));
        QWidget parent;
        parent.resize(400, 300);
        // The refused call must leave the page inactive, or the valid Activate after it would get
        // E_UNEXPECTED.
        EXPECT_EQ(E_POINTER, page->Activate(nullptr, 0, 0, info.cx, info.cy));
        ASSERT_EQ(S_OK, page->Activate(&parent, 5, 6, info.cx, info.cy));
        EXPECT_EQ(E_UNEXPECTED, page->Activate(&parent, 5, 6, info.cx, info.cy)); // active already
        QWidget* w = DialogWindow(&parent, 200);
        ASSERT_NE(nullptr, w);
        // The last two arguments of Activate are a width and a height, not a right and bottom
        // edge: the origin 5, 6 leaves the size unchanged.
        EXPECT_EQ(QRect(5, 6, pixels.width(), pixels.height()), w->geometry());
        EXPECT_TRUE(w->findChildren<QWidget*>().isEmpty()); // no controls
        // S_FALSE is a success code too, so only the exact comparison tells a clean page from a
        // dirty one.
        EXPECT_EQ(S_FALSE, page->IsPageDirty());
        EXPECT_EQ(S_OK, page->Apply());
        EXPECT_EQ(S_OK, page->Deactivate());
        // The parent had no other children, so an empty list means that the page's window is gone
        // once Deactivate returns.
        EXPECT_TRUE(parent.findChildren<QWidget*>().isEmpty());
        // A null array is accepted with a count of zero, though it was refused above with a count
        // of one.
        EXPECT_EQ(S_OK, page->SetObjects(0, nullptr));
    }
}

TEST_F(PropertyPageTest, PropertiesVerbShowsTheFrameWithTheGeneralPage) {
    CComPtr<IObjectVerbs> verbs;
    ASSERT_EQ(S_OK, control->QueryInterface(IObjectVerbs::uuid, reinterpret_cast<void**>(&verbs)));
    const QSize pixels = PagePixels();
    for (const int answer : {ui::IDOK, ui::IDCANCEL}) {
        SCOPED_TRACE(answer);
        ui::PromptService::clearLog();
        std::string caption;
        std::vector<std::string> tabs, buttons;
        QSize pageSize;
        // Starts at -1 so that a page never found is not mistaken for a page with 0 children.
        int pageChildren = -1;
        // Runs inside DoVerb, while the frame exists. It copies what it sees into the locals,
        // which are checked after the frame has closed.
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            caption = p.caption;
            QWidget* window = p.dialog->window();
            if (auto* t = window->findChild<QTabWidget*>())
                for (int i = 0; i < t->count(); ++i)
                    tabs.push_back(t->tabText(i).toStdString());
            // A missing button is skipped and shortens the list. The order is that of these ids,
            // not of the layout.
            for (int id : {ui::IDOK, ui::IDCANCEL, ui::ID_APPLY_NOW})
                if (QWidget* b = p.dialog->GetDlgItem(id)) buttons.push_back(ui::GetWindowText(b));
            if (QWidget* page = DialogWindow(window, 200)) {
                pageSize = page->size();
                pageChildren = int(page->findChildren<QWidget*>().size());
            }
            // The picture is optional: an empty path skips it and no check depends on it.
            const std::string path = sim::TestOutputPath("activex_property_frame.png");
            if (!path.empty()) window->grab().save(QString::fromStdString(path));
            return answer;
        });
        EXPECT_EQ(S_OK, verbs->DoVerb(OLEIVERB_PROPERTIES, nullptr));
        // The responder refers to locals of this pass, so it is removed before they go out of
        // scope.
        ui::PromptService::setResponder(nullptr);
        EXPECT_EQ("QorActiveX Control Properties", caption);
        EXPECT_EQ(std::vector<std::string>{"General"}, tabs);
        EXPECT_EQ((std::vector<std::string>{"OK", "Cancel", "&Apply"}), buttons);
        EXPECT_EQ(pixels, pageSize);
        EXPECT_EQ(0, pageChildren);
        EXPECT_EQ(1u, ui::PromptService::log().size());
        // The frame is gone when the verb returns.
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_NE("QorActiveX Control Properties", top->windowTitle().toStdString());
    }

    // Other verbs are not the control's: nothing is shown.
    ui::PromptService::clearLog();
    // OLEIVERB_PROPERTIES is -7, so -6 and -8 test its direct neighbours.
    for (const LONG verb : {0, -1, -6, -8, 1})
        EXPECT_EQ(E_NOTIMPL, verbs->DoVerb(verb, nullptr)) << verb;
    EXPECT_TRUE(ui::PromptService::log().empty());
}

} // namespace
} // namespace qor::automation::test
