// The components' shared helpers: the one rule by which a VARIANT becomes a number, and creation
// by ProgID.
#include <gtest/gtest.h>
#include <zq/component_helpers.h>

namespace {

CComVariant Text(const char16_t* t) {
    return CComVariant(t);
}

// Doubles are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Text yields its leading integer:
// "  42x" gives 42, and "0x10" gives 0 because reading stops at the x. Text without digits still
// converts, to 0, while an empty or missing VARIANT is refused.
TEST(ComponentHelpers, VariantToLongHasOneRuleForEveryType) {
    CComVariant i1;
    i1.vt = VT_I1;
    i1.cVal = -5;
    CComVariant ui4;
    ui4.vt = VT_UI4;
    // Above INT32_MAX (2147483647), so the expected value needs a long of 64 bits.
    ui4.ulVal = 4000000000u;
    struct Case {
        CComVariant value;
        bool converts;
        long expected;
    } cases[] = {
        {CComVariant(int32_t(9600)), true, 9600},
        {i1, true, -5},
        {ui4, true, 4000000000L},
        {CComVariant(2.9), true, 2},
        {CComVariant(-2.9), true, -2},
        {Text(u"19200"), true, 19200},
        {Text(u"  42x"), true, 42},
        {Text(u"-7 baud"), true, -7},
        {Text(u"+8"), true, 8},
        {Text(u"0x10"), true, 0},
        {Text(u"baud"), true, 0},
        {Text(u""), true, 0},
        {CComVariant(), false, 123},
        {CComVariant::Missing(), false, 123},
    };
    for (const auto& c : cases) {
        // The start value 123 returns as the expected result of the refused cases, which shows
        // that a refusal leaves the output alone.
        long out = 123;
        EXPECT_EQ(zq::VariantToLong(c.value, &out), c.converts) << c.value.vt;
        EXPECT_EQ(out, c.expected) << c.value.vt;
    }
    EXPECT_FALSE(zq::VariantToLong(CComVariant(int32_t(1)), nullptr));
}

TEST(ComponentHelpers, DoubleAndTextConversions) {
    double d = 0;
    EXPECT_TRUE(zq::VariantToDouble(Text(u"2.5"), &d));
    EXPECT_EQ(d, 2.5);
    // Text without a number is refused here, unlike in VariantToLong, and the 7 must survive.
    d = 7;
    EXPECT_FALSE(zq::VariantToDouble(Text(u"two"), &d));
    EXPECT_EQ(d, 7);
    std::u16string t;
    EXPECT_TRUE(zq::VariantToText(CComVariant(int32_t(15)), &t));
    EXPECT_EQ(t, u"15");
}

// The Try form reports the unknown class by an empty result, the other form by a ComError with a
// failure code.
TEST(ComponentHelpers, CreationOfAnUnknownProgId) {
    EXPECT_FALSE(zq::TryCreateByProgId<IDispatch>(u"No.Such.Class"));
    try {
        zq::CreateByProgId<IDispatch>(u"No.Such.Class");
        ADD_FAILURE() << "no exception";
    } catch (const ComError& e) {
        EXPECT_TRUE(FAILED(e.Error()));
    }
}

} // namespace
