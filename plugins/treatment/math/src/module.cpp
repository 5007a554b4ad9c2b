// QorMath: the module frame.
#include "math_commander.h"
#include "qor/os/resources.h"
#ifdef QOR_MATH_WITH_UI
#include "math_dialog.h"
#endif

namespace {
// Pairs the name under which the object is requested with the function that makes it.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.Math", &qor::sdk::Make<qor::math::MathCommander>},
};
} // namespace
QOR_DEFINE_OBJECT_CREATOR(kObjects)
#ifdef QOR_MATH_WITH_UI
QOR_DEFINE_INIT {
    // Fills the hooks MathCommander calls. In a build without the dialog they stay null, and the
    // commander tests each one before use.
    qor::math::InstallMathDialog();
    return qor::kOk;
}
#endif

using namespace qor::os::res;
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "Math"},
            {2, "Please enter a formula."},
            {1000, "Math\nMath operation"},
        },
    .bitmaps = {{0, "MAINTOOLBAR.TREAT.ICON0", "res/math.bmp"},
                {0, "MAINTOOLBAR.TREAT.ICON0M", "res/math_small.bmp"}},
})
