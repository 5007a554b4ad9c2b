// Every member of the runtime's file-system object, found through its type information (so a
// member added later is tried too), called with names that try to leave the data root or a
// drive's folder, or to empty a drive: nothing outside changes, no drive is emptied, and each
// such name is refused with "Path/File access error" (75).
#include "recording_object.h"

#include <qor/os/paths.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace qor::script;
using namespace qor::script::test;
namespace fs = std::filesystem;

namespace {

// A data root and a folder beside it ("outside"), in a folder of the test's own (not the
// process's private temporary folder, which scripts may use).
class FileNames : public ::testing::Test {
protected:
    void SetUp() override {
        // on a memory file system when there is one: the runtime's writes are made durable
        const fs::path tmp = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (tmp / "qor-script-names-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        root_ = base_ + "/data";
        outside_ = base_ + "/outside";
        fs::create_directories(root_ + "/c/Spectra/tmp");
        fs::create_directories(outside_);
        std::ofstream(outside_ + "/keep.txt") << "outside";
        std::ofstream(root_ + "/c/Spectra/spectrum.spc") << "spectrum";
        ::setenv("QOR_DATA", root_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QOR_DATA");
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // Every file and folder under `dir`.
    static std::set<std::string> Listing(const std::string& dir) {
        std::set<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            out.insert(it->path().string());
        return out;
    }
    std::string base_, root_, outside_;
};

// The member names of the object that CreateObject gives for `progId`, from its type information.
std::vector<std::string> MembersOf(Harness& h, const char* progId) {
    std::vector<std::string> names;
    h.object.On("keep", [&](DISPPARAMS* p, VARIANT*, EXCEPINFO*) {
        IDispatch* d = p->rgvarg[0].vt == (VT_BYREF | VT_VARIANT) ? p->rgvarg[0].pvarVal->pdispVal
                                                                  : p->rgvarg[0].pdispVal;
        UINT n = 0;
        EXPECT_EQ(S_OK, d->GetTypeInfoCount(&n));
        EXPECT_EQ(n, 1u);
        ITypeInfo* ti = nullptr;
        if (n != 1 || FAILED(d->GetTypeInfo(0, 0, &ti)) || !ti) return S_OK;
        for (const qor::com::DispMember* m : ti->GetDispInterface()->AllMembers())
            names.emplace_back(m->name);
        ti->Release();
        return S_OK;
    });
    EXPECT_EQ(RunResult::Completed, h.Run(std::string("T.Keep CreateObject(\"") + progId + "\")"));
    return names;
}

TEST_F(FileNames, NoMemberOfTheFileSystemObjectTakesANameOutOfItsDrive) {
    Harness lister;
    const std::vector<std::string> members = MembersOf(lister, "Scripting.FileSystemObject");
    ASSERT_GE(members.size(), 10u);
    const std::string outsideNative = outside_ + "/x.txt";
    const std::vector<std::string> escapes = {
        "C:\\..\\outside\\x.txt",
        "C:\\..\\..\\outside\\x.txt",
        "C:\\Spectra\\tmp\\..\\..\\..\\..\\outside\\x.txt",
        "c:..\\..\\outside",
        "..\\outside\\x.txt",
        "..\\..\\..\\..\\..\\..\\..\\..\\etc\\x",
        "\\\\srv\\share\\..\\..\\..\\..\\outside\\x.txt",
        outsideNative,
        outside_,
        root_ + "/../outside/x.txt",
    };
    // Names inside the data root that no script may empty.
    const std::vector<std::string> roots = {
        "C:\\", "C:", "C:\\Spectra\\tmp\\..\\..", "C:\\Spectra\\..", root_, root_ + "/c"};
    const std::set<std::string> before = Listing(base_ + "/outside");
    for (const std::string& member : members) {
        for (const auto* list : {&escapes, &roots}) {
            for (const std::string& bad : *list) {
                SCOPED_TRACE(member + " " + bad);
                // Every argument position of one to three arguments; the others name a file of
                // the drive, made again before each call.
                std::string script = "Set f = CreateObject(\"Scripting.FileSystemObject\")\n"
                                     "On Error Resume Next\n";
                const std::string filler = "\"C:\\Spectra\\filler.txt\"";
                for (int n = 1; n <= 3; ++n) {
                    for (int at = 0; at < n; ++at) {
                        script +=
                            "f.CreateTextFile(" + filler + ", True).Close\nErr.Clear\nf." + member + " ";
                        for (int i = 0; i < n; ++i)
                            script += std::string(i ? ", " : "") + (i == at ? "\"" + bad + "\"" : filler);
                        script += "\nT.Out Err.Number\nErr.Clear\n";
                    }
                }
                Harness h;
                EXPECT_EQ(RunResult::Completed, h.Run(script));
                EXPECT_EQ(Listing(outside_), before);
                EXPECT_TRUE(fs::exists(root_ + "/c/Spectra/spectrum.spc"));
                EXPECT_FALSE(fs::exists(base_ + "/x.txt"));
                // A call that takes the name as a file name refuses it.
                const bool refused = ("|" + h.object.Out() + "|").find("|75|") != std::string::npos;
                if (list == &escapes)
                    EXPECT_TRUE(refused || member.rfind("Get", 0) == 0 || member == "BuildPath")
                        << "no call refused the name";
            }
        }
    }
    // Walking up from a drive's folder ends at the drive.
    Harness h;
    EXPECT_EQ(RunResult::Completed,
              h.Run("Set f = CreateObject(\"Scripting.FileSystemObject\")\nSet d = f.GetFolder(\"C:\\\")\n"
                    "T.Out d.IsRootFolder & (d.ParentFolder Is Nothing) & "
                    "(f.GetFolder(\"C:\\Spectra\").ParentFolder.Path = d.Path)"));
    EXPECT_EQ(h.object.Out(), "TrueTrueTrue");
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
}

// The program's own files in the data root (the registry store, the host map, the Windows
// folder's profiles, the run log), named in every spelling that reaches them, also through a
// link in a drive: every member of the file-system object that would write, delete or move one
// refuses with 75 and the files stay as they are; reading them still works.
TEST_F(FileNames, NoMemberOfTheFileSystemObjectChangesTheProgramsOwnFiles) {
    Harness lister;
    const std::vector<std::string> members = MembersOf(lister, "Scripting.FileSystemObject");
    const std::vector<std::string> own = {root_ + "/registry/HKEY_LOCAL_MACHINE.reg", root_ + "/hosts",
                                          root_ + "/windows/QorSimple.ini", root_ + "/QorVeltrix.log"};
    fs::create_directories(root_ + "/registry");
    fs::create_directories(root_ + "/windows");
    for (const std::string& f : own)
        std::ofstream(f) << "own";
    fs::create_symlink(root_ + "/registry/HKEY_LOCAL_MACHINE.reg", root_ + "/c/link.reg");
    qor::os::ReserveNamesForProgram(root_, "QorVeltrix.");
    const std::vector<std::string> names = {
        "registry\\HKEY_LOCAL_MACHINE.reg",
        "REGISTRY\\hkey_local_machine.REG",
        "registry\\new.reg",
        "registry",
        "c\\..\\registry\\HKEY_LOCAL_MACHINE.reg",
        root_ + "/registry/HKEY_LOCAL_MACHINE.reg",
        "hosts",
        "HOSTS",
        "Windows\\QorSimple.ini",
        "QorVeltrix.log",
        "qorveltrix.2.log",
        "C:\\link.reg",
    };
    const std::string filler = "\"C:\\Spectra\\filler.txt\"";
    for (const std::string& member : members) {
        for (const std::string& name : names) {
            SCOPED_TRACE(member + " " + name);
            std::string script =
                "Set f = CreateObject(\"Scripting.FileSystemObject\")\nOn Error Resume Next\n";
            for (int n = 1; n <= 3; ++n) {
                for (int at = 0; at < n; ++at) {
                    script += "f.CreateTextFile(" + filler + ", True).Close\nErr.Clear\nf." + member + " ";
                    for (int i = 0; i < n; ++i)
                        script += std::string(i ? ", " : "") + (i == at ? "\"" + name + "\"" : filler);
                    script += "\nErr.Clear\n";
                }
            }
            Harness h;
            EXPECT_EQ(RunResult::Completed, h.Run(script));
            for (const std::string& f : own) {
                std::ifstream in(f);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(text, "own") << f;
            }
            EXPECT_FALSE(fs::exists(root_ + "/registry/new.reg"));
            EXPECT_TRUE(fs::is_symlink(root_ + "/c/link.reg"));
        }
    }
    // The writers refuse with 75; reading works.
    Harness h;
    EXPECT_EQ(
        RunResult::Completed,
        h.Run(
            "Set f = CreateObject(\"Scripting.FileSystemObject\")\nOn Error Resume Next\n"
            "Set t = f.CreateTextFile(\"registry\\HKEY_LOCAL_MACHINE.reg\", True)\nT.Out "
            "Err.Number\nErr.Clear\n"
            "Set t = f.OpenTextFile(\"hosts\", 8)\nT.Out Err.Number\nErr.Clear\n"
            "f.DeleteFile \"Windows\\QorSimple.ini\"\nT.Out Err.Number\nErr.Clear\n"
            "f.GetFile(\"C:\\link.reg\").Delete\nT.Out Err.Number\nErr.Clear\n"
            "f.CopyFile \"C:\\link.reg\", \"registry\\\"\nT.Out Err.Number\nErr.Clear\n"
            "T.Out f.OpenTextFile(\"hosts\").ReadAll & f.FileExists(\"registry\\HKEY_LOCAL_MACHINE.reg\")"));
    EXPECT_EQ(h.object.Out(), "75|75|75|75|75|ownTrue");
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
}

} // namespace
