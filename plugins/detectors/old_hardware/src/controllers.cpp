// "Controller.OldStage" (XY table through Stagetab32), "Controller.OldDepth" (Z drive, piezo and
// autofocus through zedmot32) and "Controller.OldScanner" (confocal scanner through rastro32).

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "dialogs.h"
#include "legacy.h"
#include "qor/os/text.h"

namespace qor::legacy {

namespace {
// Adapts three driver libraries to the host's controller interface: an XY stage, a Z drive with
// autofocus, and a scanner. Each class loads its library on first need and calls it through
// exported function pointers that may be null. A move is checked against the range from GetInfo
// before it reaches the driver. Stage and depth keep an offset between the driver's coordinate and
// the one shown, set by Calibrate and applied by both GetStep and Go. Their SetSpeed only stores a
// speed, which a later Go uses once.
IHostKernel* ControllersK() {
    return sdk::Kernel();
}
// Converting a double beyond the float range is undefined, so 1e300 becomes 3e38, just inside it.
// NaN and the infinities become 0.
float ToFloat(double v) {
    return std::isfinite(v) ? static_cast<float>(std::clamp(v, -3.0e38, 3.0e38)) : 0.0f;
}

// Moves of channels a controller has, each to a number within the range its GetInfo gives:
// anything else is refused before a driver is told.
template <class Controller>
bool MovesInRange(Controller& c, const std::int32_t* channels, const double* targets, std::int32_t count,
                  std::initializer_list<std::int32_t> movable) {
    // The whole list is checked before the caller moves anything, so one bad entry cannot leave a
    // move half done. An empty list is refused as well.
    if (!channels || !targets || count < 1) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::find(movable.begin(), movable.end(), channels[i]) == movable.end()) return false;
        double lower = 0, upper = 0;
        if (Failed(c.GetInfo(channels[i], nullptr, nullptr, &lower, &upper, 0, 0))) return false;
        // Written as a negated "inside" test so that NaN, which fails each comparison, is refused
        // too.
        if (!(targets[i] >= lower && targets[i] <= upper)) return false;
    }
    return true;
}
} // namespace

HResult LegacyControllerBase::StepToIndex(std::int32_t, double step, std::int32_t* position) {
    if (!position) return kFail;
    // The bounds lie one past the int range because the conversion cuts off the fraction:
    // 2147483647.9 still fits as 2147483647, and -2147483648.5 as -2147483648.
    if (!std::isfinite(step) || step <= -2147483649.0 || step >= 2147483648.0) return kFail;
    *position = static_cast<std::int32_t>(step);
    return kOk;
}

// ---- stage ----------------------------------------------------------------------------------------

LegacyStage::LegacyStage() {
    loader_.PrepareDataFiles();
}

// A port name that is set shows that LoadSettings has run. Without this test an object that never
// loaded its settings would write unread members over the stored ones.
LegacyStage::~LegacyStage() {
    if (!portTable.empty()) {
        loader_.WriteDat("PortTable", &portTable, 1, "Table", "hardware");
        loader_.WriteDat("StepTable", &stepTable, 5, "Table", "hardware");
        loader_.WriteDat("TimeoutTable", &timeoutTable, 5, "Table", "hardware");
        loader_.WriteDat("AccelTable", &accelTable, 3, "Table", "hardware");
        loader_.WriteDat("SpeedTable", &speedTable, 3, "Table", "hardware");
        loader_.WriteDat("SpeedJoystick", &speedJoystick, 3, "Table", "hardware");
        loader_.WriteDat("MaxSpeed", &maxSpeed, 3, "Table", "hardware");
    }
}

// Runs once, with the port name as its mark, so later calls keep values changed since. Defaults
// are set before the reads. The number in each read goes with the kind of member: 1 for the port
// name, 5 for the fractional values, 3 for the whole ones.
void LegacyStage::LoadSettings() {
    if (!portTable.empty()) return;
    portTable = "COM1";
    stepTable = 0.1f, timeoutTable = 10.0f;
    accelTable = 1, speedTable = 50, speedJoystick = 50, maxSpeed = 100;
    loader_.ReadDat("PortTable", &portTable, 1, "Table", "hardware");
    loader_.ReadDat("StepTable", &stepTable, 5, "Table", "hardware");
    loader_.ReadDat("TimeoutTable", &timeoutTable, 5, "Table", "hardware");
    loader_.ReadDat("AccelTable", &accelTable, 3, "Table", "hardware");
    loader_.ReadDat("SpeedTable", &speedTable, 3, "Table", "hardware");
    loader_.ReadDat("SpeedJoystick", &speedJoystick, 3, "Table", "hardware");
    loader_.ReadDat("MaxSpeed", &maxSpeed, 3, "Table", "hardware");
}

