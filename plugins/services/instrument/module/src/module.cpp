// QorInstrument: the spectrometer description object.
#include "qor/os/resources.h"
#include "spectrometer_object.h"

using namespace qor::os::res;

// Declares what the module offers: numbered strings for its name and configuration entries, the
// bitmaps of the configuration tree, and the table from which its one object is created. There is
// no logic here; the object's behaviour lies in SpectrometerObject, reached through the factory in
// the table.
QOR_MODULE_RESOURCES({
    .strings = {{1, "Instrument"},
                {2000, "Pool.Init\nSpectrometer"},
                {6000, "Config.Application\nConfig.Instrument"},
                {6001, "Config.Instrument\nConfig.Detector\n0\nMain Detector\n0\n-1\nMain"},
                {6002, "Config.Instrument\nConfig.Detector\n0\nSecond Detector\n0\n256\nSecond"},
                {6003, "Config.Instrument\nConfig.Spectrograph"},
                {6004, "Config.Instrument\nConfig.Premono\n0\nPremono\n0\n8192"},
                {6005, "Config.Instrument\nConfig.Grating"},
                {6006, "Config.Instrument\nConfig.Microscope\n0\nMicroscope\n0\n2"},
                {6007, "Config.Instrument\nConfig.Filter\n0\nFilter\n0\n64"},
                {6008, "Config.Instrument\nConfig.Laser"}},
    // The pictures of the configuration tree's nodes.
    .bitmaps = {{0, "CONFIG.DETECTOR.ICON", "res/config_detector.bmp"},
                {0, "CONFIG.FILTER.ICON", "res/config_filter.bmp"},
                {0, "CONFIG.GRATING.ICON", "res/config_grating.bmp"},
                {0, "CONFIG.HOLE.ICON", "res/config_hole.bmp"},
                {0, "CONFIG.INSTRUMENT.ICON", "res/config_instrument.bmp"},
                {0, "CONFIG.LASER.ICON", "res/config_laser.bmp"},
                {0, "CONFIG.MICROSCOPE.ICON", "res/config_microscope.bmp"},
                {0, "CONFIG.PREMONO.ICON", "res/config_premono.bmp"},
                {0, "CONFIG.SLIT.ICON", "res/config_slit.bmp"},
                {0, "CONFIG.SPECTROGRAPH.ICON", "res/config_spectrograph.bmp"}},
})

namespace {
// Pairs an object name with the factory that makes it; a further object needs a row of its own.
// The name is spelled as in string 2000.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Spectrometer", &qor::sdk::Make<qor::services::SpectrometerObject>},
};
} // namespace

// Has to stay in the same source file as kObjects, which the unnamed namespace hides from others.
QOR_DEFINE_OBJECT_CREATOR(kObjects)
