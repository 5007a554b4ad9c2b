// Translation from a language file: the frame menu and the module menus, a dialog's controls
// and list items, module texts with line feeds stored as "¤", codes that stay as they are,
// hiding from "QorHide.ini"; language choice and the command line.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMenu>
#include <QMenuBar>

#include "localizer.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;
namespace res = qor::os::res;

namespace {
// The captions are chosen to meet entries of kLanguageFile. "Exposure" on the edit and "10X" in
// the list both have a translation there, so their staying unchanged shows that they were passed
// over, not that an entry was missing. Row 1005 lies between 1004 and 1006, so hiding it leaves a
// gap to close.
res::DialogTemplate sampleDialog() {
    res::DialogTemplate t;
    t.id = 3000;
    t.name = "Sample";
    t.caption = "Sample";
    t.width = 160;
    t.height = 90;
    auto add = [&](uint32_t id, res::ControlKind k, std::string caption, res::DialogRect r,
                   uint32_t style = 0, std::vector<std::string> items = {}) {
        res::DialogControl c;
        c.id = id;
        c.kind = k;
        c.caption = std::move(caption);
        c.rect = r;
        c.style = style;
        c.items = std::move(items);
        t.controls.push_back(c);
    };
    add(1001, res::ControlKind::Static, "Exposure (s):", {5, 5, 60, 10});
    add(1002, res::ControlKind::Edit, "Exposure", {70, 5, 50, 12});
    add(1003, res::ControlKind::ComboBox, "", {5, 20, 80, 60}, res::CBS_DROPDOWNLIST,
        {"Linear", "10X", "Log"});
    add(1004, res::ControlKind::CheckBox, "Dark", {5, 40, 60, 10}, res::BS_AUTOCHECKBOX);
    add(1005, res::ControlKind::Static, "Hidden row", {5, 52, 60, 10});
    add(1006, res::ControlKind::Static, "Below", {5, 66, 60, 10});
    add(res::IDOK, res::ControlKind::Button, "OK", {110, 72, 40, 14});
    return t;
}

// Each section belongs to a menu, dialog or module, and each key is the complete original text,
// including the ampersand and the tab with its shortcut. "10X=dix" must have no effect, and "%s%n"
// must reach the screen literally.
const char* kLanguageFile = "[MainMenu]\n"
                            "&File=&Fichier\n"
                            "&Edit=&Edition\n"
                            "Acquisition=Acquisition FR\n"
                            "&Acquire\tCtrl+Q=&Acquérir\tCtrl+Q\n"
                            "More=Plus\n"
                            "Options=Réglages\n"
                            "[Sample]\n"
                            "Exposure (s):=Temps d'exposition (s) :\n"
                            "Exposure=Exposition\n"
                            "Linear=Linéaire\n"
                            "10X=dix\n"
                            "Dark=Noir %s%n\n"
                            "OK=D'accord\n"
                            "[QorAppTest]\n"
                            "Measure¤Measure now=Mesurer¤Mesurer maintenant\n";
} // namespace

