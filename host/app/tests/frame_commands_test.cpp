// The frame's own commands with the plug-ins the program ships (and no test plug-in): the
// plug-ins' "MainWindow" commanders take only the commands they handle, so File > Open, Save,
// Help > Help Topics, About and Exit reach the frame (Print goes to the report module's
// commander); a data file opened through the file prompt or named on the command line is read
// by the file filters and shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "documents.h"
#include "qor/fixtures/spectrum_files.h"
#include "qor/kinds.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;
namespace fs = std::filesystem;

namespace {

// The files of the data objects the documents' areas show, in order.
std::vector<std::string> ShownFiles(VeltrixApp& app) {
    std::vector<std::string> files;
    for (Document* d : app.documents()->documents()) {
        if (!d->area) continue;
        IQorObject** list = nullptr;
        std::int32_t n = 0;
        static_cast<IQorArea*>(d->area)->GetDataList(&list, &n);
        for (std::int32_t i = 0; list && i < n; ++i) {
            const char* file = nullptr;
            app.kernel()->GetObjectInfo(list[i], nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
            files.push_back(file ? file : "");
        }
    }
    return files;
}

bool PromptSeen(ui::Prompt::Kind kind, int dialogId = 0) {
    for (const ui::Prompt& p : ui::PromptService::log())
        if (p.kind == kind && (dialogId == 0 || p.dialogId == dialogId)) return true;
    return false;
}

bool VisibleTopLevel(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return true;
    return false;
}

// Answers the file prompts with the paths of the table below and every dialog with OK.
struct Answers {
    std::string open, save, print;
    ui::Responder previous;
    Answers() {
        previous = ui::PromptService::setResponder([this](ui::Prompt& p) {
            switch (p.kind) {
            case ui::Prompt::FileOpen:
                p.path = open;
                return ui::IDOK;
            case ui::Prompt::FileSave:
                p.path = save;
                return ui::IDOK;
            case ui::Prompt::Print:
                p.path = print;
                return ui::IDOK;
            default:
                return ui::IDOK;
            }
        });
    }
    ~Answers() { ui::PromptService::setResponder(previous); }
};

} // namespace

TEST(FrameCommands, ShippedPlugInsLeaveFileAndHelpCommandsToTheFrame) {
    const std::string folder = test::MakeProgramFolder("frame_commands", true, false, false);
    Answers answers;
    answers.open = folder + "/peak.spc";
    answers.save = folder + "/peak-document.qvd";
    answers.print = folder + "/peak.pdf";
    std::string error;
    ASSERT_TRUE(fixtures::WriteSpectrumSpc(answers.open, "Peak at 600 nm", &error)) << error;

    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    ui::PromptService::clearLog();

    // In this order: Open gives the document that Save and Print work on.
    struct Case {
        const char* name;
        int id;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"File > Open reads the spectrum through the file filters", 57601,
         [&] {
             EXPECT_TRUE(PromptSeen(ui::Prompt::FileOpen));
             EXPECT_EQ(ShownFiles(*run.app), std::vector<std::string>{answers.open});
             // The view and the frame are titled after the instance and the file.
             run.app->OnIdle(0);
             const auto docs = run.app->documents()->documents();
             ASSERT_EQ(docs.size(), 1u);
             // A file just read is unchanged: no modified mark, no question at exit.
             EXPECT_EQ(docs[0]->title, "Spectrum : peak.spc");
             // A new window shows the spectrum at a size one can read, inside the frame.
             ASSERT_NE(docs[0]->frame, nullptr);
             EXPECT_GE(docs[0]->frame->width(), 320);
             EXPECT_GE(docs[0]->frame->height(), 240);
             EXPECT_EQ(run.app->frame()->window()->windowTitle().toStdString(),
                       "Veltrix - " + docs[0]->title);
         }},
        {"File > Save asks for a name and writes the document", 57603,
         [&] {
             EXPECT_TRUE(PromptSeen(ui::Prompt::FileSave));
             EXPECT_TRUE(fs::is_regular_file(answers.save));
         }},
        {"File > Print prints (the report page: the shipped report module takes it)", 57607,
         [&] {
             EXPECT_TRUE(PromptSeen(ui::Prompt::Print));
             EXPECT_TRUE(fs::is_regular_file(answers.print));
         }},
        {"Help > About shows the about box", 57664,
         [&] { EXPECT_TRUE(PromptSeen(ui::Prompt::ModalDialog, 100)); }},
        {"Help > Help Topics opens the help index", 57667, [&] { EXPECT_TRUE(VisibleTopLevel("Help")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::PromptService::clearLog();
        EXPECT_TRUE(ui::SendCommand(c.id));
        ui::UiApp::pumpUntil([] { return false; }, 3);
        c.check();
    }
}

TEST(FrameCommands, AFileNamedOnTheCommandLineOpensAtStartUp) {
    const std::string folder = test::MakeProgramFolder("command_line_file", true, false, false);
    std::string error;
    ASSERT_TRUE(fixtures::WriteSpectrumSpc(folder + "/named.spc", "Named on the command line", &error))
        << error;
    // A relative name, as a shell passes it.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    test::AppRun run(folder, {"named.spc"});
    fs::current_path(before);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(ShownFiles(*run.app), std::vector<std::string>{folder + "/named.spc"});
}

TEST(FrameCommands, AMissingFileNamedOnTheCommandLineIsReported) {
    const std::string folder = test::MakeProgramFolder("command_line_missing", true, false, false);
    ui::PromptService::clearLog();
    test::AppRun run(folder, {folder + "/absent.spc"});
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.app->documents()->documents().empty());
    bool reported = false;
    for (const ui::Prompt& p : ui::PromptService::log())
        if (p.kind == ui::Prompt::MessageBox &&
            p.text == "Cannot open " + folder + "/absent.spc.\nThe file does not exist.")
            reported = true;
    EXPECT_TRUE(reported);
}

// File > Open of a file the program cannot open: the box names the file and says why.
TEST(FrameCommands, ARefusedOpenSaysWhy) {
    const std::string folder = test::MakeProgramFolder("open_refused", true, false, false);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    fs::create_directories(folder + "/a folder.xyz");
    std::ofstream(folder + "/junk.xyz") << "no document of the program";
    const std::string unreadable = folder + "/locked.xyz";
    std::ofstream(unreadable) << "x";
    fs::permissions(unreadable, fs::perms::none);
    const bool root = ::geteuid() == 0; // reads every file whatever its permissions
    struct Case {
        std::string file;
        std::string why;
    } cases[] = {
        // No reader takes these names: what the program can tell of the file.
        {folder + "/absent.xyz", "The file does not exist."},
        {folder + "/a folder.xyz", "It is no file."},
        {folder + "/junk.xyz", "No reader of the program knows its format, or the file is damaged."},
        {unreadable, root ? "No reader of the program knows its format, or the file is damaged."
                          : "The file cannot be read: Permission denied."},
        // The native reader takes it: its own reason.
        {folder + "/absent.qor", "cannot read " + folder + "/absent.qor: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ui::PromptService::clearLog();
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::FileOpen) return -1;
            p.path = c.file;
            return ui::IDOK;
        });
        EXPECT_TRUE(ui::SendCommand(57601));
        std::vector<std::string> boxes;
        for (const ui::Prompt& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p.text);
        EXPECT_EQ(boxes, std::vector<std::string>{"Cannot open " + c.file + ".\n" + c.why});
    }
    ui::PromptService::setResponder(nullptr);
    fs::permissions(unreadable, fs::perms::owner_all);
}

// Last in this program: it runs the application's own message loop to its end.
TEST(FrameCommands, FileExitEndsTheProgram) {
    const std::string folder = test::MakeProgramFolder("frame_exit", true, false, false);
    auto app = std::make_unique<VeltrixApp>(test::TestApp(), std::vector<std::string>{});
    app->setProgramFolder(folder);
    bool exitClosedTheFrame = false;
    QTimer::singleShot(0, [&] {
        ui::SendCommand(57665);
        exitClosedTheFrame = app->frame() && !app->frame()->window()->isVisible();
        if (!exitClosedTheFrame) app->CloseMainWindow(); // end the loop all the same
    });
    EXPECT_EQ(app->Run(), 0);
    EXPECT_TRUE(exitClosedTheFrame);
    EXPECT_EQ(app->kernel(), nullptr); // the kernel went with the exit
}
