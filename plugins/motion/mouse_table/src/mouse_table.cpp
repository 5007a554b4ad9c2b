/*
 * Moves the stage by mouse on the video image, and hosts the Z panel and the incremental window.
 * For a drag, the move painter's mouse handlers record the pointer, a click outside the Z arrow
 * starts X and Y at once, and the commander's OnUpdateCommand calls IdleStep, which sends new
 * targets when the pointer rests. Those targets lie far off, so EndDrag must stop the motors, on
 * mouse up or through DragWatch. The spectrum painter instead makes finite kernel moves that bring
 * the clicked point to the laser spot.
 */
#include "mouse_table.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

#include "qor/display/display.h"
#include "qor/os/clock.h"
#include "qor/sdk/user_level.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::mousetable {
namespace {

IHostKernel* K() {
    return sdk::Kernel();
}

// What Find fills in. The controller pointer is borrowed from the kernel and not released here;
// pos stays 0 when Find was told not to read the position.
struct Motor {
    IQorController* c = nullptr;
    std::int32_t index = 0;
    double pos = 0;
};

// The motor's controller, index and present position; false when the kernel does not know it, or
// (when the position is asked for) cannot read it.
bool Find(const char* name, Motor* m, bool position = true) {
    IQorObject* c = nullptr;
    // With no position wanted a null pointer is passed, so a motor whose position cannot be read
    // is still found. A success without a controller counts as not found.
    if (!K() ||
        Failed(K()->GetMotorPosition(name, position ? &m->pos : nullptr, nullptr, nullptr, MOVE_KIND_VALUE,
                                     nullptr, &c, &m->index, nullptr, 0, nullptr)) ||
        !c)
        return false;
    m->c = static_cast<IQorController*>(c);
    return true;
}

bool Known(const char* name) {
    Motor m;
    return Find(name, &m, false);
}

// Straight to the controller: the kernel does not see these moves, so a motor that would not stop
// (or not go) is told here.
void Refused(const char* what, const char* name) {
    if (IHostKernel* k = K()) k->ReportError(nullptr, 0, what, name, nullptr, 0);
}

// A motor the kernel does not know is skipped without a report, so EndDrag can name all three
// motors on a stage that has no Z.
void StopMotor(const char* name) {
    Motor m;
    if (Find(name, &m, false) && Failed(m.c->Stop(&m.index, 1)))
        Refused("The stop of %s was refused by its controller: the motor may still be moving\n", name);
}

void Error(const char* what) {
    // Guarded calls this from its own catch block; an exception from the message box would
    // otherwise escape to the caller of the handler.
    try {
        ui::PromptService::messageBox(nullptr, std::string(what) + "\nCheck your motor settings",
                                      "MouseTable error", ui::MB_OK | ui::MB_ICONERROR);
    } catch (...) {
    }
}

// Runs a handler's body and turns an exception into a message and kFail. A plain return inside the
// body still gives kOk, so a click that finds no Y motor counts as handled.
template <class F> HResult Guarded(const char* what, F&& f) {
    try {
        f();
        return kOk;
    } catch (...) {
        Error(what);
        return kFail;
    }
}

os::LOGPEN Pen() {
    os::LOGPEN pen;
    pen.lopnStyle = 0;
    pen.lopnWidth = {1, 1};
    pen.lopnColor = 0x3F3FFF;
    return pen;
}

// Ends the drag when the image window loses the pointer capture or the focus, or is hidden: the
// stage runs towards far targets until it is told to stop. Armed while the stage runs; it stays
// installed (it may not be deleted from inside its own filter call).
class DragWatch : public QObject {
public:
    std::function<void()> lost;
    bool armed = false;
    // Clears itself when the widget is destroyed, so Watch does not call removeEventFilter on a
    // dead window.
    QPointer<QWidget> watched;
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::FocusOut:
        case QEvent::Hide:
        case QEvent::UngrabMouse:
        case QEvent::WindowDeactivate:
            if (armed && lost) {
                // Disarmed before the call because one loss can arrive as several events, such as
                // a focus loss followed by a hide; only the first may end the drag.
                armed = false;
                lost();
            }
            break;
        default:
            break;
        }
        // The event is only observed; returning true would keep it from the image window.
        return false;
    }
};

} // namespace

// ---- commander ------------------------------------------------------------------------------

