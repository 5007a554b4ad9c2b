// QorExtendedVideo: resources and the object creator.
#include "mosaic.h"
#include "qor/os/resources.h"

QOR_MODULE_RESOURCES({
    .strings = {{1, "ExtendedVideo"}, {1000, "Extended Video"}},
    .bitmaps = {{0, "MAINTOOLBAR.ACQ.ICON0", "res/mosaic.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON0M", "res/mosaic_small.bmp"}},
    .dialogs = {qor::mosaic::MosaicTemplate()},
})

namespace qor::mosaic {
namespace {
// Pairs each class name with the function that makes the object; the tests find the mosaic
// supporter by the first name.
const sdk::CreatorEntry kObjects[] = {
    {"Supporter.ExtendedVideo", &sdk::Make<MosaicSupporter>},
    {"Supporter.InitVideo", &sdk::Make<InitVideoSupporter>},
    {"Commander.ExtendedVideo", &MakeMosaicCommander},
};
} // namespace
} // namespace qor::mosaic

// The qualified name reaches the table although it sits in an unnamed namespace.
QOR_DEFINE_OBJECT_CREATOR(qor::mosaic::kObjects)
