// The one file prompt of the program and its modules (PathPrompt, FilePrompt and FolderPrompt of
// message.h run it too): the UI library's file dialog, whose columns fit what they show and which
// keeps to its screen, through the prompt service.
#pragma once

#include <string>

#include "qor/ui/message.h"

namespace qor::ui {

// `p.text` the filter in either form ("A (*.a)|*.a||" or "A (*.a);;B (*.b)"). `folder`, when given,
// is where the dialog starts and `p.path` the name proposed there (else `p.path` is where it
// starts); `suffix` is added to a typed name without one. After a save, `p.text` holds the filter
// chosen. IDOK with `p.path` set, or IDCANCEL.
int FileDialogPrompt(QWidget* owner, Prompt& p, const std::string& folder = {},
                     const std::string& suffix = {});

} // namespace qor::ui