MouseTableCommander::MouseTableCommander() {
    K()->RegisterParam(this, "MaxZSlider", &maxZ_, PARAM_DOUBLE, 1);
    K()->RegisterParam(this, "MinZSlider", &minZ_, PARAM_DOUBLE, 1);
    K()->RegisterParam(this, "RefreshTime", &refreshTime_, PARAM_UINT32, 1);
    // These three are the steps that IncrementalMoveWindow loads when it opens and writes back in
    // Close.
    K()->RegisterParam(this, "IncX", &inc_[0], PARAM_DOUBLE, 1);
    K()->RegisterParam(this, "IncY", &inc_[1], PARAM_DOUBLE, 1);
    K()->RegisterParam(this, "IncZ", &inc_[2], PARAM_DOUBLE, 1);
}

MouseTableCommander::~MouseTableCommander() {
    // The incremental window points back to this commander, so it goes first, while inc_ and the
    // other members still exist.
    incremental_.reset();
    if (panel_) panel_->OnDestroy();
    panel_.reset();
}

void MouseTableCommander::PanelGone(ZMotorBox* p) {
    // Gives up ownership without deleting, so the box itself is not destroyed by this call. A
    // notice from a box that has already been replaced changes nothing.
    if (panel_.get() == p) panel_.release();
}

