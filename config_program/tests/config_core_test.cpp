// The configuration choices of QorConfig: registration parsing, instrument masks, the tree and
// the save over a kernel rooted in a copy of the program folder, and the access codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "access.h"
#include "config_model.h"
#include "qor/os/profile.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/sim/plugin_tree.h"

namespace fs = std::filesystem;
using namespace qor;
using namespace qor::config;

TEST(ParseConfigEntry, LinesAndDefaults) {
    struct Case {
        const char* value;
        ConfigEntry expected;
    } cases[] = {
        {"Config.Detector\nMain Detector\n0\n-1\nMain", {"Config.Detector", "Main Detector", 0, -1, "Main"}},
        {"Controller.Q83500\nQ83500\n1\n4195328", {"Controller.Q83500", "Q83500", 1, 4195328, ""}},
        {"Config.Laser", {"Config.Laser", "Laser", 0, -1, ""}},
        {"Modules", {"Modules", "Modules", 0, -1, ""}},
        {"Pool.X\n\n7", {"Pool.X", "X", 7, -1, ""}},
        {"A.B\nText\nbad\n4294967295", {"A.B", "Text", 0, -1, ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseConfigEntry(c.value), c.expected) << c.value;
    EXPECT_EQ(ItemName("Config.Detector"), "Detector");
    EXPECT_EQ(ItemName("Modules"), "Modules");
}

TEST(InstrumentMask, EntriesShowUnderTheirInstrumentsOnly) {
    struct Case {
        std::int32_t mask;
        const char* only; // null: under every instrument
    } cases[] = {{4096, "Quillon"}, {4195328, "Q83500"}, {16778240, "Q52800"}, {-1, nullptr}};
    for (const Case& c : cases)
        for (const auto& i : BuiltinInstruments()) {
            const bool expected = !c.only || std::string(c.only) == i.name;
            EXPECT_EQ(MaskFits(c.mask, static_cast<std::int32_t>(i.mask)), expected)
                << c.mask << " " << i.name;
        }
    EXPECT_TRUE(MaskFits(256, -1));
    EXPECT_FALSE(MaskFits(256, 0x00200007)); // a second detector is no part of "Drayle"
}

TEST(AccessCodes, ShippedHashesGrantTheirRights) {
    const std::string setup = std::string(std::getenv("QOR_BIN")) + "/PlugIns/QorSetup.ini";
    ASSERT_TRUE(fs::exists(setup));
    const std::string text = [&] {
        std::ifstream f(setup);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }();
    for (const char* code : {"kq", "tmkeep", "tmpull", "wardn"})
        EXPECT_EQ(text.find(code), std::string::npos) << "the setting holds no code in clear";
    struct Case {
        const char* code;
        Access expected;
    } cases[] = {
        {"kq", {true, false, false, 2}},    {"KQ", {true, false, false, 2}},
        {"tmkeep", {true, true, false, 2}}, {"TmKeep", {true, true, false, 2}},
        {"tmpull", {true, false, true, 2}}, {"wardn", {true, false, false, 3}},
        {"WARDN", {true, false, false, 3}}, {"", {false, false, false, 2}},
        {"kqx", {false, false, false, 2}},  {"wardn ", {false, false, false, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EvaluateCode(c.code, setup), c.expected) << c.code;
    // A missing setting grants nothing.
    EXPECT_EQ(EvaluateCode("kq", setup + ".missing"), Access{});
}

TEST(AccessCodes, Sha256KnownAnswers) {
    auto hex = [](std::string_view s) {
        const auto d = Sha256(s);
        std::string out;
        char b[3];
        for (auto x : d) {
            std::snprintf(b, sizeof b, "%02x", x);
            out += b;
        }
        return out;
    };
    EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(std::string(1000, 'a')),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

namespace {

// A copy of the program folder with the instrument, the detector modules and the default files.
// The modules of the shipped default's emulated instrument: spectrograph, laser, grating and
// objective (the microscope module), stage and video.
void AddEmulatedInstrumentModules(const sim::PluginTree& tree, const std::string& bin) {
    tree.AddModules(bin, "Hardware", {"QorCorvina", "QorXYZStage", "QorVideo"});
}

class ConfigTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string bin = std::getenv("QOR_BIN");
        tree_.AddModules(bin, "Basic", {"QorInstrument"});
        tree_.AddModules(bin, "Hardware", {"QorOrvella", "QorPMTAcquisition", "QorStanford830"});
        tree_.Copy(bin + "/PlugIns/QorSetup.ini", "PlugIns/QorSetup.ini");
        fs::create_directory_symlink(bin + "/lib", tree_.Path("lib"));
        bin_ = bin;
    }
    void Start(const std::function<void(HostKernel&)>& before = {}) {
        kernel_ = std::make_unique<HostKernel>();
        kernel_->SetHostOptions(0xe);
        RegisterInstruments(*kernel_);
        if (before) before(*kernel_);
        kernel_->InitApplication(tree_.PlugIns().c_str(), "QorSetup", nullptr, nullptr, 6000);
        model_ = std::make_unique<ConfigModel>(*kernel_);
        model_->Open();
    }
    void Stop() {
        model_.reset();
        kernel_.reset();
    }
    void TearDown() override { Stop(); }
    int Find(const std::string& text) const {
        for (std::size_t i = 0; i < model_->Items().size(); ++i)
            if (model_->Items()[i].text == text) return static_cast<int>(i);
        return -1;
    }
    int ChoiceIndex(const std::string& text) const {
        for (std::size_t i = 0; i < model_->Choices().size(); ++i)
            if (model_->Choices()[i].text == text) return static_cast<int>(i);
        return -1;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> v;
        for (const auto& i : model_->Items())
            v.push_back(i.text);
        return v;
    }
    std::vector<std::string> Devices() {
        std::vector<std::string>* d = nullptr;
        kernel_->GetParam(model_->Spectrometer(), "Devices", &d, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr,
                          0);
        return d ? *d : std::vector<std::string>{};
    }
    std::vector<std::string> DevSel() {
        std::vector<std::string>* d = nullptr;
        kernel_->GetParam(model_->Spectrometer(), "DevSel", &d, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr,
                          0);
        return d ? *d : std::vector<std::string>{};
    }
    std::string Ini(const char* file, const char* section, const char* key) {
        return os::profile::ReadString(tree_.Path(std::string("PlugIns/") + file), section, key, "<none>");
    }
    // Every key of a file: "[section] key" -> value.
    static std::map<std::string, std::string> WholeFile(const std::string& file) {
        std::map<std::string, std::string> all;
        for (const std::string& section : os::profile::SectionNames(file))
            for (const auto& [key, value] : os::profile::Section(file, section))
                all["[" + section + "] " + key] = value;
        return all;
    }
    void Pick(const std::string& item, const std::string& choice) {
        const int i = Find(item);
        ASSERT_GE(i, 0) << item;
        model_->SelectItem(i);
        const int c = ChoiceIndex(choice);
        ASSERT_GE(c, 0) << choice;
        model_->Choose(c);
    }

    sim::PluginTree tree_{"qorconfig"};
    std::string bin_;
    std::unique_ptr<HostKernel> kernel_;
    std::unique_ptr<ConfigModel> model_;
};

} // namespace

TEST_F(ConfigTreeTest, TreeOfTheRealPlugInsAndMaskedEntries) {
    Start([](HostKernel& k) {
        k.AddRegistration("Config.Instrument", "Config.Q9Part\nQ9 part\n0\n4096", 0, 0, nullptr);
        k.AddRegistration("Config.Instrument", "Config.Triple\nTriple\n0\n4195328", 0, 0, nullptr);
        k.AddRegistration("Config.Instrument", "Config.Other\nmain DETECTOR\n0\n-1", 0, 0, nullptr);
    });
    const auto texts = Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Instrument");
    // No instrument chosen: the mask is -1 and every entry shows, twins of display text once.
    for (const char* t : {"Second Detector", "Spectrograph", "Premono", "Grating", "Microscope", "Filter",
                          "Laser", "PMT", "Modules", "Q9 part", "Triple"})
        EXPECT_GE(Find(t), 0) << t;
    EXPECT_EQ(std::count_if(model_->Items().begin(), model_->Items().end(),
                            [](const TreeItem& i) { return os::IEquals(i.text, "Main Detector"); }),
              1);
    const int second = Find("Second Detector");
    EXPECT_EQ(model_->Items()[second].role, "Second");
    EXPECT_EQ(model_->Items()[second].parent, 0);
    // Each node carries the picture of the module that registered it: the instrument's bitmaps,
    // the photomultiplier module's icon.
    for (const char* t : {"Instrument", "Second Detector", "Spectrograph", "Premono", "Grating", "Microscope",
                          "Filter", "Laser", "PMT"}) {
        const int i = Find(t);
        ASSERT_GE(i, 0) << t;
        const TreeItem& item = model_->Items()[static_cast<std::size_t>(i)];
        EXPECT_TRUE(os::IEquals(item.iconName, item.childKey + ".Icon")) << t << ": " << item.iconName;
        EXPECT_NE(item.iconModule, nullptr) << t;
        const bool found = item.iconIsIcon ? os::LoadIcon(item.iconModule, item.iconName) != nullptr
                                           : os::LoadBitmap(item.iconModule, item.iconName) != nullptr;
        EXPECT_TRUE(found) << t;
        EXPECT_EQ(item.iconIsIcon, std::string(t) == "PMT") << t;
    }

    // Quillon: the Q9 part shows, the triple-spectrometer part does not; Q83500: the reverse.
    Pick("Instrument", "Quillon");
    EXPECT_GE(Find("Q9 part"), 0);
    EXPECT_EQ(Find("Triple"), -1);
    EXPECT_EQ(Find("Premono"), -1); // 8192 is no part of Quillon
    Pick("Instrument", "Q83500");
    EXPECT_EQ(Find("Q9 part"), -1);
    EXPECT_GE(Find("Triple"), 0);
    EXPECT_GE(Find("Premono"), 0);
}

TEST_F(ConfigTreeTest, ChoosingAnInstrumentSetsItsDevicesAndDropsOtherChoices) {
    tree_.Copy(bin_ + "/PlugIns/Defaults/QorConfig.ini", "PlugIns/QorConfig.ini");
    Start();
    Pick("Main Detector", "Orvella");
    EXPECT_EQ(model_->Pending().size(), 1u);
    Pick("Instrument", "Drayle");
    EXPECT_EQ(Devices(), (std::vector<std::string>{"Detector", "Detector.OldDetector", "Spectrograph",
                                                   "Controller.Corvina", "Laser", "Controller.LaserManual",
                                                   "Grating", "Controller.GratingManual"}));
    EXPECT_EQ(DevSel(), (std::vector<std::string>{"Main", "", "", ""}));
    ASSERT_EQ(model_->Pending().size(), 1u);
    EXPECT_EQ(model_->Pending().begin()->second, "Drayle");
    EXPECT_EQ(model_->CurrentMask(), 0x00200007);
    EXPECT_EQ(Find("Filter"), -1); // rebuilt under the new mask
    EXPECT_GE(Find("Microscope"), 0);

    // The instrument is selected again from the pending choice.
    const int inst = Find("Instrument");
    const int chosen = model_->SelectItem(inst);
    EXPECT_EQ(model_->Choices()[chosen].object, "Drayle");

    Pick("Instrument", "No");
    model_->Save();
    Stop();
    EXPECT_EQ(Ini("QorConfig.ini", "Spectrometer(0)", "DevicesArraySize"), "0");
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "Instrument"), "No");
}

TEST_F(ConfigTreeTest, SaveWritesChoicesAndModuleKeys) {
    Start();
    Pick("Main Detector", "Orvella");
    // Nothing is written before the save.
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "Detector"), "<none>");
    const auto r = model_->Save();
    EXPECT_TRUE(r.ok);
    Stop();
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "Detector"), "Detector.Orvella");
    EXPECT_EQ(Ini("QorConfig.ini", "Application", "QorStanford830.so"), "0");
    EXPECT_EQ(Ini("QorConfig.ini", "Spectrometer(0)", "Devices[1]"), "Detector.Orvella");
    EXPECT_EQ(Ini("QorConfig.ini", "Spectrometer(0)", "DevSel[0]"), "Main");
    // The module page was not opened: no custom module key.
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "QorInstrument.so"), "<none>");
}

