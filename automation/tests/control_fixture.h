#pragma once
// The control under test: the built QorActiveX.ocx in a plug-in tree of the test's own (with
// the data-object module, the file filters and the launcher fixture), registered in the tree's
// registry and created by ProgID; calls by name through IDispatch. The control either gets the
// test's kernel (Host()) or builds its own on the first framed call (OwnKernel()).

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/variant_args.h"

namespace qor::automation::test {

// A VARIANT owned by the test.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(&v); }
    VARIANT* operator&() { return &v; }
    VARIANT* operator->() { return &v; }
};

using sim::Dbl;
using sim::Long;
using sim::Ref;
using sim::Str;
VARIANT Unknown(const void* pointer); // an address as the launcher hands the kernel over (VT_UI8)
std::string ToText(const VARIANT& v);
// The elements of a one-dimensional array answer.
std::vector<VARIANT> Elements(const VARIANT& v);

class ControlTest : public ::testing::Test {
protected:
    ControlTest();
    ~ControlTest() override;

    // Calls a method by name; the arguments are consumed (cleared).
    HRESULT Call(const char* name, std::initializer_list<VARIANT> args, VARIANT* result);
    std::int32_t CallLong(const char* name, std::initializer_list<VARIANT> args);
    std::string LastError();

    // The test's own kernel over the tree, handed to the control with SetMainRoot.
    HostKernel& Host();
    // The kernel the control built (after a framed call), or null.
    HostKernel* OwnKernel();
    HostKernel& K() { return kernel_ ? *kernel_ : *OwnKernel(); }

    IQorObject* Find(const char* name, const char* instance = nullptr);
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(kOk, K().GetParam(owner, name, &p, type, nullptr, nullptr, 0)) << name;
        return static_cast<T*>(p);
    }
    // A new data object of `sizes` whose values differ point by point (value i = base + i * 0.5);
    // returns its id.
    std::int32_t MakeData(std::vector<std::int32_t> sizes, float base = 100);
    IQorDataMatrix* Data(std::int32_t id);
    std::vector<float> Values(std::int32_t id);
    // The kernel critical section.
    os::CriticalSection& Lock();
    void IdlePasses(int n);
    // Runs `script` on a thread of its own while this thread holds the kernel (lock bit 0x40) and
    // runs its idle passes, at most `passes`, until the thread has finished; true when it did.
    bool OnScriptThread(const std::function<void()>& script, int passes = 200000);

    os::ManualClock clock{1000};
    sim::PluginTree tree{"qor-activex"};
    IDispatch* control = nullptr;

private:
    std::unique_ptr<os::ScopedClock> scoped_;
    std::unique_ptr<HostKernel> kernel_;
    std::unique_ptr<DataServices> services_;
};

} // namespace qor::automation::test
