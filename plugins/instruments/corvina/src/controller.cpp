// The spectrograph controller: channel descriptions, conversions and calibration tables, the
// step-limited moves by motor frames and the reference runs; the pre-monochromator.
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "dialogs.h"
#include "objects.h"
#include "qor/link_result.h"
#include "qor/os/text.h"

namespace qor::corvina {

namespace {
// The low 32 bits of the value below: 1e14 is 0x5AF3107A4000, and negating its low word 0x107A4000
// gives 0xEF85C000. Reference hands both to StartMove as the integer and the double form of one
// target, so the two constants have to change together.
constexpr std::int32_t kFarBelow = -276447232; // bit pattern 0xEF85C000
constexpr double kFarBelowValue = -1e14;
// Indexed by the plate position, which is the step of channel 1 divided by 360. The count 5 is
// repeated in GetInfo and IndexToString, so a plate added here has to be counted there too.
const char* const kPlates[5] = {"1/4 Visible", "1/4 NIR", "1/2 Visible", "1/2 NIR", "No"};
} // namespace

// ---- defaults of every controller -------------------------------------------------------

HResult CorvinaControllerBase::StepToValue(std::int32_t, double step, double* value) {
    if (!value) return kFail;
    *value = step;
    return kOk;
}
// By default one step equals one physical unit in both directions. NaN and infinity are refused
// before the output is written, so a failed conversion leaves *step as it was.
HResult CorvinaControllerBase::ValueToStep(std::int32_t, double* step, double value) {
    if (!std::isfinite(value)) return kFail;
    if (!step) return kFail;
    *step = value;
    return kOk;
}
HResult CorvinaControllerBase::StepToIndex(std::int32_t, double step, std::int32_t* index) {
    if (!index) return kFail;
    // The limits are those of the truncated result, not of the input: 2147483647.9 still passes
    // and gives 2147483647, while 2147483648.0 is refused. A NaN is caught by isfinite, since it
    // would pass both comparisons.
    if (!std::isfinite(step) || step <= -2147483649.0 || step >= 2147483648.0) return kFail;
    *index = TruncateToInt32(step);
    return kOk;
}
HResult CorvinaControllerBase::IndexToStep(std::int32_t, double* step, std::int32_t index) {
    if (!step) return kFail;
    *step = index;
    return kOk;
}

// *link is written on success alone, so a caller can pass the address of its cached pointer, find
// it still null after a failure and try again at the next move.
HResult FindLink(std::uint32_t choice, const char* gpibName, IQorCommunication** link) {
    static const char* const kNames[] = {nullptr,
                                         "Communication.CorvinaRS232",
                                         "Communication.CorvinaRS232",
                                         "Communication.CorvinaRS232",
                                         "Communication.CorvinaRS232",
                                         "Communication.CorvinaEmul",
                                         "Communication.DRAVIK",
                                         "Communication.K7420"};
    // 7 is the last index of kNames; this test is what keeps the lookup below inside the table.
    if (choice > 7) return kFail;
    const char* name = choice == 0 ? gpibName : kNames[choice];
    IHostKernel* k = sdk::Kernel();
    IQorObject* object = nullptr;
    const HResult r = k->FindObject(name, nullptr, &object, nullptr, nullptr);
    // A search that succeeds without delivering an object counts as a failure, so that no caller
    // stores a null link as found.
    if (Failed(r) || !object) return Failed(r) ? r : kFail;
    // The four serial choices share one object name and differ in the port alone: choice 3 writes
    // "Com3" through the pointer to the object's Port text. When that parameter cannot be had, the
    // link is still returned, with the port it already has.
    if (choice >= 1 && choice <= 4) {
        std::string* port = nullptr;
        if (Succeeded(k->GetParam(object, "Port", &port, PARAM_STRING, nullptr, nullptr, 0)) && port)
            *port = os::Format("Com%u", choice);
    }
    *link = static_cast<IQorCommunication*>(object);
    return kOk;
}

// ---- spectrograph -------------------------------------------------------------------------

CorvinaController::CorvinaController() {
    IHostKernel* k = sdk::Kernel();
    // The last argument of each registration is the number of elements behind the pointer and has
    // to match the member: 3 for the arrays with one entry per channel, 10 for Kf, whose pair k
    // lies at 2*k and 2*k+1.
    const std::uint32_t cfg = PARAM_CONFIG_INI, def = PARAM_CONFIG_INI | PARAM_DEFAULT_INI;
    k->RegisterParam(this, "Use", &use_, PARAM_UINT32 | cfg, 1);
    // pos_ is signed and holds -1 for an unknown position; registered as unsigned, the same 32
    // bits read 0xFFFFFFFF. WritePos uses the same type.
    k->RegisterParam(this, "Pos", reinterpret_cast<std::uint32_t*>(pos_), PARAM_UINT32 | PARAM_STATUS_INI, 3);
    k->RegisterParam(this, "Back", back_, PARAM_DOUBLE | def, 3);
    k->RegisterParam(this, "Kf", kf_, PARAM_DOUBLE | def, 10);
    k->RegisterParam(this, "SelKf", selKf_, PARAM_DOUBLE | def, 20);
    k->RegisterParam(this, "Calibr", calibr_, PARAM_UINT32 | cfg, 2);
    k->RegisterParam(this, "CorvinaInterf", &interf_, PARAM_UINT32 | cfg | PARAM_SHARED, 1);
    k->RegisterParam(this, "Step", &step_, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "Unit", &unit_, PARAM_UINT32 | cfg, 1);
    k->RegisterParam(this, "Format", format_, PARAM_STRING | cfg, 3);
}

HResult CorvinaController::Init() {
    try {
        IHostKernel* k = sdk::Kernel();
        k->ReadIni(this, "Limits", limits_, PARAM_UINT32 | PARAM_STATUS_INI, 3, nullptr, nullptr);
        k->RegisterParam(this, "Limits", limits_, PARAM_UINT32 | PARAM_CONFIG_INI, 3);
        StoreCalibration();
        // A channel is at rest when target and position are equal. Without this copy the first
        // poll could find them different and send a frame for a move that was not requested.
        for (int c = 0; c < 3; ++c)
            target_[c] = pos_[c];
    } catch (...) {
        return kFail;
    }
    return kOk;
}

// Asks the kernel for the Spectrometer's mode table at each call and keeps nothing. When no
// spectrometer is found, *count is not written, so the callers set it to 0 beforehand; null then
// goes with an empty table.
std::uint32_t* CorvinaController::ModeGrating(std::int32_t* count) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* spectrometer = nullptr;
    if (Failed(k->LookupObject("Spectrometer", nullptr, nullptr, &spectrometer, nullptr, nullptr)) ||
        !spectrometer)
        return nullptr;
    std::uint32_t* mode = nullptr;
    *count = 0;
    if (Failed(k->GetParam(spectrometer, "ModeGrating", &mode, PARAM_UINT32, nullptr, count, 0)) || !mode)
        return nullptr;
    return mode;
}

