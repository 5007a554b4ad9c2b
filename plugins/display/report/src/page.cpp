// "Widget.Page": the report page, its items in rectangles of thousandths of an inch, the page
// view that draws, places, moves and resizes them, printing, and the templates of the designer.
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "page.h"

#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/file_prompt.h"
#include "qor/ui/message.h"
#include "qor/ui/print.h"
#include "qor/ui/window.h"

namespace qor::report {

namespace {

// Lays out a report page, lets the user edit it with the mouse and prints it. PageObject holds the
// stored layout (item names, rectangles, paper size, zoom, mode) and makes the items; Prepare
// copies that state into a CPageView, and Store copies it back. The view keeps items_ and rects_
// in parallel, so an index must mean the same item in both. Drawing, hit testing and the tracker
// go through AdjustRect, which applies an item's anchors to its stored rectangle. Edits stay in
// the view until Store runs, and running Prepare before that replaces them.
IHostKernel* PageK() {
    return sdk::Kernel();
}

constexpr std::size_t kMaxItems = 256; // a page or template list longer than this is cut
constexpr int kHandle = 6;             // tracker handle size in pixels

// Matched by index to the four names set in the PageObject constructor, so the first rectangle
// belongs to Draw.Graph and the last to Draw.Header. The order is left, top, right, bottom.
const RECT kDefaultRects[] = {
    {100, 500, 9900, 6000}, {100, 6100, 6450, 7900}, {6550, 6791, 9900, 7209}, {100, 100, 10900, 400}};
const RECT kNewItemRect{1000, 1000, 3000, 2000}; // an item listed without a stored rectangle

// A null item counts as unanchored. The cast is unchecked, so whatever enters an item list must be
// an IQorDraw; that is why names pass IsItemName before an object is made from them.
std::uint32_t Anchors(IQorObject* item) {
    std::uint32_t f = 0;
    if (item) static_cast<IQorDraw*>(item)->GetAnchors(&f, 0, 0, 0);
    return f;
}

} // namespace

// Returns the first top-level QMainWindow found, or null when there is none. Print and the failure
// message use it as their owner window.
QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w)) return w;
    return nullptr;
}

// On entry p.text holds the file filter. It is put back after the dialog whatever the answer, so
// the same prompt can be run again. An empty folder means the current directory.
int RunFilePrompt(ui::Prompt& p, QWidget* owner, const std::string& folder) {
    // Templates are saved as .ini files unless a name says otherwise.
    const std::string filter = p.text;
    const int answer = ui::FileDialogPrompt(owner, p, folder.empty() ? "." : folder,
                                            p.kind == ui::Prompt::FileSave ? "ini" : "");
    p.text = filter;
    return answer;
}

// ---- rules -------------------------------------------------------------------------------------

RECT AdjustRect(RECT r, std::uint32_t flags, int width, int height) {
    // The vertical anchors need the height as stored, after r.top or r.bottom has been
    // overwritten.
    const RECT stored = r;
    // A left or right anchor moves one edge and leaves the other, so the width changes: 500 to
    // 3000 anchored left becomes 100 to 3000. The limits keep the item at least 100 wide.
    if (flags & ANCHOR_LEFT) r.left = 100, r.right = std::max<int>(r.right, 200);
    if (flags & ANCHOR_RIGHT) r.right = width - 100, r.left = std::min<int>(r.left, width - 200);
    // A top anchor alone moves the item and keeps its height: 500 to 3000 becomes 100 to 2600.
    // With both vertical anchors the item stretches from margin to margin instead.
    if (flags & ANCHOR_TOP) {
        r.top = 100;
        if (!(flags & ANCHOR_BOTTOM)) r.bottom = stored.bottom - stored.top + 100;
        r.bottom = std::max<int>(r.bottom, 200);
    }
    if (flags & ANCHOR_BOTTOM) {
        r.bottom = height - 100;
        // On a page 8000 high, an item 1800 high anchored only at the bottom gets bottom 7900 and
        // top 8000 - 1800 - 100 = 6100.
        if (!(flags & ANCHOR_TOP)) r.top = height - (stored.bottom - stored.top) - 100;
        r.top = std::min<int>(r.top, r.bottom - 100);
    }
    return r;
}

