// "Commander.Mapper" and "Object.MapperAcq": the passes over a spectral image.
#include "mapper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/treatment/mapping.h"

namespace qor::mapping {

namespace {

// Derives colour band maps, a green to blue ratio, a sample spectrum and projector outputs from a
// spectral image, in steps during idle time. Update turns changed limits into kRecompute flags,
// PassStep prepares the outputs and feeds spectra to ApplyTreatment, and EndOfPass publishes the
// results and clears the flags. next_ holds the place in the image between steps. When bands were
// computed, the sample follows in a second pass. MapperAcq runs the same passes on images under
// acquisition, and the profile methods build a matrix from single spectra, row by row.
IHostKernel* K() {
    return sdk::Kernel();
}
IQorDataMatrix* Matrix(IQorObject* o) {
    return static_cast<IQorDataMatrix*>(o);
}
// A local static, so it exists whenever it is first asked for. The entries used here are tested
// before each call, since no dialog need be installed.
MapperDialogHooks& Hooks() {
    static MapperDialogHooks hooks;
    return hooks;
}
// Holds the mapper that ran Init first. The painter and MapperAcq reach it through GlobalMapper.
Mapper*& Global() {
    static Mapper* m = nullptr;
    return m;
}
InfoBlock* InfoOf(IQorObject* o) {
    InfoBlock* info = nullptr;
    if (!o || Failed(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr))) return nullptr;
    return info;
}
// A missing object gives 0, so callers can compare revisions without testing for null first.
std::int32_t Revision(IQorObject* o) {
    InfoBlock* i = InfoOf(o);
    return i ? i->words[0] : 0;
}
bool Instance(IQorObject* o, const char* want) {
    const char *name = nullptr, *instance = nullptr;
    return o &&
           Succeeded(K()->GetObjectInfo(o, nullptr, &name, &instance, nullptr, nullptr, nullptr, nullptr)) &&
           name && os::IEquals(name, "DataMatrix") && instance && os::IEquals(instance, want);
}
// A negative axis counts from the end, so -1 is the spectral axis whatever the number of
// dimensions.
std::int32_t Nearest(IQorObject* o, std::int32_t axis, double position) {
    std::int32_t index = 0;
    Matrix(o)->FindAxisIndex(axis, &index, &position, nullptr, nullptr, 0, ELEM_DOUBLE);
    return index;
}
struct ChannelOutput {
    const char* instance;
    const char* title;
    std::int32_t colour;
};
// Indexed by channel number, so the order has to follow the channel constants. The map colours
// have red in the lowest byte.
const ChannelOutput kOutputs[5] = {
    {"Map", "Red", 0x0000FF}, {"Map", "Green", 0x00FF00}, {"Map", "Blue", 0xFF0000},
    {"Point", "Sample", -1},  {"Map", "Ratio", 0xFFFF00},
};
// A channel that is marked but not in use is not computed.
bool Marked(std::uint32_t f) {
    return (f & kUse) && (f & kRecompute);
}
// Calls a "Mapper" object: the commanders among them take the operator form in their slot 9.
void CallOperator(IQorObject* op, float* values, std::int32_t count, std::int32_t* index, IQorObject* image,
                  std::int32_t flag, IQorObject* sample) {
    const char* name = nullptr;
    K()->GetObjectInfo(op, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The two interfaces take the same values in different argument types, and the name decides
    // which cast is valid. The wrong cast would call an unrelated method.
    if (name && os::IStartsWith(name, "Commander"))
        static_cast<IQorCommander*>(op)->ApplyTreatment(values, count, reinterpret_cast<Word>(index),
                                                        reinterpret_cast<Word>(image),
                                                        static_cast<Word>(flag), sample, 0);
    else
        static_cast<IQorOperator*>(op)->ApplyTreatment(values, count, index, image, flag, sample, 0);
}

} // namespace

void SetMapperDialogHooks(const MapperDialogHooks& hooks) {
    Hooks() = hooks;
}
Mapper* GlobalMapper() {
    return Global();
}

Mapper::Mapper() = default;

// The dialogs are told first, while the mapper they point to is still whole. Destroying another
// mapper leaves the global one in place.
Mapper::~Mapper() {
    if (Hooks().forget) Hooks().forget(*this);
    if (Global() == this) Global() = nullptr;
}

// Only the first mapper registers parameters; a later one returns success and stays private. The
// counts have to agree with the member arrays, for example four numbers for a band and six for the
// sample.
HResult Mapper::Init() {
    if (Global()) return kOk;
    Global() = this;
    global_ = true;
    IHostKernel* k = K();
    k->RegisterParam(this, "Data", data.data(), PARAM_OBJECT_LIST | PARAM_NO_INI, 5);
    k->RegisterParam(this, "RedLimits", redLimits, PARAM_DOUBLE | PARAM_SHARED, 4);
    k->RegisterParam(this, "GreenLimits", greenLimits, PARAM_DOUBLE | PARAM_SHARED, 4);
    k->RegisterParam(this, "BlueLimits", blueLimits, PARAM_DOUBLE | PARAM_SHARED, 4);
    k->RegisterParam(this, "SpLimits", spLimits, PARAM_DOUBLE | PARAM_SHARED, 6);
    k->RegisterParam(this, "Flag", flag, PARAM_UINT32, 5);
    k->RegisterParam(this, "Name", &name, PARAM_STRING, 1);
    k->RegisterParam(this, "SpLimitsPoints", &spLimitsPoints, PARAM_DOUBLE | PARAM_ARRAY | PARAM_SHARED, 1);
    return kOk;
}

// Channels other than the three colours get the sample limits, which hold six numbers instead of
// four.
const double* Mapper::Limits(std::int32_t channel) const {
    switch (channel) {
    case kRed:
        return redLimits;
    case kGreen:
        return greenLimits;
    case kBlue:
        return blueLimits;
    default:
        return spLimits;
    }
}

// Outputs are remembered by id because they can be destroyed elsewhere at any time. An id that no
// longer resolves is cleared, so callers need only test for null.
IQorObject* Mapper::Output(std::int32_t channel) {
    if (channel < 0 || channel >= 5) return nullptr;
    IQorObject* o = sdk::ObjectById(outputId_[static_cast<std::size_t>(channel)]);
    if (!o) outputId_[static_cast<std::size_t>(channel)] = 0;
    return o;
}

IQorObject* Mapper::Image() {
    return treatment::ActiveSpectralImage(K());
}

// Compares the settings with those of the last finished pass, marks the channels that differ and
// runs a step at once. The old values are replaced only in EndOfPass, so a change keeps counting
// as new until a pass has completed.
HResult Mapper::Update(const char*, void*, void*) {
    std::array<double, 18> now{};
    std::copy(redLimits, redLimits + 4, now.begin());
    std::copy(greenLimits, greenLimits + 4, now.begin() + 4);
    std::copy(blueLimits, blueLimits + 4, now.begin() + 8);
    std::copy(spLimits, spLimits + 6, now.begin() + 12);
    // Listed points replace the sample limits, so the last six numbers are then left out of the
    // comparison.
    const std::size_t compared = spLimitsPoints.size() >= 2 ? 12 : 18;
    bool currentChanged = false;
    std::int32_t firstChanged = -1;
    for (std::size_t i = 0; i < compared; ++i) {
        // Before the first finished pass there is nothing to compare with, and every channel
        // counts as changed.
        if (limitsKnown_ && now[i] == lastLimits_[i]) continue;
        // Four numbers belong to each band, so entry 9 is blue (9 / 4 = 2). Entries from 12 on are
        // the sample.
        const std::int32_t channel = i < 12 ? static_cast<std::int32_t>(i / 4) : kSample;
        Restart();
        flag[channel] |= kRecompute;
        if (firstChanged < 0) firstChanged = channel;
        if (channel == current_) currentChanged = true;
    }
    // The current channel follows the change, but stays if it is itself among the changed ones.
    // EndOfPass uses it to decide which map to activate.
    if (firstChanged >= 0 && !currentChanged) current_ = firstChanged;
    for (std::int32_t c = kRed; c <= kBlue; ++c) {
        const std::uint32_t bit = 1u << c;
        // lastBaseline_ keeps one bit for each band, 4 for blue. Flipping the bit records the new
        // state, so the change is acted on once.
        if (((flag[c] & kBaseline) != 0) != ((lastBaseline_ & bit) != 0)) {
            Restart();
            lastBaseline_ ^= bit;
            flag[c] |= kRecompute;
        }
    }
    // The ratio is made from green and blue, so it is out of date as soon as either of them is.
    if ((flag[kGreen] | flag[kBlue]) & kRecompute) flag[kRatio] |= kRecompute;
    if (spLimitsPoints.size() != lastPoints_) {
        Restart();
        flag[kSample] |= kRecompute;
        lastPoints_ = spLimitsPoints.size();
    }
    PassStep();
    return kOk;
}

void Mapper::MarkChanged() {
    for (std::int32_t c = 0; c < Channels(); ++c)
        flag[c] |= kRecompute;
}

// Does a slice of work and returns true if it should be called again soon. State lives in members,
// so a pass can stop after a spectrum and go on in the next call.
bool Mapper::PassStep() {
    // Between passes, no new one starts while the tick given by the host lies ahead. A pass that
    // is under way is not held up, because complete_ is then false.
    if (complete_) {
        std::int32_t tick = 0;
        if (Succeeded(K()->GetStatus(STATUS_ACQ_END_TICK, &tick, nullptr, nullptr)) && tick != 0) {
            const auto now = static_cast<std::int32_t>(os::GetTickCount());
            // The signed difference stays right when the tick counter wraps: with tick 5 and now
            // at 0xFFFFFFFB it is 10, so still ahead.
            if (static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) -
                                          static_cast<std::uint32_t>(now)) > 0)
                return false;
        }
    }
    IQorObject* image = Image();
    const std::int32_t* sizes = nullptr;
    const std::int32_t n = MatrixDimensions(image, &sizes);
    const std::int32_t id = sdk::ObjectId(image), revision = Revision(image);
    // The id catches another image, the revision an edit of the same one. Both old values are
    // needed here and are replaced further down.
    const bool changed = id != imageId_ || revision != imageRevision_;
    if (Projecting() && image) ProjectorOutputs(image, n, changed);
    if (!image) return false;
    if (changed) {
        Restart();
        MarkChanged();
    }
    for (std::int32_t c = 0; c < Channels(); ++c) {
        if (!(flag[c] & kRecompute)) continue;
        const bool sample = c == kSample;
        std::uint32_t words = 0;
        // An unused channel, or data without at least two dimensions, asks for 1. A changed image
        // asks for 2, and otherwise the existing output is requested with 0.
        if (!(flag[c] & kUse) || n < 2)
            words = 1;
        else if (changed)
            words = 2;
        // A value of 3 or more in spLimits[4] selects a region, whose sample is an average.
        const char* title = sample ? (spLimits[4] < 3 ? "Sample" : "Mean") : kOutputs[c].title;
        std::int32_t colour = kOutputs[c].colour, created = 0;
        // The sample keeps only the last axis of the image, a map keeps all the others. For three
        // dimensions that is axis 2 for the sample and two axes for a map.
        const std::int32_t spectral = n - 1;
        IQorObject* out = nullptr;
        if (Failed(K()->ExtractData(image, &out, 0, sample ? &spectral : nullptr,
                                    sample ? 1 : std::max(n - 1, 0), nullptr,
                                    &outputId_[static_cast<std::size_t>(c)], kOutputs[c].instance, title,
                                    words, &colour, &created)))
            outputId_[static_cast<std::size_t>(c)] = 0;
        // A new output holds none of the spectra already passed, so the pass has to begin again.
        // kCreated makes EndOfPass show the object instead of updating it.
        if (created) {
            Restart();
            flag[c] |= kRecompute | kCreated;
        }
        // Only the global mapper has registered its data list as a parameter, so only there is it
        // kept in step with the outputs.
        if (global_) data[static_cast<std::size_t>(c)] = Output(c);
    }
    imageId_ = id;
    imageRevision_ = revision;
    if (InfoBlock* info = InfoOf(image)) imageInfo_ = info->words[1];
    // The registered operators are collected once, by the global mapper alone, by counting up
    // until the host has no further entry.
    if (!operatorsKnown_ && global_) {
        operatorsKnown_ = true;
        for (std::int32_t i = 0;; ++i) {
            IQorObject* op = nullptr;
            if (Failed(K()->GetRegistration("Mapper", nullptr, i, nullptr, &op, nullptr, nullptr, nullptr)))
                break;
            if (op) operators_.push_back(op);
        }
    }
    // An edited peak table of the image also makes the sample out of date. The revision is stored
    // even without a sample, so the same edit is not found again later.
    IQorObject* peak = nullptr;
    if (Succeeded(K()->LookupObject("Table", "Peak", nullptr, &peak, image, nullptr)) && peak) {
        const std::int32_t r = Revision(peak);
        if (r != peakRevision_ && Output(kSample)) {
            Restart();
            flag[kSample] |= kRecompute;
        }
        peakRevision_ = r;
    }
    // A pass starts here. pending_ makes sure that EndOfPass runs once for it, even if the loop
    // below is interrupted in between.
    if (next_ == 0) {
        pending_ = true;
        sampleCount_ = 0;
        if (!sampleFollows_) nonFiniteSpectra_.clear(); // a pass of the sample adds to its bands'
        done_ = false;
    }
    bool produced = false;
    int inThisCall = 0;
    // Runs until the image has no further block, or until ApplyTreatment sets done_ because one
    // spectrum was enough.
    while (n >= 2 && !done_) {
        const void* p = nullptr;
        std::int32_t count = 0;
        if (Failed(Matrix(image)->GetBlock(next_, &p, &count, ELEM_FLOAT)) || !p) break;
        complete_ = false;
        // ApplyTreatment can overwrite the values it is given, so it works on a copy. The
        // projectors below read the block of the image itself.
        work_.assign(static_cast<const float*>(p), static_cast<const float*>(p) + count);
        std::int32_t index = static_cast<std::int32_t>(next_);
        ApplyTreatment(work_.data(), count, reinterpret_cast<Word>(&index), 0, 0, image, 0);
        if (Projecting()) ProjectSpectrum(static_cast<const float*>(p), count, next_, image);
        ++next_;
        produced = true;
        // From the fourth spectrum of a call on, a pressed mouse button ends the step, and next_
        // keeps the place. The first three are done regardless, so a pass advances even while the
        // button is held.
        if (++inThisCall >= 4) {
            std::int32_t button = 0;
            if (Succeeded(K()->GetStatus(STATUS_MOUSE_BUTTON, &button, nullptr, nullptr)) && button)
                return true;
        }
    }
    (void)produced;
    // After a finished pass next_ stays behind the last spectrum, so idle calls find no block and
    // leave here.
    if (!pending_) return false;
    EndOfPass(image);
    return next_ == 0; // a further pass follows (the sample after the bands)
}

