/*
 * Exercises module loading and resource lookup on two sets of resources: those of a test library
 * and those this program embeds through the macro below. The fixture loads the library before each
 * of its tests and frees it afterwards, so lookups by id, name and address can be compared on one
 * live record. The plain tests cover the null handle that stands for the program, a library
 * without resources, error texts, and the problem list made when a bundle is finished. ModuleError
 * is read straight after the failing call it describes, since a later failure brings a new text.
 */
#include "qor/os/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qor/os/resources.h"

using namespace qor::os::res;

namespace {
// The bytes need not form a real picture: the program's bitmap test compares nothing but their
// count with sizeof kProgramLogo.
const unsigned char kProgramLogo[] = {'B', 'M', 1, 2, 3};
}

// The test program's own resources: found through a null module handle.
QOR_PROGRAM_RESOURCES({
    .strings = {{1, "Program"}, {100, "OLE initialization failed."}},
    .menus = {{.id = 21000, .name = "AREA", .items = {Item(32771, "Axes")}}},
    .bitmaps = {{.name = "HEADER", .bytes = kProgramLogo}},
    .version = {.fileVersion = {9, 10, 25, 0}},
})

namespace qor::os {
namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty vector, not
// an error. The function's address also serves below as one that lies in the program itself.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TestModule : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibrary(QOR_TEST_MODULE_PATH);
        ASSERT_NE(module, nullptr) << ModuleError();
    }
    void TearDown() override {
        // A fatal failure in SetUp skips the test body but still runs TearDown, so the handle can
        // be null here.
        if (module) {
            EXPECT_TRUE(FreeLibrary(module)) << ModuleError();
        }
    }
    HMODULE module = nullptr;
};

TEST_F(TestModule, RecordHoldsHandlePathAndBundle) {
    EXPECT_NE(module->LibraryHandle(), nullptr);
    // The record holds the resolved path, so the build macro's path goes through the same
    // resolving before it is compared.
    EXPECT_EQ(module->Path(), std::filesystem::weakly_canonical(QOR_TEST_MODULE_PATH).string());
    EXPECT_EQ(module->FileName(), "QorOsTestModule.so");
    EXPECT_EQ(module->Folder(), std::filesystem::path(module->Path()).parent_path().string());
    EXPECT_FALSE(module->IsProgram());
    ASSERT_NE(module->Resources(), nullptr);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(module->Resources()->problems.empty()) << module->Resources()->problems.front();
    EXPECT_EQ(GetModuleFileName(module), module->Path());
    EXPECT_EQ(GetModuleHandle(QOR_TEST_MODULE_PATH), module);
}

TEST_F(TestModule, ExportsAndAddresses) {
    auto answer = GetProcAddressAs<int (*)(int)>(module, "QorTestModuleAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(20), 41);
    // The way back from a code address must end at the very record the export was looked up in,
    // not at an equal copy.
    EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(answer)), module);
    EXPECT_EQ(ModuleFileNameFromAddress(reinterpret_cast<const void*>(answer)), module->Path());
    EXPECT_EQ(ModuleFolderFromAddress(reinterpret_cast<const void*>(answer)), module->Folder());
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_NE(ModuleError().find("NoSuchExport"), std::string::npos);
}

TEST_F(TestModule, LoadingTwiceSharesTheRecord) {
    // Loads are counted: the second one returns the same pointer, and one FreeLibrary undoes just
    // that load. The last one is left to TearDown.
    HMODULE again = LoadLibrary(QOR_TEST_MODULE_PATH);
    EXPECT_EQ(again, module);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(GetModuleHandle(QOR_TEST_MODULE_PATH), module); // still loaded once
}