// The calibration pairs of the mounted grating modes; modes outside the table are left alone.
void CorvinaController::LoadCalibration() {
    std::int32_t n = 0;
    const std::uint32_t* mode = ModeGrating(&n);
    SpectroModel::LoadCalibration(mode, n);
}

void CorvinaController::StoreCalibration() {
    std::int32_t n = 0;
    const std::uint32_t* mode = ModeGrating(&n);
    SpectroModel::StoreCalibration(mode, n);
}

// The kernel is asked for the index of the motor named in gratingMotor_, which is how the
// pre-monochromator can use this code with its own grating. -1 stands for a failed query.
int CorvinaController::GratingIndex() {
    std::int32_t index = -1;
    double value = 0;
    if (Failed(sdk::Kernel()->GetMotorPosition(gratingMotor_.c_str(), &value, nullptr, &index, 0, nullptr,
                                               nullptr, nullptr, nullptr, 0, nullptr)))
        return -1;
    return index;
}

// Channels 0 and 1 own pairs 0 and 1; channel 2 has one pair per grating. With grating 1 it gets
// pair 3, that is kf_[6] and kf_[7]. An unknown grating (-1) or an index above 1 falls back to
// pair 2, so a conversion still has a valid pair.
int CorvinaController::Pair(std::int32_t channel) {
    if (channel < 2) return channel;
    const int g = GratingIndex();
    return (g == 0 || g == 1) ? 2 + g : 2;
}

