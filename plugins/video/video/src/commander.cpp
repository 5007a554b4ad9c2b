// "Commander.Video": the live video command, the camera items and the video dialogs.
#include <algorithm>
#include <cstring>

#include "qor/sdk/user_level.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "video.h"

namespace qor::video {

VideoCommander::VideoCommander() {
    K()->RegisterParam(this, "VideoOffset", offsets_, PARAM_FLOAT, 4);
}

VideoCommander::~VideoCommander() = default;

HResult VideoCommander::Notify(IQorObject* object, std::int32_t, Word) {
    if (object) K()->GetObjectInfo(object, &dataId_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return kOk;
}

namespace {
// The commands that move the video path's motors (the offsets and the camera items select a
// camera) or store the video calibration (Adjust scale): refused to a level that may not move the
// instrument, however they are sent.
bool MovesTheVideoPath(std::int32_t command) {
    return command == 8 || (command >= 9 && command <= 12) || command == 14;
}
} // namespace

HResult VideoCommander::OnCommand(std::int32_t command, const char**) {
    if (MovesTheVideoPath(command) && !sdk::UserMayOperateInstrument()) return kFail;
    IQorObject* s = nullptr;
    HResult r = K()->FindObject("Spectrometer", nullptr, &s, nullptr, nullptr);
    if (Failed(r)) return r;
    if (!s) return kFail;
    IQorObject* sourceObject = nullptr;
    r = static_cast<IQorSpectrometer*>(s)->GetVideoCalibration(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                               &sourceObject);
    if (Failed(r)) return r;
    switch (command) {
    case 4:
    case 5:
        if (sourceObject) sourceObject->Properties(nullptr, command - 4, nullptr);
        return kOk;
    case 6:
        return ActivateLaser(1);
    case 7:
        return ActivateLaser(0);
    case 8:
        ShowOffsetsDialog(offsetsDialog_, offsets_, this);
        return SelectCamera(currentPosition_);
    case 9:
    case 10:
    case 11:
    case 12:
        return SelectCamera(cameraMap_[command - 9]);
    case 14:
        ShowAdjustDialog(adjustDialog_, this);
        return kOk;
    default: {
        IQorObject* process = nullptr;
        r = K()->FindObject("Process.Video", nullptr, &process, nullptr, nullptr);
        if (Failed(r)) return r;
        if (process)
            static_cast<IQorProcess*>(process)->Start(0, 0, this, reinterpret_cast<Word>(&dataId_), 0, 0);
        return kOk;
    }
    }
}

HResult VideoCommander::ActivateLaser(std::uint32_t mode) {
    IQorObject* painter = nullptr;
    HResult r = K()->LookupObject("Painter.Laser", nullptr, nullptr, &painter, nullptr, nullptr);
    if (Failed(r)) return r;
    IQorObject* area = nullptr;
    if (!painter ||
        Failed(K()->GetObjectInfo(painter, nullptr, nullptr, nullptr, &area, nullptr, nullptr, nullptr)) ||
        !area)
        return kFail;
    std::uint32_t* funcMode = nullptr;
    std::vector<IQorObject*>* children = nullptr;
    std::uint32_t* active = nullptr;
    K()->GetParam(painter, "FuncMode", &funcMode, PARAM_UINT32, nullptr, nullptr, 0);
    K()->GetParam(area, "Children", &children, PARAM_OBJECT_LIST | PARAM_ARRAY, nullptr, nullptr, 0);
    K()->GetParam(area, "Active", &active, PARAM_UINT32, nullptr, nullptr, 0);
    if (!children) return kOk;
    std::size_t index = 0;
    while (index < children->size() && (*children)[index] != painter)
        ++index;
    if (index == children->size()) return kOk;
    if (active) *active = static_cast<std::uint32_t>(index);
    if (funcMode) *funcMode = mode;
    K()->UpdateObject(area, 0, nullptr);
    return kOk;
}

HResult VideoCommander::SelectCamera(std::int32_t position) {
    IQorTrigger* trigger = ActiveVideoTrigger();
    if (trigger) trigger->Stop(0);
    // Each move is recorded, except that of a motor no controller carries (many set-ups have no
    // patch): asking it moves nothing, and its line would say so on every camera change. The
    // kernel names the controller even when it cannot read the position, so its answer does not
    // decide.
    const auto history = [](const char* motor) {
        IQorObject* controller = nullptr;
        (void)K()->GetMotorPosition(motor, nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &controller,
                                    nullptr, nullptr, 0, nullptr);
        return controller ? MOVE_HISTORY : 0u;
    };
    Unheeded(K(), K()->MoveMotor("VPatch", position, nullptr, MOVE_START_NOW | history("VPatch") | 2, 0),
             "the user's video source, told by the kernel");
    Unheeded(K(), K()->MoveMotor("VSource", position, nullptr, MOVE_START_NOW | history("VSource") | 2, 0),
             "the user's video source, told by the kernel");
    if (trigger) trigger->Start(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, nullptr, nullptr);
    return kOk;
}

// The camera items take the named positions of the "VSource" motor in order; a position
// whose name is empty or begins with '*' is skipped.
void VideoCommander::ResolveCameraItems(std::int32_t upTo, ICmdUi*) {
    for (std::int32_t i = 0; i < 4; ++i)
        cameraMap_[i] = i;
    double value = 0;
    std::int32_t position = 0, motorIndex = 0;
    IQorObject* controller = nullptr;
    std::int32_t positions = 1;
    const bool found =
        Succeeded(K()->GetMotorPosition("VSource", &value, nullptr, &position, MOVE_KIND_VALUE, nullptr,
                                        &controller, &motorIndex, nullptr, 0, nullptr)) &&
        controller;
    if (found) {
        currentPosition_ = position;
        // The number of positions: what the controller reports in GetInfo's last output, else
        // the size of the channel's index range.
        double lower = 0, upper = 0;
        std::int32_t reported = -1;
        auto* c = static_cast<IQorController*>(controller);
        if (Succeeded(c->GetInfo(motorIndex, nullptr, nullptr, &lower, &upper, 0,
                                 reinterpret_cast<Word>(&reported))))
            positions = reported >= 0 ? reported : static_cast<std::int32_t>(upper - lower + 1);
        positions = std::clamp<std::int32_t>(positions, 1, 64);
        std::int32_t item = 0;
        for (std::int32_t p = 0; p < positions && item <= upTo && item < 4; ++p) {
            const char* name = nullptr;
            if (Failed(c->IndexToString(motorIndex, p, &name)) || !name || !*name || name[0] == '*') continue;
            cameraMap_[item] = p;
            itemText_[item] = sdk::Translate(name, "VideoMenu");
            itemFound_[item] = true;
            ++item;
        }
    } else {
        currentPosition_ = 0;
        itemFound_[0] = true; // "Camera A" keeps its text, the others go
    }
}

HResult VideoCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    if (!ui) {
        RefreshAdjustDialog(adjustDialog_.get());
        return kOk;
    }
    if (command >= 9 && command <= 12) {
        const std::int32_t k = command - 9;
        if (!itemReady_[k]) {
            itemReady_[k] = true;
            ResolveCameraItems(k, ui);
            if (!itemFound_[k]) {
                if (ui->GetMenu()) ui::RemoveMenuItemById(static_cast<QWidget*>(ui->GetMenu()), ui->GetId());
                return kOk;
            }
            if (!itemText_[k].empty()) ui->SetText(itemText_[k].c_str());
            ui->SetCheck(cameraMap_[k] == currentPosition_ ? 1 : 0);
        } else {
            double value = 0;
            std::int32_t position = 0;
            if (Succeeded(K()->GetMotorPosition("VSource", &value, nullptr, &position, MOVE_KIND_VALUE,
                                                nullptr, nullptr, nullptr, nullptr, 0, nullptr)))
                currentPosition_ = position;
            ui->SetCheck(cameraMap_[k] == currentPosition_ ? 1 : 0);
        }
    }
    // The menu's items follow the user level where it controls them (its bit 3) or cannot be read
    // (then nothing is allowed).
    if (command != 0) {
        std::int32_t level = 0;
        if (Failed(K()->GetUserInfo(nullptr, nullptr, &level, 0)) || (level & 0x8)) {
            ui->Enable(sdk::UserMayOperateInstrument());
            if (state) *state = 4;
        }
    }
    return kOk;
}

} // namespace qor::video