TEST_F(TestModule, StringsByIdWithBufferLimits) {
    // buffer counts bytes with the closing zero, copied counts them without it. For id 2 and
    // buffer 12, "Width in " takes 9 bytes and the micro sign 2; with the zero that is 12, so the
    // final m is dropped.
    struct Case {
        uint32_t id;
        int buffer;
        const char* text;
        int copied;
    };
    const Case cases[] = {
        {1, 120, "Test Module", 11},
        {1, 5, "Test", 4}, // buffer of 5: four bytes and the zero
        {1, 1, "", 0},
        {2, 120, "Width in \xC2\xB5m", 12},
        {2, 11, "Width in ", 9}, // the two-byte micro sign is not cut in half
        {2, 12, "Width in \xC2\xB5", 11},
        {1000, 256, "&Start\tCtrl+S\nStart the run\nStart", 33},
        {3, 120, "", 0}, // missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " buffer " << c.buffer);
        // Larger than the largest buffer in the table (256), and filled with x, so that a write
        // beyond the expected end shows up.
        char buf[300];
        std::fill(std::begin(buf), std::end(buf), 'x');
        EXPECT_EQ(LoadString(module, c.id, buf, c.buffer), c.copied);
        EXPECT_STREQ(buf, c.text);
        // The zero sits at index copied. With id 1 and buffer 5 that is index 4, so index 5
        // already lies outside the size passed in.
        EXPECT_EQ(buf[c.copied + 1], 'x'); // nothing written past the zero
        EXPECT_EQ(LoadStringLimited(module, c.id, c.buffer), c.text);
    }
    EXPECT_EQ(LoadString(module, 1, nullptr, 10), 0);
    // This limit counts characters, not bytes as in LoadString: nine plain ones and the micro sign
    // make ten, stored in eleven bytes.
    EXPECT_EQ(FindString(module, 2, 10).value(), "Width in \xC2\xB5"); // ten characters
    EXPECT_EQ(FindString(module, 2).value(), "Width in \xC2\xB5m");
    EXPECT_FALSE(FindString(module, 3).has_value());
    EXPECT_EQ(StringIds(module, 2000, 5999), (std::vector<uint32_t>{2000, 2001}));
    // Both ends of the range belong to it, and the ids come in ascending order.
    EXPECT_EQ(StringIds(module, 1, 19999), (std::vector<uint32_t>{1, 2, 1000, 2000, 2001, 6000, 19999}));
}

TEST_F(TestModule, MenusByNameAndId) {
    const Menu* byName = LoadMenu(module, "mainmenu.acq.Menu0");
    ASSERT_NE(byName, nullptr);
    // Equal pointers show that id and name lead to one stored menu.
    EXPECT_EQ(LoadMenu(module, 165u), byName);
    EXPECT_EQ(LoadMenu(module, "MAINMENU.SERVICE.MENU0"), nullptr);
    EXPECT_EQ(LoadMenu(module, 166u), nullptr);
    ASSERT_EQ(byName->items.size(), 4u);
    EXPECT_EQ(byName->items[0].id, 1u);
    EXPECT_EQ(byName->items[0].text, "&Start");
    EXPECT_TRUE(byName->items[1].IsSeparator());
    EXPECT_EQ(byName->items[1].id, 0u);
    EXPECT_EQ(byName->items[2].flags & MF_CHECKED, MF_CHECKED);
    const MenuItem& more = byName->items[3];
    ASSERT_TRUE(more.IsPopup());
    ASSERT_EQ(more.items.size(), 2u);
    EXPECT_EQ(more.items[0].flags & MF_GRAYED, MF_GRAYED);
    ASSERT_TRUE(more.items[1].IsPopup());
    const MenuItem* deepest = byName->FindCommand(4);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->text, "Deepest");
    // The separator above has id 0, so a plain comparison of ids would wrongly find it.
    EXPECT_EQ(byName->FindCommand(0), nullptr); // separators carry no command
    const Menu* scale = LoadMenu(module, 1062u);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->items[1].id, 32787u);
    EXPECT_NE(LoadMenu(module, "Painter.Axes.Menu"), nullptr);
}