// Handles one spectrum. Bands and ratio come first, and if one of them was computed the sample is
// left to a later pass. Once EndOfPass has cleared the band flags, the same spectra reach the
// sample part.
HResult Mapper::ApplyTreatment(void* valuesWord, std::int32_t count, Word indexWord, Word, Word,
                               IQorObject* image, std::int32_t) {
    auto* values = static_cast<float*>(valuesWord);
    auto* indexPtr = reinterpret_cast<std::int32_t*>(indexWord);
    if (!values || !indexPtr || count < 1 || !image) return kOk;
    const std::int64_t index = *indexPtr;
    bool computed = false, nonFinite = false;
    // The ratio needs the means of green and blue even when their own maps are not marked. They
    // are then computed but not written to those maps.
    const bool ratio = Channels() > kRatio && Output(kRatio) && Marked(flag[kRatio]);
    for (std::int32_t c = kRed; c <= kBlue; ++c) {
        const bool own = Output(c) && Marked(flag[c]);
        if (!(own || (c != kRed && ratio))) continue;
        // The channel positions are looked up at the start of a pass and kept for the other
        // spectra. Limits given in reverse, or an axis that runs downwards, are put in order by
        // the swap.
        if (index == 0 || bandFirst_[c] > bandLast_[c]) {
            const double* l = Limits(c);
            bandFirst_[c] = Nearest(image, -1, l[0]);
            bandLast_[c] = Nearest(image, -1, l[2]);
            if (bandFirst_[c] > bandLast_[c]) std::swap(bandFirst_[c], bandLast_[c]);
        }
        std::int32_t leftOut = 0;
        bandValue_[c] = treatment::BandMean(values, count, bandFirst_[c], bandLast_[c],
                                            (flag[c] & kBaseline) != 0, &leftOut);
        if (leftOut > 0) nonFinite = true;
        if (IQorObject* out = Output(c); out && own) Matrix(out)->SetValue(index, &bandValue_[c], ELEM_FLOAT);
        computed = true;
    }
    if (ratio) {
        // A blue mean of zero gives a ratio of zero instead of a division by zero. Green 6 over
        // blue 3 gives 2.
        const float r = bandValue_[kBlue] != 0 ? bandValue_[kGreen] / bandValue_[kBlue] : 0.0f;
        Matrix(Output(kRatio))->SetValue(index, &r, ELEM_FLOAT);
        computed = true;
    }
    // A set of indices, so a spectrum found by several bands, or again by the sample pass, is
    // counted once.
    if (nonFinite) nonFiniteSpectra_.insert(index);
    if (computed) {
        // Tells EndOfPass that the sample has been held back and needs a pass of its own.
        flag[kSample] |= kSampleHasBands;
        return kOk;
    }
    flag[kSample] &= ~kSampleHasBands;
    if (Channels() <= kSample) return kOk;
    IQorObject* sample = Output(kSample);
    if (!sample || !Marked(flag[kSample])) return kOk;
    const std::int32_t* sizes = nullptr;
    const std::int32_t n = MatrixDimensions(image, &sizes);
    if (n < 2) return kOk;
    const std::int64_t width = sizes[n - 2], height = n >= 3 ? sizes[n - 3] : 1;
    if (width < 1 || height < 1) return kOk;
    // Splits the running index, with columns fastest. For width 10 and height 4, index 57 is
    // column 7, row 1 and plane 1.
    const std::int64_t col = index % width, row = (index / width) % height, plane = index / (width * height);
    // The product of all dimensions but the spectral one, divided by the size of a plane. Sizes of
    // 2, 4 and 10 before the spectral axis give 80 / 40 = 2 planes.
    const std::int64_t planes = std::max<std::int64_t>(1, [&] {
        std::int64_t total = 1;
        for (std::int32_t i = 0; i + 1 < n; ++i)
            total *= sizes[i];
        return total / (width * height);
    }());
    // the plane of four-dimensional data: an index from a parameter, checked
    const std::int64_t wantPlane =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(spLimits[5]), 0, planes - 1);
    // A point uses one position for each axis, so both ends are equal. A region takes its second
    // corner from entries 2 and 3. Data without a row axis stays at row 0.
    std::int64_t cLo = Nearest(image, n - 2, spLimits[0]), cHi = cLo, rLo = 0, rHi = 0;
    const bool region = spLimits[4] >= 3;
    if (region) cHi = Nearest(image, n - 2, spLimits[2]);
    if (n >= 3) {
        rLo = Nearest(image, n - 3, spLimits[1]);
        rHi = region ? Nearest(image, n - 3, spLimits[3]) : rLo;
    }
    if (cLo > cHi) std::swap(cLo, cHi);
    if (rLo > rHi) std::swap(rLo, rHi);
    const bool points = spLimitsPoints.size() >= 2;
    if (points) {
        bool listed = false;
        // The list holds pairs of column and row position, and an odd value at the end is ignored.
        // Both are turned into indices, so a point selects the spectrum nearest to it.
        for (std::size_t i = 0; i + 1 < spLimitsPoints.size() && !listed; i += 2) {
            const std::int64_t pc = Nearest(image, n - 2, spLimitsPoints[i]);
            const std::int64_t pr = n >= 3 ? Nearest(image, n - 3, spLimitsPoints[i + 1]) : 0;
            listed = pc == col && pr == row;
        }
        if (!listed) return kOk;
    }
    std::int32_t pointIndex = static_cast<std::int32_t>(index);
    // For a single point the spectrum is fetched directly, whatever index the pass has reached,
    // and done_ ends the pass. With column 7, row 1 and plane 1 of the example above this is block
    // 57.
    if (!points && cLo == cHi && rLo == rHi) {
        pointIndex = static_cast<std::int32_t>(cLo + rLo * width + wantPlane * width * height);
        const void* p = nullptr;
        std::int32_t m = 0;
        if (Failed(Matrix(image)->GetBlock(pointIndex, &p, &m, ELEM_FLOAT)) || !p) return kOk;
        // The fetched block may be shorter than the one handed in, and only the common part is
        // used.
        count = std::min(count, m);
        std::copy(static_cast<const float*>(p), static_cast<const float*>(p) + count, values);
        done_ = true;
    } else {
        if (plane != wantPlane) return kOk;
        // listed points make up the sample by themselves; otherwise the region does
        if (!points && (col < cLo || col > cHi || row < rLo || row > rHi)) return kOk;
    }
    // The sample is read back from its object and not from memory, so changes made to it outside
    // are what a write-back stores.
    const void* sp = nullptr;
    std::int32_t sn = 0;
    Matrix(sample)->GetBlock(0, &sp, &sn, ELEM_FLOAT);
    sample_.assign(static_cast<const float*>(sp), static_cast<const float*>(sp) + (sp ? sn : 0));
    if (writeBack_) {
        InfoBlock* info = InfoOf(image);
        // The revision words are put back after the write, or the next step would see a changed
        // image and start over. EndOfPass raises the revision once for the whole write-back.
        const std::int32_t keep0 = info ? info->words[0] : 0, keep1 = info ? info->words[1] : 0;
        Matrix(image)->SetBlock(pointIndex, sample_.data(), static_cast<std::int32_t>(sample_.size()), 0,
                                ELEM_FLOAT);
        if (info) {
            info->words[0] = keep0;
            info->words[1] = keep1;
        }
        // The flag 1 tells the operators that the sample was written to the image. In a normal
        // pass they get 0.
        for (IQorObject* op : operators_)
            CallOperator(op, sample_.data(), static_cast<std::int32_t>(sample_.size()), &pointIndex, image, 1,
                         sample);
        return kOk;
    }
    // A sample object that is too short for the spectrum cannot hold the average, so it starts
    // afresh from this spectrum.
    if (static_cast<std::int32_t>(sample_.size()) < count) {
        sample_.assign(values, values + count);
        sampleCount_ = 0;
    }
    // The mean of each point over the spectra where it is a number (NaN where it is in none).
    if (sampleCount_ == 0) sampleCounts_.assign(static_cast<std::size_t>(count), 0);
    sampleCounts_.resize(std::max(sampleCounts_.size(), static_cast<std::size_t>(count)), 0);
    bool leftOut = false;
    for (std::int32_t k = 0; k < count; ++k) {
        float& mean = sample_[static_cast<std::size_t>(k)];
        std::int64_t& used = sampleCounts_[static_cast<std::size_t>(k)];
        if (!std::isfinite(values[k])) {
            leftOut = true;
            if (used == 0) mean = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        const double weight = static_cast<double>(used++);
        mean = static_cast<float>((weight * mean + values[k]) / (weight + 1));
    }
    if (leftOut) nonFiniteSpectra_.insert(index);
    Matrix(sample)->SetBlock(0, sample_.data(), count, 0, ELEM_FLOAT);
    // The operators are called once in a pass, with the first spectrum that enters the sample.
    if (sampleCount_ == 0)
        for (IQorObject* op : operators_)
            CallOperator(op, values, count, &pointIndex, image, 0, sample);
    ++sampleCount_;
    return kOk;
}

