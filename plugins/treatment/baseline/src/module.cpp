// QorBaseline: the module frame.
#include "baseline.h"
#include "qor/os/resources.h"
#ifdef QOR_BASELINE_WITH_UI
#include "baseline_dialog.h"
#include "baseline_painter.h"
#endif

namespace {
// Pairs each creator name with its factory. The registrations in the init block below use the same
// strings, so a rename must be made in both places.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.Baseline", &qor::sdk::Make<qor::baseline::BaselineCommander>},
    {"Operator.Baseline", &qor::sdk::Make<qor::baseline::BaselineOperator>},
    {"Baseline", &qor::sdk::Make<qor::baseline::BaselineObject>},
    {"Modifier.Baseline", &qor::sdk::Make<qor::baseline::BaselineModifier>},
#ifdef QOR_BASELINE_WITH_UI
    {"Painter.Baseline", &qor::sdk::Make<qor::baseline::BaselinePainter>},
#endif
};
} // namespace
QOR_DEFINE_OBJECT_CREATOR(kObjects)
QOR_DEFINE_INIT {
#ifdef QOR_BASELINE_WITH_UI
    qor::baseline::InstallBaselineDialog();
    // Stands under the same build condition as the painter's row in the table, so the name
    // registered here has a factory behind it.
    kernel->AddRegistration("Area.All", "Painter.Baseline", 0, 0, nullptr);
#endif
    kernel->AddRegistration("Mapper", "Operator.Baseline", 0, 0, nullptr);
    kernel->AddRegistration("UnitModifier", "Modifier.Baseline", 0, 0, nullptr);
    return qor::kOk;
}

using namespace qor::os::res;
// Tips 100 and 101 and the two tool-pane icons run in the same order, add and then remove, which
// is also the order of the painter's funcMode values 0 and 1.
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "Baseline"},
            {100, "Add baseline points"},
            {101, "Remove baseline points"},
            {1000, "Baseline correction"},
            {3000, "Close"},
            {3001, "Clear"},
        },
    .bitmaps = {{0, "MAINTOOLBAR.TREAT.ICON0", "res/baseline.bmp"},
                {0, "MAINTOOLBAR.TREAT.ICON0M", "res/baseline.bmp"},
                {0, "TOOLPANE.PAINTER.BASELINE.ICON0", "res/baseline_add.bmp"},
                {0, "TOOLPANE.PAINTER.BASELINE.ICON1", "res/baseline_remove.bmp"}},
})
