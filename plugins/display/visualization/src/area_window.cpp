// The area window: a child window that shows one area, with its scroll bars and corner button,
// and that turns paint, mouse, key, scroll and size events into the area's calls.
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

#include "area.h"
#include "qor/ui/command.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::display {

namespace {
// Carries events between Qt and a display area in both directions. Qt events arrive at the widget,
// are turned into Win32-style flags, key codes and client coordinates, and go to the area; the
// free functions below are the way back, by which scroll state, repaints, size queries and menus
// reach the widget from its handle. Widget and area point at each other, so teardown has two
// routes: deleting the widget destroys the area too, while DestroyAreaWindow cuts the link first
// and leaves the area alone. A paint counter shared by the last functions decides whether a
// repaint runs at once or waits.
constexpr int kCornerSize = 18;
constexpr int kCornerId = 100;
constexpr int kCornerBitmap = 21028;

// The classic virtual-key codes of the keys the area passes on.
int VirtualKey(int qtKey) {
    // Zero means the key has no code here, and keyPressEvent then falls back to the typed text.
    switch (qtKey) {
    case Qt::Key_PageUp:
        return 0x21;
    case Qt::Key_PageDown:
        return 0x22;
    case Qt::Key_End:
        return 0x23;
    case Qt::Key_Home:
        return 0x24;
    case Qt::Key_Left:
        return 0x25;
    case Qt::Key_Up:
        return 0x26;
    case Qt::Key_Right:
        return 0x27;
    case Qt::Key_Down:
        return 0x28;
    case Qt::Key_Insert:
        return 0x2D;
    case Qt::Key_Delete:
        return 0x2E;
    default:
        return 0;
    }
}

// Packs buttons and modifiers into the bits of a Win32 mouse message: left button with Ctrl held
// gives 0x1 | 0x8 = 0x9.
std::uint32_t KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    std::uint32_t f = 0;
    if (buttons & Qt::LeftButton) f |= 0x1;
    if (buttons & Qt::RightButton) f |= 0x2;
    if (mods & Qt::ShiftModifier) f |= 0x4;
    if (mods & Qt::ControlModifier) f |= 0x8;
    if (buttons & Qt::MiddleButton) f |= 0x10;
    return f;
}
} // namespace

class CAreaWindow : public QWidget {
public:
    // The area must not be null: it is given its window and owner handle here, before the caller
    // has the widget.
    CAreaWindow(DisplayArea* area, QWidget* parent) : QWidget(parent), area_(area) {
        setObjectName("AreaWindow");
        // Without tracking Qt sends moves only while a button is down, and the cursor would not
        // follow a hovering pointer.
        setMouseTracking(true);
        setFocusPolicy(Qt::ClickFocus);
        // Qt no longer clears the background before a paint, so the area has to cover its whole
        // client rectangle.
        setAttribute(Qt::WA_OpaquePaintEvent);
        for (int bar = 0; bar < 2; ++bar) {
            bars_[bar] = new QScrollBar(bar == 0 ? Qt::Horizontal : Qt::Vertical, this);
            bars_[bar]->hide();
            QObject::connect(bars_[bar], &QScrollBar::actionTriggered, this,
                             [this, bar](int action) { OnScrollAction(bar, action); });
        }
        ui::SetDlgCtrlID(this, 0);
        setGeometry(0, 0, 400, 300);
        area_->window_ = this;
        area_->SetOwner(ui::toHandle(this));
    }
    // Runs the full teardown when Qt deletes the widget, for instance along with its parent. The
    // member is cleared first, so an event or call that comes back during the steps below finds no
    // area and returns. The area is destroyed last, after it has let go of this window.
    ~CAreaWindow() override {
        if (!area_) return;
        DisplayArea* area = area_;
        area_ = nullptr;
        area->SetOwner(nullptr);
        area->WindowGone(this);
        area->DetachWindow();
        sdk::Kernel()->DestroyObject(area);
    }

    void Forget() { area_ = nullptr; }
    QScrollBar* Bar(int i) const { return bars_[i]; }

