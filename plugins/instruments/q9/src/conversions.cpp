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

namespace {
constexpr double kDegree = 0.017453292519943278;

std::string Format(const char* format, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The grating equation's factor 2 cos(angle) 10^6 / G; false when it is 0 or not finite.
bool Factor(const Grating& g, double* f) {
    if (g.G == 0 || !std::isfinite(g.G) || !std::isfinite(g.angle)) return false;
    // An angle of 90 degrees (cosine 0 to the precision of the constant) has no answer.
    const double c = std::cos(g.angle * kDegree);
    if (std::fabs(c) < 1e-9) return false;
    *f = 2.0 * c * 1000000.0 / g.G;
    return std::isfinite(*f);
}

bool Usable(const LinTable* t) {
    return t && t->entries.size() >= 2;
}
} // namespace

bool GratingStepToValue(const Grating& g, double step, double* value) {
    if (Usable(g.table)) {
        *value = TableInterpolate(*g.table, g.shift, step, false);
        return std::isfinite(*value);
    }
    double f = 0;
    if (!Factor(g, &f) || !std::isfinite(g.koeff)) return false;
    *value = f * std::sin((step - g.offset) * g.koeff);
    return std::isfinite(*value);
}

bool GratingValueToStep(const Grating& g, double value, double* step) {
    if (Usable(g.table)) {
        *step = TableInterpolate(*g.table, g.shift, value, true);
        return std::isfinite(*step);
    }
    double f = 0;
    if (!Factor(g, &f) || g.koeff == 0 || !std::isfinite(g.koeff)) return false;
    const double x = std::clamp(value / f, -1.0, 1.0);
    *step = std::asin(x) / g.koeff + g.offset;
    return std::isfinite(*step);
}

double TableInterpolate(const LinTable& t, std::int32_t shift, double x, bool byValue) {
    const auto& e = t.entries;
    const size_t n = e.size();
    auto key = [&](size_t i) { return byValue ? e[i].second : static_cast<double>(e[i].first) + shift; };
    auto other = [&](size_t i) { return byValue ? static_cast<double>(e[i].first) + shift : e[i].second; };
    // The first entry above x (the entries increase: a binary search); the pair around it, or
    // the first or last two.
    size_t low = 0, high = n;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (key(mid) <= x)
            low = mid + 1;
        else
            high = mid;
    }
    size_t lo = high == 0 ? 0 : high == n ? n - 2 : high - 1;
    const size_t hi = lo + 1;
    return other(lo) + (x - key(lo)) * (other(hi) - other(lo)) / (key(hi) - key(lo));
}

LinTable ReadLinTable(const std::string& path, bool skipZero, std::string* note) {
    LinTable t;
    std::ifstream in(path);
    if (!in) return t;
    std::string line;
    bool more = false;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const long step = std::strtol(line.substr(0, tab).c_str(), nullptr, 10);
        const double value = std::strtod(line.c_str() + tab, nullptr);
        if (skipZero && step == 0 && value == 0) continue;
        if (t.entries.size() == static_cast<size_t>(kTableMax)) {
            more = true;
            break;
        }
        t.entries.emplace_back(static_cast<std::int32_t>(std::clamp<long>(step, INT32_MIN, INT32_MAX)),
                               value);
    }
    if (more && note)
        *note = Format("%s holds more than %i entries: the first %i are used", path.c_str(), kTableMax,
                       kTableMax);
    bool sorted = t.entries.size() >= 2;
    for (size_t i = 1; i < t.entries.size() && sorted; ++i)
        sorted = t.entries[i].first > t.entries[i - 1].first &&
                 t.entries[i].second > t.entries[i - 1].second && std::isfinite(t.entries[i].second);
    if (!t.entries.empty() && !sorted) {
        if (note)
            *note = Format("%s is not used: it needs two or more entries increasing in step and value",
                           path.c_str());
        t.entries.clear();
    }
    return t;
}

