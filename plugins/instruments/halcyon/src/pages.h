// The configuration pages and the windows the commander owns.
#pragma once

#include <memory>
#include <vector>

#include "halcyon.h"
#include "qor/os/resources.h"

namespace qor::ui {
class Dialog;
}

namespace qor::halcyon {

std::vector<os::res::DialogTemplate> PageTemplates();
std::vector<os::res::DialogTemplate> WindowTemplates();
// Opens configuration page `page` (2 to 7) as a child of `parent`.
HResult OpenConfigPage(CHalcyonController* c, WindowHandle parent, int page, void** out);
// Keeps a page or window of the controller alive while its window exists.
void KeepWindow(CHalcyonController* c, std::unique_ptr<ui::Dialog> dialog);

} // namespace qor::halcyon
