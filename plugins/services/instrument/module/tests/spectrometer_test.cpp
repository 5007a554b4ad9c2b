// The "Spectrometer" object on a real kernel (no motors: the defaults apply).
#include <cmath>

#include "data_fixture.h"
#include "spectrometer_object.h"

namespace qor::test {
namespace {

// Runs the spectrometer object inside a started kernel with a stub detector, so the expected
// numbers follow from the default parameters and the few values a test sets. The fixture registers
// both factories and starts the kernel; each test then fetches the object by name and drives it
// through its interface and its public fields. The tests cover wavelength axes, detector zones,
// the device table and the video and scanner tables. Statements within a test build on the state
// left by the earlier ones, so their order matters.
class FakeDetector : public sdk::ObjectBase<IQorDetector> {
public:
    HResult GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* width,
                            std::uint32_t* flags) override {
        if (columns) *columns = 1024;
        if (rows) *rows = 256;
        if (width) *width = 20.0;
        if (flags) *flags = 0;
        return kOk;
    }
    HResult Start(const void*, std::int32_t, std::int32_t, double) override { return kOk; }
    // No test here acquires data: a wavelength axis needs only the sensor's size and pixel width.
    HResult GetData(const void*, std::int32_t, std::int32_t*, std::int32_t*, void**, std::int32_t*,
                    std::int32_t*, Word, double*, std::uint32_t*) override {
        return kFail;
    }
    HResult GetStatus(std::uint32_t*) override { return kOk; }
    HResult Stop() override { return kOk; }
    HResult SetShutter(std::int32_t) override { return kOk; }
    HResult GetSensorInfo(const char*, void*, std::int32_t*) override { return kFail; }
    HResult Configure(const char*, void*, std::int32_t) override { return kFail; }
    HResult GetUnits(Word, Word, Word, Word, Word, Word, Word) override { return kFail; }
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kOk; }
};

class SpectrometerTest : public DataKernelTest {
protected:
    void SetUp() override {
        TestFactories()["Spectrometer"] = [] { return new services::SpectrometerObject(); };
        TestFactories()["Detector.Fake"] = [] { return new FakeDetector(); };
        Start();
    }
    services::SpectrometerObject* S() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Spectrometer", nullptr, &o, nullptr, nullptr), kOk);
        // The cast goes down through the interface to the class, to reach the public fields. It is
        // unchecked, so the name must stay registered to this class.
        return static_cast<services::SpectrometerObject*>(static_cast<IQorSpectrometer*>(o));
    }
    // Tests compare this pointer with the one GetDetector gives, which needs the kernel to return
    // the same instance each time.
    IQorObject* Detector() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Detector.Fake", nullptr, &o, nullptr, nullptr), kOk);
        return o;
    }
};

TEST_F(SpectrometerTest, GratingEquationOfTheDefaultInstrument) {
    auto* s = S();
    std::vector<float> v(1024);
    const double centre = 500.0;
    const char* unit = nullptr;
    ASSERT_EQ(s->Calibrate(v.data(), 1024, 0, 1023, &centre, Detector(), 0, &unit, 0), kOk);
    EXPECT_STREQ(unit, "nm");
    EXPECT_NEAR(v[511], 500.0, 1e-4);
    // Pixel 0 is 511 pixels of 20 µm, or 10.22 mm, from the centre. Over a focal length of 800 mm
    // that is about 0.0128 rad, which at 1800 grooves per mm comes to roughly 6 nm.
    EXPECT_NEAR(v[0], 506.004, 1e-3);
    EXPECT_NEAR(v[1023], 493.936, 1e-3);
    // The axis now rises with the pixel number, where it fell before.
    s->optMode = {1, 1, 1, 1};
    float ends[2];
    ASSERT_EQ(s->Calibrate(ends, 2, 0, 1023, &centre, Detector(), 0, nullptr, 0), kOk);
    EXPECT_NEAR(ends[0], 493.948, 1e-3);
    EXPECT_NEAR(ends[1], 506.016, 1e-3);
    const double far = 1200.0;
    // 1800 grooves per mm times 1200 nm is 2.16, but the two sines of the grating equation add up
    // to 2 at most, so no angle reaches this centre.
    EXPECT_EQ(s->Calibrate(v.data(), 1024, 0, 1023, &far, Detector(), 0, nullptr, 0), kFail);
    EXPECT_EQ(v[5], 5.f); // the pixel numbers stay
}

