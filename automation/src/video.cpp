// Video through the control: Video (live video, mosaic run, the newest frame's id),
// SetExtendedVideo (the mosaic's geometry) and the two supporters "Process.Video" calls with
// every frame: "Supporter.ActiveXVideo" shows the frames, "Supporter.ActiveXExtendedVideo" moves
// the stage over a grid of tiles and assembles the mosaic.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "control.h"
#include "objects.h"
#include "qor/os/text.h"

namespace qor::automation {

using os::IEquals;

namespace {

// Looks an area up by its id alone, no name given. A failed lookup gives null, and both Slot8
// methods then keep the area they already had.
IQorObject* AreaOfId(IHostKernel* k, std::int32_t id) {
    IQorObject* area = nullptr;
    if (Failed(k->LookupObject("Area", nullptr, &id, &area, nullptr, nullptr))) return nullptr;
    return area;
}

// The result of GetObjectInfo is not checked: the id starts at -1, so -1 is what the caller gets
// when the call writes none. Video treats an id below 1 as no image.
std::int32_t IdOf(IHostKernel* k, IQorObject* o) {
    std::int32_t id = -1;
    k->GetObjectInfo(o, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return id;
}

// Shows the frames of a live video run in an area (or opens them) and publishes their ids.
class VideoSupporter : public ControlObject<IQorSupporter> {
public:
    explicit VideoSupporter(IHostKernel* k) : k_(k) {}
    HResult Slot8(Word, Word areaId, Word, Word) override {
        if (IQorObject* a = AreaOfId(k_, static_cast<std::int32_t>(areaId))) area_ = a;
        return kOk;
    }
    HResult Slot9(Word, Word) override { return kOk; }
    HResult Slot10(Word, Word) override { return kOk; } // the first frame is not shown
    // With an area the frame is added to it as data; without one the frame object itself is shown
    // and updated. In both cases its id is published last, once the frame has been handed over for
    // display.
    HResult Slot11(Word, Word frame) override {
        auto* f = reinterpret_cast<IQorObject*>(frame);
        if (!f) return kOk;
        if (area_) {
            static_cast<IQorArea*>(area_)->AddData(f, "Video");
        } else {
            // An id below 1 means that no frame has been published since the start, or that Video
            // in mode 2 has taken the last one and put -1 back. ShowObject is then called;
            // otherwise the update alone does.
            if (Module().extendedVideoId < 1) k_->ShowObject(f);
            k_->UpdateObject(f, 0, nullptr);
        }
        Module().extendedVideoId = IdOf(k_, f);
        return kOk;
    }
    HResult Slot12(Word, Word) override { return kOk; }
    HResult Slot13(Word, Word, Word, Word, Word, Word, Word) override { return kOk; }
    HResult Slot14(Word, Word, Word, Word) override { return kOk; }
    HResult Slot15(Word, Word, Word, Word) override { return kOk; }
    HResult Slot16(Word) override { return kOk; }

private:
    IHostKernel* k_;
    IQorObject* area_ = nullptr;
};

} // namespace

// ---- the mosaic -----------------------------------------------------------------------------------

// Reduces one camera frame (plane c, row r at block r + rows x c, `rows` the frame's own rows)
// into a tile of tw x th pixels per plane: the mean of ratioY x ratioX frame pixels, truncated.
// Frame pixels outside the frame count as 0.
void ReduceFrame(IQorDataMatrix* frame, std::int32_t planes, std::int32_t rows, std::uint32_t ratioX,
                 std::uint32_t ratioY, std::uint32_t tw, std::uint32_t th, std::vector<std::uint8_t>& tile) {
    // The tile is cleared first, so that a pixel nothing contributes to stays 0. The vector is the
    // caller's and is reused from tile to tile, which spares an allocation for each one.
    tile.assign(static_cast<std::size_t>(planes) * th * tw, 0);
    std::vector<float> sum(tw);
    // The divisor is the full cell count even where a cell reaches past the frame. With ratios of
    // 2 and 2, pixels 10, 11, 12 and 13 sum to 46, and 46 / 4 = 11.5 is stored as 11.
    const float cells = static_cast<float>(ratioX) * static_cast<float>(ratioY);
    for (std::int32_t c = 0; c < planes; ++c)
        for (std::uint32_t a = 0; a < th; ++a) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (std::uint32_t dy = 0; dy < ratioY; ++dy) {
                // Frame row for tile row a. With ratioY 3, tile row 2 gathers frame rows 6, 7 and
                // 8. The product is formed in 64 bits so that large ratios cannot wrap it.
                const std::int64_t r = static_cast<std::int64_t>(ratioY) * a + dy;
                if (r >= rows) break;
                const void* p = nullptr;
                std::int32_t n = 0;
                // A row that cannot be read is skipped and counts as zeros, so one unreadable
                // block darkens its cells but does not stop the tile.
                if (Failed(frame->GetBlock(r + static_cast<std::int64_t>(rows) * c, &p, &n, ELEM_UINT8)) ||
                    !p)
                    continue;
                const auto* px = static_cast<const std::uint8_t*>(p);
                for (std::uint32_t i = 0; i < tw; ++i) {
                    const std::int64_t x0 = static_cast<std::int64_t>(ratioX) * i;
                    // Clips the cell to the n pixels the block holds. With 5 pixels and ratioX 2,
                    // cell 2 starts at 4 and ends at 5 instead of 6; a cell that starts past n has
                    // an empty loop.
                    const std::int64_t x1 = std::min<std::int64_t>(x0 + ratioX, n);
                    float s = 0;
                    for (std::int64_t x = x0; x < x1; ++x)
                        s += px[x];
                    sum[i] += s;
                }
            }
            std::uint8_t* out = &tile[(static_cast<std::size_t>(c) * th + a) * tw];
            for (std::uint32_t i = 0; i < tw; ++i)
                out[i] = static_cast<std::uint8_t>(std::min(255.0f, sum[i] / cells));
        }
}

// Fades the bands of a tile that overlap a neighbour: rising weights towards the left and top
// neighbours (0, then (k - 1) / n), falling towards the right and bottom ones (1, then
// 1 - (k - 1) / n); both in a corner; truncated.
void FadeTile(std::vector<std::uint8_t>& tile, std::int32_t planes, std::uint32_t tw, std::uint32_t th,
              std::uint32_t ovX, std::uint32_t ovY, bool left, bool right, bool top, bool bottom) {
    // The case k == 0 is separate because k is unsigned and k - 1 would wrap. For n = 10 the
    // weights run 0, 0, 0.1 up to 0.8, while falling gives 1, 1, 0.9 down to 0.2. At equal k the
    // two add up to 1, so overlapping bands sum back to the original brightness, apart from
    // truncation.
    auto rising = [](std::uint32_t k, std::uint32_t n) {
        return k == 0 ? 0.0f : static_cast<float>(k - 1) / static_cast<float>(n);
    };
    auto falling = [](std::uint32_t k, std::uint32_t n) {
        return k == 0 ? 1.0f : 1.0f - static_cast<float>(k - 1) / static_cast<float>(n);
    };
    // Per column and per row: the weights of the bands it lies in (1 outside).
    std::vector<float> wx(tw, 1.0f), wy(th, 1.0f);
    std::vector<bool> inX(tw, false), inY(th, false);
    // A band is held to the tile's own size so that the indexes below stay inside the vectors. An
    // overlap of 0 gives no loop pass, hence no division by zero in the weights.
    const std::uint32_t bx = std::min(ovX, tw), by = std::min(ovY, th);
    for (std::uint32_t k = 0; k < bx; ++k) {
        // The weights are multiplied, not assigned: in a narrow tile the left and right bands can
        // share columns, and such a column must carry both fades.
        if (left) wx[k] *= rising(k, ovX), inX[k] = true;
        if (right) wx[tw - bx + k] *= falling(k, ovX), inX[tw - bx + k] = true;
    }
    for (std::uint32_t k = 0; k < by; ++k) {
        if (top) wy[k] *= rising(k, ovY), inY[k] = true;
        if (bottom) wy[th - by + k] *= falling(k, ovY), inY[th - by + k] = true;
    }
    for (std::int32_t c = 0; c < planes; ++c)
        for (std::uint32_t a = 0; a < th; ++a) {
            std::uint8_t* row = &tile[(static_cast<std::size_t>(c) * th + a) * tw];
            for (std::uint32_t i = 0; i < tw; ++i) {
                // Pixels outside every band are left as they are, without a trip through float.
                if (!inX[i] && !inY[a]) continue;
                float v = row[i];
                if (inX[i]) v *= wx[i];
                if (inY[a]) v *= wy[a];
                // The weights lie between 0 and 1, so the product still fits 8 bits. A corner
                // pixel of 200 with weights 0.5 and 0.5 becomes 50.
                row[i] = static_cast<std::uint8_t>(v);
            }
        }
}

// Adds a tile into the mosaic at (x0, y0): rows past the mosaic's height and columns past its
// width are dropped; the 8-bit sums saturate.
void AddTile(IQorDataMatrix* mosaic, const std::vector<std::uint8_t>& tile, std::int32_t planes,
             std::uint32_t tw, std::uint32_t th, std::uint32_t mW, std::uint32_t mH, std::uint32_t x0,
             std::uint32_t y0) {
    // Must come before the width is computed: mW - x0 is unsigned and would wrap to a huge number
    // for a tile that starts past the right edge.
    if (x0 >= mW || y0 >= mH) return;
    const std::uint32_t width = std::min(tw, mW - x0);
    std::vector<std::uint8_t> row(width);
    for (std::int32_t c = 0; c < planes; ++c)
        for (std::uint32_t a = 0; a < th && y0 + a < mH; ++a) {
            // Planes are stored one after the other, mH rows each. In a mosaic 100 rows high, row
            // 5 of plane 2 is block 205.
            const std::int64_t block = static_cast<std::int64_t>(c) * mH + y0 + a;
            const void* p = nullptr;
            std::int32_t n = 0;
            // The block must reach to the end of the tile's span, since the sum below reads up to
            // x0 + width. A shorter or unreadable row is left unchanged.
            if (Failed(mosaic->GetBlock(block, &p, &n, ELEM_UINT8)) || !p ||
                n < static_cast<std::int64_t>(x0 + width))
                continue;
            const auto* m = static_cast<const std::uint8_t*>(p) + x0;
            const std::uint8_t* t = &tile[(static_cast<std::size_t>(c) * th + a) * tw];
            // The sum is taken as int before it is cut to 8 bits, so 200 + 100 gives 255 and not
            // 44.
            for (std::uint32_t i = 0; i < width; ++i)
                row[i] = static_cast<std::uint8_t>(std::min(255, m[i] + t[i]));
            // Only the tile's span is written, at offset x0, so the pixels to its left and right
            // keep what earlier tiles put there.
            mosaic->SetBlock(block, row.data(), static_cast<std::int32_t>(width),
                             static_cast<std::int32_t>(x0), ELEM_UINT8);
        }
}

namespace {

// A state machine driven by the frames: Slot10 sets up the mosaic, each Slot11 call does at most
// one step, and Slot12 sends the stage back. For each tile the phases are 0 (move X), 1 (move Y)
// and 2 (take the tile); after the last tile phase 3 ends the process. No step waits for the
// stage, it just returns until a later frame finds it arrived.
class ExtendedVideoSupporter : public ControlObject<IQorSupporter> {
public:
    explicit ExtendedVideoSupporter(IHostKernel* k) : k_(k) {
        const std::uint32_t u = PARAM_UINT32;
        // Each registration passes the address of the member the run itself works with, so the
        // type constant must match the member: 32-bit unsigned for counts and sizes, double for
        // the pixel sizes.
        k->RegisterParam(this, "NumberOfImageX", &nx, u, 1);
        k->RegisterParam(this, "NumberOfImageY", &ny, u, 1);
        k->RegisterParam(this, "MaximumSizeX", &maxX, u, 1);
        k->RegisterParam(this, "MaximumSizeY", &maxY, u, 1);
        k->RegisterParam(this, "OverlapX", &overlapX, u, 1);
        k->RegisterParam(this, "OverlapY", &overlapY, u, 1);
        k->RegisterParam(this, "RatioX", &ratioX, u, 1);
        k->RegisterParam(this, "RatioY", &ratioY, u, 1);
        k->RegisterParam(this, "SingleImageSizeX", &singleX, u, 1);
        k->RegisterParam(this, "SingleImageSizeY", &singleY, u, 1);
        k->RegisterParam(this, "FullImageSizeX", &fullX, u, 1);
        k->RegisterParam(this, "FullImageSizeY", &fullY, u, 1);
        k->RegisterParam(this, "PixelSizeX", &pixelX, PARAM_DOUBLE, 1);
        k->RegisterParam(this, "PixelSizeY", &pixelY, PARAM_DOUBLE, 1);
        // This one points into the shared module state, not at a member: VideoSupporter and Video
        // write the same field.
        k->RegisterParam(this, "ExtendedVideoID", &Module().extendedVideoId, PARAM_INT32 | PARAM_NO_INI, 1);
    }
    HResult Slot8(Word, Word areaId, Word, Word) override {
        if (IQorObject* a = AreaOfId(k_, static_cast<std::int32_t>(areaId))) area_ = a;
        return kOk;
    }
    HResult Slot9(Word, Word) override { return kOk; }
    // A mosaic that could not be created is reported here as the slot's result. Slot11 reports
    // success whatever its step did.
    HResult Slot10(Word, Word frame) override { return Begin(reinterpret_cast<IQorObject*>(frame)); }
    HResult Slot11(Word, Word frame) override {
        Step(reinterpret_cast<IQorObject*>(frame));
        return kOk;
    }
    HResult Slot12(Word, Word) override {
        // Back to the start, both axes asked whatever the first answers; a refusal is the call's.
        const HResult x = k_->MoveMotor("X", startX_, nullptr, MOVE_KIND_VALUE | MOVE_HISTORY, 0);
        const HResult y = k_->MoveMotor("Y", startY_, nullptr, MOVE_KIND_VALUE | MOVE_HISTORY, 0);
        return Failed(x) ? x : y;
    }
    HResult Slot13(Word, Word, Word, Word, Word, Word, Word) override { return kOk; }
    HResult Slot14(Word, Word, Word, Word) override { return kOk; }
    HResult Slot15(Word, Word, Word, Word) override { return kOk; }
    HResult Slot16(Word) override { return kOk; }

