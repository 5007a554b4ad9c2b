// "Controller.Q9": data model, parameters, start and end, property pages, channel description
// and position reads.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pages.h"
#include "q9.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::q9 {

namespace {
// One of these is OR-ed with the PARAM_ type in RegisterParams, so a single word tells the kernel
// both how a parameter is stored and which ini file, if any, it belongs to.
constexpr std::uint32_t kConfig = PARAM_CONFIG_INI, kStatus = PARAM_STATUS_INI, kNever = PARAM_NO_INI;
// Both periods are in milliseconds and are compared with "greater than", so exactly 2000 ms is not
// yet enough for either.
constexpr std::uint32_t kRefreshMs = 2000, kShutterReopenMs = 2000;
// StepOne ORs kFlagAbsent into the caller's word but assigns the other two, which replaces
// whatever bits the caller had there.
constexpr std::uint32_t kFlagAbsent = 0x20000000, kFlagSpectro = 0x20000730, kFlagOther = 0x20000400;

} // namespace

CControllerQ9::CControllerQ9() {
    // Every channel starts out marked for reading, so the first position request asks the
    // electronics instead of trusting the stored CurrentPos.
    readAgain_.fill(1);
}

CControllerQ9::~CControllerQ9() = default;

// Shows the name of the failed operation and returns kFail. It is called from catch blocks, so an
// exception from the message box itself is swallowed here; otherwise it would escape into the
// host.
HResult CControllerQ9::Fault(const char* operation) {
    try {
        ui::PromptService::messageBox(nullptr, operation, "Q9 Error", ui::MB_OK | ui::MB_ICONERROR);
    } catch (...) {
    }
    return kFail;
}

// ---- data -----------------------------------------------------------------------------------

void CControllerQ9::RegisterParams() {
    IHostKernel* k = K();
    if (!k) return;
    // The kernel gets the address of the member itself, so count must not exceed the elements
    // behind storage: 1 for a scalar, the array length for a table.
    auto reg = [&](const char* name, void* storage, std::uint32_t type, std::uint32_t file, int count) {
        k->RegisterParam(this, name, storage, type | file, count);
    };
    const std::uint32_t U = PARAM_UINT32, I = PARAM_INT32, D = PARAM_DOUBLE, S = PARAM_STRING;
    reg("UnlinkLaserVideo", &UnlinkLaserVideo, U, kNever, 1);
    reg("InitSpectroOnSmallerGrating", &InitSpectroOnSmallerGrating, U, kConfig, 1);
    reg("Initializing", &Initializing, U, kNever, 1);
    reg("ElectronicRestared", &ElectronicRestared, I, kNever, 1);
    reg("TraceDebug", &TraceDebug, U, kConfig, 1);
    reg("NoWarningMessage", &NoWarningMessage, U, kConfig, 1);
    reg("Name", Name.data(), S, kConfig, kChannels);
    reg("Electronics", Electronics.data(), U, kConfig, kChannels);
    reg("Address", Address.data(), U, kConfig, kChannels);
    reg("Speed", Speed.data(), U, kConfig, kChannels);
    reg("Acceleration", Acceleration.data(), U, kConfig, kChannels);
    // The position changes with each move, so it goes with the status file and not with the
    // configuration.
    reg("CurrentPos", CurrentPos.data(), I, kStatus, kChannels);
    reg("Present", Present.data(), U, kConfig, kChannels);
    reg("MotorType", MotorType.data(), U, kConfig, kChannels);
    reg("CommutationName", CommutationName.data(), S, kConfig, kChannels);
    // The ini names count from 1 while the tables count from 0: Values[0] is registered as
    // "Values1", and each entry covers that position for all channels.
    for (int p = 0; p < kPositions; ++p) {
        const std::string n = std::to_string(p + 1);
        reg(("ValueName" + n).c_str(), ValueName[p].data(), S, kConfig, kChannels);
        reg(("Values" + n).c_str(), Values[p].data(), D, kConfig, kChannels);
    }
    reg("NbPositions", NbPositions.data(), U, kConfig, kChannels);
    for (int p = 0; p < kPositions; ++p)
        reg(("Position" + std::to_string(p + 1)).c_str(), Position[p].data(), U, kConfig, kChannels);
    reg("Back", Back.data(), U, kConfig, kChannels);
    reg("Limit", Limit.data(), U, kConfig, kChannels);
    reg("SpectroKoeff", SpectroKoeff.data(), D, kConfig, kGratings);
    reg("LinOffset", LinOffset.data(), I, kConfig, kGratings);
    // The count is a literal here, so it has to be changed together with the length of
    // SlitHoleOffset.
    reg("SlitHoleOffset", SlitHoleOffset.data(), I, kConfig, 9);
    reg("SpectroLimits", SpectroLimits.data(), U, kConfig, kGratings);
    reg("Focal", Focal.data(), D, kConfig, kGratings);
    reg("Angle", Angle.data(), D, kConfig, kGratings);
    reg("Gamma", Gamma.data(), D, kConfig, kGratings);
    reg("CentralPixel", &CentralPixel, U, kConfig, 1);
    reg("InvSpectrum", &InvSpectrum, U, kConfig, 1);
    reg("LaserActive", LaserActive.data(), U, kConfig, kGratings);
    reg("Simulation", &Simulation, U, kConfig, 1);
    reg("FixedSpectro", &FixedSpectro, U, kConfig, 1);
    reg("FixedSpectroValue", &FixedSpectroValue, D, kConfig, 1);
    reg("WhiteLampIntensity", &WhiteLampIntensity, U, kConfig, 1);
    reg("MinInitSpeed", &MinInitSpeed, U, kConfig, 1);
    reg("MaxInitSpeed", &MaxInitSpeed, U, kConfig, 1);
    reg("CalibratingSpectro", &CalibratingSpectro, U, kNever, 1);
}