HResult CorvinaController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                   double* upper, Word, Word count) {
    if (channel < 0 || channel > 2) return kFail;
    const char* n = "";
    // The UTF-8 bytes of the micro sign, then "m". The escape ends there because m is not a
    // hexadecimal digit; a letter from a to f in its place would be read as part of it.
    const char* u = "\xC2\xB5m";
    double lo = 0, hi = 0;
    StepRange(channel, &lo, &hi);
    if (channel == 2) {
        n = channel2Name_.c_str();
        u = unit_ ? "1/cm abs" : "nm";
    } else if (channel == 1 && Plates()) {
        n = "Hole";
        u = "Lambda";
        // The plate channel alone reports a number of positions; for the others *count keeps what
        // the caller put there.
        if (count) *reinterpret_cast<std::int32_t*>(count) = 5;
    } else if (use_ & (1u << channel)) {
        // A channel whose bit in use_ is clear keeps the empty name: use_ = 2 names channel 1 and
        // leaves channel 0 blank. The plate channel, handled above, is named whatever its bit
        // says.
        n = channel == 0 ? "Slit" : "Hole";
    }
    if (name) *name = n;
    if (unit) *unit = u;
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    return kOk;
}

HResult CorvinaController::StepToValue(std::int32_t channel, double step, double* value) {
    if (!value || channel < 0 || channel > 2) return kFail;
    // A plate position is 360 steps wide and needs no calibration pair: step 720 reads as 2, and
    // ValueToStep turns 2 back into 720.
    if (channel == 1 && Plates()) {
        *value = step * (1.0 / 360);
        return kOk;
    }
    // The modes are asked for again at each conversion, and Pair asks for the grating, so a
    // grating changed in the meantime is followed without any notification.
    LoadCalibration();
    *value = PairValue(Pair(channel), step);
    return kOk;
}

// No rounding is added here: a value between two steps may give a fractional step, and Go takes
// the nearest whole one.
HResult CorvinaController::ValueToStep(std::int32_t channel, double* step, double value) {
    if (!std::isfinite(value)) return kFail;
    if (!step || channel < 0 || channel > 2) return kFail;
    if (channel == 1 && Plates()) {
        *step = value * 360;
        return kOk;
    }
    LoadCalibration();
    *step = PairStep(Pair(channel), value);
    return kOk;
}

// For the plates the index is the number of whole 360-step intervals: 719 gives 1, 720 gives 2.
// The range test is made on the undivided step, which is the stricter of the two.
HResult CorvinaController::StepToIndex(std::int32_t channel, double step, std::int32_t* index) {
    if (!index) return kFail;
    if (!std::isfinite(step) || step <= -2147483649.0 || step >= 2147483648.0) return kFail;
    *index = TruncateToInt32(channel == 1 && Plates() ? step * (1.0 / 360) : step);
    return kOk;
}

// The plate product is formed in double, so a large index cannot overflow 32 bits.
HResult CorvinaController::IndexToStep(std::int32_t channel, double* step, std::int32_t index) {
    if (!step) return kFail;
    *step = channel == 1 && Plates() ? index * 360.0 : index;
    return kOk;
}

HResult CorvinaController::IndexToString(std::int32_t channel, std::int32_t index, const char** text) {
    if (!text || channel != 1 || !Plates() || index < 0 || index >= 5) return kFail;
    *text = kPlates[index];
    return kOk;
}

// The step argument is not used: the text depends on where channel 2 stands now. It is written
// when pos_[2] equals the truncated second number of the current pair; otherwise *text stays as
// the caller set it, although the result is kOk.
HResult CorvinaController::StepToString(std::int32_t channel, double, const char** text) {
    LoadCalibration();
    if (channel == 2 && text) {
        const int k = Pair(2);
        if (pos_[2] == TruncateToInt32(kf_[2 * k + 1])) *text = "0 (>|<) ";
    }
    return kOk;
}