// Bit h stands for handle h as numbered in HandlePoint. Each anchor removes the three handles on
// its own edge, because AdjustRect would override a drag there. Left and top together give 118 &
// ~0x13 = 0x64, which leaves handles 2, 5 and 6. Only an unanchored item keeps 255, and
// mousePressEvent relies on that to allow moving.
std::uint32_t HandleMask(std::uint32_t flags) {
    std::uint32_t mask = 255;
    if (flags & ANCHOR_LEFT) mask = 118;
    if (flags & ANCHOR_TOP) mask &= ~0x13u;
    if (flags & ANCHOR_RIGHT) mask &= ~0x26u;
    if (flags & ANCHOR_BOTTOM) mask &= 0xB3u;
    return mask;
}

// The prefix is what stands before the first colon. It must not be empty, and at least three
// characters must follow the colon: "ab:cde" gives "cde", while "ab:cd" is refused. On refusal
// shown is left untouched, so the caller can preset it with the full title.
bool SkipPrefix(const std::string& title, std::string* shown) {
    const std::size_t p = title.find(':');
    if (p == std::string::npos || p == 0 || p + 3 >= title.size()) return false;
    if (shown) *shown = title.substr(p + 1);
    return true;
}

// ---- the view ----------------------------------------------------------------------------------

CPageView::CPageView(PageObject* page, QWidget* parent) : QWidget(parent), page_(page) {
    // The lower limit of 1 keeps the conversions below from dividing by zero.
    ppiX_ = std::max(1, ui::ScreenDpiX());
    ppiY_ = std::max(1, ui::ScreenDpiY());
    // Without tracking, Qt sends move events only while a button is down, and the cursor could not
    // change over a handle.
    setMouseTracking(true);
}

// Cuts to whole unzoomed pixels first and applies the zoom after, in the same order as DrawPage,
// so the tracker lies on the drawn item. At 96 dpi, 2540 gives 243, and at zoom 0.5 it gives 121.
// The 64-bit product keeps large sizes from overflowing.
int CPageView::ToPixelsX(int u, double zoom) const {
    return int(zoom * (std::int64_t(u) * ppiX_ / 1000));
}
int CPageView::ToPixelsY(int u, double zoom) const {
    return int(zoom * (std::int64_t(u) * ppiY_ / 1000));
}
// Inverse of ToPixelsX at the current zoom, but both directions cut fractions: at 96 dpi and zoom
// 1, 2540 becomes 243 pixels and comes back as 2531. It divides by zoom_, which must therefore
// stay above zero.
int CPageView::FromPixelsX(int p) const {
    return int(double(std::int64_t(p) * 1000 / ppiX_) / zoom_);
}
int CPageView::FromPixelsY(int p) const {
    return int(double(std::int64_t(p) * 1000 / ppiY_) / zoom_);
}

// Also caches the size in pixels at zoom 1, which FitZoom and the resizing use. The widget itself
// is not resized, so callers follow this with ResetScrollSizes.
void CPageView::SetPaper(int width, int height) {
    if (width <= 0 || height <= 0) return; // a paper without size is refused
    paperW_ = width, paperH_ = height;
    pixW_ = int(std::int64_t(width) * ppiX_ / 1000), pixH_ = int(std::int64_t(height) * ppiY_ / 1000);
}

void CPageView::SetZoom(double z) {
    if (!std::isfinite(z) || z <= 0) return; // a zoom of 0 or less is refused
    // Values up to 0.11 ask for fitting to the host, not for a real zoom; the "Auto fit" command
    // passes 0.1 for this.
    if (z > 0.11) {
        zoom_ = z;
        flags_ &= ~kFit;
        resize(int(pixW_ * z) + 3, int(pixH_ * z) + 3);
    } else {
        flags_ |= kFit;
        zoom_ = FitZoom();
    }
    update();
}

