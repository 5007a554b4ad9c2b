// QorMultiPoint: the string table, the toolbar image and the creator.
#include "objects.h"
#include "qor/os/resources.h"

QOR_MODULE_RESOURCES({
    .strings = {{1, "MultiPoint"}, {1000, "MultiPoint"}},
    .bitmaps = {{0, "MAINTOOLBAR.ACQ.ICON0", "res/multipoint.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON0M", "res/multipoint.bmp"}},
})

namespace {
using namespace qor::multipoint;
// FindList asks the kernel for "Sample.MultiPointList" by this very spelling. A name changed here
// alone would leave that lookup without its object, and RecorderMultiPoint::Init would fail.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.MultiPoint", &qor::sdk::Make<CommanderMultiPoint>},
    {"Sample.MultiPointList", &qor::sdk::Make<MultiPointList>},
    {"Recorder.MultiPoint", &qor::sdk::Make<RecorderMultiPoint>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