HResult MouseTableCommander::CreateWidget(std::int32_t index, const char*, WindowHandle parent,
                                          WindowHandle* child) {
    try {
        // Widgets need a QApplication; under a plain QCoreApplication or none, the panel is
        // refused.
        if (index != 0 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kFail;
        double z = 0;
        // Only a test that the Z motor exists and can be read: the value is not used, and without
        // it there is no panel.
        if (Failed(K()->GetMotorPosition("z", &z, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                         nullptr, nullptr, 0, nullptr)))
            return kFail;
        if (!panel_ || !panel_->window()) { // (also when its bar took its window with it)
            panel_ = std::make_unique<ZMotorBox>(this);
            if (!panel_->CreateChild(ui::toWidget(parent))) {
                // Drops the half-made box, so the next request starts again with a new one.
                panel_.reset();
                return kFail;
            }
            ui::ShowWindow(panel_->window(), true);
        }
        // A repeated request gets the window that already exists; its parent argument is then not
        // used.
        if (child) *child = ui::toHandle(panel_->window());
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult MouseTableCommander::OnCommand(std::int32_t index, const char**) {
    try {
        // The incremental move window (Setup > XYZ Inc) moves the stage: the user level governs it.
        if (index == 1 && !sdk::UserMayOperateInstrument()) return kFail;
        // Only notes the wish. OnUpdateCommand carries it out later, once the status of Z allows
        // it.
        if (index == 2) releaseZ_ = true;
        if (index == 1 && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            if (!incremental_ || !incremental_->window()) { // (also once its window went)
                auto w = std::make_unique<IncrementalMoveWindow>(this);
                // A window that could not be created is dropped here with w, and the next command
                // tries again; the caller still gets kOk.
                if (!w->Create(true)) return kOk;
                incremental_ = std::move(w);
            } else {
                ui::ShowWindow(incremental_->window(), true);
            }
        }
    } catch (...) {
    }
    return kOk;
}

// Besides setting the menu item's state, this call is the clock of the module: it refreshes the Z
// panel, carries out a pending release and drives the move painter's drag.
HResult MouseTableCommander::OnUpdateCommand(std::int32_t index, ICmdUi* ui, std::int32_t* state) {
    try {
        if (ui && index == 1 && !sdk::UserMayOperateInstrument()) {
            ui->Enable(false);
            if (state) *state |= 4;
        }
        const std::uint64_t now = os::CurrentClock().Milliseconds();
        // Refreshing is limited to once in refreshTime_ milliseconds. With 200, a call 200 ms
        // after the last refresh does nothing and one at 201 ms refreshes.
        if (now - lastRefresh_ > refreshTime_) {
            lastRefresh_ = now;
            if (panel_ && panel_->window()) panel_->Refresh();
            // While bit 0 of the status is set, or Z cannot be read, the request stays pending and
            // is tried again at the next due refresh.
            if (releaseZ_) {
                Motor z;
                std::uint32_t status = 0;
                IQorObject* c = nullptr;
                if (Succeeded(K()->GetMotorPosition("Z", &z.pos, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                                    &c, &z.index, &status, 0, nullptr)) &&
                    c && !(status & 1)) {
                    Unheeded(K(), static_cast<IQorController*>(c)->Calibrate(-1, 1, 12),
                             "the joystick's release after the mouse's move");
                    // Cleared whatever Calibrate answered, so a request leads to one attempt and
                    // not to a series of them.
                    releaseZ_ = false;
                }
            }
        }
        // Outside the time limit above, so IdleStep counts update calls and not refreshes. The
        // painter is looked up afresh each time, so no pointer to it can go stale here.
        IQorObject* o = nullptr;
        if (Succeeded(K()->LookupObject("Painter.MouseTableMove", nullptr, nullptr, &o, nullptr, nullptr)) &&
            o)
            static_cast<MouseTableMovePainter*>(o)->IdleStep();
    } catch (...) {
    }
    return kOk;
}

// ---- move painter ---------------------------------------------------------------------------

MouseTableMovePainter::MouseTableMovePainter() = default;

MouseTableMovePainter::~MouseTableMovePainter() = default;

HResult MouseTableMovePainter::GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*, IQorObject*) {
    if (flags) *flags = 392;
    return kOk;
}

// The image's far corner (coordinates and pixels) from the view.
void MouseTableMovePainter::Geometry(void* drawing) {
    auto* ctx = static_cast<display::CAreaDrawContext*>(drawing);
    // Without a context the corner and size of the last call stay in force.
    if (!ctx) return;
    Xe_ = ctx->viewHi[0], Ye_ = ctx->viewHi[1];
    ctx->DataToDevice(Xe_, Ye_, &W_, &H_);
}

HResult MouseTableMovePainter::Draw(std::uint32_t, DcHandle dcHandle, Rect*, IQorObject*, void* drawing,
                                    IQorObject*, std::int32_t*) {
    return Guarded("Draw", [&] {
        auto* ctx = static_cast<display::CAreaDrawContext*>(drawing);
        auto* dc = static_cast<ui::DC*>(dcHandle);
        std::int32_t busy = 0;
        // The arrows appear only while the kernel reports itself busy; a failed status query draws
        // nothing.
        if (!ctx || !dc || Failed(K()->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr)) || !busy) return;
        Geometry(drawing);
        const int W = W_, H = H_;
        int r = 0, s = 0;
        ctx->DataToDevice((ctx->viewLo[0] + ctx->viewHi[0]) / 2, (ctx->viewLo[1] + ctx->viewHi[1]) / 2, &r,
                          &s);
        const int saved = dc->SaveDC();
        dc->SelectPen(Pen());
        // Joins n points with lines, each scaled by unit and shifted by (ox, oy). It does not
        // close the figure: the tables repeat their first point for that.
        auto poly = [&](const int(*p)[2], int n, int ox, int oy, int unit) {
            dc->MoveTo(ox + p[0][0] * unit, oy + p[0][1] * unit);
            for (int i = 1; i < n; ++i)
                dc->LineTo(ox + p[i][0] * unit, oy + p[i][1] * unit);
        };
        if (Known("Y")) {
            // A four-headed arrow around the view's centre, in units of 1/80 of the image width.
            // At 800 pixels a unit is 10, so the figure is 100 wide and 120 high.
            static const int kArrow[][2] = {{-1, -1}, {-1, -4}, {-2, -4}, {0, -6}, {2, -4}, {1, -4}, {1, -1},
                                            {3, -1},  {3, -2},  {5, 0},   {3, 2},  {3, 1},  {1, 1},  {1, 4},
                                            {2, 4},   {0, 6},   {-2, 4},  {-1, 4}, {-1, 1}, {-3, 1}, {-3, 2},
                                            {-5, 0},  {-3, -2}, {-3, -1}, {-1, -1}};
            poly(kArrow, static_cast<int>(std::size(kArrow)), r, s, W / 80);
        }
        if (Known("Z")) {
            // For an image of 800 by 600 the shaft is centred on x = 720, is 20 wide and runs from
            // y = 60 to 540; a marker_ of 0.5 puts m at 300. OnMouseClick tests the same
            // rectangle, so both must change together.
            const int x = W - W / 10, c = W / 80, top = H / 10, bottom = H - H / 10;
            const int m = static_cast<int>((H - H / 5) * marker_ + H / 10);
            // The outline closes at its first point; the last two points then run down the left
            // side to m and across the shaft, which draws the marker.
            const int p[][2] = {{x - c, top},        {x - 2 * c, top},    {x, top - 2 * c},
                                {x + 2 * c, top},    {x + c, top},        {x + c, bottom},
                                {x + 2 * c, bottom}, {x, bottom + 2 * c}, {x - 2 * c, bottom},
                                {x - c, bottom},     {x - c, top},        {x - c, m},
                                {x + c, m}};
            poly(p, static_cast<int>(std::size(p)), 0, 0, 1);
        }
        dc->RestoreDC(saved);
    });
}

// Sends nothing to the motors: it only records the pointer in pixels and in data coordinates, for
// IdleStep to act on.
HResult MouseTableMovePainter::OnMouseMove(std::uint32_t, MouseRecord mouse, IQorObject*, void* drawing,
                                           IQorObject*, std::int32_t*) {
    return Guarded("OnMouseMove", [&] {
        px_ = mouse.x, py_ = mouse.y, X_ = mouse.dataX, Y_ = mouse.dataY;
        // IdleStep does nothing until this is set. A click does not set it, so a click without
        // movement gives just the one move started there.
        tracking_ = true;
        Geometry(drawing);
    });
}

HResult MouseTableMovePainter::OnMouseClick(std::uint32_t, MouseRecord mouse, IQorObject*, void* drawing,
                                            IQorObject*, std::int32_t*) {
    return Guarded("OnMouseClic", [&] {
        Geometry(drawing);
        px_ = mouse.x, py_ = mouse.y, X_ = mouse.dataX, Y_ = mouse.dataY;
        const int W = W_, H = H_;
        // The inside of the Z arrow's shaft as Draw paints it: for 800 by 600, x from 711 to 729
        // and y from 61 to 539.
        const bool inZBox = mouse.x > W - W / 10 - W / 80 && mouse.x < W - W / 10 + W / 80 &&
                            mouse.y > H / 10 && mouse.y < H - H / 10;
        if (inZBox && Known("Z")) {
            // The last pair is the centre of IdleStep's dead zone, the prev pair its test for a
            // resting pointer; both start at the click.
            lastX_ = prevX_ = mouse.x, lastY_ = prevY_ = mouse.y;
            zDrag_ = true;
            const int height = H - 2 * (H / 10);
            // The clicked height becomes the neutral point of the Z drag, 0 at the top and 1 at
            // the bottom. With H = 600, y = 180 gives (180 - 60) / 480 = 0.25. Z itself does not
            // move before MoveZ.
            if (height > 0) marker_ = static_cast<float>(static_cast<double>(mouse.y - H / 10) / height);
            return;
        }
        zDrag_ = false;
        if (!Known("Y")) return;
        lastX_ = prevX_ = mouse.x, lastY_ = prevY_ = mouse.y;
        // Armed before the Go, so that the stage is already watched when it starts.
        Watch(drawing);
        const double far = std::sqrt(Xe_ * Xe_ + Ye_ * Ye_);
        // Speed is the pointer's distance from the data origin as a fraction of the far corner's.
        // With the corner at (4, 3) and the pointer at (2, 1.5) it is 2.5 / 5 = 0.5; an empty view
        // gives 0.
        double speed = far > 0 ? std::sqrt(X_ * X_ + Y_ * Y_) / far : 0;
        Motor x, y;
        if (!Find("X", &x) || !Find("Y", &y)) return;
        x.c->SetSpeed(x.index, &speed, 0, 0);
        // Both channels go to X's controller in one Go, which presumes that Y is a channel of that
        // same controller.
        const std::int32_t channels[2] = {x.index, y.index};
        // The offset is multiplied by 1000 to set a target far away in the pointer's direction: X_
        // = 2 at position 50 gives 2050. The stage is meant to be stopped on the way, not to
        // arrive.
        const double targets[2] = {X_ * 1000 + x.pos, static_cast<float>(Y_ * 1000 + y.pos)};
        if (Failed(x.c->Go(channels, targets, 2)))
            Refused("The move of %s was refused by its controller\n", "X/Y");
    });
}

HResult MouseTableMovePainter::OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*,
                                         std::int32_t*) {
    return Guarded("OnMouseUp", [&] { EndDrag(); });
}

