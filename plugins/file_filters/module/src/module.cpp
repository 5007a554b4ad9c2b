// QorPrandelFile: the file filters, found through the registration key "FileManager".
#include "filters.h"

using namespace qor;

namespace {
// The creator looks a name up here without regard to case and fails for one that is missing, so
// each name registered below needs its row. The order of the rows does not matter for
// registration.
const sdk::CreatorEntry kObjects[] = {
    {"FileFilter.Prandel", &sdk::Make<filters::PrandelFileFilter>},
    {"FileFilter.Text", &sdk::Make<filters::TextFileFilter>},
    {"FileFilter.Grams", &sdk::Make<filters::SpcFileFilter>},
    {"FileFilter.XTIFF", &sdk::Make<filters::TaggedFileFilter>},
    {"FileFilter.TIFF", &sdk::Make<filters::TiffImageFilter>},
    {"FileFilter.Image", &sdk::Make<filters::ImageFileFilter>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_DEFINE_INIT {
    // The order of this list is the order in which an index walk over "FileManager" returns the
    // filters; the module test compares it name by name.
    for (const char* name : {"FileFilter.Prandel", "FileFilter.Grams", "FileFilter.XTIFF", "FileFilter.TIFF",
                             "FileFilter.Text", "FileFilter.Image"})
        kernel->AddRegistration("FileManager", name, 0, 0, nullptr);
    return kOk;
}
