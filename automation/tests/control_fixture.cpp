/*
 * Sets up a program tree with the control's module in it, registers and creates the control, and
 * calls its methods by name as a script would. The constructor stops short of a kernel: a test
 * calls Host to make one and pass it to the control, or lets the control build its own. The
 * lookup, data and idle helpers work on whatever K() gives, so a kernel must be in place before
 * them. The destructor takes it all down, kernels of the control's own included.
 */
#include "control_fixture.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "qor/automation/qoractivex.h"
#include "qor/os/registry.h"
#include "qor/ui/app.h"

namespace fs = std::filesystem;

namespace qor::automation::test {

// The pointer travels as a plain 64-bit number: no reference is counted, and clearing the variant
// leaves the object alone.
VARIANT Unknown(const void* pointer) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI8, v.ullVal = reinterpret_cast<std::uintptr_t>(pointer);
    return v;
}
std::string ToText(const VARIANT& v) {
    return v.vt == VT_BSTR ? com::BstrToUtf8(v.bstrVal) : std::string();
}
// The copies are shallow: strings in them still belong to the array, so use them while v lives and
// don't clear them. Anything but an array of VARIANT gives an empty list.
std::vector<VARIANT> Elements(const VARIANT& v) {
    std::vector<VARIANT> out;
    if (!(v.vt & VT_ARRAY) || !v.parray) return out;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    if ((v.vt & VT_TYPEMASK) != VT_VARIANT) return out;
    VARIANT* data = nullptr;
    SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
    out.assign(data, data + (hi - lo + 1));
    SafeArrayUnaccessData(v.parray);
    return out;
}

ControlTest::ControlTest() : scoped_(std::make_unique<os::ScopedClock>(clock)) {
    const std::string bin = std::getenv("QOR_BIN");
    tree.Copy(bin + "/PlugIns/Custom/QorActiveX.ocx", "PlugIns/Custom/QorActiveX.ocx");
    tree.AddModules(bin, "Basic", {"QorDataObject", "QorPrandelFile"});
    tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/QorLauncherFixture.so",
              "PlugIns/Basic/QorLauncherFixture.so");
    std::error_code ec;
    fs::create_directory_symlink(bin + "/lib", tree.Path("lib"), ec);
    os::reg::DropCache();
    com::SetProgramFolder(tree.Root());
    EXPECT_EQ(S_OK, com::RegisterServerLibrary(tree.Path("PlugIns/Custom/QorActiveX.ocx")));
    // ProgIDs are found without regard to case.
    CComPtr<IDispatch> d;
    EXPECT_EQ(S_OK, d.CoCreateInstance(u"QorActiveX.QorActiveXCtrl.1"));
    control = d.Detach();
}

ControlTest::~ControlTest() {
    // The control goes first, while the kernel it was given still exists.
    if (control) control->Release();
    // The kernel the control built lives as long as the process would; the test ends it.
    for (HostKernel* k : HostKernel::LiveKernels())
        if (k != kernel_.get()) delete k;
    // The kernel holds a bare pointer to the services, so it must go before them.
    kernel_.reset();
    services_.reset();
    os::reg::DropCache();
}

HRESULT ControlTest::Call(const char* name, std::initializer_list<VARIANT> args, VARIANT* result) {
    const HRESULT hr = com::InvokeByName(control, name, DISPATCH_METHOD, args, result);
    // The arguments are consumed even when the call fails, so pass variants made for this call.
    // Clearing a by-reference one leaves its target for the caller to read.
    for (const VARIANT& a : args)
        VariantClear(const_cast<VARIANT*>(&a));
    return hr;
}

std::int32_t ControlTest::CallLong(const char* name, std::initializer_list<VARIANT> args) {
    Var r;
    EXPECT_EQ(S_OK, Call(name, args, &r)) << name;
    EXPECT_EQ(r->vt, VT_I4) << name;
    return r->lVal;
}

std::string ControlTest::LastError() {
    Var r;
    Call("GetLastErrorInfo", {}, &r);
    return ToText(r.v);
}

// Made on the first call only; later calls return the same kernel.
HostKernel& ControlTest::Host() {
    if (!kernel_) {
        kernel_ = std::make_unique<HostKernel>();
        services_ = std::make_unique<DataServices>(*kernel_);
        kernel_->SetDataServices(services_.get());
        kernel_->InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        EXPECT_EQ(0, CallLong("SetMainRoot", {Unknown(kernel_.get())}));
    }
    return *kernel_;
}

