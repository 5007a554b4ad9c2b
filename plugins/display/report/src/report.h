// Module-internal parts of QorReport: the items, the page, the commanders and the dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/display/display.h"
#include "qor/display/report.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

class QWidget;

namespace qor::report {

using namespace qor::display;

IQorObject* MakeText();
IQorObject* MakeFigure();
IQorObject* MakeHeader();
IQorObject* MakeFooter();
IQorObject* MakeImage();
IQorObject* MakeGraph();
IQorObject* MakeParam();
IQorObject* MakePage();
IQorObject* MakeReportCommander();
IQorObject* MakePrintCommander();

// Whether a name is one of the item kinds this module makes ("Draw.Text" ... "Draw.Param"),
// case ignored; only these are created from a page's list or a template.
bool IsItemName(const std::string& name);

// The shape item's property dialog (template 23000) on an item; IDOK or IDCANCEL.
int RunItemDialog(IQorObject* item);
// The parameter table's dialog (template 1045) on a "Draw.Param"; IDOK or IDCANCEL.
int RunParamDialog(IQorObject* item);
// The most columns of a parameter table: a larger "Column" (from a template) is drawn as this
// many, the dialog takes 0 (one column) to this many.
inline constexpr unsigned kMaxParamColumns = 16;
// The page-setup dialog (template 1546) on a paper size in thousandths of an inch; IDOK with
// the new size, or IDCANCEL.
int RunPageSetup(int& width, int& height);
// The page designer (template 23001), modal; IDOK, IDCANCEL, or the error of the page's creation.
int RunPageDesigner();

// The text of a shape item for a text mode (1 date and time, 2 title, 3 file of the current
// document object, otherwise the custom text).
std::string ItemText(int mode, const std::string& custom);

std::vector<os::res::DialogTemplate> ReportDialogTemplates();
std::vector<os::res::Image> ReportBitmaps();

// The main window of the program (null in tests without one).
QWidget* MainWindow();

} // namespace qor::report
