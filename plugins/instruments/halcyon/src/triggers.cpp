// The acquisition trigger ("Trigger.AcqHalcyon": laser shutters around the exposure, the
// configuration in force into the data's "Acq" table) and the video trigger
// ("Trigger.VideoHalcyon": the video configuration while live video runs).
#include <algorithm>
#include <cmath>
#include <string>

#include "halcyon.h"
#include "qor/os/clock.h"
#include "qor/table.h"
#include "qor/ui/message.h"
#include "triggers.h"

namespace qor::halcyon {

namespace {
// Opens and closes the laser shutters around an exposure, records the configuration in force in
// the data's table, and switches the video configuration while live video runs. Position 0 opens a
// shutter and 1 closes it. The acquisition trigger's Go keeps the start tick and exposure time
// that GetStatus later compares, and Start notes whether Stop has to move Shutter2 back. Shutter1
// and HalcyonConfig move through the kernel, while Shutter2 is driven on its own controller. The
// controller is looked up again per call rather than stored.
IHostKernel* TriggersK() {
    return sdk::Kernel();
}

constexpr std::uint32_t kStart = MOVE_START_NOW; // started, not waited for
constexpr std::uint32_t kFirstStartWaitMs = 2000;

// A move the kernel refuses, or whose start fails, is the caller's failure (the kernel told why).
[[nodiscard]] HResult Move(const char* motor, double value) {
    return TriggersK()->MoveMotor(motor, value, nullptr, kStart, 0);
}

// Null when the kernel or the controller is missing, or when the object found is of another class,
// which the dynamic_cast detects. Callers test for null and leave out what depends on the
// controller.
CHalcyonController* TriggersFindController() {
    IQorObject* o = nullptr;
    if (!TriggersK() ||
        Failed(TriggersK()->FindObject("Controller.Halcyon", nullptr, &o, nullptr, nullptr)) || !o)
        return nullptr;
    return dynamic_cast<CHalcyonController*>(static_cast<IQorController*>(o));
}

// The controller and channel that own a motor; false when none does.
bool Owner(const char* motor, IQorController** controller, std::int32_t* channel) {
    IQorObject* o = nullptr;
    if (Failed(TriggersK()->GetMotorPosition(motor, nullptr, nullptr, nullptr, 0, nullptr, &o, channel,
                                             nullptr, 0, nullptr)) ||
        !o)
        return false;
    *controller = static_cast<IQorController*>(o);
    return true;
}

// A shutter's controller and channel, when the instrument drives it: a channel of the table that
// is not fitted (or held where it is) has nothing to open or close.
bool Driven(const char* motor, IQorController** controller, std::int32_t* channel) {
    if (!Owner(motor, controller, channel)) return false;
    // The ChannelPresent test applies just to channels of this controller. A shutter owned by
    // another controller counts as driven, because its channel number means nothing in this one's
    // table.
    if (CHalcyonController* c = TriggersFindController();
        c && static_cast<IQorController*>(c) == *controller && c->ChannelPresent(*channel) != 1)
        return false;
    return true;
}

// The first shutter moves through the kernel's queue, when it is driven.
[[nodiscard]] HResult MoveShutter1(double value) {
    IQorController* controller = nullptr;
    std::int32_t channel = 0;
    // A shutter that is not driven answers kOk, so an instrument without it can still acquire.
    return Driven("Shutter1", &controller, &channel) ? Move("Shutter1", value) : kOk;
}

// Whether configuration n is in force (status 2 of channel 14).
bool InForce(IQorController* controller, std::int32_t n) {
    // `step` carries the configuration number into GetStep, which answers with the status. A
    // failed read counts as not in force.
    const std::int32_t ch = kConfigStatus;
    double step = n;
    std::uint32_t status = 0;
    return Succeeded(controller->GetStep(&ch, &step, &status, 1, nullptr, nullptr)) && status == 2;
}

// Shows the text and answers kFail, so a catch handler can return its result directly. The inner
// catch keeps a failing message box from throwing out of that handler.
HResult Fault(const char* text) {
    try {
        ui::PromptService::messageBox(nullptr, text, "Belcourt error", ui::MB_OK | ui::MB_ICONERROR);
    } catch (...) {
    }
    return kFail;
}

// The second shutter is driven on its controller directly (the kernel tells nothing of it): a
// refusal is told here and answered.
[[nodiscard]] HResult MoveShutter2(IQorController* controller, std::int32_t channel, double value) {
    const HResult r = controller->Go(&channel, &value, 1);
    if (Failed(r)) {
        // Fault's own kFail is dropped here, so that the caller gets the controller's code.
        Fault("The move of Shutter2 was refused by its controller");
        return r;
    }
    return kOk;
}

// Channel 10 read with `comm` as the active commutation, which is restored afterwards.
void ReadCommutation(std::int32_t comm, std::int32_t* status) {
    CHalcyonController* c = TriggersFindController();
    if (!c) return;
    // The active commutation is state of the controller itself, not of this read, so the former
    // one is put back afterwards. When the switch is refused, `status` stays as the caller set it.
    const std::int32_t saved = c->ActiveCommutation();
    if (Failed(c->SetActiveCommutation(comm))) return;
    const std::int32_t ch = kComm;
    std::uint32_t busy = 0;
    c->GetStep(&ch, nullptr, status ? &busy : nullptr, 1, nullptr, nullptr);
    if (status) *status = static_cast<std::int32_t>(busy);
    c->SetActiveCommutation(saved);
}
} // namespace

// ---- acquisition trigger ------------------------------------------------------------------

HResult AcqTrigger::Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*,
                          std::int32_t*, std::int32_t, IQorObject* detector, void*) {
    try {
        if (detector) {
            // The first start with a detector sets the detector's shutter to 0 and waits two
            // seconds, without moving Shutter1; from the next one on, Shutter1 is opened here
            // instead. firstStart_ is not reset, so the wait comes once per trigger object.
            if (!firstStart_) {
                static_cast<IQorDetector*>(detector)->SetShutter(0);
                firstStart_ = true;
                os::Sleep(kFirstStartWaitMs);
            } else if (const HResult r = MoveShutter1(0.0); Failed(r)) {
                return r; // no exposure behind a shutter that did not move
            }
        }
        IQorController* controller = nullptr;
        std::int32_t channel = 0;
        // A Shutter2 that is not driven is no failure; the start is then complete.
        if (!Driven("Shutter2", &controller, &channel)) return kOk;
        double step = -1;
        if (const HResult r = controller->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr); Failed(r)) {
            Fault("The position of Shutter2 cannot be read");
            return r;
        }
        // At 0 Shutter2 is left alone, and the flag tells Stop to leave it too. At 1 it is moved
        // to 0, and Stop moves it back to 1. Another step changes neither shutter nor flag.
        if (step == 0) {
            shutter2AtZero_ = true;
        } else if (step == 1) {
            shutter2AtZero_ = false;
            return MoveShutter2(controller, channel, 0);
        }
        return kOk;
    } catch (...) {
        return Fault("Trigger Start");
    }
}

