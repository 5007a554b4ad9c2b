// The registration pool: order by priority then insertion, keys in any case, objects named
// by values, and CreateWidgets.

#include "kernel_fixture.h"

namespace qor::test {
namespace {

// Checks how the kernel orders registrations and what it makes of their values. Entries added
// under a key are read back by index, as plain values or as objects found or created by the name
// in the value. The last test registers two commanders by name and lets CreateWidgets collect
// their widgets, with a scripted UI in place of real layout. Registrations go in after Start(),
// which sets up the kernel they are added to.
class WidgetCommander : public sdk::CommanderBase {
public:
    HResult CreateWidget(std::int32_t index, const char*, WindowHandle, WindowHandle* child) override {
        // Failing at index 2 limits each commander to two widgets, with the made-up handles 100
        // and 101.
        if (index >= 2) return kFail;
        *child = reinterpret_cast<WindowHandle>(static_cast<std::intptr_t>(100 + index));
        return kOk;
    }
};

class LayoutUi : public ScriptedUi {
public:
    std::int32_t laidOut = 0;
    HResult LayoutDialog(WindowHandle, DialogLayoutItem* items, std::int32_t count, std::uint32_t,
                         const char*) override {
        laidOut = count;
        // Only the first item gets a size; the test expects it back in size, enlarged by 4 each
        // way.
        items[0].width = 30;
        items[0].height = 20;
        return kOk;
    }
};

class RegistrationsTest : public KernelTest {};

TEST_F(RegistrationsTest, PriorityThenInsertionAndKeysInAnyCase) {
    Start();
    K().AddRegistration("Area.All", "a", 0, 5, nullptr);
    K().AddRegistration("Other", "o", 0, -100, nullptr);
    K().AddRegistration("Area.All", "b", 0, -10, nullptr);
    K().AddRegistration("AREA.ALL", "c", 0, 5, nullptr);
    K().AddRegistration("Area.All", "d", 3, 0, nullptr);
    K().AddRegistration("Area.All", "d", 4, 0, nullptr); // the same pair twice gives two entries
    // Lower priorities come first: b (-10), both d (0), then a and c, which share 5 and keep their
    // insertion order.
    EXPECT_EQ(Values("area.all"), (std::vector<std::string>{"b", "d", "d", "a", "c"}));
    std::int32_t number = -1, priority = -1;
    const char* value = "untouched";
    ASSERT_EQ(kOk, K().GetRegistration("Area.All", &value, 2, &number, nullptr, nullptr, nullptr, &priority));
    EXPECT_EQ(number, 4);
    EXPECT_EQ(priority, 0);
    value = "untouched";
    number = -1;
    // Five entries make 4 the last index; a failed read must leave the outputs as they were.
    EXPECT_LT(K().GetRegistration("Area.All", &value, 5, &number, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(value, "untouched");
    EXPECT_EQ(number, -1);
}

TEST_F(RegistrationsTest, ObjectsNamedByValues) {
    Make<TestObject>("Painter.Axes");
    Start();
    K().AddRegistration("Area.All", "Painter.Axes", 0, 0, nullptr);
    K().AddRegistration("Area.All", "Painter.Missing", 0, 1, nullptr);
    IQorObject* parent = Create("Painter.Axes", "Parent");
    IQorObject* object = nullptr;
    ASSERT_EQ(kOk, K().GetRegistration("Area.All", nullptr, 0, nullptr, &object, parent, nullptr, nullptr));
    ASSERT_TRUE(object);
    IQorObject* again = nullptr;
    K().GetRegistration("Area.All", nullptr, 0, nullptr, &again, parent, nullptr, nullptr);
    EXPECT_EQ(again, object); // found, not created twice
    // Starts non-null, so the null check below proves that the call cleared it; the entry still
    // counts as read although its object can't be made.
    IQorObject* missing = reinterpret_cast<IQorObject*>(1);
    const char* value = nullptr;
    EXPECT_EQ(kOk, K().GetRegistration("Area.All", &value, 1, nullptr, &missing, nullptr, nullptr, nullptr));
    EXPECT_STREQ(value, "Painter.Missing");
    EXPECT_EQ(missing, nullptr);
}

TEST_F(RegistrationsTest, CreateWidgetsFillsAContainer) {
    LayoutUi layout;
    Make<WidgetCommander>("Commander.W1");
    Make<WidgetCommander>("Commander.W2");
    Start();
    K().SetUi(&layout);
    K().AddRegistration("StatusBar", "Commander.W1", 0, 0, nullptr);
    K().AddRegistration("StatusBar", "Commander.W2", 0, 0, nullptr);
    std::int32_t size[2] = {0, 0};
    EXPECT_EQ(K().CreateWidgets(nullptr, "StatusBar", 1, 0, size, 0, 0, nullptr, 0), 4);
    // Four widgets plus one further item.
    EXPECT_EQ(layout.laidOut, 5);
    EXPECT_EQ(size[0], 34);
    EXPECT_EQ(size[1], 24);
    // The kernel outlives layout, a local, so the fixture's UI must be back before the test
    // returns.
    K().SetUi(&ui);
}

} // namespace
} // namespace qor::test
