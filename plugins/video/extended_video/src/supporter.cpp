// "Supporter.ExtendedVideo": the frame sink of the video process that moves the stage tile by
// tile, reduces each frame to the tile size, weights its borders and adds it into the mosaic.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>

#include "mosaic.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/ui/message.h"

namespace qor::mosaic {

namespace {
IHostKernel* K() {
    return sdk::Kernel();
}
} // namespace

// Hands the kernel the address of each member, so a value written through a parameter is what the
// next Begin or Step reads. The type flag must match the member: 32-bit unsigned or double.
MosaicSupporter::MosaicSupporter() {
    IHostKernel* k = K();
    const std::uint32_t c = PARAM_CONFIG_INI;
    k->RegisterParam(this, "TraceDebug", &traceDebug_, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "SkipFrame", &skipFrame_, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "PauseTime", &pauseTime_, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "FlipX", &flipX_, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "FlipY", &flipY_, PARAM_UINT32 | c, 1);
    k->RegisterParam(this, "NumberOfImageX", &numberX_, PARAM_UINT32, 1);
    k->RegisterParam(this, "NumberOfImageY", &numberY_, PARAM_UINT32, 1);
    k->RegisterParam(this, "MaximumSizeX", &maximumX_, PARAM_UINT32, 1);
    k->RegisterParam(this, "MaximumSizeY", &maximumY_, PARAM_UINT32, 1);
    k->RegisterParam(this, "UseOverlap", &useOverlap_, PARAM_UINT32, 1);
    k->RegisterParam(this, "OverlapX", &overlapX_, PARAM_UINT32, 1);
    k->RegisterParam(this, "OverlapY", &overlapY_, PARAM_UINT32, 1);
    k->RegisterParam(this, "RatioX", &ratioX_, PARAM_UINT32, 1);
    k->RegisterParam(this, "RatioY", &ratioY_, PARAM_UINT32, 1);
    k->RegisterParam(this, "SingleImageSizeX", &singleX_, PARAM_UINT32, 1);
    k->RegisterParam(this, "SingleImageSizeY", &singleY_, PARAM_UINT32, 1);
    k->RegisterParam(this, "FullImageSizeX", &fullX_, PARAM_UINT32, 1);
    k->RegisterParam(this, "FullImageSizeY", &fullY_, PARAM_UINT32, 1);
    k->RegisterParam(this, "PixelSizeX", &pixelX_, PARAM_DOUBLE, 1);
    k->RegisterParam(this, "PixelSizeY", &pixelY_, PARAM_DOUBLE, 1);
    k->RegisterParam(this, "MinimumImageSizeX", &minimumX_, PARAM_DOUBLE, 1);
    k->RegisterParam(this, "MinimumImageSizeY", &minimumY_, PARAM_DOUBLE, 1);
}

void MosaicSupporter::TraceLine(const std::string& text) {
    if (!traceDebug_) return;
    const std::uint64_t ms = os::MonotonicMilliseconds();
    // The local time goes through mktime to seconds and back through gmtime_r, so the hours,
    // minutes and seconds in the trace are UTC.
    std::tm local = os::LocalTimeNow(), t{};
    const std::time_t seconds = std::mktime(&local);
    gmtime_r(&seconds, &t);
    char head[32];
    std::snprintf(head, sizeof head, "[%02i:%02i:%02i:%03i] ", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms % 1000));
    const std::string path = os::FindPath("c:\\DebugExtendedVideo.txt");
    if (!os::FileExists(path)) {
        os::CreateFolders(os::ParentFolder(path));
        os::WriteFileAtomic(path, "");
    }
    os::AppendToFile(path, head + text + "\n", false);
}

// A run that cannot go on: the operator is told and the video process stops.
void MosaicSupporter::Fail(const std::string& text) {
    // Cleared before the message, so that a Step that comes while it is open, or before the
    // process has stopped, does nothing.
    ready_ = false;
    ui::PromptService::messageBox(nullptr, text, "Extended Video", ui::MB_OK | ui::MB_ICONERROR);
    // A stop the controller does not take is sent again, and told, by the kernel.
    Unheeded(K(), K()->ControlProcess(nullptr, 0), "the mosaic's end on its failure");
}

