// The model catalogue reader: the models of a catalogue file in DB-id order, names by id,
// selection by name or id and the controllers of the selected model.
#include <cstdio>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "support.h"
#include "zq/component_helpers.h"
#include "zqmono/mono_catalog.h"

namespace {
using namespace monotest;
using zqmono::CMonoCatalog;

// One catalogue entry as the enumeration calls hand it out. The defaulted equality compares the id
// and the three texts, so whole vectors can be checked with EXPECT_EQ, order included.
struct Model {
    int32_t id;
    std::string name, description, productLine;
    bool operator==(const Model&) const = default;
};

// Begins with GetFirstMono, so a second call on the same catalogue lists from the start. One Model
// is refilled on each step and copied into the vector only after a call has returned true.
std::vector<Model> Models(CMonoCatalog& c) {
    std::vector<Model> all;
    Model m;
    for (bool more = c.GetFirstMono(&m.id, &m.name, &m.description, &m.productLine); more;
         more = c.GetNextMono(&m.id, &m.name, &m.description, &m.productLine))
        all.push_back(m);
    return all;
}

// The two calls report the end differently: the first controller is judged by the value -1, the
// following ones by the return value. Once the list runs out, the id must also have been set to
// -1.
std::vector<int32_t> Controllers(CMonoCatalog& c) {
    std::vector<int32_t> all;
    int32_t t = 0;
    c.GetFirstController(&t);
    if (t == -1) return all;
    all.push_back(t);
    while (c.GetNextController(&t))
        all.push_back(t);
    EXPECT_EQ(t, -1);
    return all;
}

// A positive count fixes how many items come back: "3,5,12" with 2 gives 3 and 5, and an empty
// item counts as 0. With -1 the commas decide: the 12 has none after it and is left out, and an
// empty first item gives an empty list. Numbers are read from their leading part, so "+9x" is 9
// and "z" is 0.
TEST(MonoCatalog, ControllerListsAsTheTextAndCountGiveThem) {
    struct Case {
        const char* text;
        int32_t count;
        std::vector<int32_t> list;
    };
    for (const Case& c : {Case{"3,5,12", 3, {3, 5, 12}}, Case{"3,5,12", 2, {3, 5}},
                          Case{"3,5,12", -1, {3, 5}}, Case{"7", 1, {7}}, Case{"", 1, {0}},
                          Case{",4,5", 1, {0}}, Case{",4,5", -1, {}}, Case{" -2, +9x,z", 3, {-2, 9, 0}}}) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.count));
        EXPECT_EQ(zqmono::ParseControllerList(c.text, c.count), c.list);
    }
}

TEST(MonoCatalog, ModelsInIdOrderWithGapsAndTheLastNameWinning) {
    UseSandbox();
    CMonoCatalog c(FixtureFolder() + "/zqAllMonos.ini");
    ASSERT_TRUE(c.IsIniFileFound());
    const std::vector<Model> expected = {
        {1, "ZQ-190 Compact", "Compact single-grating monochromator", "Research"},
        {3, "ZQ-550 Triple", "Triple-grating imaging spectrometer", "Imaging"},
        {9, "ZQ-320 Spectrometer", "Spectrometer with a three-grating turret", "Research"},
        {12, "ZQ-320 Spectrometer", "Same name as model 9, a later section", "OEM"}};
    EXPECT_EQ(Models(c), expected);
    // Enumerating again starts over.
    EXPECT_EQ(Models(c), expected);

    std::string name = "x";
    c.GetMonoName(3, &name);
    EXPECT_EQ(name, "ZQ-550 Triple");
    // Model 2 is a gap in the ids. The name must come back empty, not still holding the text of
    // model 3 from the call before.
    c.GetMonoName(2, &name);
    EXPECT_EQ(name, "");

    struct Select {
        const char* name;
        int32_t id;
        std::vector<int32_t> controllers;
    };
    // All rows run on one catalogue object, so each selection must replace the one before: the 7
    // of model 3 may not linger when model 12, which has no controllers, is chosen. Models 9 and
    // 12 share a name and the later one wins; an unknown name resets the id to 0.
    for (const Select& s : {Select{"ZQ-190 Compact", 1, {3, 5, 12}}, Select{"ZQ-550 Triple", 3, {7}},
                            Select{"ZQ-320 Spectrometer", 12, {}}, Select{"No such model", 0, {}}}) {
        SCOPED_TRACE(s.name);
        c.SelectMono(s.name);
        EXPECT_EQ(c.SelectedId(), s.id);
        EXPECT_EQ(Controllers(c), s.controllers);
    }
    // Model 9 can be reached only by id, as its name selects model 12.
    c.SelectMonoById(9);
    EXPECT_EQ(Controllers(c), (std::vector<int32_t>{3, 5}));
}