    // The space left for the area once the visible bars are taken off, never negative. A bar
    // counts only when really on screen, so before the window is shown this is the full size.
    QRect ClientRect() const {
        int w = width(), h = height();
        if (bars_[1]->isVisible()) w -= bars_[1]->sizeHint().width();
        if (bars_[0]->isVisible()) h -= bars_[0]->sizeHint().height();
        return QRect(0, 0, std::max(0, w), std::max(0, h));
    }

    // Takes two states, horizontal first. Qt's range ends at the last reachable position, not at
    // the content's end: max 100 with page 30 gives 0 to 70. While applying_ is set, resizeEvent
    // does not report a size to the area, which could otherwise lead back here.
    void Apply(const ScrollState* s) {
        applying_ = true;
        for (int bar = 0; bar < 2; ++bar) {
            QScrollBar* b = bars_[bar];
            b->setVisible(s[bar].visible);
            b->setEnabled(s[bar].enabled);
            b->setRange(0, std::max(0, s[bar].max - s[bar].page));
            b->setPageStep(std::max(1, s[bar].page));
            b->setValue(s[bar].pos);
        }
        LayoutBars();
        applying_ = false;
        update();
    }

    // The pointer "moved" in place: the painter under it sets the cursor again.
    void RefreshCursor() {
        const QPoint p = mapFromGlobal(QCursor::pos());
        if (rect().contains(p)) SetCursorAt(p, QGuiApplication::keyboardModifiers());
    }

    void SetCursorAt(QPoint p, Qt::KeyboardModifiers mods) {
        if (!area_) return;
        std::uint32_t flags = 0;
        // Ctrl wins when both keys are held; the values match the bits of KeyFlags.
        if (mods & Qt::ControlModifier)
            flags = 8;
        else if (mods & Qt::ShiftModifier)
            flags = 4;
        CursorHandle cursor = nullptr;
        area_->OnSetCursor(ui::toHandle(this), flags, p.x(), p.y(), &cursor);
        // A handle of -1 means leave the cursor as it is, while null drops back to the inherited
        // one.
        if (cursor == reinterpret_cast<CursorHandle>(-1)) return;
        if (cursor)
            ui::SetCursor(this, static_cast<const QCursor*>(cursor));
        else
            unsetCursor();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (!area_) return;
        // The DC is built on the painter and declared after it, so it is destroyed first.
        auto dc = ui::DC::fromPainter(&painter);
        const QRect c = ClientRect();
        Rect r{0, 0, c.width(), c.height()};
        area_->paintingWindow_ = true;
        area_->Paint(dc.get(), &r, AREA_PAINT_SCREEN);
        area_->paintingWindow_ = false;
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        LayoutBars();
        if (area_ && !applying_) area_->OnSize(ui::toHandle(this));
    }
    // The bars become visible along with the window, so the client size may differ from what was
    // reported before; the area is told again.
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        if (area_) area_->OnSize(ui::toHandle(this));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!area_) return;
        if (e->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(e);
            return;
        }
        setFocus(Qt::MouseFocusReason);
        IQorObject* active = nullptr;
        sdk::Kernel()->GetActiveArea(&active, nullptr);
        // A click on an inactive area only activates it. captured_ stays false, so the drag and
        // release that follow are not passed on either.
        if (active != area_) {
            sdk::Kernel()->SetActiveArea(area_);
            return;
        }
        captured_ = true;
        const QPoint p = e->position().toPoint();
        area_->OnMouseDown(ui::toHandle(this), KeyFlags(e->buttons(), e->modifiers()), p.x(), p.y());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!area_) return;
        const QPoint p = e->position().toPoint();
        // Moves reach the area as a drag only after a press it received; otherwise, with no button
        // down, they just choose the cursor.
        if (captured_)
            area_->OnMouseMove(ui::toHandle(this), KeyFlags(e->buttons(), e->modifiers()), p.x(), p.y());
        else if (!e->buttons())
            SetCursorAt(p, e->modifiers());
    }
    // Qt has already removed the released button from buttons(), so bit 0x1 is not set in these
    // flags.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!area_ || e->button() != Qt::LeftButton || !captured_) return;
        captured_ = false;
        const QPoint p = e->position().toPoint();
        area_->OnMouseUp(ui::toHandle(this), KeyFlags(e->buttons(), e->modifiers()), p.x(), p.y());
    }
    // captured_ is not set here, so the release that ends a double click is not sent to the area.
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (!area_) return;
        const QPoint p = e->position().toPoint();
        area_->OnDoubleClick(ui::toHandle(this), KeyFlags(e->buttons(), e->modifiers()), p.x(), p.y());
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (!area_) return;
        // The flag 2 is the right button bit of KeyFlags. The point is in screen coordinates,
        // unlike in the other mouse handlers.
        area_->OnMouseDown(ui::toHandle(this), 2, e->globalPos().x(), e->globalPos().y());
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!area_) return;
        // Laid out like the lParam of a Win32 key message: repeat count in the low word, scan code
        // from bit 16. Count 1 with scan code 0x1E gives 0x1E0001.
        const Word keyData = Word(std::max(1, e->count())) | (Word(e->nativeScanCode() & 0xFF) << 16);
        if (const int vk = VirtualKey(e->key())) {
            // Text that starts with a control character, such as Enter or Escape, is left to
            // QWidget.
            area_->HandleKey(0, vk, e->count(), keyData);
        } else if (!e->text().isEmpty() && e->text().at(0).unicode() >= 0x20) {
            // One key press can yield several UTF-16 units, sent one by one; the area is checked
            // each time because handling one may detach it.
            for (QChar c : e->text())
                if (area_) area_->HandleKey(0, c.unicode(), e->count(), keyData);
        } else {
            QWidget::keyPressEvent(e);
        }
        RefreshCursor();
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        // Ctrl and Shift take part in the cursor choice, so letting go of either can change it
        // without a mouse move.
        if (e->key() == Qt::Key_Control || e->key() == Qt::Key_Shift) RefreshCursor();
        QWidget::keyReleaseEvent(e);
    }

