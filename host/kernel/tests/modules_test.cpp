// The plug-in tree walk, module order, enabling keys, registrations from string tables,
// QorInit, "Pool.Init", QorCheck refusals and lazy loading.

#include <filesystem>

#include "kernel_fixture.h"

namespace qor::test {
namespace {

class ModulesTest : public KernelTest {
protected:
    void SetUp() override {
        tree.CopyPlugin("QorTNoCreator.so", "PlugIns/Basic/A/QorTNoCreator.so");
        tree.CopyPlugin("QorTAlpha.so", "PlugIns/Basic/QorTAlpha.so");
        tree.CopyPlugin("QorTBeta.so", "PlugIns/Basic/QorTBeta.so");
        tree.CopyPlugin("QorTZeta.so", "PlugIns/Basic/Zz/QorTZeta.so");
        tree.CopyPlugin("QorTPlain.so", "PlugIns/Hardware/QorHwOn.so");
        tree.CopyPlugin("QorTPlain.so", "PlugIns/Hardware/QorHwOff.so");
        tree.CopyPlugin("QorTPlain.so", "PlugIns/Custom/QorCustOn.so");
        tree.CopyPlugin("QorTPlain.so", "PlugIns/Custom/QorCustOff.so");
        tree.CopyPlugin("QorTPlain.so", "PlugIns/Custom/Hardware/QorBoth.so");
        tree.CopyPlugin("QorTPlain.so", "PlugIns/DEBUG/QorDbg.so");
        tree.CopyPlugin("QorTPlain.so", "PlugIns/debug/Sub/QorDbg2.so");
        tree.CopyPlugin("QorTPlain.so", "PlugIns/Service/QorSvc.so");
        tree.CopyPlugin("QorTPlain.so", "linked/QorHwOn.so");
        tree.Write("PlugIns/NotQor.so", "not a module");
        tree.Write("PlugIns/QorNotes.txt", "not a module either");
        tree.Write("PlugIns/Basic/commander_acquisition_fr.chm", "help");
        tree.Write("PlugIns/Acquisition/guide.chm", "help");
        tree.Write("PlugIns/Acquisition.chm", "help");
        // The link file names the folder with a line end; the linked folder links back (a loop).
        tree.Write("PlugIns/qorlink.txt", tree.Path("linked") + "\r\n");
        tree.Write("linked/qorlink.txt", tree.Path("PlugIns"));
        tree.Write("PlugIns/QorConfig.ini", "[Application]\nQorHwOff.so=0\n");
        tree.Write("PlugIns/QorStatus.ini", "[Application]\nQorCustOn.so=1\n");
    }