void CControllerQ9::LoadTables() {
    const bool traced = comm_ && comm_->TraceLevel() >= 2;
    if (traced) Trace("Enter LoadTables");
    std::string folder = "C:\\PROGRAMME\\OstrakZQ\\QorVeltrix\\";
    if (IHostKernel* k = sdk::Kernel()) {
        std::int32_t mode = 0;
        const char* text = nullptr;
        k->GetStatus(STATUS_MODE, &mode, nullptr, &text);
        if (text && *text) folder = text;
    }
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    for (int g = 0; g < kGratings; ++g) {
        std::string note;
        const std::string path = os::FindPath(folder + std::to_string(g + 1) + ".lin");
        tables_[g] = ReadLinTable(path, g == 1, &note);
        if (!note.empty()) {
            Trace(note);
            ui::PromptService::messageBox(nullptr, note, "Quillon Warning", ui::MB_OK | ui::MB_ICONWARNING);
        }
    }
    if (traced) Trace("Exit LoadTables");
}

// ---- spectrograph -----------------------------------------------------------------------------

double CControllerQ9::SlitHoleCorrection() {
    std::int32_t s = -1, h = -1;
    StepToIndex(kSlit, CurrentPos[kSlit], &s);
    StepToIndex(kHole, CurrentPos[kHole], &h);
    if (s >= 0 && s <= 2 && h >= 0 && h <= 2) return SlitHoleOffset[h * 3 + s];
    return 0;
}

Grating CControllerQ9::SpectroGrating(int g) {
    ::qor::q9::Grating r;
    const double c = SlitHoleCorrection();
    r.G = Values[g][kGrating];
    r.angle = Angle[g];
    r.koeff = SpectroKoeff[g];
    r.offset = static_cast<double>(Position[g][kGrating]) + c;
    r.shift = static_cast<std::int32_t>(c) + LinOffset[g];
    r.table = tables_[g].entries.size() >= 2 ? &tables_[g] : nullptr;
    return r;
}

HResult CControllerQ9::SpectroStepToValue(double step, double* value) {
    if (FixedSpectro == 1) {
        *value = FixedSpectroValue;
        return kOk;
    }
    const int g = Grating();
    const bool traced = comm_ && comm_->TraceLevel() >= 2;
    const ::qor::q9::Grating gr = SpectroGrating(g);
    if (traced) {
        Trace("Enter Spectro StepToValue");
        Trace(Format("STV Params: Angle : %g Grating : %g Step : %g Offset : %i Koeff : %g", gr.angle, gr.G,
                     step, static_cast<int>(gr.offset), gr.koeff));
        Trace(Format("Table Size : %i", static_cast<int>(tables_[g].entries.size())));
    }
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
        if (!value || channel < 0 || channel >= kChannels) return kOk;
        if (channel == kSpectro) return SpectroStepToValue(step, value);
        if (channel == kGrating) {
            if (step == 0 || step == 1 || step == 2 || step == 3)
                *value = Values[static_cast<int>(step)][kGrating];
            return kOk;
        }
        if (MotorType[channel] == kTypeTemperature) {
            *value = step * 0.001;
            return kOk;
        }
        if (channel == kWhiteLamp) {
            *value = step;
            return kOk;
        }
        for (int k = 0; k < Positions(channel); ++k)
            if (static_cast<double>(Position[k][channel]) == step) *value = Values[k][channel];
        return kOk;
    } catch (...) {
        Fault("Q9Controller StepToValue");
        return kFail;
    }
}

HResult CControllerQ9::ValueToStep(std::int32_t channel, double* step, double value) {
    try {
        if (!step || channel < 0 || channel >= kChannels) return kOk;
        if (channel == kSpectro) return SpectroValueToStep(value, step);
        if (channel == kGrating) {
            for (int g = 0; g < kGratings; ++g)
                if (Values[g][kGrating] == value) *step = g;
            return kOk;
        }
        if (channel == kWhiteLamp) {
            // The lamp's steps are its intensities (the inverse of StepToValue).
            *step = value;
            return kOk;
        }
        for (int k = 0; k < Positions(channel); ++k)
            if (Values[k][channel] == value) *step = Position[k][channel];
        return kOk;
    } catch (...) {
        Fault("Q9Controller ValueToStep");
        return kFail;
    }
}