private:
    void LayoutBars() {
        const int vw = bars_[1]->sizeHint().width(), hh = bars_[0]->sizeHint().height();
        // isVisibleTo also answers correctly before the window itself is shown, which isVisible
        // does not. With both bars 16 thick in a 400 by 300 window, they end at 384 and 284 and
        // leave the corner square free.
        const bool hv = bars_[0]->isVisibleTo(this), vv = bars_[1]->isVisibleTo(this);
        bars_[0]->setGeometry(0, height() - hh, width() - (vv ? vw : 0), hh);
        bars_[1]->setGeometry(width() - vw, 0, vw, height() - (hv ? hh : 0));
    }

    // Scroll codes: a line is 1, a page 10, the thumb its position; never past the end.
    void OnScrollAction(int bar, int action) {
        if (!area_) return;
        const ScrollState& s = area_->Scroll(bar);
        int pos = s.pos;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            pos = std::max(0, pos - 1);
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            pos += 1;
            break;
        case QAbstractSlider::SliderPageStepSub:
            pos = std::max(0, pos - 10);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            pos += 10;
            break;
        case QAbstractSlider::SliderMove:
            pos = bars_[bar]->sliderPosition();
            break;
        case QAbstractSlider::SliderToMinimum:
            pos = 0;
            break;
        case QAbstractSlider::SliderToMaximum:
            pos = s.max;
            break;
        default:
            break;
        }
        // Clamping to zero comes last, so a page larger than the content gives 0. With max 100 and
        // page 30, a jump to the end asks for 100 and gets 70.
        pos = std::max(0, std::min(pos, s.max - s.page));
        area_->OnScroll(ui::toHandle(this), pos, bar);
        // the bar shows what the area made of it
        bars_[bar]->setSliderPosition(area_ ? area_->Scroll(bar).pos : pos);
    }

    DisplayArea* area_;
    QScrollBar* bars_[2] = {};
    bool captured_ = false;
    bool applying_ = false;
};

WindowHandle CreateAreaWindow(DisplayArea* area, WindowHandle parent) {
    QWidget* p = ui::toWidget(parent);
    auto* w = new CAreaWindow(area, p);
    w->show();
    return ui::toHandle(w);
}

void DestroyAreaWindow(CAreaWindow* window) {
    if (!window) return;
    // Must come before the delete, or the destructor would destroy the area as well.
    window->Forget();
    delete window;
}