TEST(MonoCatalog, MaxIndexBoundsTheSectionsRead) {
    UseSandbox();
    TempFolder dir;
    struct Case {
        const char* name;
        std::string text;
        std::vector<int32_t> ids;
    };
    // MAX_INDEX is an inclusive upper bound: with 3, sections 1 and 3 are listed and 4 is not.
    // Missing or negative, it admits no model. Ids come out in numeric order whatever the order in
    // the file, and "[01]" is not taken for model 1.
    const std::vector<Case> cases = {
        {"gap", "[MONODBINFO]\nMAX_INDEX=3\n[1]\nName=A\n[3]\nName=C\n[4]\nName=D\n", {1, 3}},
        {"no MAX_INDEX", "[1]\nName=A\n", {}},
        {"negative", "[MONODBINFO]\nMAX_INDEX=-4\n[1]\nName=A\n", {}},
        {"empty section skipped", "[MONODBINFO]\nMAX_INDEX=2\n[1]\n[2]\nName=B\n", {2}},
        // A damaged MAX_INDEX costs nothing: only the sections the file holds are looked at.
        {"huge MAX_INDEX",
         "[MONODBINFO]\nMAX_INDEX=2000000000\n[3]\nName=C\n[1]\nName=A\n[01]\nName=X\n",
         {1, 3}},
        {"largest MAX_INDEX",
         "[MONODBINFO]\nMAX_INDEX=2147483647\n[2147483647]\nName=Z\n[2]\nName=B\n",
         {2, 2147483647}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CMonoCatalog c(dir.Write(std::string(k.name) + ".ini", k.text));
        std::vector<int32_t> ids;
        for (const Model& m : Models(c))
            ids.push_back(m.id);
        EXPECT_EQ(ids, k.ids);
    }
    // An empty catalogue answers no model and writes nothing.
    CMonoCatalog empty(dir.Write("empty.ini", ""));
    // Marker values that no read would produce, so an output written despite the false result
    // shows up.
    int32_t id = 77;
    std::string n = "keep", d, p;
    EXPECT_FALSE(empty.GetFirstMono(&id, &n, &d, &p));
    EXPECT_FALSE(empty.GetNextMono(&id, &n, &d, &p));
    EXPECT_EQ(id, 77);
    EXPECT_EQ(n, "keep");
}

TEST(MonoCatalog, TheFileIsFoundBelowTheInstallationRoot) {
    UseSandbox();
    TempFolder root;
    zq::KeyCloser key;
    ASSERT_EQ(qor::os::RegCreateKey(qor::os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel", &key.key), 0);
    const std::string rootText = root.Path();
    ASSERT_EQ(qor::os::RegSetValueEx(key.key, "szTessaronRootDir", 0, qor::os::REG_SZ,
                                     reinterpret_cast<const qor::os::BYTE*>(rootText.data()),
                                     static_cast<qor::os::DWORD>(rootText.size())),
              0);
    const std::string expectedPath =
        rootText + "\\Vantrel\\Common\\ZQ Components\\Monos\\ZQMono\\zqAllMonos.ini";
    {
        // Declared ahead of the catalogue so that a message box raised during construction is
        // caught too. The block ends both before the file is put in place.
        BoxRecorder boxes;
        CMonoCatalog missing;
        EXPECT_FALSE(missing.IsIniFileFound());
        EXPECT_EQ(missing.FilePath(), expectedPath);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, expectedPath +
                                           " not found\nPlease copy the file to the proper location "
                                           "before continuing");
        EXPECT_EQ(boxes.boxes[0].style, qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
    }
    // The same folders as in expectedPath, but with forward slashes, because std::filesystem on a
    // POSIX system takes a backslash as part of a name.
    std::filesystem::create_directories(root.Path() + "/Vantrel/Common/ZQ Components/Monos/ZQMono");
    std::filesystem::copy_file(FixtureFolder() + "/zqAllMonos.ini",
                               root.Path() + "/Vantrel/Common/ZQ Components/Monos/ZQMono/zqAllMonos.ini");
    BoxRecorder boxes;
    CMonoCatalog found;
    EXPECT_TRUE(found.IsIniFileFound());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Models(found).size(), 4u);
    qor::os::RegDeleteValue(key.key, "szTessaronRootDir");
}

// Python's configparser reads the test catalogue to the same models (the file stays a plain
// ini file that other tools read alike).
TEST(MonoCatalog, PythonsConfigparserReadsTheCatalogueAlike) {
    UseSandbox();
    // Prints one line per model, fields parted by "|", for ids 1 to MAX_INDEX. Key case is kept
    // and percent signs stay literal; sections that are missing or empty are skipped.
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None,comment_prefixes=(';',),inline_comment_prefixes=None)"
        "\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "n=c.getint('MONODBINFO','MAX_INDEX',fallback=-1)\n"
        "for i in range(1,n+1):\n"
        "  s=str(i)\n"
        "  if not c.has_section(s) or not c.items(s): continue\n"
        "  g=lambda k: c.get(s,k,fallback='')\n"
        "  print('%d|%s|%s|%s|%s' % "
        "(i,g('Name'),g('Description'),g('Product_Line'),g('SUPPORTED_CONTROLLERS')))\n";
    TempFolder dir;
    const std::string py = dir.Write("read.py", script);
    const std::string ini = FixtureFolder() + "/zqAllMonos.ini";
    FILE* pipe = popen(("python3 '" + py + "' '" + ini + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string python;
    char buf[512];
    while (fgets(buf, sizeof buf, pipe))
        python += buf;
    // The shell exits with 127 when it cannot find python3, which skips the test; any other
    // non-zero status fails it below.
    const int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "no python3";
    ASSERT_EQ(status, 0);

    std::string ours;
    // 12 is the highest id in the fixture. The script goes up to MAX_INDEX instead, so a fixture
    // with higher ids needs this bound raised as well.
    for (int32_t i = 1; i <= 12; ++i) {
        char text[256] = {};
        const std::string s = std::to_string(i);
        // Only whether the section holds anything matters here, so ten characters are enough.
        // Skipping on 0 matches the script's own test.
        if (qor::os::GetPrivateProfileSection(s.c_str(), text, 10, ini.c_str()) == 0) continue;
        auto get = [&](const char* k) {
            char v[256] = {};
            qor::os::GetPrivateProfileString(s.c_str(), k, "", v, sizeof v, ini.c_str());
            return std::string(v);
        };
        ours += s + "|" + get("Name") + "|" + get("Description") + "|" + get("Product_Line") + "|" +
                get("SUPPORTED_CONTROLLERS") + "\n";
    }
    EXPECT_EQ(ours, python);
    CMonoCatalog c(ini);
    EXPECT_EQ(Models(c).size(), 4u);
}

} // namespace
