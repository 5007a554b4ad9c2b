// The depth controller's autofocus: the scan on the Raman intensity over an F range, its profile,
// and the video source that feeds the Z-drive driver's own image autofocus.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dialogs.h"
#include "legacy.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"
#include "qor/table.h"

namespace qor::legacy {

namespace {
// Finds focus for the Z drive in two ways. The scan steps the drive over a range, sums the
// detector counts of a column window at each position and ends on the brightest one plus a
// requested shift. The kernel's STATE_STOP bit is its run flag: the scan sets it, each measurement
// polls it, and once it is cleared the scan ends without a final move. The other way feeds camera
// frames to the driver through a static callback, which finds its source in the shared Module()
// state, so the source must be prepared before the driver focuses and released after.
IHostKernel* K() {
    return sdk::Kernel();
}
// Longest wait for one exposure; past it the reading counts as 0.
constexpr std::uint32_t kExposureLimitMs = 60000;
constexpr std::uint32_t kFrameWaitMs = 1000;

// Copied byte for byte from the detector's zone list and handed back to the detector as a plain
// pointer, so the order and width of the fields must stay as they are.
struct Area {
    std::int32_t firstColumn, lastColumn, columnBinning, firstRow, lastRow, rowBinning;
};

// Gives 0 without a kernel, which reads as STATE_STOP cleared and so ends a running wait.
std::uint32_t State() {
    std::int32_t v = 0;
    if (K()) K()->GetStatus(STATUS_STATE, &v, nullptr, nullptr);
    return static_cast<std::uint32_t>(v);
}
} // namespace

// Stored settings are loaded only for mode 2. An exception from the dialog ends here as kOk, so it
// does not reach the host.
HResult LegacyDepth::Properties(WindowHandle parent, std::int32_t mode, void**) {
    if (mode == 2) LoadSettings();
    try {
        return ShowDepthDialog(this, parent, mode);
    } catch (...) {
        return kOk;
    }
}

void LegacyDepth::ReadFocusSettings() {
    loader_.ReadDat("From", &paramF[4], 5, "Param", "focus");
    loader_.ReadDat("To", &paramF[5], 5, "Param", "focus");
    loader_.ReadDat("Step", &paramF[6], 5, "Param", "focus");
    // A mode still at -1 after the read leaves paramD[3] as it was.
    std::int32_t mode = -1;
    loader_.ReadDat("Mode", &mode, 3, "Param", "focus");
    if (mode != -1) paramD[3] = static_cast<std::uint32_t>(mode & 3);
    loader_.ReadDat("Debug", &debug, 3, "Param", "focus");
}

// Mode packs two settings: the low two bits of paramD[3], plus 4 when paramD[5] selects the video
// autofocus. With paramD[3] = 2 and paramD[5] = 2 it writes 6, of which ReadFocusSettings puts 2
// back into paramD[3].
void LegacyDepth::SaveFocusSettings() {
    loader_.WriteDat("From", &paramF[4], 5, "Param", "focus");
    loader_.WriteDat("To", &paramF[5], 5, "Param", "focus");
    loader_.WriteDat("Step", &paramF[6], 5, "Param", "focus");
    const std::int32_t mode = static_cast<std::int32_t>(paramD[3] & 3) + (paramD[5] == 2 ? 4 : 0);
    loader_.WriteDat("Mode", &mode, 3, "Param", "focus");
}

// Takes one exposure and returns the sum of its values. Each failure returns 0, which cannot beat
// the scan's best value because that starts at 0 and needs a strictly greater sum. The last kernel
// state goes to *state, so the caller can tell a stop from a dark reading; if the exposure does
// not start, *state keeps the caller's value.
float LegacyDepth::MeasureIntensity(IQorDetector* detector, double exposure, const void* area,
                                    std::int32_t* state) {
    if (!detector) return 0;
    if (Failed(detector->Start(area, 1, 0, exposure))) return 0;
    const std::uint64_t start = os::MonotonicMilliseconds();
    if (state) *state = static_cast<std::int32_t>(State());
    std::uint32_t busy = 0;
    if (Failed(detector->GetStatus(&busy))) return 0;
    while (busy) {
        const std::uint32_t s = State();
        if (state) *state = static_cast<std::int32_t>(s);
        if (!(s & STATE_STOP)) return 0;
        // The wait holds the calling thread, so messages are pumped here to let a stop request be
        // handled while the detector is busy.
        os::PumpMessages();
        if (os::MonotonicMilliseconds() - start >= kExposureLimitMs) return 0;
        os::Sleep(1);
        if (Failed(detector->GetStatus(&busy))) return 0;
    }
    std::int32_t dims[2] = {0, 0}, type = -1, first = 0, last = 0;
    void* data = nullptr;
    double offset = 0;
    std::uint32_t done = 0;
    if (Failed(detector->GetData(area, 0, dims, &type, &data, &first, &last, 0, &offset, &done)) || !data)
        return 0;
    const auto* a = static_cast<const Area*>(area);
    // Never more values than the area can hold.
    const std::int64_t limit = a ? std::max(a->lastColumn - a->firstColumn + 1, 0) : dims[0];
    // With 1024 values reported for an area of columns 100 to 149, only 50 are read. A negative
    // count becomes 0 and the sum stays 0.
    const std::int64_t n = std::clamp<std::int64_t>(dims[0], 0, limit);
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        // The type code fixes the element width. An unknown code gives 0 instead of reading the
        // buffer at a wrong width.
        switch (type) {
        case 2:
            sum += static_cast<const std::int16_t*>(data)[i];
            break;
        case 3:
            sum += static_cast<const std::uint16_t*>(data)[i];
            break;
        case 4:
            sum += static_cast<const std::int32_t*>(data)[i];
            break;
        case 5:
            sum += static_cast<const std::uint32_t*>(data)[i];
            break;
        case 8:
            sum += static_cast<const float*>(data)[i];
            break;
        default:
            return 0;
        }
    }
    return static_cast<float>(sum);
}

