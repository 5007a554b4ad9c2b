// The acquisition slots of the camera object: start (image, random tracks, Blast series),
// status, read-out, stop and shutter. Every value is sent only when it differs from the last.

#include <algorithm>
#include <cstring>

#include "andor_detector.h"
#include "module_state.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::andor {

namespace {
// Works on a copy, so the caller's record keeps its values. A binning of 0 or less becomes 1,
// because Start and GetData divide column and row counts by it.
Area Normalised(Area a) {
    if (a.columnBinning < 1) a.columnBinning = 1;
    if (a.rowBinning < 1) a.rowBinning = 1;
    return a;
}
} // namespace

// The cached crop size equal to the chip size means that no crop is set, and then nothing is sent.
// Start calls this for tracks and for a single area that is not cropped.
void AndorDetector::ReleaseCrop() {
    const auto w = static_cast<std::int32_t>(size[0]), h = static_cast<std::int32_t>(size[1]);
    if (cropWidth_ == w && cropHeight_ == h) return;
    if (auto f = Fn<drv::SetIsolatedCropMode>("SetIsolatedCropMode")) {
        // The leading 0 switches the crop off. The library takes the height before the width, and
        // the last two arguments are the binnings.
        Module().lastResult = f(0, h, w, 1, 1);
        Trace("SetCrop", {0, h, w});
    }
    cropWidth_ = w;
    cropHeight_ = h;
}

