// The drawing context over QPainter: pens, brushes, fills and the classic pixel rules,
// XOR drawing, the isotropic mapping, device-independent pictures and PDF output.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <cstdlib>
#include <vector>

#include "qor/os/file.h"
#include "qor/ui/dc.h"
#include "qor/ui/print.h"
#include "support/test_app.h"

using namespace qor::ui;
using qor::os::RGB;

namespace {
// Width 0 is the default because the classic interface draws such a pen one pixel wide. Only the x
// part of the width is set, since a LOGPEN makes no use of y.
LOGPEN pen(COLORREF c, int w = 0, unsigned style = qor::os::PS_SOLID) {
    LOGPEN p;
    p.lopnStyle = style;
    p.lopnWidth.x = w;
    p.lopnColor = c;
    return p;
}
// The hatch field is left as LOGBRUSH sets it, so this helper suits brushes that a style and a
// colour describe in full.
LOGBRUSH brush(COLORREF c, unsigned style = qor::os::BS_SOLID) {
    LOGBRUSH b;
    b.lbStyle = style;
    b.lbColor = c;
    return b;
}
} // namespace

TEST(DrawContext, FillsAndLinesFollowTheClassicPixelRules) {
    test::App();
    Bitmap bmp(40, 30, 0xFFFFFF);
    {
        // The context lives in this inner block only, so it is destroyed, and its painting ended,
        // before the pixels of bmp are read below.
        auto dc = DC::fromBitmap(bmp);
        // Left and top belong to the rectangle, right and bottom do not: 2 to 6 fills the pixels 2
        // to 5, which is why (5, 5) is red and (6, 6) stays white.
        dc->FillRect(RECT{2, 2, 6, 6}, brush(RGB(255, 0, 0)));
        dc->SelectPen(pen(RGB(0, 0, 255)));
        dc->MoveTo(10, 10);
        dc->LineTo(20, 10); // the end point is not drawn
        // SelectPen hands back the pen it replaces, here the blue one. The null pen takes the
        // outline away, so the corner (25, 20) shows the green of the brush and not a border
        // colour.
        const LOGPEN old = dc->SelectPen(pen(0, 0, qor::os::PS_NULL));
        EXPECT_EQ(old.lopnColor, RGB(0, 0, 255));
        dc->SelectBrush(brush(RGB(0, 255, 0)));
        dc->Rectangle(25, 20, 30, 25);
    }
    EXPECT_EQ(bmp.pixel(2, 2), RGB(255, 0, 0));
    EXPECT_EQ(bmp.pixel(5, 5), RGB(255, 0, 0));
    EXPECT_EQ(bmp.pixel(6, 6), 0xFFFFFFu); // right and bottom excluded
    EXPECT_EQ(bmp.pixel(10, 10), RGB(0, 0, 255));
    EXPECT_EQ(bmp.pixel(19, 10), RGB(0, 0, 255));
    EXPECT_EQ(bmp.pixel(20, 10), 0xFFFFFFu);
    EXPECT_EQ(bmp.pixel(25, 20), RGB(0, 255, 0));
    EXPECT_EQ(bmp.pixel(30, 25), 0xFFFFFFu);
    // A point outside the bitmap gives the marker value and reads no memory beyond the picture.
    EXPECT_EQ(bmp.pixel(-1, 0), CLR_INVALID);
}

// A white pen flips every colour bit: 10, 200, 30 becomes 245, 55, 225 after the first line, and
// the same flip on the second line gives 10, 200, 30 again. This is what lets a rubber band be
// erased without saving the picture under it.
TEST(DrawContext, XorDrawnTwiceRestoresThePicture) {
    test::App();
    Bitmap bmp(20, 20, RGB(10, 200, 30));
    auto dc = DC::fromBitmap(bmp);
    dc->SetROP2(R2_XORPEN);
    dc->SelectPen(pen(0xFFFFFF));
    dc->MoveTo(0, 5);
    dc->LineTo(20, 5);
    EXPECT_NE(dc->GetPixel(3, 5), RGB(10, 200, 30));
    // The second line must start at the same point as the first. Pixels covered by just one of the
    // two would stay inverted.
    dc->MoveTo(0, 5);
    dc->LineTo(20, 5);
    EXPECT_EQ(dc->GetPixel(3, 5), RGB(10, 200, 30));
}