// Ends an X/Y or a Z drag alike, so it need not know which was running. IdleStep and the watch are
// switched off first; otherwise either could act again while the motors are being stopped.
void MouseTableMovePainter::EndDrag() {
    tracking_ = false;
    if (watch_) static_cast<DragWatch*>(watch_.get())->armed = false;
    StopMotor("Y");
    StopMotor("X");
    StopMotor("Z");
}

// Watches the image window while the stage runs (see DragWatch).
void MouseTableMovePainter::Watch(void* drawing) {
    auto* ctx = static_cast<display::CAreaDrawContext*>(drawing);
    QWidget* w = ctx ? ui::toWidget(ctx->owner) : nullptr;
    if (!watch_) {
        auto watch = std::make_unique<DragWatch>();
        // Capturing this is sound because the watch belongs to the painter through watch_. The
        // call is guarded since it comes from Qt's event loop, which must not see an exception.
        watch->lost = [this] { Guarded("OnMouseUp", [&] { EndDrag(); }); };
        watch_ = std::move(watch);
    }
    auto* watch = static_cast<DragWatch*>(watch_.get());
    // The filter moves along when the image is drawn in another window, so only the present one
    // can end the drag. Without a context nothing is watched.
    if (watch->watched != w) {
        if (watch->watched) watch->watched->removeEventFilter(watch);
        watch->watched = w;
        if (w) w->installEventFilter(watch);
    }
    watch->armed = true;
}

