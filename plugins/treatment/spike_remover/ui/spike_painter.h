// "Painter.Spike": on spectrum areas, in service mode, a line from the value each recorded spike
// and replaced bad pixel had before the correction to its value now, with its label.
#pragma once

#include "qor/display/painter_base.h"
#include "qor/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::spike {

class SpikePainter : public display::PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t, IQorObject*, IQorObject*) override;
    HResult Draw(std::uint32_t callFlags, DcHandle dc, Rect* plotRect, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* redraw) override;

private:
    bool reported_ = false;
};

} // namespace qor::spike
