// "Controller.Q9": conversions between steps and values, the spectrograph linearisation tables,
// coefficients and the diode gain.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "q9.h"
#include "qor/os/paths.h"
#include "qor/ui/message.h"

namespace qor::q9 {

// Converts between motor steps and physical values, and holds the numbers those conversions rest
// on. StepToValue and ValueToStep send the spectrograph channel through the grating equation and
// the other valid channels to per-channel helpers. The spectrograph pair takes the grating that is
// current at the call, so a step and its value belong together only while that grating stays.
// LoadTables fills one table per grating, and SetKf reads its input differently once a table has
// two or more entries. The entry points from StepToValue onwards catch exceptions, report them
// through Fault and answer kFail.
void CControllerQ9::LoadTables() {
    const bool traced = comm_ && comm_->TraceLevel() >= 2;
    if (traced) Trace("Enter LoadTables");
    std::string folder = "C:\\PROGRAMME\\OstrakZQ\\QorVeltrix\\";
    if (IHostKernel* k = sdk::Kernel()) {
        std::int32_t mode = 0;
        const char* text = nullptr;
        k->GetStatus(STATUS_MODE, &mode, nullptr, &text);
        // A null or empty text keeps the default folder, so the string is never empty when back()
        // is called on it below.
        if (text && *text) folder = text;
    }
    // Both separators are accepted as an ending, so "D:\tables\" stays as it is and "D:\tables"
    // becomes "D:\tables/".
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    for (int g = 0; g < kGratings; ++g) {
        std::string note;
        // File names count from one while the tables count from zero: grating index 0 reads
        // "1.lin".
        const std::string path = os::FindPath(folder + std::to_string(g + 1) + ".lin");
        tables_[g] = ReadLinTable(path, g == 1, &note);
        // A note does not stop the loop. Whatever table came back is kept and the next grating is
        // still read.
        if (!note.empty()) {
            Trace(note);
            ui::PromptService::messageBox(nullptr, note, "Quillon Warning", ui::MB_OK | ui::MB_ICONWARNING);
        }
    }
    if (traced) Trace("Exit LoadTables");
}

// ---- spectrograph -----------------------------------------------------------------------------

HResult CControllerQ9::SpectroStepToValue(double step, double* value) {
    // A fixed spectrograph has one value for every step, so neither the grating nor its table is
    // consulted.
    if (FixedSpectro == 1) {
        *value = FixedSpectroValue;
        return kOk;
    }
    const int g = Grating();
    const bool traced = comm_ && comm_->TraceLevel() >= 2;
    // The type needs its full name here because the member function Grating() hides it inside the
    // class.
    const ::qor::q9::Grating gr = SpectroGrating(g);
    if (traced) {
        Trace("Enter Spectro StepToValue");
        Trace(Format("STV Params: Angle : %g Grating : %g Step : %g Offset : %i Koeff : %g", gr.angle, gr.G,
                     step, static_cast<int>(gr.offset), gr.koeff));
        Trace(Format("Table Size : %i", static_cast<int>(tables_[g].entries.size())));
    }
    // The result goes through a local, so a failed conversion leaves the caller's variable
    // untouched.
    double v = 0;
    if (!GratingStepToValue(gr, step, &v)) return kFail;
    *value = v;
    if (traced) Trace("Exit Spectro StepToValue");
    return kOk;
}

HResult CControllerQ9::SpectroValueToStep(double value, double* step) {
    const bool traced = comm_ && comm_->TraceLevel() >= 2;
    if (traced) Trace("Enter Spectro ValueToStep");
    double s = 0;
    if (!GratingValueToStep(SpectroGrating(Grating()), value, &s)) return kFail;
    *step = s;
    if (traced) Trace("Exit Spectro ValueToStep");
    return kOk;
}

// ---- slots ------------------------------------------------------------------------------------

HResult CControllerQ9::StepToValue(std::int32_t channel, double step, double* value) {
    try {
        // A null output or an unknown channel is answered with kOk and nothing is written. Callers
        // must set their variable beforehand, since the answer does not tell them that it was
        // skipped.
        if (!value || channel < 0 || channel >= kChannels) return kOk;
        if (channel == kSpectro) return SpectroStepToValue(step, value);
        ChannelStepToValue(channel, step, value);
        return kOk;
    } catch (...) {
        Fault("Q9Controller StepToValue");
        return kFail;
    }
}

HResult CControllerQ9::ValueToStep(std::int32_t channel, double* step, double value) {
    // This test comes before the channel test, so NaN or infinity fails even for a channel that
    // would otherwise be passed over with kOk.
    if (!std::isfinite(value)) return kFail;
    try {
        if (!step || channel < 0 || channel >= kChannels) return kOk;
        if (channel == kSpectro) return SpectroValueToStep(value, step);
        ChannelValueToStep(channel, step, value);
        return kOk;
    } catch (...) {
        Fault("Q9Controller ValueToStep");
        return kFail;
    }
}

HResult CControllerQ9::StepToIndex(std::int32_t channel, double step, std::int32_t* index) {
    // The limits lie one beyond the 32-bit range because a fraction is lost in truncation:
    // -2147483648.9 still becomes -2147483648, while -2147483649.0 no longer fits. NaN would pass
    // both comparisons, hence the separate finite test.
    if (!std::isfinite(step) || step <= -2147483649.0 || step >= 2147483648.0) return kFail;
    try {
        ChannelStepToIndex(channel, step, index);
        return kOk;
    } catch (...) {
        Fault("Q9Controller StepToIndex");
        return kFail;
    }
}

HResult CControllerQ9::IndexToStep(std::int32_t channel, double* step, std::int32_t index) {
    try {
        return ChannelIndexToStep(channel, step, index) ? kOk : kFail;
    } catch (...) {
        Fault("Q9Controller IndexToStep");
        return kFail;
    }
}

// ---- coefficients and diode gain --------------------------------------------------------------

HResult CControllerQ9::GetKf(Word channel, Word values, Word count, Word grating) {
    // The Word arguments carry addresses. A null grating address selects index 1, and either
    // output may be null if the caller does not want it.
    try {
        if (channel != kSpectro) return kOk;
        const int k = grating ? *reinterpret_cast<const std::int32_t*>(grating) : 1;
        if (k < 0 || k > 3) return kFail;
        // The pair is kept in a member because the caller receives a pointer into it. The next
        // successful call overwrites what that pointer shows.
        kf_ = SpectroKf(k);
        if (values) *reinterpret_cast<const double**>(values) = kf_.data();
        if (count) *reinterpret_cast<std::int32_t*>(count) = 2;
        return kOk;
    } catch (...) {
        Fault("Q9ControllerGetKf");
        return kFail;
    }
}

// The count is passed here as the number itself, unlike in GetKf, where it is an address. The
// index is an address and is required for the spectrograph and the laser, but is not used for the
// reflection channel.
HResult CControllerQ9::SetKf(Word channel, Word valuesWord, Word countWord, Word indexWord) {
    try {
        const auto* values = reinterpret_cast<const double*>(valuesWord);
        const auto count = static_cast<std::int32_t>(countWord);
        const auto* index = reinterpret_cast<const std::int32_t*>(indexWord);
        if (channel == kSpectro || channel == kLaser) {
            if (!index || !values) return kInvalidArg;
            const int k = *index;
            if (k < 0 || k > 3) return kFail;
            if (channel == kLaser) {
                if (count <= 0 || !std::isfinite(values[0])) return kFail;
                Values[k][kLaser] = values[0];
                return kOk;
            }
            auto toInt = [](double v, std::int32_t* out) {
                // Fractions are cut towards zero, so -12.7 gives -12. The range is tested first,
                // because casting a double that does not fit an int is undefined.
                if (!std::isfinite(v) || std::fabs(v) > 2147483647.0) return false;
                *out = static_cast<std::int32_t>(std::trunc(v));
                return true;
            };
            // With a usable table, values[0] is ignored and values[1] becomes the table's offset,
            // which may be negative. A single value is therefore refused.
            if (tables_[k].entries.size() >= 2) {
                if (count < 2 || !toInt(values[1], &LinOffset[k])) return kInvalidArg;
                return kOk;
            }
            // A coefficient of 0 would leave the grating equation without an answer.
            if (count >= 1 && (!std::isfinite(values[0]) || values[0] == 0)) return kInvalidArg;
            // Both numbers are checked before either is stored, so a bad offset cannot leave a new
            // coefficient beside the old offset.
            std::int32_t offset = 0;
            // The offset is stored unsigned: -1 would turn into 4294967295.
            if (count >= 2 && (!toInt(values[1], &offset) || offset < 0)) return kInvalidArg;
            if (count >= 1) SpectroKoeff[k] = values[0];
            if (count >= 2) Position[k][kGrating] = static_cast<std::uint32_t>(offset);
            return kOk;
        }
        if (channel == kReflection) {
            if (!values || count <= 0 || !comm_) return kOk;
            const int kind = Kind(kReflection), address = static_cast<int>(Address[kReflection]),
                      type = static_cast<int>(MotorType[kReflection]);
            int b = 0;
            if (Failed(comm_->GetMotorPosition(kind, address, type, nullptr, nullptr, 0, &b))) return kFail;
            // The new gain follows from the gain just read back and the reading in values[0]. It
            // is sent even when it equals the old one.
            const int c = DiodeGain(b, values[0]);
            Trace(c == b ? Format("Reset Gain to : %i", c) : Format("Gain changed : %i -> %i", b, c));
            const HResult r = comm_->InitMotor(kind, address, type, c, 0);
            Trace("Gain set");
            return r;
        }
        return kOk;
    } catch (...) {
        Fault("Q9ControllerSetKf");
        return kFail;
    }
}

} // namespace qor::q9
