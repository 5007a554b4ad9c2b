// The plug-in object base: default slots, QueryInfo and the creator table.

#include "kernel_fixture.h"

namespace qor::test {
namespace {

// Exercises the plug-in base classes through two empty subclasses, without the kernel fixture. One
// test calls the inherited slots directly, the other looks names up in kTable, whose entries pair
// a name with a factory. Objects end with Release(), not delete.
class Plain : public sdk::CommanderBase {};
class Proc : public sdk::ProcessBase {};

const sdk::CreatorEntry kTable[] = {
    {"Process.SpectrumAcc", &sdk::Make<Proc>},
    {"Commander.Plain", &sdk::Make<Plain>},
};

TEST(SdkTest, DefaultSlots) {
    auto* c = new Plain();
    EXPECT_EQ(c->Exec("Anything", 0, 0, 0), kNotImpl);
    WindowHandle child = nullptr;
    EXPECT_EQ(c->CreateWidget(0, "StatusBar", nullptr, &child), kFail);
    EXPECT_EQ(c->GetTreatment("Fit", nullptr, nullptr), kFail);
    EXPECT_EQ(c->Notify(nullptr, 1, 0), kOk);
    EXPECT_EQ(c->Init(), kOk);
    // QueryInfo without the module pointer writes only the info pointer.
    InfoBlock* info = nullptr;
    std::int32_t w4 = -1, w5 = -1, w6 = -1;
    c->Info().words[4] = 44;
    EXPECT_EQ(kOk, c->QueryInfo(&info, nullptr, &w4, &w5, &w6));
    EXPECT_EQ(info, &c->Info());
    EXPECT_EQ(w4, -1);
    ModuleInstance module = nullptr;
    // With a module pointer given, the word is written too; the other outputs may be null.
    c->QueryInfo(nullptr, &module, &w4, nullptr, nullptr);
    EXPECT_EQ(w4, 44);
    EXPECT_EQ(module, sdk::ThisModule());
    c->Touch();
    // info points into the object itself, so it must be read before Release().
    EXPECT_EQ(info->words[0], 1);
    EXPECT_EQ(c->Release(), kOk);
    auto* p = new Proc();
    // Starts at 9 so that a state of 0 shows the slot wrote it.
    std::uint32_t state = 9;
    EXPECT_EQ(p->GetState(&state), kOk);
    EXPECT_EQ(state, 0u);
    p->Release();
}

TEST(SdkTest, CreatorTableComparesWholeNamesInAnyCase) {
    IQorObject* o = nullptr;
    EXPECT_EQ(kOk, sdk::CreateFromTable(kTable, &o, "process.spectrumacc", nullptr));
    ASSERT_TRUE(o);
    o->Release();
    o = nullptr;
    // The table's name is only a prefix of this one, which must not match.
    EXPECT_EQ(kFail, sdk::CreateFromTable(kTable, &o, "Process.SpectrumAccCCD", nullptr));
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(kFail, sdk::CreateFromTable(kTable, &o, nullptr, nullptr));
}

} // namespace
} // namespace qor::test
