// Interfaces of the component type library: vtable order, DispIDs, names and parameter kinds.
#include <zq/zqsystemlib.h>

#include <gtest/gtest.h>

using qor::com::DispTableOf;
using qor::com::MemberKind;

// Pins the size of each interface, alone and with its bases. The totals add up along the chain: 27
// for IZQDeviceReqd, plus 55 gives 82 for IZQSystemReqd, plus 26 gives 108 for IZQDetectorReqd,
// plus 58 gives 166 for IZQCCDReqd. A member added to a base therefore changes the total of every
// interface derived from it.
TEST(Interfaces, EntriesSeenThroughEachInterface) {
    struct Row {
        const qor::com::DispInterface* t;
        // Members declared by the interface itself; 0 is valid, as for IZQSampleChangerReqd, which
        // only inherits.
        size_t own;
        size_t total; // after the seven entries of IDispatch
    } rows[] = {
        {&DispTableOf<IZQConverter>(), 12, 12},
        {&DispTableOf<IZQLogger>(), 11, 11},
        {&DispTableOf<IZQAxis>(), 12, 12},
        {&DispTableOf<IZQDataObject>(), 30, 30},
        {&DispTableOf<IZQDataProvider>(), 27, 57},
        {&DispTableOf<IZQResultsObject>(), 16, 16},
        {&DispTableOf<IZQResultsProvider>(), 12, 28},
        {&DispTableOf<IZQEventInfo>(), 9, 9},
        {&DispTableOf<IZQDeviceReqd>(), 27, 27},
        {&DispTableOf<IZQSystemReqd>(), 55, 82},
        {&DispTableOf<IZQDetectorReqd>(), 26, 108},
        {&DispTableOf<IZQCCDReqd>(), 58, 166},
        {&DispTableOf<IZQSCDReqd>(), 21, 129},
        {&DispTableOf<IZQMonoReqd>(), 26, 108},
        {&DispTableOf<IZQAccessoryReqd>(), 4, 86},
        {&DispTableOf<IZQAccIndexReqd>(), 4, 90},
        {&DispTableOf<IZQAccStepperReqd>(), 4, 90},
        {&DispTableOf<IZQLightSourceReqd>(), 2, 84},
        {&DispTableOf<IZQFilterWheelReqd>(), 2, 92},
        {&DispTableOf<IZQXYStageReqd>(), 8, 98},
        {&DispTableOf<IZQSampleChangerReqd>(), 0, 90},
        {&DispTableOf<IZQPolarizerReqd>(), 3, 93},
        {&DispTableOf<IZQExpParamList>(), 8, 8},
        {&DispTableOf<IZQExperimentRequired>(), 4, 4},
        {&DispTableOf<IZQSimpleDevice>(), 0, 0},
        {&DispTableOf<_IZQDeviceReqdEvents>(), 4, 4},
        {&DispTableOf<_IZQSystemReqdEvents>(), 4, 4},
        {&DispTableOf<_IZQDetectorEvents>(), 1, 1},
        {&DispTableOf<_IZQMonoEvents>(), 1, 1},
        {&DispTableOf<_IZQSimpleDeviceEvents>(), 1, 1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.t->memberCount, r.own) << r.t->name;
        EXPECT_EQ(r.t->AllMembers().size(), r.total) << r.t->name;
        // Every dual member can be called late-bound; events cannot.
        for (const auto* m : r.t->AllMembers())
            EXPECT_EQ(m->invoke == nullptr, r.t->dispinterfaceOnly) << m->name;
    }
    // 25 dual interfaces, 5 event interfaces, plus the two DOM types.
    EXPECT_EQ(ZQSYSTEMLIBLib_Tables().interfaceCount, 32u);
}