// Publishes the outputs of a finished pass, clears their flags and records the settings they were
// made with.
void Mapper::EndOfPass(IQorObject* image) {
    complete_ = true;
    // Has to be worked out before the loop below, which clears kRecompute. The sample is excluded
    // there, so its mark survives into the next pass.
    const bool furtherPass = Channels() > kSample && (flag[kSample] & kSampleHasBands) && Output(kSample) &&
                             (flag[kSample] & kUse) && (flag[kSample] & kRecompute);
    for (std::int32_t c = 0; c < Channels(); ++c) {
        IQorObject* out = Output(c);
        // An output that has gone keeps no mark, or it would be treated as pending work for ever.
        if (!out) {
            flag[c] &= ~(kRecompute | kCreated);
            continue;
        }
        if (c == kSample && furtherPass) continue; // the sample comes with the next pass
        if (!(flag[c] & (kRecompute | kCreated))) continue;
        if (c <= kBlue || c == kRatio) {
            InfoBlock* info = InfoOf(out);
            // The words are saved around the refresh, so that the revision of the map rises by
            // exactly one for a pass.
            const std::int32_t keep0 = info ? info->words[0] : 0, keep1 = info ? info->words[1] : 0;
            Matrix(out)->Control(DATA_REFRESH, nullptr, nullptr);
            if (info) {
                info->words[0] = keep0 + 1;
                info->words[1] = keep1;
            }
        }
        if (flag[c] & kCreated)
            K()->ShowObject(out);
        else
            K()->UpdateObject(out, 0, nullptr);
        WriteParamTable(c, out, image);
        flag[c] &= ~(kRecompute | kCreated);
        // A map is activated only when the current channel is another one than last time. Repeated
        // passes over the same channel leave the user's active object alone.
        if (c == current_ && c <= kBlue && c != lastActivated_) {
            K()->SetActiveObject(out, 1);
            lastActivated_ = c;
        }
    }
    if (writeBack_) {
        // The image now counts as changed for others, while the mapper takes over the new revision
        // itself and does not answer its own edit with another pass.
        if (InfoBlock* info = InfoOf(image)) ++info->words[0];
        imageRevision_ = Revision(image);
        K()->UpdateObject(image, 0, nullptr);
    }
    pending_ = false;
    writeBack_ = false;
    // From here on Update compares with these values. Storing them earlier would lose a change
    // whose pass was not completed.
    std::copy(redLimits, redLimits + 4, lastLimits_.begin());
    std::copy(greenLimits, greenLimits + 4, lastLimits_.begin() + 4);
    std::copy(blueLimits, blueLimits + 4, lastLimits_.begin() + 8);
    std::copy(spLimits, spLimits + 6, lastLimits_.begin() + 12);
    limitsKnown_ = true;
    // Projector outputs follow the same rule as the channels: show what is new, update what was
    // recomputed, then clear both marks.
    for (ProjectorEntry& p : projectors_)
        for (ProjectorOutput& o : p.outputs) {
            if (IQorObject* out = sdk::ObjectById(o.id)) {
                if (o.flags & kCreated)
                    K()->ShowObject(out);
                else if (o.flags & kRecompute)
                    K()->UpdateObject(out, 0, nullptr);
            }
            o.flags &= ~(kRecompute | kCreated);
        }
    // Taken after the update, so a later difference comes from outside the mapper.
    // SampleChangedOutside relies on this.
    sampleRevision_ = Revision(Output(kSample));
    sampleFollows_ = furtherPass;
    // Reported after the last pass only, so the number covers the bands and the sample together.
    if (!furtherPass && !nonFiniteSpectra_.empty()) {
        K()->ReportError(this, 0,
                         "Mapper: %s spectra hold values that are not numbers; they were left out of the "
                         "bands and the sample.",
                         std::to_string(nonFiniteSpectra_.size()), nullptr, 0);
        nonFiniteSpectra_.clear();
    }
    // Has to be last: PassStep sees next_ at zero and asks for another call.
    if (furtherPass) Restart();
}

