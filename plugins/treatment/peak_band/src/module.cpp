// QorPeakBand: the module frame.
#include "peak.h"
#include "qor/os/resources.h"

#include <new>
#ifdef QOR_PEAK_WITH_UI
#include "peak_dialogs.h"
#include "peak_painter.h"
#endif

namespace {
// Gives the kernel a table that links object names to the functions that create them, then
// registers the mapper, the unit modifier and two parameter areas when the module is initialised.
// The painters and the panel dialogs exist only in builds with QOR_PEAK_WITH_UI; the commander,
// operator and modifier are there in both. Strings and bitmaps follow as module resources.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.Peak", &qor::sdk::Make<qor::peak::PeakCommander>},
    {"Operator.Peak", &qor::sdk::Make<qor::peak::PeakOperator>},
#ifdef QOR_PEAK_WITH_UI
    {"Painter.Peak",
     [] { return static_cast<qor::IQorObject*>(new (std::nothrow) qor::peak::PeakPainter(false)); }},
    {"Painter.PeakView",
     [] { return static_cast<qor::IQorObject*>(new (std::nothrow) qor::peak::PeakPainter(true)); }},
#endif
    {"Modifier.Peak", &qor::sdk::Make<qor::peak::PeakModifier>},
};
} // namespace
QOR_DEFINE_OBJECT_CREATOR(kObjects)
QOR_DEFINE_INIT {
#ifdef QOR_PEAK_WITH_UI
    // Puts the window side's hooks in place; without them the commander runs with no panel.
    qor::peak::InstallPeakDialogs();
#endif
    // The registered name must match an entry of kObjects, as must "Modifier.Peak" below.
    kernel->AddRegistration("Mapper", "Operator.Peak", 0, 0, nullptr);
    kernel->AddRegistration("UnitModifier", "Modifier.Peak", 0, 0, nullptr);
    kernel->AddRegistration("AreaType.Param", "2D", 0, 0, nullptr);
    kernel->AddRegistration("Area.Param", "Painter.Pointer(Mode=1,ParamName=SpLimits)", 0, 100, nullptr);
    return qor::kOk;
}

using namespace qor::os::res;
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "Peak"},
            {100, "Add peak"},
            {101, "Adjust peak"},
            {102, "Remove peak"},
            {1000, "Peak searching and fitting"},
        },
    .bitmaps = {{0, "MAINTOOLBAR.TREAT.ICON0", "res/peak.bmp"},
                {0, "MAINTOOLBAR.TREAT.ICON0M", "res/peak.bmp"},
                {0, "TOOLPANE.PAINTER.PEAK.ICON0", "res/peak_add.bmp"},
                {0, "TOOLPANE.PAINTER.PEAK.ICON1", "res/peak_adjust.bmp"},
                {0, "TOOLPANE.PAINTER.PEAK.ICON2", "res/peak_remove.bmp"}},
})