HResult AcqTrigger::Stop(Word) {
    try {
        // Both shutters are closed whatever the other did; the first failure is the answer.
        const HResult first = MoveShutter1(1.0);
        IQorController* controller = nullptr;
        std::int32_t channel = 0;
        HResult second = kOk;
        if (!shutter2AtZero_ && Driven("Shutter2", &controller, &channel))
            second = MoveShutter2(controller, channel, 1);
        return Failed(first) ? first : second;
    } catch (...) {
        return Fault("Trigger Stop");
    }
}

// Fails when `data` has no "Acq" table, but a missing controller is a success with nothing
// written. Entries that cannot be read are left out rather than failing the whole record.
HResult AcqTrigger::WriteConfiguration(IQorObject* data) {
    IQorObject* acq = nullptr;
    if (HResult r = TriggersK()->FindObject("Table", "Acq", &acq, data, nullptr); Failed(r) || !acq)
        return Failed(r) ? r : kFail;
    auto* table = static_cast<IQorTable*>(acq);
    auto set = [&](const char* row, const char* column, const std::string& text, std::int32_t flags) {
        const char* t = text.c_str();
        table->SetCell(row, nullptr, column, nullptr, &t, CELL_TEXT | flags);
    };
    CHalcyonController* c = TriggersFindController();
    if (!c) return kOk;
    const auto& pol = c->Texts(TextSet::kLaser);
    struct Row {
        std::int32_t n;
        const char* row;
        std::string value;
    };
    // Configuration number, table row and text to write. Several numbers share a row, such as 1 to
    // 4 for the measure location: with 3 in force, the cell gets "Micro". Where none of them is in
    // force, the cell is not touched.
    const Row rows[] = {
        {1, "Measure Location", "Macro 90"},
        {2, "Measure Location", "Retro"},
        {3, "Measure Location", "Micro"},
        {4, "Measure Location", "External"},
        {9, "Laser Polarization", pol[0]},
        {10, "Laser Polarization", pol[1]},
        {11, "Laser Polarization", pol[2]},
        {14, "Raman Polarization", "None"},
        {15, "Raman Polarization", "Vertical"},
        {16, "Raman Polarization", "Horizontal"},
        {17, "Scrambler", "On"},
        {12, "Measure", "Line Mode"},
        {13, "Measure", "Point Mode"},
        {19, "Video", "On"},
        {21, "Trino", "On"},
        {22, "FTIR", "On"},
        {23, "Trino", "Off"},
    };
    for (const Row& r : rows)
        if (InForce(c, r.n)) set(r.row, "Value", r.value, 0x4000);
    double lp = 0;
    // Line/Point is read just when uvBelcourt is 1. Position 0 writes "Visible", 1 writes "UV",
    // and another position writes nothing.
    if (c->GetOptions().uvBelcourt == 1 &&
        Succeeded(TriggersK()->GetMotorPosition("Line/Point", &lp, nullptr, nullptr, 0, nullptr, nullptr,
                                                nullptr, nullptr, 0, nullptr))) {
        if (lp == 0) set("UV/Visible", "Value", "Visible", 0x4000);
        if (lp == 1) set("UV/Visible", "Value", "UV", 0x4000);
    }
    const std::pair<std::int32_t, const char*> polarizers[] = {{kWhiteLamp, "White Lamp Polarization"},
                                                               {kCameraPol, "Camera Polarization"}};
    for (auto [ch, row] : polarizers) {
        // A polarizer that is not fitted or cannot be read costs just its own row; the loop goes
        // on with the next.
        if (c->ChannelPresent(ch) != 1) continue;
        double step = 0, degrees = 0;
        if (Failed(c->GetStep(&ch, &step, nullptr, 1, nullptr, nullptr)) ||
            Failed(c->StepToValue(ch, step, &degrees)))
            continue;
        // Whole degrees held within 0 to 179: 45.7 gives 45, 180 gives 179, -3 gives 0. NaN and
        // infinity become 0 before the clamp, which keeps the cast to int defined.
        const double clamped = std::clamp(std::isfinite(degrees) ? std::trunc(degrees) : 0.0, 0.0, 179.0);
        set(row, "Value", std::to_string(static_cast<int>(clamped)), 0x4000);
        set(row, "Unit", "deg", 0);
    }
    return kOk;
}