HResult CControllerQ9::Init() {
    try {
        // Registration comes first because Correct works on the registered members, and LoadTables
        // further down must see the corrected counts.
        RegisterParams();
        // Counts and indexes read from the ini files are checked before anything uses them.
        for (const std::string& note : Correct())
            Trace(note);
        comm_ = std::make_unique<CCommunicationQ9>();
        // The shutter position restored from the status file is discarded; a session starts with
        // the shutter at 0, the same value Terminate leaves behind.
        CurrentPos[kLaserShutter] = 0;
        LoadTables();
        return kOk;
    } catch (...) {
        Fault("InitInstance");
        return kFail;
    }
}

void CControllerQ9::Trace(const std::string& text) {
    // Without a communication object the text is dropped, so callers need no test of their own.
    if (comm_) comm_->Trace(text);
}

// Creates a "Process.Q9", puts its arguments by name into the "Recorder.Q9" object and starts it.
// Mode 0 passes the spectrograph's motor settings and goPosition; any other mode passes just the
// communication object and the mode number. The result of Start is handed back unchanged.
HResult CControllerQ9::StartReference(int goPosition, int initMode) {
    IHostKernel* k = K();
    IQorObject* process = nullptr;
    if (!k ||
        k->CreateObject("Process.Q9", nullptr, &process, nullptr, nullptr, nullptr, nullptr, nullptr) < 0 ||
        !process)
        return kFail;
    IQorObject* recorder = nullptr;
    if (k->FindObject("Recorder.Q9", nullptr, &recorder, nullptr, nullptr) < 0 || !recorder) {
        // The process already exists at this point and has not been started, so it is destroyed
        // here rather than left behind.
        k->DestroyObject(process);
        return kFail;
    }
    auto* r = static_cast<IQorRecorder*>(recorder);
    auto prepare = [&](const char* name, int value) {
        r->Prepare(value, const_cast<char*>(name), nullptr, 0);
    };
    // The pointer is lent: comm_ keeps ownership, so it must outlive the process that uses it. The
    // cast only carries the address, and the receiver has to turn it back into the communication
    // type.
    r->Prepare(0, const_cast<char*>("Communication"), reinterpret_cast<IQorObject*>(comm_.get()), 0);
    if (initMode == 0) {
        prepare("Address", static_cast<int>(Address[kSpectro]));
        prepare("MotorType", static_cast<int>(MotorType[kSpectro]));
        prepare("ElectronicType", Kind(kSpectro));
        prepare("MinInitSpeed", static_cast<int>(MinInitSpeed));
        prepare("MaxInitSpeed", static_cast<int>(MaxInitSpeed));
        prepare("Acceleration", static_cast<int>(Acceleration[kSpectro]));
        prepare("GoPosition", goPosition);
        // While this is 1, StepOne reports the spectrograph as busy whatever the electronics
        // answer, so a caller waiting for rest does not go on too early.
        CalibratingSpectro = 1;
    }
    prepare("InitMode", initMode);
    return static_cast<IQorProcess*>(process)->Start(0, 0, recorder, 0, 0, 0);
}

