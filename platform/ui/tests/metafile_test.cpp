// Metafile output of the drawing context: what the context draws comes out as WMF records that
// libwmf's converter (wmf2svg) reads: lines, a filled shape with its colour, the text, the picture
// size; a file that cannot be written leaves nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
    const std::string svg = Svg(path);
    double w = 0, h = 0;
    const size_t at = svg.find("<svg ");
    ASSERT_NE(at, std::string::npos) << svg;
    ASSERT_EQ(std::sscanf(svg.c_str() + at, "<svg width=\"%lf\" height=\"%lf\"", &w, &h), 2);
    EXPECT_NEAR(w / h, 2.0, 0.02);
    EXPECT_NE(svg.find("Raman"), std::string::npos) << svg;
    EXPECT_NE(svg.find("polyline"), std::string::npos) << svg;    // the line
    EXPECT_NE(svg.find("stroke:blue"), std::string::npos) << svg; // in the pen's colour
    EXPECT_NE(svg.find("fill:red"), std::string::npos) << svg;    // the filled rectangle
    EXPECT_NE(svg.find("fill:green"), std::string::npos) << svg;  // the text colour
    std::filesystem::remove_all(dir);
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
