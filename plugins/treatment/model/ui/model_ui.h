// The "Model" dialog (8000) of "Commander.Model":
// a library of its own over the window layer; the module installs it, the tests link it.
#pragma once

class QWidget;

namespace qor::model {

class ModelCommander;

void InstallModelDialog();
// The commander's open dialog window, or null.
QWidget* ModelDialogWindow(ModelCommander& commander);

} // namespace qor::model

#include "qor/display/painter_base.h"

namespace qor::model {

// "Painter.Model" (point areas): in the area "Model<1>" it draws the models of the active
// spectral image weighted by the scores of the spectrum last scored for the map analysis,
// through the area's curve painters, optionally their sum, and a legend with each model's share.
class ModelPainter : public display::PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t what, IQorObject*, IQorObject*) override {
        if (paintFlags) *paintFlags = what == 1 ? 1860u : 0u;
        return kOk;
    }
    HResult Draw(std::uint32_t flags, DcHandle dc, Rect* rect, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* extra) override;
};

} // namespace qor::model
