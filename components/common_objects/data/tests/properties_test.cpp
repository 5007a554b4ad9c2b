// Axes, offsets and item properties.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace qor::data;
using namespace qor::data::testing;

// Exercises the axes of a data object, the numbered properties stored beside them and the copying
// of an X axis between objects. Dimensions count from one, and an object hands out a default axis
// derived from its offset and element count. X axis properties are routed to that axis, while a
// property with no axis to go to lands in a store that can be walked one by one.
TEST(DataProperties, DefaultAxisUsesTheOffset) {
    auto d = make(DataFormat::Int32, std::vector<double>(10, 0.0));
    ASSERT_EQ(d->setOffset(1, 100), kOk);
    auto axis = d->getAxis(1);
    ASSERT_TRUE(axis);
    EXPECT_EQ(axis->label(), "Default Axis");
    EXPECT_EQ(axis->values().front(), 100);
    // Ten elements from offset 100 cover 100 to 109, both ends included.
    EXPECT_EQ(axis->values().back(), 109);
    // Repeated calls return the same axis object, so changes made through one pointer are seen by
    // the next caller.
    EXPECT_EQ(d->getAxis(1), axis);
    EXPECT_EQ(d->getAxis(2), nullptr);
    EXPECT_EQ(d->setAxis(1, nullptr), kPointer);
}

TEST(DataProperties, AxisPropertiesGoToTheAxis) {
    auto d = make(DataFormat::Float, {1, 2, 3});
    DataObject::setUnitsNamer([](std::int32_t u) { return u == 9 ? std::string("cm-1") : std::string("?"); });
    ASSERT_EQ(d->setPropertyValue(prop::XAxisUnitsVal, Value::i4(9)), kOk);
    EXPECT_EQ(d->getAxis(1)->units(), 9);
    EXPECT_EQ(d->getAxis(1)->label(), "Relative cm-1");
    EXPECT_EQ(d->getPropertyValue(prop::XAxisUnitsString), Value::str("cm-1"));
    EXPECT_EQ(d->getPropertyValue(prop::XAxisUnitsVal), Value::i4(9));
    ASSERT_EQ(d->setPropertyValue(prop::XAxisUnitsVal, Value::str("2")), kOk); // converted, not reinterpreted
    EXPECT_EQ(d->getAxis(1)->label(), "Spatial");
    EXPECT_EQ(d->setPropertyValue(prop::XAxisUnitsVal, Value::str("nm")), kTypeMismatch);
    // The namer is set on the class, not on one object, so it is removed here to keep it from
    // reaching later tests.
    DataObject::setUnitsNamer(nullptr);
    struct Row {
        std::int32_t units;
        const char* label;
    } rows[] = {{1, "Spatial"}, {28, "Spatial"}, {8, "Energy"},    {10, "Energy"},
                {11, "Time"},   {16, "Time"},    {3, "Wavelength"}};
    for (auto& r : rows)
        EXPECT_STREQ(labelForUnits(r.units), r.label);
}

TEST(DataProperties, PropertiesWithoutAnAxisAreStored) {
    auto d = make(DataFormat::Float, {1, 2, 3});
    // A one-dimensional object has no Y axis, so the integer is kept as given, even under a label
    // property.
    ASSERT_EQ(d->setPropertyValue(prop::YAxisLabel, Value::i4(5)), kOk);
    EXPECT_EQ(d->getPropertyValue(prop::YAxisLabel), Value::i4(5));
    EXPECT_EQ(d->getPropertyValue(prop::XAxisLabel), Value::str("Default Axis"));
}

TEST(DataProperties, EnumerationAndReplacement) {
    auto d = make(DataFormat::Float, {1});
    std::int32_t p = -1;
    Value v = Value::i4(3);
    // With nothing stored, both outputs are still written: the stale -1 becomes 0 and the stale
    // value becomes empty.
    EXPECT_FALSE(d->firstProperty(p, v));
    EXPECT_EQ(p, 0);
    EXPECT_TRUE(v.isEmpty());
    d->setPropertyValue(prop::SourceName, Value::str("CCD1"));
    d->setPropertyValue(prop::SourceName, Value::str("CCD2"));
    d->setPropertyValue(prop::CosmicMethod, Value::i4(1));
    d->setPropertyValue(prop::FlippedX, Value::boolean(true));
    ASSERT_TRUE(d->firstProperty(p, v));
    EXPECT_EQ(p, prop::SourceName);
    EXPECT_EQ(v, Value::str("CCD2"));
    ASSERT_TRUE(d->nextProperty(p, v));
    EXPECT_EQ(p, prop::CosmicMethod);
    // The walk ends after two properties although three were set: FlippedX is not part of it, yet
    // it reads back by number below.
    EXPECT_FALSE(d->nextProperty(p, v));
    EXPECT_FALSE(d->nextProperty(p, v));
    EXPECT_EQ(p, 0);
    EXPECT_EQ(d->getPropertyValue(prop::FlippedX), Value::boolean(true));
    EXPECT_TRUE(d->getPropertyValue(99).isEmpty());
}

TEST(DataProperties, CopyXAxisFromAnotherObject) {
    auto a = make(DataFormat::Float, {1, 2, 3});
    auto b = make(DataFormat::Float, {4, 5, 6});
    a->getAxis(1)->setValues({500, 501, 502});
    a->getAxis(1)->setUnits(3);
    a->getAxis(1)->setLabel("Wavelength");
    b->copyXAxisFrom(*a);
    EXPECT_EQ(b->getAxis(1)->values(), (std::vector<double>{500, 501, 502}));
    EXPECT_EQ(b->getAxis(1)->units(), 3);
    EXPECT_EQ(b->getAxis(1)->label(), "Wavelength");
}
