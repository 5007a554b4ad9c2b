/*
 * Checks that a qor::data::Table stores typed cells and converts them when they are read in
 * another type. Each test builds its own table; the usual path is to get indexes from
 * resolveForWrite or from addRow and addColumn, write through a type code and a pointer to the
 * value, then read it back. Row and column indexes are in/out arguments, so later calls rely on
 * what resolving left in them. Refused calls are tested beside accepted ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qor/data/table.h"

using namespace qor::data;

TEST(Table, SetCreatesMissingRowsAndColumnsNamesIgnoreCase) {
    Table t("Acq");
    int row = -1, col = -1;
    ASSERT_TRUE(t.resolveForWrite("Laser", row, "Value", col, kCellDouble));
    double v = 632.817;
    ASSERT_TRUE(t.write(row, col, kCellDouble, &v));
    int r2 = -1, c2 = -1;
    ASSERT_TRUE(t.resolveForRead("LASER", r2, "value", c2));
    EXPECT_EQ(r2, row);
    const char* text = nullptr;
    ASSERT_TRUE(t.read(r2, c2, kCellText, &text));
    EXPECT_STREQ(text, "632.817");
    float f = 0;
    ASSERT_TRUE(t.read(r2, c2, kCellFloat, &f));
    EXPECT_FLOAT_EQ(f, 632.817f);
    // Resolving for reading must fail on an unknown row, not add it as resolveForWrite does.
    EXPECT_FALSE(t.resolveForRead("Missing", r2, "Value", c2));
}

TEST(Table, CellTypesConvertOnRead) {
    Table t("Param");
    struct Case {
        int type;
        const void* value;
        const char* asText;
        double asDouble;
    };
    const char* txt = "12.5";
    std::int32_t i = -7;
    float f = 0.25f;
    std::uint8_t flag = 1;
    std::uint32_t date = 4000000000u; // after 2038: stored unsigned
    const char* formula = "a*x";
    const Case cases[] = {
        {kCellText, &txt, "12.5", 12.5},       {kCellInt32, &i, "-7", -7},
        {kCellFloat, &f, "0.25", 0.25},        {kCellFlag, &flag, "1", 1},
        {kCellDate, &date, "4000000000", 4e9}, {kCellFormula, &formula, "a*x", 0},
    };
    // The column is declared as text, and writing cells of other types into it must still succeed.
    int c = t.addColumn("Value", kCellText);
    for (const auto& k : cases) {
        // All rows share one name, so addRow has to append each time; the date, fifth in the list,
        // then sits in row 4, which is read back after the loop.
        int r = t.addRow("r");
        ASSERT_TRUE(t.write(r, c, k.type, k.value));
        const char* s = nullptr;
        ASSERT_TRUE(t.read(r, c, kCellText, &s));
        EXPECT_STREQ(s, k.asText);
        double d = -1;
        ASSERT_TRUE(t.read(r, c, kCellDouble, &d));
        EXPECT_EQ(d, k.asDouble) << k.type;
    }
    std::uint32_t back = 0;
    ASSERT_TRUE(t.read(4, c, kCellDate, &back));
    EXPECT_EQ(back, date);
    EXPECT_FALSE(t.write(0, c, 77, &i));
}

TEST(Table, AppendByNextIndexAndDeleteRows) {
    Table t("Hist");
    // An index equal to the row count means append: 0 in the empty table creates row 0, while 5
    // with one row present would leave a gap and is refused.
    int row = t.rowCount(), col = -1;
    ASSERT_TRUE(t.resolveForWrite(nullptr, row, "Operation", col, kCellText));
    EXPECT_EQ(row, 0);
    row = 5;
    EXPECT_FALSE(t.resolveForWrite(nullptr, row, "Operation", col, kCellText));
    t.addRow("b");
    t.addRow("c");
    // The rows are now the appended one, b and c; removing index 1 moves c from 2 to 1.
    ASSERT_TRUE(t.deleteRow(1));
    EXPECT_EQ(t.rows()[1].name, "c");
    t.clear();
    EXPECT_EQ(t.rowCount(), 0);
    EXPECT_EQ(t.columnCount(), 0);
}

TEST(Table, BitmapCellsCopyThePixelsAndRefuseOversizedPictures) {
    Table t("Sign");
    int row = 0, col = -1;
    ASSERT_TRUE(t.resolveForWrite(nullptr, row, "Signature", col, kCellBitmap));
    std::vector<std::uint32_t> pixels = {0xFF102030u, 0xFF405060u, 0xFF708090u,
                                         0xFFA0B0C0u, 0xFF000000u, 0xFFFFFFFFu};
    TableBitmap in{3, 2, pixels.data()};
    ASSERT_TRUE(t.write(row, col, kCellBitmap, &in));
    pixels[0] = 0; // the table keeps its own copy
    TableBitmap out;
    ASSERT_TRUE(t.read(row, col, kCellBitmap, &out));
    EXPECT_EQ(3, out.width);
    EXPECT_EQ(2, out.height);
    EXPECT_EQ(0xFF102030u, out.pixels[0]);
    EXPECT_EQ(0xFFFFFFFFu, out.pixels[5]);
    const char* text = nullptr;
    EXPECT_FALSE(t.read(row, col, kCellText, &text)); // a picture is no text

    struct Case {
        std::int32_t w, h;
        const std::uint32_t* p;
    };
    // Each entry is refused for its size or its pointer: 100000 x 100000 is 10^10 pixels, more
    // than 32 bits can count; then a zero width, a negative height, a side one over the limit and
    // a null pixel pointer.
    const Case refused[] = {{100000, 100000, pixels.data()},
                            {0, 2, pixels.data()},
                            {3, -1, pixels.data()},
                            {kMaxBitmapSide + 1, 1, pixels.data()},
                            {3, 2, nullptr}};
    for (const Case& c : refused) {
        TableBitmap b{c.w, c.h, c.p};
        EXPECT_FALSE(t.write(row, col, kCellBitmap, &b)) << c.w << "x" << c.h;
    }
    ASSERT_TRUE(t.read(row, col, kCellBitmap, &out)); // the stored picture stays
    EXPECT_EQ(3, out.width);
    // A text cell does not read as a picture.
    int textCol = -1;
    // The row index is still 0, an existing row, so this adds just the column.
    ASSERT_TRUE(t.resolveForWrite(nullptr, row, "User", textCol, kCellText));
    const char* name = "ann";
    ASSERT_TRUE(t.write(row, textCol, kCellText, &name));
    EXPECT_FALSE(t.read(row, textCol, kCellBitmap, &out));
}