// Records in the output's own Param table which part of the image it stands for. An output without
// such a table is skipped, and the ratio writes nothing.
void Mapper::WriteParamTable(std::int32_t channel, IQorObject* output, IQorObject* image) {
    IQorObject* t = nullptr;
    if (Failed(K()->FindObject("Table", "Param", &t, output, nullptr)) || !t) return;
    auto* table = static_cast<IQorTable*>(t);
    auto set = [&](const char* row, const char* column, const std::string& text) {
        const char* value = text.c_str();
        table->SetCell(row, nullptr, column, nullptr, &value, CELL_TEXT | 0x4000);
    };
    char buf[128];
    // Entries 0 and 2 are the two ends of the band, written in the order the user gave them, with
    // the unit of the spectral axis.
    if (channel <= kBlue) {
        const char* unit = nullptr;
        Matrix(image)->GetAxis(-1, nullptr, nullptr, nullptr, nullptr, &unit, 0, ELEM_DOUBLE);
        const double* l = Limits(channel);
        std::snprintf(buf, sizeof buf, "%.1f", l[0]);
        set("From", "Value", buf);
        set("From", "Unit", unit ? unit : "");
        std::snprintf(buf, sizeof buf, "%.1f", l[2]);
        set("To", "Value", buf);
        set("To", "Unit", unit ? unit : "");
    } else if (channel == kSample) {
        const bool points = spLimitsPoints.size() >= 2;
        for (int k = 0; k < 2; ++k) {
            const char *axisName = nullptr, *unit = nullptr;
            // Axis -2 holds the columns and -3 the rows. Data without rows fails for the second
            // and writes just one entry.
            if (Failed(Matrix(image)->GetAxis(-2 - k, nullptr, nullptr, nullptr, &axisName, &unit, 0,
                                              ELEM_DOUBLE)))
                continue;
            const std::string row = axisName && *axisName ? axisName : (k == 0 ? "X" : "Y");
            const double lo = std::min(spLimits[k], spLimits[k + 2]),
                         hi = std::max(spLimits[k], spLimits[k + 2]);
            // Listed points have no single position, so the text is only dots. A region shows its
            // range with the lower end first, for example 2.0...5.0.
            if (points)
                std::snprintf(buf, sizeof buf, "...");
            else if (spLimits[4] >= 3)
                std::snprintf(buf, sizeof buf, "%.1f...%.1f", lo, hi);
            else
                std::snprintf(buf, sizeof buf, "%.1f", spLimits[k]);
            set(row.c_str(), "Value", buf);
            set(row.c_str(), "Unit", points ? "" : (unit ? unit : ""));
        }
    }
}

