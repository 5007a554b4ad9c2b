/*
 * Sets up the script launcher in a kernel of the test's own and drives it step by step. The
 * constructor fills the test's tree with the modules and installs a responder that records each
 * prompt and answers it through the test's callback. After Start, tests call Pass, which does one
 * kernel idle step and then the pending UI messages; PassUntil and RunToEnd repeat it up to a time
 * limit. Prompts and Boxes drain the same record, so calling either one empties it for both.
 */
#include "launcher_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qor/com/com.h"
#include "qor/os/registry.h"
#include "qor/ui/app.h"

namespace fs = std::filesystem;

namespace qor::vbs::test {

LauncherTest::LauncherTest() : sim::PluginKernelTest("qor-vbs", std::getenv("QOR_BIN")) {
    const std::string bin = std::getenv("QOR_BIN");
    UseUi(&plainUi_);
    Tree().Copy(bin + "/PlugIns/Custom/QorActiveX.ocx", "PlugIns/Custom/QorActiveX.ocx");
    Tree().AddModules(bin, "Basic",
                      {"QorVBSLauncher", "QorDataObject", "QorVisualization", "QorPainter", "QorInstrument"});
    Tree().AddModules(bin, "Hardware", {"QorVideo"});
    os::reg::DropCache();
    com::SetProgramFolder(Tree().Root());
    ui::PromptService::clearLog();
    ui::PromptService::setResponder([this](ui::Prompt& p) {
        // The prompt is copied before the callback runs, so changes the callback makes, such as a
        // chosen path, are not in the record. A callback result of -1 means no decision: a message
        // box then gets OK, any other kind Cancel.
        seen_.push_back(p);
        int a = answer ? answer(p) : -1;
        if (a == -1) a = p.kind == ui::Prompt::MessageBox ? ui::IDOK : ui::IDCANCEL;
        seen_.back().answer = a;
        return a;
    });
}

LauncherTest::~LauncherTest() {
    // A script still running is brought to its end while the kernel works. The responder is
    // removed below because it captures this and must not outlive the fixture.
    if (Started()) RunToEnd();
    StopKernel();
    for (HostKernel* k : HostKernel::LiveKernels())
        delete k;
    ui::PromptService::setResponder(nullptr);
    os::reg::DropCache();
}

IQorCommander* LauncherTest::Commander() {
    IQorObject* o = nullptr;
    EXPECT_EQ(kOk, K().FindObject("Commander.VBSLauncher", nullptr, &o, nullptr, nullptr));
    return static_cast<IQorCommander*>(o);
}

IQorObject* LauncherTest::Process() {
    IQorObject* o = nullptr;
    if (Failed(K().LookupObject("Process.VBSLauncher", nullptr, nullptr, &o, nullptr, nullptr)))
        return nullptr;
    return o;
}

std::uint32_t LauncherTest::State() {
    std::int32_t s = 0;
    K().GetStatus(STATUS_STATE, &s, nullptr, nullptr);
    return static_cast<std::uint32_t>(s);
}

std::string LauncherTest::WriteScript(const std::string& name, const std::string& text) {
    const std::string path = Tree().Path("PlugIns/Scripts/" + name);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void LauncherTest::Start(const std::string& path) {
    const char* p = path.c_str();
    Commander()->OnCommand(101, &p);
}

void LauncherTest::Pass(int n) {
    for (int i = 0; i < n; ++i) {
        std::int32_t more = 0;
        K().OnIdle(&more, nullptr, 0, nullptr);
        ui::UiApp::pumpMessages();
    }
}

bool LauncherTest::PassUntil(const std::function<bool()>& cond) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        Pass();
    }
    return cond();
}

bool LauncherTest::RunToEnd() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        // The pass precedes the check, so a script that was only just requested can appear before
        // its absence counts as the end.
        Pass();
        if (!Process() && !(State() & STATE_LOCKED)) return true;
    }
    return false;
}

std::vector<ui::Prompt> LauncherTest::Prompts() {
    std::vector<ui::Prompt> out;
    out.swap(seen_);
    return out;
}

std::vector<std::string> LauncherTest::Boxes() {
    std::vector<std::string> out;
    for (const ui::Prompt& p : Prompts())
        if (p.kind == ui::Prompt::MessageBox) out.push_back(p.text);
    return out;
}

} // namespace qor::vbs::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qor::ui::UiApp app(argc, argv, "QorVBSLauncherTests");
    return RUN_ALL_TESTS();
}
