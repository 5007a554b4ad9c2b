// Support information: versions and dates of the installed modules, the gathered files and the zip.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <pugixml.hpp>

#include <qor/os/module_version.h>

#include "support.h"
#include "zqcb/config_browser.h"

using namespace cbtest;
namespace fs = std::filesystem;

namespace {

// 2024-03-05 14:07:09 UTC, shown in a fixed time zone.
constexpr std::time_t kStamp = 1709647629;

// Sets the zone to UTC while it lives, so that kStamp reads 14:07:09 on any machine. It changes
// the environment of the whole process, so it must be created before the dates are formatted.
class FixedZone {
public:
    FixedZone() {
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (tz) previous_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // A variable that was not set is removed again and not left empty, since an empty TZ has a
    // meaning of its own. tzset makes the C library take up the change.
    ~FixedZone() {
        if (had_)
            ::setenv("TZ", previous_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string previous_;
};

// Sets access and modification time alike. A link would be stamped itself and its target left
// alone.
void Stamp(const fs::path& p, std::time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Needs QOR_BIN in the environment, since a string cannot be built from a null pointer.
std::string BuiltModule(const char* name) {
    return std::string(std::getenv("QOR_BIN")) + "/components/" + name;
}

// An installation tree with real modules (copies of the build's), a backup copy, an upper-case
// name, a duplicate in "System Object", a folder link that must not be followed, and the Origin
// and catalogue files.
void InstallModules(const std::string& root, const std::string& outside) {
    const fs::path zq = fs::path(root) / "Vantrel/Common/ZQ Components";
    const fs::path sys = fs::path(root) / "Vantrel/System Object";
    fs::create_directories(zq / "Monos/ZQMono");
    fs::create_directories(sys);
    fs::create_directories(outside);
    fs::copy_file(BuiltModule("ZQCCD.so"), zq / "ZQCCD.so");
    fs::copy_file(BuiltModule("ZQMono.so"), zq / "Monos/ZQMono.so");
    fs::copy_file(BuiltModule("ZQCCD.so"), zq / "ZQCCD.so.bak");
    // The component test expects the backup copy in its list but not this file: the extension is
    // matched with its case, while text after it does no harm.
    fs::copy_file(BuiltModule("ZQCCD.so"), zq / "UPPER.SO");
    std::ofstream(sys / "ZQCCD.so") << "a second file of the same name, no version";
    std::ofstream(sys / "plain.so") << "no version record";
    std::ofstream(fs::path(outside) / "outside.so") << "outside the installation";
    fs::create_directory_symlink(outside, zq / "linked");
    // Stamps what exists so far; the catalogue and Origin files written below keep their own
    // times. The iteration does not enter the linked folder, so the outside file is not stamped
    // either.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_symlink()) Stamp(e.path(), kStamp);
    std::ofstream(zq / "Monos/ZQMono/zqAllMonos.ini") << "[Monos]";
    std::ofstream(zq / "Monos/ZQMono/zqAllSlits.ini") << "[Slits]";
    fs::create_directories(zq / "Detectors");
    // Gathered as "scdDB.xml", so the source and its copy differ in case.
    std::ofstream(zq / "Detectors/scddb.xml") << "<scd/>";
    const fs::path origin = fs::path(root) / "Vantrel/Common/Origin Object";
    fs::create_directories(origin / "OriginC");
    std::ofstream(origin / "ZQImport.opk") << "origin one";
    // Must not be gathered, although it has the same extension as ZQImport.opk beside it.
    std::ofstream(origin / "other.opk") << "not ours";
    // Comes from a subfolder but is expected right beside ZQImport.opk in the gathered folder.
    std::ofstream(origin / "OriginC/zqfit.c") << "origin c";
}

// The filter wheel "FW_CCD" counts as a detector by its name and, coming first without a
// configuration folder, would end the CCD gathering: these tests leave it out.
void DropWheelNamedLikeACcd() {
    // Has to run after InstallStandard, which brings the key back, and before the registry is
    // loaded.
    qor::os::reg::DeleteTree(qor::os::reg::Hive::LocalMachine,
                             "SOFTWARE\\Vantrel\\Components\\Accessories\\FilterWheels\\FW_CCD");
}

// Gives relative paths, folders with a closing slash, sorted because the order of a directory
// iteration is not specified. The folder must exist: a missing one throws and does not count as
// empty.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(ConfigBrowserSupport, VersionRecordIsReadFromTheFileWithoutLoadingIt) {
    UseSandbox();
    const auto v = qor::os::ReadModuleVersionRecord(BuiltModule("ZQConfigBrowserComponent.so"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->productVersion, (std::array<uint16_t, 4>{1, 0, 0, 0}));
    TempFolder tmp;
    // Not ELF, truncated ELF, ELF without the record.
    const std::string text = tmp.Write("a.so", "not an ELF file");
    // The first 100 bytes keep the ELF identification and lose nearly everything the header refers
    // to, so the reader has to notice the missing rest.
    std::string head = ReadFile(BuiltModule("ZQConfigBrowserComponent.so")).substr(0, 100);
    const std::string cut = tmp.Write("cut.so", head);
    EXPECT_FALSE(qor::os::ReadModuleVersionRecord(text));
    EXPECT_FALSE(qor::os::ReadModuleVersionRecord(cut));
    EXPECT_FALSE(qor::os::ReadModuleVersionRecord("/bin/sh"));
    EXPECT_FALSE(qor::os::ReadModuleVersionRecord(tmp.Path() + "/missing.so"));
}

TEST(ConfigBrowserSupport, ComponentsOnceInByteOrderWithVersionAndDate) {
    UseSandbox();
    FixedZone utc;
    TempFolder tmp;
    const Installation in = InstallStandard();
    InstallModules(in.root, tmp.Path() + "/outside");
    auto b = NewBrowser();
    ASSERT_EQ(b->Load(), S_OK);
    struct Row {
        std::string name, date, version;
    };
    std::vector<Row> rows;
    BSTR name = nullptr, date = nullptr, version = nullptr;
    ASSERT_EQ(b->GetFirstComponent(&name, &date, &version), S_OK);
    // The end shows in an empty name and not in the result, which is S_OK past the last row as
    // well.
    while (!Text(name).empty()) {
        rows.push_back({Text(name), Text(date), Text(version)});
        SysFreeString(name);
        SysFreeString(version);
        name = version = nullptr;
        ASSERT_EQ(b->GetNextComponent(&name, &date, &version), S_OK);
    }
    // The date is left as it was at the end.
    EXPECT_EQ(Text(date), "Tuesday, March 05, 2024,  14:07:09");
    SysFreeString(date);
    const std::string when = "Tuesday, March 05, 2024,  14:07:09";
    // Of the files in the tree, UPPER.SO is left out, outside.so lies behind the link, and the two
    // called ZQCCD.so count once.
    ASSERT_EQ(rows.size(), 4u);
    // "ZQ Components" first: its ZQCCD.so (with a version) wins over the one in "System Object".
    EXPECT_EQ(rows[0].name, "ZQCCD.so");
    EXPECT_EQ(rows[0].version, "1.0.0.0");
    EXPECT_EQ(rows[0].date, when);
    // Follows ZQCCD.so because a name sorts before any longer name that begins with it. "plain.so"
    // comes last, since lower case lies after upper case in byte order.
    EXPECT_EQ(rows[1].name, "ZQCCD.so.bak");
    EXPECT_EQ(rows[2].name, "ZQMono.so");
    EXPECT_EQ(rows[2].version, "1.0.0.0");
    EXPECT_EQ(rows[3].name, "plain.so");
    EXPECT_EQ(rows[3].version, "");

    // Without the root value: three empty texts.
    ClearVantrel();
    ASSERT_EQ(b->Load(), S_OK);
    ASSERT_EQ(b->GetFirstComponent(&name, &date, &version), S_OK);
    EXPECT_EQ(Text(name), "");
    EXPECT_EQ(Text(date), "");
    EXPECT_EQ(Text(version), "");
    SysFreeString(name);
    SysFreeString(date);
    SysFreeString(version);
}

TEST(ConfigBrowserSupport, GatheredFilesInAPrivateFolder) {
    UseSandbox();
    FixedZone utc;
    TempFolder tmp;
    const Installation in = InstallStandard();
    DropWheelNamedLikeACcd();
    InstallModules(in.root, tmp.Path() + "/outside");
    const std::string system = tmp.Path() + "/system32";
    fs::create_directories(system + "/drivers/etc");
    // The system's hosts file is not the detector's: its host map is the data root's "hosts".
    std::ofstream(system + "/drivers/etc/hosts") << "127.0.0.1 localhost\n";
    std::ofstream(DataRoot() + "/hosts") << "10.0.0.7 ccdhost\n";
    // A real module under the name of a related file, so that its row in Components.xml has a
    // version and a date to show.
    fs::copy_file(BuiltModule("ZQMono.so"), system + "/msxml3.dll");
    Stamp(system + "/msxml3.dll", kStamp);

    zqcb::ConfigBrowser engine;
    // Both folders are set before anything is loaded or gathered, so the results depend on the
    // test's files and not on the machine's.
    engine.SetSystemFolder(system);
    engine.SetTempBase(tmp.Path());
    engine.Load();
    engine.GatherCCDInfo();
    engine.GatherLogInfo();
    engine.GatherDatabaseInfo();
    engine.GatherOriginInfo();
    engine.GatherVersionInfo();
    engine.GatherRegistryInfo();
    const fs::path support = engine.SupportFolder();
    ASSERT_FALSE(support.empty());
    EXPECT_EQ(support.parent_path(), fs::path(tmp.Path()));
    // Comparing all permission bits proves more than the owner's access: group and others must
    // have none, which is mode 0700.
    EXPECT_EQ(fs::status(support).permissions() & fs::perms::all, fs::perms::owner_all);
    // CCD1 sorts before CCD10 because '/' (0x2F) lies below '0' (0x30), and CCD10 before CCD2
    // because '1' lies below '2'. SCD1 has no folder here. Missing on purpose are notes.txt,
    // OLD.LOG and other.opk.
    EXPECT_EQ(FilesBelow(support / "ZQ"), (std::vector<std::string>{"CCD/",
                                                                    "CCD/CCD1/",
                                                                    "CCD/CCD1/ScanRam.dat",
                                                                    "CCD/CCD1/serb1024.tab",
                                                                    "CCD/CCD10/",
                                                                    "CCD/CCD10/imst10.tab",
                                                                    "CCD/CCD2/",
                                                                    "CCD/CCD2/Orvella/",
                                                                    "CCD/CCD2/Orvella/hosts",
                                                                    "CCD/CCD2/eofr2048.tab",
                                                                    "DB Files/",
                                                                    "DB Files/scdDB.xml",
                                                                    "DB Files/zqAllMonos.ini",
                                                                    "DB Files/zqAllSlits.ini",
                                                                    "Logger/",
                                                                    "Logger/CCD1.log",
                                                                    "Logger/Mono1.log.1",
                                                                    "Origin/",
                                                                    "Origin/ZQImport.opk",
                                                                    "Origin/zqfit.c",
                                                                    "RegistryInfo/",
                                                                    "RegistryInfo/Registry.xml",
                                                                    "VersionInfo/",
                                                                    "VersionInfo/Components.xml"}));
    // The content tells the two candidates apart: this is the data root's map and not the system's
    // file.
    EXPECT_EQ(ReadFile(support / "ZQ/CCD/CCD2/Orvella/hosts"), "10.0.0.7 ccdhost\n");
    // The data root is shared by the tests of this program, so the file must not stay behind for a
    // later gathering.
    fs::remove(DataRoot() + "/hosts");
    EXPECT_EQ(ReadFile(support / "ZQ/CCD/CCD1/serb1024.tab"), "table one");

    // Components.xml: the three attributes in their order; missing related files keep their rows.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((support / "ZQ/VersionInfo/Components.xml").c_str()));
    pugi::xml_node top = doc.document_element();
    EXPECT_STREQ(top.name(), "Vantrel");
    std::vector<std::string> components, related;
    for (pugi::xml_node e = top.first_child(); e; e = e.next_sibling()) {
        // The attributes are joined in document order, so swapped attributes fail the comparison
        // as well as wrong values. An element with a name other than "Component" counts as
        // related.
        std::string attrs;
        for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute())
            attrs += std::string(a.name()) + "=" + a.value() + ";";
        (std::string(e.name()) == "Component" ? components : related).push_back(attrs);
    }
    ASSERT_EQ(components.size(), 4u);
    EXPECT_EQ(components[0],
              "Filename=ZQCCD.so;Version=1.0.0.0;DateCreated=Tuesday, March 05, 2024,  14:07:09;");
    // The list is fixed: files that are not installed keep their row, with empty version and date.
    ASSERT_EQ(related.size(), 21u);
    EXPECT_EQ(related[0], "Filename=HHActiveX.dll;Version=;DateCreated=;");
    EXPECT_NE(
        std::find(related.begin(), related.end(),
                  "Filename=msxml3.dll;Version=1.0.0.0;DateCreated=Tuesday, March 05, 2024,  14:07:09;"),
        related.end());

    // A second gathering leaves only its own files; Unload removes the folder.
    fs::remove(in.ccd1Files + "/ScanRam.dat");
    engine.GatherCCDInfo();
    EXPECT_FALSE(fs::exists(support / "ZQ/CCD/CCD1/ScanRam.dat"));
    EXPECT_TRUE(fs::exists(support / "ZQ/CCD/CCD1/serb1024.tab"));
    // Removes the gathered files together with the folder, so whatever is wanted from them has to
    // be read before this.
    engine.Unload();
    EXPECT_FALSE(fs::exists(support));
}

// In the first three cases a detector ends the gathering: what was collected before it stays, and
// a valid CCD6 after it is not reached. In the last case the two bad identifiers are merely
// skipped, and the gathering goes on to CCD2.
TEST(ConfigBrowserSupport, CcdGatheringStopsAndRefusesPathsAsIdentifiers) {
    UseSandbox();
    TempFolder tmp;
    fs::create_directories(tmp.Path() + "/files");
    std::ofstream(tmp.Path() + "/files/serb.tab") << "t";
    const std::string path = tmp.Path() + "/files/";
    // The detectors are written as XML by hand, which allows identifiers that are paths. An
    // element name cannot contain a slash, so it appears there as _XMLx2F_, while szUniqueId has
    // the slash itself.
    struct Case {
        const char* what;
        std::string detectors;
        std::vector<std::string> gathered;
    } cases[] = {
        {"a CCD without a configuration folder ends the gathering",
         "<CCD1 szUniqueId=\"CCD1\" szConfigFilesPath=\"" + path +
             "\"/><CCD5 szUniqueId=\"CCD5\"/>"
             "<CCD6 szUniqueId=\"CCD6\" szConfigFilesPath=\"" +
             path + "\"/>",
         {"CCD1/", "CCD1/serb.tab"}},
        {"a device named like a CCD without a configuration folder ends it",
         "<FW_CCD szUniqueId=\"FW_CCD\"/><CCD1 szUniqueId=\"CCD1\" szConfigFilesPath=\"" + path + "\"/>",
         {}},
        {"a single-channel detector ends it",
         "<CCD1 szUniqueId=\"CCD1\" szConfigFilesPath=\"" + path +
             "\"/><SCD1 szUniqueId=\"SCD1\"/>"
             "<CCD6 szUniqueId=\"CCD6\" szConfigFilesPath=\"" +
             path + "\"/>",
         {"CCD1/", "CCD1/serb.tab"}},
        {"identifiers that are paths gather nothing",
         "<XMLnum_.._XMLx2F_CCD szUniqueId=\"../CCD\" szConfigFilesPath=\"" + path +
             "\"/>"
             "<a_XMLx2F_CCD szUniqueId=\"a/CCD\" szConfigFilesPath=\"" +
             path +
             "\"/>"
             "<CCD2 szUniqueId=\"CCD2\" szConfigFilesPath=\"" +
             path + "\"/>",
         {"CCD2/", "CCD2/serb.tab"}},
    };
    for (const Case& c : cases) {
        const std::string file =
            tmp.Write("tree.xml", "<Vantrel><ZQConfigBrowser><Components><Detectors>" + c.detectors +
                                      "</Detectors></Components></ZQConfigBrowser></Vantrel>");
        // A new engine for each case, so no support folder or tree carries over from the one
        // before.
        zqcb::ConfigBrowser engine;
        engine.SetTempBase(tmp.Path());
        ASSERT_TRUE(engine.LoadFromFile(file)) << c.what;
        engine.GatherCCDInfo();
        // Used as a path, "../CCD" would lead back to this very folder and leave serb.tab directly
        // in it, which the listing would show.
        EXPECT_EQ(FilesBelow(fs::path(engine.SupportFolder()) / "ZQ/CCD"), c.gathered) << c.what;
        // Used as a path, "a/CCD" would make this folder.
        EXPECT_FALSE(fs::exists(fs::path(engine.SupportFolder()) / "ZQ/CCD/a")) << c.what;
        EXPECT_FALSE(fs::exists(fs::path(engine.SupportFolder()) / "ZQ/CCD..")) << c.what;
    }
}

TEST(ConfigBrowserSupport, SupportZipReadByOtherTools) {
    UseSandbox();
    TempFolder tmp;
    InstallStandard();
    DropWheelNamedLikeACcd();
    zqcb::ConfigBrowser engine;
    engine.SetTempBase(tmp.Path());
    engine.Load();
    engine.GatherCCDInfo();
    engine.GatherVersionInfo();
    engine.GatherRegistryInfo();
    const std::string support = engine.SupportFolder();

    // An unwritable target: the error box, no file, the folder kept.
    {
        // A block of its own, so that the first handler is removed before the second recorder
        // below is installed.
        BoxRecorder boxes;
        EXPECT_FALSE(engine.PackageSupportInfo(tmp.Path() + "/missing/folder/support.zip"));
        ASSERT_EQ(boxes.texts.size(), 1u);
        // Only the beginning is compared. What follows the line break is free to vary.
        EXPECT_EQ(boxes.texts[0].rfind("The support information could not be packed into " + tmp.Path() +
                                           "/missing/folder/support.zip:\n",
                                       0),
                  0u)
            << boxes.texts[0];
        // Packing does not create missing folders on the way to its target.
        EXPECT_FALSE(fs::exists(tmp.Path() + "/missing"));
        // After a failure the gathered files have to survive, since the second attempt below packs
        // the same ones.
        EXPECT_TRUE(fs::exists(support + "/ZQ/VersionInfo/Components.xml"));
    }
    const std::string zip = tmp.Path() + "/support.zip";
    BoxRecorder boxes;
    ASSERT_TRUE(engine.PackageSupportInfo(zip));
    EXPECT_TRUE(boxes.texts.empty());
    // A successful packing, in contrast, removes the gathered files.
    EXPECT_FALSE(fs::exists(support));
    std::string out;
    // Needs unzip, zipinfo and python3 on the machine. The -t option reads each entry and checks
    // its checksum.
    EXPECT_EQ(RunCommand("unzip -t '" + zip + "'", &out), 0) << out;
    // Prints one name per line, so the line break in the expected texts marks the end of the name.
    EXPECT_EQ(RunCommand("zipinfo -1 '" + zip + "'", &out), 0) << out;
    EXPECT_NE(out.find("ZQ/VersionInfo/Components.xml\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ZQ/CCD/CCD1/serb1024.tab\n"), std::string::npos) << out;
    // The script reads two entries. The first nine bytes of Registry.xml are exactly "<Vantrel>",
    // so the file starts with its root element and has no XML declaration.
    const std::string py = tmp.Write("z.py", "import zipfile,sys\n"
                                             "z=zipfile.ZipFile(sys.argv[1])\n"
                                             "print(z.read('ZQ/CCD/CCD2/eofr2048.tab').decode())\n"
                                             "print(z.read('ZQ/RegistryInfo/Registry.xml')[:9].decode())\n");
    EXPECT_EQ(RunCommand("python3 '" + py + "' '" + zip + "'", &out), 0) << out;
    EXPECT_EQ(out, "table two\n<Vantrel>\n");
}

// Two objects gather into folders of their own: one's Unload leaves the other's files.
TEST(ConfigBrowserSupport, ObjectsDoNotShareTheSupportFolder) {
    UseSandbox();
    TempFolder tmp;
    InstallStandard();
    zqcb::ConfigBrowser one, two;
    // Both use the same base, so the folders can only differ through what each object makes for
    // itself.
    one.SetTempBase(tmp.Path());
    two.SetTempBase(tmp.Path());
    one.Load();
    two.Load();
    one.GatherRegistryInfo();
    two.GatherRegistryInfo();
    ASSERT_NE(one.SupportFolder(), two.SupportFolder());
    one.Unload();
    EXPECT_TRUE(fs::exists(two.SupportFolder() + "/ZQ/RegistryInfo/Registry.xml"));
}

// End to end through the registered component: configured devices, the XML export, a support
// zip with the XML, "Components.xml" and the CCD's table files, and the XML read back as the same
// tree.
TEST(ConfigBrowserSupport, EndToEndExportPackAndImport) {
    UseSandbox();
    TempFolder tmp;
    InstallStandard();
    DropWheelNamedLikeACcd();
    auto b = NewBrowser();
    ASSERT_EQ(b->Load(), S_OK);
    // Written before the gathering, to be compared later with the copy inside the zip.
    const std::string exported = tmp.Path() + "/config.xml";
    ASSERT_EQ(b->WriteToFile(CComBSTR(exported)), S_OK);
    ASSERT_EQ(b->GatherVersionInfo(), S_OK);
    ASSERT_EQ(b->GatherRegistryInfo(), S_OK);
    ASSERT_EQ(b->GatherCCDInfo(), S_OK);
    const std::string zip = tmp.Path() + "/support.zip";
    // A failed packing shows a message box, so the list of boxes is checked as well as the result.
    BoxRecorder boxes;
    ASSERT_EQ(b->PackageSupportInfo(CComBSTR(zip)), S_OK);
    EXPECT_TRUE(boxes.texts.empty());
    std::string out;
    // Entry names start with "ZQ/", so unpacking makes that folder directly below the temporary
    // one.
    ASSERT_EQ(RunCommand("cd '" + tmp.Path() + "' && unzip -q support.zip", &out), 0) << out;
    EXPECT_EQ(ReadFile(tmp.Path() + "/ZQ/CCD/CCD1/serb1024.tab"), "table one");
    EXPECT_EQ(ReadFile(tmp.Path() + "/ZQ/CCD/CCD2/eofr2048.tab"), "table two");
    EXPECT_NE(ReadFile(tmp.Path() + "/ZQ/VersionInfo/Components.xml")
                  .find("<Related-Component Filename=\"HHActiveX.dll\""),
              std::string::npos);
    // The export and the registry file of the support folder have to match byte for byte.
    EXPECT_EQ(ReadFile(tmp.Path() + "/ZQ/RegistryInfo/Registry.xml"), ReadFile(exported));

    // A second object that never reads the registry: what it returns can only come from the file.
    auto c = NewBrowser();
    ASSERT_EQ(c->LoadFromFile(CComBSTR(tmp.Path() + "/ZQ/RegistryInfo/Registry.xml")), S_OK);
    const std::string again = tmp.Path() + "/again.xml";
    ASSERT_EQ(c->WriteToFile(CComBSTR(again)), S_OK);
    // Equal text after reading and writing again shows that the import lost and reordered nothing
    // that the export contains.
    EXPECT_EQ(ReadFile(again), ReadFile(exported));
    BSTR name = nullptr, id = nullptr;
    // One device is also asked for by its type, to show that the imported tree answers the
    // enumerations and can do more than be written out again.
    ASSERT_EQ(c->GetFirstMono(&name, &id), S_OK);
    EXPECT_EQ(Text(id), "Mono1");
    EXPECT_EQ(Text(name), "Spectrometer");
    SysFreeString(name);
    SysFreeString(id);
}
