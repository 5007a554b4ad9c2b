// The base of the painters: every painter slot with its default (nothing to paint, no
// paint-info flags, events left unhandled, nothing changed). A painter overrides the slots it
// uses; the painters module and every module that carries a painter of its own derive from it.
#pragma once

#include <cstdint>

#include "qor/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::sdk {

class PainterBase : public ObjectBase<IQorPainter> {
public:
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0;
        return kOk;
    }
    HResult Render(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject*,
                   std::int32_t*) override {
        return kOk;
    }
    HResult Draw(std::uint32_t, DcHandle, Rect*, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        return kOk;
    }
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

} // namespace qor::sdk
