// The built servers as files: each one's string table names its component (string 100), and
// its resources have no problems.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qor/os/module.h"
#include "qor/os/resources.h"

namespace {

TEST(Servers, StringTableNamesTheComponent) {
    const char* bin = std::getenv("QOR_BIN");
    // An assertion rather than an expectation, because building a std::string from a null pointer
    // below is undefined.
    ASSERT_NE(bin, nullptr) << "QOR_BIN is not set";
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {{"Relaycom.so", "Relaycom"}, {"ZQHardware.so", "ZQHardware"}};
    for (const auto& c : cases) {
        // Names the server file in each failure message, since the checks in the loop are
        // otherwise identical.
        SCOPED_TRACE(c.file);
        qor::os::HMODULE m = qor::os::LoadLibrary(std::string(bin) + "/components/" + c.file);
        ASSERT_NE(m, nullptr) << qor::os::ModuleError();
        // A missing string turns into a visible "<missing>" in the failure text instead of an
        // access to an empty optional.
        EXPECT_EQ(qor::os::FindString(m, 100).value_or("<missing>"), c.name);
        const qor::os::ResourceBundle* res = m->Resources();
        ASSERT_NE(res, nullptr);
        EXPECT_TRUE(res->problems.empty());
        // The resource bundle is obtained through the module, so the handle is released only after
        // the last check on it.
        qor::os::FreeLibrary(m);
    }
}

} // namespace

namespace {

TEST(Servers, ZQHardwareCarriesTheOperatorInputTemplate) {
    const char* bin = std::getenv("QOR_BIN");
    ASSERT_NE(bin, nullptr) << "QOR_BIN is not set";
    qor::os::HMODULE m = qor::os::LoadLibrary(std::string(bin) + "/components/ZQHardware.so");
    ASSERT_NE(m, nullptr) << qor::os::ModuleError();
    const qor::os::res::DialogTemplate* t = qor::os::FindDialogTemplate(m, 201);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->caption, "Operator Input");
    EXPECT_EQ(t->width, 360); // narrow enough for a 1024x768 screen at the larger font
    EXPECT_EQ(t->height, 166);
    // Each control is looked up by id, so the table fixes ids, classes and captions but not the
    // order inside the template. Id 201 names both the dialog and its static text; these are
    // separate lookups.
    struct Case {
        uint32_t id;
        const char* className;
        const char* caption;
    } cases[] = {{201, "Static", ""},
                 {202, "Button", "Failed"},
                 {203, "Button", "Passed"},
                 {204, "Button", "Redo Test"},
                 {205, "ListBox", ""}};
    for (const auto& c : cases) {
        const qor::os::res::DialogControl* control = t->FindControl(c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(control->ClassName(), c.className) << c.id;
        EXPECT_EQ(control->caption, c.caption) << c.id;
    }
    // The template and its controls are reached through the module, so it stays loaded until all
    // comparisons are done.
    qor::os::FreeLibrary(m);
}

} // namespace