void LegacyStage::LoadDriver() {
    if (loaded_) return;
    // Set before loading, so a library that failed to load is not tried again on each call.
    loaded_ = true;
    loader_.Load(this, "Stagetab32", false);
    // Read here rather than in LoadSettings because GetInfo needs it for the axis names and only
    // calls LoadDriver.
    loader_.ReadDat("SwapXY", &swapXY, 3, "Table", "hardware");
    init_ = reinterpret_cast<TableInitFn>(loader_.Export("table_init"));
    set_ = reinterpret_cast<SetTableFn>(loader_.Export("set_table"));
    get_ = reinterpret_cast<GetPositionTableFn>(loader_.Export("get_position_table"));
    parametr_ = reinterpret_cast<GetParametrTableFn>(loader_.Export("get_parametr_table"));
    if (init_) init_(0);
}

// Settings are loaded before the dialog opens so that it has stored values to show. An exception
// from it ends here as kOk.
HResult LegacyStage::Properties(WindowHandle parent, std::int32_t mode, void**) {
    if (mode != 2) return kOk;
    LoadSettings();
    try {
        return ShowStageDialog(this, parent);
    } catch (...) {
        return kOk;
    }
}

HResult LegacyStage::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                             double* upper, Word, Word) {
    LoadDriver();
    if (channel != 0 && channel != 1) return kFail;
    // SwapXY exchanges only the names: with it set to 1, channel 0 is called "y" but keeps its
    // number and its driver axis.
    if (name) *name = ((channel ^ swapXY) & 1) ? "y" : "x";
    if (unit) *unit = "µm";
    if (lower) *lower = -100000000.0;
    if (upper) *upper = 100000000.0;
    return kOk;
}

// Gives positions as driver position negated, less the offset. Without a channel list the entries
// alternate between channels 0 and 1.
HResult LegacyStage::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                             std::int32_t count, double*, std::uint32_t*) {
    // x and y, 0 and 1: a list naming another reads nothing.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] != 0 && channels[i] != 1) return kFail;
    LoadDriver();
    float p[2] = {0, 0};
    int status = 0;
    if (reporting_ == 1 && get_) {
        // A table that does not answer (or is not there) has no state or position to give.
        status = get_(nullptr, nullptr, 0);
        if (status < 0 || get_(&p[0], &p[1], 0) < 0) return kFail;
    } else if (reporting_ == 0) {
        // In this mode the last target stands in for a reading. It is negated because the loop
        // below negates once more: with an offset of 5, a move to 10 stores 15, this gives -15,
        // and the result is 15 - 5 = 10.
        p[0] = -target_[0];
        p[1] = -target_[1];
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const int c = channels ? channels[i] & 1 : i & 1;
        // The table counts positions the other way round.
        if (steps) steps[i] = static_cast<double>(-p[c] - offset_[c]);
        if (statuses) statuses[i] = static_cast<std::uint32_t>(status & 1);
    }
    return kOk;
}

// Moves both axes in one driver call, even when the list names one. The other axis is sent its
// stored target again, so target_ must hold where the table is meant to be; Calibrate refreshes it
// from the table when the reporting mode changes.
HResult LegacyStage::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    if (!MovesInRange(*this, channels, targets, count, {0, 1})) return kFail;
    LoadDriver();
    if (!get_ || !set_ || !channels || !targets) return kFail;
    for (std::int32_t i = 0; i < count; ++i) {
        const int c = channels[i] & 1;
        target_[c] = offset_[c] + ToFloat(targets[i]);
    }
    // The table's answer is the move's: one that did not start or end (a table that does not
    // answer, or is not there) is no move done.
    if (pendingSpeed_ == 0) {
        speedMove_ = false;
        return set_(&target_[0], &target_[1], 0, nullptr) < 0 ? kFail : kOk;
    }
    // The speed is taken and cleared before the move, so it holds for this one only and the next
    // move is an ordinary one unless SetSpeed is called again.
    const float speed = pendingSpeed_;
    pendingSpeed_ = 0;
    speedMove_ = true;
    // The same call that Stop makes, sent before the new speed move begins.
    set_(nullptr, nullptr, 0, nullptr);
    // The table's own entry takes the speed as its fourth argument.
    return set_(&target_[0], &target_[1], 2048, &speed) < 0 ? kFail : kOk;
}

