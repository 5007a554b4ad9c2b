// The object table: names, creation-time assignments, instance numbers, full paths,
// look-up, destruction through the idle pass, the tree and the views.

#include <thread>

#include "kernel_fixture.h"
#include "test_area.h"

namespace qor::test {
namespace {

// Publishes "Mode" and "Title" while it is being created.
class Named : public TestObject {
public:
    // Both parameters are registered in the constructor, so they exist by the time the kernel
    // applies the assignments given in the name. The kernel is handed the addresses of the members
    // and writes straight into them.
    Named() {
        sdk::Kernel()->RegisterParam(this, "Mode", &mode, PARAM_UINT32, 1);
        sdk::Kernel()->RegisterParam(this, "Title", &title, PARAM_STRING, 1);
    }
    // Zero doubles as the sign of an assignment that was not applied: the unterminated "Mode=3"
    // below leaves it unchanged.
    std::uint32_t mode = 0;
    std::string title;
};

class ObjectsTest : public KernelTest {
protected:
    void SetUp() override {
        Make<Named>("Kind.Name");
        Make<TestObject>("Thing.Extra");
        Make<TestObject>("Thing.Acquisition");
        Make<TestObject>("Painter.Axes");
        Make<TestObject>("DataMatrix");
        Make<TestObject>("Process.Run");
        Make<TestArea>("Area");
        Start();
    }
    std::string Name(IQorObject* o) {
        const char* name = nullptr;
        K().GetObjectInfo(o, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
        // A name that stays null becomes an empty string, since building a std::string from null
        // is undefined; the comparison then fails normally.
        return name ? name : "";
    }
};

TEST_F(ObjectsTest, AssignmentsInParentheses) {
    auto* o = static_cast<Named*>(Create("Kind.Name(Mode=3,Title=abc)"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->mode, 3u);
    EXPECT_EQ(o->title, "abc");
    // The parenthesised part is cut off before the name is stored.
    EXPECT_EQ(Name(o), "Kind.Name");
    // An assignment is applied only when ',' or ')' follows its value.
    auto* p = static_cast<Named*>(Create("Kind.Name(Mode=3"));
    // The unclosed list does not fail the creation; only its value is dropped.
    EXPECT_EQ(p->mode, 0u);
    auto* q = static_cast<Named*>(Create("Kind.Name(Unknown=1,Mode=7)"));
    // An unknown parameter is passed over and does not stop the assignments after it.
    EXPECT_EQ(q->mode, 7u);
}

TEST_F(ObjectsTest, DropsTheLastDottedPartUntilACreatorAccepts) {
    IQorObject* o = Create("Thing.Extra.Sub");
    ASSERT_TRUE(o);
    // The creator registered as "Thing.Extra" makes the object, yet the object keeps the whole
    // name that was asked for.
    EXPECT_EQ(Name(o), "Thing.Extra.Sub");
    EXPECT_EQ(K().ObjectFullPath(o), "Thing.Extra.Sub(0)");
    IQorObject* none = nullptr;
    EXPECT_LT(K().CreateObject("Nothing.At.All", nullptr, &none, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ObjectsTest, TitlesKindsAndIds) {
    std::int32_t id1 = 0, id2 = 0;
    IQorObject* a = nullptr;
    IQorObject* b = nullptr;
    K().CreateObject("Thing.Acquisition", nullptr, &a, nullptr, &id1, nullptr, nullptr, nullptr);
    K().CreateObject("Thing.Extra", "x.spec", &b, nullptr, &id2, nullptr, "/data/run/spec1.qor", nullptr);
    EXPECT_EQ(id2, id1 + 1);
    const char* title = nullptr;
    K().GetObjectInfo(a, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    // No title was given, so this one comes from the last dotted part of "Thing.Acquisition".
    EXPECT_STREQ(title, "Acquisition");
    K().GetObjectInfo(b, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    // The path wins over the title "x.spec": "/data/run/spec1.qor" loses its directory and
    // extension and gives "spec1".
    EXPECT_STREQ(title, "spec1");
    // The flags follow from the name, as the painter is a plain TestObject like the others.
    // Comparing for equality also catches any extra bit.
    EXPECT_EQ(K().ObjectFlagsOf(Create("Painter.Axes")), OBJ_PAINTER | OBJ_SAVE_IF_CHANGED);
    EXPECT_EQ(K().ObjectFlagsOf(Create("Area")), OBJ_AREA | OBJ_NO_RESET);
    EXPECT_EQ(K().ObjectFlagsOf(Create("datamatrix")), OBJ_DATAMATRIX);
}

TEST_F(ObjectsTest, InstanceNumbersAndFullPaths) {
    IQorObject* image = Create("Area", "Image");
    IQorObject* other = Create("Area", "Other");
    IQorObject* axes0 = Create("Painter.Axes", nullptr, image);
    IQorObject* axes1 = Create("Painter.Axes", nullptr, image);
    IQorObject* axesOther = Create("Painter.Axes", nullptr, other);
    // A path runs from the root down, each step as name, title if one was given, and instance
    // number. Numbers count among like-named siblings, so the axes under Image get 0 and 1 while
    // those under Other start at 0 again.
    EXPECT_EQ(K().ObjectFullPath(axes0), "Area.Image(0).Painter.Axes(0)");
    EXPECT_EQ(K().ObjectFullPath(axes1), "Area.Image(0).Painter.Axes(1)");
    EXPECT_EQ(K().ObjectFullPath(axesOther), "Area.Other(0).Painter.Axes(0)");
    EXPECT_EQ(K().ObjectFullPath(nullptr), "Application");
    Create("DataMatrix", "Spectrum");
    IQorObject* second = Create("DataMatrix", "Spectrum");
    // The later of two equal root matrices reads 0, so this number cannot be taken as the order of
    // creation.
    EXPECT_EQ(K().ObjectFullPath(second), "DataMatrix.Spectrum(0)");
}

TEST_F(ObjectsTest, LookupIsCaseInsensitiveAndFindSkipsReleased) {
    IQorObject* a = Create("Thing.Extra", "One");
    IQorObject* found = nullptr;
    EXPECT_EQ(kOk, K().FindObject("THING.extra", "one", &found, nullptr, nullptr));
    EXPECT_EQ(found, a);
    IQorObject* b = Create("Thing.Extra", "One");
    // The count is of matches to pass over: 1 skips a and yields b. The null title in the call
    // leaves titles out of the match.
    std::int32_t skip = 1;
    EXPECT_EQ(kOk, K().LookupObject("thing.EXTRA", nullptr, nullptr, &found, nullptr, &skip));
    EXPECT_EQ(found, b);
    // A parent that is not in the table matches nothing (not the root objects).
    TestObject stranger;
    EXPECT_LT(K().LookupObject("Thing.Extra", nullptr, nullptr, &found, &stranger, nullptr), 0);
    std::int32_t zero = 0;
    EXPECT_LT(K().LookupObject(nullptr, nullptr, &zero, &found, nullptr, nullptr), 0);
    K().DestroyObject(a);
    // No idle pass has run since DestroyObject, so the row of a is still in the table, only marked
    // released. FindObject passes over it and reaches b.
    EXPECT_EQ(kOk, K().FindObject("Thing.Extra", "One", &found, nullptr, nullptr));
    EXPECT_EQ(found, b);
    EXPECT_EQ(kOk, K().LookupObject("Thing.Extra", "One", nullptr, &found, nullptr, nullptr));
    EXPECT_EQ(found, a); // LookupObject still sees the released row
}

TEST_F(ObjectsTest, DestructionIsQueuedToTheIdlePass) {
    // Two families are made, the doomed one first, so that its rows go from ahead of the rows that
    // stay.
    IQorObject* parent = Create("Thing.Extra", "P");
    IQorObject* child = Create("Thing.Extra", "C", parent);
    IQorObject* keep = Create("Thing.Extra", "K");
    IQorObject* keepChild = Create("Thing.Extra", "KC", keep);
    const std::size_t before = K().ObjectCount();
    EXPECT_EQ(kOk, K().DestroyObject(parent));
    // The mark is set on the whole subtree within the call, while the objects themselves live on
    // until Idle().
    EXPECT_TRUE(K().ObjectFlagsOf(parent) & OBJ_RELEASED);
    EXPECT_TRUE(K().ObjectFlagsOf(child) & OBJ_RELEASED);
    EXPECT_EQ(TestObject::released, 0);
    Idle();
    EXPECT_EQ(TestObject::released, 2);
    EXPECT_EQ(K().ObjectCount(), before - 2);
    // Parent links of the remaining rows still point at the right rows.
    IQorObject* p = nullptr;
    K().GetObjectInfo(keepChild, nullptr, nullptr, nullptr, &p, nullptr, nullptr, nullptr);
    EXPECT_EQ(p, keep);
    // While the kernel is locked, destruction only queues; the next pass performs it.
    K().SetStatus(STATUS_STATE, STATE_LOCKED, 0, 0);
    EXPECT_EQ(kOk, K().DestroyObject(keep));
    // The call answers kOk although not even the released mark is set yet.
    EXPECT_EQ(K().ObjectFlagsOf(keep) & OBJ_RELEASED, 0u);
    Idle();
    EXPECT_EQ(K().ObjectFlagsOf(keep), 0u); // destroyed and released by the pass
    // Two from the first pass plus keep and its child. The state is still locked here, so the lock
    // does not hold back the idle pass.
    EXPECT_EQ(TestObject::released, 4);
    K().SetStatus(STATUS_STATE, 0, 0, 0);
    EXPECT_LT(K().DestroyObject(nullptr), 0);
}

TEST_F(ObjectsTest, InitFailureDestroysAtOnce) {
    Make<TestObject>("Thing.Bad", [](TestObject* o) { o->initResult = -1; });
    // A non-null start value shows that the kernel itself clears the result on failure.
    IQorObject* o = reinterpret_cast<IQorObject*>(1);
    EXPECT_LT(K().CreateObject("Thing.Bad", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(o, nullptr);
    Idle();
    EXPECT_EQ(TestObject::released, 1);
}

TEST_F(ObjectsTest, ParentCyclesAreRefusedAndSwapsKeepChildren) {
    IQorObject* a = Create("Thing.Extra", "A");
    IQorObject* b = Create("Thing.Extra", "B", a);
    IQorObject* c = Create("Thing.Extra", "C", b);
    // c is a grandchild of a, so taking it as parent would close the loop a, c, b, a, and a walk
    // up the parents would never end.
    EXPECT_LT(K().SetObjectParent(a, c, 0), 0);
    EXPECT_LT(K().SetObjectParent(a, a, 0), 0);
    EXPECT_EQ(K().ObjectFullPath(c), "Thing.Extra.A(0).Thing.Extra.B(0).Thing.Extra.C(0)");
    K().SetStatus(STATUS_SWAP_OBJECTS, 0, reinterpret_cast<Word>(a), reinterpret_cast<Word>(c));
    // The three objects were created last and fill the last three rows, with a at count - 3. After
    // the swap c stands there, while the parent links checked below still follow the objects and
    // not the rows.
    EXPECT_EQ(K().ObjectAt(0 + K().ObjectCount() - 3), c);
    IQorObject* parent = nullptr;
    K().GetObjectInfo(b, nullptr, nullptr, nullptr, &parent, nullptr, nullptr, nullptr);
    EXPECT_EQ(parent, a);
    K().GetObjectInfo(c, nullptr, nullptr, nullptr, &parent, nullptr, nullptr, nullptr);
    EXPECT_EQ(parent, b);
}

TEST_F(ObjectsTest, ObjectListsFollowDestruction) {
    IQorObject* owner = Create("Thing.Extra", "Owner");
    IQorObject* x = Create("Thing.Extra", "X");
    IQorObject* y = Create("Thing.Extra", "Y");
    // x is listed twice, so its destruction must remove both entries. The parallel colours lose
    // positions 0 and 2 with them, which leaves {2}, and the index 2 has to come back to 0, the
    // one position left.
    std::vector<IQorObject*> list{x, y, x};
    std::vector<std::uint32_t> colours{1, 2, 3};
    std::uint32_t index = 2;
    // This is a fixed array of two slots, registered without PARAM_ARRAY: a destroyed object's
    // slot is set to null and the others keep their places.
    IQorObject* single[2] = {x, y};
    K().RegisterParam(owner, "List", &list, PARAM_OBJECT_LIST | PARAM_ARRAY, 1);
    K().RegisterParam(owner, "Colours", &colours,
                      PARAM_UINT32 | PARAM_ARRAY | PARAM_FOLLOWS_LIST | PARAM_NO_INI, 1);
    K().RegisterParam(owner, "Index", &index,
                      PARAM_UINT32 | PARAM_FOLLOWS_LIST | PARAM_LIST_INDEX | PARAM_NO_INI, 1);
    K().RegisterParam(owner, "Single", single, PARAM_OBJECT_LIST, 2);
    // Per-object values of an array parallel to the list.
    std::uint32_t* colourOfY = nullptr;
    ASSERT_EQ(kOk, K().GetParam(owner, "Colours", &colourOfY, PARAM_UINT32, y, nullptr, 0));
    // y stands at position 1 of the list, so the value is colours[1].
    EXPECT_EQ(*colourOfY, 2u);
    K().DestroyObject(x);
    // The lists are already corrected when DestroyObject returns; no idle pass is needed.
    EXPECT_EQ(list, std::vector<IQorObject*>{y});
    EXPECT_EQ(colours, std::vector<std::uint32_t>{2});
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(single[0], nullptr);
    EXPECT_EQ(single[1], y);
    EXPECT_FALSE(static_cast<TestObject*>(owner)->updates.empty());
}

TEST_F(ObjectsTest, ShowAndUpdateThroughViews) {
    auto* area = static_cast<TestArea*>(Create("Area", "Spectrum"));
    IQorObject* data = Create("DataMatrix", "Spectrum");
    K().AddView(reinterpret_cast<void*>(1), area);
    EXPECT_EQ(kOk, K().ShowObject(data));
    EXPECT_EQ(area->data, std::vector<IQorObject*>{data});
    K().SetActiveArea(area);
    IQorObject* active = nullptr;
    EXPECT_EQ(kOk, K().GetActiveObject(&active, nullptr, "Data"));
    EXPECT_EQ(active, data);
    EXPECT_EQ(kOk, K().GetActiveObject(&active, nullptr, nullptr));
    // An update from another thread only queues; the idle pass performs it.
    std::thread([&] { K().UpdateObject(data, 0, nullptr); }).join();
    // The thread has been joined, so a zero here means the update was held back, not that it is
    // still on its way.
    EXPECT_EQ(area->updates, 0);
    EXPECT_EQ(static_cast<TestObject*>(data)->updates.size(), 0u);
    Idle();
    EXPECT_EQ(area->updates, 1);
    EXPECT_EQ(static_cast<TestObject*>(data)->updates.size(), 1u);
    K().UpdateObject(data, 0, nullptr);
    // On this thread the update runs inside the call, without an idle pass.
    EXPECT_EQ(area->updates, 2);
    // ShowObjectEx hands its option to the area that takes the object.
    std::vector<std::uint32_t> option{0, 0};
    K().RegisterParam(area, "Option", &option, PARAM_UINT32 | PARAM_ARRAY | PARAM_NO_INI, 1);
    IQorObject* third = Create("DataMatrix", "Third");
    std::int32_t wanted = 5;
    EXPECT_EQ(kOk, K().ShowObjectEx(third, 0, 0, 0, 0, 0, 0, &wanted));
    EXPECT_EQ(option[0], 5u);
    // The option is pending only while the object is being shown, so a later show cannot pick it
    // up.
    EXPECT_EQ(K().PendingViewOption(), nullptr);
    EXPECT_TRUE(K().ObjectFlagsOf(data) & OBJ_CHANGED);
    // No area accepts: a new document is asked for and takes the object.
    area->accepts = false;
    IQorObject* other = Create("DataMatrix", "Image");
    K().ShowObject(other);
    EXPECT_EQ(ui.newDocuments, std::vector<IQorObject*>{other});
    // The scripted interface only records the request, so the test takes the pending object
    // itself, as a new document would.
    EXPECT_EQ(K().TakePendingObject(), other);
    // shown again once an area that refuses more data holds it: no second window
    K().ShowObject(data);
    EXPECT_EQ(ui.newDocuments, std::vector<IQorObject*>{other});
    // Destroying the area destroys the data only it showed.
    K().DestroyObject(area);
    // The area is not the parent of these objects; they go because no other area shows them. The
    // marks are set at once, before any idle pass, and the area's view is dropped as well.
    EXPECT_TRUE(K().ObjectFlagsOf(data) & OBJ_RELEASED);
    EXPECT_TRUE(K().ObjectFlagsOf(third) & OBJ_RELEASED);
    EXPECT_TRUE(K().Views().empty());
}

} // namespace
} // namespace qor::test