// The low byte of mode selects the action. With 2 there, the remaining bits are the page number:
// 0x0302 gives page 3, the filter page. Modes 20 and 21 are direct commands, compared as whole
// values, and other modes succeed without doing anything.
HResult CControllerQ9::Properties(WindowHandle parent, std::int32_t mode, void**) {
    try {
        if ((mode & 0xFF) == 2) return ShowPage(parent, mode >> 8);
        if (mode == 20) {
            // Raised before the start so that it is already set when the process begins; it is
            // taken back here only if the start fails or reports an error.
            Initializing = 1;
            if (Failed(StartReference(0, 1))) {
                Initializing = 0;
                return kFail;
            }
            return kOk;
        }
        // Mode 21 switches the laser relay by an ordinary move to 1, so it takes the same path
        // through Go as any other channel.
        if (mode == 21) {
            const std::int32_t ch = kLaserRelay;
            const double one = 1.0;
            return Go(&ch, &one, 1);
        }
        return kOk;
    } catch (...) {
        return Fault("Q9Controller Properties");
    }
}

HResult CControllerQ9::ShowPage(WindowHandle parent, int page) {
    // The configuration pages of the instrument (children of the host's window).
    switch (page) {
    case 0:
        return OpenSpectrographPage(parent) ? kOk : kFail;
    case 1:
        return OpenLaserPage(parent) ? kOk : kFail;
    case 2:
        return OpenGratingPage(parent) ? kOk : kFail;
    case 3:
        return OpenFilterPage(parent) ? kOk : kFail;
    case 4:
        return OpenCommutationPage(parent) ? kOk : kFail;
    case 5:
        return OpenDiodeAddressPage(parent) ? kOk : kFail;
    // An unknown page number counts as success, with no window opened.
    default:
        return kOk;
    }
}

HResult CControllerQ9::Terminate() {
    try {
        // In simulation, without a communication object or with a link state other than 1 there is
        // nothing to send, and that is not an error at shutdown.
        if (Simulation == 1 || !comm_ || comm_->LinkState() != 1) return kOk;
        const int kind = static_cast<int>(Electronics[kLaserShutter]);
        // The masks are three separate bits, and each gets its own command to position 0. The
        // results are not examined, so one failed command does not keep the others from being
        // sent.
        for (int mask : {1, 2, 4})
            comm_->MoveMotor(kind, mask, kTypePort, 0, 0, 0);
        CurrentPos[kLaserShutter] = 0;
        return kOk;
    } catch (...) {
        return Fault("Terminate");
    }
}

// ---- description ------------------------------------------------------------------------------

