// The property frame of COM objects: a modal sheet with one tab per property page
// (qor/com/proppage.h), OK, Cancel and Apply; and the size of a dialog in pixels, which pages
// report to their frame. Users of this header link QorCom.
#pragma once

#include <qor/com/proppage.h>

#include <cstdint>
#include <string>

class QWidget;
class QSize;

namespace qor::ui {

// The size in pixels of a dialog of width x height dialog units, as Dialog builds its windows
// (the dialog units of w's font; null: the application's font).
QSize DialogUnitsToPixels(int width, int height, const QWidget* w = nullptr);

// Shows the property frame of `objects` with the pages `pages` (created by CLSID) and the title
// `caption`, modally through the prompt service (kind ModalDialog, `dialog` the sheet; its tabs
// hold the pages in order, titled and sized as the pages tell). Every page gets the objects
// before it is activated in its tab. OK and Apply apply the pages that are dirty; a page that
// fails to apply keeps the frame open. The pages are deactivated and let go of the objects when
// the frame closes. Only on the window thread. S_OK once the frame has closed (OK or Cancel);
// E_INVALIDARG without pages, E_UNEXPECTED off the window thread, or the failure of creating a
// page or asking it for its title and size (then no frame is shown).
HRESULT ShowPropertyFrame(QWidget* owner, const std::string& caption, IUnknown* const* objects,
                          std::uint32_t objectCount, const CLSID* pages, std::uint32_t pageCount);

} // namespace qor::ui
