/*
 * Gives each test a clean start in a program folder that the whole test program shares. The
 * constructor clears what the previous test left and writes loopback settings; the kernel is built
 * only at the first K() call, which Make and Config's later readers go through. The trace helpers
 * parse one text file afresh at each call, while Boxes empties the prompt log it reads.
 */
#include "orvella_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/com/com.h"
#include "qor/io/hostmap.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/sim.h"

namespace qor::orvellatest {

namespace fs = std::filesystem;

std::vector<std::string> OrvellaTest::DefaultComponents() {
    return {"Relaycom.so", "ZQCommonObjects.so", "ZQHardware.so", "ZQSystemLib.so", "ZQCCD.so"};
}

// With QOR_BIN unset, paths built from this start at the root, such as "/components/ZQCCD.so".
std::string OrvellaTest::Bin() {
    const char* bin = std::getenv("QOR_BIN");
    return bin ? bin : "";
}

namespace {
// Only the first call's component list counts: later calls get the existing tree and their list is
// ignored.
sim::PluginTree& SharedTree(const std::vector<std::string>& components) {
    static std::unique_ptr<sim::PluginTree> tree;
    if (!tree) {
        tree = std::make_unique<sim::PluginTree>("orvella");
        const std::string bin = OrvellaTest::Bin();
        tree->AddModules(bin, "Hardware", {"QorOrvella"});
        tree->AddModules(bin, "Basic", {"QorDataObject"});
        // A library absent from the build folder is skipped without an error.
        for (const std::string& c : components)
            if (fs::exists(bin + "/components/" + c)) tree->Copy(bin + "/components/" + c, "components/" + c);
        std::error_code ec;
        fs::create_directory_symlink(bin + "/lib", tree->Path("lib"), ec);
        os::reg::DropCache();
        com::SetProgramFolder(tree->Root());
    }
    return *tree;
}
} // namespace

OrvellaTest::OrvellaTest(std::vector<std::string> components) : tree(SharedTree(components)) {
    std::error_code ec;
    fs::remove(tree.PlugIns() + "/QorConfig.ini", ec);
    fs::remove(io::HostMapFile(), ec);
    fs::remove_all(tree.Path("data/c"), ec);
    os::reg::DeleteTree(os::reg::Hive::LocalMachine, "Software\\Vantrel");
    ui::PromptService::clearLog();
    // Nothing listens on this port, so a test that needs a peer must overwrite dwPort through
    // Config.
    closedPort = sim::ClosedLoopbackPort();
    for (const char* section : {"Detector.Orvella(0)", "Detector.Velloran(0)"}) {
        Config(section, "IPAddress", "127.0.0.1");
        Config(section, "dwPort", std::to_string(closedPort));
        Config(section, "TraceDebug", "1");
    }
}

OrvellaTest::~OrvellaTest() {
    // The kernel goes before the log is cleared, so prompts raised during its teardown cannot
    // reach the next test.
    kernel_.reset();
    ui::PromptService::clearLog();
}

void OrvellaTest::Config(const std::string& section, const std::string& key, const std::string& value) {
    fs::create_directories(tree.PlugIns());
    os::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(),
                                  (tree.PlugIns() + "/QorConfig.ini").c_str());
}

HostKernel& OrvellaTest::K() {
    if (!kernel_) {
        kernel_ = std::make_unique<HostKernel>();
        kernel_->SetUi(&ui);
        kernel_->InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    }
    return *kernel_;
}

IQorDetector* OrvellaTest::Make(const char* name) {
    IQorObject* o = nullptr;
    // The cast below is unchecked, so the name must be that of a detector.
    if (Failed(K().CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr)) || !o)
        return nullptr;
    return static_cast<IQorDetector*>(o);
}

namespace {
std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    // A missing file fails to open and gives an empty list.
    std::ifstream in(os::NativePath("c:\\DebugBrenic.txt"));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}
} // namespace

// A 12-character line gives a 7-character stamp, loses its eighth character and keeps 4 as text.
// Lines of 8 or fewer give an empty text, so indexes still match TraceStamps.
std::vector<std::string> OrvellaTest::TraceTexts() const {
    std::vector<std::string> out;
    for (const std::string& l : TraceLines())
        out.push_back(l.size() > 8 ? l.substr(8) : "");
    return out;
}

std::vector<std::string> OrvellaTest::TraceStamps() const {
    std::vector<std::string> out;
    for (const std::string& l : TraceLines())
        out.push_back(l.substr(0, 7));
    return out;
}

void OrvellaTest::ClearTrace() const {
    std::error_code ec;
    fs::remove(os::NativePath("c:\\DebugBrenic.txt"), ec);
}

std::vector<std::string> OrvellaTest::ComponentCalls() const {
    std::vector<std::string> out;
    for (const std::string& t : TraceTexts())
        if (t.rfind(" ccd->", 0) == 0 || t == " no area changes") out.push_back(t);
    return out;
}

std::vector<std::pair<std::string, std::string>> OrvellaTest::Boxes() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ui::Prompt& p : ui::PromptService::log())
        if (p.kind == ui::Prompt::MessageBox) out.emplace_back(p.text, p.caption);
    // Prompts of other kinds are dropped here too, unreported.
    ui::PromptService::clearLog();
    return out;
}

// False means either that GetStatus failed or that the calls ran out.
bool OrvellaTest::WaitIdle(IQorDetector* d, int calls) {
    for (int i = 0; i < calls; ++i) {
        std::uint32_t busy = 1;
        if (Failed(d->GetStatus(&busy))) return false;
        if (!busy) return true;
        os::Sleep(1);
    }
    return false;
}

} // namespace qor::orvellatest