HResult CControllerQ9::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                               double* upper, Word, Word countWord) {
    try {
        // The spectrometer's tables are refreshed before the channel is checked, so any call
        // brings them up to date, even one with an invalid channel. If the kernel or the object is
        // missing, this part is skipped and the description still follows.
        if (IHostKernel* k = K()) {
            IQorObject* spectrometer = nullptr;
            if (k->FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr) >= 0 &&
                spectrometer) {
                // Fetches a pointer to the spectrometer's own vector, so writes through it take
                // effect there directly. A vector shorter than kGratings is enlarged first,
                // because the copies below write kGratings entries; a longer one keeps its extra
                // entries.
                auto doubles = [&](const char* n) -> std::vector<double>* {
                    void* p = nullptr;
                    if (k->GetParam(spectrometer, n, &p, PARAM_DOUBLE | PARAM_ARRAY, nullptr, nullptr, 0) < 0)
                        return nullptr;
                    auto* v = static_cast<std::vector<double>*>(p);
                    if (v && v->size() < kGratings) v->resize(kGratings, 0.0);
                    return v;
                };
                auto uints = [&](const char* n) -> std::vector<std::uint32_t>* {
                    void* p = nullptr;
                    if (k->GetParam(spectrometer, n, &p, PARAM_UINT32 | PARAM_ARRAY, nullptr, nullptr, 0) < 0)
                        return nullptr;
                    auto* v = static_cast<std::vector<std::uint32_t>*>(p);
                    if (v && v->size() < kGratings) v->resize(kGratings, 0);
                    return v;
                };
                if (auto* v = doubles("Grating"))
                    for (int i = 0; i < kGratings; ++i)
                        (*v)[i] = Values[i][kGrating];
                if (auto* v = doubles("Focal")) std::copy(Focal.begin(), Focal.end(), v->begin());
                if (auto* v = doubles("Angle")) std::copy(Angle.begin(), Angle.end(), v->begin());
                if (auto* v = doubles("Gamma")) std::copy(Gamma.begin(), Gamma.end(), v->begin());
                // There is one central pixel for the whole instrument, so the same value is
                // repeated for each grating.
                if (auto* v = uints("Center"))
                    for (int i = 0; i < kGratings; ++i)
                        (*v)[i] = CentralPixel;
                // Only bit 0 follows InvSpectrum and the other mode bits survive: a stored 6
                // becomes 7 when the spectrum is inverted, and a stored 7 becomes 6 when it is
                // not.
                if (auto* v = uints("OptMode"))
                    for (int i = 0; i < kGratings; ++i)
                        (*v)[i] = ((*v)[i] & ~1u) + (InvSpectrum ? 1u : 0u);
            }
        }
        if (channel < 0 || channel >= kChannels) return kFail;
        const char* u = "";
        double lo = 0, hi = 0;
        StepRange(channel, &lo, &hi);
        // -1 means the channel has no list of positions; the caller's count is then left
        // untouched. A count of 0 is a real answer and is written.
        std::int32_t n = -1;
        switch (channel) {
        case kSlit:
        case kHole:
            u = "um";
            n = static_cast<std::int32_t>(NbPositions[channel]);
            break;
        case kSpectro:
            u = "nm";
            break;
        case kFilter:
            u = "od";
            n = static_cast<std::int32_t>(NbPositions[channel]);
            break;
        case kGrating:
            n = static_cast<std::int32_t>(NbPositions[channel]);
            break;
        case kLaser:
            u = "nm";
            n = 0;
            // Only entries equal to 1 count as active lasers, so the total can be 0 and is smaller
            // than the table when lasers are disabled.
            for (auto a : LaserActive)
                n += a == 1;
            break;
        case kPolarizer1:
        case kPolarizer2:
            u = "deg";
            n = static_cast<std::int32_t>(NbPositions[channel]);
            break;
        case kSysTemp1:
        case kSysTemp2:
            u = "deg";
            break;
        default:
            break;
        }
        // An absent polarizer leaves the caller's name as it was, which lets the caller tell it
        // from a present one. Otherwise the pointer refers to the Name entry itself and holds only
        // until that string changes.
        if (name && ((channel != kPolarizer1 && channel != kPolarizer2) || Present[channel]))
            *name = Name[channel].c_str();
        if (unit) *unit = u;
        if (lower) *lower = lo;
        if (upper) *upper = hi;
        // The word carries the address of a 32-bit integer, so the caller must pass a pointer to
        // exactly that type, or 0.
        if (countWord && n >= 0) *reinterpret_cast<std::int32_t*>(countWord) = n;
        return kOk;
    } catch (...) {
        Fault("GetInfo");
        return kFail;
    }
}

// ---- position reads ---------------------------------------------------------------------------

HResult CControllerQ9::ReadChannel(int ch, int* position, int* status, int* switches) {
    // A spectrograph marked as not present is still asked, but with 10 added to its motor type:
    // type 1 is sent as 11. The channel index is not checked here, so callers must pass one inside
    // the tables.
    const int type = static_cast<int>(MotorType[ch]) + (ch == kSpectro && !Present[kSpectro] ? 10 : 0);
    return comm_ ? comm_->GetMotorPosition(Kind(ch), static_cast<int>(Address[ch]), type, position, status,
                                           CurrentPos[ch == kGrating ? kGrating : ch], switches)
                 : kFail;
}