TEST_F(ConfigTreeTest, SavingTheShippedChoicesKeepsTheShippedDefault) {
    const std::string shipped = bin_ + "/PlugIns/Defaults/QorConfig.ini";
    tree_.Copy(shipped, "PlugIns/QorConfig.ini");
    AddEmulatedInstrumentModules(tree_, bin_);
    Start();
    Pick("Main Detector", "Orvella");
    ASSERT_TRUE(model_->Save().ok);
    Stop();
    // The shipped choice picked again changes nothing: the file is the shipped one, key for key.
    const std::string saved = tree_.Path("PlugIns/QorConfig.ini");
    EXPECT_EQ(WholeFile(saved), WholeFile(shipped));
    // The main program, started on the shipped default, keeps the same keys when it ends.
    sim::PluginTree main("qormain");
    main.AddModules(bin_, "Basic", {"QorInstrument"});
    main.AddModules(bin_, "Hardware", {"QorOrvella", "QorPMTAcquisition", "QorStanford830"});
    AddEmulatedInstrumentModules(main, bin_);
    main.Copy(shipped, "PlugIns/QorConfig.ini");
    fs::create_directory_symlink(bin_ + "/lib", main.Path("lib"));
    {
        HostKernel k;
        k.InitApplication(main.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    }
    const std::string kept = main.Path("PlugIns/QorConfig.ini");
    // The shipped default is an emulated instrument, and both programs keep it one.
    const std::vector<std::string> devices = {"Detector",     "Detector.Orvella",
                                              "PMT",          "Detector.SR-830",
                                              "Spectrograph", "Controller.Corvina",
                                              "Laser",        "Controller.LaserManual",
                                              "Grating",      "Controller.GratingManual",
                                              "Microscope",   "Controller.ObjectiveManual",
                                              "Stage",        "Controller.XYZStage",
                                              "Video",        "Video.Emul",
                                              "Instrument",   "Corvina"};
    for (const std::string& file : {shipped, saved, kept}) {
        SCOPED_TRACE(file);
        std::vector<std::string> listed;
        const int n =
            std::atoi(os::profile::ReadString(file, "Spectrometer(0)", "DevicesArraySize", "0").c_str());
        for (int i = 0; i < n; ++i)
            listed.push_back(
                os::profile::ReadString(file, "Spectrometer(0)", "Devices[" + std::to_string(i) + "]", ""));
        EXPECT_EQ(listed, devices);
        EXPECT_EQ(os::profile::ReadString(file, "Controller.Corvina(0)", "CorvinaInterf", ""), "5");
        EXPECT_EQ(os::profile::ReadString(file, "Controller.XYZStage(0)", "Simulation", ""), "1");
    }
}

// A program folder without its configuration starts from the shipped one. A save after merely
// looking at the main detector's page gives every shipped file back as it is, nothing added (no
// built-in default lands in a file); a change on that page adds that key and nothing else.
TEST_F(ConfigTreeTest, SaveOnACopyWithoutConfigurationGivesTheShippedDefault) {
    const std::string defaults = bin_ + "/PlugIns/Defaults";
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(defaults))
        files.push_back(e.path().filename().string());
    ASSERT_NE(std::find(files.begin(), files.end(), "QorConfig.ini"), files.end());
    fs::remove(tree_.Path("PlugIns/QorSetup.ini"));
    for (const std::string& f : files) {
        tree_.Copy(defaults + "/" + f, "PlugIns/Defaults/" + f);
        ASSERT_FALSE(fs::exists(tree_.Path("PlugIns/" + f))) << f;
    }
    const auto mainDetector = [&] {
        model_->SelectItem(Find("Main Detector"));
        const int c = ChoiceIndex("Orvella");
        return c > 0 ? model_->ChoiceObject(c) : nullptr;
    };
    Start();
    ASSERT_NE(mainDetector(), nullptr);
    ASSERT_TRUE(model_->Save().ok);
    Stop();
    for (const std::string& f : files) {
        const std::string shipped = defaults + "/" + f, saved = tree_.Path("PlugIns/" + f);
        ASSERT_TRUE(fs::exists(saved)) << f;
        EXPECT_FALSE(WholeFile(shipped).empty()) << f;
        EXPECT_EQ(WholeFile(saved), WholeFile(shipped)) << f;
    }
    // The page changes one value: the file is the shipped one plus that key.
    Start();
    IQorObject* detector = mainDetector();
    ASSERT_NE(detector, nullptr);
    std::uint32_t* reverse = nullptr;
    kernel_->GetParam(detector, "ReverseImage", &reverse, PARAM_UINT32, nullptr, nullptr, 0);
    ASSERT_NE(reverse, nullptr);
    const std::uint32_t flipped = *reverse ? 0 : 1;
    *reverse = flipped;
    ASSERT_TRUE(model_->Save().ok);
    Stop();
    auto expected = WholeFile(defaults + "/QorConfig.ini");
    expected["[Detector.Orvella(0)] ReverseImage"] = std::to_string(flipped);
    EXPECT_EQ(WholeFile(tree_.Path("PlugIns/QorConfig.ini")), expected);

    // A user's own file is never replaced by the shipped one.
    os::WritePrivateProfileString("Mine", "Mark", "1", tree_.Path("PlugIns/QorConfig.ini").c_str());
    Start();
    Stop();
    EXPECT_EQ(Ini("QorConfig.ini", "Mine", "Mark"), "1");
}

