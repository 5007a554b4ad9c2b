// QorMapping's mapper in a kernel over a 4 x 5 x 32 image: band maps against numpy, the ratio,
// point, region and listed-point samples, partial recomputation, write-back, the PL
// projector's maps, the painter's bits, Convert, the acquisition maps and the spectral profiles.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "mapper.h"
#include "python_reference.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

using mapping::Mapper;
// Spectra are numbered row by row: column c of row r is spectrum r * 5 + c, 0 to 19 in all.
constexpr int kRows = 4, kCols = 5, kMapLength = 32;

// Offset, peak and ripple all depend on s, so a mixed-up spectrum or point changes the result. The
// peak of 3 * s at point 12 lies inside Green. In spectrum 0 the points 18 to 27 are zero, which
// covers the whole Blue band and gives the ratio a zero divisor.
std::vector<float> Spectrum32(int s) {
    std::vector<float> v(kMapLength);
    for (int k = 0; k < kMapLength; ++k)
        v[k] = static_cast<float>(s + 0.5 * k + (k == 12 ? 3 * s : 0) + std::sin(0.3 * k * (s + 1)));
    if (s == 0)
        for (int k = 18; k < 28; ++k)
            v[k] = 0; // Blue is 0 here
    return v;
}

// Keeps one mapper, an active area and a 20-spectrum image ready for each test. Tests change the
// mapper's public limits and flags, call Drive(), and then read the outputs, comparing revisions
// where they need to know whether a map was computed again.
class MappingTest : public TreatmentTest {
protected:
    void SetUp() override {
        // Messages to the user are collected instead, so a test can count them through Reported().
        RecordReports();
        StartTreatments({std::string(QOR_TREATMENT_TEST_PLUGINS) + "/QorTreatmentFixture.so", "QorPL.so"});
        // These names are bound to classes linked into the test program, so the tests can use the
        // mapper's members directly. QorPL.so, loaded above, is needed for the projector test.
        TestFactories()["Commander.MapperLinked"] = [] { return new Mapper(); };
        TestFactories()["Object.MapperAcq"] = [] { return new mapping::MapperAcq(); };
        TestFactories()["Painter.MapperLinked"] = [] { return new mapping::MapperPainter(); };
        TestFactories()["Area.List"] = [] { return new ListArea(); };
        m_ = dynamic_cast<Mapper*>(Object("Commander.MapperLinked"));
        ASSERT_NE(m_, nullptr);
        // Creating the mapper must also make it the global one.
        ASSERT_EQ(mapping::GlobalMapper(), m_);
        IQorObject* o = nullptr;
        ASSERT_EQ(K().CreateObject("Area.List", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        area_ = static_cast<ListArea*>(o);
        K().AddView(nullptr, area_);
        ASSERT_EQ(K().SetActiveArea(area_), kOk);
        std::vector<std::vector<float>> spectra;
        for (int s = 0; s < kRows * kCols; ++s)
            spectra.push_back(Spectrum32(s));
        image_ = Map(kRows, kCols, spectra);
        // The image has the kind "SpIm"; the conversion test counts it together with the converted
        // one.
        K().SetObjectInfo(image_, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
        area_->data = {image_};
        // Entries 0 and 2 are the two ends of a band on the spectral axis, which starts at 100 and
        // has a step of 1. Red from 102 to 105 is therefore points 2 to 5, Green points 10 to 15
        // and Blue points 20 to 25, both ends included.
        const double red[4] = {102, 0, 105, 0}, green[4] = {110, 0, 115, 0}, blue[4] = {120, 0, 125, 0};
        std::copy(red, red + 4, m_->redLimits);
        std::copy(green, green + 4, m_->greenLimits);
        std::copy(blue, blue + 4, m_->blueLimits);
        // Column and row of one corner, then column and row of the other. Here both are column 2,
        // row 1, which is the single spectrum 1 * 5 + 2 = 7.
        const double sp[6] = {2, 1, 2, 1, 0, 0};
        std::copy(sp, sp + 6, m_->spLimits);
        // Plain assignment, so each channel starts with kUse alone; a test adds flags such as
        // kBaseline itself.
        for (int c = 0; c < 5; ++c)
            m_->flag[c] = mapping::kUse;
    }
    // Announces a change and then runs a fixed number of update cycles. It neither checks that the
    // work is done nor gives the kernel idle time; a test that waits for an object to disappear
    // calls RunIdle() as well.
    void Drive() {
        m_->Update(nullptr, nullptr, nullptr);
        for (int i = 0; i < 20; ++i) {
            std::int32_t state = 0;
            m_->OnUpdateCommand(-1, nullptr, &state);
        }
    }
    // Returns one value per spectrum, or an empty vector when the channel has no output. Check the
    // size before indexing, as the band tests do.
    std::vector<float> Map1(std::int32_t channel) {
        IQorObject* o = m_->Output(channel);
        if (!o) return {};
        std::vector<float> v;
        for (int s = 0; s < kRows * kCols; ++s) {
            float x = 0;
            static_cast<IQorDataMatrix*>(o)->GetValue(s, &x, ELEM_FLOAT);
            v.push_back(x);
        }
        return v;
    }
    // The first info word changes when the data is modified, so equal readings before and after a
    // run mean the map was left alone.
    std::int32_t RevisionOf(IQorObject* o) {
        InfoBlock* info = nullptr;
        o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
        return info->words[0];
    }
    // The expected sample of a region or point list. Summing in double and rounding once at the
    // end keeps the reference's own error well below the 1e-4 allowed by ExpectNear().
    std::vector<float> Mean(std::initializer_list<int> spectra) {
        std::vector<double> sum(kMapLength, 0.0);
        for (int s : spectra)
            for (int k = 0; k < kMapLength; ++k)
                sum[k] += Spectrum32(s)[k];
        std::vector<float> v;
        for (double x : sum)
            v.push_back(static_cast<float>(x / spectra.size()));
        return v;
    }
    // A size mismatch returns from this helper only, before any element is read; the calling test
    // continues.
    void ExpectNear(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-4) << what << " " << i;
    }
    Mapper* m_ = nullptr;
    ListArea* area_ = nullptr;
    IQorDataMatrix* image_ = nullptr;
};

TEST_F(MappingTest, BandMapsAgainstNumpyAndTheRatio) {
    if (!treatment::test::HavePython("numpy")) GTEST_SKIP() << "no numpy";
    // Only channel 0 gets a baseline. The third number of each band line in the input below says
    // the same to the reference, 1 for Red and 0 for the others, so the two must be changed
    // together.
    m_->flag[0] |= mapping::kBaseline;
    Drive();
    std::ostringstream in;
    // Nine significant digits are enough to carry a float through text without loss, so numpy
    // works on the same values.
    in.precision(9);
    in << "2 5 1\n10 15 0\n20 25 0\n";
    for (int s = 0; s < kRows * kCols; ++s) {
        for (float v : Spectrum32(s))
            in << v << ' ';
        in << '\n';
    }
    const std::vector<double> ref = treatment::test::RunReference("bands", in.str());
    // The reference answers with Red, Green and Blue for each spectrum in turn, hence the index 3
    // * s plus the band.
    ASSERT_EQ(ref.size(), 3u * kRows * kCols);
    const std::vector<float> red = Map1(mapping::kRed), green = Map1(mapping::kGreen),
                             blue = Map1(mapping::kBlue), ratio = Map1(mapping::kRatio);
    ASSERT_EQ(red.size(), static_cast<std::size_t>(kRows * kCols));
    // The ratio is Green over Blue, and is defined as 0 where Blue is 0, as it is for spectrum 0.
    // That case is checked exactly after the loop.
    for (int s = 0; s < kRows * kCols; ++s) {
        EXPECT_NEAR(red[s], ref[3 * s], 1e-4) << s;
        EXPECT_NEAR(green[s], ref[3 * s + 1], 1e-4) << s;
        EXPECT_NEAR(blue[s], ref[3 * s + 2], 1e-4) << s;
        EXPECT_NEAR(ratio[s], ref[3 * s + 2] == 0 ? 0.0 : ref[3 * s + 1] / ref[3 * s + 2], 1e-4) << s;
    }
    EXPECT_EQ(blue[0], 0.0f);
    EXPECT_EQ(ratio[0], 0.0f);
    // the maps' limits in their "Param" tables
    IQorTable* t = Table(m_->Output(mapping::kRed), "Param");
    // The cells are compared as text, so the format with one decimal and the unit belong to what
    // is being tested.
    const char* text = nullptr;
    ASSERT_EQ(t->GetCell("From", nullptr, "Value", nullptr, &text, CELL_TEXT), kOk);
    EXPECT_STREQ(text, "102.0");
    ASSERT_EQ(t->GetCell("To", nullptr, "Unit", nullptr, &text, CELL_TEXT), kOk);
    EXPECT_STREQ(text, "1/cm");
}

TEST_F(MappingTest, PointRegionAndListedSamples) {
    Drive();
    // the point (column 2, row 1): exactly spectrum 7
    EXPECT_EQ(Values(static_cast<IQorDataMatrix*>(m_->Output(mapping::kSample))), Spectrum32(7));
    // Taken before the region is set: moving the sample must not cause the band maps to be
    // computed again.
    const std::int32_t redRevision = RevisionOf(m_->Output(mapping::kRed));
    // a region: columns 1-3 of rows 1-2, the mean of six spectra; the bands stay
    const double region[6] = {1, 1, 3, 2, 3, 0};
    std::copy(region, region + 6, m_->spLimits);
    Drive();
    ExpectNear(Values(static_cast<IQorDataMatrix*>(m_->Output(mapping::kSample))),
               Mean({6, 7, 8, 11, 12, 13}), "region");
    EXPECT_EQ(RevisionOf(m_->Output(mapping::kRed)), redRevision);
    const char* title = nullptr;
    K().GetObjectInfo(m_->Output(mapping::kSample), nullptr, nullptr, nullptr, nullptr, &title, nullptr,
                      nullptr);
    EXPECT_STREQ(title, "Mean");
    // listed points (column, row): (1, 0) and (3, 3); then SpLimits no longer count
    m_->spLimitsPoints = {1, 0, 3, 3};
    Drive();
    ExpectNear(Values(static_cast<IQorDataMatrix*>(m_->Output(mapping::kSample))), Mean({1, 18}), "points");
    // Column 0, row 0 would give spectrum 0 if it were used, which is far from the mean of spectra
    // 1 and 18. Those two are row 0, column 1 and row 3, column 3: 3 * 5 + 3 = 18.
    const double elsewhere[6] = {0, 0, 0, 0, 0, 0};
    std::copy(elsewhere, elsewhere + 6, m_->spLimits);
    Drive();
    ExpectNear(Values(static_cast<IQorDataMatrix*>(m_->Output(mapping::kSample))), Mean({1, 18}), "ignored");
}

// Values that are not numbers in the image: each band's mean and the region's mean spectrum are
// those of the values that are numbers, a band with none has no value (NaN, not 0), and the user is
// told once how many spectra held such values.
TEST_F(MappingTest, ValuesThatAreNotNumbersAreLeftOutOfTheBandsAndTheSample) {
    // Builds the spoiled spectra on demand, for writing them into the image and again for the
    // expected means. NaN and infinities of both signs are used, as all of them have to be left
    // out.
    auto spectrum = [](int s) {
        std::vector<float> v = Spectrum32(s);
        if (s == 3) v[3] = std::nanf(""); // in Red (points 2-5)
        if (s == 4) v[12] = INFINITY;     // in Green (points 10-15)
        if (s == 5)
            for (int k = 20; k <= 25; ++k)
                v[k] = k % 2 ? -INFINITY : std::nanf(""); // the whole of Blue
        if (s == 7) v[0] = std::nanf("");                 // a point of the region's sample
        return v;
    };
    // The temporary vector lives until the end of the statement, so the pointer passed to
    // SetBlock() is valid during the call.
    for (int s : {3, 4, 5, 7})
        image_->SetBlock(s, spectrum(s).data(), kMapLength, 0, ELEM_FLOAT);
    const double region[6] = {1, 1, 3, 2, 3, 0}; // columns 1-3 of rows 1-2: spectra 6-8, 11-13
    std::copy(region, region + 6, m_->spLimits);
    // Drops earlier messages, so that the count below belongs to this run.
    Reported().clear();
    Drive();
    // Both ends are included and only finite values are counted. For spectrum 3 in Red that is
    // points 2, 4 and 5, divided by 3 and not by 4. It must not be called for a band without
    // finite values, where n would be 0.
    auto mean = [&](int s, int from, int to) {
        double sum = 0;
        int n = 0;
        for (int k = from; k <= to; ++k)
            if (std::isfinite(spectrum(s)[k])) sum += spectrum(s)[k], ++n;
        return static_cast<float>(sum / n);
    };
    const std::vector<float> red = Map1(mapping::kRed), green = Map1(mapping::kGreen),
                             blue = Map1(mapping::kBlue), ratio = Map1(mapping::kRatio);
    ASSERT_EQ(red.size(), static_cast<std::size_t>(kRows * kCols));
    EXPECT_FLOAT_EQ(red[3], mean(3, 2, 5));
    EXPECT_FLOAT_EQ(green[4], mean(4, 10, 15));
    // Blue of spectrum 5 has no finite value at all. The ratio follows it to NaN, unlike the case
    // of a Blue that is a genuine 0, where the ratio is 0.
    EXPECT_TRUE(std::isnan(blue[5])) << blue[5];
    EXPECT_TRUE(std::isnan(ratio[5])) << ratio[5];
    for (int s = 0; s < kRows * kCols; ++s)
        if (s != 5)
            EXPECT_TRUE(std::isfinite(red[s]) && std::isfinite(green[s]) && std::isfinite(blue[s])) << s;
    // Only point 0 differs from the plain mean: spectrum 7 has no value there, so the other five
    // spectra are averaged. At the remaining points spectrum 7 still counts.
    std::vector<float> want = Mean({6, 7, 8, 11, 12, 13});
    want[0] =
        (Spectrum32(6)[0] + Spectrum32(8)[0] + Spectrum32(11)[0] + Spectrum32(12)[0] + Spectrum32(13)[0]) / 5;
    ExpectNear(Values(static_cast<IQorDataMatrix*>(m_->Output(mapping::kSample))), want, "region");
    // Spectra 3, 4, 5 and 7 make four. Spectrum 5 counts once despite its six bad points, and the
    // bands and the sample share a single message.
    ASSERT_EQ(Reported().size(), 1u);
    EXPECT_EQ(Reported().back(), "Mapper: 4 spectra hold values that are not numbers; they were left out of "
                                 "the bands and the sample.");
}

TEST_F(MappingTest, GreenLimitsAloneRecomputeGreenAndRatio) {
    Drive();
    // The ratio is derived from Green, so a new Green band has to renew both maps while Red and
    // Blue keep their revisions.
    const std::int32_t red = RevisionOf(m_->Output(mapping::kRed)),
                       blue = RevisionOf(m_->Output(mapping::kBlue)),
                       green = RevisionOf(m_->Output(mapping::kGreen)),
                       ratio = RevisionOf(m_->Output(mapping::kRatio));
    // With both ends at 111 the band is a single point, index 11, and its mean is that point's
    // value.
    m_->greenLimits[0] = 111;
    m_->greenLimits[2] = 111;
    Drive();
    EXPECT_EQ(RevisionOf(m_->Output(mapping::kRed)), red);
    EXPECT_EQ(RevisionOf(m_->Output(mapping::kBlue)), blue);
    EXPECT_NE(RevisionOf(m_->Output(mapping::kGreen)), green);
    EXPECT_NE(RevisionOf(m_->Output(mapping::kRatio)), ratio);
    const std::vector<float> g = Map1(mapping::kGreen);
    for (int s = 0; s < kRows * kCols; ++s)
        EXPECT_FLOAT_EQ(g[s], Spectrum32(s)[11]) << s;
}

TEST_F(MappingTest, WriteBackPutsTheSampleIntoTheImage) {
    Drive();
    auto* sample = static_cast<IQorDataMatrix*>(m_->Output(mapping::kSample));
    // A constant that no spectrum of the image holds throughout, so the written row is easy to
    // recognise.
    std::vector<float> treated(kMapLength, 42.0f);
    sample->SetBlock(0, treated.data(), kMapLength, 0, ELEM_FLOAT);
    // the painter sees the sample changed by someone else
    auto* painter = static_cast<IQorPainter*>(Object("Painter.MapperLinked"));
    // The extra bits on top of 1796 are expected only while the sample holds a change that is not
    // yet in the image; they must be gone again after the write-back.
    std::uint32_t bits = 0;
    painter->GetPaintInfo(&bits, 1, nullptr, nullptr);
    EXPECT_EQ(bits, 1796u | 0x0A000000u);
    std::int32_t redraw = 0;
    painter->OnKeyDown(0, 0, 0, nullptr, nullptr, nullptr, &redraw); // write back
    // The key press asks for the write-back and these cycles let the mapper carry it out. Update()
    // is not called here, unlike in Drive().
    for (int i = 0; i < 20; ++i) {
        std::int32_t state = 0;
        m_->OnUpdateCommand(-1, nullptr, &state);
    }
    // The sample stands for spectrum 7, so that row takes the new values and its neighbour 6 has
    // to stay as it was.
    EXPECT_EQ(Values(image_, 7), treated);
    EXPECT_EQ(Values(image_, 6), Spectrum32(6));
    painter->GetPaintInfo(&bits, 1, nullptr, nullptr);
    EXPECT_EQ(bits, 1796u);
    painter->GetPaintInfo(&bits, 0, nullptr, nullptr);
    EXPECT_EQ(bits, 0u);
}

TEST_F(MappingTest, ThePLProjectorFillsSixMaps) {
    // The PL module's projector, switched on, unsmoothed and without a threshold: the intensity
    // map holds each spectrum's maximum and the wavelength map its position.
    IQorObject* projector = Object("Projector.PL");
    ASSERT_NE(projector, nullptr);
    // GetParam() yields pointers to the projector's own settings, so the assignments below take
    // effect in the projector itself. They have to be made before Drive() computes the maps.
    std::uint32_t *active = nullptr, *filter = nullptr, *threshold = nullptr;
    ASSERT_EQ(K().GetParam(projector, "Active", &active, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    ASSERT_EQ(K().GetParam(projector, "PreFilter", &filter, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    ASSERT_EQ(K().GetParam(projector, "UseThreshold", &threshold, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    *active = 1;
    *filter = 0;
    *threshold = 0;
    Drive();
    std::vector<std::string> titles;
    IQorObject* map = nullptr;
    IQorObject* maps[2] = {};
    // Each round skips one more match, so the loop visits the maps in turn and ends when the
    // lookup finds no further one.
    for (std::int32_t skip = 0;
         Succeeded(K().LookupObject("DataMatrix", "PL", nullptr, &map, nullptr, &skip)); ++skip) {
        const char* title = nullptr;
        K().GetObjectInfo(map, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        titles.push_back(title ? title : "");
        if (titles.back() == "Intensity") maps[0] = map;
        if (titles.back() == "Wavelength") maps[1] = map;
    }
    // Sorted, so that the comparison does not depend on the order in which the kernel lists the
    // maps.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Area", "DominantWL", "ExcPriority", "Intensity",
                                                "Wavelength", "Width"}));
    ASSERT_NE(maps[0], nullptr);
    ASSERT_NE(maps[1], nullptr);
    for (int s = 0; s < kRows * kCols; ++s) {
        // The expected position is the axis start of 100 plus the index of the first maximum. Both
        // checks are exact, which works because smoothing and the threshold are switched off.
        const std::vector<float> v = Spectrum32(s);
        const auto peak = std::max_element(v.begin(), v.end());
        float intensity = 0, position = 0;
        static_cast<IQorDataMatrix*>(maps[0])->GetValue(s, &intensity, ELEM_FLOAT);
        static_cast<IQorDataMatrix*>(maps[1])->GetValue(s, &position, ELEM_FLOAT);
        EXPECT_EQ(intensity, *peak) << s;
        EXPECT_EQ(position, 100.0f + static_cast<float>(peak - v.begin())) << s;
    }
}

TEST_F(MappingTest, ConvertAndAcquisitionMaps) {
    // Convert: a two-dimensional "Image" becomes a "SpIm"
    IQorDataMatrix* picture = NewData({3, 4}, nullptr, "Image");
    // The conversion takes no argument; it works on the active object.
    K().SetActiveObject(picture, 0);
    EXPECT_TRUE(m_->CanConvert());
    ASSERT_EQ(m_->Convert(), kOk);
    // Idle cycles run before counting, since the old "Image" has to be gone by then and not merely
    // have a converted twin.
    RunIdle(10);
    int images = 0;
    IQorObject* o = nullptr;
    for (std::int32_t skip = 0;
         Succeeded(K().LookupObject("DataMatrix", "SpIm", nullptr, &o, nullptr, &skip)); ++skip)
        ++images;
    // The fixture's image and the converted picture.
    EXPECT_EQ(images, 2);
    EXPECT_EQ(K().LookupObject("DataMatrix", "Image", nullptr, &o, nullptr, nullptr), kFail);
    // an image being acquired: five acquisition map objects
    InfoBlock* info = nullptr;
    image_->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
    // The flag is set by hand in the image's info block, as no acquisition runs in this test; a
    // single update cycle then has to bring up the objects.
    info->words[1] |= 2;
    std::int32_t state = 0;
    m_->OnUpdateCommand(-1, nullptr, &state);
    int acq = 0;
    for (std::int32_t skip = 0;
         Succeeded(K().LookupObject("Object.MapperAcq", nullptr, nullptr, &o, nullptr, &skip)); ++skip)
        ++acq;
    EXPECT_EQ(acq, 5);
}

TEST_F(MappingTest, UnusedRedLosesItsMap) {
    Drive();
    ASSERT_NE(m_->Output(mapping::kRed), nullptr);
    // The flag alone is not the whole change: ChannelsChanged() tells the mapper about it before
    // the next run, here and again when Red is switched back on.
    m_->flag[mapping::kRed] &= ~mapping::kUse;
    m_->ChannelsChanged(7);
    Drive();
    // Idle time comes before the check that the map is gone; Drive() does not provide any.
    RunIdle(10);
    EXPECT_EQ(m_->Output(mapping::kRed), nullptr);
    m_->flag[mapping::kRed] |= mapping::kUse;
    m_->ChannelsChanged(6);
    Drive();
    EXPECT_NE(m_->Output(mapping::kRed), nullptr);
}

TEST_F(MappingTest, Profiles) {
    // The axes start at 100, 104 and 100. The first source sets the range of the profile, 100 to
    // 109, and b covers only 104 to 107 of it.
    IQorDataMatrix* a = Spectrum({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 100);
    IQorDataMatrix* b = Spectrum({50, 60, 70, 80}, 104);
    IQorDataMatrix* c = Spectrum({9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 100);
    IQorObject* profile = nullptr;
    // Exec() takes its arguments as machine words, so the pointers are cast. The last one is the
    // address at which the resulting profile is returned.
    ASSERT_EQ(m_->Exec("NewProfile", reinterpret_cast<Word>(a), reinterpret_cast<Word>("P"),
                       reinterpret_cast<Word>(&profile)),
              kOk);
    ASSERT_NE(profile, nullptr);
    auto* p = static_cast<IQorDataMatrix*>(profile);
    EXPECT_EQ(Values(p, 0), Values(a));
    // a short range: the rest of its row is 0
    IQorObject* same = nullptr;
    // Adding goes into the existing profile, so the same object must come back. Since 104 - 100 =
    // 4, the values of b land at points 4 to 7 of the new row.
    m_->Exec("AddProfile", reinterpret_cast<Word>(b), 0, reinterpret_cast<Word>(&same));
    EXPECT_EQ(same, profile);
    EXPECT_EQ(Values(p, 1), (std::vector<float>{0, 0, 0, 0, 50, 60, 70, 80, 0, 0}));
    // insert with the pointer just beyond row 0 of the ascending row axis: after it
    m_->spLimits[0] = 0.4;
    // No source is passed to AddProfile() below, so the active object c is the one inserted. At
    // 0.4 the nearest row is 0, and c goes in behind it: the order becomes a, c, b.
    K().SetActiveObject(c, 0);
    ASSERT_EQ(m_->AddProfile(true, nullptr, nullptr, nullptr, true), kOk);
    EXPECT_EQ(Values(p, 0), Values(a));
    EXPECT_EQ(Values(p, 1), Values(c));
    EXPECT_EQ(Values(p, 2)[4], 50.0f);
    // delete the row nearest the pointer, never the last one
    m_->spLimits[0] = 0;
    // At pointer 0 the nearest row is the first one. The first call removes a and leaves c and b,
    // the second leaves a single row, and the third has to fail and leave that row in place.
    ASSERT_EQ(m_->DeleteProfileRow(), kOk);
    EXPECT_EQ(Values(p, 0), Values(c));
    ASSERT_EQ(m_->DeleteProfileRow(), kOk);
    EXPECT_EQ(m_->DeleteProfileRow(), kFail);
    std::int32_t n = 0;
    const std::int32_t* sizes = nullptr;
    p->GetDimensions(&n, &sizes, nullptr, 0, nullptr);
    EXPECT_EQ(sizes[0], 1);
    // a two-dimensional source is refused
    EXPECT_EQ(m_->AddProfile(false, nullptr, image_, nullptr, false), kFail);
}

} // namespace
} // namespace qor::test
