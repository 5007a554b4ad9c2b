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
#include "qor/sdk/object_base.h"

namespace qor::test {

using Factory = std::function<IQorObject*()>;
std::map<std::string, Factory>& TestFactories();

class DataKernelTest : public ::testing::Test {
protected:
    DataKernelTest();
    ~DataKernelTest() override;
    // Copies the modules (file names in the build's PlugIns/Basic) and starts the kernel.
    void Start(const std::vector<std::string>& modules = {"QorDataObject.so"});
    HostKernel& K() { return *kernel_; }
    DataServices& Services() { return *services_; }
    const std::string& Root() const { return root_; }
    // Runs idle passes until no process wants more (at most `passes`).
    void RunIdle(int passes = 1000);

    IQorDataMatrix* NewData(const std::vector<std::int32_t>& sizes, IQorObject* parent = nullptr,
                            const char* instance = nullptr);
    IQorTable* Table(IQorObject* data, const char* name);

private:
    std::string root_;
    std::unique_ptr<HostKernel> kernel_;
    std::unique_ptr<DataServices> services_;
};

} // namespace qor::test
