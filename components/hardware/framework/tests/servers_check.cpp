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
  ASSERT_NE(bin, nullptr) << "QOR_BIN is not set";
  struct Case {
    const char* file;
    const char* name;
  } cases[] = {{"Relaycom.so", "Relaycom"}, {"ZQHardware.so", "ZQHardware"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    qor::os::HMODULE m = qor::os::LoadLibrary(std::string(bin) + "/components/" + c.file);
    ASSERT_NE(m, nullptr) << qor::os::ModuleError();
    EXPECT_EQ(qor::os::FindString(m, 100).value_or("<missing>"), c.name);
    const qor::os::ResourceBundle* res = m->Resources();
    ASSERT_NE(res, nullptr);
    EXPECT_TRUE(res->problems.empty());
    qor::os::FreeLibrary(m);
  }
}

}  // namespace
