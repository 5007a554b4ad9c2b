// QorModel: the module frame. The registrations are strings of the module (2000-2003).
#include "model_commander.h"
#include "qor/os/resources.h"
#ifdef QOR_MODEL_WITH_UI
#include "model_ui.h"
#endif

namespace {
// Ties the module to its host: the table maps object names to their factories, and the resource
// strings refer to the same names. The painter and the dialog exist only in builds with
// QOR_MODEL_WITH_UI.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.Model", &qor::sdk::Make<qor::model::ModelCommander>},
#ifdef QOR_MODEL_WITH_UI
    {"Painter.Model", &qor::sdk::Make<qor::model::ModelPainter>},
#endif
};
} // namespace
QOR_DEFINE_OBJECT_CREATOR(kObjects)
#ifdef QOR_MODEL_WITH_UI
QOR_DEFINE_INIT {
    // Without these hooks the commander's OnCommand opens nothing.
    qor::model::InstallModelDialog();
    return qor::kOk;
}
#endif

using namespace qor::os::res;
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "Model"},
            {1000, "Modelling"},
            {2000, "Area.Point\nPainter.Model"},
            {2001, "Mapper\nCommander.Model"},
            {2002, "AreaType.Score\n2D"},
            {2003, "Area.Score\nPainter.Pointer(Mode=1,ParamName=SpLimits)\n100"},
        },
    .bitmaps = {{0, "MAINTOOLBAR.SPIM.ICON0", "res/model.bmp"},
                {0, "MAINTOOLBAR.SPIM.ICON0M", "res/model_small.bmp"}},
})