// Sends a new target once the pointer has left the dead zone and come to rest, so that a moving
// pointer does not flood the controller with stops and starts.
void MouseTableMovePainter::IdleStep() {
    if (!tracking_) return;
    Guarded("MoveMotor", [&] {
        // Less than 20 pixels on both axes from the last point acted on counts as no movement; 20
        // on either axis is enough to go on.
        if (std::abs(px_ - lastX_) < 20 && std::abs(py_ - lastY_) < 20) {
            prevX_ = px_, prevY_ = py_;
            return;
        }
        if (px_ == prevX_ && py_ == prevY_) {
            // Counting from 0, two calls with a resting pointer raise stable_ to 2 and the third
            // sends the move.
            if (stable_ < 2) {
                ++stable_;
            } else {
                stable_ = 0;
                // The dead zone is centred here from now on, so a pointer that stays put does not
                // send the same move again.
                lastX_ = px_, lastY_ = py_;
                if (zDrag_)
                    MoveZ();
                else
                    MoveXY();
            }
        }
        prevX_ = px_, prevY_ = py_;
    });
}

// Drives Z towards one end of its range, faster the further the pointer is from the clicked
// marker. As with X and Y, the motor runs until EndDrag stops it.
void MouseTableMovePainter::MoveZ() {
    Motor z;
    if (!Find("Z", &z)) return;
    const int H = H_, height = H - 2 * (H / 10);
    double f = height > 0 ? static_cast<double>(py_ - H / 10) / height : 0;
    // The pointer may leave the shaft during the drag; beyond either end it counts as being at
    // that end.
    f = std::clamp(f, 0.0, 1.0);
    StopMotor("Y");
    double lo = 0, hi = 0;
    z.c->GetInfo(z.index, nullptr, nullptr, &lo, &hi, 0, 0);
    const double m = marker_;
    double speed = 0, target = 0;
    // Above the marker Z goes to hi, below it to lo. With m = 0.5, f = 0.25 gives 1 - 0.5 = 0.5,
    // and f = 0.75 gives 0.25 / 0.5 = 0.5. As f lies between 0 and 1, f < m means m is above 0 and
    // f > m means m is below 1, so neither division is by zero.
    if (f < m) {
        speed = 1 - f / m, target = hi;
    } else if (f > m) {
        speed = (f - m) / (1 - m), target = lo;
    } else {
        return;
    }
    z.c->SetSpeed(z.index, &speed, 0, 0);
    if (Failed(z.c->Go(&z.index, &target, 1))) Refused("The move of %s was refused by its controller\n", "Z");
}

// Redirects a running X/Y drag to the pointer's present place, with the same speed rule and far
// targets as the click.
void MouseTableMovePainter::MoveXY() {
    Motor x, y;
    if (!Find("Y", &y)) return;
    const double far = std::sqrt(Xe_ * Xe_ + Ye_ * Ye_);
    double speed = far > 0 ? std::clamp(std::sqrt(X_ * X_ + Y_ * Y_) / far, 0.0, 1.0) : 0;
    // Y is stopped before both go again: a Y that would not stop is not sent a new target.
    if (Failed(y.c->Stop(&y.index, 1))) {
        Refused("The stop of %s was refused by its controller: the motor may still be moving\n", "Y");
        return;
    }
    // Looked up again because the targets are relative to the positions, and Y's first reading was
    // taken before its stop.
    if (!Find("X", &x) || !Find("Y", &y)) return;
    x.c->SetSpeed(x.index, &speed, 0, 0);
    const std::int32_t channels[2] = {x.index, y.index};
    const double targets[2] = {X_ * 1000 + x.pos, static_cast<float>(Y_ * 1000 + y.pos)};
    if (Failed(x.c->Go(channels, targets, 2)))
        Refused("The move of %s was refused by its controller\n", "X/Y");
}