    // The single and full sizes are in frame pixels until Begin divides them by the ratios; the
    // overlaps stay in frame pixels. maxX and maxY are only published here: SetExtendedVideo has
    // already turned them into the ratios.
    std::uint32_t nx = 1, ny = 1, maxX = 640, maxY = 480, overlapX = 10, overlapY = 10;
    std::uint32_t ratioX = 1, ratioY = 1, singleX = 0, singleY = 0, fullX = 0, fullY = 0;
    double pixelX = 0, pixelY = 0;
    bool reduced = false; // the sizes hold a run's reduced values (SetExtendedVideo clears it)

private:
    // Creates an 8-bit matrix of planes x h x w whose axes are centred on 0. A width of 1000
    // pixels of 0.2 gives halfX 100 and an X axis from -100 to 100. Null can come back with a
    // successful result if the kernel delivered no object, so callers test the pointer and not
    // only the result.
    IQorDataMatrix* NewImage(std::int32_t planes, std::uint32_t h, std::uint32_t w, double halfX,
                             double halfY, HResult* result) {
        IQorObject* o = nullptr;
        *result = k_->CreateObject("DataMatrix", "Video", &o, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (Failed(*result) || !o) return nullptr;
        auto* m = static_cast<IQorDataMatrix*>(o);
        const std::int32_t sizes[3] = {planes, static_cast<std::int32_t>(h), static_cast<std::int32_t>(w)};
        m->SetDimensions(3, sizes, ELEM_UINT8, -1);
        m->SetAxis(-2, nullptr, 0, "Y (%s)", "Length", "\xC2\xB5m", 0, ELEM_FLOAT);
        m->SetAxis(-1, nullptr, 0, "X (%s)", "Length", "\xC2\xB5m", 0, ELEM_FLOAT);
        const float x0 = static_cast<float>(-halfX), x1 = static_cast<float>(halfX);
        const float y0 = static_cast<float>(-halfY), y1 = static_cast<float>(halfY);
        m->SetAxisRange(-1, &x0, &x1, 0, ELEM_FLOAT);
        m->SetAxisRange(-2, &y0, &y1, 0, ELEM_FLOAT);
        return m;
    }

    HResult Begin(IQorObject* frame) {
        // The sizes as SetExtendedVideo set them: a run reduces them in place (they are what the
        // supporter publishes), and the next run of the same set-up starts from them again.
        if (reduced) {
            // Without this a second run would reduce twice: 640 with ratio 2 is 320 after the
            // first run and would become 160 in the next.
            singleX = base_[0], singleY = base_[1], fullX = base_[2], fullY = base_[3];
        } else {
            base_[0] = singleX, base_[1] = singleY, base_[2] = fullX, base_[3] = fullY;
        }
        startX_ = startY_ = 0;
        phase_ = 0, moveId_ = -1, column_ = row_ = 0;
        // Cleared before anything can fail: Step does nothing while there is no mosaic, so a start
        // that ends early cannot draw into the previous run's image.
        mosaic_ = nullptr;
        if (!frame || ratioX == 0 || ratioY == 0) return kOk;
        // The overlap in tile pixels, rounded down. With frames of 600, an overlap of 50 and ratio
        // 3, a tile is 200 wide, overlaps by 16 and the next one starts 184 further on.
        ovX_ = overlapX / ratioX, ovY_ = overlapY / ratioY;
        std::int32_t dims = 0;
        const std::int32_t* sizes = nullptr;
        static_cast<IQorDataMatrix*>(frame)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr);
        // Three dimensions mean the first one counts the colour planes; any other shape is taken
        // as a single plane.
        planes_ = dims == 3 && sizes ? sizes[0] : 1;
        HResult r = kOk;
        // The matrix gets the reduced size but the axis the full extent, because pixelX and pixelY
        // are per frame pixel. This must therefore run before the sizes are divided further down.
        mosaic_ =
            NewImage(planes_, fullY / ratioY, fullX / ratioX, fullX * 0.5 * pixelX, fullY * 0.5 * pixelY, &r);
        if (!mosaic_) return r;
        // Tiles are added to what the mosaic holds, so every row has to start at 0. The row is
        // empty if the ratio exceeds the width, and then nothing is written.
        const std::vector<std::uint8_t> black(fullX / ratioX, 0);
        for (std::int64_t b = 0; b < static_cast<std::int64_t>(planes_) * (fullY / ratioY); ++b)
            if (!black.empty())
                mosaic_->SetBlock(b, black.data(), static_cast<std::int32_t>(black.size()), 0, ELEM_UINT8);
        tileObject_ = NewImage(planes_, singleY / ratioY, singleX / ratioX, singleX * 0.5 * pixelX,
                               singleY * 0.5 * pixelY, &r);
        if (!tileObject_) return r;
        singleX /= ratioX, singleY /= ratioY, fullX /= ratioX, fullY /= ratioY;
        // Set together with the division, so that the flag tells the next Begin whether to restore
        // base_ or to save the sizes into it.
        reduced = true;
        // The start position is the centre of the mosaic: every tile target is relative to it, and
        // Slot12 returns to it. If a position cannot be read, the 0 set above stands.
        k_->GetMotorPosition("X", &startX_, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr);
        k_->GetMotorPosition("Y", &startY_, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                             nullptr, 0, nullptr);
        return kOk;
    }

