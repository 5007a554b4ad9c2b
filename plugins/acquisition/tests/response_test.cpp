// The response correction of stored spectra through "Corrector.Operator" and of acquired
// spectra with a lamp source spectrum.

#include <filesystem>

#include "acq_fixture.h"
#include "qor/acquisition/point_operator.h"
#include "qor/dataobject/kinds.h"

namespace qor::acqtest {
namespace {

namespace fs = std::filesystem;

// Exercises the correction along two paths: the point operator called directly on an array of
// values, and acquisitions started through the commander. Both depend on reference spectra in the
// Responses folder under the data root, whose file names carry detector, laser and grating. SetUp
// creates that folder, then a test fills it through the Write helper or through the commander's
// save commands before it expects corrected values. For stored spectra the settings that pick the
// file come from the "Acq" table attached to the data, which Row edits between calls.
class ResponseTest : public AcqTest {
protected:
    void SetUp() override {
        Start();
        fs::create_directories(DataRoot() + "/Responses");
    }
    // A spectrum on a wavelength axis.
    IQorObject* Spectrum(const std::vector<float>& x, const std::vector<float>& y, const char* unit = "nm") {
        // The length comes from y alone and is also used to read x, so x must hold at least as
        // many values as y. The caller owns the returned object and destroys it when done.
        IQorObject* o = nullptr;
        EXPECT_EQ(
            kOk, K().CreateObject("DataMatrix", "Spectrum", &o, nullptr, nullptr, nullptr, nullptr, nullptr));
        auto* d = static_cast<IQorDataMatrix*>(o);
        const std::int32_t n = static_cast<std::int32_t>(y.size());
        EXPECT_EQ(kOk, d->SetDimensions(1, &n, ELEM_FLOAT, -1));
        EXPECT_EQ(kOk, d->SetBlock(0, y.data(), n, 0, ELEM_FLOAT));
        EXPECT_EQ(kOk, d->SetAxis(-1, x.data(), n, "Wavelength", nullptr, unit, 0, ELEM_FLOAT));
        return o;
    }
    // Saves a temporary spectrum through the native file filter and then destroys it, so only the
    // file remains for the correction to find.
    void Write(const std::string& file, const std::vector<float>& x, const std::vector<float>& y) {
        IQorObject* data = Spectrum(x, y);
        IQorObject* list[1] = {data};
        auto* filter = static_cast<IQorFileFilter*>(Find("FileFilter.Native"));
        ASSERT_EQ(kOk, filter->WriteFile((DataRoot() + "/Responses/" + file).c_str(), list, 1));
        K().DestroyObject(data);
    }
    // Sets one setting of the "Acq" table that belongs to the data; the table must exist already,
    // since it is looked up and not created.
    void Row(IQorObject* data, const char* row, const char* value) {
        IQorObject* t = nullptr;
        ASSERT_EQ(kOk, K().FindObject("Table", "Acq", &t, data, nullptr));
        const char* text = value;
        static_cast<IQorTable*>(t)->SetCell(row, nullptr, "Value", nullptr, &text, CELL_TEXT);
    }
};

TEST_F(ResponseTest, OperatorCorrectsStoredSpectraWithTheirOwnSettings) {
    auto* op = static_cast<IQorPointOperator*>(Find("Corrector.Operator"));
    ASSERT_NE(op, nullptr);
    const char* name = nullptr;
    EXPECT_EQ(kOk, op->Name(0, 0, 0, 0, 0, &name, 0));
    EXPECT_STREQ(name, "VRK Responce correction");
    EXPECT_EQ(kOk, op->Prepare(0, 0, 0, 0));
    EXPECT_NE(Lookup("Corrector.Response"), nullptr);

    // Files are chosen by the laser wavelength (632.8 -> 632, else the nearest of 629..635).
    Write("Response_Probe_630_600.qor", {600, 640, 680}, {1, 2, 4});
    IQorObject* data = Spectrum({620, 640, 660}, {1, 1, 1});
    Row(data, "Laser", "632.8");
    Row(data, "Grating", "600");
    Row(data, "Detector", "Probe");
    std::vector<float> v = {3, 3, 3};
    // Without the lamp's source spectrum nothing is corrected.
    EXPECT_EQ(kFail, op->Apply(v.data(), 3, 0, data, 0, 0, 0));
    // Apply works in place, so a failed call must leave the array as it was; the successful call
    // below starts from these same values.
    EXPECT_EQ(v, (std::vector<float>{3, 3, 3}));

    Write("Source.qor", {600, 680}, {10, 10});
    // A source spectrum saved later is picked up.
    ASSERT_EQ(kOk, op->Apply(v.data(), 3, 0, data, 0, 0, 0));
    // factor = (source / its maximum) x largest response / response at x
    EXPECT_NEAR(v[0], 3 * 4 / 1.5, 1e-4);
    // The response is interpolated linearly between its points: 1.5 at 620, 2 at 640 and 3 at 660,
    // with 4 as the largest. The flat source contributes 10 / 10 = 1, so the three values become
    // 8, 6 and 4.
    EXPECT_NEAR(v[1], 3 * 4 / 2.0, 1e-4);
    EXPECT_NEAR(v[2], 3 * 4 / 3.0, 1e-4);

    // A spectrum recorded with other settings finds no file: reported, values untouched.
    ui.boxes.clear();
    Row(data, "Detector", "Other");
    std::vector<float> w = {3, 3, 3};
    EXPECT_EQ(kFail, op->Apply(w.data(), 3, 0, data, 0, 0, 0));
    EXPECT_EQ(w, (std::vector<float>{3, 3, 3}));
    ASSERT_FALSE(ui.boxes.empty());
    // The box names the file by the laser wavelength cut to 632, not by one of the neighbours that
    // are also accepted.
    EXPECT_NE(ui.boxes.back().text.find("Response_Other_632_600.qor"), std::string::npos)
        << ui.boxes.back().text;
    K().DestroyObject(data);
}

TEST_F(ResponseTest, AcquisitionOutsideTheSourceRangeStaysUnchanged) {
    // No laser or grating motor: laser 785 nm, grating "1800"; a flat response.
    Write("Response_Fixture_785_1800.qor", {400, 600}, {2, 2});
    // The source covers only 480 to 500 nm, less than the acquired spectrum, so pixels fall on
    // both sides of its limits.
    Write("Source.qor", {480, 500}, {5, 10});
    IQorObject* response = Find("Corrector.Response");
    *Param<std::uint32_t>(response, "Mode", PARAM_UINT32) = 3;
    IQorCommander* c = Commander();
    Param<double>(c, "AccExpo", PARAM_DOUBLE)[1] = 1.0;
    ASSERT_EQ(kOk, c->OnCommand(2, nullptr));
    ASSERT_TRUE(RunToEnd());
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    const std::vector<float> v = Block(data);
    ASSERT_EQ(v.size(), 1024u);
    const std::vector<float> x = AxisValues(data, -1, 1024);
    struct Case {
        int pixel;
        bool inside;
    };
    // Pixels count from 1, hence the subtraction for the array index; the first and last pixels
    // lie outside the source range.
    for (const Case& k : {Case{1, false}, Case{313, true}, Case{400, true}, Case{1024, false}}) {
        const std::size_t i = static_cast<std::size_t>(k.pixel - 1);
        // The flat response cancels out, leaving the source over its maximum of 10: at 490 nm that
        // is (5 + 10 / 20 * 5) / 10 = 0.75. Outside the range the factor is 1.
        const double m = k.inside ? (5 + (x[i] - 480) / 20 * 5) / 10 : 1.0;
        EXPECT_NEAR(v[i], m * Expected(1.0, k.pixel), 1e-3 * Expected(1.0, k.pixel)) << k.pixel;
    }
}

TEST_F(ResponseTest, SaveCommandsAskAndWriteTheReferenceFiles) {
    IQorCommander* c = Commander();
    Param<double>(c, "AccExpo", PARAM_DOUBLE)[1] = 1.0;
    ASSERT_EQ(kOk, c->OnCommand(2, nullptr));
    ASSERT_TRUE(RunToEnd());
    IQorObject* data = Lookup("DataMatrix", "Test_1");
    ASSERT_NE(data, nullptr);
    // The save commands below receive no data argument, so the spectrum is made the active object
    // first.
    K().SetActiveObject(data, 0);
    const std::string response = DataRoot() + "/Responses/Response_Fixture_785_1800.qor";
    const std::string source = DataRoot() + "/Responses/Source.qor";
    struct Case {
        std::int32_t command;
        int answer;
        const char* question;
        const std::string& file;
        bool written;
    };
    // The refusals (answer 2) come first, while neither file exists, so a missing file proves that
    // nothing was written. The confirmed saves (answer 1) then leave both files for the correction
    // below.
    const Case cases[] = {
        {30, 2, "The response file will be replaced. Are you sure ?", response, false},
        {32, 2, "The sourse spectrum be replaced. Are you sure ?", source, false},
        {30, 1, "The response file will be replaced. Are you sure ?", response, true},
        {32, 1, "The sourse spectrum be replaced. Are you sure ?", source, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        ui.boxes.clear();
        ui.answers = {k.answer};
        EXPECT_EQ(kOk, c->OnCommand(k.command, nullptr));
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, k.question);
        EXPECT_EQ(fs::exists(k.file), k.written);
    }
    // The saved response is the one the correction now uses: this spectrum against itself,
    // with itself as the lamp, is corrected by a constant factor.
    *Param<std::uint32_t>(Find("Corrector.Response"), "Mode", PARAM_UINT32) = 3;
    ASSERT_EQ(kOk, c->OnCommand(2, nullptr));
    ASSERT_TRUE(RunToEnd());
    IQorObject* corrected = Lookup("DataMatrix", "Test_2");
    ASSERT_NE(corrected, nullptr);
    const std::vector<float> v = Block(corrected), raw = Block(data);
    ASSERT_EQ(v.size(), raw.size());
    // With the same spectrum s as lamp and response, the factor is (s / max) * (max / s) = 1 at
    // each pixel, so the second acquisition must match the uncorrected first one.
    for (std::size_t i : {0u, 300u, 511u, 1023u})
        EXPECT_NEAR(v[i], raw[i], 1e-3 * raw[i]) << i;
}

} // namespace
} // namespace qor::acqtest
