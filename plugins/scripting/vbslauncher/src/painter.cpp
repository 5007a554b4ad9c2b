// "Painter.ActiveXPainter": up to ten white boxes with a text that scripts place on the spectra
// of an area, each with a leader line to a point of the spectrum.
#include <algorithm>
#include <cstring>

#include "launcher.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"

namespace qor::vbs {

using os::LOGBRUSH;
using os::LOGFONT;
using os::RECT;

// The arrays run in parallel: index i of each describes one box. They are registered by name so
// that scripts can fill them, and Draw reads the same storage at each paint.
HResult ActiveXPainter::Init() {
    IHostKernel* k = K();
    k->RegisterParam(this, "BoxX", boxX, PARAM_DOUBLE, kBoxes);
    k->RegisterParam(this, "BoxY", boxY, PARAM_DOUBLE, kBoxes);
    k->RegisterParam(this, "BoxSizeX", boxSizeX, PARAM_DOUBLE, kBoxes);
    k->RegisterParam(this, "BoxSizeY", boxSizeY, PARAM_DOUBLE, kBoxes);
    k->RegisterParam(this, "SpectrumID", spectrumId, PARAM_UINT32, kBoxes);
    k->RegisterParam(this, "Active", active, PARAM_UINT32, kBoxes);
    k->RegisterParam(this, "MaxBox", &maxBox, PARAM_UINT32, 1);
    k->RegisterParam(this, "Text", text, PARAM_STRING, kBoxes);
    k->RegisterParam(this, "Value", value, PARAM_FLOAT, kBoxes);
    return kOk;
}

// The answer is the same for every area and object.
HResult ActiveXPainter::GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*, IQorObject*) {
    if (flags) *flags = 0x275C;
    return kOk;
}

// Draws each box in three steps: white area with outline, text, then the leader line. Without a
// device context, plot rectangle or data there is nothing to draw, which counts as success.
HResult ActiveXPainter::Draw(std::uint32_t, DcHandle handle, Rect* plot, IQorObject* data, void* drawing,
                             IQorObject*, std::int32_t*) {
    auto* dc = static_cast<ui::DC*>(handle);
    auto* context = static_cast<display::CAreaDrawContext*>(drawing);
    if (!dc || !plot || !data) return kOk;
    std::int32_t id = 0;
    K()->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const int w = plot->right - plot->left, h = plot->bottom - plot->top;
    // The arrays hold ten boxes: a larger "MaxBox" still draws ten.
    const std::uint32_t n = std::min<std::uint32_t>(maxBox, kBoxes);
    for (std::uint32_t i = 0; i < n; ++i) {
        try {
            if (active[i] != 1) continue;
            // An id of 0 puts the box on every spectrum; any other must equal the id of the data
            // being drawn.
            if (spectrumId[i] != 0 && spectrumId[i] != static_cast<std::uint32_t>(id)) continue;
            // The point of the spectrum at the box's position.
            float x = value[i], y = 0;
            std::int32_t index = 0;
            static_cast<IQorDataMatrix*>(data)->FindAxisIndex(-1, &index, &x, nullptr, &y, 0, ELEM_FLOAT);
            int px = 0, py = 0;
            if (context) context->DataToDevice(value[i], y, &px, &py);
            // Positions and sizes are percentages of the plot. With a plot 800 wide starting at
            // 100, a BoxX of 25 puts the left edge at 100 + 200 = 300.
            const int left = plot->left + static_cast<int>(w * boxX[i] * 0.01);
            const int top = plot->top + static_cast<int>(h * boxY[i] * 0.01);
            const int width = static_cast<int>(w * boxSizeX[i] * 0.01);
            const int height = static_cast<int>(h * boxSizeY[i] * 0.01);
            const int right = left + width, bottom = top + height;
            LOGBRUSH white;
            white.lbStyle = 0;
            white.lbColor = 0xFFFFFF;
            dc->FillRect(RECT{left, top, right, bottom}, white);
            // The outline is one closed path, each line starting where the last one ended.
            dc->MoveTo(left, top);
            dc->LineTo(left, bottom);
            dc->LineTo(right, bottom);
            dc->LineTo(right, top);
            dc->LineTo(left, top);
            LOGFONT font;
            // The letters scale with the plot: one 600 high and 950 wide gives a height of 20 and
            // a width of 10.
            font.lfHeight = h / 30;
            font.lfWidth = w / 95;
            font.lfWeight = 1;
            font.lfCharSet = 0;       // ANSI_CHARSET
            font.lfOutPrecision = 3;  // OUT_STRING_PRECIS
            font.lfClipPrecision = 4; // CLIP_CHARACTER_PRECIS
            font.lfQuality = 1;       // DRAFT_QUALITY
            std::strncpy(font.lfFaceName, "Arial", sizeof font.lfFaceName - 1);
            // The former font is kept and selected again after the text, so the choice does not
            // outlast this box.
            const LOGFONT old = dc->SelectFont(font);
            dc->TextOut(left + font.lfWidth, top + font.lfHeight / 4, text[i]);
            dc->SelectFont(old);
            const int mid = top + height / 2;
            // The line leaves from the side facing the point, with a stub of 10 pixels before it
            // slants. With the right edge at 300, a point at 311 uses that side, while one at 305
            // is too near and gets a stub from the top or bottom.
            if (px > right + 10) {
                dc->MoveTo(right, mid);
                dc->LineTo(right + 10, mid);
            } else if (px < left - 10) {
                dc->MoveTo(left, mid);
                dc->LineTo(left - 10, mid);
            } else {
                const int centre = left + width / 2;
                // Device y grows downwards, so a larger py lies below the middle.
                const int edge = py > mid ? bottom : top;
                const int out = py > mid ? bottom + 10 : top - 10;
                dc->MoveTo(centre, edge);
                dc->LineTo(centre, out);
            }
            // Continues from the end of the stub, so each branch above must leave the pen there.
            dc->LineTo(px, py);
        } catch (...) {
            // One failing box ends the drawing; those after it are not tried.
            Box("Draw", "QorActiveXPainter error", ui::MB_ICONERROR);
            return kFail;
        }
    }
    return kOk;
}

} // namespace qor::vbs
