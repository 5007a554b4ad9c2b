#include <gtest/gtest.h>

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
    int c = t.addColumn("Value", kCellText);
    for (const auto& k : cases) {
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
    int row = t.rowCount(), col = -1;
    ASSERT_TRUE(t.resolveForWrite(nullptr, row, "Operation", col, kCellText));
    EXPECT_EQ(row, 0);
    row = 5;
    EXPECT_FALSE(t.resolveForWrite(nullptr, row, "Operation", col, kCellText));
    t.addRow("b");
    t.addRow("c");
    ASSERT_TRUE(t.deleteRow(1));
    EXPECT_EQ(t.rows()[1].name, "c");
    t.clear();
    EXPECT_EQ(t.rowCount(), 0);
    EXPECT_EQ(t.columnCount(), 0);
}