// The Word arguments carry pointers. Kind 5 hands out the channel's format text, where an empty
// one counts as not set, and kind 6 the heading of channel 1 while it drives the plates. The
// format pointer leads into format_ and holds until that string changes.
HResult CorvinaController::GetValue(Word channel, Word kind, Word text, Word) {
    const char** out = reinterpret_cast<const char**>(text);
    if (!out) return kNotImpl;
    if (kind == 5 && channel >= 0 && channel < 3 && !format_[channel].empty()) {
        *out = format_[channel].c_str();
        return kOk;
    }
    if (kind == 6 && channel == 1 && Plates()) {
        *out = "Retard. Plates";
        return kOk;
    }
    return kNotImpl;
}

// The pair is copied into kfBuf_ and the caller gets a pointer to that buffer, so the next call
// overwrites it. For channel 2 a grating passed in goes before the mounted one. Unlike Pair, an
// unknown grating is refused here instead of being answered with pair 2.
HResult CorvinaController::GetKf(Word channel, Word values, Word count, Word grating) {
    if (channel < 0 || channel > 2) return kFail;
    std::int32_t g = 0;
    if (channel == 2) g = grating ? *reinterpret_cast<const std::int32_t*>(grating) : GratingIndex();
    if (g < 0 || g > 1) return kFail;
    LoadCalibration();
    const std::size_t k = static_cast<std::size_t>(channel + g);
    kfBuf_[0] = kf_[2 * k];
    kfBuf_[1] = kf_[2 * k + 1];
    if (values) *reinterpret_cast<double**>(values) = kfBuf_;
    if (count) *reinterpret_cast<std::int32_t*>(count) = 2;
    return kOk;
}

HResult CorvinaController::SetKf(Word channel, Word values, Word count, Word grating) {
    if (channel < 0 || channel > 2 || !values || count < 0) return kFail;
    std::int32_t g = 0;
    if (channel == 2) g = grating ? *reinterpret_cast<const std::int32_t*>(grating) : GratingIndex();
    if (g < 0 || g > 1) return kFail;
    const std::size_t k = static_cast<std::size_t>(channel + g);
    const double* v = reinterpret_cast<const double*>(values);
    // One value replaces the first number of the pair and leaves the second; values past the
    // second are ignored.
    for (Word i = 0; i < count && i < 2; ++i)
        kf_[2 * k + static_cast<std::size_t>(i)] = v[i];
    // Conversions call LoadCalibration before they read kf_, so the new pair has to be stored for
    // the mounted mode first. The two tables are written out after that.
    StoreCalibration();
    IHostKernel* kern = sdk::Kernel();
    kern->WriteIni(this, "Kf", kf_, PARAM_DOUBLE | PARAM_CONFIG_INI, 10, nullptr, nullptr);
    kern->WriteIni(this, "SelKf", selKf_, PARAM_DOUBLE | PARAM_CONFIG_INI, 20, nullptr, nullptr);
    return kOk;
}

// ---- moves ---------------------------------------------------------------------------------

void CorvinaController::WritePos() {
    sdk::Kernel()->WriteIni(this, "Pos", pos_, PARAM_UINT32 | PARAM_STATUS_INI, 3, nullptr, nullptr);
}

// The link is looked up at the first move that needs it and then kept. A failed lookup leaves
// link_ null, so the next move tries again.
HResult CorvinaController::ObtainLink() {
    if (link_) return kOk;
    return FindLink(interf_, linkName_.c_str(), &link_);
}

HResult CorvinaController::MoveStep(std::int32_t c) {
    // A poll can arrive while an exchange is still waiting for its reply. It must not send a
    // second frame in between, so it returns at once and GetStep reports the running move instead.
    if (busy_) return kOk;
    busy_ = true;
    HResult r = kOk;
    try {
        r = Exchange(c);
    } catch (...) {
        threw_ = true;
        r = kFail;
    }
    // Reached after a normal return and after an exception alike. If busy_ stayed set, each later
    // call would be taken for a nested one and the channels would stop moving.
    busy_ = false;
    inMotion_ = -1;
    // The offset describes progress within the exchange just ended; left standing, it would be
    // added to the start of the next one.
    ResetCommanderOffset();
    return r;
}

