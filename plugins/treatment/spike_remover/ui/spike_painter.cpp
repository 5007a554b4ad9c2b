/*
 * Draws over a spectrum what the corrector changed, one line and one label for each recorded spike
 * and each active bad pixel. Draw gets positions and old values from the corrector's registered
 * parameters, but the show flags, the pixel table and the zone from its ini entries, so a setting
 * must be stored before it shows here. Both loops use one lambda, which asks LabelRow for the
 * label's place and passes the chosen row on to the next mark.
 */
#include "spike_painter.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/ui/dc.h"

namespace qor::spike {

using os::COLORREF;
using os::LOGPEN;

namespace {

// A COLORREF holds blue, green and red from the high byte down, so the first is a light red and
// the second a light green.
constexpr COLORREF kSpikeColour = 0x3F3FFF, kBadPixelColour = 0x3FFF3F;

// Where a label goes, from the device rows of the value before (ya) and now (yb); t carries the
// previous label's row of the same loop.
int LabelRow(int ya, int yb, int t) {
    // Later tests overrule earlier ones, so their order counts. Rows 100 and 400 give 100, then
    // 130, as they are more than 200 apart. Rows 60 and 80 give 60, then -20 for being too close
    // to yb, then 50 as the smallest row allowed. Only equal rows let the previous t through.
    if (ya < yb) t = ya;
    if (ya < yb - 200) t = ya + 30;
    if (std::abs(t - yb) < 50) t = yb - 100;
    if (t < 50) t = 50;
    if (ya > yb) t = ya;
    if (ya > yb + 200) t = ya - 100;
    return t;
}

} // namespace

HResult SpikePainter::GetPaintInfo(std::uint32_t* paintFlags, std::int32_t, IQorObject*, IQorObject*) {
    if (paintFlags) *paintFlags = 0x4744;
    return kOk;
}

HResult SpikePainter::Draw(std::uint32_t, DcHandle dcHandle, Rect*, IQorObject* data, void* drawing,
                           IQorObject*, std::int32_t*) {
    IHostKernel* k = sdk::Kernel();
    try {
        // Stays 0 if GetStatus sets nothing, which counts as not being in service mode, and
        // nothing is drawn.
        std::int32_t mode = 0;
        k->GetStatus(STATUS_MODE, &mode, nullptr, nullptr);
        if (!(static_cast<std::uint32_t>(mode) & MODE_SERVICE) || !dcHandle || !drawing || !data) return kOk;
        IQorObject* corrector = nullptr;
        if (Failed(k->LookupObject("Corrector.Spike", nullptr, nullptr, &corrector, nullptr, nullptr)) ||
            !corrector)
            return kOk;
        std::uint32_t* spikesX = nullptr;
        double* spikesY = nullptr;
        double* badIntensity = nullptr;
        std::uint32_t* nbSpikes = nullptr;
        if (Failed(k->GetParam(corrector, "SpikesX", &spikesX, PARAM_UINT32, nullptr, nullptr, 0)) ||
            Failed(k->GetParam(corrector, "SpikesY", &spikesY, PARAM_DOUBLE, nullptr, nullptr, 0)) ||
            Failed(k->GetParam(corrector, "BadPixelIntensity", &badIntensity, PARAM_DOUBLE, nullptr, nullptr,
                               0)) ||
            Failed(k->GetParam(corrector, "NbSpikes", &nbSpikes, PARAM_UINT32, nullptr, nullptr, 0)) ||
            !spikesX || !spikesY || !badIntensity || !nbSpikes)
            return kOk;
        // Zeros are the quiet defaults: no flag is on, and a binning of 0 skips the bad pixels.
        // The size ten is repeated in the reads and loops below and does not follow kSpikeSlots.
        std::uint32_t showSpikes = 0, showBad = 0, active[10] = {}, rows[10] = {}, lim[4] = {};
        k->ReadIni(corrector, "ShowSpikes", &showSpikes, PARAM_UINT32, 1, nullptr, nullptr);
        k->ReadIni(corrector, "ShowBadPixels", &showBad, PARAM_UINT32, 1, nullptr, nullptr);
        k->ReadIni(corrector, "ActiveBadPixel", active, PARAM_UINT32, 10, nullptr, nullptr);
        k->ReadIni(corrector, "BadPixelRow", rows, PARAM_UINT32, 10, nullptr, nullptr);
        k->ReadIni(corrector, "DetectorLim", lim, PARAM_UINT32, 4, nullptr, nullptr);

        auto* matrix = static_cast<IQorDataMatrix*>(data);
        std::int32_t n = 0;
        const std::int32_t* sizes = nullptr;
        if (Failed(matrix->GetDimensions(&n, &sizes, nullptr, 0, nullptr)) || n <= 0) return kOk;
        // The last dimension is the length of one spectrum: sizes 2 and 1024 give 1024 points.
        const std::int64_t length = sizes[n - 1];
        auto* context = static_cast<display::CAreaDrawContext*>(drawing);
        auto* dc = static_cast<ui::DC*>(dcHandle);
        // A mark at point j (only points the drawn spectrum has) from `before` to its value now.
        auto mark = [&](std::int64_t j, double before, COLORREF colour, const char* label, int& t) {
            if (j < 0 || j >= length) return;
            float x = 0, y = 0;
            matrix->GetAxisValue(-1, j, &x, 0, ELEM_FLOAT);
            matrix->GetValue(j, &y, ELEM_FLOAT);
            int xa = 0, ya = 0, xb = 0, yb = 0;
            context->DataToDevice(x, before, &xa, &ya);
            context->DataToDevice(x, y, &xb, &yb);
            LOGPEN pen{};
            pen.lopnWidth.x = 1;
            pen.lopnWidth.y = 1;
            pen.lopnColor = colour;
            context->SelectTools(&pen, nullptr, nullptr, nullptr);
            dc->MoveTo(xa, ya);
            dc->LineTo(xb, yb);
            // t is the caller's variable, so the row chosen here is the starting point for the
            // next label.
            t = LabelRow(ya, yb, t);
            dc->SetTextColor(colour);
            dc->TextOut(xa + 10, t, label);
        };
        int t = 0;
        if (showSpikes == 1)
            for (std::uint32_t i = 0; i < *nbSpikes && i < 10; ++i)
                mark(spikesX[i], spikesY[i], kSpikeColour, "Spike", t);
        // Starts afresh, so that the bad-pixel labels do not depend on where the last spike label
        // went.
        t = 0;
        if (showBad == 1 && lim[2] != 0)
            for (int s = 0; s < 10; ++s) {
                if (active[s] != 1) continue;
                const std::uint32_t p = (rows[s] - lim[0]) / lim[2];
                // The subtraction is unsigned, so a row before the zone wraps round. Row 90 with
                // first pixel 100 gives -10 at binning 1, caught by the sign test; at binning 4 it
                // gives 1073741821, caught by the range test.
                if (static_cast<std::int32_t>(p) < 0 || p > lim[1] - lim[0]) continue;
                mark(p, badIntensity[s], kBadPixelColour, "Bad Pixel", t);
            }
        context->RestoreTools();
    } catch (const std::exception&) {
        // Once, in the status bar: a paint handler shows no box.
        if (!reported_) {
            reported_ = true;
            k->ReportError(this, 0, "Spike Painter error: Draw", nullptr, nullptr, 0);
        }
    }
    return kOk;
}

} // namespace qor::spike
