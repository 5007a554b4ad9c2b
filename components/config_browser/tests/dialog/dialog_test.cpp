// The "Installed Components" dialog, shown by DisplayCurrentConfiguration of the registered
// component inside a UI application (offscreen).
// The COM headers come before Qt's, whose "slots" keyword they would otherwise meet.
#include "../support.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include <QPixmap>
#include <QWidget>

#include <qor/ui/app.h>
#include <qor/ui/dialog.h>
#include <qor/ui/message.h>
#include <qor/ui/testing/layout_audit.h>
#include <qor/ui/window.h>

using namespace cbtest;
namespace fs = std::filesystem;

namespace {

// The first call builds the application and later tests share it. The argument array is static as
// well, because the application may keep pointing at it for as long as it lives.
qor::ui::UiApp& App() {
    static int argc = 1;
    static char name[] = "config_browser_dialog";
    static char* argv[] = {name, nullptr};
    static qor::ui::UiApp app(argc, argv, "config_browser_dialog");
    return app;
}

// Reads the list control's lines in the order shown. A dialog without the control gives an empty
// list, so a missing control appears as a failed comparison and not as a crash.
std::vector<std::string> Items(qor::ui::Dialog* d, int id) {
    std::vector<std::string> out;
    QWidget* list = d->GetDlgItem(id);
    for (int i = 0; list && i < qor::ui::GetItemCount(list); ++i)
        out.push_back(qor::ui::GetItemText(list, i));
    return out;
}

} // namespace

