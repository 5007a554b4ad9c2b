// The module QorOrvella: the creator of the nine detector names and the module's resources
// (the instrument-pool entries of the configuration program and the panels' templates).

#include "detector.h"
#include "qor/os/resources.h"

namespace {

using namespace qor;

// All names in the table share this one function, so the new object is not told here which name
// was asked for. The nothrow form makes a failed allocation yield null, so whoever calls the
// creator must expect one.
IQorObject* MakeDetector() {
    return new (std::nothrow) orvella::OrvellaDetector();
}

// Each name must match the second field of a pool string in the resources below: string 6004
// offers Detector.OrvellaINGAS under the label Orvella InGaAs. A new detector needs an entry in
// both places.
const sdk::CreatorEntry kObjects[] = {
    {"Detector.Orvella", &MakeDetector},      {"Detector.Orvella2", &MakeDetector},
    {"Detector.OrvellaINGAS", &MakeDetector}, {"Detector.Velloran", &MakeDetector},
    {"Detector.VelloranZUV", &MakeDetector},  {"Detector.OKVCompact", &MakeDetector},
    {"Detector.InGaAsQ52", &MakeDetector},    {"Detector.CCDQ52", &MakeDetector},
    {"Detector.ZQOEM", &MakeDetector},
};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_MODULE_RESOURCES({
    .strings =
        {
            {6000, "Pool.Detector\nDetector.Velloran\n0\nVelloran"},
            {6001, "Pool.Detector\nDetector.Orvella\n0\nOrvella"},
            {6002, "Pool.Detector\nDetector.Orvella2\n0\nOrvella (2)"},
            {6003, "Pool.Detector\nDetector.VelloranZUV\n0\nVelloran InGaAs"},
            {6004, "Pool.Detector\nDetector.OrvellaINGAS\n0\nOrvella InGaAs"},
            {6005, "Pool.Detector\nDetector.CCDQ52\n0\nZQ Q52"},
            {6006, "Pool.Detector\nDetector.InGaAsQ52\n0\nZQ Q52 InGaAs"},
            {6007, "Pool.Detector\nDetector.OKVCompact\n0\nOKVCompact"},
            {6008, "Pool.Detector\nDetector.ZQOEM\n0\nOKVOEM"},
        },
})
