// "Painter.Spike": on spectrum areas, in service mode, a line from the value each recorded spike
// and replaced bad pixel had before the correction to its value now, with its label.
#pragma once

#include "qor/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::spike {

class SpikePainter : public sdk::ObjectBase<IQorPainter> {
public:
    HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t, IQorObject*, IQorObject*) override;
    HResult Render(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject*,
                   std::int32_t*) override {
        return kOk;
    }
    HResult Draw(std::uint32_t callFlags, DcHandle dc, Rect* plotRect, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* redraw) override;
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

private:
    bool reported_ = false;
};

} // namespace qor::spike
