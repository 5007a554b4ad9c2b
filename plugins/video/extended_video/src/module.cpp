// QorExtendedVideo: resources and the object creator.
#include "mosaic.h"
#include "qor/os/resources.h"

QOR_MODULE_RESOURCES({
    .strings = {{1, "ExtendedVideo"}},
})

namespace qor::mosaic {
namespace {
const sdk::CreatorEntry kObjects[] = {
    {"Supporter.ExtendedVideo", &sdk::Make<MosaicSupporter>},
    {"Supporter.InitVideo", &sdk::Make<InitVideoSupporter>},
};
} // namespace
} // namespace qor::mosaic

QOR_DEFINE_OBJECT_CREATOR(qor::mosaic::kObjects)