TEST(DrawContext, IsotropicMappingKeepsOneScale) {
    test::App();
    Bitmap bmp(100, 100);
    auto dc = DC::fromBitmap(bmp);
    dc->SetMapMode(MM_ISOTROPIC);
    dc->SetWindowExt(1000, 1000);
    // The two scales would be 2000/1000 = 2 and 3000/1000 = 3. The mapping uses 2 for both axes,
    // so (10, 20) becomes (20, 40) and not (20, 60).
    dc->SetViewportExt(2000, 3000); // the smaller scale wins
    POINT p[2] = {{10, 20}, {0, 0}};
    dc->LPtoDP(p, 2);
    EXPECT_EQ(p[0].x, 20);
    EXPECT_EQ(p[0].y, 40);
    dc->DPtoLP(p, 1);
    EXPECT_EQ(p[0].x, 10);
    EXPECT_EQ(p[0].y, 20);
    // Saved state comes back with its mapping.
    const int saved = dc->SaveDC();
    // The mode is changed after the save, so that the restore has something to undo: with MM_TEXT
    // one unit is one pixel and 10 stays 10, and after the restore 10 maps to 20 again.
    dc->SetMapMode(MM_TEXT);
    POINT q{10, 20};
    dc->LPtoDP(&q, 1);
    EXPECT_EQ(q.x, 10);
    EXPECT_TRUE(dc->RestoreDC(saved));
    q = POINT{10, 20};
    dc->LPtoDP(&q, 1);
    EXPECT_EQ(q.x, 20);
    // No saved state with the number 5 exists, so the call reports failure.
    EXPECT_FALSE(dc->RestoreDC(5));
}

TEST(DrawContext, DeviceIndependentPicturesAreBottomUpBgr) {
    test::App();
    // 4 x 2 pixels, 24 bits: rows of 12 bytes, the first row in memory is the bottom one.
    BITMAPINFOHEADER h;
    // Four pixels of three bytes make 12, already a multiple of four, so the rows need no padding
    // and two of them fill the 24 bytes exactly.
    h.biWidth = 4;
    h.biHeight = 2;
    h.biBitCount = 24;
    std::vector<unsigned char> bits(24, 0);
    // The bytes of a pixel come as blue, green, red. Byte 0 is the blue of the first pixel in the
    // bottom row (y = 1); byte 14 is the red of the first pixel in the second stored row, the top
    // one (y = 0).
    bits[0] = 255;      // bottom-left blue
    bits[12 + 2] = 255; // top-left red
    const Bitmap b = DibToBitmap(&h, bits.data(), nullptr, bits.size());
    ASSERT_FALSE(b.isNull());
    EXPECT_EQ(b.pixel(0, 1), RGB(0, 0, 255));
    EXPECT_EQ(b.pixel(0, 0), RGB(255, 0, 0));
    // 8 bits through a colour table (B, G, R, 0).
    BITMAPINFOHEADER h8 = h;
    h8.biBitCount = 8;
    // A negative height means that the first stored row is the top one, so the index at byte 1
    // belongs to pixel (1, 0).
    h8.biHeight = -2; // top-down
    std::vector<unsigned char> table(256 * 4, 0);
    // Each entry takes four bytes: entry 7 starts at byte 28 and its green is byte 29, which gives
    // RGB(0, 200, 0).
    table[4 * 7 + 1] = 200; // entry 7: green
    std::vector<unsigned char> idx(8, 0);
    idx[1] = 7;
    const Bitmap b8 = DibToBitmap(&h8, idx.data(), table.data(), idx.size());
    EXPECT_EQ(b8.pixel(1, 0), RGB(0, 200, 0));
    // Short or malformed input gives nothing.
    EXPECT_TRUE(DibToBitmap(&h, bits.data(), nullptr, 10).isNull());
    BITMAPINFOHEADER bad = h;
    // The depth is the one header field that differs from h, which decoded well above.
    bad.biBitCount = 16;
    EXPECT_TRUE(DibToBitmap(&bad, bits.data()).isNull());
    // Drawn one to one whatever the mapping.
    Bitmap target(10, 10);
    auto dc = DC::fromBitmap(target);
    dc->SetMapMode(MM_ANISOTROPIC);
    dc->SetWindowExt(1, 1);
    dc->SetViewportExt(2, 2);
    // The mapping doubles the position, so logical (1, 1) is device (2, 2), but not the size. The
    // two rows land on y = 2 (red) and y = 3 (blue); a stretched picture would still be red at (2,
    // 3). The result is the number of rows.
    EXPECT_EQ(dc->SetDIBitsToDevice(1, 1, 4, 2, 0, 0, bits.data(), &h), 2);
    // The context goes before the target is read, as in the block of the first test.
    dc.reset();
    EXPECT_EQ(target.pixel(2, 2), RGB(255, 0, 0));
    EXPECT_EQ(target.pixel(2, 3), RGB(0, 0, 255));
}

