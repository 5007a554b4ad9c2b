// The microscope's bottom-bar commander: shared acquisition parameters, the menu commands and
// the position offset of "SetPos".
#include "objects.h"

#include "qor/io/timing.h"
#include "widgets.h"
#include <cmath>

#include "qor/os/text.h"
#include "qor/sdk/user_level.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include <QApplication>
#include <QWidget>

namespace qor::corvina {

// The offset lives in the commander that Module() points to. Exec sets it on "SetPos", and without
// a commander it reads as 0.
std::int32_t CommanderOffset() {
    return Module().commander ? Module().commander->offset : 0;
}

void ResetCommanderOffset() {
    if (Module().commander) Module().commander->offset = 0;
}

namespace {

// The controller and channel of a motor; false when no controller reports it.
bool FindMotor(const char* motor, IQorController** controller, std::int32_t* channel) {
    // Asks for the motor's position just to learn who owns it: of the results, the object and the
    // channel are kept. *controller is written on success alone, so callers must test the answer
    // before using it.
    IQorObject* object = nullptr;
    if (Failed(sdk::Kernel()->GetMotorPosition(motor, nullptr, nullptr, nullptr, 0, nullptr, &object, channel,
                                               nullptr, 0, nullptr)) ||
        !object)
        return false;
    *controller = static_cast<IQorController*>(object);
    return true;
}

} // namespace

CorvinaCommander::CorvinaCommander() {
    // Makes this the commander that CommanderOffset and ResetCommanderOffset reach, replacing one
    // that was registered before.
    Module().commander = this;
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "DataName", dataName_, PARAM_STRING | PARAM_SHARED, 3);
    k->RegisterParam(this, "AccExpo", accExpo_, PARAM_DOUBLE | PARAM_SHARED, 3);
    k->RegisterParam(this, "RTDExpo", rtdExpo_, PARAM_DOUBLE | PARAM_SHARED, 3);
    k->RegisterParam(this, "AccNumber", accNumber_, PARAM_UINT32 | PARAM_SHARED, 3);
    k->RegisterParam(this, "GrShow", &grShow_, PARAM_STRING | PARAM_ARRAY | PARAM_CONFIG_INI, 1);
}

CorvinaCommander::~CorvinaCommander() {
    // A newer commander may have taken the pointer over in its constructor; the comparison keeps
    // this one from clearing it. The pointer goes before the widgets, so CommanderOffset already
    // answers 0 while they are destroyed.
    if (Module().commander == this) Module().commander = nullptr;
    for (auto& w : motors_)
        w.reset();
    grating_.reset();
    acquisition_.reset();
}

void CorvinaCommander::WidgetGone(const void* widget) {
    // The window went with the bar: the widget object stays until the slot is used again.
    (void)widget;
    // Zero lies in the past for Refresh, so its next pass is due whatever the change count says.
    nextRefresh_ = 0;
}

// The slots are fixed here: 0-5 motors, 6 grating, 7 acquisition. CreateWidget counts differently,
// as its indexes close up when a motor is absent. A widget object without a window counts as
// absent.
void* CorvinaCommander::Widget(int slot) const {
    if (slot >= 0 && slot < 6)
        return motors_[slot] && motors_[slot]->window() ? motors_[slot].get() : nullptr;
    if (slot == 6) return grating_ && grating_->window() ? grating_.get() : nullptr;
    if (slot == 7) return acquisition_ && acquisition_->window() ? acquisition_.get() : nullptr;
    return nullptr;
}

// The motor widgets are not updated here; they get their data in Refresh.
HResult CorvinaCommander::Update(const char*, void*, void*) {
    if (grating_ && grating_->window()) grating_->UpdateData(false);
    if (acquisition_ && acquisition_->window()) acquisition_->UpdateData(false);
    return kOk;
}

namespace {
// The menu commands that move the spectrograph or store its settings: set and go to the diode
// position, and the instrument's initialisation.
bool MovesTheInstrument(std::int32_t command) {
    // OnCommand and OnUpdateCommand both ask here, so a new command that moves the instrument has
    // to be added to this range to be barred in both. The -1 that Exec passes falls outside it.
    return command >= 1 && command <= 3;
}
} // namespace