// Function 9 makes the present position the zero, 12 and 13 choose where GetStep gets positions
// from, and the others send the table to driver position 0 with a flag that depends on the
// function.
HResult LegacyStage::Calibrate(std::int32_t channel, Word count, Word function) {
    // x and y (-1 names no list, the whole stage).
    if (channel < -1 || channel > 1) return kFail;
    LoadDriver();
    if (!loader_.Loaded() || !set_) return kFail;
    const Word n = count > 0 ? count : 1;
    if (function == 9) {
        float p[2] = {0, 0};
        if (get_) get_(&p[0], &p[1], 0);
        for (Word k = 0; k < n; ++k) {
            // Takes the axes in turn from the given channel: channel 0 with count 2 covers 0 then
            // 1, and -1 with count 2 covers 1 then 0.
            const int c = (channel + static_cast<int>(k)) & 1;
            // Chosen so that GetStep gives 0 here: a driver position of -12 sets the offset to 12,
            // and 12 - 12 = 0.
            offset_[c] = -p[c];
        }
    } else if (function == 12 || function == 13) {
        if (parametr_) parametr_(10, static_cast<int>(function - 12), 0);
        // Function 12 gives 1, positions read from the table; 13 gives 0, positions taken from the
        // last target.
        reporting_ = static_cast<int>(13 - function);
        if (get_) {
            // Fills the targets with the table's real position in Go's sign, so that target
            // reporting and a later move of a single axis both start from where the table stands.
            get_(&target_[0], &target_[1], 0);
            target_[0] = -target_[0];
            target_[1] = -target_[1];
        }
    } else {
        target_[0] = target_[1] = 0;
        const int flags = function == 1 ? 128 : function == 7 ? 576 : 64;
        set_(&target_[0], &target_[1], flags, nullptr);
    }
    return kOk;
}

// Ends only a move started with a speed. An ordinary move is left to finish, and the call still
// returns kOk.
HResult LegacyStage::Stop(const std::int32_t*, std::int32_t) {
    if (speedMove_) {
        LoadDriver();
        if (!get_ || !set_) return kFail;
        set_(nullptr, nullptr, 0, nullptr);
    }
    speedMove_ = false;
    return kOk;
}

// Takes a fraction of maxSpeed, so 0.5 with a maximum of 100 stores 50. The settings must be
// loaded first for that maximum to be known. A speed of 0 makes the next Go an ordinary move.
HResult LegacyStage::SetSpeed(std::int32_t, double* speed, Word, std::int32_t) {
    if (speed && !std::isfinite(*speed)) return kFail;
    LoadSettings();
    if (speed) pendingSpeed_ = static_cast<float>(maxSpeed) * ToFloat(*speed);
    return kOk;
}

HResult LegacyStage::SetKf(Word, Word points, Word count, Word) {
    LoadDriver();
    // A point list of at most what the table's list holds.
    if (!set_ || !points || count < 1 || count > 8191) return kFail;
    // The argument is an address carried as an integer. It must point to 2 * count floats: all
    // values for the first axis, then all for the second. The count is added to 8192 in the flags,
    // so 100 points give 8292; the limit of 8191 keeps the two parts from running into each other.
    auto* p = reinterpret_cast<float*>(points);
    set_(p, p + count, static_cast<int>(8192 + count), nullptr);
    return kOk;
}

// ---- depth ----------------------------------------------------------------------------------------

LegacyDepth::LegacyDepth() {
    // The kernel is given the addresses of the members themselves, so the counts must match the
    // arrays. In paramF, 4 to 6 are the scan's start, end and step, 8 and 9 its spectral limits
    // and 10 its exposure; paramD[5] picks the kind of autofocus.
    if (IHostKernel* k = ControllersK()) {
        k->RegisterParam(this, "ParamF", paramF, PARAM_FLOAT, 11);
        k->RegisterParam(this, "ParamD", paramD, PARAM_UINT32, 7);
        k->RegisterParam(this, "Unit", &unit, PARAM_STRING, 1);
    }
    loader_.PrepareDataFiles();
}