    // True when the pending move has ended (or none was issued yet, which issues it).
    bool Moved(const char* motor, double target) {
        // The call that issues a move returns false, so true comes at the earliest with a later
        // frame. A refused move leaves moveId_ at -1, and the next frame asks for it again.
        if (moveId_ < 0) {
            std::int32_t id = -1;
            // Recorded as every other move is: the run's log and the audit trail get its outcome.
            if (Failed(k_->MoveMotor(motor, target, nullptr, MOVE_KIND_VALUE | MOVE_HISTORY,
                                     reinterpret_cast<Word>(&id))))
                return false;
            // 0 stands for a move that was accepted without an id. It keeps the move from being
            // issued again, and the query by id below is skipped for it.
            moveId_ = id < 0 ? 0 : id;
            return false; // frames while a move is issued are not used
        }
        std::int32_t busy = 0;
        // A status query that fails counts as not busy, here and in the two checks that follow, so
        // the run goes on rather than hanging on an unanswered question.
        if (moveId_ > 0 && Succeeded(k_->GetMoveStatus(moveId_, &busy, nullptr, 0)) && busy) return false;
        // The kernel's moves still queued, or the motor still on its way: a stage that takes
        // time must have arrived before the tile is taken.
        if (Succeeded(k_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr)) && (busy & 2)) return false;
        std::uint32_t status = 0;
        if (Succeeded(k_->GetMotorPosition(motor, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                           &status, 0, nullptr)) &&
            (status & 1))
            return false;
        // Frees the slot for the next move: both axes share moveId_, which works because X has
        // ended before Y is issued.
        moveId_ = -1;
        return true;
    }

