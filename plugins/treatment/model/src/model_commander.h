// "Commander.Model": describes every spectrum of a spectral image as a non-negative combination
// of model spectra (the image's "Model" children) and keeps one "Score" map per model (and an
// "Error" map) up to date, one spectrum per idle call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/kinds.h"
#include "qor/sdk/object_base.h"
#include "qor/treatment/models.h"

namespace qor::model {

// Option bits of the "Model" parameter.
inline constexpr std::uint32_t kAllowNegative = 1, kErrorMap = 2, kModelSum = 4, kNoNormalise = 8;

// What the last spectrum scored for the map analysis gave (the painter shows it).
struct ModelResults {
    std::vector<double> score, share; // per model
    double last = 0;                  // the error value
};
const ModelResults& LastResults();

class ModelCommander;
struct ModelDialogHooks {
    void (*open)(ModelCommander& commander) = nullptr;
    void (*refresh)(ModelCommander& commander) = nullptr; // the current object changed
    void (*forget)(ModelCommander& commander) = nullptr;
};
void SetModelDialogHooks(const ModelDialogHooks& hooks);
// The module's commander (the first made), or null.
ModelCommander* TheModelCommander();
// The active spectral image (a "DataMatrix" whose instance is "SpIm"), or null.
IQorObject* ActiveSpectralImage();
// The legend of the model painter: one line per model ("%s=%.1f %%  " with its share, or with
// option 8 "%s=%g" with its score), then the error line; scores beyond the results are 0.
std::vector<std::string> LegendLines(const std::vector<std::string>& titles, const ModelResults& results,
                                     std::uint32_t options);

class ModelCommander : public sdk::CommanderBase {
public:
    ModelCommander();
    ~ModelCommander() override;
    // The operator form of slot 9, called by the map analysis for the spectrum under the pointer:
    // (values, count, &index, source image, flag, target sample, extra).
    HResult ApplyTreatment(void* values, std::int32_t count, Word index, Word source, Word flag,
                           IQorObject* target, std::int32_t extra) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

    // One step of the map computation; true while spectra remain.
    bool Step();
    // Models from spectra: the current object (Get), every object of the active area (Get All),
    // and the automatic models (Create).
    HResult Get();
    HResult GetAll();
    HResult Create();
    // The models of the active spectral image, in lookup order.
    std::vector<IQorObject*> Models(IQorObject* image);

    std::uint32_t options = 0;
    std::string name;
    std::int32_t factors = 2;
    double thr = 10.0;
    std::uint32_t color = 0x003FFFFF;
    void* dialog = nullptr;
    std::int32_t paintedAreaId = 0; // the area "Model<1>" the painter drew last

private:
    struct Output {
        std::int32_t id = 0;
        bool created = false;
    };
    HResult AddModel(IQorObject* image, const char* title, const std::vector<double>* values,
                     IQorObject* source);
    void Forget(bool destroyModels);
    bool Ready(std::int32_t count) const;

    std::int32_t imageId_ = 0, imageRevision_ = -1, modelCount_ = -1, currentId_ = 0;
    std::uint32_t lastOptions_ = 0xFFFFFFFF;
    std::vector<std::int32_t> modelIds_, modelRevisions_;
    std::vector<Output> maps_; // one per model, then the error map
    Output error_;
    treatment::ModelSet set_;
    std::int64_t next_ = 0, spectra_ = 0;
    std::int64_t unscored_ = 0; // spectra of this pass with values that are not finite
    bool recompute_ = true, running_ = false;
    std::vector<double> scores_;
};

} // namespace qor::model