// As for the stage, the port name shows that the settings were loaded; without it nothing is
// written back.
LegacyDepth::~LegacyDepth() {
    if (!portAutofocus.empty()) {
        loader_.WriteDat("PortAutofocus", &portAutofocus, 1, "Pifoc", "hardware");
        loader_.WriteDat("ScaleAutofocus", &paramF[0], 5, "Pifoc", "hardware");
        loader_.WriteDat("TimeoutAutofocus", &paramF[1], 5, "Pifoc", "hardware");
        loader_.WriteDat("DelayAutofocusMin", &paramF[2], 5, "Pifoc", "hardware");
        loader_.WriteDat("ScaleZTable", &paramF[3], 5, "Table", "hardware");
        loader_.WriteDat("MaxSpeed", &paramF[7], 5, "Table", "hardware");
        loader_.WriteDat("PresentAutofocus", &paramD[0], 3, "Pifoc", "hardware");
        loader_.WriteDat("DisablePiezo", &paramD[1], 3, "Pifoc", "hardware");
        loader_.WriteDat("XYZTable", &paramD[2], 3, "Table", "hardware");
        loader_.WriteDat("SpeedZTable", &paramD[4], 3, "Table", "hardware");
    }
}

void LegacyDepth::LoadSettings() {
    // The port name marks loaded settings for the destructor and SetSpeed too, so it must not be
    // set without reading the rest.
    if (!portAutofocus.empty()) return;
    portAutofocus = "COM2";
    paramF[0] = 1.2f, paramF[1] = 0.0f, paramF[2] = 500.0f, paramF[3] = 40.0f, paramF[7] = 10.0f;
    paramD[0] = 2, paramD[1] = 0, paramD[2] = 0;
    loader_.ReadDat("PortAutofocus", &portAutofocus, 1, "Pifoc", "hardware");
    loader_.ReadDat("ScaleAutofocus", &paramF[0], 5, "Pifoc", "hardware");
    loader_.ReadDat("TimeoutAutofocus", &paramF[1], 5, "Pifoc", "hardware");
    loader_.ReadDat("DelayAutofocusMin", &paramF[2], 5, "Pifoc", "hardware");
    loader_.ReadDat("ScaleZTable", &paramF[3], 5, "Table", "hardware");
    loader_.ReadDat("PresentAutofocus", &paramD[0], 3, "Pifoc", "hardware");
    loader_.ReadDat("DisablePiezo", &paramD[1], 3, "Pifoc", "hardware");
    loader_.ReadDat("XYZTable", &paramD[2], 3, "Table", "hardware");
    loader_.ReadDat("SpeedZTable", &paramD[4], 3, "Table", "hardware");
}

void LegacyDepth::LoadDriver() {
    if (loaded_) return;
    loaded_ = true;
    loader_.Load(this, "zedmot32", false);
    // The stage library is loaded as well, only for its position entry, which GetStep uses to get
    // a state for z.
    table_.Load(this, "Stagetab32", false);
    init_ = reinterpret_cast<DepthInitFn>(loader_.Export("depth_init"));
    set_ = reinterpret_cast<SetDepthFn>(loader_.Export("set_depth"));
    get_ = reinterpret_cast<GetPositionDepthFn>(loader_.Export("get_position_depth"));
    backup_ = reinterpret_cast<DepthBackupFn>(loader_.Export("depth_backup"));
    return_ = reinterpret_cast<DepthBackupFn>(loader_.Export("depth_return"));
    tableMoving_ = reinterpret_cast<GetPositionTableFn>(table_.Export("get_position_table"));
    if (init_) init_(0);
}

// The row number is the channel number. Go checks its targets against these limits, so changing a
// row changes which moves are accepted. A new row also needs the channel bounds here, in GetStep
// and in Stop.
HResult LegacyDepth::GetInfo(std::int32_t channel, const char** name, const char** unitOut, double* lower,
                             double* upper, Word, Word) {
    struct Info {
        const char *name, *unit;
        double lo, hi;
    };
    static const Info kInfo[] = {{"Autofocus", "", -100000.0, 100000.0},
                                 {"z", "µm", -100000.0, 100000.0},
                                 {"Reflection", "Cnt", 0.0, 10000.0},
                                 {"LastReflection", "Cnt", 0.0, 10000.0},
                                 {"Piezo", "µm", -200.0, 200.0}};
    if (channel < 0 || channel > 4) return kFail;
    const Info& i = kInfo[channel];
    if (name) *name = i.name;
    if (unitOut) *unitOut = i.unit;
    if (lower) *lower = i.lo;
    if (upper) *upper = i.hi;
    return kOk;
}

