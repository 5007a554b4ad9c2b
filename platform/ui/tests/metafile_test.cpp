// Metafile output of the drawing context: what the context draws comes out as WMF records that
// libwmf's converter (wmf2svg) reads: lines, a filled shape with its colour, the text, the picture
// size; a file that cannot be written leaves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qor/os/paths.h"
#include "qor/ui/dc.h"
#include "support/test_app.h"

using namespace qor::ui;
using qor::os::RGB;

namespace {

std::string Svg(const std::string& wmf) {
    std::string out;
    if (FILE* f = ::popen(("wmf2svg '" + wmf + "' 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

TEST(Metafile, DrawingComesOutAsRecordsAReaderUnderstands) {
    test::App();
    const std::string dir = qor::os::JoinPath(qor::os::TempFolder(), "metafile");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/picture.wmf";
    {
        auto dc = DC::forMetafile(path, 400, 200);
        ASSERT_NE(dc, nullptr);
        LOGPEN p{};
        p.lopnStyle = qor::os::PS_SOLID;
        p.lopnWidth.x = 1;
        p.lopnColor = RGB(0, 0, 255);
        dc->SelectPen(p);
        dc->MoveTo(10, 10);
        dc->LineTo(390, 190);
        LOGBRUSH b{};
        b.lbStyle = qor::os::BS_SOLID;
        b.lbColor = RGB(255, 0, 0);
        dc->SelectBrush(b);
        dc->Rectangle(50, 50, 150, 120);
        dc->SetTextColor(RGB(0, 128, 0));
        dc->TextOut(200, 100, "Raman");
        ASSERT_TRUE(dc->end());
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // The records themselves: placeable header (key, 400 x 200), then records up to the end record.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&](size_t at) {
        return unsigned(std::uint8_t(bytes[at])) | unsigned(std::uint8_t(bytes[at + 1])) << 8;
    };
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(word(0) | word(2) << 16, 0x9AC6CDD7u);
    EXPECT_EQ(word(10), 400u);
    EXPECT_EQ(word(12), 200u);
    std::vector<unsigned> functions;
    size_t at = 22 + 18;
    while (at + 6 <= bytes.size()) {
        const size_t size = size_t(word(at)) | size_t(word(at + 2)) << 16;
        functions.push_back(word(at + 4));
        if (size < 3 || functions.back() == 0) break;
        at += size * 2;
    }
    ASSERT_FALSE(functions.empty());
    EXPECT_EQ(functions.back(), 0u); // the end record closes the stream
    EXPECT_EQ(at + 6, bytes.size()); // exactly at the end of the file
    auto has = [&](unsigned f) {
        return std::find(functions.begin(), functions.end(), f) != functions.end();
    };
    EXPECT_TRUE(has(0x0325)); // the line
    EXPECT_TRUE(has(0x0324)); // the rectangle
    EXPECT_TRUE(has(0x0521)); // the text
    EXPECT_NE(bytes.find("Raman"), std::string::npos);
    // A reader we did not write; it needs its own fonts (libwmf's font map), else it reads nothing.
    const std::string svg = Svg(path);
    std::filesystem::remove_all(dir);
    if (svg.find("<svg ") == std::string::npos) GTEST_SKIP() << "wmf2svg has no fonts here";
    double w = 0, h = 0;
    const size_t svgAt = svg.find("<svg ");
    ASSERT_EQ(std::sscanf(svg.c_str() + svgAt, "<svg width=\"%lf\" height=\"%lf\"", &w, &h), 2);
    EXPECT_NEAR(w / h, 2.0, 0.02);
    EXPECT_NE(svg.find("Raman"), std::string::npos) << svg;
    EXPECT_NE(svg.find("polyline"), std::string::npos) << svg;    // the line
    EXPECT_NE(svg.find("stroke:blue"), std::string::npos) << svg; // in the pen's colour
    EXPECT_NE(svg.find("fill:red"), std::string::npos) << svg;    // the filled rectangle
    EXPECT_NE(svg.find("fill:green"), std::string::npos) << svg;  // the text colour
}

TEST(Metafile, UnwritablePathGivesFailureAndNoFile) {
    test::App();
    EXPECT_EQ(DC::forMetafile("/tmp/x.wmf", 0, 10), nullptr);
    const std::string path = "/proc/no-such-folder/picture.wmf";
    auto dc = DC::forMetafile(path, 100, 100);
    ASSERT_NE(dc, nullptr);
    dc->MoveTo(0, 0);
    dc->LineTo(50, 50);
    EXPECT_FALSE(dc->end());
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
