// The mosaic geometry of the mosaic dialog: cropped frame, mosaic size, ratios, pixel size.
#include <cmath>
#include <cstdio>

#include "mosaic.h"

namespace qor::mosaic {

// Crops the frame by the percent offsets (left, top, right, bottom), narrows the stage limits by
// the same shares and derives the mosaic from what is left. g is reset first, so a failure keeps
// nothing of an earlier call; it may leave a few new values, so g counts only after true.
bool ComputeGeometry(std::int32_t w, std::int32_t h, const float offsets[4], const double limits[4],
                     std::int32_t numberX, std::int32_t numberY, std::int32_t overlapX, std::int32_t overlapY,
                     std::int32_t maximumX, std::int32_t maximumY, Geometry& g, std::string* error) {
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    g = Geometry{};
    if (maximumX <= 0 || maximumY <= 0 || numberX <= 0 || numberY <= 0 || overlapX <= 0 || overlapY <= 0)
        return fail("The sizes, counts and overlaps must be greater than 0.");
    if (w <= 0 || h <= 0) return fail("The camera reports no frame.");
    const double l = offsets[0], t = offsets[1], rt = offsets[2], b = offsets[3];
    const double cw = std::trunc(w - w * l * 0.01 - w * rt * 0.01),
                 ch = std::trunc(h - h * t * 0.01 - h * b * 0.01);
    if (cw < 1 || ch < 1) return fail("The video offsets leave no picture.");
    const double dx = limits[2] - limits[0], dy = limits[3] - limits[1];
    const double x1 = limits[0] + dx * l * 0.01, y1 = limits[1] + dy * t * 0.01;
    const double x2 = limits[2] - dx * rt * 0.01, y2 = limits[3] - dy * b * 0.01;
    g.croppedW = static_cast<std::int32_t>(cw);
    g.croppedH = static_cast<std::int32_t>(ch);
    // n tiles share n - 1 overlaps: 3 tiles of 768 with overlap 10 give 2304 - 20 = 2284. The
    // 64-bit products keep a large count from wrapping before the range check.
    const std::int64_t fx =
        static_cast<std::int64_t>(numberX) * g.croppedW - static_cast<std::int64_t>(numberX - 1) * overlapX;
    const std::int64_t fy =
        static_cast<std::int64_t>(numberY) * g.croppedH - static_cast<std::int64_t>(numberY - 1) * overlapY;
    if (fx <= 0 || fy <= 0 || fx > INT32_MAX || fy > INT32_MAX)
        return fail("The overlaps are larger than the frames.");
    g.fullX = static_cast<std::int32_t>(fx);
    g.fullY = static_cast<std::int32_t>(fy);
    // Rounded up so that the reduced mosaic fits the maximum: 2284 over 640 gives 4, and 2284 / 4
    // = 571.
    g.ratioX = static_cast<std::int32_t>((fx + maximumX - 1) / maximumX);
    g.ratioY = static_cast<std::int32_t>((fy + maximumY - 1) / maximumY);
    g.pixelX = (x2 - x1) / g.croppedW;
    g.pixelY = (y2 - y1) / g.croppedH;
    if (g.pixelX == 0 || g.pixelY == 0)
        return fail("The video calibration spans no stage range (\"VideoLimits\").");
    // A reversed axis gives a negative pixel size, which is valid; only the total length drops the
    // sign.
    g.totalX = std::abs(g.fullX * g.pixelX);
    g.totalY = std::abs(g.fullY * g.pixelY);
    return true;
}

std::int32_t ImageCount(double minimum, double pixel, std::int32_t cropped, std::int32_t overlap) {
    const double m = std::trunc(minimum);
    const double denominator = pixel * (cropped - overlap);
    if (!(denominator > 0)) return 0;
    // n tiles span n * denominator + overlap * pixel; this solves for n and rounds down, and the
    // next line adds a tile if that falls short. For 500 µm, pixel 0.5, 768 and 10: 495 / 379
    // gives 1, one tile spans 384, so the count is 2.
    double n = std::trunc((m - overlap * pixel) / denominator);
    if (m > pixel * (n * cropped - overlap * (n - 1))) n += 1;
    return n < 1 ? 1 : n > 10000 ? 10000 : static_cast<std::int32_t>(n);
}

std::string OverlapError(std::int32_t w, std::int32_t h, std::int32_t overlapX, std::int32_t overlapY) {
    // Both bounds are exclusive: for w = 768 an overlap of 384 is refused.
    if (w != 0 && overlapX > 0 && overlapX < w / 2 && overlapY > 0 && overlapY < h / 2) return {};
    char text[160];
    std::snprintf(
        text, sizeof text,
        "Overlap X must be between 0 and %i\nOverlap Y must be between 0 and %i\nPlease Check your settings",
        w / 2, h / 2);
    return text;
}

} // namespace qor::mosaic
