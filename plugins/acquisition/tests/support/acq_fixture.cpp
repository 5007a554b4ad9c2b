/*
 * Builds the plug-in tree an acquisition test runs on and gives the tests their way to drive and
 * read it. The constructor fills the tree before Start() loads it; afterwards time moves only
 * through idle passes, which RunToEnd() repeats until the kernel's busy state clears. The readers
 * copy results out as vectors, to be compared with the counts Expected() computes.
 */
#include "acq_fixture.h"

#include <stdlib.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace qor::acqtest {

int ScriptedUi::MessageBox(const char* text, const char* title, int, bool) {
    boxes.push_back({text ? text : "", title ? title : ""});
    if (answers.empty()) return 1;
    const int a = answers.front();
    answers.pop_front();
    return a;
}

AcqTest::AcqTest() : KernelTest("qor-acq") {
    const std::string bin = QOR_TEST_BIN_DIR;
    Tree().AddModules(bin, "Acquisition", {"QorAcquisition"});
    Tree().AddModules(bin, "Basic", {"QorDataObject"});
    Tree().Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqFixture.so", "PlugIns/Basic/QorAcqFixture.so");
    const std::string recorder = bin + "/PlugIns/Basic/QorRecorder.so";
    if (fs::exists(recorder)) Tree().Copy(recorder, "PlugIns/Basic/QorRecorder.so");
}

AcqTest::~AcqTest() {
    // ui is destroyed before the base class destructor runs, so the kernel started with its
    // address must stop here.
    StopKernel();
}

bool AcqTest::Acquiring() {
    std::int32_t busy = 0;
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    return busy & 0x8;
}

bool AcqTest::RunToEnd(int maxPasses, std::uint32_t ms) {
    for (int i = 0; i < maxPasses; ++i) {
        if (!Acquiring()) {
            Idle(2, ms); // the stopped process is released
            return true;
        }
        Idle(1, ms);
    }
    // The last pass may have ended the run; in that case the two releasing passes above are not
    // made.
    return !Acquiring();
}

std::vector<float> AcqTest::Block(IQorObject* data, std::int64_t block) {
    const void* p = nullptr;
    std::int32_t n = 0;
    // Null data, a failed call and a missing block all give an empty vector, so check the size
    // before indexing.
    if (!data || Failed(static_cast<IQorDataMatrix*>(data)->GetBlock(block, &p, &n, ELEM_FLOAT)) || !p)
        return {};
    return {static_cast<const float*>(p), static_cast<const float*>(p) + n};
}

std::vector<std::int32_t> AcqTest::Dims(IQorObject* data) {
    std::int32_t n = 0;
    const std::int32_t* sizes = nullptr;
    if (!data || Failed(static_cast<IQorDataMatrix*>(data)->GetDimensions(&n, &sizes, nullptr, 0, nullptr)))
        return {};
    return {sizes, sizes + n};
}

std::vector<float> AcqTest::AxisValues(IQorObject* data, std::int32_t axis, std::int32_t count) {
    std::vector<float> v(static_cast<std::size_t>(count));
    // Results are not checked: a value that could not be read stays 0.
    for (std::int32_t i = 0; i < count; ++i)
        static_cast<IQorDataMatrix*>(data)->GetAxisValue(axis, i, &v[static_cast<std::size_t>(i)], 0,
                                                         ELEM_FLOAT);
    return v;
}

double AcqTest::Expected(double exposure, int pixel, double x, double y, double centre, bool withDark,
                         int columns, double signal, double line) {
    const double wl = centre + (pixel - (columns + 1) / 2.0) * 0.05;
    const double d = (wl - line) / 2.0;
    const double rate = signal * std::exp(-d * d) + 100 + 10 * x + y;
    // For 0.1 s at pixel 512 with the defaults, wl is 499.975 and rate about 5099.22, so 4 x (100
    // + 509.92) rounds to 2440.
    return std::round(4 * ((withDark ? 100 : 0) + exposure * rate)); // frames hold whole counts
}

} // namespace qor::acqtest