HResult CControllerQ9::StepToIndex(std::int32_t channel, double step, std::int32_t* index) {
    try {
        if (!index || channel < 0 || channel >= kChannels) return kOk;
        if (channel == kGrating) {
            if (step == 0 || step == 1 || step == 2 || step == 3) *index = static_cast<std::int32_t>(step);
            return kOk;
        }
        if (channel == kLaser) {
            int p = -1;
            for (int k = 0; k < 4; ++k)
                if (static_cast<double>(Position[k][kLaser]) == step) p = k;
            if (p < 0 || LaserActive[p] != 1) return kOk;
            std::int32_t rank = 0;
            for (int k = 0; k < p; ++k)
                rank += LaserActive[k] == 1;
            *index = rank;
            return kOk;
        }
        for (int k = 0; k < Positions(channel); ++k)
            if (static_cast<double>(Position[k][channel]) == step) *index = k;
        return kOk;
    } catch (...) {
        Fault("Q9Controller StepToIndex");
        return kFail;
    }
}

HResult CControllerQ9::IndexToStep(std::int32_t channel, double* step, std::int32_t index) {
    try {
        if (!step || channel < 0 || channel >= kChannels) return kOk;
        // An index that is no position of the channel sets nothing and says so (lists of the
        // positions end there).
        if (channel == kGrating) {
            if (index < 0 || index > 3) return kFail;
            *step = index;
            return kOk;
        }
        if (channel == kWhiteLamp) return kOk;
        if (channel == kLaser) {
            int p = 0, rank = 0;
            for (int k = 0; k < 4; ++k)
                if (LaserActive[k] == 1) {
                    if (rank == index) {
                        p = k;
                        break;
                    }
                    ++rank;
                }
            *step = Position[p][kLaser];
            return kOk;
        }
        if (index < 0 || index >= Positions(channel)) return kFail;
        *step = Position[index][channel];
        return kOk;
    } catch (...) {
        Fault("Q9Controller IndexToStep");
        return kFail;
    }
}

// ---- coefficients and diode gain --------------------------------------------------------------

HResult CControllerQ9::GetKf(Word channel, Word values, Word count, Word grating) {
    try {
        if (channel != kSpectro) return kOk;
        const int k = grating ? *reinterpret_cast<const std::int32_t*>(grating) : 1;
        if (k < 0 || k > 3) return kFail;
        if (tables_[k].entries.size() >= 2) {
            const int g = Grating();
            const LinTable& t = tables_[g].entries.size() >= 2 ? tables_[g] : tables_[k];
            const auto& e = t.entries;
            const double x = CurrentPos[kSpectro];
            size_t high = 0;
            while (high < e.size() && e[high].first + LinOffset[g] <= x)
                ++high;
            const size_t lo = high == 0 ? 0 : high == e.size() ? e.size() - 2 : high - 1;
            kf_[0] = (e[lo + 1].second - e[lo].second) / static_cast<double>(e[lo + 1].first - e[lo].first);
            kf_[1] = LinOffset[k];
        } else {
            kf_[0] = SpectroKoeff[k];
            kf_[1] = Position[k][kGrating];
        }
        if (values) *reinterpret_cast<const double**>(values) = kf_.data();
        if (count) *reinterpret_cast<std::int32_t*>(count) = 2;
        return kOk;
    } catch (...) {
        Fault("Q9ControllerGetKf");
        return kFail;
    }
}

int DiodeGain(int present, double reading) {
    switch (present) {
    case 1:
        return reading < 100 ? 30 : reading < 300 ? 10 : 1;
    case 10:
        return reading < 1000 ? 30 : reading <= 3000 ? 10 : 1;
    case 30:
        return reading <= 3000 ? 30 : reading <= 4000 ? 10 : 1;
    default:
        return present;
    }
}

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
                if (!std::isfinite(v) || std::fabs(v) > 2147483647.0) return false;
                *out = static_cast<std::int32_t>(std::trunc(v));
                return true;
            };
            if (tables_[k].entries.size() >= 2) {
                if (count < 2 || !toInt(values[1], &LinOffset[k])) return kInvalidArg;
                return kOk;
            }
            // A coefficient of 0 would leave the grating equation without an answer.
            if (count >= 1 && (!std::isfinite(values[0]) || values[0] == 0)) return kInvalidArg;
            std::int32_t offset = 0;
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