    void Step(IQorObject* frame) {
        if (!mosaic_ || !frame) return;
        const std::uint32_t tw = singleX, th = singleY, mW = fullX, mH = fullY;
        switch (phase_) {
        case 0: {
            // The tile's centre relative to the mosaic's, in frame pixels. Two frames of 640 with
            // an overlap of 40 make a mosaic of 1240: column 0 lies at 320 - 620 = -300 and column
            // 1 at -300 + 600 = 300. Times pixelX and added to startX_, this is the motor target.
            const double xoff =
                ratioX * tw * 0.5 - ratioX * mW * 0.5 +
                static_cast<double>((tw - ovX_) * static_cast<std::uint32_t>(column_) * ratioX);
            if (Moved("X", xoff * pixelX + startX_)) phase_ = 1;
            return;
        }
        case 1: {
            // The same for the rows. With a single row the tile is as high as the mosaic and the
            // offset is 0. Y is asked for at every tile, also within a row.
            const double yoff = ratioY * th * 0.5 - ratioY * mH * 0.5 +
                                static_cast<double>((th - ovY_) * static_cast<std::uint32_t>(row_) * ratioY);
            if (Moved("Y", yoff * pixelY + startY_)) phase_ = 2;
            return;
        }
        case 2: {
            auto* f = static_cast<IQorDataMatrix*>(frame);
            std::int32_t dims = 0;
            const std::int32_t* sizes = nullptr;
            f->GetDimensions(&dims, &sizes, nullptr, 0, nullptr);
            // Rows are the last dimension but one, with or without a plane dimension in front.
            // ReduceFrame needs the frame's own count to find where each plane starts.
            const std::int32_t rows = dims >= 2 && sizes ? sizes[dims - 2] : 1;
            ReduceFrame(f, planes_, rows, ratioX, ratioY, tw, th, tile_);
            // Only sides with a neighbour are faded; the outer edges of the mosaic have no second
            // tile to restore their brightness.
            FadeTile(tile_, planes_, tw, th, ovX_, ovY_, column_ > 0,
                     column_ + 1 < static_cast<std::int32_t>(nx), row_ > 0,
                     row_ + 1 < static_cast<std::int32_t>(ny));
            // Rounding can make the tiles reach past the mosaic: three tiles of 200 at steps of
            // 184 end at 568, while 1700 / 3 is 566. AddTile drops the two extra columns.
            AddTile(mosaic_, tile_, planes_, tw, th, mW, mH,
                    (tw - ovX_) * static_cast<std::uint32_t>(column_),
                    (th - ovY_) * static_cast<std::uint32_t>(row_));
            // The mosaic is put on display with its first tile; from then on the same object grows
            // and only needs an update.
            if (column_ == 0 && row_ == 0) {
                if (area_) {
                    static_cast<IQorArea*>(area_)->AddData(mosaic_, "Video");
                } else {
                    k_->ShowObject(mosaic_);
                    k_->UpdateObject(mosaic_, 0, nullptr);
                }
            } else {
                k_->UpdateObject(mosaic_, 0, nullptr);
            }
            // Tiles go row by row, each from column 0. For 3 x 2 the order is (0,0), (1,0), (2,0),
            // (0,1), (1,1), (2,1).
            if (column_ + 1 < static_cast<std::int32_t>(nx)) {
                ++column_, phase_ = 0;
            } else if (row_ + 1 < static_cast<std::int32_t>(ny)) {
                column_ = 0, ++row_, phase_ = 0;
            } else {
                phase_ = 3;
            }
            return;
        }
        // Reached with the frame after the last tile. The id is published only here, so a script
        // polling with mode 2 gets no mosaic before it is complete.
        default: {
            IQorObject* process = nullptr;
            if (Succeeded(k_->LookupObject("Process.Video", nullptr, nullptr, &process, nullptr, nullptr)) &&
                process)
                Unheeded(k_, k_->ControlProcess(process, 0),
                         "the video's end for the mosaic, told by the kernel");
            Module().extendedVideoId = IdOf(k_, mosaic_);
            return;
        }
        }
    }