TEST(DrawContext, TextIsMeasuredAndDrawnWithTheSelectedFont) {
    test::App();
    Bitmap bmp(200, 60, 0xFFFFFF);
    auto dc = DC::fromBitmap(bmp);
    LOGFONT f;
    // A negative height asks for the size of the characters themselves, without the extra leading
    // of the line, so the tests compare with loose bounds and not exact numbers.
    f.lfHeight = -20;
    std::snprintf(f.lfFaceName, sizeof f.lfFaceName, "Arial");
    dc->SelectFont(f);
    const SIZE small = dc->GetTextExtent("Raman");
    EXPECT_GT(small.cx, 20);
    EXPECT_GE(small.cy, 18);
    f.lfHeight = -40;
    dc->SelectFont(f);
    EXPECT_GT(dc->GetTextExtent("Raman").cx, small.cx);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(RGB(255, 0, 0));
    dc->TextOut(5, 5, "W");
    RECT calc{0, 0, 0, 0};
    // DT_CALCRECT measures only and writes the size into calc. With the 40 pixel font a bottom
    // past 60 needs two lines, so this also shows that the line break counts.
    dc->DrawText("two\nlines", calc, DT_CALCRECT);
    EXPECT_GT(calc.bottom, 60);
    dc.reset();
    // Only pure red is counted, because smoothed edges blend with the white ground. The low bound
    // of 10 leaves room for whatever font stands in for the face asked for.
    int red = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (bmp.pixel(x, y) == RGB(255, 0, 0)) ++red;
    EXPECT_GT(red, 10);
}

TEST(DrawContext, PdfDocumentIsWrittenWhole) {
    test::App();
    const std::string dir = std::getenv("QOR_TEST_OUTPUT") ? std::getenv("QOR_TEST_OUTPUT") : "/tmp";
    const std::string path = dir + "/ui_dc_page.pdf";
    // A file from an earlier run would let the check of the signature pass even if nothing were
    // written now.
    QFile::remove(QString::fromStdString(path));
    {
        auto dc = DC::forPdf(path, 210, 297, 300, "Page");
        ASSERT_TRUE(dc);
        EXPECT_EQ(dc->GetDeviceCaps(LOGPIXELSX), 300);
        EXPECT_TRUE(dc->isPrinting());
        dc->SelectPen(pen(0, 3));
        dc->Rectangle(100, 100, 1000, 800);
        dc->TextOut(120, 120, "Spectrum");
        EXPECT_TRUE(dc->newPage());
        // The document is finished here, before the file is opened for reading; the result of
        // end() tells whether the writing succeeded.
        EXPECT_TRUE(dc->end());
    }
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(5);
    EXPECT_EQ(head, QByteArray("%PDF-"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".tmp")));
}

