#include <gtest/gtest.h>

#include "qor/data/data_object.h"

using namespace qor::data;

TEST(DataShape, NewObjectDefaults) {
  DataObject d;
  EXPECT_EQ(d.numDims(), 0);
  EXPECT_EQ(d.format(), DataFormat::Undefined);
  EXPECT_EQ(d.appendMode(), 3);
  EXPECT_EQ(d.numAccumulations(), 1);
  EXPECT_EQ(d.currentAccumulationIndex(), 1);
  EXPECT_EQ(d.cycle(), 1);
  EXPECT_EQ(d.description(), "No Description Available");
}