// Measures the parent widget when there is one, since the view's own size follows from the zoom.
// The scale is cut so that the page is a whole number of pixels wide: 960 by 768 in a host of 1000
// by 301 gives 301 / 768, a width of 376.25, and so 376 / 960. The floor of 0.001 keeps the zoom
// usable as a divisor.
double CPageView::FitZoom() const {
    const QWidget* host = parentWidget();
    const int cw = std::max(30, host ? host->width() : width()),
              ch = std::max(30, host ? host->height() : height());
    if (pixW_ <= 0 || pixH_ <= 0) return 1;
    const double s = std::min(double(cw) / pixW_, double(ch) / pixH_);
    return std::max(1e-3, double(int(pixW_ * s)) / pixW_);
}

// When fitting, the view fills its parent and the zoom follows; otherwise the zoom decides the
// size of the view.
void CPageView::ResetScrollSizes() {
    if (flags_ & kFit) {
        zoom_ = FitZoom();
        if (parentWidget()) resize(parentWidget()->size());
    } else {
        resize(int(pixW_ * zoom_), int(pixH_ * zoom_));
    }
}

RECT CPageView::Adjusted(std::size_t i) const {
    return AdjustRect(rects_[i], Anchors(items_[i]), paperW_, paperH_);
}

// The result includes the zoom, so it compares directly with mouse positions and is drawn without
// a mapping mode.
RECT CPageView::ToWindow(const RECT& u) const {
    return RECT{ToPixelsX(u.left, zoom_), ToPixelsY(u.top, zoom_), ToPixelsX(u.right, zoom_),
                ToPixelsY(u.bottom, zoom_)};
}

// Serves both screen and printer. Item rectangles are computed in the device's own pixels without
// zoom; on screen the mapping mode scales them. Frame, shadow, tracker and zoom are for the screen
// only, and a printed page is just shifted to the corner of the area.
void CPageView::DrawPage(ui::DC& dc, bool printer, const RECT& area) {
    const int dpx = printer ? std::max(1, dc.GetDeviceCaps(ui::LOGPIXELSX)) : ppiX_;
    const int dpy = printer ? std::max(1, dc.GetDeviceCaps(ui::LOGPIXELSY)) : ppiY_;
    const int pw = int(std::int64_t(paperW_) * dpx / 1000), ph = int(std::int64_t(paperH_) * dpy / 1000);
    if (flags_ & kFit && !printer) zoom_ = FitZoom();
    dc.SaveDC();
    if (!printer) {
        const int w = int(pw * zoom_), h = int(ph * zoom_);
        dc.FillSolidRect(RECT{2, 2, w + 2, h + 2}, 0xAFAFAF);
        dc.SelectStockObject(ui::BLACK_PEN);
        dc.SelectStockObject(ui::WHITE_BRUSH);
        dc.Rectangle(0, 0, w, h);
        // Items are clipped to the inside of the page frame. The outer RestoreDC lifts this again
        // before the tracker is drawn, whose handles may reach past the page.
        dc.IntersectClipRect(RECT{1, 1, w - 1, h - 1});
    }
    if (!items_.empty()) {
        current_ = std::min(current_, items_.size() - 1);
        dc.SetMapMode(ui::MM_ISOTROPIC);
        if (printer) {
            dc.SetWindowExt(1, 1), dc.SetViewportExt(1, 1);
            dc.SetViewportOrg(area.left, area.top);
        } else {
            // 1000 logical units cover 1000 times the zoom in pixels, so at 0.5 an item drawn 200
            // wide takes 100.
            dc.SetWindowExt(1000, 1000), dc.SetViewportExt(int(1000 * zoom_), int(1000 * zoom_));
        }
        gdi_.output = &dc;
        gdi_.attribute = &dc;
        gdi_.deviceX = dpx, gdi_.deviceY = dpy;
        // The bit is added anew for each drawing, and the reset at the end of this method is what
        // lets switching mono off take effect.
        if (flags_ & kMono) drawFlags_ |= AREA_PAINT_MONO;
        gdi_.outputFlags = drawFlags_;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const RECT u = Adjusted(i);
            RECT px{int(std::int64_t(u.left) * dpx / 1000), int(std::int64_t(u.top) * dpy / 1000),
                    int(std::int64_t(u.right) * dpx / 1000), int(std::int64_t(u.bottom) * dpy / 1000)};
            // Saved and restored around each item, so pens, fonts or clipping set by one do not
            // reach the next.
            dc.SaveDC();
            static_cast<IQorDraw*>(items_[i])->Draw(drawFlags_, &dc, &px, &gdi_);
            gdi_.RestoreTools();
            dc.RestoreDC(-1);
        }
        dc.SetMapMode(ui::MM_TEXT);
        dc.SetViewportOrg(0, 0);
    }
    dc.RestoreDC(-1);
    if (!printer && !items_.empty()) {
        // Anchors, paper or zoom may have changed since the last paint, so tracker and mask are
        // worked out again here.
        UpdateTracker();
        const RECT t = tracker_;
        LOGPEN dotted;
        dotted.lopnStyle = os::PS_DOT;
        dotted.lopnColor = 0;
        dc.SelectPen(dotted);
        dc.SelectStockObject(ui::NULL_BRUSH);
        dc.Rectangle(t.left, t.top, t.right, t.bottom);
        for (int h = 0; h < 8; ++h)
            if (mask_ & (1u << h)) {
                const QPoint c = HandlePoint(t, h);
                dc.FillSolidRect(
                    RECT{c.x() - kHandle / 2, c.y() - kHandle / 2, c.x() + kHandle / 2, c.y() + kHandle / 2},
                    0);
            }
    }
    drawFlags_ = AREA_PAINT_PRINT;
}