HResult CorvinaCommander::OnCommand(std::int32_t command, const char**) {
    try {
        // A level that may not move the instrument runs none of them, however the command came.
        if (MovesTheInstrument(command) && !sdk::UserMayOperateInstrument()) return kFail;
        IQorController* controller = nullptr;
        std::int32_t channel = 0;
        switch (command) {
        case 1:
            // Without a spectrograph motor there is nothing to do, and the command counts as
            // handled.
            if (!FindMotor("Spectro", &controller, &channel)) return kOk;
            // MB_DEFBUTTON2 makes Cancel the default button, so a hasty Enter does not overwrite
            // the stored position. Cancelling answers kFail.
            if (ui::PromptService::messageBox(nullptr, "Click OK to modify calibration position.", "",
                                              ui::MB_OKCANCEL | ui::MB_DEFBUTTON2) != ui::IDOK)
                return kFail;
            return controller->Calibrate(channel, 1, 7);
        case 2:
            if (!FindMotor("Spectro", &controller, &channel)) return kOk;
            // Differs from command 1 in the last argument: 7 there sets the diode position, 8 here
            // goes to it, which needs no confirmation.
            return controller->Calibrate(channel, 1, 8);
        case 3: {
            // The status bar says what was initialised, or why nothing was.
            IHostKernel* k = sdk::Kernel();
            auto say = [k](const std::string& text) {
                k->SetStatusText(0, sdk::Translate(text.c_str(), "Commander.Corvina").c_str(), 0, 0);
            };
            IQorObject* object = nullptr;
            if (Failed(k->FindObject("Spectrometer", nullptr, &object, nullptr, nullptr)) || !object) {
                say("Nothing initialised: no spectrometer.");
                return kOk;
            }
            const char* instrument = nullptr;
            if (Failed(
                    static_cast<IQorSpectrometer*>(object)->GetDevice("Instrument", &instrument, nullptr)) ||
                !instrument || !*instrument) {
                say("Nothing initialised: no instrument is set up.");
                return kOk;
            }
            // The motors to initialise are registered under the instrument's name with "Init"
            // appended, one motor name per index.
            const std::string key = std::string(instrument) + "Init";
            const char* value = nullptr;
            std::string done, failed, absent;
            // Reads index after index until the kernel has no more entries. The limit of 256 ends
            // the loop even if the lookup goes on succeeding.
            for (std::int32_t i = 0;
                 i < 256 && Succeeded(k->GetRegistration(key.c_str(), &value, i, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr));
                 ++i) {
                // An empty entry is a gap and not the end of the list, so the entries after it are
                // still read.
                if (!value || !*value) continue;
                // Picks the list by running the work: FindMotor has to come first because it fills
                // in the controller and channel that Calibrate uses. One motor's failure does not
                // stop the rest.
                std::string& list = !FindMotor(value, &controller, &channel)          ? absent
                                    : Succeeded(controller->Calibrate(channel, 1, 0)) ? done
                                                                                      : failed;
                list += (list.empty() ? "" : ", ") + std::string(value);
            }
            // Short enough for the status line's message pane: what was initialised, what failed
            // and what this set-up has not got.
            std::string text = done.empty() ? "Nothing initialised" : "Initialised " + done;
            // With Slit and Hole done, Laser failed and Filter not found, the line reads
            // "Initialised Slit, Hole; failed: Laser; no Filter."
            if (!failed.empty()) text += "; failed: " + failed;
            if (!absent.empty()) text += "; no " + absent;
            say(text + ".");
            // The result is kOk even when some motors failed; the status text is where failures
            // show.
            return kOk;
        }
        default:
            return kOk;
        }
    } catch (...) {
        return kFail;
    }
}

HResult CorvinaCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    try {
        // The menu shows the same level rule as the bar.
        if (ui && MovesTheInstrument(command) && !sdk::UserMayOperateInstrument()) {
            ui->Enable(false);
            if (state) *state |= 4;
        }
        // The bar has no timer of its own here: the periodic refresh rides on these menu update
        // calls. An exception from it is swallowed, and the caller still gets kOk.
        Refresh();
    } catch (...) {
    }
    return kOk;
}

