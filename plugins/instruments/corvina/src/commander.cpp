// The microscope's bottom-bar commander: shared acquisition parameters, the menu commands and
// the position offset of "SetPos".
#include "objects.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/message.h"

namespace qor::corvina {

std::int32_t CommanderOffset() {
    return Module().commander ? Module().commander->offset : 0;
}

void ResetCommanderOffset() {
    if (Module().commander) Module().commander->offset = 0;
}

namespace {

// The controller and channel of a motor; false when no controller reports it.
bool FindMotor(const char* motor, IQorController** controller, std::int32_t* channel) {
    double value = 0;
    IQorObject* object = nullptr;
    if (Failed(sdk::Kernel()->GetMotorPosition(motor, &value, nullptr, nullptr, 0, nullptr, &object, channel,
                                               nullptr, 0, nullptr)) ||
        !object)
        return false;
    *controller = static_cast<IQorController*>(object);
    return true;
}

} // namespace

CorvinaCommander::CorvinaCommander() {
    Module().commander = this;
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "DataName", dataName_, PARAM_STRING | PARAM_SHARED, 3);
    k->RegisterParam(this, "AccExpo", accExpo_, PARAM_DOUBLE | PARAM_SHARED, 3);
    k->RegisterParam(this, "RTDExpo", rtdExpo_, PARAM_DOUBLE | PARAM_SHARED, 3);
    k->RegisterParam(this, "AccNumber", accNumber_, PARAM_UINT32 | PARAM_SHARED, 3);
    k->RegisterParam(this, "GrShow", &grShow_, PARAM_STRING | PARAM_ARRAY | PARAM_CONFIG_INI, 1);
}

CorvinaCommander::~CorvinaCommander() {
    if (Module().commander == this) Module().commander = nullptr;
}

HResult CorvinaCommander::OnCommand(std::int32_t command, const char**) {
    try {
        IQorController* controller = nullptr;
        std::int32_t channel = 0;
        switch (command) {
        case 1:
            if (!FindMotor("Spectro", &controller, &channel)) return kOk;
            if (ui::PromptService::messageBox(nullptr, "Click OK to modify calibration position.", "",
                                              ui::MB_OKCANCEL | ui::MB_DEFBUTTON2) != ui::IDOK)
                return kFail;
            return controller->Calibrate(channel, 1, 7);
        case 2:
            if (!FindMotor("Spectro", &controller, &channel)) return kOk;
            return controller->Calibrate(channel, 1, 8);
        case 3: {
            IHostKernel* k = sdk::Kernel();
            IQorObject* object = nullptr;
            if (Failed(k->FindObject("Spectrometer", nullptr, &object, nullptr, nullptr)) || !object)
                return kOk;
            const char* instrument = nullptr;
            if (Failed(
                    static_cast<IQorSpectrometer*>(object)->GetDevice("Instrument", &instrument, nullptr)) ||
                !instrument)
                return kOk;
            const std::string key = std::string(instrument) + "Init";
            const char* value = nullptr;
            for (std::int32_t i = 0;
                 i < 256 && Succeeded(k->GetRegistration(key.c_str(), &value, i, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr));
                 ++i)
                if (value && FindMotor(value, &controller, &channel)) controller->Calibrate(channel, 1, 0);
            return kOk;
        }
        default:
            return kOk;
        }
    } catch (...) {
        return kFail;
    }
}

HResult CorvinaCommander::OnUpdateCommand(std::int32_t, ICmdUi*, std::int32_t*) {
    return kOk;
}

HResult CorvinaCommander::Exec(const char* command, Word, Word a2, Word) {
    if (command && os::IEquals(command, "SetPos")) {
        offset = a2 ? *reinterpret_cast<const std::int32_t*>(a2) : 0;
        nextRefresh_ = 0;
        OnUpdateCommand(-1, nullptr, nullptr);
    }
    return kOk;
}

HResult CorvinaCommander::CreateWidget(std::int32_t, const char*, WindowHandle, WindowHandle*) {
    return kFail;
}

} // namespace qor::corvina
