#pragma once
// Signature pictures: a user's image file (a Windows bitmap, checked before it is decoded) and
// the painter that marks signed data.

#include <optional>
#include <string>

#include "qor/display/painter_base.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/dc.h"

namespace qor::cfr {

// Loads a bitmap file; refuses a file whose header claims a picture beyond 4096 x 4096 or
// that is no picture. Leading blanks of the path are ignored.
std::optional<ui::Bitmap> LoadSignatureImage(const std::string& path);

class SignaturePainter final : public display::PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* flags, std::int32_t, IQorObject*, IQorObject*) override;
    HResult Draw(std::uint32_t callFlags, DcHandle dc, Rect* plotRect, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* redraw) override;

private:
    ui::Bitmap marks_[3];
    bool loaded_ = false;
};

} // namespace qor::cfr