HResult AcqTrigger::Go(IQorObject*, std::int32_t phase, std::uint32_t mode, const std::int32_t*,
                       const std::uint32_t*, const std::int32_t*, std::int32_t, double* exposure, IQorObject*,
                       IQorObject* data) {
    try {
        // Kept for GetStatus, which then neither closes Shutter1 nor fills in a status until a
        // later Go comes without this bit.
        skip_ = (mode & 0x10000) != 0;
        if (skip_) return kOk;
        switch (phase) {
        case QorI_TRIG_BEFORE:
            if (const HResult r = MoveShutter1(0.0); Failed(r)) return r;
            // Taken after the opening move was accepted, so a refused move starts no timing. That
            // move is not waited for, so the time counts from the request.
            startTick_ = os::GetTickCount();
            // A null, zero or non-finite exposure keeps the previous value.
            if (exposure && *exposure != 0 && std::isfinite(*exposure)) exposure_ = *exposure;
            return kOk;
        case QorI_TRIG_AFTER:
            return MoveShutter1(1.0);
        case QorI_TRIG_CREATE_DATA:
            return data ? WriteConfiguration(data) : kOk;
        case QorI_TRIG_UPDATE_DATA:
            // An update rewrites the table just when bit 0x8 of `mode` is set, while creation
            // needs nothing but `data`.
            return data && (mode & 0x8) ? WriteConfiguration(data) : kOk;
        default:
            return kOk;
        }
    } catch (...) {
        return Fault("AcquisitionTrigger GO error");
    }
}