    IHostKernel* k_;
    std::uint32_t base_[4] = {}; // singleX, singleY, fullX, fullY as set up
    IQorObject* area_ = nullptr;
    IQorDataMatrix* mosaic_ = nullptr;
    IQorDataMatrix* tileObject_ = nullptr;
    std::vector<std::uint8_t> tile_;
    // moveId_ is -1 with no move pending, 0 for a move without an id and otherwise the id to ask
    // for.
    std::int32_t phase_ = 0, moveId_ = -1, column_ = 0, row_ = 0, planes_ = 3;
    std::uint32_t ovX_ = 0, ovY_ = 0;
    double startX_ = 0, startY_ = 0;
};

} // namespace

// Gives null for a name that is not one of the two supporters, so the caller can tell that the
// object is not made here.
IQorObject* CreateVideoObject(const char* name, IHostKernel* kernel) {
    if (IEquals(name, "Supporter.ActiveXVideo")) return new VideoSupporter(kernel);
    if (IEquals(name, "Supporter.ActiveXExtendedVideo")) return new ExtendedVideoSupporter(kernel);
    return nullptr;
}

// ---- Video and SetExtendedVideo ---------------------------------------------------------------------

namespace {
// Empties an area: every data object removed, then the area reset.
void EmptyArea(IQorObject* area) {
    if (!area) return;
    auto* a = static_cast<IQorArea*>(area);
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (Succeeded(a->GetDataList(&list, &count)) && list && count > 0) {
        const std::vector<IQorObject*> items(list, list + count); // the list changes as data go
        for (IQorObject* o : items)
            a->RemoveData(o, 0);
    }
    area->Reset();
}
} // namespace