// With no items the old tracker and mask remain, so callers test for an empty list before using
// them.
void CPageView::UpdateTracker() {
    if (items_.empty()) return;
    current_ = std::min(current_, items_.size() - 1);
    tracker_ = ToWindow(Adjusted(current_));
    mask_ = HandleMask(Anchors(items_[current_]));
}

// Corners are 0 to 3, clockwise from the top left; edge middles are 4 to 7, clockwise from the
// top. HandleMask and mouseMoveEvent depend on this numbering.
QPoint CPageView::HandlePoint(const RECT& t, int h) {
    const int cx = (t.left + t.right) / 2, cy = (t.top + t.bottom) / 2;
    switch (h) {
    case 0:
        return {t.left, t.top};
    case 1:
        return {t.right, t.top};
    case 2:
        return {t.right, t.bottom};
    case 3:
        return {t.left, t.bottom};
    case 4:
        return {cx, t.top};
    case 5:
        return {t.right, cy};
    case 6:
        return {cx, t.bottom};
    default:
        return {t.left, cy};
    }
}

// Accepts points up to 4 pixels from a handle's centre, one more than is drawn. Handles masked out
// are ignored, and where handles of a small item overlap the lowest number wins. Returns -1 for no
// hit.
int CPageView::HitHandle(QPoint p) const {
    for (int h = 0; h < 8; ++h)
        if (mask_ & (1u << h)) {
            const QPoint c = HandlePoint(tracker_, h);
            if (std::abs(p.x() - c.x()) <= kHandle / 2 + 1 && std::abs(p.y() - c.y()) <= kHandle / 2 + 1)
                return h;
        }
    return -1;
}

void CPageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    auto dc = ui::DC::fromPainter(&p);
    DrawPage(*dc, false, RECT{0, 0, width(), height()});
}

void CPageView::resizeEvent(QResizeEvent*) {
    // DrawPage computes the fitted zoom itself, so a repaint is enough.
    if (flags_ & kFit) update();
}

// Decides what the drag will be. A name waiting in pending_ comes first and starts a band for a
// new item. Next come the handles of the current item, then its inside, and only a press outside
// the tracker selects another item.
void CPageView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint p = e->position().toPoint();
    drag_ = None, from_ = p;
    if (pending_ && *pending_) {
        drag_ = Band, band_ = RECT{p.x(), p.y(), p.x(), p.y()};
        return;
    }
    if (items_.empty()) return;
    UpdateTracker();
    const int h = HitHandle(p);
    const bool inside =
        p.x() > tracker_.left && p.x() < tracker_.right && p.y() > tracker_.top && p.y() < tracker_.bottom;
    if (h >= 0) {
        drag_ = Resize, handle_ = h, band_ = tracker_;
    } else if (inside) {
        // An anchored item cannot be moved, as AdjustRect would put it back; pressing inside it
        // does nothing.
        if (mask_ == 255) drag_ = Move, band_ = tracker_;
    } else {
        // The first rectangle in list order that holds the point is taken. Selecting starts no
        // drag, so moving the item needs a second press.
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const RECT r = ToWindow(Adjusted(i));
            if (p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom) {
                current_ = i;
                UpdateTracker();
                update();
                break;
            }
        }
    }
}

