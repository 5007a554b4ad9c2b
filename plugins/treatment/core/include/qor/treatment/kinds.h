// Interfaces that the treatment modules offer each other through the kernel (header only,
// target QorTreatmentApi): the "Baseline" child of a data object (QorBaseline; the peak fit
// and the map analysis use it), the point-by-point operators registered under "Mapper" and the
// projectors registered under "Projector".
// Threads: slots run on the kernel's thread.
#pragma once

#include <cstdint>

#include "qor/object.h"
#include "qor/projector.h"

namespace qor {

// "Baseline": the baseline points and settings of one data object. Every slot returns 0.
class IQorBaseline : public IQorObject {
public:
    // 8, 9: Type (0 lines, 1 polynomial), Attach (1: a point's y is the spectrum's value at
    // its x), Degree; each pointer optional.
    virtual HResult GetParams(std::int32_t* type, std::int32_t* attach, std::int32_t* degree) = 0;
    virtual HResult SetParams(const std::int32_t* type, const std::int32_t* attach,
                              const std::int32_t* degree) = 0;
    // 10: the baseline at x. flags bit 0: first x of a series (bit 1 set: fit the polynomial
    // anew; clear: load the coefficients stored for spectrum `index`).
    virtual HResult Evaluate(std::int32_t index, std::int32_t flags, double x, double* y, const float* values,
                             std::int32_t count, IQorObject* data) = 0;
    // 11: the Parser formula of the polynomial, "Polyl<Degree>()".
    virtual HResult GetFormula(const char** text) = 0;
    virtual HResult Touch() = 0; // 12
    // 13: point `index`: its stored x and its y (taken from the data when attached).
    virtual HResult GetPoint(std::int32_t index, double* x, double* y, IQorObject* data) = 0;
    // 14: the x, y float pairs and their number.
    virtual HResult GetPoints(float** points, std::int32_t* count) = 0;
    // 15: count pairs copied (own array: only resized, new floats 0); (null, 0) empties.
    virtual HResult SetPoints(const float* points, std::int32_t count) = 0;
    // 16: the polynomial as fit variables: the coefficients of spectrum `index`, Degree + 1 of
    // them, and limits of +-10 x the largest |value| when lower or upper is asked for.
    virtual HResult GetFitVariables(double** coefs, std::int32_t* ncoef, IQorObject* data, std::int32_t index,
                                    const float* values, std::int32_t count, double** lower,
                                    double** upper) = 0;
    // 17: stores coefficients for spectrum `index` (in a "Baseline" DataMatrix child of a
    // spectral image) and moves the points onto the curve.
    virtual HResult SetCoefficients(const double* coefs, std::int32_t count, IQorObject* data,
                                    std::int32_t index, const float* values, std::int32_t valueCount) = 0;
    virtual HResult AddPoint(double x, double y) = 0; // 18
    virtual ~IQorBaseline() = default;                // 19
};

// Point-by-point treatments of spectral images ("Operator.Peak", "Operator.Baseline").
// ApplyTreatment flag 0 gives the stored results of point *index of `source` to the extracted
// spectrum `target`; flag 1 stores the target's results for that point.
class IQorOperator : public IQorObject {
public:
    virtual HResult Notify(IQorObject* data, std::int32_t code, Word value) = 0; // 8
    virtual HResult ApplyTreatment(float* values, std::int32_t count, std::int32_t* index, IQorObject* source,
                                   std::int32_t flag, IQorObject* target, Word extra) = 0;               // 9
    virtual HResult GetTreatmentText(Word w1, Word w2, const char** operation, const char** params) = 0; // 10
    virtual HResult EndTreatment(Word w) = 0;                                                            // 11
    virtual ~IQorOperator() = default;                                                                   // 12
};

// IQorProjector (the objects registered under "Projector") lives in qor/projector.h.

} // namespace qor

#include "qor/kernel.h"
#include "qor/os/text.h"

namespace qor::treatment {

// True for a "DataMatrix" whose instance is "SpIm" (a spectral image).
inline bool IsSpectralImage(IHostKernel* k, IQorObject* o) {
    const char *name = nullptr, *instance = nullptr;
    return o &&
           Succeeded(k->GetObjectInfo(o, nullptr, &name, &instance, nullptr, nullptr, nullptr, nullptr)) &&
           name && os::IEquals(name, "DataMatrix") && instance && os::IEquals(instance, "SpIm");
}

// The active spectral image: the active data of the active area when it is one, otherwise the
// first spectral image that another area shows as its active data (the image whose window the
// user left for one of its maps); null when no area shows one.
inline IQorObject* ActiveSpectralImage(IHostKernel* k) {
    IQorObject* o = nullptr;
    if (Succeeded(k->GetActiveObject(&o, nullptr, "SpIm")) && IsSpectralImage(k, o)) return o;
    o = nullptr;
    if (Succeeded(k->GetActiveObject(&o, nullptr, "DataMatrix")) && IsSpectralImage(k, o)) return o;
    for (std::int32_t skip = 0; skip < 4096; ++skip) {
        IQorObject* area = nullptr;
        if (Failed(k->LookupObject("Area", nullptr, nullptr, &area, nullptr, &skip)) || !area) break;
        IQorObject* data = nullptr;
        if (Succeeded(static_cast<IQorArea*>(area)->GetActiveData(&data)) && IsSpectralImage(k, data))
            return data;
    }
    return nullptr;
}

} // namespace qor::treatment