// Guards what compiled and late-bound clients rely on: the former call by vtable slot, the latter
// by DispID. Moving a member or renumbering it would break one or the other.
TEST(Interfaces, DispIdBlocksAndOrders) {
    // ErrDisplayMode: one DispID, the put before the get in the vtable.
    const auto& dev = DispTableOf<IZQDeviceReqd>();
    // The get and the put of a property share a DispID, so Find needs the kind to tell them apart.
    const auto* put = dev.Find(15, MemberKind::PropPut);
    const auto* get = dev.Find(15, MemberKind::PropGet);
    ASSERT_TRUE(put && get);
    EXPECT_LT(dev.SlotOf(put), dev.SlotOf(get));
    EXPECT_EQ(std::string(put->name), "ErrDisplayMode");
    EXPECT_EQ(dev.IdOfName("Initialize"), 12);
    // DispIDs belong to their interface: "Initialize" is 12 on the device interface and 1 on its
    // event interface.
    EXPECT_EQ(DispTableOf<_IZQDeviceReqdEvents>().IdOfName("Initialize"), 1);
    EXPECT_EQ(DispTableOf<_IZQSystemReqdEvents>().IdOfName("Initialized"), 1);
    EXPECT_EQ(dev.Find(16, MemberKind::Method), nullptr);
    // A derived interface reaches its base members first, with their DispIDs.
    const auto& sys = DispTableOf<IZQSystemReqd>();
    auto all = sys.AllMembers();
    EXPECT_EQ(std::string(all[0]->name), "Load");
    // Entries 0 to 26 are the 27 members of IZQDeviceReqd. Their DispIDs reach only 25, since a
    // get and put pair uses one ID for two entries. Entry 27 is the first that IZQSystemReqd adds.
    EXPECT_EQ(all[26]->dispid, 25);
    EXPECT_EQ(all[27]->dispid, 100);
    // LaserEnabled and LampEnabled: put first, one DispID.
    const auto& ccd = DispTableOf<IZQCCDReqd>();
    EXPECT_EQ(ccd.IdOfName("LaserEnabled"), 342);
    EXPECT_LT(ccd.SlotOf(ccd.Find(342, MemberKind::PropPut)), ccd.SlotOf(ccd.Find(342, MemberKind::PropGet)));
    DISPID lamp = ccd.IdOfName("LampEnabled");
    EXPECT_LT(ccd.SlotOf(ccd.Find(lamp, MemberKind::PropPut)),
              ccd.SlotOf(ccd.Find(lamp, MemberKind::PropGet)));
    // SlotOf counts the seven IDispatch entries, so 7 is taken off. What remains must be the 108
    // members inherited through IZQDetectorReqd plus the position of the first own member with
    // DispID 342, which is the put because it is declared first.
    EXPECT_EQ(ccd.SlotOf(ccd.Find(342, MemberKind::PropPut)) - 7,
              int(DispTableOf<IZQDetectorReqd>().AllMembers().size()) +
                  int(std::find_if(ccd.members, ccd.members + ccd.memberCount,
                                   [](const qor::com::DispMember& m) { return m.dispid == 342; }) -
                      ccd.members));
    // SlitMotorSpeed: an indexed property, both get and put take the slit first.
    const auto& mono = DispTableOf<IZQMonoReqd>();
    DISPID speed = mono.IdOfName("SlitMotorSpeed");
    // Stops the test when the name is not found, before the ID is used for the lookups below.
    ASSERT_NE(speed, DISPID_UNKNOWN);
    const auto* sget = mono.Find(speed, MemberKind::PropGet);
    const auto* sput = mono.Find(speed, MemberKind::PropPut);
    ASSERT_TRUE(sget && sput);
    // The get takes the slit and the returned value, the put takes the slit and the new value,
    // which makes two parameters each.
    EXPECT_EQ(sget->paramCount, 2);
    EXPECT_EQ(sput->paramCount, 2);
    // Every DispID of a device interface lies in its block.
    struct Block {
        const qor::com::DispInterface* t;
        // Both bounds are inclusive.
        DISPID lo, hi;
    } blocks[] = {{&dev, 1, 25},
                  {&sys, 100, 154},
                  {&DispTableOf<IZQDetectorReqd>(), 200, 218},
                  {&ccd, 301, 351},
                  {&DispTableOf<IZQSCDReqd>(), 506, 523},
                  {&mono, 601, 628},
                  {&DispTableOf<IZQDataProvider>(), 500, 523},
                  {&DispTableOf<IZQResultsProvider>(), 500, 511},
                  {&DispTableOf<IZQPolarizerReqd>(), 1400, 1402}};
    // Looks at the interface's own members only, so inherited IDs from another block do not count.
    // Blocks may overlap when the interfaces are not in one chain: IZQDataProvider and IZQSCDReqd
    // both use IDs up to 523.
    for (const auto& b : blocks)
        for (size_t i = 0; i < b.t->memberCount; ++i) {
            EXPECT_GE(b.t->members[i].dispid, b.lo) << b.t->name << " " << b.t->members[i].name;
            EXPECT_LE(b.t->members[i].dispid, b.hi) << b.t->name << " " << b.t->members[i].name;
        }
}

