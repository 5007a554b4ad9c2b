#pragma once
// Signature pictures: a user's image file (a Windows bitmap, checked before it is decoded) and
// the painter that marks signed data.

#include <optional>
#include <string>

#include "qor/sdk/object_base.h"
#include "qor/ui/dc.h"

namespace qor::cfr {

// Loads a bitmap file; refuses a file whose header claims a picture beyond 4096 x 4096 or
// that is no picture. Leading blanks of the path are ignored.
std::optional<ui::Bitmap> LoadSignatureImage(const std::string& path);

class SignaturePainter final : public sdk::ObjectBase<IQorPainter> {
public:
    HResult GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*, IQorObject*) override;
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
    ui::Bitmap marks_[3];
    bool loaded_ = false;
};

} // namespace qor::cfr
