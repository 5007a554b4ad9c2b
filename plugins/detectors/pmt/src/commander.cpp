// "Commander.PMTAcquisition": PMT on and off, the parameters dialog, the real-time window.
#include "pmt.h"
#include "qor/sdk/user_level.h"
#include "qor/ui/command.h"
#include "qor/ui/window.h"

namespace qor::pmt {

PmtAcquisitionCommander::PmtAcquisitionCommander() {
    K()->RegisterParam(this, "PMTActive", &pmtActive, PARAM_UINT32 | PARAM_CONFIG_INI, 1);
    K()->RegisterParam(this, "PMTTime", &pmtTime, PARAM_DOUBLE | PARAM_STATUS_INI, 1);
    K()->RegisterParam(this, "PMTInc", &pmtInc, PARAM_DOUBLE | PARAM_STATUS_INI, 1);
}

CQorPMTRTDProperty* PmtAcquisitionCommander::RealTimeWindow() const {
    return rtd_ && RealTimeWindowAlive(rtd_) ? rtd_ : nullptr;
}

void PmtAcquisitionCommander::Run(std::int32_t command) {
    switch (command) {
    case 0:
        if (IQorObject* recorder = FindObj("Recorder.SpectrumAccPMT"))
            recorder->Properties(nullptr, 0, nullptr);
        break;
    case 1:
    case 2: {
        IQorSpectrometer* s = Spectrometer();
        if (!s) break;
        SelectSlot(s, command == 1 ? "PMT" : "MAIN");
        pmtActive = command == 1 ? 1 : 0;
        break;
    }
    case 3:
        if (!RealTimeWindow()) rtd_ = OpenRealTimeWindow();
        break;
    case 4:
        if (CQorPMTRTDProperty* w = RealTimeWindow()) RefreshRealTimeWindow(w);
        break;
    default:
        break;
    }
}

namespace {
// PMT On and Off switch the spectrometer's detector slot: the user level governs the menu items
// (the main program's router refuses a disabled item however it is sent). The handler itself
// takes them from anyone: the instruments' controllers switch the slot through it as part of
// moves the level already allowed.
bool SwitchesTheDetector(std::int32_t command) {
    return command == 1 || command == 2;
}
} // namespace

HResult PmtAcquisitionCommander::OnCommand(std::int32_t command, const char**) {
    try {
        Run(command);
    } catch (...) {
        ErrorBox("Exec error", "PMTAcquitition commander");
    }
    return kOk;
}

HResult PmtAcquisitionCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    if (!ui) return kOk;
    try {
        UpdateCommand(command, ui, state);
    } catch (...) {
        // A command state that cannot be set keeps the previous one.
    }
    return kOk;
}

void PmtAcquisitionCommander::UpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    ui->Enable(!SwitchesTheDetector(command) || sdk::UserMayOperateInstrument());
    ui->SetCheck((command == 1 && pmtActive != 0) || (command == 2 && pmtActive == 0) ? 1 : 0);
    if (state) *state = 4;
    if (command == 1 || command == 2) {
        // The triple spectrometer and the new-generation instrument switch the PMT themselves.
        if (LookupObj("Commander.Q83500") || LookupObj("Commander.Halcyon")) {
            if (QWidget* menu = ui::toWidget(ui->GetMenu())) ui::RemoveMenuItemById(menu, ui->GetId());
        }
    }
}

} // namespace qor::pmt
