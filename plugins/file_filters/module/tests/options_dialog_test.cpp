// The options dialogs of "FileFilter.Grams" and "FileFilter.Text" on the offscreen platform:
// the check boxes show the option bits and a click changes what the next write does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPixmap>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "filters.h"
#include "qor/kernel/host_kernel.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "sample_data.h"

namespace fs = std::filesystem;

namespace qor::filters {
namespace {

// The host program supplies no objects of its own; the filters come from the two copied modules.
HResult NoBuiltin(IQorObject**, const char*, IHostKernel*) {
    return kFail;
}

// Runs the dialogs inside one UI application shared by all tests, while each test gets a new
// folder and kernel and so starts with the default options.
class OptionsDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt keeps references to argc and argv for the life of the application, so they are static
        // and not locals on the stack.
        static int argc = 1;
        static char name[] = "file_filters_dialogs";
        static char* argv[] = {name, nullptr};
        // A process can hold one Qt application, so an existing instance is left in place.
        if (!ui::UiApp::instance()) app_ = new ui::UiApp(argc, argv, "QorFilterDialogs");
    }
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qor-ffd-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ + "/PlugIns/Basic");
        setenv("QOR_DATA", (root_ + "/data").c_str(), 1);
        const char* bin = std::getenv("QOR_BIN");
        ASSERT_NE(bin, nullptr);
        for (const char* m : {"QorDataObject.so", "QorPrandelFile.so"})
            for (const auto& e : fs::recursive_directory_iterator(std::string(bin) + "/PlugIns"))
                if (e.path().filename() == m) fs::copy_file(e.path(), root_ + "/PlugIns/Basic/" + m);
        kernel_ = std::make_unique<HostKernel>();
        kernel_->InitApplication((root_ + "/PlugIns").c_str(), "QorFilterDialogs", &NoBuiltin, nullptr, 2000);
        sdk::SetKernel(kernel_.get());
    }
    void TearDown() override {
        kernel_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    IQorFileFilter* Filter(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(kernel_->FindObject(name, nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorFileFilter*>(o);
    }
    // Writes one object and returns the raw bytes of the file, because the effect of an option is
    // judged by the first bytes and not by reading the data back.
    std::string WriteAndRead(const char* filter, const DataSet& d, const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(ToMatrix(d, nullptr, nullptr, nullptr, &o), kOk);
        const std::string path = root_ + "/" + name;
        EXPECT_EQ(Filter(filter)->WriteFile(path.c_str(), &o, 1), kOk);
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Click(QWidget* dialog, int id) {
        auto* b = qobject_cast<QAbstractButton*>(ui::GetDlgItem(dialog, id));
        ASSERT_NE(b, nullptr) << id;
        // Acts like a click by the user: the box changes and the dialog's OnCommand stores the
        // bits at once, without an OK button.
        b->click();
    }
    static ui::UiApp* app_;
    std::string root_;
    std::unique_ptr<HostKernel> kernel_;
};
ui::UiApp* OptionsDialogs::app_ = nullptr;

TEST_F(OptionsDialogs, SpcFileTypeBits) {
    const DataSet spectrum = test::Spectrum(64, true);
    // The cast is needed because char may be signed, and 0x80 would then compare as a negative
    // number. With no option set the spectrum is written with its X array.
    EXPECT_EQ(static_cast<std::uint8_t>(WriteAndRead("FileFilter.Grams", spectrum, "a.spc")[0]), 0x80);
    void* window = nullptr;
    ASSERT_EQ(Filter("FileFilter.Grams")->Properties(nullptr, 0, &window), kOk);
    QWidget* w = ui::toWidget(window);
    ASSERT_NE(w, nullptr);
    // The option word starts at 0, so no box may be checked.
    for (int id : {5000, 5001, 5002, 5003})
        EXPECT_EQ(ui::IsDlgButtonChecked(w, id), 0) << id;
    EXPECT_EQ(ui::GetWindowText(ui::GetDlgItem(w, 5000)), "\"Old\" format");
    if (const char* out = std::getenv("QOR_TEST_OUTPUT")) // for a person to look at
        w->grab().save(QString::fromStdString(std::string(out) + "/file_filters_spc_options.png"));
    Click(w, 5001); // "Even spaced": no X array, resampled values
    // The filter is looked up again for this write, and the click still counts: the kernel returns
    // the same filter object, which holds the option word.
    EXPECT_EQ(static_cast<std::uint8_t>(WriteAndRead("FileFilter.Grams", spectrum, "b.spc")[0]), 0x00);
    Click(w, 5000); // "Old" format for spectra
    // "Even spaced" is still set, so the word is now 0x2 | 0x1 = 0x3. The second byte of an SPC
    // file is its version, and 0x4D marks the old layout.
    EXPECT_EQ(WriteAndRead("FileFilter.Grams", spectrum, "c.spc")[1], 0x4D);
    // a second call shows the same dialog
    void* again = nullptr;
    ASSERT_EQ(Filter("FileFilter.Grams")->Properties(nullptr, 0, &again), kOk);
    EXPECT_EQ(again, window);
}

TEST_F(OptionsDialogs, TextSaveAxes) {
    const DataSet map = test::Map(2, 1, 4);
    EXPECT_EQ(WriteAndRead("FileFilter.Text", map, "a.txt")[0], '\t'); // header row of positions
    void* window = nullptr;
    ASSERT_EQ(Filter("FileFilter.Text")->Properties(nullptr, 0, &window), kOk);
    QWidget* w = ui::toWidget(window);
    ASSERT_NE(w, nullptr);
    // This option starts set (the word is 1), unlike the SPC ones, so the click below clears it
    // and the header row disappears.
    EXPECT_EQ(ui::IsDlgButtonChecked(w, 5001), 1);
    Click(w, 5001);
    EXPECT_NE(WriteAndRead("FileFilter.Text", map, "b.txt")[0], '\t');
}

// The layout audit of both options dialogs; each is destroyed after its check, so that the next
// opening builds it at the font in force.
TEST_F(OptionsDialogs, OptionsFitTheirTexts) {
    ui::audit::LayoutAudit audit("file-filters", {});
    for (const auto& [id, filter] :
         {std::pair{"5000", "FileFilter.Grams"}, std::pair{"5002", "FileFilter.Text"}}) {
        // A plain copy, because a lambda cannot capture a structured binding before C++20.
        const char* name = filter;
        audit.Window(id, {}, [&](const ui::audit::LayoutAudit::Check& check) {
            void* window = nullptr;
            ASSERT_EQ(Filter(name)->Properties(nullptr, 0, &window), kOk);
            QWidget* w = ui::toWidget(window);
            ASSERT_NE(w, nullptr);
            check(w);
            // Without this, Show would find the window still open and return it instead of
            // building a new one for the next check.
            if (ui::Dialog* d = ui::Dialog::FromWindow(w)) d->DestroyWindow();
        });
    }
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
} // namespace qor::filters
