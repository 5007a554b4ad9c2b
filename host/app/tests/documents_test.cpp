// Documents: stored object trees come back; a file names only the kinds a document holds,
// so other names (a commander, a controller) are skipped by their block length; lengths,
// counts and nesting are checked against the file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "documents.h"
#include "qor/os/archive.h"
#include "qor/os/module.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
using qor::os::Archive;
using qor::os::MemoryStream;

namespace {
size_t countNamed(HostKernel* k, const std::string& wanted) {
    size_t n = 0;
    for (size_t row = 0; row < k->ObjectCount(); ++row) {
        const char* name = nullptr;
        k->GetObjectInfo(k->ObjectAt(row), nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (name && wanted == name) ++n;
    }
    return n;
}

// A tree of `name` with `data` as its block and no children.
void writeTree(Archive& ar, const std::string& name, const std::vector<uint8_t>& data,
               uint32_t lengthBias = 0) {
    ar << name;
    ar << std::uint32_t(4 + data.size() + lengthBias);
    if (!data.empty()) ar.Write(data.data(), data.size());
    ar << std::uint32_t(0);
}
} // namespace

TEST(Documents, OnlyDataKindsAreCreatedFromAFile) {
    struct Case {
        const char* name;
        bool storable;
    } cases[] = {{"DataMatrix", true},         {"datamatrix.Navigator", true},
                 {"Table.DataBase", true},     {"Controller.Piezo", false},
                 {"Commander.AppTest", false}, {"Process.SpectrumAcc", false},
                 {"Draw.Text", false},         {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Documents::IsStorableName(c.name), c.storable) << c.name;
}

TEST(Documents, StoredTreesLoadAndForeignNamesAreSkipped) {
    const std::string folder = test::MakeProgramFolder("documents", true);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    Documents docs(*k, *run.app->frame(), run.app->localizer());

    IQorObject* data = nullptr;
    if (Failed(k->CreateObject("DataMatrix", "stored", &data, nullptr, nullptr, "test", nullptr, nullptr)) ||
        !data)
        GTEST_SKIP() << "no data-object module in this build";
    MemoryStream stored;
    {
        Archive ar(stored, Archive::store);
        docs.StoreTrees(ar, &data, 1);
        ar.Flush();
    }
    std::vector<uint8_t> dataTree = stored.TakeBytes();
    dataTree.erase(dataTree.begin(), dataTree.begin() + 4); // the count

    // A file with a commander tree (which must not be created), then the data tree.
    MemoryStream file;
    {
        Archive ar(file, Archive::store);
        ar << std::uint32_t(2);
        writeTree(ar, "Commander.AppTest", {1, 2, 3});
        ar.Write(dataTree.data(), dataTree.size());
        ar.Flush();
    }
    const size_t commandersBefore = countNamed(k, "Commander.AppTest");
    const size_t dataBefore = countNamed(k, "DataMatrix");
    MemoryStream in(file.TakeBytes());
    Archive ar(in, Archive::load);
    std::vector<IQorObject*> loaded;
    ASSERT_TRUE(docs.LoadTrees(ar, loaded));
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(countNamed(k, "Commander.AppTest"), commandersBefore);
    EXPECT_EQ(countNamed(k, "DataMatrix"), dataBefore + 1);
    EXPECT_EQ(ar.Remaining(), 0u);
}

TEST(Documents, MalformedFilesAreRefused) {
    const std::string folder = test::MakeProgramFolder("badfiles", false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    Documents docs(*k, *run.app->frame(), run.app->localizer());
    auto load = [&](const std::function<void(Archive&)>& write) {
        MemoryStream file;
        {
            Archive ar(file, Archive::store);
            write(ar);
            ar.Flush();
        }
        MemoryStream in(file.TakeBytes());
        Archive ar(in, Archive::load);
        std::vector<IQorObject*> loaded;
        return docs.LoadTrees(ar, loaded);
    };
    // A block that reaches past the end of the file.
    EXPECT_FALSE(load([](Archive& ar) {
        ar << std::uint32_t(1);
        writeTree(ar, "Table", {1, 2}, 1000);
    }));
    // A count larger than the file could hold.
    EXPECT_FALSE(load([](Archive& ar) { ar << std::uint32_t(0x7FFFFFFF); }));
    // Nesting deeper than any document.
    EXPECT_FALSE(load([](Archive& ar) {
        ar << std::uint32_t(1);
        for (int i = 0; i < 40; ++i) {
            ar << std::string("Table");
            ar << std::uint32_t(4);
            ar << std::uint32_t(1);
        }
    }));
    // A short file.
    EXPECT_FALSE(load([](Archive& ar) {
        ar << std::uint32_t(1);
        ar << std::string("Table");
    }));
    // A well-formed file of skipped names loads (nothing is created).
    EXPECT_TRUE(load([](Archive& ar) {
        ar << std::uint32_t(2);
        writeTree(ar, "Controller.Piezo", {9, 9, 9, 9});
        writeTree(ar, "Process.SpectrumAcc", {});
    }));
}

TEST(Documents, AFileSavedIsOpenedAgain) {
    const std::string folder = test::MakeProgramFolder("docfile", true);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    Documents docs(*k, *run.app->frame(), run.app->localizer());
    IQorObject* data = nullptr;
    if (Failed(k->CreateObject("DataMatrix", "saved", &data, nullptr, nullptr, "test", nullptr, nullptr)) ||
        !data)
        GTEST_SKIP() << "no data-object module in this build";
    const std::string path = folder + "/var/spectrum.qdoc";
    ASSERT_TRUE(Succeeded(docs.SaveObjects(path, &data, 1)));
    const std::string bytes = test::ReadFile(path);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\0\1\0\0\0", 8)); // version 0, one tree
    const size_t before = countNamed(k, "DataMatrix");
    docs.OpenFile(path); // the view may get no area without the display plug-ins
    EXPECT_EQ(countNamed(k, "DataMatrix"), before + 1);
    // A damaged file creates nothing.
    test::WriteFile(path, bytes.substr(0, bytes.size() / 2));
    EXPECT_TRUE(Failed(docs.OpenFile(path)));
    EXPECT_EQ(countNamed(k, "DataMatrix"), before + 1);
    EXPECT_TRUE(Failed(docs.OpenFile(folder + "/var/missing.qdoc")));
}

// The kernel's document slot reading trees from an archive: a short archive is refused with a
// failure, never with an exception through the kernel interface.
TEST(Documents, ShortArchivesAreRefusedThroughTheKernelSlot) {
    const std::string folder = test::MakeProgramFolder("shortarchive", false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    struct Case {
        const char* what;
        std::function<void(Archive&)> write;
    } cases[] = {
        {"empty", [](Archive&) {}},
        {"cut version", [](Archive& ar) { ar << std::uint16_t(0); }},
        {"no tree count", [](Archive& ar) { ar << std::uint32_t(0); }},
        {"cut tree",
         [](Archive& ar) {
             ar << std::uint32_t(0) << std::uint32_t(1);
             ar << std::string("Table");
         }},
    };
    for (const Case& c : cases) {
        MemoryStream file;
        {
            Archive ar(file, Archive::store);
            c.write(ar);
            ar.Flush();
        }
        MemoryStream in(file.TakeBytes());
        Archive ar(in, Archive::load);
        HResult r = kOk;
        EXPECT_NO_THROW(r = k->ManageViewArea(nullptr, 2, &ar, nullptr)) << c.what;
        EXPECT_TRUE(Failed(r)) << c.what;
    }
}