TEST_F(TestModule, ImagesAreTheEmbeddedFiles) {
    const std::string src = QOR_TEST_MODULE_SOURCE;
    const auto bmp = ReadFile(src + "/toolbar.bmp");
    const auto png = ReadFile(src + "/zoom.png");
    ASSERT_FALSE(bmp.empty());
    struct Case {
        const Image* image;
        const std::vector<unsigned char>* bytes;
    };
    const Case cases[] = {
        {LoadBitmap(module, 128u), &bmp},
        {LoadBitmap(module, "toolbar"), &bmp},
        {LoadBitmap(module, "ARRR"), &bmp}, // file named in another case
        {LoadIcon(module, "dialogicon"), &png},
    };
    for (const auto& c : cases) {
        // The fatal check ends the test before a null image is dereferenced in the next line.
        ASSERT_NE(c.image, nullptr);
        EXPECT_EQ(std::vector<unsigned char>(c.image->bytes.begin(), c.image->bytes.end()), *c.bytes);
    }
    EXPECT_EQ(LoadBitmap(module, "TOOLBAR"), LoadBitmap(module, 128u));
    EXPECT_EQ(LoadBitmap(module, 129u), nullptr);
    const Cursor* zoom = LoadCursor(module, "Zoom");
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(LoadCursor(module, 7u), zoom);
    EXPECT_EQ(zoom->hotX, 1);
    EXPECT_EQ(zoom->hotY, 2);
    EXPECT_EQ(zoom->bytes.size(), png.size());
    const RawData* anim = FindData(module, 192u);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->type, "GIF");
    EXPECT_EQ(anim->bytes.size(), png.size());
}

