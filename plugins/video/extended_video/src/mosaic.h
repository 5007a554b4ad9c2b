// QorExtendedVideo: the mosaic supporter, the do-nothing supporter, the commander and the
// mosaic geometry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

namespace qor::mosaic {

// The geometry the mosaic dialog derives from the camera frame (sizes in camera pixels).
struct Geometry {
    std::int32_t croppedW = 0, croppedH = 0;
    std::int32_t fullX = 0, fullY = 0; // mosaic size
    std::int32_t ratioX = 0, ratioY = 0;
    double pixelX = 0, pixelY = 0; // µm per camera pixel, signed
    double totalX = 0, totalY = 0; // µm
};
// Every size and count must be positive and the crop must leave pixels: false with an error
// text otherwise (nothing is to be written then).
bool ComputeGeometry(std::int32_t w, std::int32_t h, const float offsets[4], const double limits[4],
                     std::int32_t numberX, std::int32_t numberY, std::int32_t overlapX, std::int32_t overlapY,
                     std::int32_t maximumX, std::int32_t maximumY, Geometry& out, std::string* error);
// The smallest tile count whose mosaic reaches the minimum size; 0 when it cannot be computed.
std::int32_t ImageCount(double minimum, double pixel, std::int32_t cropped, std::int32_t overlap);
// The overlap check before a run: empty when fine, else the message.
std::string OverlapError(std::int32_t w, std::int32_t h, std::int32_t overlapX, std::int32_t overlapY);

// The mosaic dialog (dialog.cpp) and its commander.
inline constexpr std::uint32_t kMosaicDialog = 4000;
os::res::DialogTemplate MosaicTemplate();
IQorObject* MakeMosaicCommander();

class MosaicSupporter : public sdk::ObjectBase<IQorSupporter> {
public:
    MosaicSupporter();
    HResult Slot8(Word, Word, Word, Word) override { return kOk; }
    HResult Slot9(Word, Word) override { return kOk; }
    HResult Slot10(Word, Word frame) override { return Begin(reinterpret_cast<IQorObject*>(frame)); }
    HResult Slot11(Word, Word frame) override { return Step(reinterpret_cast<IQorObject*>(frame)); }
    HResult Slot12(Word, Word) override { return End(); }
    HResult Slot13(Word, Word, Word, Word, Word, Word, Word) override { return kOk; }
    HResult Slot14(Word, Word, Word, Word) override { return kOk; }
    HResult Slot15(Word, Word, Word, Word) override { return kOk; }
    HResult Slot16(Word) override { return kOk; }

private:
    HResult Begin(IQorObject* frame);
    HResult Step(IQorObject* frame);
    HResult End();
    HResult TakeTile(IQorDataMatrix* frame);
    void Fail(const std::string& text);
    void TraceLine(const std::string& text);
    IQorController* StageController(std::int32_t* index);

    std::uint32_t traceDebug_ = 0, skipFrame_ = 15, pauseTime_ = 0, flipX_ = 0, flipY_ = 0;
    std::uint32_t numberX_ = 1, numberY_ = 1, maximumX_ = 640, maximumY_ = 480, useOverlap_ = 1;
    std::uint32_t overlapX_ = 10, overlapY_ = 10, ratioX_ = 1, ratioY_ = 1;
    std::uint32_t singleX_ = 0, singleY_ = 0, fullX_ = 0, fullY_ = 0;
    double pixelX_ = 1, pixelY_ = 1, minimumX_ = 100, minimumY_ = 100;

    bool ready_ = false; // Begin succeeded
    std::int32_t state_ = 0, c_ = 0, r_ = 0, moveId_ = -1;
    std::int32_t ox_ = 0, oy_ = 0, planes_ = 0;
    std::int32_t P_ = 0, N_ = 0, FX_ = 0, FY_ = 0;
    double originX_ = 0, originY_ = 0, targetX_ = 0;
    std::uint32_t skip_ = 0;
    IQorDataMatrix* mosaic_ = nullptr;
    IQorDataMatrix* tile_ = nullptr;
    std::vector<std::uint8_t> row_;
    std::vector<float> sum_;
};

class InitVideoSupporter : public sdk::ObjectBase<IQorSupporter> {
public:
    HResult Slot8(Word, Word, Word, Word) override { return kOk; }
    HResult Slot9(Word, Word) override { return kOk; }
    HResult Slot10(Word, Word) override { return kOk; }
    HResult Slot11(Word, Word) override { return kOk; }
    HResult Slot12(Word, Word) override { return kOk; }
    HResult Slot13(Word, Word, Word, Word, Word, Word, Word) override { return kOk; }
    HResult Slot14(Word, Word, Word, Word) override { return kOk; }
    HResult Slot15(Word, Word, Word, Word) override { return kOk; }
    HResult Slot16(Word) override { return kOk; }
};

} // namespace qor::mosaic
