// A plug-in object made through "Pool.Init" publishes parameters; the kernel writes them
// when it ends, and a second kernel reads them back from the ini files.

#include "kernel_fixture.h"
#include "qor/os/profile.h"

namespace qor::test {
namespace {

class EndToEndTest : public KernelTest {
protected:
    void SetUp() override { tree.CopyPlugin("QorTAlpha.so", "PlugIns/Basic/QorTAlpha.so"); }
    template <class T> T* Param(const char* name, std::uint32_t type) {
        T* p = nullptr;
        EXPECT_EQ(kOk, K().GetParam(nullptr, name, &p, type, nullptr, nullptr, 0)) << name;
        return p;
    }
};

TEST_F(EndToEndTest, ParametersSurviveTheKernel) {
    Start();
    IQorObject* alpha = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Commander.Alpha", nullptr, nullptr, &alpha, nullptr, nullptr));
    EXPECT_EQ(kOk, static_cast<IQorCommander*>(alpha)->Exec("Module", 0, 0, 0));
    // Published with their defaults, written in place by another party.
    EXPECT_EQ(*Param<std::string>("Label", PARAM_STRING), "none");
    *Param<std::uint32_t>("Count", PARAM_UINT32) = 12;
    *Param<std::string>("Label", PARAM_STRING) = "Raman; 785 nm = red";
    *Param<double>("Gain", PARAM_DOUBLE | PARAM_CONFIG_INI) = 2.5;
    *Param<std::vector<double>>("Levels", PARAM_DOUBLE | PARAM_ARRAY) = {0.25, 1e6};
    ResetKernel();
    // Each in its own file, under the object's full path.
    EXPECT_EQ(os::profile::ReadString(tree.Path("PlugIns/QorVeltrix.ini"), "Commander.Alpha(0)", "Count"),
              "12");
    EXPECT_EQ(os::profile::ReadString(tree.Path("PlugIns/QorConfig.ini"), "Commander.Alpha(0)", "Gain"),
              "2.5");
    EXPECT_EQ(
        os::profile::ReadString(tree.Path("PlugIns/QorVeltrix.ini"), "Commander.Alpha(0)", "LevelsArraySize"),
        "2");
    EXPECT_EQ(os::profile::ReadString(tree.Path("PlugIns/QorVeltrix.ini"), "Commander.Alpha(0)", "Folder",
                                      "<none>"),
              "<none>");
    Start();
    EXPECT_EQ(*Param<std::uint32_t>("Count", PARAM_UINT32), 12u);
    EXPECT_EQ(*Param<std::string>("Label", PARAM_STRING), "Raman; 785 nm = red");
    EXPECT_EQ(*Param<double>("Gain", PARAM_DOUBLE | PARAM_CONFIG_INI), 2.5);
    EXPECT_EQ(*Param<std::vector<double>>("Levels", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{0.25, 1e6}));
}

TEST_F(EndToEndTest, HostOptionsOfTheConfigurationProgram) {
    // 0x2: nothing written at exit; 0x1: objects not released.
    Start(0, HOST_NO_WRITE | HOST_NO_RELEASE | HOST_ALL_MODULES);
    *Param<std::uint32_t>("Count", PARAM_UINT32) = 5;
    IQorObject* alpha = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Commander.Alpha", nullptr, nullptr, &alpha, nullptr, nullptr));
    std::int32_t options = 0;
    K().GetStatus(STATUS_HOST_OPTIONS, &options, nullptr, nullptr);
    EXPECT_EQ(options, 7);
    ResetKernel();
    alpha->Release(); // the kernel left it to its owner
    EXPECT_FALSE(
        tree.Exists("PlugIns/QorVeltrix.ini") &&
        os::profile::Read(tree.Path("PlugIns/QorVeltrix.ini"), "Commander.Alpha(0)", "Count").has_value());
}

} // namespace
} // namespace qor::test
