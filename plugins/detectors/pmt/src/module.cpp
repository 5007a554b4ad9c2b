// QorPMTAcquisition: resources, the object creator, the module check and shared helpers.
#include "pmt.h"
#include "pmt_ids.h"
#include "qor/os/clock.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

using namespace qor::os::res;

// Ties the PMT objects to the host program and gives them their way to the detector. The table
// lists what the object creator can make, and the module check decides from a device entry of the
// spectrometer whether the module stays. The helpers work through the spectrometer's selected
// slot: SelectSlot chooses it and ActiveDetector returns what it holds, so the selection has to
// come first.
QOR_MODULE_RESOURCES({
    .strings = {{1, "PMTAcquisition"},
                {1000, "PMT Acquisition Parameters"},
                {2000, "MainMenu\nPMT"},
                {2001, "AcqTrigger\nTrigger.PMTPause"},
                {6000, "Config.Instrument\nConfig.PMT\n0\nPMT\n0\n-1\nPMT"},
                {6001, "Pool.PMT\nDetector.PMT\n0\nEmulation"}},
    .menus = {{.id = 101, .name = "MAINMENU.ACQ.MENU0", .items = {Item(1, "PMT On"), Item(2, "PMT Off")}}},
    .bitmaps = {{0, "MAINTOOLBAR.ACQ.ICON0", "res/pmt.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON0M", "res/pmt_small.bmp"},
                {1007, "", "res/step_down.bmp"},
                {1008, "", "res/step_up.bmp"},
                {1010, "", "res/single_step.bmp"},
                {1011, "", "res/continuous.bmp"}},
    .icons = {{0, "CONFIG.PMT.ICON", "res/config_pmt.bmp"}},
    .dialogs = qor::pmt::DialogTemplates(),
})

namespace qor::pmt {

IQorSpectrometer* Spectrometer() {
    IQorObject* o = FindObj("Spectrometer");
    return o ? static_cast<IQorSpectrometer*>(o) : nullptr;
}

void SelectSlot(IQorSpectrometer* s, const char* slot) {
    if (s) s->SetDetector(slot, nullptr, 0, 0);
}

// Null stands for three cases alike: no spectrometer, a failed call, or a call that succeeds
// without an object.
IQorDetector* ActiveDetector(IQorSpectrometer* s) {
    IQorObject* d = nullptr;
    if (!s || Failed(s->GetDetector(&d, nullptr, nullptr, 0, nullptr)) || !d) return nullptr;
    return static_cast<IQorDetector*>(d);
}

// ActiveDetector follows the selected slot, so MAIN is selected before the shutter moves. The slot
// ends on PMT whatever was selected before, also when MAIN has no detector.
void MainShutter(std::int32_t state) {
    IQorSpectrometer* s = Spectrometer();
    if (!s) return;
    SelectSlot(s, "MAIN");
    if (IQorDetector* d = ActiveDetector(s)) d->SetShutter(state);
    SelectSlot(s, "PMT");
}

std::uint32_t Tick() {
    return os::GetTickCount();
}

void ErrorBox(const std::string& text, const std::string& caption) {
    ui::PromptService::messageBox(nullptr, text, caption, ui::MB_OK | ui::MB_ICONERROR);
}

namespace {
// Both recorder names make the same class.
const sdk::CreatorEntry kObjects[] = {
    {"Commander.PMTAcquisition", &sdk::Make<PmtAcquisitionCommander>},
    {"Recorder.SpectrumAccPMT", &sdk::Make<PmtRecorder>},
    {"Recorder.SpImAccPMT", &sdk::Make<PmtRecorder>},
    {"Process.SpectrumRTDPMT", &sdk::Make<PmtRealTimeProcess>},
    {"Trigger.PMTPause", &sdk::Make<PmtPauseTrigger>},
};
} // namespace

} // namespace qor::pmt

QOR_DEFINE_OBJECT_CREATOR(qor::pmt::kObjects)

// Without a spectrometer the module stays; without a "PMT" entry, or with "No" there, it goes.
// The entry is the instrument's device item "PMT" (the configuration tree's "Config.PMT").
QOR_DEFINE_CHECK {
    qor::IQorObject* o = nullptr;
    if (qor::Failed(kernel->FindObject("Spectrometer", nullptr, &o, nullptr, nullptr)) || !o) return qor::kOk;
    const char* value = nullptr;
    const qor::HResult r = static_cast<qor::IQorSpectrometer*>(o)->GetDevice("PMT", &value, nullptr);
    // A failed lookup passes its own code on; a lookup that succeeds with a null value falls
    // through to kOk.
    if (qor::Failed(r)) return r;
    if (value && qor::os::IEquals(value, "No")) return qor::kFail;
    return qor::kOk;
}