HostKernel* ControlTest::OwnKernel() {
    for (HostKernel* k : HostKernel::LiveKernels())
        if (k != kernel_.get()) return k;
    return nullptr;
}

IQorObject* ControlTest::Find(const char* name, const char* instance) {
    IQorObject* o = nullptr;
    EXPECT_EQ(kOk, K().FindObject(name, instance, &o, nullptr, nullptr)) << name;
    return o;
}

// Values rise by 0.5 through all blocks in order. Sizes {2, 3} with base 10 make two blocks of
// three: 10, 10.5, 11 and 11.5, 12, 12.5. The sizes must not be empty.
std::int32_t ControlTest::MakeData(std::vector<std::int32_t> sizes, float base) {
    IQorObject* o = nullptr;
    std::int32_t id = 0;
    EXPECT_EQ(kOk, K().CreateObject("DataMatrix", nullptr, &o, nullptr, &id, nullptr, nullptr, nullptr));
    auto* m = static_cast<IQorDataMatrix*>(o);
    EXPECT_EQ(kOk, m->SetDimensions(static_cast<std::int32_t>(sizes.size()), sizes.data(), ELEM_FLOAT, -1));
    const std::int32_t last = sizes.back();
    std::int64_t blocks = 1;
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        blocks *= sizes[i];
    std::vector<float> v(static_cast<std::size_t>(last));
    for (std::int64_t b = 0; b < blocks; ++b) {
        for (std::int32_t i = 0; i < last; ++i)
            v[static_cast<std::size_t>(i)] = base + static_cast<float>(b * last + i) * 0.5f;
        m->SetBlock(b, v.data(), last, 0, ELEM_FLOAT);
    }
    // A spectral axis of its own: 400 + 0.25 i.
    for (std::int32_t i = 0; i < last; ++i) {
        const float x = 400 + 0.25f * static_cast<float>(i);
        m->SetAxisValue(-1, i, &x, 0, ELEM_FLOAT);
    }
    return id;
}

IQorDataMatrix* ControlTest::Data(std::int32_t id) {
    IQorObject* o = nullptr;
    K().LookupObject("DataMatrix", nullptr, &id, &o, nullptr, nullptr);
    return static_cast<IQorDataMatrix*>(o);
}

std::vector<float> ControlTest::Values(std::int32_t id) {
    std::vector<float> out;
    const void* p = nullptr;
    std::int32_t n = 0;
    // Reads on until a block index is refused, so the number of blocks needn't be known; the id
    // must exist.
    for (std::int64_t b = 0; Succeeded(Data(id)->GetBlock(b, &p, &n, ELEM_FLOAT)); ++b)
        out.insert(out.end(), static_cast<const float*>(p), static_cast<const float*>(p) + n);
    return out;
}

os::CriticalSection& ControlTest::Lock() {
    return K().Lock();
}

bool ControlTest::OnScriptThread(const std::function<void()>& script, int passes) {
    HostKernel& k = K();
    k.SetStatus(STATUS_STATE, STATE_LOCKED, 0, 0);
    std::atomic<bool> finished{false};
    std::thread thread([&] {
        script();
        finished = true;
    });
    // This thread plays the main loop while the script runs on the other. The passes must suffice
    // for whatever the script needs from here, since the join below waits without serving
    // requests.
    for (int pass = 0; pass < passes && !finished; ++pass) {
        std::int32_t more = 0;
        k.OnIdle(&more, nullptr, 0, nullptr);
        ui::UiApp::pumpMessages();
    }
    thread.join();
    k.SetStatus(STATUS_STATE, 0, 0, 0);
    return finished;
}

// Runs exactly n passes, whether or not the kernel asks for more, and pumps no window messages.
void ControlTest::IdlePasses(int n) {
    for (int i = 0; i < n; ++i) {
        std::int32_t more = 0;
        K().OnIdle(&more, nullptr, 0, nullptr);
    }
}

} // namespace qor::automation::test

// The tests run with the window layer's application (offscreen), so that message boxes and
// dialogs go through the prompt service and requests from other threads reach this thread.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qor::ui::UiApp app(argc, argv, "QorActiveXTests");
    return RUN_ALL_TESTS();
}
