// Dominant wavelength and purity: single lines, the purple region, the embedded colour-matching
// table against the CIE data Debian ships, and the chromaticity of standard illuminants.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "colour.h"

namespace qor::pl {
namespace {

// The values of the first data set of a colord spectral file, with its start and step.
struct Spectral {
    double start = 0, end = 0;
    std::vector<std::vector<double>> sets;
};
Spectral ReadSpectral(const std::string& path) {
    std::ifstream in(path);
    Spectral s;
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "SPECTRAL_START_NM") words >> s.start;
        if (key == "SPECTRAL_END_NM") words >> s.end;
        if (key == "BEGIN_DATA")
            data = true;
        else if (key == "END_DATA")
            data = false;
        else if (data) {
            std::istringstream values(line);
            std::vector<double> v;
            double d = 0;
            while (values >> d)
                v.push_back(d);
            s.sets.push_back(v);
        }
    }
    return s;
}

TEST(Colour, EmbeddedTableEqualsTheCieData) {
    const Spectral cmf = ReadSpectral("/usr/share/colord/cmf/CIE1931-2deg-XYZ.cmf");
    ASSERT_EQ(3u, cmf.sets.size());
    ASSERT_EQ(360.0, cmf.start);
    for (std::size_t k = 0; k < 80; ++k)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(cmf.sets[c][k + 4], kColourMatching[k][c]) << 380 + 5 * k << " nm, " << c;
}

TEST(Colour, IlluminantChromaticities) {
    struct Case {
        const char* file;
        double x, y;
    } cases[] = {
        {"CIE-D65.sp", 0.3127, 0.3290}, {"CIE-A.sp", 0.4476, 0.4074}, {"CIE-E.sp", 1.0 / 3, 1.0 / 3}};
    for (const Case& c : cases) {
        const Spectral s = ReadSpectral(std::string("/usr/share/colord/illuminant/") + c.file);
        ASSERT_EQ(1u, s.sets.size()) << c.file;
        const auto& v = s.sets[0];
        const double step = (s.end - s.start) / static_cast<double>(v.size() - 1);
        std::vector<float> wl, in;
        for (std::size_t i = 0; i < v.size(); ++i) {
            wl.push_back(static_cast<float>(s.start + step * static_cast<double>(i)));
            in.push_back(static_cast<float>(v[i]));
        }
        const auto xy = Chromaticity(in.data(), wl.data(), static_cast<std::int32_t>(in.size()));
        // The 5 nm bins end at 775 nm and weight their samples by count: a few thousandths.
        EXPECT_NEAR(c.x, xy[0], 0.004) << c.file;
        EXPECT_NEAR(c.y, xy[1], 0.004) << c.file;
    }
}

TEST(Colour, LinesAndThePurpleRegion) {
    struct Case {
        std::vector<float> wl, in;
        int found;
        double dominant, purity;
    } cases[] = {
        {{550}, {1}, 1, 550, 100},
        {{400, 700}, {1, 1}, 0, 0, 0},
        {{612.5}, {3}, 1, 612.5, 100},
    };
    for (const Case& c : cases) {
        double d = -1, p = -1;
        EXPECT_EQ(c.found, ComputeDominantWavelength(c.in.data(), c.wl.data(),
                                                     static_cast<std::int32_t>(c.wl.size()), &d, &p));
        EXPECT_NEAR(c.dominant, d, 1.0) << c.wl[0];
        EXPECT_NEAR(c.purity, p, 1.0) << c.wl[0];
    }
    double d = -1, p = -1;
    EXPECT_EQ(0, ComputeDominantWavelength(nullptr, nullptr, 0, &d, &p));
    EXPECT_EQ(0.0, d);
    EXPECT_EQ(0.0, p);
}

TEST(Colour, SamplesOutsideTheTableAreLeftOut) {
    // A sample below 380 nm or at 775 nm and beyond changes nothing (no negative share).
    const std::vector<float> wl = {550, 377, 790}, in = {1, 50, 50};
    const auto alone = Chromaticity(in.data(), wl.data(), 1);
    const auto with = Chromaticity(in.data(), wl.data(), 3);
    EXPECT_EQ(alone, with);
}

} // namespace
} // namespace qor::pl
