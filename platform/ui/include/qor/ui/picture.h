// Picture controls of dialogs: a static control whose style has SS_BITMAP shows a bitmap of
// the module; its caption in the template names that bitmap ("NAME", or "#123" for an id).
#pragma once

#include <cstdint>

#include "qor/os/module.h"
#include "qor/ui/dc.h"

class QWidget;

namespace qor::ui {

class Dialog;

// Shows a picture in a static control (replacing its text); false when the control is no
// static control or the picture is null.
bool SetPicture(QWidget* control, const Bitmap& picture);
// The picture a static control shows; a null bitmap when it shows none.
Bitmap GetPicture(const QWidget* control);
// Loads the bitmap of every picture control of the dialog's template from the module and
// shows it; returns the number of pictures shown. A name the module lacks leaves the
// control empty.
int LoadDialogPictures(const Dialog& dialog, qor::os::HMODULE module);

} // namespace qor::ui
