// "Commander.Area": the panes that follow the active area and the area menu's commands.
#include "commander.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qor/display/display.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/help.h"
#include "qor/ui/message.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::display {

namespace {

// The commander that panes and tests reach through TheAreaCommander. The constructor sets it, and
// the destructor clears it only while it still points to the object being destroyed, so a
// commander made later is not forgotten when an earlier one goes.
AreaCommander* g_commander = nullptr;

// Sizes and row pitches in pixels: tool buttons are 20 high and 22 apart, data buttons 14 high and
// 18 apart.
constexpr int kToolSize = 20, kToolStep = 22, kDataSize = 14, kDataStep = 18;

// Asks the kernel for the active area. The id is written only when there is one, so callers preset
// their own "no area" value. The error output tells a failed call (its own code) from a call that
// worked but found no area (kFail).
IQorArea* ActiveArea(std::int32_t* id = nullptr, HResult* error = nullptr) {
    IQorObject* area = nullptr;
    std::int32_t areaId = -1;
    const HResult hr = sdk::Kernel()->GetActiveArea(&area, &areaId);
    if (error) *error = Failed(hr) ? hr : (area ? kOk : kFail);
    if (Failed(hr) || !area) return nullptr;
    if (id) *id = areaId;
    return static_cast<IQorArea*>(area);
}

// Looks up a named parameter and gives a pointer through which callers read and also write the
// object's value. A null owner is allowed and gives null, so the refreshes can pass a missing area
// straight in.
template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
    T* p = nullptr;
    if (!owner || Failed(sdk::Kernel()->GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
    return p;
}

std::vector<IQorObject*>* Children(IQorObject* area) {
    return Param<std::vector<IQorObject*>>(area, "Children", PARAM_OBJECT_LIST | PARAM_ARRAY);
}

// Tooltips installed through the kernel: control id, string id (unused), text.
struct ToolTipRecord {
    std::int32_t controlId;
    std::int32_t stringId;
    const char* text;
};

// Sets the Qt tooltip of each control that exists and hands the same texts to the kernel. The
// records only borrow the character pointers of the strings in tips, so tips must stay unchanged
// until the call returns.
void InstallToolTips(QWidget* pane, const std::vector<std::pair<int, std::string>>& tips) {
    std::vector<ToolTipRecord> records;
    for (const auto& [id, text] : tips) {
        records.push_back({id, 0, text.c_str()});
        if (QWidget* b = ui::GetDlgItem(pane, id)) b->setToolTip(QString::fromStdString(text));
    }
    sdk::Kernel()->AddToolTips(ui::toHandle(pane), 0, records.data(), std::int32_t(records.size()));
}

} // namespace

AreaCommander* TheAreaCommander() {
    return g_commander;
}

// ---- buttons -----------------------------------------------------------------------------------

CPaneButton::CPaneButton(QWidget* parent, bool isTool, int mode)
    : QPushButton(parent), modeValue(mode), tool(isTool) {
    // Its picture (a tool's, a curve's ball) is its own drawing; its text names it for the help.
    setProperty("qorOwnerDrawn", true);
    setAttribute(Qt::WA_Hover, true);
    // Without focus a click on a pane leaves the keyboard with the window the user was working in.
    setFocusPolicy(Qt::NoFocus);
}

// Repaints only on a real change, since RefreshToolPane calls this for every built button on each
// pass.
void CPaneButton::SetSelected(bool s) {
    if (selected == s) return;
    selected = s;
    update();
}

// Builds the whole picture in memory and paintEvent merely copies it out. A tool gets an edge and
// its centred picture; a data button starts from a radio ball whose pixels are then recoloured one
// by one.
ui::Bitmap CPaneButton::Render() const {
    const int w = width(), h = height();
    const COLORREF face = ui::GetSysColor(ui::COLOR_BTNFACE);
    ui::Bitmap bmp(w, h, face);
    const bool down = selected || pressed_;
    if (tool) {
        auto dc = ui::DC::fromBitmap(bmp);
        RECT r{0, 0, w, h};
        if (hover || down) dc->DrawEdge(r, down ? ui::BDR_SUNKENOUTER : ui::BDR_RAISEDINNER, ui::BF_RECT);
        if (!picture.isNull()) {
            // A pressed or selected tool shifts its picture one pixel right and down, so it seems
            // to sink with the edge.
            const int x = (w - picture.width()) / 2 + (down ? 1 : 0),
                      y = (h - picture.height()) / 2 + (down ? 1 : 0);
            dc->DrawBitmap(picture, x, y);
        }
        return bmp;
    }
    // a data button: a radio-button ball in the curve's colour
    Record16* pens = nullptr;
    std::int32_t count = 0;
    IQorObject** list = nullptr;
    // A data button whose area is gone, whose index is past the current list or whose area has no
    // pens stays a plain face-coloured square. The index test comes before the pens are read
    // because pens[index] is used below.
    if (!area || Failed(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) || index >= count ||
        Failed(static_cast<IQorArea*>(area)->GetDataStyles(nullptr, &pens, 0, 0, 0, 0)) || !pens)
        return bmp;
    {
        // The drawing context lives only in this block, so it is finished before the loop below
        // reads and writes the bitmap's pixels directly.
        auto dc = ui::DC::fromBitmap(bmp);
        dc->DrawFrameControl(RECT{0, 0, w, h}, ui::DFC_BUTTON, ui::DFCS_BUTTONRADIO | ui::DFCS_CHECKED);
    }
    // Only the low 24 bits are colour. White is replaced by a near black, because a ball shaded
    // from white to white would show nothing.
    COLORREF colour = COLORREF(pens[index].v[3]) & 0xFFFFFF;
    if (colour == 0xFFFFFF) colour = 0x070707;
    // The shading reaches the full curve colour at a third of the height: with h = 14, third is 4
    // and the centre lies at 6.5, 6.5. The max keeps the division below valid for very low
    // buttons.
    const int third = std::max(1, h / 3);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const COLORREF p = bmp.pixel(x, y);
            if (p == face) {
                // Of the background only the top left corner, where x + y is 0, 1 or 2, takes the
                // colour.
                if (x + y < 3) bmp.setPixel(x, y, colour);
            } else if (p == 0) {
                // Black pixels of the frame control are the ones that get coloured: flat when the
                // button is down, otherwise shaded from white at the centre outwards.
                if (down) {
                    bmp.setPixel(x, y, colour);
                    continue;
                }
                // The weight of white is g = 1 - f². For pixel (8, 8) of a 14 by 14 button the
                // distance 2.12 is floored to 2, f is 0.5 and g is 0.75, so a channel of 0 becomes
                // 191 and one of 255 stays 255.
                const double e = std::floor(std::hypot(x - cx, y - cy));
                const double f = std::min(e / third, 1.0), g = 1 - f * f;
                COLORREF shaded = 0;
                for (int c = 0; c < 3; ++c) {
                    const double ch = double((colour >> (8 * c)) & 0xFF);
                    shaded |= COLORREF(std::lround(g * 255 + (1 - g) * ch)) << (8 * c);
                }
                bmp.setPixel(x, y, shaded);
            }
        }
    // Hidden data is crossed out in red, but not while the button is down. The end points lie just
    // outside the bitmap so that both lines run into the corners.
    if (hidden && !down) {
        auto dc = ui::DC::fromBitmap(bmp);
        LOGPEN pen;
        pen.lopnColor = 0x1010FF;
        dc->SelectPen(pen);
        dc->MoveTo(0, 0), dc->LineTo(w, h);
        dc->MoveTo(w - 1, 0), dc->LineTo(-1, h);
    }
    return bmp;
}

void CPaneButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, Render().image());
}

// The base class is not called, so QPushButton's own clicked signal does not fire; the action
// comes from Click on release.
void CPaneButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pressed_ = true;
    update();
}

// A release counts only after a press on this same button, and acts only if the pointer is still
// inside. Dragging off the button before letting go therefore cancels the press.
void CPaneButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    update();
    if (rect().contains(e->position().toPoint())) Click(e->modifiers() & Qt::ControlModifier);
}

void CPaneButton::enterEvent(QEnterEvent*) {
    hover = true;
    update();
}

void CPaneButton::leaveEvent(QEvent*) {
    hover = false;
    update();
}

// Three kinds of button share this. A mode button edits the area's function-mode flags; a tool
// button makes its painter active in the given mode; a data button selects its data or, with Ctrl,
// toggles its hidden bit. Each path that changes the area ends in its Update.
void CPaneButton::Click(bool ctrl) {
    IHostKernel* k = sdk::Kernel();
    IQorArea* active = ActiveArea();
    if (modeValue) {
        std::uint32_t* flags = nullptr;
        // Mode buttons need a live area and its flags word; without them the click does nothing.
        if (!active ||
            Failed(active->GetAreaState(&flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr)) ||
            !flags)
            return;
        // Settings toggles one bit, single clears the display mode, and multiple ORs in the mode
        // remembered by RefreshToolPane. If mode 2 was in use before single was pressed,
        // storedMode is still 2 and comes back here.
        if (modeValue == 3)
            *flags ^= FUNCMODE_FAST;
        else if (modeValue == 1)
            *flags &= ~DISPLAY_MODE_MASK;
        else
            *flags |= storedMode;
        active->Update(nullptr, nullptr, nullptr);
        return;
    }
    // RefreshDataStrip skips the repaint of a button with this flag off, which covers refreshes
    // set off by the updates below. Every way out from here must turn it on again.
    redrawAllowed = false;
    if (ctrl) hidden = !hidden;
    // Ctrl on the tool that is already selected changes nothing in the area.
    if (ctrl && selected && tool) {
        redrawAllowed = true;
        return;
    }
    // Shows the changed cross at once, before the area update below starts its work.
    if (ctrl && !tool) repaint();
    if (!active) {
        redrawAllowed = true;
        return;
    }
    if (tool) {
        std::uint32_t* act = Param<std::uint32_t>(active, "Active", PARAM_UINT32);
        std::vector<IQorObject*>* list = Children(active);
        if (act && list) {
            // The old value is kept because the painter that loses the tool must be told after
            // Active has changed.
            const std::uint32_t previous = *act;
            *act = std::uint32_t(index);
            // The painter list may have shrunk since the button was built, so both the new and the
            // previous index are checked against the present list before use.
            if (std::size_t(index) < list->size()) {
                IQorObject* painter = (*list)[std::size_t(index)];
                if (auto* fm = Param<std::uint32_t>(painter, "FuncMode", PARAM_UINT32)) {
                    *fm = std::uint32_t(painterMode);
                    // The kernel is told of the new FuncMode before the two painters get their
                    // calls: 0 for the previous one, then 1 for the new one. When a click only
                    // changes the mode of the same painter, it gets both.
                    k->NotifyParamsChanged(painter, 0, 0);
                }
                if (previous < list->size()) static_cast<IQorPainter*>((*list)[previous])->Reserved16(0);
                static_cast<IQorPainter*>(painter)->Reserved16(1);
            }
        }
    } else {
        std::uint32_t* current = Param<std::uint32_t>(active, "Index", PARAM_UINT32);
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        active->GetDataList(&list, &count);
        std::uint32_t* options = nullptr;
        active->GetDataStyles(&options, nullptr, 0, 0, 0, 0);
        // Only a plain click moves the area's current data index; Ctrl leaves the selection as it
        // is.
        if (!ctrl && current) *current = std::uint32_t(index);
        if (index < count && list) {
            if (ctrl) {
                // Subtracting 0x80000000 flips bit 31 in unsigned arithmetic and leaves the lower
                // bits alone: 0x00000005 becomes 0x80000005, and a second click brings 0x00000005
                // back.
                if (options) options[index] -= 0x80000000u;
            } else {
                k->SetActiveObject(list[index], 0);
            }
        }
    }
    active->Update(nullptr, nullptr, nullptr);
    redrawAllowed = true;
}

