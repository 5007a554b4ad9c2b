// The "Raman Acquisition Setup" window (110): the dispatcher's two set-up panels for the whole
// run or for one row of the map list.
#include "acq_setup_dialog.h"
#include "dialogs.h"

#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>
#include <functional>

#include "param_file.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multiwell {

namespace {

namespace res = os::res;
using Kind = res::ControlKind;

const res::DialogTemplate& AcqTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 110;
        t.caption = "Raman Acquisition Setup";
        t.width = 476;
        t.height = 260;
        // A sizing border: on a screen too small for both panels side by side (or at a large
        // font) the window takes the screen's work area and the panels scroll sideways.
        t.style = res::WS_POPUP | res::WS_CAPTION | res::WS_SYSMENU | 0x00040000u;
        t.controls = {Ctl(1021, Kind::GroupBox, "Options", {4, 4, 232, 226}),
                      Ctl(1020, Kind::GroupBox, "Instrument", {240, 4, 232, 226}),
                      Ctl(6065, Kind::Button, "Load", {4, 238, 50, 14}),
                      Ctl(12, Kind::Button, "Save", {58, 238, 50, 14}),
                      Ctl(3, Kind::Button, "Apply", {314, 238, 50, 14}),
                      Ctl(1, Kind::Button, "OK", {368, 238, 50, 14}, res::BS_DEFPUSHBUTTON),
                      Ctl(2, Kind::Button, "Cancel", {422, 238, 50, 14})};
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(AcqTemplate);

IQorObject* Dispatcher(bool create) {
    IQorObject* d = nullptr;
    const HResult r =
        create ? K()->FindObject("Recorder.Dispather", "MultiWell", &d, nullptr, nullptr)
               : K()->LookupObject("Recorder.Dispather", "MultiWell", nullptr, &d, nullptr, nullptr);
    return Succeeded(r) ? d : nullptr;
}

void SetMemory(std::uint32_t value) {
    std::uint32_t* memory = nullptr;
    if (Succeeded(K()->GetParam(nullptr, "DispatherMemory", &memory, PARAM_UINT32, nullptr, nullptr, 0)) &&
        memory)
        *memory = value;
}

bool RunIdle() {
    RecorderMultiWell* r = FindRecorder(false);
    return !r || r->state == 0;
}

} // namespace

AcqSetupDialog::AcqSetupDialog(QWidget* parent) : ui::Dialog(&AcqTemplate(), parent) {}

AcqSetupDialog::~AcqSetupDialog() {
    Finish();
}

void AcqSetupDialog::Begin() {
    IQorObject* d = Dispatcher(true);
    if (!d) return;
    SetMemory(1);
    if (!RunIdle()) return;
    IQorObject* motors = nullptr;
    if (Succeeded(K()->FindObject("Recorder.Motors", nullptr, &motors, nullptr, nullptr)) && motors) {
        static_cast<IQorRecorder*>(motors)->Prepare(0, nullptr, nullptr, 0);
        static_cast<IQorRecorder*>(d)->Prepare(4, nullptr, motors, 0);
    }
}

void AcqSetupDialog::Finish() {
    // The dispatcher's set-up run (for the motors' recorder) ends with the window: with no
    // multi-well run busy, the running processes are that run.
    // A stop the controller does not take is sent again, and told, by the kernel.
    if (RunIdle() && Dispatcher(false))
        Unheeded(K(), K()->ControlProcess(nullptr, 0), "the set-up run's end");
}

QWidget* AcqSetupDialog::PanelArea() {
    QWidget* w = window();
    area_ = new QScrollArea(w);
    area_->setObjectName("PanelArea");
    area_->setFrameShape(QFrame::NoFrame);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panels' groups keep their places: the area's contents start where the window's do.
    auto* content = new QWidget;
    int right = 0, bottom = 0;
    for (int id : {1021, 1020})
        if (QWidget* group = GetDlgItem(id)) {
            const QRect at = group->geometry();
            group->setParent(content);
            group->setGeometry(at);
            group->show();
            right = std::max(right, at.right());
            bottom = std::max(bottom, at.bottom());
        }
    content->resize(right + 1 + ui::DluToPixelsX(w, 4), bottom + 1);
    area_->setWidget(content);
    area_->show();
    // Load and Save stay at the left, Apply, OK and Cancel at the right, all at the bottom; the
    // area takes the rest.
    for (int id : {6065, 12, 3, 1, 2})
        if (QWidget* b = GetDlgItem(id))
            buttons_.push_back(
                {b, b->x() < w->width() / 2 ? b->x() : b->x() - w->width(), b->y() - w->height()});
    ui::OnResize(w, [this] { Layout(); });
    Layout();
    return content;
}

void AcqSetupDialog::Layout() {
    QWidget* w = window();
    if (!w || !area_) return;
    int top = w->height();
    for (const Anchored& a : buttons_)
        if (a.button) {
            a.button->move(a.x < 0 ? w->width() + a.x : a.x, w->height() + a.y);
            top = std::min(top, a.button->y());
        }
    area_->setGeometry(0, 0, w->width(), std::max(top - ui::DluToPixelsY(w, 2), 1));
}

bool AcqSetupDialog::OnInitDialog() {
    QWidget* content = PanelArea();
    // Wider than a small screen (or at a large font): the window keeps to the work area.
    ui::KeepOnScreen(window());
    if (IQorObject* d = Dispatcher(true)) {
        void* panels[2] = {nullptr, nullptr};
        d->Properties(ui::toHandle(content), 0, &panels[0]);
        d->Properties(ui::toHandle(content), 256, &panels[1]);
        const int left[2] = {8, 244};
        for (int i = 0; i < 2; ++i)
            if (QWidget* p = ui::toWidget(panels[i])) {
                ui::MoveWindow(p, ui::DluToPixelsX(window(), left[i]), ui::DluToPixelsY(window(), 14),
                               ui::DluToPixelsX(window(), 224), ui::DluToPixelsY(window(), 212));
                p->show();
            }
    }
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "MWSetupDialog");
    ui::SetFocus(GetDlgItem(1));
    return true;
}

void AcqSetupDialog::Commit(std::uint32_t memory) {
    SetMemory(memory);
    SampleMapList* list = FindMapList(false);
    if (row < 0 || !list || row >= list->list.Size()) return;
    AcqSetup setup;
    if (Failed(CaptureSetup(setup))) return;
    list->list.entries[static_cast<std::size_t>(row)].setup =
        static_cast<std::int16_t>(list->list.FindOrAddAcqSetup(&setup));
    list->list.Compact();
    if (MainDialog* m = Main()) m->RefreshListWindow();
}

bool AcqSetupDialog::OnCommand(int id, int code) {
    switch (id) {
    case 3:
        Commit(0);
        return true;
    case 1:
        Commit(0);
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "MWSetupDialog");
        ui::ShowWindow(window(), false);
        Finish();
        return true;
    case 2:
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "MWSetupDialog");
        ui::ShowWindow(window(), false);
        Finish();
        return true;
    case 12:
        Commit(1);
        SaveParamFile(kParamAcq);
        return true;
    case 6065:
        OpenParamFile(kParamAcq);
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

} // namespace qor::multiwell