// Checks the flags and types that a late-bound call depends on when it fills in omitted arguments
// and returns results.
TEST(Interfaces, OptionalAndOutParameters) {
    const auto& dev = DispTableOf<IZQDeviceReqd>();
    const auto* open = dev.Find(3, MemberKind::Method);
    ASSERT_EQ(open->paramCount, 7);
    // Only the first two of the seven arguments are required.
    for (int i = 2; i < 7; ++i)
        EXPECT_TRUE(open->params[i].flags & qor::com::PF_OPT) << i;
    const auto* shutdown = DispTableOf<IZQSystemReqd>().Find(146, MemberKind::Method);
    // An optional parameter need not be a VARIANT: this one is a plain VT_I4.
    EXPECT_EQ(shutdown->params[0].vt, VT_I4);
    EXPECT_TRUE(shutdown->params[0].flags & qor::com::PF_OPT);
    const auto* first = DispTableOf<IZQSystemReqd>().Find(108, MemberKind::Method);
    EXPECT_EQ(first->params[2].vt, VT_VARIANT);
    // EXPECT_EQ compares the whole flag set, so an extra flag fails too, whereas the masked checks
    // above test a single bit.
    EXPECT_EQ(first->params[2].flags, qor::com::PF_OUT | qor::com::PF_OPT);
    const auto* read = dev.Find(6, MemberKind::Method);
    // The first argument travels both ways, while the second is the method's return value.
    EXPECT_EQ(read->params[0].flags, qor::com::PF_IN | qor::com::PF_OUT);
    EXPECT_EQ(read->params[1].flags, qor::com::PF_OUT | qor::com::PF_RETVAL);
    const auto* log = DispTableOf<IZQLogger>().Find(1, MemberKind::Method);
    // The level, two strings and five VARIANTs.
    EXPECT_EQ(log->paramCount, 8);
    const auto* emulating = dev.Find(9, MemberKind::PropGet);
    EXPECT_EQ(emulating->params[0].vt, VT_BOOL);
    const auto* ev = DispTableOf<_IZQDeviceReqdEvents>().Find(2, MemberKind::Method);
    // The event passes a number first and an object second.
    EXPECT_EQ(ev->params[0].vt, VT_I4);
    EXPECT_EQ(ev->params[1].vt, VT_DISPATCH);
    // Clients ask for interfaces by these IDs, so they have to stay fixed once anything is built
    // against them.
    EXPECT_EQ(IID_IZQCCDReqd, QOR_GUID("0D684CA0-9552-4B26-B420-2BEE5BD4F1A0"));
    EXPECT_EQ(DIID__IZQDeviceReqdEvents, QOR_GUID("A2C81A78-CA13-4A39-8FCB-CD51BD4E9376"));
}
