#pragma once
// Dialog templates of the module and small helpers the dialogs share.

#include <string>
#include <utility>
#include <vector>

#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"

class QWidget;

namespace qor::multiwell {

// A visible, tab-stop child control of a dialog template.
inline os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption,
                                  os::res::DialogRect r, std::uint32_t style = 0,
                                  std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD | os::res::WS_TABSTOP,
                                     {}, std::move(items));
}

const os::res::DialogTemplate& MainTemplate();       // 6002 "MultiWell"
const os::res::DialogTemplate& SelectTemplate();     // 6014 "Selection"
const os::res::DialogTemplate& PlateIdTemplate();    // 6016 "Plate ID"
const os::res::DialogTemplate& LoadingTemplate();    // 6019
const os::res::DialogTemplate& NextButtonTemplate(); // 6021, the video pane's ">"

// Fills a combo box with the mapper names (the "MultiWell" registrations beginning with
// "MWMapper.", without the prefix) and selects `current` when it is one of them.
void FillMapperCombo(QWidget* combo, const std::string& current);
// A file prompt (open or save) through the prompt service: the classic filter text
// ("Name (*.x)|*.x||"), the default extension and the start path; IDOK with p.path chosen.
int RunFilePrompt(bool save, const std::string& filter, const std::string& ext, std::string& path);

// Gives the mapper "MWMapper." + name the plate's well and opens its settings.
void SetupMapper(const std::string& name, QWidget* parent);

} // namespace qor::multiwell
