// The copier and the table-file search, on folders below the data root (drive letters map there).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <qor/os/paths.h>

#include "support.h"
#include "zqdc/files.h"

using namespace dctest;
namespace fs = std::filesystem;

namespace {

// A fresh drive folder below the data root: "c" -> <data root>/c.
std::string Drive(const std::string& letter) {
    // The name maps to a Windows drive: a file put at c/Tables below the data root is "C:\Tables"
    // to the copier. Removing the folder first clears what an earlier test left, and does nothing
    // if there is none.
    const std::string path = qor::os::DataRoot() + "/" + letter;
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

// Makes the parent folders first, because opening a stream does not create them. The temporary
// stream closes at the end of its statement, so the file is complete on return.
void Put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, which fails any comparison with the
// non-empty texts used here.
std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Every file below a folder, relative, sorted.
std::vector<std::string> Tree(const std::string& root) {
    // Folders are marked with a trailing slash, so that an empty one still shows. Sorting is
    // needed because the order of directory iteration is unspecified.
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(DeviceConfigCopier, CopiesFolderContentsAndFiles) {
    UseSandbox();
    const std::string c = Drive("c"), d = Drive("d");
    Put(c + "/Tables/eofr1.tab", "one");
    Put(c + "/Tables/sub/imst2.tab", "two");
    Put(d + "/Data/Tables/serb.tab", "three");

    zqdc::CFileCopier copier;
    // The contents of Tables land directly in Backup, with no Tables level between, and the
    // missing Backup folder is created.
    EXPECT_TRUE(copier.Copy("C:\\Tables", "D:\\Backup"));
    EXPECT_EQ(Tree(d + "/Backup"), (std::vector<std::string>{"eofr1.tab", "sub/", "sub/imst2.tab"}));
    EXPECT_EQ(Read(d + "/Backup/sub/imst2.tab"), "two");

    // The trailing separator decides the result. "D:\Data" is the folder that already holds
    // Tables, so the call succeeds and puts nothing there. With "D:\Data\" the contents of Tables
    // are copied into it, and serb.tab appears.
    EXPECT_TRUE(copier.Copy("D:\\Data\\Tables", "D:\\Data"));
    EXPECT_FALSE(fs::exists(d + "/Data/serb.tab"));
    EXPECT_TRUE(copier.Copy("D:\\Data\\Tables", "D:\\Data\\"));
    EXPECT_EQ(Read(d + "/Data/serb.tab"), "three");

    // A read-only file is replaced.
    Put(d + "/Single/eofr1.tab", "old");
    ::chmod((d + "/Single/eofr1.tab").c_str(), 0444);
    EXPECT_TRUE(copier.Copy("C:\\Tables\\eofr1.tab", "D:\\Single"));
    EXPECT_EQ(Read(d + "/Single/eofr1.tab"), "one");
    EXPECT_EQ(Tree(d + "/Single"), std::vector<std::string>{"eofr1.tab"}); // no temporary left
}

TEST(DeviceConfigCopier, FailuresKeepTextAndCode) {
    UseSandbox();
    const std::string c = Drive("c");
    Put(c + "/Tables/a.tab", "a");
    Put(c + "/file.txt", "f");
    struct Case {
        const char* source;
        const char* destination;
        std::string message;
        int code;
    };
    // Both failures are found by the copier itself, not reported by the system, so the code is 0.
    // The first puts a folder onto an existing file, and the second names a source that does not
    // exist.
    const Case cases[] = {{"C:\\Tables", "C:\\file.txt", "Wrong operation", 0},
                          {"C:\\Nowhere", "C:\\Out", "C:\\Nowhere not found", 0}};
    for (const Case& k : cases) {
        // A new copier for each case, so that a message from the previous one cannot pass the
        // check.
        zqdc::CFileCopier copier;
        EXPECT_FALSE(copier.Copy(k.source, k.destination)) << k.source;
        EXPECT_EQ(copier.LastErrorMessage(), k.message);
        EXPECT_EQ(copier.LastErrorCode(), k.code);
    }
    // A file that cannot be written: the system's text and code.
    ::chmod((c + "/Tables").c_str(), 0555);
    zqdc::CFileCopier copier;
    // The folder has no write permission during this call. The result is kept and checked only
    // after the permission is back, so a failed check cannot leave a locked folder behind.
    const bool ok = copier.Copy("C:\\file.txt", "C:\\Tables");
    ::chmod((c + "/Tables").c_str(), 0755);
    // The superuser is not bound by the permission bits, so the copy may succeed there and the
    // checks are skipped.
    if (::geteuid() != 0) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(copier.LastErrorCode(), EACCES);
        EXPECT_EQ(copier.LastErrorMessage(), std::generic_category().message(EACCES));
    }
}

// Each of these could make a plain recursive copy go on without end or leave the source tree.
TEST(DeviceConfigCopier, DestinationInsideSourceAndLinksAreLeftOut) {
    UseSandbox();
    const std::string c = Drive("c");
    Put(c + "/Tables/a.tab", "a");
    Put(c + "/Tables/b/c.tab", "c");
    Put(c + "/Outside/secret.txt", "s");
    // One link leads out of the tree and the other back to its top. Following the second would
    // visit Tables again and again.
    fs::create_directory_symlink(c + "/Outside", c + "/Tables/link");
    fs::create_directory_symlink(c + "/Tables", c + "/Tables/b/loop");
    zqdc::CFileCopier copier;
    // Copy lies within its own source. The expected tree has no Copy folder inside Copy, and
    // neither link.
    EXPECT_TRUE(copier.Copy("C:\\Tables", "C:\\Tables\\Copy"));
    EXPECT_EQ(Tree(c + "/Tables/Copy"), (std::vector<std::string>{"a.tab", "b/", "b/c.tab"}));
}

TEST(DeviceConfigSearch, PatternsAndTrimming) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // Letter case is ignored, a star may stand for nothing ("eofr.tab"), and the pattern must
    // cover the whole name, so "xeofr.tab" and "imst2.tabx" fail. As is usual on Windows, "*.*"
    // also accepts a name without a dot.
    const Case cases[] = {{"EOFR12.TAB", "eofr*.tab", true},    {"eofr.tab", "eofr*.tab", true},
                          {"xeofr.tab", "eofr*.tab", false},    {"ScanRam", "scanram*.*", true},
                          {"scanram1.bin", "scanram*.*", true}, {"imst2.tabx", "imst*.tab", false}};
    for (const Case& c : cases)
        EXPECT_EQ(zqdc::MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
    // Only backslashes and trailing blanks are cut: a forward slash at the end stays, while two
    // backslashes followed by two blanks all go.
    EXPECT_EQ(zqdc::CFolderSearch::TrimTrailingSeparator("E:\\"), "E:");
    EXPECT_EQ(zqdc::CFolderSearch::TrimTrailingSeparator("C:\\a\\b/"), "C:\\a\\b/");
    EXPECT_EQ(zqdc::CFolderSearch::TrimTrailingSeparator("D:\\x\\\\  "), "D:\\x");
}

TEST(DeviceConfigSearch, OrvellaTablesOnThePage) {
    UseSandbox();
    Installation inst;
    BoxRecorder boxes;
    const std::string c = Drive("c"), e = Drive("e");
    Put(c + "/CD/A/EOFR1.TAB", "");
    Put(c + "/CD/B/imst2.tab", "");
    Put(c + "/CD/B/deeper/notes.txt", "");
    // The same folder name is put on both drives because the search treats them differently: it is
    // passed over on C: and listed on E:.
    Put(c + "/RECYCLER/eofr9.tab", "");
    Put(e + "/RECYCLER/eofr9.tab", "");
    Put(e + "/Only/imst1.tab", "");

    CComPtr<IZQCCDReqd> ccd;
    ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ccd->put_Uniqueid(CComBSTR("CCD1"));
    // Type 7 is what makes the page show "Orvella". It is stored before the page is started, since
    // the page reads it then.
    ccd->SetDeviceConfigProperty(zqDevConfigControllerType, CComVariant(int32_t(7)), CComVariant::Missing(),
                                 CComVariant::Missing(), CComVariant::Missing());
    zqdc::CCCDTabFilePage page(ccd);
    zqdc::SheetModel sheet("CCD1");
    sheet.AddPage(&page);
    sheet.Start();
    EXPECT_EQ(page.C(257).text, inst.Root() + "\\Vantrel\\");
    EXPECT_EQ(page.C(266).text, "Orvella");

    page.C(253).text = "C:\\";
    // The result lists the folders that hold matching files, not the files. EOFR1.TAB is found
    // despite its capitals, and "deeper" is left out because it has only a text file.
    page.OnCommand(246, zqdc::kClicked);
    std::vector<std::string> lines;
    for (const auto& item : page.C(294).items)
        lines.push_back(item.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"C:\\CD\\A\\", "C:\\CD\\B\\"}));
    EXPECT_TRUE(boxes.texts.empty());

