// The map list: entries, shared memos and set-ups, use flags and compaction.
#include <gtest/gtest.h>

#include "map_list.h"

namespace qor::multiwell {
namespace {

// Checks the map list, whose entries refer by index to memos and set-ups kept once in shared
// tables. Adding points fills those tables, erasing entries leaves them alone, and Compact then
// drops what is no longer named and renumbers the rest. The helper here builds a memo's bytes as
// the name, a NUL and then the payload, the layout GetName reads back.
StateMemo Memo(const std::string& name, const std::string& bytes) {
    std::vector<std::uint8_t> b(name.begin(), name.end());
    b.push_back(0);
    b.insert(b.end(), bytes.begin(), bytes.end());
    return StateMemo(b);
}

TEST(MapList, EntriesAndUse) {
    MapList list;
    const double xyz[3] = {1, 2, 3};
    list.AddPoint(5, 7, xyz, nullptr, nullptr);
    std::int32_t c = 0, r = 0;
    double out[3] = {};
    ASSERT_EQ(list.GetPoint(0, &c, &r, out, nullptr, nullptr), kOk);
    EXPECT_EQ(c, 5);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(out[2], 3);
    // SetUse answers the state after the call: 0 excludes the entry, and -1 only asks.
    EXPECT_EQ(list.SetUse(0, 0), 0);
    c = 0;
    EXPECT_EQ(list.GetPoint(0, &c, nullptr, nullptr, nullptr, nullptr), kFail); // excluded: filled
    EXPECT_EQ(c, 5);
    EXPECT_EQ(list.SetUse(0, -1), 0);
    // Storing a column includes again; column -1 sets the excluded bit.
    list.entries[0].SetColumn(4);
    // The use flag shares storage with the column, so writing the plain column 4 clears the
    // exclusion.
    EXPECT_EQ(list.SetUse(0, -1), 1);
    list.entries[0].SetColumn(-1);
    EXPECT_EQ(list.SetUse(0, -1), 0);
    c = 9;
    // Index 1 equals the size of the list. Unlike an excluded entry, which fails but still fills
    // the outputs, an index outside leaves them as they were.
    EXPECT_EQ(list.GetPoint(1, &c, nullptr, nullptr, nullptr, nullptr), kFail);
    EXPECT_EQ(c, 9); // outside: untouched
}

TEST(MapList, SharedMemosAreRenumberedByCompact) {
    MapList list;
    const double xyz[3] = {0, 0, 0};
    const StateMemo a = Memo("MWMapper.XYImage", "aaaa"), b = Memo("MWMapper.ZProfile", "bbbb");
    const AcqSetup s1{{1, 2, 3}}, s2{{1, 2, 4}};
    list.AddPoint(0, 0, xyz, &a, &s1);
    list.AddPoint(1, 0, xyz, &b, &s2);
    list.AddPoint(2, 0, xyz, &b, &s2);
    list.AddPoint(3, 0, xyz, &a, &s1);
    // Four entries use two different memos and set-ups, so repeats share a slot and b gets index
    // 1.
    EXPECT_EQ(list.memos.size(), 2u);
    EXPECT_EQ(list.setups.size(), 2u);
    EXPECT_EQ(list.entries[2].memo, 1);
    // Removing every entry that names memo 0 deletes it; the others move down.
    list.entries.erase(list.entries.begin() + 3);
    // The entry at index 3 went first, so index 0 still names the other user of a. Both remaining
    // entries use b and s2.
    list.entries.erase(list.entries.begin());
    list.Compact();
    ASSERT_EQ(list.memos.size(), 1u);
    EXPECT_EQ(*list.memos[0], b);
    // Memo b moved from slot 1 to slot 0, and the entries' indexes have to follow or they would
    // point past the table.
    EXPECT_EQ(list.entries[0].memo, 0);
    EXPECT_EQ(list.entries[1].setup, 0);
    ASSERT_EQ(list.setups.size(), 1u);
    EXPECT_EQ(list.setups[0]->bytes, s2.bytes);
    list.entries.clear();
    list.Compact();
    EXPECT_TRUE(list.memos.empty());
}

TEST(MapList, MemoNames) {
    std::string name;
    EXPECT_EQ(Memo("MWMapper.Point", "xyzw").GetName(name), kOk);
    EXPECT_EQ(name, "MWMapper.Point");
    // Three bytes without a NUL fail, and the name left from the call before is cleared.
    EXPECT_EQ(StateMemo(std::vector<std::uint8_t>{'a', 'b', 'c'}).GetName(name), kFail); // too short
    EXPECT_EQ(name, "");
    EXPECT_TRUE(StateMemo(std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 0}).Empty()); // NUL only at the end
}

TEST(AcqSetup, Compare) {
    // Bytes that are only the beginning of the other set-up compare as less. At equal length the
    // differing byte decides, 3 against 2 giving 1.
    EXPECT_EQ((AcqSetup{{1, 2}}).Compare(AcqSetup{{1, 2, 3}}), -1);
    EXPECT_EQ((AcqSetup{{1, 2}}).Compare(AcqSetup{{1, 2}}), 0);
    EXPECT_EQ((AcqSetup{{1, 3}}).Compare(AcqSetup{{1, 2}}), 1);
}

} // namespace
} // namespace qor::multiwell