// The periodic refresh: at least every 60 s, at once after a kernel change, a widget change or
// "SetPos".
void CorvinaCommander::Refresh() {
    IHostKernel* k = sdk::Kernel();
    // The user's level is applied on every pass, not on the refresh's schedule: a log-in changes
    // neither the kernel's change count nor the motors' state.
    ApplyLevel(sdk::UserMayOperateInstrument());
    // A single widget that asks for it makes the whole refresh due, not just its own.
    for (const auto& w : motors_)
        if (w && w->window() && w->NeedsRefresh()) nextRefresh_ = 0;
    std::int32_t change = 0;
    k->GetStatus(STATUS_CHANGE_COUNT, &change, nullptr, nullptr);
    const std::uint64_t now = io::NowMs();
    const bool due = now >= nextRefresh_;
    // The usual way out: nothing has changed and the 60 s are not over, so the widgets are not
    // touched.
    if (!due && change == lastChange_) return;
    std::int32_t busy = 0;
    k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    // With both busy bits set, a refresh caused by a kernel change alone is put off. lastChange_
    // is not updated yet, so the difference remains and the next pass tries again; a refresh that
    // is due goes ahead regardless.
    if (!due && (busy & 0x8) && (busy & 0x100)) return;
    if (acquisition_ && acquisition_->window()) {
        IQorObject* acq = nullptr;
        std::uint32_t* mode = nullptr;
        std::int32_t n = 0;
        // The mode list has one entry per detector, so the active detector's index must lie below
        // the count before it is used. The widget is updated only when that mode differs from the
        // one it holds.
        const int d = ActiveDetectorIndex();
        if (Succeeded(k->LookupObject("Commander.Acquisition", nullptr, nullptr, &acq, nullptr, nullptr)) &&
            acq && Succeeded(k->GetParam(acq, "AcqMode", &mode, PARAM_UINT32, nullptr, &n, 0)) && mode &&
            d < n && mode[d] != acquisition_->mode) {
            acquisition_->mode = mode[d];
            acquisition_->UpdateData(false);
        }
    }
    // Set before the widgets run, so one that throws is not called again on the very next pass
    // merely because the refresh was due. The change count is the one read earlier, so a change
    // made meanwhile still shows as a difference.
    nextRefresh_ = now + 60000;
    lastChange_ = change;
    const char* viewUnit = nullptr;
    k->GetViewUnit(&viewUnit, nullptr);
    const std::string unit = viewUnit ? viewUnit : "";
    // lastViewUnit_ is replaced after the motor widgets have been told, so a change of unit is
    // reported to them in one refresh and not again.
    const bool unitChanged = unit != lastViewUnit_;
    for (const auto& w : motors_)
        if (w && w->window()) w->Refresh(unitChanged, unit);
    if (grating_ && grating_->window()) grating_->Refresh();
    lastViewUnit_ = unit;
    SayCentreMoved();
}

// Motor windows are enabled or disabled as a whole, while the grating widget is told the level and
// applies it itself. The acquisition widget is not affected by the level.
void CorvinaCommander::ApplyLevel(bool allowed) {
    for (const auto& w : motors_)
        if (w && w->window()) ui::EnableWindow(w->window(), allowed);
    if (grating_) grating_->Allow(allowed);
}

