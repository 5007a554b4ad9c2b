// "Controller.Q83500": data, parameters, the electronics start-up, conversions, moves,
// readings, commutations, calibrations and waits.
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "commutations.h"
#include "config_pages.h"
#include "q83500.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q83500 {

namespace {
// These masks say where a registered parameter is kept. RegisterParams ors one of them into the
// type word, so "D | kConfigDefault" carries both the element type and both ini flags in a single
// value.
constexpr std::uint32_t kConfig = PARAM_CONFIG_INI, kConfigDefault = PARAM_CONFIG_INI | PARAM_DEFAULT_INI,
                        kStatus = PARAM_STATUS_INI, kNone = PARAM_NO_INI;
// StartElectronics compares a position reading with these marks by exact equality. That works
// because both are whole numbers below 16777216, which a float as well as a double holds without
// rounding.
constexpr double kRestartedTarvic = -9999999.0, kRestartedK7420 = 8388607.0;
// A wait sleeps this long between two polls, and dispatches at most this many messages: the kit's pace.
using k7420::kPollPauseMs;
using k7420::kPumpPerPass;

IQorObject* ControllerFind(const char* name) {
    return sdk::LookupObj(name);
}

// Gives null both when there is no kernel and when the kernel reports a failure, so callers need
// one test for the two cases.
IQorObject* FindOrCreate(const char* name) {
    IQorObject* o = nullptr;
    if (!K() || Failed(K()->FindObject(name, nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}

// The result points into the parameter's own storage, so writing through it changes the parameter
// itself. The cast from void* is unchecked: T has to match the type flags passed, for example
// std::vector<std::uint32_t> with PARAM_UINT32 | PARAM_ARRAY.
template <class T> T* ParamOf(IQorObject* owner, const char* name, std::uint32_t type) {
    void* p = nullptr;
    if (!K() || !owner || Failed(K()->GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
    return static_cast<T*>(p);
}

} // namespace

// The same defaults are set again at the head of Init, so a second Init starts from the same state
// as a fresh object.
CQ83500Controller::CQ83500Controller() {
    SetDefaults();
}

CQ83500Controller::~CQ83500Controller() = default;

// For types other than 1 and 2 the controller is its own driver. The pointers for types 1 and 2
// are filled by StartElectronics; until then this gives null, which is why callers test the result
// before using it.
IQorLegacyMotorController* CQ83500Controller::Driver() {
    if (ElectronicType == 1) return tarvex_.get();
    if (ElectronicType == 2) return k7420_.get();
    return this;
}

// Meant for the catch blocks of the host-facing methods: it hands the result straight back, so a
// caller can write "return Fault(...)". Its own catch swallows everything, because an exception
// raised while reporting would otherwise leave the slot.
HResult CQ83500Controller::Fault(const char* operation, HResult result) {
    try {
        // Reported once: a slot that keeps failing on every idle cycle must not stack boxes.
        if (std::find(reported_.begin(), reported_.end(), operation) == reported_.end()) {
            // Recorded before the box is shown, so the same operation failing again while the box
            // is still open finds its entry and does not open a second one.
            reported_.emplace_back(operation);
            ShowBox(operation, "Q835k error");
        }
    } catch (...) {
    }
    return result;
}

void CQ83500Controller::Trace(const std::string& text) {
    if (TraceDebug != 1) return;
    const std::string path = os::NativePath("c:\\DebugQ83500.txt");
    // The two helpers report in opposite senses here: CreateFolders is true on success, while a
    // non-zero result of WriteFileAtomic counts as failure. If the empty file cannot be made, the
    // line is dropped silently.
    if (!os::FileExists(path) &&
        (!os::CreateFolders(os::ParentFolder(path)) || os::WriteFileAtomic(path, "")))
        return;
    os::AppendToFile(path, text + "\n", false);
}

// Message handlers can run inside this call and re-enter the controller. Loops that use it need a
// flag against a second entry, as InitCommutations has, and must not rely on state they read
// before the call.
void CQ83500Controller::Pump() {
    k7420::ServeInsideControllerCall(kPumpPerPass);
}

// ---- data and start-up ----------------------------------------------------------------------

void CQ83500Controller::SetDefaults() {
    ResetParams();
    unit_ = 0; // "board_num": the Drovan unit of the Tarvic electronics
    monoEnabled_ = spectroEnabled_ = turretEnabled_ = true;
    initialisingCommutations_ = false;
    reread_.fill(false);
    forceCheck_.fill(false);
    slitReread_.fill(false);
    switchMs_.fill(0);
    switched_.fill(false);
    turretMoved_ = false;
    started_ = false;
}

// The kernel is given the addresses of the members themselves, so these members must stay where
// they are and keep their size while registered. Without a kernel nothing is registered and the
// defaults from SetDefaults stand.
void CQ83500Controller::RegisterParams() {
    IHostKernel* k = K();
    if (!k) return;
    // The count is the number of elements behind the address and has to agree with the array's
    // real length, since the kernel gets no other information about it.
    auto reg = [&](const char* name, void* storage, std::uint32_t type, std::uint32_t file, int count) {
        k->RegisterParam(this, name, storage, type | file, count);
    };
    // Integers are signed: positions, addresses (-1 = none) and offsets may be negative, and
    // values that older files stored as unsigned read back as the same 32 bits.
    const std::uint32_t D = PARAM_DOUBLE, I = PARAM_INT32, S = PARAM_STRING, F = PARAM_FLOAT;
    reg("CounterOffset", CounterOffset.data(), I, kConfig, kOffsets);
    // Registered under a name but with PARAM_NO_INI, like OptimizedSlitMessageDisplayed and
    // SpectroMonoCalibration below.
    reg("tmpOffset", tmpOffset.data(), I, kNone, 2);
    reg("EnableCounter", &EnableCounter, I, kConfig, 1);
    reg("TraceDebug", &TraceDebug, I, kConfig, 1);
    reg("Q52800", &Q52800, I, kConfig, 1);
    reg("BarType", &BarType, S, kConfig, 1);
    reg("Q835kVersion", &Q835kVersion, I, kConfig, 1);
    reg("CalibrationMode", &CalibrationMode, I, kConfig, 1);
    reg("ManualHole", &ManualHole, I, kConfig, 1);
    reg("Name", Name.data(), S, kConfig, kMotors);
    reg("Address", Address.data(), I, kConfig, kMotors);
    reg("Speed", Speed.data(), I, kConfig, kSpeeds);
    reg("Acceleration", Acceleration.data(), I, kConfig, kMotors);
    reg("Back", Back.data(), I, kConfig, kMotors);
    reg("InvMotor", InvMotor.data(), I, kConfig, kMotors);
    reg("ElectronicType", &ElectronicType, I, kConfig, 1);
    reg("MotorPositions", MotorPositions.data(), I, kStatus, kPositions);
    reg("MotorSecurityLimit", MotorSecurityLimit.data(), D, kConfig, kMotors);
    reg("MotorSecurityLowLimit", MotorSecurityLowLimit.data(), D, kConfig, kMotors);
    reg("SlitsPositions", SlitsPositions.data(), I, kStatus, kSlits);
    reg("SlitName", SlitName.data(), S, kConfig, kSlits);
    reg("SlitShortName", SlitShortName.data(), S, kConfig, kSlits);
    reg("SlitPresent", SlitPresent.data(), I, kConfig, kSlits);
    reg("SlitKoef", SlitKoef.data(), F, kConfig, kSlits);
    reg("SlitAddress", SlitAddress.data(), I, kConfig, kSlits);
    reg("SlitSpeed", SlitSpeed.data(), I, kConfig, kSlits);
    reg("SlitAcceleration", SlitAcceleration.data(), I, kConfig, kSlits);
    reg("SlitOffset", SlitOffset.data(), I, kConfig, kSlits);
    reg("SlitBack", SlitBack.data(), F, kConfig, kSlits);
    reg("SlitSecurityLimit", SlitSecurityLimit.data(), I, kConfig, kSlits);
    reg("InitCommutations", &InitCommutations_, I, kConfig, 1);
    reg("InitManualCommutations", &InitManualCommutations, I, kConfig, 1);
    reg("ActiveSlit", &ActiveSlit, I, kStatus, 1);
    reg("board_num", &unit_, I, kStatus, 1);
    reg("LaserShutter", &LaserShutter, I, kStatus, 1);
    reg("LaserShutterAddress", &LaserShutterAddress, I, kConfig, 1);
    reg("CommName", CommName.data(), S, kConfig, kComms);
    reg("CommPresent", CommPresent.data(), I, kConfig, kComms);
    reg("CommAddress", CommAddress.data(), I, kConfig, kComms);
    reg("CommAddress2", CommAddress2.data(), I, kConfig, kComms);
    reg("CommReverse", CommReverse.data(), I, kConfig, kComms);
    reg("CommReverse2", CommReverse2.data(), I, kConfig, kComms);
    reg("CommActivePos", CommActivePos.data(), I, kStatus, kComms);
    reg("CommWaitTime", CommWaitTime.data(), I, kConfig, kComms);
    reg("CommPos0", CommPos0.data(), S, kConfig, kComms);
    reg("CommPos1", CommPos1.data(), S, kConfig, kComms);
    reg("CommMode", CommMode.data(), I, kConfig, kComms);
    reg("ActiveComm", &ActiveComm, I, kStatus, 1);
    reg("Gratings", Gratings.data(), I, kConfig, kGratingPlaces);
    reg("GratingNames", GratingNames.data(), S, kConfig, kGratingPlaces);
    reg("GratingMonoName", &GratingMonoName, S, kConfig, 1);
    reg("GratingList0", GratingList0.data(), I, kConfig, kLists);
    reg("GratingList1", GratingList1.data(), I, kConfig, kLists);
    reg("GratingMonoList", GratingMonoList.data(), I, kConfig, kLists);
    reg("GratingListNames0", GratingListNames0.data(), S, kConfig, kLists);
    reg("GratingListNames1", GratingListNames1.data(), S, kConfig, kLists);
    reg("GratingMonoListNames", GratingMonoListNames.data(), S, kConfig, kLists);
    reg("KoefSpectro", KoefSpectro.data(), D, kConfigDefault, kGratingPlaces);
    reg("SpectroKoeffList1", SpectroKoeffList1.data(), D, kConfigDefault, kLists);
    reg("SpectroKoeffList0", SpectroKoeffList0.data(), D, kConfigDefault, kLists);
    reg("MonoKoeffList", MonoKoeffList.data(), D, kConfigDefault, kLists);
    reg("SpectroOffsetList1", SpectroOffsetList1.data(), D, kConfigDefault, kLists);
    reg("SpectroOffsetList0", SpectroOffsetList0.data(), D, kConfigDefault, kLists);
    reg("MonoOffsetList", MonoOffsetList.data(), D, kConfigDefault, kLists);
    reg("OffsetSpectro", OffsetSpectro.data(), D, kConfigDefault, kGratingPlaces);
    reg("DiodePos", DiodePos.data(), D, kConfig, 2);
    reg("GratingPresent", GratingPresent.data(), I, kConfig, kGratingPlaces);
    reg("AdditiveFocal", AdditiveFocal.data(), D, kConfigDefault, 2);
    reg("AdditiveAngle", AdditiveAngle.data(), D, kConfigDefault, 2);
    reg("AdditiveCentralPixel", AdditiveCentralPixel.data(), D, kConfigDefault, 2);
    reg("SubstractiveFocal", SubstractiveFocal.data(), D, kConfigDefault, 2);
    reg("SubstractiveAngle", SubstractiveAngle.data(), D, kConfigDefault, 2);
    reg("SubstractiveCentralPixel", SubstractiveCentralPixel.data(), D, kConfigDefault, 2);
    reg("MonoFocal", &MonoFocal, D, kConfigDefault, 1);
    reg("MonoAngle", &MonoAngle, D, kConfigDefault, 1);
    reg("ActiveGrating", &ActiveGrating, I, kStatus, 1);
    reg("BaseGratingKoeff", &BaseGratingKoeff, D, kConfig, 1);
    reg("BackupSecondIntSlit", &BackupSecondIntSlit, D, kStatus, 1);
    reg("MonoGrating", &MonoGrating, I, kConfig, 1);
    reg("OffsetMono", &OffsetMono, D, kConfig, 1);
    reg("KoeffMono", &KoeffMono, D, kConfig, 1);
    reg("SecurityLimit", &SecurityLimit, D, kConfig, 1);
    reg("ActivateSecurity", &ActivateSecurity, I, kConfig, 1);
    reg("PMTSecurityLimit", &PMTSecurityLimit, D, kConfig, 1);
    reg("PMTActivateSecurity", &PMTActivateSecurity, I, kConfig, 1);
    reg("OptimizeSlit", &OptimizeSlit_, I, kConfig, 1);
    reg("OptimizedSlitMessageDisplayed", &OptimizedSlitMessageDisplayed, I, kNone, 1);
    reg("Simulation", &Simulation, I, kConfig, 1);
    reg("LinkSpectroMono", &LinkSpectroMono, I, kConfig, 1);
    reg("SpectroMonoCalibration", &SpectroMonoCalibration, I, kNone, 1);
}

// The order matters: defaults first, then registration, which brings in the stored values, and
// after that the decisions based on them. No motor is moved directly here; that is left to
// StartElectronics, which the cleared started_ flag allows to run.
HResult CQ83500Controller::Init() {
    try {
        SetDefaults();
        RegisterParams();
        // The stored choice of electronics is known once the parameters are read: the Drovan
        // library is loaded only for the electronics that use it.
        if (ElectronicType == 0) CTarvicMotorDriver::Init();
        // Position 1 of this commutation takes the second motor out of use: Stop then skips its
        // channel and StepToString shows "N/A" for it.
        monoEnabled_ = CommActivePos[kSpectrograph] != 1;
        // Position 1 also forces the link between the two motors on, while position 0 leaves
        // LinkSpectroMono as it was stored. With another position the focal data is not touched.
        if (CommActivePos[kPremono] == 1) {
            LinkSpectroMono = 1;
            SetFocal("Additive", "Init additive mode");
        } else if (CommActivePos[kPremono] == 0) {
            SetFocal("Subtractive", "Init additive mode");
        }
        if (IQorObject* spectrometer = FindOrCreate("Spectrometer")) {
            // This is the spectrometer service's own array, reached by pointer, so the values
            // written below take effect there without a further call.
            if (auto* center =
                    ParamOf<std::vector<std::uint32_t>>(spectrometer, "Center", PARAM_UINT32 | PARAM_ARRAY)) {
                // A shorter array is lengthened first because entries 0 to 3 are written below; a
                // longer one keeps its remaining entries.
                if (center->size() < 4) center->resize(4, 0);
                // A negative centre is raised to 0 before the change to unsigned. Without that, -3
                // would become 4294967293.
                const auto c0 = static_cast<std::uint32_t>(std::max(0, Trunc(SubstractiveCentralPixel[0])));
                const auto c1 = static_cast<std::uint32_t>(std::max(0, Trunc(SubstractiveCentralPixel[1])));
                (*center)[0] = (*center)[1] = c0;
                (*center)[2] = (*center)[3] = c1;
            }
        }
        started_ = false;
        return kOk;
    } catch (...) {
        return Fault("InitInstance");
    }
}

// A dialog object can outlive its window, so both are tested; callers get null once the window is
// gone.
ui::Dialog* CQ83500Controller::SecurityWindow() const {
    return security_ && security_->window() ? security_.get() : nullptr;
}

// The low byte of mode must be 2 for a page request, and the bits above it are the page number.
// For example 0x0602 has low byte 2 and number 6, so it opens the spectrometer page with Q52800
// set to 1, whereas 0x0102 opens the same page with Q52800 at 0. Other low bytes are accepted and
// ignored.
HResult CQ83500Controller::Properties(WindowHandle parent, std::int32_t mode, void** out) {
    try {
        if ((mode & 0xFF) != 2) return kOk;
        const int number = mode >> 8;
        if (QtPages()) {
            std::unique_ptr<ui::Dialog> page;
            switch (number) {
            case 1:
            case 6:
                page = std::make_unique<SpectrometerPage>();
                break;
            case 2:
            case 7:
                page = std::make_unique<SlitsPage>();
                break;
            case 3:
            case 8:
                page = std::make_unique<StagePage>();
                break;
            case 5:
                page = std::make_unique<CommutationsPage>(this);
                break;
            case 9:
                page = std::make_unique<PremonoPage>();
                break;
            default:
                // An unknown number leaves before Q52800, pages_ or *out has been changed.
                return kOk;
            }
            // The page's set-up (triple or single) is the one the host asked for.
            Q52800 = number >= 6 && number <= 8 ? 1 : 0;
            // Pages whose windows are gone are let go first.
            std::erase_if(pages_, [](const std::unique_ptr<ui::Dialog>& d) { return !d->window(); });
            // On failure the local pointer destroys the page. The new page joins pages_ further
            // down, after its window exists; had it been added before the clean-up above, it would
            // have been erased for having no window.
            if (!page->CreateChild(ui::toWidget(parent))) return kFail;
            page->window()->show();
            // The host receives just the window handle, while pages_ keeps the dialog object. This
            // has to come before the move into pages_, which empties the local pointer.
            if (out) *out = ui::toHandle(page->window());
            pages_.push_back(std::move(page));
            return kOk;
        }
        struct Page {
            int number, q52800, dialog;
        };
        // The same numbers and set-ups as in the switch above, so a page added in one place has to
        // be added in the other. Numbers 5 and 9 carry 0 in both.
        static const Page pages[] = {{1, 0, 6024}, {2, 0, 6025}, {3, 0, 6026}, {5, 0, 6029},
                                     {6, 1, 6024}, {7, 1, 6025}, {8, 1, 6026}, {9, 0, 6033}};
        for (const Page& p : pages) {
            if (p.number != number) continue;
            Q52800 = p.q52800;
            // The configuration pages are modeless children of the caller's window; they go
            // through the prompt service, which scripted runs answer.
            ui::Prompt prompt;
            prompt.kind = ui::Prompt::ModalDialog;
            prompt.dialogId = p.dialog;
            prompt.caption = "Q83500";
            // The answer is not used, and *out is left unwritten on this path.
            ui::PromptService::run(prompt, [] { return ui::IDCANCEL; });
            break;
        }
        return kOk;
    } catch (...) {
        char text[64];
        std::snprintf(text, sizeof text, "Properties. Mode=%i", static_cast<int>(mode >> 8));
        return Fault(text);
    }
}

// Passes the read on to whichever driver is in use and drops the extra state word. The position is
// the driver's raw count, with no inversion or scale applied; callers such as StartElectronics
// correct the sign themselves.
HResult CQ83500Controller::ReadMotor(std::int32_t address, const char* kind, const std::string& name,
                                     double* position, std::int32_t* busy) {
    IQorLegacyMotorController* d = Driver();
    if (!d) return kFail;
    std::int32_t state = 0;
    return d->GetMotorStatus(address, kind, name.c_str(), position, busy, &state);
}

HResult CQ83500Controller::Move(std::int32_t address, std::int32_t acceleration, std::int32_t speed,
                                std::int32_t wordA, std::int32_t wordB, double target, const char* kind) {
    // In simulation a move succeeds without reaching a driver, and so also when no driver has been
    // created yet.
    if (Simulation == 1) return kOk;
    IQorLegacyMotorController* d = Driver();
    if (!d) return kFail;
    return d->MoveToStepPosition(address, acceleration, speed, wordA, wordB, &target, kind);
}

// Runs once per Init: it creates the driver, stops all motors, reads the spectrometer motor to see
// whether the electronics lost its count, and on the user's consent puts the remembered positions
// back. It needs the registered parameters, so it must come after Init.
void CQ83500Controller::StartElectronics() {
    if (started_) return;
    // Set first: the restore below moves the turret through the kernel, which reads us back.
    started_ = true;
    if (ElectronicType == 1) {
        tarvex_ = std::make_unique<CTarvexMotorDriver>();
        // This driver is given the remembered positions without asking the user, before the stop
        // and the first read further down.
        tarvex_->Init();
        // The remembered positions as the drives' counters (an inverted one counts the other way).
        auto counter = [this](int m) { return static_cast<float>(Counter(m, MotorPositions[m])); };
        tarvex_->SetMotorPosition(Address[1], counter(1));
        // The second motor, the turret and the slits are set just for the set-up with Q52800 at 0;
        // with the other one the spectrometer motor alone is set.
        if (Q52800 == 0) {
            tarvex_->SetMotorPosition(Address[2], counter(2));
            // The turret's count is the place of the grating itself, not a number of motor steps,
            // so no inversion or scale applies.
            tarvex_->SetMotorPosition(Address[3], static_cast<float>(ActiveGrating));
            for (int i = 0; i < kSlits; ++i)
                if (SlitPresent[i] == 1)
                    tarvex_->SetMotorPosition(SlitAddress[i], static_cast<float>(SlitsPositions[i]));
        }
    } else if (ElectronicType == 2) {
        // The driver is built on the address of this controller's offset array, so that array must
        // outlive the driver if the driver keeps the pointer.
        k7420_ = std::make_unique<CQ83500K7420Driver>(CounterOffset.data());
        k7420_->Init();
    }
    IQorLegacyMotorController* d = Driver();
    if (!d) return;
    // Motors and slits go into one list for a single stop call. The entries are signed addresses
    // recast as unsigned, so an unused one, -1, goes in as 4294967295.
    std::vector<std::uint32_t> list;
    for (auto a : Address)
        list.push_back(static_cast<std::uint32_t>(a));
    for (auto a : SlitAddress)
        list.push_back(static_cast<std::uint32_t>(a));
    // Whatever ran before the program started is stopped; a driver that does not answer is found
    // by the read just below.
    Unheeded(K(), d->StopMotor(list.data(), static_cast<std::uint32_t>(list.size())),
             "the start-up's stop of every motor");
    // Starts at 0, which is not the Tarvic restart mark, so a read that leaves it unwritten does
    // not bring up the first question below.
    double position = 0.0;
    std::int32_t busy = 0;
    ReadMotor(ElectronicType == 2 ? 1 : Address[1], "Step", Name[1], &position, &busy);
    // The guard keeps the restart mark intact. -9999999 is not greater than -9999990, so it is not
    // negated; as +9999999 it would miss the comparison below. An ordinary count such as -1200
    // becomes 1200.
    if (InvMotor[1] == 1 && position > -9999990.0) position = -position;
    if (ElectronicType != 2 && position == kRestartedTarvic && Simulation == 0) {
        if (ShowBox("Your Tarvic electronics has been restarted.\nDo you want to restore the last known "
                    "positions ?",
                    "Tarvic Error", ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES) {
            // Type 1 had its positions set when its driver was created above, so after a yes it
            // needs no more than the grating move that follows this block.
            if (ElectronicType == 0) {
                // The spectrometer's sign comes from the bar type here: a remembered 5000 is
                // written as 5000 when BarType is "nm" and as -5000 otherwise. The second motor
                // goes through Counter instead.
                SetMotorPosition(
                    Address[1], static_cast<float>(BarType == "nm" ? MotorPositions[1] : -MotorPositions[1]));
                SetMotorPosition(Address[2], static_cast<float>(Counter(2, MotorPositions[2])));
                SetMotorPosition(Address[3], static_cast<float>(ActiveGrating));
                for (int i = 0; i < kSlits; ++i)
                    if (SlitPresent[i] == 1)
                        SetMotorPosition(SlitAddress[i], static_cast<float>(SlitsPositions[i]));
            }
            if (K())
                Unheeded(K(), K()->MoveMotor("Grating", ActiveGrating, "", MOVE_KIND_INDEX, 0),
                         "the grating restored, told by the kernel");
        }
    } else if (ElectronicType == 2 && position + CounterOffset[1] == kRestartedK7420) {
        if (ShowBox("Your K7420 electronics has been restarted.\nDo you want to restore the last known "
                    "positions?",
                    "Tarvic Error", ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES) {
            // Two writes per motor, first 0 and then the remembered count. The count is used as
            // stored, without the Counter conversion that the other types use.
            auto restore = [&](std::int32_t address, std::int32_t value) {
                d->SetMotorPosition(address, 0.0f);
                d->SetMotorPosition(address, static_cast<float>(value));
            };
            restore(Address[1], MotorPositions[1]);
            restore(Address[2], MotorPositions[2]);
            for (int i = 0; i < kSlits; ++i)
                if (SlitPresent[i] == 1) restore(SlitAddress[i], SlitsPositions[i]);
        }
    }
    // Keeps the remembered spectrometer position as a value in bar units, whether or not anything
    // was restored. If the grating in use has no scale entry, backup_ keeps its former content.
    StepToValue(kSpectro, MotorPositions[1], &backup_);
}

// Translates channels into motor addresses and stops them with one driver call. Channels that are
// disabled or have no motor here are left out without an error, so the result speaks just for the
// addresses that were sent.
HResult CQ83500Controller::Stop(const std::int32_t* channels, std::int32_t count) {
    try {
        // A null list is accepted with a count of 0; the driver is then still called, with an
        // empty list.
        if (count > 0 && !channels) return kFail;
        std::vector<std::uint32_t> list;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t ch = channels[i];
            if (ch == kSlitChannel) {
                // The slit channel stands for whichever slit is active. With no valid one the
                // channel is dropped, and the others in the request are still stopped.
                if (ValidSlit()) list.push_back(static_cast<std::uint32_t>(SlitAddress[ActiveSlit]));
            } else if (ch == kSpectro && spectroEnabled_) {
                list.push_back(static_cast<std::uint32_t>(Address[1]));
                // Clears the pending check of this motor along with the stop; the second motor's
                // is cleared in the same way below.
                forceCheck_[1] = false;
            } else if (ch == kMono && monoEnabled_) {
                list.push_back(static_cast<std::uint32_t>(Address[2]));
                forceCheck_[2] = false;
            } else if (ch == kTurret && turretEnabled_) {
                list.push_back(static_cast<std::uint32_t>(Address[3]));
            }
        }
        if (IQorLegacyMotorController* d = Driver())
            return d->StopMotor(list.data(), static_cast<std::uint32_t>(list.size()));
        return kFail;
    } catch (...) {
        return Fault("Stop");
    }
}

HResult CQ83500Controller::WaitForMotor(std::int32_t channel, std::uint32_t timeoutMs) {
    // The wait dispatches messages: a second wait from a handler inside it is refused. A status
    // that cannot be read (GetStep failing) fails the wait: a motor whose state is unknown is not
    // taken for one at rest.
    if (wait_.Running()) return kFail;
    try {
        Trace("HalcyonController - Enter WaitForMotor");
        // The first function is the poll and gives the motor's busy state; the second reports a
        // failed wait and is told whether the time ran out.
        const HResult r = wait_.Run(
            timeoutMs,
            [&](bool* busy) {
                // Zero before the read, so a failed GetStep leaves the motor looking idle. The
                // returned result is what keeps that from being taken for a finished move, so it
                // must be passed on.
                std::uint32_t b = 0;
                const std::int32_t ch = channel;
                const HResult read = GetStep(&ch, nullptr, &b, 1, nullptr, nullptr);
                *busy = b != 0;
                return read;
            },
            [&](bool timedOut) {
                // The waiting message is closed before the error box opens, so the two are not on
                // the screen together.
                CloseWaitingMessage();
                ShowBox(k7420::MotorWaitText(timedOut, channel), "Motor Error");
            });
        if (Succeeded(r)) Trace("HalcyonController - Exit WaitForMotor");
        return r;
    } catch (...) {
        try {
            ShowBox("WaitForMotor", "Halcyon Error");
        } catch (...) {
        }
        return kFail;
    }
}

// ---- the wait-message box -------------------------------------------------------------------

IQorObject* CQ83500Controller::WaitingMessage(bool create) {
    // With create false a null result means there is no box; WaitingText and CloseWaitingMessage
    // both accept that and do nothing.
    return create ? FindOrCreate("Process.WaitingMessage") : ControllerFind("Process.WaitingMessage");
}

// Slot 5 of the wait-message box sets "title;message", slot 8 shows it, slot 11 closes it.
void CQ83500Controller::WaitingText(IQorObject* box, const std::string& text) {
    if (!box) return;
    box->Update(text.c_str(), nullptr, nullptr);
    // The cast is not checked at run time, so the object passed in has to be a process object, as
    // the one from WaitingMessage is.
    static_cast<IQorProcess*>(box)->Start(0, 0, nullptr, 0, 0, 0);
}

void CQ83500Controller::CloseWaitingMessage() {
    if (IQorObject* box = WaitingMessage(false)) static_cast<IQorProcess*>(box)->Stop();
}

// Sends the commutations to their stored positions one after another, waiting for each motorised
// switch, and then restores the grating. It does nothing, successfully, unless the parameter of
// the same name is 1.
HResult CQ83500Controller::InitCommutations() {
    if (InitCommutations_ != 1) return kOk;
    // The waits below dispatch messages, so a handler could call this again halfway through; the
    // second call is refused. The guard clears the flag on every way out, exceptions included.
    if (initialisingCommutations_) return kFail;
    initialisingCommutations_ = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{initialisingCommutations_};
    try {
        IQorObject* box = WaitingMessage(true);
        WaitingText(box, "Initializing Motors;Please Wait..");
        for (int i = 0; i < 6; ++i) {
            // A presence of 0 or less means not fitted, 2 means operated by hand, and 1 is what
            // the wait below counts as motorised.
            if (CommPresent[i] <= 0) continue;
            WaitingText(WaitingMessage(false), "Initializing Motors;" + CommName[i]);
            const bool manual = CommPresent[i] == 2;
            if (manual && InitManualCommutations != 1) continue;
            // The message is taken down while a manual commutation is handled and put up again
            // after Go returns.
            if (manual) CloseWaitingMessage();
            const std::int32_t ch = kComm;
            // One number carries both the commutation and its position: commutation 3 at position
            // 1 is 4 * 3 + 1 = 13. Positions must therefore stay between 0 and 3, or the value
            // would name another commutation.
            double value = 4.0 * i + CommActivePos[i];
            Go(&ch, &value, 1);
            if (manual) WaitingText(WaitingMessage(true), "Initializing Motors;Please Wait..");
            // Until no commutation switches: they switch for their wait times, so the wait ends
            // by then; bounded all the same (a clock that stands still). A status that cannot
            // be read, or a switch that outlasts its time, leaves the next one to go.
            std::uint32_t longest = 0;
            // The longest wait time of all motorised commutations is taken, not that of the
            // current one, because the poll below asks about them all together. Negative times
            // count as 0.
            for (int c = 0; c <= kLaserShutter; ++c)
                if (CommPresent[c] == 1)
                    longest = std::max(longest, static_cast<std::uint32_t>(std::max(0, CommWaitTime[c])));
            k7420::MotorWait switching;
            // Two poll pauses are added so that a switch ending exactly at its time is still seen
            // to finish. The test for the maximum avoids unsigned wrap-around, which would turn a
            // very long wait into a very short one. The result is dropped and the failure handler
            // is empty, so no box appears here.
            switching.Run(
                longest > UINT32_MAX - 2 * kPollPauseMs ? UINT32_MAX : longest + 2 * kPollPauseMs,
                [&](bool* busy) {
                    // The array goes in with a request in its first entry, kAllCommutations, and
                    // zeros in the other six.
                    double steps[7] = {kAllCommutations};
                    std::uint32_t b = 0;
                    const HResult r = GetStep(&ch, steps, &b, 1, nullptr, nullptr);
                    *busy = b != 0;
                    return r;
                },
                [](bool) {});
        }
        WaitingText(WaitingMessage(false), "Initializing Motors;Grating");
        // The grating is left out here in one case: manual initialising is off and the laser
        // shutter's presence is 2 or more.
        if (InitManualCommutations == 1 || CommPresent[kLaserShutter] < 2) {
            const std::int32_t ch = kTurret;
            double value = ActiveGrating;
            Go(&ch, &value, 1);
        }
        // The grating settles for its time (in passes too: a clock that stands still).
        const os::Tick start = os::GetTickCount();
        for (std::uint32_t pass = 1; os::TickElapsed(start, os::GetTickCount()) < kGratingSettleMs &&
                                     pass <= k7420::PollPasses(kGratingSettleMs);
             ++pass) {
            Pump();
            os::Sleep(kPollPauseMs);
        }
        if (K())
            Unheeded(K(), K()->MoveMotor("Grating", ActiveGrating, "", MOVE_KIND_INDEX, 0),
                     "the grating restored, told by the kernel");
        // Looked up afresh instead of using the pointer from the start, since calls in between
        // close and reopen the box. The process stop below is sent just when a box was still
        // there.
        if (WaitingMessage(false)) {
            CloseWaitingMessage();
            // A stop the controller does not take is sent again by the kernel, which tells the user.
            if (K()) Unheeded(K(), K()->ControlProcess(nullptr, 0), "the stop after the waiting message");
        }
        return kOk;
    } catch (...) {
        try {
            // Shown at each failure, unlike the boxes from Fault, which appear once per operation.
            ShowBox("InitCommutations", "Error");
        } catch (...) {
        }
        return kFail;
    }
}

// ---- description and conversions ------------------------------------------------------------

HResult CQ83500Controller::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                   double* upper, Word, Word count) {
    try {
        // Written before the range check, so a caller that ignores the failure still finds an
        // empty string. An empty name with kOk marks a channel that this set-up does not offer.
        if (name) *name = "";
        if (channel < 0 || channel > 12) return kFail;
        const bool q835 = Q52800 == 0;
        const char* n = "";
        const char* u = "";
        // The pointers handed out lead to literals or to this object's own strings, so they hold
        // until the parameter behind them changes.
        double lo = 0, hi = 0;
        bool limits = true;
        switch (channel) {
        case kSlitChannel:
            n = AnySlit() ? "Slit" : "";
            u = "µm";
            // A starting limit that stands unless SlitRange below replaces it.
            hi = 10000000;
            // A motorised slit goes from closed to its security limit.
            SlitRange(&lo, &hi);
            break;
        case kSpectro:
            n = "Spectro";
            u = BarType.c_str();
            lo = MotorSecurityLowLimit[1], hi = MotorSecurityLimit[1];
            break;
        case kMono:
            n = q835 ? "Premono" : "";
            u = "nm";
            lo = MotorSecurityLowLimit[2], hi = MotorSecurityLimit[2];
            break;
        case kTurret: {
            n = "Grating";
            hi = 1;
            std::int32_t cnt = 0;
            for (auto p : GratingPresent)
                cnt += p == 1;
            // The last argument is an address passed as an integer. The turret is the one channel
            // that writes to it, with the number of places whose presence is exactly 1.
            if (count) *reinterpret_cast<std::int32_t*>(count) = cnt;
            break;
        }
        case kDetection:
            n = q835 ? "CCDPMTCommutation" : "";
            hi = 1;
            break;
        case kHole:
            n = q835 && ManualHole == 1 ? "Hole" : "";
            u = "µm";
            hi = 10000000;
            break;
        case kComm:
            // ValidComm is tested first, so CommName is not indexed with a number outside its
            // range.
            n = q835 && ValidComm() ? CommName[ActiveComm].c_str() : "";
            hi = 2;
            break;
        case kCommConfig:
            n = q835 ? "Q83500CommutationConfig" : "";
            hi = 100;
            break;
        case kSlitList:
            n = q835 && AnySlit() ? "SlitList" : "";
            hi = 1;
            break;
        default:
            // These channels succeed with an empty name, and the unit and limits the caller passed
            // are left untouched.
            limits = false;
            break;
        }
        if (name) *name = n;
        if (limits) {
            if (unit) *unit = u;
            if (lower) *lower = lo;
            if (upper) *upper = hi;
        }
        return kOk;
    } catch (...) {
        return Fault("GetInfo");
    }
}

// The factor and offset between steps and values of a channel: value = koef (step - offset);
// channels without a scale have 1 and 0. False where the slit or grating in use has no entry.
HResult CQ83500Controller::StepToValue(std::int32_t channel, double step, double* value) {
    // With a factor of 0.001 and an offset of 2000, step 52000 gives 0.001 * (52000 - 2000) = 50.
    // The turret has no such scale: its step is a place, and the value is the Gratings entry
    // there.
    if (!value) return kFail;
    if (channel == kTurret) {
        const std::int32_t place = Trunc(step);
        if (place < 0 || place >= kGratingPlaces) return kFail;
        *value = Gratings[place];
        return kOk;
    }
    double koef = 1, offset = 0;
    if (!Scale(channel, &koef, &offset)) return kFail;
    *value = koef * (step - offset);
    return kOk;
}

HResult CQ83500Controller::ValueToStep(std::int32_t channel, double* step, double value) {
    // The inverse of StepToValue for scaled channels: 50 with factor 0.001 and offset 2000 gives
    // 2000 + 50 / 0.001 = 52000. A factor of 0 passes the value through as the step, which avoids
    // the division. NaN and infinities are refused before they can reach a motor target.
    if (!std::isfinite(value)) return kFail;
    if (!step) return kFail;
    // For the turret the number is already a step, so this does not undo StepToValue, which
    // returns the grating's entry and not its place.
    if (channel == kTurret) {
        *step = value;
        return kOk;
    }
    double koef = 1, offset = 0;
    if (!Scale(channel, &koef, &offset)) return kFail;
    *step = koef == 0 ? value : offset + value / koef;
    return kOk;
}

// Channels other than the turret succeed without writing the step, so a caller must set it
// beforehand if it means to read it.
HResult CQ83500Controller::IndexToStep(std::int32_t channel, double* step, std::int32_t index) {
    if (channel != kTurret) return kOk;
    return TurretStep(index, step) ? kOk : kFail;
}

HResult CQ83500Controller::IndexToValue(std::int32_t channel, std::int32_t index, double* value) {
    if (channel != kTurret) return kOk;
    double step = 0;
    if (Failed(IndexToStep(kTurret, &step, index))) return kFail;
    const double v = Gratings[static_cast<int>(step)];
    // An entry of 0 stands for an empty place and is reported as a failure, not as a value.
    if (v == 0) return kFail;
    if (value) *value = v;
    return kOk;
}

HResult CQ83500Controller::StepToIndex(std::int32_t, double step, std::int32_t* index) {
    // Checked before the conversion because turning a double outside the integer's range into an
    // integer is undefined in C++. The bounds leave room for the fraction: 2147483647.9 still
    // passes, 2147483648.0 does not.
    if (!std::isfinite(step) || step <= -2147483649.0 || step >= 2147483648.0) return kFail;
    if (index) *index = Trunc(step);
    return kOk;
}

HResult CQ83500Controller::StepToString(std::int32_t channel, double, const char** text) {
    try {
        if (!text) return kOk;
        if (channel == kMono && !monoEnabled_) {
            *text = "N/A";
        } else if (channel == kSlitList && ValidSlit()) {
            // The text is held in text_, which GetValue also uses, so the pointer is good until
            // either method next stores a text there. Callers that need it longer must copy it.
            text_ = sdk::Translate(SlitShortName[ActiveSlit].c_str(), "MainWindow");
            *text = text_.c_str();
        }
        return kOk;
    } catch (...) {
        return Fault("StepToString");
    }
}

HResult CQ83500Controller::IndexToString(std::int32_t channel, std::int32_t index, const char** text) {
    // The caller's text is left alone for other channels, indices out of range and unnamed places,
    // so a default put there beforehand survives.
    if (channel == kTurret && text && index >= 0 && index < kGratingPlaces && !GratingNames[index].empty())
        *text = GratingNames[index].c_str();
    return kOk;
}

HResult CQ83500Controller::GetValue(Word channel, Word kind, Word textWord, Word) {
    try {
        auto** text = reinterpret_cast<const char**>(textWord);
        if (!text) return kOk;
        if (channel == kSpectro && kind == 0) *text = "Left";
        if (channel == kSpectro && kind == 1) *text = "Right";
        if (channel == kMono && kind == 7) {
            // The grating appears in brackets, by name if it has one and otherwise by number, such
            // as "[600]". Names too long for the buffer are cut off. The result is moved to text_
            // because the buffer ends with this block.
            char buffer[128];
            if (!GratingMonoName.empty())
                std::snprintf(buffer, sizeof buffer, "[%s]", GratingMonoName.c_str());
            else
                std::snprintf(buffer, sizeof buffer, "[%i]", static_cast<int>(MonoGrating));
            text_ = buffer;
            *text = text_.c_str();
        }
        return kOk;
    } catch (...) {
        return Fault("Go");
    }
}

// Returns the factor and offset of a channel through kf_, a buffer owned by the controller. The
// next successful lookup overwrites it, so the caller must use or copy the pair before asking
// again.
HResult CQ83500Controller::GetKf(Word channelWord, Word valuesWord, Word countWord, Word indexWord) {
    try {
        const auto channel = static_cast<std::int32_t>(channelWord);
        auto** values = reinterpret_cast<double**>(valuesWord);
        auto* count = reinterpret_cast<std::int32_t*>(countWord);
        const auto* indexPtr = reinterpret_cast<const std::int32_t*>(indexWord);
        const std::int32_t index = indexPtr ? *indexPtr : 0;
        if (channel == kSpectro || channel == kMono) {
            // The index is a grating index, with a null pointer read as 0. The second motor has a
            // single pair, yet its index still has to lead to a turret step.
            if (index < 0 || index > 1) return kFail;
            double step = 0;
            if (Failed(IndexToStep(kTurret, &step, index))) return kFail;
            if (channel == kSpectro)
                kf_ = {KoefSpectro[static_cast<int>(step)], OffsetSpectro[static_cast<int>(step)]};
            else
                kf_ = {KoeffMono, OffsetMono};
        } else if (channel == kSlitChannel) {
            if (!ValidSlit()) return kFail;
            kf_ = {SlitKoef[ActiveSlit], static_cast<double>(SlitOffset[ActiveSlit])};
        } else if (channel == kHole) {
            kf_ = {1.0, 0.0};
        } else {
            // Other channels succeed with neither the pointer nor the count written.
            return kOk;
        }
        if (values) *values = kf_.data();
        if (count) *count = 2;
        return kOk;
    } catch (...) {
        return Fault("GetKf");
    }
}

// The counterpart of GetKf, with one difference in the arguments: the count arrives as a plain
// number here, not as an address. A count of 1 changes the factor alone and 2 changes both.
HResult CQ83500Controller::SetKf(Word channelWord, Word valuesWord, Word countWord, Word indexWord) {
    try {
        const auto channel = static_cast<std::int32_t>(channelWord);
        const auto* values = reinterpret_cast<const double*>(valuesWord);
        const auto count = static_cast<std::int32_t>(countWord);
        const auto* indexPtr = reinterpret_cast<const std::int32_t*>(indexWord);
        const std::int32_t index = indexPtr ? *indexPtr : 0;
        if (channel == kSpectro || channel == kMono) {
            if (index < 0 || index >= 4) return kFail;
            double stepValue = 0;
            if (Failed(IndexToStep(kTurret, &stepValue, index))) return kFail;
            if (count >= 1 && !values) return kFail;
            const int step = static_cast<int>(stepValue);
            if (channel == kSpectro) {
                if (count >= 1) KoefSpectro[step] = values[0];
                if (count >= 2) OffsetSpectro[step] = values[1];
                // The pair in use is also copied to the list entry of the mounted grating, so the
                // two stay alike. With ActiveGrating neither 0 nor 1 no list is changed.
                const int entry = ListEntry();
                if (ActiveGrating == 0) {
                    SpectroKoeffList0[entry] = KoefSpectro[step];
                    SpectroOffsetList0[entry] = OffsetSpectro[step];
                } else if (ActiveGrating == 1) {
                    SpectroKoeffList1[entry] = KoefSpectro[step];
                    SpectroOffsetList1[entry] = OffsetSpectro[step];
                }
            } else {
                if (count >= 1) KoeffMono = values[0];
                if (count >= 2) OffsetMono = values[1];
            }
        } else if (channel == kSlitChannel) {
            if (!ValidSlit()) return kFail;
            // The slit takes the coefficient buffer that GetKf hands out (changed in place).
            if (count >= 1) SlitKoef[ActiveSlit] = static_cast<float>(kf_[0]);
            // The slit branch does not read the values argument, so the caller must fetch the
            // slit's pair with GetKf, edit it in place and then call this. A GetKf for another
            // channel in between would replace the numbers stored here.
            if (count >= 2) SlitOffset[ActiveSlit] = Trunc(kf_[1]);
        }
        return kOk;
    } catch (...) {
        return Fault("SetKf");
    }
}

// Called with null names it just counts, which lets a caller size its array first; otherwise the
// array needs room for up to kSlits names.
HResult CQ83500Controller::GetSlitsPresent(std::string* names, std::int32_t* count) {
    try {
        std::int32_t n = 0;
        for (int i = 0; i < kSlits; ++i)
            if (SlitPresent[i] > 0) {
                // Names are packed without gaps: if slits 0 and 3 are present they land in
                // names[0] and names[1], so a position in the result is not a slit number.
                if (names) names[n] = SlitName[i];
                ++n;
            }
        if (count) *count = n;
        return kOk;
    } catch (...) {
        return Fault("GetSlitsPresent");
    }
}

// An unknown name still returns kOk and keeps the former slit. If two slits share a name the later
// one is chosen, and presence is not tested.
HResult CQ83500Controller::SelectSlit(const char* name) {
    if (!name) return kFail;
    for (int i = 0; i < kSlits; ++i)
        if (SlitName[i] == name) ActiveSlit = i;
    return kOk;
}

// calKind_ selects the table that calIndex_ points into. If the kind is unknown or the index lies
// outside that table, the text stays as the caller left it and the call still succeeds.
HResult CQ83500Controller::GetMotorToCalibrate(std::string* text) {
    try {
        if (!text) return kFail;
        const int i = calIndex_;
        if (calKind_ == "Standard" && i >= 0 && i < kMotors) *text = Name[i];
        if (calKind_ == "Slit" && i >= 0 && i < kSlits) *text = SlitName[i];
        if (calKind_ == "Commutation" && i >= 0 && i < kComms) *text = CommName[i];
        return kOk;
    } catch (...) {
        return Fault("GetMotorToCalibrate");
    }
}

HResult CQ83500Controller::SetCalibrationInput(float value, std::int32_t kind) {
    calValue_ = value;
    calValueKind_ = kind;
    return kOk;
}

// ---- units around the laser line ------------------------------------------------------------

double CQ83500Controller::SpectroValueNm(double step) {
    // Stays 0 when the grating in use has no scale, because the result of StepToValue is not
    // tested.
    double v = 0;
    StepToValue(kSpectro, step, &v);
    // Converted in place from the bar's unit. Without a kernel the number comes back unconverted.
    if (BarType != "nm" && K()) K()->ConvertUnit(&v, BarType.c_str(), 0, 1, 0, 0, "nm");
    return v;
}

double CQ83500Controller::LaserNm() {
    // Remains 0 without a kernel or if the laser's position is not delivered, so callers should
    // rule out 0 before dividing by it.
    double laser = 0;
    if (K())
        K()->GetMotorPosition("Laser", &laser, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr);
    return laser;
}

std::int32_t CQ83500Controller::PmtActive() {
    IQorObject* pmt = ControllerFind("Commander.PMTAcquisition");
    if (!pmt) return 0;
    // The parameter is asked for as unsigned and then as signed, so that either registration is
    // found. A missing object or parameter reads as 0, the same as inactive.
    if (auto* p = ParamOf<std::uint32_t>(pmt, "PMTActive", PARAM_UINT32))
        return static_cast<std::int32_t>(*p);
    if (auto* p = ParamOf<std::int32_t>(pmt, "PMTActive", PARAM_INT32)) return *p;
    return 0;
}

} // namespace qor::q83500