TEST_F(SpectrometerTest, CalcModeTakesTheGeometryOfTheGrating) {
    auto* s = S();
    s->calcMode = 1;
    // The default grating is 1800, so the entry holding 1800 is the one that must match, not the
    // 600 below.
    s->param[23] = 1800;
    s->param[20] = 600;
    s->param[3] = 1000;
    s->param[13] = 5;
    std::vector<float> v(1024);
    const double centre = 500.0;
    ASSERT_EQ(s->Calibrate(v.data(), 1024, 0, 1023, &centre, Detector(), 0, nullptr, 0), kOk);
    double focal = 0;
    // Read after Calibrate, this shows that the 1000 from `param` was used and not the 800 in
    // `focal`.
    s->GetValue(0, &focal, 0);
    EXPECT_EQ(focal, 1000);
    // The spread goes roughly with 1 / focal length: 6.0 nm times 800 / 1000 is about 4.8 nm.
    EXPECT_LT(v[0] - v[511], 506.004 - 500.0); // a longer focal length spreads less
}

TEST_F(SpectrometerTest, ZonesOfTheDetectors) {
    auto* s = S();
    const std::uint32_t* zones = nullptr;
    std::int32_t count = 0;
    const char* name = nullptr;
    ASSERT_EQ(s->SetDetector("Second", nullptr, 0, 0), kOk);
    ASSERT_EQ(s->GetDetector(nullptr, &zones, &count, 0, &name), kOk);
    EXPECT_STREQ(name, "Second");
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::vector<std::uint32_t>(zones, zones + 6),
              std::vector<std::uint32_t>({1, 1024, 1, 146, 156, 10}));
    // Image mode gives the whole sensor, 1024 columns by 256 rows, instead of the strip of rows
    // above.
    ASSERT_EQ(s->GetDetector(nullptr, &zones, &count, 1, nullptr), kOk);
    EXPECT_EQ(std::vector<std::uint32_t>(zones, zones + 6),
              std::vector<std::uint32_t>({1, 1024, 1, 1, 256, 1}));
    const std::uint32_t zone[] = {10, 500, 0, 20, 30};
    // The null name keeps "Second", whose three zones have the indices 0 to 2.
    EXPECT_EQ(s->SetDetector(nullptr, zone, 3, 0), kFail); // beyond "DetLim"
    ASSERT_EQ(s->SetDetector("Main", zone, 1, 0), kOk);
    s->GetDetector(nullptr, &zones, &count, 0, nullptr);
    EXPECT_EQ(count, 6);
    // Zone 1 starts at index 6, so the five values passed in land at 6 to 10.
    EXPECT_EQ(zones[6], 10u);
    EXPECT_EQ(zones[10], 30u);
}

TEST_F(SpectrometerTest, DevicesAndTheActiveDetectorObject) {
    auto* s = S();
    ASSERT_EQ(s->SetDevice("Detector", "Detector.Fake", "Main"), kOk);
    ASSERT_EQ(s->SetDevice("Video", "Video.Emul", nullptr), kOk);
    const char* object = nullptr;
    // The type is matched without regard to case.
    ASSERT_EQ(s->GetDevice("DETECTOR", &object, "Main"), kOk);
    EXPECT_STREQ(object, "Detector.Fake");
    EXPECT_EQ(s->GetDevice("Detector", &object, "Second"), kFail);
    ASSERT_EQ(s->SetDevice("Detector", "Detector.Other", "Main"), kOk); // replaces the pair
    // Two entries of two strings: the second "Detector" call for "Main" overwrote the object name
    // and added nothing.
    EXPECT_EQ(s->devices.size(), 4u);
    ASSERT_EQ(s->SetDevice("Detector", "Detector.Fake", "Main"), kOk);
    s->SetDetector("Main", nullptr, 0, 0);
    IQorObject* det = nullptr;
    ASSERT_EQ(s->GetDetector(&det, nullptr, nullptr, 0, nullptr), kOk);
    EXPECT_EQ(det, Detector());
    s->SetDetector("Second", nullptr, 0, 0);
    // "Second" has no device entry, and the object set for "Main" does not stand in for it.
    EXPECT_EQ(s->GetDetector(&det, nullptr, nullptr, 0, nullptr), kFail);
    // A null type empties the whole table.
    ASSERT_EQ(s->SetDevice(nullptr, nullptr, nullptr), kOk);
    EXPECT_TRUE(s->devices.empty());
}

