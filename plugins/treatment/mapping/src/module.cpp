// QorMapping: the module frame.
#include "mapper.h"
#include "qor/os/resources.h"
#ifdef QOR_MAPPING_WITH_UI
#include "mapper_dialogs.h"
#endif

namespace {
// Each row ties a class name to the factory that makes it. The string is the lookup key, and
// "Painter.Mapper" also appears in resource string 2000, so the two must be renamed together.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.Mapper", &qor::sdk::Make<qor::mapping::Mapper>},
    {"Object.MapperAcq", &qor::sdk::Make<qor::mapping::MapperAcq>},
    {"Painter.Mapper", &qor::sdk::Make<qor::mapping::MapperPainter>},
};
} // namespace
QOR_DEFINE_OBJECT_CREATOR(kObjects)
#ifdef QOR_MAPPING_WITH_UI
QOR_DEFINE_INIT {
    // Hands the dialog functions to the mapper as hooks, so mapper.h needs no window code; a build
    // without QOR_MAPPING_WITH_UI has no such step.
    qor::mapping::InstallMapperDialogs();
    return qor::kOk;
}
#endif

using namespace qor::os::res;
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "Mapper"},
            {1000, "Map analysis"},
            {1001, "Create spectral profile"},
            {2000, "Area.Point\nPainter.Mapper"},
        },
    .bitmaps = {{0, "MAINTOOLBAR.SPIM.ICON0", "res/mapping.bmp"},
                {0, "MAINTOOLBAR.SPIM.ICON0M", "res/mapping_small.bmp"},
                {0, "MAINTOOLBAR.SPIM.ICON1", "res/profile.bmp"},
                {0, "MAINTOOLBAR.SPIM.ICON1M", "res/profile_small.bmp"}},
})
