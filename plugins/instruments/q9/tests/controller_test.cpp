#include "q9_fixture.h"
namespace qor::test {
namespace {
TEST_F(Q9ControllerTest, Loads) {
    EXPECT_NE(Controller(), nullptr);
}
} // namespace
} // namespace qor::test