// The whole list is checked before any result is written. Without a list the channels are 0 to
// count - 1, so a count above 5 is refused.
HResult LegacyDepth::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                             std::int32_t count, double*, std::uint32_t* flags) {
    // Channels 0 to 4: a list naming another reads nothing.
    for (std::int32_t i = 0; i < count; ++i) {
        const int c = channels ? channels[i] : i;
        if (c < 0 || c > 4) return kFail;
    }
    LoadDriver();
    for (std::int32_t i = 0; i < count; ++i) {
        const int c = channels ? channels[i] : i;
        if (flags) flags[i] = 0;
        double value = 0;
        std::uint32_t status = 0, f = 0;
        float a = 0, b = 0;
        switch (c) {
        case 0:
            f = 0x200040;
            break;
        case 1:
            f = 0x200000;
            // Only z fails without the driver entry; the other channels then report 0 or the
            // stored value.
            if (!get_) return kFail;
            get_(&a, &b, 0, 0);
            value = static_cast<double>(a - zOffset_);
            // A negative answer is an error, and the max turns it into state 0 instead of a huge
            // unsigned number.
            if (loader_.FolderNotConfigured() && tableMoving_)
                status = static_cast<std::uint32_t>(std::max(tableMoving_(nullptr, nullptr, 16), 0));
            break;
        case 2:
            f = 0x300040;
            // Reading 1 returns the reflection through the second output, while z and the piezo
            // come through the first.
            if (get_) get_(&a, &b, 1, 0);
            value = b;
            break;
        case 3:
            f = 0x300040;
            // The reflection kept by Go from its last z or autofocus command; the driver is not
            // asked.
            value = last_;
            break;
        case 4:
            f = 0x200000;
            if (get_) get_(&a, &b, 7, 0);
            value = a;
            break;
        default:
            continue;
        }
        if (steps) steps[i] = value;
        if (statuses) statuses[i] = status;
        if (flags) flags[i] = f;
    }
    return kOk;
}

// Handles the entries one after another, each with its own driver command. Driver results are not
// checked here, so kOk means the commands were sent, not that a position was reached.
HResult LegacyDepth::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    // The autofocus, z and the piezo move; the reflections are readings.
    if (!MovesInRange(*this, channels, targets, count, {0, 1, 4})) return kFail;
    LoadDriver();
    if (!set_ || !channels || !targets) return kFail;
    for (std::int32_t i = 0; i < count; ++i) {
        const int c = channels[i];
        const double p = targets[i];
        float t = 0, out = 0, r = 0;
        if (c == 1) t = zOffset_ + ToFloat(p);
        if (c == 0) {
            // The fraction is cut off before the comparison with 10000, so 10000.7 counts as that
            // command too. The clamp keeps the conversion to an integer defined.
            const auto v =
                static_cast<std::int64_t>(std::isfinite(p) ? std::trunc(std::clamp(p, -1e12, 1e12)) : 0);
            // An earlier retraction is undone before anything else on this channel, even when the
            // new command is 10000 again: backup_ runs first, then return_.
            if (retracted_) {
                retracted_ = false;
                if (backup_) backup_(0);
            }
            // This target is a command to retract, not a shift of the focus, so no autofocus
            // follows.
            if (v == 10000) {
                retracted_ = true;
                if (return_) return_(0);
                continue;
            }
        }
        if (c == 0 || c == 1) {
            // A stored speed goes before every kind of autofocus: on channel 0 as on z the driver
            // gets command 5, and the speed is used up.
            if (pendingSpeed_ > 0) {
                set_(5, t, &out, &r, pendingSpeed_, 0);
                pendingSpeed_ = 0;
            } else if (c == 1) {
                // The driver gets z with the offset added as its position, and the requested value
                // without it as the fifth argument.
                set_(1, t, &out, &r, ToFloat(p), 0);
            } else if (paramD[5] == 1) {
                // The target becomes the shift added to the brightest position. The scan returns
                // no reflection, so the continue leaves last_ as it was.
                RunReflectionAutofocus(p);
                continue;
            } else if (paramD[5] == 2) {
                // The source has to be in place before the driver's focus command and is released
                // only after it returns, since the image callback works on it.
                PrepareVideoSource();
                set_(0, t, &out, &r, ToFloat(p), 0);
                StopVideoSource();
            } else {
                set_(0, 0, &out, &r, ToFloat(p), 0);
            }
            // Kept for channel 3, which GetStep answers without asking the driver.
            last_ = r;
        } else if (c == 4) {
            float x = 0;
            // Command 7 addresses the piezo, the same number GetStep reads it with. No offset is
            // applied, and last_ is not changed.
            set_(7, ToFloat(p), &x, &r, ToFloat(p), 0);
        }
    }
    return kOk;
}