    // The list is emptied by hand, so that the second result holds nothing from drive C:.
    page.C(294).Clear();
    page.C(253).text = "E:\\";
    page.OnCommand(246, zqdc::kClicked);
    lines.clear();
    for (const auto& item : page.C(294).items)
        lines.push_back(item.text);
    // RECYCLER holds an eofr file and Only an imst file, and they are listed in that order, not
    // alphabetically.
    EXPECT_EQ(lines, (std::vector<std::string>{"E:\\RECYCLER\\", "E:\\Only\\"}));

    // This folder has an imst file but no eofr file. The missing eofr type ends the search, so the
    // list stays empty.
    page.C(253).text = "E:\\Only";
    page.C(294).Clear();
    page.OnCommand(246, zqdc::kClicked);
    EXPECT_TRUE(page.C(294).items.empty());
    EXPECT_EQ(boxes.texts.back(), "No files of type eofr*.tab found\r\nStopping Search");

    // A double click takes the folder as the copy source; a failed copy says why.
    boxes.texts.clear();
    page.C(294).items = {{"C:\\CD\\A\\", 0, {}}};
    page.C(294).sel = 0;
    page.OnCommand(294, zqdc::kDblClk);
    EXPECT_EQ(page.C(265).text, "C:\\CD\\A\\");
    EXPECT_TRUE(page.C(268).enabled);
    // The target is an existing file while the source is a folder, which the copier refuses. The
    // page shows the copier's message unchanged.
    page.C(257).text = "C:\\CD\\A\\EOFR1.TAB";
    page.OnCommand(268, zqdc::kClicked);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Wrong operation"});
    page.C(257).text = "D:\\Tables";
    page.OnCommand(268, zqdc::kClicked);
    EXPECT_EQ(boxes.texts.back(), "Copy operation completed!");
    EXPECT_TRUE(fs::exists(qor::os::DataRoot() + "/d/Tables/EOFR1.TAB"));
    page.C(265).text.clear();
    // Clearing the text does not update the button by itself. The change notification makes the
    // page look at the source again and disable the copy.
    page.OnCommand(265, zqdc::kChange);
    EXPECT_FALSE(page.C(268).enabled);
    // Drive D: was created by the copy and not by Drive(), so it is removed here.
    fs::remove_all(qor::os::DataRoot() + "/d");

    // Next with an empty folder writes it and stays.
    page.C(257).text.clear();
    // Returning -1 is the property sheet convention for staying on the page.
    EXPECT_EQ(page.OnWizardNext(), -1);
    EXPECT_EQ(boxes.texts.back(), "The table file path is required.  Click browse button to select.");
}