TEST_F(SpectrometerTest, PhotomultiplierSlotTakesItsConfiguredDetector) {
    auto* s = S();
    // Added after the kernel has started, but before the GetDetector call that needs it.
    TestFactories()["Detector.PMT"] = [] { return new FakeDetector(); };
    s->SetDetector("PMT", nullptr, 0, 0);
    IQorObject* det = nullptr;
    const char* name = nullptr;
    ASSERT_EQ(s->GetDetector(&det, nullptr, nullptr, 0, &name), kOk); // none configured: the emulation
    IQorObject* emulated = nullptr;
    ASSERT_EQ(K().LookupObject("Detector.PMT", nullptr, nullptr, &emulated, nullptr, nullptr), kOk);
    EXPECT_EQ(det, emulated);
    EXPECT_STREQ(name, "PMT");
    ASSERT_EQ(s->SetDevice("Detector", "Detector.Fake", "Main"), kOk);
    // Entries are kept per detector name. Once "PMT" has its own, it wins over the emulation.
    ASSERT_EQ(s->SetDevice("Detector", "Detector.Fake", "PMT"), kOk);
    ASSERT_EQ(s->GetDetector(&det, nullptr, nullptr, 0, nullptr), kOk);
    EXPECT_EQ(det, Detector());
}

TEST_F(SpectrometerTest, VideoRecordsScannerAxisAndTables) {
    auto* s = S();
    const std::int32_t five = 5;
    const double limits[] = {-1, -2, 3, 4}, two[] = {7, 8};
    // Only record 0 exists at this point, so writing index 5 has to grow the table to 6 records of
    // 4 limits.
    ASSERT_EQ(s->SetVideoCalibration(limits, two, two, two, &five), kOk);
    EXPECT_EQ(s->videoLimits.size(), 24u); // records 1 to 5 were written
    // Index 8 is the first limit of record 2, which shows that the records in between take the new
    // values too.
    EXPECT_EQ(s->videoLimits[8], -1);
    double out[4];
    const std::int32_t nine = 9;
    ASSERT_EQ(s->GetVideoCalibration(out, nullptr, nullptr, nullptr, &nine, nullptr), kOk);
    EXPECT_EQ(out[3], 4); // clamped to the last record
    std::vector<float> axis(5);
    const char* unit = nullptr;
    const double coeff[] = {1.0, 2.0};
    s->SetScannerCalibration(coeff, 2);
    s->exMode = 1;
    ASSERT_EQ(s->GetScannerAxis(axis.data(), 5, 0, 8, 0, 0, 0, &unit, nullptr), kOk);
    EXPECT_STREQ(unit, "µm");
    // Five points from 0 to 8 are 0, 2, 4, 6 and 8. The coefficients 1 + 2x turn them into 1, 5,
    // 9, 13 and 17, and the axis carries them with the sign reversed.
    EXPECT_EQ(axis, std::vector<float>({-1, -5, -9, -13, -17}));
    const char *motor = nullptr, *display = nullptr;
    ASSERT_EQ(s->GetMotorName(9, &motor, &display), kOk);
    EXPECT_STREQ(motor, "LastReflection");
    EXPECT_STREQ(display, "Reflection");
    EXPECT_EQ(s->GetMotorName(15, &motor, &display), kFail);
    double g = 0;
    ASSERT_EQ(s->GetGratingGrooves(1, &g, nullptr), kOk);
    EXPECT_EQ(g, 600);
    // The default table has two gratings, so 1 is the last valid index; unlike the video records,
    // it is not clamped.
    EXPECT_EQ(s->GetGratingGrooves(2, &g, nullptr), kFail);
}

} // namespace
} // namespace qor::test
