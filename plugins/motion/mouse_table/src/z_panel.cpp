#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mouse_table.h"
#include "qor/os/dialog_builder.h"
#include "qor/ui/window.h"

namespace qor::mousetable {
namespace {

IHostKernel* ZPanelK() {
    return sdk::Kernel();
}

os::res::DialogControl ZPanelCtl(int id, os::res::ControlKind kind, std::string caption,
                                 os::res::DialogRect r, std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD);
}

// The ends of the slider's range the operator may type, in the motor's unit.
constexpr double kZLimit = 1e9;

} // namespace

os::res::DialogTemplate ZPanelTemplate() {
    using Kind = os::res::ControlKind;
    os::res::DialogTemplate t;
    t.id = kZTemplate;
    t.width = 40;
    t.height = 58;
    t.style = os::res::WS_CHILD;
    t.controls = {ZPanelCtl(kZGroup, Kind::GroupBox, "Z Motor", {1, 0, 38, 57}),
                  ZPanelCtl(kZTop, Kind::Edit, "", {4, 9, 32, 11}, os::res::ES_AUTOHSCROLL),
                  ZPanelCtl(kZSlider, Kind::Custom, "", {14, 21, 12, 22}),
                  ZPanelCtl(kZBottom, Kind::Edit, "", {4, 44, 32, 11}, os::res::ES_AUTOHSCROLL)};
    t.controls[2].className = "msctls_trackbar32";
    return t;
}

ZMotorBox::ZMotorBox(MouseTableCommander* owner)
    : ui::Dialog(sdk::ThisModule(), kZTemplate, nullptr), owner_(owner) {}

void ZMotorBox::StopTimer() {
    delete timer_.data();
}

ZMotorBox::~ZMotorBox() {
    StopTimer();
    if (window()) DestroyWindow();
}

void ZMotorBox::OnDestroy() {
    StopTimer();
    if (owner_) owner_->PanelGone(this);
    owner_ = nullptr;
}

bool ZMotorBox::OnInitDialog() {
    if (auto* s = qobject_cast<QSlider*>(GetDlgItem(kZSlider))) s->setOrientation(Qt::Vertical);
    Show(kZTop);
    Show(kZBottom);
    // The slider starts at the present z, so opening the panel moves nothing.
    Refresh();
    lastTarget_ = Target();
    // The timer belongs to the panel's window: it goes with it.
    auto* timer = new QTimer(window());
    QObject::connect(timer, &QTimer::timeout, timer, [this] {
        try {
            Tick();
        } catch (...) {
        }
    });
    timer->start(100);
    timer_ = timer;
    return true;
}

// Takes the typed end of the slider's range in field `id`, read whole: a refused text gives one
// message and the field shows the value in force again. Only Enter, leaving the field and OK
// commit a text; the timer, the refresh and the slider use the values in force.
bool ZMotorBox::Commit(int id) {
    if (!owner_) return false;
    double& value = id == kZTop ? owner_->maxZ_ : owner_->minZ_;
    double typed = value;
    ui::DataExchange dx(window(), true);
    dx.Number(id, typed, -kZLimit, kZLimit, id == kZTop ? "Z Motor top" : "Z Motor bottom");
    if (dx.failed()) {
        Show(id);
        return false;
    }
    value = typed;
    return true;
}

void ZMotorBox::Show(int id) {
    if (!owner_) return;
    char text[64];
    std::snprintf(text, sizeof text, "%0.0f", id == kZTop ? owner_->maxZ_ : owner_->minZ_);
    ui::SetWindowText(GetDlgItem(id), text);
}

double ZMotorBox::Target() const {
    const int pos = ui::GetPos(GetDlgItem(kZSlider));
    return owner_->minZ_ + (owner_->maxZ_ - owner_->minZ_) * (100 - pos) * 0.01;
}

void ZMotorBox::Refresh() {
    if (dragged_ || !owner_) return;
    double z = 0;
    if (Failed(ZPanelK()->GetMotorPosition("Z", &z, nullptr, nullptr, MOVE_KIND_STEP, nullptr, nullptr,
                                           nullptr, nullptr, 0, nullptr)))
        return;
    const double top = owner_->maxZ_, bottom = owner_->minZ_;
    if (top == bottom) return;
    const double pos = std::clamp(100 - (z - bottom) * 100 / (top - bottom), 0.0, 100.0);
    if (!std::isfinite(pos)) return;
    loading_ = true;
    ui::SetPos(GetDlgItem(kZSlider), static_cast<int>(pos));
    loading_ = false;
}

void ZMotorBox::OnHScroll(int id, int) {
    if (id != kZSlider || loading_) return;
    dragged_ = true;
    MoveStep();
}

void ZMotorBox::Tick() {
    MoveStep();
}

void ZMotorBox::MoveStep() {
    if (!owner_) return;
    const double target = Target();
    if (target == lastTarget_) {
        dragged_ = false;
        return;
    }
    lastTarget_ = target;
    IQorObject* c = nullptr;
    std::int32_t index = 0;
    if (Succeeded(ZPanelK()->GetMotorPosition("Z", nullptr, nullptr, nullptr, MOVE_KIND_STEP, nullptr, &c,
                                              &index, nullptr, 0, nullptr)) &&
        c) {
        auto* controller = static_cast<IQorController*>(c);
        // A Z that would not stop is not sent another target: the user is told instead.
        if (Failed(controller->Stop(&index, 1))) {
            ZPanelK()->ReportError(
                nullptr, 0, "The stop of %s was refused by its controller: the motor may still be moving\n",
                "Z", nullptr, 0);
            return;
        }
        double full = -1;
        controller->SetSpeed(index, &full, 0, 0);
    }
    Unheeded(ZPanelK(), ZPanelK()->MoveMotor("Z", target, nullptr, MOVE_KIND_STEP | MOVE_HISTORY, 0),
             "the user's move, told by the kernel");
    owner_->OnCommand(2, nullptr);
}

// Enter (or leaving the edit) takes a typed end of the slider's range.
bool ZMotorBox::OnCommand(int id, int code) {
    if ((id != kZTop && id != kZBottom) || code != ui::EN_KILLFOCUS || !owner_)
        return ui::Dialog::OnCommand(id, code);
    Commit(id);
    return true;
}

// OK takes both ends, each whole; a refused one keeps the panel open.
void ZMotorBox::OnOK() {
    if (!Commit(kZTop) || !Commit(kZBottom)) return;
    StopTimer();
    if (window()) DestroyWindow();
}

} // namespace qor::mousetable