// A picture or a PDF whose target cannot take it (a folder of that name is in the way) fails,
// keeps the folder and leaves no temporary file behind.
TEST(DrawContext, AFailedSaveLeavesNoTemporaryFile) {
    test::App();
    const std::string dir = std::getenv("QOR_TEST_OUTPUT") ? std::getenv("QOR_TEST_OUTPUT") : "/tmp";
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> save;
    };
    const Case cases[] = {
        {"ui_dc_blocked.png", [](const std::string& path) { return Bitmap(20, 10, 0x00FFFFFF).save(path); }},
        {"ui_dc_blocked.pdf",
         [](const std::string& path) {
             // A failure counts whether the document cannot be opened at all or fails when it is
             // finished; a null context is not asked to end.
             auto dc = DC::forPdf(path, 210, 297, 300, "Page");
             return dc && dc->end();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        std::filesystem::remove_all(path);
        // This makes the blocking folder and a folder inside it. Being non-empty, it cannot be
        // removed or replaced by a plain file operation, and the inner folder shows afterwards
        // that nothing was cleared away.
        std::filesystem::create_directories(path + "/kept");
        EXPECT_FALSE(c.save(path));
        EXPECT_TRUE(std::filesystem::is_directory(path + "/kept"));
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        std::filesystem::remove_all(path);
    }
}

// Pictures and PDFs are written by the program's one writer: a full disk keeps the old file (it
// is never removed before the new one is whole), a link at the name is not followed, a read-only
// file is not replaced; each is a failure.
TEST(DrawContext, ASaveKeepsTheOldFileAndFollowsNoLink) {
    test::App();
    const std::string dir = std::getenv("QOR_TEST_OUTPUT") ? std::getenv("QOR_TEST_OUTPUT") : "/tmp";
    struct Save {
        const char* name;
        std::function<bool(const std::string&)> save;
    };
    const Save saves[] = {
        {"ui_dc_kept.png", [](const std::string& path) { return Bitmap(20, 10, 0x00FFFFFF).save(path); }},
        {"ui_dc_kept.pdf",
         [](const std::string& path) {
             auto dc = DC::forPdf(path, 210, 297, 300, "Page");
             return dc && dc->end();
         }},
        {"ui_dc_kept_print.pdf",
         [](const std::string& path) {
             PrintJob job;
             job.docName = "Kept";
             job.draw = [](DC& dc, int, const qor::os::RECT&) { dc.TextOut(10, 10, "x"); };
             return PrintToPdf(job, path);
         }},
    };
    enum class Fault { fullDisk, link, readOnly };
    // One file serves as the source of the old contents and as the target of the link.
    const std::string victim = dir + "/ui_dc_victim";
    for (const Save& s : saves)
        for (const Fault fault : {Fault::fullDisk, Fault::link, Fault::readOnly}) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(int(fault)));
            const std::string path = dir + "/" + s.name;
            // The name must be free first: creating a link or copying a file onto an existing name
            // throws.
            std::filesystem::remove(path);
            // The stream is a temporary, closed at the end of the statement, so the text is on the
            // disk before it is copied. It is written anew in each round, so no round depends on
            // the one before.
            std::ofstream(victim, std::ios::binary) << "old";
            if (fault == Fault::link)
                std::filesystem::create_symlink(victim, path);
            else
                std::filesystem::copy_file(victim, path);
            if (fault == Fault::readOnly)
                std::filesystem::permissions(path, std::filesystem::perms::owner_read);
            // The hook makes writes report a full disk, without one being needed.
            if (fault == Fault::fullDisk)
                qor::os::SetWriteFaultHook([](const std::string&, std::size_t) {
                    return std::make_error_code(std::errc::no_space_on_device);
                });
            EXPECT_FALSE(s.save(path));
            // The hook is shared by the whole program, so it is cleared at once; otherwise the
            // save that must succeed below would fail as well.
            qor::os::SetWriteFaultHook({});
            std::string text;
            // A false result means that the read succeeded. For the link case the read goes
            // through the link, so "old" also shows that its target was not written.
            EXPECT_FALSE(qor::os::ReadWholeFile(path, text));
            EXPECT_EQ("old", text);
            EXPECT_EQ(fault == Fault::link, std::filesystem::is_symlink(path));
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
            // Removing a link removes the link itself and leaves the victim for the next round.
            std::filesystem::remove(path);
            // And once nothing is in the way, the save goes through.
            EXPECT_TRUE(s.save(path));
            std::filesystem::remove(path);
        }
    std::filesystem::remove(victim);
}

TEST(DrawContext, ToolbarImagesMapGreyAndTheFirstPixelIsTransparent) {
    test::App();
    Bitmap src(4, 1, RGB(255, 0, 255));
    src.setPixel(1, 0, RGB(192, 192, 192));
    src.setPixel(2, 0, RGB(0, 0, 0));
    QByteArray png;
    {
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        // PNG keeps the colours exactly, which the comparison with the grey and with the first
        // pixel depends on.
        src.image().save(&buf, "PNG");
    }
    // The last argument asks for the toolbar treatment. The magenta at x = 0 becomes transparent,
    // the grey of 192 at x = 1 takes the system's button colour, and the black at x = 2 passes
    // unchanged.
    const Bitmap b = Bitmap::fromBytes(png.data(), size_t(png.size()), true);
    ASSERT_FALSE(b.isNull());
    EXPECT_EQ(qAlpha(b.image().pixel(0, 0)), 0);
    EXPECT_EQ(b.pixel(1, 0), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(b.pixel(2, 0), 0u);
}
