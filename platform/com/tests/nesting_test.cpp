// Data nested to any depth is copied and freed within a fixed amount of stack: arrays that hold
// arrays, objects that hold the last reference to the next object, and both mixed.
#include <qor/com/com.h>
#include <qor/sim/stack_thread.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOR_NO_ADDRESS_LIMIT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QOR_NO_ADDRESS_LIMIT 1
#endif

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

// The first release a thread makes, of a chain of objects 100000 deep, while no memory is left:
// the release list cannot be made, so the first levels are let go at once and what lies deeper
// is kept; the process goes on. Run in a child process whose address space is limited to what
// it uses, its heap filled up on the releasing thread.
TEST(Nesting, TheFirstReleaseOfAThreadWithoutMemoryKeepsWhatItCannotFreeAndGoesOn) {
#ifdef QOR_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit leaves";
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VARIANT chain = Build({"objects holding the next object", true, false});
        int kept = -1;
        OnThreadWithStack(kSmallStack, [&] {
            unsigned long long pages = 0;
            if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            const rlimit limit{pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)),
                               RLIM_INFINITY};
            ::setrlimit(RLIMIT_AS, &limit);
            // Every block of every size the heap still gives, linked through their first word.
            void* filler = nullptr;
            for (size_t size = size_t(1) << 20; size >= sizeof(void*); size /= 2)
                while (void* p = std::malloc(size)) {
                    *static_cast<void**>(p) = filler;
                    filler = p;
                }
            VariantClear(&chain);
            kept = gLive.load();
            while (filler)
                std::free(std::exchange(filler, *static_cast<void**>(filler)));
        });
        std::fprintf(stderr, "kept %d of %d\n", kept, kDepth);
        ::_exit(kept > 0 && kept < kDepth ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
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