// Functions 1 and 9 need the driver entries and fail until LoadDriver has run through GetStep, Go
// or Stop. The channels covered are channel to channel + count - 1, so 0 with count 2 takes in
// both the autofocus and z.
HResult LegacyDepth::Calibrate(std::int32_t channel, Word count, Word function) {
    const Word n = count > 0 ? count : 1;
    bool hasZ = false, hasAutofocus = false;
    for (Word k = 0; k < n; ++k) {
        hasZ |= channel + k == 1;
        hasAutofocus |= channel + k == 0;
    }
    if (function == 1 || function == 9) {
        if (!set_ || !backup_ || !get_) return kFail;
        float a = 0, b = 0;
        // Function 1 sends the drive to -10000 first and function 9 calls backup_ instead; the
        // position is read only after that.
        if (function == 1)
            set_(1, -10000.0f, &a, &b, 0, 0);
        else
            backup_(0);
        get_(&a, &b, 0, 0);
        // GetStep subtracts this value, so z reads 0 at the position just taken. Without z in the
        // list the drive has still moved, but the zero stays.
        if (hasZ) zOffset_ = a;
        return kOk;
    }
    // Other functions only undo a retraction, as Go does before its next autofocus.
    if (hasAutofocus && retracted_) {
        retracted_ = false;
        if (backup_) backup_(0);
    }
    return kOk;
}

HResult LegacyDepth::Stop(const std::int32_t* channels, std::int32_t count) {
    // A channel the depth controller does not have (GetInfo's 0 to 4) stops nothing.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] < 0 || channels[i] > 4) return kFail;
    LoadDriver();
    if (!set_) return kFail;
    // The stop command is sent under the same condition that lets GetStep take the z state from
    // the table; otherwise the call succeeds without doing anything.
    if (loader_.FolderNotConfigured()) set_(6, 0, nullptr, nullptr, 0, 0);
    return kOk;
}

HResult LegacyDepth::SetSpeed(std::int32_t, double* speed, Word, std::int32_t) {
    if (speed && !std::isfinite(*speed)) return kFail;
    // Reads just the two speed entries instead of calling LoadSettings, which would set the port
    // name and make the destructor write back every setting.
    if (portAutofocus.empty()) {
        paramF[7] = 10.0f;
        loader_.ReadDat("MaxSpeed", &paramF[7], 5, "Table", "hardware");
        loader_.ReadDat("SpeedZTable", &paramD[4], 3, "Table", "hardware");
        loader_.WriteDat("MaxSpeed", &paramF[7], 5, "Table", "hardware");
    }
    // A speed of 0 leaves an earlier stored speed in place. A positive one is a fraction of
    // paramF[7], so 0.5 of 10 gives 5. For a negative one only the sign counts: the result is
    // paramD[4] / 10 in whole numbers, so 57 gives 5.
    if (speed && *speed != 0)
        pendingSpeed_ = *speed >= 0 ? ToFloat(*speed) * paramF[7] : static_cast<float>(paramD[4] / 10);
    return kOk;
}

// Returns start, end, step and exposure through addresses carried as integers. The first three are
// read again from the file, the exposure comes from memory.
HResult LegacyDepth::GetKf(Word, Word pointer, Word count, Word) {
    if (!pointer) return kFail;
    loader_.ReadDat("From", &paramF[4], 5, "Param", "focus");
    loader_.ReadDat("To", &paramF[5], 5, "Param", "focus");
    loader_.ReadDat("Step", &paramF[6], 5, "Param", "focus");
    // The array belongs to the module, not to the caller, and the next call writes over it.
    double* kf = Module().kf;
    kf[0] = paramF[4], kf[1] = paramF[5], kf[2] = paramF[6], kf[3] = paramF[10];
    *reinterpret_cast<double**>(pointer) = kf;
    if (count) *reinterpret_cast<std::int32_t*>(count) = 4;
    return kOk;
}