void CPageView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (drag_ == None) {
        if (pending_ && *pending_)
            setCursor(Qt::CrossCursor);
        else if (!items_.empty() && HitHandle(p) >= 0)
            setCursor(Qt::SizeAllCursor);
        else
            unsetCursor();
        return;
    }
    const int dx = p.x() - from_.x(), dy = p.y() - from_.y();
    if (drag_ == Band) {
        band_.right = p.x(), band_.bottom = p.y();
    } else if (drag_ == Move) {
        // Built from the tracker and the whole distance since the press, not from the previous
        // band, so rounding does not add up over many events.
        band_ = RECT{tracker_.left + dx, tracker_.top + dy, tracker_.right + dx, tracker_.bottom + dy};
    } else {
        band_ = tracker_;
        // Each corner appears in one horizontal and one vertical test and so moves two edges; an
        // edge handle moves one.
        if (handle_ == 0 || handle_ == 3 || handle_ == 7) band_.left += dx;
        if (handle_ == 1 || handle_ == 2 || handle_ == 5) band_.right += dx;
        if (handle_ == 0 || handle_ == 1 || handle_ == 4) band_.top += dy;
        if (handle_ == 2 || handle_ == 3 || handle_ == 6) band_.bottom += dy;
    }
}

void CPageView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || drag_ == None) return;
    // Takes in the final position. This must happen while drag_ is still set, because otherwise
    // the call would only choose a cursor.
    mouseMoveEvent(e);
    const Drag kind = drag_;
    drag_ = None;
    RECT b = band_;
    // A band drawn leftwards or upwards, or an edge pulled past its opposite, arrives with its
    // sides reversed.
    if (b.left > b.right) std::swap(b.left, b.right);
    if (b.top > b.bottom) std::swap(b.top, b.bottom);
    const RECT u{FromPixelsX(b.left), FromPixelsY(b.top), FromPixelsX(b.right), FromPixelsY(b.bottom)};
    if (kind == Band) {
        // The name is copied before the buffer is emptied. Emptying it disarms placing, so one
        // name gives at most one item, even if the band turns out too small or creation fails.
        const std::string name = pending_;
        pending_[0] = 0;
        unsetCursor();
        if (b.right - b.left < 2 || b.bottom - b.top < 2 || !IsItemName(name)) return;
        IQorObject* item = nullptr;
        if (Failed(PageK()->CreateObject(name.c_str(), nullptr, &item, nullptr, nullptr, nullptr, nullptr,
                                         nullptr)) ||
            !item)
            return;
        // The new item is known only to the view until Store copies the list to the page;
        // DestroyPlaced deals with items that never get that far.
        items_.push_back(item), rects_.push_back(u);
        current_ = items_.size() - 1;
        UpdateTracker();
    } else if (current_ < items_.size()) {
        rects_[current_] = u;
        UpdateTracker();
    }
    update();
}

void CPageView::mouseDoubleClickEvent(QMouseEvent*) {
    if (items_.empty()) return;
    items_[std::min(current_, items_.size() - 1)]->Properties(nullptr, 0, nullptr);
    update();
}

