// QorConfig as a user meets it, in process and offscreen: the log-in, the main dialog over a copy
// of the program folder, the pages and the save that QorVeltrix reads.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

#include <filesystem>
#include <functional>

#include "config_app.h"
#include "config_dialog.h"
#include "instrument_table.h"
#include "qor/os/profile.h"
#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/message.h"
#include "qor/ui/tree_list.h"
#include "qor/ui/window.h"

namespace fs = std::filesystem;
using namespace qor;
using namespace qor::config;
using qor::ui::IDCANCEL;
using qor::ui::IDOK;

namespace {

// The application object is made on the first call and kept for the whole run; it is allocated
// with new and not deleted, so no widget code runs in static destruction. argc, name and argv are
// static as well, so they outlive the call that passes them to the application.
ui::UiApp& App() {
    static int argc = 1;
    static char name[] = "config_program_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new ui::UiApp(argc, argv, "QorConfigTest");
    return *app;
}

// Does nothing when sim::TestOutputPath gives an empty path or the widget is null, so the tests
// call it without checking either. The result of the save is ignored: a picture that cannot be
// written fails no test.
void Grab(QWidget* w, const std::string& file) {
    const std::string path = sim::TestOutputPath(file);
    if (!path.empty() && w) w->grab().save(QString::fromStdString(path));
}

// A copy of the program folder: the real plug-ins QorConfig works with, the shipped files.
class ConfigProgramTest : public ::testing::Test {
protected:
    // App() comes first because Qt widgets need an application object before the first of them is
    // made. The prompt log belongs to the process, not to the fixture, so it is emptied here;
    // otherwise Boxes() would also return messages of earlier tests.
    void SetUp() override {
        App();
        bin_ = std::getenv("QOR_BIN");
        tree_.AddModules(bin_, "Basic", {"QorInstrument"});
        tree_.AddModules(bin_, "Hardware", {"QorOrvella", "QorPMTAcquisition", "QorStanford830"});
        tree_.Copy(bin_ + "/PlugIns/QorSetup.ini", "PlugIns/QorSetup.ini");
        fs::create_directory_symlink(bin_ + "/lib", tree_.Path("lib"));
        fs::create_directory_symlink(bin_ + "/components", tree_.Path("components"));
        ui::PromptService::clearLog();
    }
    // The responder outlives the fixture and captures locals by reference, so it is taken out here
    // before the next test starts.
    void TearDown() override { ui::PromptService::setResponder(nullptr); }

    // Runs the program; `login` is the typed code; `main` acts on the main dialog and returns the
    // button to press.
    int Run(const std::string& code, const std::function<int(ConfigDialog&)>& main,
            const std::function<int(ui::Prompt&)>& boxes = {}) {
        // One responder answers each prompt of the run: the log-in first, then the main dialog,
        // then whatever the test handles in `boxes`. A prompt nobody handles gets -1. It can be
        // entered again while `main` is still running, for example when `main` opens a further
        // dialog.
        ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
            if (p.kind == ui::Prompt::ModalDialog && p.dialog && p.dialog->templateId() == IDD_LOGIN) {
                ui::SetDlgItemText(p.dialog->window(), IDC_PASSWORD, code);
                Grab(p.dialog->window(), "config_login.png");
                // The code "<cancel>" is a marker for pressing Cancel in the log-in; with other
                // codes, the empty one included, OK is pressed.
                return code == "<cancel>" ? IDCANCEL : IDOK;
            }
            // The cast relies on the template IDD_CONFIG being used by ConfigDialog alone. The
            // reference is meant for the duration of `main`: tests copy what they want to check
            // into their own variables before returning the button.
            if (p.kind == ui::Prompt::ModalDialog && p.dialog && p.dialog->templateId() == IDD_CONFIG)
                return main(static_cast<ConfigDialog&>(*p.dialog));
            if (boxes) return boxes(p);
            return -1;
        });
        return RunConfigProgram(tree_.Root(), {});
    }
    // Returns the message box texts since the last clearLog(), in log order. Modal dialogs are in
    // the same log and are left out by their kind. Several runs in one test add up unless the log
    // is cleared between them.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> v;
        for (const auto& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) v.push_back(p.text);
        return v;
    }
    std::string Ini(const char* file, const char* section, const char* key) const {
        return os::profile::ReadString(tree_.Path(std::string("PlugIns/") + file), section, key, "<none>");
    }

    sim::PluginTree tree_{"qorconfigui"};
    std::string bin_;
};

} // namespace

