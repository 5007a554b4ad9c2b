/*
 * Writes a whole record tree to disk and reads it back, and checks that a missing file is reported
 * as unreadable.
 */
#include "native_sample.h"

TEST(NativeFormat, RoundTripKeepsEveryAxisUnitTableAndValue) {
    const auto recs = sampleTree();
    const std::string path = tempPath("tree.qor");
    std::string error;
    ASSERT_TRUE(writeNativeFile(path, recs, error)) << error;
    std::vector<Record> back;
    ASSERT_TRUE(readNativeFile(path, back, error)) << error;
    expectSame(recs, back);
    EXPECT_EQ(back[0].matrix.axis(-1, 1)->unit, "1/cm");
    EXPECT_EQ(back[0].matrix.parentAxes(), std::vector<std::int32_t>({0, 2}));
    // NaN is unequal to itself, so an equality check could not show that it survived.
    EXPECT_TRUE(std::isnan(back[0].matrix.floats()[5]));
    // tempPath creates its folder only once per process, so a later test in the same run that
    // writes there must create it again.
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(NativeFormat, MissingFileGivesAClearError) {
    std::vector<Record> out;
    std::string error;
    EXPECT_FALSE(readNativeFile(tempPath("missing.qor"), out, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}