// ---- panes -------------------------------------------------------------------------------------

CPaneDialog::CPaneDialog(int kind, QWidget* parent)
    : ui::Dialog(static_cast<os::HMODULE>(sdk::ThisModule()), 21000, parent), kind_(kind) {}

CPaneDialog::~CPaneDialog() = default;

// The vector holds plain pointers to child widgets, so it is emptied before the base class takes
// the window down; the help handler and the refreshes then find no stale buttons.
void CPaneDialog::OnDestroy() {
    buttons.clear(); // the window deletes its children
    ui::Dialog::OnDestroy();
}

CGraphModeBar::CGraphModeBar(QWidget* parent)
    : ui::Dialog(static_cast<os::HMODULE>(sdk::ThisModule()), 21037, parent) {}

// Swaps each template button for a CPaneButton of the same place and id and stores it in the
// matching member, which RefreshToolPane later uses to show the area's mode.
bool CGraphModeBar::OnInitDialog() {
    // the template's buttons become pane buttons in their places
    const struct {
        int id, mode, bitmap;
        CPaneButton** member;
    } kButtons[] = {{21041, 3, 21029, &settings}, {21039, 1, 21026, &single}, {21040, 2, 21027, &multiple}};
    std::vector<std::pair<int, std::string>> tips;
    for (const auto& b : kButtons) {
        QWidget* placeholder = GetDlgItem(b.id);
        auto* button = new CPaneButton(window(), true, b.mode);
        if (placeholder) {
            button->setGeometry(placeholder->geometry());
            // The placeholder goes before the new button takes its id, so that a lookup by id can
            // find only the new one.
            delete placeholder;
        }
        ui::SetDlgCtrlID(button, b.id);
        button->picture =
            ui::LoadBitmap(static_cast<os::HMODULE>(sdk::ThisModule()), std::uint32_t(b.bitmap), true);
        button->show();
        *b.member = button;
    }
    // tooltips from string 1100 on, one per control in template order
    const int order[] = {21039, 21040, 21041};
    // String 1100 belongs to control 21039, 1101 to 21040 and 1102 to 21041. A missing string
    // gives an empty tooltip.
    for (int i = 0; i < 3; ++i)
        tips.push_back(
            {order[i], os::FindString(static_cast<os::HMODULE>(sdk::ThisModule()), 1100 + i).value_or("")});
    InstallToolTips(window(), tips);
    return true;
}

