/*
 * Pins the exact byte layout of the drawing and window records and the packing of colours and
 * 16-bit words. Sizes and offsets are compared with fixed numbers, and one pen is compared byte by
 * byte, so a changed field type, order or padding fails here.
 */
#include "qor/os/records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace qor::os;

TEST(Records, LayoutsMatchTheStoredFiles) {
    struct Case {
        const char* name;
        std::size_t size, expected;
    } sizes[] = {
        {"POINT", sizeof(POINT), 8},
        {"SIZE", sizeof(SIZE), 8},
        {"RECT", sizeof(RECT), 16},
        {"LOGPEN", sizeof(LOGPEN), 16},
        {"LOGBRUSH", sizeof(LOGBRUSH), 12},
        {"LOGFONT", sizeof(LOGFONT), 60},
        {"WINDOWPLACEMENT", sizeof(WINDOWPLACEMENT), 44},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(c.size, c.expected) << c.name;
    EXPECT_EQ(offsetof(LOGPEN, lopnColor), 12u);
    EXPECT_EQ(offsetof(LOGBRUSH, lbHatch), 8u);
    // Five 4-byte fields come first (20), then eight single bytes (28), and the 32-character face
    // name ends the record at 60.
    EXPECT_EQ(offsetof(LOGFONT, lfItalic), 20u);
    EXPECT_EQ(offsetof(LOGFONT, lfFaceName), 28u);
    EXPECT_EQ(offsetof(WINDOWPLACEMENT, ptMinPosition), 12u);
    EXPECT_EQ(offsetof(WINDOWPLACEMENT, rcNormalPosition), 28u);
    EXPECT_EQ(WINDOWPLACEMENT{}.length, 44u);
}

TEST(Records, ColourIsRedInTheLowByte) {
    struct Case {
        BYTE r, g, b;
        COLORREF c;
    } cases[] = {
        {255, 0, 0, 0x0000FF}, {0, 255, 0, 0x00FF00}, {0, 0, 255, 0xFF0000}, {0x12, 0x34, 0x56, 0x563412}};
    for (const auto& c : cases) {
        EXPECT_EQ(RGB(c.r, c.g, c.b), c.c);
        EXPECT_EQ(GetRValue(c.c), c.r);
        EXPECT_EQ(GetGValue(c.c), c.g);
        EXPECT_EQ(GetBValue(c.c), c.b);
    }
    LOGPEN pen{PS_SOLID, {2, 0}, RGB(1, 2, 3)};
    unsigned char bytes[16];
    std::memcpy(bytes, &pen, sizeof pen);
    // Little-endian: style 0, width {2, 0}, then the colour as red 1, green 2, blue 3 and a zero
    // byte.
    const unsigned char expected[16] = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
    EXPECT_EQ(MAKELONG(0x1234, 0xABCD), 0xABCD1234u);
    EXPECT_EQ(LOWORD(0xABCD1234u), 0x1234);
    EXPECT_EQ(HIWORD(0xABCD1234u), 0xABCD);
}