// Prepares the objects that the projectors write to, in the way PassStep does for the channels. It
// runs before the image's id and revision are replaced, because it needs to know whether they
// changed.
void Mapper::ProjectorOutputs(IQorObject* image, std::int32_t n, bool imageChanged) {
    if (!projectorsKnown_) {
        projectorsKnown_ = true;
        for (std::int32_t i = 0;; ++i) {
            IQorObject* p = nullptr;
            if (Failed(K()->GetRegistration("Projector", nullptr, i, nullptr, &p, nullptr, nullptr, nullptr)))
                break;
            if (!p) continue;
            ProjectorEntry e;
            e.projector = static_cast<IQorProjector*>(p);
            std::int32_t count = 0;
            // This call asks only for the number of outputs. It is limited to 0 to 64 before the
            // list is sized, so a negative or huge answer does no harm.
            e.projector->GetProjection(0, nullptr, nullptr, nullptr, nullptr, &count);
            e.outputs.resize(static_cast<std::size_t>(std::clamp(count, 0, 64)));
            projectors_.push_back(std::move(e));
        }
    }
    for (ProjectorEntry& p : projectors_)
        for (std::size_t j = 0; j < p.outputs.size(); ++j) {
            ProjectorOutput& o = p.outputs[j];
            if (imageChanged) o.flags |= kRecompute;
            if (!(o.flags & kRecompute)) continue;
            const char *instance = nullptr, *title = nullptr;
            std::int32_t colour = -1;
            std::uint32_t flags = 0;
            if (Failed(p.projector->GetProjection(static_cast<std::int32_t>(j), &instance, &title, &colour,
                                                  &flags, nullptr)))
                continue;
            // Bit 1 of the flags stands for an output in use. One in use with 0x100 set and a
            // changed image gives 2 | 4 = 6.
            std::uint32_t words = (!(flags & 1) || n < 2) ? 1u : (imageChanged ? 2u : 0u);
            if (flags & 0x100) words |= 4;
            std::int32_t created = 0;
            const std::string in = instance ? instance : "", ti = title ? title : "";
            if (Failed(K()->ExtractData(image, nullptr, 0, nullptr, std::max(n - 1, 0), nullptr, &o.id,
                                        in.c_str(), ti.c_str(), words, &colour, &created)))
                o.id = 0;
            if (created) {
                Restart();
                o.flags |= kRecompute | kCreated;
            }
        }
}