// Mode 0 starts live video, 1 stops it, 2 takes the newest id and 3 starts the mosaic; another
// mode leaves r as Framed supplied it. With a host's kernel, starts go through flags of the
// launcher; with the control's own kernel, startHere starts the process directly.
HRESULT CQorActiveXCtrl::Video(LONG Mode, LONG* pResult) {
    *pResult = Framed("Video", -1, [&](LONG& r) {
        IHostKernel* k = K();
        ModuleState& m = Module();
        const bool hosted = !OwnKernel();
        IQorObject* launcher = nullptr;
        // Gives the address of a launcher parameter, so writing through it is the request. Null
        // means there is nobody to ask, and each mode decides what follows. The launcher is looked
        // up when first needed.
        auto request = [&](const char* name) -> std::uint32_t* {
            if (!launcher) launcher = LookupName("Commander.VBSLauncher");
            return Param<std::uint32_t>(launcher, name, PARAM_UINT32);
        };
        // Starts "Process.Video" with a supporter showing into the data window's area.
        auto startHere = [&](const char* supporterName, bool textWhenNoProcess) {
            auto* supporter = static_cast<IQorSupporter*>(Find(supporterName));
            if (!supporter) throw MethodError{"Could Not Find ActiveXVideo Supporter", -1};
            IQorObject* area = CommandArea();
            if (area) {
                EmptyArea(area);
                // The area must be known before the process starts, since the supporter decides
                // with each frame whether to use an area or show the object itself.
                supporter->Slot8(0, static_cast<Word>(IdOf(k, area)), 0, 0);
            }
            auto* process = static_cast<IQorProcess*>(Find("Process.Video"));
            if (!process) {
                if (textWhenNoProcess) throw MethodError{"Could Not Find Video Process", -1};
                return;
            }
            // The supporter is the process's last word: it gets the frames (the third word is
            // a commander the process notifies).
            if (Failed(process->Start(0, 0, nullptr, 0, 0, reinterpret_cast<Word>(supporter))))
                throw MethodError{"Could Not Start Process", -1};
            r = 0;
        };
        switch (Mode) {
        case 0: {
            // Forgets the id of an earlier run, so that mode 2 cannot hand out an old image as a
            // new one.
            m.extendedVideoId = -1;
            if (!Find("Process.Video")) throw MethodError{"Could Not Find Video Process", -1};
            InstallCreator();
            if (hosted) {
                std::uint32_t* start = request("StartVideo");
                if (!start) return; // no launcher to start it
                *start = 1;
                r = 0;
                return;
            }
            startHere("Supporter.ActiveXVideo", true);
            return;
        }
        case 1: {
            std::uint32_t* stop = request("StopVideo");
            if (stop) {
                *stop = 1;
                // The launcher answers by setting the flag back to 0, so Video returns only after
                // the stop has been taken up.
                while (*stop != 0)
                    WaitStep();
            } else {
                // No launcher would stop it: the control stops the video process itself.
                IQorObject* process = LookupName("Process.Video");
                if (process)
                    Unheeded(k, k->ControlProcess(process, 0), "the video's end, told by the kernel");
            }
            if (!hosted) EmptyArea(CommandArea());
            m.extendedVideoId = -1;
            r = 0;
            return;
        }
        case 2:
            if (!hosted) {
                IdlePass();
                WaitStep();
            }
            r = m.extendedVideoId;
            // Reading takes the id: if 57 is waiting, this call returns 57 and the next one -1
            // until another image is published. That is how a script tells a new frame from one it
            // has seen.
            if (r > 0) m.extendedVideoId = -1;
            return;
        case 3: {
            m.extendedVideoId = -1;
            InstallCreator();
            if (hosted) {
                std::uint32_t* start = request("StartExtendedVideo");
                if (!Find("Supporter.ActiveXExtendedVideo") || !start) return;
                *start = 1;
                r = 0;
                return;
            }
            startHere("Supporter.ActiveXExtendedVideo", false);
            return;
        }
        default:
            return;
        }
    });
    return S_OK;
}