// Advances a channel by at most one frame: decide whether there is anything to do, mark the
// position unknown, send the step count, read the reply and set the position from it. A move
// longer than one frame is finished by further calls, which come from the polls in GetStep. kOk
// therefore means that this step went well, not that the target is reached.
HResult CorvinaController::Exchange(std::int32_t c) {
    // A hand-set channel has no electronics: it takes its target as its position at once. A queued
    // target is loaded here and becomes the position at the following call.
    if (Manual(c)) {
        if (target_[c] == -1) target_[c] = pos_[c];
        // A hand-set channel has no limit switch: a reference puts it at its zero.
        if (target_[c] == std::numeric_limits<std::int32_t>::min()) target_[c] = 0;
        pos_[c] = target_[c];
        if (!queued_[c].empty()) {
            target_[c] = TruncateToInt32(queued_[c].front());
            queued_[c].pop_front();
        }
        return kOk;
    }
    std::int32_t busy = 0;
    sdk::Kernel()->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    if (busy & 4) return kOk; // paused: the move waits
    const HResult linked = ObtainLink();
    if (Failed(linked)) return linked;
    // A target of -1 is the mark for "none", left by Lost or by a Stop during an exchange. It is
    // replaced by the position so that it is not taken for a place to drive to.
    if (target_[c] == -1) target_[c] = pos_[c];
    // The next queued target is taken up after the previous one is reached, one per arrival, which
    // keeps the order of a calibration run.
    if (pos_[c] == target_[c] && !queued_[c].empty()) {
        target_[c] = TruncateToInt32(queued_[c].front());
        queued_[c].pop_front();
    }
    if (pos_[c] == target_[c]) return kOk;
    // A frame carries 16 bits of step count: a larger `Step` is refused, the position kept.
    std::int64_t d = 0;
    if (!FrameDelta(pos_[c], target_[c], &d)) {
        // Tells Lost that no frame went out, so that this failure does not cost the channel its
        // known position.
        stepRefused_ = true;
        target_[c] = pos_[c];
        return kFail;
    }
    // Reference has already overwritten pos_ with -1, so the place the run began is taken from
    // refSaved_. It serves the position shown during the exchange and the restoring when the link
    // is busy. The mark is cleared because later frames of the run start elsewhere.
    const std::int32_t start = refStarted_ ? refSaved_ : pos_[c];
    refStarted_ = false;
    startStep_ = start;
    inMotion_ = c;
    // Steps are counted from the start of the exchange; an unknown start counts from -1.
    const std::array<std::uint8_t, 4> frame = StepFrame(c, d);
    const std::int32_t before = pos_[c];
    // The unknown position is saved before the frame leaves. If the program ends before the reply
    // is read, the stored value says "unknown" and not a place the motor has already left.
    pos_[c] = -1;
    WritePos();
    // After a failed exchange the port is opened afresh, so that a late reply is not taken
    // for the answer to this frame.
    std::uint32_t flags = sendFlags_ | (lastFailed_ ? kReopen : 0);
    sendFlags_ = 0;
    std::uint8_t reply[4] = {0, 0, 0, 0};
    const bool failedBefore = lastFailed_;
    // Set in advance and cleared after a valid reply, so every way out in between, an exception
    // included, makes the next exchange reopen the port.
    lastFailed_ = true;
    const HResult sent = link_->Send(reinterpret_cast<Word>(frame.data()), 4, static_cast<Word>(flags));
    if (sent == kLinkBusy) {
        // Held by another: nothing was sent, the channel is where it was before this move (before
        // the reference it was to start, for one) and is not asked to move.
        lastFailed_ = failedBefore;
        // The flags were not delivered and are kept for the next frame. kReopen is taken out
        // because it is derived anew from lastFailed_ each time.
        sendFlags_ = flags & ~kReopen;
        pos_[c] = target_[c] = start;
        inMotion_ = -1;
        WritePos();
        return kLinkBusy;
    }
    if (Failed(sent)) return kFail;
    if (Failed(link_->Receive(reinterpret_cast<Word>(reply), 3, 0, 0))) return kFail;
    // A remaining count above what was asked is no valid reply.
    const StepReply taken = ReadStepReply(before, d, reply, unit_);
    if (!taken.ok) return kFail;
    lastFailed_ = false;
    // The position may still be short of the target here. GetStep then reports the channel as
    // moving, and the next poll sends a further frame for the rest.
    if (taken.retarget) target_[c] = taken.target;
    pos_[c] = taken.position;
    WritePos();
    return kOk;
}