// Asks for the position of "X" only to learn its controller and the channel index there; every
// other output is left out. Null means no controller, and the callers then go on without the
// joystick lock or the speed.
IQorController* MosaicSupporter::StageController(std::int32_t* index) {
    IQorObject* controller = nullptr;
    if (Failed(K()->GetMotorPosition("X", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &controller,
                                     index, nullptr, 0, nullptr)))
        return nullptr;
    return static_cast<IQorController*>(controller);
}

// Prepares a run: checks the frame and the geometry, creates the mosaic and the tile, reduces the
// sizes and notes where the stage stands. ready_ turns true only at the very end, so after any
// early return Step ignores the frames.
HResult MosaicSupporter::Begin(IQorObject* frameObject) {
    ready_ = false;
    std::int32_t index = 0;
    // Mode 13 locks the joystick for the run; End sends 12 to release it.
    if (IQorController* c = StageController(&index))
        Unheeded(K(), c->Calibrate(0, 0, 13), "the joystick's lock; each tile's move answers for itself");
    originX_ = originY_ = 0;
    c_ = r_ = 0;
    moveId_ = -1;
    state_ = 0;
    auto* frame = static_cast<IQorDataMatrix*>(frameObject);
    std::int32_t dims = 0;
    if (!frame || Failed(frame->GetDimensions(&dims, nullptr, nullptr, 0, nullptr)) || dims != 3) {
        Fail("The mosaic needs a colour camera: grey frames are not taken.");
        return kFail;
    }
    // The ratios are tested first because the divisions after them rely on it. Sizes never set are
    // still 0 and are refused here, and the limit of 65536 keeps the reduced mosaic sizes well
    // inside 32 bits.
    if (ratioX_ == 0 || ratioY_ == 0 || singleX_ / ratioX_ == 0 || singleY_ / ratioY_ == 0 ||
        fullX_ / ratioX_ == 0 || fullY_ / ratioY_ == 0 || numberX_ == 0 || numberY_ == 0 ||
        fullX_ / ratioX_ > 65536 || fullY_ / ratioY_ > 65536) {
        Fail("The mosaic geometry is not set: open the \"Extended Video\" dialog first.");
        return kFail;
    }
    // Overlaps are reduced by whole division: 10 at ratio 4 becomes 2 mosaic pixels, and 3 at
    // ratio 4 becomes 0, which means no blending at all.
    ox_ = static_cast<std::int32_t>(overlapX_ / ratioX_);
    oy_ = static_cast<std::int32_t>(overlapY_ / ratioY_);
    planes_ = dims;
    const std::int32_t fy = static_cast<std::int32_t>(fullY_ / ratioY_),
                       fx = static_cast<std::int32_t>(fullX_ / ratioX_);
    const std::int32_t ny = static_cast<std::int32_t>(singleY_ / ratioY_),
                       nx = static_cast<std::int32_t>(singleX_ / ratioX_);
    // Tiles advance by the tile size less the overlap, so that difference must stay positive or
    // the tiles would never move on.
    if (ox_ >= nx || oy_ >= ny) {
        Fail("The overlap is as large as the tile.");
        return kFail;
    }
    const char* micro = "\xC2\xB5m";
    // Creates one "Video" matrix of planes, rows and columns with labelled axes. The out pointer
    // is set only when the dimensions were accepted.
    auto make = [&](std::int32_t rows, std::int32_t columns, double sx, double sy, const char* axisName,
                    IQorDataMatrix** out) -> HResult {
        IQorObject* o = nullptr;
        HResult r = K()->CreateObject("DataMatrix", "Video", &o, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (Failed(r)) return r;
        if (!o) return kFail;
        auto* d = static_cast<IQorDataMatrix*>(o);
        const std::int32_t sizes[3] = {planes_, rows, columns};
        r = d->SetDimensions(3, sizes, 1, 0xFFFFFF);
        if (Failed(r)) return r;
        const std::string yt = std::string("Y (") + micro + ")", xt = std::string("X (") + micro + ")";
        d->SetAxis(1, nullptr, 0, yt.c_str(), axisName ? axisName : "Y", micro, 0, 9);
        d->SetAxis(2, nullptr, 0, xt.c_str(), axisName ? axisName : "X", micro, 0, 9);
        d->SetAxis(0, nullptr, 0, "Color", "Color", "RGB", 0, 9);
        // The axes are centred on 0: 2284 pixels of 0.5 µm run from -571 to 571. A negative pixel
        // size swaps the two ends.
        const double y0 = -sy / 2, y1 = sy / 2, x0 = -sx / 2, x1 = sx / 2;
        d->SetAxisRange(1, &y0, &y1, 0, 9);
        d->SetAxisRange(2, &x0, &x1, 0, 9);
        *out = d;
        return kOk;
    };
    // The lengths are camera pixels times the size of a camera pixel, so both matrices must be
    // made before the sizes are reduced below.
    HResult r = make(fy, fx, fullX_ * pixelX_, fullY_ * pixelY_, nullptr, &mosaic_);
    if (Failed(r)) {
        Fail("The mosaic data object cannot be created.");
        return r;
    }
    r = make(ny, nx, singleX_ * pixelX_, singleY_ * pixelY_, "Length", &tile_);
    if (Failed(r)) {
        Fail("The tile data object cannot be created.");
        return r;
    }
    // From here on these registered sizes hold mosaic pixels instead of camera pixels, so they
    // must be written anew before the next Begin.
    singleY_ /= ratioY_, fullY_ /= ratioY_, singleX_ /= ratioX_, fullX_ /= ratioX_;
    P_ = nx, N_ = ny, FX_ = fx, FY_ = fy;
    try {
        row_.assign(static_cast<std::size_t>(P_), 0); // sized to the tile
        sum_.assign(static_cast<std::size_t>(P_), 0);
    } catch (const std::bad_alloc&) {
        Fail("Not enough memory for the mosaic.");
        return kFail;
    }
    // The present stage position is the centre of the mosaic: Step counts each target from it, and
    // End drives back to it.
    K()->GetMotorPosition("X", &originX_, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                          nullptr, 0, nullptr);
    K()->GetMotorPosition("Y", &originY_, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                          nullptr, 0, nullptr);
    char text[160];
    std::snprintf(text, sizeof text, "Org X : %g - Org Y : %g", originX_, originY_);
    TraceLine(text);
    ready_ = true;
    return kOk;
}

// Handles one frame per call as a state machine: 0 computes the X target, 1 moves the stage, 3
// lets frames pass, 2 takes the tile, and then 0 again or, after the last tile, 4. With SkipFrame
// at 1 a tile costs four frames, with 15 it costs eighteen.
HResult MosaicSupporter::Step(IQorObject* frameObject) {
    if (!ready_) return kOk;
    char text[128];
    switch (state_) {
    case 0: {
        // Distance from the mosaic's centre to the tile's centre in camera pixels: half a tile,
        // less half the mosaic, plus the steps so far. For a tile of 12, a mosaic of 32, overlap 2
        // and ratio 2, column 0 gives 12 - 32 = -20; at 0.5 µm from origin 100 that is 90.
        const double offset =
            ratioX_ * P_ * 0.5 - ratioX_ * FX_ * 0.5 + static_cast<double>(P_ - ox_) * c_ * ratioX_;
        targetX_ = offset * pixelX_ + originX_;
        moveId_ = 0;
        state_ = 1;
        return kOk;
    }
    case 1: {
        // The same sum for the rows. Tile 8, mosaic 14, overlap 2 and ratio 2 give -6 for row 0
        // and +6 for row 1.
        const double offset =
            ratioY_ * N_ * 0.5 - ratioY_ * FY_ * 0.5 + static_cast<double>(N_ - oy_) * r_ * ratioY_;
        const double targetY = offset * pixelY_ + originY_;
        if (c_ == 0)
            std::snprintf(text, sizeof text, "Move X to %0.2f - Y to %0.2f", targetX_, targetY);
        else
            std::snprintf(text, sizeof text, "Move X to %0.2f", targetX_);
        TraceLine(text);
        std::int32_t index = 0;
        if (IQorController* c = StageController(&index)) {
            double speed = 0.01;
            c->SetSpeed(index, nullptr, reinterpret_cast<Word>(&speed), 0);
        }
        // The stage's moves are recorded as every other move is (the run's log, the audit trail).
        // A tile the stage did not reach (the kernel has told the user why) is not taken: the mosaic
        // ends there.
        HResult moved = kOk;
        // Y changes only with the first tile of a row. It goes first, and X moves only if Y
        // succeeded.
        if (c_ == 0)
            moved = K()->MoveMotor("Y", targetY, nullptr, 0x1001 | MOVE_HISTORY,
                                   reinterpret_cast<Word>(&moveId_));
        if (Succeeded(moved))
            moved = K()->MoveMotor("X", targetX_, nullptr, 0x1041 | MOVE_HISTORY,
                                   reinterpret_cast<Word>(&moveId_));
        if (Failed(moved)) {
            TraceLine("The stage did not reach the tile");
            ready_ = false;
            Unheeded(K(), K()->ControlProcess(nullptr, 0), "the mosaic's end on a move's failure");
            return moved;
        }
        // The sleep blocks the caller of Step; 0 means no pause.
        if (pauseTime_) os::Sleep(pauseTime_);
        TraceLine("Stabilization pause done");
        skip_ = 0;
        state_ = 3;
        return kOk;
    }
    case 3:
        // Counted before the test, so SkipFrame 0 and 1 both let exactly one frame pass.
        ++skip_;
        TraceLine("Skipping video frame");
        if (skip_ >= skipFrame_) state_ = 2;
        return kOk;
    case 2:
        skip_ = 0;
        TraceLine("Acquiring video frame");
        return TakeTile(static_cast<IQorDataMatrix*>(frameObject));
    // TakeTile sets state 4 after the last tile, so the process is stopped one frame later.
    default:
        TraceLine("ExtendedVideo done.");
        ready_ = false;
        Unheeded(K(), K()->ControlProcess(nullptr, 0), "the mosaic's end");
        return kOk;
    }
}

// Reduces the frame row by row to tile size, weights the borders, stores the row in tile_, adds it
// into mosaic_ and finally picks the next tile. The stage must already stand at c_, r_, which Step
// sees to.
HResult MosaicSupporter::TakeTile(IQorDataMatrix* frame) {
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    if (!frame || Failed(frame->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) || dims != 3 || !sizes)
        return kFail;
    // The sizes come as planes, rows, columns. Taking the smaller plane count keeps the block
    // index inside both the frame and the mosaic.
    const std::int32_t planes = std::min(sizes[0], planes_), H = sizes[1], W = sizes[2];
    const std::int64_t rx = ratioX_, ry = ratioY_;
    // The rows of the frame a tile needs must exist: a frame smaller than the geometry is refused.
    if (static_cast<std::int64_t>(N_) * ry > H || static_cast<std::int64_t>(P_) * rx > W) {
        Fail("The camera frame is smaller than the mosaic tile: open the \"Extended Video\" dialog again.");
        return kFail;
    }
    // A block is one row of one plane, numbered p * H + row. FlipX reverses the rows and FlipY,
    // further down, the columns: with H = 16, plane 1 and row 3 flipped become row 12, block 28.
    // Null means the row could not be read or is shorter than W.
    auto rowOf = [&](std::int32_t p, std::int32_t y) -> const std::uint8_t* {
        const std::int32_t yy = flipX_ ? H - 1 - y : y;
        const void* values = nullptr;
        std::int32_t count = 0;
        if (Failed(frame->GetBlock(static_cast<std::int64_t>(p) * H + yy, &values, &count, 1)) || count < W)
            return nullptr;
        return static_cast<const std::uint8_t*>(values);
    };
    if (flipX_) TraceLine("Flipping Video Y");
    if (flipY_) TraceLine("Flipping Video X");
    for (std::int32_t p = 0; p < planes; ++p) {
        for (std::int32_t i = 0; i < N_; ++i) {
            std::fill(sum_.begin(), sum_.end(), 0.0f);
            for (std::int64_t y = ry * i; y < ry * (i + 1); ++y) {
                // The row pointer is valid until the next block read: use it before reading again.
                const std::uint8_t* src = rowOf(p, static_cast<std::int32_t>(y));
                if (!src) continue;
                // Each entry gathers the rx by ry camera pixels that fall on one tile pixel; they
                // are divided by rx * ry further down.
                for (std::int32_t j = 0; j < P_; ++j)
                    for (std::int64_t x = rx * j; x < rx * (j + 1); ++x)
                        sum_[static_cast<std::size_t>(j)] += src[flipY_ ? W - 1 - x : x];
            }
            // Border weights: ramps over the overlaps that sum to 1 between neighbours.
            auto a = [&](std::int32_t k) {
                // For an overlap of 4 this gives 0, 0, 0.25, 0.5, and the left neighbour's falling
                // side 1, 1, 0.75, 0.5. An overlap of 0 must not reach the division.
                return ox_ ? std::max(k - 1, 0) / static_cast<double>(ox_) : 1.0;
            };
            auto b = [&](std::int32_t k) {
                return oy_ ? std::max(k - 1, 0) / static_cast<double>(oy_) : 1.0;
            };
            // Only sides that have a neighbour are faded; the outer border of the mosaic keeps
            // full weight.
            double V = 1;
            if (i < oy_ && r_ > 0)
                V = b(i);
            else if (i >= N_ - oy_ && r_ < static_cast<std::int32_t>(numberY_) - 1)
                V = 1 - b(i - (N_ - oy_));
            const std::int32_t mrow = i + (N_ - oy_) * r_;
            const std::int32_t o = (P_ - ox_) * c_;
            const void* mvalues = nullptr;
            std::int32_t mcount = 0;
            // Rounding can make the tiles reach past the mosaic. Two tiles of 8 with overlap 3 at
            // ratio 4 cover 2 + 2 = 4 rows, but the mosaic has 13 / 4 = 3, so the fourth row goes
            // to tile_ alone.
            const bool inside =
                mrow < FY_ &&
                Succeeded(mosaic_->GetBlock(static_cast<std::int64_t>(p) * FY_ + mrow, &mvalues, &mcount, 1));
            const auto* m = static_cast<const std::uint8_t*>(mvalues);
            for (std::int32_t j = 0; j < P_; ++j) {
                double Hj = 1;
                if (j < ox_ && c_ > 0)
                    Hj = a(j);
                else if (j >= P_ - ox_ && c_ < static_cast<std::int32_t>(numberX_) - 1)
                    Hj = 1 - a(j - (P_ - ox_));
                // Truncated twice, once for the mean and once after the weight: 1019 / 4 gives
                // 254, and times 0.75 gives 190. The test's reference truncates at the same two
                // places, so rounding here would change bytes it compares.
                const auto tileByte = static_cast<std::uint8_t>(sum_[static_cast<std::size_t>(j)] /
                                                                static_cast<float>(rx * ry));
                const auto weighted = static_cast<std::uint8_t>(tileByte * Hj * V);
                row_[static_cast<std::size_t>(j)] = weighted;
            }
            // Must come before the loop below, which reuses row_ for the sum with the mosaic.
            tile_->SetBlock(static_cast<std::int64_t>(p) * N_ + i, row_.data(), P_, 0, 1);
            if (!inside) continue;
            // Adding to what is there joins the faded borders: a value of 200 weighted 0.75 by one
            // tile and 0.25 by the next gives 150 + 50 = 200.
            for (std::int32_t j = 0; j < P_; ++j)
                if (o + j < mcount)
                    row_[static_cast<std::size_t>(j)] =
                        static_cast<std::uint8_t>((row_[static_cast<std::size_t>(j)] + m[o + j]) & 255);
            mosaic_->SetBlock(static_cast<std::int64_t>(p) * FY_ + mrow, row_.data(), P_, o, 1);
        }
    }
    // The mosaic is shown once, when its first tile is in; later tiles only refresh it.
    if (c_ == 0 && r_ == 0) K()->ShowObject(mosaic_);
    K()->UpdateObject(mosaic_, 0, nullptr);
    // Columns advance first. Each row starts again at column 0, so the stage runs back in X
    // between rows.
    if (c_ < static_cast<std::int32_t>(numberX_) - 1) {
        ++c_;
        state_ = 0;
    } else {
        c_ = 0;
        if (r_ < static_cast<std::int32_t>(numberY_) - 1) {
            ++r_;
            state_ = 0;
        } else {
            state_ = 4;
        }
    }
    return kOk;
}

// Sends the stage back to where Begin found it, X first, then releases the joystick. A failed move
// does not keep the steps after it from being tried.
HResult MosaicSupporter::End() {
    Unheeded(K(), K()->MoveMotor("X", originX_, nullptr, 1 | MOVE_HISTORY, 0),
             "the way back, told by the kernel");
    Unheeded(K(), K()->MoveMotor("Y", originY_, nullptr, 1 | MOVE_HISTORY, 0),
             "the way back, told by the kernel");
    std::int32_t index = 0;
    if (IQorController* c = StageController(&index))
        Unheeded(K(), c->Calibrate(0, 0, 12), "the joystick's release");
    ready_ = false;
    return kOk;
}

} // namespace qor::mosaic
