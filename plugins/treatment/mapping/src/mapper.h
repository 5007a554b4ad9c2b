// "Commander.Mapper": the map analysis of spectral images (colour maps of spectral bands, their
// ratio, the sample spectrum at the pointer or the mean of a region, the "Mapper" operators and
// the "Projector" outputs), the acquisition maps "Object.MapperAcq", the painter
// "Painter.Mapper" and the spectral profiles.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/kinds.h"
#include "qor/sdk/object_base.h"
#include "qor/sdk/painter_base.h"
#include "qor/treatment/kinds.h"

namespace qor::mapping {

enum Channel : std::int32_t { kRed = 0, kGreen = 1, kBlue = 2, kSample = 3, kRatio = 4 };
inline constexpr std::uint32_t kUse = 0x1, kBaseline = 0x2, kRecompute = 0x10, kCreated = 0x20,
                               kSampleHasBands = 0x40;

class Mapper;
struct MapperDialogHooks {
    // The modal "Map Analysis" dialog of the global mapper.
    void (*analysis)(Mapper& mapper) = nullptr;
    // The modeless "Spectral profile" dialog: open, and refresh its buttons (idle).
    void (*profile)(Mapper& mapper) = nullptr;
    void (*profileIdle)(Mapper& mapper) = nullptr;
    void (*forget)(Mapper& mapper) = nullptr;
};
void SetMapperDialogHooks(const MapperDialogHooks& hooks);
// The module's global mapper, or null.
Mapper* GlobalMapper();

class Mapper : public sdk::CommanderBase {
public:
    Mapper();
    ~Mapper() override;
    HResult Init() override;
    HResult Update(const char* name, void* value, void* hint) override;
    HResult ApplyTreatment(void* values, std::int32_t count, Word index, Word, Word, IQorObject* image,
                           std::int32_t) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult Exec(const char* command, Word a1, Word a2, Word a3) override;

    // One step of a pass; true while spectra remain.
    bool PassStep();
    // Restart at spectrum 0 with the sample marked and the treated sample written back.
    void RequestWriteBack();
    // The dialog's OK: channels whose use changed lose their maps.
    void ChannelsChanged(std::uint32_t previousColourUse);
    // The dialog's Convert: the current object (more than one dimension, not "SpIm") becomes one.
    HResult Convert();
    bool CanConvert();
    // Spectral profiles.
    HResult NewProfile(IQorObject* source, const char* title, bool show, IQorObject** out);
    HResult AddProfile(bool insert, IQorObject* excluded, IQorObject* source, IQorObject** out, bool update);
    HResult DeleteProfileRow();
    IQorObject* Profile();
    // What the painter reads: the Sample output's revision differs from the one after the last pass.
    bool SampleChangedOutside();
    IQorObject* Output(std::int32_t channel);

    // Parameters ("Data", limits, "Flag", "Name", "SpLimitsPoints"): only the global mapper
    // publishes them.
    std::array<IQorObject*, 5> data{};
    double redLimits[4] = {0, 0, 0, 0}, greenLimits[4] = {0, 0, 0, 0}, blueLimits[4] = {0, 0, 0, 0};
    double spLimits[6] = {0, 0, 0, 0, 0, 0};
    std::uint32_t flag[5] = {kUse, kUse, kUse, kUse, 0};
    std::string name = "Profile";
    std::vector<double> spLimitsPoints;

    void* profileDialog = nullptr;

protected:
    virtual IQorObject* Image();
    virtual std::int32_t Channels() const { return 5; }
    virtual bool Projecting() const { return true; }
    void Restart() { next_ = 0; }

    std::int32_t number_ = -1; // of an acquisition map object

private:
    const double* Limits(std::int32_t channel) const;
    void ProjectorOutputs(IQorObject* image, std::int32_t n, bool imageChanged);
    void ProjectSpectrum(const float* values, std::int32_t count, std::int64_t index, IQorObject* image);
    void EndOfPass(IQorObject* image);
    void WriteParamTable(std::int32_t channel, IQorObject* output, IQorObject* image);
    void RunAcquisitionMaps();
    void MarkChanged();

    bool global_ = false;
    std::array<std::int32_t, 5> outputId_{};
    std::int32_t imageId_ = 0, imageRevision_ = -1, imageInfo_ = 0, peakRevision_ = -1;
    std::int64_t next_ = 0;
    bool pending_ = false, writeBack_ = false, done_ = false, complete_ = false;
    std::int64_t sampleCount_ = 0;
    std::set<std::int64_t> nonFiniteSpectra_; // spectra with values that are not numbers, this pass
    bool sampleFollows_ = false;              // the pass of the sample follows that of the bands
    std::int32_t current_ = kRed, lastActivated_ = -1;
    std::array<double, 18> lastLimits_{};
    bool limitsKnown_ = false;
    std::size_t lastPoints_ = 0;
    std::uint32_t lastBaseline_ = 0;
    std::int32_t sampleRevision_ = -1;
    std::array<std::int32_t, 3> bandFirst_{}, bandLast_{};
    std::array<float, 3> bandValue_{};
    std::vector<IQorObject*> operators_;
    bool operatorsKnown_ = false;
    struct ProjectorOutput {
        std::int32_t id = 0;
        std::uint32_t flags = 0;
    };
    struct ProjectorEntry {
        IQorProjector* projector = nullptr;
        std::vector<ProjectorOutput> outputs;
    };
    std::vector<ProjectorEntry> projectors_;
    bool projectorsKnown_ = false;
    std::int32_t profileId_ = 0;
    std::vector<IQorObject*> acquisitionMaps_;
    std::vector<float> work_, sample_;
    std::vector<std::int64_t> sampleCounts_; // per point of the sample: the spectra it is a number in
};

// "Object.MapperAcq": the colour maps of the i-th spectral image while it is being acquired.
class MapperAcq : public Mapper {
public:
    HResult Init() override { return kOk; }
    void SetNumber(std::int32_t n) { number_ = n; }
    void CopySettings(const Mapper& global);

protected:
    IQorObject* Image() override;
    std::int32_t Channels() const override { return 3; }
    bool Projecting() const override { return false; }
};

// "Painter.Mapper": asks the sample's area to redraw when the sample changed outside the mapper,
// and a key restarts the mapper with a write-back pass.
class MapperPainter : public sdk::PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t what, IQorObject*, IQorObject*) override;
    HResult OnKeyDown(std::int32_t, std::int32_t, Word, IQorObject*, void*, IQorObject*,
                      std::int32_t*) override;
};

} // namespace qor::mapping