// Sends the whole profile again on each call, so the matrix always matches the points taken so
// far. Without a kernel or a matrix object it does nothing, and the scan goes on.
void LegacyDepth::PublishProfile(const std::vector<float>& z, const std::vector<float>& sums, float best) {
    IQorObject* o = nullptr;
    if (!K() || Failed(K()->FindObject("DataMatrix", "Autofocus", &o, nullptr, nullptr)) || !o) return;
    InfoBlock* info = nullptr;
    o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
    if (info) info->words[2] |= 1;
    K()->SetObjectInfo(o, nullptr, nullptr, nullptr, "Profile", nullptr, nullptr);
    auto* d = static_cast<IQorDataMatrix*>(o);
    const auto m = static_cast<std::int32_t>(z.size());
    // One dimension of m points; 8 is the same code for float that MeasureIntensity reads from the
    // detector.
    d->SetDimensions(1, &m, 8, -1);
    d->SetAxis(-1, z.data(), m, nullptr, "Depth", "µm", 0, 8);
    d->SetBlock(0, sums.data(), m, 0, 8);
    IQorObject* table = nullptr;
    if (Succeeded(K()->FindObject("Table", "Peak", &table, o, nullptr)) && table) {
        float v = best;
        std::int32_t row = 0;
        static_cast<IQorTable*>(table)->SetCell(nullptr, &row, "P", nullptr, &v, 5);
    }
    K()->ShowObject(o);
}