TEST(ConfigBrowserDialog, ListsSortedAndSavedAsText) {
    UseSandbox();
    App();
    const Installation in = InstallStandard();
    const fs::path zq = fs::path(in.root) / "Vantrel/Common/ZQ Components";
    fs::create_directories(zq / "sub");
    const std::string bin = std::getenv("QOR_BIN");
    // Placed one folder deeper than ZQCCD.so, so its line in the list proves that subfolders are
    // searched.
    fs::copy_file(bin + "/components/ZQMono.so", zq / "sub/ZQMono.so");
    fs::copy_file(bin + "/components/ZQCCD.so", zq / "ZQCCD.so");
    // Not a module at all: it must still be listed, with an empty version in the saved text.
    std::ofstream(zq / "aaa.so") << "no version";
    TempFolder tmp;
    // Given without an extension. The file is read back below as saved + ".txt", so the extension
    // has to be added on the way.
    const std::string saved = tmp.Path() + "/Components Info";

    std::vector<std::string> components, thirdParty;
    int dialogs = 0;
    qor::ui::PromptService::clearLog();
    // Answers the prompts in place of a user. The lambda refers to locals of this test, so the
    // previous responder must be put back before they go out of scope.
    auto previous = qor::ui::PromptService::setResponder([&](qor::ui::Prompt& p) -> int {
        if (p.kind == qor::ui::Prompt::ModalDialog && p.dialog && p.dialogId == 202) {
            // The lists are taken from the first showing only. A further showing is closed with
            // IDOK, so the save is not asked for again.
            if (++dialogs > 1) return qor::ui::IDOK;
            components = Items(p.dialog, 203);
            thirdParty = Items(p.dialog, 204);
            // Keeps a picture of the dialog when the environment names a folder. No check depends
            // on it.
            if (const char* out = std::getenv("QOR_TEST_OUTPUT")) {
                fs::create_directories(out);
                p.dialog->window()->grab().save(
                    QString::fromStdString(std::string(out) + "/config_browser_202.png"));
            }
            return 208; // Save To File..., then the dialog is still open: counted as cancelled
        }
        if (p.kind == qor::ui::Prompt::FileSave) {
            EXPECT_EQ(p.path, "Components Info.txt");
            // The proposed name arrives in the same field that carries the chosen path back, so it
            // is checked before it is replaced.
            p.path = saved;
            return qor::ui::IDOK;
        }
        return -1;
    });
    auto b = NewBrowser();
    ASSERT_EQ(b->DisplayCurrentConfiguration(), S_OK);
    qor::ui::PromptService::setResponder(previous);

    // Byte order and not dictionary order: 'Z' (0x5A) sorts before 'a' (0x61), so "aaa.so" comes
    // last. The third-party list shows the same, with "cwanalysis.ocx" after "SizerOne.ocx".
    EXPECT_EQ(components, (std::vector<std::string>{"ZQCCD.so", "ZQMono.so", "aaa.so"}));
    ASSERT_EQ(thirdParty.size(), 21u);
    EXPECT_EQ(thirdParty[0], "HHActiveX.dll");
    EXPECT_EQ(thirdParty[1], "SizerOne.ocx");
    EXPECT_EQ(thirdParty[3], "cwanalysis.ocx");
    const std::string text = ReadFile(saved + ".txt");
    // Ends before the date's value, which is not compared.
    const std::string firstBlock =
        "Installed Tessaron Components\r\nFile Name: ZQCCD.so\r\nVersion:   1.0.0.0\r\nDate:      ";
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind(firstBlock, 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("\r\n\r\nFile Name: aaa.so\r\nVersion:   \r\nDate:      "), std::string::npos);
    EXPECT_NE(text.find("\r\n\r\n\r\n\r\nInstalled Third Party Components\r\nFile Name: HHActiveX.dll\r\n"
                        "Version:   \r\nDate:      \r\n\r\nFile Name: SizerOne.ocx\r\n"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    // The tree is unloaded after the dialog.
    BSTR name = nullptr, id = nullptr;
    // An enumeration that finds nothing still returns S_OK, so the null identifier is what shows
    // that the tree is gone.
    ASSERT_EQ(b->GetFirstDevice(&name, &id), S_OK);
    EXPECT_TRUE(IsNull(id));
}

// The layout audit of the dialog with the standard installation listed.
TEST(ConfigBrowserDialog, FitsItsTexts) {
    UseSandbox();
    App();
    InstallStandard();
    auto b = NewBrowser();
    qor::ui::audit::LayoutAudit audit("config_browser");
    // The callback opens the dialog, and the audit examines it while it is shown.
    audit.Modal("202", 202, [&] { b->DisplayCurrentConfiguration(); });
    EXPECT_TRUE(audit.findings().empty()) << qor::ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST(ConfigBrowserDialog, DamagedComponentsFileAndCancelledSave) {
    UseSandbox();
    App();
    const std::string ui = std::string(std::getenv("QOR_BIN")) + "/components/ZQConfigBrowserUi.so";
    // DisplayCurrentConfiguration takes no path, so the UI module is called directly to hand it a
    // chosen file. RTLD_NOW resolves its symbols at once: an unresolved one fails here, with the
    // loader's message.
    void* module = ::dlopen(ui.c_str(), RTLD_NOW);
    ASSERT_TRUE(module) << ::dlerror();
    using Show = int (*)(const char*);
    // The lookup is by plain name and the cast checks nothing. The exported function has to keep
    // both this name and this signature.
    auto show = reinterpret_cast<Show>(::dlsym(module, "ZQShowInstalledComponents"));
    ASSERT_TRUE(show);
    TempFolder tmp;
    // Cut off inside the start tag, so it cannot be parsed as XML.
    const std::string damaged = tmp.Write("Components.xml", "<Vantrel><Component Filename=\"x.so\"");
    std::vector<std::string> boxes;
    auto previous = qor::ui::PromptService::setResponder([&](qor::ui::Prompt& p) -> int {
        if (p.kind == qor::ui::Prompt::MessageBox) {
            boxes.push_back(p.text);
            return qor::ui::IDOK;
        }
        return -1;
    });
    EXPECT_EQ(show(damaged.c_str()), qor::ui::IDCANCEL);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Unable to read from Components.xml file"}));

    // A cancelled save writes nothing.
    const std::string good =
        tmp.Write("Good.xml", "<Vantrel><Component Filename=\"b.so\" Version=\"1.0.0.0\" "
                              "DateCreated=\"d\"/></Vantrel>");
    // The returned responder is ignored on purpose: it is the one set above, and the one to
    // restore is already in "previous".
    qor::ui::PromptService::setResponder([&](qor::ui::Prompt& p) -> int {
        if (p.kind == qor::ui::Prompt::ModalDialog) return 208;
        if (p.kind == qor::ui::Prompt::FileSave) return qor::ui::IDCANCEL;
        return -1;
    });
    show(good.c_str());
    qor::ui::PromptService::setResponder(previous);
    // Both places are looked at: the working folder, where a bare file name would end up, and the
    // test's own folder.
    EXPECT_FALSE(fs::exists("Components Info.txt"));
    EXPECT_FALSE(fs::exists(tmp.Path() + "/Components Info.txt"));
}
