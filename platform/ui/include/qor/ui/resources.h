// Module resources turned into UI objects: bitmaps (toolbar images with the 3-D colours
// mapped and the first pixel transparent), icons and cursors (system cursors by the
// classic ids, module cursors with their hot spot). Cursor handles (CursorHandle) are
// QCursor pointers owned by this layer; they live until the program ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "qor/os/module.h"
#include "qor/ui/dc.h"

class QCursor;
class QWidget;

namespace qor::ui {

enum : int {
    IDC_ARROW = 32512,
    IDC_IBEAM = 32513,
    IDC_WAIT = 32514,
    IDC_CROSS = 32515,
    IDC_UPARROW = 32516,
    IDC_SIZEALL = 32646,
    IDC_SIZEWE = 32644,
    IDC_SIZENS = 32645,
    IDC_NO = 32648,
    IDC_HAND = 32649
};

Bitmap LoadBitmap(qor::os::HMODULE module, std::uint32_t id, bool map3d = false);
Bitmap LoadBitmap(qor::os::HMODULE module, std::string_view name, bool map3d = false);
Bitmap LoadIconImage(qor::os::HMODULE module, std::uint32_t id);
Bitmap LoadIconImage(qor::os::HMODULE module, std::string_view name);

QCursor* LoadSystemCursor(int idc);
// A module cursor by name or id; null when the module has none of that name.
QCursor* LoadCursor(qor::os::HMODULE module, std::string_view name);
QCursor* LoadCursor(qor::os::HMODULE module, std::uint32_t id);
// Sets the cursor shown over a window (null: the arrow).
void SetCursor(QWidget* w, const QCursor* c);
// Sets the cursor of the whole application until RestoreCursor (a wait cursor).
void SetOverrideCursor(const QCursor* c);
void RestoreCursor();

} // namespace qor::ui
