// Printing: pages drawn through the printer's drawing context land in a PDF file; the print
// dialog and the preview are answered by the prompt service (a scripted IDOK with a path
// prints into that file; headless without an answer cancels and writes nothing).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "qor/ui/print.h"
#include "support/test_app.h"

using namespace qor::ui;

namespace {
std::string output(const std::string& name) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    const std::string dir = out ? out : "/tmp";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}
// Page objects of a PDF file (-1 when it is no PDF).
int pdfPages(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string pdf = s.str();
    if (pdf.rfind("%PDF-", 0) != 0) return -1;
    int pages = 0;
    for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
        if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
    return pages;
}
PrintJob twoPages(std::vector<int>* drawn, std::vector<bool>* printing) {
    PrintJob job;
    job.docName = "Spectrum";
    job.pages = 2;
    job.draw = [drawn, printing](DC& dc, int page, const qor::os::RECT& area) {
        drawn->push_back(page);
        printing->push_back(dc.isPrinting());
        EXPECT_GT(area.right, 1000); // printer resolution
        dc.Rectangle(area.left + 100, area.top + 100, area.right / 2, area.bottom / 2);
        dc.TextOut(200, 200, "Page " + std::to_string(page + 1));
    };
    return job;
}
} // namespace

TEST(Print, PagesIntoAPdfFile) {
    test::App();
    std::vector<int> drawn;
    std::vector<bool> printing;
    const std::string path = output("ui_print_two_pages.pdf");
    std::filesystem::remove(path);
    ASSERT_TRUE(PrintToPdf(twoPages(&drawn, &printing), path));
    EXPECT_EQ(drawn, (std::vector<int>{0, 1}));
    EXPECT_EQ(printing, (std::vector<bool>{true, true}));
    EXPECT_EQ(pdfPages(path), 2);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    // A folder that does not exist: failure, and no file.
    EXPECT_FALSE(PrintToPdf(twoPages(&drawn, &printing), output("no/such/folder/x.pdf")));
    EXPECT_FALSE(std::filesystem::exists(output("no/such/folder/x.pdf")));
}

TEST(Print, DialogAndPreviewThroughThePromptService) {
    test::App();
    std::vector<int> drawn;
    std::vector<bool> printing;
    const PrintJob job = twoPages(&drawn, &printing);
    PromptService::clearLog();
    // Headless without an answer: cancelled, nothing drawn.
    EXPECT_EQ(Print(job, nullptr), IDCANCEL);
    EXPECT_EQ(PrintPreview(job, nullptr), IDCANCEL);
    EXPECT_TRUE(drawn.empty());
    const auto log = PromptService::log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, Prompt::Print);
    EXPECT_EQ(log[1].kind, Prompt::PrintPreview);
    EXPECT_EQ(log[0].caption, "Spectrum");

    const std::string printed = output("ui_print_dialog.pdf"), previewed = output("ui_print_preview.pdf");
    PromptService::pushAnswer(IDOK, printed);
    EXPECT_EQ(Print(job, nullptr), IDOK);
    EXPECT_EQ(pdfPages(printed), 2);
    PromptService::pushAnswer(IDOK, previewed);
    EXPECT_EQ(PrintPreview(job, nullptr), IDOK);
    EXPECT_EQ(pdfPages(previewed), 2);
}

TEST(Print, AWindowFitsThePage) {
    test::App();
    QLabel label(QStringLiteral("Counts against wavenumber"));
    label.resize(300, 120);
    const PrintJob job = WidgetPrintJob(&label, "Label");
    EXPECT_TRUE(job.landscape);
    const std::string path = output("ui_print_window.pdf");
    ASSERT_TRUE(PrintToPdf(job, path));
    EXPECT_EQ(pdfPages(path), 1);
}

// The file a print to file proposes is named after the job without what a file name cannot
// hold: a window title "Veltrix : Grid_1 *" proposes "Veltrix - Grid_1".
TEST(Print, TheProposedFileNameHoldsNoReservedCharacter) {
    const std::pair<const char*, const char*> cases[] = {
        {"Veltrix : Grid_1 *", "Veltrix - Grid_1"},
        {"Report: a/b\\c?", "Report - a - b - c"},
        {"plain name", "plain name"},
        {" : * ", "Print"},
        {"", "Print"},
        {"map.", "map"},
    };
    for (const auto& [job, file] : cases)
        EXPECT_EQ(qor::ui::PrintFileName(job), file) << job;
}
