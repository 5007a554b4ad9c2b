// "Process.Video" and the video-trigger dispatcher embedded in it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "video.h"

namespace qor::video {

// ---- video triggers ---------------------------------------------------------------------------

template <class F> HResult VideoTriggerSet::ForEach(F f) {
    // Walks the registrations by index until the kernel has no more. Names without a living object
    // are skipped. Any result other than kOk, a success code included, ends the walk and is
    // returned; Status relies on that.
    const char* value = nullptr;
    for (std::int32_t i = 0; Succeeded(
             K()->GetRegistration("VideoTrigger", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        IQorObject* t = value ? FindObj(value) : nullptr;
        if (!t) continue;
        const HResult r = f(static_cast<IQorTrigger*>(t));
        if (r != kOk) return r;
    }
    return kOk;
}

HResult VideoTriggerSet::Start() {
    // No video starts with the camera's mirror refused (the kernel has told the user why).
    if (const HResult r = K()->MoveMotor("Camera", 1.0, nullptr, 2, 0); Failed(r)) return r;
    return ForEach([](IQorTrigger* t) -> HResult {
        const HResult r = t->Start(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr);
        if (Failed(r)) return r;
        // With several triggers the last one started remains the active one.
        ActiveVideoTrigger() = t;
        return kOk;
    });
}

HResult VideoTriggerSet::Stop(Word a) {
    // The triggers stop whatever the mirror does; a refusal is told by the kernel.
    Unheeded(K(), K()->MoveMotor("Camera", 0.0, nullptr, MOVE_START_NOW | 2, 0),
             "the camera's mirror out at the video's end");
    // The lambda returns kOk whatever a trigger answers, so one that fails to stop doesn't keep
    // the walk from reaching the rest.
    ForEach([a](IQorTrigger* t) -> HResult {
        t->Stop(a);
        return kOk;
    });
    ActiveVideoTrigger() = nullptr;
    return kOk;
}

// Asks the triggers in turn until one is busy. The 1 that ended the walk becomes kOk again, so the
// caller has to read busy, not the result.
HResult VideoTriggerSet::Status(IQorObject* a, std::int32_t* busy, std::int32_t* b) {
    *busy = 0;
    const HResult r = ForEach([&](IQorTrigger* t) -> HResult {
        const HResult s = t->GetStatus(a, busy, b);
        if (Failed(s)) return s;
        return *busy ? 1 : kOk; // 1 ends the walk: a trigger holds the frame back
    });
    return Failed(r) ? r : kOk;
}

// ---- process ----------------------------------------------------------------------------------

HResult VideoProcess::Start(Word a1, Word, IQorObject* a3, Word a4, Word, Word a6) {
    triggers_.Start();
    IQorVideo* source = nullptr;
    HResult r = CurrentSource(&source);
    if (Failed(r)) return r;
    r = source->Start(a1);
    if (Failed(r)) return r;
    // The word arguments carry addresses: a6 the receiver of the frames, a4 the id of an existing
    // data object. Without a4 the stored id is kept. firstPending_ makes the next frame create,
    // name and show the data as needed.
    sink_ = reinterpret_cast<IQorSupporter*>(a6);
    firstPending_ = true;
    notify_ = static_cast<IQorCommander*>(a3);
    if (a4) dataId_ = *reinterpret_cast<const std::int32_t*>(a4);
    return kOk;
}

// A busy trigger means no frame this time, which is not an error. Otherwise TakeFrame(0) does
// nothing unless the source has a new picture.
HResult VideoProcess::Step(Word, std::int32_t* a2, std::int32_t* repeat, Word, std::int32_t*) {
    if (repeat) *repeat = 0;
    std::int32_t busy = 0;
    const HResult r = triggers_.Status(nullptr, &busy, a2);
    if (Failed(r)) return r;
    if (busy) return kOk;
    return TakeFrame(0);
}

// The last frame is taken first, while the source still runs. stopping_ makes a nested call during
// that frame return at once.
HResult VideoProcess::Stop() {
    if (stopping_) return kOk;
    stopping_ = true;
    TakeFrame(1);
    stopping_ = false;
    IQorVideo* source = nullptr;
    const HResult r = CurrentSource(&source);
    if (Failed(r)) return r;
    source->Stop();
    if (notify_) notify_->GetTreatmentText(0, 0, 0, 0, 0, nullptr, nullptr);
    if (sink_) sink_->Slot12(0, 0);
    triggers_.Stop(0);
    return kOk;
}

// Copies one picture, cropped by "VideoOffset", into a data matrix. Bit 0 of force takes the
// picture even if it isn't new, and forbids creating a data object. The steps run from checks to
// layout, axis ranges, lines and display, so nothing is written before the sizes are known to fit.
HResult VideoProcess::TakeFrame(std::int32_t force) {
    IHostKernel* k = K();
    if (sink_) sink_->Slot16(reinterpret_cast<Word>(&dataId_));
    IQorSpectrometer* spectrometer = Spectrometer();
    if (!spectrometer) return kFail;
    IQorVideo* source = nullptr;
    HResult r = CurrentSource(&source);
    if (Failed(r)) return r;

    std::int32_t width = 0, height = 0, bpp = 0, counter = force;
    std::int32_t extra[4] = {0, 0, 0, 0};
    r = source->GetFrameInfo(&width, &height, &bpp, &counter, extra);
    if (Failed(r)) return r;
    // The source's counter tells a new picture from one already taken.
    if (counter == lastCounter_ && !(force & 1)) return kOk;
    // A source that reports no picture, or a size no camera has, gives no frame.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || bpp < 1 || bpp > 4) return kFail;

    float* offsets = nullptr;
    std::int32_t count = 0;
    // The offsets are left, top, right and bottom in percent. At most four floats are copied; a
    // shorter or missing parameter leaves the remaining values as they were.
    if (Succeeded(k->GetParam(nullptr, "VideoOffset", &offsets, PARAM_FLOAT, nullptr, &count, 0)) &&
        offsets && count > 0)
        std::memcpy(offsets_, offsets, std::min<std::size_t>(static_cast<std::size_t>(count) * 4, 16));

    const double w = width, h = height;
    // 10 percent of 640 gives 64 pixels. The detour through a signed integer turns a negative
    // margin into a very large unsigned number, which the next check refuses.
    const auto left = static_cast<std::uint32_t>(static_cast<std::int64_t>(w * offsets_[0] * 0.01));
    const auto top = static_cast<std::uint32_t>(static_cast<std::int64_t>(h * offsets_[1] * 0.01));
    const auto right = static_cast<std::uint32_t>(static_cast<std::int64_t>(w * offsets_[2] * 0.01));
    const auto bottom = static_cast<std::uint32_t>(static_cast<std::int64_t>(h * offsets_[3] * 0.01));
    if (left >= static_cast<std::uint32_t>(width - 4) || top >= static_cast<std::uint32_t>(height - 4))
        return kFail;
    // What remains after both margins: 640 with 10 percent on each side gives 640 - 128 = 512.
    const double cw = std::trunc(w - (static_cast<double>(offsets_[0]) + offsets_[2]) * w * 0.01);
    const double ch = std::trunc(h - (static_cast<double>(offsets_[1]) + offsets_[3]) * h * 0.01);
    // Keeps the copied part inside the picture, which the line copy below relies on. A right
    // margin of -10 percent on 640 would ask for 704 pixels and is refused here.
    if (cw < 1 || ch < 1 || left + cw > w || top + ch > h) return kFail;
    const auto W = static_cast<std::int32_t>(cw), H = static_cast<std::int32_t>(ch);

    // One byte per pixel gives a matrix of rows and columns; more bytes add the colour as the
    // first dimension. want skips that first entry for the flat case.
    const std::int32_t D = bpp == 1 ? 2 : 3;
    const std::int32_t sizes[3] = {bpp, H, W};
    const std::int32_t* want = D == 3 ? sizes : sizes + 1;

    IQorObject* object = nullptr;
    bool layoutNew = false;
    if (dataId_ == 0 || Failed(k->LookupObject(nullptr, nullptr, &dataId_, &object, nullptr, nullptr)) ||
        !object) {
        object = nullptr;
        // The final frame on stopping must not bring back data that has been removed.
        if (force & 1) return kOk;
        // The data existed earlier in this run and is now gone, so the video is ended instead of
        // starting a new object.
        if (!firstPending_) {
            Unheeded(k, k->ControlProcess(this, 0), "the video's end once its data is gone");
            return kOk;
        }
        r = k->CreateObject("DataMatrix", "Video", &object, nullptr, &dataId_, nullptr, nullptr, nullptr);
        if (Failed(r)) return r;
        if (!object) return kFail;
        if (notify_) notify_->Notify(object, 0, reinterpret_cast<Word>(this));
        layoutNew = true;
    }
    auto* data = static_cast<IQorDataMatrix*>(object);
    std::int32_t dims = 0;
    const std::int32_t* have = nullptr;
    const bool shaped = Succeeded(data->GetDimensions(&dims, &have, nullptr, 0, nullptr)) && have;
    // An object of the right shape is reused as it is; setting the dimensions and titles again for
    // every frame would be wasted work.
    if (!shaped || dims != D || have[D - 2] != H || have[D - 1] != W) {
        r = data->SetDimensions(D, want, 1, 0xFFFFFF);
        if (Failed(r)) return r;
        const char* micro = "\xC2\xB5m";
        const std::string yTitle = std::string("Y (") + micro + ")",
                          xTitle = std::string("X (") + micro + ")";
        // D - 2 and D - 1 are rows and columns in both layouts, and index D stands for the
        // intensity.
        data->SetAxis(D - 2, nullptr, 0, yTitle.c_str(), "Y", micro, 0, 9);
        data->SetAxis(D - 1, nullptr, 0, xTitle.c_str(), "X", micro, 0, 9);
        if (D == 3) data->SetAxis(0, nullptr, 0, "Color", "Color", "rgb", 0, 9);
        data->SetAxis(D, nullptr, 0, "Intensity", "Intens", "au", 0, 9);
        layoutNew = true;
    }

    if (firstPending_) {
        if (IQorObject* acq = FindObj("Commander.Acquisition")) {
            std::vector<std::string>* names = nullptr;
            if (Succeeded(
                    k->GetParam(acq, "DataName", &names, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr, 0)) &&
                names && !names->empty() && !(*names)[0].empty()) {
                // Name 0 serves when the detector is unknown, 1 when it is "Main" and 2 for
                // another one. The index is checked, since the list may be shorter.
                std::size_t pick = 0;
                const char* detector = nullptr;
                if (Succeeded(spectrometer->GetDetector(nullptr, nullptr, nullptr, 0, &detector)) && detector)
                    pick = os::IEquals(detector, "Main") ? 1 : 2;
                if (pick < names->size())
                    k->SetObjectInfo(object, nullptr, nullptr, nullptr, (*names)[pick].c_str(), nullptr,
                                     nullptr);
            }
        }
    }

    double limits[4] = {0, 0, 0, 0};
    spectrometer->GetVideoCalibration(limits, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The ranges are written for a new layout or a changed calibration, not for each frame.
    if (layoutNew || std::memcmp(limits, calibration_, sizeof limits) != 0) {
        // The calibration covers the whole picture, so the ends move inwards by the margins.
        // Limits 0 and 100 with 64 of 640 pixels cut on both sides give 10 and 90.
        const double nx = static_cast<double>(left) + W + right, ny = static_cast<double>(top) + H + bottom;
        const float x0 = static_cast<float>(limits[0] + left * (limits[2] - limits[0]) / nx);
        const float x1 = static_cast<float>(limits[2] - right * (limits[2] - limits[0]) / nx);
        const float y0 = static_cast<float>(limits[1] + top * (limits[3] - limits[1]) / ny);
        const float y1 = static_cast<float>(limits[3] - bottom * (limits[3] - limits[1]) / ny);
        data->SetAxisRange(D - 1, &x0, &x1, 0, 8);
        data->SetAxisRange(D - 2, &y0, &y1, 0, 8);
        std::memcpy(calibration_, limits, sizeof limits);
    }

    // Stored after the checks and the layout, so a picture refused up to here is tried again at
    // the next step.
    lastCounter_ = counter;
    data->Control(DATA_LINES_FOLLOW, nullptr, nullptr);
    try {
        line_.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(bpp));
    } catch (const std::bad_alloc&) {
        return kFail;
    }
    std::uint8_t* buffer = line_.data();
    for (std::int32_t row = 0; row < H; ++row) {
        const std::uint8_t* line = nullptr;
        // An unreadable line is skipped and leaves that row of the data unchanged.
        if (Failed(source->GetLine(static_cast<std::int32_t>(top) + row, &line)) || !line) continue;
        if (bpp > 1) {
            const std::uint8_t* p = line + static_cast<std::size_t>(left) * bpp;
            for (std::int32_t c = 0; c < bpp; ++c) {
                // Separates the interleaved bytes of a pixel into one plane per colour. The block
                // number counts rows across planes: with 480 rows, colour 2 and row 5 give 965.
                for (std::int32_t x = 0; x < W; ++x)
                    buffer[x] = p[static_cast<std::size_t>(x) * bpp + c];
                data->SetBlock(static_cast<std::int64_t>(c) * H + row, buffer, W, 0, 1);
            }
        } else {
            data->SetBlock(row, line + left, W, 0, 1);
        }
    }

    // The first frame is shown and later ones update it, through the sink if there is one and
    // otherwise through the kernel.
    if (!sink_) {
        if (firstPending_)
            k->ShowObject(object);
        else
            k->UpdateObject(object, 0, nullptr);
    } else {
        if (firstPending_)
            sink_->Slot10(0, reinterpret_cast<Word>(object));
        else
            sink_->Slot11(0, reinterpret_cast<Word>(object));
    }
    // Cleared last, because creating, naming and showing the data above all depend on it.
    firstPending_ = false;

    const std::uint32_t now = os::GetTickCount();
    // The first frame has no predecessor to measure from, so it just sets the time.
    if (haveLastTick_) {
        totalMs_ += os::TickElapsed(lastTick_, now);
        ++frames_;
        char text[32];
        // 50 frames in 2000 ms show 25 f/s. The lower limit of 1 avoids a division by zero when
        // frames arrive within one tick.
        std::snprintf(text, sizeof text, "%u f/s", frames_ * 1000u / std::max<std::uint32_t>(totalMs_, 1));
        k->SetStatusText(1, text, 0, 2);
        // Starting afresh after about a hundred frames lets the figure follow a changed rate.
        if (frames_ > 100) totalMs_ = frames_ = 0;
    }
    lastTick_ = now;
    haveLastTick_ = true;
    return kOk;
}

} // namespace qor::video