// A refused code does not end the program: the main dialog still opens, with OK disabled and a
// message box shown. Only the store code "tmkeep" shows the save button, and it is typed here in
// capitals because case does not matter.
TEST_F(ConfigProgramTest, CodesDecideWhatTheDialogAllows) {
    struct Case {
        const char* code;
        bool okEnabled;
        bool saveShown;
        bool sorry;
    } cases[] = {{"kq", true, false, false},
                 {"TMKEEP", true, true, false},
                 {"wardn", true, false, false},
                 {"nope", false, false, true},
                 {"", false, false, true}};
    for (const Case& c : cases) {
        // Cleared for each case, since the "Sorry" text of one case would otherwise still be found
        // in the next.
        ui::PromptService::clearLog();
        bool ok = false, save = false, seen = false;
        Run(c.code, [&](ConfigDialog& d) {
            seen = true;
            ok = ui::IsWindowEnabled(d.GetDlgItem(IDOK));
            // isHidden() reads whether the button itself was hidden. isVisible() would also be
            // false while a parent window is not shown, and so could not tell the cases apart.
            save = !d.GetDlgItem(IDC_SAVE)->isHidden();
            return IDCANCEL;
        });
        EXPECT_TRUE(seen) << c.code;
        EXPECT_EQ(ok, c.okEnabled) << c.code;
        EXPECT_EQ(save, c.saveShown) << c.code;
        const auto boxes = Boxes();
        const bool sorry =
            std::find(boxes.begin(), boxes.end(), "Sorry, You can not modify configuration.") != boxes.end();
        EXPECT_EQ(sorry, c.sorry) << c.code;
    }
    // Cancel in the log-in ends the program without the main dialog, "Embedding" or not.
    bool seen = false;
    // Run() passes no command line arguments, so this part sets its own responder and calls the
    // program directly. Each prompt is answered with Cancel, and `seen` records whether the main
    // dialog was ever reached.
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.dialog && p.dialog->templateId() == IDD_CONFIG) seen = true;
        return IDCANCEL;
    });
    EXPECT_EQ(RunConfigProgram(tree_.Root(), {"/Embedding"}), 0);
    EXPECT_FALSE(seen);
    // Cancel on the main dialog writes nothing.
    EXPECT_FALSE(fs::exists(tree_.Path("PlugIns/QorStatus.ini")));
}

TEST_F(ConfigProgramTest, ChooseDetectorsPagesAndSave) {
    bool pageShown = false;
    Run(
        "wardn",
        [&](ConfigDialog& d) {
            EXPECT_TRUE(d.SelectItemByText("Main Detector"));
            EXPECT_TRUE(d.PickChoice("Orvella"));
            // Read before the next item is selected, because the page area then belongs to another
            // choice. A page shows up as a child widget of the area.
            pageShown = !ui::GetChildren(d.PageArea()).empty();
            Grab(d.window(), "config_main_page.png");
            EXPECT_TRUE(d.SelectItemByText("PMT"));
            EXPECT_TRUE(d.PickChoice("Emulation"));
            // OK on the main dialog does not save by itself: the question answered by the second
            // function comes in between. Its text is compared whole, with the two spaces before
            // the question mark, so a change of wording must be made here too.
            return IDOK;
        },
        [](ui::Prompt& p) { return p.text == "Save configuration changes  ?" ? IDOK : -1; });
    EXPECT_TRUE(pageShown) << "the Orvella page is made in the page area";
    const auto boxes = Boxes();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Save configuration changes  ?"), boxes.end());
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "Detector"), "Detector.Orvella");
    // The file holds the name of the chosen object, not its display text: "Emulation" is saved as
    // "Detector.PMT".
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "PMT"), "Detector.PMT");
    // Devices is a flat list of pairs, role then object: Devices[0] is "Detector" and Devices[1]
    // the object chosen for it. The next role would start at Devices[2].
    EXPECT_EQ(Ini("QorConfig.ini", "Spectrometer(0)", "Devices[1]"), "Detector.Orvella");
    // The PMT is the emulated one, so nothing uses the SR-830 module and its key is written as
    // "0".
    EXPECT_EQ(Ini("QorConfig.ini", "Application", "QorStanford830.so"), "0");
    // The Orvella page was only looked at: none of its values lands in the file.
    EXPECT_FALSE(os::profile::HasSection(tree_.Path("PlugIns/QorConfig.ini"), "Detector.Orvella(0)"));
}

