#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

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

bool ReadNumber(QWidget* edit, double* value) {
    const std::string text = ui::GetWindowText(edit);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != 0 || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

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

ZMotorBox::~ZMotorBox() {
    timer_.reset();
    if (window()) DestroyWindow();
}

void ZMotorBox::OnDestroy() {
    timer_.reset();
    if (owner_) owner_->PanelGone(this);
    owner_ = nullptr;
}

bool ZMotorBox::OnInitDialog() {
    if (auto* s = qobject_cast<QSlider*>(GetDlgItem(kZSlider))) s->setOrientation(Qt::Vertical);
    char text[64];
    std::snprintf(text, sizeof text, "%0.0f", owner_->maxZ_);
    ui::SetWindowText(GetDlgItem(kZTop), text);
    std::snprintf(text, sizeof text, "%0.0f", owner_->minZ_);
    ui::SetWindowText(GetDlgItem(kZBottom), text);
    // The slider starts at the present z, so opening the panel moves nothing.
    Refresh();
    lastTarget_ = Target();
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [this] {
        try {
            Tick();
        } catch (...) {
        }
    });
    timer->start(100);
    timer_.reset(timer);
    return true;
}

// The edits go into the parameters; a text that is no number keeps the value.
void ZMotorBox::ReadEdits() {
    if (!owner_) return;
    ReadNumber(GetDlgItem(kZTop), &owner_->maxZ_);
    ReadNumber(GetDlgItem(kZBottom), &owner_->minZ_);
}

double ZMotorBox::Target() const {
    const int pos = ui::GetPos(GetDlgItem(kZSlider));
    return owner_->minZ_ + (owner_->maxZ_ - owner_->minZ_) * (100 - pos) * 0.01;
}

void ZMotorBox::Refresh() {
    if (dragged_ || !owner_) return;
    ReadEdits();
    double z = 0;
    if (Failed(ZPanelK()->GetMotorPosition("Z", &z, nullptr, nullptr, MOVE_KIND_STEP, nullptr, nullptr,
                                           nullptr, nullptr, 0, nullptr)))
        return;
    const double top = owner_->maxZ_, bottom = owner_->minZ_;
    if (top == bottom) return;
    const double pos = std::clamp(100 - (z - bottom) * 100 / (top - bottom), 0.0, 100.0);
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
    ReadEdits();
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
        controller->Stop(&index, 1);
        double full = -1;
        controller->SetSpeed(index, &full, 0, 0);
    }
    ZPanelK()->MoveMotor("Z", target, nullptr, MOVE_KIND_STEP, 0);
    owner_->OnCommand(2, nullptr);
}

// Enter (or leaving the edit) takes a typed end of the slider's range, read whole; another text
// keeps the value and says why.
bool ZMotorBox::OnCommand(int id, int code) {
    if ((id != kZTop && id != kZBottom) || code != ui::EN_KILLFOCUS || !owner_)
        return ui::Dialog::OnCommand(id, code);
    double& value = id == kZTop ? owner_->maxZ_ : owner_->minZ_;
    double typed = value;
    ui::DataExchange dx(window(), true);
    const double any = std::numeric_limits<double>::max();
    dx.Number(id, typed, -any, any, id == kZTop ? "Z top" : "Z bottom");
    if (!dx.failed()) value = typed;
    return true;
}

void ZMotorBox::OnOK() {
    timer_.reset();
    ReadEdits();
    if (window()) DestroyWindow();
}

} // namespace qor::mousetable