// ---- commander ---------------------------------------------------------------------------------

AreaCommander::AreaCommander() {
    // A second commander would take over the global pointer from the first.
    g_commander = this;
}

AreaCommander::~AreaCommander() {
    if (g_commander == this) g_commander = nullptr;
    // each window object goes; a window that still lives goes with it
    for (ui::Dialog* d : {static_cast<ui::Dialog*>(graphBar_), static_cast<ui::Dialog*>(toolPane_),
                          static_cast<ui::Dialog*>(dataStrip_)}) {
        // Panes that were never asked for are null. A window still alive is destroyed first, while
        // its dialog object exists to handle OnDestroy.
        if (!d) continue;
        if (d->window()) d->DestroyWindow();
        delete d;
    }
}

// Makes one pane as a child of the given parent. In the container "ToolPaneBar" index 0 is the
// tool pane and index 1 is refused; in any other container, or none, index 0 is the graph-mode bar
// and index 1 the data strip. Asking again replaces the earlier pane of that kind. The child
// handle is written only on success.
HResult AreaCommander::CreateWidget(std::int32_t index, const char* container, WindowHandle parent,
                                    WindowHandle* child) {
    QWidget* p = ui::toWidget(parent);
    const bool toolBar = container && os::IEquals(container, "ToolPaneBar");
    if (index < 0 || index > 1 || (toolBar && index == 1)) return kFail;
    QWidget* made = nullptr;
    if (toolBar) {
        delete toolPane_;
        toolPane_ = new CPaneDialog(0, p);
        if (!toolPane_->CreateChild(p)) return kFail;
        made = toolPane_->window();
        // The help topic is the caption of the button asked about, matched by widget or by control
        // id, and is cut to 39 characters. With no match the topic is empty.
        ui::SetHelpHandler(made, [this](const ui::HelpInfo& info) {
            std::string topic;
            if (toolPane_)
                for (CPaneButton* b : toolPane_->buttons)
                    if (b == info.item || ui::GetDlgCtrlID(b) == info.ctrlId) topic = b->text().toStdString();
            if (topic.size() > 39) topic.resize(39);
            sdk::Kernel()->ShowHelp(0, topic.c_str(), 0, 0);
            return true;
        });
    } else if (index == 0) {
        delete graphBar_;
        graphBar_ = new CGraphModeBar(p);
        if (!graphBar_->CreateChild(p)) return kFail;
        made = graphBar_->window();
        // The bar stays hidden until RefreshToolPane finds an active area. The flags value of all
        // ones makes that refresh treat the new bar as changed, even if area and mode are the same
        // as before.
        made->hide();
        lastFlags_ = 0xFFFFFFFF;
    } else {
        delete dataStrip_;
        dataStrip_ = new CPaneDialog(1, p);
        if (!dataStrip_->CreateChild(p)) return kFail;
        made = dataStrip_->window();
        made->setGeometry(0, 0, kDataSize, made->height());
        ui::SetHelpHandler(made, [](const ui::HelpInfo&) {
            sdk::Kernel()->ShowHelp(0, "Data Selector", 0, 0);
            return true;
        });
        // The new strip has no buttons yet; forgetting the last area makes RefreshDataStrip fill
        // it although the data did not change.
        lastDataArea_ = -1;
    }
    if (child) *child = ui::toHandle(made);
    return kOk;
}