// Reading clears the mark, so an exception fails the one Go or GetStep that collects it and not
// the calls after it.
bool CorvinaController::TakeThrown() {
    const bool threw = threw_;
    threw_ = false;
    return threw;
}

// Setting both to -1 makes the position unknown and, because they are equal, also keeps the
// channel at rest. A refused step count sent nothing, so there the position stays and the mark is
// used up.
void CorvinaController::Lost(std::int32_t c) {
    if (stepRefused_) {
        stepRefused_ = false;
        return;
    }
    pos_[c] = target_[c] = -1;
}

HResult CorvinaController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        if (!channels || !targets || count < 0) return kFail;
        // A list naming a channel the spectrograph does not have, or a target it cannot take
        // (no number, past the top of the channel's range), moves nothing.
        for (std::int32_t i = 0; i < count; ++i)
            if (!TakesTarget(channels[i], targets[i])) return kFail;
        // A frame the electronics did not confirm (no reply, or one that is no valid reply) is the
        // move's failure: the position is lost, and the move is not reported as begun. A link held
        // by another sent nothing: the move is not made, the position is kept.
        bool unconfirmed = false, busy = false;
        // Each channel gets its first frame here, even after an earlier one in the list failed;
        // what remains of the moves is left to the polls.
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t c = channels[i];
            // The nearest step: a value typed in physical units comes back as typed.
            target_[c] = TruncateToInt32(std::round(targets[i]));
            const HResult r = MoveStep(c);
            if (r == kLinkBusy) {
                busy = true;
            } else if (Failed(r)) {
                Lost(c);
                unconfirmed = true;
            }
        }
        // TakeThrown stands first so that it runs, and clears its mark, even when unconfirmed
        // already decides the result. A failure outranks a busy link.
        if (TakeThrown() || unconfirmed) return kFail;
        return busy ? kLinkBusy : kOk;
    } catch (...) {
        return kFail;
    }
}

// This poll is also what drives the moves: for each listed channel it runs MoveStep once and then
// reports position and state. A caller that stops polling leaves a long move unfinished after its
// current frame.
HResult CorvinaController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states,
                                   std::int32_t count, double* back, std::uint32_t* caps) {
    try {
        if (!channels || count < 0) return kFail;
        // Channels 0 to 2: a list naming another reads nothing.
        for (std::int32_t i = 0; i < count; ++i)
            if (channels[i] < 0 || channels[i] > 2) return kFail;
        BeforeCaps();
        bool unconfirmed = false;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t c = channels[i];
            // Taken before MoveStep, which sets inMotion_ back to -1 when it finishes an exchange
            // of its own. Both tests agree just for a poll made from inside a running exchange,
            // where pos_ is -1 and the start plus the offset is reported: start 1000 and offset
            // 250 give 1250.
            const bool reentered = inMotion_ == c;
            // A call that asks only for the capability words is no poll: nothing moves. A frame of
            // the move that the electronics did not confirm fails the poll (the position is lost).
            // A link held by another sent nothing: the position is kept, the poll fails.
            const HResult r = steps || states ? MoveStep(c) : kOk;
            if (r == kLinkBusy) {
                unconfirmed = true;
            } else if (Failed(r)) {
                Lost(c);
                unconfirmed = true;
            }
            const bool inExchange = inMotion_ == c && reentered;
            if (steps) steps[i] = inExchange ? static_cast<double>(startStep_) + CommanderOffset() : pos_[c];
            if (states) {
                // Bit 1 stands for a move unfinished or still queued, bit 2 for an unknown
                // position. A lost channel (-1 and -1) reports 2, a reference run between two
                // frames 3. Inside an exchange the -1 is a temporary mark and does not set bit 2.
                std::uint32_t s = pos_[c] != target_[c] || !queued_[c].empty() ? 1u : 0u;
                if (pos_[c] < 0 && !inExchange) s |= 2;
                states[i] = s;
            }
            if (back) back[i] = Manual(c) ? 0 : back_[c];
            if (caps) caps[i] = CapsWord(c, Module().premonoCoupling);
        }
        return TakeThrown() || unconfirmed ? kFail : kOk;
    } catch (...) {
        return kFail;
    }
}