// OK on the main dialog followed by Cancel in the question must leave the folder as it was, with
// no QorConfig.ini made, even though a choice was pending.
TEST_F(ConfigProgramTest, CancelInTheSaveQuestionWritesNothing) {
    Run(
        "kq",
        [&](ConfigDialog& d) {
            d.SelectItemByText("Main Detector");
            d.PickChoice("Orvella");
            return IDOK;
        },
        [](ui::Prompt& p) { return p.text == "Save configuration changes  ?" ? IDCANCEL : -1; });
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "Detector"), "<none>");
    EXPECT_FALSE(fs::exists(tree_.Path("PlugIns/QorConfig.ini")));
}

TEST_F(ConfigProgramTest, AboutBox) {
    std::string version;
    Run(
        "kq",
        [&](ConfigDialog& d) {
            // The about box opens while the responder is still answering the main dialog, so the
            // responder is entered a second time and passes the prompt on to the function below.
            d.ShowAbout();
            return IDCANCEL;
        },
        [&](ui::Prompt& p) -> int {
            if (!p.dialog || p.dialog->templateId() != IDD_ABOUT) return -1;
            // The version line is found by its text rather than by a control id; with several
            // matches the last would win.
            for (QWidget* w : ui::GetChildren(p.dialog->window()))
                if (ui::GetWindowText(w).find("Version") != std::string::npos) version = ui::GetWindowText(w);
            Grab(p.dialog->window(), "config_about.png");
            return IDOK;
        });
    EXPECT_EQ(version, "QorConfig Version 8.10.31");
}

TEST_F(ConfigProgramTest, EndToEndQorVeltrixUsesTheSavedChoices) {
    // A program folder not configured yet.
    Run(
        "wardn",
        [&](ConfigDialog& d) {
            EXPECT_TRUE(d.SelectItemByText("Main Detector"));
            EXPECT_TRUE(d.PickChoice("Orvella"));
            EXPECT_TRUE(d.SelectItemByText("PMT"));
            EXPECT_TRUE(d.PickChoice("Emulation"));
            return IDOK;
        },
        [](ui::Prompt& p) { return p.text == "Save configuration changes  ?" ? IDOK : -1; });
    // The main program's kernel over the same copy.
    HostKernel k;
    // Run() has returned, so the files are complete and this kernel starts from them alone, under
    // the main program's name.
    k.InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    IQorObject* s = nullptr;
    ASSERT_TRUE(Succeeded(k.FindObject("Spectrometer", nullptr, &s, nullptr, nullptr)) && s);
    const char* main = nullptr;
    ASSERT_TRUE(Succeeded(static_cast<IQorSpectrometer*>(s)->GetDevice("Detector", &main, "Main")));
    EXPECT_STREQ(main, "Detector.Orvella");
    bool sr830 = false, orvella = false;
    for (std::size_t i = 0; i < k.ModuleCount(); ++i) {
        // A module that is listed but not loaded has a null handle, so a matching path is not
        // enough to count it as in use.
        if (k.ModulePath(i).find("QorStanford830") != std::string::npos && k.ModuleHandle(i)) sr830 = true;
        if (k.ModulePath(i).find("QorOrvella") != std::string::npos && k.ModuleHandle(i)) orvella = true;
    }
    EXPECT_FALSE(sr830);
    EXPECT_TRUE(orvella);
}