void CPageView::contextMenuEvent(QContextMenuEvent* e) {
    const os::res::Menu* res = os::LoadMenu(static_cast<os::HMODULE>(sdk::ThisModule()), 139);
    if (!res) return;
    QMenu* popup = ui::LoadPopupMenu(*res);
    if (!popup) return;
    const std::uint32_t zooms[5] = {32800, 32801, 32802, 32803, 32804};
    const double values[5] = {4, 2, 1, 0.5, 0.25};
    // No fixed zoom is ticked while fitting, even if the fitted value happens to be close to one.
    for (int i = 0; i < 5; ++i)
        if (!(flags_ & kFit) && std::abs(zoom_ - values[i]) < 0.01)
            ui::CheckMenuItem(popup, int(zooms[i]), true);
    ui::CheckMenuItem(popup, 32805, (flags_ & kFit) != 0);
    ui::CheckMenuItem(popup, 32771, (flags_ & kMono) != 0);
    ui::CheckMenuItem(popup, 32772, (flags_ & kSkipPrefix) != 0);
    Word handle = reinterpret_cast<Word>(popup);
    const char* name = "PageMenu";
    // The kernel gets the menu under its name before it is shown, with the menu handle passed in
    // the pointer argument.
    PageK()->GetStatus(STATUS_TRANSLATE_MENU, nullptr, reinterpret_cast<Word*>(handle), &name);
    IQorObject* report = nullptr;
    if (Succeeded(PageK()->FindObject("Commander.Report", nullptr, &report, nullptr, nullptr)) && report)
        PageK()->SetCommandHandler(report, 32805, 32811);
    const QPoint g = e->globalPos();
    const int command = ui::TrackPopupMenu(popup, os::POINT{g.x(), g.y()}, this, false);
    delete popup;
    // 0 means that nothing was chosen. The popup is deleted first, since its command id is all
    // that is still needed.
    if (command > 0) OnCommand(command);
}

// Returns false only for ids it does not know; a cut on an empty page still counts as handled.
bool CPageView::OnCommand(int id) {
    switch (id) {
    case 32800:
        SetZoom(4);
        break;
    case 32801:
        SetZoom(2);
        break;
    case 32802:
        SetZoom(1);
        break;
    case 32803:
        SetZoom(0.5);
        break;
    case 32804:
        SetZoom(0.25);
        break;
    case 32805:
        SetZoom(0.1);
        break;
    case 32811:
        // Turning swaps width and height of the paper; the stored item rectangles stay as they
        // are, and only anchored items follow the new edges.
        SetPaper(paperH_, paperW_), ResetScrollSizes();
        break;
    case 32808: {
        // page setup: the paper size in thousandths of an inch (no margins)
        int w = paperW_, h = paperH_;
        if (RunPageSetup(w, h) == ui::IDOK) SetPaper(w, h), ResetScrollSizes();
        break;
    }
    case 57635:
        if (!items_.empty()) {
            // the item leaves the page and the kernel
            const std::size_t i = std::min(current_, items_.size() - 1);
            IQorObject* cut = items_[i];
            // The page drops its pointer before the object is destroyed, so that a later Store or
            // Exchange does not meet a dead item.
            if (page_) page_->Forget(cut);
            PageK()->DestroyObject(cut);
            items_.erase(items_.begin() + std::ptrdiff_t(i));
            rects_.erase(rects_.begin() + std::ptrdiff_t(i));
            // Cutting the last of three items leaves current_ at 2 with two items, so it steps
            // back to 1.
            if (current_ >= items_.size() && current_ > 0) current_ = items_.size() ? items_.size() - 1 : 0;
            UpdateTracker();
        }
        break;
    case 32771:
        flags_ ^= kMono;
        break;
    case 32772:
        flags_ ^= kSkipPrefix;
        break;
    default:
        return false;
    }
    update();
    return true;
}

// ---- printing ----------------------------------------------------------------------------------

ui::PrintJob CPageView::Job(const std::string& name) {
    ui::PrintJob job;
    job.docName = name;
    job.landscape = paperH_ < paperW_;
    // The job captures the view by pointer and must not outlive it.
    job.draw = [this](ui::DC& dc, int, const os::RECT& area) { DrawPage(dc, true, area); };
    return job;
}

int CPageView::Print(bool preview) {
    // the job is named after the frame's title, without its prefix when asked to
    QWidget* frame = window();
    // A view without a parent is its own window and has no frame title, so the job is then called
    // "Report".
    std::string title = frame && frame != this ? frame->windowTitle().toStdString() : "Report";
    std::string shown = title;
    if (flags_ & kSkipPrefix) SkipPrefix(title, &shown);
    // Kept for PageObject::Command, which names the job in its log line and error message.
    lastJobName_ = shown;
    drawFlags_ = preview ? 0x1000200u : AREA_PAINT_PRINT;
    const ui::PrintJob job = Job(shown);
    const int result = preview ? ui::PrintPreview(job, MainWindow()) : ui::Print(job, MainWindow());
    drawFlags_ = AREA_PAINT_PRINT;
    return result;
}

// ---- the page object ---------------------------------------------------------------------------