// The command itself is not looked at: being asked for a command's state is the signal to bring
// the panes up to date. Both refreshes compare with remembered values first, so frequent calls
// stay cheap.
HResult AreaCommander::OnUpdateCommand(std::int32_t, ICmdUi*, std::int32_t*) {
    RefreshDataStrip();
    RefreshToolPane();
    return kFail;
}

// For "GetBars" the arguments a2 and a3 are addresses that receive the window handles of the tool
// pane and the data strip. A null address is skipped, and a pane without a window leaves its
// target untouched, so the caller presets it.
HResult AreaCommander::Exec(const char* command, Word, Word a2, Word a3) {
    if (command && os::IEquals(command, "GetBars")) {
        if (a2 && toolPane_ && toolPane_->window())
            *reinterpret_cast<WindowHandle*>(a2) = ui::toHandle(toolPane_->window());
        if (a3 && dataStrip_ && dataStrip_->window())
            *reinterpret_cast<WindowHandle*>(a3) = ui::toHandle(dataStrip_->window());
    }
    return kOk;
}

// Command 3 works through the tool buttons and is handled before the area is looked up. The others
// are first checked against the known numbers, so an unknown one gives kFail and a known one
// without an area gives the lookup's error.
HResult AreaCommander::OnCommand(std::int32_t command, const char**) {
    IHostKernel* k = sdk::Kernel();
    HResult error = kFail;
    if (command == 3) { // zoom: the zoom tool, or back to the first tool
        // The index comes from the last rebuild and is checked because the pane may have no
        // buttons, for example after its window was destroyed.
        if (!toolPane_ || std::size_t(zoomButton_) >= toolPane_->buttons.size()) return kOk;
        CPaneButton* zoom = toolPane_->buttons[std::size_t(zoomButton_)];
        (zoom->selected ? toolPane_->buttons.front() : zoom)->Click(false);
        return kOk;
    }
    IQorArea* area = ActiveArea(nullptr, &error);
    const bool known = (command >= 0 && command <= 2) || command == 32771 || command == 32772 ||
                       command == 32805 || (command >= 32809 && command <= 32812) ||
                       (command >= 32773 && command <= 32803);
    if (!known) return kFail;
    if (!area) return error;
    std::uint32_t *flags = nullptr, *scale = nullptr;
    area->GetAreaState(&flags, &scale, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    switch (command) {
    case 0:
    case 32772:
        // Asks for a rescale on all three axes and keeps their other flags.
        for (int i = 0; i < 3; ++i)
            scale[i] |= SCALE_RESCALE;
        area->Update(nullptr, nullptr, nullptr);
        return kOk;
    case 1:
        scale[(scale[2] & SCALE_ONE_D) ? 1 : 2] = SCALE_RESCALE;
        area->Update(nullptr, nullptr, nullptr);
        return kOk;
    case 2:
    case 32811: {
        std::vector<IQorObject*>* list = Children(area);
        std::uint32_t* active = Param<std::uint32_t>(area, "Active", PARAM_UINT32);
        if (!list || !active || *active >= list->size()) return kFail;
        const std::size_t n = list->size();
        // Tries the active painter first and then the others in list order, stopping at the first
        // that has a PointerReset parameter. With 4 painters and active 2 the order is 2, 0, 1, 3.
        for (std::size_t s = 0; s < n; ++s) {
            const std::size_t i = s == 0 ? *active : (s - 1 < *active ? s - 1 : s);
            if (auto* reset = Param<std::uint32_t>((*list)[i], "PointerReset", PARAM_UINT32)) {
                *reset = 1;
                break;
            }
        }
        area->Update(nullptr, nullptr, nullptr);
        return kOk;
    }
    case 32771:
        return area->Properties(nullptr, 0, nullptr);
    case 32805: {
        std::uint32_t* fc = Param<std::uint32_t>(area, "FlagColor", PARAM_UINT32);
        if (!fc) return kFail;
        // The colours dialog applies each change while it is open, so the eleven words are kept
        // here; any result but IDOK writes them back and redraws the area.
        std::uint32_t copy[11];
        std::copy(fc, fc + 11, copy);
        if (RunColorsDialog(area) != ui::IDOK) {
            std::copy(copy, copy + 11, fc);
            area->Update(nullptr, nullptr, nullptr);
        }
        return kOk;
    }
    case 32809:
    case 32812: {
        // 32809 reverses axis 0 and 32812 axis 1 by exchanging their limits: 0 to 10 becomes 10 to
        // 0. The direction entry is optional and is set to zero when present.
        const int a = command == 32809 ? 0 : 1;
        double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
        double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
        std::int32_t* dir = Param<std::int32_t>(area, "ScaleDir", PARAM_INT32);
        if (!lo || !hi) return kFail;
        std::swap(lo[a], hi[a]);
        if (dir) dir[a] = 0;
        k->UpdateObject(area, 0, nullptr);
        return kOk;
    }
    case 32810:
        *flags ^= FUNCMODE_FAST;
        k->UpdateObject(area, 0, nullptr);
        return kOk;
    default: { // 32773 + n: the properties of painter n
        std::vector<IQorObject*>* list = Children(area);
        // Command 32775 means painter 2. A number past the end of the list is accepted and does
        // nothing.
        const std::size_t n = std::size_t(command - 32773);
        if (list && n < list->size()) return (*list)[n]->Properties(nullptr, 0, nullptr);
        return kOk;
    }
    }
}

// Brings the graph-mode bar and the tool pane in line with the active area. The bar is set when
// area or flags changed, the buttons are rebuilt when area, view or painter count changed, and the
// selection is worked out on every call because Active and FuncMode can change without a rebuild.
void AreaCommander::RefreshToolPane() {
    if (!toolPane_ || !toolPane_->window()) return;
    IHostKernel* k = sdk::Kernel();
    std::int32_t id = -1;
    IQorArea* area = ActiveArea(&id);
    std::uint32_t* active = Param<std::uint32_t>(area, "Active", PARAM_UINT32);
    std::vector<IQorObject*>* list = Children(area);
    std::uint32_t* flags = nullptr;
    std::int32_t view = -1;
    if (area)
        area->GetAreaState(&flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &view);
    const std::uint32_t fm = flags ? *flags : 0;
    if (graphBar_ && graphBar_->window() && graphBar_->single && graphBar_->multiple && graphBar_->settings &&
        (id != lastArea_ || fm != lastFlags_)) {
        lastFlags_ = fm;
        graphBar_->window()->setVisible(area != nullptr);
        const std::uint32_t m = fm & DISPLAY_MODE_MASK;
        graphBar_->single->SetSelected(m == 0);
        graphBar_->multiple->SetSelected(m != 0);
        graphBar_->settings->SetSelected((fm & FUNCMODE_FAST) != 0);
        // Remembered only when not zero, so that going to single mode does not erase the mode that
        // the multiple button must restore.
        if (m) graphBar_->single->storedMode = graphBar_->multiple->storedMode = m;
        for (CPaneButton* b : {graphBar_->single, graphBar_->multiple, graphBar_->settings})
            b->update();
    }
    const std::int64_t painters = list ? std::int64_t(list->size()) : 0;
    QWidget* pane = toolPane_->window();
    if (id != lastArea_ || view != lastView_ || painters != lastPainters_) {
        ++toolRebuilds;
        lastView_ = view, lastPainters_ = painters;
        zoomButton_ = 0;
        std::size_t j = 0;
        std::vector<std::pair<int, std::string>> tips;
        const int x = (pane->width() - kToolSize) / 2 + 1;
        // Runs from the last painter to the first, so the last painter's tools stand at the top of
        // the pane.
        for (std::int64_t p = painters - 1; p >= 0; --p) {
            IQorObject* painter = (*list)[std::size_t(p)];
            const char* name = nullptr;
            k->GetObjectInfo(painter, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
            ModuleInstance module = nullptr;
            std::int32_t w4 = 0, base = 0, w6 = 0;
            painter->QueryInfo(nullptr, &module, &w4, &base, &w6);
            if (!module || !name) continue;
            const auto hm = static_cast<os::HMODULE>(module);
            // Each painter has as many tools as it has pictures: i counts up from 0 until no
            // picture with that number is found.
            for (int i = 0;; ++i) {
                std::string n = name;
                ui::Bitmap picture;
                for (;;) {
                    // A missing picture is looked for under shorter names, cutting at the last dot
                    // each time: for a painter "A.B" first ToolPane.A.B.Icon0, then
                    // ToolPane.A.Icon0.
                    picture = ui::LoadBitmap(hm, "ToolPane." + n + ".Icon" + std::to_string(i), true);
                    if (!picture.isNull()) break;
                    const std::size_t dot = n.rfind('.');
                    if (dot == std::string::npos) break;
                    n.resize(dot);
                }
                if (picture.isNull()) break;
                const char* dot = std::strchr(name, '.');
                std::string text = (dot ? dot + 1 : name);
                // With a string base the text is string base + i, otherwise the part of the name
                // after its first dot. It is cut to 29 characters before it is searched, so the
                // zoom mark and the line break count only within that length.
                if (base) text = os::FindString(hm, std::uint32_t(base + i)).value_or("");
                if (text.size() > 29) text.resize(29);
                if (text.find("Ctrl+M") != std::string::npos) zoomButton_ = int(j);
                // The part before the line break is the tooltip, the part after it the caption
                // that also serves as help topic. Without a break both are the whole text.
                const std::size_t nl = text.find('\n');
                const std::string tip = text.substr(0, nl),
                                  caption = nl == std::string::npos ? text : text.substr(nl + 1);
                CPaneButton* b = nullptr;
                // Buttons are reused by position and made only when more are needed, so a widget
                // that is handling a click is not deleted by the refresh that the click causes.
                if (j < toolPane_->buttons.size()) {
                    b = toolPane_->buttons[j];
                } else {
                    b = new CPaneButton(pane, true, 0);
                    b->setGeometry(x, kToolStep * int(j), kToolSize, kToolSize);
                    ui::SetDlgCtrlID(b, int(j) + 1);
                    toolPane_->buttons.push_back(b);
                }
                b->setText(QString::fromStdString(caption));
                b->picture = std::move(picture);
                b->area = area;
                b->index = int(p);
                b->painterMode = i;
                b->show();
                b->update();
                tips.push_back({int(j) + 1, tip});
                ++j;
            }
        }
        pane->show();
        int right = 0;
        for (std::size_t i = 0; i < toolPane_->buttons.size(); ++i) {
            toolPane_->buttons[i]->setVisible(i < j);
            if (i < j) right = std::max(right, toolPane_->buttons[i]->geometry().right() + 1);
        }
        // The pane can grow wider but not narrower here. Its height follows the tools, with room
        // for at least one: 3 tools give 22 * 3 + 2 = 68.
        pane->resize(std::max(pane->width(), right + 2), kToolStep * int(std::max<std::size_t>(1, j)) + 2);
        if (pane->parentWidget()) pane->parentWidget()->repaint();
        InstallToolTips(pane, tips);
        // Spare buttons stay in the vector, hidden, without a pointer to an area they no longer
        // belong to.
        for (std::size_t i = j; i < toolPane_->buttons.size(); ++i)
            toolPane_->buttons[i]->area = nullptr;
        builtButtons_ = j;
    }
    for (std::size_t i = 0; i < builtButtons_ && i < toolPane_->buttons.size(); ++i) {
        CPaneButton* b = toolPane_->buttons[i];
        bool sel = false;
        // A tool is selected when its painter is the active one and that painter's FuncMode equals
        // the tool's picture number; a painter without FuncMode counts as mode 0.
        if (active && list && std::uint32_t(b->index) == *active && std::size_t(b->index) < list->size()) {
            auto* fmp = Param<std::uint32_t>((*list)[std::size_t(b->index)], "FuncMode", PARAM_UINT32);
            sel = (fmp ? *fmp : 0) == std::uint32_t(b->painterMode);
        }
        b->SetSelected(sel);
    }
    // Set last, because both the bar and the rebuild test above compare with the area of the
    // previous call.
    lastArea_ = id;
}

// Keeps one button per data object of the active area. Nothing is done while area, current index,
// data count, colour sum and revision all match the last call; without an area the list is empty
// and all buttons are hidden.
void AreaCommander::RefreshDataStrip() {
    if (!dataStrip_ || !dataStrip_->window()) return;
    IHostKernel* k = sdk::Kernel();
    std::int32_t id = -1;
    IQorArea* area = ActiveArea(&id);
    std::uint32_t* current = Param<std::uint32_t>(area, "Index", PARAM_UINT32);
    std::int64_t index = -1, count = 0, colours = 0, revision = 0;
    IQorObject** list = nullptr;
    std::int32_t n = 0;
    std::uint32_t* options = nullptr;
    Record16* pens = nullptr;
    if (area && current) {
        index = *current;
        InfoBlock* info = nullptr;
        area->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
        revision = info ? info->words[0] : 0;
        area->GetDataList(&list, &n);
        count = n;
        area->GetDataStyles(&options, &pens, 0, 0, 0, 0);
        // The pen colours are folded into one number, so recolouring a curve is noticed without
        // storing a list of colours.
        for (std::int32_t j = 0; pens && j < n; ++j)
            colours += std::uint32_t(pens[j].v[3]);
    }
    if (id == lastDataArea_ && index == lastIndex_ && count == lastData_ && colours == lastColours_ &&
        revision == lastRevision_)
        return;
    ++dataRebuilds;
    lastDataArea_ = id, lastIndex_ = index, lastData_ = count, lastColours_ = colours,
    lastRevision_ = revision;
    QWidget* strip = dataStrip_->window();
    std::vector<std::pair<int, std::string>> tips;
    std::size_t used = 0;
    for (std::int32_t j = 0; list && j < n; ++j, ++used) {
        CPaneButton* b = nullptr;
        if (std::size_t(j) < dataStrip_->buttons.size()) {
            b = dataStrip_->buttons[std::size_t(j)];
        } else {
            b = new CPaneButton(strip, false, 0);
            // Button j stands at 18 * j, so the fourth begins at 54.
            b->setGeometry(0, kDataStep * j, kDataSize, kDataSize);
            b->setText("D");
            ui::SetDlgCtrlID(b, j + 1);
            dataStrip_->buttons.push_back(b);
        }
        b->area = area;
        b->index = j;
        // Set directly, without SetSelected, as the repaint comes with the update below, unless
        // the button is in the middle of its own Click.
        b->selected = std::int64_t(j) == index;
        b->hidden = options && (options[j] & 0x80000000u);
        b->show();
        if (b->redrawAllowed) b->update();
        const char* title = nullptr;
        k->GetObjectInfo(list[j], nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        tips.push_back({j + 1, title ? title : ""});
    }
    // Buttons beyond the data count are kept for reuse, hidden and cut off from the area.
    for (std::size_t i = used; i < dataStrip_->buttons.size(); ++i) {
        dataStrip_->buttons[i]->hide();
        dataStrip_->buttons[i]->area = nullptr;
    }
    strip->show();
    InstallToolTips(strip, tips);
}

} // namespace qor::display