void CorvinaCommander::SayCentreMoved() {
    IHostKernel* k = sdk::Kernel();
    std::int32_t grating = -1;
    double centre = 0;
    const char* unit = nullptr;
    // Grating and centre are needed together. If either cannot be read, the last pair is kept, and
    // the next good reading is compared with it.
    if (Failed(k->GetMotorPosition("Grating", nullptr, nullptr, &grating, MOVE_KIND_VALUE, nullptr, nullptr,
                                   nullptr, nullptr, 0, nullptr)) ||
        Failed(k->GetMotorPosition("Spectro", &centre, &unit, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                   nullptr, nullptr, 0, nullptr)) ||
        !std::isfinite(centre))
        return;
    const std::string from = unit ? unit : "";
    // The centre is compared and shown in nm, so a position in another unit is converted first. A
    // missing unit is taken as nm.
    if (!from.empty() && !os::IEquals(from, "nm")) k->ConvertUnit(&centre, from.c_str(), 1, 1, 0, 0, "nm");
    // A negative lastGrating_ means there is no earlier reading to compare with. The shift must
    // exceed 0.005 nm, half of the last decimal shown: 546.07 to 546.10 is reported, a difference
    // of 0.002 is not. A centre that moves with the same grating in place is not mentioned.
    if (lastGrating_ >= 0 && grating != lastGrating_ && std::isfinite(centre) &&
        std::fabs(centre - lastCentre_) > 0.005) {
        const std::string text = sdk::Translate("Grating changed: centre", "Commander.Corvina") + " " +
                                 os::FormatFixed(lastCentre_, 2) + " nm -> " + os::FormatFixed(centre, 2) +
                                 " nm";
        k->SetStatusText(0, text.c_str(), 0, 0);
    }
    // Stored after each good reading, reported or not, so the next message starts from the centre
    // last seen and not from the one last announced.
    lastGrating_ = grating;
    lastCentre_ = centre;
}

HResult CorvinaCommander::Exec(const char* command, Word, Word a2, Word) {
    if (command && os::IEquals(command, "SetPos")) {
        // a2 carries the address of a 32-bit integer, and 0 in its place resets the offset. The
        // value is set before the refresh below, so code that calls CommanderOffset during it gets
        // the new one.
        offset = a2 ? *reinterpret_cast<const std::int32_t*>(a2) : 0;
        nextRefresh_ = 0;
        // Goes through OnUpdateCommand for its exception handler: with -1 and null pointers it
        // does nothing but refresh.
        OnUpdateCommand(-1, nullptr, nullptr);
    }
    return kOk;
}

HResult CorvinaCommander::CreateWidget(std::int32_t index, const char*, WindowHandle parent,
                                       WindowHandle* child) {
    try {
        // Qt widgets need a QApplication; under a plain QCoreApplication creating one would abort
        // the program, so the call fails here instead.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kFail;
        struct Entry {
            const char* motor;
            const char* title;
            bool viewUnit;
        };
        static const Entry kMotors[] = {{"Laser", "Laser", false},     {"Filter", "Filter", false},
                                        {"Hole", "Hole", false},       {"Slit", "Slit", false},
                                        {"Premono", "Foremono", true}, {"Spectro", "Spectrometer", true}};
        // Motors that the kernel reports, in table order; index counts these. Without Laser and
        // Premono, 0-3 are Filter, Hole, Slit and Spectro, 4 is the grating widget and 5 the
        // acquisition widget.
        std::vector<const Entry*> present;
        for (const Entry& e : kMotors) {
            double v = 0;
            if (Succeeded(sdk::Kernel()->GetMotorPosition(e.motor, &v, nullptr, nullptr, 0, nullptr, nullptr,
                                                          nullptr, nullptr, 0, nullptr)))
                present.push_back(&e);
        }
        const std::int32_t j = static_cast<std::int32_t>(present.size());
        QWidget* bar = ui::toWidget(parent);
        ui::Dialog* made = nullptr;
        if (index >= 0 && index < j) {
            auto& slot = motors_[index];
            // A motor whose window still exists is handed out again. If the window is gone, the
            // assignment below replaces the leftover object.
            if (slot && slot->window()) {
                if (child) *child = ui::toHandle(slot->window());
                return kOk;
            }
            const Entry* e = present[static_cast<std::size_t>(index)];
            slot = std::make_unique<MotorWidget>(this, index, e->motor, e->title, e->viewUnit);
            made = slot.get();
        } else if (index == j) {
            // Unlike a motor slot, this one is not reused: asking again destroys the earlier
            // widget and builds a new one.
            grating_ = std::make_unique<GratingObjectiveWidget>(this);
            made = grating_.get();
        } else if (index == j + 1) {
            acquisition_ = std::make_unique<AcquisitionWidget>(this);
            made = acquisition_.get();
        } else {
            return kFail;
        }
        if (!made->CreateChild(bar)) return kFail;
        made->window()->show();
        if (child) *child = ui::toHandle(made->window());
        // Makes the next pass fill the new widget at once, not after up to 60 s.
        nextRefresh_ = 0;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

} // namespace qor::corvina