    std::vector<std::string> ModuleNames() {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < K().ModuleCount(); ++i) {
            std::string path = K().ModulePath(i);
            std::string root = tree.Root() + "/";
            names.push_back(path.rfind(root, 0) == 0 ? path.substr(root.size()) : path);
        }
        return names;
    }
};

TEST_F(ModulesTest, WalksOrdersAndInitialisesTheTree) {
    Start();
    EXPECT_EQ(K().PluginRoot(), tree.Path("PlugIns") + "/");
    // Enabled modules in case-insensitive path order; the creator-less one and the refusing one
    // (no object of it exists) are gone; DEBUG never entered; Service not in normal mode.
    EXPECT_EQ(ModuleNames(), (std::vector<std::string>{
                                 "linked/QorHwOn.so",
                                 "PlugIns/Basic/QorTAlpha.so",
                                 "PlugIns/Basic/Zz/QorTZeta.so",
                                 "PlugIns/Custom/QorCustOn.so",
                                 "PlugIns/Hardware/QorHwOn.so",
                             }));
    // QorInit ran module by module in table order (Beta's own registration left with Beta).
    EXPECT_EQ(Values("InitOrder"), (std::vector<std::string>{"NoCreator", "Alpha", "Zeta"}));
    // Only the module none of whose objects exist was asked, and its registrations left with it.
    EXPECT_EQ(Values("CheckAsked"), (std::vector<std::string>{"Beta"}));
    EXPECT_TRUE(Values("Beta.Key").empty());
    // A module without a creator is dropped, its registrations stay.
    EXPECT_EQ(Values("Orphan.Key"), (std::vector<std::string>{"orphan"}));
    ModuleInstance orphanModule = reinterpret_cast<ModuleInstance>(1);
    K().GetRegistration("Orphan.Key", nullptr, 0, nullptr, nullptr, nullptr, &orphanModule, nullptr);
    EXPECT_EQ(orphanModule, nullptr); // the module is gone; its handle is not handed out
    // String-table registrations: by priority, the fourth line joins the value; the block
    // ends at the first missing id.
    EXPECT_EQ(Values("Area.All"),
              (std::vector<std::string>{"Painter.Grid", "Painter.Axes", "Painter.Ticks\nmore text"}));
    EXPECT_TRUE(Values("Gap").empty());
    // "Pool.Init" created the object; the registration's module is the module record.
    IQorObject* alpha = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Commander.Alpha", nullptr, nullptr, &alpha, nullptr, nullptr));
    ModuleInstance module = nullptr;
    ASSERT_EQ(kOk, K().GetRegistration("Pool.Init", nullptr, 0, nullptr, nullptr, nullptr, &module, nullptr));
    EXPECT_EQ(module, K().ModuleHandle(1));
    ModuleInstance fromObject = nullptr;
    InfoBlock* info = nullptr;
    alpha->QueryInfo(&info, &fromObject, nullptr, nullptr, nullptr);
    EXPECT_EQ(fromObject, K().ModuleHandle(1));
    EXPECT_EQ(K().ModuleUsage(1), 1);
    // Help files register under the object name they document, or by book.
    EXPECT_EQ(Values("commander.acquisition").size(), 1u);
    EXPECT_EQ(Values("Help.Main.Acquisition").size(), 1u);
    ASSERT_EQ(Values("Help.Main").size(), 1u);
    EXPECT_EQ(Values("Help.Main")[0].rfind("Acquisition.", 0), 0u);
}

TEST_F(ModulesTest, LoadsLazilyInTheModuleFolder) {
    Start();
    // Alpha's QorInit asked for "Commander.Zeta" before Zeta's turn: it was loaded then, with
    // its own folder as the current folder while its creator ran.
    IQorObject* zeta = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Commander.Zeta", nullptr, nullptr, &zeta, nullptr, nullptr));
    std::string* folder = nullptr;
    ASSERT_EQ(kOk, K().GetParam(zeta, "Folder", &folder, PARAM_STRING, nullptr, nullptr, 0));
    EXPECT_EQ(std::filesystem::canonical(*folder), std::filesystem::canonical(tree.Path("PlugIns/Basic/Zz")));
    EXPECT_EQ(K().ModuleUsage(2), 1);
}

TEST_F(ModulesTest, ModesAndHostOptionsChooseFolders) {
    struct Case {
        std::uint32_t mode, options;
        std::vector<std::string> present, absent;
    };
    const std::vector<Case> cases = {
        {MODE_SERVICE,
         0,
         {"PlugIns/Service/QorSvc.so"},
         {"PlugIns/DEBUG/QorDbg.so", "PlugIns/Hardware/QorHwOff.so"}},
        {MODE_TREATMENT, 0, {"PlugIns/Basic/QorTAlpha.so"}, {"PlugIns/Hardware/QorHwOn.so"}},
        {0,
         HOST_ALL_MODULES,
         {"PlugIns/Service/QorSvc.so", "PlugIns/Hardware/QorHwOff.so", "PlugIns/Custom/QorCustOff.so",
          "PlugIns/Custom/Hardware/QorBoth.so", "PlugIns/Basic/QorTBeta.so"},
         {"PlugIns/DEBUG/QorDbg.so", "PlugIns/debug/Sub/QorDbg2.so"}},
    };
    for (const Case& c : cases) {
        kernel_.reset();
        Start(c.mode, c.options);
        auto names = ModuleNames();
        for (const auto& p : c.present)
            EXPECT_NE(std::find(names.begin(), names.end(), p), names.end()) << p;
        for (const auto& p : c.absent)
            EXPECT_EQ(std::find(names.begin(), names.end(), p), names.end()) << p;
    }
    // With every module enabled QorCheck is not asked.
    EXPECT_TRUE(Values("CheckAsked").empty());
}

TEST_F(ModulesTest, CustomRuleWinsOverHardware) {
    tree.Write("PlugIns/QorConfig.ini", "[Application]\nQorBoth.so=1\n");
    tree.Write("PlugIns/QorStatus.ini", "[Application]\nQorCustOn.so=1\n");
    Start();
    auto names = ModuleNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), "PlugIns/Custom/Hardware/QorBoth.so"), names.end());
    tree.Write("PlugIns/QorStatus.ini", "[Application]\nQorBoth.so=7\n");
    kernel_.reset();
    Start();
    names = ModuleNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "PlugIns/Custom/Hardware/QorBoth.so"), names.end());
}

TEST_F(ModulesTest, TraceLinesOfStartUp) {
    kernel_ = std::make_unique<HostKernel>();
    kernel_->SetTraceFile(tree.Path("trace.txt"));
    Start(MODE_DEBUG);
    const std::string trace = tree.Read("trace.txt");
    for (const char* line : {"Start Init Application", "Load Modules", "Init Modules", "QorInit", "Pool.Init",
                             "Finish Init Application"})
        EXPECT_NE(trace.find(std::string("\t") + line + "\t"), std::string::npos) << line;
    // The first line of a run has 0.00 in both time columns.
    EXPECT_EQ(trace.rfind("0.00\t0.00\tStart Init Application\t\t0\t0\n", 0), 0u) << trace;
}

} // namespace
} // namespace qor::test
