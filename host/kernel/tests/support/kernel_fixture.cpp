/*
 * Runs a HostKernel in the test process against a temporary folder tree, scripted UI answers and
 * objects that the tests build themselves. Start hands the kernel the tree's PlugIns folder and
 * BuiltinCreator, which finds a requested name in the shared factory map. That map and the
 * released counter are process-wide, so the fixture resets both before a test. Create and Idle
 * work on the kernel that Start made, so Start comes first.
 */
#include "kernel_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/os/text.h"

namespace fs = std::filesystem;

namespace qor::test {

int TestObject::released = 0;

TempTree::TempTree() {
    std::string pattern = (fs::temp_directory_path() / "qor-kernel-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a null byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    root_ = mkdtemp(buffer.data());
    fs::create_directories(root_ + "/PlugIns");
    fs::create_directories(root_ + "/data");
    setenv("QOR_DATA", (root_ + "/data").c_str(), 1);
}

TempTree::~TempTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void TempTree::Write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    std::ofstream(Path(relative), std::ios::binary) << text;
}

std::string TempTree::Read(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempTree::Exists(const std::string& relative) const {
    return fs::exists(Path(relative));
}

void TempTree::CopyPlugin(const std::string& plugin, const std::string& relative) const {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    fs::copy_file(fs::path(QOR_KERNEL_TEST_PLUGINS) / plugin, Path(relative),
                  fs::copy_options::overwrite_existing);
}

int ScriptedUi::MessageBox(const char* text, const char* title, int buttons, bool) {
    boxes.push_back({text ? text : "", title ? title : "", buttons});
    if (answers.empty()) return 1;
    int a = answers.front();
    answers.pop_front();
    return a;
}

const char* ScriptedUi::TranslateString(const char* text, const char*) {
    auto it = translations.find(text ? text : "");
    // Either the caller's own pointer or one into the map, which holds until that entry changes.
    return it == translations.end() ? text : it->second.c_str();
}

std::map<std::string, Factory>& Factories() {
    static std::map<std::string, Factory> factories;
    return factories;
}

HResult BuiltinCreator(IQorObject** out, const char* name, IHostKernel* kernel) {
    sdk::SetKernel(kernel);
    for (auto& [key, factory] : Factories()) {
        if (name && os::IEquals(key, name)) {
            *out = factory();
            return kOk;
        }
    }
    return kFail;
}

KernelTest::KernelTest() : scopedClock(std::make_unique<os::ScopedClock>(clock)) {
    Factories().clear();
    TestObject::released = 0;
}

KernelTest::~KernelTest() {
    // Destroying the kernel writes its parameters, so it goes while the tree, the UI and the clock
    // still exist.
    kernel_.reset();
    Factories().clear();
}

HostKernel& KernelTest::Start(std::uint32_t mode, std::uint32_t hostOptions) {
    // A second Start reuses the kernel; after ResetKernel it builds a new one over the same
    // folder.
    if (!kernel_) kernel_ = std::make_unique<HostKernel>();
    kernel_->SetUi(&ui);
    kernel_->SetMode(mode);
    kernel_->SetHostOptions(hostOptions);
    kernel_->InitApplication(tree.Path("PlugIns").c_str(), "QorVeltrix", &BuiltinCreator, nullptr, 2000);
    return *kernel_;
}

void KernelTest::ResetKernel() {
    kernel_.reset();
}

IQorObject* KernelTest::Create(const std::string& name, const char* instance, IQorObject* parent) {
    IQorObject* o = nullptr;
    // EXPECT_EQ lets the test run on after a failure, so the caller may get null.
    EXPECT_EQ(kOk, K().CreateObject(name.c_str(), instance, &o, parent, nullptr, nullptr, nullptr, nullptr))
        << name;
    return o;
}

void KernelTest::Idle(int passes) {
    for (int i = 0; i < passes; ++i) {
        std::int32_t more = 0;
        K().OnIdle(&more, nullptr, 0, nullptr);
    }
}

} // namespace qor::test
