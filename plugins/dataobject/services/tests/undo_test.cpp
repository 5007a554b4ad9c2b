// Undo history and snapshots of the data services on plain test objects.
#include "data_fixture.h"
#include "qor/os/archive.h"
#include <fstream>

namespace qor::test {
namespace {

class Counter : public sdk::ObjectBase<IQorSample> {
public:
    std::int32_t value = 0;
    HResult Serialize(os::Archive* ar) override {
        if (ar->IsStoring())
            *ar << value;
        else
            *ar >> value;
        return kOk;
    }
    HResult Reset() override {
        value = 0;
        return kOk;
    }
};

class UndoTest : public DataKernelTest {
protected:
    void SetUp() override {
        TestFactories()["Sample.Counter"] = [] { return new Counter(); };
        Start({});
    }
    Counter* Make(const char* instance) {
        IQorObject* o = nullptr;
        EXPECT_EQ(
            K().CreateObject("Sample.Counter", instance, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        return static_cast<Counter*>(static_cast<IQorSample*>(o));
    }
    std::uint32_t State() {
        std::uint32_t s = 0;
        K().GetUndoState(&s, nullptr);
        return s;
    }
};

TEST_F(UndoTest, FreshHistoryHasNothingToUndoOrRedo) {
    EXPECT_EQ(State(), 0u);
    EXPECT_EQ(K().Undo(nullptr), kFail);
    EXPECT_EQ(K().Redo(nullptr), kFail);
}

TEST_F(UndoTest, UndoRecordsTheCurrentStateSoRedoReturnsToIt) {
    Counter* c = Make("a");
    c->value = 1;
    ASSERT_EQ(K().SaveUndoState(c, nullptr, 0, 0), kOk);
    c->value = 2;
    ASSERT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(c->value, 1);
    EXPECT_EQ(State() & 2, 2u);
    ASSERT_EQ(K().Redo(nullptr), kOk);
    EXPECT_EQ(c->value, 2);
    ASSERT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(c->value, 1);
    EXPECT_EQ(State() & 1, 0u); // nothing before the first state
}

TEST_F(UndoTest, UndoAndRedoAreLinesOfTheRunsLog) {
    const std::string log = Root() + "/run.log";
    K().SetRunLog(log);
    EXPECT_EQ(K().Undo(nullptr), kFail); // nothing done: no line
    Counter* c = Make("a");
    ASSERT_EQ(K().SaveUndoState(c, nullptr, 0, 0), kOk);
    ASSERT_EQ(K().Undo(nullptr), kOk);
    ASSERT_EQ(K().Redo(nullptr), kOk);
    std::ifstream in(log);
    std::string line, steps;
    while (std::getline(in, line))
        for (const char* what : {"\tUndo\t", "\tRedo\t"})
            if (line.find(what) != std::string::npos) steps += std::string(what + 1, 4) + ",";
    EXPECT_EQ("Undo,Redo,", steps);
}

TEST_F(UndoTest, JoinedSavesAreUndoneTogether) {
    Counter* a = Make("a");
    Counter* b = Make("b");
    a->value = 10;
    b->value = 20;
    ASSERT_EQ(K().SaveUndoState(a, nullptr, 1, 0), kOk); // joined with the next
    ASSERT_EQ(K().SaveUndoState(b, nullptr, 0, 0), kOk);
    a->value = 11;
    b->value = 21;
    ASSERT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(a->value, 10);
    EXPECT_EQ(b->value, 20);
    ASSERT_EQ(K().Redo(nullptr), kOk);
    EXPECT_EQ(a->value, 11);
    EXPECT_EQ(b->value, 21);
}

TEST_F(UndoTest, KeepsTheLastSixtyFourStates) {
    Counter* c = Make("a");
    for (int i = 0; i < 65; ++i) {
        c->value = i;
        ASSERT_EQ(K().SaveUndoState(c, nullptr, 0, 0), kOk);
    }
    EXPECT_EQ(Services().EntryCount(), 64u);
    c->value = 100;
    int steps = 0;
    while (State() & 1) {
        ASSERT_EQ(K().Undo(nullptr), kOk);
        ++steps;
        ASSERT_LT(steps, 100);
    }
    EXPECT_EQ(c->value, 2); // the oldest states fell out (one more went to the current state)
    EXPECT_EQ(steps, 63);
}

TEST_F(UndoTest, SnapshotsRestoreDiscardOrBecomeOneUndoStep) {
    Counter* c = Make("a");
    c->value = 5;
    std::int32_t id = 0;
    ASSERT_EQ(K().SaveUndoState(c, &id, 2, 0), kOk); // a snapshot
    EXPECT_EQ(State(), 0u);
    c->value = 6;
    ASSERT_EQ(K().RestoreSnapshot(&id, 0), kOk);
    EXPECT_EQ(c->value, 5);
    // the slot is free again: restoring it once more changes nothing
    c->value = 7;
    ASSERT_EQ(K().RestoreSnapshot(&id, 0), kOk);
    EXPECT_EQ(c->value, 7);
    // mode 1 frees the slot and keeps the object
    ASSERT_EQ(K().SaveUndoState(c, &id, 2, 0), kOk);
    c->value = 8;
    ASSERT_EQ(K().RestoreSnapshot(&id, 1), kOk);
    EXPECT_EQ(c->value, 8);
    // mode 2: the object stays, and one undo brings the snapshot back
    ASSERT_EQ(K().SaveUndoState(c, &id, 2, 0), kOk);
    c->value = 9;
    ASSERT_EQ(K().RestoreSnapshot(&id, 2), kOk);
    EXPECT_EQ(c->value, 9);
    ASSERT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(c->value, 8);
}

TEST_F(UndoTest, DuplicateAndCopyCarryTheSerializedState) {
    Counter* c = Make("a");
    c->value = 42;
    IQorObject* copy = nullptr;
    ASSERT_EQ(K().DuplicateObject(c, &copy, nullptr), kOk);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<Counter*>(static_cast<IQorSample*>(copy))->value, 42);
    Counter* target = Make("b");
    IQorObject* t = target;
    ASSERT_EQ(K().CopyObjectData(c, &t, nullptr), kOk);
    EXPECT_EQ(target->value, 42);
}

TEST_F(UndoTest, ADestroyedObjectIsSkipped) {
    Counter* b = Make("b");
    b->value = 5;
    ASSERT_EQ(K().SaveUndoState(b, nullptr, 0, 0), kOk);
    b->value = 6;
    Counter* a = Make("a");
    a->value = 1;
    ASSERT_EQ(K().SaveUndoState(a, nullptr, 0, 0), kOk);
    ASSERT_EQ(K().DestroyObject(a), kOk); // through the kernel, as a user closing the data would
    RunIdle();
    IQorObject* gone = nullptr;
    EXPECT_NE(K().LookupObject("Sample.Counter", "a", nullptr, &gone, nullptr, nullptr), kOk);
    EXPECT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(b->value, 5);
}

} // namespace
} // namespace qor::test
