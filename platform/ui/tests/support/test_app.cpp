/*
 * Creates one UiApp on first use and shares it with the tests. The registered gtest environment
 * selects the offscreen platform, unless one is already set, before App() builds it, and destroys
 * it at the end.
 */
#include "test_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace qor::ui::test {
namespace {
int g_argc = 1;
char g_name[] = "qor-ui-test";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<UiApp> g_app;

struct AppEnvironment : ::testing::Environment {
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        App();
    }
    void TearDown() override { g_app.reset(); }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
} // namespace

UiApp& App() {
    if (!g_app) g_app = std::make_unique<UiApp>(g_argc, g_argv, "QorUiTest");
    return *g_app;
}
} // namespace qor::ui::test
