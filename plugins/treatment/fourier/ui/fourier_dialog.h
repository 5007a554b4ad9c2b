// The "Fourier" dialog (22000) of "Commander.Fourier", with the area "Forier" that shows the
// transform: a library of its own over the window layer; the module installs it, the tests link it.
#pragma once

class QWidget;

namespace qor::fourier {

class FourierCommander;

void InstallFourierDialog();
// The commander's open dialog window, or null.
QWidget* FourierDialogWindow(FourierCommander& commander);
// The window of the area "Forier" inside it, or null.
QWidget* FourierAreaWindow(FourierCommander& commander);

} // namespace qor::fourier

#include "qor/display/painter_base.h"

namespace qor::fourier {

// "Painter.Fourier" (areas of type "Fourier"): the apodisation window (green) and the "Traffic"
// filter (blue) over the kept part of the frequency axis, up to the limit pointer.
class FourierPainter : public display::PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t, IQorObject*, IQorObject*) override {
        // one-dimensional, for each data object, in every class of drawing the areas ask for
        if (paintFlags) *paintFlags = 0x744;
        return kOk;
    }
    HResult Draw(std::uint32_t flags, DcHandle dc, Rect* rect, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* extra) override;
};

} // namespace qor::fourier