// Stopping means making the target equal to the position, so no further frame is sent; one already
// sent is not recalled. During an exchange the position is -1, the target becomes -1 as well, and
// Exchange later replaces that by the position then known.
HResult CorvinaController::Stop(const std::int32_t* channels, std::int32_t count) {
    if (!channels) return kOk;
    for (std::int32_t i = 0; i < count; ++i)
        if (channels[i] >= 0 && channels[i] <= 2) {
            target_[channels[i]] = pos_[channels[i]];
            // Without this the next poll would find the channel arrived and take up the next
            // queued move.
            queued_[channels[i]].clear();
        }
    return kOk;
}

// The moves of a calibration run one after the other: the first starts at once, the others
// wait here until the one before has arrived. The kernel is told of each, so that it polls the
// channel (every poll advances the move by one frame) until the last has arrived.
void CorvinaController::QueueMove(std::int32_t c, double step) {
    // An idle channel takes the step as its target directly. After Reference the target lies far
    // below, so the moves that follow it go into the queue.
    if (queued_[c].empty() && (pos_[c] == target_[c] || target_[c] == -1))
        target_[c] = TruncateToInt32(step);
    else
        queued_[c].push_back(step);
    // Refused only for no controller: this one is.
    Unheeded(sdk::Kernel(), sdk::Kernel()->StartMove(this, c, TruncateToInt32(step), step),
             "a move told to the kernel for polling");
}

void CorvinaController::Reference(std::int32_t c) {
    // The position has to be saved before it is marked unknown two lines on; Exchange needs it as
    // the start of the first frame.
    refSaved_ = pos_[c];
    refStarted_ = true;
    pos_[c] = -1;
    // Goes out with the next step frame, after which Exchange clears it, so the later frames of
    // the run do not carry it.
    sendFlags_ = 2;
    // Older moves are dropped, so that what a calibration queues next follows this reference
    // directly.
    queued_[c].clear();
    target_[c] = TruncateToInt32(kFarBelowValue);
    // Refused only for no controller: this one is.
    Unheeded(sdk::Kernel(), sdk::Kernel()->StartMove(this, c, kFarBelow, kFarBelowValue),
             "a reference run told to the kernel for polling");
}

// Applies to interface choice 7 alone. Functions 7 and 8 set the second byte to 1, the others
// leave it 0. sendFlags_ is passed on but not cleared, so a flag set by Reference is still there
// for the step frame.
void CorvinaController::SendSwitchFrame(std::int32_t function) {
    if (interf_ != 7) return;
    if (Failed(ObtainLink())) return;
    std::uint8_t frame[4] = {0x00, 0x00, 0x01, 0x03};
    if (function == 7 || function == 8) frame[1] = 0x01;
    link_->Send(reinterpret_cast<Word>(frame), 4, static_cast<Word>(sendFlags_));
}

