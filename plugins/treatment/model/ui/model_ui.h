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

#include "qor/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::model {

// "Painter.Model" (point areas): in the area "Model<1>" it draws the models of the active
// spectral image weighted by the scores of the spectrum last scored for the map analysis,
// through the area's curve painters, optionally their sum, and a legend with each model's share.
class ModelPainter : public sdk::ObjectBase<IQorPainter> {
public:
    HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t what, IQorObject*, IQorObject*) override {
        if (paintFlags) *paintFlags = what == 1 ? 1860u : 0u;
        return kOk;
    }
    HResult Render(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject*,
                   std::int32_t*) override {
        return kOk;
    }
    HResult Draw(std::uint32_t flags, DcHandle dc, Rect* rect, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* extra) override;
    HResult Reserved11(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject*,
                       std::int32_t*) override {
        return kOk;
    }
    HResult OnMouseMove(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        return kOk;
    }
    HResult OnMouseClick(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*,
                         std::int32_t*) override {
        return kOk;
    }
    HResult OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        return kOk;
    }
    HResult OnSetCursor(std::int32_t, std::int32_t, double, double, CursorHandle*, IQorObject*, void*,
                        IQorObject*, std::uint32_t*) override {
        return kOk;
    }
    HResult Reserved16(std::int32_t) override { return kOk; }
    HResult SetRange(const double*, std::int32_t) override { return kOk; }
    HResult Reserved18(std::uint32_t, DcHandle, IQorObject*, void*, double*, double*, void*) override {
        return kOk;
    }
    HResult OnKeyDown(std::int32_t, std::int32_t, Word, IQorObject*, void*, IQorObject*,
                      std::int32_t*) override {
        return kOk;
    }
    HResult EditObject(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*,
                       std::int32_t) override {
        return kOk;
    }
};

} // namespace qor::model