TEST(Translation, MenusAndDialogFromTheLanguageFile) {
    const std::string folder = test::MakeProgramFolder("translation", false);
    test::WriteFile(folder + "/PlugIns/QorLangFR.ini", kLanguageFile);
    // The comma after 1005 matters: ParseIntList drops a number that no comma follows, so without
    // it nothing would be hidden.
    test::WriteFile(folder + "/PlugIns/QorHide.ini", "[Sample]\nHide=1005,\n");
    // Both ini files have to exist by now, because the constructor already runs InitInstance.
    test::AppRun run(folder, {"Lang", "FR"});
    ASSERT_TRUE(run.started);
    VeltrixApp& app = *run.app;
    EXPECT_EQ(app.localizer().languageCode(), "FR");

    QMenuBar* bar = app.frame()->menuBar();
    EXPECT_EQ(ui::GetMenuString(bar, 0), "&Fichier");
    EXPECT_EQ(ui::GetMenuString(bar, 1), "&Edition");
    EXPECT_EQ(ui::GetMenuString(bar, 3), "Acquisition FR");
    QMenu* acq = ui::GetSubMenu(bar, 3);
    ASSERT_NE(acq, nullptr);
    EXPECT_EQ(ui::GetMenuString(acq, 0), "&Acquérir\tCtrl+Q");
    EXPECT_EQ(ui::GetMenuString(acq, 1), "Dark"); // no entry: unchanged
    EXPECT_EQ(ui::GetMenuString(acq, 3), "Plus");
    // A popup nested inside another popup takes its texts from the same [MainMenu] section.
    EXPECT_EQ(ui::GetMenuString(ui::GetSubMenu(acq, 3), 0), "Réglages");

    // A module text on two lines, stored with "¤".
    std::string text;
    int base = 0;
    ASSERT_TRUE(app.CommandBase("Commander.AppTest", &base));
    // One entry translates both lines together. Part 1, the menu text, then gives the first line,
    // and part 0, the status-bar prompt, gives the second.
    ASSERT_TRUE(Succeeded(app.kernel()->GetCommandString(base + 0, &text, 1)));
    EXPECT_EQ(text, "Mesurer");
    app.kernel()->GetCommandString(base + 0, &text, 0);
    EXPECT_EQ(text, "Mesurer maintenant");

    // A dialog translated and its hidden control's gap closed when it is placed.
    const auto t = sampleDialog();
    // The selection changes the dialog is told of: a change there moves a motor, asks the operator.
    struct CountingDialog : ui::Dialog {
        using ui::Dialog::Dialog;
        int changes = 0;
        bool OnCommand(int id, int code) override {
            if (id == 1003 && code == ui::CBN_SELCHANGE) ++changes;
            return ui::Dialog::OnCommand(id, code);
        }
    } dlg(&t);
    ASSERT_TRUE(dlg.Create(false));
    // Selects "Log", the last of three items, so that there is a selection to lose if the items
    // are rewritten carelessly.
    ui::SetCurSel(dlg.GetDlgItem(1003), 2);
    // Clears whatever the selection above may have counted, so that only changes caused by
    // PlaceWindow remain.
    dlg.changes = 0;
    const int belowBefore = dlg.GetDlgItem(1006)->y();
    const int heightBefore = dlg.window()->height();
    // The name "Sample" matches the section in both the language file and QorHide.ini, so this one
    // call covers translation, hiding and the new layout.
    ASSERT_TRUE(Succeeded(app.kernel()->PlaceWindow(nullptr, dlg.window(), 0, "Sample")));
    EXPECT_EQ(ui::GetDlgItemText(dlg.window(), 1001), "Temps d'exposition (s) :");
    EXPECT_EQ(ui::GetDlgItemText(dlg.window(), 1002), "Exposure"); // edits keep their text
    QWidget* combo = dlg.GetDlgItem(1003);
    ASSERT_EQ(ui::GetItemCount(combo), 3);
    EXPECT_EQ(ui::GetItemText(combo, 0), "Linéaire");
    EXPECT_EQ(ui::GetItemText(combo, 1), "10X"); // a code is not translated
    EXPECT_EQ(ui::GetCurSel(combo), 2);
    EXPECT_EQ(0, dlg.changes) << "translating the items is no change of the selection";
    // A translation is shown as it stands, never used as a format.
    EXPECT_EQ(ui::GetDlgItemText(dlg.window(), 1004), "Noir %s%n");
    EXPECT_EQ(ui::GetDlgItemText(dlg.window(), ui::IDOK), "D'accord");
    // The label grew to its longer text.
    EXPECT_GE(dlg.GetDlgItem(1001)->width(), dlg.GetDlgItem(1001)->fontMetrics().horizontalAdvance(
                                                 QStringLiteral("Temps d'exposition (s) :")));
    // Hidden at an even position of the list: the controls below move up and the dialog shrinks.
    EXPECT_FALSE(dlg.GetDlgItem(1005)->isVisibleTo(dlg.window()));
    // Control 1005 is the fifth added, at index 4, and its row starts at 52 while "Below" starts
    // at 66. The comparisons ask only for a smaller position and height, as the exact pixels
    // depend on the font.
    EXPECT_LT(dlg.GetDlgItem(1006)->y(), belowBefore);
    EXPECT_LT(dlg.window()->height(), heightBefore);
}