// A projector turns one spectrum into one number for each of its outputs. It is called if at least
// one output is marked and at least one exists, and then all existing outputs receive their value.
void Mapper::ProjectSpectrum(const float* values, std::int32_t count, std::int64_t index, IQorObject* image) {
    for (ProjectorEntry& p : projectors_) {
        bool marked = false, any = false;
        std::vector<IQorObject*> outs(p.outputs.size(), nullptr);
        for (std::size_t j = 0; j < p.outputs.size(); ++j) {
            marked = marked || (p.outputs[j].flags & kRecompute);
            outs[j] = sdk::ObjectById(p.outputs[j].id);
            any = any || outs[j];
        }
        if (!marked || !any) continue;
        // buffer and outs share the index of p.outputs, and an output that has gone leaves a null
        // at its place.
        std::vector<float> buffer(p.outputs.size(), 0.0f);
        if (Failed(p.projector->Project(values, count, static_cast<std::int32_t>(index), image, buffer.data(),
                                        imageId_, imageRevision_, outs.data())))
            continue;
        for (std::size_t j = 0; j < outs.size(); ++j)
            if (outs[j]) Matrix(outs[j])->SetValue(index, &buffer[j], ELEM_FLOAT);
    }
}

// Only leaves a request: the sample is written into the image by the next pass that reaches the
// sample part of ApplyTreatment.
void Mapper::RequestWriteBack() {
    Restart();
    flag[kSample] |= kRecompute;
    writeBack_ = true;
}

// To be called after the use flags were changed, with the earlier use of the colours as bits 1, 2
// and 4. Red and blue together are 5.
void Mapper::ChannelsChanged(std::uint32_t previousColourUse) {
    std::uint32_t now = 0;
    for (std::int32_t c = kRed; c <= kBlue; ++c)
        if (flag[c] & kUse) now |= 1u << c;
    for (std::int32_t c = 0; c < 5; ++c)
        Output(c); // forgets outputs that are gone
    // If the set of colours differs, all three maps are destroyed and their ids cleared, so
    // PassStep asks for them anew. The sample and the ratio stay.
    if (now != previousColourUse)
        for (std::int32_t c = kRed; c <= kBlue; ++c) {
            if (IQorObject* out = Output(c)) K()->DestroyObject(out);
            outputId_[static_cast<std::size_t>(c)] = 0;
            if (global_) data[static_cast<std::size_t>(c)] = nullptr;
            flag[c] |= kRecompute;
        }
    K()->NotifyParamsChanged(this, 0, 0);
    Update(nullptr, nullptr, nullptr);
}

// Needs an active object with at least two dimensions that is not yet a spectral image.
bool Mapper::CanConvert() {
    IQorObject* current = nullptr;
    return Succeeded(K()->GetActiveObject(&current, nullptr, nullptr)) && current &&
           MatrixDimensions(current) > 1 && !Instance(current, "SpIm");
}

HResult Mapper::Convert() {
    if (!CanConvert()) return kFail;
    IQorObject* current = nullptr;
    K()->GetActiveObject(&current, nullptr, nullptr);
    IQorObject* copy = nullptr;
    // The copy is made before the original is destroyed, so a failed copy leaves the user's data
    // as it was.
    HResult r = K()->DuplicateObject(current, &copy, nullptr);
    if (Failed(r) || !copy) return Failed(r) ? r : kFail;
    K()->DestroyObject(current);
    K()->SetObjectInfo(copy, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
    return K()->ShowObject(copy);
}

bool Mapper::SampleChangedOutside() {
    IQorObject* sample = Output(kSample);
    return sample && Revision(sample) != sampleRevision_;
}

HResult Mapper::OnCommand(std::int32_t command, const char**) {
    if (command == 0 && Hooks().analysis) Hooks().analysis(*this);
    if (command == 1 && Hooks().profile) Hooks().profile(*this);
    return kOk;
}

// Passes run only in idle calls, which come without a ui. With one, the command state is left as
// it is.
HResult Mapper::OnUpdateCommand(std::int32_t, ICmdUi* ui, std::int32_t* state) {
    if (ui) return kOk;
    IQorObject* area = nullptr;
    // Showing or activating outputs can move the focus to another area, so the active one is noted
    // before the work and set again afterwards.
    K()->GetActiveArea(&area, nullptr);
    const bool more = PassStep();
    if (global_) RunAcquisitionMaps();
    IQorObject* now = nullptr;
    if (area && Succeeded(K()->GetActiveArea(&now, nullptr)) && now != area) K()->SetActiveArea(area);
    if (profileDialog && Hooks().profileIdle) Hooks().profileIdle(*this);
    // Asks the host for another idle call at once, when a pass was interrupted or the sample still
    // has to follow.
    if (more && state) *state = IDLE_AGAIN_NOW;
    return kOk;
}

// Creates the objects for the acquisition maps when the image first carries bit 2 in its second
// info word. Once they exist, each idle call moves every one of them a step further.
void Mapper::RunAcquisitionMaps() {
    if (acquisitionMaps_.empty()) {
        IQorObject* image = Image();
        InfoBlock* info = InfoOf(image);
        if (!info || !(info->words[1] & 2)) return;
        for (std::int32_t i = 0; i < 5; ++i) {
            IQorObject* o = nullptr;
            if (Failed(K()->CreateObject("Object.MapperAcq", nullptr, &o, nullptr, nullptr, nullptr, nullptr,
                                         nullptr)) ||
                !o)
                return;
            static_cast<MapperAcq*>(o)->SetNumber(i);
            acquisitionMaps_.push_back(o);
        }
    }
    for (IQorObject* o : acquisitionMaps_) {
        auto* m = static_cast<MapperAcq*>(o);
        m->CopySettings(*this);
        m->PassStep();
    }
}

// Copies the limits and the choices of use and baseline, but not kRecompute or kCreated. Those
// describe the pass of each object and must not be mixed.
void MapperAcq::CopySettings(const Mapper& global) {
    std::copy(global.redLimits, global.redLimits + 4, redLimits);
    std::copy(global.greenLimits, global.greenLimits + 4, greenLimits);
    std::copy(global.blueLimits, global.blueLimits + 4, blueLimits);
    std::copy(global.spLimits, global.spLimits + 6, spLimits);
    for (std::int32_t c = kRed; c <= kBlue; ++c)
        flag[c] = (flag[c] & ~(kUse | kBaseline)) | (global.flag[c] & (kUse | kBaseline));
}

// Each object serves the spectral image at its own position in the host's list, so number 1 takes
// the second one. It gets null if that image lacks bit 2 or is the active one, which the global
// mapper handles.
IQorObject* MapperAcq::Image() {
    IQorObject* globalImage = nullptr;
    if (Mapper* g = GlobalMapper()) {
        std::int32_t id = 0;
        IQorObject* o = nullptr;
        if (Succeeded(K()->GetActiveObject(&o, &id, "DataMatrix")) && Instance(o, "SpIm")) globalImage = o;
        (void)g;
    }
    std::int32_t found = 0;
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* o = nullptr;
        if (Failed(K()->LookupObject("DataMatrix", "SpIm", nullptr, &o, nullptr, &skip)) || !o) break;
        if (found++ != number_) continue;
        InfoBlock* info = InfoOf(o);
        if (!info || !(info->words[1] & 2) || o == globalImage) return nullptr;
        return o;
    }
    return nullptr;
}