bool CControllerQ9::StepperBusy() {
    // A stepper that a move set going counts as busy until it is seen at rest; one that the
    // kernel does not poll itself (the laser moved for the shutter or the video) is read here.
    bool busy = false;
    // The scan does not stop at the first busy motor, so one call clears the mark of every stepper
    // that has come to rest.
    for (int c = 0; c < kChannels; ++c) {
        if (!Present[c] || MotorType[c] != kTypeStepper || !moving_[c]) continue;
        int p = 0, st = 0;
        // A failed read leaves the mark set and the motor counted as busy; rest has to be
        // confirmed by a successful read with status 0. The position read is not used.
        if (Kind(c) != kBusNone && ReadChannel(c, &p, &st, nullptr) >= 0 && st == 0) {
            moving_[c] = 0;
            continue;
        }
        // With no bus there is nothing to ask, so the motor counts as at rest at once.
        if (Kind(c) == kBusNone) {
            moving_[c] = 0;
            continue;
        }
        busy = true;
        if (comm_ && comm_->TraceLevel() >= 2) Trace(Format("Motor : %i busy", c));
    }
    return busy;
}

// Reads one channel into the outputs that are not null. False means no valid state could be given,
// which GetStep turns into kFail. Special cases leave early; the others start from the stored
// position, replace it with a fresh reading where one is due, and store the result.
bool CControllerQ9::StepOne(std::int32_t ch, double* step, std::uint32_t* status, double* back,
                            std::uint32_t* flags) {
    const int level = comm_ ? comm_->TraceLevel() : 0;
    if (level >= 3) Trace(Format("Enter GetStep - Channel : %i", ch));
    if (ch < 0 || ch >= kChannels) return false;
    // The grating has no read of its own: its position is the stored index, and its busy state
    // comes from the spectrograph motor that Stop also uses for it.
    if (ch == kGrating) {
        if (step) *step = CurrentPos[kGrating];
        std::uint32_t st = 0;
        if (readAgain_[kSpectro]) {
            int p = 0, busy = 0;
            if (comm_ &&
                comm_->GetMotorPosition(Kind(kSpectro), static_cast<int>(Address[kSpectro]),
                                        static_cast<int>(MotorType[kSpectro]) + (Present[kSpectro] ? 0 : 10),
                                        &p, &busy, CurrentPos[kGrating], nullptr) >= 0) {
                st = busy ? 1 : 0;
                // Only the grating's mark is cleared. The spectrograph's stays set, so that
                // channel still fetches its own position on its next read.
                if (!busy) readAgain_[kGrating] = 0;
            } else if (moving_[kSpectro]) {
                return false; // a spectrograph a move set going that could not be read is not at rest
            }
        }
        if (status) *status = st;
        if (flags) *flags |= kFlagAbsent;
        return true;
    }
    // A fixed spectrograph reports its configured value, always at rest, and no command is sent.
    if (ch == kSpectro && FixedSpectro == 1) {
        if (status) *status = 0;
        if (back) *back = 0;
        if (step) *step = FixedSpectroValue;
        return true;
    }
    // A channel the instrument lacks has no position: the caller's step and state stay as they
    // were, and the read fails.
    if (Lacks(ch)) {
        if (flags) *flags |= kFlagAbsent;
        return false;
    }
    const int kind = Kind(ch);
    const int type = static_cast<int>(MotorType[ch]);
    if (ch == kSpectro && ElectronicRestared == -1 && kind != kBusNone) {
        ElectronicRestared = 0;
        int p = 0;
        if (ReadChannel(kSpectro, &p, nullptr, nullptr) >= 0 && p == kRestartCounter) {
            ElectronicRestared = 1;
            ui::PromptService::messageBox(
                nullptr, "Quillon Electronics has been restarted\nPlease Init the spectrometer",
                "Quillon Warning", ui::MB_OK | ui::MB_ICONWARNING);
        }
    }
    // The spectrograph's motor count runs opposite to its stored position, so the sign is turned
    // here and back again below. A stored 500 starts as -500 and ends as 500; a fresh count of
    // -800 is stored as 800.
    int p = ch == kSpectro ? -CurrentPos[ch] : CurrentPos[ch];
    int st = 0;
    // The electronics are asked only while the channel is marked. Rest clears the mark, so later
    // calls use the stored position until GetStep's refresh sets it again; a moving channel stays
    // marked and is read on each call.
    if (type != kTypeShutter && readAgain_[ch] && kind != kBusNone && Present[ch] == 1) {
        int rp = 0, rs = 0;
        if (ReadChannel(ch, &rp, &rs, nullptr) >= 0) {
            p = rp;
            st = rs;
            if (!rs) {
                readAgain_[ch] = 0;
                moving_[ch] = 0;
            }
        } else if (moving_[ch]) {
            // A channel at rest keeps the position it had when its read fails; one that a move
            // set going is not at rest for it: the read fails, and the next one asks again.
            return false;
        }
    }
    // The diode is a measured value rather than a motor position, so it is read on every call
    // regardless of the mark. If the read fails, the previous value stands.
    if (ch == kReflection && kind != kBusNone) {
        if (level >= 2) Trace("Reading Diode");
        int rp = 0, rs = 0;
        if (ReadChannel(ch, &rp, &rs, nullptr) >= 0) {
            p = rp;
            st = rs;
        }
        if (level >= 2) Trace(Format("Diode value : %i", p));
    }
    // For a stepper the stored position counts and the value read is put aside; the read still
    // supplies the busy status.
    if (type == kTypeStepper) p = CurrentPos[ch];
    if (ch == kSpectro) {
        p = -p;
        // The mark is set again as well, so the position is fetched afresh on the next call and
        // not taken from a reading made during calibration.
        if (CalibratingSpectro == 1) {
            st = 1;
            readAgain_[ch] = 1;
        }
    }
    if (ch == kLaserShutter) st = 0;
    // For the laser, the shutter, DC motors and simulation the reading does not overwrite
    // CurrentPos, and since the step returned below comes from CurrentPos, these report the stored
    // position.
    if (ch != kLaser && ch != kLaserShutter && type != kTypeDc && Simulation != 1) CurrentPos[ch] = p;
    // Steppers and the video channel wait for one another: as long as any stepper is still moving,
    // each of them reports busy.
    if (type == kTypeStepper || ch == kVideo) {
        if (StepperBusy()) st = 1;
    }
    if (status) *status = static_cast<std::uint32_t>(st);
    if (back) *back = Back[ch];
    if (step) *step = CurrentPos[ch];
    // A tick of 0 means no reopening is pending. The signed difference stays right when the 32-bit
    // counter wraps: from 0xFFFFFF00 to 0x00000800 is 2304 ms, which is past the limit. The read
    // that gets here at rest then triggers the move.
    if (st == 0 && shutterReopenTick_ != 0 &&
        static_cast<std::int32_t>(os::GetTickCount() - shutterReopenTick_) >
            static_cast<std::int32_t>(kShutterReopenMs)) {
        // Cleared before Go, so the reopening is requested once even if the move leads to another
        // position read.
        shutterReopenTick_ = 0;
        const std::int32_t shutter = kLaserShutter;
        const double one = 1.0;
        Go(&shutter, &one, 1);
    }
    if (flags) *flags = ch == kSpectro ? kFlagSpectro : kFlagOther;
    if (level >= 3) Trace(Format("End GetStep - Channel : %i", ch));
    return true;
}