// Settings go out in a fixed order: gains, read and acquisition mode, exposure, crop, areas, then
// the start itself. The gains come first because ApplyGains resets the cached modes, and a read
// mode that had to be sent makes the exposure and the image area go out again too. An exception,
// such as a failed allocation, ends as kFail.
HResult AndorDetector::Start(const void* areasIn, std::int32_t count, std::int32_t dark, double exposure) {
    try {
        if (HResult r = EnsureInitialised(false); Failed(r)) return r;
        // While a Blast series is pending, GetData arms the camera again by itself. The engine's
        // further Start calls must therefore change nothing, until Stop or a failed read or start
        // in GetData clears pendingSeries_.
        if (acquiring_ || pendingSeries_) return kOk;
        // InitialiseDriver sets this wait after it has set up the camera. It holds back the first
        // acquisition and is then switched off.
        if (waiting_) {
            while (!os::TickReached(os::GetTickCount(), waitUntil_))
                os::Sleep(1);
            waiting_ = false;
        }
        if (count < 1) count = 1;
        // The areas a caller gives: at least one, a bounded number, and real values.
        if (!areasIn || count > kMaxAreas) return kFail;
        // Written as a negated comparison so that NaN is refused as well; exposure < 0 would let
        // it through. The unit is seconds.
        if (!(exposure >= 0) || exposure > 1e6) return kFail;
        stopped_ = false;
        // The records are copied byte for byte and not corrected here, because GetData later finds
        // an area by comparing these bytes with the caller's record. areasIn must point to at
        // least count records.
        std::vector<Area> given(static_cast<std::size_t>(count));
        std::memcpy(given.data(), areasIn, sizeof(Area) * given.size());

        ModuleState& m = Module();
        const auto width = static_cast<std::int32_t>(size[0]);
        const auto height = std::max<std::int32_t>(static_cast<std::int32_t>(size[1]), 1);
        bool readModeSent = false;
        // A series takes one area for the whole line and reads it fully binned over the rows, one
        // frame per external trigger. blast_ already includes the leading frame that GetData
        // skips.
        if (blast_ > 0) {
            pendingSeries_ = blast_;
            seriesRead_ = false;
            count = 1;
            given.resize(1);
            frameCounter_ = 0;
            if (fleetmapGain >= 0 && static_cast<std::size_t>(fleetmapGain) < gainCodes_.size() &&
                fleetmapGain != appliedIndex_) {
                Trace("FleetmapGain", {fleetmapGain});
                // appliedIndex_ is shared with the normal gain below, so a change between map and
                // normal measurement sends the other gain again if the two indexes differ.
                appliedIndex_ = fleetmapGain;
                gainCode = gainCodes_[static_cast<std::size_t>(fleetmapGain)];
                ApplyGains(false);
            }
            // Must follow ApplyGains: a new gain code sets readMode_ to -1, and this line then
            // sends the mode although it was 0 before.
            readModeSent = SendIfChanged("SetReadMode", 0, readMode_);
            if (acqMode_ != 3) {
                SendIfChanged("SetAcquisitionMode", 3, acqMode_);
                SendIfChanged("SetNumberAccumulations", 1, accumulations_);
                // Forgets the cached count, so that SetNumberKinetics is sent after a change to
                // kinetic mode even if the series has the same length as the last one.
                kinetics_ = 0;
            }
            SendIfChanged("SetNumberKinetics", blast_, kinetics_);
            if (triggerMode_ != 1) {
                SendIfChanged("SetTriggerMode", 1, triggerMode_);
                if (fastTrigger >= 0) Call("SetFastExtTrigger", fastTrigger);
            }
            // State 1 holds the shutter open for the whole line instead of moving it for each
            // frame.
            if (shutter_ != 1) SetShutter(1);
        } else {
            if (gainIndex >= 0 && static_cast<std::size_t>(gainIndex) < gainCodes_.size() &&
                gainIndex != appliedIndex_) {
                Trace("NormalGain", {gainIndex});
                appliedIndex_ = gainIndex;
                gainCode = gainCodes_[static_cast<std::size_t>(gainIndex)];
                ApplyGains(false);
            }
            kinetics_ = 0;
            SendIfChanged("SetTriggerMode", 0, triggerMode_);
            if (dark == 1)
                SetShutter(0);
            else if (shutMode != shutter_)
                SetShutter(shutMode);
            // One area is read as an image (4), several as random tracks (2). The rest of Start
            // and GetData go by the cached readMode_.
            readModeSent = SendIfChanged("SetReadMode", count == 1 ? 4 : 2, readMode_);
            // Fewer than two accumulations is a single scan (mode 1); from two on the library adds
            // up the exposures itself (mode 2).
            if (requestedAccum_ < 2) {
                SendIfChanged("SetAcquisitionMode", 1, acqMode_);
                SendIfChanged("SetNumberAccumulations", 1, accumulations_);
            } else {
                SendIfChanged("SetAcquisitionMode", 2, acqMode_);
                SendIfChanged("SetNumberAccumulations", requestedAccum_, accumulations_);
            }
        }
        // A read mode that was sent again also brings the exposure out again, even if its value is
        // unchanged. The wanted time is sent last, so it is the one that stays.
        if (exposure != exposure_ || readModeSent) {
            exposure_ = exposure;
            setExposureTime_(static_cast<float>(exposure + 0.001));
            m.lastResult = setExposureTime_(static_cast<float>(exposure));
            Trace("SetExposureTime", {static_cast<long long>(exposure * 1000)});
        }
        // Taken once per start and kept, so that GetData cuts the row with the same direction that
        // was used here for the crop.
        inversion_ = IsInverted() ? 4 : 0;
        if (crop != 0 && !Fn<drv::SetIsolatedCropMode>("SetIsolatedCropMode")) crop = 0;
        if ((crop & 3) == 0) {
            crop = 0;
            cropWidth_ = width;
            cropHeight_ = height;
        }

        std::vector<Area> sent;
        // Tracks are given to the library as row pairs over the full chip width. The columns and
        // their binning are applied later by GetData, so a change of columns alone sends no new
        // tracks.
        if (count > 1) {
            ReleaseCrop();
            std::vector<int> tracks;
            for (const Area& given1 : given) {
                Area a = Normalised(given1);
                // The last row is bounded before the first, because it is the upper limit of the
                // next clamp and must not be below 1. On a chip of 200 rows, an area of rows 250
                // to 300 becomes row 200 to 200.
                a.lastRow = std::clamp(a.lastRow, 1, height);
                a.firstRow = std::clamp(a.firstRow, 1, a.lastRow);
                a.lastColumn = std::clamp(a.lastColumn, 1, width);
                a.firstColumn = std::clamp(a.firstColumn, 1, a.lastColumn);
                tracks.push_back(a.firstRow);
                tracks.push_back(a.lastRow);
                sent.push_back(a);
            }
            if (tracks != tracks_) {
                tracks_ = tracks;
                if (auto f = Fn<drv::SetRandomTracks>("SetRandomTracks"))
                    m.lastResult = f(count, tracks_.data());
                Trace("SetRandomTracks", {count, tracks_.front()});
            }
        } else {
            Area a = Normalised(given[0]);
            a.lastRow = std::min(a.lastRow, height);
            a.lastRow = std::max(a.lastRow, 1);
            a.firstRow = std::clamp(a.firstRow, 1, a.lastRow);
            // Binning is limited to the rows of the area, so that at least one binned row remains:
            // rows 1 to 10 with binning 16 are read with binning 10.
            a.rowBinning = std::min(a.rowBinning, a.lastRow - a.firstRow + 1);
            // Columns stay on the chip.
            a.lastColumn = std::clamp(a.lastColumn, 1, width);
            a.firstColumn = std::clamp(a.firstColumn, 1, a.lastColumn);
            a.columnBinning = std::min(a.columnBinning, a.lastColumn - a.firstColumn + 1);
            const int cropMode = crop & 3;
            // Crop mode 2 crops a single area in normal measurement and in series, mode 1 in
            // series alone.
            if (cropMode == 2 || (cropMode == 1 && blast_ > 0)) {
                // Bit 4 of crop chooses which side of the columns is kept, and an inverted
                // read-out direction swaps the choice. GetData repeats this expression, so the two
                // must stay the same.
                const bool keepColumns = ((crop & 4) != 0) != (inversion_ != 0);
                const bool keepRows = (crop & 8) != 0;
                // Keeping the columns crops from column 1 up to the last one wanted; otherwise the
                // crop runs from the first wanted column to the chip's end. With 1024 columns and
                // an area of 101 to 300, the widths are 300 and 924.
                const std::int32_t cw = keepColumns ? a.lastColumn : width - a.firstColumn + 1;
                const std::int32_t ch = keepRows ? a.lastRow : height - a.firstRow + 1;
                Trace("X1 X2 W", {a.firstColumn, a.lastColumn, cw});
                if (cw != cropWidth_ || ch != cropHeight_) {
                    cropWidth_ = cw;
                    cropHeight_ = ch;
                    const int active = (cw == width && ch == height) ? 0 : 1;
                    if (auto f = Fn<drv::SetIsolatedCropMode>("SetIsolatedCropMode"))
                        m.lastResult = f(active, ch, cw, 1, 1);
                    Trace("SetCrop", {active, ch, cw});
                    // Sent directly, since SendIfChanged would find 0 in the cache and send
                    // nothing after the new crop.
                    if (readMode_ == 0) Call("SetReadMode", 0);
                }
                // The crop now begins at the area's first column, so the area is counted from 1
                // again: 101 to 300 becomes 1 to 200. The rows below are treated in the same way.
                if (!keepColumns) {
                    a.lastColumn -= a.firstColumn - 1;
                    a.firstColumn = 1;
                }
                if (!keepRows) {
                    a.lastRow -= a.firstRow - 1;
                    a.firstRow = 1;
                }
            } else {
                ReleaseCrop();
            }
            sent.push_back(a);
            // The image area is sent again if it differs from the last one or if the read mode was
            // just sent.
            if (readMode_ == 4 && (areas_.size() != 1 || !(areas_[0] == a) || readModeSent)) {
                // The end is drawn back to a whole number of bins, as SetImage requires. Columns 1
                // to 1024 with binning 3 give 341 bins and end at 1023. GetData divides in the
                // same way and also gets 341.
                const std::int32_t lastC =
                    a.firstColumn + a.columnBinning * ((a.lastColumn - a.firstColumn + 1) / a.columnBinning) -
                    1;
                const std::int32_t lastR =
                    a.firstRow + a.rowBinning * ((a.lastRow - a.firstRow + 1) / a.rowBinning) - 1;
                auto f = Fn<drv::SetImage>("SetImage");
                m.lastResult =
                    f ? f(a.columnBinning, a.rowBinning, a.firstColumn, lastC, a.firstRow, lastR) : 0;
                TraceOpen("SetImage");
                Trace(nullptr, {a.columnBinning, a.rowBinning, a.firstColumn});
                Trace(nullptr, {lastC, a.firstRow, lastR});
                if (m.lastResult != drv::kSuccess) {
                    // With the list empty, GetData refuses to answer and the next start sends the
                    // area again.
                    areas_.clear();
                    ui::PromptService::messageBox(nullptr,
                                                  os::Format("Detector zone:\n[%i,%i]/%i\n[%i,%i]/%i",
                                                             given[0].firstColumn, given[0].lastColumn,
                                                             given[0].columnBinning, given[0].firstRow,
                                                             given[0].lastRow, given[0].rowBinning),
                                                  "Andor", ui::MB_OK | ui::MB_TASKMODAL);
                    return kFail;
                }
            }
        }
        // Both lists have the same order: areas_ holds what the camera was told, after clamping
        // and crop shift, and requested_ what the caller passed. GetData finds the index in one
        // and uses it in the other.
        areas_ = std::move(sent);
        requested_ = std::move(given);
        seriesRead_ = false;
        m.lastResult = startAcquisition_();
        Trace("StartAcquisition");
        if (m.lastResult != drv::kSuccess) {
            // Stop also drops the Blast and accumulation requests, so they have to be configured
            // again before the next try.
            Stop();
            return kFail;
        }
        // Set after the library has accepted the start; GetStatus clears it once the camera is no
        // longer acquiring.
        acquiring_ = true;
        // A normal acquisition must end within its exposures and a margin.
        seriesTimed_ = blast_ == 0;
        const double ms = exposure * 1000.0 * std::max(requestedAccum_, 1);
        // The cap keeps the milliseconds within 32 bits for the conversion. An exposure of 0.5 s
        // with 10 accumulations gives 5000 ms plus the grace time.
        acquireDeadline_ =
            os::GetTickCount() + static_cast<std::uint32_t>(std::min(ms, 3.6e9)) + kResultGraceMs;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// Asks the library and moves acquiring_ from true to false when the camera has finished. GetData
// polls through it while it waits for a series, so the timeout and shutter handling here apply
// there too.
HResult AndorDetector::GetStatus(std::uint32_t* busy) {
    if (state_ != State::Ready) return kFail;
    ModuleState& m = Module();
    int status = static_cast<int>(drv::kIdle);
    m.lastResult = getStatus_(&status);
    if (m.lastResult != drv::kSuccess) {
        // The library cannot tell: the acquisition is given up.
        Trace("GetStatus");
        if (acquiring_) Stop();
        return kFail;
    }
    if (acquiring_ && status != static_cast<int>(drv::kAcquiring)) {
        acquiring_ = false;
        Trace("Status", {status - 20000});
        // After a fully binned read with an automatic shutter, the shutter that the series held
        // open is closed. GetData opens it again when it arms the next line.
        if (shutMode == 2 && readMode_ == 0) SetShutter(0);
    } else if (acquiring_ && seriesTimed_ && os::TickReached(os::GetTickCount(), acquireDeadline_)) {
        // A camera that stays busy past its exposures does not answer.
        Trace("Timeout");
        Stop();
        return kFail;
    }
    const std::uint32_t flag = acquiring_ ? 1 : 0;
    // Without a place for the answer, the flag itself is the return value: 1 while busy, 0 when
    // done.
    if (!busy) return static_cast<HResult>(flag);
    *busy = flag;
    return kOk;
}

// Fills series_ for the track, series and fully binned paths of GetData. seriesRead_ is set on
// success alone; after a failure the buffer holds zeros, so no half-filled data remain.
HResult AndorDetector::ReadSeries(std::size_t values) {
    // The buffer holds exactly what the library is asked for, zero-filled first.
    series_.assign(values, 0);
    ModuleState& m = Module();
    m.lastResult = getAcquiredData_(series_.data(), static_cast<std::uint32_t>(values));
    if (m.lastResult != drv::kSuccess) {
        std::fill(series_.begin(), series_.end(), 0);
        return kFail;
    }
    seriesRead_ = true;
    return kOk;
}

// Finds the area, reads the camera's buffer as the read mode demands, and leaves the result in
// output_. The caller gets a pointer into that member, which the next call overwrites, so the
// values must be used or copied before then.
HResult AndorDetector::GetData(const void* areaIn, std::int32_t flag, std::int32_t* sizes, std::int32_t* type,
                               void** data, std::int32_t* origin, std::int32_t* columnsOut, Word,
                               double* offsetOut, std::uint32_t* done) {
    try {
        if (state_ != State::Ready || areas_.empty()) return kFail;
        // An aborted acquisition has no data: the camera's buffer still holds it, but it is not
        // what was asked for.
        if (stopped_) return kFail;
        // The engine names the area by its record; without one the index is the second argument.
        std::size_t index = 0;
        if (areaIn) {
            // Compared with the raw copies from Start, not with the corrected areas. Of two
            // identical records the first one is found.
            for (std::size_t i = 0; i < requested_.size(); ++i)
                if (std::memcmp(&requested_[i], areaIn, sizeof(Area)) == 0) {
                    index = i;
                    break;
                }
        } else {
            if (flag < 0 || static_cast<std::size_t>(flag) >= areas_.size()) return kFail;
            index = static_cast<std::size_t>(flag);
        }
        const Area& a = areas_[index];
        const std::int32_t columns = (a.lastColumn - a.firstColumn + 1) / a.columnBinning;
        std::int32_t rows = (a.lastRow - a.firstRow + 1) / a.rowBinning;
        if (columns <= 0 || rows <= 0) return kFail;
        const auto width = static_cast<std::int32_t>(size[0]);
        ModuleState& m = Module();
        // One binned row of `columns` values from `row` (full rows of `rowWidth`), starting at `start`.
        auto takeRow = [&](const std::int32_t* row, std::int32_t rowWidth, std::int32_t start) {
            output_.assign(static_cast<std::size_t>(columns), 0);
            for (std::int32_t c = 0; c < columns; ++c) {
                std::int64_t sum = 0;
                for (std::int32_t b = 0; b < a.columnBinning; ++b) {
                    const std::int32_t at = start + c * a.columnBinning + b;
                    if (at >= 0 && at < rowWidth) sum += row[at];
                }
                output_[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(sum);
            }
        };
        const bool keepColumns = ((crop & 4) != 0) != (inversion_ != 0);
        // Where the area begins in a cropped row, counted from 0. For columns 101 to 300 of 1024:
        // kept columns start at 100. Otherwise the area was shifted to 1 to 200 in a crop of 924,
        // which starts at 0, or at 924 - 200 = 724 when inverted.
        auto seriesStart = [&]() -> std::int32_t {
            std::int32_t s = 0;
            if (keepColumns || crop == 0)
                s = a.firstColumn - 1;
            else if (inversion_)
                s = cropWidth_ - a.lastColumn;
            Trace("X1 X2 ic4", {a.firstColumn, a.lastColumn, keepColumns ? 1 : 0});
            return s;
        };
        // The row width used for buffer sizes, held between 1 and the chip width even if no crop
        // size has been set yet.
        const std::int32_t cw = std::clamp(cropWidth_, 1, std::max(width, 1));
        if (blast_ > 0 && (readMode_ == 0 || readMode_ == 4)) {
            // A series: read whole once it has been taken, then frame 1, 2, ... per call (the
            // leading frame is never handed out); nothing is handed out before it was read. The
            // engine asks for a line's first point without polling: the series is waited for,
            // within its exposures and a margin.
            if (acquiring_) {
                const double ms = exposure_ * 1000.0 * blast_ + kResultGraceMs + kSeriesWaitMs;
                const os::Deadline deadline(static_cast<std::uint32_t>(std::min(ms, 3.6e9)));
                for (;;) {
                    std::uint32_t busy = 0;
                    if (Failed(GetStatus(&busy))) return kFail;
                    if (!busy) break;
                    if (deadline.Expired()) {
                        Stop();
                        return kFail;
                    }
                    os::Sleep(1);
                }
            }
            const std::int32_t frame = readMode_ == 0 ? cw : columns;
            if (!seriesRead_) {
                if (Failed(ReadSeries(static_cast<std::size_t>(blast_) * static_cast<std::size_t>(frame)))) {
                    // Clearing the pending series lets the next Start begin a new one instead of
                    // returning at once.
                    pendingSeries_ = 0;
                    frameCounter_ = 0;
                    return kFail;
                }
                Trace("GetAcquiredData", {frame, blast_, series_.empty() ? 0 : series_[0]});
            }
            // The 1 skips the leading frame. With blast_ at 101, the counter runs from 0 to 99 and
            // frames 1 to 100 are handed out.
            const std::int32_t* row = series_.data() + static_cast<std::size_t>(1 + frameCounter_) * frame;
            if (readMode_ == 0) {
                takeRow(row, frame, seriesStart());
            } else {
                output_.assign(row, row + columns);
            }
            ++frameCounter_;
            if (frameCounter_ >= blast_ - 1) {
                // The series is handed out: the camera is armed at once for the next line, whose
                // first point the engine reads before it starts anything (a map line is one series).
                frameCounter_ = 0;
                seriesRead_ = false;
                // GetStatus may have closed the shutter at the end of the line, so it has to be
                // open before the new start. The current row is already in output_ and is not
                // touched by this.
                if (shutter_ != 1) SetShutter(1);
                m.lastResult = startAcquisition_();
                Trace("StartAcquisition");
                if (m.lastResult == drv::kSuccess) {
                    acquiring_ = true;
                } else {
                    pendingSeries_ = 0;
                }
            }
            rows = 1;
        } else if (readMode_ == 4) {
            output_.assign(static_cast<std::size_t>(columns) * rows, 0);
            m.lastResult = getAcquiredData_(output_.data(), static_cast<std::uint32_t>(output_.size()));
            if (m.lastResult != drv::kSuccess) {
                std::fill(output_.begin(), output_.end(), 0);
                return kFail;
            }
            frameCounter_ = 0;
        } else if (readMode_ == 2) {
            // The buffer holds one full-width row per track, in the order given to Start. Area 0
            // triggers a fresh read, and the other areas are cut from the same buffer; whichever
            // area is asked for first after a start also reads.
            if (index == 0 || !seriesRead_) {
                if (Failed(ReadSeries(areas_.size() * static_cast<std::size_t>(width)))) return kFail;
            }
            takeRow(series_.data() + index * static_cast<std::size_t>(width), width, a.firstColumn - 1);
            rows = 1;
        } else if (readMode_ == 0) {
            if (Failed(ReadSeries(static_cast<std::size_t>(cw)))) return kFail;
            Trace("GetAcquiredData", {cw, series_[0]});
            takeRow(series_.data(), cw, seriesStart());
            rows = 1;
        } else {
            return kFail;
        }
        std::int32_t g = (blast_ > 0 && fleetmapGain > 0) ? fleetmapGain : std::max(gainIndex, 0);
        const double off =
            static_cast<std::size_t>(g) < offset.size() ? offset[static_cast<std::size_t>(g)] : 0.0;
        if (sizes) sizes[0] = columns, sizes[1] = rows;
        if (type) *type = ELEM_INT32;
        if (data) *data = output_.data();
        if (origin) *origin = 0;
        if (columnsOut) *columnsOut = columns;
        // The offset is configured for one exposure, while accumulated data contain it once per
        // exposure, so it is multiplied by their number.
        if (offsetOut) *offsetOut = std::max(accumulations_, 1) * off;
        if (done) *done = 1;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// Ends the acquisition and drops everything that belongs to a series. Blast and accumulations fall
// back to none and one, and stopped_ blocks GetData until the next Start. Terminate, ApplyGains
// and the failure paths rely on this.
HResult AndorDetector::Stop() {
    if (state_ != State::Ready) return kFail;
    Call("AbortAcquisition");
    if (shutMode == 2) SetShutter(0);
    acquiring_ = false;
    stopped_ = true;
    pendingSeries_ = 0;
    seriesRead_ = false;
    frameCounter_ = 0;
    blast_ = 0;
    requestedAccum_ = 1;
    return kOk;
}

// This object counts 0 closed, 1 open, 2 automatic, while the library counts the other way round,
// so 2 - state is sent: closed becomes 2 and automatic 0.
HResult AndorDetector::SetShutter(std::int32_t state) {
    if (state < 0 || state > 2) return kFail; // closed, open or automatic
    if (state == shutter_) return kOk;
    shutter_ = state;
    if (HResult r = EnsureInitialised(false); Failed(r)) return r;
    // The times matter in automatic mode alone. shutTime holds the opening time first, but the
    // library wants the closing time first.
    const int closing = state == 2 ? shutTime[1] : 0, opening = state == 2 ? shutTime[0] : 0;
    Module().lastResult = setShutter_(shutOL, 2 - state, closing, opening);
    Trace("shutter", {2 - state});
    return kOk;
}

} // namespace qor::andor