// The table shows the rule: a text without letters needs no translation, nor does a code whose
// digits run straight into a letter. A space between them, as in "10 X", makes it a text again,
// and a single letter is enough.
TEST(Translation, WhatNeedsTranslation) {
    struct Case {
        const char* text;
        bool needs;
    } cases[] = {{"10X", false}, {"2D", false}, {"10 X", true}, {"Ok", true}, {"x", true},
                 {"?", false},   {"12", false}, {"", false},    {"A", true}};
    for (const auto& c : cases)
        EXPECT_EQ(UiLocalizer::NeedsTranslation(c.text), c.needs) << c.text;
}

TEST(Translation, HideListsNeedACommaAfterEachId) {
    // A number counts only once its comma is read: 12 is closed by one, while 34 is still open
    // when the text ends and is dropped.
    EXPECT_EQ(UiLocalizer::ParseIntList("12,34"), (std::vector<int>{12}));
    EXPECT_EQ(UiLocalizer::ParseIntList("12,34,"), (std::vector<int>{12, 34}));
    EXPECT_TRUE(UiLocalizer::ParseIntList("12").empty());
    // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the \xA4 escape.
    EXPECT_EQ(FromLanguageFileText("a\xC2\xA4"
                                   "b"),
              "a\nb");
    EXPECT_EQ(FromLanguageFileText("a\xA4"
                                   "b"),
              "a\nb"); // a file in the old code page
    // Writing gives the two-byte UTF-8 form, although reading also accepts the single byte A4.
    EXPECT_EQ(ToLanguageFileText("a\nb"), "a\xC2\xA4"
                                          "b");
}

TEST(Translation, LanguageChoiceAndCommandLine) {
    struct Locale {
        const char* name;
        int index;
    } locales[] = {{"fr_FR.UTF-8", 1}, {"de_DE.UTF-8", 0}, {"ja_JP", 3},
                   {"zh_CN.UTF-8", 0}, {"en_US", 0},       {"", 0}};
    // Index 0 stands for no language file. The Chinese locale also gives 0, although LanguageCode
    // knows "CN" as index 4, so that language is not picked from the system locale.
    for (const auto& l : locales)
        EXPECT_EQ(LanguageFromSystem(l.name), l.index) << l.name;
    EXPECT_STREQ(LanguageCode(1), "FR");
    EXPECT_STREQ(LanguageCode(4), "CN");
    EXPECT_STREQ(LanguageCode(0), "");

    // Switches are matched without regard to case, and "LANG" consumes the next argument as its
    // value. "MiniS" sets both mini and hideTemplate, whereas plain "Mini" leaves hideTemplate
    // off. What is no switch ends up in files.
    const auto c = CommandLine::Parse({"debug", "LANG", "JP", "MiniS", "Multi", "data.qor"});
    EXPECT_TRUE(c.debug);
    EXPECT_TRUE(c.multi);
    EXPECT_TRUE(c.mini);
    EXPECT_TRUE(c.hideTemplate);
    EXPECT_EQ(c.lang, "JP");
    EXPECT_EQ(c.files, (std::vector<std::string>{"data.qor"}));
    EXPECT_FALSE(CommandLine::Parse({"Mini"}).hideTemplate);

    // "Lang JP" on the command line wins over a stored French choice.
    const std::string folder = test::MakeProgramFolder("language", false);
    // Comes after MakeProgramFolder, which has pointed QOR_DATA at an empty folder and dropped the
    // settings cache, so the choice is stored under this test's own data root.
    WriteLanguageSetting(1);
    EXPECT_EQ(ReadLanguageSetting(), 1);
    test::AppRun run(folder, {"Lang", "JP"});
    ASSERT_TRUE(run.started);
    // The index still reports the stored choice, French, while the localizer works with JP: the
    // command line overrides the language without replacing the setting.
    EXPECT_EQ(run.app->languageIndex(), 1);
    EXPECT_EQ(run.app->localizer().languageCode(), "JP");
}

