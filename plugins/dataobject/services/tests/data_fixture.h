// A kernel of its own for each test, with the data services installed and the data-object
// module (plus any other modules named) loaded from a private plug-in tree.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/dataobject/kinds.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::test {

// An area that only holds a data list and its active entry.
class ListArea : public sdk::ObjectBase<IQorArea> {
public:
    std::vector<IQorObject*> data;
    std::int32_t active = 0;
    HResult Paint(DcHandle, Rect*, std::uint32_t) override { return kNotImpl; }
    HResult OnScroll(WindowHandle, std::int32_t, std::int32_t) override { return kNotImpl; }
    HResult OnSize(WindowHandle) override { return kNotImpl; }
    HResult GetAreaState(void*, void*, void*, void*, void*, void*, void*, void*, void*) override {
        return kNotImpl;
    }
    HResult SetOwner(WindowHandle) override { return kNotImpl; }
    HResult OnMouseMove(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kNotImpl; }
    HResult OnMouseDown(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kNotImpl; }
    HResult OnMouseUp(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kNotImpl; }
    HResult OnDoubleClick(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override {
        return kNotImpl;
    }
    HResult OnSetCursor(WindowHandle, std::uint32_t, std::int32_t, std::int32_t, CursorHandle*) override {
        return kNotImpl;
    }
    HResult AddData(IQorObject*, const char*) override { return kNotImpl; }
    HResult RemoveData(IQorObject*, std::uint32_t) override { return kNotImpl; }
    HResult AcceptData(IQorObject*, const char*) override { return kNotImpl; }
    HResult GetActiveData(IQorObject** d) override {
        if (data.empty()) return kFail;
        *d = data[static_cast<std::size_t>(active)];
        return kOk;
    }
    HResult GetDataList(IQorObject*** list, std::int32_t* count) override {
        *list = data.data();
        *count = static_cast<std::int32_t>(data.size());
        return kOk;
    }
    HResult SetActiveData(IQorObject*, std::int32_t* index) override {
        if (!index || *index < 0 || *index >= static_cast<std::int32_t>(data.size())) return kFail;
        active = *index;
        return sdk::Kernel()->SetActiveArea(this);
    }
    HResult GetPalette(void*, void*, void*) override { return kNotImpl; }
    HResult GetFormat(void*) override { return kNotImpl; }
    HResult SetViewDimension(Word, std::int32_t) override { return kNotImpl; }
    HResult SetAreaInfo(std::uint32_t*, Word, const char*, std::uint32_t*, Word, std::uint32_t*) override {
        return kNotImpl;
    }
    HResult GetDataScale(IQorObject*, void*, void*, void**) override { return kNotImpl; }
    HResult DetachWindow() override { return kNotImpl; }
    HResult SelectDataScale(IQorObject*, std::int32_t*, std::int32_t) override { return kNotImpl; }
    HResult GetDataStyles(void*, void*, Word, Word, Word, Word) override { return kNotImpl; }
};

using Factory = std::function<IQorObject*()>;
std::map<std::string, Factory>& TestFactories();

class DataKernelTest : public ::testing::Test {
public:
    // The messages of the kernel's ReportError since the test began (each acknowledged), kept
    // when the test called RecordReports() before Start().
    static std::vector<std::string>& Reported();

protected:
    DataKernelTest();
    ~DataKernelTest() override;
    // Copies the modules (file names in the build's PlugIns tree, or absolute paths of test
    // modules built elsewhere) and starts the kernel.
    void Start(const std::vector<std::string>& modules = {"QorDataObject.so"});
    void RecordReports() { recordReports_ = true; }
    HostKernel& K() { return *kernel_; }
    DataServices& Services() { return *services_; }
    const std::string& Root() const { return root_; }
    // Runs idle passes until no process wants more (at most `passes`).
    void RunIdle(int passes = 1000);

    IQorDataMatrix* NewData(const std::vector<std::int32_t>& sizes, IQorObject* parent = nullptr,
                            const char* instance = nullptr);
    IQorTable* Table(IQorObject* data, const char* name);

private:
    bool recordReports_ = false;
    std::string root_;
    std::unique_ptr<HostKernel> kernel_;
    std::unique_ptr<DataServices> services_;
};

} // namespace qor::test