PageObject::PageObject() {
    children_ = {"Draw.Graph", "Draw.Param", "Draw.Image", "Draw.Header"};
    for (const RECT& r : kDefaultRects) {
        Record16 rec;
        rec.v[0] = r.left, rec.v[1] = r.top, rec.v[2] = r.right, rec.v[3] = r.bottom;
        positions_.push_back(rec);
    }
    IHostKernel* k = PageK();
    // The kernel is given the addresses of the members, so these names stand for the live fields,
    // not for copies.
    k->RegisterParam(this, "Zoom", &zoom_, PARAM_DOUBLE, 1);
    k->RegisterParam(this, "Sizes", sizes_, PARAM_UINT32, 2);
    k->RegisterParam(this, "Children", &children_, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "ChildrenPos", &positions_, PARAM_RECORD16_LIST | PARAM_ARRAY, 1);
    k->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
}

// Only the view is deleted here; the items are destroyed through the kernel in Exchange and
// DestroyPlaced.
PageObject::~PageObject() {
    delete view_.data();
}

// Safe to repeat: the view is made once, and items are made only while the list is empty. The
// view's items, rectangles, zoom and mode are overwritten each time, so unsaved edits there are
// lost.
void PageObject::Prepare() {
    if (!view_) view_ = new CPageView(this, nullptr);
    if (items_.empty()) {
        // only the page item kinds of this module are made from the list, and not too many
        for (std::size_t i = 0; i < children_.size() && items_.size() < kMaxItems; ++i) {
            if (!IsItemName(children_[i])) continue;
            IQorObject* item = nullptr;
            if (Succeeded(PageK()->CreateObject(children_[i].c_str(), nullptr, &item, this, nullptr, nullptr,
                                                nullptr, nullptr)) &&
                item)
                items_.push_back(item);
        }
    }
    // A size of 0 means the default of 10 by 8 inches. Limiting the value before the cast keeps a
    // huge stored number from turning negative.
    const int w = sizes_[0] ? int(std::min<std::uint32_t>(sizes_[0], 1000000)) : 10000;
    const int h = sizes_[1] ? int(std::min<std::uint32_t>(sizes_[1], 1000000)) : 8000;
    view_->SetPaper(w, h);
    view_->items_ = items_;
    view_->rects_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i < positions_.size()) {
            const Record16& r = positions_[i];
            view_->rects_.push_back(RECT{r.v[0], r.v[1], r.v[2], r.v[3]});
        } else {
            view_->rects_.push_back(kNewItemRect);
        }
    }
    // Set directly, since SetZoom would clear the fit flag; the mode goes in next and
    // ResetScrollSizes then acts on both.
    view_->zoom_ = std::isfinite(zoom_) && zoom_ > 0 ? zoom_ : 1.0;
    view_->flags_ = mode_;
    view_->ResetScrollSizes();
}

// Copies the view's layout back into the registered fields. With names false, entries for new
// items stay empty and the caller fills them in, as Exchange does.
void PageObject::Store(bool names) {
    if (!view_) return;
    Touch(); // the layout changed: the kernel keeps it
    // Taken from the pixel size, so a size can shrink slightly: at 96 dpi a width of 8267 is 793
    // pixels and is stored as 8260.
    sizes_[0] = std::uint32_t(std::int64_t(view_->pixW_) * 1000 / view_->ppiX_);
    sizes_[1] = std::uint32_t(std::int64_t(view_->pixH_) * 1000 / view_->ppiY_);
    items_ = view_->items_;
    positions_.clear();
    for (const RECT& r : view_->rects_) {
        Record16 rec;
        rec.v[0] = r.left, rec.v[1] = r.top, rec.v[2] = r.right, rec.v[3] = r.bottom;
        positions_.push_back(rec);
    }
    children_.resize(items_.size());
    if (names)
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const char* n = nullptr;
            PageK()->GetObjectInfo(items_[i], nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (n) children_[i] = n;
        }
    zoom_ = view_->zoom_;
    mode_ = view_->flags_;
}