// The words are pointers: a1 is the source object, a2 the title for NewProfile and a3 the place
// for the result. That place is set to null when no profile was made, and it is the only sign of
// failure, since the return value is success.
HResult Mapper::Exec(const char* command, Word a1, Word a2, Word a3) {
    if (!command) return kOk;
    auto* out = reinterpret_cast<IQorObject**>(a3);
    IQorObject* made = nullptr;
    if (os::IEquals(command, "NewProfile")) {
        NewProfile(reinterpret_cast<IQorObject*>(a1), reinterpret_cast<const char*>(a2), false, &made);
        if (out) *out = made;
    } else if (os::IEquals(command, "AddProfile")) {
        AddProfile(false, nullptr, reinterpret_cast<IQorObject*>(a1), &made, false);
        if (out) *out = made;
    }
    return kOk;
}

// ---- spectral profiles -----------------------------------------------------------------------

namespace {
// Bit 1 asks for all data of the active area instead of the active object. Without the treatment
// commander the mode is 0.
std::uint32_t TreatmentMode() {
    IQorObject* t = nullptr;
    std::uint32_t mode = 0;
    if (Succeeded(K()->FindObject("Commander.Treatment", nullptr, &t, nullptr, nullptr)) && t)
        K()->GetParam(t, "Mode", &mode, PARAM_UINT32 | PARAM_COPY_OUT, nullptr, nullptr, 0);
    return mode;
}
std::vector<IQorObject*> AreaData() {
    IQorObject* area = nullptr;
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (Failed(K()->GetActiveArea(&area, nullptr)) || !area ||
        Failed(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) || !list)
        return {};
    // A copy of the list, so the caller does not depend on the array of the area while it works.
    return {list, list + count};
}
} // namespace

// Prefers the profile made last by NewProfile and falls back to the active spectral image once
// that one is gone.
IQorObject* Mapper::Profile() {
    if (IQorObject* p = sdk::ObjectById(profileId_)) return p;
    IQorObject* image = nullptr;
    if (Succeeded(K()->GetActiveObject(&image, nullptr, "DataMatrix")) && Instance(image, "SpIm"))
        return image;
    return nullptr;
}

// Makes a matrix with one row out of a single spectrum, then adds the rest of the area if the mode
// asks for it. Data that is not one-dimensional is refused.
HResult Mapper::NewProfile(IQorObject* source, const char* title, bool show, IQorObject** out) {
    std::uint32_t mode = TreatmentMode();
    if (source) {
        // A source named by the caller is meant alone, so the area mode is switched off.
        mode &= ~1u;
    } else {
        const HResult r = K()->GetActiveObject(&source, nullptr, nullptr);
        if (Failed(r) || !source) return Failed(r) ? r : kFail;
    }
    const std::int32_t* sizes = nullptr;
    if (MatrixDimensions(source, &sizes) != 1) return kFail;
    const std::int32_t n = sizes[0];
    IQorObject* profile = nullptr;
    const std::string t = title && *title ? title : name;
    HResult r =
        K()->CreateObject("DataMatrix", "SpIm", &profile, nullptr, &profileId_, t.c_str(), nullptr, nullptr);
    if (Failed(r) || !profile) return Failed(r) ? r : kFail;
    const std::int32_t shape[2] = {1, n};
    r = Matrix(profile)->SetDimensions(2, shape, ELEM_FLOAT, -1);
    if (Failed(r)) return r;
    for (const char* table : {"Acq", "Param", "Hist", "Sign"}) {
        IQorObject* tb = nullptr;
        if (Succeeded(K()->LookupObject("Table", table, nullptr, &tb, source, nullptr)) && tb)
            K()->DuplicateObject(tb, nullptr, profile);
    }
    // The profile has its rows in front, so axis 0 of the spectrum becomes axis 1 here. Each axis
    // can have several variants, which are copied until one is missing.
    for (std::int32_t axis = 0; axis < 2; ++axis)
        for (std::int32_t variant = 0; variant < 32; ++variant) {
            double lo = 0, hi = 0;
            if (Failed(Matrix(source)->GetAxisRange(axis, &lo, &hi, variant, ELEM_DOUBLE))) break;
            const void* values = nullptr;
            std::int32_t count = 0;
            const char *ti = nullptr, *na = nullptr, *un = nullptr;
            if (Failed(Matrix(source)->GetAxis(axis, &values, &count, &ti, &na, &un, variant, ELEM_DOUBLE)))
                break;
            // Values and texts are copied before the profile's axis is set, so they do not depend
            // on pointers into the source.
            std::vector<double> copy;
            if (values)
                copy.assign(static_cast<const double*>(values), static_cast<const double*>(values) + count);
            const std::string a = ti ? ti : "", b = na ? na : "", c = un ? un : "";
            Matrix(profile)->SetAxis(axis + 1, copy.empty() ? nullptr : copy.data(),
                                     static_cast<std::int32_t>(copy.size()), a.c_str(), b.c_str(), c.c_str(),
                                     variant, ELEM_DOUBLE);
            // An axis without a list of values is described by its two ends alone.
            if (copy.empty() && axis == 0)
                Matrix(profile)->SetAxisRange(axis + 1, &lo, &hi, variant, ELEM_DOUBLE);
        }
    const void* p = nullptr;
    std::int32_t m = 0;
    if (Succeeded(Matrix(source)->GetBlock(0, &p, &m, ELEM_FLOAT)) && p)
        Matrix(profile)->SetBlock(0, p, std::min(m, n), 0, ELEM_FLOAT);
    // The source is already the first row, so it is excluded from the data of the area.
    if (mode & 1) AddProfile(false, source, nullptr, nullptr, true);
    if (show) K()->ShowObject(profile);
    if (out) *out = profile;
    return kOk;
}

