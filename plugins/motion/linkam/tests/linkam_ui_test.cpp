#include <gtest/gtest.h>
TEST(LinkamUi, Placeholder) {}
