// Printing and print preview: pages drawn through a drawing context on the printer. The
// print dialog and the preview window go through the prompt service, so tests and headless
// runs never block: a scripted IDOK with a path prints into that PDF file.
#pragma once

#include <functional>
#include <string>

#include "qor/os/records.h"

class QWidget;

namespace qor::ui {

class DC;

struct PrintJob {
    std::string docName; // the job's name (the document title)
    int pages = 1;
    bool landscape = false;
    // Draws one page (0-based) into the printer's context; `page` is the printable area in
    // device pixels.
    std::function<void(DC& dc, int page, const qor::os::RECT& area)> draw;
};

// The name a print to file proposes for a job: the job's name without the characters a file
// name cannot hold (":" "*" "?" '"' "<" ">" "|" and the folder separators), each run of them
// and of spaces one " - " or a space; "Print" when nothing is left.
std::string PrintFileName(const std::string& docName);

// A job that prints the picture of a window, scaled to fit the page and keeping its aspect.
PrintJob WidgetPrintJob(QWidget* window, const std::string& docName);

// Prints straight into a PDF file (A4; written under a temporary name and renamed when
// complete). False when nothing could be written.
bool PrintToPdf(const PrintJob& job, const std::string& path);

// The print command: the print dialog, then the pages. Returns IDOK when printed, IDCANCEL
// when the user cancelled, 0 when printing failed.
int Print(const PrintJob& job, QWidget* owner);
// The preview window of the pages, with its own print button. Returns its answer (IDOK
// when the pages were written to a scripted PDF path, IDCANCEL when closed), 0 on failure.
int PrintPreview(const PrintJob& job, QWidget* owner);

} // namespace qor::ui