TEST_F(ConfigProgramTest, InstrumentTableFromTheDialogs) {
    // The store code keeps the current files under a serial number ...
    tree_.Copy(bin_ + "/PlugIns/QorConfig.ini", "PlugIns/QorConfig.ini");
    Run(
        "tmkeep",
        [&](ConfigDialog& d) {
            // The command is sent directly, as a click on the save button would. The dialog is
            // then cancelled, which shows that storing a set does not depend on OK or on the save
            // question.
            d.OnCommand(IDC_SAVE, ui::BN_CLICKED);
            return IDCANCEL;
        },
        [](ui::Prompt& p) -> int {
            if (p.dialog && p.dialog->templateId() == IDD_SERIAL) {
                ui::SetDlgItemText(p.dialog->window(), IDC_SN, "Q-100");
                return IDOK;
            }
            return -1;
        });
    ASSERT_TRUE(fs::exists(tree_.Path("qorinstr.bin")));
    EXPECT_EQ(Ini("QorConfig.ini", "Application", "SerNumb"), "Q-100");
    // ... and the load code puts a chosen set back in place.
    qor::os::WritePrivateProfileString("Spectrometer(0)", "Detector", "Changed",
                                       tree_.Path("PlugIns/QorConfig.ini").c_str());
    std::vector<std::string> listed;
    Run(
        "tmpull", [&](ConfigDialog&) { return IDCANCEL; },
        [&](ui::Prompt& p) -> int {
            if (p.dialog && p.dialog->templateId() == IDD_INSTRUMENT) {
                QWidget* list = p.dialog->GetDlgItem(IDC_SERIAL_LIST);
                for (int i = 0; i < ui::GetItemCount(list); ++i)
                    listed.push_back(ui::GetItemText(list, i));
                // The selection must be set before OK is returned, as it tells which stored set to
                // load.
                ui::SetCurSel(list, 0);
                return IDOK;
            }
            if (p.text == "Current configuration will be replaced") {
                // 0xF00 keeps only the default-button bits of the type, so the check does not
                // depend on the box's icon or buttons. The second button has to be the preset one,
                // because agreeing overwrites the current files.
                EXPECT_EQ(p.type & 0xF00u, static_cast<unsigned>(ui::MB_DEFBUTTON2));
                return IDOK;
            }
            return -1;
        });
    EXPECT_EQ(listed, std::vector<std::string>{"Q-100"});
    // "Main" is the value from the stored set; without the load, the "Changed" written above would
    // still be there.
    EXPECT_EQ(Ini("QorConfig.ini", "Spectrometer(0)", "Detector"), "Main");
}

TEST_F(ConfigProgramTest, SetFileThatCannotBeWrittenIsNamed) {
    tree_.Copy(bin_ + "/PlugIns/QorConfig.ini", "PlugIns/QorConfig.ini");
    {
        // The block ends the life of this table before the program runs, so the program works from
        // what was stored on disk.
        InstrumentTable t(tree_.Root());
        ASSERT_TRUE(t.Store("Q-5").done);
    }
    const std::string blocked = tree_.Path(InstrumentTable::SetFiles()[1]);
    fs::remove(blocked);
    // A directory now has the name of the file to be written, so opening it for writing fails. The
    // inner "x" keeps the directory from being empty, so a plain remove cannot clear the way
    // either.
    fs::create_directories(blocked + "/x");
    Run(
        "tmpull", [&](ConfigDialog&) { return IDCANCEL; },
        [&](ui::Prompt& p) -> int {
            if (p.dialog && p.dialog->templateId() == IDD_INSTRUMENT) {
                ui::SetCurSel(p.dialog->GetDlgItem(IDC_SERIAL_LIST), 0);
                return IDOK;
            }
            // OK to each message box agrees to the replacement and also closes the report about
            // the blocked file.
            return p.kind == ui::Prompt::MessageBox ? IDOK : -1;
        });
    const auto boxes = Boxes();
    // Only the path is searched for, so the wording around it may change.
    EXPECT_NE(std::find_if(boxes.begin(), boxes.end(),
                           [&](const std::string& b) { return b.find(blocked) != std::string::npos; }),
              boxes.end());
}