// Adds one row for each source, taken from the whole area or from a single object. The row uses
// the profile's own spectral axis, so spectra with other axes can be combined.
HResult Mapper::AddProfile(bool insert, IQorObject* excluded, IQorObject* source, IQorObject** out,
                           bool update) {
    std::vector<IQorObject*> sources;
    if (!source && (TreatmentMode() & 1)) {
        sources = AreaData();
        if (sources.empty()) return kFail;
    } else {
        if (!source) {
            const HResult r = K()->GetActiveObject(&source, nullptr, nullptr);
            if (Failed(r) || !source) return Failed(r) ? r : kFail;
        }
        sources.push_back(source);
    }
    IQorObject* profile = Profile();
    if (!profile) return kFail;
    for (IQorObject* s : sources) {
        if (s == excluded) continue;
        const std::int32_t* sizes = nullptr;
        // The sizes are read again for each source, because Grow has changed the number of rows.
        if (MatrixDimensions(profile, &sizes) != 2 || MatrixDimensions(s) != 1) return kFail;
        const std::int32_t rows = sizes[0], n = sizes[1];
        std::int32_t c = rows;
        if (insert) {
            const double p = spLimits[0];
            double v = 0;
            Matrix(profile)->FindAxisIndex(0, &c, &p, &v, nullptr, 0, ELEM_DOUBLE);
            double first = 0, last = 0;
            Matrix(profile)->GetAxisRange(0, &first, &last, 0, ELEM_DOUBLE);
            if (p > v && first < last)
                ++c;
            else if (p < v && first > last && c > 0)
                --c;
            // The value rows is allowed and means behind the last row, which is also what happens
            // without insert.
            c = std::clamp(c, 0, rows);
        }
        HResult r = Matrix(profile)->Grow(1);
        if (Failed(r)) return r;
        // Moves the rows down from the end, so none is overwritten before it has been copied. With
        // 3 rows and c = 1, row 2 goes to 3 and then row 1 to 2.
        for (std::int32_t row = rows; row > c; --row) {
            const void* p = nullptr;
            std::int32_t m = 0;
            if (Succeeded(Matrix(profile)->GetBlock(row - 1, &p, &m, ELEM_FLOAT)) && p) {
                std::vector<float> copy(static_cast<const float*>(p), static_cast<const float*>(p) + m);
                Matrix(profile)->SetBlock(row, copy.data(), m, 0, ELEM_FLOAT);
            }
        }
        double a = 0, b = 0;
        Matrix(s)->GetAxisRange(0, &a, &b, 0, ELEM_DOUBLE);
        if (a > b) std::swap(a, b);
        for (std::int32_t j = 0; j < n; ++j) {
            double x = 0;
            Matrix(profile)->GetAxisValue(1, j, &x, 0, ELEM_DOUBLE);
            float value = 0;
            // Outside the range of the source the row is filled with zero, as there is no measured
            // value to take.
            if (a <= x && x <= b) {
                double dv = 0;
                Matrix(s)->FindAxisIndex(0, nullptr, &x, nullptr, &dv, 0, ELEM_DOUBLE);
                value = static_cast<float>(dv);
            }
            // Rows follow each other in memory order. With n = 100, column 5 of row 2 is element
            // 205.
            Matrix(profile)->SetValue(j + static_cast<std::int64_t>(n) * c, &value, ELEM_FLOAT);
        }
    }
    // NewProfile passes an excluded source and shows the finished profile itself, so no update is
    // made for it.
    if (update && !excluded) K()->UpdateObject(profile, 0, nullptr);
    if (out) *out = profile;
    return kOk;
}

// Removes the row nearest to spLimits[0] by moving the later rows up and cutting off the last.
// With 4 rows and c = 1, row 2 goes to 1 and row 3 to 2.
HResult Mapper::DeleteProfileRow() {
    IQorObject* profile = Profile();
    const std::int32_t* sizes = nullptr;
    if (!profile || MatrixDimensions(profile, &sizes) != 2) return kFail;
    const std::int32_t rows = sizes[0];
    if (rows <= 1) return kFail; // a profile keeps at least one row
    std::int32_t c = 0;
    const double p = spLimits[0];
    Matrix(profile)->FindAxisIndex(0, &c, &p, nullptr, nullptr, 0, ELEM_DOUBLE);
    c = std::clamp(c, 0, rows - 1);
    for (std::int32_t row = c + 1; row < rows; ++row) {
        const void* q = nullptr;
        std::int32_t m = 0;
        if (Succeeded(Matrix(profile)->GetBlock(row, &q, &m, ELEM_FLOAT)) && q) {
            // The row is copied first, because the pointer leads into the matrix that is being
            // written.
            std::vector<float> copy(static_cast<const float*>(q), static_cast<const float*>(q) + m);
            Matrix(profile)->SetBlock(row - 1, copy.data(), m, 0, ELEM_FLOAT);
        }
    }
    const HResult r = Matrix(profile)->Grow(-1);
    K()->UpdateObject(profile, 0, nullptr);
    return r;
}

// ---- "Painter.Mapper" ------------------------------------------------------------------------------

HResult MapperPainter::GetPaintInfo(std::uint32_t* paintFlags, std::int32_t what, IQorObject*, IQorObject*) {
    if (!paintFlags) return kOk;
    *paintFlags = what == 1 ? 1796u : 0u;
    // Adds further flags while the sample's revision differs from the one recorded at the end of
    // the last pass.
    if (Mapper* m = GlobalMapper(); m && m->SampleChangedOutside()) *paintFlags |= 0x0A000000u;
    return kOk;
}

// The key itself is not looked at. The call only requests the write-back, and the image changes
// later, during an idle step.
HResult MapperPainter::OnKeyDown(std::int32_t, std::int32_t, Word, IQorObject*, void*, IQorObject*,
                                 std::int32_t*) {
    if (Mapper* m = GlobalMapper()) m->RequestWriteBack();
    return kOk;
}

} // namespace qor::mapping
