/*
 * Prints a PrintJob to a printer, a PDF file or a preview window. All three routes configure a
 * QPrinter with setUp and hand it to render, which calls the job's draw callback page by page.
 * Print and PrintPreview first ask PromptService, which may run the given dialog callback or
 * answer without it; an answer that carries a path is turned into a PDF.
 */
#include "qor/ui/print.h"

#include <QDialog>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/save_folders.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"

namespace qor::ui {

namespace {
// Draws every page of the job on a printer that is set up; false when the printer cannot
// be painted on.
bool render(const PrintJob& job, QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // Only the size of the printable area is used: the painter's origin already lies at its top
    // left corner, so the rectangle starts at 0,0.
    const QRect area = printer.pageLayout().paintRectPixels(printer.resolution());
    const qor::os::RECT r{0, 0, area.width(), area.height()};
    // A job with zero or negative pages still prints one. The printer starts on its first page, so
    // newPage is called only between pages.
    for (int page = 0; page < std::max(1, job.pages); ++page) {
        if (page > 0 && !printer.newPage()) return false;
        // Saving and restoring around each page keeps a page's pen, font or transform from leaking
        // into the next. The DC is destroyed first, while the painter state it worked on is still
        // current.
        painter.save();
        auto dc = DC::fromPainter(&painter, true);
        if (job.draw) job.draw(*dc, page, r);
        dc.reset();
        painter.restore();
    }
    return painter.end();
}

void setUp(const PrintJob& job, QPrinter& printer) {
    // The print dialog proposes its output file after the document's name.
    printer.setDocName(QString::fromStdString(PrintFileName(job.docName)));
    printer.setPageOrientation(job.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}
} // namespace

// Runs of spaces and forbidden characters collapse into one separator, written only before the
// next kept character, so none appears at either end: "Plan: A/B" becomes "Plan - A - B". Trailing
// dots are dropped, and a name with nothing left becomes "Print".
std::string PrintFileName(const std::string& docName) {
    std::string out;
    bool cut = false, space = false;
    for (const char c : docName) {
        // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from being taken
        // for control characters.
        const bool bad = c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
                         c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
        if (bad || c == ' ') {
            cut = cut || bad;
            space = true;
            continue;
        }
        if (space && !out.empty()) out += cut ? " - " : " ";
        cut = space = false;
        out += c;
    }
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    return out.empty() ? std::string("Print") : out;
}

PrintJob WidgetPrintJob(QWidget* window, const std::string& docName) {
    PrintJob job;
    job.docName = docName;
    // The window is captured now and the callback holds its own copy of the picture, so the window
    // may change or close before printing. A null window gives a job that draws nothing.
    QPixmap picture = window ? window->grab() : QPixmap();
    job.landscape = picture.width() > picture.height();
    job.draw = [picture](DC& dc, int, const qor::os::RECT& area) {
        // The picture is enlarged or shrunk to fit with its proportions kept: 800 by 600 in a 1000
        // by 1000 area becomes 1000 by 750.
        if (picture.isNull() || !dc.painter()) return;
        const QSize fit =
            picture.size().scaled(area.right - area.left, area.bottom - area.top, Qt::KeepAspectRatio);
        dc.painter()->drawPixmap(QRect(area.left, area.top, fit.width(), fit.height()), picture);
    };
    return job;
}

bool PrintToPdf(const PrintJob& job, const std::string& path) {
    if (path.empty()) return false;
    // The printer writes a file of its own in the process's private temporary folder (a new
    // name each time); the document then goes to its place through the program's one writer.
    const std::string temp = qor::os::CreateTempFile("Qpdf");
    if (temp.empty()) return false;
    bool ok = false;
    {
        // The inner scope destroys the printer before the file is read back, so that nothing of
        // the PDF is still held open or unwritten.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setOutputFileName(QString::fromStdString(temp));
        setUp(job, printer);
        ok = render(job, printer);
    }
    std::string bytes;
    ok = ok && !qor::os::ReadWholeFile(temp, bytes) && !bytes.empty();
    // The temporary file is removed whether or not rendering and reading worked; from here on only
    // the bytes in memory count.
    qor::os::RemoveFile(temp);
    if (!ok) return false;
    qor::os::RememberSaveFolder(path); // a save cut short here is swept at the next start
    return !qor::os::WriteFileAtomic(path, bytes);
}

// Returns IDOK when printed, IDCANCEL when the user declined, and 0 when printing was attempted
// and failed.
int Print(const PrintJob& job, QWidget* owner) {
    Prompt p;
    p.kind = Prompt::Print;
    p.caption = job.docName;
    bool printed = false, shown = false;
    // The callback runs only if the dialog is really to be shown. The shown flag records that, so
    // that a job already printed inside it is not printed again below.
    const int answer = PromptService::run(p, [&]() -> int {
        shown = true;
        QPrinter printer(QPrinter::HighResolution);
        setUp(job, printer);
        QPrintDialog dialog(&printer, owner);
        if (dialog.exec() != QDialog::Accepted) return IDCANCEL;
        printed = render(job, printer);
        return IDOK;
    });
    if (answer != IDOK) return IDCANCEL;
    if (!p.path.empty()) {
        printed = PrintToPdf(job, p.path);
    } else if (!shown) {
        // Answered without the dialog: the current printer, as it is set up.
        QPrinter printer(QPrinter::HighResolution);
        setUp(job, printer);
        printed = printer.isValid() && render(job, printer);
    }
    return printed ? IDOK : 0;
}

// Closing the preview window yields IDCANCEL, since the callback cannot tell whether anything was
// printed. IDOK comes only from an answer given without the window, and 0 means the PDF could not
// be written.
int PrintPreview(const PrintJob& job, QWidget* owner) {
    Prompt p;
    p.kind = Prompt::PrintPreview;
    p.caption = job.docName;
    const int answer = PromptService::run(p, [&]() -> int {
        QPrinter printer(QPrinter::HighResolution);
        setUp(job, printer);
        QPrintPreviewDialog dialog(&printer, owner);
        dialog.setWindowTitle(QString::fromStdString(job.docName));
        // The preview may ask for its pages more than once, for instance after a change of
        // orientation, so the job's draw callback must be repeatable. Capturing job by reference
        // works because exec() blocks until the window closes.
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                         [&job](QPrinter* target) { render(job, *target); });
        dialog.exec();
        return IDCANCEL;
    });
    if (answer == IDOK && !p.path.empty()) return PrintToPdf(job, p.path) ? IDOK : 0;
    return answer == IDOK ? IDOK : IDCANCEL;
}

} // namespace qor::ui