HResult PageObject::Create(WindowHandle parent, WindowHandle* window, Rect* rect, Word, char* pending, Word,
                           Word, Word) {
    Prepare();
    QWidget* p = ui::toWidget(parent);
    view_->setParent(p);
    // The caller's buffer is shared, not copied: the caller writes an item name into it and the
    // view empties it. It has to live as long as the view uses it.
    view_->pending_ = pending;
    if (rect && rect->right > rect->left) view_->move(rect->left, rect->top);
    // Prepare sized the view before it had this parent, and fitting measures the parent, so the
    // size is worked out again.
    view_->ResetScrollSizes();
    // Qt hides a widget when its parent changes, so visibility must be set after setParent.
    // Without a pending buffer the view stays hidden.
    view_->setVisible(pending != nullptr);
    if (window) *window = ui::toHandle(view_);
    return kOk;
}

// Ends an editing session. When saving, the layout is stored, items become children of the page,
// and then items and page are destroyed. Otherwise, and also for a null exchange, the items are
// thrown away and built again from the stored names and rectangles.
HResult PageObject::Exchange(void* exchange) {
    auto* dx = static_cast<ui::DataExchange*>(exchange);
    if (dx && dx->saving()) {
        Store(false);
        IHostKernel* k = PageK();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const char* n = nullptr;
            k->GetObjectInfo(items_[i], nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
            k->SetObjectParent(items_[i], this, 0);
            if (n && i < children_.size()) children_[i] = n;
        }
        // The pointers move to a local list so that neither the page nor the view still holds an
        // item while it is being destroyed.
        const std::vector<IQorObject*> items = items_;
        items_.clear();
        if (view_) view_->items_.clear();
        for (IQorObject* item : items)
            k->DestroyObject(item);
        // This comes last, as no member may be touched once the page has been handed over for
        // destruction.
        k->DestroyObject(this);
        return kOk;
    }
    // every item goes, also those placed since the last store
    std::vector<IQorObject*> all = items_;
    if (view_)
        for (IQorObject* item : view_->items_)
            if (std::find(all.begin(), all.end(), item) == all.end()) all.push_back(item);
    for (IQorObject* item : all) {
        PageK()->SetObjectParent(item, nullptr, 0);
        PageK()->DestroyObject(item);
    }
    items_.clear();
    if (view_) view_->items_.clear();
    // With the list now empty, Prepare makes the items anew from children_ and positions_.
    Prepare();
    return kOk;
}

// Changes only the page's list; the view removes its own entry and rectangle in OnCommand.
void PageObject::Forget(IQorObject* item) {
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
}

// Destroys the items that are in the view but not in items_, that is, those placed since the last
// Store. The page's own items are left alone.
void PageObject::DestroyPlaced() {
    if (!view_) return;
    for (IQorObject* item : view_->items_)
        if (std::find(items_.begin(), items_.end(), item) == items_.end()) PageK()->DestroyObject(item);
    view_->items_.clear();
}

// Saves for 57603, prints for 57607 and previews for 57609. Other ids also return kOk, though the
// view is prepared for them too.
HResult PageObject::Command(std::int32_t id) {
    if (!view_) Prepare();
    switch (id) {
    case 57603:
        Store(true);
        return kOk;
    case 57607:
    case 57609: {
        const int result = view_->Print(id == 57609);
        // The run's log: what was printed, or that it was not.
        const std::string outcome = view_->lastJobName_ + (result == ui::IDOK       ? ": printed"
                                                           : result == ui::IDCANCEL ? ": cancelled"
                                                                                    : ": failed");
        const std::string line = (id == 57609 ? "Print preview " : "Print ") + outcome;
        // The text is a local string, so the pointer is good only for the duration of this call.
        PageK()->SetStatus(STATUS_TRACE, result, reinterpret_cast<Word>(line.c_str()), 0);
        if (result == 0) // nothing was written (files are written whole or not at all)
            ui::PromptService::messageBox(MainWindow(), "Printing failed: " + view_->lastJobName_, "Print",
                                          ui::MB_OK | ui::MB_ICONERROR);
        // the page that printed goes, which saves its parameters
        PageK()->DestroyObject(this);
        return kOk;
    }
    default:
        return kOk;
    }
}

// Returns null when there is no memory for the object.
IQorObject* MakePage() {
    return new (std::nothrow) PageObject();
}

} // namespace qor::report
