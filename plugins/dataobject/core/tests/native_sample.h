// A data object tree with every kind of content the native format must keep.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>

#include "qor/data/native_format.h"

using namespace qor::data;

// A spectral image with every kind of content the format must keep.
inline std::vector<Record> sampleTree() {
    // Record 0 is the image, 1 and 2 are tables below it and 3 is a child matrix. A parent is
    // given as an index into this vector. The kind is set only for the two tables.
    std::vector<Record> recs(4);
    Record& img = recs[0];
    img.instance = "Map";
    img.title = "Sample A µ-map";
    const std::uint32_t s[] = {3, 4, 16};
    EXPECT_TRUE(img.matrix.setSize(s, ElementType::Float, 0x00FF8000));
    for (std::size_t i = 0; i < img.matrix.elementCount(); ++i)
        img.matrix.floats()[i] = static_cast<float>(i) * 0.5f - 3.f;
    img.matrix.floats()[5] = std::numeric_limits<float>::quiet_NaN();
    auto* sp = img.matrix.editAxis(-1, 0);
    sp->name = "Spectr";
    sp->unit = "nm";
    sp->title = "Wavelength";
    // 16 values, one for each step of the last size in s. Multiples of 0.125 are exact in binary,
    // so they can be compared without a tolerance.
    for (int i = 0; i < 16; ++i)
        sp->values.push_back(500.0 + i * 0.125);
    auto* sp1 = img.matrix.editAxis(-1, 1);
    sp1->name = "Spectr";
    sp1->unit = "1/cm";
    // This second scale of the same axis is given by a range instead of a list of values, so both
    // ways are covered.
    img.matrix.setRange(-1, 100.5, 230.25, 1);
    auto* y = img.matrix.editAxis(0);
    y->name = "Y";
    y->unit = "µm";
    img.matrix.setRange(0, -10, 10);
    auto* x = img.matrix.editAxis(1);
    x->name = "X";
    x->unit = "µm";
    x->values = {0, 1.5, 3, 4.5};
    auto* val = img.matrix.editAxis(3);
    val->name = "Intens";
    val->unit = "Cnt/sec";
    val->title = "Intensity";
    const std::int32_t axes[] = {0, 2};
    img.matrix.setParentLink(77, axes);
    Picture p;
    p.width = 4;
    p.height = 2;
    // 4 x 2 pixels with 3 bytes each make 24; the largest value, 230, still fits a byte.
    for (int i = 0; i < 24; ++i)
        p.rgb.push_back(static_cast<std::uint8_t>(i * 10));
    img.matrix.setPicture(p);

    Record& acq = recs[1];
    acq.kind = Record::Kind::Table;
    acq.parent = 0;
    acq.instance = "Acq";
    acq.table.setName("Acq");
    // Both go in as -1 and name the cell for the write that follows. r is set back to -1 before
    // "Operator" so that the row of "Laser" is not passed on.
    int r = -1, c = -1;
    acq.table.resolveForWrite("Laser", r, "Value", c, kCellDouble);
    double laser = 632.817;
    acq.table.write(r, c, kCellDouble, &laser);
    r = -1;
    acq.table.resolveForWrite("Operator", r, "Value", c, kCellText);
    const char* who = "Jö";
    // A text cell takes the address of the char pointer, just as a number cell takes the address
    // of the number.
    acq.table.write(r, c, kCellText, &who);
    int uc = -1;
    acq.table.resolveForWrite("Laser", r, "Unit", uc, kCellText);
    const char* nm = "nm";
    acq.table.write(r, uc, kCellText, &nm);

    Record& hist = recs[2];
    hist.kind = Record::Kind::Table;
    hist.parent = 0;
    hist.instance = "Hist";
    hist.table.setName("Hist");
    // These cells have no row name, so the row is given by its index.
    r = 0;
    hist.table.resolveForWrite(nullptr, r, "Date", c, kCellDate);
    std::uint32_t date = 1700000000u;
    hist.table.write(r, c, kCellDate, &date);
    hist.table.resolveForWrite(nullptr, r, "Operation", c, kCellText);
    const char* op = "Baseline:Auto";
    hist.table.write(r, c, kCellText, &op);

    Record& child = recs[3];
    child.parent = 0;
    child.instance = "Profile";
    const std::uint32_t cs[] = {5};
    child.matrix.setSize(cs, ElementType::Double);
    // 1e300 is beyond the range of a float, so storing the doubles in a narrower type would show.
    child.matrix.doubles()[4] = 1e300;
    return recs;
}

// A size mismatch returns before b could be read past its end, but it ends only this function and
// the calling test goes on. Any kind other than Matrix is compared by its table, so objectName and
// state of a plugin record need checks of their own.
inline void expectSame(const std::vector<Record>& a, const std::vector<Record>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].kind, b[i].kind);
        EXPECT_EQ(a[i].parent, b[i].parent);
        EXPECT_EQ(a[i].instance, b[i].instance);
        EXPECT_EQ(a[i].title, b[i].title);
        if (a[i].kind == Record::Kind::Matrix) {
            EXPECT_TRUE(a[i].matrix.sameContent(b[i].matrix)) << "record " << i;
        } else {
            EXPECT_TRUE(a[i].table.sameContent(b[i].table)) << "record " << i;
        }
    }
}

// A file in a folder of this test program's own, removed with everything in it at exit.
inline std::string tempPath(const char* name) {
    struct Folder {
        std::filesystem::path dir;
        Folder() {
            // The process id keeps test programs that run at the same time out of each other's
            // folder.
            dir = std::filesystem::temp_directory_path() / ("qor-data-test-" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir);
        }
        ~Folder() {
            std::error_code ec;
            // The overload with an error code reports a failed removal without throwing, which a
            // destructor must not do.
            std::filesystem::remove_all(dir, ec);
        }
    };
    static Folder folder;
    return (folder.dir / name).string();
}
