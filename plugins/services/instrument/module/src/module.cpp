// QorInstrument: the spectrometer description object.
#include "qor/os/resources.h"
#include "spectrometer_object.h"

using namespace qor::os::res;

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
})

namespace {
const qor::sdk::CreatorEntry kObjects[] = {
    {"Spectrometer", &qor::sdk::Make<qor::services::SpectrometerObject>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