// Reads the channels in the order given. One failure makes the whole result kFail, but the
// remaining channels are still read and their entries filled in. Any of the output arrays may be
// null, and an empty request succeeds.
HResult CControllerQ9::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                               std::int32_t count, double* back, std::uint32_t* flags) {
    try {
        if (!channels || count <= 0) return kOk;
        const std::uint32_t now = os::GetTickCount();
        HResult result = kOk;
        for (std::int32_t i = 0; i < count; ++i) {
            // The time is taken once before the loop, so after a refresh the difference is 0 and
            // the marks are set at most once per call. A channel already read in this call is
            // therefore not marked again by a later one.
            if (!refreshed_ ||
                static_cast<std::int32_t>(now - refreshTick_) > static_cast<std::int32_t>(kRefreshMs)) {
                readAgain_.fill(1);
                refreshTick_ = now;
                refreshed_ = true;
            }
            if (!StepOne(channels[i], steps ? steps + i : nullptr, statuses ? statuses + i : nullptr,
                         back ? back + i : nullptr, flags ? flags + i : nullptr))
                result = kFail;
        }
        return result;
    } catch (...) {
        Fault("Q9Controller GetStep");
        return kFail;
    }
}

HResult CControllerQ9::Stop(const std::int32_t* channels, std::int32_t count) {
    try {
        if (!channels) return kOk;
        HResult r = kOk;
        for (std::int32_t i = 0; i < count; ++i) {
            // Nothing to stop on a channel the instrument lacks: refused, nothing sent.
            if (Lacks(channels[i])) {
                r = kFail;
                continue;
            }
            // Spectrograph and grating share one motor, so either request stops the
            // spectrograph's. For other channels that exist, no stop is sent and the call
            // succeeds.
            if ((channels[i] == kSpectro || channels[i] == kGrating) && comm_ &&
                comm_->StopMotor(Kind(kSpectro), static_cast<int>(Address[kSpectro]),
                                 static_cast<int>(MotorType[kSpectro])) < 0)
                r = kFail;
        }
        return r;
    } catch (...) {
        Fault("Q9Controller Stop");
        return kFail;
    }
}