TEST(Translation, ServiceAndMiniSwitchesTakeEffectInArgumentOrder) {
    // The later of "Service" (full interface) and "Mini" (reduced interface) decides.
    struct Case {
        // Order is what counts. In the third case "service" and "MINIs" come first, but the final
        // "Service" restores the full interface.
        std::vector<std::string> args;
        bool reduced;
    } cases[] = {{{"Mini", "Service"}, false},
                 {{"Service", "Mini"}, true},
                 {{"service", "MINIs", "Service"}, false},
                 {{"Mini"}, true},
                 {{"Service"}, false}};
    // Each pass reuses the folder name. The run is destroyed at the end of the pass, so the
    // application has exited before the next MakeProgramFolder empties the folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        const std::string folder = test::MakeProgramFolder("switch_order", false);
        test::WriteFile(folder + "/PlugIns/QorHide.ini", "[MainMenu]\nNothing=0\n");
        test::AppRun run(folder, c.args);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.app->localizer().reducedInterface(), c.reduced);
    }
}

TEST(Translation, CommandLineFilesAndFrameworkSwitches) {
    // Absolute paths are files; the framework's own switches are not.
    const auto c = CommandLine::Parse({"/data/peak.spc", "/Embedding", "-Automation", "rel/x.spc", "/p"});
    // A leading slash alone does not decide: "/data/peak.spc" is kept as a file, while
    // "/Embedding" and "/p" are dropped. A relative path counts as a file too.
    EXPECT_EQ(c.files, (std::vector<std::string>{"/data/peak.spc", "rel/x.spc"}));
}

TEST(Translation, VersionTextsAreNotFormatsFromFiles) {
    EXPECT_EQ(FormatVersion("Veltrix Version %i.%02i.%02i", 5, 58, 7), "Veltrix Version 5.58.07");
    EXPECT_EQ(FormatVersion("Version %i.%02i.%02i de Veltrix", 5, 60, 1), "Version 5.60.01 de Veltrix");
    // Other placeholders fall back to the built-in text.
    EXPECT_EQ(FormatVersion("Version %s%n", 5, 58, 25), "Veltrix Version 5.58.25");
    // A harmless placeholder is not enough: one "%i" cannot take all three numbers, so this text
    // is replaced as well.
    EXPECT_EQ(FormatVersion("%i", 5, 58, 25), "Veltrix Version 5.58.25");
    // The first argument packs two numbers, the major in the high 16 bits and the minor in the low
    // 16. Major 3 is shown as 5, while 9 below stays 9; minor and last number are padded to two
    // digits, so 2 and 7 give "02.07".
    EXPECT_EQ(ModuleVersionText(3u << 16 | 2u, 7), "5.02.07");
    EXPECT_EQ(ModuleVersionText(9u << 16 | 12u, 3), "9.12.03");
}

TEST(Translation, ExportModeWritesEveryModuleText) {
    const std::string folder = test::MakeProgramFolder("export", false);
    // Only "Dark" is given a translation, so the export has to show both a translated entry and
    // untranslated ones.
    test::WriteFile(folder + "/PlugIns/QorLangFR.ini", "[QorAppTest]\nDark=Noir\n");
    // The leading S of "SFR" switches export mode on; what remains, "FR", names the file that
    // translations are read from.
    test::AppRun run(folder, {"Lang", "SFR"});
    ASSERT_TRUE(run.started);
    UiLocalizer& loc = run.app->localizer();
    EXPECT_TRUE(loc.exportMode());
    // Translations come from the file of the code without the S.
    EXPECT_EQ(loc.Translate("Dark", "QorAppTest"), "Noir");
    // Read while the application is still running, so the export must be on disk before
    // ExitInstance.
    const std::string exported = test::ReadFile(folder + "/PlugIns/QorLangSFR.ini");
    EXPECT_NE(exported.find("[QorAppTest]"), std::string::npos);
    EXPECT_NE(exported.find("Dark=Noir"), std::string::npos);
    // A text without a translation is exported with itself as its value, ready to be edited.
    EXPECT_NE(exported.find("Load data=Load data"), std::string::npos);
    // Line feeds are exported as the UTF-8 "¤", which keeps a two-line text within one ini key.
    EXPECT_NE(exported.find("Measure\xC2\xA4Measure now="), std::string::npos);
    // The registration block is not exported.
    EXPECT_EQ(exported.find("Commander.AppTest"), std::string::npos);
}