// Scans from paramF[4] to paramF[5] and moves to the maximum. The target is a shift added to the
// position found, not a position itself. Unusable settings or a missing device fail before the
// drive moves; a scan that was stopped still returns kOk.
HResult LegacyDepth::RunReflectionAutofocus(double target) {
    const double from = paramF[4], to = paramF[5], step = paramF[6];
    const double exposure = paramF[10];
    if (from == to || step == 0) return kFail;
    if (!K()) return kFail;
    IQorObject* s = nullptr;
    if (HResult r = K()->FindObject("Spectrometer", nullptr, &s, nullptr, nullptr); Failed(r)) return r;
    if (!s) return kFail;
    auto* spectrometer = static_cast<IQorSpectrometer*>(s);
    IQorObject* detectorObject = nullptr;
    const std::uint32_t* zones = nullptr;
    std::int32_t zoneCount = 0;
    if (HResult r = spectrometer->GetDetector(&detectorObject, &zones, &zoneCount, 0, nullptr); Failed(r))
        return r;
    if (!detectorObject || !zones || zoneCount < 1) return kFail;
    auto* detector = static_cast<IQorDetector*>(detectorObject);
    Area area;
    std::memcpy(&area, zones, sizeof area);

    // The settings come from focus.dat: a count that is no number (a start, end or step that
    // is none, or past a float) moves nothing; a finite one is bounded before it becomes an int.
    const double positions = std::fabs((to - from) / step) + 1.49;
    if (!std::isfinite(positions)) return kFail;
    // The 1.49 is one for the end point and 0.49 for rounding. From 0 to 10 by 2 gives 6.49, so 6
    // positions; by 3 it gives 4.82, so 4. At least 3 are taken, which also keeps the division
    // below away from zero.
    const auto n = static_cast<std::int32_t>(std::clamp(positions, 3.0, 100000.0));
    // The spacing is worked out again so that the last position falls on the end of the range: 4
    // positions over 10 are 3.33 apart, not 3. The direction comes from the two ends; the sign of
    // the step has no effect.
    const double d = (to - from) / (n - 1);
    const std::int32_t w = area.lastColumn - area.firstColumn + 1;
    // A zone that names no columns cannot be summed.
    if (w < 1 || w > 100000) return kFail;
    std::vector<float> axis(static_cast<std::size_t>(w), 0.0f);
    spectrometer->Calibrate(axis.data(), w, area.firstColumn, area.lastColumn, nullptr, detector, 0, nullptr,
                            0);
    // The column limits below are compared in the unit of the view, so an axis whose ends both
    // exceed 50 is converted from nm first.
    if (std::min(axis.front(), axis.back()) > 50) {
        const char* view = nullptr;
        K()->GetViewUnit(&view, nullptr);
        IQorObject* converter = nullptr;
        if (view &&
            Succeeded(K()->FindObject("Converter.Dispather", nullptr, &converter, nullptr, nullptr)) &&
            converter)
            static_cast<IQorConverter*>(converter)->Convert("Spectr", 0, "nm", view, axis.data(), w, nullptr,
                                                            nullptr, 0, 8);
    }
    double lo = paramF[8], hi = paramF[9];
    if (lo > hi) std::swap(lo, hi);
    std::int32_t start = 0, end = w - 1;
    // Both limits at 0 mean the whole zone. A limit outside the axis falls in no interval and
    // leaves that edge of the zone in place.
    if (!(lo == 0 && hi == 0)) {
        const bool ascending = axis.front() < axis.back();
        // Looks for the pair of neighbouring columns that encloses each limit. On an axis 500,
        // 510, 520, 530 the limits 512 and 525 give columns 1 to 2; on the same axis reversed the
        // limits trade places and give 0 to 1.
        for (std::int32_t k = 0; k + 1 < w; ++k) {
            const double a = axis[static_cast<std::size_t>(k)], b = axis[static_cast<std::size_t>(k + 1)];
            if (ascending) {
                if (a <= lo && lo <= b) start = k;
                if (a <= hi && hi <= b) end = k;
            } else {
                if (a >= lo && lo >= b) end = k;
                if (a >= hi && hi >= b) start = k;
            }
        }
    }
    // Keeps the window at three columns or more where the zone has them. In a zone of 100 with
    // both edges at 98, the end goes to 99 and the next line then pulls the start back to 97.
    if (end < start + 2) end = std::min(start + 2, w - 1);
    if (end < start + 2) start = std::max(end - 2, 0);
    Area measure = area;
    // The window is counted from the zone's first column, the detector's areas from its own.
    // Binning over the full height makes the result a single row, which is what the summing loop
    // expects.
    measure.firstColumn = area.firstColumn + start;
    measure.lastColumn = area.firstColumn + end;
    measure.columnBinning = 1;
    measure.rowBinning = std::max(area.lastRow - area.firstRow + 1, 1);

    // Must be set before the first measurement, which gives up as soon as it sees the bit cleared.
    K()->SetStatus(STATUS_STATE, static_cast<std::int32_t>(State() | STATE_STOP), 0, 0);
    // The focus profile of a debug run, written whole at the end.
    std::string trace;
    const std::string tracePath = debug ? os::NativePath("c:\\profile.txt") : std::string();
    // If no sum rises above 0, the drive ends in the middle of the range.
    std::int32_t best = n / 2;
    float bestValue = 0;
    std::vector<float> zs, sums;
    // Spreads the positions evenly about the middle of the range, then adds zOffset_ to get the
    // driver's own coordinate. From 0 to 10 with n = 6 and d = 2, k = 0 gives (-10 + 10) / 2 = 0
    // and k = 5 gives (10 + 10) / 2 = 10.
    auto position = [&](std::int32_t k) {
        return static_cast<float>(((2.0 * k - n + 1) * d + from + to) * 0.5 + zOffset_);
    };
    for (std::int32_t k = 0; k < n; ++k) {
        const float z = position(k);
        float out1 = 0, out2 = 0;
        set_(1, z, &out1, &out2, 0, 0);
        std::int32_t state = 0;
        const float sum = MeasureIntensity(detector, exposure, &measure, &state);
        // Leaves before the sum is used, so an interrupted exposure enters neither the maximum nor
        // the profile.
        if (!(static_cast<std::uint32_t>(state) & STATE_STOP)) break;
        // Of equal sums the first one reached wins.
        if (sum > bestValue) {
            bestValue = sum;
            best = k;
        }
        if (debug) trace += os::Format("%g\t%g\n", static_cast<double>(z), static_cast<double>(sum));
        if (paramD[6] & 1) {
            zs.push_back(z);
            sums.push_back(sum);
            if (zs.size() > 2) {
                PublishProfile(zs, sums, position(best));
                os::PumpMessages();
            }
        }
    }
    if (debug && os::CreateFolders(os::ParentFolder(tracePath))) os::WriteFileAtomic(tracePath, trace);
    const float f = static_cast<float>(position(best) + target);
    // After a stop the drive stays at the last scanned position.
    if (State() & STATE_STOP) {
        float out1 = 0, out2 = 0;
        set_(1, f, &out1, &out2, 0, 0);
    }
    K()->SetStatus(STATUS_STATE, static_cast<std::int32_t>(State() & ~STATE_STOP), 0, 0);
    return kOk;
}

