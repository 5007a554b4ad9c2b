// QorProfiler: the module's resources, start-up and object creator.

#include "profiler.h"
#include "profiler_ids.h"
#include "qor/os/resources.h"

using namespace qor::os::res;

QOR_MODULE_RESOURCES({
    .strings = {{1, "Profiler"}, {2000, "Pool.Init\nCommander.Profiler"}},
    .menus = {{.id = 101, .name = "MAINMENU.OPTION.MENU0", .items = {Item(1, "Profiles...")}}},
    .bitmaps = {{0, "Del", "res/del.bmp"}, {0, "Down", "res/down.bmp"}, {0, "Up", "res/up.bmp"}},
    .dialogs = qor::profiler::DialogTemplates(),
})

namespace {
// The creator finds the commander under this name, the one the second line of string 2000 also
// carries, so the two must stay the same.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.Profiler", &qor::sdk::Make<qor::profiler::ProfilerCommander>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
QOR_DEFINE_INIT {
    // A standard exception from start-up becomes a failure result here instead of leaving the
    // module.
    try {
        return qor::profiler::StartUp(kernel);
    } catch (const std::exception&) {
        return qor::kFail;
    }
}
