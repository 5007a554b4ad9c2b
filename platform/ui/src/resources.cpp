/*
 * Turns bitmap, icon and cursor resources looked up through qor::os into Qt objects, and applies
 * cursors to a widget or to the whole application. Bitmaps and icons come back by value. Cursors
 * are built on first use, kept in two maps behind one mutex and handed out as raw pointers that
 * the maps own, so callers must not delete them.
 */
#include "qor/ui/resources.h"

#include <QApplication>
#include <QCursor>
#include <QPixmap>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>

#include "qor/os/resources.h"

namespace qor::ui {

namespace {
Bitmap fromImage(const qor::os::res::Image* img, bool map3d) {
    if (!img || img->bytes.empty()) return Bitmap();
    return Bitmap::fromBytes(img->bytes.data(), img->bytes.size(), map3d);
}

std::mutex g_m;
std::map<const void*, std::unique_ptr<QCursor>> g_cursors;
std::map<int, std::unique_ptr<QCursor>> g_system;

QCursor* cursorFrom(const qor::os::res::Cursor* c) {
    if (!c || c->bytes.empty()) return nullptr;
    std::lock_guard<std::mutex> g(g_m);
    // The address of the resource is the key, so asking again for the same resource gives the same
    // QCursor. If decoding fails below, the empty slot stays in the map and the next call tries
    // again.
    auto& slot = g_cursors[c];
    if (!slot) {
        QPixmap pm;
        if (!pm.loadFromData(c->bytes.data(), uint(c->bytes.size()))) return nullptr;
        slot = std::make_unique<QCursor>(pm, c->hotX, c->hotY);
    }
    return slot.get();
}
} // namespace

Bitmap LoadBitmap(qor::os::HMODULE m, std::uint32_t id, bool map3d) {
    return fromImage(qor::os::LoadBitmap(m, id), map3d);
}
Bitmap LoadBitmap(qor::os::HMODULE m, std::string_view name, bool map3d) {
    return fromImage(qor::os::LoadBitmap(m, name), map3d);
}
Bitmap LoadIconImage(qor::os::HMODULE m, std::uint32_t id) {
    return fromImage(qor::os::LoadIcon(m, id), false);
}
Bitmap LoadIconImage(qor::os::HMODULE m, std::string_view name) {
    return fromImage(qor::os::LoadIcon(m, name), false);
}

QCursor* LoadSystemCursor(int idc) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (idc) {
    case IDC_IBEAM:
        shape = Qt::IBeamCursor;
        break;
    case IDC_WAIT:
        shape = Qt::WaitCursor;
        break;
    case IDC_CROSS:
        shape = Qt::CrossCursor;
        break;
    case IDC_UPARROW:
        shape = Qt::UpArrowCursor;
        break;
    case IDC_SIZEALL:
        shape = Qt::SizeAllCursor;
        break;
    case IDC_SIZEWE:
        shape = Qt::SizeHorCursor;
        break;
    case IDC_SIZENS:
        shape = Qt::SizeVerCursor;
        break;
    case IDC_NO:
        shape = Qt::ForbiddenCursor;
        break;
    case IDC_HAND:
        shape = Qt::PointingHandCursor;
        break;
    default:
        // Ids not listed above are folded onto IDC_ARROW before the lookup, so they share one
        // cached arrow instead of adding a map entry each.
        idc = IDC_ARROW;
        break;
    }
    std::lock_guard<std::mutex> g(g_m);
    auto& slot = g_system[idc];
    if (!slot) slot = std::make_unique<QCursor>(shape);
    return slot.get();
}

QCursor* LoadCursor(qor::os::HMODULE m, std::string_view name) {
    return cursorFrom(qor::os::LoadCursor(m, name));
}
QCursor* LoadCursor(qor::os::HMODULE m, std::uint32_t id) {
    return cursorFrom(qor::os::LoadCursor(m, id));
}

void SetCursor(QWidget* w, const QCursor* c) {
    if (!w) return;
    // A null cursor removes the widget's own cursor, and the widget then shows its parent's.
    if (c)
        w->setCursor(*c);
    else
        w->unsetCursor();
}

void SetOverrideCursor(const QCursor* c) {
    // Qt keeps override cursors on a stack, so a call with a cursor needs one matching
    // RestoreCursor; a null cursor pushes nothing and needs none.
    if (c) QApplication::setOverrideCursor(*c);
}
void RestoreCursor() {
    QApplication::restoreOverrideCursor();
}

} // namespace qor::ui
