// Undo history and snapshots of the data services on plain test objects.
#include "data_fixture.h"
#include "qor/os/archive.h"
#include <fstream>

namespace qor::test {
namespace {

// The whole state is one integer, so a test can tell which recorded state came back just by
// comparing value.
class Counter : public sdk::ObjectBase<IQorSample> {
public:
    std::int32_t value = 0;
    // One function serves both directions: the archive's mode decides whether value is written or
    // read, so both branches must handle the same fields in the same order.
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
    // Uses EXPECT_EQ because the fatal ASSERT macros only work in functions returning void. A
    // failed creation is therefore reported here, but the test runs on with whatever pointer it
    // got.
    Counter* Make(const char* instance) {
        IQorObject* o = nullptr;
        EXPECT_EQ(
            K().CreateObject("Sample.Counter", instance, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        return static_cast<Counter*>(static_cast<IQorSample*>(o));
    }
    // Bit 1 means that an undo is possible and bit 2 that a redo is. The result of the call is not
    // checked; s starts at 0, so a call that sets nothing reads as an empty history.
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
    // The state is saved before the change it protects: 1 is recorded, then value becomes 2. The
    // third argument selects the kind of save: 0 for a step of its own, 1 for one joined with the
    // next, 2 for a snapshot.
    ASSERT_EQ(K().SaveUndoState(c, nullptr, 0, 0), kOk);
    c->value = 2;
    ASSERT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(c->value, 1);
    EXPECT_EQ(State() & 2, 2u);
    // The test never saved the value 2, so this passes only if Undo itself recorded the current
    // state before it restored 1.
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
    // Skipping the leading tab and taking four characters works because both words have four
    // letters. A line for the failed Undo above would show up as an extra "Undo," at the front.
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
    // A single Undo has to bring back both objects, although each was saved by a call of its own.
    ASSERT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(a->value, 10);
    EXPECT_EQ(b->value, 20);
    ASSERT_EQ(K().Redo(nullptr), kOk);
    EXPECT_EQ(a->value, 11);
    EXPECT_EQ(b->value, 21);
}

TEST_F(UndoTest, KeepsTheLastSixtyFourStates) {
    Counter* c = Make("a");
    // Saves the values 0 to 64, which is 65 states and one more than the history holds, so the
    // state with 0 is dropped and 1 to 64 remain.
    for (int i = 0; i < 65; ++i) {
        c->value = i;
        ASSERT_EQ(K().SaveUndoState(c, nullptr, 0, 0), kOk);
    }
    EXPECT_EQ(Services().EntryCount(), 64u);
    c->value = 100;
    int steps = 0;
    // The first Undo also records the current 100, which pushes out the state with 1. That leaves
    // 2 to 64, so 63 steps end at the value 2. The limit of 100 ends the test if the undo bit
    // never clears.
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
    // A snapshot stays outside the history: neither the undo bit nor the redo bit is set by taking
    // one.
    EXPECT_EQ(State(), 0u);
    c->value = 6;
    // Mode 0 puts the recorded state back into the object and frees the slot.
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
    // The last snapshot was taken while value was 8. Mode 2 left the object at 9 and turned that
    // snapshot into an undo step, so Undo gives 8.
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
    // The call takes the address of an IQorObject pointer, which a Counter pointer cannot supply
    // directly. The check below reads through target, so the data must have arrived in the
    // existing object and not in a new one.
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
    // Confirms after the idle pass that the object can no longer be found, so the Undo calls below
    // really meet an entry whose object is gone.
    EXPECT_NE(K().LookupObject("Sample.Counter", "a", nullptr, &gone, nullptr, nullptr), kOk);
    // The newest entry belongs to the destroyed object, yet both calls must report kOk. Only the
    // end result is fixed: after the two calls b is back at 5. Which of them restores it is left
    // open.
    EXPECT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(b->value, 5);
}

} // namespace
} // namespace qor::test

namespace qor::test {
namespace {

// A counter with a payload of 64 KB, so that its states have a size worth budgeting.
class Heavy : public sdk::ObjectBase<IQorSample> {
public:
    std::int32_t value = 0;
    HResult Serialize(os::Archive* ar) override {
        // On loading, the buffer is only a place to read into: the 65536 bytes must be consumed to
        // match what was stored, but only value is kept.
        std::vector<std::uint8_t> payload(64 * 1024, static_cast<std::uint8_t>(value));
        if (ar->IsStoring()) {
            *ar << value;
            ar->Write(payload.data(), payload.size());
        } else {
            *ar >> value;
            ar->Read(payload.data(), payload.size());
        }
        return kOk;
    }
    HResult Reset() override {
        value = 0;
        return kOk;
    }
};

class UndoBudgetTest : public DataKernelTest {
protected:
    void SetUp() override {
        TestFactories()["Sample.Heavy"] = [] { return new Heavy(); };
        RecordReports();
        Start({});
        IQorObject* o = nullptr;
        ASSERT_EQ(K().CreateObject("Sample.Heavy", "h", &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        heavy = static_cast<Heavy*>(static_cast<IQorSample*>(o));
    }
    // One step: the state before value v is recorded, then v is set.
    HResult Change(std::int32_t v) {
        // If the save is refused, value stays as it was and the result goes back to the caller.
        // The budget tests rely on this to see that a refused step changed nothing.
        const HResult r = K().SaveUndoState(heavy, nullptr, 0, 0);
        if (Succeeded(r)) heavy->value = v;
        return r;
    }
    Heavy* heavy = nullptr;
};

TEST_F(UndoBudgetTest, OldestStepsGoFirstAndTheUserIsTold) {
    ASSERT_EQ(Change(1), kOk);
    // Measures what one state really costs, including anything stored beside the payload, so the
    // budgets below scale with it and need no fixed byte count.
    const std::uint64_t one = Services().UndoBytes();
    ASSERT_GT(one, 64u * 1024);
    EXPECT_GE(Services().UndoBudget(), std::uint64_t{256} << 20); // the default
    std::uint32_t setting = 300;
    ASSERT_EQ(K().WriteIni(nullptr, "UndoRoomMB", &setting, PARAM_UINT32, 1, nullptr, "Undo"), kOk);
    EXPECT_EQ(Services().UndoBudget(), std::uint64_t{300} << 20); // the setting
    // Three and a half states hold three whole ones, with slack for small differences in size. The
    // five changes record 0, 1, 2, 3 and 4, so 0 and 1 must go.
    Services().SetUndoBudget(3 * one + one / 2);                  // room for three states
    for (std::int32_t v = 2; v <= 5; ++v)
        ASSERT_EQ(Change(v), kOk) << v;
    EXPECT_LE(Services().UndoBytes(), Services().UndoBudget());
    EXPECT_EQ(Services().EntryCount(), 3u);
    ASSERT_FALSE(Reported().empty());
    EXPECT_NE(Reported().back().find("oldest Undo steps were dropped"), std::string::npos)
        << Reported().back();
    // Undo reaches the three steps kept (4, 3, 2 before 5), and no further.
    for (std::int32_t want : {4, 3, 2}) {
        ASSERT_EQ(K().Undo(nullptr), kOk);
        EXPECT_EQ(heavy->value, want);
    }
    // The result is deliberately unchecked here; what counts is that a further Undo cannot go
    // below the oldest kept value.
    K().Undo(nullptr);
    EXPECT_EQ(heavy->value, 2);
    // Redo goes back up to the last state.
    for (std::int32_t want : {3, 4, 5}) {
        // Going up ends at 5, which no Change call recorded; it is there because the first Undo
        // kept the current state.
        ASSERT_EQ(K().Redo(nullptr), kOk);
        EXPECT_EQ(heavy->value, want);
    }
}

TEST_F(UndoBudgetTest, AStepLargerThanTheRoomIsNotRecordedAndTheOlderOnesStay) {
    ASSERT_EQ(Change(1), kOk);
    ASSERT_EQ(Change(2), kOk);
    const std::uint64_t held = Services().UndoBytes();
    // Two states are held, so a quarter of that is about half a state and no new one can fit.
    Services().SetUndoBudget(held / 4); // less than one state
    EXPECT_EQ(Change(3), kFail);
    EXPECT_EQ(heavy->value, 2);
    // Lowering the budget and refusing the new step must not cost the two older steps.
    EXPECT_EQ(Services().EntryCount(), 2u);
    // Room is given back before Undo, which has to record the current state for Redo as well.
    Services().SetUndoBudget(held * 4);
    ASSERT_EQ(K().Undo(nullptr), kOk);
    EXPECT_EQ(heavy->value, 1);
}

} // namespace
} // namespace qor::test