// Stores the source in Module() before registering the callback, since the callback is given no
// object to work on. Go calls StopVideoSource afterwards whatever this returns, which also clears
// a source that did not start.
HResult LegacyDepth::PrepareVideoSource() {
    ModuleState& m = Module();
    IQorObject* s = nullptr;
    if (!K() || Failed(K()->FindObject("Spectrometer", nullptr, &s, nullptr, nullptr)) || !s) return kFail;
    IQorObject* video = nullptr;
    if (Failed(static_cast<IQorSpectrometer*>(s)->GetVideoCalibration(nullptr, nullptr, nullptr, nullptr,
                                                                      nullptr, &video)) ||
        !video)
        return kFail;
    m.videoSource = video;
    if (Failed(static_cast<IQorVideo*>(video)->Start(0))) return kFail;
    if (set_) set_(8, 0, reinterpret_cast<void*>(&LegacyDepth::ImageCallbackFn), nullptr, 0, 0);
    return kOk;
}

void LegacyDepth::StopVideoSource() {
    ModuleState& m = Module();
    if (m.videoSource) static_cast<IQorVideo*>(m.videoSource)->Stop();
    // The source belongs to the spectrometer: its address is not kept past the focus run.
    m.videoSource = nullptr;
}

// Works in two calls. Without a buffer it waits for a new frame and reports its width, height and
// bytes per pixel; with a buffer it scales the image to the size the caller asks for and puts the
// frame number in *value. The first call has to come first, because the second scales from the
// sizes it stored.
int LegacyDepth::ImageCallbackFn(int* width, int* height, int* value, unsigned char* buffer) {
    ModuleState& m = Module();
    auto* video = static_cast<IQorVideo*>(m.videoSource);
    if (!video || !width || !height || !value) return 0;
    if (!buffer) {
        const os::Deadline deadline(kFrameWaitMs);
        std::int32_t first = 0;
        std::int32_t w = 0, h = 0, bpp = 0, frame = 0;
        for (;;) {
            os::PumpMessages();
            std::int32_t extra[4] = {0, 0, 0, 0};
            frame = 0;
            if (Succeeded(video->GetFrameInfo(&w, &h, &bpp, &frame, extra))) {
                // The first number seen may belong to a frame taken before the drive moved, so the
                // loop waits for a different one: after 0, 7, 7, 8 it ends at 8.
                if (frame && !first)
                    first = frame;
                else if (frame && frame != first)
                    break;
            }
            // On a timeout the last sizes read are still used; if there were none, the check below
            // returns 0.
            if (deadline.Expired()) break;
            os::Sleep(10);
        }
        if (w <= 0 || h <= 0 || bpp <= 0) return 0;
        m.frameWidth = w, m.frameHeight = h, m.frameBytes = bpp, m.frameNumber = frame;
        *width = w, *height = h, *value = bpp;
        return 1;
    }
    // The caller's image: each byte the first byte of the source pixel it falls on.
    const std::int32_t rows = *height, columns = *width;
    if (rows <= 0 || columns <= 0 || m.frameWidth <= 0 || m.frameHeight <= 0 || m.frameBytes <= 0) return 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint8_t* line = nullptr;
        const auto source = static_cast<std::int32_t>(static_cast<std::int64_t>(m.frameHeight) * r / rows);
        if (Failed(video->GetLine(source, &line)) || !line) break;
        for (std::int32_t c = 0; c < columns; ++c) {
            const auto x = static_cast<std::int64_t>(m.frameWidth) * c / columns;
            buffer[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                   static_cast<std::size_t>(c)] =
                line[static_cast<std::size_t>(x) * static_cast<std::size_t>(m.frameBytes)];
        }
    }
    *value = m.frameNumber;
    return 1;
}

} // namespace qor::legacy