// A hardware module's key: a module not in use is switched off; one in use keeps the main
// program's rule for a module without a key (it loads), unless the file names it already.
TEST_F(ConfigTreeTest, CheckModuleKeyFollowsTheUsersChoices) {
    const struct {
        const char* what;
        bool shipped;           // the shipped configuration (SR-830 in use) as the folder's file
        const char* existing;   // the module's key already in the file, or null
        const char* instrument; // picked instrument, or null
        const char* expected;
    } cases[] = {
        {"in use, unchanged", true, nullptr, nullptr, "<none>"},
        {"in use, named by the file", true, "0", nullptr, "1"},
        {"use stopped by a new instrument", true, nullptr, "Drayle", "0"},
        {"never in use", false, nullptr, "Drayle", "0"},
        {"never in use, nothing chosen", false, nullptr, nullptr, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ini = tree_.Path("PlugIns/QorConfig.ini");
        fs::remove(ini);
        if (c.shipped) tree_.Copy(bin_ + "/PlugIns/Defaults/QorConfig.ini", "PlugIns/QorConfig.ini");
        // A configuration of the user's own that uses no SR-830 (it is never replaced by the shipped one).
        if (!c.shipped) os::WritePrivateProfileString("Mine", "Mark", "1", ini.c_str());
        if (c.existing)
            os::WritePrivateProfileString("Application", "QorStanford830.so", c.existing, ini.c_str());
        Start();
        if (c.instrument) Pick("Instrument", c.instrument);
        ASSERT_TRUE(model_->Save().ok);
        Stop();
        EXPECT_EQ(Ini("QorConfig.ini", "Application", "QorStanford830.so"), c.expected);
    }
}

TEST_F(ConfigTreeTest, ModulePageListsCustomModulesWithTheirDescription) {
    tree_.Copy(bin_ + "/PlugIns/Basic/QorInstrument.so", "PlugIns/Custom/QorMine.so");
    Start();
    auto& modules = model_->Modules();
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].fileName, "QorMine.so");
    EXPECT_FALSE(modules[0].enabled); // disabled, still listed
    // Read once and written back at once.
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "QorMine.so"), "0");
    modules[0].enabled = true;
    model_->Save();
    Stop();
    EXPECT_EQ(Ini("QorStatus.ini", "Application", "QorMine.so"), "1");
}
