// QorPL: the string table with the registrations, the toolbar images and the creator.
#include "objects.h"
#include "qor/os/resources.h"

// The second line of a registration names an object by the string the creator table below answers
// to, so the two must be renamed together. Painter.Pointer is the exception: this module has no
// entry for it.
QOR_MODULE_RESOURCES({
    .strings = {{1, "PL"},
                // The toolbar buttons' texts (their tips and status-bar prompts).
                {1000, "PL properties"},
                {1001, "Automated PL"},
                {2000, "Projector\nProjector.PL"},
                {2001, "AreaType.PL\n2D"},
                {2002, "Area.PL\nPainter.PL\n-10"},
                {2003, "Area.Histogram\nPainter.PL\n-10"},
                {2004, "Area.PL\nPainter.Pointer(Mode=1,ParamName=SpLimits)\n100"},
                {2005, "MultiWell\nMWOutput.PL"}},
    .bitmaps = {{0, "MAINTOOLBAR.TREAT.ICON0", "res/pl.bmp"},
                {0, "MAINTOOLBAR.TREAT.ICON0M", "res/pl.bmp"},
                {0, "MAINTOOLBAR.TREAT.ICON1", "res/pl_automated.bmp"},
                {0, "MAINTOOLBAR.TREAT.ICON1M", "res/pl_automated.bmp"}},
})

namespace {
using namespace qor::pl;
// Other code finds "Projector.PL" by name and casts the result to PLProjector without a check, so
// that entry must go on making exactly this class.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Projector.PL", &qor::sdk::Make<PLProjector>},      {"Commander.PL", &qor::sdk::Make<PLCommander>},
    {"Painter.PL", &qor::sdk::Make<PLPainter>},          {"Recorder.PL", &qor::sdk::Make<PLRecorder>},
    {"MWOutput.PL", &qor::sdk::Make<PLMultiWellOutput>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
