// Data nested to any depth is copied and freed within a fixed amount of stack: arrays that hold
// arrays, objects that hold the last reference to the next object, and both mixed.
#include <qor/com/com.h>
#include <qor/sim/stack_thread.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>

namespace {

constexpr int kDepth = 100000;
constexpr size_t kSmallStack = 256u << 10;

using qor::sim::OnThreadWithStack;

std::atomic<int> gLive{0};

// An object that holds a value (the next link) and lets it go when it is freed.
class Link final : public IUnknown {
public:
    explicit Link(VARIANT next) : next_(next) { ++gLive; }
    ~Link() {
        VariantClear(&next_);
        --gLive;
    }
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }

private:
    VARIANT next_;
    std::atomic<ULONG> refs_{1};
};

// `inner` (taken over) as element 0 of a new array of one VARIANT.
VARIANT InArray(VARIANT inner) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    static_cast<VARIANT*>(psa->pvData)[0] = inner;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = psa;
    return v;
}

VARIANT InObject(VARIANT inner) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = new Link(inner);
    return v;
}

struct Shape {
    const char* what;
    bool objects; // links are objects
    bool arrays;  // links are arrays
};

VARIANT Build(const Shape& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 7;
    for (int i = 0; i < kDepth; ++i) {
        const bool array = s.arrays && (!s.objects || i % 2 == 0);
        v = array ? InArray(v) : InObject(v);
    }
    return v;
}

// Levels of arrays down to the first value that is no array; the value there.
int ArrayDepth(const VARIANT* v, VARIANT* end) {
    int n = 0;
    while ((v->vt & VT_ARRAY) && v->parray) {
        v = static_cast<const VARIANT*>(v->parray->pvData);
        ++n;
    }
    *end = *v;
    return n;
}

} // namespace

TEST(Nesting, DataOfAnyDepthIsFreedOnASmallStack) {
    const Shape shapes[] = {
        {"arrays in arrays", false, true},
        {"objects holding the next object", true, false},
        {"arrays and objects in turn", true, true},
    };
    OnThreadWithStack(kSmallStack, [&] {
        for (const Shape& s : shapes) {
            SCOPED_TRACE(s.what);
            VARIANT v = Build(s);
            if (s.objects) EXPECT_GT(gLive.load(), 0);
            EXPECT_EQ(VariantClear(&v), S_OK);
            EXPECT_EQ(v.vt, VT_EMPTY);
            EXPECT_EQ(gLive.load(), 0); // everything went before the clear returned
        }
    });
}

TEST(Nesting, ArraysOfAnyDepthAreCopiedOnASmallStack) {
    OnThreadWithStack(kSmallStack, [&] {
        VARIANT v = Build({"arrays in arrays", false, true});
        VARIANT copy;
        VariantInit(&copy);
        ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
        EXPECT_NE(copy.parray, v.parray);
        VARIANT end;
        EXPECT_EQ(ArrayDepth(&copy, &end), kDepth);
        EXPECT_EQ(end.vt, VT_I4);
        EXPECT_EQ(end.lVal, 7);
        // the copy is its own: freeing the original leaves it whole
        VariantClear(&v);
        EXPECT_EQ(ArrayDepth(&copy, &end), kDepth);
        VariantClear(&copy);
    });
}

// References to references (a host object may hand any chain): a short chain resolves to its
// value, a cycle is refused instead of being followed until the stack runs out.
TEST(Nesting, AChainOfReferencesResolvesAndACycleIsRefused) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 5;
    VARIANT first, second;
    VariantInit(&first);
    VariantInit(&second);
    first.vt = second.vt = VT_BYREF | VT_VARIANT;
    first.pvarVal = &value;
    second.pvarVal = &first;
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(S_OK, VariantCopyInd(&out, &second));
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 5);

    VARIANT loop;
    VariantInit(&loop);
    loop.vt = VT_BYREF | VT_VARIANT;
    loop.pvarVal = &loop;
    OnThreadWithStack(kSmallStack, [&] {
        VARIANT o;
        VariantInit(&o);
        EXPECT_NE(S_OK, VariantCopyInd(&o, &loop));
        EXPECT_NE(S_OK, VariantChangeType(&o, &loop, 0, VT_BSTR));
    });
}
