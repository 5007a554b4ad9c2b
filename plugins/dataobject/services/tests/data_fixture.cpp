/*
 * Gives each test a kernel of its own over a private temporary directory. The constructor builds
 * the directory tree, Start copies the modules into it and brings up kernel and data services, and
 * the destructor takes it all down. The kernel reaches a test's own objects through Builtin, which
 * looks them up in the shared factory map. Reported messages go into a static list that the
 * constructor empties.
 */
#include "data_fixture.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace qor::test {

// The map is built on first use and shared by all tests of the process, so the fixture's
// destructor empties it.
std::map<std::string, Factory>& TestFactories() {
    static std::map<std::string, Factory> f;
    return f;
}

namespace {
HResult Builtin(IQorObject** out, const char* name, IHostKernel* kernel) {
    sdk::SetKernel(kernel); // objects of the test program reach the kernel like a module's
    auto& f = TestFactories();
    auto it = f.find(name ? name : "");
    // An unknown name fails and leaves *out as it was; a null name is looked up as the empty key.
    if (it == f.end()) return kFail;
    *out = it->second();
    return kOk;
}

// Errors reported to the user are kept for the test and acknowledged.
int Report(IQorObject*, std::int32_t, const char* message, std::int32_t) {
    DataKernelTest::Reported().push_back(message ? message : "");
    return 1;
}
} // namespace

std::vector<std::string>& DataKernelTest::Reported() {
    static std::vector<std::string> messages;
    return messages;
}

DataKernelTest::DataKernelTest() {
    std::string pattern = (fs::temp_directory_path() / "qor-data-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // zero.
    buffer.push_back(0);
    root_ = mkdtemp(buffer.data());
    fs::create_directories(root_ + "/PlugIns/Basic");
    fs::create_directories(root_ + "/data");
    setenv("QOR_DATA", (root_ + "/data").c_str(), 1);
    Reported().clear();
}

DataKernelTest::~DataKernelTest() {
    // The kernel holds a raw pointer to the services, so it goes first; the default member order
    // would destroy the services before it.
    kernel_.reset();
    services_.reset();
    TestFactories().clear();
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void DataKernelTest::Start(const std::vector<std::string>& modules) {
    const char* bin = std::getenv("QOR_BIN");
    ASSERT_NE(bin, nullptr);
    for (const auto& m : modules) {
        std::string found;
        if (fs::path(m).is_absolute()) {
            if (fs::exists(m)) found = m;
        } else {
            for (const auto& entry : fs::recursive_directory_iterator(std::string(bin) + "/PlugIns"))
                if (entry.path().filename() == m) found = entry.path().string();
        }
        ASSERT_FALSE(found.empty()) << m << " is not built";
        fs::copy_file(found, root_ + "/PlugIns/Basic/" + fs::path(m).filename().string(),
                      fs::copy_options::overwrite_existing);
    }
    kernel_ = std::make_unique<HostKernel>();
    services_ = std::make_unique<DataServices>(*kernel_);
    kernel_->SetDataServices(services_.get());
    kernel_->InitApplication((root_ + "/PlugIns").c_str(), "QorDataTest", &Builtin,
                             recordReports_ ? &Report : nullptr, 2000);
}

void DataKernelTest::RunIdle(int passes) {
    for (int i = 0; i < passes; ++i) {
        std::int32_t more = 0;
        kernel_->OnIdle(&more, nullptr, 0, nullptr);
        std::int32_t busy = 0;
        kernel_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        // A pass with no wish for more is not enough: bit 0 of the busy status must be clear too.
        if (!more && !(busy & 1)) return;
    }
}

IQorDataMatrix* DataKernelTest::NewData(const std::vector<std::int32_t>& sizes, IQorObject* parent,
                                        const char* instance) {
    IQorObject* o = nullptr;
    EXPECT_EQ(K().CreateObject("DataMatrix", instance, &o, parent, nullptr, "test data", nullptr, nullptr),
              kOk);
    auto* d = static_cast<IQorDataMatrix*>(o);
    EXPECT_EQ(d->SetDimensions(static_cast<std::int32_t>(sizes.size()), sizes.data(), ELEM_FLOAT, -1), kOk);
    return d;
}

IQorTable* DataKernelTest::Table(IQorObject* data, const char* name) {
    IQorObject* t = nullptr;
    EXPECT_EQ(K().FindObject("Table", name, &t, data, nullptr), kOk);
    return static_cast<IQorTable*>(t);
}

} // namespace qor::test