HResult CorvinaController::Calibrate(std::int32_t channel, Word count, Word function) {
    try {
        // The channel argument is the first of `count` consecutive channels.
        for (Word n = 0; n < (count > 0 ? count : 1); ++n) {
            const std::int32_t c = channel + static_cast<std::int32_t>(n);
            // Channels outside 0 to 2 are skipped, not refused: channel 1 with a count of 5
            // calibrates 1 and 2.
            if (c < 0 || c > 2) continue;
            LoadCalibration();
            const int k = Pair(c);
            const double offset = kf_[2 * k + 1];
            // Offset and position are read before the switch because Reference overwrites pos_
            // with -1, and function 0 needs the old place to return to.
            const std::int32_t previous = pos_[c];
            const int g = c == 2 ? GratingIndex() : 0;
            const std::size_t s = static_cast<std::size_t>(g < 0 ? 0 : g & 1);
            switch (function) {
            // The full calibration: reference, then the calibrated offset, then back to the old
            // position if that was above 0. With an offset of 120.7 and a position of 3000 the
            // channel runs to its reference, to 120 and to 3000.
            case 0:
                if (c == 2 && unit_ != 0) {
                    // The wavenumber mode is calibrated by hand: the typed value becomes the
                    // position; nothing moves.
                    double value = 0;
                    StepToValue(2, pos_[2] < 0 ? 0 : pos_[2], &value);
                    if (AskCalibration(value)) {
                        double step = 0;
                        ValueToStep(2, &step, value);
                        pos_[2] = TruncateToInt32(step);
                        WritePos();
                    }
                    // Done whether the dialog was accepted or cancelled, so that the next poll
                    // finds the channel at rest.
                    target_[2] = pos_[2];
                    StoreCalibration();
                    sdk::Kernel()->SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
                    break;
                }
                Reference(c);
                QueueMove(c, std::trunc(offset));
                if (previous > 0) QueueMove(c, previous);
                SendSwitchFrame(0);
                break;
            case 1:
            case 10:
                // Like function 0, but without the way back. In the wavenumber mode the channel
                // stays at the reference.
                Reference(c);
                if (unit_ == 0) QueueMove(c, std::trunc(offset));
                SendSwitchFrame(static_cast<std::int32_t>(function));
                break;
            case 2:
                // An unknown position, or one at zero, is referenced first, so that the run to the
                // limit is counted from a defined start.
                if (previous <= 0) Reference(c);
                QueueMove(c, limits_[c]);
                break;
            case 7:
                if (c == 2) {
                    // Function 7 keeps the present position in a slot for the mounted grating;
                    // function 8 drives back to it. An unknown grating uses slot 0.
                    calibr_[s] = static_cast<std::uint32_t>(pos_[c]);
                    SendSwitchFrame(7);
                }
                break;
            case 8:
                if (c == 2) {
                    QueueMove(c, calibr_[s]);
                    SendSwitchFrame(8);
                }
                break;
            default:
                break;
            }
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult CorvinaController::Properties(WindowHandle parent, std::int32_t, void** out) {
    try {
        return ShowSetup(this, parent, out);
    } catch (...) {
        return kFail;
    }
}

// ---- pre-monochromator --------------------------------------------------------------------

PremonoController::PremonoController() {
    // The pre-monochromator runs the spectrograph's code and differs in these names: the motor
    // whose index picks the calibration pair, the title of channel 2, and the link used for
    // interface choice 0.
    gratingMotor_ = "MonoGrating";
    channel2Name_ = "Premono";
    linkName_ = "Communication.CorvinaIEEE.Premono";
    sdk::Kernel()->RegisterParam(this, "MoveModeSame", &moveModeSame_, PARAM_UINT32, 1);
}

HResult PremonoController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states,
                                   std::int32_t count, double* back, std::uint32_t* caps) {
    // Has to be set before the base call, which reads the coupling from the module state when it
    // forms the capability words.
    Module().premonoCoupling = moveModeSame_;
    const HResult r = CorvinaController::GetStep(channels, steps, states, count, back, caps);
    // The coupling is reported in the first capability word alone: 0x1000 when the mode bit is
    // set, 0x2000 when not.
    if (Succeeded(r) && caps && count > 0) caps[0] |= (moveModeSame_ & 0x1000000) ? 0x1000 : 0x2000;
    return r;
}

HResult PremonoController::Calibrate(std::int32_t channel, Word count, Word function) {
    // Functions 4 and 5 switch the coupling on and off. The base has no case for them, so the call
    // passed on moves nothing.
    if (function == 4) moveModeSame_ = 0x1000000;
    if (function == 5) moveModeSame_ = 0;
    Module().premonoCoupling = moveModeSame_;
    return CorvinaController::Calibrate(channel, count, function);
}

} // namespace qor::corvina