TEST_F(TestModule, DialogTemplates) {
    const DialogTemplate* d = FindDialogTemplate(module, 6001u);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(FindDialogTemplate(module, "acq.settings"), d);
    EXPECT_EQ(d->caption, "Acquisition");
    EXPECT_EQ(d->width, 186);
    EXPECT_EQ(d->height, 95);
    EXPECT_EQ(d->font.face, "MS Sans Serif");
    EXPECT_EQ(d->font.pointSize, 8);
    // Check box, radio button and group box share the window class "Button", so kind is what tells
    // them apart. A custom control brings its own class name. Styles are compared whole, so one
    // extra bit fails the case.
    struct Case {
        uint32_t id;
        ControlKind kind;
        const char* className;
        uint32_t style;
    };
    const Case cases[] = {
        {IDOK, ControlKind::Button, "Button", BS_DEFPUSHBUTTON | WS_TABSTOP},
        {6002, ControlKind::CheckBox, "Button", BS_AUTOCHECKBOX},
        {6003, ControlKind::RadioButton, "Button", BS_AUTORADIOBUTTON | WS_GROUP},
        {6004, ControlKind::Edit, "Edit", ES_AUTOHSCROLL | ES_NUMBER},
        {6005, ControlKind::ComboBox, "ComboBox", CBS_DROPDOWNLIST},
        {6006, ControlKind::ListBox, "ListBox", LBS_SORT},
        {6007, ControlKind::GroupBox, "Button", 0},
        {6008, ControlKind::Custom, "msctls_trackbar32", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const DialogControl* ctl = d->FindControl(c.id);
        ASSERT_NE(ctl, nullptr);
        EXPECT_EQ(ctl->kind, c.kind);
        EXPECT_EQ(ctl->ClassName(), c.className);
        EXPECT_EQ(ctl->style, c.style);
    }
    // These calls use the result of FindControl unchecked: the loop above has already ended the
    // test if one of the ids is missing.
    EXPECT_EQ(d->FindControl(6005)->items, (std::vector<std::string>{"Single", "Multi", "Map"}));
    EXPECT_EQ(d->FindControl(IDOK)->rect.x, 37);
    EXPECT_EQ(d->FindControl(IDOK)->rect.cy, 14);
    EXPECT_EQ(d->controls[4].id, IDC_STATIC); // child order kept
    EXPECT_EQ(d->controls[4].caption, "Mode:");
    // 6002 is a control inside the dialog; the search for templates must not find it.
    EXPECT_EQ(FindDialogTemplate(module, 6002u), nullptr);
}

TEST_F(TestModule, VersionNumbers) {
    const VersionInfo* v = GetVersionInfo(module);
    ASSERT_NE(v, nullptr);
    // Two 16-bit numbers share one value, the first in the upper half: 5 and 1 give 0x00050001.
    EXPECT_EQ(v->FileVersionMS(), (5u << 16) | 1u);
    EXPECT_EQ(v->FileVersionLS(), (2u << 16) | 7u);
    EXPECT_EQ(v->ProductVersionMS(), (5u << 16) | 1u);
    EXPECT_EQ(v->String("filedescription"), "Test module");
    EXPECT_EQ(v->String("CompanyName"), "");
}

TEST(ProgramResources, NullModuleMeansTheProgram) {
    HMODULE program = ProgramModule();
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->IsProgram());
    EXPECT_EQ(GetModuleFileName(nullptr), std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(FindString(nullptr, 1).value(), "Program");
    // The limit includes the closing zero, so 5 leaves room for the four bytes "OLE ".
    EXPECT_EQ(LoadStringLimited(nullptr, 100, 5), "OLE ");
    EXPECT_EQ(LoadMenu(nullptr, "area"), LoadMenu(nullptr, 21000u));
    ASSERT_NE(LoadBitmap(nullptr, "Header"), nullptr);
    EXPECT_EQ(LoadBitmap(nullptr, "Header")->bytes.size(), sizeof kProgramLogo);
    EXPECT_EQ(GetVersionInfo(nullptr)->FileVersionMS(), (9u << 16) | 10u);
    EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(&ReadFile)), program);
    EXPECT_EQ(ModuleFolderFromAddress(reinterpret_cast<const void*>(&ReadFile)),
              std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

TEST(ProgramResources, LayerLibraryHasARecordWithoutResources) {
    // LoadLibrary itself is code of the platform library, so its address leads to that library's
    // record, which exists although nobody loaded it by name.
    HMODULE layer = ModuleFromAddress(reinterpret_cast<const void*>(&LoadLibrary));
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(layer->IsProgram());
    EXPECT_NE(layer->FileName().find("QorOs"), std::string::npos);
    EXPECT_EQ(layer->Resources(), nullptr);
    EXPECT_EQ(FindString(layer, 1), std::nullopt);
    EXPECT_FALSE(FreeLibrary(layer)); // not loaded by LoadLibrary
}

TEST(LoadLibraryErrors, ClearTextOnFailure) {
    EXPECT_EQ(LoadLibrary(""), nullptr);
    EXPECT_NE(ModuleError().find("no file name"), std::string::npos);
    EXPECT_EQ(LoadLibrary("/no/such/QorMissing.so"), nullptr);
    EXPECT_NE(ModuleError().find("/no/such/QorMissing.so"), std::string::npos);
    EXPECT_NE(ModuleError().find("not found"), std::string::npos);
    // This file exists but is no shared library, so the failure comes from loading it and not from
    // finding it.
    const std::string notALibrary = std::string(QOR_TEST_MODULE_SOURCE) + "/zoom.png";
    EXPECT_EQ(LoadLibrary(notALibrary), nullptr);
    EXPECT_NE(ModuleError().find("zoom.png"), std::string::npos);
    // Null stands for the program in lookups, but neither null nor the program's own handle can be
    // freed.
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_FALSE(FreeLibrary(ProgramModule()));
}

TEST(ResourceBundles, ProblemsAreReported) {
    const EmbeddedFile files[] = {{"a.bmp", reinterpret_cast<const unsigned char*>("BM"), 2}};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    // Finishing joins entries with embedded files, ignoring case ("A.BMP" gets the two bytes of
    // "a.bmp"), and collects problems instead of stopping. The menus clash by name although their
    // ids differ. The two empty controls share the default id, which is not reported.
    ResourceBundle b = detail::FinishBundle(
        ResourceBundle{.strings = {{5, "x"}, {5, "y"}},
                       .menus = {{.id = 3, .name = "M"}, {.id = 4, .name = "m"}},
                       .bitmaps = {{.id = 1, .file = "A.BMP"}, {.id = 2, .file = "missing.bmp"}},
                       .dialogs = {{.id = 9, .controls = {{.id = 10}, {.id = 10}, {}, {}}}}},
        files);
#pragma GCC diagnostic pop
    EXPECT_EQ(b.bitmaps[0].bytes.size(), 2u);
    EXPECT_TRUE(b.bitmaps[1].bytes.empty());
    // The comparison covers the order too: strings, menus, bitmaps, dialogs, with one line for
    // each clash.
    const std::vector<std::string> expected = {
        "string 5: id used twice",
        "menu 'm': name used twice",
        "bitmap 2: file 'missing.bmp' is not embedded",
        "dialog 9: control id 10 used twice",
    };
    EXPECT_EQ(b.problems, expected);
}

} // namespace
} // namespace qor::os