TEST_F(ConfigProgramTest, PagesOfThePlugIns) {
    const std::string plugins = std::getenv("QOR_CONFIG_TEST_PLUGINS");
    // The modules are copied under new names, and the list is expected to show those file names.
    tree_.Copy(plugins + "/QorTConfigPages.so", "PlugIns/Custom/QorMine.so");
    tree_.Copy(plugins + "/QorTConfigQor.so", "PlugIns/Custom/QorOther.so");
    std::vector<std::string> modes, kept, moduleTexts;
    std::vector<std::size_t> pagesShown;
    HostKernel* kernel = nullptr;
    // Collects the values under a key by counting the index up until GetRegistration fails; with
    // no kernel the list is empty. The values are copied into strings so they can be compared
    // after the run, but the function itself may be called only while the dialog's kernel lives.
    auto registrations = [&](const char* key) {
        std::vector<std::string> v;
        const char* value = nullptr;
        for (int i = 0; kernel && Succeeded(kernel->GetRegistration(key, &value, i, nullptr, nullptr, nullptr,
                                                                    nullptr, nullptr));
             ++i)
            v.push_back(value);
        return v;
    };
    Run(
        "kq",
        [&](ConfigDialog& d) {
            kernel = &d.Kernel();
            EXPECT_TRUE(d.SelectItemByText("Mine"));
            // The order matters: "Good page" comes first, so the zero counts after it also show
            // that its page was taken away when the next choice was made.
            for (const char* choice : {"Good page", "Failing page", "No window", "Huge number"}) {
                EXPECT_TRUE(d.PickChoice(choice)) << choice;
                pagesShown.push_back(ui::GetChildren(d.PageArea()).size());
            }
            // "Good page" gives 770 = 3 x 256 + 2, so its number is 3; the next two give 2 = 0 x
            // 256 + 2. "Huge number" adds no entry, which leaves three values for four choices.
            modes = registrations("MinePageMode");
            // Read before OK is pressed on the dialog, so the one value found comes from leaving
            // the page for another choice, not from the final save.
            kept = registrations("MinePageKept");
            EXPECT_TRUE(d.SelectItemByText("Modules"));
            QWidget* list = ui::GetDlgItem(d.window(), IDC_MODULES);
            Grab(d.window(), "config_module_page.png");
            for (int i = 0; i < ui::CheckListCount(list); ++i)
                moduleTexts.push_back(ui::CheckListText(list, i));
            // Only the second module is checked. The first stays unchecked and still gets a key,
            // which is why "0" and "1" are both expected below.
            ui::CheckListSetCheck(list, 1, true);
            return IDOK;
        },
        [](ui::Prompt& p) { return p.text == "Save configuration changes  ?" ? IDOK : -1; });
    // number x 256 + 2; the failing page and the page without a window leave the area empty; the
    // number that does not fit the mode is refused before the object is asked.
    EXPECT_EQ(modes, (std::vector<std::string>{"770", "2", "2"}));
    EXPECT_EQ(pagesShown, (std::vector<std::size_t>{1, 0, 0, 0}));
    EXPECT_EQ(kept, std::vector<std::string>{"kept value"}) << "the page was told OK before it went";
    EXPECT_EQ(moduleTexts, (std::vector<std::string>{"QorMine.so (Spike remover)", "QorOther.so"}));
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "QorMine.so"), "0");
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "QorOther.so"), "1");
    // "Mine" uses its object: the module loads as a hardware module without a key does.
    EXPECT_EQ(Ini("QorConfig.ini", "Application", "QorMineHardware.so"), "<none>");
}