// Works out the mosaic from the frame size, the crop and the limits, and stores it in the
// supporter that Video starts in mode 3. The supporter's members are written only after all checks
// have passed, so a refused call leaves the previous set-up in force.
HRESULT CQorActiveXCtrl::SetExtendedVideo(LONG NbImgX, LONG NbImgY, LONG MaxSizeX, LONG MaxSizeY,
                                          LONG OverlapX, LONG OverlapY, LONG* pResult) {
    *pResult = Framed("SetExtendedVideo", -1, [&](LONG& r) {
        if (MaxSizeX < 1 || MaxSizeY < 1 || NbImgX < 1 || NbImgY < 1 || OverlapX < 1 || OverlapY < 1) return;
        IQorObject* launcher = LookupName("Commander.VBSLauncher");
        auto* size = Param<std::uint32_t>(launcher, "VideoSize", PARAM_UINT32);
        auto* ask = Param<std::uint32_t>(launcher, "GetVideoSize", PARAM_UINT32);
        auto* limits = Param<double>(launcher, "LimitsXY", PARAM_DOUBLE);
        if (!size || !ask || !limits) throw MethodError{"SetExtendedVideo\nNo video size", -1};
        // Zeroed before asking, so a size that was not filled in stays 0 and is refused below as
        // too small.
        size[0] = size[1] = 0;
        *ask = 1;
        while (*ask == 1)
            WaitStep();
        const double w = size[0], h = size[1];
        float crop[4] = {0, 0, 0, 0};
        void* p = nullptr;
        std::int32_t n = 0;
        if (IQorObject* video = LookupName("Commander.Video"))
            if (Succeeded(K()->GetParam(video, "VideoOffset", &p, PARAM_FLOAT, nullptr, &n, 0)) && p)
                for (std::int32_t i = 0; i < std::min(n, 4); ++i)
                    crop[i] = static_cast<const float*>(p)[i];
        // The crop is in percent: left, top, right, bottom. A width of 800 with 10 left and 15
        // right leaves 800 - 80 - 120 = 600. The negated comparisons in the check that follows
        // also refuse a result that is not a number.
        const double wv = std::trunc(w - w * crop[0] / 100 - w * crop[2] / 100);
        const double hv = std::trunc(h - h * crop[1] / 100 - h * crop[3] / 100);
        // An overlap that covers a whole frame leaves no tile to place.
        if (!(wv >= 1) || !(hv >= 1) || OverlapX >= wv || OverlapY >= hv)
            throw MethodError{"SetExtendedVideo\nOverlap larger than the image", -1};
        // Both spans are taken before any limit changes, since each side is cut by a percentage of
        // the full span. Limits 0 to 400 with the same 10 and 15 percent become 40 to 340.
        const double dX = limits[2] - limits[0], dY = limits[3] - limits[1];
        limits[0] += crop[0] * dX / 100, limits[1] += crop[1] * dY / 100;
        limits[2] -= crop[2] * dX / 100, limits[3] -= crop[3] * dY / 100;
        const auto Wv = static_cast<std::uint32_t>(wv), Hv = static_cast<std::uint32_t>(hv);
        // Each seam shares its overlap once: three frames of 600 with an overlap of 50 give 1800 -
        // 100 = 1700. The 64-bit sum is needed for the size check below to see a large value
        // unwrapped.
        const std::uint64_t fullX =
            static_cast<std::uint64_t>(Wv) * static_cast<std::uint32_t>(NbImgX) -
            static_cast<std::uint64_t>(NbImgX - 1) * static_cast<std::uint32_t>(OverlapX);
        const std::uint64_t fullY =
            static_cast<std::uint64_t>(Hv) * static_cast<std::uint32_t>(NbImgY) -
            static_cast<std::uint64_t>(NbImgY - 1) * static_cast<std::uint32_t>(OverlapY);
        // NewImage passes the sizes on as signed 32-bit numbers, so this is the largest that fits.
        if (fullX > 0x7FFFFFFF || fullY > 0x7FFFFFFF)
            throw MethodError{"SetExtendedVideo\nMosaic too large", -1};
        // Rounds up so that the reduced mosaic stays within the maximum: 1700 / 640 = 2.66 gives
        // 3, while 1280 / 640 gives exactly 2.
        auto ratio = [](double full, double maximum) {
            const double q = full / maximum;
            const double t = std::trunc(q);
            return static_cast<std::uint32_t>(t < q ? t + 1 : t);
        };
        InstallCreator();
        // The downcast relies on CreateVideoObject making this very class for the name.
        auto* s = static_cast<ExtendedVideoSupporter*>(
            static_cast<IQorSupporter*>(Find("Supporter.ActiveXExtendedVideo")));
        if (!s) throw MethodError{"Could Not Find ActiveXVideo Supporter", -1};
        s->ratioX = std::max(1u, ratio(static_cast<double>(fullX), MaxSizeX));
        s->ratioY = std::max(1u, ratio(static_cast<double>(fullY), MaxSizeY));
        s->singleX = Wv, s->singleY = Hv;
        s->fullX = static_cast<std::uint32_t>(fullX), s->fullY = static_cast<std::uint32_t>(fullY);
        // Size of one frame pixel after the crop, from cropped limits and cropped width alike:
        // (340 - 40) / 600 = 0.5.
        s->pixelX = (limits[2] - limits[0]) / wv, s->pixelY = (limits[3] - limits[1]) / hv;
        s->nx = static_cast<std::uint32_t>(NbImgX), s->ny = static_cast<std::uint32_t>(NbImgY);
        s->overlapX = static_cast<std::uint32_t>(OverlapX),
        s->overlapY = static_cast<std::uint32_t>(OverlapY);
        s->maxX = static_cast<std::uint32_t>(MaxSizeX), s->maxY = static_cast<std::uint32_t>(MaxSizeY);
        // Makes the next Begin take these sizes as the new base; left true, it would overwrite
        // them with those of the previous set-up.
        s->reduced = false;
        r = 0;
    });
    return S_OK;
}

} // namespace qor::automation