HResult AcqTrigger::GetStatus(IQorObject*, std::int32_t* status, std::int32_t*) {
    try {
        if (skip_) return kOk;
        // Ticks are milliseconds, so an exposure of 2.5 is due after 2500. Shutter1 is closed from
        // this status poll, and later polls send the same closing move again.
        const double due = exposure_ * 1000.0;
        if (static_cast<double>(os::TickElapsed(startTick_, os::GetTickCount())) > due)
            if (const HResult r = MoveShutter1(1.0); Failed(r)) return r;
        ReadCommutation(1, status);
        return kOk;
    } catch (...) {
        return Fault("Trigger GetStatus");
    }
}

// ---- video trigger --------------------------------------------------------------------------

std::int32_t VideoTrigger::Source(bool twinsweep) const {
    double v = 0;
    std::int32_t index = 0;
    IQorObject* owner = nullptr;
    std::int32_t channel = 0;
    // A VSource that cannot be read counts as source 0, as does a non-finite position.
    if (Failed(TriggersK()->GetMotorPosition("VSource", &v, nullptr, &index, 0, nullptr, &owner, &channel,
                                             nullptr, 0, nullptr)))
        return 0;
    const std::int32_t source = std::isfinite(v) ? static_cast<std::int32_t>(v) : 0;
    if (!twinsweep) return source;
    // 9999 stands for no "Twinsweep" entry, so the comparison below leaves the source as it is.
    // With that entry at index 2, source 2 answers 0 and source 1 answers 1.
    std::int32_t number = 9999;
    if (!owner || Failed(static_cast<IQorController*>(owner)->StringToIndex(channel, &number, "Twinsweep")))
        number = 9999;
    return number == source ? 0 : source;
}

HResult VideoTrigger::Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*,
                            std::int32_t*, std::int32_t, IQorObject*, void*) {
    try {
        const std::int32_t v = Source(true);
        if (v == 0) {
            return Move("HalcyonConfig", 19);
        } else if (v == 1) {
            // The configuration in force is looked up before the move below replaces it with 21.
            // If more than one of the three answers, the last is kept.
            if (CHalcyonController* c = TriggersFindController())
                for (std::int32_t n : {21, 22, 23})
                    if (InForce(c, n)) saved_ = n;
            return Move("HalcyonConfig", 21);
        }
        return kOk;
    } catch (...) {
        return Fault("Trigger Start");
    }
}

HResult VideoTrigger::Stop(Word) {
    try {
        const std::int32_t v = Source(true);
        // Mirrors Start: 19 gives way to 20, and 21 to the configuration kept in saved_. For other
        // sources no move is made.
        if (v == 0) return Move("HalcyonConfig", 20);
        if (v == 1) return Move("HalcyonConfig", saved_);
        return kOk;
    } catch (...) {
        return Fault("Trigger Stop");
    }
}

HResult VideoTrigger::GetStatus(IQorObject*, std::int32_t* status, std::int32_t*) {
    try {
        // Twinsweep is not folded into 0 here, so it keeps its own number. Source 0 polls
        // commutation 1, source 1 polls 8, and another source polls whichever is active.
        const std::int32_t v = Source(false);
        CHalcyonController* c = TriggersFindController();
        if (!c) return kOk;
        ReadCommutation(v == 0 ? 1 : v == 1 ? 8 : c->ActiveCommutation(), status);
        return kOk;
    } catch (...) {
        return Fault("Trigger GetStatus");
    }
}

} // namespace qor::halcyon