// The owner's widget becomes the parent and deletes the button. The click handler keeps a plain
// pointer, so the area has to outlive the button. The letter stays as the label if the bitmap
// cannot be loaded, and as the accessible name if it can.
QWidget* CreateCornerButton(DisplayArea* area, WindowHandle owner) {
    QWidget* o = ui::toWidget(owner);
    if (!o) return nullptr;
    auto* b = new QPushButton("Z", o);
    ui::SetDlgCtrlID(b, kCornerId);
    const ui::Bitmap image = ui::LoadBitmap(static_cast<os::HMODULE>(sdk::ThisModule()), kCornerBitmap, true);
    if (!image.isNull()) {
        b->setIcon(QIcon(QPixmap::fromImage(image.image())));
        b->setText(QString());
        b->setAccessibleName("Z");
    }
    QObject::connect(b, &QPushButton::clicked, b, [area] { area->OnCornerButton(); });
    b->show();
    return b;
}

void PlaceCornerButtonIn(QWidget* button, WindowHandle owner) {
    auto* w = dynamic_cast<CAreaWindow*>(ui::toWidget(owner));
    if (!button || !w) return;
    const QRect c = w->ClientRect();
    // QRect::right() is the last pixel inside, hence the + 1: a client area of 300 by 200 puts the
    // button at 282, 182.
    button->setGeometry(c.right() + 1 - kCornerSize, c.bottom() + 1 - kCornerSize, kCornerSize, kCornerSize);
    if (button->isHidden()) button->show();
    button->raise();
}

void ApplyScrollBars(WindowHandle owner, const ScrollState* bars) {
    if (auto* w = dynamic_cast<CAreaWindow*>(ui::toWidget(owner))) w->Apply(bars);
}

namespace {
// A count rather than a flag, so that nested paints stay marked until the outermost one leaves.
// Each EnterAreaPaint needs its LeaveAreaPaint, or RepaintWindow would keep deferring.
int g_areaPaints = 0;
}

void EnterAreaPaint() {
    ++g_areaPaints;
}
void LeaveAreaPaint() {
    if (g_areaPaints > 0) --g_areaPaints;
}
bool AnyAreaPainting() {
    return g_areaPaints > 0;
}

void RepaintWindow(WindowHandle owner) {
    QWidget* w = ui::toWidget(owner);
    if (!w) return;
    // A repaint from inside a paint would paint the same backing store again while its painter
    // is active (Qt paints it regardless, after a warning): it waits for the loop instead.
    if (AnyAreaPainting() || w->testAttribute(Qt::WA_WState_InPaintEvent) || w->paintingActive())
        w->update();
    else
        w->repaint();
}

void InvalidateWindow(WindowHandle owner) {
    if (QWidget* w = ui::toWidget(owner)) w->update();
}

// Gives 0 by 0 when the handle has no widget, and the full size for a widget that is not an area
// window.
void ClientSizeOf(WindowHandle owner, int& width, int& height) {
    width = height = 0;
    if (auto* w = dynamic_cast<CAreaWindow*>(ui::toWidget(owner))) {
        const QRect c = w->ClientRect();
        width = c.width(), height = c.height();
    } else if (QWidget* q = ui::toWidget(owner)) {
        width = q->width(), height = q->height();
    }
}

int TrackAreaMenu(const void* menu, bool checkFast, int x, int y, WindowHandle owner) {
    const auto* m = static_cast<const os::res::Menu*>(menu);
    QMenu* popup = ui::LoadPopupMenu(*m);
    if (!popup) return 0;
    if (checkFast) ui::CheckMenuItem(popup, 32810, true);
    Word handle = reinterpret_cast<Word>(popup);
    const char* name = "AreaMenu";
    // The popup pointer itself travels in the Word* argument, not the address of a variable. This
    // has to happen before the menu is shown for changes to its items to be seen.
    sdk::Kernel()->GetStatus(STATUS_TRANSLATE_MENU, nullptr, reinterpret_cast<Word*>(handle), &name);
    const int command = ui::TrackPopupMenu(popup, os::POINT{x, y}, ui::toWidget(owner), false);
    delete popup;
    return command;
}

} // namespace qor::display