// Takes start and end, then optionally step and exposure, as doubles in the order GetKf returns
// them. Start, end and step are saved to the file at once.
HResult LegacyDepth::SetKf(Word, Word values, Word count, Word) {
    if (!values || count < 2) return kFail;
    const auto* v = reinterpret_cast<const double*>(values);
    paramF[4] = ToFloat(v[0]);
    paramF[5] = ToFloat(v[1]);
    loader_.WriteDat("From", &paramF[4], 5, "Param", "focus");
    loader_.WriteDat("To", &paramF[5], 5, "Param", "focus");
    if (count > 2) {
        paramF[6] = ToFloat(v[2]);
        loader_.WriteDat("Step", &paramF[6], 5, "Param", "focus");
    }
    if (count > 3) {
        // Giving an exposure also switches channel 0 to the intensity scan, the autofocus that
        // uses it. Neither the switch nor the exposure is written to the file here.
        paramD[5] = 1;
        paramF[10] = ToFloat(v[3]);
    }
    return kOk;
}

// ---- scanner ----------------------------------------------------------------------------------------

LegacyScanner::LegacyScanner() {
    // The kernel gets the address of ampl itself, so the count of 3 must match the array.
    if (ControllersK()) ControllersK()->RegisterParam(this, "Ampl", ampl, PARAM_FLOAT | PARAM_CONFIG_INI, 3);
}

// A scanner whose driver was never loaded is left alone. The loader is a member and is destroyed
// only after this body, so off_ can still be called here.
LegacyScanner::~LegacyScanner() {
    if (loaded_ && off_) off_(0);
}

void LegacyScanner::LoadDriver() {
    if (loaded_) return;
    // Set first, so the load is tried once only, even if it fails.
    loaded_ = true;
    loader_.Load(this, "rastro32", false);
    init_ = reinterpret_cast<ScannerInitFn>(loader_.Export("scanner_init"));
    set_ = reinterpret_cast<SetScannerFn>(loader_.Export("set_scanner"));
    off_ = reinterpret_cast<SetScannerOffFn>(loader_.Export("set_scanner_off"));
    if (init_) init_(0);
}

HResult LegacyScanner::Properties(WindowHandle parent, std::int32_t mode, void**) {
    if (mode != 2) return kOk;
    try {
        return ShowScannerDialog(this, parent);
    } catch (...) {
        return kOk;
    }
}

HResult LegacyScanner::GetInfo(std::int32_t channel, const char** name, const char** unitOut, double* lower,
                               double* upper, Word, Word) {
    if (channel != 0) return kFail;
    if (name) *name = "Scanner";
    if (unitOut) *unitOut = "";
    // The range is a scale of the amplitude, from off to full; Go refuses targets outside it.
    if (lower) *lower = 0.0;
    if (upper) *upper = 1.0;
    return kOk;
}

// Reports the last value accepted by Go, or the initial one; the device itself is not read, so
// this works without the driver.
HResult LegacyScanner::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                               std::int32_t count, double* backlash, std::uint32_t* flags) {
    // The one channel, 0: a list naming another reads nothing.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] != 0) return kFail;
    for (std::int32_t i = 0; i < count; ++i) {
        if (steps) steps[i] = value_;
        if (statuses) statuses[i] = 0;
        if (flags) flags[i] = 0;
    }
    if (backlash) *backlash = 0;
    return kOk;
}

// Applies a new scale, or the stored one again when no targets are given, for example after ampl
// has changed. Only the first target is used.
HResult LegacyScanner::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    // Without values the stored one is applied again; values are for the one channel, a scale of
    // the amplitude within its range.
    if (targets && count > 0 && !MovesInRange(*this, channels, targets, count, {0})) return kFail;
    LoadDriver();
    // A missing driver counts as success. The return comes before the value is stored, so GetStep
    // goes on reporting the old one.
    if (!set_ || !off_) return kOk;
    if (targets && count > 0) value_ = targets[0];
    // Zero switches the scanner off through its own entry instead of running it with no amplitude.
    // Otherwise only ampl[1] is scaled: 4 with a value of 0.25 gives 1, while ampl[0] and ampl[2]
    // pass unchanged.
    if (value_ == 0.0)
        off_(0);
    else
        set_(ampl[0], ampl[1] * ToFloat(value_), ampl[2], 1, 1);
    return kOk;
}

} // namespace qor::legacy