// ---- spectrum painter -----------------------------------------------------------------------

namespace {
void LaserSpot(double* laser) {
    IQorObject* s = nullptr;
    // Zeroed before the lookup, so without a spectrometer the spot is taken to be at the centre of
    // the view.
    laser[0] = laser[1] = 0;
    if (Succeeded(K()->LookupObject("Spectrometer", nullptr, nullptr, &s, nullptr, nullptr)) && s)
        static_cast<IQorSpectrometer*>(s)->GetVideoCalibration(nullptr, laser, nullptr, nullptr, nullptr,
                                                               nullptr);
}
} // namespace

HResult MouseTableSpectrumPainter::GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*,
                                                IQorObject*) {
    if (flags) *flags = 2440;
    return kOk;
}

HResult MouseTableSpectrumPainter::Draw(std::uint32_t, DcHandle dcHandle, Rect*, IQorObject*, void* drawing,
                                        IQorObject*, std::int32_t*) {
    return Guarded("Draw", [&] {
        std::int32_t busy = 0;
        // While bit 0 of the busy status is set, each Draw forgets the last click and its offset,
        // so the cross returns to the laser spot and the next click is measured from the present
        // position alone.
        if (Succeeded(K()->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr)) && (busy & 1)) {
            clickX_ = clickY_ = 0;
            offset_[0] = offset_[1] = 0;
        }
        auto* ctx = static_cast<display::CAreaDrawContext*>(drawing);
        auto* dc = static_cast<ui::DC*>(dcHandle);
        if (!ctx || !dc) return;
        double laser[2];
        LaserSpot(laser);
        int x = clickX_, y = clickY_;
        // Pixel (0, 0) stands for no click; the cross then marks the laser spot, given as an
        // offset from the view's centre.
        if (x == 0 && y == 0)
            ctx->DataToDevice((ctx->viewLo[0] + ctx->viewHi[0]) / 2 + laser[0],
                              (ctx->viewLo[1] + ctx->viewHi[1]) / 2 + laser[1], &x, &y);
        const int saved = dc->SaveDC();
        dc->SelectPen(Pen());
        // Without the null brush the ellipse would be filled and cover the video under it.
        dc->SelectStockObject(ui::NULL_BRUSH);
        dc->MoveTo(x, y - 40);
        dc->LineTo(x, y + 40);
        dc->MoveTo(x - 40, y);
        dc->LineTo(x + 40, y);
        dc->Ellipse(x - 30, y - 30, x + 30, y + 30);
        dc->RestoreDC(saved);
    });
}

HResult MouseTableSpectrumPainter::OnMouseClick(std::uint32_t, MouseRecord mouse, IQorObject*, void*,
                                                IQorObject*, std::int32_t*) {
    return Guarded("OnMouseClic", [&] {
        clickX_ = mouse.x, clickY_ = mouse.y;
        double laser[2];
        LaserSpot(laser);
        Motor x, y;
        // Both positions are read before either motor is sent off, so a stage with only one of
        // them readable does not move at all.
        if (!Find("X", &x) || !Find("Y", &y)) return;
        Unheeded(K(),
                 K()->MoveMotor("X", mouse.dataX + x.pos - laser[0] - offset_[0], nullptr,
                                MOVE_KIND_VALUE | MOVE_HISTORY, 0),
                 "the user's move, told by the kernel");
        Unheeded(K(),
                 K()->MoveMotor("Y", mouse.dataY + y.pos - laser[1] - offset_[1], nullptr,
                                MOVE_KIND_VALUE | MOVE_HISTORY, 0),
                 "the user's move, told by the kernel");
        // Replaced and not added up, since each target above is already the full shift from the
        // image's own position. It must follow both moves, which still need the old value.
        offset_[0] = mouse.dataX - laser[0];
        offset_[1] = mouse.dataY - laser[1];
    });
}

} // namespace qor::mousetable