// ---- texts ------------------------------------------------------------------------------------

HResult CControllerQ9::StepToString(std::int32_t channel, double step, const char** text) {
    try {
        if (!text || channel < 0 || channel >= kChannels) return kOk;
        if (channel == kSpectro) {
            double zero = 0;
            // Fractions are dropped before comparing, and fewer than 20 steps of distance count as
            // zero order. With zero order at 100.7, a step of 119.9 gives 19 and matches, while
            // 120 gives 20 and does not.
            if (SpectroValueToStep(0.0, &zero) >= 0 && std::fabs(std::trunc(step) - std::trunc(zero)) < 20) {
                text_ = "0 (>|<) ";
                *text = text_.c_str();
            }
            // Comes after the zero order test so that it wins: after a restart of the electronics
            // the count says nothing reliable about the position.
            if (ElectronicRestared == 1) {
                text_ = "???";
                *text = text_.c_str();
            }
            return kOk;
        }
        if (channel == kGrating) {
            // The exact comparison admits just the whole numbers 0 to 3, so the cast to an index
            // below loses nothing.
            if (step == 0 || step == 1 || step == 2 || step == 3) {
                text_ = ValueName[static_cast<int>(step)][kGrating];
                *text = text_.c_str();
            }
            return kOk;
        }
        int match = -1;
        // The search runs to the end, so if two positions share the same step, the last one
        // supplies the text.
        for (int k = 0; k < Positions(channel); ++k)
            if (static_cast<double>(Position[k][channel]) == step) match = k;
        if (match < 0) return kOk;
        text_ = ValueName[match][channel];
        // A position without a name shows its value instead: an empty name with value 0.5 gives
        // "0.5".
        if (text_.empty()) text_ = Format("%g", Values[match][channel]);
        *text = text_.c_str();
        return kOk;
    } catch (...) {
        Fault("Q9Controller StepToString");
        return kFail;
    }
}

HResult CControllerQ9::IndexToString(std::int32_t channel, std::int32_t index, const char** text) {
    try {
        double step = 0;
        // Goes by way of the step, so an index gets the same text as the position it stands for.
        // An index that cannot be converted fails before text is touched.
        if (Failed(IndexToStep(channel, &step, index))) return kFail;
        return StepToString(channel, step, text);
    } catch (...) {
        Fault("Q9Controller IndexToString");
        return kFail;
    }
}

HResult CControllerQ9::IndexToValue(std::int32_t channel, std::int32_t index, double* value) {
    try {
        double step = 0;
        // The value is also derived from the step and not taken from the table directly, so it
        // agrees with what StepToValue gives for a position read.
        if (Failed(IndexToStep(channel, &step, index))) return kFail;
        return StepToValue(channel, step, value);
    } catch (...) {
        Fault("Q9Controller IndexToString");
        return kFail;
    }
}

HResult CControllerQ9::GetValue(Word channel, Word kind, Word, Word text) {
    try {
        // Kind 5 asks for the number format of the spectrograph position, here two decimals:
        // 632.816 is shown as 632.82. The text word carries the address of the caller's string
        // pointer; any other request succeeds and changes nothing.
        if (channel == kSpectro && kind == 5 && text) {
            text_ = "%0.2f";
            *reinterpret_cast<const char**>(text) = text_.c_str();
        }
        return kOk;
    } catch (...) {
        Fault("GetValue");
        return kFail;
    }
}

} // namespace qor::q9
